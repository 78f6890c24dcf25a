#pragma once

struct sqlite3;

// A connection that is closed when it goes, on every return. Declare it
// before the statements prepared on it, so that they are finalized first and
// the connection closes at once; one closed while a statement is still open
// lingers until that statement is finalized.
class SqliteConnection {
public:
    SqliteConnection() = default;
    explicit SqliteConnection(sqlite3* handle)
        : m_handle(handle)
    {
    }
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;
    SqliteConnection(SqliteConnection&& other) noexcept;
    SqliteConnection& operator=(SqliteConnection&& other) noexcept;

    // Closes what it held and opens path with SQLite's open flags. A
    // connection that failed to open is kept all the same: its error text
    // says why.
    int open(const char* path, int flags);

    explicit operator bool() const { return m_handle != nullptr; }
    sqlite3* get() const { return m_handle; }

    // Closes what it held and holds handle instead.
    void reset(sqlite3* handle = nullptr);

private:
    sqlite3* m_handle = nullptr;
};
