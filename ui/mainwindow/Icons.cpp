/*
 * Turns symbol names such as "envelope" into pixmaps and icons that fit the installed freedesktop
 * theme. pixmap looks the symbol up in a fixed table and then goes down a ladder: a shape drawn
 * here, an SVG file found in the theme folders, Qt's own theme lookup, and last the style's
 * standard icon. installIconTheme sets the search paths and the theme name that the middle steps
 * rely on. It has to run before the first pixmap is asked for, because themeFile remembers each
 * answer, misses included.
 */
#include "ui/mainwindow/Icons.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyle>

namespace Icons {

namespace {

// The names are tried in order, and the fallback is used when none of them gives an image. An
// empty list of names marks a symbol that drawnSymbol paints; its fallback is then not read.
struct Entry {
    QStringList names;
    QStyle::StandardPixmap fallback;
};

// Built at the first call, so it does not depend on the order in which static objects are set up.
// It is returned by reference, which the callers need: they compare an iterator from one call with
// cend() from another.
const QHash<QString, Entry>& table()
{
    static const QHash<QString, Entry> entries {
        {QStringLiteral("archivebox"), {{QStringLiteral("package-x-generic-symbolic"), QStringLiteral("package-x-generic")}, QStyle::SP_DirIcon}},
        {QStringLiteral("archivebox.fill"), {{QStringLiteral("package-x-generic-symbolic"), QStringLiteral("package-x-generic")}, QStyle::SP_DirIcon}},
        {QStringLiteral("sparkles"), {{QStringLiteral("starred-symbolic"), QStringLiteral("emblem-favorite")}, QStyle::SP_DialogApplyButton}},
        {QStringLiteral("chart.bar.doc.horizontal"), {{QStringLiteral("x-office-spreadsheet-symbolic"), QStringLiteral("x-office-spreadsheet")}, QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("envelope"), {{QStringLiteral("mail-unread-symbolic"), QStringLiteral("mail-message-new-symbolic")}, QStyle::SP_FileIcon}},
        {QStringLiteral("calendar"), {{QStringLiteral("x-office-calendar-symbolic"), QStringLiteral("x-office-calendar")}, QStyle::SP_FileDialogInfoView}},
        {QStringLiteral("lock.shield"), {{QStringLiteral("security-high-symbolic"), QStringLiteral("channel-secure-symbolic")}, QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("gearshape"), {{QStringLiteral("emblem-system-symbolic"), QStringLiteral("preferences-system-symbolic")}, QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("app.dashed"), {{QStringLiteral("view-app-grid-symbolic"), QStringLiteral("application-x-executable-symbolic")}, QStyle::SP_ComputerIcon}},
        {QStringLiteral("magnifyingglass"), {{QStringLiteral("system-search-symbolic"), QStringLiteral("edit-find-symbolic")}, QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("stop.fill"), {{QStringLiteral("media-playback-stop-symbolic"), QStringLiteral("process-stop-symbolic")}, QStyle::SP_MediaStop}},
        {QStringLiteral("stop.circle"), {{QStringLiteral("process-stop-symbolic"), QStringLiteral("media-playback-stop-symbolic")}, QStyle::SP_BrowserStop}},
        {QStringLiteral("chevron.left"), {{QStringLiteral("go-previous-symbolic"), QStringLiteral("pan-start-symbolic")}, QStyle::SP_ArrowLeft}},
        {QStringLiteral("chevron.right"), {{QStringLiteral("go-next-symbolic"), QStringLiteral("pan-end-symbolic")}, QStyle::SP_ArrowRight}},
        {QStringLiteral("chevron.up"), {{QStringLiteral("pan-up-symbolic"), QStringLiteral("go-up-symbolic")}, QStyle::SP_ArrowUp}},
        {QStringLiteral("chevron.down"), {{QStringLiteral("pan-down-symbolic"), QStringLiteral("go-down-symbolic")}, QStyle::SP_ArrowDown}},
        {QStringLiteral("arrow.up"), {{QStringLiteral("go-up-symbolic"), QStringLiteral("view-sort-ascending-symbolic")}, QStyle::SP_ArrowUp}},
        {QStringLiteral("arrow.down"), {{QStringLiteral("go-down-symbolic"), QStringLiteral("view-sort-descending-symbolic")}, QStyle::SP_ArrowDown}},
        {QStringLiteral("arrow.turn.down.right"), {{QStringLiteral("mail-forward-symbolic"), QStringLiteral("go-jump-symbolic")}, QStyle::SP_ArrowRight}},
        {QStringLiteral("arrow.uturn.forward"), {{QStringLiteral("mail-forward-symbolic"), QStringLiteral("go-jump-symbolic")}, QStyle::SP_ArrowForward}},
        {QStringLiteral("internaldrive"), {{QStringLiteral("drive-harddisk-symbolic"), QStringLiteral("drive-harddisk")}, QStyle::SP_DriveHDIcon}},
        {QStringLiteral("cloud"), {{QStringLiteral("weather-overcast-symbolic"), QStringLiteral("folder-remote-symbolic")}, QStyle::SP_DriveNetIcon}},
        {QStringLiteral("cloud.fill"), {{QStringLiteral("weather-overcast-symbolic"), QStringLiteral("folder-remote-symbolic")}, QStyle::SP_DriveNetIcon}},
        {QStringLiteral("icloud"), {{QStringLiteral("weather-overcast-symbolic"), QStringLiteral("folder-remote-symbolic")}, QStyle::SP_DriveNetIcon}},
        {QStringLiteral("icloud.fill"), {{QStringLiteral("weather-overcast-symbolic"), QStringLiteral("folder-remote-symbolic")}, QStyle::SP_DriveNetIcon}},
        {QStringLiteral("externaldrive"), {{QStringLiteral("drive-harddisk-usb-symbolic"), QStringLiteral("drive-removable-media-symbolic")}, QStyle::SP_DriveFDIcon}},
        {QStringLiteral("externaldrive.fill"), {{QStringLiteral("drive-harddisk-usb-symbolic"), QStringLiteral("drive-removable-media-symbolic")}, QStyle::SP_DriveFDIcon}},
        {QStringLiteral("externaldrive.badge.xmark"), {{QStringLiteral("drive-removable-media-symbolic"), QStringLiteral("media-eject-symbolic")}, QStyle::SP_DriveFDIcon}},
        {QStringLiteral("folder"), {{QStringLiteral("folder-symbolic"), QStringLiteral("folder")}, QStyle::SP_DirIcon}},
        {QStringLiteral("tray"), {{QStringLiteral("mail-read-symbolic"), QStringLiteral("mail-unread-symbolic")}, QStyle::SP_FileIcon}},
        {QStringLiteral("exclamationmark.triangle"), {{QStringLiteral("dialog-warning-symbolic"), QStringLiteral("dialog-warning")}, QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("exclamationmark.triangle.fill"), {{QStringLiteral("dialog-warning-symbolic"), QStringLiteral("dialog-warning")}, QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("doc.on.doc"), {{QStringLiteral("edit-copy-symbolic"), QStringLiteral("edit-copy")}, QStyle::SP_FileIcon}},
        {QStringLiteral("xmark"), {{QStringLiteral("window-close-symbolic"), QStringLiteral("edit-delete-symbolic")}, QStyle::SP_TitleBarCloseButton}},
        {QStringLiteral("circle"), {{}, QStyle::SP_CustomBase}},
        {QStringLiteral("circle.inset.filled"), {{}, QStyle::SP_CustomBase}},
        {QStringLiteral("checkmark.circle.fill"), {{}, QStyle::SP_CustomBase}},
    };
    return entries;
}

// An invalid colour, such as a default QColor, stands for the palette's text colour. It is
// resolved when the image is made, so a pixmap made earlier keeps the old colour after a change of
// palette.
QColor effectiveColor(const QColor& color)
{
    return color.isValid() ? color : QApplication::palette().color(QPalette::WindowText);
}

// The symbols that are plain geometry are drawn, so they look alike on every
// theme and take any colour.
QPixmap drawnSymbol(const QString& symbol, int size, const QColor& color, qreal ratio)
{
    // The pixmap has size times ratio real pixels, and the ratio set on it lets the painter work
    // in logical units. At size 16 and ratio 2 it is 32 by 32 pixels, while the drawing below
    // still counts from 0 to 16.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, so it is cleared before anything is painted.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // One unit is left free on each side for the smoothed edge: at size 16 the box starts at 1 and
    // is 14 wide.
    const QRectF box = QRectF(0, 0, size, size).adjusted(1.0, 1.0, -1.0, -1.0);
    if (symbol == QLatin1String("circle")) {
        // The line grows with the symbol but does not go below 1.2: size 24 gives 2.0, while size
        // 12 would give 1.0 and is raised to 1.2.
        painter.setPen(QPen(color, std::max(1.2, size / 12.0)));
        // A stroke lies half outside its outline, so the circle is drawn a little further in. At
        // size 24 the outline is at 1.5 and the stroke's outer edge at 0.5.
        painter.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
    } else if (symbol == QLatin1String("circle.inset.filled")) {
        painter.setPen(QPen(color, std::max(1.2, size / 12.0)));
        painter.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The inset is a share of the box, so the dot keeps its proportion at each size. At size
        // 16 the box is 14 wide, the inset 3.64 and the dot 6.72 across.
        const qreal inset = box.width() * 0.26;
        painter.drawEllipse(box.adjusted(inset, inset, -inset, -inset));
    } else if (symbol == QLatin1String("checkmark.circle.fill")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(box);
        QPainterPath check;
        // The three points of the tick are shares of the box as well. At size 16 it starts at 4.92
        // across and 8.28 down.
        check.moveTo(box.left() + box.width() * 0.28, box.top() + box.height() * 0.52);
        check.lineTo(box.left() + box.width() * 0.44, box.top() + box.height() * 0.68);
        check.lineTo(box.left() + box.width() * 0.73, box.top() + box.height() * 0.36);
        // The tick is white whatever colour was asked for; the colour goes to the disc behind it.
        painter.setPen(QPen(Qt::white, std::max(1.5, size / 9.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(check);
    }
    // A name that matches none of the branches comes back fully transparent. A new drawn symbol
    // therefore needs both a table entry without names and a branch above.
    return pixmap;
}

// The file of a freedesktop icon name in the installed themes: symbolic icons
// are single-colour SVGs in the theme's scalable folders; Qt's theme lookup
// does not find those reliably on every platform plugin, so they are looked
// up here and rendered through the SVG icon engine.
QString themeFile(const QString& name)
{
    // Kept by icon name alone, for the life of the program. A change of theme or of search paths
    // does not reach names that were looked up before.
    static QHash<QString, QString> found;
    const auto cached = found.constFind(name);
    if (cached != found.cend())
        return *cached;
    QString path;
    // The current theme comes first, then the two general ones. If the current theme is Adwaita,
    // the list shrinks to Adwaita and hicolor, so no folder is searched twice.
    QStringList themes {QIcon::themeName(), QStringLiteral("Adwaita"), QStringLiteral("hicolor")};
    themes.removeDuplicates();
    // The search path is the outermost loop, so it outranks the theme: a hicolor icon below the
    // first path is taken before one of the current theme below the second.
    for (const QString& base : QIcon::themeSearchPaths()) {
        for (const QString& theme : themes) {
            for (const char* folder : {"scalable", "symbolic"}) {
                const QDir root(base + QLatin1Char('/') + theme + QLatin1Char('/') + QLatin1String(folder));
                if (!root.exists())
                    continue;
                // The subfolders are listed from disk instead of being named here. A file found
                // this way looks like
                // /usr/share/icons/Adwaita/symbolic/actions/go-up-symbolic.svg.
                for (const QString& context : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                    const QString candidate = root.filePath(context + QLatin1Char('/') + name + QStringLiteral(".svg"));
                    if (QFileInfo::exists(candidate)) {
                        path = candidate;
                        break;
                    }
                }
                // Each break leaves one loop only, so the same test follows after every inner loop
                // to carry the first match outwards.
                if (!path.isEmpty())
                    break;
            }
            if (!path.isEmpty())
                break;
        }
        if (!path.isEmpty())
            break;
    }
    // A miss is stored as an empty path, so the folders are not walked again for an icon that is
    // not installed.
    found.insert(name, path);
    return path;
}

// Keeps the shape of the source and replaces its colours: SourceIn paints the colour only as far
// as the pixels already there are opaque, so smoothed edges stay smooth. The ratio is copied
// first, so that the source is drawn pixel for pixel.
QPixmap tinted(const QPixmap& source, const QColor& color)
{
    QPixmap result(source.size());
    result.setDevicePixelRatio(source.devicePixelRatio());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.drawPixmap(0, 0, source);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    return result;
}

} // namespace

// Empty both for an unknown symbol and for one that is drawn here; isKnownSymbol tells the two
// apart.
QStringList themeNames(const QString& symbol)
{
    const auto found = table().constFind(symbol);
    return found == table().cend() ? QStringList() : found->names;
}

bool isKnownSymbol(const QString& symbol)
{
    return table().contains(symbol);
}

// The size is in logical pixels. The colour reaches drawn shapes and theme icons whose name ends
// in "-symbolic"; other theme icons and the standard icon keep their own colours.
QPixmap pixmap(const QString& symbol, int size, const QColor& color)
{
    const QColor tint = effectiveColor(color);
    // The application's ratio is the highest among its screens, so one image is sharp on all of
    // them.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const auto found = table().constFind(symbol);
    // An unknown symbol becomes a hollow circle instead of a null pixmap, so the caller's layout
    // still has an image to show.
    if (found == table().cend())
        return drawnSymbol(QStringLiteral("circle"), size, tint, ratio);
    if (found->names.isEmpty())
        return drawnSymbol(symbol, size, tint, ratio);
    // All names are tried as files before any of them goes to Qt's lookup below. A file for the
    // second name therefore wins over a theme icon that only Qt finds for the first. A file that
    // cannot be rendered gives a null pixmap, and the next name is tried.
    for (const QString& name : found->names) {
        const QString file = themeFile(name);
        if (!file.isEmpty()) {
            const QPixmap source = QIcon(file).pixmap(QSize(size, size), ratio);
            if (!source.isNull())
                return name.endsWith(QLatin1String("-symbolic")) ? tinted(source, tint) : source;
        }
    }
    for (const QString& name : found->names) {
        const QIcon themed = QIcon::fromTheme(name);
        if (themed.isNull())
            continue;
        const QPixmap source = themed.pixmap(QSize(size, size), ratio);
        if (source.isNull())
            continue;
        return name.endsWith(QLatin1String("-symbolic")) ? tinted(source, tint) : source;
    }
    return QApplication::style()->standardIcon(found->fallback).pixmap(QSize(size, size), ratio);
}

// Each size is rendered on its own, so Qt can pick a close one instead of scaling a single image
// far up or down. The colour is fixed at this moment, so a button whose background changes needs a
// new icon.
QIcon icon(const QString& symbol, const QColor& color)
{
    QIcon result;
    for (int size : {12, 14, 16, 20, 24, 32, 48})
        result.addPixmap(pixmap(symbol, size, color));
    return result;
}

void installIconTheme()
{
    // Platform plugins without a desktop (offscreen, VNC) search no system
    // folders at all; add the freedesktop ones.
    QStringList paths = QIcon::themeSearchPaths();
    // Empty parts are dropped, so "/a::/b" gives two folders, and a variable that is unset or
    // empty leads to the two defaults below.
    QStringList dataDirs = qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (dataDirs.isEmpty())
        dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    // The user's own folder goes before the system folders, yet behind the paths Qt already had,
    // because new ones are appended to those.
    dataDirs.prepend(QDir::homePath() + QStringLiteral("/.local/share"));
    for (const QString& dir : dataDirs) {
        const QString icons = dir + QStringLiteral("/icons");
        // Only folders that exist and are not listed yet are added, so a second call leaves the
        // paths as they are.
        if (!paths.contains(icons) && QFileInfo(icons).isDir())
            paths << icons;
    }
    QIcon::setThemeSearchPaths(paths);
    // Platforms without a desktop theme (offscreen, VNC) name none; the
    // installed freedesktop theme keeps the icons the same everywhere.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    // Set whichever theme is current, so Qt's lookup can still find icons that a desktop theme
    // lacks.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

} // namespace Icons
