/*
 * Checks the wording and decisions behind the archive page: which button, card, notice, banner,
 * icon or figure follows from a given HomeFacts value. The tests mostly start from a baseline,
 * ready() in the first half and settledScan() in the second, let a table row change a few fields,
 * and compare what the OrganizeRules functions return. Rows share no facts; the one value carried
 * between steps is the awaiting flag that awaitsFigures takes in and hands back. Expected texts
 * are literal Chinese with grouped numbers, so both fixtures replace the process-wide default
 * QLocale before a test and restore it afterwards.
 */
#include "ui/mainwindow/OrganizeRules.h"

#include "records/CorvaneFormatters.h"
#include "records/MessageYear.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace {

using namespace OrganizeRules;

// Goes through fromUtf8 because the expected texts hold Chinese characters; a Latin-1 conversion
// would turn each of their bytes into a separate character and no comparison would match.
QString S(const char* text)
{
    return QString::fromUtf8(text);
}

// Counts in these texts follow the locale's grouping; pin one that groups with commas.
class OrganizeRulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come after the line that saves the old value: a default-constructed QLocale is a
        // copy of the current default, so the other order would save the pinned locale and
        // TearDown would restore nothing.
        previous = QLocale();
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    }
    // The default locale belongs to the whole process, so leaving it changed would alter number
    // formatting in whichever test runs next. GoogleTest calls this after a failed assertion as
    // well.
    void TearDown() override { QLocale::setDefault(previous); }
    QLocale previous;
};

// Scan data present, 12 candidates ready, a connected destination.
HomeFacts ready()
{
    // Fields not assigned below keep the defaults of HomeFacts, and the tables lean on them. The
    // "ticked" row, for example, expects an enabled button without saying that the destination is
    // connected or that the count is ready, so a changed default shows up as failures here.
    HomeFacts f;
    f.hasScanDisplayData = true;
    f.messagesEmpty = false;
    MailDataScanner::MailAccount account;
    // The same prefix is used for the "Work A" statistics group in ScopeBytesAndTitles, which is
    // how a filter on it finds both the account and its figures.
    account.urlPrefix = S("imap://A");
    account.emailAddress = S("a@example.cn");
    f.availableAccounts = {account};
    f.archiveCandidateCount = 12;
    // The last path component doubles as the name that the DestinationBar rows expect, so renaming
    // the folder here breaks them.
    f.transferDestinationURL = S("/media/usb/归档");
    return f;
}

// Title, enabled state and step come from three separate functions, and this table keeps them in
// agreement. The step is worked out without regard to the enabled state: while scanning the button
// is disabled, yet the step is still selectAllAndConfirm. A caller therefore has to honour
// organizePrimaryDisabled before it acts on the step.
TEST_F(OrganizeRulesTest, PrimaryAction)
{
    struct Case {
        const char* name;
        std::function<void(HomeFacts&)> change;
        // Handed to the title and the step but not to organizePrimaryDisabled, which takes the
        // facts alone; ticking messages can change what the button does, not whether it is
        // enabled.
        bool selectionEmpty;
        const char* title;
        bool disabled;
        PrimaryStep step;
    };
    // Several rows fix a precedence. With no candidates and no scan data, opening the library wins
    // over starting a scan; with 12 candidates and no scan data, the scan wins. Unreadable
    // accounts replace the title even when the destination is missing too, but the missing
    // destination still disables the button and leaves no step.
    const Case cases[] = {
        {"nothing to archive", [](HomeFacts& f) { f.archiveCandidateCount = 0; f.hasScanDisplayData = false; }, true,
         "打开归档库", false, PrimaryStep::openLibrary},
        {"nothing ticked", [](HomeFacts&) {}, true, "开始归档", false, PrimaryStep::selectAllAndConfirm},
        {"ticked", [](HomeFacts&) {}, false, "归档选中", false, PrimaryStep::confirmSelection},
        {"no destination", [](HomeFacts& f) { f.transferDestinationURL.reset(); }, true, "开始归档", true,
         PrimaryStep::nothing},
        {"destination gone", [](HomeFacts& f) { f.destinationConnected = false; }, true, "开始归档", true,
         PrimaryStep::selectAllAndConfirm},
        {"accounts unreadable, no destination",
         [](HomeFacts& f) {
             f.availableAccounts.clear();
             // An empty account list and a failure message are set together throughout this
             // document to stand for accounts that could not be read.
             f.accountLoadFailureMessage = S("无法读取");
             f.transferDestinationURL.reset();
         },
         true, "去授权", true, PrimaryStep::nothing},
        {"accounts unreadable",
         [](HomeFacts& f) {
             f.availableAccounts.clear();
             f.accountLoadFailureMessage = S("无法读取");
         },
         true, "去授权", false, PrimaryStep::openPrivacySettings},
        {"accounts unreadable, no settings page to open",
         [](HomeFacts& f) {
             f.availableAccounts.clear();
             f.accountLoadFailureMessage = S("无法读取");
             // Passing false yields an offer with which the button no longer leads to the privacy
             // settings. It then reads "重新检查" and asks for recheckAccounts, where the row above,
             // with the default offer, expects openPrivacySettings.
             f.privacy = SidebarRules::privacySettingsOffer(false, S("/home/u/Library/Mail"), S("/home/u"));
         },
         true, "重新检查", false, PrimaryStep::recheckAccounts},
        {"scanning", [](HomeFacts& f) { f.scanning = true; }, true, "正在更新 Mail 数据", true,
         PrimaryStep::selectAllAndConfirm},
        {"no scan data", [](HomeFacts& f) { f.hasScanDisplayData = false; }, true, "更新 Mail 数据", false,
         PrimaryStep::startScan},
        {"messages still loading", [](HomeFacts& f) { f.messagesEmpty = true; }, true, "正在载入明细", false,
         PrimaryStep::nothing},
        {"recount running", [](HomeFacts& f) { f.archiveCandidateCountReady = false; }, true, "开始归档", false,
         PrimaryStep::selectAllAndConfirm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so a field changed by one row cannot leak into the next and
        // rows can be reordered or removed freely.
        HomeFacts f = ready();
        c.change(f);
        EXPECT_EQ(organizePrimaryTitle(f, c.selectionEmpty), S(c.title));
        EXPECT_EQ(organizePrimaryDisabled(f), c.disabled);
        EXPECT_EQ(organizePrimaryStep(f, c.selectionEmpty), c.step);
    }
}

// The card that says why the accounts cannot be read offers "重新检查" unless
// only a new start can mend what it says (a program TARNWICK_SQLITE3 names).
TEST_F(OrganizeRulesTest, TheAccessCardOffersToCheckAgainOnlyWhereThatCanHelp)
{
    HomeFacts f = ready();
    // The failure is described with no account listed, as in the other tests of unreadable
    // accounts; the 12 candidates from ready() stay in place and do not matter to this question.
    f.availableAccounts.clear();
    f.accountLoadFailureMessage = S("找不到 sqlite3 程序（/usr/bin/sqlite3）。");
    EXPECT_TRUE(accessCardOffersRecheck(f));
    f.accountLoadFailureMessage = S("环境变量 TARNWICK_SQLITE3 指向的是一个文件夹（/opt）……然后重新打开本 App。");
    // The flag is separate from the message. The first half leaves it at its default and gets the
    // offer, so whoever fills in the facts has to set it along with a text that asks for a
    // restart.
    f.accountFailureNeedsNewStart = true;
    EXPECT_FALSE(accessCardOffersRecheck(f));
}

// After a scan the header leads to its results; before any, and while one
// runs, it does not.
TEST_F(OrganizeRulesTest, TheWayToTheScanResults)
{
    struct Case {
        const char* name;
        std::function<void(HomeFacts&)> change;
        bool offered;
    };
    // What counts is whether there is a result to look at. Display data is enough, even with an
    // empty message list; without it, scanEnded is enough unless the scan left a failure. A
    // running scan withdraws the offer in both of its rows, including the one where an earlier
    // scan had ended.
    const Case cases[] = {
        {"scan data", [](HomeFacts&) {}, true},
        {"scan data read back from the cache", [](HomeFacts& f) { f.messagesEmpty = true; }, true},
        {"first start, no scan yet", [](HomeFacts& f) { f.hasScanDisplayData = false; }, false},
        {"a scan that ended without messages",
         [](HomeFacts& f) {
             // With no display data, scanEnded alone has to tell this case from a first start,
             // whose row differs in just that field.
             f.hasScanDisplayData = false;
             f.scanEnded = true;
         },
         true},
        // The failure is all there is to see, and the page says it.
        {"a scan that failed without a list",
         [](HomeFacts& f) {
             f.hasScanDisplayData = false;
             f.scanEnded = true;
             f.scanFailure = QStringLiteral("临时文件夹已满");
         },
         false},
        {"a scan that failed beside the last list",
         [](HomeFacts& f) {
             // Display data is still there from ready(), so the failure does not hide the way to
             // the older list; the row above, without that data, expects the opposite.
             f.scanEnded = true;
             f.scanFailure = QStringLiteral("临时文件夹已满");
         },
         true},
        {"scanning", [](HomeFacts& f) { f.scanning = true; }, false},
        {"scanning after an earlier scan",
         [](HomeFacts& f) {
             f.scanning = true;
             f.scanEnded = true;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts f = ready();
        c.change(f);
        EXPECT_EQ(offersScanResults(f), c.offered);
    }
}

TEST_F(OrganizeRulesTest, SendStep)
{
    // The first argument blocks everything: even with the second true nothing is done. When the
    // first is false, the second decides between sending and choosing a destination.
    EXPECT_EQ(sendStep(true, true), SendStep::nothing);
    EXPECT_EQ(sendStep(false, false), SendStep::chooseDestination);
    EXPECT_EQ(sendStep(false, true), SendStep::send);
    // A destination the window refuses is chosen anew before anything is sent.
    HomeFacts facts;
    // The path lies inside the mail data folder and still counts as usable, because
    // hasUsableDestination does not judge paths itself. It goes by the refusal text, which must
    // already have been put into the facts.
    facts.transferDestinationURL = S("/Users/me/Library/Mail/归档");
    EXPECT_TRUE(hasUsableDestination(facts));
    facts.destinationRefusal = S("这个文件夹属于 Mail 的数据目录。");
    EXPECT_FALSE(hasUsableDestination(facts));
    // Both fields are cleared so that the last expectation rests on the absent destination alone
    // and not on a leftover refusal.
    facts.transferDestinationURL.reset();
    facts.destinationRefusal.reset();
    EXPECT_FALSE(hasUsableDestination(facts));
}

// The reason is given just when the candidate count is zero and something else was counted. Zero
// everywhere gives no reason, and three candidates give none although three local messages are
// counted too.
TEST_F(OrganizeRulesTest, NoWorkReason)
{
    struct Case {
        const char* name;
        int candidates;
        int local;
        int serverOnly;
        // An optional rather than an empty string, so a row can demand that no reason exists;
        // nullopt compares equal to nullopt and to no text, not even an empty one.
        std::optional<QString> reason;
        // Placed last with a default so that rows without partly downloaded mail can omit it. The
        // aggregate initialisers are positional, so a new field belongs after this one.
        int partial = 0;
    };
    // Mail never downloaded and mail downloaded in part: each under its own
    // name, neither counted under the other's.
    const Case cases[] = {
        {"candidates left", 3, 3, 0, std::nullopt},
        {"nothing anywhere", 0, 0, 0, std::nullopt},
        {"local only", 0, 3, 0,
         S("当前范围有 3 封本地邮件，但没有新的可归档项；可能已经归档、已移出 Mail，或被当前归档条件排除。")},
        {"local and server", 0, 2, 1234,
         S("当前范围另有 1,234 封只在服务器上；App 不会归档或移动这些没有完整本地原文的邮件。")},
        {"local, server and in part", 0, 2, 65,
         S("当前范围另有 65 封只在服务器上、59 封只下载了一部分；App 不会归档或移动这些没有完整本地原文的邮件。"), 59},
        {"local and in part", 0, 2, 0,
         S("当前范围另有 59 封只下载了一部分；App 不会归档或移动这些没有完整本地原文的邮件。"), 59},
        {"server only", 0, 0, 12,
         S("当前范围有 12 封只在服务器上，本机没有下载完整、可归档的原文。这种情况常见于 "
           "IMAP/Gmail，所以不会进入待归档。")},
        {"in part only", 0, 0, 0,
         S("当前范围有 3 封只下载了一部分，本机没有下载完整、可归档的原文。这种情况常见于 "
           "IMAP/Gmail，所以不会进入待归档。"),
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts f = ready();
        f.archiveCandidateCount = c.candidates;
        f.safetyLocal = c.local;
        f.safetyServerOnly = c.serverOnly;
        f.safetyPartial = c.partial;
        // The wording shows which counts were seen. For 2 local, 65 on the server and 59 in part,
        // the text opens with "另有" and lists 65 and 59; the 2 local messages are not mentioned.
        // For 12 on the server and nothing local it opens with "有".
        EXPECT_EQ(currentScopeNoWorkReason(f), c.reason);
    }
}

// Off the Mac the store is a copy of a Mac's: the page's sentences speak of
// the mail downloaded on the Mac, never of this machine's; on the Mac they
// stay as they are.
TEST_F(OrganizeRulesTest, OffTheMacTheTextsSpeakOfTheMailOnTheMac)
{
    HomeFacts f = ready();
    // No reason text is produced while candidates remain, so the count from ready() has to go
    // before currentScopeNoWorkReason has anything to say.
    f.archiveCandidateCount = 0;
    f.safetyServerOnly = 12;
    struct Case {
        const char* name;
        bool onMac;
        // Filled while the table is being built, before the loop runs. A row therefore holds the
        // finished text and needs no function to change facts.
        QString text;
        const char* expected;
    };
    // Copied after the counts are set, so the two sets of facts differ in onMac alone and any
    // difference in wording comes from it.
    HomeFacts offTheMac = f;
    offTheMac.onMac = false;
    const Case cases[] = {
        {"tree note", true, treeFiguresNote(true),
         "封数和大小只算尚未归档的本机邮件，按文件夹计：同一封在几个文件夹里各算一次。"},
        {"tree note", false, treeFiguresNote(false),
         "封数和大小只算尚未归档、Mac 上已下载的邮件，按文件夹计：同一封在几个文件夹里各算一次。"},
        {"nothing to archive", true, currentScopeNoWorkReason(f).value_or(QString()),
         "当前范围有 12 封只在服务器上，本机没有下载完整、可归档的原文。这种情况常见于 "
         "IMAP/Gmail，所以不会进入待归档。"},
        {"nothing to archive", false, currentScopeNoWorkReason(offTheMac).value_or(QString()),
         "当前范围有 12 封只在服务器上，Mac 上没有下载完整、可归档的原文。这种情况常见于 "
         "IMAP/Gmail，所以不会进入待归档。"},
    };
    for (const Case& c : cases) {
        // Both names occur twice in the table, once per platform; without the suffix a failure
        // message would not tell which of the two rows broke.
        SCOPED_TRACE(std::string(c.name) + (c.onMac ? ", on the Mac" : ", off the Mac"));
        EXPECT_EQ(c.text, S(c.expected));
        if (!c.onMac) {
            // Goes beyond the exact comparison above: if someone edits an expected text and the
            // rule together, this still rejects either phrase for the local machine.
            EXPECT_FALSE(c.text.contains(S("本机")) || c.text.contains(S("这台电脑"))) << c.text.toStdString();
        }
    }
}

// Builds statistics whose totals agree with their years, with one message per listed year. The
// pairs {2021, 1000} and {2020, 100} give two messages and 1100 bytes, which are the figures the
// one-account rows expect. Listing a year twice would append two entries for it.
AccountYearStatGroup group(const char* prefix, const char* name, QList<std::pair<int, qint64>> years)
{
    AccountYearStatGroup g;
    g.accountPrefix = S(prefix);
    g.accountName = S(name);
    for (auto [year, bytes] : years) {
        YearStat stat;
        stat.year = year;
        stat.messageCount = 1;
        stat.messageBytes = bytes;
        g.years.append(stat);
        // Totals grow along with the years because the tests read both: an account filter with no
        // year expects the group's 1100 bytes, one narrowed to 2021 expects 1000.
        g.messageCount += 1;
        g.messageBytes += bytes;
    }
    return g;
}

// Traces four sources of figures to the rows that use them. With no filter, 9999 comes from
// localMessageSummary and {50, 5000} from mailMessageSummary. With years 2020 and 2021 alone, the
// candidate bytes are 10 + 20 = 30 from localYearStats, while the scope adds the groups to 1000 +
// 100 + 200 = 1300 bytes over three messages.
TEST_F(OrganizeRulesTest, ScopeBytesAndTitles)
{
    struct Case {
        const char* name;
        QSet<QString> accounts;
        QSet<int> years;
        qint64 candidateBytes;
        const char* accountSummary;
        const char* rangeTitle;
        Totals scope;
    };
    // The names depend on what a prefix can be matched to. One with statistics takes the group's
    // name, one that is merely available takes its address, and an unknown one counts as zero
    // mailboxes. Two prefixes of which one is unknown still read "Work A", so the summary counts
    // matches, not the size of the filter.
    const Case cases[] = {
        {"no filter", {}, {}, 9999, "全部邮箱", "全部邮箱 · 全部年份", {50, 5000}},
        {"years only", {}, {2020, 2021}, 30, "全部邮箱", "全部邮箱 · 2020–2021 年", {3, 1300}},
        {"one account", {S("imap://A")}, {}, 1100, "Work A", "Work A · 全部年份", {2, 1100}},
        {"one account, one year", {S("imap://A")}, {2021}, 1000, "Work A", "Work A · 2021 年", {1, 1000}},
        {"account without statistics but available", {S("imap://X")}, {}, 0, "x@example.cn",
         "x@example.cn · 全部年份", {0, 0}},
        {"unknown account", {S("imap://Q")}, {2019, 2021}, 0, "0 个邮箱", "0 个邮箱 · 已选 2 个年份", {0, 0}},
        {"two prefixes, one group", {S("imap://A"), S("imap://Q")}, {}, 1100, "Work A", "Work A · 全部年份",
         {2, 1100}},
        {"two prefixes, two groups", {S("imap://A"), S("imap://B")}, {}, 1100, "2 个邮箱", "2 个邮箱 · 全部年份",
         {3, 1300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts f = ready();
        MailDataScanner::MailAccount x;
        x.urlPrefix = S("imap://X");
        x.emailAddress = S("x@example.cn");
        // Listed as an account but given no group in accountYearStats, which is the situation that
        // makes the summary fall back to the address and both figures to zero.
        f.availableAccounts.append(x);
        f.accountYearStats = {group("imap://A", "Work A", {{2021, 1000}, {2020, 100}}),
                              group("imap://B", "B", {{2020, 200}})};
        // The byte figures 10 and 20 are kept far away from those of the groups, so a result of 30
        // proves that these entries were used and not the per-account ones.
        f.localYearStats = {YearStat {2021, 1, 0, 0, 10, 0}, YearStat {2020, 1, 0, 0, 20, 0}};
        f.localMessageSummary = {2, 9999};
        f.mailMessageSummary = {50, 5000};
        f.filterAccountPrefixes = c.accounts;
        f.filterYears = c.years;
        EXPECT_EQ(homeCandidateBytes(f), c.candidateBytes);
        EXPECT_EQ(filterAccountSummary(f), S(c.accountSummary));
        EXPECT_EQ(organizeRangeTitle(f), S(c.rangeTitle));
        EXPECT_EQ(homeMailScopeSummary(f), c.scope);
    }
}

TEST_F(OrganizeRulesTest, MadeUpGroupOfAnUnknownAccount)
{
    // ready() brings no year statistics, so no real group can match and the returned one has to be
    // made up.
    HomeFacts f = ready();
    f.filterAccountPrefixes = {S("imap://Q")};
    // The arrow is used without a check first, so this test relies on a group being returned for
    // an unknown prefix as well.
    EXPECT_EQ(selectedRangeMenuAccountGroup(f)->accountName, S("当前邮箱"));
    f.filterAccountPrefixes = {S("imap://A")};
    EXPECT_EQ(selectedRangeMenuAccountGroup(f)->accountName, S("a@example.cn"));
    // A made-up group carries a name but no figures, so a menu built from it shows zero bytes and
    // not a value from some other account.
    EXPECT_EQ(selectedRangeMenuAccountGroup(f)->messageBytes, 0);
}

// Years without a gap become a range; otherwise the label gives their number. 2019 to 2021 spans
// three years and three are chosen, so it is a range. 2019 to 2022 spans four with three chosen,
// so it reads "已选 3 个年份". An empty set gives an empty label.
TEST_F(OrganizeRulesTest, YearFilterLabel)
{
    struct Case {
        // A QSet has no defined order, so the label has to come from the smallest and largest
        // year; the row written as 2021, 2019, 2020 has to read the same as a sorted one.
        QSet<int> years;
        const char* label;
    };
    const Case cases[] = {
        {{}, ""}, {{2021}, "2021 年"}, {{2021, 2019, 2020}, "2019–2021 年"}, {{2020, 2021}, "2020–2021 年"},
        {{2019, 2021}, "已选 2 个年份"}, {{2019, 2020, 2022}, "已选 3 个年份"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(yearFilterLabel(c.years), S(c.label));
    }
}

// Subtitle and icon are independent: the rows that alter the destination keep "12 封待归档", and those
// that alter the scan or the accounts keep "externaldrive".
TEST_F(OrganizeRulesTest, SidebarSubtitleAndDestinationSymbol)
{
    struct Case {
        const char* name;
        std::function<void(HomeFacts&)> change;
        const char* subtitle;
        const char* icon;
    };
    // The subtitle rows fix an order. A running scan hides unreadable accounts, and unreadable
    // accounts hide the 12 candidates that are still in the facts. A failed scan is named when
    // there is no list to show; beside an older list the candidate count stays.
    const Case cases[] = {
        {"candidates", [](HomeFacts&) {}, "12 封待归档", "externaldrive"},
        {"scanning", [](HomeFacts& f) { f.scanning = true; }, "正在更新 Mail 数据", "externaldrive"},
        {"recounting", [](HomeFacts& f) { f.archiveCandidateCountReady = false; }, "正在确认待归档", "externaldrive"},
        {"none left", [](HomeFacts& f) { f.archiveCandidateCount = 0; }, "查看下一步", "externaldrive"},
        {"a scan failed, no list",
         [](HomeFacts& f) {
             f.hasScanDisplayData = false;
             // Both the data and the count have to go for the failure to show; the next row sets
             // the same failure over the untouched baseline and still expects the candidates.
             f.archiveCandidateCount = 0;
             f.scanFailure = QStringLiteral("临时文件夹已满");
         },
         "扫描失败", "externaldrive"},
        {"a scan failed beside the last list's candidates",
         [](HomeFacts& f) { f.scanFailure = QStringLiteral("临时文件夹已满"); }, "12 封待归档", "externaldrive"},
        {"no destination", [](HomeFacts& f) { f.transferDestinationURL.reset(); }, "12 封待归档", "folder.badge.plus"},
        {"unplugged", [](HomeFacts& f) { f.destinationConnected = false; }, "12 封待归档", "externaldrive.badge.xmark"},
        {"thousands", [](HomeFacts& f) { f.archiveCandidateCount = 10120; }, "10,120 封待归档", "externaldrive"},
        {"cloud drive", [](HomeFacts& f) { f.destinationCloudName = QStringLiteral("iCloud 云盘"); }, "12 封待归档",
         "icloud"},
        {"folder on this computer", [](HomeFacts& f) { f.destinationOnInternalDisk = true; }, "12 封待归档", "folder"},
        // The page then offers "重新检查", not the last scan's messages.
        {"accounts unreadable",
         [](HomeFacts& f) {
             f.availableAccounts.clear();
             f.accountLoadFailureMessage = QStringLiteral("Mail 目录可以读取，但没有找到 Mail 索引文件。");
         },
         "无法读取 Mail 数据", "externaldrive"},
        {"accounts unreadable while a scan runs",
         [](HomeFacts& f) {
             f.availableAccounts.clear();
             f.accountLoadFailureMessage = QStringLiteral("Mail 目录可以读取，但没有找到 Mail 索引文件。");
             f.scanning = true;
         },
         "正在更新 Mail 数据", "externaldrive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts f = ready();
        c.change(f);
        EXPECT_EQ(organizeSidebarSubtitle(f), S(c.subtitle));
        EXPECT_EQ(destinationSidebarIcon(f), S(c.icon));
    }
}

// The result is nested. The outer optional says whether there is a range to clear, and the
// accountPrefix inside says which account remains selected afterwards, empty when there is no
// account filter.
TEST_F(OrganizeRulesTest, ClearYearRange)
{
    HomeFacts f = ready();
    f.filterYears = {2020};
    // A single year is not a range, so there is nothing to clear even though a year filter is set.
    EXPECT_FALSE(clearHomeYearRangeSelection(f).has_value());
    f.filterYears = {2020, 2021};
    f.filterAccountPrefixes = {S("imap://A")};
    EXPECT_EQ(clearHomeYearRangeSelection(f)->accountPrefix, S("imap://A"));
    f.filterAccountPrefixes.clear();
    EXPECT_FALSE(clearHomeYearRangeSelection(f)->accountPrefix.has_value());
}

TEST_F(OrganizeRulesTest, LastScanIndicator)
{
    // A fixed instant is passed in place of the real clock, so rows one second apart, such as 59
    // and 60, give the same result on every run.
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);
    struct Case {
        const char* name;
        // Negative values put the scan after now, as happens when the clock is set back. Within a
        // minute that reads "刚刚"; five minutes ahead reads "5分钟后".
        qint64 secondsAgo;
        bool stale;
        const char* text;
        bool storeChanged = false;
    };
    // Ages are rounded down. Six days and 23 hours are 601200 seconds, short of the 604800 in a
    // week, so the text says six days and the scan is not stale. At exactly seven days it becomes
    // stale. A changed store makes even a scan five minutes old stale, and its wording replaces
    // the plain advice rather than being added to it.
    const Case cases[] = {
        {"now", 0, false, "上次扫描：刚刚"},
        {"seconds", 59, false, "上次扫描：刚刚"},
        {"a minute", 60, false, "上次扫描：1分钟前"},
        {"seconds ahead (clock moved back)", -59, false, "上次扫描：刚刚"},
        {"minutes ahead", -5 * 60, false, "上次扫描：5分钟后"},
        {"minutes", 5 * 60, false, "上次扫描：5分钟前"},
        {"six days and 23 hours", 6 * 86400 + 23 * 3600, false, "上次扫描：6天前"},
        {"seven days", 7 * 86400, true, "上次扫描：1周前 · 建议重新扫描"},
        // The mail client wrote to its index after the scan.
        {"Mail changed since", 5 * 60, true, "上次扫描：5分钟前 · Mail 已有变化，建议重新扫描", true},
        {"Mail changed, seven days", 7 * 86400, true, "上次扫描：1周前 · Mail 已有变化，建议重新扫描", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts f = ready();
        f.storeChangedSinceScan = c.storeChanged;
        // The sign is flipped, so 300 seconds ago becomes now minus 300, and -59 becomes 59
        // seconds after now.
        f.cacheLoadedAt = now.addSecs(-c.secondsAgo);
        const auto indicator = organizeLastScanIndicator(f, now);
        // Must be an ASSERT: the lines below dereference the optional, and an EXPECT would carry
        // on into an empty one.
        ASSERT_TRUE(indicator.has_value());
        EXPECT_EQ(indicator->stale, c.stale);
        EXPECT_EQ(indicator->text, S(c.text));
        EXPECT_EQ(indicator->symbol,
                  c.stale ? S("exclamationmark.arrow.circlepath") : S("clock.arrow.circlepath"));
    }
    HomeFacts f = ready();
    // Without a cacheLoadedAt there is no time to measure from, so the indicator is absent instead
    // of showing a made-up age.
    EXPECT_FALSE(organizeLastScanIndicator(f, now).has_value());
    f.cacheLoadedAt = now;
    f.scanning = true;
    EXPECT_FALSE(organizeLastScanIndicator(f, now).has_value());
}

// Hero and supporting text take the number of ticked messages as an argument, and a selection wins
// over the candidates. These rows test the texts alone: "recount with nothing" expects "已完成" here,
// and it is mainArea, tested further down, that keeps the page from showing the card while figures
// are pending.
TEST_F(OrganizeRulesTest, SummaryCard)
{
    struct Case {
        const char* name;
        std::function<void(HomeFacts&)> change;
        int selected;
        const char* hero;
        const char* supporting;
    };
    const Case cases[] = {
        {"selection", [](HomeFacts&) {}, 1234, "1,234 封", "已选择 1,234 封邮件。点击「归档选中」只会归档这些邮件。"},
        {"candidates", [](HomeFacts&) {}, 0, "12 封", "当前范围 50 封邮件。还有 12 封需要放入归档库。"},
        {"done", [](HomeFacts& f) { f.archiveCandidateCount = 0; }, 0, "已完成",
         "当前范围 50 封邮件。没有需要继续归档的邮件。"},
        {"recount with nothing",
         [](HomeFacts& f) {
             f.archiveCandidateCount = 0;
             f.archiveCandidateCountReady = false;
         },
         0, "已完成", "当前范围 50 封邮件。正在确认哪些邮件还需要放入归档库。"},
        {"no scan data",
         [](HomeFacts& f) {
             f.archiveCandidateCount = 0;
             // The scope summary of 50 messages is still in the facts, yet the text says there is
             // no mail: without display data the figures are not quoted.
             f.hasScanDisplayData = false;
         },
         0, "0 KB", "当前范围暂无邮件。没有需要继续归档的邮件。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts f = ready();
        // Set before the row's change runs, so that a row could still override it.
        f.mailMessageSummary = {50, 5000};
        c.change(f);
        EXPECT_EQ(organizeHeroValue(f, c.selected), S(c.hero));
        EXPECT_EQ(heroSupportingText(f, c.selected), S(c.supporting));
    }
    HomeFacts f = ready();
    f.mailMessageSummary = {1, 5};
    EXPECT_EQ(scanningScopeLine(f), S("当前 Mail 共 1 封"));
    f.mailMessageSummary = {};
    // Zero messages give no line at all, so the scanning view has to cope without one.
    EXPECT_FALSE(scanningScopeLine(f).has_value());
    // With two messages ticked, the size passed in for the selection is returned unchanged,
    // whatever the candidates add up to.
    EXPECT_EQ(organizeDisplayedBytes(f, 2, 77), 77);
}

// Covers how the facts about a destination suppress each other. The internal-disk warning appears
// in one row, where the folder is connected, not refused, not a cloud folder and the page runs on
// the Mac; each of the other rows that set destinationOnInternalDisk adds one fact that silences
// it.
TEST_F(OrganizeRulesTest, DestinationBar)
{
    struct Case {
        const char* name;
        std::function<void(HomeFacts&)> change;
        bool chooser;
        // The trailing underscore keeps it apart from the row's own label above; this one is the
        // name expected in the bar.
        const char* name_;
        bool orange;
        bool tag;
        bool warning;
        bool refused = false;
    };
    // Captured by reference by the row that needs it and compared again in the loop, so the text
    // in the facts and the expected text cannot drift apart.
    const QString refusal = S("这个文件夹属于 Mail 的数据目录“/Users/me/Library/Mail”。");
    const Case cases[] = {
        {"none", [](HomeFacts& f) { f.transferDestinationURL.reset(); }, true, "", false, false, false},
        // Said why, and never called a folder of this computer to archive into.
        {"inside the mail store",
         [&](HomeFacts& f) {
             f.transferDestinationURL = S("/Users/me/Library/Mail/归档");
             f.destinationOnInternalDisk = true;
             f.destinationRefusal = refusal;
         },
         false, "归档", true, false, false, true},
        {"missing",
         [](HomeFacts& f) {
             f.destinationConnected = false;
             // The folder is marked internal as well, to show that a destination that cannot be
             // reached gets the disconnected tag and no warning about disk space.
             f.destinationOnInternalDisk = true;
         },
         false, "归档", true, true, false},
        {"cloud",
         [](HomeFacts& f) {
             // The cloud's name takes the place of the folder's name in the bar, and the warning
             // is dropped although the folder is on the internal disk.
             f.destinationCloudName = S("iCloud 云盘");
             f.destinationOnInternalDisk = true;
         },
         false, "iCloud 云盘", false, false, false},
        {"internal", [](HomeFacts& f) { f.destinationOnInternalDisk = true; }, false, "归档", false, false, true},
        // Off the Mac the originals are deleted on the Mac, whose room an
        // archive on this machine's disk does free.
        {"internal, off the Mac",
         [](HomeFacts& f) {
             f.destinationOnInternalDisk = true;
             f.onMac = false;
         },
         false, "归档", false, false, false},
        {"removable", [](HomeFacts&) {}, false, "归档", false, false, false},
        {"trailing slash", [](HomeFacts& f) { f.transferDestinationURL = S("/data/邮件归档/"); }, false, "邮件归档",
         false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts f = ready();
        c.change(f);
        const DestinationBar bar = destinationBar(f);
        EXPECT_EQ(bar.chooser, c.chooser);
        EXPECT_EQ(bar.name, S(c.name_));
        EXPECT_EQ(bar.symbolOrange, c.orange);
        EXPECT_EQ(bar.disconnectedTag, c.tag);
        EXPECT_EQ(bar.internalDiskWarning, c.warning);
        // Outside the refused row the field has to be empty, so a refusal cannot turn up beside a
        // usable destination unnoticed.
        EXPECT_EQ(bar.refusal, c.refused ? std::optional<QString>(refusal) : std::nullopt);
    }
}

TEST_F(OrganizeRulesTest, TreeTexts)
{
    EXPECT_EQ(MessageYear::text(2021), S("2021 年"));
    // MessageYear::none is the marker for a message without a usable year; it has to become words
    // here, or its raw number would appear in the tree.
    EXPECT_EQ(MessageYear::text(MessageYear::none), S("未知年份"));
    EXPECT_EQ(folderCountText(3), S("3 个文件夹"));
    EXPECT_EQ(messageCountText(1234), S("1,234 封"));
    // The first argument says whether something is selected, the second whether the selection is
    // partial: true and true read "部分", true and false "已选", false and false "选择".
    EXPECT_EQ(selectionBadgeText(true, true), S("部分"));
    EXPECT_EQ(selectionBadgeText(true, false), S("已选"));
    EXPECT_EQ(selectionBadgeText(false, false), S("选择"));
    HomeFacts f = ready();
    EXPECT_EQ(treeHeaderText(f, 0, 0), S("全部邮箱 · 全部年份"));
    // The size is formatted with the same function instead of a literal, so this checks how the
    // header is put together and not how sizes are rounded.
    EXPECT_EQ(treeHeaderText(f, 1234, 2000000), S("已选择 1,234 封 · ") + CorvaneFormatters::byteCount(2000000));
    f.hasScanDisplayData = false;
    EXPECT_EQ(treeHeaderText(f, 0, 0), S("更新后显示"));
    EXPECT_EQ(treeEmptyRow(f, true)->title, S("先更新所有 Mail 数据"));
    // Back to the full baseline, since the scan data was just removed and the remaining
    // expectations need it.
    f = ready();
    // The second argument says that the tree has no sections; with false there is something to
    // show and so no placeholder row.
    EXPECT_FALSE(treeEmptyRow(f, false).has_value());
    f.archiveCandidateCount = 0;
    EXPECT_EQ(treeEmptyRow(f, true)->subtitle, S("已备份的邮件可以在「已归档概览」里查看。"));
    // Once a local message is counted, a reason exists and the placeholder takes it word for word
    // from currentScopeNoWorkReason. In the step before, with nothing counted, it pointed to the
    // archived overview instead.
    f.safetyLocal = 3;
    EXPECT_EQ(treeEmptyRow(f, true)->subtitle, currentScopeNoWorkReason(f).value());
}

} // namespace

namespace {

using namespace OrganizeRules;

// Same conversion as S under another name. Both unnamed namespaces belong to one translation unit
// and are therefore the same namespace, so a second S with this signature would be a redefinition.
QString T(const char* text)
{
    return QString::fromUtf8(text);
}

// Baseline for the state tests: a finished scan with all its figures in agreement and nothing
// pending. Message total and candidate count are both 95830, large enough to show the grouping as
// "95,830". The pending, stopped, failed and changed fields are left at their defaults, and the
// rows rely on that.
HomeFacts settledScan()
{
    HomeFacts f;
    f.hasScanDisplayData = true;
    f.messagesEmpty = false;
    MailDataScanner::MailAccount account;
    account.urlPrefix = T("imap://A");
    f.availableAccounts = {account};
    f.mailMessageSummary = {95830, 5000000};
    f.archiveCandidateCount = 95830;
    f.transferDestinationURL = T("/media/usb/归档");
    return f;
}

// A notice above the summary: shown or not, and its text.
void expectNotice(const std::optional<QString>& shown, const std::optional<const char*>& expected)
{
    // An ASSERT can be used since the function returns void. It leaves this helper and not the
    // calling test, so the caller's remaining checks on the row still run.
    ASSERT_EQ(shown.has_value(), expected.has_value());
    if (shown) {
        EXPECT_EQ(*shown, T(*expected));
    }
}

// Sets up the same locale as the first fixture; the rows below expect grouped numbers such as
// "95,830 封" and "10,120 封".
class OrganizeStatesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = QLocale();
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    }
    void TearDown() override { QLocale::setDefault(previous); }
    QLocale previous;
};

// What the page goes through from a scan's end or a start from the caches
// until its figures and tree agree, one refresh per row: one counting state,
// never "已完成", "0 KB" or the empty tree on the way.
TEST_F(OrganizeStatesTest, AScanEndAndAStartFromTheCachesCountOnceUntilTheTreeAgrees)
{
    struct Step {
        const char* name;
        // Each of these assigns a whole new HomeFacts instead of altering a field, so a step
        // describes the complete facts at that moment and inherits nothing from the step before.
        std::function<void(HomeFacts&)> facts;
        MainArea area;
    };
    const auto scanning = [](HomeFacts& f) {
        f = settledScan();
        f.scanning = true;
    };
    const auto listIn = [](HomeFacts& f) {
        f = settledScan();
        // A count of zero is the risky part: without the pending marker these facts would read as
        // nothing left to archive.
        f.archiveCandidateCount = 0;
        f.archiveCandidateCountReady = false;
        f.figuresPending = true;
    };
    const auto counted = [](HomeFacts& f) {
        f = settledScan();
        f.figuresPending = true; // the tree is still being grouped
    };
    const auto noneLeftYet = [](HomeFacts& f) {
        f = settledScan();
        f.archiveCandidateCount = 0; // the statistics are in, the count not yet
        f.figuresPending = true;
    };
    const auto settled = [](HomeFacts& f) { f = settledScan(); };
    const auto restoring = [](HomeFacts& f) {
        f = HomeFacts();
        // Known accounts and an ongoing restore are all there is at this point. Without
        // restoringScan the same facts would look like a first start.
        f.availableAccounts = settledScan().availableAccounts;
        f.restoringScan = true;
    };
    const auto snapshotShown = [](HomeFacts& f) {
        f = settledScan();
        // The figures come from the snapshot but the messages are not loaded, so the page has
        // numbers and no tree; it has to go on counting.
        f.messagesEmpty = true;
        f.restoringScan = true;
    };
    // The two runs start differently and join at the same list-in step, so they check that both
    // ways of entering the counting state leave it in the same manner.
    const QList<QList<Step>> runs {
        {
            {"a scan runs", scanning, MainArea::scanning},
            {"its list is in, nothing counted", listIn, MainArea::counting},
            {"statistics in, count not yet", noneLeftYet, MainArea::counting},
            {"count in, tree being grouped", counted, MainArea::counting},
            {"all agree", settled, MainArea::summary},
        },
        {
            {"the caches are read", restoring, MainArea::counting},
            {"the home snapshot is shown", snapshotShown, MainArea::counting},
            {"the list is in, being counted", listIn, MainArea::counting},
            {"all agree", settled, MainArea::summary},
        },
    };
    for (const QList<Step>& run : runs) {
        bool awaiting = false; // whatever came before
        for (const Step& step : run) {
            SCOPED_TRACE(step.name);
            HomeFacts f;
            step.facts(f);
            // The order matters. The previous answer goes in together with the new facts, and the
            // result is then given to mainArea for the same step. Feeding in false each time would
            // lose the memory that a scan or restore came before, on which figuresPending depends.
            awaiting = awaitsFigures(awaiting, f);
            const MainArea area = mainArea(f, awaiting);
            // Compared as int so that a failure prints plain numbers; GoogleTest has no readable
            // form for a scoped enum without a printer.
            EXPECT_EQ(int(area), int(step.area));
            if (area == MainArea::counting) {
                EXPECT_EQ(countingTexts(f).hero, T("正在统计…"));
                EXPECT_NE(countingTexts(f).supporting, QString());
            }
        }
    }

    // Once they agree, a later recount (a filter, a run's library update)
    // keeps the tree on screen instead of counting again.
    HomeFacts f = settledScan();
    f.figuresPending = true;
    // Pending figures do not start the wait by themselves: false stays false. They merely prolong
    // one already begun by a scan or a restore.
    EXPECT_FALSE(awaitsFigures(false, f));
    EXPECT_EQ(int(mainArea(f, false)), int(MainArea::summary));
    // A scan that finds no mail at all ends in the guided start, not in counting.
    HomeFacts nothing;
    // The wait is on, but there is no display data to wait for, so it has to end although
    // figuresPending is still set. Otherwise the page would stay at counting for good.
    nothing.availableAccounts = settledScan().availableAccounts;
    nothing.figuresPending = true;
    EXPECT_FALSE(awaitsFigures(true, nothing));
    EXPECT_EQ(int(mainArea(nothing, false)), int(MainArea::firstRun));
}

// From a run's result until the library read back after it is worked out,
// the figures are those from before the run (the ticks went with the
// result): the tree stays, the card says it is updating, its button waits,
// and no step on the way shows the old totals.
TEST_F(OrganizeStatesTest, AfterARunTheCardUpdatesInsteadOfShowingThePreRunTotals)
{
    HomeFacts before = settledScan();
    before.archiveCandidateCount = 3;
    // The old texts are taken from the same functions the card uses, so the comparisons below hold
    // whatever the formatting is.
    const QString oldHero = organizeHeroValue(before, 0);
    const QString oldSize = CorvaneFormatters::byteCount(organizeDisplayedBytes(before, 0, 0));
    struct Step {
        const char* name;
        std::function<void(HomeFacts&)> change;
        bool updating;
    };
    // Follows the candidate count from 3 to 2. runFiguresPending remains set after the new count
    // has arrived and goes once the tree agrees, so the card does not switch while the two still
    // differ.
    const Step steps[] = {
        {"the result is in, the library not read back yet",
         [](HomeFacts& f) {
             f.runFiguresPending = true;
             f.figuresPending = true;
         },
         true},
        {"the library is in, the count is stale",
         [](HomeFacts& f) {
             f.runFiguresPending = true;
             f.figuresPending = true;
             f.archiveCandidateCountReady = false;
         },
         true},
        {"the count is in, the tree is being grouped",
         [](HomeFacts& f) {
             f.runFiguresPending = true;
             f.figuresPending = true;
             f.archiveCandidateCount = 2;
         },
         true},
        {"all agree", [](HomeFacts& f) { f.archiveCandidateCount = 2; }, false},
    };
    bool awaiting = false; // the figures agreed before the run
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Facts start from before in each step while awaiting carries over, which shows that a
        // run's pending figures never turn the wait on.
        HomeFacts f = before;
        step.change(f);
        awaiting = awaitsFigures(awaiting, f);
        // Not the full counting state: the tree stays on screen.
        EXPECT_EQ(int(mainArea(f, awaiting)), int(MainArea::summary));
        EXPECT_EQ(summaryFiguresUpdating(f), step.updating);
        // The button is blocked for exactly as long as the card is updating. This comes from
        // runFiguresPending; a mere recount leaves the button enabled, as the "recount running"
        // row of PrimaryAction shows.
        EXPECT_EQ(organizePrimaryDisabled(f), step.updating);
        if (step.updating) {
            const UpdatingTexts texts = updatingTexts();
            EXPECT_EQ(texts.hero, T("正在更新…"));
            EXPECT_EQ(texts.size, T("正在更新…"));
            EXPECT_NE(texts.hero, oldHero);
            EXPECT_NE(texts.size, oldSize);
            EXPECT_NE(texts.supporting, QString());
        }
    }
    // A scan takes over from a run's pending figures.
    HomeFacts scanning = before;
    // The marker is still set when the scan starts, so scanning has to win, or the card would
    // claim to be updating during the scan.
    scanning.runFiguresPending = true;
    scanning.scanning = true;
    EXPECT_FALSE(summaryFiguresUpdating(scanning));
}

TEST_F(OrganizeStatesTest, MainAreaFirstThatHolds)
{
    struct Case {
        const char* name;
        std::function<void(HomeFacts&)> change;
        bool awaiting;
        MainArea area;
    };
    // Gives the order of precedence: scanning, then the access card, then counting, then the first
    // run, with the summary as what remains. The second HomeFacts() row shows that awaiting alone
    // is not enough for counting when the facts hold no scan and nothing pending.
    const Case cases[] = {
        {"scanning beats everything", [](HomeFacts& f) { f.scanning = true; f.figuresPending = true; }, true,
         MainArea::scanning},
        {"accounts unreadable",
         [](HomeFacts& f) {
             f.availableAccounts.clear();
             f.accountLoadFailureMessage = T("无法读取");
             f.figuresPending = true;
         },
         true, MainArea::accessCard},
        {"counting", [](HomeFacts& f) { f.figuresPending = true; }, true, MainArea::counting},
        {"no scan yet", [](HomeFacts& f) { f = HomeFacts(); }, false, MainArea::firstRun},
        {"no scan yet, accounts loading", [](HomeFacts& f) { f = HomeFacts(); }, true, MainArea::firstRun},
        {"settled", [](HomeFacts&) {}, false, MainArea::summary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts f = settledScan();
        c.change(f);
        EXPECT_EQ(int(mainArea(f, c.awaiting)), int(c.area));
    }
}

// Before any scan: a guided start, its current step the one with the primary
// button; never a success mark, a size of nothing or "打开归档库".
TEST_F(OrganizeStatesTest, TheFirstRunGuidesStepByStep)
{
    struct Case {
        const char* name;
        std::optional<QString> destination;
        // Index into the four steps of the guide. A value above zero also means that the first
        // step counts as done.
        int current;
        const char* firstDetail;
        const char* firstButton;
        std::optional<QString> refusal = std::nullopt;
    };
    const Case cases[] = {
        {"no destination yet", std::nullopt, 0, "云盘、U 盘或外置硬盘都可以，归档的邮件副本放在那里。", "选择位置"},
        {"destination chosen", T("/Volumes/KINGSTON/归档"), 1, "归档到 U 盘 · KINGSTON", "更改"},
        {"a destination inside the mail store", T("/Users/me/Library/Mail/归档"), 0,
         "这个文件夹属于 Mail 的数据目录“/Users/me/Library/Mail”。", "更改",
         T("这个文件夹属于 Mail 的数据目录“/Users/me/Library/Mail”。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts f;
        f.transferDestinationURL = c.destination;
        // Set separately from the path, because the guide goes by the given refusal and does not
        // inspect the folder. A refused destination keeps step 0 current and replaces its
        // description with the reason.
        f.destinationRefusal = c.refusal;
        ASSERT_EQ(int(mainArea(f, false)), int(MainArea::firstRun));
        const QList<GuideStep> steps = firstRunGuide(f);
        // Guards the indexing below; with fewer than four steps the test has to stop here instead
        // of reading past the list.
        ASSERT_EQ(steps.size(), 4);
        EXPECT_EQ(steps[0].title, T("选择归档位置"));
        EXPECT_EQ(steps[1].title, T("扫描 Mail 邮件"));
        EXPECT_EQ(steps[2].title, T("勾选要归档的邮件"));
        EXPECT_EQ(steps[3].title, T("归档"));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(steps[i].current, i == c.current) << i;
        // Done follows from a usable destination and not from a chosen one: the refused folder is
        // set, yet current is 0 and the step stays open.
        EXPECT_EQ(steps[0].done, c.current > 0);
        EXPECT_EQ(steps[0].detail, T(c.firstDetail));
        EXPECT_EQ(steps[0].button, T(c.firstButton));
        EXPECT_EQ(int(steps[0].action), int(GuideAction::chooseDestination));
        EXPECT_EQ(steps[1].button, T("扫描所有 Mail 邮件"));
        EXPECT_EQ(int(steps[1].action), int(GuideAction::scan));
        // The last two steps have no button because they describe what happens later on the page;
        // a button there would offer an action with no mail list to act on.
        EXPECT_TRUE(steps[2].button.isEmpty());
        EXPECT_TRUE(steps[3].button.isEmpty());
    }
}

// After "停止扫描": the page says so and what is shown, never "已完成".
TEST_F(OrganizeStatesTest, AStoppedScanSaysWhatIsShown)
{
    struct Case {
        const char* name;
        std::function<void(HomeFacts&)> change;
        std::optional<const char*> notice;
        const char* hero;
        SummarySymbol symbol;
    };
    // Candidates win over the stopped state in both hero and symbol, so a stopped scan with 95,830
    // messages still shows that number, with the notice as the hint. With no candidates, "扫描未完成"
    // takes the place of "已完成".
    const Case cases[] = {
        {"finished scan", [](HomeFacts& f) { f.archiveCandidateCount = 0; }, std::nullopt, "已完成", SummarySymbol::done},
        {"stopped, what it read is shown",
         [](HomeFacts& f) {
             f.scanWasStopped = true;
             f.archiveCandidateCount = 0;
         },
         "扫描已停止 · 下面只有停止前读到的邮件，尚未扫描的邮件不在其中。", "扫描未完成", SummarySymbol::stopped},
        {"stopped, then the cached scan restored",
         [](HomeFacts& f) {
             f.scanWasStopped = true;
             f.archiveCandidateCount = 0;
             // The presence of this time separates the two notices: with it the list below is the
             // last scan's, without it the list holds what was read before the stop.
             f.cacheLoadedAt = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
         },
         "扫描已停止 · 下面显示的是上次扫描的结果。", "扫描未完成", SummarySymbol::stopped},
        {"stopped with candidates",
         [](HomeFacts& f) { f.scanWasStopped = true; },
         "扫描已停止 · 下面只有停止前读到的邮件，尚未扫描的邮件不在其中。", "95,830 封", SummarySymbol::candidates},
        {"stopped before anything was read",
         [](HomeFacts& f) {
             // The reset comes first, since assigning a new HomeFacts afterwards would wipe out
             // scanWasStopped.
             f = HomeFacts();
             f.scanWasStopped = true;
         },
         "扫描已停止，还没有读到邮件。", "0 KB", SummarySymbol::stopped},
        {"scanning again", [](HomeFacts& f) { f.scanWasStopped = true; f.scanning = true; }, std::nullopt, "95,830 封",
         SummarySymbol::candidates},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts f = settledScan();
        c.change(f);
        expectNotice(scanStoppedNotice(f), c.notice);
        EXPECT_EQ(organizeHeroValue(f, 0), T(c.hero));
        EXPECT_EQ(int(summarySymbol(f)), int(c.symbol));
    }
}

// A list read back from the last scan after the mail client wrote to its
// index is said to be the last scan's, with a new scan offered; it never
// says "已完成" or that nothing is left to archive.
TEST_F(OrganizeStatesTest, AListFromBeforeTheMailClientChangedSaysSo)
{
    const char* notice = "Mail 在上次扫描后有了变化 · 下面显示的是上次扫描的结果，重新扫描后才会包括这些变化。";
    struct Case {
        const char* name;
        std::function<void(HomeFacts&)> change;
        std::optional<const char*> notice;
        const char* hero;
        SummarySymbol symbol;
        const char* emptyTitle; // of the tree without sections
    };
    // Two facts quiet the notice: a stopped scan, which also takes over hero and symbol, and a
    // running scan. The title of the empty tree follows neither; it refers to the last scan in
    // each row where the store has changed.
    const Case cases[] = {
        {"unchanged, nothing left", [](HomeFacts& f) { f.archiveCandidateCount = 0; }, std::nullopt, "已完成",
         SummarySymbol::done, "当前没有需要归档的邮件"},
        {"changed, nothing left",
         [](HomeFacts& f) {
             f.archiveCandidateCount = 0;
             f.storeChangedSinceScan = true;
         },
         notice, "有新变化", SummarySymbol::outdated, "上次扫描时没有需要归档的邮件"},
        {"changed, with candidates", [](HomeFacts& f) { f.storeChangedSinceScan = true; }, notice, "95,830 封",
         SummarySymbol::candidates, "上次扫描时没有需要归档的邮件"},
        // The stopped scan's notice already says the list is the last scan's.
        {"changed and stopped",
         [](HomeFacts& f) {
             f.archiveCandidateCount = 0;
             f.storeChangedSinceScan = true;
             f.scanWasStopped = true;
         },
         std::nullopt, "扫描未完成", SummarySymbol::stopped, "上次扫描时没有需要归档的邮件"},
        {"changed, scanning again",
         [](HomeFacts& f) {
             f.storeChangedSinceScan = true;
             f.scanning = true;
         },
         std::nullopt, "95,830 封", SummarySymbol::candidates, "上次扫描时没有需要归档的邮件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts f = settledScan();
        c.change(f);
        expectNotice(storeChangedNotice(f), c.notice);
        EXPECT_EQ(organizeHeroValue(f, 0), T(c.hero));
        EXPECT_EQ(int(summarySymbol(f)), int(c.symbol));
        EXPECT_EQ(treeEmptyRow(f, true)->title, T(c.emptyTitle));
        // Limited to zero candidates because otherwise the supporting text speaks of what is still
        // to be archived, and the offer to scan again is not expected in it.
        if (f.storeChangedSinceScan && f.archiveCandidateCount == 0) {
            EXPECT_FALSE(heroSupportingText(f, 0).contains(T("没有需要继续归档的邮件。")));
            EXPECT_TRUE(heroSupportingText(f, 0).contains(T("重新扫描")));
        }
        // A change without mail counted as waiting may be mail deleted or
        // moved: nothing calls anything new mail to archive.
        for (const QString& text :
             {treeEmptyRow(f, true)->subtitle, heroSupportingText(f, 0), storeChangedNotice(f).value_or(QString())}) {
            EXPECT_FALSE(text.contains(T("新的")) || text.contains(T("又有"))) << text.toStdString();
        }
    }
}

// Messages the mail client downloaded after the list's scan are not in the
// list: where they fall in the page's years and scan range, the page says
// that they wait and offers the scan, and never "已完成" or that nothing is
// left to archive; out of that range it says what it said before.
TEST_F(OrganizeStatesTest, MailDownloadedSinceTheScanWaitsForANewScan)
{
    const char* waiting200 = "Mail 在上次扫描后又有 200 封邮件下载完整 · 它们还不在下面的列表里，重新扫描后才能归档。";
    struct Case {
        const char* name;
        std::function<void(HomeFacts&)> change;
        // The number that counts for the current filter and scan range, not the sum of everything
        // downloaded since.
        qint64 waiting;
        std::optional<const char*> notice;
        const char* hero;
        SummarySymbol symbol;
    };
    const Case cases[] = {
        {"nothing since", [](HomeFacts&) {}, 0, std::nullopt, "已完成", SummarySymbol::done},
        {"200 downloaded in 2023",
         [](HomeFacts& f) {
             // Pairs a year with a number of messages. With no year filter both count, 150 + 50 =
             // 200; the next row filters to 2023 and is left with 150.
             f.localMailSinceScan = {{2023, 150}, {2019, 50}};
         },
         200, waiting200, "有新变化", SummarySymbol::outdated},
        {"the year shown",
         [](HomeFacts& f) {
             f.localMailSinceScan = {{2023, 150}, {2019, 50}};
             f.filterYears = {2023};
         },
         150, "Mail 在上次扫描后又有 150 封邮件下载完整 · 它们还不在下面的列表里，重新扫描后才能归档。", "有新变化",
         SummarySymbol::outdated},
        {"another year shown",
         [](HomeFacts& f) {
             f.localMailSinceScan = {{2023, 150}};
             f.filterYears = {2024};
         },
         0, std::nullopt, "已完成", SummarySymbol::done},
        {"beyond the scan range",
         [](HomeFacts& f) {
             // With the range cut at 2020, the 150 messages of 2023 fall outside, and so do the
             // three without a known year, so nothing waits.
             f.localMailSinceScan = {{2023, 150}, {MessageYear::none, 3}};
             f.onlyBeforeCutoff = true;
             f.yearCutoff = 2020;
         },
         0, std::nullopt, "已完成", SummarySymbol::done},
        {"within the scan range",
         [](HomeFacts& f) {
             // The 200 of 2019 lie within the range and the 150 of 2023 do not, so the notice
             // names 200 and not 350.
             f.localMailSinceScan = {{2019, 200}, {2023, 150}};
             f.onlyBeforeCutoff = true;
             f.yearCutoff = 2020;
         },
         200, waiting200, "有新变化", SummarySymbol::outdated},
        // The index changed as well: the count is the more telling.
        {"and the index changed",
         [](HomeFacts& f) {
             f.localMailSinceScan = {{2023, 200}};
             f.storeChangedSinceScan = true;
         },
         200, waiting200, "有新变化", SummarySymbol::outdated},
        {"a new scan under way",
         [](HomeFacts& f) {
             f.localMailSinceScan = {{2023, 200}};
             f.scanning = true;
         },
         0, std::nullopt, "已完成", SummarySymbol::done},
    };
    const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts f = settledScan();
        f.archiveCandidateCount = 0;
        // Five minutes is far below the week after which a scan goes stale, so any stale wording
        // checked below comes from changes in the mail and not from age.
        f.cacheLoadedAt = now.addSecs(-300);
        c.change(f);
        EXPECT_EQ(mailWaitingForScan(f), c.waiting);
        expectNotice(storeChangedNotice(f), c.notice);
        EXPECT_EQ(organizeHeroValue(f, 0), T(c.hero));
        EXPECT_EQ(int(summarySymbol(f)), int(c.symbol));
        // A scan under way shows its progress instead.
        if (const auto indicator = organizeLastScanIndicator(f, now)) {
            // Checks both directions: the words about changed mail must be there when the summary
            // is outdated and must be missing when it is not.
            EXPECT_EQ(indicator->text.contains(T("Mail 已有变化")), c.symbol == SummarySymbol::outdated);
        } else {
            EXPECT_TRUE(f.scanning);
        }
        if (c.waiting >= 1) {
            // Formatted without grouping, which matches the page's text only because the rows stay
            // below one thousand; a row with 1,000 or more would need the grouped form.
            const QString count = QString::number(c.waiting);
            EXPECT_EQ(treeEmptyRow(f, true)->title, T("上次扫描时没有需要归档的邮件"));
            EXPECT_TRUE(treeEmptyRow(f, true)->subtitle.contains(count));
            EXPECT_TRUE(heroSupportingText(f, 0).contains(T("又有 ") + count + T(" 封邮件下载完整")));
            EXPECT_FALSE(heroSupportingText(f, 0).contains(T("没有需要继续归档的邮件。")));
        } else if (!f.scanning) {
            EXPECT_EQ(treeEmptyRow(f, true)->title, T("当前没有需要归档的邮件"));
        }
    }
}

// Accounts listed from a reading of the mail index that took only its main
// file are said to be maybe incomplete, in the state's words, whatever else
// the page shows; the list below is named only while there is one, and after
// a failed scan, whose notice says why and offers the new scan, the notice
// stands only over a list still shown and offers no second scan. Without
// accounts those words are the access card's reason instead, and a reading of
// the whole index says nothing.
TEST_F(OrganizeStatesTest, AccountsFromPartOfTheIndexAreSaidToBeMaybeIncomplete)
{
    const QString note = T("只读取了索引主文件里的内容");
    const QString withList = T("Mail 索引只读取了一部分 · 下面的邮箱和邮件可能不全");
    const QString withoutList = T("Mail 索引只读取了一部分 · 列出的邮箱可能不全");
    const QString failure = T("临时文件夹已满，读不出 Mail 索引的查询结果：/tmp。");
    struct Case {
        const char* name;
        std::function<void(HomeFacts&)> change;
        bool said;
        // Title and rescan flag have defaults so that rows expecting no notice can end at said;
        // the loop skips both for them.
        QString title = {};
        bool offersRescan = true;
    };
    // Two titles are possible, and hasScanDisplayData picks between them: with a list the text
    // warns about the mail below, without one about the accounts alone. A failed scan silences the
    // notice when there is no list, and takes away its rescan offer when there is one.
    const Case cases[] = {
        {"read whole", [](HomeFacts&) {}, false},
        {"in part, with a list", [&](HomeFacts& f) { f.indexReadInPartNote = note; }, true, withList},
        {"in part, before any scan",
         [&](HomeFacts& f) {
             f.indexReadInPartNote = note;
             f.hasScanDisplayData = false;
             f.messagesEmpty = true;
         },
         true, withoutList},
        {"in part, beside a stopped scan's notice",
         [&](HomeFacts& f) {
             f.indexReadInPartNote = note;
             f.scanWasStopped = true;
         },
         true, withList},
        {"in part, a failed scan and no list (the failure says it)",
         [&](HomeFacts& f) {
             f.indexReadInPartNote = note;
             f.hasScanDisplayData = false;
             f.messagesEmpty = true;
             f.scanFailure = failure;
         },
         false},
        {"in part, a failed scan over the last list",
         [&](HomeFacts& f) {
             f.indexReadInPartNote = note;
             f.scanFailure = failure;
         },
         true, withList, false},
        {"in part, no accounts (the access card says it)",
         [&](HomeFacts& f) {
             f.indexReadInPartNote = note;
             f.availableAccounts.clear();
             // The same note becomes the failure text here, so showing the notice as well would
             // print the same sentence twice.
             f.accountLoadFailureMessage = note;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts f = settledScan();
        c.change(f);
        const auto notice = indexReadInPartNotice(f);
        ASSERT_EQ(notice.has_value(), c.said);
        // Rows that expect silence are finished at this point; going on would dereference an empty
        // optional.
        if (!notice)
            continue;
        EXPECT_EQ(notice->title, c.title);
        EXPECT_EQ(notice->detail, note);
        EXPECT_EQ(notice->offersRescan, c.offersRescan);
    }
}

// A failed scan's reason stands on the page, whatever else it shows, until a
// new scan runs; the access card says it instead while the accounts cannot
// be read, and a scan that did not fail says nothing.
TEST_F(OrganizeStatesTest, AFailedScanSaysWhyOnThePage)
{
    const QString reason
        = T("临时文件夹已满，读不出 Mail 索引的查询结果：/tmp。请在这个文件夹所在的磁盘上腾出空间后再试一次。");
    struct Case {
        const char* name;
        std::function<void(HomeFacts&)> change;
        bool said;
    };
    // A failure text stays in the facts when a new scan starts, so the rule has to hide it by
    // looking at scanning; the fourth row keeps the reason set and expects nothing.
    const Case cases[] = {
        {"no failure", [](HomeFacts&) {}, false},
        {"failed beside the last list", [&](HomeFacts& f) { f.scanFailure = reason; }, true},
        {"failed before any scan",
         [&](HomeFacts& f) {
             f.scanFailure = reason;
             f.hasScanDisplayData = false;
             f.messagesEmpty = true;
         },
         true},
        {"a new scan runs",
         [&](HomeFacts& f) {
             f.scanFailure = reason;
             f.scanning = true;
         },
         false},
        {"no accounts (the access card says it)",
         [&](HomeFacts& f) {
             f.scanFailure = reason;
             f.availableAccounts.clear();
             f.accountLoadFailureMessage = reason;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts f = settledScan();
        c.change(f);
        const auto notice = scanFailureNotice(f);
        ASSERT_EQ(notice.has_value(), c.said);
        if (!notice)
            continue;
        EXPECT_EQ(notice->title, T("扫描失败"));
        EXPECT_EQ(notice->detail, reason);
    }
}

// Where a start read no last scan although one was kept (its cache refused
// or of another version), or a scan's result could not be written, the page
// says so once, with the reason, and the sidebar's row names the same where
// the page has nothing else to show; a refused cache is not called a failed
// scan beside it.
TEST_F(OrganizeStatesTest, ALastScanNotReadOrNotSavedIsSaidOnceWithItsReason)
{
    const QString refused = T("缓存文件“last-scan-cache.json”在读取时被其他程序改动，没有读取；扫描一次即可重新生成。");
    const QString otherVersion
        = T("缓存文件“last-scan-cache.json”是其他版本的本 App 保存的，这个版本不读取；扫描一次即可重新生成。");
    const QString diskFull = T("无法写入缓存文件“last-scan-cache.json”。磁盘空间已满。");
    // Turns settled facts into a page with nothing on it. Rows call it before setting their own
    // field, so that it cannot undo what they set.
    const auto nothingShown = [](HomeFacts& f) {
        f.hasScanDisplayData = false;
        f.messagesEmpty = true;
        f.archiveCandidateCount = 0;
        f.mailMessageSummary = {};
    };
    struct Case {
        const char* name;
        std::function<void(HomeFacts&)> change;
        // A null pointer rather than an empty string marks the silent rows, and the loop compares
        // it with whether a notice exists.
        const char* title; // none: nothing said
        QString detail;
        const char* row;
    };
    const Case cases[] = {
        {"a list read back", [](HomeFacts&) {}, nullptr, {}, "95,830 封待归档"},
        {"the cache refused",
         [&](HomeFacts& f) {
             nothingShown(f);
             // Sets the unread reason and a scan failure built from it, as two reports of one
             // event. The notice has to use the bare reason, and the failure notice has to stay
             // away.
             f.lastScanUnread = refused;
             f.scanFailure = T("读取上次扫描结果失败：") + refused;
         },
         "没有读取上次扫描结果", refused, "没有读取上次扫描结果"},
        {"the cache of another version",
         [&](HomeFacts& f) {
             nothingShown(f);
             f.lastScanUnread = otherVersion;
         },
         "没有读取上次扫描结果", otherVersion, "没有读取上次扫描结果"},
        {"the last result not saved, nothing shown",
         [&](HomeFacts& f) {
             nothingShown(f);
             // The flag at the end tells whether the unsaved result is the one now on screen.
             // False with an empty page means that this start has nothing to show; false above a
             // list means that the list is from an older scan; true means that the list shown will
             // be gone at the next start.
             f.unsavedScanResult = SidebarRules::UnsavedScanResult {diskFull, false};
         },
         "上次扫描的结果没能保存", T("这次启动没有可显示的结果：") + diskFull, "上次扫描的结果没能保存"},
        {"this scan's result not saved",
         [&](HomeFacts& f) {
             f.unsavedScanResult = SidebarRules::UnsavedScanResult {diskFull, true};
         },
         "扫描结果没能保存", T("下次启动时不会再显示：") + diskFull, "95,830 封待归档"},
        {"the newest result not saved, an older one shown",
         [&](HomeFacts& f) {
             f.unsavedScanResult = SidebarRules::UnsavedScanResult {diskFull, false};
         },
         "最近一次扫描的结果没能保存", T("下面仍是更早一次扫描的结果：") + diskFull, "95,830 封待归档"},
        {"a new scan runs",
         [&](HomeFacts& f) {
             nothingShown(f);
             f.lastScanUnread = refused;
             f.scanning = true;
         },
         nullptr,
         {},
         "正在更新 Mail 数据"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts f = settledScan();
        c.change(f);
        const auto notice = lastScanNotice(f);
        ASSERT_EQ(notice.has_value(), c.title != nullptr);
        if (notice) {
            EXPECT_EQ(notice->title, T(c.title));
            EXPECT_EQ(notice->detail, c.detail);
        }
        // Said once: not again as a failed scan.
        if (f.lastScanUnread) {
            EXPECT_FALSE(scanFailureNotice(f).has_value());
        }
        // Where a list is shown, the sidebar keeps its candidate count even though the page
        // carries a notice; the notice's title moves into the row when there is no list.
        EXPECT_EQ(organizeSidebarSubtitle(f), T(c.row));
        // The guide shown in its stead never calls it a first start.
        if (notice && !f.hasScanDisplayData) {
            EXPECT_FALSE(firstRunLead(f).contains(T("还没有扫描过")));
        }
    }
    // The opposite case: blank facts hold no trace of an earlier scan, so here the lead does have
    // to call it the first.
    EXPECT_TRUE(firstRunLead(HomeFacts()).startsWith(T("还没有扫描过 Mail。")));
}

// After a failed scan the page offers one new scan, the failure's notice's
// beside its reason: the header's button and the guide's scan step do not.
// Without a failure, and while a scan runs (to stop it), the header offers it.
TEST_F(OrganizeStatesTest, AFailedScanOffersOneNewScan)
{
    const QString reason = T("临时文件夹已满，读不出 Mail 索引的查询结果：/tmp。");
    struct Case {
        const char* name;
        std::function<void(HomeFacts&)> change;
        // Whether the header offers the scan. In the rows below it is the exact opposite of
        // notice, so the page has one place for a new scan and never two or none.
        bool header;
        bool notice;
    };
    const Case cases[] = {
        {"no failure", [](HomeFacts&) {}, true, false},
        {"failed before any list",
         [&](HomeFacts& f) {
             f.scanFailure = reason;
             f.hasScanDisplayData = false;
             f.messagesEmpty = true;
             f.archiveCandidateCount = 0;
         },
         false, true},
        {"failed beside the last list", [&](HomeFacts& f) { f.scanFailure = reason; }, false, true},
        {"a new scan runs",
         [&](HomeFacts& f) {
             f.scanFailure = reason;
             f.scanning = true;
         },
         true, false},
        {"no accounts (the access card says it)",
         [&](HomeFacts& f) {
             f.scanFailure = reason;
             f.availableAccounts.clear();
             f.accountLoadFailureMessage = reason;
         },
         true, false},
        {"the last scan not read at this start",
         [&](HomeFacts& f) {
             // An unread last scan counts like a failure here: its own notice carries the offer,
             // and header and guide give theirs up.
             f.lastScanUnread = reason;
             f.hasScanDisplayData = false;
             f.messagesEmpty = true;
             f.archiveCandidateCount = 0;
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts f = settledScan();
        c.change(f);
        EXPECT_EQ(headerOffersScan(f), c.header);
        EXPECT_EQ(scanFailureNotice(f).has_value() || lastScanNotice(f).has_value(), c.notice);
        // Counts guide steps that would start a scan and have a button to do so. A step may keep
        // its scan action but lose the button text, and then it must not be counted.
        int guideScans = 0;
        for (const GuideStep& step : firstRunGuide(f))
            guideScans += step.action == GuideAction::scan && !step.button.isEmpty();
        EXPECT_EQ(guideScans, c.notice ? 0 : 1);
    }
}

// A list found by walking the folders is said, above it, to hold only the
// messages with attachments, while it is shown and no new scan runs.
TEST_F(OrganizeStatesTest, AListFoundByWalkingTheFoldersSaysItHoldsOnlyMessagesWithAttachments)
{
    HomeFacts f = settledScan();
    EXPECT_FALSE(walkedFoldersNotice(f).has_value()) << "read from the index";
    // Set on otherwise unchanged facts, so this marker alone brings the notice up; the expectation
    // before it shows that an ordinary list has none.
    f.walkedFolders = true;
    const auto notice = walkedFoldersNotice(f);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->title, T("只找到了带附件的邮件"));
    EXPECT_TRUE(notice->detail.contains(T("逐个文件夹"))) << qPrintable(notice->detail);
    f.scanning = true;
    EXPECT_FALSE(walkedFoldersNotice(f).has_value()) << "a new scan runs";
}

// Every run's end leaves a banner with the count, the size and the place;
// a cancelled, partly failed or failed run says so.
TEST_F(OrganizeStatesTest, EveryRunEndLeavesABanner)
{
    const QString place = T("/Volumes/KINGSTON/Mail 归档");
    // Fills in just the count and the size. The fields for cancelled, failed, skipped and index
    // errors keep their defaults, which the plain success row needs in order to have no detail.
    const auto result = [](int archived, qint64 bytes) {
        EmailArchiveRunResult r;
        r.archivedCount = archived;
        r.archivedBytes = bytes;
        return r;
    };
    struct Case {
        const char* name;
        // Holds an optional result, an optional failure text and the place. The rows use one of
        // the two optionals at a time; the end of the test also tries neither.
        std::optional<HomeFacts::RunEnd> end;
        const char* titlePrefix; // before "已归档 12 封 · …"; nullptr: not that title
        const char* detail;
        RunBanner::Tone tone;
    };
    const QString size = CorvaneFormatters::byteCount(2500000);
    EmailArchiveRunResult cancelled = result(12, 2500000);
    cancelled.wasCancelled = true;
    // The total in the detail is the sum of three figures: 10120 archived, 3 skipped as already in
    // the library and 2 failed make 10,125.
    EmailArchiveRunResult partly = result(10120, 2500000);
    partly.failedCount = 2;
    partly.skippedAlreadyArchived = 3;
    EmailArchiveRunResult indexLost = result(12, 2500000);
    indexLost.indexSaveFailure = T("磁盘已满");
    // The place is shown as the kind of drive and the volume's name; the folder below the volume
    // does not appear in the banner.
    const QString done = T("已归档 12 封 · ") + size + T(" → U 盘 · KINGSTON");
    const Case cases[] = {
        {"none", std::nullopt, nullptr, "", RunBanner::Tone::success},
        {"success", HomeFacts::RunEnd {result(12, 2500000), std::nullopt, place}, "", "", RunBanner::Tone::success},
        {"cancelled", HomeFacts::RunEnd {cancelled, std::nullopt, place}, "归档已取消 · ", "", RunBanner::Tone::success},
        {"partly failed", HomeFacts::RunEnd {partly, std::nullopt, place}, nullptr,
         "本次要归档 10,125 封，已归档 10,120 封：3 封已在归档库中，已跳过；2 封没有归档成功，可以稍后再试",
         RunBanner::Tone::warning},
        {"index not saved", HomeFacts::RunEnd {indexLost, std::nullopt, place}, "",
         "副本已写入，但归档索引没有保存：磁盘已满", RunBanner::Tone::warning},
        {"failed", HomeFacts::RunEnd {std::nullopt, T("归档位置不可写"), place}, nullptr, "归档位置不可写",
         RunBanner::Tone::failure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts f = settledScan();
        f.lastRunEnd = c.end;
        const auto banner = runEndBanner(f);
        ASSERT_EQ(banner.has_value(), c.end.has_value());
        if (!banner)
            continue;
        // An empty prefix is still a pointer, so success is compared with the bare title; a null
        // pointer leaves the title unchecked for that row.
        if (c.titlePrefix) {
            EXPECT_EQ(banner->title, T(c.titlePrefix) + done);
        }
        EXPECT_EQ(banner->detail, T(c.detail));
        EXPECT_EQ(int(banner->tone), int(c.tone));
    }
    // The count is grouped like every other count on the page.
    HomeFacts f = settledScan();
    f.lastRunEnd = HomeFacts::RunEnd {partly, std::nullopt, place};
    EXPECT_TRUE(runEndBanner(f)->title.startsWith(T("已归档 10,120 封 · "))) << runEndBanner(f)->title.toStdString();
    // Neither a result nor a reason: the banner must still appear, with a general title naming the
    // place and a general explanation in place of the missing one.
    f.lastRunEnd = HomeFacts::RunEnd {std::nullopt, std::nullopt, place};
    EXPECT_EQ(runEndBanner(f)->title, T("归档没有完成 · U 盘 · KINGSTON"));
    EXPECT_EQ(runEndBanner(f)->detail, T("写入归档位置时出错，没有归档任何邮件。"));
}

TEST_F(OrganizeStatesTest, TheScanRangeShowsAsAChip)
{
    HomeFacts f = settledScan();
    // A cutoff year alone does not limit anything; it takes effect with onlyBeforeCutoff, so no
    // chip may appear yet.
    f.yearCutoff = 2019;
    EXPECT_FALSE(scanRangeChip(f).has_value());
    f.onlyBeforeCutoff = true;
    // The named year belongs to the range. Comparing the optional with a plain string fails when
    // it is empty, so no separate check is needed.
    EXPECT_EQ(scanRangeChip(f), T("扫描范围：截止 2019 年及以前"));
}

} // namespace
