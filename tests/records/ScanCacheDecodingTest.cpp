/*
 * Holds the fast decoder of the scan cache to the shared JSON coder: for the same bytes both must
 * give the same cache, or both must fail with a JSON error. Small builders make caches with varied
 * messages, or put hand-written JSON into an otherwise valid document, and the tests then damage
 * or reorder those bytes. Two decoded caches are compared by encoding them again. Further tests
 * look at what that comparison cannot show: which identity members are written, whether memory is
 * given back while reading, and which strings share one copy.
 */
#include "records/ScanCacheDecoding.h"

#include "platform/LargeBuffers.h"

#include "records/CorvaneModelsJson.h"
#include "records/JsonCoding.h"
#include "records/MailIndexIdentityFields.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// Builds a message whose optional parts depend on n, so that a run of messages mixes the shapes.
// Even numbers carry an index identity, multiples of 4 also a number in it, and multiples of 3 an
// attachment: 0 has all of these, 1 none, 2 an identity without a number, 3 just an attachment.
// Other tests search the encoded text for values of message 0, such as size 1000 and date
// 2024-03-05T06:07:00Z, so changing these formulas breaks their replacements.
MailMessageRecord message(int n, const QString& subject)
{
    MailMessageRecord record;
    record.id = QStringLiteral("/Users/me/Library/Mail/V10/INBOX.mbox/Messages/%1.emlx").arg(n);
    record.fileURL = record.id;
    record.relatedMessageFileURLs = QStringList{record.id};
    record.subject = subject;
    record.sender = QStringLiteral("张三 <zhang@example.com>");
    record.recipients = QStringLiteral("li@example.com");
    record.date = QDateTime::fromSecsSinceEpoch(1709618820 + n, Qt::UTC);
    record.mailbox = QStringLiteral("INBOX");
    record.accountIdentifier = QStringLiteral("imap://3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    record.messageSize = 1000 + n;
    record.preview = QStringLiteral("正在加载正文预览...");
    if (n % 2 == 0) {
        std::optional<qint64> number;
        // These numbers lie far above 2^53. Read through a double they would lose n, since doubles
        // of this size are 1024 apart, so they show that the number stays an integer all the way.
        if (n % 4 == 0)
            number = 0x7ff0000000000000LL + n;
        // Subject, sender address, date and size repeat what the record itself holds, which is the
        // case where the written cache can leave them out.
        record.indexIdentity = MailIndexIdentity {QStringLiteral("9a8b7c6d5e4f30211203f4e5d6c7b8a9"),
                                                  number,
                                                  QStringLiteral("zhang@example.com"),
                                                  subject,
                                                  1709618820 + n,
                                                  1000 + n};
    }
    if (n % 3 == 0) {
        MailAttachmentRecord attachment;
        attachment.id = QUuid::fromString(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
        attachment.fileName = QStringLiteral("报告 [final].pdf");
        attachment.mimeType = QStringLiteral("PDF 文档");
        attachment.estimatedSize = 300;
        record.attachments = {attachment};
    }
    return record;
}

// A message that carries every member, with texts that need escapes and
// characters outside the basic plane.
MailMessageRecord fullMessage()
{
    // Starts from message 3 because a multiple of 3 brings the attachment that is given a source
    // file below; without one, first() would have nothing to return.
    MailMessageRecord record = message(3, QStringLiteral("“引号” \\ \"q\" \u0001 😀 é"));
    record.accountName = QStringLiteral("工作 <work>");
    record.isImportedMailbox = false;
    // The space, percent sign, hash and question mark have meanings of their own in a URL, so the
    // path comes back unchanged only if they are escaped on writing and restored on reading.
    record.relatedMessageFileURLs = QStringList{record.id, QStringLiteral("/Users/me/Mail/a b%/c#d?.emlx")};
    record.messageIdentifier = QStringLiteral("<a\"b@example.com>");
    // The empty identifier has to stay in the list as an entry of its own.
    record.referencedMessageIdentifiers = QStringList{QStringLiteral("<x@y>"), QString()};
    record.attachments.first().sourceFileURL = QStringLiteral("/tmp/附件 1.pdf");
    // An attachment with nothing but an id set, beside the filled one.
    MailAttachmentRecord bare;
    bare.id = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-000000000001}"));
    record.attachments.append(bare);
    return record;
}

// Builds a cache of count messages whose subjects go round the six texts below. Without ids, the
// optional members at the end stay unset; with them, the ids follow the order of the messages. A
// count of 0 with ids gives a valid document with an empty "messages" array, which the two helpers
// after this one build on.
MailScanCache cacheOf(int count, bool withIDs)
{
    // Subjects that hold what the cut must not be fooled by: quotes, escapes,
    // brackets and commas inside strings.
    const QStringList subjects = {QStringLiteral("plain"), QStringLiteral("a \"quoted\" word"),
                                  QStringLiteral("back\\slash\\"), QStringLiteral("[brackets], {braces}, \"],\""),
                                  QStringLiteral("tab\tand\nnewline"), QStringLiteral("中文主题")};
    MailScanCache cache;
    cache.scannedAt = QDateTime::fromSecsSinceEpoch(1709618820, Qt::UTC);
    cache.summary.scannedMessages = count;
    for (int n = 0; n < count; ++n)
        cache.messages.append(message(n, subjects.at(n % subjects.size())));
    if (withIDs) {
        QStringList ids;
        for (const MailMessageRecord& record : std::as_const(cache.messages))
            ids.append(record.id);
        cache.locallyAvailableMessageIDs = ids;
        YearStat year;
        year.year = 2024;
        year.messageCount = count;
        cache.localYearStats = QList<YearStat>{year};
        // Set, but empty: an empty list must read back as an empty list, not as an absent one.
        cache.localAccountYearStats = QList<AccountYearStatGroup>{};
    }
    return cache;
}

// Replaces just the messages. The summary still says that 0 messages were scanned, so it must not
// be used to check the size of the list.
MailScanCache withMessages(const QList<MailMessageRecord>& messages)
{
    MailScanCache cache = cacheOf(0, true);
    cache.messages = messages;
    return cache;
}

// A cache document whose "messages" array holds the given JSON text.
QByteArray withMessagesText(const QByteArray& messages)
{
    QByteArray bytes = JsonCoding::encode(JsonCoding::encodeValue(cacheOf(0, true)));
    // Relies on the encoder writing no blanks. The 13 characters replaced are the key with its
    // quotes (10), the colon and the two brackets. The new text is put in unchecked, so a caller
    // can pass broken JSON on purpose.
    const qsizetype at = bytes.indexOf("\"messages\":[]");
    EXPECT_GE(at, 0);
    return bytes.replace(at, 13, "\"messages\":[" + messages + "]");
}

// Gives a cache a form that compares as a value, and a failure then prints the JSON of both sides.
std::string encoded(const MailScanCache& cache)
{
    return JsonCoding::encode(JsonCoding::encodeValue(cache)).toStdString();
}

// Decodes with the reference decoder and the fast one; both must agree on
// the outcome: the same record, or both a JSON failure.
void expectSameOutcome(const QByteArray& bytes)
{
    // Stays empty when decoding fails, so two failures compare as equal and a failure never equals
    // a cache. Just the JSON library's exceptions are caught; an exception of another kind leaves
    // the function and fails the test. The messages of the errors are not compared.
    std::optional<std::string> reference;
    bool referenceFailed = false;
    try {
        reference = encoded(JsonCoding::decode<MailScanCache>(bytes));
    } catch (const nlohmann::json::exception&) {
        referenceFailed = true;
    }
    std::optional<std::string> fast;
    bool fastFailed = false;
    try {
        fast = encoded(ScanCacheDecoding::decode(bytes));
    } catch (const nlohmann::json::exception&) {
        fastFailed = true;
    }
    EXPECT_EQ(fastFailed, referenceFailed);
    EXPECT_EQ(fast, reference);
}

TEST(ScanCacheDecoding, decodesWhatTheSharedCoderDecodes)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const QByteArray big = JsonCoding::encode(JsonCoding::encodeValue(cacheOf(2000, true)));
    QByteArray spaced = JsonCoding::encode(JsonCoding::encodeValue(cacheOf(7, true)));
    // Puts blanks between values without touching any text: a quote inside a text is written with
    // a backslash before it, so a comma directly followed by a quote occurs between members or
    // elements only, and no sample text holds the two bracket pairs. A line break put inside a
    // text would make the document invalid.
    spaced.replace(",\"", " ,\n\t\"").replace("[{", "[ \n{").replace("}]", "}\r\n ]");
    // Documents that both decoders must read. They cover compact and pretty-printed layout, absent
    // and null optional members, and an unknown member with nested values. The message size
    // 18446744073709551 lies above 2^53, so it has to be read as an integer to come back exactly.
    const Case cases[] = {
        {"many messages with ids", big},
        {"without ids or statistics", JsonCoding::encode(JsonCoding::encodeValue(cacheOf(5, false)))},
        {"no messages", JsonCoding::encode(JsonCoding::encodeValue(cacheOf(0, true)))},
        {"blanks around every element", spaced},
        {"one message with every member", JsonCoding::encode(JsonCoding::encodeValue(withMessages({fullMessage()})))},
        {"one message with only the required members", withMessagesText(R"({"id":"/m/1.emlx","subject":"","sender":"","recipients":"","mailbox":"INBOX","fileURL":"file:///m/1.emlx","messageSize":0,"attachments":[],"preview":""})")},
        {"an imported mailbox", withMessagesText(R"({"id":"/m/1.emlx","subject":"s","sender":"a","recipients":"b","mailbox":"INBOX","fileURL":"/m/1.emlx","messageSize":18446744073709551,"attachments":[],"preview":"","isImportedMailbox":true})")},
        {"optional members null", withMessagesText(R"({"id":"/m/1.emlx","subject":"s","sender":"a","recipients":"b","date":null,"accountName":null,"mailbox":"INBOX","fileURL":"/m/1.emlx","messageSize":1,"attachments":[],"preview":""})")},
        {"an unknown member", withMessagesText(R"({"id":"/m/1.emlx","extra":{"a":[1,{"b":null}]},"subject":"s","sender":"a","recipients":"b","mailbox":"INBOX","fileURL":"/m/1.emlx","messageSize":1,"attachments":[],"preview":""})")},
        {"an older pretty-printed file", QByteArray::fromStdString(JsonCoding::Json::parse(big.constData()).dump(2))},
        {"ids null", R"({"scannedAt":"2024-03-05T06:07:00Z","summary":{"scannedMessages":0,"matchedMessages":0,"attachmentMessages":0,"attachments":0,"bytes":0,"attachmentBytes":0,"accountNames":[]},"messages":[],"locallyAvailableMessageIDs":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameOutcome(c.bytes);
        // The comparison alone would also pass if both decoders refused the document, so success
        // is asked for separately.
        EXPECT_NO_THROW(ScanCacheDecoding::decode(c.bytes));
    }
    EXPECT_EQ(ScanCacheDecoding::decode(big).messages.size(), 2000);
    EXPECT_EQ(ScanCacheDecoding::decode(big).locallyAvailableMessageIDs->size(), 2000);
}

// The ids of the messages on this machine are worked out again when they do
// not read whole: one that is no text leaves them out, and only them, as the
// shared coder reads them.
TEST(ScanCacheDecoding, leavesOutIdsThatDoNotReadWholeAsTheSharedCoderDoes)
{
    const QByteArray good = JsonCoding::encode(JsonCoding::encodeValue(cacheOf(3, true)));
    // Puts one more element in front of the existing ids. The comma added after it needs an id to
    // follow, so the base cache must have at least one message.
    const auto withIDs = [&](const QByteArray& first) {
        QByteArray bytes = good;
        const QByteArray key = "\"locallyAvailableMessageIDs\":[";
        const qsizetype at = bytes.indexOf(key);
        EXPECT_GE(at, 0);
        return bytes.insert(at + key.size(), first + ",");
    };
    QByteArray manyIDs = JsonCoding::encode(JsonCoding::encodeValue(cacheOf(20000, true)));
    manyIDs.replace("\"locallyAvailableMessageIDs\":[", "\"locallyAvailableMessageIDs\":[{\"id\":1},");
    struct Case {
        const char* name;
        QByteArray bytes;
        qsizetype messages;
    };
    const Case cases[] = {
        {"an id that is a number", withIDs("7"), 3},
        {"an id that is null", withIDs("null"), 3},
        {"an id that is an object, among many", manyIDs, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameOutcome(c.bytes);
        const MailScanCache read = ScanCacheDecoding::decode(c.bytes);
        // Just the ids are missing. The messages and the year statistics, which stand in the same
        // document, are read as usual.
        EXPECT_FALSE(read.locallyAvailableMessageIDs.has_value());
        EXPECT_EQ(read.messages.size(), c.messages);
        EXPECT_TRUE(read.localYearStats.has_value());
    }
}

TEST(ScanCacheDecoding, failsWhereTheSharedCoderFails)
{
    const std::string good = JsonCoding::encode(JsonCoding::encodeValue(cacheOf(3, true))).toStdString();
    // Changes the first place where the pattern occurs and leaves the others. The patterns follow
    // the encoder's exact output: no blanks, and members of a message in order of their keys, so a
    // message starts with "accountIdentifier" and ends with "subject". If the output changes, the
    // check in here reports the pattern that was not found.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        return QByteArray::fromStdString(text);
    };
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // One fault per case, from broken syntax between messages to a single member of the wrong
    // type. The size beyond range, 9223372036854775808, is one more than a signed 64-bit integer
    // holds. Several faults lie in members that one message alone may carry, so the decoder has to
    // check each value where it reads it, not just the frame of the document.
    const Case cases[] = {
        {"truncated", QByteArray::fromStdString(good.substr(0, good.size() / 2))},
        {"trailing comma in messages",
         replaced("}],\"locallyAvailableMessageIDs\"", "},],\"locallyAvailableMessageIDs\"")},
        {"missing comma between messages", replaced("},{\"accountIdentifier\"", "}{\"accountIdentifier\"")},
        {"a byte-order mark before a message",
         replaced("},{\"accountIdentifier\"", "},\xEF\xBB\xBF{\"accountIdentifier\"")},
        {"two commas between messages", replaced("},{\"accountIdentifier\"", "},,{\"accountIdentifier\"")},
        {"a message that is a number", replaced("\"messages\":[{", "\"messages\":[1,{")},
        {"a message with a wrong type", replaced("\"messageSize\":1000", "\"messageSize\":\"1000\"")},
        {"messages not an array", replaced("\"messages\":[", "\"messages\":{\"a\":[")},
        {"a mismatched bracket in a message", replaced("\"attachments\":[]", "\"attachments\":[}")},
        {"a raw control character in a string",
         replaced("\"plain\"",
                  "\"pl\x01"
                  "ain\"")},
        {"garbage after the document", QByteArray::fromStdString(good + "x")},
        {"a date that is no date", replaced("\"date\":\"2024", "\"date\":\"x2024")},
        {"a date that is a number", replaced("\"date\":\"2024-03-05T06:07:00Z\"", "\"date\":1")},
        {"a message size with a fraction", replaced("\"messageSize\":1000", "\"messageSize\":1000.5")},
        {"a message size beyond range", replaced("\"messageSize\":1000", "\"messageSize\":9223372036854775808")},
        {"a file URL of another scheme", replaced("\"fileURL\":\"file:", "\"fileURL\":\"http:")},
        {"an attachment id that is no UUID", replaced("\"id\":\"6F9619FF", "\"id\":\"zz")},
        {"an attachment without a MIME type", replaced("\"mimeType\"", "\"mimeTyp\"")},
        {"an attachment that is a string", replaced("\"attachments\":[{", "\"attachments\":[\"a\",{")},
        {"an imported flag that is a string",
         replaced("\"mailbox\":\"INBOX\"", "\"mailbox\":\"INBOX\",\"isImportedMailbox\":\"yes\"")},
        {"a required member null", replaced("\"mailbox\":\"INBOX\"", "\"mailbox\":null")},
        {"a required member missing", replaced("\"preview\":", "\"previe\":")},
        {"a related file that is a number", replaced("\"relatedMessageFileURLs\":[", "\"relatedMessageFileURLs\":[1,")},
        {"a message truncated inside a string", replaced("\"subject\":\"plain\"}", "\"subject\":\"pla")},
        {"not an object", "[]"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameOutcome(c.bytes);
        // Both decoders agreeing is not enough here: agreement on a successful read would mean
        // that the fault went unnoticed.
        EXPECT_THROW(ScanCacheDecoding::decode(c.bytes), nlohmann::json::exception);
    }
}

// JSON libraries differ in what they do with a key that occurs twice. The test does not name a
// winner; it asks that the fast decoder choose as the shared coder does.
TEST(ScanCacheDecoding, repeatedKeysFollowTheSharedCoder)
{
    const std::string good = JsonCoding::encode(JsonCoding::encodeValue(cacheOf(2, true))).toStdString();
    struct Case {
        const char* name;
        std::string extra;
    };
    const Case cases[] = {
        {"ids again as null", ",\"locallyAvailableMessageIDs\":null"},
        {"ids again as an array", ",\"locallyAvailableMessageIDs\":[\"x\"]"},
        {"messages again", ",\"messages\":[]"},
        {"a key written with an escape", ",\"m\\u0065ssages\":[]"},
        {"a member repeated inside a message", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = good;
        // The 10 characters replaced are "subject": with its quotes and colon, so the first
        // message gets "first" and then its real subject. For the other cases the text goes in
        // before the closing brace of the document, which makes the repeated key the last one.
        if (c.extra.empty())
            text.replace(text.find("\"subject\":"), 10, "\"subject\":\"first\",\"subject\":");
        else
            text.insert(text.size() - 1, c.extra);
        expectSameOutcome(QByteArray::fromStdString(text));
    }
}

TEST(ScanCacheDecoding, textsDecodeAsTheSharedCoderDecodesThem)
{
    // Each text as a message's subject, as a file name of its attachment and
    // as a local id: read or refused as the shared coder reads or refuses it.
    struct Case {
        const char* name;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"escapes", "\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u0041 \\u00e9 \\u4e2d \\u0000\""},
        {"a surrogate pair", "\"\\ud83d\\ude00\""},
        {"UTF-8", "\"\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80\""},
        {"a lone high surrogate", "\"\\ud83d\""},
        {"a lone low surrogate", "\"\\ude00\""},
        {"a raw control character", "\"a\x01" "b\""},
        {"an unknown escape", "\"\\x41\""},
        {"invalid UTF-8", "\"\xC0\xAF\""},
        {"an encoded surrogate", "\"\xED\xA0\x80\""},
        {"very long", "\"" + std::string(200000, 'y') + "\\n\xE4\xB8\xAD\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray text = QByteArray::fromStdString(c.quoted);
        // The text goes in as raw JSON, quotes included, so that a broken escape or invalid UTF-8
        // reaches the decoders as it is. The rest of the message holds the required members and is
        // valid, so a refusal can come from this text alone.
        const QByteArray message = R"({"id":"/m/1.emlx","subject":)" + text
            + R"(,"sender":"a","recipients":"b","mailbox":"INBOX","fileURL":"/m/1.emlx","messageSize":1,"attachments":[{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","fileName":)"
            + text + R"(,"mimeType":"x"}],"preview":""})";
        expectSameOutcome(withMessagesText(message));
        QByteArray ids = withMessagesText(message);
        const qsizetype at = ids.indexOf("\"locallyAvailableMessageIDs\":[");
        ASSERT_GE(at, 0);
        // The key with its quotes, the colon and the bracket is 30 characters long, so this is the
        // place of the first id. The list was empty before, so no comma follows. The first id is
        // that of the message itself, the second the text under test.
        ids.insert(at + 30, "\"/m/1.emlx\"," + text);
        expectSameOutcome(ids);
    }
}

// A message built from an index row repeats most of its identity in its own
// members: the scan cache leaves out what they give back exactly (its
// subject, size, date's seconds and the address in its sender, and the
// store the cache writes once) and reads it from there; a member that
// differs is written. Either way it reads back whole, through the fast
// reader and the shared coder alike.
TEST(ScanCacheDecoding, anIdentityLeavesOutWhatItsRecordGivesBack)
{
    // A record and an identity that agree in every member that both have. Subject, date and size
    // are taken from the record, after message() has filled it, so they agree whatever values that
    // helper uses.
    const auto indexRecord = [] {
        MailMessageRecord record = message(0, QStringLiteral("Re: 周报"));
        record.sender = QStringLiteral("张三 <zhang@example.com>");
        record.indexIdentity = MailIndexIdentity {QStringLiteral("9a8b7c6d5e4f30211203f4e5d6c7b8a9"),
                                                  4131851942225010461LL,
                                                  QStringLiteral("zhang@example.com"),
                                                  record.subject,
                                                  MailIndexIdentityFields::dateOf(record),
                                                  record.messageSize};
        return record;
    };
    struct Case {
        const char* name;
        // Gets the record and the identity apart, so that a case can change one side alone. The
        // set beside it names the members starting with "index" that the written message must then
        // have.
        std::function<void(MailMessageRecord&, MailIndexIdentity&)> change;
        std::set<std::string> identityKeys;
    };
    const Case cases[] = {
        {"all given back", [](MailMessageRecord&, MailIndexIdentity&) {}, {"indexMessageID"}},
        {"another subject",
         [](MailMessageRecord& r, MailIndexIdentity&) { r.subject = QStringLiteral("无主题"); },
         {"indexMessageID", "indexSubject"}},
        {"another size",
         [](MailMessageRecord& r, MailIndexIdentity&) { r.messageSize += 1; },
         {"indexMessageID", "indexSize"}},
        {"another date",
         [](MailMessageRecord& r, MailIndexIdentity&) { r.date = r.date->addSecs(1); },
         {"indexDate", "indexMessageID"}},
        {"no date", [](MailMessageRecord& r, MailIndexIdentity&) { r.date.reset(); }, {"indexDate", "indexMessageID"}},
        {"undated on both sides",
         [](MailMessageRecord& r, MailIndexIdentity& i) {
             // An identity date of 0 stands for no date: with the record undated as well, the two
             // agree and nothing is written. In the case before, the record alone has lost its
             // date, so the identity's own has to be written.
             r.date.reset();
             i.date = 0;
         },
         {"indexMessageID"}},
        {"a date before 1970 with a fraction",
         [](MailMessageRecord& r, MailIndexIdentity& i) {
             // The time is -86400.5 seconds, and the whole second it lies in starts at -86401.
             // Rounding towards zero would give -86400, the dates would seem to differ, and
             // "indexDate" would be written.
             r.date = QDateTime::fromMSecsSinceEpoch(-86400500, Qt::UTC);
             i.date = -86401;
         },
         {"indexMessageID"}},
        {"a sender without a name",
         [](MailMessageRecord& r, MailIndexIdentity&) { r.sender = QStringLiteral("zhang@example.com"); },
         {"indexMessageID"}},
        {"a sender of another address",
         [](MailMessageRecord& r, MailIndexIdentity&) { r.sender = QStringLiteral("张三 <Zhang@example.com>"); },
         {"indexMessageID", "indexSender"}},
        {"a sender the index keeps with blanks",
         [](MailMessageRecord&, MailIndexIdentity& i) { i.sender = QStringLiteral(" zhang@example.com"); },
         {"indexMessageID", "indexSender"}},
        // The store, the cache's own, is left out only where another member
        // says that the record has an identity.
        {"no number of its own", [](MailMessageRecord&, MailIndexIdentity& i) { i.messageID.reset(); }, {"indexStore"}},
        {"no number of its own and another size",
         [](MailMessageRecord& r, MailIndexIdentity& i) {
             i.messageID.reset();
             r.messageSize += 1;
         },
         {"indexSize"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailMessageRecord record = indexRecord();
        // Works on a copy of the identity and puts it back after the change; the copy is also what
        // both readers are compared with below.
        MailIndexIdentity identity = *record.indexIdentity;
        c.change(record, identity);
        record.indexIdentity = identity;
        const QByteArray bytes = JsonCoding::encode(JsonCoding::encodeValue(withMessages({record})));
        const JsonCoding::Json written = JsonCoding::parse(bytes)["messages"][0];
        std::set<std::string> keys;
        // Collects the member names that begin with "index". Searching backwards from position 0
        // can match at the very start only, so a name with "index" further on is not taken.
        for (auto member = written.begin(); member != written.end(); ++member)
            if (member.key().rfind("index", 0) == 0)
                keys.insert(member.key());
        EXPECT_EQ(keys, c.identityKeys);
        // Both readers have to put the left-out members back, since a cache may be read by either.
        for (const MailScanCache& read : {ScanCacheDecoding::decode(bytes), JsonCoding::decode<MailScanCache>(bytes)}) {
            ASSERT_EQ(read.messages.size(), 1);
            ASSERT_TRUE(read.messages[0].indexIdentity);
            EXPECT_EQ(*read.messages[0].indexIdentity, identity);
        }
    }
}

// What of the mapping that starts at `start` stands in this process's memory,
// in kilobytes; none where the system does not say.
// How much of [start, start + bytes) is in memory, page by page.
std::optional<qint64> residentKilobytesOf(const void* start, qsizetype bytes)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    // mincore wants an address at the start of a page, so the start is rounded down and the length
    // grows by the same amount. With pages of 4096 bytes, 5000 bytes from address 4100 become 5004
    // bytes from 4096.
    const auto first = quintptr(start) & ~quintptr(page - 1);
    const size_t length = size_t(quintptr(start) + quintptr(bytes) - first);
    // One byte for each page, rounded up so that a page covered in part has its place: 5004 bytes
    // need 2. With fewer, mincore would write past the end of the vector.
    std::vector<unsigned char> resident((length + size_t(page) - 1) / size_t(page));
    if (::mincore(reinterpret_cast<void*>(first), length, resident.data()) != 0)
        return std::nullopt;
    qint64 pages = 0;
    for (const unsigned char flags : resident)
        pages += flags & 1;
    return pages * page / 1024;
}

// The store, one for nearly every record of a scan, is written once beside
// the messages. A record of another store names its own, and so does one
// that nothing else would mark as having an identity. Every identity reads
// back whole through the fast reader, the shared coder and a message the
// fast reader hands to the record's JSON form; a cache written before, with
// a store in every record, reads as it did; one whose store is no text
// loses only the identities that left theirs out.
TEST(ScanCacheDecoding, theStoreIsWrittenOnceForTheWholeCache)
{
    const QString store = QStringLiteral("9a8b7c6d5e4f30211203f4e5d6c7b8a9");
    const QString other = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    QList<MailMessageRecord> records;
    // The five records are the cases of the rule: 0 and 4 have the common store and a number, 1
    // has the common store but no number, 2 has another store, and 3 has no identity at all. The
    // identity that message() gives to even numbers is replaced.
    for (int n = 0; n < 5; ++n) {
        MailMessageRecord record = message(n, QStringLiteral("周报 %1").arg(n));
        record.indexIdentity = MailIndexIdentity {n == 2 ? other : store,
                                                  n == 1 ? std::nullopt : std::optional<qint64>(7000 + n),
                                                  QStringLiteral("zhang@example.com"),
                                                  record.subject,
                                                  MailIndexIdentityFields::dateOf(record),
                                                  record.messageSize};
        if (n == 3)
            record.indexIdentity.reset();
        records.append(record);
    }
    const MailScanCache cache = withMessages(records);
    const QByteArray bytes = JsonCoding::encode(JsonCoding::encodeValue(cache));
    const JsonCoding::Json written = JsonCoding::parse(bytes);
    EXPECT_EQ(written.value("indexStore", std::string()), store.toStdString());
    // Gives "-" for a message that does not name a store, which no real store in this test is
    // called.
    const auto storeOf = [&written](int n) { return written["messages"][n].value("indexStore", std::string("-")); };
    EXPECT_EQ(storeOf(0), "-");
    EXPECT_EQ(storeOf(1), store.toStdString()); // no number of its own
    EXPECT_EQ(storeOf(2), other.toStdString());
    EXPECT_EQ(storeOf(3), "-");
    EXPECT_EQ(storeOf(4), "-");

    // Compares record by record. A true flag asks for the identity the record had before writing,
    // which for record 3 is none; a false flag asks that there be none. The size check ends just
    // this function when it fails, which keeps the loop from reading past the end of a shorter
    // list.
    const auto expectIdentities = [&records](const MailScanCache& read, const std::vector<bool>& kept) {
        ASSERT_EQ(read.messages.size(), records.size());
        for (qsizetype n = 0; n < records.size(); ++n) {
            SCOPED_TRACE(n);
            if (kept[size_t(n)])
                EXPECT_EQ(read.messages[n].indexIdentity, records[n].indexIdentity);
            else
                EXPECT_FALSE(read.messages[n].indexIdentity);
        }
    };
    const std::vector<bool> every(5, true);
    expectSameOutcome(bytes);
    expectIdentities(ScanCacheDecoding::decode(bytes), every);
    expectIdentities(JsonCoding::decode<MailScanCache>(bytes), every);

    // A member the fast reader does not take sends the message to its JSON form.
    JsonCoding::Json unusual = written;
    unusual["messages"][0]["extra"] = 1;
    expectSameOutcome(JsonCoding::encode(unusual));
    expectIdentities(ScanCacheDecoding::decode(JsonCoding::encode(unusual)), every);

    JsonCoding::Json older = written;
    older.erase("indexStore");
    // Records 0 and 4 are the ones that left their store to the cache, so they get it back when
    // the member of the cache is taken away. Records 1 and 2 name theirs already.
    for (int n : {0, 4})
        older["messages"][n]["indexStore"] = store.toStdString();
    expectSameOutcome(JsonCoding::encode(older));
    expectIdentities(ScanCacheDecoding::decode(JsonCoding::encode(older)), every);

    // With no usable store in the cache, records 0 and 4 cannot be completed and lose their
    // identity, while 1 and 2 bring their own store and keep it. Reading must not fail: the
    // messages themselves are still there.
    for (const JsonCoding::Json& notText : {JsonCoding::Json(nullptr), JsonCoding::Json(5)}) {
        JsonCoding::Json broken = written;
        broken["indexStore"] = notText;
        expectSameOutcome(JsonCoding::encode(broken));
        expectIdentities(ScanCacheDecoding::decode(JsonCoding::encode(broken)), {false, true, true, false, false});
    }
}

// A cache read from its own copy of the file gives the copy's pages back as
// it reads them, so the file never stands in memory whole beside the records
// decoded from it; the records are those a read of kept bytes gives. Bytes
// that must be kept are never given back: they still hold the whole document
// afterwards.
TEST(ScanCacheDecoding, aCopyOfTheFileIsGivenBackAsItIsReadButKeptBytesNever)
{
    const QByteArray document = JsonCoding::encode(JsonCoding::encodeValue(cacheOf(6000, true)));
    // More than 2 MiB, so that the pages given back stand out clearly against the few that may
    // stay.
    ASSERT_GT(document.size(), 2 << 20);
    const std::string expected = encoded(ScanCacheDecoding::decode(document));

    // Copies the bytes instead of sharing them with the document. If both used the same memory,
    // comparing them afterwards would compare the bytes with themselves and prove nothing.
    QByteArray ours(document.constData(), document.size());
    EXPECT_EQ(encoded(ScanCacheDecoding::decode(ours, ScanCacheDecoding::Bytes::kept)), expected);
    EXPECT_TRUE(ours == document);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.filePath(QStringLiteral("last-scan-cache.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(document), document.size());
    // Closing writes out what QFile still buffers, so that the copy made from the reopened file
    // holds the whole document.
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const LargeBuffers::FileCopy copy = LargeBuffers::FileCopy::of(file.handle());
    ASSERT_EQ(copy.status(), LargeBuffers::FileCopy::Status::ok);
    const QByteArray bytes = copy.bytes();
    // This comparison also reads every byte and so brings the pages into memory, which the count
    // on the next line depends on.
    ASSERT_TRUE(bytes == document);
    const std::optional<qint64> before = residentKilobytesOf(bytes.constData(), bytes.size());

    // From here on the content of these bytes must not be relied on. The rest of the test asks
    // about the state of their pages and does not read them.
    EXPECT_EQ(encoded(ScanCacheDecoding::decode(bytes, ScanCacheDecoding::Bytes::releasable)), expected);

    const std::optional<qint64> after = residentKilobytesOf(bytes.constData(), bytes.size());
    // The decoded records have been checked by now, so skipping leaves out the memory figures
    // alone.
    if (!before || !after)
        GTEST_SKIP() << "the system does not say what of the memory is resident";
    // Allows 8 kilobytes for what the division and pages at the edges may leave out. Afterwards
    // less than an eighth may remain: of 4096 kilobytes before, fewer than 512.
    EXPECT_GE(*before, document.size() / 1024 - 8);
    EXPECT_LT(*after, *before / 8);
}

// Encoding a cache again cannot show whether equal strings are one copy or many, so this test asks
// the strings themselves. It matters for memory: in a large cache the same sender, preview and
// account stand in a great many records.
TEST(ScanCacheDecoding, repeatedTextsShareOneCopy)
{
    const MailScanCache cache = ScanCacheDecoding::decode(JsonCoding::encode(JsonCoding::encodeValue(cacheOf(4, true))));
    ASSERT_EQ(cache.messages.size(), 4);
    const MailMessageRecord& first = cache.messages.at(0);
    const MailMessageRecord& second = cache.messages.at(1);
    // The id, the file URL and the related file of a message are the same path, so a single copy
    // serves the three. The sender, preview and account are shared from one message to the next.
    EXPECT_TRUE(first.fileURL.isSharedWith(first.id));
    EXPECT_TRUE(first.relatedMessageFileURLs->first().isSharedWith(first.id));
    EXPECT_TRUE(first.sender.isSharedWith(second.sender));
    EXPECT_TRUE(first.preview.isSharedWith(second.preview));
    EXPECT_TRUE(first.accountIdentifier->isSharedWith(*second.accountIdentifier));
    // Different texts, so there is nothing to share; this also shows that the check can come out
    // false.
    EXPECT_FALSE(first.subject.isSharedWith(second.subject));

    // The index's identity: its subject is the record's own, its store and
    // its sender's address those of the other records.
    const MailMessageRecord& third = cache.messages.at(2);
    // Messages 0 and 2 are used because even numbers carry an identity and message 1 has none. The
    // check comes first, since the lines after it dereference both.
    ASSERT_TRUE(first.indexIdentity && third.indexIdentity);
    EXPECT_TRUE(first.indexIdentity->subject.isSharedWith(first.subject));
    EXPECT_TRUE(first.indexIdentity->store.isSharedWith(third.indexIdentity->store));
    EXPECT_TRUE(first.indexIdentity->sender.isSharedWith(third.indexIdentity->sender));
}

} // namespace
