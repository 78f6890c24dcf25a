#include "platform/PathContainment.h"

#include "platform/DriveClock.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace Platform {
namespace {

QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// One name at a time, as the system walks a path: a link met on the way is
// followed before the next name is read, so "link/.." is the parent of the
// link's target, not the folder the link sits in.
QByteArray resolve(const QByteArray& path)
{
    const QByteArray absolute = path.startsWith('/') ? path : QFile::encodeName(QDir::currentPath()) + '/' + path;
    QByteArray current = QByteArrayLiteral("/");
    bool existing = true;
    for (const QByteArray& name : absolute.split('/')) {
        if (name.isEmpty() || name == ".")
            continue;
        if (name == "..") {
            current = parentOf(current);
            continue;
        }
        const QByteArray next = current == "/" ? '/' + name : current + '/' + name;
        if (existing) {
            char resolved[PATH_MAX];
            if (::realpath(next.constData(), resolved)) {
                current = resolved;
                continue;
            }
            // Not there (or not reachable as a folder): what follows is a
            // path still to be made.
            existing = false;
        }
        current = next;
    }
    return current;
}

std::mutex identitiesMutex;
std::shared_ptr<const FolderIdentities> identitiesForTests;

// What `path` names now (with `folderOnly`, only a folder): a test's answer
// first, where one is set.
std::optional<FolderIdentity> identityOf(const QByteArray& path, bool folderOnly)
{
    std::shared_ptr<const FolderIdentities> given;
    {
        const std::lock_guard lock(identitiesMutex);
        given = identitiesForTests;
    }
    if (given) {
        if (std::optional<FolderIdentity> answer = (*given)(QFile::decodeName(path)))
            return answer;
    }
    struct stat info {};
    if (::stat(path.constData(), &info) != 0 || (folderOnly && !S_ISDIR(info.st_mode)))
        return std::nullopt;
    return FolderIdentity {quint64(info.st_dev), quint64(info.st_ino)};
}

// Folder numbers are a drive's own: another drive's folder may bear the same.
bool sameFolder(const FolderIdentity& a, const FolderIdentity& b)
{
    return a.device == b.device && a.inode == b.inode;
}

} // namespace

QString resolvedPath(const QString& path)
{
    const AskingTheDrive asking(path, PathQuestion::resolution);
    return QFile::decodeName(resolve(QFile::encodeName(path)));
}

bool pathWithin(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const AskingTheDrive asking(path, PathQuestion::resolution);
    const QByteArray container = resolve(QFile::encodeName(folder));
    const std::optional<FolderIdentity> containerIdentity = identityOf(container, true);
    // QDir::mkpath and its kind read the path cleaned first ("a/../b" as
    // "b"), the system as written: whichever reading a writer takes, it
    // stays outside.
    for (const QString& reading : {path, QDir::cleanPath(path)}) {
        const QByteArray resolved = resolve(QFile::encodeName(reading));
        if (container == "/" || resolved == container || resolved.startsWith(container + '/'))
            return true;
        if (!containerIdentity)
            continue;
        // The folder under another name (a bind mount of it) has another
        // path but the same identity.
        for (QByteArray at = resolved;; at = parentOf(at)) {
            const std::optional<FolderIdentity> identity = identityOf(at, false);
            if (identity && sameFolder(*identity, *containerIdentity))
                return true;
            if (at == "/")
                break;
        }
    }
    return false;
}

void setFolderIdentitiesForTests(FolderIdentities identities)
{
    std::shared_ptr<const FolderIdentities> next;
    if (identities)
        next = std::make_shared<const FolderIdentities>(std::move(identities));
    const std::lock_guard lock(identitiesMutex);
    identitiesForTests = std::move(next);
}

} // namespace Platform
