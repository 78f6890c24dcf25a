#include "platform/PathContainment.h"

#include "platform/DriveClock.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <cstdlib>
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

bool sameFolder(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
    struct stat containerInfo {};
    const bool containerThere = ::stat(container.constData(), &containerInfo) == 0 && S_ISDIR(containerInfo.st_mode);
    // QDir::mkpath and its kind read the path cleaned first ("a/../b" as
    // "b"), the system as written: whichever reading a writer takes, it
    // stays outside.
    for (const QString& reading : {path, QDir::cleanPath(path)}) {
        const QByteArray resolved = resolve(QFile::encodeName(reading));
        if (container == "/" || resolved == container || resolved.startsWith(container + '/'))
            return true;
        if (!containerThere)
            continue;
        for (QByteArray at = resolved;; at = parentOf(at)) {
            struct stat info {};
            if (::stat(at.constData(), &info) == 0 && sameFolder(info, containerInfo))
                return true;
            if (at == "/")
                break;
        }
    }
    return false;
}

} // namespace Platform
