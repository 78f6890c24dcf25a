#pragma once

#include <QString>

#include <functional>
#include <optional>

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
    refused, // a path that does not resolve to an .eml inside its root
    desktopFailed, // the desktop could not open the file
};

// None when the desktop was asked and said yes; else why not. Blocks until
// the desktop's opener answers.
std::optional<OpenFailure> openLocalCopy(const ArchivedEmailRecord& record, const QString& rootPath);
// The window's form: the answer comes on the window's event loop, so a slow
// opener never holds the window.
void openLocalCopy(const ArchivedEmailRecord& record, const QString& rootPath,
                   std::function<void(std::optional<OpenFailure>)> done);

// Making a copy in a cloud folder local before it is opened.
enum class CloudFetch { ready, missing, unavailable, cancelled };
using CloudFetcher = std::function<void(const QString& path, std::function<void(CloudFetch)> done)>;
// Answers at once: ready when the file exists, missing when neither it nor
// its cloud placeholder does, unavailable while only the placeholder is there.
CloudFetcher immediateCloudFetcher();

// The alert of a failed opening and its text. `filePath` is the copy's path,
// named where the desktop could not open it so the user can find the file.
QString openErrorTitle();
QString openErrorText(OpenFailure failure, const std::optional<QString>& cloudName, const QString& filePath = {});

// The desktop has no file manager that showed the copy: where the file is.
QString revealErrorTitle();
QString revealErrorText(const QString& filePath);

} // namespace LibraryOpenAction
