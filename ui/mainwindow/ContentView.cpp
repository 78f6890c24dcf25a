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
#include <QMessageBox>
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
constexpr int sidebarDefaultLeft = 290;
constexpr int pageMinRight = 560;

} // namespace

ContentView::ContentView(CorvaneEnvironment environment, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(std::make_unique<CorvaneViewModel>(std::move(environment)))
{
    setObjectName(QStringLiteral("contentView"));
    // The window's content is never smaller than 1000 × 560, its pages 980 × 640.
    setMinimumSize(1000, 640);
    m_archiveSheetHost = new SheetHost(this, this);
    m_yearlySheetHost = new SheetHost(this, this);
    m_cachedArchiveLibrarySummary = L("归档后在此查看");
    buildLayout();
    connectChangeHandlers();
    connectBackupCommands();
    m_hadMessages = !m_viewModel->messages().isEmpty();
    refreshSidebar();
    refreshPages();
}

ContentView::~ContentView()
{
    // The hosted sheets refer to the state object; they go first.
    delete m_archiveSheetHost;
    m_archiveSheetHost = nullptr;
    delete m_yearlySheetHost;
    m_yearlySheetHost = nullptr;
}

// ---------------------------------------------------------------------------
// Layout and pages

void ContentView::buildLayout()
{
    auto* outer = Widgets::column(0, this);
    m_layouts = new QStackedWidget(this);
    outer->addWidget(m_layouts);

    m_sidebar = buildSidebar();

    m_twoPane = new QSplitter(Qt::Horizontal, m_layouts);
    m_twoPane->setObjectName(QStringLiteral("twoPaneSplit"));
    m_twoPane->setChildrenCollapsible(false);
    m_twoPane->setHandleWidth(1);
    m_twoPane->addWidget(m_sidebar);
    m_pages = new QStackedWidget(m_twoPane);
    m_pages->setObjectName(QStringLiteral("pages"));
    m_pages->setMinimumWidth(pageMinRight);
    // The library page stays alive behind the other pages of this layout, so
    // its search, selection and scroll position survive page changes.
    m_libraryPage = makePlaceholderPage("archiveLibraryPage", L("邮件库"),
                                        L("归档后的邮件在这里浏览、搜索和预览。这一页将在后续版本中提供。"));
    m_organizePage = makeOrganizePage();
    m_overviewPage = makePlaceholderPage("archivedOverviewPage", L("已归档概览"),
                                         L("按账号查看已归档的邮件和 Mail 中原件的状态。这一页将在后续版本中提供。"));
    m_pages->addWidget(m_libraryPage);
    m_pages->addWidget(m_organizePage);
    m_pages->addWidget(m_overviewPage);
    m_twoPane->addWidget(m_pages);
    m_twoPane->setStretchFactor(1, 1);
    m_layouts->addWidget(m_twoPane);

    m_threeColumn = new QSplitter(Qt::Horizontal, m_layouts);
    m_threeColumn->setObjectName(QStringLiteral("threeColumnSplit"));
    m_threeColumn->setChildrenCollapsible(false);
    m_threeColumn->setHandleWidth(1);
    m_scanResultsList = makeScanResultsPage();
    m_scanResultsList->findChild<QFrame*>()->setFixedWidth(340);
    m_scanResultsList->setMinimumWidth(390);
    m_scanResultsList->setMaximumWidth(620);
    m_scanResultsDetail = makePlaceholderPage("messageDetailPage", L("邮件详情"),
                                              L("选中一封邮件后在这里查看它的详情。这一栏将在后续版本中提供。"));
    m_threeColumn->addWidget(m_scanResultsList);
    m_scanResultsDetail->findChild<QFrame*>()->setFixedWidth(360);
    m_threeColumn->addWidget(m_scanResultsDetail);
    m_threeColumn->setStretchFactor(1, 1);
    m_layouts->addWidget(m_threeColumn);

    connect(m_twoPane, &QSplitter::splitterMoved, this, [this] {
        const int width = m_twoPane->sizes().value(0);
        if (width <= 0)
            return;
        const int stored = m_viewModel->preferences().value(sidebarWidthKey).toInt();
        if (std::abs(width - stored) >= 1)
            m_viewModel->preferences().setValue(sidebarWidthKey, width);
    });
    applyLayoutForMode();
    restoreSidebarWidth();
}

void ContentView::restoreSidebarWidth()
{
    const int stored = m_viewModel->preferences().value(sidebarWidthKey).toInt();
    const int left = stored >= sidebarMinLeft ? std::min(stored, sidebarMaxLeft) : sidebarDefaultLeft;
    m_twoPane->setSizes({left, std::max(pageMinRight, 1240 - left)});
}

QWidget* ContentView::makePlaceholderPage(const char* objectName, const QString& title, const QString& text)
{
    auto* page = new QWidget(this);
    page->setObjectName(QString::fromLatin1(objectName));
    page->setProperty("twRole", QStringLiteral("page"));
    page->setAttribute(Qt::WA_StyledBackground, true);
    auto* stack = Widgets::column(12, page);
    Widgets::setPadding(stack, 40, 40, 40, 40);
    stack->addStretch(1);
    auto* card = Widgets::card("placeholder", page);
    auto* cardStack = Widgets::column(10, card);
    Widgets::setPadding(cardStack, 32, 28, 32, 28);
    auto* heading = Widgets::label(title, "title2");
    heading->setAlignment(Qt::AlignCenter);
    cardStack->addWidget(heading);
    auto* body = Widgets::label(text, "subheadline", "secondary");
    body->setObjectName(QStringLiteral("placeholderText"));
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignCenter);
    cardStack->addWidget(body);
    card->setFixedWidth(520);
    stack->addWidget(card, 0, Qt::AlignHCenter);
    stack->addStretch(2);
    return page;
}

QWidget* ContentView::makeOrganizePage()
{
    auto* page = new OrganizePage(*m_viewModel);
    connect(page, &OrganizePage::archiveConfirmationRequested, this, [this] { openArchiveSettings(true, true); });
    connect(page, &OrganizePage::chooseDestinationRequested, this,
            [this] { StateBridge::chooseTransferDestination(*m_viewModel, this); });
    connect(page, &OrganizePage::openLibraryRequested, this, &ContentView::openArchiveLibrary);
    connect(page, &OrganizePage::startScanRequested, this, &ContentView::startScanFromSidebar);
    connect(page, &OrganizePage::refreshAllRequested, this, &ContentView::refreshAllMailDataFromHome);
    return page;
}

QWidget* ContentView::makeScanResultsPage()
{
    QWidget* page = makePlaceholderPage("scanResultsPage", L("扫描结果"),
                                        L("扫描到的邮件列表将在后续版本中显示在这里。"));
    auto* card = page->findChild<QFrame*>();
    auto* cardStack = qobject_cast<QVBoxLayout*>(card->layout());
    m_scanResultsSummary = Widgets::label(QString(), "callout");
    m_scanResultsSummary->setObjectName(QStringLiteral("scanResultsSummary"));
    m_scanResultsSummary->setAlignment(Qt::AlignCenter);
    m_scanResultsSummary->setWordWrap(true);
    cardStack->addWidget(m_scanResultsSummary);
    return page;
}

void ContentView::setMainContentMode(MainContentMode mode)
{
    if (m_mainContentMode == mode)
        return;
    m_mainContentMode = mode;
    applyLayoutForMode();
    refreshSidebar();
    refreshPages();
}

void ContentView::applyLayoutForMode()
{
    if (m_mainContentMode == MainContentMode::scanResults) {
        m_sidebar->setMinimumWidth(260);
        m_sidebar->setMaximumWidth(380);
        m_threeColumn->insertWidget(0, m_sidebar);
        m_threeColumn->setSizes({320, 480, std::max(300, width() - 800)});
        m_layouts->setCurrentWidget(m_threeColumn);
        return;
    }
    m_sidebar->setMinimumWidth(sidebarMinLeft);
    m_sidebar->setMaximumWidth(sidebarMaxLeft);
    if (m_twoPane->indexOf(m_sidebar) != 0) {
        m_twoPane->insertWidget(0, m_sidebar);
        restoreSidebarWidth();
    }
    m_layouts->setCurrentWidget(m_twoPane);
    switch (m_mainContentMode) {
    case MainContentMode::organize: m_pages->setCurrentWidget(m_organizePage); break;
    case MainContentMode::archivedOverview: m_pages->setCurrentWidget(m_overviewPage); break;
    default: m_pages->setCurrentWidget(m_libraryPage); break;
    }
}

void ContentView::refreshPages()
{
    CorvaneViewModel& model = *m_viewModel;
    const qsizetype scanned = model.messages().size();
    const auto* libraryText = m_libraryPage->findChild<QLabel*>(QStringLiteral("placeholderText"));
    Q_UNUSED(libraryText);
    if (m_organizeSummary) {
        QStringList lines;
        if (scanned == 0) {
            lines << (model.state().isScanning() ? L("正在扫描 Mail…") : L("还没有扫描结果。点击“扫描 Mail”读取本机邮件。"));
        } else {
            lines << L("已扫描 %@ 封邮件，%@ 封可以归档。",
                       {QLocale().toString(scanned), QLocale().toString(model.archiveCandidateCount())});
        }
        lines << L("归档位置：%@", ArchiveSheetRules::destinationName(model.transferDestinationURL()));
        m_organizeSummary->setText(lines.join(QLatin1Char('\n')));
    }
    if (m_scanResultsSummary) {
        const MailScanSummary& summary = model.summary();
        QString text = model.state().isScanning()
            ? model.state().text()
            : L("共 %@ 封邮件，%@ · %@",
                {QLocale().toString(scanned), CorvaneFormatters::byteCount(model.mailMessageSummary().bytes), rangeSummary()});
        if (model.state().kind() == MailScanState::Case::failed)
            text = model.state().text();
        Q_UNUSED(summary);
        m_scanResultsSummary->setText(text);
    }
}

// ---------------------------------------------------------------------------
// Page moves

void ContentView::openArchiveLibrary()
{
    ArchiveLibraryStartupLog::mark(QStringLiteral("openArchiveLibrary start cachedEntriesBefore=%1").arg(m_viewModel->archivedEntries().size()));
    StateBridge::loadCachedArchiveLibraryIfNeeded(*m_viewModel);
    m_viewModel->loadEmailArchiveIndex(false);
    setMainContentMode(MainContentMode::archiveLibrary);
    ArchiveLibraryStartupLog::mark(QStringLiteral("openArchiveLibrary switched cachedEntriesAfter=%1").arg(m_viewModel->archivedEntries().size()));
}

void ContentView::openOrganizeHome()
{
    MailPerformanceLog::mark(QStringLiteral("[HangTrace] openOrganizeHome (sidebar 归档邮件页)"));
    m_viewModel->loadCachedScanIfNeeded(false);
    setMainContentMode(MainContentMode::organize);
}

void ContentView::openArchivedOverview()
{
    m_viewModel->loadCachedScanIfNeeded(false);
    setMainContentMode(MainContentMode::archivedOverview);
}

void ContentView::startScanFromSidebar()
{
    if (m_viewModel->state().isScanning()) {
        m_viewModel->cancelScan();
        return;
    }
    m_accountsExpanded = false;
    m_rangeExpanded = false;
    m_viewModel->scan();
    setMainContentMode(MainContentMode::scanResults);
    refreshSidebar();
}

void ContentView::refreshAllMailDataFromHome()
{
    if (m_viewModel->state().isScanning()) {
        m_viewModel->cancelScan();
        return;
    }
    m_accountsExpanded = false;
    m_rangeExpanded = false;
    m_viewModel->refreshAllMailData();
    setMainContentMode(MainContentMode::organize);
    refreshSidebar();
}

// ---------------------------------------------------------------------------
// The confirmation sheet and the yearly distribution sheet

void ContentView::openArchiveSettings(bool autoContinueAfterArchive, bool compact)
{
    QPointer<SheetHost> host = m_archiveSheetHost;
    CorvaneViewModel* model = m_viewModel.get();
    m_archiveSheetHost->open(L("确认归档"), QSize(480, 440), {}, [host, model, autoContinueAfterArchive, compact]() -> QWidget* {
        return new ArchiveSettingsView(
            *model,
            [host] {
                if (host)
                    host->close();
            },
            [host, autoContinueAfterArchive](const EmailArchiveRunResult& result) {
                if (autoContinueAfterArchive && !result.wasCancelled && host)
                    host->close();
            },
            compact);
    });
}

void ContentView::sendToArchiveSettings(const QSet<QString>& messageIDs)
{
    if (messageIDs.isEmpty())
        return;
    if (!m_viewModel->transferDestinationURL()) {
        StateBridge::chooseTransferDestination(*m_viewModel, this);
        return;
    }
    m_viewModel->setSelectedArchiveMessageIDs(messageIDs);
    openArchiveSettings(true, true);
}

void ContentView::showYearlyDistribution()
{
    setShowingYearlyDistribution(true);
}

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
    auto* sheet = new YearlyDistributionView(
        m_viewModel->yearStats(),
        [self](int year) {
            if (!self)
                return;
            self->m_viewModel->setYearCutoff(year);
            self->m_viewModel->setOnlyBeforeCutoff(true);
            self->setShowingYearlyDistribution(false);
        },
        [self] {
            if (self)
                self->setShowingYearlyDistribution(false);
        });
    sheet->setScannedMessageCount(m_viewModel->messages().size());
    m_yearlySheet = sheet;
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
    if (!m_didKickOffStartupWork)
        runStartupWork();
}

void ContentView::runStartupWork()
{
    m_didKickOffStartupWork = true;
    ArchiveLibraryStartupLog::mark(QStringLiteral("ContentView onAppear mode=%1 entries=%2")
                                       .arg(toString(m_mainContentMode))
                                       .arg(m_viewModel->archivedEntries().size()));
    StateBridge::loadCachedArchiveLibraryIfNeeded(*m_viewModel);
    rebuildArchiveSidebarStats();
    m_viewModel->loadCachedScanIfNeeded(false);
    QPointer<ContentView> self(this);
    StateBridge::offerConfigBackupOnFreshLaunch(*m_viewModel, [self](CorvaneConfigBackup backup) {
        if (self)
            self->setPendingRestoreBackup(backup);
    });
    if (m_viewModel->needsFullDiskAccess())
        QTimer::singleShot(0, this, &ContentView::showFullDiskAccessAlert);
}

void ContentView::connectChangeHandlers()
{
    CorvaneViewModel* model = m_viewModel.get();
    m_lastNeedsFullDiskAccess = model->needsFullDiskAccess();
    // The state signals every write, equal or not: only a change to true raises the alert.
    connect(model, &CorvaneViewModel::needsFullDiskAccessChanged, this, [this] {
        const bool needed = m_viewModel->needsFullDiskAccess();
        const bool raised = needed && !m_lastNeedsFullDiskAccess;
        m_lastNeedsFullDiskAccess = needed;
        if (raised && !m_showFullDiskAccessAlert)
            showFullDiskAccessAlert();
    });
    connect(model, &CorvaneViewModel::archivedEntriesChanged, this, [this] {
        if (m_viewModel->archivedEntries().size() != m_lastArchivedEntryCount)
            rebuildArchiveSidebarStats();
        refreshPages();
    });
    connect(model, &CorvaneViewModel::messagesChanged, this, [this] {
        const bool hasMessages = !m_viewModel->messages().isEmpty();
        if (hasMessages && !m_hadMessages) {
            m_accountsExpanded = false;
            m_rangeExpanded = false;
        }
        m_hadMessages = hasMessages;
        refreshSidebar();
        refreshPages();
    });
    for (auto signal : {&CorvaneViewModel::stateChanged, &CorvaneViewModel::cacheLoadedAtChanged,
                        &CorvaneViewModel::availableAccountsChanged, &CorvaneViewModel::selectedAccountPrefixesChanged,
                        &CorvaneViewModel::accountLoadFailureMessageChanged, &CorvaneViewModel::onlyBeforeCutoffChanged,
                        &CorvaneViewModel::yearCutoffChanged, &CorvaneViewModel::libraryLocationFilterChanged,
                        &CorvaneViewModel::libraryAccountFilterChanged, &CorvaneViewModel::libraryMailboxFilterChanged})
        connect(model, signal, this, &ContentView::refreshSidebar);
    for (auto signal : {&CorvaneViewModel::stateChanged, &CorvaneViewModel::archiveCandidateCountChanged,
                        &CorvaneViewModel::transferDestinationURLChanged, &CorvaneViewModel::summaryChanged})
        connect(model, signal, this, &ContentView::refreshPages);
}

void ContentView::showFullDiskAccessAlert()
{
    if (m_fullDiskAccessAlert)
        return;
    m_showFullDiskAccessAlert = true;
    const SidebarRules::FullDiskAccessAlert content =
        SidebarRules::fullDiskAccessAlert(StateBridge::privacySettingsOffer(*m_viewModel));
    auto* alert = Widgets::alert(this, "fullDiskAccessAlert", QMessageBox::Warning, content.title, content.text);
    QPushButton* settings = content.settingsButton ? alert->addButton(*content.settingsButton, QMessageBox::AcceptRole)
                                                   : nullptr;
    QPushButton* dismiss = alert->addButton(content.dismissButton,
                                            settings ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    alert->setDefaultButton(settings ? settings : dismiss);
    connect(alert, &QMessageBox::finished, this, [this, alert, settings] {
        if (settings && alert->clickedButton() == settings)
            StateBridge::openPrivacySettings(*m_viewModel, this);
        m_showFullDiskAccessAlert = false;
    });
    m_fullDiskAccessAlert = alert;
    alert->open();
}
