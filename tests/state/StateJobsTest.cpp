// How the state's background jobs hand their results back.
#include "platform/Tasks.h"
#include "state/StateJobs.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// Records the thread it is freed on.
struct Marker {
    std::shared_ptr<std::atomic<QThread*>> freedOn;
    ~Marker() { *freedOn = QThread::currentThread(); }
};

bool processUntil(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(10000);
    while (!condition() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(1);
    }
    return condition();
}

} // namespace

// The inputs a job copies can be the last references to large lists the GUI
// thread replaced meanwhile: they go on the pool, and only the result and the
// function that applies it reach the GUI thread.
TEST(StateJobs, TheWorksCopiesAreFreedOnThePoolAndTheResultIsAppliedOnTheReceiversThread)
{
    QObject receiver;
    StateJobs::JobHost host(&receiver);
    auto freedOn = std::make_shared<std::atomic<QThread*>>(nullptr);
    // Made in place: a temporary Marker would record this thread at once.
    auto marker = std::make_shared<Marker>(freedOn);
    std::optional<int> applied;
    QThread* appliedOn = nullptr;
    StateJobs::start(
        host, nullptr, Tasks::userPool(),
        [marker = std::exchange(marker, nullptr)](StateJobs::JobContext&) { return marker ? 42 : 0; },
        [&](int result) {
            applied = result;
            appliedOn = QThread::currentThread();
        });
    ASSERT_TRUE(processUntil([&] { return applied.has_value() && host.runningCount() == 0; }));
    EXPECT_EQ(*applied, 42);
    EXPECT_EQ(appliedOn, receiver.thread());
    ASSERT_NE(freedOn->load(), nullptr);
    EXPECT_NE(freedOn->load(), receiver.thread());
}

// A job that a newer one in its slot replaced never reaches the GUI thread with
// its result, nor drops it there: the result goes on the pool.
TEST(StateJobs, TheResultOfAReplacedJobIsFreedOnThePool)
{
    QObject receiver;
    StateJobs::JobHost host(&receiver);
    StateJobs::JobSlot slot;
    auto freedOn = std::make_shared<std::atomic<QThread*>>(nullptr);
    std::atomic<bool> release {false};
    bool firstApplied = false;
    std::optional<int> secondApplied;
    StateJobs::start(
        host, &slot, Tasks::userPool(),
        [&, freedOn](StateJobs::JobContext&) {
            while (!release.load())
                QThread::msleep(1);
            return std::make_shared<Marker>(freedOn);
        },
        [&](std::shared_ptr<Marker>) { firstApplied = true; });
    StateJobs::start(
        host, &slot, Tasks::userPool(), [](StateJobs::JobContext&) { return 7; },
        [&](int result) { secondApplied = result; });
    release = true;
    ASSERT_TRUE(processUntil([&] { return secondApplied.has_value() && host.runningCount() == 0; }));
    Tasks::utilityPool().waitForDone();
    EXPECT_FALSE(firstApplied);
    ASSERT_NE(freedOn->load(), nullptr);
    EXPECT_NE(freedOn->load(), receiver.thread());
}
