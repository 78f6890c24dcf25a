/*
 * Writes a file by filling a hidden sibling and renaming it over the target, so both names lie in
 * one folder, as rename() cannot cross file systems.
 */
#include "platform/FileReplace.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileReplace {
namespace {

// One write() may take only part of the data, so the loop resumes at offset; empty data succeeds
// without a call.
bool writeAll(int descriptor, const QByteArray& data)
{
    qsizetype offset = 0;
    while (offset < data.size()) {
        const ssize_t written = ::write(descriptor, data.constData() + offset, size_t(data.size() - offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        offset += written;
    }
    return true;
}

} // namespace

int replace(const QString& target, const QByteArray& data, unsigned mode)
{
    const qsizetype slash = target.lastIndexOf(u'/');
    // "/a" gives an empty folder and so "/.a.XXXXXX", still in the root.
    const QString folder = slash < 0 ? QStringLiteral(".") : target.left(slash);
    const QString name = target.mid(slash + 1);
    QByteArray pattern = QFile::encodeName(folder + QStringLiteral("/.") + name + QStringLiteral(".XXXXXX"));
    // mkstemp puts the chosen name into pattern, which rename and unlink use later.
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0)
        return errno;
    // Cleared so that a write() returning 0 leaves no stale error and ends as EIO.
    errno = 0;
    const bool written = writeAll(descriptor, data) && ::fchmod(descriptor, mode_t(mode)) == 0 && ::fsync(descriptor) == 0;
    // Saved before close() can overwrite errno.
    int failure = written ? 0 : errno;
    ::close(descriptor);
    // rename() replaces a link at the target as a name; it never follows it.
    if (written && ::rename(pattern.constData(), QFile::encodeName(target).constData()) == 0)
        return 0;
    if (written)
        failure = errno;
    ::unlink(pattern.constData());
    // A short write without an error from the system.
    return failure != 0 ? failure : EIO;
}

} // namespace FileReplace
