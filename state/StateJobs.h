#pragma once

#include "platform/Stoppable.h"
#include "platform/Tasks.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

// Background work of the application state. A store lives on the GUI thread
// and no job ever touches it directly: a job works on copies on one of the
// application's pools and hands its results back as functions that run on the
// GUI thread. A result is dropped there when the store is gone, when its job
// was cancelled, or when a newer job of the same kind has started.
//
//   StateJobs::start(m_jobs, &m_checkTask, Tasks::userPool(),
//       [inputs](StateJobs::JobContext& job) {
//           ...; job.post<PresenceStore>([](PresenceStore* self) { ... });  // progress
//           return result;                                                 // final
//       },
//       [this](Result result) { ... });                                    // GUI thread
namespace StateJobs {

class JobSlot;

namespace detail {

// The receiver as the workers see it. The owner detaches it when it goes; a
// worker posts under the lock, so a posted event is either queued while the
// receiver lives (Qt drops it if the receiver dies before it runs) or not
// posted at all. Nothing here ever waits for a worker.
struct Anchor {
    std::mutex mutex;
    QObject* receiver = nullptr;
    std::atomic<int> running{0};

    bool post(std::function<void()> call);
};

struct RunningGuard;

struct JobState {
    std::shared_ptr<Anchor> anchor;
    std::stop_source stop;
    // What the job hands to the operations it runs: they are stopped when
    // the job is (a newer job in its slot, a cancel, the host's tear-down).
    const Tasks::Control control{stop.get_token()};
    // Forwards the host's tear-down to this job's stop request.
    std::unique_ptr<std::stop_callback<std::function<void()>>> hostStop;
    JobSlot* slot = nullptr; // only dereferenced on the GUI thread while the receiver lives
    quint64 generation = 0;
    QPointer<QObject> receiver;
    // The job's running count while its work holds it.
    std::weak_ptr<RunningGuard> guard;

    // On the GUI thread: the receiver lives, nobody cancelled the job and its
    // slot (if any) still holds it.
    bool isCurrent() const;
};

// Counts a job as running until its last function has run or been dropped.
struct RunningGuard {
    explicit RunningGuard(std::shared_ptr<Anchor> a) : anchor(std::move(a)) { ++anchor->running; }
    ~RunningGuard() { --anchor->running; }
    RunningGuard(const RunningGuard&) = delete;
    RunningGuard& operator=(const RunningGuard&) = delete;
    std::shared_ptr<Anchor> anchor;
};

void logEscapedException(const char* what);

} // namespace detail

// One per object its jobs deliver to (each store has its own): the door
// through which those jobs deliver.
class JobHost {
public:
    explicit JobHost(QObject* receiver);
    // Detaches: results still under way are dropped. Running jobs are asked to
    // stop, never waited for.
    ~JobHost();
    JobHost(const JobHost&) = delete;
    JobHost& operator=(const JobHost&) = delete;

    // Jobs started here whose final result has not been applied or dropped yet.
    int runningCount() const { return anchor_->running.load(); }

    std::shared_ptr<detail::JobState> begin(JobSlot* slot);

private:
    std::shared_ptr<detail::Anchor> anchor_;
    QObject* receiver_;
    std::stop_source hostStop_; // asks every job to stop at tear-down
};

// The one handle of a kind of job. Starting a job in a slot cancels the job it
// held; cancel() stops it and drops whatever it still delivers. GUI thread only.
class JobSlot {
public:
    JobSlot() = default;
    ~JobSlot() { cancel(); }
    JobSlot(const JobSlot&) = delete;
    JobSlot& operator=(const JobSlot&) = delete;

    void cancel();
    // A job started here has not yet delivered its final result.
    bool isRunning() const { return running_; }
    quint64 generation() const { return generation_; }

private:
    friend class JobHost;
    friend struct detail::JobState;
    template <typename Work, typename Apply>
    friend void start(JobHost&, JobSlot*, QThreadPool&, Work&&, Apply&&);

    std::shared_ptr<detail::JobState> current_;
    quint64 generation_ = 0;
    bool running_ = false;
};

// What a running job sees of itself.
class JobContext {
public:
    explicit JobContext(std::shared_ptr<detail::JobState> state) : state_(std::move(state)) { }

    // The one way a job's operations learn that they are stopped.
    const Tasks::Control& control() const { return state_->control; }
    bool stopRequested() const { return state_->control.stopRequested(); }

    // Runs fn(receiver) on the GUI thread later, unless the job is stale by then.
    template <typename Receiver, typename F>
    void post(F&& fn) const
    {
        auto state = state_;
        // A post rides on its job's own count while the job runs, so the
        // number of running jobs never grows without a job being started.
        auto guard = state->guard.lock();
        if (!guard)
            guard = std::make_shared<detail::RunningGuard>(state->anchor);
        state->anchor->post([state, guard, fn = std::forward<F>(fn)]() mutable {
            if (state->isCurrent())
                fn(static_cast<Receiver*>(state->receiver.data()));
        });
    }

    const std::shared_ptr<detail::JobState>& state() const { return state_; }

private:
    std::shared_ptr<detail::JobState> state_;
};

// Starts work(JobContext&) on the pool; its result goes to apply on the GUI
// thread (apply() for work returning void), only while the job is current.
// With a slot, the slot's previous job is cancelled first; without one the job
// keeps no handle and its result is applied whenever the receiver still lives.
// An exception escaping work is logged and ends the job without a result.
template <typename Work, typename Apply>
void start(JobHost& host, JobSlot* slot, QThreadPool& pool, Work&& work, Apply&& apply)
{
    auto state = host.begin(slot);
    auto guard = std::make_shared<detail::RunningGuard>(state->anchor);
    state->guard = guard;
    using WorkFn = std::decay_t<Work>;
    using ApplyFn = std::decay_t<Apply>;
    // The work function goes as soon as it has run, on the pool: the copies
    // it holds can be the last references to a list of 100,000 records that
    // the GUI thread replaced meanwhile, and freeing those there is slow.
    auto workFn = std::make_shared<std::optional<WorkFn>>(std::in_place, std::forward<Work>(work));
    auto applyFn = std::make_shared<ApplyFn>(std::forward<Apply>(apply));
    Tasks::start(pool, [state, guard, workFn, applyFn]() {
        JobContext context(state);
        using Result = std::invoke_result_t<WorkFn&, JobContext&>;
        auto finish = [state, guard](std::function<void()> applyResult) {
            state->anchor->post([state, guard, applyResult = std::move(applyResult)]() mutable {
                const bool current = state->isCurrent();
                if (state->slot && current)
                    state->slot->running_ = false;
                if (current)
                    applyResult();
                else
                    // The result of a job that a newer one replaced is as
                    // large as the one it brings (a candidate tree of a
                    // million messages): it is dropped on the pool too.
                    Tasks::releaseOnPool(std::move(applyResult));
            });
        };
        try {
            if constexpr (std::is_void_v<Result>) {
                (**workFn)(context);
                workFn->reset();
                finish([applyFn]() { (*applyFn)(); });
            } else {
                auto result = std::make_shared<Result>((**workFn)(context));
                workFn->reset();
                finish([applyFn, result]() { (*applyFn)(std::move(*result)); });
            }
        } catch (const std::exception& error) {
            workFn->reset();
            detail::logEscapedException(error.what());
            finish([]() { });
        } catch (...) {
            workFn->reset();
            detail::logEscapedException("unknown exception");
            finish([]() { });
        }
    });
}

// Runs fn(receiver) on the receiver's thread after the current event, the way
// the change rules schedule their follow-ups. Dropped when the receiver is gone.
template <typename Receiver, typename F>
void schedule(Receiver* receiver, F&& fn)
{
    QPointer<Receiver> guarded(receiver);
    QMetaObject::invokeMethod(
        receiver,
        [guarded, fn = std::forward<F>(fn)]() mutable {
            if (guarded)
                fn(guarded.data());
        },
        Qt::QueuedConnection);
}

} // namespace StateJobs
