/*
 * Keeps at most one non-modal dialog alive for a view and runs a callback once it has closed.
 * Closing, by the user or by code, ends in the dialog's finished signal, whose handler forgets the
 * window, schedules its deletion and then calls the callback. Until that signal arrives the window
 * still counts as open.
 */
#include "ui/kit/FloatingWindowHost.h"

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

FloatingWindowHost::FloatingWindowHost(QWidget* owner, QObject* parent)
    : QObject(parent)
    , m_owner(owner)
{
}

FloatingWindowHost::~FloatingWindowHost()
{
    // The dialog is a child of the owner, so Qt may already have deleted it; the QPointer is then
    // null.
    if (m_window)
        delete m_window.data();
}

void FloatingWindowHost::open(const QString& title, const QSize& size, std::function<void()> onClose,
                              const std::function<QWidget*()>& content)
{
    if (m_window) {
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
        return;
    }
    m_onClose = std::move(onClose);
    auto* window = new QDialog(m_owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                                            | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    window->setObjectName(QStringLiteral("floatingWindow"));
    window->setWindowTitle(title);
    window->setModal(false);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content());
    window->resize(size);
    if (m_owner) {
        const QRect frame = m_owner->window()->frameGeometry();
        // Centres over the owner's top-level window: a size of 400 by 300 puts the corner 200 left
        // of and 150 above its centre.
        window->move(frame.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    connect(window, &QDialog::finished, this, &FloatingWindowHost::windowClosed);
    m_window = window;
    window->show();
    window->raise();
    window->activateWindow();
}

void FloatingWindowHost::close()
{
    if (!m_window)
        return;
    // An alert or sheet over the window goes with it.
    for (QDialog* sheet : m_window->findChildren<QDialog*>()) {
        if (sheet->isVisible())
            sheet->reject();
    }
    m_window->hide();
    QPointer<FloatingWindowHost> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->m_window)
            self->m_window->done(QDialog::Rejected);
    });
}

void FloatingWindowHost::windowClosed()
{
    QPointer<QDialog> closed = m_window;
    m_window = nullptr;
    // Both fields are emptied before the action runs, so an action that calls open() gets a new
    // window and keeps its new callback.
    auto action = std::exchange(m_onClose, nullptr);
    if (closed)
        closed->deleteLater();
    if (action)
        action();
}

QDialog* FloatingWindowHost::window() const
{
    return m_window;
}

bool FloatingWindowHost::hasWindow() const
{
    return m_window != nullptr;
}
