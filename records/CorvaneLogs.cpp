/*
 * Writes two diagnostic logs, one for timings and one for the start of the archive library. Timing
 * lines are stamped on the calling thread and handed to a single background writer, which also
 * carries out resets, so both take effect in the order submitted. Startup marks go into the timing
 * log as well and are then appended to their own file directly on the calling thread. A line that
 * cannot be written to its file goes to the system log instead.
 */
#include "records/CorvaneLogs.h"

#include "platform/WholeFileWrite.h"
#include "records/CorvaneAppSupport.h"

#include "platform/SystemLog.h"

#include <QFile>
#include <QFileInfo>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

const QString performanceLogName = QStringLiteral("performance.log");
const QString startupLogName = QStringLiteral("archive-library-startup.log");

// Guards testClock. now() calls the test clock while holding this lock, so a test clock must not
// call now() or setClock() itself, or it would deadlock.
std::mutex clockMutex;
std::function<MailPerformanceLog::Clock::time_point()> testClock;

// One thread that runs the performance log's writes and resets one after
// another, in the order they were submitted.
class SerialWriter {
public:
    SerialWriter()
        : thread_([this] { run(); })
    {
    }

    // Setting the flag does not discard work: run() leaves only once the queue is empty, and
    // join() waits for that.
    ~SerialWriter()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    void submit(std::function<void()> job)
    {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_all();
    }

    // Queues a marker job and blocks until it has run; as jobs run in order, everything submitted
    // earlier is then done. It must not be called from a job, which would wait for itself.
    void waitUntilIdle()
    {
        std::mutex doneMutex;
        std::condition_variable doneSignal;
        bool done = false;
        submit([&] {
            // Holding the lock through the notification keeps the waiter from returning, and
            // destroying these local variables, before notify_all() has finished.
            std::lock_guard lock(doneMutex);
            done = true;
            doneSignal.notify_all();
        });
        std::unique_lock lock(doneMutex);
        doneSignal.wait(lock, [&] { return done; });
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                // Lines submitted before the process ends are still written.
                if (jobs_.empty())
                    return;
                // The job is taken out under the lock but runs after its release, so callers can
                // submit more lines during a slow write.
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    // Declared last so that the mutex, the queue and the flag exist before the new thread starts
    // using them.
    std::thread thread_;
};

SerialWriter& performanceQueue()
{
    static SerialWriter writer;
    return writer;
}

bool ensureFileExists(const QString& path)
{
    if (QFile::exists(path))
        return true;
    // NewOnly makes the open fail rather than truncate a file that has appeared since the check.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

// Replaces the file with an empty one atomically; returns the error text.
QString replaceWithEmptyFile(const QString& name)
{
    try {
        // A null string stands for success, which is why the callers test isNull() and not
        // isEmpty().
        return Platform::writeWholeFile(CorvaneAppSupport::logFileURL(name, true), {}).value_or(QString());
    } catch (const CorvaneAppSupport::AppSupportError& error) {
        return error.description();
    }
}

void appendPerformanceLine(const QString& line)
{
    bool written = false;
    try {
        const QString path = CorvaneAppSupport::logFileURL(performanceLogName, true);
        written
            = ensureFileExists(path) && LogFile::appendToExisting(path, line.toUtf8()) == LogFile::Appended::written;
    } catch (const CorvaneAppSupport::AppSupportError&) {
        written = false;
    }
    if (!written)
        Platform::systemLog().write(QStringLiteral("[TarnwickPerf] ") + line);
}

std::mutex startupAppendMutex;

} // namespace

namespace LogFile {

// Opens without creating and appends unbuffered, so a write error shows at
// the write itself; an error on close is of no use to anyone and ignored.
Appended appendToExisting(const QString& path, const QByteArray& bytes)
{
    // The isFile() test turns away directories and missing paths before the open is tried.
    QFile file(path);
    if (!QFileInfo(path).isFile()
        || !file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly | QIODevice::Unbuffered))
        return Appended::notOpened;
    // A short write counts as failed too, though part of the bytes may already be in the file.
    return file.write(bytes) == bytes.size() ? Appended::written : Appended::failed;
}

} // namespace LogFile

namespace MailPerformanceLog {

Clock::time_point now()
{
    std::lock_guard lock(clockMutex);
    return testClock ? testClock() : Clock::now();
}

void setClock(std::function<Clock::time_point()> clock)
{
    std::lock_guard lock(clockMutex);
    testClock = std::move(clock);
}

// Gives, for example, "2024-05-01T10:20:30.123Z" followed by a space, the text and a newline;
// digits below a millisecond are cut off.
QString lineText(Clock::time_point at, const QString& text)
{
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const QDateTime stamp = QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
    return stamp.toString(Qt::ISODateWithMs) + QLatin1Char(' ') + text + QLatin1Char('\n');
}

// A step "load" of 0.25 seconds with the detail "12 items" gives "[Perf] load 0.250s 12 items".
QString timedStepText(const QString& name, double seconds, const QString& detail)
{
    QString text = QStringLiteral("[Perf] ") + name + QLatin1Char(' ') + QString::asprintf("%.3f", seconds)
        + QLatin1Char('s');
    if (!detail.isEmpty())
        text += QLatin1Char(' ') + detail;
    return text;
}

void mark(const QString& text)
{
    // The time is taken here, before queueing, so the stamp shows when the event happened and not
    // when the line reached the disk.
    const QString line = lineText(now(), text);
    performanceQueue().submit([line] { appendPerformanceLine(line); });
}

void reset()
{
    // Going through the queue means lines marked before the reset are cleared and lines marked
    // after it survive.
    performanceQueue().submit([] {
        const QString error = replaceWithEmptyFile(performanceLogName);
        if (!error.isNull())
            Platform::systemLog().write(QStringLiteral("[TarnwickPerf] reset failed: ") + error);
    });
}

// Logs the step only when it took at least threshold seconds; a duration equal to the threshold is
// logged.
void finish(const QString& name, Clock::time_point since, const QString& detail, double threshold)
{
    const double seconds = std::chrono::duration<double>(now() - since).count();
    if (seconds >= threshold)
        mark(timedStepText(name, seconds, detail));
}

void finish(const QString& name, const QDateTime& since, const QString& detail, double threshold)
{
    finish(name, Clock::time_point(std::chrono::milliseconds(since.toMSecsSinceEpoch())), detail, threshold);
}

void waitUntilWritten()
{
    performanceQueue().waitUntilIdle();
}

} // namespace MailPerformanceLog

namespace ArchiveLibraryStartupLog {

QString lineText(MailPerformanceLog::Clock::time_point at, const QString& text)
{
    const double seconds = std::chrono::duration<double>(at.time_since_epoch()).count();
    // The shortest text that reads back as the same double, as the platform
    // prints a Double: "1714558830.123456", and "1714558830.0" when whole.
    // Fixed notation, since the shortest form alone would be "1.8e+09" for a
    // time with trailing zeros.
    char buffer[64];
    // to_chars writes no terminating zero, so the length has to come from the returned end
    // pointer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    QString number = QString::fromLatin1(buffer, result.ptr - buffer);
    if (!number.contains(QLatin1Char('.')))
        number += QStringLiteral(".0");
    return number + QLatin1Char(' ') + text + QLatin1Char('\n');
}

// The append does not create the file: until reset() has made it, lines for this log go to the
// system log.
void mark(const QString& text)
{
    MailPerformanceLog::mark(QStringLiteral("[ArchiveStartup] ") + text);
    bool written = false;
    try {
        const QString path = CorvaneAppSupport::logFileURL(startupLogName, true);
        const QString line = lineText(MailPerformanceLog::now(), text);
        // Marks come from the main thread and background tasks at once; one
        // append at a time keeps every line whole.
        std::lock_guard lock(startupAppendMutex);
        written = LogFile::appendToExisting(path, line.toUtf8()) == LogFile::Appended::written;
    } catch (const CorvaneAppSupport::AppSupportError&) {
        written = false;
    }
    if (!written)
        Platform::systemLog().write(QStringLiteral("[ArchiveLibraryStartup] ") + text);
}

// Runs at once on the calling thread, so marks that follow on that thread find the new empty file.
void reset()
{
    const QString error = replaceWithEmptyFile(startupLogName);
    if (!error.isNull())
        Platform::systemLog().write(QStringLiteral("[ArchiveLibraryStartup] reset failed: ") + error);
}

} // namespace ArchiveLibraryStartupLog
