#include "mailstore/MailAttachmentFileLocator.h"

#include "platform/Tasks.h"
#include "platform/TextCompare.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace MailAttachmentFileLocator {

namespace detail {

namespace {

QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString lastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Symbolic links are neither regular files nor folders here, as for the
// platform's resource values of the link itself.
QFileInfoList visibleEntries(const QString& folder, bool* listed)
{
    QDir dir(folder);
    *listed = dir.exists();
    if (!*listed)
        return {};
    return dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
}

} // namespace

QString messageName(const QString& messageFile)
{
    const QString name = lastComponent(messageFile);
    // A message whose attachments were not downloaded is "<row id>.partial.emlx",
    // and its attachment files are kept under "Attachments/<row id>/": without
    // this, exactly the messages that have such folders would never find them.
    static const QString partialSuffix = QStringLiteral(".partial.emlx");
    if (name.size() > partialSuffix.size() && name.endsWith(partialSuffix, Qt::CaseInsensitive))
        return name.left(name.size() - partialSuffix.size());
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

QStringList candidateAttachmentRoots(const QString& messageFile)
{
    // At most sixteen roots: a linear check for repeats costs less than a hash
    // set, and this runs for every message of a scan.
    QStringList roots;
    roots.reserve(16);
    const auto add = [&](const QString& path) {
        if (!roots.contains(path))
            roots << path;
    };
    const auto attachmentsIn = [](const QString& folder) {
        return folder == QLatin1String("/") ? QStringLiteral("/Attachments") : folder + QStringLiteral("/Attachments");
    };
    QString folder = parentOf(QDir::cleanPath(messageFile));
    for (int round = 0; round < 8; ++round) {
        add(attachmentsIn(folder));
        if (lastComponent(folder) == QLatin1String("Messages"))
            add(attachmentsIn(parentOf(folder)));
        const QString parent = parentOf(folder);
        if (parent == folder)
            break;
        folder = parent;
    }
    return roots;
}

QStringList filesInMessageFolder(const QString& folder)
{
    bool listed = false;
    const QFileInfoList entries = visibleEntries(folder, &listed);
    QStringList files;
    for (const QFileInfo& entry : entries) {
        if (entry.isFile()) {
            files << entry.filePath();
        } else if (entry.isDir()) {
            bool subListed = false;
            for (const QFileInfo& inner : visibleEntries(entry.filePath(), &subListed)) {
                if (inner.isFile())
                    files << inner.filePath();
            }
        }
    }
    std::stable_sort(files.begin(), files.end(), [](const QString& left, const QString& right) {
        return Platform::localizedStandardCompare(lastComponent(left), lastComponent(right)) < 0;
    });
    return files;
}

QString indexKey(const QString& attachmentsRoot, const QString& messageName)
{
    return QDir::cleanPath(attachmentsRoot) + QChar(0x1f) + messageName;
}

} // namespace detail

QStringList Index::attachmentFiles(const QString& messageFile) const
{
    if (filesByKey.isEmpty())
        return {};
    const QString name = detail::messageName(messageFile);
    if (!messageNames.isEmpty() && !messageNames.contains(name))
        return {};
    for (const QString& root : detail::candidateAttachmentRoots(messageFile)) {
        const auto found = filesByKey.constFind(detail::indexKey(root, name));
        if (found != filesByKey.constEnd() && !found->isEmpty())
            return *found;
    }
    return {};
}

Index makeIndex(const QString& rootPath)
{
    return *makeIndex(rootPath, Tasks::Control{});
}

Index makeIndex(const QStringList& messageFiles)
{
    return *makeIndex(messageFiles, Tasks::Control{});
}

Tasks::Stoppable<Index> makeIndex(const QString& rootPath, const Tasks::Control& control)
{
    if (control.stopRequested())
        return Tasks::Stoppable<Index>::stopped();
    Index index;
    QDir root(rootPath);
    if (!root.exists())
        return index;
    QSet<QString> seenAttachmentFolders;
    std::vector<QString> stack{QDir::cleanPath(rootPath)};
    qint64 walked = 0;
    control.report(0, 0);
    while (!stack.empty()) {
        if (control.stopRequested())
            return Tasks::Stoppable<Index>::stopped();
        control.report(++walked, 0);
        const QString folder = stack.back();
        stack.pop_back();
        const QFileInfoList entries =
            QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
        // Pushed in reverse, so folders are visited in name order, depth first.
        for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
            const QFileInfo& entry = *it;
            if (entry.fileName() == QLatin1String("Attachments")) {
                const QString path = QDir::cleanPath(entry.filePath());
                if (seenAttachmentFolders.contains(path))
                    continue;
                seenAttachmentFolders.insert(path);
                if (!entry.isDir())
                    continue;
                const QFileInfoList messageFolders =
                    QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
                for (const QFileInfo& messageFolder : messageFolders) {
                    QStringList files = detail::filesInMessageFolder(messageFolder.filePath());
                    if (!files.isEmpty()) {
                        index.filesByKey.insert(detail::indexKey(path, messageFolder.fileName()), std::move(files));
                        index.messageNames.insert(messageFolder.fileName());
                    }
                }
                continue;
            }
            if (entry.isDir())
                stack.push_back(entry.filePath());
        }
    }
    control.report(walked, walked);
    return index;
}

Tasks::Stoppable<Index> makeIndex(const QStringList& messageFiles, const Tasks::Control& control)
{
    if (control.stopRequested())
        return Tasks::Stoppable<Index>::stopped();
    Index index;
    const qint64 total = messageFiles.size();
    control.report(0, total);
    if (messageFiles.isEmpty())
        return index;
    Tasks::SharedProgress progress(control, total);
    // Files between two progress reports of one worker.
    constexpr qsizetype filesPerReport = 512;
    std::mutex resultMutex;
    QList<QPair<QPair<QString, QString>, QStringList>> results; // (key, message name), files
    results.reserve(messageFiles.size() / 4);
    std::atomic<qsizetype> next{0};

    // The Attachments folders that exist beside or above one message folder,
    // nearest first, each with the message folders it holds.
    struct RootFolders {
        QString root;
        QSet<QString> names;
    };
    const auto work = [&] {
        // Listed once per thread: most candidate roots do not exist, and most
        // message names have no folder, so this spares one failing directory
        // open per guess, and a message costs one look-up of its folder.
        QHash<QString, std::optional<QSet<QString>>> childrenOf;
        const auto children = [&](const QString& root) -> const std::optional<QSet<QString>>& {
            auto found = childrenOf.find(root);
            if (found != childrenOf.end())
                return *found;
            std::optional<QSet<QString>> names;
            QDir dir(root);
            if (dir.exists()) {
                const QStringList list = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
                names = QSet<QString>(list.begin(), list.end());
            }
            return *childrenOf.insert(root, std::move(names));
        };
        QHash<QString, QList<RootFolders>> rootsOfFolder;
        const auto rootsFor = [&](const QString& folder, const QString& messageFile) -> const QList<RootFolders>& {
            auto found = rootsOfFolder.constFind(folder);
            if (found != rootsOfFolder.cend())
                return *found;
            QList<RootFolders> roots;
            for (const QString& root : detail::candidateAttachmentRoots(messageFile)) {
                const std::optional<QSet<QString>>& names = children(root);
                if (names && !names->isEmpty())
                    roots.append({root, *names});
            }
            return *rootsOfFolder.insert(folder, std::move(roots));
        };
        for (qsizetype i = next.fetch_add(1); i < messageFiles.size(); i = next.fetch_add(1)) {
            if (control.stopRequested())
                return;
            if (i % filesPerReport == 0)
                progress.reportAtLeast(i);
            const QString& messageFile = messageFiles.at(i);
            const QList<RootFolders>& roots
                = rootsFor(messageFile.left(messageFile.lastIndexOf(QLatin1Char('/')) + 1), messageFile);
            if (roots.isEmpty())
                continue;
            const QString name = detail::messageName(messageFile);
            for (const RootFolders& root : roots) {
                if (!root.names.contains(name))
                    continue;
                QStringList files = detail::filesInMessageFolder(root.root + QLatin1Char('/') + name);
                if (files.isEmpty())
                    continue;
                std::lock_guard lock(resultMutex);
                results.append({{detail::indexKey(root.root, name), name}, std::move(files)});
                break;
            }
        }
    };

    // One worker per core the process may run on (not per core of the
    // machine): every worker lists the folders it meets once more. Each
    // worker takes files until none is left, so when the pool has no thread
    // to spare the calling thread's first worker does them all.
    const int workerCount = static_cast<int>(
        std::clamp<qsizetype>(std::min<qsizetype>(QThread::idealThreadCount(), messageFiles.size()), 1, 64));
    Tasks::parallelFor(Tasks::userPool(), workerCount, [&](qsizetype) { work(); });
    if (control.stopRequested())
        return Tasks::Stoppable<Index>::stopped();
    progress.reportAtLeast(total);

    for (auto& [keyAndName, files] : results) {
        if (!index.filesByKey.contains(keyAndName.first)) {
            index.filesByKey.insert(keyAndName.first, std::move(files));
            index.messageNames.insert(keyAndName.second);
        }
    }
    return index;
}

} // namespace MailAttachmentFileLocator
