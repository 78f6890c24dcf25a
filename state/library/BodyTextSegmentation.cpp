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

// The lines of a body as views into its text: a body of megabytes has
// hundreds of thousands of them, and the rules keep none.
using Lines = QList<QStringView>;

constexpr QStringView quoteMarkerText = u"\uF0F1QUOTE\uF0F1";
constexpr QStringView signatureMarkerText = u"\uF0F0SIG\uF0F0";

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
bool startsWithAny(QStringView text, const Table& table)
{
    return std::any_of(table.begin(), table.end(), [&](const char16_t* p) { return text.startsWith(QStringView(p)); });
}

template <typename Table>
bool containsAny(QStringView text, const Table& table)
{
    return std::any_of(table.begin(), table.end(), [&](const char16_t* p) { return text.contains(QStringView(p)); });
}

// The lines from `first` to the end joined again.
QString joinLines(const Lines& lines, qsizetype first, qsizetype end)
{
    qsizetype size = std::max<qsizetype>(end - first - 1, 0);
    for (qsizetype i = first; i < end; ++i)
        size += lines.at(i).size();
    QString joined;
    joined.reserve(size);
    for (qsizetype i = first; i < end; ++i) {
        if (i > first)
            joined += u'\n';
        joined += lines.at(i);
    }
    return joined;
}

// Lines `first` to `end` of a text split at its line breaks, joined again: the
// stretch of the text they cover.
QStringView spanOf(const Lines& lines, qsizetype first, qsizetype end)
{
    if (first >= end)
        return {};
    return QStringView(lines.at(first).begin(), lines.at(end - 1).end());
}

// A text cut in two, as views into it: a part is copied only where a caller
// keeps it, so a body of megabytes is not copied on its way through the cuts.
using Halves = std::optional<std::pair<QStringView, QStringView>>;

Halves splitAtMarker(QStringView text, QStringView marker)
{
    // Looking for one character is several times faster than for the marker,
    // and most bodies hold none.
    if (!text.contains(marker.front()))
        return std::nullopt;
    const qsizetype at = text.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    const QStringView before = text.left(at).trimmed();
    const QStringView after = text.mid(at + marker.size()).trimmed();
    if (before.isEmpty() || after.isEmpty())
        return std::nullopt;
    return std::pair {before, after};
}

// `lines` split at line breaks only.
Halves cut(const Lines& lines, int k, bool skipMarker)
{
    const QStringView body = spanOf(lines, 0, k).trimmed();
    const QStringView signature = spanOf(lines, skipMarker ? k + 1 : k, lines.size()).trimmed();
    if (body.isEmpty() || signature.isEmpty())
        return std::nullopt;
    return std::pair {body, signature};
}

bool isUnderscoreRule(QStringView trimmed)
{
    return trimmed.size() >= 10 && std::all_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c == u'_'; });
}

// Whether a line is passed over when looking for a footer's text.
bool blankOrRule(QStringView line)
{
    const QStringView t = trimBlanks(line);
    return t.isEmpty() || isUnderscoreRule(t);
}

// Whether the lines below line `rule` are a mailing list's footer: a few lines
// of list text up to the end and nothing that opens a quote.
bool listTextBelow(const Lines& lines, qsizetype rule)
{
    constexpr int footerLines = 8;
    int textLines = 0;
    bool listText = false;
    for (qsizetype i = rule + 1; i < lines.size(); ++i) {
        if (blankOrRule(lines.at(i)))
            continue;
        const QStringView t = trimBlanks(lines.at(i));
        if (++textLines > footerLines || isQuoteBoundary(t))
            return false;
        listText = listText || containsAny(t.toString().toLower(), listFooterWords);
    }
    return listText;
}

// Whether the rule of underscores in a line heads a mailing list's footer.
// List software writes the same rule under each message that some mail
// clients write above a quoted reply. Asked of the lines from the top down:
// rules with nothing but blank lines and rules between them have the same
// text below them, so a long run of rules is read once, not once a rule.
class ListFooterRules {
public:
    explicit ListFooterRules(const Lines& lines)
        : m_lines(lines)
    {
    }

    bool headsFooter(qsizetype rule)
    {
        if (!isUnderscoreRule(trimBlanks(m_lines.at(rule))))
            return false;
        if (rule < m_runStart || rule >= m_runEnd) {
            m_runStart = rule;
            m_runEnd = rule + 1;
            while (m_runEnd < m_lines.size() && blankOrRule(m_lines.at(m_runEnd)))
                ++m_runEnd;
            m_heads = listTextBelow(m_lines, rule);
        }
        return m_heads;
    }

private:
    const Lines& m_lines;
    // The run of blank lines and rules the last rule asked about stands in.
    qsizetype m_runStart = 0;
    qsizetype m_runEnd = 0;
    bool m_heads = false;
};

bool hasSentinels(QStringView text)
{
    return text.contains(QChar(0xF0F0)) || text.contains(QChar(0xF0F1));
}

// A body's lines with the text each shows to the reader, for the line tests.
// The rules look at most lines several times: each line's text is worked
// out once, and only a line that carries a marker is copied.
class BodyLines {
public:
    explicit BodyLines(Lines lines)
        : m_lines(std::move(lines))
    {
        m_shown.reserve(m_lines.size());
        for (QStringView line : std::as_const(m_lines)) {
            if (hasSentinels(line)) {
                m_stripped.append(stripSentinels(line.toString()));
                line = m_stripped.constLast();
            }
            m_shown.append(trimBlanks(line));
        }
    }

    qsizetype size() const { return m_lines.size(); }
    QStringView at(qsizetype i) const { return m_lines.at(i); }
    QStringView shown(qsizetype i) const { return m_shown.at(i); }
    // Most bodies carry no marker at all: their lines are not searched for one.
    bool holds(qsizetype i, QStringView marker) const
    {
        return !m_stripped.isEmpty() && m_lines.at(i).contains(marker);
    }
    const Lines& all() const { return m_lines; }

private:
    Lines m_lines;
    Lines m_shown;
    // The shown text of the lines with a marker; m_shown views into it.
    QStringList m_stripped;
};

qsizetype nextTextLine(const BodyLines& lines, qsizetype from)
{
    while (from < lines.size() && lines.shown(from).isEmpty())
        ++from;
    return from;
}

bool quotedLineAt(const BodyLines& lines, qsizetype i)
{
    return i < lines.size() && lines.shown(i).startsWith(u'>');
}

// The footer list software puts below every message, so also below a reply's
// quoted history: from `from` to the end, under a rule of its own (Mailman's
// underscores, a row of hyphens, the "--" of a signature).
bool listFooterFrom(const BodyLines& lines, qsizetype from)
{
    const qsizetype rule = nextTextLine(lines, from);
    if (rule >= lines.size())
        return false;
    const QStringView t = lines.shown(rule);
    const bool ruleLine = t == u"--" || isUnderscoreRule(t)
        || (t.size() >= 10 && std::all_of(t.cbegin(), t.cend(), [](QChar c) { return c == u'-'; }));
    return ruleLine && listTextBelow(lines.all(), rule);
}

// The line a mail client writes above the lines it quotes: "On … wrote:",
// "Ann <ann@example.com> wrote:", "… said:", "在 … 写道：", "Le … a écrit :",
// "Am … schrieb Ann:", or any other line that opens quoted history.
bool isAttribution(QStringView t)
{
    if (t.isEmpty() || t.startsWith(u'>'))
        return false;
    if (isQuoteBoundary(t))
        return true;
    // The expression ends in a colon: a line without one is rejected
    // without running it, as most lines of a long body are.
    if (!t.contains(u':') && !t.contains(u'：'))
        return false;
    return regex(u"(?i)(\\b(wrote|writes|said|says)|a écrit|\\bschrieb\\b.{0,200}|写道|寫道)\\s*[:：]\\s*$")
        .match(t)
        .hasMatch();
}

// Where the quote whose first quoted line is `quoted` begins: at the line that
// names its writer, when the writer's text above ends with one (blank lines
// between allowed), else at the quoted line. A client that wraps a long
// "On … wrote:" leaves its first half on the line above.
qsizetype quoteStart(const BodyLines& lines, qsizetype ownStart, qsizetype quoted)
{
    qsizetype above = quoted - 1;
    while (above >= ownStart && lines.shown(above).isEmpty())
        --above;
    if (above < ownStart || !isAttribution(lines.shown(above)))
        return quoted;
    if (above - 1 >= ownStart) {
        const QString first = lines.shown(above - 1).toString().toLower();
        const QString joined = first + u' ' + lines.shown(above).toString().toLower();
        if (first.startsWith(u"on ") && !isAttribution(first)
            && regex(u"^on .{0,160}wrote:?\\s*$").match(joined).hasMatch())
            return above - 1;
    }
    return above;
}

// Whether a character takes two columns in a mail client's fixed-width view,
// as Chinese, Japanese and Korean characters and their punctuation do.
bool isWide(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3)
        || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60)
        || (u >= 0xFFE0 && u <= 0xFFE6);
}

// How wide a line looks in a mail client's fixed-width view.
qsizetype columns(QStringView text)
{
    return text.size() + std::count_if(text.cbegin(), text.cend(), isWide);
}

bool endsSentence(QStringView t)
{
    return !t.isEmpty() && QStringView(u".!?。！？…:：;；").contains(t.back());
}

// How many ">" a quoted line begins with, blanks between them allowed.
qsizetype quoteDepth(QStringView shown)
{
    qsizetype depth = 0;
    for (const QChar c : shown) {
        if (c == u'>')
            ++depth;
        else if (c != u' ')
            break;
    }
    return depth;
}

// A quoted line's text after its ">" marks.
QStringView afterQuoteMarks(QStringView shown)
{
    qsizetype at = 0;
    while (at < shown.size() && (shown.at(at) == u'>' || shown.at(at) == u' '))
        ++at;
    return shown.mid(at);
}

// Whether a wrap could have cut the line: it has a blank between two words,
// or Chinese text, which wraps between any two characters. A long link
// cannot be cut and tells nothing about the width.
bool breakable(QStringView shown)
{
    const QStringView text = afterQuoteMarks(shown);
    return text.contains(u' ') || std::any_of(text.cbegin(), text.cend(), isWide);
}

// The width a client wrapped the lines it sent at, as far as its quoted lines
// tell: the widest of them that a wrap could have cut, leaving out lines too
// long for any wrap.
qsizetype wrapWidth(const BodyLines& lines)
{
    constexpr qsizetype widestWrap = 80;
    qsizetype width = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).startsWith(u'>'))
            continue;
        const QStringView shown = lines.shown(i);
        const qsizetype w = columns(shown);
        if (w <= widestWrap && w > width && breakable(shown))
            width = w;
    }
    return width;
}

// The columns of the first word of a line; in Chinese, of its first character.
qsizetype firstWordColumns(QStringView t)
{
    const qsizetype space = t.indexOf(u' ');
    return columns(t.left(isWide(t.front()) ? 1 : (space < 0 ? t.size() : space)));
}

// Whether a line ends in a word no sentence ends in, an article or "and":
// what follows it is the rest of the same sentence. A capital letter alone
// names something ("plan A") and may end one.
bool endsInALeadingWord(QStringView t)
{
    static constexpr std::array leadingWords {u"the",   u"a",     u"an",    u"and",   u"or",  u"of",   u"der",
                                              u"die",   u"das",   u"den",   u"dem",   u"des", u"ein",  u"eine",
                                              u"einen", u"einem", u"einer", u"eines", u"und", u"oder", u"le",
                                              u"la",    u"les",   u"un",    u"une",   u"et",  u"ou",   u"du"};
    const qsizetype space = t.lastIndexOf(u' ');
    if (space == t.size() - 2 && t.back().isUpper())
        return false;
    const QString last = t.mid(space + 1).toString().toLower();
    return std::any_of(leadingWords.begin(), leadingWords.end(), [&](const char16_t* w) { return last == w; });
}

// A letter or a number that names an item or an appendix ("A.", "12."): no
// sentence of its own, though it ends in a full stop.
bool isItemLabel(QStringView t)
{
    return regex(u"^(\\p{Lu}|\\d{1,3})\\.$").match(t).hasMatch();
}

// Whether a line ends in a word that an item's letter or number follows
// ("appendix", "section", "plan"): a label below it closes that line's sentence.
bool endsInALabelledWord(QStringView t)
{
    static constexpr std::array labelledWords {
        u"appendix",  u"annex",   u"section", u"chapter", u"figure",  u"table",  u"step",      u"item",
        u"page",      u"option",  u"plan",    u"part",    u"version", u"anhang", u"abschnitt", u"kapitel",
        u"abbildung", u"tabelle", u"schritt", u"punkt",   u"seite",   u"teil",   u"annexe",    u"chapitre",
    };
    const QString last = t.mid(t.lastIndexOf(u' ') + 1).toString().toLower();
    return std::any_of(labelledWords.begin(), labelledWords.end(), [&](const char16_t* w) { return last == w; });
}

// A line without the bracket or quotation mark it opens with: "(that's" goes
// on a sentence as "that's" does.
QStringView withoutOpeningMark(QStringView t)
{
    return t.size() > 1 && QStringView(u"(\"'[“‘«").contains(t.front()) ? t.mid(1) : t;
}

// Whether a line says no more than a yes, a no or a thanks ("sure", "not
// yet", "ok!", "好的"): what a replier writes on a line of its own right
// below a question. Words that often end a line in the middle of a sentence
// ("ja", a single Chinese character) are left out: a wrap cuts them off.
bool readsAsAYesOrNo(QStringView t)
{
    static constexpr std::array answers {
        u"yes",       u"no",          u"ok",           u"okay",       u"sure",      u"agreed",   u"done",
        u"fine",      u"thanks",      u"thank you",    u"yes please", u"no thanks", u"not yet",  u"of course",
        u"will do",   u"sounds good", u"me too",       u"yep",        u"nope",      u"yeah",     u"correct",
        u"exactly",   u"indeed",      u"absolutely",   u"noted",      u"no idea",   u"not sure", u"sure thing",
        u"ok thanks", u"yes thanks",  u"works for me", u"good idea",  u"nein",      u"oui",      u"d'accord",
        u"好的",      u"可以",        u"同意",         u"收到",       u"没问题",    u"是的",     u"谢谢",
        u"还没有",
    };
    QString said = t.toString().toLower();
    while (!said.isEmpty() && QStringView(u".!,~。！，").contains(said.back()))
        said.chop(1);
    return std::any_of(answers.begin(), answers.end(), [&](const char16_t* a) { return said == a; });
}

// Finds the lines a client's hard wrap cut off quoted lines. A client that
// wraps what it sends at a fixed width, after putting "> " before each line it
// quotes, moves the words that no longer fit onto a line of their own without
// the "> ". Only positive evidence folds such a line: it hangs directly off a
// quoted line about as wide as the wrap, it is a few words whose first would
// not have fitted on it, and the sentence runs through it: from the quoted
// line above, open, into the quoted line below, or into that line in lower
// case. A line that only closes the open sentence of the quoted line above
// (in lower case, a Chinese line going on without a break, an item's letter)
// folds only where the same message shows such wraps elsewhere and the two
// lines together are no wider than the lines the quoted writer sent. Anything
// else is what the writer wrote: an answer starts a sentence of its own, or
// says no more than a yes or a no.
class WrapTails {
public:
    explicit WrapTails(const BodyLines& lines)
        : m_lines(lines)
    {
    }

    // Whether line `at` is the end of the quoted line above it.
    bool at(qsizetype at)
    {
        const std::optional<Tail> tail = wrappedOff(at);
        if (!tail || tail->goesOn)
            return tail.has_value();
        if (!tail->likely)
            return false;
        if (m_sentWidth < 0)
            weighEvidence();
        return m_wrapsElsewhere && tail->original <= m_sentWidth;
    }

private:
    struct Tail {
        // The sentence runs from the quoted line above through the line into
        // the quoted line below.
        bool goesOn = false;
        // The line closes the sentence the quoted line above left open, or
        // begins one that the quoted line below goes on with.
        bool likely = false;
        // The columns of the quoted writer's line, before the quote marks
        // and the wrap.
        qsizetype original = 0;
    };

    // A yes or a no right below a quoted line is an answer, also between two
    // halves of one quoted sentence, where it reads like that sentence's
    // middle: the widths cannot tell "sure" from the last word of the quoted
    // writer's line, as writers also break lines by hand, and a hidden
    // answer is worse than a wrapped word left showing.
    std::optional<Tail> wrappedOff(qsizetype at)
    {
        std::optional<Tail> tail = candidate(at);
        if (tail && readsAsAYesOrNo(m_lines.shown(at)))
            tail.reset();
        return tail;
    }

    std::optional<Tail> candidate(qsizetype at)
    {
        constexpr qsizetype wrappedColumns = 50;
        constexpr qsizetype fragmentColumns = 24;
        constexpr qsizetype fragmentSpaces = 2;
        // Most lines below a quoted line are quoted too, or blank.
        if (at < 1 || at >= m_lines.size() || m_lines.at(at).isEmpty() || m_lines.at(at).startsWith(u'>')
            || !quotedLineAt(m_lines, at - 1) || m_lines.holds(at, quoteMarkerText)
            || m_lines.holds(at, signatureMarkerText))
            return std::nullopt;
        const QStringView t = m_lines.shown(at);
        if (t.isEmpty() || t.startsWith(u'>'))
            return std::nullopt;
        const QStringView above = m_lines.shown(at - 1);
        const qsizetype q = columns(above);
        // The widths reject most answers below a quote before the costlier
        // test for a line that names a writer.
        if (q < wrappedColumns || columns(t) > fragmentColumns || t.count(u' ') > fragmentSpaces || isAttribution(t))
            return std::nullopt;
        if (m_width < 0)
            m_width = wrapWidth(m_lines);
        // Chinese wraps between two characters, with no blank to drop.
        const bool chinese = isWide(above.back()) && isWide(t.front());
        const qsizetype joint = chinese ? 0 : 1;
        const QStringView word = withoutOpeningMark(t);
        if (q + joint + firstWordColumns(t) <= m_width || !(chinese || word.front().isLetterOrNumber()))
            return std::nullopt;
        const bool open = !endsSentence(above);
        const bool closes = endsSentence(t);
        const qsizetype below = at + 1;
        const qsizetype depth = quoteDepth(above);
        const bool quoteGoesOn = quotedLineAt(m_lines, below) && quoteDepth(m_lines.shown(below)) == depth;
        const QStringView next = quoteGoesOn ? afterQuoteMarks(m_lines.shown(below)) : QStringView();
        const bool nextInLowerCase = !next.isEmpty() && next.front().isLower();
        const QStringView resumed = quoteGoesOn || closes ? QStringView() : resumedQuote(at, depth);
        Tail tail;
        // The quoted sentence runs through the line: from the quoted line
        // above, or from the line itself when it leaves it open on an
        // article or "and", on into the quoted line below it or, where the
        // writer answered in the middle of that sentence, into the quoted
        // line that goes on below the answer.
        tail.goesOn = (quoteGoesOn && !closes && (open || nextInLowerCase))
            || (endsInALeadingWord(above) && (!closes || !t.contains(u' ')))
            || (!closes && endsInALeadingWord(t) && (open || quoteGoesOn || !resumed.isEmpty()))
            || (!resumed.isEmpty() && resumed.front().isLower()) || (isItemLabel(t) && endsInALabelledWord(above));
        tail.likely = (open && (word.front().isLower() || chinese || isItemLabel(t))) || (quoteGoesOn && !closes);
        tail.original = columns(afterQuoteMarks(above)) + joint + columns(t);
        return tail;
    }

    // The quoted line at `depth` the quote goes on with a few lines below
    // line `at`, under the writer's lines right below it: an answer written
    // in the middle of a quoted sentence. None where the line right below
    // goes on in lower case, as the second line of one answer would, unless
    // it is a yes or a no of its own.
    QStringView resumedQuote(qsizetype at, qsizetype depth) const
    {
        constexpr qsizetype answerLines = 6;
        const qsizetype under = at + 1;
        if (under >= m_lines.size())
            return {};
        const QStringView first = m_lines.shown(under);
        if (!first.isEmpty() && (first.startsWith(u'>') || (first.front().isLower() && !readsAsAYesOrNo(first))))
            return {};
        const qsizetype end = std::min(m_lines.size(), under + 1 + answerLines);
        for (qsizetype i = under; i < end; ++i) {
            const QStringView shown = m_lines.shown(i);
            if (m_lines.holds(i, quoteMarkerText) || isAttribution(shown))
                return {};
            if (shown.startsWith(u'>'))
                return quoteDepth(shown) == depth ? afterQuoteMarks(shown) : QStringView();
        }
        return {};
    }

    // Whether lines elsewhere in the message are wrapped tails beyond doubt,
    // and how wide the quoted writer's lines were: as wide as mail's lines
    // should be, or as the widest of them such a tail ends.
    void weighEvidence()
    {
        constexpr qsizetype mailLineColumns = 78;
        m_sentWidth = mailLineColumns;
        for (qsizetype i = 1; i < m_lines.size(); ++i) {
            const std::optional<Tail> tail = wrappedOff(i);
            if (tail && tail->goesOn) {
                m_wrapsElsewhere = true;
                m_sentWidth = std::max(m_sentWidth, tail->original);
            }
        }
    }

    const BodyLines& m_lines;
    // Worked out once, at the first line that could be a tail.
    qsizetype m_width = -1;
    // Worked out once, at the first line that only closes a sentence.
    qsizetype m_sentWidth = -1;
    bool m_wrapsElsewhere = false;
};

// A stretch of lines of the body: the writer's, a quote (the lines that name
// its writer and the quoted lines), or quoted history that runs to the end.
struct Block {
    enum class Kind { own, quote, history };
    Kind kind;
    qsizetype first;
    qsizetype end;
};

// The body's lines in reading order. Lines quoted with ">" make a quote
// wherever they stand, the first line included: a reply written below what it
// answers begins with one. Any other start of quoted history (a quote marker,
// a forwarded or Outlook header, "On … wrote:" above text that is not quoted
// line by line) ends the writer's text, once some text stands above it.
QList<Block> readingBlocks(const BodyLines& lines)
{
    QList<Block> blocks;
    const qsizetype n = lines.size();
    qsizetype ownStart = 0;
    bool textAbove = false;
    WrapTails wrapTails(lines);
    ListFooterRules footerRules(lines.all());
    const auto closeOwn = [&](qsizetype end) {
        if (end > ownStart)
            blocks.append({Block::Kind::own, ownStart, end});
    };
    for (qsizetype i = 0; i < n;) {
        const QStringView t = lines.shown(i);
        if (t.startsWith(u'>')) {
            const qsizetype start = quoteStart(lines, ownStart, i);
            qsizetype end = i + 1;
            for (;;) {
                if (wrapTails.at(end))
                    ++end;
                const qsizetype next = nextTextLine(lines, end);
                if (!quotedLineAt(lines, next))
                    break;
                end = next + 1;
            }
            closeOwn(start);
            blocks.append({Block::Kind::quote, start, end});
            ownStart = i = end;
            textAbove = true;
            continue;
        }
        const bool opensHistory = lines.holds(i, quoteMarkerText) || isQuoteBoundary(t);
        // A line that names the writer of quoted lines below it goes with them.
        if (textAbove && opensHistory && !footerRules.headsFooter(i)
            && !quotedLineAt(lines, nextTextLine(lines, i + 1))) {
            closeOwn(i);
            blocks.append({Block::Kind::history, i, n});
            return blocks;
        }
        textAbove = textAbove || !t.isEmpty();
        ++i;
    }
    closeOwn(n);
    return blocks;
}

// The lines of the text, a quote marker inside a line starting a line of its own.
Lines linesAtQuoteMarkers(QStringView text)
{
    if (!text.contains(quoteMarkerText.front()))
        return text.split(u'\n');
    Lines lines;
    for (QStringView line : text.split(u'\n')) {
        for (qsizetype at = line.indexOf(quoteMarkerText, 1); at > 0; at = line.indexOf(quoteMarkerText, 1)) {
            lines.append(line.left(at));
            line = line.mid(at);
        }
        lines.append(line);
    }
    return lines;
}

bool blankLines(const BodyLines& lines, qsizetype first, qsizetype end)
{
    for (qsizetype i = first; i < end; ++i) {
        if (!lines.shown(i).isEmpty())
            return false;
    }
    return true;
}

QString shownText(const QString& text)
{
    return stripSentinels(text).trimmed();
}

QString shownText(QStringView text)
{
    return hasSentinels(text) ? shownText(text.toString()) : text.trimmed().toString();
}

std::pair<QStringView, std::optional<QStringView>> quotedSplit(QStringView text);
std::pair<QStringView, std::optional<QStringView>> signatureSplit(QStringView text);

// The split of a reply whose quoted history runs to its end below all of the
// writer's text.
PreviewText splitAboveHistory(const QString& text)
{
    PreviewText result;
    result.hasText = !text.isEmpty();
    auto [main, quoted] = quotedSplit(text);
    if (quoted) {
        // The line that names the quote's writer ("Ann wrote:") is no
        // boundary of its own: it opens the history below it, not closes the
        // writer's text.
        const BodyLines mainLines(main.split(u'\n'));
        const qsizetype start = quoteStart(mainLines, 0, mainLines.size());
        if (start < mainLines.size() && !blankLines(mainLines, 0, start)) {
            const QStringView naming = spanOf(mainLines.all(), start, mainLines.size());
            QString history;
            history.reserve(naming.size() + 1 + quoted->size());
            history.append(naming).append(u'\n').append(*quoted);
            result.quotedText = std::move(history);
            main = spanOf(mainLines.all(), 0, start).trimmed();
        } else {
            result.quotedText = quoted->toString();
        }
    }
    const auto [body, signature] = signatureSplit(main);
    result.bodyText = shownText(body);
    if (signature)
        result.signatureText = shownText(*signature);
    return result;
}

} // namespace

QString quoteMarker()
{
    return quoteMarkerText.toString();
}

QString signatureMarker()
{
    return signatureMarkerText.toString();
}

QString stripSentinels(const QString& text)
{
    // Most text carries no marker: it stays shared, not copied.
    if (!hasSentinels(text))
        return text;
    QString result = text;
    result.remove(signatureMarker());
    result.remove(quoteMarker());
    return result;
}

bool isQuoteBoundary(QStringView line)
{
    const QStringView t = trimBlanks(line);
    if (t.isEmpty())
        return false;
    if (t.startsWith(u'>'))
        return true;
    if (isUnderscoreRule(t))
        return true;
    // Only a line that begins with one of these characters begins with a
    // prefix below or "on " in any case (no other character lowers to them):
    // lowering every line of a long body was most of its cost.
    QString lower;
    if (QStringView(u"发原在-fFbBoO").contains(t.front())) {
        lower = t.toString().toLower();
        for (const char16_t* p : quoteBoundaryPrefixes) {
            if (lower.startsWith(QStringView(p)) || t.startsWith(QStringView(p)))
                return QStringView(p) == u"在 " ? t.contains(u"写道") : true;
        }
    }
    if (t.contains(u"写道") && regex(u"写道[:：]?\\s*$").match(t).hasMatch())
        return true;
    return lower.startsWith(u"on ") && regex(u"^on .{0,160}wrote:?\\s*$").match(lower).hasMatch();
}

namespace {

// The two halves as the callers outside keep them.
std::pair<QString, std::optional<QString>> copied(const std::pair<QStringView, std::optional<QStringView>>& halves)
{
    std::optional<QString> second;
    if (halves.second)
        second = halves.second->toString();
    return {halves.first.toString(), std::move(second)};
}

std::pair<QStringView, std::optional<QStringView>> quotedSplit(QStringView text)
{
    if (auto split = splitAtMarker(text, quoteMarkerText))
        return {split->first, split->second};
    const Lines lines = text.split(u'\n');
    if (lines.size() < 2)
        return {text, std::nullopt};
    bool textAbove = !lines.first().trimmed().isEmpty();
    ListFooterRules footerRules(lines);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (textAbove && isQuoteBoundary(lines.at(i)) && !footerRules.headsFooter(i))
            return {spanOf(lines, 0, i).trimmed(), spanOf(lines, i, lines.size())};
        textAbove = textAbove || !lines.at(i).trimmed().isEmpty();
    }
    return {text, std::nullopt};
}

} // namespace

std::pair<QString, std::optional<QString>> splitQuoted(const QString& text)
{
    return copied(quotedSplit(text));
}

bool isDisclaimer(QStringView t)
{
    if (t.isEmpty())
        return false;
    if (containsAny(t, disclaimerSubjects) && containsAny(t, disclaimerRestrictions))
        return true;
    if (t.contains(u"免责声明") || t.contains(u"保密提示"))
        return true;
    if (t.startsWith(u"声明：") || t.startsWith(u"声明:"))
        return true;
    const QString lower = t.toString().toLower();
    if (lower.contains(u"confidential")
        && (lower.contains(u"intended") || lower.contains(u"this e") || lower.contains(u"notice")))
        return true;
    return lower.startsWith(u"disclaimer");
}

bool isLikelyBodyLine(QStringView t)
{
    if (t.isEmpty())
        return false;
    if (regex(u"^\\d{1,4}[A-Za-z\\x{4E00}-\\x{9FFF}]").match(t).hasMatch())
        return true;
    if (regex(u"^[\\(（]?\\d{1,4}[\\)）\\.、]").match(t).hasMatch())
        return true;
    return startsWithAny(t, bodyLineBullets);
}

bool isContactLine(QStringView line)
{
    const QStringView t = trimBlanks(line);
    if (t.isEmpty())
        return false;
    const bool contact
        = startsWithAny(t.toString().toLower(), contactKeywords) || regex(u"^1[3-9]\\d{9}$").match(t).hasMatch();
    // Counting characters takes a boundary finder on Chinese text: only a
    // line that reads as a contact line is counted.
    return contact && count(t.toString()) < 61;
}

namespace {

template <typename LineList>
int blockStartIn(const LineList& lines, int from, int maxLookback)
{
    if (from <= 1)
        return from;
    int start = from;
    int steps = 0;
    const int limit = std::max(maxLookback, 0);
    for (;;) {
        if (steps == limit)
            return start;
        const QStringView above = trimBlanks(QStringView(lines.at(start - 1)));
        if (above.isEmpty() || isLikelyBodyLine(above))
            return start;
        --start;
        ++steps;
        if (start == 1)
            return 1;
    }
}

} // namespace

int blockStart(const QStringList& lines, int from, int maxLookback)
{
    return blockStartIn(lines, from, maxLookback);
}

namespace {

std::pair<QStringView, std::optional<QStringView>> signatureSplit(QStringView text)
{
    if (auto split = splitAtMarker(text, signatureMarkerText))
        return {split->first, split->second};
    const Lines lines = text.split(u'\n');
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
            if (auto result = cut(lines, blockStartIn(lines, i, 12), false))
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
            if (auto result = cut(lines, blockStartIn(lines, i, 12), false))
                return {result->first, result->second};
        }
    }
    return {text, std::nullopt};
}

} // namespace

std::pair<QString, std::optional<QString>> splitSignature(const QString& text)
{
    return copied(signatureSplit(text));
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
    const BodyLines lines(linesAtQuoteMarkers(text));
    const QList<Block> blocks = readingBlocks(lines);
    const auto writersText
        = [&](const Block& b) { return b.kind == Block::Kind::own && !blankLines(lines, b.first, b.end); };
    // A list's footer below the last quote is no answer to it.
    qsizetype end = blocks.size();
    const bool footer = end >= 2 && blocks.last().kind == Block::Kind::own
        && blocks.at(end - 2).kind == Block::Kind::quote && listFooterFrom(lines, blocks.last().first);
    if (footer)
        --end;
    qsizetype lastOwn = end - 1;
    while (lastOwn >= 0 && !writersText(blocks.at(lastOwn)))
        --lastOwn;
    qsizetype firstQuote = 0;
    while (firstQuote < end && blocks.at(firstQuote).kind == Block::Kind::own)
        ++firstQuote;
    // Nothing answered and no footer: the writer's text stands above its
    // quoted history, or there is nothing but quoted text.
    if (lastOwn < 0 || (firstQuote > lastOwn && !footer))
        return splitAboveHistory(text);

    PreviewText result;
    result.hasText = true;
    const auto joined = [&](qsizetype first, qsizetype last) {
        return joinLines(lines.all(), blocks.at(first).first, blocks.at(last).end);
    };
    QString opening = firstQuote > 0 ? joined(0, firstQuote - 1) : QString();
    result.passages.reserve(std::max<qsizetype>(lastOwn - firstQuote + 1, 0));
    for (qsizetype b = firstQuote; b <= lastOwn; ++b) {
        if (blocks.at(b).kind == Block::Kind::quote) {
            // Quotes with nothing but blank lines between them read as one.
            qsizetype last = b;
            for (;;) {
                if (last + 1 <= lastOwn && blocks.at(last + 1).kind == Block::Kind::quote)
                    last += 1;
                else if (last + 2 <= lastOwn && !writersText(blocks.at(last + 1))
                         && blocks.at(last + 2).kind == Block::Kind::quote)
                    last += 2;
                else
                    break;
            }
            result.passages.append({Passage::Kind::quote, joined(b, last)});
            b = last;
        } else if (writersText(blocks.at(b))) {
            result.passages.append({Passage::Kind::answer, joined(b, b)});
        }
    }
    // The signature closes the writer's last text: the last answer, or the
    // opening text above quoted history.
    QString& closing = result.passages.isEmpty() ? opening : result.passages.last().text;
    const auto [body, signature] = signatureSplit(closing);
    if (signature)
        result.signatureText = shownText(*signature);
    // The body is a stretch of the closing text: as long, it is all of it.
    if (body.size() != closing.size())
        closing = body.toString();
    result.bodyText = shownText(opening);
    for (Passage& passage : result.passages) {
        if (passage.kind == Passage::Kind::answer)
            passage.text = shownText(passage.text);
    }
    if (lastOwn + 1 < end) {
        const QString history = joined(lastOwn + 1, end - 1);
        if (!shownText(history).isEmpty())
            result.quotedText = history;
    }
    if (footer)
        result.footerText = shownText(joined(end, end));
    return result;
}

qsizetype quotedLength(const PreviewText& text)
{
    qsizetype length = text.quotedText ? text.quotedText->size() : 0;
    for (const Passage& passage : text.passages) {
        if (passage.kind == Passage::Kind::quote)
            length += passage.text.size();
    }
    return length;
}

bool canCollapse(const PreviewText& text, bool searching)
{
    const bool quotes = std::any_of(text.passages.cbegin(), text.passages.cend(),
                                    [](const Passage& p) { return p.kind == Passage::Kind::quote; });
    return !searching && (text.quotedText.has_value() || quotes);
}

QList<Segment> previewSegments(const PreviewText& text, bool searching, bool quotedExpanded,
                               bool quotedRecipientsExpanded)
{
    const bool showQuoted = searching || quotedExpanded;
    // While searching no control to unfold them is shown: the names stay folded.
    const auto quotedSegments = [&](const QString& quoted) {
        return parseQuotedSegments(quotedRecipientsExpanded && !searching ? quoted : foldRecipientLines(quoted, 4));
    };
    QList<Segment> segments{{text.bodyText, SegmentStyle::body}};
    bool textAbove = !text.bodyText.isEmpty();
    const auto append = [&](const QList<Segment>& shown) {
        if (shown.isEmpty())
            return;
        if (textAbove)
            segments.append({QStringLiteral("\n\n"), shown.first().style});
        segments.append(shown);
        textAbove = true;
    };
    for (const Passage& passage : text.passages) {
        if (passage.kind == Passage::Kind::answer)
            append({{passage.text, SegmentStyle::body}});
        else if (showQuoted)
            append(quotedSegments(passage.text));
        else
            // Where a folded quote stood, so an answer does not read as part of
            // the one above it.
            append({{QStringLiteral("…"), SegmentStyle::quotedHeader}});
    }
    if (text.signatureText && !text.signatureText->isEmpty()) {
        segments.append({L("\n\n──────────  签名  ──────────\n"), SegmentStyle::signature});
        segments.append({*text.signatureText, SegmentStyle::signature});
    }
    if (showQuoted && text.quotedText && !text.quotedText->isEmpty()) {
        segments.append({L("\n\n──────────  引用的历史邮件  ──────────\n"), SegmentStyle::quotedHeader});
        segments.append(quotedSegments(*text.quotedText));
    }
    if (!text.footerText.isEmpty()) {
        segments.append({QStringLiteral("\n\n"), SegmentStyle::signature});
        segments.append({text.footerText, SegmentStyle::signature});
    }
    return segments;
}

} // namespace BodyTextSegmentation
