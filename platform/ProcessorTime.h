#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

namespace Platform {

// The processor time (user and system) that a running child process of this
// one has used so far. A limit on it holds a process to the work it does,
// whatever else keeps the machine busy. None where the system does not tell:
// the process is gone, or this system has no way to ask.
std::optional<std::chrono::milliseconds> processorTimeOf(qint64 pid);

// The processor time one thread of this process has used so far, read from
// any thread for as long as that thread lives: a thread held by a drive uses
// none, one that only waits for a free processor gets some within a fraction
// of a second. None where the system does not tell.
class ThreadProcessorTime {
public:
    static ThreadProcessorTime ofCallingThread();
    std::optional<std::chrono::nanoseconds> now() const;

private:
    bool m_known = false;
    quint64 m_handle = 0; // the thread's processor clock (Linux) or port (macOS)
};

} // namespace Platform
