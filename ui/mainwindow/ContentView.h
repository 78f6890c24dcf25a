#pragma once

#include "ui/kit/PageFacts.h"
#include "ui/mainwindow/MainContentMode.h"
#include "ui/mainwindow/PageRegistry.h"
#include "ui/mainwindow/SidebarRules.h"

#include "records/CorvaneConfigBackup.h"
#include "records/CorvaneModels.h"
#include "state/CorvaneEnvironment.h"
#include "state/CrossStoreOperations.h"
#include "state/StateOwner.h"
#include "state/StateStores.h"
#include "state/destinations/DestinationsStore.h"
#include "state/join/ArchivedJoin.h"
#include "state/library/LibraryStore.h"
#include "state/overview/OverviewStore.h"
#include "state/presence/PresenceStore.h"
#include "state/runs/RunsStore.h"
#include "state/scan/ScanStore.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace OrganizeRules {
struct HomeFacts;
}

class AccountPickerSection;
class CorvaneViewModel;
class QLabel;
class AlertSheet;
class QProgressBar;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QVBoxLayout;
class ScanRangeCard;
class ScanStatusView;
class ScanningIndicator;
class SidebarDisclosure;
class SidebarNavRow;
class SidebarSection;
class SheetHost;
class YearlyDistributionView;

// The whole content of the main window: it owns the window's one application
// state object and builds the sidebar and the four pages with its stores,
// runs the start-up work on its first showing, follows the state's changes and
// hosts the window's alerts, sheets (the confirmation sheet among them).
//
// Split by concern: ContentView.cpp (state, layout, page switching, start-up,
// change handlers), ContentViewPages.cpp (the registered pages),
// ContentViewSidebar.cpp (the sidebar), ContentViewBackup.cpp (the
// configuration-backup commands and alerts).
//
// The sidebar and the pages' texts follow the stores they show through
// PageFacts: worked out once per turn after any change, redrawn only when
// what they show changed.
class ContentView final : public QWidget {
    Q_OBJECT
public:
    // `pages` are the pages that live in modules above this one (the library,
    // the overviews), registered by the window that assembles them; each takes
    // the place of this module's stand-in for its mode.
    explicit ContentView(CorvaneEnvironment environment = CorvaneEnvironment::system(), QWidget* parent = nullptr,
                         PageRegistry pages = {});
    ~ContentView() override;

    // The state object as a whole, for tests and tools; the pages take only its stores.
    CorvaneViewModel& viewModel() { return m_state.object(); }
    // The stores the pages, sheets and panels are built with.
    const StateStores& stores() const { return m_stores; }
    MainContentMode mainContentMode() const { return m_mainContentMode; }
    SheetHost& archiveSheetHost() { return *m_archiveSheetHost; }
    bool accountsExpanded() const { return m_accountsExpanded; }
    bool rangeExpanded() const { return m_rangeExpanded; }
    bool didKickOffStartupWork() const { return m_didKickOffStartupWork; }

    // The page shown; a plain page change (the sidebar rows and the library's
    // dismiss action; the moves below do more).
    void setMainContentMode(MainContentMode mode);
    // The page registered for a mode (built with the window); null for none.
    QWidget* page(MainContentMode mode) const
    {
        const auto it = m_pageWidgets.find(mode);
        return it == m_pageWidgets.end() ? nullptr : it->second;
    }
    // The page showing now.
    QWidget* currentPage() const;

    // Page moves.
    void openArchiveLibrary();
    void openOrganizeHome();
    void openArchivedOverview();
    void startScanFromSidebar();
    void refreshAllMailDataFromHome();
    // The scan results of the last scan, without scanning again (the
    // archiving page's "查看扫描结果").
    void openScanResults();

    // The sheet "确认归档" with the archiving sheet, inside the window.
    void openArchiveSettings(bool autoContinueAfterArchive = true, bool compact = true);

    void showYearlyDistribution();
    void setShowingYearlyDistribution(bool showing);
    YearlyDistributionView* yearlyDistributionSheet() const;

    // The configuration-backup commands.
    void runExportConfig();
    void runImportConfig();
    // Exports to / imports from a path without a file panel (the panels and tests use it).
    void exportConfigTo(const QString& path);
    void importConfigFrom(const QString& path);
    // A backup found in an archive folder, with what applying it would
    // change as the state worked it out.
    void setPendingRestoreBackup(const CorvaneConfigBackup& backup,
                                 const ConfigurationBackups::Application& application);

    // Sidebar texts.
    QString accountSummary() const;
    QString rangeSummary() const;
    bool isScanContextVisible() const;
    bool shouldShowScanStatusInSidebar() const;
    void rebuildArchiveSidebarStats();
    // What the sidebar shows now, and what it shows (applied last).
    SidebarRules::SidebarFacts sidebarFacts();
    const std::optional<SidebarRules::SidebarFacts>& shownSidebarFacts() const { return m_sidebarFacts.applied(); }
    // Runs the updates the stores' changes asked for (tests, screenshots).
    void flushUpdates();
    // The sidebar's archiving row read from facts adjusted as the archiving
    // page's are (screenshots of states the sample store cannot reach), so
    // the two never disagree in a picture.
    void setOrganizeFactsAdjustment(std::function<void(OrganizeRules::HomeFacts&)> adjust);

    // The window's alert about missing full-disk access (once at a time).
    void showFullDiskAccessAlert();
    // Expands or collapses the sidebar's accounts and range panels.
    void setPanelsExpanded(bool accounts, bool range);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // ---- layout (ContentView.cpp)
    void buildLayout();
    void applyLayoutForMode();
    void restoreSidebarWidth();
    void runStartupWork();
    void connectChangeHandlers();

    // ---- pages (ContentViewPages.cpp)
    PageRegistry registeredPages();
    QWidget* makePlaceholderPage(const char* objectName, const QString& title, const QString& text);
    QWidget* makeOrganizePage();
    QWidget* makeScanResultsPage();

    // ---- sidebar (ContentViewSidebar.cpp)
    QWidget* buildSidebar();
    // The window's own state changed (page, panels): the sidebar follows now.
    void updateSidebar();
    void applySidebar(const SidebarRules::SidebarFacts& facts);
    void applyAccountsPanel(const SidebarRules::SidebarFacts& facts);

    // ---- configuration backups (ContentViewBackup.cpp)
    void connectBackupCommands();
    void showBackupResult(const QString& message);
    void confirmImport(const CorvaneConfigBackup& backup, const ConfigurationBackups::Application& application);
    void offerRestore(const CorvaneConfigBackup& backup, const ConfigurationBackups::Application& application);

    const StateOwner m_state;
    const StateStores& m_stores;
    SheetHost* m_archiveSheetHost = nullptr;
    SheetHost* m_yearlySheetHost = nullptr;
    QPointer<YearlyDistributionView> m_yearlySheet;
    std::optional<QString> m_backupResultMessage;
    std::optional<CorvaneConfigBackup> m_pendingImportBackup;
    std::optional<CorvaneConfigBackup> m_pendingRestoreBackup;
    MainContentMode m_mainContentMode = MainContentMode::archiveLibrary;
    bool m_accountsExpanded = true;
    bool m_rangeExpanded = true;
    QString m_cachedArchiveLibrarySummary;
    bool m_didKickOffStartupWork = false;
    bool m_showFullDiskAccessAlert = false;
    bool m_hadMessages = false;
    bool m_lastNeedsFullDiskAccess = false;
    qsizetype m_lastArchivedEntryCount = -1;
    QPointer<AlertSheet> m_fullDiskAccessAlert;

    // Widgets.
    QStackedWidget* m_layouts = nullptr;
    QSplitter* m_twoPane = nullptr;
    QStackedWidget* m_pages = nullptr;
    PageRegistry m_registry;
    PageRegistry m_assembledPages;
    std::map<MainContentMode, QWidget*> m_pageWidgets;
    QWidget* m_sidebar = nullptr;
    SidebarNavRow* m_libraryRow = nullptr;
    SidebarNavRow* m_organizeRow = nullptr;
    SidebarNavRow* m_overviewRow = nullptr;
    SidebarSection* m_scanSection = nullptr;
    SidebarDisclosure* m_accountsPanel = nullptr;
    SidebarDisclosure* m_rangePanel = nullptr;
    QWidget* m_accountsContent = nullptr;
    AccountPickerSection* m_accountPicker = nullptr;
    QWidget* m_accessBlock = nullptr;
    QLabel* m_accessSymbol = nullptr;
    QLabel* m_accessTitle = nullptr;
    QLabel* m_accessText = nullptr;
    QWidget* m_accessButtons = nullptr; // left out where no privacy settings can open
    QWidget* m_accountsLoading = nullptr;
    ScanRangeCard* m_rangeCard = nullptr;
    ScanningIndicator* m_scanningIndicator = nullptr;
    ScanStatusView* m_scanStatus = nullptr;
    QWidget* m_yearlyLink = nullptr;
    QWidget* m_bodyIndexLine = nullptr;
    QLabel* m_bodyIndexTitle = nullptr;
    QLabel* m_bodyIndexDetail = nullptr;
    QProgressBar* m_bodyIndexBar = nullptr;

    std::function<void(OrganizeRules::HomeFacts&)> m_adjustOrganizeFacts;

    // Declared last: made after the widgets they update, gone before them.
    PageFacts<SidebarRules::SidebarFacts> m_sidebarFacts;
};
