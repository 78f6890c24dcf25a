#pragma once

#include <QByteArray>
#include <QString>

// Whole-file writes into folders the application does not own (an archive
// location): the bytes go to a new temporary file beside the target, reach
// storage, and then take the target's name in one rename. A reader never sees
// half a file, and whatever stood at the name (a symbolic link included) is
// replaced itself: a write never goes through a link to a file elsewhere.
// Safe from any thread.
namespace FileReplace {

// Replaces `target` with `data` (permissions `mode`). The temporary is named
// "." + the target's name + "." + six random characters, so a folder listing
// skips it and leftovers of an ended process can be recognised. Returns 0, or
// the errno of the step that failed; the target is then as it was and the
// temporary is gone.
int replace(const QString& target, const QByteArray& data, unsigned mode = 0644);

} // namespace FileReplace
