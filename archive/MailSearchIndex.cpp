#include "archive/MailSearchIndex.h"

#include "archive/LocationPathKeys.h"
#include "archive/SearchIndexTokens.h"
#include "mailstore/BodyPreviews.h"
#include "mailstore/SqliteStatement.h"
#include "platform/Tasks.h"
#include "records/CorvaneAppSupport.h"
#include "records/CorvaneLogs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

namespace {

constexpr std::int64_t noMetaValue = std::numeric_limits<std::int64_t>::min();

// SQLite counts every allocation of every connection under one process-wide
// lock unless told not to, and FTS5 allocates for every token: the two
// connections that write a batch's rows and its short-query entries at once
// spent a third of their time waiting for each other there. Nothing of the
// application reads those counts. The setting is only taken before SQLite's
// first use in the process, hence here, while the process starts.
[[maybe_unused]] const bool allocationCountsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

// The busy time-out comes first: switching a new file to WAL needs the lock
// for a moment, and a library load and a body-text repair open the same file
// at once. Without the wait, one of them failed to open it, and a repair that
// failed so left the run's messages out of every search. The write-ahead log
// is cut back to 8 MiB whenever it starts over, so a bulk write's large log
// does not stay on disk.
const char* const settingsSQL = "PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                                "PRAGMA journal_size_limit=8388608;";

// Pages of write-ahead log (4 KiB each) between two copies into the database
// while writing in bulk, and at other times (SQLite's own default).
constexpr int bulkCheckpointPages = 16384;
constexpr int usualCheckpointPages = 1000;

// FTS5 gathers a transaction's new entries in memory and writes them out as
// a new segment whenever they pass this size (its own default is 1 MiB), and
// again at every commit; each segment is later read and merged into larger
// ones. A rebuild writes several chunks per transaction, and with room for
// them all they become one segment instead of eight, so far fewer merges
// rewrite them. Kept in each table's configuration, so every later writer of
// the file uses it as well: a transaction never holds more than this in
// memory per table.
const char* const bulkHashSizeSQL = "INSERT INTO main.email_fts(email_fts, rank) VALUES('hashsize', 8388608);"
                                    " INSERT INTO short.email_short(email_short, rank) VALUES('hashsize', 8388608);";

const char* const schemaSQL =
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT);\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS email_fts USING fts5(\n"
    "    record_id UNINDEXED, subject, sender, recipients, attachments, body,\n"
    "    tokenize='trigram'\n"
    ");\n"
    "-- record_id is an UNINDEXED column of email_fts, so WHERE record_id = ? scans\n"
    "-- the whole table (1.2 s per lookup at 20,000 messages); the library asks for a\n"
    "-- body preview per visible row. record_map gives the id a primary-key index:\n"
    "-- rowid lookup there, then FTS5 reads the row by rowid (0.004 s).\n"
    "CREATE TABLE IF NOT EXISTS record_map(record_id TEXT PRIMARY KEY, fts_rowid INTEGER NOT NULL);\n";

const char* const backfillSQL = "INSERT OR REPLACE INTO record_map(record_id, fts_rowid) SELECT record_id, rowid FROM email_fts;";

// The literal five-term statement: with ESCAPE the LIKE terms are not handed
// to FTS5, so SQLite scans every row and applies LIKE itself.
const char* const scanSearchSQL =
    "SELECT record_id FROM email_fts WHERE\n"
    "  subject LIKE ?1 ESCAPE '\\' OR sender LIKE ?1 ESCAPE '\\' OR\n"
    "  recipients LIKE ?1 ESCAPE '\\' OR attachments LIKE ?1 ESCAPE '\\' OR\n"
    "  body LIKE ?1 ESCAPE '\\';";

// The trigram index narrows the rows to those holding the query as a
// case-folded phrase (a superset of the exact matches, since folding keeps
// substrings); the same five LIKE terms then decide exactly as the scan does.
const char* const indexedSearchSQL =
    "SELECT record_id FROM email_fts WHERE email_fts MATCH ?2 AND (\n"
    "  subject LIKE ?1 ESCAPE '\\' OR sender LIKE ?1 ESCAPE '\\' OR\n"
    "  recipients LIKE ?1 ESCAPE '\\' OR attachments LIKE ?1 ESCAPE '\\' OR\n"
    "  body LIKE ?1 ESCAPE '\\');";

// Trigrams need three characters. SQLite 3.40 also counts bytes instead of
// characters here, so one or two CJK characters would match nothing through
// the trigram index; shorter queries go to the short-query index.
constexpr qsizetype minimumIndexedQueryLength = 3;

// The short-query index lives in a file of its own beside the main file
// (shortFileSuffix; see the header for how the two are kept in step), which
// every connection attaches as "short". email_short holds no text of its own
// (contentless), no positions and no column sizes: only which rows hold which
// single characters and character pairs. search_rows gives each email_fts
// rowid its record id, so matches become ids without reading the stored rows.
//
// Its one column takes the five searchable fields of a row joined by line
// breaks (shortIndexText()). The tokenizer makes no pair with ASCII white
// space, so no token spans two fields and every field gives the tokens it
// gave in a column of its own; a row is tokenized once, and a token held by
// several fields is written once.
const char* const shortFileSuffix = "-short";
const char* const shortSchemaSQL =
    "CREATE TABLE IF NOT EXISTS short.meta(key TEXT PRIMARY KEY, value TEXT);\n"
    "CREATE TABLE IF NOT EXISTS short.search_rows(fts_rowid INTEGER PRIMARY KEY, record_id TEXT);\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS short.email_short USING fts5(\n"
    "    fields, content='', detail=none, columnsize=0, tokenize='tarnwick_short'\n"
    ");\n";

// Writing the many distinct character pairs of a batch costs more than
// anything else here; letting segments gather before they are merged cuts
// that by a quarter, and a lookup of one token reads a few more segments.
const char* const shortTuningSQL = "INSERT INTO short.email_short(email_short, rank) VALUES('automerge', 16);";

// Empties the short-query index without FTS5 reading anything back.
const char* const dropShortTablesSQL = "DROP TABLE IF EXISTS short.email_short; DROP TABLE IF EXISTS short.search_rows;";

// A short-query file carrying another version number is emptied and built
// again; it is never read as if it were this one. Version 1 had one column
// per field; version 2 a single token for every character; version 3 lived
// inside the main file (its tables there are dropped on open).
constexpr std::int64_t shortIndexVersion = 4;
const char* const shortIndexVersionKey = "short_index_version";

// Rows up to this rowid are in the short-query index; the largest 64-bit
// integer means every row, and 0 means none (whatever the short file holds
// then is cleared before it is filled again). Writes keep the index in step
// only for rows it covers, so filling can go on while others insert and
// delete. Kept in the short file.
const char* const shortIndexCoverageKey = "short_index_filled_to";
constexpr std::int64_t everyRow = std::numeric_limits<std::int64_t>::max();

// In both files: the main file's count of its writes, and the identity the
// main file was given when it was created. The short file is read only while
// both equal the main file's.
const char* const shortIndexSyncKey = "short_index_sync";
const char* const fileIDKey = "search_file_id";

constexpr int shortIndexFillChunk = 4000;

const char* const shortInsertSQL = "INSERT INTO short.email_short(rowid, fields) VALUES(?,?);";
const char* const rowIDInsertSQL = "INSERT OR REPLACE INTO short.search_rows(fts_rowid, record_id) VALUES(?,?);";
// The same two on the short file's own writing connection.
const char* const writerShortInsertSQL = "INSERT INTO email_short(rowid, fields) VALUES(?,?);";
const char* const writerRowIDInsertSQL = "INSERT OR REPLACE INTO search_rows(fts_rowid, record_id) VALUES(?,?);";
const char* const writerForgetSQL = "INSERT INTO email_short(email_short, rowid, fields) VALUES('delete', ?, ?);";
const char* const writerUnmapSQL = "DELETE FROM search_rows WHERE fts_rowid = ?;";

QString applicationFolder(bool create)
{
    try {
        return CorvaneAppSupport::baseDirectory(create);
    } catch (const CorvaneAppSupport::AppSupportError&) {
        return {};
    }
}

QString normalizedKeyPath(const QString& root)
{
    return LocationPathKeys::canonicalPath(root);
}

QString databaseFileName(const QString& key)
{
    return QStringLiteral("search-") + key + QStringLiteral(".sqlite");
}

void migrateLegacyTrailingSlashIndex(const QString& url, const QString& archiveRoot, const QString& base,
                                     const QString& newKey)
{
    if (QFileInfo::exists(url) || QFileInfo(url).isSymLink())
        return;
    const QString legacyKey = LocationPathKeys::stableHash(normalizedKeyPath(archiveRoot) + QLatin1Char('/'));
    if (legacyKey == newKey)
        return;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const QString from = base + QLatin1Char('/') + databaseFileName(legacyKey) + QLatin1String(suffix);
        const QString to = base + QLatin1Char('/') + databaseFileName(newKey) + QLatin1String(suffix);
        const QFileInfo target(to);
        if ((QFileInfo::exists(from) || QFileInfo(from).isSymLink()) && !target.exists() && !target.isSymLink())
            QFile::rename(from, to);
    }
}

QString databaseURL(const QString& archiveRoot)
{
    const QString base = applicationFolder(true);
    if (base.isEmpty())
        return {};
    const QString key = LocationPathKeys::stableHash(normalizedKeyPath(archiveRoot));
    const QString url = base + QLatin1Char('/') + databaseFileName(key);
    migrateLegacyTrailingSlashIndex(url, archiveRoot, base, key);
    return url;
}

// Texts are bound up to their first NUL, copied at bind time.
void bind(sqlite3_stmt* statement, int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const qsizetype nul = utf8.indexOf('\0');
    const int length = static_cast<int>(nul < 0 ? utf8.size() : nul);
    sqlite3_bind_text(statement, index, utf8.constData(), length, SQLITE_TRANSIENT);
}

// The UTF-8 form of a text as bind() would bind it, converted once for the
// several statements that take it.
QByteArray boundUtf8(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    const qsizetype nul = utf8.indexOf('\0');
    if (nul >= 0)
        utf8.truncate(nul);
    return utf8;
}

void bindUtf8(sqlite3_stmt* statement, int index, const QByteArray& utf8)
{
    sqlite3_bind_text(statement, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_STATIC);
}

// The text the short-query index takes for a row: its subject, sender,
// recipients, attachments and body, in that order, each followed by a line
// break. A row's delete must give FTS5 these very bytes again, so the
// inserts and the delete all build them here.
void shortIndexText(QByteArray& joined, const QByteArrayView (&fields)[5])
{
    qsizetype size = 0;
    for (const QByteArrayView& field : fields)
        size += field.size() + 1;
    joined.resize(0); // keeps its storage for the next row
    joined.reserve(size);
    for (const QByteArrayView& field : fields) {
        joined.append(field);
        joined.append('\n');
    }
}

// The same from five columns of a statement's row, firstColumn onwards;
// NULL reads as empty, as FTS5 indexes it.
void shortIndexText(QByteArray& joined, sqlite3_stmt* statement, int firstColumn)
{
    QByteArrayView fields[5];
    for (int at = 0; at < 5; ++at) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, firstColumn + at));
        fields[at] = QByteArrayView(text, text ? sqlite3_column_bytes(statement, firstColumn + at) : 0);
    }
    shortIndexText(joined, fields);
}

QString columnText(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(statement, column));
}

QString escapeLike(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    escaped.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return escaped;
}

qsizetype characterCount(const QString& text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

QString ftsPhrase(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool hasLoneSurrogate(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            return true;
    }
    return false;
}

// An explicit read transaction: every statement inside sees one snapshot.
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* db) : db(db)
    {
        open = sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~ReadTransaction()
    {
        if (open)
            sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    explicit operator bool() const { return open; }

private:
    sqlite3* db;
    bool open = false;
};

std::int64_t parseMetaNumber(const QString& value)
{
    qsizetype start = 0;
    if (!value.isEmpty() && (value.at(0) == QLatin1Char('+') || value.at(0) == QLatin1Char('-')))
        start = 1;
    if (start >= value.size())
        return noMetaValue;
    for (qsizetype i = start; i < value.size(); ++i) {
        if (value.at(i) < QLatin1Char('0') || value.at(i) > QLatin1Char('9'))
            return noMetaValue;
    }
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    return ok ? number : noMetaValue;
}


QByteArray numberText(std::int64_t number)
{
    return QByteArray::number(static_cast<qlonglong>(number));
}

// Meta tables by schema ("main" or "short" on the connection that attached
// the short file, "main" on the short file's own connection); the schema is
// one of this file's constants, never outside text.
std::optional<QString> metaText(sqlite3* connection, const char* schema, const char* key)
{
    const QByteArray sql = QByteArray("SELECT value FROM ") + schema + ".meta WHERE key = ?;";
    SqliteStatement statement(connection, sql.constData());
    if (!statement)
        return std::nullopt;
    sqlite3_bind_text(statement.get(), 1, key, -1, SQLITE_STATIC);
    if (sqlite3_step(statement.get()) != SQLITE_ROW || sqlite3_column_type(statement.get(), 0) == SQLITE_NULL)
        return std::nullopt;
    return columnText(statement.get(), 0);
}

std::int64_t metaNumber(sqlite3* connection, const char* schema, const char* key)
{
    const std::optional<QString> value = metaText(connection, schema, key);
    return value ? parseMetaNumber(*value) : noMetaValue;
}

bool writeMeta(sqlite3* connection, const char* schema, const char* key, const QByteArray& value)
{
    const QByteArray sql = QByteArray("INSERT OR REPLACE INTO ") + schema + ".meta(key,value) VALUES(?,?);";
    SqliteStatement statement(connection, sql.constData());
    if (!statement)
        return false;
    sqlite3_bind_text(statement.get(), 1, key, -1, SQLITE_STATIC);
    sqlite3_bind_text(statement.get(), 2, value.constData(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return sqlite3_step(statement.get()) == SQLITE_DONE;
}

bool run(sqlite3* connection, const char* sql)
{
    return connection && sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The main file's count of its writes; a missing one counts as none.
std::int64_t mainSyncOf(sqlite3* connection)
{
    const std::int64_t sync = metaNumber(connection, "main", shortIndexSyncKey);
    return sync == noMetaValue ? 0 : sync;
}

QString newFileID()
{
    QRandomGenerator* random = QRandomGenerator::system();
    return QString::number(random->generate64(), 16) + QLatin1Char('-') + QString::number(random->generate64(), 16);
}

} // namespace

namespace {

// The stop of the search this thread runs, if any. The handler is the
// connection's, but it runs on the thread stepping the statement, so only that
// search's statements see the stop.
thread_local const Tasks::Control* runningSearch = nullptr;

int interruptStoppedSearch(void*)
{
    return runningSearch && runningSearch->stopRequested() ? 1 : 0;
}

// How many virtual-machine steps pass between two looks at the stop: a few
// microseconds of work.
constexpr int stepsBetweenStopChecks = 1000;

} // namespace

namespace {

std::function<void()>& indexedIDsReadingHook()
{
    static std::function<void()> hook;
    return hook;
}

// Held while what stands at a database's name is set aside: two connections
// of this process that find the same file damaged set it aside once.
std::mutex setAsideLock;

bool somethingAt(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// A file at the path (or at its log's or shared memory's name) that this
// user may not open at all: another user's, or one of mode 000. SQLite then
// cannot open the database, for reading either.
bool anyUnopenable(const QString& path)
{
    for (const char* companion : {"", "-wal", "-shm"}) {
        const QByteArray name = QFile::encodeName(path + QLatin1String(companion));
        struct stat info {};
        if (::lstat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        const int descriptor = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (descriptor >= 0) {
            ::close(descriptor);
            continue;
        }
        if (errno == EACCES || errno == EPERM)
            return true;
    }
    return false;
}

void logSearchDatabase(const QString& url, const QString& text)
{
    MailPerformanceLog::mark(QStringLiteral("[search] 搜索数据库 ") + url + QStringLiteral("：") + text);
}

} // namespace

// What stood at the database's name when it was opened, and why it cannot
// serve as the database (empty: nothing to set aside).
struct MailSearchIndex::Damage {
    QString reason;
    bool seen = false;
    dev_t device = 0;
    ino_t inode = 0;
};

MailSearchIndex::MailSearchIndex(SqliteConnection connection)
    : db(std::move(connection))
{
}

MailSearchIndex::~MailSearchIndex() = default;

std::unique_ptr<MailSearchIndex> MailSearchIndex::open(const QString& archiveRoot)
{
    const QString url = databaseURL(archiveRoot);
    if (url.isEmpty())
        return nullptr;
    // Left where it is, such a file would leave the location's mail out of
    // every search for good, with nothing saying so.
    Damage damage;
    std::unique_ptr<MailSearchIndex> index = openFile(url, damage);
    if (index || damage.reason.isEmpty() || !setAside(url, damage))
        return index;
    Damage again;
    return openFile(url, again);
}

std::unique_ptr<MailSearchIndex> MailSearchIndex::openFile(const QString& url, Damage& damage)
{
    const QByteArray path = QFile::encodeName(url);
    struct stat info {};
    if (::lstat(path.constData(), &info) == 0) {
        damage.seen = true;
        damage.device = info.st_dev;
        damage.inode = info.st_ino;
        // SQLite cannot open a folder, and would wait for ever reading a
        // named pipe.
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
            damage.reason = S_ISDIR(info.st_mode) ? QStringLiteral("是一个文件夹") : QStringLiteral("不是普通文件");
            return nullptr;
        }
    }
    SqliteConnection connection;
    const int result
        = connection.open(path.constData(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
    // Left where it is, a file this user cannot open would keep every search
    // of the location empty for good; setting it aside needs only the folder.
    if (result != SQLITE_OK) {
        if (damage.seen && anyUnopenable(url))
            damage.reason = QStringLiteral("不能打开");
        return nullptr;
    }
    sqlite3* const handle = connection.get();
    // A file SQLite may not write is opened for reading only: every row the
    // location's runs and repairs add would be refused.
    if (sqlite3_db_readonly(handle, "main") == 1) {
        damage.reason = QStringLiteral("不能写入");
        return nullptr;
    }
    sqlite3_progress_handler(handle, stepsBetweenStopChecks, interruptStoppedSearch, nullptr);
    std::unique_ptr<MailSearchIndex> index(new MailSearchIndex(std::move(connection)));
    index->exec(settingsSQL);
    if (!index->createSchema()) {
        const int code = sqlite3_errcode(handle) & 0xff;
        if (code == SQLITE_NOTADB)
            damage.reason = QStringLiteral("不是数据库");
        else if (code == SQLITE_CORRUPT)
            damage.reason = QStringLiteral("已损坏");
        else if (damage.seen && anyUnopenable(url))
            damage.reason = QStringLiteral("不能打开");
        return nullptr;
    }
    index->backfillRecordMapIfNeeded();
    index->enforceVersion();
    // Every connection keeps the short-query index in step with its writes,
    // so one that cannot reach it must not write at all.
    if (!SearchIndexTokens::registerShortTokenizer(handle))
        return nullptr;
    index->dropInnerShortIndex();
    if (!index->stampFileID() || !index->attachShortFile(url + QLatin1String(shortFileSuffix))
        || !index->prepareShortQueryIndex())
        return nullptr;
    return index;
}

// Moves what stands at url (with its write-ahead log and shared memory) to a
// name of its own beside it. True when url is free for a database made anew:
// also when another opener set it aside meanwhile or already put a new
// database there.
bool MailSearchIndex::setAside(const QString& url, const Damage& damage)
{
    std::lock_guard lock(setAsideLock);
    struct stat info {};
    if (::lstat(QFile::encodeName(url).constData(), &info) != 0)
        return true;
    if (!damage.seen || info.st_dev != damage.device || info.st_ino != damage.inode)
        return true;
    // Named by the time, so a later damage never takes the name of an
    // earlier one.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = url + QStringLiteral(".damaged-") + stamp;
    for (int next = 2;
         somethingAt(aside) || somethingAt(aside + QLatin1String("-wal")) || somethingAt(aside + QLatin1String("-shm"));
         ++next)
        aside = url + QStringLiteral(".damaged-") + stamp + u'-' + QString::number(next);
    if (::rename(QFile::encodeName(url).constData(), QFile::encodeName(aside).constData()) != 0) {
        const int error = errno;
        logSearchDatabase(
            url, damage.reason + QStringLiteral("，无法移开：") + QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    // The log and shared memory of the file set aside go with it: beside a
    // new database they would be read as its own.
    for (const char* companion : {"-wal", "-shm"}) {
        const QString from = url + QLatin1String(companion);
        if (somethingAt(from))
            ::rename(QFile::encodeName(from).constData(),
                     QFile::encodeName(aside + QLatin1String(companion)).constData());
    }
    logSearchDatabase(url,
                      damage.reason + QStringLiteral("，已移到 ") + aside + QStringLiteral("，从归档副本重新建立"));
    return true;
}

QString MailSearchIndex::databasePath(const QString& archiveRoot)
{
    const QString base = applicationFolder(false);
    if (base.isEmpty())
        return {};
    return base + QLatin1Char('/') + databaseFileName(LocationPathKeys::stableHash(normalizedKeyPath(archiveRoot)));
}

QString MailSearchIndex::shortIndexPath(const QString& archiveRoot)
{
    const QString main = databasePath(archiveRoot);
    return main.isEmpty() ? QString() : main + QLatin1String(shortFileSuffix);
}

QStringList MailSearchIndex::databaseFiles(const QString& archiveRoot)
{
    const QString main = databasePath(archiveRoot);
    if (main.isEmpty())
        return {};
    QStringList files;
    for (const QString& file : {main, main + QLatin1String(shortFileSuffix)}) {
        for (const char* companion : {"", "-wal", "-shm"})
            files.append(file + QLatin1String(companion));
    }
    return files;
}

bool MailSearchIndex::exec(const char* sql) const
{
    return db && sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool MailSearchIndex::createSchema()
{
    return exec(schemaSQL);
}

// The short-query index of the single-file layout lived in the main file; it
// is dropped (the short file is then filled as after any version change).
void MailSearchIndex::dropInnerShortIndex()
{
    {
        SqliteStatement inner(
            db.get(),
            "SELECT 1 FROM main.sqlite_master WHERE name IN ('email_short', 'search_rows')"
            " UNION ALL SELECT 1 FROM main.meta WHERE key IN ('short_index_version', 'short_index_filled_to');");
        if (!inner || sqlite3_step(inner.get()) != SQLITE_ROW)
            return;
    }
    if (!exec("BEGIN IMMEDIATE;"))
        return;
    const bool dropped = exec("DROP TABLE IF EXISTS main.email_short; DROP TABLE IF EXISTS main.search_rows;"
                              " DELETE FROM main.meta WHERE key IN ('short_index_version', 'short_index_filled_to');");
    exec(dropped ? "COMMIT;" : "ROLLBACK;");
}

// Gives the main file, once, the identity its short file is stamped with: a
// main file deleted and created again gets another, and the short file left
// from the old one no longer matches.
bool MailSearchIndex::stampFileID()
{
    if (metaText(db.get(), "main", fileIDKey).value_or(QString()).isEmpty()) {
        const QByteArray sql = QByteArray("INSERT OR IGNORE INTO main.meta(key,value) VALUES('") + fileIDKey + "', ?);";
        SqliteStatement insert(db.get(), sql.constData());
        if (!insert)
            return false;
        bind(insert.get(), 1, newFileID());
        sqlite3_step(insert.get());
    }
    return !metaText(db.get(), "main", fileIDKey).value_or(QString()).isEmpty();
}

// Attaches the short file as "short", creating it when missing. A file that
// SQLite cannot read as a database is removed and made anew: it holds nothing
// the main file cannot give again.
bool MailSearchIndex::attachShortFile(const QString& path)
{
    shortPath = path;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int code = SQLITE_OK;
        {
            SqliteStatement attach(db.get(), "ATTACH DATABASE ? AS short;");
            if (!attach)
                return false;
            bind(attach.get(), 1, path);
            code = sqlite3_step(attach.get()) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db.get()) & 0xff;
        }
        if (code == SQLITE_OK) {
            exec("PRAGMA short.journal_mode=WAL; PRAGMA short.synchronous=NORMAL; "
                 "PRAGMA short.journal_size_limit=8388608;");
            if (exec(shortSchemaSQL))
                return true;
            code = sqlite3_errcode(db.get()) & 0xff;
            exec("DETACH DATABASE short;");
        }
        // The short file holds only what the main file can give again: one
        // this user cannot open goes as a damaged one does.
        if (code != SQLITE_NOTADB && code != SQLITE_CORRUPT && !anyUnopenable(path))
            return false;
        for (const char* companion : {"", "-wal", "-shm"}) {
            const QFileInfo file(path + QLatin1String(companion));
            if (file.isFile() || file.isSymLink())
                QFile::remove(file.filePath());
        }
    }
    return false;
}

MailSearchIndex::ShortState MailSearchIndex::compareStamps(sqlite3* mainConnection, sqlite3* shortConnection,
                                                           const char* shortSchema)
{
    ShortState state;
    state.mainSync = mainSyncOf(mainConnection);
    const QString fileID = metaText(mainConnection, "main", fileIDKey).value_or(QString());
    state.matches = !fileID.isEmpty()
                    && metaNumber(shortConnection, shortSchema, shortIndexVersionKey) == shortIndexVersion
                    && metaText(shortConnection, shortSchema, fileIDKey) == fileID
                    && metaNumber(shortConnection, shortSchema, shortIndexSyncKey) == state.mainSync;
    if (state.matches)
        state.coverage = std::max<std::int64_t>(0, metaNumber(shortConnection, shortSchema, shortIndexCoverageKey));
    return state;
}

MailSearchIndex::ShortState MailSearchIndex::shortState() const
{
    return compareStamps(db.get(), db.get(), "short");
}

// Stamps the short file as matching the main file at sync, covering rows up
// to coverage.
bool MailSearchIndex::stampShortIndex(std::int64_t sync, std::int64_t coverage)
{
    const std::optional<QString> fileID = metaText(db.get(), "main", fileIDKey);
    return fileID && writeMeta(db.get(), "short", shortIndexVersionKey, numberText(shortIndexVersion))
        && writeMeta(db.get(), "short", fileIDKey, fileID->toUtf8())
        && writeMeta(db.get(), "short", shortIndexSyncKey, numberText(sync))
        && writeMeta(db.get(), "short", shortIndexCoverageKey, numberText(coverage));
}

bool MailSearchIndex::emptyShortIndex()
{
    return exec(dropShortTablesSQL) && exec(shortSchemaSQL) && exec(shortTuningSQL);
}

bool MailSearchIndex::prepareShortQueryIndex()
{
    {
        const ReadTransaction snapshot(db.get());
        if (snapshot && shortState().matches)
            return true;
    }
    // Another connection may be repairing the same files: decide again once
    // holding both write locks.
    if (!exec("BEGIN IMMEDIATE;"))
        return false;
    const ShortState state = shortState();
    bool ready = state.matches;
    if (!ready) {
        SqliteStatement anyRow(db.get(), "SELECT rowid FROM main.email_fts LIMIT 1;");
        const bool empty = anyRow && sqlite3_step(anyRow.get()) == SQLITE_DONE;
        anyRow.finish();
        ready = emptyShortIndex() && stampShortIndex(state.mainSync, empty ? everyRow : 0);
    }
    if (!ready) {
        exec("ROLLBACK;");
        return false;
    }
    return exec("COMMIT;");
}

// Begins a write of both files on this connection. SQLite takes the main
// file's lock first and the short file's second, the order every writer
// keeps, so two writers never hold one lock each while waiting for the other.
MailSearchIndex::ShortState MailSearchIndex::beginWrite()
{
    if (!exec("BEGIN IMMEDIATE;"))
        exec("BEGIN;");
    ++writeGeneration;
    return shortState();
}

// Commits a write that changed rows of the main file. The main file counts
// it; the short file counts it too only when it matched before and took
// every change of its own, and otherwise stops covering any row, so it is
// never read until it is built again.
void MailSearchIndex::commitWrite(const ShortState& state, bool shortInStep)
{
    const std::int64_t next = state.mainSync + 1;
    const bool counted = writeMeta(db.get(), "main", shortIndexSyncKey, numberText(next));
    if (!counted || !state.matches || !shortInStep
        || !writeMeta(db.get(), "short", shortIndexSyncKey, numberText(next)))
        writeMeta(db.get(), "short", shortIndexCoverageKey, "0");
    exec("COMMIT;");
}

bool MailSearchIndex::shortQueryIndexComplete() const
{
    if (!db)
        return false;
    std::lock_guard lock(writeLock);
    const ReadTransaction snapshot(db.get());
    return snapshot && shortState().coverage == everyRow;
}

// Removes a covered row from the short-query index. FTS5 forgets a row of a
// contentless table only when given the very texts it indexed, which are read
// back from email_fts before that row goes.
bool MailSearchIndex::unindexShortRow(std::int64_t rowid)
{
    SqliteStatement read(db.get(),
                         "SELECT subject, sender, recipients, attachments, body FROM main.email_fts WHERE rowid = ?;");
    SqliteStatement forget(db.get(),
                           "INSERT INTO short.email_short(email_short, rowid, fields) VALUES('delete', ?, ?);");
    SqliteStatement unmap(db.get(), "DELETE FROM short.search_rows WHERE fts_rowid = ?;");
    if (!read || !forget || !unmap)
        return false;
    sqlite3_bind_int64(read.get(), 1, rowid);
    const int found = sqlite3_step(read.get());
    if (found == SQLITE_ROW) {
        QByteArray text;
        shortIndexText(text, read.get(), 0);
        sqlite3_bind_int64(forget.get(), 1, rowid);
        bindUtf8(forget.get(), 2, text);
        if (sqlite3_step(forget.get()) != SQLITE_DONE)
            return false;
    } else if (found != SQLITE_DONE) {
        return false;
    }
    sqlite3_bind_int64(unmap.get(), 1, rowid);
    return sqlite3_step(unmap.get()) == SQLITE_DONE;
}

// Deletes one email_fts row together with its short-query entries; false
// when the short-query index could not follow.
bool MailSearchIndex::removeRow(std::int64_t rowid, std::int64_t coverage)
{
    bool inStep = rowid > coverage || unindexShortRow(rowid);
    SqliteStatement statement(db.get(), "DELETE FROM main.email_fts WHERE rowid = ?;");
    if (statement) {
        sqlite3_bind_int64(statement.get(), 1, rowid);
        // A row the short-query index forgot but the main file kept would be
        // missing from its answers.
        inStep = sqlite3_step(statement.get()) == SQLITE_DONE && inStep;
    } else {
        inStep = false;
    }
    return inStep;
}

Tasks::Stoppable<bool> MailSearchIndex::completeShortQueryIndex(const Tasks::Control& control)
{
    if (!db)
        return false;
    qint64 total = -1;
    qint64 done = 0;
    while (true) {
        if (control.stopRequested())
            return Tasks::Stoppable<bool>::stopped();
        std::lock_guard lock(writeLock);
        // Both locks (see beginWrite()); only the short file is written, so
        // the main file's count stays and the short file takes it as it is.
        if (!exec("BEGIN IMMEDIATE;"))
            return false;
        const ShortState state = shortState();
        std::int64_t coverage = state.coverage;
        if (state.matches && coverage == everyRow)
            return exec("COMMIT;");
        bool ok = true;
        if (coverage <= 0) {
            // Whatever it holds (another file's rows, rows of writes it
            // missed) goes before it is filled.
            ok = emptyShortIndex();
            coverage = 0;
        }
        if (total < 0) {
            SqliteStatement count(db.get(), "SELECT count(*) FROM main.email_fts_docsize WHERE id > ?;");
            if (count) {
                sqlite3_bind_int64(count.get(), 1, coverage);
                total = sqlite3_step(count.get()) == SQLITE_ROW ? sqlite3_column_int64(count.get(), 0) : 0;
            }
        }
        int filled = 0;
        {
            SqliteStatement rows(
                db.get(),
                "SELECT rowid, record_id, subject, sender, recipients, attachments, body FROM main.email_fts "
                "WHERE rowid > ? ORDER BY rowid LIMIT ?;");
            SqliteStatement insert(db.get(), shortInsertSQL);
            SqliteStatement map(db.get(), rowIDInsertSQL);
            ok = ok && rows && insert && map;
            QByteArray text;
            if (ok) {
                sqlite3_bind_int64(rows.get(), 1, coverage);
                sqlite3_bind_int(rows.get(), 2, shortIndexFillChunk);
                int step = SQLITE_ROW;
                while (ok && (step = sqlite3_step(rows.get())) == SQLITE_ROW) {
                    const std::int64_t rowid = sqlite3_column_int64(rows.get(), 0);
                    shortIndexText(text, rows.get(), 2);
                    sqlite3_bind_int64(insert.get(), 1, rowid);
                    bindUtf8(insert.get(), 2, text);
                    sqlite3_bind_int64(map.get(), 1, rowid);
                    sqlite3_bind_value(map.get(), 2, sqlite3_column_value(rows.get(), 1));
                    ok = sqlite3_step(insert.get()) == SQLITE_DONE && sqlite3_step(map.get()) == SQLITE_DONE;
                    insert.reset();
                    map.reset();
                    coverage = rowid;
                    ++filled;
                }
                ok = ok && step == SQLITE_DONE;
            }
        }
        ok = ok && stampShortIndex(state.mainSync, filled < shortIndexFillChunk ? everyRow : coverage);
        ++writeGeneration;
        if (!ok || !exec("COMMIT;")) {
            exec("ROLLBACK;");
            return false;
        }
        done += filled;
        control.report(done, std::max(total, done));
        if (filled < shortIndexFillChunk)
            return true;
    }
}

void MailSearchIndex::backfillRecordMapIfNeeded()
{
    if (metaInt("record_map_built") == 1)
        return;
    exec(backfillSQL);
    setMeta("record_map_built", "1");
}

void MailSearchIndex::enforceVersion()
{
    if (metaInt("extractor_version") != 9)
        setMeta("extractor_version", "9");
}

std::int64_t MailSearchIndex::metaInt(const char* key) const
{
    return metaNumber(db.get(), "main", key);
}

void MailSearchIndex::setMeta(const char* key, const char* value)
{
    writeMeta(db.get(), "main", key, QByteArray(value));
}

std::optional<std::int64_t> MailSearchIndex::ftsRowID(const QString& recordID) const
{
    SqliteStatement statement(db.get(), "SELECT fts_rowid FROM record_map WHERE record_id = ?;");
    if (!statement)
        return std::nullopt;
    bind(statement.get(), 1, recordID);
    if (sqlite3_step(statement.get()) != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int64(statement.get(), 0);
}

QSet<QString> MailSearchIndex::collectIDs(const char* sql, const QString& pattern, const QString& phrase,
                                          bool* complete, const std::function<void()>& afterFirstRow) const
{
    QSet<QString> ids;
    if (complete)
        *complete = false;
    SqliteStatement statement(db.get(), sql);
    if (!statement)
        return ids;
    if (!pattern.isNull())
        bind(statement.get(), 1, pattern);
    if (!phrase.isNull())
        bind(statement.get(), 2, phrase);
    int result = SQLITE_ROW;
    bool first = true;
    while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
        if (sqlite3_column_type(statement.get(), 0) != SQLITE_NULL)
            ids.insert(columnText(statement.get(), 0));
        if (std::exchange(first, false) && afterFirstRow)
            afterFirstRow();
    }
    if (complete)
        *complete = result == SQLITE_DONE;
    return ids;
}

QSet<QString> MailSearchIndex::search(const QString& query) const
{
    if (!db)
        return {};
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return {};
    // A NUL cuts the bound pattern short, which no index can mirror; a lone
    // surrogate has no UTF-8 form of its own.
    if (trimmed.contains(QChar(0)) || hasLoneSurrogate(trimmed))
        return searchByScan(trimmed);
    const qsizetype characters = characterCount(trimmed);
    if (std::optional<QSet<QString>> ids = searchByIndexes(trimmed, characters))
        return *std::move(ids);
    if (characters < minimumIndexedQueryLength)
        return searchByScan(trimmed);
    return searchByTrigramsAndLike(trimmed);
}

Tasks::Stoppable<QSet<QString>> MailSearchIndex::search(const QString& query, const Tasks::Control& control) const
{
    const Tasks::Control* outer = std::exchange(runningSearch, &control);
    QSet<QString> ids = search(query);
    runningSearch = outer;
    // An interrupted statement reads as "no row": only an answer found to
    // its end is one.
    if (control.stopRequested())
        return Tasks::Stoppable<QSet<QString>>::stopped();
    return ids;
}

// The answer from the indexes alone, or none when they cannot give it (the
// short-query index does not cover every row yet, a statement failed).
std::optional<QSet<QString>> MailSearchIndex::searchByIndexes(const QString& trimmed, qsizetype characters) const
{
    std::lock_guard lock(writeLock);
    const ReadTransaction snapshot(db.get());
    // Within one snapshot of both files: a short file that matches the main
    // file's stamps holds exactly the rows the main file holds.
    if (!snapshot || shortState().coverage != everyRow)
        return std::nullopt;
    if (characters < minimumIndexedQueryLength) {
        // The token is the query with ASCII letters folded as LIKE folds them:
        // its rows are exactly the rule's.
        const std::optional<std::vector<std::int64_t>> rowids = collectRowIDs(
            "SELECT rowid FROM short.email_short WHERE email_short MATCH ?;",
            QByteArray::fromStdString(SearchIndexTokens::shortMatch(SearchIndexTokens::shortToken(trimmed))));
        if (!rowids)
            return std::nullopt;
        return idsOfRows(*rowids);
    }

    // The trigram index folds more letters than LIKE does; where a query
    // letter has such look-alikes, only rows holding one of them can be a
    // trigram match without being a LIKE match, and only those are checked.
    const std::optional<std::vector<std::string>> lookalikes
        = SearchIndexTokens::trigramOnlyLookalikes(db.get(), trimmed);
    if (!lookalikes)
        return std::nullopt;
    std::optional<std::vector<std::int64_t>> rowids =
        collectRowIDs("SELECT rowid FROM email_fts WHERE email_fts MATCH ?;", ftsPhrase(trimmed).toUtf8());
    if (!rowids)
        return std::nullopt;
    if (!lookalikes->empty() && !rowids->empty()) {
        QByteArray anyLookalike;
        for (const std::string& token : *lookalikes)
            anyLookalike += (anyLookalike.isEmpty() ? "" : " OR ") + QByteArray::fromStdString(SearchIndexTokens::shortMatch(token));
        const std::optional<std::vector<std::int64_t>> doubtful =
            collectRowIDs("SELECT rowid FROM short.email_short WHERE email_short MATCH ?;", anyLookalike);
        if (!doubtful)
            return std::nullopt;
        SqliteStatement check(db.get(),
                              "SELECT 1 FROM email_fts WHERE rowid = ?2 AND (\n"
                              "  subject LIKE ?1 ESCAPE '\\' OR sender LIKE ?1 ESCAPE '\\' OR\n"
                              "  recipients LIKE ?1 ESCAPE '\\' OR attachments LIKE ?1 ESCAPE '\\' OR\n"
                              "  body LIKE ?1 ESCAPE '\\');");
        if (!check)
            return std::nullopt;
        bind(check.get(), 1, QLatin1Char('%') + escapeLike(trimmed) + QLatin1Char('%'));
        std::vector<std::int64_t> kept;
        kept.reserve(rowids->size());
        auto next = doubtful->cbegin();
        for (const std::int64_t rowid : *rowids) {
            while (next != doubtful->cend() && *next < rowid)
                ++next;
            if (next == doubtful->cend() || *next != rowid) {
                kept.push_back(rowid);
                continue;
            }
            sqlite3_bind_int64(check.get(), 2, rowid);
            const int result = sqlite3_step(check.get());
            sqlite3_reset(check.get());
            if (result == SQLITE_ROW)
                kept.push_back(rowid);
            else if (result != SQLITE_DONE)
                return std::nullopt;
        }
        *rowids = std::move(kept);
    }
    return idsOfRows(*rowids);
}

// Ascending rowids of a MATCH statement; none when it fails part-way.
std::optional<std::vector<std::int64_t>> MailSearchIndex::collectRowIDs(const char* sql, const QByteArray& phrase) const
{
    SqliteStatement statement(db.get(), sql);
    if (!statement)
        return std::nullopt;
    bindUtf8(statement.get(), 1, phrase);
    std::vector<std::int64_t> rowids;
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(statement.get())) == SQLITE_ROW)
        rowids.push_back(sqlite3_column_int64(statement.get(), 0));
    if (result != SQLITE_DONE)
        return std::nullopt;
    // FTS5 gives rowids in ascending order; the merge below relies on it.
    if (!std::is_sorted(rowids.cbegin(), rowids.cend()))
        std::sort(rowids.begin(), rowids.end());
    return rowids;
}

void MailSearchIndex::prepareForSearch() const
{
    if (!db)
        return;
    SearchIndexTokens::prepareTrigramFolding(db.get());
    std::lock_guard lock(writeLock);
    const ReadTransaction snapshot(db.get());
    if (snapshot) {
        refreshRowIDCache();
        collectAllIDs();
    }
}

void MailSearchIndex::refreshRowIDCache() const
{
    std::int64_t dataVersion = -1;
    {
        // The cache holds the short file's id table only.
        SqliteStatement version(db.get(), "PRAGMA short.data_version;");
        if (version && sqlite3_step(version.get()) == SQLITE_ROW)
            dataVersion = sqlite3_column_int64(version.get(), 0);
    }
    if (dataVersion >= 0 && dataVersion == rowIDCache.dataVersion && writeGeneration == rowIDCache.generation)
        return;
    RowIDCache cache;
    SqliteStatement rows(db.get(), "SELECT fts_rowid, record_id FROM short.search_rows ORDER BY fts_rowid;");
    if (rows) {
        while (sqlite3_step(rows.get()) == SQLITE_ROW) {
            cache.rowids.push_back(sqlite3_column_int64(rows.get(), 0));
            cache.ids.push_back(sqlite3_column_type(rows.get(), 1) == SQLITE_NULL ? QString()
                                                                                   : columnText(rows.get(), 1));
        }
    }
    // A failed read leaves the cache unusable for the next call too.
    cache.dataVersion = rows ? dataVersion : -1;
    cache.generation = writeGeneration;
    rowIDCache = std::move(cache);
}

// Built when first needed after a write (or ahead, by prepareForSearch()):
// a search with few hits right after a write does not pay for it.
void MailSearchIndex::collectAllIDs() const
{
    RowIDCache& cache = rowIDCache;
    if (cache.allCollected)
        return;
    cache.shared.assign(cache.ids.size(), false);
    cache.all = QSet<QString>();
    cache.all.reserve(static_cast<qsizetype>(cache.ids.size()));
    QSet<QString> several;
    for (const QString& id : cache.ids) {
        if (id.isNull())
            continue;
        const qsizetype before = cache.all.size();
        cache.all.insert(id);
        if (cache.all.size() == before)
            several.insert(id);
    }
    if (!several.isEmpty()) {
        for (size_t at = 0; at < cache.ids.size(); ++at)
            cache.shared[at] = !cache.ids[at].isNull() && several.contains(cache.ids[at]);
    }
    cache.allCollected = true;
}

QSet<QString> MailSearchIndex::idsOfRows(const std::vector<std::int64_t>& rowids) const
{
    refreshRowIDCache();
    const RowIDCache& cache = rowIDCache;
    const std::vector<std::int64_t>& known = cache.rowids;

    // Hits stay positions in the cache until the answer is put together; hits
    // the cache lacks (their id write failed) are read from the rows.
    std::vector<std::uint32_t> positions;
    positions.reserve(rowids.size());
    std::vector<std::int64_t> unknown;
    const bool dense = rowids.size() * 16 >= known.size();
    auto next = known.cbegin();
    for (const std::int64_t rowid : rowids) {
        if (dense) {
            while (next != known.cend() && *next < rowid)
                ++next;
        } else {
            next = std::lower_bound(next, known.cend(), rowid);
        }
        if (next != known.cend() && *next == rowid)
            positions.push_back(static_cast<std::uint32_t>(next - known.cbegin()));
        else
            unknown.push_back(rowid);
    }

    QSet<QString> ids;
    if (positions.size() * 2 > known.size()) {
        // Most rows are hits: every id but those of the rows that are not,
        // then the ids of several rows that one of their hits keeps.
        collectAllIDs();
        ids = cache.all;
        auto hit = positions.cbegin();
        for (size_t at = 0; at < known.size(); ++at) {
            if (hit != positions.cend() && *hit == at) {
                ++hit;
                continue;
            }
            if (!cache.ids[at].isNull())
                ids.remove(cache.ids[at]);
        }
        for (const std::uint32_t at : positions) {
            if (cache.shared[at])
                ids.insert(cache.ids[at]);
        }
    } else {
        ids.reserve(static_cast<qsizetype>(positions.size() + unknown.size()));
        for (const std::uint32_t at : positions) {
            const QString& id = cache.ids[at];
            if (!id.isNull())
                ids.insert(id);
        }
    }
    if (unknown.empty())
        return ids;
    SqliteStatement direct(db.get(), "SELECT record_id FROM email_fts WHERE rowid = ?;");
    if (!direct)
        return ids;
    for (const std::int64_t rowid : unknown) {
        sqlite3_bind_int64(direct.get(), 1, rowid);
        if (sqlite3_step(direct.get()) == SQLITE_ROW && sqlite3_column_type(direct.get(), 0) != SQLITE_NULL)
            ids.insert(columnText(direct.get(), 0));
        sqlite3_reset(direct.get());
    }
    return ids;
}

// The trigram index narrows the rows and LIKE decides on each, as the rule
// states it; for databases whose short-query index is not complete yet.
QSet<QString> MailSearchIndex::searchByTrigramsAndLike(const QString& trimmed) const
{
    const QString pattern = QLatin1Char('%') + escapeLike(trimmed) + QLatin1Char('%');
    bool complete = false;
    QSet<QString> ids = collectIDs(indexedSearchSQL, pattern, ftsPhrase(trimmed), &complete);
    // The index must never give less than the scan: when the index query
    // fails (a damaged index, say), the scan answers instead.
    return complete ? ids : searchByScan(trimmed);
}

QSet<QString> MailSearchIndex::searchByScan(const QString& query) const
{
    if (!db)
        return {};
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return {};
    const QString pattern = QLatin1Char('%') + escapeLike(trimmed) + QLatin1Char('%');
    return collectIDs(scanSearchSQL, pattern, QString());
}

std::optional<QString> MailSearchIndex::body(const QString& id) const
{
    const std::optional<std::int64_t> rowid = ftsRowID(id);
    if (!rowid)
        return std::nullopt;
    SqliteStatement statement(db.get(), "SELECT body FROM email_fts WHERE rowid = ?;");
    if (!statement)
        return std::nullopt;
    sqlite3_bind_int64(statement.get(), 1, *rowid);
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        if (sqlite3_column_type(statement.get(), 0) == SQLITE_NULL)
            continue;
        const QString text = columnText(statement.get(), 0);
        if (isDisplayableBody(text))
            return text;
    }
    return std::nullopt;
}

// The short file's own connection, opened when first needed: it writes a
// batch's short-query entries while this connection writes its rows.
sqlite3* MailSearchIndex::shortWritingConnection()
{
    if (shortWriter || shortPath.isEmpty())
        return shortWriter.get();
    SqliteConnection connection;
    if (connection.open(QFile::encodeName(shortPath).constData(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX)
            != SQLITE_OK
        || !run(connection.get(),
                "PRAGMA busy_timeout=5000; PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=8388608;")
        || !SearchIndexTokens::registerShortTokenizer(connection.get()))
        return nullptr;
    sqlite3_wal_autocheckpoint(connection.get(), bulkWriting ? bulkCheckpointPages : usualCheckpointPages);
    shortWriter = std::move(connection);
    return shortWriter.get();
}

namespace {

// A row's texts in the form the short-query index takes them.
void shortEntry(const MailSearchIndex::Row& row, QByteArray& id, QByteArray& joined)
{
    id = boundUtf8(row.id);
    const QByteArray fields[5] = {boundUtf8(row.subject), boundUtf8(row.sender), boundUtf8(row.recipients),
                                  boundUtf8(row.attachments), boundUtf8(row.body)};
    shortIndexText(joined, {fields[0], fields[1], fields[2], fields[3], fields[4]});
}

} // namespace

void MailSearchIndex::bulkInsert(const QList<Row>& rows)
{
    if (!db || rows.isEmpty())
        return;
    std::lock_guard lock(writeLock);
    ++writeGeneration;
    // The main file's write lock first: the first statement writes. The
    // short file's lock comes second, on its own connection.
    exec("BEGIN;");
    const QByteArray lockSQL = QByteArray("UPDATE main.meta SET value = value WHERE key = '") + shortIndexSyncKey + "';";
    const bool mainLocked = exec(lockSQL.constData());
    sqlite3* const writer = mainLocked ? shortWritingConnection() : nullptr;
    const bool shortLocked = writer && run(writer, "BEGIN IMMEDIATE;");
    // The main file's stamps on this connection, the short file's on its own
    // connection: both the latest, as both locks are held.
    ShortState state;
    if (shortLocked)
        state = compareStamps(db.get(), writer, "main");
    else
        state.mainSync = mainSyncOf(db.get());

    // Rows get their rowids here, as SQLite would give them (one past the
    // largest), so both files can take a row at the same time.
    std::int64_t lastRowID = -1;
    {
        SqliteStatement last(db.get(), "SELECT coalesce(max(id), 0) FROM main.email_fts_content;");
        if (last && sqlite3_step(last.get()) == SQLITE_ROW)
            lastRowID = sqlite3_column_int64(last.get(), 0);
    }
    const bool ownRowIDs = lastRowID >= 0 && lastRowID <= everyRow - rows.size();
    const std::int64_t coverage = state.matches && ownRowIDs ? state.coverage : 0;
    const auto rowIDAt = [&](qsizetype at) { return lastRowID + 1 + at; };
    const bool shortRows = shortLocked && coverage >= rowIDAt(0);

    std::vector<char> inserted(static_cast<size_t>(rows.size()), 0);
    const auto writeRows = [&] {
        SqliteStatement insert(db.get(),
                               "INSERT INTO email_fts(rowid,record_id,subject,sender,recipients,attachments,body) "
                               "VALUES(?,?,?,?,?,?,?);");
        SqliteStatement map(db.get(), "INSERT OR REPLACE INTO record_map(record_id, fts_rowid) VALUES(?,?);");
        if (!insert || !map)
            return;
        QByteArray texts[6];
        for (qsizetype at = 0; at < rows.size(); ++at) {
            const Row& row = rows.at(at);
            const QString* const fields[6] = {&row.id,         &row.subject,     &row.sender,
                                              &row.recipients, &row.attachments, &row.body};
            if (ownRowIDs)
                sqlite3_bind_int64(insert.get(), 1, rowIDAt(at));
            for (int column = 0; column < 6; ++column) {
                texts[column] = boundUtf8(*fields[column]);
                bindUtf8(insert.get(), column + 2, texts[column]);
            }
            const int result = sqlite3_step(insert.get());
            if (result != SQLITE_DONE) {
                insert.reset();
                continue;
            }
            const sqlite3_int64 rowid = sqlite3_last_insert_rowid(db.get());
            inserted[static_cast<size_t>(at)] = ownRowIDs && rowid == rowIDAt(at);
            insert.reset();
            bindUtf8(map.get(), 1, texts[0]);
            sqlite3_bind_int64(map.get(), 2, rowid);
            sqlite3_step(map.get());
            map.reset();
        }
    };
    // The rows the short-query index covers, written at the same time on
    // the short file's connection.
    qsizetype shortWritten = 0;
    bool shortInStep = true;
    const auto writeShortRows = [&] {
        SqliteStatement insert(writer, writerShortInsertSQL);
        SqliteStatement map(writer, writerRowIDInsertSQL);
        shortInStep = insert && map;
        QByteArray id;
        QByteArray joined;
        for (qsizetype at = 0; shortInStep && at < rows.size() && rowIDAt(at) <= coverage; ++at) {
            shortEntry(rows.at(at), id, joined);
            sqlite3_bind_int64(insert.get(), 1, rowIDAt(at));
            bindUtf8(insert.get(), 2, joined);
            sqlite3_bind_int64(map.get(), 1, rowIDAt(at));
            bindUtf8(map.get(), 2, id);
            shortInStep = sqlite3_step(insert.get()) == SQLITE_DONE && sqlite3_step(map.get()) == SQLITE_DONE;
            insert.reset();
            map.reset();
            shortWritten = at + 1;
        }
    };
    if (shortRows) {
        Tasks::sideBySide(Tasks::utilityPool(), writeRows, writeShortRows);
    } else {
        writeRows();
    }

    if (shortLocked) {
        // A row the main file refused must not stay in the short file: a
        // later row would get its rowid.
        if (shortInStep) {
            SqliteStatement forget(writer, writerForgetSQL);
            SqliteStatement unmap(writer, writerUnmapSQL);
            QByteArray id;
            QByteArray joined;
            for (qsizetype at = 0; shortInStep && at < shortWritten; ++at) {
                if (inserted[static_cast<size_t>(at)])
                    continue;
                shortEntry(rows.at(at), id, joined);
                shortInStep = forget && unmap;
                if (!shortInStep)
                    break;
                sqlite3_bind_int64(forget.get(), 1, rowIDAt(at));
                bindUtf8(forget.get(), 2, joined);
                sqlite3_bind_int64(unmap.get(), 1, rowIDAt(at));
                shortInStep = sqlite3_step(forget.get()) == SQLITE_DONE && sqlite3_step(unmap.get()) == SQLITE_DONE;
                forget.reset();
                unmap.reset();
            }
        }
        const std::int64_t next = state.mainSync + 1;
        const bool counted = writeMeta(db.get(), "main", shortIndexSyncKey, numberText(next));
        // Committed before the main file: a reader that sees one file's
        // commit without the other's finds the counts differ and takes the
        // scan or trigram path meanwhile; a crash in between leaves them
        // differing for good, and the short file is built again.
        if (!counted || !state.matches || !shortInStep || !writeMeta(writer, "main", shortIndexSyncKey, numberText(next)))
            writeMeta(writer, "main", shortIndexCoverageKey, "0");
        if (!run(writer, "COMMIT;"))
            run(writer, "ROLLBACK;");
    } else {
        // Without the short file's lock the count moves on alone, and the
        // short file no longer matches.
        writeMeta(db.get(), "main", shortIndexSyncKey, numberText(state.mainSync + 1));
    }
    exec("COMMIT;");
}

void MailSearchIndex::deleteRecord(const QString& id)
{
    if (!db)
        return;
    std::lock_guard lock(writeLock);
    const ShortState state = beginWrite();
    bool shortInStep = true;
    if (const std::optional<std::int64_t> rowid = ftsRowID(id))
        shortInStep = removeRow(*rowid, state.coverage);
    SqliteStatement statement(db.get(), "DELETE FROM record_map WHERE record_id = ?;");
    if (statement) {
        bind(statement.get(), 1, id);
        sqlite3_step(statement.get());
    }
    statement.finish();
    commitWrite(state, shortInStep);
}

void MailSearchIndex::deleteStaleEmptyRows(const QSet<QString>& ids)
{
    if (!db || ids.isEmpty())
        return;
    QHash<QString, QList<std::int64_t>> staleRows;
    QHash<QString, std::int64_t> lastFilledRow;
    {
        SqliteStatement rows(db.get(), "SELECT rowid, record_id, body FROM email_fts;");
        if (!rows)
            return;
        while (sqlite3_step(rows.get()) == SQLITE_ROW) {
            if (sqlite3_column_type(rows.get(), 1) == SQLITE_NULL)
                continue;
            const QString id = columnText(rows.get(), 1);
            if (!ids.contains(id))
                continue;
            const std::int64_t rowid = sqlite3_column_int64(rows.get(), 0);
            if (isDisplayableBody(columnText(rows.get(), 2)))
                lastFilledRow[id] = std::max(lastFilledRow.value(id, rowid), rowid);
            else
                staleRows[id].append(rowid);
        }
    }
    std::lock_guard lock(writeLock);
    const ShortState state = beginWrite();
    bool shortInStep = true;
    {
        SqliteStatement map(db.get(), "INSERT OR REPLACE INTO record_map(record_id, fts_rowid) VALUES(?,?);");
        for (auto it = staleRows.cbegin(); it != staleRows.cend(); ++it) {
            // Only ids that keep a filled row: an id with nothing else is
            // cleared by deleteRecord() and extracted again.
            if (!lastFilledRow.contains(it.key()) || !map)
                continue;
            const std::optional<std::int64_t> mapped = ftsRowID(it.key());
            for (const std::int64_t rowid : it.value())
                shortInStep = removeRow(rowid, state.coverage) && shortInStep;
            if (!mapped || it.value().contains(*mapped)) {
                bind(map.get(), 1, it.key());
                sqlite3_bind_int64(map.get(), 2, lastFilledRow.value(it.key()));
                sqlite3_step(map.get());
                map.reset();
            }
        }
    }
    commitWrite(state, shortInStep);
}

QSet<QString> MailSearchIndex::indexedIDs() const
{
    // A load asks this of the connection its short-query index is being
    // completed on: a statement running here meanwhile would make that
    // index's first step (emptying it) fail, and the index stay incomplete.
    if (!db)
        return {};
    std::lock_guard lock(writeLock);
    const ReadTransaction snapshot(db.get());
    return collectIDs("SELECT record_id FROM email_fts;", QString(), QString(), nullptr, indexedIDsReadingHook());
}

void MailSearchIndex::setIndexedIDsReadingHookForTests(std::function<void()> hook)
{
    indexedIDsReadingHook() = std::move(hook);
}

QSet<QString> MailSearchIndex::emptyBodyIDs() const
{
    return bodyStates().withoutBody;
}

QSet<QString> MailSearchIndex::indexedIDsWithNonEmptyBody() const
{
    return bodyStates().withBody;
}

MailSearchIndex::BodyStates MailSearchIndex::bodyStates() const
{
    BodyStates states;
    SqliteStatement statement(db.get(), "SELECT record_id, body FROM email_fts;");
    if (!statement)
        return states;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        if (sqlite3_column_type(statement.get(), 0) == SQLITE_NULL)
            continue;
        // A NULL body reads as empty text, which is not displayable.
        const bool displayable = isDisplayableBody(columnText(statement.get(), 1));
        (displayable ? states.withBody : states.withoutBody).insert(columnText(statement.get(), 0));
    }
    return states;
}

void MailSearchIndex::removeAll()
{
    if (!db)
        return;
    std::lock_guard lock(writeLock);
    const ShortState state = beginWrite();
    // Dropping and creating the tables again empties them without FTS5
    // tokenizing every stored row once more to delete it (a minute for a large
    // location); with a statement of this connection still running the drop
    // is refused, and the rows are deleted one by one instead.
    bool emptied = exec("SAVEPOINT empty_tables;");
    if (emptied) {
        emptied = exec("DROP TABLE main.email_fts; DELETE FROM main.record_map;") && createSchema()
                  && emptyShortIndex();
        exec(emptied ? "RELEASE empty_tables;" : "ROLLBACK TO empty_tables; RELEASE empty_tables;");
    }
    if (emptied) {
        // Both empty: the short file matches whatever it held before, and
        // covers every row there is.
        const std::int64_t next = state.mainSync + 1;
        if (!writeMeta(db.get(), "main", shortIndexSyncKey, numberText(next)) || !stampShortIndex(next, everyRow))
            writeMeta(db.get(), "short", shortIndexCoverageKey, "0");
        exec("COMMIT;");
        return;
    }
    exec("DELETE FROM main.email_fts; DELETE FROM main.record_map;");
    commitWrite(state, false);
}

void MailSearchIndex::setBulkWriting(bool bulk)
{
    if (!db)
        return;
    std::lock_guard lock(writeLock);
    bulkWriting = bulk;
    if (bulk && exec("BEGIN IMMEDIATE;"))
        exec(exec(bulkHashSizeSQL) ? "COMMIT;" : "ROLLBACK;");
    for (sqlite3* connection : {db.get(), shortWriter.get()}) {
        if (!connection)
            continue;
        sqlite3_wal_autocheckpoint(connection, bulk ? bulkCheckpointPages : usualCheckpointPages);
        if (!bulk)
            sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
}

void MailSearchIndex::pruneOrphans(const QStringList& liveRoots)
{
    const QString base = applicationFolder(false);
    if (base.isEmpty())
        return;
    QDir folder(base);
    if (!folder.exists())
        return;
    const QStringList entries = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QSet<QString> live;
    for (const QString& root : liveRoots)
        live.insert(databaseFileName(LocationPathKeys::stableHash(normalizedKeyPath(root))));
    for (const QString& name : entries) {
        if (!name.startsWith(QLatin1String("search-")))
            continue;
        const qsizetype at = name.indexOf(QLatin1String(".sqlite"));
        if (at < 0)
            continue;
        if (live.contains(name.left(at + 7)))
            continue;
        const QString path = base + QLatin1Char('/') + name;
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

bool MailSearchIndex::isDisplayableBody(const QString& text)
{
    static const QString placeholderKey = QStringLiteral("暂无正文预览");
    const QString trimmed = text.trimmed();
    return !trimmed.isEmpty() && trimmed != MailDataScanner::emptyBodyPreviewPlaceholder() && trimmed != placeholderKey;
}
