// A location whose search database lacks rows for its records (chosen again
// after it was forgotten, another computer, a cleared application folder):
// a load indexes it in the background, says so while it does, and a search
// then finds its mail. What the list says when a search finds nothing.
#include "ArchiveStateSupport.h"
#include "StateTestSupport.h"

#include "archive/MailSearchIndex.h"
#include "platform/Paths.h"
#include "platform/Tasks.h"
#include "state/join/ArchivedJoin.h"
#include "state/library/LibraryList.h"
#include "state/library/LibraryStore.h"
#include "support/FakeWorker.h"
#include "support/MountNamespace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QDateTime created(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);

// A library store over one location whose copies hold words of their own,
// with no search database yet.
struct UnindexedWorld {
    ArchiveStateTests::Environment environment;
    Platform::InMemoryPreferences preferences;
    QString root = environment.folder(QStringLiteral("archive"));
    ArchivedJoin join;
    std::unique_ptr<LibraryStore> store;
    // Every value unindexedLocations() took, in order.
    QList<QStringList> unindexedSeen;

    explicit UnindexedWorld(bool withLostCopy = false)
    {
        QList<ArchivedEmailRecord> records {ArchiveStateTests::record("mid:a@x", "2024/a.eml"),
                                            ArchiveStateTests::record("mid:b@x", "2024/b.eml")};
        if (withLostCopy)
            records << ArchiveStateTests::record("mid:lost@x", "2024/lost.eml");
        ArchiveStateTests::writeArchive(root, records, created, false);
        writeCopy("2024/a.eml", "zebra crossing");
        writeCopy("2024/b.eml", "giraffe neck");
        startStore();
    }
    ~UnindexedWorld()
    {
        store.reset();
        Tasks::utilityPool().waitForDone();
    }

    // The store goes with every connection it opened, and another one starts
    // (the application quit and started again).
    void restart()
    {
        store.reset();
        Tasks::utilityPool().waitForDone();
        Tasks::userPool().waitForDone();
        unindexedSeen.clear();
        startStore();
    }

    void startStore()
    {
        store = std::make_unique<LibraryStore>(
            LibraryStore::Setup {environment.home(), environment.home() + QStringLiteral("/Library/Mail"), &preferences,
                                 [] { return QDateTime(QDate(2026, 3, 14), QTime(10, 0), Qt::UTC); }, &join});
        QObject::connect(store.get(), &LibraryStore::unindexedLocationsChanged, store.get(),
                         [this] { unindexedSeen << store->unindexedLocations(); });
        store->setKnownRoots({root});
    }

    void writeCopy(const QString& relative, const QByteArray& body) const
    {
        Fixtures::writeFile(root + u'/' + relative,
                            "From: alice@example.com\r\nSubject: note\r\nContent-Type: text/plain\r\n\r\n" + body
                                + "\r\n");
    }

    bool load()
    {
        store->loadEmailArchiveIndex(true);
        return StateTests::settleStore(*store);
    }

    std::optional<QSet<QString>> search(const QString& query)
    {
        std::optional<QSet<QString>> found;
        store->searchArchive(query, [&](QSet<QString> ids) { found = std::move(ids); });
        if (!StateTests::settleUntil([&] { return found.has_value(); }))
            return std::nullopt;
        return found;
    }
};

} // namespace

TEST(LibrarySearchCoverage, ALocationWithoutItsSearchRowsIsIndexedAndSaidToBeUntilItIs)
{
    UnindexedWorld world;
    QSignalSpy epochs(world.store.get(), &LibraryStore::bodyIndexEpochChanged);
    QList<bool> indexingSeen;
    QObject::connect(world.store.get(), &LibraryStore::bodyIndexProgressChanged, world.store.get(),
                     [&] { indexingSeen << world.store->isIndexingBody(); });
    ASSERT_TRUE(world.load());
    ASSERT_EQ(world.store->archivedEntries().size(), 2);

    // Said while it was indexed, with the progress every indexing shows, and
    // no longer once it is.
    EXPECT_EQ(world.unindexedSeen, (QList<QStringList> {{world.root}, {}}));
    EXPECT_TRUE(world.store->unindexedLocations().isEmpty());
    ASSERT_FALSE(indexingSeen.isEmpty());
    EXPECT_TRUE(indexingSeen.first());
    EXPECT_FALSE(indexingSeen.last());
    EXPECT_EQ(epochs.count(), 2) << "the load's, and the one that has the list search again";

    // Body words and record fields are found.
    EXPECT_EQ(world.search(QStringLiteral("zebra")), QSet<QString> {QStringLiteral("mid:a@x")});
    EXPECT_EQ(world.search(QStringLiteral("giraffe")), QSet<QString> {QStringLiteral("mid:b@x")});
    EXPECT_EQ(world.search(QStringLiteral("Subject mid:b")), QSet<QString> {QStringLiteral("mid:b@x")});

    // Indexed, the location is never indexed again by a load.
    world.unindexedSeen.clear();
    indexingSeen.clear();
    ASSERT_TRUE(world.load());
    EXPECT_TRUE(world.unindexedSeen.isEmpty());
    EXPECT_TRUE(indexingSeen.isEmpty());
}

// Every location without its rows is indexed by the one load, not only the
// first: three of them, and one beside them whose rows are all there.
TEST(LibrarySearchCoverage, EveryLocationWithoutItsSearchRowsIsIndexed)
{
    UnindexedWorld world;
    ASSERT_TRUE(world.load());
    ASSERT_EQ(world.search(QStringLiteral("zebra")), QSet<QString> {QStringLiteral("mid:a@x")});
    const QStringList words {QStringLiteral("okapi"), QStringLiteral("tapir"), QStringLiteral("quokka")};
    QStringList roots;
    for (const QString& word : words) {
        const QString root = world.environment.folder(word);
        const ArchivedEmailRecord record = ArchiveStateTests::record("mid:" + word + "@x", "2024/" + word + ".eml");
        ArchiveStateTests::writeArchive(root, {record}, created.addDays(int(roots.size()) + 1), false);
        Fixtures::writeFile(root + QStringLiteral("/2024/") + word + QStringLiteral(".eml"),
                            "From: bob@example.com\r\nSubject: field\r\n\r\n" + word.toUtf8() + " seen\r\n");
        roots << root;
    }
    world.unindexedSeen.clear();
    world.store->setKnownRoots(QStringList {world.root} + roots);
    ASSERT_TRUE(world.load());
    ASSERT_EQ(world.store->archivedEntries().size(), 5);

    ASSERT_EQ(world.unindexedSeen.size(), 2);
    QStringList said = world.unindexedSeen.first();
    said.sort();
    QStringList expected = roots;
    expected.sort();
    EXPECT_EQ(said, expected) << "the three, and not the one that has its rows";
    EXPECT_TRUE(world.unindexedSeen.last().isEmpty());
    for (const QString& word : words)
        EXPECT_EQ(world.search(word), QSet<QString> {"mid:" + word + "@x"}) << word.toStdString();
    EXPECT_EQ(world.search(QStringLiteral("zebra")), QSet<QString> {QStringLiteral("mid:a@x")});
}

// A record whose copy is not there cannot be indexed: the location is not
// indexed in vain at every load, nor said to be indexed for ever.
TEST(LibrarySearchCoverage, ARecordWithoutItsCopyIsNotIndexedAgainAtEveryLoad)
{
    UnindexedWorld world(true);
    ASSERT_TRUE(world.load());
    ASSERT_EQ(world.store->archivedEntries().size(), 3);
    EXPECT_EQ(world.unindexedSeen, (QList<QStringList> {{world.root}, {}}));
    EXPECT_EQ(world.search(QStringLiteral("zebra")), QSet<QString> {QStringLiteral("mid:a@x")});

    int rebuilds = 0;
    bool indexing = false;
    QObject::connect(world.store.get(), &LibraryStore::bodyIndexProgressChanged, world.store.get(), [&] {
        if (world.store->isIndexingBody() && !indexing)
            ++rebuilds;
        indexing = world.store->isIndexingBody();
    });
    world.unindexedSeen.clear();
    for (int load = 0; load < 2; ++load)
        ASSERT_TRUE(world.load());
    EXPECT_EQ(rebuilds, 0);
    EXPECT_TRUE(world.unindexedSeen.isEmpty());

    // Its copy back (a drive that synced it later): the next load indexes it.
    world.writeCopy("2024/lost.eml", "okapi stripes");
    ASSERT_TRUE(world.load());
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(world.search(QStringLiteral("okapi")), QSet<QString> {QStringLiteral("mid:lost@x")});
}

// A stand-in worker whose first body request waits without using the
// processor, as a worker does on a machine too busy to give it its turn; it
// reads every later one.
const char* const busyMachineWorker = R"PY(
import json, os, sys, time
def bodies(paths):
    items = []
    for path in paths:
        with open(path, 'rb') as message:
            items.append({'path': path, 'text': message.read().decode('utf-8').split('\r\n\r\n', 1)[-1]})
    return {'ok': True, 'items': items}
for raw in sys.stdin.buffer:
    request = json.loads(raw)
    # Leaving at once answers the shutdown line as well as a reply would.
    if request.get('command') == 'shutdown':
        break
    if not os.path.exists(MARKER):
        open(MARKER, 'w').close()
        time.sleep(300)
    sys.stdout.write(json.dumps(bodies(request.get('file_paths') or [])) + '\n')
    sys.stdout.flush()
)PY";

// A message whose body could not be read in time because the machine was
// busy is not recorded as indexed: its location is said to be still indexed,
// and the next load reads the body and finds it.
TEST(LibrarySearchCoverage, ABodyNotReadInTimeOnABusyMachineIsIndexedByTheNextLoad)
{
    UnindexedWorld world;
    ASSERT_TRUE(world.load());
    const QString root = world.environment.folder(QStringLiteral("busy"));
    const ArchivedEmailRecord record = ArchiveStateTests::record("mid:c@x", "2024/c.eml");
    ArchiveStateTests::writeArchive(root, {record}, created.addDays(1), false);
    Fixtures::writeFile(root + QStringLiteral("/2024/c.eml"),
                        "From: bob@example.com\r\nSubject: field\r\n\r\nokapi seen\r\n");
    FakeWorker worker(QString {});
    {
        QFile script(worker.scriptPath());
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("MARKER = "
                     + QByteArray::fromStdString(nlohmann::json(worker.pathFor("slept").toStdString()).dump()) + "\n"
                     + busyMachineWorker);
    }
    world.unindexedSeen.clear();
    world.store->setKnownRoots({world.root, root});
    ASSERT_TRUE(world.load());
    EXPECT_EQ(world.unindexedSeen, (QList<QStringList> {{root}}));
    EXPECT_EQ(world.store->unindexedLocations(), QStringList {root}) << "still said once the rebuild has ended";
    // The body's word; the record's own fields ("Subject mid:c@x") are not
    // searchable yet either, as the location is said to be still indexed.
    EXPECT_EQ(world.search(QStringLiteral("okapi")), QSet<QString>());
    EXPECT_EQ(world.search(QStringLiteral("zebra")), QSet<QString> {QStringLiteral("mid:a@x")});

    ASSERT_TRUE(world.load());
    EXPECT_TRUE(world.store->unindexedLocations().isEmpty());
    EXPECT_EQ(world.search(QStringLiteral("okapi")), QSet<QString> {QStringLiteral("mid:c@x")});
}

// A location forgotten and found again starts without its database (pruned
// when it was forgotten): it is indexed again.
TEST(LibrarySearchCoverage, ALocationForgottenAndChosenAgainIsSearchedAgain)
{
    UnindexedWorld world;
    ASSERT_TRUE(world.load());
    ASSERT_EQ(world.search(QStringLiteral("zebra")), QSet<QString> {QStringLiteral("mid:a@x")});

    // The state object stops remembering it as the store is told.
    world.store->setKnownRoots({});
    world.store->forgetLocation(world.root);
    ASSERT_TRUE(StateTests::settleStore(*world.store));
    ASSERT_TRUE(world.store->archivedEntries().isEmpty());
    EXPECT_FALSE(QFile::exists(MailSearchIndex::databasePath(world.root))) << "pruned when it was forgotten";

    world.unindexedSeen.clear();
    world.store->setKnownRoots({world.root});
    ASSERT_TRUE(world.load());
    ASSERT_EQ(world.store->archivedEntries().size(), 2);
    EXPECT_EQ(world.unindexedSeen, (QList<QStringList> {{world.root}, {}}));
    EXPECT_EQ(world.search(QStringLiteral("zebra")), QSet<QString> {QStringLiteral("mid:a@x")});
    EXPECT_EQ(world.search(QStringLiteral("giraffe")), QSet<QString> {QStringLiteral("mid:b@x")});
}

// A search database that is no longer one (cut short, overwritten, a folder
// at its name) is set aside, not read as "nothing found": the next load makes
// it again from the copies, says the location is being indexed meanwhile, and
// a search then finds what it found before.
TEST(LibrarySearchCoverage, ALocationWhoseSearchDatabaseWasDamagedFindsWhatItFoundBefore)
{
    struct Case {
        const char* name;
        std::function<bool(const QString& path)> damage;
    };
    const Case cases[] = {
        {"cut to half its size",
         [](const QString& path) {
             QFile file(path);
             return file.resize(file.size() / 2);
         }},
        {"100 KB of random bytes",
         [](const QString& path) {
             QByteArray bytes(100 * 1024, '\0');
             for (char& byte : bytes)
                 byte = char(QRandomGenerator::global()->generate() & 0xff);
             QFile file(path);
             return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
         }},
        {"a folder at its name", [](const QString& path) { return QFile::remove(path) && QDir().mkpath(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnindexedWorld world;
        ASSERT_TRUE(world.load());
        ASSERT_EQ(world.search(QStringLiteral("zebra")), QSet<QString> {QStringLiteral("mid:a@x")});
        world.restart();
        const QString path = MailSearchIndex::databasePath(world.root);
        ASSERT_TRUE(QFileInfo(path).isFile());
        ASSERT_TRUE(c.damage(path));

        ASSERT_TRUE(world.load());
        EXPECT_EQ(world.unindexedSeen, (QList<QStringList> {{world.root}, {}})) << "said while it is made again";
        EXPECT_EQ(world.search(QStringLiteral("zebra")), QSet<QString> {QStringLiteral("mid:a@x")});
        EXPECT_EQ(world.search(QStringLiteral("giraffe")), QSet<QString> {QStringLiteral("mid:b@x")});
        const QFileInfo database(path);
        EXPECT_EQ(QDir(database.path())
                      .entryList({database.fileName() + QStringLiteral(".damaged-*")},
                                 QDir::AllEntries | QDir::NoDotAndDotDot)
                      .size(),
                  1)
            << "set aside beside it";
    }
}

namespace {

// Played by root to be a user a file's mode holds for: "nobody".
constexpr uid_t userFileModesHoldFor = 65534;

// What stands beside the database under a set-aside name, with its bytes;
// the log and shared memory that went with it are left out.
QMap<QString, QByteArray> setAsideBeside(const QString& databasePath)
{
    QMap<QString, QByteArray> found;
    const QFileInfo database(databasePath);
    for (const QFileInfo& entry : QDir(database.path())
                                      .entryInfoList({database.fileName() + QStringLiteral(".damaged-*")},
                                                     QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (entry.fileName().endsWith(QLatin1String("-wal")) || entry.fileName().endsWith(QLatin1String("-shm")))
            continue;
        QFile file(entry.filePath());
        found.insert(entry.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unread>"));
    }
    return found;
}

} // namespace

namespace {

// How the child below leaves the search database, named to it by this variable.
constexpr char databaseLeftVariable[] = "TARNWICK_TEST_SEARCH_DATABASE_LEFT";
// Which of its files it leaves so: "main" (the database), "short" (the
// short-query file beside it), "-wal" or "-shm" (the database's log or shared
// memory, as a run that ended without closing leaves them).
constexpr char fileLeftVariable[] = "TARNWICK_TEST_SEARCH_FILE_LEFT";

// Another user than the one played, who owns a file left as theirs.
constexpr uid_t anotherUser = 65533;

// Runs `work` as root again for a moment: the child keeps root as its saved
// user for this alone.
template <typename Work>
void asRoot(Work work)
{
    ASSERT_EQ(::seteuid(0), 0);
    work();
    ASSERT_EQ(::seteuid(userFileModesHoldFor), 0);
}

} // namespace

// The half of the test below that runs in a process of its own: as a user for
// whom a file's mode holds (root gives itself up for "nobody" first, keeping
// itself only as the saved user; the folders it then makes are that user's
// own), a search database the user may no longer write (mode 0444) or not
// open at all (mode 000, or another user's), or whose log or shared memory
// the user cannot open, in a folder the user writes, is set aside whole and
// made again, and the next load indexes the copies into it. A short-query
// file the user cannot open goes and is made again beside the database,
// which keeps its rows.
TEST(LibrarySearchCoverage, DISABLED_AsAUserADatabaseItCannotWriteIsSetAsideAndSearchedAgain)
{
    const QString left = qEnvironmentVariable(databaseLeftVariable, QStringLiteral("0444"));
    const QString which = qEnvironmentVariable(fileLeftVariable, QStringLiteral("main"));
    if (::geteuid() == 0) {
        // The application folder this process's main() made stays its own to remove.
        const QByteArray appSupport = QFile::encodeName(Platform::applicationSupportDirectory(false));
        ASSERT_EQ(::chown(appSupport.constData(), userFileModesHoldFor, userFileModesHoldFor), 0);
        ASSERT_EQ(::setgroups(0, nullptr), 0);
        ASSERT_EQ(::setresgid(userFileModesHoldFor, userFileModesHoldFor, userFileModesHoldFor), 0);
        ASSERT_EQ(::setresuid(userFileModesHoldFor, userFileModesHoldFor, 0), 0);
    }
    ASSERT_NE(::geteuid(), 0u);
    UnindexedWorld world;
    ASSERT_TRUE(world.load());
    ASSERT_EQ(world.search(QStringLiteral("zebra")), QSet<QString> {QStringLiteral("mid:a@x")});
    world.restart();
    const QString path = MailSearchIndex::databasePath(world.root);
    QString target = path;
    if (which == QLatin1String("short"))
        target = MailSearchIndex::shortIndexPath(world.root);
    else if (which != QLatin1String("main"))
        target = path + which;
    const QByteArray native = QFile::encodeName(target);
    QFile database(path);
    ASSERT_TRUE(database.open(QIODevice::ReadOnly));
    const QByteArray original = database.readAll();
    database.close();
    ASSERT_FALSE(original.isEmpty());
    // The last connection's close took the log and shared memory with it:
    // what a run that ended without closing leaves is put there.
    if (!QFileInfo::exists(target)) {
        QFile made(target);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    if (left == QLatin1String("other")) {
        asRoot([&] {
            ASSERT_EQ(::chown(native.constData(), anotherUser, anotherUser), 0);
            ASSERT_EQ(::chmod(native.constData(), 0600), 0);
        });
        ASSERT_EQ(::access(native.constData(), R_OK), -1) << "the user can still read it";
    } else {
        ASSERT_EQ(::chmod(native.constData(), mode_t(left.toUInt(nullptr, 8))), 0);
        ASSERT_NE(::access(native.constData(), W_OK), 0) << "the user can still write it";
    }

    ASSERT_TRUE(world.load());
    EXPECT_EQ(world.search(QStringLiteral("zebra")), QSet<QString> {QStringLiteral("mid:a@x")});
    EXPECT_EQ(world.search(QStringLiteral("giraffe")), QSet<QString> {QStringLiteral("mid:b@x")});
    // Two letters: the short-query file's own search.
    EXPECT_EQ(world.search(QStringLiteral("ze")), QSet<QString> {QStringLiteral("mid:a@x")});
    QMap<QString, QByteArray> aside;
    asRoot([&] { aside = setAsideBeside(path); });
    if (which == QLatin1String("short")) {
        EXPECT_TRUE(aside.isEmpty()) << "the database keeps its rows: "
                                     << qPrintable(QStringList(aside.keys()).join(u','));
        EXPECT_EQ(::access(native.constData(), R_OK | W_OK), 0) << "made again where the user writes it";
        return;
    }
    EXPECT_EQ(world.unindexedSeen, (QList<QStringList> {{world.root}, {}})) << "said while it is made again";
    ASSERT_EQ(aside.size(), 1) << qPrintable(QStringList(aside.keys()).join(u','));
    EXPECT_EQ(aside.first(), original) << "set aside whole";
    EXPECT_EQ(::access(QFile::encodeName(path).constData(), W_OK), 0) << "made again where the user writes it";
}

// Tests run as root, who may open any file: the cases of a database the user
// cannot write, or cannot open at all, and of its companions the user cannot
// open, are made real in a process that plays another user.
TEST(LibrarySearchCoverage, ASearchDatabaseTheUserCannotWriteIsSetAsideAndSearchedAgain)
{
    struct Case {
        const char* name;
        const char* file;
        const char* left;
    };
    const Case cases[] = {
        {"read only (mode 0444)", "main", "0444"},
        {"no access at all (mode 000)", "main", "0000"},
        {"another user's (mode 0600)", "main", "other"},
        {"a short-query file of no access at all (mode 000)", "short", "0000"},
        {"a short-query file of another user", "short", "other"},
        {"a log of another user", "-wal", "other"},
        {"a shared memory of no access at all (mode 000)", "-shm", "0000"},
        {"a shared memory of another user", "-shm", "other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(databaseLeftVariable), QString::fromLatin1(c.left));
        environment.insert(QString::fromLatin1(fileLeftVariable), QString::fromLatin1(c.file));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=LibrarySearchCoverage."
                                    "DISABLED_AsAUserADatabaseItCannotWriteIsSetAsideAndSearchedAgain")});
        const Fixtures::ChildTestRun run = Fixtures::finishChildTest(child, 120000);
        ASSERT_TRUE(run.ended) << "the child did not end";
        EXPECT_TRUE(run.passed) << qPrintable(run.output);
    }
}

TEST(LibrarySearchCoverage, AnEmptySearchSaysWhichLocationsAreStillIndexed)
{
    const QList<ArchiveLocation> locations {
        {QStringLiteral("/media/u/Backup"), QStringLiteral("U 盘备份"), ArchiveLocation::Kind::removable, true, 3},
        {QStringLiteral("/home/u/归档"), QStringLiteral("本机归档"), ArchiveLocation::Kind::local, true, 5}};
    struct Case {
        const char* name;
        QStringList unindexed;
        std::optional<QString> locationFilter;
        QStringList names;
    };
    const Case cases[] = {
        {"every location indexed", {}, std::nullopt, {}},
        {"one still indexed", {QStringLiteral("/media/u/Backup")}, std::nullopt, {QStringLiteral("U 盘备份")}},
        {"two, in their order",
         {QStringLiteral("/home/u/归档"), QStringLiteral("/media/u/Backup")},
         std::nullopt,
         {QStringLiteral("本机归档"), QStringLiteral("U 盘备份")}},
        {"the filter shows another", {QStringLiteral("/media/u/Backup")}, QStringLiteral("/home/u/归档"), {}},
        {"the filter shows it",
         {QStringLiteral("/media/u/Backup")},
         QStringLiteral("/media/u/Backup"),
         {QStringLiteral("U 盘备份")}},
        {"a root no location names", {QStringLiteral("/srv/mail/old/")}, std::nullopt, {QStringLiteral("old")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryFilters filters;
        filters.location = c.locationFilter;
        EXPECT_EQ(LibraryList::indexingLocationNames(c.unindexed, locations, filters), c.names);
    }

    const LibraryList::EmptySearchAnswer none = LibraryList::emptySearchAnswer(QStringLiteral(" linux "), {});
    EXPECT_FALSE(none.indexing);
    EXPECT_EQ(none.title, QStringLiteral("没有找到匹配的邮件"));
    EXPECT_EQ(none.text, QStringLiteral("没有已归档邮件包含“linux”。换个关键词试试，或清除搜索。"));

    const LibraryList::EmptySearchAnswer one
        = LibraryList::emptySearchAnswer(QStringLiteral("linux"), {QStringLiteral("U 盘备份")});
    EXPECT_TRUE(one.indexing);
    EXPECT_EQ(one.title, QStringLiteral("还在建立搜索索引"));
    EXPECT_EQ(one.text,
              QStringLiteral("“U 盘备份”的邮件还在建立搜索索引，暂时搜不到其中的内容。建好后会自动再搜一次“linux”。"));

    const LibraryList::EmptySearchAnswer two = LibraryList::emptySearchAnswer(
        QStringLiteral("工作"), {QStringLiteral("本机归档"), QStringLiteral("U 盘备份")});
    EXPECT_EQ(two.text,
              QStringLiteral(
                  "“本机归档”、“U 盘备份”的邮件还在建立搜索索引，暂时搜不到其中的内容。建好后会自动再搜一次“工作”。"));
}
