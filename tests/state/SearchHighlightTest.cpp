// Where the library's search query is marked in a line and in a body snippet,
// and how a record's recipients split into To and Cc.
#include "state/library/BodyTextSegmentation.h"
#include "state/library/SearchHighlight.h"

#include <gtest/gtest.h>

using namespace SearchHighlight;

// Each expected range is a start and a length. A search resumes where the last hit ended, so
// "aaaa" gives 0 and 2 for "aa", not 0, 1 and 2. The query is trimmed first: " bc " is looked for
// as "bc", and a query of blanks alone marks nothing.
TEST(SearchHighlight, MarksEveryHitWithoutRegardToCaseAndNeverOverlapping)
{
    struct Case {
        const char* name;
        QString text;
        QString query;
        QList<Range> hits;
    };
    const Case cases[] = {
        {"mixed case", u"Re: RE re"_qs, u"re"_qs, {{0, 2}, {4, 2}, {7, 2}}},
        {"blank query", u"abc"_qs, u"  \t"_qs, {}},
        {"trimmed query", u"abc abc"_qs, u" bc "_qs, {{1, 2}, {5, 2}}},
        {"resumes after a hit", u"aaaa"_qs, u"aa"_qs, {{0, 2}, {2, 2}}},
        {"three letters, one hit", u"aaa"_qs, u"aa"_qs, {{0, 2}}},
        {"chinese", u"季度报告和报告附件"_qs, u"报告"_qs, {{2, 2}, {5, 2}}},
        {"chinese and latin", u"Q3报告 q3报告"_qs, u"q3报告"_qs, {{0, 4}, {5, 4}}},
        {"empty text", QString(), u"a"_qs, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(attributed(c.text, c.query).hits, c.hits);
    }
}

// Unlike attributed, textHits keeps the blanks of the query. In "a b ab" the query " b" is found
// only at 1; trimmed to "b" it would be found at 2 and 5.
TEST(SearchHighlight, TheTextViewSearchesTheQueryAsTyped)
{
    EXPECT_EQ(textHits(u"a b ab"_qs, u" b"_qs), (QList<Range>{{1, 2}}));
    EXPECT_EQ(textHits(u"HELLO hello"_qs, u"hello"_qs), (QList<Range>{{0, 5}, {6, 5}}));
    EXPECT_TRUE(textHits(u"abc"_qs, u"x"_qs).isEmpty());
}

TEST(SearchHighlight, SnippetCutsAWindowAroundTheFirstHit)
{
    const QString sig = BodyTextSegmentation::signatureMarker();
    EXPECT_FALSE(snippet(u"body"_qs, u"  "_qs));
    EXPECT_FALSE(snippet(u"body"_qs, u"zzz"_qs));
    // The letters of a marker are never found.
    EXPECT_FALSE(snippet(u"Hi "_qs + sig + u" Ann"_qs, u"SIG"_qs));

    // Runs of white space become one blank before the hit is placed, so the range counts in the
    // shortened text: "world" starts at 6 there, at 9 in the body.
    const auto shortBody = snippet(u"Hello\n\n  world"_qs, u"world"_qs);
    ASSERT_TRUE(shortBody);
    EXPECT_EQ(shortBody->text, u"Hello world"_qs);
    EXPECT_EQ(shortBody->hits, (QList<Range>{{6, 5}}));

    // The hit starts at 40. The window keeps 24 characters before it and 64 after it, and each cut
    // end gets an ellipsis. The leading ellipsis moves the hit from 24 to 25.
    const QString longBody = QString(40, u'x') + u"报告"_qs + QString(100, u'y');
    const auto window = snippet(longBody, u"报告"_qs);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->text, u"…"_qs + QString(24, u'x') + u"报告"_qs + QString(64, u'y') + u"…"_qs);
    EXPECT_EQ(window->hits, (QList<Range>{{25, 2}}));
}

TEST(SearchHighlight, FindsTheAddressOfARecipientEntry)
{
    struct Case {
        const char* name;
        QString entry;
        std::optional<QString> address;
    };
    const Case cases[] = {
        {"name and address", u"Ann <Ann@X.com>"_qs, u"ann@x.com"_qs},
        {"bare address", u" Bob@Y.org "_qs, u"bob@y.org"_qs},
        {"bare name", u"Carol"_qs, std::nullopt},
        {"empty brackets", u"Dan <>"_qs, std::nullopt},
        {"brackets backwards without @", u"> x <"_qs, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(emailAddress(c.entry), c.address);
    }
}

TEST(SearchHighlight, SplitsRecipientsIntoToAndCcByTheCcAddresses)
{
    // Both the Latin and the full-width semicolons and commas separate entries, which makes five
    // here.
    const QString all = u"A <a@x.com>; B <b@x.com>, C <C@X.com>；d@x.com，E"_qs;
    {
        const auto [to, cc] = splitRecipients(all, std::nullopt);
        EXPECT_EQ(to.size(), 5);
        EXPECT_TRUE(cc.isEmpty());
    }
    {
        // Addresses are compared without case, and the results keep the order and spelling of the
        // full list: C is named first in the Cc text but comes after B.
        const auto [to, cc] = splitRecipients(all, u"c@x.com, B <b@x.com>"_qs);
        EXPECT_EQ(to, (QStringList{u"A <a@x.com>"_qs, u"d@x.com"_qs, u"E"_qs}));
        EXPECT_EQ(cc, (QStringList{u"B <b@x.com>"_qs, u"C <C@X.com>"_qs}));
    }
    {
        // Cc entries that the full list lacks take nothing from To and are still returned as Cc.
        const auto [to, cc] = splitRecipients(all, u"z@x.com; Y <y@x.com>"_qs);
        EXPECT_EQ(to.size(), 5);
        EXPECT_EQ(cc, (QStringList{u"z@x.com"_qs, u"Y <y@x.com>"_qs}));
    }
}
