// The search statement served from the trigram index must give exactly the
// results of the plain five-term LIKE statement, on every query.
#include "archive/MailSearchIndex.h"

#include <QFile>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <random>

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
// both cases, LIKE wildcards and the escape character, quotes, and letters
// whose Unicode case folding differs from ASCII-only LIKE.
const QString alphabet = QString::fromUtf8("发票合同大学武汉中国会议通知abcABCxyzXYZ019 %_\\\"'.@-ÉéÄäΣσςK\u212Aİı");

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

    QStringList queries = {"大学", "发票", "50%", "a_b", "\\", "\\%", "%_", "\"\"", "ABC", "abc", "Σσς", "K", "KKK",
                           "ı", "İı", "i̇", " 会议 ", "中国会"};
    for (int i = 0; i < 1500; ++i) {
        const MailSearchIndex::Row& source = rows.at(generate.pick(static_cast<int>(rows.size())));
        const QString columns[] = {source.subject, source.sender, source.recipients, source.attachments, source.body};
        queries.append(generate.pieceOf(columns[generate.pick(5)]));
        queries.append(generate.text(6));
    }

    const QString path = MailSearchIndex::databasePath(root);
    int withHits = 0;
    int indexedQueries = 0;
    for (const QString& query : queries) {
        SCOPED_TRACE(query.toStdString());
        const QSet<QString> expected = literalSearch(path, query);
        ASSERT_EQ(index->search(query), expected);
        withHits += expected.isEmpty() ? 0 : 1;
        indexedQueries += query.trimmed().toUcs4().size() >= 3 ? 1 : 0;
    }
    // The data must exercise both paths, with hits and misses.
    EXPECT_GT(withHits, 1000);
    EXPECT_LT(withHits, static_cast<int>(queries.size()));
    EXPECT_GT(indexedQueries, 1000);
}
