#pragma once

#include "ui/library/LibraryDetailRules.h"

#include <QWidget>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class RecipientSummary;

// The top of the detail pane: the subject, the sender and recipient rows,
// the facts row (mailbox, size, attachments, location), the date, the open
// button and the action menu. It shows the facts it is given and reports
// the user's choices; it decides nothing itself.
class LibraryDetailHeader final : public QWidget {
    Q_OBJECT
public:
    explicit LibraryDetailHeader(QWidget* parent = nullptr);

    void setFacts(const LibraryDetailRules::HeaderFacts& facts, const QString& recordID);
    void setOpenButton(const LibraryDetailRules::OpenButtonFacts& facts);
    void setMenu(const LibraryDetailRules::MenuFacts& facts);

    QPushButton* openButton() const { return m_open; }
    QMenu* moreMenu() const { return m_menu; }

signals:
    void openRequested();
    void locateOriginalRequested();
    void revealRequested();
    void removeRequested();

private:
    QWidget* addressRow(const QString& label, QLabel** value);

    QLabel* m_subject = nullptr;
    QLabel* m_sender = nullptr;
    QWidget* m_toRow = nullptr;
    RecipientSummary* m_to = nullptr;
    QWidget* m_ccRow = nullptr;
    RecipientSummary* m_cc = nullptr;
    QLabel* m_mailbox = nullptr;
    QLabel* m_size = nullptr;
    QWidget* m_attachmentsItem = nullptr;
    QLabel* m_attachments = nullptr;
    QWidget* m_locationItem = nullptr;
    QLabel* m_locationSymbol = nullptr;
    QLabel* m_location = nullptr;
    QLabel* m_date = nullptr;
    QPushButton* m_open = nullptr;
    QWidget* m_spinner = nullptr;
    QToolButton* m_more = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_locate = nullptr;
    QAction* m_reveal = nullptr;
    QAction* m_remove = nullptr;
    LibraryDetailRules::HeaderFacts m_facts;
};

// A recipient list: "—" for none, the one entry, or the first entry with
// "及其他 n 个" and a "详细信息" button that shows them all ("收起" hides
// them again). It starts collapsed for every new identity. Folded, it takes
// one line: a line wider than the pane keeps its start (the first entry's
// name) and ends in "…", and is shown whole in the tooltip; unfolded, a long
// entry wraps between any two characters.
class RecipientSummary final : public QWidget {
    Q_OBJECT
public:
    explicit RecipientSummary(QWidget* parent = nullptr);
    void setRecipients(const QStringList& entries, const QString& identity);
    bool isExpanded() const { return m_expanded; }
    // The whole text, before it is fitted to the width.
    QString summaryText() const;
    QPushButton* toggleButton() const { return m_toggle; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void fitText();

    QStringList m_entries;
    QString m_identity;
    bool m_expanded = false;
    QLabel* m_text = nullptr;
    QPushButton* m_toggle = nullptr;
};
