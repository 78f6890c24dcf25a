#include "state/presence/OriginalPresence.h"

#include "mailstore/HeaderDecoding.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/TextDecoding.h"
#include "platform/Localization.h"
#include "platform/RegularFileRead.h"
#include "state/ArchivedFiles.h"
#include "state/StateText.h"

namespace OriginalPresence {
namespace {

constexpr quint64 fnvOffset = 0xcbf29ce484222325ULL;
constexpr quint64 fnvPrime = 0x100000001b3ULL;

quint64 fnv(quint64 hash, const QByteArray& bytes)
{
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= fnvPrime;
    }
    return hash;
}

quint64 fnvByte(quint64 hash, unsigned byte)
{
    return (hash ^ (byte & 0xFF)) * fnvPrime;
}

// fnv() of the text's UTF-8 form, encoded on the way instead of copied: a
// library's signature hashes every entry's id.
quint64 fnvUtf8(quint64 hash, QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char32_t c = text[i].unicode();
        if (c < 0x80) {
            hash = fnvByte(hash, c);
        } else if (c < 0x800) {
            hash = fnvByte(fnvByte(hash, 0xC0 | c >> 6), 0x80 | (c & 0x3F));
        } else if (!QChar::isSurrogate(c)) {
            hash = fnvByte(fnvByte(fnvByte(hash, 0xE0 | c >> 12), 0x80 | (c >> 6 & 0x3F)), 0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const char32_t point = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
            hash = fnvByte(hash, 0xF0 | point >> 18);
            hash = fnvByte(hash, 0x80 | (point >> 12 & 0x3F));
            hash = fnvByte(hash, 0x80 | (point >> 6 & 0x3F));
            hash = fnvByte(hash, 0x80 | (point & 0x3F));
        } else {
            // A lone surrogate: the rest as the library's encoder writes it.
            return fnv(hash, text.mid(i).toUtf8());
        }
    }
    return hash;
}

// Copies larger than this are not read: no mail client keeps a message that
// large whole.
constexpr qint64 copyReadLimit = qint64(512) << 20;

// What the archived copy says of itself, read only inside its location and
// only when the check asks.
std::function<std::optional<MailDataScanner::CopyEvidence>()> copyEvidence(const ArchivedEntry& entry)
{
    return [root = entry.locationRootPath,
            relative = entry.record.emlRelativePath]() -> std::optional<MailDataScanner::CopyEvidence> {
        const std::optional<QString> path = ArchivedFiles::resolvedArchivedEmail(root, relative);
        if (!path)
            return std::nullopt;
        const RegularFileRead::Result read = RegularFileRead::read(*path, copyReadLimit, RegularFileRead::Beyond::fail);
        if (!read.ok())
            return std::nullopt;
        return MailDataScanner::copyEvidenceOf(read.bytes);
    };
}

Status keptOrUnknown(const Statuses& previous, const QString& entryID)
{
    const Status status = previous.value(entryID, Status::unknown);
    return status == Status::present || status == Status::missing ? status : Status::unknown;
}

class MailStoreSource final : public Source {
public:
    std::optional<QSet<QString>> byMessageID(const QString& mailRoot, const QStringList& ids) override
    {
        return MailDataScanner::liveMessageIdentifierPresence(mailRoot, ids);
    }
    bool canReadIndex(const QString& mailRoot) override { return MailDataScanner::canReadEnvelopeIndex(mailRoot); }
    Tasks::Stoppable<std::optional<QSet<QString>>>
    byContent(const QString& mailRoot, const QList<MailDataScanner::ContentPresenceTarget>& targets,
              const Tasks::Control& control) override
    {
        return MailDataScanner::liveMessagePresenceByContent(mailRoot, targets, control);
    }
    QString indexStore(const QString& mailRoot) override { return MailDataScanner::mailIndexStoreIdentity(mailRoot); }
    Tasks::Stoppable<std::optional<QSet<QString>>>
    byIndexIdentity(const QString& mailRoot, const QList<MailDataScanner::IndexIdentityTarget>& targets,
                    const Tasks::Control& control) override
    {
        return MailDataScanner::liveMessagePresenceByIndexIdentity(mailRoot, targets, control);
    }
};

} // namespace

QString signature(const QList<ArchivedEntry>& entries)
{
    quint64 sum = 0;
    for (const ArchivedEntry& entry : entries) {
        // The entry's id (root, U+0001, record id), U+001F, the Message-ID.
        quint64 hash = fnvUtf8(fnvOffset, entry.locationRootPath);
        hash = fnvByte(hash, 0x01);
        hash = fnvUtf8(hash, entry.record.id);
        hash = fnvByte(hash, 0x1F);
        if (entry.record.messageIdentifier)
            hash = fnvUtf8(hash, *entry.record.messageIdentifier);
        sum += hash;
    }
    return QString::number(entries.size()) + u'|' + QString::number(sum);
}

std::optional<QString> cleanMessageID(const std::optional<QString>& identifier)
{
    if (!identifier)
        return std::nullopt;
    const QString text = identifier->trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const QString bare = StateText::trimmedOf(text, u"<>");
    if (bare.isEmpty())
        return std::nullopt;
    return bare;
}

QString noMailApplicationReason()
{
    return L("这台电脑上没有 Apple Mail：原件只能在 Mac 上的 Mail 中打开，可在那里按主题搜索这封邮件。");
}

bool canLocateInMail(const ArchivedEmailRecord& record)
{
    return cleanMessageID(record.messageIdentifier).has_value();
}

QString extractEmailAddress(const QString& text)
{
    return TextDecoding::asciiLowerCased(MailDataScanner::firstAddressOf(text));
}

Inputs inputs(const QList<ArchivedEntry>& entries, const Statuses& previous)
{
    Inputs result;
    result.lookups.reserve(entries.size());
    result.previous = previous;
    for (const ArchivedEntry& entry : entries) {
        const QString entryID = entry.id();
        // One normalisation on both sides: the reader compares what the index
        // holds through the same function.
        const std::optional<QString> normalized = MailDataScanner::normalizedMessageIdentifier(entry.record.messageIdentifier);
        result.lookups << Lookup{entryID, normalized};
        if (entry.record.indexIdentity)
            result.identityTargets << MailDataScanner::IndexIdentityTarget {entryID, *entry.record.indexIdentity};
        if (normalized)
            result.messageIDs << *normalized;
        const QString address = extractEmailAddress(entry.record.sender);
        if (!address.isEmpty())
            (normalized ? result.fallbackContentTargets : result.contentTargets)
                << MailDataScanner::ContentPresenceTarget {entryID,
                                                           address,
                                                           entry.record.subject,
                                                           entry.record.date.value_or(QDateTime()),
                                                           entry.record.sizeBytes,
                                                           copyEvidence(entry)};
    }
    return result;
}

std::unique_ptr<Source> makeMailStoreSource()
{
    return std::make_unique<MailStoreSource>();
}

Outcome check(Source& source, const QString& mailRoot, const Inputs& inputs, const Tasks::Control& control)
{
    Outcome outcome;
    // The index's own row answers for the entries that kept it, but only in
    // the index they came from: another store's numbers are its own.
    QSet<QString> identityAsked;
    std::optional<QSet<QString>> identified;
    if (!inputs.identityTargets.isEmpty()) {
        const QString store = source.indexStore(mailRoot);
        QList<MailDataScanner::IndexIdentityTarget> sameStore;
        for (const MailDataScanner::IndexIdentityTarget& target : inputs.identityTargets) {
            if (!store.isEmpty() && target.identity.store == store)
                sameStore << target;
        }
        if (!sameStore.isEmpty()) {
            Tasks::Stoppable<std::optional<QSet<QString>>> answer
                = source.byIndexIdentity(mailRoot, sameStore, control);
            if (answer.wasStopped())
                return Outcome {};
            identified = *std::move(answer);
        }
        if (identified) {
            identityAsked.reserve(sameStore.size());
            for (const MailDataScanner::IndexIdentityTarget& target : std::as_const(sameStore))
                identityAsked.insert(target.key);
            outcome.identityTargetsAsked = sameStore.size();
        }
    }
    const auto unanswered = [&](const QList<MailDataScanner::ContentPresenceTarget>& all) {
        if (identityAsked.isEmpty())
            return all;
        QList<MailDataScanner::ContentPresenceTarget> left;
        for (const MailDataScanner::ContentPresenceTarget& target : all) {
            if (!identityAsked.contains(target.key))
                left << target;
        }
        return left;
    };
    // Only entries that carry a Message-ID are asked by it: an empty question
    // is answered "none present", which says nothing of the others.
    QStringList messageIDs = inputs.messageIDs;
    if (!identityAsked.isEmpty()) {
        messageIDs.clear();
        for (const Lookup& lookup : inputs.lookups) {
            if (lookup.normalizedID && !identityAsked.contains(lookup.entryID))
                messageIDs << *lookup.normalizedID;
        }
    }
    std::optional<QSet<QString>> live;
    if (!messageIDs.isEmpty())
        live = source.byMessageID(mailRoot, messageIDs);
    QList<MailDataScanner::ContentPresenceTarget> targets = unanswered(inputs.contentTargets);
    if (!live)
        targets += unanswered(inputs.fallbackContentTargets);
    outcome.readable = identified.has_value() || live.has_value() || source.canReadIndex(mailRoot);
    std::optional<QSet<QString>> matched;
    if (outcome.readable && !targets.isEmpty()) {
        Tasks::Stoppable<std::optional<QSet<QString>>> answer = source.byContent(mailRoot, targets, control);
        // A stopped check answers nothing, so no half-made statuses are kept.
        if (answer.wasStopped())
            return Outcome {};
        matched = *std::move(answer);
    }
    if (!identified && !live && !matched)
        return outcome;
    // The index's own rows are an exact answer, as Message-IDs are.
    const bool exact = identified || live;
    outcome.path = exact && matched ? Outcome::Path::both : exact ? Outcome::Path::messageID : Outcome::Path::content;

    QSet<QString> asked;
    if (matched) {
        outcome.contentTargetsAsked = targets.size();
        asked.reserve(targets.size());
        for (const MailDataScanner::ContentPresenceTarget& target : targets)
            asked.insert(target.key);
    }
    outcome.statuses.reserve(inputs.lookups.size());
    for (const Lookup& lookup : inputs.lookups) {
        Status status;
        if (identityAsked.contains(lookup.entryID)) {
            status = identified->contains(lookup.entryID) ? Status::present : Status::missing;
            outcome.presentByIndexIdentity += status == Status::present;
        } else if (live && lookup.normalizedID) {
            status = live->contains(*lookup.normalizedID) ? Status::present : Status::missing;
            outcome.presentByMessageID += status == Status::present;
        } else if (asked.contains(lookup.entryID)) {
            status = matched->contains(lookup.entryID) ? Status::present : Status::missing;
            outcome.presentByContent += status == Status::present;
        } else {
            status = keptOrUnknown(inputs.previous, lookup.entryID);
        }
        outcome.statuses.insert(lookup.entryID, status);
    }
    return outcome;
}

QString failureMessage(bool readable)
{
    return readable ? L("当前 macOS 版本的 Mail 索引已变更，暂时无法按 Message-ID 自动对照。归档邮件已安全备份；只是无法自动判断哪些原件仍在 Mail、可安全删除。")
                    : L("没有完整磁盘访问权限，无法读取 Mail 当前索引。请授权后返回 App。");
}

QString failureReason(bool readable)
{
    return readable ? QStringLiteral("index-schema-unsupported") : QStringLiteral("no-full-disk-access");
}

} // namespace OriginalPresence
