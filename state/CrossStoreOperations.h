#pragma once

#include "records/CorvaneConfigBackup.h"
#include "state/StateJobs.h"
#include "state/destinations/ConfigurationBackups.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class DestinationsStore;
class LibraryStore;
class ScanStore;

// What a page asks for that more than one store takes part in: loading the
// library after the remembered roots are read again, and the configuration
// backups, whose settings come from three stores. A page that shows one
// store calls that store; it calls this object only for these. GUI thread
// only; the state object makes it with the stores and keeps it beside them.
class CrossStoreOperations final : public QObject {
    Q_OBJECT

public:
    struct Stores {
        ScanStore& scan;
        DestinationsStore& destinations;
        LibraryStore& library;
    };
    CrossStoreOperations(Stores stores, std::function<QDateTime()> now, QObject* parent = nullptr);
    ~CrossStoreOperations() override;

    // Jobs whose result has not been applied or dropped yet.
    int runningJobCount() const { return m_jobs.runningCount(); }

    // Reads every location's index again (only when something changed,
    // unless forced), once the roots remembered in the preferences are read
    // again: they may have been written without the destinations store.
    void loadEmailArchiveIndex(bool force);

    // The settings of the moment: the destination and roots, the account
    // merge rules and the accounts chosen for scanning.
    CorvaneConfigBackup currentConfigBackup() const;
    // Into every archive folder, as each carries the settings that made it.
    void writeConfigBackupToArchiveFolders();
    // The export command: none when written, else why not.
    std::optional<QString> exportConfigBackup(const QString& path) const;
    // Applies a backup only with the user's confirmation (the dialog shows the
    // destination path and every root); false when nothing is applied. The
    // roots are looked at on the utility pool; the settings change and `done`
    // hears what was applied on the window's thread afterwards.
    bool applyConfigBackup(const CorvaneConfigBackup& backup, bool confirmed,
                           std::function<void(const ConfigurationBackups::Application&)> done = {});
    // On a launch without settings, the backup found in an archive folder.
    void offerConfigBackupOnFreshLaunch(std::function<void(CorvaneConfigBackup)> onFound);

    // A scan or its cache left something to show: a list, statistics or a count.
    bool hasScanDisplayData() const;

private:
    Stores m_stores;
    std::function<QDateTime()> m_now;
    StateJobs::JobHost m_jobs {this};
};
