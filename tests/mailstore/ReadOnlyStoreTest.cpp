// Reading the mail client's store never writes into it: not a file made,
// changed or removed in the mail folder (nor in the accounts folder), and a
// store on read-only media reads in full.
#include "mailstore/AccountDetection.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/IndexPreconditions.h"
#include "mailstore/MailClientDatabase.h"
#include "mailstore/PartialMessages.h"
#include "mailstore/PresenceChecks.h"
#include "mailstore/ScanPipeline.h"
#include "mailstore/SqliteConnection.h"
#include "platform/Paths.h"
#include "support/FolderListing.h"
#include "support/MailStoreBuilder.h"
#include "support/MountNamespace.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

using namespace MailDataScanner;

namespace {

const QString kA = QStringLiteral("1A2B3C4D-0000-4000-8000-00000000000A");
const QString kB = QStringLiteral("1A2B3C4D-0000-4000-8000-00000000000B");
const QDateTime kDate(QDate(2024, 5, 1), QTime(8, 15, 30), Qt::UTC);

Fixtures::KitMessage message(const QString& subject, const QString& id)
{
    return {.subject = subject,
            .from = {QStringLiteral("张三"), QStringLiteral("zhang@example.cn")},
            .date = kDate,
            .messageIdHeader = QStringLiteral("<") + id + QStringLiteral(">")};
}

// One the mail client downloaded only in part: no scan lists it, the listing
// of such messages does.
Fixtures::KitMessage partialMessage()
{
    Fixtures::KitMessage m = message(QStringLiteral("附件在服务器上"), QStringLiteral("part@example.cn"));
    m.file = Fixtures::KitFileForm::partial;
    return m;
}

// How the store's index was left when it was copied.
enum class CopiedIndex {
    // Off a Mac whose mail client was closed: the index and the accounts
    // database in write-ahead-log mode, no "-wal" or "-shm" beside either.
    atRest,
    // While the mail client was writing: every row of the index only in its
    // "-wal" file, no "-shm" beside it.
    midWrite,
};

Fixtures::BuiltMailStore copiedStore(const QString& home, CopiedIndex index)
{
    Fixtures::KitSystemAccount row;
    row.identifier = kA;
    row.username = QStringLiteral("anna@example.com");
    Fixtures::MailStoreBuilder builder(home);
    if (index == CopiedIndex::atRest)
        builder.walModeAtRest();
    else
        builder.walModeCopiedMidWrite();
    return builder.account(kA)
        .mailbox(QStringLiteral("INBOX"))
        .message(message(QStringLiteral("季度报告"), QStringLiteral("one@example.cn")))
        .message(message(QStringLiteral("周会纪要"), QStringLiteral("two@example.cn")))
        .mailbox(QStringLiteral("Junk"))
        .message(message(QStringLiteral("广告"), QStringLiteral("junk@example.cn")))
        .account(kB)
        .mailbox(QStringLiteral("工作"))
        .message(message(QStringLiteral("合同"), QStringLiteral("three@example.cn")))
        .message(partialMessage())
        .systemAccount(row)
        .build();
}

Fixtures::BuiltMailStore storeAtRest(const QString& home)
{
    return copiedStore(home, CopiedIndex::atRest);
}

Fixtures::BuiltMailStore storeCopiedMidWrite(const QString& home)
{
    return copiedStore(home, CopiedIndex::midWrite);
}

// The messages the index's main file holds without its log.
qint64 messagesInTheMainFileAlone(const QString& index)
{
    sqlite3* db = nullptr;
    const QByteArray uri = sqliteFileURI(index) + "?mode=ro&immutable=1";
    qint64 count = -1;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT count(*) FROM messages;", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

QStringList privateTemporaryFiles()
{
    return QDir(Platform::privateTemporaryDirectory()).entryList(QDir::Files);
}

QStringList scannedSubjects(const QString& mailRoot)
{
    ScanParameters parameters;
    parameters.rootURL = mailRoot;
    ScanStream stream = scanBatches(parameters);
    QStringList subjects;
    while (auto batch = stream.next()) {
        for (const MailMessageRecord& record : batch->records)
            subjects << record.subject;
    }
    subjects.sort();
    return subjects;
}

// Everything the window reads from a store: its accounts (with the accounts
// database's address), a full scan, the presence checks, the trash and size
// probes. Expects each to have read the store in full.
void readTheWholeStore(const Fixtures::BuiltMailStore& store, const QStringList& subjects)
{
    const auto detection = detectAccounts(store.mailRoot, Tasks::Control {});
    ASSERT_TRUE(detection);
    EXPECT_FALSE(detection->indexError.has_value()) << qPrintable(detection->indexError->description());
    ASSERT_EQ(detection->accounts.size(), 2);
    QStringList addresses;
    for (const MailAccount& account : detection->accounts)
        addresses << account.emailAddress;
    EXPECT_TRUE(addresses.contains(QStringLiteral("anna@example.com"))) << qPrintable(addresses.join(u' '));

    QStringList expected = subjects;
    expected.sort();
    EXPECT_EQ(scannedSubjects(store.mailRoot), expected);

    EXPECT_EQ(liveMessageIdentifierPresence(store.mailRoot, {QStringLiteral("<one@example.cn>")}),
              QSet<QString> {QStringLiteral("one@example.cn")});
    EXPECT_EQ(liveMessagePresenceByContent(
                  store.mailRoot,
                  {{QStringLiteral("k"),
                    QStringLiteral("zhang@example.cn"),
                    QStringLiteral("合同"),
                    kDate,
                    Fixtures::rfc822Message(message(QStringLiteral("合同"), QStringLiteral("three@example.cn"))).size(),
                    {}}}),
              QSet<QString> {QStringLiteral("k")});
    EXPECT_EQ(liveMessageOriginalIDHeader(store.mailRoot, QStringLiteral("two@example.cn")),
              QStringLiteral("<two@example.cn>"));
    EXPECT_EQ(readTrashAndJunkMailboxIDs(store.envelopeIndex), QSet<qint64> {2});
    EXPECT_EQ(indexedMessageRowEstimate(store.envelopeIndex), 5);
    const auto partial
        = partialMessages(store.mailRoot, {QStringLiteral("imap://") + kB}, kDate.date().year(), Tasks::Control {});
    ASSERT_TRUE(partial && partial->has_value());
    ASSERT_EQ((*partial)->size(), 1);
    EXPECT_EQ((*partial)->first().subject, QStringLiteral("附件在服务器上"));
    EXPECT_EQ(indexFileState(store.envelopeIndex), IndexFileState::mailIndex);
}

// Junk is scanned too; only the trash is left out of presence checks.
const QStringList kSubjects {QStringLiteral("合同"), QStringLiteral("周会纪要"), QStringLiteral("季度报告"),
                             QStringLiteral("广告")};

class ReadOnlyStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        // The accounts database is read from the home's Library/Accounts.
        Platform::setHomeDirectoryOverride(home_.path());
    }
    void TearDown() override
    {
        Platform::setHomeDirectoryOverride(QString());
        // Forgets (and removes) the private copies this test made.
        setPrivateCopiesRefusedForTesting(false);
    }
    QString home() const { return home_.path(); }

private:
    QTemporaryDir home_;
};

// The mail client writing: its connection holds the log open with a change
// that is only in the log.
class MailClientWriting {
public:
    explicit MailClientWriting(const QString& index)
    {
        if (sqlite3_open_v2(QFile::encodeName(index).constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK
            || sqlite3_exec(db_, "UPDATE subjects SET subject = '只在日志里的主题' WHERE subject = '周会纪要';",
                            nullptr, nullptr, nullptr)
                != SQLITE_OK)
            ADD_FAILURE() << sqlite3_errmsg(db_);
    }
    ~MailClientWriting() { sqlite3_close(db_); }
    MailClientWriting(const MailClientWriting&) = delete;
    MailClientWriting& operator=(const MailClientWriting&) = delete;

private:
    sqlite3* db_ = nullptr;
};

} // namespace

TEST_F(ReadOnlyStore, ReadingAStoreAtRestLeavesItsFoldersAsTheyWere)
{
    const auto store = storeAtRest(home());
    ASSERT_FALSE(QFileInfo::exists(store.envelopeIndex + "-wal"));
    ASSERT_FALSE(QFileInfo::exists(store.envelopeIndex + "-shm"));
    const QStringList before = Fixtures::folderListing(store.home);
    readTheWholeStore(store, kSubjects);
    // Names, sizes and times of every file and folder, the folders' own
    // times included: a file made and removed again shows too.
    EXPECT_EQ(Fixtures::folderListing(store.home), before);
}

// The index's stamp is read from the files' metadata: taking it makes nothing
// beside the index, and the mail client's writes into its log change it.
TEST_F(ReadOnlyStore, TheIndexStampOpensNothingAndFollowsTheMailClientsWrites)
{
    const auto store = storeAtRest(home());
    const QStringList before = Fixtures::folderListing(store.home);
    const std::optional<MailIndexStamp> atRest = indexStamp(store.envelopeIndex);
    ASSERT_TRUE(atRest);
    EXPECT_EQ(atRest->indexSize, QFileInfo(store.envelopeIndex).size());
    EXPECT_EQ(atRest->logSize, 0);
    EXPECT_EQ(indexStamp(store.envelopeIndex), atRest);
    EXPECT_EQ(Fixtures::folderListing(store.home), before);

    MailClientWriting client(store.envelopeIndex);
    const std::optional<MailIndexStamp> written = indexStamp(store.envelopeIndex);
    ASSERT_TRUE(written);
    EXPECT_GT(written->logSize, 0);
    EXPECT_NE(written, atRest);

    EXPECT_FALSE(indexStamp(store.envelopeIndex + QStringLiteral(".missing")));
    EXPECT_FALSE(indexStamp(QFileInfo(store.envelopeIndex).path()));
}

// The digest of what a scan of some accounts reads is read without making
// anything beside the index; it stays the same where the index is written
// again, a message marked read or another account changed, and differs
// where a message of those accounts went, moved, or changed any column the
// scan reads of its row, or a mailbox of theirs was renamed, even to a name
// of the same length and ends.
TEST_F(ReadOnlyStore, TheIndexDigestFollowsWhatAScanOfTheAccountsReads)
{
    const auto store = storeAtRest(home());
    const QStringList before = Fixtures::folderListing(store.home);
    const QList<QString> a {QStringLiteral("imap://") + kA};
    const QList<QString> every;
    const std::optional<QString> atRestA = indexContentDigest(store.envelopeIndex, a);
    const std::optional<QString> atRestEvery = indexContentDigest(store.envelopeIndex, every);
    ASSERT_TRUE(atRestA && atRestEvery);
    EXPECT_EQ(atRestA->size(), 64);
    EXPECT_NE(atRestA, atRestEvery);
    EXPECT_EQ(Fixtures::folderListing(store.home), before);

    const QString mailboxOfA
        = QStringLiteral("(SELECT ROWID FROM mailboxes WHERE url LIKE '%") + kA + QStringLiteral("/INBOX')");
    const QString mailboxOfB
        = QStringLiteral("(SELECT ROWID FROM mailboxes WHERE url LIKE '%") + kB + QStringLiteral("%' LIMIT 1)");
    const QString firstOfA
        = QStringLiteral("(SELECT min(ROWID) FROM messages WHERE mailbox = ") + mailboxOfA + QStringLiteral(")");
    struct Case {
        const char* name;
        QString sql;
        bool changedForA;
        bool changedForEvery;
    };
    const Case cases[] = {
        {"the index written again", QStringLiteral("VACUUM;"), false, false},
        {"every message marked read", QStringLiteral("UPDATE messages SET read = 1, flags = 4;"), false, false},
        {"a message of the other account grown",
         QStringLiteral("UPDATE messages SET size = size + 1 WHERE mailbox = ") + mailboxOfB + QStringLiteral(";"),
         false, true},
        {"an empty mailbox added to the account",
         QStringLiteral("INSERT INTO mailboxes (url) VALUES ('imap://") + kA + QStringLiteral("/Later');"), false,
         false},
        {"the account's INBOX renamed to IXBOX",
         QStringLiteral("UPDATE mailboxes SET url = replace(url, '/INBOX', '/IXBOX') WHERE ROWID = ") + mailboxOfA
             + QStringLiteral(";"),
         true, true},
        {"a message of the account gone",
         QStringLiteral("DELETE FROM messages WHERE ROWID = ") + firstOfA + QStringLiteral(";"), true, true},
        {"a message of the account given another subject",
         QStringLiteral("UPDATE messages SET subject = subject + 1000 WHERE ROWID = ") + firstOfA + QStringLiteral(";"),
         true, true},
        {"a message of the account given a reply prefix",
         QStringLiteral("UPDATE messages SET subject_prefix = ifnull(subject_prefix, '') || 'Re: ' WHERE ROWID = ")
             + firstOfA + QStringLiteral(";"),
         true, true},
        {"a message of the account given another sender",
         QStringLiteral("UPDATE messages SET sender = ifnull(sender, 0) + 1000 WHERE ROWID = ") + firstOfA
             + QStringLiteral(";"),
         true, true},
        {"a message of the account given another message number",
         QStringLiteral("UPDATE messages SET message_id = message_id + 1 WHERE ROWID = ") + firstOfA
             + QStringLiteral(";"),
         true, true},
        {"a message of the account dated a day later",
         QStringLiteral("UPDATE messages SET display_date = ifnull(display_date, 0) + 86400 WHERE ROWID = ") + firstOfA
             + QStringLiteral(";"),
         true, true},
        {"a message of the account moved to its junk mailbox",
         QStringLiteral("UPDATE messages SET mailbox = (SELECT ROWID FROM mailboxes WHERE url LIKE '%") + kA
             + QStringLiteral("/Junk') WHERE ROWID = (SELECT min(ROWID) FROM messages WHERE mailbox = ") + mailboxOfA
             + QStringLiteral(");"),
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto store = copiedStore(home() + QStringLiteral("/") + QString::fromUtf8(c.name), CopiedIndex::atRest);
        const std::optional<QString> thenA = indexContentDigest(store.envelopeIndex, a);
        const std::optional<QString> thenEvery = indexContentDigest(store.envelopeIndex, every);
        ASSERT_TRUE(thenA && thenEvery);
        Fixtures::changeIndex(store.envelopeIndex, c.sql);
        const std::optional<QString> nowA = indexContentDigest(store.envelopeIndex, a);
        const std::optional<QString> nowEvery = indexContentDigest(store.envelopeIndex, every);
        ASSERT_TRUE(nowA && nowEvery);
        EXPECT_EQ(nowA != thenA, c.changedForA);
        EXPECT_EQ(nowEvery != thenEvery, c.changedForEvery);
    }

    EXPECT_FALSE(indexContentDigest(store.envelopeIndex + QStringLiteral(".missing"), a));
    EXPECT_FALSE(indexContentDigest(QFileInfo(store.envelopeIndex).path(), a));
}

// The digest read beside a scan describes the index as it was when its
// reading began, both its readings alike: what the mail client writes
// meanwhile is left for a later look to find, not taken as read.
TEST_F(ReadOnlyStore, TheDigestReadBesideAScanIsOfTheIndexAsItsReadingBegan)
{
    const auto store = storeAtRest(home());
    MailClientWriting client(store.envelopeIndex);
    const QList<QString> every;
    struct Case {
        const char* name;
        const char* sql;
    };
    const Case cases[] = {
        {"every message grown", "UPDATE messages SET size = size + 1;"},
        {"every mailbox renamed", "UPDATE mailboxes SET url = url || 'x';"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> before = indexContentDigest(store.envelopeIndex, every);
        ASSERT_TRUE(before);
        IndexContentDigestReading reading(store.envelopeIndex, every);
        Fixtures::changeIndex(store.envelopeIndex, QString::fromUtf8(c.sql));
        const std::optional<QString> after = indexContentDigest(store.envelopeIndex, every);
        ASSERT_TRUE(after);
        EXPECT_NE(after, before);
        EXPECT_EQ(reading.finish(), before);
        EXPECT_FALSE(reading.finish()); // given once
    }
    EXPECT_FALSE(IndexContentDigestReading(store.envelopeIndex + QStringLiteral(".missing"), every).finish());
}

TEST_F(ReadOnlyStore, AStoreTheMailClientWritesIsReadWithItsLog)
{
    const auto store = storeAtRest(home());
    MailClientWriting client(store.envelopeIndex);
    ASSERT_TRUE(QFileInfo::exists(store.envelopeIndex + "-wal"));
    EXPECT_FALSE(mailClientDatabaseOpening(store.envelopeIndex).immutable);
    readTheWholeStore(store,
                      {QStringLiteral("只在日志里的主题"), QStringLiteral("合同"), QStringLiteral("季度报告"),
                       QStringLiteral("广告")});
}

TEST_F(ReadOnlyStore, AStoreCopiedWhileTheMailClientWroteIsReadWithItsLogAndLeftAsItWas)
{
    const auto store = storeCopiedMidWrite(home());
    ASSERT_TRUE(QFileInfo::exists(store.envelopeIndex + "-wal"));
    ASSERT_FALSE(QFileInfo::exists(store.envelopeIndex + "-shm"));
    ASSERT_EQ(messagesInTheMainFileAlone(store.envelopeIndex), 0);
    const QStringList before = Fixtures::folderListing(store.home);
    readTheWholeStore(store, kSubjects);
    EXPECT_EQ(Fixtures::folderListing(store.home), before);
    EXPECT_EQ(mailClientDatabaseOpening(store.envelopeIndex).reading, MailClientDatabaseReading::wholeFromPrivateCopy);
    EXPECT_TRUE(mailClientDatabaseReadingNote(store.envelopeIndex).contains(QStringLiteral("完整读取")));
}

TEST_F(ReadOnlyStore, ACopyTakenMidWriteIsCopiedOnceForEachVersionOfItsLog)
{
    const auto store = storeCopiedMidWrite(home());
    const QByteArray first = mailClientDatabaseOpening(store.envelopeIndex).name;
    EXPECT_TRUE(first.startsWith(QFile::encodeName(Platform::privateTemporaryDirectory()))) << first.constData();
    EXPECT_EQ(mailClientDatabaseOpening(store.envelopeIndex).name, first);
    EXPECT_EQ(privateTemporaryFiles().size(), 1) << qPrintable(privateTemporaryFiles().join(u' '));
    EXPECT_EQ(QFileInfo(QFile::decodeName(first)).permissions() & 0x0077, 0) << "readable by others";

    // The log grew (the copy was taken again later): one new copy, the old one gone.
    {
        QFile log(store.envelopeIndex + "-wal");
        ASSERT_TRUE(log.open(QIODevice::Append));
        log.write(QByteArray(64, '\0'));
    }
    const QByteArray second = mailClientDatabaseOpening(store.envelopeIndex).name;
    EXPECT_NE(second, first);
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(first)));
    EXPECT_EQ(privateTemporaryFiles().size(), 1) << qPrintable(privateTemporaryFiles().join(u' '));
    EXPECT_EQ(indexedMessageRowEstimate(store.envelopeIndex), 5);
    setPrivateCopiesRefusedForTesting(false);
    EXPECT_TRUE(privateTemporaryFiles().isEmpty()) << qPrintable(privateTemporaryFiles().join(u' '));
}

// No room for a copy: the main file alone is read, and the user is told so.
TEST_F(ReadOnlyStore, ACopyTakenMidWriteWithNoRoomForAPrivateCopyReadsTheMainFileAndSaysSo)
{
    const auto store = storeCopiedMidWrite(home());
    const QStringList before = Fixtures::folderListing(store.home);
    setPrivateCopiesRefusedForTesting(true);
    EXPECT_EQ(mailClientDatabaseOpening(store.envelopeIndex).reading, MailClientDatabaseReading::mainFileOnly);
    EXPECT_EQ(indexedMessageRowEstimate(store.envelopeIndex), 0);
    EXPECT_EQ(indexFileState(store.envelopeIndex), IndexFileState::mailIndex);
    const auto detection = detectAccounts(store.mailRoot, Tasks::Control {});
    ASSERT_TRUE(detection);
    EXPECT_FALSE(detection->indexError.has_value()) << qPrintable(detection->indexError->description());
    EXPECT_EQ(detection->indexReading, MailClientDatabaseReading::mainFileOnly);
    EXPECT_TRUE(detection->indexReadingNote.contains(QStringLiteral("只读取了索引主文件")))
        << qPrintable(detection->indexReadingNote);
    EXPECT_EQ(Fixtures::folderListing(store.home), before);
    EXPECT_TRUE(privateTemporaryFiles().isEmpty()) << qPrintable(privateTemporaryFiles().join(u' '));
    setPrivateCopiesRefusedForTesting(false);
}

TEST(MailClientDatabase, OpensAsImmutableOnlyALogModeDatabaseNoWriterHasOpen)
{
    QTemporaryDir folder;
    const QString dir = folder.path() + QStringLiteral("/a b?c#d%e 邮件");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString wal = dir + QStringLiteral("/wal.sqlite");
    const QString rollback = dir + QStringLiteral("/rollback.sqlite");
    for (const auto& [path, mode] : {std::pair {wal, "WAL"}, std::pair {rollback, "DELETE"}}) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        const QByteArray sql
            = QByteArray("PRAGMA journal_mode=") + mode + "; CREATE TABLE t(x); INSERT INTO t VALUES(7);";
        ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const MailClientDatabaseOpening atRest = mailClientDatabaseOpening(wal);
    EXPECT_TRUE(atRest.immutable);
    EXPECT_EQ(atRest.name, sqliteFileURI(wal) + "?mode=ro&immutable=1");
    EXPECT_TRUE(sqliteFileURI(wal).startsWith("file:///"));
    EXPECT_TRUE(sqliteFileURI(wal).endsWith("/a%20b%3Fc%23d%25e%20%E9%82%AE%E4%BB%B6/wal.sqlite"))
        << sqliteFileURI(wal).constData();
    EXPECT_FALSE(mailClientDatabaseOpening(rollback).immutable);
    EXPECT_EQ(mailClientDatabaseOpening(rollback).name, QFile::encodeName(rollback));
    EXPECT_FALSE(mailClientDatabaseOpening(dir + QStringLiteral("/missing.sqlite")).immutable);
    EXPECT_EQ(mailClientDatabaseArgument(QStringLiteral("file:relative")), QStringLiteral("./file:relative"));

    // The URI names the file itself, through every odd byte of its folder.
    SqliteConnection connection;
    ASSERT_EQ(openMailClientDatabase(connection, wal), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(connection.get(), "SELECT x FROM t;", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 7);
    sqlite3_finalize(statement);
    connection.reset();
    EXPECT_FALSE(QFileInfo::exists(wal + "-wal"));
    EXPECT_FALSE(QFileInfo::exists(wal + "-shm"));

    // A "-wal" beside it, even a dangling link, means a writer.
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("/nowhere"), wal + "-wal"));
    EXPECT_FALSE(mailClientDatabaseOpening(wal).immutable);
}

namespace {

// The store on a read-only bind mount, as a user mounts a backup: run in a
// mount namespace of its own by the tests below, which skip where none can be
// made.
void readOnAReadOnlyMount(const QString& home, CopiedIndex index)
{
    const auto store = copiedStore(home, index);
    const QByteArray target = QFile::encodeName(store.home);
    if (::mount(target.constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0
        || ::mount(nullptr, target.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "no read-only bind mount: " << std::strerror(errno);
    std::printf("[read-only mount made]\n");
    std::fflush(stdout);
    QFile probe(store.home + QStringLiteral("/probe"));
    EXPECT_FALSE(probe.open(QIODevice::WriteOnly));
    const QStringList before = Fixtures::folderListing(store.home);
    readTheWholeStore(store, kSubjects);
    EXPECT_EQ(Fixtures::folderListing(store.home), before);
    ::umount2(target.constData(), MNT_DETACH);
}

} // namespace

TEST_F(ReadOnlyStore, DISABLED_ReadsOnAReadOnlyMount)
{
    readOnAReadOnlyMount(home(), CopiedIndex::atRest);
}

TEST_F(ReadOnlyStore, DISABLED_ReadsACopyTakenMidWriteOnAReadOnlyMount)
{
    readOnAReadOnlyMount(home(), CopiedIndex::midWrite);
}

namespace {

// Runs one of the disabled tests above in a mount namespace of its own;
// skips where none can be made.
void runInAMountNamespace(const char* test)
{
    const std::optional<QString> failure = Fixtures::runChildTestInOwnMountNamespace(test, "[read-only mount made]");
    if (!failure)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(*failure, QString());
}

} // namespace

TEST(ReadOnlyStoreMount, AStoreOnAReadOnlyMountScansInFull)
{
    runInAMountNamespace("ReadOnlyStore.DISABLED_ReadsOnAReadOnlyMount");
}

TEST(ReadOnlyStoreMount, ACopyTakenMidWriteOnAReadOnlyMountScansInFull)
{
    runInAMountNamespace("ReadOnlyStore.DISABLED_ReadsACopyTakenMidWriteOnAReadOnlyMount");
}
