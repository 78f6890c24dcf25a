#include "platform/Paths.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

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
