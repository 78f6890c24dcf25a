#include "platform/Workspace.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <mutex>

namespace Platform {
namespace {

bool startDetached(const QString& program, const QStringList& arguments)
{
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        return false;
    return QProcess::startDetached(executable, arguments);
}

#ifndef Q_OS_MACOS
// Runs the program to its end, never past the deadline; true only when it
// exited with success.
bool runToSuccess(const QString& program, const QStringList& arguments, int deadlineMilliseconds)
{
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        return false;
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(executable, arguments);
    if (!process.waitForFinished(deadlineMilliseconds)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
#endif

class SystemWorkspace final : public Workspace {
public:
    bool openFile(const QString& path) override
    {
#ifdef Q_OS_MACOS
        return startDetached(QStringLiteral("open"), {QStringLiteral("--"), path});
#else
        return startDetached(QStringLiteral("xdg-open"), {QUrl::fromLocalFile(path).toString()});
#endif
    }

    bool revealFile(const QString& path) override
    {
#ifdef Q_OS_MACOS
        return startDetached(QStringLiteral("open"), {QStringLiteral("-R"), QStringLiteral("--"), path});
#else
        // The file managers' shared interface selects the item; without it the
        // folder is opened instead. Only a file manager's answer counts: the
        // call itself starts on any desktop, even where none listens.
        const QString uri = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
        if (runToSuccess(QStringLiteral("dbus-send"),
                         {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                          QStringLiteral("--reply-timeout=3000"), QStringLiteral("--dest=org.freedesktop.FileManager1"),
                          QStringLiteral("--type=method_call"), QStringLiteral("/org/freedesktop/FileManager1"),
                          QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
                          QStringLiteral("array:string:") + uri, QStringLiteral("string:")},
                         4000))
            return true;
        return startDetached(QStringLiteral("xdg-open"), {QUrl::fromLocalFile(QFileInfo(path).path()).toString()});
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
