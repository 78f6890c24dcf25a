/*
 * Styles one widget at a time by handing it a complete style sheet string, in part filled with the
 * kit's colours and sizes. The functions share no state and must be called again if a Style value
 * changes, because the string holds the values of the moment it was built. setStyleSheet replaces
 * the widget's earlier sheet, so two of these looks on the same widget do not add up: the later
 * call wins.
 */
#include "ui/kit/Looks.h"

#include "ui/kit/Style.h"

#include <QColor>
#include <QString>
#include <QWidget>

namespace Looks {

void faintDivider(QWidget* divider)
{
    divider->setStyleSheet(QStringLiteral("background: rgba(128,128,128,0.12);"));
}

void accentChooser(QWidget* button)
{
    // HexArgb writes colours as #AARRGGBB. The shorter #RRGGBB form would lose the alpha and turn
    // the faint fills solid.
    button->setStyleSheet(QStringLiteral(
        "QPushButton { text-align: left; padding: 9px 12px; border-radius: 8px; color: %1;"
        " background: %2; border: 1px solid %3; } QPushButton:hover { background: %4; }")
                              .arg(Style::accent().name(QColor::HexArgb),
                                   Style::withAlpha(Style::accent(), 0.10).name(QColor::HexArgb),
                                   Style::withAlpha(Style::accent(), 0.35).name(QColor::HexArgb),
                                   Style::withAlpha(Style::accent(), 0.16).name(QColor::HexArgb)));
}

void warningTag(QWidget* label)
{
    label->setStyleSheet(QStringLiteral("padding: 1px 6px; border-radius: 8px; background: %1;")
                             .arg(Style::withAlpha(Style::orange(), 0.12).name(QColor::HexArgb)));
}

void pageTitle(QWidget* label)
{
    label->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 600;").arg(Style::TypeScale::hero));
}

void heroValue(QWidget* label)
{
    label->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 600;").arg(Style::TypeScale::hero));
}

void roundedTree(QWidget* tree)
{
    tree->setStyleSheet(QStringLiteral("QTreeView { border: 1px solid rgba(128,128,128,0.25); border-radius: %1px; }"
                                       " QTreeView::item { padding: %2px %3px; }").arg(Style::Radius::card).arg(Style::Space::xs + 2).arg(2));
}

void statusText(QWidget* widget, const QColor& color)
{
    // Declarations without a selector also reach the widget's children, so labels inside it take
    // the colour and size too.
    widget->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;").arg(color.name(QColor::HexArgb)).arg(Style::TypeScale::footnote));
}

void squareCorners(QWidget* row)
{
    row->setStyleSheet(QStringLiteral("border-radius: 0px;"));
}

void mediumLabels(QWidget* row)
{
    // The QLabel selector reaches the labels inside the row. A label with a sheet of its own, as
    // normalWeight() sets, still wins over this inherited rule.
    row->setStyleSheet(QStringLiteral("QLabel { font-weight: 500; }"));
}

void normalWeight(QWidget* label)
{
    label->setStyleSheet(QStringLiteral("font-weight: normal;"));
}

void sidebarRowTitle(QWidget* label)
{
    label->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 600;").arg(Style::TypeScale::body));
}

void sidebarRowSubtitle(QWidget* label)
{
    label->setStyleSheet(QStringLiteral("font-size: %1px;").arg(Style::TypeScale::footnote));
}

void smallText(QWidget* widget)
{
    widget->setStyleSheet(QStringLiteral("font-size: %1px;").arg(Style::TypeScale::caption));
}

void tintedBadge(QWidget* badge, const QColor& tint)
{
    // Only red, green and blue are taken from the tint; its own alpha is dropped for the fixed
    // 0.15. A 15px radius makes a 30 by 30 badge a full circle.
    badge->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,0.15); border-radius: 15px;")
                             .arg(tint.red())
                             .arg(tint.green())
                             .arg(tint.blue()));
}

} // namespace Looks
