#include "ui/kit/Icons.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmapCache>
#include <QDir>
#include <QRegularExpression>
#include <QSet>

namespace {

// The dotted symbol names and the one-word ones the views pass to the icon
// table, read from the sources of the windows, so a new symbol cannot slip
// in without a drawing.
QSet<QString> symbolsNamedInTheSources()
{
    static const QRegularExpression dotted(QStringLiteral("\"([a-z]+(?:\\.[a-z]+)+)\""));
    QSet<QString> found;
    for (const char* folder : {"ui/mainwindow", "ui/shell", "state"}) {
        QDirIterator files(QStringLiteral(TARNWICK_SOURCE_DIR "/") + QLatin1String(folder),
                           {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            for (const auto& match : dotted.globalMatch(text))
                found.insert(match.captured(1));
        }
    }
    return found;
}

int visiblePixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 40 ? 1 : 0;
    }
    return count;
}

TEST(Icons, EverySymbolTheWindowsNameIsInTheTable)
{
    const QSet<QString> named = symbolsNamedInTheSources();
    ASSERT_TRUE(named.contains(QStringLiteral("tray.and.arrow.down.fill"))); // the scan found the sources
    const QStringList oneWord {"archivebox", "sparkles", "envelope", "calendar", "gearshape", "magnifyingglass",
                               "folder", "tray", "circle", "cloud", "icloud", "externaldrive", "internaldrive", "xmark"};
    QSet<QString> all = named;
    for (const QString& symbol : oneWord)
        all.insert(symbol);
    for (const QString& symbol : all) {
        SCOPED_TRACE(symbol.toStdString());
        EXPECT_TRUE(Icons::isKnownSymbol(symbol));
    }
}

TEST(Icons, EveryKnownSymbolDrawsSomethingOtherThanTheUnknownMark)
{
    const QImage unknown = Icons::pixmap(QStringLiteral("no.such.symbol"), 24, Qt::black, 1.0).toImage();
    for (const QString& symbol : Icons::knownSymbols()) {
        SCOPED_TRACE(symbol.toStdString());
        const QImage image = Icons::pixmap(symbol, 24, Qt::black, 1.0).toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_GT(visiblePixels(image), 12);
        if (symbol != QLatin1String("circle")) {
            EXPECT_NE(image, unknown);
        }
    }
}

TEST(Icons, EveryKnownSymbolHasABundledDrawingAndEveryDrawingASymbol)
{
    const QStringList known = Icons::knownSymbols();
    for (const QString& symbol : known) {
        SCOPED_TRACE(symbol.toStdString());
        const QString path = Icons::drawingPath(symbol);
        ASSERT_TRUE(QFile::exists(path));
        QImageReader reader(path);
        reader.setScaledSize(QSize(32, 32));
        const QImage drawn = reader.read();
        ASSERT_FALSE(drawn.isNull()) << reader.errorString().toStdString();
        for (int size : {12, 16, 24, 48})
            EXPECT_GT(visiblePixels(Icons::pixmap(symbol, size, Qt::black, 1.0).toImage()), size / 2) << size;
    }
    QStringList files = QDir(QStringLiteral(TARNWICK_SOURCE_DIR "/ui/kit/icons"))
                            .entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    for (QString& file : files)
        file.chop(4);
    files.sort();
    EXPECT_EQ(files.join(u' ').toStdString(), known.join(u' ').toStdString());
    EXPECT_TRUE(Icons::drawingPath(QStringLiteral("no.such.symbol")).isEmpty());
}

TEST(Icons, TheDesktopsIconThemeChangesNoPixel)
{
    const auto renderAll = [] {
        QPixmapCache::clear();
        QList<QImage> images;
        for (const QString& symbol : Icons::knownSymbols())
            images << Icons::pixmap(symbol, 24, Qt::black, 1.0).toImage();
        return images;
    };
    // First with the desktop's theme the application installs, then with none.
    Icons::installIconTheme();
    const QList<QImage> before = renderAll();
    QIcon::setThemeSearchPaths({QStringLiteral(TARNWICK_SOURCE_DIR)});
    QIcon::setThemeName(QStringLiteral("no-such-theme"));
    QIcon::setFallbackThemeName(QStringLiteral("no-such-theme"));
    const QList<QImage> after = renderAll();
    ASSERT_EQ(before.size(), after.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(Icons::knownSymbols()[i].toStdString());
        EXPECT_EQ(before[i], after[i]);
    }
}

TEST(Icons, InkTakesTheColourAndWhiteInkCutsOut)
{
    const QImage black = Icons::pixmap(QStringLiteral("checkmark.circle.fill"), 32, Qt::black, 1.0).toImage();
    const QImage red = Icons::pixmap(QStringLiteral("checkmark.circle.fill"), 32, Qt::red, 1.0).toImage();
    // The disc above the tick is ink; the tick itself is cut out of it.
    EXPECT_GT(qAlpha(black.pixel(16, 5)), 200);
    EXPECT_EQ(QColor(red.pixel(16, 5)).rgb(), QColor(Qt::red).rgb());
    EXPECT_LT(qAlpha(black.pixel(14, 21)), 60);
    // Outside the disc nothing is drawn.
    EXPECT_EQ(qAlpha(black.pixel(0, 0)), 0);
}

TEST(Icons, EachKindOfDestinationHasItsOwnDrawing)
{
    // A cloud drive, a removable drive and a folder on this computer must not
    // look alike, and the archive is a box, not a star.
    const auto image = [](const char* symbol) {
        return Icons::pixmap(QString::fromLatin1(symbol), 24, Qt::black, 1.0).toImage();
    };
    const char* distinct[] = {"icloud", "externaldrive", "folder", "internaldrive", "archivebox", "sparkles",
                              "books.vertical"};
    for (const char* a : distinct) {
        for (const char* b : distinct) {
            if (qstrcmp(a, b) != 0) {
                EXPECT_NE(image(a), image(b)) << a << " / " << b;
            }
        }
    }
}

// Tarnwick's own icon is a drawing of its own at every size a desktop asks for
// (a filled tile, clear corners), and the desktop entry is given that same drawing.
TEST(Icons, TheApplicationHasOneIconOfItsOwnAtEverySize)
{
    const QIcon icon = Icons::applicationIcon();
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 32, 48, 256}) {
        SCOPED_TRACE(size);
        const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(size, size));
        EXPECT_GT(visiblePixels(image), size * size * 3 / 4);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    }
    QFile bundled(Icons::applicationIconPath());
    QFile installed(QStringLiteral(TARNWICK_SOURCE_DIR "/ui/kit/appicon/tarnwick.svg"));
    ASSERT_TRUE(bundled.open(QIODevice::ReadOnly) && installed.open(QIODevice::ReadOnly));
    EXPECT_EQ(bundled.readAll(), installed.readAll());
}

} // namespace
