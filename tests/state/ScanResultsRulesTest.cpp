/*
 * Pins down, by literal expected values, the functions that turn scan state, counts and message
 * records into the texts, symbols and buttons of the scan results. Most tests walk a table of
 * cases and name the running one with SCOPED_TRACE, so a failure tells which row broke. Some
 * results hang on process-wide settings: the banner tests set the default locale, the row text
 * test sets the time zone, and the empty state test says whether a mail application is present.
 * The last test differs in that one selection object lives through all its clicks, so each step
 * starts from what the step before left.
 */
#include "state/scan/ScanResultsRules.h"

#include "platform/Workspace.h"

#include "state/VisibleMessages.h"
#include "support/ScopedMailApplication.h"
#include "support/ScopedTimeZone.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace ScanResultsRules;

namespace {

// Decodes the narrow literals of the tables as UTF-8; the Chinese texts would be garbled by a
// Latin-1 conversion.
QString S(const char* text)
{
    return QString::fromUtf8(text);
}

// The fixed values show up in later expectations: a size of 2048 is shown as "2 KB", and the
// mailbox INBOX appears under its display name 收件箱. The id doubles as the file URL, which the
// count of duplicate files relies on.
MailMessageRecord message(const QString& id)
{
    MailMessageRecord record;
    record.id = id;
    record.fileURL = id;
    record.subject = QStringLiteral("周报");
    record.sender = QStringLiteral("Anna <anna@example.com>");
    record.mailbox = QStringLiteral("INBOX");
    record.messageSize = 2048;
    return record;
}

// Lists the records in the order of the ids given. The position is taken before the record is
// appended, so it is that record's index: "a", "b", "c" get 0, 1, 2, and nothing is filtered out.
VisibleMessages visible(const QStringList& ids)
{
    QList<MailMessageRecord> records;
    QList<qsizetype> positions;
    for (const QString& id : ids) {
        positions.append(records.size());
        records.append(message(id));
    }
    return VisibleMessages(ScannedLists::make(records), positions);
}

} // namespace

TEST(ScanResultsRules, HeaderFollowsTheScanState)
{
    struct Case {
        const char* name;
        MailScanState state;
        const char* title;
        const char* subtitle;
        const char* symbol;
    };
    // Only the scanning state changes the title and symbol and shows the scope text; finished,
    // idle and failed share one header with count and size. A failure's own message is not part of
    // the header, and neither is the progress text of a scan.
    const Case cases[] = {
        {"scanning", MailScanState::scanning(S("已读 10 封")), "正在扫描", "正在扫描：2 个邮箱 · 全部历史邮件",
         "arrow.triangle.2.circlepath"},
        {"finished", MailScanState::finished(), "扫描结果", "来自 Apple Mail 本地扫描 · 12,345 封 · 2.5 GB", "magnifyingglass"},
        {"idle", MailScanState::idle(), "扫描结果", "来自 Apple Mail 本地扫描 · 12,345 封 · 2.5 GB", "magnifyingglass"},
        {"failed", MailScanState::failed(S("无法读取")), "扫描结果", "来自 Apple Mail 本地扫描 · 12,345 封 · 2.5 GB",
         "magnifyingglass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sizes are in decimal units: 2.5 × 1000³ bytes give "2.5 GB". The product is formed as a
        // double and then converted, so it does not overflow int.
        const HeaderTexts texts = header(c.state, 12345, qint64(2.5 * 1000 * 1000 * 1000), S("2 个邮箱 · 全部历史邮件"));
        EXPECT_EQ(texts.title, S(c.title));
        EXPECT_EQ(texts.subtitle, S(c.subtitle));
        EXPECT_EQ(texts.symbol, S(c.symbol));
    }
}

// A list found by walking the folders, for want of an index, is named as
// what it is: only the messages with attachments, not a scan of the mail.
TEST(ScanResultsRules, HeaderOfAWalkNamesWhatItFound)
{
    // The walk's subtitle has to be the same on both systems, because it takes the place of the
    // wording that tells the Mac's own store from a copy.
    for (const bool onMac : {true, false}) {
        SCOPED_TRACE(onMac ? "on the Mac" : "elsewhere");
        // The cast comes first so that the multiplication runs in 64 bits; 25,000,000 bytes are
        // shown as "25 MB". The scope text may be empty because a finished scan does not show it.
        const HeaderTexts texts
            = header(MailScanState::finished(), 576, qint64(25) * 1000 * 1000, QString(), onMac, true);
        EXPECT_EQ(texts.title, S("扫描结果"));
        EXPECT_EQ(texts.subtitle, S("没有 Mail 索引，逐个文件夹找到的带附件邮件 · 576 封 · 25 MB"));
    }
}

// Off the Mac the scan read a copy of the Mac's mail folder, not a store of
// this machine's mail client.
TEST(ScanResultsRules, HeaderOffTheMacNamesTheCopyOfTheMacsMail)
{
    // While scanning, the subtitle is the scope text even off the Mac; the source of the mail is
    // named only in the other states.
    const struct {
        const char* name;
        MailScanState state;
        bool onMac;
        const char* subtitle;
    } cases[] = {
        {"on the Mac", MailScanState::finished(), true, "来自 Apple Mail 本地扫描 · 12,345 封 · 2.5 GB"},
        {"off the Mac", MailScanState::finished(), false, "来自 Mac 上 Apple Mail 数据的副本 · 12,345 封 · 2.5 GB"},
        {"off the Mac, failed", MailScanState::failed(S("无法读取")), false,
         "来自 Mac 上 Apple Mail 数据的副本 · 12,345 封 · 2.5 GB"},
        {"off the Mac, scanning", MailScanState::scanning(S("已读 10 封")), false, "正在扫描：2 个邮箱 · 全部历史邮件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            header(c.state, 12345, qint64(2.5 * 1000 * 1000 * 1000), S("2 个邮箱 · 全部历史邮件"), c.onMac).subtitle,
            S(c.subtitle));
    }
}

TEST(ScanResultsRules, CountLineShowsTheMarkedRowsFromTwoOn)
{
    // A single marked row reads like none, since one marked row is no more than the ordinary
    // selection. At two the line changes and the flag beside the text turns true.
    EXPECT_EQ(countLine(0, 1234), (CountLine{S("1,234 封"), false}));
    EXPECT_EQ(countLine(1, 1234), (CountLine{S("1,234 封"), false}));
    EXPECT_EQ(countLine(2, 1234), (CountLine{S("已选 2 · 共 1,234 封"), true}));
}

// Messages a walk left out because they were downloaded only in part: the
// line under the header names how many and the mail client's way to bring
// them in whole; none, no line.
TEST(ScanResultsRules, PartialMessagesNoteNamesTheCountAndTheWayOut)
{
    // Held once and appended to each count, so the table shows only what varies: the number, and
    // which of the two instructions follows.
    const QString wayOut
        = S("附件还在服务器上，没有列入扫描结果；在 Mail 里打开这些邮件，或在账号设置里选择下载全部附件，"
            "Mail 就会把它们完整下载到这台电脑，再重新扫描、归档。");
    // Off the Mac the store is a copy: the mail client there downloads them,
    // and a new copy brings them here.
    const QString wayOutOffTheMac
        = S("附件还在服务器上，没有列入扫描结果；在 Mac 上的 Mail 里打开这些邮件，或在账号设置里选择下载全部附件，"
            "让 Mail 把它们完整下载，再把 Mac 上的 Mail 数据目录重新复制到这里，重新扫描、归档。");
    // Zero and negative counts both give an empty note, so a caller can hide the line by testing
    // the text. From 1,000 on the count is grouped, as in "1,234".
    const struct {
        int count;
        bool onMac;
        QString note;
    } cases[] = {
        {0, true, {}},
        {-1, true, {}},
        {0, false, {}},
        {1, true, S("另有 1 封只下载了一部分，") + wayOut},
        {1234, true, S("另有 1,234 封只下载了一部分，") + wayOut},
        {1, false, S("另有 1 封只下载了一部分，") + wayOutOffTheMac},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        SCOPED_TRACE(c.onMac);
        EXPECT_EQ(partialMessagesNote(c.count, c.onMac), c.note);
    }
}

TEST(ScanResultsRules, DeletionSafetyBanner)
{
    // A default-constructed QLocale takes on the current default, so this keeps the setting that
    // the end of the test puts back.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    using Verdict = BannerFacts::Verdict;
    struct Case {
        const char* name;
        // Filled by position: local messages, those of them archived, then those only on the
        // server. The unarchived number in the summary is the first minus the second, so {120, 80,
        // 0} reads 80 archived and 40 not.
        DeletionSafetyStore::DeletionSafety counts;
        // An empty set means no year filter and is worded as all years, one year stands alone, and
        // 2019 with 2020 is joined into a range.
        QSet<int> years;
        // Whether the counts belong to what is shown now. False overrides whatever the counts
        // would say: {120, 120, 0} is safe when current and checking when not.
        bool current;
        Verdict verdict;
        const char* symbol;
        const char* summary;
        const char* verdictLine;
        // Depends on the server-only count alone, so it appears beside a safe verdict as well as
        // beside a checking one; with a count of 0 it is empty.
        const char* serverLine;
    };
    const char* safe = "本地原件都有 .eml 副本；确认后应通过 Apple Mail 移到废纸篓。";
    const char* notSafe = "先完成剩余邮件归档，再处理 Mail 原件。";
    const char* nothing = "当前筛选里没有本地下载邮件需要处理。";
    const char* checking = "核对完成前请不要删除 Mail 原件。";
    const Case cases[] = {
        {"all archived",
         {120, 120, 0},
         {},
         true,
         Verdict::safe,
         "checkmark.shield.fill",
         "全部年份：已完成归档 120 封，未归档 0 封",
         safe,
         ""},
        {"a year range",
         {120, 120, 0},
         {2019, 2020},
         true,
         Verdict::safe,
         "checkmark.shield.fill",
         "2019–2020 年：已完成归档 120 封，未归档 0 封",
         safe,
         ""},
        {"some left",
         {120, 80, 0},
         {},
         true,
         Verdict::notSafe,
         "exclamationmark.triangle.fill",
         "全部年份：已完成归档 80 封，未归档 40 封",
         notSafe,
         ""},
        {"nothing local, some on the server",
         {0, 0, 5},
         {},
         true,
         Verdict::nothingLocal,
         "exclamationmark.triangle.fill",
         "全部年份：已完成归档 0 封，未归档 0 封",
         nothing,
         "另有 5 封只在服务器上；按日期段删除会同步删除服务器邮件。"},
        {"one on the server",
         {3, 3, 1},
         {2021},
         true,
         Verdict::safe,
         "checkmark.shield.fill",
         "2021 年：已完成归档 3 封，未归档 0 封",
         safe,
         "另有 1 封只在服务器上；按日期段删除会同步删除服务器邮件。"},
        {"grouped counts",
         {12345, 12345, 0},
         {},
         true,
         Verdict::safe,
         "checkmark.shield.fill",
         "全部年份：已完成归档 12,345 封，未归档 0 封",
         safe,
         ""},
        // Counts that may be those of before never give a verdict, least of
        // all the green one; a server warning still shows.
        {"all archived while checking",
         {120, 120, 0},
         {},
         false,
         Verdict::checking,
         "clock.arrow.circlepath",
         "全部年份：正在核对本地原件与归档副本…",
         checking,
         ""},
        {"server-only while checking",
         {0, 0, 7},
         {2020},
         false,
         Verdict::checking,
         "clock.arrow.circlepath",
         "2020 年：正在核对本地原件与归档副本…",
         checking,
         "另有 7 封只在服务器上；按日期段删除会同步删除服务器邮件。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The set of years only words the summary here; the counts come already filtered and are
        // not narrowed again.
        const BannerFacts facts = deletionSafetyBanner(c.counts, c.years, c.current);
        EXPECT_EQ(facts.verdict, c.verdict);
        EXPECT_EQ(facts.symbol, S(c.symbol));
        EXPECT_EQ(facts.summary, S(c.summary));
        EXPECT_EQ(facts.verdictLine, S(c.verdictLine));
        EXPECT_EQ(facts.serverLine, S(c.serverLine));
    }
    // The loop uses EXPECT, which carries on after a failure, so this line is reached and later
    // tests get their locale back.
    QLocale::setDefault(saved);
}

// A message downloaded only in part in the filter has no copy, and a
// date-based delete would take it and its attachments on the server: the
// banner names it and never gives the green verdict, whatever else holds.
// Those of other years or accounts are not in the counts it is given.
TEST(ScanResultsRules, DeletionSafetyBannerNeverCallsAFilterWithAMessageDownloadedInPartSafe)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    using Verdict = BannerFacts::Verdict;
    const QString safe = S("本地原件都有 .eml 副本；确认后应通过 Apple Mail 移到废纸篓。");
    // Replaces the usual advice to finish archiving: a message held only in part has to be
    // downloaded whole and scanned again before it can be archived.
    const QString downloadFirst
        = S("先让 Mail 把只下载了一部分的邮件完整下载，再重新扫描、归档，然后再处理 Mail 原件。");
    const QString onePartial = S("另有 1 封只下载了一部分，附件还在服务器上；按日期段删除会同步删除服务器邮件。");
    const QString server = S("另有 2 封只在服务器上；按日期段删除会同步删除服务器邮件。");
    const struct {
        const char* name;
        // The fourth number counts messages downloaded in part. It is separate from the local
        // ones: {3, 3, 0, 1} has every local message archived and is still not safe, and {0, 0, 0,
        // 1} is not safe where {0, 0, 0, 0} in those places would leave nothing local to judge.
        DeletionSafetyStore::DeletionSafety counts;
        QSet<int> years;
        bool current;
        Verdict verdict;
        QString verdictLine;
        QString serverLine;
        // Kept apart from the server line because both can hold at once: {3, 3, 2, 1} names two
        // messages only on the server and one in part, each in its own sentence.
        QString partialLine;
    } cases[] = {
        {"all archived, one in part in the year",
         {3, 3, 0, 1},
         {2023},
         true,
         Verdict::notSafe,
         downloadFirst,
         {},
         onePartial},
        {"all archived, none in part in the year", {3, 3, 0, 0}, {2024}, true, Verdict::safe, safe, {}, {}},
        {"some left and one in part", {3, 1, 0, 1}, {}, true, Verdict::notSafe, downloadFirst, {}, onePartial},
        {"nothing local but one in part", {0, 0, 0, 1}, {2023}, true, Verdict::notSafe, downloadFirst, {}, onePartial},
        {"in part beside server-only", {3, 3, 2, 1}, {}, true, Verdict::notSafe, downloadFirst, server, onePartial},
        {"grouped count in part",
         {3, 3, 0, 1234},
         {},
         true,
         Verdict::notSafe,
         downloadFirst,
         {},
         S("另有 1,234 封只下载了一部分，附件还在服务器上；按日期段删除会同步删除服务器邮件。")},
        {"in part while checking",
         {3, 3, 0, 1},
         {2023},
         false,
         Verdict::checking,
         S("核对完成前请不要删除 Mail 原件。"),
         {},
         onePartial},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BannerFacts facts = deletionSafetyBanner(c.counts, c.years, c.current);
        EXPECT_EQ(facts.verdict, c.verdict);
        EXPECT_EQ(facts.verdictLine, c.verdictLine);
        EXPECT_EQ(facts.serverLine, c.serverLine);
        EXPECT_EQ(facts.partialLine, c.partialLine);
        // The symbol must agree with the verdict: a warning verdict with the green shield would
        // still look like leave to delete. The table has no symbol column, so only this verdict is
        // checked.
        if (c.verdict == Verdict::notSafe) {
            EXPECT_EQ(facts.symbol, S("exclamationmark.triangle.fill"));
        }
    }
    QLocale::setDefault(saved);
}

// The header speaks of the range the list shows: the banner names the years
// up to the scan range's last one, and the messages downloaded only in part
// are named once, in the banner where it shows, else in the note above it.
TEST(ScanResultsRules, TheHeaderNamesTheRangeTheListShowsAndThePartOnce)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString partialLine = S("另有 124 封只下载了一部分，附件还在服务器上；按日期段删除会同步删除服务器邮件。");
    // Taken from the function itself, whose wording has its own test, so what is checked here is
    // where the note appears and not how it reads.
    const QString partialNote = partialMessagesNote(124, true);
    const struct {
        const char* name;
        DeletionSafetyStore::DeletionSafety inRange;
        QSet<int> years;
        // The last year of the scan range, or none for no limit. With no year filter it turns the
        // wording into "2000 and before"; with one it cuts the years beyond it, so 1999, 2000 and
        // 2001 with a limit of 2000 read 1999–2000.
        std::optional<int> lastYear;
        // Decides where the 124 partial messages are named: with a banner they go in its partial
        // line and the note stays empty, without one the note carries them. A partial count of 0
        // gives neither.
        bool withBanner;
        QString summary; // empty: no banner
        QString partialLine;
        QString note;
    } cases[] = {
        {"every year",
         {5699, 5699, 182, 124},
         {},
         std::nullopt,
         true,
         S("全部年份：已完成归档 5,699 封，未归档 0 封"),
         partialLine,
         {}},
        {"cut at 2000", {12, 3, 0, 0}, {}, 2000, true, S("2000 年及以前：已完成归档 3 封，未归档 9 封"), {}, {}},
        {"a year of the filter within the range",
         {4, 4, 0, 0},
         {1999},
         2000,
         true,
         S("1999 年：已完成归档 4 封，未归档 0 封"),
         {},
         {}},
        {"years of the filter partly beyond the range",
         {4, 4, 0, 0},
         {1999, 2000, 2001},
         2000,
         true,
         S("1999–2000 年：已完成归档 4 封，未归档 0 封"),
         {},
         {}},
        {"no banner: the note names them", {5699, 0, 182, 124}, {}, std::nullopt, false, {}, {}, partialNote},
        {"no banner, cut before them", {12, 0, 0, 0}, {}, 2000, false, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counts passed in already belong to the range, so the last year affects only how the
        // banner names the years: {12, 3, 0, 0} cut at 2000 gives 3 archived and 12 − 3 = 9 not.
        const RangeNotes notes = rangeNotes(c.inRange, c.years, c.lastYear, true, c.withBanner, true);
        EXPECT_EQ(notes.partialNote, c.note);
        // Asserted because the check of the banner's fields below would be skipped without a word
        // if an expected banner were absent.
        ASSERT_EQ(notes.banner.has_value(), !c.summary.isEmpty());
        if (notes.banner) {
            EXPECT_EQ(notes.banner->summary, c.summary);
            EXPECT_EQ(notes.banner->partialLine, c.partialLine);
        }
    }
    QLocale::setDefault(saved);
}

TEST(ScanResultsRules, EmptyStates)
{
    using Top = EmptyStateFacts::Top;
    using Tint = EmptyStateFacts::Tint;
    using Action = EmptyStateButton::Action;
    struct Case {
        const char* name;
        MailScanState state;
        qint64 scanned;
        // Tells the two empty results of a finished scan apart. With 1,234 scanned, true means
        // there are messages and the filters hide them, so the advice is to loosen the filters;
        // false means the range itself holds none, and a new scan is offered.
        bool unfiltered;
        // Turns a failure into the calm "no mail for that year" layout, with a grey calendar and
        // no permission buttons. It does not matter when idle, as the last case shows.
        bool yearRange;
        Top top;
        const char* symbol;
        Tint tint;
        const char* title;
        // None and an empty text are different results. Scanning without a text gives none, while
        // a failure without one gives an empty string that is present.
        std::optional<QString> text;
        // One inner list for each row of buttons: a plain failure has the two permission buttons
        // in the first row and the scan button alone in the second.
        QList<QList<Action>> buttons;
        const char* rescanHelp;
    };
    const Case cases[] = {
        {"scanning without a text", MailScanState::scanning({}), 0, false, false, Top::progress, "", Tint::secondary,
         "正在扫描邮件…", std::nullopt, {}, ""},
        {"scanning with a text", MailScanState::scanning(S("已读 3 封")), 0, false, false, Top::progress, "", Tint::secondary,
         "正在扫描邮件…", S("已读 3 封"), {}, ""},
        {"failed", MailScanState::failed(S("无法读取 Mail 数据")), 9, true, false, Top::symbol, "exclamationmark.triangle",
         Tint::orange, "扫描失败", S("无法读取 Mail 数据"), {{Action::openSettings, Action::revealApp}, {Action::scan}}, ""},
        {"failed without a text", MailScanState::failed({}), 0, false, false, Top::symbol, "exclamationmark.triangle",
         Tint::orange, "扫描失败", QString(), {{Action::openSettings, Action::revealApp}, {Action::scan}}, ""},
        {"no mail in the years", MailScanState::failed(S("2019 年及以前没有邮件")), 0, false, true, Top::symbol,
         "calendar.badge.exclamationmark", Tint::secondary, "没有找到该年份的邮件", S("2019 年及以前没有邮件"), {{Action::scan}}, ""},
        {"filters hide everything", MailScanState::finished(), 1234, true, false, Top::symbol, "magnifyingglass",
         Tint::secondary, "没有符合筛选条件的邮件", S("尝试清除搜索关键字或调整筛选条件。"), {}, ""},
        {"nothing found", MailScanState::finished(), 0, false, false, Top::badge, "checkmark.circle.fill", Tint::green,
         "未发现邮件", std::nullopt, {{Action::scan}}, "重新扫描本机 Mail 邮件"},
        {"nothing in range", MailScanState::finished(), 1234, false, false, Top::badge, "checkmark.circle.fill", Tint::green,
         "未发现邮件", S("已扫描 1,234 封邮件，当前时间范围内没有可显示的邮件。"), {{Action::scan}}, "重新扫描本机 Mail 邮件"},
        {"idle", MailScanState::idle(), 55, true, true, Top::badge, "mail.stack", Tint::accent, "还没有扫描结果",
         S("App 会自动读取本机 Mail 历史邮件，并按邮箱与年份列出。"), {{Action::scan}}, ""},
    };
    // Sets the presence of a mail application for the whole table, since the help texts name
    // either this machine's mail or a copy of the Mac's.
    Fixtures::ScopedMailApplication mac(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EmptyStateFacts facts = emptyState(c.state, c.scanned, c.unfiltered, c.yearRange);
        EXPECT_EQ(facts.top, c.top);
        // The progress layout has no symbol of its own to compare, so the symbol and tint in those
        // table rows are only fillers.
        if (c.top != Top::progress) {
            EXPECT_EQ(facts.symbol, S(c.symbol));
            EXPECT_EQ(facts.tint, c.tint);
        }
        EXPECT_EQ(facts.title, S(c.title));
        EXPECT_EQ(facts.text, c.text);
        // Reduced to the bare actions but still nested, so the comparison covers the order of the
        // buttons and their split into rows.
        QList<QList<Action>> actions;
        for (const auto& row : facts.buttonRows) {
            QList<Action> line;
            for (const EmptyStateButton& button : row)
                line.append(button.action);
            actions.append(line);
        }
        EXPECT_EQ(actions, c.buttons);
        for (const auto& row : facts.buttonRows)
            for (const EmptyStateButton& button : row)
                if (button.action == Action::scan && c.state.kind() != MailScanState::Case::idle) {
                    // Outside the idle state the scan button always says "scan again". Its help is
                    // filled only for finished scans; after a failure it is expected to be empty.
                    EXPECT_EQ(button.title, S("重新扫描"));
                    EXPECT_EQ(button.help, S(c.rescanHelp));
                }
    }
    // The idle button and the failed layout's two permission buttons.
    const EmptyStateFacts idle = emptyState(MailScanState::idle(), 0, false, false);
    // Compares the whole button, as the table covers the idle one only by its action. The title
    // here is "start scanning", because nothing has been scanned yet.
    EXPECT_EQ(idle.buttonRows.at(0).at(0), (EmptyStateButton{Action::scan, S("开始扫描"), S("mail.stack"), S("开始扫描本机 Mail 邮件"), true}));
    {
        // Off the Mac the store read is a copy of the Mac's mail.
        Fixtures::ScopedMailApplication elsewhere(false);
        // The override lives only in this block. The state is the same as for the idle button
        // above, so the differing text and help come from the missing mail application alone.
        const EmptyStateFacts copy = emptyState(MailScanState::idle(), 0, false, false);
        EXPECT_EQ(copy.text, S("App 会自动读取 Mac 上 Mail 数据的副本，并按邮箱与年份列出。"));
        EXPECT_EQ(copy.buttonRows.at(0).at(0).help, S("开始扫描 Mac 上 Mail 数据的副本"));
        const EmptyStateFacts none = emptyState(MailScanState::finished(), 0, false, false);
        EXPECT_EQ(none.buttonRows.at(0).at(0).help, S("重新扫描 Mac 上 Mail 数据的副本"));
    }
    // Neither of the last two arguments is given, so the defaults apply, and those lead to the
    // permission buttons.
    const EmptyStateFacts failed = emptyState(MailScanState::failed(S("x")), 0, false, false);
    EXPECT_EQ(failed.buttonRows.at(0).at(0),
              (EmptyStateButton{Action::openSettings, S("打开权限设置"), S("lock.shield"), S("打开 macOS 完全磁盘访问权限设置"), true}));
    EXPECT_EQ(failed.buttonRows.at(0).at(1), (EmptyStateButton{Action::revealApp, S("显示本 App"), S("app.dashed"),
                                                               Platform::namingFileManager(S("在 Finder 中定位当前 App，便于加入权限列表")), true}));
    // Where the system has no privacy settings (any but the Mac) nothing
    // leads to them and nothing speaks of macOS: a new scan, and the folder
    // the user must be able to read.
    const EmptyStateFacts elsewhere = emptyState(
        MailScanState::failed(S("Mail 数据目录存在，但当前 App 没有读取权限。")), 0, false, false, true, false);
    // The sizes are asserted before the elements are read, because at() on a missing row would
    // stop the whole run instead of failing this test.
    ASSERT_EQ(elsewhere.buttonRows.size(), 1);
    ASSERT_EQ(elsewhere.buttonRows.at(0).size(), 1);
    EXPECT_EQ(elsewhere.buttonRows.at(0).at(0).action, Action::scan);
    // The failure's own text stays first and the advice follows on a new line, so the reason is
    // not lost when the permission buttons are.
    EXPECT_EQ(
        elsewhere.text,
        S("Mail 数据目录存在，但当前 App 没有读取权限。\n请确认当前用户可以读取 Mail 数据文件夹，然后重新扫描。"));
    for (const auto& row : elsewhere.buttonRows)
        for (const EmptyStateButton& button : row)
            EXPECT_FALSE(button.help.contains(S("macOS"))) << button.help.toStdString();
    // A failure that is not about access (no mail folder, a damaged index)
    // offers only a new scan.
    const EmptyStateFacts noStore
        = emptyState(MailScanState::failed(S("没有找到 Mail 数据目录")), 0, false, false, false);
    // The fifth argument is false here and true in the check before. It tells whether the failure
    // is about access; without that, the text is the bare message with no advice added.
    ASSERT_EQ(noStore.buttonRows.size(), 1);
    ASSERT_EQ(noStore.buttonRows.at(0).size(), 1);
    EXPECT_EQ(noStore.buttonRows.at(0).at(0).action, Action::scan);
    EXPECT_EQ(noStore.title, S("扫描失败"));
    EXPECT_EQ(noStore.text, S("没有找到 Mail 数据目录"));
}

TEST(ScanResultsRules, MailVisibilityHints)
{
    // Base for the copies below, each of which changes one thing, so a hint can be traced to a
    // single field. Its own file is /m/1.emlx.
    MailMessageRecord plain = message(S("/m/1.emlx"));
    MailMessageRecord imported = plain;
    imported.isImportedMailbox = true;
    MailMessageRecord twoFiles = plain;
    twoFiles.relatedMessageFileURLs = QStringList{S("/m/2.emlx")};
    MailMessageRecord threeFiles = plain;
    // The list repeats the message's own file. Distinct files are counted, with the own one
    // included, so these three entries still make 3 and not 4.
    threeFiles.relatedMessageFileURLs = QStringList{S("/m/2.emlx"), S("/m/3.emlx"), S("/m/1.emlx")};
    MailMessageRecord notImported = plain;
    // Set to false where plain leaves the flag unset; both must give no hint.
    notImported.isImportedMailbox = false;
    struct Case {
        const char* name;
        MailMessageRecord message;
        // Passed beside the message, since the record does not say whether it is archived. The
        // archived line comes before the others.
        bool archived;
        QStringList titles;
        // Asked of the message alone, which knows nothing of the archive. An archived message
        // without other hints therefore has one line but no box.
        bool box;
    };
    const Case cases[] = {
        {"imported only", imported, false, {S("这是导入邮箱里的邮件")}, true},
        {"two files", twoFiles, false, {S("发现 2 份同 Message-ID 邮件文件")}, true},
        {"three files, one listed twice", threeFiles, false, {S("发现 3 份同 Message-ID 邮件文件")}, true},
        {"archived and imported", imported, true, {S("已归档"), S("这是导入邮箱里的邮件")}, true},
        {"archived only: the line, but no box", plain, true, {S("已归档")}, false},
        {"the flag absent", plain, false, {}, false},
        {"the flag false", notImported, false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList titles;
        for (const HintLine& line : mailVisibilityHints(c.message, c.archived))
            titles.append(line.title);
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(c.message.hasMailVisibilityHints(), c.box);
    }
    // The mailbox inside the imported line is its display name.
    const QList<HintLine> lines = mailVisibilityHints(imported, false);
    EXPECT_EQ(lines.at(0).symbol, S("tray.and.arrow.down"));
    EXPECT_EQ(lines.at(0).detail,
              S("在 Apple Mail 搜索时请切到“所有邮箱”，或先选中“收件箱”邮箱再搜索。只搜“收件箱”通常找不到这类本地导入邮件。"));
}

TEST(ScanResultsRules, DetailTagsAndOpenButton)
{
    MailMessageRecord record = message(S("/m/1.emlx"));
    // Joins text and symbol into one string per tag, so a failure prints a readable list and the
    // order is compared too.
    const auto texts = [](const QList<Tag>& tags) {
        QStringList list;
        for (const Tag& tag : tags)
            list.append(tag.text + u'|' + tag.symbol);
        return list;
    };
    EXPECT_EQ(texts(detailTags(record, false)), (QStringList{S("收件箱|mail.stack"), S("邮件大小 2 KB|doc")}));
    record.attachments = {MailAttachmentRecord{}};
    // Checks the places as well as the tags: the attachment tag goes between mailbox and size, the
    // archived tag at the end. Without attachments or an archived copy those two are absent, not
    // shown as zero or no.
    EXPECT_EQ(texts(detailTags(record, true)),
              (QStringList{S("收件箱|mail.stack"), S("含附件|paperclip"), S("邮件大小 2 KB|doc"), S("已归档|archivebox.fill")}));
    // Of the combinations tried, only a false first and a true second argument offer the button.
    EXPECT_TRUE(offersOpenInMail(false, true));
    EXPECT_FALSE(offersOpenInMail(true, true));
    EXPECT_FALSE(offersOpenInMail(false, false));
    EXPECT_EQ(attachmentsTitle(3), S("附件（3）"));
}

// "在 Mail 中打开" works only with the mail client on this system and the
// message's file still in the mail folder; otherwise it says why.
TEST(ScanResultsRules, OpenInMailIsDisabledWithItsReasonWhereItCannotWork)
{
    struct Case {
        const char* name;
        bool mailApplication;
        // Three states, because the file is looked for separately from showing the message. Until
        // the answer is in, the button stays disabled, but without a reason, as claiming that the
        // file is gone would be premature.
        std::optional<bool> fileFound; // none: still looked for
        bool enabled;
        QString reason;
    };
    // The missing client comes before any word about the file: with no mail application the same
    // reason is given whether the file is found, gone or still looked for, since scanning again
    // would not help.
    const QString noClient
        = S("这台电脑上没有 Apple Mail：原件只能在 Mac 上的 Mail 中打开，可在那里按主题搜索这封邮件。");
    const Case cases[] = {
        {"the Mac, file there", true, true, true, QString()},
        {"the Mac, file gone", true, false, false,
         S("这封邮件的原文文件已不在 Mail 数据目录中（可能已被 Mail 移动或删除）。重新扫描后再试。")},
        {"no mail client", false, true, false, noClient},
        {"no mail client, file gone", false, false, false, noClient},
        {"the Mac, file still looked for", true, std::nullopt, false, QString()},
        {"no mail client, file still looked for", false, std::nullopt, false, noClient},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A disabled button with an empty reason is a valid result, so a caller must read the
        // enabled flag and not infer it from the text.
        const OpenInMailButton button = openInMailButton(c.mailApplication, c.fileFound);
        EXPECT_EQ(button.enabled, c.enabled);
        EXPECT_EQ(button.reason, c.reason);
    }
}

TEST(ScanResultsRules, AttachmentIcons)
{
    // Covers the edges of finding the extension: case is ignored, only the last part counts, so
    // backup.tar.gz is judged by gz, and the dot in dir.pdf/inner belongs to a folder and gives no
    // extension. Unlisted extensions, and names with none, fall back to the plain document.
    const std::pair<const char*, const char*> cases[] = {
        {"report.PDF", "doc.richtext"}, {"photo.JPEG", "photo"}, {"a.heic", "photo"}, {"backup.tar.gz", "archivebox"},
        {"budget.numbers", "tablecells"}, {"talk.key", "rectangle.on.rectangle"}, {"memo.docx", "doc.text"},
        {"README", "doc"}, {"notes.txt", "doc"}, {"", "doc"}, {"dir.pdf/inner", "doc"},
    };
    for (const auto& [name, symbol] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(attachmentIcon(S(name)), S(symbol));
    }
}

TEST(ScanResultsRules, ArchivedCopySection)
{
    using Note = ArchivedCopyFacts::Note;
    // Returns an optional so that a known location and std::nullopt fit the same table column.
    const auto location = [](ArchiveLocation::Kind kind, bool connected) {
        ArchiveLocation l;
        l.rootPath = QStringLiteral("/archive");
        l.displayName = QStringLiteral("U 盘");
        l.kind = kind;
        l.isConnected = connected;
        return std::optional<ArchiveLocation>(l);
    };
    struct Case {
        const char* name;
        std::optional<ArchiveLocation> location;
        const char* symbol;
        bool named;
        // True without a known location as well: nothing is known to be disconnected, so the copy
        // is not declared out of reach. Only the disconnected drive gives false.
        bool reachable;
        Note note;
    };
    const Case cases[] = {
        {"a disconnected drive", location(ArchiveLocation::Kind::removable, false), "externaldrive", true, false, Note::unreachable},
        {"a connected cloud folder", location(ArchiveLocation::Kind::cloud, true), "icloud", true, true, Note::cloud},
        {"a connected local folder", location(ArchiveLocation::Kind::local, true), "folder", true, true, Note::none},
        {"no known location", std::nullopt, "archivebox", false, true, Note::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ArchivedCopyFacts facts = archivedCopy(c.location);
        EXPECT_EQ(facts.symbol, S(c.symbol));
        // Only the presence of a name is tested; it is missing exactly where no location was
        // given.
        EXPECT_EQ(bool(facts.locationName), c.named);
        EXPECT_EQ(facts.reachable, c.reachable);
        EXPECT_EQ(facts.note, c.note);
    }
}

TEST(ScanResultsRules, MessageRowTexts)
{
    // Pins the zone to UTC+8, without which the expected local times would depend on the machine
    // running the test.
    Fixtures::ScopedTimeZone zone("Asia/Shanghai");
    MailMessageRecord record = message(S("/m/1.emlx"));
    // Chosen to cross midnight and the year: 18:30 UTC plus 8 hours is 02:30 on 1 January 2022.
    // The age text must follow the local date and say 2022, though the UTC date is still in 2021.
    record.date = QDateTime(QDate(2021, 12, 31), QTime(18, 30), Qt::UTC);
    record.attachments = {MailAttachmentRecord{}, MailAttachmentRecord{}, MailAttachmentRecord{}};
    MessageRowTexts texts = messageRowTexts(record);
    EXPECT_EQ(texts.date, S("2022-01-01 02:30"));
    EXPECT_EQ(texts.age, S("2022 年"));
    EXPECT_EQ(texts.attachmentCount, S("3"));
    EXPECT_EQ(texts.mailbox, S("收件箱"));
    EXPECT_EQ(texts.size, S("2 KB"));
    // A record without a date gets fixed words for both date and age, in place of an empty or
    // made-up date.
    record.date.reset();
    record.attachments.clear();
    texts = messageRowTexts(record);
    EXPECT_EQ(texts.date, S("日期未知"));
    EXPECT_EQ(texts.age, S("未知时间"));
    // No attachments give an empty text and not "0", the same rule the list model's role follows.
    EXPECT_TRUE(texts.attachmentCount.isEmpty());
}

TEST(ScanResultsRules, HomeSelectionClicks)
{
    const VisibleMessages list = visible({S("a"), S("b"), S("c"), S("d"), S("e")});
    // Starts with no marks and no anchor. The two flags of each click below are shift, then
    // command.
    HomeSelection selection;
    // Nothing marked: the selected message's row is.
    EXPECT_TRUE(selection.isMarked(S("c"), S("c")));
    // With nothing marked, the second argument, the id of the selected message, decides: c counts
    // as marked, b does not.
    EXPECT_FALSE(selection.isMarked(S("b"), S("c")));
    // Shift without an anchor is a plain click.
    selection.click(list, S("b"), true, false);
    EXPECT_EQ(selection.ids(), QSet<QString>({S("b")}));
    // The plain click marks the row and also sets the anchor that later shift clicks measure from.
    EXPECT_EQ(selection.anchor(), S("b"));
    // Shift below and then above the anchor: the range, the anchor kept.
    selection.click(list, S("d"), true, false);
    EXPECT_EQ(selection.ids(), QSet<QString>({S("b"), S("c"), S("d")}));
    // The new range replaces the old one and does not add to it: from anchor b up to a leaves {a,
    // b}, and c and d drop out. With command also held, the result is still the range and not a
    // toggle.
    selection.click(list, S("a"), true, true); // shift wins over command
    EXPECT_EQ(selection.ids(), QSet<QString>({S("a"), S("b")}));
    EXPECT_EQ(selection.anchor(), S("b"));
    // Command toggles and moves the anchor.
    selection.click(list, S("e"), false, true);
    // Command adds e to what was marked and leaves a and b alone, even though the marks no longer
    // form one run.
    EXPECT_EQ(selection.ids(), QSet<QString>({S("a"), S("b"), S("e")}));
    selection.click(list, S("a"), false, true);
    EXPECT_EQ(selection.ids(), QSet<QString>({S("b"), S("e")}));
    // The anchor moves to the row last toggled, even when that click took its mark away: a is no
    // longer marked but is the anchor.
    EXPECT_EQ(selection.anchor(), S("a"));
    // Only marked rows are tinted while any is.
    EXPECT_FALSE(selection.isMarked(S("c"), S("c")));
    // Once there are marks, the selected message no longer counts by itself: c is selected but
    // unmarked, e is marked but not selected.
    EXPECT_TRUE(selection.isMarked(S("e"), S("c")));
    // An anchor no longer listed: only the clicked row.
    selection.click(list, S("x"), false, false);
    selection.click(list, S("c"), true, false);
    EXPECT_EQ(selection.ids(), QSet<QString>({S("c")}));
    // The shift click marks c alone, as there is no range to a row that is not listed, and it
    // leaves the anchor where it was.
    EXPECT_EQ(selection.anchor(), S("x"));
    // Command on the only marked row empties the marking.
    selection.click(list, S("c"), false, false);
    // Toggling off the last mark leaves an empty set, so the fallback to the selected message
    // applies again, as at the start.
    selection.click(list, S("c"), false, true);
    EXPECT_TRUE(selection.ids().isEmpty());
    EXPECT_TRUE(selection.isMarked(S("c"), S("c")));
    selection.clear();
    // After the toggle above the set was already empty, so what clear adds here is dropping the
    // anchor; a following shift click would act as a plain one.
    EXPECT_FALSE(selection.anchor());
}
