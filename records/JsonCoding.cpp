#include "records/JsonCoding.h"

#include "platform/LocalYears.h"
#include "records/PrettyJson.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <array>
#include <string_view>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace JsonCoding {
namespace {

bool isDigits(QStringView text)
{
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

int number(QStringView text)
{
    return text.toInt();
}

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

[[noreturn]] void failValue(const Json& value, const std::string& message)
{
    throw Json::other_error::create(501, message, &value);
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// Percent escapes must be complete and the decoded bytes valid UTF-8.
std::optional<QString> percentDecoded(const QString& text)
{
    const QByteArray raw = text.toUtf8();
    for (qsizetype at = 0; at < raw.size(); ++at) {
        if (raw[at] != '%')
            continue;
        if (at + 2 >= raw.size() || !isHex(QChar::fromLatin1(raw[at + 1])) || !isHex(QChar::fromLatin1(raw[at + 2])))
            return std::nullopt;
    }
    const QByteArray bytes = QByteArray::fromPercentEncoding(raw);
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

} // namespace

// ---------------------------------------------------------------------------
// Dates, UUIDs, file URLs

QString dateString(const QDateTime& date)
{
    const qint64 msecs = date.toMSecsSinceEpoch();
    // Floor, not truncate toward zero, so dates before 1970 keep their second.
    const qint64 seconds = msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
    const QDateTime whole = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    const QDate day = whole.date();
    const QTime time = whole.time();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", day.year(), day.month(), day.day(), time.hour(),
                             time.minute(), time.second());
}

std::optional<QDateTime> parseDate(const QString& text)
{
    // yyyy-MM-ddTHH:mm:ss followed by Z or +hh:mm / -hh:mm. A year past 9999
    // (a mistyped mail header) is written with all its digits; it must read
    // back, or one such message makes the whole cache file unreadable.
    const qsizetype extraYearDigits = text.indexOf(u'-') - 4;
    if (extraYearDigits < 0 || !isDigits(QStringView(text).left(extraYearDigits))
        || (extraYearDigits > 0 && text.startsWith(u'0')))
        return std::nullopt;
    const qsizetype length = text.size() - extraYearDigits;
    if (length != 20 && length != 25)
        return std::nullopt;
    const QStringView v = QStringView(text).mid(extraYearDigits);
    if (v[4] != u'-' || v[7] != u'-' || v[10] != u'T' || v[13] != u':' || v[16] != u':')
        return std::nullopt;
    for (const QStringView part : { v.mid(0, 4), v.mid(5, 2), v.mid(8, 2), v.mid(11, 2), v.mid(14, 2), v.mid(17, 2) }) {
        if (!isDigits(part))
            return std::nullopt;
    }
    const QDate day(number(QStringView(text).left(extraYearDigits + 4)), number(v.mid(5, 2)), number(v.mid(8, 2)));
    const QTime time(number(v.mid(11, 2)), number(v.mid(14, 2)), number(v.mid(17, 2)));
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    if (length == 20) {
        if (v[19] != u'Z')
            return std::nullopt;
    } else {
        const QChar sign = v[19];
        if ((sign != u'+' && sign != u'-') || v[22] != u':' || !isDigits(v.mid(20, 2)) || !isDigits(v.mid(23, 2)))
            return std::nullopt;
        const int hours = number(v.mid(20, 2));
        const int minutes = number(v.mid(23, 2));
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (sign == u'+' ? 1 : -1) * (hours * 3600 + minutes * 60);
    }
    const QDateTime local(day, time, Qt::UTC);
    return local.addSecs(-offsetSeconds);
}

QString uuidString(const QUuid& uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(const QString& text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const bool hyphen = at == 8 || at == 13 || at == 18 || at == 23;
        if (hyphen ? text[at] != u'-' : !isHex(text[at]))
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

QString fileURLString(const QString& path)
{
    const QString absolute = QDir::isAbsolutePath(path) ? path : QFileInfo(path).absoluteFilePath();
    // The characters the platform leaves unescaped in a file URL's path.
    return QStringLiteral("file://")
        + QString::fromLatin1(QUrl::toPercentEncoding(absolute, QByteArrayLiteral("/!$&'()*+,;=:@")));
}

std::optional<QString> pathFromFileURL(const QString& url)
{
    QString rest;
    if (url.startsWith(QLatin1String("file://"))) {
        rest = url.mid(7);
        if (rest.startsWith(QLatin1String("localhost/")))
            rest = rest.mid(9);
        if (!rest.startsWith(u'/'))
            return std::nullopt; // a remote host, or nothing at all
    } else if (url.startsWith(u'/')) {
        rest = url;
    } else {
        return std::nullopt;
    }
    std::optional<QString> path = percentDecoded(rest);
    if (!path || path->contains(QChar(0)))
        return std::nullopt;
    // A URL's path has no trailing slash, except the root itself.
    while (path->size() > 1 && path->endsWith(u'/'))
        path->chop(1);
    return path;
}

// ---------------------------------------------------------------------------
// Documents

QByteArray encode(const Json& json)
{
    return PrettyJson::write(json, PrettyJson::Slashes::escaped, PrettyJson::Layout::compact);
}

Json parse(const QByteArray& bytes)
{
    return Json::parse(bytes.constBegin(), bytes.constEnd());
}

namespace {

// Per ASCII character, how encode() writes it: 0 as it is, else the letter
// after its backslash ('u' for a control character written as \u00XX).
constexpr std::array<char, 128> asciiEscapes = [] {
    std::array<char, 128> table {};
    for (int c = 0; c < 0x20; ++c)
        table[size_t(c)] = 'u';
    table[size_t('"')] = '"';
    table[size_t('\\')] = '\\';
    table[size_t('/')] = '/';
    table[size_t('\b')] = 'b';
    table[size_t('\f')] = 'f';
    table[size_t('\n')] = 'n';
    table[size_t('\r')] = 'r';
    table[size_t('\t')] = 't';
    return table;
}();

// Writes an ASCII unit as encode() writes it.
inline char* writeASCII(char* write, char16_t unit)
{
    static const char hex[] = "0123456789abcdef";
    const char escape = asciiEscapes[unit];
    if (escape == 0) {
        *write++ = char(unit);
        return write;
    }
    *write++ = '\\';
    *write++ = escape;
    if (escape == 'u') {
        *write++ = '0';
        *write++ = '0';
        *write++ = hex[unit >> 4];
        *write++ = hex[unit & 0xf];
    }
    return write;
}

// Copies the units from `units[at]` on that are plain ASCII to `write`
// eight at a time, while eight remain; moves `at` and `write` past them and
// stops before the first unit that is not plain (or fewer than eight
// remain). `plain` gives, for eight units, the mask of those that are not
// plain. Writes up to eight bytes past the copied ones: the callers' room is
// several bytes for each unit left.
#if defined(__SSE2__)
template <typename NotPlain>
inline void copyPlainRuns(const char16_t* units, qsizetype count, qsizetype& at, char*& write, NotPlain notPlain)
{
    while (at + 8 <= count) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at));
        const unsigned mask = unsigned(_mm_movemask_epi8(notPlain(eight)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(write), _mm_packus_epi16(eight, eight));
        if (mask != 0) {
            const int run = __builtin_ctz(mask) / 2;
            at += run;
            write += run;
            return;
        }
        at += 8;
        write += 8;
    }
}

// A unit written as it is in a JSON string: printable ASCII but the quote,
// the backslash and the slash (and DEL, plain too, is left to the caller).
inline __m128i notPlainInString(__m128i units)
{
    // Signed comparisons: a unit from 0x8000 up is below 0x20 here.
    const __m128i outside
        = _mm_or_si128(_mm_cmplt_epi16(units, _mm_set1_epi16(0x20)), _mm_cmpgt_epi16(units, _mm_set1_epi16(0x7e)));
    const __m128i escaped = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16('"')), _mm_cmpeq_epi16(units, _mm_set1_epi16('\\'))),
        _mm_cmpeq_epi16(units, _mm_set1_epi16('/')));
    return _mm_or_si128(outside, escaped);
}

inline __m128i inRange(__m128i units, char16_t low, char16_t high)
{
    return _mm_and_si128(_mm_cmpgt_epi16(units, _mm_set1_epi16(short(low - 1))),
                         _mm_cmplt_epi16(units, _mm_set1_epi16(short(high + 1))));
}

// A unit a file URL keeps, among those paths are mostly made of: letters,
// digits, "-", "." and "_" (the rest are left to the caller).
inline __m128i notPlainInURL(__m128i units)
{
    const __m128i letters = _mm_or_si128(inRange(units, 'a', 'z'), inRange(units, 'A', 'Z'));
    const __m128i marks = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16('-')), _mm_cmpeq_epi16(units, _mm_set1_epi16('.'))),
        _mm_cmpeq_epi16(units, _mm_set1_epi16('_')));
    const __m128i kept = _mm_or_si128(_mm_or_si128(letters, inRange(units, '0', '9')), marks);
    return _mm_xor_si128(kept, _mm_set1_epi16(-1));
}
#endif

// Writes the text as encode() writes it, quotes included, in one pass from
// its UTF-16 units, and returns the end: as UTF-8, with an unpaired
// surrogate written as "?" the way QString::toUtf8 writes it.
char* writeEscaped(char* write, const char16_t* units, qsizetype count)
{
    *write++ = '"';
    for (qsizetype i = 0; i < count; ++i) {
#if defined(__SSE2__)
        copyPlainRuns(units, count, i, write, notPlainInString);
        if (i == count)
            break;
#endif
        const char16_t unit = units[i];
        if (unit < 0x80) {
            write = writeASCII(write, unit);
        } else if (unit < 0x800) {
            *write++ = char(0xc0 | (unit >> 6));
            *write++ = char(0x80 | (unit & 0x3f));
        } else if (!QChar::isSurrogate(unit)) {
            *write++ = char(0xe0 | (unit >> 12));
            *write++ = char(0x80 | ((unit >> 6) & 0x3f));
            *write++ = char(0x80 | (unit & 0x3f));
        } else if (QChar::isHighSurrogate(unit) && i + 1 < count && QChar::isLowSurrogate(units[i + 1])) {
            const char32_t code = QChar::surrogateToUcs4(unit, units[++i]);
            *write++ = char(0xf0 | (code >> 18));
            *write++ = char(0x80 | ((code >> 12) & 0x3f));
            *write++ = char(0x80 | ((code >> 6) & 0x3f));
            *write++ = char(0x80 | (code & 0x3f));
        } else {
            *write++ = '?';
        }
    }
    *write++ = '"';
    return write;
}

// Per byte, whether a file URL keeps it as it is (else it is percent-encoded;
// a slash is escaped apart).
constexpr std::array<bool, 256> urlKeeps = [] {
    std::array<bool, 256> table {};
    for (int c = 'a'; c <= 'z'; ++c)
        table[size_t(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        table[size_t(c)] = true;
    for (int c = '0'; c <= '9'; ++c)
        table[size_t(c)] = true;
    for (const char c : std::string_view("-._~!$&'()*+,;=:@"))
        table[size_t(static_cast<unsigned char>(c))] = true;
    return table;
}();

constexpr char fileURLHead[] = "\"file:\\/\\/";

// Writes the file URL of the path's bytes (UTF-8, or UTF-16 units while they
// are ASCII), escaped, in one pass; returns the end, or nullptr at the first
// UTF-16 unit that is not ASCII.
template <typename Unit>
char* writeFileURL(char* write, const Unit* units, qsizetype count)
{
    static const char hex[] = "0123456789ABCDEF";
    write = std::copy(fileURLHead, fileURLHead + sizeof fileURLHead - 1, write);
    for (qsizetype i = 0; i < count; ++i) {
#if defined(__SSE2__)
        if constexpr (std::is_same_v<Unit, char16_t>) {
            copyPlainRuns(units, count, i, write, notPlainInURL);
            if (i == count)
                break;
        }
#endif
        const auto unit = static_cast<std::make_unsigned_t<Unit>>(units[i]);
        if constexpr (sizeof(Unit) > 1) {
            if (unit >= 0x80)
                return nullptr;
        }
        if (unit == '/') {
            *write++ = '\\';
            *write++ = '/';
        } else if (urlKeeps[unit]) {
            *write++ = char(unit);
        } else {
            *write++ = '%';
            *write++ = hex[unit >> 4];
            *write++ = hex[unit & 0xf];
        }
    }
    *write++ = '"';
    return write;
}

} // namespace

char* writeString(char* write, const QString& text)
{
    return writeEscaped(write, reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

void appendString(QByteArray& out, const QString& text)
{
    // Room for the worst case first, then the text in one pass straight from
    // its UTF-16 units: the scan cache writes over a hundred megabytes of
    // these, and a UTF-8 copy and a second pass over it cost as much again.
    const qsizetype at = out.size();
    out.resize(at + stringRoom(text));
    char* end = writeString(out.data() + at, text);
    out.resize(end - out.constData());
}

char* writeFileURL(char* write, const QString& path)
{
    // fileURLString's text, escaped, written in one go: the scan cache
    // holds one or more of these for every message. A path in ASCII is
    // written from its text without a UTF-8 copy first; any other from its
    // UTF-8 bytes (at most three for a unit, each at most three written).
    char* end = writeFileURL(write, reinterpret_cast<const char16_t*>(path.utf16()), path.size());
    if (end)
        return end;
    const QByteArray utf8 = path.toUtf8();
    return writeFileURL(write, utf8.constData(), utf8.size());
}

void appendFileURL(QByteArray& out, const QString& path)
{
    if (!path.startsWith(u'/')) {
        appendString(out, fileURLString(path));
        return;
    }
    const qsizetype at = out.size();
    out.resize(at + fileURLRoom(path));
    char* end = writeFileURL(out.data() + at, path);
    out.resize(end - out.constData());
}

namespace {

// Years 1 to 9999 in four digits, from the seconds alone; others (and an
// invalid date) through dateString.
constexpr qint64 firstFourDigitSecond = -62135596800; // 0001-01-01T00:00:00Z
constexpr qint64 lastFourDigitSecond = 253402300799; // 9999-12-31T23:59:59Z

qint64 flooredSeconds(const QDateTime& date)
{
    const qint64 msecs = date.toMSecsSinceEpoch();
    return msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
}

} // namespace

bool dateFitsRoom(const QDateTime& date)
{
    if (!date.isValid())
        return false;
    const qint64 seconds = flooredSeconds(date);
    return seconds >= firstFourDigitSecond && seconds <= lastFourDigitSecond;
}

char* writeDate(char* write, const QDateTime& date)
{
    const qint64 seconds = flooredSeconds(date);
    const qint64 inDay = seconds - (seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400)) * 86400;
    const Platform::CivilDate civil = Platform::utcCivilDate(seconds);
    const int fields[] = {civil.year / 100, civil.year % 100, civil.month, civil.day,
                          int(inDay / 3600),  int(inDay / 60 % 60),    int(inDay % 60)};
    const char separators[] = {0, '-', '-', 'T', ':', ':', 'Z'};
    *write++ = '"';
    for (size_t i = 0; i < std::size(fields); ++i) {
        if (i > 1)
            *write++ = separators[i - 1];
        *write++ = char('0' + fields[i] / 10);
        *write++ = char('0' + fields[i] % 10);
    }
    *write++ = 'Z';
    *write++ = '"';
    return write;
}

void appendDate(QByteArray& out, const QDateTime& date)
{
    if (!dateFitsRoom(date)) {
        appendString(out, dateString(date));
        return;
    }
    const qsizetype at = out.size();
    out.resize(at + dateRoom);
    writeDate(out.data() + at, date);
}

void failType(const Json& value, const std::string& what)
{
    throw Json::type_error::create(302, "type must be " + what + ", but is " + value.type_name(), &value);
}

// ---------------------------------------------------------------------------
// Values

void decodeValue(const Json& json, QString& out)
{
    if (!json.is_string())
        failType(json, "string");
    out = QString::fromStdString(json.get_ref<const std::string&>());
}

void decodeValue(const Json& json, qint64& out)
{
    // A boolean or a fraction is a wrong type, not a number to convert.
    if (json.is_number_unsigned()) {
        if (json.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            failValue(json, "number out of range");
        out = static_cast<qint64>(json.get<std::uint64_t>());
        return;
    }
    if (!json.is_number_integer())
        failType(json, "integer");
    out = json.get<std::int64_t>();
}

void decodeValue(const Json& json, int& out)
{
    qint64 wide = 0;
    decodeValue(json, wide);
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max())
        failValue(json, "number out of range");
    out = static_cast<int>(wide);
}

void decodeValue(const Json& json, bool& out)
{
    if (!json.is_boolean())
        failType(json, "boolean");
    out = json.get<bool>();
}

void decodeValue(const Json& json, QDateTime& out)
{
    QString text;
    decodeValue(json, text);
    const std::optional<QDateTime> date = parseDate(text);
    if (!date)
        failValue(json, "date is not an ISO 8601 date-time in whole seconds: " + utf8(text));
    out = *date;
}

void decodeValue(const Json& json, QUuid& out)
{
    QString text;
    decodeValue(json, text);
    const std::optional<QUuid> uuid = parseUuid(text);
    if (!uuid)
        failValue(json, "not a UUID: " + utf8(text));
    out = *uuid;
}

Json encodeValue(const QString& value)
{
    return utf8(value);
}

Json encodeValue(qint64 value)
{
    return static_cast<std::int64_t>(value);
}

Json encodeValue(int value)
{
    return value;
}

Json encodeValue(bool value)
{
    return value;
}

Json encodeValue(const QDateTime& value)
{
    return utf8(dateString(value));
}

Json encodeValue(const QUuid& value)
{
    return utf8(uuidString(value));
}

// ---------------------------------------------------------------------------
// Object members

void requireObject(const Json& json, const char* what)
{
    if (!json.is_object())
        failType(json, std::string("object (") + what + ")");
}

const Json& requiredMember(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end())
        throw Json::out_of_range::create(403, std::string("key '") + key + "' not found", &object);
    if (found->is_null())
        throw Json::out_of_range::create(403, std::string("key '") + key + "' is null", &object);
    return *found;
}

const Json* optionalMember(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

namespace {

QString decodeFileURL(const Json& value)
{
    QString text;
    decodeValue(value, text);
    const std::optional<QString> path = pathFromFileURL(text);
    if (!path)
        failValue(value, "not a file URL: " + utf8(text));
    return *path;
}

} // namespace

QString readRequiredFileURL(const Json& object, const char* key)
{
    return decodeFileURL(requiredMember(object, key));
}

std::optional<QString> readOptionalFileURL(const Json& object, const char* key)
{
    const Json* member = optionalMember(object, key);
    if (!member)
        return std::nullopt;
    return decodeFileURL(*member);
}

std::optional<QStringList> readOptionalFileURLList(const Json& object, const char* key)
{
    const Json* member = optionalMember(object, key);
    if (!member)
        return std::nullopt;
    if (!member->is_array())
        failType(*member, "array");
    QStringList paths;
    for (const Json& element : *member)
        paths.append(decodeFileURL(element));
    return paths;
}

void writeFileURL(Json& object, const char* key, const QString& path)
{
    object[key] = utf8(fileURLString(path));
}

void writeOptionalFileURL(Json& object, const char* key, const std::optional<QString>& path)
{
    if (path)
        writeFileURL(object, key, *path);
}

void writeOptionalFileURLList(Json& object, const char* key, const std::optional<QStringList>& paths)
{
    if (!paths)
        return;
    Json array = Json::array();
    for (const QString& path : *paths)
        array.push_back(utf8(fileURLString(path)));
    object[key] = std::move(array);
}

} // namespace JsonCoding
