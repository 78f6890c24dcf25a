/*
 * Turns the bytes of an archive index or a library snapshot into records from nlohmann's SAX
 * events, so no JSON tree of the long list is built. One state machine follows the nesting, fills
 * the result and keeps bit masks of the members that came, which are checked when an object
 * closes. In a large document the long list is first cut into its elements, which are parsed in
 * batches on a thread pool, each into its final place, while the remaining document is parsed
 * beside them. A document that is not cut, or whose parallel reading throws a JSON exception, is
 * read serially from the start, and that reading settles the result or the error.
 */
#include "records/ArchiveIndexReader.h"

#include "platform/LargeBuffers.h"
#include "platform/Tasks.h"
#include "records/CorvaneModelsJson.h"
#include "records/JsonCoding.h"
#include "records/JsonCut.h"
#include "records/MailIndexIdentityFields.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace ArchiveIndexReader {
namespace {

using Json = nlohmann::json;

// Failures found here are thrown as nlohmann's own exception types, so they are caught together
// with the parser's. The fallback to the serial reader depends on this: it catches the common base
// Json::exception and nothing else.
[[noreturn]] void failType(const std::string& message)
{
    throw Json::type_error::create(302, message, nullptr);
}

[[noreturn]] void failMissing(std::string_view key)
{
    throw Json::out_of_range::create(403, "key '" + std::string(key) + "' not found or null", nullptr);
}

// The order gives each field its bit in the presence mask: id is bit 0, subject bit 3, copyDigest
// bit 17. A new field needs a row in recordFields and handling in the value methods below, and the
// bits must go on fitting into an unsigned.
enum class Field : int {
    id,
    messageIdentifier,
    referencedMessageIdentifiers,
    subject,
    sender,
    recipients,
    ccRecipients,
    date,
    mailbox,
    accountIdentifier,
    accountName,
    sizeBytes,
    attachmentNames,
    emlRelativePath,
    archivedAt,
    sourceCopyCount,
    sourceCopiesIdentical,
    copyDigest,
    unknown,
};

struct FieldName {
    std::string_view name;
    Field field;
    // When true, a record that lacks the member, or has null for it, is refused as its object
    // closes.
    bool required;
};

// The row order matters when several required members are missing: the error names the first of
// them in this table, not the first in the document.
constexpr FieldName recordFields[] = {
    {"id", Field::id, true},
    {"messageIdentifier", Field::messageIdentifier, false},
    {"referencedMessageIdentifiers", Field::referencedMessageIdentifiers, false},
    {"subject", Field::subject, true},
    {"sender", Field::sender, true},
    {"recipients", Field::recipients, true},
    {"ccRecipients", Field::ccRecipients, false},
    {"date", Field::date, false},
    {"mailbox", Field::mailbox, true},
    {"accountIdentifier", Field::accountIdentifier, false},
    {"accountName", Field::accountName, false},
    {"sizeBytes", Field::sizeBytes, true},
    {"attachmentNames", Field::attachmentNames, true},
    {"emlRelativePath", Field::emlRelativePath, true},
    {"archivedAt", Field::archivedAt, true},
    {"sourceCopyCount", Field::sourceCopyCount, true},
    {"sourceCopiesIdentical", Field::sourceCopiesIdentical, true},
    {"copyDigest", Field::copyDigest, false},
};

constexpr unsigned bit(Field field)
{
    return 1u << unsigned(field);
}

// Collects the bits of the required rows: 0, 3, 4, 5, 8 and 11 to 16, which makes 0x1F939. It
// follows the table, so changing a `required` flag there is enough.
constexpr unsigned requiredRecordFields()
{
    unsigned mask = 0;
    for (const FieldName& name : recordFields) {
        if (name.required)
            mask |= bit(name.field);
    }
    return mask;
}

Field recordField(std::string_view key)
{
    for (const FieldName& name : recordFields) {
        if (name.name == key)
            return name.field;
    }
    // An unknown name is no error. key() then asks whether it belongs to the index identity, and
    // if not its value is skipped.
    return Field::unknown;
}

std::string_view recordFieldName(Field field)
{
    for (const FieldName& name : recordFields) {
        if (name.field == field)
            return name.name;
    }
    return "?";
}

// One enumeration serves both kinds of document; topNames() decides which names count. A "records"
// member in a snapshot is therefore unknown and read over.
enum class TopKey : int { createdAt, updatedAt, records, cachedAt, entries, locations, archivedBaseIDs, unknown };

constexpr unsigned topBit(TopKey key)
{
    return 1u << unsigned(key);
}

enum class Document { index, snapshot };

struct TopName {
    std::string_view name;
    TopKey key;
};

// Each name in these two tables is required, as end_object() refuses a document that lacks one. A
// complete index has the bits 1 + 2 + 4 = 7, a complete snapshot 8 + 16 + 32 + 64 = 120.
constexpr TopName indexKeys[] = {
    {"createdAt", TopKey::createdAt}, {"updatedAt", TopKey::updatedAt}, {"records", TopKey::records}};
constexpr TopName snapshotKeys[] = {{"archivedBaseIDs", TopKey::archivedBaseIDs},
                                    {"cachedAt", TopKey::cachedAt},
                                    {"entries", TopKey::entries},
                                    {"locations", TopKey::locations}};

enum class EntryKey : int { record, locationRootPath, unknown };

QString text(const std::string& value)
{
    // The length is passed along so that a NUL character, which JSON can carry as an escape, does
    // not cut the text short.
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

QDateTime date(const std::string& value)
{
    const std::optional<QDateTime> parsed = JsonCoding::parseDate(text(value));
    if (!parsed)
        throw Json::other_error::create(501, "date is not an ISO 8601 date-time in whole seconds: " + value, nullptr);
    return *parsed;
}

// The SAX events of one document, turned into records as they come: an
// archive index ("records" of records), or the library's snapshot ("entries"
// that each hold a record and its location's root; its few locations are
// gathered as a small JSON tree and decoded as such).
class DocumentHandler {
public:
    explicit DocumentHandler(Document document) : m_document(document) { }

    // Only the result that belongs to the handler's document kind is filled; the other stays as it
    // was constructed.
    EmailArchiveIndex index;
    ArchiveLibrarySnapshot snapshot;

    // The next value is one element of the long list, read into its own slot
    // instead of the document's list.
    void readElementInto(ArchivedEmailRecord& record)
    {
        // Puts the machine where start_array() would have left it, so the text of one element can
        // be parsed without the document around it. When the element closes, the level is this one
        // again. One handler can thus read many elements in turn and keep its caches of texts and
        // dates.
        m_level = Level::records;
        m_recordSlot = &record;
    }
    void readElementInto(ArchivedEntry& entry)
    {
        m_level = Level::entries;
        m_entrySlot = &entry;
    }

    // A null at the top or in an entry clears the member's presence bit, even if an earlier value
    // had set it: "entries": [] followed by "entries": null ends as a missing member. A null as a
    // list element or as the whole document is refused.
    bool null()
    {
        // Each event method asks for a running capture first. While "locations" is being gathered
        // m_level stays at top, so without this test its inner values would be taken for members
        // of the document.
        if (m_captureDepth > 0)
            return m_capture->null();
        if (m_skipDepth > 0)
            return true;
        switch (m_level) {
        case Level::top:
            if (m_topKey != TopKey::unknown)
                m_topPresent &= ~topBit(m_topKey);
            return true;
        case Level::record:
            // An identity member of the wrong type does not fail the document. The gatherer is
            // told that it is broken and the reading goes on, here and in the other value methods.
            if (takesIdentity()) {
                m_identity.broken();
                return true;
            }
            setNull();
            return true;
        case Level::entry:
            if (m_entryKey != EntryKey::unknown)
                m_entryPresent &= ~(1u << unsigned(m_entryKey));
            return true;
        case Level::document:
        case Level::records:
        case Level::entries:
        case Level::list:
            break;
        }
        failType("type must be object or string, but is null");
    }

    bool boolean(bool value)
    {
        if (m_captureDepth > 0)
            return m_capture->boolean(value);
        if (skipsScalar())
            return true;
        if (takesIdentity()) {
            m_identity.broken();
            return true;
        }
        if (m_level == Level::record && m_recordKey == Field::sourceCopiesIdentical) {
            m_record.sourceCopiesIdentical = value;
            m_present |= bit(Field::sourceCopiesIdentical);
            return true;
        }
        failType("unexpected boolean for " + currentName());
    }

    bool number_integer(Json::number_integer_t value)
    {
        if (m_captureDepth > 0)
            return m_capture->number_integer(value);
        return number(value);
    }

    // nlohmann reports integers without a minus sign here and negative ones through
    // number_integer(). Both meet in number(), which takes a qint64, so larger values must be
    // sorted out first: 9223372036854775808 as sizeBytes is an error, under an unknown key it is
    // ignored, and in an identity member it marks the identity broken.
    bool number_unsigned(Json::number_unsigned_t value)
    {
        if (m_captureDepth > 0)
            return m_capture->number_unsigned(value);
        if (value > Json::number_unsigned_t(std::numeric_limits<qint64>::max())) {
            if (skipsScalar())
                return true;
            if (takesIdentity()) {
                m_identity.broken();
                return true;
            }
            throw Json::other_error::create(501, "number out of range for " + currentName(), nullptr);
        }
        return number(qint64(value));
    }

    bool number_float(Json::number_float_t value, const Json::string_t& raw)
    {
        if (m_captureDepth > 0)
            return m_capture->number_float(value, raw);
        if (skipsScalar())
            return true;
        if (takesIdentity()) {
            m_identity.broken();
            return true;
        }
        failType("type must be integer, but is a fraction for " + currentName());
    }

    bool string(Json::string_t& value)
    {
        if (m_captureDepth > 0)
            return m_capture->string(value);
        if (skipsScalar())
            return true;
        switch (m_level) {
        case Level::top:
            if (m_topKey == TopKey::createdAt)
                index.createdAt = date(value);
            else if (m_topKey == TopKey::updatedAt)
                index.updatedAt = date(value);
            else if (m_topKey == TopKey::cachedAt)
                snapshot.cachedAt = date(value);
            else
                failType("unexpected string for " + currentName());
            // Set after the value has been stored, and for the dates after date() has accepted the
            // text.
            m_topPresent |= topBit(m_topKey);
            return true;
        case Level::list:
            m_list.append(text(value));
            return true;
        case Level::entry:
            if (m_entryKey != EntryKey::locationRootPath)
                failType("unexpected string for " + currentName());
            m_entry.locationRootPath = repeatedText(value);
            m_entryPresent |= 1u << unsigned(EntryKey::locationRootPath);
            return true;
        case Level::record:
            if (takesIdentity())
                // The store is that of a whole run, the sender's address one of a few.
                m_identity.text(m_identityField,
                                m_identityField == MailIndexIdentityFields::Field::subject ? text(value)
                                                                                           : repeatedText(value));
            else
                recordString(value);
            return true;
        case Level::document:
        case Level::records:
        case Level::entries:
            break;
        }
        failType("type must be object, but is string");
    }

    bool binary(Json::binary_t&) { failType("unexpected binary value"); }

    bool start_object(std::size_t elements)
    {
        if (m_captureDepth > 0) {
            ++m_captureDepth;
            return m_capture->start_object(elements);
        }
        // Skipping only counts brackets. For "x": {"a": {}} under an unknown "x" the depth goes 1,
        // 2, 1, 0, and the next member is read as usual. An identity member that is an object is
        // reported as broken once, at its outer bracket, because takesIdentity() is false as soon
        // as the depth is above zero.
        if (m_skipDepth > 0 || startsSkipping() || takesIdentity()) {
            if (m_skipDepth == 0 && takesIdentity())
                m_identity.broken();
            ++m_skipDepth;
            return true;
        }
        switch (m_level) {
        case Level::document:
            m_level = Level::top;
            return true;
        case Level::records:
            startRecord();
            return true;
        case Level::entries:
            m_level = Level::entry;
            // The previous entry was moved away, so both its value and its presence bits start
            // afresh. Otherwise a member missing here could pass as present because the entry
            // before had it.
            m_entry = ArchivedEntry{};
            m_entryPresent = 0;
            m_entryKey = EntryKey::unknown;
            return true;
        case Level::entry:
            if (m_entryKey == EntryKey::record) {
                startRecord();
                return true;
            }
            break;
        case Level::top:
        case Level::record:
        case Level::list:
            break;
        }
        failType("unexpected object for " + currentName());
    }

    // Completeness is judged at the closing bracket, since JSON members may come in any order.
    // Captured and skipped objects are unwound first and never reach these checks.
    bool end_object()
    {
        if (m_captureDepth > 0) {
            --m_captureDepth;
            return m_capture->end_object();
        }
        if (m_skipDepth > 0) {
            --m_skipDepth;
            return true;
        }
        if (m_level == Level::record) {
            // For a record without mailbox (bit 8) and sizeBytes (bit 11) this gives 256 + 2048 =
            // 2304, and the loop throws for mailbox, which comes first in the table.
            const unsigned missing = requiredRecordFields() & ~m_present;
            if (missing != 0) {
                for (const FieldName& name : recordFields) {
                    if (missing & bit(name.field))
                        failMissing(name.name);
                }
            }
            // This has to wait for the end of the record, as the subject may come after the
            // identity members, and it has to come before the record is moved away below.
            m_record.indexIdentity = m_identity.identity(m_record.subject);
            if (m_document == Document::index) {
                if (m_recordSlot)
                    *m_recordSlot = std::move(m_record);
                else
                    index.records.append(std::move(m_record));
                m_level = Level::records;
            } else {
                // In a snapshot the record is one member of an entry that is still open, so it is
                // parked there until the entry's own bracket closes.
                m_entry.record = std::move(m_record);
                m_entryPresent |= 1u << unsigned(EntryKey::record);
                m_level = Level::entry;
            }
            return true;
        }
        if (m_level == Level::entry) {
            if (!(m_entryPresent & (1u << unsigned(EntryKey::record))))
                failMissing("record");
            if (!(m_entryPresent & (1u << unsigned(EntryKey::locationRootPath))))
                failMissing("locationRootPath");
            // A handler set on a slot writes to the caller's element and leaves its own list
            // empty; without a slot the entries are appended in document order.
            if (m_entrySlot)
                *m_entrySlot = std::move(m_entry);
            else
                snapshot.entries.append(std::move(m_entry));
            m_level = Level::entries;
            return true;
        }
        // The document's own object.
        for (const TopName& name : topNames()) {
            if (!(m_topPresent & topBit(name.key)))
                failMissing(name.name);
        }
        m_level = Level::document;
        return true;
    }

    bool start_array(std::size_t elements)
    {
        if (m_captureDepth > 0) {
            ++m_captureDepth;
            return m_capture->start_array(elements);
        }
        if (m_skipDepth > 0 || startsSkipping() || takesIdentity()) {
            if (m_skipDepth == 0 && takesIdentity())
                m_identity.broken();
            ++m_skipDepth;
            return true;
        }
        if (m_level == Level::top) {
            // A repeated key replaces the earlier value, as in the JSON tree.
            switch (m_topKey) {
            case TopKey::records:
                index.records.clear();
                m_level = Level::records;
                return true;
            case TopKey::entries:
                snapshot.entries.clear();
                m_level = Level::entries;
                return true;
            case TopKey::archivedBaseIDs:
                m_list.clear();
                // The owner tells end_array() where the finished strings go and which level to
                // return to, as the same m_list serves the document and the records.
                m_listOwner = Level::top;
                m_level = Level::list;
                return true;
            case TopKey::locations:
                m_captured = Json();
                m_capture.emplace(m_captured);
                // The count starts at 1 for this array itself. Nested arrays and objects raise it,
                // and the end_array() that brings it back to 0 closes the capture.
                m_captureDepth = 1;
                return m_capture->start_array(elements);
            case TopKey::createdAt:
            case TopKey::updatedAt:
            case TopKey::cachedAt:
            case TopKey::unknown:
                break;
            }
        }
        // Of the record's members only these two are lists. An array for another known member,
        // such as recipients, which is one text here, falls through to the error.
        if (m_level == Level::record
            && (m_recordKey == Field::attachmentNames || m_recordKey == Field::referencedMessageIdentifiers)) {
            m_list.clear();
            m_listOwner = Level::record;
            m_level = Level::list;
            return true;
        }
        failType("unexpected array for " + currentName());
    }

    bool end_array()
    {
        if (m_captureDepth > 0) {
            const bool accepted = m_capture->end_array();
            if (--m_captureDepth == 0) {
                // Decoded only once the tree is complete. The DOM parser is then dropped before
                // the tree is emptied, because it refers to m_captured while it exists.
                JsonCoding::decodeValue(m_captured, snapshot.locations);
                m_capture.reset();
                m_captured = Json();
                m_topPresent |= topBit(TopKey::locations);
            }
            return accepted;
        }
        if (m_skipDepth > 0) {
            --m_skipDepth;
            return true;
        }
        if (m_level == Level::records || m_level == Level::entries) {
            m_topPresent |= topBit(m_level == Level::records ? TopKey::records : TopKey::entries);
            m_level = Level::top;
            return true;
        }
        // Only a list of strings can still be open here, since start_array() opens nothing else.
        if (m_listOwner == Level::top) {
            snapshot.archivedBaseIDs = std::move(m_list);
            m_topPresent |= topBit(TopKey::archivedBaseIDs);
            m_level = Level::top;
        } else {
            if (m_recordKey == Field::attachmentNames)
                m_record.attachmentNames = std::move(m_list);
            else
                m_record.referencedMessageIdentifiers = std::move(m_list);
            // m_recordKey is still the key of this list: an object inside it is refused, so no
            // other key can have come in between.
            m_present |= bit(m_recordKey);
            m_level = Level::record;
        }
        m_list = QStringList();
        return true;
    }

    // Remembers where the next value belongs; the value events carry no name themselves. Keys
    // inside a skipped value are dropped, so the key of the surrounding object stays in force
    // until its value has ended.
    bool key(Json::string_t& value)
    {
        if (m_captureDepth > 0)
            return m_capture->key(value);
        if (m_skipDepth > 0)
            return true;
        if (m_level == Level::top) {
            m_topKey = TopKey::unknown;
            for (const TopName& name : topNames()) {
                if (name.name == value)
                    m_topKey = name.key;
            }
        } else if (m_level == Level::entry) {
            m_entryKey = value == "record" ? EntryKey::record
                : value == "locationRootPath" ? EntryKey::locationRootPath
                                              : EntryKey::unknown;
        } else {
            m_recordKey = recordField(value);
            // The identity names are consulted only for keys that recordFields does not know. A
            // name found in both would be read as the record's member and would not reach the
            // gatherer.
            m_identityField = m_recordKey == Field::unknown && m_level == Level::record
                ? MailIndexIdentityFields::fieldOf(value)
                : MailIndexIdentityFields::Field::none;
        }
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error)
    {
        // Throwing keeps the parser's message and position. In a batch the position counts from
        // the start of one element rather than of the document, one reason why the serial reader's
        // error is the one reported.
        throw Json::parse_error::create(101, position, error.what(), nullptr);
    }

private:
    // An index goes document, top, records, record, list; a snapshot goes document, top, entries,
    // entry, record, list. "list" stands for a list of strings, either in a record or, for
    // archivedBaseIDs, directly under top.
    enum class Level { document, top, records, entries, entry, record, list };

    std::span<const TopName> topNames() const
    {
        if (m_document == Document::index)
            return indexKeys;
        return snapshotKeys;
    }

    // Resets everything that belongs to a single record, including the gatherer, so nothing of the
    // previous record's identity leaks into this one. The text and date caches stay, as they pay
    // off only across records.
    void startRecord()
    {
        m_level = Level::record;
        m_record = ArchivedEmailRecord{};
        m_present = 0;
        m_recordKey = Field::unknown;
        m_identityField = MailIndexIdentityFields::Field::none;
        m_identity = MailIndexIdentityFields::Gatherer();
    }

    // Texts that repeat from record to record (senders, recipients,
    // mailboxes, accounts, roots) are decoded once per handler and shared:
    // a list of 300,000 records holds a few of them tens of thousands of
    // times. Up to a bound of distinct texts, so a document of only distinct
    // senders does not hold them twice.
    QString repeatedText(const std::string& value)
    {
        const auto found = m_texts.find(value);
        if (found != m_texts.end())
            return found->second;
        QString decoded = text(value);
        // At 4096 distinct texts the map stops growing but still serves those it holds; a text
        // that came too late is decoded each time it is met. The returned QString shares its
        // characters with the one in the map.
        if (m_texts.size() < repeatedTextLimit)
            m_texts.emplace(value, decoded);
        return decoded;
    }

    // The last date of one member: one archive run writes one archivedAt
    // into all of its records.
    struct LastDate {
        std::string text;
        QDateTime value;

        QDateTime date(const std::string& dateText)
        {
            if (dateText != text) {
                // The value is replaced first. If date() throws, the old text and the old value
                // still belong together.
                value = ArchiveIndexReader::date(dateText);
                text = dateText;
            }
            return value;
        }
    };

    // A scalar in an ignored value or under an unknown key.
    bool skipsScalar() const { return m_skipDepth > 0 || startsSkipping(); }

    // A value under an unknown key is read over without looking inside.
    bool startsSkipping() const
    {
        // Tells whether the value now beginning belongs to an unknown key. Callers test
        // m_skipDepth themselves, because inside a skipped value the level and key still describe
        // the member that started it.
        return (m_level == Level::top && m_topKey == TopKey::unknown)
            || (m_level == Level::entry && m_entryKey == EntryKey::unknown)
            || (m_level == Level::record && m_recordKey == Field::unknown && !takesIdentity());
    }

    // A record's member that is part of its index identity.
    bool takesIdentity() const
    {
        return m_skipDepth == 0 && m_level == Level::record && m_identityField != MailIndexIdentityFields::Field::none;
    }

    // Stores a string under the current key; a repeated key overwrites the earlier value. Members
    // that are numbers, booleans or lists refuse a string.
    void recordString(const std::string& value)
    {
        switch (m_recordKey) {
        case Field::id:
            m_record.id = text(value);
            break;
        case Field::messageIdentifier:
            m_record.messageIdentifier = text(value);
            break;
        case Field::subject:
            m_record.subject = text(value);
            break;
        case Field::sender:
            m_record.sender = repeatedText(value);
            break;
        case Field::recipients:
            m_record.recipients = repeatedText(value);
            break;
        case Field::ccRecipients:
            m_record.ccRecipients = repeatedText(value);
            break;
        case Field::date:
            m_record.date = m_dates.date(value);
            break;
        case Field::mailbox:
            m_record.mailbox = repeatedText(value);
            break;
        case Field::accountIdentifier:
            m_record.accountIdentifier = repeatedText(value);
            break;
        case Field::accountName:
            m_record.accountName = repeatedText(value);
            break;
        case Field::emlRelativePath:
            m_record.emlRelativePath = text(value);
            break;
        case Field::archivedAt:
            m_record.archivedAt = m_archivedAtDates.date(value);
            break;
        case Field::copyDigest:
            // Kept as the bytes of the JSON string, without decoding them to a QString.
            m_record.copyDigest = QByteArray(value.data(), qsizetype(value.size()));
            break;
        case Field::referencedMessageIdentifiers:
        case Field::attachmentNames:
        case Field::sizeBytes:
        case Field::sourceCopyCount:
        case Field::sourceCopiesIdentical:
        case Field::unknown:
            failType("unexpected string for " + currentName());
        }
        m_present |= bit(m_recordKey);
    }

    bool number(qint64 value)
    {
        if (skipsScalar())
            return true;
        if (takesIdentity()) {
            m_identity.number(m_identityField, value);
            return true;
        }
        if (m_level == Level::record && m_recordKey == Field::sizeBytes) {
            m_record.sizeBytes = value;
        } else if (m_level == Level::record && m_recordKey == Field::sourceCopyCount) {
            // Checked before the narrowing below: 3000000000 fits into a qint64 but not into a
            // 32-bit int, and would be stored as another number.
            if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
                throw Json::other_error::create(501, "number out of range for sourceCopyCount", nullptr);
            m_record.sourceCopyCount = int(value);
        } else {
            failType("unexpected number for " + currentName());
        }
        m_present |= bit(m_recordKey);
        return true;
    }

    void setNull()
    {
        // The members named one by one are emptied because a repeated key may already have filled
        // them: "accountName": "A" followed by "accountName": null ends with no account name.
        switch (m_recordKey) {
        case Field::messageIdentifier:
            m_record.messageIdentifier.reset();
            break;
        case Field::referencedMessageIdentifiers:
            m_record.referencedMessageIdentifiers.reset();
            break;
        case Field::ccRecipients:
            m_record.ccRecipients.reset();
            break;
        case Field::date:
            m_record.date.reset();
            break;
        case Field::accountIdentifier:
            m_record.accountIdentifier.reset();
            break;
        case Field::accountName:
            m_record.accountName.reset();
            break;
        case Field::unknown:
            break;
        default:
            // A required member that is null counts as missing.
            m_present &= ~bit(m_recordKey);
            break;
        }
    }

    // Names the member for an error message from the level and the last key, so it must be called
    // before either of them changes.
    std::string currentName() const
    {
        switch (m_level) {
        case Level::document:
            return "the document";
        case Level::top:
            for (const TopName& name : topNames()) {
                if (name.key == m_topKey)
                    return std::string(name.name);
            }
            return "an unknown member";
        case Level::records:
        case Level::entries:
            return "a list element";
        case Level::entry:
            // Enough for two names, as values under an unknown entry key are skipped before an
            // error could ask for one.
            return m_entryKey == EntryKey::record ? "record" : "locationRootPath";
        case Level::record:
            return std::string(recordFieldName(m_recordKey));
        case Level::list:
            return m_listOwner == Level::top ? "archivedBaseIDs" : std::string(recordFieldName(m_recordKey));
        }
        return {};
    }

    Document m_document;
    Level m_level = Level::document;
    // How many brackets deep the parser is inside an ignored value; zero means that events count.
    int m_skipDepth = 0;
    TopKey m_topKey = TopKey::unknown;
    unsigned m_topPresent = 0;
    EntryKey m_entryKey = EntryKey::unknown;
    ArchivedEntry m_entry;
    unsigned m_entryPresent = 0;
    Field m_recordKey = Field::unknown;
    MailIndexIdentityFields::Field m_identityField = MailIndexIdentityFields::Field::none;
    MailIndexIdentityFields::Gatherer m_identity;
    ArchivedEmailRecord m_record;
    unsigned m_present = 0;
    QStringList m_list;
    Level m_listOwner = Level::record;
    Json m_captured;
    // Holds a reference to m_captured. The tree is declared before it, so it also outlives the
    // parser when a reading is broken off by an exception and the handler is destroyed.
    std::optional<nlohmann::detail::json_sax_dom_parser<Json>> m_capture;
    int m_captureDepth = 0;
    // Neither slot is owned. The target must stay in place until the element's closing bracket has
    // been handled, which is when it is written.
    ArchivedEmailRecord* m_recordSlot = nullptr;
    ArchivedEntry* m_entrySlot = nullptr;
    static constexpr size_t repeatedTextLimit = 4096;
    std::unordered_map<std::string, QString> m_texts;
    // Separate caches for the two members: mail dates change from record to record and would push
    // the repeated archivedAt out of a shared one each time.
    LastDate m_dates;
    LastDate m_archivedAtDates;
};

// Every record (or entry) has one "archivedAt" key (a quote inside a text is
// escaped, so the pattern is found only as a key): counting them first sizes
// the list once instead of moving every record as it grows.
qsizetype countRecords(const QByteArray& bytes)
{
    // The count is used only to reserve room. A key spelt with an escape would be missed, which
    // costs some moving of records but changes no result.
    constexpr std::string_view marker = "\"archivedAt\"";
    const std::boyer_moore_horspool_searcher searcher(marker.begin(), marker.end());
    qsizetype count = 0;
    for (auto at = std::search(bytes.constBegin(), bytes.constEnd(), searcher); at != bytes.constEnd();
         at = std::search(at + marker.size(), bytes.constEnd(), searcher))
        ++count;
    return count;
}

// Reads exactly one JSON value from the range; other text after it is a parse error. The handler
// must outlive the call, and it collects the result itself.
void parse(const char* begin, const char* end, DocumentHandler& handler)
{
    if (!Json::sax_parse(begin, end, &handler))
        throw Json::parse_error::create(101, 0, "the document could not be read", nullptr);
}

// Below this the cut and the threads cost more than they save.
constexpr qsizetype parallelFrom = 256 * 1024;
// A list of 1300 elements makes (1300 + 511) / 512 = 3 batches: 0 to 511, 512 to 1023 and 1024 to
// 1299.
constexpr qsizetype elementsPerBatch = 512;

struct CutList {
    std::vector<JsonCut::Span> elements;
    QByteArray rest; // the document with an empty list in its place
};

// A document's long list ("records" or "entries") cut into its elements.
// Null for a small document, one the cut does not understand, and one that
// repeats the list's key (the last one counts there, which the serial reader
// already knows how to do).
std::optional<CutList> cutList(const QByteArray& bytes, std::string_view listKey)
{
    if (bytes.size() < parallelFrom)
        return std::nullopt;
    // The predicate picks the one member whose elements are wanted. Without a cut the caller gets
    // null, which means "read it serially" and says nothing about whether the document is valid.
    std::optional<std::vector<JsonCut::Member>> members =
        JsonCut::cutObject(bytes, [listKey](std::string_view key) { return key == listKey; }, &Tasks::userPool());
    if (!members)
        return std::nullopt;
    std::optional<CutList> cut;
    JsonCut::Span list;
    for (JsonCut::Member& member : *members) {
        if (member.key != listKey)
            continue;
        // A member without elements is a value that was not cut up as a list. It is left to the
        // serial reader, which accepts it or throws the proper error.
        if (cut || !member.elements)
            return std::nullopt;
        cut.emplace();
        cut->elements = std::move(*member.elements);
        list = member.value;
    }
    if (!cut)
        return std::nullopt;
    // {"records": [{…}, {…}], "createdAt": "…"} becomes the same object with "records": []. The
    // key has to remain, because the handler of the rest would otherwise report the list as
    // missing.
    cut->rest = JsonCut::withEmptyArrays(bytes, {list});
    return cut;
}

// The long list's elements decoded in batches on the user pool, each straight
// into its place, while `restHandler` reads the rest of the document beside
// them. Null when the document is not cut; throws what any part throws.
// Where one element of the long list is read to: a record of an index, an
// entry of the snapshot, or (an index read as entries) the record of an entry
// whose location is `rootPath`.
void readInto(DocumentHandler& handler, ArchivedEmailRecord& record, const QString*)
{
    handler.readElementInto(record);
}

// With a root path the document is an index and its elements are bare records, so only the record
// inside the entry is handed to the parser. The location is filled in here, as the element's text
// does not contain it. Without one, the element is a whole entry of a snapshot.
void readInto(DocumentHandler& handler, ArchivedEntry& entry, const QString* rootPath)
{
    if (rootPath) {
        handler.readElementInto(entry.record);
        entry.locationRootPath = *rootPath;
    } else {
        handler.readElementInto(entry);
    }
}

// Work item 0 parses the document around the list and items 1 to `batches` parse the elements. The
// result has the elements in document order whichever batch ends first, since each is written to
// its own index. `restHandler` is complete only when this returns a list.
template <typename Element>
std::optional<QList<Element>> readListInParallel(const QByteArray& bytes, Document document,
                                                 DocumentHandler& restHandler, const QString* rootPath = nullptr)
{
    const std::optional<CutList> cut = cutList(bytes, document == Document::index ? "records" : "entries");
    if (!cut)
        return std::nullopt;
    const qsizetype count = qsizetype(cut->elements.size());
    const qsizetype batches = (count + elementsPerBatch - 1) / elementsPerBatch;
    // The list's storage is taken whole and its elements are made by their
    // batches on the pool: made one by one up front, 300,000 of them were a
    // pass over a hundred megabytes of fresh memory on one thread. Each batch
    // makes its elements before anything in it can fail, and whatever no
    // batch made is made before the list can be let go.
    static_assert(std::is_nothrow_default_constructible_v<Element>);
    // One char per batch, not std::vector<bool>: that packs its flags into shared words, and
    // batches setting neighbouring flags at the same time would race.
    std::vector<char> made(size_t(batches), 0);
    auto storage = QTypedArrayData<Element>::allocate(count);
    // An empty list gets no header from Qt either, so a null header means failure only when
    // elements were asked for.
    if (!storage.first && count > 0)
        throw std::bad_alloc();
    Element* const out = storage.second;
    LargeBuffers::preferLargePages(out, count * qsizetype(sizeof(Element)));
    // From here on the list owns the storage and counts all `count` elements as alive, though none
    // has been constructed. Destroying it in this state would run destructors on raw memory, so
    // every way out must first have made them all.
    QList<Element> list(QArrayDataPointer<Element>(storage, count));
    const auto makeBatch = [&](qsizetype batch) {
        const qsizetype first = batch * elementsPerBatch;
        const qsizetype last = std::min(count, first + elementsPerBatch);
        for (qsizetype i = first; i < last; ++i)
            new (out + i) Element();
        made[size_t(batch)] = 1;
    };
    // Reads and sets the flags without a lock, so it may run only when no batch is working any
    // more.
    const auto makeTheRest = [&] {
        for (qsizetype batch = 0; batch < batches; ++batch) {
            if (!made[size_t(batch)])
                makeBatch(batch);
        }
    };
    // Once one part has failed the whole document goes to the serial reader:
    // the other parts need not finish.
    std::atomic<bool> failed = false;
    try {
        Tasks::parallelFor(Tasks::userPool(), 1 + batches, [&](qsizetype item) {
            // Comes before the look at `failed`, so a batch that gives up early still leaves
            // constructed elements behind.
            if (item > 0)
                makeBatch(item - 1);
            // Relaxed order is enough: the flag only saves work and hands over no data. A batch
            // that misses it does some useless parsing, nothing more.
            if (failed.load(std::memory_order_relaxed))
                return;
            try {
                if (item == 0) {
                    parse(cut->rest.constBegin(), cut->rest.constEnd(), restHandler);
                    return;
                }
                // Each batch has a handler of its own, so the level, the caches and the half-read
                // record are not shared between threads. A text that repeats is decoded once per
                // batch rather than once per document.
                DocumentHandler handler(document);
                const qsizetype first = (item - 1) * elementsPerBatch;
                const qsizetype last = std::min(count, first + elementsPerBatch);
                for (qsizetype i = first; i < last; ++i) {
                    const JsonCut::Span element = cut->elements[size_t(i)];
                    readInto(handler, out[i], rootPath);
                    parse(element.begin, element.end, handler);
                }
            } catch (...) {
                // The flag stops the others, and the rethrow lets parallelFor() pass the failure
                // on; without it the half-filled list would be returned as a result.
                failed.store(true, std::memory_order_relaxed);
                throw;
            }
        });
    } catch (...) {
        // Must happen before the rethrow, as leaving the function destroys `list`.
        makeTheRest();
        throw;
    }
    return list;
}

// The parallel reading where it applies; on any failure the serial reader
// reads the document again, so that a broken document fails with the serial
// reader's own exception, as the first error in document order.
template <typename Result>
Result readFastest(const QByteArray& bytes, std::optional<Result> (*parallel)(const QByteArray&),
                   Result (*serial)(const QByteArray&))
{
    // Only JSON exceptions lead to the second reading; others, such as std::bad_alloc, go on to
    // the caller. The parallel attempt leaves nothing behind, as its result is taken only when it
    // is complete.
    try {
        if (std::optional<Result> result = parallel(bytes))
            return std::move(*result);
    } catch (const Json::exception&) {
    }
    return serial(bytes);
}

} // namespace

namespace detail {

EmailArchiveIndex readSerially(const QByteArray& bytes)
{
    DocumentHandler handler(Document::index);
    // Reserved before parsing. start_array() clears the list when it meets "records", but
    // QList::clear() keeps the capacity of an unshared list.
    handler.index.records.reserve(countRecords(bytes));
    parse(bytes.constBegin(), bytes.constEnd(), handler);
    return std::move(handler.index);
}

ArchiveLibrarySnapshot readLibrarySnapshotSerially(const QByteArray& bytes)
{
    DocumentHandler handler(Document::snapshot);
    handler.snapshot.entries.reserve(countRecords(bytes));
    parse(bytes.constBegin(), bytes.constEnd(), handler);
    return std::move(handler.snapshot);
}

// Gives null when the document is not cut, and throws when a part of it is broken; read() answers
// both with the serial reader.
std::optional<EmailArchiveIndex> readInParallel(const QByteArray& bytes)
{
    DocumentHandler rest(Document::index);
    std::optional<QList<ArchivedEmailRecord>> records =
        readListInParallel<ArchivedEmailRecord>(bytes, Document::index, rest);
    if (!records)
        return std::nullopt;
    // The rest was parsed with an empty list in this place, so nothing is lost by putting the real
    // one over it.
    rest.index.records = std::move(*records);
    return std::move(rest.index);
}

std::optional<ArchiveLibrarySnapshot> readLibrarySnapshotInParallel(const QByteArray& bytes)
{
    DocumentHandler rest(Document::snapshot);
    std::optional<QList<ArchivedEntry>> entries = readListInParallel<ArchivedEntry>(bytes, Document::snapshot, rest);
    if (!entries)
        return std::nullopt;
    rest.snapshot.entries = std::move(*entries);
    return std::move(rest.snapshot);
}

} // namespace detail

EmailArchiveIndex read(const QByteArray& bytes)
{
    return readFastest(bytes, detail::readInParallel, detail::readSerially);
}

// Reads an index directly as entries that all lie under `rootPath`. On both ways out the index's
// own record list is empty and the entries hold the records, so they are not kept twice.
IndexEntries readEntries(const QByteArray& bytes, const QString& rootPath)
{
    IndexEntries result;
    try {
        DocumentHandler rest(Document::index);
        if (std::optional<QList<ArchivedEntry>> entries =
                readListInParallel<ArchivedEntry>(bytes, Document::index, rest, &rootPath)) {
            // `result` is touched only after all parts have succeeded, so a failed attempt leaves
            // it empty for the serial way below.
            result.index = std::move(rest.index);
            result.entries = std::move(*entries);
            return result;
        }
    } catch (const Json::exception&) {
    }
    // A small document (or one the cut does not take): its records move over.
    result.index = detail::readSerially(bytes);
    result.entries.reserve(result.index.records.size());
    for (ArchivedEmailRecord& record : result.index.records)
        result.entries.emplaceBack(std::move(record), rootPath);
    // The records were moved from in the loop, so what is left in the list is of no use and is
    // dropped.
    result.index.records.clear();
    return result;
}

// As read(), for the snapshot: both ways give the same value for a valid document, so which one
// ran cannot be told from the result.
ArchiveLibrarySnapshot readLibrarySnapshot(const QByteArray& bytes)
{
    return readFastest(bytes, detail::readLibrarySnapshotInParallel, detail::readLibrarySnapshotSerially);
}

} // namespace ArchiveIndexReader
