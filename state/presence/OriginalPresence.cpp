#include "state/presence/OriginalPresence.h"

#include "mailstore/HeaderDecoding.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/TextDecoding.h"
#include "platform/Localization.h"
#include "platform/RegularFileRead.h"
#include "state/ArchivedFiles.h"
#include "state/StateText.h"
#include "state/presence/SameMessage.h"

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

// What the archived copy says of itself, read only inside its location and
// only when the check asks.
std::function<std::optional<MailDataScanner::CopyEvidence>()> copyEvidence(const ArchivedEntry& entry)
{
    return [root = entry.locationRootPath,
            relative = entry.record.emlRelativePath]() -> std::optional<MailDataScanner::CopyEvidence> {
        const std::optional<RegularFileRead::Result> read = SameMessage::readCopy(root, relative);
        if (!read)
            return std::nullopt;
        return MailDataScanner::copyEvidenceOf(read->bytes);
    };
}

Status keptOrUnknown(const Statuses& previous, const QString& entryID)
{
    const Status status = previous.value(entryID, Status::unknown);
    return status == Status::present || status == Status::missing ? status : Status::unknown;
}

// The copies of one message in several locations read one answer: each
// question may reach another of them (one kept its row, another is asked by
// its content, a third has no sender address to ask by), but they stand for
// one original. Copies answered alike give their answer to those no question
// answered; copies in different locations answered differently leave the
// message undecided. Records of one location that hold one message (it was
// archived again after its file changed) keep what their own rows said.
void shareAnswersOfCopies(const QList<Lookup>& lookups, const QList<ArchivedEntry>& entries,
                          const QStringList& messages, std::vector<Road>& answeredBy, std::vector<bool>& present,
                          std::vector<bool>& undecided)
{
    if (messages.size() != entries.size() || lookups.size() != entries.size())
        return;
    // Only messages of several copies: an entry that stands for another
    // one, and the one it stands for.
    QHash<QString, std::vector<qsizetype>> copies;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (messages.at(i) != lookups.at(i).entryID)
            copies.insert(messages.at(i), {});
    }
    if (copies.isEmpty())
        return;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const auto own = copies.find(messages.at(i));
        if (own != copies.end())
            own->push_back(i);
    }
    const auto alike = [&](qsizetype a, qsizetype b) {
        return present[size_t(a)] == present[size_t(b)] && undecided[size_t(a)] == undecided[size_t(b)];
    };
    for (const std::vector<qsizetype>& group : std::as_const(copies)) {
        std::vector<qsizetype> answered;
        for (const qsizetype i : group) {
            if (answeredBy[size_t(i)] != Road::none)
                answered.push_back(i);
        }
        if (answered.empty())
            continue;
        bool agree = true;
        bool split = false;
        for (size_t a = 0; a < answered.size(); ++a) {
            for (size_t b = a + 1; b < answered.size(); ++b) {
                if (alike(answered[a], answered[b]))
                    continue;
                agree = false;
                split = split || entries.at(answered[a]).locationRootPath != entries.at(answered[b]).locationRootPath;
            }
        }
        const qsizetype first = answered.front();
        for (const qsizetype i : group) {
            if (split) {
                if (answeredBy[size_t(i)] == Road::none)
                    answeredBy[size_t(i)] = answeredBy[size_t(first)];
                present[size_t(i)] = false;
                undecided[size_t(i)] = true;
            } else if (agree && answeredBy[size_t(i)] == Road::none) {
                answeredBy[size_t(i)] = answeredBy[size_t(first)];
                present[size_t(i)] = present[size_t(first)];
                undecided[size_t(i)] = undecided[size_t(first)];
            }
        }
    }
}

class MailStoreSource final : public Source {
public:
    bool canReadIndex(const QString& mailRoot) override { return MailDataScanner::canReadEnvelopeIndex(mailRoot); }
    QString indexStore(const QString& mailRoot) override { return MailDataScanner::mailIndexStoreIdentity(mailRoot); }
    Answer presentByIndexRows(const QString& mailRoot, const QString&,
                              const QList<MailDataScanner::IndexIdentityTarget>& targets,
                              MailDataScanner::IndexRowLedger& ledger, const Tasks::Control& control) override
    {
        return MailDataScanner::liveMessagePresenceByIndexIdentity(mailRoot, targets, ledger, control);
    }
    Answer presentByMessageID(const QString& mailRoot, const QList<MailDataScanner::MessageIDPresenceTarget>& targets,
                              MailDataScanner::IndexRowLedger& ledger, const Tasks::Control& control) override
    {
        return MailDataScanner::liveMessagePresenceByMessageID(mailRoot, targets, ledger, control);
    }
    Answer presentByContent(const QString& mailRoot, const QList<MailDataScanner::ContentPresenceTarget>& targets,
                            MailDataScanner::IndexRowLedger& ledger, const Tasks::Control& control) override
    {
        return MailDataScanner::liveMessagePresenceByContent(mailRoot, targets, ledger, control);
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
    result.entries = entries;
    const std::vector<bool> sharedRows = SameMessage::variantsOfSharedRows(entries);
    QHash<QString, QString> addresses;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ArchivedEntry& entry = entries.at(i);
        Lookup lookup;
        lookup.entryID = entry.id();
        lookup.variantOfSharedRow = sharedRows[size_t(i)];
        // One normalisation on both sides: the reader compares what the index
        // holds through the same function.
        lookup.normalizedID = MailDataScanner::normalizedMessageIdentifier(entry.record.messageIdentifier);
        lookup.identity = entry.record.indexIdentity;
        // A library holds a few senders many times over.
        auto known = addresses.constFind(entry.record.sender);
        if (known == addresses.cend())
            known = addresses.insert(entry.record.sender, extractEmailAddress(entry.record.sender));
        const QString& address = *known;
        if (!address.isEmpty())
            lookup.content = MailDataScanner::ContentPresenceTarget {lookup.entryID,
                                                                     address,
                                                                     entry.record.subject,
                                                                     entry.record.date.value_or(QDateTime()),
                                                                     entry.record.sizeBytes,
                                                                     copyEvidence(entry),
                                                                     QString(),
                                                                     lookup.normalizedID.value_or(QString())};
        result.lookups << std::move(lookup);
    }
    return result;
}

std::unique_ptr<Source> makeMailStoreSource()
{
    return std::make_unique<MailStoreSource>();
}

Source::Answer Source::presentByIndexRows(const QString&, const QString&,
                                          const QList<MailDataScanner::IndexIdentityTarget>&,
                                          MailDataScanner::IndexRowLedger&, const Tasks::Control&)
{
    return std::optional<QSet<QString>>();
}

Outcome check(Source& source, const QString& mailRoot, const Inputs& inputs, const Tasks::Control& control)
{
    const QList<Lookup>& lookups = inputs.lookups;
    Outcome outcome;
    MailDataScanner::IndexRowLedger ledger;
    // The message each entry stands for: the rows one message's copies share.
    outcome.messages = inputs.messages;
    if (!outcome.messages)
        outcome.messages = std::make_shared<const QStringList>(
            inputs.entries.size() == lookups.size() ? SameMessage::messagesOf(inputs.entries) : QStringList());
    const QStringList& messages = *outcome.messages;
    const auto messageOf = [&](qsizetype i) { return i < messages.size() ? messages.at(i) : lookups.at(i).entryID; };
    // Each entry's answer: the question that gave it, and what it said.
    std::vector<Road> answeredBy(size_t(lookups.size()), Road::none);
    std::vector<bool> present(size_t(lookups.size()), false);
    std::vector<bool> undecided(size_t(lookups.size()), false);
    const auto answer = [&](qsizetype i, Road road, bool found) {
        answeredBy[size_t(i)] = road;
        present[size_t(i)] = found;
        undecided[size_t(i)] = !found && ledger.undecided(lookups.at(i).entryID);
    };

    // 1. The rows the index kept. A row is the index's own evidence, so it
    //    goes first and claims its rows before any look-alike can be taken
    //    for them.
    QList<MailDataScanner::IndexIdentityTarget> rowTargets;
    for (qsizetype i = 0; i < lookups.size(); ++i) {
        const Lookup& lookup = lookups.at(i);
        if (lookup.identity)
            rowTargets << MailDataScanner::IndexIdentityTarget {lookup.entryID, *lookup.identity, messageOf(i),
                                                                lookup.variantOfSharedRow};
    }
    const QString store = rowTargets.isEmpty() ? QString() : source.indexStore(mailRoot);
    if (!store.isEmpty()) {
        Source::Answer rows = source.presentByIndexRows(mailRoot, store, rowTargets, ledger, control);
        if (rows.wasStopped())
            return Outcome {};
        if (const std::optional<QSet<QString>>& found = *rows) {
            outcome.roads |= unsigned(Road::indexRow);
            outcome.identityTargetsAsked = rowTargets.size();
            // Stores other than this one whose numbers the index still
            // keeps: some of their numbered entries were found by them.
            QSet<QString> numbersKept;
            for (const Lookup& lookup : lookups) {
                if (lookup.identity && lookup.identity->store != store && lookup.identity->messageID
                    && found->contains(lookup.entryID))
                    numbersKept.insert(lookup.identity->store);
            }
            for (qsizetype i = 0; i < lookups.size(); ++i) {
                const Lookup& lookup = lookups.at(i);
                if (!lookup.identity)
                    continue;
                // Another store's entry not found there says nothing where
                // its store may have numbered it otherwise; where the index
                // keeps that store's numbers, its number is gone.
                if (found->contains(lookup.entryID))
                    answer(i, Road::indexRow, true);
                else if (lookup.identity->store == store || ledger.undecided(lookup.entryID)
                         || (lookup.identity->messageID && numbersKept.contains(lookup.identity->store)))
                    answer(i, Road::indexRow, false);
            }
        }
    }

    // A copy of a message whose own row was found in another location is
    // that message: it reads as its other copies do (shareAnswersOfCopies)
    //    and asks the index nothing more.
    QSet<QString> foundByRow;
    if (messages.size() == lookups.size()) {
        for (qsizetype i = 0; i < lookups.size(); ++i) {
            if (answeredBy[size_t(i)] == Road::indexRow && present[size_t(i)] && !undecided[size_t(i)])
                foundByRow.insert(messages.at(i));
        }
    }
    const auto asksFurther = [&](qsizetype i) {
        return answeredBy[size_t(i)] == Road::none && (foundByRow.isEmpty() || !foundByRow.contains(messages.at(i)));
    };

    // 2. The Message-ID. Only entries that carry one are asked by it: an
    //    empty question is answered "none present", which says nothing of
    //    the others.
    QList<MailDataScanner::MessageIDPresenceTarget> byID;
    for (qsizetype i = 0; i < lookups.size(); ++i) {
        if (asksFurther(i) && lookups.at(i).normalizedID)
            byID << MailDataScanner::MessageIDPresenceTarget {lookups.at(i).entryID, *lookups.at(i).normalizedID,
                                                              messageOf(i)};
    }
    bool messageIDsAnswered = false;
    if (!byID.isEmpty()) {
        Source::Answer ids = source.presentByMessageID(mailRoot, byID, ledger, control);
        if (ids.wasStopped())
            return Outcome {};
        if (const std::optional<QSet<QString>>& found = *ids) {
            outcome.roads |= unsigned(Road::messageID);
            messageIDsAnswered = true;
            for (qsizetype i = 0; i < lookups.size(); ++i) {
                if (asksFurther(i) && lookups.at(i).normalizedID)
                    answer(i, Road::messageID, found->contains(lookups.at(i).entryID));
            }
        }
    }

    // 3. The content, of the entries left: those without a Message-ID, and
    //    those with one when the index could not be asked by it.
    QList<MailDataScanner::ContentPresenceTarget> byContent;
    for (qsizetype i = 0; i < lookups.size(); ++i) {
        const Lookup& lookup = lookups.at(i);
        if (asksFurther(i) && lookup.content && !(lookup.normalizedID && messageIDsAnswered)) {
            byContent << *lookup.content;
            byContent.last().message = messageOf(i);
        }
    }
    outcome.readable = outcome.roads != 0 || source.canReadIndex(mailRoot);
    if (outcome.readable && !byContent.isEmpty()) {
        Source::Answer matched = source.presentByContent(mailRoot, byContent, ledger, control);
        // A stopped check answers nothing, so no half-made statuses are kept.
        if (matched.wasStopped())
            return Outcome {};
        if (const std::optional<QSet<QString>>& found = *matched) {
            outcome.roads |= unsigned(Road::content);
            outcome.contentTargetsAsked = byContent.size();
            QSet<QString> asked;
            asked.reserve(byContent.size());
            for (const MailDataScanner::ContentPresenceTarget& target : std::as_const(byContent))
                asked.insert(target.key);
            for (qsizetype i = 0; i < lookups.size(); ++i) {
                const QString& entryID = lookups.at(i).entryID;
                if (answeredBy[size_t(i)] == Road::none && asked.contains(entryID))
                    answer(i, Road::content, found->contains(entryID));
            }
        }
    }
    if (outcome.failed())
        return outcome;
    shareAnswersOfCopies(lookups, inputs.entries, messages, answeredBy, present, undecided);

    outcome.statuses.reserve(lookups.size());
    for (qsizetype i = 0; i < lookups.size(); ++i) {
        const QString& entryID = lookups.at(i).entryID;
        const Road road = answeredBy[size_t(i)];
        if (road == Road::none) {
            outcome.statuses.insert(entryID, keptOrUnknown(inputs.previous, entryID));
            continue;
        }
        const bool found = present[size_t(i)];
        if (undecided[size_t(i)]) {
            outcome.statuses.insert(entryID, Status::unknown);
            continue;
        }
        outcome.statuses.insert(entryID, found ? Status::present : Status::missing);
        outcome.presentByIndexIdentity += found && road == Road::indexRow;
        outcome.presentByMessageID += found && road == Road::messageID;
        outcome.presentByContent += found && road == Road::content;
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
