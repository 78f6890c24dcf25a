#include "platform/TaskWaits.h"

#include "platform/Tasks.h"

#include <QThreadPool>

namespace Tasks {

void waitingOutside(QThreadPool& pool, const std::function<void()>& work)
{
    // The pool may start another thread while this one waits; the place is
    // taken back afterwards, even when the pool is full by then.
    pool.releaseThread();
    struct TakeBack {
        QThreadPool& pool;
        ~TakeBack() { pool.reserveThread(); }
    } takeBack {pool};
    askingADrive(work);
}

} // namespace Tasks
