#pragma once

class QColor;
class QWidget;

// The looks a page gives a single widget that the shared style sheet has no
// role for yet. Pages call these by name, so every style sheet and font size
// stays in the kit and a later type scale changes them in one place.
namespace Looks {

// A divider drawn fainter than the standard one, under the destination bar.
void faintDivider(QWidget* divider);
// The accent-tinted button that names the destination and opens its chooser.
void accentChooser(QWidget* button);
// A small orange pill behind a warning caption ("未连接").
void warningTag(QWidget* label);
// The large title of a full-page waiting state ("正在扫描 Mail…").
void pageTitle(QWidget* label);
// The headline figure of a summary card.
void heroValue(QWidget* label);
// A bordered, rounded tree with roomy rows (the candidate tree).
void roundedTree(QWidget* tree);
// A small status text in `color` (the last-scan indicator).
void statusText(QWidget* widget, const QColor& color);
// Square corners for a row drawn inside a rounded table.
void squareCorners(QWidget* row);
// The labels inside `row` in medium weight (a totals row).
void mediumLabels(QWidget* row);
// Normal weight for a label inside a medium-weight row.
void normalWeight(QWidget* label);
// The title and subtitle of a sidebar row.
void sidebarRowTitle(QWidget* label);
void sidebarRowSubtitle(QWidget* label);
// Small text for secondary buttons (the picker's footer, a folder toggle).
void smallText(QWidget* widget);
// A round badge tinted faintly with `tint`, behind a symbol of that colour.
void tintedBadge(QWidget* badge, const QColor& tint);

} // namespace Looks
