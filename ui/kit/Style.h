#pragma once

#include <QColor>
#include <QList>
#include <QString>

class QApplication;
class QPalette;
class QWidget;

// The application's one look: Fusion, the CJK font on Linux, a light palette
// and one shared style sheet for cards, pills, sidebar rows, banners and
// buttons. Widgets choose a look by their "twRole" property and object names,
// never by colours of their own.
namespace Style {

// The type scale: every font size in the window is one of these six. The
// text styles the views name ("caption2" … "largeTitle") fold onto them.
namespace TypeScale {
inline constexpr int caption = 11;  // footers, folder counts, small buttons
inline constexpr int footnote = 12; // notes under a row, table headings
inline constexpr int body = 13;     // the application font: rows, buttons, texts
inline constexpr int headline = 15; // section headings, a figure beside the hero
inline constexpr int title = 20;    // page and sheet titles
inline constexpr int hero = 28;     // the one large figure or title of a page
} // namespace TypeScale

// The sizes of the type scale, smallest first.
QList<int> typeScale();
// The size of a named text style, or 0 for a name the kit does not know.
int textStyleSize(QStringView textStyle);

// Spacing on a 4-pixel grid: margins, paddings and gaps between items.
namespace Space {
inline constexpr int xs = 4;
inline constexpr int s = 8;
inline constexpr int m = 12;
inline constexpr int l = 16;
inline constexpr int xl = 20;
inline constexpr int xxl = 24;
inline constexpr int page = 28; // the margin of a page's content
} // namespace Space

// Corner radii of the shared shapes.
namespace Radius {
inline constexpr int bar = 3;
inline constexpr int small = 6;
inline constexpr int control = 8;
inline constexpr int card = 10;
inline constexpr int large = 12;
} // namespace Radius

void install(QApplication& application);
// Puts in another palette (as when the system turns dark) and rebuilds the
// style sheet from it, so the kit's looks follow.
void usePalette(QApplication& application, const QPalette& palette);

// The shared style sheet (exposed for tests and the screenshot tool).
QString styleSheet();

// Colours that the views name: the one accent, green for work done, and
// orange and red for problems only.
QColor accent();
QColor secondaryText();
QColor tertiaryText();
QColor orange();
QColor green();
QColor red();
// The tints that tell accounts apart in a bar and the cards under it, in
// order; index 5 repeats index 0.
QColor seriesColor(int index);
// The background of a search hit in a text (yellow, half transparent).
QColor searchHit();
// The face and the outline of a small bordered button.
QColor controlFill();
QColor controlLine();
// A file kind's colour by name ("red", "blue", "green", "orange", "brown",
// "purple", "pink", "indigo"); anything else is the secondary text colour.
QColor kindColor(QStringView name);
// `color` as a style sheet writes it, "rgba(r,g,b,a)".
QString rgba(const QColor& color);
// `color` at the given opacity.
QColor withAlpha(const QColor& color, double opacity);

// Sets the role and re-polishes, so a role change restyles at once.
void setRole(QWidget* widget, const char* role);

} // namespace Style
