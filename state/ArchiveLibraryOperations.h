#pragma once

#include "platform/Stoppable.h"
#include "records/CorvaneModels.h"

#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class MailSearchIndex;

// The library's work on archived messages that needs no state object: search
// across every location's database, one body prepared on demand, the Cc line
// read from a copy, deleting a copy, and the link that opens an original in
// the mail client.
namespace ArchiveLibraryOperations {

// Record ids matching the query in any of the databases (each id once), or
// stopped when control's stop came before every database had answered.
Tasks::Stoppable<QSet<QString>> searchAll(const QList<std::shared_ptr<MailSearchIndex>>& databases,
                                          const QString& query, const Tasks::Control& control = {});

// The first database's displayable body for the record id.
std::optional<QString> bodyFromAny(const QList<std::shared_ptr<MailSearchIndex>>& databases, const QString& recordID);

// The body from the location's database, else extracted by the worker from
// the copy and stored there. None for a refused path, no text, or the
// empty-body placeholder.
std::optional<QString> prepareIndexedBody(const ArchivedEmailRecord& record, const QString& rootPath);

// The decoded Cc header of the copy's first 64 KiB; none for a copy that is
// not on this machine (no allocated bytes), a refused path or no Cc.
std::optional<QString> ccRecipients(const ArchivedEmailRecord& record, const QString& rootPath);

struct DeleteOutcome {
    bool indexSaved = false;   // the record is gone from "archive-index.json"
    bool fileRemoved = false;  // the ".eml" is gone
    bool searchRowRemoved = false;
    // Why nothing was changed (a whole Chinese sentence): another writer kept
    // the location, its lock cannot be had, it is read-only, its index cannot
    // be read or saved, the copy's path passes through a link, or the copy
    // cannot be removed (what stands at its name is no file, its folder takes
    // no change, it is immutable). Empty
    // otherwise, also when a stop request ended the wait.
    QString refusal;
};

// How long a delete waits for a run into the same location, as a run waits
// for another.
inline constexpr std::chrono::milliseconds deleteLockWait{30000};

// Under the location's lock (waiting up to `lockWait`; a stop request ends the
// wait and changes nothing), takes the record out of the index as its file
// holds it now. A delete an earlier process left half way is finished or
// undone first. The copy (a regular ".eml" inside the root that no remaining
// record still lists) is moved to a hidden name of the delete's own beside it
// (which proves it can be removed), with a note at the root naming that
// name; then the index is saved, then the copy removed and the note with it:
// either the copy and its record both go, or neither does and the refusal
// says why (a folder that takes no change, an immutable copy, something
// other than a file at the copy's name, an index that cannot be saved, a
// copy that cannot be removed, a copy a cloud drive keeps only in the cloud).
// After a crash at any step the next holder of the lock (a library load, a
// run, a delete) puts the copy back while its record is listed and removes
// it once it is not. A copy whose path passes through a symbolic link is
// refused as a whole: removing it would remove the file the link names,
// another record's copy. A read-only location, or a missing, unreadable or
// unwritable index, is refused and leaves the index, the file and the search
// row as they are, so an original is never shown as safe to delete with its
// copy gone. The search row is removed in every case but a refusal or a stop.
// `saveIndex` writes the index of a root and throws
// MailEmailArchiver::ArchiveLocationError when it cannot (the archive writer's
// saveIndex unless a test replaces it).
using IndexSaver = std::function<void(const EmailArchiveIndex& index, const QString& root)>;
DeleteOutcome deleteArchivedEntry(const ArchivedEntry& entry, const IndexSaver& saveIndex = {},
                                  std::chrono::milliseconds lockWait = deleteLockWait,
                                  const Tasks::Control& control = {});

// Tests only: the rename(2) that moves a copy aside and back, so that a
// folder that takes no change or an immutable copy can be played where
// permissions bind nobody. Null restores the system's.
using RenameCall = int (*)(const char* from, const char* to);
void setRenameForTests(RenameCall call);
// Tests only: the unlink(2) that removes the copy set aside, so that a drive
// that moves a file but will not remove it can be played. Null restores the
// system's.
using UnlinkCall = int (*)(const char* path);
void setUnlinkForTests(UnlinkCall call);
// Tests only: called as a delete reaches each step, so that a test can end
// the process there. Null removes it.
enum class DeleteStep {
    noted, // the note names the copy's hidden name
    setAside, // the copy is under that name
    indexSaved, // the index no longer lists the record
    copyRemoved, // the copy is gone; the note still stands
};
void setDeleteStepHookForTests(std::function<void(DeleteStep)> hook);

// "message://%3C" + the percent-encoded Message-ID + "%3E"; none when empty.
std::optional<QString> messageURL(const QString& messageIDHeader);

} // namespace ArchiveLibraryOperations
