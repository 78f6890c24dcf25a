/*
 * Implements four small page widgets: a tinted banner, a filter chip, a guide step with a numbered
 * badge, and painted placeholder rows. The first three create their children once in the
 * constructor, receive their texts through setters and pass button clicks on as signals of their
 * own, leaving the response to the page. Their frames carry style sheets built from the Style
 * colours; Banner and GuideStepRow write theirs again on each update, because tone and state can
 * change. SkeletonRows has no children and paints itself from its row count and width.
 */
#include "ui/kit/StatusViews.h"

#include "platform/Localization.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"
#include "ui/kit/WindowCloseButton.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace StatusViews {

namespace {

using Style::rgba;

QColor toneColor(Banner::Tone tone)
{
    switch (tone) {
    case Banner::Tone::info: return Style::accent();
    case Banner::Tone::success: return Style::green();
    case Banner::Tone::warning: return Style::orange();
    case Banner::Tone::failure: return Style::red();
    }
    // Reached only by a value outside the enum. Without a default case the compiler can warn when
    // a new tone is not handled.
    return Style::accent();
}

QString toneSymbol(Banner::Tone tone)
{
    switch (tone) {
    case Banner::Tone::info: return QStringLiteral("stop.circle");
    case Banner::Tone::success: return QStringLiteral("checkmark.circle.fill");
    case Banner::Tone::warning: return QStringLiteral("exclamationmark.triangle.fill");
    case Banner::Tone::failure: return QStringLiteral("exclamationmark.triangle.fill");
    }
    return {};
}

} // namespace

// ---------------------------------------------------------------------------

Banner::Banner(bool closable, QWidget* parent) : QFrame(parent)
{
    auto* row = Widgets::row(Style::Space::m, this);
    row->setContentsMargins(Style::Space::l, Style::Space::m, Style::Space::m, Style::Space::m);
    m_symbol = new QLabel(this);
    // Top alignment keeps the symbol beside the first line when the texts wrap.
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    auto* texts = Widgets::column(Style::Space::xs);
    m_title = Widgets::label(QString(), "subheadline", "", this);
    Widgets::setWeight(m_title, "semibold");
    m_title->setWordWrap(true);
    m_detail = Widgets::label(QString(), "caption", "secondary", this);
    m_detail->setWordWrap(true);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    // The stretch hands the spare width to the texts, which pushes the buttons to the right edge.
    row->addLayout(texts, 1);
    m_action = Widgets::button(QString(), "small", this);
    // Stays hidden until setAction supplies a text.
    m_action->setVisible(false);
    connect(m_action, &QPushButton::clicked, this, &Banner::actionClicked);
    row->addWidget(m_action, 0, Qt::AlignVCenter);
    // Without this branch m_close stays null, so closeButton() must be checked on a banner that is
    // not closable.
    if (closable) {
        auto* close = new WindowCloseButton(this);
        close->setToolTip(L("关闭"));
        connect(close, &QAbstractButton::clicked, this, &Banner::closeClicked);
        row->addWidget(close, 0, Qt::AlignTop);
        m_close = close;
    }
    // Maximum lets the banner be no taller than its size hint, so spare height on the page goes
    // elsewhere.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // Gives the banner its frame and symbol even before the first real content arrives.
    setContent(Tone::info, QString(), QString());
}

void Banner::setContent(Tone tone, const QString& title, const QString& detail)
{
    const QColor color = toneColor(tone);
    // Qt writes the "::" of a class name as "--" in a selector. Naming the class keeps the border
    // off the child labels, which are QFrames too and inherit this sheet; renaming the class or
    // namespace means changing the string.
    setStyleSheet(QStringLiteral("StatusViews--Banner { background: %1; border: 1px solid %2; border-radius: %3px; }")
                      .arg(rgba(Style::withAlpha(color, 0.08)), rgba(Style::withAlpha(color, 0.30)))
                      .arg(Style::Radius::control));
    // An info banner has a grey symbol although its frame is tinted with the accent.
    Widgets::setSymbol(m_symbol, toneSymbol(tone), 18, tone == Tone::info ? Style::secondaryText() : color);
    m_title->setText(title);
    m_detail->setText(detail);
    // A hidden label takes no room, so a banner without a detail shrinks to its title.
    m_detail->setVisible(!detail.isEmpty());
}

void Banner::setAction(const QString& text)
{
    m_action->setText(text);
    m_action->setVisible(!text.isEmpty());
}

// ---------------------------------------------------------------------------

FilterChip::FilterChip(QWidget* parent) : QFrame(parent)
{
    auto* row = Widgets::row(Style::Space::xs, this);
    row->setContentsMargins(Style::Space::m, Style::Space::xs, Style::Space::xs, Style::Space::xs);
    m_label = Widgets::label(QString(), "caption", "accent", this);
    Widgets::setWeight(m_label, "medium");
    row->addWidget(m_label);
    m_clear = new QPushButton(this);
    m_clear->setIcon(Icons::icon(QStringLiteral("xmark"), Style::accent()));
    m_clear->setIconSize(QSize(10, 10));
    m_clear->setFixedSize(20, 20);
    m_clear->setCursor(Qt::PointingHandCursor);
    // The radius of 10 is half the fixed size of 20, which makes the hover background a circle.
    m_clear->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 10px; background: transparent; }"
                                          " QPushButton:hover { background: %1; }")
                               .arg(rgba(Style::withAlpha(Style::accent(), 0.18))));
    connect(m_clear, &QPushButton::clicked, this, &FilterChip::clearClicked);
    row->addWidget(m_clear);
    setStyleSheet(QStringLiteral("StatusViews--FilterChip { background: %1; border: 1px solid %2; border-radius: 14px; }")
                      .arg(rgba(Style::withAlpha(Style::accent(), 0.10)), rgba(Style::withAlpha(Style::accent(), 0.30))));
    // Keeps the chip only as wide as its text and button need.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void FilterChip::setText(const QString& text, const QString& clearHelp)
{
    m_label->setText(text);
    m_clear->setToolTip(clearHelp);
    // The button shows only an icon, so this name is what a screen reader has to read out.
    m_clear->setAccessibleName(clearHelp);
}

QString FilterChip::text() const
{
    return m_label->text();
}

// ---------------------------------------------------------------------------

GuideStepRow::GuideStepRow(int number, QWidget* parent) : QFrame(parent), m_number(number)
{
    auto* row = Widgets::row(Style::Space::l, this);
    row->setContentsMargins(Style::Space::l, Style::Space::m, Style::Space::l, Style::Space::m);
    m_badge = new QLabel(this);
    // One fixed size for number and check keeps the texts from shifting when a step is completed.
    m_badge->setFixedSize(28, 28);
    m_badge->setAlignment(Qt::AlignCenter);
    row->addWidget(m_badge, 0, Qt::AlignTop);
    auto* texts = Widgets::column(Style::Space::xs);
    m_title = Widgets::label(QString(), "headline", "", this);
    m_detail = Widgets::label(QString(), "caption", "secondary", this);
    m_detail->setWordWrap(true);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    row->addLayout(texts, 1);
    m_button = Widgets::button(QString(), "bordered", this);
    m_button->setVisible(false);
    connect(m_button, &QPushButton::clicked, this, &GuideStepRow::buttonClicked);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

// Sets the whole state on each call, so a step can also go back from done to open. `done` decides
// the badge, `current` the frame and the button's role; with both set, the row is tinted and shows
// the check.
void GuideStepRow::setStep(const QString& title, const QString& detail, bool done, bool current, const QString& button)
{
    m_current = current;
    m_title->setText(title);
    m_detail->setText(detail);
    const QColor accent = Style::accent();
    if (done) {
        m_badge->setText(QString());
        // A label shows either text or a pixmap, and whichever is set last counts, so the pixmap
        // follows the cleared text.
        m_badge->setPixmap(Icons::pixmap(QStringLiteral("checkmark.circle.fill"), 26, Style::green()));
        // Drops the round fill of the number, which would otherwise remain behind the check.
        m_badge->setStyleSheet(QString());
    } else {
        m_badge->setPixmap(QPixmap());
        m_badge->setText(QString::number(m_number));
        // The radius of 14 is half of the badge's 28, giving a circle: white on accent for the
        // current step, grey for one still to come.
        m_badge->setStyleSheet(
            current ? QStringLiteral("border-radius: 14px; background: %1; color: white; font-weight: 600; font-size: %2px;")
                          .arg(rgba(accent))
                          .arg(Style::TypeScale::headline)
                    : QStringLiteral("border-radius: 14px; background: %1; color: %2; font-weight: 600; font-size: %3px;")
                          .arg(rgba(Style::withAlpha(Style::secondaryText(), 0.12)), rgba(Style::secondaryText()))
                          .arg(Style::TypeScale::headline));
    }
    Widgets::setTone(m_title, current || done ? "" : "secondary");
    // Both variants have a one-pixel border, so a row keeps its size when it becomes current.
    setStyleSheet(current ? QStringLiteral("StatusViews--GuideStepRow { background: %1; border: 1px solid %2; border-radius: %3px; }")
                                .arg(rgba(Style::withAlpha(accent, 0.07)), rgba(Style::withAlpha(accent, 0.35)))
                                .arg(Style::Radius::card)
                          : QStringLiteral("StatusViews--GuideStepRow { background: transparent; border: 1px solid %1; border-radius: %2px; }")
                                .arg(rgba(Style::withAlpha(Style::secondaryText(), 0.18)))
                                .arg(Style::Radius::card));
    m_button->setText(button);
    m_button->setVisible(!button.isEmpty());
    // Goes through Style::setRole because a changed role shows only after the button is polished
    // again.
    Style::setRole(m_button, current ? "primary" : "bordered");
}

// ---------------------------------------------------------------------------

SkeletonRows::SkeletonRows(int rows, QWidget* parent) : QWidget(parent), m_rows(rows)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize SkeletonRows::sizeHint() const
{
    // 40 pixels a row plus one for the frame at the top and one at the bottom: three rows give
    // 122. The Fixed vertical policy makes this the actual height in a layout.
    return {400, m_rows * 40 + 2};
}

QSize SkeletonRows::minimumSizeHint() const
{
    return {120, m_rows * 40 + 2};
}

void SkeletonRows::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Both greys derive from the text colour, so they suit a light and a dark palette.
    const QColor frame = Style::withAlpha(palette().color(QPalette::WindowText), 0.12);
    const QColor bar = Style::withAlpha(palette().color(QPalette::WindowText), 0.08);
    painter.setPen(QPen(frame, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.setPen(Qt::NoPen);
    painter.setBrush(bar);
    // Each row: a check box, a name of varying length, a count and a size.
    static const double nameWidths[] = {0.42, 0.30, 0.36, 0.26, 0.33, 0.39};
    const int w = width();
    for (int i = 0; i < m_rows; ++i) {
        // The 14-pixel box has 13 pixels above and below it in its row of 40. Row 0 starts at 14,
        // row 2 at 94.
        const double y = 1 + i * 40 + 13;
        painter.drawRoundedRect(QRectF(16, y, 14, 14), 3, 3);
        // The share is taken of the width less 260, so even a full share would end 28 pixels
        // before the count column. A width of 660 gives the first name 168 pixels; from the
        // seventh row on the shares repeat.
        painter.drawRoundedRect(QRectF(42, y + 1, (w - 260) * nameWidths[i % 6], 12), 6, 6);
        // This bar and the next are measured from the right edge, so they stay in column at any
        // width.
        painter.drawRoundedRect(QRectF(w - 190, y + 1, 56, 12), 6, 6);
        painter.drawRoundedRect(QRectF(w - 96, y + 1, 72, 12), 6, 6);
    }
}

} // namespace StatusViews
