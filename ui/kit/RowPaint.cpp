#include "ui/kit/RowPaint.h"

#include "ui/kit/Style.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace RowPaint {

QFont font(Text text, QFont::Weight weight)
{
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
    return QRect(cell.center().x() - badgeWidth() / 2 + 1, cell.center().y() - badgeHeight() / 2 + 1, badgeWidth(),
                 badgeHeight());
}

void badge(QPainter* painter, const QRect& cell, const QString& text, Badge look, bool hovered)
{
    const QRectF rect = QRectF(badgeRect(cell)).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor accent = Style::accent();
    QColor fill;
    QColor outline = Qt::transparent;
    QColor ink;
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

} // namespace RowPaint
