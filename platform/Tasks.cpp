#include "platform/Tasks.h"

#include "platform/Paths.h"


#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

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

} // namespace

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
    const qsizetype helpers = std::min<qsizetype>(count - 1, std::max(1, pool.maxThreadCount()));
    for (qsizetype h = 0; h < helpers; ++h) {
        {
            std::lock_guard lock(mutex);
            ++helpersRunning;
        }
        const bool started = pool.tryStart([&] {
            drain();
            // Notified under the lock: once it is released this helper
            // touches nothing of the caller's frame any more.
            std::lock_guard lock(mutex);
            --helpersRunning;
            helpersDone.notify_all();
        });
        if (!started) {
            std::lock_guard lock(mutex);
            --helpersRunning;
            break;
        }
    }
    drain();
    std::unique_lock lock(mutex);
    helpersDone.wait(lock, [&] { return helpersRunning == 0; });
    if (failure)
        std::rethrow_exception(failure);
}

int settleBeforeExit(int exitCode, int msecs)
{
    if (userPool().waitForDone(msecs) && utilityPool().waitForDone(msecs))
        return exitCode;
    // _Exit skips the clean-up at the end of the process: the private
    // temporary folder goes now.
    Platform::removePrivateTemporaryDirectory();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitCode);
}

} // namespace Tasks
