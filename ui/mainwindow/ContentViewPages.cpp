/*
 * Describes the window's pages as registry entries and builds their widgets. Each entry pairs a
 * mode with a layout and a make function that receives the window when it is called, so the
 * registry itself holds no window pointer. The library and the archived overview are placeholder
 * cards, the scan results are a splitter holding two such placeholders, and the organize page is a
 * working page whose signals are routed to the window's page moves and sheets.
 */
#include "ui/mainwindow/ContentView.h"

#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"
#include "ui/mainwindow/OrganizePage.h"
#include "ui/mainwindow/SpaceReclaimPanel.h"
#include "ui/mainwindow/StateBridge.h"

#include "platform/Localization.h"

#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>

// The window's pages. A page is one entry here: how it is made from the
// window (its state object, the window's page moves and sheets) and how it
// is laid out.
PageRegistry ContentView::registeredPages()
{
    using Layout = PageRegistry::Layout;
    PageRegistry pages;
    // Fills in only the layout and the maker; the sidebar limits and column widths keep the
    // defaults of PageRegistry::Entry.
    const auto beside = [](std::function<QWidget*(ContentView&)> make) {
        PageRegistry::Entry entry;
        entry.layout = Layout::besideSidebar;
        entry.make = std::move(make);
        return entry;
    };
    pages.add(MainContentMode::archiveLibrary, beside([](ContentView& window) {
                  return window.makePlaceholderPage(
                      "archiveLibraryPage", L("邮件库"),
                      L("归档后的邮件在这里浏览、搜索和预览。这一页将在后续版本中提供。"));
              }));
    pages.add(MainContentMode::organize, beside([](ContentView& window) { return window.makeOrganizePage(); }));
    pages.add(MainContentMode::archivedOverview, beside([](ContentView& window) {
                  return window.makePlaceholderPage(
                      "archivedOverviewPage", L("已归档概览"),
                      L("按账号查看已归档的邮件和 Mail 中原件的状态。这一页将在后续版本中提供。"));
              }));
    // The scanned list and the selected message's detail, with the sidebar
    // as the first of three columns.
    PageRegistry::Entry scanResults;
    scanResults.layout = Layout::ownColumns;
    scanResults.make = [](ContentView& window) { return window.makeScanResultsPage(); };
    scanResults.sidebarMinWidth = 260;
    scanResults.sidebarMaxWidth = 380;
    // The first width lies within the sidebar's limits of 260 to 380 above, the second within the
    // 390 to 620 that makeScanResultsPage sets on its list. Check these numbers together when
    // changing one of them.
    scanResults.columnWidths = {320, 480};
    pages.add(MainContentMode::scanResults, scanResults);
    return pages;
}

QWidget* ContentView::makePlaceholderPage(const char* objectName, const QString& title, const QString& text)
{
    auto* page = new QWidget(this);
    page->setObjectName(QString::fromLatin1(objectName));
    page->setProperty("twRole", QStringLiteral("page"));
    // Lets style sheet rules paint the background of this bare QWidget.
    page->setAttribute(Qt::WA_StyledBackground, true);
    auto* stack = Widgets::column(Style::Space::m, page);
    Widgets::setPadding(stack, 40, 40, 40, 40);
    // With the stretch of 2 added last, spare height is split one to two: of 300 spare pixels, 100
    // go above the card and 200 below, so it sits a little above the middle.
    stack->addStretch(1);
    auto* card = Widgets::card("placeholder", page);
    auto* cardStack = Widgets::column(Style::Space::s, card);
    Widgets::setPadding(cardStack, 32, 28, 32, 28);
    auto* heading = Widgets::label(title, "title2");
    heading->setAlignment(Qt::AlignCenter);
    cardStack->addWidget(heading);
    auto* body = Widgets::label(text, "subheadline", "secondary");
    body->setObjectName(QStringLiteral("placeholderText"));
    // Wrapping works against the card's fixed width: 520 less 32 of padding on each side leaves at
    // most 456 for a line. An empty text still gets its label, as on the scan results
    // placeholders.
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
    auto* page = new OrganizePage(m_stores);
    // A lambda is needed because the slot takes two flags; its default arguments don't apply when
    // it is connected by member pointer.
    connect(page, &OrganizePage::archiveConfirmationRequested, this, [this] { openArchiveSettings(true, true); });
    connect(page, &OrganizePage::chooseDestinationRequested, this,
            [this] { StateBridge::chooseTransferDestination(m_stores.destinations, this); });
    connect(page, &OrganizePage::openLibraryRequested, this, &ContentView::openArchiveLibrary);
    connect(page, &OrganizePage::startScanRequested, this, &ContentView::startScanFromSidebar);
    connect(page, &OrganizePage::refreshAllRequested, this, &ContentView::refreshAllMailDataFromHome);
    connect(page, &OrganizePage::openScanResultsRequested, this, &ContentView::openScanResults);
    // The panel asks for a backup of messages through this callback, which goes back to the page.
    // It holds the page as a raw pointer, so the panel must not outlive it.
    page->setSpacePanel(new SpaceReclaimPanel(
        m_stores.scan, m_stores.operations, [page](const QSet<QString>& ids) { page->backupMessageIDs(ids); }, page));
    return page;
}

QWidget* ContentView::makeScanResultsPage()
{
    // A stand-in until the window is assembled with the page of its own
    // module: the same three columns, the sidebar first.
    auto* columns = new QSplitter(Qt::Horizontal, this);
    columns->setObjectName(QStringLiteral("threeColumnSplit"));
    // Without this a drag could shrink a column to nothing despite its minimum width.
    columns->setChildrenCollapsible(false);
    columns->setHandleWidth(1);
    QWidget* list = makePlaceholderPage("scanResultsPage", L("扫描结果"), QString());
    list->setMinimumWidth(390);
    list->setMaximumWidth(620);
    columns->addWidget(list);
    columns->addWidget(makePlaceholderPage("messageDetailPage", L("邮件详情"), QString()));
    // Index 1 is the detail page at this point, and it takes the extra width while the list stays
    // between its limits. QSplitter keeps the factor in the widget's own size policy, so it stays
    // with the detail page when a column is inserted in front.
    columns->setStretchFactor(1, 1);
    return columns;
}
