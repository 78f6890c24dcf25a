#pragma once

#include "mailstore/SqliteConnection.h"
#include "platform/Stoppable.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct sqlite3;

// The full-text search store of one archive location: a SQLite FTS5 database
// (trigram tokenizer) in the application folder, one row per archived message.
// Several objects may be open on the same file at once (write-ahead log, full
// mutex, 5000 ms busy time-out). No operation throws or reports an SQLite
// error: each degrades to its empty result.
//
// Beside it, in a file of its own (the main file's name with "-short"
// appended, attached to every connection as "short"), lives a short-query
// index: every pair of characters of each row and the single characters a
// prefix search over the pairs does not find, as tokens, and each row's record
// id in a small table, so that queries of one or two characters and common
// terms are answered from indexes without reading the rows. Having a file of
// its own, it is written on a second connection at the same time as the main
// file takes the same rows, instead of after them.
//
// Keeping the two files in step. SQLite commits two files one after the
// other, so a crash, a failed write, a copy or a deletion can leave the short
// file describing other rows than the main file holds. It is therefore read
// only when it provably describes the main file as it is:
// - the main file carries an identity made when it was created
//   ("search_file_id") and a count of its writes ("short_index_sync"); every
//   write of rows counts one more, in the same transaction;
// - the short file carries its version ("short_index_version"), the identity
//   and count of the main file it follows, and how far it covers the rows
//   ("short_index_filled_to": every row, none, or rows up to a rowid);
// - a writer holds both files' write locks, always the main file's first; it
//   copies the new count into the short file only when the short file matched
//   before and took every change of its own, and otherwise marks it as
//   covering no row;
// - a search reads the stamps of both files in the one snapshot it answers
//   from, and uses the short-query index only when version, identity and count
//   match and it covers every row; otherwise it takes the scan or trigram path.
// A missing, foreign, older or damaged short file, one left from a main file
// that was deleted and created again, or one a crash left behind or ahead of
// the main file therefore never matches: opening empties it and stamps it
// anew, and completeShortQueryIndex() fills it again. A row can be in the short
// file only while it is in the main file, so an entry never outlives its row.
class MailSearchIndex {
public:
    // One row of the database, the unit of insertion.
    struct Row {
        QString id;
        QString subject;
        QString sender;
        QString recipients;
        QString attachments; // attachment names joined by single spaces
        QString body;        // extracted body text, possibly empty
    };

    // Opens (creating when needed) the database of the location at
    // archiveRoot; null when the application folder or the database cannot
    // be opened. What stands at the database's name and cannot serve as it
    // (not a database, a damaged one, a folder, a file that cannot be
    // written) is set aside beside it under its name with
    // ".damaged-<UTC time>" appended, never deleted, and the database is
    // made again, empty: a library load then indexes the location's copies
    // into it.
    static std::unique_ptr<MailSearchIndex> open(const QString& archiveRoot);

    ~MailSearchIndex();
    MailSearchIndex(const MailSearchIndex&) = delete;
    MailSearchIndex& operator=(const MailSearchIndex&) = delete;

    // Ids of rows whose subject, sender, recipients, attachments or body
    // contain the trimmed query: a substring, ASCII letters in any case,
    // "%", "_" and "\" taken literally.
    QSet<QString> search(const QString& query) const;
    // The same, stoppable: a stop requested through control interrupts the
    // statement running for it (a newer query replaced this one), and the
    // answer is "stopped", never the part found so far. Statements of other
    // threads on this connection (writes) are never interrupted by it.
    Tasks::Stoppable<QSet<QString>> search(const QString& query, const Tasks::Control& control) const;

    // The same result as search(), always from a scan of every row with the
    // five-term LIKE statement; the reference the fast path is measured against.
    QSet<QString> searchByScan(const QString& query) const;

    // The stored body of the record's mapped row when it is displayable.
    std::optional<QString> body(const QString& id) const;

    // Inserts the rows and maps their ids, in one transaction.
    void bulkInsert(const QList<Row>& rows);

    // Removes the record's mapped row and its mapping ("delete" is reserved).
    void deleteRecord(const QString& id);

    // For ids that have a displayable row besides non-displayable ones (an
    // on-demand extraction added a filled row over an empty one): removes the
    // non-displayable rows by rowid and keeps the id mapped to a filled row.
    void deleteStaleEmptyRows(const QSet<QString>& ids);

    QSet<QString> indexedIDs() const;
    // Tests hold indexedIDs() here, its statement begun and a row read, to
    // run another operation of the same connection meanwhile; an empty
    // function removes it.
    static void setIndexedIDsReadingHookForTests(std::function<void()> hook);
    QSet<QString> emptyBodyIDs() const;
    QSet<QString> indexedIDsWithNonEmptyBody() const;

    // Both of the above from one pass over the rows: every body is read once,
    // not once per set.
    struct BodyStates {
        QSet<QString> withBody;    // indexedIDsWithNonEmptyBody()
        QSet<QString> withoutBody; // emptyBodyIDs()
    };
    BodyStates bodyStates() const;

    // Empties the rows and the mapping; the meta keys stay.
    void removeAll();

    // For a run of many bulkInsert() calls on this connection: the
    // write-ahead log is copied into the database a few times in the run
    // instead of after every megabyte or so, each copy being a second write of
    // every page the trigram index rewrote meanwhile. Turned off, the usual
    // rhythm returns and what the log holds is copied where no reader keeps
    // it. Durability and crash safety are the same either way. Turning it on
    // also lets a transaction gather a few large batches' index entries in
    // memory (a setting the file keeps), so that several batches written in
    // one bulkInsert() become one index segment.
    void setBulkWriting(bool bulk);

    // Reads what the first search on this connection would otherwise read
    // while the user waits: the record id of every row (most of a first
    // search over 50,000 rows) and, once per process, how the trigram index
    // folds letters.
    void prepareForSearch() const;

    // Whether the short-query index covers every row.
    bool shortQueryIndexComplete() const;

    // Adds the rows that the short-query index does not cover yet (a database
    // written before it existed), a few thousand rows per transaction,
    // reporting the rows added. True once it covers every row; false when the
    // database refused; stopped when control's stop came first (the rows of
    // the last committed transaction stay).
    Tasks::Stoppable<bool> completeShortQueryIndex(const Tasks::Control& control = {});

    // Deletes the database files (and companions) of roots not in liveRoots.
    static void pruneOrphans(const QStringList& liveRoots);

    static bool isDisplayableBody(const QString& text);

    // The file that open() uses for archiveRoot (no migration, no creation);
    // empty when the application folder cannot be resolved.
    static QString databasePath(const QString& archiveRoot);

    // The file of the short-query index beside it.
    static QString shortIndexPath(const QString& archiveRoot);

    // Every file the location's search database may leave on disk: both
    // files and their write-ahead logs, for a caller that removes them.
    static QStringList databaseFiles(const QString& archiveRoot);

private:
    explicit MailSearchIndex(SqliteConnection connection);

    struct Damage;
    static std::unique_ptr<MailSearchIndex> openFile(const QString& url, Damage& damage);
    static bool setAside(const QString& url, const Damage& damage);

    bool exec(const char* sql) const;
    bool createSchema();
    // How the short file stands against the main file, read in the caller's
    // transaction.
    struct ShortState {
        bool matches = false;       // version, identity and count are the main file's
        std::int64_t coverage = 0;  // rows covered; 0 unless matches
        std::int64_t mainSync = 0;  // the main file's count of writes
    };
    static ShortState compareStamps(sqlite3* mainConnection, sqlite3* shortConnection, const char* shortSchema);
    ShortState shortState() const;
    void dropInnerShortIndex();
    bool stampFileID();
    bool attachShortFile(const QString& path);
    bool stampShortIndex(std::int64_t sync, std::int64_t coverage);
    bool emptyShortIndex();
    bool prepareShortQueryIndex();
    ShortState beginWrite();
    void commitWrite(const ShortState& state, bool shortInStep);
    sqlite3* shortWritingConnection();
    bool unindexShortRow(std::int64_t rowid);
    bool removeRow(std::int64_t rowid, std::int64_t coverage);
    std::optional<QSet<QString>> searchByIndexes(const QString& trimmed, qsizetype characters) const;
    std::optional<std::vector<std::int64_t>> collectRowIDs(const char* sql, const QByteArray& phrase) const;
    QSet<QString> idsOfRows(const std::vector<std::int64_t>& rowids) const;
    void refreshRowIDCache() const;
    void collectAllIDs() const;
    QSet<QString> searchByTrigramsAndLike(const QString& trimmed) const;
    void backfillRecordMapIfNeeded();
    void enforceVersion();
    std::int64_t metaInt(const char* key) const;
    void setMeta(const char* key, const char* value);
    std::optional<std::int64_t> ftsRowID(const QString& recordID) const;
    QSet<QString> collectIDs(const char* sql, const QString& pattern, const QString& phrase, bool* complete = nullptr,
                             const std::function<void()>& afterFirstRow = {}) const;

    SqliteConnection db;
    // The short file: its path, and its own connection for bulkInsert().
    // Declared after db, so it closes first.
    QString shortPath;
    SqliteConnection shortWriter;
    bool bulkWriting = false;

    // Held by every write and by the index path of search(): a search reads
    // one consistent snapshot of the rows, the short-query index and the id
    // cache, and never sees half of a write made on this connection.
    mutable std::mutex writeLock;
    std::uint64_t writeGeneration = 0;

    // The record id of every row by rowid, read from the small id table and
    // kept while neither this connection nor another one wrote.
    struct RowIDCache {
        std::int64_t dataVersion = -1;
        std::uint64_t generation = ~std::uint64_t(0);
        std::vector<std::int64_t> rowids; // ascending
        std::vector<QString> ids;         // null for a row without an id
        // Whether another row has the same id (an emptied row beside a
        // filled one): such a row's id stays in an answer while any of its
        // rows is a hit.
        std::vector<bool> shared;
        // Every non-null id above, once: an answer holding most rows starts
        // from a copy of it (shared until changed) instead of adding each hit.
        // This and shared are filled by collectAllIDs().
        QSet<QString> all;
        bool allCollected = false;
    };
    mutable RowIDCache rowIDCache;
};
