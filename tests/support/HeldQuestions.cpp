/*
 * Stops worker threads that ask about a path in a chosen folder until the test releases them, and
 * notes such questions when they come from the application's main thread. question() blocks on a
 * condition variable that release() signals; one mutex guards the flag, the count and the list.
 */
#include "support/HeldQuestions.h"

#include "platform/Tasks.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>

HeldQuestions::HeldQuestions(const QString& folder, bool passOnceReleased)
    : m_folder(folder)
    , m_passOnceReleased(passOnceReleased)
{
}

void HeldQuestions::question(const QString& path)
{
    // The added slash keeps a sibling such as Mail2 out when the folder is Mail.
    if (path != m_folder && !path.startsWith(m_folder + u'/'))
        return;
    std::unique_lock lock(m_mutex);
    if (m_open && m_passOnceReleased)
        return;
    // Blocking this thread would stop its event loop, and with it a test that has yet to call
    // release(), so the question is only recorded.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        m_windowThread << path;
        return;
    }
    // Never lowered, so this counts the questions held so far, not those waiting now.
    ++m_held;
    m_released.wait(lock, [this] { return m_open; });
}

bool HeldQuestions::waitUntilHeld(int limitMs) const
{
    QDeadlineTimer deadline(limitMs);
    while (!deadline.hasExpired()) {
        if (heldCount() > 0)
            return true;
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return heldCount() > 0;
}

void HeldQuestions::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
    }
    m_released.notify_all();
}

void HeldQuestions::holdAgain()
{
    std::lock_guard lock(m_mutex);
    m_open = false;
}

void HeldQuestions::releaseAndSettle()
{
    release();
    // The release must come first: a held pool thread would keep waitForDone() from returning.
    Tasks::userPool().waitForDone();
    Tasks::utilityPool().waitForDone();
}

int HeldQuestions::heldCount() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

QStringList HeldQuestions::windowThreadQuestions() const
{
    std::lock_guard lock(m_mutex);
    return m_windowThread;
}
