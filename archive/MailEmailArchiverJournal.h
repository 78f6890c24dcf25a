#pragma once

#include <QByteArray>
#include <QString>

struct ArchivedEmailRecord;

// The records a run has made since it last saved the index, one line each,
// appended as their copies are verified. A run that is killed between saves
// leaves its newest copies unlisted in "archive-index.json"; this file lists
// them, so that the next run or library load into the location can register
// those whose copies are still in place and unchanged.
namespace MailEmailArchiver {

inline constexpr const char* journalFileName = ".archive-index.json.journal";

class CopyJournal {
public:
    explicit CopyJournal(const QString& root);
    ~CopyJournal();
    CopyJournal(const CopyJournal&) = delete;
    CopyJournal& operator=(const CopyJournal&) = delete;

    // Notes the record of the copy at `copyPath`, just verified, with what
    // tells that file unchanged later. A journal that cannot be written is
    // given up for the rest of the run; the index saves go on as before.
    void append(const ArchivedEmailRecord& record, const QString& copyPath);
    // Everything noted is in the index on disk now.
    void clear();
    // The same, and the run is over: the file goes (unless it still holds
    // an earlier run's lines).
    void remove();

private:
    QString m_path;
    int m_descriptor = -1;
    // Lines of an earlier run that were not registered yet; they stay.
    qint64 m_keptBytes = 0;
    bool m_failed = false;
};

// Under the location's lock (not waited for: a writer holding it is alive and
// lists its own copies): adds to the index the records the journal of an
// ended run lists whose copies are still at their paths inside the location,
// the same files, unchanged since they were read back (same inode, size and
// change time), and whose ids and paths the index does not hold yet; saves the index and removes the journal. The
// number of records added; nothing changes when the index cannot be read or
// saved (the journal then waits for the next try).
int registerJournaledCopies(const QString& root);
// The same for a caller that holds the location's lock.
int registerJournaledCopiesHoldingLock(const QString& root);

} // namespace MailEmailArchiver
