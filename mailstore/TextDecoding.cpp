/*
 * Converts bytes between charsets through iconv, maps charset names, and offers small helpers for
 * percent escapes, ASCII case and newlines. Both iconv routes end in convertedWith, which drives
 * one open converter over the whole input. withIconv opens and closes a converter around a single
 * conversion, while IconvConverters keeps its converters in a map and reuses them. UTF-8 is the
 * middle form: decoding converts to it before building a QString, and encoding starts from it.
 */
#include "mailstore/TextDecoding.h"

#include "platform/Utf8Text.h"

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace TextDecoding {

std::optional<QString> strictUtf8(const QByteArray& data)
{
    return Utf8Text::strict(data);
}

namespace {

// The bytes converted by an open converter, from its initial state; absent
// when a character has no form in the target (no transliteration), or the
// input is invalid or cut short.
std::optional<QByteArray> convertedWith(iconv_t converter, const QByteArray& data)
{
    // A kept converter may have stopped midway through its last input, so its shift state is
    // cleared before new bytes go in.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    QByteArray output;
    // A first guess that E2BIG can enlarge; the 16 extra keep the buffer from being empty for
    // empty input, where doubling would stay at 0.
    output.resize(data.size() * 4 + 16);
    char* in = const_cast<char*>(data.constData());
    size_t inLeft = size_t(data.size());
    char* out = output.data();
    size_t outLeft = size_t(output.size());
    while (true) {
        const size_t result = inLeft > 0 ? iconv(converter, &in, &inLeft, &out, &outLeft)
                                         : iconv(converter, nullptr, nullptr, &out, &outLeft);
        if (result != size_t(-1)) {
            if (inLeft == 0)
                break;
            continue;
        }
        if (errno == E2BIG) {
            // iconv has already moved `in` and `out` past what it converted, so the loop resumes
            // from there. Resizing may move the storage, so `out` is rebuilt from its offset: with
            // 54 of 56 bytes used, the buffer becomes 112 and 58 are left.
            const qsizetype used = out - output.data();
            output.resize(output.size() * 2);
            out = output.data() + used;
            outLeft = size_t(output.size() - used);
            continue;
        }
        return std::nullopt; // EILSEQ, or EINVAL for a sequence cut short at the end
    }
    output.truncate(out - output.data());
    return output;
}

// The same with a converter of its own; absent also when iconv does not
// know either encoding.
std::optional<QByteArray> convertedWithIconv(const QByteArray& data, const char* from, const char* to)
{
    // iconv_open takes the target encoding first, the reverse of this function's parameters.
    iconv_t converter = iconv_open(to, from);
    if (converter == iconv_t(-1))
        return std::nullopt;
    std::optional<QByteArray> output = convertedWith(converter, data);
    iconv_close(converter);
    return output;
}

} // namespace

std::optional<QString> withIconv(const QByteArray& data, const char* encoding)
{
    const std::optional<QByteArray> utf8 = convertedWithIconv(data, encoding, "UTF-8");
    if (!utf8)
        return std::nullopt;
    return QString::fromUtf8(*utf8);
}

IconvConverters::~IconvConverters()
{
    for (const auto& [names, converter] : m_open) {
        // Failed opens are kept in the map too, and they hold no converter to close.
        if (converter != iconv_t(-1))
            iconv_close(iconv_t(converter));
    }
}

std::optional<QByteArray> IconvConverters::converted(const QByteArray& data, const char* from, const char* to)
{
    auto found = m_open.find({from, to});
    // The result is stored even when opening fails, so an unknown pair is not tried again on the
    // next call.
    if (found == m_open.end())
        found = m_open.emplace(std::pair<std::string, std::string>(from, to), iconv_open(to, from)).first;
    const iconv_t converter = iconv_t(found->second);
    if (converter == iconv_t(-1))
        return std::nullopt;
    return convertedWith(converter, data);
}

std::optional<QString> IconvConverters::decoded(const QByteArray& data, const char* encoding)
{
    const std::optional<QByteArray> utf8 = converted(data, encoding, "UTF-8");
    if (!utf8)
        return std::nullopt;
    return QString::fromUtf8(*utf8);
}

std::optional<QByteArray> IconvConverters::encoded(const QString& text, const char* encoding)
{
    return converted(text.toUtf8(), "UTF-8", encoding);
}

const char* eastAsianIconvName(const QString& name)
{
    auto has = [&name](const char* part) { return name.contains(QLatin1String(part)); };
    // The tests look for a part anywhere in the name, so the narrower one comes first:
    // "big5-hkscs" also contains "big5" and would otherwise become CP950.
    if (has("big5-hkscs") || has("big5hkscs"))
        return "BIG5-HKSCS";
    if (has("big5") || has("cp950"))
        return "CP950";
    if (has("2022-jp"))
        return "ISO-2022-JP-2";
    if (has("2022-kr"))
        return "ISO-2022-KR";
    if (has("2022-cn"))
        return "ISO-2022-CN-EXT";
    if (has("shift_jis") || has("shift-jis") || has("sjis") || has("windows-31j") || has("cp932") || has("ms932"))
        return "CP932";
    if (has("euc-jp") || has("euc_jp"))
        return "EUC-JP";
    if (has("euc-kr") || has("euc_kr") || has("ks_c_5601") || has("ks_c-5601") || has("ksc5601") || has("cp949")
        || has("ms949") || has("uhc"))
        return "CP949";
    // GB18030 covers the characters of EUC-CN with the same bytes.
    if (has("euc-cn") || has("euc_cn"))
        return "GB18030";
    if (has("euc-tw"))
        return "EUC-TW";
    return nullptr;
}

bool isSingleByteNonLatin1(const QString& name)
{
    // The name goes to iconv_open as it stands: only plain charset names, so a
    // name from a mail header cannot carry iconv's "//IGNORE" or "//TRANSLIT"
    // suffixes or anything path-like.
    if (name.size() > 40)
        return false;
    for (QChar c : name) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
        if (!plain)
            return false;
    }
    // Only the start of the name is compared: "windows-1251" passes, "x-mac-roman" does not.
    static const char* const prefixes[] = {"windows-", "cp12", "iso-8859-", "iso8859-", "koi8", "mac"};
    for (const char* prefix : prefixes) {
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<QByteArray> percentDecodedBytes(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8.at(i) != '%') {
            bytes.append(utf8.at(i));
            continue;
        }
        // Both digits must lie inside the text: "%4" has size 2, so at i = 0 the test 2 >= 2
        // rejects it, while "%41" has size 3 and goes on.
        if (i + 2 >= utf8.size())
            return std::nullopt;
        const int high = hexValue(utf8.at(i + 1));
        const int low = hexValue(utf8.at(i + 2));
        if (high < 0 || low < 0)
            return std::nullopt;
        // "%C3" gives 12 * 16 + 3 = 195, a lone byte that need not be valid UTF-8, which is why
        // the result is bytes and not a QString.
        bytes.append(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return bytes;
}

int hexValue(QChar c)
{
    // Narrowing to char drops the high byte, so without the range check U+0141 would be read as
    // "A" and give 10.
    return c.unicode() < 128 ? hexValue(char(c.unicode())) : -1;
}

QString asciiLowerCased(QString text)
{
    const auto upper = [](QChar c) { return c >= u'A' && c <= u'Z'; };
    // Most addresses are lower case already: they are left unshared.
    if (std::none_of(text.cbegin(), text.cend(), upper))
        return text;
    // Iterating by reference detaches the by-value copy, so the caller's string keeps its
    // capitals.
    for (QChar& c : text) {
        if (upper(c))
            c = QChar(c.unicode() - u'A' + u'a');
    }
    return text;
}

bool isNewline(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QStringList splitAtNewlines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isNewline(text.at(i))) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    // The rest after the last newline is added even when empty, so n newlines give n + 1 lines:
    // "a\n" gives "a" and "", and an empty text gives one empty line.
    lines.append(text.mid(start));
    return lines;
}

} // namespace TextDecoding
