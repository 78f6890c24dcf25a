#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// The one table from the symbol names the views use (the macOS symbol set's
// names) to icons of the freedesktop icon theme, with a Qt standard icon where
// the theme has none. Symbolic theme icons are tinted with the given colour;
// the symbols the theme lacks are drawn here, and an icon named
// by the theme but missing from it falls back to its drawing.
namespace Icons {

// The freedesktop names tried for a symbol, first match wins; empty for an
// unknown symbol or a drawn one.
QStringList themeNames(const QString& symbol);
bool isKnownSymbol(const QString& symbol);
// Every symbol of the table, sorted.
QStringList knownSymbols();
// True for the symbols drawn here, which look the same with or without an
// icon theme; the others come from the theme or a Qt standard icon.
bool hasDrawing(const QString& symbol);

// The icon of a symbol in `color` (the palette's text colour when invalid).
QIcon icon(const QString& symbol, const QColor& color = {});
QPixmap pixmap(const QString& symbol, int size, const QColor& color = {});

// Points the icon loader at the bundled theme search paths; called once by the
// application before the first window.
void installIconTheme();

} // namespace Icons
