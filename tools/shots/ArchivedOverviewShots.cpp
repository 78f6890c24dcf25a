#include "ShotsKit.h"

#include "ui/kit/SheetHost.h"
#include "ui/mainwindow/ArchiveProgressViews.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/OrganizePage.h"
#include "ui/overview/ArchivedOverviewView.h"
#include "ui/overview/OverviewAccountSheet.h"
#include "ui/shell/MainWindow.h"

#include "state/CorvaneViewModel.h"
#include "state/overview/OverviewStore.h"
#include "state/runs/OrganizeTreeModel.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QAbstractScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <optional>

namespace {

bool archiveTicked(MainWindow& window, CorvaneViewModel& model, OrganizePage& organize, const QModelIndex& chosen,
                   int count);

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
    const auto& undownloaded = model.scanAvailabilityStore().undownloadedYearCountsByAccount();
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
    return archiveTicked(window, model, *page, chosen, chosenCount);
}

// Archives what `chosen` (a node of the archiving page's tree) holds, ticked
// alone, as a user would. False when the run did not end.
bool archiveTicked(MainWindow& window, CorvaneViewModel& model, OrganizePage& organize, const QModelIndex& chosen,
                   int count)
{
    ContentView& content = *window.content();
    OrganizePage* page = &organize;
    OrganizeTreeModel* tree = page->treeModel();
    if (tree->allSelected())
        tree->toggleSelectAll();
    tree->setData(chosen, Qt::Checked, Qt::CheckStateRole);
    settle(100);
    std::fprintf(stderr, "tw-shots: archiving %s (%d messages) for the overview\n",
                 qPrintable(tree->data(chosen, OrganizeTreeModel::keyRole).toString()), count);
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

// Archives every year of the account whose mail is of the most kinds (the one
// with undated mail and the most years), so that its sheet shows every kind
// of held year beside cleanable ones. False when none fits or the run did
// not end.
bool archiveTheLongUsedAccount(MainWindow& window, CorvaneViewModel& model)
{
    ContentView& content = *window.content();
    auto* page = content.findChild<OrganizePage*>();
    if (!page)
        return false;
    content.openOrganizeHome();
    OrganizeTreeModel* tree = page->treeModel();
    waitUntil([&] { return !page->isBuildingTree() && tree->rowCount() > 0; }, 10000);
    settle(100);
    QModelIndex chosen;
    int chosenYears = 0;
    int chosenCount = 0;
    for (int a = 0; a < tree->rowCount(); ++a) {
        const OrganizeAccountYearSection& section = tree->tree().at(a);
        const bool undated = std::any_of(section.years.cbegin(), section.years.cend(),
                                         [](const OrganizeYearGroup& year) { return year.year == 0; });
        if (undated && section.years.size() > chosenYears) {
            chosen = tree->index(a, 0);
            chosenYears = int(section.years.size());
            chosenCount = section.count;
        }
    }
    if (!chosen.isValid()) {
        std::fputs("tw-shots: no account with undated mail to archive for the overview\n", stderr);
        return false;
    }
    return archiveTicked(window, model, *page, chosen, chosenCount);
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
    model.presenceStore().refreshIfNeeded(true);
    idle();
    settle(300);
    shots.save(QStringLiteral("91-overview-checked"), compose(&window));

    const QList<ArchivedOverview::Group> groups = model.overviewStore().groups();
    if (groups.isEmpty())
        return;
    // The sheets below show what the check found: the account whose year
    // came out cleanable, else the first one.
    const ArchivedOverview::Figures& figures = model.overviewStore().figures();
    ArchivedOverview::Group shown = groups.first();
    for (const ArchivedOverview::Group& group : groups)
        if (!figures.cleanableYears.value(group.key).isEmpty()) {
            shown = group;
            break;
        }
    const ArchivedOverview::PresenceCounts& counts = figures.presence;
    std::fprintf(stderr, "tw-shots: the check found %lld in Mail, %lld gone, %lld unconfirmed; cleanable in %s: %d year(s)\n",
                 static_cast<long long>(counts.present), static_cast<long long>(counts.missing),
                 static_cast<long long>(counts.unknown), qPrintable(shown.title),
                 int(figures.cleanableYears.value(shown.key).size()));

    // 92. The sheet of an account with years held back, each saying why
    // and what to do (mail only on the server, mostly).
    for (const ArchivedOverview::Group& group : groups) {
        const auto held
            = std::find_if(group.years.cbegin(), group.years.cend(),
                           [&](const ArchivedOverview::YearGroup& y) { return figures.yearHolds.contains(y.key); });
        if (held == group.years.cend())
            continue;
        std::fprintf(stderr, "tw-shots: %s: %s\n", qPrintable(held->key),
                     qPrintable(ArchivedOverview::holdReason(figures.yearHolds.value(held->key))));
        page->openAccount(group.key);
        settle(300);
        shots.save(QStringLiteral("92-account-sheet-held-years"), compose(&window));
        page->sheets().close();
        settle(100);
        break;
    }

    // 93. That account's sheet, its newest years opened.
    page->openAccount(shown.key);
    settle(200);
    auto* sheet = page->sheets().sheet() ? page->sheets().sheet()->findChild<OverviewAccountSheet*>() : nullptr;
    if (!sheet)
        return;
    for (const ArchivedOverview::YearGroup& year : shown.years.mid(0, 2))
        sheet->toggleYear(year.key);
    settle(300);
    shots.save(QStringLiteral("93-account-sheet"), compose(&window));

    // 94. The same sheet scrolled to its foot: the guide offered for the
    // cleanable year.
    for (const ArchivedOverview::YearGroup& year : shown.years.mid(0, 2))
        sheet->toggleYear(year.key);
    settle(200);
    shots.save(QStringLiteral("94-account-sheet-guide-footer"), compose(&window));

    // 95. The guide itself.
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
    settle(100);

    // 97. With every year of the long-used account archived and checked, the
    // headline names each reason that holds years back with its own way out.
    if (!archiveTheLongUsedAccount(window, model))
        return;
    content.openArchivedOverview();
    model.presenceStore().refreshIfNeeded(true);
    idle();
    settle(300);
    shots.save(QStringLiteral("97-overview-held-years-headline"), compose(&window));
    // 127. Its "其他" opened: the mail only on the server and the mail
    // downloaded in part, each on its own line under its own name.
    if (auto* other = page->findChild<QPushButton*>(QStringLiteral("overviewSecondaryToggle"))) {
        other->click();
        settle(200);
        shots.save(QStringLiteral("127-overview-other-opened"), compose(&window));
        other->click();
        settle(100);
    }

    // 98, 99. That account's sheet, top and foot: years held by mail only on
    // the server, by mail downloaded in part, the undated mail, and years that
    // can be cleaned (one of junk mail only among them).
    const ArchivedOverview::Figures& after = model.overviewStore().figures();
    std::optional<ArchivedOverview::Group> longUsed;
    for (const ArchivedOverview::Group& group : model.overviewStore().groups())
        if (after.yearHolds.contains(group.key + QStringLiteral("#0")))
            longUsed = group;
    if (!longUsed)
        return;
    for (const ArchivedOverview::YearGroup& year : longUsed->years)
        if (after.yearHolds.contains(year.key))
            std::fprintf(stderr, "tw-shots: %s: %s / %s\n", qPrintable(year.key),
                         qPrintable(ArchivedOverview::holdReason(after.yearHolds.value(year.key))),
                         qPrintable(ArchivedOverview::holdWayOut(after.yearHolds.value(year.key))));
    page->openAccount(longUsed->key);
    settle(300);
    shots.save(QStringLiteral("98-account-sheet-every-held-year"), compose(&window));
    if (auto* held = page->sheets().sheet() ? page->sheets().sheet()->findChild<OverviewAccountSheet*>() : nullptr) {
        for (QAbstractScrollArea* area : held->findChildren<QAbstractScrollArea*>())
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        settle(200);
        shots.save(QStringLiteral("99-account-sheet-every-held-year-foot"), compose(&window));
        // 129. The messages downloaded in part that hold one of its years,
        // as the button under the year's way out lists them.
        for (const ArchivedOverview::YearGroup& year : longUsed->years) {
            if (after.yearHolds.value(year.key).partial < 1)
                continue;
            held->openPartialMessages(year.key);
            waitUntil(
                [&] { return model.overviewStore().partialMessages().state != PartialMessageListing::State::reading; },
                20000);
            settle(300);
            shots.save(QStringLiteral("129-partial-messages-listing"), compose(&window));
            held->sheets().close();
            settle(100);
            break;
        }
    }
    page->sheets().close();
    settle(100);

    // 98b. Its newest year with a long presence chip: originals there,
    // deleted and not matched, and many messages only on the server and
    // downloaded in part. The chip is shown whole.
    OverviewStore& overview = model.overviewStore();
    const ArchivedOverview::StatusInputs before = overview.statusInputs();
    ArchivedOverview::StatusInputs longChip = before;
    const ArchivedOverview::YearGroup& newest = longUsed->years.first();
    int nth = 0;
    for (const ArchivedOverview::FolderRow& folder : newest.folders)
        for (const ArchivedEntry& entry : folder.entries) {
            if (nth % 3 == 1)
                longChip.presenceByEntryID.insert(entry.id(), ArchivedOriginalPresenceStatus::missing);
            else if (nth % 3 == 2)
                longChip.presenceByEntryID.insert(entry.id(), ArchivedOriginalPresenceStatus::unknown);
            ++nth;
        }
    const QString prefix = ArchivedOverview::statisticsPrefix(newest.accountPrefix);
    longChip.undownloadedYearCountsByAccount[prefix][newest.year] = 1'247;
    longChip.partialYearCountsByAccount[prefix][newest.year] = 3;
    overview.setStatusInputs(longChip);
    idle();
    page->openAccount(longUsed->key);
    settle(300);
    shots.save(QStringLiteral("98b-account-sheet-long-presence-chip"), compose(&window));
    page->sheets().close();
    overview.setStatusInputs(before);
    idle();
    settle(100);
}
