// One record per message: the mail client keeps a message in several mailboxes,
// local stores and downloads, and the scan sees each file. Also the countable
// messages the statistics count and the year of each message.
#include "state/scan/ScanRunStore.h"

#include "mailstore/FolderStatistics.h"
#include "mailstore/IndexAccess.h"
#include "platform/TextCompare.h"
#include "state/ScanStatistics.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>
#include <utility>

namespace {

qint64 wholeSecondsSince1970(const std::optional<QDateTime>& date)
{
    if (!date)
        return 0;
    // Truncated toward zero, so a date before 1970 keeps its own second.
    return date->toMSecsSinceEpoch() / 1000;
}

qint64 knownAttachmentBytes(const MailMessageRecord& record)
{
    qint64 total = 0;
    for (const MailAttachmentRecord& attachment : record.attachments)
        total += attachment.estimatedSize.value_or(0);
    return total;
}

} // namespace

QString ScanRunStore::duplicateKey(const MailMessageRecord& record)
{
    return duplicateKey(record, QLocale());
}

QString ScanRunStore::duplicateKey(const MailMessageRecord& record, const QLocale& locale)
{
    if (record.messageIdentifier && !record.messageIdentifier->isEmpty())
        return QStringLiteral("message-id|") + *record.messageIdentifier;
    const QStringView subject = QStringView(record.subject).trimmed();
    const QStringView sender = QStringView(record.sender).trimmed();
    const QStringView recipients = QStringView(record.recipients).trimmed();
    char seconds[24];
    const auto written = std::to_chars(seconds, seconds + sizeof seconds, wholeSecondsSince1970(record.date));
    // Made in one piece, each text lowered straight into it: a key for every
    // message of a scan.
    QString key;
    key.reserve(subject.size() + sender.size() + recipients.size() + 3 + (written.ptr - seconds));
    Platform::appendLowerCase(key, locale, subject);
    key.append(QLatin1Char('|'));
    Platform::appendLowerCase(key, locale, sender);
    key.append(QLatin1Char('|'));
    Platform::appendLowerCase(key, locale, recipients);
    key.append(QLatin1Char('|')).append(QLatin1StringView(seconds, written.ptr - seconds));
    return key;
}

bool ScanRunStore::isBetterDuplicate(const MailMessageRecord& candidate, const MailMessageRecord& existing)
{
    if (candidate.attachments.size() != existing.attachments.size())
        return candidate.attachments.size() > existing.attachments.size();
    return knownAttachmentBytes(candidate) > knownAttachmentBytes(existing);
}

QStringList ScanRunStore::mergedMessageFileURLs(const MailMessageRecord& kept, const MailMessageRecord& candidate)
{
    QStringList joined = kept.allMessageFileURLs() + candidate.allMessageFileURLs();
    std::stable_sort(joined.begin(), joined.end(),
                     [](const QString& a, const QString& b) { return Platform::localizedStandardCompare(a, b) < 0; });
    QStringList merged;
    QSet<QString> seen;
    for (const QString& path : std::as_const(joined)) {
        if (seen.contains(path))
            continue;
        seen.insert(path);
        merged.append(path);
    }
    return merged;
}

namespace {

// The rows of every message file of two records merged into one, but the
// kept record's own file's: each copy keeps the row it was written for, so
// that an archived variant is found by the row its bytes came from.
SharedIndexIdentity mergedIndexIdentity(const MailMessageRecord& winner, const MailMessageRecord& other)
{
    if (!winner.indexIdentity || (!other.indexIdentity && winner.indexIdentity.copies().isEmpty()))
        return winner.indexIdentity;
    QHash<QString, MailIndexIdentity> copies = winner.indexIdentity.copies();
    if (other.indexIdentity) {
        copies.insert(other.indexIdentity.copies());
        copies.insert(other.fileURL, *other.indexIdentity);
    }
    copies.remove(winner.fileURL);
    return winner.indexIdentity.withCopies(std::move(copies));
}

// Records of `batch` new to `merged` are appended (moved when `Record` is not
// const), a duplicate replaces its kept record with the better of the two
// holding the files of both.
template <typename Record>
void mergeRecords(Record* first, Record* last, ScanRunStore::DuplicatePositions& positions,
                  QList<MailMessageRecord>& merged, std::vector<qsizetype>* replaced, std::vector<qsizetype>* landed)
{
    const QLocale locale;
    for (Record* record = first; record != last; ++record) {
        const QString key = ScanRunStore::duplicateKey(*record, locale);
        const size_t hash = positions.hashOf(key);
        qsizetype position = positions.find(key, hash, merged);
        if (position < 0) {
            position = merged.size();
            positions.insert(key, hash, position);
            if (landed)
                landed->push_back(position);
            if constexpr (std::is_const_v<Record>)
                merged.append(*record);
            else
                merged.append(std::move(*record));
            continue;
        }
        if (landed)
            landed->push_back(position);
        const MailMessageRecord& kept = std::as_const(merged).at(position);
        const QStringList files = ScanRunStore::mergedMessageFileURLs(kept, *record);
        const bool candidateWins = ScanRunStore::isBetterDuplicate(*record, kept);
        const MailMessageRecord& winner = candidateWins ? *record : kept;
        // Made before the write: the write may copy a list still shared.
        MailMessageRecord replacement = winner.replacingRelatedMessageFileURLs(files);
        replacement.indexIdentity = mergedIndexIdentity(winner, candidateWins ? kept : *record);
        merged[position] = std::move(replacement);
        if (replaced)
            replaced->push_back(position);
    }
}

} // namespace

ScanRunStore::DuplicatePositions::DuplicatePositions(Hash hash)
    : m_hash(hash)
{
}

void ScanRunStore::DuplicatePositions::reserve(qsizetype count)
{
    // At most half full: probes stay short.
    size_t slotCount = 16;
    while (slotCount < size_t(std::max<qsizetype>(count, 0)) * 2)
        slotCount *= 2;
    if (slotCount > m_slots.size())
        grow(slotCount);
}

size_t ScanRunStore::DuplicatePositions::slotOf(size_t hash) const
{
    const size_t mask = m_slots.size() - 1;
    // The low bits of a text's hash are as good as the high ones; a test's
    // hash of few values probes on from the same slot.
    size_t at = (hash ^ (hash >> (sizeof(size_t) * 4))) & mask;
    while (m_slots[at].position >= 0 && m_slots[at].hash != hash)
        at = (at + 1) & mask;
    return at;
}

void ScanRunStore::DuplicatePositions::grow(size_t slotCount)
{
    std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(slotCount));
    for (const Slot& slot : old)
        if (slot.position >= 0)
            m_slots[slotOf(slot.hash)] = slot;
}

size_t ScanRunStore::DuplicatePositions::hashOf(const QString& key) const
{
    return m_hash ? m_hash(key) : qHash(key, size_t(0));
}

qsizetype ScanRunStore::DuplicatePositions::find(const QString& key, const QList<MailMessageRecord>& merged) const
{
    return find(key, hashOf(key), merged);
}

qsizetype ScanRunStore::DuplicatePositions::find(const QString& key, size_t hash,
                                                 const QList<MailMessageRecord>& merged) const
{
    if (m_slots.empty())
        return -1;
    const Slot& found = m_slots[slotOf(hash)];
    if (found.position < 0)
        return -1;
    // A record merged into keeps its key: the better of two records of
    // one key, holding the files of both.
    if (duplicateKey(merged.at(found.position)) == key)
        return found.position;
    return m_sharingAHash.value(key, -1);
}

void ScanRunStore::DuplicatePositions::insert(const QString& key, qsizetype position)
{
    insert(key, hashOf(key), position);
}

void ScanRunStore::DuplicatePositions::insert(const QString& key, size_t hash, qsizetype position)
{
    if ((m_count + 1) * 2 > m_slots.size())
        grow(std::max<size_t>(16, m_slots.size() * 2));
    Slot& slot = m_slots[slotOf(hash)];
    if (slot.position >= 0) {
        m_sharingAHash.insert(key, position);
        return;
    }
    slot = {hash, position};
    ++m_count;
}

void ScanRunStore::mergeDeduplicatedRecords(const QList<MailMessageRecord>& batch, DuplicatePositions& positions,
                                            QList<MailMessageRecord>& merged, std::vector<qsizetype>* replaced)
{
    mergeRecords(batch.constData(), batch.constData() + batch.size(), positions, merged, replaced, nullptr);
}

void ScanRunStore::mergeDeduplicatedRecords(QList<MailMessageRecord>&& batch, DuplicatePositions& positions,
                                            QList<MailMessageRecord>& merged, std::vector<qsizetype>& landed)
{
    MailMessageRecord* records = batch.data();
    mergeRecords(records, records + batch.size(), positions, merged, nullptr, &landed);
    batch = {};
}

QList<MailMessageRecord> ScanRunStore::deduplicatedRecords(const QList<MailMessageRecord>& records)
{
    DuplicatePositions positions;
    positions.reserve(records.size());
    QList<MailMessageRecord> merged;
    merged.reserve(records.size());
    mergeDeduplicatedRecords(records, positions, merged);
    return merged;
}

QList<MailMessageRecord> ScanRunStore::countableMessages(const QList<MailMessageRecord>& records)
{
    QList<MailMessageRecord> countable;
    const ScanStatistics::Refs kept = ScanStatistics::countable(ScanStatistics::refsOf(records));
    countable.reserve(qsizetype(kept.size()));
    for (const MailMessageRecord* record : kept)
        countable.append(*record);
    return countable;
}

QHash<QString, int> ScanRunStore::computeMessageYears(const QList<MailMessageRecord>& records)
{
    return ScanStatistics::messageYears(records);
}
