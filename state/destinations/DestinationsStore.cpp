#include "state/destinations/DestinationsStore.h"

#include "platform/PathQuestions.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/SystemErrors.h"
#include "platform/Tasks.h"
#include "platform/VolumeWatcher.h"
#include "platform/Volumes.h"
#include "records/CorvaneLogs.h"
#include "state/ArchiveConnection.h"
#include "state/ArchiveDestination.h"
#include "state/ArchiveRoots.h"
#include "state/RememberedRoots.h"
#include "state/StoreField.h"

#include <QDir>
#include <QTimer>
#include <QVariant>

#include <utility>

DestinationsStore::DestinationsStore(Setup setup, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup))
    , m_mailRootPath(m_setup.mailRootPath.isEmpty()
                         ? QDir::cleanPath(m_setup.homeDirectory + QStringLiteral("/Library/Mail"))
                         : m_setup.mailRootPath)
    , m_knownRoots(RememberedRoots::knownLocationRoots(&preferences()))
{
    watchVolumes();
}

DestinationsStore::~DestinationsStore() = default;

Platform::Preferences& DestinationsStore::preferences() const
{
    return m_setup.preferences ? *m_setup.preferences : Platform::preferences();
}

void DestinationsStore::setDestination(std::optional<QString> destination)
{
    if (m_transferDestinationURL == destination)
        return;
    // What was seen of the old destination says nothing of the new one.
    StoreField::publish(this, m_destinationStatus, ArchiveDestination::uncheckedStatus(destination),
                        &DestinationsStore::destinationStatusChanged);
    StoreField::publish(this, m_transferDestinationURL, std::move(destination),
                        &DestinationsStore::transferDestinationURLChanged);
    lookAtFolders(true);
}

// ---------------------------------------------------------------------------
// The destination

void DestinationsStore::restoreTransferDestination()
{
    const QVariant stored = preferences().value(QLatin1String(RememberedRoots::transferDestinationKey));
    if (stored.typeId() != QMetaType::QString || stored.toString().isEmpty())
        return;
    // A folder that is gone (an unplugged drive) is restored all the same: the
    // destination bar shows it as not connected.
    const QString path = stored.toString();
    // One chosen inside the mail store, before such a folder was refused,
    // is restored too: the look at the folder finds it there, and the
    // window shows why it cannot be used.
    setDestination(path);
    rememberLocation(path);
    // A destination chosen before the own roots were kept is one too.
    RememberedRoots::rememberOwnArchiveRoot(path, &preferences());
}

void DestinationsStore::setTransferDestination(const QString& path, CheckAnswered answered)
{
    StoreField::publish(this, m_destinationUnderCheck, std::optional(path),
                        &DestinationsStore::destinationUnderCheckChanged);
    StateJobs::start(
        m_jobs, &m_destinationCheck, Tasks::utilityPool(),
        [path, mailRoot = m_mailRootPath](StateJobs::JobContext&) {
            // Only a look: the end of the process does not wait for a drive
            // that does not answer it.
            bool inside = false;
            Tasks::askingADrive([&] { inside = ArchiveDestination::insideMailStore(path, mailRoot); });
            return inside;
        },
        [this, path, answered = std::move(answered)](bool inside) {
            StoreField::publish(this, m_destinationUnderCheck, std::optional<QString>(),
                                &DestinationsStore::destinationUnderCheckChanged);
            std::optional<QString> refusal;
            if (inside)
                refusal = ArchiveDestination::insideMailStoreText(m_mailRootPath);
            else
                takeTransferDestination(path);
            if (answered)
                answered(refusal);
        });
}

void DestinationsStore::findChooserStart(std::function<void(const QString& folder)> found)
{
    // A destination the window refuses (inside the mail store) is no place
    // to begin looking for another.
    const std::optional<QString> current = destinationRefusal() ? std::nullopt : m_transferDestinationURL;
    StateJobs::start(
        m_jobs, &m_chooserStart, Tasks::userPool(),
        [current](StateJobs::JobContext&) {
            QString folder;
            Tasks::askingADrive([&] { folder = Platform::nearestFolder(current, Platform::documentsDirectory()); });
            return folder;
        },
        [found = std::move(found)](const QString& folder) { found(folder); });
}

void DestinationsStore::cancelDestinationCheck()
{
    m_destinationCheck.cancel();
    StoreField::publish(this, m_destinationUnderCheck, std::optional<QString>(),
                        &DestinationsStore::destinationUnderCheckChanged);
}

void DestinationsStore::takeTransferDestination(const QString& path)
{
    MailPerformanceLog::mark(QStringLiteral("[HangTrace] setTransferDestination begin ") + path);
    setDestination(path);
    preferences().setValue(QLatin1String(RememberedRoots::transferDestinationKey), path);
    rememberLocation(path);
    RememberedRoots::rememberOwnArchiveRoot(path, &preferences());
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [path](StateJobs::JobContext&) {
            MailPerformanceLog::mark(QStringLiteral("[HangTrace] setTransferDestination createDirectory begin(bg)"));
            (void)QDir().mkpath(path);
            MailPerformanceLog::mark(QStringLiteral("[HangTrace] setTransferDestination createDirectory end(bg)"));
        },
        [this]() {
            lookAtFolders(true);
            emit destinationFolderReady();
        });
    MailPerformanceLog::mark(QStringLiteral("[HangTrace] setTransferDestination end(main)"));
}

std::optional<QString> DestinationsStore::destinationRefusal() const
{
    if (!m_transferDestinationURL || !m_destinationStatus.insideMailStore)
        return std::nullopt;
    return ArchiveDestination::insideMailStoreText(m_mailRootPath);
}

std::optional<bool> DestinationsStore::rootPresent(const QString& rootPath) const
{
    const auto found = m_rootPresence.constFind(rootPath);
    if (found == m_rootPresence.cend())
        return std::nullopt;
    return *found;
}

void DestinationsStore::refreshFolderStates()
{
    lookAtFolders(true);
}

void DestinationsStore::lookAtFolders(bool evenWhileOneRuns)
{
    if (!evenWhileOneRuns && m_folderLook.isRunning())
        return;
    struct Seen {
        ArchiveDestination::Status status;
        QHash<QString, bool> presence;
    };
    QStringList roots;
    for (const ArchiveLocation& location : m_archiveLocations)
        roots << location.rootPath;
    StateJobs::start(
        m_jobs, &m_folderLook, Tasks::utilityPool(),
        [destination = m_transferDestinationURL, roots, mailRoot = m_mailRootPath](StateJobs::JobContext& job) {
            // Only looks: the end of the process does not wait for a drive
            // that does not answer them.
            Seen seen;
            Tasks::askingADrive([&] {
                seen.status = ArchiveDestination::status(destination, mailRoot);
                for (const QString& root : roots) {
                    if (job.stopRequested())
                        break;
                    seen.presence.insert(root, Platform::volumes().pathExists(root));
                }
            });
            return seen;
        },
        [this](Seen seen) {
            // Current by construction: a change of the destination or the
            // locations starts a newer look, which drops this one.
            StoreField::publish(this, m_destinationStatus, std::move(seen.status),
                                &DestinationsStore::destinationStatusChanged);
            StoreField::publish(this, m_rootPresence, std::move(seen.presence),
                                &DestinationsStore::rootPresenceChanged);
        });
}

// ---------------------------------------------------------------------------
// Remembered roots

void DestinationsStore::refreshKnownRoots()
{
    StoreField::publish(this, m_knownRoots, RememberedRoots::knownLocationRoots(&preferences()),
                        &DestinationsStore::knownRootsChanged);
}

void DestinationsStore::rememberLocation(const QString& rootPath)
{
    RememberedRoots::rememberLocation(rootPath, &preferences());
    refreshKnownRoots();
}

void DestinationsStore::setKnownRoots(const QStringList& roots)
{
    RememberedRoots::setKnownLocationRoots(roots, &preferences());
    refreshKnownRoots();
}

void DestinationsStore::forgetRoot(const QString& rootPath)
{
    const QString canonical = ArchiveRoots::canonicalPath(rootPath);
    RememberedRoots::markLocationForgotten(canonical, &preferences());
    RememberedRoots::removeKnownLocation(canonical, &preferences());
    refreshKnownRoots();
    if (m_transferDestinationURL && ArchiveRoots::canonicalPath(*m_transferDestinationURL) == canonical) {
        setDestination(std::nullopt);
        preferences().remove(QLatin1String(RememberedRoots::transferDestinationKey));
    }
}

// ---------------------------------------------------------------------------
// Locations and their connection states

void DestinationsStore::setArchiveLocations(QList<ArchiveLocation> locations)
{
    if (locations == m_archiveLocations)
        return;
    // A location whose connection flipped was seen again since the last look:
    // what that look said of its folder is forgotten until the next one.
    QHash<QString, bool> presence = m_rootPresence;
    for (const ArchiveLocation& location : std::as_const(locations)) {
        const std::optional<ArchiveLocation> before = this->location(location.rootPath);
        if (before && before->isConnected != location.isConnected)
            presence.remove(location.rootPath);
    }
    StoreField::publish(this, m_archiveLocations, std::move(locations), &DestinationsStore::archiveLocationsChanged);
    StoreField::publish(this, m_rootPresence, std::move(presence), &DestinationsStore::rootPresenceChanged);
    lookAtFolders(true);
}

std::optional<ArchiveLocation> DestinationsStore::location(const QString& rootPath) const
{
    return ArchiveConnection::location(m_archiveLocations, rootPath);
}

void DestinationsStore::refreshConnectionStates()
{
    if (m_archiveLocations.isEmpty())
        return;
    // A look still waiting for a drive that does not answer is not joined by
    // another that would wait for it too: one more look follows it.
    if (m_connectionLook.isRunning()) {
        m_connectionLookAgain = true;
        return;
    }
    m_connectionLookAgain = false;
    StateJobs::start(
        m_jobs, &m_connectionLook, Tasks::utilityPool(),
        [locations = m_archiveLocations](StateJobs::JobContext&) {
            std::optional<QList<ArchiveLocation>> refreshed;
            Tasks::askingADrive([&] { refreshed = ArchiveConnection::refreshedLocations(locations); });
            return refreshed;
        },
        [this, looked = m_archiveLocations](std::optional<QList<ArchiveLocation>> refreshed) {
            // Locations listed anew meanwhile (a load) carry their own states.
            if (refreshed && m_archiveLocations == looked) {
                setArchiveLocations(std::move(*refreshed));
                emit connectionStatesRefreshed();
                ArchiveLibraryStartupLog::mark(QStringLiteral("archive location connection states refreshed locations=")
                                               + QString::number(m_archiveLocations.size()));
            }
            if (m_connectionLookAgain)
                refreshConnectionStates();
        });
}

void DestinationsStore::watchVolumes()
{
    if (m_setup.volumePollIntervalMs <= 0)
        return;
    auto* watcher = new Platform::VolumeWatcher(std::chrono::milliseconds(m_setup.volumePollIntervalMs), this);
    connect(watcher, &Platform::VolumeWatcher::volumeMounted, this, [this] { volumeMounted(); });
    connect(watcher, &Platform::VolumeWatcher::volumeUnmounted, this, [this] { volumeUnmounted(); });
    // A folder can go or come back without a drive coming or going (a share
    // dropped, a folder moved): the folders are looked at with every poll.
    auto* poll = new QTimer(this);
    poll->setInterval(m_setup.volumePollIntervalMs);
    connect(poll, &QTimer::timeout, this, [this] { lookAtFolders(false); });
    poll->start();
}

void DestinationsStore::volumeMounted()
{
    refreshConnectionStates();
    lookAtFolders(true);
    emit driveMounted();
}

void DestinationsStore::volumeUnmounted()
{
    refreshConnectionStates();
    lookAtFolders(true);
}

// ---------------------------------------------------------------------------
// Configuration backups

CorvaneConfigBackup DestinationsStore::configBackup(const QHash<QString, QString>& rules,
                                                   const QSet<QString>& selectedAccountPrefixes, const QDateTime& now) const
{
    return ConfigurationBackups::currentConfigBackup(rules, selectedAccountPrefixes, now, &preferences());
}

bool DestinationsStore::exportConfigBackup(const QString& path, const CorvaneConfigBackup& backup,
                                           std::function<void(const std::optional<QString>&)> done)
{
    // Two writes of one file at once would race for its name; the second
    // would say nothing the first does not.
    const QString key = QDir::cleanPath(path);
    if (m_backupExports.contains(key))
        return false;
    m_backupExports.insert(key);
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [path, backup](StateJobs::JobContext& job) -> Tasks::Stoppable<std::optional<QString>> {
            if (job.stopRequested())
                return Tasks::Stoppable<std::optional<QString>>::stopped();
            // Not a look: the end of the process waits for the write, so a
            // file it started is never left half made.
            try {
                return ConfigurationBackups::writeBackupFile(path, backup);
            } catch (const std::exception&) {
                return std::optional(Platform::fileErrorText(QFileDevice::WriteError));
            }
        },
        [this, key, done = std::move(done)](const Tasks::Stoppable<std::optional<QString>>& written) {
            m_backupExports.remove(key);
            // A stopped export wrote nothing, and says nothing.
            if (written && done)
                done(*written);
        });
    return true;
}

bool DestinationsStore::configBackupExportPending(const QString& path) const
{
    return m_backupExports.contains(QDir::cleanPath(path));
}

void DestinationsStore::readConfigBackupFile(const QString& path,
                                             std::function<void(const ConfigurationBackups::FileRead&)> done)
{
    StateJobs::start(
        m_jobs, &m_backupFileRead, Tasks::userPool(),
        [path](StateJobs::JobContext& job) -> Tasks::Stoppable<ConfigurationBackups::FileRead> {
            if (job.stopRequested())
                return Tasks::Stoppable<ConfigurationBackups::FileRead>::stopped();
            ConfigurationBackups::FileRead read;
            Tasks::askingADrive([&] { read = ConfigurationBackups::readBackupFile(path); });
            return read;
        },
        [done = std::move(done)](const Tasks::Stoppable<ConfigurationBackups::FileRead>& read) {
            if (read && done)
                done(*read);
        });
}

void DestinationsStore::writeConfigBackup(const CorvaneConfigBackup& backup)
{
    QByteArray bytes;
    try {
        bytes = backup.encoded();
    } catch (const std::exception&) {
        return;
    }
    const QStringList targets = ConfigurationBackups::backupTargets(
        knownRoots(), RememberedRoots::ownArchiveRoots(&preferences()), m_transferDestinationURL);
    // Keeps no handle: the writes finish even when the store goes. A
    // destination chosen inside the mail store (restored from before such a
    // folder was refused) gets none: nothing is written into the store.
    Tasks::start(Tasks::utilityPool(), [bytes, targets, mailRoot = m_mailRootPath]() {
        QStringList outside;
        for (const QString& target : targets) {
            if (!ArchiveDestination::insideMailStore(target, mailRoot))
                outside << target;
        }
        (void)ConfigurationBackups::writeBackupToFolders(bytes, outside);
    });
}

ConfigurationBackups::Application DestinationsStore::applyConfigBackup(const CorvaneConfigBackup& backup)
{
    ConfigurationBackups::Application application = ConfigurationBackups::application(backup, knownRoots());
    adoptConfigBackup(application);
    return application;
}

void DestinationsStore::adoptConfigBackup(const ConfigurationBackups::Application& application)
{
    // Merged into the roots as they are now: a load may have remembered one
    // while the backup's were being looked at.
    RememberedRoots::mergeKnownLocations(application.adoptedRoots, &preferences());
    refreshKnownRoots();
    if (application.destination) {
        setDestination(application.destination);
        preferences().setValue(QLatin1String(RememberedRoots::transferDestinationKey), *application.destination);
        // Archived into from now on: it receives this installation's backups
        // also after the destination changes again.
        RememberedRoots::rememberOwnArchiveRoot(*application.destination, &preferences());
    }
}

void DestinationsStore::offerConfigBackupOnFreshLaunch(bool hasOtherSettings, BackupFound onFound)
{
    if (m_transferDestinationURL || !knownRoots().isEmpty() || hasOtherSettings)
        return;
    struct Found {
        CorvaneConfigBackup backup;
        ConfigurationBackups::Application application;
    };
    StateJobs::start(
        m_jobs, nullptr, Tasks::utilityPool(),
        [home = m_setup.homeDirectory](StateJobs::JobContext&) {
            std::optional<Found> found;
            Tasks::askingADrive([&] {
                // What the offer says it would leave out asks every root too.
                if (auto newest = ConfigurationBackups::newestBackup(ArchiveRoots::discoverArchiveRoots(home)))
                    found = Found {*newest, ConfigurationBackups::application(*newest, {})};
            });
            return found;
        },
        [onFound = std::move(onFound)](std::optional<Found> found) {
            if (found && onFound)
                onFound(std::move(found->backup), found->application);
        });
}
