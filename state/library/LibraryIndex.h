#pragma once

#include "records/CorvaneModels.h"
#include "platform/Stoppable.h"
#include "records/MailAccount.h"
#include "state/ArchiveAccountScope.h"
#include "state/library/LibraryThreads.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The library index: every archived entry in both time orders, its account,
// subject and thread, the filter options with their counts and the thread
// groups, all derived from one set of inputs named by a signature. An
// immutable value, built on a pool (a library of 100,000 entries takes far
// more than a frame) and published by the library store.
//
// Lists hold positions into `entries` (the inputs' order) rather than copies
// of the entries: the index keeps a dozen orders and groupings of the whole
// library, and copying every record into each would cost more than the
// groupings themselves.

struct LibraryAccountFilterOption {
    QString key;   // the account scope key
    QString title;
    int count = 0;

    QString id() const { return key; }
    bool operator==(const LibraryAccountFilterOption&) const = default;
};

struct LibraryLocationFilterOption {
    QString rootPath;
    QString title;
    int count = 0;
    QString systemImage; // "icloud", "externaldrive" or "folder"
    bool isConnected = true;

    QString id() const { return rootPath; }
    bool operator==(const LibraryLocationFilterOption&) const = default;
};

// One thread (or one message alone) of a list.
struct LibrarySubjectGroup {
    QString key;          // the thread key shared by its entries
    QString subject;      // of its first entry in list order
    QList<int> entries;   // positions into the index's entries, in list order
    int latest = -1;      // the position with the latest date (the first on ties)
    qint64 totalSizeBytes = 0;

    int count() const { return int(entries.size()); }
    bool operator==(const LibrarySubjectGroup&) const = default;
};

// What the index is built from.
struct LibraryIndexInputs {
    QList<ArchivedEntry> entries;                       // the application state's order
    QList<MailDataScanner::MailAccount> accounts;       // in the detected order
    QHash<QString, QString> mergeRules;
    QList<ArchiveLocation> locations;
    // The library store's order-independent hash of every entry id (with its
    // Message-ID): a change anywhere in the list changes it.
    QString entrySignature;
};

struct ArchiveLibraryIndex {
    QString signature; // empty in the empty index

    QList<ArchivedEntry> entries;      // model order; every list below holds positions into it
    QStringList entryIDs;              // per position
    QList<qint64> dateKeyAt;           // per position (LibraryIndex::dateKeys)
    QList<int> newestFirst;
    QList<int> oldestFirst;
    QStringList accountKeyAt;          // per position
    // Per position, when the derived part was worked out here; empty when
    // it came from the cache file, whose subject keys are checked but not
    // kept (nothing but subjectKey() reads them).
    QStringList subjectKeyAt;
    LibraryThreads::Threading threads; // per position: thread number and key
    QHash<QString, QString> accountTitleByKey;
    QList<LibraryAccountFilterOption> accountOptions;
    QList<LibraryLocationFilterOption> locationOptions;
    qint64 totalBytes = 0;
    QHash<QString, int> entryByID;     // entry id -> position
    QList<LibrarySubjectGroup> newestSubjectGroups;

    // The inputs the lists were built from, for the lookups of the filters.
    QList<MailDataScanner::MailAccount> accounts;
    QHash<QString, QString> mergeRules;
    QList<ArchiveLocation> locations;

    // Whether the derived part came from the cache file.
    bool derivedFromCache = false;

    int count() const { return int(entries.size()); }
    bool isEmpty() const { return entries.isEmpty(); }
    const ArchivedEntry& entry(int position) const { return entries.at(position); }
    // -1 when the index has no such entry.
    int position(const QString& entryID) const { return entryByID.value(entryID, -1); }
    // The maps of the index by entry id; empty when the entry is not in it.
    QString accountKey(const QString& entryID) const;
    QString subjectKey(const QString& entryID) const;
    QString threadKey(const QString& entryID) const;
    QString threadKeyAt(int position) const { return threads.keys.at(threads.threadAt.at(position)); }
    // The location of a root path among the inputs, or none.
    std::optional<ArchiveLocation> location(const QString& rootPath) const;
    // The account scope of a record under the index's accounts and rules.
    ArchiveScope scope(const ArchivedEmailRecord& record) const;

    // The whole library's thread groups in either order. The groupings the
    // list needs only after the user turns the order or picks an account
    // (oldest first, each account's entries and threads) are made on first
    // use and kept, from any thread: the index is published without them.
    const QList<LibrarySubjectGroup>& subjectGroups(bool oldestFirst) const;
    // One account's entries in the chosen order (an empty key is
    // "legacy-unclassified"), and their thread groups; null for a key that
    // no entry has.
    const QList<int>* accountEntries(const QString& key, bool oldestFirst) const;
    const QList<LibrarySubjectGroup>* accountSubjectGroups(const QString& key, bool oldestFirst) const;
    // Makes every grouping made on first use now: for a pool, once the index
    // is published, so that the first use finds them ready.
    void prepareLaterGroupings() const;

    // What is made on first use; shared by copies of one index.
    struct Later;
    std::shared_ptr<Later> later;
};

namespace LibraryIndex {

// A root path's last component, as a location without a name is titled.
QString lastPathComponent(const QString& path);

// "derived-v4|count|first id|last id|entry signature|accounts|rules|locations".
QString signature(const LibraryIndexInputs& inputs);
QString signature(qsizetype count, const QString& firstID, const QString& lastID, const QString& entrySignature,
                  const QList<MailDataScanner::MailAccount>& accounts, const QHash<QString, QString>& mergeRules,
                  const QList<ArchiveLocation>& locations);

// Stable: by date descending, a missing date after every real one; equal
// dates keep the input order.
QList<int> newestFirstOrder(const QList<ArchivedEntry>& entries);
QList<int> newestFirstOrder(const QList<qint64>& dateKeyAt);
// Milliseconds since 1970 per entry; the least value for a missing date.
QList<qint64> dateKeys(const QList<ArchivedEntry>& entries);
// Count descending, then title ascending (ordinal), stable.
void sortAccountOptions(QList<LibraryAccountFilterOption>& options);
// Connected first, then count descending, then title ascending, stable.
void sortLocationOptions(QList<LibraryLocationFilterOption>& options);

// One option per root path among the given positions, titled and marked by
// the known locations (an unknown root: its last path component, "folder",
// connected), sorted.
QList<LibraryLocationFilterOption> locationOptions(const QList<ArchivedEntry>& entries, const QList<int>& positions,
                                                   const QList<ArchiveLocation>& locations);

// The groups of a time-ordered list of positions, in order of first appearance.
QList<LibrarySubjectGroup> makeSubjectGroups(const QList<int>& list, const QList<ArchivedEntry>& entries,
                                             const LibraryThreads::Threading& threads);
QList<LibrarySubjectGroup> makeSubjectGroups(const QList<int>& list, const QList<ArchivedEntry>& entries,
                                             const LibraryThreads::Threading& threads, const QList<qint64>& dateKeyAt);

// The derived part of an index: what the cache file keeps.
struct DerivedCache {
    QDateTime cachedAt;
    QString signature;
    QHash<QString, QString> accountKeyByEntryID;
    QHash<QString, QString> accountTitleByKey;
    QList<LibraryAccountFilterOption> accountOptions;
    QList<LibraryLocationFilterOption> locationOptions;
    qint64 totalBytes = 0;
    QHash<QString, QString> subjectKeyByEntryID;
    QHash<QString, QString> threadKeyByEntryID;
};

inline constexpr const char* derivedCacheFileName = "archive-library-derived-cache.json";

QByteArray encodeDerivedCache(const DerivedCache& cache);
// None when the text is not a complete record.
std::optional<DerivedCache> decodeDerivedCache(const QByteArray& data);
// The derived part per position of the given entry ids (positionOfID: each
// id's position), from the file's bytes, for this signature; none unless
// every entry id is a key of every map.
struct DerivedPart {
    QStringList accountKeyAt;
    LibraryThreads::Threading threads;
    QHash<QString, QString> accountTitleByKey;
    QList<LibraryAccountFilterOption> accountOptions;
    QList<LibraryLocationFilterOption> locationOptions;
    qint64 totalBytes = 0;
};
// The cache file's bytes; none when there is none to read.
std::optional<QByteArray> readDerivedCacheFile();
std::optional<DerivedPart> derivedPart(const QByteArray& file, const QString& signature, const QStringList& entryIDs,
                                       const QHash<QString, int>& positionOfID);
// The entry ids and their positions as another thread makes them: read only
// once awaitReady() has returned (it returns at once when unset).
struct EntryIDs {
    const QStringList& ids;
    const QHash<QString, int>& positionOfID;
    std::function<void()> ready;
    void awaitReady() const
    {
        if (ready)
            ready();
    }
};
// The same from the entries themselves, so that the file can be read while
// another thread makes their ids: the ids are waited for only where the
// reading needs them.
std::optional<DerivedPart> derivedPart(const QByteArray& file, const QString& signature,
                                       const QList<ArchivedEntry>& entries, const EntryIDs& entryIDs);
// The file of a built index, its maps in the index's entry order.
QByteArray encodeDerivedCache(const ArchiveLibraryIndex& index);
// Writes the file atomically; a failure is only logged.
void saveDerivedCache(const ArchiveLibraryIndex& index);
// Writes and removals of the file land in the order of their tickets, taken
// when the library they describe was decided: a write of a library taken
// before a location was forgotten never brings that location's senders and
// subjects back after the removal. A later ticket's write or removal that
// landed first wins.
quint64 derivedCacheTicket();
void saveDerivedCache(const ArchiveLibraryIndex& index, quint64 ticket);
// Removes the file (the library it describes is gone); the next build writes
// it anew.
void removeDerivedCache(quint64 ticket);
// A record is taken only when every entry id is a key of each per-entry map.
bool derivedCacheCovers(const DerivedCache& cache, const QStringList& entryIDs);

// Builds the index, taking the derived part from the cache file when
// useCacheFile is true and the file fits. Writing the file after a build that
// computed it is the caller's (saveDerivedCache(index)): it
// takes longer than the build's other steps and the index need not wait for
// it. Checks the stop request between its steps.
Tasks::Stoppable<ArchiveLibraryIndex> build(LibraryIndexInputs inputs, const QString& signature, bool useCacheFile,
                                            const Tasks::Control& control = {});

} // namespace LibraryIndex
