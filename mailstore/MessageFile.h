#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <utility>

// Reading the mail client's message files without the worker: the first bytes
// of a file, the message text of an `.emlx` file, the header block, main value
// and parameters of one MIME entity, the parts of a multipart body, the decoded
// body of one part and the Message-IDs a message refers to. Safe from any thread.
namespace MailDataScanner {

// The file could not be opened or read; carries the system's reason.
class MessageFileReadError : public std::exception {
public:
    MessageFileReadError(QString path, QString reason);
    const QString& path() const { return m_path; }
    QString description() const { return m_reason; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_path;
    QString m_reason;
    QByteArray m_what;
};

// At most `byteLimit` bytes from the start of the file; throws
// MessageFileReadError when the file cannot be opened or read.
QByteArray readMessagePrefix(const QString& path, qint64 byteLimit);

// The RFC 822 message of an `.emlx` file: the byte-count line is dropped and,
// when it holds a count, the message is cut at that count (the property-list
// trailer left out). Absent only when no encoding accepts the bytes.
std::optional<QString> decodeEmlx(const QByteArray& data);

// Lower-cased field name to unfolded, trimmed value; the later of two fields
// of one name wins. The block is not cut at a blank line.
QHash<QString, QString> headerFields(const QString& headerBlock);

// The text before the first ";" of a header value, trimmed (case kept).
QString mimeHeaderValue(const QString& value);

// A named parameter of a header value (quoted or bare), or absent.
std::optional<QString> mimeHeaderParameter(const QString& name, const QString& value);

// The parts of a multipart body between its delimiter lines, each trimmed; a
// body cut off before its closing delimiter still gives its last part.
QStringList splitMIMEParts(const QString& body, const QString& boundary);

// One part's body decoded by its transfer encoding and charset; the body as it
// is whenever a decoding step fails.
QString decodedMIMEBody(const QString& body, const QHash<QString, QString>& header);

// Quoted-printable over the UTF-8 bytes of the text; unusable escapes kept.
QByteArray decodeQuotedPrintableData(const QString& text);

// One byte per character; absent when a character is above U+00FF.
std::optional<QByteArray> latin1Data(const QString& text);

// A body without transfer encoding in a charset whose bytes an ISO Latin-1
// reading of the file garbled, decoded again; absent for other charsets.
std::optional<QString> decodeUnencodedBody(const QString& body, const QString& charset);

// Normalised identifiers between "<" and ">" in order of first appearance, or
// the whole value normalised when it has none.
QStringList normalizedMessageIdentifiers(const std::optional<QString>& value);

// The References identifiers, else the first In-Reply-To identifier.
std::optional<QStringList> normalizedReferencedMessageIdentifiers(const std::optional<QString>& references,
                                                                  const std::optional<QString>& inReplyTo);

// Header and body of an entity, split at the first CR LF CR LF, else at the
// first LF LF; absent when there is neither.
std::optional<std::pair<QString, QString>> splitHeaderAndBody(const QString& entity);

struct PreviewCandidate {
    QString body;
    bool isHTML = false;
    bool operator==(const PreviewCandidate&) const = default;
};

// The text parts of a MIME entity in document order, followed to depth 3.
QList<PreviewCandidate> previewCandidates(const QString& entity, int depth);

} // namespace MailDataScanner
