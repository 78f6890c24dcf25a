#pragma once

#include <QtGlobal>

#include <atomic>
#include <mutex>

// "last-scan-cache.json" is written from several jobs (the end of a scan, the
// availability pass, stored previews) that may finish in any order. Each
// write takes a ticket when its message list is taken; a write whose list is
// older than one already written is skipped, so a slow job never puts an
// older list back over a newer one.
class ScanCacheGate {
public:
    quint64 ticket() { return ++m_next; }

    // Runs write() unless a write with a newer ticket has run; true when it ran.
    template <typename Write>
    bool write(quint64 ticket, Write&& write)
    {
        std::lock_guard lock(m_mutex);
        if (ticket < m_written)
            return false;
        write();
        m_written = ticket;
        return true;
    }

    // The one gate of the process: the file is the process's too.
    static ScanCacheGate& shared()
    {
        static ScanCacheGate gate;
        return gate;
    }

private:
    std::atomic<quint64> m_next{0};
    std::mutex m_mutex;
    quint64 m_written = 0;
};
