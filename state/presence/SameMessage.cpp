#include "state/presence/SameMessage.h"

#include "mailstore/TextDecoding.h"
#include "platform/RegularFileRead.h"
#include "records/ArchiveKeys.h"
#include "records/CopyDigest.h"
#include "state/ArchivedFiles.h"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <vector>

namespace SameMessage {
namespace {

// Copies larger than this are not compared: no mail client keeps a message
// that large whole.
constexpr qint64 copyReadLimit = qint64(512) << 20;

// The smallest index of an entry's group, found with the path halved on the way.
qsizetype rootOf(std::vector<qsizetype>& parents, qsizetype i)
{
    while (parents[size_t(i)] != i) {
        parents[size_t(i)] = parents[size_t(parents[size_t(i)])];
        i = parents[size_t(i)];
    }
    return i;
}

void join(std::vector<qsizetype>& parents, qsizetype one, qsizetype other)
{
    one = rootOf(parents, one);
    other = rootOf(parents, other);
    if (one != other)
        parents[size_t(std::max(one, other))] = std::min(one, other);
}

// The digests of copies whose records keep none (made before records kept
// them), worked out once per file and kept while the application runs: a
// file at the same path with the same size and modification time is taken
// to hold the bytes it held, so a later check reads it no more.
namespace KnownDigests {

struct Known {
    RegularFileRead::FileIdentity file;
    QByteArray digest;
};

std::mutex mutex;
QHash<QString, Known> known; // by the copy's path inside its location, as written

std::optional<QByteArray> of(const ArchivedEntry& entry)
{
    const QString path = ArchivedFiles::archivedEmailPath(entry.record, entry.locationRootPath);
    const RegularFileRead::FileIdentity now = RegularFileRead::identityAt(path);
    if (now.size < 0)
        return std::nullopt;
    {
        const std::lock_guard lock(mutex);
        const auto found = known.constFind(path);
        if (found != known.cend() && found->file == now)
            return found->digest;
    }
    const std::optional<RegularFileRead::Result> read = readCopy(entry.locationRootPath, entry.record.emlRelativePath);
    if (!read)
        return std::nullopt;
    QByteArray digest = CopyDigest::of(read->bytes);
    // Kept for the file the read opened: one written meanwhile is read again.
    if (read->identity == now) {
        const std::lock_guard lock(mutex);
        known.insert(path, Known {read->identity, digest});
    }
    return digest;
}

} // namespace KnownDigests

} // namespace

QString numberedIdentityKey(const ArchivedEmailRecord& record)
{
    if (!record.indexIdentity || !record.indexIdentity->messageID || record.indexIdentity->store.isEmpty())
        return {};
    const MailIndexIdentity& identity = *record.indexIdentity;
    return identity.store + u'\x1f' + QString::number(*identity.messageID) + u'\x1f'
        + TextDecoding::asciiLowerCased(identity.sender) + u'\x1f' + identity.subject + u'\x1f'
        + QString::number(identity.date) + u'\x1f' + QString::number(identity.size);
}

bool mayHoldSameMessage(const ArchivedEntry& one, const ArchivedEntry& other)
{
    if (one.locationRootPath == other.locationRootPath || one.record.sizeBytes != other.record.sizeBytes)
        return false;
    if (!one.record.copyDigest.isEmpty() && one.record.copyDigest == other.record.copyDigest)
        return true;
    const QString key = numberedIdentityKey(one.record);
    if (!key.isEmpty() && key == numberedIdentityKey(other.record))
        return true;
    return ArchiveKeys::stableKey(one.record) == ArchiveKeys::stableKey(other.record);
}

std::optional<RegularFileRead::Result> readCopy(const QString& rootPath, const QString& relativePath)
{
    const std::optional<QString> path = ArchivedFiles::resolvedArchivedEmail(rootPath, relativePath);
    if (!path)
        return std::nullopt;
    RegularFileRead::Result read = RegularFileRead::read(*path, copyReadLimit, RegularFileRead::Beyond::fail);
    if (!read.ok())
        return std::nullopt;
    return read;
}

std::optional<QByteArray> digestReadNow(const ArchivedEntry& entry)
{
    const std::optional<RegularFileRead::Result> read = readCopy(entry.locationRootPath, entry.record.emlRelativePath);
    return read ? std::optional<QByteArray>(CopyDigest::of(read->bytes)) : std::nullopt;
}

std::vector<bool> variantsOfSharedRows(const QList<ArchivedEntry>& entries)
{
    std::vector<bool> shared(size_t(entries.size()), false);
    // Variants are few: only they are keyed.
    QHash<QString, std::vector<qsizetype>> byRow;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ArchivedEntry& entry = entries.at(i);
        if (entry.record.sourceCopiesIdentical)
            continue;
        const QString key = numberedIdentityKey(entry.record);
        if (!key.isEmpty())
            byRow[entry.locationRootPath + u'\x01' + key].push_back(i);
    }
    for (const std::vector<qsizetype>& carrying : std::as_const(byRow)) {
        if (carrying.size() < 2)
            continue;
        for (const qsizetype i : carrying)
            shared[size_t(i)] = true;
    }
    return shared;
}

std::optional<QByteArray> CopyDigests::of(const ArchivedEntry& entry)
{
    if (!entry.record.copyDigest.isEmpty())
        return entry.record.copyDigest;
    const QString id = entry.id();
    const auto known = m_digests.constFind(id);
    if (known != m_digests.cend())
        return *known;
    const std::optional<QByteArray> digest = KnownDigests::of(entry);
    m_digests.insert(id, digest);
    return digest;
}

namespace {

// Whether two copies of one key and size hold the same bytes.
bool holdSameBytes(const ArchivedEntry& one, const ArchivedEntry& other, CopyDigests& digests)
{
    if (one.record.sizeBytes != other.record.sizeBytes
        || ArchiveKeys::stableKey(one.record) != ArchiveKeys::stableKey(other.record))
        return false;
    const std::optional<QByteArray> mine = digests.of(one);
    if (!mine)
        return false;
    const std::optional<QByteArray> theirs = digests.of(other);
    return theirs && *mine == *theirs;
}

} // namespace

bool holdSameMessage(const ArchivedEntry& one, const ArchivedEntry& other, CopyDigests& digests)
{
    const QString key = numberedIdentityKey(one.record);
    if (!key.isEmpty() && key == numberedIdentityKey(other.record))
        return true;
    return holdSameBytes(one, other, digests);
}

QStringList messagesOf(const QList<ArchivedEntry>& entries)
{
    std::vector<qsizetype> parents(size_t(entries.size()));
    std::iota(parents.begin(), parents.end(), qsizetype(0));
    bool joined = false;
    const auto joinTwo = [&](qsizetype one, qsizetype other) {
        join(parents, one, other);
        joined = true;
    };
    // Only entries of one number can hold one numbered row, and only entries
    // of one size one copy's bytes: the texts that compare them are made for
    // those alone, so a library of distinct messages pays for no text.
    QHash<qint64, std::vector<qsizetype>> byNumber;
    QHash<qint64, std::vector<qsizetype>> bySize;
    bool severalLocations = false;
    // Variants that carry the first one's row are told apart by their bytes
    // only.
    const std::vector<bool> sharedRow = variantsOfSharedRows(entries);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ArchivedEntry& entry = entries.at(i);
        if (entry.record.indexIdentity && entry.record.indexIdentity->messageID && !sharedRow[size_t(i)])
            byNumber[*entry.record.indexIdentity->messageID].push_back(i);
        bySize[entry.record.sizeBytes].push_back(i);
        severalLocations = severalLocations || entry.locationRootPath != entries.constFirst().locationRootPath;
    }
    // Entries of one numbered row are one message wherever they are (a
    // message archived again because its file changed since), except the
    // variants of one archive run: made before each variant kept its own
    // row, they carry the row of the first one and are messages of their own.
    for (const std::vector<qsizetype>& alike : std::as_const(byNumber)) {
        if (alike.size() < 2)
            continue;
        QHash<QString, std::vector<qsizetype>> byIdentity;
        for (const qsizetype i : alike)
            byIdentity[numberedIdentityKey(entries.at(i).record)].push_back(i);
        for (const std::vector<qsizetype>& same : std::as_const(byIdentity)) {
            for (size_t a = 0; a < same.size(); ++a) {
                for (size_t b = a + 1; b < same.size(); ++b) {
                    const ArchivedEntry& one = entries.at(same[a]);
                    const ArchivedEntry& other = entries.at(same[b]);
                    if (one.locationRootPath != other.locationRootPath || one.record.sourceCopiesIdentical
                        || other.record.sourceCopiesIdentical)
                        joinTwo(same[a], same[b]);
                }
            }
        }
    }
    // Inside one location every other record is a message of its own.
    if (severalLocations) {
        CopyDigests digests;
        for (const std::vector<qsizetype>& alike : std::as_const(bySize)) {
            if (alike.size() < 2)
                continue;
            const auto root = [&](qsizetype i) -> const QString& { return entries.at(i).locationRootPath; };
            if (std::all_of(alike.cbegin(), alike.cend(), [&](qsizetype i) { return root(i) == root(alike.front()); }))
                continue;
            // Copies whose records keep their digests are one message where
            // the digests agree: nothing is read for them.
            QHash<QByteArray, qsizetype> byDigest;
            std::vector<qsizetype> unkept;
            for (const qsizetype i : alike) {
                const QByteArray& digest = entries.at(i).record.copyDigest;
                if (digest.isEmpty()) {
                    unkept.push_back(i);
                    continue;
                }
                const auto first = byDigest.constFind(digest);
                if (first == byDigest.cend())
                    byDigest.insert(digest, i);
                else if (root(*first) != root(i))
                    joinTwo(*first, i);
            }
            if (unkept.empty())
                continue;
            // A copy made before records kept digests is compared with the
            // copies of its key in other locations, its file read once.
            std::vector<QString> keys(alike.size());
            const auto keyOf = [&](size_t at) -> const QString& {
                if (keys[at].isNull())
                    keys[at] = ArchiveKeys::stableKey(entries.at(alike[at]).record);
                return keys[at];
            };
            for (size_t a = 0; a < alike.size(); ++a) {
                for (size_t b = a + 1; b < alike.size(); ++b) {
                    const qsizetype one = alike[a];
                    const qsizetype other = alike[b];
                    if (!entries.at(one).record.copyDigest.isEmpty() && !entries.at(other).record.copyDigest.isEmpty())
                        continue;
                    if (root(one) == root(other) || rootOf(parents, one) == rootOf(parents, other)
                        || keyOf(a) != keyOf(b))
                        continue;
                    const std::optional<QByteArray> mine = digests.of(entries.at(one));
                    const std::optional<QByteArray> theirs = mine ? digests.of(entries.at(other)) : std::nullopt;
                    if (mine && theirs && *mine == *theirs)
                        joinTwo(one, other);
                }
            }
        }
    }
    if (!joined)
        return {};
    QStringList messages;
    messages.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i)
        messages << entries.at(rootOf(parents, i)).id();
    return messages;
}

} // namespace SameMessage
