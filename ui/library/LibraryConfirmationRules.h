#pragma once

#include "records/CorvaneModels.h"

#include <QList>
#include <QString>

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

// This copy may be the last one: the original is not known to be in the mail
// client (gone, or not checked yet), and no other location that can be read
// now holds the message. `holdsCopies` tells whether a location's copies can
// be read (connected, its files still there); without it every other
// location counts. `sameMessage` tells whether an entry of another location
// holds this entry's message (SameMessage::holdSameMessage): the same record
// id there may be another message.
bool isLastCopy(const ArchivedEntry& entry, const QList<ArchivedEntry>& allEntries,
                ArchivedOriginalPresenceStatus originalStatus,
                const std::function<bool(const QString& root)>& holdsCopies,
                const std::function<bool(const ArchivedEntry& other)>& sameMessage);

// The delete confirmation; for the last copy it says that the message is then
// gone for good (or may be, while the original's presence is not known), with
// a stronger button.
Confirmation deleteConfirmation(bool lastCopy,
                                ArchivedOriginalPresenceStatus originalStatus = ArchivedOriginalPresenceStatus::missing);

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
