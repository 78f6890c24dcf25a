// tw-bench archive <home> <destination> [--messages N] [--interleaved]
//
// Archives N messages of the mail store under <home> into <destination>/archive
// and, in the same run, copies the same message files one by one with one
// fsync each into <destination>/baseline: the plain durable copy that the
// archive run is measured against. The baseline copies all files just before
// and again just after the archive run, and the run is compared with the mean
// of the two, which evens out a disk that speeds up or slows down meanwhile.
// With --interleaved the baseline instead copies each message's file from the
// run's progress report; the run keeps copies in flight while it reports, so
// that figure lets the run's flushes hide in the baseline's time and is kept
// only for comparison. The messages come from a scan of the store (not
// timed); a store whose index cannot be scanned gives records built from its
// .emlx files directly. The baseline copies are removed when the run ends;
// only the archive stays. Beside the wall times, the processor time (user and
// system, every thread of the process) of each part: the scan, the archive
// run and the baseline copies, which a disk's noise moves far less than the
// clock.
#include "tools/bench/Bench.h"

#include "archive/MailEmailArchiver.h"
#include "mailstore/HeaderDecoding.h"
#include "records/CorvaneModels.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct ProcessorTime {
    double user = 0;
    double system = 0;
    double total() const { return user + system; }
    ProcessorTime operator-(const ProcessorTime& earlier) const
    {
        return {user - earlier.user, system - earlier.system};
    }
    ProcessorTime& operator+=(const ProcessorTime& more)
    {
        user += more.user;
        system += more.system;
        return *this;
    }
};

// The whole process's, children it waited for included (the scan's worker).
ProcessorTime processorTimeNow()
{
    auto seconds = [](const timeval& value) { return double(value.tv_sec) + double(value.tv_usec) / 1e6; };
    rusage self {};
    rusage children {};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return {seconds(self.ru_utime) + seconds(children.ru_utime), seconds(self.ru_stime) + seconds(children.ru_stime)};
}

QStringList messageFiles(const QString& mailRoot)
{
    QStringList files;
    QDirIterator it(mailRoot, {QStringLiteral("*.emlx")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    std::sort(files.begin(), files.end());
    return files;
}

// The folder names of the store stand in for what a scan would find: the
// account UUID folder under V<n>, the ".mbox" folder of the mailbox.
MailMessageRecord recordFor(const QString& path, const QString& mailRoot)
{
    const QByteArray head = readFile(path).left(64 * 1024);
    const qsizetype lineEnd = head.indexOf('\n');
    const QByteArray raw = lineEnd < 0 ? head : head.mid(lineEnd + 1);
    auto field = [&](const char* name) {
        return MailDataScanner::decodedHeaderField(QString::fromLatin1(name), raw);
    };
    MailMessageRecord record;
    record.id = path;
    record.fileURL = path;
    record.subject = field("subject").value_or(QString());
    record.sender = field("from").value_or(QString());
    record.recipients = field("to").value_or(QString());
    record.messageIdentifier = field("message-id");
    record.date = MailDataScanner::parseMailDate(field("date"));
    const QStringList parts = QDir(mailRoot).relativeFilePath(path).split(u'/');
    if (parts.size() > 2) {
        record.accountIdentifier = QStringLiteral("imap://") + parts[1];
        record.accountName = parts[1];
    }
    for (const QString& part : parts) {
        if (part.endsWith(QStringLiteral(".mbox"))) {
            record.mailbox = part.chopped(5);
            break;
        }
    }
    record.messageSize = QFileInfo(path).size();
    return record;
}

// Read whole, written whole, one fsync, closed: the plain durable copy.
bool copyWithFsync(const QString& source, const QString& target, qint64& bytes)
{
    const QByteArray data = readFile(source);
    const int descriptor = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (descriptor < 0)
        return false;
    qsizetype offset = 0;
    while (offset < data.size()) {
        const ssize_t written = ::write(descriptor, data.constData() + offset, size_t(data.size() - offset));
        if (written <= 0)
            break;
        offset += written;
    }
    const bool ok = offset == data.size() && ::fsync(descriptor) == 0;
    ::close(descriptor);
    bytes += data.size();
    return ok;
}

int runArchiveBench(const QStringList& arguments)
{
    QTextStream err(stderr);
    QStringList positional;
    int limit = -1;
    bool interleaved = false;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--messages") && i + 1 < arguments.size())
            limit = arguments[++i].toInt();
        else if (arguments[i] == QStringLiteral("--interleaved"))
            interleaved = true;
        else
            positional.append(arguments[i]);
    }
    if (positional.size() != 2) {
        err << "usage: tw-bench archive <home> <destination> [--messages N] [--interleaved]\n";
        return 2;
    }
    const QString mailRoot = QDir(positional[0]).filePath(QStringLiteral("Library/Mail"));
    const QString destination = QDir(positional[1]).absolutePath();
    const QString archiveRoot = destination + QStringLiteral("/archive");
    const QString baselineRoot = destination + QStringLiteral("/baseline");
    if (QFileInfo::exists(archiveRoot) || QFileInfo::exists(baselineRoot)) {
        err << "destination already holds archive/ or baseline/: " << destination << "\n";
        return 2;
    }
    // The baseline folder is the bench's own (it did not exist above), so it
    // goes on every way out.
    struct RemovedOnExit {
        QString path;
        ~RemovedOnExit() { QDir(path).removeRecursively(); }
    } baselineCopies{baselineRoot};

    // The scan prints its own lines; keep standard output for the figures.
    std::fflush(stdout);
    const int savedStdout = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    const ProcessorTime scanStart = processorTimeNow();
    QList<MailMessageRecord> records = scannedMessages(mailRoot);
    const bool scanned = !records.isEmpty();
    if (!scanned) {
        for (const QString& file : messageFiles(mailRoot))
            records.append(recordFor(file, mailRoot));
    }
    if (limit >= 0 && records.size() > limit)
        records.resize(limit);
    const ProcessorTime scanProcessor = processorTimeNow() - scanStart;
    QStringList files;
    for (const MailMessageRecord& record : records)
        files.append(record.fileURL);
    if (records.isEmpty()) {
        std::fflush(stdout);
        ::dup2(savedStdout, STDOUT_FILENO);
        err << "no messages under " << mailRoot << "\n";
        return 1;
    }

    // Both contenders read from a warm cache.
    for (const QString& file : files)
        (void)readFile(file);

    // The disks of virtual machines and busy laptops vary from minute to
    // minute, so the baseline runs right before and right after the archive
    // run (or, with --interleaved, takes turns with it message by message).
    qint64 baselineBytes = 0;
    int copied = 0;
    double baselineSeconds = 0;
    ProcessorTime baselineProcessor;
    QElapsedTimer copyTimer;
    auto copyBaseline = [&](const QString& folder, int position) {
        const ProcessorTime start = processorTimeNow();
        copyTimer.start();
        const QString target = folder + u'/' + QString::number(position) + QStringLiteral(".emlx");
        if (copyWithFsync(files[position], target, baselineBytes))
            ++copied;
        baselineSeconds += copyTimer.nsecsElapsed() / 1e9;
        baselineProcessor += processorTimeNow() - start;
    };
    auto copyAll = [&](const QString& folder) {
        QDir().mkpath(folder);
        for (int position = 0; position < files.size(); ++position)
            copyBaseline(folder, position);
    };
    const QString interleavedFolder = baselineRoot + QStringLiteral("/copies");
    auto progress = [&](const EmailArchiveProgress& report) {
        if (interleaved && report.currentSubject && report.completed < files.size())
            copyBaseline(interleavedFolder, report.completed);
    };
    MailEmailArchiver::RunOptions options;
    options.progressInterval = std::chrono::milliseconds(0);

    if (interleaved)
        QDir().mkpath(interleavedFolder);
    else
        copyAll(baselineRoot + QStringLiteral("/before"));
    const double baselineBefore = baselineSeconds;
    const ProcessorTime baselineProcessorBefore = baselineProcessor;
    EmailArchiveRunResult result;
    const ProcessorTime runStart = processorTimeNow();
    QElapsedTimer timer;
    timer.start();
    try {
        result = MailEmailArchiver::archive(records, archiveRoot, progress, {}, options);
    } catch (const std::exception& error) {
        std::fflush(stdout);
        ::dup2(savedStdout, STDOUT_FILENO);
        err << "archive run failed: " << error.what() << "\n";
        return 1;
    }
    const double seconds = timer.nsecsElapsed() / 1e9 - (baselineSeconds - baselineBefore);
    const ProcessorTime runProcessor = processorTimeNow() - runStart - (baselineProcessor - baselineProcessorBefore);
    if (!interleaved) {
        copyAll(baselineRoot + QStringLiteral("/after"));
        baselineSeconds /= 2;
        baselineProcessor = {baselineProcessor.user / 2, baselineProcessor.system / 2};
        baselineBytes /= 2;
        copied /= 2;
    }
    std::fflush(stdout);
    ::dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);

    QTextStream(stdout) << "{\"command\":\"archive\",\"source\":\"" << (scanned ? "scan" : "files")
                        << "\",\"baseline\":\"" << (interleaved ? "interleaved" : "before and after")
                        << "\",\"messages\":" << records.size() << ",\"archived\":" << result.archivedCount
                        << ",\"failed\":" << result.failedCount << ",\"bytes\":" << result.archivedBytes
                        << ",\"seconds\":" << seconds
                        << ",\"messagesPerSecond\":" << (seconds > 0 ? records.size() / seconds : 0)
                        << ",\"baselineFiles\":" << copied << ",\"baselineBytes\":" << baselineBytes
                        << ",\"baselineSeconds\":" << baselineSeconds
                        << ",\"baselineMessagesPerSecond\":" << (baselineSeconds > 0 ? copied / baselineSeconds : 0)
                        << ",\"ratio\":" << (baselineSeconds > 0 ? seconds / baselineSeconds : 0)
                        << ",\"scanProcessorSeconds\":" << scanProcessor.total()
                        << ",\"runUserSeconds\":" << runProcessor.user
                        << ",\"runSystemSeconds\":" << runProcessor.system
                        << ",\"runProcessorSeconds\":" << runProcessor.total()
                        << ",\"baselineProcessorSeconds\":" << baselineProcessor.total() << "}\n";
    return result.failedCount == 0 ? 0 : 1;
}

const BenchCommand command{"archive", "archive <home> <destination> [--messages N] [--interleaved]", runArchiveBench};

} // namespace
