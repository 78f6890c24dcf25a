#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>

// Turning the raw header text of a mail message into stored values: charset
// bytes into text, RFC 2047 encoded words, Message-IDs in their one compared
// form, header blocks, single headers of a raw message file and Date headers.
// Nothing here keeps state or throws; safe from any thread.
namespace MailDataScanner {

// Bytes in the named charset (matched by containment, lower-cased) as text;
// absent when a UTF-8 or GB name is given and the bytes are not valid there.
std::optional<QString> decodeData(const QByteArray& data, const QString& charset);

// The value with every decodable encoded word replaced by its text.
QString decodeHeaderValue(const QString& value);

// Decoded, trimmed, without surrounding angle brackets, lower-cased; absent
// when nothing is left.
std::optional<QString> normalizedMessageIdentifier(const std::optional<QString>& value);

// Lower-cased field name to unfolded value of the header block of a message
// text (the text before its first blank line); the last occurrence wins.
QHash<QString, QString> headerText(const QString& text);

// One header of a raw message file, looked up in its first 64 KiB and decoded;
// absent when missing or empty.
std::optional<QString> decodedHeaderField(const QString& name, const QByteArray& rawEmail);

// A Date header value as a point in time (UTC); absent when no pattern reads it.
std::optional<QDateTime> parseMailDate(const std::optional<QString>& value);

} // namespace MailDataScanner
