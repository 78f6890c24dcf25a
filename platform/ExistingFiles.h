#pragma once

#include "platform/Stoppable.h"

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

class QThreadPool;

namespace Platform {

// Whether each of many files exists, as QFileInfo::exists answers it, for
// files that share a few folders (a mail store's message files): each folder's
// listing is read once instead of walking the whole path of every file. A
// name the listing shows as a file or folder exists, and one the whole listing
// lacks does not, with no question per file; the file system itself is asked
// (past the platform's gate for path questions) only where the listing cannot
// tell: a link, an entry of unknown type, a name the listing holds under
// letters of another case, a name beyond ASCII, a folder that cannot be
// listed. So the answers stay QFileInfo::exists's.
// Folders are read on the free threads of pool; give the paths of one folder
// together, not in several calls, or the folder is read once per call.
// Progress: paths answered, of all of them. One flag per path, or stopped()
// once control's stop is requested.
Tasks::Stoppable<std::vector<char>> existingFiles(const std::vector<QString>& paths, QThreadPool& pool,
                                                  const Tasks::Control& control = {});

// The same for files given by folder and name, so that a caller placing many
// files in few folders makes each folder's path once: files[i] is the name
// `name` in folders[files[i].folder].
struct FileInFolder {
    qsizetype folder = -1;
    QString name;
};
Tasks::Stoppable<std::vector<char>> existingFiles(const std::vector<QString>& folders,
                                                  const std::vector<FileInFolder>& files, QThreadPool& pool,
                                                  const Tasks::Control& control = {});

// Whether each of a few names exists in one folder, as QFileInfo::exists
// answers it for folder + "/" + name, with the folder's path walked once
// instead of once for every name. A name that is empty or holds a slash, and
// every name of a folder that cannot be opened, is asked by its whole path.
std::vector<char> existingNamesInFolder(const QString& folder, const std::vector<QString>& names);

// The same one file at a time, from any thread, for files met one after the
// other (a scan's records): each folder's listing is read when a file of it
// is first asked about and kept for the later ones. A file made or removed
// after its folder was read may be answered as it was then.
class FolderListings {
public:
    FolderListings();
    ~FolderListings();
    FolderListings(const FolderListings&) = delete;
    FolderListings& operator=(const FolderListings&) = delete;

    bool exists(const QString& path);

private:
    struct Listing;
    std::mutex m_mutex;
    QHash<QString, std::shared_ptr<Listing>> m_folders;
};

} // namespace Platform
