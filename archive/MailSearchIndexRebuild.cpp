#include "archive/MailSearchIndexRebuild.h"

#include "archive/MailEmailArchiverIdentity.h"
#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailSearchIndex.h"
#include "worker/MailWorkerClient.h"
#include "platform/Tasks.h"
#include "records/CorvaneModels.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace MailEmailArchiver {

namespace {

struct Item {
    ArchivedEmailRecord record;
    QString file;
};

MailSearchIndex::Row searchRow(const Item& item, const QHash<QString, QString>& bodies)
{
    return {item.record.id,         item.record.subject, item.record.sender, item.record.recipients,
            item.record.attachmentNames.join(QLatin1Char(' ')), bodies.value(item.file)};
}

// The bodies of the files, extracted in one request when it succeeds. A
// request that fails (one message that stalls or crashes the worker, say) is
// split in halves and each half asked again, so only the message that fails on
// its own is left without a body. One whose read ran out of time while the
// worker mostly waited for its turn (slowRead: a busy machine or drive) goes
// to retryLater instead.
QHash<QString, QString> extractOrSplit(const QStringList& paths, const BodyTextExtractor& extractBodies,
                                       const Tasks::Control& control, QSet<QString>& retryLater)
{
    try {
        return extractBodies(paths);
    } catch (const MailWorkerClient::WorkerError& error) {
        if (paths.size() == 1 && error.kind() == MailWorkerClient::WorkerError::Case::slowRead)
            retryLater.insert(paths.first());
        if (paths.size() <= 1 || control.stopRequested())
            return {};
    } catch (...) {
        // A stopped rebuild drops the result anyway.
        if (paths.size() <= 1 || control.stopRequested())
            return {};
    }
    const qsizetype half = paths.size() / 2;
    QHash<QString, QString> bodies = extractOrSplit(paths.first(half), extractBodies, control, retryLater);
    bodies.insert(extractOrSplit(paths.sliced(half), extractBodies, control, retryLater));
    return bodies;
}

// The rows of a chunk's messages, and how many messages it held: a message
// whose body was not read for want of time gets no row, so that it stays
// missing and the next look for missing rows extracts it again, instead of
// being recorded as indexed with no body for good.
struct ChunkRows {
    QList<MailSearchIndex::Row> rows;
    int messages = 0;
};

ChunkRows extractChunk(const QList<Item>& chunk, const BodyTextExtractor& extractBodies, const Tasks::Control& control)
{
    QStringList paths;
    paths.reserve(chunk.size());
    for (const Item& item : chunk)
        paths.append(item.file);
    QSet<QString> retryLater;
    const QHash<QString, QString> bodies = extractOrSplit(paths, extractBodies, control, retryLater);
    ChunkRows result;
    result.messages = static_cast<int>(chunk.size());
    result.rows.reserve(chunk.size());
    for (const Item& item : chunk) {
        if (!retryLater.contains(item.file))
            result.rows.append(searchRow(item, bodies));
    }
    return result;
}

// The rebuild's worker processes: one serve-mode worker per chunk in flight,
// kept for the chunks that follow, since starting an interpreter and loading
// its mail modules costs more than extracting a chunk of ordinary messages.
// Shared by the chunk tasks, which may outlive a stopped rebuild; the last
// one ends the workers.
class WorkerSessions {
public:
    QHash<QString, QString> extract(const QStringList& paths, std::chrono::milliseconds timeout,
                                    const Tasks::Control& control)
    {
        std::unique_ptr<MailWorkerClient::Session> session = take();
        if (!session)
            return MailWorkerClient::bodyTextBatch(paths, bodyTextMaximumBytes, timeout, control);
        struct GiveBack {
            WorkerSessions& sessions;
            std::unique_ptr<MailWorkerClient::Session>& session;
            ~GiveBack() { sessions.giveBack(std::move(session)); }
        } giveBack{*this, session};
        return session->bodyTextBatch(paths, bodyTextMaximumBytes, timeout, control);
    }

private:
    // An idle worker, or a new one; none when none can be started, and the
    // one-shot run then reports why.
    std::unique_ptr<MailWorkerClient::Session> take()
    {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                std::unique_ptr<MailWorkerClient::Session> session = std::move(idle.back());
                idle.pop_back();
                return session;
            }
        }
        try {
            return std::make_unique<MailWorkerClient::Session>(MailWorkerClient::bodyTextBatchTimeout);
        } catch (const MailWorkerClient::WorkerError&) {
            return nullptr;
        }
    }

    // A session that gave up after repeated deaths is dropped; the next
    // chunk starts a new one.
    void giveBack(std::unique_ptr<MailWorkerClient::Session> session)
    {
        if (!session || session->isClosed())
            return;
        std::lock_guard lock(mutex);
        idle.push_back(std::move(session));
    }

    std::mutex mutex;
    std::vector<std::unique_ptr<MailWorkerClient::Session>> idle;
};

// Shared by the collecting thread and the chunk tasks, which may outlive a
// stopped rebuild.
//
// A task that has finished its chunk keeps its pool thread until the
// collecting thread has looked at the result: it is handed the next chunk
// then, or let go. A thread given back to the pool is not free at once (the
// pool still counts it busy for a moment), so offering the next chunk to the
// pool right after a result came in would find no room there and extract it
// on the collecting thread while ours were about to free up.
struct ChunkResults {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<ChunkRows> finished;
    int waitingTasks = 0; // finished tasks keeping their thread
    std::deque<QList<Item>> handedOver; // chunks for waiting tasks to take
    int dismissed = 0; // waiting tasks told to give their thread back
    bool closed = false; // the collecting thread is done: every waiting task goes

    // Under the lock: a task that finished a chunk takes the next one handed
    // over, or returns nothing when it is to give its thread back.
    std::optional<QList<Item>> nextFor(std::unique_lock<std::mutex>& lock, const Tasks::Control& control)
    {
        ++waitingTasks;
        changed.wait(lock, control.stop, [this] { return !handedOver.empty() || dismissed > 0 || closed; });
        --waitingTasks;
        if (!handedOver.empty()) {
            QList<Item> chunk = std::move(handedOver.front());
            handedOver.pop_front();
            return chunk;
        }
        if (dismissed > 0)
            --dismissed;
        return std::nullopt;
    }
};

// Returns false when a stop request ended it early. leftOut counts the
// messages given no row this time (see ChunkRows).
bool indexBodies(const QList<Item>& items, MailSearchIndex& index, int chunkSize, const SearchIndexProgress& progress,
                 const BodyTextExtractor& extractBodies, int concurrency, QThreadPool& pool,
                 const Tasks::Control& control, int& leftOut)
{
    const std::stop_token& stop = control.stop;
    const QSet<QString> indexed = index.indexedIDs();
    QList<Item> pending;
    for (const Item& item : items) {
        if (!indexed.contains(item.record.id))
            pending.append(item);
    }
    const int total = static_cast<int>(items.size());
    if (progress)
        progress(total - static_cast<int>(pending.size()), total);
    if (pending.isEmpty()) {
        std::printf("[index] 全部已索引,跳过 · 共 %d 封\n", total);
        std::fflush(stdout);
        return true;
    }

    chunkSize = std::max(chunkSize, 1);
    QList<QList<Item>> chunks;
    for (qsizetype start = 0; start < pending.size(); start += chunkSize)
        chunks.append(pending.mid(start, chunkSize));

    QElapsedTimer start;
    start.start();
    int done = total - static_cast<int>(pending.size());
    double ftsSeconds = 0;

    // Chunks are extracted on the pool; only this thread writes the database,
    // in the order the extractions finish. Finished chunks are written
    // together, a few at a time (searchIndexChunksPerWrite), while the next ones are
    // extracted; a write holds the database's lock only while it writes.
    const auto results = std::make_shared<ChunkResults>();
    // Whatever ends the collecting, the tasks still waiting give their
    // threads back.
    struct Closing {
        ChunkResults& results;
        ~Closing()
        {
            std::lock_guard lock(results.mutex);
            results.closed = true;
            results.changed.notify_all();
        }
    } closing {*results};
    qsizetype nextChunk = 0;
    int inFlight = 0;
    const auto finish = [results](ChunkRows rows) {
        std::unique_lock lock(results->mutex);
        results->finished.push_back(std::move(rows));
        results->changed.notify_all();
        return lock;
    };
    const auto taskFor = [&](qsizetype chunk) {
        // The task may outlive a stopped rebuild: it keeps only the stop.
        return [results, finish, chunk = chunks.at(chunk), extractBodies, stopOnly = Tasks::Control {stop}]() mutable {
            for (;;) {
                std::unique_lock lock = finish(extractChunk(chunk, extractBodies, stopOnly));
                std::optional<QList<Item>> next = results->nextFor(lock, stopOnly);
                if (!next)
                    return;
                chunk = std::move(*next);
            }
        };
    };
    // Under the lock: the next chunk goes to a task of ours that has
    // finished its own and waits for another.
    const auto handOver = [&](qsizetype chunk) {
        if (results->waitingTasks - static_cast<int>(results->handedOver.size()) <= 0)
            return false;
        results->handedOver.push_back(chunks.at(chunk));
        return true;
    };
    const auto addTasks = [&] {
        std::unique_lock lock(results->mutex);
        while (inFlight < concurrency && nextChunk < chunks.size() && !stop.stop_requested()) {
            // A pool with no thread to spare: the next chunk waits for one of
            // ours to finish, or, with none of ours running, is extracted here.
            if (handOver(nextChunk) || Tasks::tryStart(pool, taskFor(nextChunk))) {
                ++inFlight;
            } else if (inFlight == 0) {
                ++inFlight;
                lock.unlock();
                finish(extractChunk(chunks.at(nextChunk), extractBodies, Tasks::Control {stop}));
                lock.lock();
            } else {
                break;
            }
            ++nextChunk;
        }
        // Waiting tasks that got no chunk give their threads back.
        results->dismissed = results->waitingTasks - static_cast<int>(results->handedOver.size());
        results->changed.notify_all();
    };
    // Finished chunks not written yet: only whole chunks, so a stop or a
    // crash leaves a chunk either written or absent, and the next rebuild
    // extracts what is absent.
    QList<MailSearchIndex::Row> unwritten;
    int unwrittenChunks = 0;
    qsizetype unwrittenCharacters = 0;
    const auto writeFinished = [&] {
        if (unwritten.isEmpty())
            return;
        QElapsedTimer insert;
        insert.start();
        index.bulkInsert(unwritten);
        ftsSeconds += static_cast<double>(insert.nsecsElapsed()) / 1e9;
        unwritten.clear();
        unwrittenChunks = 0;
        unwrittenCharacters = 0;
    };
    addTasks();
    bool stopped = false;
    while (inFlight > 0) {
        std::deque<ChunkRows> ready;
        {
            std::unique_lock lock(results->mutex);
            results->changed.wait(lock, stop, [&] { return !results->finished.empty(); });
            // Chunks that finish after the stop may have been cut short by
            // it; they are dropped.
            if (stop.stop_requested()) {
                stopped = true;
                break;
            }
            ready.swap(results->finished);
        }
        inFlight -= static_cast<int>(ready.size());
        for (ChunkRows& chunkRows : ready) {
            for (const MailSearchIndex::Row& row : std::as_const(chunkRows.rows))
                unwrittenCharacters += row.body.size();
            done += chunkRows.messages;
            leftOut += chunkRows.messages - static_cast<int>(chunkRows.rows.size());
            unwritten += std::move(chunkRows.rows);
            ++unwrittenChunks;
            if (progress)
                progress(done, total);
        }
        addTasks();
        if (unwrittenChunks >= searchIndexChunksPerWrite || unwrittenCharacters >= searchIndexCharactersPerWrite
            || inFlight == 0)
            writeFinished();
    }
    // The chunks finished before a stop are kept.
    writeFinished();
    // A stop between two chunks leaves the rest unstarted.
    stopped = stopped || nextChunk < chunks.size();

    std::printf("[index] 并行提取+写入 %.1fs(其中写 FTS %.1fs) · 共 %d 封 · 并发 %d%s\n",
                static_cast<double>(start.nsecsElapsed()) / 1e9, ftsSeconds, static_cast<int>(pending.size()),
                concurrency, stopped ? " · 已停止" : "");
    std::fflush(stdout);
    return !stopped;
}

} // namespace

int bodyIndexingConcurrency(int activeProcessors)
{
    return std::min(std::max(activeProcessors - 1, 2), 4);
}

SearchIndexRebuildResult rebuildSearchIndex(const QString& root, bool force, const SearchIndexProgress& progress,
                                            const SearchIndexRebuildOptions& options, const Tasks::Control& control)
{
    const std::optional<EmailArchiveIndex> archiveIndex = loadIndex(root);
    if (!archiveIndex)
        return {};
    const std::unique_ptr<MailSearchIndex> index = MailSearchIndex::open(root);
    if (!index)
        return {};

    QSet<QString> skipped;
    if (force) {
        index->removeAll();
    } else {
        MailSearchIndex::BodyStates states = index->bodyStates();
        skipped = std::move(states.withBody);
        QSet<QString> listed;
        for (const ArchivedEmailRecord& record : archiveIndex->records)
            listed.insert(record.id);
        // An id with a filled row besides an empty one keeps the filled row;
        // removing its mapped row would drop the good body and leave the empty
        // one behind, so the message would never be extracted again.
        QSet<QString> staleBesideFilled;
        for (const QString& id : std::as_const(states.withoutBody)) {
            if (!listed.contains(id))
                continue;
            if (skipped.contains(id))
                staleBesideFilled.insert(id);
            else
                index->deleteRecord(id);
        }
        index->deleteStaleEmptyRows(staleBesideFilled);
    }
    // A database from before the short-query index gets it now; searches
    // take the slower paths until it is complete.
    if (index->completeShortQueryIndex(Tasks::Control{control.stop}).wasStopped())
        return {0, true};

    QList<Item> items;
    ContainedPaths paths(root);
    for (const ArchivedEmailRecord& record : archiveIndex->records) {
        if (skipped.contains(record.id))
            continue;
        // Only regular files inside the location go to the worker.
        const std::optional<QString> file = paths.resolve(record.emlRelativePath);
        if (!file || !QFileInfo(*file).isFile())
            continue;
        items.append({record, *file});
    }
    if (items.isEmpty()) {
        if (progress)
            progress(0, 0);
        return {};
    }

    const int concurrency = options.concurrency > 0 ? options.concurrency
                                                    : bodyIndexingConcurrency(QThread::idealThreadCount());
    BodyTextExtractor extractBodies = options.extractBodies;
    if (!extractBodies) {
        // A piece of a failed chunk gets the share of the chunk's time that
        // its size warrants, so isolating one stalling message does not cost
        // the full time at every split.
        // A stop ends the worker runs under way, too.
        extractBodies = [timeout = options.workerTimeout, stopOnly = Tasks::Control{control.stop},
                         sessions = std::make_shared<WorkerSessions>()](const QStringList& paths) {
            const std::chrono::milliseconds share = timeout * paths.size() / searchIndexChunkSize;
            return sessions->extract(paths, std::clamp(share, timeout / 10, timeout), stopOnly);
        };
    }
    QThreadPool& pool = options.pool ? *options.pool : Tasks::utilityPool();
    struct BulkWriting {
        MailSearchIndex& index;
        explicit BulkWriting(MailSearchIndex& index) : index(index) { index.setBulkWriting(true); }
        ~BulkWriting() { index.setBulkWriting(false); }
    } bulkWriting(*index);
    int leftOut = 0;
    const bool finished = indexBodies(items, *index, searchIndexChunkSize, progress, extractBodies, concurrency, pool,
                                      control, leftOut);
    return {static_cast<int>(items.size()), !finished, leftOut};
}

} // namespace MailEmailArchiver
