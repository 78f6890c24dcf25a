/*
 * Serialises a JSON tree into one byte array by recursive descent. value() picks the form by type,
 * object() and array() frame their members with open(), separator() and close(), and keys and
 * strings alike go through appendString(), which works on whatever buffer it is handed. The
 * indentation depth rises in open() and falls in close(), so the two must stay paired. write()
 * makes a new Writer for each tree, as take() moves the buffer out.
 */
#include "records/PrettyJson.h"

#include <nlohmann/json.hpp>

namespace PrettyJson {
namespace {

class Writer {
public:
    Writer(Slashes slashes, Layout layout)
        : m_escapeSlashes(slashes == Slashes::escaped)
        , m_pretty(layout == Layout::pretty)
    {
    }

    QByteArray take() { return std::move(m_out); }

    void value(const nlohmann::json& json)
    {
        switch (json.type()) {
        case nlohmann::json::value_t::object:
            object(json);
            break;
        case nlohmann::json::value_t::array:
            array(json);
            break;
        case nlohmann::json::value_t::string:
            // Borrowed by reference, so a long text is not copied before it is escaped.
            string(json.get_ref<const std::string&>());
            break;
        case nlohmann::json::value_t::boolean:
            m_out.append(json.get<bool>() ? "true" : "false");
            break;
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            m_out.append("null");
            break;
        default:
            // Numbers: integers print in plain decimal; fractions as the library prints them.
            m_out.append(QByteArray::fromStdString(json.dump()));
            break;
        }
    }

private:
    void newLineAndIndent()
    {
        m_out.append('\n');
        for (int level = 0; level < m_depth; ++level)
            m_out.append("  ");
    }

    void open(char bracket)
    {
        m_out.append(bracket);
        if (m_pretty)
            ++m_depth;
    }

    void separator(bool first)
    {
        // The comma goes before each member except the first, so none trails the last. Pretty
        // output of [1,2] puts "1," and "2" on lines of their own, each indented by one level.
        if (!first)
            m_out.append(',');
        if (m_pretty)
            newLineAndIndent();
    }

    // An empty container still gets its two line breaks, as the platform writes it.
    void close(char bracket, bool empty)
    {
        // The depth drops before the indent is written, so the bracket lines up with the line that
        // opened the container. An empty object at the top level gets one break here and one from
        // newLineAndIndent(), giving "{", a blank line and "}".
        if (m_pretty) {
            --m_depth;
            if (empty)
                m_out.append('\n');
            newLineAndIndent();
        }
        m_out.append(bracket);
    }

    // nlohmann::json keeps object members in a std::map, which orders keys by
    // their bytes: the platform's sorted-keys order for UTF-8 text.
    void object(const nlohmann::json& json)
    {
        open('{');
        // Still true after the loop only if there was no member, which is what close() needs to
        // know.
        bool first = true;
        for (const auto& [key, member] : json.items()) {
            separator(first);
            first = false;
            string(key);
            // Pretty layout puts a space on both sides of the colon, compact none: "a" : 1 against
            // "a":1.
            m_out.append(m_pretty ? " : " : ":");
            value(member);
        }
        close('}', first);
    }

    void array(const nlohmann::json& json)
    {
        open('[');
        bool first = true;
        for (const nlohmann::json& element : json) {
            separator(first);
            first = false;
            value(element);
        }
        close(']', first);
    }

    void string(const std::string& text)
    {
        appendString(m_out, QByteArrayView(text.data(), qsizetype(text.size())),
                     m_escapeSlashes ? Slashes::escaped : Slashes::unescaped);
    }

    QByteArray m_out;
    const bool m_escapeSlashes;
    const bool m_pretty;
    int m_depth = 0;
};

} // namespace

// Runs of bytes that need no escape are appended whole: an index save writes
// every record's text again, and byte-by-byte appends cost more than the rest
// of the save.
void appendString(QByteArray& out, QByteArrayView utf8, Slashes slashes)
{
    static const char hex[] = "0123456789abcdef";
    const bool escapeSlashes = slashes == Slashes::escaped;
    out.append('"');
    const char* const data = utf8.data();
    const qsizetype size = utf8.size();
    // Start of the run not yet written: everything before it is already in `out`, escaped where
    // needed. For a"b the quote at index 1 flushes "a", writes \" and moves this to 2; the append
    // after the loop then writes "b".
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        const char* escape = nullptr;
        switch (byte) {
        case '"':
            escape = "\\\"";
            break;
        case '\\':
            escape = "\\\\";
            break;
        case '/':
            if (escapeSlashes)
                escape = "\\/";
            break;
        case '\b':
            escape = "\\b";
            break;
        case '\f':
            escape = "\\f";
            break;
        case '\n':
            escape = "\\n";
            break;
        case '\r':
            escape = "\\r";
            break;
        case '\t':
            escape = "\\t";
            break;
        default:
            break;
        }
        if (!escape && byte >= 0x20)
            continue;
        out.append(data + plainFrom, i - plainFrom);
        plainFrom = i + 1;
        if (escape) {
            out.append(escape);
        } else {
            out.append("\\u00");
            out.append(hex[byte >> 4]);
            out.append(hex[byte & 0xf]);
        }
    }
    // Writes the tail after the last escape: the whole text if nothing was escaped, nothing if the
    // last byte was.
    out.append(data + plainFrom, size - plainFrom);
    out.append('"');
}

QByteArray write(const nlohmann::json& value, Slashes slashes, Layout layout)
{
    Writer writer(slashes, layout);
    writer.value(value);
    return writer.take();
}

} // namespace PrettyJson
