// tw-bench library --view [--records N]: the library page's data side over N
// archived entries made in memory (three locations, three accounts, about a
// third of the messages replies in threads of two or three). Times the
// library index as the library store builds it on its pool (from nothing,
// then again from the derived cache file the first build wrote), the
// longest round the GUI thread was held meanwhile, and the list model's
// answers: the first rows, a search result applied, filter changes, the sort
// toggle, opening a thread and a click. Baseline: one plain stable sort of
// the entries by date.
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/Tasks.h"
#include "records/CorvaneAppSupport.h"
#include "records/CorvaneLogs.h"
#include "state/join/ArchivedJoin.h"
#include "state/library/LibraryIndex.h"
#include "state/library/LibraryListModel.h"
#include "state/library/LibraryStore.h"
#include "tools/bench/Bench.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdio>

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

QList<ArchivedEntry> viewEntries(int count)
{
    static const QStringList words = {"季度", "report", "invoice", "会议", "travel", "合同", "photos", "budget", "项目", "update"};
    static const QStringList roots = {"/bench/cloud", "/bench/usb", "/bench/local"};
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

struct StoreFigures {
    double indexSeconds = 0;
    qint64 longestBusyMs = 0;
    bool fromCache = false;
};

// One store from its creation: the entries published, until its index is.
StoreFigures measureStore(const QList<ArchivedEntry>& entries, std::shared_ptr<const ArchiveLibraryIndex>* out)
{
    StoreFigures figures;
    QTemporaryDir home;
    Platform::InMemoryPreferences preferences;
    QList<MailMessageRecord> none;
    ArchivedJoin join{ArchivedJoin::Scanned{[&none]() -> const QList<MailMessageRecord>& { return none; },
                                            [] { return 0; }}};
    {
        LibraryStore store(LibraryStore::Setup{home.path(), home.path() + QStringLiteral("/Library/Mail"), &preferences,
                                               {}, &join});
        bool published = false;
        QObject::connect(&store, &LibraryStore::libraryIndexChanged, &store, [&] { published = true; });
        QElapsedTimer timer;
        timer.start();
        QElapsedTimer call;
        call.start();
        store.setArchivedEntries(entries);
        figures.longestBusyMs = call.elapsed();
        waitFor([&] { return published; }, figures.longestBusyMs);
        figures.indexSeconds = seconds(timer);
        figures.fromCache = store.libraryIndex()->derivedFromCache;
        if (out)
            *out = store.libraryIndex();
        qint64 ignored = 0;
        waitFor([&] { return store.runningJobCount() == 0; }, ignored);
    }
    Tasks::utilityPool().waitForDone();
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

} // namespace

int runLibraryViewBench(const QStringList& arguments)
{
    int records = 100000;
    const qsizetype at = arguments.indexOf(QStringLiteral("--records"));
    if (at >= 0 && at + 1 < arguments.size())
        records = arguments.at(at + 1).toInt();
    if (records <= 0) {
        std::fprintf(stderr, "usage: tw-bench library --view [--records N]\n");
        return 2;
    }
    QTemporaryDir appSupport;
    Platform::setApplicationSupportOverride(appSupport.path());
    const QList<ArchivedEntry> entries = viewEntries(records);

    QList<ArchivedEntry> sorted = entries;
    const double sortBaseline = timed([&] {
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const ArchivedEntry& a, const ArchivedEntry& b) { return *a.record.date > *b.record.date; });
    });
    sorted.clear();

    const StoreFigures first = measureStore(entries, nullptr);
    std::shared_ptr<const ArchiveLibraryIndex> index;
    // TW_BENCH_TRIM=1: the heap handed back to the system first, so the
    // read from the cache file does not reuse the memory the first build
    // freed (as at a real start, where nothing was freed before).
#ifdef __GLIBC__
    if (qEnvironmentVariableIsSet("TW_BENCH_TRIM"))
        malloc_trim(0);
#endif
    const StoreFigures cached = measureStore(entries, &index);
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
    const double filterLocation = timed([&] { model.setFilters({QStringLiteral("/bench/usb"), std::nullopt, std::nullopt}); });
    const double filterAccount = timed([&] { model.setFilters({std::nullopt, account, std::nullopt}); });
    const double filterMailbox = timed([&] { model.setFilters({std::nullopt, std::nullopt, QStringLiteral("Sent")}); });
    const double filterAll = timed([&] {
        model.setFilters({QStringLiteral("/bench/usb"), account, QStringLiteral("INBOX")});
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
                        << ",\"indexSeconds\":" << first.indexSeconds << ",\"indexLongestGuiBusyMs\":" << first.longestBusyMs
                        << ",\"indexFromCacheSeconds\":" << cached.indexSeconds
                        << ",\"indexFromCacheLongestGuiBusyMs\":" << cached.longestBusyMs
                        << ",\"cacheUsed\":" << (cached.fromCache ? "true" : "false")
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
