/*
 * Checks the performance and start-up logs down to the byte: how a line is formed, which file it
 * lands in, and what goes to the system log when a file cannot take it. The fixture replaces the
 * clock and the system log through static setters, so both have to be put back after each test.
 * Performance writes may finish after the call that asked for them, so tests wait for them before
 * they read that file or its fallback lines. The checks of the line texts and of the append helper
 * need no fixture.
 */
#include "records/CorvaneLogs.h"

#include "support/ScopedAppSupport.h"

#include "platform/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = MailPerformanceLog::Clock;

// 2024-05-01T10:20:30.123456Z
const Clock::time_point fixedNow{std::chrono::microseconds(1714558830123456LL)};

// A first-start application folder, a fixed clock and a system log that keeps
// its lines, so each test sees exactly what it wrote and what fell back.
class DiagnosticLogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto recording = std::make_unique<Platform::RecordingSystemLog>();
        // The plain pointer is taken before the move gives the log away. The fixture does not own
        // it, so it is for use only until TearDown sets another system log.
        systemLog = recording.get();
        Platform::setSystemLog(std::move(recording));
        MailPerformanceLog::setClock([] { return fixedNow; });
    }

    void TearDown() override
    {
        // Waiting comes first, because a write still under way would otherwise run while the clock
        // and the system log are being replaced.
        MailPerformanceLog::waitUntilWritten();
        MailPerformanceLog::setClock({});
        Platform::setSystemLog(nullptr);
    }

    // A file that cannot be opened reads as "<missing>", which keeps a log that was never created
    // apart from one that exists but is empty.
    QString read(const QString& name) const
    {
        QFile file(appSupport.appFolder() + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("<missing>");
        return QString::fromUtf8(file.readAll());
    }

    void write(const QString& name, const QByteArray& bytes) const
    {
        // A first start has no application folder yet, so it is made before the file. A failed
        // ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(QDir().mkpath(appSupport.appFolder()));
        QFile file(appSupport.appFolder() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    Fixtures::ScopedAppSupport appSupport;
    Platform::RecordingSystemLog* systemLog = nullptr;
};

// Both diagnostic writers append through this: it never makes the file, and
// a folder in the file's place is no log.
TEST(LogFileAppend, AppendsOnlyToAFileThatExists)
{
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString existing = folder.filePath(QStringLiteral("existing.log"));
    {
        // The inner scope closes the file, so "first" is on disk before the helper opens the same
        // path.
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("first\n");
    }
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("folder.log")));
    struct Case {
        const char* name;
        QString path;
        LogFile::Appended appended;
        QByteArray afterwards; // the file's bytes, "<missing>" when there is none
    };
    const Case cases[] = {
        {"an existing file", existing, LogFile::Appended::written, "first\nsecond\n"},
        {"no file", folder.filePath(QStringLiteral("missing.log")), LogFile::Appended::notOpened, "<missing>"},
        {"a folder in its place", folder.filePath(QStringLiteral("folder.log")), LogFile::Appended::notOpened,
         "<missing>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LogFile::appendToExisting(c.path, "second\n"), c.appended);
        QFile file(c.path);
        // The isFile check comes before the open, so a folder yields "<missing>" without being
        // opened. For the path with no file, the same result shows that the append did not create
        // one.
        EXPECT_EQ(QFileInfo(c.path).isFile() && file.open(QIODevice::ReadOnly) ? file.readAll()
                                                                               : QByteArray("<missing>"),
                  c.afterwards);
    }
}

TEST(CorvaneLogLines, TextsAreWrittenInTheirExactForms)
{
    struct Case {
        const char* name;
        QString actual;
        const char* expected;
    };
    // Performance lines cut the time to milliseconds, so .123456 becomes .123. Start-up lines drop
    // trailing zeros of the fraction but keep one digit: .500000 gives .5 and a whole second gives
    // .0. The zeros before the point must survive that, as 1800000000.0 shows. Timed steps round
    // to three decimals (0.0456 gives 0.046), and an empty detail leaves no space at the end.
    const Case cases[] = {
        {"performance line", MailPerformanceLog::lineText(fixedNow, QStringLiteral("[HangTrace] load begin (main)")),
         "2024-05-01T10:20:30.123Z [HangTrace] load begin (main)\n"},
        {"performance line on a whole second", MailPerformanceLog::lineText(Clock::time_point(1714558830s), QStringLiteral("x")),
         "2024-05-01T10:20:30.000Z x\n"},
        {"start-up line", ArchiveLibraryStartupLog::lineText(fixedNow, QStringLiteral("snapshot loaded")),
         "1714558830.123456 snapshot loaded\n"},
        {"start-up line on a whole second", ArchiveLibraryStartupLog::lineText(Clock::time_point(1714558830s), QStringLiteral("x")),
         "1714558830.0 x\n"},
        {"start-up line with few digits", ArchiveLibraryStartupLog::lineText(Clock::time_point(1714558830500ms), QStringLiteral("x")),
         "1714558830.5 x\n"},
        {"start-up line on a round second", ArchiveLibraryStartupLog::lineText(Clock::time_point(1800000000s), QStringLiteral("x")),
         "1800000000.0 x\n"},
        {"timed step", MailPerformanceLog::timedStepText(QStringLiteral("scanBatch"), 0.0456, QStringLiteral("rows=160")),
         "[Perf] scanBatch 0.046s rows=160"},
        {"timed step without detail", MailPerformanceLog::timedStepText(QStringLiteral("scanBatch"), 1.5, QString()),
         "[Perf] scanBatch 1.500s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, QString::fromUtf8(c.expected));
    }
}

TEST_F(DiagnosticLogs, AFirstMarkCreatesTheFolderAndTheLog)
{
    ASSERT_FALSE(QFile::exists(appSupport.path()));
    MailPerformanceLog::mark(QStringLiteral("[HangTrace] first"));
    MailPerformanceLog::waitUntilWritten();
    EXPECT_EQ(read(QStringLiteral("performance.log")), QStringLiteral("2024-05-01T10:20:30.123Z [HangTrace] first\n"));
    // No recorded line means that the mark reached its file and did not fall back.
    EXPECT_TRUE(systemLog->lines().isEmpty());
}

TEST_F(DiagnosticLogs, TimedStepsAreWrittenFromTheirThresholdOn)
{
    // The step's length is the fixed clock minus the start passed in. Here 20 ms meets the
    // threshold of 0.02 s exactly and is written; 19 ms in the next call falls short and leaves no
    // line.
    MailPerformanceLog::finish(QStringLiteral("equal"), fixedNow - 20ms, QString(), 0.02);
    MailPerformanceLog::finish(QStringLiteral("below"), fixedNow - 19ms, QStringLiteral("never"), 0.02);
    MailPerformanceLog::finish(QStringLiteral("above"), fixedNow - 1250ms, QStringLiteral("n=3"), 0.05);
    MailPerformanceLog::finish(QStringLiteral("emptyDetail"), fixedNow - 50ms, QString(), 0.01);
    MailPerformanceLog::waitUntilWritten();
    EXPECT_EQ(read(QStringLiteral("performance.log")),
              QStringLiteral("2024-05-01T10:20:30.123Z [Perf] equal 0.020s\n"
                             "2024-05-01T10:20:30.123Z [Perf] above 1.250s n=3\n"
                             "2024-05-01T10:20:30.123Z [Perf] emptyDetail 0.050s\n"));
}

TEST_F(DiagnosticLogs, AResetEmptiesTheLogAfterEarlierWrites)
{
    write(QStringLiteral("performance.log"), "from the last launch\n");
    MailPerformanceLog::mark(QStringLiteral("before"));
    // There is no wait between the three calls, so this also checks their order: the reset has to
    // clear the old bytes and "before", yet run ahead of "after".
    MailPerformanceLog::reset();
    MailPerformanceLog::mark(QStringLiteral("after"));
    MailPerformanceLog::waitUntilWritten();
    EXPECT_EQ(read(QStringLiteral("performance.log")), QStringLiteral("2024-05-01T10:20:30.123Z after\n"));
}

TEST_F(DiagnosticLogs, StartupMarksGoToBothLogsOnlyAfterAReset)
{
    // Before any reset the start-up log does not exist and is not created.
    ArchiveLibraryStartupLog::mark(QStringLiteral("too early"));
    // Read without a wait, so the start-up log must have settled its outcome by the time mark
    // returns. Its copy for the performance log is waited for further down.
    EXPECT_EQ(read(QStringLiteral("archive-library-startup.log")), QStringLiteral("<missing>"));
    EXPECT_EQ(systemLog->lines(), QStringList{QStringLiteral("[ArchiveLibraryStartup] too early")});

    write(QStringLiteral("archive-library-startup.log"), "old\n");
    ArchiveLibraryStartupLog::reset();
    ArchiveLibraryStartupLog::mark(QStringLiteral("library loaded"));
    MailPerformanceLog::waitUntilWritten();
    EXPECT_EQ(read(QStringLiteral("archive-library-startup.log")), QStringLiteral("1714558830.123456 library loaded\n"));
    EXPECT_EQ(read(QStringLiteral("performance.log")),
              QStringLiteral("2024-05-01T10:20:30.123Z [ArchiveStartup] too early\n"
                             "2024-05-01T10:20:30.123Z [ArchiveStartup] library loaded\n"));
    // Still the one line from the early mark: after the reset, the second mark went to the file
    // and not to the system log.
    EXPECT_EQ(systemLog->lines().size(), 1);
}

TEST_F(DiagnosticLogs, UnwritableLogsFallBackToTheSystemLog)
{
    // A file where the application folder should be: nothing can be written.
    ASSERT_TRUE(QDir().mkpath(appSupport.path()));
    QFile blocker(appSupport.appFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    MailPerformanceLog::mark(QStringLiteral("[Perf] lost"));
    MailPerformanceLog::reset();
    // This wait puts the first two fallback lines ahead of those from the start-up log, so they
    // can be checked by position. The last two may arrive in either order and are only searched
    // for.
    MailPerformanceLog::waitUntilWritten();
    ArchiveLibraryStartupLog::reset();
    ArchiveLibraryStartupLog::mark(QStringLiteral("bare text"));
    MailPerformanceLog::waitUntilWritten();

    const QStringList lines = systemLog->lines();
    // Two marks and two resets give five lines, because the start-up mark falls back once for
    // itself and once for its performance copy. The check is fatal, as the at() calls below need
    // those entries.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.at(0), QStringLiteral("[TarnwickPerf] 2024-05-01T10:20:30.123Z [Perf] lost\n"));
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("[TarnwickPerf] reset failed: "))) << qPrintable(lines.at(1));
    // Longer than the bare prefix, so some reason has to follow it.
    EXPECT_GT(lines.at(1).size(), QStringLiteral("[TarnwickPerf] reset failed: ").size());
    EXPECT_TRUE(lines.at(2).startsWith(QStringLiteral("[ArchiveLibraryStartup] reset failed: "))) << qPrintable(lines.at(2));
    // The start-up log falls back with the bare text; its performance copy keeps the whole line.
    EXPECT_TRUE(lines.contains(QStringLiteral("[ArchiveLibraryStartup] bare text")));
    EXPECT_TRUE(lines.contains(QStringLiteral("[TarnwickPerf] 2024-05-01T10:20:30.123Z [ArchiveStartup] bare text\n")));
}

TEST_F(DiagnosticLogs, AFolderInPlaceOfTheLogFileFallsBack)
{
    // mkpath makes a directory named performance.log, so the application folder is fine and only
    // the log itself cannot be opened.
    ASSERT_TRUE(QDir().mkpath(appSupport.appFolder() + QStringLiteral("/performance.log")));
    MailPerformanceLog::mark(QStringLiteral("kept elsewhere"));
    MailPerformanceLog::waitUntilWritten();
    EXPECT_EQ(systemLog->lines(), QStringList{QStringLiteral("[TarnwickPerf] 2024-05-01T10:20:30.123Z kept elsewhere\n")});
}

} // namespace
