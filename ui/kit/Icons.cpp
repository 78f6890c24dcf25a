#include "ui/kit/Icons.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyle>
#include <QtMath>

#include <cmath>

namespace Icons {

namespace {

struct Entry {
    QStringList names;
    QStyle::StandardPixmap fallback;
};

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
        {QStringLiteral("stop.circle"), {{}, QStyle::SP_BrowserStop}},
        {QStringLiteral("chevron.left"), {{QStringLiteral("go-previous-symbolic"), QStringLiteral("pan-start-symbolic")}, QStyle::SP_ArrowLeft}},
        {QStringLiteral("chevron.right"), {{QStringLiteral("go-next-symbolic"), QStringLiteral("pan-end-symbolic")}, QStyle::SP_ArrowRight}},
        {QStringLiteral("chevron.up"), {{QStringLiteral("go-up-symbolic"), QStringLiteral("pan-up-symbolic")}, QStyle::SP_ArrowUp}},
        {QStringLiteral("chevron.down"), {{QStringLiteral("go-down-symbolic"), QStringLiteral("pan-down-symbolic")}, QStyle::SP_ArrowDown}},
        {QStringLiteral("arrow.up"), {{}, QStyle::SP_ArrowUp}},
        {QStringLiteral("arrow.down"), {{}, QStyle::SP_ArrowDown}},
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
        {QStringLiteral("tray"), {{}, QStyle::SP_FileIcon}},
        {QStringLiteral("exclamationmark.triangle"), {{QStringLiteral("dialog-warning-symbolic"), QStringLiteral("dialog-warning")}, QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("exclamationmark.triangle.fill"), {{QStringLiteral("dialog-warning-symbolic"), QStringLiteral("dialog-warning")}, QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("doc.on.doc"), {{QStringLiteral("edit-copy-symbolic"), QStringLiteral("edit-copy")}, QStyle::SP_FileIcon}},
        {QStringLiteral("xmark"), {{QStringLiteral("window-close-symbolic"), QStringLiteral("edit-delete-symbolic")}, QStyle::SP_TitleBarCloseButton}},
        {QStringLiteral("circle"), {{}, QStyle::SP_CustomBase}},
        {QStringLiteral("circle.inset.filled"), {{}, QStyle::SP_CustomBase}},
        {QStringLiteral("checkmark.circle.fill"), {{}, QStyle::SP_CustomBase}},
        {QStringLiteral("checkmark.seal"), {{}, QStyle::SP_CustomBase}},
        {QStringLiteral("checkmark.seal.fill"), {{}, QStyle::SP_CustomBase}},
        {QStringLiteral("arrow.right"), {{}, QStyle::SP_CustomBase}},
        {QStringLiteral("arrow.right.circle.fill"), {{}, QStyle::SP_CustomBase}},
        {QStringLiteral("tray.and.arrow.down.fill"), {{}, QStyle::SP_CustomBase}},
        {QStringLiteral("arrow.clockwise"), {{QStringLiteral("view-refresh-symbolic")}, QStyle::SP_CustomBase}},
        {QStringLiteral("folder.badge.plus"), {{QStringLiteral("folder-new-symbolic")}, QStyle::SP_CustomBase}},
        {QStringLiteral("clock.arrow.circlepath"), {{}, QStyle::SP_CustomBase}},
        {QStringLiteral("exclamationmark.arrow.circlepath"), {{}, QStyle::SP_CustomBase}},
    };
    return entries;
}

QColor effectiveColor(const QColor& color)
{
    return color.isValid() ? color : QApplication::palette().color(QPalette::WindowText);
}

// Geometry in a unit square, scaled to the pixmap; line widths are in units
// of that square too.
class Sketch {
public:
    Sketch(QPainter& painter, const QRectF& box, const QColor& color)
        : m_painter(painter)
        , m_box(box)
        , m_color(color)
    {
    }
    QPointF at(qreal x, qreal y) const { return {m_box.left() + x * m_box.width(), m_box.top() + y * m_box.height()}; }
    QRectF rect(qreal x, qreal y, qreal w, qreal h) const { return {at(x, y), at(x + w, y + h)}; }
    qreal length(qreal unit) const { return unit * m_box.width(); }
    QPen pen(qreal width, const QColor& color) const
    {
        return QPen(color, std::max(1.0, length(width)), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    }
    void stroke(const QPainterPath& path, qreal width = 0.09) { stroke(path, width, m_color); }
    void stroke(const QPainterPath& path, qreal width, const QColor& color)
    {
        m_painter.setPen(pen(width, color));
        m_painter.setBrush(Qt::NoBrush);
        m_painter.drawPath(path);
    }
    void fill(const QPainterPath& path) { fill(path, m_color); }
    void fill(const QPainterPath& path, const QColor& color)
    {
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(color);
        m_painter.drawPath(path);
    }
    // Strokes through the painter's clear mode: cut out of what is drawn.
    void cut(const QPainterPath& path, qreal width)
    {
        const auto mode = m_painter.compositionMode();
        m_painter.setCompositionMode(QPainter::CompositionMode_Clear);
        stroke(path, width, Qt::black);
        m_painter.setCompositionMode(mode);
    }
    void cutFill(const QPainterPath& path)
    {
        const auto mode = m_painter.compositionMode();
        m_painter.setCompositionMode(QPainter::CompositionMode_Clear);
        fill(path, Qt::black);
        m_painter.setCompositionMode(mode);
    }

    QPainterPath polyline(std::initializer_list<QPointF> unitPoints) const
    {
        QPainterPath path;
        bool first = true;
        for (const QPointF& p : unitPoints) {
            if (first)
                path.moveTo(at(p.x(), p.y()));
            else
                path.lineTo(at(p.x(), p.y()));
            first = false;
        }
        return path;
    }
    QPainterPath check(qreal cx, qreal cy, qreal scale) const
    {
        return polyline({{cx - 0.22 * scale, cy + 0.01 * scale}, {cx - 0.06 * scale, cy + 0.16 * scale},
                         {cx + 0.23 * scale, cy - 0.15 * scale}});
    }
    // A circular arc from `startDegrees` over `sweepDegrees` (counter-
    // clockwise positive, as QPainterPath counts) with a filled head at its
    // end, pointing the way the arc runs.
    void arcArrow(qreal cx, qreal cy, qreal radius, qreal startDegrees, qreal sweepDegrees, qreal width)
    {
        QPainterPath arc;
        const QRectF circle = rect(cx - radius, cy - radius, 2 * radius, 2 * radius);
        const qreal endDegrees = startDegrees + sweepDegrees;
        // Stop the line short of the head so its round cap does not show.
        const qreal trim = (sweepDegrees > 0 ? -1 : 1) * 18.0;
        arc.arcMoveTo(circle, startDegrees);
        arc.arcTo(circle, startDegrees, sweepDegrees + trim);
        stroke(arc, width);
        const qreal theta = qDegreesToRadians(endDegrees);
        const QPointF end = at(cx + radius * std::cos(theta), cy - radius * std::sin(theta));
        // Unit tangent in screen coordinates along the direction of travel.
        const qreal sign = sweepDegrees > 0 ? 1.0 : -1.0;
        const QPointF tangent(-std::sin(theta) * sign, -std::cos(theta) * sign);
        const QPointF normal(std::cos(theta), -std::sin(theta));
        const qreal head = length(0.2);
        QPainterPath triangle;
        triangle.moveTo(end + tangent * head * 0.55);
        triangle.lineTo(end - tangent * head * 0.45 + normal * head * 0.55);
        triangle.lineTo(end - tangent * head * 0.45 - normal * head * 0.55);
        triangle.closeSubpath();
        fill(triangle);
    }
    QPainterPath seal(qreal cx, qreal cy, qreal outer, qreal inner, int lobes) const
    {
        QPainterPath path;
        for (int i = 0; i <= lobes; ++i) {
            const qreal a = 2 * M_PI * i / lobes;
            const qreal mid = a - M_PI / lobes;
            const QPointF tip = at(cx + outer * std::cos(a), cy + outer * std::sin(a));
            const QPointF dip = at(cx + inner * std::cos(mid), cy + inner * std::sin(mid));
            if (i == 0)
                path.moveTo(tip);
            else
                path.quadTo(dip, tip);
        }
        path.closeSubpath();
        return path;
    }
    QPainterPath folder(qreal x, qreal y, qreal w, qreal h) const
    {
        QPainterPath path;
        path.moveTo(at(x, y + 0.12 * h));
        path.lineTo(at(x, y + h));
        path.lineTo(at(x + w, y + h));
        path.lineTo(at(x + w, y + 0.22 * h));
        path.lineTo(at(x + 0.46 * w, y + 0.22 * h));
        path.lineTo(at(x + 0.36 * w, y));
        path.lineTo(at(x + 0.04 * w, y));
        path.closeSubpath();
        return path;
    }

private:
    QPainter& m_painter;
    QRectF m_box;
    QColor m_color;
};

// Draws `symbol` when it is one of the drawn ones; false otherwise.
bool drawSymbol(QPainter& painter, const QString& symbol, const QRectF& box, const QColor& color)
{
    Sketch sk(painter, box, color);
    if (symbol == QLatin1String("circle")) {
        painter.setPen(QPen(color, std::max(1.2, box.width() / 11.0)));
        painter.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
    } else if (symbol == QLatin1String("circle.inset.filled")) {
        painter.setPen(QPen(color, std::max(1.2, box.width() / 11.0)));
        painter.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        const qreal inset = box.width() * 0.26;
        painter.drawEllipse(box.adjusted(inset, inset, -inset, -inset));
    } else if (symbol == QLatin1String("checkmark.circle.fill")) {
        QPainterPath disc;
        disc.addEllipse(box);
        sk.fill(disc);
        sk.cut(sk.check(0.5, 0.5, 1.15), 0.11);
    } else if (symbol == QLatin1String("checkmark.seal")) {
        sk.stroke(sk.seal(0.5, 0.5, 0.47, 0.37, 12), 0.075);
        sk.stroke(sk.check(0.5, 0.5, 0.95), 0.085);
    } else if (symbol == QLatin1String("checkmark.seal.fill")) {
        sk.fill(sk.seal(0.5, 0.5, 0.5, 0.4, 12));
        sk.cut(sk.check(0.5, 0.5, 1.0), 0.1);
    } else if (symbol == QLatin1String("arrow.right")) {
        sk.stroke(sk.polyline({{0.12, 0.5}, {0.86, 0.5}}), 0.1);
        sk.stroke(sk.polyline({{0.56, 0.2}, {0.86, 0.5}, {0.56, 0.8}}), 0.1);
    } else if (symbol == QLatin1String("arrow.up")) {
        sk.stroke(sk.polyline({{0.5, 0.86}, {0.5, 0.14}}), 0.1);
        sk.stroke(sk.polyline({{0.2, 0.44}, {0.5, 0.14}, {0.8, 0.44}}), 0.1);
    } else if (symbol == QLatin1String("arrow.down")) {
        sk.stroke(sk.polyline({{0.5, 0.14}, {0.5, 0.86}}), 0.1);
        sk.stroke(sk.polyline({{0.2, 0.56}, {0.5, 0.86}, {0.8, 0.56}}), 0.1);
    } else if (symbol == QLatin1String("stop.circle")) {
        QPainterPath ring;
        ring.addEllipse(sk.rect(0.06, 0.06, 0.88, 0.88));
        sk.stroke(ring, 0.08);
        QPainterPath square;
        square.addRoundedRect(sk.rect(0.34, 0.34, 0.32, 0.32), sk.length(0.05), sk.length(0.05));
        sk.fill(square);
    } else if (symbol == QLatin1String("tray")) {
        QPainterPath tray;
        tray.moveTo(sk.at(0.08, 0.56));
        tray.lineTo(sk.at(0.2, 0.16));
        tray.lineTo(sk.at(0.8, 0.16));
        tray.lineTo(sk.at(0.92, 0.56));
        tray.lineTo(sk.at(0.92, 0.84));
        tray.lineTo(sk.at(0.08, 0.84));
        tray.closeSubpath();
        sk.stroke(tray, 0.08);
        sk.stroke(sk.polyline({{0.08, 0.56}, {0.33, 0.56}, {0.38, 0.66}, {0.62, 0.66}, {0.67, 0.56}, {0.92, 0.56}}), 0.08);
    } else if (symbol == QLatin1String("arrow.right.circle.fill")) {
        QPainterPath disc;
        disc.addEllipse(box);
        sk.fill(disc);
        sk.cut(sk.polyline({{0.27, 0.5}, {0.72, 0.5}}), 0.11);
        sk.cut(sk.polyline({{0.52, 0.3}, {0.72, 0.5}, {0.52, 0.7}}), 0.11);
    } else if (symbol == QLatin1String("tray.and.arrow.down.fill")) {
        QPainterPath tray;
        tray.moveTo(sk.at(0.06, 0.52));
        tray.lineTo(sk.at(0.32, 0.52));
        tray.lineTo(sk.at(0.38, 0.64));
        tray.lineTo(sk.at(0.62, 0.64));
        tray.lineTo(sk.at(0.68, 0.52));
        tray.lineTo(sk.at(0.94, 0.52));
        tray.lineTo(sk.at(0.94, 0.86));
        tray.quadTo(sk.at(0.94, 0.94), sk.at(0.86, 0.94));
        tray.lineTo(sk.at(0.14, 0.94));
        tray.quadTo(sk.at(0.06, 0.94), sk.at(0.06, 0.86));
        tray.closeSubpath();
        sk.fill(tray);
        sk.stroke(sk.polyline({{0.5, 0.06}, {0.5, 0.5}}), 0.1);
        sk.stroke(sk.polyline({{0.33, 0.34}, {0.5, 0.51}, {0.67, 0.34}}), 0.1);
    } else if (symbol == QLatin1String("arrow.clockwise")) {
        sk.arcArrow(0.5, 0.53, 0.36, 60, -300, 0.09);
    } else if (symbol == QLatin1String("folder.badge.plus")) {
        sk.stroke(sk.folder(0.06, 0.16, 0.8, 0.66), 0.075);
        QPainterPath badge;
        badge.addEllipse(sk.rect(0.54, 0.5, 0.44, 0.44));
        sk.cutFill(badge);
        sk.fill(badge);
        sk.cut(sk.polyline({{0.76, 0.59}, {0.76, 0.85}}), 0.075);
        sk.cut(sk.polyline({{0.63, 0.72}, {0.89, 0.72}}), 0.075);
    } else if (symbol == QLatin1String("clock.arrow.circlepath")) {
        sk.arcArrow(0.52, 0.5, 0.38, 200, -330, 0.075);
        sk.stroke(sk.polyline({{0.52, 0.3}, {0.52, 0.52}, {0.66, 0.62}}), 0.075);
    } else if (symbol == QLatin1String("exclamationmark.arrow.circlepath")) {
        sk.arcArrow(0.5, 0.5, 0.38, 170, -140, 0.075);
        sk.arcArrow(0.5, 0.5, 0.38, -10, -140, 0.075);
        sk.stroke(sk.polyline({{0.5, 0.3}, {0.5, 0.55}}), 0.09);
        QPainterPath dot;
        dot.addEllipse(sk.at(0.5, 0.69), sk.length(0.05), sk.length(0.05));
        sk.fill(dot);
    } else {
        return false;
    }
    return true;
}

QPixmap drawnSymbol(const QString& symbol, int size, const QColor& color, qreal ratio)
{
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(0, 0, size, size).adjusted(1.0, 1.0, -1.0, -1.0);
    if (!drawSymbol(painter, symbol, box, color))
        return {};
    return pixmap;
}

// The file of a freedesktop icon name in the installed themes: symbolic icons
// are single-colour SVGs in the theme's scalable folders; Qt's theme lookup
// does not find those reliably on every platform plugin, so they are looked
// up here and rendered through the SVG icon engine.
QString themeFile(const QString& name)
{
    static QHash<QString, QString> found;
    const auto cached = found.constFind(name);
    if (cached != found.cend())
        return *cached;
    QString path;
    QStringList themes {QIcon::themeName(), QStringLiteral("Adwaita"), QStringLiteral("hicolor")};
    themes.removeDuplicates();
    for (const QString& base : QIcon::themeSearchPaths()) {
        for (const QString& theme : themes) {
            for (const char* folder : {"scalable", "symbolic"}) {
                const QDir root(base + QLatin1Char('/') + theme + QLatin1Char('/') + QLatin1String(folder));
                if (!root.exists())
                    continue;
                for (const QString& context : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                    const QString candidate = root.filePath(context + QLatin1Char('/') + name + QStringLiteral(".svg"));
                    if (QFileInfo::exists(candidate)) {
                        path = candidate;
                        break;
                    }
                }
                if (!path.isEmpty())
                    break;
            }
            if (!path.isEmpty())
                break;
        }
        if (!path.isEmpty())
            break;
    }
    found.insert(name, path);
    return path;
}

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

QStringList themeNames(const QString& symbol)
{
    const auto found = table().constFind(symbol);
    return found == table().cend() ? QStringList() : found->names;
}

bool isKnownSymbol(const QString& symbol)
{
    return table().contains(symbol);
}

QPixmap pixmap(const QString& symbol, int size, const QColor& color)
{
    const QColor tint = effectiveColor(color);
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const auto found = table().constFind(symbol);
    if (found == table().cend())
        return drawnSymbol(QStringLiteral("circle"), size, tint, ratio);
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
    if (QPixmap drawn = drawnSymbol(symbol, size, tint, ratio); !drawn.isNull())
        return drawn;
    return QApplication::style()->standardIcon(found->fallback).pixmap(QSize(size, size), ratio);
}

bool hasDrawing(const QString& symbol)
{
    return !drawnSymbol(symbol, 16, Qt::black, 1.0).isNull();
}

QStringList knownSymbols()
{
    QStringList symbols = table().keys();
    symbols.sort();
    return symbols;
}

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
    QStringList dataDirs = qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (dataDirs.isEmpty())
        dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    dataDirs.prepend(QDir::homePath() + QStringLiteral("/.local/share"));
    for (const QString& dir : dataDirs) {
        const QString icons = dir + QStringLiteral("/icons");
        if (!paths.contains(icons) && QFileInfo(icons).isDir())
            paths << icons;
    }
    QIcon::setThemeSearchPaths(paths);
    // Platforms without a desktop theme (offscreen, VNC) name none; the
    // installed freedesktop theme keeps the icons the same everywhere.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

} // namespace Icons
