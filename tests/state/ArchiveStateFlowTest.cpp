// Whole paths through the state object on a fixture-kit store: a scan, its
// archive and the library that follows, runs that must not overlap, and
// drives that come and go.
#include "ArchiveStateSupport.h"
#include "StateTestSupport.h"

#include "archive/MailEmailArchiverIndex.h"
#include "platform/Tasks.h"
#include "platform/Volumes.h"
#include "state/ArchiveDestination.h"
#include "state/CrossStoreOperations.h"
#include "state/RememberedRoots.h"
#include "state/library/LibraryListModel.h"
#include "state/library/LibraryStore.h"
#include "state/overview/OverviewStore.h"
#include "state/runs/CandidateTreeStore.h"
#include "state/runs/OrganizeTreeModel.h"
#include "state/presence/OriginalPresence.h"
#include "support/HungFolder.h"
#include "support/HungVolumes.h"
#include "support/MailStoreBuilder.h"

#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using StateTests::settle;
using StateTests::settleUntil;
using StateTests::utc;

namespace {

const QString account = QStringLiteral("1A2B3C4D-0000-4000-8000-00000000000A");

Fixtures::KitMessage kitMessage(const QString& subject, const QDateTime& date, const QString& messageID)
{
    Fixtures::KitMessage m;
    m.subject = subject;
    m.date = date;
    m.messageIdHeader = messageID;
    m.body = QStringLiteral("Body of ") + subject;
    return m;
}

// A state object on a fixture-kit store of three messages, scanned, with
// its archive destination set; drives appear under home/Volumes.
struct ScannedWorld {
    StateTests::StateFixture fixture;
    ArchiveStateTests::ScopedDesktop desktop{fixture.home.path() + QStringLiteral("/Volumes")};
    std::unique_ptr<CorvaneViewModel> model;
    QString destination = fixture.home.path() + QStringLiteral("/Archive");
    Fixtures::BuiltMailStore store;

    // Current mail stores keep no Message-ID text in their index: the scan
    // keys every message by content.
    enum class Layout { withMessageIDs, withoutMessageIDs };

    // more: mailboxes and messages beyond the three of the inbox.
    explicit ScannedWorld(Layout layout = Layout::withMessageIDs,
                          const std::function<void(Fixtures::MailStoreBuilder&)>& more = {})
    {
        Fixtures::MailStoreBuilder builder(fixture.home.path());
        if (layout == Layout::withoutMessageIDs)
            builder.withoutMessageIdHeaderColumn();
        builder.account(account, {.emailAddress = QStringLiteral("anna@example.com")})
            .mailbox("INBOX")
            .message(kitMessage("Quarterly report", utc(2019, 3, 1), "<report@example.com>"))
            .message(kitMessage("Holiday photos", utc(2018, 8, 1), "<photos@example.com>"))
            .message(kitMessage("Invoice", utc(2017, 1, 5), "<invoice@example.com>"));
        if (more)
            more(builder);
        store = builder.build();
        model = fixture.make();
        settleUntil([&] { return !model->scanRunStore().availableAccounts().isEmpty(); });
        QSet<QString> all;
        for (const auto& a : model->scanRunStore().availableAccounts())
            all.insert(a.urlPrefix);
        model->scanRunStore().setSelectedAccountPrefixes(all);
        model->scanRunStore().scan();
        settleUntil([&] { return !model->scanRunStore().state().isScanning(); });
        settle(*model);
        model->destinationsStore().setTransferDestination(destination);
        settle(*model);
    }
    ~ScannedWorld()
    {
        model.reset();
        Tasks::utilityPool().waitForDone();
    }

    // Archives every candidate of the scan; whether the run succeeded.
    bool archiveAll()
    {
        model->runsStore().selectAllArchiveCandidates();
        std::optional<RunsStore::RunOutcome> outcome;
        model->runsStore().archiveSelectedEmails([&](RunsStore::RunOutcome o) { outcome = std::move(o); });
        return settleUntil([&] { return outcome.has_value(); }) && settle(*model) && outcome->result.has_value();
    }

    std::optional<MailMessageRecord> message(const QString& subject) const
    {
        for (const MailMessageRecord& m : model->scanListStore().messages()) {
            if (m.subject == subject)
                return m;
        }
        return std::nullopt;
    }
    std::optional<ArchivedEntry> entry(const QString& subject) const
    {
        for (const ArchivedEntry& e : model->libraryStore().archivedEntries()) {
            if (e.record.subject == subject)
                return e;
        }
        return std::nullopt;
    }
};

QStringList subjects(const QList<ArchivedEntry>& entries)
{
    QStringList list;
    for (const ArchivedEntry& e : entries)
        list << e.record.subject;
    list.sort();
    return list;
}

// Keeps every thread of the user pool busy until released, so a job started
// meanwhile waits in the queue: a run that is still to finish, on demand.
class BusyUserPool {
public:
    BusyUserPool()
        : threads_(Tasks::userPool().maxThreadCount())
    {
        for (int i = 0; i < threads_; ++i) {
            Tasks::userPool().start([this] {
                ++started_;
                gate_.acquire();
            });
        }
        settleUntil([this] { return started_ == threads_; });
    }
    ~BusyUserPool() { release(); }
    void release()
    {
        if (!released_)
            gate_.release(threads_);
        released_ = true;
    }

private:
    int threads_;
    std::atomic<int> started_{0};
    QSemaphore gate_;
    bool released_ = false;
};

} // namespace

// A delay the test fires by hand.
class ManualDelay final : public LibrarySearchDelay {
public:
    void start(int, std::function<void()> fire) override { pending = std::move(fire); }
    void cancel() override { pending = {}; }
    void fire() { std::exchange(pending, {})(); }
    std::function<void()> pending;
};

TEST(ArchiveStateFlow, AQueryTypedBeforeTheLibraryLoadedGetsTheLoadsAnswer)
{
    ScannedWorld world;
    CorvaneViewModel& model = *world.model;
    LibraryListModel list;
    auto owned = std::make_unique<ManualDelay>();
    ManualDelay& delay = *owned;
    list.setSearchDelay(std::move(owned));
    list.attach(model.libraryStore());

    // Nothing archived yet: the query finds nothing.
    list.setSearchText(QStringLiteral("Quarterly"));
    delay.fire();
    ASSERT_TRUE(settleUntil([&] { return list.matchedIDs().has_value(); }));
    EXPECT_TRUE(list.matchedIDs()->isEmpty());

    // The run archives the three messages and reloads the library.
    model.runsStore().selectAllArchiveCandidates();
    std::optional<RunsStore::RunOutcome> outcome;
    model.runsStore().archiveSelectedEmails([&](RunsStore::RunOutcome o) { outcome = std::move(o); });
    ASSERT_TRUE(settleUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(settle(model));
    ASSERT_TRUE(world.entry("Quarterly report"));
    ASSERT_TRUE(settleUntil([&] { return list.matchedIDs() && !list.matchedIDs()->isEmpty(); }));
    EXPECT_EQ(*list.matchedIDs(), QSet<QString>{world.entry("Quarterly report")->record.id});
    EXPECT_EQ(list.debouncedQuery(), QStringLiteral("Quarterly"));
}

// The room at the destination is asked of its drive, which may hang: a run
// starts at once and asks on the pool, and a destination without room ends
// the run with the shortfall before anything is written.
TEST(ArchiveStateFlow, TheRoomAtTheDestinationIsAskedOffTheWindowsThread)
{
    ScannedWorld world;
    CorvaneViewModel& model = *world.model;
    const QString destination = *model.destinationsStore().transferDestinationURL();
    model.runsStore().selectAllArchiveCandidates();
    std::optional<RunsStore::RunOutcome> outcome;
    {
        HungVolumes hung(destination);
        model.runsStore().archiveSelectedEmails([&](RunsStore::RunOutcome o) { outcome = std::move(o); });
        EXPECT_TRUE(model.runsStore().isArchivingEmails());
        ASSERT_TRUE(hung.waitUntilHeld());
        EXPECT_FALSE(outcome.has_value());
        EXPECT_EQ(hung.windowThreadQuestions(), QStringList());
    }
    ASSERT_TRUE(settleUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(settle(model));
    ASSERT_TRUE(outcome->result) << (outcome->error ? outcome->error->description().toStdString() : "");
    EXPECT_EQ(outcome->result->archivedCount, 3);

    ScannedWorld full;
    CorvaneViewModel& fullModel = *full.model;
    auto volumes = std::make_unique<Platform::FakeVolumes>();
    volumes->available = 1;
    Platform::setVolumes(std::move(volumes));
    const auto restore = qScopeGuard([] { Platform::setVolumes(nullptr); });
    fullModel.runsStore().selectAllArchiveCandidates();
    std::optional<RunsStore::RunOutcome> refused;
    fullModel.runsStore().archiveSelectedEmails([&](RunsStore::RunOutcome o) { refused = std::move(o); });
    ASSERT_TRUE(settleUntil([&] { return refused.has_value(); }));
    ASSERT_TRUE(settle(fullModel));
    EXPECT_FALSE(refused->result);
    ASSERT_TRUE(refused->error);
    EXPECT_TRUE(refused->error->description().startsWith(QStringLiteral("目的地可用空间不足：归档这 3 封约需 ")))
        << qPrintable(refused->error->description());
    EXPECT_FALSE(fullModel.runsStore().isArchivingEmails());
    EXPECT_TRUE(fullModel.libraryStore().archivedEntries().isEmpty());
}

// Whether the selected message's file is in the mail folder (for "在 Mail
// 中打开") is asked of the mail folder's drive on a pool, and published.
TEST(ArchiveStateFlow, TheSelectedMessagesFileIsLookedForOffTheWindowsThread)
{
    ScannedWorld world;
    CorvaneViewModel& model = *world.model;
    CrossStoreOperations& operations = model.operations();
    const MailMessageRecord invoice = *world.message("Invoice");
    {
        HungFolder hung(world.fixture.home.path() + QStringLiteral("/Library/Mail"));
        operations.setSelectedMessageID(invoice.id);
        EXPECT_EQ(operations.originalMessageFound(invoice), std::nullopt);
        ASSERT_TRUE(hung.waitUntilHeld());
        EXPECT_EQ(hung.windowThreadQuestions(), QStringList());
    }
    ASSERT_TRUE(settleUntil([&] { return operations.originalMessageFound(invoice).has_value(); }));
    EXPECT_EQ(operations.originalMessageFound(invoice), std::optional<bool>(true));
    // Another message than the selected one has no answer.
    EXPECT_EQ(operations.originalMessageFound(*world.message("Holiday photos")), std::nullopt);

    // A file gone since the scan is said to be gone.
    const MailMessageRecord photos = *world.message("Holiday photos");
    ASSERT_TRUE(QFile::remove(photos.fileURL));
    operations.setSelectedMessageID(photos.id);
    ASSERT_TRUE(settleUntil([&] { return operations.originalMessageFound(photos).has_value(); }));
    EXPECT_EQ(operations.originalMessageFound(photos), std::optional<bool>(false));
}

TEST(ArchiveStateFlow, ScanSelectArchiveReloadSearchPresenceAndDelete)
{
    ScannedWorld world;
    CorvaneViewModel& model = *world.model;
    ASSERT_EQ(model.scanListStore().messages().size(), 3);

    model.runsStore().selectAllArchiveCandidates();
    ASSERT_EQ(model.runsStore().selectedArchiveMessageIDs().size(), 3);
    std::optional<RunsStore::RunOutcome> outcome;
    model.runsStore().archiveSelectedEmails([&](RunsStore::RunOutcome o) { outcome = std::move(o); });
    EXPECT_TRUE(model.runsStore().isArchivingEmails());
    ASSERT_TRUE(settleUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(settle(model));
    ASSERT_TRUE(outcome->result) << (outcome->error ? outcome->error->description().toStdString() : "");
    EXPECT_EQ(outcome->result->archivedCount, 3);
    EXPECT_FALSE(model.runsStore().isArchivingEmails());
    EXPECT_FALSE(model.runsStore().emailArchiveProgress());
    // The run's end stays for the window to tell until it is dismissed.
    ASSERT_TRUE(model.runsStore().lastRunEnd());
    ASSERT_TRUE(model.runsStore().lastRunEnd()->result);
    EXPECT_EQ(model.runsStore().lastRunEnd()->result->archivedCount, 3);
    EXPECT_EQ(model.runsStore().lastRunEnd()->destination, *model.destinationsStore().transferDestinationURL());
    EXPECT_FALSE(model.runsStore().lastRunEnd()->failure);

    // The run reloads the library: every message is there, from the destination.
    EXPECT_EQ(subjects(model.libraryStore().archivedEntries()),
              (QStringList {"Holiday photos", "Invoice", "Quarterly report"}));
    ASSERT_TRUE(model.libraryStore().emailArchiveIndex());
    EXPECT_EQ(model.libraryStore().emailArchiveIndex()->records.size(), 3);
    ASSERT_EQ(model.destinationsStore().archiveLocations().size(), 1);
    EXPECT_TRUE(model.destinationsStore().archiveLocations()[0].isConnected);
    EXPECT_TRUE(model.archivedJoin().isArchived(*world.message("Quarterly report")));
    EXPECT_TRUE(model.runsStore().selectedArchiveMessageIDs().isEmpty());

    // Search through the location's search database.
    std::optional<QSet<QString>> hits;
    model.libraryStore().searchArchive(QStringLiteral("Quarterly"), [&](QSet<QString> ids) { hits = std::move(ids); });
    ASSERT_TRUE(settleUntil([&] { return hits.has_value(); }));
    EXPECT_EQ(*hits, QSet<QString>{world.entry("Quarterly report")->record.id});

    // Presence against the store's own index: every original is still there.
    model.presenceStore().refreshIfNeeded(true);
    ASSERT_TRUE(settle(model));
    for (const ArchivedEntry& entry : model.libraryStore().archivedEntries()) {
        SCOPED_TRACE(entry.record.subject.toStdString());
        EXPECT_EQ(model.presenceStore().status(entry), ArchivedOriginalPresenceStatus::present);
    }

    // Delete one archived copy: its file, its index record and its entry go.
    const ArchivedEntry report = *world.entry("Quarterly report");
    const QString reportFile = world.destination + u'/' + report.record.emlRelativePath;
    ASSERT_TRUE(QFileInfo(reportFile).isFile());
    model.libraryStore().deleteArchivedEntry(report);
    ASSERT_TRUE(settle(model));
    EXPECT_FALSE(QFileInfo::exists(reportFile));
    EXPECT_EQ(subjects(model.libraryStore().archivedEntries()), (QStringList {"Holiday photos", "Invoice"}));
    const std::optional<EmailArchiveIndex> saved = MailEmailArchiver::loadIndex(world.destination);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->records.size(), 2);
    EXPECT_FALSE(model.archivedJoin().isArchived(*world.message("Quarterly report")));
    EXPECT_TRUE(model.archivedJoin().isArchived(*world.message("Invoice")));
}

// On a store whose index has no Message-ID text the originals are confirmed
// by sender, subject and date: what the store still holds is in the mail
// client, what it deleted is gone.
TEST(ArchiveStateFlow, OriginalsOfAStoreWithoutMessageIDsAreConfirmedByContent)
{
    ScannedWorld world(ScannedWorld::Layout::withoutMessageIDs);
    CorvaneViewModel& model = *world.model;
    ASSERT_EQ(model.scanListStore().messages().size(), 3);
    ASSERT_TRUE(world.archiveAll());
    ASSERT_EQ(model.libraryStore().archivedEntries().size(), 3);
    for (const ArchivedEntry& entry : model.libraryStore().archivedEntries())
        EXPECT_FALSE(OriginalPresence::canLocateInMail(entry.record)) << entry.record.subject.toStdString();

    model.presenceStore().refreshIfNeeded(true);
    ASSERT_TRUE(settle(model));
    EXPECT_FALSE(model.presenceStore().failureMessage());
    for (const ArchivedEntry& entry : model.libraryStore().archivedEntries()) {
        SCOPED_TRACE(entry.record.subject.toStdString());
        EXPECT_EQ(model.presenceStore().status(entry), ArchivedOriginalPresenceStatus::present);
    }

    const qint64 invoiceRow = Fixtures::rowIdOfMessageFile(world.message(QStringLiteral("Invoice"))->id);
    ASSERT_EQ(Fixtures::removeIndexedMessages(world.store.envelopeIndex, {invoiceRow}), 1);
    model.presenceStore().refreshIfNeeded(true);
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model.presenceStore().status(*world.entry("Invoice")), ArchivedOriginalPresenceStatus::missing);
    EXPECT_EQ(model.presenceStore().status(*world.entry("Holiday photos")), ArchivedOriginalPresenceStatus::present);
}

// Originals the user still has in the mail client are never shown as
// deleted nor counted as freed: one without a subject (archived under the
// scan's placeholder, held in the index with an empty subject) and one the
// client filed as junk. Only the one in the trash reads as deleted.
TEST(ArchiveStateFlow, OriginalsWithoutSubjectOrInJunkAreStillInTheMailClient)
{
    ScannedWorld world(ScannedWorld::Layout::withoutMessageIDs, [](Fixtures::MailStoreBuilder& builder) {
        builder.mailbox("INBOX").message(kitMessage(QString(), utc(2019, 4, 2), "<nosubject@example.com>"));
        builder.mailbox("Junk").message(kitMessage("Special offer", utc(2019, 5, 3), "<offer@example.com>"));
        builder.mailbox("Deleted Messages").message(kitMessage("Old news", utc(2019, 6, 4), "<old@example.com>"));
    });
    CorvaneViewModel& model = *world.model;
    ASSERT_EQ(model.scanListStore().messages().size(), 6);
    ASSERT_TRUE(world.archiveAll());
    const std::optional<ArchivedEntry> noSubject = world.entry(QStringLiteral("无主题"));
    const std::optional<ArchivedEntry> junk = world.entry(QStringLiteral("Special offer"));
    const std::optional<ArchivedEntry> trashed = world.entry(QStringLiteral("Old news"));
    ASSERT_TRUE(noSubject && junk && trashed);

    model.presenceStore().refreshIfNeeded(true);
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model.presenceStore().status(*noSubject), ArchivedOriginalPresenceStatus::present);
    EXPECT_EQ(model.presenceStore().status(*junk), ArchivedOriginalPresenceStatus::present);
    EXPECT_EQ(model.presenceStore().status(*trashed), ArchivedOriginalPresenceStatus::missing);
    ASSERT_TRUE(settleUntil([&] { return model.overviewStore().figuresCurrent(); }));
    EXPECT_EQ(model.overviewStore().figures().removed, (ArchivedOverview::Totals {1, trashed->record.sizeBytes}));
}

TEST(ArchiveStateFlow, TwoRunsNeverOverlapAndACancelledRunStaysActiveUntilItsTaskEnds)
{
    ScannedWorld world;
    CorvaneViewModel& model = *world.model;
    QList<std::optional<EmailArchiveProgress>> published;
    QObject::connect(&model.runsStore(), &RunsStore::emailArchiveProgressChanged, &model,
                     [&] { published << model.runsStore().emailArchiveProgress(); });

    std::optional<RunsStore::RunOutcome> first;
    {
        BusyUserPool busy;
        model.runsStore().setSelectedArchiveMessageIDs({world.message("Invoice")->id});
        model.runsStore().archiveSelectedEmails([&](RunsStore::RunOutcome o) { first = std::move(o); });
        ASSERT_TRUE(model.runsStore().emailArchiveProgress());
        EXPECT_EQ(model.runsStore().emailArchiveProgress()->total, 1);

        // Cancelled, the card goes at once but the run is still writing.
        model.runsStore().cancelEmailArchive();
        EXPECT_FALSE(model.runsStore().emailArchiveProgress());
        EXPECT_TRUE(model.runsStore().isArchivingEmails());
        published.clear();

        // A second run is refused while the first has not ended.
        model.runsStore().selectAllArchiveCandidates();
        std::optional<RunsStore::RunOutcome> refused;
        model.runsStore().archiveSelectedEmails([&](RunsStore::RunOutcome o) { refused = std::move(o); });
        ASSERT_TRUE(refused);
        ASSERT_TRUE(refused->error);
        EXPECT_EQ(refused->error->errorCase(), ArchiveRunError::Case::alreadyRunning);
        EXPECT_FALSE(model.runsStore().emailArchiveProgress());
    }
    ASSERT_TRUE(settleUntil([&] { return first.has_value(); }));
    ASSERT_TRUE(settle(model));
    EXPECT_FALSE(model.runsStore().isArchivingEmails());
    // Nothing of the cancelled run was shown again.
    for (const auto& progress : published)
        EXPECT_FALSE(progress.has_value());

    // Now a run starts, and what either run wrote is in the one index.
    model.runsStore().selectAllArchiveCandidates();
    const qsizetype left = model.runsStore().selectedArchiveMessageIDs().size();
    std::optional<RunsStore::RunOutcome> second;
    model.runsStore().archiveSelectedEmails([&](RunsStore::RunOutcome o) { second = std::move(o); });
    ASSERT_TRUE(settleUntil([&] { return second.has_value(); }));
    ASSERT_TRUE(settle(model));
    ASSERT_TRUE(second->result);
    EXPECT_EQ(second->result->archivedCount, left);
    const std::optional<EmailArchiveIndex> index = MailEmailArchiver::loadIndex(world.destination);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->records.size(), 3);
    EXPECT_EQ(subjects(model.libraryStore().archivedEntries()),
              (QStringList {"Holiday photos", "Invoice", "Quarterly report"}));
    for (const ArchivedEmailRecord& record : index->records)
        EXPECT_TRUE(QFileInfo(world.destination + u'/' + record.emlRelativePath).isFile()) << record.subject.toStdString();
}

TEST(ArchiveStateFlow, DrivesComingAndGoingRefreshTheLibraryAndTheConnectionStates)
{
    StateTests::StateFixture fixture;
    const QString volumes = fixture.home.path() + QStringLiteral("/Volumes");
    ArchiveStateTests::ScopedDesktop desktop{volumes};
    const QString usb = volumes + QStringLiteral("/USB");
    const QString parked = fixture.home.path() + QStringLiteral("/parked");
    ArchiveStateTests::writeArchive(usb + QStringLiteral("/Mail"),
                                    {ArchiveStateTests::record("mid:u", "2024/u.eml")}, utc(2024, 1, 1));
    ASSERT_TRUE(QDir().rename(usb, parked));
    Platform::MountedVolume drive;
    drive.path = usb;
    drive.name = QStringLiteral("USB");
    drive.internal = false;

    CorvaneEnvironment environment = fixture.environment();
    environment.volumePollIntervalMs = 2;
    auto model = std::make_unique<CorvaneViewModel>(environment);
    ASSERT_TRUE(settle(*model));
    // The watcher's first reading of the volumes (on the utility pool) is
    // what it compares with: it has to be in before the drive comes.
    Tasks::utilityPool().waitForDone();
    ASSERT_TRUE(settle(*model));
    EXPECT_TRUE(model->libraryStore().archivedEntries().isEmpty());

    // Plugged in: found by discovery and loaded without anyone asking.
    ASSERT_TRUE(QDir().rename(parked, usb));
    desktop.volumes().setMounted({drive});
    ASSERT_TRUE(settleUntil([&] { return model->libraryStore().archivedEntries().size() == 1; }));
    ASSERT_TRUE(settle(*model));
    ASSERT_EQ(model->destinationsStore().archiveLocations().size(), 1);
    EXPECT_TRUE(model->destinationsStore().archiveLocations()[0].isConnected);
    EXPECT_EQ(model->destinationsStore().archiveLocations()[0].kind, ArchiveLocation::Kind::removable);

    // Pulled out: still listed, shown as not connected.
    fixture.clock = fixture.clock.addSecs(5);
    ASSERT_TRUE(QDir().rename(usb, parked));
    desktop.volumes().setMounted({});
    ASSERT_TRUE(settleUntil([&] { return !model->destinationsStore().archiveLocations()[0].isConnected; }));
    EXPECT_EQ(model->libraryStore().archivedEntries().size(), 1);

    // Back again: connected once more.
    fixture.clock = fixture.clock.addSecs(5);
    ASSERT_TRUE(QDir().rename(parked, usb));
    desktop.volumes().setMounted({drive});
    ASSERT_TRUE(settleUntil([&] { return model->destinationsStore().archiveLocations()[0].isConnected; }));
    ASSERT_TRUE(settle(*model));
    model.reset();
    Tasks::utilityPool().waitForDone();
}

TEST(ArchiveStateFlow, ARescanKnowsWhichOfItsMessagesTheLibraryArchives)
{
    ScannedWorld world;
    CorvaneViewModel& model = *world.model;
    model.runsStore().toggleArchiveSelection(*world.message("Invoice"));
    std::optional<RunsStore::RunOutcome> outcome;
    model.runsStore().archiveSelectedEmails([&](RunsStore::RunOutcome o) { outcome = std::move(o); });
    ASSERT_TRUE(settleUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(settle(model));
    ASSERT_TRUE(outcome->result);
    ASSERT_EQ(outcome->result->archivedCount, 1);

    // The scan matches its lists against the library where it makes them.
    model.scanRunStore().scan();
    ASSERT_TRUE(settleUntil([&] { return !model.scanRunStore().state().isScanning(); }));
    ASSERT_TRUE(settle(model));
    ASSERT_EQ(model.scanListStore().messages().size(), 3);
    EXPECT_TRUE(model.archivedJoin().isArchived(*world.message("Invoice")));
    EXPECT_FALSE(model.archivedJoin().isArchived(*world.message("Quarterly report")));
    EXPECT_FALSE(model.archivedJoin().isArchived(*world.message("Holiday photos")));
}

namespace {

int treeCount(const OrganizeTree& tree)
{
    int count = 0;
    for (const auto& section : tree)
        count += section.count;
    return count;
}

} // namespace

// The run's result lets go of the ticks of what it archived at once, not when
// the tree without those messages is built after the library was read back;
// a tick made meanwhile for other messages stays.
TEST(ArchiveStateFlow, ARunsResultClearsTheTicksOfWhatItArchived)
{
    ScannedWorld world;
    CorvaneViewModel& model = *world.model;
    CandidateTreeStore& store = model.runsStore().candidateTree();
    ASSERT_TRUE(settleUntil([&] { return !store.isBuilding() && treeCount(store.tree()) == 3; }));
    OrganizeTreeModel& tree = *store.model();
    const QModelIndex account = tree.index(0, 0);
    ASSERT_EQ(tree.rowCount(account), 3);
    const QModelIndex newest = tree.index(0, 0, account);
    const QModelIndex oldest = tree.index(2, 0, account);
    ASSERT_TRUE(tree.setData(newest, Qt::Checked, Qt::CheckStateRole));
    model.runsStore().setSelectedArchiveMessageIDs(tree.selectedMessageIDs());
    ASSERT_TRUE(tree.setData(oldest, Qt::Checked, Qt::CheckStateRole));
    const QString oldestKey = oldest.data(OrganizeTreeModel::keyRole).toString();

    std::optional<RunsStore::RunOutcome> outcome;
    OrganizeCandidates::OrganizeSelectionSummary ticksAtResult;
    int treeAtResult = 0;
    model.runsStore().archiveSelectedEmails([&](RunsStore::RunOutcome o) {
        outcome = std::move(o);
        ticksAtResult = tree.summary();
        treeAtResult = treeCount(store.tree());
    });
    ASSERT_TRUE(settleUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->result);
    ASSERT_EQ(outcome->result->archivedCount, 1);
    EXPECT_EQ(treeAtResult, 3); // the tree with the archived message still shown
    EXPECT_EQ(ticksAtResult.count, 1);
    EXPECT_EQ(tree.selection().yearKeys, QSet<QString> {oldestKey});

    ASSERT_TRUE(settle(model));
    ASSERT_TRUE(settleUntil([&] { return !store.isBuilding() && treeCount(store.tree()) == 2; }));
    EXPECT_EQ(tree.summary().count, 1);
}

// The last guard of the mail store: a destination inside it that reached the
// run (set before such a folder was refused) is refused by the run with the
// reason, before anything is written, however its path is spelled; the
// store is as it was.
TEST(ArchiveStateFlow, ARunIntoADestinationInsideTheMailStoreWritesNothing)
{
    ScannedWorld world;
    CorvaneViewModel& model = *world.model;
    const QString home = world.fixture.home.path();
    const QString store = home + QStringLiteral("/Library/Mail");
    const auto everything = [&] {
        QStringList found;
        QDirIterator it(store, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        found.sort();
        return found;
    };
    ASSERT_FALSE(everything().isEmpty());
    for (const QString& inside : {store, store + QStringLiteral("/"), store + QStringLiteral("/V10/归档"),
                                  home + QStringLiteral("/Library/../Library/Mail/归档")}) {
        SCOPED_TRACE(inside.toStdString());
        const QStringList before = everything();
        model.runsStore().setDestination(inside);
        model.runsStore().selectAllArchiveCandidates();
        ASSERT_EQ(model.runsStore().selectedArchiveMessageIDs().size(), 3);
        std::optional<RunsStore::RunOutcome> outcome;
        model.runsStore().archiveSelectedEmails([&](RunsStore::RunOutcome o) { outcome = std::move(o); });
        ASSERT_TRUE(settleUntil([&] { return outcome.has_value(); }));
        ASSERT_TRUE(settle(model));
        EXPECT_FALSE(outcome->result);
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(outcome->error->errorCase(), ArchiveRunError::Case::insideMailStore);
        EXPECT_EQ(outcome->error->description(), ArchiveDestination::insideMailStoreText(store));
        EXPECT_EQ(everything(), before) << "nothing written";
        EXPECT_TRUE(model.libraryStore().archivedEntries().isEmpty());
    }
}
