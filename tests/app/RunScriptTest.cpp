// scripts/run.sh as a user runs it, on what the build made (--no-build), with
// a home, data, runtime and temporary folders of the test's own.
#include "app/FinishedProcess.h"

#include "platform/Paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

QString script(const char* name)
{
    return QStringLiteral(TARNWICK_SOURCE_DIR "/scripts/") + QLatin1String(name);
}

struct Sandbox {
    QTemporaryDir root;
    QString home = root.path() + QStringLiteral("/home");
    QString mailHome = root.path() + QStringLiteral("/mail-home");
    QString runtime = root.path() + QStringLiteral("/runtime");
    QString temporary = root.path() + QStringLiteral("/tmp");

    Sandbox()
    {
        for (const QString& folder : {home, mailHome, runtime, temporary})
            QDir().mkpath(folder);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
    }

    // No display: the script has to serve the window itself.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY", "TARNWICK_PYTHON", "TARNWICK_APP_SUPPORT",
              "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("TARNWICK_HOME"), mailHome);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("TMPDIR"), temporary);
        environment.insert(QStringLiteral("TARNWICK_BUILD_DIR"), QStringLiteral(TARNWICK_BINARY_DIR));
        return environment;
    }

    QStringList entries(const QString& folder) const
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

Finished runToEnd(const QStringList& arguments, const QProcessEnvironment& environment)
{
    return runToEnd(script("run.sh"), arguments, environment);
}

// A shell script at `path` that only the owner may run.
void writeProgram(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The sandbox's environment with its own data and configuration folders,
// where a registration of the link scheme writes.
QProcessEnvironment registrationEnvironment(const Sandbox& sandbox)
{
    QProcessEnvironment environment = sandbox.environment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), sandbox.home + QStringLiteral("/share"));
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), sandbox.home + QStringLiteral("/share"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), sandbox.home + QStringLiteral("/config"));
    return environment;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The addresses listening on a TCP port, as the kernel's own tables write them
// (hex): "0100007F" is 127.0.0.1, "00000000000000000000000001000000" is ::1.
QStringList listenersOn(quint16 port)
{
    QStringList found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() < 4 || fields[3] != "0A")
                continue;
            const QList<QByteArray> local = fields[1].split(':');
            if (local.size() == 2 && local[1].toUInt(nullptr, 16) == port)
                found << QString::fromLatin1(local[0]);
        }
    }
    return found;
}

// The security types a VNC server offers after the version handshake.
QByteArray securityTypesAt(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return "<no connection>";
    QByteArray version;
    while (version.size() < 12 && socket.waitForReadyRead(5000))
        version += socket.read(12 - version.size());
    if (!version.startsWith("RFB "))
        return "<no RFB greeting: " + version + ">";
    socket.write("RFB 003.008\n");
    socket.waitForBytesWritten(5000);
    QByteArray answer;
    while ((answer.isEmpty() || answer.size() < 1 + static_cast<unsigned char>(answer[0])) && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    if (answer.isEmpty())
        return "<no security types>";
    return answer.mid(1, static_cast<unsigned char>(answer[0]));
}

bool vncInstalled()
{
    for (const char* program : {"Xvnc", "vncpasswd", "xauth"}) {
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
            return false;
    }
    return true;
}

// Starts run.sh --no-build and reads the terminal's lines up to the window's
// (or the script's end, or two minutes).
QStringList startUntilTheWindowOpens(QProcess& process, const QProcessEnvironment& environment)
{
    process.setProcessEnvironment(environment);
    // A shell cannot catch a signal it was started ignoring, which is how a
    // test run started in the background would hand Ctrl+C down; a terminal
    // gives the script the default handling.
    process.setChildProcessModifier([] { ::signal(SIGINT, SIG_DFL); });
    process.start(script("run.sh"), {QStringLiteral("--no-build")});
    QStringList lines;
    if (!process.waitForStarted(10000))
        return lines;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 120000 && process.state() != QProcess::NotRunning
        && (lines.isEmpty() || !lines.last().startsWith(QStringLiteral("Tarnwick 的窗口已打开")))) {
        if (process.canReadLine())
            lines << QString::fromUtf8(process.readLine()).chopped(1);
        else
            process.waitForReadyRead(200);
    }
    return lines;
}

TEST(RunScript, AnswersHelpAndRefusesWhatItDoesNotKnow)
{
    Sandbox sandbox;
    struct Case {
        const char* name;
        QStringList arguments;
        int exitCode;
        bool usageOnStandardOutput;
    };
    const Case cases[] = {
        {"--help", {QStringLiteral("--help")}, 0, true},
        {"-h", {QStringLiteral("-h")}, 0, true},
        {"an unknown option", {QStringLiteral("--bogus")}, 2, false},
        {"an unknown option after a known one", {QStringLiteral("--no-build"), QStringLiteral("-x")}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished finished = runToEnd(c.arguments, sandbox.environment());
        EXPECT_EQ(finished.exitCode, c.exitCode) << finished.err.toStdString();
        const QString& usage = c.usageOnStandardOutput ? finished.out : finished.err;
        EXPECT_TRUE(usage.contains(QStringLiteral("usage: scripts/run.sh"))) << usage.toStdString();
        // Nothing was made: no application folder, no desktop entry.
        EXPECT_TRUE(sandbox.entries(sandbox.home).isEmpty()) << sandbox.entries(sandbox.home).join(u' ').toStdString();
    }
}

TEST(RunScript, AHomeThatIsNotThereIsNamedInChinese)
{
    Sandbox sandbox;
    QProcessEnvironment environment = sandbox.environment();
    const QString missing = sandbox.root.path() + QStringLiteral("/nonexistent");
    environment.insert(QStringLiteral("TARNWICK_HOME"), missing);
    const Finished finished = runToEnd({QStringLiteral("--no-build")}, environment);
    EXPECT_EQ(finished.exitCode, 1);
    EXPECT_EQ(finished.out, QString());
    EXPECT_EQ(finished.err, QStringLiteral("Tarnwick 没有启动：TARNWICK_HOME 指向的文件夹不存在：%1\n").arg(missing));
    EXPECT_FALSE(QFileInfo::exists(missing));
}

// Without a display the window is served by VNC on 127.0.0.1 only and asks
// for a password; the terminal gets one line per start; a second start brings
// the running window to the front; a port someone else holds is refused; and
// Ctrl+C leaves no socket, display, record or temporary folder behind.
TEST(RunScript, WithoutADisplayTheWindowIsServedOnLoopbackWithAPassword)
{
    if (!vncInstalled())
        GTEST_SKIP() << "Xvnc, vncpasswd or xauth is not installed (scripts/install-deps.sh installs them)";
    Sandbox sandbox;
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    QProcessEnvironment environment = sandbox.environment();
    environment.insert(QStringLiteral("TARNWICK_VNC_PORT"), QString::number(port));

    QProcessEnvironment firstEnvironment = environment;
    const QString notPython = sandbox.root.path() + QStringLiteral("/no-python");
    firstEnvironment.insert(QStringLiteral("TARNWICK_PYTHON"), notPython);
    QProcess first;
    const QStringList lines = startUntilTheWindowOpens(first, firstEnvironment);
    ASSERT_FALSE(lines.isEmpty()) << first.readAllStandardError().toStdString();
    const auto stopFirst = qScopeGuard([&] {
        if (first.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(first.processId()), SIGINT);
            if (!first.waitForFinished(60000))
                first.kill();
        }
    });
    // The replaced interpreter is named once, then the window's line.
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("TARNWICK_PYTHON（%1）不是可用的 Python 3 程序；邮件处理程序改用 /").arg(notPython)))
        << lines[0].toStdString();
    const QRegularExpressionMatch where
        = QRegularExpression(QStringLiteral("VNC 127\\.0\\.0\\.1:(\\d+)，密码 (\\S{8})（")).match(lines[1]);
    ASSERT_TRUE(where.hasMatch()) << lines[1].toStdString();
    EXPECT_EQ(where.captured(1).toUInt(), port);
    EXPECT_TRUE(lines[1].contains(QStringLiteral("ssh -L %1:127.0.0.1:%1").arg(port))) << lines[1].toStdString();

    // Bound to 127.0.0.1 only, and asking for a password (VNC authentication,
    // type 2) with no way in without one (type 1).
    const QString ipv4Loopback = QStringLiteral("0100007F");
    const QString ipv6Loopback = QStringLiteral("00000000000000000000000001000000");
    const QStringList listeners = listenersOn(port);
    EXPECT_TRUE(listeners.contains(ipv4Loopback)) << listeners.join(u' ').toStdString();
    for (const QString& listener : listeners)
        EXPECT_TRUE(listener == ipv4Loopback || listener == ipv6Loopback) << listener.toStdString();
    const QByteArray types = securityTypesAt(port);
    EXPECT_EQ(types, QByteArray("\x02", 1)) << types.toHex().toStdString();
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        QTcpSocket outside;
        outside.connectToHost(address, port);
        EXPECT_FALSE(outside.waitForConnected(3000)) << address.toString().toStdString();
    }

    // A second start: one line, and the running window comes to the front.
    const Finished second = runToEnd({QStringLiteral("--no-build")}, environment);
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_EQ(second.out, QStringLiteral("Tarnwick 已在运行：已把它的窗口带到最前面。\n"));
    EXPECT_EQ(second.err, QString());

    // A port held by someone else: refused, with the reason.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    QProcessEnvironment heldEnvironment = environment;
    heldEnvironment.insert(QStringLiteral("TARNWICK_VNC_PORT"), QString::number(holder.serverPort()));
    const Finished held = runToEnd({QStringLiteral("--no-build")}, heldEnvironment);
    EXPECT_EQ(held.exitCode, 1);
    EXPECT_EQ(held.out, QString());
    EXPECT_EQ(held.err, QStringLiteral("Tarnwick 没有启动：VNC 端口 %1 已被别的程序占用；用 TARNWICK_VNC_PORT 指定另一个端口。\n")
                            .arg(holder.serverPort()));

    // Ctrl+C: the window, the display and everything made for them go.
    ::kill(static_cast<pid_t>(first.processId()), SIGINT);
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_TRUE(listenersOn(port).isEmpty());
    EXPECT_TRUE(sandbox.entries(sandbox.runtime).isEmpty()) << sandbox.entries(sandbox.runtime).join(u' ').toStdString();
    EXPECT_TRUE(sandbox.entries(sandbox.temporary).isEmpty())
        << sandbox.entries(sandbox.temporary).join(u' ').toStdString();
    // The application's diagnostics went to its log, not to the terminal.
    EXPECT_EQ(QString::fromUtf8(first.readAllStandardOutput()), QString());
    // ... in the folder of its logs, the mail home's own in the user's state
    // folder, as the application finds it; nothing went into the mail home.
    Platform::setHomeDirectoryOverride(sandbox.mailHome);
    const QString key = Platform::mailHomeKey();
    Platform::setHomeDirectoryOverride({});
    const QString log
        = sandbox.home + QStringLiteral("/.local/state/Tarnwick/") + key + QStringLiteral("/standard-output.log");
    EXPECT_TRUE(QFileInfo(log).size() > 0) << log.toStdString();
    EXPECT_TRUE(sandbox.entries(sandbox.mailHome).isEmpty())
        << sandbox.entries(sandbox.mailHome).join(u' ').toStdString();
}

// The session-bus programs (dbus-launch, dbus-daemon) still running that were
// started for the given home: a bus started for a program inherits its
// environment, and this home is the test's own.
QList<pid_t> busProcessesStartedFor(const QString& home)
{
    QList<pid_t> found;
    const QByteArray marker = "HOME=" + QFile::encodeName(home);
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&number));
        if (!number)
            continue;
        QFile name(QStringLiteral("/proc/%1/comm").arg(entry));
        if (!name.open(QIODevice::ReadOnly))
            continue;
        const QByteArray program = name.readAll().trimmed();
        if (program != "dbus-daemon" && program != "dbus-launch")
            continue;
        QFile environment(QStringLiteral("/proc/%1/environ").arg(entry));
        if (environment.open(QIODevice::ReadOnly) && environment.readAll().split('\0').contains(marker))
            found << pid;
    }
    return found;
}

// Started where no session bus runs (no DBUS_SESSION_BUS_ADDRESS, nothing at
// $XDG_RUNTIME_DIR/bus) on a display of its own, where libdbus would start a
// bus for whatever asks for one (dbus-launch, a dbus-daemon that outlives the
// window, a socket in /tmp): neither the window nor a second start starts one,
// and none is left once the window has gone.
TEST(RunScript, WithoutASessionBusTheWindowStartsNoneAndLeavesNone)
{
    if (!vncInstalled())
        GTEST_SKIP() << "Xvnc, vncpasswd or xauth is not installed (scripts/install-deps.sh installs them)";
    if (!QFileInfo(QStringLiteral("/usr/bin/dbus-launch")).isExecutable())
        GTEST_SKIP() << "no dbus-launch, so no bus could be started (scripts/install-deps.sh installs dbus-x11)";
    Sandbox sandbox;
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    QProcessEnvironment environment = sandbox.environment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("TARNWICK_VNC_PORT"), QString::number(port));
    const auto endStrays = qScopeGuard([&] {
        for (const pid_t pid : busProcessesStartedFor(sandbox.home))
            ::kill(pid, SIGTERM);
    });

    QProcess first;
    const QStringList lines = startUntilTheWindowOpens(first, environment);
    const auto stopFirst = qScopeGuard([&] {
        if (first.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(first.processId()), SIGINT);
            if (!first.waitForFinished(60000))
                first.kill();
        }
    });
    ASSERT_FALSE(lines.isEmpty()) << first.readAllStandardError().toStdString();
    ASSERT_TRUE(lines.last().startsWith(QStringLiteral("Tarnwick 的窗口已打开"))) << lines.join(u'\n').toStdString();
    const Finished second = runToEnd({QStringLiteral("--no-build")}, environment);
    EXPECT_EQ(second.out, QStringLiteral("Tarnwick 已在运行：已把它的窗口带到最前面。\n"));
    EXPECT_EQ(busProcessesStartedFor(sandbox.home).size(), 0) << "while the window runs";

    ::kill(static_cast<pid_t>(first.processId()), SIGINT);
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(busProcessesStartedFor(sandbox.home).size(), 0) << "once the window has gone";
    // dbus-launch notes every bus it starts for a display in the home.
    EXPECT_FALSE(QFileInfo::exists(sandbox.home + QStringLiteral("/.dbus")));
    EXPECT_TRUE(sandbox.entries(sandbox.runtime).isEmpty())
        << sandbox.entries(sandbox.runtime).join(u' ').toStdString();
    EXPECT_TRUE(sandbox.entries(sandbox.temporary).isEmpty())
        << sandbox.entries(sandbox.temporary).join(u' ').toStdString();
}

// Another local user made tarnwick-<uid> in the shared temporary folder first
// (and there is no runtime folder): the window is still served, from a
// private folder made for this start, and that folder goes with the window.
TEST(RunScript, AFolderAnotherUserMadeFirstDoesNotStopTheStart)
{
    if (!vncInstalled())
        GTEST_SKIP() << "Xvnc, vncpasswd or xauth is not installed (scripts/install-deps.sh installs them)";
    Sandbox sandbox;
    const QString taken = QStringLiteral("tarnwick-%1").arg(::getuid());
    const QByteArray takenPath = QFile::encodeName(sandbox.temporary + u'/' + taken);
    ASSERT_EQ(::mkdir(takenPath.constData(), 0700), 0);
    // Root can give it away; anyone else plants a folder that is not private.
    if (::geteuid() == 0)
        ASSERT_EQ(::chown(takenPath.constData(), 65534, 65534), 0);
    else
        ASSERT_EQ(::chmod(takenPath.constData(), 0755), 0);
    QProcessEnvironment environment = sandbox.environment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    environment.insert(QStringLiteral("TARNWICK_VNC_PORT"), QString::number(port));

    QProcess start;
    const QStringList lines = startUntilTheWindowOpens(start, environment);
    const QString line = lines.isEmpty() ? QString() : lines.last();
    const auto stop = qScopeGuard([&] {
        if (start.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(start.processId()), SIGINT);
            if (!start.waitForFinished(60000))
                start.kill();
        }
    });
    EXPECT_TRUE(line.startsWith(QStringLiteral("Tarnwick 的窗口已打开：VNC 127.0.0.1:%1").arg(port)))
        << line.toStdString() << start.readAllStandardError().toStdString();

    ::kill(static_cast<pid_t>(start.processId()), SIGINT);
    ASSERT_TRUE(start.waitForFinished(60000));
    EXPECT_TRUE(listenersOn(port).isEmpty());
    // The other user's folder stays; the start's own folder is gone (Qt's
    // runtime folder of the window, without XDG_RUNTIME_DIR, may remain).
    const QStringList left = sandbox.entries(sandbox.temporary);
    EXPECT_TRUE(left.contains(taken)) << left.join(u' ').toStdString();
    EXPECT_TRUE(left.filter(QStringLiteral("tarnwick-run.")).isEmpty()) << left.join(u' ').toStdString();
}

// A word that names no program, or a home that is no folder, is refused with
// the usage and status 2 before anything is made: it would become the
// handler of every brisklet: link. A program named relative to the caller's
// folder is written into the entry as its absolute path.
TEST(RunScript, TheLinkSchemeRegistrationRefusesAWordThatNamesNoProgram)
{
    Sandbox sandbox;
    const QString program = sandbox.root.path() + QStringLiteral("/bin/tarnwick");
    const QString plainFile = sandbox.root.path() + QStringLiteral("/bin/notes.txt");
    ASSERT_TRUE(QDir().mkpath(sandbox.root.path() + QStringLiteral("/bin")));
    ASSERT_NO_FATAL_FAILURE(writeProgram(program, "#!/bin/sh\n"));
    ASSERT_NO_FATAL_FAILURE(writeProgram(plainFile, "#!/bin/sh\n"));
    QFile::setPermissions(plainFile, QFile::ReadOwner | QFile::WriteOwner);
    const QProcessEnvironment environment = registrationEnvironment(sandbox);
    struct Case {
        const char* name;
        QStringList arguments;
        QString named; // what the refusal names
    };
    const Case cases[] = {
        {"a stray word", {QStringLiteral("hello")}, QStringLiteral("hello")},
        {"a folder", {sandbox.root.path()}, sandbox.root.path()},
        {"a file that is no program", {plainFile}, plainFile},
        {"a stray word as the home", {program, QStringLiteral("hello")}, QStringLiteral("hello")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished finished = runToEnd(script("register-link-scheme.sh"), c.arguments, environment);
        EXPECT_EQ(finished.exitCode, 2) << finished.err.toStdString();
        EXPECT_TRUE(finished.err.contains(c.named)) << finished.err.toStdString();
        EXPECT_TRUE(finished.err.contains(QStringLiteral("usage: scripts/register-link-scheme.sh")))
            << finished.err.toStdString();
        EXPECT_TRUE(sandbox.entries(sandbox.home).isEmpty()) << sandbox.entries(sandbox.home).join(u' ').toStdString();
    }

    QProcess registration;
    registration.setProcessEnvironment(environment);
    registration.setWorkingDirectory(sandbox.root.path());
    registration.start(script("register-link-scheme.sh"), {QStringLiteral("bin/tarnwick"), QStringLiteral("home")});
    ASSERT_TRUE(registration.waitForFinished(60000));
    EXPECT_EQ(registration.exitCode(), 0) << registration.readAllStandardError().toStdString();
    QFile entry(sandbox.home + QStringLiteral("/share/applications/tarnwick.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=env TARNWICK_HOME=%1 %2 %u\n").arg(sandbox.home, program)))
        << text.toStdString();
}

// The desktop entry passes the format's own check, and a link opened through
// it reaches the program with its home, also where xdg-open reads the entry
// without a desktop environment.
TEST(RunScript, TheDesktopEntryIsValidAndOpensLinks)
{
    if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        GTEST_SKIP() << "desktop-file-utils or xdg-utils is not installed (scripts/install-deps.sh installs them)";
    struct Case {
        const char* name;
        QString folder; // where the program lies, below the sandbox
        QString home;
        bool opened; // xdg-open without a desktop splits at blanks: only plain paths work there
    };
    const Case cases[] = {
        {"plain paths", QStringLiteral("bin"), QStringLiteral("mail-home"), true},
        {"a home with a blank", QStringLiteral("bin"), QStringLiteral("mail home"), false},
        {"reserved characters", QStringLiteral("a b\"c$d`e\\f%g'h"), QStringLiteral("home;&|"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        const QString folder = sandbox.root.path() + QLatin1Char('/') + c.folder;
        const QString home = sandbox.root.path() + QLatin1Char('/') + c.home;
        ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(home));
        const QString program = folder + QStringLiteral("/tarnwick");
        const QString called = sandbox.root.path() + QStringLiteral("/called");
        ASSERT_NO_FATAL_FAILURE(
            writeProgram(program, "#!/bin/sh\nprintf '%s|%s' \"$TARNWICK_HOME\" \"$*\" > \"$CALLED\"\n"));
        QProcessEnvironment environment = registrationEnvironment(sandbox);
        environment.insert(QStringLiteral("CALLED"), called);

        QProcess registration;
        registration.setProcessEnvironment(environment);
        registration.start(script("register-link-scheme.sh"), {program, home});
        ASSERT_TRUE(registration.waitForFinished(60000));
        EXPECT_EQ(registration.exitCode(), 0) << registration.readAllStandardError().toStdString();
        const QString entry = sandbox.home + QStringLiteral("/share/applications/tarnwick.desktop");

        QProcess validation;
        validation.start(QStringLiteral("desktop-file-validate"), {entry});
        ASSERT_TRUE(validation.waitForFinished(60000));
        EXPECT_EQ(validation.exitCode(), 0) << validation.readAllStandardOutput().toStdString();
        EXPECT_EQ(validation.readAllStandardOutput(), QByteArray());
        // Its icon is Tarnwick's own drawing, the one the window shows.
        QFile entryFile(entry);
        ASSERT_TRUE(entryFile.open(QIODevice::ReadOnly));
        EXPECT_TRUE(entryFile.readAll().contains("\nIcon=tarnwick\n"));
        QFile icon(sandbox.home + QStringLiteral("/share/icons/hicolor/scalable/apps/tarnwick.svg"));
        QFile drawing(QStringLiteral(TARNWICK_SOURCE_DIR "/ui/kit/appicon/tarnwick.svg"));
        ASSERT_TRUE(icon.open(QIODevice::ReadOnly) && drawing.open(QIODevice::ReadOnly));
        EXPECT_EQ(icon.readAll(), drawing.readAll());

        if (!c.opened)
            continue;
        // xdg-open hands scheme links to the registered entry only with a display set.
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
        QProcess opening;
        opening.setProcessEnvironment(environment);
        opening.start(QStringLiteral("xdg-open"), {QStringLiteral("brisklet://open?path=%2Ftmp")});
        ASSERT_TRUE(opening.waitForFinished(60000));
        EXPECT_EQ(opening.exitCode(), 0) << opening.readAllStandardError().toStdString();
        QFile calledFile(called);
        ASSERT_TRUE(calledFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(calledFile.readAll()), home + QStringLiteral("|brisklet://open?path=%2Ftmp"));
    }
}

} // namespace
