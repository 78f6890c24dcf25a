#pragma once

#include <QtGlobal>

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

// How long work is stopped and followed. An operation that may take longer
// than a frame takes a Tasks::Control, checks its stop request between items
// (and passes it on to the child processes it waits for), reports how far it
// is, and answers with a Tasks::Stoppable: either its usual result, or
// "stopped". A stopped answer is never an empty result in disguise, so a view
// can tell "nothing found" from "not finished".
namespace Tasks {

// done items of total; total 0 means the total is not known yet. Within one
// call of an operation, done never decreases and total never changes once it
// is known. Called on the operation's own thread (any thread for parallel
// work, one call at a time).
using ProgressCallback = std::function<void(qint64 done, qint64 total)>;

struct Control {
    std::stop_token stop = {};
    ProgressCallback progress = {};

    bool stopRequested() const noexcept { return stop.stop_requested(); }
    void report(qint64 done, qint64 total) const
    {
        if (progress)
            progress(done, total);
    }
};

// The answer of an operation that may be stopped: a value, or stopped.
template <typename T>
class Stoppable {
public:
    Stoppable(T value)
        : value_(std::move(value))
    {
    }
    static Stoppable stopped() { return Stoppable(); }

    bool wasStopped() const noexcept { return !value_.has_value(); }
    explicit operator bool() const noexcept { return value_.has_value(); }

    // Only on an answer that was not stopped.
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T&& operator*() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    // The value, or fallback when stopped.
    T valueOr(T fallback) const& { return value_ ? *value_ : std::move(fallback); }

private:
    Stoppable() = default;
    std::optional<T> value_;
};

// Progress reports of work spread over several threads: one call at a time,
// and only counts above the last one reported, so the callback sees a
// steadily growing count whatever order the threads finish in.
class SharedProgress {
public:
    SharedProgress(const Control& control, qint64 total)
        : control_(control)
        , total_(total)
    {
    }

    void reportAtLeast(qint64 done)
    {
        if (!control_.progress)
            return;
        std::lock_guard lock(mutex_);
        if (done <= reported_)
            return;
        reported_ = done;
        control_.report(done, total_);
    }

private:
    const Control& control_;
    const qint64 total_;
    std::mutex mutex_;
    qint64 reported_ = -1;
};

} // namespace Tasks
