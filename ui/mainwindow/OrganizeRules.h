#pragma once

#include "records/CorvaneModels.h"
#include "records/MailAccount.h"
#include "state/runs/CandidateTreeTexts.h"
#include "ui/mainwindow/SidebarRules.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

class ScanRunStore;
struct StateStores;

// The derived texts and flags of the archiving page: its primary action, the
// summary card, the status texts, the destination bar and the texts of the
// candidate tree, as plain functions of a snapshot of the application state.
namespace OrganizeRules {

struct Totals {
    int count = 0;
    qint64 bytes = 0;
    bool operator==(const Totals&) const = default;
};

// What the page reads of the application state, taken in one go.
struct HomeFacts {
    bool scanning = false;
    bool hasScanDisplayData = false;
    bool messagesEmpty = true;
    QList<MailDataScanner::MailAccount> availableAccounts;
    std::optional<QString> accountLoadFailureMessage;
    // Only a new start can list the accounts: the failure offers no "重新检查".
    bool accountFailureNeedsNewStart = false;
    QSet<QString> filterAccountPrefixes;
    QSet<int> filterYears;
    QList<AccountYearStatGroup> accountYearStats;
    QList<YearStat> localYearStats;
    Totals localMessageSummary;
    Totals mailMessageSummary;
    int archiveCandidateCount = 0;
    bool archiveCandidateCountReady = true;
    std::optional<QString> transferDestinationURL;
    bool destinationConnected = true;
    std::optional<QString> destinationCloudName;
    bool destinationOnInternalDisk = false;
    // Why the destination cannot be archived into (it lies inside the mail
    // store being read); none while it can.
    std::optional<QString> destinationRefusal;
    std::optional<QDateTime> cacheLoadedAt;
    // Of the current account filter in filterYears: local, archived, server-only.
    int safetyLocal = 0;
    int safetyServerOnly = 0;
    int safetyPartial = 0;
    // Whether buttons to the privacy settings show, and what to say instead.
    SidebarRules::PrivacySettingsOffer privacy;
    // The caches of the last scan are being read back.
    bool restoringScan = false;
    // The statistics, the candidates, their tree or their count do not
    // follow the list shown yet.
    bool figuresPending = false;
    // A run's result waits for the library to be read back: the figures
    // are those from before the run.
    bool runFiguresPending = false;
    // The user stopped the last scan.
    bool scanWasStopped = false;
    // The list was read back from the last scan, and the mail client has
    // written to its index since.
    bool storeChangedSinceScan = false;
    // Per year, messages the mail client downloaded (or received) since the
    // list's scan, which the list does not hold.
    QHash<int, qint64> localMailSinceScan;
    // Only the main file of the mail index was read, in the state's words
    // (empty: all of it).
    QString indexReadInPartNote;
    // A scan ran in this window and ended, finished or failed.
    bool scanEnded = false;
    // Why the last scan failed, while the state says it did (a notice of an
    // empty year range is none).
    std::optional<QString> scanFailure;
    // Why this start shows no last scan although one was kept (its cache
    // was refused or is of another version).
    std::optional<QString> lastScanUnread;
    // The last scan's result could not be written for the next start.
    std::optional<SidebarRules::UnsavedScanResult> unsavedScanResult;
    // The list was found by walking the mail folders for want of an index:
    // only the messages with attachments.
    bool walkedFolders = false;
    // The scan range the sidebar and the yearly distribution set.
    bool onlyBeforeCutoff = false;
    int yearCutoff = 0;
    // How the last run ended, until dismissed: its result or why it failed,
    // and the destination it wrote to.
    struct RunEnd {
        std::optional<EmailArchiveRunResult> result;
        std::optional<QString> failure;
        QString destination;
        // What the banner shows of the result.
        bool operator==(const RunEnd& other) const;
    };
    std::optional<RunEnd> lastRunEnd;
    // The mail client runs on this machine (the Mac); elsewhere the store is
    // a copy of a Mac's, and the mail it speaks of is on the Mac.
    bool onMac = true;

    // Reading the statistics lets the state refresh stale ones in the background.
    static HomeFacts fromState(const StateStores& stores);

    bool operator==(const HomeFacts&) const = default;
};

// HomeFacts::scanFailure as the scan's state holds it.
std::optional<QString> lastScanFailure(const ScanRunStore& run);

// ---- candidate scope (the byte total shown while nothing is ticked)
std::optional<QString> accountDisplayName(const QString& prefix, const QList<MailDataScanner::MailAccount>& accounts);
std::optional<AccountYearStatGroup> selectedRangeMenuAccountGroup(const HomeFacts& facts);
std::optional<AccountYearStatGroup> focusedHomeAccountGroup(const HomeFacts& facts);
qint64 homeCandidateBytes(const HomeFacts& facts);
// "全部邮箱", one account's name or label, or "<n> 个邮箱".
QString filterAccountSummary(const HomeFacts& facts);
// The ticked size, else homeCandidateBytes.
qint64 organizeDisplayedBytes(const HomeFacts& facts, int selectedCount, qint64 selectedBytes);

// ---- primary action
enum class HomeAction { archive, library };
HomeAction effectiveHomeAction(const HomeFacts& facts);
QString organizePrimaryTitle(const HomeFacts& facts, bool selectionEmpty);
bool organizePrimaryDisabled(const HomeFacts& facts);

// What the button does, first rule that applies.
enum class PrimaryStep {
    openLibrary,
    nothing,
    openPrivacySettings,
    recheckAccounts, // no settings to open: read the accounts again
    startScan,
    selectAllAndConfirm, // every candidate into the state's selection, then the window
    confirmSelection,    // the ticked messages into the state's selection, then the window
};
PrimaryStep organizePrimaryStep(const HomeFacts& facts, bool selectionEmpty);
// Whether the card that says why the accounts cannot be read offers to check
// again: not where only a new start can mend it, as its text then says.
bool accessCardOffersRecheck(const HomeFacts& facts);

// Sending a set of ids to the confirmation window; without a destination
// that can be archived into, one is chosen first.
enum class SendStep { nothing, chooseDestination, send };
SendStep sendStep(bool idsEmpty, bool hasUsableDestination);
bool hasUsableDestination(const HomeFacts& facts);

// Why the current scope gives nothing to archive; none while it is not empty.
std::optional<QString> currentScopeNoWorkReason(const HomeFacts& facts);

// ---- status texts
Totals homeMailScopeSummary(const HomeFacts& facts);
// The organize row's subtitle in the sidebar: what the page offers now.
QString organizeSidebarSubtitle(const HomeFacts& facts);
QString destinationSidebarIcon(const HomeFacts& facts);
// "" for none, "Y 年", "F–L 年" for a run, "已选 n 个年份".
QString yearFilterLabel(const QSet<int>& years);
QString organizeRangeTitle(const HomeFacts& facts);
// The one account to keep when a background tap clears a range of two or more
// years; none when nothing is to be done.
struct ClearYearRange {
    std::optional<QString> accountPrefix;
};
std::optional<ClearYearRange> clearHomeYearRangeSelection(const HomeFacts& facts);

// Short Chinese phrase of `date` relative to `now` ("3天前", "2小时后").
QString relativeScanTimeString(const QDateTime& date, const QDateTime& now);
struct LastScanIndicator {
    bool stale = false;
    QString symbol;
    QString text;
    QString help;
};
std::optional<LastScanIndicator> organizeLastScanIndicator(const HomeFacts& facts, const QDateTime& now);

// ---- summary card
using CandidateTreeTexts::formattedCount;
QString organizeHeroValue(const HomeFacts& facts, int selectedCount);
QString heroSupportingText(const HomeFacts& facts, int selectedCount);
bool showsCandidateSymbol(const HomeFacts& facts); // orange tray, else green check
std::optional<QString> scanningScopeLine(const HomeFacts& facts);

// ---- destination bar
struct DestinationBar {
    bool chooser = true; // no destination: the one large "先选择归档位置" button
    QString symbol;
    bool symbolOrange = false;
    QString name;
    bool disconnectedTag = false;
    bool internalDiskWarning = false;
    // The "不能使用" tag and, under the row, why.
    std::optional<QString> refusal;
};
// Off the Mac no folder here is on the Mac's disk: archiving to one and
// deleting the originals there frees the Mac's room, and the internal-disk
// warning would be false.
DestinationBar destinationBar(const HomeFacts& facts);
QString internalDiskWarningText();

// ---- candidate tree texts
using CandidateTreeTexts::folderCountText;
using CandidateTreeTexts::messageCountText;
// The heading's right-hand text: the selection, the range title, or "更新后显示".
QString treeHeaderText(const HomeFacts& facts, int selectedCount, qint64 selectedBytes);
QString selectAllTitle(bool allSelected);
QString selectAllHelp(bool allSelected);
QString selectionBadgeText(bool selected, bool partial);
using CandidateTreeTexts::folderBadgeHelp;
using CandidateTreeTexts::yearBadgeHelp;
struct EmptyRow {
    QString icon;
    QString title;
    QString subtitle;
};
// The row shown instead of the tree; none while the tree has sections.
std::optional<EmptyRow> treeEmptyRow(const HomeFacts& facts, bool treeEmpty);
QString treeFootnote();
// What the tree's counts and sizes count, beside the space panel's sizes of
// the same account (which count each message once, archived or not).
QString treeFiguresNote(bool onMac = true);

// ---- the page's states
// What the main area below the destination bar shows, first that holds: the
// scanning view, the full-disk-access card, one counting state while the
// figures of a new list (a scan's end, a start from the caches) are worked
// out, the guided start before any scan, else the summary and the tree.
enum class MainArea { scanning, accessCard, counting, firstRun, summary };
// Whether the page waits for its figures: set by a scan or a restore, kept
// until the statistics, the candidates, their count and the tree agree. A
// later change (a filter, a run's library update) keeps the tree on screen
// while it is worked out again.
bool awaitsFigures(bool awaiting, const HomeFacts& facts);
// Whether the header offers "查看扫描结果": once a scan has ended with a
// result or a result was read back, and not while one runs (the page shows it).
bool offersScanResults(const HomeFacts& facts);
// Whether the header's scan button shows: always but after a failed scan, whose
// notice offers the new scan beside its reason, so the page offers one (the
// guide's scan step then has no button either). While a scan runs it stops it.
bool headerOffersScan(const HomeFacts& facts);
MainArea mainArea(const HomeFacts& facts, bool awaitingFigures);

// The guided start: choose where -> scan -> tick -> archive.
enum class GuideAction { none, chooseDestination, scan };
struct GuideStep {
    QString title;
    QString detail;
    bool done = false;
    bool current = false;
    GuideAction action = GuideAction::none;
    QString button; // empty: no button
};
QList<GuideStep> firstRunGuide(const HomeFacts& facts);
// The line under the guide's heading: no scan has run yet, or one ran (or
// was kept) and has nothing to show, as the notice above the guide says.
QString firstRunLead(const HomeFacts& facts);

// The counting state's hero and sentence.
struct CountingTexts {
    QString hero;
    QString supporting;
};
CountingTexts countingTexts(const HomeFacts& facts);

// After a run, until the library read back after it is worked out: the
// tree stays, but the summary card shows its figures as updating instead of
// the totals from before the run, and its button waits.
struct UpdatingTexts {
    QString hero;
    QString supporting;
    QString size;
};
bool summaryFiguresUpdating(const HomeFacts& facts);
UpdatingTexts updatingTexts();

// Said above the summary while the list shown is not that of a finished scan
// because the user stopped it; none otherwise.
std::optional<QString> scanStoppedNotice(const HomeFacts& facts);
// Said above the summary, with a new scan offered, while the list shown is
// the last scan's and the mail client has written to its index since; none
// otherwise, or while the stopped scan's notice says it is the last scan's.
std::optional<QString> storeChangedNotice(const HomeFacts& facts);
// Of the messages the mail client downloaded since the list's scan, those in
// the page's years and scan range: they wait for a new scan.
qint64 mailWaitingForScan(const HomeFacts& facts);
// The list shown is behind the mail: the mail client changed what the scan
// reads, or messages wait for a new scan.
bool listBehindMail(const HomeFacts& facts);
// Said above the summary while accounts are listed from a reading of the mail
// index that took only its main file: what the mail client wrote last may be
// missing from them and from the list. Without accounts the same words are
// the reason none are listed, shown in their stead. The title names the list
// below only where there is one; after a failed scan, whose notice says why
// and offers the new scan, only a list still shown is spoken of, and no second
// new scan is offered.
struct IndexReadInPartNotice {
    QString title;
    QString detail;
    bool offersRescan = true;
};
std::optional<IndexReadInPartNotice> indexReadInPartNotice(const HomeFacts& facts);

// A notice of how the last scan ended, with a title and its detail.
struct ScanNotice {
    QString title;
    QString detail;
};
// A scan that failed says so on this page too, with its reason: the page
// would otherwise stay as it was before the scan, as if nothing had happened.
std::optional<ScanNotice> scanFailureNotice(const HomeFacts& facts);
// Why no last scan is shown although one was kept (its cache was refused or
// is of another version), or why the result shown will not be there at the
// next start: said here, where the user looks first, and nowhere else on the
// page (a refused cache is no failed scan).
std::optional<ScanNotice> lastScanNotice(const HomeFacts& facts);
// A list found by walking the folders is said to hold only the messages with
// attachments, while it is shown.
std::optional<ScanNotice> walkedFoldersNotice(const HomeFacts& facts);

// The summary card's symbol: the orange tray while candidates wait, a
// neutral stop after a stopped scan, a neutral "scan again" while the mail
// client has changed its index since the list's scan, else the green check.
enum class SummarySymbol { candidates, stopped, outdated, done };
SummarySymbol summarySymbol(const HomeFacts& facts);

// The banner after a run: "已归档 N 封 · X → 位置", and what went wrong.
struct RunBanner {
    enum class Tone { success, warning, failure };
    Tone tone = Tone::success;
    QString title;
    QString detail; // empty: none
};
std::optional<RunBanner> runEndBanner(const HomeFacts& facts);

// The scan range as a filter chip with a way to clear it; none while all
// mail is in range.
std::optional<QString> scanRangeChip(const HomeFacts& facts);

} // namespace OrganizeRules
