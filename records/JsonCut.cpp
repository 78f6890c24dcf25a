#include "records/JsonCut.h"

#include "platform/Tasks.h"

#include <QThreadPool>

#include <algorithm>
#include <array>
#include <cstring>

namespace JsonCut {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

const char* skipBlanks(const char* p, const char* end)
{
    while (p < end && isBlank(*p))
        ++p;
    return p;
}

// A parser handed one element alone would skip a byte-order mark in front of
// it, which the whole document does not allow there: an element must start
// as a value does.
bool startsValue(char c)
{
    return c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f'
        || c == 'n';
}

// p is at an opening quote; the position after the closing quote, or null.
const char* skipString(const char* p, const char* end)
{
    const char* const first = p + 1;
    const char* q = first;
    while (q < end) {
        q = static_cast<const char*>(std::memchr(q, '"', size_t(end - q)));
        if (!q)
            return nullptr;
        const char* escapes = q;
        while (escapes > first && escapes[-1] == '\\')
            --escapes;
        if (((q - escapes) & 1) == 0)
            return q + 1;
        ++q;
    }
    return nullptr;
}

// p is at the start of a value; the position after it, or null.
const char* skipValue(const char* p, const char* end)
{
    if (p >= end)
        return nullptr;
    if (*p == '"')
        return skipString(p, end);
    if (*p == '{' || *p == '[') {
        int depth = 0;
        while (p < end) {
            const char c = *p;
            if (c == '"') {
                p = skipString(p, end);
                if (!p)
                    return nullptr;
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0)
                    return p + 1;
            }
            ++p;
        }
        return nullptr;
    }
    while (p < end && *p != ',' && *p != '}' && *p != ']' && !isBlank(*p))
        ++p;
    return p;
}

// p is at the '[' of an array: its elements into `elements`, and the position
// after its ']', or null when it is not a well-separated array. One pass over
// the bytes: the long arrays are most of a large document.
const char* splitArray(const char* p, const char* end, std::vector<Span>& elements)
{
    int depth = 0;
    const char* elementStart = nullptr;
    bool afterComma = false;
    const auto trimmedEnd = [](const char* first, const char* last) {
        while (last > first && isBlank(last[-1]))
            --last;
        return last;
    };
    for (; p < end; ++p) {
        const char c = *p;
        switch (c) {
        case '"':
            if (depth == 1 && !elementStart)
                elementStart = p;
            p = skipString(p, end);
            if (!p)
                return nullptr;
            --p; // at the closing quote; the loop steps past it
            break;
        case '{':
        case '[':
            if (depth == 1 && !elementStart)
                elementStart = p;
            ++depth;
            break;
        case '}':
        case ']':
            if (--depth > 0)
                break;
            if (elementStart)
                elements.push_back({elementStart, trimmedEnd(elementStart, p)});
            else if (afterComma)
                return nullptr;
            return p + 1;
        case ',':
            if (depth > 1)
                break;
            if (!elementStart)
                return nullptr;
            elements.push_back({elementStart, trimmedEnd(elementStart, p)});
            elementStart = nullptr;
            afterComma = true;
            break;
        default:
            if (depth == 1 && !elementStart && !isBlank(c)) {
                if (!startsValue(c))
                    return nullptr;
                elementStart = p;
            }
            break;
        }
    }
    return nullptr;
}

// The bytes the cut looks at outside strings; the rest (blanks, numbers,
// literals) is passed over.
constexpr std::array<bool, 256> structural = [] {
    std::array<bool, 256> table {};
    for (const char c : {'"', '{', '}', '[', ']', ','})
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();

const char* nextStructural(const char* p, const char* end)
{
    while (p < end && !structural[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

// A long array is cut in pieces, each scanned by its own thread. A piece
// starts just after a line break, and JSON allows a line break only outside
// strings, so each piece starts outside a string as long as the one before
// it ended outside one (checked, never assumed). A compact document has no
// line breaks; there a piece starts at a brace followed by a quote and a
// letter: inside a string that quote would be escaped, and a closing quote
// is never followed by a letter, so in JSON that brace is outside a string
// too (and the check above still holds when the document is not JSON). A first pass finds how deep
// each piece ends relative to its start; with the depths added up, a second
// pass finds the commas between elements and the closing bracket.
struct ArrayPiece {
    const char* begin = nullptr;
    const char* end = nullptr;
    int depthChange = 0;
    bool endsInString = false;
    int startDepth = 0; // 1 inside the array itself
    std::vector<const char*> commas;
    const char* close = nullptr;
};

// The first pass (`separate` false) finds the piece's depth change and
// whether it ends inside a string; the second, from the piece's depth, its
// commas between elements and the array's closing bracket.
void scanPiece(ArrayPiece& piece, bool separate)
{
    int depth = separate ? piece.startDepth : 0;
    if (separate && depth <= 0)
        return;
    for (const char* p = nextStructural(piece.begin, piece.end); p < piece.end; p = nextStructural(p, piece.end)) {
        switch (*p) {
        case '"':
            p = skipString(p, piece.end);
            if (!p) {
                piece.endsInString = piece.endsInString || !separate;
                return;
            }
            continue;
        case '{':
        case '[':
            ++depth;
            break;
        case '}':
        case ']':
            if (--depth == 0 && separate) {
                piece.close = p;
                return;
            }
            break;
        case ',':
            if (separate && depth == 1)
                piece.commas.push_back(p);
            break;
        default:
            break;
        }
        ++p;
    }
    if (!separate)
        piece.depthChange = depth;
}

// Below this an array is cut by the calling thread alone.
constexpr qsizetype smallestPiece = 1024 * 1024;

// How far a piece's start is looked for from where it would nominally start.
constexpr qsizetype pieceStartReach = 64 * 1024;

// Where a piece that would nominally start at `nominal` starts: after the next
// line break, or where there is none near, at the next brace that opens an
// object with a key; null when neither is found.
const char* pieceStart(const char* nominal, const char* end)
{
    const char* const near = nominal + std::min<qsizetype>(pieceStartReach, end - nominal);
    if (const void* lineBreak = std::memchr(nominal, '\n', size_t(near - nominal)))
        return static_cast<const char*>(lineBreak) + 1;
    for (const char* p = nominal; p + 2 < end; ++p) {
        if (p[0] == '{' && p[1] == '"' && ((p[2] >= 'a' && p[2] <= 'z') || (p[2] >= 'A' && p[2] <= 'Z')))
            return p;
    }
    return nullptr;
}

// splitArray's result, found by pieces on the pool: the same elements and
// end, or null where splitArray gives null or the text cannot be JSON.
// Nothing (and no elements) when the array is short or has too few line
// breaks to be cut in pieces: the caller then splits it alone.
std::optional<const char*> splitArrayInPieces(const char* open, const char* end, std::vector<Span>& elements,
                                              QThreadPool& pool)
{
    const char* const first = open + 1;
    const qsizetype length = end - first;
    const qsizetype wanted = std::min<qsizetype>(length / smallestPiece, 4 * (qsizetype(pool.maxThreadCount()) + 1));
    if (wanted < 2)
        return std::nullopt;
    std::vector<ArrayPiece> pieces;
    pieces.reserve(size_t(wanted));
    const auto addPiece = [&pieces](const char* from, const char* to) {
        ArrayPiece& piece = pieces.emplace_back();
        piece.begin = from;
        piece.end = to;
    };
    const char* begin = first;
    for (qsizetype k = 1; k < wanted; ++k) {
        const char* nominal = first + length * k / wanted;
        if (nominal <= begin)
            continue;
        const char* const next = pieceStart(nominal, end);
        if (!next)
            break;
        addPiece(begin, next);
        begin = next;
    }
    addPiece(begin, end);
    if (pieces.size() < 2)
        return std::nullopt;

    Tasks::parallelFor(pool, qsizetype(pieces.size()), [&](qsizetype i) { scanPiece(pieces[size_t(i)], false); });
    int depth = 1;
    for (ArrayPiece& piece : pieces) {
        piece.startDepth = depth;
        if (piece.endsInString)
            break; // the pieces after it cannot be placed
        depth += piece.depthChange;
    }
    Tasks::parallelFor(pool, qsizetype(pieces.size()), [&](qsizetype i) { scanPiece(pieces[size_t(i)], true); });

    // Separators in order: the opening bracket, the commas between elements,
    // the closing bracket.
    std::vector<const char*> separators {open};
    const char* close = nullptr;
    for (const ArrayPiece& piece : pieces) {
        separators.insert(separators.end(), piece.commas.begin(), piece.commas.end());
        if (piece.close) {
            close = piece.close;
            break;
        }
        // A string running past a line break is not JSON; the array ends
        // nowhere the cut can trust.
        if (piece.endsInString)
            return nullptr;
    }
    if (!close)
        return nullptr;
    separators.push_back(close);
    elements.reserve(elements.size() + separators.size() - 1);
    for (size_t i = 0; i + 1 < separators.size(); ++i) {
        const char* const from = skipBlanks(separators[i] + 1, separators[i + 1]);
        const char* to = separators[i + 1];
        if (from == to) {
            // Only "[]" (blanks allowed) holds no element.
            if (separators.size() == 2)
                break;
            return nullptr;
        }
        if (!startsValue(*from))
            return nullptr;
        while (to > from && isBlank(to[-1]))
            --to;
        elements.push_back({from, to});
    }
    return close + 1;
}

} // namespace

std::optional<std::vector<Member>> cutObject(const QByteArray& document,
                                             const std::function<bool(std::string_view key)>& split,
                                             QThreadPool* pool)
{
    const char* p = document.constData();
    const char* const end = p + document.size();
    p = skipBlanks(p, end);
    if (p >= end || *p != '{')
        return std::nullopt;
    p = skipBlanks(p + 1, end);
    std::vector<Member> members;
    while (p < end && *p == '"') {
        const char* keyEnd = skipString(p, end);
        if (!keyEnd)
            return std::nullopt;
        Member member;
        member.key = std::string_view(p + 1, size_t(keyEnd - p - 2));
        if (member.key.find('\\') != std::string_view::npos)
            return std::nullopt;
        p = skipBlanks(keyEnd, end);
        if (p >= end || *p != ':')
            return std::nullopt;
        p = skipBlanks(p + 1, end);
        const char* valueEnd = nullptr;
        if (p < end && *p == '[' && split(member.key)) {
            member.elements.emplace();
            std::optional<const char*> inPieces;
            if (pool)
                inPieces = splitArrayInPieces(p, end, *member.elements, *pool);
            valueEnd = inPieces ? *inPieces : splitArray(p, end, *member.elements);
        } else {
            valueEnd = skipValue(p, end);
        }
        if (!valueEnd)
            return std::nullopt;
        member.value = Span{p, valueEnd};
        members.push_back(std::move(member));
        p = skipBlanks(valueEnd, end);
        if (p < end && *p == ',') {
            p = skipBlanks(p + 1, end);
            continue;
        }
        break;
    }
    return members;
}

const char* valueEnd(const char* begin, const char* end)
{
    return skipValue(begin, end);
}

QByteArray withEmptyArrays(const QByteArray& document, std::vector<Span> arrays)
{
    std::sort(arrays.begin(), arrays.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    QByteArray rest;
    const char* from = document.constData();
    for (const Span& array : arrays) {
        rest.append(from, array.begin - from);
        rest.append("[]");
        from = array.end;
    }
    rest.append(from, document.constData() + document.size() - from);
    return rest;
}

} // namespace JsonCut
