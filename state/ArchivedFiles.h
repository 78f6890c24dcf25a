#pragma once

#include <QString>

#include <optional>

struct ArchivedEmailRecord;

// The archived ".eml" copies as files. A copy's relative path comes from
// "archive-index.json", which anything may have written: it is opened,
// revealed, read, indexed or deleted only once it resolves inside its root to
// an existing regular ".eml" file.
namespace ArchivedFiles {

// root + "/" + the relative path, as text; the disk is not consulted. For
// display only: never open or delete what this names.
QString archivedEmailPath(const ArchivedEmailRecord& record, const QString& rootPath);

// The canonical path of the copy when it lies inside the root and is an
// existing regular file whose name ends in ".eml" (any letter case); else none.
std::optional<QString> resolvedArchivedEmail(const QString& rootPath, const QString& relativePath);

// Opens the copy with its default application / shows it in the file
// manager; false when the path is refused or the desktop could not be asked.
bool openArchivedEmail(const ArchivedEmailRecord& record, const QString& rootPath);
bool revealArchivedEmail(const ArchivedEmailRecord& record, const QString& rootPath);

} // namespace ArchivedFiles
