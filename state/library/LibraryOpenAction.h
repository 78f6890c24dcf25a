#pragma once

#include "platform/Stoppable.h"

#include <QString>

#include <optional>
#include <variant>

struct ArchivedEmailRecord;

// Opening an archived copy with the desktop's default application, and what
// the window says when that or showing it in the file manager fails. The
// copy must resolve inside its location to a regular ".eml" file; a missing
// file, a refused path and a desktop that could not open it are each
// reported, never passed over in silence. Every page that opens or shows a
// copy says the same.
namespace LibraryOpenAction {

// Why an opening failed.
enum class OpenFailure {
    cloudMissing, // file and placeholder gone from the cloud folder
    cloudUnavailable, // the cloud did not deliver the file in time
    missing, // a local copy that is no longer there
    locationGone, // the folder of its location is no longer there
    refused, // a path that does not resolve to an .eml inside its root
    desktopFailed, // the desktop could not open the file
};

// None when the desktop was asked and said yes; else why not. Blocks until
// the desktop's opener answers.
std::optional<OpenFailure> openLocalCopy(const ArchivedEmailRecord& record, const QString& rootPath);

// The path of the copy to hand to the desktop, or why there is none. Every
// answer asks the drive (a copy in a cloud folder is fetched first, until
// the drive delivers it or gives up), so it is worked out on a pool thread,
// never the window's. Stopped when control's stop came first.
using CopyToOpen = std::variant<QString, OpenFailure>;
Tasks::Stoppable<CopyToOpen> copyToOpen(const ArchivedEmailRecord& record, const QString& rootPath,
                                        const Tasks::Control& control = {});

// The alert of a failed opening and its text. `filePath` is the copy's path,
// named where the desktop could not open it so the user can find the file.
QString openErrorTitle();
QString openErrorText(OpenFailure failure, const std::optional<QString>& cloudName, const QString& filePath = {});

// The desktop has no file manager that showed the copy: where the file is.
QString revealErrorTitle();
QString revealErrorText(const QString& filePath);

} // namespace LibraryOpenAction
