// tw-bench library [--records N] [--scanned N] [--home <mail home>] [--state-only] <root>...:
// loads the archive library from the given locations the way the
// application state does (every root read, index copies refreshed,
// duplicates dropped, the library built), then times a search through the
// locations' search databases and the presence check of up to 10,000
// archived messages against a mail store. With --records N, a location without "archive-index.json"
// first gets its share of N archived messages (an existing index is never
// touched). Without --home, a mail store holding the first 10,000 archived
// messages is built in a temporary folder. Baselines: one plain parse of
// every index, and one SQLite scan of every database. The state's figures
// are taken with a scanned list beside it (as large as the library unless
// --scanned says; every other message archived, all of them chosen for
// archiving), so that the load's matching and the selection's pruning count
// towards the longest time the GUI thread was held. stateLoadPeakMegabytes
// is the whole process's peak from the state's load request until the
// library is published (the scanned list and the bench's own data included).
#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailSearchIndex.h"
#include "platform/Preferences.h"
#include "platform/Tasks.h"
#include "platform/Paths.h"
#include "records/CorvaneAppSupport.h"
#include "records/CorvaneLogs.h"
#include "records/CorvaneModelsJson.h"
#include "records/JsonCoding.h"
#include "state/ArchiveLibraryLoading.h"
#include "state/ArchiveLibraryOperations.h"
#include "state/CorvaneViewModel.h"
#include "state/presence/OriginalPresence.h"
#include "state/RememberedRoots.h"
#include "support/MailStoreBuilder.h"
#include "tools/bench/Bench.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <sys/resource.h>

namespace {

double seconds(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e9;
}

long peakMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// The process's peak resident memory is taken from here on (Linux: "5" to
// clear_refs resets it); false where it cannot be.
bool restartPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// The peak resident memory since restartPeakMemory, in megabytes.
long peakMegabytesSinceRestart()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong() / 1024;
    }
    return -1;
}

const QStringList words = {"季度", "report", "invoice", "会议", "travel", "合同", "photos", "budget", "项目", "update"};

ArchivedEmailRecord benchRecord(int n)
{
    ArchivedEmailRecord r;
    const QString mid = QStringLiteral("bench-%1@archive.example").arg(n);
    r.id = QStringLiteral("mid:") + mid;
    r.messageIdentifier = QStringLiteral("<") + mid + QStringLiteral(">");
    r.subject = words[n % words.size()] + QStringLiteral(" ") + words[(n / 7) % words.size()] + QStringLiteral(" #%1").arg(n);
    r.sender = QStringLiteral("Sender %1 <sender%1@example.com>").arg(n % 500);
    r.recipients = QStringLiteral("me@example.com");
    r.date = QDateTime(QDate(2015 + n % 10, 1 + n % 12, 1 + n % 28), QTime(n % 24, n % 60), Qt::UTC);
    r.mailbox = QStringLiteral("INBOX");
    r.accountName = QStringLiteral("me@example.com");
    r.sizeBytes = 2000 + n % 5000;
    r.emlRelativePath = QStringLiteral("%1/me@example.com/%2.eml").arg(2015 + n % 10).arg(n);
    r.archivedAt = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    r.sourceCopyCount = 1;
    r.sourceCopiesIdentical = true;
    return r;
}

bool writeLocation(const QString& root, int first, int count, int rootNumber)
{
    EmailArchiveIndex index;
    index.createdAt = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC).addSecs(rootNumber);
    index.updatedAt = index.createdAt;
    index.records.reserve(count);
    for (int n = first; n < first + count; ++n) {
        const ArchivedEmailRecord r = benchRecord(n);
        const QString path = root + u'/' + r.emlRelativePath;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("Subject: " + r.subject.toUtf8() + "\r\n\r\nbody\r\n");
        index.records << r;
    }
    MailEmailArchiver::saveIndex(index, root);
    return true;
}

// Search rows with body text for every record of the location (as the body
// indexing leaves them), so the search runs over a full database.
void fillSearchDatabase(const QString& root, const EmailArchiveIndex& index)
{
    const std::unique_ptr<MailSearchIndex> database = MailSearchIndex::open(root);
    if (!database)
        return;
    QList<MailSearchIndex::Row> rows;
    rows.reserve(index.records.size());
    for (const ArchivedEmailRecord& r : index.records)
        rows << MailSearchIndex::Row{r.id, r.subject, r.sender, r.recipients, r.attachmentNames.join(u' '),
                                     QStringLiteral("正文 ") + r.subject + QStringLiteral(" 这是一封用于测试的邮件。")};
    database->bulkInsert(rows);
}

struct StateFigures {
    double loadSeconds = 0;
    qint64 longestBusyMs = 0;
    // The window thread's own processor time in its longest pass: a round
    // much longer than this was a thread waiting for a processor.
    double longestBusyProcessorMs = 0;
    double searchSeconds = 0;
    qsizetype searchHits = 0;
    double snapshotStartSeconds = 0;
    double snapshotShownSeconds = 0;
    long loadPeakMegabytes = -1; // the process's peak from the load's request until it is published
    long beforeLoadMegabytes = -1; // the process's resident memory at the load's request
    qint64 snapshotLongestBusyMs = 0;
    qsizetype archivedScanned = 0;
    qsizetype selected = 0;
};

// A scanned mail list as large as the library, every other message of it
// archived (the even bench numbers), so that a library load has to match
// the scanned messages against it.
// Their files are the library's archived copies, so the messages count as
// downloaded and can be chosen for archiving.
QList<MailMessageRecord> scannedMessages(int count, const QStringList& roots)
{
    QList<MailMessageRecord> messages;
    messages.reserve(count);
    // Records are written to the roots in runs: the root of the last one
    // found is looked at first.
    qsizetype lastRoot = 0;
    for (int i = 0; i < count; ++i) {
        const int n = i * 2;
        // The message that bench record n was archived from.
        const ArchivedEmailRecord r = benchRecord(n);
        MailMessageRecord m;
        const QString relative = benchRecord(i).emlRelativePath;
        for (qsizetype k = 0; k < roots.size(); ++k) {
            const qsizetype at = (lastRoot + k) % roots.size();
            m.id = QDir(roots.at(at)).filePath(relative);
            if (QFileInfo::exists(m.id)) {
                lastRoot = at;
                break;
            }
        }
        m.fileURL = m.id;
        // As the scanner reads it from the mail client's index: no brackets.
        m.messageIdentifier = r.id.mid(4);
        m.subject = r.subject;
        m.sender = r.sender;
        m.recipients = r.recipients;
        m.date = r.date;
        m.mailbox = r.mailbox;
        m.accountName = r.accountName;
        m.messageSize = r.sizeBytes;
        messages << m;
    }
    return messages;
}

// The same library through the application state, as the library window asks
// for it: from the load's request until the library is published, a search
// from its request until its answer is delivered, and a new start that shows
// the library's snapshot.
StateFigures measureState(const QStringList& roots, const QString& query, const QList<MailMessageRecord>& scanned)
{
    StateFigures figures;
    QTemporaryDir home;
    Platform::InMemoryPreferences preferences;
    RememberedRoots::setKnownLocationRoots(roots, &preferences);
    CorvaneEnvironment environment;
    environment.homeDirectory = home.path();
    environment.applicationSupportDirectory = Platform::applicationSupportDirectory(true);
    environment.preferences = &preferences;
    qint64 ignored = 0;
    {
        CorvaneViewModel model(environment);
        waitFor([&] { return model.runningJobCount() == 0; }, ignored);
        // The scanned list and a selection of candidates are there before the
        // library loads, as after a restore and a tick in the archiving window.
        model.setMessages(scanned);
        waitFor([&] { return model.runningJobCount() == 0; }, ignored);
        model.runsStore().selectAllArchiveCandidates();
        figures.selected = model.runsStore().selectedArchiveMessageIDs().size();
        bool loaded = false;
        QObject::connect(&model.libraryStore(), &LibraryStore::archivedEmailBaseIDsChanged, &model,
                         [&] { loaded = true; });
        const bool peakRestarted = restartPeakMemory();
        if (peakRestarted)
            figures.beforeLoadMegabytes = peakMegabytesSinceRestart();
        QElapsedTimer timer;
        timer.start();
        model.operations().loadEmailArchiveIndex(true);
        GuiRounds rounds;
        waitFor([&] { return loaded; }, rounds, 600000);
        figures.loadSeconds = seconds(timer);
        if (peakRestarted)
            figures.loadPeakMegabytes = peakMegabytesSinceRestart();
        // What follows from the load on the GUI thread (the selection kept to
        // the candidates, the counts) counts towards its longest busy round.
        waitFor([&] { return model.runningJobCount() == 0; }, rounds, 600000);
        figures.longestBusyMs = rounds.longestRoundMs;
        figures.longestBusyProcessorMs = rounds.longestPassProcessorMs;
        for (const MailMessageRecord& m : scanned)
            figures.archivedScanned += model.archivedJoin().isArchived(m);
        // The search as the user types it once the library is shown: after
        // the load's follow-up jobs (the snapshot, the index copies).
        waitFor([&] { return model.runningJobCount() == 0; }, ignored);
        Tasks::utilityPool().waitForDone();

        bool answered = false;
        timer.restart();
        model.libraryStore().searchArchive(query, [&](QSet<QString> ids) {
            figures.searchHits = ids.size();
            answered = true;
        });
        waitFor([&] { return answered; }, figures.longestBusyMs);
        figures.searchSeconds = seconds(timer);
        waitFor([&] { return model.runningJobCount() == 0; }, ignored);
    }
    Tasks::utilityPool().waitForDone();
    QElapsedTimer timer;
    timer.start();
    CorvaneViewModel restarted(environment);
    figures.snapshotStartSeconds = seconds(timer);
    restarted.setMessages(scanned);
    waitFor([&] { return !restarted.libraryStore().archivedEntries().isEmpty(); }, figures.snapshotLongestBusyMs);
    figures.snapshotShownSeconds = seconds(timer);
    waitFor([&] { return restarted.runningJobCount() == 0; }, figures.snapshotLongestBusyMs);
    return figures;
}

// The state's figures, as both forms of the bench print them.
void writeStateFigures(QTextStream& out, const StateFigures& state)
{
    out << ",\"stateLoadSeconds\":" << state.loadSeconds << ",\"stateBeforeLoadMegabytes\":" << state.beforeLoadMegabytes
        << ",\"stateLoadPeakMegabytes\":" << state.loadPeakMegabytes << ",\"stateLongestGuiBusyMs\":" << state.longestBusyMs
        << ",\"stateLongestGuiCpuMs\":" << state.longestBusyProcessorMs << ",\"stateSearchSeconds\":" << state.searchSeconds
        << ",\"stateSearchHits\":" << state.searchHits << ",\"snapshotStartSeconds\":" << state.snapshotStartSeconds
        << ",\"snapshotShownSeconds\":" << state.snapshotShownSeconds
        << ",\"snapshotLongestGuiBusyMs\":" << state.snapshotLongestBusyMs
        << ",\"archivedScanned\":" << state.archivedScanned << ",\"selected\":" << state.selected;
}

} // namespace

// LibraryViewBench.cpp: the library page's index and list model.
int runLibraryViewBench(const QStringList& arguments);

namespace {

int runLibraryBench(const QStringList& arguments)
{
    if (arguments.contains(QStringLiteral("--view")))
        return runLibraryViewBench(arguments);
    QStringList rest = arguments;
    // --state-only: the state's figures alone (no baselines, search
    // databases or presence check), for rounds of the load.
    const bool stateOnly = rest.removeAll(QStringLiteral("--state-only")) > 0;
    int records = 0;
    int scannedCount = -1;
    QString home;
    for (const QString& flag : {QStringLiteral("--records"), QStringLiteral("--home"), QStringLiteral("--scanned")}) {
        const qsizetype at = rest.indexOf(flag);
        if (at >= 0 && at + 1 < rest.size()) {
            if (flag == QStringLiteral("--records"))
                records = rest.at(at + 1).toInt();
            else if (flag == QStringLiteral("--scanned"))
                scannedCount = rest.at(at + 1).toInt();
            else
                home = rest.at(at + 1);
            rest.remove(at, 2);
        }
    }
    if (rest.isEmpty()) {
        std::fprintf(
            stderr,
            "usage: tw-bench library [--records N] [--scanned N] [--home <mail home>] [--state-only] <root>...\n");
        return 2;
    }
    QStringList roots;
    for (const QString& root : rest)
        roots << QFileInfo(root).absoluteFilePath();

    int rootNumber = 0;
    int next = 0;
    for (const QString& root : roots) {
        ++rootNumber;
        const int share = records / int(roots.size()) + (rootNumber <= records % roots.size() ? 1 : 0);
        if (records > 0 && !QFileInfo::exists(MailEmailArchiver::indexPath(root))) {
            if (!writeLocation(root, next, share, rootNumber)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(root));
                return 1;
            }
        }
        next += share;
    }

    // A fresh application folder of the run's own: the index copies and the
    // search databases live there.
    QTemporaryDir appSupport;
    Platform::setApplicationSupportOverride(appSupport.path());

    if (stateOnly) {
        qsizetype count = 0;
        for (const QString& root : roots) {
            if (const std::optional<EmailArchiveIndex> index = MailEmailArchiver::loadIndex(root))
                count += index->records.size();
        }
        const StateFigures state = measureState(roots, QStringLiteral("会议 travel"),
                                                scannedMessages(scannedCount >= 0 ? scannedCount : int(count), roots));
        QTextStream out(stdout);
        out << "{\"command\":\"library\",\"roots\":" << roots.size() << ",\"records\":" << count;
        writeStateFigures(out, state);
        out << ",\"processPeakMegabytes\":" << peakMegabytes() << "}\n";
        return 0;
    }

    // Baseline: parse every index once, nothing else.
    QElapsedTimer timer;
    timer.start();
    qsizetype parsed = 0;
    for (const QString& root : roots) {
        if (const std::optional<EmailArchiveIndex> index = MailEmailArchiver::loadIndex(root)) {
            parsed += index->records.size();
            fillSearchDatabase(root, *index);
        }
    }
    timer.restart();
    for (const QString& root : roots)
        (void)MailEmailArchiver::loadIndex(root);
    const double parseBaseline = seconds(timer);

    timer.restart();
    ArchiveLibraryLoading::PassInputs inputs;
    inputs.roots = roots;
    // Held in an optional so that it can be freed before the state is measured.
    std::optional<ArchiveLibraryLoading::PassResult> pass;
    {
        Tasks::Stoppable<ArchiveLibraryLoading::PassResult> answer = ArchiveLibraryLoading::runPass(inputs);
        if (answer.wasStopped())
            return 1;
        pass = std::move(*answer);
    }
    const double passSeconds = seconds(timer);
    // Locations whose look was called not answering: on a machine that is
    // only busy, there are none.
    const qsizetype passUnanswered = pass->unanswered.size();
    std::optional<ArchiveLibraryLoading::LibraryContents> contents =
        ArchiveLibraryLoading::buildContents(pass->loaded, roots.first());
    const double loadSeconds = seconds(timer);
    const long loadPeak = peakMegabytes();

    QList<std::shared_ptr<MailSearchIndex>> databases;
    for (const auto& database : contents->searchIndexes)
        databases << database;
    timer.restart();
    const QSet<QString> hits = *ArchiveLibraryOperations::searchAll(databases, QStringLiteral("会议 travel"));
    const double searchSeconds = seconds(timer);
    timer.restart();
    qsizetype scanned = 0;
    for (const auto& database : databases)
        scanned += database->searchByScan(QStringLiteral("会议 travel")).size();
    const double scanBaseline = seconds(timer);

    // Presence of the first 10,000 entries against a mail store that holds
    // every other one of them.
    const QList<ArchivedEntry> presenceEntries = contents->entries.mid(0, 10000);
    QTemporaryDir storeHome;
    if (home.isEmpty()) {
        home = storeHome.path();
        Fixtures::MailStoreBuilder builder(home);
        builder.account(Fixtures::newUuid()).mailbox(QStringLiteral("INBOX"));
        builder.messages(int(presenceEntries.size() / 2), [&](int i) {
            const ArchivedEmailRecord& r = presenceEntries.at(i * 2).record;
            Fixtures::KitMessage m;
            m.subject = r.subject;
            m.messageIdHeader = *r.messageIdentifier;
            m.date = *r.date;
            m.file = Fixtures::KitFileForm::none;
            return m;
        });
        builder.build();
    }
    const OriginalPresence::Inputs presenceInputs = OriginalPresence::inputs(presenceEntries, {});
    const std::unique_ptr<OriginalPresence::Source> source = OriginalPresence::makeMailStoreSource();
    timer.restart();
    const OriginalPresence::Outcome outcome = OriginalPresence::check(*source, home + QStringLiteral("/Library/Mail"), presenceInputs);
    const double presenceSeconds = seconds(timer);
    int present = 0;
    for (const auto status : outcome.statuses)
        present += status == ArchivedOriginalPresenceStatus::present;

    // The state's figures are its own: this run's copy of the library goes first.
    const qsizetype entryCount = contents->entries.size();
    const qsizetype locationCount = contents->locations.size();
    contents.reset();
    pass.reset();
    databases.clear();
    const StateFigures state = measureState(roots, QStringLiteral("会议 travel"), scannedMessages(scannedCount >= 0 ? scannedCount : int(parsed), roots));

    // TW_BENCH_PERF_LOG=1: the state's own log of its load steps, as the
    // view bench gives it.
    if (qEnvironmentVariableIsSet("TW_BENCH_PERF_LOG")) {
        MailPerformanceLog::waitUntilWritten();
        QFile log(CorvaneAppSupport::fileURL(QStringLiteral("performance.log"), false));
        if (log.open(QIODevice::ReadOnly))
            std::fprintf(stderr, "%s", log.readAll().constData());
    }
    QTextStream out(stdout);
    out << "{\"command\":\"library\",\"roots\":" << roots.size() << ",\"records\":" << parsed
        << ",\"entries\":" << entryCount << ",\"locations\":" << locationCount << ",\"loadSeconds\":" << loadSeconds
        << ",\"passSeconds\":" << passSeconds << ",\"passUnanswered\":" << passUnanswered
        << ",\"parseBaselineSeconds\":" << parseBaseline
        << ",\"loadRatio\":" << (parseBaseline > 0 ? loadSeconds / parseBaseline : 0)
        << ",\"peakMegabytes\":" << loadPeak << ",\"searchHits\":" << hits.size()
        << ",\"searchSeconds\":" << searchSeconds << ",\"scanBaselineSeconds\":" << scanBaseline
        << ",\"scanHits\":" << scanned << ",\"presenceEntries\":" << presenceEntries.size()
        << ",\"presenceRoads\":" << outcome.roads << ",\"present\":" << present
        << ",\"presenceSeconds\":" << presenceSeconds;
    writeStateFigures(out, state);
    out << ",\"scanned\":" << parsed << ",\"processPeakMegabytes\":" << peakMegabytes() << "}\n";
    return 0;
}

const BenchCommand command {"library",
                            "library [--records N] [--scanned N] [--home <mail home>] [--state-only] <root>... | "
                            "library --view [--records N] [--index-runs K]",
                            runLibraryBench};

} // namespace
