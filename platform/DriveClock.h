#pragma once

#include "platform/PathQuestions.h"

#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace Platform {

class ThreadProcessorTime;

// How long one piece of work (a look at an archive location) has waited for
// its drive, as opposed to how long it has run: the deadline after which a
// drive is called not answering is measured on it, so that a machine busy
// with other work (a load of 30 or more, a decoding that takes seconds of
// wall time) never makes a healthy drive look hung.
//
// Two things count. First, the time inside the drive's questions: every
// platform primitive that asks a drive marks itself (AskingTheDrive), and the
// clock sums the time during which at least one question of its work was in
// flight, the one still in flight included; questions asked side by side on
// the pool's threads for the work (Tasks::parallelFor carries the clock to
// its helpers) count once. Second, a net for a call that asks a drive with no
// mark: the time during which the work's own thread, outside any question and
// not waiting for its helpers, used no processor time at all. A thread that
// only waits for a processor gets one within a fraction of a second even at a
// load of 80, so that net cannot blame a busy machine; a thread held by a
// drive gets no processor time for as long as the drive holds it.
class DriveClock {
public:
    using Clock = std::chrono::steady_clock;

    DriveClock();
    ~DriveClock();
    DriveClock(const DriveClock&) = delete;
    DriveClock& operator=(const DriveClock&) = delete;

    // The time spent in the drive's questions until now.
    Clock::duration inQuestions() const;
    // Whether the work has waited for its drive for `deadline`: in its
    // questions, or by the net above. Called by whoever waits for the work,
    // at least every tenth of a second: the net is taken from these samples.
    bool overdue(Clock::duration deadline);
    // Whether a thread has started the work.
    bool started() const;

    // Makes `clock` the calling thread's for as long as it lives (the work's
    // own thread, or a helper running a part of it); the one it replaces
    // comes back after. `Role::own` also makes this thread the one the net
    // watches. A null clock clears the thread's for the time.
    enum class Role { own, helper };
    class OnThisThread {
    public:
        OnThisThread(DriveClock* clock, Role role);
        ~OnThisThread();
        OnThisThread(const OnThisThread&) = delete;
        OnThisThread& operator=(const OnThisThread&) = delete;

    private:
        DriveClock* m_clock;
        DriveClock* m_previous;
        Role m_role;
        bool m_previousOwn;
        int m_previousDepth;
    };

    // The calling thread's clock; null when it works for none.
    static DriveClock* current();

    // While it lives, the work's own thread (on any other it does nothing)
    // waits for helpers that run parts
    // of the work (their questions are on the clock): the net leaves it be.
    class WaitingForHelpers {
    public:
        WaitingForHelpers();
        ~WaitingForHelpers();
        WaitingForHelpers(const WaitingForHelpers&) = delete;
        WaitingForHelpers& operator=(const WaitingForHelpers&) = delete;

    private:
        DriveClock* m_clock;
    };

private:
    friend class AskingTheDrive;
    void questionBegins();
    void questionEnds();
    Clock::duration inQuestionsLocked(Clock::time_point now) const;

    mutable std::mutex m_mutex;
    int m_inFlight = 0;
    Clock::time_point m_inFlightSince;
    Clock::duration m_ended {0};
    bool m_started = false;
    // The net: the work's own thread, what it was seen doing at the last
    // sample, and for how long it has been still.
    std::unique_ptr<ThreadProcessorTime> m_ownThread;
    int m_waitingForHelpers = 0;
    quint64 m_activity = 0;
    std::optional<std::chrono::nanoseconds> m_lastProcessorTime;
    quint64 m_lastActivity = 0;
    Clock::time_point m_lastSample;
    Clock::duration m_still {0};
};

// One question to a drive, for as long as it lives: on the calling thread's
// drive clock, when it has one (a question inside another is part of it). With a path, the platform's gate for path
// questions is passed first, inside the question, so that a test's closed
// gate counts as a drive that does not answer.
class AskingTheDrive {
public:
    AskingTheDrive();
    AskingTheDrive(const QString& path, PathQuestion kind);
    ~AskingTheDrive();
    AskingTheDrive(const AskingTheDrive&) = delete;
    AskingTheDrive& operator=(const AskingTheDrive&) = delete;

private:
    DriveClock* m_clock;
};

} // namespace Platform
