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
        if (!first)
            m_out.append(',');
        if (m_pretty)
            newLineAndIndent();
    }

    // An empty container still gets its two line breaks, as the platform writes it.
    void close(char bracket, bool empty)
    {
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
        bool first = true;
        for (const auto& [key, member] : json.items()) {
            separator(first);
            first = false;
            string(key);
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
        static const char hex[] = "0123456789abcdef";
        m_out.append('"');
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            switch (byte) {
            case '"':
                m_out.append("\\\"");
                break;
            case '\\':
                m_out.append("\\\\");
                break;
            case '/':
                m_out.append(m_escapeSlashes ? "\\/" : "/");
                break;
            case '\b':
                m_out.append("\\b");
                break;
            case '\f':
                m_out.append("\\f");
                break;
            case '\n':
                m_out.append("\\n");
                break;
            case '\r':
                m_out.append("\\r");
                break;
            case '\t':
                m_out.append("\\t");
                break;
            default:
                if (byte < 0x20) {
                    m_out.append("\\u00");
                    m_out.append(hex[byte >> 4]);
                    m_out.append(hex[byte & 0xf]);
                } else {
                    m_out.append(c);
                }
            }
        }
        m_out.append('"');
    }

    QByteArray m_out;
    const bool m_escapeSlashes;
    const bool m_pretty;
    int m_depth = 0;
};

} // namespace

QByteArray write(const nlohmann::json& value, Slashes slashes, Layout layout)
{
    Writer writer(slashes, layout);
    writer.value(value);
    return writer.take();
}

} // namespace PrettyJson
