#include "platform/Tasks.h"

#include "platform/DriveClock.h"
#include "platform/Paths.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>

#if defined(__APPLE__)
#include <pthread.h>
#include <sys/qos.h>
#elif defined(__linux__)
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace Tasks {

namespace {

QThreadPool* makePool(const char* name, QThread::Priority priority)
{
    // Leaked on purpose: the pools must outlive every static that may still
    // post work while the process ends.
    auto* pool = new QThreadPool;
    pool->setObjectName(QString::fromLatin1(name));
    pool->setMaxThreadCount(qMax(2, QThread::idealThreadCount()));
    pool->setThreadPriority(priority);
    return pool;
}

// How much further back than the window and the user pool upkeep queues for
// the processor: 10 steps of niceness, where a busy upkeep thread on the
// window's processor gets about a tenth of it (at an equal rank the two took
// turns of a scheduler tick, and the window stalled in the middle of a frame).
constexpr int utilityNicenessSteps = 10;
constexpr int leastRank = 19;

#if defined(__linux__)
// The rank the process started with, taken on the main thread as the
// program loads, before any pool exists.
const int startingNiceness = getpriority(PRIO_PROCESS, 0);
#endif

// Once per thread: the pool's threads run only that pool's tasks.
void takeRankOf(const QThreadPool& pool)
{
    thread_local const QThreadPool* taken = nullptr;
    if (taken == &pool)
        return;
    taken = &pool;
    const bool upkeep = &pool == &utilityPool();
#if defined(__APPLE__)
    if (upkeep)
        pthread_set_qos_class_self_np(QOS_CLASS_UTILITY, 0);
#elif defined(__linux__)
    // Linux keeps the nice value per thread (0 names the calling one), and a
    // new thread starts with its creator's: a user-pool thread that an
    // upkeep task happened to create asks for the starting rank back, which
    // the system may refuse; it then ends with the pool's idle threads.
    const int now = getpriority(PRIO_PROCESS, 0);
    const int wanted = upkeep ? std::min(leastRank, startingNiceness + utilityNicenessSteps) : startingNiceness;
    if (upkeep ? now < wanted : now > wanted)
        setpriority(PRIO_PROCESS, 0, wanted);
#endif
}

// Tasks started and not yet ended (queued ones too), and of those the ones
// now waiting for a drive; settle() compares the two.
std::atomic<int> tasksUnderWay {0};
std::atomic<int> tasksAtADrive {0};
// On a pool thread, while it runs a task of ours; how deep in askingADrive.
thread_local bool runningATask = false;
thread_local int driveDepth = 0;

std::function<void()> ranked(QThreadPool& pool, std::function<void()> work)
{
    return [&pool, work = std::move(work)]() {
        struct Ended {
            ~Ended()
            {
                runningATask = false;
                --tasksUnderWay;
            }
        } ended;
        runningATask = true;
        takeRankOf(pool);
        work();
    };
}

} // namespace

void start(QThreadPool& pool, std::function<void()> work)
{
    ++tasksUnderWay;
    pool.start(ranked(pool, std::move(work)));
}

bool tryStart(QThreadPool& pool, std::function<void()> work)
{
    ++tasksUnderWay;
    if (pool.tryStart(ranked(pool, std::move(work))))
        return true;
    --tasksUnderWay;
    return false;
}

QThreadPool& userPool()
{
    static QThreadPool* pool = makePool("tarnwick-user", QThread::InheritPriority);
    return *pool;
}

QThreadPool& utilityPool()
{
    static QThreadPool* pool = makePool("tarnwick-utility", QThread::LowPriority);
    return *pool;
}

void parallelFor(QThreadPool& pool, qsizetype count, const std::function<void(qsizetype)>& work)
{
    parallelFor(pool, count, std::max(1, pool.maxThreadCount()) + 1, work);
}

void parallelFor(QThreadPool& pool, qsizetype count, int threads, const std::function<void(qsizetype)>& work)
{
    if (count <= 0)
        return;
    std::atomic<qsizetype> next{0};
    std::mutex mutex;
    std::condition_variable helpersDone;
    int helpersRunning = 0;
    std::exception_ptr failure;

    const auto drain = [&] {
        for (qsizetype i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
            }
        }
    };
    const qsizetype helpers
        = std::min<qsizetype>({count - 1, std::max(1, pool.maxThreadCount()), std::max(0, threads - 1)});
    // The caller owns its helpers: one the pool has not started yet is taken
    // back by its address, which must not be another task's by then.
    std::vector<std::unique_ptr<QRunnable>> queued;
    queued.reserve(size_t(helpers));
    {
        std::lock_guard lock(mutex);
        helpersRunning = int(helpers);
    }
    // What a helper asks a drive for the caller is the caller's question:
    // it counts on the caller's drive clock.
    Platform::DriveClock* const clock = Platform::DriveClock::current();
    for (qsizetype h = 0; h < helpers; ++h) {
        std::unique_ptr<QRunnable> helper(QRunnable::create(ranked(pool, [&] {
            {
                const Platform::DriveClock::OnThisThread forTheCaller(clock, Platform::DriveClock::Role::helper);
                drain();
            }
            // Notified under the lock: once it is released this helper
            // touches nothing of the caller's frame any more.
            std::lock_guard lock(mutex);
            --helpersRunning;
            helpersDone.notify_all();
        })));
        helper->setAutoDelete(false);
        pool.start(helper.get());
        queued.push_back(std::move(helper));
    }
    drain();
    for (const std::unique_ptr<QRunnable>& helper : queued) {
        if (pool.tryTake(helper.get())) {
            std::lock_guard lock(mutex);
            --helpersRunning;
        }
    }
    const Platform::DriveClock::WaitingForHelpers waiting;
    std::unique_lock lock(mutex);
    helpersDone.wait(lock, [&] { return helpersRunning == 0; });
    if (failure)
        std::rethrow_exception(failure);
}

void sideBySide(QThreadPool& pool, const std::function<void()>& first, const std::function<void()>& second)
{
    // Items are taken in order: whoever takes the second, the first is
    // already running on another thread or has returned.
    parallelFor(pool, 2, [&](qsizetype part) { part == 0 ? first() : second(); });
}

void askingADrive(const std::function<void()>& work)
{
    // A task counts once, however deep its questions nest.
    const bool counted = runningATask && driveDepth == 0;
    struct Asking {
        bool counted;
        explicit Asking(bool counted)
            : counted(counted)
        {
            ++driveDepth;
            if (counted)
                ++tasksAtADrive;
        }
        ~Asking()
        {
            --driveDepth;
            if (counted)
                --tasksAtADrive;
        }
    } asking {counted};
    work();
}

Settled settle(int msecs)
{
    const QDeadlineTimer limit(msecs);
    for (;;) {
        // Read in this order: a task that leaves askingADrive to go on with
        // other work is still under way when its question no longer counts,
        // and a count of tasks that changed meanwhile is read again.
        const int underWay = tasksUnderWay.load();
        const int atADrive = tasksAtADrive.load();
        if (underWay != tasksUnderWay.load())
            continue;
        if (underWay == 0) {
            // Every task has returned; the pools only finish their books.
            if (userPool().waitForDone(std::max<qint64>(limit.remainingTime(), 100))
                && utilityPool().waitForDone(std::max<qint64>(limit.remainingTime(), 100)))
                return Settled::allEnded;
            return Settled::limitPassed;
        }
        if (underWay <= atADrive)
            return Settled::drivesNotAnswering;
        if (limit.hasExpired())
            return Settled::limitPassed;
        QThread::msleep(5);
    }
}

int settleBeforeExit(int exitCode, int msecs)
{
    if (settle(msecs) == Settled::allEnded)
        return exitCode;
    // _Exit skips the clean-up at the end of the process: the private
    // temporary folder goes now.
    Platform::removePrivateTemporaryDirectory();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitCode);
}

} // namespace Tasks
