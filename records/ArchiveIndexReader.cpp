#include "records/ArchiveIndexReader.h"

#include "records/JsonCoding.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>

namespace ArchiveIndexReader {
namespace {

using Json = nlohmann::json;

[[noreturn]] void failType(const std::string& message)
{
    throw Json::type_error::create(302, message, nullptr);
}

[[noreturn]] void failMissing(std::string_view key)
{
    throw Json::out_of_range::create(403, "key '" + std::string(key) + "' not found or null", nullptr);
}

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
    unknown,
};

struct FieldName {
    std::string_view name;
    Field field;
    bool required;
};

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
};

constexpr unsigned bit(Field field)
{
    return 1u << unsigned(field);
}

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

enum class TopKey : int { createdAt, updatedAt, records, unknown };

constexpr unsigned topBit(TopKey key)
{
    return 1u << unsigned(key);
}

QString text(const std::string& value)
{
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

QDateTime date(const std::string& value)
{
    const std::optional<QDateTime> parsed = JsonCoding::parseDate(text(value));
    if (!parsed)
        throw Json::other_error::create(501, "date is not an ISO 8601 date-time in whole seconds: " + value, nullptr);
    return *parsed;
}

// The SAX events of one index document, turned into records as they come.
class IndexHandler {
public:
    EmailArchiveIndex index;

    bool null()
    {
        if (m_skipDepth > 0)
            return true;
        switch (m_level) {
        case Level::top:
            if (m_topKey != TopKey::unknown)
                m_topPresent &= ~topBit(m_topKey);
            return true;
        case Level::record:
            setNull();
            return true;
        case Level::document:
        case Level::records:
        case Level::list:
            break;
        }
        failType("type must be object or string, but is null");
    }

    bool boolean(bool value)
    {
        if (skipsScalar())
            return true;
        if (m_level == Level::record && m_recordKey == Field::sourceCopiesIdentical) {
            m_record.sourceCopiesIdentical = value;
            m_present |= bit(Field::sourceCopiesIdentical);
            return true;
        }
        failType("unexpected boolean for " + currentName());
    }

    bool number_integer(Json::number_integer_t value) { return number(value); }

    bool number_unsigned(Json::number_unsigned_t value)
    {
        if (value > Json::number_unsigned_t(std::numeric_limits<qint64>::max())) {
            if (skipsScalar())
                return true;
            throw Json::other_error::create(501, "number out of range for " + currentName(), nullptr);
        }
        return number(qint64(value));
    }

    bool number_float(Json::number_float_t, const Json::string_t&)
    {
        if (skipsScalar())
            return true;
        failType("type must be integer, but is a fraction for " + currentName());
    }

    bool string(Json::string_t& value)
    {
        if (skipsScalar())
            return true;
        if (m_level == Level::top) {
            if (m_topKey == TopKey::createdAt)
                index.createdAt = date(value);
            else if (m_topKey == TopKey::updatedAt)
                index.updatedAt = date(value);
            else
                failType("type must be array, but is string for records");
            m_topPresent |= topBit(m_topKey);
            return true;
        }
        if (m_level == Level::list) {
            m_list.append(text(value));
            return true;
        }
        if (m_level != Level::record)
            failType("type must be object, but is string");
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
            m_record.sender = text(value);
            break;
        case Field::recipients:
            m_record.recipients = text(value);
            break;
        case Field::ccRecipients:
            m_record.ccRecipients = text(value);
            break;
        case Field::date:
            m_record.date = date(value);
            break;
        case Field::mailbox:
            m_record.mailbox = text(value);
            break;
        case Field::accountIdentifier:
            m_record.accountIdentifier = text(value);
            break;
        case Field::accountName:
            m_record.accountName = text(value);
            break;
        case Field::emlRelativePath:
            m_record.emlRelativePath = text(value);
            break;
        case Field::archivedAt:
            m_record.archivedAt = date(value);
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
        return true;
    }

    bool binary(Json::binary_t&) { failType("unexpected binary value"); }

    bool start_object(std::size_t)
    {
        if (m_skipDepth > 0 || startsSkipping()) {
            ++m_skipDepth;
            return true;
        }
        if (m_level == Level::document) {
            m_level = Level::top;
            return true;
        }
        if (m_level == Level::records) {
            m_level = Level::record;
            m_record = ArchivedEmailRecord{};
            m_present = 0;
            m_recordKey = Field::unknown;
            return true;
        }
        failType("unexpected object for " + currentName());
    }

    bool end_object()
    {
        if (m_skipDepth > 0) {
            --m_skipDepth;
            return true;
        }
        if (m_level == Level::record) {
            const unsigned missing = requiredRecordFields() & ~m_present;
            if (missing != 0) {
                for (const FieldName& name : recordFields) {
                    if (missing & bit(name.field))
                        failMissing(name.name);
                }
            }
            index.records.append(std::move(m_record));
            m_level = Level::records;
            return true;
        }
        // The document's own object.
        for (const auto& [key, name] : {std::pair{TopKey::createdAt, "createdAt"},
                                        std::pair{TopKey::updatedAt, "updatedAt"},
                                        std::pair{TopKey::records, "records"}}) {
            if (!(m_topPresent & topBit(key)))
                failMissing(name);
        }
        m_level = Level::document;
        return true;
    }

    bool start_array(std::size_t)
    {
        if (m_skipDepth > 0 || startsSkipping()) {
            ++m_skipDepth;
            return true;
        }
        if (m_level == Level::top && m_topKey == TopKey::records) {
            // A repeated key replaces the earlier value, as in the JSON tree.
            index.records.clear();
            m_level = Level::records;
            return true;
        }
        if (m_level == Level::record
            && (m_recordKey == Field::attachmentNames || m_recordKey == Field::referencedMessageIdentifiers)) {
            m_list.clear();
            m_level = Level::list;
            return true;
        }
        failType("unexpected array for " + currentName());
    }

    bool end_array()
    {
        if (m_skipDepth > 0) {
            --m_skipDepth;
            return true;
        }
        if (m_level == Level::records) {
            m_topPresent |= topBit(TopKey::records);
            m_level = Level::top;
            return true;
        }
        // A list member of a record.
        if (m_recordKey == Field::attachmentNames)
            m_record.attachmentNames = std::move(m_list);
        else
            m_record.referencedMessageIdentifiers = std::move(m_list);
        m_list = QStringList();
        m_present |= bit(m_recordKey);
        m_level = Level::record;
        return true;
    }

    bool key(Json::string_t& value)
    {
        if (m_skipDepth > 0)
            return true;
        if (m_level == Level::top) {
            if (value == "createdAt")
                m_topKey = TopKey::createdAt;
            else if (value == "updatedAt")
                m_topKey = TopKey::updatedAt;
            else if (value == "records")
                m_topKey = TopKey::records;
            else
                m_topKey = TopKey::unknown;
        } else {
            m_recordKey = recordField(value);
        }
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error)
    {
        throw Json::parse_error::create(101, position, error.what(), nullptr);
    }

private:
    enum class Level { document, top, records, record, list };

    // A scalar in an ignored value or under an unknown key.
    bool skipsScalar() const
    {
        return m_skipDepth > 0 || (m_level == Level::top && m_topKey == TopKey::unknown)
            || (m_level == Level::record && m_recordKey == Field::unknown);
    }

    // A container under an unknown key is read over without looking inside.
    bool startsSkipping() const
    {
        return (m_level == Level::top && m_topKey == TopKey::unknown)
            || (m_level == Level::record && m_recordKey == Field::unknown);
    }

    bool number(qint64 value)
    {
        if (skipsScalar())
            return true;
        if (m_level == Level::record && m_recordKey == Field::sizeBytes) {
            m_record.sizeBytes = value;
        } else if (m_level == Level::record && m_recordKey == Field::sourceCopyCount) {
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

    std::string currentName() const
    {
        switch (m_level) {
        case Level::document:
            return "the document";
        case Level::top:
            return m_topKey == TopKey::createdAt ? "createdAt" : m_topKey == TopKey::updatedAt ? "updatedAt" : "records";
        case Level::records:
            return "a record";
        case Level::record:
        case Level::list:
            return std::string(recordFieldName(m_recordKey));
        }
        return {};
    }

    Level m_level = Level::document;
    int m_skipDepth = 0;
    TopKey m_topKey = TopKey::unknown;
    unsigned m_topPresent = 0;
    Field m_recordKey = Field::unknown;
    ArchivedEmailRecord m_record;
    unsigned m_present = 0;
    QStringList m_list;
};

} // namespace

EmailArchiveIndex read(const QByteArray& bytes)
{
    IndexHandler handler;
    // Every record has one "archivedAt" key (a quote inside a text is
    // escaped, so the pattern is found only as a key): counting them first
    // sizes the list once instead of moving every record as it grows.
    constexpr std::string_view marker = "\"archivedAt\"";
    const std::boyer_moore_horspool_searcher searcher(marker.begin(), marker.end());
    qsizetype expected = 0;
    for (auto at = std::search(bytes.constBegin(), bytes.constEnd(), searcher); at != bytes.constEnd();
         at = std::search(at + marker.size(), bytes.constEnd(), searcher))
        ++expected;
    handler.index.records.reserve(expected);
    if (!Json::sax_parse(bytes.constBegin(), bytes.constEnd(), &handler))
        throw Json::parse_error::create(101, 0, "the archive index could not be read", nullptr);
    return std::move(handler.index);
}

} // namespace ArchiveIndexReader
