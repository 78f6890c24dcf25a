// tw-bench library --view [--records N] [--index-runs K]: the library page over N archived
// entries in three locations on disk (three accounts, about a third of the
// messages replies in threads of two or three). The whole window, offscreen,
// reloads the library as after an archive run, twice: the index built from
// nothing, then again from the derived cache file the first build wrote.
// Times the index from the entries handed over to its publication, the rows
// on screen, and the longest round the GUI thread was held from the reload
// to the rows on screen; then the list model's answers over the index: the
// first rows, a search result applied, filter changes, the sort toggle,
// opening a thread and a click. Baseline: one plain stable sort of the
// entries by date.
#include "archive/MailEmailArchiverIndex.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/Tasks.h"
#include "records/CorvaneAppSupport.h"
#include "records/CorvaneLogs.h"
#include "records/CorvaneStores.h"
#include "state/CorvaneViewModel.h"
#include "state/RememberedRoots.h"
#include "state/library/LibraryIndex.h"
#include "state/library/LibraryListModel.h"
#include "state/library/LibraryStore.h"
#include "tools/bench/Bench.h"
#include "ui/library/ArchiveLibraryView.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/shell/MainWindow.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QAbstractItemView>
#include <QTemporaryDir>
#include <QTextStream>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

double seconds(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e9;
}

// Letters only: digits in a subject fold into "#", which would thread
// every message of a word together.
QString code(int n)
{
    QString text;
    do {
        text.prepend(QChar(u'a' + n % 26));
        n /= 26;
    } while (n > 0);
    return text;
}

QList<ArchivedEntry> viewEntries(int count, const QStringList& roots)
{
    static const QStringList words = {"季度", "report", "invoice", "会议", "travel", "合同", "photos", "budget", "项目", "update"};
    static const QStringList accounts = {"me@example.com", "work@example.com", "old@example.com"};
    QList<ArchivedEntry> entries;
    entries.reserve(count);
    for (int n = 0; n < count; ++n) {
        ArchivedEntry entry;
        entry.locationRootPath = roots.at(n % roots.size());
        ArchivedEmailRecord& r = entry.record;
        const QString mid = QStringLiteral("view-%1@archive.example").arg(n);
        r.id = QStringLiteral("mid:") + mid;
        r.messageIdentifier = QStringLiteral("<") + mid + QStringLiteral(">");
        // Every third message answers the one three before it.
        const int topic = n % 3 == 2 ? n - 2 : n;
        r.subject = (n % 3 == 2 ? QStringLiteral("Re: ") : QString()) + words.at(topic % words.size())
            + QStringLiteral(" ") + code(topic);
        if (n % 3 == 2)
            r.referencedMessageIdentifiers = QStringList{QStringLiteral("<view-%1@archive.example>").arg(topic)};
        r.sender = QStringLiteral("Sender %1 <sender%1@example.com>").arg(n % 500);
        r.recipients = accounts.at(n % accounts.size());
        r.date = QDateTime(QDate(2015 + n % 10, 1 + n % 12, 1 + n % 28), QTime(n % 24, n % 60), Qt::UTC);
        r.mailbox = n % 5 == 0 ? QStringLiteral("Sent") : QStringLiteral("INBOX");
        r.accountName = accounts.at((n / 3) % accounts.size());
        r.sizeBytes = 2000 + n % 5000;
        r.emlRelativePath = QStringLiteral("%1/x/%2.eml").arg(2015 + n % 10).arg(n);
        entries << entry;
    }
    return entries;
}

// Three archive locations on disk, each with its index file held aside under
// another name until a publication is timed, so the window starts on an empty
// library and the library appears only when the bench reloads it.
struct Locations {
    QTemporaryDir folder;
    QStringList roots;

    QString indexPath(int i) const { return MailEmailArchiver::indexPath(roots.at(i)); }
    QString heldPath(int i) const { return indexPath(i) + QStringLiteral(".held"); }
    bool hold() const
    {
        for (int i = 0; i < roots.size(); ++i)
            if (QFile::exists(indexPath(i)) && !QFile::rename(indexPath(i), heldPath(i)))
                return false;
        return true;
    }
    bool release() const
    {
        for (int i = 0; i < roots.size(); ++i)
            if (!QFile::rename(heldPath(i), indexPath(i)))
                return false;
        return true;
    }
};

// The entries of `count` records spread over the locations, written as their
// index files (held aside); the entries in the order the generator made them.
QList<ArchivedEntry> writeLocations(Locations& locations, int count)
{
    static const QStringList names = {QStringLiteral("cloud"), QStringLiteral("usb"), QStringLiteral("local")};
    for (const QString& name : names) {
        const QString root = locations.folder.path() + u'/' + name;
        QDir().mkpath(root);
        locations.roots << QFileInfo(root).canonicalFilePath();
    }
    QList<ArchivedEntry> entries = viewEntries(count, locations.roots);
    QList<EmailArchiveIndex> indexes(locations.roots.size());
    for (EmailArchiveIndex& index : indexes)
        index.createdAt = index.updatedAt = QDateTime(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
    for (const ArchivedEntry& entry : std::as_const(entries))
        indexes[locations.roots.indexOf(entry.locationRootPath)].records << entry.record;
    for (int i = 0; i < locations.roots.size(); ++i)
        MailEmailArchiver::saveIndex(indexes.at(i), locations.roots.at(i));
    if (!locations.hold())
        return {};
    return entries;
}

struct PublicationFigures {
    double indexSeconds = 0;    // entries handed over -> index published
    double onScreenSeconds = 0; // reload asked -> the list painted with its rows
    qint64 longestBusyMs = 0;   // the longest GUI-thread round from the reload to the rows on screen
    qint64 longestCpuMs = 0;    // the same round's time on the processor (the rest is waiting for it)
    bool fromCache = false;
    qint64 clickLongestBusyMs = 0; // a click on a row, until the list is painted again
    qint64 clickLongestCpuMs = 0;
    std::shared_ptr<const ArchiveLibraryIndex> index;
};

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Runs the event loop until the condition holds, at most two minutes.
bool settles(const std::function<bool()>& condition)
{
    qint64 ignored = 0;
    return waitFor(condition, ignored, 120000);
}

struct Rounds {
    qint64 wallMs = 0; // the longest GUI-thread round
    qint64 cpuMs = 0;  // the longest time on the processor in one round (the rest is waiting for it)
};

// Runs `start` as a round of its own, then the event loop until `done`
// holds (two minutes at most), keeping the longest round. TW_BENCH_ROUNDS=1
// lists every round of 10 ms or more on standard error, with its time on the
// processor, the monotonic clock at its end (to find it in a profile) and
// the phase `phase` names.
bool timeRounds(const std::function<void()>& start, const std::function<bool()>& done, Rounds& longest,
                const std::function<const char*()>& phase)
{
    static const bool listRounds = qEnvironmentVariableIsSet("TW_BENCH_ROUNDS");
    QElapsedTimer timer;
    timer.start();
    QDeadlineTimer deadline(120000);
    for (bool first = true; first || !done(); first = false) {
        if (deadline.hasExpired())
            return false;
        const qint64 cpuStart = threadCpuNs();
        QElapsedTimer round;
        round.start();
        if (first)
            start();
        else
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 wallMs = round.elapsed();
        const qint64 cpuMs = (threadCpuNs() - cpuStart) / 1000000;
        longest.wallMs = std::max(longest.wallMs, wallMs);
        longest.cpuMs = std::max(longest.cpuMs, cpuMs);
        if (listRounds && wallMs >= 10)
            std::fprintf(stderr, "round %lld ms (%lld ms on the processor) ending at %lld ms (monotonic %.6f s): %s\n",
                         wallMs, cpuMs, timer.elapsed(), QDeadlineTimer::current().deadlineNSecs() / 1e9, phase());
        QThread::usleep(200);
    }
    return true;
}

// The whole window offscreen on an empty library; once it is idle, the
// locations' index files appear and the library is reloaded as after an
// archive run: loaded and matched on the pool, published on the GUI thread,
// its index built on the pool and applied to the list, the rows painted.
std::optional<PublicationFigures> measurePublication(const Locations& locations, const QString& appSupport)
{
    PublicationFigures figures;
    QTemporaryDir home;
    Platform::InMemoryPreferences preferences;
    RememberedRoots::setKnownLocationRoots(locations.roots, &preferences);
    CorvaneEnvironment environment;
    environment.homeDirectory = home.path();
    environment.applicationSupportDirectory = appSupport;
    environment.preferences = &preferences;
    {
        MainWindow window(environment);
        window.resize(MainWindow::defaultWidth, MainWindow::defaultHeight);
        window.show();
        CorvaneViewModel& model = window.content()->viewModel();
        auto* page = window.findChild<ArchiveLibraryView*>();
        auto* list = window.findChild<QAbstractItemView*>(QStringLiteral("libraryList"));
        if (!page || !list)
            return std::nullopt;
        PaintCounter painted;
        list->viewport()->installEventFilter(&painted);
        const auto idle = [&] { return model.runningJobCount() == 0; };
        // An empty library sends the window to the archiving page once it is
        // loaded; the user is on the library when it fills.
        const bool started = settles(idle);
        if (started)
            window.content()->openArchiveLibrary();
        if (!started || !settles(idle) || !page->isVisible()) {
            std::fprintf(stderr, "tw-bench library --view: the window's start-up work never ended\n");
            return std::nullopt;
        }
        if (!model.libraryStore().archivedEntries().isEmpty() || !locations.release())
            return std::nullopt;

        LibraryStore& store = model.libraryStore();
        QElapsedTimer handedOver;
        QElapsedTimer indexed;
        QObject::connect(&store, &LibraryStore::archivedEntriesChanged, &store, [&] {
            if (!handedOver.isValid())
                handedOver.start();
        });
        const LibraryListModel& rows = page->listModel();
        // Counted where the index is published (the page's list has taken it
        // by then): the paint that follows can come in the same round of
        // events, and a count taken after that round would wait for another.
        int paintsWhenIndexed = -1;
        QObject::connect(&store, &LibraryStore::libraryIndexChanged, &store, [&] {
            if (handedOver.isValid() && !store.libraryIndex()->isEmpty() && !indexed.isValid()) {
                figures.indexSeconds = seconds(handedOver);
                indexed.start();
                paintsWhenIndexed = painted.paints;
            }
        });
        const auto shownNow = [&] {
            return paintsWhenIndexed >= 0 && rows.rowCount() > 0 && painted.paints > paintsWhenIndexed;
        };
        QElapsedTimer timer;
        timer.start();
        Rounds publication;
        if (!timeRounds([&] { model.operations().loadEmailArchiveIndex(true); }, shownNow, publication,
                        [&] {
                            return indexed.isValid()   ? "index published"
                                : handedOver.isValid() ? "entries published"
                                                       : "loading";
                        }))
            return std::nullopt;
        figures.longestBusyMs = publication.wallMs;
        figures.longestCpuMs = publication.cpuMs;
        figures.onScreenSeconds = seconds(timer);
        figures.fromCache = store.libraryIndex()->derivedFromCache;
        figures.index = store.libraryIndex();
        settles([&] { return model.runningJobCount() == 0; });

        // A click on a row in the middle of the list, as the view hands it
        // to the model, until the list is painted again and one round more.
        LibraryListModel& clicked = page->listModel();
        const int row = clicked.rowCount() / 2;
        int paintsBefore = painted.paints;
        list->scrollTo(clicked.index(row));
        if (!settles([&] { return painted.paints > paintsBefore; }) || !settles(idle))
            return std::nullopt;
        paintsBefore = painted.paints;
        int roundsAfterPaint = 0;
        Rounds click;
        if (!timeRounds([&] { clicked.clickRow(row, Qt::NoModifier); },
                        [&] { return painted.paints > paintsBefore && roundsAfterPaint++ > 0; }, click,
                        [] { return "click"; }))
            return std::nullopt;
        figures.clickLongestBusyMs = click.wallMs;
        figures.clickLongestCpuMs = click.cpuMs;
        if (!locations.hold())
            return std::nullopt;
    }
    Tasks::utilityPool().waitForDone();
    Tasks::userPool().waitForDone();
    // The next window starts on an empty library again: the snapshot this one
    // wrote would otherwise be shown at its start.
    QFile::remove(ArchiveLibrarySnapshotStore::snapshotPathForDiagnostics());
    return figures;
}

template <typename F>
double timed(F&& step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    return seconds(timer);
}

// --index-runs K: the library index alone, without the window, K times
// from nothing and K times from the cache file the first build wrote, in one
// process; the least and the middle time of each. For comparing two builds
// on a busy machine, where one run of the window's path is mostly noise.
int runIndexRuns(int records, int runs)
{
    QTemporaryDir appSupport;
    Platform::setApplicationSupportOverride(appSupport.path());
    const QStringList roots{QStringLiteral("/archive/cloud"), QStringLiteral("/archive/usb"), QStringLiteral("/archive/local")};
    const QList<ArchivedEntry> entries = viewEntries(records, roots);
    const QString signature = QStringLiteral("bench");
    const auto inputs = [&] { return LibraryIndexInputs{entries, {}, {}, {}, signature}; };
    const auto build = [&](bool fromCache) {
        QElapsedTimer timer;
        timer.start();
        const ArchiveLibraryIndex index = *LibraryIndex::build(inputs(), signature, fromCache);
        const double elapsed = seconds(timer);
        if (!fromCache)
            LibraryIndex::saveDerivedCache(index);
        else if (!index.derivedFromCache)
            return -1.0;
        return elapsed;
    };
    QList<double> fresh;
    QList<double> cached;
    for (int run = 0; run < runs; ++run) {
        fresh << build(false);
        cached << build(true);
        if (cached.constLast() < 0) {
            std::fprintf(stderr, "tw-bench library --index-runs: the cache file was not taken\n");
            return 1;
        }
    }
    std::sort(fresh.begin(), fresh.end());
    std::sort(cached.begin(), cached.end());
    std::printf("{\"command\":\"library\",\"indexRuns\":%d,\"records\":%d,\"indexLeastSeconds\":%.4f,"
                "\"indexMiddleSeconds\":%.4f,\"indexFromCacheLeastSeconds\":%.4f,\"indexFromCacheMiddleSeconds\":%.4f}\n",
                runs, records, fresh.constFirst(), fresh.at(runs / 2), cached.constFirst(), cached.at(runs / 2));
    return 0;
}

} // namespace

int runLibraryViewBench(const QStringList& arguments)
{
    int records = 100000;
    const qsizetype at = arguments.indexOf(QStringLiteral("--records"));
    if (at >= 0 && at + 1 < arguments.size())
        records = arguments.at(at + 1).toInt();
    const qsizetype runsAt = arguments.indexOf(QStringLiteral("--index-runs"));
    const int runs = runsAt >= 0 && runsAt + 1 < arguments.size() ? arguments.at(runsAt + 1).toInt() : 0;
    if (records <= 0 || (runsAt >= 0 && runs <= 0)) {
        std::fprintf(stderr, "usage: tw-bench library --view [--records N] [--index-runs K]\n");
        return 2;
    }
    if (runs > 0)
        return runIndexRuns(records, runs);
    QTemporaryDir appSupport;
    Platform::setApplicationSupportOverride(appSupport.path());
    Locations locations;
    const QList<ArchivedEntry> entries = writeLocations(locations, records);
    if (entries.isEmpty()) {
        std::fprintf(stderr, "tw-bench library --view: the archive locations could not be written\n");
        return 1;
    }

    QList<ArchivedEntry> sorted = entries;
    const double sortBaseline = timed([&] {
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const ArchivedEntry& a, const ArchivedEntry& b) { return *a.record.date > *b.record.date; });
    });
    sorted.clear();

    std::optional<PublicationFigures> first;
    std::optional<PublicationFigures> cached;
    {
        MutedStdout muted;
        first = measurePublication(locations, appSupport.path());
        // TW_BENCH_TRIM=1: the heap handed back to the system first, so the
        // read from the cache file does not reuse the memory the first build
        // freed (as at a real start, where nothing was freed before).
#ifdef __GLIBC__
        if (first && qEnvironmentVariableIsSet("TW_BENCH_TRIM"))
            malloc_trim(0);
#endif
        if (first)
            cached = measurePublication(locations, appSupport.path());
    }
    if (!first || !cached || cached->index->count() != records) {
        std::fprintf(stderr, "tw-bench library --view: the reloaded library never showed its rows\n");
        return 1;
    }
    const std::shared_ptr<const ArchiveLibraryIndex> index = cached->index;
    if (qEnvironmentVariableIsSet("TW_BENCH_PERF_LOG")) {
        MailPerformanceLog::waitUntilWritten();
        QFile log(CorvaneAppSupport::fileURL(QStringLiteral("performance.log"), false));
        if (log.open(QIODevice::ReadOnly))
            std::fprintf(stderr, "%s", log.readAll().constData());
    }

    LibraryListModel model;
    model.setSearchFunction([](const QString&, std::function<void(QSet<QString>)> done) { done({}); });
    const double firstRows = timed([&] { model.setIndex(index); });
    const int rows = model.rowCount();

    QSet<QString> tenth;
    QSet<QString> few;
    for (int n = 0; n < records; ++n) {
        if (n % 10 == 0)
            tenth.insert(entries.at(n).record.id);
        if (n % 1000 == 0)
            few.insert(entries.at(n).record.id);
    }
    const double searchTenth = timed([&] { model.applySearchResult(QStringLiteral("q"), tenth); });
    const int searchRows = model.rowCount();
    const double searchFew = timed([&] { model.applySearchResult(QStringLiteral("qq"), few); });
    const double searchCleared = timed([&] { model.applySearchResult(QString(), std::nullopt); });

    const QString account = index->accountOptions.isEmpty() ? QString() : index->accountOptions.constFirst().key;
    const double filterLocation = timed([&] { model.setFilters({locations.roots.at(1), std::nullopt, std::nullopt}); });
    const double filterAccount = timed([&] { model.setFilters({std::nullopt, account, std::nullopt}); });
    const double filterMailbox = timed([&] { model.setFilters({std::nullopt, std::nullopt, QStringLiteral("Sent")}); });
    const double filterAll = timed([&] {
        model.setFilters({locations.roots.at(1), account, QStringLiteral("INBOX")});
    });
    double menus = timed([&] {
        (void)model.accountFilterOptions();
        (void)model.locationFilterOptions();
        (void)model.libraryModeSubtitle();
    });
    const double filterCleared = timed([&] { model.setFilters({}); });
    const double sortToggle = timed([&] { model.setSortAscending(true); });
    model.setSortAscending(false);
    int threadRow = 0;
    while (threadRow < model.rowCount() && model.rowKind(threadRow) != LibraryListModel::RowKind::threadHeader)
        ++threadRow;
    const double openThread = timed([&] {
        if (threadRow < model.rowCount())
            model.toggleThread(model.groupAt(threadRow)->key);
    });
    const double click = timed([&] { model.clickRow(model.rowCount() / 2, Qt::NoModifier); });
    const double shiftClick = timed([&] { model.clickRow(model.rowCount() - 1, Qt::ShiftModifier); });

    QTextStream(stdout) << "{\"command\":\"library\",\"view\":true,\"records\":" << records
                        << ",\"rows\":" << rows << ",\"sortBaselineSeconds\":" << sortBaseline
                        << ",\"indexSeconds\":" << first->indexSeconds << ",\"indexLongestGuiBusyMs\":" << first->longestBusyMs
                        << ",\"indexLongestGuiCpuMs\":" << first->longestCpuMs
                        << ",\"rowsOnScreenSeconds\":" << first->onScreenSeconds
                        << ",\"indexFromCacheSeconds\":" << cached->indexSeconds
                        << ",\"indexFromCacheLongestGuiBusyMs\":" << cached->longestBusyMs
                        << ",\"indexFromCacheLongestGuiCpuMs\":" << cached->longestCpuMs
                        << ",\"rowsOnScreenFromCacheSeconds\":" << cached->onScreenSeconds
                        << ",\"cacheUsed\":" << (cached->fromCache ? "true" : "false")
                        << ",\"clickLongestGuiBusyMs\":" << std::max(first->clickLongestBusyMs, cached->clickLongestBusyMs)
                        << ",\"clickLongestGuiCpuMs\":" << std::max(first->clickLongestCpuMs, cached->clickLongestCpuMs)
                        << ",\"firstRowsSeconds\":" << firstRows << ",\"searchTenthSeconds\":" << searchTenth
                        << ",\"searchTenthRows\":" << searchRows << ",\"searchFewSeconds\":" << searchFew
                        << ",\"searchClearedSeconds\":" << searchCleared << ",\"filterLocationSeconds\":" << filterLocation
                        << ",\"filterAccountSeconds\":" << filterAccount << ",\"filterMailboxSeconds\":" << filterMailbox
                        << ",\"filterAllSeconds\":" << filterAll << ",\"filterMenusSeconds\":" << menus
                        << ",\"filterClearedSeconds\":" << filterCleared << ",\"sortToggleSeconds\":" << sortToggle
                        << ",\"openThreadSeconds\":" << openThread << ",\"clickSeconds\":" << click
                        << ",\"shiftClickSeconds\":" << shiftClick << "}\n";
    return 0;
}
