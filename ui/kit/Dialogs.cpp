#include "ui/kit/Dialogs.h"

#include "ui/kit/Widgets.h"
#include "platform/Localization.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QLocale>
#include <QStyledItemDelegate>
#include <QGridLayout>
#include <QLabel>

namespace Dialogs {

namespace {

// Qt's file model formats dates by the system's locale, not the default one.
class FileListDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (const std::optional<QString> text = fileListText(index))
            option->text = *text;
    }
};

} // namespace

std::optional<QString> fileListText(const QModelIndex& index)
{
    const auto* files = qobject_cast<const QFileSystemModel*>(index.model());
    if (!files)
        return std::nullopt;
    // The columns of QFileSystemModel: name, size, kind, modified.
    if (index.column() == 3)
        return QLocale().toString(files->lastModified(index), QLocale::ShortFormat);
    if (index.column() == 2 && files->isDir(index))
        return L("文件夹");
    return std::nullopt;
}

void preferOwnDialog(QFileDialog& dialog)
{
#ifndef Q_OS_MACOS
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setItemDelegate(new FileListDelegate(&dialog));
    // Qt's chooser lists folders on a thread of its own, but asks some things
    // on the window's: a folder's own icon (read from a file inside it as its
    // entry is made), and each folder it enters to watch it for changes. On a
    // drive that stops answering either holds the window; without them a
    // folder shows the usual icon and is listed again when entered.
    dialog.setOption(QFileDialog::DontUseCustomDirectoryIcons, true);
    if (auto* files = dialog.findChild<QFileSystemModel*>())
        files->setOption(QFileSystemModel::DontWatchForChanges, true);
#else
    Q_UNUSED(dialog);
#endif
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
