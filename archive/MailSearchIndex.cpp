#include "archive/MailSearchIndex.h"

#include "archive/LocationPathKeys.h"
#include "mailstore/BodyPreviews.h"
#include "records/CorvaneAppSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace {

constexpr std::int64_t noMetaValue = std::numeric_limits<std::int64_t>::min();

const char* const settingsSQL = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000;";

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
// the index; shorter queries stay on the scan.
constexpr qsizetype minimumIndexedQueryLength = 3;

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

QString columnText(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(statement, column));
}

// A finalised-on-exit prepared statement.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (db && sqlite3_prepare_v2(db, sql, -1, &handle, nullptr) != SQLITE_OK) {
            sqlite3_finalize(handle);
            handle = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(handle); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return handle != nullptr; }
    sqlite3_stmt* get() const { return handle; }
    void reset()
    {
        sqlite3_reset(handle);
        sqlite3_clear_bindings(handle);
    }

private:
    sqlite3_stmt* handle = nullptr;
};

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

} // namespace

MailSearchIndex::MailSearchIndex(sqlite3* handle) : db(handle) {}

MailSearchIndex::~MailSearchIndex()
{
    closeHandle();
}

std::unique_ptr<MailSearchIndex> MailSearchIndex::open(const QString& archiveRoot)
{
    const QString url = databaseURL(archiveRoot);
    if (url.isEmpty())
        return nullptr;
    sqlite3* handle = nullptr;
    const int result = sqlite3_open_v2(QFile::encodeName(url).constData(), &handle,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (result != SQLITE_OK) {
        if (handle)
            sqlite3_close(handle);
        return nullptr;
    }
    std::unique_ptr<MailSearchIndex> index(new MailSearchIndex(handle));
    index->exec(settingsSQL);
    if (!index->createSchema()) {
        index->closeHandle();
        return nullptr;
    }
    index->backfillRecordMapIfNeeded();
    index->enforceVersion();
    return index;
}

QString MailSearchIndex::databasePath(const QString& archiveRoot)
{
    const QString base = applicationFolder(false);
    if (base.isEmpty())
        return {};
    return base + QLatin1Char('/') + databaseFileName(LocationPathKeys::stableHash(normalizedKeyPath(archiveRoot)));
}

bool MailSearchIndex::exec(const char* sql) const
{
    return db && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool MailSearchIndex::createSchema()
{
    return exec(schemaSQL);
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
    Statement statement(db, "SELECT value FROM meta WHERE key = ?;");
    if (!statement)
        return noMetaValue;
    bind(statement.get(), 1, QString::fromUtf8(key));
    if (sqlite3_step(statement.get()) != SQLITE_ROW || sqlite3_column_type(statement.get(), 0) == SQLITE_NULL)
        return noMetaValue;
    return parseMetaNumber(columnText(statement.get(), 0));
}

void MailSearchIndex::setMeta(const char* key, const char* value)
{
    Statement statement(db, "INSERT OR REPLACE INTO meta(key,value) VALUES(?,?);");
    if (!statement)
        return;
    bind(statement.get(), 1, QString::fromUtf8(key));
    bind(statement.get(), 2, QString::fromUtf8(value));
    sqlite3_step(statement.get());
}

std::optional<std::int64_t> MailSearchIndex::ftsRowID(const QString& recordID) const
{
    Statement statement(db, "SELECT fts_rowid FROM record_map WHERE record_id = ?;");
    if (!statement)
        return std::nullopt;
    bind(statement.get(), 1, recordID);
    if (sqlite3_step(statement.get()) != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int64(statement.get(), 0);
}

QSet<QString> MailSearchIndex::collectIDs(const char* sql, const QString& pattern, const QString& phrase,
                                          bool* complete) const
{
    QSet<QString> ids;
    if (complete)
        *complete = false;
    Statement statement(db, sql);
    if (!statement)
        return ids;
    if (!pattern.isNull())
        bind(statement.get(), 1, pattern);
    if (!phrase.isNull())
        bind(statement.get(), 2, phrase);
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
        if (sqlite3_column_type(statement.get(), 0) != SQLITE_NULL)
            ids.insert(columnText(statement.get(), 0));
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
    // A NUL cuts the bound pattern short, which the phrase cannot mirror.
    if (characterCount(trimmed) < minimumIndexedQueryLength || trimmed.contains(QChar(0)))
        return searchByScan(trimmed);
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
    Statement statement(db, "SELECT body FROM email_fts WHERE rowid = ?;");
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

void MailSearchIndex::bulkInsert(const QList<Row>& rows)
{
    if (!db || rows.isEmpty())
        return;
    exec("BEGIN;");
    {
        Statement insert(db, "INSERT INTO email_fts(record_id,subject,sender,recipients,attachments,body) VALUES(?,?,?,?,?,?);");
        Statement map(db, "INSERT OR REPLACE INTO record_map(record_id, fts_rowid) VALUES(?,?);");
        if (insert && map) {
            for (const Row& row : rows) {
                bind(insert.get(), 1, row.id);
                bind(insert.get(), 2, row.subject);
                bind(insert.get(), 3, row.sender);
                bind(insert.get(), 4, row.recipients);
                bind(insert.get(), 5, row.attachments);
                bind(insert.get(), 6, row.body);
                const int result = sqlite3_step(insert.get());
                if (result != SQLITE_DONE) {
                    insert.reset();
                    continue;
                }
                const sqlite3_int64 rowid = sqlite3_last_insert_rowid(db);
                insert.reset();
                bind(map.get(), 1, row.id);
                sqlite3_bind_int64(map.get(), 2, rowid);
                sqlite3_step(map.get());
                map.reset();
            }
        }
    }
    exec("COMMIT;");
}

void MailSearchIndex::deleteRecord(const QString& id)
{
    if (!db)
        return;
    if (const std::optional<std::int64_t> rowid = ftsRowID(id)) {
        Statement statement(db, "DELETE FROM email_fts WHERE rowid = ?;");
        if (statement) {
            sqlite3_bind_int64(statement.get(), 1, *rowid);
            sqlite3_step(statement.get());
        }
    }
    Statement statement(db, "DELETE FROM record_map WHERE record_id = ?;");
    if (statement) {
        bind(statement.get(), 1, id);
        sqlite3_step(statement.get());
    }
}

void MailSearchIndex::deleteStaleEmptyRows(const QSet<QString>& ids)
{
    if (!db || ids.isEmpty())
        return;
    QHash<QString, QList<std::int64_t>> staleRows;
    QHash<QString, std::int64_t> lastFilledRow;
    {
        Statement rows(db, "SELECT rowid, record_id, body FROM email_fts;");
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
    exec("BEGIN;");
    {
        Statement remove(db, "DELETE FROM email_fts WHERE rowid = ?;");
        Statement map(db, "INSERT OR REPLACE INTO record_map(record_id, fts_rowid) VALUES(?,?);");
        for (auto it = staleRows.cbegin(); it != staleRows.cend(); ++it) {
            // Only ids that keep a filled row: an id with nothing else is
            // cleared by deleteRecord() and extracted again.
            if (!lastFilledRow.contains(it.key()) || !remove || !map)
                continue;
            const std::optional<std::int64_t> mapped = ftsRowID(it.key());
            for (const std::int64_t rowid : it.value()) {
                sqlite3_bind_int64(remove.get(), 1, rowid);
                sqlite3_step(remove.get());
                remove.reset();
            }
            if (!mapped || it.value().contains(*mapped)) {
                bind(map.get(), 1, it.key());
                sqlite3_bind_int64(map.get(), 2, lastFilledRow.value(it.key()));
                sqlite3_step(map.get());
                map.reset();
            }
        }
    }
    exec("COMMIT;");
}

QSet<QString> MailSearchIndex::indexedIDs() const
{
    return collectIDs("SELECT record_id FROM email_fts;", QString(), QString());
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
    Statement statement(db, "SELECT record_id, body FROM email_fts;");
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
    exec("DELETE FROM email_fts; DELETE FROM record_map;");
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

void MailSearchIndex::closeHandle()
{
    if (db) {
        sqlite3_close(db);
        db = nullptr;
    }
}
