/*
 * Measures and paints the parts of a delegate's row. A size function and its drawing function
 * share font, symbol size and padding, so a delegate can reserve the measured size and paint into
 * it; a change to one side must be made to the other. Nothing is cached: the application font,
 * palette and Style colours are read at each call. Functions that change the pen, brush, font or
 * render hints restore the painter afterwards, while hover() and dividerAbove() only fill
 * rectangles and need no restoring.
 */
#include "ui/kit/RowPaint.h"

#include "ui/kit/Icons.h"
#include "ui/kit/Style.h"

#include <QApplication>
#include <QPen>
#include <QPixmap>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <algorithm>

namespace RowPaint {

QFont font(Text text, QFont::Weight weight)
{
    // Starting from the application font keeps its family; only the pixel size and weight are
    // replaced.
    QFont font = QApplication::font();
    switch (text) {
    case Text::headline: font.setPixelSize(Style::textStyleSize(u"headline")); break;
    case Text::subheadline: font.setPixelSize(Style::textStyleSize(u"subheadline")); break;
    case Text::body: font.setPixelSize(Style::textStyleSize(u"body")); break;
    case Text::caption: font.setPixelSize(Style::textStyleSize(u"caption")); break;
    case Text::caption2: font.setPixelSize(Style::textStyleSize(u"caption2")); break;
    }
    font.setWeight(weight);
    return font;
}

void hover(QPainter* painter, const QRect& rect)
{
    // The same tint as the rows of RowDelegate.
    painter->fillRect(rect, Style::withAlpha(QApplication::palette().color(QPalette::Text), 0.05));
}

void dividerAbove(QPainter* painter, const QRect& rect, int inset)
{
    QColor line = QApplication::palette().color(QPalette::Mid);
    line.setAlphaF(0.35);
    // Filled as a rectangle one unit high, so the painter's pen plays no part. In a row 300 wide
    // from 0, an inset of 12 covers 12 to 299.
    painter->fillRect(QRect(rect.left() + inset, rect.top(), rect.width() - inset, 1), line);
}

int badgeWidth()
{
    return 54;
}

int badgeHeight()
{
    return 26;
}

QRect badgeRect(const QRect& cell)
{
    // QRect::center() rounds down for even sizes, and the + 1 makes up for it. In a cell of 100 by
    // 44 at 0,0 the centre is 49,21, so the badge starts at 23,9 and leaves 23 on both sides and 9
    // above and below.
    return QRect(cell.center().x() - badgeWidth() / 2 + 1, cell.center().y() - badgeHeight() / 2 + 1, badgeWidth(),
                 badgeHeight());
}

void badge(QPainter* painter, const QRect& cell, const QString& text, Badge look, bool hovered)
{
    // Inset by half a unit so that the outline, one unit wide and centred on the path, falls on
    // whole pixels and stays inside the badge.
    const QRectF rect = QRectF(badgeRect(cell)).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor accent = Style::accent();
    QColor fill;
    QColor outline = Qt::transparent;
    QColor ink;
    // Hovering changes the fill alone; outline and text colour stay the same. The filled look
    // leaves the outline transparent, which skips the outline step below.
    switch (look) {
    case Badge::plain:
        fill = Style::withAlpha(accent, hovered ? 0.16 : 0.10);
        outline = Style::withAlpha(accent, 0.28);
        ink = accent;
        break;
    case Badge::filled:
        fill = hovered ? accent.darker(110) : accent;
        ink = Qt::white;
        break;
    case Badge::included:
        fill = Style::withAlpha(accent, hovered ? 0.30 : 0.22);
        outline = Style::withAlpha(accent, 0.45);
        ink = accent.darker(115);
        break;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    capsule.addRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    painter->fillPath(capsule, fill);
    if (outline.alpha() != 0) {
        painter->setPen(QPen(outline, 1));
        painter->drawPath(capsule);
    }
    painter->setPen(ink);
    painter->setFont(font(Text::caption, QFont::DemiBold));
    painter->drawText(rect, Qt::AlignCenter, text);
    painter->restore();
}

void selection(QPainter* painter, const QRect& rect)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect), 7, 7);
    painter->fillPath(shape, Style::withAlpha(Style::accent(), 0.12));
    painter->restore();
}

QSize tagSize(const QString& text)
{
    const QFontMetrics metrics(font(Text::caption2));
    // The extra 8 and 2 are padding, 4 at each side and 1 above and below, since tag() centres the
    // text in its rectangle.
    return {metrics.horizontalAdvance(text) + 8, metrics.height() + 2};
}

void tag(QPainter* painter, const QRect& rect, const QString& text)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect), Style::Radius::bar, Style::Radius::bar);
    painter->fillPath(shape, Style::withAlpha(QApplication::palette().color(QPalette::Text), 0.08));
    painter->setPen(Style::secondaryText());
    painter->setFont(font(Text::caption2));
    painter->drawText(rect, Qt::AlignCenter, text);
    painter->restore();
}

int countCapsuleWidth(const QString& text)
{
    // Measured in bold because countCapsule() draws in bold; a normal weight would come out too
    // narrow. The 12 leaves 6 at each side for the round ends.
    return QFontMetrics(font(Text::caption2, QFont::Bold)).horizontalAdvance(text) + 12;
}

void countCapsule(QPainter* painter, const QRect& rect, const QString& text)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect), rect.height() / 2.0, rect.height() / 2.0);
    painter->fillPath(capsule, Style::accent());
    painter->setPen(Qt::white);
    painter->setFont(font(Text::caption2, QFont::Bold));
    painter->drawText(rect, Qt::AlignCenter, text);
    painter->restore();
}

QColor hitBackground()
{
    return Style::withAlpha(QColor(0xFF, 0xD6, 0x0A), 0.55);
}

namespace {

constexpr int pillSymbol = 11;
constexpr int buttonSymbol = 14;

QFont pillFont(double scale = 1.0)
{
    QFont font = QApplication::font();
    // The scaled size is cut to whole pixels, so neighbouring scales can give the same font. At
    // least 1 is kept because setPixelSize() needs a positive value.
    font.setPixelSize(std::max(1, int(Style::TypeScale::caption * scale)));
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont buttonFont()
{
    QFont font = QApplication::font();
    font.setPixelSize(Style::TypeScale::footnote);
    return font;
}

} // namespace

QSize pillSize(const QString& text, bool withSymbol)
{
    const QFontMetrics metrics(pillFont());
    const int symbol = withSymbol ? pillSymbol + Style::Space::xs : 0;
    // Two pixels of slack: glyphs that fall back to the CJK font can measure a
    // pixel or two narrower here than on the painter's device, and the middle
    // of the text was then elided in a pill made exactly as wide as it.
    return {metrics.horizontalAdvance(text) + symbol + 2 * Style::Space::s + 2, metrics.height() + Style::Space::xs};
}

namespace {

// The room for a pill's text, and the font and text that fill it: the text
// shrinks down to `minimumScale` before it is elided.
struct PillText {
    int room = 0;
    QFont font;
    QString shown;
};

PillText pillText(int width, const QString& text, bool withSymbol, double minimumScale)
{
    PillText fitted;
    // Takes off the same padding and symbol space that pillSize() adds, but not its two pixels of
    // slack. A pill exactly pillSize() wide therefore has two pixels to spare at full scale.
    fitted.room = width - 2 * Style::Space::s - (withSymbol ? pillSymbol + Style::Space::xs : 0);
    fitted.font = pillFont();
    // Tries full size first and then steps of 0.04. A minimum of 0.9 tries 1.0, 0.96 and 0.92 and
    // stops there, as 0.88 is below it; a minimum of 1.0 tries full size only. The tiny tolerance
    // keeps rounding in the repeated subtraction from skipping a last step that equals the
    // minimum.
    for (double scale = 1.0; scale >= minimumScale - 1e-9; scale -= 0.04) {
        fitted.font = pillFont(scale);
        if (QFontMetrics(fitted.font).horizontalAdvance(text) <= fitted.room)
            break;
    }
    // Returns the text unchanged when it fits, so this also covers a loop that ended early.
    // Otherwise the text is cut at the smallest font tried.
    fitted.shown = QFontMetrics(fitted.font).elidedText(text, Qt::ElideMiddle, fitted.room);
    return fitted;
}

} // namespace

QString pillShownText(const QRect& rect, const QString& text, bool withSymbol, double minimumScale)
{
    // Runs the same fitting as pill(), so it tells what is drawn for equal arguments. Only the
    // width of the rectangle matters.
    return pillText(rect.width(), text, withSymbol, minimumScale).shown;
}

void pill(QPainter* painter, const QRect& rect, const QString& text, const QString& symbol, const QColor& tint,
          double fillOpacity, double minimumScale)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Style::withAlpha(tint, fillOpacity));
    painter->drawRoundedRect(box, box.height() / 2, box.height() / 2);
    // The x position advances by the same padding and symbol space that pillText() subtracts, so
    // the text starts where its room begins and ends one padding before the right edge.
    int x = rect.left() + Style::Space::s;
    if (!symbol.isEmpty()) {
        painter->drawPixmap(x, rect.top() + (rect.height() - pillSymbol) / 2, Icons::pixmap(symbol, pillSymbol, tint));
        x += pillSymbol + Style::Space::xs;
    }
    const PillText fitted = pillText(rect.width(), text, !symbol.isEmpty(), minimumScale);
    painter->setFont(fitted.font);
    painter->setPen(tint);
    painter->drawText(QRect(x, rect.top(), fitted.room, rect.height()), Qt::AlignVCenter | Qt::AlignLeft, fitted.shown);
    painter->restore();
}

QSize smallButtonSize(const QString& text, bool withSymbol)
{
    const QFontMetrics metrics(buttonFont());
    const int symbol = withSymbol ? buttonSymbol + Style::Space::xs : 0;
    // The height allows for a symbol even when there is none, so buttons with and without one line
    // up in a row.
    return {metrics.horizontalAdvance(text) + symbol + 2 * Style::Space::s + 2,
            std::max(metrics.height(), buttonSymbol) + 2 * Style::Space::xs + 2};
}

void smallButton(QPainter* painter, const QRect& rect, const QString& text, const QString& symbol, bool hovered)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->setPen(QPen(Style::controlLine(), 1));
    painter->setBrush(Style::controlFill());
    painter->drawRoundedRect(box, Style::Radius::small, Style::Radius::small);
    // The hover tint is a second, pen-less pass over the finished button, so the fill and border
    // below show through it.
    if (hovered) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(Style::withAlpha(QApplication::palette().color(QPalette::WindowText), 0.04));
        painter->drawRoundedRect(box, Style::Radius::small, Style::Radius::small);
    }
    const QColor ink = QApplication::palette().color(QPalette::ButtonText);
    const QFont font = buttonFont();
    const int textWidth = QFontMetrics(font).horizontalAdvance(text);
    const int symbolWidth = symbol.isEmpty() ? 0 : buttonSymbol + Style::Space::xs;
    // Centres symbol and text as one group: a text of 40 without a symbol in a button of 100
    // starts 30 from the left. Nothing is elided here, so a rectangle narrower than the content
    // lets it spill over both edges; smallButtonSize() gives a width that fits.
    int x = rect.left() + (rect.width() - textWidth - symbolWidth) / 2;
    if (!symbol.isEmpty()) {
        painter->drawPixmap(x, rect.top() + (rect.height() - buttonSymbol) / 2, Icons::pixmap(symbol, buttonSymbol, ink));
        x += symbolWidth;
    }
    painter->setFont(font);
    painter->setPen(ink);
    painter->drawText(QRect(x, rect.top(), textWidth + 1, rect.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    painter->restore();
}

} // namespace RowPaint
