// Long reads of the mail store that a view can stop: a stop before or during
// the work gives the "stopped" answer (never an empty result), progress only
// grows, and a shell child that never ends meets its deadline.
#include "mailstore/AccountDetection.h"
#include "mailstore/FolderStatistics.h"
#include "mailstore/IndexedMessages.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/MailAttachmentFileLocator.h"
#include "mailstore/PresenceChecks.h"
#include "mailstore/YearStatistics.h"
#include "support/FakeSqliteShell.h"
#include "support/MailStoreBuilder.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace MailDataScanner;
using Fixtures::KitAttachment;
using Fixtures::KitMessage;
using Fixtures::MailStoreBuilder;
using namespace std::chrono_literals;

namespace {

const QString kA = QStringLiteral("3C3C3C3C-0000-4000-8000-00000000000A");
const QString kB = QStringLiteral("3C3C3C3C-0000-4000-8000-00000000000B");

KitMessage numbered(int i)
{
    KitMessage m;
    m.subject = QStringLiteral("Report %1").arg(i);
    m.messageIdHeader = QStringLiteral("<m%1@example.com>").arg(i);
    m.from = {QStringLiteral("Anna"), QStringLiteral("anna%1@example.com").arg(i % 3)};
    m.date = QDateTime(QDate(2020 + i % 4, 3, 1), QTime(9, 0), Qt::UTC);
    if (i % 2 == 0) {
        KitAttachment file;
        file.onDisk = true;
        m.attachments = {file};
    }
    return m;
}

// Every progress report of one call.
struct ProgressLog {
    std::mutex mutex;
    std::vector<std::pair<qint64, qint64>> reports;

    Tasks::ProgressCallback callback()
    {
        return [this](qint64 done, qint64 total) {
            std::lock_guard lock(mutex);
            reports.emplace_back(done, total);
        };
    }

    // done never decreases; total, once known, never changes; the last
    // report is the whole.
    void expectSteadyAndComplete() const
    {
        ASSERT_FALSE(reports.empty());
        qint64 knownTotal = 0;
        for (size_t i = 0; i < reports.size(); ++i) {
            const auto [done, total] = reports[i];
            if (i > 0) {
                EXPECT_GE(done, reports[i - 1].first) << "report " << i;
            }
            if (total != 0) {
                if (knownTotal != 0) {
                    EXPECT_EQ(total, knownTotal) << "report " << i;
                }
                knownTotal = total;
                EXPECT_LE(done, total) << "report " << i;
            }
        }
        EXPECT_GT(knownTotal, 0);
        EXPECT_EQ(reports.back().first, reports.back().second);
    }
};

// One stoppable operation over a built store: runs it and says whether it
// answered "stopped".
struct Case {
    const char* name;
    std::function<bool(const Fixtures::BuiltMailStore&, const Tasks::Control&)> stopped;
};

std::vector<Case> cases()
{
    const QStringList prefixes{QStringLiteral("imap://") + kA};
    return {
        {"account detection",
            [](const auto& store, const auto& control) { return queryAccounts(store.mailRoot, control).wasStopped(); }},
        {"presence by Message-ID",
            [](const auto& store, const auto& control) {
                return liveMessageIdentifierPresence(store.mailRoot, {QStringLiteral("<m1@example.com>")}, control)
                    .wasStopped();
            }},
        {"presence by content",
            [](const auto& store, const auto& control) {
                const QList<ContentPresenceTarget> targets{{QStringLiteral("k1"), QStringLiteral("anna1@example.com"),
                    QStringLiteral("Report 1"), QDateTime(QDate(2021, 3, 1), QTime(9, 0), Qt::UTC)}};
                return liveMessagePresenceByContent(store.mailRoot, targets, control).wasStopped();
            }},
        {"original Message-ID header",
            [](const auto& store, const auto& control) {
                return liveMessageOriginalIDHeader(store.mailRoot, QStringLiteral("<m1@example.com>"), control)
                    .wasStopped();
            }},
        {"indexed year counts",
            [prefixes](const auto& store, const auto& control) {
                return indexedYearDistinctCounts(store.mailRoot, prefixes, control).wasStopped();
            }},
        {"undownloaded year counts",
            [prefixes](const auto& store, const auto& control) {
                return undownloadedYearCounts(store.mailRoot, prefixes, control).wasStopped();
            }},
        {"folders by account",
            [](const auto& store, const auto& control) {
                return queryFoldersByAccount(store.mailRoot, control).wasStopped();
            }},
        {"oldest indexed year",
            [](const auto& store, const auto& control) {
                return queryOldestIndexedYear(store.mailRoot, control).wasStopped();
            }},
        {"attachment walk of the folder tree",
            [](const auto& store, const auto& control) {
                return MailAttachmentFileLocator::makeIndex(store.mailRoot, control).wasStopped();
            }},
        {"attachment look-up by message file",
            [](const auto& store, const auto& control) {
                const QList<QString> files = store.messageFiles.values();
                return MailAttachmentFileLocator::makeIndex(QStringList(files.cbegin(), files.cend()), control)
                    .wasStopped();
            }},
    };
}

class StoppableWorkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        MailStoreBuilder builder(home_.path());
        builder.account(kA).mailbox(QStringLiteral("INBOX")).messages(12, numbered);
        builder.mailbox(QStringLiteral("Projects")).messages(5, [](int i) { return numbered(100 + i); });
        builder.account(kB).mailbox(QStringLiteral("INBOX")).messages(4, [](int i) { return numbered(200 + i); });
        store_ = builder.build();
    }

    QTemporaryDir home_;
    Fixtures::BuiltMailStore store_;
};

// The fake shell's runs so far (each run records its arguments as it starts).
void waitUntilTheShellRuns(const Fixtures::FakeSqliteShell& shell)
{
    while (shell.recordedArguments().isEmpty())
        std::this_thread::sleep_for(5ms);
}

// Runs work(control) on a thread of its own while the fake shell's child
// hangs, asks for the stop once a child runs, and hands back work's answer.
template <typename Work>
auto answerWhenStoppedWhileTheShellRuns(Work work)
{
    Fixtures::FakeShellBehaviour slow;
    slow.sleepSeconds = 600;
    Fixtures::FakeSqliteShell shell(slow);
    shell.setDeadline(600s);
    std::stop_source source;
    decltype(work(Tasks::Control{})) answer{};
    std::thread worker([&] { answer = work(Tasks::Control{source.get_token()}); });
    waitUntilTheShellRuns(shell);
    source.request_stop();
    worker.join();
    return answer;
}

} // namespace

TEST_F(StoppableWorkTest, WithoutAStopEveryOperationAnswersAndReportsSteadyProgress)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        ProgressLog log;
        EXPECT_FALSE(c.stopped(store_, Tasks::Control{{}, log.callback()}));
        log.expectSteadyAndComplete();
    }
}

TEST_F(StoppableWorkTest, AStopBeforeTheStartAnswersStopped)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::stop_source source;
        source.request_stop();
        EXPECT_TRUE(c.stopped(store_, Tasks::Control{source.get_token(), {}}));
    }
}

TEST_F(StoppableWorkTest, AStopAtTheFirstProgressReportAnswersStopped)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::stop_source source;
        const Tasks::Control control{source.get_token(), [&source](qint64, qint64) { source.request_stop(); }};
        EXPECT_TRUE(c.stopped(store_, control));
    }
}

// Without a stop, the stoppable forms answer what the store holds.
TEST_F(StoppableWorkTest, WithoutAStopTheAnswersAreTheStoresFacts)
{
    const QStringList prefixes{QStringLiteral("imap://") + kA};
    const auto accounts = queryAccounts(store_.mailRoot, Tasks::Control{});
    ASSERT_FALSE(accounts.wasStopped());
    EXPECT_EQ(accounts->size(), 2);

    const auto years = indexedYearDistinctCounts(store_.mailRoot, prefixes, Tasks::Control{});
    ASSERT_FALSE(years.wasStopped());
    qint64 counted = 0;
    for (auto it = years->cbegin(); it != years->cend(); ++it) {
        EXPECT_GE(it.key(), 2020);
        EXPECT_LE(it.key(), 2023);
        counted += it.value();
    }
    EXPECT_EQ(counted, 12 + 5); // the messages of account A's two mailboxes

    EXPECT_EQ(*liveMessageIdentifierPresence(store_.mailRoot, {QStringLiteral("<m1@example.com>")}, Tasks::Control{}),
        std::optional(QSet<QString>{QStringLiteral("m1@example.com")}));
    EXPECT_EQ(*liveMessageIdentifierPresence(store_.mailRoot, {QStringLiteral("<absent@example.com>")}, Tasks::Control{}),
        std::optional(QSet<QString>{}));

    const QList<QString> files = store_.messageFiles.values();
    const auto index = MailAttachmentFileLocator::makeIndex(QStringList(files.cbegin(), files.cend()), Tasks::Control{});
    ASSERT_FALSE(index.wasStopped());
    EXPECT_FALSE(index->filesByKey.isEmpty());
}

// A stop while the shell child runs ends the child at once: the child here
// would outlive the whole test.
TEST_F(StoppableWorkTest, AStopWhileTheShellRunsEndsTheChildAndAnswersStopped)
{
    const QStringList prefixes{QStringLiteral("imap://") + kA};
    EXPECT_TRUE(answerWhenStoppedWhileTheShellRuns([&](const Tasks::Control& control) {
        return indexedYearDistinctCounts(store_.mailRoot, prefixes, control).wasStopped();
    }));
}

// The reads that report no progress of their own: the scan's index query
// and the shell runners' answers. Each says whether it answered "stopped".
struct QueryCase {
    const char* name;
    std::function<bool(const QString& envelopeIndex, const QString& mailRoot, const Tasks::Control&)> stopped;
};

std::vector<QueryCase> queryCases()
{
    return {
        {"scan's index query",
            [](const QString&, const QString& mailRoot, const Tasks::Control& control) {
                return indexedMessageCandidates(mailRoot, std::nullopt, false, {}, control).wasStopped();
            }},
        {"message files of the index",
            [](const QString&, const QString& mailRoot, const Tasks::Control& control) {
                ScanTimingMetrics timing;
                return indexedMessages(mailRoot, std::nullopt, {}, timing, control).wasStopped();
            }},
        {"integer set",
            [](const QString& index, const QString&, const Tasks::Control& control) {
                return runIntSetQuery("SELECT ROWID FROM messages;", index, control).wasStopped();
            }},
        {"integer sets in one session",
            [](const QString& index, const QString&, const Tasks::Control& control) {
                return runIntSetQueries({"SELECT ROWID FROM messages;", "SELECT mailbox FROM messages;"}, index,
                    control)
                    .wasStopped();
            }},
        {"JSON rows",
            [](const QString& index, const QString&, const Tasks::Control& control) {
                return runJSONRows("SELECT ROWID AS rowid FROM messages;", index, control).wasStopped();
            }},
    };
}

struct RunnerCase {
    const char* name;
    std::function<IndexShell::Run(const Tasks::Control&)> run;
};

std::vector<RunnerCase> runnerCases()
{
    return {
        {"pipe run",
            [](const Tasks::Control& control) {
                return IndexShell::runPiped({QStringLiteral("-json")}, "SELECT 1;", "/x/db", control);
            }},
        {"timed run",
            [](const Tasks::Control& control) {
                return IndexShell::runTimed({{}, "SELECT 1;", "/x/db", QStringLiteral("brisklet-value-"),
                    QStringLiteral(".txt"), QStringLiteral("test run timed out")}, control);
            }},
    };
}

TEST(IndexShellStop, AStopWhileAChildRunsEndsItWithTheStoppedOutcome)
{
    for (const RunnerCase& c : runnerCases()) {
        SCOPED_TRACE(c.name);
        const IndexShell::Run run = answerWhenStoppedWhileTheShellRuns(c.run);
        EXPECT_EQ(run.outcome, IndexShell::Run::Outcome::stopped);
        EXPECT_TRUE(run.output.isEmpty());
        EXPECT_EQ(run.failureDescription(), QStringLiteral("SQLite 查询已停止。"));
    }
}

TEST(IndexShellStop, AStopBeforeTheRunStartsNoChild)
{
    for (const RunnerCase& c : runnerCases()) {
        SCOPED_TRACE(c.name);
        Fixtures::FakeSqliteShell shell({});
        std::stop_source source;
        source.request_stop();
        EXPECT_EQ(c.run(Tasks::Control{source.get_token()}).outcome, IndexShell::Run::Outcome::stopped);
        EXPECT_TRUE(shell.recordedArguments().isEmpty());
    }
}

// A run obeys the Control it is given and no other: a stopped operation on
// the same thread leaves the next operation's runs alone.
TEST(IndexShellStop, ARunObeysOnlyItsOwnControl)
{
    for (const RunnerCase& c : runnerCases()) {
        SCOPED_TRACE(c.name);
        Fixtures::FakeSqliteShell shell({});
        std::stop_source stoppedElsewhere;
        stoppedElsewhere.request_stop();
        EXPECT_EQ(c.run(Tasks::Control{stoppedElsewhere.get_token()}).outcome, IndexShell::Run::Outcome::stopped);
        std::stop_source own;
        EXPECT_EQ(c.run(Tasks::Control{own.get_token()}).outcome, IndexShell::Run::Outcome::finished);
        EXPECT_EQ(shell.recordedArguments().size(), 1);
    }
}

TEST_F(StoppableWorkTest, AQueryAnswersStoppedOnlyWhenStopped)
{
    for (const QueryCase& c : queryCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.stopped(store_.envelopeIndex, store_.mailRoot, Tasks::Control{}));
        std::stop_source source;
        source.request_stop();
        EXPECT_TRUE(c.stopped(store_.envelopeIndex, store_.mailRoot, Tasks::Control{source.get_token()}));
    }
}

// A stopped scan query, id set or row list is "stopped", never the empty
// answer of a store without such rows.
TEST_F(StoppableWorkTest, AStopWhileAQueryRunsEndsTheChildAndAnswersStopped)
{
    for (const QueryCase& c : queryCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(answerWhenStoppedWhileTheShellRuns([&](const Tasks::Control& control) {
            return c.stopped(store_.envelopeIndex, store_.mailRoot, control);
        }));
    }
}

// The pipe runs had no deadline; a shell that never ends now meets one.
TEST(IndexShellDeadline, APipeRunWhoseChildNeverEndsIsEndedAtItsDeadline)
{
    Fixtures::FakeShellBehaviour hanging;
    hanging.sleepSeconds = 600;
    Fixtures::FakeSqliteShell shell(hanging);
    shell.setPipedDeadline(300ms);
    const IndexShell::Run run = IndexShell::runPiped({QStringLiteral("-json")}, "SELECT 1;", "/x/db", Tasks::Control{});
    EXPECT_EQ(run.outcome, IndexShell::Run::Outcome::timedOut);
    EXPECT_EQ(run.failureDescription(), QStringLiteral("SQLite 查询超过 1 秒仍未完成，已终止。"));
    const auto rows = runJSONRows("SELECT 1;", "/x/db", Tasks::Control{});
    ASSERT_FALSE(rows.wasStopped());
    EXPECT_FALSE(rows->has_value());
}

// A busy machine makes a child wait for a processor: the child that keeps
// working finishes however long that takes on the wall, while one that does
// no work (a drive that hangs) ends one limit after its work stopped, and one
// that works past its limit ends there. The children's processor time is
// played by a counter, as a machine at a load of 30 or more would show it; a
// child that gets a processor only at every other look still works, so each
// look that finds work done starts its idle time afresh.
TEST(IndexShellDeadline, TheLimitCountsTheChildsWorkNotTheBusyMachinesWait)
{
    using Outcome = IndexShell::Run::Outcome;
    constexpr auto limit = 500ms;
    struct Case {
        const char* name;
        double sleepSeconds;
        std::chrono::milliseconds workPerLook; // processor time added each time it is asked
        int looksPerWork; // 1: every look finds work done; 2: every other look
        bool systemTells;
        Outcome expected;
    };
    const Case cases[] = {
        {"working slowly past the limit on the wall finishes", 2.0, 1ms, 1, true, Outcome::finished},
        {"working at every other look past the limit on the wall finishes", 2.0, 1ms, 2, true, Outcome::finished},
        {"doing no work ends one limit later", 600, 0ms, 1, true, Outcome::timedOut},
        {"working past the limit ends there", 600, 100ms, 1, true, Outcome::timedOut},
        {"without the system's answer the wall counts", 600, 0ms, 1, false, Outcome::timedOut},
    };
    const std::function<IndexShell::Run(const Tasks::Control&)> runners[] = {
        [&](const Tasks::Control& control) {
            return IndexShell::runTimed({{}, "SELECT 1;", "/x/db", "brisklet-value-", ".txt", "timed out", {}, limit},
                                        control);
        },
        [&](const Tasks::Control& control) { return IndexShell::runPiped({}, "SELECT 1;", "/x/db", control, limit); },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixtures::FakeShellBehaviour behaviour;
        behaviour.sleepSeconds = c.sleepSeconds;
        behaviour.standardOutput = "1\n";
        Fixtures::FakeSqliteShell shell(behaviour);
        for (const auto& run : runners) {
            std::atomic<qint64> used {0};
            std::atomic<int> looks {0};
            IndexShell::setProcessorTimeSourceForTests([&](qint64) -> std::optional<std::chrono::milliseconds> {
                if (!c.systemTells)
                    return std::nullopt;
                const bool worked = ++looks % c.looksPerWork == 0;
                return std::chrono::milliseconds(used += worked ? c.workPerLook.count() : 0);
            });
            QElapsedTimer clock;
            clock.start();
            const IndexShell::Run answer = run(Tasks::Control {});
            const qint64 elapsed = clock.elapsed();
            IndexShell::setProcessorTimeSourceForTests(nullptr);
            EXPECT_EQ(answer.outcome, c.expected);
            if (c.expected == Outcome::timedOut) {
                // The limit holds a child that does nothing for that long, and no
                // longer: ten times the limit is far past any wait a busy
                // machine adds to the polling.
                EXPECT_GE(elapsed, c.workPerLook.count() > 0 ? 0 : limit.count());
                EXPECT_LT(elapsed, 10 * limit.count());
            }
        }
    }
}

// The schema probe runs before every scan: it has the short deadline of the
// timed runs, and a probe that times out says "no column".
TEST(IndexShellDeadline, TheSchemaProbeHasTheShortDeadline)
{
    Fixtures::FakeShellBehaviour hanging;
    hanging.sleepSeconds = 600;
    Fixtures::FakeSqliteShell shell(hanging);
    shell.setDeadline(300ms);
    EXPECT_FALSE(messageIdHeaderColumnExists("/x/db", Tasks::Control{}));
}

TEST(IndexShellDeadline, ThePipeDeadlineDefaultsToTwoMinutes)
{
    EXPECT_EQ(IndexShell::pipedDeadline(), 120s);
    IndexShell::setPipedDeadlineOverride(1500ms);
    EXPECT_EQ(IndexShell::pipedDeadline(), 1500ms);
    IndexShell::setPipedDeadlineOverride(0ms);
    EXPECT_EQ(IndexShell::pipedDeadline(), 120s);
}
