// One-shot runs against scripted fake workers.
#include "worker/MailWorkerClient.h"
#include "platform/Paths.h"
#include "support/FakeWorker.h"
#include "support/FixtureKit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <thread>

using namespace MailWorkerClient;
using namespace std::chrono_literals;

namespace {

// A worker that answers every one-shot request with a fixed reply on stdout,
// a fixed text on stderr and a fixed exit status.
QString replying(const QByteArray& stdoutBytes, const QByteArray& stderrBytes = {}, int status = 0)
{
    return QStringLiteral("import sys\nsys.stdin.buffer.read()\n"
                          "sys.stdout.buffer.write(bytes.fromhex('%1'))\n"
                          "sys.stderr.buffer.write(bytes.fromhex('%2'))\n"
                          "sys.exit(%3)\n")
        .arg(QString::fromLatin1(stdoutBytes.toHex()), QString::fromLatin1(stderrBytes.toHex()))
        .arg(status);
}

// Puts the exact bytes of the request into the reply's preview.
const QString echoingRequest = QStringLiteral(
    "import sys, json\n"
    "request = sys.stdin.buffer.read()\n"
    "sys.stdout.write(json.dumps({'ok': True, 'preview': request.decode('utf-8')}))\n");

QStringList workerFilesLeft()
{
    return QDir(Platform::privateTemporaryDirectory())
        .entryList({QStringLiteral("brisklet-worker-*")}, QDir::Files | QDir::Hidden);
}

WorkerError launchFailure(const Request& request, const Limits& limits = Limits::forProcessorTime(10s))
{
    try {
        runRequest(request, limits);
    } catch (const WorkerError& error) {
        return error;
    }
    ADD_FAILURE() << "the run did not fail";
    return WorkerError::launchFailed(QStringLiteral("<no failure>"));
}

// Limits whose clock runs out as soon as the processor time would.
Limits shortClock(std::chrono::milliseconds limit)
{
    return Limits {limit, limit};
}

// Puts an environment variable back as it was when the test ends.
class RestoredOnExit {
public:
    explicit RestoredOnExit(const char* name)
        : m_name(name), m_value(qgetenv(name)), m_wasSet(qEnvironmentVariableIsSet(name))
    {
    }
    ~RestoredOnExit() { m_wasSet ? qputenv(m_name, m_value) : qunsetenv(m_name); }
    RestoredOnExit(const RestoredOnExit&) = delete;
    RestoredOnExit& operator=(const RestoredOnExit&) = delete;

private:
    const char* m_name;
    QByteArray m_value;
    bool m_wasSet;
};

// An executable file in the folder that the system cannot run: an
// interpreter that cannot start. Empty when it could not be made.
QString executableNonProgram(const QTemporaryDir& folder)
{
    const QString path = folder.filePath(QStringLiteral("python3"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("not a program\n");
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ? path : QString();
}

const Request previewRequest{"preview", QStringLiteral("/m/1.emlx"), {}, previewMaxBytes, {}, {}};

} // namespace

TEST(WorkerOneShot, TheWorkerReceivesOneCompactRequestWithoutLineBreak)
{
    FakeWorker fake(echoingRequest);
    const QString sent = previewText(QStringLiteral("/Mail/收件箱/1.emlx"));
    EXPECT_FALSE(sent.endsWith('\n'));
    EXPECT_EQ(sent.toUtf8(), encodeRequest(Request{"preview", QStringLiteral("/Mail/收件箱/1.emlx"), {}, 2097152, {}, {}}));
    EXPECT_TRUE(workerFilesLeft().isEmpty());
}

TEST(WorkerOneShot, FailedExitsReportStandardError)
{
    struct Case {
        const char* name;
        QByteArray stderrBytes;
        int status;
        QString payload;
    };
    const Case cases[] = {
        {"status 3 and nothing on stderr gives the bare prefix", {}, 3, QString()},
        {"stderr text is passed on unchanged", "Traceback: 坏了\n", 1, QStringLiteral("Traceback: 坏了\n")},
        {"stderr that is not UTF-8 gives the status", "\xff\xfe", 3, QStringLiteral("exit 3")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorker fake(replying(R"({"ok":true})", c.stderrBytes, c.status));
        const WorkerError error = launchFailure(previewRequest);
        EXPECT_EQ(error.kind(), WorkerError::Case::launchFailed);
        EXPECT_EQ(error.payload(), c.payload);
        EXPECT_EQ(error.description(), QStringLiteral("启动邮件处理 worker 失败：") + c.payload);
    }
    EXPECT_TRUE(workerFilesLeft().isEmpty());
}

// A worker that hangs doing nothing is stopped when the clock's bound runs
// out; the message is not blamed for a wait it did not cause.
TEST(WorkerOneShot, AHangingWorkerIsStoppedAndLeavesNoFiles)
{
    FakeWorker fake(QStringLiteral("import time\ntime.sleep(120)\n"));
    const WorkerError error = launchFailure(previewRequest, shortClock(300ms));
    EXPECT_EQ(error.kind(), WorkerError::Case::slowRead);
    EXPECT_TRUE(workerFilesLeft().isEmpty());
}

TEST(WorkerOneShot, AWorkerThatIgnoresTerminationIsStillStopped)
{
    FakeWorker fake(QStringLiteral("import signal, time\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                                   "time.sleep(120)\n"));
    EXPECT_EQ(launchFailure(previewRequest, shortClock(300ms)).kind(), WorkerError::Case::slowRead);
}

// The limit that judges the message is the worker's processor time: a worker
// that waits (a busy machine gives it no turn, a disk keeps it waiting) for
// longer than that limit on the clock, but works little, still answers.
TEST(WorkerOneShot, AWorkerThatWaitsLongerThanItsLimitButWorksLittleStillAnswers)
{
    FakeWorker fake(QStringLiteral("import sys, time\nsys.stdin.buffer.read()\ntime.sleep(1.5)\n"
                                   "sys.stdout.write('{\"ok\": true, \"preview\": \"\u4f60\u597d\"}')\n"));
    EXPECT_EQ(runRequest(previewRequest, 500ms).preview, QStringLiteral("你好"));
    EXPECT_TRUE(workerFilesLeft().isEmpty());
}

// A worker that could not start says so; one that started and ran out of time
// on this message says that the message took too long and what still works,
// never that the worker failed to start.
TEST(WorkerOneShot, AWorkerThatCouldNotStartIsToldApartFromAMessageThatTookTooLong)
{
    QTemporaryDir folder;
    const QString notAProgram = executableNonProgram(folder);
    ASSERT_FALSE(notAProgram.isEmpty());
    const RestoredOnExit restore("TARNWICK_PYTHON");

    // A message file as large as mail gets, taking no room on disk.
    const QString large = folder.filePath(QStringLiteral("large.emlx"));
    Fixtures::makeSparseFile(large, largeMessageBytes, "100\n");
    Request largeRequest = previewRequest;
    largeRequest.filePath = large;
    const QString small = folder.filePath(QStringLiteral("small.emlx"));
    Fixtures::writeFile(small, "12\nSubject: a\n\nb\n");
    Request smallRequest = previewRequest;
    smallRequest.filePath = small;

    struct Case {
        const char* name;
        QByteArray python; // TARNWICK_PYTHON; empty: the usual interpreter
        QString worker;
        Request request;
        Limits limits;
        WorkerError::Case kind;
        QString description;
        // When set, the run is ended within this long: by the processor-time
        // limit, long before the clock's (a busy machine may stretch the
        // processor time many times over on the clock, never to the clock's
        // limit, nor to twenty times the processor-time limit).
        std::optional<std::chrono::milliseconds> endedWithin = std::nullopt;
    };
    const QString tooLong
        = QStringLiteral("这封邮件太大或结构太复杂，2 "
                         "秒内没能读完，已停止读取。其他邮件不受影响；归档邮件本身完好，可用“打开归档邮件”查看。");
    const QString tryAgain = QStringLiteral(
        "读取这封邮件用了 2 秒还没有读完，已停止读取。这多半是电脑或磁盘正忙，而不是邮件本身的问题：稍后再试一次"
        "通常就能读出来。归档邮件本身完好，可用“打开归档邮件”查看。");
    const QString sleeping = QStringLiteral("import sys, time\nsys.stdin.buffer.read()\ntime.sleep(120)\n");
    const Case cases[] = {
        {"an interpreter that is no program", QFile::encodeName(notAProgram), QStringLiteral("print('{}')\n"),
         previewRequest, Limits::forProcessorTime(10s), WorkerError::Case::launchFailed,
         QStringLiteral("启动邮件处理 worker 失败：无法启动程序：不是可执行的程序")},
        {"a worker that dies at once",
         {},
         QStringLiteral("import sys\nsys.stderr.write('boom')\nsys.exit(2)\n"),
         previewRequest,
         Limits::forProcessorTime(10s),
         WorkerError::Case::launchFailed,
         QStringLiteral("启动邮件处理 worker 失败：boom")},
        // Waiting, not working, when the clock ran out: the read is what took
        // long, and a new try may well succeed.
        {"a worker still waiting on a small message when the clock ran out",
         {},
         sleeping,
         smallRequest,
         shortClock(1500ms),
         WorkerError::Case::slowRead,
         tryAgain},
        {"a worker still waiting, the message unknown",
         {},
         sleeping,
         previewRequest,
         shortClock(1500ms),
         WorkerError::Case::slowRead,
         tryAgain},
        // The message is to blame: its size, or the work it makes.
        {"a worker still waiting on a large message when the clock ran out",
         {},
         sleeping,
         largeRequest,
         shortClock(1500ms),
         WorkerError::Case::timedOut,
         tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.python.isEmpty())
            qunsetenv("TARNWICK_PYTHON");
        else
            qputenv("TARNWICK_PYTHON", c.python);
        FakeWorker fake(c.worker);
        const auto started = std::chrono::steady_clock::now();
        const WorkerError error = launchFailure(c.request, c.limits);
        if (c.endedWithin) {
            EXPECT_LT(std::chrono::steady_clock::now() - started, *c.endedWithin)
                << "the processor-time limit did not end the run";
        }
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.description(), c.description);
        if (c.kind == WorkerError::Case::timedOut || c.kind == WorkerError::Case::slowRead) {
            EXPECT_FALSE(error.description().contains(QStringLiteral("启动")));
        }
    }
    EXPECT_TRUE(workerFilesLeft().isEmpty());
}

// A message given up for the work it makes is told with the time the caller
// waited for it: the worker's processor time is no figure the user can check,
// and after a wait for its turn or for the disk it is far less than the wait.
TEST(WorkerOneShot, AMessageGivenUpForItsWorkNamesTheTimeWaited)
{
    QTemporaryDir folder;
    const QString small = folder.filePath(QStringLiteral("small.emlx"));
    Fixtures::writeFile(small, "12\nSubject: a\n\nb\n");
    Request request = previewRequest;
    request.filePath = small;
    struct Case {
        const char* name;
        QString worker;
        Limits limits;
        qint64 atLeastSeconds; // what the worker's own time alone takes, rounded up
        // Well before the clock's bound: the processor-time limit ended the run.
        std::chrono::milliseconds endedWithin;
    };
    const Case cases[] = {
        {"a worker reading a message of endless parts",
         QStringLiteral("import sys\nsys.stdin.buffer.read()\nwhile True:\n    pass\n"), Limits {1200ms, 120s}, 2, 18s},
        {"a worker that waited three seconds before the endless work",
         QStringLiteral("import sys, time\nsys.stdin.buffer.read()\ntime.sleep(3)\nwhile True:\n    pass\n"),
         Limits {500ms, 120s}, 4, 21s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorker fake(c.worker);
        QElapsedTimer timer;
        timer.start();
        const WorkerError error = launchFailure(request, c.limits);
        const qint64 waitedSeconds = (timer.elapsed() + 999) / 1000;
        EXPECT_LT(std::chrono::milliseconds(timer.elapsed()), c.endedWithin)
            << "the processor-time limit did not end the run";
        ASSERT_EQ(error.kind(), WorkerError::Case::timedOut);
        const qint64 said = error.payload().toLongLong();
        EXPECT_GE(said, c.atLeastSeconds);
        EXPECT_LE(said, waitedSeconds);
        EXPECT_EQ(
            error.description(),
            QStringLiteral("这封邮件太大或结构太复杂，%1 "
                           "秒内没能读完，已停止读取。其他邮件不受影响；归档邮件本身完好，可用“打开归档邮件”查看。")
                .arg(said));
    }
    EXPECT_TRUE(workerFilesLeft().isEmpty());
}

TEST(WorkerOneShot, PreviewNeedsThePreviewKeyButAcceptsAnEmptyText)
{
    {
        FakeWorker fake(replying(R"({"ok":true,"preview":""})"));
        EXPECT_EQ(previewText(QStringLiteral("/m/1.emlx")), QString());
    }
    {
        FakeWorker fake(replying(R"({"ok":true})"));
        try {
            previewText(QStringLiteral("/m/1.emlx"));
            ADD_FAILURE() << "a reply without preview was accepted";
        } catch (const WorkerError& error) {
            EXPECT_EQ(error.kind(), WorkerError::Case::invalidResponse);
            EXPECT_EQ(error.payload(), QStringLiteral("缺少 preview 字段"));
        }
    }
    {
        FakeWorker fake(replying(R"({"ok":false,"error":"无法读取"})"));
        try {
            previewText(QStringLiteral("/m/1.emlx"));
            ADD_FAILURE() << "a failed reply was accepted";
        } catch (const WorkerError& error) {
            EXPECT_EQ(error.kind(), WorkerError::Case::workerFailed);
            EXPECT_EQ(error.payload(), QStringLiteral("无法读取"));
        }
    }
}

TEST(WorkerOneShot, BodyTextBatchMatchesPathsExactly)
{
    // Items for the first path (twice, the later wins), for a variant with a
    // trailing slash, for a decomposed form of the second, and for a path
    // that was never asked for.
    const QString first = QStringLiteral("/m/1.emlx");
    const QString second = QStringLiteral("/m/é.emlx");
    FakeWorker fake(replying(QStringLiteral(R"({"ok":true,"items":[
        {"path":"/m/1.emlx","text":"old"},{"path":"/m/1.emlx","text":"new"},
        {"path":"/m/1.emlx/","text":"slash"},{"path":"/m/e\u0301.emlx","text":"nfd"},
        {"path":"/m/other.emlx","text":"other"}]})")
                                 .toUtf8()));
    const QHash<QString, QString> texts = bodyTextBatch({first, second});
    EXPECT_EQ(texts.size(), 1);
    EXPECT_EQ(texts.value(first), QStringLiteral("new"));
}

TEST(WorkerOneShot, BodyTextBatchOfNothingStartsNoWorker)
{
    QTemporaryDir folder;
    const QString marker = folder.filePath(QStringLiteral("started"));
    FakeWorker fake(QStringLiteral("open(%1, 'w').write('x')\nimport sys\nsys.exit(3)\n")
                        .arg(QString::fromStdString(nlohmann::json(marker.toStdString()).dump())));
    EXPECT_TRUE(bodyTextBatch({}).isEmpty());
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_THROW(bodyTextBatch({QStringLiteral("/m/1.emlx")}), WorkerError);
    EXPECT_TRUE(QFile::exists(marker));
}

TEST(WorkerOneShot, BodyTextBatchWithoutItemsIsEmpty)
{
    FakeWorker fake(replying(R"({"ok":true})"));
    EXPECT_TRUE(bodyTextBatch({QStringLiteral("/m/1.emlx")}).isEmpty());
}

TEST(WorkerOneShot, AttachmentBytesNeedStrictBase64)
{
    struct Case {
        const char* name;
        QByteArray reply;
        std::optional<QByteArray> bytes;
    };
    const Case cases[] = {
        {"bytes", R"({"ok":true,"attachment_data_base64":"AAEC/w=="})", QByteArray("\x00\x01\x02\xff", 4)},
        {"empty attachment", R"({"ok":true,"attachment_data_base64":""})", QByteArray()},
        {"no such attachment", R"({"ok":true})", std::nullopt},
        {"line break inside", R"({"ok":true,"attachment_data_base64":"AAEC\n/w=="})", std::nullopt},
        {"missing padding", R"({"ok":true,"attachment_data_base64":"AAEC/w"})", std::nullopt},
        {"outside the alphabet", R"({"ok":true,"attachment_data_base64":"AA*C"})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorker fake(replying(c.reply));
        EXPECT_EQ(attachmentData(QStringLiteral("a.bin"), QStringLiteral("/m/1.emlx")), c.bytes);
    }
}

TEST(WorkerOneShot, RunsFromManyThreadsShareNothing)
{
    FakeWorker fake(echoingRequest);
    std::vector<std::thread> threads;
    std::atomic<int> matched = 0;
    for (int index = 0; index < 6; ++index) {
        threads.emplace_back([index, &matched] {
            const QString path = QStringLiteral("/m/%1.emlx").arg(index);
            const QString sent = previewText(path);
            if (nlohmann::json::parse(sent.toStdString())["file_path"] == path.toStdString())
                ++matched;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(matched, 6);
    EXPECT_TRUE(workerFilesLeft().isEmpty());
}

TEST(WorkerOneShot, InterpreterComesFromTarnwickPythonOnlyWhenExecutable)
{
    QTemporaryDir folder;
    const QString plainFile = folder.filePath(QStringLiteral("python3"));
    QFile(plainFile).open(QIODevice::WriteOnly);
    const QString executable = folder.filePath(QStringLiteral("python-exec"));
    QFile script(executable);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexec /usr/bin/env python3 \"$@\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const RestoredOnExit restore("TARNWICK_PYTHON");

    qunsetenv("TARNWICK_PYTHON");
    QString fallback;
    try {
        fallback = pythonRuntimePath();
    } catch (const WorkerError&) {
        GTEST_SKIP() << "no Python 3 in the usual places";
    }
    struct Case {
        const char* name;
        QString value;
        QString expected;
    };
    const Case cases[] = {
        {"empty", QString(), fallback},
        {"not executable", plainFile, fallback},
        {"a folder", folder.path(), fallback},
        {"executable", executable, executable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("TARNWICK_PYTHON", c.value.toLocal8Bit());
        EXPECT_EQ(pythonRuntimePath(), c.expected);
    }
}

TEST(WorkerOneShot, AnInterpreterThatCannotStartIsNamedInChinese)
{
    QTemporaryDir folder;
    const QString notAProgram = executableNonProgram(folder);
    ASSERT_FALSE(notAProgram.isEmpty());

    const RestoredOnExit restore("TARNWICK_PYTHON");
    qputenv("TARNWICK_PYTHON", QFile::encodeName(notAProgram));

    FakeWorker fake(QStringLiteral("print('{\"ok\":true}')\n"));
    const QString expected = QStringLiteral("启动邮件处理 worker 失败：无法启动程序：不是可执行的程序");
    EXPECT_EQ(launchFailure(previewRequest).description(), expected);
    try {
        Session session;
        ADD_FAILURE() << "the session started";
    } catch (const WorkerError& error) {
        EXPECT_EQ(error.description(), expected);
    }
}
