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

#include <cstring>
#include <string_view>

namespace LibraryIndex {

namespace {

using JsonCoding::Json;

void appendString(QByteArray& out, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    out.append('"');
    for (char c : utf8) {
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '/':
            out.append("\\/");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        default:
            if (u < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out.append("\\u00");
                out.append(hex[u >> 4]);
                out.append(hex[u & 0xF]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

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

void skipBlanks(const char*& at, const char* end)
{
    while (at < end && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t'))
        ++at;
}

// An object of strings to strings; false on anything else.
bool readStringMap(JsonCut::Span span, QHash<QString, QString>& out)
{
    const char* at = span.begin;
    const char* end = span.end;
    skipBlanks(at, end);
    if (at >= end || *at != '{')
        return false;
    ++at;
    skipBlanks(at, end);
    if (at < end && *at == '}')
        return true;
    QString key;
    QString value;
    for (;;) {
        skipBlanks(at, end);
        if (at >= end || *at != '"' || !JsonStringReader::read(at, end, key))
            return false;
        skipBlanks(at, end);
        if (at >= end || *at != ':')
            return false;
        ++at;
        skipBlanks(at, end);
        if (at >= end || *at != '"' || !JsonStringReader::read(at, end, value))
            return false;
        out.insert(key, value);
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

std::optional<DerivedCache> loadDerivedCache(const QString& signature)
{
    QString path;
    try {
        path = CorvaneAppSupport::fileURL(QString::fromLatin1(derivedCacheFileName), false);
    } catch (const CorvaneAppSupport::AppSupportError&) {
        return std::nullopt;
    }
    // Our own file, but a bound keeps a damaged one from filling the memory.
    const RegularFileRead::Result read = RegularFileRead::read(path, qint64(2) << 30, RegularFileRead::Beyond::fail);
    if (!read.ok())
        return std::nullopt;
    std::optional<DerivedCache> cache = decodeDerivedCache(read.bytes);
    if (!cache || cache->signature != signature)
        return std::nullopt;
    return cache;
}

void saveDerivedCache(const DerivedCache& cache)
{
    try {
        const QByteArray data = encodeDerivedCache(cache);
        const QString path = CorvaneAppSupport::fileURL(QString::fromLatin1(derivedCacheFileName), true);
        if (const std::optional<QString> failure = Platform::writeWholeFile(path, data))
            MailPerformanceLog::mark(QStringLiteral("[Perf] ArchiveLibrary.derivedCacheSaveFailed ") + *failure);
    } catch (const CorvaneAppSupport::AppSupportError& error) {
        MailPerformanceLog::mark(QStringLiteral("[Perf] ArchiveLibrary.derivedCacheSaveFailed ") + error.description());
    }
}

} // namespace LibraryIndex
