/*
 * Collects the settings into a backup, writes it into archive folders, finds the newest copy and
 * works out what restoring one would change. Reading has two entries: readConfigBackup throws,
 * which newestBackup uses to pass over a folder, while readBackupFile reports a problem as a value
 * and adds the application. application only computes a result; nothing here stores restored
 * settings in the preferences.
 */
#include "state/destinations/ConfigurationBackups.h"

#include "platform/RegularFileRead.h"
#include "platform/WholeFileWrite.h"
#include "records/CorvaneLogs.h"
#include "state/ArchiveRoots.h"
#include "state/RememberedRoots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace ConfigurationBackups {

CorvaneConfigBackup currentConfigBackup(const QHash<QString, QString>& rules, const QSet<QString>& selectedAccountPrefixes,
                                        const QDateTime& now, Platform::Preferences* preferences)
{
    CorvaneConfigBackup backup;
    backup.version = 1;
    backup.exportedAt = now;
    backup.destinationPath = RememberedRoots::string(RememberedRoots::transferDestinationKey, preferences);
    backup.knownLocationRoots = RememberedRoots::knownLocationRoots(preferences);
    backup.accountMergeRules = rules;
    // A QSet has no fixed order, so the same selection can be listed differently from one backup
    // to the next.
    backup.selectedAccountPrefixes = QStringList(selectedAccountPrefixes.cbegin(), selectedAccountPrefixes.cend());
    return backup;
}

QStringList backupTargets(const QStringList& knownRoots, const QStringList& ownRoots,
                          const std::optional<QString>& destination)
{
    // Canonical forms serve only to recognise own roots; the targets keep the text of knownRoots
    // and are compared by it, so two spellings of one folder can both be listed.
    QSet<QString> own;
    for (const QString& root : ownRoots)
        own.insert(ArchiveRoots::canonicalPath(root));
    QStringList targets;
    for (const QString& root : knownRoots) {
        if (!targets.contains(root) && own.contains(ArchiveRoots::canonicalPath(root)))
            targets << root;
    }
    // The destination is added without being looked up among the own roots.
    if (destination && !targets.contains(*destination))
        targets << *destination;
    return targets;
}

QStringList writeBackupToFolders(const QByteArray& bytes, const QStringList& targets)
{
    // Gathers the folders whose write returned no error; a missing folder or a failed write leaves
    // the loop running for the rest.
    QStringList written;
    for (const QString& folder : targets) {
        MailPerformanceLog::mark(QStringLiteral("[HangTrace] configBackup write probe(bg) ") + folder);
        if (!QFileInfo(folder).isDir())
            continue;
        // A new file takes the name: a link left there (to a file of someone
        // else's) is replaced, never written through.
        if (!Platform::writeWholeFile(folder + u'/' + QLatin1String(inFolderFileName), bytes))
            written << folder;
    }
    MailPerformanceLog::mark(QStringLiteral("[HangTrace] configBackup writes done(bg)"));
    return written;
}

CorvaneConfigBackup readConfigBackup(const QString& path)
{
    // The folder is anyone's: a FIFO there would block the reader, a link to
    // a device or a huge file would fill the memory.
    const RegularFileRead::Result read =
        RegularFileRead::read(path, backupByteLimit, RegularFileRead::Beyond::fail, RegularFileRead::Links::refuse);
    // Thrown as a std::exception so that newestBackup can catch it together with a decoding
    // failure.
    if (!read.ok())
        throw std::runtime_error("configuration backup cannot be read");
    return CorvaneConfigBackup::decoded(read.bytes);
}

FileRead readBackupFile(const QString& path)
{
    // A file the user picked: a link to it is fine, a FIFO or a huge file is not.
    const RegularFileRead::Result read = RegularFileRead::read(path, backupByteLimit, RegularFileRead::Beyond::fail);
    // Without bytes there is nothing to apply, so the application stays empty.
    if (!read.ok())
        return {std::nullopt, FileProblem::unreadable, {}};
    FileRead result;
    // Reading has succeeded by now, so an exception here means the content could not be decoded.
    try {
        result.backup = CorvaneConfigBackup::decoded(read.bytes);
    } catch (const std::exception&) {
        result.problem = FileProblem::damaged;
        return result;
    }
    // With no current roots passed in, knownRoots comes out equal to adoptedRoots; merging with
    // the roots already known takes another call.
    result.application = application(*result.backup, {});
    return result;
}

std::optional<QString> writeBackupFile(const QString& path, const CorvaneConfigBackup& backup)
{
    return Platform::writeWholeFile(path, backup.encoded());
}

std::optional<CorvaneConfigBackup> newestBackup(const QStringList& folders)
{
    std::optional<CorvaneConfigBackup> chosen;
    QSet<QString> visited;
    for (const QString& folder : folders) {
        if (visited.contains(folder))
            continue;
        visited.insert(folder);
        // The try sits inside the loop, so one bad copy costs only its own folder.
        try {
            CorvaneConfigBackup backup = readConfigBackup(folder + u'/' + QLatin1String(inFolderFileName));
            // With exports at 10:00, 10:00 and 11:00 the third is chosen; with only the first two,
            // the first stays.
            if (!chosen || backup.exportedAt > chosen->exportedAt)
                chosen = std::move(backup);
        } catch (const std::exception&) {
            continue;
        }
    }
    return chosen;
}

bool isAdoptableFolder(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || path.contains(QChar(0)))
        return false;
    return QFileInfo(path).isDir();
}

bool isAdoptableRoot(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || path.contains(QChar(0)))
        return false;
    const QFileInfo info(path);
    // exists() follows links, so a dangling link counts as absent and is accepted too.
    return !info.exists() || info.isDir();
}

Application application(const CorvaneConfigBackup& backup, const QStringList& currentKnownRoots)
{
    Application result;
    result.knownRoots = currentKnownRoots;
    QSet<QString> listed(currentKnownRoots.cbegin(), currentKnownRoots.cend());
    QSet<QString> seen;
    // The cap keeps an overlong list in the backup from deciding how much memory is reserved.
    seen.reserve(std::min(backup.knownLocationRoots.size(), maxBackupRoots));
    for (const QString& root : backup.knownLocationRoots) {
        if (seen.contains(root))
            continue;
        // seen also holds refused roots, so they use up the limit as well: 1002 distinct roots
        // leave rootsBeyondLimit at 2. Repeats of a root already seen are passed over before this
        // test.
        if (seen.size() == maxBackupRoots) {
            ++result.rootsBeyondLimit;
            continue;
        }
        seen.insert(root);
        if (!isAdoptableRoot(root)) {
            result.skippedRoots << root;
            continue;
        }
        // isAdoptableRoot has let through only folders and absent paths, so a root that is no
        // folder here is one not connected now.
        if (!QFileInfo(root).isDir())
            result.disconnectedRoots << root;
        result.adoptedRoots << root;
        // A root already known is adopted but not listed again: current A with a backup of A and B
        // gives knownRoots A, B and adoptedRoots A, B.
        if (!listed.contains(root)) {
            listed.insert(root);
            result.knownRoots << root;
        }
    }
    result.rules = backup.accountMergeRules;
    result.selectedAccountPrefixes = QSet<QString>(backup.selectedAccountPrefixes.cbegin(),
                                                   backup.selectedAccountPrefixes.cend());
    // An absent or empty destination sets neither field, so nothing is reported as skipped.
    if (backup.destinationPath && !backup.destinationPath->isEmpty()) {
        if (isAdoptableFolder(*backup.destinationPath))
            result.destination = backup.destinationPath;
        else
            result.skippedDestination = backup.destinationPath;
    }
    return result;
}

} // namespace ConfigurationBackups
