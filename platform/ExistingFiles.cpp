#include "platform/ExistingFiles.h"

#include "platform/Tasks.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringView>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>

namespace Platform {

namespace {

struct Folder {
    QStringView path;
    std::vector<size_t> files; // indexes into the paths
};

// The names of the entries the listing shows as files or folders, sorted;
// nothing when the folder cannot be listed.
std::optional<std::vector<std::string>> plainEntries(QStringView folder)
{
    const QByteArray native = QFile::encodeName(folder.isEmpty() ? QStringLiteral("/") : folder.toString());
    DIR* listing = ::opendir(native.constData());
    if (!listing)
        return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_type == DT_REG || entry->d_type == DT_DIR)
            names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

Tasks::Stoppable<std::vector<char>> existingFiles(const std::vector<QString>& paths, QThreadPool& pool,
                                                  const Tasks::Control& control)
{
    using Answer = Tasks::Stoppable<std::vector<char>>;
    std::vector<char> found(paths.size(), 0);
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
        folders[*known].files.push_back(i);
    }
    std::atomic<qint64> answered{0};
    Tasks::SharedProgress progress(control, qint64(paths.size()));
    Tasks::parallelFor(pool, qsizetype(folders.size()), [&](qsizetype at) {
        if (control.stopRequested())
            return;
        const Folder& folder = folders[size_t(at)];
        const std::optional<std::vector<std::string>> names = plainEntries(folder.path);
        for (const size_t file : folder.files) {
            const QString& path = paths[file];
            if (names) {
                const QByteArray name = QFile::encodeName(path.sliced(folder.path.size() + 1));
                const std::string_view wanted(name.constData(), size_t(name.size()));
                if (std::binary_search(names->cbegin(), names->cend(), wanted,
                                       [](std::string_view a, std::string_view b) { return a < b; })) {
                    found[file] = 1;
                    continue;
                }
            }
            found[file] = QFileInfo::exists(path) ? 1 : 0;
        }
        progress.reportAtLeast(answered += qint64(folder.files.size()));
    });
    for (const size_t file : alone)
        found[file] = QFileInfo::exists(paths[file]) ? 1 : 0;
    if (!alone.empty())
        progress.reportAtLeast(answered += qint64(alone.size()));
    if (control.stopRequested())
        return Answer::stopped();
    return Answer(std::move(found));
}

} // namespace Platform
