#pragma once

// The SQLite shell runners shared by the mail store reader's own files (account
// detection, statistics, diagnostics, the scan's candidate query). Not for use
// outside mailstore/.

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include "platform/Stoppable.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace MailDataScanner {

namespace IndexShell {
struct Run;
}

// Every run below takes the Control of the operation it serves: once its stop
// is requested the run's child is terminated and the run ends "stopped".
// The plain answers below read a stopped run like a failed one; a caller
// that may be stopped tells the two apart by control.stopRequested(), which
// stays true once a run was stopped.

// First column of the first non-empty output line, trimmed; the empty text
// when the query gives no rows; absent on failure. Timed. With `run`, the
// run is handed back so that a caller can tell why it failed.
std::optional<QString> runRawQuery(const QString& sql, const QString& dbPath, const Tasks::Control& control,
    IndexShell::Run* run = nullptr);

// One 64-bit integer per output line that holds only one; empty on failure,
// stopped when control was stopped before the set was read. Timed.
Tasks::Stoppable<QSet<qint64>> runIntSetQuery(const QString& sql, const QString& dbPath,
    const Tasks::Control& control);

// Several single-value queries, each answered as runRawQuery answers it alone,
// in as few shell sessions as their outcomes allow (one when all finish).
// With `runs`, each query's run is handed back in the same order.
std::vector<std::optional<QString>> runRawQueries(const QStringList& sql, const QString& dbPath,
    const Tasks::Control& control, std::vector<IndexShell::Run>* runs = nullptr);

// Several integer-set queries, each answered as runIntSetQuery answers it
// alone, in as few shell sessions as their outcomes allow.
Tasks::Stoppable<std::vector<QSet<qint64>>> runIntSetQueries(const QStringList& sql, const QString& dbPath,
    const Tasks::Control& control);

// The rows of a "-json" run, each a JSON object; absent on failure (launch and
// exit failures are written to the restore-scan diagnostic log), stopped when
// control was stopped first. Bounded by the long deadline of pipe runs.
Tasks::Stoppable<std::optional<std::vector<nlohmann::json>>> runJSONRows(const QString& sql, const QString& dbPath,
    const Tasks::Control& control);

// What runJSONRows answers (and logs) for a "-json" pipe run.
Tasks::Stoppable<std::optional<std::vector<nlohmann::json>>> jsonRowsAnswer(const IndexShell::Run& run);

// The index's "message_global_data" table has a "message_id_header" column.
bool messageIdHeaderColumnExists(const QString& envelopeIndexPath, const Tasks::Control& control);

namespace IndexShell {

// The shell: "/usr/bin/sqlite3", or TARNWICK_SQLITE3 when set, or the test
// override (an empty text clears it).
QString shellPath();
// The shell TARNWICK_SQLITE3 names; none while it is unset or empty. A name
// without a slash is a command, found on PATH as the shell finds one; one that
// no folder of PATH holds comes back as the bare name, which names no file.
std::optional<QString> shellFromEnvironment();
void setShellPathOverride(const QString& path);

// The deadline of timed runs: 5.0 s unless a test sets a shorter one (zero
// clears the override). A run's deadline counts the processor time its child
// uses, and the time on the wall only while the child uses none: a busy
// machine never ends a query that is working, and one that waits on a drive
// or a lock ends when it has waited that long.
std::chrono::milliseconds deadline();
void setDeadlineOverride(std::chrono::milliseconds deadline);

// The deadline of pipe runs, which read whole tables of a large index (the
// presence checks, the year statistics): 120 s unless a test sets a shorter
// one (zero clears the override). No child of the shell runs unbounded.
std::chrono::milliseconds pipedDeadline();
void setPipedDeadlineOverride(std::chrono::milliseconds deadline);

// How long a run waits for a lock the mail client holds while it writes the
// index (the shell's ".timeout", the library's busy timeout): most of the
// run's deadline, so that a short write is waited out while a lock that is
// never released still ends the run ("database is locked") before the
// deadline would.
std::chrono::milliseconds busyTimeout(std::chrono::milliseconds deadline);

// Tests only: answers, in place of the system, how much processor time the
// child with this process id has used (none: the system does not tell). Null
// restores the system's answer.
using ProcessorTimeSource = std::function<std::optional<std::chrono::milliseconds>(qint64 pid)>;
void setProcessorTimeSourceForTests(ProcessorTimeSource source);

// How long a child asked to terminate (at its deadline or on a stop request)
// may take before it is killed.
inline constexpr std::chrono::milliseconds terminateGrace{2000};

// SQL texts longer than this many UTF-8 bytes go to the shell on standard
// input: Linux caps one argument at 128 KiB.
inline constexpr qsizetype largeSqlThreshold = 96 * 1024;

// The most of the index the shell reads through a memory map (the rest, of
// an index larger than this, through reads): the index of a million
// messages is about 220 MB.
inline constexpr qint64 indexMapBytes = qint64(1) << 30;

struct Run {
    enum class Outcome {
        outputFileFailed,  // the temporary output file could not be made
        launchFailed,      // launchError says why
        timedOut,          // the child was terminated at the deadline
        stopped,           // the child was terminated on a stop request
        exitFailed,        // exitStatus is not 0 (or the child was killed)
        finished,          // exitStatus 0; output holds standard output
    };
    Outcome outcome = Outcome::launchFailed;
    int exitStatus = 0;
    QString launchError;
    QByteArray output;
    bool outputReadable = true;  // the output file could be read back
    // The temporary folder was full: the output could not be written whole
    // (outcome outputFileFailed).
    bool noRoom = false;
    // Where the output file was to be made, and why it could not be
    // (outcome outputFileFailed; 0: not known).
    QString outputFolder;
    int outputFileError = 0;
    // The query's whileRunning saw this run's output as it came (false when
    // it was run again, without it, after a first run was cut).
    bool outputFollowed = true;
    QByteArray standardError;    // read after a failed exit (timed runs) or always (pipe runs)
    std::chrono::milliseconds limit{0};  // the deadline the run had

    // Why a run that did not finish failed, in Chinese for logs and
    // messages; empty for a finished run.
    QString failureDescription() const;
    // The shell gave up on a lock the mail client held past the busy
    // timeout: the index is being written, not broken.
    bool endedOnALock() const;
};

struct TimedQuery {
    QStringList options;   // after "-readonly", before the path ("-json")
    QString sql;
    QString dbPath;
    QString filePrefix;    // "brisklet-value-" …
    QString fileSuffix;    // ".txt" / ".tsv"
    QString timeoutLine;   // written to the debug log at the deadline
    // Optional: called on the runner's thread every few milliseconds while
    // the child runs and has written more, with all the output so far (the
    // finished run's output begins with it).
    std::function<void(const QByteArray& outputSoFar)> whileRunning = {};
    // The run's deadline; zero: deadline().
    std::chrono::milliseconds limit{0};
};

// Standard output into a private temporary file (removed on every way out),
// the child terminated at the deadline or on control's stop request. An
// output the temporary folder had no room for is never taken as the answer
// (the run says noRoom); where the folder was filled by the private copy of
// an index copied mid-write, the copy is given up and the query is run again
// on the index's main file alone.
Run runTimed(const TimedQuery& query, const Tasks::Control& control);

// Standard output and error on pipes; the child terminated at the deadline
// (pipedDeadline() when limit is zero) or on control's stop request.
Run runPiped(const QStringList& options, const QString& sql, const QString& dbPath, const Tasks::Control& control,
    std::chrono::milliseconds limit = std::chrono::milliseconds(0));

// Several statements in one session of the shell, each with its own deadline
// (deadline()) counted from the moment the one before it has answered. Each
// run comes back as runTimed would give it for that statement alone: a
// statement that fails, times out or cannot share a session is run alone
// (so that its failure is the one a run of its own reports), and the
// statements after it go on in a fresh session. Empty when stopped before any
// answer; every statement not answered when a stop comes ends "stopped".
std::vector<Run> runTimedSession(const QStringList& statements, const QString& dbPath, const Tasks::Control& control,
    const QString& timeoutLine);

// The same for pipe runs with the given options ("-json"): each answer as
// runPiped gives it, each statement with the pipe runs' deadline.
std::vector<Run> runPipedSession(const QStringList& options, const QStringList& statements, const QString& dbPath,
    const Tasks::Control& control);

// Whether the statement may share a session: complete SQL, no NUL, and no
// line the shell would take for a command of its own (a dot or a hash first).
bool canShareSession(const QString& sql);

// How many times a shell was started by this process so far (for benches).
qint64 startCount();

// An optional sign and digits only, nothing else, within the 64-bit range.
std::optional<qint64> strictInteger(const QString& text);

// Without leading and trailing blanks and tabs.
QString trimmedBlanks(const QString& text);

// The bytes as text when they are valid UTF-8.
std::optional<QString> strictUtf8(const QByteArray& bytes);

// The rows of a "-json" run's output when it is an array of objects; absent
// otherwise (empty output included).
std::optional<std::vector<nlohmann::json>> jsonObjectRows(const QByteArray& output);

} // namespace IndexShell

} // namespace MailDataScanner
