/*
 * Turns plain values about accounts, scan range, scan state and read access into the texts,
 * symbols and flags the sidebar shows. Each function works from its arguments, though idle and
 * finished scan texts also ask whether the platform has the mail application. A
 * PrivacySettingsOffer is worked out first and then passed to the functions that word an access
 * failure, so titles, hints, alert and buttons agree. The scan status card joins these pieces, and
 * its checks run in order of precedence. Picker and year functions return the new selection or
 * year and leave storing it to the caller.
 */
#include "ui/mainwindow/SidebarRules.h"

#include "platform/MailApplication.h"
#include "platform/Localization.h"
#include "records/CorvaneFormatters.h"

#include <QDir>

#include <algorithm>

namespace SidebarRules {

// Counts listed accounts whose prefix is selected, not the selection itself, so a selected prefix
// that is no longer listed adds nothing. With two prefixes selected and one of them listed, the
// result is that one account's address.
QString accountSummary(const QList<MailDataScanner::MailAccount>& accounts, const QSet<QString>& selectedPrefixes)
{
    // These pointers borrow from the caller's list, which outlives them, so no account is copied.
    QList<const MailDataScanner::MailAccount*> chosen;
    for (const auto& account : accounts) {
        if (selectedPrefixes.contains(account.urlPrefix))
            chosen.append(&account);
    }
    if (chosen.isEmpty())
        return L("未选择");
    if (chosen.size() == 1)
        return chosen.front()->emailAddress;
    return L("%lld 个邮箱", chosen.size());
}

QString rangeSummary(bool onlyBeforeCutoff, int yearCutoff)
{
    // QString::number writes the year without digit grouping: 2015 stays 2015, unlike the message
    // counts, which go through groupedCount.
    return onlyBeforeCutoff ? L("截止 %lld 年及以前", {QString::number(yearCutoff)}) : L("全部历史邮件");
}

QString archiveLibrarySummary(qsizetype count, qint64 bytes)
{
    if (count == 0)
        return L("归档后在此查看");
    return L("%lld 封 · %@", {CorvaneFormatters::groupedCount(count), CorvaneFormatters::byteCount(bytes)});
}

// Gives no line at all without progress. Otherwise the counts are forced into range before the
// text and percentage are derived from them, so the percentage stays within 0 to 100.
std::optional<BodyIndexLine> bodyIndexLine(const std::optional<EmailArchiveProgress>& progress)
{
    if (!progress)
        return std::nullopt;
    BodyIndexLine line;
    line.title = L("正在建立正文索引");
    // A negative total becomes 0 here, because std::clamp on the next line needs its lower bound
    // not to exceed its upper one.
    const int total = std::max(progress->total, 0);
    const int done = std::clamp(progress->completed, 0, total);
    // The first count comes with the first indexed message; until then the
    // total is only an estimate.
    line.detail = done == 0 ? L("正在准备…")
                            : L("%@ / %@ 封", {CorvaneFormatters::groupedCount(done), CorvaneFormatters::groupedCount(total)});
    // The product is taken in 64 bits, since done * 100 would overflow an int above about 21
    // million messages. Division rounds down, so 2 of 3 gives 66, and a total of 0 skips the
    // division.
    line.percent = total < 1 ? 0 : int(qint64(done) * 100 / total);
    line.preparing = done == 0;
    return line;
}

QString bodyIndexHelp()
{
    return L("归档邮件的正文正在加入搜索索引；完成后可在邮件库中搜索正文。");
}

bool isScanContextVisible(MainContentMode mode, bool scanning)
{
    return mode == MainContentMode::scanResults || scanning;
}

// A failed scan shows its status beside whichever page is open; other states show it only on the
// scan results page.
bool shouldShowScanStatusInSidebar(MainContentMode mode, const MailScanState& state)
{
    return mode == MainContentMode::scanResults || state.kind() == MailScanState::Case::failed;
}

bool isLibraryRowHighlighted(MainContentMode mode, bool anyLibraryFilterSet)
{
    return mode == MainContentMode::archiveLibrary && !anyLibraryFilterSet;
}

PrivacySettingsOffer privacySettingsOffer(bool canOpenSettings, const QString& mailRootPath, const QString& homePath)
{
    // Treats access as denied and passes the same home twice, so the home comparison in the longer
    // overload holds and only the location of the mail folder decides whether the path is
    // shortened.
    return privacySettingsOffer(canOpenSettings, true, mailRootPath, homePath, homePath);
}

PrivacySettingsOffer privacySettingsOffer(bool canOpenSettings, bool accessDenied, const QString& mailRootPath,
                                          const QString& homePath, const QString& userHomePath)
{
    // Tested before anything else: when access was not denied, neither settings buttons nor a hint
    // about folder rights would help, whatever the platform can open.
    if (!accessDenied)
        return {false, QString(), false};
    if (canOpenSettings)
        return {};
    const QString root = QDir::cleanPath(mailRootPath);
    const QString home = QDir::cleanPath(homePath);
    QString shown = QDir::toNativeSeparators(root);
    // Shortens the path only if the home is the user's own and the folder lies below it:
    // /home/u/Mail under /home/u becomes ~/Mail. The added slash keeps /home/u2/Mail from
    // matching. An empty or root home is never replaced by a tilde.
    if (!home.isEmpty() && home != QStringLiteral("/") && home == QDir::cleanPath(userHomePath)
        && root.startsWith(home + QLatin1Char('/')))
        shown = QStringLiteral("~") + QDir::toNativeSeparators(root.mid(home.size()));
    return {false, L("请确认当前用户可以读取 %@ 文件夹，然后重新扫描。", shown)};
}

QString withPrivacyHint(const QString& text, const PrivacySettingsOffer& offer)
{
    // Where buttons are offered, they take the place of the written hint, so the text stays as it
    // was.
    if (offer.buttons || offer.instead.isEmpty())
        return text;
    if (text.isEmpty())
        return offer.instead;
    return text + QLatin1Char('\n') + offer.instead;
}

// Full disk access is the Mac's permission: where no settings page offers it
// (buttons left out), what is missing is the user's right to read the folder.
QString accessFailureTitle(const PrivacySettingsOffer& offer)
{
    if (!offer.aboutAccess)
        return L("无法读取 Mail 数据");
    return offer.buttons ? L("需要完全磁盘访问权限") : L("没有读取 Mail 文件夹的权限");
}

QString accessFailureSymbol(const PrivacySettingsOffer& offer)
{
    return offer.aboutAccess ? QStringLiteral("lock.shield") : QStringLiteral("exclamationmark.triangle");
}

QString recheckAccountsTitle(const PrivacySettingsOffer& offer)
{
    // The wording that says access was granted needs both flags; without settings buttons the user
    // had nothing to grant there.
    return offer.aboutAccess && offer.buttons ? L("已授权，重新检查") : L("重新检查");
}

FullDiskAccessAlert fullDiskAccessAlert(const PrivacySettingsOffer& offer)
{
    if (offer.buttons)
        return {L("需要「完全磁盘访问权限」"),
                L("本 App 需要该权限才能读取 Apple Mail 的邮件数据。请在“系统设置 > 隐私与安全性 > 完全磁盘访问权限”中开启本 App，然后完全退出并重新打开。\n\n未授权时无法扫描和归档，但已归档的邮件仍可正常浏览。"),
                L("打开系统设置"), L("稍后")};
    // Without a settings page there is no title for an opening button, so that value is empty and
    // the offer's own hint leads the text.
    return {L("无法读取 Mail 数据"),
            offer.instead + L("\n\n无法读取时不能扫描和归档，但已归档的邮件仍可正常浏览。"), std::nullopt, L("好")};
}

QString walkedFoldersTitle()
{
    return L("只找到了带附件的邮件");
}

QString walkedFoldersDetail()
{
    return L("没有读到 Mail 索引，只能逐个文件夹查找：列出的只有带附件的邮件，不带附件的邮件不在其中。"
             "能读取 Mail 索引（Envelope Index）后重新扫描，才会列出全部邮件。");
}

namespace {

// The failure's own sentence, or a plain one where none was kept.
QString unsavedReason(const QString& reason)
{
    return reason.isEmpty() ? L("写入缓存文件时出错。") : reason;
}

} // namespace

UnsavedScanResultText unsavedScanResultText(const UnsavedScanResult& unsaved, bool resultShown)
{
    const QString reason = unsavedReason(unsaved.reason);
    // This test comes first because listShown only matters when some result is on screen. After
    // it, listShown separates an unsaved list that is showing from an older list still in its
    // place.
    if (!resultShown)
        return {L("上次扫描的结果没能保存"), L("这次启动没有可显示的结果：%@", reason)};
    if (unsaved.listShown)
        return {L("扫描结果没能保存"), L("下次启动时不会再显示：%@", reason)};
    return {L("最近一次扫描的结果没能保存"), L("下面仍是更早一次扫描的结果：%@", reason)};
}

QString lastScanUnreadTitle()
{
    return L("没有读取上次扫描结果");
}

// Scanning, failed and idle states return inside the switch; only a finished scan reaches the code
// below it. There a folder walk outranks an unsaved result, which outranks the plain success text.
ScanStatus scanStatus(const MailScanState& state, const std::optional<QDateTime>& cacheLoadedAt,
                      const PrivacySettingsOffer& offer, bool walkedFolders,
                      const std::optional<UnsavedScanResult>& unsaved, const std::optional<QString>& lastScanUnread)
{
    // The card and the archiving page say the unsaved result alike.
    const auto unsavedText = [&unsaved](bool resultShown) {
        // Dereferences the optional, so it may be called only after unsaved was found to hold a
        // value, as both callers do.
        const UnsavedScanResultText text = unsavedScanResultText(*unsaved, resultShown);
        return text.title + L("，") + text.detail;
    };
    ScanStatus status;
    switch (state.kind()) {
    case MailScanState::Case::scanning:
        // A running scan shows just its progress text, without symbol or title.
        status.hasHeader = false;
        status.description = state.text();
        return status;
    case MailScanState::Case::failed:
        status.symbol = QStringLiteral("exclamationmark.triangle.fill");
        status.tone = StatusTone::warning;
        // The last scan's cache was not read: no scan failed, and no
        // permission would help.
        if (lastScanUnread) {
            status.title = lastScanUnreadTitle();
            status.description = state.text();
            status.offersRescan = true;
            return status;
        }
        status.title = L("扫描失败");
        status.description = withPrivacyHint(state.text(), offer);
        status.offersAccessButtons = offer.buttons;
        return status;
    case MailScanState::Case::idle:
        status.symbol = QStringLiteral("tray");
        status.title = L("等待扫描");
        // Nothing to show although a scan ran: its result could not be kept.
        if (unsaved) {
            status.symbol = QStringLiteral("exclamationmark.triangle.fill");
            status.tone = StatusTone::warning;
            status.description = unsavedText(false);
            return status;
        }
        if (lastScanUnread) {
            status.symbol = QStringLiteral("exclamationmark.triangle.fill");
            status.tone = StatusTone::warning;
            status.description = lastScanUnreadTitle() + L("：") + *lastScanUnread;
            return status;
        }
        // Off the Mac the store read is a copy of the Mac's, not this machine's mail.
        status.description = Platform::hasMailApplication()
            ? L("将自动读取本机 Mail 历史邮件，不需要用户选择系统目录。")
            : L("将自动读取 Mac 上 Mail 数据的副本，不需要用户选择系统目录。");
        return status;
    case MailScanState::Case::finished:
        break;
    }
    // A walk of the folders is never called a whole scan.
    if (walkedFolders) {
        status.symbol = QStringLiteral("exclamationmark.triangle.fill");
        status.tone = StatusTone::warning;
        status.title = walkedFoldersTitle();
        status.description = walkedFoldersDetail();
        status.offersRescan = true;
        return status;
    }
    status.symbol = QStringLiteral("checkmark.circle.fill");
    status.tone = StatusTone::success;
    status.title = L("扫描完成");
    // The text never says a result is kept that the next start will not find.
    if (unsaved) {
        status.symbol = QStringLiteral("exclamationmark.triangle.fill");
        status.tone = StatusTone::warning;
        status.description = unsavedText(true);
        status.offersRescan = true;
        return status;
    }
    // The control the text names is the card's own: the window has no toolbar.
    status.description = cacheLoadedAt
        ? L("已显示上次扫描结果：%@。需要刷新时点击下方“重新扫描”。", CorvaneFormatters::listDate(*cacheLoadedAt))
        : Platform::hasMailApplication() ? L("已完成本机 Mail 历史邮件扫描。")
                                         : L("已完成 Mac 上 Mail 数据副本的扫描。");
    status.offersRescan = true;
    return status;
}

AccountRowKind accountRowKind(const MailDataScanner::MailAccount& account)
{
    // Tested before isIMAP, so a local store is never given the warning about deletions reaching
    // the server.
    if (account.isLocalStore)
        return AccountRowKind::localStore;
    if (account.isIMAP())
        return AccountRowKind::imap;
    return AccountRowKind::other;
}

QString accountRowSymbol(AccountRowKind kind)
{
    switch (kind) {
    case AccountRowKind::localStore: return QStringLiteral("internaldrive");
    case AccountRowKind::imap: return QStringLiteral("cloud");
    case AccountRowKind::other: return QStringLiteral("envelope");
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new kind is not handled above.
    return {};
}

std::optional<QString> accountRowSubtitle(AccountRowKind kind)
{
    switch (kind) {
    case AccountRowKind::localStore: return L("在我的 Mac 上");
    case AccountRowKind::imap: return L("IMAP 云端 · 删除会同步到服务器");
    case AccountRowKind::other: return std::nullopt;
    }
    return std::nullopt;
}

QString imapSubtitleTooltip()
{
    return L("IMAP 账户的邮件在服务器上，本地只是缓存。在 Mail 中删除会同步删除服务器及其它设备上的邮件——不只是清本地空间。这里的归档请当作备份，删除前确认。");
}

bool isIndented(const MailDataScanner::MailAccount& account)
{
    return account.isLocalStore && account.linkedAccountEmail.has_value();
}

bool showsFolderButton(const MailDataScanner::MailAccount& account)
{
    return account.isLocalStore && account.folders.size() >= 2;
}

QString folderButtonText(const MailDataScanner::MailAccount& account)
{
    return L("%lld 个文件夹", account.folders.size());
}

PickerFooter pickerFooter(int selectedCount, int accountCount)
{
    PickerFooter footer;
    footer.status = selectedCount == 0 ? L("未选择任何邮箱") : L("已选 %lld 个", selectedCount);
    // Counts only: the state keeps the selection within the listed accounts.
    const bool allSelected = selectedCount == accountCount && accountCount != 0;
    // With 2 of 3 selected the button selects all; with 3 of 3 it clears. Without accounts it
    // keeps the select-all title, and pressing it yields an empty set.
    footer.buttonTitle = allSelected ? L("全不选") : L("全选");
    footer.buttonSelectsAll = !allSelected;
    return footer;
}

// Builds the complete new selection rather than a change to the old one: every listed prefix, or
// an empty set when the button clears.
QSet<QString> footerSelection(const PickerFooter& footer, const QList<MailDataScanner::MailAccount>& accounts)
{
    QSet<QString> selection;
    if (footer.buttonSelectsAll) {
        for (const auto& account : accounts)
            selection.insert(account.urlPrefix);
    }
    return selection;
}

QSet<QString> toggled(QSet<QString> selection, const QString& prefix)
{
    // QSet::remove reports whether the prefix was present, so one lookup decides between removing
    // and inserting. The set is a by-value copy, and the caller's own stays unchanged.
    if (!selection.remove(prefix))
        selection.insert(prefix);
    return selection;
}

bool canDecrementYear(int yearCutoff, int minYear)
{
    return yearCutoff > minYear;
}

bool canIncrementYear(int yearCutoff, int currentYear)
{
    return yearCutoff < currentYear;
}

int decrementedYear(int yearCutoff, int minYear)
{
    // The limit itself is reachable but not passed: with a minimum of 2010, 2011 becomes 2010 and
    // 2010 stays. A year already below the minimum is returned as it is, not raised to it.
    return canDecrementYear(yearCutoff, minYear) ? yearCutoff - 1 : yearCutoff;
}

int incrementedYear(int yearCutoff, int currentYear)
{
    return canIncrementYear(yearCutoff, currentYear) ? yearCutoff + 1 : yearCutoff;
}

std::optional<QString> cutoffOptionDetail(bool onlyBeforeCutoff, int yearCutoff)
{
    if (!onlyBeforeCutoff)
        return std::nullopt;
    return L("%lld 年", {QString::number(yearCutoff)});
}

} // namespace SidebarRules
