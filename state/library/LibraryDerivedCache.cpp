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
#include "records/OrderedFileWrites.h"

#include <QFile>
#include <QStringEncoder>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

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

// An object whose keys and values are strings, `at` at its opening brace:
// each key handed to key(i, at) and each value to value(i, at) with `at` at
// its opening quote, to move it past the string (false stops the read). On
// true `at` is past the closing brace and `count` holds the pairs read.
template <typename Key, typename Value>
bool readPairs(const char*& at, const char* end, Key key, Value value, qsizetype& count)
{
    count = 0;
    if (at >= end || *at != '{')
        return false;
    ++at;
    skipBlanks(at, end);
    if (at < end && *at == '}') {
        ++at;
        return true;
    }
    for (;; ++count) {
        skipBlanks(at, end);
        if (!key(count, at))
            return false;
        skipBlanks(at, end);
        if (at >= end || *at != ':')
            return false;
        ++at;
        skipBlanks(at, end);
        if (!value(count, at))
            return false;
        skipBlanks(at, end);
        if (at < end && *at == ',') {
            ++at;
            continue;
        }
        if (at >= end || *at != '}')
            return false;
        ++at;
        ++count;
        return true;
    }
}

// An object of strings to strings, each pair handed to take (false stops
// the read); false on anything else.
bool readStringPairs(JsonCut::Span span, const std::function<bool(qsizetype, QString&, QString&)>& take)
{
    const char* at = span.begin;
    const char* const end = span.end;
    skipBlanks(at, end);
    QString key;
    QString value;
    qsizetype count = 0;
    const bool read = readPairs(
        at, end, [&](qsizetype, const char*& from) { return JsonStringReader::read(from, end, key); },
        [&](qsizetype i, const char*& from) { return JsonStringReader::read(from, end, value) && take(i, key, value); },
        count);
    skipBlanks(at, end);
    return read && at == end;
}

bool readStringMap(JsonCut::Span span, QHash<QString, QString>& out)
{
    return readStringPairs(span, [&out](qsizetype, QString& key, QString& value) {
        out.insert(key, value);
        return true;
    });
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

// Every entry id as UTF-8, end to end: the keys of the file's maps are
// compared with these bytes as they stand.
struct IdBytes {
    QByteArray bytes;
    QList<qsizetype> ends;

    std::string_view at(qsizetype i) const
    {
        const qsizetype from = i ? ends.at(i - 1) : 0;
        return std::string_view(bytes.constData() + from, size_t(ends.at(i) - from));
    }
};

// None for an id that is no text (a lone surrogate): such a library is read
// the long way.
std::optional<IdBytes> idBytes(const QStringList& ids)
{
    IdBytes made;
    qsizetype length = 0;
    for (const QString& id : ids)
        length += id.size();
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    made.bytes.resize(encoder.requiredSpace(length));
    made.ends.reserve(ids.size());
    char* const begin = made.bytes.data();
    char* out = begin;
    for (const QString& id : ids) {
        out = encoder.appendToBuffer(out, id);
        made.ends.append(out - begin);
    }
    if (encoder.hasError())
        return std::nullopt;
    made.bytes.truncate(out - begin);
    return made;
}

// The same bytes straight from the entries (their root path, U+0001 and
// their record id), for a reader that may not wait for the ids' list.
std::optional<IdBytes> idBytes(const QList<ArchivedEntry>& entries)
{
    IdBytes made;
    qsizetype length = 0;
    for (const ArchivedEntry& entry : entries)
        length += entry.locationRootPath.size() + 1 + entry.record.id.size();
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    made.bytes.resize(encoder.requiredSpace(length));
    made.ends.reserve(entries.size());
    char* const begin = made.bytes.data();
    char* out = begin;
    const QChar separator(0x0001);
    for (const ArchivedEntry& entry : entries) {
        out = encoder.appendToBuffer(out, entry.locationRootPath);
        out = encoder.appendToBuffer(out, QStringView(&separator, 1));
        out = encoder.appendToBuffer(out, entry.record.id);
        made.ends.append(out - begin);
    }
    if (encoder.hasError())
        return std::nullopt;
    made.bytes.truncate(out - begin);
    return made;
}

// A map whose keys are exactly the entry ids in their order, `at` at its
// opening brace: each value handed to take(i, at) with `at` at its opening
// quote, which take moves past the value (false: not taken). On true `at`
// is past the closing brace.
template <typename Take>
bool readMapInOrder(const char*& at, const char* end, const IdBytes& ids, Take take)
{
    const qsizetype n = ids.ends.size();
    qsizetype count = 0;
    const bool read = readPairs(
        at, end,
        [&](qsizetype i, const char*& from) { return i < n && JsonStringReader::equals(from, end, ids.at(i)); },
        [&](qsizetype i, const char*& from) { return from < end && *from == '"' && take(i, from); }, count);
    return read && count == n;
}

// Account keys: a library has a handful, so each value is first compared
// with the ones met before and shares their text.
bool readAccountKeys(const char*& at, const char* end, const IdBytes& ids, QStringList& out)
{
    out.reserve(ids.ends.size());
    constexpr qsizetype keptValues = 16;
    QList<std::pair<QString, QByteArray>> known;
    qsizetype last = 0;
    QString value;
    return readMapInOrder(at, end, ids, [&](qsizetype, const char*& from) {
        for (qsizetype k = 0; k < known.size(); ++k) {
            const qsizetype tried = (last + k) % known.size();
            const QByteArray& bytes = known.at(tried).second;
            const char* after = from;
            if (JsonStringReader::equals(after, end, std::string_view(bytes.constData(), size_t(bytes.size())))) {
                out.append(known.at(tried).first);
                last = tried;
                from = after;
                return true;
            }
        }
        if (!JsonStringReader::read(from, end, value))
            return false;
        out.append(value);
        if (known.size() < keptValues) {
            known.append({value, value.toUtf8()});
            last = known.size() - 1;
        }
        return true;
    });
}

// Subject keys are checked, not kept: the threads come from the file, and
// a key asked for later is worked out again (ArchiveLibraryIndex::subjectKey).
bool checkSubjectKeys(const char*& at, const char* end, const IdBytes& ids)
{
    return readMapInOrder(at, end, ids,
                          [&](qsizetype, const char*& from) { return JsonStringReader::skip(from, end); });
}

// Thread keys: most name their own entry ("single:" and its id, or
// "thread:" and the id of a thread's first member), which is checked in
// place; only the others are read as texts.
bool readThreadKeys(const char*& at, const char* end, const IdBytes& ids, LibraryThreads::ThreadingOfReadKeys& into)
{
    using Form = LibraryThreads::ThreadingOfReadKeys::Form;
    constexpr std::string_view single = "\"single:";
    constexpr std::string_view thread = "\"thread:";
    QString value;
    return readMapInOrder(at, end, ids, [&](qsizetype i, const char*& from) {
        const std::string_view head(from, std::min<size_t>(single.size(), size_t(end - from)));
        const std::optional<Form> form = head == single ? std::optional(Form::single)
            : head == thread                            ? std::optional(Form::thread)
                                                        : std::nullopt;
        if (!form) {
            if (!JsonStringReader::read(from, end, value))
                return false;
            into.other(int(i), value);
            return true;
        }
        const char* rest = from + single.size();
        if (JsonStringReader::restEquals(rest, end, ids.at(i))) {
            into.own(int(i), *form);
            from = rest;
            return true;
        }
        rest = from + single.size();
        if (!JsonStringReader::readRest(rest, end, value))
            return false;
        into.named(int(i), *form, value);
        from = rest;
        return true;
    });
}

// The three per-entry maps, in the order the writer puts them.
enum Map { accountMap, subjectMap, threadMap, mapCount };

constexpr std::array<std::u16string_view, mapCount> mapKeys{u"accountKeyByEntryID", u"subjectKeyByEntryID",
                                                            u"threadKeyByEntryID"};
std::optional<Map> mapOf(const QString& key)
{
    for (int map = 0; map < mapCount; ++map) {
        if (key == QStringView(mapKeys[size_t(map)]))
            return Map(map);
    }
    return std::nullopt;
}

// What the three maps read into, one reader per map, so that the maps can be
// read at the same time.
struct MapReading {
    const IdBytes& ids;
    const char* end;
    const EntryIDs& entryIDs;
    QStringList accountKeyAt;
    std::optional<LibraryThreads::ThreadingOfReadKeys> threads;

    bool read(Map map, const char*& at)
    {
        switch (map) {
        case accountMap:
            return readAccountKeys(at, end, ids, accountKeyAt);
        case subjectMap:
            return checkSubjectKeys(at, end, ids);
        case threadMap:
        case mapCount:
            break;
        }
        // The one map that needs the ids' list and table.
        entryIDs.awaitReady();
        threads.emplace(entryIDs.ids, entryIDs.positionOfID);
        return readThreadKeys(at, end, ids, *threads);
    }
};

enum class Walked { complete, otherSignature, declined };

// One pass over the top-level object: each map read where it stands, the
// other members copied into `rest` with each map left as "{}". A file for
// another signature is told from its first members, before its maps are read.
Walked walk(const QByteArray& document, const QString& signature, MapReading& reading, QByteArray& rest)
{
    const char* const begin = document.constData();
    const char* const end = begin + document.size();
    const char* at = begin;
    skipBlanks(at, end);
    if (at >= end || *at != '{')
        return Walked::declined;
    ++at;
    rest.clear();
    rest.reserve(4096);
    const char* copiedTo = begin;
    std::array<bool, mapCount> seen{};
    QString key;
    for (bool first = true;; first = false) {
        skipBlanks(at, end);
        if (first && at < end && *at == '}')
            return Walked::declined;
        if (!JsonStringReader::read(at, end, key))
            return Walked::declined;
        skipBlanks(at, end);
        if (at >= end || *at != ':')
            return Walked::declined;
        ++at;
        skipBlanks(at, end);
        const char* const valueBegin = at;
        if (const std::optional<Map> map = mapOf(key)) {
            if (std::exchange(seen[size_t(*map)], true))
                return Walked::declined; // twice
            if (!reading.read(*map, at))
                return Walked::declined;
            rest.append(copiedTo, valueBegin - copiedTo);
            rest.append("{}");
            copiedTo = at;
        } else {
            if (key == u"signature") {
                QString text;
                const char* after = at;
                if (JsonStringReader::read(after, end, text) && text != signature)
                    return Walked::otherSignature;
            }
            at = JsonCut::valueEnd(at, end);
            if (!at)
                return Walked::declined;
        }
        skipBlanks(at, end);
        if (at < end && *at == ',') {
            ++at;
            continue;
        }
        if (at < end && *at == '}')
            break;
        return Walked::declined;
    }
    if (!seen[accountMap] || !seen[subjectMap] || !seen[threadMap])
        return Walked::declined;
    rest.append(copiedTo, end - copiedTo);
    return Walked::complete;
}

// The quick way: one pass over the document, the three maps read in this
// library's order without tables, the rest through the record's own reader.
// None with `declined` false: the file is not for this signature. None with
// `declined` true: the document is not one this way reads (another order, a
// duplicate member, a file written elsewhere), for the long way to decide.
std::optional<DerivedPart> readInOrder(const QByteArray& document, const QString& signature,
                                       const std::optional<IdBytes>& ids, const EntryIDs& entryIDs, bool& declined)
{
    declined = true;
    if (!ids)
        return std::nullopt;
    MapReading reading{*ids, document.constData() + document.size(), entryIDs, {}, std::nullopt};
    QByteArray rest;
    const Walked walked = walk(document, signature, reading, rest);
    if (walked == Walked::otherSignature)
        declined = false;
    if (walked != Walked::complete)
        return std::nullopt;
    // The record's own reader decides on everything else, as it would on
    // the whole document.
    std::optional<DerivedCache> record = decodeDerivedCache(rest);
    declined = false;
    if (!record || record->signature != signature)
        return std::nullopt;
    DerivedPart part;
    part.accountKeyAt = std::move(reading.accountKeyAt);
    part.threads = reading.threads->take();
    part.accountTitleByKey = std::move(record->accountTitleByKey);
    part.accountOptions = std::move(record->accountOptions);
    part.locationOptions = std::move(record->locationOptions);
    part.totalBytes = record->totalBytes;
    return part;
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

std::optional<QByteArray> readDerivedCacheFile()
{
    QString path;
    try {
        path = CorvaneAppSupport::fileURL(QString::fromLatin1(derivedCacheFileName), false);
    } catch (const CorvaneAppSupport::AppSupportError&) {
        return std::nullopt;
    }
    RegularFileRead::Result read = RegularFileRead::read(path, qint64(2) << 30, RegularFileRead::Beyond::fail);
    if (!read.ok())
        return std::nullopt;
    return std::move(read.bytes);
}

namespace {

std::optional<DerivedPart> partOf(const QByteArray& file, const QString& signature, const std::optional<IdBytes>& ids,
                                  const EntryIDs& entry)
{
    bool declined = true;
    try {
        std::optional<DerivedPart> part = readInOrder(file, signature, ids, entry, declined);
        if (part || !declined)
            return part;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    entry.awaitReady();
    const QStringList& entryIDs = entry.ids;
    // Another order (or a file written elsewhere): by table, taken only when
    // every entry id is a key of every map.
    std::optional<DerivedCache> cache = decodeDerivedCache(file);
    if (!cache || cache->signature != signature || !derivedCacheCovers(*cache, entryIDs))
        return std::nullopt;
    DerivedPart part;
    part.accountKeyAt.reserve(entryIDs.size());
    QStringList threadKeyAt;
    threadKeyAt.reserve(entryIDs.size());
    for (const QString& id : entryIDs) {
        part.accountKeyAt.append(cache->accountKeyByEntryID.value(id));
        threadKeyAt.append(cache->threadKeyByEntryID.value(id));
    }
    part.threads = LibraryThreads::threadingOfKeys(threadKeyAt, entryIDs);
    part.accountTitleByKey = std::move(cache->accountTitleByKey);
    part.accountOptions = std::move(cache->accountOptions);
    part.locationOptions = std::move(cache->locationOptions);
    part.totalBytes = cache->totalBytes;
    return part;
}

} // namespace

std::optional<DerivedPart> derivedPart(const QByteArray& file, const QString& signature, const QStringList& entryIDs,
                                       const QHash<QString, int>& positionOfID)
{
    return partOf(file, signature, idBytes(entryIDs), EntryIDs{entryIDs, positionOfID, {}});
}

std::optional<DerivedPart> derivedPart(const QByteArray& file, const QString& signature,
                                       const QList<ArchivedEntry>& entries, const EntryIDs& entryIDs)
{
    return partOf(file, signature, idBytes(entries), entryIDs);
}

namespace {

// The file's writes and removals, in the order they were asked for.
OrderedFileWrites& derivedCacheWrites()
{
    static OrderedFileWrites ordered;
    return ordered;
}

} // namespace

quint64 derivedCacheTicket()
{
    return derivedCacheWrites().ticket();
}

void saveDerivedCache(const ArchiveLibraryIndex& index)
{
    saveDerivedCache(index, derivedCacheTicket());
}

void saveDerivedCache(const ArchiveLibraryIndex& index, quint64 ticket)
{
    try {
        const QByteArray data = encodeDerivedCache(index);
        const QString path = CorvaneAppSupport::fileURL(QString::fromLatin1(derivedCacheFileName), true);
        derivedCacheWrites().land(path, ticket, [&] {
            if (const std::optional<QString> failure = Platform::writeWholeFile(path, data))
                MailPerformanceLog::mark(QStringLiteral("[Perf] ArchiveLibrary.derivedCacheSaveFailed ") + *failure);
        });
    } catch (const CorvaneAppSupport::AppSupportError& error) {
        MailPerformanceLog::mark(QStringLiteral("[Perf] ArchiveLibrary.derivedCacheSaveFailed ") + error.description());
    }
}

void removeDerivedCache(quint64 ticket)
{
    QString path;
    try {
        path = CorvaneAppSupport::fileURL(QString::fromLatin1(derivedCacheFileName), false);
    } catch (const CorvaneAppSupport::AppSupportError&) {
        return;
    }
    derivedCacheWrites().land(path, ticket, [&] { (void)QFile::remove(path); });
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
