#include "mailstore/RawTextReadings.h"

#include "mailstore/HeaderDecoding.h"
#include "mailstore/TextDecoding.h"

#include <QByteArrayView>
#include <QList>

#include <algorithm>
#include <array>
#include <vector>

namespace RawTextReadings {
namespace {

constexpr char16_t replacement = 0xFFFD;

// The charsets raw header bytes are written in and read back with: the
// multi-byte ones of East Asian and Unicode mail, and the single-byte ones a
// reader falls back to (the mail client's own Mac reading among them).
constexpr std::array<const char*, 24> charsets = {
    "UTF-8",        "GB18030",      "CP950",        "BIG5-HKSCS",   "CP932",        "EUC-JP",
    "CP949",        "EUC-TW",       "ISO-8859-1",   "WINDOWS-1252", "WINDOWS-1250", "WINDOWS-1251",
    "WINDOWS-1253", "WINDOWS-1254", "WINDOWS-1255", "WINDOWS-1256", "WINDOWS-1257", "WINDOWS-1258",
    "KOI8-R",       "KOI8-U",       "ISO-8859-2",   "ISO-8859-15",  "MACINTOSH",    "TIS-620",
};

bool aboveAscii(char c)
{
    return static_cast<unsigned char>(c) >= 0x80;
}

bool beyondAscii(QByteArrayView bytes)
{
    return std::any_of(bytes.begin(), bytes.end(), aboveAscii);
}

bool asciiOnly(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

QByteArray asciiLowerCasedBytes(QByteArray bytes)
{
    for (char& c : bytes) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return bytes;
}

QString compared(const QString& text, LetterCase letterCase)
{
    const QString trimmed = text.trimmed();
    return letterCase == LetterCase::subject ? trimmed.toLower() : TextDecoding::asciiLowerCased(trimmed);
}

// The length of an RFC 2047 encoded word ("=?charset?B?text?=") starting at
// `at`, 0 when none starts there. Its text is printable ASCII without "?".
qsizetype encodedWordAt(QByteArrayView value, qsizetype at)
{
    if (!value.sliced(at).startsWith("=?"))
        return 0;
    const auto printable = [](char c) { return c > 0x20 && c < 0x7F; };
    qsizetype i = at + 2;
    const qsizetype charsetStart = i;
    while (i < value.size() && printable(value[i]) && value[i] != '?')
        ++i;
    if (i == charsetStart || i + 2 >= value.size() || value[i] != '?')
        return 0;
    const char encoding = value[i + 1];
    if (!QByteArrayView("BbQq").contains(encoding) || value[i + 2] != '?')
        return 0;
    for (i += 3; i + 1 < value.size() && printable(value[i]); ++i) {
        if (value[i] == '?')
            return value[i + 1] == '=' ? i + 2 - at : 0;
    }
    return 0;
}

// A text holding replacement characters as what it still says: the runs of
// other characters between them, and how many replacements stand in each gap.
struct Pattern {
    QList<QString> pieces; // pieces.size() == gaps.size() + 1
    QList<int> gaps; // replacements in a row
};

Pattern patternOf(const QString& text)
{
    Pattern pattern;
    QString piece;
    for (qsizetype i = 0; i < text.size();) {
        if (text.at(i).unicode() != replacement) {
            piece += text.at(i++);
            continue;
        }
        int count = 0;
        while (i < text.size() && text.at(i).unicode() == replacement) {
            ++count;
            ++i;
        }
        pattern.pieces << piece;
        pattern.gaps << count;
        piece.clear();
    }
    pattern.pieces << piece;
    return pattern;
}

// Whether the bytes read as the pattern whose pieces are written as
// `pieces`: each run of n replacements stands for n to 4n bytes, all of them
// above ASCII.
bool bytesMatchPattern(QByteArrayView bytes, const QList<QByteArray>& pieces, const QList<int>& gaps)
{
    const qsizetype size = bytes.size();
    // highRun[p]: how many bytes from p on are above ASCII.
    std::vector<qsizetype> highRun(size_t(size) + 1, 0);
    for (qsizetype p = size - 1; p >= 0; --p)
        highRun[size_t(p)] = aboveAscii(bytes[p]) ? highRun[size_t(p) + 1] + 1 : 0;
    // reachable[p]: the bytes before p are read by the pattern so far.
    std::vector<char> reachable(size_t(size) + 1, 0);
    std::vector<char> next(size_t(size) + 1, 0);
    const auto placePiece = [&](const QByteArray& piece) {
        std::fill(next.begin(), next.end(), 0);
        for (qsizetype p = 0; p + piece.size() <= size; ++p) {
            if (reachable[size_t(p)] && bytes.sliced(p, piece.size()) == QByteArrayView(piece))
                next[size_t(p + piece.size())] = 1;
        }
        reachable.swap(next);
    };
    reachable[0] = 1;
    placePiece(pieces.front());
    for (qsizetype g = 0; g < gaps.size(); ++g) {
        const qsizetype count = gaps.at(g);
        std::fill(next.begin(), next.end(), 0);
        for (qsizetype p = 0; p < size; ++p) {
            if (!reachable[size_t(p)])
                continue;
            const qsizetype longest = std::min(4 * count, highRun[size_t(p)]);
            for (qsizetype n = count; n <= longest; ++n)
                next[size_t(p + n)] = 1;
        }
        reachable.swap(next);
        placePiece(pieces.at(g + 1));
    }
    return reachable[size_t(size)] != 0;
}

} // namespace

bool holdsRawBytes(const QByteArray& headerValue)
{
    const QByteArrayView value(headerValue);
    for (qsizetype i = 0; i < value.size();) {
        if (const qsizetype word = encodedWordAt(value, i)) {
            i += word;
            continue;
        }
        if (aboveAscii(value[i]))
            return true;
        ++i;
    }
    return false;
}

Readings::Readings(const QByteArray& bytes, LetterCase letterCase)
    : m_bytes(bytes.trimmed())
    , m_letterCase(letterCase)
    , m_raw(beyondAscii(m_bytes))
{
    if (!m_raw)
        return;
    m_replacing = compared(decodedWords(QString::fromUtf8(m_bytes)), letterCase);
    // The index's LOWER folds the ASCII letters the reader kept; the bytes
    // under a replacement are above ASCII and never folded.
    m_patternBytes = letterCase == LetterCase::address ? asciiLowerCasedBytes(m_bytes) : m_bytes;
}

QString Readings::decodedWords(QString text) const
{
    // Encoded words beside the raw bytes are decoded by every reader alike.
    return m_bytes.contains("=?") ? MailDataScanner::decodeHeaderValue(text) : text;
}

bool Readings::include(const QString& indexed, TextDecoding::IconvConverters& converters) const
{
    if (!m_raw)
        return false;
    const QString own = compared(indexed, m_letterCase);
    if (own == m_replacing)
        return true;
    if (!indexed.contains(QChar(replacement))) {
        if (!m_strict) {
            m_strict.emplace();
            for (const char* charset : charsets) {
                std::optional<QString> text = converters.decoded(m_bytes, charset);
                if (!text)
                    continue;
                // Some iconv tables read two bytes of the Mac's own charset
                // otherwise than the Mac does (0xC6 as U+0394 for its U+2206,
                // 0xF0 as U+E01E for its U+F8FF).
                if (qstrcmp(charset, "MACINTOSH") == 0) {
                    QString mac = *text;
                    mac.replace(QChar(0x0394), QChar(0x2206)).replace(QChar(0xE01E), QChar(0xF8FF));
                    m_strict->insert(compared(decodedWords(std::move(mac)), m_letterCase));
                }
                m_strict->insert(compared(decodedWords(std::move(*text)), m_letterCase));
            }
        }
        return m_strict->contains(own);
    }
    const QString text
        = m_letterCase == LetterCase::address ? TextDecoding::asciiLowerCased(indexed.trimmed()) : indexed.trimmed();
    const Pattern pattern = patternOf(text);
    // The reader that left replacements read the rest either as UTF-8 (the
    // usual reader that replaces) or in the bytes' own charset; text that is
    // ASCII reads the same in all of them.
    if (std::all_of(pattern.pieces.cbegin(), pattern.pieces.cend(), asciiOnly)) {
        QList<QByteArray> pieces;
        for (const QString& piece : pattern.pieces)
            pieces << piece.toLatin1();
        return bytesMatchPattern(m_patternBytes, pieces, pattern.gaps);
    }
    for (const char* charset : charsets) {
        QList<QByteArray> pieces;
        for (const QString& piece : pattern.pieces) {
            std::optional<QByteArray> written = converters.encoded(piece, charset);
            if (!written)
                break;
            pieces << (m_letterCase == LetterCase::address ? asciiLowerCasedBytes(*written) : *written);
        }
        if (pieces.size() == pattern.pieces.size() && bytesMatchPattern(m_patternBytes, pieces, pattern.gaps))
            return true;
    }
    return false;
}

} // namespace RawTextReadings
