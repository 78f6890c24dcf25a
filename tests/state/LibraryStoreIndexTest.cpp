// The library store builds its index off the GUI thread and publishes it
// whenever the entries, accounts, rules or locations change.
#include "ArchiveStateSupport.h"
#include "LibraryFixtures.h"

#include "platform/Preferences.h"
#include "platform/Tasks.h"
#include "state/join/ArchivedJoin.h"
#include "state/library/LibraryIndex.h"
#include "state/library/LibraryListModel.h"
#include "state/library/LibraryStore.h"
#include "support/JobWaits.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using LibraryFixtures::entry;

namespace {

struct StoreWorld {
    ArchiveStateTests::Environment environment;
    Platform::InMemoryPreferences preferences;
    ArchivedJoin join;
    std::unique_ptr<LibraryStore> store;

    StoreWorld() { start(); }
    // A store as at a start of the application: nothing published yet.
    void start()
    {
        store.reset();
        Tasks::utilityPool().waitForDone();
        store = std::make_unique<LibraryStore>(LibraryStore::Setup{
            environment.home(), environment.home() + QStringLiteral("/Library/Mail"), &preferences,
            [] { return QDateTime(QDate(2026, 3, 14), QTime(10, 0), Qt::UTC); }, &join});
    }
    ~StoreWorld()
    {
        store.reset();
        Tasks::utilityPool().waitForDone();
    }

    bool waitForIndex()
    {
        QSignalSpy published(store.get(), &LibraryStore::libraryIndexChanged);
        return published.wait(Fixtures::jobsAnswerWithinMs);
    }
};

} // namespace

TEST(LibraryStoreIndex, PublishesTheIndexOfNewEntriesAndOfAChangeInTheMiddle)
{
    StoreWorld world;
    LibraryStore& store = *world.store;
    EXPECT_TRUE(store.libraryIndex()->isEmpty());
    store.setArchivedEntries({entry({"a", "A", 1}), entry({"b", "B", 2}), entry({"c", "C", 3})});
    ASSERT_TRUE(world.waitForIndex());
    EXPECT_EQ(store.libraryIndex()->count(), 3);
    EXPECT_EQ(store.libraryIndex()->signature, store.libraryIndexSignature());

    // Same count and ends, another entry in the middle: a new index.
    store.setArchivedEntries({entry({"a", "A", 1}), entry({"n", "New", 2}), entry({"c", "C", 3})});
    ASSERT_TRUE(world.waitForIndex());
    EXPECT_GE(store.libraryIndex()->position(LibraryFixtures::entryID(QStringLiteral("/archive/a"), "n")), 0);
}

TEST(LibraryStoreIndex, TheListModelFollowsTheStoreAndItsFilters)
{
    StoreWorld world;
    LibraryStore& store = *world.store;
    LibraryListModel model;
    model.attach(store);
    store.setArchivedEntries({entry({"a", "A", 1}), entry({"b", "B", 2, QStringLiteral("/archive/b")})});
    ASSERT_TRUE(world.waitForIndex());
    EXPECT_EQ(model.rowCount(), 2);
    store.setLibraryLocationFilter(QStringLiteral("/archive/b"));
    EXPECT_EQ(model.rowCount(), 1);
}

TEST(LibraryStoreIndex, AStartOnAnEmptyLibraryKeepsTheDerivedCacheForTheLibraryPublishedNext)
{
    const QList<ArchivedEntry> entries{entry({"a", "A", 1}), entry({"b", "Re: A", 2}), entry({"c", "C", 3})};
    StoreWorld world;
    world.store->setArchivedEntries(entries);
    ASSERT_TRUE(world.waitForIndex());
    EXPECT_FALSE(world.store->libraryIndex()->derivedFromCache);

    // The next start indexes the empty library first (its inputs arrive
    // before the library does), then publishes the same library.
    world.start();
    world.store->setAvailableAccounts({});
    ASSERT_TRUE(world.waitForIndex());
    EXPECT_TRUE(world.store->libraryIndex()->isEmpty());
    Tasks::utilityPool().waitForDone();
    world.store->setArchivedEntries(entries);
    ASSERT_TRUE(world.waitForIndex());
    EXPECT_EQ(world.store->libraryIndex()->count(), 3);
    EXPECT_TRUE(world.store->libraryIndex()->derivedFromCache);
}
