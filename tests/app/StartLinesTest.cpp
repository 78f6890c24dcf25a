// The application as a user starts it: the built program, in a process of its
// own. The terminal gets one line per start on standard error; the instance
// socket and the temporary folder go when the process is asked to end.
#include "app/UnfitHomes.h"
#include "support/MountNamespace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

namespace {

QString applicationPath()
{
    return QStringLiteral(TARNWICK_BINARY_DIR "/app/tarnwick");
}

// A home, an application folder, a runtime folder and a temporary folder of
// the test's own, so the program touches nothing of the user's.
struct Sandbox {
    QTemporaryDir root;
    QString home = root.path() + QStringLiteral("/home");
    QString support = root.path() + QStringLiteral("/support");
    QString runtime = root.path() + QStringLiteral("/runtime");
    QString temporary = root.path() + QStringLiteral("/tmp");
    QString config = root.path() + QStringLiteral("/config");

    Sandbox()
    {
        for (const QString& folder : {home, runtime, temporary})
            QDir().mkpath(folder);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("TARNWICK_HOME"), home);
        environment.insert(QStringLiteral("TARNWICK_APP_SUPPORT"), support);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("TMPDIR"), temporary);
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        return environment;
    }

    QStringList entries(const QString& folder) const
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // A window it tried to open would fail here: there is no display.
    QProcessEnvironment withoutADisplay() const
    {
        QProcessEnvironment without = environment();
        without.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        without.remove(QStringLiteral("DISPLAY"));
        without.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return without;
    }

    // Nothing of the program's own was made.
    void expectNothingMade() const
    {
        EXPECT_FALSE(QFileInfo::exists(support));
        EXPECT_FALSE(QFileInfo::exists(config));
        EXPECT_TRUE(entries(runtime).isEmpty());
        EXPECT_TRUE(entries(temporary).isEmpty());
    }
};

QString readLineFrom(QProcess& process, int timeoutMs)
{
    QByteArray line;
    QElapsedTimer clock;
    clock.start();
    process.setReadChannel(QProcess::StandardError);
    while (!process.canReadLine() && process.state() != QProcess::NotRunning && clock.elapsed() < timeoutMs)
        process.waitForReadyRead(200);
    if (process.canReadLine())
        line = process.readLine();
    return QString::fromUtf8(line);
}

// A home that is not there, is a file or cannot be read is named with the
// reason, and nothing starts or is made.
TEST(StartLines, AHomeThatWillNotDoIsNamedAndNothingStarts)
{
    Sandbox sandbox;
    for (const UnfitHome& c : unfitHomes(sandbox.root.path())) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment = sandbox.environment();
        environment.insert(QStringLiteral("TARNWICK_HOME"), c.home);
        const bool there = QFileInfo::exists(c.home);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(applicationPath(), {});
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()), c.line);
        EXPECT_EQ(QFileInfo::exists(c.home), there);
        EXPECT_FALSE(QFileInfo::exists(sandbox.support));
        EXPECT_TRUE(sandbox.entries(sandbox.runtime).isEmpty());
    }
}

// A second start hands over with a line of its own; a running one asked to end
// by Ctrl+C or a kill leaves neither its socket nor its temporary folder.
TEST(StartLines, ASecondStartSaysSoAndASignalLeavesNothingBehind)
{
    struct Case {
        const char* name;
        int signal;
    };
    for (const Case& c : {Case {"Ctrl+C", SIGINT}, Case {"kill", SIGTERM}}) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        QProcess first;
        first.setProcessEnvironment(sandbox.environment());
        first.start(applicationPath(), {});
        ASSERT_TRUE(first.waitForStarted(30000));
        EXPECT_EQ(readLineFrom(first, 120000), QStringLiteral("Tarnwick 的窗口已打开。\n"));
        EXPECT_EQ(sandbox.entries(sandbox.runtime).size(), 1) << sandbox.entries(sandbox.runtime).join(u' ').toStdString();

        QProcess second;
        second.setProcessEnvironment(sandbox.environment());
        second.start(applicationPath(), {});
        ASSERT_TRUE(second.waitForFinished(60000));
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_EQ(QString::fromUtf8(second.readAllStandardError()),
            QStringLiteral("Tarnwick 已在运行：已把它的窗口带到最前面。\n"));

        ::kill(static_cast<pid_t>(first.processId()), c.signal);
        ASSERT_TRUE(first.waitForFinished(120000));
        EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
        // Nothing but the one line went to the terminal: Qt's own warnings are diagnostics.
        EXPECT_EQ(QString::fromUtf8(first.readAllStandardError()), QString());
        EXPECT_TRUE(sandbox.entries(sandbox.runtime).isEmpty()) << sandbox.entries(sandbox.runtime).join(u' ').toStdString();
        EXPECT_TRUE(sandbox.entries(sandbox.temporary).isEmpty())
            << sandbox.entries(sandbox.temporary).join(u' ').toStdString();
    }
}

// Without XDG_RUNTIME_DIR, Qt is lent the program's own private folder: a
// second start says its one line and nothing else, neither start warns of
// the missing variable, and Qt makes no folder of its own in the temporary
// folder; only the private folder of the instance socket stays there.
TEST(StartLines, WithoutARuntimeFolderASecondStartSaysOnlyItsLine)
{
    Sandbox sandbox;
    QProcessEnvironment environment = sandbox.environment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(applicationPath(), {});
    ASSERT_TRUE(first.waitForStarted(30000));
    ASSERT_EQ(readLineFrom(first, 120000), QStringLiteral("Tarnwick 的窗口已打开。\n"));

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(applicationPath(), {});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(second.readAllStandardOutput()), QString());
    EXPECT_EQ(QString::fromUtf8(second.readAllStandardError()),
              QStringLiteral("Tarnwick 已在运行：已把它的窗口带到最前面。\n"));

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(120000));
    EXPECT_FALSE(first.readAllStandardOutput().contains("XDG_RUNTIME_DIR"));
    EXPECT_EQ(sandbox.entries(sandbox.temporary), QStringList {QStringLiteral("tarnwick-%1").arg(::getuid())});
}

// Started, the window opens; asked to end by a kill, the process ends.
void startAndEnd(const Sandbox& sandbox)
{
    QProcess process;
    process.setProcessEnvironment(sandbox.environment());
    process.start(applicationPath(), {});
    ASSERT_TRUE(process.waitForStarted(30000));
    ASSERT_EQ(readLineFrom(process, 120000), QStringLiteral("Tarnwick 的窗口已打开。\n"));
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(120000));
}

TEST(StartLines, HelpIsAnsweredOnStandardOutputAndNothingElseHappens)
{
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        Sandbox sandbox;
        QProcess process;
        process.setProcessEnvironment(sandbox.withoutADisplay());
        process.start(applicationPath(), {QString::fromLatin1(option)});
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_TRUE(process.readAllStandardOutput().startsWith("usage: tarnwick"));
        EXPECT_EQ(process.readAllStandardError(), QByteArray());
        sandbox.expectNothingMade();
    }
}

// An option the program does not know, or a word it does not take, is refused
// as the tools refuse theirs: named on standard error with the usage, status
// 2, and no window, folder or file made, in the home least of all. What Qt
// does not take of a start line that begins with its options is refused once
// Qt has read it.
TEST(StartLines, AnUnknownOptionIsRefusedWithTheUsageAndNothingElseHappens)
{
    struct Case {
        const char* name;
        QStringList arguments;
        const char* said;
        bool display;
    };
    const Case cases[] = {
        {"a long option", {QStringLiteral("--bogus")}, "tarnwick: unknown option --bogus", false},
        {"a short option", {QStringLiteral("-x")}, "tarnwick: unknown option -x", false},
        {"beside a link",
         {QStringLiteral("brisklet://open?path=/tmp"), QStringLiteral("--bogus")},
         "tarnwick: unknown option --bogus",
         false},
        {"before help",
         {QStringLiteral("--bogus"), QStringLiteral("--help")},
         "tarnwick: unknown option --bogus",
         false},
        {"a stray word", {QStringLiteral("hello")}, "tarnwick: unexpected argument hello", false},
        {"a stray word beside a link",
         {QStringLiteral("brisklet://open?path=/tmp"), QStringLiteral("hello")},
         "tarnwick: unexpected argument hello",
         false},
        {"a word after a Qt option that takes none",
         {QStringLiteral("-reverse"), QStringLiteral("hello")},
         "tarnwick: unexpected argument hello",
         true},
        {"a Qt option without its value", {QStringLiteral("-session")}, "tarnwick: unknown option -session", true},
        {"a Qt option in a form Qt does not read",
         {QStringLiteral("--platform=offscreen")},
         "tarnwick: unknown option --platform=offscreen",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        QProcess process;
        process.setProcessEnvironment(c.display ? sandbox.environment() : sandbox.withoutADisplay());
        process.start(applicationPath(), c.arguments);
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 2);
        const QByteArray error = process.readAllStandardError();
        EXPECT_TRUE(error.startsWith(QByteArray(c.said) + "\nusage: tarnwick")) << error.toStdString();
        EXPECT_EQ(process.readAllStandardOutput(), QByteArray());
        EXPECT_TRUE(sandbox.entries(sandbox.home).isEmpty()) << sandbox.entries(sandbox.home).join(u' ').toStdString();
        sandbox.expectNothingMade();
    }
}

// Qt's own options go to Qt and the window opens: a desktop restoring its
// session passes -session; -platform chooses where the window shows (here the
// only place it can, as there is no display), -style how it looks.
TEST(StartLines, QtsOwnOptionsGoToQtAndTheWindowOpens)
{
    const QList<QStringList> cases {
        {QStringLiteral("-session"), QStringLiteral("1017a2b3c4d5e6f-1700000000000000_1234")},
        {QStringLiteral("-platform"), QStringLiteral("offscreen")},
        {QStringLiteral("-style"), QStringLiteral("Fusion")},
        {QStringLiteral("--style=Fusion")},
        {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-session"), QStringLiteral("x"),
         QStringLiteral("-reverse")},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        Sandbox sandbox;
        QProcess process;
        process.setProcessEnvironment(arguments.contains(QStringLiteral("-platform")) ? sandbox.withoutADisplay()
                                                                                      : sandbox.environment());
        process.start(applicationPath(), arguments);
        ASSERT_TRUE(process.waitForStarted(30000));
        EXPECT_EQ(readLineFrom(process, 120000), QStringLiteral("Tarnwick 的窗口已打开。\n"));
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    }
}

// Preferences hold what the user set: a start on its own sets nothing.
TEST(StartLines, AStartWritesNoSettings)
{
    Sandbox sandbox;
    startAndEnd(sandbox);
    EXPECT_TRUE(sandbox.entries(sandbox.config + QStringLiteral("/Tarnwick")).isEmpty())
        << sandbox.entries(sandbox.config + QStringLiteral("/Tarnwick")).join(u' ').toStdString();
}

// The temporary folder of a run that was killed outright (its lock is free)
// goes at the next start; one a living process holds stays.
TEST(StartLines, AStartRemovesTheTemporaryFoldersOfEndedRuns)
{
    Sandbox sandbox;
    const QString lock = QStringLiteral("/.tarnwick-lock");
    const QString ended = sandbox.temporary + QStringLiteral("/tarnwick-Ab12Cd");
    const QString living = sandbox.temporary + QStringLiteral("/tarnwick-Ef34Gh");
    for (const QString& folder : {ended, living}) {
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const QString& name :
             {lock, QStringLiteral("/brisklet-worker-0F3C2A51-8B7D-4E2A-9C11-5D6E7F8A9B0C.json")}) {
            QFile file(folder + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }
    QFile held(living + lock);
    ASSERT_TRUE(held.open(QIODevice::ReadOnly));
    ASSERT_EQ(::flock(held.handle(), LOCK_EX), 0);

    startAndEnd(sandbox);

    EXPECT_FALSE(QFileInfo::exists(ended));
    EXPECT_TRUE(QFileInfo(living).isDir());
    EXPECT_EQ(sandbox.entries(sandbox.temporary), QStringList {QStringLiteral("tarnwick-Ef34Gh")});
}

// A share elsewhere on the machine that does not answer (a stale network
// mount, a hung file system in user space: here a FUSE mount whose server
// reads no request) holds nothing of the window's: Ctrl+C ends it within
// seconds, not after the wait the end gives the pools' work. Run in a mount
// namespace of its own by the test below, which skips where none can be made.
TEST(StartLines, DISABLED_CtrlCEndsTheWindowWhileAShareDoesNotAnswer)
{
    Sandbox sandbox;
    const QByteArray share = QFile::encodeName(sandbox.root.path() + QStringLiteral("/share"));
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(share)));
    const int server = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (server < 0)
        GTEST_SKIP() << "no /dev/fuse: " << std::strerror(errno);
    const QByteArray options = "fd=" + QByteArray::number(server) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("stale", share.constData(), "fuse.stale", 0, options.constData()) != 0) {
        ::close(server);
        GTEST_SKIP() << "no FUSE mount: " << std::strerror(errno);
    }
    std::printf("[stale mount made]\n");
    std::fflush(stdout);

    QProcess window;
    window.setProcessEnvironment(sandbox.environment());
    window.start(applicationPath(), {});
    ASSERT_TRUE(window.waitForStarted(30000));
    ASSERT_EQ(readLineFrom(window, 120000), QStringLiteral("Tarnwick 的窗口已打开。\n"));
    // The drive poll and the search for archive locations have asked what
    // they ask by now.
    QThread::msleep(3000);
    QElapsedTimer ending;
    ending.start();
    ::kill(static_cast<pid_t>(window.processId()), SIGINT);
    ASSERT_TRUE(window.waitForFinished(120000));
    EXPECT_LT(ending.elapsed(), 10000);
    EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
    ::umount2(share.constData(), MNT_DETACH);
    ::close(server);
}

TEST(StartLinesMount, CtrlCEndsTheWindowWhileAShareDoesNotAnswer)
{
    const std::optional<QString> failure = Fixtures::runChildTestInOwnMountNamespace(
        "StartLines.DISABLED_CtrlCEndsTheWindowWhileAShareDoesNotAnswer", "[stale mount made]");
    if (!failure)
        GTEST_SKIP() << "no FUSE mount in a mount namespace here";
    EXPECT_EQ(*failure, QString());
}

} // namespace
