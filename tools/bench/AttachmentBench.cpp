// Opening one attachment of an archived message: how long it takes and how
// much memory this process and the worker took at their peak. With
// --through-reply the bytes come back in the worker's reply and are written
// here, as the application did before the worker wrote the file itself.
#include "tools/bench/Bench.h"

#include "platform/Paths.h"
#include "state/library/ArchivedAttachmentExtractor.h"
#include "worker/MailWorkerClient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <limits>
#include <sys/resource.h>

namespace {

constexpr const char* usage = "attachment <archive root> <relative .eml path> <attachment name> [--through-reply]";

double peakMiB(int who)
{
    struct rusage usage {};
    ::getrusage(who, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

// User and system time of the ended workers: on a busy machine the gap to the
// wall time is the time they waited for their turn.
double processorSeconds(int who)
{
    struct rusage usage {};
    ::getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int runAttachmentBench(const QStringList& arguments)
{
    QStringList positional;
    bool throughReply = false;
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--through-reply"))
            throughReply = true;
        else
            positional << argument;
    }
    if (positional.size() != 3) {
        std::fprintf(stderr, "usage: tw-bench %s\n", usage);
        return 2;
    }
    const QString root = positional[0];
    const QString relative = positional[1];
    const QString name = positional[2];
    QTemporaryDir cache;
    Platform::setUserCacheOverride(cache.path());

    QElapsedTimer timer;
    timer.start();
    qint64 bytes = -1;
    QString error;
    if (throughReply) {
        const QString eml = root + u'/' + relative;
        try {
            const std::optional<QByteArray> data = MailWorkerClient::attachmentData(
                name, 0, eml, std::numeric_limits<qint64>::max(),
                MailWorkerClient::scaledAttachmentDataTimeout(QFileInfo(eml).size()));
            if (data) {
                QFile file(cache.path() + QStringLiteral("/attachment"));
                if (file.open(QIODevice::WriteOnly) && file.write(*data) == data->size())
                    bytes = data->size();
            }
        } catch (const MailWorkerClient::WorkerError& failure) {
            error = failure.description();
        }
    } else {
        const auto prepared = ArchivedAttachmentExtractor::preparedAttachment({name, 0, 0, root, relative});
        if (prepared && prepared->filePath)
            bytes = QFileInfo(*prepared->filePath).size();
        else if (prepared)
            error = prepared->error;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    nlohmann::ordered_json line;
    line["command"] = "attachment";
    line["path"] = throughReply ? "through-reply" : "worker-writes-file";
    line["bytes"] = bytes;
    line["seconds"] = seconds;
    line["applicationPeakMiB"] = peakMiB(RUSAGE_SELF);
    line["workerPeakMiB"] = peakMiB(RUSAGE_CHILDREN);
    line["workerProcessorSeconds"] = processorSeconds(RUSAGE_CHILDREN);
    if (!error.isEmpty())
        line["error"] = error.toStdString();
    std::printf("%s\n", line.dump().c_str());
    Platform::setUserCacheOverride({});
    return bytes >= 0 ? 0 : 1;
}

} // namespace

const BenchCommand attachmentCommand{"attachment", usage, runAttachmentBench};
