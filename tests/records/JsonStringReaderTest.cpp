/*
 * Checks a reader of single JSON strings against the JSON library, which serves as the reference.
 * One table of valid and damaged strings feeds two tests: the library first says what a string
 * means or that it is refused, then reading, skipping and comparing must reach the same verdict.
 * The read position is passed by reference and on success must stand just past the closing quote,
 * so it is set anew before another call. The remaining tests cover cut-off input and calls that
 * start inside a string.
 */
#include "records/JsonStringReader.h"

#include "records/JsonCoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Every string the JSON library reads, and every one it refuses, with the
// reasons it refuses them.
struct Case {
    const char* name;
    std::string quoted; // the string as it stands in a document, quotes included
};

// Mixes three kinds of content so that the reader has to change between them many times. The first
// condition wins: 0, 97 and 1261 (13 × 97) give escapes, 13 and 26 give a raw three-byte
// character, and the rest give plain letters, so the 12 rounds between 13 and 26 make a run of 48
// plain bytes.
std::string longMixed()
{
    std::string text = "\"";
    for (int i = 0; i < 20000; ++i)
        text += i % 97 == 0 ? "\\n\\u4e2d\\ud83d\\ude00" : (i % 13 == 0 ? "\xE4\xB8\xAD" : "abcd");
    return text + "\"";
}

// 1,048,576 plain bytes between the quotes, with no escape to interrupt the run.
std::string longPlain()
{
    return "\"" + std::string(1 << 20, 'x') + "\"";
}

std::vector<Case> cases()
{
    std::string printable = "\"";
    // Runs from the space to 0x7E. The quote and the backslash get a backslash in front, since a
    // bare quote would end the string and a bare backslash would start an escape.
    for (char c = 0x20; c < 0x7F; ++c) {
        if (c == '"' || c == '\\')
            printable.push_back('\\');
        printable.push_back(c);
    }
    printable += "\"";
    // Some literals are split after a hex escape, as in "\x7F" "b", because C++ would otherwise
    // take the following b as one more hex digit. The raw NUL case passes its length, 5, since a
    // string built from the bare literal would end at the NUL.
    return {
        {"empty", "\"\""},
        {"plain", "\"hello world\""},
        {"seven bytes", "\"abcdefg\""},
        {"eight bytes", "\"abcdefgh\""},
        {"nine bytes", "\"abcdefghi\""},
        {"a quote right after eight plain bytes", "\"abcdefgh\\\"ij\""},
        {"every printable character", printable},
        {"delete as it is", "\"a\x7F" "b\""},
        {"short escapes", "\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t\""},
        {"escape first and last", "\"\\tmiddle\\n\""},
        {"unicode escapes of every width", "\"\\u0041 \\u00e9 \\u4e2d \\uFFFF \\u07FF \\u0800\""},
        {"upper-case hex digits", "\"\\u00E9\\u00C9\""},
        {"an escaped NUL", "\"a\\u0000b\""},
        {"a surrogate pair", "\"\\ud83d\\ude00\""},
        {"a surrogate pair in capitals", "\"x\\uD83D\\uDE00y\""},
        {"the highest pair", "\"\\udbff\\udfff\""},
        {"UTF-8 of every length", "\"\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xEF\xBF\xBF\""},
        {"a byte-order mark at the start", "\"\xEF\xBB\xBF" "abc\""},
        {"UTF-8 next to escapes", "\"\xE4\xB8\xAD\\n\xE6\x96\x87\\\"\""},
        {"a high surrogate alone at the end", "\"abc\\ud83d\""},
        {"a high surrogate before a letter", "\"\\ud83dx\""},
        {"two high surrogates", "\"\\ud83d\\ud83d\""},
        {"a high surrogate before a plain escape", "\"\\ud83d\\u0041\""},
        {"a high surrogate before a short escape", "\"\\ud83d\\n\""},
        {"a low surrogate alone", "\"\\ude00\""},
        {"a low surrogate before a high one", "\"\\ude00\\ud83d\""},
        {"three hex digits", "\"\\u12\""},
        {"a letter that is no hex digit", "\"\\u12G4\""},
        {"a cut escape in the pair", "\"\\ud83d\\ude\""},
        {"an unknown escape", "\"\\x41\""},
        {"an escaped apostrophe", "\"\\'\""},
        {"a backslash at the very end", "\"abc\\"},
        {"a raw control character", "\"a\x01" "b\""},
        {"a raw unit separator", "\"\x1F\""},
        {"a raw tab", "\"a\tb\""},
        {"a raw line feed", "\"a\nb\""},
        {"a raw NUL", std::string("\"a\0b\"", 5)},
        {"a lone continuation byte", "\"a\x80" "b\""},
        {"an overlong slash", "\"\xC0\xAF\""},
        {"an overlong two-byte form", "\"\xC1\xBF\""},
        {"an overlong three-byte form", "\"\xE0\x80\xAF\""},
        {"an overlong four-byte form", "\"\xF0\x80\x80\xAF\""},
        {"an encoded surrogate", "\"\xED\xA0\x80\""},
        {"beyond U+10FFFF", "\"\xF4\x90\x80\x80\""},
        {"a lead byte that never starts a sequence", "\"\xF5\x80\x80\x80\""},
        {"a byte never in UTF-8", "\"\xFF\""},
        {"a sequence cut by the quote", "\"\xE4\xB8\""},
        {"a sequence cut by a letter", "\"\xE4" "a\xAD\""},
        {"invalid UTF-8 after an escape", "\"\\n\xC0\xAF\""},
        {"no closing quote", "\"abc"},
        {"no closing quote after UTF-8", "\"\xE4\xB8\xAD"},
        {"no closing quote after an escape", "\"\\n"},
        {"very long with escapes and UTF-8", longMixed()},
        {"very long and plain", longPlain()},
    };
}

// Turns the library's exception into an empty optional, so that refused and read strings can be
// compared in one way. The size goes to fromUtf8 so that an escaped NUL does not end the text
// early. fromUtf8 also drops a byte-order mark at the start, which makes "abc" the expected text
// of that case.
std::optional<QString> libraryReading(const std::string& quoted)
{
    try {
        const std::string text = JsonCoding::Json::parse(quoted).get<std::string>();
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

TEST(JsonStringReader, readsWhatTheJsonLibraryReadsAndDeclinesWhatItRefuses)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> expected = libraryReading(c.quoted);
        // What follows the string in a document is not read.
        const std::string document = c.quoted + ",1}";
        const char* at = document.data();
        QString text;
        const bool taken = JsonStringReader::read(at, document.data() + document.size(), text);
        EXPECT_EQ(taken, expected.has_value());
        // When the two verdicts differ, the check above has already failed, and there may be no
        // expected text to dereference.
        if (!taken || !expected)
            continue;
        EXPECT_EQ(text, *expected);
        // The position must be that of the comma: after "abcdefg", nine bytes with its quotes, it
        // is offset 9.
        EXPECT_EQ(at, document.data() + c.quoted.size());
    }
}

TEST(JsonStringReader, declinesWhatIsNoStringAndStopsAtTheEndOfTheBytes)
{
    const std::string bytes = "\"abcdefghijklmnop\"";
    struct Bounds {
        const char* name;
        size_t from;
        size_t to;
    };
    // Offsets into the 18 bytes above, with the end excluded. The bytes after the end are still
    // there in memory, closing quote included, so a reader that runs past its limit would find a
    // whole string and return true. The range 0 to 5 leaves the quote and four letters.
    const Bounds bounds[] = {
        {"nothing", 0, 0},
        {"no opening quote", 1, bytes.size()},
        {"the closing quote cut off", 0, bytes.size() - 1},
        {"cut inside the first eight bytes", 0, 5},
        {"only the opening quote", 0, 1},
    };
    for (const Bounds& b : bounds) {
        SCOPED_TRACE(b.name);
        const char* at = bytes.data() + b.from;
        QString text;
        EXPECT_FALSE(JsonStringReader::read(at, bytes.data() + b.to, text));
    }
}

TEST(JsonStringReader, skipsAndFindsTheExpectedTextExactlyWhereItReadsThatText)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> expected = libraryReading(c.quoted);
        const std::string document = c.quoted + ",1}";
        const char* const end = document.data() + document.size();
        const char* skipped = document.data();
        // Skipping produces no text but has to be as strict as reading: a string with a bad escape
        // or invalid UTF-8 is not skipped either.
        EXPECT_EQ(JsonStringReader::skip(skipped, end), expected.has_value());
        if (expected) {
            EXPECT_EQ(skipped, document.data() + c.quoted.size());
        }
        if (!expected) {
            // Not even the bytes between the quotes count as its text.
            const std::string inner = c.quoted.size() >= 2 ? c.quoted.substr(1, c.quoted.size() - 2) : std::string();
            const char* at = document.data();
            EXPECT_FALSE(JsonStringReader::equals(at, end, inner));
            continue;
        }
        // Compares with the decoded text, not with the bytes in the document, so an escape in the
        // document has to match the character it stands for. The view points into this array,
        // which therefore needs a name and must outlive it.
        const QByteArray utf8 = expected->toUtf8();
        const std::string_view text(utf8.constData(), size_t(utf8.size()));
        const char* at = document.data();
        EXPECT_TRUE(JsonStringReader::equals(at, end, text));
        EXPECT_EQ(at, document.data() + c.quoted.size());
        // A string that is merely the beginning of the text asked for must not match; below,
        // neither may one that goes on after it.
        const std::string longer = std::string(text) + "x";
        at = document.data();
        EXPECT_FALSE(JsonStringReader::equals(at, end, longer));
        // An empty text has no last byte to take away or change.
        if (!text.empty()) {
            at = document.data();
            EXPECT_FALSE(JsonStringReader::equals(at, end, text.substr(0, text.size() - 1)));
            std::string changed(text);
            // Picks r if the last byte is already q, so the changed text differs from the original
            // in every case.
            changed.back() = changed.back() == 'q' ? 'r' : 'q';
            at = document.data();
            EXPECT_FALSE(JsonStringReader::equals(at, end, changed));
        }
    }
}

TEST(JsonStringReader, readsAndComparesTheRestOfAStringAfterAPrefixTakenByTheCaller)
{
    const std::string document = "\"single:/a\\u0001\u4e2d\",";
    const char* const end = document.data() + document.size();
    // The quote is one byte and "single:" seven, so the rest starts at offset 8. It holds one
    // character as an escape and one as raw UTF-8.
    const char* at = document.data() + 8; // past the quote and "single:"
    QString text;
    ASSERT_TRUE(JsonStringReader::readRest(at, end, text));
    EXPECT_EQ(text, QStringLiteral("/a\u0001\u4e2d"));
    EXPECT_EQ(*at, ',');
    at = document.data() + 8;
    EXPECT_TRUE(JsonStringReader::restEquals(at, end, "/a\x01\xE4\xB8\xAD"));
    EXPECT_EQ(*at, ',');
    at = document.data() + 8;
    EXPECT_FALSE(JsonStringReader::restEquals(at, end, "/a\x01"));

    // A byte-order mark is dropped only at the start of the whole string.
    const std::string marked = "\"single:\xEF\xBB\xBFx\",";
    at = marked.data() + 8;
    ASSERT_TRUE(JsonStringReader::readRest(at, marked.data() + marked.size(), text));
    EXPECT_EQ(text, QStringLiteral("\uFEFFx"));
    at = marked.data() + 8;
    EXPECT_TRUE(JsonStringReader::restEquals(at, marked.data() + marked.size(), "\xEF\xBB\xBFx"));
    // Written as an escape, the mark is dropped at the start of the whole string too.
    const std::string escapedMark = "\"\\ufeffx\"";
    at = escapedMark.data();
    EXPECT_TRUE(JsonStringReader::equals(at, escapedMark.data() + escapedMark.size(), "x"));
}

} // namespace
