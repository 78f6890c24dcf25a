// Splitting an archived message's body into its own text, its signature and
// its quoted history, with the markers and with the line heuristics.
#include "state/library/BodyTextSegmentation.h"

#include "support/PythonEmailCorpus.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>

using namespace BodyTextSegmentation;

namespace {

// Both markers come from the library's own functions, so the texts the tests build and expect
// follow any change to the marker characters.
const QString Q = quoteMarker();
const QString S = signatureMarker();

// Joins the parts with a line break between them and none at the end: "a", "", "b" gives "a\n\nb",
// and a last empty part leaves the text ending in a line break. The parts are read as UTF-8, which
// the Chinese cases need.
QString lines(std::initializer_list<const char*> parts)
{
    QStringList list;
    for (const char* part : parts)
        list << QString::fromUtf8(part);
    return list.join(u'\n');
}

// Runs the segments together without adding anything. The breaks, marks and dividers of the
// preview are segments themselves, so the result is the text a reader sees, with the styles
// dropped.
QString shownText(const QList<Segment>& segments)
{
    QString text;
    for (const Segment& segment : segments)
        text += segment.text;
    return text;
}

// One line of a reply in reading order, and whether it is quoted (with the
// line that names the quote's writer) rather than the writer's own.
struct ReplyLine {
    const char* text;
    bool quoted;
};

// Leaves the quoted flags out, so the splitter gets plain text and has to find the quoted lines by
// itself; the flags serve expectReadsWhole alone.
QString replyText(std::initializer_list<ReplyLine> reply)
{
    QStringList list;
    for (const ReplyLine& line : reply)
        list << QString::fromUtf8(line.text);
    return list.join(u'\n');
}

// The folded preview shows every line of the writer's in order and no quoted
// line; unfolded, every line shows in the order written.
void expectReadsWhole(const QString& text, std::initializer_list<ReplyLine> reply)
{
    // Something must be foldable in each reply given here: a text without any quoted line fails at
    // the canCollapse check that follows.
    const PreviewText split = splitForPreview(text);
    EXPECT_TRUE(canCollapse(split, false));
    // The same split is shown twice, differing only in the third argument, which opens the quotes.
    // Whatever the folded text lacks must therefore turn up in the unfolded one.
    const QString folded = shownText(previewSegments(split, false, false, true));
    const QString unfolded = shownText(previewSegments(split, false, true, true));
    // These two positions enforce the order. Each search starts where the line before it was
    // found, so a line that shows too early in the preview counts as missing.
    qsizetype foldedAt = 0;
    qsizetype unfoldedAt = 0;
    for (const ReplyLine& line : reply) {
        // Lines are compared without their outer blanks. Empty lines and the signature delimiter
        // are skipped, because the preview sets its own breaks and puts a divider where the
        // delimiter was; their quoted flag has no effect.
        const QString t = QString::fromUtf8(line.text).trimmed();
        if (t.isEmpty() || t == u"--")
            continue;
        SCOPED_TRACE(line.text);
        const qsizetype inUnfolded = unfolded.indexOf(t, unfoldedAt);
        EXPECT_GE(inUnfolded, 0) << unfolded.toStdString();
        // A line that is not found gives -1, and the maximum then keeps the old position, so one
        // missing line does not spoil the search for the lines after it.
        unfoldedAt = std::max(unfoldedAt, inUnfolded);
        if (line.quoted) {
            // The whole folded text is searched, not just the part from foldedAt on. A case must
            // therefore not use a quoted line that also occurs inside one of its answers: a
            // cut-off "the" would be found in an answer that says "then".
            EXPECT_FALSE(folded.contains(t)) << folded.toStdString();
        } else {
            const qsizetype inFolded = folded.indexOf(t, foldedAt);
            EXPECT_GE(inFolded, 0) << folded.toStdString();
            foldedAt = std::max(foldedAt, inFolded);
        }
    }
}

// A named reply of a table, each to read whole.
struct ReplyCase {
    const char* name;
    // An initializer_list only refers to its elements and does not own them, so a case is good for
    // the duration of the call that lists it and must not be kept for later.
    std::initializer_list<ReplyLine> reply;
};

void expectEachReadsWhole(std::initializer_list<ReplyCase> cases)
{
    for (const ReplyCase& c : cases) {
        // The case's name and the line's own trace in expectReadsWhole are nested, so a failure
        // names both. The checks there are EXPECTs, so the remaining cases still run after one
        // fails.
        SCOPED_TRACE(c.name);
        expectReadsWhole(replyText(c.reply), c.reply);
    }
}

// One of Python's own test mails with "\n" line ends; empty where the corpus
// is not installed.
QString corpusMessage(const char* name)
{
    const QString corpus = Fixtures::pythonEmailCorpus();
    // With no corpus the path is just a slash and the name, but the test for an empty corpus comes
    // first in the condition, so that path is not opened.
    QFile file(corpus + u'/' + QLatin1String(name));
    if (corpus.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    // Latin-1 gives one character for each byte, so this reading cannot fail on a mail in another
    // encoding. With the carriage returns gone, callers can search for "\n\n" and "\n--".
    return QString::fromLatin1(file.readAll()).remove(u'\r');
}

// A built reply together with what must become of its parts: the answers, in the order written,
// have to show, and the tails, the bare pieces a wrap cut off quoted lines, should fold.
struct BuiltReply {
    QString text;
    QStringList answers;
    QStringList tails;
};

// The lines of a message's text as its writer broke them: runs of lines of
// several words that fit a wrap once quoted.
QList<QStringList> proseParagraphs(const QStringList& message)
{
    // Lines that match are no prose: a header such as "Subject: ", the soft break or an escaped
    // byte of quoted-printable, a line that starts with two dashes, and a line with an angle
    // bracket or a tab, which drops text that is already quoted as well as HTML and addresses.
    static const QRegularExpression notProse(u"^[A-Za-z-]+: |=$|=[0-9A-F]{2}|^--|[<>\\t]"_qs);
    QList<QStringList> paragraphs;
    QStringList current;
    const auto close = [&] {
        // A paragraph needs at least two lines, because builtReply may cut it in half and put an
        // answer between the halves; a lone line would leave one half empty.
        if (current.size() >= 2)
            paragraphs << current;
        current.clear();
    };
    for (const QString& raw : message) {
        const QString line = raw.trimmed();
        // At least six in ten characters must be letters, worked out in whole numbers: a line of
        // 50 characters needs 30, since 30 * 10 >= 50 * 6. Tables, rules and encoded data fall out
        // here.
        const qsizetype letters = std::count_if(line.cbegin(), line.cend(), [](QChar c) { return c.isLetter(); });
        // The upper limit is 78, and the quote sign with its space adds two. The widest lines thus
        // reach 80 once quoted and are cut at both widths the test uses, while a line of 71
        // becomes 73 and is cut at 72 only.
        const bool prose = line.size() >= 20 && line.size() <= 78 && line.count(u' ') >= 3
            && letters * 10 >= line.size() * 6 && !notProse.match(line).hasMatch();
        if (prose)
            current << line;
        else
            close();
    }
    // A message can end in the middle of a paragraph, with no other line to close it, so the last
    // run is closed here.
    close();
    return paragraphs;
}

// Cuts every line wider than `width` at its last space that fits, as a client
// does to what it sends after putting "> " before the lines it quotes; the
// words cut off go on lines of their own.
QStringList hardWrapped(const QString& line, qsizetype width)
{
    QStringList wrapped;
    QString rest = line;
    while (rest.size() > width) {
        // The search runs backwards from index `width` itself, since a space there leaves exactly
        // `width` characters before it. Cutting "> one two three" at 9 finds the space at index 9
        // and gives "> one two" and "three".
        const qsizetype space = rest.lastIndexOf(u' ', width);
        // No space gives -1, and a space at index 0 would cut off an empty piece. In both cases
        // the rest stays in one piece, even though it is wider than the limit.
        if (space <= 0)
            break;
        wrapped << rest.left(space);
        // The space at the cut is dropped, so the pieces joined with single spaces give the line
        // back. Each round takes at least that one character away, which is why the loop ends.
        rest = rest.mid(space + 1);
    }
    wrapped << rest;
    return wrapped;
}

// Where an answer goes: below its paragraph after a blank line, directly under the paragraph's
// last line, or between the two halves of the paragraph with no blank line on either side. The
// last two leave an answer looking just like a piece that a wrap cut off.
enum class AnswerAt { belowWithBlank, rightBelow, insideParagraph };

// Writes one reply that quotes each paragraph and answers each one once, noting on the way what it
// wrote as an answer and what the wrap left without a quote sign. answerTexts must not be empty,
// as it is indexed modulo its size.
BuiltReply builtReply(const QList<QStringList>& paragraphs, AnswerAt at, qsizetype width,
                      const QStringList& answerTexts)
{
    BuiltReply reply;
    QStringList lines {u"On Mon, 4 Mar 2024, Ann Lee <ann@example.org> wrote:"_qs};
    const auto quote = [&](const QStringList& part) {
        for (const QString& line : part) {
            // The quote sign goes on before the cut, so just the first piece of a line carries it.
            // This order is what produces the bare tails.
            const QStringList wrapped = hardWrapped(u"> "_qs + line, width);
            lines << wrapped;
            // The first piece starts with the quote sign and is plainly quoted, so the pieces from
            // the second on are the ones kept for checking. A line that fits adds nothing.
            reply.tails << wrapped.mid(1);
        }
    };
    const auto answer = [&] {
        // The number of answers written so far picks the next text, starting again after the last.
        // A reply with no more paragraphs than there are texts has no answer twice.
        const QString text = answerTexts.at(reply.answers.size() % answerTexts.size());
        reply.answers << text;
        lines << text;
    };
    for (const QStringList& paragraph : paragraphs) {
        if (at == AnswerAt::insideParagraph) {
            // Half the size is rounded down, so a paragraph of five lines has two above the answer
            // and three below it. Both halves have at least one line because proseParagraphs drops
            // single lines.
            quote(paragraph.mid(0, paragraph.size() / 2));
            answer();
            quote(paragraph.mid(paragraph.size() / 2));
        } else {
            quote(paragraph);
            if (at == AnswerAt::belowWithBlank)
                lines << QString();
            answer();
        }
        // The blank line parts an answer from the next paragraph's quote, so a quoted sentence is
        // not taken to run from one paragraph into another.
        lines << QString();
    }
    reply.text = lines.join(u'\n');
    return reply;
}

// Bytes that are not valid UTF-8 turn into the replacement character when decoded, and one of them
// is enough to read the whole line as Latin-1 instead. The choice is made line by line, so one
// message can hold both.
QString decodedLine(const QByteArray& line)
{
    const QString utf8 = QString::fromUtf8(line);
    return utf8.contains(QChar::ReplacementCharacter) ? QString::fromLatin1(line) : utf8;
}

// A message's lines with the parts sent in base64 or quoted-printable decoded.
QStringList decodedLines(const QByteArray& message)
{
    // The loop is either in a header, whose lines go straight to the result, or in a body, whose
    // lines gather in `encoded` until the part ends. They have to be decoded together because an
    // encoded character or line can run over a line end.
    QStringList decoded;
    QByteArray encoding;
    QByteArray encoded;
    bool inHeader = true;
    const auto flush = [&] {
        // Quoted-printable is percent-encoding with "=" as the sign, so "=C3=A9" gives the two
        // bytes of "é". The soft breaks must go first: the "=\n" that joins two halves of a line
        // is no escaped byte.
        const QByteArray bytes = encoding == "base64" ? QByteArray::fromBase64(encoded)
            : encoding == "quoted-printable"
            ? QByteArray::fromPercentEncoding(QByteArray(encoded).replace("=\n", ""), '=')
            : encoded;
        for (const QByteArray& line : bytes.split('\n'))
            decoded << decodedLine(line);
        encoded.clear();
    };
    // Carriage returns go before the split; otherwise the blank line that ends a header would not
    // be empty and a soft break would not match "=\n".
    for (QByteArray line : QByteArray(message).replace('\r', "").split('\n')) {
        // A line that begins with two dashes ends the part. What was gathered is decoded with the
        // old encoding before that is cleared, and the lines that follow are read as a header
        // until the next blank one.
        if (line.startsWith("--")) {
            flush();
            decoded << decodedLine(line);
            inHeader = true;
            encoding.clear();
        } else if (inHeader) {
            if (line.toLower().startsWith("content-transfer-encoding:"))
                encoding = line.mid(26).trimmed().toLower();
            // The blank line that ends the header still goes to the result, where it also keeps a
            // header from running into a paragraph.
            inHeader = !line.isEmpty();
            decoded << decodedLine(line);
        } else {
            // Base64 lines are run together into one block of data. For the other encodings the
            // line break is part of the text and has to be put back after the split took it away.
            encoded += line + (encoding == "base64" ? "" : "\n");
        }
    }
    // The last part may have no dashes below it, and a message with a single part has no such line
    // at all; its body is decoded here.
    flush();
    return decoded;
}

// Returns the paths of the mails from both corpora. One that is not installed adds nothing, so the
// list can be empty and the caller has to handle that.
QStringList messagesOfTheCorpora()
{
    QStringList files;
    const QString python = Fixtures::pythonEmailCorpus();
    if (!python.isEmpty()) {
        // entryList gives bare names, so the directory is put back in front; the iterator below
        // gives paths that already hold it. The names are sorted here, while the iterator promises
        // no order, so which paragraphs share a reply can differ between machines.
        for (const QString& name : QDir(python).entryList({u"msg_*.txt"_qs}, QDir::Files, QDir::Name))
            files << python + u'/' + name;
    }
    QDirIterator enmime(u"/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata"_qs, {u"*.raw"_qs}, QDir::Files,
                        QDirIterator::Subdirectories);
    while (enmime.hasNext())
        files << enmime.next();
    return files;
}

} // namespace

// splitQuoted gives back the text above the history and, if it found any, the history. The marker
// is tried before the line scan, and the scan wants something above the boundary: a quote in the
// first line that has text does not split.
TEST(BodyTextSegmentation, SplitsQuotedHistoryAtTheMarkerOrTheFirstBoundaryLine)
{
    struct Case {
        const char* name;
        QString text;
        QString main;
        // No value means that no history was found, in which case the main part is the whole text;
        // an empty string would mean a history with nothing in it.
        std::optional<QString> quoted;
    };
    // Many cases come in pairs on either side of a limit: ten underscores split and nine do not,
    // "在" counts only with "写道", and an attribution of 171 characters (3 + 161 + 7) is too long.
    // The pointers from toUtf8().constData() last until the end of their initializer, by which
    // time lines() has copied the text.
    const Case cases[] = {
        {"marker", u"Hello\n"_qs + Q + u"> old text"_qs, u"Hello"_qs, u"> old text"_qs},
        {"marker first: line scan on the whole text", Q + u"> a\nb"_qs, Q + u"> a\nb"_qs, std::nullopt},
        {"english attribution", lines({"Hi", "", "On Mon, 1 Jan 2024, Ann wrote:", "> x"}), u"Hi"_qs,
         lines({"On Mon, 1 Jan 2024, Ann wrote:", "> x"})},
        {"attribution too long", lines({"Hi", (u"On "_qs + QString(161, u'x') + u" wrote:"_qs).toUtf8().constData()}),
         lines({"Hi", (u"On "_qs + QString(161, u'x') + u" wrote:"_qs).toUtf8().constData()}), std::nullopt},
        {"chinese attribution", lines({"好的", "在 2024年1月1日，张三 写道：", "旧"}), u"好的"_qs,
         lines({"在 2024年1月1日，张三 写道：", "旧"})},
        {"在 without 写道 is no boundary", lines({"好的", "在 会议室见", "旧"}), lines({"好的", "在 会议室见", "旧"}),
         std::nullopt},
        {"ten underscores", lines({"Body", "__________", "old"}), u"Body"_qs, lines({"__________", "old"})},
        {"nine underscores", lines({"Body", "_________", "old"}), lines({"Body", "_________", "old"}), std::nullopt},
        {"single line", u"> only"_qs, u"> only"_qs, std::nullopt},
        {"boundary only at line 0", lines({"> a", "b"}), lines({"> a", "b"}), std::nullopt},
        {"blank above is skipped", lines({"", "> a", "text", "> b"}), lines({"", "> a", "text"}).trimmed(),
         u"> b"_qs},
        {"chinese sender header", lines({"收到", "发件人：李四", "x"}), u"收到"_qs, lines({"发件人：李四", "x"})},
        {"original message in capitals", lines({"ok", "-----Original Message-----"}), u"ok"_qs,
         u"-----Original Message-----"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [main, quoted] = splitQuoted(c.text);
        EXPECT_EQ(main, c.main);
        EXPECT_EQ(quoted, c.quoted);
    }
}

// List software writes a rule of underscores and a few lines about the list
// under each message; some mail clients write the same rule above a quoted
// reply. Only the reply is quoted history.
TEST(BodyTextSegmentation, AMailingListsFooterIsNoQuotedHistoryWhileAReplyUnderTheSameRuleIs)
{
    // What stands below the rule decides, not its length: the long rule occurs above footers,
    // above a plain text and inside a quoted reply, and the first case has a footer under a rule
    // much shorter than either of these.
    const char* rule = "_______________________________________________";
    const char* outlookRule = "________________________________";
    struct Case {
        const char* name;
        QString text;
        bool quoted;
    };
    // Footers here have at most three lines of text below the rule. The last case mentions leaving
    // the list too, but has ten lines there and is taken for history, so such a word is not enough
    // by itself. Header lines such as "From:" under the first rule make history even where a
    // footer follows further down.
    const Case cases[] = {
        {"a list's name under a short rule, after a decoded body",
         lines({"黄山旅游攻略：三天两晚的行程安排如下。", "____________", "Travel mailing list"}), false},
        {"name, address and page of a list",
         lines({"See you on Friday.", "", rule, "Travel mailing list", "Travel@lists.example.org",
                "https://lists.example.org/mailman/listinfo/travel"}),
         false},
        {"an address to leave the list",
         lines({"Release notes attached.", rule, "Dev mailing list -- dev@example.org",
                "To unsubscribe send an email to dev-leave@example.org", ""}),
         false},
        {"a Chinese list",
         lines({"周六八点集合。", rule, "旅游爱好者邮件列表", "退订：https://lists.example.cn/travel"}), false},
        {"a reply under the rule",
         lines({"Thanks, will do.", "", outlookRule, "From: Ann Lee <ann@example.com>",
                "Sent: Monday, March 4, 2024 9:12 AM", "To: Bob <bob@example.com>", "Subject: Plans", "",
                "Can you send the plan?"}),
         true},
        {"a reply under the rule to a list's message, with the list's footer in it",
         lines({"Agreed.", outlookRule, "From: Travel <travel@lists.example.org>", "Sent: Monday, March 4, 2024",
                "Subject: Plans", "", "Who is coming?", rule, "Travel mailing list"}),
         true},
        {"a reply in Chinese under the rule",
         lines({"收到。", outlookRule, "发件人: 张三", "发送时间: 2024年3月4日 9:12", "收件人: 李四", "主题: 计划", "",
                "请发一下计划。"}),
         true},
        {"a list's footer under rules one below another",
         lines({"See you on Friday.", rule, "", rule, "Travel mailing list"}), false},
        {"a reply under rules one below another",
         lines({"Thanks, will do.", outlookRule, outlookRule, "From: Ann Lee <ann@example.com>", "",
                "Can you send the plan?"}),
         true},
        {"a long text under the rule that mentions leaving a list",
         lines({"Forwarding this.", rule, "Weekly digest", "1. Trip report", "2. Photos", "3. Costs", "4. Dates",
                "5. Maps", "6. Questions", "7. Answers", "8. Next trip", "To unsubscribe reply STOP"}),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PreviewText text = splitForPreview(c.text);
        EXPECT_EQ(text.quotedText.has_value(), c.quoted);
        // With all the flags on, any history there is would show. A quotedHeader segment may then
        // appear only if the split found history, which checks that the preview and the split
        // agree.
        const QList<Segment> shown = previewSegments(text, true, true, true);
        const bool quotedHeader = std::any_of(shown.cbegin(), shown.cend(),
                                              [](const Segment& s) { return s.style == SegmentStyle::quotedHeader; });
        EXPECT_EQ(quotedHeader, c.quoted);
        // A reply's quoted history begins with the rule above it; a footer
        // stays in the body.
        if (c.quoted && text.quotedText) {
            // The expectation on has_value() does not stop the test when it fails, so the
            // condition asks the optional again before it is read.
            EXPECT_TRUE(text.quotedText->startsWith(u'_'));
        }
        if (!c.quoted) {
            // Without any history the rule and the footer stay in bodyText; the split's footerText
            // is for a footer that follows quoted history.
            EXPECT_EQ(text.bodyText, c.text.trimmed());
        }
    }
}

// splitSignature returns the body and, if it finds one, the signature. The line it splits at goes
// to neither side if it is a marker or a delimiter, but belongs to the signature if it is a
// contact line or a disclaimer.
TEST(BodyTextSegmentation, FindsSignaturesByMarkerDelimiterDisclaimerAndContactLines)
{
    struct Case {
        const char* name;
        QString text;
        QString body;
        std::optional<QString> signature;
    };
    // A delimiter needs a line below it, or it stays in the body. The disclaimer case climbs from
    // the last line to the blank one and so takes in the name, department and company. In the
    // contact case that fails, the two lines have indexes 1 and 7. In the last case the contact
    // pair stays in the body, because the delimiter is what decides.
    const Case cases[] = {
        {"marker", u"Thanks\n"_qs + S + u"Ann"_qs, u"Thanks"_qs, u"Ann"_qs},
        {"delimiter", lines({"Thanks", "--", "Ann"}), u"Thanks"_qs, u"Ann"_qs},
        {"delimiter as last line gives none", lines({"Thanks", "more", "--"}), lines({"Thanks", "more", "--"}),
         std::nullopt},
        {"disclaimer takes the lines above up to a blank line",
         lines({"正文", "", "张三", "市场部", "某某公司", "本邮件仅供收件人使用"}), u"正文"_qs,
         lines({"张三", "市场部", "某某公司", "本邮件仅供收件人使用"})},
        {"two contact lines", lines({"请查收", "电话：010-1234", "邮箱：a@b.com"}), u"请查收"_qs,
         lines({"电话：010-1234", "邮箱：a@b.com"})},
        {"contact lines six apart are no block", lines({"x", "电话 1", "a", "b", "c", "d", "e", "邮箱 2"}),
         lines({"x", "电话 1", "a", "b", "c", "d", "e", "邮箱 2"}), std::nullopt},
        {"delimiter wins over a contact block above it", lines({"x", "电话 1", "邮箱 2", "y", "--", "Ann"}),
         lines({"x", "电话 1", "邮箱 2", "y"}), u"Ann"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [body, signature] = splitSignature(c.text);
        EXPECT_EQ(body, c.body);
        EXPECT_EQ(signature, c.signature);
    }
}

// Checks the small line tests that the heuristics are built from, mostly with one text that just
// passes and a close one that does not.
TEST(BodyTextSegmentation, LineTestsFollowTheirTables)
{
    // Eleven digits that start with 13 pass as a mobile number, with blanks after them allowed;
    // the same length starting with 12 does not.
    EXPECT_TRUE(isContactLine(u"13812345678  "_qs));
    EXPECT_FALSE(isContactLine(u"12812345678"_qs));
    // The length limit is 60 characters: "tel" and 57 digits make 60 and pass, one digit more
    // makes 61 and fails. Longer lines count as text that happens to contain such a word.
    EXPECT_TRUE(isContactLine(u"tel"_qs + QString(57, u'1')));
    EXPECT_FALSE(isContactLine(u"tel"_qs + QString(58, u'1')));
    // Numbered items, bullets and lines that start with a digit read as the message's own text,
    // while a bare name does not.
    EXPECT_TRUE(isLikelyBodyLine(u"1、第一点"_qs));
    EXPECT_TRUE(isLikelyBodyLine(u"(2) item"_qs));
    EXPECT_TRUE(isLikelyBodyLine(u"• bullet"_qs));
    EXPECT_TRUE(isLikelyBodyLine(u"2024年"_qs));
    EXPECT_FALSE(isLikelyBodyLine(u"张三"_qs));
    EXPECT_TRUE(isDisclaimer(u"CONFIDENTIAL notice: for the intended recipient"_qs));
    EXPECT_TRUE(isDisclaimer(u"Disclaimer: none"_qs));
    // The opening words "本邮件" alone make no disclaimer; the signature test above has a line with
    // the same opening that goes on to limit who may use the mail, and that one counts.
    EXPECT_FALSE(isDisclaimer(u"本邮件很长"_qs));
    // The block never takes in line 0.
    EXPECT_EQ(blockStart({u"a"_qs, u"b"_qs, u"c"_qs}, 2, 12), 1);
    // Going up from index 3, the block stops at the blank line with index 1 and so starts at 2.
    EXPECT_EQ(blockStart({u"a"_qs, u""_qs, u"c"_qs, u"d"_qs}, 3, 12), 2);
}

// The second argument is how many names may stay. Names are counted across the four separators:
// the semicolon and the comma, each in its plain and its full-width form.
TEST(BodyTextSegmentation, FoldsLongRecipientLinesAndKeepsTheLabelsCase)
{
    // Five names against a limit of four: four stay, now all parted by the full-width semicolon,
    // and the note counts the one left out.
    EXPECT_EQ(foldRecipientLines(u"To: a; b, c，d；e"_qs, 4), u"To: a；b；c；d  …及其他 1 个"_qs);
    // Four names are just within the limit, so the line comes back as it was, mixed separators
    // included.
    EXPECT_EQ(foldRecipientLines(u"To: a; b, c，d"_qs, 4), u"To: a; b, c，d"_qs);
    // Three names against a limit of two. The lines around the recipient line are left alone,
    // while its own indent goes.
    EXPECT_EQ(foldRecipientLines(u"x\n  抄送：甲;乙;丙\ny"_qs, 2), u"x\n抄送： 甲；乙  …及其他 1 个\ny"_qs);
}

// Each marker switches the style for the text behind it and leaves a break of two line ends that
// already has the new style. The markers themselves do not appear in the result.
TEST(BodyTextSegmentation, CutsQuotedHistoryIntoStyledSegmentsAtItsMarkers)
{
    const QList<Segment> segments = parseQuotedSegments(u"A"_qs + S + u"S"_qs + Q + u"B"_qs);
    const QList<Segment> expected{
        {u"A"_qs, SegmentStyle::quoted},
        {u"\n\n"_qs, SegmentStyle::quotedSignature},
        {u"S"_qs, SegmentStyle::quotedSignature},
        {u"\n\n"_qs, SegmentStyle::quoted},
        {u"B"_qs, SegmentStyle::quoted},
    };
    EXPECT_EQ(segments, expected);
    // Blanks between two markers give neither a text segment nor a break, so a history made only
    // of these yields an empty list and no stray empty lines.
    EXPECT_TRUE(parseQuotedSegments(S + u"  \n "_qs + Q).isEmpty());
    EXPECT_TRUE(parseQuotedSegments(QString()).isEmpty());
}

TEST(BodyTextSegmentation, PreviewSegmentsShowTheQuotedHistoryOnlyWhenUnfoldedOrSearching)
{
    // One text with all three parts. The history has five recipients, one more than the four that
    // the shortened line keeps, so the two ways of showing names can be told apart.
    const PreviewText text = splitForPreview(u"Hi\n"_qs + S + u"Ann\n"_qs + Q + u"To: a;b;c;d;e\nold"_qs);
    EXPECT_EQ(text.bodyText, u"Hi"_qs);
    EXPECT_EQ(text.signatureText, u"Ann"_qs);
    ASSERT_TRUE(text.quotedText);
    // There is something to fold until the second argument is true; the history is then on show
    // anyway and no folding is offered.
    EXPECT_TRUE(canCollapse(text, false));
    EXPECT_FALSE(canCollapse(text, true));

    const QList<Segment> folded = previewSegments(text, false, false, false);
    // The body, the signature's divider and the signature make three. The size is asserted first
    // because reading past the end of the list would stop the whole test program rather than fail
    // this test.
    ASSERT_EQ(folded.size(), 3);
    EXPECT_EQ(folded.at(1).style, SegmentStyle::signature);

    const QList<Segment> searching = previewSegments(text, true, false, true);
    // The history adds two to the three above: its own divider at index 3 and its text at index 4.
    ASSERT_EQ(searching.size(), 5);
    EXPECT_EQ(searching.at(3).style, SegmentStyle::quotedHeader);
    // While searching the names stay folded.
    EXPECT_TRUE(searching.at(4).text.startsWith(u"To: a；b；c；d  …及其他 1 个"_qs));

    const QList<Segment> expanded = previewSegments(text, false, true, true);
    // The second of the three flags also leaves the recipient line as written, with all five names
    // and their plain semicolons.
    EXPECT_TRUE(expanded.at(4).text.startsWith(u"To: a;b;c;d;e"_qs));

    // A signature made only of markers and blanks gives no signature divider.
    const PreviewText blankSignature = splitForPreview(u"Hi\n--\n"_qs + Q);
    EXPECT_EQ(previewSegments(blankSignature, false, false, false).size(), 1);
    // An empty body still gives its first segment.
    const PreviewText onlyQuote = splitForPreview(Q + u"> x"_qs);
    // The expected text is taken from the split itself, so this fixes that a body segment comes
    // first, not what it says when the text starts at the marker.
    EXPECT_EQ(previewSegments(onlyQuote, false, false, false).first(), (Segment{onlyQuote.bodyText, SegmentStyle::body}));
}

// Most mailing-list mail answers below what it quotes, or between the quoted
// lines: only the quoted lines and the line naming their writer fold, and what
// the writer wrote between and below them is the message. A reply written
// above its quoted history folds that history as a whole.
TEST(BodyTextSegmentation, RepliesReadWholeWithOnlyTheQuotedLinesFolded)
{
    struct Case {
        const char* name;
        std::initializer_list<ReplyLine> reply;
    };
    // The same kind of short bare line occurs here with both outcomes. "slides" folds, because the
    // quoted sentence runs "and the", "slides", "from the last budget review". "sure" stands in
    // the same place in another case and shows, because the next quoted line brings "slides"
    // itself. Width alone cannot settle this: both stand below quoted lines that are wide enough
    // for a wrap.
    const Case cases[] = {
        {"a list reply written below the quote",
         {{"On Mon, 4 Mar 2024 at 09:12, Ann Lee <ann@example.org> wrote:", true},
          {"> Does the build still need Qt 5?", true},
          {"> I could not find it in the release notes.", true},
          {"", false},
          {"No, Qt 6 only since the spring release.", false},
          {"", false},
          {"-- ", false},
          {"Bob", false}}},
        {"an attribution wrapped over two lines and a blank line above the quote",
         {{"On Mon, Mar 4, 2024 at 9:12 AM Ann Lee <", true},
          {"ann@example.org> wrote:", true},
          {"", false},
          {"> Is the meeting still on Friday?", true},
          {"", false},
          {"Yes, at ten.", false}}},
        {"answers between the quoted lines",
         {{"Hi Ann,", false},
          {"", false},
          {"Ann Lee <ann@example.org> writes:", true},
          {"> Which port does the server listen on?", true},
          {"", false},
          {"8080 by default.", false},
          {"", false},
          {"> And can it run without root?", true},
          {"> We would rather not.", true},
          {"", false},
          {"Yes, it drops its rights after binding.", false},
          {"", false},
          {"Cheers,", false},
          {"Bob", false}}},
        {"a quote hard-wrapped by the client that quoted it",
         {{"On Tue, 6 Aug 2002, Ann Lee wrote:", true},
          {"> I have set up a DHCP server on our office network, but the laptops with a", true},
          {"wireless card", true},
          {"> never get an address. The desktops get one within seconds and reach the", true},
          {"network", true},
          {"> through the same switch. Is there a setting on the DHCP server side that", true},
          {"Debian", true},
          {"> needs to know about the wireless gateway?", true},
          {"", false},
          {"Check that your access point forwards broadcasts to the server.", false}}},
        {"answers written right below long quoted lines",
         {{"> Can you send me the figures for the third quarter before Monday's meeting?", true},
          {"Yes, this afternoon.", false},
          {"> And could we go through the slides from the last budget review too", true},
          {"sure", false},
          {"> I would also like to hear who is coming from the office downstairs", true},
          {"Nobody.", false},
          {"> and whether the room on the second floor is booked for the afternoon", true},
          {"It is booked until five o'clock.", false}}},
        {"an answer in lower case right below the widest quoted line",
         {{"Ann Lee <ann@example.org> writes:", true},
          {"> My train gets in at half past six.", true},
          {"> Shall we meet at the café by the north entrance at seven or a bit later", true},
          {"ok, see you then.", false}}},
        {"short answers between long quoted lines that leave their sentence open",
         {{"> If you have a moment, could you read the release notes once more for me", true},
          {"Yes, gladly.", false},
          {"> and tell me which port the server listens on when it has no settings", true},
          {"8080 by default.", false},
          {"> file, say straight after someone installed it from the Debian package", true}}},
        {"a long answer in lower case right below the widest quoted line",
         {{"On Wed, 5 Jun 2002, Ann Lee wrote:", true},
          {"> I could not find out where the encoder spends its time: the output has", true},
          {"> no statistics in it, only the size of the stream at the end of the run", true},
          {"mpeg2enc generates stats during the run, see its -v option.", false}}},
        {"answers in a quote that a client hard-wrapped",
         {{"On Thu, 7 Mar 2024, Ann Lee wrote:", true},
          {"> We asked the two teams whether the new build scripts work for them and", true},
          {"they", true},
          {"> both said yes. If you have a moment, could you read the release notes", true},
          {"Yes, gladly.", false},
          {"> and tell me which port the server listens on when it runs without the", true},
          {"8080 by default.", false},
          {"> settings file? I am at the station at six, so can we then meet at the", true},
          {"ok, see you then.", false},
          {"> Also, do you know whether the new build still reads the archives from", true},
          {"no idea, sorry.", false},
          {"> For the release, shall we follow the same steps as last time, plan A", true},
          {"Yes.", false},
          {"> I also wonder whether we should hold back the release till the scripts", true},
          {"I would rather wait for the spring release", false},
          {"> are in every team's hands, or go ahead now.", true}}},
        {"a short answer in lower case right below the only quoted line",
         {{"> Could you check which port the new server listens on by default", true}, {"it is 8080.", false}}},
        {"a yes or a no between two halves of one quoted sentence",
         {{"On Mon, 4 Mar 2024, Ann Lee <ann@example.org> wrote:", true},
          {"> Could you send me the figures for the third quarter before Monday's and the", true},
          {"sure", false},
          {"> slides from the last budget review too?", true},
          {"", false},
          {"> Have you already told the people from the office downstairs that the room", true},
          {"not yet", false},
          {"> on the second floor is booked for the whole afternoon on Friday?", true}}},
        {"a Chinese yes between two halves of one quoted sentence",
         {{"在 2024年3月4日 09:12，张伟 <zhangwei@example.cn> 写道：", true},
          {"> 我们周五下午三点在三楼的会议室开会，讨论下一季度的预算和人员安排，你能不能", true},
          {"可以", false},
          {"> 提前把上个季度的数字发给我？", true}}},
        {"a yes below the open end of a quoted line where the same quote shows a wrap",
         {{"On Thu, 7 Mar 2024, Ann Lee wrote:", true},
          {"> We asked the two teams whether the new build scripts work for them and", true},
          {"they", true},
          {"> both said yes. Could you send me the figures for the third quarter before", true},
          {"ok", false}}},
        {"single words that a wrap cut off the middle of quoted sentences",
         {{"On Mon, 4 Mar 2024, Ann Lee <ann@example.org> wrote:", true},
          {"> Could you send me the figures for the third quarter before Monday's and the", true},
          {"slides", true},
          {"> from the last budget review too? I am afraid the numbers for the spring are", true},
          {"not", true},
          {"> ready yet.", true},
          {"", false},
          {"Here they are.", false}}},
        {"a Chinese answer right below a quoted line as wide as the wrap",
         {{"在 2024年3月4日 09:12，张伟 <zhangwei@example.cn> 写道：", true},
          {"> 我们周五下午三点在三楼的会议室开会，讨论下一季度的预算和人员安排，请大家", true},
          {"好的，周五见。", false}}},
        {"a writer who said it",
         {{"Ann said:", true}, {"> the tests are slow", true}, {"They are faster now.", false}}},
        {"Chinese answers between quotes",
         {{"在 2024年3月4日 09:12，张伟 <zhangwei@example.cn> 写道：", true},
          {"> 报告什么时候能好？", true},
          {"", false},
          {"周五前。", false},
          {"", false},
          {"> 格式沿用上一版吗？", true},
          {"", false},
          {"沿用。", false}}},
        {"an answer above a forwarded history",
         {{"> Can you send the numbers?", true},
          {"", false},
          {"Here they are.", false},
          {"", false},
          {"-----Original Message-----", true},
          {"From: Ann Lee", true},
          {"Subject: numbers", true},
          {"the old numbers", true}}},
        {"a list's footer below the quoted history of a reply written above it",
         {{"Sounds good, count me in.", false},
          {"", false},
          {"On Mon, 4 Mar 2024, Ann Lee wrote:", true},
          {"> Who is coming on Saturday?", true},
          {"_______________________________________________", false},
          {"Travel mailing list", false},
          {"Travel@lists.example.org", false},
          {"https://lists.example.org/mailman/listinfo/travel", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectReadsWhole(replyText(c.reply), c.reply);
    }
}

// The worker marks where quoting begins: a marker on the first quoted line,
// also at the very top of a reply written below its quote.
TEST(BodyTextSegmentation, AnswersBelowAMarkedQuoteStayTheMessage)
{
    const QString below = Q + u"On Mon, 4 Mar 2024, Ann wrote:\n> old question\n\nnew answer"_qs;
    const PreviewText split = splitForPreview(below);
    // Nothing stands above the quote, so the body is empty and the message is found in the
    // passages instead.
    EXPECT_EQ(split.bodyText, QString());
    // The quote's text still starts with the marker, and the blank line between quote and answer
    // belongs to neither passage.
    const QList<Passage> passages {{Passage::Kind::quote, below.left(below.indexOf(u"\n\nnew"))},
                                   {Passage::Kind::answer, u"new answer"_qs}};
    EXPECT_EQ(split.passages, passages);
    // quotedText is for quoting below the last answer. Here the answer comes last, so it has no
    // value.
    EXPECT_FALSE(split.quotedText);

    // The marker is on the first quoted line only; the line heuristics have to find the answer
    // below it and the quote that starts again after that.
    const PreviewText between = splitForPreview(u"Hi\n"_qs + Q + u"> q1\na1\n> q2\n> q3"_qs);
    EXPECT_EQ(between.bodyText, u"Hi"_qs);
    const QList<Passage> answered {{Passage::Kind::quote, Q + u"> q1"_qs}, {Passage::Kind::answer, u"a1"_qs}};
    EXPECT_EQ(between.passages, answered);
    // Quoting below the last answer is the quoted history.
    EXPECT_EQ(between.quotedText, u"> q2\n> q3"_qs);
}

// Folded, a mark stands where each answered quote was; the writer's signature
// closes its last answer; unfolded, the quotes show in place.
TEST(BodyTextSegmentation, PreviewSegmentsOfAReplyBelowItsQuote)
{
    // The text has two answered quotes and a signature below the last answer, with no history at
    // the end, so each quoted line belongs to a passage.
    const PreviewText split
        = splitForPreview(lines({"Ann wrote:", "> old", "", "new", "", "> older", "newer", "-- ", "Bob"}));
    EXPECT_EQ(split.signatureText, u"Bob"_qs);
    // The empty body keeps its place at index 0, so the passages start at index 1. A break takes
    // the style of what it leads to: body before an answer, quotedHeader before the next mark. The
    // signature's divider brings its own line breaks and has no separate break in front.
    const QList<Segment> folded {
        {QString(), SegmentStyle::body},
        {u"…"_qs, SegmentStyle::quotedHeader},
        {u"\n\n"_qs, SegmentStyle::body},
        {u"new"_qs, SegmentStyle::body},
        {u"\n\n"_qs, SegmentStyle::quotedHeader},
        {u"…"_qs, SegmentStyle::quotedHeader},
        {u"\n\n"_qs, SegmentStyle::body},
        {u"newer"_qs, SegmentStyle::body},
        {u"\n\n──────────  签名  ──────────\n"_qs, SegmentStyle::signature},
        {u"Bob"_qs, SegmentStyle::signature},
    };
    EXPECT_EQ(previewSegments(split, false, false, false), folded);
    const QList<Segment> unfolded = previewSegments(split, true, false, false);
    ASSERT_GE(unfolded.size(), 5);
    // The quote takes the place of the mark at index 1, with its attribution line and its quote
    // signs as written.
    EXPECT_EQ(unfolded.at(1), (Segment {lines({"Ann wrote:", "> old"}), SegmentStyle::quoted}));
    EXPECT_FALSE(canCollapse(split, true));
    // The lengths of the quotes are added without the breaks between them: "Ann wrote:" and ">
    // old" with their line end make 16, "> older" makes 7, together 23.
    EXPECT_EQ(quotedLength(split), lines({"Ann wrote:", "> old"}).size() + u"> older"_qs.size());
}

// A reply written above its quoted history splits as it always did: the
// history, the attribution line first, folds as a whole.
TEST(BodyTextSegmentation, AReplyAboveItsQuotedHistoryFoldsTheHistoryWhole)
{
    const QString text
        = lines({"Thanks, will do.", "", "Bob", "", "On Mon, 4 Mar 2024, Ann wrote:", "> Can you send the plan?", ">",
                 "> By Friday, please."});
    const PreviewText split = splitForPreview(text);
    // The blank line above the attribution goes to neither side. "Bob" has no delimiter above it
    // and stays in the body.
    EXPECT_EQ(split.bodyText, lines({"Thanks, will do.", "", "Bob"}));
    EXPECT_TRUE(split.passages.isEmpty());
    EXPECT_EQ(split.quotedText,
              lines({"On Mon, 4 Mar 2024, Ann wrote:", "> Can you send the plan?", ">", "> By Friday, please."}));
    EXPECT_EQ(split.footerText, QString());
    const QList<Segment> folded = previewSegments(split, false, false, false);
    // Only the body shows. A folded history below the message leaves no mark, unlike an answered
    // quote inside a reply.
    ASSERT_EQ(folded.size(), 1);
}

// A real list's message (Python's own test mail) answered below and above its
// quote: the writer's words and the list's footer stay the message.
TEST(BodyTextSegmentation, RepliesToARealListMessageReadWhole)
{
    const QString message = corpusMessage("msg_16.txt");
    if (message.isEmpty())
        GTEST_SKIP() << "no mail corpus on this machine";
    // The list's message: its text, then the footer the list put below it.
    const qsizetype start = message.indexOf(u"I always love"_qs);
    // Each search starts from the place found before it, which keeps the three positions in order.
    // A failed search gives -1, and the assertion below catches that before any text is cut out
    // with it.
    const qsizetype rule = message.indexOf(u"\n____"_qs, start);
    const qsizetype end = message.indexOf(u"\n--Boundary"_qs, rule);
    ASSERT_TRUE(start >= 0 && rule > start && end > rule);
    // The posted lines and the footer are taken apart so that only the message is quoted; the
    // footer goes unquoted below the reply, as list software would add it.
    const QStringList posted = message.mid(start, rule - start).trimmed().split(u'\n');
    const QString footer = message.mid(rule, end - rule).trimmed();
    QString quote = u"On Fri, 14 Sep 2001, Ian wrote:"_qs;
    for (const QString& line : posted)
        quote += u"\n> "_qs + line;

    const PreviewText below = splitForPreview(quote + u"\n\nMe too, see you Saturday.\n\nJoe\n"_qs + footer);
    // There must be exactly one quote and one answer: the writer's name and the footer stay in the
    // same answer. The assertion also guards the reads at index 0 and 1.
    ASSERT_EQ(below.passages.size(), 2);
    EXPECT_EQ(below.passages.at(0), (Passage {Passage::Kind::quote, quote}));
    EXPECT_TRUE(below.passages.at(1).text.startsWith(u"Me too, see you Saturday."_qs));
    // section with -1 gives the footer's last line, so the answer has to reach to the very end of
    // the text.
    EXPECT_TRUE(below.passages.at(1).text.endsWith(footer.section(u'\n', -1)));

    const PreviewText above = splitForPreview(u"Me too!\n\nJoe\n\n"_qs + quote + u'\n' + footer);
    EXPECT_EQ(above.bodyText, u"Me too!\n\nJoe"_qs);
    EXPECT_TRUE(above.passages.isEmpty());
    // Exact equality shows that no line of the footer slipped into the history. The footer is kept
    // apart in footerText, which is what lets it show while the history is folded.
    EXPECT_EQ(above.quotedText, quote);
    EXPECT_EQ(above.footerText, footer);
    const QString folded = shownText(previewSegments(above, false, false, false));
    EXPECT_TRUE(folded.endsWith(footer)) << folded.toStdString();
    EXPECT_FALSE(folded.contains(u"I always love"_qs));
}

// A client that wraps what it sends at 72 columns after quoting a real
// message (the preamble of one of Python's test mails) leaves the words that
// no longer fit on lines of their own: the quote folds whole, tails and all,
// and the answer reads alone below it.
TEST(BodyTextSegmentation, AQuoteHardWrappedAfterQuotingFoldsWhole)
{
    const QString message = corpusMessage("msg_26.txt");
    if (message.isEmpty())
        GTEST_SKIP() << "no mail corpus on this machine";
    const qsizetype start = message.indexOf(u"This message is in MIME format"_qs);
    // The preamble ends at the first blank line, so the quote is one run of lines without a gap.
    const qsizetype end = message.indexOf(u"\n\n"_qs, start);
    ASSERT_TRUE(start >= 0 && end > start);
    constexpr qsizetype width = 72;
    QStringList wrapped {u"On Sun, 12 May 2002, Father Time wrote:"_qs};
    for (const QString& line : message.mid(start, end - start).split(u'\n'))
        wrapped << hardWrapped(u"> "_qs + line, width);
    const QString quote = wrapped.join(u'\n');
    // Two pieces known to be cut off at this width must really be there. Without them no bare line
    // would stand in the quote, and the test would pass without showing anything.
    ASSERT_TRUE(wrapped.contains(u"support."_qs) && wrapped.contains(u"MIME, or"_qs)) << quote.toStdString();
    const QString answer = u"My mailer reads MIME now, please send it again."_qs;

    const PreviewText split = splitForPreview(quote + u"\n\n"_qs + answer);
    const QList<Passage> passages {{Passage::Kind::quote, quote}, {Passage::Kind::answer, answer}};
    EXPECT_EQ(split.passages, passages);
    // One mark stands for the whole quote. A piece taken for an answer would show as text of its
    // own, with a second mark for the quote below it.
    EXPECT_EQ(shownText(previewSegments(split, false, false, false)), u"…\n\n"_qs + answer);
}

// A quote hard-wrapped after quoting folds with every piece the wrap cut off,
// also pieces that read as words of their own: a sentence's first words that
// the quoted line below goes on with, a word that the quoted line below goes
// on from, an appendix's letter that closes the sentence above, a name after
// "the"; and, in Chinese, the characters that no longer fit the wrap's
// columns.
TEST(BodyTextSegmentation, AHardWrappedQuoteFoldsEveryPieceItsWrapCutOff)
{
    struct Case {
        const char* name;
        QString quote;
        QString answer;
    };
    // In each case the piece joins the quoted lines on either side: "Ann and" leads on to "Bob
    // tried them", and "so", "that", "they can go back" is one sentence. The Chinese lines have
    // only about half as many characters as the English ones, but full-width characters take two
    // columns each, so the wrap has to be measured in columns.
    const Case cases[] = {
        {"a sentence's first words that the quoted line below goes on with",
         lines({"On Thu, 7 Mar 2024, Ann Lee wrote:",
                "> We asked the two teams whether the new build scripts work for them.", "They have",
                "> both tried them on their own machines and found nothing to mend."}),
         u"Good to hear, thanks."_qs},
        {"fragments that read as words of their own, below a link no wrap could cut",
         lines({"On Thu, 7 Mar 2024, Ann Lee wrote:",
                "> https://lists.example.org/pipermail/release-team/2024-March/000123-notes.html", ">",
                "> We asked the two teams whether the new build scripts work for them.", "Ann and",
                "> Bob tried them on their own machines and found nothing to mend.", ">",
                "> The second team also asked whether we could keep the old scripts so", "that",
                "> they can go back to them if the release goes wrong in some way.", ">",
                "> For the release itself we will follow all the steps listed in appendix", "A.",
                "> The notes for it are in the wiki, under the page for this release.", ">",
                "> In the end we walked all the way back along the river and through the", "Park."}),
         u"Good to hear, thanks."_qs},
        {"Chinese wrapped by its columns",
         lines({"在 2024年3月7日 10:02，张伟 <zhangwei@example.cn> 写道：",
                "> 我们上周把新的构建脚本交给了两个小组试用，他们都在自己的机器上跑了一遍，没", "有",
                "> 发现需要修改的地方。第二个小组还问能不能保留旧的脚本，这样发布出问题的时候", "可",
                "> 以退回去。发布本身按照附录里列出的步骤进行，相关说明放在维基上发布的页面里", "。"}),
         u"收到，谢谢。"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PreviewText split = splitForPreview(c.quote + u"\n\n"_qs + c.answer);
        const QList<Passage> passages {{Passage::Kind::quote, c.quote}, {Passage::Kind::answer, c.answer}};
        // Comparing the passages whole shows that the pieces stay inside the quote, in their
        // places. A check of the folded text alone would not notice a piece that was lost.
        EXPECT_EQ(split.passages, passages);
        EXPECT_EQ(shownText(previewSegments(split, false, false, false)), u"…\n\n"_qs + c.answer);
    }
}

// A piece a wrap cut off a quoted line folds where the quoted sentence runs
// through it, also in a reply that shows no other wrap: on into the quoted
// line below it, or into the quoted line that goes on below an answer written
// in the middle of that sentence; past an article or "and" it ends in; and an
// item's letter below the word it labels. The answers stay.
TEST(BodyTextSegmentation, AWrappedPieceFoldsWhereTheQuotedSentenceRunsThroughIt)
{
    // In many of these a piece and an answer stand on lines right below each other, both without a
    // quote sign, and only the first may fold. "They have" leads on to "both tried them" in the
    // quoted line after the answer, whereas "Good to hear." neither continues the quote above nor
    // leads into the one below.
    expectEachReadsWhole({
        {"a sentence's first words that the quoted line below an answer goes on with",
         {{"> We asked the two teams whether the new build scripts work for them.", true},
          {"They have", true},
          {"Good to hear.", false},
          {"> both tried them on their own machines and found nothing to mend.", true}}},
        {"a word that the quoted line below an answer goes on from",
         {{"> The second team also asked whether we could keep the old scripts so", true},
          {"that", true},
          {"Yes, we will.", false},
          {"> they can go back to them if the release goes wrong in some way.", true}}},
        {"a word between two halves of a sentence with a blank line and an answer between them",
         {{"> I tried to call the office twice this morning, but I was not able to", true},
          {"reach", true},
          {"", false},
          {"Sorry, I was out.", false},
          {"", false},
          {"> anyone, so I left a message with the front desk instead.", true}}},
        {"a word below which a yes goes on the quoted sentence",
         {{"> We will keep the settings file in the same place as the one we had", true},
          {"previously", true},
          {"sure", false},
          {"> agreed on with the other teams.", true}}},
        {"an article that the quote's last line leaves open",
         {{"> In the end we walked all the way back along the river and through", true},
          {"the", true},
          {"", false},
          {"Sounds lovely.", false}}},
        {"an appendix's letter",
         {{"> For the release itself we will follow all the steps listed in appendix", true},
          {"A.", true},
          {"Fine by me.", false},
          {"> The notes for it are in the wiki.", true}}},
        {"a piece in brackets",
         {{"> In total there are 20 people on your team (up 1 from last week)", true},
          {"(that's", true},
          {"> not including 22 disabled accounts).", true},
          {"", false},
          {"Thanks, noted.", false}}},
    });
}

// What the writer wrote right below a quoted line shows, though it may read
// like a piece a wrap cut off: the quoted sentence does not run through it.
TEST(BodyTextSegmentation, AnAnswerRightBelowAQuotedLineShowsWhereTheQuotedSentenceDoesNotRunThroughIt)
{
    // These are the counterpart of the cases above. "20 by Friday." shows although an earlier line
    // of the same quote lost "teammates agreed" to a wrap, so a wrap seen once does not make each
    // later bare line a piece. An answer of two lines shows as well, even though the quoted
    // sentence goes on below it.
    expectEachReadsWhole({
        {"an answer between two quoted sentences",
         {{"> Can you send me the figures for the third quarter before Monday's meeting?", true},
          {"Sure, no problem", false},
          {"> Also, could you bring the slides from the last budget review?", true}}},
        {"an answer below a quoted line that ends in a name with a capital letter",
         {{"> For the release, shall we follow the same steps as last time, plan A", true}, {"Definitely", false}}},
        {"an answer that begins with a number where the quote shows wraps and is wide",
         {{"On Thu, 7 Mar 2024, Ann Lee wrote:", true},
          {"> We asked the two teams whether the new build scripts work for them, and the", true},
          {"teammates agreed", true},
          {"> both said yes. How many copies of the printed report do you need, and by when", true},
          {"20 by Friday.", false}}},
        {"a word of an answer right below the quote's last line",
         {{"> Could you send me the figures for the third quarter before the meeting", true}, {"tomorrow", false}}},
        {"an answer of two lines in the middle of a quoted sentence",
         {{"> If you have a moment, could you read the release notes once more for me", true},
          {"Will do it", false},
          {"tonight, after dinner.", false},
          {"> and tell me which port the server listens on?", true}}},
    });
}

// A reply written above its quote: the line that names the quote's writer
// goes into the folded history with it, also where the worker marked the
// first quoted line and where the line was wrapped in two.
TEST(BodyTextSegmentation, AReplyAboveItsQuoteFoldsTheLineNamingTheQuotesWriter)
{
    struct Case {
        const char* name;
        QString text;
        QString body;
        std::optional<QString> signature;
        QString quoted;
    };
    // The two forms of the attribution, each with the quoted line below it. The cases use them
    // both to build the text and as the history they expect, so no part of the attribution may go
    // missing on the way.
    const QString named = lines({"Ann Lee <ann@example.org> wrote:", "> Is the meeting still on Friday?"});
    const QString wrapped = lines(
        {"On Mon, Mar 4, 2024 at 9:12 AM Ann Lee <", "ann@example.org> wrote:", "> Is the meeting still on Friday?"});
    // In the marked case the marker stands below the attribution, so the history has to reach up
    // past it. In the signature case the attribution must not be left behind in Bob's signature.
    const Case cases[] = {
        {"a name and an address", u"Yes, at ten.\n\n"_qs + named, u"Yes, at ten."_qs, std::nullopt, named},
        {"the worker's marker on the first quoted line",
         lines({"Yes, at ten.", "", "Ann Lee <ann@example.org> wrote:", ""}) + Q
             + u"> Is the meeting still on Friday?"_qs,
         u"Yes, at ten."_qs, std::nullopt, named},
        {"under a signature", lines({"Yes, at ten.", "--", "Bob", ""}) + u'\n' + named, u"Yes, at ten."_qs, u"Bob"_qs,
         named},
        {"wrapped in two", u"Yes, at ten.\n\n"_qs + wrapped, u"Yes, at ten."_qs, std::nullopt, wrapped},
        {"in German",
         lines({"Ja, um zehn.", "", "Am Mo., 4. März 2024 um 09:12 schrieb Ann Lee:", "> Bleibt es bei Freitag?"}),
         u"Ja, um zehn."_qs, std::nullopt,
         lines({"Am Mo., 4. März 2024 um 09:12 schrieb Ann Lee:", "> Bleibt es bei Freitag?"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PreviewText split = splitForPreview(c.text);
        EXPECT_EQ(split.bodyText, c.body);
        EXPECT_EQ(split.signatureText, c.signature);
        // The history is read right after this, so a missing one ends the test at once and the
        // cases that follow do not run.
        ASSERT_TRUE(split.quotedText);
        // The marker may still be in the history; taking it out lets the marked and the unmarked
        // cases share one expected text.
        EXPECT_EQ(stripSentinels(*split.quotedText), c.quoted);
        const QString folded = shownText(previewSegments(split, false, false, false));
        EXPECT_FALSE(folded.contains(u"wrote"_qs) || folded.contains(u"schrieb"_qs)) << folded.toStdString();
    }
}
// Real mail has few quotes in it, but plenty of text that people quote: a
// reply built from every message of the installed corpora, quoted, answered
// and hard-wrapped the way a client does when it sends, shows each answer
// and folds nearly every piece its wrap cut off. Each reply is built twice:
// answered in sentences, and answered with a word or two in lower case
// without a full stop ("sure"), which between two halves of one quoted
// sentence reads like that sentence's middle.
TEST(BodyTextSegmentation, RepliesBuiltFromRealMailShowEveryAnswerAndFoldTheirWrappedQuotes)
{
    // Each set has seven texts and a reply at most six paragraphs, so no answer occurs twice in
    // one reply. The first set includes answers that start in lower case or with a number and so
    // look like cut-off pieces.
    const QList<QStringList> answerSets {
        {
            u"ok, see you then."_qs,
            u"Yes, gladly."_qs,
            u"8080 by default."_qs,
            u"mpeg2enc generates stats during the run, so you can look at them later."_qs,
            u"Agreed, let's do that."_qs,
            u"no idea, sorry."_qs,
            u"Thanks."_qs,
        },
        {
            u"sure"_qs,
            u"yes please"_qs,
            u"not yet"_qs,
            u"ok"_qs,
            u"agreed"_qs,
            u"no"_qs,
            u"done"_qs,
        },
    };
    // The same paragraph can occur in several mails. It is used once, so that repeated text does
    // not weigh more in the share counted at the end.
    QSet<QString> seen;
    QList<QStringList> paragraphs;
    for (const QString& path : messagesOfTheCorpora()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QStringList& paragraph : proseParagraphs(decodedLines(file.readAll()))) {
            if (!seen.contains(paragraph.join(u'\n'))) {
                seen.insert(paragraph.join(u'\n'));
                paragraphs << paragraph;
            }
        }
    }
    if (paragraphs.isEmpty())
        GTEST_SKIP() << "no mail corpus on this machine";
    constexpr qsizetype paragraphsInAReply = 6;
    // The counts run over all the replies, and only the first reply that hides an answer is kept,
    // so a failure prints one example to look at and not hundreds.
    int hiddenAnswers = 0;
    QString hidden;
    int tails = 0;
    int shownTails = 0;
    for (const QStringList& answers : answerSets) {
        for (const AnswerAt at : {AnswerAt::belowWithBlank, AnswerAt::rightBelow, AnswerAt::insideParagraph}) {
            for (const qsizetype width : {72, 76}) {
                // mid() stops at the end of the list, so the last reply is simply shorter if the
                // paragraphs do not divide by six.
                for (qsizetype from = 0; from < paragraphs.size(); from += paragraphsInAReply) {
                    const BuiltReply reply = builtReply(paragraphs.mid(from, paragraphsInAReply), at, width, answers);
                    const PreviewText split = splitForPreview(reply.text);
                    // Gathers each line that shows while folded, wherever the split put it: in the
                    // body, an answer, the signature or the footer. Quote passages and quotedText
                    // are left out, as their lines fold.
                    QStringList lines = split.bodyText.split(u'\n');
                    for (const Passage& passage : split.passages) {
                        if (passage.kind == Passage::Kind::answer)
                            lines << passage.text.split(u'\n');
                    }
                    lines << split.signatureText.value_or(QString()).split(u'\n') << split.footerText.split(u'\n');
                    // Counts lines and does not just note them, so that one line on show can
                    // account for only one answer or piece.
                    QHash<QString, int> shown;
                    for (const QString& line : lines)
                        ++shown[line.trimmed()];
                    // Answers take their lines before the tails do. If an answer and a tail both
                    // read "ok" and one "ok" shows, it goes to the answer, and the tail counts as
                    // folded.
                    for (const QString& answer : reply.answers) {
                        if (shown.value(answer) <= 0 && hidden.isEmpty())
                            hidden = reply.text;
                        hiddenAnswers += shown.value(answer) > 0 ? 0 : 1;
                        // The count may go below zero for a line that is missing, which is why the
                        // tests ask for more than zero and not for a value other than zero.
                        --shown[answer];
                    }
                    for (const QString& tail : reply.tails) {
                        ++tails;
                        // A tail that is still on show is a piece of the quote taken for the
                        // writer's own words. It is counted and not failed here, since the limit
                        // is on the share of all pieces.
                        shownTails += shown.value(tail) > 0 ? 1 : 0;
                        --shown[tail];
                    }
                }
            }
        }
    }
    // The two limits differ: not one answer may be hidden, while a small share of the quote's
    // pieces may show.
    EXPECT_EQ(hiddenAnswers, 0) << hidden.toStdString();
    // Both figures go into the test's report even when it passes, so a slow rise in the share can
    // be seen before it reaches the limit.
    RecordProperty("wrappedPieces", tails);
    RecordProperty("wrappedPiecesShown", shownTails);
    // Fewer than one piece in 25 may show, worked out without division: of 1000 pieces 39 may (975
    // < 1000) and 40 may not. With no pieces at all the check fails, since 0 is not less than 0,
    // so the replies must really have been wrapped.
    EXPECT_LT(shownTails * 25, tails) << shownTails << " of " << tails;
}
