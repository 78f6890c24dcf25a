#include "platform/ExistingFiles.h"

#include "platform/DriveClock.h"
#include "platform/Tasks.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringView>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

namespace Platform {

namespace {

struct Folder {
    QStringView path;
    std::vector<std::pair<size_t, QStringView>> files; // index into the answers, and the name
};

// A folder's listing as it was read: the names it shows as files or folders,
// and every name it holds with its ASCII letters in lower case, both sorted.
struct FolderEntries {
    std::vector<std::string> plain;
    std::vector<std::string> folded;
};

std::string foldedAscii(std::string_view name)
{
    std::string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return folded;
}

// The folder's listing; nothing when the folder cannot be listed whole. The
// folded names only when `withFolded` asks for them.
std::optional<FolderEntries> readListing(QStringView folder, bool withFolded)
{
    const QByteArray native = QFile::encodeName(folder.isEmpty() ? QStringLiteral("/") : folder.toString());
    const AskingTheDrive asking;
    DIR* stream = ::opendir(native.constData());
    if (!stream)
        return std::nullopt;
    FolderEntries listing;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry)
            break;
        if (entry->d_type == DT_REG || entry->d_type == DT_DIR)
            listing.plain.emplace_back(entry->d_name);
        if (withFolded)
            listing.folded.push_back(foldedAscii(entry->d_name));
    }
    const bool whole = errno == 0;
    ::closedir(stream);
    if (!whole)
        return std::nullopt;
    std::sort(listing.plain.begin(), listing.plain.end());
    std::sort(listing.folded.begin(), listing.folded.end());
    return listing;
}

bool sortedHolds(const std::vector<std::string>& names, std::string_view wanted)
{
    return std::binary_search(names.cbegin(), names.cend(), wanted,
                              [](std::string_view a, std::string_view b) { return a < b; });
}

// Whether the listing shows the name as a plain file or folder.
bool listed(const std::vector<std::string>& names, QStringView name)
{
    const auto search = [&names](std::string_view wanted) { return sortedHolds(names, wanted); };
    // A short ASCII name (every message file's) is its own encoding: no
    // copies made for each of a store's files.
    char ascii[64];
    if (name.size() <= qsizetype(sizeof ascii)
        && std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x80; })) {
        std::transform(name.cbegin(), name.cend(), ascii, [](QChar c) { return char(c.unicode()); });
        return search(std::string_view(ascii, size_t(name.size())));
    }
    const QByteArray encoded = QFile::encodeName(name.toString());
    return search(std::string_view(encoded.constData(), size_t(encoded.size())));
}

// Whether a name the listing does not show as a file or folder may still be
// there for the file system: as a link or an entry of unknown type, under
// letters of another case on a file system blind to case, or a name beyond
// ASCII that the file system may compose otherwise. Any other name the whole
// listing lacks is not there, and asking the file system would cost one
// question per file (a round trip each on a network home).
bool mayStandUnlisted(const FolderEntries& listing, QStringView name)
{
    if (!std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return true;
    return sortedHolds(listing.folded, foldedAscii(name.toLatin1().toStdString()));
}

// QFileInfo::exists, past the platform's gate for questions about a path.
bool askedExists(const QString& path)
{
    const AskingTheDrive asking(path, PathQuestion::existence);
    return QFileInfo::exists(path);
}

// The answers for `count` files, grouped in folders and the rest (`alone`),
// whose whole paths pathOf(index) gives.
template <typename PathOf>
Tasks::Stoppable<std::vector<char>> answer(size_t count, const std::vector<Folder>& folders,
                                           const std::vector<size_t>& alone, PathOf pathOf, QThreadPool& pool,
                                           const Tasks::Control& control)
{
    using Answer = Tasks::Stoppable<std::vector<char>>;
    std::vector<char> found(count, 0);
    std::atomic<qint64> answered{0};
    Tasks::SharedProgress progress(control, qint64(count));
    Tasks::parallelFor(pool, qsizetype(folders.size()), [&](qsizetype at) {
        if (control.stopRequested())
            return;
        const Folder& folder = folders[size_t(at)];
        const std::optional<FolderEntries> listing = readListing(folder.path, true);
        for (const auto& [file, name] : folder.files) {
            if (listing && listed(listing->plain, name))
                found[file] = 1;
            else if (listing && !mayStandUnlisted(*listing, name))
                found[file] = 0;
            else
                found[file] = askedExists(pathOf(file)) ? 1 : 0;
        }
        progress.reportAtLeast(answered += qint64(folder.files.size()));
    });
    for (const size_t file : alone)
        found[file] = askedExists(pathOf(file)) ? 1 : 0;
    if (!alone.empty())
        progress.reportAtLeast(answered += qint64(alone.size()));
    if (control.stopRequested())
        return Answer::stopped();
    return Answer(std::move(found));
}

} // namespace

Tasks::Stoppable<std::vector<char>> existingFiles(const std::vector<QString>& paths, QThreadPool& pool,
                                                  const Tasks::Control& control)
{
    std::vector<Folder> folders;
    std::vector<size_t> alone; // no folder to list: asked one by one
    QHash<QStringView, size_t> folderAt;
    for (size_t i = 0; i < paths.size(); ++i) {
        const QString& path = paths[i];
        const qsizetype slash = path.lastIndexOf(u'/');
        if (slash < 0 || slash + 1 == path.size()) {
            alone.push_back(i);
            continue;
        }
        const QStringView folder = QStringView(path).first(slash);
        auto known = folderAt.constFind(folder);
        if (known == folderAt.cend()) {
            known = folderAt.insert(folder, folders.size());
            folders.push_back({folder, {}});
        }
        folders[*known].files.emplace_back(i, QStringView(path).sliced(slash + 1));
    }
    return answer(paths.size(), folders, alone, [&paths](size_t file) { return paths[file]; }, pool, control);
}

Tasks::Stoppable<std::vector<char>> existingFiles(const std::vector<QString>& folderPaths,
                                                  const std::vector<FileInFolder>& files, QThreadPool& pool,
                                                  const Tasks::Control& control)
{
    std::vector<Folder> folders(folderPaths.size());
    for (size_t at = 0; at < folderPaths.size(); ++at)
        folders[at].path = folderPaths[at];
    std::vector<size_t> alone;
    for (size_t i = 0; i < files.size(); ++i) {
        const FileInFolder& file = files[i];
        // A name that is no plain name, or a folder not given, is asked by its whole path.
        if (file.folder < 0 || size_t(file.folder) >= folders.size() || file.name.isEmpty() || file.name.contains(u'/'))
            alone.push_back(i);
        else
            folders[size_t(file.folder)].files.emplace_back(i, QStringView(file.name));
    }
    std::erase_if(folders, [](const Folder& folder) { return folder.files.empty(); });
    const auto pathOf = [&](size_t i) {
        const FileInFolder& file = files[i];
        const bool known = file.folder >= 0 && size_t(file.folder) < folderPaths.size();
        return known ? folderPaths[size_t(file.folder)] + u'/' + file.name : file.name;
    };
    return answer(files.size(), folders, alone, pathOf, pool, control);
}

std::vector<char> existingNamesInFolder(const QString& folder, const std::vector<QString>& names)
{
    std::vector<char> found(names.size(), 0);
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        if (descriptor < 0 || name.isEmpty() || name.contains(u'/'))
            found[i] = QFileInfo::exists(folder + u'/' + name) ? 1 : 0;
        else
            found[i] = ::faccessat(descriptor, QFile::encodeName(name).constData(), F_OK, 0) == 0 ? 1 : 0;
    }
    if (descriptor >= 0)
        ::close(descriptor);
    return found;
}

struct FolderListings::Listing {
    std::once_flag read;
    std::optional<FolderEntries> entries;
};

FolderListings::FolderListings() = default;
FolderListings::~FolderListings() = default;

bool FolderListings::exists(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0 || slash + 1 == path.size())
        return QFileInfo::exists(path);
    const QString folder = path.first(slash);
    std::shared_ptr<Listing> listing;
    {
        std::lock_guard lock(m_mutex);
        std::shared_ptr<Listing>& known = m_folders[folder];
        if (!known)
            known = std::make_shared<Listing>();
        listing = known;
    }
    // Read once, by whichever thread asks first; the others wait for it.
    std::call_once(listing->read, [&] { listing->entries = readListing(folder, false); });
    if (listing->entries && listed(listing->entries->plain, QStringView(path).sliced(slash + 1)))
        return true;
    return QFileInfo::exists(path);
}

} // namespace Platform
