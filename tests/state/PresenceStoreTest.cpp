// The presence store on its own: what it signals, what a new set of archived
// entries drops, and what a check publishes.
#include "StateTestSupport.h"
#include "ArchiveStateSupport.h"

#include "platform/Tasks.h"
#include "state/presence/PresenceStore.h"
#include "support/ScopedAppSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

class AnsweringIndex final : public OriginalPresence::Source {
public:
    std::optional<QSet<QString>> idAnswer;
    std::optional<QSet<QString>> byMessageID(const QString&, const QStringList&) override { return idAnswer; }
    bool canReadIndex(const QString&) override { return true; }
    std::optional<QSet<QString>> byContent(const QString&, const QList<MailDataScanner::ContentPresenceTarget>&) override
    {
        return std::nullopt;
    }
};

struct Spies {
    explicit Spies(PresenceStore& store)
        : statuses(&store, &PresenceStore::statusesByEntryIDChanged)
        , revision(&store, &PresenceStore::revisionChanged)
        , checking(&store, &PresenceStore::checkingChanged)
        , failure(&store, &PresenceStore::failureMessageChanged)
    {
    }
    QSignalSpy statuses;
    QSignalSpy revision;
    QSignalSpy checking;
    QSignalSpy failure;
};

struct PresenceWorld {
    Fixtures::ScopedAppSupport appSupport;
    std::shared_ptr<AnsweringIndex> index = std::make_shared<AnsweringIndex>();
    ArchivedEntry a{ArchiveStateTests::record("mid:a", "a.eml", QStringLiteral("<a@x>")), QStringLiteral("/archive")};
    ArchivedEntry b{ArchiveStateTests::record("mid:b", "b.eml", QStringLiteral("<b@x>")), QStringLiteral("/archive")};

    ~PresenceWorld() { Tasks::utilityPool().waitForDone(); }
};

} // namespace

TEST(PresenceStore, SignalsAValueOnlyWhenItReallyChanged)
{
    PresenceWorld world;
    PresenceStore store(QStringLiteral("/nowhere/Library/Mail"));
    store.setSource(world.index);
    Spies spies(store);

    // Entries without statuses: nothing shown changes.
    const QList<ArchivedEntry> entries{world.a, world.b};
    store.setArchivedEntries(entries, OriginalPresence::signature(entries));
    EXPECT_EQ(spies.statuses.count(), 0);
    EXPECT_EQ(spies.checking.count(), 0);
    EXPECT_EQ(spies.failure.count(), 0);

    world.index->idAnswer = QSet<QString>{QStringLiteral("a@x")};
    store.refreshIfNeeded(true);
    EXPECT_TRUE(store.checking());
    ASSERT_TRUE(StateTests::settleStore(store));
    EXPECT_FALSE(store.checking());
    EXPECT_EQ(spies.checking.count(), 2);
    EXPECT_EQ(spies.statuses.count(), 1);
    EXPECT_EQ(spies.revision.count(), 1);
    EXPECT_EQ(store.revision(), 1);
    EXPECT_EQ(store.status(world.a), ArchivedOriginalPresenceStatus::present);
    EXPECT_EQ(store.status(world.b), ArchivedOriginalPresenceStatus::missing);

    // The same answer again: the check is shown, the statuses are not re-sent.
    store.refreshIfNeeded(true);
    ASSERT_TRUE(StateTests::settleStore(store));
    EXPECT_EQ(spies.checking.count(), 4);
    EXPECT_EQ(spies.statuses.count(), 1);
    EXPECT_EQ(store.revision(), 1);
    EXPECT_EQ(spies.failure.count(), 0);
}

TEST(PresenceStore, OnlyNewEntriesDropTheStatusesShown)
{
    PresenceWorld world;
    PresenceStore store(QStringLiteral("/nowhere/Library/Mail"));
    store.setSource(world.index);
    const QList<ArchivedEntry> entries{world.a, world.b};
    store.setArchivedEntries(entries, OriginalPresence::signature(entries));
    world.index->idAnswer = QSet<QString>{QStringLiteral("a@x")};
    store.refreshIfNeeded(true);
    ASSERT_TRUE(StateTests::settleStore(store));
    const int key = store.inputRevision();
    Spies spies(store);

    // The same library published again (a reload that found nothing new).
    store.setArchivedEntries(entries, OriginalPresence::signature(entries));
    EXPECT_EQ(store.status(world.a), ArchivedOriginalPresenceStatus::present);
    EXPECT_EQ(store.inputRevision(), key);
    EXPECT_EQ(spies.statuses.count(), 0);

    // A library without b: the statuses go, once, and a check under way is dropped.
    store.refreshIfNeeded(true);
    const QList<ArchivedEntry> fewer{world.a};
    store.setArchivedEntries(fewer, OriginalPresence::signature(fewer));
    EXPECT_NE(store.inputRevision(), key);
    EXPECT_TRUE(store.statusesByEntryID().isEmpty());
    EXPECT_FALSE(store.checking());
    ASSERT_TRUE(StateTests::settleStore(store));
    EXPECT_TRUE(store.statusesByEntryID().isEmpty());
    EXPECT_EQ(spies.statuses.count(), 1);
    EXPECT_EQ(store.revision(), 2);
}
