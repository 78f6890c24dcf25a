// Splitting an archived message's body into its own text, its signature and
// its quoted history, with the markers and with the line heuristics.
#include "state/library/BodyTextSegmentation.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace BodyTextSegmentation;

namespace {

const QString Q = quoteMarker();
const QString S = signatureMarker();

QString lines(std::initializer_list<const char*> parts)
{
    QStringList list;
    for (const char* part : parts)
        list << QString::fromUtf8(part);
    return list.join(u'\n');
}

} // namespace

TEST(BodyTextSegmentation, SplitsQuotedHistoryAtTheMarkerOrTheFirstBoundaryLine)
{
    struct Case {
        const char* name;
        QString text;
        QString main;
        std::optional<QString> quoted;
    };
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
    const char* rule = "_______________________________________________";
    const char* outlookRule = "________________________________";
    struct Case {
        const char* name;
        QString text;
        bool quoted;
    };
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
        {"a long text under the rule that mentions leaving a list",
         lines({"Forwarding this.", rule, "Weekly digest", "1. Trip report", "2. Photos", "3. Costs", "4. Dates",
                "5. Maps", "6. Questions", "7. Answers", "8. Next trip", "To unsubscribe reply STOP"}),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PreviewText text = splitForPreview(c.text);
        EXPECT_EQ(text.quotedText.has_value(), c.quoted);
        const QList<Segment> shown = previewSegments(text, true, true, true);
        const bool quotedHeader = std::any_of(shown.cbegin(), shown.cend(),
                                              [](const Segment& s) { return s.style == SegmentStyle::quotedHeader; });
        EXPECT_EQ(quotedHeader, c.quoted);
        // A reply's quoted history begins with the rule above it; a footer
        // stays in the body.
        if (c.quoted && text.quotedText) {
            EXPECT_TRUE(text.quotedText->startsWith(u'_'));
        }
        if (!c.quoted) {
            EXPECT_EQ(text.bodyText, c.text.trimmed());
        }
    }
}

TEST(BodyTextSegmentation, FindsSignaturesByMarkerDelimiterDisclaimerAndContactLines)
{
    struct Case {
        const char* name;
        QString text;
        QString body;
        std::optional<QString> signature;
    };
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

TEST(BodyTextSegmentation, LineTestsFollowTheirTables)
{
    EXPECT_TRUE(isContactLine(u"13812345678  "_qs));
    EXPECT_FALSE(isContactLine(u"12812345678"_qs));
    EXPECT_TRUE(isContactLine(u"tel"_qs + QString(57, u'1')));
    EXPECT_FALSE(isContactLine(u"tel"_qs + QString(58, u'1')));
    EXPECT_TRUE(isLikelyBodyLine(u"1、第一点"_qs));
    EXPECT_TRUE(isLikelyBodyLine(u"(2) item"_qs));
    EXPECT_TRUE(isLikelyBodyLine(u"• bullet"_qs));
    EXPECT_TRUE(isLikelyBodyLine(u"2024年"_qs));
    EXPECT_FALSE(isLikelyBodyLine(u"张三"_qs));
    EXPECT_TRUE(isDisclaimer(u"CONFIDENTIAL notice: for the intended recipient"_qs));
    EXPECT_TRUE(isDisclaimer(u"Disclaimer: none"_qs));
    EXPECT_FALSE(isDisclaimer(u"本邮件很长"_qs));
    // The block never takes in line 0.
    EXPECT_EQ(blockStart({u"a"_qs, u"b"_qs, u"c"_qs}, 2, 12), 1);
    EXPECT_EQ(blockStart({u"a"_qs, u""_qs, u"c"_qs, u"d"_qs}, 3, 12), 2);
}

TEST(BodyTextSegmentation, FoldsLongRecipientLinesAndKeepsTheLabelsCase)
{
    EXPECT_EQ(foldRecipientLines(u"To: a; b, c，d；e"_qs, 4), u"To: a；b；c；d  …及其他 1 个"_qs);
    EXPECT_EQ(foldRecipientLines(u"To: a; b, c，d"_qs, 4), u"To: a; b, c，d"_qs);
    EXPECT_EQ(foldRecipientLines(u"x\n  抄送：甲;乙;丙\ny"_qs, 2), u"x\n抄送： 甲；乙  …及其他 1 个\ny"_qs);
}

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
    EXPECT_TRUE(parseQuotedSegments(S + u"  \n "_qs + Q).isEmpty());
    EXPECT_TRUE(parseQuotedSegments(QString()).isEmpty());
}

TEST(BodyTextSegmentation, PreviewSegmentsShowTheQuotedHistoryOnlyWhenUnfoldedOrSearching)
{
    const PreviewText text = splitForPreview(u"Hi\n"_qs + S + u"Ann\n"_qs + Q + u"To: a;b;c;d;e\nold"_qs);
    EXPECT_EQ(text.bodyText, u"Hi"_qs);
    EXPECT_EQ(text.signatureText, u"Ann"_qs);
    ASSERT_TRUE(text.quotedText);
    EXPECT_TRUE(canCollapse(text, false));
    EXPECT_FALSE(canCollapse(text, true));

    const QList<Segment> folded = previewSegments(text, false, false, false);
    ASSERT_EQ(folded.size(), 3);
    EXPECT_EQ(folded.at(1).style, SegmentStyle::signature);

    const QList<Segment> searching = previewSegments(text, true, false, true);
    ASSERT_EQ(searching.size(), 5);
    EXPECT_EQ(searching.at(3).style, SegmentStyle::quotedHeader);
    // While searching the names stay folded.
    EXPECT_TRUE(searching.at(4).text.startsWith(u"To: a；b；c；d  …及其他 1 个"_qs));

    const QList<Segment> expanded = previewSegments(text, false, true, true);
    EXPECT_TRUE(expanded.at(4).text.startsWith(u"To: a;b;c;d;e"_qs));

    // A signature made only of markers and blanks gives no signature divider.
    const PreviewText blankSignature = splitForPreview(u"Hi\n--\n"_qs + Q);
    EXPECT_EQ(previewSegments(blankSignature, false, false, false).size(), 1);
    // An empty body still gives its first segment.
    const PreviewText onlyQuote = splitForPreview(Q + u"> x"_qs);
    EXPECT_EQ(previewSegments(onlyQuote, false, false, false).first(), (Segment{onlyQuote.bodyText, SegmentStyle::body}));
}
