/*
 * Turns symbol names into tinted pixmaps and icons drawn from bundled SVG resources. A name is
 * checked against a sorted table, its drawing is read as a coverage mask, the mask is filled with
 * one colour, and the result goes into the shared QPixmapCache. Unknown names fall back to a
 * circle, and an invalid colour to the palette's text colour. The application icon takes a
 * separate path, untinted and without that cache, and the theme setup serves Qt's own icon lookup
 * rather than this table.
 */
#include "ui/kit/Icons.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPalette>
#include <QPixmapCache>

namespace Icons {

namespace {

// The symbols the views name; each has its drawing in ui/kit/icons/.
const QStringList& table()
{
    static const QStringList symbols = [] {
        QStringList names {
            QStringLiteral("app.dashed"),
            QStringLiteral("archivebox"),
            QStringLiteral("archivebox.fill"),
            QStringLiteral("arrow.clockwise"),
            QStringLiteral("arrow.down"),
            QStringLiteral("arrow.right"),
            QStringLiteral("arrow.right.circle.fill"),
            QStringLiteral("arrow.turn.down.right"),
            QStringLiteral("arrow.up"),
            QStringLiteral("arrow.uturn.forward"),
            QStringLiteral("books.vertical"),
            QStringLiteral("calendar"),
            QStringLiteral("chart.bar.doc.horizontal"),
            QStringLiteral("checkmark.circle.fill"),
            QStringLiteral("checkmark.seal"),
            QStringLiteral("checkmark.seal.fill"),
            QStringLiteral("checkmark.square.fill"),
            QStringLiteral("chevron.down"),
            QStringLiteral("chevron.left"),
            QStringLiteral("chevron.right"),
            QStringLiteral("chevron.up"),
            QStringLiteral("circle"),
            QStringLiteral("circle.inset.filled"),
            QStringLiteral("clock.arrow.circlepath"),
            QStringLiteral("cloud"),
            QStringLiteral("cloud.fill"),
            QStringLiteral("doc.on.doc"),
            QStringLiteral("envelope"),
            QStringLiteral("exclamationmark.arrow.circlepath"),
            QStringLiteral("exclamationmark.triangle"),
            QStringLiteral("exclamationmark.triangle.fill"),
            QStringLiteral("externaldrive"),
            QStringLiteral("externaldrive.badge.xmark"),
            QStringLiteral("externaldrive.fill"),
            QStringLiteral("folder"),
            QStringLiteral("folder.badge.plus"),
            QStringLiteral("gearshape"),
            QStringLiteral("icloud"),
            QStringLiteral("icloud.fill"),
            QStringLiteral("info.circle"),
            QStringLiteral("internaldrive"),
            QStringLiteral("laptop"),
            QStringLiteral("lock.shield"),
            QStringLiteral("magnifyingglass"),
            QStringLiteral("sparkles"),
            QStringLiteral("square"),
            QStringLiteral("stop.circle"),
            QStringLiteral("stop.fill"),
            QStringLiteral("tray"),
            QStringLiteral("tray.and.arrow.down.fill"),
            QStringLiteral("xmark"),
            QStringLiteral("hourglass"),
            QStringLiteral("exclamationmark.icloud.fill"),
            QStringLiteral("questionmark.circle.fill"),
            QStringLiteral("questionmark.circle"),
            QStringLiteral("checkmark.circle"),
            QStringLiteral("arrow.up.forward.app"),
            QStringLiteral("wand.and.stars"),
            QStringLiteral("scope"),
            QStringLiteral("checkmark.shield"),
            QStringLiteral("lock.icloud"),
            QStringLiteral("plus"),
            QStringLiteral("xmark.circle.fill"),
            QStringLiteral("tray.full"),
            QStringLiteral("envelope.open"),
            QStringLiteral("icloud.and.arrow.down"),
            QStringLiteral("ellipsis.circle"),
            QStringLiteral("trash"),
            QStringLiteral("checkmark"),
            QStringLiteral("mail.stack"),
            QStringLiteral("doc"),
            QStringLiteral("paperclip"),
            QStringLiteral("chevron.up.chevron.down"),
            QStringLiteral("doc.text"),
            QStringLiteral("doc.plaintext"),
            QStringLiteral("doc.richtext"),
            QStringLiteral("doc.zipper"),
            QStringLiteral("tablecells"),
            QStringLiteral("rectangle.on.rectangle"),
            QStringLiteral("photo"),
            QStringLiteral("waveform"),
            QStringLiteral("film"),
            QStringLiteral("chevron.left.forwardslash.chevron.right"),
            QStringLiteral("shippingbox"),
            QStringLiteral("arrow.up.right.square"),
            QStringLiteral("folder.badge.questionmark"),
            QStringLiteral("folder.badge.minus"),
            QStringLiteral("externaldrive.badge.questionmark"),
            QStringLiteral("doc.text.magnifyingglass"),
            QStringLiteral("text.magnifyingglass"),
            QStringLiteral("person.crop.circle"),
            QStringLiteral("arrow.triangle.2.circlepath"),
            QStringLiteral("arrow.up.arrow.down"),
            QStringLiteral("checkmark.shield.fill"),
            QStringLiteral("info.circle.fill"),
            QStringLiteral("text.alignleft"),
            QStringLiteral("tray.and.arrow.down"),
            QStringLiteral("calendar.badge.exclamationmark"),
        };
        // isKnownSymbol() uses a binary search, which needs sorted names; with the sort here, new
        // ones may be added anywhere in the list above.
        names.sort();
        return names;
    }();
    return symbols;
}

QColor effectiveColor(const QColor& color)
{
    return color.isValid() ? color : QApplication::palette().color(QPalette::WindowText);
}

// The drawing at `pixels` square, as coverage: black ink is 1, white ink
// (a cut-out) and the background 0.
QImage coverage(const QString& path, int pixels)
{
    QImageReader reader(path);
    reader.setScaledSize(QSize(pixels, pixels));
    // A failed read gives a null image, and converting that gives null again, so the one check
    // below covers both steps.
    const QImage drawn = reader.read().convertToFormat(QImage::Format_ARGB32);
    if (drawn.isNull())
        return {};
    QImage mask(drawn.size(), QImage::Format_Alpha8);
    for (int y = 0; y < drawn.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
        uchar* out = mask.scanLine(y);
        for (int x = 0; x < drawn.width(); ++x) {
            // The weights 11, 16 and 5 add up to 32, so white stays at 255. Coverage is alpha
            // times darkness: opaque black gives 255 * 255 / 255 = 255, opaque white 0, and an
            // opaque grey of 128 gives 127.
            const int lightness = (qRed(in[x]) * 11 + qGreen(in[x]) * 16 + qBlue(in[x]) * 5) / 32;
            out[x] = uchar(qAlpha(in[x]) * (255 - lightness) / 255);
        }
    }
    return mask;
}

QPixmap render(const QString& path, int size, const QColor& color, qreal ratio)
{
    // Device pixels, not logical ones: size 16 at a ratio of 1.5 gives 24. The floor of 1 keeps a
    // size of 0 from asking for an empty image.
    const int pixels = std::max(1, qRound(size * ratio));
    const QImage mask = coverage(path, pixels);
    if (mask.isNull())
        return {};
    QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
    // The colour's own alpha scales the coverage, so a half-transparent tint stays so: alpha 128
    // over coverage 127 gives 128 * 127 / 255 = 63. The image format holds premultiplied colour,
    // hence the conversion of each pixel.
    const QRgb ink = color.rgba();
    for (int y = 0; y < mask.height(); ++y) {
        const uchar* in = mask.constScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(tinted.scanLine(y));
        for (int x = 0; x < mask.width(); ++x)
            out[x] = qPremultiply(qRgba(qRed(ink), qGreen(ink), qBlue(ink), qAlpha(ink) * in[x] / 255));
    }
    QPixmap result = QPixmap::fromImage(tinted);
    // Without the ratio, the 24 pixels rendered for size 16 at 1.5 would be laid out 24 units wide
    // instead of 16.
    result.setDevicePixelRatio(ratio);
    return result;
}

} // namespace

bool isKnownSymbol(const QString& symbol)
{
    return std::binary_search(table().cbegin(), table().cend(), symbol);
}

QStringList knownSymbols()
{
    return table();
}

QString drawingPath(const QString& symbol)
{
    return isKnownSymbol(symbol) ? QStringLiteral(":/icons/") + symbol + QStringLiteral(".svg") : QString();
}

QPixmap pixmap(const QString& symbol, int size, const QColor& color, qreal devicePixelRatio)
{
    // The fallback is itself in the table, so drawingPath() below has a path for it. Replacing the
    // name before the key is built also lets unknown symbols share one cache entry.
    const QString known = isKnownSymbol(symbol) ? symbol : QStringLiteral("circle");
    // The key below holds this resolved tint, so after a palette change an invalid colour leads to
    // a new entry, not the old colour. It is written with its alpha as eight hex digits, opaque
    // red being ffff0000.
    const QColor tint = effectiveColor(color);
    // Rows repaint on every hover; the drawing is read once per size and colour.
    const QString key = QStringLiteral("tw-icon:%1:%2:%3:%4")
                            .arg(known)
                            .arg(size)
                            .arg(tint.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(devicePixelRatio);
    QPixmap result;
    if (QPixmapCache::find(key, &result))
        return result;
    result = render(drawingPath(known), size, tint, devicePixelRatio);
    // A failed drawing is not cached, so the next call tries to read it again.
    if (!result.isNull())
        QPixmapCache::insert(key, result);
    return result;
}

QPixmap pixmap(const QString& symbol, int size, const QColor& color)
{
    // Qt's application-wide ratio is the highest of the screens', so pixmaps are scaled down on
    // the others rather than up.
    return pixmap(symbol, size, color, qApp ? qApp->devicePixelRatio() : 1.0);
}

QIcon icon(const QString& symbol, const QColor& color)
{
    QIcon result;
    // Several sizes let QIcon pick one near what is asked. The colour is fixed in the pixmaps, so
    // an icon made before a palette change keeps its old colour and has to be built again.
    for (int size : {12, 14, 16, 20, 24, 32, 48})
        result.addPixmap(pixmap(symbol, size, color));
    return result;
}

QString applicationIconPath()
{
    return QStringLiteral(":/app/tarnwick.svg");
}

QIcon applicationIcon()
{
    QIcon result;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        // Each size gets a new reader, since one that has read its image stands at its end. A size
        // that cannot be read is left out.
        QImageReader reader(applicationIconPath());
        reader.setScaledSize(QSize(size, size));
        const QImage drawn = reader.read();
        if (!drawn.isNull())
            result.addPixmap(QPixmap::fromImage(drawn));
    }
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
    // The user's own folder goes before the system ones: with /a:/b in the variable the order
    // becomes ~/.local/share, /a, /b, after the paths Qt already had.
    dataDirs.prepend(QDir::homePath() + QStringLiteral("/.local/share"));
    for (const QString& dir : dataDirs) {
        const QString icons = dir + QStringLiteral("/icons");
        if (!paths.contains(icons) && QFileInfo(icons).isDir())
            paths << icons;
    }
    QIcon::setThemeSearchPaths(paths);
    // A theme the platform has chosen is kept; hicolor counts as none, being the base that other
    // themes fall back to.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

} // namespace Icons
