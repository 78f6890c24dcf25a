// A scan from start to end: on the stores of the scan side alone where the
// test is about the scan, on the state object where the state starts and
// starts again as a whole, or where a scan's end or a full refresh goes
// through the operations object (the archiving figures, the filters and
// limits a full refresh clears).
#include "tests/state/StateTestSupport.h"
#include "tests/state/ScriptedScanner.h"

#include "mailstore/IndexAccess.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/MailClientDatabase.h"
#include "mailstore/ScanStream.h"
#include "mailstore/ScanTypes.h"
#include "records/CorvaneStores.h"
#include "state/join/ArchivedAnswer.h"
#include "state/scan/ScanResultsRules.h"
#include "support/FakeSqliteShell.h"
#include "platform/Paths.h"
#include "platform/Tasks.h"
#include "platform/Workspace.h"
#include "records/CorvaneLogs.h"
#include "support/FolderListing.h"
#include "support/MailStoreBuilder.h"
#include "support/SmallTemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThreadPool>
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

using StateTests::batchOf;
using StateTests::ids;
using StateTests::record;
using StateTests::ScanSideFixture;
using StateTests::scriptedScanner;
using StateTests::settle;
using StateTests::settleUntil;
using StateTests::StateFixture;
using StateTests::utc;

namespace {

const QString accountA = QStringLiteral("1A2B3C4D-0000-4000-8000-00000000000A");
const QString accountB = QStringLiteral("1A2B3C4D-0000-4000-8000-00000000000B");

Fixtures::KitMessage kitMessage(const QString& subject, const QDateTime& date, const QString& messageID = {})
{
    Fixtures::KitMessage m;
    m.subject = subject;
    m.date = date;
    m.attachments = {Fixtures::KitAttachment{}};
    m.messageIdHeader = messageID;
    return m;
}

// One account copied while the mail client wrote: its first message in the
// index's main file, the second only in the log beside it.
void buildStoreCopiedMidWrite(const QString& home)
{
    Fixtures::MailStoreBuilder(home)
        .walModeCopiedMidWrite(1)
        .account(accountA)
        .mailbox("INBOX")
        .message(kitMessage("In the main file", utc(2024, 3, 1)))
        .message(kitMessage("Only in the log", utc(2024, 3, 2)))
        .build();
}

// What the store says while the index was read from its main file alone.
QString readInPartNote()
{
    return MailDataScanner::mailClientDatabaseReadingNote(MailDataScanner::MailClientDatabaseReading::mainFileOnly);
}

// Two accounts; the same message (one Message-ID) lies in both.
Fixtures::BuiltMailStore buildStore(const QString& home)
{
    return Fixtures::MailStoreBuilder(home)
        .account(accountA, {.emailAddress = QStringLiteral("anna@example.com")})
        .mailbox("INBOX")
        .message(kitMessage("Quarterly report", utc(2024, 3, 1), "<shared@example.com>"))
        .message(kitMessage("Old invoice", utc(2019, 7, 1)))
        .mailbox("Junk")
        .message(kitMessage("Win a prize", utc(2024, 4, 1)))
        .account(accountB, {.emailAddress = QStringLiteral("ben@example.com")})
        .mailbox("INBOX")
        .message(kitMessage("Quarterly report", utc(2024, 3, 1), "<shared@example.com>"))
        .message(kitMessage("Holiday photos", utc(2023, 8, 1)))
        .build();
}

// Until the accounts are listed and the state (the whole object or the scan side) is idle again.
template <typename State>
void waitForAccounts(State& state, const ScanRunStore& run)
{
    ASSERT_TRUE(settleUntil([&] { return !run.availableAccounts().isEmpty(); }));
    settle(state);
}

void waitForAccounts(CorvaneViewModel& model)
{
    waitForAccounts(model, model.scanRunStore());
}

void waitForAccounts(ScanStore& scan)
{
    waitForAccounts(scan, scan.run());
}

void selectAll(ScanRunStore& run)
{
    QSet<QString> all;
    for (const auto& account : run.availableAccounts())
        all.insert(account.urlPrefix);
    run.setSelectedAccountPrefixes(all);
}

} // namespace

TEST(StateScan, StartUpAccountsScanFiltersStatisticsAndRestart)
{
    StateFixture fixture;
    const auto store = buildStore(fixture.home.path());
    auto model = fixture.make();
    waitForAccounts(*model);
    ASSERT_EQ(model->scanRunStore().availableAccounts().size(), 2);
    EXPECT_FALSE(model->scanRunStore().needsFullDiskAccess());
    selectAll(model->scanRunStore());

    model->scanRunStore().scan();
    EXPECT_TRUE(model->scanRunStore().state().isScanning());
    ASSERT_TRUE(settleUntil([&] { return !model->scanRunStore().state().isScanning(); }));
    settle(*model);
    ASSERT_EQ(model->scanRunStore().state(), MailScanState::finished());
    EXPECT_EQ(model->scanRunStore().cacheLoadedAt(), fixture.clock);
    // The shared message is one record; the junk message is listed but not counted.
    EXPECT_EQ(model->scanListStore().messages().size(), 4);
    EXPECT_EQ(model->scanListStore().visibleMessages().size(), 4);
    EXPECT_EQ(model->scanListStore().visibleMessages().first().subject, "Win a prize");
    EXPECT_TRUE(model->deletionSafetyStore().deleteSafetyStatsReady());

    model->scanListStore().setSearchText("quarterly");
    settle(*model);
    ASSERT_EQ(model->scanListStore().visibleMessages().size(), 1);
    EXPECT_EQ(model->scanListStore().visibleMessages().first().relatedMessageFileURLs->size(), 2);
    model->scanListStore().setSearchText({});
    model->scanListStore().setFilterYears({2019});
    settle(*model);
    EXPECT_EQ(ids(model->scanListStore().visibleMessages()).size(), 1);

    QList<int> years;
    for (const YearStat& stat : model->scanStatisticsStore().yearStats())
        years.append(stat.year);
    EXPECT_EQ(years, (QList<int>{2024, 2023, 2019}));
    EXPECT_EQ(model->scanStatisticsStore().mailAccountYearStats().size(), 2);
    EXPECT_TRUE(QFileInfo::exists(fixture.appSupport.appFolder() + "/last-scan-cache.json"));
    EXPECT_TRUE(QFileInfo::exists(fixture.appSupport.appFolder() + "/home-scan-snapshot.json"));
    EXPECT_TRUE(QFileInfo::exists(fixture.appSupport.appFolder() + "/mail-account-cache.json"));
    const QList<MailMessageRecord> scanned = model->scanListStore().messages();
    model.reset();

    // A new start shows the cached accounts at once and the list from the cache.
    auto restarted = fixture.make();
    EXPECT_EQ(restarted->scanRunStore().availableAccounts().size(), 2);
    restarted->scanRunStore().loadCachedScanIfNeeded(false);
    ASSERT_TRUE(settleUntil([&] { return !restarted->scanListStore().messages().isEmpty(); }));
    settle(*restarted);
    EXPECT_EQ(restarted->scanRunStore().state(), MailScanState::finished());
    EXPECT_EQ(ids(restarted->scanListStore().messages()), ids(scanned));
    EXPECT_EQ(restarted->scanListStore().visibleMessages().size(), 4);
    EXPECT_EQ(restarted->scanRunStore().selectedAccountPrefixes().size(), 2);
}

// The index's counts after a scan, and their lines in the report, which
// compare them with the figures of the list's availability pass even when the
// counts are in first (one thread for both: the counts' job is queued first).
TEST(StateScan, TheIndexCountsOfAScanAreComparedWithItsListFigures)
{
    StateFixture fixture;
    const auto store = buildStore(fixture.home.path());
    auto model = fixture.make();
    waitForAccounts(*model);
    selectAll(model->scanRunStore());
    QThreadPool& pool = Tasks::utilityPool();
    const int threads = pool.maxThreadCount();
    pool.setMaxThreadCount(1);
    model->scanRunStore().scan();
    ASSERT_TRUE(settleUntil([&] { return !model->scanRunStore().state().isScanning(); }));
    settle(*model);
    pool.setMaxThreadCount(threads);
    ASSERT_EQ(model->scanRunStore().state(), MailScanState::finished());

    // The shared message once, the junk message never.
    const ScanAvailabilityStore& availability = model->scanStore().availability();
    EXPECT_EQ(availability.indexedYearCounts(), (QHash<int, qint64> {{2024, 1}, {2023, 1}, {2019, 1}}));
    EXPECT_EQ(availability.indexedYearCountsByAccount().value(QStringLiteral("imap://") + accountA),
              (QHash<int, qint64> {{2024, 1}, {2019, 1}}));
    QFile log(fixture.appSupport.appFolder() + QStringLiteral("/restore-scan-diagnostic.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("[reconcile] indexedTotal=3 downloadedTotal(yearStats)=3 indexedOnly=0")))
        << text.toStdString();
    // Each account's messages on this machine, as the pass counted them.
    static const QRegularExpression account(
        QStringLiteral("\\[reconcile\\] \\S+ indexed=(\\d+) downloaded=(\\d+) candidate=(\\d+)"));
    qint64 indexed = 0;
    qint64 downloaded = 0;
    qint64 candidates = 0;
    for (QRegularExpressionMatchIterator it = account.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        indexed += match.captured(1).toLongLong();
        downloaded += match.captured(2).toLongLong();
        candidates += match.captured(3).toLongLong();
    }
    EXPECT_EQ(indexed, 4) << text.toStdString(); // the shared message in each account
    EXPECT_EQ(downloaded, 3) << text.toStdString();
    EXPECT_EQ(candidates, 3) << text.toStdString();
}

TEST(StateScan, YearLimitedScanIsNeverCached)
{
    ScanSideFixture fixture;
    buildStore(fixture.home.path());
    auto scan = fixture.start();
    waitForAccounts(*scan);
    selectAll(scan->run());
    scan->list().setYearCutoff(2020);
    scan->list().setOnlyBeforeCutoff(true);
    scan->run().scan();
    ASSERT_TRUE(settleUntil([&] { return !scan->run().state().isScanning(); }));
    settle(*scan);
    EXPECT_EQ(scan->run().state(), MailScanState::finished());
    EXPECT_EQ(scan->list().messages().size(), 1);
    // Neither the scan nor the availability pass after it writes the cache.
    EXPECT_FALSE(QFileInfo::exists(fixture.appSupport.appFolder() + "/last-scan-cache.json"));
}

// Without an index the mail folder is walked. A message downloaded only in
// part is left out of the list (a copy of it would hold its attachments'
// headers only); the results say how many were left out and how to bring
// them in, also after a start that reads the list from the scan cache.
TEST(StateScan, AWalkCountsAndNamesTheMessagesDownloadedOnlyInPartItLeftOut)
{
    ScanSideFixture fixture;
    Fixtures::KitMessage partial = kitMessage("In part", utc(2023, 5, 1));
    partial.file = Fixtures::KitFileForm::partial;
    const auto store = Fixtures::MailStoreBuilder(fixture.home.path())
                           .account(accountA)
                           .mailbox("INBOX")
                           .message(kitMessage("Whole", utc(2024, 3, 1)))
                           .message(partial)
                           .build();
    ASSERT_TRUE(QFile::remove(store.envelopeIndex));
    {
        auto scan = fixture.start();
        settle(*scan);
        scan->run().scan();
        ASSERT_TRUE(settleUntil([&] { return !scan->run().state().isScanning(); }));
        settle(*scan);
        EXPECT_EQ(scan->run().state(), MailScanState::finished());
        ASSERT_EQ(scan->list().messages().size(), 1);
        EXPECT_EQ(scan->list().messages().first().subject, "Whole");
        EXPECT_EQ(scan->run().summary().partialMessages, 1);
        EXPECT_EQ(
            ScanResultsRules::partialMessagesNote(scan->run().summary().partialMessages),
            "另有 1 封只下载了一部分，附件还在服务器上，没有列入扫描结果；在 Mail 里打开这些邮件，或在账号设置里选择"
            "下载全部附件，Mail 就会把它们完整下载到这台电脑，再重新扫描、归档。");
    }
    const std::optional<MailScanCache> cache = MailScanCacheStore::load();
    ASSERT_TRUE(cache.has_value());
    EXPECT_EQ(cache->summary.partialMessages, 1);
    const auto next = fixture.start();
    next->run().loadCachedScanIfNeeded(false);
    settle(*next);
    ASSERT_EQ(next->list().messages().size(), 1);
    EXPECT_EQ(next->run().summary().partialMessages, 1);
}

// Neither scan lists a message downloaded only in part: the index's takes a
// message only with its whole file, the walk leaves the part out. It has no
// copy, and a date-based delete in the mail client would take it with its
// attachments on the server. Whichever scan ran, the deletion-safety banner
// of its year names it and is not the green one, also when every message
// listed in that year is archived, and a year without one is safe as before;
// the note under the header counts it; the messages never downloaded are
// counted under their own name and not with it; the overview is handed the
// same counts. Read back from the scan cache, the same.
TEST(StateScan, BothScansKeepTheBannerOfAYearWithAMessageDownloadedOnlyInPartFromSayingSafe)
{
    const struct {
        const char* name;
        bool walk;
        QString serverLine; // the walk knows nothing of the mail only on the server
        QString account;
    } modes[] = {
        {"index", false, "另有 1 封只在服务器上；按日期段删除会同步删除服务器邮件。",
         QStringLiteral("imap://") + accountA},
        // Without the index no account is known: the walk counts them
        // unclassified, as the overview does.
        {"folder walk", true, {}, "legacy-unclassified"},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        ScanSideFixture fixture;
        Fixtures::KitMessage partial = kitMessage("In part", utc(2023, 5, 1));
        partial.file = Fixtures::KitFileForm::partial;
        Fixtures::KitMessage server = kitMessage("Only on the server", utc(2023, 6, 1));
        server.file = Fixtures::KitFileForm::none;
        const auto store = Fixtures::MailStoreBuilder(fixture.home.path())
                               .account(accountA)
                               .mailbox("INBOX")
                               .message(kitMessage("Whole of 2024", utc(2024, 3, 1)))
                               .message(kitMessage("Whole of 2023", utc(2023, 3, 1)))
                               .message(partial)
                               .message(server)
                               .build();
        if (mode.walk) {
            ASSERT_TRUE(QFile::remove(store.envelopeIndex));
        }
        const auto expectBanners = [&](ScanStore& scan) {
            ASSERT_TRUE(settleUntil([&] { return !scan.safety().undownloadedMail().partial.isEmpty(); }));
            ASSERT_EQ(scan.list().messages().size(), 2);
            QSet<QString> listed;
            for (const MailMessageRecord& message : scan.list().messages())
                listed.insert(message.id);
            scan.safety().setArchived(ArchivedAnswers::make(listed));
            settle(scan);
            ASSERT_TRUE(scan.safety().deletionSafetyCurrent());
            const QHash<QString, QHash<int, qint64>> inPart {{mode.account, {{2023, 1}}}};
            EXPECT_EQ(scan.safety().undownloadedMail().partial, inPart);
            EXPECT_EQ(ScanResultsRules::partialMessagesNote(scan.safety().partialMessagesLeftOut()),
                      "另有 1 封只下载了一部分，附件还在服务器上，没有列入扫描结果；在 Mail "
                      "里打开这些邮件，或在账号设置里选择"
                      "下载全部附件，Mail 就会把它们完整下载到这台电脑，再重新扫描、归档。");
            using Verdict = ScanResultsRules::BannerFacts::Verdict;
            const QString partialLine = "另有 1 封只下载了一部分，附件还在服务器上；按日期段删除会同步删除服务器邮件。";
            const QString downloadFirst
                = "先让 Mail 把只下载了一部分的邮件完整下载，再重新扫描、归档，然后再处理 Mail 原件。";
            const struct {
                const char* name;
                QSet<int> years;
                Verdict verdict;
                QString serverLine;
                QString partialLine;
            } cases[] = {
                {"the year of the message in part", {2023}, Verdict::notSafe, mode.serverLine, partialLine},
                {"every year", {}, Verdict::notSafe, mode.serverLine, partialLine},
                {"another year", {2024}, Verdict::safe, {}, {}},
            };
            for (const auto& c : cases) {
                SCOPED_TRACE(c.name);
                const ScanResultsRules::BannerFacts banner = ScanResultsRules::deletionSafetyBanner(
                    scan.safety().deletionSafety(c.years), c.years, scan.safety().deletionSafetyCurrent());
                EXPECT_EQ(banner.verdict, c.verdict);
                EXPECT_EQ(banner.serverLine, c.serverLine);
                EXPECT_EQ(banner.partialLine, c.partialLine);
                if (c.verdict == Verdict::notSafe) {
                    EXPECT_EQ(banner.verdictLine, downloadFirst);
                }
            }
        };
        {
            auto scan = fixture.start();
            settle(*scan);
            scan->run().scan();
            ASSERT_TRUE(settleUntil([&] { return !scan->run().state().isScanning(); }));
            settle(*scan);
            ASSERT_EQ(scan->run().state(), MailScanState::finished());
            EXPECT_EQ(scan->run().summary().partialMessages, mode.walk ? 1 : 0);
            expectBanners(*scan);
        }
        const auto next = fixture.start();
        next->run().loadCachedScanIfNeeded(false);
        settle(*next);
        expectBanners(*next);
    }
}

namespace {

// A scan of `count` one-message batches after an empty one, each batch
// `count` of the index's `total` (0: not told); the clock is asked once a
// batch. The texts shown while scanning.
QStringList progressOfAScan(int count, int total, std::function<double()> clock)
{
    ScanSideFixture fixture;
    QDir().mkpath(fixture.mailRoot());
    QList<MailDataScanner::Batch> batches{batchOf({}, 0, 0)};
    for (int i = 1; i <= count; ++i) {
        batches.append(batchOf({record(fixture.home.path() + QStringLiteral("/m/%1.emlx").arg(i), "s", utc(2024, 1, i))}, i, i));
        batches.last().totalCount = total;
    }
    ScanStore::Setup setup = fixture.setup();
    setup.scanClock = std::move(clock);
    setup.scanner = scriptedScanner(batches);
    const auto scan = fixture.start(std::move(setup));
    settle(*scan);
    ScanRunStore& run = scan->run();
    QStringList progress;
    QObject::connect(&run, &ScanRunStore::stateChanged, [&] {
        if (run.state().isScanning())
            progress.append(run.state().text());
    });
    run.scan();
    EXPECT_TRUE(settleUntil([&] { return !run.state().isScanning(); }));
    settle(*scan);
    EXPECT_EQ(scan->list().messages().size(), count);
    EXPECT_EQ(run.state(), MailScanState::finished());
    return progress;
}

} // namespace

TEST(StateScan, ProgressIsPublishedAtMostOncePerClockSecond)
{
    // The clock never moves: only the first batch is published while scanning.
    EXPECT_EQ(progressOfAScan(5, 0, [] { return 0.0; }),
              (QStringList{"正在准备扫描...", "已扫描 0 封邮件，发现 0 封含附件邮件"}));
}

// With the index's count known, the last tenth of a scan is not published:
// the whole list follows within moments.
TEST(StateScan, ANearlyCompleteListIsNotPublishedWhileScanning)
{
    // Every batch comes two seconds after the one before.
    std::atomic<double> seconds{0};
    const QStringList progress = progressOfAScan(10, 10, [&seconds] { return seconds.fetch_add(2.0); });
    EXPECT_TRUE(progress.contains(QStringLiteral("已扫描 0 封邮件，发现 0 封含附件邮件")));
    EXPECT_FALSE(progress.contains(QStringLiteral("已扫描 9 封邮件，发现 9 封含附件邮件")));
    EXPECT_FALSE(progress.contains(QStringLiteral("已扫描 10 封邮件，发现 10 封含附件邮件")));
}

TEST(StateScan, AnErrorBeforeAnyListBringsThePreviousListBack)
{
    ScanSideFixture fixture;
    QDir().mkpath(fixture.mailRoot());
    const QString path = fixture.home.path() + "/m/1.emlx";
    ScanStore::Setup setup = fixture.setup();
    setup.scanClock = [] { return 0.0; };
    setup.scanner = scriptedScanner({batchOf({record(path, "first", utc(2024, 1, 1))}, 1, 1)});
    auto first = fixture.start(setup);
    first->run().scan();
    ASSERT_TRUE(settleUntil([&] { return first->run().state() == MailScanState::finished(); }));
    settle(*first);

    // The second scan's first batch is empty, then the reader fails.
    setup.scanner = scriptedScanner({batchOf({}, 0, 0)}, QStringLiteral("disk I/O error"));
    auto second = fixture.start(setup);
    second->run().publishList(first->list().messages(), std::nullopt);
    settle(*second);
    second->run().scan();
    ASSERT_TRUE(settleUntil([&] { return second->run().state().kind() == MailScanState::Case::failed; }));
    settle(*second);
    EXPECT_EQ(ids(second->list().messages()), QStringList {path});
    EXPECT_EQ(ids(second->list().visibleMessages()), QStringList {path});
    EXPECT_FALSE(second->run().scanFailureIsYearRangeInfo());
    EXPECT_TRUE(second->run().state().text().contains("disk I/O error"));
}

TEST(StateScan, CancelKeepsWhatWasPublishedAndGoesIdle)
{
    StateFixture fixture;
    QDir().mkpath(fixture.home.path() + "/Library/Mail");
    auto environment = fixture.environment();
    std::atomic<bool> release{false};
    const QString path = fixture.home.path() + "/m/1.emlx";
    const MailMessageRecord first = record(path, "first", utc(2024, 1, 1));
    environment.scanner = [&release, first](const MailDataScanner::ScanParameters&) {
        return MailDataScanner::ScanStream([&release, first](MailDataScanner::BatchSink& sink) {
            sink.send(batchOf({first}, 1, 1));
            while (!release && !sink.control().stopRequested())
                QThread::msleep(1);
        });
    };
    CorvaneViewModel model(environment);
    model.scanRunStore().scan();
    ASSERT_TRUE(settleUntil([&] { return model.scanListStore().messages().size() == 1; }));
    EXPECT_FALSE(model.scanRunStore().scanWasStopped());
    model.scanRunStore().cancelScan();
    release = true;
    settle(model);
    EXPECT_EQ(model.scanRunStore().state(), MailScanState::idle());
    EXPECT_TRUE(model.scanRunStore().scanWasStopped());
    EXPECT_FALSE(model.operations().archiveFiguresPending());
    EXPECT_EQ(ids(model.scanListStore().messages()), QStringList {path});
    // The availability pass held back during the scan runs once it stops.
    EXPECT_EQ(ids(model.scanListStore().visibleMessages()), QStringList {path});
    EXPECT_FALSE(QFileInfo::exists(fixture.appSupport.appFolder() + "/last-scan-cache.json"));
}

// A stop while a full refresh still lists the accounts: no scan starts after it.
TEST(StateScan, AStopWhileTheAccountsAreListedStartsNoScanAfterwards)
{
    StateFixture fixture;
    buildStore(fixture.home.path());
    auto model = fixture.make();
    waitForAccounts(*model);
    model->scanListStore().setOnlyBeforeCutoff(true);
    model->scanRunStore().refreshAllMailData();
    ASSERT_TRUE(model->scanRunStore().state().isScanning());
    model->scanRunStore().cancelScan();
    EXPECT_TRUE(model->scanRunStore().scanWasStopped());
    settle(*model);
    EXPECT_EQ(model->scanRunStore().state(), MailScanState::idle());
    EXPECT_TRUE(model->scanRunStore().scanWasStopped());
    EXPECT_TRUE(model->scanListStore().messages().isEmpty());
    // The filters the refresh would have cleared are left as they were.
    EXPECT_TRUE(model->scanListStore().onlyBeforeCutoff());
    EXPECT_EQ(model->scanRunStore().availableAccounts().size(), 2);

    // The next scan clears the stop.
    model->scanRunStore().refreshAllMailData();
    EXPECT_FALSE(model->scanRunStore().scanWasStopped());
    ASSERT_TRUE(settleUntil([&] { return model->scanRunStore().state() == MailScanState::finished(); }));
    settle(*model);
    EXPECT_EQ(model->scanListStore().messages().size(), 4);
}

// From a scan's end until its figures are worked out the state says so,
// and says when they are.
TEST(StateScan, TheFiguresOfAFinishedScanArePendingUntilWorkedOut)
{
    StateFixture fixture;
    buildStore(fixture.home.path());
    auto model = fixture.make();
    waitForAccounts(*model);
    std::optional<bool> pendingAtTheEnd;
    QObject::connect(&model->scanRunStore(), &ScanRunStore::stateChanged, [&] {
        if (model->scanRunStore().state() == MailScanState::finished())
            pendingAtTheEnd = model->operations().archiveFiguresPending();
    });
    QSignalSpy pendingChanged(&model->operations(), &CrossStoreOperations::archiveFiguresPendingChanged);
    model->scanRunStore().scan();
    ASSERT_TRUE(settleUntil([&] { return model->scanRunStore().state() == MailScanState::finished(); }));
    settle(*model);
    ASSERT_TRUE(pendingAtTheEnd.has_value());
    EXPECT_TRUE(*pendingAtTheEnd);
    EXPECT_FALSE(model->operations().archiveFiguresPending());
    EXPECT_GE(pendingChanged.count(), 1);
    EXPECT_FALSE(model->scanRunStore().scanWasStopped());
}

TEST(StateScan, MissingMailFolderFailsAtOnce)
{
    // Where the mail client is, it makes the folder; elsewhere the folder is
    // a Mac's, copied: the text asks for what can be done on this system.
    struct Case {
        bool mailApplication;
        std::function<QString(const QString& mailRoot)> text;
    };
    const Case cases[] = {
        {true,
         [](const QString&) {
             return QStringLiteral("没有找到本机 Mail 数据目录。请先打开 Apple Mail 并完成账户同步。");
         }},
        {false,
         [](const QString& mailRoot) {
             return QStringLiteral("没有找到 Mail 数据目录：") + mailRoot
                 + QStringLiteral("。这台电脑上没有 Apple Mail：请把 Mac 上的 Mail "
                                  "数据目录（~/Library/Mail）复制到这里，然后再试一次。");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mailApplication);
        auto workspace = std::make_unique<Platform::RecordingWorkspace>();
        workspace->mailApplication = c.mailApplication;
        Platform::setWorkspace(std::move(workspace));
        {
            ScanSideFixture fixture;
            auto scan = fixture.start();
            scan->run().scan();
            ASSERT_TRUE(settleUntil([&] { return !scan->run().state().isScanning(); }));
            EXPECT_EQ(scan->run().state(), MailScanState::failed(c.text(fixture.mailRoot())));
            EXPECT_TRUE(scan->list().messages().isEmpty());
            // The account list says the same, and nothing of permissions.
            ASSERT_TRUE(settleUntil([&] { return scan->run().accountLoadFailureMessage().has_value(); }));
            EXPECT_EQ(*scan->run().accountLoadFailureMessage(), c.text(fixture.mailRoot()));
            EXPECT_FALSE(scan->run().needsFullDiskAccess());
        }
        Platform::setWorkspace(nullptr);
    }
}

TEST(StateScan, AnEmptyOrDamagedIndexIsNamedAndNotTakenForMissingAccess)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        QString opening;
    };
    const Case cases[] = {
        {"0 bytes", {}, QStringLiteral("Mail 索引文件是空的：")},
        {"no database", QByteArrayLiteral("not an index at all\n"),
         QStringLiteral("Mail 索引文件已损坏，或不是 Mail 的索引：")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSideFixture fixture;
        const QString index = fixture.mailRoot() + QStringLiteral("/V10/MailData/Envelope Index");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(index).path()));
        QFile file(index);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();

        auto scan = fixture.start();
        ScanRunStore& run = scan->run();
        ASSERT_TRUE(settleUntil([&] { return run.accountLoadFailureMessage().has_value(); }));
        settle(*scan);
        EXPECT_FALSE(run.needsFullDiskAccess());
        const QString accounts = *run.accountLoadFailureMessage();
        EXPECT_TRUE(accounts.startsWith(c.opening + index + QStringLiteral("。"))) << qPrintable(accounts);
        // The path quoted is the test's temporary folder, which may hold any
        // of these words: only the sentence around it is ours.
        const QString sentence = QString(accounts).remove(index);
        for (const char* word : {"no such table", "SQL", "权限", "Error"})
            EXPECT_FALSE(sentence.contains(QLatin1String(word))) << word;

        // A scan, and the diagnosis of one that found nothing, say the same.
        run.scan();
        ASSERT_TRUE(settleUntil([&] { return !run.state().isScanning(); }));
        settle(*scan);
        EXPECT_EQ(run.state(), MailScanState::failed(accounts));
        EXPECT_EQ(ScanRunStore::emptyScanFailureMessage(fixture.mailRoot(), std::nullopt).message, accounts);
    }
}

TEST(StateScan, AStoreCopiedWhileTheMailClientWroteListsItsAccountsOrSaysWhatWasRead)
{
    struct Case {
        const char* name;
        bool copiesRefused;
        int accounts;
        QString failureOpening;
    };
    const Case cases[] = {
        {"read whole from a private copy", false, 1, {}},
        {"no room for a private copy: only the main file, which holds no rows", true, 0,
         QStringLiteral("这份 Mail 数据是在 Mail 正在写入时复制的，而本 App 没能在临时文件夹“%1”里另存一份索引")
             .arg(QDir::tempPath())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSideFixture fixture;
        Fixtures::MailStoreBuilder(fixture.home.path())
            .walModeCopiedMidWrite()
            .account(accountA)
            .mailbox("INBOX")
            .message(kitMessage("Whole", utc(2024, 3, 1)))
            .build();
        MailDataScanner::setPrivateCopiesRefusedForTesting(c.copiesRefused);
        const auto restore = qScopeGuard([] { MailDataScanner::setPrivateCopiesRefusedForTesting(false); });
        auto scan = fixture.start();
        ScanRunStore& run = scan->run();
        ASSERT_TRUE(settleUntil(
            [&] { return !run.availableAccounts().isEmpty() || run.accountLoadFailureMessage().has_value(); }));
        settle(*scan);
        EXPECT_EQ(run.availableAccounts().size(), c.accounts);
        EXPECT_EQ(run.accountLoadFailureMessage().value_or(QString()).left(c.failureOpening.size()), c.failureOpening);
        // The temporary folder quoted is TMPDIR, which may hold any of these words.
        const QString sentence = run.accountLoadFailureMessage().value_or(QString()).remove(QDir::tempPath());
        for (const char* word : {"unable to open", "SQL", "Error", "(14)"})
            EXPECT_FALSE(sentence.contains(QLatin1String(word))) << word;
    }
}

namespace {

// One account with one whole message: what a shell that cannot read the
// index is met on.
void buildOneWholeMessage(const QString& home)
{
    Fixtures::MailStoreBuilder(home)
        .account(accountA)
        .mailbox("INBOX")
        .message(kitMessage("Whole", utc(2024, 3, 1)))
        .build();
}

} // namespace

// Without the SQLite shell the accounts cannot be listed: the window is told
// which program is missing, never that the copied store is incomplete, and
// no account cache keeps that answer for the next start.
TEST(StateScan, WithoutTheSqliteShellTheWindowNamesTheMissingProgram)
{
    ScanSideFixture fixture;
    buildOneWholeMessage(fixture.home.path());
    Fixtures::MissingSqliteShell missing;
    auto scan = fixture.start();
    ScanRunStore& run = scan->run();
    ASSERT_TRUE(settleUntil([&] { return run.accountLoadFailureMessage().has_value(); }));
    settle(*scan);
    EXPECT_TRUE(run.availableAccounts().isEmpty());
    EXPECT_EQ(
        *run.accountLoadFailureMessage(),
        MailDataScanner::MailIndexQueryError::shellMissing(MailDataScanner::IndexShell::shellPath()).description());
    EXPECT_TRUE(run.accountLoadFailureMessage()->contains(QLatin1String("sqlite3")));
    EXPECT_FALSE(run.accountLoadFailureMessage()->contains(QStringLiteral("完整"))) << "the store is not blamed";
    // Installed, it is found at the next check: checking again can help.
    EXPECT_FALSE(run.accountLoadFailureNeedsNewStart());
    EXPECT_FALSE(MailAccountCacheStore::load(fixture.mailRoot()).has_value());
}

// What TARNWICK_SQLITE3 names is read when the program starts: where it is no
// SQLite shell, the accounts' failure says so and only a new start can mend
// it, and that is published beside the text; the failure gone takes both.
TEST(StateScan, AProgramTheVariableNamesThatIsNoShellTakesANewStart)
{
    ScanSideFixture fixture;
    buildOneWholeMessage(fixture.home.path());
    const QString folder = fixture.home.path() + QStringLiteral("/a folder named sqlite3");
    ASSERT_TRUE(QDir().mkpath(folder));
    const Fixtures::ScopedEnvironment shell("TARNWICK_SQLITE3", QFile::encodeName(folder));
    auto scan = fixture.start();
    ScanRunStore& run = scan->run();
    ASSERT_TRUE(settleUntil([&] { return run.accountLoadFailureMessage().has_value(); }));
    settle(*scan);
    EXPECT_TRUE(run.availableAccounts().isEmpty());
    EXPECT_EQ(*run.accountLoadFailureMessage(),
              MailDataScanner::MailIndexQueryError::shellIsFolder(folder).description());
    EXPECT_TRUE(run.accountLoadFailureMessage()->contains(QStringLiteral("重新打开本 App")));
    EXPECT_TRUE(run.accountLoadFailureNeedsNewStart());

    run.setAccountLoadFailureMessage(std::nullopt);
    EXPECT_FALSE(run.accountLoadFailureMessage().has_value());
    EXPECT_FALSE(run.accountLoadFailureNeedsNewStart());
}

// A scan that cannot read the index ends failed with the reason, which the
// log has too, and keeps it when a page then looks for the last scan and
// finds none: the window never goes back to waiting for a scan as if nothing
// had happened. Without the sqlite3 program that reason names it, instead of
// a walk of the folders that finds only the messages with attachments.
TEST(StateScan, AScanThatFailsSaysWhyAndStillSaysItWhenNoEarlierScanIsFound)
{
    struct Case {
        const char* name;
        bool fullRefresh;
        bool withoutShell; // else a full temporary folder
    };
    const Case cases[] = {
        {"a scan, the temporary folder full", false, false},
        {"a full refresh, the temporary folder full", true, false},
        {"a scan without the sqlite3 program", false, true},
        {"a full refresh without the sqlite3 program", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSideFixture fixture;
        buildStore(fixture.home.path());
        auto scan = fixture.start();
        ScanRunStore& run = scan->run();
        waitForAccounts(*scan);
        std::optional<Fixtures::MissingSqliteShell> missing;
        std::optional<Fixtures::SmallTemporaryFolder> small;
        QString expected;
        if (c.withoutShell) {
            missing.emplace();
            expected = MailDataScanner::MailIndexQueryError::shellMissing(MailDataScanner::IndexShell::shellPath())
                           .description();
        } else {
            small.emplace(16 << 10);
            expected = MailDataScanner::MailIndexQueryError::temporaryFolderFull(QDir::tempPath()).description();
        }
        testing::internal::CaptureStdout();
        if (c.fullRefresh)
            run.refreshAllMailData();
        else
            run.scan();
        const bool ended = settleUntil([&] { return !run.state().isScanning(); });
        settle(*scan);
        const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
        ASSERT_TRUE(ended);
        EXPECT_EQ(run.state(), MailScanState::failed(expected));
        EXPECT_TRUE(printed.contains(QStringLiteral("[Tarnwick][scan-failed] ") + expected)) << qPrintable(printed);
        EXPECT_TRUE(scan->list().messages().isEmpty());

        // The results page and the archiving page each look for the last scan first.
        run.loadCachedScanIfNeeded(false);
        settle(*scan);
        EXPECT_EQ(run.state(), MailScanState::failed(expected));
    }
}

// A store without an index file is walked: the list holds only the messages
// with attachments, and its summary says so, also in the scan cache a later
// start restores; a scan that read the index says nothing of the kind.
TEST(StateScan, AListFoundByWalkingTheFoldersIsSaidToBeOne)
{
    for (const bool withIndex : {true, false}) {
        SCOPED_TRACE(withIndex ? "read from the index" : "walked");
        ScanSideFixture fixture;
        Fixtures::KitMessage attached = kitMessage("With a file", utc(2024, 3, 1));
        attached.attachments = {Fixtures::KitAttachment {}};
        const auto store = Fixtures::MailStoreBuilder(fixture.home.path())
                               .account(accountA)
                               .mailbox("INBOX")
                               .message(attached)
                               .message(kitMessage("Plain", utc(2024, 3, 2)))
                               .build();
        auto scan = fixture.start();
        ScanRunStore& run = scan->run();
        waitForAccounts(*scan);
        if (!withIndex) {
            ASSERT_TRUE(QFile::remove(store.envelopeIndex));
        }
        run.scan();
        ASSERT_TRUE(settleUntil([&] { return run.state() == MailScanState::finished(); }));
        settle(*scan);
        EXPECT_FALSE(scan->list().messages().isEmpty());
        EXPECT_EQ(run.summary().walkedFolders, !withIndex);
        ASSERT_TRUE(settleUntil([&] { return MailScanCacheStore::load().has_value(); }));
        EXPECT_EQ(MailScanCacheStore::load()->summary.walkedFolders, !withIndex);
    }
}

// A store copied while the mail client wrote has its index and log copied
// before the first read (a log of 2 GB takes seconds): the scan, and the full
// refresh listing the accounts, say the index is being prepared meanwhile,
// and the step they are at once it is. Nothing of it where no copy is made.
TEST(StateScan, AScanSaysTheIndexIsBeingPreparedWhileItsCopyIsMade)
{
    struct Case {
        const char* name;
        // A full refresh, else a scan.
        bool fullRefresh;
        // The copy the account query made is forgotten first: the scan makes it again.
        bool copyDue;
        bool copiesRefused;
        QString stepAfter;
    };
    const QString scanning = QStringLiteral("正在准备扫描...");
    const QString listing = QStringLiteral("正在读取 Mail 邮箱列表...");
    const Case cases[] = {
        {"a scan that copies the index first", false, true, false, scanning},
        {"a full refresh that copies the index first", true, true, false, listing},
        {"a scan of an index copied already", false, false, false, {}},
        {"a scan of an index that is not copied", false, true, true, {}},
    };
    const QString preparing = QStringLiteral("正在准备 Mail 索引：");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSideFixture fixture;
        buildStoreCopiedMidWrite(fixture.home.path());
        const auto restore = qScopeGuard([] { MailDataScanner::setPrivateCopiesRefusedForTesting(false); });
        auto scan = fixture.start();
        ScanRunStore& run = scan->run();
        waitForAccounts(*scan);
        if (c.copyDue)
            MailDataScanner::setPrivateCopiesRefusedForTesting(c.copiesRefused);
        QStringList texts;
        QObject::connect(&run, &ScanRunStore::stateChanged, &run, [&] {
            if (run.state().isScanning())
                texts << run.state().text();
        });
        if (c.fullRefresh)
            run.refreshAllMailData();
        else
            run.scan();
        ASSERT_TRUE(settleUntil([&] { return run.state() == MailScanState::finished(); }));
        settle(*scan);
        const auto found = std::find_if(texts.cbegin(), texts.cend(),
                                        [&](const QString& text) { return text.startsWith(preparing); });
        const qsizetype at = found == texts.cend() ? -1 : found - texts.cbegin();
        if (c.stepAfter.isEmpty()) {
            EXPECT_EQ(at, -1) << qPrintable(texts.join(u'|'));
            continue;
        }
        ASSERT_GE(at, 0) << qPrintable(texts.join(u'|'));
        EXPECT_TRUE(texts.at(at).contains(QStringLiteral("临时文件夹"))) << qPrintable(texts.at(at));
        ASSERT_LT(at + 1, texts.size()) << "the preparation is never the last word";
        EXPECT_EQ(texts.at(at + 1), c.stepAfter);
        EXPECT_EQ(scan->list().messages().size(), 2);
    }
}

// A copy taken while the mail client wrote whose index cannot be copied
// privately (a full temporary folder) is read from its main file alone, which
// still lists the account but not the message only in the log: the accounts
// and the list say so beside them, the account query and the scan each for
// what they read, until a reading takes the whole index again.
TEST(StateScan, AnIndexReadOnlyInPartIsSaidBesideTheAccountsAndTheListUntilItIsReadWhole)
{
    ScanSideFixture fixture;
    buildStoreCopiedMidWrite(fixture.home.path());
    const auto restore = qScopeGuard([] { MailDataScanner::setPrivateCopiesRefusedForTesting(false); });
    const QString inPart = readInPartNote();
    ASSERT_FALSE(inPart.isEmpty());

    MailDataScanner::setPrivateCopiesRefusedForTesting(true);
    auto scan = fixture.start();
    ScanRunStore& run = scan->run();
    QSignalSpy changes(&run, &ScanRunStore::indexReadInPartNoteChanged);
    ASSERT_TRUE(settleUntil([&] { return !run.availableAccounts().isEmpty(); }));
    settle(*scan);
    EXPECT_FALSE(run.accountLoadFailureMessage().has_value());
    EXPECT_EQ(run.indexReadInPartNote(), inPart) << "said by the account query";
    EXPECT_EQ(changes.count(), 1);

    struct Step {
        const char* name;
        bool copiesRefused;
        // A scan, else an account query.
        bool scans;
        int messages; // listed after a scan
        bool saidInPart;
    };
    const Step steps[] = {
        {"a scan reads it whole", false, true, 2, false},
        {"a scan reads its main file alone", true, true, 1, true},
        {"an account query reads it whole", false, false, 1, false},
        {"an account query reads its main file alone", true, false, 1, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        MailDataScanner::setPrivateCopiesRefusedForTesting(step.copiesRefused);
        changes.clear();
        if (step.scans) {
            run.scan();
            ASSERT_TRUE(settleUntil([&] { return run.state() == MailScanState::finished(); }));
        } else {
            run.loadAccounts(true);
            ASSERT_TRUE(settleUntil([&] { return changes.count() > 0; }));
        }
        settle(*scan);
        EXPECT_EQ(scan->list().messages().size(), step.messages);
        EXPECT_EQ(run.availableAccounts().size(), 1);
        EXPECT_EQ(run.indexReadInPartNote(), step.saidInPart ? inPart : QString());
        EXPECT_EQ(changes.count(), 1) << "one change signal for a real change";
    }
}

// The accounts and the list read from the index's main file alone are kept
// with that reading, so a start that shows them again from the account cache
// and the scan cache says so too: each cache for what it holds, and one read
// whole clears nothing the other says. Files written before the reading was
// kept say nothing; once the index is read whole again, neither file keeps it.
TEST(StateScan, AStartSaysAgainThatTheAccountsAndTheListCameFromPartOfTheIndex)
{
    ScanSideFixture fixture;
    buildStoreCopiedMidWrite(fixture.home.path());
    const auto restore = qScopeGuard([] { MailDataScanner::setPrivateCopiesRefusedForTesting(false); });
    const QString inPart = readInPartNote();
    const QString folder = fixture.appSupport.appFolder() + QLatin1Char('/');
    const QString accountFile = folder + QLatin1String(MailAccountCacheStore::fileName);
    const QStringList listFiles = {folder + QLatin1String(MailScanCacheStore::fileName),
                                   folder + QLatin1String(MailHomeSnapshotStore::fileName)};
    const auto contents = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const auto keyed = [&](const QString& path) { return contents(path).contains("\"indexReadInPart\""); };
    // Reads the accounts, then scans, on the state of the index the test set.
    const auto readTheIndex = [&](bool copiesRefused) {
        MailDataScanner::setPrivateCopiesRefusedForTesting(copiesRefused);
        auto scan = fixture.start();
        ScanRunStore& run = scan->run();
        run.loadAccounts(true);
        ASSERT_TRUE(settleUntil([&] { return !run.availableAccounts().isEmpty(); }));
        settle(*scan);
        run.scan();
        ASSERT_TRUE(settleUntil([&] { return run.state() == MailScanState::finished(); }));
        settle(*scan);
        EXPECT_EQ(run.indexReadInPartNote(), copiesRefused ? inPart : QString());
    };
    // A start as the state object makes it, then the list read back.
    const auto restart = [&](const QString& afterAccounts, const QString& afterList) {
        MailDataScanner::setPrivateCopiesRefusedForTesting(false);
        auto scan = fixture.start();
        ScanRunStore& run = scan->run();
        ASSERT_EQ(run.availableAccounts().size(), 1) << "from the account cache";
        EXPECT_EQ(run.indexReadInPartNote(), afterAccounts);
        run.loadCachedScanIfNeeded(false);
        ASSERT_TRUE(settleUntil([&] { return !run.restoringScan(); }));
        settle(*scan);
        EXPECT_EQ(run.indexReadInPartNote(), afterList);
    };

    readTheIndex(true);
    EXPECT_TRUE(keyed(accountFile));
    for (const QString& path : listFiles)
        EXPECT_TRUE(keyed(path)) << qPrintable(path);
    QHash<QString, QByteArray> readInPart;
    readInPart.insert(accountFile, contents(accountFile));
    for (const QString& path : listFiles)
        readInPart.insert(path, contents(path));

    struct Case {
        const char* name;
        bool accountsKept;
        bool listKept;
        // The list's files: the scan cache and the home snapshot (both when none is named).
        const char* onlyListFile;
    };
    const Case cases[] = {
        {"both read in part", true, true, nullptr},
        {"the accounts read in part, the list kept before", true, false, nullptr},
        {"the list read in part, the accounts kept before", false, true, nullptr},
        {"the list read in part, its scan cache alone", false, true, MailScanCacheStore::fileName},
        {"the list read in part, its home snapshot alone", false, true, MailHomeSnapshotStore::fileName},
        {"both kept before the reading was", false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto it = readInPart.cbegin(); it != readInPart.cend(); ++it) {
            QByteArray bytes = it.value();
            if (!(it.key() == accountFile ? c.accountsKept : c.listKept)) {
                // As a version that kept no reading wrote it: the key (with its comma) gone.
                const QByteArray key = "\"indexReadInPart\":true";
                const QByteArray withComma = bytes.count(key + ',') == 1 ? key + ',' : ',' + key;
                ASSERT_EQ(bytes.count(withComma), 1) << qPrintable(it.key());
                bytes.replace(withComma, QByteArray());
            }
            QFile file(it.key());
            const bool leftOut
                = it.key() != accountFile && c.onlyListFile && !it.key().endsWith(QLatin1String(c.onlyListFile));
            if (leftOut) {
                ASSERT_TRUE(!file.exists() || file.remove());
                continue;
            }
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
        }
        restart(c.accountsKept ? inPart : QString(), c.accountsKept || c.listKept ? inPart : QString());
    }

    // A rewrite of the account cache with notes on the accounts keeps the reading.
    for (auto it = readInPart.cbegin(); it != readInPart.cend(); ++it) {
        QFile file(it.key());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(it.value());
    }
    {
        auto scan = fixture.start();
        scan->run().applyDuplicationNotes({{scan->run().availableAccounts().first().uuid(), QStringLiteral("副本")}});
        settle(*scan);
    }
    EXPECT_TRUE(contents(accountFile).contains(QStringLiteral("副本").toUtf8()));
    EXPECT_TRUE(keyed(accountFile));

    readTheIndex(false);
    EXPECT_FALSE(keyed(accountFile));
    for (const QString& path : listFiles)
        EXPECT_FALSE(keyed(path)) << qPrintable(path);
    restart(QString(), QString());
}

TEST(StateScan, EmptyScanDiagnosis)
{
    ScanSideFixture fixture;
    const QString root = fixture.mailRoot();
    ScanStore::Setup setup = fixture.setup();
    setup.scanner = scriptedScanner({batchOf({}, 0, 0)});
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool limited;
        QString startsWith;
        bool info;
    };
    const QList<Case> cases = {
        {"no index file", [&] { QDir().mkpath(root + "/V10/MailData"); }, false, "Mail 目录可以读取，但没有找到 Mail 索引文件。", false},
        {"an index that cannot be read (a folder in its place)",
         [&] { QDir().mkpath(root + "/V10/MailData/Envelope Index"); }, false, "Mail 数据目录存在，但当前 App 没有读取权限。", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const auto scan = fixture.start(setup);
        ScanRunStore& run = scan->run();
        // At start the accounts cannot be listed: the guide's scan waits for
        // them, so the reason asks for no scan.
        ASSERT_TRUE(settleUntil([&] { return run.accountLoadFailureMessage().has_value(); }));
        EXPECT_FALSE(run.accountLoadFailureMessage()->contains(QStringLiteral("重新扫描")))
            << qPrintable(*run.accountLoadFailureMessage());
        run.scan();
        ASSERT_TRUE(settleUntil([&] { return !run.state().isScanning(); }));
        settle(*scan);
        EXPECT_TRUE(run.state().text().startsWith(c.startsWith)) << qPrintable(run.state().text());
        EXPECT_EQ(run.scanFailureIsYearRangeInfo(), c.info);
        EXPECT_FALSE(run.cacheLoadedAt());
    }
}

// A mail folder without an index, or an index whose message files are not
// there: the mail client can mend both where it is at hand; elsewhere the
// folder is a copy of a Mac's, and the advice is to copy it whole, never to
// open a mail client this system does not have.
TEST(StateScan, EmptyScanAdviceIsWhatCanBeDoneOnThisSystem)
{
    struct Case {
        const char* name;
        bool indexThere;
        bool mailApplication;
        const char* startsWith;
        const char* advice;
        const char* versionFolder = "V10";
    };
    const Case cases[] = {
        {"no index, the Mac", false, true, "Mail 目录可以读取，但没有找到 Mail 索引文件。",
         "请先打开 Apple Mail 等待邮件列表加载完成"},
        {"no index, elsewhere", false, false, "Mail 目录可以读取，但没有找到 Mail 索引文件。",
         "这台电脑上没有 Apple Mail：请从 Mac 重新复制完整的 Mail 数据目录"},
        {"no message files, the Mac", true, true, "Mail 目录和索引文件都可以读取，但没有定位到可扫描的邮件文件。",
         "请先打开 Apple Mail 确认邮件列表可见"},
        {"no message files, elsewhere", true, false, "Mail 目录和索引文件都可以读取，但没有定位到可扫描的邮件文件。",
         "这台电脑上没有 Apple Mail：请确认从 Mac 复制来的 Mail 数据目录是完整的"},
        // Copying again cannot mend a layout older than the ones read.
        {"only an old V2 layout, the Mac", false, true, "这个 Mail 数据目录里只有旧版 Mail 的存储格式（",
         "本 App 读不了这种格式，重新复制也不会改变。请先打开 Apple Mail，让它把邮件库升级为新版格式", "V2"},
        {"only an old V2 layout, elsewhere", false, false, "这个 Mail 数据目录里只有旧版 Mail 的存储格式（",
         "本 App 读不了这种格式，重新复制也不会改变。请在较新的 macOS 上打开 Mail", "V2"},
    };
    const auto restore = qScopeGuard([] { Platform::setWorkspace(nullptr); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto workspace = std::make_unique<Platform::RecordingWorkspace>();
        workspace->mailApplication = c.mailApplication;
        Platform::setWorkspace(std::move(workspace));
        ScanSideFixture fixture;
        const QString root = fixture.mailRoot();
        if (c.indexThere) {
            Fixtures::MailStoreBuilder(fixture.home.path()).account(accountA).mailbox("INBOX").build();
        } else {
            ASSERT_TRUE(QDir().mkpath(root + "/" + c.versionFolder + "/MailData"));
        }
        const QString text = ScanRunStore::emptyScanFailureMessage(root, std::nullopt).message;
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.startsWith))) << qPrintable(text);
        // Where the accounts could not be listed no scan can be started
        // again: the same advice ends by asking to try again.
        const QString rescan = QStringLiteral("然后重新扫描。");
        const QString again = QStringLiteral("然后再试一次。");
        EXPECT_TRUE(text.endsWith(rescan)) << qPrintable(text);
        const QString retry
            = ScanRunStore::emptyScanFailureMessage(root, std::nullopt, ScanRunStore::AskAgain::retry).message;
        EXPECT_TRUE(retry.endsWith(again)) << qPrintable(retry);
        EXPECT_FALSE(retry.contains(QStringLiteral("重新扫描"))) << qPrintable(retry);
        EXPECT_EQ(retry.chopped(again.size()), text.chopped(rescan.size()));
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.advice))) << qPrintable(text);
        const bool oldLayout = QLatin1String(c.versionFolder) != QLatin1String("V10");
        if (!c.indexThere) {
            EXPECT_EQ(text.contains(QStringLiteral("重新复制完整")), !oldLayout && !c.mailApplication)
                << qPrintable(text);
        }
        if (!c.mailApplication) {
            EXPECT_FALSE(text.contains(QStringLiteral("打开 Apple Mail"))) << qPrintable(text);
            if (!c.indexThere) {
                EXPECT_TRUE(text.contains(QDir::toNativeSeparators(root + "/" + c.versionFolder
                                                                   + (oldLayout ? "" : "/MailData/Envelope Index"))))
                    << qPrintable(text);
            }
        }
    }
}

TEST(StateScan, YearRangeNoticeWhenTheIndexStartsLater)
{
    ScanSideFixture fixture;
    Fixtures::MailStoreBuilder(fixture.home.path())
        .account(accountA, {.emailAddress = QStringLiteral("anna@example.com")})
        .mailbox("INBOX")
        .message(kitMessage("New", utc(2018, 5, 1)))
        .build();
    ScanStore::Setup setup = fixture.setup();
    setup.scanner = scriptedScanner({batchOf({}, 0, 0)});
    const auto scan = fixture.start(std::move(setup));
    scan->list().setYearCutoff(2015);
    scan->list().setOnlyBeforeCutoff(true);
    scan->run().scan();
    ASSERT_TRUE(settleUntil([&] { return !scan->run().state().isScanning(); }));
    settle(*scan);
    EXPECT_EQ(scan->run().state().text(),
              "邮件库中最早的邮件来自 2018 年，没有 2015 年及以前的邮件记录。如需处理 2018 年的邮件，请将年份调整为 "
              "2018 年。");
    EXPECT_TRUE(scan->run().scanFailureIsYearRangeInfo());
}

TEST(StateScan, FullRefreshSelectsEveryAccountAndLiftsTheLimits)
{
    StateFixture fixture;
    buildStore(fixture.home.path());
    auto model = fixture.make();
    waitForAccounts(*model);
    model->scanListStore().setFilterYears({2019});
    model->scanListStore().setOnlyBeforeCutoff(true);
    model->runsStore().setTransferMaxYear(2020);
    model->operations().setFilterAccountPrefixes({"imap://" + accountA});
    model->scanRunStore().refreshAllMailData();
    EXPECT_EQ(model->scanRunStore().state(), MailScanState::scanning("正在读取 Mail 邮箱列表..."));
    ASSERT_TRUE(settleUntil([&] { return model->scanRunStore().state() == MailScanState::finished(); }));
    settle(*model);
    EXPECT_EQ(model->scanRunStore().selectedAccountPrefixes().size(), 2);
    EXPECT_TRUE(model->scanListStore().filterYears().isEmpty());
    EXPECT_TRUE(model->scanListStore().filterAccountPrefixes().isEmpty());
    EXPECT_FALSE(model->scanListStore().onlyBeforeCutoff());
    EXPECT_FALSE(model->runsStore().transferMaxYear());
    EXPECT_EQ(model->scanListStore().messages().size(), 4);
}

TEST(StateScan, AScanWithNoChosenAccountNamesTheAccountOfEveryMessage)
{
    ScanSideFixture fixture;
    buildStore(fixture.home.path());
    auto scan = fixture.start();
    waitForAccounts(*scan);
    ASSERT_TRUE(scan->run().selectedAccountPrefixes().isEmpty());

    scan->run().scan();
    ASSERT_TRUE(settleUntil([&] { return !scan->run().state().isScanning(); }));
    settle(*scan);
    ASSERT_EQ(scan->list().messages().size(), 4);
    QSet<QString> identifiers;
    for (const MailMessageRecord& message : scan->list().messages()) {
        SCOPED_TRACE(message.subject.toStdString());
        ASSERT_TRUE(message.accountIdentifier.has_value());
        EXPECT_TRUE(message.accountName.has_value());
        identifiers.insert(*message.accountIdentifier);
    }
    EXPECT_EQ(identifiers, (QSet<QString>{"imap://" + accountA, "imap://" + accountB}));
    // The summary names only accounts the user chose.
    EXPECT_TRUE(scan->run().summary().accountNames.isEmpty());
}

// Where the accounts could not be listed no scan ran: the lock is told
// without one. A full refresh that stops on it says that the scan stopped,
// and asks for a new one, while accounts are shown to start it with; with
// none it says what the account card says.
TEST(StateScan, AnIndexThatCannotBeReadIsShownNotAnEmptyAccountList)
{
    ScanSideFixture fixture;
    const auto store = buildStore(fixture.home.path());
    const QString expected = MailDataScanner::MailIndexQueryError::indexLocked().accountsDescription();
    const QString scanStopped = MailDataScanner::MailIndexQueryError::indexLocked().description();
    ASSERT_NE(expected, scanStopped);
    EXPECT_FALSE(expected.contains(QStringLiteral("扫描"))) << qPrintable(expected);
    // The mail client holding the index locked past the busy timeout.
    const Fixtures::FakeShellBehaviour locked{.standardError = "Error: database is locked", .exitStatus = 5};
    auto shell = std::make_unique<Fixtures::FakeSqliteShell>(locked);

    // At start, with no cached accounts: the reason, not an empty list.
    auto scan = fixture.start();
    ASSERT_TRUE(settleUntil([&] { return scan->run().accountLoadFailureMessage().has_value(); }));
    settle(*scan);
    EXPECT_EQ(*scan->run().accountLoadFailureMessage(), expected);
    EXPECT_TRUE(scan->run().availableAccounts().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(fixture.appSupport.appFolder() + "/mail-account-cache.json"));

    // Once the index can be read the accounts come.
    shell.reset();
    scan->run().loadAccounts(true);
    waitForAccounts(*scan);
    EXPECT_EQ(scan->run().availableAccounts().size(), 2);
    EXPECT_FALSE(scan->run().accountLoadFailureMessage().has_value());

    // A full refresh on a locked index fails with the reason and keeps the accounts shown.
    shell = std::make_unique<Fixtures::FakeSqliteShell>(locked);
    scan->run().refreshAllMailData();
    ASSERT_TRUE(settleUntil([&] { return !scan->run().state().isScanning(); }));
    settle(*scan);
    EXPECT_EQ(scan->run().state(), MailScanState::failed(scanStopped));
    EXPECT_EQ(scan->run().availableAccounts().size(), 2);
    EXPECT_EQ(scan->run().accountLoadFailureMessage(), expected);

    // The same with no account shown: the scan cannot be started again from
    // the accounts, and the reason names no scan.
    ScanSideFixture empty;
    buildStore(empty.home.path());
    auto fresh = empty.start();
    ASSERT_TRUE(settleUntil([&] { return fresh->run().accountLoadFailureMessage().has_value(); }));
    settle(*fresh);
    fresh->run().refreshAllMailData();
    ASSERT_TRUE(settleUntil([&] { return !fresh->run().state().isScanning(); }));
    settle(*fresh);
    EXPECT_TRUE(fresh->run().availableAccounts().isEmpty());
    EXPECT_EQ(fresh->run().state(), MailScanState::failed(expected));
}

// A start and a scan leave the home they read as it was (a store copied from
// a Mac, a read-only backup): the caches and logs go to the user's own
// folders, into the home's own folder there.
TEST(StateScan, AStartAndAScanWriteNothingIntoTheHomeTheyRead)
{
    QTemporaryDir home;
    const auto store = buildStore(home.path());
    const QStringList before = Fixtures::folderListing(home.path());
    // The platform's own folders, as a start without TARNWICK_APP_SUPPORT
    // finds them (the test run points them elsewhere).
    const QString testSupport = Platform::applicationSupportDirectory(false);
    Platform::setApplicationSupportOverride({});
    Platform::setHomeDirectoryOverride(home.path());
    const auto restore = qScopeGuard([&] {
        Platform::setHomeDirectoryOverride({});
        Platform::setApplicationSupportOverride(testSupport);
    });
    Platform::InMemoryPreferences preferences;
    CorvaneEnvironment environment;
    environment.homeDirectory = home.path();
    environment.preferences = &preferences;
    {
        CorvaneViewModel model(environment);
        waitForAccounts(model);
        selectAll(model.scanRunStore());
        model.scanRunStore().scan();
        ASSERT_TRUE(settleUntil([&] { return !model.scanRunStore().state().isScanning(); }));
        settle(model);
        ASSERT_EQ(model.scanRunStore().state(), MailScanState::finished());
    }
    Tasks::userPool().waitForDone();
    Tasks::utilityPool().waitForDone();
    MailPerformanceLog::waitUntilWritten();

    EXPECT_EQ(Fixtures::folderListing(home.path()), before);
    const QString folder = Platform::applicationFolder(false);
    EXPECT_TRUE(folder.startsWith(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick/")))
        << folder.toStdString();
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/last-scan-cache.json")));
    EXPECT_TRUE(QFileInfo::exists(Platform::applicationLogFolder(false) + QStringLiteral("/performance.log")));
}
