#include "platform/Workspace.h"

#include <QFileInfo>
#include <QProcess>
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
        // folder is opened instead.
        const QString uri = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
        if (startDetached(QStringLiteral("dbus-send"),
                          {QStringLiteral("--session"), QStringLiteral("--dest=org.freedesktop.FileManager1"),
                           QStringLiteral("--type=method_call"), QStringLiteral("/org/freedesktop/FileManager1"),
                           QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
                           QStringLiteral("array:string:") + uri, QStringLiteral("string:")}))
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

} // namespace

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
