#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Reading a message out of the mail client's message files and sorting a
// message's copies by body, so identical copies are archived once and
// differing ones are all kept.
namespace MailEmailArchiver {

// One readable copy of a message: the message file it came from and the
// message bytes inside it.
struct Copy {
    QString url;
    QByteArray data;
};

// The RFC 822 message inside one ".emlx" file: the bytes after the first line
// feed, as many as the first line counts (fewer when the file is shorter).
// Nothing when the first line is not a usable byte count.
std::optional<QByteArray> messageData(const QByteArray& emlx);

// Where the body starts: just after the first blank line (CR LF CR LF or
// LF LF, whichever comes first); the length when there is none.
qsizetype bodyStartIndex(const QByteArray& message);

// The copies grouped by body (length and first 80 bytes of the body), groups
// in the order of their first copy, copies in input order.
QList<QList<Copy>> groupByBody(const QList<Copy>& copies);

// True for a missing file under the mail client's "/Mail/V" folder: the mail
// client listed the message but never downloaded it.
bool isLikelyNotDownloaded(const QString& messageFilePath);

} // namespace MailEmailArchiver
