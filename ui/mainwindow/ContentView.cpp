/*
 * Holds the window's sidebar and pages, switches between them and runs the sheets and alerts over
 * them. Pages are built once; the single sidebar widget is moved into whichever split view the
 * current mode shows. Page moves ask the stores for their data and then call setMainContentMode(),
 * which changes the layout and updates the sidebar. Apart from that, the sidebar follows the
 * signals of the stores through m_sidebarFacts. Work that needs a visible window waits for the
 * first showEvent().
 */
#include "ui/mainwindow/ContentView.h"

#include "ui/mainwindow/ArchiveSettingsView.h"
#include "ui/mainwindow/ArchiveSheetRules.h"
#include "ui/mainwindow/OrganizePage.h"
#include "ui/mainwindow/SidebarRules.h"
#include "ui/mainwindow/SidebarViews.h"
#include "ui/mainwindow/StateBridge.h"
#include "ui/kit/SheetHost.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"
#include "ui/mainwindow/YearlyDistributionView.h"

#include "platform/Localization.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "records/CorvaneFormatters.h"
#include "records/CorvaneLogs.h"

#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The sidebar pane of the two-pane layout keeps its width preference.
const QString sidebarWidthKey = QLatin1String(PreferenceKeys::sidebarWidth);
constexpr int sidebarMinLeft = 210;
constexpr int sidebarMaxLeft = 380;
// Used when no width is stored, which reads as 0, or when the stored one is below the minimum.
constexpr int sidebarDefaultLeft = 290;
constexpr int pageMinRight = 560;

} // namespace

// The sidebar's facts get their callbacks here, but update() comes last, when the sidebar they are
// applied to exists and the stores are being followed.
ContentView::ContentView(CorvaneEnvironment environment, QWidget* parent, PageRegistry pages)
    : QWidget(parent)
    , m_state(std::move(environment))
    , m_stores(m_state.stores())
    , m_sidebarFacts(
          this, [this] { return sidebarFacts(); },
          [this](const SidebarRules::SidebarFacts& facts) { applySidebar(facts); })
{
    setObjectName(QStringLiteral("contentView"));
    // The window's content is never smaller than 1000 × 560, its pages 980 × 640.
    setMinimumSize(1000, 640);
    m_archiveSheetHost = new SheetHost(this, this);
    m_yearlySheetHost = new SheetHost(this, this);
    m_cachedArchiveLibrarySummary = L("归档后在此查看");
    // Has to be in place before buildLayout(), which merges these pages into the registry and
    // builds them.
    m_assembledPages = std::move(pages);
    buildLayout();
    connectChangeHandlers();
    connectBackupCommands();
    // A list that is already filled at this point does not count as first results, so it does not
    // fold the panels.
    m_hadMessages = !m_stores.scan.list().messages().isEmpty();
    // The sidebar shows the scan side, the library (its rows, filters and
    // body index), the runs side (what waits to be archived) and the
    // overview's count of backed-up mail.
    for (const QObject* store : m_stores.scan.stores())
        m_sidebarFacts.follow(store);
    for (const QObject* store :
         {static_cast<const QObject*>(&m_stores.library), static_cast<const QObject*>(&m_stores.runs),
          static_cast<const QObject*>(&m_stores.overview)})
        m_sidebarFacts.follow(store);
    m_sidebarFacts.update();
}

// Left to QWidget's destructor, the sheets would be deleted after this class's members, m_state
// among them.
ContentView::~ContentView()
{
    // The hosted sheets refer to the state object; they go first.
    delete m_archiveSheetHost;
    m_archiveSheetHost = nullptr;
    delete m_yearlySheetHost;
    m_yearlySheetHost = nullptr;
}

void ContentView::flushUpdates()
{
    m_sidebarFacts.flush();
}

// ---------------------------------------------------------------------------
// Layout and page switching

void ContentView::buildLayout()
{
    auto* outer = Widgets::column(0, this);
    m_layouts = new QStackedWidget(this);
    outer->addWidget(m_layouts);

    m_sidebar = buildSidebar();

    m_twoPane = new QSplitter(Qt::Horizontal, m_layouts);
    m_twoPane->setObjectName(QStringLiteral("twoPaneSplit"));
    // Dragging the handle stops at the sidebar's minimum width and cannot make it vanish.
    m_twoPane->setChildrenCollapsible(false);
    m_twoPane->setHandleWidth(1);
    m_twoPane->addWidget(m_sidebar);
    m_pages = new QStackedWidget(m_twoPane);
    m_pages->setObjectName(QStringLiteral("pages"));
    m_pages->setMinimumWidth(pageMinRight);
    m_twoPane->addWidget(m_pages);
    // A wider window gives its extra room to the page, and the sidebar keeps its width.
    m_twoPane->setStretchFactor(1, 1);
    m_layouts->addWidget(m_twoPane);

    // Every registered page is built once, with the window.
    m_registry = registeredPages();
    m_registry.merge(m_assembledPages);
    for (const MainContentMode mode : allMainContentModes) {
        const PageRegistry::Entry* entry = m_registry.find(mode);
        // A mode without a page is skipped; applyLayoutForMode() then finds nothing to show for it
        // and keeps the present layout.
        if (!entry || !entry->make)
            continue;
        QWidget* page = entry->make(*this);
        // applyLayoutForMode() casts such a page to QSplitter without checking, so anything else
        // must not get into m_pageWidgets.
        if (entry->layout == PageRegistry::Layout::ownColumns && !qobject_cast<QSplitter*>(page)) {
            qWarning("ContentView: the page of %s has its own columns but is no split view", qPrintable(toString(mode)));
            delete page;
            continue;
        }
        m_pageWidgets[mode] = page;
        // A page with its own columns takes the place of the whole two-pane split; the others
        // share the split's right side.
        if (entry->layout == PageRegistry::Layout::ownColumns)
            m_layouts->addWidget(page);
        else
            m_pages->addWidget(page);
    }

    // The signal comes from dragging the handle and not from setSizes(), so a width set by
    // restoreSidebarWidth() is not stored as if the user had chosen it.
    connect(m_twoPane, &QSplitter::splitterMoved, this, [this] {
        const int width = m_twoPane->sizes().value(0);
        if (width <= 0)
            return;
        const int stored = m_stores.preferences.value(sidebarWidthKey).toInt();
        if (std::abs(width - stored) >= 1)
            m_stores.preferences.setValue(sidebarWidthKey, width);
    });
    applyLayoutForMode();
    // Needed here because applyLayoutForMode() restores the width only when it brings the sidebar
    // back, and at the start the sidebar is already in the split.
    restoreSidebarWidth();
}

// A stored 0 or 150 gives 290, 300 stays 300 and 500 becomes 380. For 290 the page is given 950;
// the splitter fits both figures to the room it really has.
void ContentView::restoreSidebarWidth()
{
    const int stored = m_stores.preferences.value(sidebarWidthKey).toInt();
    const int left = stored >= sidebarMinLeft ? std::min(stored, sidebarMaxLeft) : sidebarDefaultLeft;
    m_twoPane->setSizes({left, std::max(pageMinRight, 1240 - left)});
}

// Does nothing for the mode already shown, not even update the sidebar; callers that changed
// sidebar state besides the mode call updateSidebar() themselves.
void ContentView::setMainContentMode(MainContentMode mode)
{
    if (m_mainContentMode == mode)
        return;
    m_mainContentMode = mode;
    applyLayoutForMode();
    updateSidebar();
}

QWidget* ContentView::currentPage() const
{
    QWidget* shown = m_layouts->currentWidget();
    // A page with its own columns sits directly in the outer stack; for the two-pane split the
    // answer is in the inner one.
    return shown == m_twoPane ? m_pages->currentWidget() : shown;
}

// There is one sidebar for all layouts, so it has to be in the right split view with the right
// width limits before that view is shown.
void ContentView::applyLayoutForMode()
{
    const PageRegistry::Entry* entry = m_registry.find(m_mainContentMode);
    QWidget* shown = page(m_mainContentMode);
    if (!entry || !shown)
        return;
    if (entry->layout == PageRegistry::Layout::ownColumns) {
        auto* columns = static_cast<QSplitter*>(shown);
        m_sidebar->setMinimumWidth(entry->sidebarMinWidth);
        m_sidebar->setMaximumWidth(entry->sidebarMaxWidth);
        // Inserting takes the sidebar out of the split view it was in. If it is in this one
        // already, it just stays first.
        columns->insertWidget(0, m_sidebar);
        QList<int> sizes = entry->columnWidths;
        int used = 0;
        for (const int size : std::as_const(sizes))
            used += size;
        // columnWidths leaves out the last column, which gets the rest but no less than 300:
        // widths of 300 and 450 in a window of 1200 leave 450, in one of 1000 they leave 250 and
        // it gets 300.
        sizes.append(std::max(300, width() - used));
        columns->setSizes(sizes);
        m_layouts->setCurrentWidget(columns);
        return;
    }
    m_sidebar->setMinimumWidth(sidebarMinLeft);
    m_sidebar->setMaximumWidth(sidebarMaxLeft);
    // The index is -1 while another page has the sidebar. When it is here already, its width is
    // left alone, so moving between two-pane pages does not resize it.
    if (m_twoPane->indexOf(m_sidebar) != 0) {
        m_twoPane->insertWidget(0, m_sidebar);
        restoreSidebarWidth();
    }
    m_layouts->setCurrentWidget(m_twoPane);
    m_pages->setCurrentWidget(shown);
}

// ---------------------------------------------------------------------------
// Page moves

void ContentView::openArchiveLibrary()
{
    ArchiveLibraryStartupLog::mark(QStringLiteral("openArchiveLibrary start cachedEntriesBefore=%1")
                                       .arg(m_stores.library.archivedEntries().size()));
    // Asked for before the switch, so the entry counts of the two log marks show what the loading
    // added.
    m_stores.library.loadCachedArchiveLibraryIfNeeded();
    m_stores.operations.loadEmailArchiveIndex(false);
    setMainContentMode(MainContentMode::archiveLibrary);
    ArchiveLibraryStartupLog::mark(QStringLiteral("openArchiveLibrary switched cachedEntriesAfter=%1")
                                       .arg(m_stores.library.archivedEntries().size()));
}

void ContentView::openOrganizeHome()
{
    MailPerformanceLog::mark(QStringLiteral("[HangTrace] openOrganizeHome (sidebar 归档邮件页)"));
    m_stores.scan.run().loadCachedScanIfNeeded(false);
    setMainContentMode(MainContentMode::organize);
}

void ContentView::openArchivedOverview()
{
    m_stores.scan.run().loadCachedScanIfNeeded(false);
    setMainContentMode(MainContentMode::archivedOverview);
}

void ContentView::openScanResults()
{
    m_stores.scan.run().loadCachedScanIfNeeded(false);
    setMainContentMode(MainContentMode::scanResults);
}

// One command both starts and stops: during a scan it cancels, and the page and the panels stay as
// they are.
void ContentView::startScanFromSidebar()
{
    if (m_stores.scan.run().state().isScanning()) {
        m_stores.scan.run().cancelScan();
        return;
    }
    m_accountsExpanded = false;
    m_rangeExpanded = false;
    m_stores.scan.run().scan();
    setMainContentMode(MainContentMode::scanResults);
    // Called again because setMainContentMode() returns early when the scan results are already
    // shown, and the folded panels would not appear.
    updateSidebar();
}

// Starts and cancels like startScanFromSidebar(), but ends on the organize page.
void ContentView::refreshAllMailDataFromHome()
{
    if (m_stores.scan.run().state().isScanning()) {
        m_stores.scan.run().cancelScan();
        return;
    }
    m_accountsExpanded = false;
    m_rangeExpanded = false;
    m_stores.scan.run().refreshAllMailData();
    setMainContentMode(MainContentMode::organize);
    // Needed for the folded panels when the organize page was already open.
    updateSidebar();
}

// ---------------------------------------------------------------------------
// The confirmation sheet and the yearly distribution sheet

void ContentView::openArchiveSettings(bool autoContinueAfterArchive, bool compact)
{
    // The sheet's callbacks hold this guarded pointer and check it, as the host can be deleted
    // before they are called.
    QPointer<SheetHost> host = m_archiveSheetHost;
    const ArchiveSettingsView::Stores stores {m_stores.runs, m_stores.destinations, m_stores.scan.list(),
                                              m_stores.homeDirectory};
    m_archiveSheetHost->open(L("确认归档"), QSize(480, 440), {},
                             [host, stores, autoContinueAfterArchive, compact]() -> QWidget* {
                                 return new ArchiveSettingsView(
                                     stores,
                                     [host] {
                                         if (host)
                                             host->close();
                                     },
                                     [host, autoContinueAfterArchive](const EmailArchiveRunResult& result) {
                                         // A cancelled run leaves the sheet open even when it was
                                         // to close by itself.
                                         if (autoContinueAfterArchive && !result.wasCancelled && host)
                                             host->close();
                                     },
                                     compact);
                             });
}

void ContentView::showYearlyDistribution()
{
    setShowingYearlyDistribution(true);
}

// Opening and closing both pass through here, so m_yearlySheet says whether a sheet is up. Asking
// for a second one while it is shown changes nothing.
void ContentView::setShowingYearlyDistribution(bool showing)
{
    if (!showing) {
        m_yearlySheetHost->close();
        m_yearlySheet = nullptr;
        return;
    }
    if (m_yearlySheet)
        return;
    QPointer<ContentView> self(this);
    // Created before the host opens, because its title and size are arguments of open(); the
    // function given last merely hands it over.
    auto* sheet = new YearlyDistributionView(
        m_stores.scan.statistics().yearStats(),
        [self](int year) {
            if (!self)
                return;
            // The year is set before the filter is switched on, so the filter never works with the
            // previous year.
            self->m_stores.scan.list().setYearCutoff(year);
            self->m_stores.scan.list().setOnlyBeforeCutoff(true);
            self->setShowingYearlyDistribution(false);
        },
        [self] {
            if (self)
                self->setShowingYearlyDistribution(false);
        });
    sheet->setScannedMessageCount(m_stores.scan.list().messages().size());
    m_yearlySheet = sheet;
    // The sheet can also be closed without going through setShowingYearlyDistribution().
    // Forgetting it here lets the next request open a new one.
    m_yearlySheetHost->open(sheet->windowTitle(), sheet->size(), [self] {
        if (self)
            self->m_yearlySheet = nullptr;
    }, [sheet] { return sheet; });
}

YearlyDistributionView* ContentView::yearlyDistributionSheet() const
{
    return m_yearlySheet;
}

// ---------------------------------------------------------------------------
// Start-up work and change handlers

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window gets this event each time it is shown again; the work is for the first time only.
    if (!m_didKickOffStartupWork)
        runStartupWork();
}

void ContentView::runStartupWork()
{
    // Set before anything else, so that a further show event during this work cannot start it
    // twice.
    m_didKickOffStartupWork = true;
    ArchiveLibraryStartupLog::mark(QStringLiteral("ContentView onAppear mode=%1 entries=%2")
                                       .arg(toString(m_mainContentMode))
                                       .arg(m_stores.library.archivedEntries().size()));
    m_stores.library.loadCachedArchiveLibraryIfNeeded();
    rebuildArchiveSidebarStats();
    m_stores.scan.run().loadCachedScanIfNeeded(false);
    // The answer may arrive when this view is gone, so the callback checks the guarded pointer.
    QPointer<ContentView> self(this);
    m_stores.operations.offerConfigBackupOnFreshLaunch(
        [self](CorvaneConfigBackup backup, const ConfigurationBackups::Application& application) {
            if (self)
                self->setPendingRestoreBackup(backup, application);
        });
    // The change handler reacts to a later change and would miss access that was already lacking
    // when it was connected. The timer lets the show event finish before the alert opens over the
    // window.
    if (m_stores.scan.run().needsFullDiskAccess())
        QTimer::singleShot(0, this, &ContentView::showFullDiskAccessAlert);
}

void ContentView::connectChangeHandlers()
{
    const ScanRunStore& run = m_stores.scan.run();
    // The value at the start is the one to compare with; if it is already true, runStartupWork()
    // raises the alert.
    m_lastNeedsFullDiskAccess = run.needsFullDiskAccess();
    // The state signals every write, equal or not: only a change to true raises the alert.
    connect(&run, &ScanRunStore::needsFullDiskAccessChanged, this, [this] {
        const bool needed = m_stores.scan.run().needsFullDiskAccess();
        // Of the values false, true, true, false, true, the first and the last true raise the
        // alert; the repeated one does not.
        const bool raised = needed && !m_lastNeedsFullDiskAccess;
        m_lastNeedsFullDiskAccess = needed;
        if (raised && !m_showFullDiskAccessAlert)
            showFullDiskAccessAlert();
    });
    // The first scan results fold the sidebar's panels away (once, when the
    // list stops being empty); the sidebar follows its stores by itself.
    connect(&m_stores.scan.list(), &ScanListStore::messagesChanged, this, [this] {
        const bool hasMessages = !m_stores.scan.list().messages().isEmpty();
        if (hasMessages && !m_hadMessages) {
            m_accountsExpanded = false;
            m_rangeExpanded = false;
            m_sidebarFacts.schedule();
        }
        // Noted on each signal, so a list that was emptied and fills again folds the panels again.
        m_hadMessages = hasMessages;
    });
}

// Both the start-up work and the change handler can get here, and an alert that is still there is
// not joined by a second one.
void ContentView::showFullDiskAccessAlert()
{
    if (m_fullDiskAccessAlert)
        return;
    m_showFullDiskAccessAlert = true;
    const SidebarRules::FullDiskAccessAlert content = SidebarRules::fullDiskAccessAlert(
        StateBridge::privacySettingsOffer(m_stores.mailRootURL, m_stores.homeDirectory, true));
    auto* alert = Widgets::alert(this, "fullDiskAccessAlert", AlertSheet::Icon::warning, content.title, content.text);
    // The settings button exists only when the texts offer one. Without it the dismiss button
    // takes over the accept role and is the default, so the alert always has one.
    QPushButton* settings = content.settingsButton ? alert->addButton(*content.settingsButton, AlertSheet::Role::accept)
                                                   : nullptr;
    QPushButton* dismiss = alert->addButton(content.dismissButton,
                                            settings ? AlertSheet::Role::reject : AlertSheet::Role::accept);
    alert->setDefaultButton(settings ? settings : dismiss);
    // A null `settings` is ruled out first, so closing the alert without choosing a button cannot
    // open the settings.
    connect(alert, &AlertSheet::finished, this, [this, alert, settings] {
        if (settings && alert->clickedButton() == settings)
            StateBridge::openPrivacySettings(m_stores.mailRootURL, this);
        m_showFullDiskAccessAlert = false;
    });
    m_fullDiskAccessAlert = alert;
    alert->open();
}
