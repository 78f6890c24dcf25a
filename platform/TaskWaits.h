#pragma once

#include <functional>

class QThreadPool;

namespace Tasks {

// Runs work on the calling thread, a thread of pool, with its place in the
// pool given up meanwhile: for work that may wait as long as a drive that
// does not answer (a look at an archive location on a hung mount), so that
// such a wait never takes a thread from the pool's other work.
void waitingOutside(QThreadPool& pool, const std::function<void()>& work);

} // namespace Tasks
