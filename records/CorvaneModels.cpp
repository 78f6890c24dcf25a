/*
 * Works out what the plain value records leave to code: display texts, lists of message files,
 * hashes that agree with the records' equality, and the round trip between enum cases and their
 * raw texts. The hash functions pass a running seed from field to field, and the records nest, so
 * an archived entry's hash takes in its record's and that one its index identity's. File lookups
 * start from a record's own file and go on to its related ones. Reading an enum back goes through
 * its allCases list and the function that writes it, so each spelling stands in one place. The
 * functions keep no state between calls apart from one shared empty scan summary.
 */
#include "records/CorvaneModels.h"

#include "platform/ExistingFiles.h"
#include "platform/Localization.h"
#include "records/ArchiveKeys.h"
#include "records/CorvaneFormatters.h"
#include "records/MessageYear.h"

#include <QFileInfo>
#include <QHashFunctions>
#include <QSet>

namespace {

// Mixes in whether the value is there before the value itself, so an absent text and an empty one
// feed different input to the hash, as they also compare unequal. The result is the seed for the
// next field.
template <typename T>
size_t hashOptional(const std::optional<T>& value, size_t seed)
{
    return value ? qHashMulti(seed, true, *value) : qHash(false, seed);
}

} // namespace

// ---------------------------------------------------------------------------
// Messages and attachments

QString MailAttachmentRecord::displaySize() const
{
    // Only an absent size gives the placeholder; a known size of 0 still goes to the formatter.
    return estimatedSize ? CorvaneFormatters::byteCount(*estimatedSize) : L("大小待估算");
}

// Takes in every field that operator== compares. A field added to the record may be left out here
// at the price of more collisions, but nothing that equality ignores may be added, or equal
// records would hash apart.
size_t qHash(const MailAttachmentRecord& record, size_t seed) noexcept
{
    seed = qHashMulti(seed, record.id, record.fileName, record.mimeType);
    seed = hashOptional(record.estimatedSize, seed);
    return hashOptional(record.sourceFileURL, seed);
}

QString MailMessageRecord::formattedDate() const
{
    return date ? CorvaneFormatters::listDate(*date) : L("日期未知");
}

QString MailMessageRecord::ageText() const
{
    const int year = MessageYear::of(date);
    return year == MessageYear::none ? L("未知时间") : MessageYear::text(year);
}

QStringList MailMessageRecord::allMessageFileURLs() const
{
    // The record's own file is listed without a test, so the result has at least one entry. With
    // file a and related files b, a, b the result is a, b: the set drops repeats while the list
    // keeps the order.
    QStringList result { fileURL };
    QSet<QString> seen { fileURL };
    if (relatedMessageFileURLs) {
        for (const QString& url : *relatedMessageFileURLs) {
            if (!seen.contains(url)) {
                seen.insert(url);
                result.append(url);
            }
        }
    }
    return result;
}

namespace {

// Takes the existence test as a parameter so that both isLocallyAvailable overloads look at the
// files in the same order and stop at the first hit.
template <typename Exists>
bool anyFileExists(const MailMessageRecord& record, Exists exists)
{
    // Tested for every scanned message after each scan: the usual answer is
    // the first file, found without building the list of them all.
    if (exists(record.fileURL))
        return true;
    if (record.relatedMessageFileURLs) {
        for (const QString& url : *record.relatedMessageFileURLs) {
            // The record's own file was already tested above, so a repeat of it here is not looked
            // up again. Other repeats in the list are, since no set is kept.
            if (url != record.fileURL && exists(url))
                return true;
        }
    }
    return false;
}

} // namespace

// One existing file is enough: a record whose own file is gone still counts as available while a
// related copy exists.
bool MailMessageRecord::isLocallyAvailable() const
{
    return anyFileExists(*this, [](const QString& path) { return QFileInfo::exists(path); });
}

bool MailMessageRecord::isLocallyAvailable(Platform::FolderListings& listings) const
{
    return anyFileExists(*this, [&listings](const QString& path) { return listings.exists(path); });
}

// Counts every distinct file including the record's own, so a message without copies gives 1, not
// 0. Each call builds the whole list.
qsizetype MailMessageRecord::duplicateMessageFileCount() const
{
    return allMessageFileURLs().size();
}

bool MailMessageRecord::hasDuplicateMessageFiles() const
{
    // Two is the least number that means a second file, because the count includes the record's
    // own.
    return duplicateMessageFileCount() >= 2;
}

bool MailMessageRecord::importedMailbox() const
{
    // An unknown origin counts as not imported.
    return isImportedMailbox.value_or(false);
}

bool MailMessageRecord::hasMailVisibilityHints() const
{
    return importedMailbox() || hasDuplicateMessageFiles();
}

MailMessageRecord MailMessageRecord::replacingRelatedMessageFileURLs(const QStringList& urls) const
{
    // Only the related list changes; the index identity, with its rows by path for merged copies,
    // is carried over as it was.
    MailMessageRecord copy = *this;
    copy.relatedMessageFileURLs = urls;
    return copy;
}

// For the record's own file, an identity without copies is returned as it is and shares its
// storage; one with copies is rebuilt from the bare row, which drops them. A record without an
// identity reports no copies, so it takes the first branch and is never dereferenced.
SharedIndexIdentity MailMessageRecord::indexIdentityOfFile(const QString& path) const
{
    // The file's own row alone, as a record archived from it keeps it.
    if (path == fileURL)
        return indexIdentity.copies().isEmpty() ? indexIdentity : SharedIndexIdentity(*indexIdentity);
    // Without an identity this searches a shared empty table, so another file's path simply finds
    // nothing. Paths must match exactly.
    const auto copy = indexIdentity.copies().constFind(path);
    if (copy == indexIdentity.copies().cend())
        return std::nullopt;
    return SharedIndexIdentity(*copy);
}

MailMessageRecord MailMessageRecord::replacingPreview(const QString& newPreview) const
{
    MailMessageRecord copy = *this;
    copy.preview = newPreview;
    return copy;
}

size_t qHash(const MailIndexIdentity& identity, size_t seed) noexcept
{
    seed = qHashMulti(seed, identity.store, identity.sender, identity.subject, identity.date, identity.size);
    return hashOptional(identity.messageID, seed);
}

// Hashes the identity's values and not its pointer, because two separately made identities with
// equal contents compare equal. Two that differ only in the rows of equally many copies collide
// here and are told apart by operator==.
size_t qHash(const SharedIndexIdentity& identity, size_t seed) noexcept
{
    // The copies count by their number only: equal identities hash alike.
    return identity ? qHashMulti(seed, true, *identity, identity.copies().size()) : qHash(false, seed);
}

size_t qHash(const MailMessageRecord& record, size_t seed) noexcept
{
    seed = qHashMulti(seed, record.id, record.subject, record.sender, record.recipients);
    seed = hashOptional(record.date, seed);
    seed = qHash(record.mailbox, seed);
    seed = hashOptional(record.accountIdentifier, seed);
    seed = hashOptional(record.accountName, seed);
    seed = hashOptional(record.isImportedMailbox, seed);
    seed = qHash(record.fileURL, seed);
    seed = hashOptional(record.relatedMessageFileURLs, seed);
    seed = hashOptional(record.messageIdentifier, seed);
    seed = hashOptional(record.referencedMessageIdentifiers, seed);
    seed = qHashMulti(seed, record.messageSize);
    // Each attachment's hash seeds the next, so their order counts, as it does in equality; an
    // empty list leaves the seed as it was.
    for (const MailAttachmentRecord& attachment : record.attachments)
        seed = qHash(attachment, seed);
    seed = qHash(record.indexIdentity, seed);
    return qHash(record.preview, seed);
}

// ---------------------------------------------------------------------------
// Archive records

size_t qHash(const ArchivedEmailRecord& record, size_t seed) noexcept
{
    seed = qHash(record.id, seed);
    seed = hashOptional(record.messageIdentifier, seed);
    seed = hashOptional(record.referencedMessageIdentifiers, seed);
    seed = qHashMulti(seed, record.subject, record.sender, record.recipients);
    seed = hashOptional(record.ccRecipients, seed);
    seed = hashOptional(record.date, seed);
    seed = qHash(record.mailbox, seed);
    seed = hashOptional(record.accountIdentifier, seed);
    seed = hashOptional(record.accountName, seed);
    seed = qHash(record.indexIdentity, seed);
    seed = qHash(record.copyDigest, seed);
    return qHashMulti(seed, record.sizeBytes, record.attachmentNames, record.emlRelativePath,
                      record.archivedAt, record.sourceCopyCount, record.sourceCopiesIdentical);
}

EmailArchiveIndex EmailArchiveIndex::empty()
{
    EmailArchiveIndex index;
    // The clock is read twice, so the two times of a new index may differ slightly; do not rely on
    // their being equal.
    index.createdAt = QDateTime::currentDateTimeUtc();
    index.updatedAt = QDateTime::currentDateTimeUtc();
    return index;
}

QString ArchivedEntry::id() const
{
    // Made at its final size at once: the library makes one per entry.
    QString id;
    // Room for the root, one separator and the record id: a root of 8 characters and an id of 20
    // need 29.
    id.reserve(locationRootPath.size() + 1 + record.id.size());
    writeID(id);
    return id;
}

void ArchivedEntry::writeID(QString& into) const
{
    // Resizing to 0 keeps the storage for the next id, including what id() has just reserved;
    // clear() would give it up.
    into.resize(0);
    // The separator keeps the two parts apart: without it, root "/a" with id "bc" and root "/ab"
    // with id "c" would both give "/abc".
    into.append(locationRootPath).append(QChar(0x0001)).append(record.id);
}

size_t qHash(const ArchivedEntry& entry, size_t seed) noexcept
{
    return qHashMulti(seed, entry.record, entry.locationRootPath);
}

QString ArchiveLocation::symbol() const
{
    switch (kind) {
    case Kind::cloud:
        return QStringLiteral("icloud");
    case Kind::removable:
        return QStringLiteral("externaldrive");
    case Kind::local:
        return QStringLiteral("folder");
    }
    // Reached only by a value outside the enumerators, which gets the plain folder icon.
    return QStringLiteral("folder");
}

size_t qHash(const ArchiveLocation& location, size_t seed) noexcept
{
    return qHashMulti(seed, location.rootPath, location.displayName, static_cast<int>(location.kind),
                      location.isConnected, location.count);
}

// These texts are also what fromString compares with, so changing one means that text written with
// the old spelling no longer reads back.
QString toString(ArchiveLocation::Kind kind)
{
    switch (kind) {
    case ArchiveLocation::Kind::cloud:
        return QStringLiteral("cloud");
    case ArchiveLocation::Kind::removable:
        return QStringLiteral("removable");
    case ArchiveLocation::Kind::local:
        return QStringLiteral("local");
    }
    return {};
}

// Kept by hand. A new kind must be added here too, or toString would write it while fromString
// could not find it.
template <>
QList<ArchiveLocation::Kind> allCases<ArchiveLocation::Kind>()
{
    return { ArchiveLocation::Kind::cloud, ArchiveLocation::Kind::removable, ArchiveLocation::Kind::local };
}

namespace {

// Tries each listed case until its raw text equals the given one: "removable" matches the second
// kind, while "Removable" or an unknown text gives none.
template <typename E>
std::optional<E> caseForRawText(const QString& raw)
{
    for (E value : allCases<E>()) {
        if (toString(value) == raw)
            return value;
    }
    return std::nullopt;
}

} // namespace

template <>
std::optional<ArchiveLocation::Kind> fromString<ArchiveLocation::Kind>(const QString& raw)
{
    return caseForRawText<ArchiveLocation::Kind>(raw);
}

QStringList ArchiveLibrarySnapshot::baseIDs(const QList<ArchivedEntry>& entries)
{
    return ArchiveKeys::baseIDs(entries);
}

// ---------------------------------------------------------------------------
// Scan statistics

const MailScanSummary& MailScanSummary::empty()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and callers share one object.
    static const MailScanSummary shared;
    return shared;
}

QString YearStat::displayYear() const
{
    return MessageYear::text(year);
}

// ---------------------------------------------------------------------------
// Shared enumerations

QString toString(MailSortMode mode)
{
    switch (mode) {
    case MailSortMode::newest:
        return QStringLiteral("newest");
    case MailSortMode::messageSize:
        return QStringLiteral("messageSize");
    }
    return {};
}

// The label for the user, which goes through localization; toString gives the fixed text to store
// and compare.
QString title(MailSortMode mode)
{
    switch (mode) {
    case MailSortMode::newest:
        return L("最新");
    case MailSortMode::messageSize:
        return L("邮件体积");
    }
    return {};
}

template <>
QList<MailSortMode> allCases<MailSortMode>()
{
    return { MailSortMode::newest, MailSortMode::messageSize };
}

template <>
std::optional<MailSortMode> fromString<MailSortMode>(const QString& raw)
{
    return caseForRawText<MailSortMode>(raw);
}

QString toString(MigratedFilter filter)
{
    switch (filter) {
    case MigratedFilter::all:
        return QStringLiteral("all");
    case MigratedFilter::notMigrated:
        return QStringLiteral("notMigrated");
    case MigratedFilter::onlyMigrated:
        return QStringLiteral("onlyMigrated");
    }
    return {};
}

QString title(MigratedFilter filter)
{
    switch (filter) {
    case MigratedFilter::all:
        return L("全部");
    case MigratedFilter::notMigrated:
        return L("未归档");
    case MigratedFilter::onlyMigrated:
        return L("已归档");
    }
    return {};
}

template <>
QList<MigratedFilter> allCases<MigratedFilter>()
{
    return { MigratedFilter::all, MigratedFilter::notMigrated, MigratedFilter::onlyMigrated };
}

template <>
std::optional<MigratedFilter> fromString<MigratedFilter>(const QString& raw)
{
    return caseForRawText<MigratedFilter>(raw);
}

template <>
QList<TransferSizePreset> allCases<TransferSizePreset>()
{
    return { TransferSizePreset::any, TransferSizePreset::tenMB, TransferSizePreset::fiftyMB,
             TransferSizePreset::hundredMB };
}

// Accepts only the exact byte counts of the presets: 10000000 gives tenMB, 10000001 gives none and
// is not rounded. A plain cast would let any number through as a preset.
std::optional<TransferSizePreset> transferSizePresetFromRawValue(qint64 raw)
{
    for (TransferSizePreset preset : allCases<TransferSizePreset>()) {
        if (rawValue(preset) == raw)
            return preset;
    }
    return std::nullopt;
}

QString toString(ArchivedOriginalPresenceStatus status)
{
    switch (status) {
    case ArchivedOriginalPresenceStatus::unknown:
        return QStringLiteral("unknown");
    case ArchivedOriginalPresenceStatus::present:
        return QStringLiteral("present");
    case ArchivedOriginalPresenceStatus::missing:
        return QStringLiteral("missing");
    }
    return {};
}

template <>
QList<ArchivedOriginalPresenceStatus> allCases<ArchivedOriginalPresenceStatus>()
{
    return { ArchivedOriginalPresenceStatus::unknown, ArchivedOriginalPresenceStatus::present,
             ArchivedOriginalPresenceStatus::missing };
}

// The text "unknown" is a case of its own; no result means that the text matched no case. Callers
// must keep the two apart.
template <>
std::optional<ArchivedOriginalPresenceStatus> fromString<ArchivedOriginalPresenceStatus>(const QString& raw)
{
    return caseForRawText<ArchivedOriginalPresenceStatus>(raw);
}

// ---------------------------------------------------------------------------
// Archive runs

size_t qHash(const EmailArchiveFailure& failure, size_t seed) noexcept
{
    // The id takes part, as in equality, so two failures with the same message and reason but
    // different ids stay distinct.
    return qHashMulti(seed, failure.id, failure.subject, failure.messageFileURL, failure.reason);
}
