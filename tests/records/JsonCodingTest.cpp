/*
 * Pins the exact text and bytes that the JSON helpers, the pretty printer and the configuration
 * backup produce, and which inputs their readers refuse. The tests build on one another: dates,
 * UUIDs and file URLs are checked as plain strings first, then the compact and pretty writers, and
 * last the backup, whose encoded form shows the same date and layout rules in a whole document.
 * Most tests walk a local table of cases and put the case's name or input in the failure trace.
 * Apart from the date helper they share no state, so they can run in any order.
 */
#include "records/CorvaneConfigBackup.h"
#include "records/JsonCoding.h"
#include "records/PrettyJson.h"

#include <gtest/gtest.h>

using JsonCoding::Json;

namespace {

// Builds dates directly in UTC, so expected values do not depend on the time zone of the machine
// running the tests. The milliseconds default to zero and are passed only where a fraction has to
// be dropped.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

} // namespace

TEST(JsonCodingTest, DatesAreWrittenInWholeUtcSeconds)
{
    struct Case {
        const char* name;
        QDateTime date;
        const char* text;
    };
    // The half second before 1970 shows that the fraction is dropped by rounding down, not toward
    // zero. 23:59:59.500 is -500 ms from the epoch: rounding down gives second -1, which is
    // 23:59:59, while integer division would give 0 and print 1970-01-01T00:00:00Z. In the offset
    // case, 16:15:30 less 8 hours is 08:15:30Z.
    const Case cases[] = {
        { "fraction dropped", utc(2025, 3, 1, 10, 20, 30, 750), "2025-03-01T10:20:30Z" },
        { "offset converted to UTC", QDateTime(QDate(2025, 3, 1), QTime(16, 15, 30), Qt::OffsetFromUTC, 8 * 3600),
          "2025-03-01T08:15:30Z" },
        { "before 1970 keeps its second", utc(1969, 12, 31, 23, 59, 59, 500), "1969-12-31T23:59:59Z" },
        { "five-digit year", utc(20240, 4, 20, 23, 35, 2), "20240-04-20T23:35:02Z" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JsonCoding::dateString(c.date), QString::fromUtf8(c.text));
    }
}

TEST(JsonCodingTest, DatesAreReadOnlyAsInternetDateTimeInWholeSeconds)
{
    struct Case {
        const char* text;
        std::optional<QDateTime> expected;
    };
    // The first three texts name the same instant: 16:15:30 less 8 hours and 03:15:30 plus 5 hours
    // are both 08:15:30 UTC. Refused are a fraction even when zero, a missing zone, a space or
    // lower-case letters as separators, an offset without its colon, and days or hours that do not
    // exist. A year may have five digits, as the writer can produce one, but neither a leading
    // zero beyond four digits nor fewer than four digits.
    const Case cases[] = {
        { "2025-03-01T08:15:30Z", utc(2025, 3, 1, 8, 15, 30) },
        { "2025-03-01T16:15:30+08:00", utc(2025, 3, 1, 8, 15, 30) },
        { "2025-03-01T03:15:30-05:00", utc(2025, 3, 1, 8, 15, 30) },
        { "2025-03-01T08:15:30.000Z", std::nullopt },
        { "2025-03-01T08:15:30", std::nullopt },
        { "2025-03-01 08:15:30Z", std::nullopt },
        { "2025-03-01t08:15:30z", std::nullopt },
        { "2025-03-01T08:15:30+0800", std::nullopt },
        { "2025-02-30T08:15:30Z", std::nullopt },
        { "2025-03-01T24:00:00Z", std::nullopt },
        { "20240-04-20T23:35:02Z", utc(20240, 4, 20, 23, 35, 2) },
        { "020240-04-20T23:35:02Z", std::nullopt },
        { "025-03-01T08:15:30Z", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QDateTime> parsed = JsonCoding::parseDate(QString::fromUtf8(c.text));
        // Has to be an ASSERT: it leaves the test on a mismatch, so the expected value below is
        // not dereferenced when it is empty.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(*parsed, *c.expected);
            // QDateTime equality compares instants, so a result still carrying +08:00 would pass
            // the check above. This one requires the result to be expressed in UTC.
            EXPECT_EQ(parsed->timeSpec(), Qt::UTC);
        }
    }
}

TEST(JsonCodingTest, UuidsAreUpperCaseAndStrict)
{
    const QUuid uuid = QUuid::fromString(QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"));
    // QUuid's own text form is lower case and in braces, so both the case and the bare form are
    // requirements on the helper.
    EXPECT_EQ(JsonCoding::uuidString(uuid), QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"));
    EXPECT_EQ(JsonCoding::parseUuid(QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b")), uuid);
    EXPECT_EQ(JsonCoding::parseUuid(QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B")), uuid);
    // Braces, missing hyphens, a non-hex final digit and empty text are each refused. QUuid itself
    // reads the braced form, so the parser needs a stricter check of its own.
    for (const char* bad : { "{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}", "6F1C2A3B4D5E4F608A7B9C0D1E2F3A4B",
                             "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4G", "" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(JsonCoding::parseUuid(QString::fromUtf8(bad)));
    }
}

TEST(JsonCodingTest, FileUrlsArePercentEncodedAbsolutePaths)
{
    struct Case {
        const char* path;
        const char* url;
    };
    // The characters '#' and '?' must be encoded or they would start a fragment or query, and '%'
    // becomes %25 so that decoding does not take it for an escape. Non-ASCII text is encoded per
    // UTF-8 byte: 归 becomes %E5%BD%92. The last case lists punctuation that stays as it is;
    // encoding more of it would change the stored text.
    const Case cases[] = {
        { "/Users/me/Library/Mail/V10/a b/1.emlx", "file:///Users/me/Library/Mail/V10/a%20b/1.emlx" },
        { "/tmp/归档/x#1?.eml", "file:///tmp/%E5%BD%92%E6%A1%A3/x%231%3F.eml" },
        { "/a/100%/b", "file:///a/100%25/b" },
        { "/a/it's (1)+=,;:@!$&*~-_.", "file:///a/it's%20(1)+=,;:@!$&*~-_." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Both directions use the same pair, so a change to the set of encoded characters must
        // keep decoding to the original path.
        EXPECT_EQ(JsonCoding::fileURLString(QString::fromUtf8(c.path)), QString::fromUtf8(c.url));
        EXPECT_EQ(JsonCoding::pathFromFileURL(QString::fromUtf8(c.url)), QString::fromUtf8(c.path));
    }
}

TEST(JsonCodingTest, FileUrlsThatAreNotLocalAbsolutePathsAreRejected)
{
    struct Case {
        const char* url;
        std::optional<QString> path;
    };
    // Besides URLs with an empty host, the reader takes the host localhost and a bare absolute
    // path, which is percent-decoded too. A trailing slash is removed unless the path is the root
    // itself. Escapes are refused when cut short (%2), not hex (%zz), a NUL byte (%00) or not
    // valid UTF-8 once decoded (%FF).
    const Case cases[] = {
        { "file://localhost/a/b", QStringLiteral("/a/b") },
        { "/a%20b/c", QStringLiteral("/a b/c") },
        { "file:///Volumes/U/Archive/", QStringLiteral("/Volumes/U/Archive") },
        { "file:///", QStringLiteral("/") },
        { "file://server/a", std::nullopt },
        { "https://example.com/a", std::nullopt },
        { "relative/a.emlx", std::nullopt },
        { "file:///a%2", std::nullopt },
        { "file:///a%zz", std::nullopt },
        { "file:///a%00b", std::nullopt },
        { "file:///%FF", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(JsonCoding::pathFromFileURL(QString::fromUtf8(c.url)), c.path);
    }
}

TEST(JsonCodingTest, SharedEncoderIsCompactWithEscapedSlashes)
{
    // The input has "b" before "a" to show that keys come out sorted, while the array keeps its
    // order.
    const Json json = Json::parse(R"({"b":[1,-2,true,null],"a":"x/y","c":{}})");
    EXPECT_EQ(JsonCoding::encode(json), QByteArray(R"({"a":"x\/y","b":[1,-2,true,null],"c":{}})"));
    EXPECT_THROW(JsonCoding::parse("{\"a\":"), Json::parse_error);
}

TEST(PrettyJsonTest, WritesThePlatformsPrettyFormByteForByte)
{
    // The raw bytes \xc3\xa9 must come through as they are, while the quote, backslash, newline,
    // U+0001 and tab must be escaped again on output.
    const Json json = Json::parse(
        "{\"b\":[],\"a\":{\"z\":1,\"y\":\"p/q\"},\"c\":[true,null,{}],\"d\":\"\xc3\xa9\\\"\\\\\\n\\u0001\\t\","
        "\"Z\":-5}");
    // Keys sort by their bytes, so upper-case "Z" comes first.
    const QByteArray expected = "{\n"
                                "  \"Z\" : -5,\n"
                                "  \"a\" : {\n"
                                "    \"y\" : \"p\\/q\",\n"
                                "    \"z\" : 1\n"
                                "  },\n"
                                "  \"b\" : [\n"
                                "\n"
                                "  ],\n"
                                "  \"c\" : [\n"
                                "    true,\n"
                                "    null,\n"
                                "    {\n"
                                "\n"
                                "    }\n"
                                "  ],\n"
                                "  \"d\" : \"\xc3\xa9\\\"\\\\\\n\\u0001\\t\"\n"
                                "}";
    EXPECT_EQ(PrettyJson::write(json, PrettyJson::Slashes::escaped), expected);

    // The text has a single slash inside a value, so replacing that one place gives the whole
    // expected result for the other mode.
    QByteArray unescaped = expected;
    unescaped.replace("p\\/q", "p/q");
    EXPECT_EQ(PrettyJson::write(json, PrettyJson::Slashes::unescaped), unescaped);
    // An empty container at the top level also keeps the blank line between its brackets, with no
    // indentation.
    EXPECT_EQ(PrettyJson::write(Json::object(), PrettyJson::Slashes::escaped), QByteArray("{\n\n}"));
    EXPECT_EQ(PrettyJson::write(Json::array(), PrettyJson::Slashes::escaped), QByteArray("[\n\n]"));
}

// Text is copied in runs between the bytes it escapes: an escape first, last,
// alone or next to another, and text with none, come out as the platform
// writes them.
TEST(PrettyJsonTest, EscapesEveryByteItMustWhereverItStands)
{
    const struct {
        const char* text;
        const char* escaped;
        const char* unescaped;
    } cases[] = {
        {"", R"("")", R"("")"},
        {"plain", R"("plain")", R"("plain")"},
        {"/", R"("\/")", R"("/")"},
        {"\"a/b\"", R"("\"a\/b\"")", R"("\"a/b\"")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
        {"x\x01\x1fy\\", R"("x\u0001\u001fy\\")", R"("x\u0001\u001fy\\")"},
        {"\xe5\xbd\x92\x7f", "\"\xe5\xbd\x92\x7f\"", "\"\xe5\xbd\x92\x7f\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PrettyJson::write(Json(c.text), PrettyJson::Slashes::escaped), QByteArray(c.escaped));
        EXPECT_EQ(PrettyJson::write(Json(c.text), PrettyJson::Slashes::unescaped), QByteArray(c.unescaped));
    }
}

TEST(ConfigBackupTest, EncodesPrettySortedWithTheExactKeys)
{
    CorvaneConfigBackup backup;
    // The 400 ms are there to be lost in encoding.
    backup.exportedAt = utc(2025, 3, 1, 8, 15, 30, 400);
    backup.destinationPath = QStringLiteral("/Volumes/U/归档");
    backup.knownLocationRoots = { QStringLiteral("/Volumes/U/归档"), QStringLiteral("/Users/me/Mail Archive") };
    // Listed in reverse key order, so the sorted output below cannot come from insertion order.
    // The roots, in contrast, must keep the order given.
    backup.accountMergeRules = { { QStringLiteral("usergroup:工作"), QStringLiteral("工作") },
                                 { QStringLiteral("email:b@x.com"), QStringLiteral("usergroup:工作") },
                                 { QStringLiteral("email:a@x.com"), QStringLiteral("usergroup:工作") } };
    // The version and the selected prefixes are not set above, yet both must be written: the
    // version as 1 and the empty list as an empty array. Leaving the list out would make the
    // document unreadable, since decoding requires that key.
    const QByteArray expected = "{\n"
                                "  \"accountMergeRules\" : {\n"
                                "    \"email:a@x.com\" : \"usergroup:\xe5\xb7\xa5\xe4\xbd\x9c\",\n"
                                "    \"email:b@x.com\" : \"usergroup:\xe5\xb7\xa5\xe4\xbd\x9c\",\n"
                                "    \"usergroup:\xe5\xb7\xa5\xe4\xbd\x9c\" : \"\xe5\xb7\xa5\xe4\xbd\x9c\"\n"
                                "  },\n"
                                "  \"destinationPath\" : \"\\/Volumes\\/U\\/\xe5\xbd\x92\xe6\xa1\xa3\",\n"
                                "  \"exportedAt\" : \"2025-03-01T08:15:30Z\",\n"
                                "  \"knownLocationRoots\" : [\n"
                                "    \"\\/Volumes\\/U\\/\xe5\xbd\x92\xe6\xa1\xa3\",\n"
                                "    \"\\/Users\\/me\\/Mail Archive\"\n"
                                "  ],\n"
                                "  \"selectedAccountPrefixes\" : [\n"
                                "\n"
                                "  ],\n"
                                "  \"version\" : 1\n"
                                "}";
    EXPECT_EQ(backup.encoded(), expected);

    CorvaneConfigBackup roundTrip = CorvaneConfigBackup::decoded(expected);
    // The encoded date has whole seconds only, so the fraction is removed from the original before
    // comparing.
    backup.exportedAt = utc(2025, 3, 1, 8, 15, 30);
    EXPECT_EQ(roundTrip, backup);

    // An absent destination is left out of the document instead of being written as null, and it
    // reads back as absent.
    backup.destinationPath.reset();
    backup.exportedAt = utc(2026, 1, 2, 3, 4, 5);
    const QByteArray later = backup.encoded();
    EXPECT_FALSE(later.contains("destinationPath"));
    EXPECT_TRUE(later.contains("\"exportedAt\" : \"2026-01-02T03:04:05Z\""));
    EXPECT_FALSE(CorvaneConfigBackup::decoded(later).destinationPath);
}

TEST(ConfigBackupTest, DecodingRejectsDocumentsThatAreNotBackups)
{
    // Holds every key with a valid value, so each case below changes one thing and a rejection can
    // be traced to it.
    const Json valid = Json::parse(R"({"version":1,"exportedAt":"2025-03-01T08:15:30Z",
        "destinationPath":"/Volumes/U","knownLocationRoots":["/Volumes/U"],
        "accountMergeRules":{"email:a@x.com":"usergroup:g"},"selectedAccountPrefixes":["imap://A"]})");
    struct Case {
        const char* name;
        const char* key;
        std::optional<Json> value; // nullopt removes the key
        bool accepted;
    };
    // Only the destination may be missing or null; the other keys tested for absence are required.
    // Values are not converted, so the text "1" does not pass for a version number. Unknown keys
    // are accepted, which lets a document with additional settings still be read.
    const Case cases[] = {
        { "destination null reads as absent", "destinationPath", Json(nullptr), true },
        { "destination missing", "destinationPath", std::nullopt, true },
        { "unknown key ignored", "futureSetting", Json(true), true },
        { "merge rules missing", "accountMergeRules", std::nullopt, false },
        { "merge rules null", "accountMergeRules", Json(nullptr), false },
        { "merge rule value not text", "accountMergeRules", Json::parse(R"({"email:a":1})"), false },
        { "roots as one text", "knownLocationRoots", Json("/Volumes/U"), false },
        { "selected prefixes missing", "selectedAccountPrefixes", std::nullopt, false },
        { "version missing", "version", std::nullopt, false },
        { "version as text", "version", Json("1"), false },
        { "date with fraction", "exportedAt", Json("2025-03-01T08:15:30.5Z"), false },
        { "date without zone", "exportedAt", Json("2025-03-01T08:15:30"), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json document = valid;
        // This tests whether the optional holds anything, not what it holds: JSON null counts as a
        // value and is stored under the key, while nullopt erases the key.
        if (c.value)
            document[c.key] = *c.value;
        else
            document.erase(c.key);
        const QByteArray bytes = QByteArray::fromStdString(document.dump());
        // A badly formed date must surface as Json::exception just like a missing key or wrong
        // type, so callers need to catch only one type.
        if (c.accepted)
            EXPECT_NO_THROW(CorvaneConfigBackup::decoded(bytes));
        else
            EXPECT_THROW(CorvaneConfigBackup::decoded(bytes), Json::exception);
    }
    // The first input fails to parse; the second is valid JSON but not an object. Both must end in
    // the same exception family.
    EXPECT_THROW(CorvaneConfigBackup::decoded("not json"), Json::exception);
    EXPECT_THROW(CorvaneConfigBackup::decoded("[]"), Json::exception);
}
