#pragma once

#include <QString>

#include <chrono>
#include <stop_token>

// One writer at a time per archive location: two runs into one folder (two
// windows, two processes) would each rewrite the index and overwrite each
// other's copies. The lock is a file beside the index, locked with flock,
// which holds between processes on Linux and macOS; runs of one process are
// kept apart by the same rule inside the process, since some file systems
// lock per process only.
namespace MailEmailArchiver {

inline constexpr const char* lockFileName = ".archive-index.json.lock";

class LocationLock {
public:
    enum class Outcome { held, busy, stopped };

    LocationLock() = default;
    ~LocationLock();
    LocationLock(LocationLock&& other) noexcept;
    LocationLock& operator=(LocationLock&& other) noexcept;
    LocationLock(const LocationLock&) = delete;
    LocationLock& operator=(const LocationLock&) = delete;

    // Takes the lock of the existing folder `root`, waiting up to `wait` while
    // someone else holds it; a stop request ends the wait at once. Where the
    // file system cannot lock (a read-only volume without the lock file, a
    // file system without locks), the lock is held within this process only:
    // a location that cannot be written to needs no guard against writers.
    Outcome acquire(const QString& root, std::chrono::milliseconds wait, std::stop_token stop = {});
    bool held() const { return m_held; }
    void release();

private:
    bool m_held = false;
    bool m_registered = false;
    int m_descriptor = -1;
    unsigned long long m_device = 0;
    unsigned long long m_inode = 0;
};

} // namespace MailEmailArchiver
