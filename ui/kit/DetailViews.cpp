/*
 * Assembles a page's title block and the parts of a message's detail, and folds a recipient list
 * to one line or opens it in place. Text that must stay on one line goes through a private label
 * that keeps the whole string and shows as much as its width allows; the views hold it as a plain
 * QLabel and cast it back to set the text. In the recipient view, a new list and a change of
 * folding both end in rebuild(), which draws the current state from the stored list and flag.
 */
#include "ui/kit/DetailViews.h"

#include "ui/kit/Icons.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"

#include "platform/Localization.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// A one-line label that cuts its text at the end to its width, keeping the
// whole text as its tooltip.
class TailElidedLabel final : public QLabel {
public:
    TailElidedLabel(const char* textStyle, const char* tone, QWidget* parent)
        : QLabel(parent)
    {
        // Plain text shows a value with angle brackets or ampersands as written; QLabel's
        // automatic detection could take it for markup.
        setTextFormat(Qt::PlainText);
        Widgets::setTextStyle(this, textStyle);
        Widgets::setTone(this, tone);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    void setFullText(const QString& text)
    {
        m_full = text;
        updateGeometry();
        elide();
    }
    QSize sizeHint() const override
    {
        // Measured on the whole text, not the shortened one: otherwise a label once cut would ask
        // for its cut width and not grow back when room appears. It also keeps the hint steady
        // when elide() changes the shown text during a resize. The 2 extra pixels leave a little
        // slack around the measured width.
        return {fontMetrics().horizontalAdvance(m_full) + 2, QLabel::sizeHint().height()};
    }
    // A minimum width of 0 lets the layout squeeze the label below its text, which is what makes
    // it shorten instead of widening the window.
    QSize minimumSizeHint() const override { return {0, QLabel::sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide()
    {
        // The style sheet's font is applied on polishing; measuring before that would use the
        // wrong font and cut at the wrong place.
        ensurePolished();
        const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, width()));
        setText(shown);
        // The tooltip is cleared when everything fits, so that it does not merely repeat the
        // visible text.
        setToolTip(shown == m_full ? QString() : m_full);
    }
    QString m_full;
};

} // namespace

// ---------------------------------------------------------------------------
// ModeHeader

ModeHeader::ModeHeader(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("modeHeader"));
    auto* row = Widgets::row(Style::Space::m, this);
    row->setContentsMargins(0, 0, 0, 0);
    m_badge = new QLabel(this);
    m_badge->setObjectName(QStringLiteral("modeHeaderBadge"));
    m_badge->setFixedSize(34, 34);
    m_badge->setAlignment(Qt::AlignCenter);
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    auto* texts = Widgets::column(0);
    m_title = Widgets::label(QString(), "headline", "", this);
    m_title->setObjectName(QStringLiteral("modeHeaderTitle"));
    m_title->setWordWrap(true);
    texts->addWidget(m_title);
    auto* subtitle = new TailElidedLabel("caption", "secondary", this);
    subtitle->setObjectName(QStringLiteral("modeHeaderSubtitle"));
    m_subtitle = subtitle;
    texts->addWidget(m_subtitle);
    texts->setStretch(1, 0);
    row->addLayout(texts, 1);
}

void ModeHeader::setContent(const QString& title, const QString& subtitle, const QString& symbol, const QColor& tint)
{
    m_title->setText(title);
    // Kept apart because the label's own text() may be the shortened form; subtitle() returns this
    // one.
    m_fullSubtitle = subtitle;
    static_cast<TailElidedLabel*>(m_subtitle)->setFullText(subtitle);
    m_symbolName = symbol;
    // The badge: the tint at 14 % behind the symbol in the tint.
    QPixmap badge(34 * devicePixelRatio(), 34 * devicePixelRatio());
    // The pixmap has 34 times the ratio in real pixels, 68 at a ratio of 2. With the ratio set,
    // the painting below still counts in units of 34.
    badge.setDevicePixelRatio(devicePixelRatio());
    // A new pixmap's content is undefined; without this the corners around the circle could show
    // garbage.
    badge.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the label, since a
        // pixmap should not be copied while it is being painted on.
        QPainter painter(&badge);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Style::withAlpha(tint, 0.14));
        painter.drawEllipse(QRectF(0, 0, 34, 34));
        // A symbol of 16 in a badge of 34 leaves 18, so 9 on each side.
        painter.drawPixmap(QPointF(9, 9), Icons::pixmap(symbol, 16, tint, devicePixelRatio()));
    }
    m_badge->setPixmap(badge);
}

QString ModeHeader::title() const
{
    return m_title->text();
}

QString ModeHeader::subtitle() const
{
    return m_fullSubtitle;
}


// ---------------------------------------------------------------------------
// DetailSection, DetailLine, TagLabel

DetailSection::DetailSection(const QString& title, const QString& symbol, QWidget* parent)
    : QWidget(parent)
{
    auto* stack = Widgets::column(Style::Space::m, this);
    stack->setContentsMargins(0, 0, 0, 0);
    auto* heading = Widgets::row(Style::Space::s);
    heading->addWidget(Widgets::symbol(symbol, 16, {}, this));
    heading->addWidget(Widgets::label(title, "headline", "", this));
    heading->addStretch(1);
    stack->addLayout(heading);
    auto* card = Widgets::card("detailCard", this);
    // This column is the card's own layout, so lines added through content() become children of
    // the card and appear inside its frame.
    m_content = Widgets::column(Style::Space::m, card);
    Widgets::setPadding(m_content, Style::Space::l, Style::Space::l, Style::Space::l, Style::Space::l);
    stack->addWidget(card);
}

DetailLine::DetailLine(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent)
{
    auto* stack = Widgets::column(Style::Space::xs, this);
    stack->setContentsMargins(0, 0, 0, 0);
    auto* caption = Widgets::label(label, "caption", "secondary", this);
    Widgets::setWeight(caption, "semibold");
    stack->addWidget(caption);
    // Wrapped between any two characters where the value has no spaces (a
    // file's path): wrapped at words only, it held the pane wider than the
    // window's smallest size and was cut off at the right.
    auto* shown = Widgets::wrappingLabel(value, "body", "", this);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(shown);
}

TagLabel::TagLabel(const QString& text, const QString& symbol, const QColor& tint, QWidget* parent)
    : QFrame(parent)
{
    setProperty("twRole", QStringLiteral("tag"));
    if (tint.isValid())
        setProperty("twTinted", true);
    auto* row = Widgets::row(Style::Space::xs, this);
    Widgets::setPadding(row, Style::Space::s, Style::Space::xs, Style::Space::s, Style::Space::xs);
    const QColor ink = tint.isValid() ? tint : Style::secondaryText();
    row->addWidget(Widgets::symbol(symbol, 12, ink, this));
    // The tint given by the caller goes to the symbol; the text only switches between two fixed
    // tones, depending on whether a tint was given.
    m_text = Widgets::label(text, "caption", tint.isValid() ? "accent" : "secondary", this);
    m_text->setObjectName(QStringLiteral("tagText"));
    row->addWidget(m_text);
    // The capsule does not stretch beyond its content, so spare width in a row stays outside it.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QString TagLabel::text() const
{
    return m_text->text();
}

// ---------------------------------------------------------------------------
// MailRecipientSummaryView

MailRecipientSummaryView::MailRecipientSummaryView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("recipientSummary"));
    auto* stack = Widgets::column(0, this);
    stack->setContentsMargins(0, 0, 0, 0);

    m_collapsedRow = new QWidget(this);
    auto* row = Widgets::row(Style::Space::s, m_collapsedRow);
    row->setContentsMargins(0, 0, 0, 0);
    auto* first = new TailElidedLabel("body", "", m_collapsedRow);
    first->setObjectName(QStringLiteral("recipientFirst"));
    first->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_collapsed = first;
    row->addWidget(m_collapsed);
    m_others = Widgets::label(QString(), "body", "secondary", m_collapsedRow);
    m_others->setObjectName(QStringLiteral("recipientOthers"));
    row->addWidget(m_others);
    m_more = Widgets::button(L("详细信息"), "link", m_collapsedRow);
    m_more->setObjectName(QStringLiteral("recipientMore"));
    Widgets::setTextStyle(m_more, "callout");
    connect(m_more, &QPushButton::clicked, this, [this] { setExpanded(true); });
    row->addWidget(m_more);
    row->addStretch(1);
    stack->addWidget(m_collapsedRow);

    m_expandedBox = new QWidget(this);
    auto* expanded = Widgets::column(Style::Space::xs, m_expandedBox);
    expanded->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(m_expandedBox);
    m_scroll->setObjectName(QStringLiteral("recipientScroll"));
    // The rows follow the width of the scroll area, so long recipients wrap; that is why a
    // horizontal scroll bar is not needed.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    expanded->addWidget(m_scroll);
    m_less = Widgets::button(L("收起"), "link", m_expandedBox);
    m_less->setObjectName(QStringLiteral("recipientLess"));
    Widgets::setTextStyle(m_less, "callout");
    connect(m_less, &QPushButton::clicked, this, [this] { setExpanded(false); });
    expanded->addWidget(m_less, 0, Qt::AlignLeft);
    stack->addWidget(m_expandedBox);
    // Shows one of the two boxes and hides the other from the start, with the dash for the still
    // empty list.
    rebuild();
}

QStringList MailRecipientSummaryView::parse(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[;,\\x{FF1B}\\x{FF0C}]"));
    QStringList recipients;
    // A text of "A; B,,C " splits into "A", " B", "" and "C ", which gives A, B and C. An empty
    // text yields one empty piece, so the result is an empty list.
    for (const QString& piece : text.split(separators)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            recipients.append(trimmed);
    }
    return recipients;
}

void MailRecipientSummaryView::setRecipients(const QStringList& recipients)
{
    m_recipients = recipients;
    // While unfolded this refreshes only the rows; the folded line catches up when
    // setExpanded(false) rebuilds again.
    rebuild();
}

void MailRecipientSummaryView::setExpanded(bool expanded)
{
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    rebuild();
}

void MailRecipientSummaryView::rebuild()
{
    // The constructor put a TailElidedLabel into m_collapsed, so the cast holds; a plain QLabel
    // there would break it.
    auto* first = static_cast<TailElidedLabel*>(m_collapsed);
    if (m_expanded) {
        m_collapsedRow->hide();
        // Made without a parent because the scroll area takes ownership in setWidget. The rows
        // stay alive, hidden, after folding until the next unfolding replaces them.
        auto* rows = new QWidget;
        auto* column = Widgets::column(Style::Space::xs, rows);
        column->setContentsMargins(0, 0, 0, 0);
        for (const QString& recipient : std::as_const(m_recipients)) {
            auto* line = Widgets::label(recipient, "body", "", rows);
            line->setWordWrap(true);
            line->setTextInteractionFlags(Qt::TextSelectableByMouse);
            column->addWidget(line);
        }
        column->addStretch(1);
        m_scroll->setWidget(rows); // deletes the rows before
        // Up to 12 recipients the area is as high as its rows and has no bar; from 13 on it stays
        // at 220 with the bar showing, so a long list cannot push the rest of the detail away.
        const bool scrolls = m_recipients.size() >= 13;
        m_scroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        if (scrolls)
            m_scroll->setFixedHeight(220);
        else {
            rows->adjustSize();
            // With no recipients the rows have no height of their own, so 1 is the least the area
            // is given.
            m_scroll->setFixedHeight(std::max(1, rows->sizeHint().height()));
        }
        m_expandedBox->show();
        return;
    }
    m_expandedBox->hide();
    m_collapsedRow->show();
    // The count leaves out the first recipient: 4 recipients show the first and a count of 3. With
    // none or one, the count and the link are hidden, so an old count left in the label does not
    // show.
    m_others->setVisible(m_recipients.size() >= 2);
    m_more->setVisible(m_recipients.size() >= 2);
    if (m_recipients.isEmpty()) {
        first->setFullText(QStringLiteral("—"));
        Widgets::setTone(first, "secondary");
        return;
    }
    // Takes back the secondary tone that an empty list may have set earlier on the same label.
    Widgets::setTone(first, "");
    first->setFullText(m_recipients.first());
    // The first recipient gives way before the count of the others does.
    if (m_recipients.size() >= 2)
        m_others->setText(L("  及其他 %lld 个", static_cast<long long>(m_recipients.size() - 1)));
}
