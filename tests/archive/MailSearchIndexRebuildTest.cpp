#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailSearchIndex.h"
#include "archive/MailSearchIndexRebuild.h"
#include "records/CorvaneModels.h"
#include "worker/MailWorkerClient.h"
#include "support/FixtureKit.h"
#include "support/PythonEmailCorpus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <stdexcept>

namespace {

using MailEmailArchiver::rebuildSearchIndex;
using MailEmailArchiver::SearchIndexRebuildOptions;
using Progress = QList<std::pair<int, int>>;

// The rebuild's item count, for runs that are never stopped.
int rebuild(const QString& root, bool force, const MailEmailArchiver::SearchIndexProgress& progress,
            const SearchIndexRebuildOptions& options = {})
{
    // Only the item count is passed on. Tests that look at leftOut, or that expect a stop, call
    // rebuildSearchIndex themselves.
    const MailEmailArchiver::SearchIndexRebuildResult result =
        MailEmailArchiver::rebuildSearchIndex(root, force, progress, options);
    EXPECT_FALSE(result.stopped);
    return result.items;
}

ArchivedEmailRecord record(const QString& id, const QString& relativePath)
{
    ArchivedEmailRecord record;
    record.id = id;
    record.subject = "主题 " + id;
    record.sender = "张三 <zhang@example.com>";
    record.recipients = "li@example.com";
    record.mailbox = "INBOX";
    record.attachmentNames = {"发票.pdf", "合同.docx"};
    record.emlRelativePath = relativePath;
    record.archivedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    record.sourceCopyCount = 1;
    record.sourceCopiesIdentical = true;
    return record;
}

// An archive location with an index listing `ids`; every listed copy exists
// unless named in `missing`.
class Location {
public:
    // Ids in `missing` are still listed in the index and only lack their file. With no ids at all
    // an index file with zero records is saved, which the rebuild treats differently from a folder
    // that has no index file.
    explicit Location(const QStringList& ids, const QSet<QString>& missing = {})
    {
        EmailArchiveIndex index = EmailArchiveIndex::empty();
        for (const QString& id : ids) {
            const QString relative = "2024/account/" + id + ".eml";
            index.records.append(record(id, relative));
            if (!missing.contains(id))
                writeFile(relative, "Subject: " + id.toUtf8() + "\r\n\r\nbody\r\n");
        }
        MailEmailArchiver::saveIndex(index, root());
    }

    QString root() const { return folder.path(); }
    // Tests compare this as a string with the paths handed to extractBodies, so the root is
    // resolved first. A temporary folder reached through a symbolic link would otherwise give a
    // different text for the same file.
    QString file(const QString& id) const { return QDir(root()).canonicalPath() + "/2024/account/" + id + ".eml"; }

    // Missing parent folders are created, and an existing file is truncated and replaced, so a
    // test can swap the short default copy for its own message. The file is closed on return,
    // before a rebuild can read it.
    void writeFile(const QString& relative, const QByteArray& bytes) const
    {
        const QString path = root() + "/" + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }

private:
    QTemporaryDir folder;
};

// Three digits are a minimum width: 7 gives "m007" and 1000 gives "m1000". Tests that cut this
// list into chunks rely on the order of the list, not on sorting the names.
QStringList numberedIDs(int count)
{
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids.append(QString("m%1").arg(i, 3, 10, QLatin1Char('0')));
    return ids;
}

// A stand-in worker: every file's body is "正文 " + its file name.
QHash<QString, QString> bodiesOf(const QStringList& paths)
{
    // Results are keyed by the path exactly as it was asked for. Only the last suffix is removed,
    // so ".../m005.eml" gets the body "正文 m005".
    QHash<QString, QString> bodies;
    for (const QString& path : paths)
        bodies.insert(path, "正文 " + QFileInfo(path).completeBaseName());
    return bodies;
}

void expectMonotoneEndingAt(const Progress& progress, int total)
{
    // Guards the call of last() below. A failed ASSERT leaves only this helper, and the calling
    // test goes on.
    ASSERT_FALSE(progress.isEmpty());
    for (qsizetype i = 1; i < progress.size(); ++i) {
        // Equal neighbours are allowed, since only a step backwards is wrong. The loop starts at
        // the second report, so the total of the first one is checked only when it is also the
        // last.
        EXPECT_GE(progress.at(i).first, progress.at(i - 1).first);
        EXPECT_EQ(progress.at(i).second, total);
    }
    EXPECT_EQ(progress.last(), std::make_pair(total, total));
}

QSet<QString> setOf(const QStringList& list)
{
    // Drops order and repeats, for lists whose order depends on which chunk ran first.
    return QSet<QString>(list.cbegin(), list.cend());
}

// A stand-in worker that records the files it was asked for.
struct FakeWorker {
    // Replaceable per test, to throw or to leave files out of the reply. It is called without the
    // lock, possibly from two threads at once, so a replacement must guard whatever state it
    // changes.
    std::function<QHash<QString, QString>(const QStringList&)> answer = bodiesOf;
    QStringList extracted;
    int calls = 0;

    SearchIndexRebuildOptions options(int concurrency = 0)
    {
        SearchIndexRebuildOptions options;
        options.concurrency = concurrency;
        // The lambda keeps a pointer to this worker, which must therefore outlive every extraction
        // started with these options.
        options.extractBodies = [this](const QStringList& paths) {
            {
                // The request is recorded before it is answered, so one whose answer throws still
                // counts in `calls` and `extracted`. The lock is released before answering, which
                // lets chunks overlap.
                std::lock_guard lock(mutex);
                extracted += paths;
                ++calls;
            }
            return answer(paths);
        };
        return options;
    }

private:
    std::mutex mutex;
};

struct ProgressLog {
    // Reports pile up over every rebuild given the same log, so a test that wants one run's
    // reports uses a fresh log. Appending takes no lock.
    Progress reports;
    MailEmailArchiver::SearchIndexProgress callback()
    {
        return [this](int done, int total) { reports.append({done, total}); };
    }
};

} // namespace

TEST(MailSearchIndexRebuild, ForcedRebuildReindexesEverythingUnforcedOnlyWhatLacksABody)
{
    // "c" is listed but has no file, so neither rebuild counts it or gives it a row.
    Location location({"a", "b", "c"}, {"c"});
    {
        auto index = MailSearchIndex::open(location.root());
        ASSERT_TRUE(index);
        index->bulkInsert({{"a", "旧", "", "", "", "已有正文"}, {"b", "旧", "", "", "", ""}, {"x", "未列出", "", "", "", ""}});
    }
    FakeWorker worker;
    ProgressLog progress;
    // Of the listed ids, "a" already has a body and "c" has no copy, which leaves "b" as the
    // single item.
    EXPECT_EQ(rebuild(location.root(), false, progress.callback(), worker.options()), 1);
    EXPECT_EQ(worker.extracted, QStringList({location.file("b")}));
    EXPECT_EQ(progress.reports, Progress({{0, 1}, {1, 1}}));
    {
        auto index = MailSearchIndex::open(location.root());
        EXPECT_EQ(index->body("a"), QString("已有正文"));
        EXPECT_EQ(index->body("b"), QString("正文 b"));
        EXPECT_EQ(index->emptyBodyIDs(), QSet<QString>({"x"})) << "an unlisted empty row stays";
        EXPECT_EQ(index->search("发票.pdf 合同"), QSet<QString>({"b"})) << "attachment names joined by spaces";
    }

    FakeWorker forcedWorker;
    ProgressLog forcedProgress;
    // Forcing takes "a" as well, although it has a body, and replaces that body. The row of the
    // unlisted "x", which the unforced run kept, is gone afterwards.
    EXPECT_EQ(rebuild(location.root(), true, forcedProgress.callback(), forcedWorker.options()), 2);
    EXPECT_EQ(setOf(forcedWorker.extracted), QSet<QString>({location.file("a"), location.file("b")}));
    expectMonotoneEndingAt(forcedProgress.reports, 2);
    auto index = MailSearchIndex::open(location.root());
    EXPECT_EQ(index->indexedIDs(), QSet<QString>({"a", "b"}));
    EXPECT_EQ(index->body("a"), QString("正文 a"));
}

TEST(MailSearchIndexRebuild, ChunksOf150WithTwoInFlightAndMonotoneProgress)
{
    // 301 messages make chunks of 150, 150 and 1. The lone last message gives the third chunk a
    // size, and so an event name, of its own.
    Location location(numberedIDs(301));
    std::mutex mutex;
    QStringList events;
    SearchIndexRebuildOptions options;
    options.concurrency = 2;
    options.extractBodies = [&](const QStringList& paths) {
        // Extractions and progress reports are logged under the same mutex into one list, so their
        // positions can be compared across threads.
        std::lock_guard lock(mutex);
        events.append(QString("extract %1").arg(paths.size()));
        return bodiesOf(paths);
    };
    Progress progress;
    const int result = rebuild(location.root(), false, [&](int done, int total) {
        std::lock_guard lock(mutex);
        progress.append({done, total});
        events.append(QString("progress %1").arg(done));
    }, options);

    EXPECT_EQ(result, 301);
    EXPECT_EQ(progress.first(), std::make_pair(0, 301));
    expectMonotoneEndingAt(progress, 301);
    // filter() matches substrings and so collects all extractions. They are sorted because the
    // order in which the first two chunks start is not fixed.
    QStringList extracts = events.filter("extract");
    extracts.sort();
    EXPECT_EQ(extracts, QStringList({"extract 1", "extract 150", "extract 150"}));
    // The third chunk starts only once one of the first two has finished.
    const qsizetype third = events.indexOf("extract 1");
    const qsizetype firstWritten = events.indexOf("progress 150");
    // indexOf() gives -1 for an event that never came, and the comparison below would then pass
    // without proving anything.
    ASSERT_GE(firstWritten, 0);
    EXPECT_GT(third, firstWritten);
    auto index = MailSearchIndex::open(location.root());
    EXPECT_EQ(index->indexedIDsWithNonEmptyBody().size(), 301);
}

TEST(MailSearchIndexRebuild, AFailingWorkerLeavesEmptyBodiesAndTheRunGoesOn)
{
    Location location(numberedIDs(160));
    FakeWorker failing;
    failing.answer = [](const QStringList& paths) -> QHash<QString, QString> {
        // Only a full chunk throws, so its halves succeed and the retry in smaller pieces is what
        // supplies the bodies. The last chunk of 10 is answered at the first attempt.
        if (paths.size() == 150)
            throw std::runtime_error("worker 超时");
        QHash<QString, QString> bodies = bodiesOf(paths);
        bodies.remove(paths.first()); // a reply that lacks one file
        return bodies;
    };
    ProgressLog progress;
    EXPECT_EQ(rebuild(location.root(), false, progress.callback(), failing.options(2)), 160);
    expectMonotoneEndingAt(progress.reports, 160);
    auto index = MailSearchIndex::open(location.root());
    EXPECT_EQ(index->indexedIDs().size(), 160);
    // The failed chunk was asked again in two halves of 75; each reply, like
    // the one of the last chunk of 10, lacked its first file.
    EXPECT_EQ(index->emptyBodyIDs(), QSet<QString>({"m000", "m075", "m150"}));
    // 160 messages less the three dropped from their replies.
    EXPECT_EQ(index->indexedIDsWithNonEmptyBody().size(), 157);

    // The next unforced rebuild retries exactly the empty ones.
    FakeWorker retry;
    EXPECT_EQ(rebuild(location.root(), false, {}, retry.options()), 3);
    EXPECT_EQ(retry.extracted.size(), 3);
    // The handle was opened before this second rebuild and must still see what that rebuild wrote.
    EXPECT_EQ(index->emptyBodyIDs(), QSet<QString>());
}

TEST(MailSearchIndexRebuild, AMessageThatFailsEveryRequestIsIsolatedFromItsChunk)
{
    Location location(numberedIDs(301));
    FakeWorker stalling;
    // Lies in the second chunk, m150 to m299, so the chunks before and after it show that they are
    // unaffected.
    const QString bad = location.file("m200");
    stalling.answer = [bad](const QStringList& paths) -> QHash<QString, QString> {
        if (paths.contains(bad))
            throw std::runtime_error("worker 超时");
        return bodiesOf(paths);
    };
    ProgressLog progress;
    EXPECT_EQ(rebuild(location.root(), true, progress.callback(), stalling.options(2)), 301);
    expectMonotoneEndingAt(progress.reports, 301);
    auto index = MailSearchIndex::open(location.root());
    EXPECT_EQ(index->emptyBodyIDs(), QSet<QString>({"m200"}));
    EXPECT_EQ(index->indexedIDsWithNonEmptyBody().size(), 300);
    // Halving 150 down to the one message takes a request per level and side.
    EXPECT_LE(stalling.calls, 3 + 2 * 8);
}

// A message whose read ran out of time while the worker mostly waited for
// its turn (a busy machine) gets no row: it stays missing for the load's look
// for missing rows, and the rebuild that look starts extracts it and finds its
// body. One the worker failed on for its own sake keeps a row without a body,
// so the look finds nothing missing and starts no rebuild at every load.
TEST(MailSearchIndexRebuild, OnlyAMessageReadTooSlowlyForABusyMachineIsLeftForTheNextRebuild)
{
    using MailWorkerClient::WorkerError;
    struct Case {
        const char* name;
        // Throws in every case of the table, so a request that includes the slow message never
        // returns bodies, not even for its neighbours. They get theirs from smaller requests
        // without it.
        std::function<void()> fail;
        bool leftForLater;
    };
    const std::vector<Case> cases = {
        {"slow read", [] { throw WorkerError::slowRead(std::chrono::seconds(18)); }, true},
        {"processor time used up", [] { throw WorkerError::timedOut(std::chrono::seconds(18)); }, false},
        {"worker failed on it", [] { throw WorkerError::workerFailed("坏邮件"); }, false},
        {"other failure", [] { throw std::runtime_error("worker 超时"); }, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Location location(numberedIDs(8));
        FakeWorker busy;
        const QString slow = location.file("m005");
        busy.answer = [&](const QStringList& paths) -> QHash<QString, QString> {
            if (paths.contains(slow))
                test.fail();
            return bodiesOf(paths);
        };
        ProgressLog progress;
        const MailEmailArchiver::SearchIndexRebuildResult first
            = rebuildSearchIndex(location.root(), false, progress.callback(), busy.options(2));
        // A message left out still counts as an item and in the progress, which reaches 8 of 8
        // either way. Only leftOut tells the two outcomes apart in the result.
        EXPECT_EQ(first.items, 8);
        EXPECT_EQ(first.leftOut, test.leftForLater ? 1 : 0);
        expectMonotoneEndingAt(progress.reports, 8);
        auto index = MailSearchIndex::open(location.root());
        EXPECT_EQ(index->indexedIDs().contains("m005"), !test.leftForLater);
        EXPECT_EQ(index->indexedIDsWithNonEmptyBody().size(), 7);
        // The subject is stored with the row, so this search finds m005 exactly when it has a row,
        // even one without a body.
        EXPECT_EQ(index->search("主题 m005"), test.leftForLater ? QSet<QString>() : QSet<QString>({"m005"}));
        EXPECT_EQ(index->search("正文 m005"), QSet<QString>());

        if (!test.leftForLater)
            continue;
        FakeWorker quiet;
        // Seven messages have bodies and m005 has no row, so it is the only item of the second
        // run.
        EXPECT_EQ(rebuild(location.root(), false, {}, quiet.options()), 1);
        EXPECT_EQ(quiet.extracted, QStringList {slow});
        EXPECT_EQ(index->indexedIDs().size(), 8);
        EXPECT_EQ(index->search("正文 m005"), QSet<QString>({"m005"}));
    }
}

TEST(MailSearchIndexRebuild, AFilledRowBesideAnEmptyOneIsKeptAndNotExtractedAgain)
{
    Location location({"both"});
    auto index = MailSearchIndex::open(location.root());
    // The same id is inserted twice, first without and then with a body. The filled one must win:
    // the id is not an item, and emptyBodyIDs() does not name it afterwards.
    index->bulkInsert({{"both", "s", "", "", "", ""}});
    index->bulkInsert({{"both", "s", "", "", "", "按需提取的正文"}});
    FakeWorker worker;
    ProgressLog progress;
    EXPECT_EQ(rebuild(location.root(), false, progress.callback(), worker.options()), 0);
    EXPECT_EQ(worker.calls, 0);
    // With nothing to do there is still one report, of 0 out of 0.
    EXPECT_EQ(progress.reports, Progress({{0, 0}}));
    EXPECT_EQ(index->body("both"), QString("按需提取的正文"));
    EXPECT_EQ(index->emptyBodyIDs(), QSet<QString>());
}

TEST(MailSearchIndexRebuild, ADatabaseFromBeforeTheShortQueryIndexGetsItWithoutExtractingAgain)
{
    Location location({"old", "new"});
    {
        auto index = MailSearchIndex::open(location.root());
        index->bulkInsert({{"old", "旧邮件", "", "", "", "已有的正文"}});
        // The file as an older version left it: no short-query index at all.
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(MailSearchIndex::databasePath(location.root())).constData(), &db);
        sqlite3_exec(db, "DELETE FROM meta WHERE key LIKE 'short_index%';", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        // SQLite spreads a database in write-ahead mode over these companion files, so they are
        // removed together with it.
        for (const char* companion : {"", "-wal", "-shm"})
            QFile::remove(MailSearchIndex::shortIndexPath(location.root()) + companion);
    }
    FakeWorker worker;
    // "old" keeps its row and is not an item, yet its text must enter the new short-query index,
    // as the searches below check.
    EXPECT_EQ(rebuild(location.root(), false, {}, worker.options()), 1);
    EXPECT_EQ(worker.extracted, QStringList({location.file("new")}));
    auto index = MailSearchIndex::open(location.root());
    EXPECT_TRUE(index->shortQueryIndexComplete());
    struct Case {
        const char* query;
        QSet<QString> ids;
    };
    const Case cases[] = {{"旧", {"old"}}, {"正文", {"old", "new"}}, {"已有", {"old"}}, {"new", {"new"}}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.query);
        EXPECT_EQ(index->search(test.query), test.ids);
        EXPECT_EQ(index->searchByScan(test.query), test.ids);
    }
}

TEST(MailSearchIndexRebuild, ItemsAlreadyPresentAreCountedButNotExtracted)
{
    Location location({"kept"});
    {
        // An empty row whose mapping is gone cannot be deleted by id.
        auto index = MailSearchIndex::open(location.root());
        index->bulkInsert({{"kept", "s", "", "", "", ""}});
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(MailSearchIndex::databasePath(location.root())).constData(), &db);
        sqlite3_exec(db, "DELETE FROM record_map;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    FakeWorker worker;
    ProgressLog progress;
    // The empty row makes "kept" an item, but as it cannot be removed it is still present when the
    // chunks are made up. It is then counted as done without a request, so the only report is 1 of
    // 1.
    EXPECT_EQ(rebuild(location.root(), false, progress.callback(), worker.options()), 1);
    EXPECT_EQ(worker.calls, 0);
    EXPECT_EQ(progress.reports, Progress({{1, 1}}));
}

TEST(MailSearchIndexRebuild, MissingEmptyOrBrokenIndexFiles)
{
    // Worker and log are shared by all three situations. The single report expected at the end
    // therefore also shows that the first two runs reported nothing, and the call count covers all
    // of them.
    FakeWorker worker;
    ProgressLog progress;

    QTemporaryDir noIndex;
    EXPECT_EQ(rebuild(noIndex.path(), true, progress.callback(), worker.options()), 0);
    EXPECT_TRUE(progress.reports.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(MailSearchIndex::databasePath(noIndex.path())));

    QTemporaryDir broken;
    QFile file(broken.path() + "/archive-index.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"createdAt\": 1");
    file.close();
    // An index cut off in the middle must throw and not pass for an empty one, because a forced
    // rebuild of an empty index removes every row, as the last situation shows.
    EXPECT_ANY_THROW(rebuild(broken.path(), true, progress.callback(), worker.options()));
    EXPECT_TRUE(progress.reports.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(MailSearchIndex::databasePath(broken.path())));

    Location empty({});
    // The handle is a temporary and is destroyed at the end of the statement, before the rebuild
    // starts.
    MailSearchIndex::open(empty.root())->bulkInsert({{"old", "s", "", "", "", "b"}});
    EXPECT_EQ(rebuild(empty.root(), true, progress.callback(), worker.options()), 0);
    EXPECT_EQ(progress.reports, Progress({{0, 0}}));
    EXPECT_EQ(MailSearchIndex::open(empty.root())->indexedIDs(), QSet<QString>());
    EXPECT_EQ(worker.calls, 0);
}

TEST(MailSearchIndexRebuild, OnlyRegularFilesInsideTheLocationReachTheWorker)
{
    QTemporaryDir outside;
    QFile secret(outside.path() + "/secret.eml");
    // The file has to exist, so that its records are turned down for where it lies and not because
    // nothing is there.
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.close();
    Location location({"inside"});
    EmailArchiveIndex index = *MailEmailArchiver::loadIndex(location.root());
    // A relative path that climbs out of the location with "..". The records after it try an
    // absolute path to the same file and a folder inside the location.
    const QString escape = QDir(location.root()).relativeFilePath(outside.path() + "/secret.eml");
    index.records.append(record("escape", escape));
    index.records.append(record("absolute", outside.path() + "/secret.eml"));
    index.records.append(record("folder", "2024"));
    MailEmailArchiver::saveIndex(index, location.root());

    FakeWorker worker;
    EXPECT_EQ(rebuild(location.root(), false, {}, worker.options()), 1);
    EXPECT_EQ(worker.extracted, QStringList({location.file("inside")}));
}

TEST(MailSearchIndexRebuild, BodiesComeFromTheMessageWorker)
{
    const QString sample = Fixtures::pythonEmailCorpus() + "/msg_01.txt";
    if (!QFileInfo::exists(sample))
        GTEST_SKIP() << "Python's email test data not installed";
    Location location({"real"});
    // QFile::copy does not overwrite, so the copy written by Location has to go first.
    QFile::remove(location.file("real"));
    ASSERT_TRUE(QFile::copy(sample, location.file("real")));
    EXPECT_EQ(rebuild(location.root(), true, {}), 1);
    auto index = MailSearchIndex::open(location.root());
    ASSERT_TRUE(index->body("real").has_value());
    EXPECT_EQ(index->search("like this MESSAGE"), QSet<QString>({"real"}));
}

TEST(MailSearchIndexRebuild, ConcurrencyFollowsTheActiveProcessors)
{
    // All cases fit one less than the processors, kept between 2 and 4: 1 gives 2, 4 gives 3, and
    // both 5 and 64 give 4.
    const std::pair<int, int> cases[] = {{1, 2}, {2, 2}, {3, 2}, {4, 3}, {5, 4}, {8, 4}, {64, 4}};
    for (const auto& [processors, concurrency] : cases) {
        SCOPED_TRACE(processors);
        EXPECT_EQ(MailEmailArchiver::bodyIndexingConcurrency(processors), concurrency);
    }
}

TEST(MailSearchIndexRebuild, AStopEndsTheRebuildBetweenChunksAndWritesNoPartOfAChunk)
{
    Location location(numberedIDs(600));
    QThreadPool pool;
    std::stop_source stop;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> requests = 0;
    SearchIndexRebuildOptions options;
    options.concurrency = 1;
    options.pool = &pool;
    // The second chunk's extraction hangs until the test lets it go.
    options.extractBodies = [&requests, released](const QStringList& paths) {
        // The future is captured by value and the counter by reference, so the counter must
        // outlive the extraction that is left hanging after the rebuild has returned.
        if (++requests == 2)
            released.wait();
        return bodiesOf(paths);
    };
    Progress progress;
    std::thread stopper;
    const MailEmailArchiver::SearchIndexRebuildResult result = MailEmailArchiver::rebuildSearchIndex(
        location.root(), true,
        [&](int done, int total) {
            progress.append({done, total});
            // The stop comes from a thread of its own because request_stop() runs registered stop
            // callbacks on the thread that calls it, which would otherwise be in the middle of
            // this progress report.
            if (done == 150)
                stopper = std::thread([&] { stop.request_stop(); });
        },
        options, Tasks::Control{stop.get_token()});
    stopper.join();
    EXPECT_TRUE(result.stopped);
    // The count is of all items the run set out to do, not of those finished.
    EXPECT_EQ(result.items, 600);
    EXPECT_EQ(progress, Progress({{0, 600}, {150, 600}}));
    // Released only now, so the rebuild must have returned without waiting for a hanging
    // extraction. Waiting for the pool then lets that extraction end before the rows are counted,
    // which shows that a late reply adds nothing.
    release.set_value();
    pool.waitForDone();
    auto index = MailSearchIndex::open(location.root());
    EXPECT_EQ(index->indexedIDs().size(), 150) << "the abandoned chunk's rows are dropped";

    // The next rebuild goes on where this one stopped.
    FakeWorker worker;
    ProgressLog next;
    // 600 less the 150 rows written before the stop.
    EXPECT_EQ(rebuild(location.root(), false, next.callback(), worker.options()), 450);
    EXPECT_EQ(worker.extracted.size(), 450);
    EXPECT_EQ(next.reports.first(), std::make_pair(0, 450));
    EXPECT_EQ(index->indexedIDsWithNonEmptyBody().size(), 600);

    // A stop before anything started leaves the database as it was.
    std::stop_source early;
    early.request_stop();
    FakeWorker unused;
    EXPECT_TRUE(
        MailEmailArchiver::rebuildSearchIndex(location.root(), true, {}, unused.options(), Tasks::Control{early.get_token()}).stopped);
    EXPECT_EQ(unused.calls, 0);
}

namespace {

// A rebuild in a process of its own, killed once nine of its ten chunks are
// extracted and the tenth never ends.
constexpr const char* killedRebuildVariable = "TARNWICK_KILLED_REBUILD_ROOT";
constexpr int killedRebuildMessages = 10 * MailEmailArchiver::searchIndexChunkSize;
// Compared for equality with the reported count, so it must be a whole number of chunks, or the
// child would never announce itself.
constexpr int killedRebuildReadyAt = 9 * MailEmailArchiver::searchIndexChunkSize;

} // namespace

TEST(KilledRebuild, DISABLED_RebuildsUntilKilled)
{
    // The variable names the location to rebuild. Without it the test skips itself, even when
    // disabled tests are run by hand.
    const QString root = qEnvironmentVariable(killedRebuildVariable);
    if (root.isEmpty())
        GTEST_SKIP();
    std::atomic<int> requests = 0;
    SearchIndexRebuildOptions options;
    options.concurrency = 1;
    options.extractBodies = [&requests](const QStringList& paths) {
        // With one chunk in flight, requests one to nine are answered, since nine chunks are not
        // more than the limit, and the tenth sleeps. The sleep ends after ten minutes, so a child
        // that nobody kills does not stay forever.
        if (++requests * MailEmailArchiver::searchIndexChunkSize > killedRebuildReadyAt)
            std::this_thread::sleep_for(std::chrono::minutes(10));
        return bodiesOf(paths);
    };
    rebuildSearchIndex(
        root, true,
        [](int done, int) {
            if (done == killedRebuildReadyAt) {
                std::fputs("ready\n", stdout);
                // Output to a pipe is buffered in blocks, so without the flush the line could stay
                // inside the child while the parent waits for it.
                std::fflush(stdout);
            }
        },
        options);
    ADD_FAILURE() << "the rebuild was not killed";
}

TEST(KilledRebuild, ChunksNotWrittenWhenItWasKilledAreExtractedByTheNextRebuild)
{
    const QStringList ids = numberedIDs(killedRebuildMessages);
    Location location(ids);
    const QString killed = Fixtures::killChildTestWhenReady("KilledRebuild.DISABLED_RebuildsUntilKilled",
                                                            killedRebuildVariable, location.root());
    // An empty text means the child was killed as planned; otherwise it says what went wrong.
    ASSERT_TRUE(killed.isEmpty()) << killed.toStdString();

    // Whole chunks in the order they were extracted, and none of those
    // extracted but not yet written when the kill came.
    const auto index = MailSearchIndex::open(location.root());
    ASSERT_TRUE(index);
    const QSet<QString> written = index->indexedIDs();
    EXPECT_EQ(written.size() % MailEmailArchiver::searchIndexChunkSize, 0);
    EXPECT_LE(written.size(), killedRebuildReadyAt);
    // The written rows must be the first ones of the list without a gap. The number is not fixed,
    // because a chunk may have been reported or extracted without being on disk yet.
    EXPECT_EQ(written, setOf(ids.first(written.size())));
    EXPECT_EQ(index->search("正文").size(), written.size()) << "the short-query index holds the same rows";

    // The next rebuild finds the rest missing and extracts exactly those.
    FakeWorker worker;
    // Unforced, so the written chunks are kept and only the rest is counted.
    EXPECT_EQ(rebuild(location.root(), false, {}, worker.options()), killedRebuildMessages - written.size());
    QSet<QString> extracted;
    for (const QString& path : std::as_const(worker.extracted))
        extracted.insert(QFileInfo(path).completeBaseName());
    EXPECT_EQ(extracted, setOf(ids.sliced(written.size())));
    EXPECT_EQ(index->indexedIDsWithNonEmptyBody().size(), killedRebuildMessages);
    EXPECT_EQ(index->search("正文").size(), killedRebuildMessages);
}

TEST(MailSearchIndexRebuild, ChunksRunOnTheGivenPoolOrOnTheCallerWhenItHasNoThread)
{
    // Threads of the pool held by others' work until the rebuild has
    // returned. The bound only keeps a rebuild that waits for them from
    // hanging the suite: it then finishes on the pool and the test fails.
    constexpr auto heldAtMost = std::chrono::minutes(2);
    struct Case {
        const char* name;
        int poolThreads;
        int busyThreads;
        bool onCaller; // every chunk on the calling thread, else none
    };
    const Case cases[] = {
        {"a free pool", 2, 0, false},
        {"a pool with one of its two threads busy", 2, 1, false},
        {"a pool whose only thread is busy", 1, 1, true},
    };
    // Five chunks, two in flight: each of the pool's threads finishes a chunk
    // just as the next one is due.
    const int messages = 5 * MailEmailArchiver::searchIndexChunkSize;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Location location(numberedIDs(messages));
        QThreadPool pool;
        pool.setMaxThreadCount(test.poolThreads);
        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        // The threads are taken before the rebuild starts and held until after it has returned. In
        // the last case the pool's only thread is never free, so the rebuild can finish in time
        // only by working on the calling thread.
        for (int busy = 0; busy < test.busyThreads; ++busy)
            pool.start([released, heldAtMost] { released.wait_for(heldAtMost); });
        std::mutex mutex;
        QSet<QThread*> threads;
        SearchIndexRebuildOptions options;
        options.concurrency = 2;
        options.pool = &pool;
        options.extractBodies = [&](const QStringList& paths) {
            // Held for the whole answer, so extractions take turns, but each still records the
            // thread it was given.
            std::lock_guard lock(mutex);
            threads.insert(QThread::currentThread());
            return bodiesOf(paths);
        };
        EXPECT_EQ(rebuild(location.root(), true, {}, options), messages);
        release.set_value();
        pool.waitForDone();
        EXPECT_EQ(MailSearchIndex::open(location.root())->indexedIDsWithNonEmptyBody().size(), messages);
        // With one of two threads busy the free one must take every chunk, although two are wanted
        // in flight. The caller steps in only when the pool has no thread to give.
        if (test.onCaller)
            EXPECT_EQ(threads, QSet<QThread*>({QThread::currentThread()})) << "the busy pool was waited for";
        else
            EXPECT_FALSE(threads.contains(QThread::currentThread())) << "a chunk was extracted on the caller";
    }
}

// A message nested thirty multiparts deep around 650,000 one-letter lines:
// parsed whole it takes the worker far longer than its share of the time-out
// below, which used to cost its whole chunk every body on every rebuild.
QByteArray deeplyNestedMessage()
{
    QByteArray message = "From: a@example.com\r\nSubject: deep\r\nMIME-Version: 1.0\r\n";
    // Each round writes the header of one multipart, the blank line and its first delimiter, so
    // the next round's Content-Type becomes the header of the part just opened. The first one
    // completes the message's own header.
    for (int level = 0; level < 30; ++level)
        message += "Content-Type: multipart/mixed; boundary=\"b" + QByteArray::number(level) + "\"\r\n\r\n--b"
                   + QByteArray::number(level) + "\r\n";
    message += "Content-Type: text/plain; charset=utf-8\r\n\r\n";
    // Three bytes a line, so nearly 2 MB of text in the innermost part.
    message += QByteArray("x\r\n").repeated(650000);
    // Closed from the inside out, as nesting requires.
    for (int level = 29; level >= 0; --level)
        message += "--b" + QByteArray::number(level) + "--\r\n";
    return message;
}

TEST(MailSearchIndexRebuild, AnEnormousNestedMessageNeitherStallsItsChunkNorLosesItsOwnText)
{
    Location location({"deep", "a", "b", "c", "d", "e"});
    location.writeFile("2024/account/deep.eml", deeplyNestedMessage());
    // extractBodies stays unset, so the message worker parses the file under the time-out below.
    SearchIndexRebuildOptions options;
    options.workerTimeout = std::chrono::seconds(40); // four seconds for this chunk of six
    EXPECT_EQ(rebuild(location.root(), true, {}, options), 6);
    auto index = MailSearchIndex::open(location.root());
    EXPECT_EQ(index->indexedIDsWithNonEmptyBody(), QSet<QString>({"deep", "a", "b", "c", "d", "e"}));
    // Line ends arrive as plain newlines. Only the start of the text is checked, and a missing
    // body becomes an empty string that fails here instead of throwing.
    EXPECT_TRUE(index->body("deep").value_or(QString()).startsWith("x\nx\n"));
}

// Records archived while raw 8-bit headers were read as UTF-8 hold U+FFFD
// where the subject and the sender's name were. The copy keeps the bytes (and
// its name), so loading the index reads them again in the message's charset,
// and a forced rebuild makes the search find the decoded text.
TEST(MailSearchIndexRebuild, ARebuildFindsSubjectsOnceStoredWithReplacementCharacters)
{
    Location location({"a"});
    const QString relative = u"2002/account/2002-07-25 7000  \uFFFD\uFFFD\uFFFD\uFFFD.eml"_qs;
    location.writeFile(
        relative,
        "From: \xD5\xC5\xC8\xFD <zhang@example.cn>\r\nSubject: 7000  \xCD\xF2\xC3\xF7\xD4\xC2\xBF\xAF\r\n"
        "Content-Type: text/plain; charset=\"gb2312\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        "\xC4\xE3\xBA\xC3\r\n");
    // The damaged record is appended after "a", which is why it is read back at position 1 below.
    EmailArchiveIndex index = *MailEmailArchiver::loadIndex(location.root());
    ArchivedEmailRecord old = record("raw", relative);
    old.subject = u"7000  \uFFFD\uFFFD\uFFFD\uFFFD"_qs;
    old.sender = u"\uFFFD\uFFFD <zhang@example.cn>"_qs;
    index.records.append(old);
    MailEmailArchiver::saveIndex(index, location.root());
    {
        auto search = MailSearchIndex::open(location.root());
        ASSERT_TRUE(search);
        // The row holds the damaged subject and sender but already has a body, so an unforced
        // rebuild would pass it over.
        search->bulkInsert({{"raw", old.subject, old.sender, "", "", "正文"}});
    }

    const std::optional<EmailArchiveIndex> loaded = MailEmailArchiver::loadIndex(location.root());
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->records.size(), 2);
    EXPECT_EQ(loaded->records.at(1).subject, u"7000  万明月刊"_qs);
    EXPECT_EQ(loaded->records.at(1).sender, u"张三 <zhang@example.cn>"_qs);
    EXPECT_EQ(loaded->records.at(1).emlRelativePath, relative) << "a copy keeps its name";
    // The second way of loading the index must give the same decoded subject.
    const auto entries = MailEmailArchiver::loadIndexEntries(location.root());
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->entries.at(1).record.subject, u"7000  万明月刊"_qs);
    // A record that reads whole is left as it is, the copy never read.
    EXPECT_EQ(loaded->records.at(0).subject, u"主题 a"_qs);

    FakeWorker worker;
    ProgressLog progress;
    EXPECT_EQ(rebuild(location.root(), true, progress.callback(), worker.options()), 2);
    auto search = MailSearchIndex::open(location.root());
    EXPECT_EQ(search->search(u"万明月刊"_qs), QSet<QString>({"raw"}));
    // Every record made by record() has this sender, so "a" matches as well, while "raw" matches
    // only through its newly decoded name.
    EXPECT_EQ(search->search(u"张三"_qs), QSet<QString>({"a", "raw"}));
}
