#pragma once

#include "records/CorvaneModels.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The texts and decisions of the library's confirmations and of the notice
// shown for a message whose location or files are gone. No widgets.
namespace LibraryConfirmationRules {

struct Confirmation {
    QString title;
    QString message;
    QString confirmButton;
    bool destructive = true;
};

// The delete confirmation; for the last copy it says that the message is then
// gone for good (or may be, while the original's presence is not known), with
// a stronger button.
// `notAnswering`: the other locations whose drives did not answer in time
// (by name), which may hold a copy that could not be read.
Confirmation deleteConfirmation(bool lastCopy,
                                ArchivedOriginalPresenceStatus originalStatus = ArchivedOriginalPresenceStatus::missing,
                                const QStringList& notAnswering = {});
// The same confirmation while the other locations' copies are still being
// read (LastCopyCheck): it says so, naming the locations once the reading
// takes longer than a moment (`reading`), and offers no deletion yet.
Confirmation checkingCopiesConfirmation(const QStringList& reading);

struct ForgetLocationTarget {
    QString rootPath;
    QString title;
    bool operator==(const ForgetLocationTarget&) const = default;
};
// Named by the location's display name, or the root's last path component
// when no location with that root is known.
ForgetLocationTarget forgetTarget(const QString& root, const std::optional<ArchiveLocation>& location);
Confirmation forgetConfirmation(const ForgetLocationTarget& target);
// Confirmed: forget only a location whose folder is gone or whose files are.
bool shouldForget(bool rootExists, bool contentMissing);

// Why the detail pane shows the notice in place of the body.
enum class LocationNoticeCase {
    folderMissing, // the location's folder is not where it was
    contentMissing, // the folder is there, its archived files are not
    notAnswering, // the drive that holds it did not answer the library's last load
};

struct MissingLocationNotice {
    QString title;
    QString symbol;
    QString description; // names the folder by its path: the drive to plug back in
    QString button; // empty: there is nothing to forget yet
};
MissingLocationNotice missingLocationNotice(LocationNoticeCase which, const QString& rootPath);

// Whether the detail pane shows that notice instead of the body, as the
// library's last load found the location and the window's last look at the
// folders found its folder (nothing is looked at here): its drive did not
// answer, it is a cloud or local location that is not connected (a drive
// that is not plugged in has the body's own "connect the drive" state), its
// folder is there with not one of its files, or the folder of a connected
// location has gone since the load.
bool showsMissingLocationNotice(bool answering, bool connected, bool removable, bool contentMissing, bool folderGone);

} // namespace LibraryConfirmationRules
