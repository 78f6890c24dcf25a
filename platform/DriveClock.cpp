#include "platform/DriveClock.h"

#include "platform/ProcessorTime.h"

namespace Platform {
namespace {

thread_local DriveClock* threadClock = nullptr;
// Whether the calling thread is its clock's own thread, not a helper.
thread_local bool threadIsOwn = false;
// How deep the calling thread is in questions: only the outermost one goes
// to the clock, so that a loop that asks the drive a million times inside
// one question costs the clock nothing more.
thread_local int questionDepth = 0;

} // namespace

DriveClock::DriveClock() = default;
DriveClock::~DriveClock() = default;

DriveClock::Clock::duration DriveClock::inQuestionsLocked(Clock::time_point now) const
{
    return m_ended + (m_inFlight > 0 ? now - m_inFlightSince : Clock::duration::zero());
}

DriveClock::Clock::duration DriveClock::inQuestions() const
{
    const std::lock_guard lock(m_mutex);
    return inQuestionsLocked(Clock::now());
}

bool DriveClock::started() const
{
    const std::lock_guard lock(m_mutex);
    return m_started;
}

bool DriveClock::overdue(Clock::duration deadline)
{
    const std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    if (inQuestionsLocked(now) >= deadline)
        return true;
    // Read under the lock: the own thread lets go of the clock under it, so
    // it is still there to be asked.
    const std::optional<std::chrono::nanoseconds> used
        = m_ownThread && m_inFlight == 0 && m_waitingForHelpers == 0 ? m_ownThread->now() : std::nullopt;
    if (!used) {
        m_lastProcessorTime.reset();
        m_still = Clock::duration::zero();
        return false;
    }
    if (m_lastProcessorTime && *used == *m_lastProcessorTime && m_activity == m_lastActivity)
        m_still += now - m_lastSample;
    else
        m_still = Clock::duration::zero();
    m_lastProcessorTime = used;
    m_lastActivity = m_activity;
    m_lastSample = now;
    return m_still >= deadline;
}

void DriveClock::questionBegins()
{
    const std::lock_guard lock(m_mutex);
    if (m_inFlight++ == 0)
        m_inFlightSince = Clock::now();
    ++m_activity;
}

void DriveClock::questionEnds()
{
    const std::lock_guard lock(m_mutex);
    if (--m_inFlight == 0)
        m_ended += Clock::now() - m_inFlightSince;
    ++m_activity;
}

DriveClock* DriveClock::current()
{
    return threadClock;
}

DriveClock::OnThisThread::OnThisThread(DriveClock* clock, Role role)
    : m_clock(clock)
    , m_previous(threadClock)
    , m_role(role)
    , m_previousOwn(threadIsOwn)
    , m_previousDepth(questionDepth)
{
    threadClock = clock;
    questionDepth = 0;
    threadIsOwn = clock && role == Role::own;
    if (clock && role == Role::own) {
        auto watched = std::make_unique<ThreadProcessorTime>(ThreadProcessorTime::ofCallingThread());
        const std::lock_guard lock(clock->m_mutex);
        clock->m_ownThread = std::move(watched);
        clock->m_started = true;
        ++clock->m_activity;
    }
}

DriveClock::OnThisThread::~OnThisThread()
{
    if (m_clock && m_role == Role::own) {
        // The thread goes on to other work: its processor time says nothing
        // of this work's drive any more.
        const std::lock_guard lock(m_clock->m_mutex);
        m_clock->m_ownThread.reset();
        ++m_clock->m_activity;
    }
    threadClock = m_previous;
    threadIsOwn = m_previousOwn;
    questionDepth = m_previousDepth;
}

DriveClock::WaitingForHelpers::WaitingForHelpers()
    : m_clock(threadIsOwn ? threadClock : nullptr)
{
    if (!m_clock)
        return;
    const std::lock_guard lock(m_clock->m_mutex);
    ++m_clock->m_waitingForHelpers;
    ++m_clock->m_activity;
}

DriveClock::WaitingForHelpers::~WaitingForHelpers()
{
    if (!m_clock)
        return;
    const std::lock_guard lock(m_clock->m_mutex);
    --m_clock->m_waitingForHelpers;
    ++m_clock->m_activity;
}

AskingTheDrive::AskingTheDrive()
    : m_clock(questionDepth++ == 0 ? threadClock : nullptr)
{
    if (m_clock)
        m_clock->questionBegins();
}

AskingTheDrive::AskingTheDrive(const QString& path, PathQuestion kind)
    : AskingTheDrive()
{
    // Should the gate throw, the question ends with it: the object is whole
    // once the constructor it delegates to has returned.
    passPathGate(path, kind);
}

AskingTheDrive::~AskingTheDrive()
{
    --questionDepth;
    if (m_clock)
        m_clock->questionEnds();
}

} // namespace Platform
