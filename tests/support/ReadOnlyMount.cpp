/*
 * Runs the current test program again through unshare, where a shell script binds the folder onto
 * itself, remounts it read-only and then becomes the test process. The outcome is sorted in order:
 * no value when nothing could run, a text when the child hung or failed, an empty string when it
 * passed.
 */
#include "support/ReadOnlyMount.h"

#include "support/MountNamespace.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <gtest/gtest.h>

namespace Fixtures {

std::optional<QString> runChildTestOnReadOnlyBind(const char* test, const char* variable, const QString& folder)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        return std::nullopt;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only the child's copy of the environment changes; this process keeps its own.
    environment.insert(QString::fromLatin1(variable), folder);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The folder, the program and the filter reach the script as its
    // arguments, never as part of its text.
    const QString script = QStringLiteral("mount --bind \"$1\" \"$1\" || exit 77\n"
                                          "mount -o remount,bind,ro \"$1\" || exit 77\n"
                                          "exec \"$2\" --gtest_filter=\"$3\" --gtest_also_run_disabled_tests\n");
    // The word after the script becomes $0, so folder is $1, this program $2 and the test name $3.
    // Private propagation keeps the mounts from reaching the parent's namespace.
    child.start(unshare,
                {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                 QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), folder,
                 QString::fromStdString(::testing::internal::GetArgvs()[0]), QString::fromLatin1(test)});
    if (!child.waitForStarted(10000))
        return std::nullopt;
    const ChildTestRun run = finishChildTest(child, 120000);
    if (!run.ended)
        return QStringLiteral("the child did not end");
    // Not started (no right to make a namespace or to mount): nothing ran.
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 77)
        return std::nullopt;
    // Without GoogleTest's start line no test began, for instance because unshare itself was
    // refused, so this counts as not run rather than failed.
    if (!run.output.contains(QStringLiteral("[ RUN      ]")))
        return std::nullopt;
    return run.passed ? QString() : run.output;
}

} // namespace Fixtures
