#pragma once

#include "worker/MailWorkerClient.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

class QThreadPool;

// Brings a location's search database in line with its "archive-index.json":
// a row for every listed message that has none, bodies extracted by the worker
// in parallel chunks, empty bodies retried. Part of the archive writer's
// namespace, as its callers know it.
namespace MailEmailArchiver {

// (done, total) in items of the current location; called from the rebuilding
// thread, one report at a time, never decreasing.
using SearchIndexProgress = std::function<void(int done, int total)>;

// Body texts of message files keyed by the paths as given; a file without
// text is absent. Throws on failure: the chunk is then split and its halves
// tried again, down to the single message that fails, which gets an empty
// body for good; unless it failed with MailWorkerClient::WorkerError slowRead
// (its time ran out while the worker mostly waited for its turn), which
// leaves it without a row, for a later rebuild to try again.
using BodyTextExtractor = std::function<QHash<QString, QString>(const QStringList& filePaths)>;

inline constexpr int searchIndexChunkSize = 150;
// Finished chunks written in one transaction: each transaction ends the index
// segment it began, and merging many small segments cost a third of the
// writing. The bound on their body text keeps a run of large bodies from being
// held in memory.
inline constexpr int searchIndexChunksPerWrite = 8;
inline constexpr qsizetype searchIndexCharactersPerWrite = qsizetype(32) * 1024 * 1024;
inline constexpr qint64 bodyTextMaximumBytes = 2097152;

// Chunks in flight at once for the given number of active processors: 2 up to
// three processors, one less than the processors from four, at most 4.
int bodyIndexingConcurrency(int activeProcessors);

struct SearchIndexRebuildOptions {
    // Empty: the message worker, one serve-mode process per chunk in flight,
    // each kept for the chunks that follow.
    BodyTextExtractor extractBodies;
    int concurrency = 0;             // 0: from the active processors
    // The message worker's time for a whole chunk; smaller pieces of a failed
    // chunk get their share of it, never less than a tenth.
    std::chrono::milliseconds workerTimeout = MailWorkerClient::bodyTextBatchTimeout;
    QThreadPool* pool = nullptr; // null: the application's utility pool
};

struct SearchIndexRebuildResult {
    int items = 0;        // items handed to body indexing
    bool stopped = false; // a stop request ended the rebuild early
    // Messages given no row this time: their read ran out of time while the
    // worker mostly waited for its turn (a busy machine or drive), so they
    // stay missing and a later rebuild extracts them again.
    int leftOut = 0;
};

// Returns the number of items handed to body indexing (0 when there was
// nothing to do, no index file or no database). A forced rebuild empties the
// database first. A stop request is honoured between chunks: chunks already
// extracted are written and stay, a chunk is written whole or not at all, and
// extractions still running have their worker ended and their results
// dropped. Progress counts a chunk once it is extracted; it is written with
// the next few, so a crash may leave out the last ones counted, and the next
// rebuild extracts them again. Throws
// the index loader's error when "archive-index.json" exists but cannot be read
// or decoded; the database is then not opened.
SearchIndexRebuildResult rebuildSearchIndex(const QString& root, bool force, const SearchIndexProgress& progress,
                                            const SearchIndexRebuildOptions& options = {}, const Tasks::Control& control = {});

} // namespace MailEmailArchiver
