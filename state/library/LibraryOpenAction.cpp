#include "state/library/LibraryOpenAction.h"

#include "archive/MailEmailArchiverIdentity.h"
#include "platform/CloudFiles.h"
#include "platform/Localization.h"
#include "platform/PathQuestions.h"
#include "platform/Workspace.h"
#include "records/CorvaneModels.h"
#include "state/ArchiveRoots.h"
#include "state/ArchivedFiles.h"

#include <QFileInfo>

namespace LibraryOpenAction {

namespace {

// Why the copy's path does not lead to a place inside its location; none
// when it does.
std::optional<OpenFailure> notInsideItsRoot(const ArchivedEmailRecord& record, const QString& rootPath)
{
    if (MailEmailArchiver::containedPath(rootPath, record.emlRelativePath))
        return std::nullopt;
    // A root that is gone resolves nothing: that is the reason to give, not
    // that the path leads out of it.
    return Platform::itemExists(rootPath) ? OpenFailure::refused : OpenFailure::locationGone;
}

// The copy's path inside its location, or why it cannot be handed over.
CopyToOpen resolvedCopy(const ArchivedEmailRecord& record, const QString& rootPath)
{
    if (const std::optional<OpenFailure> outside = notInsideItsRoot(record, rootPath))
        return *outside;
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

std::optional<OpenFailure> openLocalCopy(const ArchivedEmailRecord& record, const QString& rootPath)
{
    const auto copy = resolvedCopy(record, rootPath);
    if (const auto* failure = std::get_if<OpenFailure>(&copy))
        return *failure;
    if (!Platform::workspace().openFile(std::get<QString>(copy)))
        return OpenFailure::desktopFailed;
    return std::nullopt;
}

Tasks::Stoppable<CopyToOpen> copyToOpen(const ArchivedEmailRecord& record, const QString& rootPath,
                                        const Tasks::Control& control)
{
    if (const std::optional<QString> cloud = ArchiveRoots::cloudProviderName(rootPath)) {
        // Only a copy inside its location is fetched: a path leading out
        // would ask the drive to download whatever it names.
        if (const std::optional<OpenFailure> outside = notInsideItsRoot(record, rootPath))
            return CopyToOpen(*outside);
        const QString path = ArchivedFiles::archivedEmailPath(record, rootPath);
        switch (Platform::CloudFile::ensureLocal(path, true, control)) {
        case Platform::CloudFile::Outcome::available:
            break;
        case Platform::CloudFile::Outcome::missing:
            return CopyToOpen(OpenFailure::cloudMissing);
        case Platform::CloudFile::Outcome::unavailable:
            return CopyToOpen(OpenFailure::cloudUnavailable);
        case Platform::CloudFile::Outcome::stopped:
            return Tasks::Stoppable<CopyToOpen>::stopped();
        }
    }
    if (control.stopRequested())
        return Tasks::Stoppable<CopyToOpen>::stopped();
    return resolvedCopy(record, rootPath);
}

QString openErrorTitle()
{
    return L("无法打开归档邮件");
}

QString openErrorText(OpenFailure failure, const std::optional<QString>& cloudName, const QString& filePath)
{
    const QString cloud = cloudName.value_or(QString());
    switch (failure) {
    case OpenFailure::cloudMissing:
        return L("这封归档邮件的文件在 %@ 上已经找不到了(可能被删除或移动)。它已不在你的归档备份里。\n\n"
                 "可在右上角「⋯」菜单选「从归档库移除」清掉这条记录。",
                 cloud);
    case OpenFailure::cloudUnavailable:
        return L("无法从 %@ 取回这封归档邮件。请确认网络可用，或等云盘同步完成后再试。", cloud);
    case OpenFailure::missing:
        return L("归档文件已不存在");
    case OpenFailure::locationGone:
        return L("这封邮件所在的归档文件夹已不在原位置（可能被移动或删除，或它所在的磁盘没有连接）。"
                 "把它放回原位置后再打开。");
    case OpenFailure::refused:
        return L("归档文件不在它的归档位置内，或不是 .eml 文件，已拒绝打开。");
    case OpenFailure::desktopFailed:
        if (filePath.isEmpty())
            return L("系统没能打开这封归档邮件。请确认有可以打开 .eml 文件的应用。");
        return L("这台电脑上没有可以打开 .eml 文件的程序，系统没能打开这封归档邮件。文件在：\n%@", filePath);
    }
    return {};
}

QString revealErrorTitle()
{
    return Platform::namingFileManager(L("无法在 Finder 中显示归档文件"));
}

QString revealErrorText(const QString& filePath)
{
    return Platform::namingFileManager(L("这台电脑上没有 Finder 可以显示这封归档邮件。文件在：\n%@", filePath));
}

} // namespace LibraryOpenAction
