/*
 * Finds a store's change signals through its meta-object and folds them into one deferred update.
 * Each signal lands in storeChanged(), which queues run() unless one is pending; flush() calls
 * run() directly, and m_pending keeps the queued call from repeating the work.
 */
#include "ui/kit/PageFacts.h"

#include <QMetaMethod>

StoreChanges::StoreChanges(std::function<void()> update, QObject* parent)
    : QObject(parent), m_update(std::move(update))
{
}

int StoreChanges::follow(const QObject* store)
{
    if (!store)
        return 0;
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("storeChanged()"));
    const QMetaObject* meta = store->metaObject();
    int followed = 0;
    // QObject's own signals (objectNameChanged) say nothing about the store.
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal || !method.name().endsWith("Changed"))
            continue;
        // A unique connection fails when it already exists, so following the same store twice
        // returns 0 the second time and does not double the calls.
        if (connect(store, method, this, slot, Qt::UniqueConnection))
            ++followed;
    }
    return followed;
}

void StoreChanges::storeChanged()
{
    schedule();
}

void StoreChanges::schedule()
{
    if (m_pending)
        return;
    m_pending = true;
    QMetaObject::invokeMethod(this, &StoreChanges::run, Qt::QueuedConnection);
}

void StoreChanges::flush()
{
    run();
}

void StoreChanges::run()
{
    // A flush ran the update already: the queued call finds nothing to do.
    if (!m_pending)
        return;
    // Cleared before the update runs, so a change raised by the update itself queues another run.
    m_pending = false;
    if (m_update)
        m_update();
}
