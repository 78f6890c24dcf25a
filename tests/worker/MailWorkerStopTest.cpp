// Worker calls that their caller stops: the one-shot runs and the long-lived
// session end at once with the stopped error, and the session closes in a
// bounded time even while a request hangs.
#include "worker/MailWorkerClient.h"
#include "platform/Paths.h"
#include "support/FakeWorker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <csignal>
#include <future>
#include <thread>

using namespace MailWorkerClient;
using namespace std::chrono_literals;

namespace {

// Leaves a mark when it has read its request, then hangs.
QString hangingOneShot(const QString& mark)
{
    // Reads its input to the end, so the mark appears only after the client has written the whole
    // request and closed the pipe. The sleep is long enough that a test finishing quickly must
    // have ended the worker itself.
    return QStringLiteral("import sys, time\nsys.stdin.buffer.read()\nopen(%1, 'w').close()\ntime.sleep(600)\n")
        .arg(QString::fromStdString(nlohmann::json(mark.toStdString()).dump()));
}

// Serve mode: "hang" leaves a mark and never answers; anything else is
// answered with the path and the answering process.
QString servingWorker(const QString& mark)
{
    // The mark's path is inserted as a JSON string, which Python reads as a literal with the
    // escapes intact. Input is taken line by line, so one process can serve many requests.
    return QStringLiteral(
        "import json, os, sys, time\n"
        "for raw in sys.stdin.buffer:\n"
        "    request = json.loads(raw)\n"
        "    if request['command'] == 'shutdown':\n"
        "        sys.stdout.write('{\"ok\":true}\\n'); sys.stdout.flush(); break\n"
        "    path = request.get('file_path', '')\n"
        "    if path == 'hang':\n"
        "        open(%1, 'w').close()\n"
        "        time.sleep(600)\n"
        "    sys.stdout.write(json.dumps({'ok': True, 'attachments': [\n"
        "        {'file_name': path, 'content_type': str(os.getpid())}]}) + '\\n')\n"
        "    sys.stdout.flush()\n")
        .arg(QString::fromStdString(nlohmann::json(mark.toStdString()).dump()));
}

// A fake whose script is written after it exists, so it can name its own files.
void writeScript(const FakeWorker& fake, const QString& source)
{
    // The file closes on return, so the script is complete before a worker is started. A failed
    // ASSERT leaves only this helper; the calling test goes on.
    QFile script(fake.scriptPath());
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write(source.toUtf8());
}

// Has no deadline of its own, so call it only when the worker that creates the mark is already on
// its way.
void waitForMark(const QString& mark)
{
    while (!QFileInfo::exists(mark))
        std::this_thread::sleep_for(5ms);
}

// Reduces a call to the kind of WorkerError it threw. If nothing was thrown the test is marked as
// failed, and the value returned is only a filler.
WorkerError::Case failureCase(const std::function<void()>& call)
{
    try {
        call();
    } catch (const WorkerError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "the call did not fail";
    return WorkerError::Case::launchFailed;
}

QStringList workerFilesLeft()
{
    // Matches by name prefix and includes hidden files, so a leftover with a leading dot in the
    // directory listing rules is not missed.
    return QDir(Platform::privateTemporaryDirectory())
        .entryList({QStringLiteral("brisklet-worker-*")}, QDir::Files | QDir::Hidden);
}

// The fields are filled by position, so their order in Request matters. The path need not exist,
// as the fake script never opens it.
const Request previewRequest{"preview", QStringLiteral("/m/1.emlx"), {}, previewMaxBytes, {}, {}};

} // namespace

TEST(WorkerStop, AOneShotRunStoppedBeforeItStartsLaunchesNothing)
{
    // The braces matter: with parentheses this line would declare a function instead of an object.
    FakeWorker fake{QString()};
    const QString mark = fake.pathFor(QStringLiteral("started"));
    writeScript(fake, hangingOneShot(mark));
    std::stop_source source;
    source.request_stop();
    EXPECT_EQ(failureCase([&] { runRequest(previewRequest, 600s, Tasks::Control{source.get_token()}); }), WorkerError::Case::stopped);
    // The script makes the mark once it has read its request, so its absence shows that no worker
    // got that far.
    EXPECT_FALSE(QFileInfo::exists(mark));
}

TEST(WorkerStop, AOneShotRunStoppedWhileTheWorkerRunsEndsItAndCleansUp)
{
    struct Case {
        const char* name;
        std::function<void(const Tasks::Control&)> call;
    };
    const std::vector<Case> cases{
        {"preview", [](const Tasks::Control& control) { previewText(QStringLiteral("/m/1.emlx"), previewMaxBytes, control); }},
        {"body texts",
            [](const Tasks::Control& control) {
                // The 600 second wait is passed explicitly, so a timeout cannot be what ends this
                // call.
                bodyTextBatch({QStringLiteral("/m/1.emlx")}, bodyTextMaxBytes, 600s, control);
            }},
        {"attachment bytes",
            [](const Tasks::Control& control) {
                attachmentData(QStringLiteral("a.pdf"), QStringLiteral("/m/1.emlx"), attachmentDataMaxBytes, control);
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each case gives a new mark path. A mark left by the case before would let
        // the wait below return too early.
        FakeWorker fake{QString()};
        const QString mark = fake.pathFor(QStringLiteral("started"));
        writeScript(fake, hangingOneShot(mark));
        std::stop_source source;
        // Needs a thread of its own: a deferred call would not start until get(), and the mark
        // awaited before that would never appear.
        auto result = std::async(std::launch::async, [&] { return failureCase([&] { c.call(Tasks::Control{source.get_token()}); }); });
        waitForMark(mark);
        // Comes after the mark, so the stop reaches a run whose worker is certainly under way.
        source.request_stop();
        EXPECT_EQ(result.get(), WorkerError::Case::stopped);
        // Checked after get(), when the call has returned and must already have removed its
        // temporary files.
        EXPECT_TRUE(workerFilesLeft().isEmpty()) << workerFilesLeft().join(' ').toStdString();
    }
}

TEST(WorkerStop, TheStoppedErrorSaysSoInChinese)
{
    EXPECT_EQ(WorkerError::stopped().description(), QStringLiteral("邮件处理 worker 的请求已停止。"));
}

class StoppableSession : public ::testing::Test {
protected:
    StoppableSession()
        : fake(QString())
    {
    }

    void SetUp() override
    {
        // The path is settled first because the script has the mark's name written into it.
        mark = fake.pathFor(QStringLiteral("hanging"));
        writeScript(fake, servingWorker(mark));
    }

    static QString pidOf(const QList<Attachment>& attachments)
    {
        return attachments.isEmpty() ? QString() : attachments.first().contentType.value_or(QString());
    }

    FakeWorker fake;
    QString mark;
};

TEST_F(StoppableSession, AStoppedRequestEndsAtOnceAndTheNextGetsANewWorker)
{
    // As long as the worker's own sleep, so a request that ends early was ended by the stop and
    // not by the read timeout.
    Session session(600s);
    const QString before = pidOf(session.attachments(QStringLiteral("a")));
    std::stop_source source;
    auto hanging = std::async(std::launch::async, [&] {
        return failureCase([&] { session.attachments(QStringLiteral("hang"), attachmentsMaxBytes, Tasks::Control{source.get_token()}); });
    });
    waitForMark(mark);
    source.request_stop();
    EXPECT_EQ(hanging.get(), WorkerError::Case::stopped);

    const QList<Attachment> next = session.attachments(QStringLiteral("b"));
    ASSERT_EQ(next.size(), 1);
    EXPECT_EQ(next.first().fileName, QStringLiteral("b"));
    // The old process is still asleep in the stopped request and could not read another line, so a
    // different one must answer.
    EXPECT_NE(pidOf(next), before);
    // A stop is not a failure of the worker.
    EXPECT_EQ(session.failedRequestCount(), 0);
    // Stays at 0 although the process has changed: a replacement after a stop is not counted as a
    // relaunch.
    EXPECT_EQ(session.relaunchCount(), 0);
    EXPECT_FALSE(session.isClosed());
}

TEST_F(StoppableSession, ARequestStoppedWhileWaitingForAnotherGivesUpWithoutRunning)
{
    Session session(600s);
    auto hanging = std::async(std::launch::async, [&] {
        return failureCase([&] { session.attachments(QStringLiteral("hang")); });
    });
    waitForMark(mark);
    std::stop_source source;
    auto waiting = std::async(std::launch::async, [&] {
        return failureCase([&] { session.attachments(QStringLiteral("c"), attachmentsMaxBytes, Tasks::Control{source.get_token()}); });
    });
    // There is no wait for the second thread here. Whether its request is already queued or has
    // yet to begin, it must end as stopped.
    source.request_stop();
    // Collected before the hanging request is cancelled, which proves that the waiting one gave up
    // while the worker was still occupied.
    EXPECT_EQ(waiting.get(), WorkerError::Case::stopped);
    // The hanging request was started without a stop token, so it is ended through the session
    // instead.
    session.cancelCurrentRequest();
    EXPECT_EQ(hanging.get(), WorkerError::Case::stopped);
    EXPECT_EQ(session.attachments(QStringLiteral("d")).first().fileName, QStringLiteral("d"));
}

TEST_F(StoppableSession, ClosingWhileARequestHangsEndsItAndTheSession)
{
    Session session(600s);
    auto hanging = std::async(std::launch::async, [&] {
        return failureCase([&] { session.attachments(QStringLiteral("hang")); });
    });
    waitForMark(mark);
    // Called from this thread while another is inside a request; the close must not wait for that
    // request to finish by itself.
    session.close();
    EXPECT_EQ(hanging.get(), WorkerError::Case::stopped);
    EXPECT_TRUE(session.isClosed());
    // Tells the two cases apart: a request cut off by the close is stopped, while one made
    // afterwards fails to launch.
    EXPECT_EQ(failureCase([&] { session.attachments(QStringLiteral("e")); }), WorkerError::Case::launchFailed);
}

// A worker that ignores both the shutdown line and the terminate request
// still does not hold the thread that drops the session: it is killed.
TEST(StoppableSessionClose, DroppingASessionWhoseWorkerIgnoresEverythingReturnsAndEndsIt)
{
    FakeWorker fake{QString()};
    const QString pidFile = fake.pathFor(QStringLiteral("pid"));
    // The signal is ignored before the process id is written, so once the test knows the id the
    // terminate request is already without effect. A shutdown line only sends the script into its
    // sleep.
    writeScript(fake, QStringLiteral("import os, signal, sys, time\n"
                                     "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                                     "with open(%1, 'w') as f: f.write(str(os.getpid()))\n"
                                     "for raw in sys.stdin.buffer:\n"
                                     "    time.sleep(600)\n")
                          .arg(QString::fromStdString(nlohmann::json(pidFile.toStdString()).dump())));
    // No request is made in this test. The loop below relies on the session starting its worker
    // when it is constructed.
    auto session = std::make_unique<Session>(600s);
    // The file exists from the worker's open on, before its number is in it.
    pid_t pid = 0;
    while (pid <= 0) {
        waitForMark(pidFile);
        QFile file(pidFile);
        // An empty file converts to 0, which keeps the loop going until the number has been
        // written.
        if (file.open(QIODevice::ReadOnly))
            pid = static_cast<pid_t>(file.readAll().trimmed().toLongLong());
        if (pid <= 0)
            std::this_thread::sleep_for(5ms);
    }
    // The check that follows sends signal 0, which delivers nothing and only asks whether the
    // process exists. A killed but unreaped process would still count as existing, so the
    // destructor has to collect it before returning.
    session.reset();
    // Reaped by the session: the process id no longer names the worker.
    EXPECT_NE(::kill(pid, 0), 0);
}
