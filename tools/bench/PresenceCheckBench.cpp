// tw-bench presence-check <home> <library> [--case NAME] [--checks K]: the
// whole presence check of an archived library as the application runs it for
// each check (OriginalPresence::inputs over the library's entries, then
// OriginalPresence::check against the store in <home>, with which entries
// hold one message as the first check worked it out), K (5) times in one
// process, each check's processor time (the process's threads and the index
// shells it waited for) and wall time, and their medians. The library is
// loaded from its locations as the application loads it (not timed). NAME:
//   same-store          one location archived from the store (records keep
//                       the index identity of their original);
//   without-identities  the same location's records without identities, as
//                       an earlier version archived them;
//   moved-store         the same location against a copy of the store at
//                       another path whose version folder was renamed (V10 ->
//                       V11): the records carry another store's numbers;
//   two-locations       two locations archived from the store, with equal
//                       identities;
//   two-mixed           the same two, the second one's records without
//                       identities.
// <library> is made when it does not exist or is empty (an existing one is
// measured as it stands): the store's messages archived into <library>/first
// by an archive run, <library>/second a copy of that location, and
// <library>/moved-home the store's copy (message files linked, the index
// copied). <home> is only read: build it with `tw-sample-store <home>
// --messages N` or `tw-bench presence <home> --shared-seconds N`.
#include "archive/MailEmailArchiver.h"
#include "archive/MailEmailArchiverIndex.h"
#include "mailstore/IndexAccess.h"
#include "platform/Paths.h"
#include "state/ArchiveLibraryLoading.h"
#include "state/presence/OriginalPresence.h"
#include "tools/bench/Bench.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const char* const kUsage = "presence-check <home> <library> [--case NAME] [--checks K]";

enum class Case { sameStore, withoutIdentities, movedStore, twoLocations, twoMixed };

struct CaseName {
    const char* name;
    Case value;
};

const CaseName kCases[] = {
    {"same-store", Case::sameStore},   {"without-identities", Case::withoutIdentities},
    {"moved-store", Case::movedStore}, {"two-locations", Case::twoLocations},
    {"two-mixed", Case::twoMixed},
};

double seconds(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e9;
}

// This process's threads alone, without the shells it waited for.
double ownProcessorSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    double total = 0;
    for (const timeval& time : {usage.ru_utime, usage.ru_stime})
        total += double(time.tv_sec) + double(time.tv_usec) / 1e6;
    return total;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

QString mailRootOf(const QString& home)
{
    return home + QStringLiteral("/Library/Mail");
}

bool copyTree(const QString& from, const QString& to, bool linkMessageFiles)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + u'/' + QDir(from).relativeFilePath(path);
        const QFileInfo info = it.fileInfo();
        if (info.isDir() && !info.isSymLink()) {
            if (!QDir().mkpath(target))
                return false;
            continue;
        }
        if (!QDir().mkpath(QFileInfo(target).path()))
            return false;
        // The index is written by the shells that read it (its -shm), so the
        // copy gets its own; message files are only read.
        if (linkMessageFiles && path.endsWith(QStringLiteral(".emlx"))
            && ::link(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) == 0)
            continue;
        if (!QFile::copy(path, target))
            return false;
    }
    return true;
}

// The store's copy at another path, its newest version folder renamed to the
// next number, as after a move to a new computer and a system release.
bool makeMovedStore(const QString& home, const QString& movedHome)
{
    const QString mailRoot = mailRootOf(home);
    const QString version = MailDataScanner::latestMailVersionDirectoryName(mailRoot);
    const QString renamed = QStringLiteral("V") + QString::number(version.mid(1).toInt() + 1);
    const QString movedRoot = mailRootOf(movedHome);
    if (!QDir().mkpath(movedRoot))
        return false;
    for (const QFileInfo& child :
         QDir(mailRoot).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString target = movedRoot + u'/' + (child.fileName() == version ? renamed : child.fileName());
        if (child.isDir() ? !copyTree(child.filePath(), target, true) : !QFile::copy(child.filePath(), target))
            return false;
    }
    return true;
}

// The library the cases read: one archive run of every message of the store,
// a second location holding the same copies, the moved store.
bool makeLibrary(const QString& home, const QString& library)
{
    QList<MailMessageRecord> records;
    {
        MutedStdout muted;
        records = scannedMessages(mailRootOf(home));
    }
    if (records.isEmpty()) {
        std::fprintf(stderr, "no messages in the store under %s\n", qPrintable(home));
        return false;
    }
    MailEmailArchiver::RunOptions options;
    options.progressInterval = std::chrono::milliseconds(0);
    EmailArchiveRunResult result;
    try {
        MutedStdout muted;
        result = MailEmailArchiver::archive(
            records, library + QStringLiteral("/first"), [](const EmailArchiveProgress&) {}, {}, options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "archive run failed: %s\n", error.what());
        return false;
    }
    if (result.archivedCount == 0) {
        std::fprintf(stderr, "the archive run archived nothing\n");
        return false;
    }
    if (!copyTree(library + QStringLiteral("/first"), library + QStringLiteral("/second"), false)) {
        std::fprintf(stderr, "cannot copy the location to %s/second\n", qPrintable(library));
        return false;
    }
    if (!makeMovedStore(home, library + QStringLiteral("/moved-home"))) {
        std::fprintf(stderr, "cannot copy the store to %s/moved-home\n", qPrintable(library));
        return false;
    }
    return true;
}

// The entries of the locations as a library load publishes them.
std::optional<QList<ArchivedEntry>> loadEntries(const QStringList& roots)
{
    ArchiveLibraryLoading::PassInputs inputs;
    inputs.roots = roots;
    inputs.openSearchIndexes = false;
    // A busy machine (or a profiler) must not make a location look unanswered.
    inputs.deadline = std::chrono::minutes(10);
    MutedStdout muted;
    Tasks::Stoppable<ArchiveLibraryLoading::LoadResult> loaded = ArchiveLibraryLoading::load(inputs, roots.first());
    if (loaded.wasStopped())
        return std::nullopt;
    return std::move(loaded->contents.entries);
}

// The entries as an earlier version archived them: no index identity.
void dropIdentities(QList<ArchivedEntry>& entries, const QString& root)
{
    for (ArchivedEntry& entry : entries) {
        if (entry.locationRootPath == root)
            entry.record.indexIdentity = std::nullopt;
    }
}

int runPresenceCheckBench(const QStringList& arguments)
{
    QStringList rest = arguments;
    QString caseName = QStringLiteral("same-store");
    int checks = 5;
    bool valid = true;
    if (const qsizetype at = rest.indexOf(QStringLiteral("--case")); at >= 0 && at + 1 < rest.size()) {
        caseName = rest.at(at + 1);
        rest.remove(at, 2);
    }
    if (const qsizetype at = rest.indexOf(QStringLiteral("--checks")); at >= 0 && at + 1 < rest.size()) {
        checks = rest.at(at + 1).toInt();
        valid = checks > 0;
        rest.remove(at, 2);
    }
    const auto known = std::find_if(std::begin(kCases), std::end(kCases),
                                    [&](const CaseName& c) { return caseName == QLatin1String(c.name); });
    if (rest.size() != 2 || !valid || known == std::end(kCases)) {
        std::fprintf(stderr,
                     "usage: tw-bench %s\n  NAME: same-store, without-identities, moved-store, "
                     "two-locations or two-mixed\n",
                     kUsage);
        return 2;
    }
    const Case which = known->value;
    const QString home = QFileInfo(rest.at(0)).absoluteFilePath();
    const QString library = QFileInfo(rest.at(1)).absoluteFilePath();
    if (!QFileInfo::exists(MailDataScanner::envelopeIndexPath(mailRootOf(home)))) {
        std::fprintf(stderr, "no mail store at %s (build one with tw-sample-store)\n", qPrintable(mailRootOf(home)));
        return 1;
    }
    // The index copies of the load go to a folder of the run's own.
    QTemporaryDir appSupport;
    Platform::setApplicationSupportOverride(appSupport.path());
    bool made = false;
    if (!QFileInfo::exists(library) || QDir(library).isEmpty()) {
        if (!makeLibrary(home, library))
            return 1;
        made = true;
    }
    const QString first = library + QStringLiteral("/first");
    const QString second = library + QStringLiteral("/second");
    const bool twoLocations = which == Case::twoLocations || which == Case::twoMixed;
    const QStringList roots = twoLocations ? QStringList {first, second} : QStringList {first};
    for (const QString& root : roots) {
        if (!QFileInfo::exists(MailEmailArchiver::indexPath(root))) {
            std::fprintf(stderr, "%s holds no archive location %s\n", qPrintable(library), qPrintable(root));
            return 1;
        }
    }
    const QString mailRoot
        = which == Case::movedStore ? mailRootOf(library + QStringLiteral("/moved-home")) : mailRootOf(home);
    if (!QFileInfo::exists(MailDataScanner::envelopeIndexPath(mailRoot))) {
        std::fprintf(stderr, "no moved store at %s\n", qPrintable(mailRoot));
        return 1;
    }

    std::optional<QList<ArchivedEntry>> loaded = loadEntries(roots);
    if (!loaded || loaded->isEmpty()
        || (twoLocations && loaded->first().locationRootPath == loaded->last().locationRootPath)) {
        std::fprintf(stderr, "the library under %s cannot be loaded\n", qPrintable(library));
        return 1;
    }
    QList<ArchivedEntry> entries = std::move(*loaded);
    // A load gives the roots as it found them: match the entries by theirs.
    if (which == Case::withoutIdentities)
        dropIdentities(entries, entries.first().locationRootPath);
    if (which == Case::twoMixed)
        dropIdentities(entries, entries.last().locationRootPath);

    const std::unique_ptr<OriginalPresence::Source> source = OriginalPresence::makeMailStoreSource();
    std::vector<double> processor;
    std::vector<double> own;
    std::vector<double> shells;
    std::vector<double> wall;
    std::vector<double> inputSeconds;
    OriginalPresence::Statuses statuses;
    // Which entries hold one message: the presence store keeps what the
    // first check of a library worked out for the checks after it.
    std::shared_ptr<const QStringList> messages;
    for (int i = 0; i < checks; ++i) {
        const double processorBefore = processorSeconds();
        const double ownBefore = ownProcessorSeconds();
        QElapsedTimer timer;
        timer.start();
        // What the application does for each check: the inputs on the
        // window's thread, with the statuses an earlier check gave, then the
        // check on a pool thread.
        OriginalPresence::Inputs inputs = OriginalPresence::inputs(entries, statuses);
        inputs.messages = messages;
        inputSeconds.push_back(seconds(timer));
        OriginalPresence::Outcome outcome = OriginalPresence::check(*source, mailRoot, inputs);
        wall.push_back(seconds(timer));
        processor.push_back(processorSeconds() - processorBefore);
        own.push_back(ownProcessorSeconds() - ownBefore);
        shells.push_back(processor.back() - own.back());
        // A failed check carries no statuses (in every version of it).
        if (outcome.statuses.isEmpty()) {
            std::fprintf(stderr, "the presence check failed against %s\n", qPrintable(mailRoot));
            return 1;
        }
        statuses = std::move(outcome.statuses);
        messages = outcome.messages;
    }
    qsizetype present = 0;
    qsizetype missing = 0;
    for (const OriginalPresence::Status status : std::as_const(statuses)) {
        present += status == OriginalPresence::Status::present;
        missing += status == OriginalPresence::Status::missing;
    }
    const auto list = [](const std::vector<double>& values) {
        QString text = QStringLiteral("[");
        for (size_t i = 0; i < values.size(); ++i)
            text += (i > 0 ? QStringLiteral(",") : QString()) + QString::number(values[i], 'g', 6);
        return text + u']';
    };
    QTextStream(stdout) << "{\"command\":\"presence-check\",\"case\":\"" << caseName << "\",\"library\":\""
                        << (made ? "made" : "existing") << "\",\"locations\":" << roots.size()
                        << ",\"entries\":" << entries.size() << ",\"checks\":" << checks << ",\"present\":" << present
                        << ",\"missing\":" << missing << ",\"unknown\":" << statuses.size() - present - missing
                        << ",\"processorSeconds\":" << median(processor) << ",\"ownProcessorSeconds\":" << median(own)
                        << ",\"shellProcessorSeconds\":" << median(shells) << ",\"wallSeconds\":" << median(wall)
                        << ",\"inputsSeconds\":" << median(inputSeconds)
                        << ",\"processorSecondsEach\":" << list(processor) << ",\"wallSecondsEach\":" << list(wall)
                        << "}\n";
    return 0;
}

const BenchCommand command {"presence-check", kUsage, runPresenceCheckBench};

} // namespace
