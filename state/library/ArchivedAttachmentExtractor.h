#pragma once

#include "platform/Stoppable.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Makes a real file of one attachment of an archived message: the ".eml" made
// local first (a cloud drive may hold only its placeholder), then the file
// extracted earlier reused, or the attachment's bytes asked of the worker and
// written into the user's private attachment cache.
//
// The cache is "TarnwickAttachments" in the user's cache folder, mode 0700 and
// owned by the user, one folder per message (a hash of its path) and one per
// attachment position in it, so two attachments whose names clean to one file
// name never share a file. Files are written 0600 (never executable), no link
// is followed, and files older than a day are cleared at start.
namespace ArchivedAttachmentExtractor {

// Chinese descriptions of why no file could be made.
enum class ExtractionError { missingAttachment, unavailable, missing, cacheRefused, writeFailed, workerFailed };

struct Request {
    QString name;           // as the record lists it, sent to the worker unchanged
    int partIndex = 0;      // which of the record's attachments of this name
    int position = 0;       // the attachment's position in the record's list
    QString archiveRootPath;
    QString emlRelativePath; // from the location's index: checked before use
};

struct Prepared {
    std::optional<QString> filePath;
    QString error;          // the description shown under the tile on failure
};

// The cache folder, made on demand; none when it is refused (a link, another
// owner, not a folder) or cannot be made.
std::optional<QString> cacheRoot(QString* why = nullptr);

// The file an attachment of the ".eml" at emlPath is (or would be) stored
// under, its name within maxNameBytes; the disk is not touched. Each message
// and each attachment position has its own folder, so names shortened alike
// never share a file.
QString targetPath(const QString& cacheRoot, const QString& emlPath, const Request& request,
                   qsizetype maxNameBytes = 255);

// The longest file name (bytes) the file system of the folder takes, at most 255.
qsizetype nameByteLimit(const QString& folder);

// root + relative path when the relative path has no absolute start, no empty,
// "." or ".." component; none otherwise. The disk is not consulted.
std::optional<QString> lexicalEmlPath(const QString& rootPath, const QString& relativePath);

// Blocks its thread: call it from background work. Stopped while the ".eml"
// is being fetched or the worker runs: no file and no error.
Tasks::Stoppable<Prepared> preparedAttachment(const Request& request, const Tasks::Control& control = {});

// The folder (a name inside the cache) that holds what was extracted from the
// ".eml" at emlPath; the disk is not touched.
QString messageFolderName(const QString& emlPath);

// The folders that may hold what was extracted from the copies at rootPath +
// each relative path: named after the paths as the library lists them and,
// while the root is there, after them under its real path (extraction names
// a folder after the copy it read). Only the root is looked up on disk, and
// with `resolveEach` every copy as well. Paths that leave the root name none.
QSet<QString> messageFolderNames(const QString& rootPath, const QStringList& emlRelativePaths, bool resolveEach);

// Removes these folders of the cache with what they hold, never through a
// link, and never making the cache; how many were removed. Off the GUI
// thread.
int removeMessageFolders(const QSet<QString>& names);

// Removes files (never what a link points to) older than a day from the
// cache, and the folders left empty. Called once at start, off the GUI thread.
int clearStaleFiles(const QDateTime& now);

QString description(ExtractionError error, const QString& name = {});

} // namespace ArchivedAttachmentExtractor
