#include "state/presence/SameMessage.h"

#include "mailstore/TextDecoding.h"
#include "platform/RegularFileRead.h"
#include "records/ArchiveKeys.h"
#include "state/ArchivedFiles.h"

#include <QCryptographicHash>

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
    const QString id = entry.id();
    const auto known = m_digests.constFind(id);
    if (known != m_digests.cend())
        return *known;
    std::optional<QByteArray> digest;
    if (const std::optional<QString> path
        = ArchivedFiles::resolvedArchivedEmail(entry.locationRootPath, entry.record.emlRelativePath)) {
        const RegularFileRead::Result read = RegularFileRead::read(*path, copyReadLimit, RegularFileRead::Beyond::fail);
        if (read.ok())
            digest = QCryptographicHash::hash(read.bytes, QCryptographicHash::Sha256);
    }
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
    // Entries of one numbered row are one message wherever they are (a
    // message archived again because its file changed since), except the
    // variants of one archive run: made before each variant kept its own
    // row, they carry the row of the first one and are messages of their own.
    // Variants that carry the first one's row are told apart by their bytes
    // only.
    const std::vector<bool> sharedRow = variantsOfSharedRows(entries);
    QHash<QString, std::vector<qsizetype>> byIdentity;
    // Entries that may hold the same bytes: one key and one size.
    QHash<QString, std::vector<qsizetype>> byBaseAndSize;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ArchivedEntry& entry = entries.at(i);
        const QString key = sharedRow[size_t(i)] ? QString() : numberedIdentityKey(entry.record);
        if (!key.isEmpty())
            byIdentity[key].push_back(i);
        byBaseAndSize[ArchiveKeys::stableKey(entry.record) + u'\x1f' + QString::number(entry.record.sizeBytes)]
            .push_back(i);
    }
    for (const std::vector<qsizetype>& alike : std::as_const(byIdentity)) {
        for (size_t a = 0; a < alike.size(); ++a) {
            for (size_t b = a + 1; b < alike.size(); ++b) {
                const ArchivedEntry& one = entries.at(alike[a]);
                const ArchivedEntry& other = entries.at(alike[b]);
                if (one.locationRootPath != other.locationRootPath || one.record.sourceCopiesIdentical
                    || other.record.sourceCopiesIdentical)
                    join(parents, alike[a], alike[b]);
            }
        }
    }
    CopyDigests digests;
    for (const std::vector<qsizetype>& alike : std::as_const(byBaseAndSize)) {
        if (alike.size() < 2)
            continue;
        for (size_t a = 0; a < alike.size(); ++a) {
            for (size_t b = a + 1; b < alike.size(); ++b) {
                const ArchivedEntry& one = entries.at(alike[a]);
                const ArchivedEntry& other = entries.at(alike[b]);
                // Inside one location every record is a message of its own.
                if (one.locationRootPath == other.locationRootPath
                    || rootOf(parents, alike[a]) == rootOf(parents, alike[b]))
                    continue;
                const bool byBytesOnly = sharedRow[size_t(alike[a])] || sharedRow[size_t(alike[b])];
                if (byBytesOnly ? holdSameBytes(one, other, digests) : holdSameMessage(one, other, digests))
                    join(parents, alike[a], alike[b]);
            }
        }
    }
    QStringList messages;
    messages.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i)
        messages << entries.at(rootOf(parents, i)).id();
    return messages;
}

} // namespace SameMessage
