/*
 * Checks when a library load may run, which roots it reads, and what it lists from indexes,
 * journals and the cached copies of indexes. Most tests write locations to disk with writeArchive,
 * pass their roots to runPass in a PassInputs and compare the PassResult; some hand the loaded
 * archives on to buildContents, which merges them into one LibraryContents. The load gate is
 * tested apart from the disk, with time points passed in rather than waited for. Tests that need
 * folders create an Environment first and take their paths from it, and the passes here run with
 * openSearchIndexes off.
 */
#include "ArchiveStateSupport.h"

#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailEmailArchiverJournal.h"
#include "archive/MailEmailArchiverWrites.h"
#include "platform/PathQuestions.h"
#include "platform/Tasks.h"
#include "state/ArchiveLibraryLoading.h"
#include "state/ArchiveRoots.h"
#include "state/RememberedRoots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace ArchiveStateTests;
using namespace ArchiveLibraryLoading;
using namespace std::chrono_literals;

namespace {

// A fixed time, so that tests can give each index its own offset from it and compare the results
// exactly.
const QDateTime created(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);

// No file this process writes grows past `bytes` while it lives.
class FileSizeLimit {
public:
    // Lowers only the soft limit. The hard limit stays as it was, so the destructor can raise the
    // soft one again without special rights.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_original);
        // The default action of SIGXFSZ ends the process. Ignored, it lets the oversized write
        // fail with an error the code under test can handle, so this has to come before the limit
        // is set.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_original;
        limited.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    // Undoes the constructor in reverse: the limit goes back first, so at no moment is the signal
    // deadly while the small limit still holds.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_original);
        std::signal(SIGXFSZ, m_handler);
    }
    // The limit and the signal handler belong to the whole process; a copied guard would restore
    // them a second time, perhaps in the middle of another guard's life.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_original {};
    void (*m_handler)(int) = nullptr;
};

// Keeps the order of the loaded archives, so comparing the result checks the order as well as the
// membership.
QStringList roots(const QList<LoadedArchive>& loaded)
{
    QStringList result;
    for (const LoadedArchive& a : loaded)
        result << a.rootPath;
    return result;
}

} // namespace

TEST(LibraryLoadGate, SkipsTheSameRootsWithinTwoSecondsOfAnAppliedLoad)
{
    LoadGate gate;
    // The gate takes the time as an argument, so the starting point is arbitrary and the two
    // seconds pass without sleeping.
    const LoadGate::Clock::time_point t0{std::chrono::seconds(1000)};
    EXPECT_EQ(gate.check("sig", false, t0), LoadGate::Skip::none);
    const int generation = gate.start("sig");
    // While a load of "sig" runs, a request for the same roots is skipped, but one for other roots
    // may start.
    EXPECT_EQ(gate.check("sig", false, t0), LoadGate::Skip::alreadyLoading);
    EXPECT_EQ(gate.check("other", false, t0), LoadGate::Skip::none);
    // Finishing at t0 opens the window that the cases below measure from; finish needs the
    // generation that start returned.
    EXPECT_TRUE(gate.finish(generation, t0));

    struct Case {
        const char* name;
        std::chrono::milliseconds after;
        bool force;
        QString signature;
        LoadGate::Skip expected;
    };
    // The window excludes its end: 1900 ms after t0 is still recent, exactly 2000 ms is not. The
    // last two cases ask after 100 ms, well inside the window, so only the force flag or the other
    // signature can explain the answer "none".
    const Case cases[] = {
        {"1.9 s later", 1900ms, false, "sig", LoadGate::Skip::recentlyLoaded},
        {"2.0 s later", 2000ms, false, "sig", LoadGate::Skip::none},
        {"forced", 100ms, true, "sig", LoadGate::Skip::none},
        {"other roots", 100ms, false, "other", LoadGate::Skip::none},
    };
    // The cases share one gate, so this also relies on check being a plain question: it must
    // neither start a load nor move the window.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gate.check(c.signature, c.force, t0 + c.after), c.expected);
    }
}

TEST(LibraryLoadGate, OnlyTheNewestGenerationApplies)
{
    LoadGate gate;
    const LoadGate::Clock::time_point now{std::chrono::seconds(5)};
    // Two starts with the same signature still get different generations, so the second replaces
    // the first although both would load the same roots.
    const int first = gate.start("a");
    const int second = gate.start("a");
    EXPECT_FALSE(gate.isCurrent(first));
    // A finish from the outdated load is refused and must leave the gate running, because the
    // newer load has not ended yet.
    EXPECT_FALSE(gate.finish(first, now));
    EXPECT_TRUE(gate.isRunning());
    EXPECT_TRUE(gate.finish(second, now));
    EXPECT_FALSE(gate.isRunning());
}

TEST(LibraryLoading, RootSignatureListsTheDestinationTwice)
{
    // The signature is the destination followed by each root, joined by U+001F. A destination "/d"
    // that is also among the roots therefore appears twice, and a missing one leaves an empty
    // first part, so {"/k"} alone begins with the separator. With neither destination nor roots
    // the result is empty.
    EXPECT_EQ(rootSignature(std::nullopt, {}), QString());
    const QString sep(QChar(0x1F));
    EXPECT_EQ(rootSignature(QStringLiteral("/d"), {"/d", "/k"}), "/d" + sep + "/d" + sep + "/k");
    EXPECT_EQ(rootSignature(std::nullopt, {"/k"}), sep + "/k");
}

TEST(LibraryLoading, ADisconnectedRootIsServedFromItsIndexCopy)
{
    Environment env;
    // The root lies below Volumes/USB; the checks at the end expect a removable location shown
    // under the volume's name.
    const QString usb = env.folder("Volumes/USB");
    const QString root = usb + "/Archive";
    // The second body group of a message whose copies differ.
    ArchivedEmailRecord variant = record("mid:b#v2", "2024/b.eml");
    variant.sourceCopiesIdentical = false;
    writeArchive(root, {record("mid:a", "2024/a.eml"), variant}, created);

    // This connected load makes the cached copy. It has to run before the drive goes, since
    // afterwards nothing else holds the records.
    const std::optional<EmailArchiveIndex> live = loadIndexWithCache(root, root, true);
    ASSERT_TRUE(live);
    const std::optional<QString> copy = indexCacheURL(root);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(QFile::exists(*copy));
    // The copy's name depends on the root path alone, so it can be found when the root itself
    // cannot be read.
    EXPECT_EQ(copy->section(u'/', -1), ArchiveRoots::stableHash(root) + ".json");

    // The drive is unplugged: its volume folder disappears.
    QDir(usb).removeRecursively();
    PassInputs inputs;
    inputs.roots = {root};
    inputs.openSearchIndexes = false;
    const Tasks::Stoppable<PassResult> pass = runPass(inputs);
    ASSERT_TRUE(pass);
    ASSERT_EQ(pass->loaded.size(), 1);
    EXPECT_FALSE(pass->loaded[0].connected);
    EXPECT_EQ(pass->loaded[0].entries.size(), 2);

    const LibraryContents contents = buildContents(pass->loaded, std::nullopt);
    ASSERT_EQ(contents.locations.size(), 1);
    EXPECT_FALSE(contents.locations[0].isConnected);
    EXPECT_EQ(contents.locations[0].kind, ArchiveLocation::Kind::removable);
    EXPECT_EQ(contents.locations[0].displayName, QStringLiteral("U 盘 · USB"));
    // The record "mid:b#v2" counts under its base id "mid:b", while the entries below still number
    // both records.
    EXPECT_EQ(contents.baseIDs, (QSet<QString>{"mid:a", "mid:b"}));
    EXPECT_EQ(contents.entries.size(), 2);
}

TEST(LibraryLoading, ALoadListsTheVerifiedCopiesOfARunKilledBetweenSaves)
{
    Environment env;
    struct Case {
        const char* name;
        bool indexBefore;
        // No file of the location can grow: the index cannot take the
        // journal's records, which are listed all the same and stay noted.
        bool diskFull;
    };
    // A run killed before its first save leaves no index at all.
    const Case cases[] = {
        {"a location with an index", true, false},
        {"a location whose first save never came", false, false},
        {"a location with an index on a full disk", true, true},
        {"a location whose first save never came, on a full disk", false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = env.folder(QStringLiteral("loc%1").arg(n++));
        QDir().mkpath(root);
        if (c.indexBefore)
            writeArchive(root, {record("mid:a", "2024/a.eml")}, created);
        {
            // What the killed run noted as it verified its copies.
            MailEmailArchiver::CopyJournal journal(root);
            // Each copy is on disk before it is noted, and the journal object is destroyed at the
            // end of this block, before the load opens the location.
            for (const QString& id : {QStringLiteral("b"), QStringLiteral("c")}) {
                const QByteArray copy = "Subject: " + id.toUtf8() + "\r\n\r\nbody\r\n";
                ArchivedEmailRecord r = record("mid:" + id, "2024/" + id + ".eml");
                // The size in the record and the digest in the journal both come from the bytes
                // written to disk, so all three agree and the copy can pass as verified.
                r.sizeBytes = copy.size();
                Fixtures::writeFile(root + "/2024/" + id + ".eml", copy);
                journal.append(r, root + "/2024/" + id + ".eml", MailEmailArchiver::copyDigest(copy));
            }
        }
        // Read before the pass so that the outcome can be compared with it; it is empty in the
        // cases without an index.
        const std::optional<EmailArchiveIndex> before = MailEmailArchiver::loadIndex(root);
        PassInputs inputs;
        inputs.roots = {root};
        inputs.openSearchIndexes = false;
        std::optional<Tasks::Stoppable<PassResult>> pass;
        {
            // The file-size limit makes every write past its first bytes
            // fail, as a full disk does.
            std::optional<FileSizeLimit> full;
            // The limit is created only for the full-disk cases and ends with this block, so the
            // checks afterwards run without it.
            if (c.diskFull)
                full.emplace(64);
            pass = runPass(inputs);
        }
        ASSERT_TRUE(*pass);
        ASSERT_EQ((*pass)->loaded.size(), 1);
        QStringList ids;
        for (const ArchivedEntry& entry : (*pass)->loaded[0].entries) {
            ids << entry.record.id;
            // An entry that came from the journal must name its location just as one from the
            // index does, because its record holds only a relative path.
            EXPECT_EQ(entry.locationRootPath, root);
        }
        ids.sort();
        EXPECT_EQ(ids, c.indexBefore ? QStringList({"mid:a", "mid:b", "mid:c"}) : QStringList({"mid:b", "mid:c"}));
        const std::optional<EmailArchiveIndex> after = MailEmailArchiver::loadIndex(root);
        if (c.diskFull) {
            // On a full disk the index stays as it was: one record where it existed, none at all
            // where it did not. The journal has to survive, as b and c are noted nowhere else.
            EXPECT_EQ(after.has_value(), before.has_value());
            if (after && before) {
                EXPECT_EQ(after->records.size(), before->records.size());
            }
            EXPECT_TRUE(QFile::exists(root + "/" + MailEmailArchiver::journalFileName)) << "kept for the next try";
        } else {
            ASSERT_TRUE(after);
            // With room to write, the index takes the journal's records, giving three with "mid:a"
            // and two without. Only then may the journal go.
            EXPECT_EQ(after->records.size(), ids.size());
            EXPECT_FALSE(QFile::exists(root + "/" + MailEmailArchiver::journalFileName));
        }
    }
}

// A location an earlier version archived into inside the mail store is
// listed as its index stands, and nothing is written into it: its journal is
// not registered (nor removed), its index not rewritten.
TEST(LibraryLoading, ALocationInsideTheMailStoreIsReadAndNeverWritten)
{
    Environment env;
    const QString store = env.folder(QStringLiteral("home/Library/Mail"));
    const QString root = store + QStringLiteral("/Archive");
    QDir().mkpath(root);
    writeArchive(root, {record("mid:a", "2024/a.eml")}, created);
    {
        MailEmailArchiver::CopyJournal journal(root);
        const QByteArray copy = "Subject: b\r\n\r\nbody\r\n";
        ArchivedEmailRecord r = record("mid:b", "2024/b.eml");
        r.sizeBytes = copy.size();
        Fixtures::writeFile(root + "/2024/b.eml", copy);
        journal.append(r, root + "/2024/b.eml", MailEmailArchiver::copyDigest(copy));
    }
    const QString journal = root + u'/' + QLatin1String(MailEmailArchiver::journalFileName);
    const QByteArray journalBefore = Fixtures::readFile(journal);
    const QByteArray indexBefore = Fixtures::readFile(MailEmailArchiver::indexPath(root));
    // Without this, a journal that was never written would pass the unchanged check at the end.
    ASSERT_FALSE(journalBefore.isEmpty());

    PassInputs inputs;
    inputs.roots = {root};
    inputs.openSearchIndexes = false;
    // Naming the mail store is what makes this location read-only for the pass; the root is a
    // folder inside it.
    inputs.mailRoot = store;
    const Tasks::Stoppable<PassResult> pass = runPass(inputs);
    ASSERT_TRUE(pass);
    ASSERT_EQ(pass->loaded.size(), 1);
    // Only "mid:a" comes back. The verified copy b is in the journal, yet it is not listed, since
    // the journal of such a location is not taken in.
    ASSERT_EQ(pass->loaded[0].entries.size(), 1);
    EXPECT_EQ(pass->loaded[0].entries[0].record.id, QStringLiteral("mid:a"));
    EXPECT_EQ(Fixtures::readFile(journal), journalBefore) << "the journal is left as it is";
    EXPECT_EQ(Fixtures::readFile(MailEmailArchiver::indexPath(root)), indexBefore) << "the index is not rewritten";
}

// A load lists the journal's copies that the index could not take (a full
// disk) beside the index's records, and each message and file once: what
// another window's run listed in the index meanwhile (after the journal was
// read, before the index is) is not listed a second time, be it the same
// copy (b), the same message under another name (c) or another record of
// the same file (d).
TEST(LibraryLoading, AJournalCopyTheIndexListsMeanwhileIsListedOnce)
{
    Environment env;
    const QString root = env.folder(QStringLiteral("loc"));
    QDir().mkpath(root);
    // These records serve twice: all three go into the journal, and the first also goes unchanged
    // into the index the other run saves.
    QList<ArchivedEmailRecord> journaled;
    for (const QString& id : {QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}) {
        const QByteArray copy = "Subject: " + id.toUtf8() + "\r\n\r\nbody\r\n";
        ArchivedEmailRecord r = record("mid:" + id, "2024/" + id + ".eml");
        r.sizeBytes = copy.size();
        Fixtures::writeFile(root + "/2024/" + id + ".eml", copy);
        journaled << r;
    }
    // The index as the other run saved it, with b, kept aside until then.
    const QString index = MailEmailArchiver::indexPath(root);
    const QString meanwhile = root + QStringLiteral("/index-saved-meanwhile.json");
    writeArchive(
        root,
        {record("mid:a", "2024/a.eml"), journaled[0], record("mid:c", "2024/c-2.eml"), record("mid:d2", "2024/d.eml")},
        created, false);
    // The other run's index is first written at the real index path, then moved aside, and the
    // one-record index is written in its place. The load therefore begins with an index that lists
    // only "mid:a".
    ASSERT_TRUE(QFile::rename(index, meanwhile));
    writeArchive(root, {record("mid:a", "2024/a.eml")}, created, false);
    {
        MailEmailArchiver::CopyJournal journal(root);
        for (const ArchivedEmailRecord& r : journaled) {
            const QString copy = root + u'/' + r.emlRelativePath;
            journal.append(r, copy, MailEmailArchiver::copyDigest(Fixtures::readFile(copy)));
        }
    }
    // The first reading of the index is the journal's; the other run saves
    // before the second, which lists the location.
    std::atomic<int> indexReads {0};
    // Runs inside the load, whenever a path is about to be read. The count stands last in the
    // condition, so reads of other files do not raise it. The POSIX rename replaces the existing
    // index in one step, where QFile::rename would refuse because the target exists.
    Platform::setPathWatchForTests([&](Platform::PathQuestion kind, const QString& path) {
        if (kind == Platform::PathQuestion::read && path == index && ++indexReads == 2)
            ::rename(QFile::encodeName(meanwhile).constData(), QFile::encodeName(index).constData());
    });
    // The hook refers to locals of this test, so it must be gone before they are, also when an
    // ASSERT returns early.
    const auto unwatch = qScopeGuard([] { Platform::setPathWatchForTests(nullptr); });
    PassInputs inputs;
    inputs.roots = {root};
    inputs.openSearchIndexes = false;
    std::optional<Tasks::Stoppable<PassResult>> pass;
    {
        // The limit keeps the pass from saving the journal's records into the index, which leaves
        // the merge in memory as the only way to list them. The rename in the hook still works, as
        // it writes no file contents.
        FileSizeLimit full(64);
        pass = runPass(inputs);
    }
    ASSERT_TRUE(*pass);
    ASSERT_EQ((*pass)->loaded.size(), 1);
    // The scenario rests on exactly two reads of the index. With another count the swap would have
    // happened at a different point and the list below would prove something else.
    EXPECT_EQ(indexReads.load(), 2);
    EXPECT_FALSE(QFileInfo::exists(meanwhile)) << "the other run saved";
    QStringList ids;
    for (const ArchivedEntry& entry : (*pass)->loaded[0].entries)
        ids << entry.record.id;
    ids.sort();
    // Four entries remain of the index's four and the journal's three: b is dropped by its id and
    // file, c by its id, and d because "mid:d2" already lists 2024/d.eml.
    EXPECT_EQ(ids, QStringList({"mid:a", "mid:b", "mid:c", "mid:d2"}));
}

// The copy follows its index without writing the same hundreds of megabytes
// at every load: a load that read the index it already holds leaves it as it
// is, one that read a changed index replaces it with exactly those bytes.
TEST(LibraryLoading, AnIndexCopyIsWrittenWhenItsIndexChangedAndOnlyThen)
{
    Environment env;
    const QString root = env.folder("loc");
    const QString index = MailEmailArchiver::indexPath(root);
    // Waits for the utility pool before returning, so that a copy written in the background is
    // finished when the checks read it. The answer -1 marks a failed pass or a wrong number of
    // archives, which 0 entries could not.
    const auto load = [&] {
        PassInputs inputs;
        inputs.roots = {root};
        inputs.openSearchIndexes = false;
        const Tasks::Stoppable<PassResult> pass = runPass(inputs);
        Tasks::utilityPool().waitForDone();
        return pass && pass->loaded.size() == 1 ? pass->loaded[0].entries.size() : qsizetype(-1);
    };
    // A file that was replaced gets another inode even if its bytes are the same, so this reveals
    // a rewrite that comparing contents would miss. It gives 0 when the file cannot be examined.
    const auto inodeOf = [](const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : quint64(0);
    };
    writeArchive(root, {record("mid:a", "2024/a.eml")}, created);
    ASSERT_EQ(load(), 1);
    const QString copy = *indexCacheURL(root);
    EXPECT_EQ(Fixtures::readFile(copy), Fixtures::readFile(index));
    const quint64 written = inodeOf(copy);
    // A 0 here would make the unchanged check after the next load meaningless.
    ASSERT_NE(written, 0u);

    // Nothing changed in the index, so the copy must still be the very same file.
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(inodeOf(copy), written);

    writeArchive(root, {record("mid:a", "2024/a.eml"), record("mid:b", "2024/b.eml")}, created);
    ASSERT_EQ(load(), 2);
    EXPECT_EQ(Fixtures::readFile(copy), Fixtures::readFile(index));
    EXPECT_NE(inodeOf(copy), written);

    // A copy that lost its stamp (a crash between the two writes) is written
    // again rather than trusted.
    const quint64 stamped = inodeOf(copy);
    // The index is unchanged since the last load, so the missing stamp is the only reason left to
    // write the copy again: the inode changes, the bytes do not.
    ASSERT_TRUE(QFile::remove(copy + ".stamp"));
    ASSERT_EQ(load(), 2);
    EXPECT_NE(inodeOf(copy), stamped);
    EXPECT_EQ(Fixtures::readFile(copy), Fixtures::readFile(index));

    // The copy serves the location once it is gone.
    QDir(root).removeRecursively();
    // The third argument says whether the location is connected; with false and the folder gone,
    // the records can come only from the copy.
    EXPECT_TRUE(loadIndexWithCache(root, root, false));
}

// A connected root with an unreadable index yields no index at all instead of quietly serving
// older records from the copy. The copy must not take over the broken bytes either, because it
// still has to serve the root once it is disconnected.
TEST(LibraryLoading, AnUnreadableIndexOfAConnectedRootLeavesItsCopyAlone)
{
    Environment env;
    const QString root = env.folder("loc");
    writeArchive(root, {record("mid:a", "2024/a.eml")}, created);
    ASSERT_TRUE(loadIndexWithCache(root, root, true));
    const QByteArray copyBefore = Fixtures::readFile(*indexCacheURL(root));
    Fixtures::writeFile(MailEmailArchiver::indexPath(root), "{ broken");
    EXPECT_FALSE(loadIndexWithCache(root, root, true));
    EXPECT_EQ(Fixtures::readFile(*indexCacheURL(root)), copyBefore);
    EXPECT_TRUE(loadIndexWithCache(root, root, false));
}

TEST(LibraryLoading, ForgottenRootsAreSkippedUnlessConnectedWithTheirFiles)
{
    Environment env;
    const QString present = env.folder("present");
    const QString gone = env.folder("gone");
    writeArchive(present, {record("mid:p", "2024/p.eml")}, created);
    writeArchive(gone, {record("mid:g", "2024/g.eml")}, created.addSecs(60));
    // Creates the cached copy whose removal the last check looks for; otherwise that check would
    // pass without anything having been removed.
    ASSERT_TRUE(loadIndexWithCache(gone, gone, true));
    // The folder and its index stay and only the archived file goes, so an index by itself is not
    // enough to bring a forgotten root back.
    QFile::remove(gone + "/2024/g.eml");
    RememberedRoots::markLocationForgotten(present);
    RememberedRoots::markLocationForgotten(gone);

    PassInputs inputs;
    inputs.roots = {present, gone};
    inputs.openSearchIndexes = false;
    const Tasks::Stoppable<PassResult> pass = runPass(inputs);
    ASSERT_TRUE(pass);
    EXPECT_EQ(roots(pass->loaded), QStringList{present});
    EXPECT_EQ(pass->roots, QStringList{present});
    // Loading the present root also clears its forgotten mark, while the other root keeps its mark
    // and loses its cached copy.
    EXPECT_EQ(RememberedRoots::forgottenLocationRoots(), QStringList{gone});
    EXPECT_FALSE(QFile::exists(*indexCacheURL(gone)));
}

TEST(LibraryLoading, TheDestinationsIndexHoldsExactlyItsLocationsRecordsWhereverItStands)
{
    // A location read by a load hands in entries, one given as an index its
    // records: the destination's index holds its own, read ones first.
    const auto archive = [](const QString& root, const QStringList& read, const QStringList& given, qint64 second) {
        LoadedArchive loaded;
        loaded.rootPath = root;
        loaded.connected = true;
        // Each archive gets times of its own, so the result shows which index the dates came from:
        // for "/dest" they are 2 and 62 seconds after the base time.
        loaded.index.createdAt = created.addSecs(second);
        loaded.index.updatedAt = created.addSecs(second + 60);
        for (const QString& id : read)
            loaded.entries.emplaceBack(record(id, id + ".eml"), root);
        for (const QString& id : given)
            loaded.index.records << record(id, id + ".eml");
        return loaded;
    };
    // Three, four and one record make the eight that every case must count, whichever location is
    // the destination.
    const QList<LoadedArchive> loaded = {
        archive("/a", {"mid:a1", "mid:a2"}, {"mid:a3"}, 1),
        archive("/dest", {"mid:d1", "mid:d2"}, {"mid:d3", "mid:d4"}, 2),
        archive("/z", {"mid:z1"}, {}, 3),
    };
    struct Case {
        const char* name;
        std::optional<QString> destination;
        QStringList ids;
        qint64 second;
    };
    const QList<Case> cases = {
        {"between two others", QStringLiteral("/dest"), {"mid:d1", "mid:d2", "mid:d3", "mid:d4"}, 2},
        {"the first", QStringLiteral("/a"), {"mid:a1", "mid:a2", "mid:a3"}, 1},
        {"the last", QStringLiteral("/z"), {"mid:z1"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LibraryContents contents = buildContents(loaded, c.destination);
        ASSERT_TRUE(contents.destinationIndex);
        QStringList ids;
        for (const ArchivedEmailRecord& r : contents.destinationIndex->records)
            ids << r.id;
        // Compared unsorted on purpose: the records read as entries come before those given in the
        // index.
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(contents.destinationIndex->createdAt, created.addSecs(c.second));
        EXPECT_EQ(contents.destinationIndex->updatedAt, created.addSecs(c.second + 60));
        EXPECT_EQ(contents.entries.size(), 8);
        // Relies on the record helper giving each of these records the same size.
        EXPECT_EQ(contents.archivedBytes, 8 * loaded[0].entries[0].record.sizeBytes);
    }
    // A destination that was not loaded gives no index, just like having no destination.
    EXPECT_FALSE(buildContents(loaded, QStringLiteral("/elsewhere")).destinationIndex);
    EXPECT_FALSE(buildContents(loaded, std::nullopt).destinationIndex);
}

TEST(LibraryLoading, RootsComeDestinationFirstThenKnownThenDiscoveredEachOnce)
{
    Environment env;
    const QString dest = env.folder("dest");
    const QString known = env.folder("known");
    const QString found = env.folder("found");
    const QString empty = env.folder("empty");
    writeArchive(dest, {record("mid:d", "d.eml")}, created);
    writeArchive(known, {record("mid:k", "k.eml")}, created.addSecs(1));
    writeArchive(found, {record("mid:f", "f.eml")}, created.addSecs(2));
    writeArchive(empty, {}, created.addSecs(3));

    PassInputs inputs;
    // The destination is given twice and the known root with a trailing slash; both must reduce to
    // one plain path each. The discovered list below repeats the known root for the same reason.
    inputs.roots = {dest, known + "/", dest};
    inputs.discover = [&] { return QStringList{found, known, empty}; };
    inputs.openSearchIndexes = false;
    const Tasks::Stoppable<PassResult> pass = runPass(inputs);
    ASSERT_TRUE(pass);
    // The empty location counts among the roots that were looked at, but having no records it is
    // not among the loaded ones.
    EXPECT_EQ(pass->roots, (QStringList{dest, known, found, empty}));
    EXPECT_EQ(roots(pass->loaded), (QStringList{dest, known, found}));
    const LibraryContents contents = buildContents(pass->loaded, dest);
    ASSERT_TRUE(contents.destinationIndex);
    EXPECT_EQ(contents.destinationIndex->records.first().id, QStringLiteral("mid:d"));

    // A stop requested before the start must come back as "stopped", so the caller cannot take it
    // for a library without archives.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(runPass(inputs, Tasks::Control{stop.get_token()}).wasStopped());
}
