#include "records/ScanCacheEncoding.h"

#include "records/JsonCoding.h"
#include "records/MailIndexIdentityFields.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace ScanCacheEncoding {
namespace {

// Writes into room made in `out` ahead of the values, a few kilobytes at a
// time: a message is some forty values, and making room for each one
// (a resize of the byte array) cost as much as writing it.
class Cursor {
public:
    explicit Cursor(QByteArray& out)
        : m_out(out)
        , m_used(out.size())
    {
        makeRoom(4096);
    }
    ~Cursor() { m_out.resize(offset()); }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    // Where the next `room` bytes go; the caller writes at most that many
    // and hands the end to advance().
    char* at(qsizetype room)
    {
        if (m_end - m_write < room)
            makeRoom(room);
        return m_write;
    }
    void advance(char* end)
    {
        // A value longer than the room its writer asked for has already
        // written past it: stop rather than go on over corrupted memory.
        if (end > m_end)
            qFatal("scan cache encoding: a value overran its room");
        m_write = end;
    }
    void put(char c) { *at(1) = c, ++m_write; }
    template <qsizetype N>
    void put(const char (&text)[N])
    {
        char* write = at(N - 1);
        m_write = std::copy(text, text + N - 1, write);
    }
    qsizetype offset() const { return m_used + (m_write - m_base); }
    const char* data() const { return m_out.constData(); }

    // For a value written by the byte array's own appends.
    template <typename Append>
    void appendToBytes(Append append)
    {
        m_out.resize(offset());
        append(m_out);
        m_used = m_out.size();
        m_base = m_write = m_end = nullptr;
    }

private:
    void makeRoom(qsizetype room)
    {
        const qsizetype used = offset();
        m_out.resize(used + std::max<qsizetype>(room, 4096));
        m_used = 0;
        m_base = m_out.data();
        m_write = m_base + used;
        m_end = m_base + m_out.size();
    }

    QByteArray& m_out;
    qsizetype m_used = 0; // bytes before m_base that are written
    char* m_base = nullptr;
    char* m_write = nullptr;
    char* m_end = nullptr;
};

// The members of one object, written in the order they are given: the
// callers give them in the order of their keys' bytes.
class Members {
public:
    explicit Members(Cursor& out)
        : m_out(out)
    {
        m_out.put('{');
    }
    ~Members() { m_out.put('}'); }
    Members(const Members&) = delete;
    Members& operator=(const Members&) = delete;

    // The key is plain ASCII that needs no escape.
    template <qsizetype N>
    Cursor& key(const char (&name)[N])
    {
        return key(std::string_view(name, N - 1));
    }
    Cursor& key(std::string_view name)
    {
        char* write = m_out.at(qsizetype(name.size()) + 4);
        if (!m_first)
            *write++ = ',';
        m_first = false;
        *write++ = '"';
        write = std::copy(name.begin(), name.end(), write);
        *write++ = '"';
        *write++ = ':';
        m_out.advance(write);
        return m_out;
    }

private:
    Cursor& m_out;
    bool m_first = true;
};

void putNumber(Cursor& out, qint64 value)
{
    char* write = out.at(24);
    out.advance(std::to_chars(write, write + 24, value).ptr);
}

void putString(Cursor& out, const QString& text)
{
    out.advance(JsonCoding::writeString(out.at(JsonCoding::stringRoom(text)), text));
}

void putFileURL(Cursor& out, const QString& path)
{
    if (!path.startsWith(u'/')) {
        // A relative path is made absolute first: its length is known only then.
        out.appendToBytes([&path](QByteArray& bytes) { JsonCoding::appendFileURL(bytes, path); });
        return;
    }
    out.advance(JsonCoding::writeFileURL(out.at(JsonCoding::fileURLRoom(path)), path));
}

void putDate(Cursor& out, const QDateTime& date)
{
    if (!JsonCoding::dateFitsRoom(date)) {
        out.appendToBytes([&date](QByteArray& bytes) { JsonCoding::appendDate(bytes, date); });
        return;
    }
    out.advance(JsonCoding::writeDate(out.at(JsonCoding::dateRoom), date));
}

template <typename T, typename Put>
void putArray(Cursor& out, const QList<T>& values, Put put)
{
    out.put('[');
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            out.put(',');
        put(values.at(i));
    }
    out.put(']');
}

void putAttachment(Cursor& out, const MailAttachmentRecord& attachment)
{
    Members members(out);
    if (attachment.estimatedSize)
        putNumber(members.key("estimatedSize"), *attachment.estimatedSize);
    putString(members.key("fileName"), attachment.fileName);
    putString(members.key("id"), JsonCoding::uuidString(attachment.id));
    putString(members.key("mimeType"), attachment.mimeType);
    if (attachment.sourceFileURL)
        putFileURL(members.key("sourceFileURL"), *attachment.sourceFileURL);
}

// Copies `length` bytes written earlier, from `from` on.
void putCopy(Cursor& out, qsizetype from, qsizetype length)
{
    char* write = out.at(length);
    std::memcpy(write, out.data() + from, size_t(length));
    out.advance(write + length);
}

// The id is nearly always the message file's path, just written as its URL.
// An absolute path none of whose bytes needed percent-encoding is the URL's
// text after "file://", escaped alike (a slash as "\/", nothing else), so it
// is copied from there instead of encoded again.
void putID(Cursor& out, const MailMessageRecord& record, qsizetype fileURLStart, qsizetype fileURLLength)
{
    static constexpr char urlHead[] = "\"file:\\/\\/";
    constexpr qsizetype headLength = sizeof urlHead - 1;
    const qsizetype bodyLength = fileURLLength - headLength - 1; // without the closing quote
    if (record.id != record.fileURL || !record.fileURL.startsWith(u'/') || bodyLength < 0
        || std::memchr(out.data() + fileURLStart + headLength, '%', size_t(bodyLength)) != nullptr) {
        putString(out, record.id);
        return;
    }
    out.put('"');
    putCopy(out, fileURLStart + headLength, bodyLength);
    out.put('"');
}

} // namespace

void appendMessage(QByteArray& out, const MailMessageRecord& record)
{
    appendMessage(out, record, record.preview);
}

void appendMessage(QByteArray& bytes, const MailMessageRecord& record, const QString& preview,
                   const QString& cacheStore)
{
    Cursor out(bytes);
    Members members(out);
    if (record.accountIdentifier)
        putString(members.key("accountIdentifier"), *record.accountIdentifier);
    if (record.accountName)
        putString(members.key("accountName"), *record.accountName);
    putArray(members.key("attachments"), record.attachments,
             [&out](const MailAttachmentRecord& attachment) { putAttachment(out, attachment); });
    if (record.date)
        putDate(members.key("date"), *record.date);
    const qsizetype fileURLStart = members.key("fileURL").offset();
    putFileURL(out, record.fileURL);
    const qsizetype fileURLLength = out.offset() - fileURLStart;
    putID(members.key("id"), record, fileURLStart, fileURLLength);
    if (record.indexIdentity) {
        // Between "id" and "isImportedMailbox" in the order of the keys' bytes.
        struct IdentityWriter {
            Members& members;
            void number(const char* key, qint64 value) { putNumber(members.key(key), value); }
            void text(const char* key, const QString& value) { putString(members.key(key), value); }
        };
        MailIndexIdentityFields::writeMembers(*record.indexIdentity, IdentityWriter {members}, &record, cacheStore);
    }
    if (record.isImportedMailbox) {
        Cursor& value = members.key("isImportedMailbox");
        if (*record.isImportedMailbox)
            value.put("true");
        else
            value.put("false");
    }
    putString(members.key("mailbox"), record.mailbox);
    if (record.messageIdentifier)
        putString(members.key("messageIdentifier"), *record.messageIdentifier);
    putNumber(members.key("messageSize"), record.messageSize);
    putString(members.key("preview"), preview);
    putString(members.key("recipients"), record.recipients);
    if (record.referencedMessageIdentifiers)
        putArray(members.key("referencedMessageIdentifiers"), *record.referencedMessageIdentifiers,
                 [&out](const QString& identifier) { putString(out, identifier); });
    // The related files nearly always begin with the message's own, whose
    // bytes were just written: they are copied rather than encoded again.
    if (record.relatedMessageFileURLs)
        putArray(members.key("relatedMessageFileURLs"), *record.relatedMessageFileURLs,
                 [&out, &record, fileURLStart, fileURLLength](const QString& path) {
                     if (path != record.fileURL)
                         putFileURL(out, path);
                     else
                         putCopy(out, fileURLStart, fileURLLength);
                 });
    putString(members.key("sender"), record.sender);
    putString(members.key("subject"), record.subject);
}

} // namespace ScanCacheEncoding
