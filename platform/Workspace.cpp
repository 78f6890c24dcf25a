#include "platform/Workspace.h"

#include "platform/SessionBus.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#ifndef Q_OS_MACOS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#endif

#include <memory>
#include <mutex>

namespace Platform {
namespace {

#ifdef Q_OS_MACOS
bool startDetached(const QString& program, const QStringList& arguments)
{
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        return false;
    return QProcess::startDetached(executable, arguments);
}
#endif

// What a helper program's run says.
enum class Answer {
    succeeded,
    failed, // not found, not started, or ended with an error
    stillRunning // past the deadline
};

// Runs the program to its end, never past the deadline. An opener's own
// words ("xdg-open: no method available…") go to the log as before.
Answer runToAnswer(const QString& program, const QStringList& arguments, int deadlineMilliseconds)
{
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        return Answer::failed;
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(executable, arguments);
    if (!process.waitForStarted(deadlineMilliseconds))
        return Answer::failed;
    if (!process.waitForFinished(deadlineMilliseconds)) {
        // The blocking form cannot leave it behind; a program the opener
        // started is its child and keeps running.
        process.kill();
        process.waitForFinished(1000);
        return Answer::stillRunning;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? Answer::succeeded : Answer::failed;
}

// The same without blocking: the answer comes on the calling thread's event
// loop. An opener still running at the deadline is left to end on its own.
void startForAnswer(const QString& program, const QStringList& arguments, int deadlineMilliseconds,
                    std::function<void(Answer)> done)
{
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty()) {
        done(Answer::failed);
        return;
    }
    auto* process = new QProcess;
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    auto answered = std::make_shared<bool>(false);
    auto answer = [answered, done = std::move(done)](Answer value) {
        if (*answered)
            return;
        *answered = true;
        done(value);
    };
    QObject::connect(process, &QProcess::finished, process,
                     [process, answer](int exitCode, QProcess::ExitStatus status) {
                         answer(status == QProcess::NormalExit && exitCode == 0 ? Answer::succeeded : Answer::failed);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, answer](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        answer(Answer::failed);
        process->deleteLater();
    });
    auto* timer = new QTimer(process);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, process, [answer] { answer(Answer::stillRunning); });
    timer->start(deadlineMilliseconds);
    process->start(executable, arguments);
}

#ifdef Q_OS_MACOS
const QString openerProgram = QStringLiteral("open");
#else
const QString openerProgram = QStringLiteral("xdg-open");

// The file managers' shared interface selects the item. The list goes as a
// list of its own: a file name with a comma stays one item (a list spelt out
// as text for dbus-send's "array:string:" was split at every comma, and the
// file manager was asked for names that do not exist).
QDBusMessage fileManagerShowItems(const QString& path)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    message << QStringList {QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    return message;
}

// The session bus its address names now. Qt's shared session connection is
// made once for the process and stays dead after the bus went away (the
// desktop session restarted); a connection of our own per address is not.
// Where no bus runs there is no connection: Qt's would start a bus.
QDBusConnection sessionBus()
{
    const QString address = sessionBusAddress();
    if (address.isEmpty())
        return QDBusConnection(QStringLiteral("tarnwick-no-session-bus"));
    const QString name = QStringLiteral("tarnwick-session ") + address;
    if (const QDBusConnection existing(name); existing.isConnected())
        return existing;
    QDBusConnection::disconnectFromBus(name);
    return QDBusConnection::connectToBus(address, name);
}

constexpr int fileManagerDeadline = 4000;
#endif

QStringList openArguments(const QString& path)
{
#ifdef Q_OS_MACOS
    return {QStringLiteral("--"), path};
#else
    return {QUrl::fromLocalFile(path).toString()};
#endif
}

QStringList revealArguments(const QString& path)
{
#ifdef Q_OS_MACOS
    return {QStringLiteral("-R"), QStringLiteral("--"), path};
#else
    // Without a file manager that selects, the folder is opened instead.
    return {QUrl::fromLocalFile(QFileInfo(path).path()).toString()};
#endif
}

bool tookIt(Answer answer)
{
    return answer != Answer::failed;
}

class SystemWorkspace final : public Workspace {
public:
    bool openFile(const QString& path) override
    {
        return tookIt(runToAnswer(openerProgram, openArguments(path), desktopOpenerDeadlineMilliseconds));
    }

    bool revealFile(const QString& path) override
    {
#ifndef Q_OS_MACOS
        // Only a file manager's answer counts; without a bus, or with none
        // listening on it, the folder is opened instead.
        if (const QDBusConnection bus = sessionBus(); bus.isConnected()
            && bus.call(fileManagerShowItems(path), QDBus::Block, fileManagerDeadline).type()
                == QDBusMessage::ReplyMessage)
            return true;
#endif
        return tookIt(runToAnswer(openerProgram, revealArguments(path), desktopOpenerDeadlineMilliseconds));
    }

    void openFile(const QString& path, std::function<void(bool)> done) override
    {
        startForAnswer(openerProgram, openArguments(path), desktopOpenerDeadlineMilliseconds,
                       [done = std::move(done)](Answer answer) { done(tookIt(answer)); });
    }

    void revealFile(const QString& path, std::function<void(bool)> done) override
    {
        auto viaOpener = [path, done] {
            startForAnswer(openerProgram, revealArguments(path), desktopOpenerDeadlineMilliseconds,
                           [done](Answer answer) { done(tookIt(answer)); });
        };
#ifdef Q_OS_MACOS
        viaOpener();
#else
        const QDBusConnection bus = sessionBus();
        if (!bus.isConnected()) {
            viaOpener();
            return;
        }
        auto* call = new QDBusPendingCallWatcher(bus.asyncCall(fileManagerShowItems(path), fileManagerDeadline));
        QObject::connect(call, &QDBusPendingCallWatcher::finished, call,
                         [done, viaOpener = std::move(viaOpener)](QDBusPendingCallWatcher* answered) {
                             answered->deleteLater();
                             if (answered->isError())
                                 viaOpener();
                             else
                                 done(true);
                         });
#endif
    }

    bool openURL(const QString& url) override
    {
#ifdef Q_OS_MACOS
        return startDetached(QStringLiteral("open"), {url});
#else
        // No mail client of the platform to hand a message link to.
        Q_UNUSED(url);
        return false;
#endif
    }

    bool hasMailApplication() const override
    {
#ifdef Q_OS_MACOS
        return true;
#else
        return false;
#endif
    }
};

std::mutex& workspaceMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<Workspace>& installedWorkspace()
{
    static std::unique_ptr<Workspace> workspace;
    return workspace;
}

// Texts are written for the Mac; on any other system they name what is there.
constexpr bool onTheMac()
{
#ifdef Q_OS_MACOS
    return true;
#else
    return false;
#endif
}

// The Mac's name for something in a text, put as this system names it;
// Chinese sets a Latin name off with blanks, which go with it.
QString renamedElsewhere(const QString& macText, bool onMac, const QRegularExpression& macName, const QString& here)
{
    if (onMac)
        return macText;
    QString text = macText;
    text.replace(macName, here);
    return text;
}

} // namespace

QString namingFileManager(const QString& finderText, bool onMac)
{
    static const QRegularExpression finder(QStringLiteral(" ?Finder ?"));
    return renamedElsewhere(finderText, onMac, finder, QStringLiteral("文件管理器"));
}

QString namingFileManager(const QString& finderText)
{
    return namingFileManager(finderText, onTheMac());
}

QString namingThisComputer(const QString& macText, bool onMac)
{
    static const QRegularExpression mac(QStringLiteral("这台 Mac ?"));
    return renamedElsewhere(macText, onMac, mac, QStringLiteral("这台电脑"));
}

QString namingThisComputer(const QString& macText)
{
    return namingThisComputer(macText, onTheMac());
}

void Workspace::openFile(const QString& path, std::function<void(bool)> done)
{
    done(openFile(path));
}

void Workspace::revealFile(const QString& path, std::function<void(bool)> done)
{
    done(revealFile(path));
}

Workspace& workspace()
{
    std::lock_guard lock(workspaceMutex());
    std::unique_ptr<Workspace>& current = installedWorkspace();
    if (!current)
        current = std::make_unique<SystemWorkspace>();
    return *current;
}

void setWorkspace(std::unique_ptr<Workspace> replacement)
{
    std::lock_guard lock(workspaceMutex());
    installedWorkspace() = std::move(replacement);
}

} // namespace Platform
