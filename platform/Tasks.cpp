#include "platform/Tasks.h"

#include <QThread>
#include <QThreadPool>

namespace Tasks {

namespace {

QThreadPool* makePool(const char* name, QThread::Priority priority)
{
    // Leaked on purpose: the pools must outlive every static that may still
    // post work while the process ends.
    auto* pool = new QThreadPool;
    pool->setObjectName(QString::fromLatin1(name));
    pool->setMaxThreadCount(qMax(2, QThread::idealThreadCount()));
    pool->setThreadPriority(priority);
    return pool;
}

} // namespace

QThreadPool& userPool()
{
    static QThreadPool* pool = makePool("tarnwick-user", QThread::InheritPriority);
    return *pool;
}

QThreadPool& utilityPool()
{
    static QThreadPool* pool = makePool("tarnwick-utility", QThread::LowPriority);
    return *pool;
}

} // namespace Tasks
