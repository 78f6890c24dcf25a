#pragma once

#include <sqlite3.h>

// A prepared statement that is finalized when it goes. Prepared on a null
// connection, or from SQL that does not prepare, it holds nothing and reads
// false. Finish it (or let it go) before the connection is closed: a
// connection with a statement left open does not close.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, const char* sql)
    {
        if (db && sqlite3_prepare_v2(db, sql, -1, &m_handle, nullptr) != SQLITE_OK) {
            sqlite3_finalize(m_handle);
            m_handle = nullptr;
        }
    }
    ~SqliteStatement() { sqlite3_finalize(m_handle); }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    explicit operator bool() const { return m_handle != nullptr; }
    sqlite3_stmt* get() const { return m_handle; }
    void reset()
    {
        sqlite3_reset(m_handle);
        sqlite3_clear_bindings(m_handle);
    }
    void finish()
    {
        sqlite3_finalize(m_handle);
        m_handle = nullptr;
    }

private:
    sqlite3_stmt* m_handle = nullptr;
};
