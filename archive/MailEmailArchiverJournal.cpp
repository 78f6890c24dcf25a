#include "archive/MailEmailArchiverJournal.h"

#include "archive/ArchiveLocationLock.h"
#include "archive/MailEmailArchiverIdentity.h"
#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailEmailArchiverWrites.h"
#include "mailstore/HeaderDecoding.h"
#include "platform/DriveClock.h"
#include "platform/Localization.h"
#include "platform/RegularFileRead.h"
#include "platform/SystemErrors.h"
#include "records/ArchiveIndexWriter.h"
#include "records/CorvaneLogs.h"
#include "records/CorvaneModels.h"
#include "records/CorvaneModelsJson.h"
#include "records/PrettyJson.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QSet>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace MailEmailArchiver {
namespace {

// What an earlier build noted of a copy: its file (inode), its size and the
// time of its last change. It tells the very file unchanged, but any chmod
// or attribute a sync tool adds moves the change time; lines written now
// carry the copy's digest instead, and this only for what reads them back.
struct CopyStamp {
    qint64 inode = -1;
    qint64 size = -1;
    qint64 changedSeconds = 0;
    qint64 changedNanoseconds = 0;

    bool operator==(const CopyStamp&) const = default;
};

struct timespec changeTimeOf(const struct stat& info)
{
#ifdef __APPLE__
    return info.st_ctimespec;
#else
    return info.st_ctim;
#endif
}

std::optional<CopyStamp> stampOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const struct timespec changed = changeTimeOf(info);
    return CopyStamp {qint64(info.st_ino), qint64(info.st_size), qint64(changed.tv_sec), qint64(changed.tv_nsec)};
}

QString journalPath(const QString& root)
{
    return root + u'/' + QLatin1String(journalFileName);
}

void writeLog(QStringList* log, const QString& root, const QString& text)
{
    const QString line = QStringLiteral("[archive] 副本日志 ") + root + QStringLiteral("：") + text;
    MailPerformanceLog::mark(line);
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (log)
        log->append(line);
}

} // namespace

// ---------------------------------------------------------------------------
// Writing

CopyJournal::CopyJournal(const QString& root)
    : m_root(root)
    , m_path(journalPath(root))
{
}

CopyJournal::~CopyJournal()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

QString CopyJournal::refusal(const QString& root, int failure)
{
    if (failure == EROFS)
        return LocationLock::readOnlyReason(root, true);
    return L("无法写入归档位置“%@”的副本日志“.archive-index.json."
             "journal”（它可能是符号链接、文件夹或管道，或属于其他用户）。没有它，中断的归档会留下未登记的副本，因此已"
             "拒绝写入。",
             root);
}

std::optional<QString> CopyJournal::open()
{
    if (m_descriptor >= 0)
        return std::nullopt;
    // Never through a link (a journal written elsewhere protects nothing
    // here), never a FIFO (the open would wait for a reader).
    m_descriptor = ::open(QFile::encodeName(m_path).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    // errno means nothing after an open that succeeded.
    const int failure = m_descriptor < 0 ? errno : 0;
    struct stat info {};
    if (m_descriptor >= 0 && (::fstat(m_descriptor, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
    if (m_descriptor < 0) {
        m_failed = true;
        writeLog(nullptr, m_root,
                 QStringLiteral("无法打开（") + Platform::systemErrorText(failure) + QStringLiteral("），拒绝归档"));
        return refusal(m_root, failure);
    }
    m_keptBytes = info.st_size;
    return std::nullopt;
}

bool CopyJournal::append(const ArchivedEmailRecord& record, const QString& copyPath, const QByteArray& digest)
{
    if (m_failed)
        return false;
    if (m_descriptor < 0 && open().has_value())
        return false;
    // The compact JSON of {"blake2b", "copy", "record"} as its tree's dump()
    // writes it, written straight: every verified copy costs one.
    QByteArray line;
    line.reserve(1024);
    line.append("{\"blake2b\":");
    PrettyJson::appendString(line, digest, PrettyJson::Slashes::unescaped);
    // The stamp lets a build from before the digest register the line too.
    if (const std::optional<CopyStamp> stamp = stampOf(copyPath)) {
        line.append(",\"copy\":[");
        line.append(QByteArray::number(stamp->inode) + ',' + QByteArray::number(stamp->size) + ','
                    + QByteArray::number(stamp->changedSeconds) + ',' + QByteArray::number(stamp->changedNanoseconds));
        line.append(']');
    }
    line.append(",\"record\":");
    ArchiveIndexWriter::appendCompactRecord(line, record);
    line.append('}');
    // The replay would refuse it: the index lists this copy instead.
    if (line.size() > journalLineByteLimit)
        return false;
    line += '\n';
    // One write per line: a kill leaves whole lines and at most a cut last one.
    qsizetype written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(m_descriptor, line.constData() + written, size_t(line.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_failed = true;
            writeLog(nullptr, m_root, QStringLiteral("写入失败，此后每个副本校验后立即保存索引"));
            return false;
        }
        written += n;
    }
    return true;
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

// ---------------------------------------------------------------------------
// Replaying

namespace {

enum class Outcome {
    registered,
    // Proven stale: nothing of the line can be registered, now or later.
    listed, // the index lists the record at that path already
    pathTaken, // another record lists the path, or an earlier line took it
    missing, // no copy at the path
    changed, // the copy there is not the one verified
    // Refused: the line names no copy of this location.
    outside,
    throughLink,
    notACopy,
    // Kept: neither registered nor proven stale.
    tooLong,
    unreadable,
    cut, // the last line of a killed run, or the last one within the bounds
    idTaken,
    unproven,
    // The copy cannot be read now; the journal waits for the next try.
    notNow,
};

bool isStale(Outcome outcome)
{
    return outcome == Outcome::listed || outcome == Outcome::pathTaken || outcome == Outcome::missing
        || outcome == Outcome::changed;
}

bool isRefused(Outcome outcome)
{
    return outcome == Outcome::outside || outcome == Outcome::throughLink || outcome == Outcome::notACopy;
}

// Lines whose record could not be read at all: counted, never logged one by
// one (a journal of tiny lines would otherwise write a log line for each).
bool isUnread(Outcome outcome)
{
    return outcome == Outcome::tooLong || outcome == Outcome::unreadable || outcome == Outcome::cut;
}

QString outcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::registered:
        return QStringLiteral("副本在位且与校验时相同，已登记");
    case Outcome::listed:
        return QStringLiteral("索引已列出这条记录，已过时");
    case Outcome::pathTaken:
        return QStringLiteral("路径已由另一条记录列出，已过时");
    case Outcome::missing:
        return QStringLiteral("副本已不在，已过时");
    case Outcome::changed:
        return QStringLiteral("副本的大小或内容与校验时不同，已过时");
    case Outcome::outside:
        return QStringLiteral("路径在归档位置之外，拒绝");
    case Outcome::throughLink:
        return QStringLiteral("路径经过符号链接，拒绝");
    case Outcome::notACopy:
        return QStringLiteral("路径上不是 .eml 普通文件，拒绝");
    case Outcome::tooLong:
        return QStringLiteral("超过 1 MB，未读取，保留");
    case Outcome::unreadable:
        return QStringLiteral("无法解析，保留");
    case Outcome::cut:
        return QStringLiteral("不完整，保留");
    case Outcome::idTaken:
        return QStringLiteral("记录已列在另一路径下，保留");
    case Outcome::unproven:
        return QStringLiteral("旧版本写的行，无法确认副本就是这封邮件，保留");
    case Outcome::notNow:
        return QStringLiteral("副本现在无法读取，日志留待下次");
    }
    return {};
}

// One line as the run wrote it.
struct JournalLine {
    ArchivedEmailRecord record;
    std::optional<QByteArray> digest;
    std::optional<CopyStamp> stamp;
};

std::optional<JournalLine> parseLine(QByteArrayView bytes)
{
    // Most of what is not a record is told at its first byte, and the rest
    // without an exception: a journal may hold a million such lines.
    const QByteArrayView trimmed = bytes.trimmed();
    if (!trimmed.startsWith('{') || !trimmed.endsWith('}'))
        return std::nullopt;
    try {
        const nlohmann::json entry
            = nlohmann::json::parse(trimmed.begin(), trimmed.end(), nullptr, /*allow_exceptions=*/false);
        if (!entry.is_object())
            return std::nullopt;
        JournalLine line;
        line.record = entry.at("record").get<ArchivedEmailRecord>();
        if (const auto found = entry.find("blake2b"); found != entry.end())
            line.digest = QByteArray::fromStdString(found->get<std::string>());
        if (const auto found = entry.find("copy"); found != entry.end())
            line.stamp = CopyStamp {found->at(0).get<qint64>(), found->at(1).get<qint64>(), found->at(2).get<qint64>(),
                                    found->at(3).get<qint64>()};
        if (!line.digest && !line.stamp)
            return std::nullopt;
        return line;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// The file a digest was worked out for, as its open descriptor tells it: the
// same file unchanged since has the same digest.
struct DigestedFile {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 changedSeconds = 0;
    qint64 changedNanoseconds = 0;

    bool operator==(const DigestedFile&) const = default;
};

size_t qHash(const DigestedFile& file, size_t seed = 0)
{
    return qHashMulti(seed, file.device, file.inode, file.size, file.changedSeconds, file.changedNanoseconds);
}

using DigestCache = QHash<DigestedFile, QByteArray>;

// The digest of the regular file at path, read a piece at a time; none when
// it cannot be read now. Many lines may name one large copy (each with a
// digest it does not have): it is read once.
std::optional<QByteArray> fileDigest(const QString& path, DigestCache& cache)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        return std::nullopt;
    }
    const struct timespec changed = changeTimeOf(info);
    const DigestedFile file {quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size), qint64(changed.tv_sec),
                             qint64(changed.tv_nsec)};
    if (const auto known = cache.constFind(file); known != cache.cend()) {
        ::close(descriptor);
        return *known;
    }
    constexpr qsizetype pieceSize = qsizetype(1) << 20;
    const std::unique_ptr<char[]> piece(new (std::nothrow) char[pieceSize]);
    QCryptographicHash hash(copyDigestAlgorithm);
    bool ok = piece != nullptr;
    while (ok) {
        const ssize_t got = ::read(descriptor, piece.get(), size_t(pieceSize));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        hash.addData(QByteArrayView(piece.get(), got));
    }
    // A file written while it was read is no longer the file its key names.
    struct stat after {};
    const bool unchanged = ::fstat(descriptor, &after) == 0 && after.st_size == info.st_size
        && changeTimeOf(after).tv_sec == changed.tv_sec && changeTimeOf(after).tv_nsec == changed.tv_nsec;
    ::close(descriptor);
    if (!ok)
        return std::nullopt;
    const QByteArray digest = hash.result().toHex();
    if (unchanged)
        cache.insert(file, digest);
    return digest;
}

// Whether the copy's header names the record's Message-ID.
bool holdsMessageID(const QString& path, const std::optional<QString>& messageID)
{
    if (!messageID || messageID->trimmed().isEmpty())
        return false;
    const RegularFileRead::Result head
        = RegularFileRead::read(path, 65536, RegularFileRead::Beyond::cut, RegularFileRead::Links::refuse);
    if (!head.ok())
        return false;
    const std::optional<QString> found = MailDataScanner::decodedHeaderField(QStringLiteral("message-id"), head.bytes);
    auto bare = [](QString id) {
        id = id.trimmed();
        if (id.startsWith(u'<'))
            id.remove(0, 1);
        if (id.endsWith(u'>'))
            id.chop(1);
        return id.trimmed();
    };
    return found && bare(*found) == bare(*messageID);
}

class Replay {
public:
    Replay(const QString& root, EmailArchiveIndex& index)
        : m_root(root)
        , m_index(index)
    {
        for (const ArchivedEmailRecord& record : index.records) {
            m_pathOfID.insert(record.id, record.emlRelativePath);
            m_paths.insert(record.emlRelativePath);
        }
    }

    Outcome decide(QByteArrayView bytes)
    {
        if (bytes.size() > journalLineByteLimit)
            return Outcome::tooLong;
        std::optional<JournalLine> line = parseLine(bytes);
        if (!line)
            return Outcome::unreadable;
        ArchivedEmailRecord& record = line->record;
        const QString& relative = record.emlRelativePath;
        if (const auto listed = m_pathOfID.constFind(record.id); listed != m_pathOfID.cend() && *listed == relative)
            return Outcome::listed;
        if (m_paths.contains(relative))
            return Outcome::pathTaken;
        if (!relative.endsWith(QStringLiteral(".eml"), Qt::CaseInsensitive))
            return Outcome::notACopy;
        const std::optional<QString> copyPath = containedPath(m_root, relative);
        if (!copyPath)
            return Outcome::outside;
        if (passesThroughLink(m_root, relative))
            return Outcome::throughLink;

        struct stat info {};
        if (::lstat(QFile::encodeName(*copyPath).constData(), &info) != 0)
            return errno == ENOENT || errno == ENOTDIR ? Outcome::missing : Outcome::notNow;
        if (!S_ISREG(info.st_mode))
            return Outcome::notACopy;
        if (qint64(info.st_size) != record.sizeBytes || (line->stamp && line->stamp->size != record.sizeBytes))
            return Outcome::changed;
        if (line->digest) {
            const std::optional<QByteArray> digest = fileDigest(*copyPath, m_digests);
            if (!digest)
                return Outcome::notNow;
            if (*digest != *line->digest)
                return Outcome::changed;
        } else if (stampOf(*copyPath) != line->stamp || !holdsMessageID(*copyPath, record.messageIdentifier)) {
            // A line of an earlier build names its copy by file and change
            // time only: without both and the message's own Message-ID in the
            // copy, nothing tells that copy this record's message.
            return Outcome::unproven;
        }
        if (m_pathOfID.contains(record.id))
            return Outcome::idTaken;
        // A line is as trusted as the index beside it: whoever can write the
        // one can write the other. Its digest proves the copy is the one the
        // run verified, unchanged since, not whose message it is; the record
        // is listed as the line gives it, as the index's own records are.
        m_pathOfID.insert(record.id, relative);
        m_paths.insert(relative);
        m_index.records.append(std::move(record));
        return Outcome::registered;
    }

private:
    QString m_root;
    EmailArchiveIndex& m_index;
    QHash<QString, QString> m_pathOfID;
    QSet<QString> m_paths;
    DigestCache m_digests;
};

// "64 MB" for the real bound, bytes for a test's.
QString byteCountText(qint64 bytes)
{
    if (bytes % (qint64(1) << 20) == 0)
        return QStringLiteral("%1 MB").arg(bytes >> 20);
    return QStringLiteral("%1 字节").arg(bytes);
}

bool hasJournal(const QString& root)
{
    const Platform::AskingTheDrive asking;
    struct stat info {};
    return ::lstat(QFile::encodeName(journalPath(root)).constData(), &info) == 0;
}

// A name beside the journal that nothing uses yet, for a journal set aside.
QString asideName(const QString& root)
{
    const QString base
        = journalPath(root) + u'.' + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString candidate = base;
    for (int n = 2;; ++n) {
        struct stat info {};
        if (::lstat(QFile::encodeName(candidate).constData(), &info) != 0 && errno == ENOENT)
            return candidate;
        candidate = base + u'-' + QString::number(n);
    }
}

} // namespace

int registerJournaledCopies(const QString& root, QStringList* log, JournalBounds bounds,
                            QList<ArchivedEmailRecord>* unsaved)
{
    if (!hasJournal(root))
        return 0;
    LocationLock lock;
    if (lock.acquire(root, std::chrono::milliseconds(0)) != LocationLock::Outcome::held || lock.readOnly())
        return 0;
    return registerJournaledCopiesHoldingLock(root, log, bounds, unsaved);
}

int registerJournaledCopiesHoldingLock(const QString& root, QStringList* log, JournalBounds bounds,
                                       QList<ArchivedEmailRecord>* unsaved)
{
    if (!hasJournal(root))
        return 0;
    const QString path = journalPath(root);
    const RegularFileRead::Result read
        = RegularFileRead::read(path, bounds.bytes, RegularFileRead::Beyond::cut, RegularFileRead::Links::refuse);
    if (read.status == RegularFileRead::Status::notRegular) {
        writeLog(log, root, QStringLiteral("不是普通文件（可能是符号链接、文件夹或管道），未读取"));
        return 0;
    }
    if (!read.ok()) {
        writeLog(log, root, QStringLiteral("无法读取，留待下次：") + read.reason);
        return 0;
    }
    // Judged by the size the file had, not by the bytes read: a journal cut
    // by the bound right after a newline reads as whole lines only, and its
    // lines past the bound must still be kept.
    bool beyondBounds = read.fileSize > bounds.bytes;
    if (beyondBounds)
        writeLog(log, root,
                 QStringLiteral("超过 %1（%2 字节），只读取前 %1").arg(byteCountText(bounds.bytes)).arg(read.fileSize));

    std::optional<EmailArchiveIndex> index;
    try {
        index = loadIndex(root);
    } catch (const ArchiveLocationError& error) {
        writeLog(log, root, QStringLiteral("索引无法读取，日志留待下次：") + error.description());
        return 0;
    }
    if (!index)
        index = EmailArchiveIndex::empty();

    Replay replay(root, *index);
    qint64 number = 0, linesRead = 0;
    int added = 0, loggedOneByOne = 0;
    qint64 stale = 0, refused = 0, kept = 0;
    qint64 notParsed = 0, tooLong = 0, cut = 0, firstUnread = 0;
    bool later = false;
    const QByteArrayView bytes(read.bytes);
    qsizetype start = 0;
    while (start < bytes.size()) {
        if (number == bounds.lines) {
            beyondBounds = true;
            writeLog(log, root, QStringLiteral("超过 %1 行，只读取前 %1 行").arg(bounds.lines));
            break;
        }
        qsizetype end = bytes.indexOf('\n', start);
        // The last line of a killed run may be cut, and so is the last one
        // read of a journal beyond its bound: kept, never taken as whole.
        const bool whole = end >= 0;
        if (!whole)
            end = bytes.size();
        const QByteArrayView line = bytes.sliced(start, end - start);
        start = end + 1;
        ++number;
        if (line.trimmed().isEmpty())
            continue;
        ++linesRead;
        const Outcome outcome = whole ? replay.decide(line) : Outcome::cut;
        if (isUnread(outcome)) {
            ++kept;
            ++(outcome == Outcome::tooLong ? tooLong : outcome == Outcome::cut ? cut : notParsed);
            if (firstUnread == 0)
                firstUnread = number;
            continue;
        }
        if (loggedOneByOne < journalLinesLoggedOneByOne) {
            ++loggedOneByOne;
            writeLog(log, root, QStringLiteral("第 %1 行：").arg(number) + outcomeText(outcome));
        }
        if (outcome == Outcome::registered)
            ++added;
        else if (isStale(outcome))
            ++stale;
        else if (isRefused(outcome))
            ++refused;
        else if (outcome == Outcome::notNow)
            later = true;
        else
            ++kept;
    }
    if (firstUnread > 0)
        writeLog(
            log, root,
            QStringLiteral("%1 行无法读取，保留：无法解析 %2 行，超过 1 MB %3 行，不完整 %4 行（第一处是第 %5 行）")
                .arg(notParsed + tooLong + cut)
                .arg(notParsed)
                .arg(tooLong)
                .arg(cut)
                .arg(firstUnread));
    const qint64 decided = linesRead - notParsed - tooLong - cut;
    if (decided > loggedOneByOne)
        writeLog(log, root, QStringLiteral("另有 %1 行的结果只计入总数").arg(decided - loggedOneByOne));

    if (added > 0) {
        index->updatedAt = QDateTime::currentDateTimeUtc();
        try {
            saveIndex(*index, root);
        } catch (const ArchiveLocationError& error) {
            writeLog(log, root, QStringLiteral("索引未能保存，日志留待下次：") + error.description());
            // The replay appended them after the records the index held.
            if (unsaved)
                *unsaved = index->records.mid(index->records.size() - added);
            return 0;
        }
    }
    writeLog(log, root,
             QStringLiteral("共 %1 行：登记 %2，已过时 %3，拒绝 %4，保留 %5")
                 .arg(linesRead)
                 .arg(added)
                 .arg(stale)
                 .arg(refused)
                 .arg(kept));
    if (later)
        return added;
    const QByteArray native = QFile::encodeName(path);
    if (kept == 0 && !beyondBounds) {
        (void)::unlink(native.constData());
        return added;
    }
    // Lines that may still name an unlisted copy are never deleted; set aside,
    // they no longer hold the name a run journals under.
    const QString aside = asideName(root);
    if (::rename(native.constData(), QFile::encodeName(aside).constData()) == 0)
        writeLog(log, root, QStringLiteral("已移到“%1”，未登记的行保留在那里").arg(aside));
    else
        writeLog(log, root, QStringLiteral("无法移开，留在原处"));
    return added;
}

} // namespace MailEmailArchiver
