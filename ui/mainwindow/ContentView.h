#pragma once

#include "ui/mainwindow/MainContentMode.h"

#include "records/CorvaneConfigBackup.h"
#include "records/CorvaneModels.h"
#include "state/CorvaneViewModel.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class AccountPickerSection;
class QLabel;
class QMessageBox;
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
// state object, the sidebar and the four pages, runs the start-up work on its
// first showing, follows the state's changes and hosts the window's alerts,
// sheets (the confirmation sheet among them).
//
// Split by concern: ContentView.cpp (state, layout, pages, start-up, change
// handlers), ContentViewSidebar.cpp (the sidebar), ContentViewBackup.cpp (the
// configuration-backup commands and alerts).
class ContentView final : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(CorvaneEnvironment environment = CorvaneEnvironment::system(), QWidget* parent = nullptr);
    ~ContentView() override;

    CorvaneViewModel& viewModel() { return *m_viewModel; }
    MainContentMode mainContentMode() const { return m_mainContentMode; }
    SheetHost& archiveSheetHost() { return *m_archiveSheetHost; }
    bool accountsExpanded() const { return m_accountsExpanded; }
    bool rangeExpanded() const { return m_rangeExpanded; }
    const QString& cachedArchiveLibrarySummary() const { return m_cachedArchiveLibrarySummary; }
    bool didKickOffStartupWork() const { return m_didKickOffStartupWork; }

    // Page moves.
    void openArchiveLibrary();
    void openOrganizeHome();
    void openArchivedOverview();
    void startScanFromSidebar();
    void refreshAllMailDataFromHome();

    // The sheet "确认归档" with the archiving sheet, inside the window.
    void openArchiveSettings(bool autoContinueAfterArchive = true, bool compact = true);
    // Sends the messages to the confirmation window (nothing for an empty set;
    // the destination chooser when there is no destination).
    void sendToArchiveSettings(const QSet<QString>& messageIDs);

    void showYearlyDistribution();
    void setShowingYearlyDistribution(bool showing);
    YearlyDistributionView* yearlyDistributionSheet() const;

    // The configuration-backup commands.
    void runExportConfig();
    void runImportConfig();
    // Exports to / imports from a path without a file panel (the panels and tests use it).
    void exportConfigTo(const QString& path);
    void importConfigFrom(const QString& path);
    QString configBackupSummary(const std::optional<CorvaneConfigBackup>& backup) const;
    void setPendingRestoreBackup(const CorvaneConfigBackup& backup);

    // Sidebar texts.
    QString accountSummary() const;
    QString rangeSummary() const;
    bool isScanContextVisible() const;
    bool shouldShowScanStatusInSidebar() const;
    void rebuildArchiveSidebarStats();

    // The window's alert about missing full-disk access (once at a time).
    void showFullDiskAccessAlert();
    // Expands or collapses the sidebar's accounts and range panels.
    void setPanelsExpanded(bool accounts, bool range);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // ---- layout (ContentView.cpp)
    void buildLayout();
    QWidget* makePlaceholderPage(const char* objectName, const QString& title, const QString& text);
    QWidget* makeOrganizePage();
    QWidget* makeScanResultsPage();
    void setMainContentMode(MainContentMode mode);
    void applyLayoutForMode();
    void restoreSidebarWidth();
    void runStartupWork();
    void connectChangeHandlers();
    void refreshPages();

    // ---- sidebar (ContentViewSidebar.cpp)
    QWidget* buildSidebar();
    void refreshSidebar();
    void refreshAccountsPanel();

    // ---- configuration backups (ContentViewBackup.cpp)
    void connectBackupCommands();
    void showBackupResult(const QString& message);
    void confirmImport(const CorvaneConfigBackup& backup);
    void offerRestore(const CorvaneConfigBackup& backup);

    std::unique_ptr<CorvaneViewModel> m_viewModel;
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
    QPointer<QMessageBox> m_fullDiskAccessAlert;

    // Widgets.
    QStackedWidget* m_layouts = nullptr;
    QSplitter* m_twoPane = nullptr;
    QSplitter* m_threeColumn = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_libraryPage = nullptr;
    QWidget* m_organizePage = nullptr;
    QWidget* m_overviewPage = nullptr;
    QWidget* m_scanResultsList = nullptr;
    QWidget* m_scanResultsDetail = nullptr;
    QLabel* m_scanResultsSummary = nullptr;
    QLabel* m_organizeSummary = nullptr;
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
    QLabel* m_accessText = nullptr;
    QWidget* m_accessButtons = nullptr; // left out where no privacy settings can open
    QWidget* m_accountsLoading = nullptr;
    ScanRangeCard* m_rangeCard = nullptr;
    ScanningIndicator* m_scanningIndicator = nullptr;
    ScanStatusView* m_scanStatus = nullptr;
    QWidget* m_yearlyLink = nullptr;
};
