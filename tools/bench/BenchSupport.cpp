/*
 * Gives the bench commands their common tools: silencing standard output, scanning a store,
 * running the event loop until something holds, and measuring time. The shorter waitFor overloads
 * hand down to the one taking GuiRounds, which alone turns the event loop, and selectEveryAccount
 * waits through them as well. MutedStdout redirects standard output for the whole process, so
 * figures must be printed after it is destroyed.
 */
#include "tools/bench/Bench.h"

#include "mailstore/ScanPipeline.h"
#include "state/CorvaneViewModel.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

MutedStdout::MutedStdout()
{
    std::fflush(stdout);
    // The duplicate keeps the real output open while freopen closes the stream's own descriptor.
    // If dup fails, saved_ is -1 and the destructor leaves the stream as it is.
    saved_ = ::dup(fileno(stdout));
    if (!std::freopen("/dev/null", "w", stdout))
        std::perror("tw-bench: /dev/null");
}

MutedStdout::~MutedStdout()
{
    // Text printed while muted may still sit in the stream's buffer; flushed after dup2 it would
    // land among the figures.
    std::fflush(stdout);
    if (saved_ >= 0) {
        ::dup2(saved_, fileno(stdout));
        ::close(saved_);
    }
}

QList<MailMessageRecord> scannedMessages(const QString& mailRoot)
{
    MailDataScanner::ScanParameters parameters;
    parameters.rootURL = mailRoot;
    QList<MailMessageRecord> records;
    try {
        MailDataScanner::ScanStream stream = MailDataScanner::scanBatches(parameters);
        while (auto batch = stream.next())
            records.append(batch->records);
    } catch (const std::exception&) {
        // Batches already collected are dropped, so a scan that fails midway never passes for a
        // smaller store.
        return {};
    }
    return records;
}

namespace {

double threadProcessorMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace

bool waitFor(const std::function<bool()>& condition)
{
    qint64 ignored = 0;
    return waitFor(condition, ignored);
}

bool waitFor(const std::function<bool()>& condition, qint64& longestBusyMs)
{
    return waitFor(condition, longestBusyMs, 600000);
}

bool waitFor(const std::function<bool()>& condition, qint64& longestBusyMs, int timeoutMs)
{
    // The caller's value seeds the maximum, so one variable can span several waits: 40 passed in
    // stays 40 when the longest round here took 12 ms.
    GuiRounds rounds {longestBusyMs, 0};
    const bool met = waitFor(condition, rounds, timeoutMs);
    longestBusyMs = rounds.longestRoundMs;
    return met;
}

bool waitFor(const std::function<bool()>& condition, GuiRounds& rounds, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QElapsedTimer waited;
    waited.start();
    // The condition is tested before the deadline, so one that already holds succeeds without
    // running an event, even with a limit of 0. The deadline is only looked at between rounds, so
    // a slow event handler can overrun it.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // What QCoreApplication::processEvents(AllEvents, 5) does, each pass timed.
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        QElapsedTimer round;
        round.start();
        for (;;) {
            QElapsedTimer pass;
            pass.start();
            const double processorStart = threadProcessorMs();
            const bool ran = dispatcher && dispatcher->processEvents(QEventLoop::AllEvents);
            rounds.longestPassMs = std::max(rounds.longestPassMs, pass.nsecsElapsed() / 1e6);
            rounds.longestPassProcessorMs
                = std::max(rounds.longestPassProcessorMs, threadProcessorMs() - processorStart);
            // Passes of 2, 2 and 3 ms make one round of 7 ms with a longest pass of 3. Without a
            // dispatcher nothing ran, and the round ends at once.
            if (!ran || round.elapsed() > 5)
                break;
        }
        rounds.longestRoundMs = std::max(rounds.longestRoundMs, round.elapsed());
        // Short waits are looked at closely, longer ones less and less often:
        // waking every 0.2 ms cost the bench's thread 1.5 s of processor time
        // in a 16 s scan, and every 2 ms still 0.4 s in a 6 s one, all counted
        // as the application's. A long wait's end is seen at most 10 ms late.
        const qint64 waitedMs = waited.elapsed();
        // The sleep lies outside both timers, so it never counts as a busy thread.
        QThread::usleep(waitedMs < 100 ? 200 : waitedMs < 1000 ? 2000 : 10000);
    }
    return true;
}

bool selectEveryAccount(CorvaneViewModel& model)
{
    // Each wait has its own ten minutes. Finding no account is no failure: the selection is then
    // empty and the result true.
    if (!waitFor([&] { return !model.scanRunStore().availableAccounts().isEmpty() || model.runningJobCount() == 0; })
        || !waitFor([&] { return model.runningJobCount() == 0; }))
        return false;
    QSet<QString> every;
    for (const auto& account : model.scanRunStore().availableAccounts())
        every.insert(account.urlPrefix);
    model.scanRunStore().setSelectedAccountPrefixes(every);
    return true;
}

QList<MailDataScanner::MailAccount> generatedAccounts(int count)
{
    QList<MailDataScanner::MailAccount> accounts;
    for (int i = 0; i < count; ++i) {
        MailDataScanner::MailAccount account;
        account.urlPrefix = QStringLiteral("imap://%1").arg(i);
        account.emailAddress = QStringLiteral("account%1@example.cn").arg(i);
        account.scheme = QStringLiteral("imap");
        accounts.append(account);
    }
    return accounts;
}

// The total runs from the start of the process, so the cost of a step is the difference between
// two readings.
double processorSeconds()
{
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        for (const timeval& time : {usage.ru_utime, usage.ru_stime})
            total += static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    }
    return total;
}

double bestOf(int runs, const std::function<void()>& step)
{
    // Stands until a run beats it, and is returned as it is when runs is zero or less.
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        step();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
    }
    return best;
}

std::optional<int> messagesOption(const QStringList& arguments, int fallback, const char* usage)
{
    int count = fallback;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // A trailing "--messages" without a number falls through to the usage message. Given
        // twice, the last one wins.
        if (arguments.at(i) == QStringLiteral("--messages") && i + 1 < arguments.size()) {
            count = arguments.at(++i).toInt();
        } else {
            std::fprintf(stderr, "usage: tw-bench %s\n", usage);
            return std::nullopt;
        }
    }
    return count;
}

bool PaintCounter::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::Paint)
        ++paints;
    // False passes the event on, so the widget still paints; the count rises just before it does.
    return false;
}
