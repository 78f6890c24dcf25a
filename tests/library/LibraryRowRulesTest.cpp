/*
 * Checks the texts, roles and flags a library row shows, by handing records, query strings and
 * dates to rule functions and comparing what comes back. Most tests walk a table of cases and put
 * the case's name or input into the failure trace. The single rules come first: sender, date,
 * role, preview and search snippet. Later tests call rowFacts, which takes a record and a
 * RowInputs and returns such results together. The last two tests cover the address and attachment
 * name helpers.
 */
#include "ui/library/LibraryRowRules.h"
#include "ui/library/RecipientRules.h"

#include "state/library/AttachmentRules.h"
#include "state/library/SearchHighlight.h"

#include "records/CorvaneModels.h"
#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace {

using LibraryRowRules::MailRole;

// Changes the default locale of the whole process for one scope. The destructor sets the C locale
// rather than the one it found, so an inner instance would end the Chinese locale of an outer one
// early.
struct ChineseLocale {
    ChineseLocale() { QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China)); }
    ~ChineseLocale() { QLocale::setDefault(QLocale::c()); }
};

// The result is tied to the process's local zone, so set the zone before calling this.
QDateTime local(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime);
}

} // namespace

TEST(LibraryRowRules, SenderShowsTheDisplayNameBeforeTheBracketedAddress)
{
    // A name is taken only where there is one: with nothing but a space before the bracket, the
    // text comes back whole, leading space included. Quoted names lose their outer quotes and
    // their backslashes, and brackets inside the quotes do not start the address. In the last case
    // the unquoted name itself begins with a bracket, so cutting at the first one would leave no
    // name.
    struct Case {
        const char* sender;
        const char* shown;
    } cases[] = {
        {"Ann Lee <ann@x.com>", "Ann Lee"},
        {" <ann@x.com>", " <ann@x.com>"},
        {"ann@x.com", "ann@x.com"},
        {"张三 <zs@x.cn>", "张三"},
        {"", "（无发件人）"},
        // Names that hold brackets or quotes are written quoted.
        {"\"<Karen Duarte\" <karen_duarte@x.com>", "<Karen Duarte"},
        {"\"Bob <work> \\\"B\\\"\" <b@x.com>", "Bob <work> \"B\""},
        {"<Karen Duarte <karen_duarte@x.com>", "<Karen Duarte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sender);
        EXPECT_EQ(LibraryRowRules::senderDisplayName(QString::fromUtf8(c.sender)), QString::fromUtf8(c.shown));
    }
}

TEST(LibraryRowRules, DatesReadRelativeToToday)
{
    Fixtures::ScopedTimeZone zone("Asia/Shanghai");
    ChineseLocale chinese;
    const QDateTime now = local(2026, 3, 14, 10, 0); // a Saturday
    // Days are counted by calendar date, not by hours: 21:30 on the 13th is only twelve and a half
    // hours before now, yet reads as yesterday. Weekday names end at six days back, because seven
    // days back is a Saturday again and would look like today. A date ahead gets month and day
    // even when it is near, and the year appears only when it is not this one.
    struct Case {
        const char* name;
        QDateTime date;
        const char* shown;
    } cases[] = {
        {"earlier today", local(2026, 3, 14, 8, 5), "08:05"},
        {"yesterday", local(2026, 3, 13, 21, 30), "昨天 21:30"},
        {"two days ago", local(2026, 3, 12, 9, 0), "周四"},
        {"six days ago", local(2026, 3, 8, 9, 0), "周日"},
        {"seven days ago this year", local(2026, 3, 7, 9, 0), "3月7日"},
        {"last year", local(2025, 12, 30, 9, 0), "2025年12月30日"},
        {"two days ahead", local(2026, 3, 16, 9, 0), "3月16日"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both times go in as UTC, so the rule has to turn them back into local time: 08:05 in
        // Shanghai is passed as 00:05 UTC and must still read 08:05.
        EXPECT_EQ(LibraryRowRules::relativeDateString(c.date.toUTC(), now.toUTC()), QString::fromUtf8(c.shown));
    }
    // A missing date has its own text, whatever the current time is.
    EXPECT_EQ(LibraryRowRules::dateText(std::nullopt, now), QStringLiteral("日期未知"));
}

TEST(LibraryRowRules, RoleComesFromTheMailboxThenFromWholeCcAddresses)
{
    // The first address differs in case from the Cc texts below, and the second has no @ sign, so
    // that it cannot count as an address even where a Cc text repeats it exactly.
    const QStringList own {QStringLiteral("Ann@X.com"), QStringLiteral("no-at-sign")};
    struct Case {
        const char* name;
        const char* mailbox;
        // The two optionals keep "not known" apart from "known to be empty". With no value stored,
        // the loaded text decides; a stored empty string is an answer already, and the loaded text
        // is not looked at. An absent role means the row has no badge.
        std::optional<QString> stored;
        std::optional<QString> loaded;
        std::optional<MailRole> role;
    } cases[] = {
        {"sent mailbox in capitals", "Sent Items", std::nullopt, std::nullopt, MailRole::sender},
        {"drafts have no badge", "Drafts", std::nullopt, std::nullopt, std::nullopt},
        {"no Cc text yet", "INBOX", std::nullopt, std::nullopt, MailRole::recipient},
        {"own address copied, other case", "INBOX", QStringLiteral("Bob <bob@x.com>, ANN@x.com"), std::nullopt, MailRole::cc},
        {"a longer address holding the own one", "INBOX", QStringLiteral("joann@x.com"), std::nullopt, MailRole::recipient},
        {"own address as a part of another domain", "INBOX", QStringLiteral("<ann@x.com.cn>"), std::nullopt, MailRole::recipient},
        {"Cc loaded later", "INBOX", std::nullopt, QStringLiteral("Ann <ann@x.com>"), MailRole::cc},
        {"an empty stored Cc wins over the loaded one", "INBOX", QString(), QStringLiteral("ann@x.com"), MailRole::recipient},
        {"an address without @ never matches", "INBOX", QStringLiteral("no-at-sign"), std::nullopt, MailRole::recipient},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LibraryRowRules::mailRole(QString::fromUtf8(c.mailbox), c.stored, c.loaded, own), c.role);
    }
}

TEST(LibraryRowRules, OnlyRowsThatMayTurnIntoCcLoadTheirCc)
{
    ArchivedEmailRecord record;
    record.mailbox = QStringLiteral("INBOX");
    // The new record has no Cc value at all, so its role could still change from recipient to cc.
    EXPECT_TRUE(LibraryRowRules::needsCcLoad(record));
    // A sent mailbox settles the role by itself, so no Cc text could alter it and loading one
    // would be wasted.
    record.mailbox = QStringLiteral("Sent Messages");
    EXPECT_FALSE(LibraryRowRules::needsCcLoad(record));
    record.mailbox = QStringLiteral("INBOX");
    // This stores an empty string, not an absent value: the Cc is known to be empty and is not
    // asked for again.
    record.ccRecipients = QString();
    EXPECT_FALSE(LibraryRowRules::needsCcLoad(record));
}

TEST(LibraryRowRules, PreviewDropsMarkersFoldsSpaceAndCuts)
{
    // The markers are words wrapped in private use characters, which set them apart from the same
    // words in ordinary text.
    const QString quote = QStringLiteral("\uF0F1QUOTE\uF0F1");
    const QString sig = QStringLiteral("\uF0F0SIG\uF0F0");
    EXPECT_EQ(LibraryRowRules::previewText(std::nullopt), std::nullopt);
    EXPECT_EQ(LibraryRowRules::previewText(QString()), std::nullopt);
    // Once the markers are gone only white space is left, and that counts as no preview rather
    // than as an empty one.
    EXPECT_EQ(LibraryRowRules::previewText(quote + QStringLiteral(" \n ") + sig), std::nullopt);
    // A marker goes without leaving a space, so "!" and "Bye" meet. Each run of spaces, line
    // breaks and tabs becomes one space, and the ends are trimmed.
    EXPECT_EQ(LibraryRowRules::previewText(QStringLiteral("  Hello\n\n  world\t!") + sig + QStringLiteral("Bye")),
              QStringLiteral("Hello world !Bye"));
    const QString longBody = QString(5000, QLatin1Char('a'));
    // The 300 characters are the length of the whole result, so a mark for the cut would have to
    // fit within them.
    EXPECT_EQ(LibraryRowRules::previewText(longBody)->size(), 300);
}

TEST(LibraryRowRules, BodySnippetOnlyWhenTheHitIsNowhereElseInTheRow)
{
    const QStringList attachments {QStringLiteral("报价单.pdf"), QStringLiteral("fwd.eml")};
    // A query of white space alone is no search, so it never asks for a snippet.
    EXPECT_FALSE(LibraryRowRules::needsBodySnippet(QStringLiteral("  "), QStringLiteral("s"), QStringLiteral("x"), {}));
    EXPECT_FALSE(LibraryRowRules::needsBodySnippet(QStringLiteral("PLAN"), QStringLiteral("The plan"), QString(), {}));
    // The query is part of the PDF's name, so the row already shows why it matched.
    EXPECT_FALSE(LibraryRowRules::needsBodySnippet(QStringLiteral("报价"), QString(), QString(), attachments));
    // Here the query occurs only in the name of the .eml attachment. Such names are not displayed,
    // so this hit does not count as visible and the body is still needed.
    EXPECT_TRUE(LibraryRowRules::needsBodySnippet(QStringLiteral("fwd"), QString(), QString(), attachments));
    EXPECT_TRUE(LibraryRowRules::needsBodySnippet(QStringLiteral("budget"), QStringLiteral("s"), QStringLiteral("x"), {}));
}

TEST(LibraryRowRules, TheBodyLineShowsAWindowAroundTheFirstHitOrElseThePreview)
{
    // 24 characters before the hit, 90 in all, white space folded, "…" where the body goes on.
    const QString filler = QStringLiteral("Lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod ");
    struct Case {
        const char* name;
        QString query;
        std::optional<QString> body;
        QString subject;
        std::optional<QString> snippet; // none: the preview stays
    };
    // The window starts up to 24 characters before the hit and runs at most 66 from the hit on. In
    // the middle case "elit sed do eiusmod the " is exactly 24, and "budget" to "adipiscing" is
    // 66. With the hit at the start, the unused 24 are not added to the tail, so the text stops
    // after 66. With the hit at the end, the 24th character back is a space, which is trimmed,
    // leaving 23.
    const QList<Case> cases{
        {"hit at the start", QStringLiteral("budget"), QStringLiteral("Budget for next year. ") + filler + filler, {},
         QStringLiteral("Budget for next year. Lorem ipsum dolor sit amet consectetur adipi…")},
        {"hit in the middle", QStringLiteral("budget"), filler + QStringLiteral("the budget is final. ") + filler,
         {}, QStringLiteral("…elit sed do eiusmod the budget is final. Lorem ipsum dolor sit amet consectetur adipiscing…")},
        {"hit at the end", QStringLiteral("budget"), filler + QStringLiteral("see the budget"), {},
         QStringLiteral("…sed do eiusmod see the budget")},
        {"Chinese", QStringLiteral("发票"), QStringLiteral("您好，\n\n附件是三月的发票，请查收。"), {},
         QStringLiteral("您好， 附件是三月的发票，请查收。")},
        {"no hit in the body", QStringLiteral("发票"), QStringLiteral("您好，附件是照片。"), {}, std::nullopt},
        {"no body", QStringLiteral("发票"), std::nullopt, {}, std::nullopt},
        {"hit in the subject", QStringLiteral("发票"), QStringLiteral("附件是三月的发票。"), QStringLiteral("三月发票"),
         std::nullopt},
        {"no search", QStringLiteral("  "), QStringLiteral("附件是三月的发票。"), {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchivedEmailRecord record;
        record.subject = c.subject;
        // The sender holds none of the queries, so only the subject and the body decide the
        // outcome.
        record.sender = QStringLiteral("张伟 <zhang@example.cn>");
        const auto snippet = LibraryRowRules::bodySnippet(c.query, record, c.body);
        // This must stop the test on a mismatch, since the expected snippet is dereferenced below.
        ASSERT_EQ(snippet.has_value(), c.snippet.has_value());
        if (!snippet)
            continue;
        EXPECT_EQ(snippet->text, *c.snippet);
        ASSERT_FALSE(snippet->hits.isEmpty());
        const SearchHighlight::Range first = snippet->hits.first();
        // Ranges count from the start of the snippet, not of the body, and include the leading
        // "…": in the middle case the hit starts at 25. Case is ignored because the snippet keeps
        // the body's own "Budget".
        EXPECT_EQ(snippet->text.mid(first.start, first.length).compare(c.query.trimmed(), Qt::CaseInsensitive), 0);
    }
}

TEST(LibraryRowRules, RowFactsOfAThreadHeaderShowTheThreadsSize)
{
    ArchivedEmailRecord record;
    record.subject = QString();
    record.sender = QStringLiteral("Bob <bob@x.com>");
    record.mailbox = QStringLiteral("INBOX");
    // The record's own 2000 bytes must not show: the thread's total of 3000000 replaces them, and
    // reads "3 MB" in units of a thousand.
    record.sizeBytes = 2000;
    record.attachmentNames = {QStringLiteral("a.pdf"), QStringLiteral("m.eml")};
    LibraryRowRules::RowInputs inputs;
    inputs.now = QDateTime(QDate(2026, 3, 14), QTime(10, 0), Qt::UTC);
    inputs.threadCount = 3;
    inputs.threadTotalBytes = 3000000;
    const LibraryRowRules::RowFacts facts = LibraryRowRules::rowFacts(record, inputs);
    EXPECT_EQ(facts.subject, QStringLiteral("（无主题）"));
    EXPECT_EQ(facts.sender, QStringLiteral("Bob"));
    EXPECT_EQ(facts.size, QStringLiteral("3 MB"));
    // Two names go in, but the .eml one is not counted.
    EXPECT_EQ(facts.attachmentCount, 1);
    EXPECT_EQ(facts.threadCount, 3);
    EXPECT_EQ(facts.role, MailRole::recipient);
    // The record was given no date, so the current time in the inputs changes nothing.
    EXPECT_EQ(facts.date, QStringLiteral("日期未知"));
}

// The differing copies of one message are archived apart, alike in every
// field the row shows: each row says which variant it is, as its copy's file
// name does, and only such a row does.
TEST(LibraryRowRules, EachVariantOfAMessageSaysWhichItIs)
{
    // Only the id, the flag and the path vary between the records; everything else is fixed.
    const auto archived = [](const char* id, bool identical, const char* path) {
        ArchivedEmailRecord record;
        record.id = QString::fromUtf8(id);
        record.sourceCopiesIdentical = identical;
        record.subject = QStringLiteral("Report");
        record.sender = QStringLiteral("Ann <ann@x.com>");
        record.mailbox = QStringLiteral("INBOX");
        record.sizeBytes = 2000;
        record.emlRelativePath = QString::fromUtf8(path);
        return record;
    };
    struct Case {
        const char* name;
        ArchivedEmailRecord record;
        const char* variant;
    };
    // The suffix of the id is not enough to make a variant: the last case ends in "#v2" too, but
    // its source copies are identical, so it gets no label. The label matches the text between the
    // brackets of the file name.
    const Case cases[] = {
        {"the first variant", archived("mid:r@x#v1", false, "2024/INBOX/2024-05-01 Report（变体1）.eml"), "变体1"},
        {"the second variant", archived("mid:r@x#v2", false, "2024/INBOX/2024-05-01 Report（变体2）.eml"), "变体2"},
        {"a message of one body", archived("mid:r@x", true, "2024/INBOX/2024-05-01 Report.eml"), ""},
        {"the second message of one content key",
         archived("ck:1|Ann|Report#v2", true, "2024/INBOX/2024-05-01 Report 2.eml"), ""},
    };
    LibraryRowRules::RowInputs inputs;
    inputs.now = QDateTime(QDate(2026, 3, 14), QTime(10, 0), Qt::UTC);
    inputs.bodyPreview = QStringLiteral("Quarterly figures");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LibraryRowRules::rowFacts(c.record, inputs).variant, QString::fromUtf8(c.variant));
    }
    // Both rows get the same inputs, subject, sender and size, so facts compared without the
    // variant could come out equal for two different rows.
    EXPECT_NE(LibraryRowRules::rowFacts(cases[0].record, inputs), LibraryRowRules::rowFacts(cases[1].record, inputs));
}

TEST(LibraryRowRules, ABodyLineIsNeverBlank)
{
    ArchivedEmailRecord record;
    record.sender = QStringLiteral("Bob <bob@x.com>");
    record.subject = QStringLiteral("报价");
    const SearchHighlight::Highlighted hit {QStringLiteral("…报价单…"), {}};
    struct Case {
        const char* name;
        bool loading;
        std::optional<QString> preview;
        std::optional<SearchHighlight::Highlighted> snippet;
        QString line;
        QString placeholder;
    };
    // The loading flag only chooses between the two placeholders, and only while there is no
    // preview. A snippet leaves both the line and the placeholder empty, as it is the text to show
    // itself.
    const Case cases[] = {
        {"not answered yet", true, std::nullopt, std::nullopt, {}, QStringLiteral("正在载入预览…")},
        {"answered, no text", false, std::nullopt, std::nullopt, {}, QStringLiteral("没有可预览的正文")},
        {"answered", false, QStringLiteral("你好"), std::nullopt, QStringLiteral("你好"), {}},
        // A new search asks again: the preview it had stays meanwhile.
        {"asked again", true, QStringLiteral("你好"), std::nullopt, QStringLiteral("你好"), {}},
        {"a body hit", false, std::nullopt, hit, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryRowRules::RowInputs inputs;
        inputs.bodyLoading = c.loading;
        inputs.bodyPreview = c.preview;
        inputs.bodySnippet = c.snippet;
        const LibraryRowRules::RowFacts facts = LibraryRowRules::rowFacts(record, inputs);
        EXPECT_EQ(facts.bodyLine, c.line);
        EXPECT_EQ(facts.bodyPlaceholder, c.placeholder);
    }
}

TEST(RecipientRules, SplitsToAndCcByWholeAddresses)
{
    // Commas and semicolons are mixed here in their ASCII and full-width forms, and each of them
    // separates recipients.
    const QString recipients = QStringLiteral("Ann <ann@x.com>, bob@x.com；Cat <CAT@x.com>，dan@x.com; Eve");
    struct Case {
        const char* name;
        std::optional<QString> cc;
        QStringList to;
        QStringList ccList;
    } cases[] = {
        {"no Cc text", std::nullopt,
         {QStringLiteral("Ann <ann@x.com>"), QStringLiteral("bob@x.com"), QStringLiteral("Cat <CAT@x.com>"),
          QStringLiteral("dan@x.com"), QStringLiteral("Eve")},
         {}},
        {"two of five copied", QStringLiteral("cat@x.com, Bob <BOB@x.com>"),
         {QStringLiteral("Ann <ann@x.com>"), QStringLiteral("dan@x.com"), QStringLiteral("Eve")},
         {QStringLiteral("bob@x.com"), QStringLiteral("Cat <CAT@x.com>")}},
        {"a Cc text that names none of them", QStringLiteral("zed@x.com"),
         {QStringLiteral("Ann <ann@x.com>"), QStringLiteral("bob@x.com"), QStringLiteral("Cat <CAT@x.com>"),
          QStringLiteral("dan@x.com"), QStringLiteral("Eve")},
         {QStringLiteral("zed@x.com")}},
        {"a Cc text without addresses", QStringLiteral("Somebody"),
         {QStringLiteral("Ann <ann@x.com>"), QStringLiteral("bob@x.com"), QStringLiteral("Cat <CAT@x.com>"),
          QStringLiteral("dan@x.com"), QStringLiteral("Eve")},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [to, cc] = SearchHighlight::splitRecipients(recipients, c.cc);
        EXPECT_EQ(to, c.to);
        EXPECT_EQ(cc, c.ccList);
    }
}

TEST(RecipientRules, AddressesAreTheBracketedOrAtSignTextInLowerCase)
{
    EXPECT_EQ(SearchHighlight::emailAddress(QStringLiteral("Ann <Ann@X.com>")), QStringLiteral("ann@x.com"));
    EXPECT_EQ(SearchHighlight::emailAddress(QStringLiteral(" Bob@X.com ")), QStringLiteral("bob@x.com"));
    EXPECT_EQ(SearchHighlight::emailAddress(QStringLiteral("Ann")), std::nullopt);
    // Empty brackets give no address, not an empty one, which could otherwise match another empty
    // one.
    EXPECT_EQ(SearchHighlight::emailAddress(QStringLiteral("Ann <>")), std::nullopt);
    // The closing bracket comes before the opening one, so they enclose nothing, and there is no @
    // sign to fall back on.
    EXPECT_EQ(SearchHighlight::emailAddress(QStringLiteral("a > b <c")), std::nullopt);
    // The .eml ending is recognised in capitals too.
    EXPECT_EQ(AttachmentRules::displayableNames({QStringLiteral("a.EML"), QStringLiteral("b.pdf")}),
              QStringList {QStringLiteral("b.pdf")});
}
