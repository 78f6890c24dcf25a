#include "records/ScanCacheEncoding.h"

#include "records/JsonCoding.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace ScanCacheEncoding {
namespace {

using JsonCoding::appendFileURL;
using JsonCoding::appendString;

// The members of one object, written in the order they are given: the
// callers give them in the order of their keys' bytes.
class Members {
public:
    explicit Members(QByteArray& out)
        : m_out(out)
    {
        m_out.append('{');
    }
    ~Members() { m_out.append('}'); }
    Members(const Members&) = delete;
    Members& operator=(const Members&) = delete;

    // The key is plain ASCII that needs no escape. Written in one append
    // with its quotes, colon and comma: a cache holds a dozen keys for every
    // message.
    // Written into room made for it rather than appended: an append of
    // bytes goes through QByteArray's general insert.
    template <qsizetype N>
    QByteArray& key(const char (&name)[N])
    {
        const qsizetype at = m_out.size();
        const qsizetype length = (m_first ? 0 : 1) + N + 2;
        m_out.resize(at + length);
        char* write = m_out.data() + at;
        if (!m_first)
            *write++ = ',';
        m_first = false;
        *write++ = '"';
        write = std::copy(name, name + N - 1, write);
        *write++ = '"';
        *write = ':';
        return m_out;
    }

private:
    QByteArray& m_out;
    bool m_first = true;
};

void appendNumber(QByteArray& out, qint64 value)
{
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, written.ptr - digits);
}

template <typename T, typename Append>
void appendArray(QByteArray& out, const QList<T>& values, Append append)
{
    out.append('[');
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            out.append(',');
        append(values.at(i));
    }
    out.append(']');
}

void appendAttachment(QByteArray& out, const MailAttachmentRecord& attachment)
{
    Members members(out);
    if (attachment.estimatedSize)
        appendNumber(members.key("estimatedSize"), *attachment.estimatedSize);
    appendString(members.key("fileName"), attachment.fileName);
    appendString(members.key("id"), JsonCoding::uuidString(attachment.id));
    appendString(members.key("mimeType"), attachment.mimeType);
    if (attachment.sourceFileURL)
        appendFileURL(members.key("sourceFileURL"), *attachment.sourceFileURL);
}

// The id is nearly always the message file's path, just written as its URL.
// An absolute path none of whose bytes needed percent-encoding is the URL's
// text after "file://", escaped alike (a slash as "\/", nothing else), so it
// is copied from there instead of encoded again.
void appendID(QByteArray& out, const MailMessageRecord& record, qsizetype fileURLStart, qsizetype fileURLLength)
{
    static constexpr char urlHead[] = "\"file:\\/\\/";
    constexpr qsizetype headLength = sizeof urlHead - 1;
    const char* body = out.constData() + fileURLStart + headLength;
    const qsizetype bodyLength = fileURLLength - headLength - 1; // without the closing quote
    if (record.id != record.fileURL || !record.fileURL.startsWith(u'/') || bodyLength < 0
        || std::memchr(body, '%', size_t(bodyLength)) != nullptr) {
        appendString(out, record.id);
        return;
    }
    const qsizetype at = out.size();
    out.resize(at + bodyLength + 2);
    char* write = out.data() + at;
    *write = '"';
    std::memcpy(write + 1, out.constData() + fileURLStart + headLength, size_t(bodyLength));
    write[bodyLength + 1] = '"';
}

} // namespace

void appendMessage(QByteArray& out, const MailMessageRecord& record)
{
    appendMessage(out, record, record.preview);
}

void appendMessage(QByteArray& out, const MailMessageRecord& record, const QString& preview)
{
    Members members(out);
    if (record.accountIdentifier)
        appendString(members.key("accountIdentifier"), *record.accountIdentifier);
    if (record.accountName)
        appendString(members.key("accountName"), *record.accountName);
    appendArray(members.key("attachments"), record.attachments,
                [&out](const MailAttachmentRecord& attachment) { appendAttachment(out, attachment); });
    if (record.date)
        JsonCoding::appendDate(members.key("date"), *record.date);
    const qsizetype fileURLStart = members.key("fileURL").size();
    appendFileURL(out, record.fileURL);
    const qsizetype fileURLLength = out.size() - fileURLStart;
    appendID(members.key("id"), record, fileURLStart, fileURLLength);
    if (record.isImportedMailbox)
        members.key("isImportedMailbox").append(*record.isImportedMailbox ? "true" : "false");
    appendString(members.key("mailbox"), record.mailbox);
    if (record.messageIdentifier)
        appendString(members.key("messageIdentifier"), *record.messageIdentifier);
    appendNumber(members.key("messageSize"), record.messageSize);
    appendString(members.key("preview"), preview);
    appendString(members.key("recipients"), record.recipients);
    if (record.referencedMessageIdentifiers)
        appendArray(members.key("referencedMessageIdentifiers"), *record.referencedMessageIdentifiers,
                    [&out](const QString& identifier) { appendString(out, identifier); });
    // The related files nearly always begin with the message's own, whose
    // bytes were just written: they are copied rather than encoded again.
    if (record.relatedMessageFileURLs)
        appendArray(members.key("relatedMessageFileURLs"), *record.relatedMessageFileURLs,
                    [&out, &record, fileURLStart, fileURLLength](const QString& path) {
                        if (path != record.fileURL) {
                            appendFileURL(out, path);
                            return;
                        }
                        const qsizetype at = out.size();
                        out.resize(at + fileURLLength);
                        std::memcpy(out.data() + at, out.constData() + fileURLStart, size_t(fileURLLength));
                    });
    appendString(members.key("sender"), record.sender);
    appendString(members.key("subject"), record.subject);
}

} // namespace ScanCacheEncoding
