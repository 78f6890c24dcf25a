/*
 * Puts a generated shell script in place of the sqlite3 program that the mail index reader
 * launches, so tests can drive slow or failing runs. The canned replies lie in files of a
 * temporary folder and the script copies them out, while each run leaves its arguments and
 * standard input in a subfolder that the recorded methods read back. The path and deadlines are
 * overrides held by IndexShell, not by the object, so two fakes alive together would overwrite
 * each other's.
 */
#include "support/FakeSqliteShell.h"

#include "mailstore/IndexQueryRunners.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace Fixtures {

namespace {

void writeOrThrow(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error(("FakeSqliteShell: cannot write " + path).toStdString());
}

QByteArray shellQuoted(const QString& text)
{
    // A single quote cannot stand inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    QByteArray bytes = text.toUtf8();
    bytes.replace('\'', "'\\''");
    return '\'' + bytes + '\'';
}

} // namespace

FakeSqliteShell::FakeSqliteShell(const FakeShellBehaviour& behaviour)
{
    if (!folder_.isValid())
        throw std::runtime_error("FakeSqliteShell: no temporary folder");
    const QString dir = folder_.path();
    writeOrThrow(dir + QStringLiteral("/stdout"), behaviour.standardOutput);
    writeOrThrow(dir + QStringLiteral("/stdout-early"), behaviour.standardOutputBeforeSleep);
    writeOrThrow(dir + QStringLiteral("/stderr"), behaviour.standardError);
    QDir().mkpath(dir + QStringLiteral("/runs"));
    const QByteArray d = shellQuoted(dir);
    // Runs are told apart by process id, $$. The arguments get their final name only after
    // standard input has been read to its end, so once a run's .args file is listed, its .stdin
    // file is complete too.
    QByteArray script = "#!/bin/sh\n"
                        "run=" + d + "/runs/$$\n"
                        "printf '%s\\0' \"$@\" > \"$run.args.tmp\"\n"
                        "cat > \"$run.stdin\"\n"
                        "mv \"$run.args.tmp\" \"$run.args\"\n";
    script += "cat " + d + "/stdout-early\n";
    if (behaviour.sleepSeconds > 0) {
        const QByteArray seconds = QByteArray::number(behaviour.sleepSeconds, 'f', 3);
        // exec, so a terminate request reaches the sleeping process itself.
        if (behaviour.standardOutput.isEmpty() && behaviour.standardError.isEmpty() && behaviour.exitStatus == 0)
            script += "exec sleep " + seconds + "\n";
        script += "sleep " + seconds + "\n";
    }
    script += "cat " + d + "/stdout\n"
              "cat " + d + "/stderr >&2\n"
              "exit " + QByteArray::number(behaviour.exitStatus) + "\n";
    const QString scriptPath = path();
    writeOrThrow(scriptPath, script);
    QFile::setPermissions(scriptPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    MailDataScanner::IndexShell::setShellPathOverride(scriptPath);
}

FakeSqliteShell::~FakeSqliteShell()
{
    // An override left behind would reach the tests that run next, so the deadlines are reset even
    // when the test set none.
    MailDataScanner::IndexShell::setShellPathOverride(QString());
    MailDataScanner::IndexShell::setDeadlineOverride(std::chrono::milliseconds(0));
    MailDataScanner::IndexShell::setPipedDeadlineOverride(std::chrono::milliseconds(0));
}

void FakeSqliteShell::setDeadline(std::chrono::milliseconds deadline)
{
    MailDataScanner::IndexShell::setDeadlineOverride(deadline);
}

void FakeSqliteShell::setPipedDeadline(std::chrono::milliseconds deadline)
{
    MailDataScanner::IndexShell::setPipedDeadlineOverride(deadline);
}

QString FakeSqliteShell::path() const
{
    return folder_.path() + QStringLiteral("/sqlite3");
}

QList<QStringList> FakeSqliteShell::recordedArguments() const
{
    QList<QStringList> runs;
    QDir runsDir(folder_.path() + QStringLiteral("/runs"));
    for (const QFileInfo& info : runsDir.entryInfoList({QStringLiteral("*.args")}, QDir::Files, QDir::Time | QDir::Reversed)) {
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Each argument ends in a NUL, so the last one is cut before splitting: a, NUL, b, NUL
        // gives two entries and not a third, empty one.
        QString text = QString::fromUtf8(file.readAll());
        if (text.endsWith(QChar(u'\0')))
            text.chop(1);
        runs << text.split(QChar(u'\0'));
    }
    return runs;
}

QList<QByteArray> FakeSqliteShell::recordedStandardInput() const
{
    QList<QByteArray> inputs;
    QDir runsDir(folder_.path() + QStringLiteral("/runs"));
    for (const QFileInfo& info : runsDir.entryInfoList({QStringLiteral("*.stdin")}, QDir::Files, QDir::Time | QDir::Reversed)) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            inputs << file.readAll();
    }
    return inputs;
}

MissingSqliteShell::MissingSqliteShell()
{
    MailDataScanner::IndexShell::setShellPathOverride(QStringLiteral("/nonexistent/tarnwick-test/sqlite3"));
}

MissingSqliteShell::~MissingSqliteShell()
{
    MailDataScanner::IndexShell::setShellPathOverride(QString());
}

} // namespace Fixtures
