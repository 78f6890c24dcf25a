/*
 * Rebuilds a small archive with a scripted Python worker and checks how many worker processes are
 * used, and what becomes of a message whose worker dies or answers too late. ScriptedBatchWorker
 * writes the script and Location lays out the archive in a temporary folder; after
 * rebuildSearchIndex has run, a test compares its result with the reopened MailSearchIndex and, in
 * the first test, with the log of starts. The script puts its process id into every body it
 * returns, so the stored text itself shows which process answered. Both helpers must exist before
 * the rebuild starts and outlive it.
 */
#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailSearchIndex.h"
#include "archive/MailSearchIndexRebuild.h"
#include "records/CorvaneModels.h"
#include "support/FakeWorker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <thread>

// The rebuild with its own message workers (no injected extractor), run by a
// scripted stand-in that logs every start and answers with its process id.
namespace {

// LOG_PATH is not defined in this text: the constructor of ScriptedBatchWorker writes that line
// ahead of it. With --serve the script answers one JSON line per request until "shutdown" or end
// of input, and flushes each time, since Python buffers output to a pipe and the reader would
// otherwise wait. A body has three words parted by single spaces, such as "正文 m007 4242";
// answeringWorkers depends on that form.
const char* const batchWorker = R"PY(
import json, os, sys, time
serving = '--serve' in sys.argv
with open(LOG_PATH, 'a') as log:
    log.write('start %s\n' % ('serve' if serving else 'once'))

def answer(request):
    paths = request.get('file_paths') or []
    # A message named "crash..." ends the worker that is given it.
    if any(os.path.basename(p).startswith('crash') for p in paths):
        os._exit(1)
    # "sleep...": the first request for it waits without using the
    # processor, as a worker on a busy machine does; "spin...": every
    # request for it keeps the processor busy.
    if any(os.path.basename(p).startswith('sleep') for p in paths) and not os.path.exists(LOG_PATH + '.slept'):
        open(LOG_PATH + '.slept', 'w').close()
        time.sleep(120)
    if any(os.path.basename(p).startswith('spin') for p in paths):
        while True:
            pass
    return {'ok': True, 'items': [
        {'path': p, 'text': '正文 %s %d' % (os.path.splitext(os.path.basename(p))[0], os.getpid())}
        for p in paths]}

if serving:
    for raw in sys.stdin.buffer:
        request = json.loads(raw)
        if request.get('command') == 'shutdown':
            sys.stdout.write('{"ok":true}\n')
            sys.stdout.flush()
            break
        sys.stdout.write(json.dumps(answer(request)) + '\n')
        sys.stdout.flush()
else:
    sys.stdout.write(json.dumps(answer(json.loads(sys.stdin.buffer.read()))))
)PY";

class ScriptedBatchWorker {
public:
    ScriptedBatchWorker()
        : fake(QString())
    {
        // The log path comes from the fake, so each ScriptedBatchWorker counts its own starts and
        // has its own ".slept" marker beside the log.
        logPath = fake.pathFor(QStringLiteral("starts.log"));
        QFile script(fake.scriptPath());
        if (script.open(QIODevice::WriteOnly)) {
            // Dumping the path as JSON gives it quotes and escapes that Python reads as a string
            // literal too, so a quote or backslash in the path cannot break the script.
            script.write("LOG_PATH = " + QByteArray::fromStdString(nlohmann::json(logPath.toStdString()).dump()) + "\n");
            script.write(batchWorker);
        }
    }

    QStringList starts() const
    {
        // The script creates the log at its first start, so a log that cannot be opened is read as
        // no starts.
        QFile log(logPath);
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    FakeWorker fake;
    QString logPath;
};

// An archive in a temporary folder: one small .eml file per id and an index listing them all. The
// folder is deleted with the object, so it must live as long as the test uses root().
class Location {
public:
    explicit Location(const QStringList& ids)
    {
        EmailArchiveIndex index = EmailArchiveIndex::empty();
        for (const QString& id : ids) {
            ArchivedEmailRecord record;
            record.id = id;
            record.subject = "主题 " + id;
            // The file is named after the id because the script takes the base name for its body
            // text and for the "crash", "sleep" and "spin" prefixes.
            record.emlRelativePath = "2024/account/" + id + ".eml";
            record.archivedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
            record.sourceCopyCount = 1;
            record.sourceCopiesIdentical = true;
            index.records.append(record);
            const QString path = root() + "/" + record.emlRelativePath;
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write("Subject: " + id.toUtf8() + "\r\n\r\nbody\r\n");
        }
        MailEmailArchiver::saveIndex(index, root());
    }

    QString root() const { return folder.path(); }

private:
    QTemporaryDir folder;
};

QStringList numberedIDs(int count, const QString& prefix = QStringLiteral("m"))
{
    QStringList ids;
    // Numbers are padded to three digits, so 7 gives "m007". A prefix must hold no space, or
    // answeringWorkers would split the body into more than three words.
    for (int i = 0; i < count; ++i)
        ids.append(prefix + QString("%1").arg(i, 3, 10, QLatin1Char('0')));
    return ids;
}

// The process id each stored body names, by record id.
QHash<QString, QString> answeringWorkers(MailSearchIndex& index, const QStringList& ids)
{
    QHash<QString, QString> workers;
    for (const QString& id : ids) {
        // A missing body becomes an empty string, which splits into one word and is skipped. The
        // second word must be the id itself, so a body stored under the wrong record is not
        // counted.
        const QStringList words = index.body(id).value_or(QString()).split(' ');
        if (words.size() == 3 && words.at(1) == id)
            workers.insert(id, words.at(2));
    }
    return workers;
}

} // namespace

TEST(MailSearchIndexRebuildWorkers, OneWorkerServesChunkAfterChunkForEachChunkInFlight)
{
    struct Case {
        int concurrency;
        int items;
    };
    const Case cases[] = {{1, 451}, {2, 601}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.concurrency);
        ScriptedBatchWorker worker;
        const QStringList ids = numberedIDs(test.items);
        Location location(ids);
        MailEmailArchiver::SearchIndexRebuildOptions options;
        options.concurrency = test.concurrency;
        const MailEmailArchiver::SearchIndexRebuildResult result =
            MailEmailArchiver::rebuildSearchIndex(location.root(), true, {}, options);
        EXPECT_FALSE(result.stopped);
        EXPECT_EQ(result.items, test.items);

        const auto index = MailSearchIndex::open(location.root());
        ASSERT_TRUE(index);
        const QHash<QString, QString> workers = answeringWorkers(*index, ids);
        EXPECT_EQ(workers.size(), test.items) << "every body comes from a worker";
        const QList<QString> processes = workers.values();
        // The set drops repeated process ids: 601 bodies at concurrency 2 may name two processes
        // at most.
        EXPECT_LE(QSet<QString>(processes.cbegin(), processes.cend()).size(), test.concurrency);
        const QStringList starts = worker.starts();
        EXPECT_LE(starts.size(), test.concurrency) << "more chunks than workers: workers are kept";
        // A worker started without --serve logs "start once", which the filter drops, so equal
        // sizes mean that every start was a serving one.
        EXPECT_EQ(starts.filter("serve").size(), starts.size());
    }
}

TEST(MailSearchIndexRebuildWorkers, AMessageThatEndsItsWorkerLosesOnlyItsOwnBody)
{
    ScriptedBatchWorker worker;
    QStringList ids = numberedIDs(300);
    // Placed among ordinary messages, so that others share the rebuild with it; the total becomes
    // 301.
    ids.insert(170, QStringLiteral("crash"));
    Location location(ids);
    MailEmailArchiver::SearchIndexRebuildOptions options;
    options.concurrency = 2;
    const MailEmailArchiver::SearchIndexRebuildResult result =
        MailEmailArchiver::rebuildSearchIndex(location.root(), true, {}, options);
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.items, 301);

    const auto index = MailSearchIndex::open(location.root());
    ASSERT_TRUE(index);
    EXPECT_EQ(index->indexedIDs().size(), 301);
    // The message keeps its row, without a body, and the other 300 bodies must all be there.
    EXPECT_EQ(index->emptyBodyIDs(), QSet<QString>({"crash"}));
    EXPECT_EQ(answeringWorkers(*index, ids).size(), 300);
}

// The wait for one message's body runs out in both cases. The worker that
// slept was kept from its turn, so the message gets no row: the load's look
// for missing rows finds it, and the rebuild that look starts reads it. The
// worker that kept the processor busy spent its time on the message: its row
// is written without a body, and the look finds nothing missing.
TEST(MailSearchIndexRebuildWorkers, AMessageReadTooSlowlyWhileTheWorkerWaitedIsReadByTheNextRebuild)
{
    struct Case {
        QString id;
        bool leftForLater;
    };
    // "sleep" waits only while its marker file is absent, so a second request for it is answered
    // at once; "spin" never answers.
    const Case cases[] = {{QStringLiteral("sleep"), true}, {QStringLiteral("spin"), false}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.id.toStdString());
        ScriptedBatchWorker worker;
        Location location({test.id});
        MailEmailArchiver::SearchIndexRebuildOptions options;
        options.concurrency = 1;
        // A chunk of one waits a tenth of this, plus a new worker's start-up time.
        options.workerTimeout = std::chrono::seconds(5);
        // The wait here is half a second plus start-up, far below the script's sleep of 120
        // seconds.
        const MailEmailArchiver::SearchIndexRebuildResult first
            = MailEmailArchiver::rebuildSearchIndex(location.root(), false, {}, options);
        EXPECT_FALSE(first.stopped);
        EXPECT_EQ(first.items, 1);
        const auto index = MailSearchIndex::open(location.root());
        ASSERT_TRUE(index);
        // The load average decides whether the "spin" case can be judged: with 8 processors it is
        // skipped from a load of 4.0. It is also skipped when the load cannot be read, or when the
        // processor count is unknown and reported as 0.
        double load = 0;
        // A machine so busy that the spinning worker gets less than half a
        // processor rightly counts the wait as the machine's.
        if (!test.leftForLater && (::getloadavg(&load, 1) != 1 || load >= std::thread::hardware_concurrency() / 2.0))
            continue;
        EXPECT_EQ(first.leftOut, test.leftForLater ? 1 : 0);
        EXPECT_EQ(index->indexedIDs().contains(test.id), !test.leftForLater);
        if (!test.leftForLater) {
            EXPECT_EQ(index->emptyBodyIDs(), QSet<QString>({test.id}));
            continue;
        }
        // The script and its marker are still in place, so this time the worker answers for
        // "sleep" without waiting.
        const MailEmailArchiver::SearchIndexRebuildResult next
            = MailEmailArchiver::rebuildSearchIndex(location.root(), false, {}, options);
        EXPECT_EQ(next.items, 1);
        EXPECT_EQ(next.leftOut, 0);
        // The subject reads "主题 sleep", so only a stored body can match this query. The index was
        // opened before the second rebuild and must still see the row it wrote.
        EXPECT_EQ(index->search("正文 sleep"), QSet<QString>({test.id}));
    }
}
