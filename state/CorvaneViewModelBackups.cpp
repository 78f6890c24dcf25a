// Account scope rules and the configuration backup in every archive location.
#include "state/CorvaneViewModel.h"

#include "platform/Preferences.h"
#include "platform/Tasks.h"
#include "state/ArchiveRoots.h"
#include "state/ConfigurationBackups.h"
#include "state/RememberedRoots.h"

#include <QVariantMap>

ArchiveScope CorvaneViewModel::archiveAccountScope(const ArchivedEmailRecord& record) const
{
    return ArchiveAccountScope::scopeWithRules(record, m_availableAccounts, m_archiveAccountMergeRules);
}

void CorvaneViewModel::saveArchiveAccountMergeRules(const QHash<QString, QString>& rules)
{
    publish(m_archiveAccountMergeRules, rules, &CorvaneViewModel::archiveAccountMergeRulesChanged);
    QVariantMap stored;
    for (auto it = rules.cbegin(); it != rules.cend(); ++it)
        stored.insert(it.key(), it.value());
    preferences().setValue(QLatin1String(archiveAccountMergeRulesKey), stored);
    writeConfigBackupToArchiveFolders();
}

void CorvaneViewModel::setArchiveAccountAddressCollection(const QStringList& baseKeys, const QStringList& addresses,
                                                          const QString& displayName)
{
    static const QString addressPrefix = QStringLiteral("email:");
    const QString name = displayName.trimmed();
    QHash<QString, QString> rules = m_archiveAccountMergeRules;
    // The group the keys belonged to until now, and the one they join: the
    // address rules of both are replaced by the addresses given.
    QSet<QString> groups{name};
    for (const QString& key : baseKeys) {
        const QString former = rules.value(key);
        if (!former.isEmpty())
            groups.insert(former);
    }
    for (auto it = rules.begin(); it != rules.end();) {
        if (it.key().startsWith(addressPrefix) && groups.contains(it.value()))
            it = rules.erase(it);
        else
            ++it;
    }
    for (const QString& key : baseKeys) {
        if (key.isEmpty())
            continue;
        // A key rule without a name groups nothing: it is left out.
        if (name.isEmpty())
            rules.remove(key);
        else
            rules.insert(key, name);
    }
    for (const QString& address : normalizedArchiveEmailAddresses(addresses))
        rules.insert(addressPrefix + address, name);
    saveArchiveAccountMergeRules(rules);
}

CorvaneConfigBackup CorvaneViewModel::currentConfigBackup() const
{
    return ConfigurationBackups::currentConfigBackup(m_archiveAccountMergeRules, m_selectedAccountPrefixes, now(),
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
    QVariantMap rules;
    for (auto it = application.rules.cbegin(); it != application.rules.cend(); ++it)
        rules.insert(it.key(), it.value());
    publish(m_archiveAccountMergeRules, application.rules, &CorvaneViewModel::archiveAccountMergeRulesChanged);
    preferences().setValue(QLatin1String(archiveAccountMergeRulesKey), rules);
    setSelectedAccountPrefixes(application.selectedAccountPrefixes);
    loadEmailArchiveIndex(true);
    return true;
}

void CorvaneViewModel::offerConfigBackupOnFreshLaunch(std::function<void(CorvaneConfigBackup)> onFound)
{
    m_destinations->offerConfigBackupOnFreshLaunch(!m_archiveAccountMergeRules.isEmpty(), std::move(onFound));
}

QStringList CorvaneViewModel::discoverArchiveRoots(const QString& home)
{
    return ArchiveRoots::discoverArchiveRoots(home);
}
