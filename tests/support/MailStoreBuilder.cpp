/*
 * Writes a mail store to disk: the folder tree, the message files, the SQLite index and, if asked
 * for, the system's account databases. The builder's methods only record what is wanted, and
 * build() does the writing in one pass, with mailboxes before messages because message rows and
 * paths depend on them. account(), mailbox() and message() must come in that order, as each works
 * on what the one before selected. The functions and lock classes at the end act on a finished
 * store. Failed file writes and SQL statements surface as std::runtime_error.
 */
#include "support/MailStoreBuilder.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QUrl>
#include <QUuid>

#include <plist/plist.h>
#include <sqlite3.h>

#include <iconv.h>

#include <cstdlib>

#include <stdexcept>

namespace Fixtures {

namespace {

// Marked noreturn so that callers can go on after the check without an else branch or a dummy
// return value.
[[noreturn]] void fail(const QString& what)
{
    throw std::runtime_error(("MailStoreBuilder: " + what).toStdString());
}

void makeFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        fail(QStringLiteral("cannot create folder ") + path);
}

// Replaces what the file held. A write that takes fewer bytes than given counts as a failure, like
// a file that cannot be opened.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail(QStringLiteral("cannot write ") + path);
}

// Control characters other than tab do not count as ASCII here, line breaks included. A body of
// two plain English lines therefore takes the base64 branch of textPart(), and an empty text
// counts as ASCII.
bool isAscii(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x7e || (c.unicode() < 0x20 && c != u'\t'))
            return false;
    }
    return true;
}

// Returns empty bytes when iconv does not know the charset or cannot convert a character, so a
// failure looks the same as an empty text. encodedHeaderText() uses that to fall back to UTF-8 for
// its encoded words.
QByteArray convertFromUtf8(const QString& text, const QString& charset)
{
    const QByteArray input = text.toUtf8();
    if (charset.compare(QStringLiteral("utf-8"), Qt::CaseInsensitive) == 0)
        return input;
    // GB2312 texts are written through GB18030's superset; names stay as asked.
    // Labels as mail carries them, converted by what iconv knows them as.
    const QString label = charset.toLower();
    const QByteArray target = label == QLatin1String("gb2312") || label == QLatin1String("gbk") ? QByteArrayLiteral("GB18030")
        : label == QLatin1String("ks_c_5601-1987")                                             ? QByteArrayLiteral("CP949")
                                                                                                : label.toUpper().toLatin1();
    iconv_t converter = iconv_open(target.constData(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return {};
    // Room for four bytes per input byte and some spare. One Chinese character of 3 UTF-8 bytes
    // gets 28 bytes; as GB18030 it fills 2, outLeft is then 26, and the truncation below leaves 2.
    QByteArray output(input.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(input.constData());
    size_t inLeft = static_cast<size_t>(input.size());
    char* out = output.data();
    size_t outLeft = static_cast<size_t>(output.size());
    const size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    if (result == static_cast<size_t>(-1))
        return {};
    output.truncate(output.size() - static_cast<qsizetype>(outLeft));
    return output;
}

// Encoded words of at most about 60 characters each, folded with LF + blank.
QByteArray encodedHeaderText(const QString& text, const QString& charset, bool raw = false)
{
    // ASCII text goes out as it is, whatever charset and raw say.
    if (isAscii(text))
        return text.toUtf8();
    if (raw)
        return convertFromUtf8(text, charset);
    QString useCharset = charset;
    QList<QByteArray> words;
    // Counted in UTF-16 units. Twelve Chinese characters make 36 UTF-8 bytes, 48 base64
    // characters, and 60 with the charset label and the marks around them.
    const qsizetype chunk = 12;
    for (qsizetype at = 0; at < text.size(); at += chunk) {
        qsizetype length = std::min(chunk, text.size() - at);
        // A surrogate pair must not be split between two words, as neither half can be converted
        // alone. If unit 11 is a high surrogate, the piece takes 13 units, and the correction at
        // the loop's end moves the next start from 12 to 13.
        if (at + length < text.size() && text.at(at + length - 1).isHighSurrogate())
            ++length;
        const QString piece = text.mid(at, length);
        QByteArray bytes = convertFromUtf8(piece, useCharset);
        if (bytes.isEmpty()) {
            // Stays UTF-8 for the remaining pieces too. Each encoded word names its own charset,
            // so words already written in the first one remain readable.
            useCharset = QStringLiteral("utf-8");
            bytes = piece.toUtf8();
        }
        words << "=?" + useCharset.toLatin1() + "?B?" + bytes.toBase64() + "?=";
        at += length - chunk;
    }
    return words.join("\n ");
}

// A nameless address is written bare, an ASCII name in quotes, another name as encoded words or,
// with raw, as bytes of the charset. Entries are separated by a comma and a folded line, so a long
// list remains one header.
QByteArray addressHeader(const QList<KitAddress>& addresses, const QString& charset, bool raw = false)
{
    QList<QByteArray> parts;
    for (const KitAddress& address : addresses) {
        if (address.name.isEmpty()) {
            parts << address.address.toUtf8();
        } else if (isAscii(address.name)) {
            parts << "\"" + address.name.toUtf8() + "\" <" + address.address.toUtf8() + ">";
        } else {
            parts << encodedHeaderText(address.name, charset, raw) + " <" + address.address.toUtf8() + ">";
        }
    }
    return parts.join(",\n\t");
}

// Each line ends with a line break, the last one too; empty input gives empty output. For example,
// 100 bytes become 136 characters, in lines of 76 and 60.
QByteArray wrappedBase64(const QByteArray& bytes)
{
    const QByteArray encoded = bytes.toBase64();
    QByteArray out;
    out.reserve(encoded.size() + encoded.size() / 76 + 2);
    for (qsizetype at = 0; at < encoded.size(); at += 76)
        out += encoded.mid(at, 76) + '\n';
    return out;
}

// The C locale keeps day and month names English on any machine, and the conversion to UTC is what
// makes the fixed offset true: 12 April 2020, 10:20 UTC gives "Sun, 12 Apr 2020 10:20:00 +0000".
QByteArray rfc2822Date(const QDateTime& date)
{
    return QLocale::c().toString(date.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")).toLatin1() + " +0000";
}

// A name beyond ASCII is percent-encoded in the extended parameter form, whereas nameParameter()
// writes the same name as encoded words. An attachment thus carries both notations, and a reader
// can be tested with each.
QByteArray fileNameParameters(const QString& name)
{
    if (isAscii(name))
        return "filename=\"" + name.toUtf8() + "\"";
    return "filename*=utf-8''" + QUrl::toPercentEncoding(name);
}

QByteArray nameParameter(const QString& name)
{
    if (isAscii(name))
        return "name=\"" + name.toUtf8() + "\"";
    return "name=\"" + encodedHeaderText(name, QStringLiteral("utf-8")) + "\"";
}

// Returns the part's headers, a blank line and the body. rfc822Message() splits at the first blank
// line, so no branch may put one among the headers. With rawHeaders the body is written in the
// header charset as 8-bit text; otherwise ASCII goes out plainly and the rest as base64 of UTF-8.
QByteArray textPart(const KitMessage& message)
{
    const QByteArray type = message.html ? "text/html" : "text/plain";
    if (message.rawHeaders) {
        return "Content-Transfer-Encoding: 8bit\nContent-Type: " + type + "; charset=\""
            + message.headerCharset.toLatin1() + "\"\n\n" + convertFromUtf8(message.body, message.headerCharset) + "\n";
    }
    if (isAscii(message.body)) {
        return "Content-Transfer-Encoding: 7bit\nContent-Type: " + type + ";\n\tcharset=us-ascii\n\n"
            + message.body.toUtf8() + "\n";
    }
    return "Content-Transfer-Encoding: base64\nContent-Type: " + type + ";\n\tcharset=utf-8\n\n"
        + wrappedBase64(message.body.toUtf8());
}

// Depends on nothing but the text, so ids and boundaries come out the same in each run, which a
// seeded hash would not give. The unsigned arithmetic wraps around by design.
qint64 stableHash(const QString& text)
{
    quint64 hash = 1469598103934665603ULL;
    for (char c : text.toUtf8()) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    // Keeps the low 62 bits and adds one, so the result lies between 1 and 2^62: it fits a signed
    // column and is not 0, the value build() writes as the global id of a message without a global
    // row.
    return static_cast<qint64>(hash & 0x3fffffffffffffffULL) + 1;
}

// build() and downloadMessage() both come through here. A message downloaded later gets the
// Message-Id its index row was made with, provided that it is passed with the same row id and
// subject.
QString messageIdHeaderOf(const KitMessage& message, qint64 rowId)
{
    if (!message.messageIdHeader.isEmpty())
        return message.messageIdHeader;
    return QStringLiteral("<kit-%1-%2@example.com>").arg(rowId).arg(stableHash(message.subject) % 100000);
}

// An explicit column value wins over the message's date; kNullDate passes through unchanged and
// becomes NULL in bindDate().
qint64 dateColumn(const std::optional<qint64>& column, const QDateTime& date)
{
    return column ? *column : date.toSecsSinceEpoch();
}

QByteArray plistXml(const QList<QPair<QString, QString>>& entries)
{
    plist_t dict = plist_new_dict();
    // The dictionary takes ownership of each new string, so freeing the dictionary below frees
    // them as well.
    for (const auto& [key, value] : entries)
        plist_dict_set_item(dict, key.toUtf8().constData(), plist_new_string(value.toUtf8().constData()));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dict, &xml, &length);
    // Copies the text, which is needed because the library's buffer is freed on the next line.
    QByteArray bytes(xml, static_cast<qsizetype>(length));
    std::free(xml);
    plist_free(dict);
    return bytes;
}

// Owns a connection together with the statements prepared on it. Callers get raw statement
// pointers that they must neither finalize nor use after close().
class Database {
public:
    explicit Database(const QString& path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            fail(QStringLiteral("cannot open ") + path);
    }
    ~Database() { close(); }

    // Statements go first, because SQLite refuses to close a connection that still has some. A
    // second call does nothing, which lets build() close early and the destructor run later all
    // the same.
    void close()
    {
        for (sqlite3_stmt* statement : statements_)
            sqlite3_finalize(statement);
        statements_.clear();
        sqlite3_close(db_);
        db_ = nullptr;
    }

    // What is written from now on stays in the "-wal" file, also when the
    // connection closes.
    void enterWalWithoutCheckpoints()
    {
        // The journal mode cannot change inside a transaction, so call this before BEGIN or after
        // COMMIT. An autocheckpoint of 0 stops SQLite from moving a long log into the main file by
        // itself.
        exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
        // Without this the last connection to close would copy the log into the main file and
        // delete it.
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const char* sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            // Copied before the buffer is freed, since fail() throws and nothing after it runs.
            const QString text = QString::fromUtf8(error ? error : "?");
            sqlite3_free(error);
            fail(QStringLiteral("SQL failed: ") + text + QStringLiteral(" in ") + QString::fromUtf8(sql));
        }
    }

    // The statement remains valid until close() and is meant to be reused, row after row, through
    // step().
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
            fail(QStringLiteral("prepare failed: ") + QString::fromUtf8(sqlite3_errmsg(db_)));
        statements_.push_back(statement);
        return statement;
    }

    // For statements that return no rows: a row counts as a failure here, so a SELECT has to be
    // stepped by hand. Clearing the bindings makes a parameter that is not set next time NULL,
    // instead of repeating the previous row's value.
    void step(sqlite3_stmt* statement)
    {
        if (sqlite3_step(statement) != SQLITE_DONE)
            fail(QStringLiteral("insert failed: ") + QString::fromUtf8(sqlite3_errmsg(db_)));
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }

    qint64 lastRowId() const { return sqlite3_last_insert_rowid(db_); }
    int changes() const { return sqlite3_changes(db_); }

    // Needs the properties table, so the schema must be in place, and no transaction may be open.
    void enterPersistentWal()
    {
        exec("PRAGMA journal_mode=WAL;");
        // Keeps the log file on disk after the last connection closes, where SQLite would
        // otherwise delete it. Unlike enterWalWithoutCheckpoints(), this does not stop the content
        // from reaching the main file.
        int persist = 1;
        sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        // A write after the switch leaves frames in the -wal file.
        exec("UPDATE properties SET value = value WHERE 0; INSERT OR REPLACE INTO properties (key, value) VALUES ('kit', 'wal');");
    }

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

// The bytes live only until this function returns, hence SQLITE_TRANSIENT, which makes SQLite take
// its own copy. An empty text is stored as empty text and not as NULL; callers that want NULL bind
// it themselves.
void bindText(sqlite3_stmt* statement, int index, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    sqlite3_bind_text(statement, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

// kNullDate is the one value that does not reach the column as a number. Other values, negative
// ones included, are stored as they are.
void bindDate(sqlite3_stmt* statement, int index, qint64 value)
{
    if (value == kNullDate)
        sqlite3_bind_null(statement, index);
    else
        sqlite3_bind_int64(statement, index, value);
}

// The columns of a current release's index, more than the reader needs.
constexpr const char* kSchema = R"SQL(
CREATE TABLE mailboxes (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, url UNIQUE, total_count INTEGER NOT NULL DEFAULT 0,
  unread_count INTEGER NOT NULL DEFAULT 0, unseen_count INTEGER NOT NULL DEFAULT 0, deleted_count INTEGER NOT NULL DEFAULT 0,
  unread_count_adjusted_for_duplicates INTEGER NOT NULL DEFAULT 0, change_identifier TEXT, source INTEGER,
  alleged_change_identifier TEXT);
CREATE TABLE subjects (ROWID INTEGER PRIMARY KEY, subject COLLATE RTRIM UNIQUE, normalized_subject TEXT);
CREATE TABLE addresses (ROWID INTEGER PRIMARY KEY, address COLLATE NOCASE, comment, UNIQUE(address, comment));
CREATE TABLE summaries (ROWID INTEGER PRIMARY KEY, summary UNIQUE);
CREATE TABLE messages (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, message_id INTEGER NOT NULL DEFAULT 0,
  global_message_id INTEGER NOT NULL, remote_id INTEGER, document_id TEXT, sender INTEGER, subject_prefix,
  subject INTEGER NOT NULL, summary INTEGER, date_sent INTEGER, date_received INTEGER, mailbox INTEGER NOT NULL,
  remote_mailbox INTEGER, flags INTEGER NOT NULL DEFAULT 0, read INTEGER NOT NULL DEFAULT 0,
  flagged INTEGER NOT NULL DEFAULT 0, deleted INTEGER NOT NULL DEFAULT 0, size INTEGER NOT NULL DEFAULT 0,
  conversation_id INTEGER NOT NULL DEFAULT 0, date_last_viewed INTEGER, list_id_hash INTEGER,
  unsubscribe_type INTEGER, searchable_message INTEGER, brand_indicator INTEGER, display_date INTEGER,
  color TEXT, type INTEGER, fuzzy_ancestor INTEGER, automated_conversation INTEGER DEFAULT 0,
  root_status INTEGER DEFAULT -1, flag_color INTEGER, is_urgent INTEGER NOT NULL DEFAULT 0);
CREATE TABLE recipients (ROWID INTEGER PRIMARY KEY, message INTEGER NOT NULL, type INTEGER,
  address INTEGER NOT NULL, position INTEGER, UNIQUE(message, type, position));
CREATE TABLE attachments (ROWID INTEGER PRIMARY KEY, message INTEGER NOT NULL, attachment_id, name,
  UNIQUE(message, attachment_id));
CREATE TABLE properties (ROWID INTEGER PRIMARY KEY, key, value, UNIQUE(key));
CREATE INDEX messages_mailbox_index ON messages(mailbox, display_date);
CREATE INDEX messages_message_id_index ON messages(message_id);
CREATE INDEX recipients_message_index ON recipients(message);
CREATE INDEX attachments_message_index ON attachments(message);
)SQL";

// The unique message_id is what lets messages with the same hash share one row: build() inserts
// with OR IGNORE and then looks the row up.
constexpr const char* kGlobalDataWithHeader = R"SQL(
CREATE TABLE message_global_data (ROWID INTEGER PRIMARY KEY, message_id INTEGER UNIQUE, follow_up_start_date INTEGER,
  follow_up_end_date INTEGER, download_state INTEGER NOT NULL DEFAULT 0, read_later_date INTEGER,
  send_later_date INTEGER, validation_state INTEGER NOT NULL DEFAULT 0, model_analyzed_state INTEGER NOT NULL DEFAULT 0,
  message_id_header TEXT);
)SQL";

// Goes with the one-parameter insert in build(); the schema, that statement and its bindings all
// have to follow messageIdHeaderColumn_.
constexpr const char* kGlobalDataWithoutHeader = R"SQL(
CREATE TABLE message_global_data (ROWID INTEGER PRIMARY KEY, message_id INTEGER UNIQUE, follow_up_start_date INTEGER,
  follow_up_end_date INTEGER, download_state INTEGER NOT NULL DEFAULT 0, read_later_date INTEGER,
  send_later_date INTEGER, validation_state INTEGER NOT NULL DEFAULT 0, model_analyzed_state INTEGER NOT NULL DEFAULT 0);
)SQL";

// The account type added at the end has key 1, which the account rows written by build() refer to.
constexpr const char* kAccountsSchema = R"SQL(
CREATE TABLE ZACCOUNT (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZACTIVE INTEGER, ZAUTHENTICATED INTEGER,
  ZSUPPORTSAUTHENTICATION INTEGER, ZVISIBLE INTEGER, ZACCOUNTTYPE INTEGER, ZPARENTACCOUNT INTEGER, ZDATE TIMESTAMP,
  ZLASTCREDENTIALRENEWALREJECTIONDATE TIMESTAMP, ZACCOUNTDESCRIPTION VARCHAR, ZAUTHENTICATIONTYPE VARCHAR,
  ZCREDENTIALTYPE VARCHAR, ZIDENTIFIER VARCHAR, ZOWNINGBUNDLEID VARCHAR, ZUSERNAME VARCHAR, ZDATACLASSPROPERTIES BLOB);
CREATE TABLE ZACCOUNTTYPE (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZACCOUNTTYPEDESCRIPTION VARCHAR,
  ZIDENTIFIER VARCHAR);
CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER);
INSERT INTO ZACCOUNTTYPE VALUES (1, 3, 1, 'IMAP', 'com.apple.account.IMAP');
)SQL";

// Encodes segment by segment so that the slashes between mailboxes survive: "Work/Q1 plan" becomes
// "Work/Q1%20plan".
QString encodedMailboxPath(const QString& path)
{
    QStringList segments;
    for (const QString& segment : path.split(QLatin1Char('/')))
        segments << QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return segments.join(QLatin1Char('/'));
}

} // namespace

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Takes the thousands of the row id and makes each digit a folder, last digit first: 12345 gives
// "2/1", 900000 gives "0/0/9". Ids below 1000 give an empty path, and their files lie directly
// under the data folder.
QString bucketPath(qint64 rowId)
{
    if (rowId < 1000)
        return {};
    QString digits = QString::number(rowId / 1000);
    std::reverse(digits.begin(), digits.end());
    QStringList parts;
    for (QChar c : digits)
        parts << QString(c);
    return parts.join(QLatin1Char('/'));
}

// A rawMessage is returned untouched, whatever else is set. Otherwise the Message-Id is written as
// it stands, so callers fill in messageIdHeader first. The partial flag changes only the
// attachments, whose headers stay while their content is left out.
QByteArray rfc822Message(const KitMessage& message, bool partial)
{
    if (message.rawMessage)
        return *message.rawMessage;
    const QString charset = message.headerCharset;
    QByteArray out;
    out += "Return-Path: <" + message.from.address.toUtf8() + ">\n";
    out += "Received: from mail.example.com (mail.example.com [192.0.2.10])\n\tby mx.example.net with ESMTPS id kit;\n\t"
        + rfc2822Date(message.date) + "\n";
    // Derived from subject and body, so that the same message gives the same bytes each time it is
    // written.
    const QString boundary = QStringLiteral("Apple-Mail=_") + QString::number(stableHash(message.subject + message.body), 16).toUpper();
    const bool multipart = !message.attachments.isEmpty();
    QByteArray bodyPart = textPart(message);
    if (multipart) {
        out += "Content-Type: multipart/mixed;\n\tboundary=\"" + boundary.toUtf8() + "\"\n";
    } else {
        // The text part's own headers (Content-Transfer-Encoding, then
        // Content-Type) become the message's.
        const qsizetype headerEnd = bodyPart.indexOf("\n\n");
        // The split drops both line breaks of the blank line: one is put back to end the last
        // header, while the blank line itself follows the X-Mailer header further down.
        out += bodyPart.left(headerEnd) + "\n";
        bodyPart = bodyPart.mid(headerEnd + 2);
    }
    out += "Mime-Version: 1.0 (Mac OS X Mail 16.0 \\(3774.600.62\\))\n";
    const bool raw = message.rawHeaders;
    // The file holds prefix and subject as one text, whereas the index keeps them in separate
    // columns.
    out += "Subject: " + encodedHeaderText(message.subjectPrefix + message.subject, charset, raw) + "\n";
    out += "From: " + addressHeader({message.from}, charset, raw) + "\n";
    if (!message.to.isEmpty())
        out += "To: " + addressHeader(message.to, charset, raw) + "\n";
    if (!message.cc.isEmpty())
        out += "Cc: " + addressHeader(message.cc, charset, raw) + "\n";
    out += "Date: " + rfc2822Date(message.date) + "\n";
    out += "Message-Id: " + message.messageIdHeader.toUtf8() + "\n";
    out += "X-Mailer: Apple Mail (2.3774.600.62)\n\n";
    if (!multipart) {
        out += bodyPart;
        return out;
    }
    out += "--" + boundary.toUtf8() + "\n" + bodyPart;
    for (const KitAttachment& attachment : message.attachments) {
        // Such an attachment can still be on disk or in the index, so a test can make the three
        // disagree.
        if (!attachment.inMessage)
            continue;
        out += "\n--" + boundary.toUtf8() + "\n";
        out += "Content-Disposition: attachment;\n\t" + fileNameParameters(attachment.name) + "\n";
        out += "Content-Type: " + attachment.contentType.toUtf8() + ";\n\t" + nameParameter(attachment.name) + "\n";
        out += "Content-Transfer-Encoding: base64\n";
        if (partial) {
            // The base64 length, rounded down and without line breaks: 300 bytes of content give
            // 400. The two line breaks end the part's headers, and no content follows.
            out += "X-Apple-Content-Length: " + QByteArray::number(attachment.content.size() * 4 / 3) + "\n\n";
        } else {
            out += "\n" + wrappedBase64(attachment.content);
        }
    }
    out += "\n--" + boundary.toUtf8() + "--\n";
    return out;
}

// The first line is the length of the message in bytes, by which a reader finds where the property
// list begins. The list follows the message without a separator, so the length must be taken from
// the very bytes written. The date given serves as both received and last viewed.
QByteArray emlxFile(const QByteArray& rfc822, const QDateTime& received)
{
    static const QByteArray trailerHead = QByteArrayLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n\t<key>date-last-viewed</key>\n\t<integer>");
    const QByteArray seconds = QByteArray::number(received.toSecsSinceEpoch());
    return QByteArray::number(rfc822.size()) + "\n" + rfc822 + trailerHead + seconds
        + "</integer>\n\t<key>date-received</key>\n\t<integer>" + seconds
        + "</integer>\n\t<key>flags</key>\n\t<integer>8590195713</integer>\n</dict>\n</plist>\n";
}

MailStoreBuilder::MailStoreBuilder(QString home)
    : home_(std::move(home))
{
}

MailStoreBuilder& MailStoreBuilder::version(int number)
{
    version_ = number;
    return *this;
}

// Makes build() choose the table without the header column and the matching insert statement.
MailStoreBuilder& MailStoreBuilder::withoutMessageIdHeaderColumn()
{
    messageIdHeaderColumn_ = false;
    return *this;
}

// Takes effect after build() has committed, and wins over walModeAtRest() if both are set.
MailStoreBuilder& MailStoreBuilder::walMode()
{
    walMode_ = true;
    return *this;
}

// The mode is switched after the last write, so the database is marked as WAL but leaves no log
// behind once closed. This applies to the account databases as well.
MailStoreBuilder& MailStoreBuilder::walModeAtRest()
{
    walAtRest_ = true;
    return *this;
}

// With no message count, only the schema is in the main file; mailboxes and messages are in the
// log alone. Not to be combined with walMode() or walModeAtRest(), because build() closes the
// index before it would act on them.
MailStoreBuilder& MailStoreBuilder::walModeCopiedMidWrite()
{
    walMidWrite_ = true;
    messagesBeforeLog_.reset();
    return *this;
}

// The mailboxes and the first messagesInMainFile messages go into the main file, later ones into
// the log. The switch happens when the next message is about to be written, so more messages than
// this number must be queued for a log to arise.
MailStoreBuilder& MailStoreBuilder::walModeCopiedMidWrite(int messagesInMainFile)
{
    walMidWrite_ = true;
    messagesBeforeLog_ = messagesInMainFile;
    return *this;
}

// Ids are given out in build(), not when a message is queued. A call between two messages
// therefore counts for both, and of several calls the last one holds.
MailStoreBuilder& MailStoreBuilder::firstRowId(qint64 rowId)
{
    nextRowId_ = rowId;
    return *this;
}

// A known uuid is only selected again, and the options passed with it are ignored. The current
// mailbox does not change, so call mailbox() before adding messages to this account.
MailStoreBuilder& MailStoreBuilder::account(const QString& uuid, const KitAccount& options)
{
    if (!accounts_.contains(uuid)) {
        accountOrder_ << uuid;
        accounts_.insert(uuid, options);
    }
    currentAccount_ = uuid;
    return *this;
}

// Selects the mailbox if the current account already has this path, ignoring the options, and adds
// it otherwise. Messages for one mailbox can thus be queued in several turns.
MailStoreBuilder& MailStoreBuilder::mailbox(const QString& path, const KitMailbox& options)
{
    if (currentAccount_.isEmpty())
        fail(QStringLiteral("mailbox() before account()"));
    for (qsizetype i = 0; i < mailboxes_.size(); ++i) {
        if (mailboxes_.at(i).accountUuid == currentAccount_ && mailboxes_.at(i).path == path) {
            currentMailbox_ = static_cast<int>(i);
            return *this;
        }
    }
    Mailbox box{currentAccount_, path, options, accounts_.value(currentAccount_).scheme};
    // Chosen once, when the mailbox is recorded, so that its folder and its messages agree on the
    // path. A test that needs a known path sets storeUuid itself.
    if (box.options.storeUuid.isEmpty())
        box.options.storeUuid = newUuid();
    mailboxes_ << box;
    currentMailbox_ = static_cast<int>(mailboxes_.size() - 1);
    return *this;
}

MailStoreBuilder& MailStoreBuilder::message(const KitMessage& message)
{
    if (currentMailbox_ < 0)
        fail(QStringLiteral("message() before mailbox()"));
    pending_.push_back({currentMailbox_, message, 1, {}});
    return *this;
}

// make is called in build(), with 0 to count - 1, so whatever it captures by reference must live
// until then. Messages are made one at a time, which keeps a large store from being held in
// memory.
MailStoreBuilder& MailStoreBuilder::messages(int count, std::function<KitMessage(int)> make)
{
    if (currentMailbox_ < 0)
        fail(QStringLiteral("messages() before mailbox()"));
    pending_.push_back({currentMailbox_, std::nullopt, count, std::move(make)});
    return *this;
}

MailStoreBuilder& MailStoreBuilder::systemAccount(const KitSystemAccount& row)
{
    systemAccounts_ << row;
    return *this;
}

// Writes the account folders first, then mailboxes and messages in one transaction, then puts the
// index into the journal state asked for, and last writes the account databases. The result
// records the paths and row ids that tests need to find things again.
BuiltMailStore MailStoreBuilder::build()
{
    BuiltMailStore store;
    store.home = home_;
    store.mailRoot = home_ + QStringLiteral("/Library/Mail");
    store.versionFolder = store.mailRoot + QStringLiteral("/V") + QString::number(version_);
    store.envelopeIndex = store.versionFolder + QStringLiteral("/MailData/Envelope Index");
    store.accountsFolder = home_ + QStringLiteral("/Library/Accounts");
    makeFolder(store.versionFolder + QStringLiteral("/MailData"));
    // An index left from an earlier build in the same home would make the CREATE TABLE statements
    // fail.
    QFile::remove(store.envelopeIndex);

    for (const QString& uuid : accountOrder_) {
        const KitAccount& account = accounts_[uuid];
        // Leaves out the account's own folder and property list. The folder still comes into being
        // below if one of the account's mailboxes has a data folder.
        if (!account.createFolder)
            continue;
        makeFolder(store.versionFolder + QLatin1Char('/') + uuid);
        if (!account.emailAddress.isEmpty() && !account.plistFileName.isEmpty()) {
            writeFile(store.versionFolder + QLatin1Char('/') + uuid + QLatin1Char('/') + account.plistFileName,
                plistXml({{account.plistKey, account.emailAddress},
                    {QStringLiteral("AccountType"), QStringLiteral("IMAPAccount")}}));
        }
    }

    Database db(store.envelopeIndex);
    // With a rollback journal, committed content goes straight into the main file. The schema is
    // therefore there before any switch to a log.
    db.exec("PRAGMA journal_mode=DELETE;");
    db.exec(kSchema);
    db.exec(messageIdHeaderColumn_ ? kGlobalDataWithHeader : kGlobalDataWithoutHeader);
    if (walMidWrite_ && !messagesBeforeLog_)
        db.enterWalWithoutCheckpoints();
    db.exec("BEGIN;");

    // Mailboxes and their folders.
    sqlite3_stmt* insertMailbox = db.prepare("INSERT INTO mailboxes (url, source) VALUES (?, 0);");
    // These lists run parallel to mailboxes_, so the index kept with a queued message finds the
    // mailbox's row id and folder.
    QList<qint64> mailboxRowIds;
    QList<QString> mailboxDataFolders;
    QList<QString> mailboxUrls;
    for (const Mailbox& box : mailboxes_) {
        // An explicit url replaces the derived one in the index only; the folders below still
        // follow the path.
        const QString url = box.options.url.value_or(
            box.scheme + QStringLiteral("://") + box.accountUuid + QLatin1Char('/') + encodedMailboxPath(box.path));
        bindText(insertMailbox, 1, url);
        db.step(insertMailbox);
        const qint64 rowId = db.lastRowId();
        // Each level of the path becomes a folder of its own with the suffix, unless it has it
        // already: "Work/Q1 plan" lies in "Work.mbox/Q1 plan.mbox", unencoded, unlike in the url.
        QString mboxFolder = store.versionFolder + QLatin1Char('/') + box.accountUuid;
        for (const QString& segment : box.path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            mboxFolder += QLatin1Char('/') + (segment.endsWith(QStringLiteral(".mbox")) ? segment : segment + QStringLiteral(".mbox"));
        QString dataFolder;
        // An empty dataFolder stands for a mailbox known to the index alone: no folder or file is
        // written for it, and downloadMessage() throws for its rows.
        switch (box.options.layout) {
        case KitMailbox::DataLayout::storeFolder:
            dataFolder = mboxFolder + QLatin1Char('/') + box.options.storeUuid + QStringLiteral("/Data");
            break;
        case KitMailbox::DataLayout::direct:
            dataFolder = mboxFolder + QStringLiteral("/Data");
            break;
        case KitMailbox::DataLayout::none:
            break;
        }
        if (!dataFolder.isEmpty()) {
            makeFolder(dataFolder);
            QList<QPair<QString, QString>> info{{QStringLiteral("MailboxName"), box.path.section(QLatin1Char('/'), -1)}};
            if (!box.options.infoPlistEmail.isEmpty())
                info.prepend({QStringLiteral("AccountEmailAddress"), box.options.infoPlistEmail});
            writeFile(mboxFolder + QStringLiteral("/Info.plist"), plistXml(info));
        }
        mailboxRowIds << rowId;
        mailboxDataFolders << dataFolder;
        mailboxUrls << url;
        store.mailboxRowIds.insert(url, rowId);
        store.dataFolders.insert(url, dataFolder);
    }

    sqlite3_stmt* insertSubject = db.prepare("INSERT INTO subjects (subject, normalized_subject) VALUES (?, ?);");
    sqlite3_stmt* insertAddress = db.prepare("INSERT INTO addresses (address, comment) VALUES (?, ?);");
    sqlite3_stmt* insertMessage = db.prepare(
        "INSERT INTO messages (ROWID, message_id, global_message_id, remote_id, sender, subject_prefix, subject, "
        "date_sent, date_received, display_date, mailbox, flags, read, size, conversation_id, date_last_viewed, "
        "searchable_message, type) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,1,0);");
    sqlite3_stmt* insertRecipient = db.prepare("INSERT INTO recipients (message, type, address, position) VALUES (?,?,?,?);");
    sqlite3_stmt* insertAttachment = db.prepare("INSERT INTO attachments (message, attachment_id, name) VALUES (?,?,?);");
    sqlite3_stmt* insertGlobal = messageIdHeaderColumn_
        ? db.prepare("INSERT OR IGNORE INTO message_global_data (message_id, message_id_header) VALUES (?, ?);")
        : db.prepare("INSERT OR IGNORE INTO message_global_data (message_id) VALUES (?);");
    // The insert does nothing when the row exists already, and the last inserted row id would then
    // belong to some other row, so the id has to be looked up.
    sqlite3_stmt* findGlobal = db.prepare("SELECT ROWID FROM message_global_data WHERE message_id = ?;");

    // Subjects and addresses are unique in their tables, so a repeated one must reuse its row: a
    // second insert would fail.
    QHash<QString, qint64> subjectIds;
    QHash<QString, qint64> addressIds;
    // A text column as raw bytes in the charset, or as UTF-8.
    const auto bindIn = [](sqlite3_stmt* statement, int index, const QString& text, const QString& rawCharset) {
        if (rawCharset.isEmpty())
            return bindText(statement, index, text);
        // SQLite stores the bytes as given, without checking that they are UTF-8.
        const QByteArray bytes = convertFromUtf8(text, rawCharset);
        sqlite3_bind_text(statement, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    };
    const auto subjectId = [&](const QString& subject, const QString& rawCharset) {
        // The separator keeps charset and subject apart, so that no two different pairs of
        // ordinary texts run together into one key.
        const QString key = rawCharset + QChar(0x1f) + subject;
        auto found = subjectIds.constFind(key);
        if (found != subjectIds.constEnd())
            return *found;
        bindIn(insertSubject, 1, subject, rawCharset);
        bindIn(insertSubject, 2, subject.toLower(), rawCharset);
        db.step(insertSubject);
        return *subjectIds.insert(key, db.lastRowId());
    };
    const auto addressId = [&](const KitAddress& address, const QString& rawCharset) {
        // A name without bytes beyond ASCII is the same row however the
        // message wrote its header: the index keeps one row per address.
        const bool plainName
            = std::all_of(address.name.cbegin(), address.name.cend(), [](QChar c) { return c.unicode() < 0x80; });
        const QString key = address.address.toLower() + QChar(0x1f) + address.name + QChar(0x1f)
            + (plainName ? QString() : rawCharset);
        auto found = addressIds.constFind(key);
        if (found != addressIds.constEnd())
            return *found;
        bindText(insertAddress, 1, address.address);
        bindIn(insertAddress, 2, address.name, rawCharset);
        db.step(insertAddress);
        return *addressIds.insert(key, db.lastRowId());
    };

    // Writes the message file and the attachments on disk, then the index rows. It takes a copy of
    // the message because it fills in the Message-Id.
    const auto writeMessage = [&](int mailboxIndex, KitMessage message) {
        // What the main file holds is committed; the rest stays in the log.
        if (messagesBeforeLog_ && store.messageCount == *messagesBeforeLog_) {
            // messageCount holds the messages already written, so with a limit of 2 this runs
            // before the third. The transaction must end first, as the journal mode cannot change
            // within one.
            db.exec("COMMIT;");
            db.enterWalWithoutCheckpoints();
            db.exec("BEGIN;");
        }
        const qint64 rowId = message.rowId.value_or(nextRowId_);
        // An explicit id pushes the numbering up but not down: after 900000 the next free id is
        // 900001, and an explicit 800000 after that leaves it there.
        nextRowId_ = std::max(nextRowId_, rowId + 1);
        // Settled before the hash and the file are made, since both are built from it.
        message.messageIdHeader = messageIdHeaderOf(message, rowId);
        const qint64 hash = message.messageIdHash.value_or(stableHash(message.messageIdHeader.toLower()));
        const bool partial = message.file == KitFileForm::partial;
        // Built even if no file is written, because the size column is taken from it.
        const QByteArray rfc822 = rfc822Message(message, partial);

        const QString dataFolder = mailboxDataFolders.at(mailboxIndex);
        const QString bucket = bucketPath(rowId);
        const QString bucketFolder = dataFolder + (bucket.isEmpty() ? QString() : QLatin1Char('/') + bucket);
        const QString messagesFolder = bucketFolder + QStringLiteral("/Messages");
        const QString fileName = QString::number(rowId) + (partial ? QStringLiteral(".partial.emlx") : QStringLiteral(".emlx"));
        const QString filePath = messagesFolder + QLatin1Char('/') + fileName;
        // The path is recorded also for a message without a file; downloadMessage() later writes
        // to exactly this place.
        store.messageFiles.insert(rowId, dataFolder.isEmpty() ? QString() : filePath);
        if (message.file != KitFileForm::none && !dataFolder.isEmpty()) {
            makeFolder(messagesFolder);
            writeFile(filePath, emlxFile(rfc822, message.date));
        }
        if (!dataFolder.isEmpty()) {
            // Attachments are numbered from 2. One that is not on disk still uses up its number,
            // so that the folder names match the attachment ids written to the index below.
            int part = 2;
            for (const KitAttachment& attachment : message.attachments) {
                if (attachment.onDisk) {
                    const QString folder = bucketFolder + QStringLiteral("/Attachments/") + QString::number(rowId)
                        + QLatin1Char('/') + QString::number(part);
                    makeFolder(folder);
                    writeFile(folder + QLatin1Char('/') + attachment.name, attachment.content);
                }
                ++part;
            }
        }

        if (messageIdHeaderColumn_) {
            sqlite3_bind_int64(insertGlobal, 1, hash);
            bindText(insertGlobal, 2, message.messageIdHeader);
        } else {
            sqlite3_bind_int64(insertGlobal, 1, hash);
        }
        qint64 globalId = 0;
        if (message.inGlobalData) {
            db.step(insertGlobal);
            // Stepped by hand because it returns a row, which step() would treat as an error; the
            // reset readies it for the next message.
            sqlite3_bind_int64(findGlobal, 1, hash);
            if (sqlite3_step(findGlobal) == SQLITE_ROW)
                globalId = sqlite3_column_int64(findGlobal, 0);
            sqlite3_reset(findGlobal);
        } else {
            // The insert was bound but not run, so step() did not clear it.
            sqlite3_clear_bindings(insertGlobal);
        }

        sqlite3_bind_int64(insertMessage, 1, rowId);
        sqlite3_bind_int64(insertMessage, 2, hash);
        sqlite3_bind_int64(insertMessage, 3, globalId);
        // Runs from 1 to 100000 and then repeats: row 900000 gets 1, row 12345 gets 12346.
        sqlite3_bind_int64(insertMessage, 4, rowId % 100000 + 1);
        const QString rawCharset = message.rawHeaders ? message.headerCharset : QString();
        sqlite3_bind_int64(insertMessage, 5, addressId(message.from, rawCharset));
        if (message.subjectPrefix.isEmpty())
            sqlite3_bind_null(insertMessage, 6);
        else
            bindText(insertMessage, 6, message.subjectPrefix);
        sqlite3_bind_int64(insertMessage, 7, subjectId(message.subject, rawCharset));
        bindDate(insertMessage, 8, dateColumn(message.dateSent, message.date));
        bindDate(insertMessage, 9, dateColumn(message.dateReceived, message.date));
        bindDate(insertMessage, 10, dateColumn(message.displayDate, message.date));
        // Overwrites the dates bound just above. A word such as "unknown" remains text even in an
        // integer column, while digits would be turned into a number.
        if (message.dateColumnsText)
            for (int column : {8, 9, 10})
                bindText(insertMessage, column, *message.dateColumnsText);
        sqlite3_bind_int64(insertMessage, 11, mailboxRowIds.at(mailboxIndex));
        sqlite3_bind_int64(insertMessage, 12, message.read ? 8590195713LL : 8590195712LL);
        sqlite3_bind_int(insertMessage, 13, message.read ? 1 : 0);
        sqlite3_bind_int64(insertMessage, 14, message.size.value_or(rfc822.size()));
        sqlite3_bind_int64(insertMessage, 15, hash % 1000003);
        sqlite3_bind_int64(insertMessage, 16, message.date.toSecsSinceEpoch());
        db.step(insertMessage);

        // Counts on through To, Cc and Bcc: two To addresses and one Cc address get positions 0, 1
        // and 2.
        int position = 0;
        const auto addRecipients = [&](const QList<KitAddress>& list, int type) {
            for (const KitAddress& address : list) {
                sqlite3_bind_int64(insertRecipient, 1, rowId);
                sqlite3_bind_int(insertRecipient, 2, type);
                // Recipients are stored as UTF-8 even when the message has raw headers; only the
                // sender and the subject go in as raw bytes.
                sqlite3_bind_int64(insertRecipient, 3, addressId(address, QString()));
                sqlite3_bind_int(insertRecipient, 4, position++);
                db.step(insertRecipient);
            }
        };
        addRecipients(message.to, 0);
        addRecipients(message.cc, 1);
        addRecipients(message.bcc, 2);

        int part = 2;
        for (const KitAttachment& attachment : message.attachments) {
            if (attachment.inIndex) {
                sqlite3_bind_int64(insertAttachment, 1, rowId);
                bindText(insertAttachment, 2, QString::number(part));
                bindText(insertAttachment, 3, attachment.name);
                db.step(insertAttachment);
            }
            ++part;
        }
        ++store.messageCount;
    };

    for (Pending& pending : pending_) {
        if (pending.single) {
            writeMessage(pending.mailbox, *pending.single);
            continue;
        }
        for (int i = 0; i < pending.count; ++i)
            writeMessage(pending.mailbox, pending.make(i));
    }
    // Counted once at the end and within the transaction, so the totals land wherever the last
    // messages do, in the main file or in the log.
    db.exec("UPDATE mailboxes SET total_count = (SELECT count(*) FROM messages m WHERE m.mailbox = mailboxes.ROWID), "
            "unread_count = (SELECT count(*) FROM messages m WHERE m.mailbox = mailboxes.ROWID AND m.read = 0);");
    db.exec("COMMIT;");
    if (walMidWrite_) {
        db.close();
        // The shared-memory file holds only an index of the log, which SQLite rebuilds from the
        // log when the store is next opened.
        QFile::remove(store.envelopeIndex + QStringLiteral("-shm"));
    }
    if (walMode_)
        db.enterPersistentWal();
    else if (walAtRest_)
        db.exec("PRAGMA journal_mode=WAL;");

    if (!systemAccounts_.isEmpty()) {
        makeFolder(store.accountsFolder);
        // Each of the two databases is written only if it has rows, so a test can have either,
        // both or none.
        for (const bool accounts3 : {false, true}) {
            QList<KitSystemAccount> rows;
            for (const KitSystemAccount& row : systemAccounts_) {
                if (row.inAccounts3 == accounts3)
                    rows << row;
            }
            if (rows.isEmpty())
                continue;
            const QString path = store.accountsFolder + (accounts3 ? QStringLiteral("/Accounts3.sqlite") : QStringLiteral("/Accounts4.sqlite"));
            QFile::remove(path);
            Database accounts(path);
            accounts.exec(kAccountsSchema);
            sqlite3_stmt* insert = accounts.prepare(
                "INSERT INTO ZACCOUNT (Z_PK, Z_ENT, Z_OPT, ZACTIVE, ZAUTHENTICATED, ZVISIBLE, ZACCOUNTTYPE, ZPARENTACCOUNT, "
                "ZACCOUNTDESCRIPTION, ZIDENTIFIER, ZOWNINGBUNDLEID, ZUSERNAME) VALUES (?,1,1,1,1,1,1,?,?,?,?,?);");
            qint64 nextPk = 1;
            for (const KitSystemAccount& row : rows) {
                // Rows without a key are numbered on from the highest so far: keys 0, 5, 0 become
                // 1, 5, 6.
                const qint64 pk = row.pk > 0 ? row.pk : nextPk;
                nextPk = std::max(nextPk, pk + 1);
                sqlite3_bind_int64(insert, 1, pk);
                if (row.parent)
                    sqlite3_bind_int64(insert, 2, *row.parent);
                else
                    sqlite3_bind_null(insert, 2);
                bindText(insert, 3, row.description);
                // A null identifier becomes NULL, while an empty one that is not null is stored as
                // empty text.
                if (row.identifier.isNull())
                    sqlite3_bind_null(insert, 4);
                else
                    bindText(insert, 4, row.identifier);
                bindText(insert, 5, QStringLiteral("com.apple.mail"));
                bindText(insert, 6, row.username);
                accounts.step(insert);
            }
            if (walAtRest_)
                accounts.exec("PRAGMA journal_mode=WAL;");
        }
    }
    return store;
}

// Opens without the create flag, so a wrong path fails instead of making a new file. No busy
// timeout is set: if another connection holds a conflicting lock, this throws at once rather than
// waiting.
IndexWriteLock::IndexWriteLock(const QString& envelopeIndex)
{
    if (sqlite3_open_v2(envelopeIndex.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        fail(QStringLiteral("cannot open ") + envelopeIndex);
    if (sqlite3_exec(db_, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(QStringLiteral("cannot lock ") + envelopeIndex);
}

// Nothing was written under the lock, so the rollback only ends it.
IndexWriteLock::~IndexWriteLock()
{
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
}

// Deletes the message rows alone; recipients, attachments, mailbox totals and files remain. Ids
// not in the index add nothing, and the number actually deleted is returned.
int removeIndexedMessages(const QString& envelopeIndex, const QList<qint64>& rowIds)
{
    Database db(envelopeIndex);
    sqlite3_stmt* remove = db.prepare("DELETE FROM messages WHERE ROWID = ?1;");
    int removed = 0;
    for (const qint64 rowId : rowIds) {
        sqlite3_bind_int64(remove, 1, rowId);
        db.step(remove);
        removed += db.changes();
    }
    return removed;
}

// The sql may hold several statements. The connection lasts only for this line, so the change is
// on disk and unlocked when the function returns.
void changeIndex(const QString& envelopeIndex, const QString& sql)
{
    Database(envelopeIndex).exec(sql.toUtf8().constData());
}

// Writes the whole message where build() said its file would be, without touching the index.
// Throws if the row is unknown or its mailbox has no data folder. Pass the message as it was
// written into the index, so that its Message-Id matches.
void downloadMessage(const BuiltMailStore& store, qint64 rowId, const KitMessage& message)
{
    const QString path = store.messageFiles.value(rowId);
    if (path.isEmpty())
        throw std::runtime_error("no message file for row " + std::to_string(rowId));
    KitMessage written = message;
    written.messageIdHeader = messageIdHeaderOf(message, rowId);
    makeFolder(path.section(u'/', 0, -2));
    // A message downloaded in part gets its whole file in place of the part.
    static const QString partialSuffix = QStringLiteral(".partial.emlx");
    if (path.endsWith(partialSuffix)) {
        // The whole file is written before the partial one goes, so the message has a file
        // throughout: "800000.partial.emlx" gives way to "800000.emlx".
        writeFile(path.chopped(partialSuffix.size()) + QStringLiteral(".emlx"),
                  emlxFile(rfc822Message(written, false), written.date));
        QFile::remove(path);
        return;
    }
    writeFile(path, emlxFile(rfc822Message(written, false), written.date));
}

// Reads up to the first dot, so "800000.partial.emlx" and "800000.emlx" both give 800000. Other
// files, and names that are not numbers, give 0.
qint64 rowIdOfMessageFile(const QString& path)
{
    const QString name = path.section(u'/', -1);
    return name.endsWith(QLatin1String(".emlx")) ? name.section(u'.', 0, 0).toLongLong() : 0;
}

BriefIndexWriteLock::BriefIndexWriteLock(const QString& envelopeIndex, std::chrono::milliseconds hold)
    : lock_(std::make_unique<IndexWriteLock>(envelopeIndex))
{
    // The lock was taken in the initializer, on the caller's thread, so it is held by the time the
    // constructor returns. From here on only the new thread touches lock_.
    release_ = std::thread([this, hold] {
        std::this_thread::sleep_for(hold);
        lock_.reset();
    });
}

// Waits for the thread, which still uses this object, so destruction can take as long as the rest
// of the hold time.
BriefIndexWriteLock::~BriefIndexWriteLock()
{
    release_.join();
}

} // namespace Fixtures
