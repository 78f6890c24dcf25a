#include "mailstore/IndexQueryRunners.h"

#include "mailstore/DiagnosticLogs.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/MailClientDatabase.h"
#include "mailstore/TextDecoding.h"
#include "platform/Localization.h"
#include "platform/Paths.h"
#include "platform/ProcessorTime.h"
#include "platform/ProgramSearch.h"
#include "platform/SystemErrors.h"
#include "platform/Utf8Text.h"
#include "platform/Volumes.h"
#include "platform/Tasks.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>

#include <atomic>
#include <memory>
#include <mutex>

#include <sqlite3.h>
#include <unistd.h>

namespace MailDataScanner {

namespace IndexShell {

namespace {

std::mutex overrideMutex;
QString shellOverride;
std::atomic<long long> deadlineOverrideMs{0};
std::atomic<long long> pipedDeadlineOverrideMs{0};
std::atomic<qint64> shellStarts{0};
std::mutex processorTimeMutex;
std::shared_ptr<const ProcessorTimeSource> processorTimeSource;

// How often a waiting run looks at its stop request: a stop answers within a
// few frames, and the wait costs nothing while the child works.
constexpr qint64 stopPollMs = 20;

// What every run starts with: read-only; a busy timeout within the run's
// deadline, set before the statement runs (without it the shell fails at
// once on a lock the mail client holds for a moment); and the index read
// through a memory map. Without the map the shell reads every page with a
// system call into a cache of 2 MB: a query over the messages of an account
// read a 22 MB index 70,000 times over, three times the processor time.
QStringList shellOptions(std::chrono::milliseconds limit)
{
    return {QStringLiteral("-readonly"), QStringLiteral("-cmd"),
            QStringLiteral(".timeout ") + QString::number(busyTimeout(limit).count()), QStringLiteral("-mmap"),
            QString::number(indexMapBytes)};
}

// Sends large SQL through a temporary file on standard input, small SQL as
// the last argument. Returns false when the input file cannot be made.
bool prepareArguments(QProcess& process, QStringList arguments, const QString& sql, QString& inputFile)
{
    // The cap is on bytes: a short text of Chinese characters is three times
    // as long on the command line.
    const QByteArray bytes = sql.toUtf8();
    if (bytes.size() > largeSqlThreshold) {
        inputFile = Platform::createTemporaryFile(QStringLiteral("brisklet-sql-"), QStringLiteral(".sql"));
        if (inputFile.isEmpty())
            return false;
        QFile file(inputFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
            QFile::remove(inputFile);
            inputFile.clear();
            return false;
        }
        file.close();
        process.setStandardInputFile(inputFile);
    } else {
        arguments << sql;
        process.setStandardInputFile(QProcess::nullDevice());
    }
    process.setProgram(shellPath());
    process.setArguments(arguments);
    return true;
}

// A shell that ignores the terminate request must not hold its caller for
// ever: it is killed after the grace.
void stopChild(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(static_cast<int>(terminateGrace.count()))) {
        process.kill();
        process.waitForFinished(-1);
    }
}

std::optional<std::chrono::milliseconds> processorTimeOfChild(qint64 pid)
{
    std::shared_ptr<const ProcessorTimeSource> source;
    {
        const std::lock_guard lock(processorTimeMutex);
        source = processorTimeSource;
    }
    return source ? (*source)(pid) : Platform::processorTimeOf(pid);
}

// How long a child has worked toward its limit. A busy machine only makes a
// child wait for a processor, which is no fault of the index: the limit counts
// the processor time the child used, not the time on the wall. A child that
// used none for as long as the limit waits on something that does not answer
// (a drive that hangs, a lock held past the busy timeout), and ends then, as
// it always has. Where the system does not tell a child's processor time, the
// limit counts the time on the wall.
class ChildWork {
public:
    ChildWork(qint64 pid, qint64 limitMs)
        : m_pid(pid)
        , m_limitMs(limitMs)
    {
        restart();
    }

    // A new part of the work begins (the next statement of a session).
    void restart()
    {
        m_since = processorTimeOfChild(m_pid);
        m_last = m_since;
        m_idle.start();
    }

    bool limitReached()
    {
        const std::optional<std::chrono::milliseconds> used = processorTimeOfChild(m_pid);
        if (!used || !m_since)
            return m_idle.elapsed() >= m_limitMs;
        if ((*used - *m_since).count() >= m_limitMs)
            return true;
        if (*used > *m_last) {
            m_last = used;
            m_idle.restart();
            return false;
        }
        return m_idle.elapsed() >= m_limitMs;
    }

private:
    const qint64 m_pid;
    const qint64 m_limitMs;
    std::optional<std::chrono::milliseconds> m_since;
    std::optional<std::chrono::milliseconds> m_last;
    QElapsedTimer m_idle;
};

// How often a waiting run looks at its child's processor time.
constexpr qint64 workPollMs = 50;

enum class WaitOutcome { finished, timedOut, stopped };

// Waits for the child until it exits, its work reaches the limit or the stop
// request comes, in slices of at most sliceMs; between() runs after every
// slice that left the child running.
WaitOutcome waitForChild(QProcess& process, qint64 limitMs, const Tasks::Control& control, qint64 sliceMs,
    const std::function<void()>& between = {})
{
    ChildWork work(process.processId(), limitMs);
    while (true) {
        const qint64 wait = std::min(sliceMs, workPollMs);
        if (process.waitForFinished(static_cast<int>(wait)) || process.state() == QProcess::NotRunning)
            return WaitOutcome::finished;
        if (control.stopRequested())
            return WaitOutcome::stopped;
        if (work.limitReached())
            return WaitOutcome::timedOut;
        if (between)
            between();
    }
}

qint64 sliceFor(const Tasks::Control& control, qint64 limitMs)
{
    return control.stop.stop_possible() ? stopPollMs : limitMs;
}

int terminationStatus(const QProcess& process)
{
    // A child killed by a signal reports the signal number, never 0.
    if (process.exitStatus() == QProcess::CrashExit)
        return process.exitCode() != 0 ? process.exitCode() : 9;
    return process.exitCode();
}

// A line that ends each statement's answer in a session: fresh random bits
// for every session, so that no text the index held before the session
// started can stand for it.
QByteArray sessionMarker()
{
    QRandomGenerator* random = QRandomGenerator::system();
    return QByteArrayLiteral("tw-answered-") + QByteArray::number(random->generate64(), 16) + '-'
        + QByteArray::number(random->generate64(), 16);
}

// Where the marker line begins, at the start of the output or of a line,
// looking from `from` on.
qsizetype markerAt(const QByteArray& output, const QByteArray& markerLine, qsizetype from)
{
    while (true) {
        const qsizetype at = output.indexOf(markerLine, from);
        if (at <= 0 || output.at(at - 1) == '\n')
            return at;
        from = at + 1;
    }
}

// Runs statements [from, to) in one session and fills their runs; returns how
// many were filled. The first statement not filled did not answer (the
// session failed to start, the shell gave up on it, or ended early).
qsizetype runSessionPart(const QStringList& options, const QStringList& statements, qsizetype from, qsizetype to,
    const QString& dbPath, const Tasks::Control& control, std::chrono::milliseconds limit, const QString& timeoutLine,
    std::vector<Run>& runs)
{
    const QByteArray marker = sessionMarker();
    const QByteArray markerLine = marker + '\n';
    QByteArray script;
    for (qsizetype i = from; i < to; ++i)
        script += statements.at(i).toUtf8() + QByteArrayLiteral("\n.print ") + marker + '\n';
    QProcess process;
    process.setProgram(shellPath());
    // -bail: the statements after one that fails are not run in this session.
    process.setArguments(shellOptions(limit) + options
                         + QStringList {QStringLiteral("-bail"), mailClientDatabaseArgument(dbPath)});
    ++shellStarts;
    process.start();
    if (!process.waitForStarted(static_cast<int>(limit.count()))) {
        stopChild(process);
        return 0;
    }
    process.write(script);
    process.closeWriteChannel();
    QByteArray pending;
    qsizetype searched = 0; // no marker begins before this in pending
    qsizetype answered = 0;
    ChildWork work(process.processId(), limit.count());
    const auto take = [&] {
        pending += process.readAllStandardOutput();
        qsizetype at = -1;
        while (from + answered < to && (at = markerAt(pending, markerLine, searched)) >= 0) {
            Run& run = runs[static_cast<size_t>(from + answered)];
            run = Run{};
            run.limit = limit;
            run.outcome = Run::Outcome::finished;
            run.output = pending.left(at);
            pending.remove(0, at + markerLine.size());
            searched = 0;
            ++answered;
            work.restart();
        }
        searched = std::max<qsizetype>(0, pending.size() - markerLine.size());
    };
    while (true) {
        const bool ended = process.waitForFinished(10) || process.state() == QProcess::NotRunning;
        take();
        if (ended)
            return answered;
        if (control.stopRequested()) {
            stopChild(process);
            for (qsizetype i = from + answered; i < to; ++i) {
                runs[static_cast<size_t>(i)] = Run{};
                runs[static_cast<size_t>(i)].limit = limit;
                runs[static_cast<size_t>(i)].outcome = Run::Outcome::stopped;
            }
            return to - from;
        }
        if (work.limitReached()) {
            debugLog(timeoutLine);
            stopChild(process);
            Run& run = runs[static_cast<size_t>(from + answered)];
            run = Run{};
            run.limit = limit;
            run.outcome = Run::Outcome::timedOut;
            return answered + 1;
        }
    }
}

} // namespace

qint64 startCount()
{
    return shellStarts.load();
}

bool canShareSession(const QString& sql)
{
    if (sql.contains(QChar(0)))
        return false;
    // Incomplete text would swallow the lines after it.
    if (sqlite3_complete(sql.toUtf8().constData()) != 1)
        return false;
    for (const QString& line : sql.split(QLatin1Char('\n'))) {
        const QString bare = line.trimmed();
        if (bare.startsWith(QLatin1Char('.')) || bare.startsWith(QLatin1Char('#'))
            || bare == QLatin1String("/") || bare.compare(QLatin1String("go"), Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

namespace {

// Statements run in sessions, and alone where they cannot share one or did
// not answer in theirs.
std::vector<Run> runSession(const QStringList& options, const QStringList& statements, const QString& dbPath,
    const Tasks::Control& control, std::chrono::milliseconds limit, const QString& timeoutLine,
    const std::function<Run(const QString& sql)>& alone)
{
    std::vector<Run> runs(static_cast<size_t>(statements.size()));
    qsizetype next = 0;
    while (next < statements.size()) {
        if (control.stopRequested()) {
            for (qsizetype i = next; i < statements.size(); ++i) {
                runs[static_cast<size_t>(i)].limit = limit;
                runs[static_cast<size_t>(i)].outcome = Run::Outcome::stopped;
            }
            break;
        }
        qsizetype end = next;
        while (end < statements.size() && canShareSession(statements.at(end)))
            ++end;
        if (end - next < 2) {
            runs[static_cast<size_t>(next)] = alone(statements.at(next));
            ++next;
            continue;
        }
        next += runSessionPart(options, statements, next, end, dbPath, control, limit, timeoutLine, runs);
        if (next < end) {
            // It did not answer in the session: alone, it fails (or not) the
            // way it always has.
            runs[static_cast<size_t>(next)] = alone(statements.at(next));
            ++next;
        }
    }
    return runs;
}

} // namespace

std::vector<Run> runTimedSession(const QStringList& statements, const QString& dbPath, const Tasks::Control& control,
    const QString& timeoutLine)
{
    return runSession({}, statements, dbPath, control, deadline(), timeoutLine, [&](const QString& sql) {
        return runTimed({{}, sql, dbPath, QStringLiteral("brisklet-value-"), QStringLiteral(".txt"), timeoutLine},
            control);
    });
}

std::vector<Run> runPipedSession(const QStringList& options, const QStringList& statements, const QString& dbPath,
    const Tasks::Control& control)
{
    Run timedOut;
    timedOut.outcome = Run::Outcome::timedOut;
    timedOut.limit = pipedDeadline();
    return runSession(options, statements, dbPath, control, timedOut.limit,
        timedOut.failureDescription() + QStringLiteral(" db=") + dbPath,
        [&](const QString& sql) { return runPiped(options, sql, dbPath, control); });
}

QString shellPath()
{
    {
        std::lock_guard lock(overrideMutex);
        if (!shellOverride.isEmpty())
            return shellOverride;
    }
    return shellFromEnvironment().value_or(QStringLiteral("/usr/bin/sqlite3"));
}

std::optional<QString> shellFromEnvironment()
{
    const QString fromEnvironment = qEnvironmentVariable("TARNWICK_SQLITE3");
    if (fromEnvironment.isEmpty())
        return std::nullopt;
    if (fromEnvironment.contains(QLatin1Char('/')))
        return fromEnvironment;
    // Every query asks for the shell: PATH is searched once for each name
    // and PATH, not once a query.
    static std::mutex searchedMutex;
    static QString searchedName;
    static QByteArray searchedPath;
    static QString found;
    const QByteArray path = qgetenv("PATH");
    const std::lock_guard lock(searchedMutex);
    if (searchedName != fromEnvironment || searchedPath != path || found.isEmpty()) {
        found = Platform::programOnPath(fromEnvironment).value_or(fromEnvironment);
        searchedName = fromEnvironment;
        searchedPath = path;
    }
    return found;
}

void setShellPathOverride(const QString& path)
{
    std::lock_guard lock(overrideMutex);
    shellOverride = path;
}

std::chrono::milliseconds deadline()
{
    const long long override = deadlineOverrideMs.load();
    return std::chrono::milliseconds(override > 0 ? override : 5000);
}

void setDeadlineOverride(std::chrono::milliseconds value)
{
    deadlineOverrideMs.store(value.count());
}

std::chrono::milliseconds pipedDeadline()
{
    const long long override = pipedDeadlineOverrideMs.load();
    return std::chrono::milliseconds(override > 0 ? override : 120000);
}

void setPipedDeadlineOverride(std::chrono::milliseconds value)
{
    pipedDeadlineOverrideMs.store(value.count());
}

void setProcessorTimeSourceForTests(ProcessorTimeSource source)
{
    std::shared_ptr<const ProcessorTimeSource> next;
    if (source)
        next = std::make_shared<const ProcessorTimeSource>(std::move(source));
    const std::lock_guard lock(processorTimeMutex);
    processorTimeSource = std::move(next);
}

std::chrono::milliseconds busyTimeout(std::chrono::milliseconds deadline)
{
    return std::max(deadline * 3 / 4, std::chrono::milliseconds(1));
}

bool Run::endedOnALock() const
{
    // SQLITE_BUSY and SQLITE_LOCKED, as the shell words them.
    return outcome == Outcome::exitFailed
        && (standardError.contains("database is locked") || standardError.contains("database table is locked"));
}

QString Run::failureDescription() const
{
    switch (outcome) {
    case Outcome::outputFileFailed:
        return L("无法创建 SQLite 查询的临时输出文件。");
    case Outcome::launchFailed:
        return L("无法启动 SQLite：%@", launchError);
    case Outcome::timedOut:
        return L("SQLite 查询超过 %lld 秒仍未完成，已终止。", static_cast<long long>((limit.count() + 999) / 1000));
    case Outcome::stopped:
        return L("SQLite 查询已停止。");
    case Outcome::exitFailed:
        return L("SQLite 查询失败，退出状态 %lld。", {QString::number(exitStatus)});
    case Outcome::finished:
        return {};
    }
    return {};
}

std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    return TextDecoding::strictUtf8(bytes);
}

namespace {

// Less room than this left in the temporary folder after a run means the
// folder filled up under it: the shell's writes into a full folder fail
// without a word (its status stays 0) and the output is cut, leaving less
// than one of its buffers free.
constexpr qint64 roomOfAFullFolder = 64 * 1024;

bool temporaryFolderFull()
{
    const QString folder = Platform::privateTemporaryDirectory();
    if (folder.isEmpty())
        return false;
    const std::optional<qint64> room = Platform::volumes().availableBytes(folder);
    return room && *room < roomOfAFullFolder;
}

// The output could not be written whole for want of room: nothing of it is
// taken, and the run says why.
void failForWantOfRoom(Run& run)
{
    run.outcome = Run::Outcome::outputFileFailed;
    run.noRoom = true;
    run.output.clear();
    run.standardError.clear();
}

Run runTimedOnce(const TimedQuery& query, const Tasks::Control& control, const QString& databaseArgument)
{
    Run run;
    run.limit = query.limit.count() > 0 ? query.limit : deadline();
    if (control.stopRequested()) {
        run.outcome = Run::Outcome::stopped;
        return run;
    }
    int outputFileError = 0;
    const QString outputPath = Platform::createTemporaryFile(query.filePrefix, query.fileSuffix, &outputFileError);
    if (outputPath.isEmpty()) {
        run.outcome = Run::Outcome::outputFileFailed;
        run.noRoom = outputFileError == ENOSPC || temporaryFolderFull();
        run.outputFolder = temporaryFolderShown();
        run.outputFileError = outputFileError;
        return run;
    }
    QString inputPath;
    QProcess process;
    const auto cleanUp = [&] {
        QFile::remove(outputPath);
        if (!inputPath.isEmpty())
            QFile::remove(inputPath);
    };
    if (!prepareArguments(process, shellOptions(run.limit) + query.options + QStringList {databaseArgument}, query.sql,
                          inputPath)) {
        run.outcome = Run::Outcome::launchFailed;
        run.launchError = L("无法写入临时 SQL 文件");
        cleanUp();
        return run;
    }
    process.setStandardOutputFile(outputPath, QIODevice::Truncate);
    ++shellStarts;
    process.start();
    if (!process.waitForStarted(static_cast<int>(run.limit.count()))) {
        run.outcome = Run::Outcome::launchFailed;
        run.launchError = Platform::processStartFailureText(process);
        stopChild(process);
        cleanUp();
        return run;
    }
    // With a follower, the output written so far is read back every few
    // milliseconds while the child runs; it only ever grows.
    QFile partial(outputPath);
    const bool following = query.whileRunning && partial.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    const qint64 limitMs = run.limit.count();
    const WaitOutcome waited = waitForChild(process, limitMs, control, following ? 10 : sliceFor(control, limitMs), [&] {
        if (!following)
            return;
        const QByteArray more = partial.readAll();
        if (!more.isEmpty()) {
            run.output += more;
            query.whileRunning(run.output);
        }
    });
    if (waited != WaitOutcome::finished) {
        if (waited == WaitOutcome::timedOut)
            debugLog(query.timeoutLine);
        run.output.clear();
        stopChild(process);
        run.outcome = waited == WaitOutcome::timedOut ? Run::Outcome::timedOut : Run::Outcome::stopped;
        cleanUp();
        return run;
    }
    run.exitStatus = terminationStatus(process);
    if (run.exitStatus != 0) {
        run.output.clear();
        run.outcome = Run::Outcome::exitFailed;
        run.standardError = process.readAllStandardError();
        // The shell's own temporary files (a large sort) go to the same
        // folder: "database or disk is full" of a database it only reads.
        if (run.standardError.contains("database or disk is full") && temporaryFolderFull())
            failForWantOfRoom(run);
        cleanUp();
        return run;
    }
    // Asked before the output goes: while it is there, so is the want of room it met.
    if (temporaryFolderFull()) {
        failForWantOfRoom(run);
        cleanUp();
        return run;
    }
    if (following) {
        run.output += partial.readAll();
        run.outputReadable = partial.error() == QFileDevice::NoError;
    } else {
        QFile output(outputPath);
        if (output.open(QIODevice::ReadOnly)) {
            run.output = output.readAll();
            run.outputReadable = output.error() == QFileDevice::NoError;
        } else {
            run.outputReadable = false;
        }
    }
    run.outcome = Run::Outcome::finished;
    cleanUp();
    if (following) {
        // The system frees a removed file's pages when its last handle is
        // closed, which takes tens of milliseconds for a large output: that
        // last close is left to a pool thread.
        const int handle = ::dup(partial.handle());
        partial.close();
        if (handle >= 0)
            Tasks::start(Tasks::utilityPool(), [handle] { ::close(handle); });
    }
    return run;
}

} // namespace

Run runTimed(const TimedQuery& query, const Tasks::Control& control)
{
    const MailClientDatabaseOpening opening = mailClientDatabaseOpening(query.dbPath);
    Run run = runTimedOnce(query, control, mailClientDatabaseArgument(query.dbPath, opening));
    if (!run.noRoom || opening.reading != MailClientDatabaseReading::wholeFromPrivateCopy)
        return run;
    // The private copy of an index copied mid-write took the room the output
    // needed: the main file alone is read, which needs none, and the reading
    // says so from now on.
    givePrivateCopyUpForRoom(query.dbPath, opening.name);
    debugLog(QStringLiteral("temporary folder full; index read from its main file alone db=") + query.dbPath);
    TimedQuery again = query;
    // A follower has seen the output that was cut; the run read again is
    // read whole.
    again.whileRunning = {};
    run = runTimedOnce(again, control, mailClientDatabaseArgument(query.dbPath));
    run.outputFollowed = !query.whileRunning;
    return run;
}

Run runPiped(const QStringList& options, const QString& sql, const QString& dbPath, const Tasks::Control& control,
    std::chrono::milliseconds limit)
{
    Run run;
    run.limit = limit.count() > 0 ? limit : pipedDeadline();
    if (control.stopRequested()) {
        run.outcome = Run::Outcome::stopped;
        return run;
    }
    QString inputPath;
    QProcess process;
    const auto cleanUp = [&] {
        if (!inputPath.isEmpty())
            QFile::remove(inputPath);
    };
    if (!prepareArguments(process, shellOptions(run.limit) + options + QStringList {mailClientDatabaseArgument(dbPath)},
                          sql, inputPath)) {
        run.outcome = Run::Outcome::launchFailed;
        run.launchError = L("无法写入临时 SQL 文件");
        return run;
    }
    ++shellStarts;
    process.start();
    if (!process.waitForStarted(static_cast<int>(run.limit.count()))) {
        run.outcome = Run::Outcome::launchFailed;
        run.launchError = Platform::processStartFailureText(process);
        stopChild(process);
        cleanUp();
        return run;
    }
    const qint64 limitMs = run.limit.count();
    const WaitOutcome waited = waitForChild(process, limitMs, control, sliceFor(control, limitMs));
    if (waited != WaitOutcome::finished) {
        stopChild(process);
        run.outcome = waited == WaitOutcome::timedOut ? Run::Outcome::timedOut : Run::Outcome::stopped;
        if (waited == WaitOutcome::timedOut)
            debugLog(run.failureDescription() + QStringLiteral(" db=") + dbPath);
        cleanUp();
        return run;
    }
    run.output = process.readAllStandardOutput();
    run.standardError = process.readAllStandardError();
    run.exitStatus = terminationStatus(process);
    run.outcome = run.exitStatus == 0 ? Run::Outcome::finished : Run::Outcome::exitFailed;
    cleanUp();
    return run;
}

std::optional<qint64> strictInteger(const QString& text)
{
    const qsizetype digitsFrom = !text.isEmpty() && (text.at(0) == QLatin1Char('+') || text.at(0) == QLatin1Char('-')) ? 1 : 0;
    if (text.size() == digitsFrom)
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QString trimmedBlanks(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

std::optional<std::vector<nlohmann::json>> jsonObjectRows(const QByteArray& output)
{
    // The shell prints a text column's bytes as the index holds them; bytes
    // that are not UTF-8 become replacement characters instead of failing
    // every row.
    const QByteArray text = Utf8Text::repaired(output);
    nlohmann::json parsed = nlohmann::json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array())
        return std::nullopt;
    std::vector<nlohmann::json> rows;
    rows.reserve(parsed.size());
    for (nlohmann::json& row : parsed) {
        if (!row.is_object())
            return std::nullopt;
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace IndexShell

namespace {
// First column of the first non-empty line of a finished run.
std::optional<QString> rawValue(const IndexShell::Run& run);
} // namespace

std::optional<QString> runRawQuery(const QString& sql, const QString& dbPath, const Tasks::Control& control,
    IndexShell::Run* handedBack)
{
    IndexShell::Run ownRun;
    IndexShell::Run& run = handedBack ? *handedBack : ownRun;
    run = IndexShell::runTimed({{}, sql, dbPath, QStringLiteral("brisklet-value-"), QStringLiteral(".txt"),
        QStringLiteral("runRawQuery timed out; db=") + dbPath}, control);
    return rawValue(run);
}

std::vector<std::optional<QString>> runRawQueries(const QStringList& sql, const QString& dbPath,
    const Tasks::Control& control, std::vector<IndexShell::Run>* handedBack)
{
    std::vector<IndexShell::Run> runs
        = IndexShell::runTimedSession(sql, dbPath, control, QStringLiteral("runRawQuery timed out; db=") + dbPath);
    std::vector<std::optional<QString>> values;
    values.reserve(runs.size());
    for (const IndexShell::Run& run : runs)
        values.push_back(rawValue(run));
    if (handedBack)
        *handedBack = std::move(runs);
    return values;
}

namespace {

std::optional<QString> rawValue(const IndexShell::Run& run)
{
    if (run.outcome != IndexShell::Run::Outcome::finished || !run.outputReadable)
        return std::nullopt;
    const std::optional<QString> text = IndexShell::strictUtf8(run.output);
    if (!text)
        return std::nullopt;
    for (const QString& line : text->split(QLatin1Char('\n'))) {
        if (!line.isEmpty())
            return line.section(QLatin1Char('|'), 0, 0).trimmed();
    }
    return QString();
}

} // namespace

namespace {

const QString intSetTimeoutLine = QStringLiteral("runIntSetQuery timed out; skipping duplicate-account detection");

QSet<qint64> intSet(const IndexShell::Run& run)
{
    QSet<qint64> values;
    if (run.outcome != IndexShell::Run::Outcome::finished || !run.outputReadable)
        return values;
    const std::optional<QString> text = IndexShell::strictUtf8(run.output);
    if (!text)
        return values;
    for (const QString& line : text->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (const std::optional<qint64> value = IndexShell::strictInteger(IndexShell::trimmedBlanks(line)))
            values.insert(*value);
    }
    return values;
}

} // namespace

Tasks::Stoppable<QSet<qint64>> runIntSetQuery(const QString& sql, const QString& dbPath,
    const Tasks::Control& control)
{
    const IndexShell::Run run = IndexShell::runTimed({{}, sql, dbPath, QStringLiteral("brisklet-intset-"),
        QStringLiteral(".txt"), intSetTimeoutLine}, control);
    if (run.outcome == IndexShell::Run::Outcome::stopped)
        return Tasks::Stoppable<QSet<qint64>>::stopped();
    return intSet(run);
}

Tasks::Stoppable<std::vector<QSet<qint64>>> runIntSetQueries(const QStringList& sql, const QString& dbPath,
    const Tasks::Control& control)
{
    const std::vector<IndexShell::Run> runs = IndexShell::runTimedSession(sql, dbPath, control, intSetTimeoutLine);
    std::vector<QSet<qint64>> sets;
    sets.reserve(runs.size());
    for (const IndexShell::Run& run : runs) {
        if (run.outcome == IndexShell::Run::Outcome::stopped)
            return Tasks::Stoppable<std::vector<QSet<qint64>>>::stopped();
        sets.push_back(intSet(run));
    }
    return sets;
}

Tasks::Stoppable<std::optional<std::vector<nlohmann::json>>> runJSONRows(const QString& sql, const QString& dbPath,
    const Tasks::Control& control)
{
    return jsonRowsAnswer(IndexShell::runPiped({QStringLiteral("-json")}, sql, dbPath, control));
}

Tasks::Stoppable<std::optional<std::vector<nlohmann::json>>> jsonRowsAnswer(const IndexShell::Run& run)
{
    using Answer = Tasks::Stoppable<std::optional<std::vector<nlohmann::json>>>;
    if (run.outcome == IndexShell::Run::Outcome::launchFailed) {
        appendDiagnosticLine(QStringLiteral("sqlite launch failed error=") + run.launchError);
        return Answer(std::nullopt);
    }
    if (run.outcome == IndexShell::Run::Outcome::timedOut) {
        appendDiagnosticLine(run.failureDescription());
        return Answer(std::nullopt);
    }
    if (run.outcome == IndexShell::Run::Outcome::stopped)
        return Answer::stopped();
    if (run.outcome == IndexShell::Run::Outcome::exitFailed) {
        const QString error = IndexShell::strictUtf8(run.standardError).value_or(QString()).trimmed();
        appendDiagnosticLine(QStringLiteral("sqlite query failed status=") + QString::number(run.exitStatus)
            + QStringLiteral(" error=") + error);
        return Answer(std::nullopt);
    }
    if (run.output.isEmpty())
        return Answer(std::vector<nlohmann::json>{});
    return Answer(IndexShell::jsonObjectRows(run.output));
}

bool messageIdHeaderColumnExists(const QString& envelopeIndexPath, const Tasks::Control& control)
{
    const IndexShell::Run run = IndexShell::runPiped({},
        QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('message_global_data') WHERE name='message_id_header';"),
        envelopeIndexPath, control, IndexShell::deadline());
    if (run.outcome != IndexShell::Run::Outcome::finished && run.outcome != IndexShell::Run::Outcome::exitFailed)
        return false;
    const QString text = IndexShell::strictUtf8(run.output).value_or(QStringLiteral("0")).trimmed();
    bool ok = false;
    const qint64 count = text.toLongLong(&ok);
    return ok && count > 0;
}

} // namespace MailDataScanner
