// Finding the worker and its interpreter, and the one-shot runs.
#include "worker/MailWorkerClient.h"

#include "platform/Utf8Text.h"
#include "platform/Localization.h"
#include "platform/Paths.h"
#include "platform/ProcessorTime.h"
#include "platform/SystemErrors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <mutex>

namespace MailWorkerClient {
namespace {

// Guards scriptOverride, which one thread may set while a run on another looks for the script.
std::mutex overrideMutex;
QString scriptOverride;

// QFileInfo follows links, so a python3 that links to a versioned binary counts. isFile() is
// needed because folders carry the execute bit too.
bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

bool isReadableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

// Where the application keeps what it ships: the bundle's Resources folder on
// macOS, the executable's own folder elsewhere.
QString applicationResourcesDirectory()
{
    // Qt knows the executable's folder only once an application object exists; the empty result
    // makes pythonRuntimePath skip the bundled interpreter.
    if (!QCoreApplication::instance())
        return {};
    const QString executableFolder = QCoreApplication::applicationDirPath();
#ifdef Q_OS_MACOS
    return executableFolder + QStringLiteral("/../Resources");
#else
    return executableFolder;
#endif
}

// Child output files are removed on every way out of a run.
struct TemporaryFiles {
    // An empty path means the file was never made, so there is nothing to remove.
    QString output;
    QString error;
    ~TemporaryFiles()
    {
        if (!output.isEmpty())
            QFile::remove(output);
        if (!error.isEmpty())
            QFile::remove(error);
    }
};

QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Returns only once the child is gone. The last wait has no bound because a kill cannot be
// ignored; on a process that is not running the waits return at once.
void stopChild(QProcess& process)
{
    process.terminate();
    // A child that ignores the polite signal must not hold the caller forever.
    if (!process.waitForFinished(2000)) {
        process.kill();
        process.waitForFinished(-1);
    }
}

// The worker's own error output is the message; "exit 3" or the like stands in when strict
// decoding yields no text.
QString failureText(const QByteArray& errorBytes, int exitCode)
{
    return Utf8Text::strict(errorBytes).value_or(QStringLiteral("exit ") + QString::number(exitCode));
}

} // namespace

// The path is taken unchecked, and an empty one lifts the override, since workerScriptPath tests
// for emptiness.
void setWorkerScriptOverride(const QString& path)
{
    std::lock_guard lock(overrideMutex);
    scriptOverride = path;
}

QString pythonRuntimePath()
{
    // The first executable found wins: the environment's, the bundled one, then the system places.
    // A TARNWICK_PYTHON that names no executable file is passed over without an error and the
    // search goes on.
    const QString fromEnvironment = qEnvironmentVariable("TARNWICK_PYTHON");
    if (!fromEnvironment.isEmpty() && isExecutableFile(fromEnvironment))
        return fromEnvironment;
    const QString resources = applicationResourcesDirectory();
    if (!resources.isEmpty()) {
        const QString bundled = resources + QStringLiteral("/PythonRuntime/bin/python3");
        if (isExecutableFile(bundled))
            return QFileInfo(bundled).absoluteFilePath();
    }
    static const char* const systemPlaces[] = {
        "/Library/Frameworks/Python.framework/Versions/3.12/bin/python3",
        "/opt/homebrew/bin/python3",
        "/usr/local/bin/python3",
        "/usr/bin/python3",
    };
    // PATH is not searched, so a python3 elsewhere is found only through TARNWICK_PYTHON.
    for (const char* place : systemPlaces) {
        if (isExecutableFile(QString::fromLatin1(place)))
            return QString::fromLatin1(place);
    }
    throw WorkerError::pythonNotFound();
}

// Returns an empty string instead of throwing, so that workerScriptPath can go on to its build and
// source copies.
QString workerScriptBeside(const QString& executableFolder)
{
#ifdef Q_OS_MACOS
    const QString resources = executableFolder + QStringLiteral("/../Resources");
#else
    const QString& resources = executableFolder;
#endif
    for (const QString& candidate :
         {resources + QStringLiteral("/mail_worker.py"), resources + QStringLiteral("/Workers/mail_worker.py"),
          executableFolder + QStringLiteral("/../share/tarnwick/mail_worker.py")}) {
        // cleanPath folds the ".." away: /opt/t/bin/../share/tarnwick/mail_worker.py becomes
        // /opt/t/share/tarnwick/mail_worker.py.
        if (isReadableFile(candidate))
            return QDir::cleanPath(QFileInfo(candidate).absoluteFilePath());
    }
    return {};
}

QString workerScriptPath()
{
    {
        // The lock covers only the test and the copy, not the file checks below. An override is
        // returned even when no such file can be read, so a wrong one shows up as a failed run,
        // not as a fallback to another script.
        std::lock_guard lock(overrideMutex);
        if (!scriptOverride.isEmpty())
            return scriptOverride;
    }
    const QString fromEnvironment = qEnvironmentVariable("TARNWICK_WORKER_SCRIPT");
    if (!fromEnvironment.isEmpty() && isReadableFile(fromEnvironment))
        return fromEnvironment;
    if (QCoreApplication::instance()) {
        if (const QString beside = workerScriptBeside(QCoreApplication::applicationDirPath()); !beside.isEmpty())
            return beside;
    }
#ifdef TARNWICK_WORKER_BUILD_COPY
    if (isReadableFile(QStringLiteral(TARNWICK_WORKER_BUILD_COPY)))
        return QStringLiteral(TARNWICK_WORKER_BUILD_COPY);
#endif
#ifdef TARNWICK_WORKER_SOURCE_COPY
    if (isReadableFile(QStringLiteral(TARNWICK_WORKER_SOURCE_COPY)))
        return QStringLiteral(TARNWICK_WORKER_SOURCE_COPY);
#endif
    throw WorkerError::workerNotFound();
}

Limits Limits::forProcessorTime(std::chrono::milliseconds processorTime)
{
    using std::chrono::milliseconds;
    // The wall clock gets twice the processor time on top, but at least 20 s and at most 120 s, to
    // leave room for slow disks and a busy machine. 5 s gives 5 + 20 = 25 s, 30 s gives 30 + 60 =
    // 90 s, 100 s gives 100 + 120 = 220 s.
    const milliseconds extra = std::clamp(2 * processorTime, milliseconds(20'000), milliseconds(120'000));
    return Limits {processorTime, processorTime + extra};
}

namespace {

// The message a request reads, when it names one (a batch of one counts):
// its size, or -1.
qint64 messageFileBytes(const Request& request)
{
    // A batch of several files has no single size to judge by and yields -1, as does a path that
    // is not a file.
    std::optional<QString> path = request.filePath;
    if (!path && request.filePaths && request.filePaths->size() == 1)
        path = request.filePaths->first();
    if (!path)
        return -1;
    const QFileInfo info(*path);
    return info.isFile() ? info.size() : -1;
}

} // namespace

// The time named is the one the caller waited: the processor time spent is no
// figure the user can check, and on a busy machine it is far less than the
// wait.
WorkerError ranOutOfTime(const Request& request, const Limits& limits, std::optional<std::chrono::milliseconds> used,
                         std::chrono::milliseconds waited)
{
    // With limits of 5 s and 25 s, a worker that used 5.1 s of processor time after 6 s gives
    // timedOut(6 s). One that used 0.3 s when the 25 s ran out was mostly waiting: a large message
    // still counts as timed out, anything else as a slow read. Without any reading of the
    // processor time, only the message size decides.
    if (used && *used >= limits.processorTime)
        return WorkerError::timedOut(waited);
    if (messageFileBytes(request) >= largeMessageBytes)
        return WorkerError::timedOut(limits.wallTime);
    return WorkerError::slowRead(limits.wallTime);
}

// The timeout here is processor time, not waiting time: a caller passing 5 s may be held for 25 s,
// plus the time it takes to stop the child.
Response runRequest(const Request& request, std::chrono::milliseconds timeout, const Tasks::Control& control)
{
    return runRequest(request, Limits::forProcessorTime(timeout), control);
}

Response runRequest(const Request& request, const Limits& limits, const Tasks::Control& control)
{
    const std::stop_token& stop = control.stop;
    // Checked before anything is looked up or created, so a request stopped early leaves no files
    // and starts no process.
    if (stop.stop_requested())
        throw WorkerError::stopped();
    const QString script = workerScriptPath();
    const QString python = pythonRuntimePath();

    // Declared before the process, so it is destroyed after it: the files go only once the child
    // no longer writes to them. If just one of the two could be made, the throw below still
    // removes it.
    TemporaryFiles files;
    files.output = Platform::createTemporaryFile(QStringLiteral("brisklet-worker-"), QStringLiteral(".json"));
    files.error = Platform::createTemporaryFile(QStringLiteral("brisklet-worker-"), QStringLiteral(".err"));
    if (files.output.isEmpty() || files.error.isEmpty())
        throw WorkerError::launchFailed(L("无法创建 worker 临时输出文件"));

    // Starts before the child does, so the time reported to the user includes starting it; the
    // deadline below begins only after the request is queued.
    QElapsedTimer waited;
    waited.start();
    QProcess process;
    process.setProgram(python);
    // -I makes Python ignore PYTHON* variables and the user's site-packages, and keeps the
    // script's folder off the import path; -B keeps it from writing .pyc files.
    process.setArguments({QStringLiteral("-I"), QStringLiteral("-B"), script});
    // Output goes to files, not pipes: nothing below reads while the child runs, and a large
    // answer would fill a pipe and block it.
    process.setStandardOutputFile(files.output, QIODevice::Truncate);
    process.setStandardErrorFile(files.error, QIODevice::Truncate);
    process.start(QIODevice::WriteOnly);
    // Starting is quick; the bound only keeps a wedged system from holding
    // the caller.
    if (!process.waitForStarted(int(std::max<qint64>(limits.wallTime.count(), 1000)))) {
        const QString reason = Platform::processStartFailureText(process);
        stopChild(process);
        throw WorkerError::launchFailed(reason);
    }

    // write() only queues the bytes, and the channel closes once they are sent. The close gives
    // the worker its end of input.
    process.write(encodeRequest(request));
    process.closeWriteChannel();

    // waitForFinished also feeds the request to the child and returns the
    // moment it exits, so it stands in for polling every 20 ms.
    const QDeadlineTimer deadline(limits.wallTime);
    const qint64 pid = process.processId();
    std::optional<std::chrono::milliseconds> used;
    qint64 written = 0;
    // Besides the child's exit, the deadline, a stop request or the processor limit ends the loop;
    // the state afterwards tells whether the child finished or must be stopped.
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired() && !stop.stop_requested()) {
        // Waits in slices of at most 20 ms, so a stop or an overrun is noticed soon. With 7 ms
        // left it waits 7; the lower bound keeps the argument positive, as a negative one would
        // wait without limit.
        process.waitForFinished(int(std::clamp<qint64>(deadline.remainingTime(), 1, 20)));
        if (process.state() == QProcess::NotRunning)
            break;
        // A failed reading keeps the previous value, so ranOutOfTime judges by the last one known.
        if (const auto now = Platform::processorTimeOf(pid)) {
            used = now;
            if (*used >= limits.processorTime)
                break;
        }
        // A file the worker writes tells how far it is.
        if (request.outputPath && control.progress) {
            // A file not yet there has size 0, and only growth is reported, so progress never runs
            // backwards within a run.
            const qint64 size = QFileInfo(*request.outputPath).size();
            if (size > written)
                control.report(written = size, 0);
        }
    }
    if (process.state() != QProcess::NotRunning) {
        stopChild(process);
        // Tested before the time limits: a run the caller stopped is reported as stopped even if
        // its deadline has passed too. A child that finished before the stop was seen still counts
        // as finished.
        if (stop.stop_requested())
            throw WorkerError::stopped();
        throw ranOutOfTime(request, limits, used, std::chrono::milliseconds(waited.elapsed()));
    }

    const QByteArray output = readWholeFile(files.output);
    const QByteArray errorBytes = readWholeFile(files.error);
    // Both tests are needed, because the exit code means nothing after a crash. A worker that did
    // start but failed is also raised as launchFailed, with its error output as the reason.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return decodeResponse(output);
    throw WorkerError::launchFailed(failureText(errorBytes, process.exitCode()));
}

QString previewText(const QString& filePath, qint64 maxBytes, const Tasks::Control& control)
{
    Request request;
    request.command = QStringLiteral("preview");
    request.filePath = filePath;
    request.maxBytes = maxBytes;
    const Response response = runRequest(request, previewTimeout, control);
    // Only an absent field is an error; an empty preview is a valid answer.
    if (!response.preview)
        throw WorkerError::invalidResponse(L("缺少 preview 字段"));
    return *response.preview;
}

Request bodyTextBatchRequest(const QStringList& filePaths, qint64 maxBytes)
{
    Request request;
    request.command = QStringLiteral("bodytext_batch");
    request.filePaths = filePaths;
    request.maxBytes = maxBytes;
    return request;
}

QHash<QString, QString> bodyTextsByPath(const Response& response, const QStringList& filePaths)
{
    QHash<QString, QString> byPath;
    // If the worker answers a path twice, the later item wins.
    for (const BatchItem& item : response.items.value_or(QList<BatchItem>()))
        byPath.insert(item.path, item.text);
    // Exact string comparison: only paths sent in this request are answered.
    QHash<QString, QString> result;
    // Asked for a and b and answered with b and c, the result holds only b. Callers must expect
    // missing paths, and a path asked for twice gives one entry.
    for (const QString& path : filePaths) {
        const auto found = byPath.constFind(path);
        if (found != byPath.constEnd())
            result.insert(path, *found);
    }
    return result;
}

QHash<QString, QString> bodyTextBatch(const QStringList& filePaths, qint64 maxBytes, std::chrono::milliseconds timeout,
    const Tasks::Control& control)
{
    // An empty batch is answered without starting a worker.
    if (filePaths.isEmpty())
        return {};
    return bodyTextsByPath(runRequest(bodyTextBatchRequest(filePaths, maxBytes), timeout, control), filePaths);
}

namespace {

// Absent and malformed data both give nullopt, while an empty string decodes to a present, empty
// array: an attachment of zero bytes. Failures of the run itself are thrown by runRequest.
std::optional<QByteArray> attachmentBytes(const Request& request, std::chrono::milliseconds timeout,
    const Tasks::Control& control)
{
    const Response response = runRequest(request, timeout, control);
    // Standard Base64 with padding only: anything else counts as missing.
    if (!response.attachmentDataBase64 || response.attachmentDataBase64->size() % 4 != 0)
        return std::nullopt;
    // Without the abort flag Qt skips characters outside the alphabet and returns damaged bytes.
    // The decoder accepts text with its padding left off, so the length test above is what turns
    // away "QQ" where "QQ==" passes.
    const auto decoded = QByteArray::fromBase64Encoding(response.attachmentDataBase64->toLatin1(),
        QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

// Leaves partIndex unset, so the request names the attachment by file name alone.
std::optional<QByteArray> attachmentData(const QString& fileName, const QString& filePath, qint64 maxBytes,
    const Tasks::Control& control)
{
    Request request;
    request.command = QStringLiteral("attachment_data");
    request.filePath = filePath;
    request.fileName = fileName;
    request.maxBytes = maxBytes;
    return attachmentBytes(request, attachmentDataTimeout, control);
}

std::optional<QByteArray> attachmentData(const QString& fileName, int partIndex, const QString& filePath,
    qint64 maxBytes, std::chrono::milliseconds timeout, const Tasks::Control& control)
{
    Request request;
    request.command = QStringLiteral("attachment_data");
    request.filePath = filePath;
    request.fileName = fileName;
    request.maxBytes = maxBytes;
    // A negative index is sent as 0.
    request.partIndex = std::max(partIndex, 0);
    return attachmentBytes(request, timeout, control);
}

std::optional<qint64> attachmentToFile(const QString& fileName, int partIndex, const QString& filePath,
    const QString& outputPath, std::chrono::milliseconds timeout, const Tasks::Control& control)
{
    Request request;
    request.command = QStringLiteral("attachment_data");
    request.filePath = filePath;
    request.fileName = fileName;
    request.partIndex = std::max(partIndex, 0);
    // With a path set, runRequest watches that file grow and reports progress, and only the size
    // is read from the response. No maxBytes is sent.
    request.outputPath = outputPath;
    const Response response = runRequest(request, timeout, control);
    if (!response.attachmentSize || *response.attachmentSize < 0)
        return std::nullopt;
    return *response.attachmentSize;
}

std::chrono::milliseconds scaledAttachmentDataTimeout(qint64 messageFileBytes)
{
    // About a second per MiB read, decoded and sent back as Base64 on a slow
    // disk; bounded so a request never waits for ever.
    const qint64 mebibytes = std::max<qint64>(messageFileBytes, 0) / (1024 * 1024);
    // Only whole mebibytes count: 10.5 MiB adds 10 s, and a negative size adds nothing. Passed on
    // as a processor time, the cap of 300 s allows up to 420 s on the wall clock.
    return std::min(std::chrono::milliseconds(attachmentDataTimeout.count() + mebibytes * 1000),
                    std::chrono::milliseconds(300'000));
}

} // namespace MailWorkerClient
