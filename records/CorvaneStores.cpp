#include "records/CorvaneStores.h"

#include "records/ScanCacheEncoding.h"

#include "platform/WholeFileWrite.h"
#include "records/ArchiveIndexReader.h"
#include "records/CorvaneAppSupport.h"
#include "records/CorvaneModelsJson.h"
#include "records/JsonCoding.h"
#include "records/OrderedFileWrites.h"
#include "records/ScanCacheDecoding.h"
#include "records/ScanCacheFormat.h"

#include "platform/LargeBuffers.h"
#include "platform/RegularFileRead.h"
#include "platform/Localization.h"
#include "platform/SystemErrors.h"
#include "platform/Tasks.h"

#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// ---------------------------------------------------------------------------
// The two cache records of their own

void to_json(nlohmann::json& json, const MailAccountCache& cache)
{
    json = nlohmann::json::object();
    JsonCoding::write(json, "cachedAt", cache.cachedAt);
    JsonCoding::write(json, "mailRootPath", cache.mailRootPath);
    JsonCoding::write(json, "accounts", cache.accounts);
    // Only a reading in part is written: a file without the key was read whole.
    if (cache.indexReadInPart)
        JsonCoding::write(json, "indexReadInPart", true);
}

void from_json(const nlohmann::json& json, MailAccountCache& cache)
{
    JsonCoding::requireObject(json, "MailAccountCache");
    MailAccountCache read;
    read.cachedAt = JsonCoding::readRequired<QDateTime>(json, "cachedAt");
    read.mailRootPath = JsonCoding::readRequired<QString>(json, "mailRootPath");
    read.accounts = JsonCoding::readRequired<QList<MailDataScanner::MailAccount>>(json, "accounts");
    read.indexReadInPart = JsonCoding::readOptional<bool>(json, "indexReadInPart").value_or(false);
    cache = std::move(read);
}

void to_json(nlohmann::json& json, const ArchivedOriginalPresenceCache& cache)
{
    json = nlohmann::json::object();
    JsonCoding::write(json, "cachedAt", cache.cachedAt);
    JsonCoding::write(json, "signature", cache.signature);
    nlohmann::json statuses = nlohmann::json::object();
    for (auto it = cache.statusesByEntryID.cbegin(); it != cache.statusesByEntryID.cend(); ++it)
        statuses[it.key().toStdString()] = JsonCoding::encodeValue(it.value());
    json["statusesByEntryID"] = std::move(statuses);
    if (cache.contentMatchRule != 1)
        JsonCoding::write(json, "contentMatchRule", cache.contentMatchRule);
}

void from_json(const nlohmann::json& json, ArchivedOriginalPresenceCache& cache)
{
    JsonCoding::requireObject(json, "ArchivedOriginalPresenceCache");
    ArchivedOriginalPresenceCache read;
    read.cachedAt = JsonCoding::readRequired<QDateTime>(json, "cachedAt");
    read.signature = JsonCoding::readRequired<QString>(json, "signature");
    const nlohmann::json& statuses = JsonCoding::requiredMember(json, "statusesByEntryID");
    JsonCoding::requireObject(statuses, "statusesByEntryID");
    read.statusesByEntryID.reserve(static_cast<qsizetype>(statuses.size()));
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it) {
        ArchivedOriginalPresenceStatus status {};
        JsonCoding::decodeValue(it.value(), status);
        read.statusesByEntryID.insert(QString::fromStdString(it.key()), status);
    }
    read.contentMatchRule = JsonCoding::readOptional<int>(json, "contentMatchRule").value_or(1);
    cache = std::move(read);
}

// ---------------------------------------------------------------------------
// Errors

namespace {

// Read and write failures carry the system's reason, already in Chinese.
QString withReason(const QString& sentence, const QString& reason)
{
    return reason.isEmpty() ? sentence : sentence + reason + L("。");
}

} // namespace

CacheStoreError::CacheStoreError(Case errorCase, QString fileName, QString detail)
    : m_case(errorCase)
    , m_fileName(std::move(fileName))
    , m_detail(std::move(detail))
    , m_what((description() + QStringLiteral(" (") + m_detail + QLatin1Char(')')).toStdString())
{
}

QString CacheStoreError::description() const
{
    switch (m_case) {
    case Case::folderUnavailable:
        return L("无法访问应用文件夹：%@", m_detail);
    case Case::readFailed:
        return withReason(L("无法读取缓存文件“%@”。", m_fileName), m_detail);
    case Case::damaged:
        return L("缓存文件“%@”已损坏或格式不符。", m_fileName);
    case Case::changedWhileRead:
        return L("缓存文件“%@”在读取时被其他程序改动，没有读取；扫描一次即可重新生成。", m_fileName);
    case Case::otherVersion:
        return L("缓存文件“%@”是其他版本的本 App 保存的，这个版本不读取；扫描一次即可重新生成。", m_fileName);
    case Case::encodeFailed:
        return L("无法编码缓存文件“%@”。", m_fileName);
    case Case::writeFailed:
        return withReason(L("无法写入缓存文件“%@”。", m_fileName), m_detail);
    }
    return {};
}

// ---------------------------------------------------------------------------
// Whole-file load and save

namespace {

QString resolve(const QString& name, bool createDirectory)
{
    try {
        return CorvaneAppSupport::fileURL(name, createDirectory);
    } catch (const CorvaneAppSupport::AppSupportError& error) {
        throw CacheStoreError(CacheStoreError::Case::folderUnavailable, name, error.description());
    }
}

template <typename T>
QByteArray encodeRecord(const T& record)
{
    return JsonCoding::encode(record);
}

enum class Reading { whole, privateCopy };

// `privateCopy` reads a regular file into memory of its own (LargeBuffers::
// FileCopy) whose pages a decoder may give back as it goes: for the hundred
// megabytes of a large scan cache a copy that stands whole beside the decoded
// records costs too much memory. Another program may cut the file short or
// rewrite it in place while it is read (a restore, a sync tool): that is a
// failure of its own, never a half-read file. A decoder that takes a second
// argument is told whether its bytes are such a copy.
template <typename T, typename Decode>
std::optional<T> loadFile(const char* fileName, Decode decode, Reading reading = Reading::whole)
{
    const QString name = QString::fromLatin1(fileName);
    const QString path = resolve(name, false);
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw CacheStoreError(CacheStoreError::Case::readFailed, name, Platform::readFailureText(file, errno));
    const bool ownCopy = reading == Reading::privateCopy && QFileInfo(path).isFile();
    LargeBuffers::FileCopy copy;
    QByteArray bytes;
    if (ownCopy) {
        copy = LargeBuffers::FileCopy::of(file.handle());
        switch (copy.status()) {
        case LargeBuffers::FileCopy::Status::ok:
            break;
        case LargeBuffers::FileCopy::Status::changed:
            throw CacheStoreError(CacheStoreError::Case::changedWhileRead, name, QString());
        case LargeBuffers::FileCopy::Status::outOfMemory:
            throw CacheStoreError(CacheStoreError::Case::readFailed, name, Platform::systemErrorText(ENOMEM));
        case LargeBuffers::FileCopy::Status::readFailed:
            throw CacheStoreError(CacheStoreError::Case::readFailed, name,
                                  Platform::systemErrorText(copy.errorNumber()));
        }
        bytes = copy.bytes();
    } else {
        bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw CacheStoreError(CacheStoreError::Case::readFailed, name, Platform::readFailureText(file, errno));
    }
    try {
        if constexpr (std::is_invocable_v<Decode, const QByteArray&, bool>)
            return decode(bytes, ownCopy && !bytes.isEmpty());
        else
            return decode(bytes);
    } catch (const nlohmann::json::exception& error) {
        throw CacheStoreError(CacheStoreError::Case::damaged, name, QString::fromUtf8(error.what()));
    }
}

template <typename T>
std::optional<T> loadFile(const char* fileName)
{
    return loadFile<T>(fileName, [](const QByteArray& bytes) { return JsonCoding::decode<T>(bytes); });
}

template <typename T, QByteArray (*encode)(const T&) = encodeRecord<T>>
void saveFile(const char* fileName, const T& record)
{
    const QString name = QString::fromLatin1(fileName);
    QByteArray bytes;
    try {
        bytes = encode(record);
    } catch (const nlohmann::json::exception& error) {
        throw CacheStoreError(CacheStoreError::Case::encodeFailed, name, QString::fromUtf8(error.what()));
    }
    if (const auto failure = Platform::writeWholeFile(resolve(name, true), bytes))
        throw CacheStoreError(CacheStoreError::Case::writeFailed, name, *failure);
}

// Large files go to the file as they are encoded instead of as one document:
// `encode` hands each piece of the JSON text to the writer in order. They are
// the caches of a scan and of the library, made again from the mail store and
// the archive folders when one is missing or unreadable: replaced atomically,
// not also synced to the disk, which for a hundred megabytes costs more than
// the whole write.
template <typename Encode>
void saveFileInPieces(const char* fileName, Encode encode)
{
    const QString name = QString::fromLatin1(fileName);
    Platform::WholeFileWriter file(resolve(name, true), Platform::WholeFileWriter::Durability::replaced);
    if (const auto& failure = file.failure())
        throw CacheStoreError(CacheStoreError::Case::writeFailed, name, *failure);
    try {
        (void)encode([&file](const QByteArray& piece) { return file.write(piece); });
    } catch (const nlohmann::json::exception& error) {
        throw CacheStoreError(CacheStoreError::Case::encodeFailed, name, QString::fromUtf8(error.what()));
    }
    if (const auto failure = file.commit())
        throw CacheStoreError(CacheStoreError::Case::writeFailed, name, *failure);
}

QDateTime now()
{
    return QDateTime::currentDateTimeUtc();
}

} // namespace

namespace MailScanCacheStore {

namespace {

std::atomic<quint64> writes{0};
std::atomic<quint64> decodes {0};

// Elements [first, last) of a list appended to `bytes` as their part of the
// text between the brackets of their JSON array (with the comma before them
// unless they start it), the shared coder's compact form.
template <typename T, typename Append>
void appendElements(QByteArray& bytes, const QList<T>& list, qsizetype first, qsizetype last, Append append)
{
    if (first >= last)
        return;
    if (first > 0)
        bytes.append(',');
    // Room for the batch as its first element suggests, and half as much
    // again, so that a buffer used again seldom grows (an outsized first
    // element asks for no more than a few megabytes): growing a megabyte of
    // text step by step copies it into fresh memory again and again.
    constexpr qsizetype mostReserved = 16 * 1024 * 1024;
    const qsizetype before = bytes.size();
    append(bytes, list.at(first));
    const qsizetype expected = before + std::min(mostReserved, (bytes.size() - before) * (last - first));
    if (bytes.capacity() < expected)
        bytes.reserve(before + std::min(mostReserved, (expected - before) * 3 / 2));
    for (qsizetype i = first + 1; i < last; ++i) {
        bytes.append(',');
        append(bytes, list.at(i));
    }
}

// One long array of the document, written element by element into its slot.
struct LongArray {
    QByteArray slot; // "key":[] as the shared coder writes it
    // Appends the elements [first, last) as appendElements does.
    std::function<void(QByteArray& bytes, qsizetype first, qsizetype last)> encode;
    qsizetype count = 0;
    qsizetype perBatch = 0;
};

// The elements of a long array in batches encoded side by side, a window of
// batches at a time, handed to `write` in their order: memory holds a few
// megabytes of encoded text, never the document. Each window is written while
// the next one is encoded. The two windows' buffers take turns and keep their
// room: a hundred megabytes of text pass through the same few megabytes of
// memory instead of each batch faulting in pages of its own.
// Two threads encode and one writes: nobody waits for the file, and encoding
// on every processor took two to three times the processor time of two.
bool writeElements(const LongArray& array, const std::function<bool(const QByteArray&)>& write)
{
    constexpr int encoders = 2;
    const qsizetype batches = (array.count + array.perBatch - 1) / array.perBatch;
    const qsizetype window = encoders * 2;
    std::vector<QByteArray> encoded;
    std::vector<QByteArray> written; // the window before, being written
    bool failed = false;
    const auto writeWindow = [&] {
        for (size_t i = 0; i < written.size() && !failed; ++i) {
            if (!write(written[i]))
                failed = true;
        }
    };
    for (qsizetype start = 0; start < batches; start += window) {
        const qsizetype end = qMin(batches, start + window);
        encoded.resize(size_t(end - start));
        for (QByteArray& buffer : encoded)
            buffer.resize(0);
        // The write takes the first index, so it starts at once beside the
        // encoding. A failure to encode is thrown again here, before anything
        // of its window is written.
        const qsizetype writing = written.empty() ? 0 : 1;
        Tasks::parallelFor(Tasks::utilityPool(), end - start + writing, encoders + int(writing), [&](qsizetype i) {
            if (i < writing) {
                writeWindow();
                return;
            }
            const qsizetype first = (start + i - writing) * array.perBatch;
            array.encode(encoded[size_t(i - writing)], first, qMin(array.count, first + array.perBatch));
        });
        if (failed)
            return false;
        std::swap(written, encoded);
    }
    writeWindow();
    return !failed;
}

// `frame` is the document with the long arrays left empty; each array is
// written into its slot. A slot is found only as a key: a quote inside a text
// is escaped. A frame without each slot exactly once is refused (false before
// anything is written) and the caller encodes the document whole.
std::optional<bool> writeFramed(const QByteArray& frame, std::vector<LongArray> arrays,
                                const std::function<bool(const QByteArray&)>& write)
{
    std::vector<std::pair<qsizetype, const LongArray*>> places;
    for (const LongArray& array : arrays) {
        const qsizetype at = frame.indexOf(array.slot);
        if (at < 0 || frame.indexOf(array.slot, at + 1) >= 0)
            return std::nullopt;
        places.emplace_back(at + array.slot.size() - 1, &array);
    }
    std::sort(places.begin(), places.end());
    qsizetype written = 0;
    for (const auto& [at, array] : places) {
        if (!write(frame.mid(written, at - written)) || !writeElements(*array, write))
            return false;
        written = at;
    }
    return write(frame.mid(written));
}

// The place of a long list in the frame: its key and an empty array.
QByteArray slotOf(std::string_view key)
{
    return '"' + QByteArray(key.data(), qsizetype(key.size())) + QByteArrayLiteral("\":[]");
}

// The cache's bytes to `write`, the long lists streamed: the same document the
// shared coder writes for the record.
// `previews` (by message id) are written in place of the records' own.
bool encodeInPieces(const MailScanCache& cache, const std::function<bool(const QByteArray&)>& write,
                    const QHash<QString, QString>& previews = {})
{
    MailScanCache head;
    head.scannedAt = cache.scannedAt;
    head.summary = cache.summary;
    head.localYearStats = cache.localYearStats;
    head.localAccountYearStats = cache.localAccountYearStats;
    const QString store = ScanCacheFormat::storeOf(cache.messages);
    std::vector<LongArray> arrays;
    arrays.push_back({slotOf(ScanCacheFormat::messagesKey),
                      [&cache, &previews, &store](QByteArray& bytes, qsizetype first, qsizetype last) {
                          appendElements(bytes, cache.messages, first, last,
                                         [&previews, &store](QByteArray& out, const MailMessageRecord& record) {
                                             const auto read = previews.constFind(record.id);
                                             ScanCacheEncoding::appendMessage(
                                                 out, record, read == previews.cend() ? record.preview : *read, store);
                                         });
                      },
                      cache.messages.size(), 1024});
    if (cache.locallyAvailableMessageIDs) {
        head.locallyAvailableMessageIDs = QStringList();
        const QStringList& ids = *cache.locallyAvailableMessageIDs;
        arrays.push_back({slotOf(ScanCacheFormat::localIDsKey),
                          [&ids](QByteArray& bytes, qsizetype first, qsizetype last) {
                              appendElements(bytes, ids, first, last, JsonCoding::appendString);
                          },
                          ids.size(), 8192});
    }
    // The store its messages leave out is written with the rest.
    JsonCoding::Json frame = JsonCoding::encodeValue(head);
    ScanCacheFormat::writeHead(frame, store);
    if (const std::optional<bool> framed = writeFramed(JsonCoding::encode(frame), std::move(arrays), write))
        return *framed;
    return write(JsonCoding::encode(cache));
}

} // namespace

QByteArray encoded(const MailScanCache& cache)
{
    QByteArray bytes;
    encodeInPieces(cache, [&bytes](const QByteArray& piece) {
        bytes += piece;
        return true;
    });
    return bytes;
}

quint64 writeCount()
{
    return writes.load();
}

namespace {

QString notSavedPath(bool createDirectory)
{
    return resolve(QString::fromLatin1(notSavedFileName), createDirectory);
}

// On a full disk even this small file may find no room for its text: then
// it is left empty, which still needs no room but its name.
void noteNotSaved(const QString& reason)
{
    try {
        const QString path = notSavedPath(true);
        if (!Platform::writeWholeFile(path, reason.toUtf8()))
            return;
        QFile empty(path);
        (void)empty.open(QIODevice::WriteOnly | QIODevice::Truncate);
    } catch (const CacheStoreError&) {
    }
}

void clearNotSaved()
{
    try {
        (void)QFile::remove(notSavedPath(false));
    } catch (const CacheStoreError&) {
    }
}

} // namespace

std::optional<QString> notSaved()
{
    QString path;
    try {
        path = notSavedPath(false);
    } catch (const CacheStoreError&) {
        return std::nullopt;
    }
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    const RegularFileRead::Result read = RegularFileRead::read(path, 4096, RegularFileRead::Beyond::cut);
    return read.ok() ? QString::fromUtf8(read.bytes).trimmed() : QString();
}

void save(const QList<MailMessageRecord>& messages, const MailScanSummary& summary,
          const std::optional<QSet<QString>>& locallyAvailableMessageIDs,
          const std::optional<QList<YearStat>>& localYearStats,
          const std::optional<QList<AccountYearStatGroup>>& localAccountYearStats,
          const QHash<QString, QString>& previews)
{
    QStringList availableIDs;
    if (locallyAvailableMessageIDs) {
        availableIDs = QStringList(locallyAvailableMessageIDs->cbegin(), locallyAvailableMessageIDs->cend());
    } else {
        QSet<QString> seen;
        for (const MailMessageRecord& message : messages) {
            if (!seen.contains(message.id) && message.isLocallyAvailable()) {
                seen.insert(message.id);
                availableIDs.append(message.id);
            }
        }
    }

    MailScanCache cache;
    cache.scannedAt = now();
    cache.summary = summary;
    cache.messages = messages;
    cache.locallyAvailableMessageIDs = availableIDs;
    cache.localYearStats = localYearStats;
    cache.localAccountYearStats = localAccountYearStats;

    // A hundred thousand messages are over a hundred megabytes of JSON: they
    // go to the file as they are encoded instead of as one document.
    try {
        saveFileInPieces(fileName,
                         [&cache, &previews](const auto& write) { return encodeInPieces(cache, write, previews); });
    } catch (const CacheStoreError& error) {
        noteNotSaved(error.description());
        throw;
    }
    ++writes;
    clearNotSaved();

    if (!localYearStats || !localAccountYearStats)
        return;
    try {
        MailHomeSnapshotStore::save(
            MailHomeSnapshotStore::snapshotOf(cache.scannedAt, summary, *localYearStats, *localAccountYearStats));
    } catch (const CacheStoreError&) {
        // The snapshot only speeds up the next start; the scan cache is saved.
    }
}

quint64 decodeCount()
{
    return decodes.load();
}

std::optional<MailScanCache> load(std::optional<QString>* whyNone)
{
    try {
        return loadFile<MailScanCache>(
            fileName,
            [](const QByteArray& bytes, bool ownCopy) {
                ++decodes;
                return ScanCacheDecoding::decode(
                    bytes, ownCopy ? ScanCacheDecoding::Bytes::releasable : ScanCacheDecoding::Bytes::kept);
            },
            Reading::privateCopy);
    } catch (const ScanCacheFormat::UnknownVersion& other) {
        // Written by another version in a form this one does not know: no
        // cache, and the next scan writes it again in this one's form.
        qWarning("[Tarnwick][cache] %s is of version %s, not %d: read as no cache", fileName, other.found().c_str(),
                 ScanCacheFormat::version);
        if (whyNone)
            *whyNone = CacheStoreError(CacheStoreError::Case::otherVersion, QString::fromLatin1(fileName),
                                       QString::fromStdString(other.found()))
                           .description();
        return std::nullopt;
    }
}

} // namespace MailScanCacheStore

namespace MailHomeSnapshotStore {

MailHomeSnapshot snapshotOf(const QDateTime& scannedAt, const MailScanSummary& summary,
                            const QList<YearStat>& localYearStats,
                            const QList<AccountYearStatGroup>& localAccountYearStats)
{
    MailHomeSnapshot snapshot;
    snapshot.scannedAt = scannedAt;
    snapshot.summary = summary;
    for (const YearStat& year : localYearStats) {
        snapshot.localMessageCount += year.messageCount;
        snapshot.localMessageBytes += year.messageBytes;
    }
    snapshot.localYearStats = localYearStats;
    snapshot.localAccountYearStats = localAccountYearStats;
    return snapshot;
}

bool isConsistent(const MailHomeSnapshot& snapshot)
{
    const auto sound = [](const YearStat& year) {
        return year.messageCount >= 0 && year.withAttachmentCount >= 0 && year.withAttachmentCount <= year.messageCount
            && year.messageBytes >= 0;
    };
    qint64 count = 0;
    qint64 bytes = 0;
    for (const YearStat& year : snapshot.localYearStats) {
        if (!sound(year))
            return false;
        count += year.messageCount;
        bytes += year.messageBytes;
    }
    if (count != snapshot.localMessageCount || bytes != snapshot.localMessageBytes)
        return false;
    for (const AccountYearStatGroup& group : snapshot.localAccountYearStats) {
        qint64 groupCount = 0;
        for (const YearStat& year : group.years) {
            if (!sound(year))
                return false;
            groupCount += year.messageCount;
        }
        // Undated messages count in the group but in none of its years.
        if (groupCount > group.messageCount)
            return false;
    }
    return true;
}

void save(const MailHomeSnapshot& snapshot)
{
    saveFile(fileName, snapshot);
}

std::optional<MailHomeSnapshot> load()
{
    return loadFile<MailHomeSnapshot>(fileName);
}

} // namespace MailHomeSnapshotStore

namespace ArchiveLibrarySnapshotStore {

namespace {

// Hands the encoded snapshot to `write` in pieces of about a megabyte, so a
// save never holds the whole file in memory; false from `write` ends it.
bool encodeInPieces(const ArchiveLibrarySnapshot& snapshot, const std::function<bool(const QByteArray&)>& write)
{
    // The JSON tree of a library of 100,000 entries took several hundred
    // megabytes: the entries are written one at a time into the place the
    // shared coder leaves for them (keys sorted, compact), the same bytes.
    nlohmann::json head = nlohmann::json::object();
    JsonCoding::write(head, "archivedBaseIDs", snapshot.archivedBaseIDs);
    JsonCoding::write(head, "cachedAt", snapshot.cachedAt);
    head["entries"] = nlohmann::json::array();
    JsonCoding::write(head, "locations", snapshot.locations);
    const QByteArray frame = JsonCoding::encode(head);
    // A quote inside a text is escaped, so this is found only as the key.
    const QByteArray slot = QByteArrayLiteral("\"entries\":[]");
    const qsizetype at = frame.indexOf(slot);
    if (at < 0)
        return write(JsonCoding::encode(snapshot));
    constexpr qsizetype piece = 1 << 20;
    QByteArray bytes = frame.left(at + slot.size() - 1);
    for (qsizetype i = 0; i < snapshot.entries.size(); ++i) {
        if (i > 0)
            bytes += ',';
        bytes += JsonCoding::encode(JsonCoding::encodeValue(snapshot.entries.at(i)));
        if (bytes.size() >= piece) {
            if (!write(bytes))
                return false;
            bytes.clear();
        }
    }
    bytes += frame.mid(at + slot.size() - 1);
    return write(bytes);
}

} // namespace

QByteArray encoded(const ArchiveLibrarySnapshot& snapshot)
{
    QByteArray bytes;
    encodeInPieces(snapshot, [&bytes](const QByteArray& piece) {
        bytes += piece;
        return true;
    });
    return bytes;
}

void save(const ArchiveLibrarySnapshot& snapshot)
{
    saveFileInPieces(fileName, [&snapshot](const auto& write) { return encodeInPieces(snapshot, write); });
}

std::optional<ArchiveLibrarySnapshot> load()
{
    // Read at start-up on the GUI thread: straight into the entries, without
    // a JSON tree of the whole library.
    return loadFile<ArchiveLibrarySnapshot>(fileName, ArchiveIndexReader::readLibrarySnapshot, Reading::privateCopy);
}

QString snapshotPathForDiagnostics()
{
    try {
        return CorvaneAppSupport::fileURL(QString::fromLatin1(fileName), false);
    } catch (const CorvaneAppSupport::AppSupportError&) {
        return QString::fromLatin1(fileName);
    }
}

} // namespace ArchiveLibrarySnapshotStore

namespace MailAccountCacheStore {

void save(const QList<MailDataScanner::MailAccount>& accounts, const QString& mailRootPath, bool indexReadInPart)
{
    MailAccountCache cache;
    cache.cachedAt = now();
    cache.mailRootPath = mailRootPath;
    cache.accounts = accounts;
    cache.indexReadInPart = indexReadInPart;
    saveFile(fileName, cache);
}

std::optional<MailAccountCache> load(const QString& mailRootPath)
{
    std::optional<MailAccountCache> cache = loadFile<MailAccountCache>(fileName);
    if (!cache || cache->mailRootPath != mailRootPath)
        return std::nullopt;
    return cache;
}

} // namespace MailAccountCacheStore

namespace ArchivedOriginalPresenceCacheStore {

namespace {

OrderedFileWrites& orderedWrites()
{
    static OrderedFileWrites ordered;
    return ordered;
}

} // namespace

quint64 ticket()
{
    return orderedWrites().ticket();
}

void save(const QString& signature, const QHash<QString, ArchivedOriginalPresenceStatus>& statusesByEntryID)
{
    save(signature, statusesByEntryID, ticket());
}

void save(const QString& signature, const QHash<QString, ArchivedOriginalPresenceStatus>& statusesByEntryID,
          quint64 ticket)
{
    ArchivedOriginalPresenceCache cache;
    cache.cachedAt = now();
    cache.signature = signature;
    cache.statusesByEntryID = statusesByEntryID;
    cache.contentMatchRule = contentMatchRule;
    orderedWrites().land(resolve(QString::fromLatin1(fileName), true), ticket, [&] { saveFile(fileName, cache); });
}

void remove(quint64 ticket)
{
    QString path;
    try {
        path = resolve(QString::fromLatin1(fileName), false);
    } catch (const CacheStoreError&) {
        return;
    }
    orderedWrites().land(path, ticket, [&] { (void)QFile::remove(path); });
}

std::optional<QHash<QString, ArchivedOriginalPresenceStatus>> load(const QString& signature)
{
    std::optional<ArchivedOriginalPresenceCache> cache = loadFile<ArchivedOriginalPresenceCache>(fileName);
    if (!cache || cache->signature != signature)
        return std::nullopt;
    if (cache->contentMatchRule < contentMatchRule) {
        for (ArchivedOriginalPresenceStatus& status : cache->statusesByEntryID) {
            if (status == ArchivedOriginalPresenceStatus::missing)
                status = ArchivedOriginalPresenceStatus::unknown;
        }
    }
    return std::move(cache->statusesByEntryID);
}

} // namespace ArchivedOriginalPresenceCacheStore
