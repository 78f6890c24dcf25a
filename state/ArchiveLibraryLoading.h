#pragma once

#include "platform/RegularFileRead.h"
#include "platform/Stoppable.h"
#include "platform/Volumes.h"
#include "records/ArchiveIndexReader.h"
#include "records/CorvaneModels.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class MailSearchIndex;

namespace Platform {
class Preferences;
}

// The archive library is the union of the indexes of every archive location.
// These are the pieces of a library load that need no state object: the index
// copy kept per root in the application folder (so a disconnected root still
// shows), the background pass over every root, the merge of what it read into
// the published library, and the gate that drops repeated or stale loads.
namespace ArchiveLibraryLoading {

// One archive location as one load read it.
struct LoadedArchive {
    QString rootPath;  // canonical
    bool connected = false;
    // A load reads the records straight into `entries` (the index keeps its
    // dates); records in the index become entries too.
    EmailArchiveIndex index;
    QList<ArchivedEntry> entries;
    std::shared_ptr<MailSearchIndex> searchIndex; // null when its database cannot be opened
    // False when its look waited for its drive beyond the load's deadline:
    // its entries are its index copy's.
    bool answered = true;
    // Its folder is there, and not one of its copies.
    bool contentMissing = false;
    // Which folder it is (device and inode), as its look found it; empty:
    // worked out when needed.
    QString identity;
    // Which kind of location it is, as its look found it (for a connected
    // one the drive is asked); none: worked out when the library is built.
    std::optional<ArchiveLocation::Kind> kind;
};

// The application folder's "index-cache" folder + stableHash(key) + ".json";
// creates the folder. None when the application folder cannot be made.
std::optional<QString> indexCacheURL(const QString& key);
// Removes the copy of `key`, ignoring failures.
void removeIndexCopy(const QString& key);

// The index file a connected root's load read, for its copy to be made from
// later: which file it was and a hash of its bytes, so the bytes themselves
// are let go once decoded.
struct IndexCopySource {
    QString path;
    RegularFileRead::FileIdentity identity; // size -1: the file changed as it was read
    qsizetype size = 0;
    quint64 contentHash = 0;
};

// The hash an index copy's bytes are known by.
quint64 indexContentHash(const QByteArray& bytes);

// A connected root's index (its copy refreshed on every good read that found
// it changed; a volume root without an index loses its copy), else the copy.
// None when nothing usable could be read; an unreadable index never touches
// the copy.
// With `IndexCopy::byCaller` the copy is left to the caller, who knows whether
// the root is kept (refreshIndexCopyInBackground); `copySource` then receives
// what the copy is made from.
enum class IndexCopy { now, byCaller };
std::optional<EmailArchiveIndex> loadIndexWithCache(const QString& root, const QString& key, bool connected,
                                                    IndexCopy copy = IndexCopy::now,
                                                    IndexCopySource* copySource = nullptr);
// The same, the records read straight into entries of `root`. With
// `mayWrite` false (a root inside the mail store being read) the location is
// only read: no interrupted write is finished there and no journal registered.
std::optional<ArchiveIndexReader::IndexEntries> loadEntriesWithCache(const QString& root, const QString& key,
                                                                     bool connected, IndexCopy copy = IndexCopy::now,
                                                                     IndexCopySource* copySource = nullptr,
                                                                     bool mayWrite = true);
// Brings the copy of `key` to the index file `source` names, on the utility
// pool so a load does not wait for it: nothing is written when the copy
// already holds those bytes; the file is copied as it was read, and not at all
// when it has been changed or replaced since (the next load copies that one).
void refreshIndexCopyInBackground(const IndexCopySource& source, const QString& key);

// Roots that are one folder (the same device and inode, or for a folder not
// found, the same path) are one location: the first wins, unless a later one
// is connected while the kept one is not. Survivors keep their order.
QList<LoadedArchive> dedupeLoadedArchives(const QList<LoadedArchive>& loaded);

// dest + U+001F + the roots, joined by U+001F; empty for no dest and no roots.
QString rootSignature(const std::optional<QString>& destination, const QStringList& roots);

// How long a load waits for one location's drive (or for the discovery of
// roots) before it goes on without it: the time the look spent waiting for
// the drive (its questions to the drive, the one in flight included), not the
// time it ran. Decoding a large index, waiting in the pool's queue or for a
// processor on a busy machine never counts, so only a drive that does not
// answer is shown as not answering. A drive waking from sleep may take
// longer: it is read again once it answers.
inline constexpr std::chrono::milliseconds locationDeadline = Platform::driveAnswerDeadline;

struct PassInputs {
    QStringList roots;                       // initial roots: destination, then the known roots
    // The discovered roots, paths as found. Run on a pool thread that may
    // outlive the pass while a drive hangs: it holds nothing by reference.
    std::function<QStringList()> discover;
    // Names the discovery, so that one still waiting for a drive is not
    // started again by the next load; empty: each load discovers anew.
    QString discoveryKey;
    bool openSearchIndexes = true;
    Platform::Preferences* preferences = nullptr; // the forgotten roots; the application's when null
    // The mail store being read: a root inside it is read, never written.
    QString mailRoot;
    // How long each look may wait for its drive, as locationDeadline counts it.
    std::chrono::milliseconds deadline = locationDeadline;
};

struct PassResult {
    QStringList roots;                // every root to remember, forgotten ones that were skipped left out
    QList<LoadedArchive> loaded;      // after de-duplication
    // Roots whose drive did not answer in time (each is still remembered);
    // those with an index copy are among `loaded`, not answered.
    QStringList unanswered;
    bool discoveryAnswered = true;
};

// Reads every root, each on its own and at most until it has waited the
// deadline for its drive; stopped when control's stop came first.
Tasks::Stoppable<PassResult> runPass(const PassInputs& inputs, const Tasks::Control& control = {});

// Waits, on a pool thread, until the drive of one of the roots a load found
// not answering (or the discovery named by `discoveryKey`, when not empty)
// answers at last: true then, and the next load takes what it found; false
// when stopped first.
bool waitForLateAnswer(const QStringList& roots, const QString& discoveryKey, const Tasks::Control& control);

// What a load publishes.
struct LibraryContents {
    std::optional<EmailArchiveIndex> destinationIndex;
    QList<ArchivedEntry> entries;
    QList<ArchiveLocation> locations;
    QHash<QString, std::shared_ptr<MailSearchIndex>> searchIndexes;
    QSet<QString> baseIDs;
    // Derived from the entries where they are built, so that publishing a
    // large library costs the GUI thread no pass over it: the first entry of
    // each base id, and the presence signature of the entries.
    QHash<QString, qsizetype> entryByBaseID;
    QString presenceSignature;
    qint64 archivedBytes = 0;
    // Per location: the drive did not answer in time; the folder is there
    // and not one of its copies.
    QSet<QString> unansweredRoots;
    QSet<QString> contentMissingRoots;
};

// Work of the caller's that needs only the entries of a library being built;
// it runs beside the rest of the building, reading nothing else.
using AlongsideContents = std::function<void(const QList<ArchivedEntry>& entries)>;

LibraryContents buildContents(const QList<LoadedArchive>& loaded, const std::optional<QString>& destination);
LibraryContents buildContents(QList<LoadedArchive>&& loaded, const std::optional<QString>& destination,
                              const AlongsideContents& alongside = {});
// The position of the first entry of each base id.
QHash<QString, qsizetype> entriesByBaseID(const QList<ArchivedEntry>& entries);
// The entries' sizes summed: a pass over every entry, which the window's
// thread is spared for a large library.
qint64 archivedBytes(const QList<ArchivedEntry>& entries);

// A whole load, made on the load's own thread: every root read, the library
// built from them. Stopped when control's stop came first.
struct LoadResult {
    QStringList roots;   // as PassResult::roots
    LibraryContents contents;
    bool discoveryAnswered = true;
};
Tasks::Stoppable<LoadResult> load(const PassInputs& inputs, const std::optional<QString>& destination,
                                  const Tasks::Control& control = {}, const AlongsideContents& alongside = {});

// Which loads run: one with the signature of a running load is dropped, and so
// is one within 2.0 s after a load of that signature was applied; forced loads
// always run. Every start takes a new generation, and only the newest
// generation may apply.
class LoadGate {
public:
    using Clock = std::chrono::system_clock;
    enum class Skip { none, alreadyLoading, recentlyLoaded };

    static constexpr std::chrono::milliseconds recentInterval{2000};

    Skip check(const QString& signature, bool force, Clock::time_point now) const;
    int start(const QString& signature);
    bool isCurrent(int generation) const { return generation == m_generation; }
    // The load of `generation` applied at `now`; ignored for an older generation.
    bool finish(int generation, Clock::time_point now);
    bool isRunning() const { return m_running; }

private:
    bool m_running = false;
    int m_generation = 0;
    QString m_runningSignature;
    QString m_lastSignature;
    std::optional<Clock::time_point> m_lastFinishedAt;
};

QString toString(LoadGate::Skip skip);

} // namespace ArchiveLibraryLoading
