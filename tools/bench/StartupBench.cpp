// tw-bench startup <home> [--caches <dir>]
//
// Times the application state's start on the caches of a full scan of the
// store under <home>: until the cached list is published, one filter change
// and one search-text change of the visible list over the full list, and one
// statistics recomputation, with the process's peak memory. The caches are
// built once, in a child process of this tool (so its memory does not count),
// into a private application folder that is removed afterwards. With --caches
// the application folder is <dir>: caches found there are timed as they are,
// so repeated runs skip the scan.
#include "tools/bench/Bench.h"

#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "records/CorvaneAppSupport.h"
#include "records/CorvaneStores.h"
#include "state/CorvaneViewModel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <cstdio>
#include <sys/resource.h>

namespace {

bool waitForJobs(CorvaneViewModel& model)
{
    return waitFor([&] { return model.runningJobCount() == 0; });
}

CorvaneEnvironment environmentFor(const QString& home, const QString& appSupport, Platform::Preferences& preferences)
{
    CorvaneEnvironment environment;
    environment.homeDirectory = home;
    environment.applicationSupportDirectory = appSupport;
    environment.preferences = &preferences;
    return environment;
}

double megabytes(long kilobytes)
{
    return double(kilobytes) / 1024.0;
}

long currentRSSKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// The child: a full scan of every account through the state object, which
// writes the scan cache, the home snapshot and the account cache.
int prepareCaches(const QStringList& arguments)
{
    if (arguments.size() != 2)
        return 2;
    Platform::InMemoryPreferences preferences;
    CorvaneViewModel model(environmentFor(arguments[0], arguments[1], preferences));
    MutedStdout muted;
    if (!waitFor([&] { return !model.scanRunStore().availableAccounts().isEmpty() || model.runningJobCount() == 0; }))
        return 1;
    waitForJobs(model);
    QSet<QString> every;
    for (const auto& account : model.scanRunStore().availableAccounts())
        every.insert(account.urlPrefix);
    model.scanRunStore().setSelectedAccountPrefixes(every);
    model.scanRunStore().scan();
    if (!waitFor([&] { return !model.scanRunStore().state().isScanning(); }) || !waitForJobs(model))
        return 1;
    return model.scanRunStore().state() == MailScanState::finished()
            && model.deletionSafetyStore().deleteSafetyStatsReady()
        ? 0
        : 1;
}

int runStartupBench(const QStringList& arguments)
{
    QTextStream err(stderr);
    QStringList rest = arguments;
    QString cachesFolder;
    const qsizetype cachesFlag = rest.indexOf(QStringLiteral("--caches"));
    if (cachesFlag >= 0 && cachesFlag + 1 < rest.size()) {
        cachesFolder = rest.at(cachesFlag + 1);
        rest.remove(cachesFlag, 2);
    }
    if (rest.size() != 1) {
        err << "usage: tw-bench startup <home> [--caches <dir>]\n";
        return 2;
    }
    const QString home = rest.first();
    QTemporaryDir temporaryAppSupport;
    if (cachesFolder.isEmpty() && !temporaryAppSupport.isValid()) {
        err << "no temporary folder\n";
        return 1;
    }
    const QString appSupport = cachesFolder.isEmpty() ? temporaryAppSupport.path() : cachesFolder;
    QElapsedTimer prepareTimer;
    prepareTimer.start();
    const bool cachesPresent = !cachesFolder.isEmpty()
        && QFile::exists(appSupport + QLatin1Char('/') + QLatin1String(CorvaneAppSupport::folderName) + QLatin1Char('/')
                         + QLatin1String(MailScanCacheStore::fileName));
    if (!cachesPresent) {
        const int prepared = QProcess::execute(QCoreApplication::applicationFilePath(),
                                               {QStringLiteral("startup-prepare"), home, appSupport});
        if (prepared != 0) {
            err << "the caches of a full scan could not be built (" << prepared << ")\n";
            return 1;
        }
    }
    const double prepareSeconds = double(prepareTimer.nsecsElapsed()) / 1e9;
    const long rssBefore = currentRSSKilobytes();

    Platform::InMemoryPreferences preferences;
    QElapsedTimer timer;
    timer.start();
    CorvaneViewModel model(environmentFor(home, appSupport, preferences));
    const double constructedSeconds = double(timer.nsecsElapsed()) / 1e9;
    model.scanRunStore().loadCachedScanIfNeeded(false);
    if (!waitFor([&] { return !model.scanListStore().visibleMessages().isEmpty(); })) {
        err << "the cached list was never published\n";
        return 1;
    }
    const double publishedSeconds = double(timer.nsecsElapsed()) / 1e9;
    waitForJobs(model);
    const qsizetype messageCount = model.scanListStore().messages().size();
    const long rssAfterRestore = currentRSSKilobytes();

    const auto timeListChange = [&](const std::function<void()>& change) {
        bool rebuilt = false;
        // A rebuild that comes out with the same list publishes nothing: the
        // change is timed to the rebuild's end.
        const auto connection
            = QObject::connect(&model.scanListStore(), &ScanListStore::visibleMessagesRebuilt, [&] { rebuilt = true; });
        QElapsedTimer changeTimer;
        changeTimer.start();
        change();
        waitFor([&] { return rebuilt; });
        const double seconds = double(changeTimer.nsecsElapsed()) / 1e9;
        QObject::disconnect(connection);
        waitForJobs(model);
        return seconds;
    };
    const double filterSeconds = timeListChange([&] { model.scanListStore().setSortMode(MailSortMode::messageSize); });
    const double searchSeconds = timeListChange([&] { model.scanListStore().setSearchText(QStringLiteral("a")); });
    const qsizetype searchHits = model.scanListStore().visibleMessages().size();

    const int revision = model.scanStatisticsStore().statsRevision();
    QElapsedTimer statsTimer;
    statsTimer.start();
    model.libraryStore().setArchivedEmailBaseIDs(model.libraryStore().archivedEmailBaseIDs());
    waitFor([&] { return model.scanStatisticsStore().statsRevision() > revision; });
    const double statisticsSeconds = double(statsTimer.nsecsElapsed()) / 1e9;
    waitForJobs(model);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("{\"command\":\"startup\",\"messages\":%lld,\"prepareSeconds\":%.3f,\"constructSeconds\":%.4f,"
                "\"cachedListPublishedSeconds\":%.3f,\"filterChangeSeconds\":%.4f,\"searchTextChangeSeconds\":%.4f,"
                "\"searchHits\":%lld,\"statisticsSeconds\":%.4f,\"rssBeforeMB\":%.1f,\"rssAfterRestoreMB\":%.1f,"
                "\"peakRSSMB\":%.1f}\n",
                static_cast<long long>(messageCount), prepareSeconds, constructedSeconds, publishedSeconds, filterSeconds,
                searchSeconds, static_cast<long long>(searchHits), statisticsSeconds, megabytes(rssBefore),
                megabytes(rssAfterRestore), megabytes(usage.ru_maxrss));
    return 0;
}

const BenchCommand startupCommand{"startup", "startup <home> [--caches <dir>]", runStartupBench};
const BenchCommand prepareCommand{"startup-prepare", "startup-prepare <home> <app-support> (used by startup)",
                                  prepareCaches};

} // namespace
