#include "ui/mainwindow/OrganizeRules.h"

#include "records/CorvaneFormatters.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace {

using namespace OrganizeRules;

QString S(const char* text)
{
    return QString::fromUtf8(text);
}

// Counts in these texts follow the locale's grouping; pin one that groups with commas.
class OrganizeRulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = QLocale();
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    }
    void TearDown() override { QLocale::setDefault(previous); }
    QLocale previous;
};

// Scan data present, 12 candidates ready, a connected destination.
HomeFacts ready()
{
    HomeFacts f;
    f.hasScanDisplayData = true;
    f.messagesEmpty = false;
    MailDataScanner::MailAccount account;
    account.urlPrefix = S("imap://A");
    account.emailAddress = S("a@example.cn");
    f.availableAccounts = {account};
    f.archiveCandidateCount = 12;
    f.transferDestinationURL = S("/media/usb/归档");
    return f;
}

TEST_F(OrganizeRulesTest, PrimaryAction)
{
    struct Case {
        const char* name;
        std::function<void(HomeFacts&)> change;
        bool selectionEmpty;
        const char* title;
        bool disabled;
        PrimaryStep step;
    };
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
        HomeFacts f = ready();
        c.change(f);
        EXPECT_EQ(organizePrimaryTitle(f, c.selectionEmpty), S(c.title));
        EXPECT_EQ(organizePrimaryDisabled(f), c.disabled);
        EXPECT_EQ(organizePrimaryStep(f, c.selectionEmpty), c.step);
    }
}

TEST_F(OrganizeRulesTest, SendStep)
{
    EXPECT_EQ(sendStep(true, true), SendStep::nothing);
    EXPECT_EQ(sendStep(false, false), SendStep::chooseDestination);
    EXPECT_EQ(sendStep(false, true), SendStep::send);
}

TEST_F(OrganizeRulesTest, NoWorkReason)
{
    struct Case {
        const char* name;
        int candidates;
        int local;
        int serverOnly;
        std::optional<QString> reason;
    };
    const Case cases[] = {
        {"candidates left", 3, 3, 0, std::nullopt},
        {"nothing anywhere", 0, 0, 0, std::nullopt},
        {"local only",
         0, 3, 0, S("当前范围有 3 封本地邮件，但没有新的可归档项；可能已经归档、已移出 Mail，或被当前归档条件排除。")},
        {"local and server", 0, 2, 1234, S("当前范围另有 1,234 封仅在服务器上；App 不会归档或移动这些没有本地原文的邮件。")},
        {"server only", 0, 0, 12,
         S("当前范围有 12 封邮件只在服务器或 Mail 索引中，本机没有下载可归档的原文。这种情况常见于 IMAP/Gmail，所以不会进入待归档。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts f = ready();
        f.archiveCandidateCount = c.candidates;
        f.safetyLocal = c.local;
        f.safetyServerOnly = c.serverOnly;
        EXPECT_EQ(currentScopeNoWorkReason(f), c.reason);
    }
}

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
        g.messageCount += 1;
        g.messageBytes += bytes;
    }
    return g;
}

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
        f.availableAccounts.append(x);
        f.accountYearStats = {group("imap://A", "Work A", {{2021, 1000}, {2020, 100}}),
                              group("imap://B", "B", {{2020, 200}})};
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
    HomeFacts f = ready();
    f.filterAccountPrefixes = {S("imap://Q")};
    EXPECT_EQ(selectedRangeMenuAccountGroup(f)->accountName, S("当前邮箱"));
    f.filterAccountPrefixes = {S("imap://A")};
    EXPECT_EQ(selectedRangeMenuAccountGroup(f)->accountName, S("a@example.cn"));
    EXPECT_EQ(selectedRangeMenuAccountGroup(f)->messageBytes, 0);
}

TEST_F(OrganizeRulesTest, YearFilterLabel)
{
    struct Case {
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

TEST_F(OrganizeRulesTest, SidebarSubtitleAndDestinationSymbol)
{
    struct Case {
        const char* name;
        std::function<void(HomeFacts&)> change;
        const char* subtitle;
        const char* icon;
    };
    const Case cases[] = {
        {"candidates", [](HomeFacts&) {}, "12 封待归档", "externaldrive"},
        {"scanning", [](HomeFacts& f) { f.scanning = true; }, "正在更新 Mail 数据", "externaldrive"},
        {"recounting", [](HomeFacts& f) { f.archiveCandidateCountReady = false; }, "正在确认待归档", "externaldrive"},
        {"none left", [](HomeFacts& f) { f.archiveCandidateCount = 0; }, "查看下一步", "externaldrive"},
        {"no destination", [](HomeFacts& f) { f.transferDestinationURL.reset(); }, "12 封待归档", "folder.badge.plus"},
        {"unplugged", [](HomeFacts& f) { f.destinationConnected = false; }, "12 封待归档",
         "externaldrive.badge.xmark"},
        {"thousands", [](HomeFacts& f) { f.archiveCandidateCount = 10120; }, "10,120 封待归档", "externaldrive"},
        {"cloud drive", [](HomeFacts& f) { f.destinationCloudName = QStringLiteral("iCloud 云盘"); }, "12 封待归档", "icloud"},
        {"folder on this computer", [](HomeFacts& f) { f.destinationOnInternalDisk = true; }, "12 封待归档", "folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts f = ready();
        c.change(f);
        EXPECT_EQ(organizeSidebarSubtitle(f), S(c.subtitle));
        EXPECT_EQ(destinationSidebarIcon(f), S(c.icon));
    }
}

TEST_F(OrganizeRulesTest, ClearYearRange)
{
    HomeFacts f = ready();
    f.filterYears = {2020};
    EXPECT_FALSE(clearHomeYearRangeSelection(f).has_value());
    f.filterYears = {2020, 2021};
    f.filterAccountPrefixes = {S("imap://A")};
    EXPECT_EQ(clearHomeYearRangeSelection(f)->accountPrefix, S("imap://A"));
    f.filterAccountPrefixes.clear();
    EXPECT_FALSE(clearHomeYearRangeSelection(f)->accountPrefix.has_value());
}

TEST_F(OrganizeRulesTest, LastScanIndicator)
{
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);
    struct Case {
        const char* name;
        qint64 secondsAgo;
        bool stale;
        const char* text;
    };
    const Case cases[] = {
        {"now", 0, false, "上次扫描：刚刚"},
        {"seconds", 59, false, "上次扫描：刚刚"},
        {"a minute", 60, false, "上次扫描：1分钟前"},
        {"seconds ahead (clock moved back)", -59, false, "上次扫描：刚刚"},
        {"minutes ahead", -5 * 60, false, "上次扫描：5分钟后"},
        {"minutes", 5 * 60, false, "上次扫描：5分钟前"},
        {"six days and 23 hours", 6 * 86400 + 23 * 3600, false, "上次扫描：6天前"},
        {"seven days", 7 * 86400, true, "上次扫描：1周前 · 建议重新扫描"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts f = ready();
        f.cacheLoadedAt = now.addSecs(-c.secondsAgo);
        const auto indicator = organizeLastScanIndicator(f, now);
        ASSERT_TRUE(indicator.has_value());
        EXPECT_EQ(indicator->stale, c.stale);
        EXPECT_EQ(indicator->text, S(c.text));
        EXPECT_EQ(indicator->symbol,
                  c.stale ? S("exclamationmark.arrow.circlepath") : S("clock.arrow.circlepath"));
    }
    HomeFacts f = ready();
    EXPECT_FALSE(organizeLastScanIndicator(f, now).has_value());
    f.cacheLoadedAt = now;
    f.scanning = true;
    EXPECT_FALSE(organizeLastScanIndicator(f, now).has_value());
}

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
             f.hasScanDisplayData = false;
         },
         0, "0 KB", "当前范围暂无邮件。没有需要继续归档的邮件。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFacts f = ready();
        f.mailMessageSummary = {50, 5000};
        c.change(f);
        EXPECT_EQ(organizeHeroValue(f, c.selected), S(c.hero));
        EXPECT_EQ(heroSupportingText(f, c.selected), S(c.supporting));
    }
    HomeFacts f = ready();
    f.mailMessageSummary = {1, 5};
    EXPECT_EQ(scanningScopeLine(f), S("当前 Mail 共 1 封"));
    f.mailMessageSummary = {};
    EXPECT_FALSE(scanningScopeLine(f).has_value());
    EXPECT_EQ(organizeDisplayedBytes(f, 2, 77), 77);
}

TEST_F(OrganizeRulesTest, DestinationBar)
{
    struct Case {
        const char* name;
        std::function<void(HomeFacts&)> change;
        bool chooser;
        const char* name_;
        bool orange;
        bool tag;
        bool warning;
    };
    const Case cases[] = {
        {"none", [](HomeFacts& f) { f.transferDestinationURL.reset(); }, true, "", false, false, false},
        {"missing", [](HomeFacts& f) { f.destinationConnected = false; f.destinationOnInternalDisk = true; }, false,
         "归档", true, true, false},
        {"cloud", [](HomeFacts& f) { f.destinationCloudName = S("iCloud 云盘"); f.destinationOnInternalDisk = true; },
         false, "iCloud 云盘", false, false, false},
        {"internal", [](HomeFacts& f) { f.destinationOnInternalDisk = true; }, false, "归档", false, false, true},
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
    }
}

TEST_F(OrganizeRulesTest, TreeTexts)
{
    EXPECT_EQ(yearText(2021), S("2021 年"));
    EXPECT_EQ(yearText(0), S("未知年份"));
    EXPECT_EQ(folderCountText(3), S("3 个文件夹"));
    EXPECT_EQ(messageCountText(1234), S("1,234 封"));
    EXPECT_EQ(selectionBadgeText(true, true), S("部分"));
    EXPECT_EQ(selectionBadgeText(true, false), S("已选"));
    EXPECT_EQ(selectionBadgeText(false, false), S("选择"));
    HomeFacts f = ready();
    EXPECT_EQ(treeHeaderText(f, 0, 0), S("全部邮箱 · 全部年份"));
    EXPECT_EQ(treeHeaderText(f, 1234, 2000000), S("已选择 1,234 封 · ") + CorvaneFormatters::byteCount(2000000));
    f.hasScanDisplayData = false;
    EXPECT_EQ(treeHeaderText(f, 0, 0), S("更新后显示"));
    EXPECT_EQ(treeEmptyRow(f, true)->title, S("先更新所有 Mail 数据"));
    f = ready();
    EXPECT_FALSE(treeEmptyRow(f, false).has_value());
    f.archiveCandidateCount = 0;
    EXPECT_EQ(treeEmptyRow(f, true)->subtitle, S("已备份的邮件可以在「已归档概览」里查看。"));
    f.safetyLocal = 3;
    EXPECT_EQ(treeEmptyRow(f, true)->subtitle, currentScopeNoWorkReason(f).value());
}

} // namespace
