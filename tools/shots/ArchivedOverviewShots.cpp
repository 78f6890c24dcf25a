#include "ShotsKit.h"

#include "ui/kit/SheetHost.h"
#include "ui/mainwindow/ArchiveProgressViews.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/OrganizePage.h"
#include "ui/overview/ArchivedOverviewView.h"
#include "ui/overview/OverviewAccountSheet.h"
#include "ui/shell/MainWindow.h"

#include "state/CorvaneViewModel.h"
#include "state/runs/OrganizeTreeModel.h"

#include <QAbstractButton>
#include <QPushButton>

namespace {

// The figures the page is judged from, staged over the library as it is: in
// the first account the newest archived year is safe to clean, the next one
// still has unarchived mail, the one after it has mail only on the server,
// and the rest wait for review; so every kind of year shows once.
ArchivedOverview::StatusInputs stagedInputs(const QList<ArchivedOverview::Group>& groups, int gapYears)
{
    ArchivedOverview::StatusInputs inputs;
    QHash<QString, AccountYearStatGroup> scanned;
    QHash<QString, AccountYearStatGroup> unbacked;
    int groupIndex = 0;
    for (const ArchivedOverview::Group& group : groups) {
        int yearIndex = 0;
        for (const ArchivedOverview::YearGroup& year : group.years) {
            const int kind = groupIndex == 0 ? yearIndex : 0;
            for (const ArchivedOverview::FolderRow& folder : year.folders) {
                const QString prefix = ArchivedOverview::statisticsPrefix(folder.accountPrefix);
                for (qsizetype i = 0; i < folder.entries.size(); ++i) {
                    const bool known = kind != 3 || i % 2 == 0;
                    inputs.presenceByEntryID.insert(folder.entries.at(i).id(),
                                                    known ? (i % 5 == 4 ? ArchivedOriginalPresenceStatus::missing
                                                                        : ArchivedOriginalPresenceStatus::present)
                                                          : ArchivedOriginalPresenceStatus::unknown);
                }
                AccountYearStatGroup& stats = scanned[prefix];
                stats.accountPrefix = prefix;
                if (kind != 3)
                    stats.years.append(YearStat{year.year, int(folder.count) + 3});
                if (kind == 1) {
                    AccountYearStatGroup& open = unbacked[prefix];
                    open.accountPrefix = prefix;
                    open.years.append(YearStat{year.year, 3});
                }
                if (kind == 2 && !gapYears)
                    inputs.undownloadedYearCountsByAccount[prefix][year.year] = 2;
            }
            ++yearIndex;
        }
        ++groupIndex;
    }
    inputs.mailAccountYearStats = scanned.values();
    inputs.unbackedAccountYearStats = unbacked.values();
    return inputs;
}

// Archives, through the archiving page as a user would, the whole year of an
// account that has no mail only on the server (the largest such year), so the
// checked overview shows a year that is safe to clean beside the run of the
// main scene, whose year keeps mail on the server. False when no year fits or
// the run did not end.
bool archiveAYearWithoutServerOnlyMail(MainWindow& window, CorvaneViewModel& model)
{
    ContentView& content = *window.content();
    auto* page = content.findChild<OrganizePage*>();
    if (!page)
        return false;
    content.openOrganizeHome();
    OrganizeTreeModel* tree = page->treeModel();
    waitUntil([&] { return !page->isBuildingTree() && tree->rowCount() > 0; }, 10000);
    settle(100);
    const auto& undownloaded = model.undownloadedYearCountsByAccount();
    QModelIndex chosen;
    int chosenCount = 0;
    for (int a = 0; a < tree->rowCount(); ++a) {
        const OrganizeAccountYearSection& section = tree->tree().at(a);
        const QModelIndex account = tree->index(a, 0);
        for (int y = 0; y < section.years.size(); ++y) {
            const OrganizeYearGroup& year = section.years.at(y);
            if (year.year == 0 || undownloaded.value(section.key).value(year.year, 0) > 0)
                continue;
            if (year.count > chosenCount) {
                chosen = tree->index(y, 0, account);
                chosenCount = year.count;
            }
        }
    }
    if (!chosen.isValid()) {
        std::fputs("tw-shots: no year without server-only mail to archive for the overview\n", stderr);
        return false;
    }
    if (tree->allSelected())
        tree->toggleSelectAll();
    tree->setData(chosen, Qt::Checked, Qt::CheckStateRole);
    settle(100);
    std::fprintf(stderr, "tw-shots: archiving %s (%d messages) for the overview\n",
                 qPrintable(tree->data(chosen, OrganizeTreeModel::keyRole).toString()), chosenCount);
    // The page's button hands the ticks on and asks for confirmation; the
    // run starts from the window that stays open after it.
    if (auto* primary = page->findChild<QAbstractButton*>(QStringLiteral("organizePrimaryButton")))
        primary->click();
    settle(300);
    content.archiveSheetHost().close();
    settle();
    content.openArchiveSettings(false, true);
    settle(300);
    QWidget* sheet = content.archiveSheetHost().sheet();
    auto* start = sheet ? sheet->findChild<QAbstractButton*>(QStringLiteral("archiveButton")) : nullptr;
    // The sheet counts what is ticked before its button is on.
    waitUntil([&] { return start && start->isEnabled(); }, 10000);
    if (!start || !start->isEnabled()) {
        std::fputs("tw-shots: the overview's archive run could not start\n", stderr);
        content.archiveSheetHost().close();
        return false;
    }
    start->click();
    const bool ended = waitUntil([&] {
        auto* result = window.findChild<ArchiveResultView*>();
        return result && result->isVisible();
    }, 60000);
    content.archiveSheetHost().close();
    settle();
    waitUntil([&] { return model.runningJobCount() == 0; }, 60000);
    if (!ended)
        std::fputs("tw-shots: the overview's archive run did not end in time\n", stderr);
    return ended;
}

} // namespace

void shootArchivedOverview(MainWindow& window, Shooter& shots)
{
    ContentView& content = *window.content();
    CorvaneViewModel& model = content.viewModel();
    auto* page = qobject_cast<ArchivedOverviewView*>(content.page(MainContentMode::archivedOverview));
    if (!page)
        return;
    const auto idle = [&] { waitUntil([&] { return model.runningJobCount() == 0; }, 60000); };

    // 90. The overview after the archiving run of the main scene and a run
    // of a whole year without server-only mail.
    archiveAYearWithoutServerOnlyMail(window, model);
    content.openArchivedOverview();
    idle();
    settle(300);
    shots.save(QStringLiteral("90-overview"), compose(&window));

    // 91. After "重新检查" has compared the originals with the mail client.
    model.refreshArchivedOriginalPresenceIfNeeded(true);
    idle();
    settle(300);
    shots.save(QStringLiteral("91-overview-checked"), compose(&window));

    const QList<ArchivedOverview::Group> groups = model.overviewStore().groups();
    if (groups.isEmpty())
        return;

    // 92. Cleanable, not yet archived, server-only and pending years.
    model.overviewStore().setStatusInputs(stagedInputs(groups, 0));
    idle();
    settle(300);
    shots.save(QStringLiteral("92-overview-staged"), compose(&window));

    // 93. The account sheet of the first account, its years opened.
    page->openAccount(groups.first().key);
    settle(200);
    auto* sheet = page->sheets().sheet() ? page->sheets().sheet()->findChild<OverviewAccountSheet*>() : nullptr;
    if (sheet) {
        for (const ArchivedOverview::YearGroup& year : groups.first().years.mid(0, 3))
            sheet->toggleYear(year.key);
        settle(300);
        shots.save(QStringLiteral("93-account-sheet"), compose(&window));
        page->sheets().close();
    }

    // 94. The guide for cleanable years with a gap: two smart mailboxes and
    // the year between them named as left out.
    model.overviewStore().setStatusInputs(stagedInputs(groups, 1));
    idle();
    page->openAccount(groups.first().key);
    settle(200);
    sheet = page->sheets().sheet() ? page->sheets().sheet()->findChild<OverviewAccountSheet*>() : nullptr;
    if (sheet) {
        shots.save(QStringLiteral("94-account-sheet-guide-footer"), compose(&window));
        sheet->openGuide();
        settle(300);
        shots.save(QStringLiteral("95-smart-mailbox-guide"), compose(&window));
        sheet->sheets().close();
        settle(100);
        // 96. The address-collection sheet of the account.
        sheet->openAddressCollection();
        settle(300);
        shots.save(QStringLiteral("96-address-collection"), compose(&window));
        sheet->sheets().close();
        page->sheets().close();
    }
    settle(100);
}
