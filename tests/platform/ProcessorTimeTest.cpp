// The processor time of a child process: what the worker's limit is measured in.
#include "platform/ProcessorTime.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#if defined(Q_OS_LINUX) || defined(Q_OS_MACOS)

// A child that only works: its processor time starts near nothing and grows
// as it works, as seen from outside it.
TEST(ProcessorTime, AWorkingChildsTimeGrowsAndAGoneOneHasNone)
{
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sh"));
    ASSERT_FALSE(shell.isEmpty());
    QProcess child;
    child.start(shell, {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
    ASSERT_TRUE(child.waitForStarted(10000));
    const qint64 pid = child.processId();
    const std::optional<std::chrono::milliseconds> first = Platform::processorTimeOf(pid);
    ASSERT_TRUE(first.has_value());
    EXPECT_GE(first->count(), 0);
    // It grows once the child has had some turns, however long that takes
    // on a busy machine (the test's own time limit is the bound).
    std::optional<std::chrono::milliseconds> later = first;
    while (later && *later <= *first + std::chrono::milliseconds(50)) {
        child.waitForFinished(20);
        later = Platform::processorTimeOf(pid);
    }
    ASSERT_TRUE(later.has_value());
    EXPECT_GT(*later, *first);
    child.kill();
    ASSERT_TRUE(child.waitForFinished(10000));
    // Reaped: no such process any more.
    EXPECT_FALSE(Platform::processorTimeOf(pid).has_value());
    EXPECT_FALSE(Platform::processorTimeOf(0).has_value());
    EXPECT_FALSE(Platform::processorTimeOf(-1).has_value());
}

#endif
