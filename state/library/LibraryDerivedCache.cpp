// The derived cache file of the library index: a compact JSON object with
// three maps of one key per archived entry. At 100,000 entries it is tens of
// megabytes, so it is written piece by piece and its maps are read straight
// from the bytes; the small members go through the shared JSON coder.

#include "state/library/LibraryIndex.h"

#include "platform/RegularFileRead.h"
#include "platform/WholeFileWrite.h"
#include "records/CorvaneAppSupport.h"
#include "records/CorvaneLogs.h"
#include "records/JsonCoding.h"
#include "records/JsonCut.h"
#include "records/JsonStringReader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

namespace LibraryIndex {

namespace {

using JsonCoding::Json;

using JsonCoding::appendString;

void appendMap(QByteArray& out, const char* key, const QHash<QString, QString>& map)
{
    out.append('"').append(key).append("\":{");
    bool first = true;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!first)
            out.append(',');
        first = false;
        appendString(out, it.key());
        out.append(':');
        appendString(out, it.value());
    }
    out.append('}');
}

// A per-entry map in the entries' order, so a reader of the same library
// meets the keys in the order it holds them and needs no table.
void appendMapInOrder(QByteArray& out, const char* key, const QStringList& ids, const std::function<const QString&(int)>& value)
{
    out.append('"').append(key).append("\":{");
    for (int i = 0; i < int(ids.size()); ++i) {
        if (i)
            out.append(',');
        appendString(out, ids.at(i));
        out.append(':');
        appendString(out, value(i));
    }
    out.append('}');
}

void skipBlanks(const char*& at, const char* end)
{
    while (at < end && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t'))
        ++at;
}

// An object of strings to strings, each pair handed to take (false stops
// the read); false on anything else.
bool readStringPairs(JsonCut::Span span, const std::function<bool(qsizetype, QString&, QString&)>& take)
{
    const char* at = span.begin;
    const char* end = span.end;
    skipBlanks(at, end);
    if (at >= end || *at != '{')
        return false;
    ++at;
    skipBlanks(at, end);
    if (at < end && *at == '}') {
        ++at;
        skipBlanks(at, end);
        return at == end;
    }
    QString key;
    QString value;
    for (qsizetype i = 0;; ++i) {
        skipBlanks(at, end);
        if (at >= end || *at != '"' || !JsonStringReader::read(at, end, key))
            return false;
        skipBlanks(at, end);
        if (at >= end || *at != ':')
            return false;
        ++at;
        skipBlanks(at, end);
        if (at >= end || *at != '"' || !JsonStringReader::read(at, end, value) || !take(i, key, value))
            return false;
        skipBlanks(at, end);
        if (at >= end)
            return false;
        if (*at == ',') {
            ++at;
            continue;
        }
        if (*at != '}')
            return false;
        ++at;
        skipBlanks(at, end);
        return at == end;
    }
}

bool readStringMap(JsonCut::Span span, QHash<QString, QString>& out)
{
    return readStringPairs(span, [&out](qsizetype, QString& key, QString& value) {
        out.insert(key, value);
        return true;
    });
}

// The values of a map whose keys are exactly ids in their order; false on
// anything else (the caller then reads the map as a table).
bool readMapInOrder(JsonCut::Span span, const QStringList& ids, QStringList& out)
{
    out.clear();
    out.reserve(ids.size());
    // A value met a moment ago (an account key: a library has a handful) is
    // shared instead of kept once per entry.
    constexpr qsizetype recentValues = 8;
    QStringList recent;
    qsizetype nextRecent = 0;
    const bool read = readStringPairs(span, [&](qsizetype i, QString& key, QString& value) {
        if (i >= ids.size() || key != ids.at(i))
            return false;
        const auto known = std::find(recent.cbegin(), recent.cend(), value);
        if (known != recent.cend()) {
            out.append(*known);
            return true;
        }
        out.append(value);
        if (recent.size() < recentValues)
            recent.append(value);
        else
            recent[nextRecent++ % recentValues] = value;
        return true;
    });
    return read && out.size() == ids.size();
}

QHash<QString, QString> decodeMap(const Json& json)
{
    JsonCoding::requireObject(json, "map");
    QHash<QString, QString> map;
    map.reserve(qsizetype(json.size()));
    for (auto it = json.begin(); it != json.end(); ++it) {
        QString value;
        JsonCoding::decodeValue(it.value(), value);
        map.insert(QString::fromStdString(it.key()), value);
    }
    return map;
}

LibraryAccountFilterOption decodeAccountOption(const Json& json)
{
    JsonCoding::requireObject(json, "LibraryAccountFilterOption");
    return {JsonCoding::readRequired<QString>(json, "key"), JsonCoding::readRequired<QString>(json, "title"),
            JsonCoding::readRequired<int>(json, "count")};
}

LibraryLocationFilterOption decodeLocationOption(const Json& json)
{
    JsonCoding::requireObject(json, "LibraryLocationFilterOption");
    return {JsonCoding::readRequired<QString>(json, "rootPath"), JsonCoding::readRequired<QString>(json, "title"),
            JsonCoding::readRequired<int>(json, "count"), JsonCoding::readRequired<QString>(json, "systemImage"),
            JsonCoding::readRequired<bool>(json, "isConnected")};
}

template <typename Option, typename Decode>
QList<Option> decodeOptions(const Json& json, Decode decode)
{
    if (!json.is_array())
        JsonCoding::failType(json, "array");
    QList<Option> options;
    for (const Json& element : json)
        options.append(decode(element));
    return options;
}

Json parseSpan(JsonCut::Span span)
{
    return Json::parse(span.begin, span.end);
}

// The whole record through the JSON library: the path for documents the
// direct reader does not take.
std::optional<DerivedCache> decodeWhole(const QByteArray& data)
{
    try {
        const Json json = JsonCoding::parse(data);
        JsonCoding::requireObject(json, "ArchiveLibraryDerivedCache");
        DerivedCache cache;
        cache.cachedAt = JsonCoding::readRequired<QDateTime>(json, "cachedAt");
        cache.signature = JsonCoding::readRequired<QString>(json, "signature");
        cache.accountKeyByEntryID = decodeMap(JsonCoding::requiredMember(json, "accountKeyByEntryID"));
        cache.accountTitleByKey = decodeMap(JsonCoding::requiredMember(json, "accountTitleByKey"));
        cache.accountOptions = decodeOptions<LibraryAccountFilterOption>(JsonCoding::requiredMember(json, "accountOptions"),
                                                                         decodeAccountOption);
        cache.locationOptions = decodeOptions<LibraryLocationFilterOption>(
            JsonCoding::requiredMember(json, "locationOptions"), decodeLocationOption);
        cache.totalBytes = JsonCoding::readRequired<qint64>(json, "totalBytes");
        cache.subjectKeyByEntryID = decodeMap(JsonCoding::requiredMember(json, "subjectKeyByEntryID"));
        cache.threadKeyByEntryID = decodeMap(JsonCoding::requiredMember(json, "threadKeyByEntryID"));
        return cache;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

} // namespace

QByteArray encodeDerivedCache(const DerivedCache& cache)
{
    QByteArray out;
    qsizetype estimate = 512;
    for (auto it = cache.threadKeyByEntryID.cbegin(); it != cache.threadKeyByEntryID.cend(); ++it)
        estimate += 3 * (it.key().size() + 8) + it.value().size() * 2;
    out.reserve(estimate);
    out.append('{');
    out.append("\"cachedAt\":");
    appendString(out, JsonCoding::dateString(cache.cachedAt));
    out.append(",\"signature\":");
    appendString(out, cache.signature);
    out.append(',');
    appendMap(out, "accountKeyByEntryID", cache.accountKeyByEntryID);
    out.append(',');
    appendMap(out, "accountTitleByKey", cache.accountTitleByKey);
    out.append(",\"accountOptions\":[");
    for (qsizetype i = 0; i < cache.accountOptions.size(); ++i) {
        const LibraryAccountFilterOption& option = cache.accountOptions.at(i);
        out.append(i ? ",{\"key\":" : "{\"key\":");
        appendString(out, option.key);
        out.append(",\"title\":");
        appendString(out, option.title);
        out.append(",\"count\":").append(QByteArray::number(option.count)).append('}');
    }
    out.append("],\"locationOptions\":[");
    for (qsizetype i = 0; i < cache.locationOptions.size(); ++i) {
        const LibraryLocationFilterOption& option = cache.locationOptions.at(i);
        out.append(i ? ",{\"rootPath\":" : "{\"rootPath\":");
        appendString(out, option.rootPath);
        out.append(",\"title\":");
        appendString(out, option.title);
        out.append(",\"count\":").append(QByteArray::number(option.count));
        out.append(",\"systemImage\":");
        appendString(out, option.systemImage);
        out.append(",\"isConnected\":").append(option.isConnected ? "true" : "false").append('}');
    }
    out.append("],\"totalBytes\":").append(QByteArray::number(cache.totalBytes));
    out.append(',');
    appendMap(out, "subjectKeyByEntryID", cache.subjectKeyByEntryID);
    out.append(',');
    appendMap(out, "threadKeyByEntryID", cache.threadKeyByEntryID);
    out.append('}');
    return out;
}

QByteArray encodeDerivedCache(const ArchiveLibraryIndex& index)
{
    QByteArray out;
    qsizetype estimate = 512;
    for (const QString& id : index.entryIDs)
        estimate += 4 * id.size() + 64;
    out.reserve(estimate);
    out.append("{\"cachedAt\":");
    appendString(out, JsonCoding::dateString(QDateTime::currentDateTimeUtc()));
    out.append(",\"signature\":");
    appendString(out, index.signature);
    out.append(',');
    appendMapInOrder(out, "accountKeyByEntryID", index.entryIDs, [&index](int i) -> const QString& { return index.accountKeyAt.at(i); });
    out.append(',');
    // The rest as the record has it.
    DerivedCache rest;
    rest.accountTitleByKey = index.accountTitleByKey;
    rest.accountOptions = index.accountOptions;
    rest.locationOptions = index.locationOptions;
    rest.totalBytes = index.totalBytes;
    QByteArray middle = encodeDerivedCache(rest);
    const qsizetype from = middle.indexOf("\"accountTitleByKey\"");
    const qsizetype to = middle.indexOf(",\"subjectKeyByEntryID\"");
    out.append(middle.mid(from, to - from));
    out.append(',');
    appendMapInOrder(out, "subjectKeyByEntryID", index.entryIDs, [&index](int i) -> const QString& { return index.subjectKeyAt.at(i); });
    out.append(',');
    appendMapInOrder(out, "threadKeyByEntryID", index.entryIDs,
                     [&index](int i) -> const QString& { return index.threads.keys.at(index.threads.threadAt.at(i)); });
    out.append('}');
    return out;
}

std::optional<DerivedPart> loadDerivedPart(const QString& signature, const QStringList& entryIDs)
{
    QString path;
    try {
        path = CorvaneAppSupport::fileURL(QString::fromLatin1(derivedCacheFileName), false);
    } catch (const CorvaneAppSupport::AppSupportError&) {
        return std::nullopt;
    }
    const RegularFileRead::Result read = RegularFileRead::read(path, qint64(2) << 30, RegularFileRead::Beyond::fail);
    if (!read.ok())
        return std::nullopt;
    // The quick way: the maps in this library's order, read without tables.
    std::optional<std::vector<JsonCut::Member>> members =
        JsonCut::cutObject(read.bytes, [](std::string_view) { return false; });
    if (members) {
        DerivedPart part;
        int found = 0;
        bool inOrder = true;
        try {
            for (const JsonCut::Member& member : *members) {
                QStringList* into = nullptr;
                if (member.key == "accountKeyByEntryID")
                    into = &part.accountKeyAt;
                else if (member.key == "subjectKeyByEntryID")
                    into = &part.subjectKeyAt;
                else if (member.key == "threadKeyByEntryID")
                    into = &part.threadKeyAt;
                else if (member.key == "signature") {
                    QString text;
                    JsonCoding::decodeValue(Json::parse(member.value.begin, member.value.end), text);
                    if (text != signature)
                        return std::nullopt;
                }
                if (!into)
                    continue;
                ++found;
                if (!readMapInOrder(member.value, entryIDs, *into)) {
                    inOrder = false;
                    break;
                }
            }
            if (inOrder && found == 3) {
                // Everything else through the record's own reader, the
                // three maps emptied.
                QByteArray rest;
                rest.reserve(4096);
                const char* at = read.bytes.constData();
                for (const JsonCut::Member& member : *members) {
                    const bool isMap = member.key == "accountKeyByEntryID" || member.key == "subjectKeyByEntryID"
                        || member.key == "threadKeyByEntryID";
                    if (!isMap)
                        continue;
                    rest.append(at, member.value.begin - at);
                    rest.append("{}");
                    at = member.value.end;
                }
                rest.append(at, read.bytes.constData() + read.bytes.size() - at);
                std::optional<DerivedCache> record = decodeDerivedCache(rest);
                if (!record || record->signature != signature)
                    return std::nullopt;
                part.accountTitleByKey = std::move(record->accountTitleByKey);
                part.accountOptions = std::move(record->accountOptions);
                part.locationOptions = std::move(record->locationOptions);
                part.totalBytes = record->totalBytes;
                return part;
            }
        } catch (const Json::exception&) {
            return std::nullopt;
        }
    }
    // Another order (or a file written elsewhere): by table, taken only when
    // every entry id is a key of every map.
    std::optional<DerivedCache> cache = decodeDerivedCache(read.bytes);
    if (!cache || cache->signature != signature || !derivedCacheCovers(*cache, entryIDs))
        return std::nullopt;
    DerivedPart part;
    part.accountKeyAt.reserve(entryIDs.size());
    part.subjectKeyAt.reserve(entryIDs.size());
    part.threadKeyAt.reserve(entryIDs.size());
    for (const QString& id : entryIDs) {
        part.accountKeyAt.append(cache->accountKeyByEntryID.value(id));
        part.subjectKeyAt.append(cache->subjectKeyByEntryID.value(id));
        part.threadKeyAt.append(cache->threadKeyByEntryID.value(id));
    }
    part.accountTitleByKey = std::move(cache->accountTitleByKey);
    part.accountOptions = std::move(cache->accountOptions);
    part.locationOptions = std::move(cache->locationOptions);
    part.totalBytes = cache->totalBytes;
    return part;
}

void saveDerivedCache(const ArchiveLibraryIndex& index)
{
    try {
        const QByteArray data = encodeDerivedCache(index);
        const QString path = CorvaneAppSupport::fileURL(QString::fromLatin1(derivedCacheFileName), true);
        if (const std::optional<QString> failure = Platform::writeWholeFile(path, data))
            MailPerformanceLog::mark(QStringLiteral("[Perf] ArchiveLibrary.derivedCacheSaveFailed ") + *failure);
    } catch (const CorvaneAppSupport::AppSupportError& error) {
        MailPerformanceLog::mark(QStringLiteral("[Perf] ArchiveLibrary.derivedCacheSaveFailed ") + error.description());
    }
}

std::optional<DerivedCache> decodeDerivedCache(const QByteArray& data)
{
    std::optional<std::vector<JsonCut::Member>> members =
        JsonCut::cutObject(data, [](std::string_view) { return false; });
    if (!members)
        return decodeWhole(data);
    DerivedCache cache;
    // Each required member once; a document with a duplicate or a missing
    // one goes the library's way, which decides as it always has.
    enum Field { cachedAt, signature, accountKeys, accountTitles, accountOptions, locationOptions, totalBytes,
                 subjectKeys, threadKeys, fieldCount };
    bool seen[fieldCount] = {};
    try {
        for (const JsonCut::Member& member : *members) {
            const std::string_view key = member.key;
            auto map = [&](Field field, QHash<QString, QString>& into) {
                if (seen[field])
                    return false;
                seen[field] = true;
                if (readStringMap(member.value, into))
                    return true;
                into = decodeMap(parseSpan(member.value));
                return true;
            };
            bool known = true;
            if (key == "cachedAt") {
                known = !seen[cachedAt];
                seen[cachedAt] = true;
                JsonCoding::decodeValue(parseSpan(member.value), cache.cachedAt);
            } else if (key == "signature") {
                known = !seen[signature];
                seen[signature] = true;
                JsonCoding::decodeValue(parseSpan(member.value), cache.signature);
            } else if (key == "accountKeyByEntryID") {
                known = map(accountKeys, cache.accountKeyByEntryID);
            } else if (key == "accountTitleByKey") {
                known = map(accountTitles, cache.accountTitleByKey);
            } else if (key == "accountOptions") {
                known = !seen[accountOptions];
                seen[accountOptions] = true;
                cache.accountOptions = decodeOptions<LibraryAccountFilterOption>(parseSpan(member.value),
                                                                                 decodeAccountOption);
            } else if (key == "locationOptions") {
                known = !seen[locationOptions];
                seen[locationOptions] = true;
                cache.locationOptions = decodeOptions<LibraryLocationFilterOption>(parseSpan(member.value),
                                                                                   decodeLocationOption);
            } else if (key == "totalBytes") {
                known = !seen[totalBytes];
                seen[totalBytes] = true;
                JsonCoding::decodeValue(parseSpan(member.value), cache.totalBytes);
            } else if (key == "subjectKeyByEntryID") {
                known = map(subjectKeys, cache.subjectKeyByEntryID);
            } else if (key == "threadKeyByEntryID") {
                known = map(threadKeys, cache.threadKeyByEntryID);
            }
            if (!known)
                return decodeWhole(data);
        }
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    for (bool field : seen) {
        if (!field)
            return std::nullopt;
    }
    return cache;
}

} // namespace LibraryIndex
