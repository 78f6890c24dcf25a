#include "tools/bench/Bench.h"

#include "platform/Preferences.h"
#include "state/CorvaneViewModel.h"
#include "ui/overview/ScanResultsView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QListView>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdio>

// tw-bench scan-results <home>: the scan-results page over the scan of the
// store at <home> (tw-sample-store <home> --messages N), offscreen. Measures
// how long the page takes from being shown to its list painted with rows,
// and from a change of its search text (as the field writes it) to the
// narrowed list painted; the baseline is one pass over the scanned messages
// that compares each subject with the search text, the least any filter does.
// The scan itself is not measured.
namespace {

double secondsOf(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

int runScanResultsBench(const QStringList& arguments)
{
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: tw-bench scan-results <home>\n");
        return 2;
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "tw-bench scan-results: needs the widget application\n");
        return 1;
    }
    QTemporaryDir support;
    Platform::InMemoryPreferences preferences;
    CorvaneEnvironment environment;
    environment.homeDirectory = arguments.first();
    environment.applicationSupportDirectory = support.path();
    environment.preferences = &preferences;
    nlohmann::ordered_json figures;
    {
        MutedStdout muted;
        CorvaneViewModel model(environment);
        if (!selectEveryAccount(model))
            return 1;
        model.scanRunStore().scan();
        if (!waitFor([&] { return !model.scanRunStore().state().isScanning(); })
            || !waitFor([&] { return model.runningJobCount() == 0; }))
            return 1;
        const qsizetype visible = model.scanListStore().visibleMessages().size();

        ScanResultsView page({model.scanStore(), model.archivedJoin(), model.libraryStore(), model.destinationsStore(),
                              model.operations()},
                             [] { return QString(); });
        page.resize(1000, 800);
        PaintCounter counter;
        page.messageList()->viewport()->installEventFilter(&counter);

        // Shown: until the list has painted its rows.
        QElapsedTimer timer;
        timer.start();
        page.show();
        page.flushUpdates();
        if (!waitFor([&] { return counter.paints > 0; }))
            return 1;
        const double showSeconds = secondsOf(timer);

        // A search typed: until the narrowed list is painted.
        const QString query = QStringLiteral("2");
        QElapsedTimer baselineTimer;
        baselineTimer.start();
        qsizetype matching = 0;
        for (const MailMessageRecord& record : model.scanListStore().messages())
            if (record.subject.contains(query, Qt::CaseInsensitive))
                ++matching;
        const double baseline = secondsOf(baselineTimer);
        bool rebuilt = false;
        QObject::connect(&model.scanListStore(), &ScanListStore::visibleMessagesRebuilt, &page,
                         [&] { rebuilt = true; });
        const int paintsBefore = counter.paints;
        timer.restart();
        model.scanListStore().setSearchText(query);
        if (!waitFor([&] { return rebuilt; }))
            return 1;
        page.flushUpdates();
        if (!waitFor([&] { return counter.paints > paintsBefore; }))
            return 1;
        const double filterSeconds = secondsOf(timer);
        const qsizetype filtered = model.scanListStore().visibleMessages().size();

        // The search cleared again.
        rebuilt = false;
        const int paintsAgain = counter.paints;
        timer.restart();
        model.scanListStore().setSearchText(QString());
        if (!waitFor([&] { return rebuilt; }))
            return 1;
        page.flushUpdates();
        if (!waitFor([&] { return counter.paints > paintsAgain; }))
            return 1;
        const double clearSeconds = secondsOf(timer);

        figures["messages"] = model.scanListStore().messages().size();
        figures["visible"] = visible;
        figures["showListSeconds"] = showSeconds;
        figures["filterSeconds"] = filterSeconds;
        figures["filteredVisible"] = filtered;
        figures["clearFilterSeconds"] = clearSeconds;
        figures["baselineSubjectPassSeconds"] = baseline;
        figures["baselineMatches"] = matching;
    }
    std::printf("%s\n", figures.dump().c_str());
    return 0;
}

const BenchCommand command{"scan-results", "scan-results <home>", runScanResultsBench};

} // namespace
