#include "state/ArchiveRoots.h"

#include "archive/LocationPathKeys.h"
#include "archive/MailEmailArchiverIdentity.h"
#include "archive/MailEmailArchiverIndex.h"
#include "platform/Localization.h"
#include "platform/DriveClock.h"
#include "platform/PathQuestions.h"
#include "platform/Tasks.h"
#include "platform/Volumes.h"
#include "records/CorvaneLogs.h"
#include "state/CloudStorageProvider.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>

#include <sys/stat.h>

namespace ArchiveRoots {
namespace {

// An item counts even when it is a dangling link: something is there.
bool itemExists(const QString& path)
{
    return Platform::itemExists(path);
}

QString lastPathComponent(const QString& path)
{
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

} // namespace

QString canonicalPath(const QString& path)
{
    return LocationPathKeys::canonicalPath(path);
}

QString stableHash(const QString& text)
{
    return LocationPathKeys::stableHash(text);
}

void RootList::add(const QString& path)
{
    const QString canonical = canonicalPath(path);
    if (m_seen.contains(canonical))
        return;
    m_seen.insert(canonical);
    m_roots.append(canonical);
}

void RootList::remove(const QSet<QString>& canonicalRoots)
{
    if (canonicalRoots.isEmpty())
        return;
    m_roots.removeIf([&](const QString& root) { return canonicalRoots.contains(root); });
}

bool isOnVolume(const QString& path)
{
    return Platform::volumeFolder(path).has_value();
}

bool volumeMounted(const QString& path)
{
    const std::optional<QString> folder = Platform::volumeFolder(path);
    return folder && itemExists(*folder);
}

bool isRootConnected(const QString& rootPath)
{
    if (isOnVolume(rootPath))
        return volumeMounted(rootPath);
    return itemExists(rootPath);
}

std::optional<QString> cloudStorageFolderProviderName(const QString& path)
{
    static const QString marker = QStringLiteral("/Library/CloudStorage/");
    const qsizetype at = path.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    const QStringList parts = path.mid(at + marker.size()).split(u'/', Qt::SkipEmptyParts);
    const QString folder = parts.isEmpty() ? QString() : parts.first();
    if (folder.isEmpty())
        return std::nullopt;
    const QStringList pieces = folder.split(u'-', Qt::SkipEmptyParts);
    const QString brand = pieces.isEmpty() ? folder : pieces.first();
    const QString lower = brand.toLower();
    if (lower == u"googledrive")
        return QStringLiteral("Google Drive");
    if (lower == u"pclouddrive")
        return QStringLiteral("pCloud");
    return brand;
}

std::optional<QString> cloudProviderName(const QString& path)
{
    struct Rule {
        QStringList fragments;
        const char* name;
        bool localized;
    };
    static const Rule rules[] = {
        {{QStringLiteral("Nutstore"), QStringLiteral("坚果云"), QStringLiteral("jianguoyun")}, "坚果云", true},
        {{QStringLiteral("BaiduNetdisk"), QStringLiteral("百度网盘"), QStringLiteral("baiduyun")}, "百度网盘", true},
        {{QStringLiteral("aliyundrive"), QStringLiteral("alipan"), QStringLiteral("阿里云盘")}, "阿里云盘", true},
        {{QStringLiteral("Weiyun"), QStringLiteral("微云")}, "微云", true},
        {{QStringLiteral("com~apple~CloudDocs"), QStringLiteral("Mobile Documents")}, "iCloud 云盘", true},
        {{QStringLiteral("CloudStorage/GoogleDrive"), QStringLiteral("GoogleDrive-")}, "Google Drive", false},
        {{QStringLiteral("CloudStorage/OneDrive"), QStringLiteral("OneDrive")}, "OneDrive", false},
        {{QStringLiteral("Dropbox")}, "Dropbox", false},
        {{QStringLiteral("pCloud")}, "pCloud", false},
        {{QStringLiteral("Seafile")}, "Seafile", false},
        {{QStringLiteral("Nextcloud")}, "Nextcloud", false},
    };
    for (const Rule& rule : rules) {
        for (const QString& fragment : rule.fragments) {
            if (path.contains(fragment, Qt::CaseInsensitive))
                return rule.localized ? L(rule.name) : QString::fromUtf8(rule.name);
        }
    }
    return cloudStorageFolderProviderName(path);
}

QString locationDisplayName(const QString& rootPath)
{
    if (const std::optional<QString> volume = Platform::volumeName(rootPath))
        return L("U 盘 · ") + *volume;
    const QString last = lastPathComponent(rootPath);
    if (const std::optional<QString> service = cloudProviderName(rootPath))
        return last.isEmpty() ? *service : *service + QStringLiteral(" · ") + last;
    return last.isEmpty() ? rootPath : last;
}

ArchiveLocation::Kind locationKind(const QString& rootPath, bool connected)
{
    if (rootPath.contains(QStringLiteral("Mobile Documents")) || rootPath.contains(QStringLiteral("Library/CloudStorage")))
        return ArchiveLocation::Kind::cloud;
    if (connected) {
        if (const std::optional<Platform::VolumeFlags> flags = Platform::volumes().volumeFlags(rootPath)) {
            const bool removable = flags->removable.value_or(false) || flags->ejectable.value_or(false)
                || (flags->internal.has_value() && !*flags->internal);
            return removable ? ArchiveLocation::Kind::removable : ArchiveLocation::Kind::local;
        }
    }
    return isOnVolume(rootPath) ? ArchiveLocation::Kind::removable : ArchiveLocation::Kind::local;
}

bool hasIndex(const QString& folder)
{
    return itemExists(MailEmailArchiver::indexPath(folder));
}

QStringList discoverArchiveRoots(const QString& home)
{
    QStringList spots;
    spots << home + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs");
    for (const CloudStorageProvider& provider : CloudStorageProvider::detect(home))
        spots << provider.url;
    for (const CloudStorageProvider& volume : CloudStorageProvider::detectRemovableVolumes())
        spots << volume.url;

    QStringList result;
    QSet<QString> handled;
    for (const QString& spot : spots) {
        const QString standardized = canonicalPath(spot);
        if (handled.contains(standardized))
            continue;
        handled.insert(standardized);
        MailPerformanceLog::mark(QStringLiteral("[HangTrace] discover spot ") + spot);
        if (hasIndex(spot))
            result << spot;
        // Listing order as the file system gives it; hidden folders are never roots.
        QFileInfoList entries;
        {
            const Platform::AskingTheDrive asking(spot, Platform::PathQuestion::listing);
            entries = QDir(spot).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
        }
        for (const QFileInfo& entry : entries) {
            if (entry.fileName().startsWith(u'.'))
                continue;
            if (Platform::AskingTheDrive asking; entry.isDir() && hasIndex(entry.filePath()))
                result << entry.filePath();
        }
    }
    return result;
}

bool isArchiveFileGone(const QString& path)
{
    if (itemExists(path))
        return false;
    const QFileInfo info(path);
    const QString placeholder = info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".icloud");
    return !itemExists(placeholder);
}

namespace {

bool somethingAt(const QByteArray& path)
{
    // The path is made a text only where a test watches the questions: a
    // location of a million copies asks this a million times.
    const Platform::AskingTheDrive asking;
    if (Platform::pathQuestionsObserved())
        Platform::passPathGate(QFile::decodeName(path), Platform::PathQuestion::existence);
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0;
}

// Whether the copy named `relativePath` may still be there: its file or its
// placeholder is found under the root as named. When neither is, the full
// check (links resolved, the path kept inside the root) finds nothing either,
// and it costs a dozen calls per copy: a location of a million copies that
// are all gone took minutes. Copies of one folder come together, so a
// missing folder is looked at once for all of them.
class CopyLookout {
public:
    explicit CopyLookout(const QString& rootPath)
        : m_root(QFile::encodeName(rootPath))
    {
    }

    bool mayBeThere(const QString& relativePath)
    {
        const QByteArray path = m_root + '/' + QFile::encodeName(relativePath);
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArrayView folder(path.constData(), slash);
        if (folder != QByteArrayView(m_folder)) {
            m_folder = folder.toByteArray();
            m_folderThere = somethingAt(m_folder);
        }
        if (!m_folderThere)
            return false;
        return somethingAt(path) || somethingAt(m_folder + "/." + path.mid(slash + 1) + ".icloud");
    }

private:
    QByteArray m_root;
    QByteArray m_folder;
    bool m_folderThere = false;
};

template <typename List, typename RecordOf>
bool allGone(const List& list, const QString& rootPath, RecordOf recordOf)
{
    if (list.isEmpty())
        return false;
    // A location is mostly either there (its first copy answers) or gone
    // whole, every copy looked at: the copies are looked at in parts side by
    // side, and the first one found ends every part.
    constexpr qsizetype perPart = 4096;
    const qsizetype parts = (list.size() + perPart - 1) / perPart;
    std::atomic<bool> found = false;
    Tasks::parallelFor(Tasks::userPool(), parts, [&](qsizetype part) {
        // A part is questions to the drive one after the other, a few for
        // each copy: it counts as one.
        const Platform::AskingTheDrive asking;
        CopyLookout lookout(rootPath);
        const qsizetype last = std::min(list.size(), (part + 1) * perPart);
        for (qsizetype i = part * perPart; i < last; ++i) {
            if (found.load(std::memory_order_relaxed))
                return;
            const QString& relativePath = recordOf(list.at(i)).emlRelativePath;
            if (!lookout.mayBeThere(relativePath))
                continue;
            // A path that leaves the root names nothing of this location: gone.
            const std::optional<QString> path = MailEmailArchiver::containedPath(rootPath, relativePath);
            if (path && !isArchiveFileGone(*path)) {
                found.store(true, std::memory_order_relaxed);
                return;
            }
        }
    });
    return !found.load();
}

} // namespace

bool allArchivedEmlGone(const EmailArchiveIndex& index, const QString& rootPath)
{
    return allGone(index.records, rootPath, [](const ArchivedEmailRecord& record) -> const ArchivedEmailRecord& { return record; });
}

bool allArchivedEmlGone(const QList<ArchivedEntry>& entries, const QString& rootPath)
{
    return allGone(entries, rootPath, [](const ArchivedEntry& entry) -> const ArchivedEmailRecord& { return entry.record; });
}

} // namespace ArchiveRoots
