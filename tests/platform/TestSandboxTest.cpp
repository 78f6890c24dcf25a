#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

// A test process has a home of its own in every way the program looks one
// up: $HOME (Qt's standard paths), TARNWICK_HOME and what stands before the
// user database's home; and so do the programs a test starts.
TEST(TestSandbox, TheProgramFindsTheSandboxsHomeInEveryWayItLooksOneUp)
{
    const QString sandbox = qEnvironmentVariable("TARNWICK_TEST_SANDBOX");
    ASSERT_FALSE(sandbox.isEmpty());
    const QString home = sandbox + QStringLiteral("/home");
    EXPECT_EQ(QDir::homePath(), home);
    EXPECT_EQ(Platform::homeDirectory(), home);
    EXPECT_EQ(Platform::realUserHomeDirectory(), home);
    EXPECT_EQ(Platform::mailDirectory(), home + QStringLiteral("/Library/Mail"));

    QProcess child;
    child.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("printf '%s|%s' \"$HOME\" \"$TARNWICK_HOME\"")});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(child.readAllStandardOutput()), home + QLatin1Char('|') + home);
}

namespace {

QString userDatabaseHome()
{
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? QFile::decodeName(entry->pw_dir) : QString();
}

} // namespace

// Run by the test below as a program of its own: writes where only a program
// that goes past $HOME and TARNWICK_HOME would, and only inside a sandbox.
TEST(TestSandbox, DISABLED_WritesIntoTheUserDatabasesHome)
{
    const QString home = userDatabaseHome();
    const QString sandbox = qEnvironmentVariable("TARNWICK_TEST_SANDBOX");
    ASSERT_FALSE(sandbox.isEmpty());
    ASSERT_TRUE(home.startsWith(sandbox + QLatin1Char('/'))) << home.toStdString();
    QFile planted(home + QStringLiteral("/planted"));
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
}

TEST(TestSandbox, AProgramWhoseTestWritesIntoTheUserDatabasesHomeFails)
{
    if (!qEnvironmentVariable("LD_PRELOAD").contains(QStringLiteral("libnss_wrapper")))
        GTEST_SKIP() << "no user database wrapper installed";
    const QString sandbox = qEnvironmentVariable("TARNWICK_TEST_SANDBOX");
    EXPECT_EQ(userDatabaseHome(), sandbox + QStringLiteral("/user-home"));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A program of its own: its own sandbox, which it checks when done.
    environment.remove(QStringLiteral("TARNWICK_TEST_SANDBOX"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=TestSandbox.DISABLED_WritesIntoTheUserDatabasesHome")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    const QString errors = QString::fromUtf8(child.readAllStandardError());
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    EXPECT_NE(child.exitCode(), 0);
    EXPECT_TRUE(errors.contains(QStringLiteral("The tests wrote into the user database's home: planted")))
        << errors.toStdString();
}
