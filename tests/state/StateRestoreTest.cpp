// The last scan shown again, its previews and figures: on the stores of the
// scan side alone where the test is about them, on the state object where
// the restore meets the library (which messages are archived) or the
// archiving side's figures.
#include "tests/state/StateTestSupport.h"

#include "archive/MailEmailArchiverIdentity.h"
#include "mailstore/IndexPreconditions.h"
#include "mailstore/ScanStream.h"
#include "mailstore/ScanTypes.h"
#include "platform/LargeBuffers.h"
#include "records/CorvaneModelsJson.h"
#include "records/CorvaneStores.h"
#include "records/JsonCoding.h"
#include "state/CrossStoreOperations.h"
#include "state/ScanStatistics.h"
#include "state/runs/RunsStore.h"
#include "support/MailStoreBuilder.h"

#include <QCryptographicHash>
#include <QDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using StateTests::ids;
using StateTests::record;
using StateTests::ScanSideFixture;
using StateTests::settle;
using StateTests::settleUntil;
using StateTests::StateFixture;
using StateTests::utc;

namespace {

const QString prefixA = QStringLiteral("imap://1A2B3C4D-0000-4000-8000-00000000000A");
const QString prefixB = QStringLiteral("imap://1A2B3C4D-0000-4000-8000-00000000000B");

MailAttachmentRecord attachmentOf(qint64 size)
{
    MailAttachmentRecord attachment;
    attachment.id = QUuid::createUuid();
    attachment.fileName = QStringLiteral("a.pdf");
    attachment.estimatedSize = size;
    return attachment;
}

// Two scanned messages on disk, with attachments as the scan keeps them and
// previews that need no refresh.
QList<MailMessageRecord> twoMessages(const QString& home)
{
    QList<MailMessageRecord> messages = {record(home + "/m/1.emlx", "first", utc(2024, 5, 1)),
                                         record(home + "/m/2.emlx", "second", utc(2023, 5, 1))};
    for (MailMessageRecord& message : messages) {
        message.attachments = {attachmentOf(300)};
        message.preview = QStringLiteral("已有预览");
    }
    return messages;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A snapshot whose figures are not the sums of its years: not something the
// state writes.
MailHomeSnapshot inconsistentSnapshot()
{
    YearStat year;
    year.year = 2024;
    year.messageCount = 5;
    year.withAttachmentCount = 1;
    AccountYearStatGroup group;
    group.accountPrefix = prefixA;
    group.accountName = QStringLiteral("anna@example.com");
    group.years = {year};
    MailHomeSnapshot snapshot;
    snapshot.scannedAt = utc(2020, 1, 1);
    snapshot.summary.scannedMessages = 77;
    snapshot.localMessageCount = 9;
    snapshot.localYearStats = {year};
    snapshot.localAccountYearStats = {group};
    return snapshot;
}

TEST(StateRestore, RestoresWhatTheCacheFilesHold)
{
    enum class Files { none, validCache, inconsistentSnapshotAndValidCache, damagedCache, emptyCache, damagedSnapshotAndValidCache };
    struct Case {
        const char* name;
        Files files;
        MailScanState state;
        int messages;
        bool snapshotRewritten;
    };
    const Case cases[] = {
        {"no files", Files::none, MailScanState::idle(), 0, false},
        {"a valid cache", Files::validCache, MailScanState::finished(), 2, true},
        {"an inconsistent snapshot beside a valid cache", Files::inconsistentSnapshotAndValidCache,
         MailScanState::finished(), 2, true},
        // The failure is shown, not taken for a first start.
        {"a damaged cache", Files::damagedCache,
         MailScanState::failed(QStringLiteral("读取上次扫描结果失败：缓存文件“last-scan-cache.json”已损坏或格式不符。")), 0,
         false},
        // What a crash of the system can leave of a cache that was replaced but not yet on the disk.
        {"an empty cache", Files::emptyCache,
         MailScanState::failed(QStringLiteral("读取上次扫描结果失败：缓存文件“last-scan-cache.json”已损坏或格式不符。")), 0,
         false},
        {"a damaged snapshot stops before the cache", Files::damagedSnapshotAndValidCache,
         MailScanState::failed(QStringLiteral("读取上次扫描结果失败：缓存文件“home-scan-snapshot.json”已损坏或格式不符。")), 0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateFixture fixture;
        const QString cachePath = fixture.appSupport.appFolder() + "/last-scan-cache.json";
        const QString snapshotPath = fixture.appSupport.appFolder() + "/home-scan-snapshot.json";
        {
            auto writer = fixture.make();
            settle(*writer);
        }
        if (c.files == Files::validCache || c.files == Files::inconsistentSnapshotAndValidCache
            || c.files == Files::damagedSnapshotAndValidCache) {
            const QList<MailMessageRecord> messages = twoMessages(fixture.home.path());
            MailScanCacheStore::save(messages, ScanRunStore::makeSummary(messages, 2),
                                     QSet<QString> {messages.at(0).id, messages.at(1).id});
        }
        if (c.files == Files::inconsistentSnapshotAndValidCache)
            MailHomeSnapshotStore::save(inconsistentSnapshot());
        if (c.files == Files::damagedCache)
            writeFile(cachePath, "{\"messages\": [");
        if (c.files == Files::emptyCache)
            writeFile(cachePath, "");
        if (c.files == Files::damagedSnapshotAndValidCache)
            writeFile(snapshotPath, "not json");
        const QByteArray cacheBefore = fileBytes(cachePath);
        const QByteArray snapshotBefore = fileBytes(snapshotPath);

        auto model = fixture.make();
        QList<int> summaryCounts;
        QObject::connect(&model->scanRunStore(), &ScanRunStore::summaryChanged,
                         [&] { summaryCounts.append(model->scanRunStore().summary().scannedMessages); });
        QSignalSpy restoring(&model->scanRunStore(), &ScanRunStore::restoringScanChanged);
        model->scanRunStore().loadCachedScanIfNeeded(false);
        // Until the restore has put everything in place the page counts.
        EXPECT_TRUE(model->scanRunStore().restoringScan());
        settle(*model);
        EXPECT_FALSE(model->scanRunStore().restoringScan());
        EXPECT_EQ(restoring.count(), 2);
        EXPECT_FALSE(model->operations().archiveFiguresPending());
        EXPECT_EQ(model->scanRunStore().state(), c.state);
        EXPECT_EQ(model->scanListStore().messages().size(), c.messages);
        EXPECT_EQ(model->scanListStore().visibleMessages().size(), c.messages);
        // The inconsistent snapshot's figures are never shown.
        EXPECT_FALSE(summaryCounts.contains(77));
        // A damaged cache is left as it is for the next full scan to replace.
        EXPECT_EQ(fileBytes(cachePath), cacheBefore);
        if (c.files == Files::damagedSnapshotAndValidCache)
            EXPECT_EQ(fileBytes(snapshotPath), snapshotBefore);
        else if (c.snapshotRewritten) {
            const std::optional<MailHomeSnapshot> snapshot = MailHomeSnapshotStore::load();
            ASSERT_TRUE(snapshot);
            EXPECT_TRUE(MailHomeSnapshotStore::isConsistent(*snapshot));
            EXPECT_EQ(snapshot->localMessageCount, 2);
        } else {
            EXPECT_FALSE(QFileInfo::exists(snapshotPath));
        }
    }
}

// A reader that hands over one batch of `messages` and ends.
std::function<MailDataScanner::ScanStream(const MailDataScanner::ScanParameters&)>
oneBatchScanner(QList<MailMessageRecord> messages)
{
    return [messages](const MailDataScanner::ScanParameters&) {
        return MailDataScanner::ScanStream([messages](MailDataScanner::BatchSink& sink) {
            MailDataScanner::Batch batch;
            batch.records = messages;
            batch.scannedCount = int(messages.size());
            batch.visitedCount = int(messages.size());
            sink.send(batch);
        });
    };
}

TEST(StateRestore, AMissingOrDamagedCacheLeavesAScanStartedMeanwhileAlone)
{
    struct Case {
        const char* name;
        bool damaged;
    };
    const Case cases[] = {{"no cache", false}, {"a damaged cache", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSideFixture fixture;
        QDir().mkpath(fixture.mailRoot());
        if (c.damaged)
            writeFile(fixture.appSupport.appFolder() + "/last-scan-cache.json", "not json");
        const QList<MailMessageRecord> scanned = twoMessages(fixture.home.path());
        ScanStore::Setup setup = fixture.setup();
        setup.scanner = oneBatchScanner(scanned);
        const auto scan = fixture.start(std::move(setup));
        ScanRunStore& run = scan->run();
        // The restore's answer arrives while the scan runs or after it ended;
        // either way the scan's state and list stay.
        run.loadCachedScanIfNeeded(false);
        run.scan();
        ASSERT_TRUE(settleUntil([&] { return !run.state().isScanning(); }));
        settle(*scan);
        EXPECT_EQ(run.state(), MailScanState::finished());
        EXPECT_EQ(scan->list().messages().size(), 2);
    }
}

TEST(StateRestore, TheAvailabilityPassAfterARestoreWritesOnlyTheSnapshot)
{
    StateFixture fixture;
    const QString cachePath = fixture.appSupport.appFolder() + "/last-scan-cache.json";
    QList<MailMessageRecord> messages = twoMessages(fixture.home.path());
    // A Message-ID key: the base ids alone tell that the message is archived.
    messages[0].messageIdentifier = QStringLiteral("first@example.com");
    {
        auto writer = fixture.make();
        settle(*writer);
    }
    MailScanCacheStore::save(messages, ScanRunStore::makeSummary(messages, 2),
                             QSet<QString> {messages.at(0).id, messages.at(1).id});
    const QByteArray cacheBefore = fileBytes(cachePath);

    auto model = fixture.make();
    model->scanRunStore().loadCachedScanIfNeeded(false);
    settle(*model);
    ASSERT_EQ(model->scanListStore().messages().size(), 2);
    EXPECT_EQ(model->scanStatisticsStore().localMessageSummary().count, 2);
    // Archiving the first message changes the figures but not the list.
    model->libraryStore().setArchivedEmailBaseIDs({MailEmailArchiver::stableID(messages.at(0))});
    settle(*model);
    EXPECT_EQ(model->scanStatisticsStore().localMessageSummary().count, 1);
    EXPECT_EQ(fileBytes(cachePath), cacheBefore);
    const std::optional<MailHomeSnapshot> snapshot = MailHomeSnapshotStore::load();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->localMessageCount, 1);

    // A list that changed is written again.
    model->setMessages({messages.at(1)});
    settle(*model);
    EXPECT_NE(fileBytes(cachePath), cacheBefore);
    ASSERT_TRUE(MailScanCacheStore::load());
    EXPECT_EQ(MailScanCacheStore::load()->messages.size(), 1);
}

// A scan keeps the index's stamp as it began; a start that reads the list
// back says whether the mail client has written to its index since (a
// message arrived or was downloaded), and a new scan clears it. Nothing is
// said where no stamp was kept.
TEST(StateRestore, ARestoreSaysWhetherTheMailClientWroteToItsIndexSinceTheScan)
{
    struct Case {
        const char* name;
        std::function<void(const QString& index)> change;
        bool stampKept;
        bool changed;
    };
    const auto append = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(bytes);
    };
    const Case cases[] = {
        {"the index as the scan found it", [](const QString&) {}, true, false},
        {"pages written to the index's log", [&](const QString& index) { append(index + "-wal", "frames"); }, true,
         true},
        {"the log checkpointed into the index", [&](const QString& index) { append(index, "pages"); }, true, true},
        // A later time alone, as a rewrite of the same size leaves it.
        {"the index rewritten in place",
         [](const QString& index) {
             QFile file(index);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_TRUE(
                 file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
         },
         true, true},
        {"the index gone", [](const QString& index) { QFile::remove(index); }, true, true},
        // SQLite makes the log empty when a connection opens the index.
        {"an empty log of a client that opened the index", [&](const QString& index) { append(index + "-wal", ""); },
         true, false},
        {"a list from before stamps were kept", [&](const QString& index) { append(index, "pages"); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSideFixture fixture;
        const QString index = fixture.mailRoot() + "/V10/MailData/Envelope Index";
        writeFile(index, QByteArray(4096, 'i'));
        const QList<MailMessageRecord> scanned = twoMessages(fixture.home.path());
        ScanStore::Setup setup = fixture.setup();
        setup.scanner = oneBatchScanner(scanned);
        MailScanSummary summary;
        {
            const auto scan = fixture.make(std::move(setup));
            scan->run().scan();
            ASSERT_TRUE(settleUntil([&] { return !scan->run().state().isScanning(); }));
            settle(*scan);
            summary = scan->run().summary();
            EXPECT_EQ(summary.indexStamp, MailDataScanner::indexStamp(index));
            EXPECT_FALSE(scan->run().storeChangedSinceScan());
        }
        ASSERT_TRUE(summary.indexStamp);
        if (!c.stampKept)
            summary.indexStamp.reset();
        MailScanCacheStore::save(scanned, summary, QSet<QString> {scanned.at(0).id, scanned.at(1).id});
        c.change(index);

        ScanStore::Setup again = fixture.setup();
        again.scanner = oneBatchScanner(scanned);
        const auto scan = fixture.make(std::move(again));
        scan->run().loadCachedScanIfNeeded(false);
        settle(*scan);
        ASSERT_EQ(scan->list().messages().size(), 2);
        EXPECT_EQ(scan->run().storeChangedSinceScan(), c.changed);

        // A new scan reads what changed: nothing is left to say.
        scan->run().scan();
        ASSERT_TRUE(settleUntil([&] { return !scan->run().state().isScanning(); }));
        settle(*scan);
        EXPECT_FALSE(scan->run().storeChangedSinceScan());
        EXPECT_EQ(scan->run().summary().indexStamp, MailDataScanner::indexStamp(index));
    }
}

// A start that reads the list back tells a change of what the scan reads of
// the index from a write that only touched the index's files (its log folded
// in, a message marked read): only the first is a change. Messages the mail
// client downloaded since the scan (the list has none of them: a message
// without its file makes no record) wait for a new scan, in their year.
TEST(StateRestore, ARestoreTellsNewMailAndChangesTheScanReadsFromWritesThatChangeNothing)
{
    using Fixtures::BuiltMailStore;
    using Fixtures::KitMessage;
    const auto message = [](const char* subject, const QDateTime& date) {
        KitMessage m;
        m.subject = QString::fromUtf8(subject);
        m.date = date;
        return m;
    };
    KitMessage server = message("Only on the server", utc(2023, 6, 1));
    server.file = Fixtures::KitFileForm::none;
    struct Case {
        const char* name;
        std::function<void(const BuiltMailStore&, qint64 serverRow)> change;
        bool changed;
        QHash<int, qint64> waiting;
    };
    const Case cases[] = {
        {"nothing", [](const BuiltMailStore&, qint64) {}, false, {}},
        // The files' stamp differs; nothing the scan reads does.
        {"the index written again as it was",
         [](const BuiltMailStore& store, qint64) {
             const QByteArray bytes = fileBytes(store.envelopeIndex);
             writeFile(store.envelopeIndex, bytes);
             QFile file(store.envelopeIndex);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_TRUE(
                 file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
         },
         false,
         {}},
        {"a message marked read",
         [](const BuiltMailStore& store, qint64) {
             Fixtures::changeIndex(store.envelopeIndex, QStringLiteral("UPDATE messages SET read = 1, flags = 1;"));
         },
         false,
         {}},
        {"a message moved",
         [](const BuiltMailStore& store, qint64) {
             Fixtures::changeIndex(store.envelopeIndex,
                                   QStringLiteral("UPDATE messages SET mailbox = (SELECT max(ROWID) FROM mailboxes) "
                                                  "WHERE ROWID = (SELECT min(ROWID) FROM messages);"));
         },
         true,
         {}},
        {"a message deleted for good",
         [](const BuiltMailStore& store, qint64 serverRow) {
             ASSERT_EQ(Fixtures::removeIndexedMessages(store.envelopeIndex, {serverRow}), 1);
         },
         true,
         {}},
        {"the message only on the server downloaded",
         [&](const BuiltMailStore& store, qint64 serverRow) { Fixtures::downloadMessage(store, serverRow, server); },
         false,
         {{2023, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSideFixture fixture;
        const BuiltMailStore store = Fixtures::MailStoreBuilder(fixture.home.path())
                                         .account(QStringLiteral("5E5E5E5E-0000-4000-8000-00000000000A"))
                                         .mailbox("INBOX")
                                         .message(message("Here", utc(2024, 3, 1)))
                                         .message(server)
                                         .mailbox("Archive")
                                         .message(message("Kept", utc(2022, 1, 1)))
                                         .build();
        QList<qint64> rows = store.messageFiles.keys();
        std::sort(rows.begin(), rows.end());
        ASSERT_EQ(rows.size(), 3);
        {
            const auto scan = fixture.start();
            ASSERT_TRUE(settleUntil([&] { return !scan->run().availableAccounts().isEmpty(); }));
            scan->run().scan();
            ASSERT_TRUE(settleUntil([&] { return !scan->run().state().isScanning(); }));
            ASSERT_TRUE(settleUntil([&] {
                const std::optional<ScannedIndex>& read = scan->run().summary().scannedIndex;
                return read && read->unlistedYears.has_value();
            }));
            settle(*scan);
            ASSERT_EQ(scan->list().messages().size(), 2);
            ASSERT_TRUE(scan->run().summary().scannedIndex.has_value());
            EXPECT_TRUE(scan->run().summary().scannedIndex->digest.has_value());
        }
        const std::optional<MailScanCache> cache = MailScanCacheStore::load();
        ASSERT_TRUE(cache.has_value());
        ASSERT_TRUE(cache->summary.scannedIndex && cache->summary.scannedIndex->unlistedYears);
        c.change(store, rows.at(1));

        const auto next = fixture.start();
        ASSERT_TRUE(settleUntil([&] { return !next->run().availableAccounts().isEmpty(); }));
        next->run().loadCachedScanIfNeeded(false);
        // The restore and the index's counts it asks for are jobs of the scan
        // side: once they are done, what is said of the list is said.
        settle(*next);
        ASSERT_EQ(next->list().messages().size(), 2);
        ASSERT_FALSE(next->availability().indexedYearCountsByAccount().isEmpty());
        EXPECT_EQ(next->run().storeChangedSinceScan(), c.changed);
        EXPECT_EQ(next->run().localMailSinceScan(), c.waiting);

        // A new scan lists what waited: nothing is left to say.
        next->run().scan();
        ASSERT_TRUE(settleUntil([&] { return !next->run().state().isScanning(); }));
        settle(*next);
        EXPECT_FALSE(next->run().storeChangedSinceScan());
        EXPECT_TRUE(next->run().localMailSinceScan().isEmpty());
    }
}

namespace {

const QString uuidA = QStringLiteral("5E5E5E5E-0000-4000-8000-00000000000A");
const QString uuidB = QStringLiteral("5E5E5E5E-0000-4000-8000-00000000000B");

Fixtures::KitMessage kitMessage(const char* subject, const QDateTime& date, qint64 row,
                                Fixtures::KitFileForm file = Fixtures::KitFileForm::full)
{
    Fixtures::KitMessage m;
    m.rowId = row;
    m.subject = QString::fromUtf8(subject);
    m.date = date;
    m.file = file;
    return m;
}

// Two accounts: the first with mail here, mail only on the server and, in its
// junk mailbox, more mail only on the server; the second with some of each.
Fixtures::BuiltMailStore twoAccountStore(const QString& home)
{
    using Fixtures::KitFileForm;
    return Fixtures::MailStoreBuilder(home)
        .account(uuidA)
        .mailbox("INBOX")
        .message(kitMessage("Here", utc(2024, 3, 1), 11))
        .message(kitMessage("On the server", utc(2023, 6, 1), 12, KitFileForm::none))
        .mailbox("Junk")
        .message(kitMessage("Junk on the server", utc(2023, 7, 1), 13, KitFileForm::none))
        .account(uuidB)
        .mailbox("INBOX")
        .message(kitMessage("Ben's here", utc(2024, 4, 1), 21))
        .message(kitMessage("Ben's on the server", utc(2023, 8, 1), 22, KitFileForm::none))
        .build();
}

// Scans `accounts` (none: every account) of the store the fixture's home
// holds and waits until the scan cache holds what the scan read of the index.
void scanAndKeep(ScanSideFixture& fixture, const QSet<QString>& accounts)
{
    const auto scan = fixture.start();
    ASSERT_TRUE(settleUntil([&] { return scan->run().availableAccounts().size() == 2; }));
    scan->run().setSelectedAccountPrefixes(accounts);
    scan->run().scan();
    ASSERT_TRUE(settleUntil([&] { return !scan->run().state().isScanning(); }));
    ASSERT_TRUE(settleUntil([&] {
        const std::optional<MailScanCache> cache = MailScanCacheStore::load();
        return cache && cache->summary.scannedIndex && cache->summary.scannedIndex->unlistedYears;
    }));
    settle(*scan);
}

// The scan side started again, with the last scan read back and, when a
// list was, the index's counts in.
std::unique_ptr<ScanStore> restored(ScanSideFixture& fixture)
{
    auto next = fixture.start();
    EXPECT_TRUE(settleUntil([&] { return next->run().availableAccounts().size() == 2; }));
    next->run().loadCachedScanIfNeeded(false);
    settle(*next);
    if (!next->list().messages().isEmpty()) {
        EXPECT_FALSE(next->availability().indexedYearCountsByAccount().isEmpty());
    }
    return next;
}

} // namespace

// Mail downloaded since the scan waits as a new scan lists it: in every
// mailbox the scan reads (junk included), of the accounts it read (not
// another's), so the number said to wait is the number the new scan adds.
TEST(StateRestore, MailDownloadedSinceTheScanWaitsAsTheNewScanListsIt)
{
    ScanSideFixture fixture;
    const Fixtures::BuiltMailStore store = twoAccountStore(fixture.home.path());
    const QString prefixOfA = QStringLiteral("imap://") + uuidA;
    scanAndKeep(fixture, {prefixOfA});
    for (const qint64 row : {12, 13, 22})
        Fixtures::downloadMessage(store, row, kitMessage("Downloaded", utc(2023, 6, 1), row));

    const auto next = restored(fixture);
    ASSERT_EQ(next->list().messages().size(), 1);
    EXPECT_FALSE(next->run().storeChangedSinceScan());
    EXPECT_EQ(next->run().localMailSinceScan(), (QHash<int, qint64> {{2023, 2}}));

    next->run().scan();
    ASSERT_TRUE(settleUntil([&] { return !next->run().state().isScanning(); }));
    settle(*next);
    EXPECT_EQ(next->list().messages().size(), 1 + 2);
    EXPECT_TRUE(next->run().localMailSinceScan().isEmpty());
}

// What waits is what a new scan adds to the list: messages of the list
// deleted in the mail client take nothing off the mail downloaded since (in
// the same year), and a message moved into another mailbox (a new row of the
// same message) is listed again, not anew.
TEST(StateRestore, MailWaitingIsWhatANewScanAddsWhateverWasDeletedSince)
{
    using Fixtures::KitFileForm;
    const auto moved = [](KitFileForm file, qint64 row) {
        Fixtures::KitMessage m = kitMessage("Moved later", utc(2024, 2, 1), row, file);
        m.messageIdHeader = QStringLiteral("<moved@example.com>");
        m.messageIdHash = 7001;
        return m;
    };
    const QList<qint64> downloads {15, 16, 17};
    const auto store = [&](const QString& home) {
        Fixtures::MailStoreBuilder builder(home);
        builder.account(uuidA)
            .mailbox("INBOX")
            .message(kitMessage("Kept", utc(2023, 3, 1), 11))
            .message(kitMessage("Deleted later", utc(2023, 3, 2), 12))
            .message(kitMessage("Deleted later too", utc(2023, 3, 3), 13))
            .message(moved(KitFileForm::full, 14));
        for (const qint64 row : downloads)
            builder.message(kitMessage("Downloaded later", utc(2023, 4, 1), row, KitFileForm::none));
        builder.mailbox("Archive").message(moved(KitFileForm::none, 31));
        builder.account(uuidB).mailbox("INBOX").message(kitMessage("Ben's", utc(2023, 5, 1), 21));
        return builder.build();
    };
    const auto deleteForGood = [](const Fixtures::BuiltMailStore& built, const QList<qint64>& rows) {
        ASSERT_EQ(Fixtures::removeIndexedMessages(built.envelopeIndex, rows), rows.size());
        for (const qint64 row : rows)
            ASSERT_TRUE(QFile::remove(built.messageFiles.value(row)));
    };
    const auto download = [&](const Fixtures::BuiltMailStore& built) {
        for (const qint64 row : downloads)
            Fixtures::downloadMessage(built, row, kitMessage("Downloaded later", utc(2023, 4, 1), row));
    };
    struct Case {
        const char* name;
        std::function<void(const Fixtures::BuiltMailStore&)> change;
        QHash<int, qint64> waiting;
    };
    const Case cases[] = {
        {"three downloaded", download, {{2023, 3}}},
        {"two deleted and three downloaded",
         [&](const Fixtures::BuiltMailStore& built) {
             deleteForGood(built, {12, 13});
             download(built);
         },
         {{2023, 3}}},
        {"two deleted",
         [&](const Fixtures::BuiltMailStore& built) {
             deleteForGood(built, {12, 13});
         },
         {}},
        {"one moved into another mailbox",
         [&](const Fixtures::BuiltMailStore& built) {
             deleteForGood(built, {14});
             Fixtures::downloadMessage(built, 31, moved(KitFileForm::full, 31));
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSideFixture fixture;
        const Fixtures::BuiltMailStore built = store(fixture.home.path());
        scanAndKeep(fixture, {QStringLiteral("imap://") + uuidA});
        c.change(built);

        const auto next = restored(fixture);
        QSet<QString> before;
        for (const MailMessageRecord& message : next->list().messages())
            before.insert(message.subject);
        ASSERT_EQ(before.size(), 4);
        EXPECT_EQ(next->run().localMailSinceScan(), c.waiting);

        // The new scan adds exactly what was said to wait.
        next->run().scan();
        ASSERT_TRUE(settleUntil([&] { return !next->run().state().isScanning(); }));
        settle(*next);
        qint64 added = 0;
        for (const MailMessageRecord& message : next->list().messages())
            added += !before.contains(message.subject);
        qint64 waiting = 0;
        for (const qint64 count : c.waiting)
            waiting += count;
        EXPECT_EQ(added, waiting);
        EXPECT_TRUE(next->run().localMailSinceScan().isEmpty());
    }
}

// Counts read for another set of accounts than the list's scan read, or
// against another list, are no measure of it: they are left alone, and the
// counts read for the list are taken when they come.
TEST(StateRestore, CountsReadForOtherAccountsOrAnotherListAreNotTakenAsTheScans)
{
    const QString prefixOfA = QStringLiteral("imap://") + uuidA;
    const QString prefixOfB = QStringLiteral("imap://") + uuidB;
    struct Case {
        const char* name;
        QStringList accounts;
        bool sameList;
    };
    const Case cases[] = {
        {"another account", {prefixOfB}, true},
        {"every account", {}, true},
        {"both accounts", {prefixOfA, prefixOfB}, true},
        {"the scan's accounts against another list", {prefixOfA}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSideFixture fixture;
        const Fixtures::BuiltMailStore store = twoAccountStore(fixture.home.path());
        scanAndKeep(fixture, {prefixOfA});
        Fixtures::downloadMessage(store, 12, kitMessage("Downloaded", utc(2023, 6, 1), 12));

        auto next = fixture.start();
        ASSERT_TRUE(settleUntil([&] { return next->run().availableAccounts().size() == 2; }));
        // Handed over as the list's own counts are asked for, before they can come.
        ScanStore* scan = next.get();
        bool handed = false;
        QObject::connect(&scan->run(), &ScanRunStore::indexedYearCountsDue, &scan->run(), [&, scan] {
            const quint64 version = scan->list().scanned()->version;
            scan->run().takeUnlistedLocalMail(
                UnlistedLocalMail {c.accounts, c.sameList ? version : version - 1, QHash<int, qint64> {{2023, 40}}});
            handed = true;
        });
        next->run().loadCachedScanIfNeeded(false);
        settle(*next);
        ASSERT_EQ(next->list().messages().size(), 1);
        ASSERT_FALSE(next->availability().indexedYearCountsByAccount().isEmpty());
        ASSERT_TRUE(handed);
        EXPECT_EQ(next->run().localMailSinceScan(), (QHash<int, qint64> {{2023, 1}}));
    }
}

// "有新变化" speaks of what the scan read: the accounts it scanned, the
// mailboxes their messages lie in by their whole names. A change in an
// account not scanned is none; a mailbox renamed to a name of the same
// length and ends is one.
TEST(StateRestore, TheIndexChangedOnlyWhereWhatTheScanReadChanged)
{
    struct Case {
        const char* name;
        QString sql;
        bool changed;
    };
    const QString mailboxOf = QStringLiteral("(SELECT ROWID FROM mailboxes WHERE url LIKE '%%1/INBOX')");
    const Case cases[] = {
        {"a message of the account not scanned gone", QStringLiteral("DELETE FROM messages WHERE ROWID = 22;"), false},
        {"a message of the account not scanned moved into the scanned one",
         QStringLiteral("UPDATE messages SET mailbox = (SELECT ROWID FROM mailboxes WHERE url LIKE '%") + uuidA
             + QStringLiteral("/Junk') WHERE ROWID = 21;"),
         true},
        {"a mailbox of the account not scanned renamed",
         QStringLiteral("UPDATE mailboxes SET url = replace(url, '/INBOX', '/IXBOX') WHERE ROWID = ")
             + mailboxOf.arg(uuidB) + QStringLiteral(";"),
         false},
        {"the scanned account's INBOX renamed IXBOX",
         QStringLiteral("UPDATE mailboxes SET url = replace(url, '/INBOX', '/IXBOX') WHERE ROWID = ")
             + mailboxOf.arg(uuidA) + QStringLiteral(";"),
         true},
        {"a message of the scanned account gone", QStringLiteral("DELETE FROM messages WHERE ROWID = 12;"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSideFixture fixture;
        const Fixtures::BuiltMailStore store = twoAccountStore(fixture.home.path());
        scanAndKeep(fixture, {QStringLiteral("imap://") + uuidA});
        Fixtures::changeIndex(store.envelopeIndex, c.sql);
        const auto next = restored(fixture);
        ASSERT_EQ(next->list().messages().size(), 1);
        EXPECT_EQ(next->run().storeChangedSinceScan(), c.changed);
    }
}

// A cache an older version wrote (a sum of what a scan of every account
// reads instead of the digest, local counts by another rule, no scan time)
// is read back whole; its counts are not compared and no time is made up.
// With nothing kept to compare what a scan reads, any write to the index
// since is told as a change; an index left alone is none.
TEST(StateRestore, AnOlderVersionsCacheIsReadBackAndAWriteToTheIndexIsAChange)
{
    struct Case {
        const char* name;
        QString sql; // empty: the index is left alone
        bool changed;
    };
    const Case cases[] = {
        {"the index left alone", QString(), false},
        {"a message's flags changed", QStringLiteral("UPDATE messages SET flags = flags + 4 WHERE ROWID = 21;"), true},
        {"a message gone", QStringLiteral("DELETE FROM messages WHERE ROWID = 21;"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSideFixture fixture;
        const Fixtures::BuiltMailStore store = twoAccountStore(fixture.home.path());
        scanAndKeep(fixture, {});
        for (const char* name : {"/last-scan-cache.json", "/home-scan-snapshot.json"}) {
            const QString path = fixture.appSupport.appFolder() + QString::fromLatin1(name);
            JsonCoding::Json document = JsonCoding::parse(fileBytes(path));
            JsonCoding::Json& summary = document["summary"];
            summary.erase("scannedIndex");
            summary.erase("finishedAt");
            summary["indexContent"] = "5717:61815:1234567:7654321:12:98765";
            summary["localIndexedYears"] = JsonCoding::Json::array({{{"year", 2024}, {"count", 0}}});
            writeFile(path, QByteArray::fromStdString(document.dump()));
        }
        if (!c.sql.isEmpty())
            Fixtures::changeIndex(store.envelopeIndex, c.sql);
        const auto next = restored(fixture);
        EXPECT_EQ(next->list().messages().size(), 2);
        EXPECT_EQ(next->run().storeChangedSinceScan(), c.changed);
        EXPECT_TRUE(next->run().localMailSinceScan().isEmpty());
    }
}

// Counts kept by the rule before (every message a scan lists, not what its
// list lacks) are no measure now: nothing is said to wait until a new scan
// keeps counts of its own.
TEST(StateRestore, CountsKeptByThePreviousRuleAreNotCompared)
{
    using JsonCoding::Json;
    ScanSideFixture fixture;
    const Fixtures::BuiltMailStore store = twoAccountStore(fixture.home.path());
    scanAndKeep(fixture, {});
    for (const char* name : {"/last-scan-cache.json", "/home-scan-snapshot.json"}) {
        const QString path = fixture.appSupport.appFolder() + QString::fromLatin1(name);
        Json document = JsonCoding::parse(fileBytes(path));
        const Json::json_pointer at("/summary/scannedIndex");
        if (!document.contains(at))
            continue;
        document[at].erase("unlistedYears");
        document[at]["localYears"] = Json::array({{{"year", 2024}, {"count", 2}}});
        writeFile(path, QByteArray::fromStdString(document.dump()));
    }
    Fixtures::downloadMessage(store, 12, kitMessage("Downloaded", utc(2023, 6, 1), 12));
    const auto next = restored(fixture);
    EXPECT_EQ(next->list().messages().size(), 2);
    EXPECT_TRUE(next->run().localMailSinceScan().isEmpty());
}

// A key of the scan cache that does not read whole (hand-edited or damaged)
// is left out alone: the list is read back, and nothing is said of that key
// ("又有 5,001 封" from a count below 0).
TEST(StateRestore, AKeyOfTheCacheThatDoesNotReadWholeIsLeftOutAndTheListStays)
{
    using JsonCoding::Json;
    struct Case {
        const char* pointer;
        std::optional<Json> value; // none: removed
    };
    const Case cases[] = {
        // The scan listed every message here: its counts are an empty list.
        {"/summary/scannedIndex/unlistedYears", Json::array({{{"year", 2024}, {"count", -5000}}})},
        {"/summary/scannedIndex/unlistedYears", Json::array({{{"count", 3}}})},
        {"/summary/scannedIndex/unlistedYears", Json("2024")},
        {"/summary/scannedIndex/digest", Json(42)},
        {"/summary/indexStamp/indexModified", Json("yesterday")},
        {"/summary/finishedAt", Json(1746100200)},
        {"/localYearStats/0/year", Json("2024")},
        {"/locallyAvailableMessageIDs/0", Json(7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointer);
        ScanSideFixture fixture;
        twoAccountStore(fixture.home.path());
        scanAndKeep(fixture, {});
        // The summary's keys in both files, as the application wrote them.
        const bool ofTheSummary = QByteArray(c.pointer).startsWith("/summary/");
        for (const char* name : {"/last-scan-cache.json", "/home-scan-snapshot.json"}) {
            const QString path = fixture.appSupport.appFolder() + QString::fromLatin1(name);
            Json document = JsonCoding::parse(fileBytes(path));
            const Json::json_pointer at(c.pointer);
            if (!document.contains(at) || (!ofTheSummary && QByteArray(name) != "/last-scan-cache.json"))
                continue;
            if (c.value)
                document[at] = *c.value;
            else
                document[at.parent_pointer()].erase(at.back());
            writeFile(path, QByteArray::fromStdString(document.dump()));
        }
        const auto next = restored(fixture);
        EXPECT_EQ(next->run().state(), MailScanState::finished());
        EXPECT_EQ(next->list().messages().size(), 2);
        EXPECT_TRUE(next->run().localMailSinceScan().isEmpty());
        EXPECT_FALSE(next->run().storeChangedSinceScan());
    }
}

namespace {

// A scan of every account whose two files keep `kept` as its counts of
// unlisted mail, then the three messages of 2023 downloaded since, and the
// scan side started again.
std::unique_ptr<ScanStore> restoredWithKeptCounts(ScanSideFixture& fixture, const JsonCoding::Json& kept)
{
    const Fixtures::BuiltMailStore store = twoAccountStore(fixture.home.path());
    scanAndKeep(fixture, {});
    for (const char* name : {"/last-scan-cache.json", "/home-scan-snapshot.json"}) {
        const QString path = fixture.appSupport.appFolder() + QString::fromLatin1(name);
        JsonCoding::Json document = JsonCoding::parse(fileBytes(path));
        document["summary"]["scannedIndex"]["unlistedYears"] = kept;
        writeFile(path, QByteArray::fromStdString(document.dump()));
    }
    for (const qint64 row : {12, 13, 22})
        Fixtures::downloadMessage(store, row, kitMessage("Downloaded", utc(2023, 6, 1), row));
    return restored(fixture);
}

} // namespace

// What the scan itself could not list (a file it could not read) is left
// out right after it, and stays out of what is said to wait: only what is
// unlisted beyond that came since.
TEST(StateRestore, WhatTheScanLeftUnlistedIsNotSaidToWait)
{
    using JsonCoding::Json;
    struct Case {
        const char* what;
        Json kept;
        QHash<int, qint64> waiting;
    };
    const Case cases[] = {
        {"nothing left unlisted", Json::array(), {{2023, 3}}},
        {"one left unlisted", Json::array({{{"year", 2023}, {"count", 1}}}), {{2023, 2}}},
        {"another year left unlisted", Json::array({{{"year", 2022}, {"count", 4}}}), {{2023, 3}}},
        {"as many left unlisted", Json::array({{{"year", 2023}, {"count", 3}}}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanSideFixture fixture;
        const auto next = restoredWithKeptCounts(fixture, c.kept);
        EXPECT_EQ(next->list().messages().size(), 2);
        EXPECT_EQ(next->run().localMailSinceScan(), c.waiting);
    }
}

// Counts kept that do not read whole (below 0, a text, more than any store
// holds) cannot tell how many of the messages unlisted now came since, but
// they never silence that something did: the mail downloaded since is a
// change. And they stay unread when the cache is written again.
TEST(StateRestore, CountsKeptThatDoNotReadWholeStillTellOfMailDownloadedSince)
{
    using JsonCoding::Json;
    const Json damaged[] = {
        Json::array({{{"year", 2023}, {"count", -5}}}),
        Json("2023"),
        Json::array({{{"year", 2023}, {"count", 1000000000000000000LL}}}),
    };
    for (const Json& counts : damaged) {
        SCOPED_TRACE(counts.dump());
        ScanSideFixture fixture;
        const auto next = restoredWithKeptCounts(fixture, counts);
        EXPECT_EQ(next->list().messages().size(), 2);
        ASSERT_TRUE(next->run().summary().scannedIndex);
        EXPECT_TRUE(next->run().summary().scannedIndex->unlistedYearsUnread);
        EXPECT_TRUE(settleUntil([&] { return next->run().storeChangedSinceScan(); }));
        EXPECT_TRUE(next->run().localMailSinceScan().isEmpty());
        const Json written = JsonCoding::encodeValue(next->run().summary());
        EXPECT_TRUE(written["scannedIndex"]["unlistedYears"].is_null());
    }
}

// A scan whose result cannot be written for the next start (a full disk;
// here a folder in the file's way) says so while its list is shown, and the
// next start, which has nothing to show, says why; a later scan whose result
// is written takes the note away, for this start and the next.
TEST(StateRestore, AScanResultThatCannotBeSavedIsSaidNowAndAtTheNextStart)
{
    ScanSideFixture fixture;
    twoAccountStore(fixture.home.path());
    const QString cachePath = fixture.appSupport.appFolder() + QStringLiteral("/last-scan-cache.json");
    ASSERT_TRUE(QDir().mkpath(cachePath + QStringLiteral("/blocked")));
    {
        const auto scan = fixture.start();
        ASSERT_TRUE(settleUntil([&] { return scan->run().availableAccounts().size() == 2; }));
        scan->run().scan();
        ASSERT_TRUE(settleUntil([&] { return !scan->run().state().isScanning(); }));
        ASSERT_TRUE(settleUntil([&] { return scan->run().scanResultNotSaved().has_value(); }));
        EXPECT_TRUE(scan->run().scanResultNotSaved()->listShown);
        EXPECT_TRUE(scan->run().scanResultNotSaved()->reason.contains(QStringLiteral("last-scan-cache.json")));
        settle(*scan);
    }
    ASSERT_TRUE(QDir(cachePath).removeRecursively());

    const auto next = fixture.start();
    ASSERT_TRUE(settleUntil([&] { return next->run().availableAccounts().size() == 2; }));
    next->run().loadCachedScanIfNeeded(false);
    settle(*next);
    ASSERT_TRUE(next->run().scanResultNotSaved().has_value());
    EXPECT_EQ(next->run().state(), MailScanState::idle());
    EXPECT_FALSE(next->run().scanResultNotSaved()->listShown);
    EXPECT_TRUE(next->run().scanResultNotSaved()->reason.contains(QStringLiteral("last-scan-cache.json")));

    next->run().scan();
    ASSERT_TRUE(settleUntil([&] { return !next->run().state().isScanning(); }));
    ASSERT_TRUE(settleUntil([&] { return MailScanCacheStore::load().has_value(); }));
    settle(*next);
    EXPECT_FALSE(next->run().scanResultNotSaved().has_value());
    EXPECT_FALSE(MailScanCacheStore::notSaved().has_value());
}

// "上次扫描" counts from the scan, not from the cache's last write (a preview
// read, the window closed); a cache of an older version, which kept no such
// time, from its write.
TEST(StateRestore, TheLastScanIsDatedByTheScansOwnTime)
{
    struct Case {
        const char* name;
        bool cacheKept;
        bool scanTimeKept;
    };
    const Case cases[] = {
        {"the scan cache", true, true},
        {"the home snapshot alone", false, true},
        {"an older version's cache", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSideFixture fixture;
        twoAccountStore(fixture.home.path());
        const QDateTime scanned = fixture.clock;
        scanAndKeep(fixture, {});
        fixture.clock = scanned.addSecs(600);
        const QString cachePath = fixture.appSupport.appFolder() + "/last-scan-cache.json";
        const std::optional<MailScanCache> cache = MailScanCacheStore::load();
        ASSERT_TRUE(cache);
        ASSERT_NE(cache->scannedAt, scanned) << "the file is written at the time of writing";
        if (!c.scanTimeKept) {
            JsonCoding::Json document = JsonCoding::parse(fileBytes(cachePath));
            document["summary"].erase("finishedAt");
            writeFile(cachePath, QByteArray::fromStdString(document.dump()));
            QFile::remove(fixture.appSupport.appFolder() + "/home-scan-snapshot.json");
        }
        if (!c.cacheKept)
            QFile::remove(cachePath);
        auto next = fixture.start();
        ASSERT_TRUE(settleUntil([&] { return next->run().availableAccounts().size() == 2; }));
        std::optional<QDateTime> firstShown;
        QObject::connect(&next->run(), &ScanRunStore::cacheLoadedAtChanged, [&] {
            if (!firstShown)
                firstShown = next->run().cacheLoadedAt();
        });
        next->run().loadCachedScanIfNeeded(false);
        settle(*next);
        EXPECT_EQ(firstShown, c.scanTimeKept ? scanned : cache->scannedAt);
        // The snapshot's time goes with it when no list follows.
        EXPECT_EQ(next->run().cacheLoadedAt(), c.cacheKept ? firstShown : std::nullopt);
    }
}

TEST(StatePreview, FallsBackToTheSecondFileAndKeepsTheList)
{
    ScanSideFixture fixture;
    const QString gone = fixture.home.path() + "/m/gone.emlx";
    const QString second = fixture.home.path() + "/m/second.emlx";
    const QByteArray message = "Subject: t\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSecond file body text\r\n";
    writeFile(second, QByteArray::number(message.size()) + "\n" + message
                          + "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict></dict></plist>");
    MailMessageRecord r = record(gone, "t", utc(2024, 1, 1), false);
    r.relatedMessageFileURLs = QStringList{gone, second};

    auto scan = fixture.start();
    settle(*scan);
    scan->run().publishList({r}, std::nullopt);
    const ScanPreviewStore& previews = scan->previews();
    ASSERT_TRUE(settleUntil(
        [&] { return !previews.previewOf(scan->list().messages().first()).startsWith(QStringLiteral("正在加载")); }));
    settle(*scan);
    EXPECT_TRUE(previews.previewOf(scan->list().messages().first()).contains(QStringLiteral("Second file body text")));
    // Kept beside the list: the list stays listed with its availability, and
    // the selected message shows the new preview.
    ASSERT_EQ(scan->list().visibleMessages().size(), 1);
    ASSERT_TRUE(scan->list().selectedMessage());
    EXPECT_EQ(scan->list().selectedMessage()->preview, previews.previewOf(scan->list().messages().first()));
    EXPECT_TRUE(scan->safety().deleteSafetyStatsReady());
    EXPECT_TRUE(scan->availability().locallyAvailableIDs().contains(gone));
    // A list set by hand is no scan result: the preview does not write it as the cache.
    EXPECT_FALSE(QFileInfo::exists(fixture.appSupport.appFolder() + "/last-scan-cache.json"));
}

TEST(StateStatistics, OneMessageInTwoAccountsCountsOnceInEach)
{
    StateFixture fixture;
    const auto inAccount = [&](const QString& name, const QString& prefix) {
        MailMessageRecord r = record(fixture.home.path() + "/m/" + name, "shared", utc(2024, 3, 1), false);
        r.messageIdentifier = QStringLiteral("shared@example.com");
        r.accountIdentifier = prefix;
        r.messageSize = 500;
        r.attachments = {attachmentOf(100)};
        return r;
    };
    const QList<MailMessageRecord> records = {inAccount("a.emlx", prefixA), inAccount("b.emlx", prefixB),
                                              inAccount("a2.emlx", prefixA)};
    MailDataScanner::MailAccount a;
    a.urlPrefix = prefixA;
    a.emailAddress = QStringLiteral("anna@example.com");
    MailDataScanner::MailAccount b;
    b.urlPrefix = prefixB;
    b.emailAddress = QStringLiteral("ben@example.com");

    const QList<AccountYearStatGroup> groups
        = ScanStatistics::accountYearStats(ScanStatistics::refsOf(records), {a, b});
    ASSERT_EQ(groups.size(), 2);
    for (const AccountYearStatGroup& group : groups) {
        SCOPED_TRACE(group.accountPrefix.toStdString());
        EXPECT_EQ(group.messageCount, 1);
        EXPECT_EQ(group.messageBytes, 500);
        ASSERT_EQ(group.years.size(), 1);
        EXPECT_EQ(group.years.first().messageCount, 1);
        EXPECT_EQ(group.years.first().attachmentBytes, 100);
    }
    const QList<YearStat> years = ScanStatistics::yearStats(ScanStatistics::refsOf(records));
    ASSERT_EQ(years.size(), 1);
    EXPECT_EQ(years.first().messageCount, 1);
    const QList<SpaceAccountUsage> space
        = ScanStatistics::spaceUsage(ScanStatistics::refsOf(records), std::nullopt, {a, b});
    ASSERT_EQ(space.size(), 2);
    EXPECT_EQ(space.at(0).localCount, 1);
    EXPECT_EQ(space.at(1).localCount, 1);
}

TEST(StateScan, NoAvailabilityPassRunsWhileAScanPublishes)
{
    ScanSideFixture fixture;
    QDir().mkpath(fixture.mailRoot());
    QList<MailMessageRecord> all;
    for (int i = 1; i <= 4; ++i)
        all.append(record(fixture.home.path() + QStringLiteral("/m/%1.emlx").arg(i), "s", utc(2024, 1, i)));
    std::atomic<int> ticks{0};
    ScanStore::Setup setup = fixture.setup();
    // Every batch is a second later than the one before, so each is published.
    setup.scanClock = [&ticks] { return double(2 * ++ticks); };
    setup.scanner = [all](const MailDataScanner::ScanParameters&) {
        return MailDataScanner::ScanStream([all](MailDataScanner::BatchSink& sink) {
            for (int i = 1; i <= all.size(); ++i) {
                MailDataScanner::Batch batch;
                batch.records = {all.at(i - 1)};
                batch.scannedCount = i;
                batch.visitedCount = i;
                sink.send(batch);
            }
        });
    };
    const auto scan = fixture.start(std::move(setup));
    settle(*scan);
    int publishedWhileScanning = 0;
    int passesWhileScanning = 0;
    QObject::connect(&scan->list(), &ScanListStore::messagesChanged, [&] {
        if (scan->run().state().isScanning() && !scan->list().messages().isEmpty())
            ++publishedWhileScanning;
    });
    QObject::connect(&scan->statistics(), &ScanStatisticsStore::statsRevisionChanged, [&] {
        if (scan->run().state().isScanning())
            ++passesWhileScanning;
    });
    scan->run().scan();
    ASSERT_TRUE(settleUntil([&] { return !scan->run().state().isScanning(); }));
    settle(*scan);
    EXPECT_GE(publishedWhileScanning, 2);
    EXPECT_EQ(passesWhileScanning, 0);
    EXPECT_TRUE(scan->safety().deleteSafetyStatsReady());
    EXPECT_EQ(scan->list().visibleMessages().size(), 4);
}

} // namespace

namespace {

TEST(StateRestore, ArchivedMessagesAreKnownWhenTheListArrives)
{
    struct Case {
        const char* name;
        bool archivedBeforeTheRestoreStarts;
    };
    const Case cases[] = {{"archived set known at the start", true}, {"archived set changed while it runs", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateFixture fixture;
        QList<MailMessageRecord> messages = twoMessages(fixture.home.path());
        messages[0].messageIdentifier = QStringLiteral("first@example.com");
        {
            auto writer = fixture.make();
            settle(*writer);
        }
        MailScanCacheStore::save(messages, ScanRunStore::makeSummary(messages, 2),
                                 QSet<QString> {messages.at(0).id, messages.at(1).id});
        auto model = fixture.make();
        const QSet<QString> archived{MailEmailArchiver::stableID(messages.at(0))};
        if (c.archivedBeforeTheRestoreStarts)
            model->libraryStore().setArchivedEmailBaseIDs(archived);
        model->scanRunStore().loadCachedScanIfNeeded(false);
        if (!c.archivedBeforeTheRestoreStarts)
            model->libraryStore().setArchivedEmailBaseIDs(archived);
        settle(*model);
        ASSERT_EQ(model->scanListStore().messages().size(), 2);
        EXPECT_TRUE(model->archivedJoin().isArchived(model->scanListStore().messages().at(0)));
        EXPECT_FALSE(model->archivedJoin().isArchived(model->scanListStore().messages().at(1)));
    }
}

} // namespace

namespace {

// What another program does to the scan cache while a start reads it, from
// the copy's stretch hook.
enum class Meddling { none, cutShort, grown, rewritten };
QString meddledPath;
Meddling meddling = Meddling::none;

void meddleWithTheCache(qint64)
{
    LargeBuffers::FileCopy::setStretchReadHook(nullptr); // once
    QFile file(meddledPath);
    switch (meddling) {
    case Meddling::cutShort:
        (void)file.resize(file.size() / 3);
        break;
    case Meddling::grown:
        if (file.open(QIODevice::Append))
            (void)file.write(QByteArray(4096, ' '));
        break;
    case Meddling::rewritten:
        if (file.open(QIODevice::ReadWrite))
            (void)file.write("   ");
        break;
    case Meddling::none:
        break;
    }
}

// The last scan as a scan leaves it in the application folder a first start
// made: the cache with its local figures, and the home snapshot of them.
void keepTwoMessagesScan(StateFixture& fixture)
{
    {
        auto writer = fixture.make();
        settle(*writer);
    }
    const QList<MailMessageRecord> messages = twoMessages(fixture.home.path());
    YearStat y2024;
    y2024.year = 2024;
    y2024.messageCount = 1;
    y2024.withAttachmentCount = 1;
    y2024.messageBytes = 300;
    YearStat y2023 = y2024;
    y2023.year = 2023;
    AccountYearStatGroup group;
    group.accountPrefix = prefixA;
    group.accountName = QStringLiteral("anna@example.com");
    group.years = {y2024, y2023};
    group.messageCount = 2;
    group.messageBytes = 600;
    MailScanCacheStore::save(messages, ScanRunStore::makeSummary(messages, 2),
                             QSet<QString> {messages.at(0).id, messages.at(1).id}, QList<YearStat> {y2024, y2023},
                             QList<AccountYearStatGroup> {group});
    ASSERT_TRUE(MailHomeSnapshotStore::load().has_value());
}

} // namespace

// Where a start reads no list from the scan cache (cut short, grown or
// rewritten by another program while it is read, damaged, of another version,
// gone), nothing of the last scan stays shown: the home snapshot shown first
// is taken back (its summary, time, figures and local candidate count), and
// why there is no list is said where the cache was there to be read.
TEST(StateRestore, ACacheNotReadLeavesNothingOfTheLastScanShown)
{
    struct Case {
        const char* name;
        std::function<void(const QString& cachePath)> change;
        Meddling meddling;
        // What is said of the cache: none for no cache at all.
        const char* says;
        bool failed;
        bool listed = false;
    };
    const auto otherVersion = [](const QString& path) {
        JsonCoding::Json document = JsonCoding::parse(fileBytes(path));
        document["version"] = 2;
        writeFile(path, QByteArray::fromStdString(document.dump()));
    };
    const auto nothing = [](const QString&) {};
    const Case cases[] = {
        {"left alone", nothing, Meddling::none, nullptr, false, true},
        {"cut short while read", nothing, Meddling::cutShort, "在读取时被其他程序改动", true},
        {"grown while read", nothing, Meddling::grown, "在读取时被其他程序改动", true},
        {"rewritten while read", nothing, Meddling::rewritten, "在读取时被其他程序改动", true},
        {"damaged", [](const QString& path) { writeFile(path, "{\"messages\": ["); }, Meddling::none, "已损坏", true},
        {"of another version", otherVersion, Meddling::none, "其他版本", false},
        {"gone", [](const QString& path) { QFile::remove(path); }, Meddling::none, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateFixture fixture;
        keepTwoMessagesScan(fixture);
        const QString cachePath = fixture.appSupport.appFolder() + "/last-scan-cache.json";
        c.change(cachePath);
        if (c.meddling != Meddling::none) {
            // Blanks after the document keep it whole and make it several
            // stretches long, so the change lands between two of them; a
            // change a moment later must not share the file's time.
            QFile file(cachePath);
            ASSERT_TRUE(file.open(QIODevice::Append));
            ASSERT_EQ(file.write(QByteArray(20 << 20, ' ')), 20 << 20);
            ASSERT_TRUE(
                file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
            file.close();
            meddledPath = cachePath;
            meddling = c.meddling;
            LargeBuffers::FileCopy::setStretchReadHook(meddleWithTheCache);
        }

        auto model = fixture.make();
        QSignalSpy snapshotShown(&model->scanRunStore(), &ScanRunStore::homeSnapshotShown);
        model->scanRunStore().loadCachedScanIfNeeded(false);
        settle(*model);
        LargeBuffers::FileCopy::setStretchReadHook(nullptr);
        EXPECT_EQ(snapshotShown.count(), 1) << "the snapshot is shown at once";

        const ScanRunStore& run = model->scanRunStore();
        const ScanStatisticsStore& statistics = model->scanStatisticsStore();
        if (c.listed) {
            EXPECT_EQ(run.state(), MailScanState::finished());
            EXPECT_EQ(model->scanListStore().messages().size(), 2);
            EXPECT_FALSE(run.lastScanUnread().has_value());
            continue;
        }
        // Nothing of the snapshot is left to be shown.
        EXPECT_TRUE(model->scanListStore().messages().isEmpty());
        EXPECT_EQ(run.summary().scannedMessages, 0);
        EXPECT_FALSE(run.cacheLoadedAt().has_value());
        EXPECT_EQ(statistics.localMessageSummary().count, 0);
        EXPECT_TRUE(statistics.localYearStats().isEmpty());
        EXPECT_TRUE(statistics.accountYearStats().isEmpty());
        EXPECT_EQ(model->runsStore().archiveCandidateCount(), 0);
        EXPECT_TRUE(model->runsStore().archiveCandidateCountReady());
        EXPECT_FALSE(model->operations().hasScanDisplayData());
        // And why, with the state telling the same.
        EXPECT_EQ(run.lastScanUnread().has_value(), c.says != nullptr);
        if (c.says) {
            EXPECT_TRUE(run.lastScanUnread()->contains(QString::fromUtf8(c.says)))
                << run.lastScanUnread()->toStdString();
            EXPECT_TRUE(run.lastScanUnread()->contains(QStringLiteral("last-scan-cache.json")));
        }
        if (c.failed)
            EXPECT_EQ(run.state(),
                      MailScanState::failed(QStringLiteral("读取上次扫描结果失败：") + *run.lastScanUnread()));
        else
            EXPECT_EQ(run.state(), MailScanState::idle());

        // A scan starts anew: nothing is said of the cache any more.
        model->scanRunStore().scan();
        EXPECT_FALSE(run.lastScanUnread().has_value());
        settle(*model);
    }
}

// A start decodes the scan cache once, however often the pages ask for the
// last scan: while the restore runs (a large cache takes seconds), after it
// showed the list, and after it read none; the home snapshot is not shown a
// second time over what the restore found.
TEST(StateRestore, AStartDecodesTheScanCacheOnce)
{
    struct Case {
        const char* name;
        bool damaged;
        MailScanState state;
    };
    const Case cases[] = {
        {"a cache read", false, MailScanState::finished()},
        {"a cache refused", true,
         MailScanState::failed(
             QStringLiteral("读取上次扫描结果失败：缓存文件“last-scan-cache.json”已损坏或格式不符。"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateFixture fixture;
        keepTwoMessagesScan(fixture);
        if (c.damaged)
            writeFile(fixture.appSupport.appFolder() + "/last-scan-cache.json", "{\"messages\": [");
        auto model = fixture.make();
        QSignalSpy snapshotShown(&model->scanRunStore(), &ScanRunStore::homeSnapshotShown);
        const quint64 before = MailScanCacheStore::decodeCount();
        // The window's start, then two pages opened while it reads.
        for (int i = 0; i < 3; ++i)
            model->scanRunStore().loadCachedScanIfNeeded(false);
        settle(*model);
        // A page opened afterwards.
        model->scanRunStore().loadCachedScanIfNeeded(false);
        settle(*model);
        EXPECT_EQ(MailScanCacheStore::decodeCount() - before, 1u);
        EXPECT_EQ(snapshotShown.count(), 1);
        EXPECT_EQ(model->scanRunStore().state(), c.state);
    }
}
