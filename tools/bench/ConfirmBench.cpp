// tw-bench confirm [--records N] [--clicks K]: the library's delete
// confirmation over two locations of N (20000) archived entries each, every
// record of the one a copy of a record of the other (one id, one index row,
// one digest kept), the originals not known to be in the mail client. Times
// the window thread's own work from the click to the sheet drawn (wall and
// that thread's processor time, median and longest of K clicks), then how
// long the verdict took to come (the other location's copy read and
// compared). Baseline: one walk over the library's entries comparing ids,
// the least a check on the window's thread would cost.
#include "platform/Preferences.h"
#include "records/CopyDigest.h"
#include "state/CorvaneViewModel.h"
#include "state/destinations/DestinationsStore.h"
#include "state/library/LibraryStore.h"
#include "state/presence/PresenceStore.h"
#include "tools/bench/Bench.h"
#include "ui/kit/AlertSheet.h"
#include "ui/library/LibraryConfirmations.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWidget>

#include <algorithm>
#include <ctime>

namespace {

// Processor time used so far by the calling thread, in milliseconds. Time spent asleep or waiting
// is not counted, so only the difference of two readings on the same thread means anything.
double threadMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Takes the list by value because sorting reorders it. With an even count the upper of the two
// middle values is returned: four values give index 2, the third smallest. An empty list gives 0.
double medianOf(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// The result depends on nothing but the arguments, so calling it once per location with the same
// number and bytes gives two equal records. Size and digest are computed from the bytes, which
// therefore have to be the ones written to the message's file.
ArchivedEmailRecord benchRecord(int i, const QByteArray& bytes)
{
    ArchivedEmailRecord r;
    r.id = QStringLiteral("mid:bench-%1@example.cn").arg(i);
    r.messageIdentifier = QStringLiteral("<bench-%1@example.cn>").arg(i);
    r.subject = QStringLiteral("bench %1").arg(i);
    r.sender = QStringLiteral("a@example.cn");
    r.recipients = QStringLiteral("me@example.cn");
    r.date = QDateTime(QDate(2024, 10, 1), QTime(8, 0), Qt::UTC).addSecs(i);
    r.mailbox = QStringLiteral("INBOX");
    r.sizeBytes = bytes.size();
    r.emlRelativePath = QStringLiteral("2024/bench/%1.eml").arg(i);
    r.archivedAt = QDateTime(QDate(2024, 10, 2), QTime(8, 0), Qt::UTC);
    r.sourceCopyCount = 1;
    r.sourceCopiesIdentical = true;
    r.copyDigest = CopyDigest::of(bytes);
    // The index row repeats the record's own sender, subject, date and size, so the two agree. Its
    // number differs for each i, and both copies of a message share it.
    MailIndexIdentity identity;
    identity.store = QStringLiteral("bench-store");
    identity.messageID = 1000000 + i;
    identity.sender = r.sender;
    identity.subject = r.subject;
    identity.date = r.date->toSecsSinceEpoch();
    identity.size = bytes.size();
    r.indexIdentity = SharedIndexIdentity(std::move(identity));
    return r;
}

ArchiveLocation benchLocation(const QString& root, const QString& name)
{
    ArchiveLocation location;
    location.rootPath = root;
    location.displayName = name;
    location.isConnected = true;
    return location;
}

int runConfirmBench(const QStringList& arguments)
{
    int records = 20000;
    int clicks = 15;
    // Stops one short of the end so that a value can be read after each flag; a flag in last place
    // is ignored. Text that is not a number converts to 0 and is raised to 1, so there is at least
    // one click and the longest time below has a value to point to.
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == QStringLiteral("--records"))
            records = std::max(1, arguments.at(i + 1).toInt());
        else if (arguments.at(i) == QStringLiteral("--clicks"))
            clicks = std::max(1, arguments.at(i + 1).toInt());
    }
    // Declared ahead of the model, so the folders are removed only after it is destroyed.
    QTemporaryDir folder;
    QTemporaryDir home;
    QTemporaryDir support;
    const QString roots[] = {folder.path() + QStringLiteral("/usb"), folder.path() + QStringLiteral("/cloud")};
    QList<ArchivedEntry> entries;
    entries.reserve(2 * records);
    for (int i = 0; i < records; ++i) {
        const QByteArray bytes = "From: a@example.cn\r\nSubject: bench " + QByteArray::number(i) + "\r\n\r\nbody\r\n";
        for (const QString& root : roots) {
            // Both copies of a message are appended together: message 3 sits at index 6 for the
            // first root and 7 for the second. The click loop relies on this when it picks entry 2
            // * i.
            entries << ArchivedEntry {benchRecord(i, bytes), root};
            // Only the clicked messages' copies are read.
            if (i < clicks) {
                const QString path = root + u'/' + entries.last().record.emlRelativePath;
                // Drops the last path section, leaving the folder: "usb/2024/bench/3.eml" becomes
                // "usb/2024/bench".
                QDir().mkpath(path.section(u'/', 0, -2));
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly))
                    return 1;
                file.write(bytes);
            }
        }
    }
    // The environment keeps a pointer to this object, so it has to outlive the model.
    Platform::InMemoryPreferences preferences;
    CorvaneEnvironment environment;
    environment.homeDirectory = home.path();
    environment.applicationSupportDirectory = support.path();
    environment.preferences = &preferences;
    CorvaneViewModel model(environment);
    model.libraryStore().setArchivedEntries(entries);
    model.destinationsStore().setArchiveLocations(
        {benchLocation(roots[0], QStringLiteral("U 盘")), benchLocation(roots[1], QStringLiteral("云盘"))});
    QWidget window;
    window.resize(900, 600);
    window.show();
    waitFor([] { return true; });

    QElapsedTimer baselineTimer;
    baselineTimer.start();
    // Ids differ between messages and each is held by both locations, so this ends at 2. Printing
    // it keeps the walk's result in use.
    qsizetype same = 0;
    for (const ArchivedEntry& entry : std::as_const(entries))
        same += entry.record.id == entries.first().record.id;
    const double baselineMs = baselineTimer.nsecsElapsed() / 1e6;

    QList<double> wallMs;
    QList<double> processorMs;
    QList<double> verdictMs;
    int notLast = 0;
    for (int i = 0; i < clicks; ++i) {
        const ArchivedEntry& entry = entries.at(2 * i);
        QElapsedTimer timer;
        timer.start();
        // Read after the wall timer starts and again before that timer is read, so the processor
        // interval lies inside the wall interval.
        const double processorStart = threadMs();
        AlertSheet* box = LibraryConfirmations::confirmDelete(&window, model.libraryStore(), model.destinationsStore(),
                                                              model.presenceStore(), entry, {});
        processorMs << threadMs() - processorStart;
        wallMs << timer.nsecsElapsed() / 1e6;
        // The property is invalid until the verdict is set on the sheet, so validity marks its
        // arrival, whichever way it went.
        if (!waitFor([box] { return box->property("lastCopy").isValid(); }))
            return 1;
        // The timer was not restarted, so this figure runs from the click and includes the
        // window's own work.
        verdictMs << timer.nsecsElapsed() / 1e6;
        // False means that another copy was found, which is the expected answer for each click
        // here.
        notLast += !box->property("lastCopy").toBool();
        box->reject();
        waitFor([] { return true; });
    }
    QTextStream(stdout) << "{\"command\":\"confirm\",\"recordsPerLocation\":" << records << ",\"clicks\":" << clicks
                        << ",\"windowMsMedian\":" << medianOf(wallMs)
                        << ",\"windowMsLongest\":" << *std::max_element(wallMs.cbegin(), wallMs.cend())
                        << ",\"windowProcessorMsMedian\":" << medianOf(processorMs)
                        << ",\"verdictMsMedian\":" << medianOf(verdictMs) << ",\"copiesFound\":" << notLast
                        << ",\"baselineWalkMs\":" << baselineMs << ",\"baselineMatches\":" << same << "}\n";
    // The figures are printed either way, but the run succeeds only if every click found the other
    // copy: 14 of 15 gives exit code 1.
    return notLast == clicks ? 0 : 1;
}

const BenchCommand confirmCommand {"confirm", "confirm [--records N] [--clicks K]", runConfirmBench};

} // namespace
