#include "state/ArchiveLibraryLoading.h"

#include "archive/MailEmailArchiverDeletes.h"
#include "archive/MailEmailArchiverIdentity.h"
#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailEmailArchiverJournal.h"
#include "archive/MailEmailArchiverWrites.h"
#include "archive/MailSearchIndex.h"
#include "platform/DriveClock.h"
#include "platform/LargeBuffers.h"
#include "platform/RegularFileRead.h"
#include "platform/TaskWaits.h"
#include "platform/Tasks.h"
#include "platform/WholeFileWrite.h"
#include "records/ArchiveIndexReader.h"
#include "records/ArchiveKeys.h"
#include "records/CorvaneAppSupport.h"
#include "records/CorvaneLogs.h"
#include "state/ArchiveDestination.h"
#include "state/ArchiveRoots.h"
#include "state/presence/OriginalPresence.h"
#include "state/RememberedRoots.h"

#include <QThreadPool>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <mutex>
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
    if (const Platform::AskingTheDrive asking;
        ::stat(QFile::encodeName(rootPath).constData(), &info) == 0 && S_ISDIR(info.st_mode))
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
    // Entries listed from a journal alone come from no index file.
    if (source.path.isEmpty())
        return;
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

namespace {

// The entries of the index and after them the journal's records that the
// index could not take, each unless its id or path is listed already (a run
// may have saved them since).
ArchiveIndexReader::IndexEntries withUnsavedRecords(ArchiveIndexReader::IndexEntries read,
                                                    QList<ArchivedEmailRecord> unsaved, const QString& root)
{
    QSet<QString> ids;
    QSet<QString> paths;
    for (const ArchivedEntry& entry : std::as_const(read.entries)) {
        ids.insert(entry.record.id);
        paths.insert(entry.record.emlRelativePath);
    }
    for (ArchivedEmailRecord& record : unsaved) {
        if (ids.contains(record.id) || paths.contains(record.emlRelativePath))
            continue;
        ids.insert(record.id);
        paths.insert(record.emlRelativePath);
        read.entries.append(ArchivedEntry {std::move(record), root});
    }
    return read;
}

} // namespace

std::optional<ArchiveIndexReader::IndexEntries> loadEntriesWithCache(const QString& root, const QString& key,
                                                                     bool connected, IndexCopy copyWrite,
                                                                     IndexCopySource* copySource, bool mayWrite)
{
    if (connected) {
        QList<ArchivedEmailRecord> unsaved;
        if (mayWrite) {
            // A delete that ended half way, and a save of the index cut short.
            MailEmailArchiver::repairInterruptedWrites(root);
            // Copies of a run that was killed between two saves of the index.
            // Where the index cannot take them now (a full disk), they are
            // listed as the journal holds them: the journal stays for the
            // next try.
            MailEmailArchiver::registerJournaledCopies(root, nullptr, {}, &unsaved);
        }
        if (const Platform::AskingTheDrive asking; !QFileInfo::exists(MailEmailArchiver::indexPath(root))) {
            if (!unsaved.isEmpty())
                return withUnsavedRecords(ArchiveIndexReader::IndexEntries {EmailArchiveIndex::empty(), {}},
                                          std::move(unsaved), root);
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
        if (!unsaved.isEmpty())
            index = withUnsavedRecords(std::move(*index), std::move(unsaved), root);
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
        const QString key = loaded[i].identity.isEmpty() ? locationIdentity(loaded[i].rootPath) : loaded[i].identity;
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

namespace {

// What one look at a root found.
struct RootRead {
    bool connected = false;
    std::optional<ArchiveIndexReader::IndexEntries> index;
    IndexCopySource copySource;
    QString elapsed;
    bool contentGone = false;
    bool folderPresent = false;
    QString identity;
    ArchiveLocation::Kind connectedKind = ArchiveLocation::Kind::local;
};

RootRead readRoot(const QString& root, const QString& mailRoot)
{
    RootRead read;
    const auto t1 = Clock::now();
    read.connected = ArchiveRoots::isRootConnected(root);
    // A location an earlier version archived into inside the mail store is
    // listed as it is: nothing is written into the store.
    const bool mayWrite = !read.connected || !ArchiveDestination::insideMailStore(root, mailRoot);
    // The copy is written once the root is known to stay: a background
    // write started before a forgotten root's copy is removed would bring
    // it back.
    try {
        read.index = loadEntriesWithCache(root, root, read.connected, IndexCopy::byCaller, &read.copySource, mayWrite);
    } catch (const std::exception&) {
        // One location that cannot be held (memory) never takes the others'
        // entries down with it.
        read.index.reset();
    }
    read.elapsed = seconds(t1);
    if (read.connected && read.index) {
        // Whether a connected location's copies are all gone is looked at
        // here too, beside the other roots: with every copy gone, each one
        // is looked for.
        read.contentGone = ArchiveRoots::allArchivedEmlGone(read.index->entries, root);
        read.folderPresent = Platform::itemExists(root);
    }
    // Asked here, where waiting for the drive is allowed: the merge of what
    // every root gave asks nothing of any drive. A read that ends after its
    // load's deadline serves the next load, which must not wait for the drive
    // either (it may hang again, or answer each call seconds late).
    read.identity = locationIdentity(root);
    if (read.connected)
        read.connectedKind = ArchiveRoots::locationKind(root, true);
    return read;
}

// A look at a drive (a root's read, or the discovery of roots) that a load
// waits for until it has waited a deadline for the drive. Its drive clock
// counts the time its questions to the drive took (the one in flight
// included), and a net for a call that asks the drive unmarked; never the
// decoding of an index, the time the look waited in the pool's queue, nor
// the time its thread waited for a processor, so that a busy machine does
// not make a healthy drive look hung. One that outlives its deadline is left
// to end on its own: it is kept in `overdue` by its key, so that no later
// load starts another look at a drive that does not answer (each would hold
// one more thread), and what it finds when the drive answers at last serves
// the next load, which takes it out.
template <typename Found>
struct Look {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    Platform::DriveClock clock;
    Found found {};
};

std::mutex overdueMutex;
std::condition_variable overdueEnded;
QHash<QString, std::shared_ptr<Look<RootRead>>> overdueReads;
QHash<QString, std::shared_ptr<Look<QStringList>>> overdueDiscoveries;

template <typename Found>
std::shared_ptr<Look<Found>> startLook(std::function<Found()> work)
{
    auto look = std::make_shared<Look<Found>>();
    Tasks::start(Tasks::userPool(), [look, work = std::move(work)] {
        Found found;
        Tasks::waitingOutside(Tasks::userPool(), [&] {
            const Platform::DriveClock::OnThisThread onTheLook(&look->clock, Platform::DriveClock::Role::own);
            found = work();
        });
        {
            const std::lock_guard lock(look->mutex);
            look->found = std::move(found);
            look->done = true;
        }
        look->ended.notify_all();
        // Whoever waits for an overdue look to end hears of it; under the
        // lock, so that one between its check and its wait is not missed.
        const std::lock_guard lock(overdueMutex);
        overdueEnded.notify_all();
    });
    return look;
}

// Waits until the look ended (true) or it has waited `deadline` for its drive
// (false); a stop request ends the wait too. Woken at least every tenth of a
// second: the clock's net is taken from these samples, and the clock stands
// still while no question is in flight, so the wait is never longer than
// what is left of the deadline.
template <typename Found>
bool awaitLook(Look<Found>& look, std::chrono::milliseconds deadline, const Tasks::Control& control)
{
    using std::chrono::milliseconds;
    std::unique_lock lock(look.mutex);
    while (!look.done) {
        if (control.stopRequested() || look.clock.overdue(deadline))
            return false;
        const auto left = std::chrono::ceil<milliseconds>(deadline - look.clock.inQuestions());
        look.ended.wait_for(lock, std::clamp(left, milliseconds(1), milliseconds(100)));
    }
    return true;
}

// An overdue look of `key` that has ended is taken out with what it found;
// one still running is reported as such; none: the caller looks itself.
enum class OverdueState { none, running, ended };
template <typename Found>
OverdueState takeOverdue(QHash<QString, std::shared_ptr<Look<Found>>>& looks, const QString& key, Found* found)
{
    const std::lock_guard lock(overdueMutex);
    const auto at = looks.find(key);
    if (at == looks.end())
        return OverdueState::none;
    const std::shared_ptr<Look<Found>> look = *at;
    const std::lock_guard lookLock(look->mutex);
    if (!look->done)
        return OverdueState::running;
    *found = std::move(look->found);
    looks.erase(at);
    return OverdueState::ended;
}

template <typename Found>
void keepOverdue(QHash<QString, std::shared_ptr<Look<Found>>>& looks, const QString& key,
                 std::shared_ptr<Look<Found>> look)
{
    const std::lock_guard lock(overdueMutex);
    looks.insert(key, std::move(look));
}

} // namespace

bool waitForLateAnswer(const QStringList& roots, const QString& discoveryKey, const Tasks::Control& control)
{
    std::unique_lock lock(overdueMutex);
    const auto answered = [&] {
        for (const QString& root : roots) {
            const std::shared_ptr<Look<RootRead>> look = overdueReads.value(root);
            if (!look)
                return true;
            const std::lock_guard lookLock(look->mutex);
            if (look->done)
                return true;
        }
        if (!discoveryKey.isEmpty()) {
            const std::shared_ptr<Look<QStringList>> look = overdueDiscoveries.value(discoveryKey);
            if (!look)
                return true;
            const std::lock_guard lookLock(look->mutex);
            if (look->done)
                return true;
        }
        return false;
    };
    while (!answered()) {
        if (control.stopRequested())
            return false;
        overdueEnded.wait_for(lock, std::chrono::milliseconds(100));
    }
    return true;
}

Tasks::Stoppable<PassResult> runPass(const PassInputs& inputs, const Tasks::Control& control)
{
    if (control.stopRequested())
        return Tasks::Stoppable<PassResult>::stopped();
    ArchiveRoots::RootList roots;
    for (const QString& root : inputs.roots)
        roots.add(root);

    // Each root is looked at on its own, at once, on the pool's threads (the
    // decoding of a large index is most of a load), and waited for until it
    // has waited its deadline for its drive: a drive that does not answer
    // holds its own look, never the others'. What is kept is then decided root by root in their order.
    struct Pending {
        std::shared_ptr<Look<RootRead>> look;
        std::optional<RootRead> read; // what the look found, when it ended in time
        bool overdue = false; // a look of an earlier load still waits for the drive
    };
    QHash<QString, Pending> pending;
    const auto startReads = [&](const QStringList& ordered) {
        for (const QString& root : ordered) {
            if (pending.contains(root))
                continue;
            Pending entry;
            RootRead late;
            switch (takeOverdue(overdueReads, root, &late)) {
            case OverdueState::ended:
                entry.read = std::move(late);
                break;
            case OverdueState::running:
                entry.overdue = true;
                break;
            case OverdueState::none:
                entry.look
                    = startLook<RootRead>([root, mailRoot = inputs.mailRoot] { return readRoot(root, mailRoot); });
                break;
            }
            pending.insert(root, std::move(entry));
        }
    };
    startReads(roots.roots());

    const auto t0 = Clock::now();
    QStringList found;
    bool discoveryAnswered = true;
    if (inputs.discover) {
        QStringList late;
        const OverdueState overdue = inputs.discoveryKey.isEmpty()
            ? OverdueState::none
            : takeOverdue(overdueDiscoveries, inputs.discoveryKey, &late);
        if (overdue == OverdueState::ended) {
            found = std::move(late);
        } else if (overdue == OverdueState::running) {
            discoveryAnswered = false;
        } else {
            const std::shared_ptr<Look<QStringList>> look = startLook<QStringList>(inputs.discover);
            if (awaitLook(*look, inputs.deadline, control)) {
                found = look->found;
            } else {
                discoveryAnswered = false;
                if (!inputs.discoveryKey.isEmpty() && !control.stopRequested())
                    keepOverdue(overdueDiscoveries, inputs.discoveryKey, look);
            }
        }
    }
    ArchiveLibraryStartupLog::mark(QStringLiteral("liveIndex discoverArchiveRoots count=")
                                   + QString::number(found.size()) + QStringLiteral(" elapsed=") + seconds(t0)
                                   + QStringLiteral("s")
                                   + (discoveryAnswered ? QString() : QStringLiteral(" answered=false")));
    for (const QString& path : found)
        roots.add(path);
    const QStringList ordered = roots.roots();
    startReads(ordered);

    QStringList unanswered;
    for (const QString& root : ordered) {
        Pending& entry = pending[root];
        if (!entry.look)
            continue;
        if (awaitLook(*entry.look, inputs.deadline, control)) {
            entry.read = std::move(entry.look->found);
        } else if (!control.stopRequested()) {
            entry.overdue = true;
            keepOverdue(overdueReads, root, entry.look);
        }
        if (control.stopRequested())
            return Tasks::Stoppable<PassResult>::stopped();
    }

    QSet<QString> skipped;
    QList<LoadedArchive> loaded;
    for (const QString& root : ordered) {
        if (control.stopRequested())
            return Tasks::Stoppable<PassResult>::stopped();
        Pending& entry = pending[root];
        if (entry.overdue) {
            unanswered << root;
            // Its messages are shown as its index copy lists them, the way
            // an unplugged drive's are, until the drive answers.
            std::optional<ArchiveIndexReader::IndexEntries> copy;
            try {
                copy = loadEntriesWithCache(root, root, false);
            } catch (const std::exception&) {
                copy.reset();
            }
            ArchiveLibraryStartupLog::mark(QStringLiteral("liveIndex root not answering copy=")
                                           + boolText(copy && !copy->entries.isEmpty()) + QStringLiteral(" path=")
                                           + root);
            if (!copy || copy->entries.isEmpty() || RememberedRoots::isForgottenLocation(root, inputs.preferences))
                continue;
            std::shared_ptr<MailSearchIndex> search;
            if (inputs.openSearchIndexes)
                search = std::shared_ptr<MailSearchIndex>(MailSearchIndex::open(root).release());
            LoadedArchive archive;
            archive.rootPath = root;
            archive.index = std::move(copy->index);
            archive.entries = std::move(copy->entries);
            archive.searchIndex = std::move(search);
            archive.answered = false;
            archive.identity = QStringLiteral("path:") + root;
            archive.kind = ArchiveRoots::locationKind(root, false);
            loaded << std::move(archive);
            continue;
        }
        RootRead& read = *entry.read;
        const bool connected = read.connected;
        std::optional<ArchiveIndexReader::IndexEntries>& index = read.index;
        if (index && index->entries.isEmpty() && connected)
            refreshIndexCopyInBackground(read.copySource, root);
        if (!index || index->entries.isEmpty()) {
            ArchiveLibraryStartupLog::mark(QStringLiteral("liveIndex root skipped connected=") + boolText(connected)
                                           + QStringLiteral(" elapsed=") + read.elapsed + QStringLiteral("s path=")
                                           + root);
            continue;
        }
        const bool contentGone = read.contentGone;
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
            refreshIndexCopyInBackground(read.copySource, root);
        std::shared_ptr<MailSearchIndex> search;
        if (inputs.openSearchIndexes)
            search = std::shared_ptr<MailSearchIndex>(MailSearchIndex::open(root).release());
        ArchiveLibraryStartupLog::mark(
            QStringLiteral("liveIndex root done records=") + QString::number(index->entries.size())
            + QStringLiteral(" connected=") + boolText(effective) + QStringLiteral(" contentGone=")
            + boolText(contentGone) + QStringLiteral(" loadIndex=") + read.elapsed + QStringLiteral("s path=") + root);
        LoadedArchive archive;
        archive.rootPath = root;
        archive.connected = effective;
        archive.index = std::move(index->index);
        archive.entries = std::move(index->entries);
        archive.searchIndex = std::move(search);
        archive.contentMissing = contentGone && read.folderPresent;
        archive.identity = read.identity;
        archive.kind = effective ? read.connectedKind : ArchiveRoots::locationKind(root, false);
        loaded << std::move(archive);
    }
    if (control.stopRequested())
        return Tasks::Stoppable<PassResult>::stopped();
    roots.remove(skipped);
    PassResult result;
    result.roots = roots.roots();
    result.loaded = dedupeLoadedArchives(loaded);
    result.unanswered = std::move(unanswered);
    result.discoveryAnswered = discoveryAnswered;
    return result;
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
        location.kind = archive.kind ? *archive.kind : ArchiveRoots::locationKind(archive.rootPath, archive.connected);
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
        if (!archive.answered)
            contents.unansweredRoots.insert(archive.rootPath);
        if (archive.contentMissing)
            contents.contentMissingRoots.insert(archive.rootPath);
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
    for (const QString& root : std::as_const(pass->unanswered))
        result.contents.unansweredRoots.insert(root);
    result.discoveryAnswered = pass->discoveryAnswered;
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
