#pragma once

#include <QColor>
#include <QString>

class QApplication;
class QWidget;

// The application's one look: Fusion, the CJK font on Linux, a light palette
// and one shared style sheet for cards, pills, sidebar rows, banners and
// buttons. Widgets choose a look by their "twRole" property and object names,
// never by colours of their own.
namespace Style {

void install(QApplication& application);

// The shared style sheet (exposed for tests and the screenshot tool).
QString styleSheet();

// Colours that the views name: the accent and the system colours of the
// macOS palette, as this application draws them.
QColor accent();
QColor secondaryText();
QColor tertiaryText();
QColor orange();
QColor green();
QColor red();
QColor indigo();
QColor blue();
QColor teal();
// `color` at the given opacity.
QColor withAlpha(const QColor& color, double opacity);

// Sets the role and re-polishes, so a role change restyles at once.
void setRole(QWidget* widget, const char* role);

} // namespace Style
