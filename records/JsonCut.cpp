#include "records/JsonCut.h"

#include <algorithm>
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

} // namespace

std::optional<std::vector<Member>> cutObject(const QByteArray& document,
                                             const std::function<bool(std::string_view key)>& split)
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
            valueEnd = splitArray(p, end, *member.elements);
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
