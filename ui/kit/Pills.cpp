#include "ui/kit/Pills.h"

#include "ui/kit/Icons.h"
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
    return Style::secondaryText();
}

namespace {

QFont pillFont(const QWidget* widget, double scale = 1.0)
{
    QFont font = widget->font();
    font.setPixelSize(std::max(1, int(Style::TypeScale::caption * scale)));
    font.setWeight(QFont::DemiBold);
    return font;
}

constexpr int pillIcon = 11;

} // namespace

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
    updateGeometry();
    update();
}

QSize TintPill::sizeHint() const
{
    const QFontMetrics metrics(pillFont(this));
    const int icon = m_symbol.isEmpty() ? 0 : pillIcon + Style::Space::xs;
    return {metrics.horizontalAdvance(m_text) + icon + 2 * Style::Space::s, metrics.height() + Style::Space::xs};
}

QSize TintPill::minimumSizeHint() const
{
    const QSize full = sizeHint();
    return {std::min(full.width(), full.height() * 3), full.height()};
}

void TintPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = toneColor(m_tone);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Style::withAlpha(tint, m_fill));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    int x = Style::Space::s;
    if (!m_symbol.isEmpty()) {
        const QPixmap icon = Icons::pixmap(m_symbol, pillIcon, tint);
        painter.drawPixmap(x, (height() - pillIcon) / 2, icon);
        x += pillIcon + Style::Space::xs;
    }
    const int room = width() - x - Style::Space::s;
    QFont font = pillFont(this);
    for (double scale = 1.0; scale >= m_minimumScale - 1e-9; scale -= 0.04) {
        font = pillFont(this, scale);
        if (QFontMetrics(font).horizontalAdvance(m_text) <= room)
            break;
    }
    painter.setFont(font);
    painter.setPen(tint);
    const QString shown = QFontMetrics(font).elidedText(m_text, Qt::ElideMiddle, room);
    painter.drawText(QRect(x, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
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
