/*
 * Runs the archive's disk operations against real files in temporary folders: writing a copy,
 * reading it back, flushing folders and creating them. A foreground write is one call that returns
 * or throws, while a BackgroundWrite is started by its constructor and then asked for its result,
 * awaitWrite first and awaitVerify after it. Named pipes play the part of a target that does not
 * respond, because opening one for writing blocks until a reader appears. Each test that uses such
 * a pipe must also open its reading end, or the abandoned write would stay blocked.
 */
#include "archive/MailEmailArchiverWrites.h"

#include "support/FixtureKit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using Fixtures::readFile;
using Fixtures::writeFile;

using namespace MailEmailArchiver;
using namespace std::chrono_literals;

namespace {

} // namespace

TEST(ArchiveWrites, writeCreatesTruncatesAndVerifies)
{
    QTemporaryDir root;
    const QString path = root.filePath("a.eml");
    // The old content is longer than the new on purpose. verifyOnDisk accepts a file that merely
    // starts with the expected bytes, so a leftover tail would be caught by the readFile
    // comparison alone.
    writeFile(path, QByteArray(500, 'o'));

    writePOSIX("new bytes", path);
    EXPECT_EQ(readFile(path), "new bytes");
    EXPECT_TRUE(verifyOnDisk("new bytes", path));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);

    const QString fresh = root.filePath("fresh.eml");
    writePOSIX("x", fresh);
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &info), 0);
    // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 the new file must have mode 0644, with 077 it must have 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0644 & ~mask);

    // Empty data is a valid copy: the file stays, cut to zero bytes, and its read-back succeeds.
    writePOSIX(QByteArray(), path);
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_TRUE(verifyOnDisk(QByteArray(), path));
}

TEST(ArchiveWrites, writeFailsWhereNoFileCanBe)
{
    QTemporaryDir root;
    const QString folderInTheWay = root.filePath("taken.eml");
    ASSERT_TRUE(QDir().mkpath(folderInTheWay));
    // A link onto another copy: writing through it would replace that copy.
    const QString victim = root.filePath("other.eml");
    writeFile(victim, "another record's copy");
    const QString link = root.filePath("link.eml");
    // A relative link target is resolved from the link's own folder, so this one leads to the
    // victim file.
    ASSERT_EQ(::symlink("other.eml", QFile::encodeName(link).constData()), 0);
    const QString dangling = root.filePath("dangling.eml");
    // The target does not exist. An open that followed the link and was allowed to create files
    // would make it, which the existence check after the loop would reveal.
    ASSERT_EQ(::symlink("created-through-link.eml", QFile::encodeName(dangling).constData()), 0);
    struct Case {
        const char* name;
        QString path;
    };
    const Case cases[] = {
        {"missing folder", root.filePath("missing/a.eml")},
        {"folder at the target", folderInTheWay},
        {"empty path", QString()},
        {"link onto another file", link},
        {"dangling link", dangling},
    };
    // All five obstacles must give the same error case and the same text, so callers need not tell
    // them apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            writePOSIX("data", c.path);
            ADD_FAILURE() << "no error";
        } catch (const ArchiveError& error) {
            EXPECT_EQ(error.errorCase(), ArchiveError::Case::writeFailed);
            EXPECT_EQ(error.description(), QStringLiteral("写入文件失败"));
        }
    }
    EXPECT_EQ(readFile(victim), "another record's copy");
    EXPECT_FALSE(QFileInfo::exists(root.filePath("created-through-link.eml")));
    // A read-back never follows a link either.
    EXPECT_FALSE(verifyOnDisk("another record's copy", link));
}

TEST(ArchiveWrites, writeToAStalledTargetTimesOutAndKeepsRunning)
{
    QTemporaryDir root;
    const QString fifo = root.filePath("stalled.eml");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    try {
        writePOSIX("data", fifo, 200ms);
        ADD_FAILURE() << "no time-out";
    } catch (const ArchiveError& error) {
        EXPECT_EQ(error.errorCase(), ArchiveError::Case::writeTimedOut);
        // Only the start of the message is compared, which leaves the rest of its wording free.
        EXPECT_TRUE(error.description().startsWith(QStringLiteral("写入超时（目标位置无响应")));
    }

    // The abandoned write still waits for a reader; give it one so it ends.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY);
    ASSERT_GE(reader, 0);
    char buffer[16];
    // The four bytes of "data" arrive although the caller was already told of a time-out: the
    // time-out ends the waiting, not the write itself.
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 4);
    ::close(reader);
}

TEST(ArchiveWrites, backgroundWritesTimeOutByTheirDeadlineAndLeaveWritersUsable)
{
    QTemporaryDir root;
    // Reads until end of file, which a pipe reports only once its writers have closed it. When
    // this returns, the write has therefore finished with the pipe.
    auto drain = [](const QString& fifo) {
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY);
        ASSERT_GE(reader, 0);
        char buffer[16];
        while (::read(reader, buffer, sizeof buffer) > 0) {
        }
        ::close(reader);
    };
    // Run after each stalled write to show that a later one still completes, well within its 5
    // seconds.
    auto writeAndVerify = [&](const QString& name) {
        BackgroundWrite write("kept", root.filePath(name), 5s, true);
        write.awaitWrite();
        EXPECT_TRUE(write.awaitVerify());
        EXPECT_EQ(readFile(root.filePath(name)), "kept");
    };

    // A write that ends only after its deadline has timed out, however late
    // its owner looks at it.
    const QString late = root.filePath("late.eml");
    ASSERT_EQ(::mkfifo(QFile::encodeName(late).constData(), 0600), 0);
    // The pipe gets its reader after about 200 ms, twice the limit, so the write itself can
    // succeed. awaitWrite must still report a time-out, which means the limit runs from the start
    // of the write and not from the call that waits for it.
    BackgroundWrite lateWrite("data", late, 100ms, true);
    std::this_thread::sleep_for(200ms);
    drain(late);
    try {
        lateWrite.awaitWrite();
        ADD_FAILURE() << "no time-out";
    } catch (const ArchiveError& error) {
        EXPECT_EQ(error.errorCase(), ArchiveError::Case::writeTimedOut);
    }
    writeAndVerify("after-late.eml");

    // A write dropped unawaited is abandoned: it ends once its target lets it.
    const QString dropped = root.filePath("dropped.eml");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dropped).constData(), 0600), 0);
    { BackgroundWrite("data", dropped, 5s, true); }
    // The temporary object is already destroyed here, and only now does the pipe get a reader.
    // Opening it would block for good if destruction had cancelled the write.
    drain(dropped);
    writeAndVerify("after-dropped.eml");
}

TEST(ArchiveWrites, aWriteWithNoThreadToSpareIsReadBackAllTheSame)
{
    // In a process of its own, whose address space leaves no room for a
    // writer thread's stack: the write is done on the caller's thread, and
    // a copy changed between its write and its read-back is not verified.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test program again and reruns this test up to this
    // statement, so the memory cap applies to the child process alone.
    EXPECT_EXIT(
        {
            QTemporaryDir root;
            const QString changed = root.filePath("changed.eml");
            const QString kept = root.filePath("kept.eml");
            int outcome = 0;
            if (Fixtures::capAddressSpace(qint64(3) << 20)) {
                // Where the cap cannot be set, this block is skipped, outcome stays 0 and the test
                // passes.
                bool threadStarted = true;
                try {
                    // Probes whether the cap really prevents new threads. If a thread still
                    // starts, the results below would prove nothing about the fallback, and the
                    // child exits with 2.
                    std::thread([] {}).join();
                } catch (const std::system_error&) {
                    threadStarted = false;
                }
                // Overwrites the single byte at offset 3, turning "the copy" into "the!copy". The
                // length stays the same, so only a comparison of the content can notice.
                BackgroundWrite spoiled("the copy", changed, 5s, true, [](const QString& path) {
                    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
                    (void)!::pwrite(fd, "!", 1, 3);
                    ::close(fd);
                });
                spoiled.awaitWrite();
                BackgroundWrite whole("the copy", kept, 5s, true);
                whole.awaitWrite();
                // Exit code 0 needs both halves: the changed copy is rejected and the untouched
                // one accepted. The second rules out a read-back that simply fails whenever no
                // thread is available.
                outcome = threadStarted ? 2 : (!spoiled.awaitVerify() && whole.awaitVerify() ? 0 : 1);
            }
            QFile::remove(changed);
            QFile::remove(kept);
            // The process ends without the folder's destructor.
            QDir().rmdir(root.path());
            std::_Exit(outcome);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ArchiveWrites, verifyRejectsShortDifferentAndMissingFiles)
{
    QTemporaryDir root;
    const QByteArray expected = "exact content";
    QByteArray oneByteOff = expected;
    oneByteOff[3] = 'X';
    struct Case {
        const char* name;
        // No value means that no file is written for the case.
        std::optional<QByteArray> onDisk;
        bool expected;
    };
    const Case cases[] = {
        {"equal", expected, true},
        {"one byte shorter", expected.chopped(1), false},
        {"one byte different", oneByteOff, false},
        {"missing", std::nullopt, false},
        {"longer with the same start", expected + "tail", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each case a new file name and runs on through the large cases, so the
        // missing case cannot meet a file left by an earlier one.
        const QString path = root.filePath(QString::number(++n));
        if (c.onDisk)
            writeFile(path, *c.onDisk);
        EXPECT_EQ(verifyOnDisk(expected, path), c.expected);
    }
    // A folder in place of the copy counts as not verified and does not throw.
    EXPECT_FALSE(verifyOnDisk(expected, root.path()));

    // A copy of several megabytes is compared piece by piece, to its last byte.
    QByteArray large(3 * (1 << 20) + 5, 'a');
    // Puts a varying letter at every 4099th byte: 'a' at 0, 'r' at 4099, 'i' at 8198. The pieces
    // thus differ from one another, and comparing one at a wrong offset would show. The odd total
    // size leaves a shorter last piece for any even piece size.
    for (qsizetype i = 0; i < large.size(); i += 4099)
        large[i] = char('a' + i % 26);
    QByteArray lastByteOff = large;
    // The fill uses lowercase letters only, so 'Z' is sure to differ.
    lastByteOff[lastByteOff.size() - 1] = 'Z';
    const Case largeCases[] = {
        {"large, equal", large, true},
        {"large, one byte shorter", large.chopped(1), false},
        {"large, last byte different", lastByteOff, false},
    };
    for (const Case& c : largeCases) {
        SCOPED_TRACE(c.name);
        const QString path = root.filePath(QString::number(++n));
        writeFile(path, *c.onDisk);
        EXPECT_EQ(verifyOnDisk(large, path), c.expected);
    }
}

TEST(ArchiveWrites, syncDirectoriesFlushesFoldersAndSkipsWhatIsNone)
{
    QTemporaryDir root;
    QDir().mkpath(root.filePath("sub"));
    writeFile(root.filePath("file"), "x");
    ASSERT_EQ(::mkfifo(QFile::encodeName(root.filePath("fifo")).constData(), 0600), 0);
    // The result lists the paths that were not flushed, so the two real folders must be absent
    // from it. The pipe has no writer, and a plain blocking open of it for reading would hang
    // here.
    QStringList skipped = syncDirectories(
        {root.filePath("missing"), root.path(), root.filePath("sub"), root.filePath("file"), root.filePath("fifo"), QString()});
    // Sorted so that the check does not depend on the order in which paths are reported.
    skipped.sort();
    EXPECT_EQ(skipped, (QStringList{QString(), root.filePath("fifo"), root.filePath("file"), root.filePath("missing")}));
}

TEST(ArchiveWrites, createFolderFailsWhereAFileIs)
{
    QTemporaryDir root;
    writeFile(root.filePath("file"), "x");
    EXPECT_THROW(createFolder(root.filePath("file")), ArchiveLocationError);
    EXPECT_THROW(createFolder(root.filePath("file/sub")), ArchiveLocationError);
    // Missing parents are created in the same call.
    createFolder(root.filePath("a/b/c"));
    EXPECT_TRUE(QFileInfo(root.filePath("a/b/c")).isDir());
}

TEST(ArchiveWrites, createFolderSaysWhatIsInTheWay)
{
    QTemporaryDir root;
    writeFile(root.filePath("file"), "x");
    struct Case {
        QString path;
        const char* reason;
    };
    // The first path is itself taken by a file, the second has a file where a parent folder is
    // needed. Each must give its own reason.
    const Case cases[] = {
        {root.filePath("file"), "同名的文件或文件夹已存在。"},
        {root.filePath("file/sub"), "路径中的某一项不是文件夹。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        try {
            createFolder(c.path);
            ADD_FAILURE() << "expected a failure";
        } catch (const ArchiveLocationError& error) {
            // The whole message is compared, path included, so a change to its wording must be
            // made here too.
            EXPECT_EQ(error.description(), "无法创建文件夹“" + c.path + "”。" + QString::fromUtf8(c.reason));
        }
    }
}
