/*
 * Builds an alert with a symbol, title, text and a row of buttons, shows it through a sheet host
 * and reports the choice as a number. The content widget is created up front but gets a parent
 * only when the host takes it. A click or Escape records a button and closes the host, whose
 * closing callback runs finish(), which emits the result and schedules the object's deletion.
 * Buttons and their roles sit in two parallel lists, which layout, default choice, Escape handling
 * and the result all read by index.
 */
#include "ui/kit/AlertSheet.h"

#include "ui/kit/Keyboard.h"
#include "ui/kit/SheetHost.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int alertWidth = 460;
constexpr int symbolSize = 28;

QString symbolName(AlertSheet::Icon icon)
{
    // Information leaves the switch and shares the final return, so the function still yields a
    // symbol for a value outside the enumerators.
    switch (icon) {
    case AlertSheet::Icon::warning:
        return QStringLiteral("exclamationmark.triangle.fill");
    case AlertSheet::Icon::question:
        return QStringLiteral("questionmark.circle.fill");
    case AlertSheet::Icon::information:
        break;
    }
    return QStringLiteral("info.circle");
}

QColor symbolColor(AlertSheet::Icon icon)
{
    return icon == AlertSheet::Icon::warning ? Style::orange() : Style::accent();
}

} // namespace

AlertSheet::AlertSheet(QWidget* owner, const QString& name, Icon icon, const QString& title, const QString& text)
    : QObject(owner)
    , m_owner(owner)
    , m_title(title)
    , m_text(text)
{
    setObjectName(name);
    // Connected before the host's own watch, so the host's close on the
    // owner's destruction finds the owner marked gone.
    if (owner)
        connect(owner, &QObject::destroyed, this, [this] { m_ownerGone = true; });
    m_host = new SheetHost(owner, this);

    // Built without a parent: it goes onto the sheet's panel when opened.
    auto* content = new QWidget;
    Keyboard::closeOnEscape(content, [this] { escape(); });
    content->setObjectName(name);
    m_content = content;
    auto* outer = Widgets::row(Style::Space::l, content);
    Widgets::setPadding(outer, Style::Space::xl, Style::Space::xl, Style::Space::xl, Style::Space::l);
    auto* symbol = Widgets::symbol(symbolName(icon), symbolSize, symbolColor(icon), content);
    symbol->setObjectName(QStringLiteral("alertSymbol"));
    outer->addWidget(symbol, 0, Qt::AlignTop);
    auto* column = Widgets::column(Style::Space::s);
    auto* titleLabel = Widgets::wrappingLabel(title, "headline", "", content);
    titleLabel->setObjectName(QStringLiteral("alertTitle"));
    m_titleLabel = titleLabel;
    Widgets::setWeight(titleLabel, "semibold");
    column->addWidget(titleLabel);
    m_textLabel = Widgets::wrappingLabel(text, "body", "secondary", content);
    m_textLabel->setObjectName(QStringLiteral("alertText"));
    m_textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Empty text hides the label, so it takes no room between title and buttons; setTexts()
    // applies the same rule.
    m_textLabel->setVisible(!text.isEmpty());
    column->addWidget(m_textLabel);
    column->addSpacing(Style::Space::s);
    m_buttonRow = new QWidget(content);
    auto* buttons = Widgets::row(Style::Space::s, m_buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    // The stretch keeps the buttons at the trailing edge. placeButtons() removes and appends only
    // buttons, so this item stays first.
    buttons->addStretch(1);
    column->addWidget(m_buttonRow);
    outer->addLayout(column, 1);
}

AlertSheet::~AlertSheet()
{
    // Never opened: the content has no panel that would delete it.
    if (m_content && !m_content->parent())
        delete m_content.data();
}

QPushButton* AlertSheet::addButton(const QString& text, Role role)
{
    const char* look = role == Role::destructive ? "destructive" : "bordered";
    auto* button = Widgets::button(text, look, m_buttonRow);
    m_buttons << button;
    // Must be appended together with m_buttons and before placeButtons(), which reads m_roles at
    // every button's index.
    m_roles << role;
    connect(button, &QPushButton::clicked, this, [this, button] { press(button); });
    placeButtons();
    return button;
}

// An explicit default wins over the automatic choice whatever its role, while null returns to the
// automatic one. The row is placed again because the fill depends on the default.
void AlertSheet::setDefaultButton(QPushButton* button)
{
    m_default = button;
    placeButtons();
}

void AlertSheet::setEscapeButton(QPushButton* button)
{
    m_escape = button;
}

void AlertSheet::setTexts(const QString& title, const QString& text)
{
    // open() hands m_title to the host, so on a sheet already open only the labels change.
    m_title = title;
    m_text = text;
    m_titleLabel->setText(title);
    m_textLabel->setText(text);
    m_textLabel->setVisible(!text.isEmpty());
}

void AlertSheet::setInformativeRichText(const QString& html)
{
    // The wrapping label draws plain text; a plain word-wrapped label shows the
    // marks (it breaks a Chinese sentence between any two characters too).
    auto* rich = new QLabel(html, m_content);
    // Taking over the object name lets lookups by name find the replacement too.
    rich->setObjectName(m_textLabel->objectName());
    rich->setTextFormat(Qt::RichText);
    rich->setWordWrap(true);
    Widgets::setTextStyle(rich, "body");
    Widgets::setTone(rich, "secondary");
    rich->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // replaceWidget() searches nested layouts as well, which matters as the label sits in the
    // inner column. It returns the old layout item, now owned by the caller, and leaves the old
    // widget alive, hence the two deletes.
    delete m_content->layout()->replaceWidget(m_textLabel, rich);
    delete m_textLabel;
    m_textLabel = rich;
}

QPushButton* AlertSheet::effectiveDefault() const
{
    if (m_default)
        return m_default;
    // The first accepting button; a destructive choice is never the default,
    // so Return on an alert without one cancels.
    for (Role role : {Role::accept, Role::reject}) {
        for (qsizetype i = 0; i < m_buttons.size(); ++i) {
            if (m_roles[i] == role)
                return m_buttons[i];
        }
    }
    return nullptr;
}

// The cancelling buttons first, the choice last (where the eye ends), and the
// default accepting button filled with the accent.
void AlertSheet::placeButtons()
{
    auto* layout = static_cast<QHBoxLayout*>(m_buttonRow->layout());
    for (QPushButton* button : m_buttons)
        layout->removeWidget(button);
    QPushButton* chosen = effectiveDefault();
    for (Role pass : {Role::reject, Role::accept}) {
        for (qsizetype i = 0; i < m_buttons.size(); ++i) {
            const bool cancelling = m_roles[i] == Role::reject;
            // The second pass takes whatever is not a reject, so destructive buttons are placed
            // along with accepting ones. Delete, Cancel, Save added in that order become Cancel,
            // Delete, Save.
            if (cancelling != (pass == Role::reject))
                continue;
            QPushButton* button = m_buttons[i];
            layout->addWidget(button);
            button->setDefault(button == chosen);
            // A destructive button keeps the look given in addButton(), even as the default. The
            // others are restyled on each call, so a former default loses its fill when another
            // button takes over.
            if (m_roles[i] != Role::destructive)
                Style::setRole(button, button == chosen && m_roles[i] == Role::accept ? "primary" : "bordered");
        }
    }
}

bool AlertSheet::isOpen() const
{
    return m_host->hasSheet();
}

void AlertSheet::open()
{
    // A second call while the sheet is up does nothing, and neither does a call after finish(),
    // when the object is already waiting for deletion.
    if (m_host->hasSheet() || m_finished)
        return;
    // The closing callback may run after this object is gone, so it goes through a guarded
    // pointer.
    QPointer<AlertSheet> self(this);
    m_host->open(m_title, QSize(alertWidth, 0), [self] {
        if (self)
            self->finish();
    }, [this] { return m_content.data(); });
}

void AlertSheet::press(QPushButton* button)
{
    // Recorded before closing, since finish() runs from the host's closing callback and reads it
    // to work out the result.
    m_clicked = button;
    m_host->close();
}

void AlertSheet::escape()
{
    // The button set explicitly comes first, then the sole rejecting button, then the sole button
    // of any role, such as a lone OK. With two rejecting buttons, say Don't Save and Cancel, the
    // choice is ambiguous and Escape does nothing until setEscapeButton() names one.
    QPushButton* button = m_escape;
    if (!button) {
        QList<QPushButton*> cancelling;
        for (qsizetype i = 0; i < m_buttons.size(); ++i) {
            if (m_roles[i] == Role::reject)
                cancelling << m_buttons[i];
        }
        if (cancelling.size() == 1)
            button = cancelling.front();
        else if (m_buttons.size() == 1)
            button = m_buttons.front();
    }
    if (button)
        press(button);
}

void AlertSheet::reject()
{
    // An open sheet finishes through its closing callback. Without one no callback would come, so
    // finish() is called directly and the caller still gets its signal.
    if (m_host->hasSheet())
        m_host->close();
    else
        finish();
}

void AlertSheet::finish()
{
    // Ensures one signal and one scheduled deletion, however many closing paths arrive here.
    if (m_finished)
        return;
    m_finished = true;
    if (!m_ownerGone) {
        // Closing without a button leaves the index at -1, which counts as rejected. Accepting and
        // destructive buttons both report 1, so a caller that must tell them apart needs more than
        // this number.
        const qsizetype index = m_buttons.indexOf(static_cast<QPushButton*>(m_clicked));
        const bool accepted = index >= 0 && m_roles[index] != Role::reject;
        emit finished(accepted ? 1 : 0);
    }
    // Deferred, because this can run inside a button's click handler or the host's callback, with
    // both still on the stack.
    deleteLater();
}
