/*
 * Widgets that paint a tinted capsule or panel from a tone name. The name is stored and turned
 * into a colour at each paint, so a repaint picks up the current Style colour. TintPill leaves
 * both measuring and drawing to RowPaint, which keeps its size hint and its painting in step.
 */
#include "ui/kit/Pills.h"

#include "ui/kit/RowPaint.h"
#include "ui/kit/Style.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>


QColor toneColor(const QString& tone)
{
    if (tone == QLatin1String("orange"))
        return Style::orange();
    if (tone == QLatin1String("green"))
        return Style::green();
    if (tone == QLatin1String("red"))
        return Style::red();
    if (tone == QLatin1String("accent"))
        return Style::accent();
    // "secondary" has no branch of its own: it ends here, as does an unknown or empty name.
    return Style::secondaryText();
}

TintPill::TintPill(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void TintPill::setContent(const QString& text, const QString& symbol, const QString& tone, double fillOpacity)
{
    m_text = text;
    m_symbol = symbol;
    m_tone = tone;
    m_fill = fillOpacity;
    setAccessibleName(text);
    // The text and symbol decide sizeHint(), so the layout must ask again; update() is still
    // needed when only the tone or fill changed.
    updateGeometry();
    update();
}

QSize TintPill::sizeHint() const
{
    return RowPaint::pillSize(m_text, !m_symbol.isEmpty());
}

QSize TintPill::minimumSizeHint() const
{
    const QSize full = sizeHint();
    // A long pill may be squeezed to three times its height: 120 by 18 gives 54 by 18, while 40 by
    // 18 stays as it is.
    return {std::min(full.width(), full.height() * 3), full.height()};
}

void TintPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    RowPaint::pill(&painter, rect(), m_text, m_symbol, toneColor(m_tone), m_fill);
}

TintPanel::TintPanel(const QString& tone, double opacity, QWidget* parent)
    : QFrame(parent)
    , m_tone(tone)
    , m_opacity(opacity)
{
}

void TintPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Style::withAlpha(toneColor(m_tone), m_opacity));
    painter.drawRoundedRect(QRectF(rect()), Style::Radius::card, Style::Radius::card);
}
