#include "state/ArchiveLibraryLoading.h"

#include "archive/MailEmailArchiverIdentity.h"
#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailEmailArchiverWrites.h"
#include "archive/MailSearchIndex.h"
#include "platform/Tasks.h"
#include "records/ArchiveKeys.h"
#include "records/CorvaneAppSupport.h"
#include "records/CorvaneLogs.h"
#include "records/CorvaneModelsJson.h"
#include "records/JsonCoding.h"
#include "state/ArchiveRoots.h"
#include "state/RememberedRoots.h"

#include <QThreadPool>

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <nlohmann/json.hpp>

namespace ArchiveLibraryLoading {
namespace {

using Clock = std::chrono::steady_clock;

QString seconds(Clock::time_point since)
{
    const double elapsed = std::chrono::duration<double>(Clock::now() - since).count();
    return QString::asprintf("%.3f", elapsed);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

void writeIndexCopy(const EmailArchiveIndex& index, const QString& path)
{
    QByteArray bytes;
    try {
        bytes = JsonCoding::encode(nlohmann::json(index));
    } catch (const nlohmann::json::exception&) {
        return;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    (void)file.commit();
}

} // namespace

std::optional<QString> indexCacheURL(const QString& key)
{
    QString base;
    try {
        base = CorvaneAppSupport::baseDirectory(true);
    } catch (const CorvaneAppSupport::AppSupportError&) {
        return std::nullopt;
    }
    const QString folder = base + QStringLiteral("/index-cache");
    (void)QDir().mkpath(folder);
    return folder + u'/' + ArchiveRoots::stableHash(key) + QStringLiteral(".json");
}

void removeIndexCopy(const QString& key)
{
    if (const std::optional<QString> copy = indexCacheURL(key))
        (void)QFile::remove(*copy);
}

void writeIndexCopyInBackground(const EmailArchiveIndex& index, const QString& key)
{
    if (const std::optional<QString> copy = indexCacheURL(key))
        Tasks::utilityPool().start([index, path = *copy]() { writeIndexCopy(index, path); });
}

std::optional<EmailArchiveIndex> loadIndexWithCache(const QString& root, const QString& key, bool connected,
                                                    IndexCopy copyWrite)
{
    if (connected) {
        if (!QFileInfo::exists(MailEmailArchiver::indexPath(root))) {
            // A drive without an index no longer holds this archive; a cloud
            // or local folder may only not be synced yet, so its copy stays.
            if (ArchiveRoots::isOnVolume(key))
                removeIndexCopy(key);
            return std::nullopt;
        }
        std::optional<EmailArchiveIndex> index;
        try {
            index = MailEmailArchiver::loadIndex(root);
        } catch (const MailEmailArchiver::ArchiveLocationError&) {
            return std::nullopt;
        }
        if (!index)
            return std::nullopt;
        if (copyWrite == IndexCopy::now) {
            if (const std::optional<QString> copy = indexCacheURL(key))
                writeIndexCopy(*index, *copy);
        }
        return index;
    }
    const std::optional<QString> copy = indexCacheURL(key);
    if (!copy)
        return std::nullopt;
    QFile file(*copy);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    try {
        return JsonCoding::parse(file.readAll()).get<EmailArchiveIndex>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

QList<LoadedArchive> dedupeLoadedArchives(const QList<LoadedArchive>& loaded)
{
    QHash<qint64, qsizetype> keptByCreation;
    QList<bool> keep(loaded.size(), true);
    for (qsizetype i = 0; i < loaded.size(); ++i) {
        const qint64 key = loaded[i].index.createdAt.toMSecsSinceEpoch();
        const auto found = keptByCreation.constFind(key);
        if (found == keptByCreation.cend()) {
            keptByCreation.insert(key, i);
            continue;
        }
        const qsizetype earlier = *found;
        if (loaded[i].connected && !loaded[earlier].connected) {
            keep[earlier] = false;
            keptByCreation.insert(key, i);
        } else {
            keep[i] = false;
        }
    }
    QList<LoadedArchive> result;
    for (qsizetype i = 0; i < loaded.size(); ++i) {
        if (keep[i])
            result << loaded[i];
    }
    return result;
}

QString rootSignature(const std::optional<QString>& destination, const QStringList& roots)
{
    QStringList parts;
    parts << destination.value_or(QString());
    parts << roots;
    if (!destination && roots.isEmpty())
        return {};
    return parts.join(QChar(0x1F));
}

std::optional<PassResult> runPass(const PassInputs& inputs, std::stop_token stop)
{
    ArchiveRoots::RootList roots;
    for (const QString& root : inputs.roots)
        roots.add(root);

    const auto t0 = Clock::now();
    const QStringList found = inputs.discover ? inputs.discover() : QStringList();
    ArchiveLibraryStartupLog::mark(QStringLiteral("liveIndex discoverArchiveRoots count=") + QString::number(found.size())
                                   + QStringLiteral(" elapsed=") + seconds(t0) + QStringLiteral("s"));
    for (const QString& path : found)
        roots.add(path);

    QSet<QString> skipped;
    QList<LoadedArchive> loaded;
    for (const QString& root : roots.roots()) {
        if (stop.stop_requested())
            return std::nullopt;
        const bool connected = ArchiveRoots::isRootConnected(root);
        const auto t1 = Clock::now();
        // The copy is written once the root is known to stay: a background
        // write started before a forgotten root's copy is removed would
        // bring it back.
        std::optional<EmailArchiveIndex> index = loadIndexWithCache(root, root, connected, IndexCopy::byCaller);
        if (index && index->records.isEmpty() && connected)
            writeIndexCopyInBackground(*index, root);
        if (!index || index->records.isEmpty()) {
            ArchiveLibraryStartupLog::mark(QStringLiteral("liveIndex root skipped connected=") + boolText(connected)
                                           + QStringLiteral(" elapsed=") + seconds(t1) + QStringLiteral("s path=") + root);
            continue;
        }
        const bool contentGone = connected && ArchiveRoots::allArchivedEmlGone(*index, root);
        bool effective = connected && !contentGone;
        if (RememberedRoots::isForgottenLocation(root, inputs.preferences)) {
            if (connected && !contentGone) {
                RememberedRoots::unforgetLocation(root, inputs.preferences);
                effective = true;
            } else {
                removeIndexCopy(root);
                skipped.insert(root);
                ArchiveLibraryStartupLog::mark(QStringLiteral("liveIndex root skipped reason=forgotten path=") + root);
                continue;
            }
        }
        if (connected)
            writeIndexCopyInBackground(*index, root);
        std::shared_ptr<MailSearchIndex> search;
        if (inputs.openSearchIndexes)
            search = std::shared_ptr<MailSearchIndex>(MailSearchIndex::open(root).release());
        ArchiveLibraryStartupLog::mark(QStringLiteral("liveIndex root done records=") + QString::number(index->records.size())
                                       + QStringLiteral(" connected=") + boolText(effective)
                                       + QStringLiteral(" contentGone=") + boolText(contentGone)
                                       + QStringLiteral(" loadIndex=") + seconds(t1) + QStringLiteral("s path=") + root);
        loaded << LoadedArchive{root, effective, std::move(*index), std::move(search)};
    }
    if (stop.stop_requested())
        return std::nullopt;
    roots.remove(skipped);
    return PassResult{roots.roots(), dedupeLoadedArchives(loaded)};
}

LibraryContents buildContents(const QList<LoadedArchive>& loaded, const std::optional<QString>& destination)
{
    LibraryContents contents;
    qsizetype total = 0;
    for (const LoadedArchive& archive : loaded)
        total += archive.index.records.size();
    contents.entries.reserve(total);
    contents.baseIDs.reserve(total);
    for (const LoadedArchive& archive : loaded) {
        if (destination && archive.rootPath == *destination)
            contents.destinationIndex = archive.index;
        ArchiveLocation location;
        location.rootPath = archive.rootPath;
        location.displayName = ArchiveRoots::locationDisplayName(archive.rootPath);
        location.kind = ArchiveRoots::locationKind(archive.rootPath, archive.connected);
        location.isConnected = archive.connected;
        location.count = int(archive.index.records.size());
        contents.locations << location;
        for (const ArchivedEmailRecord& record : archive.index.records) {
            contents.baseIDs.insert(ArchiveKeys::baseID(record));
            contents.entries.append(ArchivedEntry{record, archive.rootPath});
        }
        if (archive.searchIndex)
            contents.searchIndexes.insert(archive.rootPath, archive.searchIndex);
    }
    return contents;
}

LoadGate::Skip LoadGate::check(const QString& signature, bool force, Clock::time_point now) const
{
    if (force)
        return Skip::none;
    if (m_running && m_runningSignature == signature)
        return Skip::alreadyLoading;
    if (m_lastFinishedAt && m_lastSignature == signature && now - *m_lastFinishedAt < recentInterval)
        return Skip::recentlyLoaded;
    return Skip::none;
}

int LoadGate::start(const QString& signature)
{
    m_running = true;
    m_runningSignature = signature;
    return ++m_generation;
}

bool LoadGate::finish(int generation, Clock::time_point now)
{
    if (generation != m_generation)
        return false;
    m_running = false;
    m_lastSignature = m_runningSignature;
    m_lastFinishedAt = now;
    return true;
}

QString toString(LoadGate::Skip skip)
{
    switch (skip) {
    case LoadGate::Skip::alreadyLoading:
        return QStringLiteral("alreadyLoading");
    case LoadGate::Skip::recentlyLoaded:
        return QStringLiteral("recentlyLoaded");
    case LoadGate::Skip::none:
        break;
    }
    return {};
}

} // namespace ArchiveLibraryLoading
