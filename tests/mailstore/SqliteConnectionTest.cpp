#include "mailstore/SqliteConnection.h"

#include "mailstore/SqliteStatement.h"

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sqlite3.h>

namespace {

constexpr int readWrite = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// Whether a second writer can take the file's exclusive lock now; it cannot
// while a connection that holds it is still open. The probe is a bare handle,
// so that it does not rely on the type under test.
bool lockIsFree(const QByteArray& path)
{
    sqlite3* probe = nullptr;
    bool free = false;
    if (sqlite3_open_v2(path.constData(), &probe, readWrite, nullptr) == SQLITE_OK)
        free = sqlite3_exec(probe, "BEGIN EXCLUSIVE; ROLLBACK;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(probe);
    return free;
}

SqliteConnection holdingTheLock(const QByteArray& path)
{
    SqliteConnection connection;
    EXPECT_EQ(connection.open(path.constData(), readWrite), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(connection.get(), "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    return connection;
}

} // namespace

// Wherever a connection's handle goes (out of scope, into another owner, over
// one already open, reopened, past a statement left open), it is closed once:
// the file's lock stays held while an owner still has it, and is free after.
TEST(SqliteConnection, ClosesItsHandleOnceWhereverItEndsUp)
{
    struct Case {
        const char* name;
        std::function<void(const QByteArray& first, const QByteArray& second)> run;
    };
    const Case cases[] = {
        {"goes out of scope",
         [](const QByteArray& first, const QByteArray&) {
             {
                 const SqliteConnection connection = holdingTheLock(first);
                 EXPECT_FALSE(lockIsFree(first));
             }
             EXPECT_TRUE(lockIsFree(first));
         }},
        {"moved into another owner",
         [](const QByteArray& first, const QByteArray&) {
             std::optional<SqliteConnection> kept;
             {
                 SqliteConnection moved = holdingTheLock(first);
                 sqlite3* const handle = moved.get();
                 kept.emplace(std::move(moved));
                 EXPECT_FALSE(moved);
                 EXPECT_EQ(kept->get(), handle);
             }
             EXPECT_FALSE(lockIsFree(first));
             kept.reset();
             EXPECT_TRUE(lockIsFree(first));
         }},
        {"moved over an open one",
         [](const QByteArray& first, const QByteArray& second) {
             SqliteConnection target = holdingTheLock(first);
             {
                 SqliteConnection source = holdingTheLock(second);
                 target = std::move(source);
                 EXPECT_FALSE(source);
             }
             EXPECT_TRUE(lockIsFree(first));
             EXPECT_FALSE(lockIsFree(second));
             target.reset();
             EXPECT_FALSE(target);
             EXPECT_TRUE(lockIsFree(second));
         }},
        {"opened again on another file",
         [](const QByteArray& first, const QByteArray& second) {
             SqliteConnection connection = holdingTheLock(first);
             EXPECT_EQ(connection.open(second.constData(), readWrite), SQLITE_OK);
             EXPECT_TRUE(lockIsFree(first));
         }},
        {"outlived by a statement",
         [](const QByteArray& first, const QByteArray&) {
             std::optional<SqliteStatement> statement;
             {
                 const SqliteConnection connection = holdingTheLock(first);
                 statement.emplace(connection.get(), "SELECT 1;");
                 ASSERT_TRUE(*statement);
             }
             EXPECT_FALSE(lockIsFree(first));
             statement.reset();
             EXPECT_TRUE(lockIsFree(first));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        c.run(QFile::encodeName(folder.filePath(QStringLiteral("first.sqlite"))),
              QFile::encodeName(folder.filePath(QStringLiteral("second.sqlite"))));
    }
}

// A connection that failed to open is held all the same, so that the caller
// can say why before it goes.
TEST(SqliteConnection, KeepsAFailedOpenForItsErrorText)
{
    const QTemporaryDir folder;
    SqliteConnection connection;
    const QByteArray missing = QFile::encodeName(folder.filePath(QStringLiteral("no-folder/index.sqlite")));
    EXPECT_EQ(connection.open(missing.constData(), SQLITE_OPEN_READONLY), SQLITE_CANTOPEN);
    ASSERT_TRUE(connection);
    EXPECT_STREQ(sqlite3_errmsg(connection.get()), "unable to open database file");
}
