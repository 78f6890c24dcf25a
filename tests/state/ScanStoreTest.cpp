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

using namespace StateTests;

namespace {

struct ScanWorld {
    QTemporaryDir folder;
    Fixtures::ScopedAppSupport appSupport;
    ScanStore store{ScanStore::Setup{QStringLiteral("/nowhere/Library/Mail"), {}}};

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
        store.setMessages(messages);
        store.refreshAvailability(false);
        return settleStore(store);
    }

    ~ScanWorld() { Tasks::utilityPool().waitForDone(); }
};

} // namespace

TEST(ScanStore, SignalsAValueOnlyWhenItReallyChanged)
{
    ScanWorld world;
    QSignalSpy years(&world.store, &ScanStore::yearStatsChanged);
    QSignalSpy revision(&world.store, &ScanStore::statsRevisionChanged);
    QSignalSpy totals(&world.store, &ScanStore::mailMessageSummaryChanged);
    QSignalSpy safety(&world.store, &ScanStore::deletionSafetyChanged);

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

    const SignalledWrite<ScanStore> writes[] = {
        {"index counts", [&] { world.store.setIndexedYearCounts({{2024, 3}}); }, &ScanStore::indexedYearCountsChanged},
        {"server-only counts", [&] { world.store.setUndownloadedYearCountsByAccount({{"imap://A", {{2024, 2}}}}); },
         &ScanStore::undownloadedYearCountsByAccountChanged},
        {"deletion safety's years", [&] { world.store.setSafetyYears({2024}, {}); }, &ScanStore::deletionSafetyChanged},
    };
    expectEachWriteSignalledOnce(world.store, writes);
}

TEST(ScanStore, DeletionSafetyFollowsItsInputsWithoutBeingAsked)
{
    ScanWorld world;
    ASSERT_TRUE(world.show(world.twoMessages()));
    using Safety = ScanStore::DeletionSafety;
    EXPECT_EQ(world.store.deletionSafety(), (Safety{2, 0, 0}));

    // The years, the account filter and the index's counts are taken at once.
    world.store.setSafetyYears({2024}, {2023});
    EXPECT_EQ(world.store.deletionSafety(), (Safety{1, 0, 0}));
    EXPECT_EQ(world.store.archiveDeletionSafety(), (Safety{1, 0, 0}));
    world.store.setUndownloadedYearCountsByAccount({{"imap://A", {{2023, 4}, {2024, 5}}}});
    EXPECT_EQ(world.store.deletionSafety(), (Safety{1, 0, 5}));
    world.store.setFilterAccountPrefixes({"imap://A"});
    EXPECT_EQ(world.store.deletionSafety(), (Safety{0, 0, 5}));
    EXPECT_EQ(world.store.archiveDeletionSafety(), (Safety{1, 0, 4}));

    // A new answer of which messages are archived is counted off the GUI thread, then published.
    QSignalSpy archived(&world.store, &ScanStore::archiveDeletionSafetyChanged);
    world.store.setArchivedMessageIDs({world.path("a.emlx")});
    ASSERT_TRUE(settleStore(world.store));
    EXPECT_EQ(archived.count(), 1);
    EXPECT_EQ(world.store.archiveDeletionSafety(), (Safety{1, 1, 4}));
    EXPECT_EQ(world.store.deletionSafety({}), (Safety{1, 1, 9}));
    // A new list drops what was known of the old one.
    world.store.setMessages({});
    EXPECT_EQ(world.store.deletionSafety({}), (Safety{0, 0, 9}));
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
        (void)model->yearStats();
        (void)model->localYearStats();
        (void)model->accountYearStats();
        (void)model->unbackedAccountYearStats();
        (void)model->mailAccountYearStats();
        (void)model->localMessageSummary();
        (void)model->mailMessageSummary();
        (void)model->spaceUsage();
        (void)model->deletionSafety();
        (void)model->archiveDeletionSafety();
        (void)model->deletionSafety(QSet<int>{2023});
        EXPECT_EQ(model->runningJobCount(), running);
        settle(*model);
    }
    ASSERT_EQ(model->yearStats().size(), 2);
    EXPECT_EQ(model->deletionSafety(QSet<int>{2023}).local, 1);
}

TEST(ScanStore, AccountsSignalOnlyARealChangeAndKeepOnlyChosenAccountsThatRemain)
{
    Fixtures::ScopedAppSupport appSupport;
    Platform::InMemoryPreferences preferences;
    const QString root = QStringLiteral("/nowhere/Library/Mail");
    ScanStore store{ScanStore::Setup{root, {}, &preferences}};
    QSignalSpy accounts(&store, &ScanStore::availableAccountsChanged);
    QSignalSpy selected(&store, &ScanStore::selectedAccountPrefixesChanged);
    QSignalSpy failure(&store, &ScanStore::accountLoadFailureMessageChanged);

    // The choice of the last run comes back from the preferences.
    preferences.setValue(QLatin1String(PreferenceKeys::selectedAccountPrefixes),
                         QStringList{QStringLiteral("imap://A"), QStringLiteral("imap://Gone")});
    store.restoreSelectedAccountPrefixes();
    EXPECT_EQ(store.selectedAccountPrefixes(), (QSet<QString>{"imap://A", "imap://Gone"}));
    EXPECT_EQ(selected.count(), 1);

    MailDataScanner::MailAccount a;
    a.urlPrefix = QStringLiteral("imap://A");
    a.emailAddress = QStringLiteral("a@example.com");
    a.scheme = QStringLiteral("imap");
    MailDataScanner::MailAccount b = a;
    b.urlPrefix = QStringLiteral("imap://B");
    b.emailAddress = QStringLiteral("b@example.com");
    MailAccountCacheStore::save({a, b}, root);

    // The cache read twice: the same list is signalled once, and a chosen
    // account that is no longer there is dropped from the choice (and from
    // what is remembered).
    ASSERT_TRUE(store.loadCachedAccounts());
    ASSERT_TRUE(store.loadCachedAccounts());
    EXPECT_EQ(store.availableAccounts(), (QList<MailDataScanner::MailAccount>{a, b}));
    EXPECT_EQ(accounts.count(), 1);
    EXPECT_EQ(store.selectedAccountPrefixes(), QSet<QString>{"imap://A"});
    EXPECT_EQ(selected.count(), 2);
    EXPECT_EQ(preferences.value(QLatin1String(PreferenceKeys::selectedAccountPrefixes)).toStringList(),
              QStringList{"imap://A"});
    EXPECT_EQ(failure.count(), 0);

    const SignalledWrite<ScanStore> writes[] = {
        {"load failure", [&] { store.setAccountLoadFailureMessage(QStringLiteral("无法读取")); },
         &ScanStore::accountLoadFailureMessageChanged},
        {"chosen accounts", [&] { store.setSelectedAccountPrefixes({QStringLiteral("imap://B")}); },
         &ScanStore::selectedAccountPrefixesChanged},
        {"duplication notes", [&] { store.applyDuplicationNotes({{b.uuid(), QStringLiteral("可能是副本")}}); },
         &ScanStore::availableAccountsChanged},
    };
    expectEachWriteSignalledOnce(store, writes);
    // The notes are kept in the account cache for the next start.
    const auto cached = MailAccountCacheStore::load(root);
    ASSERT_TRUE(cached && cached->size() == 2);
    EXPECT_EQ(cached->at(1).duplicationNote, std::optional<QString>(QStringLiteral("可能是副本")));
}

TEST(ScanStore, AFilterChangeRepublishesTheVisibleListOnce)
{
    ScanWorld world;
    MailMessageRecord report = record(world.path("report.emlx"), QStringLiteral("季度报表"), utc(2023, 6, 1));
    report.accountIdentifier = QStringLiteral("imap://A");
    const MailMessageRecord photos = record(world.path("photos.emlx"), QStringLiteral("旅行照片"), utc(2024, 6, 1));
    ASSERT_TRUE(world.show(QList<MailMessageRecord>{report, photos}));
    world.store.rebuildVisibleMessages();
    ASSERT_TRUE(settleStore(world.store));
    ASSERT_EQ(ids(world.store.visibleMessages()), QStringList({photos.id, report.id}));
    ASSERT_EQ(world.store.selectedMessageID(), photos.id);

    QSignalSpy visible(&world.store, &ScanStore::visibleMessagesChanged);
    QSignalSpy selected(&world.store, &ScanStore::selectedMessageIDChanged);

    // Each filter or order written, then written again with the same value,
    // then set back: the first write republishes the list once, the second
    // signals nothing and rebuilds nothing.
    const struct {
        const char* name;
        void (ScanStore::*signal)();
        std::function<void()> write;
        std::function<void()> reset;
        QStringList shown;
    } rows[] = {
        {"search text", &ScanStore::searchTextChanged, [&] { world.store.setSearchText(QStringLiteral(" 报表 ")); },
         [&] { world.store.setSearchText({}); }, {report.id}},
        {"filter years", &ScanStore::filterYearsChanged, [&] { world.store.setFilterYears({2024}); },
         [&] { world.store.setFilterYears({}); }, {photos.id}},
        {"account filter", &ScanStore::filterAccountPrefixesChanged,
         [&] { world.store.setFilterAccountPrefixes({QStringLiteral("imap://A")}); },
         [&] { world.store.setFilterAccountPrefixes({}); }, {report.id}},
        {"only before the cutoff", &ScanStore::onlyBeforeCutoffChanged,
         [&] {
             world.store.setYearCutoff(2023);
             world.store.setOnlyBeforeCutoff(true);
         },
         [&] { world.store.setOnlyBeforeCutoff(false); }, {report.id}},
        {"attachment minimum", &ScanStore::minimumAttachmentCountChanged,
         [&] { world.store.setMinimumAttachmentCount(1); }, [&] { world.store.setMinimumAttachmentCount(0); }, {}},
        {"ascending order", &ScanStore::sortAscendingChanged, [&] { world.store.setSortAscending(true); },
         [&] { world.store.setSortAscending(false); }, {report.id, photos.id}},
        {"only archived", &ScanStore::migratedFilterChanged,
         [&] { world.store.setMigratedFilter(MigratedFilter::onlyMigrated); },
         [&] { world.store.setMigratedFilter(MigratedFilter::all); }, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        visible.clear();
        expectSignalledOnce(world.store, SignalledWrite<ScanStore>{row.name, row.write, row.signal, [&] {
            EXPECT_EQ(visible.count(), 1);
            EXPECT_EQ(ids(world.store.visibleMessages()), row.shown);
        }});

        // Set back: until the list is rebuilt, the rebuild on its way is
        // work of the store, so settling waits for the list it brings.
        row.reset();
        EXPECT_GT(world.store.runningJobCount(), 0);
        ASSERT_TRUE(settleStore(world.store));
        EXPECT_EQ(ids(world.store.visibleMessages()), QStringList({photos.id, report.id}));
    }

    // A rebuild that comes out with the same list publishes nothing.
    visible.clear();
    selected.clear();
    world.store.rebuildVisibleMessages();
    ASSERT_TRUE(settleStore(world.store));
    EXPECT_EQ(visible.count(), 0);
    EXPECT_EQ(selected.count(), 0);

    // A filter that leaves the selection out moves it to the first message shown, once.
    world.store.setFilterYears({2023});
    ASSERT_TRUE(settleStore(world.store));
    EXPECT_EQ(world.store.selectedMessageID(), report.id);
    EXPECT_EQ(selected.count(), 1);
    world.store.setSelectedMessageID(report.id);
    EXPECT_EQ(selected.count(), 1);
}

TEST(ScanStore, APreviewIsReadOnceStoredInPlaceAndWrittenBackWithTheCache)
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
    store.setMessagesAreCacheable(true);
    QSignalSpy stored(&store, &ScanStore::previewStored);
    QSignalSpy saved(&store, &ScanStore::previewCacheSaved);

    // Asked twice for a while its read runs, a message is read once; an
    // unlisted id starts nothing.
    const int before = store.runningJobCount();
    store.refreshPreviewIfNeeded(list[0].id);
    store.refreshPreviewIfNeeded(list[0].id);
    store.refreshPreviewIfNeeded(list[1].id);
    store.refreshPreviewIfNeeded(QStringLiteral("unlisted"));
    EXPECT_EQ(store.runningJobCount(), before + 2);
    ASSERT_TRUE(settleStore(store));

    EXPECT_EQ(store.messages().at(0).preview, "Text of a.");
    EXPECT_EQ(store.messages().at(1).preview, "Text of b.");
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
    store.refreshPreviewIfNeeded(list[0].id);
    EXPECT_EQ(store.runningJobCount(), before);
}

namespace {

// Every value a signal announces, read when it is sent.
template <typename T>
struct Announced {
    QList<T> values;
    template <typename Signal, typename Read>
    Announced(ScanStore& store, Signal signal, Read read)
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
    ScanStore::Setup setup{root, {}};
    // The first scan finds one message; the one after hands over an empty
    // batch, then the reader fails.
    std::function<MailDataScanner::ScanStream(const MailDataScanner::ScanParameters&)> reader =
        scriptedScanner({batchOf({record(path, "first", utc(2024, 1, 1))}, 1, 1)});
    setup.scanner = [&reader](const MailDataScanner::ScanParameters& parameters) { return reader(parameters); };
    setup.scanClock = [] { return 0.0; };
    ScanStore store(setup);
    Announced<MailScanState> states(store, &ScanStore::stateChanged, [](ScanStore& s) { return s.state(); });
    Announced<MailScanSummary> summaries(store, &ScanStore::summaryChanged, [](ScanStore& s) { return s.summary(); });
    Announced<std::optional<QDateTime>> scannedAt(store, &ScanStore::cacheLoadedAtChanged,
                                                  [](ScanStore& s) { return s.cacheLoadedAt(); });
    QSignalSpy listsPublished(&store, &ScanStore::listPublished);

    store.scan();
    ASSERT_TRUE(settleUntil([&] { return store.state() == MailScanState::finished(); }));
    ASSERT_TRUE(settleStore(store));
    EXPECT_EQ(ids(store.messages()), QStringList{path});
    EXPECT_EQ(store.summary().matchedMessages, 1);
    ASSERT_TRUE(store.cacheLoadedAt());
    EXPECT_FALSE(states.values.isEmpty());
    EXPECT_TRUE(states.eachAChange());
    EXPECT_TRUE(summaries.eachAChange());
    EXPECT_TRUE(scannedAt.eachAChange());
    EXPECT_GE(listsPublished.count(), 2);
    const MailScanSummary firstSummary = store.summary();
    const std::optional<QDateTime> firstScannedAt = store.cacheLoadedAt();

    reader = scriptedScanner({batchOf({}, 0, 0)}, QStringLiteral("disk I/O error"));
    store.scan();
    ASSERT_TRUE(settleUntil([&] { return store.state().kind() == MailScanState::Case::failed; }));
    ASSERT_TRUE(settleStore(store));
    EXPECT_TRUE(store.state().text().contains(QStringLiteral("disk I/O error"))) << store.state().text().toStdString();
    EXPECT_FALSE(store.scanFailureIsYearRangeInfo());
    EXPECT_EQ(ids(store.messages()), QStringList{path});
    EXPECT_EQ(store.summary(), firstSummary);
    EXPECT_EQ(store.cacheLoadedAt(), firstScannedAt);
    EXPECT_TRUE(states.eachAChange());
    EXPECT_TRUE(summaries.eachAChange());
    EXPECT_TRUE(scannedAt.eachAChange());

    // A cancel with nothing running signals the idle state once, then nothing.
    const qsizetype announced = states.values.size();
    store.cancelScan();
    store.cancelScan();
    EXPECT_EQ(states.values.size(), announced + 1);
    EXPECT_EQ(store.state(), MailScanState::idle());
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
        const MailScanSummary summary = ScanStore::makeSummary(cached, 2);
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
        QSignalSpy restored(&store, &ScanStore::listRestored);
        QSignalSpy shown(&store, &ScanStore::restoredListShown);
        Announced<MailScanState> states(store, &ScanStore::stateChanged, [](ScanStore& s) { return s.state(); });

        store.loadCachedScanIfNeeded(true);
        ASSERT_TRUE(settleStore(store));

        EXPECT_EQ(store.messages().size(), c.messages);
        EXPECT_EQ(restored.count(), c.restored);
        EXPECT_EQ(shown.count(), c.restored);
        EXPECT_TRUE(states.eachAChange());
        if (c.restored == 1) {
            EXPECT_EQ(ids(store.messages()), ids(cached));
            EXPECT_EQ(store.summary(), summary);
            EXPECT_TRUE(store.cacheLoadedAt());
            EXPECT_EQ(store.state(), MailScanState::finished());
            // The local ids came with the list, and the restore asked for the library.
            EXPECT_TRUE(restored.at(0).at(1).toBool());
            EXPECT_TRUE(shown.at(0).at(0).toBool());
            EXPECT_EQ(store.locallyAvailableIDs().size(), 2);
        }
        if (!c.failure.isEmpty()) {
            EXPECT_EQ(store.state(), MailScanState::failed(c.failure));
            EXPECT_FALSE(store.scanFailureIsYearRangeInfo());
        }
        QFile after(cachePath);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        if (c.before == Before::aDamagedCache) {
            EXPECT_EQ(after.readAll(), cacheBefore);
        }
    }
}

// The counts of local and archived messages are worked out off the GUI
// thread; until they are in, the figures shown are those of the answer before,
// and a verdict drawn from them could call originals safe to delete.
TEST(ScanStore, TheDeletionSafetyIsNotCurrentWhileTheLocalCountsAreWorkedOut)
{
    ScanWorld world;
    ASSERT_TRUE(world.show(world.twoMessages()));
    ASSERT_TRUE(world.store.deletionSafetyCurrent());
    QSignalSpy current(&world.store, &ScanStore::deletionSafetyCurrentChanged);

    world.store.setArchivedMessageIDs({world.path("a.emlx")});
    EXPECT_FALSE(world.store.deletionSafetyCurrent());
    EXPECT_EQ(world.store.deletionSafety({}), (ScanStore::DeletionSafety{2, 0, 0})) << "the old counts, not yet replaced";
    ASSERT_TRUE(settleStore(world.store));
    EXPECT_TRUE(world.store.deletionSafetyCurrent());
    EXPECT_EQ(world.store.deletionSafety({}), (ScanStore::DeletionSafety{2, 1, 0}));
    EXPECT_EQ(current.count(), 2);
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
    world.store.setAvailableAccounts({account});
    // A new answer of which messages are archived, then a pass over the same list.
    world.store.setArchivedMessageIDs({world.path("a.emlx")});
    world.store.refreshAvailability(true);
    ASSERT_TRUE(settleStore(world.store));
    const ScanStatistics::Refs all = ScanStatistics::refsOf(messages);
    EXPECT_EQ(world.store.mailAccountYearStats(), ScanStatistics::accountYearStats(all, {account}));
    EXPECT_EQ(world.store.spaceUsage(), ScanStatistics::spaceUsage(all, world.store.locallyAvailableIDs(), {account}));
    ASSERT_FALSE(world.store.mailAccountYearStats().isEmpty());
    EXPECT_EQ(world.store.mailAccountYearStats().first().accountName, account.distinguishedLabel());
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
        ScanStore::Setup setup{root, {}};
        setup.scanner = scriptedScanner({batchOf(found, int(found.size()), 1)});
        setup.scanClock = [] { return 0.0; };
        ScanStore store(setup);
        // As the window does: a message is selected as the scan's list is
        // shown, and its preview is read while the availability pass runs.
        QObject::connect(&store, &ScanStore::selectedMessageIDChanged, &store, [&store] {
            if (store.selectedMessageID())
                store.refreshPreviewIfNeeded(*store.selectedMessageID());
        });
        if (c.chosenAsShown)
            QObject::connect(&store, &ScanStore::listSettled, &store, [&store, onDisk] {
                if (!onDisk.isEmpty())
                    store.setSelectedMessageID(onDisk.first());
            });
        else // the list is shown once the pass is in, and selects its first message
            QObject::connect(&store, &ScanStore::availabilityApplied, &store, [&store] { store.rebuildVisibleMessages(); });

        const quint64 writesBefore = MailScanCacheStore::writeCount();
        store.scan();
        ASSERT_TRUE(settleUntil([&] { return store.state() == MailScanState::finished(); }));
        ASSERT_TRUE(settleStore(store));
        EXPECT_EQ(MailScanCacheStore::writeCount(), writesBefore + 1);
        const std::optional<MailScanCache> cache = MailScanCacheStore::load();
        ASSERT_TRUE(cache.has_value());
        EXPECT_EQ(cache->messages, store.messages());
        ASSERT_TRUE(cache->locallyAvailableMessageIDs.has_value());
        QStringList local = *cache->locallyAvailableMessageIDs;
        local.sort();
        EXPECT_EQ(local, onDisk);
        if (c.withMessages) {
            // The one write comes after the selected message's preview is in.
            ASSERT_TRUE(store.selectedMessageID());
            ASSERT_TRUE(onDisk.contains(*store.selectedMessageID()));
            const auto selected = std::find_if(cache->messages.cbegin(), cache->messages.cend(),
                                               [&](const MailMessageRecord& r) { return r.id == *store.selectedMessageID(); });
            ASSERT_NE(selected, cache->messages.cend());
            EXPECT_TRUE(selected->preview.startsWith(QStringLiteral("Text of"))) << selected->preview.toStdString();
            EXPECT_TRUE(cache->localYearStats.has_value());
            EXPECT_TRUE(MailHomeSnapshotStore::load().has_value());
        }

        // Another pass over the same list finds the file holding it already.
        store.refreshAvailability(true);
        ASSERT_TRUE(settleStore(store));
        EXPECT_EQ(MailScanCacheStore::writeCount(), writesBefore + 1);
    }
}
