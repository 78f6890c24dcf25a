#pragma once

#include <QString>

// Where the user's folders are. Everything that resolves a folder of the user
// goes through here, so tests and the sample store can point the whole
// application at another home with TARNWICK_HOME (or the setters below).
namespace Platform {

// The home folder of the logged-in user (TARNWICK_HOME when set).
QString homeDirectory();

// The home folder from the user database, not from $HOME, so a sandboxed or
// re-homed process still finds the user's own Library (TARNWICK_HOME when set).
QString realUserHomeDirectory();

// The login name of the user running the application.
QString loginName();

// An empty path clears the override.
void setHomeDirectoryOverride(const QString& path);

// The user domain's Application Support folder: "~/Library/Application Support"
// on macOS, the XDG data folder ($XDG_DATA_HOME or ~/.local/share) elsewhere.
// TARNWICK_APP_SUPPORT overrides it. With create true a missing folder is
// created (mode 0700); returns an empty string when it cannot be resolved or made.
QString applicationSupportDirectory(bool create);
void setApplicationSupportOverride(const QString& path);

// The user's cache folder: "~/Library/Caches" on macOS, $XDG_CACHE_HOME or
// ~/.cache elsewhere (under the overridable home); TARNWICK_CACHE overrides it.
// Not created here.
QString userCacheDirectory();
// An empty path clears the override.
void setUserCacheOverride(const QString& path);

// home + "Library/Mail", the mail client's store.
QString mailDirectory();

// The file the sample-store builder leaves in a home it made, so the window
// can say it shows sample mail (scripts/run.sh writes the same name).
inline constexpr char sampleHomeMarkName[] = ".tarnwick-sample-home";
// Whether the home is a sample home (holds the mark above).
bool isSampleHome();

// One private folder per process (mode 0700), made on first use and removed
// when the process ends. Empty when it cannot be made.
QString privateTemporaryDirectory();

// Removes the private temporary folder with what is in it now. For an exit
// that skips the usual clean-up at the end of the process.
void removePrivateTemporaryDirectory();

// Removes this user's private temporary folders in `parent` (the temporary
// folder) that no living process holds any more: left by a crash or a kill.
// Folders of other users, of running processes and anything else there stay.
// Returns how many were removed.
int removeStaleTemporaryDirectories(const QString& parent);

// A new, empty file in the private temporary folder, created exclusively with
// mode 0600: prefix + random text + suffix. Empty on failure.
QString createTemporaryFile(const QString& prefix, const QString& suffix);

} // namespace Platform
