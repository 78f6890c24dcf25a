// The search statement served from the trigram index must give exactly the
// results of the plain five-term LIKE statement, on every query.
#include "archive/MailSearchIndex.h"

#include <QFile>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <random>
#include <stop_token>

namespace {

// The literal statement, run on a connection of the test's own.
QSet<QString> literalSearch(const QString& databasePath, const QString& query)
{
    QSet<QString> result;
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return result;
    QString escaped = trimmed;
    escaped.replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_");
    const QByteArray pattern = ("%" + escaped + "%").toUtf8();
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT record_id FROM email_fts WHERE\n"
                       "  subject LIKE ?1 ESCAPE '\\' OR sender LIKE ?1 ESCAPE '\\' OR\n"
                       "  recipients LIKE ?1 ESCAPE '\\' OR attachments LIKE ?1 ESCAPE '\\' OR\n"
                       "  body LIKE ?1 ESCAPE '\\';",
                       -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, pattern.constData(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(statement) == SQLITE_ROW)
        result.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}

// A small alphabet so that generated queries hit often: Chinese, ASCII in
// both cases, LIKE wildcards and the escape character, quotes, a character beyond the
// first plane (its halves also stand alone), and letters whose Unicode case folding differs from ASCII-only LIKE (the
// Kelvin sign and the long s fold to ASCII "k" and "s" in the trigram index).
const QString alphabet =
    QString::fromUtf8("发票合同大学武汉中国会议通知abcABCxyzXYZ019kKsS %_\\\"'.@-ÉéÄäΣσςK\u212Aİıſß\u1E9E😀");

class Generator {
public:
    explicit Generator(unsigned seed) : engine(seed) {}

    QString text(int maxLength)
    {
        const int length = pick(maxLength + 1);
        QString result;
        for (int i = 0; i < length; ++i)
            result.append(alphabet.at(pick(static_cast<int>(alphabet.size()))));
        return result;
    }

    // A piece of a stored text with ASCII letters' case flipped at random.
    QString pieceOf(const QString& source)
    {
        if (source.isEmpty())
            return text(6);
        const int start = pick(static_cast<int>(source.size()));
        const int length = 1 + pick(8);
        QString piece = source.mid(start, length);
        for (QChar& c : piece) {
            if (c.unicode() < 128 && c.isLetter() && pick(2) == 0)
                c = c.isUpper() ? c.toLower() : c.toUpper();
        }
        return piece;
    }

    int pick(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(engine); }

private:
    std::mt19937 engine;
};

struct QueryCounts {
    int withHits = 0;
    int shortQueries = 0;
    int indexed = 0;
};

QueryCounts expectEqualToTheRule(const MailSearchIndex& index, const QString& path, const QStringList& queries)
{
    QueryCounts counts;
    for (const QString& query : queries) {
        SCOPED_TRACE(query.toStdString());
        const QSet<QString> expected = literalSearch(path, query);
        const QSet<QString> found = index.search(query);
        EXPECT_EQ(found, expected);
        if (found != expected)
            break;
        counts.withHits += expected.isEmpty() ? 0 : 1;
        const qsizetype length = query.trimmed().toUcs4().size();
        counts.shortQueries += length == 1 || length == 2 ? 1 : 0;
        counts.indexed += length >= 3 ? 1 : 0;
    }
    return counts;
}

QStringList generatedQueries(Generator& generate, const QList<MailSearchIndex::Row>& rows, int count)
{
    QStringList queries = {"大学", "发票", "50%", "a_b", "\\", "\\%", "%_", "\"\"", "ABC", "abc", "Σσς", "K", "KKK",
                           "ı", "İı", "i̇", " 会议 ", "中国会", "发", "k", "K", "\u212A", "s", "S", "ſ", "ask", "SK",
                           "x\u212A", "ſs", "%", "_", "\"", "😀", "😀发", "ß", "\u1E9E"};
    for (int i = 0; i < count; ++i) {
        const MailSearchIndex::Row& source = rows.at(generate.pick(static_cast<int>(rows.size())));
        const QString columns[] = {source.subject, source.sender, source.recipients, source.attachments, source.body};
        queries.append(generate.pieceOf(columns[generate.pick(5)]));
        queries.append(generate.text(6));
        queries.append(generate.text(2));
    }
    return queries;
}

} // namespace

TEST(MailSearchIndexEquivalence, IndexedSearchEqualsTheLiteralStatementOnGeneratedData)
{
    const QString root = "/Volumes/等价";
    auto index = MailSearchIndex::open(root);
    ASSERT_TRUE(index);
    Generator generate(20240601);
    QList<MailSearchIndex::Row> rows;
    for (int i = 0; i < 400; ++i) {
        rows.append({QString("id-%1").arg(i), generate.text(30), generate.text(20), generate.text(20),
                     generate.text(20), generate.text(160)});
    }
    index->bulkInsert(rows);
    ASSERT_TRUE(index->shortQueryIndexComplete());

    const QStringList queries = generatedQueries(generate, rows, 1500);
    const QString path = MailSearchIndex::databasePath(root);
    const QueryCounts counts = expectEqualToTheRule(*index, path, queries);
    // The data must exercise every path, with hits and misses.
    EXPECT_GT(counts.withHits, 1000);
    EXPECT_LT(counts.withHits, static_cast<int>(queries.size()));
    EXPECT_GT(counts.indexed, 1000);
    EXPECT_GT(counts.shortQueries, 1500);

    // Deleting, replacing and clearing rows keeps every answer equal too.
    for (int i = 0; i < 400; i += 3)
        index->deleteRecord(QString("id-%1").arg(i));
    QList<MailSearchIndex::Row> replacements;
    for (int i = 1; i < 400; i += 7)
        replacements.append({QString("id-%1").arg(i), generate.text(30), "", "", "", generate.text(80)});
    index->bulkInsert(replacements);
    ASSERT_TRUE(index->shortQueryIndexComplete());
    expectEqualToTheRule(*index, path, generatedQueries(generate, rows, 300));

    index->removeAll();
    index->bulkInsert(rows.mid(0, 50));
    expectEqualToTheRule(*index, path, generatedQueries(generate, rows.mid(0, 50), 200));
}

TEST(MailSearchIndexEquivalence, AnIncompleteShortQueryIndexIsNotUsedWhileItIsFilled)
{
    const QString root = "/Volumes/补建";
    const QString path = MailSearchIndex::databasePath(root);
    Generator generate(7);
    QList<MailSearchIndex::Row> rows;
    for (int i = 0; i < 4100; ++i)
        rows.append({QString("r%1").arg(i), generate.text(12), generate.text(8), "", "", generate.text(20)});
    {
        auto index = MailSearchIndex::open(root);
        index->bulkInsert(rows);
    }
    {
        // The database as an older version left it: no short-query index.
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        ASSERT_EQ(sqlite3_exec(db, "DELETE FROM meta WHERE key LIKE 'short_index%';", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    auto index = MailSearchIndex::open(root);
    ASSERT_TRUE(index);
    EXPECT_FALSE(index->shortQueryIndexComplete());
    const QStringList queries = generatedQueries(generate, rows, 60);
    expectEqualToTheRule(*index, path, queries);

    // Stopped after its first transaction; rows come and go meanwhile, both
    // in the part already covered and beyond it.
    std::stop_source stop;
    EXPECT_TRUE(index->completeShortQueryIndex(Tasks::Control{stop.get_token(), [&](qint64 done, qint64 total) {
        EXPECT_EQ(total, 4100);
        EXPECT_GT(done, 0);
        stop.request_stop();
    }}).wasStopped());
    EXPECT_FALSE(index->shortQueryIndexComplete());
    index->deleteRecord("r1");
    index->deleteRecord("r4099");
    index->bulkInsert({{"r5", "替换", "", "", "", "新正文 K"}, {"new", "新邮件 ſ", "", "", "", ""}});
    expectEqualToTheRule(*index, path, queries);

    const Tasks::Stoppable<bool> completed = index->completeShortQueryIndex();
    ASSERT_FALSE(completed.wasStopped());
    EXPECT_TRUE(*completed);
    EXPECT_TRUE(index->shortQueryIndexComplete());
    expectEqualToTheRule(*index, path, queries + QStringList{"替换", "新", "K", "ſ", "r1"});
}
