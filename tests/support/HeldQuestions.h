#pragma once

#include "support/JobWaits.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>

// What a stand-in for a drive that does not answer shares: a question about a
// path below `folder`, asked on a pool thread, waits until release() is
// called, the way calls on a hung mount wait in the kernel. Asked on the
// window's thread, it does not wait (the test would hang, not fail): it is
// written down in windowThreadQuestions instead, which a test expects to stay
// empty. The stand-in hands question() to what it replaces.
class HeldQuestions {
public:
    HeldQuestions(const HeldQuestions&) = delete;
    HeldQuestions& operator=(const HeldQuestions&) = delete;

    // Waits (running the event loop) until a question is held; false when
    // none was within the limit (generous: on a busy machine the work that
    // asks may need seconds to get there).
    bool waitUntilHeld(int limitMs = Fixtures::jobsAnswerWithinMs) const;
    void release();
    // The drive stops answering again (it hung once more): questions are
    // held, and recorded on the window's thread, as before the release.
    void holdAgain();

    int heldCount() const;
    QStringList windowThreadQuestions() const;

protected:
    // `passOnceReleased`: once released, questions are let through unrecorded,
    // whichever thread asks them.
    HeldQuestions(const QString& folder, bool passOnceReleased);
    ~HeldQuestions() = default;

    void question(const QString& path);
    // Releases whatever still waits and lets the application's pools finish.
    void releaseAndSettle();

private:
    const QString m_folder;
    const bool m_passOnceReleased;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_open = false;
    int m_held = 0;
    QStringList m_windowThread;
};
