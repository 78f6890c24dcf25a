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

// Header bytes written without encoded words (raw 8-bit text, as old mail
// often has), read as mail readers read them: valid UTF-8 as UTF-8; then the
// charset the message declares (`declaredCharset`, unless it is one of 16 or
// 32-bit characters, which header bytes never are); then a guess from the
// message's own text (`messageText`, the body's first bytes, when they are
// 8-bit text), common Chinese, a declared Latin-1, well-formed Thai; then a
// single-byte reading the detector is unsure of, or Windows-1252; only then
// with U+FFFD for what is left unreadable.
QString decodeUnencodedHeader(const QByteArray& bytes, const QString& declaredCharset,
                              const QByteArray& messageText = {});
// The same reading, absent where it is no more than a last resort: a text no
// charset places with confidence (the detector unsure, and no words of a
// Western language) or that keeps replacement characters.
std::optional<QString> confidentlyDecodedUnencodedHeader(const QByteArray& bytes, const QString& declaredCharset,
                                                         const QByteArray& messageText = {});

// The first "charset" parameter of a raw message (its own Content-Type, else
// that of its first text part), lower-cased; empty when it declares none.
QString declaredCharset(const QByteArray& rawEmail);

// The header dictionary of a raw message's first 64 KiB, as `headerText`
// gives it, with values whose bytes are not UTF-8 read by
// `decodeUnencodedHeader`; encoded words are left as written.
QHash<QString, QString> headerTextOfRawMessage(const QByteArray& rawEmail);

// Whether a text holds U+FFFD: a header once read without its charset.
bool holdsReplacementCharacter(const QString& text);

// Each of subject, sender and recipients that holds U+FFFD replaced by the
// Subject, From or To header of the raw message, decoded as
// `headerTextOfRawMessage` reads it, when that holds no U+FFFD: a reading no
// charset places surely is still truer than replacement characters. The
// others stay. Whether any changed.
bool readAgainWhereUnreadable(const QByteArray& rawEmail, QString& subject, QString& sender, QString& recipients);

// A Date header value as a point in time (UTC); absent when no pattern reads it.
std::optional<QDateTime> parseMailDate(const std::optional<QString>& value);

} // namespace MailDataScanner
