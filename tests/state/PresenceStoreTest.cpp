// The presence store on its own: what it signals, what a new set of archived
// entries drops, and what a check publishes.
#include "StateTestSupport.h"
#include "ArchiveStateSupport.h"

#include "platform/Tasks.h"
#include "state/presence/PresenceStore.h"
#include "state/presence/SameMessage.h"
#include "platform/PathQuestions.h"
#include "support/FixtureKit.h"
#include "support/PresenceFakes.h"
#include "support/ScopedAppSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>

#include <gtest/gtest.h>

namespace {

class AnsweringIndex final : public OriginalPresence::Source {
public:
    std::optional<QSet<QString>> idAnswer;
    Answer presentByMessageID(const QString&, const QList<MailDataScanner::MessageIDPresenceTarget>& targets,
                              MailDataScanner::IndexRowLedger&, const Tasks::Control&) override
    {
        return Fixtures::presentWithIDs(targets, idAnswer);
    }
    bool canReadIndex(const QString&) override { return true; }
    Answer presentByContent(const QString&, const QList<MailDataScanner::ContentPresenceTarget>&,
                            MailDataScanner::IndexRowLedger&, const Tasks::Control&) override
    {
        return std::optional<QSet<QString>>();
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

namespace {

// Asked by content, the first check waits until it is stopped (or gives up
// after a while); later ones answer at once.
class WaitingIndex final : public OriginalPresence::Source {
public:
    std::atomic<int> contentQueries {0};
    std::atomic<bool> firstSawItsStop {false};

    Answer presentByMessageID(const QString&, const QList<MailDataScanner::MessageIDPresenceTarget>&,
                              MailDataScanner::IndexRowLedger&, const Tasks::Control&) override
    {
        return std::optional<QSet<QString>>();
    }
    bool canReadIndex(const QString&) override { return true; }
    Answer presentByContent(const QString&, const QList<MailDataScanner::ContentPresenceTarget>&,
                            MailDataScanner::IndexRowLedger&, const Tasks::Control& control) override
    {
        if (contentQueries++ == 0) {
            QDeadlineTimer deadline(5000);
            while (!control.stopRequested() && !deadline.hasExpired())
                QThread::msleep(1);
            firstSawItsStop = control.stopRequested();
            if (firstSawItsStop)
                return Tasks::Stoppable<std::optional<QSet<QString>>>::stopped();
        }
        return std::optional(QSet<QString>());
    }
};

} // namespace

// A newer check stops the content match of the one under way, which would
// otherwise hold a pool thread for as long as it takes.
TEST(PresenceStore, ANewerCheckStopsTheContentMatchUnderWay)
{
    Fixtures::ScopedAppSupport appSupport;
    auto index = std::make_shared<WaitingIndex>();
    PresenceStore store(QStringLiteral("/nowhere/Library/Mail"));
    store.setSource(index);
    const QList<ArchivedEntry> entries {{ArchiveStateTests::record("content:a", "a.eml"), QStringLiteral("/archive")}};
    store.setArchivedEntries(entries, OriginalPresence::signature(entries));
    store.refreshIfNeeded(true);
    QDeadlineTimer asked(Fixtures::jobsAnswerWithinMs);
    while (index->contentQueries == 0 && !asked.hasExpired())
        QThread::msleep(1);
    ASSERT_EQ(index->contentQueries, 1);
    store.refreshIfNeeded(true);
    ASSERT_TRUE(StateTests::settleStore(store));
    Tasks::utilityPool().waitForDone();
    EXPECT_TRUE(index->firstSawItsStop);
    EXPECT_EQ(index->contentQueries, 2);
    EXPECT_EQ(store.status(entries.first()), ArchivedOriginalPresenceStatus::missing);
}

// Two locations of one message, archived before records kept their copies'
// digests: which records hold one message is worked out once per library,
// each copy read once; the next checks of the same library read no copy,
// and a copy written since is read again.
TEST(PresenceStore, OneLibraryIsDecidedOnceWithoutReadingItsCopiesAtEveryCheck)
{
    PresenceWorld world;
    QTemporaryDir folder;
    const QString usb = folder.filePath(QStringLiteral("usb"));
    const QString cloud = folder.filePath(QStringLiteral("cloud"));
    const ArchivedEmailRecord r = ArchiveStateTests::record("mid:a", "a.eml", QStringLiteral("<a@x>"));
    ArchiveStateTests::writeArchive(usb, {r}, QDateTime(QDate(2024, 6, 1), QTime(8, 0), Qt::UTC));
    ArchiveStateTests::writeArchive(cloud, {r}, QDateTime(QDate(2024, 6, 2), QTime(8, 0), Qt::UTC));
    const QList<ArchivedEntry> entries {{r, usb}, {r, cloud}};
    ASSERT_TRUE(r.copyDigest.isEmpty());

    std::atomic<int> copyReads {0};
    std::atomic<int> copyQuestions {0};
    Platform::setPathWatchForTests([&](Platform::PathQuestion kind, const QString& path) {
        if (!path.endsWith(QStringLiteral(".eml")))
            return;
        ++copyQuestions;
        if (kind == Platform::PathQuestion::read)
            ++copyReads;
    });
    const auto unwatch = qScopeGuard([] { Platform::setPathWatchForTests(nullptr); });

    PresenceStore store(QStringLiteral("/nowhere/Library/Mail"));
    store.setSource(world.index);
    store.setArchivedEntries(entries, OriginalPresence::signature(entries));
    world.index->idAnswer = QSet<QString> {QStringLiteral("a@x")};
    int asked = 0;
    for (int check = 0; check < 3; ++check) {
        store.refreshIfNeeded(true);
        ASSERT_TRUE(StateTests::settleStore(store));
        EXPECT_EQ(store.status(entries.at(0)), ArchivedOriginalPresenceStatus::present);
        EXPECT_EQ(store.status(entries.at(1)), ArchivedOriginalPresenceStatus::present);
        EXPECT_EQ(copyReads.load(), 2) << "check " << check;
        // After the first check, not even a look at a copy's file.
        if (check == 0)
            asked = copyQuestions.load();
        EXPECT_EQ(copyQuestions.load(), asked) << "check " << check;
    }
    // The same copies in a library loaded again: known by their files.
    EXPECT_EQ(SameMessage::messagesOf(entries).size(), 2);
    EXPECT_EQ(copyReads.load(), 2);
    // One copy written anew (another file at its path): read again, and no
    // longer the same message.
    const QString path = cloud + QStringLiteral("/a.eml");
    ASSERT_TRUE(QFile::remove(path));
    Fixtures::writeFile(path, "something else");
    EXPECT_TRUE(SameMessage::messagesOf(entries).isEmpty());
    EXPECT_EQ(copyReads.load(), 3);
}
