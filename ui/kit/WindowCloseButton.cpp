/*
 * Draws a round close button by hand and leaves clicks to QAbstractButton. Entering and leaving
 * flip m_hovered and ask for a repaint, and paintEvent reads that flag to choose its colours.
 */
#include "ui/kit/WindowCloseButton.h"

#include "ui/kit/Style.h"

#include "platform/Localization.h"

#include <QPainter>

WindowCloseButton::WindowCloseButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("windowCloseButton"));
    setToolTip(L("关闭"));
    setAccessibleName(L("关闭"));
    setFixedSize(20, 20);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover, true);
}

void WindowCloseButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WindowCloseButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// The circle goes first, without a pen, so that the cross lies on top of it.
void WindowCloseButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor circle = m_hovered ? Style::red() : Style::withAlpha(Style::tertiaryText(), 0.6);
    const QColor cross = m_hovered ? QColor(Qt::white) : Style::secondaryText();
    painter.setPen(Qt::NoPen);
    painter.setBrush(circle);
    painter.drawEllipse(rect().adjusted(1, 1, -1, -1));
    painter.setPen(QPen(cross, 1.7, Qt::SolidLine, Qt::RoundCap));
    // The centre is taken from a QRectF because QRect::center() rounds: for the 20 by 20 button
    // this gives (10, 10), not (9, 9), and the strokes run from 6.4 to 13.6.
    const QPointF c = QRectF(rect()).center();
    const qreal d = 3.6;
    painter.drawLine(QPointF(c.x() - d, c.y() - d), QPointF(c.x() + d, c.y() + d));
    painter.drawLine(QPointF(c.x() + d, c.y() - d), QPointF(c.x() - d, c.y() + d));
}
