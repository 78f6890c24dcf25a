#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "platform/RegularFileRead.h"

#include <exception>
#include <optional>
#include <utility>

// Reading the mail client's message files without the worker: the first bytes
// of a file, the message text of an `.emlx` file, the header block, main value
// and parameters of one MIME entity, the parts of a multipart body, the decoded
// body of one part and the Message-IDs a message refers to. Safe from any thread.
namespace MailDataScanner {

// The file could not be opened or read; carries the system's reason and what
// kind of failure it was (a FIFO or device is `notRegular`).
class MessageFileReadError : public std::exception {
public:
    MessageFileReadError(QString path, QString reason,
        RegularFileRead::Status status = RegularFileRead::Status::readFailed);
    const QString& path() const { return m_path; }
    QString description() const { return m_reason; }
    RegularFileRead::Status status() const { return m_status; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_path;
    QString m_reason;
    RegularFileRead::Status m_status;
    QByteArray m_what;
};

// At most `byteLimit` bytes from the start of the file, read only when it is a
// regular file (after following links); throws MessageFileReadError when the
// file cannot be opened or read, is not a regular file, or its bytes cannot
// be held.
QByteArray readMessagePrefix(const QString& path, qint64 byteLimit);

// What the first line of an `.emlx` file says about the message after it.
enum class EmlxState {
    valid,        // a byte count above 0 that the file holds in full
    noByteCount,  // no first line with a byte count: not an `.emlx` message
    emptyMessage, // a byte count of 0
    truncated,    // a byte count beyond the end of the file
};

struct EmlxLayout {
    EmlxState state = EmlxState::noByteCount;
    qsizetype messageStart = 0; // the byte after the count line's line feed
    qint64 byteCount = 0;       // the count as written (0 without one)

    bool readable() const { return state == EmlxState::valid; }
};

// Reads the byte-count line of an `.emlx` file. `data` is the file or its
// first bytes; `fileSize` is the size of the whole file when `data` is only
// its beginning (a count is then checked against the file, not the prefix).
// The scan and the archive agree through this on which files hold a
// readable message: only `valid` ones do.
EmlxLayout emlxLayout(const QByteArray& data, qint64 fileSize = -1);

// The user's reason why a message of this state cannot be read; empty for
// `valid`.
QString emlxStateReason(EmlxState state);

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
