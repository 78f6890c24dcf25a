#include "records/JsonStringReader.h"

#include <QStringDecoder>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace JsonStringReader {

namespace {

// The length of the well-formed UTF-8 sequence at `at` whose first byte is
// 0x80 or above, or 0 when it is not one (the table of well-formed byte
// sequences the JSON library checks against as well).
int sequenceLength(const unsigned char* at, const unsigned char* end)
{
    const auto within = [&](int i, unsigned low, unsigned high) {
        return end - at > i && at[i] >= low && at[i] <= high;
    };
    const unsigned lead = at[0];
    if (lead >= 0xC2 && lead <= 0xDF)
        return within(1, 0x80, 0xBF) ? 2 : 0;
    if (lead == 0xE0)
        return within(1, 0xA0, 0xBF) && within(2, 0x80, 0xBF) ? 3 : 0;
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
        return within(1, 0x80, 0xBF) && within(2, 0x80, 0xBF) ? 3 : 0;
    if (lead == 0xED)
        return within(1, 0x80, 0x9F) && within(2, 0x80, 0xBF) ? 3 : 0;
    if (lead == 0xF0)
        return within(1, 0x90, 0xBF) && within(2, 0x80, 0xBF) && within(3, 0x80, 0xBF) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3)
        return within(1, 0x80, 0xBF) && within(2, 0x80, 0xBF) && within(3, 0x80, 0xBF) ? 4 : 0;
    if (lead == 0xF4)
        return within(1, 0x80, 0x8F) && within(2, 0x80, 0xBF) && within(3, 0x80, 0xBF) ? 4 : 0;
    return 0;
}

// The high bit of each of eight bytes (the first in memory lowest) that is a
// quote, a backslash, below 0x20 or above 0x7F. Above the lowest such byte a
// bit may be set for a byte that is none of these (a borrow runs upwards),
// but the lowest bit set is always the first such byte.
std::uint64_t attention(std::uint64_t bytes)
{
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    const auto zeros = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    return (bytes & highs) | ((bytes - 0x20 * ones) & ~bytes & highs) | zeros(bytes ^ (0x22 * ones))
        | zeros(bytes ^ (0x5C * ones));
}

// Moves `at` over plain bytes (printable ASCII other than quote and
// backslash, and well-formed UTF-8) up to the first quote or backslash.
// False on anything the JSON library refuses, or the end of the bytes.
bool skipPlain(const unsigned char*& at, const unsigned char* end)
{
    while (true) {
        while (end - at >= 8) {
            std::uint64_t bytes;
            std::memcpy(&bytes, at, 8);
            if constexpr (std::endian::native != std::endian::little)
                bytes = __builtin_bswap64(bytes); // the first byte in memory lowest
            const std::uint64_t found = attention(bytes);
            if (found != 0) {
                // Straight to the first byte that needs a look.
                at += std::countr_zero(found) / 8;
                break;
            }
            at += 8;
        }
        if (at == end)
            return false;
        const unsigned byte = *at;
        if (byte == '"' || byte == '\\')
            return true;
        if (byte < 0x20)
            return false;
        if (byte < 0x80) {
            ++at;
            continue;
        }
        const int length = sequenceLength(at, end);
        if (length == 0)
            return false;
        at += length;
    }
}

int hexDigit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The four hex digits after "\u" at `at`, or -1.
int codeUnit(const unsigned char* at, const unsigned char* end)
{
    if (end - at < 4)
        return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexDigit(at[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

void appendUtf8(std::string& out, unsigned codePoint)
{
    if (codePoint < 0x80) {
        out.push_back(char(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(char(0xC0 | (codePoint >> 6)));
        out.push_back(char(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(char(0xE0 | (codePoint >> 12)));
        out.push_back(char(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(char(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (codePoint >> 18)));
        out.push_back(char(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(char(0x80 | (codePoint & 0x3F)));
    }
}

// The escape after the backslash at `at`, appended to `out` as UTF-8; `at`
// moves past it. False for an escape the JSON library refuses.
bool appendEscape(const unsigned char*& at, const unsigned char* end, std::string& out)
{
    if (end - at < 2)
        return false;
    const unsigned char kind = at[1];
    at += 2;
    switch (kind) {
    case '"':
    case '\\':
    case '/':
        out.push_back(char(kind));
        return true;
    case 'b':
        out.push_back('\b');
        return true;
    case 'f':
        out.push_back('\f');
        return true;
    case 'n':
        out.push_back('\n');
        return true;
    case 'r':
        out.push_back('\r');
        return true;
    case 't':
        out.push_back('\t');
        return true;
    case 'u':
        break;
    default:
        return false;
    }
    const int first = codeUnit(at, end);
    if (first < 0)
        return false;
    at += 4;
    if (first >= 0xDC00 && first <= 0xDFFF)
        return false;
    if (first < 0xD800 || first > 0xDBFF) {
        appendUtf8(out, unsigned(first));
        return true;
    }
    // A high surrogate counts only with the low one escaped right after it.
    if (end - at < 2 || at[0] != '\\' || at[1] != 'u')
        return false;
    const int second = codeUnit(at + 2, end);
    if (second < 0xDC00 || second > 0xDFFF)
        return false;
    at += 6;
    appendUtf8(out, 0x10000 + ((unsigned(first) - 0xD800) << 10) + (unsigned(second) - 0xDC00));
    return true;
}

} // namespace

namespace {

// The text of unescaped UTF-8 bytes: from the string's start as the JSON
// library's reading converts it (QString::fromUtf8 drops a byte-order mark
// there), from its middle as the bytes stand.
void setText(QString& text, const char* bytes, qsizetype size, bool atStart)
{
    if (atStart) {
        text = QString::fromUtf8(bytes, size);
        return;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    text.resize(decoder.requiredSpace(size));
    const QChar* const end = decoder.appendToBuffer(text.data(), QByteArrayView(bytes, size));
    text.truncate(end - text.constData());
}

bool readText(const char*& at, const char* end, QString& text, bool atStart)
{
    const auto* cursor = reinterpret_cast<const unsigned char*>(at);
    const auto* const last = reinterpret_cast<const unsigned char*>(end);
    const unsigned char* const start = cursor;
    if (!skipPlain(cursor, last))
        return false;
    if (*cursor == '"') {
        setText(text, reinterpret_cast<const char*>(start), cursor - start, atStart);
        at = reinterpret_cast<const char*>(cursor + 1);
        return true;
    }
    // Escapes: the string is unescaped into UTF-8 first, as the JSON library
    // does, so the conversion below sees the very bytes it would.
    thread_local std::string unescaped;
    unescaped.assign(reinterpret_cast<const char*>(start), size_t(cursor - start));
    while (*cursor == '\\') {
        if (!appendEscape(cursor, last, unescaped))
            return false;
        const unsigned char* const run = cursor;
        if (!skipPlain(cursor, last))
            return false;
        unescaped.append(reinterpret_cast<const char*>(run), size_t(cursor - run));
    }
    setText(text, unescaped.data(), qsizetype(unescaped.size()), atStart);
    // A very long text does not keep its buffer for the thread's lifetime.
    if (unescaped.capacity() > 64 * 1024)
        std::string().swap(unescaped);
    at = reinterpret_cast<const char*>(cursor + 1);
    return true;
}

bool textEquals(const char*& at, const char* end, std::string_view utf8, bool atStart)
{
    // Unescaped, a string the reader takes is well-formed UTF-8, which has
    // one spelling per text: equal bytes are equal texts.
    const auto* cursor = reinterpret_cast<const unsigned char*>(at);
    const auto* const last = reinterpret_cast<const unsigned char*>(end);
    size_t matched = 0;
    std::string escaped;
    if (atStart) {
        // The reading drops a byte-order mark at the start, as it stands or escaped.
        if (last - cursor >= 3 && cursor[0] == 0xEF && cursor[1] == 0xBB && cursor[2] == 0xBF)
            cursor += 3;
        else if (last - cursor >= 6 && cursor[0] == '\\' && cursor[1] == 'u' && codeUnit(cursor + 2, last) == 0xFEFF)
            cursor += 6;
    }
    for (;;) {
        const unsigned char* const run = cursor;
        if (!skipPlain(cursor, last))
            return false;
        const size_t length = size_t(cursor - run);
        if (length > utf8.size() - matched || std::memcmp(run, utf8.data() + matched, length) != 0)
            return false;
        matched += length;
        if (*cursor == '"') {
            at = reinterpret_cast<const char*>(cursor + 1);
            return matched == utf8.size();
        }
        // An escaped ASCII character (a control character in an entry id)
        // is one byte; the others go the reader's way.
        const int unit = last - cursor >= 6 && cursor[1] == 'u' ? codeUnit(cursor + 2, last) : -1;
        if (unit >= 0 && unit < 0x80) {
            if (matched == utf8.size() || static_cast<unsigned char>(utf8[matched]) != unit)
                return false;
            ++matched;
            cursor += 6;
            continue;
        }
        escaped.clear();
        if (!appendEscape(cursor, last, escaped))
            return false;
        if (escaped.size() > utf8.size() - matched || std::memcmp(escaped.data(), utf8.data() + matched, escaped.size()) != 0)
            return false;
        matched += escaped.size();
    }
}

} // namespace

bool read(const char*& at, const char* end, QString& text)
{
    if (at == end || *at != '"')
        return false;
    const char* rest = at + 1;
    if (!readText(rest, end, text, true))
        return false;
    at = rest;
    return true;
}

bool readRest(const char*& at, const char* end, QString& text)
{
    return readText(at, end, text, false);
}

bool skip(const char*& at, const char* end)
{
    if (at == end || *at != '"')
        return false;
    auto* cursor = reinterpret_cast<const unsigned char*>(at + 1);
    const auto* const last = reinterpret_cast<const unsigned char*>(end);
    std::string escaped;
    for (;;) {
        if (!skipPlain(cursor, last))
            return false;
        if (*cursor == '"') {
            at = reinterpret_cast<const char*>(cursor + 1);
            return true;
        }
        escaped.clear();
        if (!appendEscape(cursor, last, escaped))
            return false;
    }
}

bool equals(const char*& at, const char* end, std::string_view utf8)
{
    if (at == end || *at != '"')
        return false;
    const char* rest = at + 1;
    if (!textEquals(rest, end, utf8, true))
        return false;
    at = rest;
    return true;
}

bool restEquals(const char*& at, const char* end, std::string_view utf8)
{
    return textEquals(at, end, utf8, false);
}

} // namespace JsonStringReader
