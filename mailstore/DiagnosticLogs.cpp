/*
 * Writes timestamped lines to two log files and tagged lines to standard output. Both logs build
 * their entry first, find the folder, then write under one shared mutex, and fall back to
 * printLine when the write fails. Without a log folder the message is dropped with no fallback.
 */
#include "mailstore/DiagnosticLogs.h"

#include "platform/WholeFileWrite.h"
#include "records/CorvaneAppSupport.h"
#include "records/CorvaneLogs.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <mutex>

namespace MailDataScanner {

namespace {

// Lines of concurrent writers must not interleave inside one log file.
std::mutex logMutex;

// The folder of the logs, created when missing; empty when it cannot be had.
QString logFolder()
{
    try {
        return CorvaneAppSupport::logDirectory(true);
    } catch (const CorvaneAppSupport::AppSupportError&) {
        return {};
    }
}

// The time is UTC and is taken before the lock, so under contention neighbouring lines may be
// slightly out of time order.
QByteArray entryBytes(const QString& message)
{
    const QString time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    return (QLatin1Char('[') + time + QStringLiteral("] ") + message + QLatin1Char('\n')).toUtf8();
}

// writeWholeFile gives back an error value, so an empty result means success.
bool writeWhole(const QString& path, const QByteArray& bytes)
{
    return !Platform::writeWholeFile(path, bytes);
}

} // namespace

void printLine(const QString& line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    // The line and its break go out in a single call, since separate writes could let another
    // thread's text in between.
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void debugLog(const QString& message)
{
    const QByteArray bytes = entryBytes(message);
    const QString folder = logFolder();
    if (folder.isEmpty())
        return;
    bool written = false;
    {
        std::lock_guard lock(logMutex);
        if (QDir().mkpath(folder)) {
            const QString path = folder + QStringLiteral("/trash-plan-debug.log");
            // A missing file counts as notOpened, so it is created with this entry as its first
            // line. An existing file that will not open takes the same road. After a failed append
            // the file is not rewritten, which keeps its earlier lines.
            switch (QFileInfo::exists(path) ? LogFile::appendToExisting(path, bytes) : LogFile::Appended::notOpened) {
            case LogFile::Appended::written:
                written = true;
                break;
            case LogFile::Appended::notOpened:
                written = writeWhole(path, bytes);
                break;
            case LogFile::Appended::failed:
                break;
            }
        }
    }
    // Printed after the lock is released, so slow standard output does not hold up other log
    // writers.
    if (!written)
        printLine(QStringLiteral("[TrashPlanDebug] ") + message);
}

// A reset, like a missing file, starts the log with this entry alone; otherwise the entry is
// appended.
void restoredMailDiagnosticLog(const QString& message, bool reset)
{
    const QByteArray bytes = entryBytes(message);
    const QString folder = logFolder();
    if (folder.isEmpty())
        return;
    bool failed = false;
    {
        std::lock_guard lock(logMutex);
        const QString path = folder + QStringLiteral("/restore-scan-diagnostic.log");
        if (!QDir().mkpath(folder))
            failed = true;
        else if (reset || !QFileInfo::exists(path))
            failed = !writeWhole(path, bytes);
        else
            // A file that exists but cannot be opened drops the line silently.
            failed = LogFile::appendToExisting(path, bytes) == LogFile::Appended::failed;
    }
    if (failed)
        printLine(QStringLiteral("[RestoreScanDiagnostic] ") + message);
}

void appendDiagnosticLine(const QString& message)
{
    restoredMailDiagnosticLog(message, false);
}

} // namespace MailDataScanner
