#pragma once

#include <QString>

#include <optional>

// A copy leaves its location in steps that a crash can cut apart: the copy is
// set aside under a hidden name of the delete's own beside it, the index is
// saved without its record, and the copy set aside is removed. Before the
// first of them a note at the root names where the copy is set aside, so that
// whoever next holds the location's lock can finish or undo a delete that
// ended half way: the copy goes back to its name while its record is still
// listed, and goes when it is not. Temporary files of index saves that never
// finished are cleared by the same holder.
namespace MailEmailArchiver {

inline constexpr const char* deleteNoteFileName = ".archive-index.json.deleting";

// A free hidden name beside the copy at `copyPath`: "." + its name +
// ".deleting-" + six random letters or digits.
QString setAsideNameFor(const QString& copyPath);
// The copy's own file name when `fileName` is such a name of an ".eml" copy;
// none for anything else.
std::optional<QString> copyNameSetAsideAs(const QString& fileName);

// Writes the note naming the copy's hidden name, `asideRelativePath` (its
// path relative to `root`), and flushes it with its folder entry. 0 when
// written, else the errno of the failure; nothing is then left at the note's
// name.
int writeDeleteNote(const QString& root, const QString& asideRelativePath);
// Removes the note once its delete is whole, or undone.
void removeDeleteNote(const QString& root);

// What a holder of the lock found of an interrupted delete.
enum class InterruptedDelete {
    none, // no note, or nothing left to do
    putBack, // its record is still listed: the copy went back to its name
    finished, // its record is gone: the copy set aside was removed
    waiting, // the index cannot be read or the copy not moved now: the note stays for the next holder
    kept, // something other than the copy the delete set aside stands in the way; it is left as it is
};

// Holding the location's lock (not read-only): finishes or undoes the delete
// the note names, by what the index on disk lists now. Only a regular ".eml"
// file under a name of the delete's own, inside the root and reached through
// no symbolic link, is moved or removed; a copy is never put back over
// something at its name.
InterruptedDelete finishInterruptedDeleteHoldingLock(const QString& root);

// Temporary files of index saves that never finished (the process ended
// between writing one and moving it into place): "." + the index's name + "."
// + six letters or digits, regular files only. Every save of the index holds
// the location's lock, so a caller holding it removes only leftovers.
void removeStaleIndexTemporaries(const QString& root);

// For a library load: when the location holds a delete's note or a leftover
// of an index save, takes its lock without waiting (a writer holding it is
// alive and finishes its own work) and repairs both. Nothing is done on a
// location that cannot be written.
void repairInterruptedWrites(const QString& root);

} // namespace MailEmailArchiver
