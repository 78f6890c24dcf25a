#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// The one table from the symbol names the views use (the macOS symbol set's
// names) to the line icons drawn for this application and bundled with it
// (ui/kit/icons/<symbol>.svg). The desktop's icon theme is never asked, so a
// symbol means the same on every desktop. The drawings are black ink, with
// white where a part is cut out of a filled shape; they are tinted here.
namespace Icons {

bool isKnownSymbol(const QString& symbol);
// Every symbol of the table, sorted.
QStringList knownSymbols();
// The bundled drawing of a symbol (a resource path), empty for an unknown one.
QString drawingPath(const QString& symbol);

// The icon of a symbol in `color` (the palette's text colour when invalid).
// An unknown symbol draws as an empty circle.
QIcon icon(const QString& symbol, const QColor& color = {});
QPixmap pixmap(const QString& symbol, int size, const QColor& color = {});
// The same at an explicit device pixel ratio (the window's, or 1 for a file).
QPixmap pixmap(const QString& symbol, int size, const QColor& color, qreal devicePixelRatio);

// Tarnwick's own icon, drawn for it and bundled (ui/kit/appicon/tarnwick.svg):
// the window's, and the desktop entry's (scripts/register-link-scheme.sh
// installs the same drawing). Empty when the drawing cannot be read.
QIcon applicationIcon();
// The bundled drawing (a resource path).
QString applicationIconPath();

// Points Qt's own dialogs (file choosers) at the installed freedesktop icons on
// platforms without a desktop; the table above does not use them.
void installIconTheme();

} // namespace Icons
