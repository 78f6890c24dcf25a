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
// on macOS, the XDG data folder elsewhere ($XDG_DATA_HOME, or ~/.local/share
// of the user's own home: $HOME, never TARNWICK_HOME, whose store may be a
// copy or read-only). TARNWICK_APP_SUPPORT overrides it. With create true a
// missing folder is created (mode 0700); returns an empty string when it cannot
// be resolved or made.
QString applicationSupportDirectory(bool create);
void setApplicationSupportOverride(const QString& path);

// The mail home being read (homeDirectory()) as a folder name: the last part
// of its path and a digest of the whole canonical path, so two homes never
// share Tarnwick's files and a person can still tell them apart.
QString mailHomeKey();

// Where Tarnwick keeps its own files (caches, search databases) for the mail
// home it reads: "Tarnwick" in the Application Support folder on macOS and
// when that folder is overridden; elsewhere the mail home's own folder in
// "Tarnwick" of the XDG data folder, "<data>/Tarnwick/<mailHomeKey()>". Files
// that an earlier version kept for the same home (inside the mail home, or
// loose in "<data>/Tarnwick" for the user's own home) are brought along the
// first time it is resolved. With create true the folders that hold it are
// made (mode 0700), not the folder itself; empty when they cannot be.
QString applicationFolder(bool create);

// Where the diagnostic logs go: the application folder on macOS and when the
// Application Support folder is overridden; elsewhere the XDG state folder
// ($XDG_STATE_HOME or ~/.local/state), "<state>/Tarnwick/<mailHomeKey()>".
// Made like applicationFolder(create).
QString applicationLogFolder(bool create);

// The user's cache folder: "~/Library/Caches" on macOS, $XDG_CACHE_HOME or
// ~/.cache of the user's own home elsewhere; TARNWICK_CACHE overrides it.
// Not created here.
QString userCacheDirectory();
// An empty path clears the override.
void setUserCacheOverride(const QString& path);

// Where Tarnwick's own cached files for the mail home go: the user's cache
// folder on macOS and when it is overridden; elsewhere
// "<cache>/Tarnwick/<mailHomeKey()>". Made (mode 0700) when create is true;
// empty when it cannot be.
QString applicationCacheFolder(bool create);

// home + "Library/Mail", the mail client's store.
QString mailDirectory();

// The user's own documents folder (the desktop's, of the user's own home,
// never of TARNWICK_HOME, which may be a copy of another machine's): where a
// chooser of a folder to write into opens. The user's own home where there
// is none.
QString documentsDirectory();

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
// mode 0600: prefix + random text + suffix. Empty on failure, with the
// system's reason in `failure` when given (that of making the private folder
// when there is none).
QString createTemporaryFile(const QString& prefix, const QString& suffix, int* failure = nullptr);

} // namespace Platform
