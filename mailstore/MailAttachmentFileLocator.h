#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "platform/Stoppable.h"

// The attachment files the mail client keeps beside its messages, in
// "Attachments/<message name>/[<part>/]<file>" folders beside or above the
// message file. One index is built per scan and then only read.
namespace MailAttachmentFileLocator {

struct Index {
    // Attachments folder path + U+001F + message name -> its files, in file-name order.
    QHash<QString, QStringList> filesByKey;
    // The message names of filesByKey, filled by makeIndex: most messages have
    // no attachment folder, and this answers them without building paths.
    // Empty means unknown (an index filled by hand): every lookup is made.
    QSet<QString> messageNames;

    qsizetype messageFolderCount() const { return filesByKey.size(); }

    // The files of the first candidate Attachments folder that has some; no
    // file-system access.
    QStringList attachmentFiles(const QString& messageFile) const;
};

// Walks the whole folder tree (the mail client's index is unavailable).
Index makeIndex(const QString& rootPath);

// Looks only where the given message files' attachments can be, in parallel
// on the application's user pool (the calling thread takes part, so a caller
// that is itself a pool task cannot starve it).
Index makeIndex(const QStringList& messageFiles);

// The stoppable forms: the same index, or Tasks::Stoppable::stopped() when
// control.stop was requested before the walk was complete (looked at between
// folders, or between message files). Progress: folders walked, the total
// unknown (0) until the tree walk ends; message files looked at, of all of
// them, for the look-up by message file.
Tasks::Stoppable<Index> makeIndex(const QString& rootPath, const Tasks::Control& control);
Tasks::Stoppable<Index> makeIndex(const QStringList& messageFiles, const Tasks::Control& control);

namespace detail {

// The file name without its last extension ("12.x.emlx" -> "12.x"); a
// partial message's "7.partial.emlx" gives "7".
QString messageName(const QString& messageFile);

// The Attachments folders that may hold the message's files, nearest first.
QStringList candidateAttachmentRoots(const QString& messageFile);

// The regular files of one message's attachment folder and of its direct
// sub-folders, in the file manager's name order; hidden files left out.
QStringList filesInMessageFolder(const QString& folder);

QString indexKey(const QString& attachmentsRoot, const QString& messageName);

} // namespace detail

} // namespace MailAttachmentFileLocator
