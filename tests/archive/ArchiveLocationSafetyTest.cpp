// What stands in an archive location is anyone's: the lock file and the index
// are taken only as regular files, and a run that ends early still leaves its
// first copies listed.
#include "ArchiveRunFixture.h"

#include "archive/ArchiveLocationLock.h"
#include "archive/MailEmailArchiverExtraction.h"
#include "archive/MailEmailArchiverJournal.h"
#include "platform/Volumes.h"
#include "support/ReadOnlyMount.h"

#include <QDirIterator>
#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <sys/file.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace ArchiveRunFixtures;
using namespace std::chrono_literals;

namespace {

class LocationSafety : public ArchiveRun {
protected:
    QString lockPath() const { return m_root + u'/' + QLatin1String(lockFileName); }
    QString outside() const { return m_base.filePath("outside"); }

    // A run that waits for no other writer: a refusal that should come at
    // once and would come only after the wait fails the test just the same.
    static RunOptions refusedAtOnce()
    {
        RunOptions options;
        options.locationLockWait = 0ms;
        return options;
    }

    // The location and a folder outside it, both empty, for the next case.
    void emptyFolders() const
    {
        for (const QString& folder : {m_root, outside()}) {
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
        }
    }
};


} // namespace

TEST_F(LocationSafety, aLockFileThatCannotBeTakenRefusesTheRun)
{
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a dangling link", [this] { Fixtures::makeLink(outside() + "/nowhere", lockPath()); }},
        {"a link to a file elsewhere", [this] {
             Fixtures::writeFile(outside() + "/other.lock", "x");
             Fixtures::makeLink(outside() + "/other.lock", lockPath());
         }},
        {"a folder", [this] { QDir().mkpath(lockPath()); }},
        {"a FIFO", [this] { Fixtures::makeFifo(lockPath()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolders();
        c.plant();

        LocationLock lock;
        EXPECT_EQ(lock.acquire(m_root, 0ms), LocationLock::Outcome::unavailable);
        EXPECT_FALSE(lock.held());
        try {
            run(numbered(QStringLiteral("L"), 2), refusedAtOnce());
            ADD_FAILURE() << "the run went ahead without the location's lock";
        } catch (const ArchiveLocationError& error) {
            EXPECT_EQ(error.description(), LocationLock::unavailableReason(m_root));
            EXPECT_TRUE(error.description().startsWith(QStringLiteral("无法锁定归档位置")));
        }
        // Refused, not waited for: no writer holds a lock that cannot be had.
        for (const EmailArchiveProgress& report : m_reports)
            EXPECT_FALSE(report.statusText.contains(QStringLiteral("正在等待"))) << report.statusText.toStdString();
        EXPECT_TRUE(emlFiles().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(indexPath(m_root)));
        if (QFileInfo::exists(outside() + "/other.lock")) {
            EXPECT_EQ(readFile(outside() + "/other.lock"), QByteArray("x"));
        }
        // A refusal leaves the location free for the next writer once the name is mended.
        QFile::remove(lockPath());
        QDir(lockPath()).removeRecursively();
        EXPECT_EQ(lock.acquire(m_root, 0ms), LocationLock::Outcome::held);
    }
}

TEST_F(LocationSafety, aLockFileThisUserMayNotOpenRefusesTheRunWhereTheFolderCanBeWritten)
{
    // Only a folder that takes no new file makes a read-only location; a lock
    // file that cannot be opened is another user's or a damaged one, and the
    // other user's run may be writing the location.
    struct Case {
        const char* name;
        bool asRootOnly;
        std::function<void()> plant;
        LocationLock::Outcome outcome;
        bool readOnly;
    };
    const QByteArray lock = QFile::encodeName(lockPath());
    const QByteArray root = QFile::encodeName(m_root);
    const Case cases[] = {
        {"a lock file at mode 000", false, [&] {
             writeFile(lockPath(), "");
             ASSERT_EQ(::chmod(lock.constData(), 0), 0);
         }, LocationLock::Outcome::unavailable, false},
        {"another user's lock file at mode 0600", true, [&] {
             writeFile(lockPath(), "");
             ASSERT_EQ(::chmod(lock.constData(), 0600), 0);
             ASSERT_EQ(::chown(lock.constData(), 65534, 65534), 0);
         }, LocationLock::Outcome::unavailable, false},
        {"a folder that takes no file, without a lock file", false, [&] {
             ASSERT_EQ(::chmod(root.constData(), 0555), 0);
         }, LocationLock::Outcome::held, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asRootOnly && ::geteuid() != 0)
            continue;
        emptyFolders();
        c.plant();
        const std::optional<QString> problems = Fixtures::inChildBoundByPermissions([&] {
            QStringList found;
            LocationLock taken;
            const LocationLock::Outcome outcome = taken.acquire(m_root, 0ms);
            if (outcome != c.outcome)
                found << QStringLiteral("outcome %1").arg(int(outcome));
            if (taken.readOnly() != c.readOnly)
                found << QStringLiteral("read-only %1").arg(taken.readOnly());
            taken.release();
            if (c.outcome == LocationLock::Outcome::unavailable) {
                try {
                    run(numbered(QStringLiteral("P"), 2), refusedAtOnce());
                    found << QStringLiteral("the run went ahead without the location's lock");
                } catch (const ArchiveLocationError& error) {
                    if (error.description() != LocationLock::unavailableReason(m_root))
                        found << error.description();
                }
            }
            return found.join(QStringLiteral("; "));
        });
        ::chmod(root.constData(), 0755);
        if (!problems)
            GTEST_SKIP() << "permission bits cannot bind a child here";
        EXPECT_EQ(*problems, QString());
        if (c.outcome == LocationLock::Outcome::unavailable) {
            EXPECT_TRUE(emlFiles().isEmpty());
            EXPECT_FALSE(QFileInfo::exists(indexPath(m_root)));
        }
        // Nothing was left beside the lock file by finding out.
        EXPECT_EQ(QDir(m_root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  c.readOnly ? QStringList() : QStringList{QString::fromLatin1(lockFileName)});
    }
}

namespace {

// Every entry under the folder with its size, for "nothing changed here".
QStringList entriesWithSizes(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        found << QDir(folder).relativeFilePath(info.filePath()) + u' ' + QString::number(info.size());
    }
    found.sort();
    return found;
}

// The run refused with the words of a read-only mount; empty when it was, else what was wrong.
QString refusedAsReadOnly(const std::function<void()>& runIt, const QString& root)
{
    try {
        runIt();
        return QStringLiteral("the run went ahead");
    } catch (const ArchiveLocationError& error) {
        if (error.description() != LocationLock::readOnlyReason(root, true))
            return error.description();
        return {};
    }
}

constexpr const char* readOnlyRootVariable = "TARNWICK_TEST_READ_ONLY_ROOT";

} // namespace

// A location on a read-only mount (here a stand-in of the platform says it
// is): a run with messages is refused in words that say so, not in the
// journal's, which blame a link, a folder or another user's file, and nothing
// in the location changes. It holds an earlier run's index and lock file, as
// a drive written elsewhere and mounted read-only here does.
TEST_F(LocationSafety, aRunIntoALocationMountedReadOnlySaysSoAndChangesNothing)
{
    run(numbered(QStringLiteral("R"), 1));
    ASSERT_TRUE(QFileInfo::exists(lockPath()));
    const QStringList before = entriesWithSizes(m_root);
    const QByteArray index = readFile(indexPath(m_root));
    auto volumes = std::make_unique<Platform::FakeVolumes>();
    volumes->readOnly = true;
    Platform::setVolumes(std::move(volumes));
    const auto restore = qScopeGuard([] { Platform::setVolumes(nullptr); });

    EXPECT_EQ(refusedAsReadOnly([&] { run(numbered(QStringLiteral("S"), 2), refusedAtOnce()); }, m_root), QString());
    const QString reason = LocationLock::readOnlyReason(m_root, true);
    EXPECT_TRUE(reason.contains(QStringLiteral("只读"))) << reason.toStdString();
    for (const char* wrong : {"符号链接", "文件夹或管道", "其他用户"})
        EXPECT_FALSE(reason.contains(QString::fromUtf8(wrong))) << wrong;
    EXPECT_EQ(entriesWithSizes(m_root), before);
    EXPECT_EQ(readFile(indexPath(m_root)), index);
    // A run with nothing to write has nothing to refuse.
    EXPECT_NO_THROW(run({}, refusedAtOnce()));
}

// The same on a real read-only bind mount, where the test can make one (a
// mount namespace of its own process): the system says the mount is
// read-only; and where it does not say so, the journal's open fails with
// EROFS and the refusal says the same.
TEST_F(LocationSafety, aRunIntoAReadOnlyBindMountSaysSoAndChangesNothing)
{
    run(numbered(QStringLiteral("R"), 1));
    const QStringList before = entriesWithSizes(m_root);
    const std::optional<QString> problems = Fixtures::runChildTestOnReadOnlyBind(
        "LocationSafety.DISABLED_readOnlyBindMountChild", readOnlyRootVariable, m_root);
    if (!problems)
        GTEST_SKIP() << "no read-only bind mount can be made here";
    EXPECT_EQ(*problems, QString());
    EXPECT_EQ(entriesWithSizes(m_root), before);
}

TEST_F(LocationSafety, DISABLED_readOnlyBindMountChild)
{
    const QString root = qEnvironmentVariable(readOnlyRootVariable);
    ASSERT_FALSE(root.isEmpty());
    const auto attempt = [&] { archive(numbered(QStringLiteral("S"), 2), root, {}, {}, refusedAtOnce()); };
    // Asked through the platform: statvfs says the mount is read-only.
    EXPECT_EQ(refusedAsReadOnly(attempt, root), QString());
    // A system that does not tell: the lock is had through a descriptor
    // opened for reading, and the journal's open is what fails.
    auto volumes = std::make_unique<Platform::FakeVolumes>();
    volumes->readOnly = false;
    Platform::setVolumes(std::move(volumes));
    const auto restore = qScopeGuard([] { Platform::setVolumes(nullptr); });
    EXPECT_EQ(refusedAsReadOnly(attempt, root), QString());
}

TEST_F(LocationSafety, anIndexThatIsNoRegularFileOfASaneSizeIsNotRead)
{
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* reason;
    };
    const QString index = indexPath(m_root);
    const Case cases[] = {
        {"a link to a good index elsewhere", [&] {
             saveIndex(EmailArchiveIndex::empty(), outside());
             Fixtures::makeLink(indexPath(outside()), index);
         }, "不是普通文件"},
        {"a dangling link", [&] { Fixtures::makeLink(outside() + "/nowhere.json", index); }, "不是普通文件"},
        {"a link to /dev/zero", [&] { Fixtures::makeLink("/dev/zero", index); }, "不是普通文件"},
        {"a sparse file beyond 2 GiB", [&] { Fixtures::makeSparseFile(index, indexByteLimit + 1, "{\"records\":[]"); }, "超过 2 GB"},
        {"a FIFO", [&] { Fixtures::makeFifo(index); }, "不是普通文件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolders();
        c.plant();
        try {
            (void)loadIndex(m_root);
            ADD_FAILURE() << "the index was read";
        } catch (const ArchiveLocationError& error) {
            EXPECT_TRUE(error.description().contains(QString::fromUtf8(c.reason))) << error.description().toStdString();
            EXPECT_TRUE(error.description().contains(QStringLiteral("archive-index.json")));
        }
        // The run refuses the location as well, before writing anything.
        EXPECT_THROW(run(numbered(QStringLiteral("I"), 1)), ArchiveLocationError);
        EXPECT_TRUE(emlFiles().isEmpty());
    }
}

TEST_F(LocationSafety, aRunThatEndsEarlyLeavesItsFirstCopiesListed)
{
    // The run ends abruptly after its third message.
    struct Case {
        const char* name;
        bool indexBefore;
    };
    const Case cases[] = {
        {"a new location", false},
        {"a location with an index", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_root).removeRecursively();
        if (c.indexBefore) {
            ASSERT_EQ(run(numbered(QStringLiteral("Old"), 1)).archivedCount, 1);
        }
        const QList<MailMessageRecord> messages = numbered(QStringLiteral("K"), 5);
        runEndingAt(messages, QStringLiteral("K4"));

        const EmailArchiveIndex index = savedIndex();
        QStringList subjects;
        for (const ArchivedEmailRecord& record : index.records)
            subjects.append(record.subject);
        EXPECT_TRUE(subjects.contains(QStringLiteral("K1"))) << subjects.join(u',').toStdString();
        EXPECT_EQ(subjects.contains(QStringLiteral("Old1")), c.indexBefore);
        // Whatever is listed is a whole, verified copy.
        for (const ArchivedEmailRecord& record : index.records) {
            const auto message = std::find_if(messages.begin(), messages.end(),
                                              [&](const MailMessageRecord& m) { return m.subject == record.subject; });
            if (message != messages.end()) {
                EXPECT_EQ(readFile(m_root + u'/' + record.emlRelativePath), *messageData(readFile(message->fileURL)));
            }
        }
    }
}

TEST_F(LocationSafety, copiesOfARunThatEndedBetweenSavesAreListedByTheNextRunOrLoad)
{
    // The run ends abruptly after its fourth message, long before its index
    // would be saved again; its copies are whole and verified.
    struct Case {
        const char* name;
        // Lists what the ended run left: a run of other messages, or a load.
        std::function<void()> next;
        bool changeACopy;
        QStringList listed;
    };
    const Case cases[] = {
        {"the next run of other messages", [this] { ASSERT_EQ(run(numbered(QStringLiteral("Next"), 1)).archivedCount, 1); },
         false, {"K1", "K2", "K3", "K4", "Next1"}},
        {"the next load", [this] { EXPECT_EQ(registerJournaledCopies(m_root), 3); }, false, {"K1", "K2", "K3", "K4"}},
        {"a copy changed since", [this] { EXPECT_EQ(registerJournaledCopies(m_root), 2); }, true, {"K1", "K2", "K4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_root).removeRecursively();
        const QList<MailMessageRecord> messages = numbered(QStringLiteral("K"), 6);
        runEndingAt(messages, QStringLiteral("K5"));
        ASSERT_EQ(recordedSubjects(), QStringList{"K1"});
        if (c.changeACopy) {
            QByteArray copy = readFile(m_root + "/2024/Work/2024-05-01 K3.eml");
            copy[copy.size() - 2] = '!';
            writeFile(m_root + "/2024/Work/2024-05-01 K3.eml", copy);
        }

        c.next();
        QStringList subjects = recordedSubjects();
        subjects.sort();
        EXPECT_EQ(subjects, c.listed);
        for (const ArchivedEmailRecord& record : savedIndex().records) {
            const auto message = std::find_if(messages.begin(), messages.end(),
                                              [&](const MailMessageRecord& m) { return m.subject == record.subject; });
            if (message != messages.end()) {
                EXPECT_EQ(readFile(m_root + u'/' + record.emlRelativePath), *messageData(readFile(message->fileURL)));
                EXPECT_EQ(record.mailbox, message->mailbox);
            }
        }
        EXPECT_FALSE(QFileInfo::exists(m_root + u'/' + QLatin1String(journalFileName)));
    }
}

TEST_F(LocationSafety, savesDuringARunComeAtMostTheMaximumApartHoweverLongASaveTakes)
{
    // Each save takes 100 ms, which would put the next one two seconds
    // later by the saves' own cost; the maximum is 300 ms.
    const QList<MailMessageRecord> messages = numbered(QStringLiteral("S"), 12);
    RunOptions options;
    options.progressInterval = 0ms;
    options.minimumSaveInterval = 0ms;
    options.maximumSaveInterval = 300ms;
    options.writesInFlight = 1;
    int saves = 0;
    options.beforeIndexReplaced = [&saves] {
        ++saves;
        std::this_thread::sleep_for(100ms);
    };
    QList<int> listedWhileRunning;
    const EmailArchiveRunResult result = archive(
        messages, m_root,
        [&](const EmailArchiveProgress& p) {
            if (!p.currentSubject)
                return;
            std::this_thread::sleep_for(100ms);
            const std::optional<EmailArchiveIndex> index = loadIndex(m_root);
            listedWhileRunning.append(index ? int(index->records.size()) : 0);
        },
        {}, options);
    ASSERT_EQ(result.archivedCount, 12);
    // About one save for every two messages, plus the one at the end.
    EXPECT_GE(saves, 4);
    // No more than about half a second of copies unlisted at any moment.
    for (int i = 0; i < listedWhileRunning.size(); ++i)
        EXPECT_GE(listedWhileRunning[i], i - 4) << "before message " << i + 1;
}

namespace {

// The run that is killed: a process of this test program of its own, so that
// nothing of the parent's threads is in it.
constexpr const char* killedRunVariable = "TARNWICK_KILLED_RUN_BASE";
constexpr int killedRunMessages = 300;
constexpr int killedRunReadyAt = 60;

QList<MailMessageRecord> killedRunSelection(const QString& mailFolder, bool write)
{
    QList<MailMessageRecord> messages;
    for (int i = 1; i <= killedRunMessages; ++i) {
        const QString subject = QStringLiteral("Killed%1").arg(i);
        const QString path = mailFolder + QStringLiteral("/k%1.emlx").arg(i);
        if (write)
            writeFile(path, emlx(rfc822(subject.toUtf8(), QByteArray(4096 + i, 'x'))));
        MailMessageRecord record;
        record.subject = subject;
        record.sender = QStringLiteral("Ann <ann@example.com>");
        record.date = mayFirst;
        record.mailbox = QStringLiteral("INBOX");
        record.accountName = QStringLiteral("Work");
        record.messageIdentifier = QStringLiteral("<killed%1@x>").arg(i);
        record.id = path;
        record.fileURL = path;
        messages.append(record);
    }
    return messages;
}

} // namespace

TEST(KilledRun, DISABLED_ArchivesUntilKilled)
{
    const QString base = qEnvironmentVariable(killedRunVariable);
    if (base.isEmpty())
        GTEST_SKIP();
    RunOptions options;
    options.progressInterval = 0ms;
    options.minimumSaveInterval = 10min;
    options.maximumSaveInterval = 10min;
    archive(killedRunSelection(base + "/mail", false), base + "/archive", [](const EmailArchiveProgress& p) {
        if (p.completed == killedRunReadyAt) {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
        // Slow enough from here on that the kill comes in the middle.
        if (p.completed >= killedRunReadyAt)
            std::this_thread::sleep_for(5ms);
    }, {}, options);
    ADD_FAILURE() << "the run was not killed";
}

TEST(KilledRun, EveryVerifiedCopyIsListedByTheNextLoad)
{
    QTemporaryDir base;
    const QString root = base.filePath("archive");
    const QList<MailMessageRecord> messages = killedRunSelection(base.filePath("mail"), true);

    const QString killed
        = Fixtures::killChildTestWhenReady("KilledRun.DISABLED_ArchivesUntilKilled", killedRunVariable, base.path());
    ASSERT_TRUE(killed.isEmpty()) << killed.toStdString();

    registerJournaledCopies(root);
    const std::optional<EmailArchiveIndex> index = loadIndex(root);
    ASSERT_TRUE(index);
    QHash<QString, QByteArray> expected;
    for (const MailMessageRecord& message : messages)
        expected.insert(message.subject, *messageData(readFile(message.fileURL)));
    QSet<QString> listed;
    for (const ArchivedEmailRecord& record : index->records) {
        listed.insert(record.emlRelativePath);
        EXPECT_EQ(readFile(root + u'/' + record.emlRelativePath), expected.value(record.subject)) << record.subject.toStdString();
    }
    // Every whole copy on disk is listed, but for the few on their way to
    // storage when the kill came.
    int unlisted = 0;
    QDirIterator it(root, {QStringLiteral("*.eml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(root).relativeFilePath(it.next());
        if (!listed.contains(relative))
            ++unlisted;
    }
    EXPECT_GE(index->records.size(), killedRunReadyAt - RunOptions{}.writesInFlight);
    EXPECT_LE(unlisted, RunOptions{}.writesInFlight + 1);
}
