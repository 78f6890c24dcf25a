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

} // namespace Platform
