// The messages the mail client downloaded only in part, listed from its index
// as the year counts count them, so that a user can find each one.
#include "mailstore/IndexAccess.h"
#include "mailstore/PartialMessages.h"
#include "mailstore/YearStatistics.h"
#include "records/MessageYear.h"
#include "support/MailStoreBuilder.h"
#include "support/ScopedTimeZone.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace MailDataScanner;
using Fixtures::KitFileForm;
using Fixtures::KitMessage;
using Fixtures::MailStoreBuilder;

namespace {

const QString kA = QStringLiteral("6B6B6B6B-0000-4000-8000-00000000000A");
const QString kB = QStringLiteral("6B6B6B6B-0000-4000-8000-00000000000B");

QDateTime utc(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(12, 0), Qt::UTC);
}

KitMessage message(const char* subject, const QDateTime& date, qint64 messageId, KitFileForm file)
{
    KitMessage m;
    m.subject = QString::fromUtf8(subject);
    m.from = {QStringLiteral("张三"), QStringLiteral("zhang@example.cn")};
    m.date = date;
    m.messageIdHash = messageId;
    m.file = file;
    return m;
}

KitMessage undatedMessage()
{
    KitMessage m = message("无日期", utc(2020, 1, 1), 8, KitFileForm::partial);
    m.displayDate = m.dateReceived = m.dateSent = Fixtures::kNullDate;
    return m;
}

QStringList subjects(const QList<PartialMessage>& messages)
{
    QStringList result;
    for (const PartialMessage& m : messages)
        result << m.subject;
    return result;
}

} // namespace

// A message is listed when each of its rows without the whole file has its
// part, once, newest first; the trash, junk and other accounts are not, nor
// mail only on the server. Each year lists as many as the year counts count.
TEST(PartialMessages, AreListedAsTheYearCountsCountThem)
{
    const Fixtures::ScopedTimeZone zone("UTC");
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    MailStoreBuilder builder(home.path());
    builder.account(kA)
        .mailbox(QStringLiteral("INBOX"))
        .message(message("一月的合同", utc(2024, 1, 5), 1, KitFileForm::partial))
        .message(message("只在服务器上", utc(2024, 1, 6), 2, KitFileForm::none))
        .message(message("整封下载了", utc(2024, 1, 7), 3, KitFileForm::full))
        .message(message("两处都只下载了一部分", utc(2023, 1, 7), 4, KitFileForm::partial))
        .message(message("另一份只在服务器上", utc(2023, 1, 8), 5, KitFileForm::partial))
        .message(message("没有编号、只在服务器上", utc(2022, 1, 8), 0, KitFileForm::none))
        .message(message("没有编号、只下载了一部分", utc(2022, 1, 9), 0, KitFileForm::partial))
        .message(undatedMessage());
    builder.mailbox(QStringLiteral("Work"))
        .message(message("两处都只下载了一部分", utc(2023, 2, 1), 4, KitFileForm::partial))
        .message(message("另一份只在服务器上", utc(2023, 2, 2), 5, KitFileForm::none))
        .message(message("这里只下载了一部分", utc(2024, 2, 2), 3, KitFileForm::partial));
    builder.mailbox(QStringLiteral("Junk")).message(message("垃圾", utc(2024, 3, 1), 9, KitFileForm::partial));
    builder.account(kB)
        .mailbox(QStringLiteral("INBOX"))
        .message(message("别的账号", utc(2024, 1, 5), 10, KitFileForm::partial));
    const Fixtures::BuiltMailStore store = builder.build();

    const QStringList a {QStringLiteral("imap://") + kA};
    const auto counts = yearCountsOfAccountSets(store.mailRoot, {}, {a}, Tasks::Control {});
    ASSERT_FALSE(counts.wasStopped());
    const struct {
        int year;
        QStringList subjects;
    } cases[] = {
        {2024, {QStringLiteral("这里只下载了一部分"), QStringLiteral("一月的合同")}},
        {2023, {QStringLiteral("两处都只下载了一部分")}},
        {2022, {QStringLiteral("没有编号、只下载了一部分")}},
        {2021, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.year);
        const auto listed = partialMessages(store.mailRoot, a, c.year, Tasks::Control {});
        ASSERT_FALSE(listed.wasStopped());
        ASSERT_TRUE(listed->has_value());
        EXPECT_EQ(subjects(**listed), c.subjects);
        EXPECT_EQ((*listed)->size(), counts->partial.front().value(c.year));
    }

    // What finds it in the mail client: subject, sender, date and mailbox.
    const auto listed = partialMessages(store.mailRoot, a, 2024, Tasks::Control {});
    ASSERT_TRUE(listed->has_value());
    ASSERT_EQ((*listed)->size(), 2);
    const PartialMessage& first = (*listed)->first();
    EXPECT_EQ(first.senderName, QStringLiteral("张三"));
    EXPECT_EQ(first.senderAddress, QStringLiteral("zhang@example.cn"));
    EXPECT_EQ(first.date, utc(2024, 2, 2));
    EXPECT_TRUE(first.mailboxURL.endsWith(QStringLiteral("/Work"))) << first.mailboxURL.toStdString();

    // The undated ones under the unknown year; another account's under its own.
    const auto undated = partialMessages(store.mailRoot, a, MessageYear::none, Tasks::Control {});
    ASSERT_TRUE(undated->has_value());
    EXPECT_EQ(subjects(**undated), QStringList {QStringLiteral("无日期")});
    EXPECT_EQ((*undated)->first().date, std::nullopt);
    const auto other = partialMessages(store.mailRoot, {QStringLiteral("imap://") + kB}, 2024, Tasks::Control {});
    ASSERT_TRUE(other->has_value());
    EXPECT_EQ(subjects(**other), QStringList {QStringLiteral("别的账号")});
}

// An index that cannot be read lists nothing, and says so; a stop is a stop.
TEST(PartialMessages, AnUnreadableIndexIsNoListingAndAStopIsAStop)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const Fixtures::BuiltMailStore store = MailStoreBuilder(home.path())
                                               .account(kA)
                                               .mailbox(QStringLiteral("INBOX"))
                                               .message(message("一月的合同", utc(2024, 1, 5), 1, KitFileForm::partial))
                                               .build();
    const QStringList a {QStringLiteral("imap://") + kA};
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(partialMessages(store.mailRoot, a, 2024, Tasks::Control {stop.get_token(), {}}).wasStopped());
    ASSERT_TRUE(QFile::remove(store.envelopeIndex));
    const auto listed = partialMessages(store.mailRoot, a, 2024, Tasks::Control {});
    ASSERT_FALSE(listed.wasStopped());
    EXPECT_FALSE(listed->has_value());
}

// A sender and subject written as raw Big5 bytes: the mail client's index
// keeps them as replacement characters, the scan reads them from the message.
// The list names the message as the scan does, so the user finds it there.
TEST(PartialMessages, ARawEightBitSenderIsListedAsTheScanReadsIt)
{
    const QByteArray address = QByteArray::fromHex("a470a764406d782e736572762e6e6574"); // 小吳@mx.serv.net
    const QByteArray subject = QByteArray::fromHex("a67eabd7b3f8a769"); // 年度報告
    KitMessage raw = message("年度報告", utc(2024, 3, 1), 1, KitFileForm::partial);
    raw.from = {QString(), QStringLiteral("小吳@mx.serv.net")};
    raw.rawHeaders = true; // the index keeps the subject's Big5 bytes
    raw.headerCharset = QStringLiteral("big5");
    raw.rawMessage = "From: " + address + "\nTo: me@example.com\nSubject: " + subject
        + "\nDate: Fri, 01 Mar 2024 12:00:00 +0000\nContent-Type: text/plain; charset=big5\n\n"
        + QByteArray::fromHex("bdd0ac64a6aca5bba67eabd7b3f8a769a141c1c2c1c2a143b77cc4b3aec9b6a1a7efa8eca455b667a454a4"
                              "57a4c8a451c249a143")
        + "\n";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const Fixtures::BuiltMailStore store
        = MailStoreBuilder(home.path()).account(kA).mailbox(QStringLiteral("INBOX")).message(raw).build();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(store.envelopeIndex.toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_stmt* update = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE addresses SET address = CAST(?1 AS TEXT) WHERE address = ?2;", -1,
                                     &update, nullptr),
                  SQLITE_OK);
        sqlite3_bind_blob(update, 1, address.constData(), int(address.size()), SQLITE_STATIC);
        const QByteArray scanned = QStringLiteral("小吳@mx.serv.net").toUtf8();
        sqlite3_bind_text(update, 2, scanned.constData(), int(scanned.size()), SQLITE_STATIC);
        EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
        EXPECT_EQ(sqlite3_changes(db), 1);
        sqlite3_finalize(update);
        sqlite3_close(db);
    }
    const auto listed = partialMessages(store.mailRoot, {QStringLiteral("imap://") + kA}, 2024, Tasks::Control {});
    ASSERT_FALSE(listed.wasStopped());
    ASSERT_TRUE(listed->has_value());
    ASSERT_EQ((*listed)->size(), 1);
    const PartialMessage& found = (*listed)->front();
    EXPECT_EQ(found.senderAddress, QStringLiteral("小吳@mx.serv.net"));
    EXPECT_EQ(found.senderName, QString());
    EXPECT_EQ(found.subject, QStringLiteral("年度報告"));
}
