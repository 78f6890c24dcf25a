#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct ArchivedEmailRecord;

// The records a run has made since it last saved the index, one line each,
// appended as their copies are verified. A run that is killed between saves
// leaves its newest copies unlisted in "archive-index.json"; this file lists
// them, so that the next run or library load into the location can register
// those whose copies are still in place and hold what was verified.
namespace MailEmailArchiver {

inline constexpr const char* journalFileName = ".archive-index.json.journal";

// A journal is a few seconds of records; what is beyond this is not read (the
// file is set aside whole and its first part registered).
inline constexpr qint64 journalByteLimit = qint64(64) << 20;
// One record's line: far beyond any real record, which lists a message's
// header fields and attachment names. A longer line is not parsed.
inline constexpr qint64 journalLineByteLimit = qint64(1) << 20;
// Lines read of one journal, whatever their length: a journal of tiny lines
// must not cost what a million records would. A real journal reaches the
// byte limit first: its shortest line (a record's required fields, an id, a
// path and the 64-digit digest) is over 250 bytes, so 64 MB hold fewer than
// 270,000 of them, and a journal lists only the copies of runs whose index
// could not be saved since (one line per archived message). What is beyond
// this is not read either.
inline constexpr qint64 journalLineLimit = 1'000'000;
// Decisions logged one line each; the rest are only counted in the summary.
// A real journal after a kill holds the few seconds of copies between two
// saves; more lines than this are a journal of a failed save or not one.
inline constexpr int journalLinesLoggedOneByOne = 1000;

// How much of a journal is read. Tests give smaller bounds than the real
// ones, so that no test writes 64 MB to reach them.
struct JournalBounds {
    qint64 bytes = journalByteLimit;
    qint64 lines = journalLineLimit;
};

class CopyJournal {
public:
    explicit CopyJournal(const QString& root);
    ~CopyJournal();
    CopyJournal(const CopyJournal&) = delete;
    CopyJournal& operator=(const CopyJournal&) = delete;

    // Opens the journal for appending, making it when there is none (a
    // journal still there is one that could not be registered yet: its lines
    // stay). The Chinese refusal when anything but a regular file that can be
    // written stands at its name (a link, a folder, a FIFO, a file this user
    // may not open): a run without its journal would leave what a kill
    // interrupts unlisted.
    std::optional<QString> open();
    // Notes the record of the copy at `copyPath`, just verified, with its
    // size and `digest` (copyDigest of its bytes), which tell that copy at
    // the replay.
    // False when it could not be noted (the journal failed, or the line would
    // be too long to be read back): the caller must then list the copy in the
    // index without waiting. A journal that failed is given up for the run.
    bool append(const ArchivedEmailRecord& record, const QString& copyPath, const QByteArray& digest);
    // Everything noted is in the index on disk now.
    void clear();
    // The same, and the run is over: the file goes (unless it still holds
    // an earlier run's lines).
    void remove();

    // Why the journal could not be opened (`failure`, the open's errno): a
    // read-only file system is said as such, not as a name standing wrong.
    static QString refusal(const QString& root, int failure = 0);

private:
    QString m_root;
    QString m_path;
    int m_descriptor = -1;
    // Lines of an earlier run that were not registered yet; they stay.
    qint64 m_keptBytes = 0;
    bool m_failed = false;
};

// Under the location's lock (not waited for: a writer holding it is alive and
// lists its own copies): registers the records of the journal of an ended run
// whose copies are at their paths inside the location and hold what was
// verified (the size and digest the line gives; a line of an earlier build,
// which has no digest, only while its copy is the very file it noted,
// unchanged, and holds the record's Message-ID), and whose ids and paths the
// index does not hold yet; saves the index. The outcome of each line read is
// logged (one by one for the first journalLinesLoggedOneByOne of them), the
// lines that could not be read in one line with their counts, and the totals.
// A journal whose every line was registered or is proven stale (its copy
// gone, changed, or listed already; its path refused) is removed; one with
// any other line (cut, too long, unreadable, a copy that cannot be told) is
// moved aside under a name of its own, never deleted; one beyond its bounds
// in bytes or lines too, after its first part was registered. Nothing changes
// when the index cannot be read or saved, or a copy cannot be read now (the
// journal then waits for the next try). The number of records added; with
// `log`, the log lines are handed back too. With `unsaved`, the records that
// would have been added when the index could not be saved (a full disk) are
// handed back there, so that a reader can list the copies meanwhile.
int registerJournaledCopies(const QString& root, QStringList* log = nullptr, JournalBounds bounds = {},
                            QList<ArchivedEmailRecord>* unsaved = nullptr);
// The same for a caller that holds the location's lock.
int registerJournaledCopiesHoldingLock(const QString& root, QStringList* log = nullptr, JournalBounds bounds = {},
                                       QList<ArchivedEmailRecord>* unsaved = nullptr);

} // namespace MailEmailArchiver
