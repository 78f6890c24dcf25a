#include "support/HungFolder.h"

#include "platform/PathQuestions.h"
#include "platform/Tasks.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>

HungFolder::HungFolder(const QString& hungFolder)
    : m_folder(hungFolder)
{
    Platform::setPathGateForTests([this](const QString& path) { question(path); });
}

HungFolder::~HungFolder()
{
    release();
    Tasks::userPool().waitForDone();
    Tasks::utilityPool().waitForDone();
    Platform::setPathGateForTests(nullptr);
}

void HungFolder::question(const QString& path)
{
    if (path != m_folder && !path.startsWith(m_folder + u'/'))
        return;
    std::unique_lock lock(m_mutex);
    if (m_open)
        return;
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        m_windowThread << path;
        return;
    }
    ++m_held;
    m_released.wait(lock, [this] { return m_open; });
}

bool HungFolder::waitUntilHeld(int limitMs) const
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

void HungFolder::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
    }
    m_released.notify_all();
}

int HungFolder::heldCount() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

QStringList HungFolder::windowThreadQuestions() const
{
    std::lock_guard lock(m_mutex);
    return m_windowThread;
}
