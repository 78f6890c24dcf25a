/*
 * Helpers that drive a window and picture it from the GUI thread. The waits keep the event loop
 * running, so queued work and repaints go on between a click and its picture. A path gate can also
 * stall worker threads that ask about one folder until it is released.
 */
#include "ShotsKit.h"

#include "platform/PathQuestions.h"

#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QTest>
#include <QThread>

#include <cstdio>

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// The window (its sheets and alerts are drawn inside it) with its
// window-modal dialogs (file choosers) drawn over it, centred at the top.
QImage compose(QWidget* window)
{
    QImage image = window->grab().toImage();
    QPainter painter(&image);
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(top);
        if (!dialog || !dialog->isVisible() || dialog->parentWidget() == nullptr || dialog->parentWidget()->window() != window)
            continue;
        painter.fillRect(image.rect(), QColor(0, 0, 0, 40));
        const QImage sheet = dialog->grab().toImage();
        // A 400-wide sheet on a 1000-wide image starts at x = 300.
        const QPoint at((image.width() - sheet.width()) / 2, 28);
        painter.fillRect(QRect(at + QPoint(2, 4), sheet.size()), QColor(0, 0, 0, 40));
        painter.drawImage(at, sheet);
    }
    return image;
}

void settle(int ms)
{
    QTest::qWait(ms);
}

HungDrive::HungDrive(QString folder)
    : m_folder(std::move(folder))
{
    Platform::setPathGateForTests([this](const QString& path) {
        // The added slash keeps siblings out: for /a/b, /a/b/c matches but /a/bc does not.
        if (path != m_folder && !path.startsWith(m_folder + u'/'))
            return;
        // Blocking here would stop the event loop that the waits depend on, so this thread is
        // reported and let through.
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            std::fprintf(stderr, "tw-shots: the window's thread asked the drive about %s\n", qPrintable(path));
            return;
        }
        std::unique_lock lock(m_mutex);
        m_answered.wait(lock, [this] { return !m_hung; });
    });
}

HungDrive::~HungDrive()
{
    // Threads still waiting sleep on this object's mutex and condition, so they are woken before
    // its members go.
    release();
    Platform::setPathGateForTests(nullptr);
}

void HungDrive::release()
{
    {
        const std::lock_guard lock(m_mutex);
        m_hung = false;
    }
    m_answered.notify_all();
}
