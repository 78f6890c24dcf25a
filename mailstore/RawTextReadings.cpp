#include "mailstore/RawTextReadings.h"

#include "mailstore/TextDecoding.h"

#include <QByteArray>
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

bool beyondAscii(const QByteArray& bytes)
{
    return std::any_of(bytes.cbegin(), bytes.cend(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

char folded(char c, LetterCase letterCase)
{
    if (letterCase == LetterCase::asciiCaseless && c >= 'A' && c <= 'Z')
        return char(c - 'A' + 'a');
    return c;
}

QByteArray foldedBytes(QByteArray bytes, LetterCase letterCase)
{
    for (char& c : bytes)
        c = folded(c, letterCase);
    return bytes;
}

// The text written back in each charset that has a form for all of it, where
// that form holds bytes above ASCII (bytes without any were never read two
// ways).
std::vector<QByteArray> writtenBack(const QString& text, LetterCase letterCase)
{
    std::vector<QByteArray> forms;
    forms.reserve(charsets.size());
    for (const char* charset : charsets) {
        const std::optional<QByteArray> bytes = TextDecoding::encodedWithIconv(text, charset);
        if (bytes && beyondAscii(*bytes))
            forms.push_back(foldedBytes(*bytes, letterCase));
    }
    std::sort(forms.begin(), forms.end());
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    return forms;
}

bool cleanTextsShareBytes(const QString& one, const QString& other, LetterCase letterCase)
{
    const std::vector<QByteArray> ones = writtenBack(one, letterCase);
    if (ones.empty())
        return false;
    const std::vector<QByteArray> others = writtenBack(other, letterCase);
    return std::any_of(others.cbegin(), others.cend(),
                       [&](const QByteArray& bytes) { return std::binary_search(ones.cbegin(), ones.cend(), bytes); });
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

// Whether the bytes read as the pattern, its pieces written in `charset`:
// each run of n replacements stands for n to 4n bytes, the first above ASCII
// (a reader replaces what it cannot read, and ASCII it always can).
bool bytesMatchPattern(const QByteArray& bytes, const Pattern& pattern, const char* charset, LetterCase letterCase)
{
    QList<QByteArray> pieces;
    for (const QString& piece : pattern.pieces) {
        const std::optional<QByteArray> written = TextDecoding::encodedWithIconv(piece, charset);
        if (!written)
            return false;
        pieces << foldedBytes(*written, letterCase);
    }
    const qsizetype size = bytes.size();
    // reachable[p]: the bytes before p are read by the pattern so far.
    std::vector<char> reachable(size_t(size) + 1, 0);
    std::vector<char> next(size_t(size) + 1, 0);
    const auto placePiece = [&](const QByteArray& piece) {
        std::fill(next.begin(), next.end(), 0);
        for (qsizetype p = 0; p + piece.size() <= size; ++p) {
            if (reachable[size_t(p)] && bytes.mid(p, piece.size()) == piece)
                next[size_t(p + piece.size())] = 1;
        }
        reachable.swap(next);
    };
    reachable[0] = 1;
    placePiece(pieces.front());
    for (qsizetype g = 0; g < pattern.gaps.size(); ++g) {
        const int count = pattern.gaps.at(g);
        std::fill(next.begin(), next.end(), 0);
        for (qsizetype p = 0; p < size; ++p) {
            if (!reachable[size_t(p)] || static_cast<unsigned char>(bytes.at(p)) < 0x80)
                continue;
            for (qsizetype n = count; n <= 4 * qsizetype(count) && p + n <= size; ++n)
                next[size_t(p + n)] = 1;
        }
        reachable.swap(next);
        placePiece(pieces.at(g + 1));
    }
    return reachable[size_t(size)] != 0;
}

bool cleanTextReadsAsPattern(const QString& clean, const QString& withReplacements, LetterCase letterCase)
{
    const Pattern pattern = patternOf(withReplacements);
    for (const char* charset : charsets) {
        const std::optional<QByteArray> written = TextDecoding::encodedWithIconv(clean, charset);
        if (!written || !beyondAscii(*written))
            continue;
        const QByteArray bytes = foldedBytes(*written, letterCase);
        // The reader that left replacements read the rest either as UTF-8
        // (the usual reader that replaces) or in the bytes' own charset.
        if (bytesMatchPattern(bytes, pattern, charset, letterCase)
            || bytesMatchPattern(bytes, pattern, "UTF-8", letterCase))
            return true;
    }
    return false;
}

// The text with every run of characters beyond ASCII (replacements included)
// as one replacement.
QString asciiSkeleton(const QString& text, LetterCase letterCase)
{
    QString skeleton;
    bool inRun = false;
    for (QChar c : text) {
        if (c.unicode() >= 0x80) {
            if (!inRun)
                skeleton += QChar(replacement);
            inRun = true;
            continue;
        }
        inRun = false;
        skeleton += letterCase == LetterCase::asciiCaseless ? QChar(folded(char(c.unicode()), letterCase)) : c;
    }
    return skeleton;
}

} // namespace

bool mayBeOneTextReadTwice(const QString& one, const QString& other, LetterCase letterCase)
{
    if (one == other)
        return false;
    const bool oneReplaced = one.contains(QChar(replacement));
    const bool otherReplaced = other.contains(QChar(replacement));
    if (oneReplaced && otherReplaced)
        return asciiSkeleton(one, letterCase) == asciiSkeleton(other, letterCase);
    if (oneReplaced)
        return cleanTextReadsAsPattern(other, one, letterCase);
    if (otherReplaced)
        return cleanTextReadsAsPattern(one, other, letterCase);
    return cleanTextsShareBytes(one, other, letterCase);
}

} // namespace RawTextReadings
