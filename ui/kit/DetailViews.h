#pragma once

#include <QColor>
#include <QFrame>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The pieces a page's title and a message's detail are made of, shared by
// the scan results and the library: the mode header, a titled detail card
// with its caption-and-value lines, a small capsule tag and the recipient
// list folded to one line.

// A page's title block: a round tinted badge with a symbol, the title and a
// one-line subtitle (a longer one is cut at its end).
class ModeHeader final : public QWidget {
    Q_OBJECT
public:
    explicit ModeHeader(QWidget* parent = nullptr);
    void setContent(const QString& title, const QString& subtitle, const QString& symbol, const QColor& tint);
    QString title() const;
    QString subtitle() const;
    QString symbol() const { return m_symbolName; }

private:
    QLabel* m_badge;
    QLabel* m_title;
    QLabel* m_subtitle;
    QString m_symbolName;
    QString m_fullSubtitle;
};

// A titled card grouping the lines of one topic of a message's detail: the
// title with its symbol above, the lines in a rounded card below.
class DetailSection final : public QWidget {
    Q_OBJECT
public:
    DetailSection(const QString& title, const QString& symbol, QWidget* parent = nullptr);
    // The card's column: the caller adds the lines.
    QVBoxLayout* content() const { return m_content; }

private:
    QVBoxLayout* m_content;
};

// A caption and its value (at most four lines, selectable).
class DetailLine final : public QWidget {
    Q_OBJECT
public:
    DetailLine(const QString& label, const QString& value, QWidget* parent = nullptr);
};

// A small capsule with a symbol and one line of text; grey, or in `tint`.
class TagLabel final : public QFrame {
    Q_OBJECT
public:
    TagLabel(const QString& text, const QString& symbol, const QColor& tint = {}, QWidget* parent = nullptr);
    QString text() const;

private:
    QLabel* m_text;
};

// A message's recipients: "—" for none, the one recipient, or the first one
// with "及其他 n 个" and "详细信息", which unfolds the whole list in place
// (scrolling from 13 recipients on) with "收起" below it.
class MailRecipientSummaryView final : public QWidget {
    Q_OBJECT
public:
    explicit MailRecipientSummaryView(QWidget* parent = nullptr);
    // A new list keeps the folding; a new message should start folded (setExpanded(false)).
    void setRecipients(const QStringList& recipients);
    const QStringList& recipients() const { return m_recipients; }
    void setExpanded(bool expanded);
    bool isExpanded() const { return m_expanded; }
    QPushButton* moreButton() const { return m_more; }
    QPushButton* lessButton() const { return m_less; }
    // The recipients of a stored recipient header: split at ";", ",", "；"
    // and "，", each piece trimmed, empty pieces dropped; nothing else is
    // interpreted (duplicates stay, a display name with a comma is split).
    static QStringList parse(const QString& text);

private:
    void rebuild();

    QStringList m_recipients;
    bool m_expanded = false;
    QLabel* m_collapsed = nullptr;
    QLabel* m_others = nullptr;
    QPushButton* m_more = nullptr;
    QWidget* m_collapsedRow = nullptr;
    QWidget* m_expandedBox = nullptr;
    QScrollArea* m_scroll = nullptr;
    QPushButton* m_less = nullptr;
};
