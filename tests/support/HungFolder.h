#pragma once

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>

// A folder on a drive that does not answer, for as long as the object lives:
// the real file calls the platform makes about a path below `hungFolder`
// (whether something is there, a bounded read, a volume's questions) wait
// on the thread that makes them until release() is called, the way calls on
// a hung mount wait in the kernel. Made on the window's thread, the call does
// not wait (the test would hang, not fail): it is written down in
// windowThreadQuestions instead, which a test expects to stay empty.
class HungFolder {
public:
    explicit HungFolder(const QString& hungFolder);
    // Releases whatever still waits and lets the application's pools finish.
    ~HungFolder();
    HungFolder(const HungFolder&) = delete;
    HungFolder& operator=(const HungFolder&) = delete;

    // Waits (running the event loop) until a call is held; false when none
    // was within the limit.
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
