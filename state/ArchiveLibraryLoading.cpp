#include "state/ArchiveLibraryLoading.h"

#include "archive/MailEmailArchiverDeletes.h"
#include "archive/MailEmailArchiverIdentity.h"
#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailEmailArchiverJournal.h"
#include "archive/MailEmailArchiverWrites.h"
#include "archive/MailSearchIndex.h"
#include "platform/LargeBuffers.h"
#include "platform/RegularFileRead.h"
#include "platform/Tasks.h"
#include "platform/WholeFileWrite.h"
#include "records/ArchiveIndexReader.h"
#include "records/ArchiveKeys.h"
#include "records/CorvaneAppSupport.h"
#include "records/CorvaneLogs.h"
#include "state/ArchiveRoots.h"
#include "state/presence/OriginalPresence.h"
#include "state/RememberedRoots.h"

#include <QThreadPool>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

#include <sys/stat.h>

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

// A copy's stamp names the bytes it holds (their size and hash), so a load
// that read the same index again writes nothing: at a million messages the
// copies are hundreds of megabytes.
QString stampPath(const QString& copy)
{
    return copy + QStringLiteral(".stamp");
}

QByteArray stampOf(qsizetype size, quint64 hash)
{
    return QByteArray::number(size) + ' ' + QByteArray::number(hash, 16) + '\n';
}

bool copyHolds(const QString& copy, qsizetype size, quint64 hash)
{
    const QFileInfo info(copy);
    if (!info.isFile() || info.size() != size)
        return false;
    QFile stamp(stampPath(copy));
    return stamp.open(QIODevice::ReadOnly) && stamp.read(64) == stampOf(size, hash);
}

// The stamp goes before the copy is replaced and comes back once it is in
// place: a copy is never taken for bytes it does not hold.
void replaceCopy(const QString& copy, qsizetype size, quint64 hash, const std::function<bool()>& write)
{
    (void)QFile::remove(stampPath(copy));
    if (!write())
        return;
    Platform::WholeFileWriter stamp(stampPath(copy), Platform::WholeFileWriter::Durability::replaced);
    stamp.write(stampOf(size, hash));
    (void)stamp.commit();
}

// The copy holds the index file's own bytes: they were just decoded, so they
// are a readable index, and writing them needs no second encoding of every
// record.
void writeIndexCopy(const QByteArray& bytes, const QString& path)
{
    const quint64 hash = indexContentHash(bytes);
    if (copyHolds(path, bytes.size(), hash))
        return;
    replaceCopy(path, bytes.size(), hash, [&] { return !Platform::writeWholeFile(path, bytes); });
}

// Two roots are one location when they are one folder: the same device and
// inode (one drive under two names, a link to a folder), else the same path.
// The index's createdAt is only data: two locations made in one second are
// still two.
QString locationIdentity(const QString& rootPath)
{
    struct stat info {};
    if (::stat(QFile::encodeName(rootPath).constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return QStringLiteral("folder:%1:%2").arg(qulonglong(info.st_dev)).arg(qulonglong(info.st_ino));
    return QStringLiteral("path:") + rootPath;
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
    if (const std::optional<QString> copy = indexCacheURL(key)) {
        (void)QFile::remove(stampPath(*copy));
        (void)QFile::remove(*copy);
    }
}

quint64 indexContentHash(const QByteArray& bytes)
{
    return quint64(qHashBits(bytes.constData(), size_t(bytes.size()), 0));
}

void refreshIndexCopyInBackground(const IndexCopySource& source, const QString& key)
{
    const std::optional<QString> copy = indexCacheURL(key);
    if (!copy)
        return;
    Tasks::start(Tasks::utilityPool(), [source, path = *copy]() {
        if (copyHolds(path, source.size, source.contentHash))
            return;
        replaceCopy(path, source.size, source.contentHash,
                    [&] { return !Platform::copyUnchangedFile(source.path, source.identity, path); });
    });
}

std::optional<EmailArchiveIndex> loadIndexWithCache(const QString& root, const QString& key, bool connected,
                                                    IndexCopy copyWrite, IndexCopySource* copySource)
{
    std::optional<ArchiveIndexReader::IndexEntries> read
        = loadEntriesWithCache(root, key, connected, copyWrite, copySource);
    if (!read)
        return std::nullopt;
    EmailArchiveIndex index = std::move(read->index);
    index.records.reserve(read->entries.size());
    for (ArchivedEntry& entry : read->entries)
        index.records << std::move(entry.record);
    return index;
}

std::optional<ArchiveIndexReader::IndexEntries> loadEntriesWithCache(const QString& root, const QString& key,
                                                                     bool connected, IndexCopy copyWrite,
                                                                     IndexCopySource* copySource)
{
    if (connected) {
        // A delete that ended half way, and a save of the index cut short.
        MailEmailArchiver::repairInterruptedWrites(root);
        // Copies of a run that was killed between two saves of the index.
        MailEmailArchiver::registerJournaledCopies(root);
        if (!QFileInfo::exists(MailEmailArchiver::indexPath(root))) {
            // A drive without an index no longer holds this archive; a cloud
            // or local folder may only not be synced yet, so its copy stays.
            if (ArchiveRoots::isOnVolume(key))
                removeIndexCopy(key);
            return std::nullopt;
        }
        std::optional<ArchiveIndexReader::IndexEntries> index;
        QByteArray bytes;
        RegularFileRead::FileIdentity identity;
        try {
            index = MailEmailArchiver::loadIndexEntries(root, &bytes, &identity);
        } catch (const MailEmailArchiver::ArchiveLocationError& error) {
            // This location is skipped with its reason; the others still load.
            ArchiveLibraryStartupLog::mark(QStringLiteral("liveIndex root unreadable reason=") + error.description()
                                           + QStringLiteral(" path=") + root);
            return std::nullopt;
        }
        if (!index)
            return std::nullopt;
        if (copyWrite == IndexCopy::now) {
            if (const std::optional<QString> copy = indexCacheURL(key))
                writeIndexCopy(bytes, *copy);
        }
        if (copySource)
            *copySource
                = IndexCopySource {MailEmailArchiver::indexPath(root), identity, bytes.size(), indexContentHash(bytes)};
        return index;
    }
    const std::optional<QString> copy = indexCacheURL(key);
    if (!copy)
        return std::nullopt;
    const RegularFileRead::Result read =
        RegularFileRead::read(*copy, MailEmailArchiver::indexByteLimit, RegularFileRead::Beyond::fail);
    if (!read.ok())
        return std::nullopt;
    try {
        return ArchiveIndexReader::readEntries(read.bytes, root);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

QList<LoadedArchive> dedupeLoadedArchives(const QList<LoadedArchive>& loaded)
{
    QHash<QString, qsizetype> keptByIdentity;
    QList<bool> keep(loaded.size(), true);
    for (qsizetype i = 0; i < loaded.size(); ++i) {
        const QString key = locationIdentity(loaded[i].rootPath);
        const auto found = keptByIdentity.constFind(key);
        if (found == keptByIdentity.cend()) {
            keptByIdentity.insert(key, i);
            continue;
        }
        const qsizetype earlier = *found;
        if (loaded[i].connected && !loaded[earlier].connected) {
            keep[earlier] = false;
            keptByIdentity.insert(key, i);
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

Tasks::Stoppable<PassResult> runPass(const PassInputs& inputs, const Tasks::Control& control)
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

    // Every root's index is read and decoded at once on the pool's free
    // threads (the decoding of a large index is most of a load); what is kept
    // is then decided root by root in their order.
    struct Read {
        bool connected = false;
        std::optional<ArchiveIndexReader::IndexEntries> index;
        IndexCopySource copySource;
        QString elapsed;
        bool contentGone = false;
    };
    const QStringList ordered = roots.roots();
    std::vector<Read> reads(ordered.size());
    Tasks::parallelFor(Tasks::userPool(), ordered.size(), [&](qsizetype i) {
        if (control.stopRequested())
            return;
        const QString& root = ordered.at(i);
        const auto t1 = Clock::now();
        reads[i].connected = ArchiveRoots::isRootConnected(root);
        // The copy is written once the root is known to stay: a background
        // write started before a forgotten root's copy is removed would
        // bring it back.
        try {
            reads[i].index
                = loadEntriesWithCache(root, root, reads[i].connected, IndexCopy::byCaller, &reads[i].copySource);
        } catch (const std::exception&) {
            // One location that cannot be held (memory) never takes the
            // others' entries down with it.
            reads[i].index.reset();
        }
        reads[i].elapsed = seconds(t1);
        // Whether a connected location's copies are all gone is looked at
        // here too, beside the other roots: with every copy gone, each one
        // is looked for.
        if (reads[i].connected && reads[i].index && !control.stopRequested())
            reads[i].contentGone = ArchiveRoots::allArchivedEmlGone(reads[i].index->entries, root);
    });

    QSet<QString> skipped;
    QList<LoadedArchive> loaded;
    for (qsizetype i = 0; i < ordered.size(); ++i) {
        if (control.stopRequested())
            return Tasks::Stoppable<PassResult>::stopped();
        const QString& root = ordered.at(i);
        const bool connected = reads[i].connected;
        std::optional<ArchiveIndexReader::IndexEntries>& index = reads[i].index;
        if (index && index->entries.isEmpty() && connected)
            refreshIndexCopyInBackground(reads[i].copySource, root);
        if (!index || index->entries.isEmpty()) {
            ArchiveLibraryStartupLog::mark(QStringLiteral("liveIndex root skipped connected=") + boolText(connected)
                                           + QStringLiteral(" elapsed=") + reads[i].elapsed + QStringLiteral("s path=") + root);
            continue;
        }
        const bool contentGone = reads[i].contentGone;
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
            refreshIndexCopyInBackground(reads[i].copySource, root);
        std::shared_ptr<MailSearchIndex> search;
        if (inputs.openSearchIndexes)
            search = std::shared_ptr<MailSearchIndex>(MailSearchIndex::open(root).release());
        ArchiveLibraryStartupLog::mark(QStringLiteral("liveIndex root done records=") + QString::number(index->entries.size())
                                       + QStringLiteral(" connected=") + boolText(effective)
                                       + QStringLiteral(" contentGone=") + boolText(contentGone)
                                       + QStringLiteral(" loadIndex=") + reads[i].elapsed + QStringLiteral("s path=") + root);
        loaded << LoadedArchive{root, effective, std::move(index->index), std::move(index->entries), std::move(search)};
    }
    if (control.stopRequested())
        return Tasks::Stoppable<PassResult>::stopped();
    roots.remove(skipped);
    return PassResult{roots.roots(), dedupeLoadedArchives(loaded)};
}

LibraryContents buildContents(const QList<LoadedArchive>& loaded, const std::optional<QString>& destination)
{
    return buildContents(QList<LoadedArchive>(loaded), destination);
}

LibraryContents buildContents(QList<LoadedArchive>&& loaded, const std::optional<QString>& destination,
                              const AlongsideContents& alongside)
{
    LibraryContents contents;
    qsizetype total = 0;
    for (const LoadedArchive& archive : loaded)
        total += archive.entries.size() + archive.index.records.size();
    // One location read by a load hands its entries over whole.
    const bool takeOver = loaded.size() == 1 && loaded.first().index.records.isEmpty();
    if (!takeOver) {
        contents.entries.reserve(total);
        // Every entry is moved into it at once: a few hundred megabytes whose
        // first writes would be a page fault each 4 KB.
        LargeBuffers::preferLargePages(contents.entries.data(), total * qsizetype(sizeof(ArchivedEntry)));
    }
    contents.baseIDs.reserve(total);
    // The destination's index holds the records of its location's entries:
    // copied out of them beside the other passes below.
    struct DestinationRecords {
        qsizetype first = 0;
        qsizetype count = 0;
        QDateTime createdAt;
        QDateTime updatedAt;
    };
    std::optional<DestinationRecords> destinationRecords;
    for (LoadedArchive& archive : loaded) {
        const bool isDestination = destination && archive.rootPath == *destination;
        ArchiveLocation location;
        location.rootPath = archive.rootPath;
        location.displayName = ArchiveRoots::locationDisplayName(archive.rootPath);
        location.kind = ArchiveRoots::locationKind(archive.rootPath, archive.connected);
        location.isConnected = archive.connected;
        location.count = int(archive.entries.size() + archive.index.records.size());
        contents.locations << location;
        // The entries a load read are the library's own: a location's whole
        // list is taken over as it is when it is the first, else appended.
        if (isDestination) {
            destinationRecords =
                DestinationRecords{contents.entries.size(), location.count, archive.index.createdAt, archive.index.updatedAt};
        }
        if (takeOver)
            contents.entries = std::move(archive.entries);
        else
            contents.entries << std::move(archive.entries);
        // Records handed in as an index (not read by a load) become entries too.
        for (const ArchivedEmailRecord& record : std::as_const(archive.index.records))
            contents.entries.emplaceBack(record, archive.rootPath);
        if (archive.searchIndex)
            contents.searchIndexes.insert(archive.rootPath, archive.searchIndex);
    }
    // Passes over a library of 100,000 entries, each its own: side by side on
    // the pool's free threads (the load's own thread takes part). The
    // caller's work (matching the scanned messages) is the longest and goes
    // first: with fewer free threads than passes, the passes taken last wait
    // for a thread.
    enum class Pass { alongside, destinationIndex, entryByBaseID, baseIDs, presenceSignature };
    std::vector<Pass> passes;
    if (alongside)
        passes.push_back(Pass::alongside);
    if (destinationRecords)
        passes.push_back(Pass::destinationIndex);
    for (const Pass pass : {Pass::entryByBaseID, Pass::baseIDs, Pass::presenceSignature})
        passes.push_back(pass);
    Tasks::parallelFor(Tasks::userPool(), qsizetype(passes.size()), [&](qsizetype item) {
        switch (passes[size_t(item)]) {
        case Pass::alongside:
            alongside(std::as_const(contents.entries));
            break;
        case Pass::destinationIndex: {
            EmailArchiveIndex index;
            index.createdAt = destinationRecords->createdAt;
            index.updatedAt = destinationRecords->updatedAt;
            index.records.reserve(destinationRecords->count);
            for (qsizetype at = 0; at < destinationRecords->count; ++at)
                index.records << contents.entries.at(destinationRecords->first + at).record;
            contents.destinationIndex = std::move(index);
            break;
        }
        case Pass::entryByBaseID:
            contents.entryByBaseID = entriesByBaseID(contents.entries);
            break;
        case Pass::baseIDs:
            for (const ArchivedEntry& entry : std::as_const(contents.entries))
                contents.baseIDs.insert(ArchiveKeys::baseID(entry.record));
            break;
        case Pass::presenceSignature:
            contents.presenceSignature = OriginalPresence::signature(contents.entries);
            contents.archivedBytes = archivedBytes(contents.entries);
            break;
        }
    });
    return contents;
}

QHash<QString, qsizetype> entriesByBaseID(const QList<ArchivedEntry>& entries)
{
    QHash<QString, qsizetype> byBase;
    byBase.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QString base = ArchiveKeys::baseID(entries.at(i).record);
        if (!byBase.contains(base))
            byBase.insert(std::move(base), i);
    }
    return byBase;
}

qint64 archivedBytes(const QList<ArchivedEntry>& entries)
{
    qint64 bytes = 0;
    for (const ArchivedEntry& entry : entries)
        bytes += entry.record.sizeBytes;
    return bytes;
}

Tasks::Stoppable<LoadResult> load(const PassInputs& inputs, const std::optional<QString>& destination,
                                  const Tasks::Control& control, const AlongsideContents& alongside)
{
    Tasks::Stoppable<PassResult> pass = runPass(inputs, control);
    if (pass.wasStopped())
        return Tasks::Stoppable<LoadResult>::stopped();
    LoadResult result;
    result.roots = std::move(pass->roots);
    result.contents = buildContents(std::move(pass->loaded), destination, alongside);
    return Tasks::Stoppable<LoadResult>(std::move(result));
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
