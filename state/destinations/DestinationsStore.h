#pragma once

#include "records/CorvaneConfigBackup.h"
#include "records/CorvaneModels.h"
#include "state/ArchiveDestination.h"
#include "state/destinations/ConfigurationBackups.h"
#include "state/StateJobs.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace Platform {
class Preferences;
}

// Where the archive goes and where archives are: the destination, the
// remembered and forgotten roots, the listed locations with their kinds and
// connection states, the drives coming and going, and the configuration
// backup every location carries. GUI thread only.
//
// What the window says of folders on disk (the destination's state, whether a
// location's folder is there) is published here, looked at on the utility
// pool whenever the destination or the locations change and with every
// volume poll: a hung network or cloud mount holds that look, never the
// window. A look still running when a newer one starts is dropped.
//
// The store learns the locations a library load found from whoever loads the
// library (setArchiveLocations); what follows from its own changes (a
// destination folder made, a drive plugged in, connection states that
// flipped) it announces through signals, and whoever owns the library acts.
class DestinationsStore final : public QObject {
    Q_OBJECT

public:
    struct Setup {
        QString homeDirectory;
        // Null: the application's preferences.
        Platform::Preferences* preferences = nullptr;
        // How often the mounted volumes are read; 0: not watched.
        int volumePollIntervalMs = 0;
        // The mail store being read, which is never written into; empty:
        // homeDirectory + "/Library/Mail".
        QString mailRootPath;
    };
    explicit DestinationsStore(Setup setup, QObject* parent = nullptr);
    ~DestinationsStore() override;

    // Published values, each signalled only when it really changed.
    const std::optional<QString>& transferDestinationURL() const { return m_transferDestinationURL; }
    const QList<ArchiveLocation>& archiveLocations() const { return m_archiveLocations; }

    // The destination remembered in the preferences, shown even when its
    // drive is unplugged.
    void restoreTransferDestination();
    // The folder chosen becomes the destination, remembered, once it is
    // known not to lie inside the mail store being read; its folder is then
    // made on the user pool and destinationFolderReady() follows. That
    // question asks the folder's drive, which may not answer: it is asked on
    // the utility pool, and `answered` hears on the window's thread none when
    // the destination was set, else why the folder is refused (then nothing
    // changed). Until then destinationUnderCheck() names the folder. A newer
    // choice, or cancelDestinationCheck(), drops the answer of one still
    // being checked.
    using CheckAnswered = std::function<void(const std::optional<QString>& refusal)>;
    void setTransferDestination(const QString& path, CheckAnswered answered = {});
    // The folder the destination chooser opens at, found on the user pool
    // (the destination's drive may not answer, and the window must): the
    // destination or what is left of its path, else the user's documents
    // (never the mail home, nor a destination inside the mail store).
    // `found` hears it on the window's thread; a newer ask drops the answer
    // of one still under way.
    void findChooserStart(std::function<void(const QString& folder)> found);
    // The folder chosen whose check is under way; none without one.
    const std::optional<QString>& destinationUnderCheck() const { return m_destinationUnderCheck; }
    // The check under way is given up: its folder is not taken, and its
    // answer is never heard.
    void cancelDestinationCheck();
    // The mail store being read.
    const QString& mailRootPath() const { return m_mailRootPath; }
    // Why the destination cannot be archived into as the last look found it
    // (it lies inside the mail store); none while it can, or without one.
    std::optional<QString> destinationRefusal() const;
    // The destination as last looked at; until the first look at a new
    // destination only its cloud service is known and it counts as connected.
    const ArchiveDestination::Status& destinationStatus() const { return m_destinationStatus; }
    bool destinationConnected() const { return m_destinationStatus.connected; }
    std::optional<QString> destinationCloudName() const { return m_destinationStatus.cloudName; }
    std::optional<QString> destinationFilesystemName() const { return m_destinationStatus.filesystemName; }
    bool destinationOnInternalDisk() const { return m_destinationStatus.onInternalDisk; }
    // Whether a listed location's folder was there at the last look; none for
    // a root not looked at yet.
    std::optional<bool> rootPresent(const QString& rootPath) const;
    // Looks at the destination and the locations' folders again (off the
    // window's thread); the published values follow when the look ends.
    void refreshFolderStates();

    // Remembered roots, kept in the preferences; knownRootsChanged() follows
    // every real change made through this store.
    const QStringList& knownRoots() const { return m_knownRoots; }
    void rememberLocation(const QString& rootPath);
    void setKnownRoots(const QStringList& roots);
    // Reads the remembered roots from the preferences again, for a change
    // made there without this store.
    void refreshKnownRoots();
    // The root is marked forgotten and no longer remembered; when it is the
    // destination, there is no destination any more.
    void forgetRoot(const QString& rootPath);

    // Locations, as a library load or its snapshot listed them.
    void setArchiveLocations(QList<ArchiveLocation> locations);
    std::optional<ArchiveLocation> location(const QString& rootPath) const;
    // Tests each location's connection again, on the utility pool (a hung
    // mount holds that look, never the window); connectionStatesRefreshed()
    // follows when one flipped. Asked while a look runs, one more follows it.
    void refreshConnectionStates();
    // Drive mounts: both refresh the connection states; a mount also asks for
    // a library load (driveMounted()).
    void volumeMounted();
    void volumeUnmounted();

    // Configuration backups: every read and write of one goes through here.
    // The settings of the moment: the destination and roots this store
    // keeps, with the rules and accounts their owners give.
    CorvaneConfigBackup configBackup(const QHash<QString, QString>& rules, const QSet<QString>& selectedAccountPrefixes,
                                     const QDateTime& now) const;
    // The export command: the backup written as the whole file at path on
    // the user pool (the file's drive may not answer, and the window must);
    // `done` hears on the window's thread none when written, else why not (in
    // Chinese). A file whose export is still under way (compared by its path's
    // text) is not written a second time over it: false, nothing started, and
    // the running export's `done` is the one answer.
    bool exportConfigBackup(const QString& path, const CorvaneConfigBackup& backup,
                            std::function<void(const std::optional<QString>&)> done);
    // An export to that path is under way.
    bool configBackupExportPending(const QString& path) const;
    // The import command: the file read on the user pool; `done` hears on the
    // window's thread the backup it holds, or what is wrong with it (the view
    // words it). A newer read drops the answer of one still under way.
    void readConfigBackupFile(const QString& path, std::function<void(const ConfigurationBackups::FileRead&)> done);
    // Writes the backup into the roots this installation archives into (never
    // into another installation's archive found on a drive), on the utility
    // pool (the writes finish even when the store goes).
    void writeConfigBackup(const CorvaneConfigBackup& backup);
    // Adopts the backup's roots and destination; returns what it applied,
    // for the owner of the rules and the accounts.
    ConfigurationBackups::Application applyConfigBackup(const CorvaneConfigBackup& backup);
    // What application() worked out, adopted: cheap, on the window's thread.
    void adoptConfigBackup(const ConfigurationBackups::Application& application);
    // On a first start (no destination, no roots, and `hasOtherSettings`
    // false) looks for a backup among the discoverable roots on the utility
    // pool and hands the newest to onFound, with what applying it would
    // change as the file system is now.
    using BackupFound = std::function<void(CorvaneConfigBackup, const ConfigurationBackups::Application&)>;
    void offerConfigBackupOnFreshLaunch(bool hasOtherSettings, BackupFound onFound);

    int runningJobCount() const { return m_jobs.runningCount(); }

signals:
    void transferDestinationURLChanged();
    void destinationUnderCheckChanged();
    void destinationStatusChanged();
    void rootPresenceChanged();
    void archiveLocationsChanged();
    void knownRootsChanged();
    // The destination's folder was made (or exists): the library is loaded again.
    void destinationFolderReady();
    // Some location's connection state flipped.
    void connectionStatesRefreshed();
    void driveMounted();

private:
    Platform::Preferences& preferences() const;
    void setDestination(std::optional<QString> destination);
    // The chosen folder, found outside the mail store, made the destination.
    void takeTransferDestination(const QString& path);
    void watchVolumes();
    // A poll's look is skipped while one runs: a hung mount never piles them up.
    void lookAtFolders(bool evenWhileOneRuns);

    StateJobs::JobHost m_jobs{this};
    StateJobs::JobSlot m_destinationCheck;
    StateJobs::JobSlot m_folderLook;
    StateJobs::JobSlot m_connectionLook;
    StateJobs::JobSlot m_backupFileRead;
    StateJobs::JobSlot m_chooserStart;
    // The paths (cleaned) of the exports under way.
    QSet<QString> m_backupExports;
    bool m_connectionLookAgain = false;
    const Setup m_setup;
    const QString m_mailRootPath;
    std::optional<QString> m_transferDestinationURL;
    std::optional<QString> m_destinationUnderCheck;
    ArchiveDestination::Status m_destinationStatus;
    QHash<QString, bool> m_rootPresence;
    QStringList m_knownRoots;
    QList<ArchiveLocation> m_archiveLocations;
};
