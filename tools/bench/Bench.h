#pragma once

#include "records/CorvaneModels.h"
#include "records/MailAccount.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

// tw-bench subcommands. Each lives in its own file and registers itself with a
// static BenchCommand, so adding one never touches the driver:
//   static const BenchCommand command{"scan", "scan <home>", runScanBench};
// A command prints one JSON line of figures to standard output and returns the
// process exit code.
struct BenchCommand {
    using Run = std::function<int(const QStringList& arguments)>;
    BenchCommand(const char* name, const char* usage, Run run);
};

// Standard output carries only the figures: the scan and the account detection
// print their own lines there, which go to /dev/null while one of these lives.
class MutedStdout {
public:
    MutedStdout();
    ~MutedStdout();
    MutedStdout(const MutedStdout&) = delete;
    MutedStdout& operator=(const MutedStdout&) = delete;

private:
    int saved_ = -1;
};

// The records of a scan of the store at `mailRoot` as the application runs it
// (index mode, else walk mode), untimed; empty when the scan fails.
QList<MailMessageRecord> scannedMessages(const QString& mailRoot);

// Runs the event loop until the condition holds; false after ten minutes.
bool waitFor(const std::function<bool()>& condition);
// The same, keeping the longest time one round of the event loop took: how
// long the GUI thread was kept from answering the user.
bool waitFor(const std::function<bool()>& condition, qint64& longestBusyMs);
// The same with its own time limit, in milliseconds.
bool waitFor(const std::function<bool()>& condition, qint64& longestBusyMs, int timeoutMs);

// How long the GUI thread was kept from answering while waiting. A round runs
// the events that are ready for up to 5 ms, pass after pass, as the benches
// always measured it, so one round may hold several passes the loop would
// have answered input between. A pass is one turn of the event dispatcher:
// the longest one is the longest time a click or a key had to wait. On a
// loaded machine a pass also holds the time other processes had the
// processor; the GUI thread's own processor time in its longest pass tells
// the work the window did from the turns the scheduler gave away.
struct GuiRounds {
    qint64 longestRoundMs = 0;
    double longestPassMs = 0;
    double longestPassProcessorMs = 0;
};
bool waitFor(const std::function<bool()>& condition, GuiRounds& rounds, int timeoutMs);

class CorvaneViewModel;

// Waits for the account detection a new state object starts and its jobs, then
// chooses every account found, as a user who scans everything would; false when
// the waiting times out.
bool selectEveryAccount(CorvaneViewModel& model);

// `count` IMAP accounts "imap://N" with the address "accountN@example.cn", for
// commands that generate their messages.
QList<MailDataScanner::MailAccount> generatedAccounts(int count);

// Processor seconds (user and system) of every thread of this process and of
// its children that have ended and been waited for: the work a path costs,
// which other work on a loaded machine moves far less than the wall clock.
double processorSeconds();

// The shortest time of `runs` runs of `step`, in seconds.
double bestOf(int runs, const std::function<void()>& step);

// The N of "--messages N", the only option of a command over generated
// messages; `fallback` without it, nothing (and the usage on standard error)
// for any other argument.
std::optional<int> messagesOption(const QStringList& arguments, int fallback, const char* usage);

// Counts the paints of a widget it filters the events of: a page bench waits
// for the first paint after a change.
class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
