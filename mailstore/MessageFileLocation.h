#pragma once

#include <QHash>
#include <QString>

#include <optional>

// From an index row (mailbox URL and message row id) to the message's .emlx file.
namespace MailDataScanner {

// The bucket folders of a row id: the digits of rowID / 1000 reversed, one
// folder each ("3/2/1" for 123456); "" below 1000.
QString messageBucketPath(qint64 rowID);

// The mailbox's Data folder: <mail folder>/<newest V folder>/<host>/<a>.mbox/<b>.mbox
// then "Data" or the first listed "<sub-folder>/Data". Absent for a URL without
// host or path, for a host or segment that would leave the store ("..", NUL),
// and when no Data folder exists.
std::optional<QString> mailboxDataRoot(const QString& mailboxURL, const QString& rootPath);

// The same with the newest V folder's name already known, so that a caller
// placing many mailboxes lists the mail folder once instead of per mailbox.
std::optional<QString> mailboxDataRoot(const QString& mailboxURL, const QString& rootPath,
    const QString& versionDirectoryName);

// Each mailbox's Data folder, looked for once however often it is asked:
// finding one lists the mail folder (for its newest V folder, listed once
// for all) and the mailbox's folder.
class MailboxDataRoots {
public:
    explicit MailboxDataRoots(QString rootPath);
    std::optional<QString> of(const QString& mailboxURL);

private:
    QString m_rootPath;
    std::optional<QString> m_versionDirectory;
    QHash<QString, std::optional<QString>> m_roots;
};

// <Data folder>/<bucket>/Messages/<row id>.emlx
QString messageFilePath(const QString& dataRoot, qint64 rowID);
// Its two parts: <Data folder>/<bucket>/Messages, and <row id>.emlx.
QString messageFolderPath(const QString& dataRoot, qint64 rowID);
QString messageFileName(qint64 rowID);
// <row id>.partial.emlx: the file of a message the mail client has downloaded
// only in part (its attachments left on the server).
QString partialMessageFileName(qint64 rowID);

} // namespace MailDataScanner
