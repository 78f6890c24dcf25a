#include "ui/kit/Dialogs.h"

#include "ui/kit/Widgets.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>

namespace Dialogs {

void preferOwnDialog(QFileDialog& dialog)
{
#ifndef Q_OS_MACOS
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
#else
    Q_UNUSED(dialog);
#endif
}

QString startFolder(const std::optional<QString>& folder, const QString& fallback)
{
    // A relative path would resolve against whatever folder the program runs in.
    if (!folder || folder->isEmpty() || QDir::isRelativePath(*folder))
        return fallback;
    QString path = QDir::cleanPath(*folder);
    while (!path.isEmpty()) {
        if (QFileInfo(path).isDir())
            return path;
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            break;
        path = parent;
    }
    return fallback;
}

QFileDialog* folderChooser(QWidget* parent, const QString& title, const QString& acceptText,
                           const QString& explanation, const QString& startFolder)
{
    auto* dialog = new QFileDialog(parent, title);
    dialog->setObjectName(QStringLiteral("folderChooser"));
    preferOwnDialog(*dialog);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, acceptText);
    dialog->setDirectory(startFolder);
    // Qt's own chooser has no place for a message: the explanation goes on a
    // first row above everything else of its grid.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
        struct Placed {
            QLayoutItem* item;
            int row, column, rowSpan, columnSpan;
        };
        QList<Placed> placed;
        for (int i = grid->count() - 1; i >= 0; --i) {
            Placed p {};
            grid->getItemPosition(i, &p.row, &p.column, &p.rowSpan, &p.columnSpan);
            p.item = grid->takeAt(i);
            placed.prepend(p);
        }
        const int columns = std::max(1, grid->columnCount());
        for (const Placed& p : placed)
            grid->addItem(p.item, p.row + 1, p.column, p.rowSpan, p.columnSpan);
        auto* text = Widgets::label(explanation, "callout", "secondary", dialog);
        text->setObjectName(QStringLiteral("folderChooserExplanation"));
        text->setWordWrap(true);
        grid->addWidget(text, 0, 0, 1, columns);
    } else {
        dialog->setToolTip(explanation);
    }
    return dialog;
}

} // namespace Dialogs
