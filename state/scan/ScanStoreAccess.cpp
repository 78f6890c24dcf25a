// Whether the mail client's folder can be read at all. Without the platform's
// full-disk access the folder is there but closed, and every scan would come
// back empty; the window says so instead.
#include "state/scan/ScanStore.h"

#include "platform/FullDiskAccess.h"
#include "platform/Tasks.h"
#include "records/CorvaneLogs.h"
#include "state/StoreField.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QString ScanStore::latestMailVersionDirectoryURL(const QString& rootPath)
{
    const QString fallback = rootPath + QStringLiteral("/V10");
    QDir root(rootPath);
    if (!root.exists() || !Platform::canListFolder(rootPath))
        return fallback;
    std::optional<qlonglong> best;
    QString bestName;
    for (const QFileInfo& entry : root.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        const QString name = entry.fileName();
        if (!name.startsWith(QLatin1Char('V')) || !entry.isDir())
            continue;
        bool ok = false;
        const qlonglong number = name.mid(1).toLongLong(&ok);
        if (!ok)
            continue;
        if (!best || number > *best) {
            best = number;
            bestName = name;
        }
    }
    return best ? rootPath + QLatin1Char('/') + bestName : fallback;
}

bool ScanStore::canReadMailData(const QString& mailRootPath)
{
    if (!QFileInfo::exists(mailRootPath))
        return true;
    // Without the permission the folder itself cannot be listed (the stand-in
    // for the privacy check where no such permission exists).
    if (!Platform::canListFolder(mailRootPath))
        return false;
    const QString index = latestMailVersionDirectoryURL(mailRootPath) + QStringLiteral("/MailData/Envelope Index");
    if (!QFileInfo::exists(index))
        return true;
    return Platform::canReadFirstByte(index);
}

void ScanStore::refreshFullDiskAccess()
{
    const QString root = m_setup.mailRootPath;
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [root](StateJobs::JobContext&) {
            const bool canRead = canReadMailData(root);
            ArchiveLibraryStartupLog::mark(QStringLiteral("FDA check canRead=") + boolText(canRead) + QStringLiteral(" root=") + root);
            return canRead;
        },
        [this](bool canRead) {
            StoreField::publish(this, m_needsFullDiskAccess, !canRead, &ScanStore::needsFullDiskAccessChanged);
            ArchiveLibraryStartupLog::mark(QStringLiteral("FDA needsFullDiskAccess=") + boolText(m_needsFullDiskAccess));
        });
}

bool ScanStore::openFullDiskAccessSettings()
{
    return Platform::openFullDiskAccessSettings();
}
