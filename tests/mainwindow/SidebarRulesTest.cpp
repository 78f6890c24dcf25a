#include "ui/mainwindow/SidebarRules.h"

#include "support/ScopedMailApplication.h"
#include <gtest/gtest.h>

namespace {

using namespace SidebarRules;
using MailDataScanner::FolderInfo;
using MailDataScanner::MailAccount;

MailAccount account(const char* prefix, const char* address, bool local = false, const char* scheme = "imap")
{
    MailAccount result;
    result.urlPrefix = QString::fromUtf8(prefix);
    result.emailAddress = QString::fromUtf8(address);
    result.isLocalStore = local;
    result.scheme = QString::fromUtf8(scheme);
    return result;
}

TEST(SidebarRules, Summaries)
{
    const QList<MailAccount> accounts {account("imap://A", "a@example.cn"), account("imap://B", "b@example.cn")};
    struct Case {
        const char* name;
        QSet<QString> selected;
        QString summary;
    };
    const Case cases[] = {
        {"none", {}, QStringLiteral("未选择")},
        {"one", {QStringLiteral("imap://B")}, QStringLiteral("b@example.cn")},
        {"two", {QStringLiteral("imap://A"), QStringLiteral("imap://B")}, QStringLiteral("2 个邮箱")},
        {"only gone accounts", {QStringLiteral("imap://C")}, QStringLiteral("未选择")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(accountSummary(accounts, c.selected), c.summary);
    }
    EXPECT_EQ(rangeSummary(true, 2021), QStringLiteral("截止 2021 年及以前"));
    // With the cutoff off, the year is still passed but must not show up in the text.
    EXPECT_EQ(rangeSummary(false, 2021), QStringLiteral("全部历史邮件"));
    EXPECT_EQ(archiveLibrarySummary(0, 0), QStringLiteral("归档后在此查看"));
    // Sizes use decimal units: 2,500,000 bytes are 2.5 MB, where units of 1024 would give about
    // 2.4. The next line adds the thousands separator in the count.
    EXPECT_EQ(archiveLibrarySummary(2, 2'500'000), QStringLiteral("2 封 · 2.5 MB"));
    EXPECT_EQ(archiveLibrarySummary(1200, 1'200'000), QStringLiteral("1,200 封 · 1.2 MB"));
}

TEST(SidebarRules, BodyIndexLineShowsOnlyWhileIndexing)
{
    struct Case {
        const char* name;
        std::optional<EmailArchiveProgress> progress;
        // Empty when no line is to be shown at all, which differs from a line that is shown in its
        // preparing state.
        std::optional<BodyIndexLine> line;
    };
    const QString title = QStringLiteral("正在建立正文索引");
    // The percentage is cut off, not rounded: 1234 of 5000 is 24.68 and shows as 24. A count past
    // the estimate is held at the total, so 7 of 5 reads 5 / 5 and 100. A total of 0 gives the
    // preparing line, as there is nothing to divide by. The preparing line has its own fixed
    // wording, not the message carried by the progress.
    const Case cases[] = {
        {"not indexing", std::nullopt, std::nullopt},
        {"preparing", EmailArchiveProgress{0, 2, std::nullopt, QStringLiteral("正在准备正文预览...")},
         BodyIndexLine{title, QStringLiteral("正在准备…"), 0, true}},
        {"under way", EmailArchiveProgress{1234, 5000, std::nullopt, {}},
         BodyIndexLine{title, QStringLiteral("1,234 / 5,000 封"), 24}},
        {"done", EmailArchiveProgress{5000, 5000, std::nullopt, {}}, BodyIndexLine{title, QStringLiteral("5,000 / 5,000 封"), 100}},
        {"more done than estimated", EmailArchiveProgress{7, 5, std::nullopt, {}},
         BodyIndexLine{title, QStringLiteral("5 / 5 封"), 100}},
        {"no total", EmailArchiveProgress{3, 0, std::nullopt, {}}, BodyIndexLine{title, QStringLiteral("正在准备…"), 0, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto line = bodyIndexLine(c.progress);
        // This has to stop the test on a mismatch: the block below reads c.line after testing the
        // result alone, which is sound only once both are known to be present or absent together.
        ASSERT_EQ(line.has_value(), c.line.has_value());
        if (line) {
            EXPECT_EQ(line->title, c.line->title);
            EXPECT_EQ(line->detail, c.line->detail);
            EXPECT_EQ(line->percent, c.line->percent);
            EXPECT_EQ(line->preparing, c.line->preparing);
        }
    }
}

TEST(SidebarRules, ScanSectionShowsOnTheResultsPageOrWhileScanning)
{
    struct Case {
        const char* name;
        MainContentMode mode;
        MailScanState state;
        // The two expectations are independent. While the library page is scanning, the section is
        // visible without the status; after a failure there, the status shows without the section.
        bool section;
        bool status;
    };
    // The results page shows both even when idle. On the organize page a finished scan shows
    // neither, so the mode matters as well as the state.
    const Case cases[] = {
        {"library idle", MainContentMode::archiveLibrary, MailScanState::idle(), false, false},
        {"library scanning", MainContentMode::archiveLibrary, MailScanState::scanning(QStringLiteral("…")), true, false},
        {"library failed", MainContentMode::archiveLibrary, MailScanState::failed(QStringLiteral("x")), false, true},
        {"results idle", MainContentMode::scanResults, MailScanState::idle(), true, true},
        {"organize finished", MainContentMode::organize, MailScanState::finished(), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isScanContextVisible(c.mode, c.state.isScanning()), c.section);
        EXPECT_EQ(shouldShowScanStatusInSidebar(c.mode, c.state), c.status);
    }
    // The row needs the library mode and a false second argument. Passing true turns the highlight
    // off even on the library page, and another mode never gets it in these checks.
    EXPECT_TRUE(isLibraryRowHighlighted(MainContentMode::archiveLibrary, false));
    EXPECT_FALSE(isLibraryRowHighlighted(MainContentMode::archiveLibrary, true));
    EXPECT_FALSE(isLibraryRowHighlighted(MainContentMode::organize, false));
}

// A scan result that could not be written for the next start is never
// called shown from the last scan: the text says it was not kept, why, and
// what is shown instead (this scan's list, an older one, or nothing).
TEST(SidebarRules, AScanResultNotSavedIsSaidWithItsReason)
{
    const QDateTime at = QDateTime::fromString(QStringLiteral("2025-03-01T08:15:30Z"), Qt::ISODate);
    const QString reason = QStringLiteral("无法写入缓存文件“last-scan-cache.json”。磁盘空间已满。");
    struct Case {
        const char* what;
        MailScanState state;
        std::optional<QDateTime> loadedAt;
        // The first value is the reason, which may be missing. The second says whether the list on
        // show is the one this scan found; it is true in the first row alone.
        UnsavedScanResult unsaved;
        const char* says;
    };
    // The flag and the load time together choose the sentence. With a load time and true, the text
    // warns about the next start; with a load time and false, it says the list is from an earlier
    // scan; with no load time, it says there is nothing to show. Without a reason, a general
    // phrase about a write error takes its place.
    const Case cases[] = {
        {"this scan's list", MailScanState::finished(), at, {reason, true}, "下次启动时不会再显示"},
        {"an older list read back", MailScanState::finished(), at, {reason, false}, "下面仍是更早一次扫描的结果"},
        {"nothing to show", MailScanState::idle(), std::nullopt, {reason, false}, "这次启动没有可显示的结果"},
        {"no reason kept", MailScanState::idle(), std::nullopt, {QString(), false}, "写入缓存文件时出错"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScanStatus status = scanStatus(c.state, c.loadedAt, {}, false, c.unsaved);
        EXPECT_TRUE(status.description.contains(QString::fromUtf8(c.says))) << status.description.toStdString();
        EXPECT_TRUE(status.description.contains(c.unsaved.reason));
        // Two rows pass a load time with a finished state, which would normally produce exactly
        // this sentence. The unsaved note must win over it.
        EXPECT_FALSE(status.description.contains(QStringLiteral("已显示上次扫描结果")));
        EXPECT_EQ(status.tone, StatusTone::warning);
    }
    // Without the note, as before.
    EXPECT_TRUE(scanStatus(MailScanState::finished(), at)
                    .description.startsWith(QStringLiteral("已显示上次扫描结果：2025-03-0")));
}

// A start that read no last scan although one was kept says why on the
// card as the archiving page does: a refused cache is no failed scan (no
// permission would help, a new scan does), and one of another version leaves
// the card waiting with its reason.
TEST(SidebarRules, ALastScanNotReadIsSaidWithItsReason)
{
    const QString reason = QStringLiteral("缓存文件“last-scan-cache.json”已损坏或格式不符。");
    struct Case {
        const char* what;
        MailScanState state;
        const char* title;
        QString description;
    };
    // A failed state already carries the introduction and the reason, so its description must come
    // through unchanged, without the reason being added a second time. An idle state has no such
    // text, and the status puts "没有读取上次扫描结果：" in front of the reason itself.
    const Case cases[] = {
        {"refused", MailScanState::failed(QStringLiteral("读取上次扫描结果失败：") + reason), "没有读取上次扫描结果",
         QStringLiteral("读取上次扫描结果失败：") + reason},
        {"of another version", MailScanState::idle(), "等待扫描", QStringLiteral("没有读取上次扫描结果：") + reason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reason goes in as the last argument, separate from the state. In the first row it is
        // what turns the usual failure title "扫描失败" into "没有读取上次扫描结果".
        const ScanStatus status = scanStatus(c.state, std::nullopt, {}, false, std::nullopt, reason);
        EXPECT_EQ(status.title, QString::fromUtf8(c.title));
        EXPECT_EQ(status.description, c.description);
        EXPECT_EQ(status.tone, StatusTone::warning);
        // A plain failure does offer these buttons, as ScanStatusTextsByState checks. Here the
        // state is failed too, so the reason has to suppress them.
        EXPECT_FALSE(status.offersAccessButtons);
    }
}

TEST(SidebarRules, ScanStatusTextsByState)
{
    const QDateTime at = QDateTime::fromString(QStringLiteral("2025-03-01T08:15:30Z"), Qt::ISODate);
    const auto scanning = scanStatus(MailScanState::scanning(QStringLiteral("已读取 120 封")), std::nullopt);
    // A running scan has no title row; its progress text becomes the whole description.
    EXPECT_FALSE(scanning.hasHeader);
    EXPECT_EQ(scanning.description, QStringLiteral("已读取 120 封"));
    const auto failed = scanStatus(MailScanState::failed(QStringLiteral("无法读取")), std::nullopt);
    EXPECT_EQ(failed.title, QStringLiteral("扫描失败"));
    EXPECT_EQ(failed.description, QStringLiteral("无法读取"));
    EXPECT_TRUE(failed.offersAccessButtons);
    EXPECT_EQ(scanStatus(MailScanState::idle(), std::nullopt).title, QStringLiteral("等待扫描"));
    {
        Fixtures::ScopedMailApplication mac(true);
        EXPECT_EQ(scanStatus(MailScanState::finished(), std::nullopt).description,
                  QStringLiteral("已完成本机 Mail 历史邮件扫描。"));
        EXPECT_EQ(scanStatus(MailScanState::idle(), std::nullopt).description,
                  QStringLiteral("将自动读取本机 Mail 历史邮件，不需要用户选择系统目录。"));
    }
    {
        // Off the Mac the store is a copy of the Mac's: nothing of this machine's.
        Fixtures::ScopedMailApplication elsewhere(false);
        EXPECT_EQ(scanStatus(MailScanState::finished(), std::nullopt).description,
                  QStringLiteral("已完成 Mac 上 Mail 数据副本的扫描。"));
        EXPECT_EQ(scanStatus(MailScanState::idle(), std::nullopt).description,
                  QStringLiteral("将自动读取 Mac 上 Mail 数据的副本，不需要用户选择系统目录。"));
    }
    const auto restored = scanStatus(MailScanState::finished(), at);
    EXPECT_TRUE(restored.description.startsWith(QStringLiteral("已显示上次扫描结果：2025-03-0")));
    // The control the text names is the card's own "重新扫描": the window has no toolbar.
    EXPECT_TRUE(restored.description.endsWith(QStringLiteral("。需要刷新时点击下方“重新扫描”。")));
    EXPECT_FALSE(restored.offersAccessButtons);
    EXPECT_TRUE(restored.offersRescan);
    EXPECT_TRUE(scanStatus(MailScanState::finished(), std::nullopt).offersRescan);
    // The load time is passed with each of these states on purpose: having an old list to show is
    // not enough, the scan must also be finished before the card offers to run again.
    for (const MailScanState& state : {MailScanState::idle(), MailScanState::failed(QStringLiteral("无法读取")),
                                       MailScanState::scanning(QStringLiteral("已读取 120 封"))})
        EXPECT_FALSE(scanStatus(state, at).offersRescan) << qPrintable(state.text());
}

// A list found by walking the folders, for want of an index, is never called
// a finished scan of the mail: the card says it holds only the messages with
// attachments, fresh or restored, and offers to scan again.
TEST(SidebarRules, AWalkOfTheFoldersIsNeverCalledAWholeScan)
{
    const QDateTime at = QDateTime::fromString(QStringLiteral("2025-03-01T08:15:30Z"), Qt::ISODate);
    // An empty load time stands for a scan just run, a set one for a list read back at start. Both
    // must give the same title, tone and warnings, or the limit of the list would be forgotten
    // after a restart.
    for (const std::optional<QDateTime>& loaded : {std::optional<QDateTime>(), std::optional<QDateTime>(at)}) {
        SCOPED_TRACE(loaded ? "restored" : "fresh");
        // The fourth argument marks the list as found by walking the folders. It changes a
        // finished state only, as the checks after the loop show.
        const ScanStatus walked = scanStatus(MailScanState::finished(), loaded, {}, true);
        EXPECT_EQ(walked.title, QStringLiteral("只找到了带附件的邮件"));
        EXPECT_NE(walked.title, QStringLiteral("扫描完成"));
        EXPECT_EQ(walked.tone, StatusTone::warning);
        EXPECT_TRUE(walked.description.contains(QStringLiteral("逐个文件夹"))) << qPrintable(walked.description);
        EXPECT_TRUE(walked.description.contains(QStringLiteral("不带附件的邮件不在其中")))
            << qPrintable(walked.description);
        EXPECT_TRUE(walked.offersRescan);
        // The same call with the flag off is the control: it proves that the flag, not the load
        // time, changes the title.
        EXPECT_EQ(scanStatus(MailScanState::finished(), loaded, {}, false).title, QStringLiteral("扫描完成"));
    }
    // While scanning or failed, the state's own text stands.
    EXPECT_EQ(scanStatus(MailScanState::failed(QStringLiteral("无法读取")), std::nullopt, {}, true).title,
              QStringLiteral("扫描失败"));
    EXPECT_FALSE(
        scanStatus(MailScanState::scanning(QStringLiteral("已读取 120 封")), std::nullopt, {}, true).hasHeader);
}

// Only a failure to read the mail folder speaks of permissions; a mail folder
// read from another home is named in full, since "~" is the user's own.
namespace {
// Shortens the tables below. It reads the literal as UTF-8, which the Chinese texts need.
QString S(const char* text)
{
    return QString::fromUtf8(text);
}
} // namespace

TEST(SidebarRules, PermissionWordsOnlyWhereAccessIsWhatFails)
{
    struct Case {
        const char* name;
        bool canOpen;
        bool accessDenied;
        // The home directory the mail folder belongs to. It may differ from userHome, the home of
        // the user running the program, when the store was copied from elsewhere.
        QString home;
        QString userHome;
        bool buttons;
        QString instead;
        QString title;
        QString recheck;
    };
    const QString root = QStringLiteral("/data/copy/Library/Mail");
    const QString denied = QStringLiteral("需要完全磁盘访问权限");
    const QString granted = QStringLiteral("已授权，重新检查");
    // Buttons need both that settings can open and that access was denied; a missing store on the
    // Mac gets none. Off the Mac, a denied folder gets a sentence instead. With both homes
    // /data/copy, the root shortens to ~/Library/Mail; with the user's home /root, the full path
    // stays, since "~" would point to the wrong folder. A damaged index gets neither buttons nor
    // sentence.
    const Case cases[] = {
        {"the Mac, access denied", true, true, S("/data/copy"), S("/data/copy"), true, QString(), denied, granted},
        {"the Mac, no store", true, false, S("/data/copy"), S("/data/copy"), false, QString(), S("无法读取 Mail 数据"),
         S("重新检查")},
        // No full disk access outside the Mac: the folder's own permissions.
        {"elsewhere, access denied, own home", false, true, S("/data/copy"), S("/data/copy"), false,
         S("请确认当前用户可以读取 ~/Library/Mail 文件夹，然后重新扫描。"), S("没有读取 Mail 文件夹的权限"),
         S("重新检查")},
        {"elsewhere, access denied, another home", false, true, S("/data/copy"), S("/root"), false,
         S("请确认当前用户可以读取 /data/copy/Library/Mail 文件夹，然后重新扫描。"), S("没有读取 Mail 文件夹的权限"),
         S("重新检查")},
        {"elsewhere, a damaged index", false, false, S("/data/copy"), S("/root"), false, QString(),
         S("无法读取 Mail 数据"), S("重新检查")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PrivacySettingsOffer offer = privacySettingsOffer(c.canOpen, c.accessDenied, root, c.home, c.userHome);
        EXPECT_EQ(offer.buttons, c.buttons);
        EXPECT_EQ(offer.instead, c.instead);
        EXPECT_EQ(offer.aboutAccess, c.accessDenied);
        EXPECT_EQ(accessFailureTitle(offer), c.title);
        // The lock stands only over a missing permission.
        EXPECT_EQ(accessFailureSymbol(offer),
                  c.accessDenied ? QStringLiteral("lock.shield") : QStringLiteral("exclamationmark.triangle"));
        EXPECT_EQ(recheckAccountsTitle(offer), c.recheck);
        const QString text
            = QStringLiteral("Mail 索引文件是空的：/data/copy/Library/Mail/V10/MailData/Envelope Index。");
        // The sentence goes on a line of its own, and an empty one must add nothing, not even the
        // line break.
        EXPECT_EQ(withPrivacyHint(text, offer), c.instead.isEmpty() ? text : text + u'\n' + c.instead);
        const ScanStatus failed = scanStatus(MailScanState::failed(text), std::nullopt, offer);
        EXPECT_EQ(failed.offersAccessButtons, c.buttons);
    }
}

// Where no privacy settings page can open, every place that would lead there
// leaves its buttons out and says, in one line, which folder the user must be
// able to read; where one can, nothing changes.
TEST(SidebarRules, PrivacySettingsButtonsOnlyWhereSettingsCanOpen)
{
    struct Case {
        const char* name;
        bool canOpen;
        QString mailRoot;
        QString home;
        bool buttons;
        QString instead;
    };
    const QString hint = QStringLiteral("请确认当前用户可以读取 ~/Library/Mail 文件夹，然后重新扫描。");
    // A trailing slash on either path must not change the result. The sibling row guards against
    // comparing plain text: "/home/u2/Library/Mail" starts with "/home/u" but lies outside it, so
    // the home must match as a whole path component before "~" may replace it.
    const Case cases[] = {
        {"settings open", true, QStringLiteral("/Users/u/Library/Mail"), QStringLiteral("/Users/u"), true, QString()},
        {"no settings page", false, QStringLiteral("/home/u/Library/Mail"), QStringLiteral("/home/u"), false, hint},
        {"home with a trailing slash", false, QStringLiteral("/home/u/Library/Mail/"), QStringLiteral("/home/u/"), false,
         hint},
        {"mail folder outside home", false, QStringLiteral("/srv/mail/Library/Mail"), QStringLiteral("/home/u"), false,
         QStringLiteral("请确认当前用户可以读取 /srv/mail/Library/Mail 文件夹，然后重新扫描。")},
        {"a sibling of home is not under it", false, QStringLiteral("/home/u2/Library/Mail"), QStringLiteral("/home/u"),
         false, QStringLiteral("请确认当前用户可以读取 /home/u2/Library/Mail 文件夹，然后重新扫描。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This shorter form takes no word on whether access was denied, and its results match
        // those of a denied folder.
        const PrivacySettingsOffer offer = privacySettingsOffer(c.canOpen, c.mailRoot, c.home);
        EXPECT_EQ(offer.buttons, c.buttons);
        EXPECT_EQ(offer.instead, c.instead);

        const FullDiskAccessAlert alert = fullDiskAccessAlert(offer);
        // The button is optional, so its presence is checked before the branch below reads its
        // text.
        EXPECT_EQ(alert.settingsButton.has_value(), c.buttons);
        if (c.buttons) {
            EXPECT_EQ(*alert.settingsButton, QStringLiteral("打开系统设置"));
            EXPECT_EQ(alert.dismissButton, QStringLiteral("稍后"));
            EXPECT_TRUE(alert.text.contains(QStringLiteral("完全磁盘访问权限")));
        } else {
            EXPECT_EQ(alert.dismissButton, QStringLiteral("好"));
            EXPECT_TRUE(alert.text.startsWith(c.instead)) << qPrintable(alert.text);
            // An alert without a settings button must not send the user to a settings page,
            // neither in its text nor by naming the Mac permission in its title.
            EXPECT_FALSE(alert.text.contains(QStringLiteral("系统设置")));
            EXPECT_FALSE(alert.title.contains(QStringLiteral("完全磁盘访问权限")));
        }

        const ScanStatus failed = scanStatus(MailScanState::failed(QStringLiteral("无法读取")), std::nullopt, offer);
        EXPECT_EQ(failed.offersAccessButtons, c.buttons);
        EXPECT_EQ(failed.description, c.buttons ? QStringLiteral("无法读取") : QStringLiteral("无法读取\n") + c.instead);
        // Ties the two ways to the hint together: the status card and a direct call must give the
        // same text for the same failure.
        EXPECT_EQ(withPrivacyHint(QStringLiteral("无法读取"), offer), failed.description);
        // A status that offers no buttons gets no hint either.
        EXPECT_FALSE(scanStatus(MailScanState::idle(), std::nullopt, offer).description.contains(QStringLiteral("请确认")));
    }
}

TEST(SidebarRules, AccountPickerRowsAndFooter)
{
    MailAccount local = account("local://1", "本机", true, "local");
    local.folders = {FolderInfo {QStringLiteral("收件箱"), 3}};
    MailAccount linked = local;
    linked.linkedAccountEmail = QStringLiteral("a@example.cn");
    // Local is a separate value, so it keeps its single folder while this copy now has two.
    linked.folders.append(FolderInfo {QStringLiteral("归档"), 4});
    const MailAccount imap = account("imap://A", "a@example.cn");
    const MailAccount pop = account("pop://B", "b@example.cn", false, "pop");

    EXPECT_EQ(accountRowKind(local), AccountRowKind::localStore);
    EXPECT_EQ(accountRowKind(imap), AccountRowKind::imap);
    EXPECT_EQ(accountRowKind(pop), AccountRowKind::other);
    EXPECT_EQ(accountRowSubtitle(AccountRowKind::other), std::nullopt);
    EXPECT_FALSE(isIndented(local));
    EXPECT_TRUE(isIndented(linked));
    EXPECT_FALSE(showsFolderButton(local));
    EXPECT_TRUE(showsFolderButton(linked));
    EXPECT_EQ(folderButtonText(linked), QStringLiteral("2 个文件夹"));
    // Two folders, as in the linked store that does show the button, but on an IMAP account. A
    // folder count alone must not bring the button up.
    MailAccount imapWithFolders = imap;
    imapWithFolders.folders = linked.folders;
    EXPECT_FALSE(showsFolderButton(imapWithFolders));

    struct Case {
        int selected;
        int accounts;
        QString status;
        QString button;
    };
    // The button clears the selection only when all accounts are ticked and there is at least one.
    // With 0 of 0 the counts are equal too, yet it must still say select all.
    const Case cases[] = {
        {0, 3, QStringLiteral("未选择任何邮箱"), QStringLiteral("全选")},
        {2, 3, QStringLiteral("已选 2 个"), QStringLiteral("全选")},
        {3, 3, QStringLiteral("已选 3 个"), QStringLiteral("全不选")},
        {0, 0, QStringLiteral("未选择任何邮箱"), QStringLiteral("全选")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected);
        const auto footer = pickerFooter(c.selected, c.accounts);
        EXPECT_EQ(footer.status, c.status);
        EXPECT_EQ(footer.buttonTitle, c.button);
    }
    const QList<MailAccount> all {imap, pop};
    // The footer decides what its button does, so its title and its effect cannot drift apart: 1
    // of 2 selects both prefixes, 2 of 2 gives an empty set.
    EXPECT_EQ(footerSelection(pickerFooter(1, 2), all), (QSet<QString> {QStringLiteral("imap://A"), QStringLiteral("pop://B")}));
    EXPECT_TRUE(footerSelection(pickerFooter(2, 2), all).isEmpty());
    EXPECT_EQ(toggled({QStringLiteral("a")}, QStringLiteral("a")), QSet<QString> {});
    EXPECT_EQ(toggled({}, QStringLiteral("a")), QSet<QString> {QStringLiteral("a")});
}

TEST(SidebarRules, ScanRangeStepperStopsAtItsLimits)
{
    struct Case {
        const char* name;
        int year;
        bool canDown;
        bool canUp;
        int down;
        int up;
    };
    // Fixed here and passed in, so the results do not change with the calendar.
    const int current = 2026;
    // A step that is not allowed returns the year unchanged. A year outside the range moves back
    // one step at a time and is not pulled to the limit: 1980 goes up to 1981, not to 1990, and
    // 2030 goes down to 2029.
    const Case cases[] = {
        {"lowest year", 1990, false, true, 1990, 1991},
        {"middle", 2020, true, true, 2019, 2021},
        {"current year", 2026, true, false, 2025, 2026},
        {"below the range", 1980, false, true, 1980, 1981},
        {"above the range", 2030, true, false, 2029, 2030},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canDecrementYear(c.year, earliestScanYear), c.canDown);
        EXPECT_EQ(canIncrementYear(c.year, current), c.canUp);
        EXPECT_EQ(decrementedYear(c.year, earliestScanYear), c.down);
        EXPECT_EQ(incrementedYear(c.year, current), c.up);
    }
    EXPECT_EQ(cutoffOptionDetail(true, 2021), QStringLiteral("2021 年"));
    EXPECT_EQ(cutoffOptionDetail(false, 2021), std::nullopt);
}

} // namespace
