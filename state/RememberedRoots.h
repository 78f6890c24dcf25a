#pragma once

#include "platform/PreferenceKeys.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace Platform {
class Preferences;
}

// The two preference lists that archive locations outlive a run in: the
// remembered roots, which every library load reads, and the forgotten roots,
// which the user removed and which discovery must not bring back on its own.
// Each list is read, changed and written back as a whole under one lock, so
// the library load's background pass and the GUI thread never lose an update.
namespace RememberedRoots {

inline constexpr const char* knownLocationsKey = PreferenceKeys::knownLocations;
inline constexpr const char* forgottenLocationsKey = PreferenceKeys::forgottenLocations;
inline constexpr const char* transferDestinationKey = PreferenceKeys::transferDestination;
inline constexpr const char* accountMergeRulesKey = PreferenceKeys::accountMergeRules;
// The roots this installation archives into (every destination it was given),
// as against roots of other installations that discovery finds.
inline constexpr const char* ownArchiveRootsKey = PreferenceKeys::ownArchiveRoots;

// Every function works on the given preferences, the application's when none
// is given.

// A string array preference; empty when absent or of another shape.
QStringList stringList(const char* key, Platform::Preferences* preferences = nullptr);
void setStringList(const char* key, const QStringList& values, Platform::Preferences* preferences = nullptr);
// A non-empty string preference, else none.
std::optional<QString> string(const char* key, Platform::Preferences* preferences = nullptr);

QStringList knownLocationRoots(Platform::Preferences* preferences = nullptr);
void setKnownLocationRoots(const QStringList& roots, Platform::Preferences* preferences = nullptr);
QStringList forgottenLocationRoots(Platform::Preferences* preferences = nullptr);

// Canonical path removed from the forgotten roots, then appended to the known
// roots unless listed there already.
void rememberLocation(const QString& path, Platform::Preferences* preferences = nullptr);
// Canonical path appended to the forgotten roots unless listed already.
void markLocationForgotten(const QString& path, Platform::Preferences* preferences = nullptr);
QStringList ownArchiveRoots(Platform::Preferences* preferences = nullptr);
// Canonical path appended to the own roots unless listed already.
void rememberOwnArchiveRoot(const QString& path, Platform::Preferences* preferences = nullptr);
// Every entry equal to the canonical path removed; nothing written when none is.
void unforgetLocation(const QString& path, Platform::Preferences* preferences = nullptr);
bool isForgottenLocation(const QString& path, Platform::Preferences* preferences = nullptr);
// Known roots whose canonical path differs from the canonical form of `path`.
void removeKnownLocation(const QString& path, Platform::Preferences* preferences = nullptr);
// Appends the paths not yet listed (exact text), in their order.
void mergeKnownLocations(const QStringList& paths, Platform::Preferences* preferences = nullptr);

} // namespace RememberedRoots
