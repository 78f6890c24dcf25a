#include "ui/shell/MainWindow.h"

#include "platform/Localization.h"

#include <QLabel>

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(L("Brisklet"));
    auto* placeholder = new QLabel(this);
    placeholder->setObjectName(QStringLiteral("contentPlaceholder"));
    placeholder->setMinimumSize(minimumContentWidth, minimumContentHeight);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
    resize(defaultWidth, defaultHeight);
}
