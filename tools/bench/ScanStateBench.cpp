// tw-bench scan-state <home>
//
// A full scan of the store under <home> as the application runs it, beside
// the scan pipeline alone. The pipeline: every batch of the scan of all
// accounts taken and kept, nothing else. Through the state: the state object
// scans all accounts, publishes its list, writes the scan cache and the home
// snapshot and runs the availability pass with its figures; the time runs from
// the scan's start until no job of the state is left. Each side runs in a
// child process of its own, so each peak memory is its own; the caches go to a
// private application folder that is removed afterwards. The data under
// <home> is only read. Each side's processor time (every thread, and the
// shell runs that ended within it) stands beside its wall time. A store of N messages: tw-sample-store <home> --messages N.
#include "tools/bench/Bench.h"

#include "mailstore/AccountDetection.h"
#include "mailstore/ScanPipeline.h"
#include "platform/Preferences.h"
#include "records/CorvaneAppSupport.h"
#include "records/CorvaneStores.h"
#include "state/CorvaneViewModel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <sys/resource.h>

namespace {

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void printFigures(const nlohmann::ordered_json& figures)
{
    std::printf("%s\n", figures.dump().c_str());
    std::fflush(stdout);
}

// The child of the pipeline alone.
int runPipeline(const QStringList& arguments)
{
    if (arguments.size() != 1)
        return 2;
    MailDataScanner::ScanParameters parameters;
    parameters.rootURL = arguments.first() + QStringLiteral("/Library/Mail");
    QList<MailMessageRecord> records;
    QElapsedTimer timer;
    double processorStart = 0;
    {
        MutedStdout muted;
        for (const MailDataScanner::MailAccount& account : MailDataScanner::queryAccounts(parameters.rootURL))
            parameters.accountNamesByPrefix.insert(account.urlPrefix, account.displayName());
        timer.start();
        processorStart = processorSeconds();
        try {
            MailDataScanner::ScanStream stream = MailDataScanner::scanBatches(parameters);
            while (auto batch = stream.next())
                records.append(std::move(batch->records));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "scan failed: %s\n", error.what());
            return 1;
        }
    }
    const double processor = processorSeconds() - processorStart;
    nlohmann::ordered_json figures;
    figures["messages"] = records.size();
    figures["seconds"] = seconds(timer);
    figures["cpuSeconds"] = processor;
    figures["peakMB"] = peakMegabytes();
    printFigures(figures);
    return 0;
}

// The child of the scan through the state object.
int runThroughState(const QStringList& arguments)
{
    if (arguments.size() != 2)
        return 2;
    Platform::InMemoryPreferences preferences;
    CorvaneEnvironment environment;
    environment.homeDirectory = arguments[0];
    environment.applicationSupportDirectory = arguments[1];
    environment.preferences = &preferences;
    nlohmann::ordered_json figures;
    {
        MutedStdout muted;
        CorvaneViewModel model(environment);
        if (!selectEveryAccount(model))
            return 1;
        if (!waitFor([&] { return model.runningJobCount() == 0; }))
            return 1;
        const double peakBefore = peakMegabytes();
        const quint64 writesBefore = MailScanCacheStore::writeCount();
        QElapsedTimer timer;
        timer.start();
        const double processorStart = processorSeconds();
        model.scanRunStore().scan();
        if (!waitFor([&] { return !model.scanRunStore().state().isScanning(); }))
            return 1;
        const double finished = seconds(timer);
        if (!waitFor([&] { return model.runningJobCount() == 0; }))
            return 1;
        const double settled = seconds(timer);
        const double processor = processorSeconds() - processorStart;
        if (model.scanRunStore().state() != MailScanState::finished()
            || !model.deletionSafetyStore().deleteSafetyStatsReady())
            return 1;
        figures["messages"] = model.scanListStore().messages().size();
        figures["scanFinishedSeconds"] = finished;
        figures["seconds"] = settled;
        figures["cpuSeconds"] = processor;
        figures["peakBeforeScanMB"] = peakBefore;
        figures["scanCacheWrites"] = MailScanCacheStore::writeCount() - writesBefore;
        figures["scanCacheBytes"] = QFileInfo(arguments[1] + QLatin1Char('/') + QLatin1String(CorvaneAppSupport::folderName)
                                              + QLatin1Char('/') + QLatin1String(MailScanCacheStore::fileName))
                                        .size();
    }
    figures["peakMB"] = peakMegabytes();
    printFigures(figures);
    return 0;
}

// A child's one line of figures; null when it failed.
nlohmann::json childFigures(const QStringList& arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return nullptr;
    const QByteArray output = child.readAllStandardOutput().trimmed();
    const nlohmann::json figures = nlohmann::json::parse(output.split('\n').constLast().toStdString(), nullptr, false);
    return figures.is_object() ? figures : nlohmann::json(nullptr);
}

int runScanStateBench(const QStringList& arguments)
{
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: tw-bench scan-state <home>\n");
        return 2;
    }
    const QString home = arguments.first();
    if (!QFileInfo(home + QStringLiteral("/Library/Mail")).isDir()) {
        std::fprintf(stderr, "no mail store under %s (build one with tw-sample-store)\n", qPrintable(home));
        return 1;
    }
    QTemporaryDir appSupport;
    if (!appSupport.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const nlohmann::json pipeline = childFigures({QStringLiteral("scan-state-pipeline"), home});
    if (pipeline.is_null()) {
        std::fprintf(stderr, "the pipeline's scan failed\n");
        return 1;
    }
    const nlohmann::json state = childFigures({QStringLiteral("scan-state-app"), home, appSupport.path()});
    if (state.is_null()) {
        std::fprintf(stderr, "the scan through the state failed\n");
        return 1;
    }
    const double pipelineSeconds = pipeline["seconds"].get<double>();
    const double stateSeconds = state["seconds"].get<double>();
    nlohmann::ordered_json line;
    line["command"] = "scan-state";
    line["messages"] = state["messages"];
    line["pipelineMessages"] = pipeline["messages"];
    line["pipelineSeconds"] = pipelineSeconds;
    line["pipelineCpuSeconds"] = pipeline["cpuSeconds"];
    line["pipelinePeakMB"] = pipeline["peakMB"];
    line["scanFinishedSeconds"] = state["scanFinishedSeconds"];
    line["throughStateSeconds"] = stateSeconds;
    line["throughStateCpuSeconds"] = state["cpuSeconds"];
    line["throughStatePeakMB"] = state["peakMB"];
    line["peakBeforeScanMB"] = state["peakBeforeScanMB"];
    line["scanCacheWrites"] = state["scanCacheWrites"];
    line["scanCacheBytes"] = state["scanCacheBytes"];
    line["ratio"] = pipelineSeconds > 0 ? stateSeconds / pipelineSeconds : 0;
    const double pipelineProcessor = pipeline["cpuSeconds"].get<double>();
    line["cpuRatio"] = pipelineProcessor > 0 ? state["cpuSeconds"].get<double>() / pipelineProcessor : 0;
    printFigures(line);
    return 0;
}

const BenchCommand scanStateCommand{"scan-state", "scan-state <home>", runScanStateBench};
const BenchCommand pipelineCommand{"scan-state-pipeline", "scan-state-pipeline <home> (used by scan-state)", runPipeline};
const BenchCommand throughStateCommand{"scan-state-app", "scan-state-app <home> <app-support> (used by scan-state)",
                                       runThroughState};

} // namespace
