#include "records/JsonStringReader.h"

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

// Whether any of eight bytes is a quote, a backslash, below 0x20 or above
// 0x7F. Never false when one is (it may be true when none is).
bool needsAttention(std::uint64_t bytes)
{
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    const auto anyZero = [](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    return (bytes & highs) != 0 || ((bytes - 0x20 * ones) & ~bytes & highs) != 0 || anyZero(bytes ^ (0x22 * ones))
        || anyZero(bytes ^ (0x5C * ones));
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
            if (needsAttention(bytes))
                break;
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

bool read(const char*& at, const char* end, QString& text)
{
    const auto* cursor = reinterpret_cast<const unsigned char*>(at);
    const auto* const last = reinterpret_cast<const unsigned char*>(end);
    if (cursor == last || *cursor != '"')
        return false;
    const unsigned char* const start = ++cursor;
    if (!skipPlain(cursor, last))
        return false;
    if (*cursor == '"') {
        text = QString::fromUtf8(reinterpret_cast<const char*>(start), cursor - start);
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
    text = QString::fromUtf8(unescaped.data(), qsizetype(unescaped.size()));
    // A very long text does not keep its buffer for the thread's lifetime.
    if (unescaped.capacity() > 64 * 1024)
        std::string().swap(unescaped);
    at = reinterpret_cast<const char*>(cursor + 1);
    return true;
}

} // namespace JsonStringReader
