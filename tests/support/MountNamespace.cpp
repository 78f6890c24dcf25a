/*
 * Runs one disabled test by starting this same binary again under unshare, then judges the run by
 * its exit and its merged output. The launcher passes its process to the finisher and turns the
 * resulting record into three outcomes.
 */
#include "support/MountNamespace.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace Fixtures {

ChildTestRun finishChildTest(QProcess& child, int limitMs)
{
    ChildTestRun run;
    if (!child.waitForFinished(limitMs)) {
        // The killed child is still waited for, and the returned record keeps its defaults: not
        // ended, not passed, no output.
        child.kill();
        child.waitForFinished(10000);
        return run;
    }
    run.ended = true;
    run.output = QString::fromLocal8Bit(child.readAll());
    // Googletest also exits with 0 when the filter matches nothing, so the count of 1 is needed
    // too.
    run.passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
        && run.output.contains(QStringLiteral("[  PASSED  ] 1 test"));
    return run;
}

std::optional<QString> runChildTestInOwnMountNamespace(const char* test, const char* madeLine)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        return std::nullopt;
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(unshare,
                {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                 QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=") + QString::fromLatin1(test)});
    const ChildTestRun run = finishChildTest(child, 300000);
    // Checked first, because a timed-out run has empty output and would otherwise pass for a
    // machine that cannot mount.
    if (!run.ended)
        return QStringLiteral("the child did not end");
    if (!run.output.contains(QString::fromLatin1(madeLine)))
        return std::nullopt;
    return run.passed ? QString() : run.output;
}

} // namespace Fixtures
