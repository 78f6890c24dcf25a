#include "ui/library/LibraryOpenAction.h"

#include "archive/MailEmailArchiverIdentity.h"
#include "platform/Workspace.h"
#include "records/CorvaneModels.h"
#include "state/ArchiveRoots.h"
#include "state/ArchivedFiles.h"

#include <QFileInfo>

#include <variant>

namespace LibraryOpenAction {

namespace {

// The copy's path inside its location, or why it cannot be handed over.
std::variant<QString, LibraryDetailRules::OpenFailure> resolvedCopy(const ArchivedEmailRecord& record,
                                                                    const QString& rootPath)
{
    using LibraryDetailRules::OpenFailure;
    // A path that leads out of its root is refused before the disk is asked.
    if (!MailEmailArchiver::containedPath(rootPath, record.emlRelativePath))
        return OpenFailure::refused;
    const std::optional<QString> resolved = ArchivedFiles::resolvedArchivedEmail(rootPath, record.emlRelativePath);
    if (!resolved) {
        const QFileInfo named(ArchivedFiles::archivedEmailPath(record, rootPath));
        // Something is there but it is no regular .eml inside the root (a
        // link, a folder, a path leading out): refuse rather than call it gone.
        if (named.exists() || named.isSymLink())
            return OpenFailure::refused;
        return OpenFailure::missing;
    }
    return *resolved;
}

} // namespace

std::optional<LibraryDetailRules::OpenFailure> openLocalCopy(const ArchivedEmailRecord& record, const QString& rootPath)
{
    const auto copy = resolvedCopy(record, rootPath);
    if (const auto* failure = std::get_if<LibraryDetailRules::OpenFailure>(&copy))
        return *failure;
    if (!Platform::workspace().openFile(std::get<QString>(copy)))
        return LibraryDetailRules::OpenFailure::desktopFailed;
    return std::nullopt;
}

void openLocalCopy(const ArchivedEmailRecord& record, const QString& rootPath,
                   std::function<void(std::optional<LibraryDetailRules::OpenFailure>)> done)
{
    const auto copy = resolvedCopy(record, rootPath);
    if (const auto* failure = std::get_if<LibraryDetailRules::OpenFailure>(&copy)) {
        done(*failure);
        return;
    }
    Platform::workspace().openFile(std::get<QString>(copy), [done = std::move(done)](bool opened) {
        done(opened ? std::nullopt : std::optional(LibraryDetailRules::OpenFailure::desktopFailed));
    });
}

CloudFetcher immediateCloudFetcher()
{
    return [](const QString& path, std::function<void(CloudFetch)> done) {
        if (QFileInfo::exists(path))
            done(CloudFetch::ready);
        else if (ArchiveRoots::isArchiveFileGone(path))
            done(CloudFetch::missing);
        else
            done(CloudFetch::unavailable);
    };
}

} // namespace LibraryOpenAction
