#include "ui/mainwindow/ContentView.h"

#include "ui/mainwindow/SidebarRules.h"
#include "ui/mainwindow/SidebarViews.h"
#include "ui/mainwindow/StateBridge.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"

#include "platform/Localization.h"

#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

QWidget* ContentView::buildSidebar()
{
    auto* sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setProperty("twRole", QStringLiteral("sidebar"));
    sidebar->setAttribute(Qt::WA_StyledBackground, true);
    auto* column = Widgets::column(0, sidebar);

    auto* header = new QWidget(sidebar);
    auto* headerStack = Widgets::column(4, header);
    Widgets::setPadding(headerStack, 20, 30, 20, 10);
    headerStack->addWidget(Widgets::label(L("Mail 邮件库"), "title2"));
    auto* tagline = Widgets::label(L("找历史邮件，偶尔清理 Mail 空间"), "subheadline", "secondary");
    tagline->setWordWrap(true);
    headerStack->addWidget(tagline);
    column->addWidget(header);
    column->addWidget(Widgets::divider(sidebar));

    auto* scroll = new QScrollArea(sidebar);
    scroll->setObjectName(QStringLiteral("sidebarScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* stack = Widgets::column(18, content);
    Widgets::setPadding(stack, 20, 20, 20, 20);

    auto* workspace = new SidebarSection(L("工作区"), content);
    m_libraryRow = new SidebarNavRow(L("邮件库"), QStringLiteral("books.vertical"), Style::accent(), workspace);
    m_libraryRow->setObjectName(QStringLiteral("libraryRow"));
    connect(m_libraryRow, &QAbstractButton::clicked, this, [this] {
        m_viewModel->setLibraryLocationFilter(std::nullopt);
        m_viewModel->setLibraryAccountFilter(std::nullopt);
        m_viewModel->setLibraryMailboxFilter(std::nullopt);
        openArchiveLibrary();
    });
    workspace->addItem(m_libraryRow);
    m_organizeRow = new SidebarNavRow(L("归档邮件"), QStringLiteral("archivebox"), Style::accent(), workspace);
    m_organizeRow->setObjectName(QStringLiteral("organizeRow"));
    connect(m_organizeRow, &QAbstractButton::clicked, this, &ContentView::openOrganizeHome);
    workspace->addItem(m_organizeRow);
    m_overviewRow = new SidebarNavRow(L("已归档概览"), QStringLiteral("chart.bar.doc.horizontal"), Style::accent(), workspace);
    m_overviewRow->setObjectName(QStringLiteral("overviewRow"));
    connect(m_overviewRow, &QAbstractButton::clicked, this, &ContentView::openArchivedOverview);
    workspace->addItem(m_overviewRow);
    stack->addWidget(workspace);

    m_scanSection = new SidebarSection(L("扫描条件"), content);
    m_scanSection->setObjectName(QStringLiteral("scanSection"));

    m_accountsContent = new QWidget(m_scanSection);
    auto* accountsStack = Widgets::column(0, m_accountsContent);
    m_accountPicker = new AccountPickerSection(m_accountsContent);
    connect(m_accountPicker, &AccountPickerSection::selectionRequested, this,
            [this](const QSet<QString>& selection) { m_viewModel->setSelectedAccountPrefixes(selection); });
    accountsStack->addWidget(m_accountPicker);
    m_accessBlock = new QWidget(m_accountsContent);
    m_accessBlock->setObjectName(QStringLiteral("accountAccessBlock"));
    auto* accessStack = Widgets::column(8, m_accessBlock);
    auto* accessTitle = Widgets::row(6);
    accessTitle->addWidget(Widgets::symbol(QStringLiteral("lock.shield"), 13, Style::orange()));
    auto* accessLabel = Widgets::label(L("需要完全磁盘访问权限"), "caption", "warning");
    Widgets::setWeight(accessLabel, "semibold");
    accessTitle->addWidget(accessLabel, 1);
    accessStack->addLayout(accessTitle);
    m_accessText = Widgets::label(QString(), "caption", "secondary");
    m_accessText->setWordWrap(true);
    accessStack->addWidget(m_accessText);
    m_accessButtons = new QWidget(m_accessBlock);
    auto* accessButtons = Widgets::row(8, m_accessButtons);
    accessButtons->setContentsMargins(0, 0, 0, 0);
    auto* openSettings = Widgets::button(L("打开权限设置"), QStringLiteral("gearshape"), "small", m_accessBlock);
    connect(openSettings, &QPushButton::clicked, this, [this] { StateBridge::openPrivacySettings(*m_viewModel, this); });
    accessButtons->addWidget(openSettings);
    auto* revealApp = Widgets::button(L("显示本 App"), QStringLiteral("app.dashed"), "small", m_accessBlock);
    connect(revealApp, &QPushButton::clicked, this, [] { StateBridge::revealAppInFinder(); });
    accessButtons->addWidget(revealApp);
    accessButtons->addStretch(1);
    accessStack->addWidget(m_accessButtons);
    accountsStack->addWidget(m_accessBlock);
    m_accountsLoading = new QWidget(m_accountsContent);
    m_accountsLoading->setObjectName(QStringLiteral("accountsLoading"));
    auto* loadingRow = Widgets::row(8, m_accountsLoading);
    loadingRow->addWidget(Widgets::busyIndicator(14, m_accountsLoading));
    loadingRow->addWidget(Widgets::label(L("正在读取邮箱列表…"), "caption", "secondary"), 1);
    accountsStack->addWidget(m_accountsLoading);
    m_accountsPanel = new SidebarDisclosure(L("邮箱"), QStringLiteral("envelope"), m_accountsContent, m_scanSection);
    m_accountsPanel->setObjectName(QStringLiteral("accountsPanel"));
    connect(m_accountsPanel, &SidebarDisclosure::expandedChanged, this, [this](bool expanded) { m_accountsExpanded = expanded; });
    m_scanSection->addItem(m_accountsPanel);

    m_rangeCard = new ScanRangeCard(SidebarRules::earliestScanYear, m_scanSection);
    connect(m_rangeCard, &ScanRangeCard::onlyBeforeCutoffRequested, this, [this](bool on) { m_viewModel->setOnlyBeforeCutoff(on); });
    connect(m_rangeCard, &ScanRangeCard::yearCutoffRequested, this, [this](int year) { m_viewModel->setYearCutoff(year); });
    auto* rangeContent = new QWidget(m_scanSection);
    auto* rangeStack = Widgets::column(6, rangeContent);
    rangeStack->addWidget(m_rangeCard);
    auto* yearly = Widgets::button(L("查看邮件体积年度分布"), "link", rangeContent);
    yearly->setObjectName(QStringLiteral("yearlyDistributionLink"));
    connect(yearly, &QPushButton::clicked, this, &ContentView::showYearlyDistribution);
    rangeStack->addWidget(yearly, 0, Qt::AlignLeft);
    m_yearlyLink = yearly;
    m_rangePanel = new SidebarDisclosure(L("扫描范围"), QStringLiteral("calendar"), rangeContent, m_scanSection);
    m_rangePanel->setObjectName(QStringLiteral("rangePanel"));
    connect(m_rangePanel, &SidebarDisclosure::expandedChanged, this, [this](bool expanded) { m_rangeExpanded = expanded; });
    m_scanSection->addItem(m_rangePanel);

    m_scanningIndicator = new ScanningIndicator([this] { m_viewModel->cancelScan(); }, m_scanSection);
    m_scanSection->addItem(m_scanningIndicator);
    m_scanStatus = new ScanStatusView([this] { StateBridge::openPrivacySettings(*m_viewModel, this); },
                                      [] { StateBridge::revealAppInFinder(); }, m_scanSection);
    m_scanSection->addItem(m_scanStatus);
    stack->addWidget(m_scanSection);
    stack->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    return sidebar;
}

QString ContentView::accountSummary() const
{
    return SidebarRules::accountSummary(m_viewModel->availableAccounts(), m_viewModel->selectedAccountPrefixes());
}

QString ContentView::rangeSummary() const
{
    return SidebarRules::rangeSummary(m_viewModel->onlyBeforeCutoff(), m_viewModel->yearCutoff());
}

bool ContentView::isScanContextVisible() const
{
    return SidebarRules::isScanContextVisible(m_mainContentMode, m_viewModel->state().isScanning());
}

bool ContentView::shouldShowScanStatusInSidebar() const
{
    return SidebarRules::shouldShowScanStatusInSidebar(m_mainContentMode, m_viewModel->state());
}

void ContentView::rebuildArchiveSidebarStats()
{
    m_lastArchivedEntryCount = m_viewModel->archivedEntries().size();
    m_cachedArchiveLibrarySummary = SidebarRules::archiveLibrarySummary(m_viewModel->archivedEntries());
    if (m_libraryRow)
        m_libraryRow->setSubtitle(m_cachedArchiveLibrarySummary);
}

void ContentView::refreshAccountsPanel()
{
    const CorvaneViewModel& model = *m_viewModel;
    const bool hasAccounts = !model.availableAccounts().isEmpty();
    const bool failed = !hasAccounts && model.accountLoadFailureMessage().has_value();
    m_accountPicker->setVisible(hasAccounts);
    if (hasAccounts)
        m_accountPicker->setAccounts(model.availableAccounts(), model.selectedAccountPrefixes());
    m_accessBlock->setVisible(failed);
    if (failed) {
        const SidebarRules::PrivacySettingsOffer offer = StateBridge::privacySettingsOffer(model);
        m_accessText->setText(SidebarRules::withPrivacyHint(*model.accountLoadFailureMessage(), offer));
        m_accessButtons->setVisible(offer.buttons);
    }
    m_accountsLoading->setVisible(!hasAccounts && !failed);
}

void ContentView::refreshSidebar()
{
    if (!m_libraryRow)
        return;
    const CorvaneViewModel& model = *m_viewModel;
    const bool anyLibraryFilter = model.libraryLocationFilter() || model.libraryAccountFilter() || model.libraryMailboxFilter();
    m_libraryRow->setSelected(SidebarRules::isLibraryRowHighlighted(m_mainContentMode, anyLibraryFilter));
    m_libraryRow->setSubtitle(m_cachedArchiveLibrarySummary);
    m_organizeRow->setSelected(m_mainContentMode == MainContentMode::organize);
    // The archiving page's own subtitle comes with that page; until then it
    // tells what the page is for.
    m_organizeRow->setSubtitle(L("扫描 Mail，挑选并归档邮件"));
    m_overviewRow->setSelected(m_mainContentMode == MainContentMode::archivedOverview);
    // The overview's groups come with its page; the archived entries give the same count until then.
    const qsizetype archived = model.archivedEntries().size();
    m_overviewRow->setSubtitle(archived == 0 ? L("归档后在此查看") : L("%@ 封已备份", QLocale().toString(archived)));

    m_scanSection->setVisible(isScanContextVisible());
    m_accountsPanel->setSubtitle(accountSummary());
    m_accountsPanel->setExpanded(m_accountsExpanded);
    refreshAccountsPanel();
    m_rangePanel->setSubtitle(rangeSummary());
    m_rangePanel->setExpanded(m_rangeExpanded);
    m_rangeCard->setValues(model.onlyBeforeCutoff(), model.yearCutoff());
    m_yearlyLink->setVisible(!model.messages().isEmpty());
    const bool scanning = model.state().isScanning();
    m_scanningIndicator->setVisible(scanning);
    m_scanStatus->setVisible(!scanning && shouldShowScanStatusInSidebar());
    m_scanStatus->setState(model.state(), model.cacheLoadedAt(), StateBridge::privacySettingsOffer(model));
}

void ContentView::setPanelsExpanded(bool accounts, bool range)
{
    m_accountsExpanded = accounts;
    m_rangeExpanded = range;
    refreshSidebar();
}
