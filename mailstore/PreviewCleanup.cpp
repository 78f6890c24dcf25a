/*
 * Cleans decoded mail text in one fixed chain of string replacements that plainPreviewText drives.
 * Style sheets and markup go first, then entities are decoded, then the signature is cut, and a
 * last pass over the lines drops leftovers and tidies blanks. Each step relies on what the ones
 * before it removed, so their order is part of the result. The steps share no changing state: the
 * patterns are static constants, built on first use, and a step that finds nothing to remove hands
 * the text on.
 */
#include "mailstore/PreviewCleanup.h"

#include "mailstore/TextDecoding.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <iterator>

namespace MailDataScanner {

namespace {

// "(*ANY)" makes ".", "^" and "$" treat CR, CR LF and the Unicode separators as
// line ends, as the patterns were written for; PCRE2 alone knows only LF.
QRegularExpression pattern(const char* source, bool caseInsensitive = false)
{
    // With Unicode properties "\s" also matches a no-break or ideographic space, so a closing word
    // indented with one is still found.
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (caseInsensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    return QRegularExpression(QStringLiteral("(*ANY)") + QString::fromUtf8(source), options);
}

// Counts graphemes, not UTF-16 units: a letter with a combining accent is one. The finder starts
// at 0 and returns -1 past the end, so an empty text gives 0.
qsizetype characterCount(const QString& text)
{
    qsizetype count = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

QString removeMatchAtStart(const QString& text, const QRegularExpression& expression)
{
    const QRegularExpressionMatch match = expression.match(text);
    // A match further on is left alone, as only a leading block may go; the text then comes back
    // untrimmed.
    if (!match.hasMatch() || match.capturedStart(0) != 0)
        return text;
    return text.mid(match.capturedEnd(0)).trimmed();
}

qsizetype contentBefore(const QString& text, qsizetype end)
{
    qsizetype count = 0;
    // Counted line by line on trimmed text, so blank lines and indentation add nothing: "Hi Bob",
    // an empty line and "See you" give 6 + 7 = 13.
    for (const QString& line : TextDecoding::splitAtNewlines(text.left(end))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            count += characterCount(trimmed);
    }
    return count;
}

// Expects a trimmed line, since the prefixes are compared at its very start.
bool isControlLine(const QString& line)
{
    const QString lower = line.toLower();
    if (lower == QLatin1String("this is a multi-part message in mime format."))
        return true;
    static const char* const headerPrefixes[] = {"content-type:", "content-transfer-encoding:", "content-disposition:",
                                                 "content-id:", "mime-version:"};
    for (const char* prefix : headerPrefixes) {
        if (lower.startsWith(QLatin1String(prefix)))
            return true;
    }
    return line.startsWith(QLatin1String("--")) && line.contains(QLatin1String("=_"));
}

} // namespace

QString plainPreviewText(const QString& text)
{
    static const QRegularExpression styleBlock = pattern(R"(<style[\s\S]*?</style>)", true);
    static const QRegularExpression scriptBlock = pattern(R"(<script[\s\S]*?</script>)", true);
    static const QRegularExpression lineBreak = pattern(R"(<br\s*/?>)", true);
    static const QRegularExpression paragraphEnd = pattern(R"(</p\s*>)", true);
    static const QRegularExpression anyTag = pattern(R"(<[^>]+>)");
    static const QRegularExpression dashLine = pattern(R"((?m)^--.*$)");

    QString result = stripLeadingCSSNoise(text);
    // Whole style and script blocks have to go before the general tag pattern, which would remove
    // only their tags and leave the rules and code as text.
    result.replace(styleBlock, QStringLiteral(" "));
    result.replace(scriptBlock, QStringLiteral(" "));
    result.replace(lineBreak, QStringLiteral("\n"));
    result.replace(paragraphEnd, QStringLiteral("\n"));
    result.replace(anyTag, QStringLiteral(" "));
    // Decoded only after the tags are gone: "&lt;b&gt;" becomes a visible "<b>", which the tag
    // pattern would otherwise delete.
    result = htmlEntityDecoded(result);
    result = stripSignatureContent(result);
    // Has to follow the signature step, which needs the "--" line as its mark. The emptied lines
    // are folded by the formatting step.
    result.replace(dashLine, QString());
    return normalizedPreviewFormatting(result);
}

QString stripLeadingCSSNoise(const QString& text)
{
    // One or more rules in a row: each selector must reach its "{" on one line, while the body may
    // span lines up to "}". ".a{x:1} p{y:2} Hello" leaves "Hello".
    static const QRegularExpression rules
        = pattern(R"((?is)^\s*(?:[@.#]?[A-Za-z_][A-Za-z0-9_\-]*[^{\r\n]*\{[^}]*\}\s*)+)");
    static const QRegularExpression elementRule
        = pattern(R"((?is)^\s*(?:body|html|table|td|p|div|span|a|img|font)[^{\r\n]*\{[^}]*\}\s*)");
    QString result = text.trimmed();
    result = removeMatchAtStart(result, rules);
    return removeMatchAtStart(result, elementRule);
}

QString htmlEntityDecoded(const QString& text)
{
    QString result = text;
    result.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    result.replace(QLatin1String("&amp;"), QLatin1String("&"));
    result.replace(QLatin1String("&lt;"), QLatin1String("<"));
    result.replace(QLatin1String("&gt;"), QLatin1String(">"));
    result.replace(QLatin1String("&quot;"), QLatin1String("\""));
    result.replace(QLatin1String("&#39;"), QLatin1String("'"));
    return result;
}

QString stripSignatureContent(const QString& text)
{
    static const QRegularExpression signatures[] = {
        pattern(R"((?im)^\s*--\s*$)"),
        pattern(R"((?im)^\s*(best regards|kind regards|regards|thanks|thank you|sincerely|cheers|br)[,.:;!！。；：，\s]*$)"),
        pattern(R"((?im)^\s*(此致|敬上|谢谢|祝好|顺祝商祺|发自我的|从我的.+发送|免责声明)[,.:;!！。；：，\s]*$)"),
        pattern(R"((?im)^\s*(sent from my|confidentiality notice|this e-mail and any attachments|this email and any attachments).*$)"),
    };
    // Keeps a short mail that opens with "Thanks" from being cut down to nothing.
    constexpr qsizetype minimumContent = 12;
    qsizetype cut = -1;
    for (const QRegularExpression& signature : signatures) {
        const QRegularExpressionMatch match = signature.match(text);
        if (!match.hasMatch())
            continue;
        // "^\s*" can begin on blank lines above the signature, so those are cut off with it.
        const qsizetype start = match.capturedStart(0);
        if (contentBefore(text, start) < minimumContent)
            continue;
        // The patterns are tried in list order, not text order, so the smallest accepted start has
        // to be kept; -1 means none was accepted yet.
        if (cut < 0 || start < cut)
            cut = start;
    }
    return cut < 0 ? text : text.left(cut);
}

QString normalizedPreviewFormatting(const QString& text)
{
    static const QRegularExpression blanks = pattern(R"([ \t\f\v]+)");
    static const QRegularExpression manyLineFeeds = pattern(R"(\n{3,})");

    QString normalized = text;
    // CR LF goes first; replacing lone CRs before it would turn each CR LF into two line feeds.
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalized.replace(u'\r', u'\n');
    QStringList kept;
    for (QString line : normalized.split(u'\n')) {
        // Run on single lines because "\v" in PCRE2 also matches a line feed and would join the
        // lines of an unsplit text.
        line.replace(blanks, QStringLiteral(" "));
        line = line.trimmed();
        // Empty lines pass, as they separate paragraphs; three or more line feeds in a row are cut
        // to two below.
        if (!line.isEmpty() && (looksLikeCSSNoiseLine(line) || isControlLine(line)))
            continue;
        kept.append(line);
    }
    QString result = kept.join(u'\n');
    result.replace(manyLineFeeds, QStringLiteral("\n\n"));
    return result.trimmed();
}

bool looksLikeCSSNoiseLine(const QString& line)
{
    static const QRegularExpression rule = pattern(
        R"((?i)^(body|html|table|td|p|div|span|a|img|font|\.[A-Za-z0-9_-]+|#[A-Za-z0-9_-]+|@[A-Za-z-]+)[^{]*\{[^}]*\})");
    const QString trimmed = line.trimmed();
    if (characterCount(trimmed) < 6)
        return false;
    // The pattern is not tied to the line's end, so a line that starts with a rule counts even
    // when other text follows it.
    if (rule.match(trimmed).hasMatch())
        return true;
    static const char* const properties[] = {"font:",     "text-align:",      "vertical-align:", "background:", "overflow:",
                                             "display:", "text-decoration:", "padding-bottom:", "width:"};
    const QString lower = trimmed.toLower();
    // Counts different property names, not occurrences: "background: red; width: 10px" gives 2 and
    // is noise, while "width:1; width:2" gives 1 and stays, as does prose with a single "font:".
    const auto found = std::count_if(std::begin(properties), std::end(properties),
                                     [&lower](const char* name) { return lower.contains(QLatin1String(name)); });
    return found >= 2;
}

} // namespace MailDataScanner
