// What the README and CONTRIBUTING tell a newcomer about the tools agrees with
// what the tools themselves answer.
#include "app/FinishedProcess.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Where a document gives a tool's usage, it is the line the tool's --help
// begins with, every option included.
TEST(Docs, AToolsUsageIsTheLineItsHelpBeginsWith)
{
    const QString readme = readText(QStringLiteral(TARNWICK_SOURCE_DIR "/README.md"));
    const QString contributing = readText(QStringLiteral(TARNWICK_SOURCE_DIR "/CONTRIBUTING.md"));
    ASSERT_FALSE(readme.isEmpty());
    ASSERT_FALSE(contributing.isEmpty());
    for (const char* tool : {"tw-sample-store", "tw-shots"}) {
        SCOPED_TRACE(tool);
        const QString program = QStringLiteral(TARNWICK_BINARY_DIR "/tools/") + QLatin1String(tool);
        if (!QFileInfo(program).isExecutable())
            GTEST_SKIP() << tool << " not built";
        const Finished finished
            = runToEnd(program, {QStringLiteral("--help")}, QProcessEnvironment::systemEnvironment());
        ASSERT_EQ(finished.exitCode, 0) << finished.err.toStdString();
        const QString usage = finished.out.section(u'\n', 0, 0);
        ASSERT_TRUE(usage.startsWith(QStringLiteral("usage: ") + QLatin1String(tool))) << usage.toStdString();
        const QString synopsis = usage.mid(QStringLiteral("usage: ").size());
        EXPECT_TRUE(readme.contains(u'`' + QStringLiteral("build/tools/") + synopsis + u'`')) << synopsis.toStdString();
        EXPECT_TRUE(contributing.contains(u'`' + synopsis + u'`')) << synopsis.toStdString();
    }
}

// The destination chooser is Qt's own, which asks a typed or accepted path of
// its drive on the window's thread: the README's limits say so plainly, the
// wait and the lost Escape, for as long as that holds.
TEST(Docs, TheLimitsSayThatTheDestinationChooserWaitsForADriveThatDoesNotAnswer)
{
    const QString readme = readText(QStringLiteral(TARNWICK_SOURCE_DIR "/README.md"));
    const qsizetype limits = readme.indexOf(QStringLiteral("\n## What it does not do\n"));
    ASSERT_GE(limits, 0);
    const QString section = readme.mid(limits).section(QStringLiteral("\n## "), 1, 1);
    const qsizetype item = section.indexOf(QStringLiteral("\n- The destination chooser "));
    ASSERT_GE(item, 0) << section.toStdString();
    const QString said = section.mid(item + 1).section(QStringLiteral("\n- "), 0, 0).simplified();
    for (const char* part :
         {"opens without waiting for any drive", "a drive that does not answer", "on the window's thread",
          "stops answering for as long as the drive does", "an Escape pressed meanwhile is lost"})
        EXPECT_TRUE(said.contains(QLatin1String(part))) << part << " in: " << said.toStdString();
}

// CONTRIBUTING names every test the test command lists as not run (the
// second halves, "DISABLED_", of tests that need a process of their own) as
// CTest lists it, and says how many there are.
TEST(Docs, EveryTestListedAsNotRunIsExplained)
{
    const QString contributing = readText(QStringLiteral(TARNWICK_SOURCE_DIR "/CONTRIBUTING.md"));
    ASSERT_FALSE(contributing.isEmpty());
    static const QRegularExpression disabled(
        QStringLiteral("^TEST(?:_F|_P)?\\(\\s*(\\w+)\\s*,\\s*DISABLED_(\\w+)\\s*\\)"),
        QRegularExpression::MultilineOption);
    QStringList tests;
    QDirIterator files(QStringLiteral(TARNWICK_SOURCE_DIR "/tests"), {QStringLiteral("*.cpp")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString text = readText(files.next());
        for (auto match = disabled.globalMatch(text); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            tests << found.captured(1) + u'.' + found.captured(2);
        }
    }
    ASSERT_FALSE(tests.isEmpty());
    for (const QString& test : tests) {
        EXPECT_TRUE(contributing.contains(u'`' + test + u'`')) << test.toStdString();
    }
    EXPECT_TRUE(
        contributing.contains(QStringLiteral("CTest ends its summary with %1 tests it did not run").arg(tests.size())))
        << tests.size();
}

} // namespace
