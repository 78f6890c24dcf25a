#include "archive/LocationPathKeys.h"
#include "archive/MailSearchIndex.h"
#include "archive/SearchIndexTokens.h"
#include "records/CorvaneAppSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <stop_token>
#include <thread>

namespace {

using Row = MailSearchIndex::Row;

Row row(const QString& id, const QString& subject, const QString& body = {}, const QString& sender = {},
        const QString& recipients = {}, const QString& attachments = {})
{
    return Row{id, subject, sender, recipients, attachments, body};
}

QString applicationFolder()
{
    return CorvaneAppSupport::baseDirectory(true);
}

// A second connection of the test's own, to look at and tamper with the file.
class RawDatabase {
public:
    explicit RawDatabase(const QString& path)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    ~RawDatabase() { sqlite3_close(db); }
    bool exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    // Lets the connection drop or change the short-query index.
    bool knowShortTokenizer() { return SearchIndexTokens::registerShortTokenizer(db); }
    QString text(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        QString result;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        return result;
    }

private:
    sqlite3* db = nullptr;
};

QSet<QString> ids(std::initializer_list<const char*> list)
{
    QSet<QString> result;
    for (const char* id : list)
        result.insert(QString::fromUtf8(id));
    return result;
}

} // namespace

TEST(MailSearchIndex, SearchMatchesSubstringsLiterallyInEveryColumn)
{
    auto index = MailSearchIndex::open("/Volumes/搜索测试");
    ASSERT_TRUE(index);
    index->bulkInsert({
        row("percent", "折扣 50% 起"),
        row("fifty", "共 500 元"),
        row("underscore", "file a_b.txt"),
        row("axb", "file axb.txt"),
        row("backslash", "C:\\Users\\me"),
        row("hello", "Hello World"),
        row("chinese", "武汉理工大学（原中国"),
        row("daxue", "大学"),
        row("sender", "", "", "张三 <zhang@example.com>"),
        row("recipients", "", "", "", "Invoice Team <bills@example.org>"),
        row("attachment", "", "", "", "", "发票.pdf 合同.docx"),
        row("body", "", "请查收本月发票，谢谢"),
        row("quote", "He said \"yes\" loudly"),
    });
    struct Case {
        const char* name;
        QString query;
        QSet<QString> expected;
    };
    const Case cases[] = {
        {"percent is literal", "50%", ids({"percent"})},
        {"underscore is literal", "a_b", ids({"underscore"})},
        {"backslash is literal", "\\", ids({"backslash"})},
        {"backslash inside a longer query", "C:\\Users", ids({"backslash"})},
        {"ascii case ignored", "hELLO wORLD", ids({"hello"})},
        {"short ascii query", "wO", ids({"hello"})},
        {"two Chinese characters", "大学", ids({"chinese", "daxue"})},
        {"one Chinese character", "票", ids({"attachment", "body"})},
        {"Chinese word in the body and attachments", "发票", ids({"attachment", "body"})},
        {"three Chinese characters", "理工大", ids({"chinese"})},
        {"sender address", "ZHANG@example", ids({"sender"})},
        {"recipients", "bills@", ids({"recipients"})},
        {"attachment extension", ".docx", ids({"attachment"})},
        {"double quotes", "\"yes\"", ids({"quote"})},
        {"surrounding whitespace trimmed", "  \n发票\t ", ids({"attachment", "body"})},
        {"only whitespace", " \n\t ", {}},
        {"miss", "不存在的词", {}},
        {"short miss", "zq", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(index->search(c.query), c.expected);
        EXPECT_EQ(index->searchByScan(c.query), c.expected);
    }
}

TEST(MailSearchIndex, BodyIsReturnedOnlyWhenDisplayableAndUntrimmed)
{
    auto index = MailSearchIndex::open("/Volumes/正文");
    ASSERT_TRUE(index);
    index->bulkInsert({
        row("empty", "s", ""),
        row("blank", "s", " \n\t "),
        row("placeholder", "s", "暂无正文预览"),
        row("padded-placeholder", "s", "\n 暂无正文预览 \n"),
        row("padded", "s", "  正文内容\n"),
    });
    for (const char* id : {"empty", "blank", "placeholder", "padded-placeholder"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(index->body(id).has_value());
    }
    EXPECT_EQ(index->body("padded"), QString("  正文内容\n"));
    EXPECT_FALSE(index->body("unknown").has_value());
    EXPECT_EQ(index->emptyBodyIDs(), ids({"empty", "blank", "placeholder", "padded-placeholder"}));
    EXPECT_EQ(index->indexedIDsWithNonEmptyBody(), ids({"padded"}));
    EXPECT_EQ(index->indexedIDs(), ids({"empty", "blank", "placeholder", "padded-placeholder", "padded"}));
}

TEST(MailSearchIndex, DuplicateIdsMapToTheNewerRowAndDeleteRemovesOnlyIt)
{
    auto index = MailSearchIndex::open("/Volumes/重复");
    ASSERT_TRUE(index);
    index->bulkInsert({row("dup", "旧主题", "")});
    index->bulkInsert({row("dup", "新主题", "新的正文")});
    EXPECT_EQ(index->search("主题"), ids({"dup"}));
    EXPECT_EQ(index->body("dup"), QString("新的正文"));
    EXPECT_EQ(index->emptyBodyIDs(), ids({"dup"}));
    EXPECT_EQ(index->indexedIDsWithNonEmptyBody(), ids({"dup"}));

    index->deleteRecord("dup");
    EXPECT_EQ(index->search("新主题"), QSet<QString>());
    EXPECT_EQ(index->search("旧主题"), ids({"dup"}));
    EXPECT_EQ(index->indexedIDs(), ids({"dup"}));
    EXPECT_FALSE(index->body("dup").has_value());

    // Without a mapping nothing more is removed.
    index->deleteRecord("dup");
    EXPECT_EQ(index->indexedIDs(), ids({"dup"}));
}

// Answers holding most rows and answers holding few are put together
// differently; an id of several rows is in either while one of its rows is a
// hit, whichever of its rows came last.
TEST(MailSearchIndex, AnIdOfSeveralRowsIsFoundWhileAnyOfItsRowsHolds)
{
    auto index = MailSearchIndex::open("/Volumes/多行");
    ASSERT_TRUE(index);
    index->bulkInsert({row("a", "meeting"), row("b", "note"), row("c", "reply"), row("d", "hello")});
    index->bulkInsert({row("early", "hello"), row("late", "zzz"), row("both", "eve"), row("neither", "zzz")});
    index->bulkInsert({row("early", "zzz"), row("late", "hello"), row("both", "eve"), row("neither", "qqq")});
    index->bulkInsert({row("x", "zzz")});
    index->prepareForSearch();
    const struct {
        const char* query;
        QSet<QString> expected;
    } cases[] = {
        {"e", ids({"a", "b", "c", "d", "early", "late", "both"})},     // most rows
        {"E", ids({"a", "b", "c", "d", "early", "late", "both"})},     // most rows, folded
        {"he", ids({"d", "early", "late"})},                            // few rows
        {"z", ids({"early", "late", "neither", "x"})},                  // few rows
        {"zzz", ids({"early", "late", "neither", "x"})},                // trigram path
        {"q", ids({"neither"})},
        {"w", QSet<QString>()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(index->search(QString::fromUtf8(c.query)), c.expected);
        EXPECT_EQ(index->searchByScan(QString::fromUtf8(c.query)), c.expected);
    }
    // After a write the ids are read again.
    index->deleteRecord("b");
    EXPECT_EQ(index->search("e"), ids({"a", "c", "d", "early", "late", "both"}));
    index->bulkInsert({row("new", "eel")});
    EXPECT_EQ(index->search("e"), ids({"a", "c", "d", "early", "late", "both", "new"}));
}

TEST(MailSearchIndex, StaleEmptyRowsGoAndTheFilledRowStaysMapped)
{
    auto index = MailSearchIndex::open("/Volumes/陈旧");
    ASSERT_TRUE(index);
    // An empty row with a filled one inserted over it, and the reverse order.
    index->bulkInsert({row("empty-first", "a", ""), row("filled-first", "b", "先有正文"), row("only-empty", "c", "")});
    index->bulkInsert({row("empty-first", "a", "后来的正文"), row("filled-first", "b", "暂无正文预览")});
    index->deleteStaleEmptyRows(ids({"empty-first", "filled-first", "only-empty"}));

    EXPECT_EQ(index->emptyBodyIDs(), ids({"only-empty"}));
    EXPECT_EQ(index->indexedIDsWithNonEmptyBody(), ids({"empty-first", "filled-first"}));
    EXPECT_EQ(index->body("empty-first"), QString("后来的正文"));
    EXPECT_EQ(index->body("filled-first"), QString("先有正文"));
    index->deleteRecord("filled-first");
    EXPECT_EQ(index->indexedIDs(), ids({"empty-first", "only-empty"}));
}

TEST(MailSearchIndex, RootsWithAndWithoutTrailingSlashShareOneFile)
{
    const QString folder = applicationFolder();
    EXPECT_EQ(MailSearchIndex::databasePath("/Volumes/A"), folder + "/search-b757da50057c9aa3.sqlite");
    EXPECT_EQ(MailSearchIndex::databasePath("/Volumes/A/"), folder + "/search-b757da50057c9aa3.sqlite");
    EXPECT_EQ(MailSearchIndex::databasePath("/"), folder + "/search-44bd54d473cd3d44.sqlite");

    {
        auto index = MailSearchIndex::open("/Volumes/A/");
        ASSERT_TRUE(index);
        index->bulkInsert({row("one", "共享")});
    }
    auto index = MailSearchIndex::open("/Volumes/A");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->indexedIDs(), ids({"one"}));
    EXPECT_TRUE(QFileInfo::exists(folder + "/search-b757da50057c9aa3.sqlite"));
}

TEST(MailSearchIndex, LegacyNamedFilesMoveToTheCurrentNameWithoutOverwriting)
{
    const QString folder = applicationFolder();
    const QString root = "/Volumes/旧名";
    const QString current = MailSearchIndex::databasePath(root);
    const QString legacy = folder + "/search-" + LocationPathKeys::stableHash(root + "/") + ".sqlite";
    {
        auto index = MailSearchIndex::open(root);
        ASSERT_TRUE(index);
        index->bulkInsert({row("kept", "迁移")});
    }
    ASSERT_TRUE(QFile::rename(current, legacy));
    QFile wal(legacy + "-wal");
    ASSERT_TRUE(wal.open(QIODevice::WriteOnly));
    wal.close();
    QFile legacyShm(legacy + "-shm");
    ASSERT_TRUE(legacyShm.open(QIODevice::WriteOnly));
    legacyShm.write("legacy");
    legacyShm.close();
    QFile currentShm(current + "-shm");
    ASSERT_TRUE(currentShm.open(QIODevice::WriteOnly));
    currentShm.close();

    auto index = MailSearchIndex::open(root + "/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->indexedIDs(), ids({"kept"}));
    EXPECT_FALSE(QFileInfo::exists(legacy));
    EXPECT_FALSE(QFileInfo::exists(legacy + "-wal"));
    EXPECT_TRUE(QFileInfo::exists(legacy + "-shm"));
}

TEST(MailSearchIndex, RecordMapIsBackfilledOnceAndVersionIsStamped)
{
    const QString root = "/Volumes/旧库";
    const QString path = MailSearchIndex::databasePath(root);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    {
        // A database from before record_map existed.
        RawDatabase raw(path);
        ASSERT_TRUE(raw.exec("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);"
                             "CREATE VIRTUAL TABLE email_fts USING fts5(record_id UNINDEXED, subject, sender,"
                             " recipients, attachments, body, tokenize='trigram');"
                             "INSERT INTO email_fts(record_id, body) VALUES('old', '旧正文');"
                             "INSERT INTO meta VALUES('extractor_version', '8');"));
    }
    {
        auto index = MailSearchIndex::open(root);
        ASSERT_TRUE(index);
        EXPECT_EQ(index->body("old"), QString("旧正文"));
    }
    {
        RawDatabase raw(path);
        EXPECT_EQ(raw.text("SELECT value FROM meta WHERE key = 'record_map_built';"), "1");
        EXPECT_EQ(raw.text("SELECT value FROM meta WHERE key = 'extractor_version';"), "9");
        ASSERT_TRUE(raw.exec("DELETE FROM record_map;"));
    }
    {
        auto index = MailSearchIndex::open(root);
        ASSERT_TRUE(index);
        EXPECT_FALSE(index->body("old").has_value()) << "a later open must not refill";
    }
    {
        RawDatabase raw(path);
        ASSERT_TRUE(raw.exec("UPDATE meta SET value = '1 ' WHERE key = 'record_map_built';"));
    }
    auto index = MailSearchIndex::open(root);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->body("old"), QString("旧正文"));
}

namespace {

// What the application folder holds beside the database under a set-aside
// name, with its bytes (a folder: its listing); the log and shared memory
// that went with it are left out.
QMap<QString, QByteArray> setAsideBeside(const QString& databasePath)
{
    QMap<QString, QByteArray> found;
    const QFileInfo database(databasePath);
    const QFileInfoList entries
        = QDir(database.path())
              .entryInfoList({database.fileName() + ".damaged-*"},
                             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName().endsWith("-wal") || entry.fileName().endsWith("-shm"))
            continue;
        QByteArray content;
        if (entry.isDir()) {
            content = "<folder>" + QDir(entry.filePath()).entryList(QDir::Files).join(u',').toUtf8();
        } else if (entry.isFile()) {
            QFile file(entry.filePath());
            if (file.open(QIODevice::ReadOnly))
                content = file.readAll();
        } else {
            content = "<other>";
        }
        found.insert(entry.fileName(), content);
    }
    return found;
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype at = 0; at < size; ++at)
        bytes[at] = char(QRandomGenerator::global()->generate() & 0xff);
    return bytes;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

// A search database that is not one (cut short, overwritten, a folder or a
// pipe at its name) is set aside beside it, whole, and a new one is made
// there that takes rows; a second damage later is set aside under a name of
// its own, the first kept.
TEST(MailSearchIndex, WhatCannotServeAsTheDatabaseIsSetAsideAndTheDatabaseMadeAgain)
{
    struct Case {
        const char* name;
        // Puts the damage at the path; what is expected set aside.
        std::function<QByteArray(const QString& root, const QString& path)> damage;
    };
    const Case cases[] = {
        {"cut to half its size",
         [](const QString& root, const QString& path) {
             {
                 auto index = MailSearchIndex::open(root);
                 QList<Row> rows;
                 for (int n = 0; n < 400; ++n)
                     rows << row(QString("id%1").arg(n), QString("主题 %1").arg(n),
                                 QString(400, QChar(u'文' + n % 50)));
                 index->bulkInsert(rows);
             }
             QFile file(path);
             EXPECT_GT(file.size(), 200000);
             EXPECT_TRUE(file.resize(file.size() / 2));
             EXPECT_TRUE(file.open(QIODevice::ReadOnly));
             return file.readAll();
         }},
        {"100 KB of random bytes",
         [](const QString&, const QString& path) {
             const QByteArray bytes = randomBytes(100 * 1024);
             EXPECT_TRUE(writeBytes(path, bytes));
             return bytes;
         }},
        {"a folder at its name",
         [](const QString&, const QString& path) {
             EXPECT_TRUE(QDir().mkpath(path));
             EXPECT_TRUE(writeBytes(path + "/kept.txt", "the user's"));
             return QByteArray("<folder>kept.txt");
         }},
        {"a named pipe at its name",
         [](const QString&, const QString& path) {
             EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
             return QByteArray("<other>");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = QString("/Volumes/坏了的 ") + c.name;
        const QString path = MailSearchIndex::databasePath(root);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        const QByteArray damaged = c.damage(root, path);
        ASSERT_TRUE(setAsideBeside(path).isEmpty());

        {
            auto index = MailSearchIndex::open(root);
            ASSERT_TRUE(index) << "the database is made again";
            EXPECT_TRUE(index->indexedIDs().isEmpty());
            index->bulkInsert({row("new", "重新建立的索引")});
            EXPECT_EQ(index->search("重新建立"), ids({"new"}));
        }
        const QMap<QString, QByteArray> first = setAsideBeside(path);
        ASSERT_EQ(first.size(), 1);
        EXPECT_EQ(first.first(), damaged) << "set aside whole";
        EXPECT_TRUE(QFileInfo(path).isFile());

        // Opened again, the new database is used as it is.
        {
            auto index = MailSearchIndex::open(root);
            ASSERT_TRUE(index);
            EXPECT_EQ(index->indexedIDs(), ids({"new"}));
        }
        EXPECT_EQ(setAsideBeside(path), first);

        // Damaged a second time, in the same second: both are kept.
        for (const char* companion : {"", "-wal", "-shm"})
            QFile::remove(path + companion);
        const QByteArray second = randomBytes(4096);
        ASSERT_TRUE(writeBytes(path, second));
        ASSERT_TRUE(MailSearchIndex::open(root));
        const QMap<QString, QByteArray> both = setAsideBeside(path);
        ASSERT_EQ(both.size(), 2);
        EXPECT_EQ(both.value(first.firstKey()), damaged);
        EXPECT_TRUE(both.values().contains(second));
        MailSearchIndex::pruneOrphans({});
    }
}

// A load looks for missing rows on the connection whose short-query index it
// completes at the same time. The look reads in a snapshot of its own and
// the completion waits for it: run in the middle of the look, the completion
// would fail to empty the index and leave it incomplete.
TEST(MailSearchIndex, TheLookForMissingRowsNeverLeavesTheShortQueryIndexHalfMade)
{
    const QString root = "/Volumes/补全中";
    {
        auto index = MailSearchIndex::open(root);
        ASSERT_TRUE(index);
        index->bulkInsert({row("a", "发票"), row("b", "合同"), row("c", "会议")});
        RawDatabase raw(MailSearchIndex::databasePath(root));
        ASSERT_TRUE(raw.exec("DELETE FROM meta WHERE key LIKE 'short_index%';"));
    }
    auto index = MailSearchIndex::open(root);
    ASSERT_TRUE(index);
    ASSERT_FALSE(index->shortQueryIndexComplete());

    std::future<Tasks::Stoppable<bool>> completion;
    MailSearchIndex::setIndexedIDsReadingHookForTests([&] {
        completion = std::async(std::launch::async, [&] { return index->completeShortQueryIndex(); });
        // Waiting for the look (the sound way), the completion cannot end
        // before the look does: the look goes on after this bound.
        completion.wait_for(std::chrono::seconds(2));
    });
    const QSet<QString> found = index->indexedIDs();
    MailSearchIndex::setIndexedIDsReadingHookForTests({});
    ASSERT_TRUE(completion.valid()) << "the look read a row";
    const Tasks::Stoppable<bool> completed = completion.get();

    EXPECT_EQ(found, ids({"a", "b", "c"}));
    ASSERT_FALSE(completed.wasStopped());
    EXPECT_TRUE(*completed);
    EXPECT_TRUE(index->shortQueryIndexComplete());
    EXPECT_EQ(index->search("票"), ids({"a"}));
}

TEST(MailSearchIndex, PruneDeletesOnlyTheFilesOfUnlistedRoots)
{
    const QString folder = applicationFolder();
    const QString liveName = QFileInfo(MailSearchIndex::databasePath("/Volumes/在用")).fileName();
    const QStringList names = {liveName, liveName + "-wal", "search-deadbeef.sqlite", "search-deadbeef.sqlite-shm",
                               "search-nosuffix", "other.sqlite", "app-backup.json"};
    for (const QString& name : names) {
        QFile file(folder + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The folder is the application's, shared with what earlier tests of the
    // program left there (a performance log, other search databases): only
    // the files planted here are looked at.
    const auto plantedLeft = [&] {
        QStringList left;
        for (const QString& name : names) {
            if (QFileInfo::exists(folder + "/" + name))
                left << name;
        }
        left.sort();
        return left;
    };
    MailSearchIndex::pruneOrphans({"/Volumes/在用/"});
    QStringList expected = {liveName, liveName + "-wal", "search-nosuffix", "other.sqlite", "app-backup.json"};
    expected.sort();
    EXPECT_EQ(plantedLeft(), expected);

    MailSearchIndex::pruneOrphans({});
    EXPECT_EQ(plantedLeft(), QStringList({"app-backup.json", "other.sqlite", "search-nosuffix"}));
    for (const QString& name : names)
        QFile::remove(folder + "/" + name);
}

TEST(MailSearchIndex, ADamagedTrigramIndexFallsBackToTheScan)
{
    const QString root = "/Volumes/损坏索引";
    auto index = MailSearchIndex::open(root);
    ASSERT_TRUE(index);
    index->bulkInsert({row("hit", "本月发票单据"), row("miss", "合同")});
    {
        // The index's segments go, the stored texts stay.
        RawDatabase raw(MailSearchIndex::databasePath(root));
        ASSERT_TRUE(raw.exec("DELETE FROM email_fts_data WHERE id > 10;"));
    }
    EXPECT_EQ(index->search("发票单"), ids({"hit"}));
}

namespace {

// Every (token, record id) pair of the short-query index, read through
// fts5vocab on a connection of the test's own that knows the tokenizer.
QSet<QString> shortIndexEntries(const QString& root)
{
    QSet<QString> entries;
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(MailSearchIndex::shortIndexPath(root)).constData(), &db);
    EXPECT_TRUE(SearchIndexTokens::registerShortTokenizer(db));
    EXPECT_EQ(sqlite3_exec(db, "CREATE VIRTUAL TABLE temp.short_vocab USING fts5vocab(main, email_short, 'instance');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT v.term, s.record_id FROM temp.short_vocab v"
                       " LEFT JOIN search_rows s ON s.fts_rowid = v.doc;",
                       -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* term = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        entries.insert(QString::fromUtf8(term) + " @ " + (id ? QString::fromUtf8(id) : QString("<no id>")));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return entries;
}

} // namespace

TEST(MailSearchIndex, DeletingRowsLeavesNoStaleShortQueryEntries)
{
    const QList<Row> kept = {row("a", "发票报销", "合同 Kelvin K", "Bob <bob@example.com>"), row("c", "会议", "")};
    const QString root = "/Volumes/删除";
    auto index = MailSearchIndex::open(root);
    ASSERT_TRUE(index);
    index->bulkInsert(kept);
    index->bulkInsert({row("b", "差旅", "报销单 ſ 独有"), row("d", "只在这里", "")});
    index->deleteRecord("b");
    // An empty row beside a filled one, as an on-demand extraction leaves it.
    index->bulkInsert({row("c", "会议", "会议纪要全文")});
    index->deleteStaleEmptyRows({"c"});
    index->deleteRecord("d");

    const QString freshRoot = "/Volumes/新建";
    auto fresh = MailSearchIndex::open(freshRoot);
    fresh->bulkInsert({kept.at(0), row("c", "会议", "会议纪要全文")});
    const QSet<QString> entries = shortIndexEntries(root);
    EXPECT_EQ(entries, shortIndexEntries(freshRoot));
    EXPECT_TRUE(entries.contains("票报 @ a"));
    EXPECT_FALSE(entries.contains("独有 @ b"));
    EXPECT_EQ(index->search("独"), QSet<QString>());
    EXPECT_EQ(index->search("纪要"), ids({"c"}));

    index->removeAll();
    EXPECT_EQ(shortIndexEntries(root), QSet<QString>());
    EXPECT_TRUE(index->shortQueryIndexComplete());
}

namespace {

// The location's files as they stand on disk, every index object closed.
void replaceFile(const QString& target, const QString& source)
{
    for (const char* companion : {"", "-wal", "-shm"})
        QFile::remove(target + companion);
    ASSERT_TRUE(QFile::copy(source, target)) << target.toStdString();
}

void removeFiles(const QString& path)
{
    for (const char* companion : {"", "-wal", "-shm"})
        QFile::remove(path + companion);
}

} // namespace

// Whatever short file the main file finds beside it, searches answer as the
// scan does, and the short file is built again rather than read.
TEST(MailSearchIndex, AShortFileThatDoesNotMatchItsMainFileIsRebuiltNeverRead)
{
    const QList<Row> first = {row("x", "发票", "合同正文"), row("y", "会议", "报销")};
    const QList<Row> second = {row("z", "差旅", "独有文字 Q")};
    const QList<Row> later = {row("w", "新的", "另一封")};
    QTemporaryDir saved;
    ASSERT_TRUE(saved.isValid());
    struct Case {
        const char* name;
        // Run with every index object of the location closed, after the first
        // rows went in; may write the second rows and put back saved files.
        std::function<void(const QString& root)> tamper;
    };
    const auto rawShort = [](const char* sql) {
        return [sql](const QString& root) {
            RawDatabase raw(MailSearchIndex::shortIndexPath(root));
            ASSERT_TRUE(raw.knowShortTokenizer());
            ASSERT_TRUE(raw.exec(sql));
        };
    };
    const Case cases[] = {
        {"the short file is missing", [](const QString& root) { removeFiles(MailSearchIndex::shortIndexPath(root)); }},
        {"another version's index",
         rawShort("DROP TABLE email_short; CREATE TABLE email_short(x); INSERT INTO email_short VALUES('旧');"
                  "DELETE FROM search_rows; UPDATE meta SET value = '0' WHERE key = 'short_index_version';")},
        {"the previous version's number", rawShort("UPDATE meta SET value = '3' WHERE key = 'short_index_version';")},
        {"a later version's number", rawShort("UPDATE meta SET value = '5' WHERE key = 'short_index_version';")},
        {"a short file of another main file, at the same count of writes",
         [&](const QString& root) {
             const QString other = root + " 另一个";
             MailSearchIndex::open(other)->bulkInsert({row("x", "合同", "别的正文"), row("v", "独有", "")});
             replaceFile(MailSearchIndex::shortIndexPath(root), MailSearchIndex::shortIndexPath(other));
         }},
        {"the main file deleted and created again",
         [&](const QString& root) {
             removeFiles(MailSearchIndex::databasePath(root));
             MailSearchIndex::open(root)->bulkInsert(first);
             // Its short file as the old main file left it.
             replaceFile(MailSearchIndex::shortIndexPath(root), saved.filePath("short"));
         }},
        {"a crash left the short file behind the main file",
         [&](const QString& root) {
             MailSearchIndex::open(root)->bulkInsert(second);
             replaceFile(MailSearchIndex::shortIndexPath(root), saved.filePath("short"));
         }},
        {"a crash left the short file ahead of the main file",
         [&](const QString& root) {
             MailSearchIndex::open(root)->bulkInsert(second);
             replaceFile(MailSearchIndex::databasePath(root), saved.filePath("main"));
         }},
        {"a damaged short file",
         [](const QString& root) {
             QFile file(MailSearchIndex::shortIndexPath(root));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write(QByteArray(8192, 'x'));
         }},
    };
    const QStringList queries = {"合同", "报", "独", "独有", "Q", "q", "发票", "新", "x", "会议", "文"};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString root = QString("/Volumes/不相符 ") + test.name;
        MailSearchIndex::open(root)->bulkInsert(first);
        QFile::remove(saved.filePath("main"));
        QFile::remove(saved.filePath("short"));
        ASSERT_TRUE(QFile::copy(MailSearchIndex::databasePath(root), saved.filePath("main")));
        ASSERT_TRUE(QFile::copy(MailSearchIndex::shortIndexPath(root), saved.filePath("short")));
        test.tamper(root);

        auto index = MailSearchIndex::open(root);
        ASSERT_TRUE(index);
        EXPECT_FALSE(index->shortQueryIndexComplete());
        // Rows written while the short file is being rebuilt take the rowids
        // a file ahead of its main file held.
        index->bulkInsert(later);
        const auto expectEqualToTheScan = [&] {
            for (const QString& query : queries) {
                SCOPED_TRACE(query.toStdString());
                EXPECT_EQ(index->search(query), index->searchByScan(query));
            }
        };
        expectEqualToTheScan();
        EXPECT_EQ(index->search("合同"), ids({"x"}));
        EXPECT_TRUE(index->completeShortQueryIndex().valueOr(false));
        EXPECT_TRUE(index->shortQueryIndexComplete());
        expectEqualToTheScan();
        EXPECT_EQ(index->search("新"), ids({"w"}));
        EXPECT_TRUE(shortIndexEntries(root).contains("同正 @ x"));
        RawDatabase raw(MailSearchIndex::shortIndexPath(root));
        EXPECT_EQ(raw.text("SELECT value FROM meta WHERE key = 'short_index_version';"), "4");

        // A later open finds it matching and complete.
        index.reset();
        index = MailSearchIndex::open(root);
        ASSERT_TRUE(index);
        EXPECT_TRUE(index->shortQueryIndexComplete());
        expectEqualToTheScan();
    }
}

// The short file goes with its main file when a location is no longer listed.
TEST(MailSearchIndex, PruningRemovesTheShortFileWithItsMainFile)
{
    const QString live = "/Volumes/留下";
    const QString gone = "/Volumes/删去";
    MailSearchIndex::open(live)->bulkInsert({row("a", "发票")});
    MailSearchIndex::open(gone)->bulkInsert({row("b", "合同")});
    ASSERT_TRUE(QFileInfo::exists(MailSearchIndex::shortIndexPath(gone)));
    MailSearchIndex::pruneOrphans({live});
    for (const QString& file : MailSearchIndex::databaseFiles(gone))
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
    EXPECT_TRUE(QFileInfo::exists(MailSearchIndex::databasePath(live)));
    EXPECT_TRUE(QFileInfo::exists(MailSearchIndex::shortIndexPath(live)));
    auto index = MailSearchIndex::open(live);
    EXPECT_TRUE(index->shortQueryIndexComplete());
    EXPECT_EQ(index->search("票"), ids({"a"}));
}

// A file whose short-query index has a column per field, as the previous
// version wrote it, complete and in use: it opens, answers every search as
// the rule does while its short-query index is built again in one column, and
// keeps its rows, trigram index and mappings throughout.
TEST(MailSearchIndex, AShortQueryIndexOfOneColumnPerFieldIsBuiltAgainInOneColumn)
{
    const QString root = "/Volumes/五列";
    const QString path = MailSearchIndex::databasePath(root);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    {
        RawDatabase raw(path);
        ASSERT_TRUE(raw.knowShortTokenizer());
        ASSERT_TRUE(raw.exec(
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);"
            "CREATE VIRTUAL TABLE email_fts USING fts5(record_id UNINDEXED, subject, sender, recipients,"
            " attachments, body, tokenize='trigram');"
            "CREATE TABLE record_map(record_id TEXT PRIMARY KEY, fts_rowid INTEGER NOT NULL);"
            "CREATE TABLE search_rows(fts_rowid INTEGER PRIMARY KEY, record_id TEXT);"
            "CREATE VIRTUAL TABLE email_short USING fts5(subject, sender, recipients, attachments, body,"
            " content='', detail=none, columnsize=0, tokenize='tarnwick_short');"
            "INSERT INTO email_short(email_short, rank) VALUES('automerge', 16);"
            "INSERT INTO email_fts(rowid, record_id, subject, sender, recipients, attachments, body) VALUES"
            " (1, 'invoice', '三月发票', '张三 <zhang@example.com>', 'Bob <bob@example.org>', '发票.pdf', '请查收 K'),"
            " (2, 'meeting', 'Meeting notes', 'Alice <alice@example.com>', '', '', '会议纪要全文'),"
            " (3, 'edge', '报销发', '票据 <x@y>', '', 'ab.txt', 'cd 正文'),"
            " (4, 'empty', '空正文', '', '', '', '');"
            "INSERT INTO record_map SELECT record_id, rowid FROM email_fts;"
            "INSERT INTO search_rows SELECT rowid, record_id FROM email_fts;"
            "INSERT INTO email_short(rowid, subject, sender, recipients, attachments, body)"
            " SELECT rowid, subject, sender, recipients, attachments, body FROM email_fts;"
            "INSERT INTO meta VALUES('record_map_built', '1'), ('extractor_version', '9'),"
            " ('short_index_version', '1'), ('short_index_filled_to', '9223372036854775807');"));
    }
    const struct {
        const char* query;
        QSet<QString> expected;
    } cases[] = {
        {"发票", ids({"invoice"})}, // "发" ends edge's subject, "票" starts its sender
        {"票", ids({"invoice", "edge"})},
        {"发票据", {}},
        {"k", ids({"invoice"})},
        {"@", ids({"invoice", "meeting", "edge"})},
        {"tc", {}}, // "ab.txt" then "cd 正文"
        {"纪要", ids({"meeting"})},
        {"notes", ids({"meeting"})},
        {"空", ids({"empty"})},
        {"zq", {}},
    };
    const auto expectEveryAnswer = [&](const MailSearchIndex& index) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.query);
            EXPECT_EQ(index.search(QString::fromUtf8(c.query)), c.expected);
            EXPECT_EQ(index.searchByScan(QString::fromUtf8(c.query)), c.expected);
        }
        EXPECT_EQ(index.indexedIDs(), ids({"invoice", "meeting", "edge", "empty"}));
        EXPECT_EQ(index.body("meeting"), QString("会议纪要全文"));
    };

    auto index = MailSearchIndex::open(root);
    ASSERT_TRUE(index);
    EXPECT_FALSE(index->shortQueryIndexComplete()) << "the old layout is never read";
    expectEveryAnswer(*index);
    EXPECT_TRUE(index->completeShortQueryIndex().valueOr(false));
    EXPECT_TRUE(index->shortQueryIndexComplete());
    expectEveryAnswer(*index);

    RawDatabase raw(path);
    ASSERT_TRUE(raw.knowShortTokenizer());
    EXPECT_EQ(raw.text("SELECT count(*) FROM sqlite_master WHERE name IN ('email_short', 'search_rows');"), "0");
    EXPECT_EQ(raw.text("SELECT count(*) FROM meta WHERE key IN ('short_index_version', 'short_index_filled_to');"), "0");
    EXPECT_EQ(raw.text("SELECT count(*) FROM email_fts;"), "4");
    EXPECT_EQ(raw.text("SELECT count(*) FROM record_map;"), "4");
    RawDatabase rawShort(MailSearchIndex::shortIndexPath(root));
    ASSERT_TRUE(rawShort.knowShortTokenizer());
    EXPECT_EQ(rawShort.text("SELECT value FROM meta WHERE key = 'short_index_version';"), "4");
    EXPECT_EQ(rawShort.text("SELECT group_concat(name) FROM pragma_table_info('email_short');"), "fields");
    EXPECT_EQ(rawShort.text("SELECT count(*) FROM search_rows;"), "4");
    const QSet<QString> entries = shortIndexEntries(root);
    EXPECT_TRUE(entries.contains("票据 @ edge"));
    EXPECT_FALSE(entries.contains("发票 @ edge"));

    // A later open keeps the new layout and its coverage.
    index.reset();
    index = MailSearchIndex::open(root);
    ASSERT_TRUE(index);
    EXPECT_TRUE(index->shortQueryIndexComplete());
    expectEveryAnswer(*index);
}

// The short-query index holds the fields of a row in one text: a query whose
// characters stand at the end of one field and the start of the next is no
// match, whichever two fields they are, and an empty field in between
// changes nothing.
TEST(MailSearchIndex, AShortQueryNeverSpansTwoFields)
{
    auto index = MailSearchIndex::open("/Volumes/字段边界");
    ASSERT_TRUE(index);
    index->bulkInsert({
        row("subject-sender", "报销发", "", "票据"),
        row("sender-recipients", "", "", "Ann <a@b.cX", "Yd <y@z>"),
        row("recipients-attachments", "", "", "", "团队<t@u>合", "同.pdf"),
        row("attachments-body", "", "请查收", "", "", "计划.doc"),
        row("across-an-empty-field", "会", "", "", "议", ""),
        row("body-alone", "", "正文末尾Q"),
        row("next-row", "R开头"),
    });
    ASSERT_TRUE(index->shortQueryIndexComplete());
    const struct {
        const char* query;
        QSet<QString> expected;
    } cases[] = {
        {"发票", {}},
        {"发", ids({"subject-sender"})},
        {"票", ids({"subject-sender"})},
        {"xy", {}},
        {"XY", {}},
        {"cx", ids({"sender-recipients"})},
        {"合同", {}},
        {"合", ids({"recipients-attachments"})},
        {"c请", {}},
        {"会议", {}},
        {"qr", {}},
        {"Q", ids({"body-alone"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(index->search(QString::fromUtf8(c.query)), c.expected);
        EXPECT_EQ(index->searchByScan(QString::fromUtf8(c.query)), c.expected);
    }
}

// A character beyond ASCII gets a token of its own only where it starts no
// pair of characters in the row; elsewhere a prefix search over its pairs
// finds it. Either way a query of that one character finds exactly its rows,
// and deleting a row takes every one of its tokens with it.
TEST(MailSearchIndex, AOneCharacterQueryFindsItsCharacterWhereverItStands)
{
    auto index = MailSearchIndex::open("/Volumes/单字");
    ASSERT_TRUE(index);
    index->bulkInsert({
        row("alone", "账"),
        row("field-end", "本月的账", "", "", "", "清单.pdf"),
        row("before-a-space", "", "账 已结清"),
        row("field-start", "", "", "账单 <a@b>"),
        row("middle", "", "请核对账目"),
        row("end-and-pair", "对账", "账户余额"),
        row("emoji-end", "好消息😀"),
        row("quote", "说\"好\""),
        row("neither", "发票", "合同正文"),
        row("deleted", "", "只在这里的账"),
    });
    index->deleteRecord("deleted");
    ASSERT_TRUE(index->shortQueryIndexComplete());
    const struct {
        const char* query;
        QSet<QString> expected;
    } cases[] = {
        {"账", ids({"alone", "field-end", "before-a-space", "field-start", "middle", "end-and-pair"})},
        {"😀", ids({"emoji-end"})},
        {"息", ids({"emoji-end"})},
        {"\"", ids({"quote"})},
        {"好", ids({"emoji-end", "quote"})},
        {"单", ids({"field-start", "field-end"})},
        {"只", {}},
        {"账单", ids({"field-start"})},
        {"a", ids({"field-start"})},
        {"鲸", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(index->search(QString::fromUtf8(c.query)), c.expected);
        EXPECT_EQ(index->searchByScan(QString::fromUtf8(c.query)), c.expected);
    }
}

// A long body whose pairs are nearly all different: the tokens of one text
// are many times what the indexer first makes room for, and the texts after
// it start afresh.
TEST(MailSearchIndex, EveryPairOfALongBodyIsFoundAndTheNextTextsStartAfresh)
{
    auto index = MailSearchIndex::open("/Volumes/长文");
    ASSERT_TRUE(index);
    QString body;
    quint32 state = 20261215;
    for (int i = 0; i < 120000; ++i) {
        state = state * 1103515245u + 12345u;
        body += QChar(char16_t(0x4E00 + (state >> 8) % 20000));
    }
    const QString tail = body.right(2);
    index->bulkInsert({row("long", "", body), row("after", "", tail + QStringLiteral(" あ")), row("other", "", "ok")});
    ASSERT_TRUE(index->shortQueryIndexComplete());
    for (const qsizetype at : {qsizetype(0), qsizetype(777), qsizetype(60001), qsizetype(119998)}) {
        const QString pair = body.mid(at, 2);
        SCOPED_TRACE(at);
        EXPECT_TRUE(index->search(pair).contains(QStringLiteral("long")));
        EXPECT_EQ(index->search(pair), index->searchByScan(pair));
        EXPECT_EQ(index->search(pair.left(1)), index->searchByScan(pair.left(1)));
    }
    EXPECT_EQ(index->search(tail), ids({"long", "after"}));
    EXPECT_EQ(index->search(QStringLiteral("あ")), ids({"after"}));
    EXPECT_EQ(index->search(QStringLiteral("ok")), ids({"other"}));
}

TEST(MailSearchIndex, OpeningWaitsForAnotherConnectionHoldingTheLock)
{
    // A library load and a body-text repair open one new file at once: the
    // second must wait for the first instead of failing to open.
    QTemporaryDir root;
    const QString path = MailSearchIndex::databasePath(root.path());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    RawDatabase other(path);
    ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE; CREATE TABLE IF NOT EXISTS held(x);"));
    std::thread release([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.exec("COMMIT;");
    });
    const std::unique_ptr<MailSearchIndex> index = MailSearchIndex::open(root.path());
    release.join();
    ASSERT_NE(index, nullptr);
    index->bulkInsert({row("a", "Quarterly report")});
    EXPECT_EQ(index->search(QStringLiteral("Quarterly")), ids({"a"}));
}

// A newer query replaces a running one: the stop reaches the statement the
// search runs (here a scan of every row), which ends at once instead of
// reading every row, and the answer is "stopped", never the rows found so far.
TEST(MailSearchIndex, AStoppedSearchEndsTheStatementItRuns)
{
    QTemporaryDir root;
    const std::unique_ptr<MailSearchIndex> index = MailSearchIndex::open(root.path());
    ASSERT_NE(index, nullptr);
    QList<Row> rows;
    for (int i = 0; i < 4000; ++i)
        rows << row(QString::number(i), QStringLiteral("subject %1").arg(i), QString(2000, QChar(u'a' + i % 25)));
    index->bulkInsert(rows);
    // A NUL in the query takes the scan of every row.
    const QString scanned = QStringLiteral("zz") + QChar(0) + QStringLiteral("zz");
    const auto fastest = [&](const Tasks::Control& control, bool expectStopped) {
        qint64 best = std::numeric_limits<qint64>::max();
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer timer;
            timer.start();
            const Tasks::Stoppable<QSet<QString>> answer = index->search(scanned, control);
            best = std::min(best, timer.nsecsElapsed());
            EXPECT_EQ(answer.wasStopped(), expectStopped);
        }
        return best;
    };
    const qint64 whole = fastest({}, false);
    std::stop_source stop;
    stop.request_stop();
    const qint64 stopped = fastest({stop.get_token()}, true);
    // Both measured here, side by side: the stopped search reads a sliver.
    EXPECT_LT(stopped * 4, whole) << "stopped " << stopped << " ns, whole " << whole << " ns";
}

// Two objects on one location write at once, as a rebuild and a deletion do:
// neither waits for the other for good, and the short-query index stays in
// step with every write of both.
TEST(MailSearchIndex, TwoWritersOnOneLocationKeepTheShortQueryIndexInStep)
{
    const QString root = "/Volumes/两个写入";
    auto first = MailSearchIndex::open(root);
    auto second = MailSearchIndex::open(root);
    ASSERT_TRUE(first && second);
    std::thread inserting([&] {
        for (int batch = 0; batch < 20; ++batch) {
            QList<Row> rows;
            for (int at = 0; at < 20; ++at)
                rows.append(row(QString("a%1-%2").arg(batch).arg(at), QString("发票%1").arg(at), "合同正文"));
            first->bulkInsert(rows);
        }
    });
    for (int batch = 0; batch < 20; ++batch) {
        second->bulkInsert({row(QString("b%1").arg(batch), "会议纪要", "报销")});
        second->deleteRecord(QString("a%1-3").arg(batch / 2));
    }
    inserting.join();
    for (MailSearchIndex* index : {first.get(), second.get()}) {
        EXPECT_TRUE(index->shortQueryIndexComplete());
        for (const char* query : {"票", "发票3", "合同", "会", "报销", "纪要", "1"}) {
            SCOPED_TRACE(query);
            EXPECT_EQ(index->search(QString::fromUtf8(query)), index->searchByScan(QString::fromUtf8(query)));
        }
    }
    EXPECT_EQ(first->search("会议").size(), 20);
}

// A query longer than three characters is a match only where a field holds
// its whole text: holding every trigram somewhere, in another order or across
// two fields, is no match.
TEST(MailSearchIndex, ALongerQueryNeedsItsWholeTextNotOnlyItsTrigrams)
{
    auto index = MailSearchIndex::open("/Volumes/三字组");
    ASSERT_TRUE(index);
    index->bulkInsert({row("apart", "pleas tease", "发票合 合同"), row("fields", "plea", "", "sease"),
                       row("case", "PLEASE note", "发票合同"), row("kelvin", "\u212Aelvin scale"),
                       row("literal", "50%_off now", "a\\b"), row("near", "50% off", "ab")});
    const struct {
        const char* query;
        QSet<QString> expected;
    } cases[] = {
        {"please", ids({"case"})}, // "apart" holds ple, lea, eas and ase, but not "please"
        {"Please Note", ids({"case"})}, // ASCII letters in any case
        {"发票合同", ids({"case"})}, // "apart" holds every trigram but not the text
        {"kelvin", {}}, // LIKE folds ASCII only; the trigram index folds the Kelvin sign
        {"\u212Aelvin", ids({"kelvin"})},
        {"50%_off", ids({"literal"})}, // "%" and "_" taken literally
        {"a\\b", ids({"literal"})},
        {"plea sease", {}}, // never across two fields
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(index->search(QString::fromUtf8(c.query)), c.expected);
        EXPECT_EQ(index->searchByScan(QString::fromUtf8(c.query)), c.expected);
    }
}

// A location's search database is costly to fill again (every message's body
// is read anew), so a file of the layout written until now is opened as it is:
// its rows stay and are found by queries of every length, and its trigram
// table is left as it was made.
TEST(MailSearchIndex, ADatabaseOfTheCurrentLayoutIsUsedAsItIs)
{
    const QString root = "/Volumes/现有库";
    const QString path = MailSearchIndex::databasePath(root);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    const char* const trigramTable = "CREATE VIRTUAL TABLE email_fts USING fts5(\n"
                                     "    record_id UNINDEXED, subject, sender, recipients, attachments, body,\n"
                                     "    tokenize='trigram'\n"
                                     ")";
    {
        RawDatabase raw(path);
        ASSERT_TRUE(raw.exec("PRAGMA journal_mode=WAL;"
                             "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);"
                             "CREATE TABLE record_map(record_id TEXT PRIMARY KEY, fts_rowid INTEGER NOT NULL);"
                             "INSERT INTO meta VALUES('record_map_built', '1'), ('extractor_version', '9'),"
                             " ('search_file_id', 'A1B2C3');"));
        ASSERT_TRUE(raw.exec(trigramTable));
        ASSERT_TRUE(raw.exec("INSERT INTO email_fts(rowid, record_id, subject, sender, body) VALUES"
                             " (1, 'a', '三月发票', 'ann@example.com', '会议纪要全文'),"
                             " (2, 'b', 'Budget', 'bob@example.com', 'quarterly report');"
                             "INSERT INTO record_map VALUES('a', 1), ('b', 2);"));
    }
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        auto index = MailSearchIndex::open(root);
        ASSERT_TRUE(index);
        EXPECT_EQ(index->indexedIDs(), ids({"a", "b"}));
        EXPECT_EQ(index->body("a"), QString("会议纪要全文"));
        const struct {
            const char* query;
            QSet<QString> expected;
        } cases[] = {
            {"票", ids({"a"})},
            {"会议", ids({"a"})},
            {"纪要全文", ids({"a"})},
            {"q", ids({"b"})},
            {"bu", ids({"b"})},
            {"BUDGET", ids({"b"})},
            {"example.com", ids({"a", "b"})},
            {"quarterly report", ids({"b"})},
        };
        for (const auto& c : cases)
            EXPECT_EQ(index->search(QString::fromUtf8(c.query)), c.expected) << c.query;
    }
    RawDatabase raw(path);
    EXPECT_EQ(raw.text("SELECT sql FROM sqlite_master WHERE name = 'email_fts';"), QString(trigramTable));
}
