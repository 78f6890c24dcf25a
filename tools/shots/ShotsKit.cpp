#include "ShotsKit.h"

#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QTest>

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

