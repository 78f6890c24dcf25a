// The scan store on its own: which values it signals, that its figures follow
// their inputs without being asked, and that reading them starts nothing.
#include "StateTestSupport.h"
#include "ScriptedScanner.h"

#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "platform/Tasks.h"
#include "records/CorvaneStores.h"
#include "support/MailStoreBuilder.h"
#include "state/ScanStatistics.h"
#include "state/scan/ScanStore.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using namespace StateTests;

namespace {

struct ScanWorld {
    QTemporaryDir folder;
    Fixtures::ScopedAppSupport appSupport;
    ScanStore store {ScanRunStore::Setup {QStringLiteral("/nowhere/Library/Mail"), {}}};

    QString path(const char* name) const { return folder.path() + QLatin1Char('/') + QLatin1String(name); }

    // Two messages on this machine: one of 2023 in account A, one of 2024 without an account.
    QList<MailMessageRecord> twoMessages() const
    {
        MailMessageRecord a = record(path("a.emlx"), "a", utc(2023, 6, 1));
        a.accountIdentifier = QStringLiteral("imap://A");
        return {a, record(path("b.emlx"), "b", utc(2024, 6, 1))};
    }

    // The list with its availability pass and figures; false when the
    // store's work did not end, and nothing read after it could be trusted.
    [[nodiscard]] bool show(const QList<MailMessageRecord>& messages)
    {
        store.run().publishList(messages, std::nullopt);
        store.availability().refreshAvailability(false);
        return settleStore(store);
    }

    ~ScanWorld() { Tasks::utilityPool().waitForDone(); }
};

} // namespace

TEST(ScanStore, SignalsAValueOnlyWhenItReallyChanged)
{
    ScanWorld world;
    QSignalSpy years(&world.store.statistics(), &ScanStatisticsStore::yearStatsChanged);
    QSignalSpy revision(&world.store.statistics(), &ScanStatisticsStore::statsRevisionChanged);
    QSignalSpy totals(&world.store.statistics(), &ScanStatisticsStore::mailMessageSummaryChanged);
    QSignalSpy safety(&world.store.safety(), &DeletionSafetyStore::deletionSafetyChanged);

    ASSERT_TRUE(world.show(world.twoMessages()));
    EXPECT_EQ(years.count(), 1);
    EXPECT_EQ(revision.count(), 1);
    EXPECT_EQ(totals.count(), 1);
    EXPECT_EQ(safety.count(), 1);

    // The same list again: a new pass, but figures that came out the same are not signalled.
    ASSERT_TRUE(world.show(world.twoMessages()));
    EXPECT_EQ(years.count(), 1);
    EXPECT_EQ(revision.count(), 2);
    EXPECT_EQ(totals.count(), 1);

    ScanAvailabilityStore& availability = world.store.availability();
    const SignalledWrite<ScanAvailabilityStore> counts[] = {
        {"index counts",
         [&] {
             availability.setIndexedYearCounts({{2024, 3}});
         },
         &ScanAvailabilityStore::indexedYearCountsChanged},
        {"server-only counts",
         [&] {
             availability.setUndownloadedYearCountsByAccount({{"imap://A", {{2024, 2}}}});
         },
         &ScanAvailabilityStore::undownloadedYearCountsByAccountChanged},
    };
    expectEachWriteSignalledOnce(world.store, availability, counts);
    expectSignalledOnce(world.store, world.store.safety(),
                        SignalledWrite<DeletionSafetyStore> {"deletion safety's years",
                                                             [&] { world.store.setSafetyYears({2024}, {}); },
                                                             &DeletionSafetyStore::deletionSafetyChanged});
}

TEST(ScanStore, DeletionSafetyFollowsItsInputsWithoutBeingAsked)
{
    ScanWorld world;
    ASSERT_TRUE(world.show(world.twoMessages()));
    using Safety = DeletionSafetyStore::DeletionSafety;
    EXPECT_EQ(world.store.safety().deletionSafety(), (Safety {2, 0, 0}));

    // The years, the account filter and the index's counts are taken at once.
    world.store.setSafetyYears({2024}, {2023});
    EXPECT_EQ(world.store.safety().deletionSafety(), (Safety {1, 0, 0}));
    EXPECT_EQ(world.store.safety().archiveDeletionSafety(), (Safety {1, 0, 0}));
    world.store.availability().setUndownloadedYearCountsByAccount({{"imap://A", {{2023, 4}, {2024, 5}}}});
    EXPECT_EQ(world.store.safety().deletionSafety(), (Safety {1, 0, 5}));
    world.store.list().setFilterAccountPrefixes({"imap://A"});
    EXPECT_EQ(world.store.safety().deletionSafety(), (Safety {0, 0, 5}));
    EXPECT_EQ(world.store.safety().archiveDeletionSafety(), (Safety {1, 0, 4}));

    // A new answer of which messages are archived is counted off the GUI thread, then published.
    QSignalSpy archived(&world.store.safety(), &DeletionSafetyStore::archiveDeletionSafetyChanged);
    world.store.safety().setArchived(ArchivedAnswers::make({world.path("a.emlx")}));
    ASSERT_TRUE(settleStore(world.store));
    EXPECT_EQ(archived.count(), 1);
    EXPECT_EQ(world.store.safety().archiveDeletionSafety(), (Safety {1, 1, 4}));
    EXPECT_EQ(world.store.safety().deletionSafety({}), (Safety {1, 1, 9}));
    // A new list drops what was known of the old one.
    world.store.run().publishList({}, std::nullopt);
    EXPECT_EQ(world.store.safety().deletionSafety({}), (Safety {0, 0, 9}));
}

TEST(ScanStore, TheServerOnlyCountFollowsTheAccountsChosenForTheScan)
{
    Fixtures::ScopedAppSupport appSupport;
    Platform::InMemoryPreferences preferences;
    ScanStore store {ScanRunStore::Setup {QStringLiteral("/nowhere/Library/Mail"), {}, &preferences}};
    store.availability().setUndownloadedYearCountsByAccount(
        {{QStringLiteral("imap://A"), {{2024, 5}}}, {QStringLiteral("imap://B"), {{2024, 7}}}});
    EXPECT_EQ(store.safety().deletionSafety().serverOnly, 12);
    store.run().setSelectedAccountPrefixes({QStringLiteral("imap://A")});
    EXPECT_EQ(store.safety().deletionSafety().serverOnly, 5);
}

// A list filtered before anything is known of its files has them worked out.
TEST(ScanStore, AListFilteredBeforeItsFilesAreKnownHasThemWorkedOut)
{
    ScanWorld world;
    ASSERT_FALSE(world.store.availability().availabilityKnown());
    world.store.list().setSearchText(QStringLiteral("a"));
    ASSERT_TRUE(settleStore(world.store));
    EXPECT_TRUE(world.store.availability().availabilityKnown());
}

TEST(ScanStore, AnEmptyListLeavesNothingWithoutABackup)
{
    ScanWorld world;
    ASSERT_TRUE(world.show(world.twoMessages()));
    ASSERT_FALSE(world.store.statistics().unbackedAccountYearStats().isEmpty());
    ASSERT_TRUE(world.show({}));
    EXPECT_TRUE(world.store.statistics().unbackedAccountYearStats().isEmpty());
}

TEST(ScanStore, ReadingStatisticsOrDeletionSafetyStartsNoJob)
{
    StateFixture fixture;
    auto model = fixture.make();
    settle(*model);
    const QString root = fixture.home.path();
    model->setMessages({record(root + "/m/1.emlx", "a", utc(2022, 6, 1)), record(root + "/m/2.emlx", "b", utc(2023, 6, 1))});
    // Read before and after the figures were worked out: neither starts work.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int running = model->runningJobCount();
        (void)model->scanStatisticsStore().yearStats();
        (void)model->scanStatisticsStore().localYearStats();
        (void)model->scanStatisticsStore().accountYearStats();
        (void)model->scanStatisticsStore().unbackedAccountYearStats();
        (void)model->scanStatisticsStore().mailAccountYearStats();
        (void)model->scanStatisticsStore().localMessageSummary();
        (void)model->scanStatisticsStore().mailMessageSummary();
        (void)model->scanStore().space().usage();
        (void)model->deletionSafetyStore().deletionSafety();
        (void)model->deletionSafetyStore().archiveDeletionSafety();
        (void)model->deletionSafetyStore().deletionSafety(QSet<int> {2023});
        EXPECT_EQ(model->runningJobCount(), running);
        settle(*model);
    }
    ASSERT_EQ(model->scanStatisticsStore().yearStats().size(), 2);
    EXPECT_EQ(model->deletionSafetyStore().deletionSafety(QSet<int> {2023}).local, 1);
}

TEST(ScanStore, AccountsSignalOnlyARealChangeAndKeepOnlyChosenAccountsThatRemain)
{
    Fixtures::ScopedAppSupport appSupport;
    Platform::InMemoryPreferences preferences;
    const QString root = QStringLiteral("/nowhere/Library/Mail");
    ScanStore store {ScanRunStore::Setup {root, {}, &preferences}};
    QSignalSpy accounts(&store.run(), &ScanRunStore::availableAccountsChanged);
    QSignalSpy selected(&store.run(), &ScanRunStore::selectedAccountPrefixesChanged);
    QSignalSpy failure(&store.run(), &ScanRunStore::accountLoadFailureMessageChanged);

    // The choice of the last run comes back from the preferences.
    preferences.setValue(QLatin1String(PreferenceKeys::selectedAccountPrefixes),
                         QStringList{QStringLiteral("imap://A"), QStringLiteral("imap://Gone")});
    store.run().restoreSelectedAccountPrefixes();
    EXPECT_EQ(store.run().selectedAccountPrefixes(), (QSet<QString> {"imap://A", "imap://Gone"}));
    EXPECT_EQ(selected.count(), 1);

    MailDataScanner::MailAccount a;
    a.urlPrefix = QStringLiteral("imap://A");
    a.emailAddress = QStringLiteral("a@example.com");
    a.scheme = QStringLiteral("imap");
    MailDataScanner::MailAccount b = a;
    b.urlPrefix = QStringLiteral("imap://B");
    b.emailAddress = QStringLiteral("b@example.com");
    MailAccountCacheStore::save({a, b}, root, false);

    // The cache read twice: the same list is signalled once, and a chosen
    // account that is no longer there is dropped from the choice (and from
    // what is remembered).
    ASSERT_TRUE(store.run().loadCachedAccounts());
    ASSERT_TRUE(store.run().loadCachedAccounts());
    EXPECT_EQ(store.run().availableAccounts(), (QList<MailDataScanner::MailAccount> {a, b}));
    EXPECT_EQ(accounts.count(), 1);
    EXPECT_EQ(store.run().selectedAccountPrefixes(), QSet<QString> {"imap://A"});
    EXPECT_EQ(selected.count(), 2);
    EXPECT_EQ(preferences.value(QLatin1String(PreferenceKeys::selectedAccountPrefixes)).toStringList(),
              QStringList{"imap://A"});
    EXPECT_EQ(failure.count(), 0);

    const SignalledWrite<ScanRunStore> writes[] = {
        {"load failure", [&] { store.run().setAccountLoadFailureMessage(QStringLiteral("无法读取")); },
         &ScanRunStore::accountLoadFailureMessageChanged},
        {"chosen accounts", [&] { store.run().setSelectedAccountPrefixes({QStringLiteral("imap://B")}); },
         &ScanRunStore::selectedAccountPrefixesChanged},
        {"duplication notes",
         [&] {
             store.run().applyDuplicationNotes({{b.uuid(), QStringLiteral("可能是副本")}});
         },
         &ScanRunStore::availableAccountsChanged},
    };
    expectEachWriteSignalledOnce(store, store.run(), writes);
    // The notes are kept in the account cache for the next start.
    const auto cached = MailAccountCacheStore::load(root);
    ASSERT_TRUE(cached && cached->accounts.size() == 2);
    EXPECT_EQ(cached->accounts.at(1).duplicationNote, std::optional<QString>(QStringLiteral("可能是副本")));
}

TEST(ScanStore, AFilterChangeRepublishesTheVisibleListOnce)
{
    ScanWorld world;
    MailMessageRecord report = record(world.path("report.emlx"), QStringLiteral("季度报表"), utc(2023, 6, 1));
    report.accountIdentifier = QStringLiteral("imap://A");
    const MailMessageRecord photos = record(world.path("photos.emlx"), QStringLiteral("旅行照片"), utc(2024, 6, 1));
    ASSERT_TRUE(world.show(QList<MailMessageRecord>{report, photos}));
    world.store.list().rebuildVisibleMessages();
    ASSERT_TRUE(settleStore(world.store));
    ASSERT_EQ(ids(world.store.list().visibleMessages()), QStringList({photos.id, report.id}));
    ASSERT_EQ(world.store.list().selectedMessageID(), photos.id);

    QSignalSpy visible(&world.store.list(), &ScanListStore::visibleMessagesChanged);
    QSignalSpy selected(&world.store.list(), &ScanListStore::selectedMessageIDChanged);

    // Each filter or order written, then written again with the same value,
    // then set back: the first write republishes the list once, the second
    // signals nothing and rebuilds nothing.
    const struct {
        const char* name;
        void (ScanListStore::*signal)();
        std::function<void()> write;
        std::function<void()> reset;
        QStringList shown;
    } rows[] = {
        {"search text",
         &ScanListStore::searchTextChanged,
         [&] { world.store.list().setSearchText(QStringLiteral(" 报表 ")); },
         [&] { world.store.list().setSearchText({}); },
         {report.id}},
        {"filter years",
         &ScanListStore::filterYearsChanged,
         [&] { world.store.list().setFilterYears({2024}); },
         [&] { world.store.list().setFilterYears({}); },
         {photos.id}},
        {"account filter",
         &ScanListStore::filterAccountPrefixesChanged,
         [&] { world.store.list().setFilterAccountPrefixes({QStringLiteral("imap://A")}); },
         [&] { world.store.list().setFilterAccountPrefixes({}); },
         {report.id}},
        {"only before the cutoff",
         &ScanListStore::onlyBeforeCutoffChanged,
         [&] {
             world.store.list().setYearCutoff(2023);
             world.store.list().setOnlyBeforeCutoff(true);
         },
         [&] { world.store.list().setOnlyBeforeCutoff(false); },
         {report.id}},
        {"attachment minimum",
         &ScanListStore::minimumAttachmentCountChanged,
         [&] { world.store.list().setMinimumAttachmentCount(1); },
         [&] { world.store.list().setMinimumAttachmentCount(0); },
         {}},
        {"ascending order",
         &ScanListStore::sortAscendingChanged,
         [&] { world.store.list().setSortAscending(true); },
         [&] { world.store.list().setSortAscending(false); },
         {report.id, photos.id}},
        {"only archived",
         &ScanListStore::migratedFilterChanged,
         [&] { world.store.list().setMigratedFilter(MigratedFilter::onlyMigrated); },
         [&] { world.store.list().setMigratedFilter(MigratedFilter::all); },
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        visible.clear();
        expectSignalledOnce(world.store, world.store.list(),
                            SignalledWrite<ScanListStore> {row.name, row.write, row.signal, [&] {
                                                               EXPECT_EQ(visible.count(), 1);
                                                               EXPECT_EQ(ids(world.store.list().visibleMessages()),
                                                                         row.shown);
                                                           }});

        // Set back: until the list is rebuilt, the rebuild on its way is
        // work of the store, so settling waits for the list it brings.
        row.reset();
        EXPECT_GT(world.store.runningJobCount(), 0);
        ASSERT_TRUE(settleStore(world.store));
        EXPECT_EQ(ids(world.store.list().visibleMessages()), QStringList({photos.id, report.id}));
    }

    // A rebuild that comes out with the same list publishes nothing.
    visible.clear();
    selected.clear();
    world.store.list().rebuildVisibleMessages();
    ASSERT_TRUE(settleStore(world.store));
    EXPECT_EQ(visible.count(), 0);
    EXPECT_EQ(selected.count(), 0);

    // A filter that leaves the selection out moves it to the first message shown, once.
    world.store.list().setFilterYears({2023});
    ASSERT_TRUE(settleStore(world.store));
    EXPECT_EQ(world.store.list().selectedMessageID(), report.id);
    EXPECT_EQ(selected.count(), 1);
    world.store.list().setSelectedMessageID(report.id);
    EXPECT_EQ(selected.count(), 1);
}

TEST(ScanStore, APreviewIsReadOnceKeptBesideTheListAndWrittenBackWithTheCache)
{
    ScanWorld world;
    ScanStore& store = world.store;
    const auto messageWithText = [&](const char* name, const char* text) {
        MailMessageRecord r = record(world.path(name), name, utc(2024, 6, 1));
        QFile file(r.fileURL);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Fixtures::emlxFile(QByteArray("Subject: s\r\n\r\n") + text, utc(2024, 6, 1)));
        return r;
    };
    const QList<MailMessageRecord> list = {messageWithText("a.emlx", "Text of a."), messageWithText("b.emlx", "Text of b.")};
    ASSERT_TRUE(world.show(list));
    store.run().setMessagesAreCacheable(true);
    QSignalSpy stored(&store.previews(), &ScanPreviewStore::previewsChanged);
    QSignalSpy saved(&store.run(), &ScanRunStore::previewCacheSaved);

    // Asked twice for a while its read runs, a message is read once; an
    // unlisted id starts nothing.
    const int before = store.runningJobCount();
    store.previews().refreshPreviewIfNeeded(list[0].id);
    store.previews().refreshPreviewIfNeeded(list[0].id);
    store.previews().refreshPreviewIfNeeded(list[1].id);
    store.previews().refreshPreviewIfNeeded(QStringLiteral("unlisted"));
    EXPECT_EQ(store.runningJobCount(), before + 2);
    ASSERT_TRUE(settleStore(store));

    EXPECT_EQ(store.previews().previewOf(store.list().messages().at(0)), "Text of a.");
    EXPECT_EQ(store.previews().previewOf(store.list().messages().at(1)), "Text of b.");
    EXPECT_EQ(stored.count(), 2);
    // Two previews make one or two writes, never more, and the cache ends with both.
    EXPECT_GE(saved.count(), 1);
    EXPECT_LE(saved.count(), 2);
    const auto cache = MailScanCacheStore::load();
    ASSERT_TRUE(cache);
    QStringList previews;
    for (const MailMessageRecord& r : cache->messages)
        previews << r.preview;
    EXPECT_EQ(previews, (QStringList{"Text of a.", "Text of b."}));

    // A preview that is already there is not read again.
    store.previews().refreshPreviewIfNeeded(list[0].id);
    EXPECT_EQ(store.runningJobCount(), before);
}

namespace {

// A mail folder and application folder of the test's own, for a scan side
// whose reader the test scripts.
struct ScriptedScanHome {
    QTemporaryDir home;
    Fixtures::ScopedAppSupport appSupport;
    QString root = home.path() + QStringLiteral("/Library/Mail");

    ScriptedScanHome() { QDir().mkpath(root); }
    MailMessageRecord message(const char* subject) const
    {
        return record(home.path() + QStringLiteral("/m/") + QLatin1String(subject) + QStringLiteral(".emlx"), subject,
                      utc(2024, 1, 1));
    }
};

} // namespace

// A scan replaces its list at its end: a message listed while it runs has no
// preview read for it.
TEST(ScanStore, NoPreviewIsReadWhileAScanRuns)
{
    ScriptedScanHome home;
    const MailMessageRecord listed = home.message("listed");
    auto release = std::make_shared<std::atomic<bool>>(false);
    ScanRunStore::Setup setup {home.root, {}};
    // The first batch is published at once; the reader then waits for the test.
    setup.scanner = [listed, release](const MailDataScanner::ScanParameters&) {
        return MailDataScanner::ScanStream([listed, release](MailDataScanner::BatchSink& sink) {
            sink.send(batchOf({listed}, 1, 1));
            QDeadlineTimer limit(20000);
            while (!release->load() && !limit.hasExpired())
                QThread::msleep(1);
        });
    };
    setup.scanClock = [] { return 0.0; };
    ScanStore store(setup);

    store.run().scan();
    ASSERT_TRUE(settleUntil([&] { return !store.list().messages().isEmpty(); }));
    ASSERT_TRUE(store.run().state().isScanning());
    store.previews().refreshPreviewIfNeeded(listed.id);
    EXPECT_EQ(store.previews().runningJobCount(), 0);
    release->store(true);
    ASSERT_TRUE(settleUntil([&] { return !store.run().state().isScanning(); }));
    ASSERT_TRUE(settleStore(store));
}

// A scan starts over an empty list: the selection and the mail index's
// counts of the list before go; a scan that fails before publishing a list
// of its own puts the counts back with that list.
TEST(ScanStore, AScanClearsTheSelectionAndIndexCountsAndAFailedOnePutsTheCountsBack)
{
    ScriptedScanHome home;
    const MailMessageRecord shown = home.message("shown");
    ScanRunStore::Setup setup {home.root, {}};
    setup.scanner = scriptedScanner({batchOf({}, 0, 0)}, QStringLiteral("disk I/O error"));
    setup.scanClock = [] { return 0.0; };
    ScanStore store(setup);
    store.run().publishList({shown}, std::nullopt);
    ASSERT_TRUE(settleStore(store));
    store.list().setSelectedMessageID(shown.id);
    const QHash<int, qint64> counts {{2024, 3}};
    const QHash<QString, QHash<int, qint64>> countsByAccount {{QStringLiteral("imap://A"), counts}};
    store.availability().setIndexedYearCounts(counts);
    store.availability().setIndexedYearCountsByAccount(countsByAccount);

    store.run().scan();
    EXPECT_FALSE(store.list().selectedMessageID());
    EXPECT_TRUE(store.availability().indexedYearCounts().isEmpty());
    EXPECT_TRUE(store.availability().indexedYearCountsByAccount().isEmpty());

    ASSERT_TRUE(settleUntil([&] { return store.run().state().kind() == MailScanState::Case::failed; }));
    ASSERT_TRUE(settleStore(store));
    EXPECT_EQ(ids(store.list().messages()), QStringList {shown.id});
    EXPECT_EQ(store.availability().indexedYearCounts(), counts);
    EXPECT_EQ(store.availability().indexedYearCountsByAccount(), countsByAccount);
}

namespace {

// Every value a signal announces, read when it is sent.
template <typename T>
struct Announced {
    QList<T> values;
    template <typename Signal, typename Read>
    Announced(ScanRunStore& store, Signal signal, Read read)
    {
        QObject::connect(&store, signal, &store, [this, &store, read] { values.append(read(store)); });
    }
    // No value announced twice in a row: a signal means a real change.
    bool eachAChange() const
    {
        for (qsizetype i = 1; i < values.size(); ++i) {
            if (values.at(i) == values.at(i - 1))
                return false;
        }
        return true;
    }
};

} // namespace

TEST(ScanStore, AScanPublishesItsStateAndSummaryOncePerChangeAndAFailedOnePutsThePreviousListBack)
{
    QTemporaryDir home;
    const QString root = home.path() + QStringLiteral("/Library/Mail");
    ASSERT_TRUE(QDir().mkpath(root));
    Fixtures::ScopedAppSupport appSupport;
    const QString path = home.path() + QStringLiteral("/m/1.emlx");
    ScanRunStore::Setup setup {root, {}};
    // The first scan finds one message; the one after hands over an empty
    // batch, then the reader fails.
    std::function<MailDataScanner::ScanStream(const MailDataScanner::ScanParameters&)> reader =
        scriptedScanner({batchOf({record(path, "first", utc(2024, 1, 1))}, 1, 1)});
    setup.scanner = [&reader](const MailDataScanner::ScanParameters& parameters) { return reader(parameters); };
    setup.scanClock = [] { return 0.0; };
    ScanStore store(setup);
    Announced<MailScanState> states(store.run(), &ScanRunStore::stateChanged,
                                    [](ScanRunStore& s) { return s.state(); });
    Announced<MailScanSummary> summaries(store.run(), &ScanRunStore::summaryChanged,
                                         [](ScanRunStore& s) { return s.summary(); });
    Announced<std::optional<QDateTime>> scannedAt(store.run(), &ScanRunStore::cacheLoadedAtChanged,
                                                  [](ScanRunStore& s) { return s.cacheLoadedAt(); });
    QSignalSpy listsPublished(&store.list(), &ScanListStore::messagesChanged);

    store.run().scan();
    ASSERT_TRUE(settleUntil([&] { return store.run().state() == MailScanState::finished(); }));
    ASSERT_TRUE(settleStore(store));
    EXPECT_EQ(ids(store.list().messages()), QStringList {path});
    EXPECT_EQ(store.run().summary().matchedMessages, 1);
    ASSERT_TRUE(store.run().cacheLoadedAt());
    EXPECT_FALSE(states.values.isEmpty());
    EXPECT_TRUE(states.eachAChange());
    EXPECT_TRUE(summaries.eachAChange());
    EXPECT_TRUE(scannedAt.eachAChange());
    EXPECT_GE(listsPublished.count(), 2);
    const MailScanSummary firstSummary = store.run().summary();
    const std::optional<QDateTime> firstScannedAt = store.run().cacheLoadedAt();

    reader = scriptedScanner({batchOf({}, 0, 0)}, QStringLiteral("disk I/O error"));
    store.run().scan();
    ASSERT_TRUE(settleUntil([&] { return store.run().state().kind() == MailScanState::Case::failed; }));
    ASSERT_TRUE(settleStore(store));
    EXPECT_TRUE(store.run().state().text().contains(QStringLiteral("disk I/O error")))
        << store.run().state().text().toStdString();
    EXPECT_FALSE(store.run().scanFailureIsYearRangeInfo());
    EXPECT_EQ(ids(store.list().messages()), QStringList {path});
    EXPECT_EQ(store.run().summary(), firstSummary);
    EXPECT_EQ(store.run().cacheLoadedAt(), firstScannedAt);
    EXPECT_TRUE(states.eachAChange());
    EXPECT_TRUE(summaries.eachAChange());
    EXPECT_TRUE(scannedAt.eachAChange());

    // A cancel with nothing running signals the idle state once, then nothing.
    const qsizetype announced = states.values.size();
    store.run().cancelScan();
    store.run().cancelScan();
    EXPECT_EQ(states.values.size(), announced + 1);
    EXPECT_EQ(store.run().state(), MailScanState::idle());
}

TEST(ScanStore, ARestoreShowsTheCachedListOnceAndNeverOverAListAlreadyShown)
{
    enum class Before { nothing, aListShown, aDamagedCache };
    struct Case {
        const char* name;
        Before before;
        qsizetype messages;
        int restored;
        QString failure;
    };
    const QList<Case> cases = {
        {"the cache of the last scan", Before::nothing, 2, 1, {}},
        // A list already shown (a scan's, a test's) is never replaced by the file.
        {"a list already shown", Before::aListShown, 1, 0, {}},
        // The failure is shown and the damaged file stays for the next full scan.
        {"a damaged cache", Before::aDamagedCache, 0, 0,
         QStringLiteral("读取上次扫描结果失败：缓存文件“last-scan-cache.json”已损坏或格式不符。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanWorld world;
        ScanStore& store = world.store;
        const QString cachePath = world.appSupport.appFolder() + QStringLiteral("/last-scan-cache.json");
        const QList<MailMessageRecord> cached = world.twoMessages();
        for (const MailMessageRecord& r : cached) {
            QFile file(r.fileURL);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        const MailScanSummary summary = ScanRunStore::makeSummary(cached, 2);
        MailScanCacheStore::save(cached, summary, QSet<QString>{cached.at(0).id, cached.at(1).id});
        if (c.before == Before::aDamagedCache) {
            QFile file(cachePath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("{\"messages\": [");
        }
        if (c.before == Before::aListShown) {
            ASSERT_TRUE(world.show(QList<MailMessageRecord>{record(world.path("shown.emlx"), "shown", utc(2022, 1, 1))}));
        }
        QFile cacheFile(cachePath);
        ASSERT_TRUE(cacheFile.open(QIODevice::ReadOnly));
        const QByteArray cacheBefore = cacheFile.readAll();
        cacheFile.close();
        QSignalSpy restored(&store.list(), &ScanListStore::messagesChanged);
        QSignalSpy shown(&store.run(), &ScanRunStore::restoredListShown);
        Announced<MailScanState> states(store.run(), &ScanRunStore::stateChanged,
                                        [](ScanRunStore& s) { return s.state(); });

        store.run().loadCachedScanIfNeeded(true);
        ASSERT_TRUE(settleStore(store));

        EXPECT_EQ(store.list().messages().size(), c.messages);
        EXPECT_EQ(restored.count(), c.restored);
        EXPECT_EQ(shown.count(), c.restored);
        EXPECT_TRUE(states.eachAChange());
        if (c.restored == 1) {
            EXPECT_EQ(ids(store.list().messages()), ids(cached));
            EXPECT_EQ(store.run().summary(), summary);
            EXPECT_TRUE(store.run().cacheLoadedAt());
            EXPECT_EQ(store.run().state(), MailScanState::finished());
            // The local ids came with the list, and the restore asked for the library.
            EXPECT_TRUE(restored.at(0).at(0).value<ScannedListHandOff>().localIDsKnown());
            EXPECT_TRUE(shown.at(0).at(0).toBool());
            EXPECT_EQ(store.availability().locallyAvailableIDs().size(), 2);
        }
        if (!c.failure.isEmpty()) {
            EXPECT_EQ(store.run().state(), MailScanState::failed(c.failure));
            EXPECT_FALSE(store.run().scanFailureIsYearRangeInfo());
        }
        QFile after(cachePath);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        if (c.before == Before::aDamagedCache) {
            EXPECT_EQ(after.readAll(), cacheBefore);
        }
    }
}

// A list read back with its local ids is filtered at once: it does not wait
// for the availability pass that works its figures out again.
TEST(ScanStore, ARestoredListWithItsLocalIDsIsFilteredWhileItsPassRuns)
{
    ScanWorld world;
    ScanStore& store = world.store;
    const QList<MailMessageRecord> cached = world.twoMessages();
    MailScanCacheStore::save(cached, ScanRunStore::makeSummary(cached, 2),
                             QSet<QString> {cached.at(0).id, cached.at(1).id});
    std::optional<bool> filteredWhilePassRuns;
    QObject::connect(&store.run(), &ScanRunStore::restoredListShown, &store.run(), [&store, &filteredWhilePassRuns] {
        filteredWhilePassRuns
            = store.list().visibleMessagesRebuildPending() && store.availability().availabilityPassRunning();
    });

    store.run().loadCachedScanIfNeeded(false);
    ASSERT_TRUE(settleStore(store));
    ASSERT_TRUE(filteredWhilePassRuns.has_value());
    EXPECT_TRUE(*filteredWhilePassRuns);
    EXPECT_EQ(ids(store.list().visibleMessages()), QStringList({cached.at(1).id, cached.at(0).id}));
}

// The counts of local and archived messages are worked out off the GUI
// thread; until they are in, the figures shown are those of the answer before,
// and a verdict drawn from them could call originals safe to delete.
TEST(ScanStore, TheDeletionSafetyIsNotCurrentWhileTheLocalCountsAreWorkedOut)
{
    ScanWorld world;
    ASSERT_TRUE(world.show(world.twoMessages()));
    ASSERT_TRUE(world.store.safety().deletionSafetyCurrent());
    QSignalSpy current(&world.store.safety(), &DeletionSafetyStore::deletionSafetyCurrentChanged);

    world.store.safety().setArchived(ArchivedAnswers::make({world.path("a.emlx")}));
    EXPECT_FALSE(world.store.safety().deletionSafetyCurrent());
    EXPECT_EQ(world.store.safety().deletionSafety({}), (DeletionSafetyStore::DeletionSafety {2, 0, 0}))
        << "the old counts, not yet replaced";
    ASSERT_TRUE(settleStore(world.store));
    EXPECT_TRUE(world.store.safety().deletionSafetyCurrent());
    EXPECT_EQ(world.store.safety().deletionSafety({}), (DeletionSafetyStore::DeletionSafety {2, 1, 0}));
    EXPECT_EQ(current.count(), 2);
}

// An availability pass counts with the answer of which messages are archived
// held as it starts. A new answer given while it runs makes its table stale:
// the counts shown are worked out again, never those of the answer before.
TEST(ScanStore, APassCountedWithAnOlderAnswerIsCountedAgain)
{
    ScanWorld world;
    ASSERT_TRUE(world.show(world.twoMessages()));
    world.store.availability().refreshAvailability(true);
    world.store.safety().setArchived(ArchivedAnswers::make({world.path("a.emlx")}));
    ASSERT_TRUE(settleStore(world.store));
    EXPECT_TRUE(world.store.safety().deletionSafetyCurrent());
    EXPECT_EQ(world.store.safety().deletionSafety({}), (DeletionSafetyStore::DeletionSafety {2, 1, 0}));
}

// The join's answer reaches deletion safety, and through the scan side's own
// wiring the list's migrated filter and the availability pass's figures.
TEST(ScanStore, TheArchivedMessagesReachTheMigratedFilterAndThePassFigures)
{
    ScanWorld world;
    const QList<MailMessageRecord> messages = world.twoMessages();
    ASSERT_TRUE(world.show(messages));
    world.store.safety().setArchived(ArchivedAnswers::make({messages.at(0).id}));
    world.store.availability().refreshAvailability(true);
    ASSERT_TRUE(settleStore(world.store));
    EXPECT_EQ(world.store.statistics().localMessageSummary().count, 1) << "the archived message is no candidate";

    const struct {
        MigratedFilter filter;
        QStringList shown;
    } rows[]
        = {{MigratedFilter::onlyMigrated, {messages.at(0).id}}, {MigratedFilter::notMigrated, {messages.at(1).id}}};
    for (const auto& row : rows) {
        world.store.list().setMigratedFilter(row.filter);
        ASSERT_TRUE(settleStore(world.store));
        EXPECT_EQ(ids(world.store.list().visibleMessages()), row.shown);
    }
}

// A pass over the same list takes over what follows from the list alone only
// while the accounts it was counted for are still those known.
TEST(ScanStore, APassOverTheSameListCountsAgainForNewAccounts)
{
    ScanWorld world;
    const QList<MailMessageRecord> messages = world.twoMessages();
    ASSERT_TRUE(world.show(messages));
    MailDataScanner::MailAccount account;
    account.urlPrefix = QStringLiteral("imap://A");
    account.emailAddress = QStringLiteral("work@example.com");
    account.scheme = QStringLiteral("imap");
    world.store.run().setAvailableAccounts({account});
    // A new answer of which messages are archived, then a pass over the same list.
    world.store.safety().setArchived(ArchivedAnswers::make({world.path("a.emlx")}));
    world.store.availability().refreshAvailability(true);
    ASSERT_TRUE(settleStore(world.store));
    const ScanStatistics::Refs all = ScanStatistics::refsOf(messages);
    EXPECT_EQ(world.store.statistics().mailAccountYearStats(), ScanStatistics::accountYearStats(all, {account}));
    EXPECT_EQ(world.store.space().usage(),
              ScanStatistics::spaceUsage(all, world.store.availability().locallyAvailableIDs(), {account}));
    ASSERT_FALSE(world.store.statistics().mailAccountYearStats().isEmpty());
    EXPECT_EQ(world.store.statistics().mailAccountYearStats().first().accountName, account.distinguishedLabel());
}

TEST(ScanStore, AFullScanWritesTheScanCacheOnceWithTheMessagesOnThisMachine)
{
    struct Case {
        const char* name;
        bool withMessages;
        bool chosenAsShown; // else the list selects its first message itself
    };
    const Case cases[] = {{"three messages, two on this machine, one chosen as the list is shown", true, true},
                          {"three messages, two on this machine, the list's first one selected", true, false},
                          {"no message", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        const QString root = home.path() + QStringLiteral("/Library/Mail");
        ASSERT_TRUE(QDir().mkpath(root));
        Fixtures::ScopedAppSupport appSupport;
        QList<MailMessageRecord> found;
        QStringList onDisk;
        if (c.withMessages) {
            found = {record(home.path() + QStringLiteral("/m/1.emlx"), "one", utc(2023, 1, 1)),
                     record(home.path() + QStringLiteral("/m/2.emlx"), "two", utc(2024, 1, 1)),
                     record(home.path() + QStringLiteral("/m/3.emlx"), "three", utc(2022, 2, 1), false)};
            onDisk = {found[0].id, found[1].id};
            for (const QString& path : onDisk) {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(Fixtures::emlxFile(QByteArray("Subject: s\r\n\r\nText of ") + QFileInfo(path).fileName().toUtf8(),
                                              utc(2024, 6, 1)));
            }
        }
        ScanRunStore::Setup setup {root, {}};
        setup.scanner = scriptedScanner({batchOf(found, int(found.size()), 1)});
        setup.scanClock = [] { return 0.0; };
        ScanStore store(setup);
        // As the window does: a message is selected as the scan's list is
        // shown, and its preview is read while the availability pass runs.
        QObject::connect(&store.list(), &ScanListStore::selectedMessageIDChanged, &store.list(), [&store] {
            if (store.list().selectedMessageID())
                store.previews().refreshPreviewIfNeeded(*store.list().selectedMessageID());
        });
        if (c.chosenAsShown)
            QObject::connect(&store.run(), &ScanRunStore::listSettled, &store.run(), [&store, onDisk] {
                if (!onDisk.isEmpty())
                    store.list().setSelectedMessageID(onDisk.first());
            });
        else // the list is shown once the pass is in, and selects its first message
            QObject::connect(&store.availability(), &ScanAvailabilityStore::availabilityApplied, &store.availability(),
                             [&store] { store.list().rebuildVisibleMessages(); });

        const quint64 writesBefore = MailScanCacheStore::writeCount();
        store.run().scan();
        ASSERT_TRUE(settleUntil([&] { return store.run().state() == MailScanState::finished(); }));
        ASSERT_TRUE(settleStore(store));
        EXPECT_EQ(MailScanCacheStore::writeCount(), writesBefore + 1);
        const std::optional<MailScanCache> cache = MailScanCacheStore::load();
        ASSERT_TRUE(cache.has_value());
        // The list's records with the previews read beside it.
        QList<MailMessageRecord> shown = store.list().messages();
        for (MailMessageRecord& r : shown)
            r.preview = store.previews().previewOf(r);
        EXPECT_EQ(cache->messages, shown);
        ASSERT_TRUE(cache->locallyAvailableMessageIDs.has_value());
        QStringList local = *cache->locallyAvailableMessageIDs;
        local.sort();
        EXPECT_EQ(local, onDisk);
        if (c.withMessages) {
            // The one write comes after the selected message's preview is in.
            ASSERT_TRUE(store.list().selectedMessageID());
            ASSERT_TRUE(onDisk.contains(*store.list().selectedMessageID()));
            const auto selected
                = std::find_if(cache->messages.cbegin(), cache->messages.cend(),
                               [&](const MailMessageRecord& r) { return r.id == *store.list().selectedMessageID(); });
            ASSERT_NE(selected, cache->messages.cend());
            EXPECT_TRUE(selected->preview.startsWith(QStringLiteral("Text of"))) << selected->preview.toStdString();
            EXPECT_TRUE(cache->localYearStats.has_value());
            EXPECT_TRUE(MailHomeSnapshotStore::load().has_value());
        }

        // Another pass over the same list finds the file holding it already.
        store.availability().refreshAvailability(true);
        ASSERT_TRUE(settleStore(store));
        EXPECT_EQ(MailScanCacheStore::writeCount(), writesBefore + 1);
    }
}
