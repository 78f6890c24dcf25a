// 62–69: the space panel on the archiving page and an account's space sheet.
#include "ShotsKit.h"

#include "state/CorvaneViewModel.h"
#include "ui/kit/SheetHost.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/OrganizePage.h"
#include "ui/mainwindow/SpaceAccountDetailView.h"
#include "ui/mainwindow/SpaceReclaimPanel.h"
#include "ui/mainwindow/SpaceReclaimView.h"
#include "ui/shell/MainWindow.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {

SpaceAccountUsage stagedAccount(const QString& prefix, const QString& name, qint64 localBytes, bool imap,
                                int cloudCount, qint64 cloudBytes)
{
    SpaceAccountUsage account;
    account.accountPrefix = prefix;
    account.accountName = name;
    account.isIMAP = imap;
    account.localBytes = localBytes;
    account.localCount = int(localBytes / 60000);
    account.cloudOnlyCount = cloudCount;
    account.cloudOnlyBytes = cloudBytes;
    return account;
}

// Six accounts: the sixth takes the first tint again; a server-only account
// takes its tint without a segment; a tiny one still gets a sliver.
QList<SpaceAccountUsage> stagedUsage()
{
    return {
        stagedAccount("imap://A", "zhang.wei@example.cn", 6'800'000'000, true, 18'240, 9'100'000'000),
        stagedAccount("imap://B", "wei.zhang@work.example.com", 3'100'000'000, true, 2, 0),
        stagedAccount("ews://C", "finance@company.example.com", 1'200'000'000, false, 40, 200'000'000),
        stagedAccount("imap://D", "old-project-archive-with-a-very-long-name@lists.example.org", 0, true, 930,
                      1'500'000'000),
        stagedAccount("pop://E", "home@example.net", 420'000'000, false, 0, 0),
        stagedAccount("local://F", "本机归档（Mail 本机归档文件夹）", 2'000'000, false, 0, 0),
    };
}

void scrollToTop(OrganizePage* page)
{
    if (auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("organizeScroll")))
        scroll->verticalScrollBar()->setValue(0);
}

} // namespace

void shootSpaceReclaim(MainWindow& window, Shooter& shots)
{
    ContentView& content = *window.content();
    CorvaneViewModel& model = content.viewModel();
    content.openOrganizeHome();
    auto* page = content.findChild<OrganizePage*>();
    auto* panel = content.findChild<SpaceReclaimPanel*>();
    if (!page || !panel) {
        std::fprintf(stderr, "tw-shots: the archiving page has no space panel\n");
        return;
    }
    page->setFactsAdjustment({});
    waitUntil([&] { return model.runningJobCount() == 0 && !page->isBuildingTree(); }, 60000);
    panel->flushUpdates();
    content.flushUpdates();
    settle(200);
    scrollToTop(page);
    settle();

    // 62. The page with the panel over the sample store's figures.
    shots.save(QStringLiteral("62-space-reclaim-overview"), compose(&window));

    // 63. The panel with six accounts: tints, splits, a server-only account.
    const QList<SpaceAccountUsage> staged = stagedUsage();
    qint64 stagedTotal = 0;
    for (const SpaceAccountUsage& account : staged)
        stagedTotal += account.localBytes;
    panel->view()->setUsage(staged, stagedTotal);
    panel->show();
    settle(200);
    scrollToTop(page);
    settle();
    shots.save(QStringLiteral("63-space-reclaim-accounts"), compose(&window));
    const ScanSpaceFigure& space = model.scanStore().space();
    panel->view()->setUsage(space.usage(), space.localTotalBytes());
    panel->setVisible(!space.usage().isEmpty());
    settle();

    // 64–66. The sheet of the account with the most senders: as it opens,
    // with two senders ticked, and for an IMAP account with server-only mail.
    SpaceAccountUsage fullest;
    for (const SpaceAccountUsage& account : space.usage())
        if (account.topSenders.size() > fullest.topSenders.size())
            fullest = account;
    if (fullest.accountPrefix.isEmpty()) {
        std::fprintf(stderr, "tw-shots: the sample store has no space figures\n");
        return;
    }
    panel->openAccount(fullest);
    settle(300);
    shots.save(QStringLiteral("64-space-account-detail"), compose(&window));
    if (SpaceAccountDetailView* sheet = panel->detailSheet()) {
        QListView* list = sheet->senderList();
        for (int row : {0, 2}) {
            if (row < list->model()->rowCount())
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                  list->visualRect(list->model()->index(row, 0)).center());
        }
        settle();
        shots.save(QStringLiteral("65-space-account-detail-ticked"), compose(&window));
    }
    panel->closeAccount();
    settle();

    SpaceAccountUsage server = fullest;
    server.isIMAP = true;
    server.cloudOnlyCount = 1'204;
    server.cloudOnlyBytes = 3'400'000'000;
    panel->openAccount(server);
    settle(300);
    shots.save(QStringLiteral("66-space-account-detail-server-mail"), compose(&window));
    panel->closeAccount();
    settle();

    // 67. The sheet of an account whose mail here is all archived already: it
    // says so and offers no archiving.
    {
        SheetHost host(&content);
        host.open(fullest.accountName, QSize(480, 560), {},
                  [fullest] { return new SpaceAccountDetailView(fullest, {}, true); });
        settle(300);
        if (host.sheet())
            shots.save(QStringLiteral("67-space-account-detail-all-archived"), compose(&window));
        host.close();
        settle();
    }
    // 67b. The same with mail downloaded only in part left, which is not
    // archived: the sheet names it.
    {
        SheetHost host(&content);
        host.open(fullest.accountName, QSize(480, 560), {},
                  [fullest] { return new SpaceAccountDetailView(fullest, {}, true, 59); });
        settle(300);
        if (host.sheet())
            shots.save(QStringLiteral("67b-space-account-detail-all-archived-partial"), compose(&window));
        host.close();
        settle();
    }
}
