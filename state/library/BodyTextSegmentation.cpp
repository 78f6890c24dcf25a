#include "state/library/BodyTextSegmentation.h"

#include "platform/Localization.h"
#include "records/CorvaneFormatters.h"
#include "state/library/TextGraphemes.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>

namespace BodyTextSegmentation {

namespace {

using TextGraphemes::count;
using TextGraphemes::left;
using TextGraphemes::trimBlanks;

constexpr std::array quoteBoundaryPrefixes{
    u"发件人:", u"发件人：", u"from:", u"原始邮件", u"-----原始邮件", u"-----original message",
    u"----- forwarded", u"------ forwarded", u"begin forwarded message", u"在 ",
};
constexpr std::array bodyLineBullets{u"• ", u"* ", u"· ", u"▪ ", u"▸ ", u"- ", u"— "};
constexpr std::array contactKeywords{
    u"电话", u"手机", u"传真", u"邮箱", u"地址", u"邮编", u"网址", u"postcode", u"tel",
    u"mobile", u"mob.", u"fax", u"phone", u"email", u"e-mail", u"add:", u"addr:", u"address",
};
constexpr std::array recipientLinePrefixes{
    u"收件人:", u"收件人：", u"抄送:", u"抄送：", u"密件抄送:", u"密件抄送：", u"to:", u"cc:", u"bcc:",
};
// Words of the footer list software appends to each message: the list's
// name, its address, the page or address to leave it.
constexpr std::array listFooterWords {u"mailing list", u"mailinglist", u"listinfo", u"unsubscribe",
                                      u"mailman",      u"list-",       u"lists.",   u"-request@",
                                      u"-leave@",      u"邮件列表",    u"退订",     u"取消订阅"};
constexpr std::array disclaimerSubjects{u"本邮件", u"本电子邮件", u"本通信", u"本信息"};
constexpr std::array disclaimerRestrictions{u"保密", u"机密", u"仅供", u"免责", u"删除"};

const QRegularExpression& regex(const char16_t* pattern)
{
    // Built once per pattern; matching a shared expression is safe from any thread.
    static thread_local QHash<const char16_t*, QRegularExpression> cache;
    auto found = cache.find(pattern);
    if (found == cache.end())
        found = cache.insert(pattern, QRegularExpression(QString::fromUtf16(pattern),
                                                         QRegularExpression::UseUnicodePropertiesOption));
    return *found;
}

template <typename Table>
bool startsWithAny(const QString& text, const Table& table)
{
    return std::any_of(table.begin(), table.end(), [&](const char16_t* p) { return text.startsWith(QStringView(p)); });
}

template <typename Table>
bool containsAny(const QString& text, const Table& table)
{
    return std::any_of(table.begin(), table.end(), [&](const char16_t* p) { return text.contains(QStringView(p)); });
}

// The lines from `first` to the end joined again.
QString joinLines(const QStringList& lines, qsizetype first, qsizetype end)
{
    QString joined;
    for (qsizetype i = first; i < end; ++i) {
        if (i > first)
            joined += u'\n';
        joined += lines.at(i);
    }
    return joined;
}

std::optional<std::pair<QString, QString>> splitAtMarker(const QString& text, const QString& marker)
{
    const qsizetype at = text.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    QString before = text.left(at).trimmed();
    QString after = text.mid(at + marker.size()).trimmed();
    if (before.isEmpty() || after.isEmpty())
        return std::nullopt;
    return std::pair{std::move(before), std::move(after)};
}

std::optional<std::pair<QString, QString>> cut(const QStringList& lines, int k, bool skipMarker)
{
    QString body = joinLines(lines, 0, k).trimmed();
    QString signature = joinLines(lines, skipMarker ? k + 1 : k, lines.size()).trimmed();
    if (body.isEmpty() || signature.isEmpty())
        return std::nullopt;
    return std::pair{std::move(body), std::move(signature)};
}

bool isUnderscoreRule(const QString& trimmed)
{
    return trimmed.size() >= 10 && std::all_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c == u'_'; });
}

// Whether the rule of underscores in line `rule` heads a mailing list's footer:
// a few lines of list text up to the end and nothing that opens a quote. List
// software writes the same rule under each message that some mail clients
// write above a quoted reply.
bool headsListFooter(const QStringList& lines, qsizetype rule)
{
    if (!isUnderscoreRule(trimBlanks(lines.at(rule))))
        return false;
    constexpr int footerLines = 8;
    int textLines = 0;
    bool listText = false;
    for (qsizetype i = rule + 1; i < lines.size(); ++i) {
        const QString t = trimBlanks(lines.at(i));
        if (t.isEmpty() || isUnderscoreRule(t))
            continue;
        if (++textLines > footerLines || isQuoteBoundary(t))
            return false;
        listText = listText || containsAny(t.toLower(), listFooterWords);
    }
    return listText;
}

} // namespace

QString quoteMarker()
{
    return QString(QChar(0xF0F1)) + QStringLiteral("QUOTE") + QChar(0xF0F1);
}

QString signatureMarker()
{
    return QString(QChar(0xF0F0)) + QStringLiteral("SIG") + QChar(0xF0F0);
}

QString stripSentinels(const QString& text)
{
    QString result = text;
    result.remove(signatureMarker());
    result.remove(quoteMarker());
    return result;
}

bool isQuoteBoundary(const QString& line)
{
    const QString t = trimBlanks(line);
    if (t.isEmpty())
        return false;
    if (t.startsWith(u'>'))
        return true;
    if (isUnderscoreRule(t))
        return true;
    const QString lower = t.toLower();
    for (const char16_t* p : quoteBoundaryPrefixes) {
        if (lower.startsWith(QStringView(p)) || t.startsWith(QStringView(p)))
            return QStringView(p) == u"在 " ? t.contains(u"写道") : true;
    }
    if (t.contains(u"写道") && regex(u"写道[:：]?\\s*$").match(t).hasMatch())
        return true;
    return lower.startsWith(u"on ") && regex(u"^on .{0,160}wrote:?\\s*$").match(lower).hasMatch();
}

std::pair<QString, std::optional<QString>> splitQuoted(const QString& text)
{
    if (auto split = splitAtMarker(text, quoteMarker()))
        return {split->first, split->second};
    const QStringList lines = text.split(u'\n');
    if (lines.size() < 2)
        return {text, std::nullopt};
    bool textAbove = !lines.first().trimmed().isEmpty();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (textAbove && isQuoteBoundary(lines.at(i)) && !headsListFooter(lines, i))
            return {joinLines(lines, 0, i).trimmed(), joinLines(lines, i, lines.size())};
        textAbove = textAbove || !lines.at(i).trimmed().isEmpty();
    }
    return {text, std::nullopt};
}

bool isDisclaimer(const QString& t)
{
    if (t.isEmpty())
        return false;
    if (containsAny(t, disclaimerSubjects) && containsAny(t, disclaimerRestrictions))
        return true;
    if (t.contains(u"免责声明") || t.contains(u"保密提示"))
        return true;
    if (t.startsWith(u"声明：") || t.startsWith(u"声明:"))
        return true;
    const QString lower = t.toLower();
    if (lower.contains(u"confidential")
        && (lower.contains(u"intended") || lower.contains(u"this e") || lower.contains(u"notice")))
        return true;
    return lower.startsWith(u"disclaimer");
}

bool isLikelyBodyLine(const QString& t)
{
    if (t.isEmpty())
        return false;
    if (regex(u"^\\d{1,4}[A-Za-z\\x{4E00}-\\x{9FFF}]").match(t).hasMatch())
        return true;
    if (regex(u"^[\\(（]?\\d{1,4}[\\)）\\.、]").match(t).hasMatch())
        return true;
    return startsWithAny(t, bodyLineBullets);
}

bool isContactLine(const QString& line)
{
    const QString t = trimBlanks(line);
    if (t.isEmpty() || count(t) >= 61)
        return false;
    if (startsWithAny(t.toLower(), contactKeywords))
        return true;
    return regex(u"^1[3-9]\\d{9}$").match(t).hasMatch();
}

int blockStart(const QStringList& lines, int from, int maxLookback)
{
    if (from <= 1)
        return from;
    int start = from;
    int steps = 0;
    const int limit = std::max(maxLookback, 0);
    for (;;) {
        if (steps == limit)
            return start;
        const QString above = trimBlanks(lines.at(start - 1));
        if (above.isEmpty() || isLikelyBodyLine(above))
            return start;
        --start;
        ++steps;
        if (start == 1)
            return 1;
    }
}

std::pair<QString, std::optional<QString>> splitSignature(const QString& text)
{
    if (auto split = splitAtMarker(text, signatureMarker()))
        return {split->first, split->second};
    const QStringList lines = text.split(u'\n');
    const int n = int(lines.size());
    if (n < 2)
        return {text, std::nullopt};
    for (int i = 1; i < n; ++i) {
        if (trimBlanks(lines.at(i)) == u"--") {
            if (auto result = cut(lines, i, true))
                return {result->first, result->second};
        }
    }
    for (int i = 1; i < n; ++i) {
        if (isDisclaimer(trimBlanks(lines.at(i)))) {
            if (auto result = cut(lines, blockStart(lines, i, 12), false))
                return {result->first, result->second};
        }
    }
    for (int i = 1; i < n; ++i) {
        if (!isContactLine(lines.at(i)))
            continue;
        int contacts = 0;
        for (int j = i; j < std::min(n, i + 6); ++j)
            contacts += isContactLine(lines.at(j)) ? 1 : 0;
        if (contacts >= 2) {
            if (auto result = cut(lines, blockStart(lines, i, 12), false))
                return {result->first, result->second};
        }
    }
    return {text, std::nullopt};
}

QString foldRecipientLines(const QString& text, int maxNames)
{
    static const QRegularExpression separators(QStringLiteral("[;；,，]"));
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) {
        const QString t = trimBlanks(line);
        const QString lower = t.toLower();
        const char16_t* prefix = nullptr;
        for (const char16_t* p : recipientLinePrefixes) {
            if (lower.startsWith(QStringView(p)) || t.startsWith(QStringView(p))) {
                prefix = p;
                break;
            }
        }
        if (!prefix)
            continue;
        const QString p = QString::fromUtf16(prefix);
        // A line that begins "To:" keeps its capital.
        const QString label = t.startsWith(p) ? p : left(t, count(p));
        const QString rest = trimBlanks(t.mid(label.size()));
        QStringList names;
        for (const QString& piece : rest.split(separators, Qt::SkipEmptyParts)) {
            const QString name = trimBlanks(piece);
            if (!name.isEmpty())
                names << name;
        }
        if (names.size() <= maxNames)
            continue;
        const QStringList shown = names.mid(0, maxNames);
        line = L("%@ %@  …及其他 %lld 个", {label, shown.join(u"；"), CorvaneFormatters::groupedCount(names.size() - maxNames)});
    }
    return lines.join(u'\n');
}

QList<Segment> parseQuotedSegments(const QString& text)
{
    QList<Segment> segments;
    if (text.isEmpty())
        return segments;
    const QString sig = signatureMarker();
    const QString quote = quoteMarker();
    qsizetype pos = 0;
    bool previousIsSignature = false;
    for (;;) {
        const qsizetype atSig = text.indexOf(sig, pos);
        const qsizetype atQuote = text.indexOf(quote, pos);
        qsizetype end = text.size();
        bool last = true;
        bool nextIsSignature = false;
        qsizetype nextPos = text.size();
        if (atSig >= 0 || atQuote >= 0) {
            last = false;
            nextIsSignature = atSig >= 0 && (atQuote < 0 || atSig < atQuote);
            end = nextIsSignature ? atSig : atQuote;
            nextPos = end + (nextIsSignature ? sig.size() : quote.size());
        }
        const SegmentStyle style = previousIsSignature ? SegmentStyle::quotedSignature : SegmentStyle::quoted;
        const QString chunk = text.mid(pos, end - pos).trimmed();
        if (!chunk.isEmpty()) {
            if (!segments.isEmpty())
                segments.append({QStringLiteral("\n\n"), style});
            segments.append({chunk, style});
        }
        pos = nextPos;
        if (last || pos >= text.size())
            break;
        previousIsSignature = nextIsSignature;
    }
    return segments;
}

PreviewText splitForPreview(const QString& text)
{
    PreviewText result;
    result.hasText = !text.isEmpty();
    auto [main, quoted] = splitQuoted(text);
    auto [body, signature] = splitSignature(main);
    result.bodyText = stripSentinels(body).trimmed();
    if (signature)
        result.signatureText = stripSentinels(*signature).trimmed();
    result.quotedText = std::move(quoted);
    return result;
}

bool canCollapse(const PreviewText& text, bool searching)
{
    return !searching && text.quotedText.has_value();
}

QList<Segment> previewSegments(const PreviewText& text, bool searching, bool quotedExpanded,
                               bool quotedRecipientsExpanded)
{
    QList<Segment> segments{{text.bodyText, SegmentStyle::body}};
    if (text.signatureText && !text.signatureText->isEmpty()) {
        segments.append({L("\n\n──────────  签名  ──────────\n"), SegmentStyle::signature});
        segments.append({*text.signatureText, SegmentStyle::signature});
    }
    const bool showQuoted = text.quotedText && (searching || quotedExpanded);
    if (showQuoted && !text.quotedText->isEmpty()) {
        // While searching no control to unfold them is shown: the names stay folded.
        const QString quoted = quotedRecipientsExpanded && !searching ? *text.quotedText
                                                                      : foldRecipientLines(*text.quotedText, 4);
        segments.append({L("\n\n──────────  引用的历史邮件  ──────────\n"), SegmentStyle::quotedHeader});
        segments.append(parseQuotedSegments(quoted));
    }
    return segments;
}

} // namespace BodyTextSegmentation
