#include "state/library/ArchivedAttachmentExtractor.h"

#include "platform/CloudFiles.h"
#include "platform/Localization.h"
#include "platform/Paths.h"
#include "state/ArchivedFiles.h"
#include "state/library/AttachmentRules.h"
#include "worker/MailWorkerClient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ArchivedAttachmentExtractor {

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// A folder of ours: made 0700 when missing; refused when it is a link, not a
// folder, or owned by someone else; its mode is narrowed to 0700.
bool ensurePrivateFolder(const QString& path, QString* why)
{
    const QByteArray name = native(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        if (why)
            *why = QStringLiteral("mkdir failed");
        return false;
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (why)
            *why = QStringLiteral("not a folder of its own (a link?)");
        return false;
    }
    struct stat info {};
    const bool ok = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
                    && ((info.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    if (!ok && why)
        *why = QStringLiteral("owned by another user");
    return ok;
}

// A regular file of ours with at least one byte, not a link.
bool reusable(const QString& path)
{
    struct stat info {};
    return ::lstat(native(path).constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
           && info.st_size >= 1;
}

// The file the worker writes into, beside the target: new, empty, 0600, ours.
// Renamed over the target once complete, so a link planted at the target is
// replaced, never written through, and no partial file is ever visible. Its
// name is short whatever the target's: a name that just fits the file system
// must not overflow it by a suffix.
std::optional<QString> newPrivateFile(const QString& target)
{
    static std::atomic<quint64> made;
    const QString temporary = QFileInfo(target).path() + QStringLiteral("/.part-") + QString::number(::getpid())
                              + u'-' + QString::number(++made, 16);
    const int fd = ::open(native(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt;
    const bool ok = ::fchmod(fd, 0600) == 0;
    if (::close(fd) != 0 || !ok) {
        ::unlink(native(temporary).constData());
        return std::nullopt;
    }
    return temporary;
}

} // namespace

QString messageFolderName(const QString& emlPath)
{
    // The same path gives the same folder in every run; different paths
    // different folders.
    const QByteArray digest = QCryptographicHash::hash(emlPath.toUtf8(), QCryptographicHash::Sha256);
    quint64 value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | quint8(digest.at(i));
    return QString::number(value);
}

QSet<QString> messageFolderNames(const QString& rootPath, const QStringList& emlRelativePaths, bool resolveEach)
{
    QSet<QString> names;
    const QString realRoot = QFileInfo(rootPath).canonicalFilePath();
    for (const QString& relative : emlRelativePaths) {
        const std::optional<QString> listed = lexicalEmlPath(rootPath, relative);
        if (!listed)
            continue;
        names.insert(messageFolderName(*listed));
        if (!realRoot.isEmpty()) {
            if (const std::optional<QString> real = lexicalEmlPath(realRoot, relative))
                names.insert(messageFolderName(*real));
        }
        if (resolveEach) {
            if (const std::optional<QString> real = ArchivedFiles::resolvedArchivedEmail(rootPath, relative))
                names.insert(messageFolderName(*real));
        }
    }
    return names;
}

int removeMessageFolders(const QSet<QString>& names)
{
    if (names.isEmpty())
        return 0;
    const QString base = Platform::applicationCacheFolder(false);
    if (base.isEmpty())
        return 0;
    const QString root = base + QStringLiteral("/TarnwickAttachments");
    struct stat info {};
    if (::lstat(native(root).constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return 0;
    int removed = 0;
    for (const QString& name : names) {
        // A name is one of ours: digits only, never a path.
        if (name.isEmpty() || name.contains(u'/') || name.startsWith(u'.'))
            continue;
        const QString folder = root + u'/' + name;
        // A link planted at a folder's name is removed itself; what it points
        // at is never walked (nor is any link inside a folder).
        if (::lstat(native(folder).constData(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode) ? QDir(folder).removeRecursively() : ::unlink(native(folder).constData()) == 0)
            ++removed;
    }
    return removed;
}

QString description(ExtractionError error, const QString& name)
{
    switch (error) {
    case ExtractionError::missingAttachment:
        return L("没有在归档邮件中找到 ") + name;
    case ExtractionError::unavailable:
        return L("归档邮件尚不可读取");
    case ExtractionError::missing:
        return L("这封归档邮件的文件已找不到了(可能被删除或移动)。可在「⋯」菜单选「从归档库移除」清掉这条记录。");
    case ExtractionError::cacheRefused:
        return L("附件缓存文件夹不可用");
    case ExtractionError::writeFailed:
        return L("无法写入附件缓存");
    case ExtractionError::workerFailed:
        return name;
    }
    return {};
}

std::optional<QString> cacheRoot(QString* why)
{
    const QString base = Platform::applicationCacheFolder(true);
    if (base.isEmpty()) {
        if (why)
            *why = QStringLiteral("no cache folder");
        return std::nullopt;
    }
    const QString root = base + QStringLiteral("/TarnwickAttachments");
    if (!ensurePrivateFolder(root, why))
        return std::nullopt;
    return root;
}

std::optional<QString> lexicalEmlPath(const QString& rootPath, const QString& relativePath)
{
    if (rootPath.isEmpty() || relativePath.isEmpty() || relativePath.startsWith(u'/') || relativePath.contains(QChar()))
        return std::nullopt;
    for (const QString& part : relativePath.split(u'/')) {
        if (part.isEmpty() || part == u"." || part == u"..")
            return std::nullopt;
    }
    QString root = rootPath;
    while (root.size() > 1 && root.endsWith(u'/'))
        root.chop(1);
    return root + u'/' + relativePath;
}

QString targetPath(const QString& root, const QString& emlPath, const Request& request, qsizetype maxNameBytes)
{
    return root + u'/' + messageFolderName(emlPath) + u'/' + QString::number(std::max(request.position, 0))
           + u'/' + AttachmentRules::safeFileName(request.name, maxNameBytes);
}

qsizetype nameByteLimit(const QString& folder)
{
    errno = 0;
    const long limit = ::pathconf(native(folder).constData(), _PC_NAME_MAX);
    return limit > 0 ? qsizetype(std::min<long>(limit, 255)) : 255;
}

Tasks::Stoppable<Prepared> preparedAttachment(const Request& request, const Tasks::Control& control)
{
    using Outcome = Platform::CloudFile::Outcome;
    const std::optional<QString> lexical = lexicalEmlPath(request.archiveRootPath, request.emlRelativePath);
    if (!lexical)
        return Prepared{std::nullopt, description(ExtractionError::missing)};
    // Only a copy the drive calls current is read: an older local version
    // might hold other attachments.
    switch (Platform::CloudFile::ensureLocal(*lexical, false, control)) {
    case Outcome::available:
        break;
    case Outcome::missing:
        return Prepared{std::nullopt, description(ExtractionError::missing)};
    case Outcome::unavailable:
        return Prepared{std::nullopt, description(ExtractionError::unavailable)};
    case Outcome::stopped:
        return Tasks::Stoppable<Prepared>::stopped();
    }
    // Now that it is local: only a regular ".eml" inside its root goes to the worker.
    const std::optional<QString> emlPath =
        ArchivedFiles::resolvedArchivedEmail(request.archiveRootPath, request.emlRelativePath);
    if (!emlPath)
        return Prepared{std::nullopt, description(ExtractionError::missing)};
    const std::optional<QString> root = cacheRoot();
    if (!root)
        return Prepared{std::nullopt, description(ExtractionError::cacheRefused)};
    const QString target = targetPath(*root, *emlPath, request, nameByteLimit(*root));
    const QString messageFolder = QFileInfo(QFileInfo(target).path()).path();
    if (!ensurePrivateFolder(messageFolder, nullptr) || !ensurePrivateFolder(QFileInfo(target).path(), nullptr))
        return Prepared{std::nullopt, description(ExtractionError::cacheRefused)};
    if (reusable(target))
        return Prepared{target, {}};

    const std::optional<QString> temporary = newPrivateFile(target);
    if (!temporary)
        return Prepared{std::nullopt, description(ExtractionError::writeFailed)};
    const QByteArray temporaryName = native(*temporary);
    std::optional<qint64> written;
    try {
        // The worker writes the file itself: the attachment's bytes never
        // pass through this process, whatever their size.
        const qint64 size = QFileInfo(*emlPath).size();
        written = MailWorkerClient::attachmentToFile(request.name, request.partIndex, *emlPath, *temporary,
                                                     MailWorkerClient::scaledAttachmentDataTimeout(size), control);
    } catch (const MailWorkerClient::WorkerError& error) {
        ::unlink(temporaryName.constData());
        if (error.kind() == MailWorkerClient::WorkerError::Case::stopped)
            return Tasks::Stoppable<Prepared>::stopped();
        return Prepared{std::nullopt, error.description()};
    }
    if (!written) {
        ::unlink(temporaryName.constData());
        return Prepared{std::nullopt, description(ExtractionError::missingAttachment, request.name)};
    }
    if (::rename(temporaryName.constData(), native(target).constData()) != 0) {
        ::unlink(temporaryName.constData());
        return Prepared{std::nullopt, description(ExtractionError::writeFailed)};
    }
    return Prepared{target, {}};
}

int clearStaleFiles(const QDateTime& now)
{
    const std::optional<QString> root = cacheRoot();
    if (!root)
        return 0;
    const QDateTime limit = now.addDays(-1);
    int removed = 0;
    // No link is followed: a link found is itself removed, whatever it points at.
    QDirIterator files(*root, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QFileInfo info(files.next());
        struct stat status {};
        if (::lstat(native(info.filePath()).constData(), &status) != 0)
            continue;
        const bool stale = QDateTime::fromSecsSinceEpoch(status.st_mtime, Qt::UTC) < limit;
        if ((stale || S_ISLNK(status.st_mode)) && ::unlink(native(info.filePath()).constData()) == 0)
            ++removed;
    }
    QDirIterator folders(*root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                         QDirIterator::Subdirectories);
    QStringList found;
    while (folders.hasNext())
        found << folders.next();
    // Deepest first, so a message folder goes once its attachment folders have.
    std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& folder : found)
        ::rmdir(native(folder).constData());
    return removed;
}

} // namespace ArchivedAttachmentExtractor
