#pragma once

// The one JSON coder of the caches, the library's derived cache and the worker
// messages, and the building blocks every record's JSON form is made of.
//
// Rules shared by every record: keys are the field names; an optional field is
// left out when absent (an empty list is still written) and read as absent when
// missing or null; a required key that is missing or null, a value of the wrong
// JSON type, or a malformed date, UUID or file URL fails the whole document
// (an optional member read with readOptionalIfWhole only reads as absent);
// unknown keys are ignored. Failures are thrown as nlohmann::json::exception
// (parse_error, type_error, out_of_range), the same family that nlohmann's own
// readers throw, so callers catch one type.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <optional>

namespace JsonCoding {

using Json = nlohmann::json;

// Dates: internet date-time in UTC with whole seconds, "2025-03-01T08:15:30Z";
// a fraction of a second is dropped when writing. Reading accepts "Z" or a
// "+hh:mm" offset and nothing else: no fraction, no missing zone.
QString dateString(const QDateTime& date);
std::optional<QDateTime> parseDate(const QString& text);

// UUIDs: 36 characters, upper case, hyphenated, no braces.
QString uuidString(const QUuid& uuid);
std::optional<QUuid> parseUuid(const QString& text);

// File URLs: the records hold absolute paths; JSON holds "file://" and the
// percent-encoded path. Reading also takes a bare absolute path; it rejects
// other schemes, remote hosts, bad escapes, NUL and relative paths.
QString fileURLString(const QString& path);
std::optional<QString> pathFromFileURL(const QString& url);

// Whole documents through the shared coder: compact, "/" escaped as the
// platform writes it. decode() throws on text that is not JSON.
QByteArray encode(const Json& json);
Json parse(const QByteArray& bytes);

// Appends the text as a JSON string, byte for byte as encode() writes it:
// for long lists written without a tree.
void appendString(QByteArray& out, const QString& text);
// The same for fileURLString(path) and dateString(date).
void appendFileURL(QByteArray& out, const QString& path);
void appendDate(QByteArray& out, const QDateTime& date);

// The same written at `write` into room the caller made, returning the end;
// for a writer that makes room once for many values. At most
// stringRoom(text) bytes for a text; a file URL's path must be absolute
// (fileURLRoom(path) bytes at most); a date must be one dateFitsRoom() takes
// (dateRoom bytes).
inline qsizetype stringRoom(const QString& text)
{
    return text.size() * 6 + 2;
}
char* writeString(char* write, const QString& text);
inline qsizetype fileURLRoom(const QString& path)
{
    return path.size() * 9 + 12;
}
char* writeFileURL(char* write, const QString& path);
constexpr qsizetype dateRoom = 22;
bool dateFitsRoom(const QDateTime& date);
char* writeDate(char* write, const QDateTime& date);

[[noreturn]] void failType(const Json& value, const std::string& what);

// ---------------------------------------------------------------------------
// Values. Records plug in with ADL to_json/from_json next to their type.

void decodeValue(const Json& json, QString& out);
void decodeValue(const Json& json, qint64& out);
void decodeValue(const Json& json, int& out);
void decodeValue(const Json& json, bool& out);
void decodeValue(const Json& json, QDateTime& out);
void decodeValue(const Json& json, QUuid& out);
template <typename T>
void decodeValue(const Json& json, T& out);
Json encodeValue(const QString& value);
Json encodeValue(qint64 value);
Json encodeValue(int value);
Json encodeValue(bool value);
Json encodeValue(const QDateTime& value);
Json encodeValue(const QUuid& value);
template <typename T>
Json encodeValue(const T& value);

template <typename T>
void decodeValue(const Json& json, QList<T>& out)
{
    if (!json.is_array())
        failType(json, "array");
    QList<T> read;
    read.reserve(static_cast<qsizetype>(json.size()));
    for (const Json& element : json) {
        T item {};
        decodeValue(element, item);
        read.append(std::move(item));
    }
    out = std::move(read);
}

template <typename T>
void decodeValue(const Json& json, T& out)
{
    from_json(json, out);
}

template <typename T>
Json encodeValue(const QList<T>& values)
{
    Json array = Json::array();
    for (const T& value : values)
        array.push_back(encodeValue(value));
    return array;
}

template <typename T>
Json encodeValue(const T& value)
{
    Json json;
    to_json(json, value);
    return json;
}

// ---------------------------------------------------------------------------
// Object members

// Throws type_error unless the value is an object; `what` names the record.
void requireObject(const Json& json, const char* what);
// The member's value; throws out_of_range when it is missing or null.
const Json& requiredMember(const Json& object, const char* key);
// The member's value, or nullptr when it is missing or null.
const Json* optionalMember(const Json& object, const char* key);

template <typename T>
T readRequired(const Json& object, const char* key)
{
    T value {};
    decodeValue(requiredMember(object, key), value);
    return value;
}

template <typename T>
std::optional<T> readOptional(const Json& object, const char* key)
{
    const Json* member = optionalMember(object, key);
    if (!member)
        return std::nullopt;
    T value {};
    decodeValue(*member, value);
    return value;
}

// An optional member that does not read whole reads as absent, alone: a
// value of the wrong type or shape, or one `whole` refuses (a count below 0,
// a year twice). For members a reader can do without, so that one damaged or
// hand-edited value neither takes the document with it nor is believed.
template <typename T, typename Whole>
std::optional<T> readOptionalIfWhole(const Json& object, const char* key, const Whole& whole)
{
    try {
        std::optional<T> value = readOptional<T>(object, key);
        if (value && !whole(*value))
            return std::nullopt;
        return value;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

template <typename T>
std::optional<T> readOptionalIfWhole(const Json& object, const char* key)
{
    return readOptionalIfWhole<T>(object, key, [](const T&) { return true; });
}

template <typename T>
void write(Json& object, const char* key, const T& value)
{
    object[key] = encodeValue(value);
}

template <typename T>
void writeOptional(Json& object, const char* key, const std::optional<T>& value)
{
    if (value)
        object[key] = encodeValue(*value);
}

// File URL members (the record field holds a path).
QString readRequiredFileURL(const Json& object, const char* key);
std::optional<QString> readOptionalFileURL(const Json& object, const char* key);
std::optional<QStringList> readOptionalFileURLList(const Json& object, const char* key);
void writeFileURL(Json& object, const char* key, const QString& path);
void writeOptionalFileURL(Json& object, const char* key, const std::optional<QString>& path);
void writeOptionalFileURLList(Json& object, const char* key, const std::optional<QStringList>& paths);

// ---------------------------------------------------------------------------
// Whole records

template <typename T>
QByteArray encode(const T& record)
{
    return encode(encodeValue(record));
}

template <typename T>
T decode(const QByteArray& bytes)
{
    T record {};
    decodeValue(parse(bytes), record);
    return record;
}

} // namespace JsonCoding
