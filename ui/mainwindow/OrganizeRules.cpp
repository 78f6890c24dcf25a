/*
 * Turns one snapshot of the stores into the texts, amounts and choices of the archiving page.
 * HomeFacts::fromState copies the stores' figures into a plain value, and the functions after it
 * work from that value or from their arguments without going back to the stores. The account and
 * year filters pick the statistics, and the candidate count decides between archiving and opening
 * the library. Most rules are ladders in which the first match wins, so the order of the tests is
 * part of the rule. The title, the disabled state and the step of the primary button are three
 * separate ladders over the same facts and have to be changed together.
 */
#include "ui/mainwindow/OrganizeRules.h"

#include "state/YearSets.h"

#include "platform/Localization.h"
#include "platform/MailApplication.h"
#include "records/CorvaneFormatters.h"
#include "records/MessageYear.h"
#include "state/ArchiveDestination.h"
#include "state/CrossStoreOperations.h"
#include "state/StateStores.h"
#include "state/destinations/DestinationsStore.h"
#include "state/runs/RunsStore.h"
#include "state/scan/ScanStore.h"
#include "ui/mainwindow/ArchiveSheetRules.h"
#include "ui/mainwindow/StateBridge.h"

#include <QLocale>

#include <algorithm>

namespace OrganizeRules {

// A failed state that only carries the year range information is not reported as a failure. Such a
// run still sets scanEnded in fromState, so the page knows a scan took place although scanFailure
// stays empty.
std::optional<QString> lastScanFailure(const ScanRunStore& run)
{
    if (run.state().kind() != MailScanState::Case::failed || run.scanFailureIsYearRangeInfo())
        return std::nullopt;
    return run.state().text();
}

// Takes the whole snapshot in one go, so that the rules asked afterwards judge the same moment.
// Only the last block depends on order: it tests fields filled further up.
HomeFacts HomeFacts::fromState(const StateStores& stores)
{
    const ScanRunStore& run = stores.scan.run();
    const ScanListStore& list = stores.scan.list();
    const ScanStatisticsStore& statistics = stores.scan.statistics();
    HomeFacts facts;
    facts.scanning = run.state().isScanning();
    // A failed run counts as ended too: firstRunLead must not claim that Mail was never scanned
    // after a scan that failed.
    facts.scanEnded
        = run.state().kind() == MailScanState::Case::finished || run.state().kind() == MailScanState::Case::failed;
    facts.hasScanDisplayData = stores.operations.hasScanDisplayData();
    facts.messagesEmpty = list.messages().isEmpty();
    facts.availableAccounts = run.availableAccounts();
    facts.accountLoadFailureMessage = run.accountLoadFailureMessage();
    facts.scanFailure = lastScanFailure(run);
    facts.accountFailureNeedsNewStart = run.accountLoadFailureNeedsNewStart();
    facts.walkedFolders = run.summary().walkedFolders;
    facts.lastScanUnread = run.lastScanUnread();
    if (const auto& unsaved = run.scanResultNotSaved())
        facts.unsavedScanResult = SidebarRules::UnsavedScanResult {unsaved->reason, unsaved->listShown};
    facts.privacy
        = StateBridge::privacySettingsOffer(stores.mailRootURL, stores.homeDirectory, run.needsFullDiskAccess());
    facts.filterAccountPrefixes = list.filterAccountPrefixes();
    facts.filterYears = list.filterYears();
    facts.accountYearStats = statistics.accountYearStats();
    facts.localYearStats = statistics.localYearStats();
    const auto local = statistics.localMessageSummary();
    facts.localMessageSummary = {local.count, local.bytes};
    const auto all = statistics.mailMessageSummary();
    facts.mailMessageSummary = {all.count, all.bytes};
    facts.archiveCandidateCount = stores.runs.archiveCandidateCount();
    facts.archiveCandidateCountReady = stores.runs.archiveCandidateCountReady();
    facts.transferDestinationURL = stores.destinations.transferDestinationURL();
    // As the store last looked at the folder: worked out on the window's
    // thread after every change, these never touch the disk.
    const ArchiveDestination::Status& destination = stores.destinations.destinationStatus();
    facts.destinationConnected = destination.connected;
    facts.destinationCloudName = destination.cloudName;
    facts.destinationOnInternalDisk = destination.onInternalDisk;
    facts.destinationRefusal = stores.destinations.destinationRefusal();
    facts.cacheLoadedAt = run.cacheLoadedAt();
    facts.restoringScan = run.restoringScan();
    facts.figuresPending = stores.operations.archiveFiguresPending();
    facts.runFiguresPending = stores.operations.archiveRunFiguresPending();
    facts.scanWasStopped = run.scanWasStopped();
    facts.storeChangedSinceScan = run.storeChangedSinceScan();
    facts.localMailSinceScan = run.localMailSinceScan();
    facts.indexReadInPartNote = run.indexReadInPartNote();
    facts.onlyBeforeCutoff = list.onlyBeforeCutoff();
    facts.yearCutoff = list.yearCutoff();
    if (const auto& end = stores.runs.lastRunEnd())
        facts.lastRunEnd = HomeFacts::RunEnd {end->result, end->failure, end->destination};
    facts.onMac = Platform::hasMailApplication();
    // The same four conditions under which currentScopeNoWorkReason gives a reason, the reader of
    // these three figures. In other cases the figures keep their defaults, so loosening the test
    // there means loosening it here as well.
    if (facts.hasScanDisplayData && !facts.messagesEmpty && facts.archiveCandidateCountReady
        && facts.archiveCandidateCount == 0) {
        const auto safety = stores.scan.safety().deletionSafety();
        facts.safetyLocal = safety.local;
        facts.safetyServerOnly = safety.serverOnly;
        facts.safetyPartial = safety.partial;
    }
    return facts;
}

// Compares by content, so that the same run end read again in a later snapshot counts as equal and
// only a different one counts as new.
bool HomeFacts::RunEnd::operator==(const RunEnd& other) const
{
    // Comparing has_value here is what makes the two dereferences below valid: past this test
    // either both sides hold a result or neither does.
    if (failure != other.failure || destination != other.destination || result.has_value() != other.result.has_value())
        return false;
    if (!result)
        return true;
    // The fields are compared one by one. A field added to EmailArchiveRunResult has to be added
    // here too, or two results that differ only in it compare as equal.
    const EmailArchiveRunResult& a = *result;
    const EmailArchiveRunResult& b = *other.result;
    return a.archivedCount == b.archivedCount && a.skippedAlreadyArchived == b.skippedAlreadyArchived
        && a.failedCount == b.failedCount && a.archivedBytes == b.archivedBytes && a.indexURL == b.indexURL
        && a.wasCancelled == b.wasCancelled && a.variantWarnings == b.variantWarnings
        && a.indexSaveFailure == b.indexSaveFailure && a.requestedCount == b.requestedCount
        && a.extraVariantCopies == b.extraVariantCopies && a.extraVariantCopiesSkipped == b.extraVariantCopiesSkipped
        && a.variantMessageCount == b.variantMessageCount;
}

// ---------------------------------------------------------------------------
// Candidate scope

std::optional<QString> accountDisplayName(const QString& prefix, const QList<MailDataScanner::MailAccount>& accounts)
{
    // The prefix has to match exactly. An account that is not in the list gives nullopt, and the
    // caller picks its own fallback name.
    for (const auto& account : accounts) {
        if (account.urlPrefix == prefix)
            return account.distinguishedLabel();
    }
    return std::nullopt;
}

// Answers only for a filter of exactly one account; no account and several accounts both give
// nullopt and are told apart by focusedHomeAccountGroup.
std::optional<AccountYearStatGroup> selectedRangeMenuAccountGroup(const HomeFacts& facts)
{
    if (facts.filterAccountPrefixes.size() != 1)
        return std::nullopt;
    const QString prefix = *facts.filterAccountPrefixes.cbegin();
    for (const auto& group : facts.accountYearStats) {
        if (group.accountPrefix == prefix)
            return group;
    }
    // The chosen account has no statistics. A group with just its prefix and name stands in,
    // because nullopt would make focusedHomeAccountGroup fall back to the first group, which
    // belongs to another account.
    AccountYearStatGroup madeUp;
    madeUp.accountPrefix = prefix;
    madeUp.accountName = accountDisplayName(prefix, facts.availableAccounts).value_or(L("当前邮箱"));
    return madeUp;
}

// Three cases: one chosen account gives its own group, several give the first group of the
// statistics, and no account filter gives a group made up for all accounts.
std::optional<AccountYearStatGroup> focusedHomeAccountGroup(const HomeFacts& facts)
{
    if (auto group = selectedRangeMenuAccountGroup(facts))
        return group;
    if (!facts.filterAccountPrefixes.isEmpty()) {
        // Several prefixes: the first group of the statistics stands for them.
        if (!facts.accountYearStats.isEmpty())
            return facts.accountYearStats.first();
        return std::nullopt;
    }
    // Filled from the local statistics, not from mailMessageSummary, so its size covers a
    // different set of mail than the unfiltered scope total of homeMailScopeSummary.
    AccountYearStatGroup all;
    all.accountName = L("全部邮箱");
    all.years = facts.localYearStats;
    all.messageCount = facts.localMessageSummary.count;
    all.messageBytes = facts.localMessageSummary.bytes;
    return all;
}

// Without a year filter the group's own total is used. With one, only the chosen years are added:
// for 2018 with 5 MB, 2019 with 3 MB and 2020 with 4 MB, a filter of 2019 and 2020 gives 7 MB.
qint64 homeCandidateBytes(const HomeFacts& facts)
{
    const auto group = focusedHomeAccountGroup(facts);
    if (!group)
        return 0;
    if (facts.filterYears.isEmpty())
        return group->messageBytes;
    qint64 bytes = 0;
    for (const auto& year : group->years) {
        if (facts.filterYears.contains(year.year))
            bytes += year.messageBytes;
    }
    return bytes;
}

QString filterAccountSummary(const HomeFacts& facts)
{
    if (facts.filterAccountPrefixes.isEmpty())
        return L("全部邮箱");
    // Pointers into the statistics of the caller's facts, valid for this call only; they save
    // copying each group with its years.
    QList<const AccountYearStatGroup*> matched;
    for (const auto& group : facts.accountYearStats) {
        if (facts.filterAccountPrefixes.contains(group.accountPrefix))
            matched.append(&group);
    }
    if (matched.size() == 1)
        return matched.first()->accountName;
    // The one chosen account has no statistics, but its name may still be known from the account
    // list.
    if (facts.filterAccountPrefixes.size() == 1) {
        if (auto label = accountDisplayName(*facts.filterAccountPrefixes.cbegin(), facts.availableAccounts))
            return *label;
    }
    // Counts the chosen accounts that have statistics, not the chosen prefixes: three prefixes of
    // which two have a group read as 2.
    return L("%lld 个邮箱", static_cast<long long>(matched.size()));
}

// With ticks the size is that of the ticked mail; without, it is the size of the whole filtered
// scope.
qint64 organizeDisplayedBytes(const HomeFacts& facts, int selectedCount, qint64 selectedBytes)
{
    return selectedCount != 0 ? selectedBytes : homeCandidateBytes(facts);
}

// ---------------------------------------------------------------------------
// Primary action

namespace {

// Both parts are needed: a failure message beside a list of accounts still leaves the page
// something to work with, and an empty list without a message is not yet a failure.
bool accountsUnreadable(const HomeFacts& facts)
{
    return facts.availableAccounts.isEmpty() && facts.accountLoadFailureMessage.has_value();
}

} // namespace

// Goes by the count alone, not by archiveCandidateCountReady. A count of 0 therefore means the
// library even before any scan, and the later tests of the three button ladders are reached only
// with at least one candidate.
HomeAction effectiveHomeAction(const HomeFacts& facts)
{
    return facts.archiveCandidateCount >= 1 ? HomeAction::archive : HomeAction::library;
}

// Unreadable accounts come before a running scan, and the selection is looked at last, once there
// is a list to select from. A new case here usually needs its counterpart in organizePrimaryStep.
QString organizePrimaryTitle(const HomeFacts& facts, bool selectionEmpty)
{
    if (effectiveHomeAction(facts) == HomeAction::library)
        return L("打开归档库");
    if (accountsUnreadable(facts))
        return facts.privacy.buttons ? L("去授权") : L("重新检查");
    if (facts.scanning)
        return L("正在更新 Mail 数据");
    if (!facts.hasScanDisplayData)
        return L("更新 Mail 数据");
    if (facts.messagesEmpty)
        return L("正在载入明细");
    if (selectionEmpty)
        return L("开始归档");
    return L("归档选中");
}

bool organizePrimaryDisabled(const HomeFacts& facts)
{
    // Comes before the library case, so after a run the button stays disabled until the candidates
    // are recounted, whichever action the old count would suggest.
    if (summaryFiguresUpdating(facts))
        return true;
    if (effectiveHomeAction(facts) == HomeAction::library)
        return false;
    if (facts.scanning)
        return true;
    if (!facts.transferDestinationURL)
        return true;
    if (!facts.destinationConnected)
        return true;
    // Without a list the button starts a scan, so it stays enabled although there is nothing to
    // archive yet.
    if (!facts.hasScanDisplayData)
        return false;
    if (facts.archiveCandidateCountReady)
        return facts.archiveCandidateCount == 0;
    return false;
}

// Does not look at a running scan or a disconnected folder; organizePrimaryDisabled is the rule
// that covers those.
PrimaryStep organizePrimaryStep(const HomeFacts& facts, bool selectionEmpty)
{
    if (effectiveHomeAction(facts) == HomeAction::library)
        return PrimaryStep::openLibrary;
    // Without a destination no step is taken, not even the one for unreadable accounts below. The
    // disabled rule blocks the button in the same case.
    if (!facts.transferDestinationURL)
        return PrimaryStep::nothing;
    // Uses the same privacy.buttons test as organizePrimaryTitle, so the button does what it says:
    // open the privacy settings where they are offered, otherwise check the accounts again.
    if (accountsUnreadable(facts))
        return facts.privacy.buttons ? PrimaryStep::openPrivacySettings : PrimaryStep::recheckAccounts;
    if (!facts.hasScanDisplayData)
        return PrimaryStep::startScan;
    if (facts.messagesEmpty)
        return PrimaryStep::nothing;
    // No ticks means the whole list: everything gets selected first, and the confirmation then
    // works on that selection as it would on a hand-made one.
    if (selectionEmpty)
        return PrimaryStep::selectAllAndConfirm;
    return PrimaryStep::confirmSelection;
}

bool accessCardOffersRecheck(const HomeFacts& facts)
{
    return !facts.accountFailureNeedsNewStart;
}

// A refused folder counts as none. Being disconnected does not matter here: a chosen disk that is
// unplugged still passes, and the connection is judged separately.
bool hasUsableDestination(const HomeFacts& facts)
{
    return facts.transferDestinationURL.has_value() && !facts.destinationRefusal;
}

// The empty set is tested first, so a request without messages never leads to the folder chooser.
SendStep sendStep(bool idsEmpty, bool hasUsableDestination)
{
    if (idsEmpty)
        return SendStep::nothing;
    if (!hasUsableDestination)
        return SendStep::chooseDestination;
    return SendStep::send;
}

std::optional<QString> currentScopeNoWorkReason(const HomeFacts& facts)
{
    // A reason is given only for a list with messages and a confirmed count of zero. While the
    // count is still being worked out, zero says nothing about the mail.
    if (!facts.hasScanDisplayData || facts.messagesEmpty || !facts.archiveCandidateCountReady
        || facts.archiveCandidateCount != 0)
        return std::nullopt;
    const int local = facts.safetyLocal;
    // The mail not on this machine in full, in its two groups, each under its own name.
    QStringList away;
    if (facts.safetyServerOnly >= 1)
        away << L("%@ 封只在服务器上", formattedCount(facts.safetyServerOnly));
    if (facts.safetyPartial >= 1)
        away << L("%@ 封只下载了一部分", formattedCount(facts.safetyPartial));
    // Neither group nor local mail is known, so there is nothing to explain; the callers then use
    // their own general sentence.
    if (away.isEmpty() && local == 0)
        return std::nullopt;
    if (away.isEmpty())
        return L("当前范围有 %@ 封本地邮件，但没有新的可归档项；可能已经归档、已移出 Mail，或被当前归档条件排除。",
                 formattedCount(local));
    // Some mail is local, so the groups are named as an addition to it. With 12 on the server and
    // 3 partly downloaded the text holds "12 封只在服务器上、3 封只下载了一部分".
    if (local != 0)
        return L("当前范围另有 %@；App 不会归档或移动这些没有完整本地原文的邮件。", away.join(L("、")));
    // Nothing in scope is complete locally. The two texts differ in the machine they name: this
    // one on the Mac, the Mac as another machine elsewhere.
    if (facts.onMac)
        return L("当前范围有 %@，本机没有下载完整、可归档的原文。这种情况常见于 IMAP/Gmail，所以不会进入待归档。",
                 away.join(L("、")));
    return L("当前范围有 %@，Mac 上没有下载完整、可归档的原文。这种情况常见于 IMAP/Gmail，所以不会进入待归档。",
             away.join(L("、")));
}

// ---------------------------------------------------------------------------
// Status texts

Totals homeMailScopeSummary(const HomeFacts& facts)
{
    // Without a list the totals stay at zero, even if statistics are still held in the facts.
    if (!facts.hasScanDisplayData)
        return {};
    // Only the fully unfiltered scope can use the overall total; any filter needs the sums per
    // account below.
    if (facts.filterAccountPrefixes.isEmpty() && facts.filterYears.isEmpty())
        return facts.mailMessageSummary;
    Totals totals;
    // With account A holding 10 messages in 2020 and 5 in 2021, and B holding 7 in 2020, a filter
    // of 2020 alone gives 17, and a filter of A alone gives A's total.
    for (const auto& group : facts.accountYearStats) {
        if (!facts.filterAccountPrefixes.isEmpty() && !facts.filterAccountPrefixes.contains(group.accountPrefix))
            continue;
        // Without a year filter the account's own total is taken instead of a sum over its years.
        if (facts.filterYears.isEmpty()) {
            totals.count += group.messageCount;
            totals.bytes += group.messageBytes;
            continue;
        }
        for (const auto& year : group.years) {
            if (facts.filterYears.contains(year.year)) {
                totals.count += year.messageCount;
                totals.bytes += year.messageBytes;
            }
        }
    }
    return totals;
}

QString organizeSidebarSubtitle(const HomeFacts& facts)
{
    if (facts.scanning)
        return L("正在更新 Mail 数据");
    // The page then offers only "重新检查", not the last scan's messages:
    // their count would promise what cannot be archived from here.
    if (accountsUnreadable(facts))
        return L("无法读取 Mail 数据");
    // The row names what the page says in its stead.
    if (const auto notice = lastScanNotice(facts); notice && !facts.hasScanDisplayData)
        return notice->title;
    // The count is held back until it is confirmed, so the sidebar does not show a number that is
    // about to change.
    if (!facts.archiveCandidateCountReady && facts.hasScanDisplayData)
        return L("正在确认待归档");
    if (facts.archiveCandidateCount > 0)
        return L("%lld 封待归档", {formattedCount(facts.archiveCandidateCount)});
    // The page then leads with the failure and its new scan, as the sidebar's
    // scan status does; there is no next step to look at before it.
    if (scanFailureNotice(facts))
        return L("扫描失败");
    return L("查看下一步");
}

// Without a folder the symbol invites to add one. Otherwise it comes from the archive sheet's
// rules, so sidebar, destination bar and sheet show the same folder alike.
QString destinationSidebarIcon(const HomeFacts& facts)
{
    if (!facts.transferDestinationURL)
        return QStringLiteral("folder.badge.plus");
    return ArchiveSheetRules::destinationSymbol(facts.destinationConnected, facts.destinationCloudName.has_value(),
                                                facts.destinationOnInternalDisk);
}

QString yearFilterLabel(const QSet<int>& years)
{
    return YearSets::yearFilterLabel(years);
}

QString organizeRangeTitle(const HomeFacts& facts)
{
    const QString years = facts.filterYears.isEmpty() ? L("全部年份") : yearFilterLabel(facts.filterYears);
    return filterAccountSummary(facts) + QStringLiteral(" · ") + years;
}

// Clearing makes sense for a range only, so fewer than two chosen years give nullopt. The account
// is carried over if exactly one is chosen; with none or several it stays unset.
std::optional<ClearYearRange> clearHomeYearRangeSelection(const HomeFacts& facts)
{
    if (facts.filterYears.size() < 2)
        return std::nullopt;
    ClearYearRange clear;
    if (facts.filterAccountPrefixes.size() == 1)
        clear.accountPrefix = *facts.filterAccountPrefixes.cbegin();
    return clear;
}

QString relativeScanTimeString(const QDateTime& date, const QDateTime& now)
{
    const qint64 seconds = date.secsTo(now);
    // A difference of zero counts as past. Dates ahead of now, possible after a clock change, use
    // the same table through the positive span.
    const bool past = seconds >= 0;
    const qint64 span = past ? seconds : -seconds;
    struct Unit {
        qint64 seconds;
        const char* past;
        const char* future;
    };
    // Has to stay sorted from the largest unit down, because the first unit that fits is taken. A
    // month is 30 days and a year 365 days here, so 364 days read as 12 months.
    static const Unit units[] = {
        {365 * 86400, "%lld年前", "%lld年后"},  {30 * 86400, "%lld个月前", "%lld个月后"},
        {7 * 86400, "%lld周前", "%lld周后"},    {86400, "%lld天前", "%lld天后"},
        {3600, "%lld小时前", "%lld小时后"},     {60, "%lld分钟前", "%lld分钟后"},
    };
    // The division drops the remainder: 90000 seconds reach the day unit, and 90000 / 86400 gives
    // 1 day; 13 days read as 1 week.
    for (const Unit& unit : units) {
        if (span >= unit.seconds)
            return L(past ? unit.past : unit.future, span / unit.seconds);
    }
    // Under a minute either way reads as now: a seconds count ticks away on
    // a label that is not redrawn every second, and "0 秒" is no time at all.
    return L("刚刚");
}

std::optional<LastScanIndicator> organizeLastScanIndicator(const HomeFacts& facts, const QDateTime& now)
{
    // A running scan is about to replace the date, and without a loaded scan there is no date to
    // show.
    if (facts.scanning || !facts.cacheLoadedAt)
        return std::nullopt;
    // Whole days of the local calendar difference.
    const QDateTime from = facts.cacheLoadedAt->toLocalTime();
    const QDateTime to = now.toLocalTime();
    // daysTo counts changes of date, not elapsed days. From Monday 22:00 to Tuesday 09:00 it gives
    // 1, and the correction below takes it back to 0 because 24 hours have not passed.
    qint64 days = from.date().daysTo(to.date());
    if (days > 0 && to.time() < from.time())
        --days;
    // The mirrored correction for a scan date that lies ahead of now.
    if (days < 0 && to.time() > from.time())
        ++days;
    LastScanIndicator indicator;
    // More than 6 whole days means the scan turns stale once 7 full days have passed. A list known
    // to lag behind Mail is stale at any age.
    indicator.stale = days > 6 || listBehindMail(facts);
    indicator.symbol = indicator.stale ? QStringLiteral("exclamationmark.arrow.circlepath")
                                       : QStringLiteral("clock.arrow.circlepath");
    indicator.text = L("上次扫描：") + relativeScanTimeString(*facts.cacheLoadedAt, now);
    // Known changes are the stronger reason, so they replace the advice based on age; the two are
    // never both added.
    if (listBehindMail(facts))
        indicator.text += L(" · Mail 已有变化，建议重新扫描");
    else if (indicator.stale)
        indicator.text += L(" · 建议重新扫描");
    indicator.help = L("重新扫描所有 Mail 邮件，更新整理数据");
    return indicator;
}

// ---------------------------------------------------------------------------
// Summary card

QString organizeHeroValue(const HomeFacts& facts, int selectedCount)
{
    // From the most concrete to the most general: the ticks, then the candidates, then why there
    // are none. The completed text is reached only when neither a stop nor a change in Mail speaks
    // against it.
    if (selectedCount != 0)
        return L("%@ 封", formattedCount(selectedCount));
    if (facts.archiveCandidateCount >= 1)
        return L("%@ 封", formattedCount(facts.archiveCandidateCount));
    if (!facts.hasScanDisplayData)
        return CorvaneFormatters::byteCount(homeMailScopeSummary(facts).bytes);
    // Nothing is done about the mail the stopped scan never read.
    if (facts.scanWasStopped)
        return L("扫描未完成");
    // Nor about what the mail client added or downloaded after the scan.
    if (listBehindMail(facts))
        return L("有新变化");
    return L("已完成");
}

QString heroSupportingText(const HomeFacts& facts, int selectedCount)
{
    // With ticks the text is about the selection alone, and the two sentences on the scope are not
    // built.
    if (selectedCount != 0)
        return L("已选择 %@ 封邮件。点击「归档选中」只会归档这些邮件。", formattedCount(selectedCount));
    const int scopeCount = homeMailScopeSummary(facts).count;
    const QString first = scopeCount < 1 ? L("当前范围暂无邮件。") : L("当前范围 %@ 封邮件。", formattedCount(scopeCount));
    // The second sentence goes from open to settled: count not confirmed, candidates left, newly
    // downloaded mail, other changes, then the reason for an empty list. A number of waiting
    // messages goes before the general change because it says more.
    QString second;
    if (!facts.archiveCandidateCountReady)
        second = L("正在确认哪些邮件还需要放入归档库。");
    else if (facts.archiveCandidateCount >= 1)
        second = L("还有 %@ 封需要放入归档库。", formattedCount(facts.archiveCandidateCount));
    else if (const qint64 waiting = mailWaitingForScan(facts); waiting >= 1)
        second = L("上次扫描后 Mail 又有 %@ 封邮件下载完整，重新扫描后才能归档它们。", formattedCount(waiting));
    else if (facts.storeChangedSinceScan && facts.hasScanDisplayData)
        second = L("上次扫描时没有需要继续归档的邮件；Mail 在那之后有了变化，重新扫描后才能确认。");
    else if (auto reason = currentScopeNoWorkReason(facts))
        second = *reason;
    else
        second = L("没有需要继续归档的邮件。");
    return first + second;
}

bool showsCandidateSymbol(const HomeFacts& facts)
{
    return facts.archiveCandidateCount >= 1;
}

std::optional<QString> scanningScopeLine(const HomeFacts& facts)
{
    // During a first scan there is no list yet, so the count is 0 and the line is left out.
    const int count = homeMailScopeSummary(facts).count;
    if (count < 1)
        return std::nullopt;
    return L("当前 Mail 共 %@ 封", formattedCount(count));
}

// ---------------------------------------------------------------------------
// Destination bar

DestinationBar destinationBar(const HomeFacts& facts)
{
    DestinationBar bar;
    bar.symbol = destinationSidebarIcon(facts);
    // Without a folder only the symbol is set, and the bar keeps its defaults for the rest.
    if (!facts.transferDestinationURL)
        return bar;
    bar.chooser = false;
    bar.refusal = facts.destinationRefusal;
    bar.symbolOrange = !facts.destinationConnected || bar.refusal;
    if (facts.destinationCloudName) {
        bar.name = *facts.destinationCloudName;
    } else {
        // Trailing slashes would make the last section empty: "/Volumes/Backup/" becomes
        // "/Volumes/Backup" and then "Backup". The root "/" keeps its one character, gives an
        // empty section and is shown as the path itself.
        QString path = *facts.transferDestinationURL;
        while (path.size() > 1 && path.endsWith(u'/'))
            path.chop(1);
        bar.name = path.section(u'/', -1);
        if (bar.name.isEmpty())
            bar.name = path;
    }
    bar.disconnectedTag = !facts.destinationConnected;
    // Said of a folder that can be archived into only, and only on the Mac:
    // off it, archiving here and deleting on the Mac does free the Mac's room.
    bar.internalDiskWarning = facts.onMac && facts.destinationConnected && facts.destinationOnInternalDisk
        && !facts.destinationCloudName.has_value() && !bar.refusal;
    return bar;
}

QString internalDiskWarningText()
{
    return L("这是本机文件夹，把邮件归档到这里、再删掉 Mail 原件，并不会真正省出本机空间。要省空间，请改选云盘，或 U 盘 / 外置盘。");
}

// ---------------------------------------------------------------------------
// Candidate tree texts

QString treeHeaderText(const HomeFacts& facts, int selectedCount, qint64 selectedBytes)
{
    // Without ticks the header names the filtered range, which means something only once there is
    // a list.
    if (selectedCount == 0)
        return facts.hasScanDisplayData ? organizeRangeTitle(facts) : L("更新后显示");
    return L("已选择 %@ 封 · %@", {formattedCount(selectedCount), CorvaneFormatters::byteCount(selectedBytes)});
}

QString selectAllTitle(bool allSelected)
{
    return allSelected ? L("全不选") : L("全选");
}

QString selectAllHelp(bool allSelected)
{
    return allSelected ? L("取消选择全部") : L("选中全部邮箱和年份");
}

QString selectionBadgeText(bool selected, bool partial)
{
    // Partial is tested first, so a partly ticked row reads as such whatever the selected flag
    // says.
    if (partial)
        return L("部分");
    return selected ? L("已选") : L("选择");
}

std::optional<EmptyRow> treeEmptyRow(const HomeFacts& facts, bool treeEmpty)
{
    // Asked before treeEmpty is looked at: without a scan list the row invites to scan even if the
    // tree still holds rows.
    if (!facts.hasScanDisplayData)
        return EmptyRow {QStringLiteral("arrow.clockwise"), L("先更新所有 Mail 数据"),
                         L("更新后这里会按邮箱和年份列出待归档邮件，展开年份可查看文件夹。")};
    if (const qint64 waiting = mailWaitingForScan(facts); treeEmpty && waiting >= 1)
        return EmptyRow {
            QStringLiteral("arrow.clockwise"), L("上次扫描时没有需要归档的邮件"),
            L("Mail 在上次扫描后又有 %@ 封邮件下载完整，重新扫描后这里才会列出它们。", formattedCount(waiting))};
    // A change with no mail waiting may be mail deleted or moved: whether a
    // new scan lists anything to archive is not known until it runs.
    if (treeEmpty && facts.storeChangedSinceScan)
        return EmptyRow {QStringLiteral("arrow.clockwise"), L("上次扫描时没有需要归档的邮件"),
                         L("Mail 在上次扫描后有了变化，重新扫描后才能确认有没有需要归档的邮件。")};
    // Reached only if neither waiting mail nor a change in Mail leaves the answer open, so it may
    // state that nothing is left to archive. A tree with rows gives nullopt and no such row.
    if (treeEmpty)
        return EmptyRow {QStringLiteral("checkmark.seal"), L("当前没有需要归档的邮件"),
                         currentScopeNoWorkReason(facts).value_or(L("已备份的邮件可以在「已归档概览」里查看。"))};
    return std::nullopt;
}

QString treeFootnote()
{
    return L("默认按年份汇总。勾选多个年份可一起归档；展开某一年后，也可以只勾选其中几个文件夹。");
}

QString treeFiguresNote(bool onMac)
{
    if (onMac)
        return L("封数和大小只算尚未归档的本机邮件，按文件夹计：同一封在几个文件夹里各算一次。");
    return L("封数和大小只算尚未归档、Mac 上已下载的邮件，按文件夹计：同一封在几个文件夹里各算一次。");
}

// ---------------------------------------------------------------------------
// The page's states

bool awaitsFigures(bool awaiting, const HomeFacts& facts)
{
    // A scan or a restore switches the waiting on, whatever it was before.
    if (facts.scanning || facts.restoringScan)
        return true;
    // The caller passes the last answer back in. After a scan it stays true while figures are
    // pending and drops to false when they arrive; figures pending again later do not switch it
    // back on, so the summary is not replaced by the counting view.
    return awaiting && facts.hasScanDisplayData && facts.figuresPending;
}

// A run that ended with only the year range information has no scanFailure and so still offers its
// results.
bool offersScanResults(const HomeFacts& facts)
{
    // A scan that failed leaves no result of its own: its results page would
    // only repeat the failure the page already shows.
    return !facts.scanning && (facts.hasScanDisplayData || (facts.scanEnded && !facts.scanFailure));
}

// A notice that says why there is no list or why it was not kept offers
// the new scan itself ("重新扫描"): the page offers it there only.
bool noticeOffersScan(const HomeFacts& facts)
{
    return scanFailureNotice(facts) || lastScanNotice(facts);
}

// While a scan runs the header button is the way to stop it, so it stays even if a notice would
// otherwise take over.
bool headerOffersScan(const HomeFacts& facts)
{
    return facts.scanning || !noticeOffersScan(facts);
}

MainArea mainArea(const HomeFacts& facts, bool awaitingFigures)
{
    if (facts.scanning)
        return MainArea::scanning;
    // Before the list is considered: while the accounts cannot be read, figures of an earlier scan
    // do not bring up the summary.
    if (accountsUnreadable(facts))
        return MainArea::accessCard;
    // The waiting flag alone is not enough; there must also be a restore or pending figures.
    // Standing before the first-run test, it keeps the guide from appearing while an earlier scan
    // is still being restored.
    if (awaitingFigures && (facts.restoringScan || (facts.hasScanDisplayData && facts.figuresPending)))
        return MainArea::counting;
    if (!facts.hasScanDisplayData)
        return MainArea::firstRun;
    return MainArea::summary;
}

// Concerns the recount after an archive run, unlike the counting area, which follows a scan or a
// restore. The summary stays in place meanwhile, and organizePrimaryDisabled blocks the button.
bool summaryFiguresUpdating(const HomeFacts& facts)
{
    return facts.runFiguresPending && facts.hasScanDisplayData && !facts.scanning;
}

UpdatingTexts updatingTexts()
{
    return {L("正在更新…"), L("归档已完成，正在重新统计待归档的邮件。"), L("正在更新…")};
}

QList<GuideStep> firstRunGuide(const HomeFacts& facts)
{
    GuideStep where;
    where.title = L("选择归档位置");
    where.done = hasUsableDestination(facts);
    // A refused folder is never done, because hasUsableDestination is false for it. The reason
    // takes the place of the hint, and the button offers to change the folder, as one is chosen.
    if (facts.destinationRefusal)
        where.detail = *facts.destinationRefusal;
    else if (where.done)
        where.detail = L("归档到 %@", ArchiveSheetRules::destinationName(facts.transferDestinationURL));
    else
        where.detail = L("云盘、U 盘或外置硬盘都可以，归档的邮件副本放在那里。");
    where.action = GuideAction::chooseDestination;
    where.button = facts.transferDestinationURL ? L("更改") : L("选择位置");

    GuideStep scan;
    scan.title = L("扫描 Mail 邮件");
    scan.detail = L("读取所有邮箱，找出还没有放入归档库的邮件。");
    scan.action = GuideAction::scan;
    // After a failed scan, or a last scan not read, the notice offers the new scan.
    if (!noticeOffersScan(facts))
        scan.button = L("扫描所有 Mail 邮件");

    // This step and the next have neither action nor button: they describe what follows once a
    // list exists.
    GuideStep tick;
    tick.title = L("勾选要归档的邮件");
    tick.detail = L("扫描后按邮箱和年份列出，勾选年份，或展开后只勾选其中几个文件夹。");

    GuideStep archive;
    archive.title = L("归档");
    archive.detail = L("确认后写入只读的 .eml 副本，Mail 里的原件不会被改动。");

    QList<GuideStep> steps {where, scan, tick, archive};
    // Marks the first step that is not done. With a usable folder that is the scan, without one
    // the choice of the folder.
    for (GuideStep& step : steps) {
        if (!step.done) {
            step.current = true;
            break;
        }
    }
    return steps;
}

// A finished or failed run, or a notice on the last scan, shows that a scan took place, so the
// text speaks of missing results instead of a first scan.
QString firstRunLead(const HomeFacts& facts)
{
    if (facts.scanEnded || lastScanNotice(facts))
        return L("没有可显示的扫描结果。按下面四步，把历史邮件放入归档库。");
    return L("还没有扫描过 Mail。按下面四步，把历史邮件放入归档库。");
}

CountingTexts countingTexts(const HomeFacts& facts)
{
    // With a list already shown, a restore uses the second text as well, since the figures are
    // then being checked against the library.
    if (facts.restoringScan && !facts.hasScanDisplayData)
        return {L("正在统计…"), L("正在读取上次扫描的结果。")};
    return {L("正在统计…"), L("正在核对扫描结果和归档库，统计完成后在下面列出可归档的邮件。")};
}

std::optional<QString> scanStoppedNotice(const HomeFacts& facts)
{
    // The stop matters again only after the running scan ends, so it is not mentioned during one.
    if (!facts.scanWasStopped || facts.scanning)
        return std::nullopt;
    if (!facts.hasScanDisplayData)
        return L("扫描已停止，还没有读到邮件。");
    // A restore after the stop shows the cached scan, which knows when it ran.
    if (facts.cacheLoadedAt)
        return L("扫描已停止 · 下面显示的是上次扫描的结果。");
    return L("扫描已停止 · 下面只有停止前读到的邮件，尚未扫描的邮件不在其中。");
}

std::optional<QString> storeChangedNotice(const HomeFacts& facts)
{
    // A stopped scan has its own notice, which already says that the list is incomplete; the two
    // never show together.
    if (!listBehindMail(facts) || facts.scanning || !facts.hasScanDisplayData || scanStoppedNotice(facts))
        return std::nullopt;
    if (const qint64 waiting = mailWaitingForScan(facts); waiting >= 1)
        return L("Mail 在上次扫描后又有 %@ 封邮件下载完整 · 它们还不在下面的列表里，重新扫描后才能归档。",
                 formattedCount(waiting));
    return L("Mail 在上次扫描后有了变化 · 下面显示的是上次扫描的结果，重新扫描后才会包括这些变化。");
}

qint64 mailWaitingForScan(const HomeFacts& facts)
{
    // Without a list there is nothing the new mail could be missing from, so the count is 0.
    if (facts.scanning || !facts.hasScanDisplayData)
        return 0;
    qint64 waiting = 0;
    for (auto year = facts.localMailSinceScan.cbegin(); year != facts.localMailSinceScan.cend(); ++year) {
        // The map is keyed by year only, so the year filter applies here but an account filter
        // does not narrow the number.
        if (!facts.filterYears.isEmpty() && !facts.filterYears.contains(year.key()))
            continue;
        // The cutoff year itself still counts. With a cutoff of 2019 and 4 messages for 2018, 3
        // for 2020 and 2 under MessageYear::none, the result is 4: later years and mail without a
        // year would not be listed by such a scan.
        if (facts.onlyBeforeCutoff && (year.key() == MessageYear::none || year.key() > facts.yearCutoff))
            continue;
        waiting += year.value();
    }
    return waiting;
}

// A store change counts even during a scan or without a list, while waiting mail is then 0.
// Callers that must stay silent in those cases test them on their own, as storeChangedNotice does.
bool listBehindMail(const HomeFacts& facts)
{
    return facts.storeChangedSinceScan || mailWaitingForScan(facts) >= 1;
}

std::optional<IndexReadInPartNotice> indexReadInPartNotice(const HomeFacts& facts)
{
    if (facts.indexReadInPartNote.isEmpty() || facts.availableAccounts.isEmpty())
        return std::nullopt;
    const bool listShown = facts.hasScanDisplayData;
    const bool scanFailed = scanFailureNotice(facts).has_value();
    // With a failed scan and no list, the failure notice says enough and there is nothing
    // incomplete to point at. With a list both show, and the last value of the notice turns false.
    if (scanFailed && !listShown)
        return std::nullopt;
    return IndexReadInPartNotice {listShown ? L("Mail 索引只读取了一部分 · 下面的邮箱和邮件可能不全")
                                            : L("Mail 索引只读取了一部分 · 列出的邮箱可能不全"),
                                  facts.indexReadInPartNote, !scanFailed};
}

std::optional<ScanNotice> scanFailureNotice(const HomeFacts& facts)
{
    // While the accounts cannot be read, the page's card says why instead;
    // a cache that was not read is said by lastScanNotice.
    if (!facts.scanFailure || facts.scanning || accountsUnreadable(facts) || facts.lastScanUnread)
        return std::nullopt;
    return ScanNotice {L("扫描失败"), SidebarRules::withPrivacyHint(*facts.scanFailure, facts.privacy)};
}

std::optional<ScanNotice> lastScanNotice(const HomeFacts& facts)
{
    if (facts.scanning)
        return std::nullopt;
    // An unread last scan goes before an unsaved result, so at most one of the two is shown.
    // scanFailureNotice steps back in this case too.
    if (facts.lastScanUnread)
        return ScanNotice {SidebarRules::lastScanUnreadTitle(), *facts.lastScanUnread};
    if (facts.unsavedScanResult) {
        const auto text = SidebarRules::unsavedScanResultText(*facts.unsavedScanResult, facts.hasScanDisplayData);
        return ScanNotice {text.title, text.detail};
    }
    return std::nullopt;
}

std::optional<ScanNotice> walkedFoldersNotice(const HomeFacts& facts)
{
    if (!facts.walkedFolders || facts.scanning || !facts.hasScanDisplayData)
        return std::nullopt;
    return ScanNotice {SidebarRules::walkedFoldersTitle(), SidebarRules::walkedFoldersDetail()};
}

// Follows the order of organizeHeroValue from the candidates on, so symbol and headline tell the
// same story: a stopped scan goes before a list that lags behind Mail.
SummarySymbol summarySymbol(const HomeFacts& facts)
{
    if (showsCandidateSymbol(facts))
        return SummarySymbol::candidates;
    if (facts.scanWasStopped)
        return SummarySymbol::stopped;
    if (listBehindMail(facts))
        return SummarySymbol::outdated;
    return SummarySymbol::done;
}

std::optional<RunBanner> runEndBanner(const HomeFacts& facts)
{
    if (!facts.lastRunEnd)
        return std::nullopt;
    const HomeFacts::RunEnd& end = *facts.lastRunEnd;
    const QString place = ArchiveSheetRules::destinationName(end.destination);
    RunBanner banner;
    // No result means the run broke off. An absent and an empty failure text are treated alike and
    // get the general sentence, so the banner never lacks a detail.
    if (!end.result) {
        banner.tone = RunBanner::Tone::failure;
        banner.title = L("归档没有完成 · %@", place);
        banner.detail = end.failure && !end.failure->isEmpty() ? *end.failure : L("写入归档位置时出错，没有归档任何邮件。");
        return banner;
    }
    const EmailArchiveRunResult& result = *end.result;
    const QString done = L("已归档 %@ 封 · %@ → %@", {formattedCount(result.archivedCount),
                                                  CorvaneFormatters::byteCount(result.archivedBytes), place});
    // A cancelled run keeps its figures: what was archived before the cancellation is still named
    // after the prefix.
    banner.title = result.wasCancelled ? L("归档已取消 · ") + done : done;
    // What was asked and why the archived count differs from it, in one
    // sentence, so the banner's count never stands beside the ticked one
    // unexplained.
    QStringList details;
    if (!ArchiveSheetRules::runFiguresAgree(result))
        details << ArchiveSheetRules::runFiguresText(result);
    if (result.indexSaveFailure)
        details << L("副本已写入，但归档索引没有保存：%@", *result.indexSaveFailure);
    // Only the warnings beyond variantMessageCount are named here: 5 warnings with a count of 2
    // give a text for 3 messages. With equal numbers the sentence is left out.
    if (result.variantMessageCount < result.variantWarnings.size())
        details << L("%@ 封与已归档的邮件日期、发件人和主题相同但内容不同，已另存一份",
                     formattedCount(result.variantWarnings.size() - result.variantMessageCount));
    banner.detail = details.join(L("；"));
    // Failed messages or an index that was not saved raise the tone to a warning; a cancellation
    // alone does not.
    if (result.failedCount > 0 || result.indexSaveFailure)
        banner.tone = RunBanner::Tone::warning;
    return banner;
}

std::optional<QString> scanRangeChip(const HomeFacts& facts)
{
    // Without a cutoff the scan has no limit to point out, so there is no chip.
    if (!facts.onlyBeforeCutoff)
        return std::nullopt;
    return L("扫描范围：%@", SidebarRules::rangeSummary(true, facts.yearCutoff));
}

} // namespace OrganizeRules
