/*
 * Runs literal message texts through the preview clean-up functions: markup to plain text,
 * signature cutting, and the spotting and removal of style-sheet lines. Results are compared
 * exactly, so a lost space or line break is a failure too. The tables name the failing row through
 * SCOPED_TRACE, and EXPECT_EQ lets the remaining rows run after it.
 */
#include "mailstore/PreviewCleanup.h"

#include <gtest/gtest.h>

using namespace MailDataScanner;

namespace {

struct Case {
    const char* name;
    QString input;
    QString expected;
};

// One unbroken run of x, so that nothing in the filler can pass for a closing phrase or a dash
// line.
QString body(int characters)
{
    return QString(characters, u'x');
}

} // namespace

TEST(PreviewCleanup, HtmlBecomesReadablePlainText)
{
    // The escaped entity row needs two steps of decoding: "&amp;lt;" gives "&lt;", and that gives
    // "<".
    const Case cases[] = {
        {"style gone, paragraph and break kept",
         "<html><head><STYLE type=\"text/css\">p { color: red; }</STYLE></head>"
         "<body><p>Tom &amp; Jerry</p>line one<BR/>line two</body></html>",
         "Tom & Jerry\nline one\nline two"},
        {"script gone", "<script>alert('x')</script>Hello", "Hello"},
        {"escaped entity ends as <", "a &amp;lt; b", "a < b"},
        {"six entities", "&nbsp;&quot;x&quot; &#39;y&#39; &gt; &lt;", "\"x\" 'y' > <"},
        {"leading style-sheet rules", "body { margin: 0 }\n.note { color: red }\n#top{x:1}\nReal text", "Real text"},
        {"leaked MIME lines dropped",
         "This is a multi-part message in MIME format.\nCONTENT-TYPE: text/plain\n--=_Part_12_345\nHello",
         "Hello"},
        {"dash line keeps its line break", "first line\n--\nsecond", "first line\n\nsecond"},
        {"blank runs and empty lines tidied", "a \t  b\n\n\n\n\nc\t", "a b\n\nc"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plainPreviewText(c.input), c.expected);
    }
}

TEST(PreviewCleanup, SignatureCutNeedsTwelveCharactersBefore)
{
    const QString longBody = body(200);
    // "Hi all" and its line break are 7 characters, too few, so the "--" after them stays; the
    // Chinese sentence has 20 and its closing is cut. A cut keeps the line break before the
    // closing.
    const Case cases[] = {
        {"closing first keeps all", "Thanks,\n" + body(300), "Thanks,\n" + body(300)},
        {"Best regards after the body", longBody + "\nBest regards\nAlice", longBody + "\n"},
        {"Chinese closing", u"这是一封关于季度报告的邮件，请查收附件。\n此致\n张三"_qs, u"这是一封关于季度报告的邮件，请查收附件。\n"_qs},
        {"earliest qualifying cut wins", longBody + u"\n此致\n--\n"_qs, longBody + "\n"},
        {"sent from footer", longBody + "\nSent from my iPhone", longBody + "\n"},
        {"short content before is ignored", "Hi all\n--\nrest", "Hi all\n--\nrest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stripSignatureContent(c.input), c.expected);
    }
}

TEST(PreviewCleanup, StyleSheetLinesAreRecognised)
{
    struct LineCase {
        const char* line;
        bool noise;
    };
    const LineCase cases[] = {
        {"td { padding: 0 }", true},
        {"font: 10pt Arial; width: 100%", true},
        {"text-align: left; color: red", false},
        {"Please fill in a name in {braces}", true},
        {"a{}", false}, // too short to judge
        {"@media screen { x }", true},
        {"Meeting moved to Tuesday", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(looksLikeCSSNoiseLine(c.line), c.noise);
    }
    // Both noise lines go together with their line breaks, leaving no blank line between the kept
    // ones.
    EXPECT_EQ(normalizedPreviewFormatting("keep\ntd { padding: 0 }\nfont: 1; width: 2\nend"), "keep\nend");
}

TEST(PreviewCleanup, LeadingStyleSheetIsStrippedBeforeEverythingElse)
{
    EXPECT_EQ(stripLeadingCSSNoise("  @font-face { font-family: X }\n.a { b: c }\n\nHello world."), "Hello world.");
    // Text shaped like a rule is taken for one.
    EXPECT_EQ(stripLeadingCSSNoise("Hello {world}\nmore"), "more");
    // No brace follows, so the text comes back untouched.
    EXPECT_EQ(stripLeadingCSSNoise("Hello there"), "Hello there");
}
