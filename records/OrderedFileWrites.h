#pragma once

#include <QHash>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

// Writes and removals of one application file that land in the order their
// tickets were taken, whatever thread runs them when: one decided before
// another (a cache saved from work that started before its location was
// forgotten, say) never lands after it.
class OrderedFileWrites {
public:
    quint64 ticket() { return ++m_tickets; }
    // Runs change (a write or removal of the file at path) unless a change
    // of a later ticket has landed there; one at a time.
    void land(const QString& path, quint64 ticket, const std::function<void()>& change);

private:
    std::mutex m_landing;
    std::atomic<quint64> m_tickets {0};
    // Per path: a test may move the application folder.
    QHash<QString, quint64> m_landed;
};
