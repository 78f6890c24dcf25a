#include "archive/MailEmailArchiverDeletes.h"

#include "archive/ArchiveLocationLock.h"
#include "archive/MailEmailArchiverIdentity.h"
#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailEmailArchiverWrites.h"
#include "platform/DriveClock.h"
#include "platform/RegularFileRead.h"
#include "records/CorvaneModels.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MailEmailArchiver {
namespace {

const QLatin1StringView setAsideMark(".deleting-");
constexpr qsizetype randomLetters = 6;

bool isLetterOrDigit(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool endsWithRandomLetters(QStringView name, qsizetype count)
{
    if (name.size() < count)
        return false;
    for (qsizetype i = name.size() - count; i < name.size(); ++i) {
        if (!isLetterOrDigit(name[i]))
            return false;
    }
    return true;
}

QString notePath(const QString& root)
{
    return root + u'/' + QLatin1String(deleteNoteFileName);
}

bool nothingAt(const QString& path)
{
    const Platform::AskingTheDrive asking;
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The note's one line: the copy's hidden name, relative to the root.
std::optional<QString> notedAside(const QString& root, bool* noteThere)
{
    *noteThere = !nothingAt(notePath(root));
    if (!*noteThere)
        return std::nullopt;
    // A line longer than any path the system takes is no note of ours.
    const RegularFileRead::Result read
        = RegularFileRead::read(notePath(root), 65536, RegularFileRead::Beyond::fail, RegularFileRead::Links::refuse);
    if (!read.ok())
        return std::nullopt;
    // Cut short by a crash while it was written, it names nothing yet: the
    // copy is moved only once the whole line is on the disk.
    if (!read.bytes.endsWith('\n'))
        return QString();
    return QString::fromUtf8(read.bytes.chopped(1));
}

} // namespace

QString setAsideNameFor(const QString& copyPath)
{
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const qsizetype slash = copyPath.lastIndexOf(u'/');
    const QString head = copyPath.left(slash + 1) + u'.' + copyPath.mid(slash + 1) + setAsideMark;
    QString candidate;
    for (int attempt = 0; attempt < 100; ++attempt) {
        candidate = head;
        for (qsizetype i = 0; i < randomLetters; ++i)
            candidate += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof(letters) - 1))]);
        if (nothingAt(candidate))
            break;
    }
    return candidate;
}

std::optional<QString> copyNameSetAsideAs(const QString& fileName)
{
    if (!fileName.startsWith(u'.') || !endsWithRandomLetters(fileName, randomLetters))
        return std::nullopt;
    const qsizetype markAt = fileName.size() - randomLetters - setAsideMark.size();
    if (markAt <= 1 || QStringView(fileName).sliced(markAt, setAsideMark.size()) != setAsideMark)
        return std::nullopt;
    const QString copyName = fileName.sliced(1, markAt - 1);
    if (copyName.size() <= 4 || !copyName.endsWith(QStringLiteral(".eml"), Qt::CaseInsensitive))
        return std::nullopt;
    return copyName;
}

int writeDeleteNote(const QString& root, const QString& asideRelativePath)
{
    const QByteArray path = QFile::encodeName(notePath(root));
    // Exclusively: a note still there is one its delete could not finish yet.
    const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return errno;
    const QByteArray line = asideRelativePath.toUtf8() + '\n';
    const ssize_t written = ::write(descriptor, line.constData(), size_t(line.size()));
    const int writeError = written < 0 ? errno : (written != line.size() ? ENOSPC : 0);
    const int syncError = writeError == 0 && ::fsync(descriptor) != 0 ? errno : 0;
    ::close(descriptor);
    if (writeError || syncError) {
        (void)::unlink(path.constData());
        return writeError ? writeError : syncError;
    }
    // The note must be on the disk before the copy leaves its name.
    syncDirectories({root});
    return 0;
}

void removeDeleteNote(const QString& root)
{
    (void)::unlink(QFile::encodeName(notePath(root)).constData());
}

InterruptedDelete finishInterruptedDeleteHoldingLock(const QString& root)
{
    bool noteThere = false;
    const std::optional<QString> aside = notedAside(root, &noteThere);
    if (!noteThere)
        return InterruptedDelete::none;
    // Anything but a regular file at the note's name was never written by a
    // delete; it is left alone, and keeps a delete from writing its note.
    if (!aside)
        return InterruptedDelete::kept;
    const qsizetype slash = aside->lastIndexOf(u'/');
    const QString folder = aside->left(slash + 1);
    const std::optional<QString> copyName = copyNameSetAsideAs(aside->mid(slash + 1));
    // A note cut short, or one naming no copy set aside by a delete, guards nothing.
    if (aside->isEmpty() || !copyName) {
        removeDeleteNote(root);
        return InterruptedDelete::none;
    }
    const std::optional<QString> asidePath = containedPath(root, *aside);
    if (!asidePath || passesThroughLink(root, *aside)) {
        removeDeleteNote(root);
        return InterruptedDelete::kept;
    }
    struct stat info {};
    if (::lstat(QFile::encodeName(*asidePath).constData(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return InterruptedDelete::waiting;
        // The delete ended before its copy was moved, or after it was removed.
        removeDeleteNote(root);
        return InterruptedDelete::none;
    }
    if (!S_ISREG(info.st_mode)) {
        removeDeleteNote(root);
        return InterruptedDelete::kept;
    }

    std::optional<EmailArchiveIndex> index;
    try {
        index = loadIndex(root);
    } catch (const ArchiveLocationError&) {
        return InterruptedDelete::waiting;
    }
    // Without an index nothing tells whether the record went: the copy stays.
    if (!index)
        return InterruptedDelete::waiting;
    UsedPaths listed;
    for (const ArchivedEmailRecord& record : std::as_const(index->records))
        listed.insert(record.emlRelativePath);
    const QString copyFolder = asidePath->left(asidePath->lastIndexOf(u'/') + 1);
    if (!listed.contains(folder + *copyName)) {
        if (::unlink(QFile::encodeName(*asidePath).constData()) != 0)
            return InterruptedDelete::waiting;
        syncDirectories({copyFolder});
        removeDeleteNote(root);
        return InterruptedDelete::finished;
    }
    const QString original = copyFolder + *copyName;
    if (!nothingAt(original)) {
        // Not of this delete's making: neither is overwritten.
        removeDeleteNote(root);
        return InterruptedDelete::kept;
    }
    if (::rename(QFile::encodeName(*asidePath).constData(), QFile::encodeName(original).constData()) != 0)
        return InterruptedDelete::waiting;
    syncDirectories({copyFolder});
    removeDeleteNote(root);
    return InterruptedDelete::putBack;
}

namespace {

QFileInfoList indexTemporaries(const QString& root)
{
    const QString prefix = QStringLiteral(".") + QLatin1String(indexFileName) + u'.';
    QFileInfoList found;
    const Platform::AskingTheDrive asking;
    const QFileInfoList entries
        = QDir(root).entryInfoList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (!entry.isSymLink() && entry.isFile() && endsWithRandomLetters(entry.fileName(), randomLetters))
            found << entry;
    }
    return found;
}

} // namespace

void removeStaleIndexTemporaries(const QString& root)
{
    for (const QFileInfo& entry : indexTemporaries(root))
        (void)QFile::remove(entry.filePath());
}

void repairInterruptedWrites(const QString& root)
{
    const bool noted = !nothingAt(notePath(root));
    if (!noted && indexTemporaries(root).isEmpty())
        return;
    LocationLock lock;
    if (lock.acquire(root, std::chrono::milliseconds(0)) != LocationLock::Outcome::held || lock.readOnly())
        return;
    if (noted)
        (void)finishInterruptedDeleteHoldingLock(root);
    removeStaleIndexTemporaries(root);
}

} // namespace MailEmailArchiver
