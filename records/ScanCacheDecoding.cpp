#include "records/ScanCacheDecoding.h"

#include "platform/LargeBuffers.h"
#include "platform/Tasks.h"
#include "records/CorvaneModelsJson.h"
#include "records/JsonCoding.h"
#include "records/JsonCut.h"
#include "records/JsonStringReader.h"
#include "records/MailIndexIdentityFields.h"
#include "records/ScanCacheFormat.h"
#include "records/SharedTexts.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>

#include <optional>
#include <string_view>
#include <vector>

namespace ScanCacheDecoding {

namespace {

using JsonCut::Span;

struct CutArray {
    Span value;
    std::vector<Span> elements;
};

// The two long arrays of a scan cache, cut out of the document.
struct CutDocument {
    std::optional<CutArray> messages;
    std::optional<CutArray> localIDs;
};

// The top-level members "messages" and "locallyAvailableMessageIDs" cut into
// their elements, when the document is an object that has "messages" once,
// each under a key written without escapes, as well-separated arrays. A
// "locallyAvailableMessageIDs" that is not an array (null) stays in place.
std::optional<CutDocument> cutDocument(const QByteArray& bytes)
{
    using ScanCacheFormat::localIDsKey;
    using ScanCacheFormat::messagesKey;
    std::optional<std::vector<JsonCut::Member>> members = JsonCut::cutObject(
        bytes, [](std::string_view key) { return key == messagesKey || key == localIDsKey; }, &Tasks::userPool());
    if (!members)
        return std::nullopt;
    CutDocument cut;
    bool localIDsSeen = false;
    for (JsonCut::Member& member : *members) {
        if (member.key == messagesKey) {
            if (cut.messages || !member.elements)
                return std::nullopt;
            cut.messages = CutArray {member.value, std::move(*member.elements)};
        } else if (member.key == localIDsKey) {
            // A repeated key is left to the shared coder's own rule.
            if (std::exchange(localIDsSeen, true))
                return std::nullopt;
            if (member.elements)
                cut.localIDs = CutArray{member.value, std::move(*member.elements)};
        }
    }
    if (!cut.messages)
        return std::nullopt;
    return cut;
}

void shareRepeatedTexts(MailMessageRecord& record, SharedTexts& texts)
{
    texts.share(record.sender);
    texts.share(record.recipients);
    texts.share(record.mailbox);
    texts.share(record.accountIdentifier);
    texts.share(record.accountName);
    texts.share(record.preview);
    if (record.fileURL == record.id)
        record.fileURL = record.id;
    if (record.relatedMessageFileURLs) {
        for (QString& path : *record.relatedMessageFileURLs)
            if (path == record.fileURL)
                path = record.fileURL;
    }
}

// One message read straight from its bytes, without a JSON tree. It takes only
// the plain shape the cache writer produces: every member once, each of its
// expected type, nothing null, no unknown member. Anything else (and any
// syntax fault) makes it give up, and the message goes through the record's
// own JSON form, which then gives the result or the failure.
class MessageReader {
public:
    using Json = JsonCoding::Json;

    MessageReader(MailMessageRecord& record, SharedTexts& texts, const QString& cacheStore)
        : m_record(record)
        , m_texts(texts)
        , m_cacheStore(cacheStore)
    {
    }

    bool complete() const
    {
        return m_level == Level::done && (m_present & requiredMessage()) == requiredMessage();
    }

    bool null() { return false; }
    bool boolean(bool value)
    {
        if (m_level != Level::message || m_key != MessageKey::isImportedMailbox || !take(m_key))
            return false;
        m_record.isImportedMailbox = value;
        return true;
    }
    bool number_integer(Json::number_integer_t value) { return integer(qint64(value)); }
    bool number_unsigned(Json::number_unsigned_t value)
    {
        if (value > Json::number_unsigned_t(std::numeric_limits<qint64>::max()))
            return false;
        return integer(qint64(value));
    }
    bool number_float(Json::number_float_t, const Json::string_t&) { return false; }
    bool binary(Json::binary_t&) { return false; }

    bool string(Json::string_t& value) { return text(QString::fromUtf8(value.data(), qsizetype(value.size()))); }

    bool text(const QString& text)
    {
        switch (m_level) {
        case Level::message:
            return messageString(text);
        case Level::attachment:
            return attachmentString(text);
        case Level::list:
            if (m_key == MessageKey::relatedMessageFileURLs) {
                std::optional<QString> path = JsonCoding::pathFromFileURL(text);
                if (!path)
                    return false;
                m_record.relatedMessageFileURLs->append(std::move(*path));
            } else {
                m_record.referencedMessageIdentifiers->append(text);
            }
            return true;
        default:
            return false;
        }
    }

    bool start_object(std::size_t)
    {
        if (m_level == Level::start) {
            m_level = Level::message;
            return true;
        }
        if (m_level == Level::attachments) {
            m_record.attachments.append(MailAttachmentRecord{});
            m_attachmentPresent = 0;
            m_level = Level::attachment;
            return true;
        }
        return false;
    }

    bool end_object()
    {
        if (m_level == Level::message) {
            m_record.indexIdentity = m_identity.identity(m_record, m_texts, m_cacheStore);
            m_level = Level::done;
            return true;
        }
        if (m_level == Level::attachment && (m_attachmentPresent & requiredAttachment()) == requiredAttachment()) {
            m_level = Level::attachments;
            return true;
        }
        return false;
    }

    bool start_array(std::size_t)
    {
        if (m_level != Level::message)
            return false;
        if (m_key == MessageKey::attachments && take(m_key)) {
            m_level = Level::attachments;
            return true;
        }
        if (m_key == MessageKey::relatedMessageFileURLs && take(m_key)) {
            m_record.relatedMessageFileURLs.emplace();
            m_level = Level::list;
            return true;
        }
        if (m_key == MessageKey::referencedMessageIdentifiers && take(m_key)) {
            m_record.referencedMessageIdentifiers.emplace();
            m_level = Level::list;
            return true;
        }
        return false;
    }

    bool end_array()
    {
        if (m_level != Level::list && m_level != Level::attachments)
            return false;
        m_level = Level::message;
        return true;
    }

    bool key(Json::string_t& value) { return key(std::string_view(value)); }
    bool key(std::string_view value)
    {
        if (m_level == Level::message) {
            m_key = messageKey(value);
            return m_key != MessageKey::unknown;
        }
        if (m_level == Level::attachment) {
            m_attachmentKey = attachmentKey(value);
            return m_attachmentKey != AttachmentKey::unknown;
        }
        return false;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum class Level { start, message, list, attachments, attachment, done };
    enum class MessageKey : int {
        id,
        subject,
        sender,
        recipients,
        date,
        mailbox,
        accountIdentifier,
        accountName,
        isImportedMailbox,
        fileURL,
        relatedMessageFileURLs,
        messageIdentifier,
        referencedMessageIdentifiers,
        messageSize,
        attachments,
        preview,
        indexDate,
        indexMessageID,
        indexSender,
        indexSize,
        indexStore,
        indexSubject,
        unknown,
    };
    enum class AttachmentKey : int { id, fileName, mimeType, estimatedSize, sourceFileURL, unknown };

    static constexpr unsigned bit(MessageKey key) { return 1u << unsigned(key); }
    static constexpr unsigned bit(AttachmentKey key) { return 1u << unsigned(key); }
    static constexpr unsigned requiredMessage() { return bit(MessageKey::id) | bit(MessageKey::subject)
        | bit(MessageKey::sender) | bit(MessageKey::recipients) | bit(MessageKey::mailbox) | bit(MessageKey::fileURL)
        | bit(MessageKey::messageSize) | bit(MessageKey::attachments) | bit(MessageKey::preview); }
    static constexpr unsigned requiredAttachment()
    {
        return bit(AttachmentKey::id) | bit(AttachmentKey::fileName) | bit(AttachmentKey::mimeType);
    }

    static MessageKey messageKey(std::string_view key)
    {
        static constexpr std::pair<std::string_view, MessageKey> names[] = {
            {"id", MessageKey::id},
            {"subject", MessageKey::subject},
            {"sender", MessageKey::sender},
            {"recipients", MessageKey::recipients},
            {"date", MessageKey::date},
            {"mailbox", MessageKey::mailbox},
            {"accountIdentifier", MessageKey::accountIdentifier},
            {"accountName", MessageKey::accountName},
            {"isImportedMailbox", MessageKey::isImportedMailbox},
            {"fileURL", MessageKey::fileURL},
            {"relatedMessageFileURLs", MessageKey::relatedMessageFileURLs},
            {"messageIdentifier", MessageKey::messageIdentifier},
            {"referencedMessageIdentifiers", MessageKey::referencedMessageIdentifiers},
            {"messageSize", MessageKey::messageSize},
            {"attachments", MessageKey::attachments},
            {"preview", MessageKey::preview},
            {MailIndexIdentityFields::dateKey, MessageKey::indexDate},
            {MailIndexIdentityFields::messageIDKey, MessageKey::indexMessageID},
            {MailIndexIdentityFields::senderKey, MessageKey::indexSender},
            {MailIndexIdentityFields::sizeKey, MessageKey::indexSize},
            {MailIndexIdentityFields::storeKey, MessageKey::indexStore},
            {MailIndexIdentityFields::subjectKey, MessageKey::indexSubject},
        };
        for (const auto& [name, id] : names) {
            if (name == key)
                return id;
        }
        return MessageKey::unknown;
    }

    static AttachmentKey attachmentKey(std::string_view key)
    {
        if (key == "id")
            return AttachmentKey::id;
        if (key == "fileName")
            return AttachmentKey::fileName;
        if (key == "mimeType")
            return AttachmentKey::mimeType;
        if (key == "estimatedSize")
            return AttachmentKey::estimatedSize;
        if (key == "sourceFileURL")
            return AttachmentKey::sourceFileURL;
        return AttachmentKey::unknown;
    }

    // A member seen twice is left to the tree's own rule.
    bool take(MessageKey key) { return !(std::exchange(m_present, m_present | bit(key)) & bit(key)); }
    bool take(AttachmentKey key)
    {
        return !(std::exchange(m_attachmentPresent, m_attachmentPresent | bit(key)) & bit(key));
    }

    bool integer(qint64 value)
    {
        if (m_level == Level::message && m_key == MessageKey::messageSize && take(m_key)) {
            m_record.messageSize = value;
            return true;
        }
        if (m_level == Level::message && identityField(m_key) != MailIndexIdentityFields::Field::none && take(m_key))
            return m_identity.number(identityField(m_key), value);
        if (m_level == Level::attachment && m_attachmentKey == AttachmentKey::estimatedSize && take(m_attachmentKey)) {
            m_record.attachments.last().estimatedSize = value;
            return true;
        }
        return false;
    }

    bool messageString(const QString& text)
    {
        if (!take(m_key))
            return false;
        switch (m_key) {
        case MessageKey::id:
            m_record.id = text;
            return true;
        case MessageKey::subject:
            m_record.subject = text;
            return true;
        case MessageKey::sender:
            m_record.sender = text;
            return true;
        case MessageKey::recipients:
            m_record.recipients = text;
            return true;
        case MessageKey::date:
            m_record.date = JsonCoding::parseDate(text);
            return m_record.date.has_value();
        case MessageKey::mailbox:
            m_record.mailbox = text;
            return true;
        case MessageKey::accountIdentifier:
            m_record.accountIdentifier = text;
            return true;
        case MessageKey::accountName:
            m_record.accountName = text;
            return true;
        case MessageKey::fileURL: {
            std::optional<QString> path = JsonCoding::pathFromFileURL(text);
            if (!path)
                return false;
            m_record.fileURL = std::move(*path);
            return true;
        }
        case MessageKey::messageIdentifier:
            m_record.messageIdentifier = text;
            return true;
        case MessageKey::preview:
            m_record.preview = text;
            return true;
        default:
            return identityField(m_key) != MailIndexIdentityFields::Field::none && identityText(text);
        }
    }

    // The store is that of the whole scan, the sender's address one of a few.
    bool identityText(const QString& text)
    {
        const MailIndexIdentityFields::Field field = identityField(m_key);
        if (field == MailIndexIdentityFields::Field::subject)
            return m_identity.text(field, text);
        if (field == MailIndexIdentityFields::Field::store && text == m_cacheStore)
            return m_identity.text(field, m_cacheStore);
        QString shared = text;
        m_texts.share(shared);
        return m_identity.text(field, std::move(shared));
    }

    static MailIndexIdentityFields::Field identityField(MessageKey key)
    {
        using MailIndexIdentityFields::Field;
        switch (key) {
        case MessageKey::indexDate:
            return Field::date;
        case MessageKey::indexMessageID:
            return Field::messageID;
        case MessageKey::indexSender:
            return Field::sender;
        case MessageKey::indexSize:
            return Field::size;
        case MessageKey::indexStore:
            return Field::store;
        case MessageKey::indexSubject:
            return Field::subject;
        default:
            return Field::none;
        }
    }

    bool attachmentString(const QString& text)
    {
        if (!take(m_attachmentKey))
            return false;
        MailAttachmentRecord& attachment = m_record.attachments.last();
        switch (m_attachmentKey) {
        case AttachmentKey::id: {
            const std::optional<QUuid> uuid = JsonCoding::parseUuid(text);
            if (!uuid)
                return false;
            attachment.id = *uuid;
            return true;
        }
        case AttachmentKey::fileName:
            attachment.fileName = text;
            return true;
        case AttachmentKey::mimeType:
            attachment.mimeType = text;
            return true;
        case AttachmentKey::sourceFileURL:
            attachment.sourceFileURL = JsonCoding::pathFromFileURL(text);
            return attachment.sourceFileURL.has_value();
        default:
            return false;
        }
    }

    MailMessageRecord& m_record;
    Level m_level = Level::start;
    MessageKey m_key = MessageKey::unknown;
    AttachmentKey m_attachmentKey = AttachmentKey::unknown;
    unsigned m_present = 0;
    unsigned m_attachmentPresent = 0;
    SharedTexts& m_texts;
    const QString& m_cacheStore;
    MailIndexIdentityFields::Gatherer m_identity;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// A message's bytes fed to the reader without the JSON library's lexer, in
// the shapes the cache writer produces: objects, arrays, strings, integers
// of up to 19 digits in the signed 64-bit range, true and false, between
// the blanks JSON allows. It gives up on anything else (null, a fraction or
// an exponent, a key written with an escape, a string the string reader
// declines, any syntax fault), and the message then goes through the JSON
// library as before.
class MessageBytes {
public:
    MessageBytes(Span span, MessageReader& reader)
        : m_at(span.begin)
        , m_end(span.end)
        , m_reader(reader)
    {
    }

    bool read()
    {
        if (!next('{') || !object())
            return false;
        skipBlanks();
        return m_at == m_end;
    }

private:
    void skipBlanks()
    {
        while (m_at != m_end && isBlank(*m_at))
            ++m_at;
    }

    // Whether the next byte after blanks is `c` (the cursor stays on it).
    bool next(char c)
    {
        skipBlanks();
        return m_at != m_end && *m_at == c;
    }

    bool take(char c)
    {
        if (!next(c))
            return false;
        ++m_at;
        return true;
    }

    bool value()
    {
        skipBlanks();
        if (m_at == m_end)
            return false;
        switch (*m_at) {
        case '{':
            return object();
        case '[':
            return array();
        case '"': {
            QString text;
            return JsonStringReader::read(m_at, m_end, text) && m_reader.text(text);
        }
        case 't':
            return literal("true") && m_reader.boolean(true);
        case 'f':
            return literal("false") && m_reader.boolean(false);
        default:
            return integer();
        }
    }

    bool object()
    {
        ++m_at;
        if (!m_reader.start_object(std::size_t(-1)))
            return false;
        if (take('}'))
            return m_reader.end_object();
        do {
            if (!key() || !take(':') || !value())
                return false;
        } while (take(','));
        return take('}') && m_reader.end_object();
    }

    bool array()
    {
        ++m_at;
        if (!m_reader.start_array(std::size_t(-1)))
            return false;
        if (take(']'))
            return m_reader.end_array();
        do {
            if (!value())
                return false;
        } while (take(','));
        return take(']') && m_reader.end_array();
    }

    // Member names are printable ASCII without escapes.
    bool key()
    {
        if (!take('"'))
            return false;
        const char* const start = m_at;
        while (m_at != m_end && *m_at != '"') {
            if (*m_at < 0x20 || *m_at > 0x7E || *m_at == '\\')
                return false;
            ++m_at;
        }
        if (m_at == m_end)
            return false;
        const std::string_view name(start, size_t(m_at - start));
        ++m_at;
        return m_reader.key(name);
    }

    bool literal(std::string_view word)
    {
        if (size_t(m_end - m_at) < word.size() || std::string_view(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }

    bool integer()
    {
        const char* at = m_at;
        const bool negative = *at == '-';
        if (negative)
            ++at;
        const char* const digits = at;
        if (at == m_end || *at < '0' || *at > '9')
            return false;
        if (*at == '0')
            ++at;
        else
            while (at != m_end && *at >= '0' && *at <= '9')
                ++at;
        // A longer number, a fraction or an exponent is left to the library.
        // Nineteen digits (the index's own numbers of messages are 64-bit
        // hashes) fit the unsigned sum; one beyond the signed range is too.
        if (at - digits > 19 || (at != m_end && (*at == '.' || *at == 'e' || *at == 'E' || (*at >= '0' && *at <= '9'))))
            return false;
        quint64 value = 0;
        for (const char* digit = digits; digit != at; ++digit)
            value = value * 10 + quint64(*digit - '0');
        if (value > quint64(std::numeric_limits<qint64>::max()))
            return false;
        m_at = at;
        return negative ? m_reader.number_integer(-qint64(value))
                        : m_reader.number_unsigned(JsonCoding::Json::number_unsigned_t(value));
    }

    const char* m_at;
    const char* const m_end;
    MessageReader& m_reader;
};

// The message at the span, read straight from its bytes where its shape
// allows, else through the JSON library's reader, else through the record's
// JSON form, which then gives the result or the failure.
void decodeMessage(Span element, MailMessageRecord& out, SharedTexts& texts, const QString& cacheStore)
{
    {
        MailMessageRecord record;
        MessageReader reader(record, texts, cacheStore);
        if (MessageBytes(element, reader).read() && reader.complete()) {
            out = std::move(record);
            return;
        }
    }
    MailMessageRecord record;
    MessageReader reader(record, texts, cacheStore);
    if (JsonCoding::Json::sax_parse(element.begin, element.end, &reader) && reader.complete()) {
        out = std::move(record);
        return;
    }
    const JsonCoding::Json message = JsonCoding::Json::parse(element.begin, element.end);
    JsonCoding::decodeValue(message, out);
    if (!out.indexIdentity && !cacheStore.isEmpty())
        out.indexIdentity = scanCacheMessageIdentity(message, out, cacheStore);
}

// The ids [first, last) of a cut array, each read straight from its bytes;
// false when one is not a plain string.
bool readIDs(const std::vector<Span>& elements, qsizetype first, qsizetype last, QStringList& ids)
{
    ids.reserve(last - first);
    for (qsizetype i = first; i < last; ++i) {
        const Span& element = elements[size_t(i)];
        const char* at = element.begin;
        while (at != element.end && isBlank(*at))
            ++at;
        QString id;
        if (!JsonStringReader::read(at, element.end, id))
            return false;
        while (at != element.end && isBlank(*at))
            ++at;
        if (at != element.end)
            return false;
        ids.append(std::move(id));
    }
    return true;
}

constexpr qsizetype messagesPerBatch = 512;
constexpr qsizetype idsPerBatch = 8192;

// Elements [first, last) of a cut array as one JSON array.
JsonCoding::Json parseElements(const std::vector<Span>& elements, qsizetype first, qsizetype last)
{
    std::string text;
    text.reserve(size_t(elements[size_t(last - 1)].end - elements[size_t(first)].begin) + 2);
    text.push_back('[');
    text.append(elements[size_t(first)].begin, elements[size_t(last - 1)].end);
    text.push_back(']');
    return JsonCoding::Json::parse(text);
}

// Gives back the pages of a cut array's elements once every batch before them
// is decoded, in whole stretches of two megabytes. A copy filled at once sits
// on large pages, and releasing a batch's own few hundred kilobytes split one
// on every call: the splits, and the calls contending with the decoding
// threads' allocations for the process's memory map, cost the start a third
// of a second at 300,000 messages.
class ReadPages {
public:
    ReadPages(const std::vector<Span>& elements, qsizetype perBatch)
        : m_elements(elements)
        , m_perBatch(perBatch)
        , m_done(size_t((qsizetype(elements.size()) + perBatch - 1) / perBatch), false)
        , m_from(elements.empty() ? nullptr : elements.front().begin)
    {
    }

    void batchDone(qsizetype batch)
    {
        constexpr std::uintptr_t stretch = std::uintptr_t(2) << 20;
        const std::lock_guard lock(m_mutex);
        m_done[size_t(batch)] = true;
        qsizetype prefix = m_prefix;
        while (prefix < qsizetype(m_done.size()) && m_done[size_t(prefix)])
            ++prefix;
        if (prefix == m_prefix)
            return;
        m_prefix = prefix;
        const qsizetype last = std::min(qsizetype(m_elements.size()), prefix * m_perBatch);
        const auto end = reinterpret_cast<std::uintptr_t>(m_elements[size_t(last - 1)].end);
        // The last batch gives back the rest, up to its last whole page.
        const char* const to
            = reinterpret_cast<const char*>(prefix == qsizetype(m_done.size()) ? end : end & ~(stretch - 1));
        if (to > m_from) {
            LargeBuffers::releaseReadPages(m_from, to - m_from);
            m_from = to;
        }
    }

private:
    const std::vector<Span>& m_elements;
    const qsizetype m_perBatch;
    std::mutex m_mutex;
    std::vector<bool> m_done;
    qsizetype m_prefix = 0;
    // Where the pages not yet given back begin.
    const char* m_from;
};

} // namespace

MailScanCache decode(const QByteArray& bytes, Bytes where)
{
    const std::optional<CutDocument> cut = cutDocument(bytes);
    if (!cut)
        return JsonCoding::decode<MailScanCache>(bytes);

    // Everything but the two long arrays goes through the shared coder first,
    // so its checks (required members, types, dates, the file's version)
    // stay exactly those of the cache, and a file of another form is refused
    // before a message is read. It is small: the summary and the figures.
    std::vector<Span> cutArrays {cut->messages->value};
    if (cut->localIDs)
        cutArrays.push_back(cut->localIDs->value);
    const JsonCoding::Json head = JsonCoding::parse(JsonCut::withEmptyArrays(bytes, std::move(cutArrays)));
    MailScanCache cache;
    JsonCoding::decodeValue(head, cache);
    const QString store = ScanCacheFormat::readHead(head).store;

    const std::vector<Span>& elements = cut->messages->elements;
    const qsizetype count = qsizetype(elements.size());
    QList<MailMessageRecord> records(count);
    MailMessageRecord* const out = records.data();
    const qsizetype messageBatches = (count + messagesPerBatch - 1) / messagesPerBatch;

    const qsizetype idCount = cut->localIDs ? qsizetype(cut->localIDs->elements.size()) : 0;
    const qsizetype idBatches = (idCount + idsPerBatch - 1) / idsPerBatch;
    std::vector<QStringList> idsByBatch(static_cast<size_t>(idBatches));
    std::atomic<bool> idsUnread = false;

    // Each batch reads only its own elements, and nothing reads the document
    // again once they are decoded (the rest was copied out above): a page
    // wholly inside the stretch of the batches done is not touched again.
    std::optional<ReadPages> readMessages;
    std::optional<ReadPages> readIDPages;
    if (where == Bytes::releasable) {
        readMessages.emplace(elements, messagesPerBatch);
        if (cut->localIDs)
            readIDPages.emplace(cut->localIDs->elements, idsPerBatch);
    }

    Tasks::parallelFor(Tasks::userPool(), idBatches + messageBatches, [&](qsizetype item) {
        if (item < idBatches) {
            const qsizetype batch = item;
            const qsizetype first = batch * idsPerBatch;
            const qsizetype last = std::min(idCount, first + idsPerBatch);
            QStringList& ids = idsByBatch[size_t(batch)];
            if (readIDs(cut->localIDs->elements, first, last, ids)) {
                if (readIDPages)
                    readIDPages->batchDone(batch);
                return;
            }
            ids.clear();
            // An id that is no text leaves the ids out, as the shared coder
            // reads them; text that is no JSON fails the file there too.
            try {
                JsonCoding::decodeValue(parseElements(cut->localIDs->elements, first, last), ids);
            } catch (const JsonCoding::Json::type_error&) {
                idsUnread.store(true, std::memory_order_relaxed);
            }
            if (readIDPages)
                readIDPages->batchDone(batch);
            return;
        }
        const qsizetype batch = item - idBatches;
        SharedTexts texts;
        const qsizetype last = std::min(count, (batch + 1) * messagesPerBatch);
        for (qsizetype i = batch * messagesPerBatch; i < last; ++i) {
            decodeMessage(elements[size_t(i)], out[i], texts, store);
            shareRepeatedTexts(out[i], texts);
        }
        if (readMessages)
            readMessages->batchDone(batch);
    });
    cache.messages = std::move(records);
    if (cut->localIDs && idsUnread.load()) {
        cache.locallyAvailableMessageIDs.reset();
    } else if (cut->localIDs) {
        QStringList ids;
        ids.reserve(idCount);
        for (QStringList& batch : idsByBatch)
            ids.append(std::move(batch));
        cache.locallyAvailableMessageIDs = std::move(ids);
    }
    return cache;
}

} // namespace ScanCacheDecoding
