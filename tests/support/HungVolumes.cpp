#include "support/HungVolumes.h"

#include "platform/Tasks.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>

#include <memory>

HungVolumes::HungVolumes(const QString& hungFolder)
    : m_folder(hungFolder)
{
    auto fake = std::make_unique<Platform::FakeVolumes>();
    fake->flags = Platform::VolumeFlags {false, false, true};
    fake->fileSystem = QStringLiteral("nfs");
    fake->probe = [this](const QString& path) { question(path); };
    Platform::setVolumes(std::move(fake));
}

HungVolumes::~HungVolumes()
{
    release();
    Tasks::userPool().waitForDone();
    Tasks::utilityPool().waitForDone();
    Platform::setVolumes(nullptr);
}

void HungVolumes::question(const QString& path)
{
    if (path != m_folder && !path.startsWith(m_folder + u'/'))
        return;
    std::unique_lock lock(m_mutex);
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        m_windowThread << path;
        return;
    }
    ++m_held;
    m_released.wait(lock, [this] { return m_open; });
}

bool HungVolumes::waitUntilHeld(int limitMs) const
{
    QDeadlineTimer deadline(limitMs);
    while (!deadline.hasExpired()) {
        if (heldCount() > 0)
            return true;
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return heldCount() > 0;
}

void HungVolumes::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
    }
    m_released.notify_all();
}

int HungVolumes::heldCount() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

QStringList HungVolumes::windowThreadQuestions() const
{
    std::lock_guard lock(m_mutex);
    return m_windowThread;
}
