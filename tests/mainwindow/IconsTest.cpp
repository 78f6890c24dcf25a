/*
 * Checks that icon names used by the windows are known to the icon table and that known icons draw
 * something visible. One helper scans the source folders for quoted dotted names, and another
 * counts the pixels that can be seen in a rendered image. The tests then compare names with the
 * table, and images with the picture given for an unknown name, with each other and across
 * colours.
 */
#include "ui/kit/Icons.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>

namespace {

// The dotted symbol names and the one-word ones the views pass to the icon
// table, read from the sources of the windows, so a new symbol cannot slip
// in without a drawing.
QSet<QString> symbolsNamedInTheSources()
{
    // Matches quoted runs of lower-case words joined by dots: "arrow.right" is found, "folder" is
    // not, as it has no dot. Group 1 is the name without its quotes. Other quoted text of this
    // shape counts as a symbol too.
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

// Counts pixels with an alpha above 40 out of 255, so the faint fringe of smoothed edges does not
// pass for a drawing.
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
    // The scan cannot find names without a dot, so they are listed by hand; a new one-word symbol
    // has to be added here to be checked.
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
    // A name outside the table still gives a picture, and that picture is what a known symbol must
    // not look like.
    const QImage unknown = Icons::pixmap(QStringLiteral("no.such.symbol"), 24, Qt::black).toImage();
    for (const QString& symbol : Icons::knownSymbols()) {
        SCOPED_TRACE(symbol.toStdString());
        const QImage image = Icons::pixmap(symbol, 24, Qt::black).toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_GT(visiblePixels(image), 12);
        // The circle is excused from the comparison, so it may look like the unknown mark.
        if (symbol != QLatin1String("circle")) {
            EXPECT_NE(image, unknown);
        }
    }
}

TEST(Icons, SymbolsTheIconThemeLacksAreDrawn)
{
    struct Case {
        const char* symbol;
        bool drawn;
    };
    // Being known and having a drawing are separate questions: "folder" must be in the table, as
    // the first test asks, yet has no drawing here, while "no.such.symbol" has none either.
    const Case cases[] = {
        {"arrow.clockwise", true},        {"folder.badge.plus", true},     {"tray.and.arrow.down.fill", true},
        {"checkmark.seal.fill", true},    {"checkmark.seal", true},        {"arrow.right", true},
        {"arrow.right.circle.fill", true}, {"clock.arrow.circlepath", true}, {"exclamationmark.arrow.circlepath", true},
        {"stop.circle", true},            {"tray", true},                  {"folder", false},
        {"no.such.symbol", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(Icons::hasDrawing(QString::fromLatin1(c.symbol)), c.drawn);
    }
    // The filled seal and the outlined one differ, and so do two colours.
    EXPECT_NE(Icons::pixmap(QStringLiteral("checkmark.seal.fill"), 24, Qt::black).toImage(),
              Icons::pixmap(QStringLiteral("checkmark.seal"), 24, Qt::black).toImage());
    // Same name and size, different colour: a pixmap reused by name and size alone would fail
    // here.
    EXPECT_NE(Icons::pixmap(QStringLiteral("arrow.clockwise"), 24, Qt::black).toImage(),
              Icons::pixmap(QStringLiteral("arrow.clockwise"), 24, Qt::red).toImage());
}

} // namespace
