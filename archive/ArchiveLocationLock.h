#pragma once

#include "platform/Stoppable.h"

#include <QString>

#include <chrono>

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
    enum class Outcome {
        held,
        busy,        // another writer kept it for the whole wait
        stopped,     // a stop request ended the wait
        unavailable, // the lock file cannot be opened as a regular file or locked
    };

    LocationLock() = default;
    ~LocationLock();
    LocationLock(LocationLock&& other) noexcept;
    LocationLock& operator=(LocationLock&& other) noexcept;
    LocationLock(const LocationLock&) = delete;
    LocationLock& operator=(const LocationLock&) = delete;

    // Takes the lock of the existing folder `root`, waiting up to `wait` while
    // someone else holds it; a stop request ends the wait at once. Where the
    // lock file cannot be opened and no file can be made in the folder either
    // (a read-only volume or folder) the lock is held within this process
    // only: a location nobody can write to needs no guard against writers.
    // Where the lock file cannot be had otherwise (a link or a folder at its
    // name, a file this user may not open in a folder that can be written, a
    // file system without locks) the answer is unavailable: the in-process
    // guard alone would let two processes write the location at once.
    Outcome acquire(const QString& root, std::chrono::milliseconds wait, const Tasks::Control& control = {});
    // The Chinese refusal for Outcome::unavailable.
    static QString unavailableReason(const QString& root);
    // The Chinese refusal of a run that would write into a location nothing
    // can be written to: on a read-only mount (`readOnlyMount`), or a folder
    // this user may not make files in.
    static QString readOnlyReason(const QString& root, bool readOnlyMount);
    // The Chinese refusal for an outcome of `acquire` (busy or unavailable);
    // empty for held and stopped.
    static QString refusal(Outcome outcome, const QString& root);
    bool held() const { return m_held; }
    // Held, and the location cannot be written at all: nothing in it can be
    // changed, so nobody else can change it either.
    bool readOnly() const { return m_held && m_readOnly; }
    void release();

private:
    bool m_held = false;
    bool m_registered = false;
    bool m_readOnly = false;
    int m_descriptor = -1;
    unsigned long long m_device = 0;
    unsigned long long m_inode = 0;
};

} // namespace MailEmailArchiver
