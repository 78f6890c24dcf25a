// The long-lived worker in serve mode. Plain POSIX pipes and poll() instead of
// QProcess: the session is created on one thread and used from others, and
// QProcess is bound to the thread that made it.
#include "worker/MailWorkerClient.h"

#include "platform/Localization.h"
#include "platform/ProcessorTime.h"
#include "platform/SystemErrors.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace MailWorkerClient {
namespace {

constexpr qsizetype readChunkSize = 65'536;
// A worker that keeps dying before it answers is not started again for ever.
constexpr int maxRelaunchesWithoutReply = 3;
// Closing gives the worker this long to answer the shutdown line and then to
// leave on its own, and a terminated worker this long before it is killed:
// together well inside Session::closeTimeBound.
constexpr std::chrono::milliseconds shutdownReplyTimeout{1000};
constexpr int shutdownGraceSteps = 50;
constexpr int quickTerminateSteps = 50;
// How often a request waiting for the session's lock looks at its stop token.
constexpr std::chrono::milliseconds lockPoll{20};

// A freshly started interpreter spends its first moments importing, and on a
// busy machine or a cold disk that can take seconds. That time is not the
// message's fault, so the first reply of every new worker gets this much on
// top of the read time-out instead of being reported as a hung message.
constexpr std::chrono::milliseconds startUpAllowance{5000};

struct Child {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
};

void closeDescriptor(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool makePipe(int fds[2])
{
#ifdef __linux__
    return ::pipe2(fds, O_CLOEXEC) == 0;
#else
    if (::pipe(fds) != 0)
        return false;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
#endif
}

Child launchChild()
{
    const QByteArray script = QFile::encodeName(workerScriptPath());
    const QByteArray python = QFile::encodeName(pythonRuntimePath());

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (!makePipe(input) || !makePipe(output)) {
        const int failure = errno;
        for (int fd : {input[0], input[1], output[0], output[1]})
            if (fd >= 0)
                ::close(fd);
        throw WorkerError::launchFailed(Platform::systemErrorText(failure));
    }
#ifdef F_SETNOSIGPIPE
    ::fcntl(input[1], F_SETNOSIGPIPE, 1);
#endif

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // The worker's diagnostics are of no use to the application; discarding
    // them at the source means a chatty worker can never block on a full pipe.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char* argv[] = {const_cast<char*>(python.constData()), const_cast<char*>("-I"), const_cast<char*>("-B"),
        const_cast<char*>(script.constData()), const_cast<char*>("--serve"), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, python.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input[0]);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(input[1]);
        ::close(output[0]);
        throw WorkerError::launchFailed(Platform::processErrorText(QProcess::FailedToStart, spawned));
    }
    return Child{pid, input[1], output[0]};
}

// True while the child has not exited; reaps it once it has.
bool childRuns(Child& child)
{
    if (child.pid <= 0)
        return false;
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child.pid, &status, WNOHANG);
    } while (waited < 0 && errno == EINTR);
    if (waited == 0)
        return true;
    child.pid = -1;
    return false;
}

bool waitForExit(Child& child, int steps)
{
    for (int step = 0; step < steps; ++step) {
        if (!childRuns(child))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !childRuns(child);
}

// Ends the child and reaps it, so no zombie outlives the session. With
// graceSteps the child first gets that many 10 ms steps to leave on its own;
// after the terminate request it gets terminateSteps more before it is killed.
void stopChild(Child& child, int graceSteps = 0, int terminateSteps = 200)
{
    closeDescriptor(child.input);
    closeDescriptor(child.output);
    if (child.pid <= 0)
        return;
    if (graceSteps > 0 && waitForExit(child, graceSteps))
        return;
    ::kill(child.pid, SIGTERM);
    if (waitForExit(child, terminateSteps))
        return;
    ::kill(child.pid, SIGKILL);
    while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    child.pid = -1;
}

// A write to a worker that has gone raises SIGPIPE, which would end the whole
// application; the signal is held back on this thread and swallowed instead.
int writeAll(int fd, const QByteArray& bytes)
{
#ifndef F_SETNOSIGPIPE
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE);
#endif
    int failure = 0;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t result = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (result < 0) {
            if (errno == EINTR)
                continue;
            failure = errno;
            break;
        }
        written += result;
    }
#ifndef F_SETNOSIGPIPE
    if (failure == EPIPE && !alreadyPending) {
        const timespec noWait{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
#endif
    return failure;
}

enum class ReadOutcome { data, endOfStream, timedOut, failed, cancelled };

// Reads what the worker wrote, or notices a byte on the wake pipe, whose
// meaning isCancelled() tells (a stale wake-up of an earlier request is
// ignored).
ReadOutcome readChunk(int fd, int wake, const std::function<bool()>& isCancelled, std::chrono::milliseconds timeout,
    QByteArray& into, int& errorNumber)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (isCancelled())
            return ReadOutcome::cancelled;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(watched, wake >= 0 ? 2 : 1, int(std::max<qint64>(0, left.count())));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            errorNumber = errno;
            return ReadOutcome::failed;
        }
        if (ready == 0)
            return ReadOutcome::timedOut;
        if (wake >= 0 && (watched[1].revents & POLLIN)) {
            char drained[64];
            while (::read(wake, drained, sizeof drained) > 0) {
            }
            continue;
        }
        char buffer[readChunkSize];
        ssize_t count;
        do {
            count = ::read(fd, buffer, sizeof buffer);
        } while (count < 0 && errno == EINTR);
        if (count < 0) {
            errorNumber = errno;
            return ReadOutcome::failed;
        }
        if (count == 0)
            return ReadOutcome::endOfStream;
        into.append(buffer, count);
        return ReadOutcome::data;
    }
}

} // namespace

struct Session::State {
    std::chrono::milliseconds readTimeout;
    std::timed_mutex lock;
    Child child;
    std::atomic<bool> isClosed = false;
    // Set when close() begins: the request in progress ends, none starts.
    std::atomic<bool> closing = false;
    QByteArray readBuffer;
    int deathsWithoutReply = 0;
    bool awaitingFirstReply = true;
    // The worker was ended in the middle of a stopped request; the next
    // request starts a new one without counting a death.
    bool replaceStoppedWorker = false;
    std::atomic<int> failedRequests = 0;
    std::atomic<int> relaunches = 0;
    // The worker's processor time when the request in progress was sent: a
    // request that runs out of time is judged by what the worker did since.
    std::optional<std::chrono::milliseconds> processorAtRequest;

    // A stop arrives from any thread as the number of the request to end and
    // one byte on the wake pipe, which the reading thread polls beside the
    // worker's output.
    int wake[2] = {-1, -1};
    std::atomic<quint64> currentRequest = 0;  // 0: none running
    std::atomic<quint64> cancelledRequest = 0;
    quint64 lastRequest = 0;

    State()
    {
        if (makePipe(wake)) {
            ::fcntl(wake[0], F_SETFL, ::fcntl(wake[0], F_GETFL) | O_NONBLOCK);
            ::fcntl(wake[1], F_SETFL, ::fcntl(wake[1], F_GETFL) | O_NONBLOCK);
        }
    }

    ~State()
    {
        closeDescriptor(wake[0]);
        closeDescriptor(wake[1]);
    }

    void cancel(quint64 request)
    {
        if (request == 0)
            return;
        cancelledRequest.store(request);
        if (wake[1] >= 0) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t written = ::write(wake[1], &byte, 1);
        }
    }

    bool currentIsCancelled() const
    {
        const quint64 running = currentRequest.load();
        return running != 0 && (closing.load() || cancelledRequest.load() == running);
    }

    // Replaces a child that hung or died; when no new one starts, the session
    // is closed for good.
    bool relaunch(bool counted = true)
    {
        stopChild(child);
        readBuffer.clear();
        try {
            child = launchChild();
        } catch (const WorkerError&) {
            isClosed = true;
            return false;
        }
        awaitingFirstReply = true;
        if (counted)
            ++relaunches;
        return true;
    }

    // The worker's processor time spent since the request was sent; none
    // where the system does not tell.
    std::optional<std::chrono::milliseconds> processorTimeSinceRequest() const
    {
        const std::optional<std::chrono::milliseconds> now = Platform::processorTimeOf(child.pid);
        if (!now || !processorAtRequest)
            return std::nullopt;
        return *now - *processorAtRequest;
    }

    // request is null while closing: a worker that does not answer the
    // shutdown line is simply ended, never replaced.
    QByteArray readResponseLine(const Request* request, std::chrono::milliseconds timeout)
    {
        for (;;) {
            const qsizetype end = readBuffer.indexOf('\n');
            if (end >= 0) {
                QByteArray line = readBuffer.left(end);
                readBuffer.remove(0, end + 1);
                awaitingFirstReply = false;
                return line;
            }
            int errorNumber = 0;
            // A worker started a moment ago gets its start-up time on top;
            // never while closing, which has its own short bound.
            const std::chrono::milliseconds limit
                = awaitingFirstReply && request ? timeout + startUpAllowance : timeout;
            switch (readChunk(child.output, wake[0], [this] { return currentIsCancelled(); }, limit, readBuffer,
                errorNumber)) {
            case ReadOutcome::data:
                continue;
            case ReadOutcome::cancelled:
                // The worker is in the middle of the stopped request and its
                // late reply would answer the next one.
                stopChild(child, 0, quickTerminateSteps);
                readBuffer.clear();
                replaceStoppedWorker = true;
                throw WorkerError::stopped();
            case ReadOutcome::endOfStream:
                // The child closed its output: it is finished, whatever it does next.
                stopChild(child);
                throw WorkerError::invalidResponse(L("worker 没有返回数据"));
            case ReadOutcome::failed:
                throw WorkerError::invalidResponse(L("读取 worker 输出失败：") + Platform::systemErrorText(errorNumber));
            case ReadOutcome::timedOut: {
                if (!request)
                    throw WorkerError::slowRead(limit);
                const std::optional<std::chrono::milliseconds> used = processorTimeSinceRequest();
                relaunch();
                // The wait is on the clock alone: a worker that had the
                // processor for half of it or more was busy with the message,
                // one that had less mostly waited for its turn or for the
                // drive, and a new try may well succeed.
                throw ranOutOfTime(*request, Limits {limit / 2, limit}, used, limit);
            }
            }
        }
    }

    Response exchange(const Request& request, std::chrono::milliseconds timeout)
    {
        if (isClosed || closing)
            throw WorkerError::launchFailed(L("worker 已关闭"));
        if (replaceStoppedWorker) {
            replaceStoppedWorker = false;
            if (!relaunch(false)) {
                stopChild(child);
                throw WorkerError::launchFailed(L("worker 已关闭"));
            }
        }
        if (!childRuns(child)) {
            // A worker that died on its own is started again, or every later
            // message of the scan would silently lose its attachment list.
            if (deathsWithoutReply >= maxRelaunchesWithoutReply || !relaunch()) {
                isClosed = true;
                stopChild(child);
                throw WorkerError::launchFailed(L("worker 已关闭"));
            }
            ++deathsWithoutReply;
        }
        processorAtRequest = Platform::processorTimeOf(child.pid);
        const int failure = writeAll(child.input, encodeRequest(request) + '\n');
        if (failure != 0)
            throw std::system_error(failure, std::generic_category());
        const QByteArray line = readResponseLine(&request, timeout);
        deathsWithoutReply = 0;
        return decodeResponse(line);
    }

    // Takes the lock, giving up when the stop is requested first.
    bool lockUnlessStopped(const Tasks::Control& control)
    {
        if (!control.stop.stop_possible()) {
            lock.lock();
            return true;
        }
        while (!control.stopRequested()) {
            if (lock.try_lock_for(lockPoll))
                return true;
        }
        return false;
    }
};

Session::Session()
    : Session(serveReadTimeout)
{
}

Session::Session(std::chrono::milliseconds readTimeout)
    : d(std::make_unique<State>())
{
    d->readTimeout = readTimeout;
    d->child = launchChild();
}

Session::~Session()
{
    close();
}

Response Session::runRequest(const Request& request, const Tasks::Control& control)
{
    return runRequest(request, d->readTimeout, control);
}

Response Session::runRequest(const Request& request, std::chrono::milliseconds readTimeout, const Tasks::Control& control)
{
    const std::stop_token& stop = control.stop;
    if (!d->lockUnlessStopped(control))
        throw WorkerError::stopped();
    std::lock_guard guard(d->lock, std::adopt_lock);
    const quint64 number = ++d->lastRequest;
    d->currentRequest.store(number);
    struct Finished {
        State& state;
        ~Finished() { state.currentRequest.store(0); }
    } finished{*d};
    try {
        if (stop.stop_requested())
            throw WorkerError::stopped();
        State* state = d.get();
        const std::stop_callback onStop(stop, [state, number] { state->cancel(number); });
        return d->exchange(request, readTimeout);
    } catch (const WorkerError& error) {
        if (error.kind() != WorkerError::Case::stopped)
            ++d->failedRequests;
        throw;
    } catch (...) {
        ++d->failedRequests;
        throw;
    }
}

QList<Attachment> Session::attachments(const QString& filePath, qint64 maxBytes, const Tasks::Control& control)
{
    Request request;
    request.command = QStringLiteral("attachments");
    request.filePath = filePath;
    request.maxBytes = maxBytes;
    return runRequest(request, control).attachments.value_or(QList<Attachment>());
}

QHash<QString, QString> Session::bodyTextBatch(const QStringList& filePaths, qint64 maxBytes,
    std::chrono::milliseconds timeout, const Tasks::Control& control)
{
    if (filePaths.isEmpty())
        return {};
    return bodyTextsByPath(runRequest(bodyTextBatchRequest(filePaths, maxBytes), timeout, control), filePaths);
}

void Session::cancelCurrentRequest()
{
    d->cancel(d->currentRequest.load());
}

void Session::close()
{
    // A request in progress would hold the lock for up to the read time-out.
    d->closing = true;
    cancelCurrentRequest();
    std::lock_guard guard(d->lock);
    if (d->isClosed) {
        stopChild(d->child, 0, quickTerminateSteps);
        return;
    }
    d->isClosed = true;
    if (childRuns(d->child)) {
        writeAll(d->child.input, QByteArrayLiteral("{\"command\":\"shutdown\"}\n"));
        try {
            d->readResponseLine(nullptr, shutdownReplyTimeout);
        } catch (...) {
        }
    }
    stopChild(d->child, shutdownGraceSteps, quickTerminateSteps);
}

bool Session::isClosed() const
{
    return d->isClosed;
}

int Session::failedRequestCount() const
{
    return d->failedRequests;
}

int Session::relaunchCount() const
{
    return d->relaunches;
}

} // namespace MailWorkerClient
