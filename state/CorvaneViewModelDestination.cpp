// The archive destination: setting it, and how it is described.
#include "state/CorvaneViewModel.h"

#include "platform/Preferences.h"
#include "platform/Tasks.h"
#include "records/CorvaneLogs.h"
#include "state/ArchiveDestination.h"
#include "state/RememberedRoots.h"

#include <QDir>

// Keeps the archive destination as one published optional path and answers questions about it by
// handing that path to ArchiveDestination. Setting it publishes and stores the path at once on the
// calling thread, then creates the folder in a pool job. The job's completion reloads the library
// and writes the configuration backup, so both come after the folder step, while the queries can
// already run before the folder exists.
void CorvaneViewModel::setTransferDestination(const QString& path)
{
    MailPerformanceLog::mark(QStringLiteral("[HangTrace] setTransferDestination begin ") + path);
    publish(m_transferDestinationURL, std::optional<QString>(path), &CorvaneViewModel::transferDestinationURLChanged);
    preferences().setValue(QLatin1String(transferDestinationKey), path);
    rememberLocation(path);
    RememberedRoots::rememberOwnArchiveRoot(path, &preferences());
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [path](StateJobs::JobContext&) {
            // mkpath also creates missing parent folders and accepts a folder that is already
            // there.
            MailPerformanceLog::mark(QStringLiteral("[HangTrace] setTransferDestination createDirectory begin(bg)"));
            (void)QDir().mkpath(path);
            MailPerformanceLog::mark(QStringLiteral("[HangTrace] setTransferDestination createDirectory end(bg)"));
        },
        [this]() {
            // Not forced: the load gate may skip this, judging by a signature built from the
            // destination and the known roots.
            loadEmailArchiveIndex(false);
            writeConfigBackupToArchiveFolders();
        });
    MailPerformanceLog::mark(QStringLiteral("[HangTrace] setTransferDestination end(main)"));
}

QStringList CorvaneViewModel::rememberedManualDestinations() const
{
    return ArchiveDestination::rememberedManualDestinations(RememberedRoots::knownLocationRoots(&preferences()));
}

bool CorvaneViewModel::destinationConnected() const
{
    return ArchiveDestination::destinationConnected(m_transferDestinationURL);
}

std::optional<QString> CorvaneViewModel::destinationCloudName() const
{
    return ArchiveDestination::destinationCloudName(m_transferDestinationURL);
}

std::optional<QString> CorvaneViewModel::destinationFilesystemName() const
{
    return ArchiveDestination::destinationFilesystemName(m_transferDestinationURL);
}

bool CorvaneViewModel::destinationInSymlinkContainer() const
{
    return ArchiveDestination::destinationInSymlinkContainer(m_transferDestinationURL);
}

bool CorvaneViewModel::destinationOnInternalDisk() const
{
    return ArchiveDestination::destinationOnInternalDisk(m_transferDestinationURL);
}
