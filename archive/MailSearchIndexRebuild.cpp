#include "archive/MailSearchIndexRebuild.h"

#include "archive/MailEmailArchiverIdentity.h"
#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailSearchIndex.h"
#include "worker/MailWorkerClient.h"
#include "records/CorvaneModels.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace MailEmailArchiver {

namespace {

QHash<QString, QString> extractBodiesWithWorker(const QStringList& filePaths)
{
    return MailWorkerClient::bodyTextBatch(filePaths, bodyTextMaximumBytes);
}

struct Item {
    ArchivedEmailRecord record;
    QString file;
};

MailSearchIndex::Row searchRow(const Item& item, const QHash<QString, QString>& bodies)
{
    return {item.record.id,         item.record.subject, item.record.sender, item.record.recipients,
            item.record.attachmentNames.join(QLatin1Char(' ')), bodies.value(item.file)};
}

QList<MailSearchIndex::Row> extractChunk(const QList<Item>& chunk, const BodyTextExtractor& extractBodies)
{
    QStringList paths;
    paths.reserve(chunk.size());
    for (const Item& item : chunk)
        paths.append(item.file);
    QHash<QString, QString> bodies;
    try {
        bodies = extractBodies(paths);
    } catch (...) {
        // A failed chunk still gets its rows, with empty bodies; the next
        // rebuild retries them.
    }
    QList<MailSearchIndex::Row> rows;
    rows.reserve(chunk.size());
    for (const Item& item : chunk)
        rows.append(searchRow(item, bodies));
    return rows;
}

void indexBodies(const QList<Item>& items, MailSearchIndex& index, int chunkSize, const SearchIndexProgress& progress,
                 const BodyTextExtractor& extractBodies, int concurrency)
{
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
        return;
    }

    chunkSize = std::max(chunkSize, 1);
    QList<QList<Item>> chunks;
    for (qsizetype start = 0; start < pending.size(); start += chunkSize)
        chunks.append(pending.mid(start, chunkSize));

    QElapsedTimer start;
    start.start();
    int done = total - static_cast<int>(pending.size());
    double ftsSeconds = 0;

    // Workers run chunks in parallel; only this thread writes the database,
    // one transaction per chunk, in the order the extractions finish.
    std::mutex mutex;
    std::condition_variable finishedChanged;
    std::deque<QList<MailSearchIndex::Row>> finished;
    std::vector<std::thread> threads;
    qsizetype nextChunk = 0;
    int started = 0;
    auto addTask = [&] {
        if (nextChunk >= chunks.size())
            return;
        const QList<Item>& chunk = chunks.at(nextChunk++);
        ++started;
        const auto extract = [&, chunkPointer = &chunk] {
            QList<MailSearchIndex::Row> rows = extractChunk(*chunkPointer, extractBodies);
            std::lock_guard lock(mutex);
            finished.push_back(std::move(rows));
            finishedChanged.notify_one();
        };
        // A thread the system refuses would leave the started chunk without
        // rows to wait for: it is extracted here instead.
        try {
            threads.emplace_back(extract);
        } catch (const std::system_error&) {
            extract();
        }
    };
    for (int i = 0; i < concurrency; ++i)
        addTask();
    for (int taken = 0; taken < started; ++taken) {
        QList<MailSearchIndex::Row> rows;
        {
            std::unique_lock lock(mutex);
            finishedChanged.wait(lock, [&] { return !finished.empty(); });
            rows = std::move(finished.front());
            finished.pop_front();
        }
        QElapsedTimer insert;
        insert.start();
        index.bulkInsert(rows);
        ftsSeconds += static_cast<double>(insert.nsecsElapsed()) / 1e9;
        done += static_cast<int>(rows.size());
        if (progress)
            progress(done, total);
        addTask();
    }
    for (std::thread& thread : threads)
        thread.join();

    std::printf("[index] 并行提取+写入 %.1fs(其中写 FTS %.1fs) · 共 %d 封 · 并发 %d\n",
                static_cast<double>(start.nsecsElapsed()) / 1e9, ftsSeconds, static_cast<int>(pending.size()),
                concurrency);
    std::fflush(stdout);
}

} // namespace

int bodyIndexingConcurrency(int activeProcessors)
{
    return std::min(std::max(activeProcessors - 1, 2), 4);
}

int rebuildSearchIndex(const QString& root, bool force, const SearchIndexProgress& progress,
                       const SearchIndexRebuildOptions& options)
{
    const std::optional<EmailArchiveIndex> archiveIndex = loadIndex(root);
    if (!archiveIndex)
        return 0;
    const std::unique_ptr<MailSearchIndex> index = MailSearchIndex::open(root);
    if (!index)
        return 0;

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

    QList<Item> items;
    for (const ArchivedEmailRecord& record : archiveIndex->records) {
        if (skipped.contains(record.id))
            continue;
        // Only regular files inside the location go to the worker.
        const std::optional<QString> file = containedPath(root, record.emlRelativePath);
        if (!file || !QFileInfo(*file).isFile())
            continue;
        items.append({record, *file});
    }
    if (items.isEmpty()) {
        if (progress)
            progress(0, 0);
        return 0;
    }

    const int concurrency = options.concurrency > 0 ? options.concurrency
                                                    : bodyIndexingConcurrency(QThread::idealThreadCount());
    const BodyTextExtractor extractBodies = options.extractBodies ? options.extractBodies : extractBodiesWithWorker;
    indexBodies(items, *index, searchIndexChunkSize, progress, extractBodies, concurrency);
    return static_cast<int>(items.size());
}

} // namespace MailEmailArchiver
