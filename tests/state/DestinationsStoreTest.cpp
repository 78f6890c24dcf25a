// The destinations store on its own: what it signals, what forgetting a root
// changes, and what a drive coming or going announces.
#include "StateTestSupport.h"

#include "platform/Preferences.h"
#include "platform/Tasks.h"
#include "state/ArchiveRoots.h"
#include "state/RememberedRoots.h"
#include "state/destinations/DestinationsStore.h"
#include "support/HungFolder.h"
#include "support/HungVolumes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <unistd.h>

namespace {

struct DestinationsWorld {
    QTemporaryDir home;
    Platform::InMemoryPreferences preferences;

    ~DestinationsWorld() { Tasks::userPool().waitForDone(); }

    DestinationsStore::Setup setup() { return {home.path(), &preferences, 0}; }
    QString folder(const QString& name) const
    {
        const QString path = home.path() + u'/' + name;
        QDir().mkpath(path);
        return path;
    }
};

ArchiveLocation location(const QString& root, bool connected)
{
    ArchiveLocation location;
    location.rootPath = root;
    location.displayName = QDir(root).dirName();
    location.isConnected = connected;
    location.count = 1;
    return location;
}

// At least `count` threads in the pool the looks run on, for as long as it
// lives: a look queued behind others that wait on a drive has not reached
// the drive itself.
class LookThreads {
public:
    explicit LookThreads(int count)
        : m_before(Tasks::utilityPool().maxThreadCount())
    {
        Tasks::utilityPool().setMaxThreadCount(std::max(m_before, count));
    }
    ~LookThreads() { Tasks::utilityPool().setMaxThreadCount(m_before); }
    LookThreads(const LookThreads&) = delete;
    LookThreads& operator=(const LookThreads&) = delete;

private:
    const int m_before;
};

// Were the application to end while the looks wait on the drive, it would not
// wait for them: the pools are settled as far as they can be as soon as all
// that still runs only waits for a drive. A look that asked the drive without
// saying so (or left other work running) would hold the end until the limit.
// The limit is generous: on a busy machine a look on the upkeep pool may need
// seconds to reach its drive, and until then the end rightly waits for it.
void expectEndNotToWaitForTheLooks()
{
    EXPECT_EQ(Tasks::settle(Fixtures::jobsAnswerWithinMs), Tasks::Settled::drivesNotAnswering)
        << "0: every task ended, 2: other work still ran at the limit";
}

} // namespace

TEST(DestinationsStore, SignalsTheDestinationOnlyWhenItChangedAndAnnouncesItsFolder)
{
    DestinationsWorld world;
    DestinationsStore store(world.setup());
    QSignalSpy destination(&store, &DestinationsStore::transferDestinationURLChanged);
    QSignalSpy ready(&store, &DestinationsStore::destinationFolderReady);
    const QString path = world.home.path() + QStringLiteral("/new/archive");

    store.setTransferDestination(path);
    ASSERT_TRUE(StateTests::settleStore(store));
    EXPECT_EQ(destination.count(), 1);
    EXPECT_EQ(ready.count(), 1);
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_TRUE(store.knownRoots().contains(QDir(path).canonicalPath()) || store.knownRoots().contains(path));

    // The same folder chosen again: its folder is announced again, the value is not.
    store.setTransferDestination(path);
    ASSERT_TRUE(StateTests::settleStore(store));
    EXPECT_EQ(destination.count(), 1);
    EXPECT_EQ(ready.count(), 2);

    // A second store restores it from the preferences.
    DestinationsStore again(world.setup());
    again.restoreTransferDestination();
    EXPECT_EQ(again.transferDestinationURL(), std::optional<QString>(path));
}

TEST(DestinationsStore, SignalsTheRememberedRootsOnlyWhenTheyChangedOnEveryPath)
{
    DestinationsWorld world;
    DestinationsStore store(world.setup());
    const QString first = world.folder(QStringLiteral("first"));
    const QString second = world.folder(QStringLiteral("second"));
    const QString third = world.folder(QStringLiteral("third"));
    CorvaneConfigBackup backup;
    backup.knownLocationRoots = {third};

    // After each change: the published roots are the preferences' and hold
    // (or no longer hold) the root the change was about.
    const auto holds = [&](const QString& root, bool remembered) {
        return [&store, &world, root, remembered] {
            EXPECT_EQ(store.knownRoots(), RememberedRoots::knownLocationRoots(&world.preferences));
            EXPECT_EQ(store.knownRoots().contains(ArchiveRoots::canonicalPath(root)), remembered);
        };
    };
    const StateTests::SignalledWrite<DestinationsStore> paths[] = {
        {"a location remembered", [&] { store.rememberLocation(first); }, &DestinationsStore::knownRootsChanged,
         holds(first, true)},
        {"the roots a load found", [&] { store.setKnownRoots({first, second}); }, &DestinationsStore::knownRootsChanged,
         holds(second, true)},
        {"a root forgotten", [&] { store.forgetRoot(first); }, &DestinationsStore::knownRootsChanged, holds(first, false)},
        {"a backup's roots adopted", [&] { (void)store.applyConfigBackup(backup); }, &DestinationsStore::knownRootsChanged,
         holds(third, true)},
        {"a root written around the store", [&] {
             RememberedRoots::setKnownLocationRoots({second}, &world.preferences);
             store.refreshKnownRoots();
         }, &DestinationsStore::knownRootsChanged, holds(third, false)},
    };
    StateTests::expectEachWriteSignalledOnce(store, paths);
}

TEST(DestinationsStore, ForgettingTheDestinationsRootLeavesNoDestination)
{
    DestinationsWorld world;
    DestinationsStore store(world.setup());
    const QString kept = world.folder("kept");
    const QString gone = world.folder("gone");
    store.rememberLocation(kept);
    store.setTransferDestination(gone);
    ASSERT_TRUE(StateTests::settleStore(store));
    QSignalSpy destination(&store, &DestinationsStore::transferDestinationURLChanged);

    store.forgetRoot(kept);
    EXPECT_EQ(store.transferDestinationURL(), std::optional<QString>(gone));
    EXPECT_EQ(destination.count(), 0);

    store.forgetRoot(gone);
    EXPECT_FALSE(store.transferDestinationURL());
    EXPECT_EQ(destination.count(), 1);
    EXPECT_TRUE(store.knownRoots().isEmpty());
    EXPECT_FALSE(RememberedRoots::string(RememberedRoots::transferDestinationKey, &world.preferences));
    EXPECT_TRUE(RememberedRoots::isForgottenLocation(gone, &world.preferences));
}

TEST(DestinationsStore, ConnectionStatesAreSignalledOnlyWhenOneFlipped)
{
    DestinationsWorld world;
    DestinationsStore store(world.setup());
    const QString present = world.folder("present");
    const QList<ArchiveLocation> listed{location(present, false)};
    QSignalSpy locations(&store, &DestinationsStore::archiveLocationsChanged);
    QSignalSpy refreshed(&store, &DestinationsStore::connectionStatesRefreshed);
    QSignalSpy mounted(&store, &DestinationsStore::driveMounted);

    store.setArchiveLocations(listed);
    store.setArchiveLocations(listed);
    EXPECT_EQ(locations.count(), 1);

    // The folder is there: the location flips to connected, once (looked
    // at on the pool).
    store.volumeUnmounted();
    ASSERT_TRUE(StateTests::settleStore(store));
    ASSERT_EQ(store.archiveLocations().size(), 1);
    EXPECT_TRUE(store.archiveLocations()[0].isConnected);
    EXPECT_EQ(locations.count(), 2);
    EXPECT_EQ(refreshed.count(), 1);
    EXPECT_EQ(mounted.count(), 0);

    // Nothing flipped: no change is signalled, and a mount still asks for a load.
    store.volumeMounted();
    ASSERT_TRUE(StateTests::settleStore(store));
    EXPECT_EQ(locations.count(), 2);
    EXPECT_EQ(refreshed.count(), 1);
    EXPECT_EQ(mounted.count(), 1);
    ASSERT_TRUE(store.location(present));
    EXPECT_FALSE(store.location(world.home.path() + QStringLiteral("/elsewhere")));
}

// A drive comes or goes while a location's drive does not answer (the real
// file calls on it wait): the connection states are looked at on the pool,
// the window's thread asks that drive nothing, and the states follow once it
// answers.
TEST(DestinationsStore, ConnectionStatesAreLookedAtOffTheWindowsThread)
{
    DestinationsWorld world;
    DestinationsStore store(world.setup());
    const QString hung = world.folder("hung");
    store.setArchiveLocations({location(hung, false)});
    ASSERT_TRUE(StateTests::settleStore(store));
    QSignalSpy refreshed(&store, &DestinationsStore::connectionStatesRefreshed);

    // Three looks wait on the drive at once (the connections', and the
    // folders' for each drive event): each has a thread, however few
    // processors the machine has.
    const LookThreads threads(3);
    HungFolder drive(hung);
    store.volumeMounted();
    store.volumeUnmounted();
    ASSERT_TRUE(drive.waitUntilHeld());
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshed.count(), 0);
    EXPECT_FALSE(store.archiveLocations()[0].isConnected);
    EXPECT_TRUE(drive.windowThreadQuestions().isEmpty()) << drive.windowThreadQuestions().join(u',').toStdString();
    expectEndNotToWaitForTheLooks();

    drive.release();
    ASSERT_TRUE(StateTests::settleUntil([&] { return refreshed.count() >= 1 && store.runningJobCount() == 0; }));
    EXPECT_EQ(refreshed.count(), 1);
    EXPECT_TRUE(store.archiveLocations()[0].isConnected);
    EXPECT_TRUE(drive.windowThreadQuestions().isEmpty()) << drive.windowThreadQuestions().join(u',').toStdString();
}

// What the window says of the destination and the locations' folders is
// looked at on a pool: while the look waits on a hung mount, every read on
// the window's thread answers at once; each value is signalled once per real
// change, and a look that finds nothing new signals nothing.
TEST(DestinationsStore, FolderStatesAreLookedAtOffTheWindowsThreadAndSignalledOnlyWhenTheyChange)
{
    DestinationsWorld world;
    const QString mount = world.folder(QStringLiteral("nas"));
    const QString destination = world.folder(QStringLiteral("nas/archive"));
    const QString gone = world.home.path() + QStringLiteral("/gone");
    HungVolumes hung(mount);
    DestinationsStore store(world.setup());
    QSignalSpy status(&store, &DestinationsStore::destinationStatusChanged);
    QSignalSpy presence(&store, &DestinationsStore::rootPresenceChanged);
    world.preferences.setValue(QLatin1String(RememberedRoots::transferDestinationKey), destination);
    store.restoreTransferDestination();
    store.setArchiveLocations({location(destination, true), location(gone, false)});
    ASSERT_TRUE(hung.waitUntilHeld());

    EXPECT_TRUE(store.destinationConnected());
    EXPECT_EQ(store.destinationFilesystemName(), std::nullopt);
    EXPECT_EQ(store.rootPresent(destination), std::nullopt);
    EXPECT_EQ(status.count(), 0);
    EXPECT_TRUE(hung.windowThreadQuestions().isEmpty()) << hung.windowThreadQuestions().join(u',').toStdString();
    expectEndNotToWaitForTheLooks();

    hung.release();
    ASSERT_TRUE(StateTests::settleStore(store));
    ArchiveDestination::Status seen;
    seen.filesystemName = QStringLiteral("NFS");
    seen.onInternalDisk = true;
    EXPECT_EQ(store.destinationStatus(), seen);
    EXPECT_EQ(store.rootPresent(destination), std::optional<bool>(true));
    EXPECT_EQ(store.rootPresent(gone), std::optional<bool>(false));
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(presence.count(), 1);

    // Looked at again with nothing changed: nothing is signalled.
    store.refreshFolderStates();
    ASSERT_TRUE(StateTests::settleStore(store));
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(presence.count(), 1);

    // The folder goes: the destination is not connected, of no disk, and its root absent.
    ASSERT_TRUE(QDir(destination).removeRecursively());
    store.refreshFolderStates();
    ASSERT_TRUE(StateTests::settleStore(store));
    EXPECT_EQ(store.destinationStatus(), ArchiveDestination::Status {.connected = false});
    EXPECT_EQ(store.rootPresent(destination), std::optional<bool>(false));
    EXPECT_EQ(status.count(), 2);
    EXPECT_EQ(presence.count(), 2);
    EXPECT_TRUE(hung.windowThreadQuestions().isEmpty()) << hung.windowThreadQuestions().join(u',').toStdString();
}

namespace {

// The export's answer, once the store delivered it on the window's thread.
std::optional<std::optional<QString>> exportedTo(DestinationsStore& store, const QString& path,
                                                 const CorvaneConfigBackup& backup)
{
    std::optional<std::optional<QString>> answer;
    if (!store.exportConfigBackup(path, backup, [&](const std::optional<QString>& error) { answer = error; }))
        return std::nullopt;
    StateTests::settleUntil([&] { return answer.has_value(); });
    return answer;
}

std::optional<ConfigurationBackups::FileRead> readFrom(DestinationsStore& store, const QString& path)
{
    std::optional<ConfigurationBackups::FileRead> answer;
    store.readConfigBackupFile(path, [&](const ConfigurationBackups::FileRead& read) { answer = read; });
    StateTests::settleUntil([&] { return answer.has_value(); });
    return answer;
}

} // namespace

// The export and import commands' file goes through the store: what it
// writes it reads back whole, a write it cannot make says why in Chinese, and
// a file that holds no backup is told apart from one that cannot be read.
// Both answer on the window's thread once the pool has asked the drive.
TEST(DestinationsStore, ExportsAndReadsTheConfigurationBackupFile)
{
    DestinationsWorld world;
    DestinationsStore store(world.setup());
    const QString root = world.folder(QStringLiteral("archive"));
    store.setKnownRoots({root});
    const QDateTime now(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const CorvaneConfigBackup backup = store.configBackup(
        {{QStringLiteral("imap://a"), QStringLiteral("imap://b")}}, {QStringLiteral("imap://a")}, now);
    EXPECT_EQ(backup.knownLocationRoots, QStringList{root});
    EXPECT_EQ(backup.exportedAt, now);

    const QString file = world.home.path() + QStringLiteral("/设置备份.json");
    EXPECT_EQ(exportedTo(store, file, backup), std::optional<std::optional<QString>>(std::in_place));
    const std::optional<ConfigurationBackups::FileRead> read = readFrom(store, file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->problem, std::nullopt);
    ASSERT_TRUE(read->backup);
    EXPECT_EQ(*read->backup, backup);

    // A folder where the file should go: nothing written, a reason given.
    const QString folder = world.folder(QStringLiteral("a folder"));
    const std::optional<std::optional<QString>> refused = exportedTo(store, folder, backup);
    ASSERT_TRUE(refused);
    ASSERT_TRUE(*refused);
    EXPECT_FALSE((*refused)->isEmpty());
    EXPECT_TRUE(QFileInfo(folder).isDir());

    struct Case {
        const char* name;
        QString path;
        ConfigurationBackups::FileProblem problem;
    };
    const QString damaged = world.home.path() + QStringLiteral("/damaged.json");
    {
        QFile out(damaged);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("{\"version\": ");
    }
    const Case cases[] = {
        {"missing file", world.home.path() + QStringLiteral("/none.json"), ConfigurationBackups::FileProblem::unreadable},
        {"a folder", folder, ConfigurationBackups::FileProblem::unreadable},
        {"not a backup", damaged, ConfigurationBackups::FileProblem::damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ConfigurationBackups::FileRead> bad = readFrom(store, c.path);
        ASSERT_TRUE(bad);
        EXPECT_FALSE(bad->backup);
        EXPECT_EQ(bad->problem, c.problem);
    }
}

// A second export of a file still being written starts no second write
// beside it: the first one's answer is the only one, and once it came the
// file can be exported again. Another file is written meanwhile.
TEST(DestinationsStore, AFileBeingExportedIsNotWrittenTwiceAtOnce)
{
    DestinationsWorld world;
    DestinationsStore store(world.setup());
    const CorvaneConfigBackup backup = store.configBackup({}, {}, QDateTime(QDate(2025, 1, 2), QTime(3, 4), Qt::UTC));
    const QString file = world.home.path() + QStringLiteral("/备份.twkbackup");
    const QString other = world.home.path() + QStringLiteral("/另一份.twkbackup");
    QStringList answers;
    const auto answer = [&](const QString& name) {
        return [&answers, name](const std::optional<QString>& error) { answers << name + (error ? "!" : ""); };
    };
    // Nothing is answered before the window's thread turns again: the first
    // export is under way for the next two requests.
    ASSERT_TRUE(store.exportConfigBackup(file, backup, answer("first")));
    EXPECT_TRUE(store.configBackupExportPending(file));
    EXPECT_TRUE(store.configBackupExportPending(world.home.path() + QStringLiteral("/./备份.twkbackup")));
    EXPECT_FALSE(
        store.exportConfigBackup(world.home.path() + QStringLiteral("//备份.twkbackup"), backup, answer("again")));
    EXPECT_TRUE(store.exportConfigBackup(other, backup, answer("other")));
    ASSERT_TRUE(StateTests::settleUntil([&] { return answers.size() == 2 && store.runningJobCount() == 0; }));
    answers.sort();
    EXPECT_EQ(answers, (QStringList {"first", "other"}));
    EXPECT_FALSE(store.configBackupExportPending(file));
    EXPECT_TRUE(QFileInfo(file).isFile());

    EXPECT_EQ(exportedTo(store, file, backup), std::optional<std::optional<QString>>(std::in_place));
}

namespace {

// Every entry below the folder, with what it is, so that a test sees any
// file or folder made in it.
QStringList everythingIn(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next().mid(folder.size());
    found.sort();
    return found;
}

// The store's answer to a folder chosen as the destination (none: taken;
// else why it was refused), once it came and the store's jobs are done.
std::optional<std::optional<QString>> answerTo(DestinationsStore& store, const QString& path)
{
    std::optional<std::optional<QString>> answer;
    store.setTransferDestination(path, [&](const std::optional<QString>& refusal) { answer = refusal; });
    StateTests::settleUntil([&] { return answer.has_value() && store.runningJobCount() == 0; });
    return answer;
}

} // namespace

// A folder inside the mail store being read, however its path reaches it, is
// refused as the destination with the reason: nothing is published,
// remembered or made. A folder beside the store is taken.
TEST(DestinationsStore, AFolderInsideTheMailStoreIsRefusedAsTheDestination)
{
    DestinationsWorld world;
    const QString home = world.home.path();
    const QString mail = world.folder(QStringLiteral("Library/Mail/V10/MailData"));
    const QString store = home + QStringLiteral("/Library/Mail");
    ASSERT_EQ(::symlink(QFile::encodeName(home).constData(), QFile::encodeName(home + "/home-link").constData()), 0);
    const QStringList before = everythingIn(store);
    const QString reason = QStringLiteral("这个文件夹属于 Mail 的数据目录“%1”。").arg(store);
    struct Case {
        const char* name;
        QString path;
    };
    const Case cases[] = {
        {"the store itself", store},
        {"with a trailing slash", store + QStringLiteral("/")},
        {"beside the version folder", store + QStringLiteral("/Archive")},
        {"a folder of the store", mail},
        {"through a link to the home", home + QStringLiteral("/home-link/Library/Mail/Archive")},
        {"climbing back in", home + QStringLiteral("/Documents/../Library/./Mail//Archive")},
    };
    DestinationsStore destinations(world.setup());
    QSignalSpy changed(&destinations, &DestinationsStore::transferDestinationURLChanged);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::optional<QString>> answer = answerTo(destinations, c.path);
        ASSERT_TRUE(answer.has_value());
        ASSERT_TRUE(answer->has_value());
        EXPECT_TRUE((*answer)->startsWith(reason)) << qPrintable(**answer);
        EXPECT_FALSE(destinations.transferDestinationURL());
        EXPECT_EQ(changed.count(), 0);
        EXPECT_TRUE(destinations.knownRoots().isEmpty());
        EXPECT_FALSE(RememberedRoots::string(RememberedRoots::transferDestinationKey, &world.preferences));
        EXPECT_EQ(everythingIn(store), before) << "nothing made in the store";
    }

    const QString beside = home + QStringLiteral("/Documents/Mail 归档");
    EXPECT_EQ(answerTo(destinations, beside), std::optional<std::optional<QString>>(std::in_place));
    EXPECT_EQ(destinations.transferDestinationURL(), std::optional<QString>(beside));
    EXPECT_EQ(destinations.destinationRefusal(), std::nullopt);
    EXPECT_TRUE(QFileInfo(beside).isDir());
}

// A destination chosen inside the mail store before such a folder was
// refused is shown with the reason it cannot be used once its folder was
// looked at, and the configuration backup written into the archive folders
// goes everywhere but there.
TEST(DestinationsStore, ADestinationRestoredFromInsideTheMailStoreIsNotUsableAndGetsNoBackup)
{
    DestinationsWorld world;
    const QString store = world.folder(QStringLiteral("Library/Mail"));
    const QString inside = world.folder(QStringLiteral("Library/Mail/Archive"));
    const QString outside = world.folder(QStringLiteral("Archive"));
    world.preferences.setValue(QLatin1String(RememberedRoots::transferDestinationKey), inside);
    RememberedRoots::rememberOwnArchiveRoot(outside, &world.preferences);
    RememberedRoots::rememberOwnArchiveRoot(inside, &world.preferences);
    DestinationsStore destinations(world.setup());
    destinations.rememberLocation(outside);
    destinations.restoreTransferDestination();
    ASSERT_TRUE(StateTests::settleStore(destinations));

    EXPECT_EQ(destinations.transferDestinationURL(), std::optional<QString>(inside));
    EXPECT_TRUE(destinations.destinationStatus().insideMailStore);
    ASSERT_TRUE(destinations.destinationRefusal().has_value());
    EXPECT_EQ(*destinations.destinationRefusal(), ArchiveDestination::insideMailStoreText(store));
    EXPECT_TRUE(destinations.destinationRefusal()->contains(store)) << qPrintable(*destinations.destinationRefusal());

    destinations.writeConfigBackup(destinations.configBackup({}, {}, QDateTime::currentDateTimeUtc()));
    Tasks::utilityPool().waitForDone();
    EXPECT_TRUE(QFileInfo::exists(outside + u'/' + QLatin1String(ConfigurationBackups::inFolderFileName)));
    EXPECT_EQ(everythingIn(store), QStringList {QStringLiteral("/Archive")}) << "nothing written into the store";

    // Another folder chosen: usable again.
    ASSERT_EQ(answerTo(destinations, outside), std::optional<std::optional<QString>>(std::in_place));
    EXPECT_FALSE(destinations.destinationStatus().insideMailStore);
    EXPECT_EQ(destinations.destinationRefusal(), std::nullopt);
}

// Why a folder of the mail store is refused, and why a copy there is not
// deleted, call the program as every other sentence of the window does.
TEST(DestinationsStore, TheMailStoreRefusalsCallTheProgramApp)
{
    const QString store = QStringLiteral("/home/someone/Library/Mail");
    const QString texts[]
        = {ArchiveDestination::insideMailStoreText(store), ArchiveDestination::insideMailStoreDeleteText(store)};
    for (const QString& text : texts) {
        EXPECT_TRUE(text.contains(QStringLiteral("“%1”。App 只读取这个目录，从不往里面写入").arg(store)))
            << qPrintable(text);
        EXPECT_FALSE(text.contains(QStringLiteral("Tarnwick"))) << qPrintable(text);
    }
}

// Whether a chosen folder lies inside the mail store asks its drive, which
// may not answer: the question is asked on a pool, the window's thread asks
// the drive nothing and names the folder under check meanwhile, and the
// answer follows once the drive answers: the folder taken, or refused with
// the reason. A check given up takes nothing and answers nothing.
TEST(DestinationsStore, AChosenFolderIsCheckedOffTheWindowsThread)
{
    DestinationsWorld world;
    const QString home = world.home.path();
    const QString store = world.folder(QStringLiteral("Library/Mail"));
    const QString drive = world.folder(QStringLiteral("nas"));
    ASSERT_EQ(::symlink(QFile::encodeName(store).constData(), QFile::encodeName(drive + "/mail-link").constData()), 0);
    struct Case {
        const char* name;
        QString path;
        bool refused;
        bool givenUp = false;
    };
    const Case cases[] = {
        {"a folder on the drive", drive + QStringLiteral("/archive"), false},
        {"the mail store through a link on the drive", drive + QStringLiteral("/mail-link/Archive"), true},
        {"a check given up", drive + QStringLiteral("/given-up"), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DestinationsStore destinations(world.setup());
        QSignalSpy underCheck(&destinations, &DestinationsStore::destinationUnderCheckChanged);
        std::optional<std::optional<QString>> answer;
        HungFolder hung(drive);

        destinations.setTransferDestination(c.path, [&](const std::optional<QString>& refusal) { answer = refusal; });
        ASSERT_TRUE(hung.waitUntilHeld());
        QCoreApplication::processEvents();
        EXPECT_EQ(destinations.destinationUnderCheck(), std::optional<QString>(c.path));
        EXPECT_EQ(underCheck.count(), 1);
        EXPECT_FALSE(answer.has_value());
        EXPECT_FALSE(destinations.transferDestinationURL());
        if (c.givenUp) {
            destinations.cancelDestinationCheck();
            EXPECT_EQ(destinations.destinationUnderCheck(), std::nullopt);
        }
        EXPECT_TRUE(hung.windowThreadQuestions().isEmpty()) << hung.windowThreadQuestions().join(u',').toStdString();

        hung.release();
        ASSERT_TRUE(StateTests::settleUntil(
            [&] { return (answer.has_value() || c.givenUp) && destinations.runningJobCount() == 0; }));
        EXPECT_EQ(destinations.destinationUnderCheck(), std::nullopt);
        EXPECT_EQ(underCheck.count(), 2);
        EXPECT_TRUE(hung.windowThreadQuestions().isEmpty()) << hung.windowThreadQuestions().join(u',').toStdString();
        if (c.givenUp) {
            EXPECT_FALSE(answer.has_value());
            EXPECT_FALSE(destinations.transferDestinationURL());
            EXPECT_FALSE(QFileInfo::exists(c.path)) << "nothing made for a check given up";
        } else if (c.refused) {
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(*answer, std::optional<QString>(ArchiveDestination::insideMailStoreText(store)));
            EXPECT_FALSE(destinations.transferDestinationURL());
        } else {
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(*answer, std::nullopt);
            EXPECT_EQ(destinations.transferDestinationURL(), std::optional<QString>(c.path));
            EXPECT_TRUE(QFileInfo(c.path).isDir());
        }
    }
}
