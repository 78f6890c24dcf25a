#pragma once

#include <QtGlobal>

#include <functional>
#include <type_traits>

class QThreadPool;

// The application's own thread pools. Long work never runs on Qt's global pool
// or on threads of its own: one pool serves what the user is waiting for now
// (scans, archive runs, searches, previews), the other background upkeep
// (statistics, availability tests, index repair), so upkeep never delays an
// answer the user asked for.
namespace Tasks {

QThreadPool& userPool();
QThreadPool& utilityPool();

// Starts work on pool (tryStart: only when one of its threads is free, as
// QThreadPool::tryStart). Every task of the application goes through these:
// a thread of the utility pool first lowers its own scheduling rank, the way
// the platform's classes of service rank upkeep below what the user waits
// for, so upkeep started from the window never takes turns with the window's
// thread on one processor. Other pools' threads keep the rank they have.
void start(QThreadPool& pool, std::function<void()> work);
bool tryStart(QThreadPool& pool, std::function<void()> work);

// Lets go of large values on the utility pool: freeing a hundred thousand
// records or ids holds the calling thread (the window's) for tens of
// milliseconds. The values are handed over (std::move, std::exchange), never
// copied, so what the caller keeps is empty.
template <typename... Values>
void releaseOnPool(Values&&... values)
{
    static_assert((!std::is_lvalue_reference_v<Values> && ...), "hand the values over, do not copy them");
    start(utilityPool(), [... kept = std::move(values)]() {});
}

// Calls work(i) for every i in [0, count), spread over the calling thread and
// the threads of pool, and returns when every call has returned (the first
// exception a call threw is thrown again here). The calling thread always
// takes part; helpers wait in the pool's queue and join as threads free up
// (a nested loop that started when the others held every thread still gets
// their threads once they are done), and those still queued when the caller
// has run out of items are taken back. So this never waits for a pool
// thread: safe inside a task of the same pool when all its threads are busy,
// where QtConcurrent's blocking calls would wait for ever.
void parallelFor(QThreadPool& pool, qsizetype count, const std::function<void(qsizetype)>& work);

// The same with at most `threads` calls at once, the calling thread's
// included: for upkeep that nobody waits for, where spreading over every
// processor buys little time and costs processor time (caches and cores
// shared with the rest of the work).
void parallelFor(QThreadPool& pool, qsizetype count, int threads, const std::function<void(qsizetype)>& work);

// Runs first and second side by side, second on a free thread of pool when
// there is one, and returns when both have returned. Without a free thread
// both run here, first before second, so second may wait for something first
// makes but never the other way round.
void sideBySide(QThreadPool& pool, const std::function<void()>& first, const std::function<void()>& second);

// Runs work on the calling thread, a question to a drive that may not answer
// (a mount that hangs holds its caller in the kernel for as long as it hangs,
// deaf even to a kill): the end of the process does not wait for a task of
// the pools while it is in here. On a thread that runs no task of the pools
// it only runs work.
void askingADrive(const std::function<void()>& work);

// How the pools were found at the end of the process.
enum class Settled {
    allEnded, // every task has ended
    drivesNotAnswering, // what still runs is only waiting in askingADrive
    limitPassed, // other work still ran when the limit passed
};
// Waits up to msecs for every task of the pools to end, and no longer than
// until what still runs only waits for drives.
Settled settle(int msecs);

// For the end of main(), once the objects that started work are gone: their
// jobs were told to stop but may still be ending on the pools, and must not
// meet the application object and the statics while those are torn down.
// Settles the pools (settle) and returns exitCode when every task has ended;
// otherwise ends the process at once with exitCode, so that a question to a
// drive that does not answer never holds the end.
int settleBeforeExit(int exitCode, int msecs);

} // namespace Tasks
