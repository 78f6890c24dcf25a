#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QAbstractButton;
class QLabel;
class QPushButton;
class QWidget;
class SheetHost;

// An alert or confirmation drawn as a sheet inside its owner's window: a
// symbol, the title, the text and a row of buttons, the cancelling ones
// first. Nothing opens a window of its own. The default button takes the
// focus; Escape presses the escape button (the one cancelling button, or the
// only button there is). A destructive choice is drawn in the failure colour.
//
// It lives as a child of its owner (findChild by its object name finds it)
// until it is closed, then deletes itself with its panel; `finished` is sent
// once, after the button's click, also when the sheet below it goes. It is
// not sent when the owner itself is being destroyed.
class AlertSheet final : public QObject {
    Q_OBJECT
public:
    enum class Icon { information, warning, question };
    enum class Role { accept, reject, destructive };

    AlertSheet(QWidget* owner, const QString& name, Icon icon, const QString& title, const QString& text);
    ~AlertSheet() override;

    QPushButton* addButton(const QString& text, Role role);
    void setDefaultButton(QPushButton* button);
    void setEscapeButton(QPushButton* button);
    // Shows the text as rich text ("<b>" for a word that must stand out); the
    // caller escapes everything else.
    void setInformativeRichText(const QString& html);
    // A new title and text for an alert whose answer is worked out while it
    // is open (plain text, as given to the constructor).
    void setTexts(const QString& title, const QString& text);

    QString text() const { return m_title; }
    QString informativeText() const { return m_text; }
    QList<QPushButton*> buttons() const { return m_buttons; }
    // The button that closed the alert, or nullptr (closed another way).
    QAbstractButton* clickedButton() const { return m_clicked; }
    // The panel's content (the labels "alertTitle", "alertText" and the buttons).
    QWidget* content() const { return m_content; }
    bool isOpen() const;

    void open();
    // Closes as the escape button would, without naming a clicked button.
    void reject();
    void close() { reject(); }

signals:
    void finished(int result);

private:
    void press(QPushButton* button);
    void escape();
    void finish();
    void placeButtons();
    QPushButton* effectiveDefault() const;

    QPointer<QWidget> m_owner;
    QPointer<QWidget> m_content;
    SheetHost* m_host = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_textLabel = nullptr;
    QWidget* m_buttonRow = nullptr;
    QString m_title;
    QString m_text;
    QList<QPushButton*> m_buttons;
    QList<Role> m_roles;
    QPushButton* m_default = nullptr;
    QPushButton* m_escape = nullptr;
    QAbstractButton* m_clicked = nullptr;
    bool m_finished = false;
    bool m_ownerGone = false;
};
