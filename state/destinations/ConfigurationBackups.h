#pragma once

#include "records/CorvaneConfigBackup.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace Platform {
class Preferences;
}

// The settings backup "app-backup.json" that every archive location carries,
// so the settings survive a new installation: what it holds, where it is
// written, which found copy is offered, and what applying one changes.
namespace ConfigurationBackups {

inline constexpr const char* inFolderFileName = "app-backup.json";
// A backup holds a few paths and rules; a larger file is not one.
inline constexpr qint64 backupByteLimit = qint64(1) << 20;
// Nobody archives into more locations than this; a backup that lists more
// (hand-made, or made to stall the window) has the rest left out.
inline constexpr qsizetype maxBackupRoots = 1000;

// The settings of the moment: destination and known roots from the
// preferences, the given rules and accounts, version 1, exported `now`.
CorvaneConfigBackup currentConfigBackup(const QHash<QString, QString>& rules, const QSet<QString>& selectedAccountPrefixes,
                                        const QDateTime& now, Platform::Preferences* preferences = nullptr);

// The known roots this installation archives into (`ownRoots`, compared by
// canonical path), then the destination, each text once, in that order. A
// known root of another installation (an archive found on a plugged-in
// drive) keeps its own backup.
QStringList backupTargets(const QStringList& knownRoots, const QStringList& ownRoots,
                          const std::optional<QString>& destination);

// Writes the bytes atomically as "app-backup.json" into every target folder
// that exists (never creating one), replacing a link at that name rather than
// writing through it; a failed write skips that folder. Marks
// each probe and the end in the performance log. Returns the folders written.
QStringList writeBackupToFolders(const QByteArray& bytes, const QStringList& targets);

// Reads and decodes one backup file; throws on a read or decode failure, and
// for anything but a regular file of at most backupByteLimit bytes (a link, a
// FIFO, a device).
CorvaneConfigBackup readConfigBackup(const QString& path);

// Writes the backup as the whole file; none when written, else why not (in Chinese).
std::optional<QString> writeBackupFile(const QString& path, const CorvaneConfigBackup& backup);

// The newest backup among the folders (each path text once, in order; a
// later one wins only when strictly newer); none when no folder has a
// readable one.
std::optional<CorvaneConfigBackup> newestBackup(const QStringList& folders);

// What applying a backup changes, and what it leaves out. A backup comes
// from a folder anyone may write to, so a root is adopted only as an absolute
// path, and the destination only as an existing folder. Whatever can be
// restored is: a root that is not connected now (a drive that is unplugged)
// is remembered as such, and a destination missing here leaves the current
// one as it is.
struct Application {
    QStringList knownRoots;                  // the current ones, then the adopted ones not yet listed
    QStringList adoptedRoots;                // the backup's roots taken, each once, in its order
    QHash<QString, QString> rules;
    QSet<QString> selectedAccountPrefixes;
    std::optional<QString> destination;      // none: the current destination stays
    // What the user is told.
    QStringList disconnectedRoots;           // adopted, not connected now
    QStringList skippedRoots;                // left out: not an absolute path of a folder
    std::optional<QString> skippedDestination; // left out: no such folder here
    qsizetype rootsBeyondLimit = 0;           // left out: listed after maxBackupRoots others
};
// Asks the file system about every root (at most maxBackupRoots of them): call
// it off the window's thread, where a drive that does not answer stalls no one.
Application application(const CorvaneConfigBackup& backup, const QStringList& currentKnownRoots);

// The export and import commands' file: the backup it holds, or what is wrong
// with it (the view says so in its own words).
enum class FileProblem { unreadable, damaged };
struct FileRead {
    std::optional<CorvaneConfigBackup> backup;
    std::optional<FileProblem> problem;
    // What applying the backup would change, as the file system is now:
    // worked out beside the read (asking every root), for the confirmation.
    Application application;
};
// Reads the file and, for a backup, works out its application: call it off
// the window's thread.
FileRead readBackupFile(const QString& path);

// A folder the backup may name: absolute, existing, a directory.
bool isAdoptableFolder(const QString& path);
// A root the backup may name: an absolute path of a folder, or of nothing
// yet (a drive that is not plugged in).
bool isAdoptableRoot(const QString& path);

} // namespace ConfigurationBackups
