// tw-bench scan <home> [--records FILE]: a full scan of the store in
// <home>/Library/Mail, as the application runs it (all accounts, no year
// limit): index mode when the store has an index the SQLite shell can read,
// else walk mode; "mode" says which ran. The baseline is the same index
// statement through the SQLite shell alone (index mode only) and a parallel
// read of the same message files.
// "accountsSeconds" times the account detection before the scan;
// "shellStarts" counts the starts of the SQLite shell from account detection
// to the last batch; "shellPeakMemoryMB" is the baseline shell's own peak,
// read from the shell process itself while it runs. Each side's processor
// time ("scanCpuSeconds", "baselineCpuSeconds": the shell's and the read's)
// stands beside its wall time. "candidatesReadDirectly" says whether the
// candidates' rows were read by the direct reader of the shell's layout.
// --records FILE writes the scanned records in the scan cache's JSON form, so a
// scan can be compared record by record with one of a store built elsewhere.
#include "mailstore/AccountDetection.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/IndexedMessages.h"
#include "mailstore/MailClientDatabase.h"
#include "mailstore/IndexPreconditions.h"
#include "mailstore/ScanPipeline.h"
#include "platform/Tasks.h"
#include "platform/WholeFileWrite.h"
#include "records/CorvaneModelsJson.h"
#include "records/JsonCoding.h"
#include "tools/bench/Bench.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTextStream>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

double seconds(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e9;
}

double peakMegabytes(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss / 1024.0;
}

// The seconds of a "<label> 1.23s/…" piece of a timing line; -1 when absent.
double timingPiece(const QString& line, const QString& label)
{
    const QRegularExpression pattern(QRegularExpression::escape(label) + QStringLiteral(" ([0-9.]+)s"));
    const QRegularExpressionMatch match = pattern.match(line);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

struct ShellBaseline {
    double seconds = 0;
    double cpuSeconds = 0;
    qint64 outputBytes = 0;
    qint64 peakKilobytes = 0;
};

// The "VmHWM" of a running process, in kB; 0 once it has exited. The rusage
// of a child would not do: it keeps the peak of the memory the child was
// forked with, which is the bench's own.
qint64 highWaterKilobytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = status.readAll();
    const qsizetype at = text.indexOf("\nVmHWM:");
    if (at < 0)
        return 0;
    const qsizetype end = text.indexOf('\n', at + 1);
    return text.mid(at + 7, end < 0 ? -1 : end - at - 7).trimmed().split(' ').value(0).toLongLong();
}

// The processor seconds of the children that ended: the shell's own work,
// without the bench's sampling of it.
double childrenProcessorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    double total = 0;
    for (const timeval& time : {usage.ru_utime, usage.ru_stime})
        total += static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    return total;
}

// The scan's statement through the shell alone, its JSON output kept in a file
// as the scan's query keeps it. The index is opened as the scan opens it: the
// plain path would have the shell make "-wal" and "-shm" files beside an index
// in write-ahead-log mode that no writer holds open.
ShellBaseline shellBaseline(const QString& indexPath, const QString& sql)
{
    ShellBaseline baseline;
    const QString output = QStringLiteral("/tmp/tw-bench-scan-%1.json").arg(getpid());
    QProcess process;
    process.setProgram(MailDataScanner::IndexShell::shellPath());
    process.setArguments({QStringLiteral("-readonly"), QStringLiteral("-json"),
                          MailDataScanner::mailClientDatabaseArgument(indexPath), sql});
    process.setStandardOutputFile(output);
    QElapsedTimer timer;
    timer.start();
    const double processorStart = childrenProcessorSeconds();
    process.start();
    // Sampled every few milliseconds: the high-water mark only grows, so the
    // last sample before the shell exits is its peak but for the last moments.
    const qint64 limitMs = MailDataScanner::IndexShell::pipedDeadline().count();
    const qint64 pid = process.processId();
    while (!process.waitForFinished(2) && process.state() != QProcess::NotRunning) {
        baseline.peakKilobytes = std::max(baseline.peakKilobytes, highWaterKilobytes(pid));
        // A shell that never ends must not hold the bench for ever either.
        if (timer.elapsed() > limitMs) {
            process.kill();
            process.waitForFinished();
            break;
        }
    }
    baseline.seconds = seconds(timer);
    baseline.cpuSeconds = childrenProcessorSeconds() - processorStart;
    baseline.outputBytes = QFileInfo(output).size();
    QFile::remove(output);
    return baseline;
}

struct ReadBaseline {
    double seconds = 0;
    double cpuSeconds = 0;
    qint64 bytes = 0;
};

// Every message file read whole, spread over the same thread pool the scan uses.
ReadBaseline parallelRead(const QList<QString>& files)
{
    std::atomic<qint64> total{0};
    QElapsedTimer timer;
    timer.start();
    const double processorStart = processorSeconds();
    Tasks::parallelFor(Tasks::userPool(), files.size(), [&](qsizetype i) {
        QFile file(files.at(i));
        if (!file.open(QIODevice::ReadOnly))
            return;
        char buffer[65536];
        qint64 count = 0;
        while ((count = file.read(buffer, sizeof buffer)) > 0)
            total += count;
    });
    return {seconds(timer), processorSeconds() - processorStart, total.load()};
}

bool writeRecords(const QString& path, const QList<MailMessageRecord>& records, int scanned)
{
    MailScanCache cache;
    cache.scannedAt = QDateTime::currentDateTimeUtc();
    cache.summary.scannedMessages = scanned;
    cache.summary.matchedMessages = static_cast<int>(records.size());
    QSet<QString> accounts;
    QStringList available;
    for (const MailMessageRecord& record : records) {
        cache.summary.bytes += record.messageSize;
        if (!record.attachments.isEmpty()) {
            cache.summary.attachmentMessages += 1;
            cache.summary.attachments += static_cast<int>(record.attachments.size());
            for (const MailAttachmentRecord& attachment : record.attachments)
                cache.summary.attachmentBytes += attachment.estimatedSize.value_or(0);
        }
        if (record.accountName && !accounts.contains(*record.accountName)) {
            accounts.insert(*record.accountName);
            cache.summary.accountNames.append(*record.accountName);
        }
        if (record.date) {
            if (!cache.summary.newestDate || *record.date > *cache.summary.newestDate)
                cache.summary.newestDate = record.date;
            if (!cache.summary.oldestDate || *record.date < *cache.summary.oldestDate)
                cache.summary.oldestDate = record.date;
        }
        available.append(record.id);
    }
    cache.messages = records;
    cache.locallyAvailableMessageIDs = available;
    return !Platform::writeWholeFile(path, JsonCoding::encode(cache));
}

int runScanBench(const QStringList& arguments)
{
    QStringList rest = arguments;
    QString recordsPath;
    const qsizetype flag = rest.indexOf(QStringLiteral("--records"));
    if (flag >= 0) {
        if (flag + 1 >= rest.size()) {
            std::fprintf(stderr, "usage: tw-bench scan <home> [--records FILE]\n");
            return 2;
        }
        recordsPath = rest.at(flag + 1);
        rest.remove(flag, 2);
    }
    if (rest.size() != 1) {
        std::fprintf(stderr, "usage: tw-bench scan <home> [--records FILE]\n");
        return 2;
    }
    const QString mailRoot = rest.first() + QStringLiteral("/Library/Mail");
    if (!QFileInfo(mailRoot).isDir()) {
        std::fprintf(stderr, "no mail store at %s (build one with tw-sample-store)\n", qPrintable(mailRoot));
        return 1;
    }
    const QString indexPath = MailDataScanner::envelopeIndexPath(mailRoot);
    // The scan's own choice, made before it starts.
    const bool indexMode = MailDataScanner::indexAndShellAvailable(indexPath);

    MailDataScanner::ScanParameters parameters;
    parameters.rootURL = mailRoot;
    const qint64 startsBefore = MailDataScanner::IndexShell::startCount();
    QElapsedTimer accountsTimer;
    {
        MutedStdout muted;
        accountsTimer.start();
        for (const MailDataScanner::MailAccount& account : MailDataScanner::queryAccounts(mailRoot))
            parameters.accountNamesByPrefix.insert(account.urlPrefix, account.displayName());
    }
    const double accountsSeconds = seconds(accountsTimer);

    // The scan as the application runs it; the consumer keeps every record.
    QList<MailMessageRecord> records;
    int batches = 0;
    int scanned = 0;
    double firstBatchSeconds = -1;
    double lastBatchSeconds = -1;
    QString lastTimingLine;
    QElapsedTimer timer;
    double processorStart = 0;
    {
        MutedStdout muted;
        timer.start();
        processorStart = processorSeconds();
        MailDataScanner::ScanStream stream = MailDataScanner::scanBatches(parameters);
        try {
            while (auto batch = stream.next()) {
                if (batches == 0)
                    firstBatchSeconds = seconds(timer);
                ++batches;
                lastBatchSeconds = seconds(timer);
                scanned = batch->scannedCount;
                lastTimingLine = batch->timingLog;
                records.append(std::move(batch->records));
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "scan failed: %s\n", error.what());
            return 1;
        }
    }
    const double scanSeconds = seconds(timer);
    const double scanProcessorSeconds = processorSeconds() - processorStart;
    const qint64 shellStarts = MailDataScanner::IndexShell::startCount() - startsBefore;
    const double scanPeakMegabytes = peakMegabytes(RUSAGE_SELF);

    nlohmann::ordered_json line;
    line["command"] = "scan";
    line["mode"] = indexMode ? "index" : "walk";
    ShellBaseline shell;
    if (indexMode) {
        // The candidates query alone, as the scan runs it (timed shell run,
        // JSON decoding, row decoding).
        timer.restart();
        const qsizetype candidates
            = MailDataScanner::indexedMessageCandidates(mailRoot, std::nullopt, false, {}).size();
        const double candidatesSeconds = seconds(timer);

        const QString sql = MailDataScanner::indexedMessageCandidatesSQL(
            MailDataScanner::messageIdHeaderColumnExists(indexPath, Tasks::Control{}), std::nullopt, {}, false);

        // Where the candidates query spends its time: the timed shell run
        // (output file written and read back), then the decoding of its JSON rows.
        MailDataScanner::IndexShell::TimedQuery query;
        query.options = {QStringLiteral("-json")};
        query.sql = sql;
        query.dbPath = indexPath;
        query.filePrefix = QStringLiteral("tw-bench-scan-");
        query.fileSuffix = QStringLiteral(".json");
        query.limit = MailDataScanner::scanQueryDeadline(MailDataScanner::indexedMessageRowEstimate(indexPath));
        query.timeoutLine = QStringLiteral("tw-bench scan: candidates query timed out");
        timer.restart();
        const MailDataScanner::IndexShell::Run run = MailDataScanner::IndexShell::runTimed(query, Tasks::Control{});
        const double timedRunSeconds = seconds(timer);
        timer.restart();
        const qsizetype decoded = MailDataScanner::decodeCandidateRows(run.output).size();
        const double decodeSeconds = seconds(timer);
        shell = shellBaseline(indexPath, sql);
        line["candidates"] = candidates;
        line["candidatesQuerySeconds"] = candidatesSeconds;
        line["candidatesTimedRunSeconds"] = timedRunSeconds;
        line["candidatesDecodeSeconds"] = decodeSeconds;
        line["candidatesDecoded"] = decoded;
        line["candidatesReadDirectly"] = MailDataScanner::candidateRowsReadDirectly(run.output);
    }
    QList<QString> files;
    files.reserve(records.size());
    for (const MailMessageRecord& record : records)
        files.append(record.fileURL);
    const ReadBaseline read = parallelRead(files);
    const double baseline = shell.seconds + read.seconds;
    const double baselineProcessor = shell.cpuSeconds + read.cpuSeconds;

    if (!recordsPath.isEmpty() && !writeRecords(recordsPath, records, scanned)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(recordsPath));
        return 1;
    }

    qsizetype withAttachments = 0;
    for (const MailMessageRecord& record : records)
        withAttachments += record.attachments.isEmpty() ? 0 : 1;

    line["messages"] = records.size();
    line["withAttachments"] = withAttachments;
    line["scanned"] = scanned;
    line["batches"] = batches;
    line["indexLookupSeconds"] = timingPiece(lastTimingLine, QStringLiteral("Mail索引"));
    line["attachmentIndexSeconds"] = timingPiece(lastTimingLine, QStringLiteral("附件索引"));
    line["chunkSeconds"] = timingPiece(lastTimingLine, QStringLiteral("枚举循环"));
    line["scanSeconds"] = scanSeconds;
    line["scanCpuSeconds"] = scanProcessorSeconds;
    line["lastBatchSeconds"] = lastBatchSeconds;
    line["firstBatchSeconds"] = firstBatchSeconds;
    line["peakMemoryMB"] = scanPeakMegabytes;
    line["accountsSeconds"] = accountsSeconds;
    line["shellStarts"] = shellStarts;
    if (indexMode) {
        line["shellPeakMemoryMB"] = shell.peakKilobytes / 1024.0;
        line["baselineShellSeconds"] = shell.seconds;
        line["baselineShellOutputBytes"] = shell.outputBytes;
    }
    line["baselineReadSeconds"] = read.seconds;
    line["baselineReadBytes"] = read.bytes;
    line["baselineSeconds"] = baseline;
    line["baselineCpuSeconds"] = baselineProcessor;
    line["ratio"] = baseline > 0 ? scanSeconds / baseline : 0;
    line["cpuRatio"] = baselineProcessor > 0 ? scanProcessorSeconds / baselineProcessor : 0;
    QTextStream(stdout) << QString::fromStdString(line.dump()) << '\n';
    return 0;
}

const BenchCommand scanCommand{"scan", "scan <home> [--records FILE]", runScanBench};

} // namespace
