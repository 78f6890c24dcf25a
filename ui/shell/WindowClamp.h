#pragma once

#include <QRect>

#include <optional>

class QWidget;

// Keeps windows inside the visible area of their screen (the screen less
// panels and docks), keeping as much of a window's place and size as fits.
namespace WindowClamp {

// The frame a window must take to lie inside `visible`; absent when it already
// does (the window is then left alone).
std::optional<QRect> clampedFrame(const QRect& frame, const QRect& visible);

// Applies the clamp to every visible top-level window that is not a sheet
// (window-modal dialogs are left to their parent).
void clampWindowsToScreen();
// The clamp for one window; true when it was moved or resized.
bool clampWindow(QWidget* window);

} // namespace WindowClamp
