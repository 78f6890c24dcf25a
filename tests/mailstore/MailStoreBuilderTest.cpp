// The fixture kit itself: the stores it builds must look like the mail
// client's, or every test built on them proves nothing.
#include "support/MailStoreBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// Names the account folder and is also the host of the mailbox URLs, so paths and index rows are
// checked against one value.
const QString kAccount = QStringLiteral("0D9C7B52-3E4F-4A1B-9C8D-112233445566");

// A file that cannot be opened gives an empty array, which then fails the content checks of the
// caller.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns the first column of the result rows as text, in row order. SQL NULL becomes the word
// "NULL", and a statement that cannot be prepared gives an empty list, so a wrong table or column
// name shows up as a failed comparison.
QStringList column(const QString& dbPath, const char* sql)
{
    QStringList values;
    sqlite3* db = nullptr;
    // Read-only mode does not create a missing database, so a store the builder failed to write is
    // not replaced by an empty one.
    sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, 0);
            values << (text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QStringLiteral("NULL"));
        }
    }
    // The statement has to be finalized first, since sqlite3_close() refuses to close a connection
    // that still has one. Finalizing a null statement does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return values;
}

TEST(MailStoreBuilderTest, WritesMessageFilesInTheirBucketFolders)
{
    QTemporaryDir home;
    // The row ids are chosen for their folders. The last three digits are dropped and the
    // remaining ones become folders from the lowest digit up: 999 leaves none, 61815 leaves 61 and
    // gives 1/6, 513139 leaves 513 and gives 3/1/5.
    Fixtures::KitMessage partial{.rowId = 61815, .subject = QStringLiteral("季度报告"), .file = Fixtures::KitFileForm::partial};
    partial.attachments = {{.name = QStringLiteral("报告.pdf"), .onDisk = true}};
    const auto store = Fixtures::MailStoreBuilder(home.path())
                           .account(kAccount)
                           .mailbox(QStringLiteral("Work/Reports"))
                           .message({.rowId = 999})
                           .message(partial)
                           .message({.rowId = 513139, .file = Fixtures::KitFileForm::none})
                           .build();
    const QString data = store.dataFolders.value("imap://" + kAccount + "/Work/Reports");
    EXPECT_TRUE(data.startsWith(store.versionFolder + "/" + kAccount + "/Work.mbox/Reports.mbox/"));
    EXPECT_TRUE(data.endsWith("/Data"));
    EXPECT_EQ(store.messageFiles.value(999), data + "/Messages/999.emlx");
    EXPECT_EQ(store.messageFiles.value(61815), data + "/1/6/Messages/61815.partial.emlx");
    EXPECT_EQ(store.messageFiles.value(513139), data + "/3/1/5/Messages/513139.emlx");
    EXPECT_TRUE(QFileInfo::exists(store.messageFiles.value(999)));
    EXPECT_TRUE(QFileInfo::exists(store.messageFiles.value(61815)));
    // A message built without a file still has its expected path in messageFiles, so tests can ask
    // for a path where nothing exists.
    EXPECT_FALSE(QFileInfo::exists(store.messageFiles.value(513139)));
    // Attachments lie beside the Messages folder of the same bucket, under the row id and a
    // numbered subfolder.
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/1/6/Attachments/61815/2/报告.pdf")));
    // Section 0 to -3 drops the last two path components, Data and the folder above it.
    EXPECT_TRUE(QFileInfo::exists(data.section('/', 0, -3) + "/Info.plist"));

    // Byte-count line, exactly that many bytes of message, then the plist.
    const QByteArray emlx = readAll(store.messageFiles.value(999));
    const qsizetype newline = emlx.indexOf('\n');
    // A first line that is not a number would give 0, leaving the message empty and failing the
    // next check.
    const qsizetype count = emlx.left(newline).toLongLong();
    const QByteArray message = emlx.mid(newline + 1, count);
    EXPECT_TRUE(message.startsWith("Return-Path: "));
    // The blank line that ends the header has to lie inside the counted bytes.
    EXPECT_TRUE(message.contains("\n\n"));
    EXPECT_TRUE(emlx.mid(newline + 1 + count).startsWith("<?xml version=\"1.0\""));
    EXPECT_TRUE(emlx.endsWith("</plist>\n"));

    // The partial form carries a header of its own, and non-ASCII text is written as Base64
    // encoded words.
    const QByteArray stripped = readAll(store.messageFiles.value(61815));
    EXPECT_TRUE(stripped.contains("X-Apple-Content-Length: "));
    EXPECT_TRUE(stripped.contains("=?utf-8?B?"));
}

TEST(MailStoreBuilderTest, IndexHoldsTheRowsTheReaderQueries)
{
    QTemporaryDir home;
    const auto store = Fixtures::MailStoreBuilder(home.path())
                           .account(kAccount)
                           .mailbox(QStringLiteral("收件箱"))
                           .message({.subject = QStringLiteral("Budget"), .subjectPrefix = QStringLiteral("Re: "),
                               .from = {QStringLiteral("王小明"), QStringLiteral("wang@example.cn")},
                               .to = {{QStringLiteral("Me"), QStringLiteral("me@example.com")}},
                               .cc = {{QString(), QStringLiteral("cc@example.com")}},
                               .displayDate = Fixtures::kNullDate,
                               .messageIdHeader = QStringLiteral("<abc@example.cn>"),
                               .attachments = {{.name = QStringLiteral("a.pdf")}, {.name = QStringLiteral("b.xlsx"), .inIndex = false}}})
                           .build();
    // The mailbox name is stored as percent-encoded UTF-8. Each of the three characters takes
    // three bytes, 收 being %E6%94%B6, which makes nine escapes.
    EXPECT_EQ(column(store.envelopeIndex, "SELECT url FROM mailboxes"),
        QStringList{"imap://" + kAccount + "/%E6%94%B6%E4%BB%B6%E7%AE%B1"});
    // Joining with || gives NULL as soon as one operand is NULL, so the display date needs
    // COALESCE or the whole row would be lost. The message sets no received date; 1714551330 is
    // the value the kit fills in.
    EXPECT_EQ(column(store.envelopeIndex,
                  "SELECT m.subject_prefix || s.subject || '|' || a.address || '|' || a.comment || '|' || "
                  "COALESCE(m.display_date, 'NULL') || '|' || m.date_received FROM messages m "
                  "JOIN subjects s ON s.ROWID = m.subject JOIN addresses a ON a.ROWID = m.sender"),
        QStringList{"Re: Budget|wang@example.cn|王小明|NULL|1714551330"});
    // Type 0 is a To recipient and type 1 a Cc recipient. Positions run on across both types, so
    // the Cc address has position 1 rather than starting again at 0.
    EXPECT_EQ(column(store.envelopeIndex,
                  "SELECT r.type || ':' || r.position || ':' || a.address FROM recipients r "
                  "JOIN addresses a ON a.ROWID = r.address ORDER BY r.position"),
        (QStringList{"0:0:me@example.com", "1:1:cc@example.com"}));
    // The second attachment is kept out of the index by inIndex, so only a.pdf has a row.
    EXPECT_EQ(column(store.envelopeIndex, "SELECT name FROM attachments"), QStringList{"a.pdf"});
    // The global data row is joined through the message_id column, not through the ROWID of the
    // message.
    EXPECT_EQ(column(store.envelopeIndex,
                  "SELECT g.message_id_header FROM messages m JOIN message_global_data g ON g.message_id = m.message_id"),
        QStringList{"<abc@example.cn>"});
    // A database in write-ahead mode would answer "wal" here.
    EXPECT_EQ(column(store.envelopeIndex, "PRAGMA journal_mode"), QStringList{"delete"});
}

TEST(MailStoreBuilderTest, SystemAccountsDatabases)
{
    QTemporaryDir home;
    // The second account gives no key and receives the next one, 2, while its parent refers to key
    // 1. The account marked inAccounts3 has to appear in the older database alone.
    const auto store = Fixtures::MailStoreBuilder(home.path())
                           .account(kAccount, {.emailAddress = QStringLiteral("me@example.com")})
                           .systemAccount({.pk = 1, .identifier = QStringLiteral("PARENT"), .username = QStringLiteral("me@example.com")})
                           .systemAccount({.identifier = kAccount, .description = QStringLiteral("IMAP"), .parent = 1})
                           .systemAccount({.identifier = QStringLiteral("OLD"), .inAccounts3 = true})
                           .build();
    // An account without a parent has NULL in that column, shown as 0 so that the concatenation
    // survives.
    EXPECT_EQ(column(store.accountsFolder + "/Accounts4.sqlite",
                  "SELECT Z_PK || '|' || ZIDENTIFIER || '|' || COALESCE(ZPARENTACCOUNT, 0) FROM ZACCOUNT ORDER BY Z_PK"),
        (QStringList{"1|PARENT|0", "2|" + kAccount + "|1"}));
    EXPECT_EQ(column(store.accountsFolder + "/Accounts3.sqlite", "SELECT ZIDENTIFIER FROM ZACCOUNT"), QStringList{"OLD"});
    EXPECT_TRUE(readAll(store.versionFolder + "/" + kAccount + "/AccountInfo.plist").contains("me@example.com"));
}

TEST(MailStoreBuilderTest, GeneratedMessagesAreWrittenOneByOne)
{
    QTemporaryDir home;
    const auto store = Fixtures::MailStoreBuilder(home.path())
                           .firstRowId(200000)
                           .account(kAccount)
                           .mailbox(QStringLiteral("INBOX"))
                           .messages(25, [](int i) { return Fixtures::KitMessage{.subject = QString::number(i)}; })
                           .build();
    EXPECT_EQ(store.messageCount, 25);
    // Row ids run on without gaps from the first one: 200000 + 25 - 1 = 200024.
    EXPECT_EQ(column(store.envelopeIndex, "SELECT count(*) || '|' || min(ROWID) || '|' || max(ROWID) FROM messages"),
        QStringList{"25|200000|200024"});
    EXPECT_TRUE(QFileInfo::exists(store.messageFiles.value(200024)));
}

} // namespace

#include "mailstore/HeaderDecoding.h"
#include "support/OddMessages.h"

namespace {

// Compares two separate statements of one subject: the encoded bytes in the raw message and the
// plain text meant for the index. Tests that use these messages rely on both agreeing.
TEST(MailStoreBuilderTest, OddMessagesCarryTheSubjectsTheIndexClaims)
{
    QTemporaryDir home;
    // The builder is a named object here because the messages are added in a loop, and the calls
    // add up in it until build().
    Fixtures::MailStoreBuilder builder(home.path());
    builder.account(kAccount).mailbox(QStringLiteral("INBOX"));
    const auto odd = Fixtures::oddRealWorldMessages();
    for (const auto& message : odd)
        builder.message(message.message);
    const auto store = builder.build();
    EXPECT_EQ(store.messageCount, odd.size());
    for (const char* name : {"ISO-2022-JP encoded word", "KS_C_5601 encoded word"}) {
        SCOPED_TRACE(name);
        const auto found = std::find_if(odd.begin(), odd.end(), [&](const auto& m) { return qstrcmp(m.name, name) == 0; });
        // Has to be an assertion that ends the test, since the end iterator must not be
        // dereferenced below.
        ASSERT_NE(found, odd.end());
        const QByteArray bytes = *found->message.rawMessage;
        // The leading line feed keeps the search from matching inside another field name such as
        // X-Subject. The pattern is 10 bytes long, so the sum is the first byte of the value.
        const qsizetype at = bytes.indexOf("\nSubject: ") + 10;
        // The value runs up to the next line feed. Latin-1 maps each byte to one character, so the
        // encoded word reaches the decoder unchanged.
        const QString subject = QString::fromLatin1(bytes.mid(at, bytes.indexOf('\n', at) - at));
        EXPECT_EQ(MailDataScanner::decodeHeaderValue(subject), found->message.subject);
    }
}

} // namespace
