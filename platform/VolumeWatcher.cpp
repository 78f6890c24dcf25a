/*
 * Turns periodic readings of the mounted volumes into mount and unmount signals. A timer tick
 * starts a reading on the utility pool, the set of paths is queued back to the main thread, and
 * there it is compared with the previous set. The flag and the last reading are touched only on
 * the main thread, so they need no lock.
 */
#include "platform/VolumeWatcher.h"

#include "platform/Tasks.h"
#include "platform/Volumes.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace Platform {

VolumeWatcher::VolumeWatcher(std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent)
{
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, &VolumeWatcher::poll);
    m_timer.start();
    poll();
}

VolumeWatcher::~VolumeWatcher() = default;

void VolumeWatcher::poll()
{
    // A tick that falls within a slow reading is skipped, so hung drives do not pile up readings.
    if (m_polling)
        return;
    m_polling = true;
    // The reading is handed back through the application object, which
    // outlives the watcher; the guard is checked on the main thread, where
    // the watcher lives.
    QPointer<VolumeWatcher> guard(this);
    Tasks::start(Tasks::utilityPool(), [guard]() {
        QSet<QString> mounted;
        for (const MountedVolume& volume : volumes().mountedVolumes())
            mounted.insert(volume.path);
        QCoreApplication* application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(
            application,
            [guard, mounted = std::move(mounted)]() {
                if (guard)
                    guard->compare(mounted);
            },
            Qt::QueuedConnection);
    });
}

void VolumeWatcher::compare(const QSet<QString>& mounted)
{
    m_polling = false;
    // With {A, B} known and {B, C} read, C is announced as mounted, then A as unmounted.
    const std::optional<QSet<QString>> known = std::exchange(m_known, mounted);
    if (!known)
        return;
    for (const QString& path : mounted) {
        if (!known->contains(path))
            emit volumeMounted(path);
    }
    for (const QString& path : *known) {
        if (!mounted.contains(path))
            emit volumeUnmounted(path);
    }
}

} // namespace Platform
