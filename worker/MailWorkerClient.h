#pragma once

#include "platform/Stoppable.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

// The client of the message worker: a Python 3 process running "mail_worker.py"
// that parses message files for previews, body texts, attachment lists and
// attachment bytes. The application relies only on the JSON protocol declared
// here; every call blocks its thread and is made from background work.
namespace MailWorkerClient {

// One request. Optional fields without a value are left out of the JSON.
struct Request {
    QString command;
    std::optional<QString> filePath;
    std::optional<QString> messageText;
    std::optional<qint64> maxBytes;
    std::optional<QString> fileName;
    std::optional<QStringList> filePaths;
    // "attachment_data": which of the attachments with that name (0 = the first).
    std::optional<int> partIndex;
    // "attachment_data": the file (made by the application) the worker
    // writes the bytes into, instead of sending them back.
    std::optional<QString> outputPath;
};

struct Attachment {
    QString fileName;
    std::optional<QString> contentType;
    std::optional<qint64> estimatedSize;

    bool operator==(const Attachment&) const = default;
};
size_t qHash(const Attachment& attachment, size_t seed = 0) noexcept;

struct BatchItem {
    QString path;
    QString text;

    bool operator==(const BatchItem&) const = default;
};

struct Response {
    bool ok = false;
    std::optional<QString> preview;
    std::optional<bool> isHtml;
    std::optional<QList<Attachment>> attachments;
    std::optional<QString> attachmentDataBase64;
    std::optional<qint64> attachmentSize; // bytes written to the request's outputPath
    std::optional<QList<BatchItem>> items;
    std::optional<QString> error;
};

// Every failure of a worker call, with its Chinese description. A text payload
// follows the case's prefix directly. A call given a stop token that is
// stopped before its answer is complete throws the case stopped: the caller's
// sign that it asked for the end, not a failure of the worker. A worker that
// started and was still reading the message when its time ran out throws
// timedOut or slowRead, never launchFailed: the worker works. timedOut when
// the message is to blame: the worker spent its whole processor time on it,
// or the message is large; slowRead when it is not: the worker had done
// little when the time on the clock ran out (a machine or disk too busy to
// give it its turn), so a new try may well succeed.
class WorkerError : public std::exception {
public:
    enum class Case {
        launchFailed,
        invalidResponse,
        workerFailed,
        workerNotFound,
        pythonNotFound,
        stopped,
        timedOut,
        slowRead
    };

    static WorkerError launchFailed(const QString& text);
    static WorkerError invalidResponse(const QString& text);
    static WorkerError workerFailed(const QString& text);
    static WorkerError workerNotFound();
    static WorkerError pythonNotFound();
    static WorkerError stopped();
    // The payload is the time the caller waited, in whole seconds (at least 1).
    static WorkerError timedOut(std::chrono::milliseconds waited);
    // The payload is the time waited, in whole seconds (at least 1).
    static WorkerError slowRead(std::chrono::milliseconds waited);

    Case kind() const { return m_case; }
    const QString& payload() const { return m_payload; }
    QString description() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    WorkerError(Case kind, const QString& payload);

    Case m_case;
    QString m_payload;
    QByteArray m_what;
};

// Limits the callers send with each command.
inline constexpr qint64 previewMaxBytes = 2'097'152;
inline constexpr qint64 bodyTextMaxBytes = 2'097'152;
inline constexpr qint64 attachmentsMaxBytes = 8'388'608;
inline constexpr qint64 attachmentDataMaxBytes = 209'715'200;

// The processor time a one-shot request may use (see Limits).
inline constexpr std::chrono::milliseconds previewTimeout{4000};
inline constexpr std::chrono::milliseconds attachmentDataTimeout{4000};
inline constexpr std::chrono::milliseconds bodyTextBatchTimeout{180000};
inline constexpr std::chrono::milliseconds serveReadTimeout{20000};

// A message file from this size on is large enough to take long by itself
// (beyond the 25 MB that mail services commonly accept).
inline constexpr qint64 largeMessageBytes = 25 * 1024 * 1024;

// How long a one-shot request may take. The limit that judges the message is
// the worker's own processor time: on a busy machine the worker waits for its
// turn, and that waiting is no fault of the message. The time on the clock
// has a bound too, so that a read that hangs (a drive that does not answer)
// or a machine too busy to give the worker its turn never holds the caller
// for ever.
struct Limits {
    std::chrono::milliseconds processorTime;
    std::chrono::milliseconds wallTime;

    // The clock's bound for a processor-time limit: the limit plus twice as
    // much again, at least 20 s and at most 2 minutes more.
    static Limits forProcessorTime(std::chrono::milliseconds processorTime);
};

// Why a worker that ran past its limits was stopped: timedOut when the
// message is to blame (the worker spent limits.processorTime on it, or the
// one message the request reads is large), slowRead otherwise (the worker
// waited for its turn or for the drive, and a new try may well succeed).
// used is the processor time the worker spent on the request, none where the
// system does not tell; waited is what the caller waited. Shared by both modes.
WorkerError ranOutOfTime(const Request& request, const Limits& limits, std::optional<std::chrono::milliseconds> used,
                         std::chrono::milliseconds waited);

// The request's JSON text: compact UTF-8, no line break.
QByteArray encodeRequest(const Request& request);

// The one judgement of a reply, in both modes: the reply when "ok" is true;
// otherwise throws workerFailed (ok false) or invalidResponse (undecodable).
Response decodeResponse(const QByteArray& bytes);

// The interpreter: TARNWICK_PYTHON when it names an executable file, then the
// runtime bundled with the application, then the usual system places.
// Throws pythonNotFound.
QString pythonRuntimePath();

// The script: TARNWICK_WORKER_SCRIPT or the test override when set, then the
// copy installed with the application (workerScriptBeside the program's
// folder), then the copy in the source tree the program was built from.
// Throws workerNotFound.
QString workerScriptPath();

// The script that ships with a program in executableFolder: beside it (the
// build folder; "Resources" of a macOS bundle), or in "../share/tarnwick" of
// an installed program. Empty when there is none.
QString workerScriptBeside(const QString& executableFolder);

// Points the client at another script (tests use small fake workers). An
// empty path clears the override.
void setWorkerScriptOverride(const QString& path);

// One worker process for one request, bounded by the limits (the child is
// terminated, then killed after a grace). Throws WorkerError: launchFailed when
// the child could not be started or failed; timedOut when it used up its
// processor time, or ran out of the clock's time on a large message file;
// slowRead when it ran out of the clock's time having done little; stopped
// when control's stop is requested first (the child is ended the same way).
// Where the system does not tell a process's processor time, only the
// clock's bound applies. Exposed with its limits so tests can inject short
// ones.
Response runRequest(const Request& request, const Limits& limits, const Tasks::Control& control = {});
// The same with Limits::forProcessorTime(timeout).
Response runRequest(const Request& request, std::chrono::milliseconds timeout, const Tasks::Control& control = {});

// The body preview of one message file ("preview", 4 s).
QString previewText(const QString& filePath, qint64 maxBytes = previewMaxBytes, const Tasks::Control& control = {});

// The plain body text of many message files at once ("bodytext_batch", 180 s),
// keyed by the paths as given; files the worker could not read are absent.
QHash<QString, QString> bodyTextBatch(const QStringList& filePaths, qint64 maxBytes = bodyTextMaxBytes,
    std::chrono::milliseconds timeout = bodyTextBatchTimeout, const Tasks::Control& control = {});

// The "bodytext_batch" request for the files, and its reply keyed by the paths
// as given (only paths of the request, matched exactly); shared by both modes.
Request bodyTextBatchRequest(const QStringList& filePaths, qint64 maxBytes);
QHash<QString, QString> bodyTextsByPath(const Response& response, const QStringList& filePaths);

// The bytes of the attachment named fileName ("attachment_data", 4 s); nullopt
// when the worker has no such attachment or sent undecodable Base64.
std::optional<QByteArray> attachmentData(const QString& fileName, const QString& filePath,
    qint64 maxBytes = attachmentDataMaxBytes, const Tasks::Control& control = {});

// The same for the partIndex-th attachment of that name (two attachments of
// one message may carry one name), with a time-out the caller scales to the
// message file's size.
std::optional<QByteArray> attachmentData(const QString& fileName, int partIndex, const QString& filePath,
    qint64 maxBytes, std::chrono::milliseconds timeout, const Tasks::Control& control = {});

// The time-out of an attachment request for a message file of that size: the
// 4 s of a small message plus time to read and decode a large one.
std::chrono::milliseconds scaledAttachmentDataTimeout(qint64 messageFileBytes);

// The partIndex-th attachment named fileName written by the worker into the
// file at outputPath, which the caller made (empty, private): the bytes never
// pass through this process, and the worker reads the message in blocks, so
// memory stays bounded whatever the attachment's size. The whole message file
// is read (no byte limit). Returns the bytes written; nullopt when the message
// has no such attachment. Progress: the bytes in the file so far, of a total
// not known. Stopped: the worker is ended and WorkerError stopped thrown; the
// caller removes the file.
std::optional<qint64> attachmentToFile(const QString& fileName, int partIndex, const QString& filePath,
    const QString& outputPath, std::chrono::milliseconds timeout, const Tasks::Control& control = {});

// One long-lived worker in serve mode. Whole request-and-reply exchanges are
// serialised, so a Session may be shared by several threads (pool threads
// included); it needs no event loop. A worker that hangs past the read
// time-out is replaced at once and the request throws timedOut or slowRead
// (see ranOutOfTime): the wait is on the clock, and the worker's processor
// time during it tells whether it was busy with the message (half of the
// wait or more) or mostly waited for its turn. One that died on its own is
// started again for the next request (at most a few times in a row without a
// good reply), and the failures are counted.
//
// Fit to be owned for the application's lifetime (previews, attachments): a
// request given a stop token ends as soon as the token is stopped, also while
// it waits for another thread's request, and the worker busy with it is
// replaced for the next request; cancelCurrentRequest() ends whatever request
// runs; close() and the destructor end a request in progress first and then
// take a bounded time (closeTimeBound at the very most, a few milliseconds for
// a worker that obeys), so they may run on the GUI thread. Once isClosed() is
// true the session stays closed; an owner replaces it with a new one.
class Session {
public:
    // Throws WorkerError when the interpreter or the script is missing or the
    // process cannot be started.
    Session();
    explicit Session(std::chrono::milliseconds readTimeout);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The attachment list of one message file ("attachments"). Throws
    // WorkerError (stopped when control's stop is requested first), or
    // std::system_error when writing to the worker fails.
    QList<Attachment> attachments(const QString& filePath, qint64 maxBytes = attachmentsMaxBytes,
        const Tasks::Control& control = {});

    // One exchange; the reply judged by decodeResponse.
    Response runRequest(const Request& request, const Tasks::Control& control = {});
    // The same, waiting readTimeout for this reply instead of the session's
    // own read time-out (a worker just started gets its start-up time on top).
    Response runRequest(const Request& request, std::chrono::milliseconds readTimeout, const Tasks::Control& control = {});

    // "bodytext_batch" on this session's worker, answered as bodyTextBatch()
    // answers it, so many batches share one interpreter start.
    QHash<QString, QString> bodyTextBatch(const QStringList& filePaths, qint64 maxBytes,
        std::chrono::milliseconds timeout, const Tasks::Control& control = {});

    // Ends the request in progress, if any, with WorkerError::stopped; the
    // next request gets a new worker. Returns at once; any thread.
    void cancelCurrentRequest();

    // Sends the shutdown line once and ends the worker; later calls do nothing.
    void close();
    bool isClosed() const;

    // The longest close() and the destructor can take.
    static constexpr std::chrono::milliseconds closeTimeBound{3000};

    // Requests that failed, and workers started again after a time-out or a
    // death, since the session began.
    int failedRequestCount() const;
    int relaunchCount() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace MailWorkerClient
