// Showing a file in the file manager on Linux: the desktop's helper programs
// are stand-ins on a PATH of their own, each recording how it was called, and
// the file manager a stand-in on a session bus of the test's own.
#include "platform/Workspace.h"

#include "support/FixtureKit.h"

#include <QCoreApplication>
#ifndef Q_OS_MACOS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#endif
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

namespace {

// A program on the test's PATH that writes its arguments, one a line, to
// `<name>.called` and exits with the given code.
void installProgram(const QString& folder, const QString& name, int exitCode)
{
    const QString script = folder + u'/' + name;
    Fixtures::writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.called.tmp\"\n/bin/mv \"$0.called.tmp\" \"$0.called\"\nexit "
                                    + QByteArray::number(exitCode) + "\n");
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// The arguments the program was called with; none when it was not called
// (waiting for a program started detached).
std::optional<QStringList> calledWith(const QString& folder, const QString& name, bool wait)
{
    const QString record = folder + u'/' + name + QStringLiteral(".called");
    QDeadlineTimer deadline(wait ? 20000 : 0);
    while (!QFile::exists(record) && !deadline.hasExpired())
        QThread::msleep(10);
    if (!QFile::exists(record))
        return std::nullopt;
    return QString::fromUtf8(Fixtures::readFile(record)).split(u'\n', Qt::SkipEmptyParts);
}

class ScopedPath {
public:
    explicit ScopedPath(const QString& path)
        : m_previous(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(path));
    }
    ~ScopedPath() { qputenv("PATH", m_previous); }

private:
    QByteArray m_previous;
};

class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : m_name(name)
        , m_previous(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable() { qputenv(m_name, m_previous); }

private:
    const char* m_name;
    QByteArray m_previous;
};

#ifndef Q_OS_MACOS
// The file managers' shared interface, answering every call and noting the
// items it was asked to show.
class FakeFileManager final : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != QLatin1String("org.freedesktop.FileManager1")
            || message.member() != QLatin1String("ShowItems") || message.arguments().size() != 2)
            return false;
        {
            const std::lock_guard lock(m_mutex);
            m_shown << message.arguments().at(0).toStringList();
        }
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    QList<QStringList> shown() const
    {
        const std::lock_guard lock(m_mutex);
        return m_shown;
    }

private:
    mutable std::mutex m_mutex;
    QList<QStringList> m_shown;
};

// A session bus of the test's own, named by DBUS_SESSION_BUS_ADDRESS while it
// lives; with a file manager on it when asked. The file manager answers on a
// thread of its own: the blocking form waits on this one.
class PrivateSessionBus {
public:
    PrivateSessionBus(const QString& daemon, bool withFileManager)
    {
        const QString socket = m_folder.path() + QStringLiteral("/bus");
        const QString config = m_folder.path() + QStringLiteral("/bus.conf");
        Fixtures::writeFile(config,
                            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                            "<busconfig><type>session</type><listen>unix:path="
                                + QFile::encodeName(socket)
                                + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                  "<allow own=\"*\"/></policy></busconfig>\n");
        m_daemon.start(daemon,
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        QDeadlineTimer deadline(20000);
        while (m_daemon.state() != QProcess::NotRunning && !m_daemon.canReadLine() && !deadline.hasExpired())
            m_daemon.waitForReadyRead(100);
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        if (m_address.isEmpty())
            return;
        m_variable.emplace("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
        if (!withFileManager)
            return;
        m_thread.start();
        m_fileManager.moveToThread(&m_thread);
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, connectionName());
        m_serving = bus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &m_fileManager)
            && bus.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }
    ~PrivateSessionBus()
    {
        QDBusConnection::disconnectFromBus(connectionName());
        m_thread.quit();
        m_thread.wait();
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    bool running(bool withFileManager) const { return !m_address.isEmpty() && (!withFileManager || m_serving); }
    // The folder of its socket, named "bus" there as a login session's is.
    QString folder() const { return m_folder.path(); }
    QList<QStringList> shown() const { return m_fileManager.shown(); }

private:
    QString connectionName() const { return QStringLiteral("fake file manager ") + m_address; }

    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    std::optional<ScopedVariable> m_variable;
    QThread m_thread;
    FakeFileManager m_fileManager;
    bool m_serving = false;
};

// An answer of the window's form, waited for on this thread's event loop.
template <typename Ask>
std::optional<bool> answerOf(Ask ask)
{
    std::optional<bool> answer;
    ask([&answer](bool value) { answer = value; });
    QDeadlineTimer deadline(20000);
    while (!answer && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return answer;
}
#endif

} // namespace

#ifndef Q_OS_MACOS
// The file manager is asked on the session bus for the one file, whatever its
// name holds (a comma too); without a bus, or with none listening on it, the
// file's folder is opened instead, in both forms.
TEST(Workspace, RevealingAFileOpensItsFolderWhenNoFileManagerAnswers)
{
    // Found before PATH holds only the test's stand-ins.
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        GTEST_SKIP() << "no dbus-daemon to run a session bus of the test's own";
    enum class Bus { withFileManager, userBusWithFileManager, empty, none, noAddress };
    struct Case {
        const char* name;
        Bus bus;
        bool folderOpener;
        bool done;
        bool folderOpened;
    };
    const Case cases[] = {
        {"a file manager answers", Bus::withFileManager, true, true, false},
        {"a file manager answers on the login session's bus", Bus::userBusWithFileManager, true, true, false},
        {"no file manager listens", Bus::empty, true, true, true},
        {"no session bus", Bus::none, true, true, true},
        {"no session bus, and no address", Bus::noAddress, true, true, true},
        {"nothing to show it with", Bus::none, false, false, false},
    };
    const QString names[]
        = {QStringLiteral("归档 a.eml"), QStringLiteral("Re: 报价, 合同, 发票.eml"), QStringLiteral("a,b.eml")};
    for (const Case& c : cases) {
        for (const bool waiting : {true, false}) {
            for (const QString& name : names) {
                SCOPED_TRACE(std::string(c.name) + (waiting ? ", blocking form, " : ", window's form, ")
                             + name.toStdString());
                QTemporaryDir bin;
                QTemporaryDir files;
                ASSERT_TRUE(bin.isValid() && files.isValid());
                const QString file = files.path() + u'/' + name;
                Fixtures::writeFile(file, "x");
                if (c.folderOpener)
                    installProgram(bin.path(), QStringLiteral("xdg-open"), 0);
                const ScopedPath path(bin.path());
                std::optional<PrivateSessionBus> bus;
                std::optional<ScopedVariable> noBus;
                std::optional<ScopedVariable> runtime;
                const bool fileManager = c.bus == Bus::withFileManager || c.bus == Bus::userBusWithFileManager;
                if (c.bus == Bus::none)
                    noBus.emplace(
                        "DBUS_SESSION_BUS_ADDRESS",
                        QFile::encodeName(QStringLiteral("unix:path=") + bin.path() + QStringLiteral("/no-bus")));
                else if (c.bus == Bus::noAddress) {
                    // Asked for "the session bus" here, libdbus would start one.
                    noBus.emplace("DBUS_SESSION_BUS_ADDRESS", QByteArray());
                    runtime.emplace("XDG_RUNTIME_DIR", QFile::encodeName(files.path()));
                } else
                    bus.emplace(daemon, fileManager);
                ASSERT_TRUE(!bus || bus->running(fileManager));
                if (c.bus == Bus::userBusWithFileManager) {
                    noBus.emplace("DBUS_SESSION_BUS_ADDRESS", QByteArray());
                    runtime.emplace("XDG_RUNTIME_DIR", QFile::encodeName(bus->folder()));
                }
                Platform::setWorkspace(nullptr);

                const std::optional<bool> done = waiting
                    ? std::optional(Platform::workspace().revealFile(file))
                    : answerOf([&](auto answer) { Platform::workspace().revealFile(file, answer); });

                EXPECT_EQ(done, c.done);
                if (bus && fileManager) {
                    EXPECT_EQ(bus->shown(),
                              QList<QStringList> {{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)}});
                }
                const std::optional<QStringList> opened
                    = calledWith(bin.path(), QStringLiteral("xdg-open"), c.folderOpened);
                EXPECT_EQ(opened.has_value(), c.folderOpened);
                if (opened) {
                    EXPECT_EQ(*opened, QStringList {QUrl::fromLocalFile(files.path()).toString()});
                }
            }
        }
    }
}
#endif

#ifndef Q_OS_MACOS
// xdg-open ends with an error when no program takes the file ("xdg-open: no
// method available"): opening it, or showing it without a file manager, is
// then reported as not done, in both forms.
TEST(Workspace, AnOpenTheDesktopCannotPerformIsReported)
{
    struct Case {
        const char* name;
        std::optional<int> opener; // exit code of xdg-open; none: not installed
        bool done;
    };
    const Case cases[] = {
        {"a program takes the file", 0, true},
        {"no program for its type", 3, false},
        {"no opener at all", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir bin;
        QTemporaryDir files;
        ASSERT_TRUE(bin.isValid() && files.isValid());
        const QString file = files.path() + QStringLiteral("/补丁 a.patch");
        Fixtures::writeFile(file, "x");
        if (c.opener)
            installProgram(bin.path(), QStringLiteral("xdg-open"), *c.opener);
        const ScopedPath path(bin.path());
        Platform::setWorkspace(nullptr);
        Platform::Workspace& desktop = Platform::workspace();

        EXPECT_EQ(desktop.openFile(file), c.done);
        EXPECT_EQ(answerOf([&](auto done) { desktop.openFile(file, done); }), c.done);
        EXPECT_EQ(desktop.revealFile(file), c.done);
        EXPECT_EQ(answerOf([&](auto done) { desktop.revealFile(file, done); }), c.done);
        if (c.opener) {
            const std::optional<QStringList> opened = calledWith(bin.path(), QStringLiteral("xdg-open"), false);
            ASSERT_TRUE(opened);
            EXPECT_EQ(*opened, QStringList {QUrl::fromLocalFile(files.path()).toString()});
        }
    }
}
#endif

TEST(Workspace, TextsNameFinderOnTheMacAndTheFileManagerElsewhere)
{
    struct Case {
        const char* text;
        const char* elsewhere;
    };
    const Case cases[] = {
        {"在 Finder 中显示", "在文件管理器中显示"},
        {"在 Finder 中显示归档文件", "在文件管理器中显示归档文件"},
        {"在 Finder 中定位当前 App，便于加入权限列表", "在文件管理器中定位当前 App，便于加入权限列表"},
        {"Finder 会打开它", "文件管理器会打开它"},
        {"在 Mail 中打开原件", "在 Mail 中打开原件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(Platform::namingFileManager(text, true), text);
        EXPECT_EQ(Platform::namingFileManager(text, false), QString::fromUtf8(c.elsewhere));
    }
#ifndef Q_OS_MACOS
    EXPECT_EQ(Platform::namingFileManager(QStringLiteral("在 Finder 中显示")), QStringLiteral("在文件管理器中显示"));
#endif
}

TEST(Workspace, TextsNameTheMacOnTheMacAndThisComputerElsewhere)
{
    struct Case {
        const char* text;
        const char* elsewhere;
    };
    const Case cases[] = {
        {"Apple Mail 占用这台 Mac", "Apple Mail 占用这台电脑"},
        {"这台 Mac 上还有 3 GB", "这台电脑上还有 3 GB"},
        // The mail client's own mailbox name stays: it is what Mail calls it.
        {"在我的 Mac 上", "在我的 Mac 上"},
        {"在 Finder 中显示", "在 Finder 中显示"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(Platform::namingThisComputer(text, true), text);
        EXPECT_EQ(Platform::namingThisComputer(text, false), QString::fromUtf8(c.elsewhere));
    }
#ifndef Q_OS_MACOS
    EXPECT_EQ(Platform::namingThisComputer(QStringLiteral("Apple Mail 占用这台 Mac")),
              QStringLiteral("Apple Mail 占用这台电脑"));
#endif
}
