// A store copied while the mail client wrote has its index copied into the
// process's private temporary folder, where the queries' own output goes too.
// A small temporary folder never turns that copy into queries that all fail:
// the main file alone is read where the copy would leave too little room (or
// once a query met a full folder), and where nothing can be read the error
// names the full folder.
#include "mailstore/AccountDetection.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/MailClientDatabase.h"
#include "mailstore/ScanPipeline.h"
#include "platform/Paths.h"
#include "platform/SystemErrors.h"
#include "platform/Volumes.h"
#include "support/MailStoreBuilder.h"
#include "support/MountNamespace.h"
#include "support/SmallTemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace MailDataScanner;

namespace {

const QString kAccount = QStringLiteral("1A2B3C4D-0000-4000-8000-00000000000A");

Fixtures::KitMessage message(const QString& subject, int day)
{
    return {.subject = subject,
            .from = {QStringLiteral("张三"), QStringLiteral("zhang@example.cn")},
            .date = QDateTime(QDate(2024, 5, day), QTime(8, 0), Qt::UTC),
            .messageIdHeader = QStringLiteral("<%1@example.cn>").arg(day)};
}

// Two messages in the index's main file, two more only in its log.
Fixtures::BuiltMailStore storeCopiedMidWrite(const QString& home)
{
    return Fixtures::MailStoreBuilder(home)
        .walModeCopiedMidWrite(2)
        .account(kAccount)
        .mailbox(QStringLiteral("INBOX"))
        .message(message(QStringLiteral("主文件里的一"), 1))
        .message(message(QStringLiteral("主文件里的二"), 2))
        .message(message(QStringLiteral("日志里的三"), 3))
        .message(message(QStringLiteral("日志里的四"), 4))
        .build();
}

const QStringList kWhole {QStringLiteral("主文件里的一"), QStringLiteral("主文件里的二"), QStringLiteral("日志里的三"),
                          QStringLiteral("日志里的四")};
const QStringList kMainFile {QStringLiteral("主文件里的一"), QStringLiteral("主文件里的二")};

// What a scan gave: the subjects, the note its batches carried, and its error.
struct ScanOutcome {
    QStringList subjects;
    QString readInPartNote;
    std::optional<MailIndexQueryError> error;
};

ScanOutcome scan(const QString& mailRoot)
{
    ScanParameters parameters;
    parameters.rootURL = mailRoot;
    ScanOutcome outcome;
    try {
        ScanStream stream = scanBatches(parameters);
        while (auto batch = stream.next()) {
            for (const MailMessageRecord& record : batch->records)
                outcome.subjects << record.subject;
            outcome.readInPartNote = batch->indexReadInPartNote;
        }
    } catch (const MailIndexQueryError& error) {
        outcome.error = error;
    }
    outcome.subjects.sort();
    return outcome;
}

QStringList privateCopies()
{
    return QDir(Platform::privateTemporaryDirectory()).entryList({QStringLiteral("brisklet-index-*")}, QDir::Files);
}

// Each test starts and ends with no private copy known, made or refused.
class TemporaryFolderRoom : public ::testing::Test {
protected:
    void SetUp() override { setPrivateCopiesRefusedForTesting(false); }
    void TearDown() override { setPrivateCopiesRefusedForTesting(false); }
    QString home() const { return home_.path(); }

private:
    QTemporaryDir home_;
};

// Asked when a test runs: the note names the temporary folder, which each
// test process sets for itself after start-up.
QString readInPartNote()
{
    return mailClientDatabaseReadingNote(MailClientDatabaseReading::mainFileOnly);
}

} // namespace

TEST_F(TemporaryFolderRoom, ACopyThatWouldLeaveTooLittleRoomIsNotMadeAndAFullFolderIsNamed)
{
    struct Case {
        const char* name;
        qint64 capacity;
        MailClientDatabaseReading reading;
        QStringList subjects;
        QString note;
        bool folderFull;
    };
    const Case cases[] = {
        {"room for the copy and the queries",
         qint64(1) << 30,
         MailClientDatabaseReading::wholeFromPrivateCopy,
         kWhole,
         {},
         false},
        // The copy of this small index would fit, but leave the queries of a
        // real store no room: a 3-4 MB temporary file system.
        {"a temporary file system of 4 MB", qint64(4) << 20, MailClientDatabaseReading::mainFileOnly, kMainFile,
         readInPartNote(), false},
        {"a temporary folder with no room at all", 16 << 10, MailClientDatabaseReading::mainFileOnly, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const auto store = storeCopiedMidWrite(folder.path());
        const Fixtures::SmallTemporaryFolder temporary(c.capacity);
        const auto forget = qScopeGuard([] { setPrivateCopiesRefusedForTesting(false); });

        EXPECT_EQ(mailClientDatabaseOpening(store.envelopeIndex).reading, c.reading);
        EXPECT_EQ(privateCopies().size(), c.reading == MailClientDatabaseReading::wholeFromPrivateCopy ? 1 : 0);

        const auto detection = detectAccounts(store.mailRoot, Tasks::Control {});
        ASSERT_TRUE(detection);
        const ScanOutcome scanned = scan(store.mailRoot);
        if (c.folderFull) {
            const MailIndexQueryError full = MailIndexQueryError::temporaryFolderFull(QDir::tempPath());
            EXPECT_EQ(detection->indexError, std::optional<MailIndexQueryError>(full));
            EXPECT_EQ(scanned.error, std::optional<MailIndexQueryError>(full));
            EXPECT_TRUE(full.description().contains(QDir::tempPath())) << qPrintable(full.description());
            EXPECT_TRUE(full.description().startsWith(QStringLiteral("临时文件夹已满")))
                << qPrintable(full.description());
            continue;
        }
        EXPECT_FALSE(detection->indexError.has_value()) << qPrintable(detection->indexError->description());
        EXPECT_EQ(detection->accounts.size(), 1);
        EXPECT_EQ(detection->indexReading, c.reading);
        ASSERT_FALSE(scanned.error.has_value()) << qPrintable(scanned.error->description());
        EXPECT_EQ(scanned.subjects, c.subjects);
        EXPECT_EQ(scanned.readInPartNote, c.note);
    }
}

// The copy fitted, then the folder filled (another program, or the copy of a
// log of gigabytes): the query that met the full folder is not taken as an
// answer, the copy goes and the main file alone is read, and that reading
// stays until the folder has more room than it had.
TEST_F(TemporaryFolderRoom, AQueryThatMeetsAFullFolderGivesTheCopyUpAndReadsTheMainFile)
{
    const auto store = storeCopiedMidWrite(home());
    Fixtures::SmallTemporaryFolder temporary(qint64(1) << 30);
    ASSERT_EQ(mailClientDatabaseOpening(store.envelopeIndex).reading, MailClientDatabaseReading::wholeFromPrivateCopy);
    const qint64 copy = Fixtures::SmallTemporaryFolder::bytesHeld();
    ASSERT_GT(copy, 64 << 10);

    // What the copy leaves is too little for any output.
    temporary.setCapacity(copy + (16 << 10));
    const ScanOutcome scanned = scan(store.mailRoot);
    ASSERT_FALSE(scanned.error.has_value()) << qPrintable(scanned.error->description());
    EXPECT_EQ(scanned.subjects, kMainFile);
    EXPECT_EQ(scanned.readInPartNote, readInPartNote());
    EXPECT_TRUE(privateCopies().isEmpty()) << qPrintable(privateCopies().join(u' '));
    EXPECT_EQ(mailClientDatabaseOpening(store.envelopeIndex).reading, MailClientDatabaseReading::mainFileOnly);
    EXPECT_FALSE(privateCopyPending(store.envelopeIndex).has_value());

    const auto detection = detectAccounts(store.mailRoot, Tasks::Control {});
    ASSERT_TRUE(detection);
    EXPECT_FALSE(detection->indexError.has_value()) << qPrintable(detection->indexError->description());
    EXPECT_EQ(detection->indexReading, MailClientDatabaseReading::mainFileOnly);
}

// What a scan copies before its first read is known beforehand, so the page
// can say the index is being prepared; nothing is pending once the copy is
// made, for a store read as it is, or where the copy would not fit.
TEST_F(TemporaryFolderRoom, TheCopyAReadingWouldMakeFirstIsKnownBeforeItIsMade)
{
    const auto store = storeCopiedMidWrite(home());
    Fixtures::SmallTemporaryFolder temporary(qint64(1) << 30);
    const qint64 bytes = QFileInfo(store.envelopeIndex).size() + QFileInfo(store.envelopeIndex + "-wal").size();
    EXPECT_EQ(privateCopyPending(store.envelopeIndex), std::optional<qint64>(bytes));
    EXPECT_TRUE(privateCopies().isEmpty()) << "asking copies nothing";
    ASSERT_EQ(mailClientDatabaseOpening(store.envelopeIndex).reading, MailClientDatabaseReading::wholeFromPrivateCopy);
    EXPECT_FALSE(privateCopyPending(store.envelopeIndex).has_value());

    setPrivateCopiesRefusedForTesting(false);
    temporary.setCapacity(qint64(4) << 20);
    EXPECT_FALSE(privateCopyPending(store.envelopeIndex).has_value());

    QTemporaryDir other;
    const auto atRest = Fixtures::MailStoreBuilder(other.path())
                            .walModeAtRest()
                            .account(kAccount)
                            .mailbox(QStringLiteral("INBOX"))
                            .message(message(QStringLiteral("静止"), 1))
                            .build();
    temporary.setCapacity(qint64(1) << 30);
    EXPECT_FALSE(privateCopyPending(atRest.envelopeIndex).has_value());
}

namespace {

// Fills the file system of the private temporary folder with a file of its
// own until `room` bytes are left (as another program's files would).
bool leaveRoom(const QString& filler, qint64 room)
{
    QFile file(filler);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray block(4096, 'x');
    while (true) {
        const std::optional<qint64> left = Platform::volumes().availableBytes(Platform::privateTemporaryDirectory());
        if (!left)
            return false;
        if (*left <= room)
            return true;
        const qint64 piece = std::min<qint64>(block.size(), *left - room);
        if (file.write(block.constData(), piece) != piece || !file.flush())
            return false;
    }
}

} // namespace

// The store's reading on a real temporary file system of 4 MB (mounted over
// the private temporary folder, in a mount namespace of its own): with the
// room a small index's copy takes left, the main file is read and said so
// instead of queries whose output is cut; with no room left, the error names
// the full folder.
TEST_F(TemporaryFolderRoom, DISABLED_OnATemporaryFileSystemOfFourMegabytes)
{
    const auto store = storeCopiedMidWrite(home());
    const QByteArray folder = QFile::encodeName(Platform::privateTemporaryDirectory());
    ASSERT_FALSE(folder.isEmpty());
    if (::mount("tarnwick-test", folder.constData(), "tmpfs", 0, "size=4m,mode=0700") != 0)
        GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
    std::printf("[small temporary file system made]\n");
    std::fflush(stdout);
    const auto unmount = qScopeGuard([&] { ::umount2(folder.constData(), MNT_DETACH); });
    const qint64 copy = QFileInfo(store.envelopeIndex).size() + 2 * QFileInfo(store.envelopeIndex + "-wal").size();
    const QString filler = Platform::privateTemporaryDirectory() + QStringLiteral("/filler");

    // Room for the copy, and little more than the least a query's output needs.
    ASSERT_TRUE(leaveRoom(filler, copy + (96 << 10)));
    const ScanOutcome inPart = scan(store.mailRoot);
    ASSERT_FALSE(inPart.error.has_value()) << qPrintable(inPart.error->description());
    EXPECT_EQ(inPart.subjects, kMainFile);
    EXPECT_EQ(inPart.readInPartNote, readInPartNote());
    EXPECT_TRUE(privateCopies().isEmpty()) << qPrintable(privateCopies().join(u' '));

    ASSERT_TRUE(leaveRoom(filler, 0));
    const ScanOutcome full = scan(store.mailRoot);
    EXPECT_EQ(full.error,
              std::optional<MailIndexQueryError>(MailIndexQueryError::temporaryFolderFull(QDir::tempPath())));
    EXPECT_TRUE(full.subjects.isEmpty()) << qPrintable(full.subjects.join(u' '));
    QFile::remove(filler);
}

TEST(TemporaryFolderRoomMount, AStoreCopiedMidWriteOnATemporaryFileSystemOfFourMegabytes)
{
    const std::optional<QString> failure = Fixtures::runChildTestInOwnMountNamespace(
        "TemporaryFolderRoom.DISABLED_OnATemporaryFileSystemOfFourMegabytes", "[small temporary file system made]");
    if (!failure)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(*failure, QString());
}

namespace {

// The process's private temporary folder with a file at its name for as long
// as the object lives, as a temporary folder nothing can be made in is for
// every user, root too: each file made in it fails.
class TemporaryFolderThatIsAFile {
public:
    TemporaryFolderThatIsAFile()
    {
        m_moved = ::rename(QFile::encodeName(m_folder).constData(), QFile::encodeName(m_aside).constData()) == 0;
        QFile file(m_folder);
        m_made = m_moved && file.open(QIODevice::WriteOnly);
    }
    ~TemporaryFolderThatIsAFile()
    {
        QFile::remove(m_folder);
        if (m_moved)
            ::rename(QFile::encodeName(m_aside).constData(), QFile::encodeName(m_folder).constData());
    }
    bool ready() const { return m_made; }
    const QString& folder() const { return m_folder; }

private:
    QString m_folder = Platform::privateTemporaryDirectory();
    QString m_aside = m_folder + QStringLiteral(".aside");
    bool m_moved = false;
    bool m_made = false;
};

} // namespace

// A temporary folder in which no file can be made is named, with its path and
// the system's reason, by the account detection and by the scan: never
// "try again later" over an index that reads well.
TEST_F(TemporaryFolderRoom, ATemporaryFolderThatTakesNoFileIsNamedWithItsPath)
{
    const auto store = Fixtures::MailStoreBuilder(home())
                           .account(kAccount)
                           .mailbox(QStringLiteral("INBOX"))
                           .message(message(QStringLiteral("一"), 1))
                           .build();
    ASSERT_FALSE(Platform::privateTemporaryDirectory().isEmpty());
    TemporaryFolderThatIsAFile unusable;
    ASSERT_TRUE(unusable.ready());
    const MailIndexQueryError expected = MailIndexQueryError::temporaryFolderUnusable(unusable.folder(), ENOTDIR);

    const auto detection = detectAccounts(store.mailRoot, Tasks::Control {});
    ASSERT_TRUE(detection);
    EXPECT_EQ(detection->indexError, std::optional(expected));
    const ScanOutcome scanned = scan(store.mailRoot);
    EXPECT_EQ(scanned.error, std::optional(expected));
    const QString said = expected.description();
    EXPECT_TRUE(said.startsWith(QStringLiteral("无法在临时文件夹“%1”里创建文件").arg(unusable.folder())))
        << qPrintable(said);
    EXPECT_TRUE(said.contains(Platform::systemErrorText(ENOTDIR))) << qPrintable(said);
}

// An index read from its main file alone for want of a private copy says in
// which temporary folder the copy could not be made, not "the disk": the one
// the user can free or change with TMPDIR, never this process's own folder in
// it, which is gone when the program ends.
TEST_F(TemporaryFolderRoom, AReadingOfTheMainFileAloneNamesTheTemporaryFolder)
{
    const QString note = mailClientDatabaseReadingNote(MailClientDatabaseReading::mainFileOnly);
    EXPECT_TRUE(note.contains(QStringLiteral("临时文件夹“%1”").arg(QDir::tempPath()))) << qPrintable(note);
    ASSERT_FALSE(Platform::privateTemporaryDirectory().isEmpty());
    EXPECT_FALSE(note.contains(Platform::privateTemporaryDirectory())) << qPrintable(note);
    EXPECT_TRUE(note.contains(QStringLiteral("它所在的磁盘有足够空间"))) << qPrintable(note);
}
