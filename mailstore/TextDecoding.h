#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <string>
#include <utility>

// Small text helpers shared by the header, MIME and preview code of the mail
// store reader.
namespace TextDecoding {

// UTF-8 that must be valid throughout (a byte-order mark is kept as text).
std::optional<QString> strictUtf8(const QByteArray& data);

// The bytes converted from the iconv encoding `encoding`; absent when iconv
// does not know the encoding or the bytes are not valid (or cut short) in it.
std::optional<QString> withIconv(const QByteArray& data, const char* encoding);

// iconv converters kept open for the many short conversions of one piece of
// work: opening one costs far more than a conversion of a header's bytes, so
// each pair of encodings is opened once, on first use, and closed with the
// object. One object per thread.
class IconvConverters {
public:
    IconvConverters() = default;
    ~IconvConverters();
    IconvConverters(const IconvConverters&) = delete;
    IconvConverters& operator=(const IconvConverters&) = delete;

    // As withIconv.
    std::optional<QString> decoded(const QByteArray& data, const char* encoding);
    // The text written in the iconv encoding `encoding`; absent when iconv
    // does not know it or a character has no form there.
    std::optional<QByteArray> encoded(const QString& text, const char* encoding);
    // The converters opened so far (an encoding iconv does not know counts
    // once as well).
    int opened() const { return int(m_open.size()); }

private:
    std::optional<QByteArray> converted(const QByteArray& data, const char* from, const char* to);
    std::map<std::pair<std::string, std::string>, void*> m_open;
};

// The iconv name for a lower-cased charset name of the Big5, Japanese, Korean
// and ISO-2022 families, whose bytes are unreadable as UTF-8 or Latin-1;
// nullptr for every other name.
const char* eastAsianIconvName(const QString& lowerCharset);

// Whether a lower-cased charset name is one of the single-byte families
// (windows-125x, cp125x, iso-8859-n, koi8, mac) that iconv reads byte by byte.
bool isSingleByteNonLatin1(const QString& lowerCharset);

// The value of a hexadecimal digit (either case), -1 for any other character.
int hexValue(QChar c);
int hexValue(char c);

// The bytes behind percent escapes (the text itself as UTF-8 between them);
// absent for a "%" without two hexadecimal digits.
std::optional<QByteArray> percentDecodedBytes(const QString& text);

// The text with its ASCII letters lower-cased and every other character as it
// is, as SQL's LOWER folds it (QString::toLower folds "Õ" as well).
QString asciiLowerCased(QString text);

// Whether the character is one of the newline characters (LF, VT, FF, CR,
// NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR).
bool isNewline(QChar c);

// The text split at every newline character; a CR LF pair gives an empty
// line between its two halves.
QStringList splitAtNewlines(const QString& text);

} // namespace TextDecoding
