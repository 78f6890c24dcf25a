#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>

// A stand-in for "/usr/bin/sqlite3" for failure paths: a small script that
// records its arguments and standard input, sleeps, prints canned output and
// error text, and exits with a chosen status. Installed for the lifetime of
// the object (the reader's shell path and, optionally, a short deadline).
namespace Fixtures {

struct FakeShellBehaviour {
    double sleepSeconds = 0;
    QByteArray standardOutput;
    QByteArray standardOutputBeforeSleep; // printed (and flushed) before the sleep
    QByteArray standardError;
    int exitStatus = 0;
};

class FakeSqliteShell {
public:
    explicit FakeSqliteShell(const FakeShellBehaviour& behaviour);
    ~FakeSqliteShell();
    FakeSqliteShell(const FakeSqliteShell&) = delete;
    FakeSqliteShell& operator=(const FakeSqliteShell&) = delete;

    // Timed runs give up after this (restored on destruction).
    void setDeadline(std::chrono::milliseconds deadline);
    // Pipe runs give up after this (restored on destruction).
    void setPipedDeadline(std::chrono::milliseconds deadline);

    QString path() const;
    // The arguments of each run so far.
    QList<QStringList> recordedArguments() const;
    // What each run read on standard input.
    QList<QByteArray> recordedStandardInput() const;

private:
    QTemporaryDir folder_;
};

// Points the reader at a shell that does not exist, so launching fails.
class MissingSqliteShell {
public:
    MissingSqliteShell();
    ~MissingSqliteShell();
    MissingSqliteShell(const MissingSqliteShell&) = delete;
    MissingSqliteShell& operator=(const MissingSqliteShell&) = delete;
};

} // namespace Fixtures
