/*
 * Reads a property list file, XML or binary, into a QVariantMap. The raw bytes are first scanned
 * for nesting without recursion, by one of two scanners chosen from the leading magic, and only
 * bytes within the limit reach libplist. The parsed tree is then copied recursively into Qt values
 * and freed, so the result does not depend on it. A failed read, too deep a nesting, a failed
 * parse or a root that is no dictionary gives an absent result.
 */
#include "mailstore/PropertyList.h"

#include "platform/RegularFileRead.h"

#include <QDateTime>
#include <QTimeZone>
#include <QVariantList>

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

namespace MailDataScanner {
namespace {

// The root has depth 0, so levels 0 to 32 are converted. A deeper node becomes an invalid QVariant
// that still takes its place in the list or map, so the indexes of its neighbours hold.
QVariant toVariant(plist_t node, int depth)
{
    // Property lists from outside can nest without end; deeper levels are
    // of no use to the reader and are dropped.
    if (!node || depth > 32)
        return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return value != 0;
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return static_cast<qint64>(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_STRING: {
        char* value = nullptr;
        plist_get_string_val(node, &value);
        const QString text = value ? QString::fromUtf8(value) : QString();
        // libplist hands out an allocated copy of a string, which the caller has to free once
        // QString has taken its own.
        std::free(value);
        return text;
    }
    case PLIST_DATA: {
        char* value = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &value, &length);
        // Built with the explicit length, so zero bytes inside the data are kept.
        const QByteArray data(value, static_cast<qsizetype>(length));
        std::free(value);
        return data;
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t microseconds = 0;
        // Whole seconds only; the microseconds are dropped. The LL constant makes the sum 64 bits
        // wide, as a large 32-bit offset would overflow it.
        plist_get_date_val(node, &seconds, &microseconds);
        // Property-list dates count from 2001-01-01 UTC.
        return QDateTime::fromSecsSinceEpoch(978307200LL + seconds, QTimeZone::utc());
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t size = plist_array_get_size(node);
        for (uint32_t i = 0; i < size; ++i)
            list.append(toVariant(plist_array_get_item(node, i), depth + 1));
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        while (iterator) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iterator, &key, &value);
            // A null key marks the end of the dictionary. The key is a copy freed on each round;
            // the value still belongs to the tree and must not be freed.
            if (!key)
                break;
            map.insert(QString::fromUtf8(key), toVariant(value, depth + 1));
            std::free(key);
        }
        std::free(iterator);
        return map;
    }
    default:
        // Node types without a case above, a UID for example, come out as an invalid QVariant.
        return {};
    }
}

// Element nesting of an XML text, counted on the markup alone: comments,
// CDATA sections, processing instructions and declarations are skipped, a
// quoted attribute may hold ">", and a raw "<" never stands in text.
bool xmlWithinDepth(std::string_view text, int depthLimit)
{
    const auto skipPast = [&](size_t from, std::string_view end) -> size_t {
        const size_t at = text.find(end, from);
        return at == std::string_view::npos ? std::string_view::npos : at + end.size();
    };
    // The ">" that ends a tag or declaration begun at `from`, outside quotes
    // and (for a declaration) outside its bracketed internal subset.
    const auto tagEnd = [&](size_t from) -> size_t {
        char quote = 0;
        int brackets = 0;
        for (size_t i = from; i < text.size(); ++i) {
            const char c = text[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                --brackets;
            } else if (c == '>' && brackets <= 0) {
                return i;
            }
        }
        return std::string_view::npos;
    };

    int depth = 0;
    size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        // The longer openings have to be tested before "<!", which they also start with. The
        // search begins after the opening, so "<!-->" does not close itself with its own dashes.
        if (rest.starts_with("<!--")) {
            at = skipPast(at + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            at = skipPast(at + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            at = skipPast(at + 2, "?>");
        } else if (rest.starts_with("<!")) {
            at = tagEnd(at + 2);
            if (at != std::string_view::npos)
                ++at;
        } else if (rest.starts_with("</")) {
            if (--depth < 0)
                return false;
            at = skipPast(at + 2, ">");
        } else {
            const size_t end = tagEnd(at + 1);
            if (end == std::string_view::npos)
                return false;
            // A self-closing tag opens no level. Every other element counts, the outer plist and
            // leaves such as key included: a plist holding a dict holding a key reaches 3.
            if (text[end - 1] != '/' && ++depth > depthLimit)
                return false;
            at = end + 1;
        }
        if (at == std::string_view::npos)
            return false; // markup never closed: no parser reads that
    }
    // Only the depth is judged: elements still open at the end, or a text without markup, pass
    // here and are left to the parser.
    return true;
}

// Most significant byte first: 01 02 gives 258. The length must not exceed 8, the width of the
// result.
quint64 bigEndian(const uchar* bytes, int length)
{
    quint64 value = 0;
    for (int i = 0; i < length; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// The nesting of a binary property list's containers (arrays, sets and
// dictionaries), worked out from its object table without recursion: each
// object is measured once, so shared objects cost nothing twice, and a
// reference back into an object still being measured (a cycle) fails.
bool binaryWithinDepth(const QByteArray& data, int depthLimit)
{
    constexpr qsizetype headerSize = 8;
    constexpr qsizetype trailerSize = 32;
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const auto size = static_cast<quint64>(data.size());
    // Without this the trailer pointer below would lie before the start of the data.
    if (size < headerSize + trailerSize)
        return false;
    const uchar* trailer = bytes + size - trailerSize;
    const int offsetSize = trailer[6];
    const int referenceSize = trailer[7];
    const quint64 objectCount = bigEndian(trailer + 8, 8);
    const quint64 topObject = bigEndian(trailer + 16, 8);
    const quint64 tableOffset = bigEndian(trailer + 24, 8);
    // Zero would divide by zero further down, and more than 8 bytes would not fit bigEndian.
    if (offsetSize < 1 || offsetSize > 8 || referenceSize < 1 || referenceSize > 8)
        return false;
    if (objectCount == 0 || topObject >= objectCount || tableOffset < headerSize || tableOffset > size - trailerSize)
        return false;
    // Divided rather than multiplied, as the product could overflow. It also keeps the object
    // count below the file size, which bounds the two vectors allocated from it.
    if (objectCount > (size - trailerSize - tableOffset) / static_cast<quint64>(offsetSize))
        return false;

    // The references of a container object; false when the object is not
    // sound. A leaf has none.
    struct Children {
        quint64 first = 0; // byte position of the first reference
        quint64 count = 0;
    };
    const auto childrenOf = [&](quint64 object, Children& children) -> bool {
        const quint64 offset = bigEndian(bytes + tableOffset + object * static_cast<quint64>(offsetSize), offsetSize);
        if (offset < headerSize || offset >= tableOffset)
            return false;
        const uchar marker = bytes[offset];
        const int type = marker >> 4;
        children = {};
        // The marker's high four bits give the type: 0xA array, 0xC set, 0xD dictionary. Others
        // keep first at 0, by which enter tells a leaf from an empty container.
        if (type != 0xA && type != 0xC && type != 0xD)
            return true;
        quint64 count = marker & 0x0F;
        quint64 position = offset + 1;
        // Low bits of 0x0F mean that the count follows as an integer object of 1, 2, 4 or 8 bytes.
        // DF 10 14 is a dictionary of 20 pairs, so 40 references.
        if (count == 0x0F) {
            if (position >= tableOffset || (bytes[position] >> 4) != 0x1)
                return false;
            const int length = 1 << (bytes[position] & 0x0F);
            if (length > 8 || position + 1 + static_cast<quint64>(length) > tableOffset)
                return false;
            count = bigEndian(bytes + position + 1, length);
            position += 1 + static_cast<quint64>(length);
        }
        const quint64 room = (tableOffset - position) / static_cast<quint64>(referenceSize);
        // Compared with half the room for a dictionary, so that doubling the count cannot overflow
        // and all references lie before the offset table.
        if (count > room || (type == 0xD && count > room / 2))
            return false;
        children.first = position;
        children.count = type == 0xD ? count * 2 : count;
        return true;
    };
    const auto reference = [&](const Children& children, quint64 index) {
        return bigEndian(bytes + children.first + index * static_cast<quint64>(referenceSize), referenceSize);
    };

    enum : uchar { unseen, open, measured };
    std::vector<uchar> state(static_cast<size_t>(objectCount), unseen);
    std::vector<int> height(static_cast<size_t>(objectCount), 0);
    struct Frame {
        quint64 object;
        Children children;
        quint64 next = 0;
    };
    std::vector<Frame> path;
    const auto enter = [&](quint64 object) -> bool {
        Children children;
        if (!childrenOf(object, children))
            return false;
        if (children.count == 0) {
            state[object] = measured;
            // An empty container is one level high, a leaf none. Neither is pushed on the path.
            height[object] = children.first == 0 ? 0 : 1;
            return true;
        }
        state[object] = open;
        path.push_back({object, children, 0});
        return static_cast<int>(path.size()) <= depthLimit;
    };
    if (!enter(topObject))
        return false;
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next == frame.children.count) {
            int deepest = 0;
            // These references were checked against the object count as they were visited, and
            // their heights are final by now.
            for (quint64 i = 0; i < frame.children.count; ++i)
                deepest = std::max(deepest, height[reference(frame.children, i)]);
            height[frame.object] = deepest + 1;
            state[frame.object] = measured;
            path.pop_back();
            continue;
        }
        // The index is advanced before enter is called, because its push_back may move the vector
        // and leave frame dangling; frame must not be used after that call.
        const quint64 child = reference(frame.children, frame.next++);
        if (child >= objectCount || state[child] == open)
            return false;
        if (state[child] == measured) {
            // A shared object may turn up deeper than where it was measured: with 30 containers
            // open and a height of 3 it reaches 33, too deep for a limit of 32.
            if (static_cast<int>(path.size()) + height[child] > depthLimit)
                return false;
            continue;
        }
        if (!enter(child))
            return false;
    }
    // Catches what the path size misses: with a limit of 1, an array holding an empty array never
    // has more than one open frame, yet its height is 2.
    return height[topObject] <= depthLimit;
}

} // namespace

bool propertyListWithinBounds(const QByteArray& bytes, int depthLimit)
{
    if (bytes.startsWith("bplist00"))
        return binaryWithinDepth(bytes, depthLimit);
    return xmlWithinDepth(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), depthLimit);
}

std::optional<QVariantMap> readPropertyListDictionary(const QString& path)
{
    const RegularFileRead::Result read
        = RegularFileRead::read(path, propertyListByteLimit, RegularFileRead::Beyond::fail);
    // The empty check is needed here, since the XML scan accepts an empty text.
    if (!read.ok() || read.bytes.isEmpty() || !propertyListWithinBounds(read.bytes))
        return std::nullopt;
    const QByteArray& bytes = read.bytes;
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    // Frees the tree on every return. The parser's return code is not read: a null root stands for
    // a failed parse.
    std::unique_ptr<std::remove_pointer_t<plist_t>, decltype(&plist_free)> owned(root, &plist_free);
    if (!owned || plist_get_node_type(root) != PLIST_DICT)
        return std::nullopt;
    return toVariant(root, 0).toMap();
}

} // namespace MailDataScanner
