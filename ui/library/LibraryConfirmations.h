#pragma once

#include "records/CorvaneModels.h"
#include "ui/library/LibraryConfirmationRules.h"

#include <QString>

#include <functional>
#include <optional>

class AlertSheet;
class DestinationsStore;
class LibraryStore;
class PresenceStore;
class QWidget;

// The library page's confirmations and alerts, and the notice shown for a
// message whose location or files are gone. The changes go through the
// library store, which holds the location's lock, saves its index first and
// touches only a copy inside its root.
namespace LibraryConfirmations {

// Asks before deleting the copy, with the stronger wording when it is the
// last one. The sheet opens at once; whether another location holds a copy
// is read off the window's thread (PresenceStore::checkLastCopy), and until
// that is known the sheet says it is checking, offers no deletion and its
// "lastCopy" property is unset. `beforeDelete` runs once the user confirmed,
// before the store is asked (the page clears its selection there). Returns
// the alert (shown).
AlertSheet* confirmDelete(QWidget* parent, LibraryStore& library, const DestinationsStore& destinations,
                          const PresenceStore& presence, const ArchivedEntry& entry,
                          std::function<void()> beforeDelete = {});

// Asks before forgetting a location; on confirmation the library forgets it
// only when its folder or its files are gone after all (looked at off the
// window's thread).
AlertSheet* confirmForget(QWidget* parent, LibraryStore& library,
                          const LibraryConfirmationRules::ForgetLocationTarget& target);

// The two error alerts of the detail header's actions, their text verbatim.
AlertSheet* showLocateOriginalError(QWidget* parent, const QString& text);
AlertSheet* showOpenArchiveError(QWidget* parent, const QString& text);
// The file manager did not show the archived copy: where the file is.
AlertSheet* showRevealArchiveError(QWidget* parent, const QString& text);

// The notice in place of the body: why the message's files are not there and
// a button that asks to forget the location (`forget` opens the confirmation).
// `which`: why, as the facts the page follows say (nothing here looks at the
// disk); a location whose drive does not answer gets no button.
QWidget* missingLocationNotice(const DestinationsStore& destinations, const QString& root,
                               LibraryConfirmationRules::LocationNoticeCase which,
                               std::function<void(const LibraryConfirmationRules::ForgetLocationTarget&)> forget,
                               QWidget* parent = nullptr);

} // namespace LibraryConfirmations
