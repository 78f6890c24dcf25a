/*
 * Holds the direct JSON writers for scan cache data to the exact bytes that the shared JsonCoding
 * path produces. cases() builds a set of message records that are encoded one at a time in the
 * first test and repeated through a whole cache in the last, while the middle test feeds single
 * strings to the string writer. The expected side is computed by the shared coder and not spelled
 * out as JSON, so a change of format has to reach both paths together.
 */
#include "records/ScanCacheEncoding.h"

#include "records/CorvaneModelsJson.h"
#include "records/CorvaneStores.h"
#include "records/JsonCoding.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Base record that every case copies and then alters. Members not assigned here keep their
// defaults, which is what the first case relies on, so setting another one here would change what
// that case covers.
MailMessageRecord plainMessage()
{
    MailMessageRecord record;
    record.id = QStringLiteral("/Users/me/Library/Mail/V10/INBOX.mbox/Messages/7.emlx");
    record.fileURL = record.id;
    record.subject = QStringLiteral("Report");
    record.sender = QStringLiteral("anna@example.com");
    record.recipients = QStringLiteral("li@example.com");
    record.mailbox = QStringLiteral("INBOX");
    record.messageSize = 4096;
    record.preview = QStringLiteral("正在加载正文预览...");
    return record;
}

// Leaves estimatedSize and sourceFileURL untouched, so a caller that wants them written has to set
// them.
MailAttachmentRecord attachment(const QString& name)
{
    MailAttachmentRecord record;
    record.id = QUuid::fromString(QStringLiteral("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"));
    record.fileName = name;
    record.mimeType = QStringLiteral("application/pdf");
    return record;
}

// Gives U+0001 to U+001F, which JSON requires to be escaped, then U+007F, which it does not.
// U+0000 is left out; a path in the dated cases below carries it instead.
QString everyControlCharacter()
{
    QString text;
    for (char16_t c = 1; c < 0x20; ++c)
        text.append(QChar(c));
    return text + QChar(0x7f);
}

struct Case {
    // Points at a string literal, so copies of a Case can share it. It labels a failure through
    // SCOPED_TRACE.
    const char* name;
    MailMessageRecord record;
};

std::vector<Case> cases()
{
    std::vector<Case> list;
    list.push_back({"only the required members", plainMessage()});

    MailMessageRecord every = plainMessage();
    every.accountIdentifier = QStringLiteral("imap://3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    every.accountName = QStringLiteral("工作 <work>");
    every.isImportedMailbox = true;
    every.date = QDateTime::fromSecsSinceEpoch(1709618820, Qt::UTC);
    // The second path is full of characters with a meaning of their own in URLs, such as %, # and
    // ?.
    every.relatedMessageFileURLs = QStringList{every.id, QStringLiteral("/Users/me/Mail/a b%/c#d?&=+;.emlx")};
    every.messageIdentifier = QStringLiteral("<a\"b@example.com>");
    // The null string is an element of the list, so both encoders have to agree on how it is
    // written.
    every.referencedMessageIdentifiers = QStringList{QStringLiteral("<x@y>"), QString()};
    MailAttachmentRecord full = attachment(QStringLiteral("报告 [final].pdf"));
    full.estimatedSize = 300;
    full.sourceFileURL = QStringLiteral("/tmp/附件 1.pdf");
    // One attachment with its size and source path set, and one with neither and a null file name.
    every.attachments = {full, attachment(QString())};
    // The values are matched to members by position. The negative number is odd and far beyond
    // 2^53, so passing it through a double would change its digits.
    every.indexIdentity = MailIndexIdentity {QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0"),
                                             -7216334465187339777LL,
                                             QStringLiteral("Zhang@Example.com"),
                                             QStringLiteral("Re: \uFFFD\uFFFD \"报告\""),
                                             1709618820,
                                             4321};
    list.push_back({"every member", every});

    MailMessageRecord escapes = plainMessage();
    escapes.subject = QStringLiteral("“引号” \\ \"q\" a/b </script> 😀 é");
    escapes.sender = everyControlCharacter();
    // A high surrogate followed by an ordinary letter has no valid UTF-8 form, so the two paths
    // must handle it alike.
    escapes.recipients = QString(QChar(0xd800)) + QStringLiteral("lone surrogate");
    escapes.preview = QStringLiteral("tab\tline\nreturn\rfeed\fback\b");
    escapes.mailbox = QString();
    list.push_back({"texts that need escapes", escapes});

    // Texts longer than the room a message starts with, in every width of
    // UTF-8 and escaped.
    MailMessageRecord longTexts = plainMessage();
    // At three bytes of UTF-8 per character this text takes 9000 bytes; the newlines and the
    // two-byte characters below take 6000 each once written.
    longTexts.preview = QString(3000, QChar(0x4e2d));
    longTexts.subject = QString(3000, QLatin1Char('\n'));
    longTexts.sender = QString(3000, QChar(0xe9));
    longTexts.fileURL = QStringLiteral("/") + QString(2000, QChar(0x6587));
    list.push_back({"texts longer than a message's first room", longTexts});

    MailMessageRecord edges = plainMessage();
    // This is 1969-12-30T23:59:59.500Z. Dropping the fraction toward zero gives second -86400 and
    // rounding down gives -86401, so the sign matters.
    edges.date = QDateTime::fromMSecsSinceEpoch(-86400500, Qt::UTC); // before 1970, with a fraction
    edges.isImportedMailbox = false;
    edges.messageSize = -1;
    edges.relatedMessageFileURLs = QStringList{};
    edges.referencedMessageIdentifiers = QStringList{};
    edges.fileURL = QStringLiteral("relative/7.emlx");
    MailAttachmentRecord large = attachment(QStringLiteral("a/b\\c"));
    // 9223372036854775807 has no exact double, so it shows whether the integer is kept whole.
    large.estimatedSize = std::numeric_limits<qint64>::max();
    edges.attachments = {large};
    // An undated message the index keeps without a number of its own.
    edges.indexIdentity = MailIndexIdentity {QStringLiteral("s"), std::nullopt, QString(), QString(), 0, 0};
    list.push_back({"edges: old date, empty lists, a relative path, extreme numbers", edges});

    // The id is its file's path, as a scan makes it: plain, needing
    // percent-encoding in its URL (a character of Latin-1 among them), relative.
    for (const QString& path :
         {QStringLiteral("/Users/me/Mail/INBOX.mbox/Data/1/Messages/1234.emlx"),
          QStringLiteral("/Users/me/Mail/a b%/收件箱/7.emlx"), QStringLiteral("/Users/me/Mail/x\"y\\z/7.emlx"),
          QStringLiteral("/Users/me/Mail/Café/7.emlx"), QStringLiteral("relative/7.emlx")}) {
        MailMessageRecord own = plainMessage();
        own.id = path;
        own.fileURL = path;
        own.relatedMessageFileURLs = QStringList {path};
        list.push_back({"an id that is its own file's path", own});
    }

    // Dates at both ends of four-digit years and past them, and paths that
    // are not plain ASCII.
    const QDateTime dates[] = {
        QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC),
        QDateTime(QDate(-1, 12, 31), QTime(23, 59, 59), Qt::UTC),
        QDateTime(QDate(1582, 10, 15), QTime(12, 0), Qt::UTC),
        QDateTime(QDate(2000, 2, 29), QTime(23, 59, 59, 999), Qt::UTC),
        QDateTime(QDate(2024, 12, 31), QTime(23, 30), Qt::OffsetFromUTC, -3600),
        QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC),
        QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC),
    };
    // QDate has no year 0, so the year -1 entry is one second before the year 1 entry. The entry
    // with an offset of -3600 is 2025-01-01T00:30 in UTC, so converting it changes the year.
    for (const QDateTime& date : dates) {
        MailMessageRecord dated = plainMessage();
        dated.date = date;
        // The %1 stays literal because arg() is never called. U+DC00 is a low surrogate with no
        // partner.
        dated.fileURL = QStringLiteral("/Users/me/Mail/收件箱.mbox/%1 \"x\"\t/") + QString(QChar(0xdc00)) + QStringLiteral("7.emlx");
        // Includes the message's own path twice, a null string and a path ending in U+0000; order
        // and repeats must match in the output.
        dated.relatedMessageFileURLs = QStringList {
            QStringLiteral("/"), dated.fileURL, QStringLiteral("/a//b/"), QString(), QStringLiteral("/nul") + QChar(0),
            dated.fileURL};
        list.push_back({"a date near the ends of four-digit years, paths not plain ASCII", dated});
    }
    return list;
}

} // namespace

TEST(ScanCacheEncoding, aMessageIsWrittenAsTheSharedCoderWritesIt)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        QByteArray direct;
        ScanCacheEncoding::appendMessage(direct, c.record);
        // Comparing as std::string takes in the length and any zero bytes, and gives readable text
        // when it fails.
        EXPECT_EQ(direct.toStdString(), JsonCoding::encode(JsonCoding::encodeValue(c.record)).toStdString());
    }
}

TEST(ScanCacheEncoding, aTextIsAppendedAsTheSharedCoderWritesIt)
{
    // Every length of UTF-8 (the ends of each range), escapes after text that
    // is not ASCII, and surrogates that make no pair.
    const QString high(QChar(0xd83d));
    const QString low(QChar(0xde00));
    // The high and low halves together make U+1F600. The last entries place a stray half before,
    // after or in the wrong order around a pair, so a writer that looks one unit ahead must not
    // consume too much.
    const QStringList texts {QString(),
                             QStringLiteral("plain"),
                             everyControlCharacter(),
                             QStringLiteral("\"/\\ 中文 😀"),
                             QString(QChar(0xdc00)),
                             QString(QChar(0x7f)) + QChar(0x80) + QChar(0x7ff) + QChar(0x800) + QChar(0xd7ff)
                                 + QChar(0xe000) + QChar(0xffff),
                             QStringLiteral("é/\n\"中\t/"),
                             high,
                             QStringLiteral("a") + high,
                             high + QStringLiteral("x"),
                             high + high + low,
                             low + high,
                             high + low + low};
    for (const QString& text : texts) {
        QByteArray direct;
        JsonCoding::appendString(direct, text);
        EXPECT_EQ(direct.toStdString(), JsonCoding::encode(JsonCoding::encodeValue(text)).toStdString());
    }
}

TEST(ScanCacheEncoding, aWholeCacheIsTheSharedCodersDocument)
{
    MailScanCache cache;
    cache.scannedAt = QDateTime::fromSecsSinceEpoch(1709618820, Qt::UTC);
    QStringList ids;
    const std::vector<Case> kinds = cases();
    // More than one batch of messages and of ids.
    for (int n = 0; n < 2500; ++n) {
        // Cycles through the 17 cases, so n = 17 starts again at the first and each kind appears
        // at least 147 times.
        const Case& c = kinds.at(size_t(n) % kinds.size());
        MailMessageRecord record = c.record;
        // Makes the ids distinct, but fileURL keeps the old path. Records whose id equals their
        // path are therefore covered only by the single-message test. The four ids added per
        // message bring the list to 10000.
        record.id += QString::number(n);
        cache.messages.append(record);
        for (int k = 0; k < 4; ++k)
            ids.append(record.id + QLatin1Char('#') + QString::number(k));
    }
    cache.locallyAvailableMessageIDs = ids;
    EXPECT_EQ(MailScanCacheStore::encoded(cache).toStdString(),
              JsonCoding::encode(JsonCoding::encodeValue(cache)).toStdString());
}
