#pragma once

#include <QList>

#include <functional>

class QApplication;
class QWidget;

// The window from the keyboard: Tab and Shift+Tab walk the controls in reading
// order (a column at a time, top to bottom, left to right within a row) and
// keep to an open sheet; Return acts on a focused button as Space does; and the
// control that has the keyboard focus wears a visible ring while the keyboard
// is in use (it goes away with the next click, and comes back with the next
// Tab).
namespace Keyboard {

// Installs the application-wide handling above. Dialogs of their own (file
// choosers, alerts) keep Qt's order.
void install(QApplication& application);

// The controls of `scope` that Tab stops at, in reading order.
QList<QWidget*> tabChain(QWidget* scope);
// Moves the focus to the next (or previous) control of `scope`, wrapping at
// the ends; false when `scope` has none.
bool moveFocus(QWidget* scope, bool next);

// Escape (without modifiers) anywhere inside `sheet` calls `close`, unless the
// control with the focus uses the key itself. For a sheet's content whose
// close button is its one way out.
void closeOnEscape(QWidget* sheet, std::function<void()> close);

// The ring drawn around the focused control, or nullptr before the keyboard
// was used in `window` (for tests and the screenshot tool).
QWidget* focusRing(const QWidget* window);

} // namespace Keyboard
