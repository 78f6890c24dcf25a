/*
 * Builds the panels, headings, placeholders, figures and badges that pages are put together from.
 * The constructors create labels and layouts through Widgets and mark the framed ones with a
 * twRole property, so that frames and fonts come from the style sheet. Parts that not every page
 * needs, such as a card's layout or a trailing button, are made on the first call of their
 * accessor, which hands back the same object afterwards. Children belong to Qt's parent tree, so
 * nothing is deleted by hand.
 */
#include "ui/kit/Components.h"

#include "ui/kit/Icons.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

Card::Card(Look look, QWidget* parent)
    : QFrame(parent)
{
    const char* role = look == Look::quiet ? "statusCard"
        : look == Look::tinted              ? "scanIndicator"
        : look == Look::dashed              ? "placeholder"
                                            : "card";
    // Set before the widget is first polished: a style sheet's property selectors are not
    // evaluated again by themselves when a property changes later.
    setProperty("twRole", QString::fromLatin1(role));
    setAttribute(Qt::WA_StyledBackground, true);
    m_padding = look == Look::raised ? Style::Space::xl : Style::Space::m;
}

QVBoxLayout* Card::column()
{
    // Asking again returns the layout already installed. Once row() has been called the cast gives
    // null, and Qt does not replace a widget's layout with a second one, so a card must stay with
    // the accessor it started with.
    if (auto* existing = qobject_cast<QVBoxLayout*>(layout()))
        return existing;
    auto* result = Widgets::column(Style::Space::s, this);
    Widgets::setPadding(result, m_padding, m_padding, m_padding, m_padding);
    return result;
}

QHBoxLayout* Card::row()
{
    if (auto* existing = qobject_cast<QHBoxLayout*>(layout()))
        return existing;
    auto* result = Widgets::row(Style::Space::l, this);
    Widgets::setPadding(result, m_padding, m_padding, m_padding, m_padding);
    return result;
}

// ---------------------------------------------------------------------------

SectionHeader::SectionHeader(const QString& title, const QString& symbol, QWidget* parent)
    : QWidget(parent)
{
    auto* row = Widgets::row(Style::Space::s, this);
    if (!symbol.isEmpty())
        row->addWidget(Widgets::symbol(symbol, 16));
    m_title = Widgets::label(title, "headline", "", this);
    m_title->setObjectName(QStringLiteral("sectionHeaderTitle"));
    row->addWidget(m_title);
    // The stretch takes the spare width, which keeps the title at the start and pushes the detail,
    // and an action added later, to the end.
    row->addStretch(1);
    m_detail = Widgets::label(QString(), "caption", "secondary", this);
    m_detail->setObjectName(QStringLiteral("sectionHeaderDetail"));
    row->addWidget(m_detail);
}

QPushButton* SectionHeader::action()
{
    if (!m_action) {
        m_action = Widgets::button(QString(), "link", this);
        m_action->setObjectName(QStringLiteral("sectionHeaderAction"));
        // Appended to the constructor's row, so it lands after the detail label. It starts without
        // a text; the caller sets that and connects the click.
        layout()->addWidget(m_action);
    }
    return m_action;
}

// ---------------------------------------------------------------------------

EmptyState::EmptyState(Layout layout, QWidget* parent)
    : QFrame(parent)
    , m_layout(layout)
{
    setObjectName(QStringLiteral("emptyState"));
    setAttribute(Qt::WA_StyledBackground, true);
    m_symbol = new QLabel(this);
    m_symbol->setAlignment(Qt::AlignCenter);
    if (layout == Layout::compact) {
        setProperty("twRole", QStringLiteral("statusCard"));
        m_title = Widgets::wrappingLabel(QString(), "subheadline", "", this);
        m_title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        Widgets::setWeight(m_title, "semibold");
        m_text = Widgets::wrappingLabel(QString(), "caption", "secondary", this);
        m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        auto* row = Widgets::row(Style::Space::m, this);
        Widgets::setPadding(row, Style::Space::l, Style::Space::l, Style::Space::l, Style::Space::l);
        row->addWidget(m_symbol, 0, Qt::AlignTop);
        auto* texts = Widgets::column(Style::Space::xs);
        texts->addWidget(m_title);
        texts->addWidget(m_text);
        row->addLayout(texts, 1);
        // Maximum keeps the row from growing taller than its content when the surrounding layout
        // has height to spare.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    } else {
        // Both texts wrap within the place's width, a narrow pane's too.
        m_title = Widgets::wrappingLabel(QString(), "title2", "", this);
        m_title->setAlignment(Qt::AlignCenter);
        m_text = Widgets::wrappingLabel(QString(), "callout", "secondary", this);
        m_text->setAlignment(Qt::AlignCenter);
        m_text->setMaximumWidth(540);
        auto* column = Widgets::column(Style::Space::m, this);
        Widgets::setPadding(column, Style::Space::xxl, Style::Space::xxl, Style::Space::xxl, Style::Space::xxl);
        // This stretch and the equal one at the end share the spare height, which holds the group
        // in the vertical middle.
        column->addStretch(1);
        column->addWidget(m_symbol, 0, Qt::AlignHCenter);
        column->addWidget(m_title, 0, Qt::AlignHCenter);
        column->addWidget(m_text, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
}

void EmptyState::setSymbol(const QString& symbol, const QColor& color)
{
    m_symbolName = symbol;
    const int size = m_layout == Layout::compact ? 20 : 44;
    // An invalid colour, the default argument, means the layout's own tint: the secondary text
    // colour when compact, the accent colour when centred.
    const QColor tint = color.isValid() ? color : m_layout == Layout::compact ? Style::secondaryText() : Style::accent();
    Widgets::setSymbol(m_symbol, symbol, size, tint);
    m_symbol->setFixedSize(size + Style::Space::xs, size + Style::Space::xs);
    // A hidden widget takes no room in a layout, so without a symbol the texts move up into its
    // place.
    m_symbol->setVisible(!symbol.isEmpty());
}

void EmptyState::setTitle(const QString& title)
{
    m_title->setText(title);
}

void EmptyState::setText(const QString& text)
{
    m_text->setText(text);
    m_text->setVisible(!text.isEmpty());
}

QPushButton* EmptyState::button()
{
    if (!m_button) {
        m_button = Widgets::button(QString(), m_layout == Layout::compact ? "small" : "primary", this);
        m_button->setObjectName(QStringLiteral("emptyStateButton"));
        // The cast holds because both branches of the constructor install a row or a column, each
        // of them a QBoxLayout.
        auto* box = static_cast<QBoxLayout*>(layout());
        if (m_layout == Layout::compact) {
            box->addWidget(m_button, 0, Qt::AlignVCenter);
        } else {
            // Above the closing stretch, under the text.
            box->insertSpacing(box->count() - 1, Style::Space::xs);
            // The index is counted afresh because the spacing has just moved the stretch. A new
            // column has 5 items with the stretch at 4; the spacing goes in at 4, so the count is
            // 6 and the button goes in at 5, with the stretch after it at 6.
            box->insertWidget(box->count() - 1, m_button, 0, Qt::AlignHCenter);
        }
    }
    return m_button;
}

// ---------------------------------------------------------------------------

MetricTile::MetricTile(const QString& value, const QString& caption, const QString& symbol, const QColor& color,
                       Size size, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("metricTile"));
    const bool hero = size == Size::hero;
    if (!hero) {
        setProperty("twRole", QStringLiteral("metricTile"));
        setAttribute(Qt::WA_StyledBackground, true);
    }
    auto* row = Widgets::row(hero ? Style::Space::l : Style::Space::m, this);
    const int pad = hero ? 0 : Style::Space::l;
    Widgets::setPadding(row, pad, pad, pad, pad);
    if (!symbol.isEmpty()) {
        const int symbolSize = hero ? 30 : 22;
        auto* icon = Widgets::symbol(symbol, symbolSize, color.isValid() ? color : Style::accent(), this);
        // A fixed width, whatever the symbol's own shape, lets the values of tiles stacked above
        // one another start at the same place.
        icon->setFixedWidth(symbolSize + Style::Space::s);
        row->addWidget(icon);
    }
    auto* texts = Widgets::column(Style::Space::xs);
    m_value = Widgets::label(value, hero ? "hero" : "title3", "", this);
    m_value->setObjectName(QStringLiteral("metricValue"));
    m_caption = Widgets::label(caption, hero ? "subheadline" : "caption", "secondary", this);
    m_caption->setObjectName(QStringLiteral("metricCaption"));
    // Only the hero's caption wraps; a tile's caption stays on one line and so adds to the width
    // the tile asks for.
    m_caption->setWordWrap(hero);
    texts->addWidget(m_value);
    texts->addWidget(m_caption);
    row->addLayout(texts, 1);
}

void MetricTile::setValue(const QString& value)
{
    m_value->setText(value);
}

// ---------------------------------------------------------------------------

SymbolBadge::SymbolBadge(const QString& symbol, const QColor& tint, int diameter, QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_tint(tint)
    , m_diameter(diameter)
{
    setFixedSize(diameter, diameter);
    setProperty("twSymbol", symbol);
}

void SymbolBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Style::withAlpha(m_tint, 0.15));
    painter.drawEllipse(rect());
    // The symbol fills half the badge and is centred by the offsets below: a diameter of 40 gives
    // a size of 20 drawn at 10, 10. Integer division rounds down, so 33 gives 16 drawn at 8, with
    // 8 pixels before it and 9 after.
    const int size = m_diameter / 2;
    const QPixmap symbol = Icons::pixmap(m_symbol, size, m_tint);
    painter.drawPixmap((width() - size) / 2, (height() - size) / 2, symbol);
}
