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

// This copy is the last one: the original is no longer in the mail client and
// no other location holds the message.
bool isLastCopy(const ArchivedEntry& entry, const QList<ArchivedEntry>& allEntries,
                ArchivedOriginalPresenceStatus originalStatus);

// The delete confirmation; for the last copy it says that the message is then
// gone for good, with a stronger button.
Confirmation deleteConfirmation(bool lastCopy);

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

struct MissingLocationNotice {
    QString title;
    QString symbol;
    QString description;
    QString button;
};
MissingLocationNotice missingLocationNotice(bool rootExists);

// Whether the detail pane shows that notice instead of the body: a cloud or
// local location that is not connected (a drive that is not plugged in has
// the body's own "connect the drive" state), or a message whose file is gone
// together with every file of its location. The two file checks are asked
// only when needed, the location's in-full check only when the file is gone.
bool showsMissingLocationNotice(bool connected, bool removable, const std::function<bool()>& fileGone,
                                const std::function<bool()>& contentMissing);

} // namespace LibraryConfirmationRules
