/*
 * Checks what can be done with an archived message: delete it, open or reveal its copy, build a
 * link to it and search for it. Most of the code is about deletes, which write a note, set the
 * copy aside under a hidden name, save the index, and then remove the copy. The tests make one of
 * these steps fail, or kill the process there, and compare the index, the files and the search row
 * with their state before. Deletes cut short are mended by the next load through
 * ArchiveLibraryLoading. The replaced rename and unlink are process-wide, so guard objects install
 * them and put them back.
 */
#include "ArchiveStateSupport.h"

#include "archive/ArchiveLocationLock.h"
#include "archive/MailEmailArchiverDeletes.h"
#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailEmailArchiverWrites.h"
#include "archive/MailSearchIndex.h"
#include "platform/WholeFileWrite.h"
#include "state/ArchiveLibraryLoading.h"
#include "state/ArchiveLibraryOperations.h"
#include "state/ArchiveRoots.h"
#include "state/ArchivedFiles.h"
#include "support/ScopedCloudDrive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace ArchiveStateTests;

namespace {

// Lies well in the past, so an index whose update time is later must have been stamped by the
// operation under test.
const QDateTime created(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);

} // namespace

TEST(ArchiveLibraryOperations, DeleteSavesTheIndexFirstThenRemovesTheCopy)
{
    Environment env;
    const QString root = env.folder("loc");
    const ArchivedEmailRecord a = record("mid:a", "2024/a.eml");
    const ArchivedEmailRecord b = record("mid:b", "2024/b.eml");
    // The same record is listed twice. The delete must drop both, since one left behind would
    // still list the copy and the copy would have to stay.
    writeArchive(root, {a, b, a}, created);
    {
        // Gives the delete a search row to remove. The handle is closed at the end of this block,
        // before the delete works on the location.
        const std::unique_ptr<MailSearchIndex> db = MailSearchIndex::open(root);
        ASSERT_TRUE(db);
        db->bulkInsert({MailSearchIndex::Row{"mid:a", "s", "f", "t", "", "body"}});
    }
    const ArchiveLibraryOperations::DeleteOutcome outcome = ArchiveLibraryOperations::deleteArchivedEntry({a, root});
    EXPECT_TRUE(outcome.indexSaved);
    EXPECT_TRUE(outcome.fileRemoved);
    EXPECT_TRUE(outcome.searchRowRemoved);
    EXPECT_FALSE(QFile::exists(root + "/2024/a.eml"));
    const std::optional<EmailArchiveIndex> index = MailEmailArchiver::loadIndex(root);
    ASSERT_TRUE(index);
    ASSERT_EQ(index->records.size(), 1);
    EXPECT_EQ(index->records[0].id, QStringLiteral("mid:b"));
    EXPECT_GT(index->updatedAt, created);
    // Searches through a newly opened index, so the answer comes from what was stored on disk.
    EXPECT_TRUE(MailSearchIndex::open(root)->search("body").isEmpty());
}

// A copy belongs to every record that names its path, so a delete may remove the file only when no
// remaining record does.
TEST(ArchiveLibraryOperations, DeleteKeepsACopyAnotherRecordStillLists)
{
    Environment env;
    const QString root = env.folder("loc");
    const ArchivedEmailRecord a = record("mid:a", "2024/shared.eml");
    const ArchivedEmailRecord b = record("mid:b", "2024/shared.eml");
    writeArchive(root, {a, b}, created);
    const QByteArray copy = Fixtures::readFile(root + "/2024/shared.eml");
    ASSERT_FALSE(copy.isEmpty());

    // The index is saved and the file stays, which is a success here: fileRemoved being false does
    // not by itself mean that the delete failed.
    const ArchiveLibraryOperations::DeleteOutcome first = ArchiveLibraryOperations::deleteArchivedEntry({a, root});
    EXPECT_TRUE(first.indexSaved);
    EXPECT_FALSE(first.fileRemoved);
    EXPECT_EQ(Fixtures::readFile(root + "/2024/shared.eml"), copy);
    const std::optional<EmailArchiveIndex> index = MailEmailArchiver::loadIndex(root);
    ASSERT_TRUE(index);
    ASSERT_EQ(index->records.size(), 1);
    EXPECT_EQ(index->records[0].id, QStringLiteral("mid:b"));

    // Once no record lists it, the copy goes with the last one.
    const ArchiveLibraryOperations::DeleteOutcome last = ArchiveLibraryOperations::deleteArchivedEntry({b, root});
    EXPECT_TRUE(last.indexSaved);
    EXPECT_TRUE(last.fileRemoved);
    EXPECT_FALSE(QFile::exists(root + "/2024/shared.eml"));
}

// Without an index that can be read and saved, the delete cannot tell which other records list the
// copy, nor record that it is gone. So it refuses before touching anything.
TEST(ArchiveLibraryOperations, DeleteWithAnUnwritableOrBrokenIndexKeepsTheCopy)
{
    Environment env;
    struct Case {
        const char* name;
        std::function<void(const QString& root)> spoil;
    };
    const Case cases[] = {
        {"index is a folder", [](const QString& root) {
             // The file has to go first, as a folder cannot be made at a path that a file
             // occupies.
             QFile::remove(MailEmailArchiver::indexPath(root));
             QDir().mkpath(MailEmailArchiver::indexPath(root));
         }},
        {"index is corrupt", [](const QString& root) { Fixtures::writeFile(MailEmailArchiver::indexPath(root), "{ broken"); }},
        {"index is missing", [](const QString& root) { QFile::remove(MailEmailArchiver::indexPath(root)); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = env.folder(QStringLiteral("loc%1").arg(n++));
        const ArchivedEmailRecord a = record("mid:a", "2024/a.eml");
        writeArchive(root, {a}, created);
        const QByteArray before = Fixtures::readFile(MailEmailArchiver::indexPath(root));
        c.spoil(root);
        // Taken after the spoiling, because the delete must leave the index just as it found it. A
        // fresh index written over a broken one would drop every other record.
        const QByteArray spoiled = Fixtures::readFile(MailEmailArchiver::indexPath(root));
        const ArchiveLibraryOperations::DeleteOutcome outcome = ArchiveLibraryOperations::deleteArchivedEntry({a, root});
        EXPECT_FALSE(outcome.indexSaved);
        EXPECT_FALSE(outcome.fileRemoved);
        EXPECT_FALSE(outcome.searchRowRemoved);
        // The start of the refusal varies with the cause; the closing sentence, that the message
        // was not deleted, is common to all three cases.
        EXPECT_TRUE(outcome.refusal.endsWith(QStringLiteral("未删除该邮件。"))) << outcome.refusal.toStdString();
        EXPECT_TRUE(QFile::exists(root + "/2024/a.eml"));
        EXPECT_EQ(Fixtures::readFile(MailEmailArchiver::indexPath(root)), spoiled);
        (void)before;
    }
}

TEST(ArchiveLibraryOperations, DeleteWhoseIndexSaveFailsKeepsTheCopyAndTheRecord)
{
    Environment env;
    const QString root = env.folder("loc");
    const ArchivedEmailRecord a = record("mid:a", "2024/a.eml");
    writeArchive(root, {a}, created);
    const QByteArray before = Fixtures::readFile(MailEmailArchiver::indexPath(root));
    // The save fails the way a full or read-only disk makes it fail.
    const auto failingSave = [](const EmailArchiveIndex&, const QString&) {
        // The delete has to catch this error and turn it into a refusal, not let it reach the
        // caller.
        throw MailEmailArchiver::ArchiveLocationError(QStringLiteral("disk full"));
    };
    const ArchiveLibraryOperations::DeleteOutcome outcome = ArchiveLibraryOperations::deleteArchivedEntry({a, root}, failingSave);
    EXPECT_FALSE(outcome.indexSaved);
    EXPECT_FALSE(outcome.fileRemoved);
    // The error's own text comes first and the closing sentence follows directly, with nothing
    // inserted between them.
    EXPECT_EQ(outcome.refusal, QStringLiteral("disk full未删除该邮件。"));
    EXPECT_TRUE(QFile::exists(root + "/2024/a.eml"));
    EXPECT_EQ(Fixtures::readFile(MailEmailArchiver::indexPath(root)), before);
}

namespace {

// A global, because the replacement is passed as a plain function pointer and so cannot carry the
// error code itself.
int failedRenameError = 0;

// Behaves as rename does on failure, setting errno and returning -1, and leaves both paths alone.
int failingRename(const char*, const char*)
{
    errno = failedRenameError;
    return -1;
}

// Plays a folder that takes no change or an immutable copy, which permission
// bits cannot make for root.
class FailingRenames {
public:
    // The error code is set before the function is installed, so the replacement never runs with
    // an old one.
    explicit FailingRenames(int error)
    {
        failedRenameError = error;
        ArchiveLibraryOperations::setRenameForTests(&failingRename);
    }
    // Puts the normal rename back even when an ASSERT ends the test early; otherwise later deletes
    // in this process would fail too.
    ~FailingRenames() { ArchiveLibraryOperations::setRenameForTests(nullptr); }
    FailingRenames(const FailingRenames&) = delete;
    FailingRenames& operator=(const FailingRenames&) = delete;
};

} // namespace

// The obstacle must be found before the index is saved, for only then can the delete stop with
// everything still in place. Either the move aside fails, or what stands at the copy's name is not
// a regular file.
TEST(ArchiveLibraryOperations, ADeleteThatCannotRemoveTheCopyChangesNothingAndSaysWhy)
{
    Environment env;
    struct Case {
        const char* name;
        std::function<void(const QString& copy)> plant;
        int renameError; // the move aside fails with it; 0: it does not
        QString says;
    };
    const Case cases[] = {
        {"a folder that takes no change", [](const QString&) {}, EACCES, QStringLiteral("无法删除归档副本“")},
        {"an immutable copy", [](const QString&) {}, EPERM, QStringLiteral("无法删除归档副本“")},
        {"a folder with files at the copy's name",
         [](const QString& copy) {
             // Replaces the copy by a folder that has contents, so removing it by mistake would
             // destroy something.
             QFile::remove(copy);
             QDir().mkpath(copy);
             Fixtures::writeFile(copy + "/inside", "x");
         },
         0, QStringLiteral("不是普通文件")},
        {"a FIFO at the copy's name",
         [](const QString& copy) {
             QFile::remove(copy);
             Fixtures::makeFifo(copy);
         },
         0, QStringLiteral("不是普通文件")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = env.folder(QStringLiteral("loc%1").arg(n++));
        const ArchivedEmailRecord a = record("mid:a", "2024/a.eml");
        writeArchive(root, {a, record("mid:b", "2024/b.eml")}, created);
        {
            const std::unique_ptr<MailSearchIndex> db = MailSearchIndex::open(root);
            ASSERT_TRUE(db);
            db->bulkInsert({MailSearchIndex::Row {"mid:a", "s", "f", "t", "", "body"}});
        }
        const QString copy = root + "/2024/a.eml";
        c.plant(copy);
        // Hidden entries are included to catch a copy left under its set-aside name, and system
        // entries because Qt lists a FIFO only with them.
        const QStringList folderBefore = QDir(root + "/2024").entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
        const QByteArray indexBefore = Fixtures::readFile(MailEmailArchiver::indexPath(root));
        // Only a regular file is read: opening a FIFO that has no writer would block the test. For
        // the folder and the FIFO this stays empty and the comparison of contents below is left
        // out.
        const QByteArray copyBefore = QFileInfo(copy).isFile() ? Fixtures::readFile(copy) : QByteArray();

        ArchiveLibraryOperations::DeleteOutcome outcome;
        {
            std::optional<FailingRenames> failing;
            // Cases with error 0 run with the real rename, and the guard ends before the checks.
            if (c.renameError)
                failing.emplace(c.renameError);
            outcome = ArchiveLibraryOperations::deleteArchivedEntry({a, root});
        }
        EXPECT_TRUE(outcome.refusal.contains(c.says)) << outcome.refusal.toStdString();
        EXPECT_TRUE(outcome.refusal.endsWith(QStringLiteral("未删除该邮件。"))) << outcome.refusal.toStdString();
        EXPECT_FALSE(outcome.indexSaved);
        EXPECT_FALSE(outcome.fileRemoved);
        EXPECT_FALSE(outcome.searchRowRemoved);
        // Nothing changed: the record, the copy, the search row, the folder.
        EXPECT_EQ(Fixtures::readFile(MailEmailArchiver::indexPath(root)), indexBefore);
        if (!copyBefore.isEmpty()) {
            EXPECT_EQ(Fixtures::readFile(copy), copyBefore);
        }
        EXPECT_EQ(QDir(root + "/2024").entryList(QDir::AllEntries | QDir::Hidden | QDir::System), folderBefore);
        // The search row must remain as well, or the message would still be in the archive but no
        // longer be found.
        EXPECT_FALSE(MailSearchIndex::open(root)->search("body").isEmpty());
    }
}

TEST(ArchiveLibraryOperations, ADeleteSetsTheCopyAsideUnderANotedNameUntilTheIndexNoLongerListsIt)
{
    Environment env;
    const QString root = env.folder("loc");
    const ArchivedEmailRecord a = record("mid:a", "2024/a.eml");
    writeArchive(root, {a, record("mid:b", "2024/b.eml")}, created);
    const QByteArray copy = Fixtures::readFile(root + "/2024/a.eml");
    // The names come back sorted, so the hidden one, which begins with a dot, stands before
    // "b.eml".
    const auto folder = [&root] { return QDir(root + "/2024").entryList(QDir::Files | QDir::Hidden | QDir::System); };
    const QString note = root + u'/' + QLatin1String(MailEmailArchiver::deleteNoteFileName);
    // While the index is written (a crash may come then) the copy is under a
    // hidden name of the delete's own, which the note at the root names: the
    // next holder of the lock knows where it is and whether it goes back.
    QStringList duringSaves;
    // Builds a saver that looks at the folder at the moment the index would be written. The flag
    // is captured by value because it is a parameter of the outer lambda, which has returned by
    // the time the saver runs.
    const auto watchedSave = [&](bool fails) {
        return [&, fails](const EmailArchiveIndex& index, const QString& at) {
            // Two names are expected, the copy under its hidden name and b.eml. With any other
            // number the hidden name stays empty, the checks fail, and the plain list of names is
            // recorded so that the test shows what was there.
            const QStringList names = folder();
            const QString aside = names.size() == 2 ? names.first() : QString();
            // The note holds one line, the hidden file's path relative to the root, ended by a
            // newline.
            const bool noted = Fixtures::readFile(note) == "2024/" + aside.toUtf8() + '\n';
            // The original name must be recoverable from the hidden one and the bytes must be
            // unchanged; that is what allows the copy to be put back.
            duringSaves << (MailEmailArchiver::copyNameSetAsideAs(aside) == QStringLiteral("a.eml") && noted
                                    && Fixtures::readFile(root + "/2024/" + aside) == copy
                                ? QStringLiteral("aside,") + names.last()
                                : names.join(u','));
            // Thrown only after the folder was recorded, so the failing save is observed in the
            // same state as the successful one.
            if (fails)
                throw MailEmailArchiver::ArchiveLocationError(QStringLiteral("disk full"));
            MailEmailArchiver::saveIndex(index, at);
        };
    };
    // After a failed save the copy is back at its own name and the note is gone.
    EXPECT_FALSE(ArchiveLibraryOperations::deleteArchivedEntry({a, root}, watchedSave(true)).indexSaved);
    EXPECT_EQ(folder(), (QStringList {"a.eml", "b.eml"}));
    EXPECT_EQ(Fixtures::readFile(root + "/2024/a.eml"), copy);
    EXPECT_FALSE(QFileInfo::exists(note));
    // The same delete is tried again with a save that works, which shows that the undone attempt
    // left nothing in its way.
    EXPECT_TRUE(ArchiveLibraryOperations::deleteArchivedEntry({a, root}, watchedSave(false)).fileRemoved);
    EXPECT_EQ(folder(), QStringList {"b.eml"});
    EXPECT_FALSE(QFileInfo::exists(note));
    EXPECT_EQ(duringSaves, (QStringList {"aside,b.eml", "aside,b.eml"}));
}

namespace {

// How many of the coming calls still fail. It is global for the same reason as the rename error:
// the replacement is a plain function.
int unlinkFailures = 0;
int unlinkError = EACCES;

// Fails while the count lasts, then passes on to the real unlink. With a count of 1, the first
// removal fails with EACCES and the second one takes place.
int unlinkFailingSome(const char* path)
{
    if (unlinkFailures > 0) {
        --unlinkFailures;
        errno = unlinkError;
        return -1;
    }
    return ::unlink(path);
}

// A drive that moves a file but will not remove it (some network and cloud
// drives, a folder whose rights allow the one and not the other).
class FailingUnlinks {
public:
    // Here count is the number of removals that fail, not the number that are allowed.
    explicit FailingUnlinks(int count)
    {
        unlinkFailures = count;
        ArchiveLibraryOperations::setUnlinkForTests(&unlinkFailingSome);
    }
    ~FailingUnlinks() { ArchiveLibraryOperations::setUnlinkForTests(nullptr); }
    FailingUnlinks(const FailingUnlinks&) = delete;
    FailingUnlinks& operator=(const FailingUnlinks&) = delete;
};

// Every file of the location but its lock file, which any writer makes.
QStringList filesUnder(const QString& root)
{
    // Paths are relative to the root and sorted, because QDirIterator promises no order. Hidden
    // and system files are included, so leftovers of a delete or an unfinished save show up in a
    // comparison.
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(root).relativeFilePath(it.next());
        if (relative != QLatin1String(MailEmailArchiver::lockFileName))
            found << relative;
    }
    found.sort();
    return found;
}

} // namespace

// What the window says after a removal that failed once the copy was set
// aside is what the location then holds.
TEST(ArchiveLibraryOperations, ARemovalThatFailsAfterTheCopyWasSetAsideKeepsTheRecordWithItsCopy)
{
    Environment env;
    struct Case {
        const char* name;
        bool restoreFails; // the save that puts the record back fails too
    };
    const Case cases[] = {{"the record is put back", false}, {"the record cannot be put back", true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = env.folder(QStringLiteral("loc%1").arg(n++));
        const ArchivedEmailRecord a = record("mid:a", "2024/a.eml");
        writeArchive(root, {a, record("mid:b", "2024/b.eml")}, created);
        {
            const std::unique_ptr<MailSearchIndex> db = MailSearchIndex::open(root);
            ASSERT_TRUE(db);
            db->bulkInsert({MailSearchIndex::Row {"mid:a", "s", "f", "t", "", "body"}});
        }
        const QByteArray copy = Fixtures::readFile(root + "/2024/a.eml");
        // Taken after the search index was made, so the files of that index belong to the expected
        // state.
        const QStringList filesBefore = filesUnder(root);
        int saves = 0;
        const auto saver = [&](const EmailArchiveIndex& index, const QString& at) {
            // The first save takes the record out. The second comes after the failed removal and
            // puts the record back, so only that one fails in the second case.
            if (++saves == 2 && c.restoreFails)
                throw MailEmailArchiver::ArchiveLocationError(QStringLiteral("disk full"));
            MailEmailArchiver::saveIndex(index, at);
        };
        ArchiveLibraryOperations::DeleteOutcome outcome;
        {
            // One failed removal is enough, and the guard ends before the load below, which needs
            // the real unlink.
            FailingUnlinks failing(1);
            outcome = ArchiveLibraryOperations::deleteArchivedEntry({a, root}, saver);
        }
        EXPECT_FALSE(outcome.fileRemoved);
        EXPECT_FALSE(outcome.searchRowRemoved);
        EXPECT_TRUE(outcome.refusal.startsWith(QStringLiteral("无法删除归档副本“"))) << outcome.refusal.toStdString();
        // The search row stays in both cases, since it goes only after the copy has been removed.
        EXPECT_FALSE(MailSearchIndex::open(root)->search("body").isEmpty());
        const std::optional<EmailArchiveIndex> index = MailEmailArchiver::loadIndex(root);
        ASSERT_TRUE(index);
        if (!c.restoreFails) {
            // Listed, at its name, and nothing beside it: "not deleted" is true.
            EXPECT_FALSE(outcome.indexSaved);
            EXPECT_TRUE(outcome.refusal.endsWith(QStringLiteral("未删除该邮件。"))) << outcome.refusal.toStdString();
            // Both records are back, the copy has its own name again, and the file list matches
            // the one from before, so neither the note nor a hidden file is left.
            EXPECT_EQ(index->records.size(), 2);
            EXPECT_EQ(Fixtures::readFile(root + "/2024/a.eml"), copy);
            EXPECT_EQ(filesUnder(root), filesBefore);
            continue;
        }
        // The record is gone and the window says so; the copy waits under its
        // hidden name, and the next load removes it.
        EXPECT_TRUE(outcome.indexSaved);
        // Here the closing "not deleted" sentence would be false, so the text says that the
        // message is no longer in the archive index.
        EXPECT_TRUE(outcome.refusal.contains(QStringLiteral("它已不在归档索引中"))) << outcome.refusal.toStdString();
        ASSERT_EQ(index->records.size(), 1);
        EXPECT_FALSE(QFileInfo::exists(root + "/2024/a.eml"));
        ASSERT_TRUE(
            ArchiveLibraryLoading::loadEntriesWithCache(root, root, true, ArchiveLibraryLoading::IndexCopy::byCaller));
        // After the load just the one copy is missing from the earlier list, so the hidden file
        // and its note are both cleaned up.
        QStringList expected = filesBefore;
        expected.removeAll(QStringLiteral("2024/a.eml"));
        EXPECT_EQ(filesUnder(root), expected);
    }
    // Once the drive removes it, the delete goes through.
    const ArchiveLibraryOperations::DeleteOutcome later
        = ArchiveLibraryOperations::deleteArchivedEntry({record("mid:a", "2024/a.eml"), env.folder("loc0")});
    // The folder loc0 is that of the first case, where the record was put back, so this repeats
    // the same delete with the real unlink.
    EXPECT_TRUE(later.fileRemoved);
    EXPECT_TRUE(later.refusal.isEmpty());
}

// A cloud drive that freed the space keeps the copy in the cloud and only its
// placeholder here. Dropping the record would leave that copy listed nowhere.
TEST(ArchiveLibraryOperations, ACopyOnlyInTheCloudKeepsItsRecordAndTheDeleteSaysWhy)
{
    Environment env;
    const QString root = env.folder("loc");
    const ArchivedEmailRecord a = record("mid:a", "2024/a.eml");
    writeArchive(root, {a, record("mid:b", "2024/b.eml")}, created);
    // Leaves the state of an evicted file: the copy is absent and a placeholder, named with a
    // leading dot and the ending .icloud, stands beside it.
    QFile::remove(root + "/2024/a.eml");
    Fixtures::writeFile(root + "/2024/.a.eml.icloud", "placeholder");
    // Confirms that the placeholder keeps the copy from counting as gone. Otherwise the delete
    // would drop the record, as it does at the end of this test.
    ASSERT_FALSE(ArchiveRoots::isArchiveFileGone(root + "/2024/a.eml"));
    const QByteArray indexBefore = Fixtures::readFile(MailEmailArchiver::indexPath(root));
    const QStringList filesBefore = filesUnder(root);

    // Opening the message brings the copy back only where the system has the
    // drive that made the placeholder; elsewhere the refusal says where to
    // delete it instead.
    struct Case {
        const char* name;
        bool cloudDrive;
        QString advice;
    };
    const QString copy = root + QStringLiteral("/2024/a.eml");
    // The split literal in the first text is joined by the compiler, so "%" and "1" form the %1
    // that arg fills with the path.
    const Case cases[] = {
        {"on the Mac", true,
         QStringLiteral(
             "归档副本“%"
             "1”已由云盘移到云端，这台电脑上只有它的占位文件。请先打开这封邮件，等副本下载到这台电脑后再删除。"
             "未删除该邮件。")
             .arg(copy)},
        {"off the Mac", false,
         QStringLiteral(
             "归档副本“%1”只在云端，这台电脑上只有它的占位文件，也没有能把它下载回来的云盘。请在同步这个归档位置的 "
             "Mac 上删除这封邮件。未删除该邮件。")
             .arg(copy)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Settles for this one case whether the system counts as having the cloud drive, so both
        // texts can be tested on any platform.
        const Fixtures::ScopedCloudDrive system(c.cloudDrive);
        const ArchiveLibraryOperations::DeleteOutcome outcome
            = ArchiveLibraryOperations::deleteArchivedEntry({a, root});
        EXPECT_FALSE(outcome.indexSaved);
        EXPECT_FALSE(outcome.fileRemoved);
        // The whole text is compared, including the path and the closing sentence, as the advice
        // is all that tells the user what to do next.
        EXPECT_EQ(outcome.refusal, c.advice);
        EXPECT_EQ(Fixtures::readFile(MailEmailArchiver::indexPath(root)), indexBefore);
        EXPECT_EQ(filesUnder(root), filesBefore);
    }
#ifndef Q_OS_MACOS
    // The system's own layer: Linux has no such drive.
    EXPECT_FALSE(ArchiveLibraryOperations::deleteArchivedEntry({a, root}).refusal.contains(QStringLiteral("请先打开")));
#endif

    // With neither the copy nor its placeholder, the copy is gone: the record goes.
    QFile::remove(root + "/2024/.a.eml.icloud");
    // The same call that was refused now succeeds: the record is dropped without a refusal,
    // because no copy remains that it could lose.
    const ArchiveLibraryOperations::DeleteOutcome gone = ArchiveLibraryOperations::deleteArchivedEntry({a, root});
    EXPECT_TRUE(gone.indexSaved);
    EXPECT_TRUE(gone.refusal.isEmpty());
}

namespace {

// The delete that is killed: a process of this test program of its own, ended
// with SIGKILL at one step, so that nothing after it runs.
constexpr const char* killedDeleteVariable = "TARNWICK_KILLED_DELETE";

// Listed in the order in which a delete reaches these points. The value travels to the child
// process as a number, and both sides are the same program, so the numbers agree.
enum class KillAt { noted, setAside, savingIndex, indexSaved, copyRemoved };

// Tells the parent that the step is reached and then waits for the kill. The flush matters because
// output to a pipe is buffered and the parent would wait in vain; the loop matters because pause
// returns after a handled signal.
[[noreturn]] void readyToBeKilled()
{
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (;;)
        ::pause();
}

} // namespace

// The child's half of the next test. The DISABLED_ prefix keeps it out of ordinary runs, and
// without the variable it skips itself even when disabled tests are run.
TEST(KilledDelete, DISABLED_DeletesUntilKilled)
{
    const QString value = qEnvironmentVariable(killedDeleteVariable);
    if (value.isEmpty())
        GTEST_SKIP();
    // The value is the root and the step joined by "|": "/tmp/loc2|2" gives the root "/tmp/loc2"
    // and the step savingIndex. The root must not contain that character.
    const QString root = value.section(u'|', 0, 0);
    const KillAt at = KillAt(value.section(u'|', 1, 1).toInt());
    ArchiveLibraryOperations::setDeleteStepHookForTests([at](ArchiveLibraryOperations::DeleteStep step) {
        using Step = ArchiveLibraryOperations::DeleteStep;
        // Blocking inside the hook freezes the delete right after the matching step. The step
        // savingIndex has no match here, as it falls inside the save and is handled by the saver
        // below.
        if ((at == KillAt::noted && step == Step::noted) || (at == KillAt::setAside && step == Step::setAside)
            || (at == KillAt::indexSaved && step == Step::indexSaved)
            || (at == KillAt::copyRemoved && step == Step::copyRemoved))
            readyToBeKilled();
    });
    // The save itself cut short: its temporary is written, not yet in place.
    const auto save = [at](const EmailArchiveIndex& index, const QString& into) {
        if (at != KillAt::savingIndex) {
            MailEmailArchiver::saveIndex(index, into);
            return;
        }
        // The "{}" would wipe out both records if it ever took the index's place, so a load that
        // still lists them proves that the unfinished write was not used.
        Platform::WholeFileWriter writer(MailEmailArchiver::indexPath(into));
        writer.write(QByteArray("{}"));
        readyToBeKilled();
    };
    ArchiveLibraryOperations::deleteArchivedEntry({record("mid:a", "2024/a.eml"), root}, save);
    // Reached only if the delete ran to its end without stopping at the chosen step.
    ADD_FAILURE() << "the delete was not killed";
}

TEST(KilledDelete, TheNextLoadLeavesNoRecordWithoutItsCopyAndNoCopyWithoutItsRecord)
{
    Environment env;
    struct Case {
        const char* name;
        KillAt at;
        bool recordStays; // the delete is undone (else it is finished)
    };
    // The saved index is the turning point. Killed before it, the delete is undone and the copy
    // returns to its name; killed after it, the delete is finished and the copy goes.
    const Case cases[] = {
        {"the note written", KillAt::noted, true},
        {"the copy set aside", KillAt::setAside, true},
        {"the index being saved", KillAt::savingIndex, true},
        {"the index saved", KillAt::indexSaved, false},
        {"the copy removed", KillAt::copyRemoved, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = env.folder(QStringLiteral("loc%1").arg(n++));
        writeArchive(root, {record("mid:a", "2024/a.eml"), record("mid:b", "2024/b.eml")}, created);
        const QByteArray copy = Fixtures::readFile(root + "/2024/a.eml");
        // An empty answer means that the child reached its step and was killed; otherwise the text
        // says what went wrong.
        const QString killed = Fixtures::killChildTestWhenReady(
            "KilledDelete.DISABLED_DeletesUntilKilled", killedDeleteVariable, root + u'|' + QString::number(int(c.at)));
        ASSERT_TRUE(killed.isEmpty()) << killed.toStdString();
        // The kill left something for the load to mend.
        EXPECT_TRUE(QFileInfo::exists(root + u'/' + QLatin1String(MailEmailArchiver::deleteNoteFileName)));

        // The load in this process does the mending, as a program started after the crash would.
        const std::optional<ArchiveIndexReader::IndexEntries> loaded
            = ArchiveLibraryLoading::loadEntriesWithCache(root, root, true, ArchiveLibraryLoading::IndexCopy::byCaller);
        ASSERT_TRUE(loaded);
        QStringList listed;
        // The first half of the rule: each listed record has its copy as a regular file.
        for (const ArchivedEntry& entry : loaded->entries) {
            listed << entry.record.emlRelativePath;
            EXPECT_TRUE(QFileInfo(root + u'/' + entry.record.emlRelativePath).isFile())
                << "a record without its copy: " << entry.record.emlRelativePath.toStdString();
        }
        listed.sort();
        EXPECT_EQ(listed, c.recordStays ? QStringList({"2024/a.eml", "2024/b.eml"}) : QStringList {"2024/b.eml"});
        if (c.recordStays) {
            EXPECT_EQ(Fixtures::readFile(root + "/2024/a.eml"), copy);
        }
        // Every file left is a listed copy or one of the location's own.
        QStringList expected = listed;
        // The other half: besides the listed copies only the index may remain, so a note, a hidden
        // copy or a half-written index fails the comparison. The lock file is already left out by
        // filesUnder.
        expected << QLatin1String(MailEmailArchiver::indexFileName);
        expected.sort();
        EXPECT_EQ(filesUnder(root), expected);
    }
}

TEST(ArchiveLibraryOperations, APathLeavingTheRootIsNeverOpenedOrDeleted)
{
    Environment env;
    const QString root = env.folder("loc");
    // Lies directly beside the location, so "../x.eml" names a file that really exists, and a
    // refusal cannot be put down to a missing one.
    Fixtures::writeFile(env.folder("") + "/x.eml", "outside");
    Fixtures::writeFile(root + "/note.txt", "not a copy");
    QDir().mkpath(root + "/folder.eml");
    const ArchivedEmailRecord escape = record("mid:e", "../x.eml");
    // The index itself lists these paths, so being listed is not enough to have a path opened or
    // deleted.
    writeArchive(root, {escape, record("mid:n", "note.txt"), record("mid:f", "folder.eml")}, created, false);

    struct Case {
        QString relative;
    };
    // They cover a step to the parent, an absolute path, a file without the .eml ending, a folder
    // with it, an empty path, and one that leaves the root late: in "./a/../../x.eml" the first
    // ".." cancels "a" and the second climbs out.
    const Case cases[] = {{"../x.eml"}, {"/etc/passwd.eml"}, {"note.txt"}, {"folder.eml"}, {""}, {"./a/../../x.eml"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative.toStdString());
        EXPECT_FALSE(ArchivedFiles::resolvedArchivedEmail(root, c.relative));
        ArchivedEmailRecord r = record("mid:z", c.relative);
        EXPECT_FALSE(ArchivedFiles::openArchivedEmail(r, root));
        EXPECT_FALSE(ArchivedFiles::revealArchivedEmail(r, root));
        EXPECT_FALSE(ArchiveLibraryOperations::ccRecipients(r, root));
    }
    // The environment's workspace collects what is handed to the desktop, so empty lists show that
    // none of the refused paths got that far.
    EXPECT_TRUE(env.workspace().opened.isEmpty());
    EXPECT_TRUE(env.workspace().revealed.isEmpty());

    // A record that points outside can still be removed from the index; the file it names stays,
    // which shows as indexSaved true and fileRemoved false.
    const ArchiveLibraryOperations::DeleteOutcome outcome = ArchiveLibraryOperations::deleteArchivedEntry({escape, root});
    EXPECT_TRUE(outcome.indexSaved);
    EXPECT_FALSE(outcome.fileRemoved);
    EXPECT_EQ(Fixtures::readFile(env.folder("") + "/x.eml"), QByteArray("outside"));
}

TEST(ArchiveLibraryOperations, OpenAndRevealHandTheResolvedCopyToTheDesktop)
{
    Environment env;
    // The folder and file names mix spaces with non-ASCII letters; both must arrive as plain
    // paths, without percent-encoding.
    const QString root = env.folder("归档 folder");
    const ArchivedEmailRecord r = record("mid:a", "2024/张三 report.eml");
    writeArchive(root, {r}, created);
    EXPECT_TRUE(ArchivedFiles::openArchivedEmail(r, root));
    EXPECT_TRUE(ArchivedFiles::revealArchivedEmail(r, root));
    EXPECT_EQ(env.workspace().opened, QStringList{root + "/2024/张三 report.eml"});
    EXPECT_EQ(env.workspace().revealed, QStringList{root + "/2024/张三 report.eml"});
}

TEST(ArchiveLibraryOperations, MessageLinkEncodesEverythingButTheSafeCharacters)
{
    struct Case {
        QString header;
        std::optional<QString> url;
    };
    // Whitespace around the header is trimmed. The angle brackets become %3C and %3E and a slash
    // becomes %2F, while characters such as "+", "@", "=" and "~" stay. Brackets with nothing
    // between them give no link.
    const Case cases[] = {
        {" <abc.def+1@host-x.example> \r\n", QStringLiteral("message://%3Cabc.def+1@host-x.example%3E")},
        {"<a/b=c~d_e@x>", QStringLiteral("message://%3Ca%2Fb=c~d_e@x%3E")},
        {"<>", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.toStdString());
        EXPECT_EQ(ArchiveLibraryOperations::messageURL(c.header), c.url);
    }
}

// A search over several locations answers the ids of all of them, or
// "stopped": never an empty or partial set that would read as "not found".
TEST(ArchiveLibraryOperations, ASearchAnswersEveryLocationsIdsOrStopped)
{
    Environment env;
    QList<std::shared_ptr<MailSearchIndex>> databases;
    for (const char* name : {"one", "two"}) {
        const QString root = env.folder(name);
        // Ownership passes from the unique pointer that open returns to a shared one, the kind
        // that searchAll takes.
        std::shared_ptr<MailSearchIndex> db(MailSearchIndex::open(root).release());
        ASSERT_TRUE(db);
        // The searched word stands only in the subject, and each location gets an id of its own,
        // so the result shows which locations answered.
        db->bulkInsert({MailSearchIndex::Row{QStringLiteral("mid:") + name, "Quarterly report", "f", "t", "", "body"}});
        databases << db;
    }
    const Tasks::Stoppable<QSet<QString>> found = ArchiveLibraryOperations::searchAll(databases, "Quarterly");
    ASSERT_FALSE(found.wasStopped());
    EXPECT_EQ(*found, (QSet<QString>{"mid:one", "mid:two"}));

    // The same search found two ids a moment ago, so a stopped answer here comes from the stop
    // request and not from a lack of matches.
    std::stop_source source;
    source.request_stop();
    EXPECT_TRUE(ArchiveLibraryOperations::searchAll(databases, "Quarterly", Tasks::Control{source.get_token()})
                    .wasStopped());
}
