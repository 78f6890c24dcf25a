#include "mailstore/IndexQueryRunners.h"

#include "mailstore/DiagnosticLogs.h"
#include "mailstore/TextDecoding.h"
#include "platform/Localization.h"
#include "platform/Paths.h"
#include "platform/SystemErrors.h"
#include "platform/Utf8Text.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThreadPool>

#include <atomic>
#include <mutex>

#include <unistd.h>

namespace MailDataScanner {

namespace IndexShell {

namespace {

std::mutex overrideMutex;
QString shellOverride;
std::atomic<long long> deadlineOverrideMs{0};

// How long a terminated child may take before it is killed: a shell that
// ignores the terminate request must not hold its caller for ever.
constexpr int terminateGraceMs = 2000;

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

void stopChild(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(terminateGraceMs)) {
        process.kill();
        process.waitForFinished(-1);
    }
}

int terminationStatus(const QProcess& process)
{
    // A child killed by a signal reports the signal number, never 0.
    if (process.exitStatus() == QProcess::CrashExit)
        return process.exitCode() != 0 ? process.exitCode() : 9;
    return process.exitCode();
}

} // namespace

QString shellPath()
{
    {
        std::lock_guard lock(overrideMutex);
        if (!shellOverride.isEmpty())
            return shellOverride;
    }
    const QString fromEnvironment = qEnvironmentVariable("TARNWICK_SQLITE3");
    return fromEnvironment.isEmpty() ? QStringLiteral("/usr/bin/sqlite3") : fromEnvironment;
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

std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    return TextDecoding::strictUtf8(bytes);
}

Run runTimed(const TimedQuery& query)
{
    Run run;
    const QString outputPath = Platform::createTemporaryFile(query.filePrefix, query.fileSuffix);
    if (outputPath.isEmpty()) {
        run.outcome = Run::Outcome::outputFileFailed;
        return run;
    }
    QString inputPath;
    QProcess process;
    const auto cleanUp = [&] {
        QFile::remove(outputPath);
        if (!inputPath.isEmpty())
            QFile::remove(inputPath);
    };
    if (!prepareArguments(process, QStringList{QStringLiteral("-readonly")} + query.options + QStringList{query.dbPath},
            query.sql, inputPath)) {
        run.outcome = Run::Outcome::launchFailed;
        run.launchError = L("无法写入临时 SQL 文件");
        cleanUp();
        return run;
    }
    process.setStandardOutputFile(outputPath, QIODevice::Truncate);
    process.start();
    if (!process.waitForStarted(-1)) {
        run.outcome = Run::Outcome::launchFailed;
        run.launchError = Platform::processStartFailureText(process);
        cleanUp();
        return run;
    }
    QElapsedTimer clock;
    clock.start();
    // With a follower, the output written so far is read back every few
    // milliseconds while the child runs; it only ever grows.
    QFile partial(outputPath);
    const bool following = query.whileRunning && partial.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    bool finished = false;
    while (true) {
        const qint64 remaining = std::max<qint64>(0, deadline().count() - clock.elapsed());
        const qint64 wait = following ? std::min<qint64>(remaining, 10) : remaining;
        if (process.waitForFinished(static_cast<int>(wait)) || process.state() == QProcess::NotRunning) {
            finished = true;
            break;
        }
        if (!following || remaining == 0)
            break;
        const QByteArray more = partial.readAll();
        if (!more.isEmpty()) {
            run.output += more;
            query.whileRunning(run.output);
        }
    }
    if (!finished) {
        debugLog(query.timeoutLine);
        run.output.clear();
        stopChild(process);
        run.outcome = Run::Outcome::timedOut;
        cleanUp();
        return run;
    }
    run.exitStatus = terminationStatus(process);
    if (run.exitStatus != 0) {
        run.output.clear();
        run.outcome = Run::Outcome::exitFailed;
        run.standardError = process.readAllStandardError();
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
            QThreadPool::globalInstance()->start([handle] { ::close(handle); });
    }
    return run;
}

Run runPiped(const QStringList& options, const QString& sql, const QString& dbPath)
{
    Run run;
    QString inputPath;
    QProcess process;
    const auto cleanUp = [&] {
        if (!inputPath.isEmpty())
            QFile::remove(inputPath);
    };
    if (!prepareArguments(process, QStringList{QStringLiteral("-readonly")} + options + QStringList{dbPath}, sql,
            inputPath)) {
        run.outcome = Run::Outcome::launchFailed;
        run.launchError = L("无法写入临时 SQL 文件");
        return run;
    }
    process.start();
    if (!process.waitForStarted(-1)) {
        run.outcome = Run::Outcome::launchFailed;
        run.launchError = Platform::processStartFailureText(process);
        cleanUp();
        return run;
    }
    process.waitForFinished(-1);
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


std::optional<QString> runRawQuery(const QString& sql, const QString& dbPath)
{
    const IndexShell::Run run = IndexShell::runTimed({{}, sql, dbPath, QStringLiteral("brisklet-value-"),
        QStringLiteral(".txt"), QStringLiteral("runRawQuery timed out; db=") + dbPath});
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

QSet<qint64> runIntSetQuery(const QString& sql, const QString& dbPath)
{
    const IndexShell::Run run = IndexShell::runTimed({{}, sql, dbPath, QStringLiteral("brisklet-intset-"),
        QStringLiteral(".txt"), QStringLiteral("runIntSetQuery timed out; skipping duplicate-account detection")});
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

std::optional<std::vector<nlohmann::json>> runJSONRows(const QString& sql, const QString& dbPath)
{
    const IndexShell::Run run = IndexShell::runPiped({QStringLiteral("-json")}, sql, dbPath);
    if (run.outcome == IndexShell::Run::Outcome::launchFailed) {
        appendDiagnosticLine(QStringLiteral("sqlite launch failed error=") + run.launchError);
        return std::nullopt;
    }
    if (run.outcome == IndexShell::Run::Outcome::exitFailed) {
        const QString error = IndexShell::strictUtf8(run.standardError).value_or(QString()).trimmed();
        appendDiagnosticLine(QStringLiteral("sqlite query failed status=") + QString::number(run.exitStatus)
            + QStringLiteral(" error=") + error);
        return std::nullopt;
    }
    if (run.output.isEmpty())
        return std::vector<nlohmann::json>{};
    return IndexShell::jsonObjectRows(run.output);
}

bool messageIdHeaderColumnExists(const QString& envelopeIndexPath)
{
    const IndexShell::Run run = IndexShell::runPiped({},
        QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('message_global_data') WHERE name='message_id_header';"),
        envelopeIndexPath);
    if (run.outcome == IndexShell::Run::Outcome::launchFailed)
        return false;
    const QString text = IndexShell::strictUtf8(run.output).value_or(QStringLiteral("0")).trimmed();
    bool ok = false;
    const qint64 count = text.toLongLong(&ok);
    return ok && count > 0;
}

} // namespace MailDataScanner
