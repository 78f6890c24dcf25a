#pragma once

#include <QString>

#include <functional>
#include <optional>

// Whether one path lies inside a folder, however either is spelled. A path
// typed or chosen by the user may reach a folder through a link, "..", ".",
// doubled or trailing slashes, or another name of the same folder (a bind
// mount, other letter case where the file system ignores it); comparing the
// texts would miss every one of them. Both ask the file system (a question
// on the asking thread's drive clock, past the platform's gate for path
// questions): ask off the window's thread where the path may be on a drive
// that does not answer.
namespace Platform {

// The absolute path the system reaches when it follows `path` now: the part
// that exists with its links resolved, one name at a time as the system
// walks it ("link/.." is the link's target's parent), and the rest, not made
// yet, as written. A relative path counts from the current folder.
QString resolvedPath(const QString& path);

// `path` is `folder` or lies inside it: compared as the system resolves
// both, and, for each existing folder on the way to `path`, by its identity
// on its drive as well. Read as written (and as QDir::cleanPath would make
// it), a path counts as inside when either reading is.
bool pathWithin(const QString& path, const QString& folder);

// Which folder a path names on its drive: the drive's number and the
// folder's there.
struct FolderIdentity {
    quint64 device = 0;
    quint64 inode = 0;
};

// Tests only: answers for pathWithin, in place of the system, which folder a
// resolved path names (a folder bound elsewhere, a folder of another drive
// numbered as one of this), where a test cannot mount a drive or bind a
// folder; an empty answer leaves the system's. Null removes it.
using FolderIdentities = std::function<std::optional<FolderIdentity>(const QString& resolvedPath)>;
void setFolderIdentitiesForTests(FolderIdentities identities);

} // namespace Platform
