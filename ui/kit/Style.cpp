/*
 * Gives the application its look: colours, font, a Fusion-based style that paints check boxes and
 * menu section titles, and one style sheet. Widgets pick their look through dynamic properties
 * such as twRole, twTone and twText, which the sheet's selectors match. The sheet holds finished
 * colour values taken from the application's palette, so the palette must be set before styleSheet
 * runs, and the sheet must be built again when the palette changes. install and usePalette keep to
 * that order; setRole refreshes a single widget whose role changes.
 */
#include "ui/kit/Style.h"

#include "ui/kit/Icons.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleOption>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <algorithm>
#include <iterator>

namespace Style {

// Writes a colour for a style sheet with its alpha as a fraction: the accent at 0.08 becomes
// "rgba(0,122,255,0.080)". QString::number ignores the locale, so the decimal separator is a dot
// and not a comma that would split the arguments.
QString rgba(const QColor& color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

namespace {

bool isDark(const QPalette& palette)
{
    // Judges by the window background alone. The kit's own light window colour has a lightness of
    // 246, well above the limit.
    return palette.color(QPalette::Window).lightness() < 128;
}

QPalette lightPalette()
{
    // Starts from Fusion's palette, so roles not set below still have fitting colours.
    QPalette palette = QStyleFactory::create(QStringLiteral("Fusion"))->standardPalette();
    palette.setColor(QPalette::Window, QColor(0xF5, 0xF5, 0xF7));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xF7, 0xF7, 0xF9));
    palette.setColor(QPalette::Button, QColor(0xFB, 0xFB, 0xFC));
    palette.setColor(QPalette::Highlight, accent());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, accent());
    palette.setColor(QPalette::WindowText, QColor(0x1D, 0x1D, 0x1F));
    palette.setColor(QPalette::Text, QColor(0x1D, 0x1D, 0x1F));
    palette.setColor(QPalette::ButtonText, QColor(0x1D, 0x1D, 0x1F));
    palette.setColor(QPalette::PlaceholderText, QColor(0x8E, 0x8E, 0x93));
    // setColor above painted the disabled group too: a disabled menu item or
    // control would look as live as an enabled one.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(0xAE, 0xAE, 0xB2));
    return palette;
}

// The CJK font first, so Chinese never falls back to boxes, and the Latin
// letters of the same family keep one look.
void installFont(QApplication& application)
{
    const QStringList families = QFontDatabase::families();
    QFont font = application.font();
    for (const char* family : {"WenQuanYi Micro Hei", "PingFang SC", "Noto Sans CJK SC", "Source Han Sans SC"}) {
        if (families.contains(QLatin1String(family))) {
            // setFamilies replaces the whole family list with the first installed candidate. If
            // none is installed, the application keeps the family it had.
            font.setFamilies({QLatin1String(family)});
            break;
        }
    }
    // Pixels rather than points, the same unit the style sheet uses, so text set by either has
    // matching sizes.
    font.setPixelSize(TypeScale::body);
    font.setHintingPreference(QFont::PreferNoHinting);
    application.setFont(font);
}

// Fusion, with the kit's check boxes: a rounded square that fills with the
// accent and a white tick when on, a white bar when partly on. The same box in
// item views (the candidate tree) and in forms.
class KitStyle final : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style and passes on whatever is not overridden
    // below.
    KitStyle()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    {
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        // Returns without calling the base, which would paint Fusion's own box as well.
        if (element == PE_IndicatorCheckBox || element == PE_IndicatorItemViewItemCheck) {
            drawCheckBox(option, painter);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    // A menu's section title (QMenu::addSection): Fusion squeezes its text
    // into the height of a separator line. The kit gives it a row of its own,
    // a small secondary heading lined up with the items' texts, with air above.
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override
    {
        if (type == CT_MenuItem) {
            // The cast gives null for an option of another type, which isSectionTitle accepts and
            // answers with false.
            if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option); isSectionTitle(item)) {
                const QFontMetrics metrics(sectionFont(item->font));
                // Indent, text and a gap on the right. The row is never narrower than the size Qt
                // proposed.
                const int width = textIndent(item) + metrics.horizontalAdvance(item->text) + Space::l;
                // The height uses the same sectionTop and font as drawSectionTitle; a change to
                // only one of the two would cut the title off or leave a gap.
                return {std::max(size.width(), width), sectionTop + metrics.height() + Space::xs};
            }
        }
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element == CE_MenuItem) {
            // The same test as in sizeFromContents, so exactly the rows measured there as titles
            // are painted as titles here.
            if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option); isSectionTitle(item)) {
                drawSectionTitle(item, painter);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

private:
    // The space above the title's text, shared by measuring and painting. The hairline of a later
    // section lies within it.
    static constexpr int sectionTop = Space::s + Space::xs;

    static bool isSectionTitle(const QStyleOptionMenuItem* item)
    {
        // Qt represents a section as a separator with a text. A plain separator has none and stays
        // with Fusion.
        return item && item->menuItemType == QStyleOptionMenuItem::Separator && !item->text.isEmpty();
    }

    // Takes the font by value, so the menu item's own font is not altered.
    static QFont sectionFont(QFont font)
    {
        font.setPixelSize(TypeScale::caption);
        font.setWeight(QFont::DemiBold);
        return font;
    }

    // Where Fusion starts an item's text: after the check and icon column.
    static int textIndent(const QStyleOptionMenuItem* item)
    {
        // The column is at least 20 wide, plus 8 of gap: no icons gives 28, icons of 24 give 32.
        return std::max(item->maxIconWidth, 20) + 8;
    }

    static void drawSectionTitle(const QStyleOptionMenuItem* item, QPainter* painter)
    {
        // The painter is shared with the rest of the menu, so font and pen are put back at the
        // end.
        painter->save();
        const QColor text = item->palette.color(QPalette::WindowText);
        // A hairline parts a later section from the items above it.
        if (item->rect.top() > Space::s) {
            painter->setPen(QPen(withAlpha(text, 0.12), 1.0));
            // Close to the row's top edge and above the title, whose text begins only at
            // sectionTop.
            const int y = item->rect.top() + Space::xs;
            painter->drawLine(item->rect.left() + Space::s, y, item->rect.right() - Space::s, y);
        }
        painter->setFont(sectionFont(item->font));
        painter->setPen(withAlpha(text, 0.6));
        // Starts at the indent used for measuring, so the title lines up with the items' texts and
        // fits the width asked for.
        const QRect title = item->rect.adjusted(textIndent(item), sectionTop, -Space::s, 0);
        painter->drawText(title, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, item->text);
        painter->restore();
    }

    static void drawCheckBox(const QStyleOption* option, QPainter* painter)
    {
        // The box is at most 14 pixels: a 20 by 20 area gives min(20, 20, 16) - 2 = 14, a 13 by 20
        // area gives 11. The two pixels taken off leave a margin around it.
        const int side = std::min({option->rect.width(), option->rect.height(), 16}) - 2;
        QRectF box(0, 0, side, side);
        // Centres on the exact middle, which may be half a pixel; QRectF keeps the fraction that
        // QRect would round.
        box.moveCenter(QRectF(option->rect).center());
        const bool enabled = option->state.testFlag(State_Enabled);
        const bool on = option->state.testFlag(State_On);
        // Qt sets State_NoChange for a partly checked box. If State_On is set as well, the tick
        // wins below.
        const bool partly = option->state.testFlag(State_NoChange);
        const QColor text = option->palette.color(QPalette::Text);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (on || partly) {
            painter->setPen(Qt::NoPen);
            // A disabled box fills with faded text colour, so it still reads as checked but not as
            // live.
            painter->setBrush(enabled ? accent() : withAlpha(text, 0.25));
            painter->drawRoundedRect(box, side / 5.0, side / 5.0);
            // The stroke grows with the box but stays at 1.5 or more: side 14 gives 1.75, side 11
            // would give 1.375 and gets 1.5.
            QPen mark(Qt::white, std::max(1.5, side / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter->setPen(mark);
            // Turns fractions of the box into painter coordinates, so the marks scale with it.
            // With a box of 14 at (1, 1), at(0.24, 0.52) is (4.36, 8.28).
            const auto at = [&box](qreal x, qreal y) {
                return QPointF(box.left() + x * box.width(), box.top() + y * box.height());
            };
            if (on) {
                QPainterPath tick;
                tick.moveTo(at(0.24, 0.52));
                tick.lineTo(at(0.43, 0.70));
                tick.lineTo(at(0.76, 0.32));
                // drawPath fills as well as strokes; without a brush only the line of the tick is
                // drawn.
                painter->setBrush(Qt::NoBrush);
                painter->drawPath(tick);
            } else {
                painter->drawLine(at(0.28, 0.5), at(0.72, 0.5));
            }
        } else {
            painter->setPen(QPen(withAlpha(text, enabled ? 0.38 : 0.2), 1.0));
            painter->setBrush(option->palette.color(QPalette::Base));
            // Inset by half a pixel, so the thin outline lands on whole pixels. The filled box
            // above has no outline and needs no inset.
            painter->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), side / 5.0, side / 5.0);
        }
        painter->restore();
    }
};

} // namespace

QColor accent() { return QColor(0x00, 0x7A, 0xFF); }
// Looks up the application's palette on each call, so a colour stored before a palette change no
// longer matches afterwards. This applies to tertiaryText, controlFill and controlLine too.
QColor secondaryText() { return withAlpha(QApplication::palette().color(QPalette::WindowText), 0.6); }
QColor tertiaryText() { return withAlpha(QApplication::palette().color(QPalette::WindowText), 0.38); }
QColor orange() { return QColor(0xFF, 0x95, 0x00); }
QColor green() { return QColor(0x34, 0xC7, 0x59); }
QColor red() { return QColor(0xFF, 0x3B, 0x30); }
// Alpha 128 is about half, so what lies under the highlight stays visible.
QColor searchHit() { return QColor(0xFF, 0xCC, 0x00, 128); }

QColor controlFill()
{
    const QPalette palette = QApplication::palette();
    // A dark palette gets its base colour brightened by a fifth, so a base of value 30 becomes 36
    // and controls stand out from the page. A light one gets plain white, whatever its base is.
    return isDark(palette) ? palette.color(QPalette::Base).lighter(120) : QColor(Qt::white);
}

QColor controlLine() { return withAlpha(QApplication::palette().color(QPalette::WindowText), 0.12); }

// Maps a colour's name to the colour, comparing exactly and with case.
QColor kindColor(QStringView name)
{
    // The system colours that tell file kinds apart at a glance.
    if (name == u"red")
        return red();
    // The same values as accent(), but written out, so changing the accent does not change this
    // kind.
    if (name == u"blue")
        return QColor(0x00, 0x7A, 0xFF);
    if (name == u"green")
        return green();
    if (name == u"orange")
        return orange();
    if (name == u"brown")
        return QColor(0xA2, 0x84, 0x5E);
    if (name == u"purple")
        return QColor(0xAF, 0x52, 0xDE);
    if (name == u"pink")
        return QColor(0xFF, 0x2D, 0x55);
    if (name == u"indigo")
        return QColor(0x58, 0x56, 0xD6);
    // An unknown or empty name falls back to the grey of secondary text.
    return secondaryText();
}

QColor seriesColor(int index)
{
    // Static, so the table is built on the first call and then reused.
    static const QColor tints[] = {
        QColor::fromRgbF(0.216f, 0.541f, 0.867f), QColor::fromRgbF(0.114f, 0.62f, 0.459f),
        QColor::fromRgbF(0.533f, 0.522f, 0.478f), QColor::fromRgbF(0.498f, 0.451f, 0.855f),
        QColor::fromRgbF(0.847f, 0.353f, 0.188f),
    };
    constexpr int count = int(std::size(tints));
    // In C++ the remainder of a negative number is negative, so the count is added and the
    // remainder taken again: -1 gives -1, then 4, then 4. Index 7 gives 2, then 7, then 2. Any
    // index thus lands inside the table, and colours repeat after the last one.
    return tints[((index % count) + count) % count];
}

// Multiplies the colour's own alpha instead of replacing it: an opaque colour gets `opacity`
// itself, a half-transparent one at 0.6 ends at 0.3.
QColor withAlpha(const QColor& color, double opacity)
{
    QColor result = color;
    result.setAlphaF(float(color.alphaF() * opacity));
    return result;
}

QList<int> typeScale()
{
    return {TypeScale::caption, TypeScale::footnote, TypeScale::body,
            TypeScale::headline, TypeScale::title, TypeScale::hero};
}

namespace {

// One entry of the table that both textStyleSize and the sheet's twText rules read, so a new text
// style needs only a new entry.
struct TextStyle {
    const char* name;
    int size;
    // Becomes a font weight of 600 in the style sheet. textStyleSize does not report it.
    bool semibold;
};

// The text styles the views name, each on a size of the scale.
constexpr TextStyle textStyles[] = {
    {"caption2", TypeScale::caption, false},  {"caption", TypeScale::footnote, false},
    {"footnote", TypeScale::footnote, false}, {"subheadline", TypeScale::body, false},
    {"callout", TypeScale::body, false},      {"body", TypeScale::body, false},
    {"headline", TypeScale::headline, true},  {"title3", TypeScale::headline, true},
    {"title2", TypeScale::title, true},       {"title", TypeScale::title, true},
    {"largeTitle", TypeScale::hero, true},    {"hero", TypeScale::hero, true},
};

// Replaces every "${name}" of `sheet` by its value.
QString filled(QString sheet, const QHash<QString, QString>& values)
{
    // The closing brace is part of the search text, so "${s}" does not touch "${sidebar}" or
    // "${secondary}" and the hash's arbitrary order does no harm. Values are colours or numbers
    // and contain no placeholders. A name without a value stays in the sheet as it is, so each new
    // placeholder needs an entry in styleSheet.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        sheet.replace(QStringLiteral("${") + it.key() + QLatin1Char('}'), it.value());
    return sheet;
}

} // namespace

int textStyleSize(QStringView textStyle)
{
    // A text style's name is not always the name of its scale step: "caption" has the size
    // TypeScale::footnote, and "caption2" has TypeScale::caption.
    for (const TextStyle& style : textStyles) {
        if (textStyle == QLatin1String(style.name))
            return style.size;
    }
    // Zero means the name is unknown and is not a size to use.
    return 0;
}

// Builds the complete sheet for the palette in force at the moment of the call. The returned text
// does not follow later changes.
QString styleSheet()
{
    const QPalette palette = QApplication::palette();
    const QColor text = palette.color(QPalette::WindowText);
    const QColor base = palette.color(QPalette::Base);
    const QColor window = palette.color(QPalette::Window);
    const bool dark = isDark(palette);
    // In the dark the sidebar is a step lighter than the window; in the light it has a fixed grey,
    // whatever the window colour is.
    const QColor sidebar = dark ? window.lighter(115) : QColor(0xF0, 0xF0, 0xF3);
    const QColor control = controlFill();
    // The values for the sheet's placeholders. Sizes are bare numbers, since the sheet itself adds
    // "px". "caption" and "footnote" here are scale steps, not the text styles of the same names.
    // Products such as 0.6 * 0.2 stand for secondary text thinned further: that line has an alpha
    // of 0.12, and the matching wash 0.6 * 0.06 = 0.036.
    const QHash<QString, QString> values {
        {QStringLiteral("sidebar"), rgba(sidebar)},
        {QStringLiteral("base"), rgba(base)},
        {QStringLiteral("line"), rgba(controlLine())},
        {QStringLiteral("control"), rgba(control)},
        {QStringLiteral("faintLine"), rgba(withAlpha(text, 0.08))},
        {QStringLiteral("accentWash"), rgba(withAlpha(accent(), 0.10))},
        {QStringLiteral("accentLine"), rgba(withAlpha(accent(), 0.25))},
        {QStringLiteral("accentFaint"), rgba(withAlpha(accent(), 0.08))},
        {QStringLiteral("secondary"), rgba(withAlpha(text, 0.6))},
        {QStringLiteral("tertiary"), rgba(withAlpha(text, 0.38))},
        {QStringLiteral("accent"), rgba(accent())},
        {QStringLiteral("warning"), rgba(orange())},
        {QStringLiteral("success"), rgba(green())},
        {QStringLiteral("failure"), rgba(red())},
        {QStringLiteral("attachmentFill"), rgba(withAlpha(control, 0.7))},
        {QStringLiteral("attachmentHover"), rgba(withAlpha(control, 0.95))},
        {QStringLiteral("attachmentLine"), rgba(withAlpha(text, 0.12))},
        {QStringLiteral("attachmentHoverLine"), rgba(withAlpha(accent(), 0.35))},
        {QStringLiteral("footerFill"), rgba(withAlpha(window, 0.5))},
        {QStringLiteral("hover"), rgba(withAlpha(text, 0.05))},
        {QStringLiteral("selected"), rgba(withAlpha(accent(), 0.12))},
        {QStringLiteral("pillFill"), rgba(withAlpha(text, 0.06))},
        {QStringLiteral("accentPill"), rgba(withAlpha(accent(), 0.12))},
        {QStringLiteral("accentPillLine"), rgba(withAlpha(accent(), 0.35))},
        {QStringLiteral("warningPill"), rgba(withAlpha(orange(), 0.12))},
        {QStringLiteral("warningPillLine"), rgba(withAlpha(orange(), 0.35))},
        {QStringLiteral("optionHover"), rgba(withAlpha(text, 0.04))},
        {QStringLiteral("optionSelected"), rgba(withAlpha(accent(), 0.07))},
        {QStringLiteral("accentPressed"), rgba(accent().darker(110))},
        {QStringLiteral("failurePressed"), rgba(red().darker(110))},
        {QStringLiteral("disabledFill"), rgba(withAlpha(text, 0.10))},
        {QStringLiteral("disabledText"), rgba(withAlpha(text, 0.35))},
        {QStringLiteral("track"), rgba(withAlpha(accent(), 0.15))},
        {QStringLiteral("text"), rgba(text)},
        {QStringLiteral("viewLine"), rgba(withAlpha(text, 0.16))},
        {QStringLiteral("chooserLine"), rgba(withAlpha(accent(), 0.35))},
        {QStringLiteral("chooserHover"), rgba(withAlpha(accent(), 0.16))},
        {QStringLiteral("warningWash"), rgba(withAlpha(orange(), 0.12))},
        {QStringLiteral("thumb"), rgba(withAlpha(text, 0.22))},
        {QStringLiteral("tagFill"), rgba(withAlpha(text, 0.08))},
        {QStringLiteral("accentTag"), rgba(withAlpha(accent(), 0.14))},
        {QStringLiteral("bannerLine"), rgba(withAlpha(text, 0.12))},
        {QStringLiteral("hintLine"), rgba(withAlpha(text, 0.6 * 0.2))},
        {QStringLiteral("hintWash"), rgba(withAlpha(text, 0.6 * 0.06))},
        {QStringLiteral("thumbHover"), rgba(withAlpha(text, 0.4))},
        {QStringLiteral("caption"), QString::number(TypeScale::caption)},
        {QStringLiteral("footnote"), QString::number(TypeScale::footnote)},
        {QStringLiteral("xs"), QString::number(Space::xs)},
        {QStringLiteral("s"), QString::number(Space::s)},
        {QStringLiteral("m"), QString::number(Space::m)},
        {QStringLiteral("l"), QString::number(Space::l)},
        {QStringLiteral("rBar"), QString::number(Radius::bar)},
        {QStringLiteral("rSmall"), QString::number(Radius::small)},
        {QStringLiteral("rControl"), QString::number(Radius::control)},
        {QStringLiteral("rCard"), QString::number(Radius::card)},
        {QStringLiteral("rLarge"), QString::number(Radius::large)},
    };
    QString textRules;
    for (const TextStyle& style : textStyles) {
        // "%1" occurs twice and the first arg fills both, so each style serves labels and buttons.
        // A style that is not semibold passes an empty text and sets no weight at all.
        textRules += QStringLiteral("QLabel[twText=\"%1\"], QAbstractButton[twText=\"%1\"] { font-size: %2px;%3 }\n")
                         .arg(QLatin1String(style.name))
                         .arg(style.size)
                         .arg(style.semibold ? QStringLiteral(" font-weight: 600;") : QString());
    }
    // Between selectors of equal weight the later rule wins, so the order counts. The :checked
    // rule of a segment follows its :hover rule and keeps the chosen fill under the pointer;
    // :disabled follows :hover for the primary and destructive buttons. The sectionTitle and small
    // rules come after textRules, so their font size beats one from twText. A property that is
    // true matches as the text "true".
    const QString sheet = QStringLiteral(R"(
QWidget[twRole="sidebar"] { background: ${sidebar}; }
QWidget[twRole="page"] { background: ${base}; }
QFrame[twRole="divider"] { background: ${line}; border: none; max-height: 1px; min-height: 1px; }
QFrame[twRole="vdivider"] { background: ${line}; border: none; max-width: 1px; min-width: 1px; }
QFrame[twRole="card"] { background: ${control}; border: 1px solid ${line}; border-radius: ${rCard}px; }
QFrame[twRole="pickerCard"] { background: ${control}; border-radius: ${rCard}px; }
QFrame[twRole="rangeCard"] { background: ${control}; border: 1px solid ${faintLine}; border-radius: ${rControl}px; }
QFrame[twRole="statusCard"] { background: ${base}; border: 1px solid ${faintLine}; border-radius: ${rControl}px; }
QFrame[twRole="scanIndicator"] { background: ${accentWash}; border: 1px solid ${accentLine}; border-radius: ${rCard}px; }
QFrame[twRole="progressCard"] { background: ${accentFaint}; border-radius: ${rSmall}px; }
QFrame[twRole="metricTile"] { background: ${control}; border: 1px solid ${faintLine}; border-radius: ${rControl}px; }
QFrame[twRole="placeholder"] { background: ${control}; border: 1px dashed ${line}; border-radius: ${rLarge}px; }
QFrame[twRole="detailCard"] { background: ${control}; border: 1px solid ${faintLine}; border-radius: ${rControl}px; }
QFrame[twRole="searchBox"] { background: ${control}; border: 1px solid ${faintLine}; border-radius: ${rControl}px; }
QFrame[twRole="searchBox"] QLineEdit { background: transparent; border: none; }
QFrame[twRole="tag"] { background: ${tagFill}; border: none; border-radius: 10px; }
QFrame[twRole="tag"][twTinted="true"] { background: ${accentTag}; }
QFrame[twRole="safetyBanner"] { background: ${control}; border: 1px solid ${bannerLine}; border-radius: ${rControl}px; }
QFrame[twRole="hintBox"] { background: ${base}; border: 1px solid ${hintLine}; border-radius: ${rCard}px; }
QFrame[twRole="hintHeader"] { background: ${hintWash}; border: none; border-top-left-radius: ${rCard}px; border-top-right-radius: ${rCard}px; }
QLabel[twRole="hintBadge"] { background: ${hintWash}; border: 1px solid ${faintLine}; border-radius: 8px; padding: 0px ${s}px; }
QListView[twRole="messageList"] { background: ${base}; border: none; }
QWidget[twRole="segmented"] { background: ${tagFill}; border-radius: 9px; }
QPushButton[twRole="segment"] { background: transparent; border: 1px solid transparent; border-radius: 6px; padding: 0px ${s}px; min-height: 22px; }
QPushButton[twRole="segment"]:hover { background: ${optionHover}; }
QPushButton[twRole="segment"]:checked { background: ${control}; border: 1px solid ${line}; font-weight: 600; }
)") + textRules + QStringLiteral(R"(
QLabel[twTone="secondary"] { color: ${secondary}; }
QLabel[twTone="tertiary"] { color: ${tertiary}; }
QLabel[twTone="accent"] { color: ${accent}; }
QLabel[twTone="warning"] { color: ${warning}; }
QLabel[twTone="success"] { color: ${success}; }
QLabel[twTone="failure"] { color: ${failure}; }
QFrame[twRole="attachmentFooter"] { background: ${footerFill}; border: none; }
QFrame[twRole="attachmentTile"] { background: ${attachmentFill}; border: 1px solid ${attachmentLine}; border-radius: ${rControl}px; }
QFrame[twRole="attachmentTile"][hovering="true"] { background: ${attachmentHover}; border-color: ${attachmentHoverLine}; }
QFrame[twRole="attachmentThumbnail"] { background: ${base}; border: 1px solid ${faintLine}; border-radius: 7px; }
QFrame[twRole="quoteBar"] { background: transparent; border: none; }
QLabel[twWeight="semibold"] { font-weight: 600; }
QLabel[twWeight="medium"] { font-weight: 500; }
QLabel[twRole="sectionTitle"] { font-size: ${caption}px; font-weight: 600; color: ${secondary}; padding-left: ${s}px; }
QAbstractButton[twRole="navRow"], QAbstractButton[twRole="rowButton"] { background: transparent; border: none; border-radius: ${rControl}px; text-align: left; }
QAbstractButton[twRole="navRow"]:hover, QAbstractButton[twRole="rowButton"]:hover { background: ${hover}; }
QAbstractButton[twRole="navRow"][twSelected="true"], QAbstractButton[twRole="rowButton"][twSelected="true"] { background: ${selected}; }
QAbstractButton[twRole="option"] { background: transparent; border: none; text-align: left; }
QAbstractButton[twRole="option"]:hover { background: ${optionHover}; }
QAbstractButton[twRole="option"][twSelected="true"] { background: ${optionSelected}; }
QAbstractButton[twRole="disclosure"] { background: transparent; border: none; text-align: left; padding: ${xs}px; }
QPushButton[twRole="primary"] { background: ${accent}; color: white; border: 1px solid ${accent}; border-radius: ${rControl}px; padding: ${xs}px ${l}px; font-weight: 600; min-height: 24px; }
QPushButton[twRole="primary"]:hover { background: ${accentPressed}; border-color: ${accentPressed}; }
QPushButton[twRole="primary"]:disabled { background: ${disabledFill}; border-color: transparent; color: ${disabledText}; }
QPushButton[twRole="destructive"] { background: ${failure}; color: white; border: 1px solid ${failure}; border-radius: ${rControl}px; padding: ${xs}px ${l}px; font-weight: 600; min-height: 24px; }
QPushButton[twRole="destructive"]:hover { background: ${failurePressed}; border-color: ${failurePressed}; }
QPushButton[twRole="destructive"]:disabled { background: ${disabledFill}; border-color: transparent; color: ${disabledText}; }
QPushButton[twRole="bordered"] { background: ${control}; border: 1px solid ${line}; border-radius: ${rControl}px; padding: ${xs}px ${l}px; min-height: 24px; }
QPushButton[twRole="bordered"]:hover { background: ${optionHover}; }
QPushButton[twRole="bordered"][twTone="failure"] { color: ${failure}; }
QPushButton[twRole="small"] { background: ${control}; border: 1px solid ${line}; border-radius: ${rSmall}px; padding: ${xs}px ${s}px; font-size: ${footnote}px; }
QPushButton[twRole="small"]:hover { background: ${optionHover}; }
QPushButton[twRole="small"]:disabled { color: ${tertiary}; }
QAbstractButton[twRole="link"] { background: transparent; border: none; color: ${accent}; padding: 0px ${xs}px; }
QAbstractButton[twRole="link"]:hover { text-decoration: underline; }
QAbstractButton[twRole="plain"] { background: transparent; border: none; }
QProgressBar { background: ${track}; border: none; border-radius: ${rBar}px; max-height: 6px; min-height: 6px; text-align: center; }
QProgressBar::chunk { background: ${accent}; border-radius: ${rBar}px; }
QScrollArea { background: transparent; border: none; }
QScrollArea > QWidget > QWidget { background: transparent; }
QToolTip { color: ${text}; background: ${control}; border: 1px solid ${line}; padding: ${xs}px; }
QSplitter::handle { background: ${line}; }
QFrame[twRole="faintDivider"] { background: ${faintLine}; border: none; max-height: 1px; min-height: 1px; }
QPushButton[twRole="chooser"] { text-align: left; padding: ${s}px ${m}px; border-radius: ${rControl}px; color: ${accent}; background: ${accentWash}; border: 1px solid ${chooserLine}; }
QPushButton[twRole="chooser"]:hover { background: ${chooserHover}; }
QLabel[twRole="warningTag"] { padding: 0px ${s}px; border-radius: ${rControl}px; background: ${warningWash}; }
QAbstractButton[twRole="status"] { background: transparent; border: none; color: ${secondary}; font-size: ${footnote}px; }
QAbstractButton[twRole="status"][twTone="warning"] { color: ${warning}; }
QAbstractButton[twRole="tableRow"] { background: transparent; border: none; border-radius: 0px; text-align: left; }
QAbstractButton[twRole="tableRow"]:hover { background: ${hover}; }
QWidget[twRole="totalsRow"] QLabel { font-weight: 500; }
QWidget[twRole="totalsRow"] QLabel[twWeight="regular"] { font-weight: normal; }
QAbstractItemView[twRole="itemView"] { background: ${base}; border: 1px solid ${viewLine}; border-radius: ${rCard}px; padding: ${xs}px 0px; }
QTreeView[twRole="itemView"]::item, QListView[twRole="itemView"]::item { padding: ${xs}px 0px; }
QAbstractItemView[twRole="itemView"] QHeaderView { background: transparent; }
QHeaderView::section { background: transparent; border: none; border-bottom: 1px solid ${line}; padding: ${xs}px ${s}px; font-size: ${footnote}px; font-weight: 600; color: ${secondary}; }
QFrame[twRole="searchField"] { background: ${pillFill}; border: none; border-radius: ${rSmall}px; }
QLineEdit[twRole="plainField"] { background: transparent; border: none; padding: 0px; }
QPushButton[twRole="filterPill"] { text-align: left; background: ${pillFill}; border: 1px solid transparent; border-radius: ${rSmall}px; padding: 0px ${s}px; min-height: 24px; font-size: ${footnote}px; font-weight: 500; }
QPushButton[twRole="filterPill"]::menu-indicator { width: 0px; image: none; }
QPushButton[twRole="filterPill"][twActive="true"] { background: ${accentPill}; border-color: ${accentPillLine}; color: ${accent}; }
QPushButton[twRole="filterPill"][twActive="true"][twTone="warning"] { background: ${warningPill}; border-color: ${warningPillLine}; color: ${warning}; }
QToolButton[twRole="plainIcon"] { background: transparent; border: none; border-radius: ${rSmall}px; padding: 0px; }
QToolButton[twRole="plainIcon"]:hover { background: ${optionHover}; }
QToolButton[twRole="plainIcon"]::menu-indicator { width: 0px; image: none; }
QScrollBar:vertical { background: transparent; border: none; width: 10px; margin: 0px; }
QScrollBar:horizontal { background: transparent; border: none; height: 10px; margin: 0px; }
QScrollBar::handle:vertical { background: ${thumb}; border-radius: 3px; min-height: 32px; margin: 2px; }
QScrollBar::handle:horizontal { background: ${thumb}; border-radius: 3px; min-width: 32px; margin: 2px; }
QScrollBar::handle:hover { background: ${thumbHover}; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
)");
    // Runs on the joined text, so a placeholder works in any part of the sheet.
    return filled(sheet, values);
}

void install(QApplication& application)
{
    // The application takes ownership of the style. It goes first because a new style can change
    // the default palette, which the next step examines.
    application.setStyle(new KitStyle);
    // Only a light desktop gets the kit's palette. A dark one keeps its own, and styleSheet
    // derives its colours from that.
    if (!isDark(application.palette()))
        application.setPalette(lightPalette());
    installFont(application);
    Icons::installIconTheme();
    // Comes after the palette, since the colours are fixed into the text here.
    application.setStyleSheet(styleSheet());
}

// Takes the palette as given, without the light or dark choice that install makes, and leaves
// style, font and icons alone.
void usePalette(QApplication& application, const QPalette& palette)
{
    application.setPalette(palette);
    // Without this, rules would keep the old palette's colours, which stand in the sheet as plain
    // values. Setting the sheet also restyles the widgets that already exist.
    application.setStyleSheet(styleSheet());
}

void setRole(QWidget* widget, const char* role)
{
    widget->setProperty("twRole", QString::fromLatin1(role));
    // Qt matches property selectors when a widget is polished, so the new role alone would leave
    // the old look. Dropping the style and applying it again makes the rules be looked up afresh,
    // for example when a guide step's button goes from "bordered" to "primary". Code that sets
    // another property used in the sheet, such as twSelected, needs the same two calls.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace Style
