/*
 * Builds the sidebar of the main window and keeps what it shows in step with the stores.
 * buildSidebar creates the widgets once and ties their signals to store calls or page changes;
 * sidebarFacts collects what the sidebar shows into one value, and applySidebar writes such a
 * value into the widgets. The widgets hold no state of their own that counts: a click changes a
 * store or a member such as m_accountsExpanded, and the result comes back with the next facts.
 * Code that changes one of those members therefore calls updateSidebar afterwards instead of
 * touching the widgets.
 */
#include "ui/mainwindow/ContentView.h"

#include "ui/mainwindow/OrganizeRules.h"
#include "ui/mainwindow/SidebarRules.h"
#include "ui/mainwindow/SidebarViews.h"
#include "ui/mainwindow/StateBridge.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"

#include "platform/Localization.h"
#include "platform/Paths.h"

#include <QLabel>
#include <QProgressBar>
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
    auto* headerStack = Widgets::column(Style::Space::xs, header);
    Widgets::setPadding(headerStack, Style::Space::xl, 28, Style::Space::xl, Style::Space::s);
    headerStack->addWidget(Widgets::label(L("Mail 邮件库"), "title2"));
    auto* tagline = Widgets::label(L("找历史邮件，偶尔清理 Mail 空间"), "subheadline", "secondary");
    tagline->setWordWrap(true);
    headerStack->addWidget(tagline);
    // Generated mail looks real enough to be taken for the user's own.
    if (Platform::isSampleHome()) {
        auto* sampleNote
            = Widgets::label(L("正在使用示例邮件库：这里的邮件是生成的样例，不是你的邮件。"), "caption", "secondary");
        sampleNote->setObjectName(QStringLiteral("sampleStoreNote"));
        sampleNote->setWordWrap(true);
        headerStack->addWidget(sampleNote);
    }
    column->addWidget(header);
    column->addWidget(Widgets::divider(sidebar));

    auto* scroll = new QScrollArea(sidebar);
    scroll->setObjectName(QStringLiteral("sidebarScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* stack = Widgets::column(Style::Space::l, content);
    Widgets::setPadding(stack, Style::Space::xl, Style::Space::xl, Style::Space::xl, Style::Space::xl);

    auto* workspace = new SidebarSection(L("工作区"), content);
    m_libraryRow = new SidebarNavRow(L("邮件库"), QStringLiteral("books.vertical"), Style::accent(), workspace);
    m_libraryRow->setObjectName(QStringLiteral("libraryRow"));
    // The three filters are cleared before the page opens, so the row leads to the whole library
    // and not to the last filtered view. sidebarFacts tests the same three filters for the row's
    // highlight, so a filter added to the library belongs in both places.
    connect(m_libraryRow, &QAbstractButton::clicked, this, [this] {
        m_stores.library.setLibraryLocationFilter(std::nullopt);
        m_stores.library.setLibraryAccountFilter(std::nullopt);
        m_stores.library.setLibraryMailboxFilter(std::nullopt);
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
    // While the archived bodies are indexed for the library's search (after
    // a run, for some seconds): what is done, under the rows.
    m_bodyIndexLine = new QWidget(workspace);
    m_bodyIndexLine->setObjectName(QStringLiteral("bodyIndexLine"));
    m_bodyIndexLine->setToolTip(SidebarRules::bodyIndexHelp());
    auto* indexStack = Widgets::column(Style::Space::xs, m_bodyIndexLine);
    Widgets::setPadding(indexStack, Style::Space::m, Style::Space::s, Style::Space::m, Style::Space::xs);
    auto* indexTexts = Widgets::row(Style::Space::s);
    m_bodyIndexTitle = Widgets::label(QString(), "caption", "secondary");
    indexTexts->addWidget(m_bodyIndexTitle, 1);
    m_bodyIndexDetail = Widgets::label(QString(), "caption", "secondary");
    m_bodyIndexDetail->setObjectName(QStringLiteral("bodyIndexDetail"));
    indexTexts->addWidget(m_bodyIndexDetail);
    indexStack->addLayout(indexTexts);
    m_bodyIndexBar = new QProgressBar(m_bodyIndexLine);
    // Percent steps. applySidebar changes this range to 0 to 0 while the index is being prepared
    // and back again afterwards.
    m_bodyIndexBar->setRange(0, 100);
    m_bodyIndexBar->setTextVisible(false);
    indexStack->addWidget(m_bodyIndexBar);
    // Hidden from the start, because its labels are empty until applySidebar receives facts with a
    // body index value.
    m_bodyIndexLine->hide();
    workspace->addItem(m_bodyIndexLine);
    stack->addWidget(workspace);

    m_scanSection = new SidebarSection(L("扫描条件"), content);
    m_scanSection->setObjectName(QStringLiteral("scanSection"));

    // The panel's content holds three alternatives stacked in one column: the account picker, the
    // access block and the loading row. applyAccountsPanel shows exactly one of them at a time.
    m_accountsContent = new QWidget(m_scanSection);
    auto* accountsStack = Widgets::column(0, m_accountsContent);
    m_accountPicker = new AccountPickerSection(m_accountsContent);
    // The picker asks for a selection and the scan run store keeps it. What the picker then shows
    // comes back through setAccounts, with the prefixes read from the store.
    connect(m_accountPicker, &AccountPickerSection::selectionRequested, this,
            [this](const QSet<QString>& selection) { m_stores.scan.run().setSelectedAccountPrefixes(selection); });
    accountsStack->addWidget(m_accountPicker);
    m_accessBlock = new QWidget(m_accountsContent);
    m_accessBlock->setObjectName(QStringLiteral("accountAccessBlock"));
    auto* accessStack = Widgets::column(Style::Space::s, m_accessBlock);
    auto* accessTitle = Widgets::row(Style::Space::s);
    // Its symbol follows the failure, set with the block's other facts.
    m_accessSymbol = Widgets::symbol(QStringLiteral("lock.shield"), 13, Style::orange());
    m_accessSymbol->setObjectName(QStringLiteral("accountAccessSymbol"));
    accessTitle->addWidget(m_accessSymbol);
    // Its text is the failure's own, set with the block's other facts.
    m_accessTitle = Widgets::label(QString(), "caption", "warning");
    m_accessTitle->setObjectName(QStringLiteral("accountAccessTitle"));
    Widgets::setWeight(m_accessTitle, "semibold");
    accessTitle->addWidget(m_accessTitle, 1);
    accessStack->addLayout(accessTitle);
    m_accessText = Widgets::label(QString(), "caption", "secondary");
    m_accessText->setWordWrap(true);
    accessStack->addWidget(m_accessText);
    // The buttons sit in a widget of their own so that they can be hidden together, while the
    // title and the text of the failure stay visible.
    m_accessButtons = new QWidget(m_accessBlock);
    auto* accessButtons = Widgets::row(Style::Space::s, m_accessButtons);
    accessButtons->setContentsMargins(0, 0, 0, 0);
    auto* openSettings = Widgets::button(L("打开权限设置"), QStringLiteral("gearshape"), "small", m_accessBlock);
    connect(openSettings, &QPushButton::clicked, this,
            [this] { StateBridge::openPrivacySettings(m_stores.mailRootURL, this); });
    accessButtons->addWidget(openSettings);
    auto* revealApp = Widgets::button(L("显示本 App"), QStringLiteral("app.dashed"), "small", m_accessBlock);
    connect(revealApp, &QPushButton::clicked, this, [this] { StateBridge::revealAppInFinder(this); });
    accessButtons->addWidget(revealApp);
    accessButtons->addStretch(1);
    accessStack->addWidget(m_accessButtons);
    accountsStack->addWidget(m_accessBlock);
    m_accountsLoading = new QWidget(m_accountsContent);
    m_accountsLoading->setObjectName(QStringLiteral("accountsLoading"));
    auto* loadingRow = Widgets::row(Style::Space::s, m_accountsLoading);
    loadingRow->addWidget(Widgets::busyIndicator(14, m_accountsLoading));
    loadingRow->addWidget(Widgets::label(L("正在读取邮箱列表…"), "caption", "secondary"), 1);
    accountsStack->addWidget(m_accountsLoading);
    m_accountsPanel = new SidebarDisclosure(L("邮箱"), QStringLiteral("envelope"), m_accountsContent, m_scanSection);
    m_accountsPanel->setObjectName(QStringLiteral("accountsPanel"));
    // The new state must be stored before the update: applySidebar writes m_accountsExpanded back
    // into the panel, so a click that was not recorded would be undone by the next update.
    connect(m_accountsPanel, &SidebarDisclosure::expandedChanged, this, [this](bool expanded) {
        m_accountsExpanded = expanded;
        updateSidebar();
    });
    m_scanSection->addItem(m_accountsPanel);

    m_rangeCard = new ScanRangeCard(SidebarRules::earliestScanYear, m_scanSection);
    // Both handlers write to the scan list store, which holds the range. applySidebar reads it
    // back into the card through the facts, so the card and the range summary cannot drift apart.
    connect(m_rangeCard, &ScanRangeCard::onlyBeforeCutoffRequested, this,
            [this](bool on) { m_stores.scan.list().setOnlyBeforeCutoff(on); });
    connect(m_rangeCard, &ScanRangeCard::yearCutoffRequested, this,
            [this](int year) { m_stores.scan.list().setYearCutoff(year); });
    auto* rangeContent = new QWidget(m_scanSection);
    auto* rangeStack = Widgets::column(Style::Space::s, rangeContent);
    rangeStack->addWidget(m_rangeCard);
    auto* yearly = Widgets::button(L("查看邮件体积年度分布"), "link", rangeContent);
    yearly->setObjectName(QStringLiteral("yearlyDistributionLink"));
    connect(yearly, &QPushButton::clicked, this, &ContentView::showYearlyDistribution);
    rangeStack->addWidget(yearly, 0, Qt::AlignLeft);
    // Kept as a member because applySidebar hides the link while the scan list holds no messages.
    m_yearlyLink = yearly;
    m_rangePanel = new SidebarDisclosure(L("扫描范围"), QStringLiteral("calendar"), rangeContent, m_scanSection);
    m_rangePanel->setObjectName(QStringLiteral("rangePanel"));
    // Stored before the update for the same reason as the accounts panel: the member is what
    // applySidebar writes back.
    connect(m_rangePanel, &SidebarDisclosure::expandedChanged, this, [this](bool expanded) {
        m_rangeExpanded = expanded;
        updateSidebar();
    });
    m_scanSection->addItem(m_rangePanel);

    // The indicator and the status view below share one place: the first is visible while a scan
    // runs, and sidebarFacts lets the second be visible only when none does.
    m_scanningIndicator = new ScanningIndicator([this] { m_stores.scan.run().cancelScan(); }, m_scanSection);
    m_scanSection->addItem(m_scanningIndicator);
    // The two callbacks do the same as the buttons of the access block, so both places lead to the
    // same settings and the same app. A new scan is asked for through a signal instead.
    m_scanStatus = new ScanStatusView([this] { StateBridge::openPrivacySettings(m_stores.mailRootURL, this); },
                                      [this] { StateBridge::revealAppInFinder(this); }, m_scanSection);
    m_scanStatus->setObjectName(QStringLiteral("scanStatusView"));
    connect(m_scanStatus, &ScanStatusView::rescanRequested, this, &ContentView::startScanFromSidebar);
    m_scanSection->addItem(m_scanStatus);
    stack->addWidget(m_scanSection);
    // Takes the spare height, so the sections stay at the top when the window is taller than they
    // are.
    stack->addStretch(1);
    // The scroll area takes ownership of the content here, after its layout has been filled.
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    return sidebar;
}

// Worked out from the store at each call and not cached, so the text follows the accounts and the
// selection as they are at that moment.
QString ContentView::accountSummary() const
{
    return SidebarRules::accountSummary(m_stores.scan.run().availableAccounts(),
                                        m_stores.scan.run().selectedAccountPrefixes());
}

QString ContentView::rangeSummary() const
{
    return SidebarRules::rangeSummary(m_stores.scan.list().onlyBeforeCutoff(), m_stores.scan.list().yearCutoff());
}

// The rule gets both the page and the state of the scan, so a change of either one needs an
// updateSidebar before the section appears or goes.
bool ContentView::isScanContextVisible() const
{
    return SidebarRules::isScanContextVisible(m_mainContentMode, m_stores.scan.run().state().isScanning());
}

bool ContentView::shouldShowScanStatusInSidebar() const
{
    return SidebarRules::shouldShowScanStatusInSidebar(m_mainContentMode, m_stores.scan.run().state());
}

// Sums the library's total without comparing the number of entries first. This catches what
// sidebarFacts passes over: if 10 entries are replaced by 10 others of different sizes, the count
// is equal and only this method renews the text. Storing the count here also keeps the following
// sidebarFacts from summing a second time.
void ContentView::rebuildArchiveSidebarStats()
{
    m_lastArchivedEntryCount = m_stores.library.archivedEntries().size();
    m_cachedArchiveLibrarySummary
        = SidebarRules::archiveLibrarySummary(m_lastArchivedEntryCount, m_stores.library.archivedBytes());
    updateSidebar();
}

// Not const, because it may renew the cached library summary on the way. Apart from that it reads
// the stores and members and touches no widget.
SidebarRules::SidebarFacts ContentView::sidebarFacts()
{
    const ScanRunStore& run = m_stores.scan.run();
    const ScanListStore& list = m_stores.scan.list();
    // The library row's total is summed again only when the number of
    // archived entries changed (a change that keeps it keeps the text).
    if (m_stores.library.archivedEntries().size() != m_lastArchivedEntryCount && m_didKickOffStartupWork) {
        m_lastArchivedEntryCount = m_stores.library.archivedEntries().size();
        m_cachedArchiveLibrarySummary
            = SidebarRules::archiveLibrarySummary(m_lastArchivedEntryCount, m_stores.library.archivedBytes());
    }
    // Stays empty when the store reports no unsaved result. The same value goes into the archiving
    // facts and into the sidebar's own facts, so the row's subtitle and the status view speak of
    // the same result.
    std::optional<SidebarRules::UnsavedScanResult> unsaved;
    if (const auto& notSaved = run.scanResultNotSaved())
        unsaved = SidebarRules::UnsavedScanResult {notSaved->reason, notSaved->listShown};
    SidebarRules::SidebarFacts facts;
    // One filter that is set is enough to make this true; the highlight rule then decides together
    // with the page.
    const bool anyLibraryFilter = m_stores.library.libraryLocationFilter() || m_stores.library.libraryAccountFilter()
        || m_stores.library.libraryMailboxFilter();
    facts.libraryHighlighted = SidebarRules::isLibraryRowHighlighted(m_mainContentMode, anyLibraryFilter);
    facts.organizeHighlighted = m_mainContentMode == MainContentMode::organize;
    facts.overviewHighlighted = m_mainContentMode == MainContentMode::archivedOverview;
    facts.librarySubtitle = m_cachedArchiveLibrarySummary;
    // What waits to be archived, from the same rule the archiving page uses.
    OrganizeRules::HomeFacts home;
    home.scanning = run.state().isScanning();
    home.hasScanDisplayData = m_stores.operations.hasScanDisplayData();
    home.archiveCandidateCount = m_stores.runs.archiveCandidateCount();
    home.archiveCandidateCountReady = m_stores.runs.archiveCandidateCountReady();
    home.availableAccounts = run.availableAccounts();
    home.accountLoadFailureMessage = run.accountLoadFailureMessage();
    home.lastScanUnread = run.lastScanUnread();
    home.unsavedScanResult = unsaved;
    home.scanFailure = OrganizeRules::lastScanFailure(run);
    // The adjustment runs after the store values are filled in, so it can override each of them,
    // and before the subtitle is worked out from them. It reaches nothing but that subtitle, since
    // home is not used further down.
    if (m_adjustOrganizeFacts)
        m_adjustOrganizeFacts(home);
    facts.organizeSubtitle = OrganizeRules::organizeSidebarSubtitle(home);
    // What the overview's groups hold, as the overview store last worked them out.
    facts.overviewSubtitle = m_stores.overview.sidebarSubtitle();
    facts.bodyIndex = SidebarRules::bodyIndexLine(m_stores.library.bodyIndexProgress());

    facts.scanning = run.state().isScanning();
    facts.scanSectionVisible = isScanContextVisible();
    facts.accountSummary = accountSummary();
    facts.accountsExpanded = m_accountsExpanded;
    facts.accounts = run.availableAccounts();
    facts.selectedAccountPrefixes = run.selectedAccountPrefixes();
    facts.accountLoadFailureMessage = run.accountLoadFailureMessage();
    facts.privacy
        = StateBridge::privacySettingsOffer(m_stores.mailRootURL, m_stores.homeDirectory, run.needsFullDiskAccess());
    facts.rangeSummary = rangeSummary();
    facts.rangeExpanded = m_rangeExpanded;
    facts.onlyBeforeCutoff = list.onlyBeforeCutoff();
    facts.yearCutoff = list.yearCutoff();
    facts.yearlyLinkVisible = !list.messages().isEmpty();
    // Reads facts.scanning, so it has to stay below the line that sets it.
    facts.scanStatusVisible = !facts.scanning && shouldShowScanStatusInSidebar();
    facts.state = run.state();
    facts.cacheLoadedAt = run.cacheLoadedAt();
    facts.walkedFolders = run.summary().walkedFolders;
    facts.unsavedScanResult = unsaved;
    facts.lastScanUnread = run.lastScanUnread();
    return facts;
}

// The sidebar is updated at once, since the subtitle of the archiving row depends on the
// adjustment. An empty function takes the adjustment away, because sidebarFacts tests it before
// the call.
void ContentView::setOrganizeFactsAdjustment(std::function<void(OrganizeRules::HomeFacts&)> adjust)
{
    m_adjustOrganizeFacts = std::move(adjust);
    updateSidebar();
}

// The one way in for handlers that changed something the sidebar shows. The work is left to
// m_sidebarFacts, so callers do not gather facts or write widgets themselves.
void ContentView::updateSidebar()
{
    m_sidebarFacts.update();
}

// Accounts win over a failure. With 2 accounts and a failure message the picker is shown; with no
// accounts and a message the access block; with no accounts and no message the loading row.
void ContentView::applyAccountsPanel(const SidebarRules::SidebarFacts& facts)
{
    const bool hasAccounts = !facts.accounts.isEmpty();
    const bool failed = !hasAccounts && facts.accountLoadFailureMessage.has_value();
    m_accountPicker->setVisible(hasAccounts);
    // An empty list is not handed to the picker. It keeps its former rows while hidden and gets
    // new ones when accounts are there again.
    if (hasAccounts)
        m_accountPicker->setAccounts(facts.accounts, facts.selectedAccountPrefixes);
    m_accessBlock->setVisible(failed);
    if (failed) {
        Widgets::setSymbol(m_accessSymbol, SidebarRules::accessFailureSymbol(facts.privacy), 13, Style::orange());
        m_accessTitle->setText(SidebarRules::accessFailureTitle(facts.privacy));
        // The message can be dereferenced here because failed is true only when it is set.
        m_accessText->setText(SidebarRules::withPrivacyHint(*facts.accountLoadFailureMessage, facts.privacy));
        m_accessButtons->setVisible(facts.privacy.buttons);
    }
    m_accountsLoading->setVisible(!hasAccounts && !failed);
}

void ContentView::applySidebar(const SidebarRules::SidebarFacts& facts)
{
    // Facts may arrive before buildSidebar has run. The library row is the first of these widgets
    // to be created and stands for all of them, which needs the member to be null until then.
    if (!m_libraryRow)
        return;
    m_libraryRow->setSelected(facts.libraryHighlighted);
    m_libraryRow->setSubtitle(facts.librarySubtitle);
    m_organizeRow->setSelected(facts.organizeHighlighted);
    m_organizeRow->setSubtitle(facts.organizeSubtitle);
    m_overviewRow->setSelected(facts.overviewHighlighted);
    m_overviewRow->setSubtitle(facts.overviewSubtitle);
    m_bodyIndexLine->setVisible(facts.bodyIndex.has_value());
    if (facts.bodyIndex) {
        m_bodyIndexTitle->setText(facts.bodyIndex->title);
        m_bodyIndexDetail->setText(facts.bodyIndex->detail);
        // With minimum and maximum both 0, Qt draws a busy bar without a measure; otherwise the
        // bar runs from 0 to 100. The range goes first, so the percent below is taken against the
        // range now in force.
        m_bodyIndexBar->setRange(0, facts.bodyIndex->preparing ? 0 : 100);
        m_bodyIndexBar->setValue(facts.bodyIndex->percent);
    }

    m_scanSection->setVisible(facts.scanSectionVisible);
    m_accountsPanel->setSubtitle(facts.accountSummary);
    m_accountsPanel->setExpanded(facts.accountsExpanded);
    // Also decides which of the panel's three alternatives is visible; the subtitle and the open
    // state above apply to each of them.
    applyAccountsPanel(facts);
    m_rangePanel->setSubtitle(facts.rangeSummary);
    m_rangePanel->setExpanded(facts.rangeExpanded);
    m_rangeCard->setValues(facts.onlyBeforeCutoff, facts.yearCutoff);
    m_yearlyLink->setVisible(facts.yearlyLinkVisible);
    m_scanningIndicator->setVisible(facts.scanning);
    m_scanStatus->setVisible(facts.scanStatusVisible);
    // The state is handed over even while the view is hidden, so it is already up to date when it
    // becomes visible.
    m_scanStatus->setState(facts.state, facts.cacheLoadedAt, facts.privacy, facts.walkedFolders,
                           facts.unsavedScanResult, facts.lastScanUnread);
}

// Sets both members before one shared update, so the sidebar does not pass through a state with
// only one panel changed.
void ContentView::setPanelsExpanded(bool accounts, bool range)
{
    m_accountsExpanded = accounts;
    m_rangeExpanded = range;
    updateSidebar();
}
