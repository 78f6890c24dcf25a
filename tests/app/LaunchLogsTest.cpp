/*
 * Fills both diagnostic log files with a stale line, queues one more performance mark, runs the
 * launch reset and reads the files back. Each must then hold just the line the reset itself
 * writes. The order matters: the mark goes in before the reset, and the files are read only after
 * waiting for the log's writer.
 */
#include "ui/shell/TarnwickApp.h"

#include "records/CorvaneLogs.h"
#include "support/ScopedAppSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

TEST(LaunchLogs, EachLaunchStartsBothLogsAfresh)
{
    Fixtures::ScopedAppSupport appSupport;
    ASSERT_TRUE(QDir().mkpath(appSupport.appFolder()));
    const QString performance = appSupport.appFolder() + QStringLiteral("/performance.log");
    const QString startup = appSupport.appFolder() + QStringLiteral("/archive-library-startup.log");
    for (const QString& path : {performance, startup}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a line of the last launch\n");
    }
    // A write queued before the launch work must not survive the reset.
    MailPerformanceLog::mark(QStringLiteral("queued before launch"));

    resetDiagnosticLogsAtLaunch();
    MailPerformanceLog::waitUntilWritten();

    const QString performanceText = readAll(performance);
    // One newline means one line: the stale line and the queued mark must both be gone, as either
    // of them would raise the count to 2.
    EXPECT_EQ(performanceText.count(QLatin1Char('\n')), 1) << qPrintable(performanceText);
    EXPECT_TRUE(performanceText.endsWith(QStringLiteral("Z [ArchiveStartup] applicationWillFinishLaunching reset logs\n")))
        << qPrintable(performanceText);
    const QString startupText = readAll(startup);
    EXPECT_EQ(startupText.count(QLatin1Char('\n')), 1) << qPrintable(startupText);
    EXPECT_TRUE(startupText.endsWith(QStringLiteral(" applicationWillFinishLaunching reset logs\n"))) << qPrintable(startupText);
}

} // namespace
