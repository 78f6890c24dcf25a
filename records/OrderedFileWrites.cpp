/*
 * Checks, records and runs a change under one lock, so different paths also wait for each other.
 */
#include "records/OrderedFileWrites.h"

void OrderedFileWrites::land(const QString& path, quint64 ticket, const std::function<void()>& change)
{
    const std::lock_guard lock(m_landing);
    if (ticket < m_landed.value(path))
        return;
    m_landed.insert(path, ticket);
    change();
}
