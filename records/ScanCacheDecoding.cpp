#include "records/ScanCacheDecoding.h"

#include "platform/Tasks.h"
#include "records/CorvaneModelsJson.h"
#include "records/JsonCoding.h"

#include <QSet>

#include <algorithm>
#include <utility>

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace ScanCacheDecoding {

namespace {

struct Span {
    const char* begin = nullptr;
    const char* end = nullptr;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

const char* skipBlanks(const char* p, const char* end)
{
    while (p < end && isBlank(*p))
        ++p;
    return p;
}

// p is at an opening quote; the position after the closing quote, or null.
const char* skipString(const char* p, const char* end)
{
    const char* const first = p + 1;
    const char* q = first;
    while (q < end) {
        q = static_cast<const char*>(std::memchr(q, '"', size_t(end - q)));
        if (!q)
            return nullptr;
        const char* escapes = q;
        while (escapes > first && escapes[-1] == '\\')
            --escapes;
        if (((q - escapes) & 1) == 0)
            return q + 1;
        ++q;
    }
    return nullptr;
}

// p is at the start of a value; the position after it, or null. Only the
// extent is found here: the JSON parser checks the value itself.
const char* skipValue(const char* p, const char* end)
{
    if (p >= end)
        return nullptr;
    if (*p == '"')
        return skipString(p, end);
    if (*p == '{' || *p == '[') {
        int depth = 0;
        while (p < end) {
            const char c = *p;
            if (c == '"') {
                p = skipString(p, end);
                if (!p)
                    return nullptr;
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0)
                    return p + 1;
            }
            ++p;
        }
        return nullptr;
    }
    while (p < end && *p != ',' && *p != '}' && *p != ']' && !isBlank(*p))
        ++p;
    return p;
}

// p is at the '[' of an array: its elements into `elements`, and the position
// after its ']', or null when it is not a well-separated array. One pass over
// the bytes: the messages are most of a large cache.
const char* splitArray(const char* p, const char* end, std::vector<Span>& elements)
{
    int depth = 0;
    const char* elementStart = nullptr;
    bool afterComma = false;
    const auto trimmedEnd = [](const char* first, const char* last) {
        while (last > first && isBlank(last[-1]))
            --last;
        return last;
    };
    for (; p < end; ++p) {
        const char c = *p;
        switch (c) {
        case '"':
            if (depth == 1 && !elementStart)
                elementStart = p;
            p = skipString(p, end);
            if (!p)
                return nullptr;
            --p; // at the closing quote; the loop steps past it
            break;
        case '{':
        case '[':
            if (depth == 1 && !elementStart)
                elementStart = p;
            ++depth;
            break;
        case '}':
        case ']':
            if (--depth > 0)
                break;
            if (elementStart)
                elements.push_back({elementStart, trimmedEnd(elementStart, p)});
            else if (afterComma)
                return nullptr;
            return p + 1;
        case ',':
            if (depth > 1)
                break;
            if (!elementStart)
                return nullptr;
            elements.push_back({elementStart, trimmedEnd(elementStart, p)});
            elementStart = nullptr;
            afterComma = true;
            break;
        default:
            if (depth == 1 && !elementStart && !isBlank(c))
                elementStart = p;
            break;
        }
    }
    return nullptr;
}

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
std::optional<CutDocument> cutDocument(const char* p, const char* end)
{
    p = skipBlanks(p, end);
    if (p >= end || *p != '{')
        return std::nullopt;
    p = skipBlanks(p + 1, end);
    CutDocument cut;
    bool localIDsSeen = false;
    while (p < end && *p == '"') {
        const char* keyEnd = skipString(p, end);
        if (!keyEnd)
            return std::nullopt;
        const std::string_view key(p + 1, size_t(keyEnd - p - 2));
        if (key.find('\\') != std::string_view::npos)
            return std::nullopt;
        p = skipBlanks(keyEnd, end);
        if (p >= end || *p != ':')
            return std::nullopt;
        p = skipBlanks(p + 1, end);
        std::optional<CutArray>* slot = nullptr;
        if (key == "messages") {
            slot = &cut.messages;
        } else if (key == "locallyAvailableMessageIDs") {
            // A repeated key is left to the shared coder's own rule.
            if (std::exchange(localIDsSeen, true))
                return std::nullopt;
            if (p < end && *p == '[')
                slot = &cut.localIDs;
        }
        const char* valueEnd = nullptr;
        if (slot) {
            if (slot->has_value() || p >= end || *p != '[')
                return std::nullopt;
            slot->emplace();
            valueEnd = splitArray(p, end, (*slot)->elements);
            (*slot)->value = Span{p, valueEnd};
        } else {
            valueEnd = skipValue(p, end);
        }
        if (!valueEnd)
            return std::nullopt;
        p = skipBlanks(valueEnd, end);
        if (p < end && *p == ',') {
            p = skipBlanks(p + 1, end);
            continue;
        }
        break;
    }
    if (!cut.messages)
        return std::nullopt;
    return cut;
}

// One copy of each repeated text per batch of messages.
class SharedTexts {
public:
    void share(QString& text)
    {
        const auto found = m_seen.constFind(text);
        if (found != m_seen.cend())
            text = *found;
        else
            m_seen.insert(text);
    }
    void share(std::optional<QString>& text)
    {
        if (text)
            share(*text);
    }

private:
    QSet<QString> m_seen;
};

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

constexpr qsizetype messagesPerBatch = 512;
constexpr qsizetype idsPerBatch = 8192;

// The document without the cut arrays' elements ("[]" in their place).
QByteArray restOf(const char* begin, const char* end, const CutDocument& cut)
{
    std::vector<Span> holes{cut.messages->value};
    if (cut.localIDs)
        holes.push_back(cut.localIDs->value);
    std::sort(holes.begin(), holes.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    QByteArray rest;
    const char* from = begin;
    for (const Span& hole : holes) {
        rest.append(from, hole.begin - from);
        rest.append("[]");
        from = hole.end;
    }
    rest.append(from, end - from);
    return rest;
}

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

} // namespace

MailScanCache decode(const QByteArray& bytes)
{
    const char* const begin = bytes.constData();
    const char* const end = begin + bytes.size();
    const std::optional<CutDocument> cut = cutDocument(begin, end);
    if (!cut)
        return JsonCoding::decode<MailScanCache>(bytes);

    // Everything but the two long arrays goes through the shared coder, so its
    // checks (required members, types, dates) stay exactly those of the cache;
    // it is decoded beside the first batches of elements.
    const QByteArray rest = restOf(begin, end, *cut);
    MailScanCache cache;

    const std::vector<Span>& elements = cut->messages->elements;
    const qsizetype count = qsizetype(elements.size());
    QList<MailMessageRecord> records(count);
    MailMessageRecord* const out = records.data();
    const qsizetype messageBatches = (count + messagesPerBatch - 1) / messagesPerBatch;

    const qsizetype idCount = cut->localIDs ? qsizetype(cut->localIDs->elements.size()) : 0;
    const qsizetype idBatches = (idCount + idsPerBatch - 1) / idsPerBatch;
    std::vector<QStringList> idsByBatch(static_cast<size_t>(idBatches));

    Tasks::parallelFor(Tasks::userPool(), 1 + idBatches + messageBatches, [&](qsizetype item) {
        if (item == 0) {
            cache = JsonCoding::decode<MailScanCache>(rest);
            return;
        }
        if (item <= idBatches) {
            const qsizetype batch = item - 1;
            const qsizetype first = batch * idsPerBatch;
            JsonCoding::decodeValue(parseElements(cut->localIDs->elements, first, std::min(idCount, first + idsPerBatch)),
                                    idsByBatch[size_t(batch)]);
            return;
        }
        const qsizetype batch = item - 1 - idBatches;
        SharedTexts texts;
        const qsizetype last = std::min(count, (batch + 1) * messagesPerBatch);
        for (qsizetype i = batch * messagesPerBatch; i < last; ++i) {
            const Span element = elements[size_t(i)];
            const JsonCoding::Json json = JsonCoding::Json::parse(element.begin, element.end);
            JsonCoding::decodeValue(json, out[i]);
            shareRepeatedTexts(out[i], texts);
        }
    });
    cache.messages = std::move(records);
    if (cut->localIDs) {
        QStringList ids;
        ids.reserve(idCount);
        for (QStringList& batch : idsByBatch)
            ids.append(std::move(batch));
        cache.locallyAvailableMessageIDs = std::move(ids);
    }
    return cache;
}

} // namespace ScanCacheDecoding
