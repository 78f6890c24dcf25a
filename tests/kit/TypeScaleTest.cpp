/*
 * Holds the kit's style sheet and the project's sources to one type scale and a 4-pixel spacing
 * grid. Regular expressions pull the literal numbers out of the sheet and the source text, and the
 * tests compare them with Style::typeScale() or test them for divisibility by 4. Sizes and
 * spacings written as named constants are not numbers to these patterns and pass. Since a pattern
 * that finds nothing would pass too, the finders have tables of samples of their own, and the
 * scans require a minimum of findings or files.
 */
#include "ui/kit/Style.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <utility>

namespace {

QString kitFolder()
{
    // The macro must expand to a string literal, since the path is joined to it at compile time.
    return QStringLiteral(TARNWICK_SOURCE_DIR "/ui/kit");
}

// Every font size written as a number in `text`: "font-size: Npx" and the
// arguments of setPixelSize / setPointSize.
QList<double> literalFontSizes(const QString& text)
{
    // Group 1 holds the number of a "font-size:" rule, group 2 the argument of a setter. A match
    // fills just one of them, which is why the loop below falls back to group 2 when group 1 is
    // empty. Pixels and points are measured against the same scale.
    static const QRegularExpression sizes(QStringLiteral(
        R"(font-size\s*:\s*(\d+(?:\.\d+)?)\s*(?:px|pt)|set(?:Pixel|Point)Size(?:F)?\s*\(\s*(\d+(?:\.\d+)?)\s*\))"));
    QList<double> found;
    for (const auto& match : sizes.globalMatch(text))
        found << (match.captured(1).isEmpty() ? match.captured(2) : match.captured(1)).toDouble();
    return found;
}

bool onTheScale(double size)
{
    // The list holds whole numbers, so the cast alone would let 10.5 pass as 10; comparing the
    // cast value with the original rejects it.
    return Style::typeScale().contains(int(size)) && double(int(size)) == size;
}

TEST(TypeScale, HasFiveOrSixSizesSmallestFirst)
{
    const QList<int> scale = Style::typeScale();
    EXPECT_GE(scale.size(), 5);
    EXPECT_LE(scale.size(), 6);
    for (qsizetype i = 1; i < scale.size(); ++i)
        EXPECT_LT(scale[i - 1], scale[i]);
}

TEST(TypeScale, TheStyleSheetNamesOnlySizesOfTheScale)
{
    const QList<double> sizes = literalFontSizes(Style::styleSheet());
    ASSERT_FALSE(sizes.isEmpty()); // the text styles are in the sheet
    QSet<int> used;
    for (double size : sizes) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(onTheScale(size));
        used.insert(int(size));
    }
    EXPECT_LE(used.size(), 6);
}

// The path and text of every source file (.cpp, .h) directly under `folder`.
QList<std::pair<QString, QString>> sourcesIn(const QString& folder)
{
    QList<std::pair<QString, QString>> sources;
    // Without the Subdirectories flag the iterator stays in this one folder.
    QDirIterator files(folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        // A failed open marks the test as failed but does not stop it; the file is then listed
        // with empty text.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        sources.append({path, QString::fromUtf8(file.readAll())});
    }
    return sources;
}

TEST(TypeScale, KitSourcesNameNoFontSizeOffTheScale)
{
    const auto sources = sourcesIn(kitFolder());
    for (const auto& [path, text] : sources) {
        for (double size : literalFontSizes(text)) {
            SCOPED_TRACE(path.toStdString());
            EXPECT_TRUE(onTheScale(size)) << size;
        }
    }
    // Guards against a wrong folder, where the loop would have nothing to check and pass.
    EXPECT_GE(sources.size(), 4);
}

TEST(TypeScale, TheFinderSeesEveryWayOfNamingASize)
{
    // The source check above is only as good as its pattern.
    struct Case {
        const char* text;
        QList<double> sizes;
    };
    // The last two samples expect no numbers: a named constant and a %1 placeholder carry no
    // literal size.
    const Case cases[] = {
        {"QLabel { font-size: 14px; }", {14}},
        {"\"font-size:9pt\"", {9}},
        {"font.setPixelSize(17);", {17}},
        {"font.setPointSizeF( 10.5 );", {10.5}},
        {"font.setPixelSize(Style::TypeScale::body);", {}},
        {"font-size: %1px", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(literalFontSizes(QString::fromLatin1(c.text)), c.sizes);
    }
}

TEST(TypeScale, EveryTextStyleOfTheViewsIsOnTheScale)
{
    for (const char* name : {"caption2", "caption", "footnote", "subheadline", "callout", "body", "headline", "title3",
                             "title2", "title", "largeTitle", "hero"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(onTheScale(Style::textStyleSize(QString::fromLatin1(name))));
    }
    // An unknown style answers 0 instead of falling back to some real size.
    EXPECT_EQ(Style::textStyleSize(u"no such style"), 0);
}

TEST(Spacing, TheStyleSheetPadsOnTheGrid)
{
    // Takes the whole value up to ; or }, for padding and its one-sided forms. "padding: 4px 8px;"
    // gives "4px 8px", from which the second pattern reads 4 and 8.
    static const QRegularExpression paddings(QStringLiteral(R"(padding(?:-\w+)?\s*:\s*([^;}]+))"));
    static const QRegularExpression number(QStringLiteral(R"((\d+)px)"));
    int seen = 0;
    for (const auto& padding : paddings.globalMatch(Style::styleSheet())) {
        for (const auto& value : number.globalMatch(padding.captured(1))) {
            SCOPED_TRACE(padding.captured(0).toStdString());
            EXPECT_EQ(value.captured(1).toInt() % 4, 0);
            ++seen;
        }
    }
    EXPECT_GT(seen, 4);
}

} // namespace

namespace {

// The numbers written into the layout calls of `text` (margins, spacings,
// paddings); names such as Style::Space::m are not numbers and pass.
QList<int> literalSpacings(const QString& text)
{
    // The argument part runs to the last ) before a ; or {, so that calls nested in the arguments
    // do not end it early.
    static const QRegularExpression calls(QStringLiteral(
        R"(\b(?:setPadding|setContentsMargins|setSpacing|addSpacing|Widgets::row|Widgets::column)\s*\(([^;{]*)\))"));
    // A number counts only when it stands alone between separators, so digits inside a name are
    // passed over. The closing separator is looked at but not consumed, which leaves it free to
    // open the next number, as in "0,0".
    static const QRegularExpression number(QStringLiteral(R"((?:^|[(,\s?:])(\d+)\s*(?=[,):]|$))"));
    QList<int> found;
    for (const auto& call : calls.globalMatch(text)) {
        for (const auto& value : number.globalMatch(call.captured(1)))
            found << value.captured(1).toInt();
    }
    return found;
}

// Every number in the layout calls of the sources under `folder` is a
// multiple of 4.
void expectSpacingOnTheGrid(const QString& folder)
{
    const auto sources = sourcesIn(folder);
    for (const auto& [path, text] : sources) {
        for (int value : literalSpacings(text)) {
            SCOPED_TRACE(path.toStdString());
            EXPECT_EQ(value % 4, 0) << value;
        }
    }
    EXPECT_GT(sources.size(), 0) << folder.toStdString();
}

TEST(Spacing, KitSourcesSpaceOnTheGrid)
{
    struct Case {
        const char* text;
        QList<int> numbers;
    };
    // These samples test the finder, not the grid, so 6, 10 and 18 are fine here. Both branches of
    // a ?: are reported, which is why the fifth sample gives five numbers for four arguments.
    const Case cases[] = {
        {"layout->setContentsMargins(0, 0, 0, 0);", {0, 0, 0, 0}},
        {"Widgets::row(10, this);", {10}},
        {"Widgets::setPadding(row, Style::Space::l, 6, pad, 2);", {6, 2}},
        {"column->addSpacing(Style::Space::xs);", {}},
        {"stack->setContentsMargins(indented ? 18 : 0, 0, 0, 0);", {18, 0, 0, 0, 0}},
        {"stack->setContentsMargins(indented ? Style::Space::l : 0, 0, 0, 0);", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(literalSpacings(QString::fromLatin1(c.text)), c.numbers);
    }
    expectSpacingOnTheGrid(kitFolder());
}

// The pages and the window lay out with the kit's grid too, so a page's
// margins line up with the cards and sheets the kit draws.
TEST(Spacing, PageSourcesSpaceOnTheGrid)
{
    for (const char* folder : {"/ui/mainwindow", "/ui/shell"}) {
        SCOPED_TRACE(folder);
        expectSpacingOnTheGrid(QStringLiteral(TARNWICK_SOURCE_DIR) + QLatin1String(folder));
    }
}

} // namespace
