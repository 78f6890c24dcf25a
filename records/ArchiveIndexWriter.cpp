/*
 * Turns archive records into JSON text by appending to one byte buffer, so the order of the calls
 * is the order of the output and nothing is sorted afterwards. The whole index and the single
 * compact record both go through writeRecord, which fixes the sequence of keys. It hands each
 * value to a RecordWriter made afresh for that record, which places the commas and line breaks.
 * The enclosing object, and the commas between records, are put in by write.
 */
#include "records/ArchiveIndexWriter.h"

#include "records/JsonCoding.h"
#include "records/MailIndexIdentityFields.h"
#include "records/PrettyJson.h"

namespace ArchiveIndexWriter {
namespace {

// The members of a record in the order of their keys' bytes (the order the
// tree keeps them in): at the depth of the index's records in the pretty
// layout, or compact as the tree's dump() writes them.
class RecordWriter {
public:
    RecordWriter(QByteArray& out, bool pretty)
        : m_out(out)
        , m_pretty(pretty)
    {
    }

    // The pretty form brings its own line break, so a caller adds only the comma between two
    // records.
    void begin() { m_out.append(m_pretty ? "\n    {" : "{"); }
    void end()
    {
        // m_first is still true here only if no member was written; the pretty layout then has a
        // blank line between the braces.
        if (m_pretty)
            m_out.append(m_first ? "\n\n    }" : "\n    }");
        else
            m_out.append('}');
    }

    void text(const char* key, const QString& value)
    {
        member(key);
        PrettyJson::appendString(m_out, value.toUtf8(), PrettyJson::Slashes::unescaped);
    }
    // An empty optional leaves out the key altogether, not a null, and does not touch m_first, so
    // the next member still gets the right comma.
    void text(const char* key, const std::optional<QString>& value)
    {
        if (value)
            text(key, *value);
    }
    void date(const char* key, const QDateTime& value) { text(key, JsonCoding::dateString(value)); }
    void date(const char* key, const std::optional<QDateTime>& value)
    {
        if (value)
            date(key, *value);
    }
    void number(const char* key, qint64 value)
    {
        member(key);
        m_out.append(QByteArray::number(value));
    }
    void boolean(const char* key, bool value)
    {
        member(key);
        m_out.append(value ? "true" : "false");
    }
    // A list "a", "b" becomes ["a","b"] in compact form; in pretty form each item has its own
    // line, indented by eight blanks. An empty list is still written, as brackets with nothing
    // between them.
    void texts(const char* key, const QStringList& values)
    {
        member(key);
        m_out.append('[');
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (m_pretty)
                m_out.append(i == 0 ? "\n        " : ",\n        ");
            else if (i > 0)
                m_out.append(',');
            PrettyJson::appendString(m_out, values[i].toUtf8(), PrettyJson::Slashes::unescaped);
        }
        if (m_pretty)
            m_out.append(values.isEmpty() ? "\n\n      ]" : "\n      ]");
        else
            m_out.append(']');
    }
    void texts(const char* key, const std::optional<QStringList>& values)
    {
        if (values)
            texts(key, *values);
    }

private:
    // Keys go out as they are, without escaping, so they must not hold quotes, backslashes or
    // control characters.
    void member(const char* key)
    {
        if (m_pretty)
            m_out.append(m_first ? "\n      \"" : ",\n      \"");
        else
            m_out.append(m_first ? "\"" : ",\"");
        m_first = false;
        m_out.append(key);
        m_out.append(m_pretty ? "\" : " : "\":");
    }

    QByteArray& m_out;
    const bool m_pretty;
    bool m_first = true;
};

// A new member must be put in at its sorted place, as the writer keeps the order of these calls.
void writeRecord(QByteArray& out, const ArchivedEmailRecord& record, bool pretty)
{
    RecordWriter writer(out, pretty);
    writer.begin();
    writer.text("accountIdentifier", record.accountIdentifier);
    writer.text("accountName", record.accountName);
    writer.date("archivedAt", record.archivedAt);
    writer.texts("attachmentNames", record.attachmentNames);
    writer.text("ccRecipients", record.ccRecipients);
    if (!record.copyDigest.isEmpty())
        writer.text("copyDigest", QString::fromLatin1(record.copyDigest));
    writer.date("date", record.date);
    writer.text("emlRelativePath", record.emlRelativePath);
    writer.text("id", record.id);
    // These members share the writer, and so its comma state; their keys have to sort between "id"
    // and "mailbox".
    if (record.indexIdentity)
        MailIndexIdentityFields::writeMembers(*record.indexIdentity, writer);
    writer.text("mailbox", record.mailbox);
    writer.text("messageIdentifier", record.messageIdentifier);
    writer.text("recipients", record.recipients);
    writer.texts("referencedMessageIdentifiers", record.referencedMessageIdentifiers);
    writer.text("sender", record.sender);
    writer.number("sizeBytes", record.sizeBytes);
    writer.boolean("sourceCopiesIdentical", record.sourceCopiesIdentical);
    writer.number("sourceCopyCount", record.sourceCopyCount);
    writer.text("subject", record.subject);
    writer.end();
}

} // namespace

QByteArray write(const EmailArchiveIndex& index)
{
    // For 1,000 records this reserves 640,256 bytes.
    QByteArray out;
    // About what a real record takes, so the text grows a few times at most.
    out.reserve(256 + index.records.size() * 640);
    out.append("{\n  \"createdAt\" : ");
    PrettyJson::appendString(out, JsonCoding::dateString(index.createdAt).toUtf8(), PrettyJson::Slashes::unescaped);
    out.append(",\n  \"records\" : [");
    for (qsizetype i = 0; i < index.records.size(); ++i) {
        if (i > 0)
            out.append(',');
        writeRecord(out, index.records[i], true);
    }
    out.append(index.records.isEmpty() ? "\n\n  ]" : "\n  ]");
    out.append(",\n  \"updatedAt\" : ");
    PrettyJson::appendString(out, JsonCoding::dateString(index.updatedAt).toUtf8(), PrettyJson::Slashes::unescaped);
    out.append("\n}");
    return out;
}

// Adds no separator or line break and keeps what the buffer already holds; dividing one record
// from the next is up to the caller.
void appendCompactRecord(QByteArray& out, const ArchivedEmailRecord& record)
{
    writeRecord(out, record, false);
}

} // namespace ArchiveIndexWriter
