#pragma once

#include <QString>

#include <functional>
#include <optional>

// Opens the folders named by links of the application's own scheme,
// "brisklet://open?path=<percent-encoded absolute folder path>". Such a link can
// come from any web page or document, so only an existing folder named by an
// absolute path is accepted, and it is only shown in the file manager: nothing
// named by a link is ever opened with an application or run.
namespace CorvaneURLHandler {

inline constexpr const char* scheme = "brisklet";

// The canonical path of the folder the link names; absent for a link of
// another scheme or host, without a first non-empty "path" item, with a
// relative path, or naming something that is not an existing folder.
std::optional<QString> folderToShow(const QString& url);

// Shows the folder of an accepted link; true when one was shown. The default
// shower hands the folder to the desktop's file manager.
using FolderShower = std::function<bool(const QString& folder)>;
bool open(const QString& url, const FolderShower& show = {});

// What became of a link: refused (nothing named by it is touched), shown,
// accepted but the desktop could not show its folder, well formed but nothing
// is at its path, or something that is no folder is there (a file, a device;
// `folder` then names the path, as the link spells it).
struct Opened {
    enum class Outcome { refused, shown, notShown, missing, notAFolder };
    Outcome outcome = Outcome::refused;
    QString folder;
};
Opened openLink(const QString& url, const FolderShower& show = {});

// An alert's title and text about a link's folder: one the desktop could not
// show, one that is not there, or a path where something else than a folder is.
struct LinkAlert {
    QString title;
    QString text;
};
LinkAlert notShownAlert(const QString& folder);
LinkAlert missingFolderAlert(const QString& folder);
LinkAlert notAFolderAlert(const QString& path);

// The desktop's file manager showing the folder.
bool showFolderInFileManager(const QString& folder);

} // namespace CorvaneURLHandler
