// The long-lived worker against a scripted fake whose behaviour is chosen by
// the requested path.
#include "worker/MailWorkerClient.h"
#include "support/FakeWorker.h"

#include <QFile>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

using namespace MailWorkerClient;
using namespace std::chrono_literals;

namespace {

// Every line received goes to the log; the reply names the requested path and
// the answering process.
const char* const scriptedWorker = R"PY(
import json, os, sys, time
log = open(LOG_PATH, 'a')
for raw in sys.stdin.buffer:
    log.write(raw.decode('utf-8'))
    log.flush()
    request = json.loads(raw)
    if request['command'] == 'shutdown':
        sys.stdout.write('{"ok":true}\n')
        sys.stdout.flush()
        break
    path = request.get('file_path', '')
    def reply(name):
        return json.dumps({'ok': True, 'attachments': [
            {'file_name': name, 'content_type': str(os.getpid()), 'estimated_size': request.get('max_bytes')}]}) + '\n'
    if path == 'die':
        os._exit(1)
    elif path == 'hang':
        time.sleep(120)
    elif path == 'spin':
        while True:
            pass
    elif path == 'silent':
        continue
    elif path == 'answer-then-hang':
        sys.stdout.write(reply(path))
        sys.stdout.flush()
        time.sleep(120)
    elif path == 'garbage':
        sys.stdout.write('garbage\n')
    elif path == 'failure':
        sys.stdout.write('{"ok":false,"error":"坏邮件"}\r\n')
    elif path == 'double':
        sys.stdout.write(reply('first') + reply('second'))
    else:
        sys.stdout.write(reply(path))
    sys.stdout.flush()
)PY";

// The fake starts with an empty script because the real one must name a log file whose path is
// known only once the fake exists. SetUp then writes it, before a test creates its session.
class ScriptedSession : public ::testing::Test {
protected:
    ScriptedSession()
        : fake(QString())
    {
    }

    void SetUp() override
    {
        logPath = fake.pathFor(QStringLiteral("requests.log"));
        QFile script(fake.scriptPath());
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // A JSON string is also a valid Python string literal here, so quotes or backslashes in
        // the path are escaped correctly. The assignment has to come first, as the script opens
        // LOG_PATH near its top.
        script.write("LOG_PATH = " + QByteArray::fromStdString(nlohmann::json(logPath.toStdString()).dump()) + "\n");
        script.write(scriptedWorker);
    }

    // Can be read while the worker still runs, because the script flushes each line as it logs it.
    // An unreadable log gives an empty list, and the empty piece after the last newline is
    // dropped.
    QStringList loggedLines() const
    {
        QFile log(logPath);
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Hands back the error so that a test can check its kind and payload. If the request succeeds,
    // the test is marked as failed and a placeholder error is returned, so the caller's remaining
    // checks still run. Exceptions of other types pass through.
    static WorkerError failureOf(Session& session, const QString& path)
    {
        try {
            session.attachments(path);
        } catch (const WorkerError& error) {
            return error;
        }
        ADD_FAILURE() << "the request for " << path.toStdString() << " did not fail";
        return WorkerError::launchFailed(QStringLiteral("<no failure>"));
    }

    // The script reports its process id in the content type field. Comparing two of these values
    // tells whether the same process answered both requests. An empty list gives an empty string.
    static QString pidOf(const QList<Attachment>& attachments)
    {
        return attachments.isEmpty() ? QString() : attachments.first().contentType.value_or(QString());
    }

    // Belongs to the fixture, so it outlives the sessions, which are local to the test bodies.
    FakeWorker fake;
    QString logPath;
};

} // namespace

TEST_F(ScriptedSession, AnswersAttachmentRequestsInTurn)
{
    Session session(5s);
    const QList<Attachment> first = session.attachments(QStringLiteral("/m/1.emlx"));
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0].fileName, QStringLiteral("/m/1.emlx"));
    // The script echoes the request's max_bytes as the size, so this checks the limit sent when
    // the caller names none: 8 * 1024 * 1024 = 8388608.
    EXPECT_EQ(first[0].estimatedSize, 8388608);
    EXPECT_EQ(session.attachments(QStringLiteral("/m/2.emlx"))[0].fileName, QStringLiteral("/m/2.emlx"));
    EXPECT_EQ(session.failedRequestCount(), 0);
    EXPECT_EQ(session.relaunchCount(), 0);
}

TEST_F(ScriptedSession, BadRepliesFailOnlyTheirRequest)
{
    Session session(5s);
    const WorkerError garbage = failureOf(session, QStringLiteral("garbage"));
    EXPECT_EQ(garbage.kind(), WorkerError::Case::invalidResponse);
    // The payload is the offending line itself, without its newline.
    EXPECT_EQ(garbage.payload(), QStringLiteral("garbage"));
    const WorkerError failed = failureOf(session, QStringLiteral("failure"));
    EXPECT_EQ(failed.kind(), WorkerError::Case::workerFailed);
    // This reply ends in a carriage return and newline and holds Chinese text; the message must
    // arrive intact.
    EXPECT_EQ(failed.payload(), QStringLiteral("坏邮件"));
    EXPECT_EQ(session.attachments(QStringLiteral("/m/3.emlx"))[0].fileName, QStringLiteral("/m/3.emlx"));
    EXPECT_EQ(session.failedRequestCount(), 2);
    // A bad line leaves the worker able to answer, so it is counted as a failed request but the
    // process is kept.
    EXPECT_EQ(session.relaunchCount(), 0);
}

TEST_F(ScriptedSession, TwoRepliesInOneWriteServeTwoRequests)
{
    Session session(5s);
    // Replies carry no request id and are matched by order alone. The second line therefore has to
    // be kept for the next request; dropping it would leave that request without an answer.
    EXPECT_EQ(session.attachments(QStringLiteral("double"))[0].fileName, QStringLiteral("first"));
    // The worker stays silent now: the answer can only come from what was
    // already read.
    EXPECT_EQ(session.attachments(QStringLiteral("silent"))[0].fileName, QStringLiteral("second"));
}

TEST_F(ScriptedSession, AWorkerThatDiesIsStartedAgainForTheNextRequest)
{
    Session session(5s);
    // Taken before the failure, to compare with the process that answers afterwards.
    const QString firstPid = pidOf(session.attachments(QStringLiteral("/m/1.emlx")));
    const WorkerError died = failureOf(session, QStringLiteral("die"));
    // The script exits without writing a line, which is reported as an invalid response rather
    // than a timeout.
    EXPECT_EQ(died.kind(), WorkerError::Case::invalidResponse);
    EXPECT_EQ(died.payload(), QStringLiteral("worker 没有返回数据"));
    const QList<Attachment> after = session.attachments(QStringLiteral("/m/2.emlx"));
    EXPECT_EQ(after[0].fileName, QStringLiteral("/m/2.emlx"));
    EXPECT_NE(pidOf(after), firstPid);
    EXPECT_EQ(session.failedRequestCount(), 1);
    EXPECT_EQ(session.relaunchCount(), 1);
}

TEST_F(ScriptedSession, AWorkerThatKeepsDyingClosesTheSession)
{
    Session session(5s);
    // The first round uses the original process and the other three each need a new one, which
    // gives the 3 relaunches checked below.
    for (int round = 0; round < 4; ++round)
        EXPECT_EQ(failureOf(session, QStringLiteral("die")).payload(), QStringLiteral("worker 没有返回数据"));
    // The script would answer this path, so the refusal comes from the session, which has given up
    // on its worker.
    const WorkerError closed = failureOf(session, QStringLiteral("/m/1.emlx"));
    EXPECT_EQ(closed.kind(), WorkerError::Case::launchFailed);
    EXPECT_EQ(closed.payload(), QStringLiteral("worker 已关闭"));
    EXPECT_EQ(session.relaunchCount(), 3);
    // The four deaths plus the refused request: a request made after the session closed counts as
    // failed too.
    EXPECT_EQ(session.failedRequestCount(), 5);
}

TEST_F(ScriptedSession, ASilentWorkerIsReplacedAfterTheReadTimeout)
{
    Session session(300ms);
    // Once this returns the interpreter is running, so its start-up is not part of the wait timed
    // next.
    const QString firstPid = pidOf(session.attachments(QStringLiteral("/m/1.emlx")));
    const WorkerError timedOut = failureOf(session, QStringLiteral("hang"));
    // The worker slept: it used no processor time, so a new try may work.
    EXPECT_EQ(timedOut.kind(), WorkerError::Case::slowRead);
    // The payload is in whole seconds, and 300 ms is shown as 1, not 0.
    EXPECT_EQ(timedOut.payload(), QStringLiteral("1"));
    const QList<Attachment> after = session.attachments(QStringLiteral("/m/2.emlx"));
    EXPECT_EQ(after[0].fileName, QStringLiteral("/m/2.emlx"));
    // The old process cannot be kept after a timeout: with replies matched by order, a late answer
    // from it would be taken for this request's.
    EXPECT_NE(pidOf(after), firstPid);
    EXPECT_EQ(session.relaunchCount(), 1);
}

TEST_F(ScriptedSession, ARequestCanWaitLessThanTheSessionsReadTimeout)
{
    Session session(60s);
    const QString firstPid = pidOf(session.attachments(QStringLiteral("/m/1.emlx")));
    // Built by hand because failureOf goes through attachments(), where no wait is passed;
    // runRequest takes one for a single request.
    Request hang;
    hang.command = QStringLiteral("attachments");
    hang.filePath = QStringLiteral("hang");
    hang.maxBytes = attachmentsMaxBytes;
    try {
        session.runRequest(hang, 300ms);
        ADD_FAILURE() << "the hanging request did not time out";
    } catch (const WorkerError& error) {
        EXPECT_EQ(error.kind(), WorkerError::Case::slowRead);
        // Shows which limit applied: 300 ms is reported as 1, while the session's own limit would
        // have been 60.
        EXPECT_EQ(error.payload(), QStringLiteral("1"));
    }
    const QList<Attachment> after = session.attachments(QStringLiteral("/m/2.emlx"));
    EXPECT_EQ(after[0].fileName, QStringLiteral("/m/2.emlx"));
    EXPECT_NE(pidOf(after), firstPid);
    EXPECT_EQ(session.relaunchCount(), 1);
}

TEST_F(ScriptedSession, TimeoutTextNamesWholeSeconds)
{
    // Not a whole number of seconds, so that the rounding shows: 1.5 seconds is reported as 2.
    Session session(1500ms);
    session.attachments(QStringLiteral("/m/1.emlx"));
    const WorkerError timedOut = failureOf(session, QStringLiteral("hang"));
    EXPECT_EQ(timedOut.payload(), QStringLiteral("2"));
    EXPECT_EQ(
        timedOut.description(),
        QStringLiteral(
            "读取这封邮件用了 2 秒还没有读完，已停止读取。这多半是电脑或磁盘正忙，而不是邮件本身的问题：稍后再试一次"
            "通常就能读出来。归档邮件本身完好，可用“打开归档邮件”查看。"));
}

// A worker that spends its wait on the processor is busy with the message:
// the message is to blame, and trying it again would only cost the same time.
TEST_F(ScriptedSession, AWorkerThatSpendsItsWaitOnTheProcessorBlamesTheMessage)
{
    Session session(1500ms);
    const QString firstPid = pidOf(session.attachments(QStringLiteral("/m/1.emlx")));
    const auto began = std::chrono::steady_clock::now();
    const WorkerError spun = failureOf(session, QStringLiteral("spin"));
    // A worker in an endless loop never reads its input again, so it can only be ended from
    // outside. The bound leaves ample room for that beyond the 1.5 second wait.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    // Decides how strict the check can be. With 8 hardware threads, a load of 3 is below 4 and
    // demands timedOut, while a load of 5 accepts either kind. If the load cannot be read, or the
    // thread count is reported as 0, the lenient branch is taken.
    double load = 0;
    // A machine so busy that the worker gets less than half a processor
    // rightly counts the wait as the machine's.
    if (::getloadavg(&load, 1) == 1 && load < std::thread::hardware_concurrency() / 2.0)
        EXPECT_EQ(spun.kind(), WorkerError::Case::timedOut);
    else
        EXPECT_TRUE(spun.kind() == WorkerError::Case::timedOut || spun.kind() == WorkerError::Case::slowRead);
    EXPECT_EQ(spun.payload(), QStringLiteral("2"));
    const QList<Attachment> after = session.attachments(QStringLiteral("/m/2.emlx"));
    EXPECT_NE(pidOf(after), firstPid);
}

TEST_F(ScriptedSession, CloseSendsOneShutdownLineAndEndsTheSession)
{
    {
        // The inner scope destroys the session before the log is read, so a further shutdown line
        // from the destructor would be seen.
        Session session(5s);
        session.attachments(QStringLiteral("/m/1.emlx"));
        session.close();
        session.close();
        const WorkerError closed = failureOf(session, QStringLiteral("/m/2.emlx"));
        EXPECT_EQ(closed.payload(), QStringLiteral("worker 已关闭"));
    }
    const QStringList lines = loggedLines();
    // One request and one shutdown: the second close, the refused request and the destructor add
    // nothing.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], QStringLiteral(R"({"command":"shutdown"})"));
}

TEST_F(ScriptedSession, CloseOfAWorkerThatNeverAnswersStartsNoOther)
{
    Session session(300ms);
    // The reply arrives and the script then sleeps, so the worker will not read the shutdown line
    // that close() sends.
    session.attachments(QStringLiteral("answer-then-hang"));
    session.close();
    EXPECT_EQ(session.relaunchCount(), 0);
    EXPECT_EQ(failureOf(session, QStringLiteral("/m/1.emlx")).payload(), QStringLiteral("worker 已关闭"));
}

TEST_F(ScriptedSession, RequestsFromManyThreadsGetTheirOwnReplies)
{
    Session session(10s);
    // Threads only count their matches and the total is checked once at the end. It is atomic
    // because all four increment it.
    std::atomic<int> matched = 0;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&session, &matched, thread] {
            for (int index = 0; index < 15; ++index) {
                // Each path is unique, such as /m/2-7.emlx, so a reply that reached the wrong
                // thread cannot match.
                const QString path = QStringLiteral("/m/%1-%2.emlx").arg(thread).arg(index);
                const QList<Attachment> reply = session.attachments(path);
                if (reply.size() == 1 && reply[0].fileName == path)
                    ++matched;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 4 threads times 15 requests.
    EXPECT_EQ(matched, 60);
}

TEST_F(ScriptedSession, SessionsCanBeMadeAndClosedOnDifferentThreads)
{
    // Each thread is joined before the next starts, so nothing overlaps here. What is tested is
    // that the session is not tied to the thread that made it, as many Qt objects are.
    std::unique_ptr<Session> session;
    std::thread([&session] { session = std::make_unique<Session>(5s); }).join();
    QString answered;
    std::thread([&session, &answered] { answered = session->attachments(QStringLiteral("/m/1.emlx"))[0].fileName; })
        .join();
    EXPECT_EQ(answered, QStringLiteral("/m/1.emlx"));
    // Destroys the session without calling close(); the log must still show the shutdown line.
    std::thread([&session] { session.reset(); }).join();
    EXPECT_EQ(loggedLines().value(1), QStringLiteral(R"({"command":"shutdown"})"));
}
