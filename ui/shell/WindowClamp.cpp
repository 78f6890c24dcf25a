/*
 * Moves and shrinks windows that stick out of the usable area of their screen.
 * clampWindowsToScreen hands each top-level widget to clampWindow, which passes over those that
 * must stay as they are, asks clampedFrame for a new frame and applies it. clampedFrame is plain
 * arithmetic on two rectangles and touches no window.
 */
#include "ui/shell/WindowClamp.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace WindowClamp {

std::optional<QRect> clampedFrame(const QRect& frame, const QRect& visible)
{
    // x() + width() is the edge just past the frame; QRect's right() is one less, so mixing the
    // two would be off by a pixel.
    const bool fits = frame.width() <= visible.width() && frame.height() <= visible.height()
        && frame.left() >= visible.left() && frame.top() >= visible.top()
        && frame.x() + frame.width() <= visible.x() + visible.width()
        && frame.y() + frame.height() <= visible.y() + visible.height();
    if (fits)
        return std::nullopt;
    const int width = std::min(frame.width(), visible.width());
    const int height = std::min(frame.height(), visible.height());
    // In an area 1920 wide starting at 0, a frame 400 wide at 1800 goes to 1520.
    const int x = std::max(visible.x(), std::min(visible.x() + visible.width() - width, frame.x()));
    const int y = std::max(visible.y(), std::min(visible.y() + visible.height() - height, frame.y()));
    return QRect(x, y, width, height);
}

bool clampWindow(QWidget* window)
{
    if (!window || !window->isVisible() || !window->isWindow())
        return false;
    if (window->windowModality() == Qt::WindowModal)
        return false;
    QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    const QRect frame = window->frameGeometry();
    const auto target = clampedFrame(frame, screen->availableGeometry());
    if (!target)
        return false;
    // Qt places a window by its client area; the frame's margins stay as they are.
    const QMargins margins(window->geometry().left() - frame.left(), window->geometry().top() - frame.top(),
                           frame.right() - window->geometry().right(), frame.bottom() - window->geometry().bottom());
    window->setGeometry(target->marginsRemoved(margins));
    return true;
}

void clampWindowsToScreen()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        clampWindow(window);
}

} // namespace WindowClamp
