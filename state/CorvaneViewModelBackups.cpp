// What a configuration backup holds, and the backup in every archive location.
#include "state/CorvaneViewModel.h"

#include "platform/Preferences.h"
#include "platform/Tasks.h"
#include "state/ArchiveRoots.h"
#include "state/ConfigurationBackups.h"
#include "state/RememberedRoots.h"

#include <QVariantMap>

CorvaneConfigBackup CorvaneViewModel::currentConfigBackup() const
{
    return ConfigurationBackups::currentConfigBackup(m_library->archiveAccountMergeRules(), m_selectedAccountPrefixes, now(),
                                                     &preferences());
}

std::optional<QString> CorvaneViewModel::exportConfigBackup(const QString& path) const
{
    return ConfigurationBackups::writeBackupFile(path, currentConfigBackup());
}

ConfigurationBackups::FileRead CorvaneViewModel::readConfigBackupFile(const QString& path) const
{
    return ConfigurationBackups::readBackupFile(path);
}

void CorvaneViewModel::writeConfigBackupToArchiveFolders()
{
    m_destinations->writeConfigBackup(currentConfigBackup());
}

bool CorvaneViewModel::applyConfigBackup(const CorvaneConfigBackup& backup, bool confirmed)
{
    if (!confirmed)
        return false;
    const ConfigurationBackups::Application application = m_destinations->applyConfigBackup(backup);
    m_library->adoptArchiveAccountMergeRules(application.rules);
    setSelectedAccountPrefixes(application.selectedAccountPrefixes);
    loadEmailArchiveIndex(true);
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
