#include "mailstore/FolderStatistics.h"
#include "mailstore/IndexDateRows.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/RestoreScanDiagnostics.h"
#include "mailstore/YearStatistics.h"
#include "platform/Paths.h"
#include "records/CorvaneModels.h"
#include "records/MessageYear.h"
#include "support/FakeSqliteShell.h"
#include "support/MailStoreBuilder.h"
#include "support/ScopedTimeZone.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <limits>

using namespace MailDataScanner;
using Fixtures::KitFileForm;
using Fixtures::KitMessage;
using Fixtures::MailStoreBuilder;

namespace {

const QString kA = QStringLiteral("7A7A7A7A-0000-4000-8000-00000000000A");
const QString kB = QStringLiteral("7A7A7A7A-0000-4000-8000-00000000000B");

KitMessage dated(const QDateTime& date, qint64 messageId, KitFileForm file = KitFileForm::full)
{
    KitMessage m;
    m.date = date;
    m.messageIdHash = messageId;
    m.file = file;
    return m;
}

QDateTime utc(int year, int month, int day, int hour = 12, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
}

MailAccount account(const QString& uuid, const QString& address)
{
    MailAccount result;
    result.urlPrefix = QStringLiteral("imap://") + uuid;
    result.emailAddress = address;
    result.scheme = QStringLiteral("imap");
    return result;
}

QString diagnosticLogPath()
{
    return Platform::applicationSupportDirectory(false) + QStringLiteral("/Tarnwick/restore-scan-diagnostic.log");
}

// The log's messages without their "[time] " stamps.
QStringList diagnosticMessages()
{
    QFile file(diagnosticLogPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\] "));
    QStringList messages;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QString message = line;
        EXPECT_TRUE(stamp.match(message).hasMatch()) << message.toStdString();
        messages << message.remove(stamp);
    }
    return messages;
}

class YearStatisticsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home_.isValid()); }
    QString home() const { return home_.path(); }

private:
    QTemporaryDir home_;
};

} // namespace

TEST(YearStatisticsHelpers, AccountClause)
{
    EXPECT_EQ(accountURLClause({}), QString());
    EXPECT_EQ(accountURLClause({QStringLiteral("imap://") + kA, QStringLiteral("plain"), QStringLiteral("x://o'neil\n")}),
        QStringLiteral("AND (mb.url LIKE '%") + kA + QStringLiteral("%' OR mb.url LIKE '%plain%' OR mb.url LIKE '%o''neil%')"));
}

TEST_F(YearStatisticsTest, IndexedCountsAreDistinctLocalYearsWithoutTrashAndJunk)
{
    const Fixtures::ScopedTimeZone zone("Asia/Shanghai");
    MailStoreBuilder builder(home());
    builder.account(kA)
        .mailbox(QStringLiteral("INBOX"))
        .message(dated(utc(2024, 3, 1), 1))
        .message(dated(utc(2024, 4, 1), 2))
        // 00:30 on 1 January in Shanghai, still 2009 in UTC.
        .message(dated(utc(2009, 12, 31, 16, 30), 3))
        // Years the shell's local time covers with an offset of its own.
        .message(dated(utc(1970, 12, 31, 16, 30), 10))
        .message(dated(utc(2040, 6, 1), 11));
    builder.mailbox(QStringLiteral("Work"))
        .message(dated(utc(2024, 3, 1), 1)) // the same message in a second mailbox
        .message(dated(utc(2024, 5, 1), 0)); // no message id: a message of its own
    KitMessage undated = dated(utc(2023, 1, 1), 4);
    undated.displayDate = 0;
    undated.dateReceived = Fixtures::kNullDate;
    undated.dateSent = 0;
    builder.mailbox(QStringLiteral("Archive")).message(undated);
    builder.mailbox(QStringLiteral("Deleted Messages")).message(dated(utc(2022, 6, 1), 5));
    builder.mailbox(QStringLiteral("Junk")).message(dated(utc(2022, 6, 1), 6));
    builder.account(kB).mailbox(QStringLiteral("INBOX")).message(dated(utc(2021, 6, 1), 7));
    const Fixtures::BuiltMailStore store = builder.build();

    // The undated message counts under the unknown year; the one without a
    // message id counts as the scan lists it, on its own.
    EXPECT_EQ(indexedYearDistinctCounts(store.mailRoot, {QStringLiteral("imap://") + kA}),
              (QHash<int, qint64> {{2024, 3}, {2010, 1}, {1971, 1}, {2040, 1}, {MessageYear::none, 1}}));
    EXPECT_EQ(indexedYearDistinctCounts(store.mailRoot, {}),
              (QHash<int, qint64> {{2024, 3}, {2010, 1}, {1971, 1}, {2040, 1}, {2021, 1}, {MessageYear::none, 1}}));
    // The oldest year is the local one too: the year the list shows the message under.
    EXPECT_EQ(queryOldestIndexedYear(store.mailRoot), std::optional<int>(1971));
}

TEST_F(YearStatisticsTest, UndownloadedCountsOneMessageOncePerYear)
{
    const Fixtures::ScopedTimeZone zone("UTC");
    MailStoreBuilder builder(home());
    builder.firstRowId(998);
    builder.account(kA).mailbox(QStringLiteral("INBOX"))
        .message(dated(utc(2024, 1, 5), 1, KitFileForm::none))     // row 998, no file
        .message(dated(utc(2024, 1, 6), 2, KitFileForm::full))     // row 999, file directly in Messages
        .message(dated(utc(2024, 1, 7), 3, KitFileForm::full))     // row 1000, bucket 1
        .message(dated(utc(2023, 1, 7), 4, KitFileForm::none))
        .message(dated(utc(2023, 1, 8), 5, KitFileForm::partial)); // a partial file is not the plain name
    builder.mailbox(QStringLiteral("Work"))
        .message(dated(utc(2024, 2, 1), 1, KitFileForm::none))     // message 1 again: still one
        .message(dated(utc(2024, 2, 2), 2, KitFileForm::none));    // message 2's other copy is missing
    Fixtures::KitMailbox noFolder;
    noFolder.layout = Fixtures::KitMailbox::DataLayout::none;
    builder.mailbox(QStringLiteral("Unresolved"), noFolder).message(dated(utc(2024, 3, 1), 8, KitFileForm::none));
    builder.mailbox(QStringLiteral("Trash")).message(dated(utc(2024, 3, 1), 9, KitFileForm::none));
    const Fixtures::BuiltMailStore store = builder.build();

    const QHash<int, qint64> undownloaded = undownloadedYearCounts(store.mailRoot, {QStringLiteral("imap://") + kA});
    EXPECT_EQ(undownloaded, (QHash<int, qint64>{{2024, 2}, {2023, 2}}));
    const QHash<int, qint64> indexed = indexedYearDistinctCounts(store.mailRoot, {QStringLiteral("imap://") + kA});
    for (auto it = undownloaded.cbegin(); it != undownloaded.cend(); ++it)
        EXPECT_LE(it.value(), indexed.value(it.key()));

    const QString inbox = QStringLiteral("imap://") + kA + QStringLiteral("/INBOX");
    const MessageFilePresence sample = sampleMessageFilePresence(store.mailRoot, inbox, {998, 999, 1000});
    EXPECT_EQ(sample.present, 2);
    EXPECT_EQ(sample.missing, 1);
    EXPECT_EQ(sample.checked, 3);
    const MessageFilePresence unresolved = sampleMessageFilePresence(store.mailRoot,
        QStringLiteral("imap://") + kA + QStringLiteral("/Unresolved"), {1, 2});
    EXPECT_EQ(unresolved.present, 0);
    EXPECT_EQ(unresolved.missing, 2);
    EXPECT_EQ(unresolved.checked, 2);
    const MessageFilePresence none = sampleMessageFilePresence(store.mailRoot, inbox, {});
    EXPECT_EQ(none.checked, 0);
}

// Of the messages not on this machine in full, those the mail client
// downloaded in part ("<row id>.partial.emlx" in place of the whole file)
// are counted apart: a message counts as partial only when each of its rows
// without the whole file has its part. A row whose message id is missing, 0
// or a text is a message of its own, downloaded or not.
TEST_F(YearStatisticsTest, MessagesDownloadedInPartAreCountedApart)
{
    const Fixtures::ScopedTimeZone zone("UTC");
    MailStoreBuilder builder(home());
    builder.account(kA)
        .mailbox(QStringLiteral("INBOX"))
        .message(dated(utc(2024, 1, 5), 1, KitFileForm::partial))
        .message(dated(utc(2024, 1, 6), 2, KitFileForm::none))
        .message(dated(utc(2024, 1, 7), 3, KitFileForm::full))
        .message(dated(utc(2023, 1, 7), 4, KitFileForm::partial))
        .message(dated(utc(2023, 1, 8), 5, KitFileForm::partial))
        .message(dated(utc(2022, 1, 8), 0, KitFileForm::none))
        .message(dated(utc(2022, 1, 9), 0, KitFileForm::partial))
        .message(dated(utc(2022, 1, 10), 7, KitFileForm::none));
    builder.mailbox(QStringLiteral("Work"))
        .message(dated(utc(2023, 2, 1), 4, KitFileForm::partial)) // message 4 in part here too: still partial
        .message(dated(utc(2023, 2, 2), 5, KitFileForm::none)) // message 5's other copy is only on the server
        .message(dated(utc(2024, 2, 2), 3, KitFileForm::partial)); // message 3 is whole in INBOX, in part here
    builder.mailbox(QStringLiteral("Junk")).message(dated(utc(2024, 3, 1), 9, KitFileForm::partial));
    const Fixtures::BuiltMailStore store = builder.build();
    Fixtures::changeIndex(store.envelopeIndex,
                          QStringLiteral("UPDATE messages SET message_id = 'text' WHERE message_id = 7;"));

    const QStringList a {QStringLiteral("imap://") + kA};
    const auto answer = yearCountsOfAccountSets(store.mailRoot, {a}, {a}, Tasks::Control {});
    ASSERT_FALSE(answer.wasStopped());
    EXPECT_EQ(answer->indexed.front(), (QHash<int, qint64> {{2024, 3}, {2023, 2}, {2022, 3}}));
    EXPECT_EQ(answer->undownloaded.front(), (QHash<int, qint64> {{2024, 3}, {2023, 2}, {2022, 3}}));
    EXPECT_EQ(answer->partial.front(), (QHash<int, qint64> {{2024, 2}, {2023, 1}, {2022, 1}}));
    EXPECT_EQ(undownloadedYearCounts(store.mailRoot, a), answer->undownloaded.front());
}

TEST_F(YearStatisticsTest, SeveralAccountSetsAreCountedFromOneShellStart)
{
    const Fixtures::ScopedTimeZone zone("UTC");
    MailStoreBuilder builder(home());
    builder.account(kA).mailbox(QStringLiteral("INBOX"))
        .message(dated(utc(2024, 1, 5), 1, KitFileForm::full))
        .message(dated(utc(2024, 1, 6), 2, KitFileForm::none))
        .message(dated(utc(2023, 1, 7), 3, KitFileForm::none));
    builder.mailbox(QStringLiteral("Work")).message(dated(utc(2024, 2, 1), 1, KitFileForm::none));
    builder.mailbox(QStringLiteral("Trash")).message(dated(utc(2024, 3, 1), 9, KitFileForm::none));
    // Message 1 again, in the other account: once in the counts of both together.
    KitMessage removedLater = dated(utc(2022, 4, 1), 4, KitFileForm::none);
    removedLater.rowId = 500;
    builder.account(kB)
        .mailbox(QStringLiteral("INBOX"))
        .message(dated(utc(2024, 4, 1), 1, KitFileForm::full))
        .message(removedLater);
    const Fixtures::BuiltMailStore store = builder.build();
    const QStringList a{QStringLiteral("imap://") + kA};
    const QStringList b{QStringLiteral("imap://") + kB};

    const qint64 startsBefore = IndexShell::startCount();
    const auto answer = yearCountsOfAccountSets(store.mailRoot, {a + b, a, b, {}}, {a, b, a + b}, Tasks::Control{});
    EXPECT_EQ(IndexShell::startCount() - startsBefore, 1);
    ASSERT_FALSE(answer.wasStopped());
    const QHash<int, qint64> both{{2024, 2}, {2023, 1}, {2022, 1}};
    EXPECT_EQ(answer->indexed, (std::vector<QHash<int, qint64>>{both, {{2024, 2}, {2023, 1}}, {{2024, 1}, {2022, 1}}, both}));
    EXPECT_EQ(answer->undownloaded,
        (std::vector<QHash<int, qint64>>{{{2024, 2}, {2023, 1}}, {{2022, 1}}, {{2024, 2}, {2023, 1}, {2022, 1}}}));
    // Each set alone answers the same.
    EXPECT_EQ(indexedYearDistinctCounts(store.mailRoot, a), answer->indexed[1]);
    EXPECT_EQ(undownloadedYearCounts(store.mailRoot, b), answer->undownloaded[1]);

    // From the rows a scan's report read at its start: the same counts, from
    // the rows as they were then, whatever the index holds by now.
    const std::optional<IndexDateRows> rows = logRestoredMailAccounts(
        store.mailRoot, {account(kA, QStringLiteral("a@example.com")), account(kB, QStringLiteral("b@example.com"))});
    ASSERT_TRUE(rows);
    ASSERT_EQ(Fixtures::removeIndexedMessages(store.envelopeIndex, {500}), 1);
    const auto fromRows
        = yearCountsOfAccountSets(store.mailRoot, {a + b, a, b, {}}, {a, b, a + b}, &*rows, Tasks::Control {});
    ASSERT_FALSE(fromRows.wasStopped());
    EXPECT_EQ(fromRows->indexed, answer->indexed);
    EXPECT_EQ(fromRows->undownloaded, answer->undownloaded);
    EXPECT_EQ(indexedYearDistinctCounts(store.mailRoot, b), (QHash<int, qint64> {{2024, 1}}));
}

// What a scan of some accounts lists is counted as it lists it: every
// mailbox of those accounts, junk and trash included, each message once (by
// its message id, a row without one alone) when some row of it has its whole
// file here; another account's mail, mail only on the server and mail
// downloaded in part are not listed.
TEST_F(YearStatisticsTest, WhatAScanListsIsCountedInEveryMailboxItReads)
{
    const Fixtures::ScopedTimeZone zone("UTC");
    MailStoreBuilder builder(home());
    builder.account(kA)
        .mailbox(QStringLiteral("INBOX"))
        .message(dated(utc(2024, 1, 5), 1, KitFileForm::full))
        .message(dated(utc(2024, 1, 6), 2, KitFileForm::none))
        .message(dated(utc(2023, 1, 7), 3, KitFileForm::partial))
        .message(dated(utc(2022, 1, 8), 0, KitFileForm::full));
    builder.mailbox(QStringLiteral("Work"))
        .message(dated(utc(2024, 2, 1), 1, KitFileForm::full)) // message 1 again
        .message(dated(utc(2022, 2, 2), 0, KitFileForm::full)) // no message id: a message of its own
        .message(dated(utc(2024, 2, 3), 2, KitFileForm::full)); // message 2, only on the server in INBOX
    builder.mailbox(QStringLiteral("Junk")).message(dated(utc(2024, 3, 1), 9, KitFileForm::full));
    builder.mailbox(QStringLiteral("Deleted Messages")).message(dated(utc(2023, 3, 1), 10, KitFileForm::full));
    builder.account(kB).mailbox(QStringLiteral("INBOX")).message(dated(utc(2024, 4, 1), 20, KitFileForm::full));
    const Fixtures::BuiltMailStore store = builder.build();
    const QStringList a {QStringLiteral("imap://") + kA};
    const QStringList b {QStringLiteral("imap://") + kB};

    AccountSets sets;
    sets.indexed = {a};
    sets.scanned = {a, b, {}};
    const auto answer = yearCountsOfAccountSets(store.mailRoot, sets, nullptr, Tasks::Control {});
    ASSERT_FALSE(answer.wasStopped());
    EXPECT_EQ(answer->scannedLocal,
              (std::vector<QHash<int, qint64>> {
                  {{2024, 3}, {2023, 1}, {2022, 2}}, {{2024, 1}}, {{2024, 4}, {2023, 1}, {2022, 2}}}));
    // The index's own counts still leave junk and trash out.
    EXPECT_EQ(answer->indexed.front(), (QHash<int, qint64> {{2024, 2}, {2023, 1}, {2022, 2}}));
    // What the scan's report read at its start answers the same.
    const std::optional<IndexDateRows> rows = logRestoredMailAccounts(
        store.mailRoot, {account(kA, QStringLiteral("a@example.com")), account(kB, QStringLiteral("b@example.com"))});
    ASSERT_TRUE(rows);
    const auto fromRows = yearCountsOfAccountSets(store.mailRoot, sets, &*rows, Tasks::Control {});
    ASSERT_FALSE(fromRows.wasStopped());
    EXPECT_EQ(fromRows->scannedLocal, answer->scannedLocal);
}

// What a list holds is left out of what a scan lists: a message it holds
// by any row (a copy in another mailbox) or by its message id (the message
// moved into another mailbox, under a new row); a row without a message id
// only by its own row. The rest is what a new scan adds to the list.
TEST_F(YearStatisticsTest, WhatAListHoldsIsLeftOutOfWhatAScanLists)
{
    const Fixtures::ScopedTimeZone zone("UTC");
    const auto at = [](KitMessage m, qint64 row) {
        m.rowId = row;
        return m;
    };
    MailStoreBuilder builder(home());
    builder.account(kA)
        .mailbox(QStringLiteral("INBOX"))
        .message(at(dated(utc(2024, 1, 5), 1), 1))
        .message(at(dated(utc(2024, 1, 6), 2), 2)) // not in the list
        .message(at(dated(utc(2023, 1, 7), 3), 3))
        .message(at(dated(utc(2022, 1, 8), 0), 4)) // no message id: by its row
        .message(at(dated(utc(2022, 1, 9), 0), 5)) // no message id, not in the list
        .message(at(dated(utc(2023, 1, 10), 5), 6)); // not in the list
    builder.mailbox(QStringLiteral("Work"))
        .message(at(dated(utc(2024, 2, 1), 1), 7)) // message 1 again, its file named by the list
        .message(at(dated(utc(2024, 2, 2), 3), 8)) // message 3 again, not named: held by its id
        .message(at(dated(utc(2023, 2, 3), 6), 9)); // message 6 moved here from a row the list named
    const Fixtures::BuiltMailStore store = builder.build();
    const auto record = [&store](QList<qint64> rows, std::optional<qint64> messageID) {
        MailMessageRecord r;
        r.id = r.fileURL = store.messageFiles.value(rows.first(), QStringLiteral("/gone/%1.emlx").arg(rows.first()));
        QStringList files;
        for (const qint64 row : rows)
            files << store.messageFiles.value(row, QStringLiteral("/gone/%1.emlx").arg(row));
        r.relatedMessageFileURLs = files;
        if (messageID) {
            MailIndexIdentity identity;
            identity.messageID = messageID;
            r.indexIdentity = identity;
        }
        return r;
    };
    const ListedMessages listed
        = listedMessagesOf({record({1, 7}, 1), record({3}, 3), record({4}, std::nullopt), record({600}, 6)});
    EXPECT_EQ(listed.rowIDs, (std::vector<qint64> {1, 3, 4, 7, 600}));
    EXPECT_EQ(listed.messageIDs, (std::vector<qint64> {1, 3, 6}));

    const QStringList a {QStringLiteral("imap://") + kA};
    AccountSets sets;
    sets.scanned = {a};
    sets.listed = &listed;
    const auto answer = yearCountsOfAccountSets(store.mailRoot, sets, nullptr, Tasks::Control {});
    ASSERT_FALSE(answer.wasStopped());
    EXPECT_EQ(answer->scannedLocal.front(), (QHash<int, qint64> {{2024, 1}, {2023, 1}, {2022, 1}}));
    EXPECT_TRUE(answer->scannedCounted.front());

    // A list that holds everything: counted, and nothing left.
    const ListedMessages all = listedMessagesOf({record({1, 2, 3, 4, 5, 6, 7, 8, 9}, std::nullopt)});
    sets.listed = &all;
    const auto none = yearCountsOfAccountSets(store.mailRoot, sets, nullptr, Tasks::Control {});
    ASSERT_FALSE(none.wasStopped());
    EXPECT_TRUE(none->scannedLocal.front().isEmpty());
    EXPECT_TRUE(none->scannedCounted.front());
    // An index that cannot be read counts nothing, and says so: whether the
    // shell is missing, or it runs and the mailboxes' query fails (the rows
    // are read, but which of them a scan lists is not known).
    {
        const Fixtures::MissingSqliteShell missing;
        const auto unread = yearCountsOfAccountSets(store.mailRoot, sets, nullptr, Tasks::Control {});
        ASSERT_FALSE(unread.wasStopped());
        EXPECT_FALSE(unread->scannedCounted.front());
    }
    Fixtures::changeIndex(store.envelopeIndex, QStringLiteral("ALTER TABLE mailboxes RENAME COLUMN url TO place;"));
    sets.listed = &listed;
    const auto failed = yearCountsOfAccountSets(store.mailRoot, sets, nullptr, Tasks::Control {});
    ASSERT_FALSE(failed.wasStopped());
    EXPECT_TRUE(failed->scannedLocal.front().isEmpty());
    EXPECT_FALSE(failed->scannedCounted.front());
}

// Only a file named "<row id>.emlx" names a row of the index.
TEST_F(YearStatisticsTest, OnlyAMessageFileNamedByItsRowNamesARow)
{
    MailMessageRecord record;
    record.fileURL = QStringLiteral("/m/Data/1/Messages/1234.emlx");
    record.relatedMessageFileURLs = QStringList {
        QStringLiteral("/m/Data/Messages/77.partial.emlx"),
        QStringLiteral("/m/Data/Messages/12a.emlx"),
        QStringLiteral("/m/Data/Messages/.emlx"),
        QStringLiteral("/m/Data/Messages/-5.emlx"),
        QStringLiteral("/m/Data/Messages/+5.emlx"),
        QStringLiteral("/m/Data/Messages/5.EMLX"),
        QStringLiteral("/walked/message.eml"),
        QStringLiteral("/m/Data/Messages/99999999999999999999.emlx"),
        QStringLiteral("/m/Data/Messages/٣.emlx"),
        QStringLiteral("/m/Data/Messages/42.emlx"),
    };
    record.indexIdentity = MailIndexIdentity {}; // the index kept no message id
    EXPECT_EQ(listedMessagesOf({record}).rowIDs, (std::vector<qint64> {42, 1234}));
    EXPECT_TRUE(listedMessagesOf({record}).messageIDs.empty());
}

// A long list's numbers come out in order and each once, whatever their
// spread: the index's message ids fill the whole 64-bit range, negative ones
// included; row ids differ only in their lowest bytes.
TEST_F(YearStatisticsTest, ALongListsNumbersComeOutInOrderEachOnce)
{
    struct Case {
        const char* name;
        std::function<qint64(quint64)> messageID; // of a pseudo-random number
        qint64 rowBase;
    };
    const Case cases[] = {
        {"ids across the whole range", [](quint64 n) { return qint64(n); }, 0},
        {"ids of one sign", [](quint64 n) { return qint64(n >> 1); }, 1000000},
        {"ids that differ only in their high byte", [](quint64 n) { return qint64((n & 0xFF) << 56) | 5; }, 1},
        {"the range's ends",
         [](quint64 n) { return n % 2 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min(); }, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QList<MailMessageRecord> records;
        std::vector<qint64> rows;
        std::vector<qint64> ids;
        quint64 n = 0x9E3779B97F4A7C15ULL;
        for (int i = 0; i < 3000; ++i) {
            n ^= n << 13;
            n ^= n >> 7;
            n ^= n << 17;
            MailMessageRecord record;
            // Some rows and ids twice: a message the list holds by two records.
            const qint64 row = test.rowBase + qint64(n % 2500);
            record.fileURL = QStringLiteral("/m/Data/Messages/%1.emlx").arg(row);
            rows.push_back(row);
            qint64 id = test.messageID(n);
            if (i % 7 == 0 && !ids.empty())
                id = ids.front();
            if (i % 10 == 0)
                id = 0; // the index kept none
            if (id != 0)
                ids.push_back(id);
            MailIndexIdentity identity;
            identity.messageID = id;
            record.indexIdentity = identity;
            records.append(record);
        }
        const auto sortedOnce = [](std::vector<qint64> values) {
            std::sort(values.begin(), values.end());
            values.erase(std::unique(values.begin(), values.end()), values.end());
            return values;
        };
        const ListedMessages listed = listedMessagesOf(records);
        EXPECT_EQ(listed.rowIDs, sortedOnce(rows));
        EXPECT_EQ(listed.messageIDs, sortedOnce(ids));
    }
}

TEST_F(YearStatisticsTest, FailuresGiveEmptyResults)
{
    MailStoreBuilder builder(home());
    builder.account(kA).mailbox(QStringLiteral("INBOX")).message(dated(utc(2024, 3, 1), 1));
    const Fixtures::BuiltMailStore store = builder.build();
    {
        Fixtures::FakeShellBehaviour locked;
        locked.exitStatus = 1;
        Fixtures::FakeSqliteShell shell(locked);
        EXPECT_TRUE(indexedYearDistinctCounts(store.mailRoot, {}).isEmpty());
        EXPECT_TRUE(undownloadedYearCounts(store.mailRoot, {}).isEmpty());
        EXPECT_EQ(queryOldestIndexedYear(store.mailRoot), std::nullopt);
    }
    const QString nowhere = home() + QStringLiteral("/nowhere");
    EXPECT_TRUE(indexedYearDistinctCounts(nowhere, {}).isEmpty());
    EXPECT_TRUE(undownloadedYearCounts(nowhere, {}).isEmpty());
    EXPECT_EQ(queryOldestIndexedYear(nowhere), std::nullopt);
}

TEST_F(YearStatisticsTest, EmptyIndexHasNoYears)
{
    MailStoreBuilder builder(home());
    builder.account(kA).mailbox(QStringLiteral("INBOX"));
    const Fixtures::BuiltMailStore store = builder.build();
    EXPECT_TRUE(indexedYearDistinctCounts(store.mailRoot, {}).isEmpty());
    EXPECT_TRUE(undownloadedYearCounts(store.mailRoot, {}).isEmpty());
    EXPECT_EQ(queryOldestIndexedYear(store.mailRoot), std::nullopt);
    EXPECT_TRUE(queryFoldersByAccount(store.mailRoot).isEmpty());
}

TEST_F(YearStatisticsTest, DiagnosticReportLines)
{
    MailStoreBuilder builder(home());
    KitMessage withAttachment = dated(utc(2024, 3, 1), 1);
    withAttachment.attachments = {Fixtures::KitAttachment{}};
    builder.account(kA).mailbox(QStringLiteral("INBOX"))
        .message(withAttachment)
        .message(dated(utc(2024, 3, 2), 2, KitFileForm::none));
    builder.mailbox(QStringLiteral("Junk")).message(dated(utc(2023, 3, 2), 3));
    builder.account(kB).mailbox(QStringLiteral("Notes"));
    const Fixtures::BuiltMailStore store = builder.build();
    const qint64 inboxID = store.mailboxRowIds.value(QStringLiteral("imap://") + kA + QStringLiteral("/INBOX"));
    const qint64 junkID = store.mailboxRowIds.value(QStringLiteral("imap://") + kA + QStringLiteral("/Junk"));

    MailAccount linked = account(kB, QStringLiteral("Example · 本地归档"));
    linked.linkedAccountEmail = QStringLiteral("owner@example.com");
    logRestoredMailDiagnostics(store.mailRoot, {account(kA, QStringLiteral("a@example.com")), linked},
        {QStringLiteral("imap://") + kA});

    const QString id = QString::number(inboxID);
    const QString junk = QString::number(junkID);
    EXPECT_EQ(diagnosticMessages(), (QStringList{
        QStringLiteral("start log=~/Library/Application Support/Tarnwick/restore-scan-diagnostic.log selected=imap://") + kA,
        QStringLiteral("db=") + store.envelopeIndex + QStringLiteral(" exists=true readable=true"),
        QStringLiteral("accountsToLog=a@example.com[") + kA + QStringLiteral("],owner@example.com[") + kB + QStringLiteral("]"),
        QStringLiteral("account=a@example.com uuid=") + kA + QStringLiteral(" rows=2"),
        QStringLiteral("account=a@example.com year=2024 mailboxID=") + id
            + QStringLiteral(" mailbox=\"INBOX\" excludedTrashOrJunk=false indexed=2 withAttachments=1 "
                             "sampleEmlx=present:1,missing:1,checked:2 url=imap://")
            + kA + QStringLiteral("/INBOX"),
        QStringLiteral("account=a@example.com year=2023 mailboxID=") + junk
            + QStringLiteral(" mailbox=\"Junk\" excludedTrashOrJunk=true indexed=1 withAttachments=0 "
                             "sampleEmlx=present:1,missing:0,checked:1 url=imap://")
            + kA + QStringLiteral("/Junk"),
        QStringLiteral("accountSummary=a@example.com indexed=3 excludedTrashOrJunk=1 sampleEmlxPresent=2 sampleEmlxMissing=1"),
        QStringLiteral("account=owner@example.com uuid=") + kB + QStringLiteral(" rows=0"),
        QStringLiteral("accountSummary=owner@example.com indexed=0 excludedTrashOrJunk=0 sampleEmlxPresent=0 sampleEmlxMissing=0"),
        QStringLiteral("done"),
    }));
}

// The report's UTC year of an index date is SQLite's own: for the first and
// last second and the noon of every day from 1970 to 2103, of every 97th day
// from then to the end of year 9999, and at both ends; what is not an index
// date has none.
TEST(ReportYear, TheUTCYearIsTheDateFunctionsYear)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    const char* sql = "WITH RECURSIVE day(t) AS (SELECT 0 UNION ALL SELECT t + 86400 FROM day WHERE t < 4200000000),"
                      " far(t) AS (SELECT 4200000000 UNION ALL SELECT t + 97 * 86400 FROM far WHERE t < 253402300799),"
                      " value(v) AS (SELECT t FROM day UNION ALL SELECT t - 1 FROM day UNION ALL SELECT t + 43200"
                      " FROM day UNION ALL SELECT t + 86399 FROM day UNION ALL SELECT t FROM far UNION ALL SELECT t - 1"
                      " FROM far UNION ALL VALUES (1), (4102444799), (4102444800), (253402300799), (253402300800))"
                      " SELECT v, strftime('%Y', datetime(v, 'unixepoch')) FROM value;";
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    qint64 compared = 0;
    qint64 wrong = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const qint64 seconds = sqlite3_column_int64(statement, 0);
        const std::optional<int> year = utcYearOfIndexDate(seconds);
        if (seconds < 1 || seconds > 253402300799) {
            EXPECT_EQ(year, std::nullopt) << seconds;
            continue;
        }
        ++compared;
        const char* expected = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        if (!year || QString::number(*year) != QLatin1String(expected))
            ++wrong;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    EXPECT_GT(compared, 240000);
    EXPECT_EQ(wrong, 0);
}

// The report's year of every kind of date: a fraction of a second is cut
// off, a date after 2099 has its year, one row for a year however it came,
// and a fraction of the first second is no date (the unknown year, last); a
// year's mailboxes of as many messages come in the order of their ids.
TEST_F(YearStatisticsTest, DiagnosticReportYearsOfEveryKindOfDate)
{
    MailStoreBuilder builder(home());
    const auto at = [](qint64 seconds, qint64 id) {
        KitMessage m = dated(utc(2024, 3, 1), id);
        m.displayDate = seconds;
        return m;
    };
    builder.account(kA)
        .mailbox(QStringLiteral("Zeta"))
        .message(at(1500000000, 1))
        .message(at(1500000000, 2)) // made a fraction below
        .message(at(4115404800, 3)) // 2100-06-01
        .message(at(1700000000, 4))
        .message(at(1, 5)); // made half a second below
    builder.mailbox(QStringLiteral("Alpha")).message(at(1700000000, 6));
    const Fixtures::BuiltMailStore store = builder.build();
    const QString zeta = QStringLiteral("imap://") + kA + QStringLiteral("/Zeta");
    const QString zetaID = QString::number(store.mailboxRowIds.value(zeta));
    const QString alphaID
        = QString::number(store.mailboxRowIds.value(QStringLiteral("imap://") + kA + QStringLiteral("/Alpha")));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(store.envelopeIndex.toUtf8().constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db,
                               "UPDATE messages SET display_date = 1500000000.5 WHERE message_id = 2;"
                               "UPDATE messages SET display_date = 0.5 WHERE message_id = 5;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }

    logRestoredMailDiagnostics(store.mailRoot, {account(kA, QStringLiteral("a@example.com"))}, {});
    QStringList rows;
    for (const QString& message : diagnosticMessages()) {
        static const QRegularExpression row(
            QStringLiteral("^account=a@example.com (year=\\S+ mailboxID=\\d+) .* indexed=(\\d+) "));
        const QRegularExpressionMatch match = row.match(message);
        if (match.hasMatch())
            rows << match.captured(1) + QStringLiteral(" indexed=") + match.captured(2);
    }
    EXPECT_EQ(rows,
              (QStringList {
                  QStringLiteral("year=2100 mailboxID=") + zetaID + QStringLiteral(" indexed=1"),
                  QStringLiteral("year=2023 mailboxID=") + zetaID + QStringLiteral(" indexed=1"),
                  QStringLiteral("year=2023 mailboxID=") + alphaID + QStringLiteral(" indexed=1"),
                  QStringLiteral("year=2017 mailboxID=") + zetaID + QStringLiteral(" indexed=2"),
                  QStringLiteral("year=unknown mailboxID=") + zetaID + QStringLiteral(" indexed=1"),
              }));
}

// The sample is the first twenty of a row's messages in the order of the
// index's rows, whatever order the dates would give, and ids of nineteen
// digits are sampled twenty all the same.
TEST_F(YearStatisticsTest, DiagnosticReportSamplesTheFirstTwentyRowsOfTheIndex)
{
    struct Case {
        const char* name;
        int count;
        std::function<KitMessage(int)> message;
        const char* line;
    };
    const Case cases[] = {
        {"later rows, earlier dates; the first five rows have no file", 25,
         [](int i) { return dated(utc(2024, 3, 28 - i), 100 + i, i < 5 ? KitFileForm::none : KitFileForm::full); },
         " indexed=25 withAttachments=0 sampleEmlx=present:15,missing:5,checked:20 "},
        {"ids of nineteen digits", 22,
         [](int i) {
             KitMessage m = dated(utc(2024, 3, 1), 100 + i);
             m.rowId = 9000000000000000000LL + i;
             return m;
         },
         " indexed=22 withAttachments=0 sampleEmlx=present:20,missing:0,checked:20 "},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailStoreBuilder builder(home() + QStringLiteral("/store") + QString::number(++made));
        builder.account(kA).mailbox(QStringLiteral("Work")).messages(c.count, c.message);
        const Fixtures::BuiltMailStore store = builder.build();

        logRestoredMailDiagnostics(store.mailRoot, {account(kA, QStringLiteral("a@example.com"))}, {});
        const QStringList messages = diagnosticMessages();
        ASSERT_EQ(messages.size(), 7) << messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(messages[4].contains(QLatin1String(c.line))) << messages[4].toStdString();
    }
}

namespace {

// The real shell whose answers come with their lines in reverse order, as an
// index whose query plan walks a mailbox's rows backwards gives them.
class ReversingSqliteShell {
public:
    ReversingSqliteShell()
    {
        const QString real = IndexShell::shellPath();
        const QString script = folder_.path() + QStringLiteral("/sqlite3");
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n\"" + real.toUtf8()
                   + "\" \"$@\" | awk '/^tw-answered-/ { for (i = n; i >= 1; i--) print line[i]; n = 0; print; "
                     "fflush(); next } { line[++n] = $0 } END { for (i = n; i >= 1; i--) print line[i] }'\n");
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        IndexShell::setShellPathOverride(script);
    }
    ~ReversingSqliteShell() { IndexShell::setShellPathOverride(QString()); }
    ReversingSqliteShell(const ReversingSqliteShell&) = delete;
    ReversingSqliteShell& operator=(const ReversingSqliteShell&) = delete;

private:
    QTemporaryDir folder_;
};

} // namespace

// The sample is the index's first twenty rows of a year and mailbox even
// when the shell gives the rows in another order.
TEST_F(YearStatisticsTest, DiagnosticReportSamplesTheIndexsFirstRowsWhateverOrderTheShellGivesThem)
{
    MailStoreBuilder builder(home());
    // The first five rows have no file.
    builder.account(kA).mailbox(QStringLiteral("Work")).messages(25, [](int i) {
        return dated(utc(2024, 3, 1 + i), 100 + i, i < 5 ? KitFileForm::none : KitFileForm::full);
    });
    const Fixtures::BuiltMailStore store = builder.build();
    const ReversingSqliteShell reversing;
    const std::vector<IndexShell::Run> runs = IndexShell::runPipedSession(
        {}, {indexDateRowsStatement(), QStringLiteral("SELECT 1;")}, store.envelopeIndex, Tasks::Control {});
    ASSERT_EQ(runs.size(), 2u);
    const IndexDateRows rows(runs.front().output);
    ASSERT_EQ(rows.rows().size(), 25u);
    ASSERT_GT(rows.rows().front().rowID, rows.rows().back().rowID) << "the shell's order is the index's";

    logRestoredMailDiagnostics(store.mailRoot, {account(kA, QStringLiteral("a@example.com"))}, {});
    const QStringList messages = diagnosticMessages();
    ASSERT_EQ(messages.size(), 7) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(messages[4].contains(
        QLatin1String(" indexed=25 withAttachments=0 sampleEmlx=present:15,missing:5,checked:20 ")))
        << messages[4].toStdString();
}

TEST_F(YearStatisticsTest, DiagnosticReportSamplesTwentyRowsAndSurvivesFailures)
{
    MailStoreBuilder builder(home());
    builder.account(kA).mailbox(QStringLiteral("Work")).messages(50, [](int i) { return dated(utc(2024, 3, 1), 100 + i); });
    const Fixtures::BuiltMailStore store = builder.build();

    logRestoredMailDiagnostics(store.mailRoot, {account(kA, QStringLiteral("a@example.com"))}, {});
    QStringList messages = diagnosticMessages();
    ASSERT_EQ(messages.size(), 7);
    EXPECT_TRUE(messages[0].endsWith(QStringLiteral(" selected=all")));
    EXPECT_TRUE(messages[4].contains(QStringLiteral(" indexed=50 withAttachments=0 sampleEmlx=present:20,missing:0,checked:20 ")));

    {
        Fixtures::FakeShellBehaviour locked;
        locked.standardError = "Error: database is locked\n";
        locked.exitStatus = 5;
        Fixtures::FakeSqliteShell shell(locked);
        logRestoredMailDiagnostics(store.mailRoot, {account(kA, QStringLiteral("a@example.com"))}, {});
    }
    messages = diagnosticMessages();
    ASSERT_EQ(messages.size(), 6) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(messages[3], QStringLiteral("sqlite query failed status=5 error=Error: database is locked"));
    EXPECT_EQ(messages[4], QStringLiteral("account=a@example.com queryFailed"));
    EXPECT_EQ(messages[5], QStringLiteral("done"));

    logRestoredMailDiagnostics(home() + QStringLiteral("/nowhere"), {}, {QStringLiteral("imap://") + kA});
    messages = diagnosticMessages();
    ASSERT_EQ(messages.size(), 3);
    EXPECT_TRUE(messages[1].endsWith(QStringLiteral("/Envelope Index exists=false readable=false")));
    EXPECT_EQ(messages[2], QStringLiteral("stop reason=no-sqlite-or-envelope-index"));

    logRestoredMailDiagnostics(store.mailRoot, {}, {});
    messages = diagnosticMessages();
    ASSERT_EQ(messages.size(), 4);
    EXPECT_EQ(messages[2], QStringLiteral("accountsToLog="));
    EXPECT_EQ(messages[3], QStringLiteral("done"));
}

namespace {

// The report's rows "year=… mailboxID=… indexed=… withAttachments=…".
QStringList reportRowFigures()
{
    static const QRegularExpression row(QStringLiteral(
        "^account=\\S+ (year=\\S+) mailboxID=\\d+ .*(indexed=\\d+ withAttachments=\\d+) sampleEmlx=\\S+ url="));
    QStringList rows;
    for (const QString& message : diagnosticMessages())
        if (const QRegularExpressionMatch match = row.match(message); match.hasMatch())
            rows << match.captured(1) + QLatin1Char(' ') + match.captured(2);
    return rows;
}

} // namespace

// A message the index holds is never lost for its date: whatever stands
// where a date should (nothing, 0, a negative number, a fraction of the first
// second, a text, a blob, an infinity, a date after year 9999), it counts
// under the unknown year in the year counts and the report.
TEST_F(YearStatisticsTest, EveryIndexedMessageCountsUnderItsYearOrTheUnknownOne)
{
    const Fixtures::ScopedTimeZone zone("UTC");
    struct Case {
        const char* name;
        const char* displayDate; // SQL
    };
    const Case undated[] = {
        {"nothing", "NULL"},         {"0", "0"},
        {"a negative number", "-5"}, {"a fraction of the first second", "0.5"},
        {"a text", "'yesterday'"},   {"a blob", "x'00ff'"},
        {"an infinity", "1e999"},    {"after year 9999", "253402300800"},
    };
    const qint64 count = qint64(std::size(undated));
    MailStoreBuilder builder(home());
    builder.account(kA).mailbox(QStringLiteral("INBOX")).messages(int(count) + 1, [count](int i) {
        // The first two have no file: the mail client never downloaded them.
        KitMessage m = dated(utc(2020, 6, 1), 100 + i, i < 2 ? KitFileForm::none : KitFileForm::full);
        if (i < count) {
            m.dateReceived = Fixtures::kNullDate;
            m.dateSent = Fixtures::kNullDate;
        }
        return m;
    });
    const Fixtures::BuiltMailStore store = builder.build();
    for (qint64 i = 0; i < count; ++i)
        Fixtures::changeIndex(store.envelopeIndex,
                              QStringLiteral("UPDATE messages SET display_date = %1 WHERE message_id = %2;")
                                  .arg(QLatin1String(undated[i].displayDate))
                                  .arg(100 + i));

    const QStringList a {QStringLiteral("imap://") + kA};
    EXPECT_EQ(indexedYearDistinctCounts(store.mailRoot, a),
              (QHash<int, qint64> {{MessageYear::none, count}, {2020, 1}}));
    EXPECT_EQ(undownloadedYearCounts(store.mailRoot, a), (QHash<int, qint64> {{MessageYear::none, 2}}));
    logRestoredMailDiagnostics(store.mailRoot, {account(kA, QStringLiteral("a@example.com"))}, {});
    EXPECT_EQ(reportRowFigures(),
              (QStringList {QStringLiteral("year=2020 indexed=1 withAttachments=0"),
                            QStringLiteral("year=unknown indexed=%1 withAttachments=0").arg(count)}));
    // None of them is the oldest message.
    EXPECT_EQ(queryOldestIndexedYear(store.mailRoot), std::optional<int>(2020));

    // A store whose every date is a text counts all its messages all the same.
    Fixtures::changeIndex(store.envelopeIndex, QStringLiteral("UPDATE messages SET display_date = 'someday';"));
    EXPECT_EQ(indexedYearDistinctCounts(store.mailRoot, a), (QHash<int, qint64> {{MessageYear::none, count + 1}}));
    EXPECT_EQ(queryOldestIndexedYear(store.mailRoot), std::nullopt);
}

// A text where the index keeps a number (a message id, an attachment's
// message) or a URL holding a separator and a line break makes up no row,
// year, count or folder: every column the shell prints is digits or
// hexadecimal.
TEST_F(YearStatisticsTest, TextsInTheIndexMakeUpNoRows)
{
    const Fixtures::ScopedTimeZone zone("UTC");
    MailStoreBuilder builder(home());
    KitMessage withAttachment = dated(utc(2024, 3, 1), 1);
    withAttachment.attachments = {Fixtures::KitAttachment {}};
    withAttachment.rowId = 1;
    KitMessage second = dated(utc(2024, 3, 2), 2);
    second.rowId = 2;
    builder.account(kA).mailbox(QStringLiteral("INBOX")).message(withAttachment).message(second);
    Fixtures::KitMailbox odd;
    odd.url = QStringLiteral("imap://") + kA + QStringLiteral("/Odd|99\nimap://") + kB + QStringLiteral("/Made");
    builder.mailbox(QStringLiteral("Odd"), odd).message(dated(utc(2024, 3, 3), 3));
    const Fixtures::BuiltMailStore store = builder.build();
    const QString inbox
        = QString::number(store.mailboxRowIds.value(QStringLiteral("imap://") + kA + QStringLiteral("/INBOX")));
    // Printed as they stand, each would be rows of their own: a message of
    // 2037, one that was never downloaded, fifty more of 2024 and a second
    // message with an attachment.
    QString madeUp
        = QStringLiteral("7|") + inbox + QStringLiteral("|2145916800\n999|8|") + inbox + QStringLiteral("|2145916800");
    for (int i = 0; i < 50; ++i)
        madeUp += QStringLiteral("\n%1|%2|").arg(2000 + i).arg(200 + i) + inbox + QStringLiteral("|1709251200");
    madeUp += QStringLiteral("\n2000|300");
    Fixtures::changeIndex(store.envelopeIndex,
                          QStringLiteral("UPDATE messages SET message_id = '%1' WHERE message_id = 2;").arg(madeUp));
    Fixtures::changeIndex(store.envelopeIndex,
                          QStringLiteral("INSERT INTO attachments (message, attachment_id, name) VALUES "
                                         "('1\n2', 9, 'made.pdf');"));

    const QStringList a {QStringLiteral("imap://") + kA};
    // A message id that is not an integer makes up nothing: its row is one
    // message of its own, as the scan lists it, as with NULL or 0.
    EXPECT_EQ(indexedYearDistinctCounts(store.mailRoot, a), (QHash<int, qint64> {{2024, 3}}));
    EXPECT_EQ(undownloadedYearCounts(store.mailRoot, a), (QHash<int, qint64> {}));
    logRestoredMailDiagnostics(store.mailRoot, {account(kA, QStringLiteral("a@example.com"))}, {});
    EXPECT_EQ(reportRowFigures(),
              (QStringList {QStringLiteral("year=2024 indexed=2 withAttachments=1"),
                            QStringLiteral("year=2024 indexed=1 withAttachments=0")}));
    // The report writes the URL as one field of its line.
    EXPECT_TRUE(diagnosticMessages().last(3).first().endsWith(
        QStringLiteral(" url=imap://") + kA + QStringLiteral("/Odd|99%0Aimap://") + kB + QStringLiteral("/Made")));
    const QHash<QString, QList<FolderInfo>> folders = queryFoldersByAccount(store.mailRoot);
    EXPECT_EQ(folders.keys(), QStringList {kA});
    EXPECT_EQ(folders.value(kA), (QList<FolderInfo> {{QStringLiteral("Made"), 1}}));
}
