#include "platform/Tasks.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#endif

namespace {

#if defined(__linux__)
int nicenessOn(QThreadPool& pool)
{
    std::promise<int> answer;
    Tasks::start(pool, [&answer] { answer.set_value(getpriority(PRIO_PROCESS, 0)); });
    return answer.get_future().get();
}
#endif

} // namespace

// Upkeep must never take turns with the window's thread at its rank, and
// what the user waits for keeps the rank of the thread that asked.
TEST(Tasks, UpkeepRunsBelowTheRankOfTheWindowAndOfTheUsersWork)
{
#if defined(__linux__)
    const int mine = getpriority(PRIO_PROCESS, 0);
    if (mine >= 19)
        GTEST_SKIP() << "the test runs at the lowest rank already";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_GT(nicenessOn(Tasks::utilityPool()), mine);
        EXPECT_EQ(nicenessOn(Tasks::userPool()), mine);
    }
    // Every thread of both pools busy at once, each answering its rank.
    std::atomic<int> wrong{0};
    for (QThreadPool* pool : {&Tasks::utilityPool(), &Tasks::userPool()}) {
        const bool upkeep = pool == &Tasks::utilityPool();
        for (int i = 0; i < 4 * pool->maxThreadCount(); ++i)
            Tasks::start(*pool, [&wrong, upkeep, mine] {
                const int rank = getpriority(PRIO_PROCESS, 0);
                if (upkeep ? rank <= mine : rank != mine)
                    ++wrong;
            });
    }
    Tasks::utilityPool().waitForDone();
    Tasks::userPool().waitForDone();
    EXPECT_EQ(wrong.load(), 0);
#else
    GTEST_SKIP() << "ranks are the system's classes of service here";
#endif
}

namespace {

// Holds every thread of a pool until released.
class Occupied {
public:
    explicit Occupied(QThreadPool& pool)
    {
        for (int i = 0; i < pool.maxThreadCount(); ++i)
            Tasks::start(pool, [this] {
                running.fetch_add(1);
                {
                    std::unique_lock lock(mutex);
                    released.wait(lock, [this] { return free; });
                }
                running.fetch_sub(1);
            });
        while (running.load() < pool.maxThreadCount())
            std::this_thread::yield();
    }
    // The threads have let go of it before it goes.
    ~Occupied()
    {
        release();
        while (running.load() > 0)
            std::this_thread::yield();
    }
    void release()
    {
        std::lock_guard lock(mutex);
        free = true;
        released.notify_all();
    }

private:
    std::atomic<int> running {0};
    std::mutex mutex;
    std::condition_variable released;
    bool free = false;
};

} // namespace

// A loop over a pool whose every thread is taken runs on its caller alone
// and returns without waiting for one; each item runs once, and an item's
// exception reaches the caller.
TEST(Tasks, ALoopOverABusyPoolNeverWaitsForItsThreads)
{
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    {
        Occupied occupied(pool);
        std::vector<std::atomic<int>> runs(200);
        Tasks::parallelFor(pool, qsizetype(runs.size()), [&](qsizetype i) { runs[size_t(i)].fetch_add(1); });
        for (const std::atomic<int>& n : runs)
            EXPECT_EQ(n.load(), 1);
        EXPECT_THROW(Tasks::parallelFor(pool, 10,
                                        [](qsizetype i) {
                                            if (i == 7)
                                                throw std::runtime_error("item 7");
                                        }),
                     std::runtime_error);
    }
    pool.waitForDone();
}

// Threads that free up while a loop runs join it: a loop nested beside
// another that held the pool when it started is not left to its caller.
TEST(Tasks, ThreadsThatFreeUpJoinALoopAlreadyRunning)
{
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    Occupied occupied(pool);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    Tasks::parallelFor(pool, 60, [&](qsizetype i) {
        if (i == 2)
            occupied.release();
        {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    EXPECT_GT(threads.size(), 1u);
    pool.waitForDone();
}

// A loop held to a number of threads never runs more items at once, however
// many threads its pool has, and still runs every item once.
TEST(Tasks, ALoopHeldToSomeThreadsRunsNoMoreAtOnce)
{
    QThreadPool pool;
    pool.setMaxThreadCount(6);
    for (const int threads : {1, 2, 3}) {
        SCOPED_TRACE(threads);
        std::atomic<int> running {0};
        std::atomic<int> most {0};
        std::vector<std::atomic<int>> runs(40);
        Tasks::parallelFor(pool, qsizetype(runs.size()), threads, [&](qsizetype i) {
            const int now = running.fetch_add(1) + 1;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {}
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            runs[size_t(i)].fetch_add(1);
            running.fetch_sub(1);
        });
        EXPECT_LE(most.load(), threads);
        for (const std::atomic<int>& n : runs)
            EXPECT_EQ(n.load(), 1);
    }
    pool.waitForDone();
}
