#include "mailstore/SqliteConnection.h"

#include <sqlite3.h>

#include <utility>

SqliteConnection::~SqliteConnection()
{
    reset();
}

SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr))
{
}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept
{
    reset(std::exchange(other.m_handle, nullptr));
    return *this;
}

int SqliteConnection::open(const char* path, int flags)
{
    reset();
    return sqlite3_open_v2(path, &m_handle, flags, nullptr);
}

void SqliteConnection::reset(sqlite3* handle)
{
    // The v2 close never fails: with a statement still open the connection
    // goes as soon as that statement is finalized.
    sqlite3_close_v2(std::exchange(m_handle, handle));
}
