/*
 * Turns mail messages, archive records and scan results into JSON objects and back, through
 * to_json and from_json overloads that the JSON library picks by type, so that a nested record or
 * list is handled by the overload of its own type. A record reader first requires an object and
 * then builds the whole value from its keys. Data that a record cannot do without is read as
 * required, while parts that can be missed or worked out again go through the whole... checks
 * below and are dropped when they fail. A message's index identity has no object of its own: its
 * members lie among those of the message. Writing a scan cache takes the store out of the messages
 * once, and reading it back takes a second pass to restore the identities that need it.
 */
#include "records/CorvaneModelsJson.h"

#include "records/JsonCoding.h"
#include "records/MailIndexIdentityFields.h"
#include "records/MessageYear.h"
#include "records/ScanCacheFormat.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <limits>

using namespace JsonCoding;

namespace {

// Whether what was read holds together: counts are never below 0, a year is
// a year (MessageYear::none for none) and is counted once.
bool knownYear(int year)
{
    // With MessageYear::none at 0, the years 0, 1 and 2024 pass and -1 does not. There is no upper
    // limit.
    return year == MessageYear::none || year >= 1;
}

// A count beyond what a summary counts (an int) is no count of a mail store.
bool wholeYearCounts(const QList<IndexedYearCount>& counts)
{
    // Years met so far. A list that names 2020 twice, say with 5 and with 3, is refused as a
    // whole, since nothing tells which count holds.
    QSet<int> years;
    for (const IndexedYearCount& count : counts) {
        // The count is 64 bits wide and is compared before anything narrows it: 2147483647 passes,
        // 2147483648 fails the list.
        if (count.count < 0 || count.count > std::numeric_limits<int>::max() || !knownYear(count.year)
            || years.contains(count.year))
            return false;
        years.insert(count.year);
    }
    // An empty list gets here too and counts as whole, so "no years" stays distinct from "years
    // that did not read".
    return true;
}

// A year may come up more than once here, because a count is also told apart by its account. So
// there is no set of years met, as the per-year lists have.
bool wholePartialCounts(const QList<PartialMessageCount>& counts)
{
    return std::all_of(counts.cbegin(), counts.cend(),
                       [](const PartialMessageCount& count) { return count.count >= 0 && knownYear(count.year); });
}

// Only the sizes are checked, and 0 is allowed. The two modification times are taken as they come,
// negative ones included.
bool wholeStamp(const MailIndexStamp& stamp)
{
    return stamp.indexSize >= 0 && stamp.logSize >= 0;
}

bool wholeDigest(const QString& digest)
{
    // Built on the first call and kept for later ones. Only lower-case hex matches, so the same
    // digest in upper case is refused.
    static const QRegularExpression sha256(QStringLiteral("^[0-9a-f]{64}$"));
    return sha256.match(digest).hasMatch();
}

bool wholeYearStats(const QList<YearStat>& stats)
{
    // Shared by the overall statistics and by each account's group. The set is new for every call,
    // so two accounts may both have a 2020, but one list may not have it twice.
    QSet<int> years;
    for (const YearStat& stat : stats) {
        // Messages with attachments are some of the messages, so 4 of them among 3 messages is
        // refused. The number of attachments has no such limit, as one message can hold several.
        if (!knownYear(stat.year) || years.contains(stat.year) || stat.messageCount < 0 || stat.withAttachmentCount < 0
            || stat.withAttachmentCount > stat.messageCount || stat.attachmentCount < 0 || stat.messageBytes < 0
            || stat.attachmentBytes < 0)
            return false;
        years.insert(stat.year);
    }
    return true;
}

// One group that fails makes the whole list fail. A group's own totals are checked for their sign
// only, not against the sum of its years.
bool wholeAccountYearStats(const QList<AccountYearStatGroup>& groups)
{
    return std::all_of(groups.cbegin(), groups.cend(), [](const AccountYearStatGroup& group) {
        return group.messageCount >= 0 && group.messageBytes >= 0 && wholeYearStats(group.years);
    });
}

// Passed as the check for the number of partial messages in a summary: a value of -3 is then read
// as absent and becomes 0.
bool atLeastZero(int count)
{
    return count >= 0;
}

// Reads an enumeration from its text. A text that fromString does not know throws the JSON
// library's own exception type, so callers catch it together with the other decoding errors, and
// out keeps its old value. The name in what only serves the message.
template <typename E>
void decodeRawText(const Json& json, E& out, const char* what)
{
    QString raw;
    decodeValue(json, raw);
    const std::optional<E> value = fromString<E>(raw);
    if (!value)
        throw Json::other_error::create(501, std::string(what) + " has no case \"" + raw.toStdString() + "\"", &json);
    out = *value;
}

// With the message record that holds it, in the scan cache's form (and the
// store the cache writes once for its records).
void writeIndexIdentity(Json& json, const SharedIndexIdentity& identity, const MailMessageRecord* record = nullptr,
                        const QString& cacheStore = QString())
{
    // Gives writeMembers the two calls it needs, for numbers and for texts, and passes them on to
    // the record's own JSON object. It holds a reference, not a copy, so the members land directly
    // beside the record's other keys.
    struct TreeWriter {
        Json& json;
        void number(const char* key, qint64 value) { write(json, key, value); }
        void text(const char* key, const QString& value) { write(json, key, value); }
    };
    // A record without an identity gets no identity members at all, not even null ones.
    if (identity)
        MailIndexIdentityFields::writeMembers(*identity, TreeWriter {json}, record, cacheStore);
}

// Collects the identity members from among all the keys of a message or archive record. No
// identity is made here: the caller calls identity() on the result, with the record or subject it
// has read.
MailIndexIdentityFields::Gatherer gatheredIdentity(const Json& json)
{
    using namespace MailIndexIdentityFields;
    Gatherer gathered;
    // Iterators rather than a range loop, because the key of each member is needed as well as its
    // value.
    for (auto member = json.begin(); member != json.end(); ++member) {
        const Field field = fieldOf(member.key());
        // The record's own keys, such as those fieldOf does not know, are passed over without
        // marking the identity as broken.
        if (field == Field::none)
            continue;
        // A text or a whole number is handed over by its type. Anything else under an identity
        // key, such as null, true or 1.5, marks the gathered identity as broken. So does an
        // unsigned number beyond the signed 64-bit range: 9223372036854775808 would otherwise turn
        // into a negative number on conversion.
        if (member->is_string())
            gathered.text(field, QString::fromStdString(member->get<std::string>()));
        else if (member->is_number_integer()
                 && !(member->is_number_unsigned()
                      && member->get<quint64>() > quint64(std::numeric_limits<qint64>::max())))
            gathered.number(field, member->get<qint64>());
        else
            gathered.broken();
    }
    return gathered;
}

} // namespace

// ---------------------------------------------------------------------------
// Messages and attachments

void to_json(Json& json, const MailAttachmentRecord& record)
{
    // Starting from a new object drops whatever json held before, so no old key is left among the
    // new ones. The other record writers do the same.
    json = Json::object();
    write(json, "id", record.id);
    write(json, "fileName", record.fileName);
    write(json, "mimeType", record.mimeType);
    writeOptional(json, "estimatedSize", record.estimatedSize);
    writeOptionalFileURL(json, "sourceFileURL", record.sourceFileURL);
}

void from_json(const Json& json, MailAttachmentRecord& record)
{
    requireObject(json, "MailAttachmentRecord");
    // The value is built in full before it is assigned, so a read that throws leaves the old
    // record in place. The named fields must stay in the order in which the struct declares them,
    // or this does not compile; the same goes for the other readers.
    record = MailAttachmentRecord {
        .id = readRequired<QUuid>(json, "id"),
        .fileName = readRequired<QString>(json, "fileName"),
        .mimeType = readRequired<QString>(json, "mimeType"),
        .estimatedSize = readOptional<qint64>(json, "estimatedSize"),
        .sourceFileURL = readOptionalFileURL(json, "sourceFileURL"),
    };
}

namespace {

// The one writer of a message, used alone with an empty store and by the scan cache with the store
// its messages share. A new message key belongs here, so that both forms get it.
void writeMessage(Json& json, const MailMessageRecord& record, const QString& cacheStore)
{
    json = Json::object();
    write(json, "id", record.id);
    write(json, "subject", record.subject);
    write(json, "sender", record.sender);
    write(json, "recipients", record.recipients);
    writeOptional(json, "date", record.date);
    write(json, "mailbox", record.mailbox);
    writeOptional(json, "accountIdentifier", record.accountIdentifier);
    writeOptional(json, "accountName", record.accountName);
    writeOptional(json, "isImportedMailbox", record.isImportedMailbox);
    writeFileURL(json, "fileURL", record.fileURL);
    writeOptionalFileURLList(json, "relatedMessageFileURLs", record.relatedMessageFileURLs);
    writeOptional(json, "messageIdentifier", record.messageIdentifier);
    writeOptional(json, "referencedMessageIdentifiers", record.referencedMessageIdentifiers);
    write(json, "messageSize", record.messageSize);
    write(json, "attachments", record.attachments);
    write(json, "preview", record.preview);
    // The record goes along with its identity so that the identity can be written in relation to
    // it. An archive record, further down, passes neither record nor store.
    writeIndexIdentity(json, record.indexIdentity, &record, cacheStore);
}

} // namespace

void to_json(Json& json, const MailMessageRecord& record)
{
    // A message written by itself has no cache head around it to name a store, hence the empty
    // one.
    writeMessage(json, record, QString());
}

// Reads only the identity, for a caller that already has the decoded record and the cache's store.
// The texts live for this one call and are not shared between messages, unlike in the loop of the
// cache reader.
SharedIndexIdentity scanCacheMessageIdentity(const Json& message, const MailMessageRecord& record,
                                             const QString& cacheStore)
{
    SharedTexts texts;
    return gatheredIdentity(message).identity(record, texts, cacheStore);
}

void from_json(const Json& json, MailMessageRecord& record)
{
    requireObject(json, "MailMessageRecord");
    // The identity stays empty in this step because it is worked out from the finished record,
    // which does not exist until this assignment is done.
    record = MailMessageRecord {
        .id = readRequired<QString>(json, "id"),
        .subject = readRequired<QString>(json, "subject"),
        .sender = readRequired<QString>(json, "sender"),
        .recipients = readRequired<QString>(json, "recipients"),
        .date = readOptional<QDateTime>(json, "date"),
        .mailbox = readRequired<QString>(json, "mailbox"),
        .accountIdentifier = readOptional<QString>(json, "accountIdentifier"),
        .accountName = readOptional<QString>(json, "accountName"),
        .isImportedMailbox = readOptional<bool>(json, "isImportedMailbox"),
        .fileURL = readRequiredFileURL(json, "fileURL"),
        .relatedMessageFileURLs = readOptionalFileURLList(json, "relatedMessageFileURLs"),
        .messageIdentifier = readOptional<QString>(json, "messageIdentifier"),
        .referencedMessageIdentifiers = readOptional<QStringList>(json, "referencedMessageIdentifiers"),
        .messageSize = readRequired<qint64>(json, "messageSize"),
        .attachments = readRequired<QList<MailAttachmentRecord>>(json, "attachments"),
        .preview = readRequired<QString>(json, "preview"),
        .indexIdentity = std::nullopt,
    };
    // Must follow the assignment above, since identity() takes the record's fields. No store is
    // known here: an identity still missing after this is tried again by the scan cache reader,
    // which knows the store from the head.
    SharedTexts texts;
    record.indexIdentity = gatheredIdentity(json).identity(record, texts);
}

// ---------------------------------------------------------------------------
// Archive records

void to_json(Json& json, const ArchivedEmailRecord& record)
{
    json = Json::object();
    write(json, "id", record.id);
    writeOptional(json, "messageIdentifier", record.messageIdentifier);
    writeOptional(json, "referencedMessageIdentifiers", record.referencedMessageIdentifiers);
    write(json, "subject", record.subject);
    write(json, "sender", record.sender);
    write(json, "recipients", record.recipients);
    writeOptional(json, "ccRecipients", record.ccRecipients);
    writeOptional(json, "date", record.date);
    write(json, "mailbox", record.mailbox);
    writeOptional(json, "accountIdentifier", record.accountIdentifier);
    writeOptional(json, "accountName", record.accountName);
    write(json, "sizeBytes", record.sizeBytes);
    write(json, "attachmentNames", record.attachmentNames);
    write(json, "emlRelativePath", record.emlRelativePath);
    write(json, "archivedAt", record.archivedAt);
    write(json, "sourceCopyCount", record.sourceCopyCount);
    write(json, "sourceCopiesIdentical", record.sourceCopiesIdentical);
    writeIndexIdentity(json, record.indexIdentity);
    // An empty digest is left out and a missing key reads back as empty, so the two agree. Latin-1
    // gives each byte the character of the same value, which lets the bytes survive the way
    // through text.
    if (!record.copyDigest.isEmpty())
        write(json, "copyDigest", QString::fromLatin1(record.copyDigest));
}

void from_json(const Json& json, ArchivedEmailRecord& record)
{
    requireObject(json, "ArchivedEmailRecord");
    record = ArchivedEmailRecord {
        .id = readRequired<QString>(json, "id"),
        .messageIdentifier = readOptional<QString>(json, "messageIdentifier"),
        .referencedMessageIdentifiers = readOptional<QStringList>(json, "referencedMessageIdentifiers"),
        .subject = readRequired<QString>(json, "subject"),
        .sender = readRequired<QString>(json, "sender"),
        .recipients = readRequired<QString>(json, "recipients"),
        .ccRecipients = readOptional<QString>(json, "ccRecipients"),
        .date = readOptional<QDateTime>(json, "date"),
        .mailbox = readRequired<QString>(json, "mailbox"),
        .accountIdentifier = readOptional<QString>(json, "accountIdentifier"),
        .accountName = readOptional<QString>(json, "accountName"),
        .sizeBytes = readRequired<qint64>(json, "sizeBytes"),
        .attachmentNames = readRequired<QStringList>(json, "attachmentNames"),
        .emlRelativePath = readRequired<QString>(json, "emlRelativePath"),
        .archivedAt = readRequired<QDateTime>(json, "archivedAt"),
        .sourceCopyCount = readRequired<int>(json, "sourceCopyCount"),
        .sourceCopiesIdentical = readRequired<bool>(json, "sourceCopiesIdentical"),
        .indexIdentity = std::nullopt,
        .copyDigest = {},
    };
    // An archive record's identity needs only the subject to be worked out, but that subject must
    // have been read first.
    record.indexIdentity = gatheredIdentity(json).identity(record.subject);
    if (const std::optional<QString> digest = readOptional<QString>(json, "copyDigest"))
        record.copyDigest = digest->toLatin1();
}

void to_json(Json& json, const EmailArchiveIndex& index)
{
    json = Json::object();
    write(json, "createdAt", index.createdAt);
    write(json, "updatedAt", index.updatedAt);
    write(json, "records", index.records);
}

void from_json(const Json& json, EmailArchiveIndex& index)
{
    requireObject(json, "EmailArchiveIndex");
    // Each entry of the list is decoded by the ArchivedEmailRecord reader above, so a change to
    // its required keys also decides which index files can still be read.
    index = EmailArchiveIndex {
        .createdAt = readRequired<QDateTime>(json, "createdAt"),
        .updatedAt = readRequired<QDateTime>(json, "updatedAt"),
        .records = readRequired<QList<ArchivedEmailRecord>>(json, "records"),
    };
}

void to_json(Json& json, const ArchivedEntry& entry)
{
    json = Json::object();
    // The record is nested under a key of its own here, so its keys cannot clash with those of the
    // entry.
    write(json, "record", entry.record);
    write(json, "locationRootPath", entry.locationRootPath);
}

void from_json(const Json& json, ArchivedEntry& entry)
{
    requireObject(json, "ArchivedEntry");
    entry = ArchivedEntry {
        .record = readRequired<ArchivedEmailRecord>(json, "record"),
        .locationRootPath = readRequired<QString>(json, "locationRootPath"),
    };
}

void to_json(Json& json, ArchiveLocation::Kind kind)
{
    // Stored as text and not as a number, so the cases can be reordered without changing what
    // existing files mean. Changing a text does break them: fromString must accept every text that
    // toString has written.
    json = toString(kind).toStdString();
}

void from_json(const Json& json, ArchiveLocation::Kind& kind)
{
    // There is no fallback kind: an unknown text throws, and since a location requires its kind,
    // the location does not read either.
    decodeRawText(json, kind, "ArchiveLocation.Kind");
}

void to_json(Json& json, const ArchiveLocation& location)
{
    json = Json::object();
    write(json, "rootPath", location.rootPath);
    write(json, "displayName", location.displayName);
    write(json, "kind", location.kind);
    write(json, "isConnected", location.isConnected);
    write(json, "count", location.count);
}

void from_json(const Json& json, ArchiveLocation& location)
{
    requireObject(json, "ArchiveLocation");
    location = ArchiveLocation {
        .rootPath = readRequired<QString>(json, "rootPath"),
        .displayName = readRequired<QString>(json, "displayName"),
        .kind = readRequired<ArchiveLocation::Kind>(json, "kind"),
        .isConnected = readRequired<bool>(json, "isConnected"),
        .count = readRequired<int>(json, "count"),
    };
}

void to_json(Json& json, const ArchiveLibrarySnapshot& snapshot)
{
    json = Json::object();
    write(json, "cachedAt", snapshot.cachedAt);
    write(json, "entries", snapshot.entries);
    write(json, "locations", snapshot.locations);
    write(json, "archivedBaseIDs", snapshot.archivedBaseIDs);
}

void from_json(const Json& json, ArchiveLibrarySnapshot& snapshot)
{
    requireObject(json, "ArchiveLibrarySnapshot");
    // All four keys are required, so a snapshot without its locations, for example, is not read as
    // one with an empty list.
    snapshot = ArchiveLibrarySnapshot {
        .cachedAt = readRequired<QDateTime>(json, "cachedAt"),
        .entries = readRequired<QList<ArchivedEntry>>(json, "entries"),
        .locations = readRequired<QList<ArchiveLocation>>(json, "locations"),
        .archivedBaseIDs = readRequired<QStringList>(json, "archivedBaseIDs"),
    };
}

// ---------------------------------------------------------------------------
// Scan statistics and caches

void to_json(Json& json, const MailIndexStamp& stamp)
{
    json = Json::object();
    write(json, "indexModified", stamp.indexModified);
    write(json, "indexSize", stamp.indexSize);
    write(json, "logModified", stamp.logModified);
    write(json, "logSize", stamp.logSize);
}

void from_json(const Json& json, MailIndexStamp& stamp)
{
    requireObject(json, "MailIndexStamp");
    // All four numbers are required, so there is no stamp in part. Within a summary a stamp that
    // fails here, or has a negative size, is read as absent.
    stamp = MailIndexStamp {
        .indexModified = readRequired<qint64>(json, "indexModified"),
        .indexSize = readRequired<qint64>(json, "indexSize"),
        .logModified = readRequired<qint64>(json, "logModified"),
        .logSize = readRequired<qint64>(json, "logSize"),
    };
}

// An account or year that is not known is left out.
void to_json(Json& json, const PartialMessageCount& count)
{
    json = Json::object();
    writeOptional(json, "accountIdentifier", count.accountIdentifier);
    // The undated count has no year key, and the reader turns the missing key back into
    // MessageYear::none.
    if (count.year != MessageYear::none)
        write(json, "year", count.year);
    write(json, "count", count.count);
}

void from_json(const Json& json, PartialMessageCount& count)
{
    requireObject(json, "PartialMessageCount");
    // A missing year is a valid value here, while a missing count is an error. Whether the numbers
    // make sense is left to wholePartialCounts, which sees the whole list.
    count = PartialMessageCount {
        .accountIdentifier = readOptional<QString>(json, "accountIdentifier"),
        .year = readOptional<int>(json, "year").value_or(MessageYear::none),
        .count = readRequired<int>(json, "count"),
    };
}

// Every count names its year, the undated one MessageYear::none (0): a count
// whose year went missing is not taken for the undated one.
void to_json(Json& json, const IndexedYearCount& count)
{
    json = Json::object();
    write(json, "year", count.year);
    write(json, "count", count.count);
}

void from_json(const Json& json, IndexedYearCount& count)
{
    requireObject(json, "IndexedYearCount");
    // The count is read as 64 bits, so that a number too large for an int arrives unchanged and
    // wholeYearCounts can refuse it.
    count = IndexedYearCount {
        .year = readRequired<int>(json, "year"),
        .count = readRequired<qint64>(json, "count"),
    };
}

void to_json(Json& json, const ScannedIndex& index)
{
    json = Json::object();
    write(json, "accountURLPrefixes", index.accountURLPrefixes);
    writeOptional(json, "digest", index.digest);
    writeOptional(json, "unlistedYears", index.unlistedYears);
    // The key has three states: a list when the years are known, null when they were there but did
    // not read, and no key when there were none. writeOptional would leave the null out, so it is
    // set directly; without it, saving again would turn "did not read" into "never there".
    if (!index.unlistedYears && index.unlistedYearsUnread)
        json["unlistedYears"] = nullptr;
}

// Each part that does not read whole is left out alone: the digest still
// tells a change when the counts do not read, and the other way round.
void from_json(const Json& json, ScannedIndex& index)
{
    requireObject(json, "ScannedIndex");
    // Only the prefixes are required. Without them the whole ScannedIndex fails, and the summary
    // that holds it then reads it as absent.
    index = ScannedIndex {
        .accountURLPrefixes = readRequired<QStringList>(json, "accountURLPrefixes"),
        .digest = readOptionalIfWhole<QString>(json, "digest", wholeDigest),
        .unlistedYears = readOptionalIfWhole<QList<IndexedYearCount>>(json, "unlistedYears", wholeYearCounts),
        .unlistedYearsUnread = false,
    };
    // Set after the assignment because it depends on how the list was read. A key holding null or
    // a list with a doubled year gives true, a missing key gives false, and an empty list gives
    // false as it reads whole.
    index.unlistedYearsUnread = !index.unlistedYears && json.contains("unlistedYears");
}

void to_json(Json& json, const MailScanSummary& summary)
{
    json = Json::object();
    write(json, "scannedMessages", summary.scannedMessages);
    write(json, "matchedMessages", summary.matchedMessages);
    write(json, "attachmentMessages", summary.attachmentMessages);
    write(json, "attachments", summary.attachments);
    write(json, "bytes", summary.bytes);
    write(json, "attachmentBytes", summary.attachmentBytes);
    write(json, "accountNames", summary.accountNames);
    writeOptional(json, "newestDate", summary.newestDate);
    writeOptional(json, "oldestDate", summary.oldestDate);
    // Written only when there are such messages: a summary without them reads
    // the same in every version.
    if (summary.partialMessages > 0)
        write(json, "partialMessages", summary.partialMessages);
    // Has its own condition, apart from the total above: either key can be in a file without the
    // other, and the reader does not compare them.
    if (!summary.partialMessageCounts.isEmpty())
        write(json, "partialMessageCounts", summary.partialMessageCounts);
    writeOptional(json, "indexStamp", summary.indexStamp);
    writeOptional(json, "scannedIndex", summary.scannedIndex);
    writeOptional(json, "finishedAt", summary.finishedAt);
    // Only a reading in part is written: a file without the key was read whole.
    if (summary.indexReadInPart)
        write(json, "indexReadInPart", true);
    // Likewise a walk: a file without the key read the index.
    if (summary.walkedFolders)
        write(json, "walkedFolders", true);
}

// The in-memory defaults of a summary never fill a missing key, except the
// counts of partial messages, written only when there are some, the index's
// stamp and what the scan read of it, which a scan without an index has not,
// the time the scan finished, and the index read in part, written only when
// it was. Those keys, added after the rest, are each read as absent when
// they do not read whole: a hand-edited or damaged one is neither believed
// nor the end of the list read back. (An older version's "localIndexedYears"
// were counted by another rule: unknown here, and left alone.)
void from_json(const Json& json, MailScanSummary& summary)
{
    requireObject(json, "MailScanSummary");
    // The keys up to the attachment bytes and the account names must be there. In the later ones a
    // fault stays local: one bad entry in partialMessageCounts empties that list, while the total,
    // the stamp and the rest are kept. scannedIndex is given no check because its own reader
    // already checks its parts one by one.
    summary = MailScanSummary {
        .scannedMessages = readRequired<int>(json, "scannedMessages"),
        .matchedMessages = readRequired<int>(json, "matchedMessages"),
        .attachmentMessages = readRequired<int>(json, "attachmentMessages"),
        .attachments = readRequired<int>(json, "attachments"),
        .bytes = readRequired<qint64>(json, "bytes"),
        .attachmentBytes = readRequired<qint64>(json, "attachmentBytes"),
        .accountNames = readRequired<QStringList>(json, "accountNames"),
        .newestDate = readOptional<QDateTime>(json, "newestDate"),
        .oldestDate = readOptional<QDateTime>(json, "oldestDate"),
        .partialMessages = readOptionalIfWhole<int>(json, "partialMessages", atLeastZero).value_or(0),
        .partialMessageCounts
        = readOptionalIfWhole<QList<PartialMessageCount>>(json, "partialMessageCounts", wholePartialCounts)
              .value_or(QList<PartialMessageCount> {}),
        .indexStamp = readOptionalIfWhole<MailIndexStamp>(json, "indexStamp", wholeStamp),
        .scannedIndex = readOptionalIfWhole<ScannedIndex>(json, "scannedIndex"),
        .finishedAt = readOptionalIfWhole<QDateTime>(json, "finishedAt"),
        .indexReadInPart = readOptionalIfWhole<bool>(json, "indexReadInPart").value_or(false),
        .walkedFolders = readOptionalIfWhole<bool>(json, "walkedFolders").value_or(false),
    };
}

void to_json(Json& json, const YearStat& stat)
{
    json = Json::object();
    // Written for the undated messages as well, as 0. The reader requires the key, so it must not
    // be left out here as it is for partial counts.
    write(json, "year", stat.year);
    write(json, "messageCount", stat.messageCount);
    write(json, "withAttachmentCount", stat.withAttachmentCount);
    write(json, "attachmentCount", stat.attachmentCount);
    write(json, "messageBytes", stat.messageBytes);
    write(json, "attachmentBytes", stat.attachmentBytes);
}

void from_json(const Json& json, YearStat& stat)
{
    requireObject(json, "YearStat");
    // Only the presence and type of the numbers matter here. Ranges and doubled years can only be
    // judged over the list, which wholeYearStats does for the cache.
    stat = YearStat {
        .year = readRequired<int>(json, "year"),
        .messageCount = readRequired<int>(json, "messageCount"),
        .withAttachmentCount = readRequired<int>(json, "withAttachmentCount"),
        .attachmentCount = readRequired<int>(json, "attachmentCount"),
        .messageBytes = readRequired<qint64>(json, "messageBytes"),
        .attachmentBytes = readRequired<qint64>(json, "attachmentBytes"),
    };
}

void to_json(Json& json, const AccountYearStatGroup& group)
{
    json = Json::object();
    write(json, "accountPrefix", group.accountPrefix);
    write(json, "accountName", group.accountName);
    write(json, "years", group.years);
    write(json, "messageCount", group.messageCount);
    write(json, "messageBytes", group.messageBytes);
}

void from_json(const Json& json, AccountYearStatGroup& group)
{
    requireObject(json, "AccountYearStatGroup");
    // The totals are read from the file and not summed up from the years.
    group = AccountYearStatGroup {
        .accountPrefix = readRequired<QString>(json, "accountPrefix"),
        .accountName = readRequired<QString>(json, "accountName"),
        .years = readRequired<QList<YearStat>>(json, "years"),
        .messageCount = readRequired<int>(json, "messageCount"),
        .messageBytes = readRequired<qint64>(json, "messageBytes"),
    };
}

void to_json(Json& json, const MailScanCache& cache)
{
    json = Json::object();
    write(json, "scannedAt", cache.scannedAt);
    write(json, "summary", cache.summary);
    // The store is worked out over all messages and must be known before the first one is written,
    // because the head and every message have to be written with the same one.
    const QString store = ScanCacheFormat::storeOf(cache.messages);
    ScanCacheFormat::writeHead(json, store);
    // Refers to the array inside json itself. It is filled completely before the next key is added
    // to json, and should not be used after that, as adding keys can move the values in some kinds
    // of JSON object.
    Json& messages = json[std::string(ScanCacheFormat::messagesKey)] = Json::array();
    // Each message is written in place into a new element of the array. Writing the list as a
    // whole would go through the message's to_json, which passes no store.
    for (const MailMessageRecord& record : cache.messages)
        writeMessage(messages.emplace_back(), record, store);
    // data() passes a pointer without a length, so the key constant has to end in a null
    // character. The same holds where the reader uses it.
    writeOptional(json, ScanCacheFormat::localIDsKey.data(), cache.locallyAvailableMessageIDs);
    writeOptional(json, "localYearStats", cache.localYearStats);
    writeOptional(json, "localAccountYearStats", cache.localAccountYearStats);
}

void from_json(const Json& json, MailScanCache& cache)
{
    requireObject(json, "MailScanCache");
    // Before anything else: a file of another form is not read as this one.
    const ScanCacheFormat::Head head = ScanCacheFormat::readHead(json);
    // First pass: the messages are decoded by their ordinary reader, which knows nothing of the
    // store, so some may come out without an identity.
    cache = MailScanCache {
        .scannedAt = readRequired<QDateTime>(json, "scannedAt"),
        .summary = readRequired<MailScanSummary>(json, "summary"),
        .messages = readRequired<QList<MailMessageRecord>>(json, ScanCacheFormat::messagesKey.data()),
        // What was worked out from the list: each is worked out again
        // when it does not read whole.
        .locallyAvailableMessageIDs = readOptionalIfWhole<QStringList>(json, ScanCacheFormat::localIDsKey.data()),
        .localYearStats = readOptionalIfWhole<QList<YearStat>>(json, "localYearStats", wholeYearStats),
        .localAccountYearStats
        = readOptionalIfWhole<QList<AccountYearStatGroup>>(json, "localAccountYearStats", wholeAccountYearStats),
    };
    const QString& store = head.store;
    // Without a store in the head a second pass would have nothing to add to what the message
    // reader already tried.
    if (store.isEmpty())
        return;
    const Json& messages = json.at(std::string(ScanCacheFormat::messagesKey));
    // One set of texts for all messages of the cache, so it has to be made outside the loop.
    SharedTexts texts;
    // Second pass, over the decoded list and the JSON array side by side. It relies on message i
    // of the list coming from element i of the array, so nothing may sort or filter the list
    // before this point.
    for (qsizetype i = 0; i < cache.messages.size(); ++i) {
        MailMessageRecord& record = cache.messages[i];
        // An identity found in the first pass is kept. Only the others are gathered again from
        // their JSON, now with the store.
        if (!record.indexIdentity)
            record.indexIdentity = gatheredIdentity(messages.at(size_t(i))).identity(record, texts, store);
    }
}

void to_json(Json& json, const MailHomeSnapshot& snapshot)
{
    json = Json::object();
    write(json, "scannedAt", snapshot.scannedAt);
    write(json, "summary", snapshot.summary);
    write(json, "localMessageCount", snapshot.localMessageCount);
    write(json, "localMessageBytes", snapshot.localMessageBytes);
    write(json, "localYearStats", snapshot.localYearStats);
    write(json, "localAccountYearStats", snapshot.localAccountYearStats);
}

void from_json(const Json& json, MailHomeSnapshot& snapshot)
{
    requireObject(json, "MailHomeSnapshot");
    // The statistics are required here, though optional in the cache: a snapshot has no list of
    // messages from which they could be worked out again.
    snapshot = MailHomeSnapshot {
        .scannedAt = readRequired<QDateTime>(json, "scannedAt"),
        .summary = readRequired<MailScanSummary>(json, "summary"),
        .localMessageCount = readRequired<int>(json, "localMessageCount"),
        .localMessageBytes = readRequired<qint64>(json, "localMessageBytes"),
        .localYearStats = readRequired<QList<YearStat>>(json, "localYearStats"),
        .localAccountYearStats = readRequired<QList<AccountYearStatGroup>>(json, "localAccountYearStats"),
    };
}

// ---------------------------------------------------------------------------
// Shared enumerations

void to_json(Json& json, ArchivedOriginalPresenceStatus status)
{
    // Stored by its text, under the same rule as the kind of a location: what toString writes,
    // fromString has to read.
    json = toString(status).toStdString();
}

void from_json(const Json& json, ArchivedOriginalPresenceStatus& status)
{
    decodeRawText(json, status, "ArchivedOriginalPresenceStatus");
}
