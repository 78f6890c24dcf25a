/*
 * Turns the relative path of an archived copy into a file the desktop may open or reveal. Opening
 * and revealing both go through resolvedArchivedEmail and pass on only the path it returns, so a
 * refused path gives false before the workspace is asked.
 */
#include "state/ArchivedFiles.h"

#include "archive/MailEmailArchiverIdentity.h"
#include "platform/DriveClock.h"
#include "platform/Workspace.h"
#include "records/CorvaneModels.h"

#include <QFileInfo>

namespace ArchivedFiles {

namespace {

// Drops one trailing slash from the root, so "/a" and "/a/" with "b.eml" both give "/a/b.eml".
QString joined(const QString& rootPath, const QString& relativePath)
{
    const QString root = rootPath.endsWith(u'/') ? rootPath.chopped(1) : rootPath;
    return root + u'/' + relativePath;
}

} // namespace

QString archivedEmailPath(const ArchivedEmailRecord& record, const QString& rootPath)
{
    return joined(rootPath, record.emlRelativePath);
}

std::optional<QString> resolvedArchivedEmail(const QString& rootPath, const QString& relativePath)
{
    // A plain text test, made first so that another ending is refused without touching the drive.
    if (!relativePath.endsWith(QStringLiteral(".eml"), Qt::CaseInsensitive))
        return std::nullopt;
    // Each step below asks the location's drive.
    const Platform::AskingTheDrive asking(joined(rootPath, relativePath), Platform::PathQuestion::status);
    const std::optional<QString> path = MailEmailArchiver::containedPath(rootPath, relativePath);
    if (!path)
        return std::nullopt;
    const QFileInfo info(*path);
    if (!info.exists() || !info.isFile() || info.isSymLink())
        return std::nullopt;
    // Tested again on the resolved path, because the first test saw only the text that was passed
    // in.
    if (!info.fileName().endsWith(QStringLiteral(".eml"), Qt::CaseInsensitive))
        return std::nullopt;
    return path;
}

bool openArchivedEmail(const ArchivedEmailRecord& record, const QString& rootPath)
{
    const std::optional<QString> path = resolvedArchivedEmail(rootPath, record.emlRelativePath);
    return path && Platform::workspace().openFile(*path);
}

bool revealArchivedEmail(const ArchivedEmailRecord& record, const QString& rootPath)
{
    const std::optional<QString> path = resolvedArchivedEmail(rootPath, record.emlRelativePath);
    return path && Platform::workspace().revealFile(*path);
}

} // namespace ArchivedFiles
