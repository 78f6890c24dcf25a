#include "records/ScanCacheDecoding.h"

#include "platform/Tasks.h"
#include "records/CorvaneModelsJson.h"
#include "records/JsonCoding.h"
#include "records/JsonCut.h"
#include "records/SharedTexts.h"

#include <algorithm>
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
    std::optional<std::vector<JsonCut::Member>> members = JsonCut::cutObject(bytes, [](std::string_view key) {
        return key == "messages" || key == "locallyAvailableMessageIDs";
    });
    if (!members)
        return std::nullopt;
    CutDocument cut;
    bool localIDsSeen = false;
    for (JsonCut::Member& member : *members) {
        if (member.key == "messages") {
            if (cut.messages || !member.elements)
                return std::nullopt;
            cut.messages = CutArray{member.value, std::move(*member.elements)};
        } else if (member.key == "locallyAvailableMessageIDs") {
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

} // namespace

MailScanCache decode(const QByteArray& bytes)
{
    const std::optional<CutDocument> cut = cutDocument(bytes);
    if (!cut)
        return JsonCoding::decode<MailScanCache>(bytes);

    // Everything but the two long arrays goes through the shared coder, so its
    // checks (required members, types, dates) stay exactly those of the cache;
    // it is decoded beside the first batches of elements.
    std::vector<Span> cutArrays{cut->messages->value};
    if (cut->localIDs)
        cutArrays.push_back(cut->localIDs->value);
    const QByteArray rest = JsonCut::withEmptyArrays(bytes, std::move(cutArrays));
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
