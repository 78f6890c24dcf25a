#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>

// The two diagnostic logs of the application folder. No log call ever fails
// its caller: a line that cannot be written goes to the system log instead.

// One line appended to a log file that exists (a regular file; it is never
// created here). notOpened: no such file, or not one that opens; failed: the
// file opened but took the bytes only in part or not at all.
namespace LogFile {

enum class Appended { written, notOpened, failed };
Appended appendToExisting(const QString& path, const QByteArray& bytes);

} // namespace LogFile

// "performance.log": timed steps, hang traces and a copy of every start-up
// line, each as "<ISO 8601 UTC with ms> <text>\n". All file work runs on one
// serial writer thread, so lines land in the order of the calls to mark.
namespace MailPerformanceLog {

using Clock = std::chrono::system_clock;

// The log's notion of now (the system clock unless a test replaced it).
Clock::time_point now();
// Tests pin time with a fixed clock; an empty function restores the system clock.
void setClock(std::function<Clock::time_point()> clock);

// Takes the time stamp now and appends the line on the writer thread.
void mark(const QString& text);
// Empties the file on the writer thread, after every write submitted before.
void reset();
// Marks "[Perf] <name> <seconds %.3f>s[ <detail>]" when at least threshold
// seconds have passed since start; nothing otherwise.
void finish(const QString& name, Clock::time_point since, const QString& detail = {}, double threshold = 0.0);
void finish(const QString& name, const QDateTime& since, const QString& detail = {}, double threshold = 0.0);

// The texts of a line and of a timed step, as written.
QString lineText(Clock::time_point at, const QString& text);
QString timedStepText(const QString& name, double seconds, const QString& detail);

// Blocks until everything submitted before the call has been written.
void waitUntilWritten();

} // namespace MailPerformanceLog

// "archive-library-startup.log": the archive library's start-up milestones,
// each as "<seconds since 1970> <text>\n", written on the caller's thread.
namespace ArchiveLibraryStartupLog {

// Copies "[ArchiveStartup] <text>" into the performance log, then appends the
// line to the start-up log; the file is never created here, only by reset.
void mark(const QString& text);
// Replaces the file with an empty one.
void reset();

QString lineText(MailPerformanceLog::Clock::time_point at, const QString& text);

} // namespace ArchiveLibraryStartupLog
