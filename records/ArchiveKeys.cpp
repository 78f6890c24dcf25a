#include "records/ArchiveKeys.h"

#include "records/CorvaneModels.h"

#include "platform/Tasks.h"

#include <QDateTime>
#include <QMap>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

namespace ArchiveKeys {
namespace {

const QString variantMarker = QStringLiteral("#v");

QString keyOf(const std::optional<QString>& messageIdentifier, const std::optional<QDateTime>& date,
              const QString& sender, const QString& subject)
{
    if (messageIdentifier && !messageIdentifier->isEmpty())
        return QStringLiteral("mid:") + *messageIdentifier;
    // Cut toward zero, as a time interval converted to a whole number is.
    const qint64 seconds = date ? date->toMSecsSinceEpoch() / 1000 : 0;
    return QStringLiteral("ck:") + QString::number(seconds) + u'|' + sender + u'|' + subject;
}

bool isVariantSuffix(QStringView text)
{
    if (text.size() <= variantMarker.size() || !text.startsWith(variantMarker))
        return false;
    return std::all_of(text.begin() + variantMarker.size(), text.end(),
                       [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The id without one trailing "#v" + digits.
QString withoutVariantSuffix(const QString& id)
{
    const qsizetype marker = id.lastIndexOf(variantMarker);
    if (marker < 0 || !isVariantSuffix(QStringView(id).mid(marker)))
        return id;
    return id.left(marker);
}

QString normalizedRecipients(const QString& recipients)
{
    return recipients.trimmed().toLower();
}

} // namespace

QString stableKey(const MailMessageRecord& message)
{
    return keyOf(message.messageIdentifier, message.date, message.sender, message.subject);
}

bool isContentKey(const QString& key)
{
    return key.startsWith(QStringLiteral("ck:"));
}

QString variantID(const QString& key, int variant)
{
    return key + variantMarker + QString::number(variant);
}

QString baseID(const ArchivedEmailRecord& record)
{
    return record.sourceCopiesIdentical ? record.id : withoutVariantSuffix(record.id);
}

std::optional<int> bodyVariant(const ArchivedEmailRecord& record)
{
    if (record.sourceCopiesIdentical)
        return std::nullopt;
    const qsizetype marker = record.id.lastIndexOf(variantMarker);
    if (marker < 0 || !isVariantSuffix(QStringView(record.id).mid(marker)))
        return std::nullopt;
    bool ok = false;
    const int number = QStringView(record.id).mid(marker + variantMarker.size()).toInt(&ok);
    if (!ok || number < 1)
        return std::nullopt;
    return number;
}

QString stableKey(const ArchivedEmailRecord& record)
{
    const QString base = baseID(record);
    const QString fieldKey = keyOf(record.messageIdentifier, record.date, record.sender, record.subject);
    // The id's own text when it is the key: one string fewer per record.
    if (base == fieldKey)
        return base;
    if (base.startsWith(fieldKey) && isVariantSuffix(QStringView(base).mid(fieldKey.size())))
        return fieldKey;
    // A record whose fields do not give its key (written by hand or by
    // another tool): its id alone has to do.
    return withoutVariantSuffix(base);
}

QStringList baseIDs(const QList<ArchivedEntry>& entries)
{
    QStringList result;
    QSet<QString> seen;
    for (const ArchivedEntry& entry : entries) {
        QString base = baseID(entry.record);
        if (!seen.contains(base)) {
            seen.insert(base);
            result.append(std::move(base));
        }
    }
    return result;
}

ArchivedMessages::ArchivedMessages(const QList<ArchivedEmailRecord>& records)
    : m_records(records)
{
    indexRecords();
}

ArchivedMessages::ArchivedMessages(const QList<ArchivedEntry>& entries)
    : m_entries(entries)
{
    indexRecords();
}

const ArchivedEmailRecord& ArchivedMessages::recordAt(qsizetype at) const
{
    return m_entries.isEmpty() ? m_records.at(at) : m_entries.at(at).record;
}

void ArchivedMessages::indexRecords()
{
    const qsizetype count = recordCount();
    // Working out the keys of a large library is most of its indexing: pieces
    // of it side by side on the user pool's free threads, the table then
    // filled in order.
    std::vector<QString> keys(static_cast<size_t>(count));
    constexpr qsizetype pieceSize = 8192;
    Tasks::parallelFor(Tasks::userPool(), (count + pieceSize - 1) / pieceSize, [&](qsizetype p) {
        const qsizetype end = std::min(count, (p + 1) * pieceSize);
        for (qsizetype at = p * pieceSize; at < end; ++at)
            keys[size_t(at)] = stableKey(recordAt(at));
    });
    m_first.reserve(count);
    m_next.assign(size_t(count), -1);
    // The chain of a key runs from its last record to its first; the order
    // of a key's records decides nothing.
    for (qsizetype at = 0; at < count; ++at) {
        qsizetype& head = m_first[std::move(keys[size_t(at)])]; // position + 1, 0 for a new key
        m_next[size_t(at)] = head - 1;
        head = at + 1;
    }
}

int ArchivedMessages::distinctMessages(qsizetype first) const
{
    if (m_next[size_t(first)] < 0)
        return 1;
    QSet<QString> bases;
    forEachRecordOf(first, [&](const ArchivedEmailRecord& record) { bases.insert(baseID(record)); });
    return int(bases.size());
}

ArchivedMessages::KeyMessages ArchivedMessages::messagesOf(qsizetype first) const
{
    KeyMessages messages;
    forEachRecordOf(first, [&](const ArchivedEmailRecord& record) {
        ArchivedMessage& message = messages[baseID(record)];
        message.sizes.insert(record.sizeBytes);
        message.recipients.insert(normalizedRecipients(record.recipients));
    });
    return messages;
}

bool ArchivedMessages::holdsKey(const QString& stableKey) const
{
    return m_first.contains(stableKey);
}

int ArchivedMessages::messageCount(const QString& stableKey) const
{
    const auto found = m_first.constFind(stableKey);
    return found == m_first.cend() ? 0 : distinctMessages(*found - 1);
}

QSet<QString> ArchivedMessages::baseIDs() const
{
    QSet<QString> result;
    for (qsizetype at = 0; at < recordCount(); ++at)
        result.insert(baseID(recordAt(at)));
    return result;
}

template <typename ClassOf, typename Holds>
void ArchivedMessages::vouch(QList<const MailMessageRecord*>& messages, QStringList& available,
                             const KeyMessages& archived, QSet<QString>& archivedIDs, ClassOf classOf, Holds holds)
{
    QMap<std::invoke_result_t<ClassOf, const MailMessageRecord&>, QList<const MailMessageRecord*>> byClass;
    for (const MailMessageRecord* message : messages)
        byClass[classOf(*message)].append(message);
    QList<const MailMessageRecord*> left;
    for (auto members = byClass.cbegin(); members != byClass.cend(); ++members) {
        QStringList holding;
        for (const QString& base : std::as_const(available)) {
            if (holds(*archived.constFind(base), members.key()))
                holding.append(base);
        }
        if (holding.size() < members.value().size()) {
            left.append(members.value());
            continue;
        }
        for (qsizetype i = 0; i < members.value().size(); ++i) {
            archivedIDs.insert(members.value()[i]->id);
            available.removeOne(holding[i]);
        }
    }
    messages = left;
}

QSet<QString> ArchivedMessages::archivedMessageIDs(const QList<MailMessageRecord>& scanned) const
{
    // Only the messages of a held content key compete for its records; every
    // other message is decided by its key alone. Working out 100,000 keys is
    // most of the time, so pieces of the list are keyed side by side, and
    // their findings joined in list order. With nothing archived no key can
    // match: the keys are not worked out at all.
    if (m_first.isEmpty())
        return {};
    struct Piece {
        QList<const MailMessageRecord*> archived;
        QList<std::pair<QString, const MailMessageRecord*>> competing;
    };
    constexpr qsizetype pieceSize = 8192;
    std::vector<Piece> pieces(size_t((scanned.size() + pieceSize - 1) / pieceSize));
    Tasks::parallelFor(Tasks::userPool(), qsizetype(pieces.size()), [&](qsizetype p) {
        Piece& piece = pieces[size_t(p)];
        const qsizetype end = std::min(scanned.size(), (p + 1) * pieceSize);
        for (qsizetype at = p * pieceSize; at < end; ++at) {
            const MailMessageRecord& message = scanned.at(at);
            QString key = stableKey(message);
            if (!m_first.contains(key))
                continue;
            if (isContentKey(key))
                piece.competing.append({std::move(key), &message});
            else
                piece.archived.append(&message);
        }
    });
    QSet<QString> archived;
    QHash<QString, QList<const MailMessageRecord*>> contentGroups;
    for (const Piece& piece : pieces) {
        for (const MailMessageRecord* message : piece.archived)
            archived.insert(message->id);
        for (const auto& [key, message] : piece.competing)
            contentGroups[key].append(message);
    }
    for (auto group = contentGroups.cbegin(); group != contentGroups.cend(); ++group) {
        const qsizetype first = *m_first.constFind(group.key()) - 1;
        QList<const MailMessageRecord*> messages = group.value();
        if (messages.size() <= distinctMessages(first)) {
            for (const MailMessageRecord* message : messages)
                archived.insert(message->id);
            continue;
        }
        // More messages than archived ones: only what the records kept of
        // each message can tell them apart. The recipients first (the scan
        // merges messages that share them, so they differ between the
        // messages of one key), then the size.
        const KeyMessages found = messagesOf(first);
        QStringList available = found.keys();
        available.sort();
        vouch(
            messages, available, found, archived,
            [](const MailMessageRecord& message) { return normalizedRecipients(message.recipients); },
            [](const ArchivedMessage& record, const QString& recipients) { return record.recipients.contains(recipients); });
        vouch(
            messages, available, found, archived, [](const MailMessageRecord& message) { return message.messageSize; },
            [](const ArchivedMessage& record, qint64 size) { return record.sizes.contains(size); });
    }
    return archived;
}

} // namespace ArchiveKeys
