#include "platform/Tasks.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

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
