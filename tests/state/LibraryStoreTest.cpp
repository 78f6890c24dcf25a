// The library store with its join on their own, without the state object: what
// the store signals, what a load publishes, and which scanned messages the join
// marks archived when the list changes while a load runs.
#include "ArchiveStateSupport.h"
#include "StateTestSupport.h"

#include "archive/MailSearchIndex.h"
#include "platform/PathQuestions.h"
#include "platform/Tasks.h"
#include "platform/Workspace.h"
#include "records/CorvaneStores.h"
#include "state/join/ArchivedJoin.h"
#include "state/library/LibraryIndex.h"
#include "state/library/LibraryStore.h"
#include "support/HungFolder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

const QDateTime created(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);

// The deadline of the loads of a drive that does not answer, and how long a
// load that keeps it may take to publish: well above it, for a machine so busy
// that the load's own work takes seconds, and well below a deadline of many
// times its length.
constexpr std::chrono::milliseconds hungDeadline {1500};
constexpr qint64 withinTheDeadline = 8 * hungDeadline.count();

MailMessageRecord scanned(const QString& id, const QString& messageID)
{
    MailMessageRecord record;
    record.id = id;
    record.messageIdentifier = messageID;
    return record;
}

// A library store over one archive location, with a join over a scanned list
// the test holds (as the scan side would).
struct LibraryWorld {
    ArchiveStateTests::Environment environment;
    Platform::InMemoryPreferences preferences;
    QString root = environment.folder(QStringLiteral("archive"));
    ArchivedJoin join;
    std::unique_ptr<LibraryStore> store;

    explicit LibraryWorld(std::chrono::milliseconds locationDeadline = ArchiveLibraryLoading::locationDeadline)
    {
        ArchiveStateTests::writeArchive(root, {ArchiveStateTests::record("mid:a@x", "a.eml", QStringLiteral("a@x"))},
                                        created);
        // As an archive run leaves a location: a search row per copy, so a
        // load finds nothing to index.
        indexed(QStringLiteral("mid:a@x"));
        store = std::make_unique<LibraryStore>(LibraryStore::Setup {
            environment.home(), environment.home() + QStringLiteral("/Library/Mail"), &preferences,
            [] { return QDateTime(QDate(2026, 3, 14), QTime(10, 0), Qt::UTC); }, &join, locationDeadline});
        store->setKnownRoots({root});
    }
    ~LibraryWorld()
    {
        store.reset();
        Tasks::utilityPool().waitForDone();
    }

    // A second copy written to the location beside the first.
    void addSecondCopy() const
    {
        ArchiveStateTests::writeArchive(root,
                                        {ArchiveStateTests::record("mid:a@x", "a.eml", QStringLiteral("a@x")),
                                         ArchiveStateTests::record("mid:b@x", "b.eml", QStringLiteral("b@x"))},
                                        created);
        indexed(QStringLiteral("mid:b@x"));
    }

    // A second location, on a drive of its own, holding "mid:h@x": read once
    // while its drive answers, so its index copy is kept.
    QString addLocationOfItsOwn(const QString& name)
    {
        const QString folder = environment.folder(name);
        ArchiveStateTests::writeArchive(folder, {ArchiveStateTests::record("mid:h@x", "h.eml", QStringLiteral("h@x"))},
                                        created.addDays(1));
        store->setKnownRoots({root, folder});
        store->loadEmailArchiveIndex(true);
        EXPECT_TRUE(StateTests::settleStore(*store));
        return folder;
    }

    void indexed(const QString& id) const
    {
        const std::unique_ptr<MailSearchIndex> database = MailSearchIndex::open(root);
        ASSERT_TRUE(database);
        database->bulkInsert({MailSearchIndex::Row {id, QStringLiteral("Subject"), QString(), QString(), QString(),
                                                    QStringLiteral("body")}});
    }

    // The scan side's new list, told to the join as the state object tells it.
    void setMessages(QList<MailMessageRecord> list)
    {
        join.setScannedList(ScannedLists::make(std::move(list)), std::nullopt);
    }
};

} // namespace

TEST(LibraryStore, SignalsAValueOnlyWhenItReallyChanged)
{
    LibraryWorld world;
    LibraryStore& store = *world.store;
    QSignalSpy entries(&store, &LibraryStore::archivedEntriesChanged);
    QSignalSpy baseIDs(&store, &LibraryStore::archivedEmailBaseIDsChanged);
    QSignalSpy index(&store, &LibraryStore::emailArchiveIndexChanged);
    QSignalSpy epoch(&store, &LibraryStore::bodyIndexEpochChanged);
    QSignalSpy published(&store, &LibraryStore::libraryPublished);
    QSignalSpy rulesSaved(&store, &LibraryStore::accountMergeRulesSaved);
    QSignalSpy archived(&world.join, &ArchivedJoin::archivedMessageIDsChanged);
    world.setMessages({scanned(QStringLiteral("/mail/1.emlx"), QStringLiteral("a@x"))});

    store.loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settleStore(store));
    EXPECT_EQ(store.archivedEntries().size(), 1);
    EXPECT_EQ(entries.count(), 1);
    EXPECT_EQ(baseIDs.count(), 1);
    EXPECT_EQ(index.count(), 0) << "without a destination there is no destination index";
    EXPECT_EQ(epoch.count(), 1);
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(archived.count(), 1);

    // The same library read again: only the body-text epoch moves, and what
    // depends on the archived messages is still told a library was published.
    const QList<ArchivedEntry> shown = store.archivedEntries();
    store.loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settleStore(store));
    EXPECT_EQ(entries.count(), 1);
    EXPECT_EQ(baseIDs.count(), 1);
    EXPECT_EQ(epoch.count(), 2);
    EXPECT_EQ(published.count(), 2);
    EXPECT_EQ(archived.count(), 1);
    EXPECT_TRUE(store.archivedEntries().isSharedWith(shown)) << "the list shown is kept, not replaced by an equal one";

    // A copy added to the location is a change.
    world.addSecondCopy();
    store.loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settleStore(store));
    EXPECT_EQ(store.archivedEntries().size(), 2);
    EXPECT_EQ(entries.count(), 2);
    EXPECT_EQ(baseIDs.count(), 2);
    EXPECT_EQ(archived.count(), 1) << "the scanned list's archived message is the same one";

    const QHash<QString, QString> group{{QStringLiteral("email:a@x"), QStringLiteral("家庭")}};
    const StateTests::SignalledWrite<LibraryStore> writes[] = {
        {"location filter", [&] { store.setLibraryLocationFilter(world.root); }, &LibraryStore::libraryLocationFilterChanged},
        {"account filter", [&] { store.setLibraryAccountFilter(QStringLiteral("email:a@x")); },
         &LibraryStore::libraryAccountFilterChanged},
        {"mailbox filter", [&] { store.setLibraryMailboxFilter(QStringLiteral("INBOX")); },
         &LibraryStore::libraryMailboxFilterChanged},
        {"account merge rules", [&] { store.saveArchiveAccountMergeRules(group); },
         &LibraryStore::archiveAccountMergeRulesChanged},
    };
    StateTests::expectEachWriteSignalledOnce(store, writes);
    EXPECT_EQ(rulesSaved.count(), 2) << "every save asks for the configuration backup";
}

// The library goes out as one snapshot: the join holds the very one shown, a
// load that finds the same library keeps it (and its version), a new one has
// a larger version, and a holder of the old one still reads what it held. A
// match worked out against an older library is never taken as current.
TEST(LibraryStore, ALibraryIsPublishedAsOneSnapshotWhoseVersionMovesWithEachNewLibrary)
{
    LibraryWorld world;
    LibraryStore& store = *world.store;
    EXPECT_EQ(store.library()->version, 0u) << "the empty library until the first";
    QSignalSpy changed(&store, &LibraryStore::libraryChanged);

    store.loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settleStore(store));
    const SharedLibrary first = store.library();
    EXPECT_GT(first->version, 0u);
    EXPECT_EQ(first->entries.size(), 1);
    EXPECT_EQ(first->baseIDs, QSet<QString> {QStringLiteral("mid:a@x")});
    EXPECT_EQ(world.join.library(), first) << "the join holds the library shown, not a copy";
    EXPECT_EQ(changed.count(), 1);
    const ArchivedJoin::ListMatch againstFirst {first->version, {}};
    EXPECT_TRUE(world.join.isCurrent(againstFirst));

    store.loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settleStore(store));
    EXPECT_EQ(store.library(), first) << "the same library read again is not published again";
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(world.join.isCurrent(againstFirst));

    world.addSecondCopy();
    store.loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settleStore(store));
    EXPECT_GT(store.library()->version, first->version);
    EXPECT_EQ(store.library()->entries.size(), 2);
    EXPECT_EQ(world.join.library(), store.library());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(world.join.isCurrent(againstFirst)) << "a match against the older library is worked out again";
    EXPECT_EQ(first->entries.size(), 1) << "a published library never changes under its holders";

    // The seeds publish the same way: base ids alone make a new library too.
    const quint64 loaded = store.library()->version;
    store.setArchivedEmailBaseIDs({QStringLiteral("mid:a@x")});
    EXPECT_GT(store.library()->version, loaded);
    EXPECT_EQ(store.library()->entries.size(), 2) << "the entries stay those shown";
    EXPECT_EQ(world.join.library(), store.library());
}

TEST(LibraryStore, ALoadPublishesItsEntriesAndTheJoinMarksTheScannedMessagesArchived)
{
    LibraryWorld world;
    LibraryStore& store = *world.store;
    const MailMessageRecord archived = scanned(QStringLiteral("/mail/1.emlx"), QStringLiteral("a@x"));
    const MailMessageRecord other = scanned(QStringLiteral("/mail/2.emlx"), QStringLiteral("b@x"));
    world.setMessages({archived, other});
    QSignalSpy roots(&store, &LibraryStore::rootsLoaded);
    QSignalSpy locations(&store, &LibraryStore::locationsLoaded);

    store.loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settleStore(store));
    ASSERT_EQ(store.archivedEntries().size(), 1);
    EXPECT_EQ(store.archivedEntries().first().record.id, QStringLiteral("mid:a@x"));
    EXPECT_EQ(store.archivedEmailBaseIDs(), QSet<QString>{QStringLiteral("mid:a@x")});
    EXPECT_TRUE(world.join.isArchived(archived));
    EXPECT_FALSE(world.join.isArchived(other));
    ASSERT_EQ(store.entryForBaseID(QStringLiteral("mid:a@x")).has_value(), true);
    EXPECT_EQ(store.entryForBaseID(QStringLiteral("mid:a@x"))->record.emlRelativePath, QStringLiteral("a.eml"));
    ASSERT_EQ(roots.count(), 1);
    ASSERT_EQ(locations.count(), 1);
    const auto found = locations.first().first().value<QList<ArchiveLocation>>();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first().count, 1);
}

TEST(LibraryStore, TheJoinIsRedoneWhenTheListChangesUnderALoad)
{
    struct Case {
        const char* name;
        bool archivedInFirstList;
    };
    const Case cases[] = {{"the message arrives with the new list", false},
                          {"the message leaves with the new list", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryWorld world;
        LibraryStore& store = *world.store;
        const MailMessageRecord archived = scanned(QStringLiteral("/mail/1.emlx"), QStringLiteral("a@x"));
        const MailMessageRecord other = scanned(QStringLiteral("/mail/2.emlx"), QStringLiteral("b@x"));
        const QList<MailMessageRecord> first = c.archivedInFirstList ? QList{archived, other} : QList{other};
        const QList<MailMessageRecord> second = c.archivedInFirstList ? QList{other} : QList{archived, other};
        world.setMessages(first);

        store.loadEmailArchiveIndex(true);
        // The load has taken the first list; the second comes before it is shown.
        world.setMessages(second);
        ASSERT_TRUE(StateTests::settleStore(store));
        ASSERT_EQ(store.archivedEntries().size(), 1);
        EXPECT_EQ(world.join.isArchived(archived), !c.archivedInFirstList);
        EXPECT_FALSE(world.join.isArchived(other));
        EXPECT_EQ(world.join.archivedMessageIDs().size(), c.archivedInFirstList ? 0 : 1);
    }
}

// The state object hands the library the remembered roots whenever they
// change: a root remembered after the start is read by the library's next
// load, without the library asking anyone.
TEST(LibraryStore, ARememberedRootAddedLaterReachesTheLibrary)
{
    StateTests::StateFixture fixture;
    auto model = fixture.make();
    ASSERT_TRUE(StateTests::settle(*model));
    const QString root = fixture.home.path() + QStringLiteral("/later/archive");
    ArchiveStateTests::writeArchive(root, {ArchiveStateTests::record("mid:a@x", "a.eml", QStringLiteral("a@x"))}, created);

    model->destinationsStore().rememberLocation(root);
    model->libraryStore().loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settle(*model));
    ASSERT_EQ(model->libraryStore().archivedEntries().size(), 1);
    EXPECT_EQ(model->libraryStore().archivedEntries().first().record.id, QStringLiteral("mid:a@x"));
}

// A location whose search database has a short-query index that covers none
// of its rows (a file of an older layout has it built again) gets it
// completed after a load, without a body-text rebuild.
// The snapshot for the next start is written after the library page's index
// is built (its encoding would compete with the build for cores and memory),
// and it is written: a load never ends without it.
TEST(LibraryStore, ALoadWritesItsSnapshotOnceThePagesIndexIsPublished)
{
    LibraryWorld world;
    LibraryStore& store = *world.store;
    std::optional<bool> writtenWhenIndexed;
    QObject::connect(&store, &LibraryStore::libraryIndexChanged, &store, [&] {
        if (!writtenWhenIndexed && !store.libraryIndex()->isEmpty())
            writtenWhenIndexed = ArchiveLibrarySnapshotStore::load().has_value();
    });

    store.loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settleStore(store));
    ASSERT_TRUE(writtenWhenIndexed.has_value()) << "the index was published";
    EXPECT_FALSE(*writtenWhenIndexed) << "the snapshot waits for the index";
    const std::optional<ArchiveLibrarySnapshot> saved = ArchiveLibrarySnapshotStore::load();
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->entries.size(), 1);
    EXPECT_EQ(saved->entries.first().record.id, QStringLiteral("mid:a@x"));

    // A load that finds a new copy writes the library it published.
    world.addSecondCopy();
    store.loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settleStore(store));
    EXPECT_EQ(ArchiveLibrarySnapshotStore::load()->entries.size(), 2);
}

TEST(LibraryStore, ALoadCompletesAShortQueryIndexThatDoesNotCoverEveryRow)
{
    LibraryWorld world;
    {
        auto index = MailSearchIndex::open(world.root);
        ASSERT_TRUE(index);
        index->bulkInsert({{QStringLiteral("mid:a@x"), QStringLiteral("发票"), {}, {}, {}, QStringLiteral("正文")}});
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(MailSearchIndex::databasePath(world.root)).constData(), &db);
        ASSERT_EQ(sqlite3_exec(db, "DELETE FROM meta WHERE key LIKE 'short_index%';", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    ASSERT_FALSE(MailSearchIndex::open(world.root)->shortQueryIndexComplete());

    world.store->loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settleStore(*world.store));
    const auto index = MailSearchIndex::open(world.root);
    ASSERT_TRUE(index);
    EXPECT_TRUE(index->shortQueryIndexComplete());
    EXPECT_EQ(index->search(QStringLiteral("票")), QSet<QString>{QStringLiteral("mid:a@x")});
}

// A location on a drive that does not answer: each location is read on its
// own until a deadline, so the others are published at once while the hung
// one is listed from its index copy and published as not answering; no later
// load looks at that drive again while it hangs, and once it answers the
// store reads it unasked.
TEST(LibraryStore, ALocationOnADriveThatDoesNotAnswerHoldsUpNoOtherAndIsReadOnceItAnswers)
{
    LibraryWorld world(hungDeadline);
    LibraryStore& store = *world.store;
    const QString hung = world.addLocationOfItsOwn(QStringLiteral("hung"));
    ASSERT_EQ(store.archivedEntries().size(), 2);
    QList<ArchiveLocation> listed;
    int loads = 0;
    QObject::connect(&store, &LibraryStore::locationsLoaded, &store, [&](const QList<ArchiveLocation>& found) {
        listed = found;
        ++loads;
    });

    HungFolder drive(hung);
    world.addSecondCopy();
    QElapsedTimer clock;
    clock.start();
    store.loadEmailArchiveIndex(true);
    const auto shownWhileHung
        = [&] { return store.archivedEntries().size() == 3 && store.unansweredLocations() == QSet<QString> {hung}; };
    ASSERT_TRUE(StateTests::settleUntil(shownWhileHung));
    EXPECT_LT(clock.elapsed(), withinTheDeadline) << "the others waited for the drive beyond the deadline";
    EXPECT_EQ(drive.heldCount(), 1) << "the drive really holds the look at it";
    EXPECT_TRUE(store.locationAnswering(world.root));
    EXPECT_FALSE(store.locationAnswering(hung));
    ASSERT_EQ(listed.size(), 2);
    EXPECT_TRUE(listed.at(0).isConnected);
    EXPECT_FALSE(listed.at(1).isConnected) << "its messages come from its index copy";
    EXPECT_EQ(listed.at(1).count, 1);

    // Another load while the drive hangs looks at it no more.
    const int before = loads;
    store.loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settleUntil([&] { return loads > before && shownWhileHung(); }));
    EXPECT_EQ(drive.heldCount(), 1);

    // The drive answers, with a message more than its copy knew.
    ArchiveStateTests::writeArchive(hung,
                                    {ArchiveStateTests::record("mid:h@x", "h.eml", QStringLiteral("h@x")),
                                     ArchiveStateTests::record("mid:i@x", "i.eml", QStringLiteral("i@x"))},
                                    created.addDays(1));
    drive.release();
    ASSERT_TRUE(StateTests::settleUntil(
        [&] { return store.archivedEntries().size() == 4 && store.unansweredLocations().isEmpty(); }));
    EXPECT_TRUE(drive.windowThreadQuestions().isEmpty()) << drive.windowThreadQuestions().join(u',').toStdString();
}

namespace {

// The deadline of a look counts the time it waits for its drive, never the
// time it works or waits for a processor. A short one, so that a look that
// waits for its drive is called not answering soon; how long after it the
// load may go on: far below 20 times the deadline, and well above what a
// machine at a load of 30 adds to the wake-up of a waiting thread.
constexpr std::chrono::milliseconds lookDeadline {1000};
constexpr qint64 declaredWithinMs = lookDeadline.count() + 2000;

// One location holding one message with its copy, as a run leaves it.
QString writeLocation(ArchiveStateTests::Environment& environment, const QString& name)
{
    const QString root = environment.folder(name);
    ArchiveStateTests::writeArchive(root, {ArchiveStateTests::record("mid:" + name, name + ".eml")}, created);
    return root;
}

// A call that waits until released, the way a call to a hung mount waits in
// the kernel; released (and the pools left to finish) at the latest when the
// object goes, before the test's world does.
class Hold {
public:
    ~Hold()
    {
        release();
        Tasks::userPool().waitForDone();
        Tasks::utilityPool().waitForDone();
    }
    // Bounded, so that a load that waits for the drive fails the test
    // rather than holding it.
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_released.wait_for(lock, std::chrono::seconds(30), [this] { return m_open; });
    }
    void release()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_released.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_open = false;
};

bool under(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + u'/');
}

} // namespace

// A look whose drive answers at once is never called not answering, however
// long it waits for a processor or works on its own: not when it waits in the
// pool's queue behind other work for several deadlines, nor when its work
// (the discovery's here, standing for the decoding of a large index) takes
// several deadlines of processor time on a busy machine.
TEST(LibraryStore, ALookSlowedOnlyByWorkOrABusyPoolIsNeverCalledNotAnswering)
{
    constexpr auto longer = 4 * lookDeadline;
    const auto holdEveryThread = [longer] {
        for (int i = 0; i < Tasks::userPool().maxThreadCount(); ++i)
            Tasks::start(Tasks::userPool(), [longer] { std::this_thread::sleep_for(longer); });
    };
    const auto workFor = [longer] {
        const auto until = std::chrono::steady_clock::now() + longer;
        volatile quint64 sum = 0;
        while (std::chrono::steady_clock::now() < until)
            sum = sum + 1;
    };
    struct Case {
        const char* name;
        std::function<void()> before; // what happens as the load starts
        std::function<void()> discoveryWork;
    };
    const Case cases[] = {
        {"the looks wait in the pool's queue", holdEveryThread, {}},
        {"the discovery works for several deadlines", {}, workFor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveStateTests::Environment environment;
        const QString root = writeLocation(environment, QStringLiteral("local"));
        ArchiveLibraryLoading::PassInputs inputs;
        inputs.roots = {root};
        inputs.openSearchIndexes = false;
        inputs.deadline = lookDeadline;
        inputs.discover = [work = c.discoveryWork] {
            if (work)
                work();
            return QStringList();
        };
        if (c.before)
            c.before();
        QElapsedTimer clock;
        clock.start();
        const Tasks::Stoppable<ArchiveLibraryLoading::PassResult> pass = ArchiveLibraryLoading::runPass(inputs);
        const qint64 elapsed = clock.elapsed();
        Tasks::userPool().waitForDone();
        ASSERT_TRUE(pass);
        EXPECT_GE(elapsed, lookDeadline.count()) << "the load was not slowed: the case proves nothing";
        EXPECT_TRUE(pass->discoveryAnswered);
        EXPECT_TRUE(pass->unanswered.isEmpty()) << pass->unanswered.join(u',').toStdString();
        EXPECT_EQ(pass->loaded.size(), 1);
        for (const ArchiveLibraryLoading::LoadedArchive& loaded : pass->loaded) {
            EXPECT_TRUE(loaded.answered);
            EXPECT_TRUE(loaded.connected);
        }
    }
}

// A drive that does not answer is called so once the look has waited the
// deadline for it, and not much later: whether it hangs in a question the
// platform marks as the drive's (the location's first look at its folder,
// the discovery's look at a folder) or in a call that asks it unmarked (a
// volume's flags, through a stand-in that marks nothing).
TEST(LibraryStore, ADriveThatDoesNotAnswerIsCalledSoAtTheDeadline)
{
    enum class Where { markedQuestion, unmarkedCall, discovery };
    const struct {
        const char* name;
        Where where;
    } cases[] = {
        {"a marked question", Where::markedQuestion},
        {"an unmarked call", Where::unmarkedCall},
        {"the discovery's question", Where::discovery},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveStateTests::Environment environment;
        const QString root = writeLocation(environment, QStringLiteral("drive"));
        Hold hold;
        ArchiveLibraryLoading::PassInputs inputs;
        inputs.roots = {root};
        inputs.openSearchIndexes = false;
        inputs.deadline = lookDeadline;
        std::atomic<int> held = 0;
        const auto holdHere = [&](const QString& path) {
            if (!under(path, root))
                return;
            ++held;
            hold.wait();
        };
        if (c.where == Where::unmarkedCall) {
            environment.volumes().probe = holdHere;
        } else if (c.where == Where::markedQuestion) {
            Platform::setPathGateForTests(holdHere);
        } else {
            inputs.roots.clear();
            Platform::setPathGateForTests(holdHere);
            inputs.discover = [root] { return Platform::itemExists(root) ? QStringList {root} : QStringList(); };
        }
        QElapsedTimer clock;
        clock.start();
        const Tasks::Stoppable<ArchiveLibraryLoading::PassResult> pass = ArchiveLibraryLoading::runPass(inputs);
        const qint64 elapsed = clock.elapsed();
        const int heldWhenCalled = held.load();
        hold.release();
        Tasks::userPool().waitForDone();
        Platform::setPathGateForTests(nullptr);
        environment.volumes().probe = nullptr;
        ASSERT_TRUE(pass);
        EXPECT_EQ(heldWhenCalled, 1) << "the drive really held the look";
        if (c.where == Where::discovery)
            EXPECT_FALSE(pass->discoveryAnswered);
        else
            EXPECT_EQ(pass->unanswered, QStringList {root});
        EXPECT_GE(elapsed, lookDeadline.count() - 50) << "called not answering before the deadline";
        EXPECT_LT(elapsed, declaredWithinMs) << "the load waited for the drive beyond the deadline";
    }
}

// A drive that answers, but each question late (a slow share, a drive that
// keeps falling asleep): the questions' times add up, and the look is called
// not answering once they reach the deadline, long before all of them have
// been answered, though no single one takes as long as the deadline.
TEST(LibraryStore, ADriveThatAnswersEachQuestionLateIsCalledNotAnsweringAtTheDeadline)
{
    constexpr std::chrono::milliseconds late {400};
    ArchiveStateTests::Environment environment;
    const QString root = writeLocation(environment, QStringLiteral("slow"));
    std::atomic<int> questions = 0;
    Platform::setPathGateForTests([&](const QString& path) {
        if (!under(path, root))
            return;
        ++questions;
        std::this_thread::sleep_for(late);
    });
    ArchiveLibraryLoading::PassInputs inputs;
    inputs.roots = {root};
    inputs.openSearchIndexes = false;
    inputs.deadline = lookDeadline;
    QElapsedTimer clock;
    clock.start();
    const Tasks::Stoppable<ArchiveLibraryLoading::PassResult> pass = ArchiveLibraryLoading::runPass(inputs);
    const qint64 elapsed = clock.elapsed();
    Tasks::userPool().waitForDone();
    Platform::setPathGateForTests(nullptr);
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->unanswered, QStringList {root});
    EXPECT_GE(questions.load() * late.count(), 2 * lookDeadline.count())
        << "the drive's questions take less than twice the deadline: the case proves nothing";
    EXPECT_GE(elapsed, lookDeadline.count() - 50);
    EXPECT_LT(elapsed, lookDeadline.count() + 3 * late.count()) << "waited for more than the deadline's questions";
}

// A drive whose read ends after the load's deadline and which then hangs
// again (or answers each call seconds late): the load that its late answer
// sets off takes what that read found and publishes it at once, with the
// other location whole, asking that drive nothing more; it never waits for it.
TEST(LibraryStore, TheLoadAfterALateAnswerPublishesItWithinTheDeadlineThoughTheDriveHangsAgain)
{
    LibraryWorld world(hungDeadline);
    LibraryStore& store = *world.store;
    // The stand-in's volume questions go to the drive, as the system's do.
    world.environment.volumes().probe = [](const QString& path) { Platform::passPathGate(path); };
    const QString late = world.addLocationOfItsOwn(QStringLiteral("late"));
    ASSERT_EQ(store.archivedEntries().size(), 2);

    HungFolder drive(late);
    store.loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settleUntil([&] { return store.unansweredLocations() == QSet<QString> {late}; }));

    // The drive answers, with a message more than its copy knew; once its
    // read has ended, and before the load after it runs, it hangs again.
    ArchiveStateTests::writeArchive(late,
                                    {ArchiveStateTests::record("mid:h@x", "h.eml", QStringLiteral("h@x")),
                                     ArchiveStateTests::record("mid:i@x", "i.eml", QStringLiteral("i@x"))},
                                    created.addDays(1));
    drive.release();
    ASSERT_TRUE(ArchiveLibraryLoading::waitForLateAnswer({late}, QString(), {}));
    drive.holdAgain();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(StateTests::settleUntil(
        [&] { return store.unansweredLocations().isEmpty() && store.archivedEntries().size() == 3; },
        int(4 * withinTheDeadline)))
        << "the load after the late answer waits for the drive";
    EXPECT_LT(clock.elapsed(), withinTheDeadline);
    QStringList ids;
    for (const ArchivedEntry& entry : store.archivedEntries())
        ids << entry.record.id;
    ids.sort();
    EXPECT_EQ(ids, (QStringList {QStringLiteral("mid:a@x"), QStringLiteral("mid:h@x"), QStringLiteral("mid:i@x")}));
    EXPECT_TRUE(drive.windowThreadQuestions().isEmpty()) << drive.windowThreadQuestions().join(u',').toStdString();
}

// Opening a copy and showing it in the file manager: where the copy is, is
// worked out on the pool, so a drive that answers late (waking up, a slow
// share) holds no window; the entry is pending meanwhile, and the desktop is
// handed the copy once the drive has answered.
TEST(LibraryStore, OpeningOrShowingACopyAsksItsDriveOnlyOffTheWindowsThread)
{
    LibraryWorld world;
    Platform::RecordingWorkspace* workspace = &world.environment.workspace();
    LibraryStore& store = *world.store;
    store.loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settleStore(store));
    ASSERT_EQ(store.archivedEntries().size(), 1);
    const ArchivedEntry entry = store.archivedEntries().first();
    const QString copy = QFileInfo(world.root + QStringLiteral("/a.eml")).canonicalFilePath();

    struct Case {
        const char* name;
        std::function<void(std::function<void(bool)>)> ask; // hears whether the desktop took it
        const QStringList& handed;
    };
    const Case cases[] = {
        {"open",
         [&](std::function<void(bool)> answered) {
             store.openArchivedEmail(entry, [answered](auto failure) { answered(!failure); });
         },
         workspace->opened},
        {"show in the file manager",
         [&](std::function<void(bool)> answered) { store.revealArchivedEmail(entry, answered); }, workspace->revealed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<bool> taken;
        {
            HungFolder drive(world.root);
            c.ask([&](bool yes) { taken = yes; });
            EXPECT_TRUE(store.archivedEmailActionPending(entry.id()));
            ASSERT_TRUE(drive.waitUntilHeld()) << "the drive was asked on the window's thread";
            EXPECT_FALSE(taken.has_value());
            drive.release();
            ASSERT_TRUE(StateTests::settleUntil([&] { return taken.has_value(); }));
            EXPECT_TRUE(drive.windowThreadQuestions().isEmpty())
                << drive.windowThreadQuestions().join(u',').toStdString();
        }
        EXPECT_TRUE(*taken);
        EXPECT_EQ(c.handed, QStringList {copy});
        EXPECT_FALSE(store.archivedEmailActionPending(entry.id()));
    }
}
