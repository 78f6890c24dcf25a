#include "Bench.h"

#include "records/MessageYear.h"
#include "state/ArchiveCandidates.h"
#include "state/ScannedList.h"
#include "state/runs/CandidateTreeStore.h"
#include "state/runs/OrganizeCandidates.h"
#include "state/runs/OrganizeTreeModel.h"
#include "state/runs/RunsStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>

// tw-bench candidates [--messages N]: the runs side's candidate list and tree over
// N generated candidates (default 100,000), the tree as the runs side builds
// and publishes it, the list as the runs store works it out on a change, the
// tree the runs store publishes after a new list, and the ticks of a year and
// of a whole account with the summary they redraw. The baseline is one pass that
// puts every message id into one set, the least any grouping must do.
namespace {

QList<MailMessageRecord> generated(int count)
{
    static const char* mailboxes[] = {"INBOX", "Sent Messages", "Archive", "Drafts", "Projects", "Receipts",
                                      "Travel", "Lists", "Family", "Deleted Messages"};
    QList<MailMessageRecord> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i) {
        MailMessageRecord r;
        r.id = QStringLiteral("/Users/me/Library/Mail/V10/%1/INBOX.mbox/Data/Messages/%2.emlx")
                   .arg(i % 6)
                   .arg(100000 + i);
        r.mailbox = QString::fromLatin1(mailboxes[(i / 7) % 10]);
        if (i % 97 != 0)
            r.date = QDateTime(QDate(2008 + (i * 7919) % 18, 1 + i % 12, 1 + i % 28), QTime(i % 24, 0), Qt::UTC);
        r.accountIdentifier = QStringLiteral("imap://%1").arg(i % 6);
        r.accountName = QStringLiteral("account%1@example.cn").arg(i % 6);
        r.messageSize = 2000 + (i * 104729) % 3000000;
        records.append(r);
    }
    return records;
}

int runCandidatesBench(const QStringList& arguments)
{
    const std::optional<int> option = messagesOption(arguments, 100000, "candidates [--messages N]");
    if (!option)
        return 2;
    const int count = *option;
    const QList<MailMessageRecord> candidates = generated(count);
    QList<MailDataScanner::MailAccount> accounts;
    for (int i = 0; i < 5; ++i) {
        MailDataScanner::MailAccount account;
        account.urlPrefix = QStringLiteral("imap://%1").arg(i);
        account.emailAddress = QStringLiteral("account%1@example.cn").arg(i);
        accounts.append(account);
    }

    qsizetype baselineSize = 0;
    const double baseline = bestOf(3, [&] {
        QSet<QString> ids;
        for (const auto& r : candidates)
            ids.insert(r.id);
        baselineSize = ids.size();
    });

    // The candidate list the state works out from its inputs before grouping
    // it (every message local, none archived yet).
    ArchiveCandidates::Inputs inputs;
    inputs.messages = candidates;
    const MessageYear::Reader years;
    for (const auto& r : candidates) {
        inputs.locallyAvailable.insert(r.id);
        if (const int year = years.of(r.date); year != MessageYear::none)
            inputs.yearByID.insert(r.id, year);
    }
    qsizetype listed = 0;
    const double list = bestOf(3, [&] { listed = ArchiveCandidates::candidates(inputs).size(); });
    qsizetype fromInputs = 0;
    const double pageRebuild = bestOf(3, [&] {
        fromInputs = 0;
        const OrganizeTree built = *OrganizeCandidates::computeOrganizeYearSectionsFromInputs(inputs, accounts);
        for (const auto& section : built)
            fromInputs += section.count;
    });

    OrganizeTree tree;
    const double build = bestOf(3, [&] { tree = *OrganizeCandidates::computeOrganizeYearSections(candidates, accounts); });

    // The same tree through the runs side as the application has it: the
    // candidates the runs store published given with a new key, grouped on
    // the user pool, the tree published back on this thread (what the
    // archiving page waits for when only the key moved).
    QList<qsizetype> everyPosition;
    everyPosition.reserve(candidates.size());
    for (qsizetype i = 0; i < candidates.size(); ++i)
        everyPosition.append(i);
    quint64 version = 0;
    const auto withNewKey = [&] {
        CandidateTreeStore::Candidates given;
        given.key.archiveCandidateCount = int(candidates.size());
        given.key.availabilityVersion = ++version;
        given.list = candidates;
        given.positions = everyPosition;
        given.accounts = accounts;
        return given;
    };
    CandidateTreeStore store;
    qsizetype publishedSections = 0;
    const double publishedTree = bestOf(3, [&] {
        store.setCandidates(withNewKey());
        while (store.isBuilding())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        publishedSections = store.tree().size();
    });

    // The candidate list as the runs store works it out when its inputs
    // change: a new list and its availability handed over, the list worked
    // out on the user pool, published back on this thread.
    const QHash<QString, qsizetype> positions = ScannedList::positionsOf(candidates);
    RunsStore runs;
    const auto handOver = [&] {
        const SharedScannedList list = ScannedLists::make(candidates, positions);
        runs.setScannedList(list);
        runs.setAvailability(ScannedLists::availability(list->version, inputs.locallyAvailable, inputs.yearByID));
    };
    // Each new availability moves the tree's key as well, so every step
    // starts a tree build this figure does not wait for: it is let finish,
    // untimed, before the next step, which would otherwise share the pool
    // with it (and the tree's figure below with the last one).
    const auto treeSettled = [&] { return runs.candidatesSettled(); };
    double runsPublished = 1e9;
    for (int step = 0; step < 3; ++step) {
        waitFor(treeSettled);
        runsPublished = std::min(runsPublished, bestOf(1, [&] {
                                     handOver();
                                     while (!runs.candidatesCurrent())
                                         QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                                 }));
    }
    const qsizetype runsCandidates = runs.candidates().size();
    waitFor(treeSettled);

    // The tree as the runs store publishes it after a new list: the list and
    // its availability handed over with new statistics, the candidates and
    // their tree worked out on the user pool, the tree published back on this
    // thread. This is the wait the archiving page sees after a scan.
    int treesPublished = 0;
    QObject::connect(&runs.candidateTree(), &CandidateTreeStore::treeChanged, [&] { ++treesPublished; });
    const double runsTree = bestOf(3, [&] {
        const int before = treesPublished;
        handOver();
        while (treesPublished == before || runs.candidateTree().isBuilding() || !runs.candidatesCurrent())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    });
    qsizetype runsTreeMessages = 0;
    for (const auto& published : runs.candidateTree().tree())
        runsTreeMessages += published.count;

    // The largest account and its largest year.
    const OrganizeAccountYearSection& section = tree.first();
    const OrganizeYearGroup* biggest = &section.years.first();
    for (const auto& year : section.years) {
        if (year.count > biggest->count)
            biggest = &year;
    }
    OrganizeCandidates::Selection selection;
    int yearCount = 0;
    const double yearToggle = bestOf(5, [&] {
        OrganizeCandidates::toggleOrganizeYearSelection(*biggest, selection);
        yearCount = OrganizeCandidates::organizeSelectionSummary(tree, selection).count;
        OrganizeCandidates::toggleOrganizeYearSelection(*biggest, selection);
    });
    int accountCount = 0;
    const double accountToggle = bestOf(5, [&] {
        OrganizeCandidates::toggleOrganizeAccountSelection(section, selection);
        accountCount = OrganizeCandidates::organizeSelectionSummary(tree, selection).count;
        OrganizeCandidates::toggleOrganizeAccountSelection(section, selection);
    });
    // The same ticks through the tree's item model, as a click in the view
    // makes them: the model's own summary and the rows it repaints.
    OrganizeTreeModel model;
    model.setTree(tree);
    const QModelIndex accountRow = model.index(0, 0);
    QModelIndex yearRow;
    for (int row = 0; row < model.rowCount(accountRow); ++row) {
        const QModelIndex candidate = model.index(row, 0, accountRow);
        if (candidate.data(OrganizeTreeModel::keyRole).toString() == biggest->key)
            yearRow = candidate;
    }
    const auto tickTwice = [&model](const QModelIndex& index, int& counted) {
        model.setData(index, Qt::Checked, Qt::CheckStateRole);
        counted = model.summary().count;
        model.setData(index, Qt::Unchecked, Qt::CheckStateRole);
    };
    int modelYearCount = 0;
    const double modelYearTick = bestOf(5, [&] { tickTwice(yearRow, modelYearCount); });
    int modelAccountCount = 0;
    const double modelAccountTick = bestOf(5, [&] { tickTwice(accountRow, modelAccountCount); });

    OrganizeCandidates::toggleSelectAllOrganize(tree, selection);
    qsizetype idCount = 0;
    const double allIDs = bestOf(3, [&] { idCount = OrganizeCandidates::organizeSelectedMessageIDs(tree, selection).size(); });

    QTextStream(stdout) << "{\"command\":\"candidates\",\"messages\":" << candidates.size()
                        << ",\"accounts\":" << tree.size() << ",\"candidateListSeconds\":" << list
                        << ",\"listedCandidates\":" << listed << ",\"buildSeconds\":" << build
                        << ",\"pageRebuildSeconds\":" << pageRebuild << ",\"pageRebuildMessages\":" << fromInputs
                        << ",\"publishedTreeSeconds\":" << publishedTree << ",\"publishedSections\":" << publishedSections
                        << ",\"runsStoreCandidatesSeconds\":" << runsPublished << ",\"runsStoreCandidates\":" << runsCandidates
                        << ",\"runsStoreTreeSeconds\":" << runsTree << ",\"runsStoreTreeMessages\":" << runsTreeMessages
                        << ",\"baselineSeconds\":" << baseline << ",\"baselineIDs\":" << baselineSize
                        << ",\"buildRatio\":" << (baseline > 0 ? build / baseline : 0)
                        << ",\"yearMessages\":" << yearCount << ",\"yearToggleSeconds\":" << yearToggle
                        << ",\"accountMessages\":" << accountCount << ",\"accountToggleSeconds\":" << accountToggle
                        << ",\"modelYearTickSeconds\":" << modelYearTick << ",\"modelYearMessages\":" << modelYearCount
                        << ",\"modelAccountTickSeconds\":" << modelAccountTick
                        << ",\"modelAccountMessages\":" << modelAccountCount
                        << ",\"allSelectedIDs\":" << idCount << ",\"allSelectedIDsSeconds\":" << allIDs << "}\n";
    return 0;
}

const BenchCommand command{"candidates", "candidates [--messages N]", runCandidatesBench};

} // namespace
