// The library's writes and reads of an archive location hold against another
// writer, links and files that are not what their names say.
#include "ArchiveStateSupport.h"

#include "archive/ArchiveLocationLock.h"
#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailEmailArchiverWrites.h"
#include "archive/MailSearchIndex.h"
#include "state/ArchiveLibraryLoading.h"
#include "state/ArchiveLibraryOperations.h"
#include "state/destinations/ConfigurationBackups.h"
#include "platform/Volumes.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <latch>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ArchiveStateTests;
using namespace std::chrono_literals;
using MailEmailArchiver::LocationLock;

namespace {

// Given to most archives in these tests, so different locations often have equal creation times.
// The test of which locations are one relies on that.
const QDateTime created(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);


// Reads the record IDs back from the index on disk, sorted so that comparisons do not depend on
// the order of records. An index that cannot be loaded gives an empty list, just as one without
// records does.
QStringList ids(const QString& root)
{
    QStringList result;
    if (const std::optional<EmailArchiveIndex> index = MailEmailArchiver::loadIndex(root)) {
        for (const ArchivedEmailRecord& r : index->records)
            result << r.id;
    }
    result.sort();
    return result;
}

// The location holds `a` and another record; the search database has a row
// for `a` with the body "body".
void writeLocationWithASearchRow(const QString& root, const ArchivedEmailRecord& a)
{
    writeArchive(root, {a, record("mid:b", "2024/b.eml")}, created);
    const std::unique_ptr<MailSearchIndex> db = MailSearchIndex::open(root);
    // A failed ASSERT leaves just this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    ASSERT_TRUE(db);
    db->bulkInsert({MailSearchIndex::Row{a.id, "s", "f", "t", "", "body"}});
}

// lstat looks at the link itself rather than its target, so a dangling link is still reported as
// one. A path that does not exist gives false.
bool isSymbolicLink(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

} // namespace

// Each case takes the location, tries a delete, checks that index, message file and search row are
// as before, then lets go and repeats the delete. The second attempt shows that the refusal came
// from the held location and not from the way it was set up.
TEST(LocationSafety, ADeleteWhileAnotherWriterHoldsTheLocationChangesNothing)
{
    Environment env;
    struct Case {
        const char* name;
        // Holds the location as a run would; returns what lets it go.
        std::function<std::function<void()>(const QString& root)> hold;
        // Whether the stop is requested before the delete starts. Such a delete changes nothing
        // and gives no refusal text.
        bool stop;
        QString refusal;
    };
    const QString busy = QStringLiteral("另一个归档任务正在写入这个归档位置，请等它结束后再试。");
    const Case cases[] = {
        {"a run of this process", [](const QString& root) {
             // The returned function shares ownership, so the lock object lives on after this
             // call. A shared pointer also keeps the lambda copyable, which std::function
             // requires.
             auto lock = std::make_shared<LocationLock>();
             EXPECT_EQ(lock->acquire(root, 0ms), LocationLock::Outcome::held);
             return std::function<void()>([lock] { lock->release(); });
         }, false, busy},
        {"a run of another process", [](const QString& root) {
             // flock belongs to the open file description, so a descriptor opened separately
             // conflicts with later lock attempts even within one process. That lets this stand in
             // for another process.
             const int fd = ::open(QFile::encodeName(root + "/" + MailEmailArchiver::lockFileName).constData(),
                                   O_RDWR | O_CREAT, 0644);
             EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
             // Closing the one descriptor of this open file also drops its flock.
             return std::function<void()>([fd] { ::close(fd); });
         }, false, busy},
        {"stopped while waiting", [](const QString& root) {
             auto lock = std::make_shared<LocationLock>();
             EXPECT_EQ(lock->acquire(root, 0ms), LocationLock::Outcome::held);
             return std::function<void()>([lock] { lock->release(); });
         }, true, QString()},
        {"a lock file that is a dangling link", [](const QString& root) {
             // The lock file's name leads to a target that does not exist, so the lock cannot be
             // had at all, which is reported differently from a busy location. Letting go removes
             // the link, not a target, and the later delete can then lock normally.
             Fixtures::makeLink(root + "/nowhere", root + "/" + MailEmailArchiver::lockFileName);
             return std::function<void()>([root] { QFile::remove(root + "/" + MailEmailArchiver::lockFileName); });
         }, false, LocationLock::unavailableReason(QString())},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = env.folder(QStringLiteral("loc%1").arg(n++));
        const ArchivedEmailRecord a = record("mid:a", "2024/a.eml");
        ASSERT_NO_FATAL_FAILURE(writeLocationWithASearchRow(root, a));
        const QByteArray before = Fixtures::readFile(MailEmailArchiver::indexPath(root));
        const std::function<void()> letGo = c.hold(root);
        std::stop_source stop;
        if (c.stop)
            stop.request_stop();

        // The stopped case may wait ten minutes, so it ends promptly only if the stop request is
        // heeded while the lock is held. The other cases wait 100 ms, enough to run into the held
        // lock.
        const ArchiveLibraryOperations::DeleteOutcome outcome =
            ArchiveLibraryOperations::deleteArchivedEntry({a, root}, {}, c.stop ? 10min : 100ms,
                Tasks::Control{stop.get_token()});
        // The refusal of a lock that cannot be had names the location.
        const bool unavailable = c.refusal == LocationLock::unavailableReason(QString());
        // The table is built before the root is known, so it stores the unavailable text for an
        // empty path as a marker. The text expected here is built again with the real root.
        EXPECT_EQ(outcome.refusal, unavailable ? LocationLock::unavailableReason(root) : c.refusal);
        EXPECT_FALSE(outcome.indexSaved);
        EXPECT_FALSE(outcome.fileRemoved);
        EXPECT_FALSE(outcome.searchRowRemoved);
        // Comparing bytes also catches an index that was saved again with the same records.
        EXPECT_EQ(Fixtures::readFile(MailEmailArchiver::indexPath(root)), before);
        EXPECT_TRUE(QFile::exists(root + "/2024/a.eml"));
        // "body" is the text of the row for a, so a hit means that the row is still there.
        EXPECT_FALSE(MailSearchIndex::open(root)->search("body").isEmpty());

        // Once the writer is gone the same delete goes through.
        letGo();
        // This call has neither a stop token nor a shortened wait, also in the case that was
        // stopped before.
        const ArchiveLibraryOperations::DeleteOutcome later = ArchiveLibraryOperations::deleteArchivedEntry({a, root});
        EXPECT_TRUE(later.refusal.isEmpty());
        EXPECT_TRUE(later.indexSaved);
        EXPECT_TRUE(later.fileRemoved);
        EXPECT_EQ(ids(root), QStringList{"mid:b"});
    }
}

// Permission bits make the location unchangeable in three ways, and the refusal must tell them
// apart. The delete runs in a child that the bits bind, since a privileged user would pass them
// by.
TEST(LocationSafety, ADeleteWhereTheLocationCannotBeChangedSaysWhyAndChangesNothing)
{
    Environment env;
    struct Case {
        const char* name;
        bool lockFileAtMode000;
        bool folderTakesNoFile;
        bool lockFileThere;
        // Just the beginning of the text is compared. A %1 in it stands for the location's path
        // and is filled in at the check.
        QString refusalStart;
    };
    const Case cases[] = {
        // Another user's run may be writing the location: not read-only.
        {"a lock file this user may not open", true, false, true, QStringLiteral("无法锁定归档位置")},
        {"a read-only location", false, true, false, QStringLiteral("归档位置“%1”是只读的")},
        {"a read-only location with its lock file", false, true, true, QStringLiteral("无法写入归档索引文件")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = env.folder(QStringLiteral("loc%1").arg(n++));
        const ArchivedEmailRecord a = record("mid:a", "2024/a.eml");
        ASSERT_NO_FATAL_FAILURE(writeLocationWithASearchRow(root, a));
        const QByteArray lock = QFile::encodeName(root + "/" + MailEmailArchiver::lockFileName);
        const QByteArray folder = QFile::encodeName(root);
        // Removes a lock file the setup may have left, so that the case alone decides whether
        // there is one. It has to be written and given its mode before the folder stops taking new
        // files.
        QFile::remove(QString::fromUtf8(lock));
        if (c.lockFileThere)
            Fixtures::writeFile(QString::fromUtf8(lock), "");
        if (c.lockFileAtMode000) {
            ASSERT_EQ(::chmod(lock.constData(), 0), 0);
        }
        const QByteArray before = Fixtures::readFile(MailEmailArchiver::indexPath(root));
        // Hidden entries are included, so a lock file or temporary file left behind by the refused
        // delete would show up in the comparison at the end.
        const QStringList entriesBefore = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (c.folderTakesNoFile) {
            // Mode 0555 still allows listing and entering the folder but not creating, renaming or
            // removing entries in it. It does not reach into 2024, so the bits alone would not
            // keep a.eml from being removed; the refusal has to come first.
            ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
        }

        const std::optional<QString> problems = Fixtures::inChildBoundByPermissions([&] {
            const ArchiveLibraryOperations::DeleteOutcome outcome =
                ArchiveLibraryOperations::deleteArchivedEntry({a, root}, {}, 100ms);
            // Mismatches are gathered as text and handed back, because a failure recorded by
            // EXPECT inside a child process would not reach this one. An empty text means that the
            // case passed.
            QStringList found;
            // arg() warns about a string without a place marker, so it is used just for the text
            // that has one.
            if (!outcome.refusal.startsWith(c.refusalStart.contains(u'%') ? c.refusalStart.arg(root) : c.refusalStart))
                found << QStringLiteral("refusal: ") + outcome.refusal;
            if (outcome.indexSaved || outcome.fileRemoved || outcome.searchRowRemoved)
                found << QStringLiteral("something was changed");
            return found.join(QStringLiteral("; "));
        });
        ::chmod(folder.constData(), 0755);
        // The folder's mode is already restored at this point, so leaving early does not keep it
        // unwritable. The skip ends the whole test, not just this case.
        if (!problems)
            GTEST_SKIP() << "permission bits cannot bind a child here";
        EXPECT_EQ(*problems, QString());
        EXPECT_EQ(Fixtures::readFile(MailEmailArchiver::indexPath(root)), before);
        EXPECT_TRUE(QFile::exists(root + "/2024/a.eml"));
        EXPECT_FALSE(MailSearchIndex::open(root)->search("body").isEmpty());
        // For the case without a lock file this also shows that the attempt did not create one.
        EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entriesBefore);
    }
}

// A drive written elsewhere and mounted read-only here: its lock file opens
// for reading and is locked, so only the mount tells that nothing can be
// changed. The refusal says so, not that the index could not be written.
TEST(LocationSafety, ADeleteOnADriveMountedReadOnlySaysSoAndChangesNothing)
{
    Environment env;
    const QString root = env.folder(QStringLiteral("drive"));
    const ArchivedEmailRecord a = record("mid:a", "2024/a.eml");
    ASSERT_NO_FATAL_FAILURE(writeLocationWithASearchRow(root, a));
    Fixtures::writeFile(root + "/" + MailEmailArchiver::lockFileName, "");
    const QByteArray before = Fixtures::readFile(MailEmailArchiver::indexPath(root));
    const QStringList entriesBefore = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // The folder itself stays writable; just the fake reports a read-only volume. Without a look
    // at the volume the delete would go through.
    auto volumes = std::make_unique<Platform::FakeVolumes>();
    volumes->readOnly = true;
    Platform::setVolumes(std::move(volumes));
    // Runs however the test ends, also after a failed ASSERT, so the fake does not stay in place
    // for later tests.
    const auto restore = qScopeGuard([] { Platform::setVolumes(nullptr); });

    const ArchiveLibraryOperations::DeleteOutcome outcome
        = ArchiveLibraryOperations::deleteArchivedEntry({a, root}, {}, 100ms);
    EXPECT_TRUE(outcome.refusal.contains(QStringLiteral("以只读方式挂载"))) << outcome.refusal.toStdString();
    EXPECT_TRUE(outcome.refusal.contains(root)) << outcome.refusal.toStdString();
    // The text about the index file belongs to a location whose folder refuses writes. Here the
    // mount has to be recognized before a save of the index is tried.
    EXPECT_FALSE(outcome.refusal.contains(QStringLiteral("归档索引文件"))) << outcome.refusal.toStdString();
    EXPECT_FALSE(outcome.indexSaved || outcome.fileRemoved || outcome.searchRowRemoved);
    EXPECT_EQ(Fixtures::readFile(MailEmailArchiver::indexPath(root)), before);
    EXPECT_TRUE(QFile::exists(root + "/2024/a.eml"));
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entriesBefore);
}

// The delete starts while a run holds the location and has already read the index. It must read
// the index again once it has the lock: saving a copy read earlier would drop the records the run
// added meanwhile.
TEST(LocationSafety, ADeleteWaitingForARunKeepsEveryRecordTheRunSaved)
{
    Environment env;
    const QString root = env.folder("loc");
    const ArchivedEmailRecord a = record("mid:a", "2024/a.eml");
    writeArchive(root, {a, record("mid:b", "2024/b.eml")}, created);

    // The run: holds the location, then saves what it read plus its own
    // records, as a run's save does with nothing merged from outside.
    LocationLock runLock;
    ASSERT_EQ(runLock.acquire(root, 0ms), LocationLock::Outcome::held);
    // Read under the lock and before the delete starts, so this copy still contains a. The run's
    // save therefore writes a back, and removing it is left to the delete.
    EmailArchiveIndex runIndex = *MailEmailArchiver::loadIndex(root);

    ArchiveLibraryOperations::DeleteOutcome outcome;
    // Makes sure that the thread is running before the pause below begins.
    std::latch started(1);
    std::thread deleting([&] {
        started.count_down();
        // Written by the thread and read here only after join(), so no further locking is needed.
        // The ten minutes leave room for the run to finish first.
        outcome = ArchiveLibraryOperations::deleteArchivedEntry({a, root}, {}, 10min);
    });
    started.wait();
    // Gives the delete time to reach the lock; the result does not depend on it.
    std::this_thread::sleep_for(200ms);
    for (int i = 1; i <= 3; ++i) {
        const ArchivedEmailRecord r = record(QStringLiteral("mid:r%1").arg(i), QStringLiteral("2024/r%1.eml").arg(i));
        Fixtures::writeFile(root + u'/' + r.emlRelativePath, "Subject: r\r\n\r\nbody\r\n");
        runIndex.records.append(r);
    }
    // The save has to come before the release. The other way round, the delete could finish first
    // and the run's copy would bring a back.
    MailEmailArchiver::saveIndex(runIndex, root);
    runLock.release();
    deleting.join();

    EXPECT_TRUE(outcome.refusal.isEmpty());
    EXPECT_TRUE(outcome.indexSaved);
    // Record a is gone, while b and the three records saved during the wait remain.
    EXPECT_EQ(ids(root), (QStringList{"mid:b", "mid:r1", "mid:r2", "mid:r3"}));
    EXPECT_FALSE(QFile::exists(root + "/2024/a.eml"));
}

// A record's path may lead through a link to a file that is not its own: another record's copy or
// a file outside the location. The delete must refuse, leaving both the target and the index as
// they were.
TEST(LocationSafety, ADeleteThroughALinkIsRefused)
{
    Environment env;
    const QString outside = env.folder("outside");
    Fixtures::writeFile(outside + "/x.eml", "outside");
    struct Case {
        const char* name;
        QString relative;
        std::function<void(const QString& root)> plant;
    };
    // The relative targets start from the link's own folder, so "acc/b.eml" seen from 2024 is the
    // other record's copy. In the second case the last part of the path is a regular file and just
    // the folder "via" is a link, so looking at the last part alone would miss it.
    const Case cases[] = {
        {"a copy that is a link to another record's copy", "2024/a.eml",
         [](const QString& root) { Fixtures::makeLink("acc/b.eml", root + "/2024/a.eml"); }},
        {"a folder on the way that is a link", "2024/via/b.eml",
         [](const QString& root) { Fixtures::makeLink("acc", root + "/2024/via"); }},
        {"a copy that is a link out of the location", "2024/a.eml",
         [outside](const QString& root) { Fixtures::makeLink(outside + "/x.eml", root + "/2024/a.eml"); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = env.folder(QStringLiteral("loc%1").arg(n++));
        const ArchivedEmailRecord linked = record("mid:a", c.relative);
        const ArchivedEmailRecord other = record("mid:b", "2024/acc/b.eml");
        // The order matters: this call sets up the other record, the link is planted next, and the
        // second call brings the linked record into the index.
        writeArchive(root, {other}, created);
        c.plant(root);
        writeArchive(root, {linked, other}, created, false);
        const QByteArray before = Fixtures::readFile(MailEmailArchiver::indexPath(root));

        const ArchiveLibraryOperations::DeleteOutcome outcome = ArchiveLibraryOperations::deleteArchivedEntry({linked, root});
        EXPECT_TRUE(outcome.refusal.contains(QStringLiteral("符号链接"))) << outcome.refusal.toStdString();
        EXPECT_FALSE(outcome.fileRemoved);
        // In the first two cases this is the file the link leads to, so a delete that followed it
        // would remove the other record's message.
        EXPECT_TRUE(QFile::exists(root + "/2024/acc/b.eml"));
        EXPECT_EQ(Fixtures::readFile(MailEmailArchiver::indexPath(root)), before);
    }
    // The outside file is shared by the cases, so one check after the loop covers them.
    EXPECT_EQ(Fixtures::readFile(outside + "/x.eml"), QByteArray("outside"));
}

// Each bad index would hurt in its own way if it were simply opened and read. The location must be
// left out while the good one, which comes after it, still loads both of its entries.
TEST(LocationSafety, ABadIndexSkipsItsLocationAndEveryOtherStillLoads)
{
    Environment env;
    const QString good = env.folder("good");
    writeArchive(good, {record("mid:g1", "g1.eml"), record("mid:g2", "g2.eml")}, created);
    const QString elsewhere = env.folder("elsewhere");
    writeArchive(elsewhere, {record("mid:e", "e.eml")}, created.addSecs(7));
    struct Case {
        const char* name;
        std::function<void(const QString& index)> plant;
    };
    // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never
    // reaches an end. The last case has perfectly valid content, but it belongs to another
    // location, whose record would otherwise appear under this one.
    const Case cases[] = {
        {"a FIFO", [](const QString& index) { Fixtures::makeFifo(index); }},
        {"a link to /dev/zero", [](const QString& index) { Fixtures::makeLink("/dev/zero", index); }},
        {"a sparse file beyond 2 GiB", [](const QString& index) {
             // One byte above the limit, so just beyond what is accepted. The file starts like a
             // real index, so its first bytes give no reason to reject it, and being sparse it
             // takes up little disk space.
             Fixtures::makeSparseFile(index, MailEmailArchiver::indexByteLimit + 1, "{\"createdAt\":\"2024-01-01T00:00:00Z\"");
         }},
        {"a link to another location's index",
         [elsewhere](const QString& index) { Fixtures::makeLink(MailEmailArchiver::indexPath(elsewhere), index); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString bad = env.folder(QStringLiteral("bad%1").arg(n++));
        c.plant(MailEmailArchiver::indexPath(bad));

        ArchiveLibraryLoading::PassInputs inputs;
        // The bad location comes first, so a pass that gave up at the first failure would never
        // reach the good one.
        inputs.roots = {bad, good};
        inputs.openSearchIndexes = false;
        const Tasks::Stoppable<ArchiveLibraryLoading::PassResult> pass = ArchiveLibraryLoading::runPass(inputs);
        ASSERT_TRUE(pass);
        // An ASSERT, because the lines below index into the list.
        ASSERT_EQ(pass->loaded.size(), 1);
        EXPECT_EQ(pass->loaded[0].rootPath, good);
        EXPECT_EQ(pass->loaded[0].entries.size(), 2);
    }
}

// Writing through the link would overwrite the file it points to, or create it if the link
// dangles. Instead the link itself has to give way to a regular file with the backup's bytes, and
// the folder counts as written.
TEST(LocationSafety, TheSettingsBackupIsNeverWrittenThroughALink)
{
    Environment env;
    const QString outside = env.folder("outside");
    struct Case {
        const char* name;
        std::function<void(const QString& backup)> plant;
    };
    const Case cases[] = {
        {"a link to a file elsewhere", [outside](const QString& backup) {
             Fixtures::writeFile(outside + "/precious.txt", "precious");
             Fixtures::makeLink(outside + "/precious.txt", backup);
         }},
        {"a dangling link", [outside](const QString& backup) { Fixtures::makeLink(outside + "/nothing.txt", backup); }},
    };
    const QByteArray bytes = "{\"version\":1}";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = env.folder(QStringLiteral("loc%1").arg(n++));
        const QString backup = folder + "/" + ConfigurationBackups::inFolderFileName;
        c.plant(backup);
        EXPECT_EQ(ConfigurationBackups::writeBackupToFolders(bytes, {folder}), QStringList{folder});
        // QFile::exists and reading both follow links, so the check needs lstat to see whether the
        // name itself is still a link.
        EXPECT_FALSE(isSymbolicLink(backup));
        EXPECT_EQ(Fixtures::readFile(backup), bytes);
        // A write that followed the dangling link would have created this file.
        EXPECT_FALSE(QFile::exists(outside + "/nothing.txt"));
        // The outside folder is shared, so from the first case on the file exists and is checked
        // again in the second.
        if (QFile::exists(outside + "/precious.txt")) {
            EXPECT_EQ(Fixtures::readFile(outside + "/precious.txt"), QByteArray("precious"));
        }
    }
}

TEST(LocationSafety, ABackupThatIsNoRegularFileOfASaneSizeIsSkipped)
{
    Environment env;
    // Builds a valid backup. The hour decides which one is newest, and the tag shows in the result
    // which one was picked.
    auto backupAt = [](int hour, const QString& tag) {
        CorvaneConfigBackup b;
        b.exportedAt = QDateTime(QDate(2025, 3, 1), QTime(hour, 0), Qt::UTC);
        b.knownLocationRoots = {tag};
        return b.encoded();
    };
    const QString outside = env.folder("outside");
    // Dated 23:00 against 09:00 for the good one, so it would win if the link to it were followed.
    Fixtures::writeFile(outside + "/newest.json", backupAt(23, "linked"));
    const QString good = env.folder("good");
    Fixtures::writeFile(good + "/app-backup.json", backupAt(9, "good"));
    struct Case {
        const char* name;
        std::function<void(const QString& backup)> plant;
    };
    // The first two would block or never end when read. The oversized backup is dated 22:00, also
    // later than the good one, so picking the good one shows that it was skipped.
    const Case cases[] = {
        {"a FIFO", [](const QString& backup) { Fixtures::makeFifo(backup); }},
        {"a link to /dev/zero", [](const QString& backup) { Fixtures::makeLink("/dev/zero", backup); }},
        {"a link to a newer backup elsewhere", [outside](const QString& backup) { Fixtures::makeLink(outside + "/newest.json", backup); }},
        {"a newer backup beyond 1 MiB", [backupAt](const QString& backup) {
             // The backup is followed by as many spaces as the limit has bytes, which puts it over
             // the limit. JSON allows trailing whitespace, so the size alone speaks against the
             // file.
             Fixtures::writeFile(backup, backupAt(22, "huge") + QByteArray(ConfigurationBackups::backupByteLimit, ' '));
         }},
        {"a sparse file", [](const QString& backup) { Fixtures::makeSparseFile(backup, qint64(64) << 30, "{"); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString bad = env.folder(QStringLiteral("bad%1").arg(n++));
        c.plant(bad + "/app-backup.json");
        // Reading the one file reports the problem by throwing, whereas the search over several
        // folders below passes over it and carries on.
        EXPECT_THROW(ConfigurationBackups::readConfigBackup(bad + "/app-backup.json"), std::exception);
        const std::optional<CorvaneConfigBackup> found = ConfigurationBackups::newestBackup({bad, good});
        ASSERT_TRUE(found);
        EXPECT_EQ(found->knownLocationRoots, QStringList{"good"});
    }
}

// Two locations count as one when their paths lead to the same folder, not when their indexes have
// the same creation time. The table checks this on archives built in memory, and the end repeats
// it with a complete load from disk.
TEST(LocationSafety, LocationsAreOneOnlyWhenTheyAreOneFolder)
{
    Environment env;
    const QString first = env.folder("first");
    const QString second = env.folder("second");
    // The empty name gives the folder in which the test keeps its others, so the link lies next to
    // first and second.
    Fixtures::makeLink(first, env.folder("") + "/alias");
    const QString alias = env.folder("") + "/alias";
    // Sets just the fields these cases vary. Nothing is read from disk here, so an archive can be
    // marked as not connected although its folder exists.
    auto loaded = [](const QString& root, bool connected, const QDateTime& createdAt) {
        ArchiveLibraryLoading::LoadedArchive archive;
        archive.rootPath = root;
        archive.connected = connected;
        archive.index.createdAt = createdAt;
        return archive;
    };
    struct Case {
        const char* name;
        QList<ArchiveLibraryLoading::LoadedArchive> input;
        QStringList kept;
    };
    // Equal creation times do not merge two folders, and different ones do not keep two names of
    // one folder apart. Of two names the first is kept, unless only the later one is connected.
    // Paths that do not exist lead to no folder, so there the path itself decides.
    const Case cases[] = {
        {"two locations made in the same second", {loaded(first, true, created), loaded(second, true, created)},
         {first, second}},
        {"one folder under two names", {loaded(first, true, created), loaded(alias, true, created.addSecs(5))}, {first}},
        {"a later name of the folder that is connected", {loaded(first, false, created), loaded(alias, true, created)},
         {alias}},
        {"one path not found, twice", {loaded("/nowhere/a", false, created), loaded("/nowhere/a", false, created)},
         {"/nowhere/a"}},
        {"two paths not found", {loaded("/nowhere/a", false, created), loaded("/nowhere/b", false, created)},
         {"/nowhere/a", "/nowhere/b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList kept;
        // The order is compared too: what is kept stays in the order of the input.
        for (const ArchiveLibraryLoading::LoadedArchive& a : ArchiveLibraryLoading::dedupeLoadedArchives(c.input))
            kept << a.rootPath;
        EXPECT_EQ(kept, c.kept);
    }

    // The whole load: fifty entries in each of two locations made in one second.
    QList<ArchivedEmailRecord> one, two;
    // The two sets have no record ID or file name in common, so entries cannot go missing by being
    // taken for duplicates.
    for (int i = 0; i < 50; ++i) {
        one << record(QStringLiteral("mid:one%1").arg(i), QStringLiteral("one%1.eml").arg(i));
        two << record(QStringLiteral("mid:two%1").arg(i), QStringLiteral("two%1.eml").arg(i));
    }
    writeArchive(first, one, created);
    writeArchive(second, two, created);
    ArchiveLibraryLoading::PassInputs inputs;
    inputs.roots = {first, second};
    inputs.openSearchIndexes = false;
    const Tasks::Stoppable<ArchiveLibraryLoading::LoadResult> result = ArchiveLibraryLoading::load(inputs, std::nullopt);
    ASSERT_TRUE(result);
    // Had the equal creation time merged the two locations, 50 entries in one location would be
    // left instead of 100 in two.
    EXPECT_EQ(result->contents.entries.size(), 100);
    EXPECT_EQ(result->contents.locations.size(), 2);
}
