#pragma once

#include <QtGlobal>

#include <cstring>
#include <limits>
#include <string>
#include <string_view>

// Reading what the SQLite shell prints in JSON mode straight from its bytes,
// row by row into a caller's rows, without building a document first: the
// questions that read many rows of the mail client's index spend most of
// their time in a general JSON reader otherwise.
namespace MailDataScanner {

// One value of a row: a text, a number, or anything else (null, true, false,
// a nested array or object).
struct RowValue {
    enum class Kind { other, number, text };
    Kind kind = Kind::other;
    qint64 number = 0;
    std::string_view text;
};

// The fast reader for what the SQLite shell prints in JSON mode: one array of
// flat objects whose values are texts, integers or null. It gives up (false)
// on anything else, and the general reader decides; so both always agree.
// `Rows` takes beginRow(), assign(key, value) and endRow().
template <typename Rows>
class ShellJsonScanner {
public:
    ShellJsonScanner(const char* begin, const char* end, Rows& rows)
        : p_(begin)
        , end_(end)
        , rows_(rows)
    {
    }

    // Reads one piece of the output cut between rows (see rowPieces): the
    // first piece opens the array, the last closes it, and every other piece
    // ends right after a row's comma. The pieces of an output are all read
    // exactly when the whole output is read as one piece.
    bool read(bool first, bool last)
    {
        if (first) {
            skipBlanks();
            if (!take('['))
                return false;
            skipBlanks();
            if (take(']')) {
                skipBlanks();
                return last && p_ == end_;
            }
        }
        while (true) {
            skipBlanks();
            if (!readRow())
                return false;
            skipBlanks();
            if (take(',')) {
                if (!last) {
                    skipBlanks();
                    if (p_ == end_)
                        return true;
                }
                continue;
            }
            if (!last || !take(']'))
                return false;
            skipBlanks();
            return p_ == end_;
        }
    }

private:
    void skipBlanks()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    bool take(char c)
    {
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }

    bool readRow()
    {
        if (!take('{'))
            return false;
        rows_.beginRow();
        skipBlanks();
        if (!take('}')) {
            do {
                skipBlanks();
                std::string_view key;
                if (!readString(key, keyScratch_))
                    return false;
                skipBlanks();
                if (!take(':'))
                    return false;
                skipBlanks();
                RowValue value;
                if (!readValue(value))
                    return false;
                rows_.assign(key, value);
                skipBlanks();
            } while (take(','));
            if (!take('}'))
                return false;
        }
        rows_.endRow();
        return true;
    }

    bool readValue(RowValue& value)
    {
        if (p_ >= end_)
            return false;
        if (*p_ == '"') {
            value.kind = RowValue::Kind::text;
            return readString(value.text, valueScratch_);
        }
        if (*p_ == 'n' && end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
            p_ += 4;
            value.kind = RowValue::Kind::other;
            return true;
        }
        return readInteger(value);
    }

    // Plain decimal integers of the 64-bit range only; fractions, exponents
    // and values beyond it go to the general reader. The mail client's own
    // message numbers fill the whole range: most have 19 digits.
    bool readInteger(RowValue& value)
    {
        const bool negative = take('-');
        if (p_ >= end_ || *p_ < '0' || *p_ > '9')
            return false;
        if (*p_ == '0' && p_ + 1 < end_ && p_[1] >= '0' && p_[1] <= '9')
            return false;
        // 19 digits never overflow 64 unsigned bits; a 20th sends the value on.
        quint64 magnitude = 0;
        int digits = 0;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            if (++digits > 19)
                return false;
            magnitude = magnitude * 10 + static_cast<quint64>(*p_ - '0');
            ++p_;
        }
        if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E'))
            return false;
        constexpr quint64 largest = static_cast<quint64>(std::numeric_limits<qint64>::max());
        if (magnitude > largest + (negative ? 1 : 0))
            return false;
        value.kind = RowValue::Kind::number;
        value.number = static_cast<qint64>(negative ? 0 - magnitude : magnitude);
        return true;
    }

    // A string's text: a view into the bytes when it has no escapes, else
    // decoded into the scratch buffer.
    bool readString(std::string_view& text, std::string& scratch)
    {
        if (!take('"'))
            return false;
        const char* start = p_;
        while (p_ < end_ && *p_ != '"' && *p_ != '\\') {
            if (static_cast<unsigned char>(*p_) < 0x20)
                return false;
            ++p_;
        }
        if (p_ >= end_)
            return false;
        if (*p_ == '"') {
            text = std::string_view(start, static_cast<size_t>(p_ - start));
            ++p_;
            return true;
        }
        scratch.assign(start, static_cast<size_t>(p_ - start));
        while (p_ < end_ && *p_ != '"') {
            const char c = *p_++;
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                scratch += c;
                continue;
            }
            if (p_ >= end_)
                return false;
            const char escaped = *p_++;
            switch (escaped) {
            case '"':
                scratch += '"';
                break;
            case '\\':
                scratch += '\\';
                break;
            case '/':
                scratch += '/';
                break;
            case 'b':
                scratch += '\b';
                break;
            case 'f':
                scratch += '\f';
                break;
            case 'n':
                scratch += '\n';
                break;
            case 'r':
                scratch += '\r';
                break;
            case 't':
                scratch += '\t';
                break;
            case 'u': {
                if (end_ - p_ < 4)
                    return false;
                unsigned code = 0;
                for (int i = 0; i < 4; ++i) {
                    const char h = *p_++;
                    code <<= 4;
                    if (h >= '0' && h <= '9')
                        code |= static_cast<unsigned>(h - '0');
                    else if (h >= 'a' && h <= 'f')
                        code |= static_cast<unsigned>(h - 'a' + 10);
                    else if (h >= 'A' && h <= 'F')
                        code |= static_cast<unsigned>(h - 'A' + 10);
                    else
                        return false;
                }
                if (code >= 0xD800 && code <= 0xDFFF)
                    return false; // surrogate pairs: the general reader
                appendUtf8(scratch, code);
                break;
            }
            default:
                return false;
            }
        }
        if (!take('"'))
            return false;
        text = scratch;
        return true;
    }

    static void appendUtf8(std::string& out, unsigned code)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    const char* p_;
    const char* end_;
    Rows& rows_;
    std::string keyScratch_;
    std::string valueScratch_;
};

} // namespace MailDataScanner
