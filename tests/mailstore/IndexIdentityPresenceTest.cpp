/*
 * Checks that a message scanned once is later reported present only while the mail index still
 * holds that very message. The fixture builds a store of twelve messages on disk, scans it and
 * keeps the records, whose index identities become the targets of the checks; the records are not
 * read again, so they still describe originals that a test has since deleted or moved. An answer
 * is unwrapped in order: stopped or not, then an optional that is empty when the index could not
 * tell, then the set of keys found. Positions in the tests are places in the ascending list of row
 * numbers.
 */
#include "mailstore/IndexIdentityPresence.h"

#include "mailstore/IndexAccess.h"
#include "mailstore/ScanPipeline.h"
#include "support/FakeSqliteShell.h"
#include "support/MailStoreBuilder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stop_token>

using namespace MailDataScanner;
using Fixtures::KitMessage;

namespace {

const QString kAccount = QStringLiteral("7A7A7A7A-0000-4000-8000-000000000001");
const QDateTime kMorning(QDate(2024, 5, 1), QTime(8, 15, 30), Qt::UTC);

KitMessage mail(const QString& sender, const QString& subject, const QDateTime& date, const QString& messageID)
{
    KitMessage message;
    message.from = {QString(), sender};
    message.subject = subject;
    message.date = date;
    message.messageIdHeader = messageID;
    return message;
}

// A message the index keeps without a number of its own.
KitMessage numberless(const QString& subject, const QDateTime& date, qint64 size)
{
    // Header and hash are both left without a number, so the scanned identity has no messageID.
    // The sender is the same for all of these messages, which leaves subject, date and size to
    // tell them apart.
    KitMessage message = mail(QStringLiteral("ops@backup.example"), subject, date, QString());
    message.messageIdHash = 0;
    message.size = size;
    return message;
}

// Drains the stream: next() gives batches until the scan has ended, then an empty optional. The
// records come in the scan's own order, so positions are counted only after sorting by row number.
QList<MailMessageRecord> scanned(const QString& mailRoot)
{
    ScanParameters parameters;
    parameters.rootURL = mailRoot;
    ScanStream stream = scanBatches(parameters);
    QList<MailMessageRecord> records;
    while (auto batch = stream.next())
        records.append(batch->records);
    return records;
}

void runSql(const QString& indexPath, const QString& sql)
{
    sqlite3* db = nullptr;
    // Opened without SQLITE_OPEN_CREATE, so a wrong path fails here instead of giving a new, empty
    // database in which the statement would fail for another reason.
    ASSERT_EQ(sqlite3_open_v2(indexPath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* error = nullptr;
    const int status = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    EXPECT_EQ(status, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

QString rowList(const QList<qint64>& rows)
{
    QStringList texts;
    for (const qint64 row : rows)
        texts << QString::number(row);
    return texts.join(QLatin1Char(','));
}

// A store as the user's: look-alikes of each deleted original stay behind
// (the same subject from the same sender minutes later, the same second and
// size under a subject the index keeps as replacement characters, messages
// the index keeps without a number), one original goes to the trash, one to
// junk, and one's number comes to stand for another sender's message.
class IndexIdentityPresence : public ::testing::Test {
protected:
    // The tests address messages by position, so a message added in the middle shifts those after
    // it in changeTheStore and in the tables of cases. The trailing numbers below count from 1 and
    // the positions from 0: message 10, the invoice, is position 9.
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        // This message and the next share sender, second and size (4096), so only subject and
        // number can tell them apart. The second one carries replacement characters as its real
        // text, which makes it the row most easily taken for the first once that is deleted.
        KitMessage rawSubject = mail(QStringLiteral("alerts@notice.example"), QStringLiteral("會議通知"),
                                     kMorning.addDays(1), QStringLiteral("<raw@notice.example>"));
        rawSubject.rawHeaders = true;
        rawSubject.headerCharset = QStringLiteral("big5");
        rawSubject.size = 4096;
        KitMessage replaced = mail(QStringLiteral("alerts@notice.example"),
                                   QString(4, QChar(0xFFFD)) + QStringLiteral("~~") + QString(3, QChar(0xFFFD)),
                                   kMorning.addDays(1), QStringLiteral("<feed@notice.example>"));
        replaced.size = 4096;
        Fixtures::MailStoreBuilder builder(home_.path());
        builder.account(kAccount)
            .mailbox(QStringLiteral("INBOX"))
            .message(mail(QStringLiteral("news@feed.example"), QStringLiteral("Weekly digest"), kMorning,
                          QStringLiteral("<d1@feed.example>"))) // 1 kept
            .message(mail(QStringLiteral("news@feed.example"), QStringLiteral("Weekly digest"),
                          kMorning.addSecs(85 * 60),
                          QStringLiteral("<d2@feed.example>"))) // 2 deleted
            .message(rawSubject) // 3 deleted
            .message(replaced) // 4 kept
            .message(numberless(QStringLiteral("Backup done"), kMorning.addDays(2), 900)) // 5 kept
            .message(numberless(QStringLiteral("Backup done"), kMorning.addDays(2).addSecs(60), 950)) // 6 deleted
            .message(numberless(QStringLiteral("Backup done"), kMorning.addDays(2).addSecs(60), 951)) // 7 kept
            .message(mail(QStringLiteral("ann@trip.example"), QStringLiteral("Trip"), kMorning.addDays(3),
                          QStringLiteral("<trip@trip.example>"))) // 8 trashed
            .message(mail(QStringLiteral("win@prize.example"), QStringLiteral("You won"), kMorning.addDays(4),
                          QStringLiteral("<won@prize.example>"))) // 9 to junk
            .message(mail(QStringLiteral("pat@old.example"), QStringLiteral("Invoice"), kMorning.addDays(5),
                          QStringLiteral("<inv@old.example>"))) // 10 deleted
            .message(mail(QStringLiteral("Kim@Case.Example"), QStringLiteral("Case"), kMorning.addDays(6),
                          QStringLiteral("<case@case.example>"))) // 11 kept
            .message(mail(QStringLiteral("promo@ads.example"), QStringLiteral("Flyer"), kMorning.addDays(7),
                          QStringLiteral("<flyer@ads.example>"))); // 12 takes 10's number
        builder.mailbox(QStringLiteral("Deleted Messages"));
        builder.mailbox(QStringLiteral("Junk"));
        store_ = builder.build();
        records_ = scanned(store_.mailRoot);
        ASSERT_EQ(records_.size(), 12);
    }

    // The row a record was made from, by the number in its file's name.
    static qint64 rowOf(const MailMessageRecord& record) { return QFileInfo(record.fileURL).baseName().toLongLong(); }

    // Pairs a key, here the row number as text, with the identity the first scan read. As records_
    // is not refreshed, a call after changeTheStore still gives targets for the deleted rows,
    // which are the ones the check is asked about. A record without an identity is passed over.
    QList<IndexIdentityTarget> targets() const
    {
        QList<IndexIdentityTarget> all;
        for (const MailMessageRecord& record : records_) {
            if (record.indexIdentity)
                all << IndexIdentityTarget {QString::number(rowOf(record)), *record.indexIdentity};
        }
        return all;
    }

    // What the user did in the mail client after archiving.
    void changeTheStore()
    {
        // Positions 1, 2, 5 and 9 are the messages numbered 2, 3, 6 and 10 in SetUp. The list is
        // made from records_ and not from the index, so it stays whole after the DELETE and serves
        // the updates below.
        const QList<qint64> rows = sortedRows();
        const QString messages = QStringLiteral("DELETE FROM messages WHERE ROWID IN (%1);")
                                     .arg(rowList({rows[1], rows[2], rows[5], rows[9]}));
        runSql(store_.envelopeIndex, messages);
        // The key is the mailbox's URL with its space percent-encoded. value() gives 0 for a key
        // it does not find, and the ASSERTs below catch that before a message is moved to a
        // mailbox that does not exist.
        const qint64 trash
            = store_.mailboxRowIds.value(QStringLiteral("imap://") + kAccount + QStringLiteral("/Deleted%20Messages"));
        const qint64 junk = store_.mailboxRowIds.value(QStringLiteral("imap://") + kAccount + QStringLiteral("/Junk"));
        ASSERT_NE(trash, 0);
        ASSERT_NE(junk, 0);
        runSql(store_.envelopeIndex,
               QStringLiteral("UPDATE messages SET mailbox = %1 WHERE ROWID = %2;").arg(trash).arg(rows[7]));
        runSql(store_.envelopeIndex,
               QStringLiteral("UPDATE messages SET mailbox = %1 WHERE ROWID = %2;").arg(junk).arg(rows[8]));
        // The deleted invoice's number now stands for another sender's row.
        const MailIndexIdentity invoice = identityOfRow(rows[9]);
        ASSERT_TRUE(invoice.messageID.has_value());
        runSql(store_.envelopeIndex,
               QStringLiteral("UPDATE messages SET message_id = %1 WHERE ROWID = %2;")
                   .arg(*invoice.messageID)
                   .arg(rows[11]));
    }

    QList<qint64> sortedRows() const
    {
        QList<qint64> rows;
        for (const MailMessageRecord& record : records_)
            rows << rowOf(record);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // Gives a default identity when no record fits, so an empty messageID alone does not show that
    // the row was found.
    MailIndexIdentity identityOfRow(qint64 row) const
    {
        for (const MailMessageRecord& record : records_) {
            if (rowOf(record) == row && record.indexIdentity)
                return *record.indexIdentity;
        }
        return {};
    }

    QString keyOf(int position) const { return QString::number(sortedRows().at(position)); }

    // The folder is removed when the fixture ends. gtest makes a new fixture for each test, so a
    // store changed or renamed by one test is not seen by the next.
    QTemporaryDir home_;
    Fixtures::BuiltMailStore store_;
    QList<MailMessageRecord> records_;
};

} // namespace

TEST_F(IndexIdentityPresence, TheScanKeepsWhatTheIndexHoldsForEachMessage)
{
    const QString store = mailIndexStoreIdentity(store_.mailRoot);
    ASSERT_FALSE(store.isEmpty());
    for (const MailMessageRecord& record : records_) {
        SCOPED_TRACE(record.fileURL.toStdString());
        // ASSERT, since the lines below dereference the optional. It also makes sure that the
        // missing number found at position 4 after the loop is the message's own and not the
        // default that identityOfRow falls back to.
        ASSERT_TRUE(record.indexIdentity.has_value());
        EXPECT_EQ(record.indexIdentity->store, store);
        EXPECT_GT(record.indexIdentity->size, 0);
        EXPECT_GT(record.indexIdentity->date, 0);
    }
    const QList<qint64> rows = sortedRows();
    // The index's own texts, not the scan's reading of the message: the
    // subject kept as replacement characters stays so, the address keeps
    // its capitals.
    EXPECT_EQ(identityOfRow(rows[3]).subject,
              QString(4, QChar(0xFFFD)) + QStringLiteral("~~") + QString(3, QChar(0xFFFD)));
    EXPECT_EQ(identityOfRow(rows[10]).sender, QStringLiteral("Kim@Case.Example"));
    EXPECT_EQ(identityOfRow(rows[0]).date, kMorning.toSecsSinceEpoch());
    EXPECT_EQ(identityOfRow(rows[2]).size, 4096);
    EXPECT_TRUE(identityOfRow(rows[0]).messageID.has_value());
    EXPECT_NE(identityOfRow(rows[0]).messageID, identityOfRow(rows[1]).messageID);
    EXPECT_FALSE(identityOfRow(rows[4]).messageID.has_value());
}

// The same targets are asked for before and after the user's changes. The first answer shows that
// all twelve can be found, so a key absent from the second is due to the change and not to a
// target that could not match.
TEST_F(IndexIdentityPresence, ADeletedOriginalIsNeverConfirmedByAnotherMessage)
{
    {
        const auto before = liveMessagePresenceByIndexIdentity(store_.mailRoot, targets(), Tasks::Control {});
        ASSERT_FALSE(before.wasStopped());
        ASSERT_TRUE(before->has_value());
        EXPECT_EQ((*before)->size(), 12) << "every original is there before the user deletes any";
    }
    changeTheStore();
    const auto answer = liveMessagePresenceByIndexIdentity(store_.mailRoot, targets(), Tasks::Control {});
    ASSERT_FALSE(answer.wasStopped());
    ASSERT_TRUE(answer->has_value());
    const QSet<QString>& present = **answer;
    struct Case {
        const char* name;
        int position;
        bool present;
    };
    // A move to junk (position 8) keeps a message present, a move to the trash (position 7) does
    // not. For position 5 the nearest row left has the same sender, subject and second, but 951
    // bytes against 950. For position 9 the number is still in the index, on a row of another
    // sender, so a number alone confirms nothing. Position 11, the row that was given this number,
    // is not in the table.
    const Case cases[] = {
        {"kept digest", 0, true},
        {"deleted digest beside its sender's digest 85 minutes earlier", 1, false},
        {"deleted raw Big5 subject beside a row of replacement characters, same second and size", 2, false},
        {"kept row of replacement characters", 3, true},
        {"kept message without a number", 4, true},
        {"deleted message without a number beside one of the same second and subject", 5, false},
        {"kept message without a number, a byte larger", 6, true},
        {"original moved to the trash", 7, false},
        {"original moved to junk", 8, true},
        {"deleted invoice whose number another sender's row now holds", 9, false},
        {"kept message whose address has capitals", 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(present.contains(keyOf(c.position)), c.present);
    }
}

// An empty optional means the index could not be read, an empty set that it was read and held none
// of the targets. Taking the first for the second would make every original look deleted.
TEST_F(IndexIdentityPresence, CannotTellIsNeverNonePresent)
{
    struct Case {
        const char* name;
        QByteArray output;
        int exitStatus;
        bool emptySet;
    };
    // The first and the last case both have no output, so the exit status decides: 1 gives no
    // answer, 0 an empty set. 137 is 128 + 9, the usual status of a process ended by SIGKILL; rows
    // printed before that do not count.
    const Case cases[] = {
        {"locked index", "", 1, false},
        {"garbage output", "Error: not json", 0, false},
        {"killed after some rows", "[{\"i\":1", 137, false},
        {"no rows", "", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixtures::FakeShellBehaviour fake;
        fake.standardOutput = c.output;
        fake.exitStatus = c.exitStatus;
        Fixtures::FakeSqliteShell shell(fake);
        const auto answer = liveMessagePresenceByIndexIdentity(store_.mailRoot, targets(), Tasks::Control {});
        ASSERT_FALSE(answer.wasStopped());
        if (c.emptySet)
            EXPECT_EQ(*answer, std::optional<QSet<QString>>(QSet<QString>()));
        else
            EXPECT_EQ(*answer, std::nullopt);
    }
    QTemporaryDir empty;
    // Without an index nothing can be told about the targets, but when there are no targets the
    // answer is known anyway: the empty set.
    EXPECT_EQ(*liveMessagePresenceByIndexIdentity(empty.path(), targets(), Tasks::Control {}), std::nullopt);
    EXPECT_EQ(*liveMessagePresenceByIndexIdentity(empty.path(), {}, Tasks::Control {}),
              std::optional<QSet<QString>>(QSet<QString>()));
}

// A stop asked for once the check has begun (at its first report, before
// the index answers) ends it: the answer is "stopped", never a half-made set
// of found keys.
TEST_F(IndexIdentityPresence, AStopRequestStopsTheCheck)
{
    std::stop_source stop;
    int reports = 0;
    // The stop is asked for from inside the check, at its first report. The token is still
    // unstopped when the call begins, so a true wasStopped() shows that the check looked at it
    // again after reporting.
    Tasks::Control control {stop.get_token(), [&](qint64, qint64) {
                                if (reports++ == 0)
                                    stop.request_stop();
                            }};
    ASSERT_FALSE(stop.stop_requested());
    EXPECT_TRUE(liveMessagePresenceByIndexIdentity(store_.mailRoot, targets(), control).wasStopped());
    EXPECT_GE(reports, 1);
}

// Paths that lead to the same folder give the same identity, through a link, a /./ or a /../
// alike. Another folder gives a different one even though account and mailbox have the same names.
TEST_F(IndexIdentityPresence, TheStoreIsTheSameHoweverItsPathIsSpelledAndNoOtherStoreIs)
{
    const QString store = mailIndexStoreIdentity(store_.mailRoot);
    const QString link = home_.filePath(QStringLiteral("link-to-mail"));
    ASSERT_TRUE(QFile::link(store_.mailRoot, link));
    EXPECT_EQ(mailIndexStoreIdentity(link), store);
    EXPECT_EQ(mailIndexStoreIdentity(store_.mailRoot + QStringLiteral("/./")), store);
    EXPECT_EQ(mailIndexStoreIdentity(store_.home + QStringLiteral("/Library/../Library/Mail")), store);

    QTemporaryDir otherHome;
    Fixtures::MailStoreBuilder other(otherHome.path());
    other.account(kAccount).mailbox(QStringLiteral("INBOX")).message(KitMessage {});
    const Fixtures::BuiltMailStore copy = other.build();
    EXPECT_NE(mailIndexStoreIdentity(copy.mailRoot), store);
    EXPECT_TRUE(mailIndexStoreIdentity(otherHome.path()).isEmpty()) << "a folder without an index";
}

// What the index held for a message without a number is all of it: a kept
// message's row never stands for a target that differs from it in any one of
// its sender, subject, date and size.
TEST_F(IndexIdentityPresence, AMessageWithoutANumberIsItsSenderSubjectDateAndSizeTogether)
{
    const MailIndexIdentity kept = identityOfRow(sortedRows()[4]);
    ASSERT_FALSE(kept.messageID.has_value());
    struct Case {
        const char* name;
        std::function<void(MailIndexIdentity&)> change;
        bool present;
    };
    const Case cases[] = {
        {"the same", [](MailIndexIdentity&) {}, true},
        {"another subject", [](MailIndexIdentity& i) { i.subject += QStringLiteral(" (2)"); }, false},
        {"another second", [](MailIndexIdentity& i) { i.date += 1; }, false},
        {"another sender", [](MailIndexIdentity& i) { i.sender = QStringLiteral("dev@backup.example"); }, false},
        {"another size", [](MailIndexIdentity& i) { i.size += 1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailIndexIdentity identity = kept;
        c.change(identity);
        const auto answer = liveMessagePresenceByIndexIdentity(
            store_.mailRoot, {IndexIdentityTarget {QStringLiteral("t"), identity}}, Tasks::Control {});
        ASSERT_FALSE(answer.wasStopped());
        ASSERT_TRUE(answer->has_value());
        EXPECT_EQ((*answer)->contains(QStringLiteral("t")), c.present);
    }
}

// The index folds ASCII letters only: a kept sender with a capital beyond
// ASCII is found as the index holds it, and an address that differs from it
// only in that letter's case is another address.
TEST_F(IndexIdentityPresence, SendersAreComparedWithTheirLettersBeyondAsciiAsTheyAre)
{
    QTemporaryDir home;
    Fixtures::MailStoreBuilder builder(home.path());
    builder.account(kAccount)
        .mailbox(QStringLiteral("INBOX"))
        .message(mail(QStringLiteral("ÖSA@Example.se"), QStringLiteral("Tack"), kMorning, QStringLiteral("<tack@x>")));
    const Fixtures::BuiltMailStore store = builder.build();
    const QList<MailMessageRecord> records = scanned(store.mailRoot);
    ASSERT_EQ(records.size(), 1);
    ASSERT_TRUE(records.front().indexIdentity.has_value());
    const MailIndexIdentity kept = *records.front().indexIdentity;
    // This differs from the kept sender in its ASCII letters and in the Ö, asciiCase in its ASCII
    // letters only. As asciiCase is found, the miss here can come from the Ö alone.
    MailIndexIdentity folded = kept;
    folded.sender = QStringLiteral("ösa@example.se");
    MailIndexIdentity asciiCase = kept;
    asciiCase.sender = QStringLiteral("ÖSA@EXAMPLE.SE");
    struct Case {
        const char* name;
        MailIndexIdentity identity;
        bool present;
    };
    const Case cases[] = {
        {"as the index keeps it", kept, true},
        {"its ASCII letters in another case", asciiCase, true},
        {"its letter beyond ASCII lower-cased", folded, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = liveMessagePresenceByIndexIdentity(
            store.mailRoot, {IndexIdentityTarget {QStringLiteral("t"), c.identity}}, Tasks::Control {});
        ASSERT_FALSE(answer.wasStopped());
        ASSERT_TRUE(answer->has_value());
        EXPECT_EQ((*answer)->contains(QStringLiteral("t")), c.present);
    }
}

// A stop request that comes once the index has answered is looked at while
// its rows are read and matched, not only before the question.
TEST(IndexIdentityPresenceStops, AStopRequestStopsTheCheckAmongItsRows)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    Fixtures::MailStoreBuilder builder(home.path());
    // The senders repeat after seven, but each message has its own subject, second and Message-ID,
    // so none can stand for another and the full count can be expected below.
    builder.account(kAccount).mailbox(QStringLiteral("INBOX")).messages(1200, [](int i) {
        return mail(QStringLiteral("bulk%1@list.example").arg(i % 7), QStringLiteral("Bulk %1").arg(i),
                    kMorning.addSecs(i), QStringLiteral("<bulk%1@list.example>").arg(i));
    });
    const Fixtures::BuiltMailStore store = builder.build();
    QList<IndexIdentityTarget> targets;
    for (const MailMessageRecord& record : scanned(store.mailRoot)) {
        ASSERT_TRUE(record.indexIdentity.has_value());
        // The key is the caller's choice, here record.id instead of the row number. Keys have to
        // be distinct, since the answer is a set and two alike would bring its size below 1200.
        targets << IndexIdentityTarget {record.id, *record.indexIdentity};
    }
    ASSERT_EQ(targets.size(), 1200);
    {
        const auto whole = liveMessagePresenceByIndexIdentity(store.mailRoot, targets, Tasks::Control {});
        ASSERT_FALSE(whole.wasStopped());
        ASSERT_TRUE(whole->has_value());
        EXPECT_EQ((*whole)->size(), 1200);
    }
    // Reports with done at 0 are let pass, so this stop comes later than the one in the fixture's
    // test, which is asked for at the first report of all.
    std::stop_source stop;
    // The first report after the query is the index's answer.
    const Tasks::Control control {stop.get_token(), [&](qint64 done, qint64) {
                                      if (done >= 1)
                                          stop.request_stop();
                                  }};
    EXPECT_TRUE(liveMessagePresenceByIndexIdentity(store.mailRoot, targets, control).wasStopped());
}

// A system release that renames the version folder makes the index another
// store: its numbers may be its own.
TEST_F(IndexIdentityPresence, ARenamedVersionFolderIsAnotherStore)
{
    // Only the folder's name changes, its index stays as it was. An empty identity would mean that
    // no index was found under the new name, so the test asks for one that is there and differs.
    const QString before = mailIndexStoreIdentity(store_.mailRoot);
    ASSERT_TRUE(QDir(store_.mailRoot).rename(QStringLiteral("V10"), QStringLiteral("V11")));
    const QString after = mailIndexStoreIdentity(store_.mailRoot);
    EXPECT_FALSE(after.isEmpty());
    EXPECT_NE(after, before);
}
