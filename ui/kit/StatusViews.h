#pragma once

#include <QFrame>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QPushButton;

// Small status components of a page: a dismissable banner, a filter chip
// with a way to clear it, a numbered step of a guided start, and grey
// skeleton rows that stand for a list while its figures are worked out.
namespace StatusViews {

// A full-width banner: a symbol, a title, an optional detail line, an
// optional action and an optional close button. Its tone tints it.
class Banner final : public QFrame {
    Q_OBJECT
public:
    enum class Tone { info, success, warning, failure };
    explicit Banner(bool closable, QWidget* parent = nullptr);

    void setContent(Tone tone, const QString& title, const QString& detail);
    // Empty: no action button.
    void setAction(const QString& text);
    QAbstractButton* closeButton() const { return m_close; }
    QLabel* titleLabel() const { return m_title; }

signals:
    void actionClicked();
    void closeClicked();

private:
    QLabel* m_symbol = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
    QPushButton* m_action = nullptr;
    QAbstractButton* m_close = nullptr;
};

// A pill naming a filter, with a clear button ("×").
class FilterChip final : public QFrame {
    Q_OBJECT
public:
    explicit FilterChip(QWidget* parent = nullptr);
    void setText(const QString& text, const QString& clearHelp);
    QString text() const;
    QPushButton* clearButton() const { return m_clear; }

signals:
    void clearClicked();

private:
    QLabel* m_label = nullptr;
    QPushButton* m_clear = nullptr;
};

// One numbered step of a guided start: its number in a round badge (a check
// once done), a title and a detail; the current step is tinted with the
// accent and its button is the primary one.
class GuideStepRow final : public QFrame {
    Q_OBJECT
public:
    GuideStepRow(int number, QWidget* parent = nullptr);
    void setStep(const QString& title, const QString& detail, bool done, bool current, const QString& button);
    bool isCurrent() const { return m_current; }
    QPushButton* button() const { return m_button; }

signals:
    void buttonClicked();

private:
    int m_number = 0;
    bool m_current = false;
    QLabel* m_badge = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
    QPushButton* m_button = nullptr;
};

// Grey rounded bars in the shape of a list's rows.
class SkeletonRows final : public QWidget {
public:
    explicit SkeletonRows(int rows, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_rows = 0;
};

} // namespace StatusViews
