// The runs store on its own: what it signals, that reading its candidates
// starts nothing, and what select-all and pruning leave in the selection.
#include "StateTestSupport.h"

#include "platform/Tasks.h"
#include "state/runs/CandidateTreeStore.h"
#include "state/runs/OrganizeTreeModel.h"
#include "state/runs/RunsStore.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThreadPool>

#include <functional>
#include <gtest/gtest.h>

namespace {

struct RunsWorld {
    RunsStore store;
    // The list last handed over.
    SharedScannedList list;
    // The messages scan() makes carry a date in their year.
    bool dated = false;

    ~RunsWorld() { Tasks::userPool().waitForDone(); }

    // Messages "<prefix>0".."<prefix><n-1>", every one on this computer, of
    // `size` bytes times i + 1 and the year 2010 + i.
    void scan(int count, qint64 size, const char* prefix = "m")
    {
        QList<MailMessageRecord> messages;
        QSet<QString> local;
        QHash<QString, int> years;
        for (int i = 0; i < count; ++i) {
            MailMessageRecord message;
            message.id = QString::fromLatin1(prefix) + QString::number(i);
            message.messageSize = size * (i + 1);
            message.accountIdentifier = QStringLiteral("imap://A");
            if (dated)
                message.date = QDateTime(QDate(2010 + i, 6, 1), QTime(12, 0), Qt::UTC);
            messages.append(message);
            local.insert(message.id);
            years.insert(message.id, 2010 + i);
        }
        list = ScannedLists::make(std::move(messages));
        store.setScannedList(list);
        store.setAvailability(ScannedLists::availability(list->version, local, years));
    }

    QSet<QString> candidateIDs() const
    {
        QSet<QString> ids;
        for (const MailMessageRecord& message : store.candidates())
            ids.insert(message.id);
        return ids;
    }

    // The messages of the candidate tree as published.
    QSet<QString> treeIDs() const
    {
        QSet<QString> ids;
        for (const OrganizeAccountYearSection& section : store.candidateTree().tree())
            for (const OrganizeYearGroup& year : section.years)
                ids.unite(year.messageIDs());
        return ids;
    }
};

QSet<QString> ids(std::initializer_list<const char*> names)
{
    QSet<QString> set;
    for (const char* name : names)
        set.insert(QString::fromLatin1(name));
    return set;
}

} // namespace

TEST(RunsStore, SignalsAValueOnlyWhenItReallyChanged)
{
    RunsWorld world;
    world.scan(3, 1000);
    ASSERT_TRUE(StateTests::settleStore(world.store));

    const StateTests::SignalledWrite<RunsStore> writes[] = {
        {"minimum size", [&] { world.store.setTransferMinimumSize(TransferSizePreset::tenMB); },
         &RunsStore::transferMinimumSizeChanged},
        {"newest year", [&] { world.store.setTransferMaxYear(2011); }, &RunsStore::transferMaxYearChanged},
        {"years", [&] { world.store.setArchiveFilterYears({2010, 2011}); }, &RunsStore::archiveFilterYearsChanged},
        {"selection", [&] { world.store.setSelectedArchiveMessageIDs(ids({"m0"})); },
         &RunsStore::selectedArchiveMessageIDsChanged},
    };
    StateTests::expectEachWriteSignalledOnce(world.store, writes);

    // The same candidates worked out again from new inputs are not a change.
    world.store.setTransferMinimumSize(TransferSizePreset::any);
    world.store.setTransferMaxYear(std::nullopt);
    world.store.setArchiveFilterYears({});
    ASSERT_TRUE(StateTests::settleStore(world.store));
    ASSERT_EQ(world.candidateIDs(), ids({"m0", "m1", "m2"}));
    QSignalSpy candidates(&world.store, &RunsStore::candidatesChanged);
    world.store.setArchived(ArchivedAnswers::make({}));
    ASSERT_TRUE(StateTests::settleStore(world.store));
    EXPECT_EQ(candidates.count(), 0);
    world.store.setArchived(ArchivedAnswers::make(ids({"m1"})));
    ASSERT_TRUE(StateTests::settleStore(world.store));
    EXPECT_EQ(candidates.count(), 1);
    EXPECT_EQ(world.candidateIDs(), ids({"m0", "m2"}));
}

TEST(RunsStore, ReadingTheCandidatesStartsNoJob)
{
    RunsWorld world;
    world.scan(4, 1000);
    // An input change is what starts the work, before anything is read.
    EXPECT_GT(world.store.runningJobCount(), 0);
    ASSERT_TRUE(StateTests::settleStore(world.store));
    ASSERT_EQ(world.store.candidates().size(), 4);

    QSignalSpy candidates(&world.store, &RunsStore::candidatesChanged);
    for (int i = 0; i < 3; ++i) {
        (void)world.store.candidates();
        (void)world.store.candidateIDs();
        (void)world.store.candidatesCurrent();
        (void)world.store.selectedArchiveMessages();
        EXPECT_EQ(world.store.runningJobCount(), 0);
    }
    ASSERT_TRUE(StateTests::settleStore(world.store));
    EXPECT_EQ(candidates.count(), 0);

    // Through the state object too: its candidates come from a change of the
    // list, and a settled object reads them without starting anything.
    StateTests::StateFixture fixture;
    const auto model = fixture.make();
    const QDateTime date(QDate(2020, 5, 1), QTime(9, 0), Qt::UTC);
    model->setMessages({StateTests::record(fixture.home.path() + QStringLiteral("/a.emlx"), QStringLiteral("A"), date),
                        StateTests::record(fixture.home.path() + QStringLiteral("/b.emlx"), QStringLiteral("B"), date)});
    ASSERT_TRUE(StateTests::settle(*model));
    ASSERT_EQ(model->runsStore().candidates().size(), 2);
    QSignalSpy count(&model->runsStore(), &RunsStore::archiveCandidateCountChanged);
    (void)model->runsStore().candidates();
    (void)model->runsStore().candidateInputs();
    EXPECT_EQ(model->runningJobCount(), 0);
    ASSERT_TRUE(StateTests::settle(*model));
    EXPECT_EQ(count.count(), 0);
}

TEST(RunsStore, SelectAllTakesTheCandidatesOfNowAndPruneDropsWhatIsNoLongerOne)
{
    RunsWorld world;
    world.scan(4, 4000000); // 4, 8, 12 and 16 MB
    ASSERT_TRUE(StateTests::settleStore(world.store));

    world.store.selectAllArchiveCandidates();
    EXPECT_EQ(world.store.selectedArchiveMessageIDs(), ids({"m0", "m1", "m2", "m3"}));

    // A stricter filter: the selection keeps only what is still a candidate.
    world.store.setTransferMinimumSize(TransferSizePreset::tenMB);
    ASSERT_TRUE(StateTests::settleStore(world.store));
    EXPECT_EQ(world.candidateIDs(), ids({"m2", "m3"}));
    EXPECT_EQ(world.store.selectedArchiveMessageIDs(), ids({"m2", "m3"}));

    // Select-all while the candidates of a change are still being worked
    // out takes the new ones, not the ones shown before the change.
    world.store.setTransferMinimumSize(TransferSizePreset::any);
    world.store.clearArchiveSelection();
    ASSERT_FALSE(world.store.candidatesCurrent());
    world.store.selectAllArchiveCandidates();
    ASSERT_TRUE(StateTests::settleStore(world.store));
    EXPECT_EQ(world.store.selectedArchiveMessageIDs(), ids({"m0", "m1", "m2", "m3"}));

    // A change undone before its candidates arrived: the select-all waiting
    // for them takes the candidates shown, which are those of the inputs again.
    world.store.clearArchiveSelection();
    world.store.setTransferMaxYear(2011);
    world.store.setTransferMaxYear(std::nullopt);
    world.store.selectAllArchiveCandidates();
    ASSERT_TRUE(StateTests::settleStore(world.store));
    EXPECT_EQ(world.store.selectedArchiveMessageIDs(), ids({"m0", "m1", "m2", "m3"}));

    // A pick made before they arrive wins over a select-all still waiting.
    world.store.setArchiveFilterYears({2010, 2011});
    world.store.selectAllArchiveCandidates();
    world.store.setSelectedArchiveMessageIDs(ids({"m1", "m3"}));
    ASSERT_TRUE(StateTests::settleStore(world.store));
    EXPECT_EQ(world.candidateIDs(), ids({"m0", "m1"}));
    EXPECT_EQ(world.store.selectedArchiveMessageIDs(), ids({"m1"}));

    // What a run takes is worked out from the inputs of now, in list order.
    world.store.setArchived(ArchivedAnswers::make(ids({"m1"})));
    EXPECT_TRUE(world.store.selectedArchiveMessages().isEmpty());
    EXPECT_EQ(world.store.selectedArchiveTotals().count, 0);
}

// Candidates worked out with one answer of which messages are archived and
// delivered after the store took another are dropped, never published.
TEST(RunsStore, CandidatesOfAnOlderAnswerAreNeverPublished)
{
    RunsWorld world;
    world.scan(3, 1000);
    ASSERT_TRUE(StateTests::settleStore(world.store));
    QList<QSet<QString>> published;
    QObject::connect(&world.store, &RunsStore::candidatesChanged, [&] { published << world.candidateIDs(); });

    world.store.setArchived(ArchivedAnswers::make(ids({"m1"})));
    // The pass for that answer starts and delivers before the next answer
    // comes in, but is not applied yet.
    QCoreApplication::sendPostedEvents(&world.store);
    Tasks::userPool().waitForDone();
    ASSERT_FALSE(world.store.candidatesCurrent());
    world.store.setArchived(ArchivedAnswers::make(ids({"m2"})));
    ASSERT_TRUE(StateTests::settleStore(world.store));
    EXPECT_EQ(published, QList<QSet<QString>> {ids({"m0", "m1"})});
}

// The candidate tree groups the candidates the store published: after each
// change of its key it holds exactly those, never the ones worked out from
// the inputs before the change.
TEST(RunsStore, TheCandidateTreeGroupsThePublishedCandidates)
{
    RunsWorld world;
    world.scan(4, 4000000); // 4, 8, 12 and 16 MB of 2010 to 2013
    ASSERT_TRUE(StateTests::settleStore(world.store));
    EXPECT_EQ(world.treeIDs(), ids({"m0", "m1", "m2", "m3"}));

    const struct {
        const char* name;
        std::function<void()> change;
        QSet<QString> tree;
    } changes[] = {
        {"years",
         [&] {
             world.store.setArchiveFilterYears({2011, 2012, 2013});
         },
         ids({"m1", "m2", "m3"})},
        {"minimum size", [&] { world.store.setTransferMinimumSize(TransferSizePreset::tenMB); }, ids({"m2", "m3"})},
        {"newest year", [&] { world.store.setTransferMaxYear(2012); }, ids({"m2"})},
        {"another account", [&] { world.store.setFilterAccountPrefixes({QStringLiteral("imap://B")}); }, {}},
        {"the account", [&] { world.store.setFilterAccountPrefixes({QStringLiteral("imap://A")}); }, ids({"m2"})},
        // Only the new availability moves the key here: the tree waits for
        // the candidates of the new list instead of grouping the old ones.
        {"a new list", [&] { world.scan(4, 4000000, "n"); }, ids({"n2"})},
    };
    EXPECT_TRUE(world.store.candidatesSettled());
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        QSignalSpy settled(&world.store, &RunsStore::candidatesSettledChanged);
        c.change();
        // Until the candidates are worked out and grouped, they are not settled.
        EXPECT_FALSE(world.store.candidatesSettled());
        ASSERT_TRUE(StateTests::settleStore(world.store));
        EXPECT_EQ(world.candidateIDs(), c.tree);
        EXPECT_EQ(world.treeIDs(), c.tree);
        EXPECT_TRUE(world.store.candidatesSettled());
        EXPECT_EQ(settled.count(), 2);
    }
}

TEST(RunsStore, TheCandidateTreeIsWorkedOutWhenItsInputsChangeNotWhenRead)
{
    RunsWorld world;
    // The tree groups the messages by the years of their dates.
    world.dated = true;
    world.scan(3, 1000); // of 2010 to 2012
    CandidateTreeStore& store = world.store.candidateTree();
    ASSERT_TRUE(StateTests::settleUntil([&] { return !store.isBuilding() && world.treeIDs().size() == 3; }));
    EXPECT_EQ(store.model()->rowCount(), 1);

    // Reading the tree and its model starts nothing.
    QSignalSpy building(&store, &CandidateTreeStore::buildingChanged);
    ASSERT_TRUE(StateTests::settleStore(world.store));
    EXPECT_EQ(world.treeIDs().size(), 3);
    EXPECT_EQ(store.model()->tree().size(), 1);
    ASSERT_TRUE(StateTests::settleStore(world.store));
    EXPECT_EQ(building.count(), 0);
    EXPECT_FALSE(store.isBuilding());

    // A tick survives a new tree.
    const QModelIndex account = store.model()->index(0, 0);
    const QModelIndex newest = store.model()->index(0, 0, account);
    ASSERT_TRUE(store.model()->setData(newest, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(store.model()->summary().count, 1);

    // A narrower scope is a change of an input: a new tree is published.
    QSignalSpy published(&store, &CandidateTreeStore::treeChanged);
    world.store.setArchiveFilterYears({2012, 2011});
    ASSERT_TRUE(StateTests::settleUntil([&] { return !store.isBuilding() && world.treeIDs().size() == 2; }));
    EXPECT_GE(published.count(), 1);
    EXPECT_EQ(store.model()->summary().count, 1);

    // A staged scene stands for the candidates, select-all included.
    store.setStagedCandidates(QList<MailMessageRecord> {world.list->messages.at(0)});
    EXPECT_TRUE(store.isBuilding());
    ASSERT_TRUE(StateTests::settleUntil([&] { return !store.isBuilding() && world.treeIDs().size() == 1; }));
    world.store.selectAllArchiveCandidates();
    EXPECT_EQ(world.store.selectedArchiveMessageIDs(), ids({"m0"}));
    store.setStagedCandidates(std::nullopt);
    ASSERT_TRUE(StateTests::settleUntil([&] { return !store.isBuilding() && world.treeIDs().size() == 2; }));
}

// The tree is built anew on the pool whenever its key moves; the years the
// user opened stay open by their keys, and a year gone from the tree opens
// again when it comes back.
TEST(RunsStore, OpenYearsStayOpenOverANewTree)
{
    RunsWorld world;
    world.scan(3, 1000);
    ASSERT_TRUE(StateTests::settleStore(world.store));
    CandidateTreeStore& tree = world.store.candidateTree();
    OrganizeTreeModel& model = *tree.model();
    ASSERT_EQ(model.rowCount(), 1);
    const QModelIndex account = model.index(0, 0);
    ASSERT_GE(model.rowCount(account), 1);
    const QString year = model.index(0, 0, account).data(OrganizeTreeModel::keyRole).toString();
    model.setExpanded(model.index(0, 0, account), true);

    QSignalSpy published(&tree, &CandidateTreeStore::treeChanged);
    const struct {
        const char* name;
        std::function<void()> change;
        bool present;
    } changes[] = {
        {"a narrower scope", [&] { world.store.setArchiveFilterYears({2010, 2012}); }, true},
        {"nothing left", [&] { world.store.setArchiveFilterYears({2030}); }, false},
        {"back again", [&] { world.store.setArchiveFilterYears({}); }, true},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        const int before = int(published.count());
        c.change();
        ASSERT_TRUE(StateTests::settleStore(world.store));
        ASSERT_GT(published.count(), before);
        const QModelIndex found = model.indexOfKey(year);
        EXPECT_EQ(found.isValid(), c.present);
        EXPECT_EQ(model.isExpanded(found), c.present);
        EXPECT_TRUE(model.expandedYearKeys().contains(year));
    }
}

// The candidates are positions in the very list handed over, which nobody
// changes while the store holds it: a new list leaves the candidates shown
// reading the one they were worked out from until their own are published,
// and the store lets go of a list it no longer shows.
TEST(RunsStore, AListHandedOverStaysAsItWasWhileTheStoreHoldsIt)
{
    RunsWorld world;
    world.scan(3, 1000);
    ASSERT_TRUE(StateTests::settleStore(world.store));
    const SharedScannedList first = world.list;
    ASSERT_EQ(world.store.candidateCount(), 3);
    EXPECT_EQ(&world.store.candidateAt(1), &first->messages.at(1));

    world.scan(2, 1000, "n");
    ASSERT_EQ(world.store.candidateCount(), 3);
    EXPECT_EQ(world.store.candidateAt(2).id, QStringLiteral("m2"));
    EXPECT_EQ(&world.store.candidateAt(2), &first->messages.at(2));
    ASSERT_TRUE(StateTests::settleStore(world.store));
    EXPECT_EQ(world.candidateIDs(), ids({"n0", "n1"}));
    EXPECT_EQ(&world.store.candidateAt(0), &world.list->messages.at(0));
    EXPECT_EQ(world.treeIDs(), ids({"n0", "n1"}));

    QStringList firstIDs;
    for (const MailMessageRecord& message : first->messages)
        firstIDs << message.id;
    EXPECT_EQ(firstIDs, QStringList({QStringLiteral("m0"), QStringLiteral("m1"), QStringLiteral("m2")}));
    // Nothing of the store, its candidate tree included, keeps the old list.
    EXPECT_EQ(first.use_count(), 1);
}
