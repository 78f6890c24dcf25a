#include "platform/FullDiskAccess.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

bool canListFolder(const QString& path)
{
    DIR* folder = ::opendir(QFile::encodeName(path).constData());
    if (!folder)
        return false;
    ::closedir(folder);
    return true;
}

bool canReadFirstByte(const QString& path)
{
    // O_NONBLOCK: a FIFO put where a file is expected must not hang the probe.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    ::close(fd);
    // An empty file reads nothing, and is readable: whatever is wrong with it
    // is no permission the user could grant.
    return got >= 0;
}

bool openFullDiskAccessSettings()
{
    // No such settings pane outside macOS; the caller tells the user in words.
    return false;
}

bool canOpenPrivacySettings()
{
#ifdef Q_OS_MACOS
    return true;
#else
    return false;
#endif
}

} // namespace Platform
