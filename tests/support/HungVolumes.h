#pragma once

#include "platform/Volumes.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>

// A hung network or cloud mount, for as long as the object lives: every
// question about a path below `hungFolder` (existence, flags, room, file
// system) waits on a pool thread until release() is called. Asked on the
// window's thread, the question does not wait (the test would hang, not
// fail): it is written down in windowThreadQuestions instead, which a test
// expects to stay empty. Other paths get the fake's answers at once (their
// existence from the disk).
class HungVolumes {
public:
    explicit HungVolumes(const QString& hungFolder);
    // Releases whatever still waits and lets the application's pools finish
    // before the system's volumes are put back.
    ~HungVolumes();
    HungVolumes(const HungVolumes&) = delete;
    HungVolumes& operator=(const HungVolumes&) = delete;

    // Waits (running the event loop) until a pool thread is held; false when
    // none was within the limit.
    bool waitUntilHeld(int limitMs = 20000) const;
    void release();

    int heldCount() const;
    QStringList windowThreadQuestions() const;

private:
    void question(const QString& path);

    const QString m_folder;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_open = false;
    int m_held = 0;
    QStringList m_windowThread;
};
