#include "platform/DriveClock.h"
#include "platform/Tasks.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::chrono::milliseconds inQuestions(const Platform::DriveClock& clock)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.inQuestions());
}

} // namespace

// What a piece of work asks its drive counts, on whichever thread the work
// runs; what it does meanwhile does not, and questions asked side by side
// count once, for as long as one of them is in flight.
TEST(DriveClock, CountsTheTimeItsWorkWaitsForTheDriveAndNothingElse)
{
    constexpr auto question = 300ms;
    const auto asked = [question] {
        const Platform::AskingTheDrive asking;
        std::this_thread::sleep_for(question);
    };
    struct Case {
        const char* name;
        std::function<void()> work;
        std::chrono::milliseconds atLeast;
        std::chrono::milliseconds below;
    };
    const Case cases[] = {
        {"a question on the work's own thread", asked, question, 2 * question},
        {"work that asks nothing", [question] { std::this_thread::sleep_for(question); }, 0ms, question / 3},
        {"questions side by side on the pool's threads, for the work",
         [&] {
             // Every item waits, so the pool's threads take items too.
             Tasks::parallelFor(Tasks::userPool(), 4, [&](qsizetype) { asked(); });
         },
         question, 4 * question - question / 3},
        {"a question asked for the work on one of the pool's threads",
         [&] {
             const std::thread::id own = std::this_thread::get_id();
             Tasks::parallelFor(Tasks::userPool(), 4, [&](qsizetype) {
                 if (std::this_thread::get_id() == own)
                     std::this_thread::sleep_for(question);
                 else
                     asked();
             });
         },
         question, 3 * question},
        {"a question of a thread that does not work for it",
         [&] {
             const Platform::DriveClock::OnThisThread none(nullptr, Platform::DriveClock::Role::helper);
             asked();
         },
         0ms, question / 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::DriveClock clock;
        EXPECT_FALSE(clock.started());
        {
            const Platform::DriveClock::OnThisThread own(&clock, Platform::DriveClock::Role::own);
            EXPECT_TRUE(clock.started());
            c.work();
        }
        EXPECT_GE(inQuestions(clock), c.atLeast);
        EXPECT_LT(inQuestions(clock), c.below);
    }
}

// A question still in flight counts until now, and makes the work overdue
// once it has lasted the deadline; so does an own thread held outside any
// question (a call that asks the drive unmarked) that uses no processor time
// for the whole deadline. A thread that works is never overdue.
TEST(DriveClock, AQuestionInFlightOrAThreadHeldWithoutProcessorTimeIsOverdueAtTheDeadline)
{
    constexpr auto deadline = 500ms;
    enum class Held { inAQuestion, outsideQuestions, working };
    const struct {
        const char* name;
        Held held;
        bool overdue;
    } cases[] = {
        {"held in a question", Held::inAQuestion, true},
        {"held in an unmarked call", Held::outsideQuestions, true},
        {"working", Held::working, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::DriveClock clock;
        std::atomic<bool> stop = false;
        std::mutex mutex;
        std::condition_variable stopped;
        // The moment the work is held, taken by the work itself: this thread
        // may see it start much later on a busy machine, and the deadline
        // counts from the hold, not from when it was noticed.
        std::promise<std::chrono::steady_clock::time_point> heldSince;
        std::thread work([&] {
            const Platform::DriveClock::OnThisThread own(&clock, Platform::DriveClock::Role::own);
            // Asleep, as a thread in a call to a hung mount is.
            const auto held = [&] {
                std::unique_lock lock(mutex);
                stopped.wait(lock, [&] { return stop.load(); });
            };
            heldSince.set_value(std::chrono::steady_clock::now());
            if (c.held == Held::inAQuestion) {
                const Platform::AskingTheDrive asking;
                held();
            } else if (c.held == Held::outsideQuestions) {
                held();
            } else {
                volatile quint64 sum = 0;
                while (!stop.load())
                    sum = sum + 1;
            }
        });
        const auto start = heldSince.get_future().get();
        bool overdue = false;
        while (!overdue && std::chrono::steady_clock::now() - start < 3 * deadline) {
            std::this_thread::sleep_for(50ms);
            overdue = clock.overdue(deadline);
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        stopped.notify_all();
        work.join();
        EXPECT_EQ(overdue, c.overdue);
        if (c.overdue) {
            EXPECT_GE(waited, deadline - 100ms);
            EXPECT_LT(waited, deadline + 1s);
        }
    }
}
