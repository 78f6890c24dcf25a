#pragma once

#include "ui/mainwindow/MainContentMode.h"

#include "records/CorvaneModels.h"
#include "records/MailAccount.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The derived texts and flags of the sidebar, its account picker, scan range
// card and scan status card.
namespace SidebarRules {

// "未选择", the one chosen account's address, or "<n> 个邮箱".
QString accountSummary(const QList<MailDataScanner::MailAccount>& accounts, const QSet<QString>& selectedPrefixes);
// "截止 2021 年及以前" or "全部历史邮件".
QString rangeSummary(bool onlyBeforeCutoff, int yearCutoff);
// The library row's subtitle: "归档后在此查看" or "<n> 封 · <size>".
QString archiveLibrarySummary(qsizetype count, qint64 bytes);

// The line under the page rows while the archived messages' bodies are being
// indexed for the library's search (after a run, or a repair); none otherwise.
struct BodyIndexLine {
    QString title;
    QString detail;
    int percent = 0;        // 0…100
    bool preparing = false; // nothing counted yet: the bar shows it is busy
    bool operator==(const BodyIndexLine&) const = default;
};
std::optional<BodyIndexLine> bodyIndexLine(const std::optional<EmailArchiveProgress>& progress);
QString bodyIndexHelp();

bool isScanContextVisible(MainContentMode mode, bool scanning);
bool shouldShowScanStatusInSidebar(MainContentMode mode, const MailScanState& state);
bool isLibraryRowHighlighted(MainContentMode mode, bool anyLibraryFilterSet);

// How the user is helped to let the application read the mail folder: where
// the system has a privacy settings page, buttons lead there; elsewhere they
// are left out and one line says what to check instead.
struct PrivacySettingsOffer {
    bool buttons = true; // the buttons that open the settings or show the app for them
    QString instead;     // empty while the buttons show
    // What fails is access to the mail folder. When it is not (no mail folder,
    // an empty or damaged index), neither buttons nor a hint are offered and
    // nothing speaks of permissions.
    bool aboutAccess = true;
    bool operator==(const PrivacySettingsOffer&) const = default;
};
// mailRootPath is the folder the application reads; under homePath it is
// shown as "~/…".
PrivacySettingsOffer privacySettingsOffer(bool canOpenSettings, const QString& mailRootPath, const QString& homePath);
// The same for a failure that is (`accessDenied`: the mail folder or its index
// is there and cannot be read) or is not about access. "~" stands for the home
// of the user at the keyboard, `userHomePath`: a mail folder read from another
// home (a copied store) is named in full.
PrivacySettingsOffer privacySettingsOffer(bool canOpenSettings, bool accessDenied, const QString& mailRootPath,
                                          const QString& homePath, const QString& userHomePath);
// The text with the offer's line under it when the buttons are left out.
QString withPrivacyHint(const QString& text, const PrivacySettingsOffer& offer);
// The heading over a failure to list the accounts, and the button that asks
// for them again: they speak of permissions only when access is what failed,
// and of full disk access only where the system has it.
QString accessFailureTitle(const PrivacySettingsOffer& offer);
// The symbol beside that heading: the lock only where a permission is missing;
// a missing program or an unusable index is no locked door.
QString accessFailureSymbol(const PrivacySettingsOffer& offer);
QString recheckAccountsTitle(const PrivacySettingsOffer& offer);

// The alert shown when the mail folder cannot be read.
struct FullDiskAccessAlert {
    QString title;
    QString text;
    std::optional<QString> settingsButton; // accepts: opens the settings
    QString dismissButton;
};
FullDiskAccessAlert fullDiskAccessAlert(const PrivacySettingsOffer& offer);

// What the scan status card shows.
enum class StatusTone { normal, warning, success };
struct ScanStatus {
    bool hasHeader = true;      // false while scanning: only the progress text shows
    QString symbol;             // icon-table symbol of the header
    StatusTone tone = StatusTone::normal;
    QString title;
    QString description;
    bool offersAccessButtons = false; // after a failed scan
    bool offersRescan = false; // "重新扫描", which the text of a finished scan names
};
// The last scan's result could not be written for the next start (a full
// disk): `reason` is the failure's sentence, possibly empty; `listShown`: the
// list shown is that scan's, not an older one read back or none.
struct UnsavedScanResult {
    QString reason;
    bool listShown = false;
    bool operator==(const UnsavedScanResult&) const = default;
};
// What is said of it wherever it is said: the heading and why, as the
// status card joins them and the archiving page shows them. `resultShown`:
// a list (or its figures) is shown, this scan's or an older one.
struct UnsavedScanResultText {
    QString title;
    QString detail;
};
UnsavedScanResultText unsavedScanResultText(const UnsavedScanResult& unsaved, bool resultShown);
// The heading over why this start shows no last scan although one was kept
// (ScanRunStore::lastScanUnread), wherever it is said.
QString lastScanUnreadTitle();
// `walkedFolders`: the list shown was found by walking the mail folders, for
// want of an index, and holds only the messages with attachments.
// `lastScanUnread`: why the last scan's cache was not read at this start.
ScanStatus scanStatus(const MailScanState& state, const std::optional<QDateTime>& cacheLoadedAt,
                      const PrivacySettingsOffer& offer = {}, bool walkedFolders = false,
                      const std::optional<UnsavedScanResult>& unsaved = std::nullopt,
                      const std::optional<QString>& lastScanUnread = std::nullopt);
// What a finished scan that walked the folders says of its list, wherever the
// list is shown: it is not the whole store.
QString walkedFoldersTitle();
QString walkedFoldersDetail();

// The account picker.
enum class AccountRowKind { localStore, imap, other };
AccountRowKind accountRowKind(const MailDataScanner::MailAccount& account);
QString accountRowSymbol(AccountRowKind kind);
std::optional<QString> accountRowSubtitle(AccountRowKind kind);
QString imapSubtitleTooltip();
bool isIndented(const MailDataScanner::MailAccount& account);
bool showsFolderButton(const MailDataScanner::MailAccount& account);
QString folderButtonText(const MailDataScanner::MailAccount& account);

struct PickerFooter {
    QString status;
    QString buttonTitle;
    bool buttonSelectsAll = true; // false: the button clears the selection
};
PickerFooter pickerFooter(int selectedCount, int accountCount);
// The selection after the footer button: every listed account, or none.
QSet<QString> footerSelection(const PickerFooter& footer, const QList<MailDataScanner::MailAccount>& accounts);
QSet<QString> toggled(QSet<QString> selection, const QString& prefix);

// The scan range card's year stepper.
bool canDecrementYear(int yearCutoff, int minYear);
bool canIncrementYear(int yearCutoff, int currentYear);
int decrementedYear(int yearCutoff, int minYear);
int incrementedYear(int yearCutoff, int currentYear);
// The detail of the "截止至某年" option: "<year> 年" while it is chosen.
std::optional<QString> cutoffOptionDetail(bool onlyBeforeCutoff, int yearCutoff);
inline constexpr int earliestScanYear = 1990;

// Everything the sidebar shows, worked out in one go from the state and the
// window's view state; the sidebar is redrawn only when this changes.
struct SidebarFacts {
    // the page rows
    bool libraryHighlighted = false;
    bool organizeHighlighted = false;
    bool overviewHighlighted = false;
    QString librarySubtitle;
    QString organizeSubtitle;
    QString overviewSubtitle;
    std::optional<BodyIndexLine> bodyIndex;
    // the section "扫描条件"
    bool scanSectionVisible = false;
    QString accountSummary;
    bool accountsExpanded = true;
    QList<MailDataScanner::MailAccount> accounts;
    QSet<QString> selectedAccountPrefixes;
    std::optional<QString> accountLoadFailureMessage;
    PrivacySettingsOffer privacy;
    QString rangeSummary;
    bool rangeExpanded = true;
    bool onlyBeforeCutoff = false;
    int yearCutoff = 0;
    bool yearlyLinkVisible = false;
    bool scanning = false;
    bool scanStatusVisible = false;
    MailScanState state;
    std::optional<QDateTime> cacheLoadedAt;
    bool walkedFolders = false;
    std::optional<UnsavedScanResult> unsavedScanResult;
    std::optional<QString> lastScanUnread;

    bool operator==(const SidebarFacts&) const = default;
};

} // namespace SidebarRules
