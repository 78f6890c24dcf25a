/*
 * Runs RegularFileRead against real files, links, FIFOs, a device and /proc text, and checks the
 * status, bytes and reason that come back. Mostly tables of rows drive the tests: the setup builds
 * the paths, a loop reads each one, and the row names what must come out. Where a file has to
 * change in the middle of a read, a hook is installed just before the read and taken out right
 * after it. Running out of memory is tried in a child process, whose exit code carries the
 * verdict.
 */
#include "platform/RegularFileRead.h"

#include "support/FixtureKit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using RegularFileRead::Beyond;
using RegularFileRead::Status;

namespace {

// Opening for writing empties a file that is already there, so a test can call this again to put a
// changed file back. A failed assertion leaves only this helper: the test is marked as failed but
// carries on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// In a child process: caps the address space a little above what the process
// already uses, so the file's buffer cannot be had, then reads. Exits 0 when
// the read failed as out of memory, with no bytes.
[[noreturn]] void readWithLittleMemory(const QString& path, qint64 size)
{
    if (!Fixtures::capAddressSpace(qint64(64) << 20))
        std::_Exit(0); // cannot measure: nothing to prove here
    // The file's full size is passed as the limit, so the bound cannot be what stops the read.
    const RegularFileRead::Result result = RegularFileRead::read(path, size, Beyond::fail);
    // The exit code is the only answer the parent sees, so status and bytes are folded into it.
    std::_Exit(result.status == Status::outOfMemory && result.bytes.isEmpty() ? 0 : 1);
}

} // namespace

TEST(RegularFileRead, ReadsOnlyRegularFilesAndOnlyUpToTheBound)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    writeFile(d + "/ten", "0123456789");
    writeFile(d + "/empty", "");
    QDir().mkpath(d + "/folder.emlx");
    // Nothing ever opens the other end of this FIFO. An ordinary blocking open for reading would
    // wait forever, so the row below also shows that the read does not wait.
    ASSERT_EQ(::mkfifo(QFile::encodeName(d + "/fifo.emlx").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(d + "/ten", d + "/link-to-ten"));
    // /dev/zero never runs out of bytes. Taken for a file, it would fill its whole limit of 1 GiB
    // with zeros and come back as a good read.
    ASSERT_TRUE(QFile::link("/dev/zero", d + "/zero.emlx"));
    ASSERT_TRUE(QFile::link(d + "/fifo.emlx", d + "/link-to-fifo"));
    ASSERT_TRUE(QFile::link(d + "/nowhere", d + "/dangling"));

    struct Case {
        const char* name;
        QString path;
        qint64 limit;
        Beyond beyond;
        Status status;
        QByteArray bytes;
    };
    // The limit is inclusive: ten bytes pass with a limit of 10 and are too large with 9. With
    // Beyond::cut a limit of 4 gives "0123" and still counts as ok, and a limit of 0 gives ok with
    // no bytes. Links are followed here, so a link is judged by what it leads to.
    const Case cases[] = {
        {"whole file within the bound", d + "/ten", 10, Beyond::fail, Status::ok, "0123456789"},
        {"cut at the bound", d + "/ten", 4, Beyond::cut, Status::ok, "0123"},
        {"beyond the bound fails", d + "/ten", 9, Beyond::fail, Status::tooLarge, {}},
        {"bound of zero", d + "/ten", 0, Beyond::cut, Status::ok, {}},
        {"empty file", d + "/empty", 100, Beyond::fail, Status::ok, {}},
        {"link to a regular file is followed", d + "/link-to-ten", 100, Beyond::cut, Status::ok, "0123456789"},
        {"FIFO answers at once", d + "/fifo.emlx", 100, Beyond::cut, Status::notRegular, {}},
        {"link to a FIFO", d + "/link-to-fifo", 100, Beyond::cut, Status::notRegular, {}},
        {"link to /dev/zero", d + "/zero.emlx", 1 << 30, Beyond::cut, Status::notRegular, {}},
        {"folder", d + "/folder.emlx", 100, Beyond::cut, Status::notRegular, {}},
        {"missing", d + "/missing", 100, Beyond::cut, Status::cannotOpen, {}},
        {"dangling link", d + "/dangling", 100, Beyond::cut, Status::cannotOpen, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RegularFileRead::Result result = RegularFileRead::read(c.path, c.limit, c.beyond);
        EXPECT_EQ(result.status, c.status);
        // A null and an empty QByteArray compare equal, so the rows with {} ask only that there
        // are no bytes.
        EXPECT_EQ(result.bytes, c.bytes);
        EXPECT_EQ(result.ok(), c.status == Status::ok);
        // A reason comes with each failure and never with a success.
        EXPECT_EQ(result.reason.isEmpty(), c.status == Status::ok);
    }
    EXPECT_TRUE(RegularFileRead::isRegularFile(d + "/link-to-ten"));
    EXPECT_FALSE(RegularFileRead::isRegularFile(d + "/fifo.emlx"));
    EXPECT_FALSE(RegularFileRead::isRegularFile(d + "/zero.emlx"));
    EXPECT_FALSE(RegularFileRead::isRegularFile(d + "/missing"));
}

TEST(RegularFileRead, AFileThatReportsNoSizeIsStillReadToTheBound)
{
    // Files of /proc report a size of 0 and still hold text.
    const RegularFileRead::Result result = RegularFileRead::read("/proc/self/status", 1 << 20, Beyond::fail);
    if (result.status == Status::cannotOpen)
        GTEST_SKIP() << "no /proc";
    ASSERT_EQ(result.status, Status::ok);
    EXPECT_TRUE(result.bytes.startsWith("Name:"));
}

// Files whose size said nothing of their length when the read began: a /proc
// file reports 0, a file being appended to grows between its size and its
// bytes. The bound holds all the same.
TEST(RegularFileRead, AFileLongerThanItsReportedSizeIsStillBounded)
{
    QTemporaryDir dir;
    // The hook's lambda captures nothing and can name this path only because it is static. The
    // value is assigned on a line of its own because a static's initialiser runs just once, while
    // each run of the test has a new folder.
    static QString growing;
    growing = dir.path() + "/growing.emlx";
    struct Case {
        const char* name;
        QString path;
        bool grows;
        Beyond beyond;
        Status status;
    };
    const Case cases[] = {
        {"/proc file past the bound fails", "/proc/self/status", false, Beyond::fail, Status::tooLarge},
        {"/proc file past the bound is cut", "/proc/self/status", false, Beyond::cut, Status::ok},
        {"growing file past the bound fails", growing, true, Beyond::fail, Status::tooLarge},
        {"growing file past the bound is cut", growing, true, Beyond::cut, Status::ok},
    };
    // Lies between the ten bytes the growing file has at first and the twenty it has after the
    // hook. The size alone would let the file through, so only counting the bytes as they arrive
    // can enforce the bound.
    constexpr qint64 bound = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.grows && !QFileInfo::exists(c.path))
            GTEST_SKIP() << "no /proc";
        // Brings the file back to ten bytes, since an earlier row may have left it at twenty.
        writeFile(growing, "0123456789");
        if (c.grows) {
            RegularFileRead::setSizeTakenHook([](const QString& path) {
                if (path == growing) {
                    QFile file(path);
                    if (file.open(QIODevice::Append))
                        file.write("abcdefghij");
                }
            });
        }
        const RegularFileRead::Result result = RegularFileRead::read(c.path, bound, c.beyond);
        // Removed before the checks, so the hook cannot act on the read of a later row.
        RegularFileRead::setSizeTakenHook(nullptr);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.bytes.size(), c.status == Status::ok ? bound : 0);
        if (c.grows && c.status == Status::ok) {
            // Ten bytes from before the hook and the first six of those it appended: 10 + 6 = 16.
            // The /proc rows are checked by length alone, as their text differs from run to run.
            EXPECT_EQ(result.bytes, QByteArray("0123456789abcdef"));
        }
    }
}

TEST(RegularFileRead, ALargeFileIsReadWholeWhetherItStaysGrowsOrShrinksWhileRead)
{
    // Large enough to be read in pieces side by side.
    QByteArray content(qsizetype(40) << 20, Qt::Uninitialized);
    // The pattern repeats every 256 bytes, but i / 4093 shifts it along the way: byte 0 is 0,
    // while byte 4096 is 1. Neighbouring blocks of 4096 bytes therefore differ, and swapping them
    // would show.
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 7 + i / 4093) & 0xff);
    // Makes the length 40 MiB and 4 bytes, so it is no round multiple of a block size.
    content += "tail";
    QTemporaryDir dir;
    static QString large;
    large = dir.path() + "/archive-index.json";
    enum class Change { none, grows, shrinks };
    struct Case {
        const char* name;
        Change change;
        QByteArray expected;
    };
    // The hook cannot capture this, so it repeats the text, and the 20 MiB below as well. Change
    // both places together, or the expected bytes no longer match the file.
    const QByteArray appended = "appended after the size was taken";
    const qsizetype shrunk = qsizetype(20) << 20;
    const Case cases[] = {
        {"stays", Change::none, content},
        {"grows", Change::grows, content + appended},
        {"shrinks", Change::shrinks, content.left(shrunk)},
    };
    // Static for the same reason as the path: it tells the hook, which captures nothing, what the
    // current row wants done.
    static Change change = Change::none;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(large, content);
        change = c.change;
        RegularFileRead::setSizeTakenHook([](const QString& path) {
            if (path != large)
                return;
            if (change == Change::grows) {
                QFile file(path);
                if (file.open(QIODevice::Append))
                    file.write("appended after the size was taken");
            } else if (change == Change::shrinks) {
                (void)::truncate(QFile::encodeName(path).constData(), off_t(20) << 20);
            }
        });
        const RegularFileRead::Result result = RegularFileRead::read(large, qint64(1) << 30, Beyond::fail);
        RegularFileRead::setSizeTakenHook(nullptr);
        EXPECT_EQ(result.status, Status::ok);
        EXPECT_EQ(result.bytes.size(), c.expected.size());
        EXPECT_TRUE(result.bytes == c.expected);
        // Only a file that stayed as it was is named by the read: a later
        // copy of it must hold exactly these bytes.
        EXPECT_EQ(result.identity.size, c.change == Change::none ? content.size() : -1);
    }
}

TEST(RegularFileRead, MemoryThatIsNotThereFailsTheReadNotTheProcess)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/huge.emlx";
    // Eight times the 64 MiB of headroom the child leaves itself, so a buffer for the whole file
    // cannot fit.
    constexpr qint64 size = qint64(512) << 20;
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0); // sparse: takes no room on disk
        ::close(fd);
    }
    // In this style the child starts the test program afresh and runs this test again up to the
    // statement below, so it makes a folder and a sparse file of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readWithLittleMemory(path, size), ::testing::ExitedWithCode(0), "");
}

TEST(RegularFileRead, WhereLinksAreRefusedOnlyTheFileItselfIsRead)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    writeFile(d + "/ten", "0123456789");
    ASSERT_EQ(::mkfifo(QFile::encodeName(d + "/fifo").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(d + "/ten", d + "/link-to-ten"));
    ASSERT_TRUE(QFile::link(d + "/nowhere", d + "/dangling"));

    struct Case {
        const char* name;
        QString path;
        Status status;
    };
    // With Links::refuse the link itself is judged, not its target. The dangling link is therefore
    // notRegular here, where following it gives cannotOpen, and only a path with nothing at it
    // cannot be opened.
    const Case cases[] = {
        {"a regular file", d + "/ten", Status::ok},
        {"a link to a regular file", d + "/link-to-ten", Status::notRegular},
        {"a dangling link", d + "/dangling", Status::notRegular},
        {"a FIFO", d + "/fifo", Status::notRegular},
        {"missing", d + "/missing", Status::cannotOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RegularFileRead::Result result =
            RegularFileRead::read(c.path, 100, Beyond::fail, RegularFileRead::Links::refuse);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.reason.isEmpty(), c.status == Status::ok);
    }
}
