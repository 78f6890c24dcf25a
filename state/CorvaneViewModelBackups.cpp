// Configuration backups: the state object composes the settings of the moment
// from its stores; the destinations store reads and writes every backup.
#include "state/CorvaneViewModel.h"

#include "platform/Tasks.h"
#include "state/ArchiveRoots.h"
#include "state/destinations/ConfigurationBackups.h"
#include "state/destinations/DestinationsStore.h"

CorvaneConfigBackup CorvaneViewModel::currentConfigBackup() const
{
    return m_destinations->configBackup(m_library->archiveAccountMergeRules(), m_scan->run().selectedAccountPrefixes(),
                                        now());
}

std::optional<QString> CorvaneViewModel::exportConfigBackup(const QString& path) const
{
    return m_destinations->exportConfigBackup(path, currentConfigBackup());
}

ConfigurationBackups::FileRead CorvaneViewModel::readConfigBackupFile(const QString& path) const
{
    return m_destinations->readConfigBackupFile(path);
}

void CorvaneViewModel::writeConfigBackupToArchiveFolders()
{
    m_destinations->writeConfigBackup(currentConfigBackup());
}

bool CorvaneViewModel::applyConfigBackup(const CorvaneConfigBackup& backup, bool confirmed,
                                         std::function<void(const ConfigurationBackups::Application&)> done)
{
    if (!confirmed)
        return false;
    // Every root is asked of the file system, and a drive that does not
    // answer must not stall the window.
    StateJobs::start(
        m_jobs, nullptr, Tasks::utilityPool(),
        [backup](StateJobs::JobContext&) { return ConfigurationBackups::application(backup, {}); },
        [this, done = std::move(done)](const ConfigurationBackups::Application& application) {
            m_destinations->adoptConfigBackup(application);
            m_library->adoptArchiveAccountMergeRules(application.rules);
            setSelectedAccountPrefixes(application.selectedAccountPrefixes);
            loadEmailArchiveIndex(true);
            if (done)
                done(application);
        });
    return true;
}

void CorvaneViewModel::offerConfigBackupOnFreshLaunch(std::function<void(CorvaneConfigBackup)> onFound)
{
    m_destinations->offerConfigBackupOnFreshLaunch(!m_library->archiveAccountMergeRules().isEmpty(), std::move(onFound));
}

QStringList CorvaneViewModel::discoverArchiveRoots(const QString& home)
{
    return ArchiveRoots::discoverArchiveRoots(home);
}
