#include "archive/MailEmailArchiverIndex.h"

#include "archive/MailEmailArchiverWrites.h"
#include "platform/Localization.h"
#include "platform/SystemErrors.h"
#include "records/ArchiveIndexReader.h"
#include "records/CorvaneModelsJson.h"
#include "records/JsonCoding.h"
#include "records/PrettyJson.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MailEmailArchiver {
namespace {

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

// The temporary file lies beside the target so the rename stays on one file
// system and is atomic; its name starts with a dot so a file browser skips it.
// Returns 0, or errno of the step that failed.
int replaceAtomically(const QString& target, const QByteArray& data)
{
    const QString folder = target.left(target.lastIndexOf(u'/'));
    QByteArray pattern = QFile::encodeName(folder + QStringLiteral("/.archive-index.json.XXXXXX"));
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0)
        return errno;
    errno = 0;
    bool written = writeAll(descriptor, data) && ::fchmod(descriptor, 0644) == 0 && ::fsync(descriptor) == 0;
    int failure = written ? 0 : errno;
    ::close(descriptor);
    if (written && ::rename(pattern.constData(), QFile::encodeName(target).constData()) == 0)
        return 0;
    if (written)
        failure = errno;
    ::unlink(pattern.constData());
    // A short write without an error from the system.
    return failure != 0 ? failure : EIO;
}

void hideAndFlush(const QString& path)
{
    const QByteArray nativePath = QFile::encodeName(path);
#ifdef UF_HIDDEN
    struct stat info {};
    if (::stat(nativePath.constData(), &info) == 0)
        (void)::chflags(nativePath.constData(), info.st_flags | UF_HIDDEN);
#endif
    const int descriptor = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor >= 0) {
        (void)::fsync(descriptor);
        ::close(descriptor);
    }
    // The rename is durable only once the folder entry is.
    syncDirectories({path.left(path.lastIndexOf(u'/'))});
}

} // namespace

QString indexPath(const QString& root)
{
    return root + u'/' + QLatin1String(indexFileName);
}

std::optional<EmailArchiveIndex> loadIndex(const QString& root, QByteArray* content)
{
    const QString path = indexPath(root);
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ArchiveLocationError(
            Platform::withSystemReason(L("无法读取归档索引文件“%@”。", path), Platform::readErrorNumber(path)));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        const int failure = errno;
        throw ArchiveLocationError(Platform::withSystemReason(L("无法读取归档索引文件“%@”。", path), failure));
    }
    try {
        EmailArchiveIndex index = ArchiveIndexReader::read(bytes);
        if (content)
            *content = bytes;
        return index;
    } catch (const nlohmann::json::exception&) {
        throw ArchiveLocationError(L("归档索引文件“%@”已损坏，无法读取。", path));
    }
}

QString saveIndex(const EmailArchiveIndex& index, const QString& root)
{
    const QString path = indexPath(root);
    QByteArray encoded;
    try {
        encoded = PrettyJson::write(nlohmann::json(index), PrettyJson::Slashes::unescaped);
    } catch (const nlohmann::json::exception&) {
        throw ArchiveLocationError(L("无法写入归档索引文件“%@”。", path));
    }
    if (const int failure = replaceAtomically(path, encoded))
        throw ArchiveLocationError(Platform::withSystemReason(L("无法写入归档索引文件“%@”。", path), failure));
    hideAndFlush(path);
    return path;
}

} // namespace MailEmailArchiver
