/*
 * Checks a recorded path with plain text tests first and questions to the drive after, and returns
 * its canonical form, or none at the first test that fails.
 */
#include "state/scan/OriginalMessageFile.h"

#include "platform/DriveClock.h"

#include <QFileInfo>

namespace OriginalMessageFile {

std::optional<QString> resolved(const QString& mailRootPath, const QString& path)
{
    if (path.isEmpty() || !path.startsWith(u'/') || path.contains(QChar(0)) || mailRootPath.isEmpty())
        return std::nullopt;
    // Resolving the links asks the mail folder's drive.
    const Platform::AskingTheDrive asking(path, Platform::PathQuestion::resolution);
    const QString root = QFileInfo(mailRootPath).canonicalFilePath();
    const QFileInfo file(path);
    const QString canonical = file.canonicalFilePath();
    // The added slash keeps sibling folders out: with root /a/Mail, /a/Mail2/x.eml begins with the
    // root's text but not with /a/Mail/. A canonical path is empty when the file doesn't exist.
    if (root.isEmpty() || canonical.isEmpty() || !canonical.startsWith(root + u'/'))
        return std::nullopt;
    const QFileInfo target(canonical);
    if (!target.isFile())
        return std::nullopt;
    const QString name = target.fileName();
    if (!name.endsWith(QStringLiteral(".emlx"), Qt::CaseInsensitive) && !name.endsWith(QStringLiteral(".eml"), Qt::CaseInsensitive))
        return std::nullopt;
    return canonical;
}

} // namespace OriginalMessageFile
