#pragma once

#include <QString>

#include <optional>

class QFileDialog;
class QModelIndex;
class QWidget;

// The application's file and folder choosers.
namespace Dialogs {

// Qt's own chooser instead of the desktop's, except on macOS: it speaks
// Chinese with Qt's translations loaded, opens where it is told and can show
// an explanation, which a chooser handed to the desktop (a portal) may not.
// Its list of files also shows dates and kinds in Chinese. It reads no
// folder's own icon and watches no folder, which the window's thread would
// ask of the folder's drive.
void preferOwnDialog(QFileDialog& dialog);

// What Qt's own chooser shows in a file list cell, where it would otherwise
// follow the system's (often English) locale: the modified date in the
// default locale's short form, "文件夹" as a folder's kind. None for the other
// cells, and outside a file-system model.
std::optional<QString> fileListText(const QModelIndex& index);

// A modal chooser of one folder (new folders allowed) with a title, the text
// of its confirming button, and an explanation shown above the folder list.
// The caller runs it with exec() and owns it.
QFileDialog* folderChooser(QWidget* parent, const QString& title, const QString& acceptText,
                           const QString& explanation, const QString& startFolder);

} // namespace Dialogs
