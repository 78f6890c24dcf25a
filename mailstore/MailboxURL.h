#pragma once

#include <QString>

#include <optional>

// The mail client's index names mailboxes by URL ("imap://<ACCOUNT-UUID>/INBOX",
// "local://<UUID>/Work/Reports"). QUrl lower-cases the host, but the host is an
// upper-case UUID that names a folder on a case-sensitive file system, so the
// reader splits these URLs itself.
namespace MailboxURL {

struct Parts {
    QString scheme;       // as written
    QString host;         // as written, user info and port removed
    QString encodedPath;  // percent-encoded as written, from the first "/" after the host
};

// Absent when the text has no "scheme://" or the scheme is not a valid scheme.
std::optional<Parts> parse(const QString& url);

// Removes percent escapes; absent when an escape is malformed or the bytes are
// not valid UTF-8 (the same answer as Foundation's removingPercentEncoding).
std::optional<QString> percentDecoded(const QString& text);

// Hosts and path segments that would leave the folder they name: empty, ".",
// "..", or holding "/" or NUL.
bool isUnsafePathComponent(const QString& component);

} // namespace MailboxURL
