#pragma once

#include "state/StateStores.h"
#include "ui/kit/PageFacts.h"
#include "ui/mainwindow/OrganizeRules.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class OrganizeTreeModel;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTreeView;

namespace StatusViews {
class Banner;
class FilterChip;
class GuideStepRow;
class SkeletonRows;
}

// The archiving page: header with the scan button, destination bar, and the
// main area (scanning view, full-disk-access card, or the summary card with
// the primary button above the candidate tree). The candidate tree and its
// ticks are the state's; the page shows them.
// What needs the window (the confirmation window, the folder chooser, the
// other pages) is asked for through signals.
class OrganizePage final : public QWidget {
    Q_OBJECT
public:
    explicit OrganizePage(const StateStores& stores, QWidget* parent = nullptr);
    ~OrganizePage() override;

    OrganizeTreeModel* treeModel() const { return m_model; }
    QTreeView* treeView() const { return m_tree; }
    // A last word on what the page reads of the state: the state itself
    // unless a test or the screenshot tool stages a scene of its own (the
    // candidates of such a scene are staged on the state's candidate tree).
    void setFactsAdjustment(std::function<void(OrganizeRules::HomeFacts&)> adjust);
    // True while the state builds the candidate tree; the tree shown is the previous one.
    bool isBuildingTree() const;
    // What the main area shows now.
    OrganizeRules::MainArea mainArea() const { return m_area; }
    // The primary button's action.
    void runOrganizePrimaryAction();
    // Sends these messages to the confirmation window (the space panel's path too).
    void backupMessageIDs(const QSet<QString>& ids);
    // Puts the space panel above the summary card (the panel shows itself
    // only while there are figures); null leaves the place empty.
    void setSpacePanel(QWidget* panel);

signals:
    void archiveConfirmationRequested(); // the state's selection holds the messages to archive
    void chooseDestinationRequested();
    void openLibraryRequested();
    void startScanRequested();
    void refreshAllRequested(); // the header's scan button, also while a scan runs (to stop it)
    void openScanResultsRequested(); // the header's "查看扫描结果"
    void treeRebuilt();

private:
    QWidget* makeHeader();
    QWidget* makeDestinationBar();
    QWidget* makeScanningView();
    QWidget* makeAccessCard();
    QWidget* makeContent();
    QWidget* makeGuide();
    void refreshStatusRows();
    void runGuideAction(OrganizeRules::GuideAction action);
    void refresh();
    void showFacts(const OrganizeRules::HomeFacts& facts);
    OrganizeRules::HomeFacts currentFacts();
    void refreshSelectionTexts();
    void bringRunBannerIntoView();

    const StateStores m_stores;
    OrganizeRules::HomeFacts m_facts;
    std::function<void(OrganizeRules::HomeFacts&)> m_adjustFacts;
    // From a scan or a restore until the figures and the tree agree.
    bool m_awaitingFigures = true;
    OrganizeRules::MainArea m_area = OrganizeRules::MainArea::summary;

    OrganizeTreeModel* m_model = nullptr;

    QPushButton* m_scanButton = nullptr;
    // destination bar
    QPushButton* m_chooseDestination = nullptr;
    QWidget* m_destinationRow = nullptr;
    QLabel* m_destinationSymbol = nullptr;
    QLabel* m_destinationName = nullptr;
    QLabel* m_disconnectedTag = nullptr;
    QLabel* m_refusedTag = nullptr;
    QLabel* m_refusalWarning = nullptr;
    QPushButton* m_lastScan = nullptr;
    QLabel* m_internalWarning = nullptr;
    // main area
    QStackedWidget* m_main = nullptr;
    QWidget* m_scanningView = nullptr;
    QLabel* m_scanningCount = nullptr;
    QWidget* m_accessCard = nullptr;
    QLabel* m_accessMessage = nullptr;
    // Left out where the system has no privacy settings to open.
    QPushButton* m_accessSettingsButton = nullptr;
    QPushButton* m_accessRecheckButton = nullptr;
    QPushButton* m_scanResultsButton = nullptr;
    QLabel* m_accessRestartHint = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    // status rows above the summary
    StatusViews::Banner* m_runBanner = nullptr;
    // The run end the banner shows: a new one is scrolled into view.
    std::optional<OrganizeRules::HomeFacts::RunEnd> m_shownRunEnd;
    StatusViews::Banner* m_stoppedBanner = nullptr;
    StatusViews::Banner* m_storeChangedBanner = nullptr;
    StatusViews::Banner* m_indexReadInPartBanner = nullptr;
    StatusViews::Banner* m_scanFailedBanner = nullptr;
    StatusViews::Banner* m_lastScanBanner = nullptr;
    StatusViews::Banner* m_walkedFoldersBanner = nullptr;
    QLabel* m_accessSymbol = nullptr;
    StatusViews::FilterChip* m_rangeChip = nullptr;
    // the guided start before any scan
    QWidget* m_guide = nullptr;
    QLabel* m_guideLead = nullptr;
    QWidget* m_spacePanel = nullptr;
    QList<StatusViews::GuideStepRow*> m_guideRows;
    QList<OrganizeRules::GuideAction> m_guideActions;
    QWidget* m_summaryCard = nullptr;
    QWidget* m_treeHeaderRow = nullptr;
    StatusViews::SkeletonRows* m_skeleton = nullptr;
    QLabel* m_footnote = nullptr;
    QLabel* m_summarySymbol = nullptr;
    QLabel* m_hero = nullptr;
    QLabel* m_supporting = nullptr;
    QLabel* m_displayedBytes = nullptr;
    QPushButton* m_primary = nullptr;
    QLabel* m_treeHeader = nullptr;
    QPushButton* m_selectAll = nullptr;
    QWidget* m_emptyRow = nullptr;
    QLabel* m_emptyIcon = nullptr;
    QLabel* m_emptyTitle = nullptr;
    QLabel* m_emptySubtitle = nullptr;
    QTreeView* m_tree = nullptr;

    // Declared last: made after the widgets it shows the facts on.
    PageFacts<OrganizeRules::HomeFacts> m_updates;
};
