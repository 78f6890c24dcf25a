#include "archive/MailEmailArchiverJournal.h"

#include "archive/ArchiveLocationLock.h"
#include "archive/MailEmailArchiverIdentity.h"
#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailEmailArchiverWrites.h"
#include "platform/RegularFileRead.h"
#include "records/CorvaneModels.h"
#include "records/CorvaneModelsJson.h"

#include <QDateTime>
#include <QFile>
#include <QSet>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace MailEmailArchiver {
namespace {

// What tells a copy unchanged since its read-back: its file (inode), its
// size, and the time of its last change, which every write and every
// replacement of the file moves and no user can set back.
struct CopyStamp {
    qint64 inode = -1;
    qint64 size = -1;
    qint64 changedSeconds = 0;
    qint64 changedNanoseconds = 0;

    bool operator==(const CopyStamp&) const = default;
};

std::optional<CopyStamp> stampOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
#ifdef __APPLE__
    const struct timespec changed = info.st_ctimespec;
#else
    const struct timespec changed = info.st_ctim;
#endif
    return CopyStamp{qint64(info.st_ino), qint64(info.st_size), qint64(changed.tv_sec), qint64(changed.tv_nsec)};
}

QString journalPath(const QString& root)
{
    return root + u'/' + QLatin1String(journalFileName);
}

bool hasJournal(const QString& root)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(journalPath(root)).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// A journal is a few seconds of records; anything far larger is not one.
constexpr qint64 journalByteLimit = qint64(256) << 20;

} // namespace

CopyJournal::CopyJournal(const QString& root)
    : m_path(journalPath(root))
{
}

CopyJournal::~CopyJournal()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void CopyJournal::append(const ArchivedEmailRecord& record, const QString& copyPath)
{
    if (m_failed)
        return;
    const std::optional<CopyStamp> stamp = stampOf(copyPath);
    if (!stamp)
        return;
    if (m_descriptor < 0) {
        // A journal still there is one the run could not register (its
        // index could not be saved then): its lines stay for the next try.
        m_descriptor = ::open(QFile::encodeName(m_path).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        struct stat info {};
        if (m_descriptor < 0 || ::fstat(m_descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
            m_failed = true;
            return;
        }
        m_keptBytes = info.st_size;
    }
    QByteArray line;
    try {
        nlohmann::json entry;
        entry["record"] = record;
        entry["copy"] = {stamp->inode, stamp->size, stamp->changedSeconds, stamp->changedNanoseconds};
        line = QByteArray::fromStdString(entry.dump());
    } catch (const nlohmann::json::exception&) {
        return;
    }
    line += '\n';
    // One write per line: a kill leaves whole lines and at most a cut last one.
    qsizetype written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(m_descriptor, line.constData() + written, size_t(line.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_failed = true;
            return;
        }
        written += n;
    }
}

void CopyJournal::clear()
{
    if (m_descriptor >= 0 && !m_failed && ::ftruncate(m_descriptor, m_keptBytes) != 0)
        m_failed = true;
}

void CopyJournal::remove()
{
    // A journal this run never opened is not its own to remove.
    if (m_descriptor < 0)
        return;
    clear();
    ::close(m_descriptor);
    m_descriptor = -1;
    if (m_keptBytes > 0)
        return;
    struct stat info {};
    const QByteArray path = QFile::encodeName(m_path);
    if (::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode))
        (void)::unlink(path.constData());
}

int registerJournaledCopies(const QString& root)
{
    if (!hasJournal(root))
        return 0;
    LocationLock lock;
    if (lock.acquire(root, std::chrono::milliseconds(0)) != LocationLock::Outcome::held || lock.readOnly())
        return 0;
    return registerJournaledCopiesHoldingLock(root);
}

int registerJournaledCopiesHoldingLock(const QString& root)
{
    if (!hasJournal(root))
        return 0;
    const QString path = journalPath(root);
    const RegularFileRead::Result read =
        RegularFileRead::read(path, journalByteLimit, RegularFileRead::Beyond::fail, RegularFileRead::Links::refuse);
    if (!read.ok())
        return 0;

    std::optional<EmailArchiveIndex> index;
    try {
        index = loadIndex(root);
    } catch (const ArchiveLocationError&) {
        return 0;
    }
    if (!index)
        index = EmailArchiveIndex::empty();
    QSet<QString> ids, paths;
    for (const ArchivedEmailRecord& record : index->records) {
        ids.insert(record.id);
        paths.insert(record.emlRelativePath);
    }

    int added = 0;
    for (const QByteArray& line : read.bytes.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        ArchivedEmailRecord record;
        CopyStamp noted;
        try {
            const nlohmann::json entry = nlohmann::json::parse(line.toStdString());
            record = entry.at("record").get<ArchivedEmailRecord>();
            const nlohmann::json& copy = entry.at("copy");
            noted = CopyStamp{copy.at(0).get<qint64>(), copy.at(1).get<qint64>(), copy.at(2).get<qint64>(),
                              copy.at(3).get<qint64>()};
        } catch (const nlohmann::json::exception&) {
            // The last line of a killed run may be cut; any other broken line is skipped the same way.
            continue;
        }
        if (ids.contains(record.id) || paths.contains(record.emlRelativePath)
            || !record.emlRelativePath.endsWith(QStringLiteral(".eml"), Qt::CaseInsensitive))
            continue;
        const std::optional<QString> copyPath = containedPath(root, record.emlRelativePath);
        if (!copyPath || passesThroughLink(root, record.emlRelativePath) || noted.size != record.sizeBytes
            || stampOf(*copyPath) != noted)
            continue;
        ids.insert(record.id);
        paths.insert(record.emlRelativePath);
        index->records.append(std::move(record));
        ++added;
    }
    if (added > 0) {
        index->updatedAt = QDateTime::currentDateTimeUtc();
        try {
            saveIndex(*index, root);
        } catch (const ArchiveLocationError&) {
            return 0;
        }
    }
    (void)::unlink(QFile::encodeName(path).constData());
    return added;
}

} // namespace MailEmailArchiver
