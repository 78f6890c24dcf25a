#include "platform/Paths.h"
#include "platform/EarlierVersionFiles.h"
#include "support/FolderListing.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

TEST(Paths, HomeOverrideMovesTheMailFolder)
{
    QTemporaryDir home;
    Platform::setHomeDirectoryOverride(home.path());
    EXPECT_EQ(Platform::homeDirectory(), home.path());
    EXPECT_EQ(Platform::realUserHomeDirectory(), home.path());
    EXPECT_EQ(Platform::mailDirectory(), home.path() + "/Library/Mail");
    Platform::setHomeDirectoryOverride({});
    EXPECT_NE(Platform::homeDirectory(), home.path());
}

TEST(Paths, ApplicationSupportIsCreatedPrivateOnlyWhenAsked)
{
    QTemporaryDir root;
    const QString folder = root.path() + "/nested/support";
    Platform::setApplicationSupportOverride(folder);
    EXPECT_EQ(Platform::applicationSupportDirectory(false), folder);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(Platform::applicationSupportDirectory(true), folder);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    Platform::setApplicationSupportOverride({});
}

TEST(Paths, TemporaryFilesAreNewPrivateAndDistinct)
{
    const QString first = Platform::createTemporaryFile("brisklet-value-", ".txt");
    const QString second = Platform::createTemporaryFile("brisklet-value-", ".txt");
    ASSERT_FALSE(first.isEmpty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith("brisklet-value-"));
    EXPECT_TRUE(first.endsWith(".txt"));
    EXPECT_EQ(QFileInfo(first).absolutePath(), Platform::privateTemporaryDirectory());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(first).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);
}

// A start removes the private temporary folders its user's earlier processes
// left behind (a crash, a kill), and nothing else: not a folder a living
// process holds, not another user's, not a link, not the runtime folder.
TEST(Paths, AStartRemovesOnlyTheStaleTemporaryFoldersOfItsUser)
{
    QTemporaryDir parent;
    const auto make = [&](const QString& name, const QStringList& files) {
        const QString folder = parent.path() + QLatin1Char('/') + name;
        EXPECT_TRUE(QDir().mkpath(folder));
        for (const QString& file : files) {
            QFile made(folder + QLatin1Char('/') + file);
            EXPECT_TRUE(made.open(QIODevice::WriteOnly));
        }
        return folder;
    };
    const auto age = [](const QString& folder, int days) {
        const QDir dir(folder);
        const time_t when = ::time(nullptr) - days * 24 * 60 * 60;
        const struct timeval times[2] = {{when, 0}, {when, 0}};
        for (const QString& entry : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            ::lutimes(QFile::encodeName(dir.filePath(entry)).constData(), times);
        ::lutimes(QFile::encodeName(folder).constData(), times);
    };
    const QString worker = QStringLiteral("brisklet-worker-0F3C2A51-8B7D-4E2A-9C11-5D6E7F8A9B0C.json");
    const QString lock = QStringLiteral(".tarnwick-lock");

    const QString crashed = make(QStringLiteral("tarnwick-a1B2c3"), {lock, worker});
    const QString running = make(QStringLiteral("tarnwick-d4E5f6"), {lock, worker});
    const int held = ::open(QFile::encodeName(running + QLatin1Char('/') + lock).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const QString oldLegacy = make(QStringLiteral("tarnwick-g7H8i9"), {worker});
    age(oldLegacy, 2);
    const QString freshLegacy = make(QStringLiteral("tarnwick-j0K1l2"), {worker});
    const QString foreignLegacy = make(QStringLiteral("tarnwick-m3N4o5"), {QStringLiteral("tarnwick-vnc-5900")});
    age(foreignLegacy, 2);
    const QString runtime = make(QStringLiteral("tarnwick-100000"), {});
    age(runtime, 2);
    const QString runFolder = make(QStringLiteral("tarnwick-run.p6Q7r8"), {lock});
    const QString elsewhere = make(QStringLiteral("elsewhere"), {lock, worker});
    ASSERT_TRUE(QFile::link(elsewhere, parent.path() + QStringLiteral("/tarnwick-s9T0u1")));
    QString othersFolder;
    if (::geteuid() == 0) {
        othersFolder = make(QStringLiteral("tarnwick-v2W3x4"), {lock});
        ASSERT_EQ(::chown(QFile::encodeName(othersFolder).constData(), 65534, 65534), 0);
    }

    EXPECT_EQ(Platform::removeStaleTemporaryDirectories(parent.path()), 2);

    EXPECT_FALSE(QFileInfo::exists(crashed));
    EXPECT_FALSE(QFileInfo::exists(oldLegacy));
    for (const QString& kept : {running, freshLegacy, foreignLegacy, runtime, runFolder, othersFolder})
        EXPECT_TRUE(kept.isEmpty() || QFileInfo(kept).isDir()) << kept.toStdString();
    EXPECT_TRUE(QFileInfo::exists(running + QLatin1Char('/') + worker));
    EXPECT_TRUE(QFileInfo::exists(elsewhere + QLatin1Char('/') + worker));
    EXPECT_TRUE(QFileInfo(parent.path() + QStringLiteral("/tarnwick-s9T0u1")).isSymLink());
    ::close(held);

    // The process's own folder is held for as long as it lives.
    const QString own = Platform::privateTemporaryDirectory();
    ASSERT_FALSE(own.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(own + QLatin1Char('/') + lock));
    const int ownLock = ::open(QFile::encodeName(own + QLatin1Char('/') + lock).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ownLock, 0);
    EXPECT_NE(::flock(ownLock, LOCK_EX | LOCK_NB), 0);
    ::close(ownLock);
}

#ifndef Q_OS_MACOS
namespace {

// The platform's own folders for the test's time, as a start without
// TARNWICK_APP_SUPPORT finds them (the test run points them elsewhere).
class PlatformFolders {
public:
    explicit PlatformFolders(const QString& mailHome)
        : previous_(Platform::applicationSupportDirectory(false))
    {
        Platform::setApplicationSupportOverride({});
        Platform::setHomeDirectoryOverride(mailHome);
    }
    ~PlatformFolders()
    {
        Platform::setHomeDirectoryOverride({});
        Platform::setApplicationSupportOverride(previous_);
        for (const char* variable : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            if (const QString base = qEnvironmentVariable(variable); QDir::isAbsolutePath(base))
                QDir(base + QStringLiteral("/Tarnwick")).removeRecursively();
        }
    }
    PlatformFolders(const PlatformFolders&) = delete;
    PlatformFolders& operator=(const PlatformFolders&) = delete;

private:
    QString previous_;
};

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The files a later start of the program (a process of its own, reading the
// mail home `home`) opens in `folder` and below one level: their names, the
// folder itself as ".". The start is Paths.DISABLED_AStartOfItsOwn.
QStringList openedByAnotherStart(const QString& home, const QString& folder)
{
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watcher < 0)
        return {QStringLiteral("<no inotify>")};
    // A folder the start may read through a link is watched where it leads.
    (void)::inotify_add_watch(watcher, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS);
    QProcess start;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TW_TEST_START_HOME"), home);
    start.setProcessEnvironment(environment);
    start.start(QString::fromStdString(::testing::internal::GetArgvs()[0]),
                {QStringLiteral("--gtest_filter=Paths.DISABLED_AStartOfItsOwn"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    QStringList opened;
    if (!start.waitForFinished(60000) || start.exitStatus() != QProcess::NormalExit || start.exitCode() != 0)
        opened << QStringLiteral("<the start did not end well: ") + QString::fromLocal8Bit(start.readAll()) + u'>';
    alignas(inotify_event) char events[4096];
    ssize_t length = 0;
    while ((length = ::read(watcher, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            opened << (event->len > 0 ? QFile::decodeName(event->name) : QStringLiteral("."));
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watcher);
    opened.removeDuplicates();
    return opened;
}

} // namespace

// A start of the program as another process makes it, for the mail home the
// test names (nothing when it names none): it resolves its folders and ends.
TEST(Paths, DISABLED_AStartOfItsOwn)
{
    const QString home = qEnvironmentVariable("TW_TEST_START_HOME");
    if (home.isEmpty())
        return;
    Platform::setApplicationSupportOverride({});
    Platform::setHomeDirectoryOverride(home);
    (void)Platform::applicationFolder(false);
}

// The caches, the logs and the attachment cache go to the user's own XDG
// folders (of $HOME, never of the mail home), in one folder per mail home;
// nothing is made inside the mail home, and a missing variable falls back to
// the folder the XDG base directories name.
TEST(Paths, TarnwicksFilesLiveInTheUsersOwnFoldersOnePerMailHome)
{
    QTemporaryDir root;
    const QString first = root.path() + QStringLiteral("/copies/one/mail");
    const QString second = root.path() + QStringLiteral("/copies/two/mail");
    ASSERT_TRUE(QDir().mkpath(first) && QDir().mkpath(second));
    struct Case {
        const char* name;
        const char* variable;
        const char* fallback;
        QString (*folder)(bool);
    };
    const Case cases[] = {
        {"data", "XDG_DATA_HOME", "/.local/share", Platform::applicationFolder},
        {"state", "XDG_STATE_HOME", "/.local/state", Platform::applicationLogFolder},
        {"cache", "XDG_CACHE_HOME", "/.cache", Platform::applicationCacheFolder},
    };
    for (const Case& c : cases) {
        for (const bool variableSet : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (variableSet ? " from its variable" : " without its variable"));
            const QByteArray saved = qgetenv(c.variable);
            if (!variableSet)
                qunsetenv(c.variable);
            const QString base
                = variableSet ? QString::fromLocal8Bit(saved) : QDir::homePath() + QLatin1String(c.fallback);
            QString folders[2];
            for (int i = 0; i < 2; ++i) {
                const PlatformFolders platform(i == 0 ? first : second);
                const QString key = Platform::mailHomeKey();
                EXPECT_TRUE(QRegularExpression(QStringLiteral("^mail-[0-9a-f]{16}$")).match(key).hasMatch())
                    << key.toStdString();
                folders[i] = c.folder(true);
                EXPECT_EQ(folders[i], base + QStringLiteral("/Tarnwick/") + key);
                struct stat info {};
                ASSERT_EQ(::stat(QFile::encodeName(base + QStringLiteral("/Tarnwick")).constData(), &info), 0);
                EXPECT_EQ(info.st_mode & 0777, 0700u);
            }
            EXPECT_NE(folders[0], folders[1]);
            if (!variableSet)
                qputenv(c.variable, saved);
        }
    }
    EXPECT_EQ(Fixtures::folderListing(first), QStringList());
    EXPECT_EQ(Fixtures::folderListing(second), QStringList());
}

// A mail home that an earlier version kept its files in finds its caches again
// the first time: copied out of the mail home, which stays as it was; the
// logs stay behind (each start begins its own).
TEST(Paths, AHomeUsedBeforeFindsItsCachesWithoutAWriteIntoIt)
{
    QTemporaryDir root;
    const QString home = root.path() + QStringLiteral("/copied-store");
    const QString earlier = home + QStringLiteral("/.local/share/Tarnwick");
    writeFile(earlier + QStringLiteral("/last-scan-cache.json"), "scan");
    writeFile(earlier + QStringLiteral("/index-cache/0123abcd.json"), "index");
    writeFile(earlier + QStringLiteral("/performance.log"), "log");
    const QStringList before = Fixtures::folderListing(home);
    const PlatformFolders platform(home);

    const QString folder = Platform::applicationFolder(false);
    EXPECT_EQ(readFile(folder + QStringLiteral("/last-scan-cache.json")), "scan");
    EXPECT_EQ(readFile(folder + QStringLiteral("/index-cache/0123abcd.json")), "index");
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/performance.log")));
    EXPECT_EQ(Fixtures::folderListing(home), before);
}

// The user's own home kept its files loose in "Tarnwick" of the data folder,
// where the homes' own folders are now: they move into the home's folder (the
// logs into the folder of the logs), and another home's folder stays.
TEST(Paths, TheOwnHomesEarlierFilesMoveIntoItsFolder)
{
    const QString parent = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick");
    const QString otherHome = parent + QStringLiteral("/backup-0123456789abcdef");
    writeFile(parent + QStringLiteral("/mail-account-cache.json"), "accounts");
    writeFile(parent + QStringLiteral("/performance.log"), "log");
    writeFile(otherHome + QStringLiteral("/last-scan-cache.json"), "other");
    const PlatformFolders platform(QDir::homePath());

    const QString folder = Platform::applicationFolder(false);
    EXPECT_EQ(readFile(folder + QStringLiteral("/mail-account-cache.json")), "accounts");
    EXPECT_EQ(readFile(Platform::applicationLogFolder(false) + QStringLiteral("/performance.log")), "log");
    EXPECT_EQ(readFile(otherHome + QStringLiteral("/last-scan-cache.json")), "other");
    const QStringList left = QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(left, (QStringList {QStringLiteral("backup-0123456789abcdef"), QFileInfo(folder).fileName()}));
}

// Only what Tarnwick wrote comes out of a mail home's earlier folder, and at
// once: its own regular files, not another file lying there (however large),
// not through a link; what cannot be read is left and named in the log, and
// the home's folder stands afterwards all the same, so no later start tries
// again.
TEST(Paths, AnEarlierFolderGivesOnlyTarnwicksOwnFilesAndIsDoneOnce)
{
    QTemporaryDir root;
    const auto sparseFile = [](const QString& path, qint64 size) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));
    };
    struct Case {
        const char* name;
        std::function<void(const QString& earlier)> plant;
        QStringList copied; // relative to the home's folder, with their bytes "scan"
        QStringList logged; // lines of the log, as they begin
    };
    const qint64 twoGigabytes = qint64(2) << 30;
    const Case cases[] = {
        {"a large file of another program",
         [&](const QString& earlier) {
             writeFile(earlier + QStringLiteral("/last-scan-cache.json"), "scan");
             sparseFile(earlier + QStringLiteral("/backup.tar"), twoGigabytes);
         },
         {QStringLiteral("last-scan-cache.json")},
         {}},
        {"a search database larger than a start copies",
         [&](const QString& earlier) {
             writeFile(earlier + QStringLiteral("/mail-account-cache.json"), "scan");
             sparseFile(earlier + QStringLiteral("/search-0123abcd.sqlite"), twoGigabytes);
             writeFile(earlier + QStringLiteral("/search-0123abcd.sqlite-wal"), "log");
         },
         {QStringLiteral("mail-account-cache.json")},
         {QStringLiteral("search-0123abcd.sqlite: over the size copied at start-up"),
          QStringLiteral("search-0123abcd.sqlite-wal: over the size copied at start-up")}},
        {"files that cannot be read as files",
         [&](const QString& earlier) {
             writeFile(earlier + QStringLiteral("/last-scan-cache.json"), "scan");
             QDir().mkpath(earlier + QStringLiteral("/home-scan-snapshot.json"));
             ASSERT_EQ(
                 ::mkfifo(QFile::encodeName(earlier + QStringLiteral("/mail-account-cache.json")).constData(), 0600),
                 0);
             ASSERT_TRUE(QFile::link(earlier + QStringLiteral("/last-scan-cache.json"),
                                     earlier + QStringLiteral("/archive-library-snapshot.json")));
         },
         {QStringLiteral("last-scan-cache.json")},
         {QStringLiteral("archive-library-snapshot.json: not a regular file"),
          QStringLiteral("home-scan-snapshot.json: not a regular file"),
          QStringLiteral("mail-account-cache.json: not a regular file")}},
        {"a link standing for the earlier folder",
         [&](const QString& earlier) {
             const QString elsewhere = QFileInfo(earlier).absolutePath() + QStringLiteral("/elsewhere");
             writeFile(elsewhere + QStringLiteral("/last-scan-cache.json"), "scan");
             ASSERT_TRUE(QFile::link(elsewhere, earlier));
         },
         {},
         {QStringLiteral(".: a link, not followed")}},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString home = root.path() + QStringLiteral("/store-") + QString::number(++number);
        const QString earlier = home + QStringLiteral("/.local/share/Tarnwick");
        c.plant(earlier);
        const QStringList before = Fixtures::folderListing(home);
        const PlatformFolders platform(home);

        const QString folder = Platform::applicationFolder(false);
        ASSERT_TRUE(QFileInfo(folder).isDir());
        QStringList copied = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        EXPECT_EQ(copied, c.copied);
        for (const QString& name : c.copied)
            EXPECT_EQ(readFile(folder + QLatin1Char('/') + name), "scan");
        // Nothing of another program's, nor a hole filled in.
        qint64 blocks = 0;
        for (const QString& line : Fixtures::folderListing(folder)) {
            struct stat info {};
            if (::lstat(QFile::encodeName(line.section(QLatin1Char(' '), 0, -3)).constData(), &info) == 0)
                blocks += info.st_blocks;
        }
        EXPECT_LT(blocks * 512, qint64(1) << 20);
        const QString log = QString::fromUtf8(
            readFile(Platform::applicationLogFolder(false) + QStringLiteral("/earlier-version-files.log")));
        for (const QString& line : c.logged)
            EXPECT_TRUE(log.contains(QStringLiteral("  ") + line)) << log.toStdString();
        if (c.logged.isEmpty()) {
            EXPECT_EQ(log, QStringLiteral("<missing>"));
        }
        EXPECT_EQ(Fixtures::folderListing(home), before);
        // Done once: a later start does not look into the earlier folder again.
        EXPECT_EQ(openedByAnotherStart(home, earlier), QStringList());
        EXPECT_EQ(Fixtures::folderListing(home), before);
    }
}

// The names are those the stores write.
TEST(Paths, TarnwicksOwnFileNames)
{
    const struct {
        const char* name;
        bool own;
    } cases[] = {
        {"last-scan-cache.json", true},
        {"archive-library-derived-cache.json", true},
        {"search-44bd54d473cd3d44.sqlite", true},
        {"search-44bd54d473cd3d44.sqlite-short-wal", true},
        {"search-44bd54d473cd3d44.sqlite-shm", false},
        {"index-cache/b757da50057c9aa3.json", true},
        {"index-cache/b757da50057c9aa3.json.stamp", true},
        {"index-cache/../last-scan-cache.json", false},
        {"index-cache", false},
        {"performance.log", false},
        {"backup.tar", false},
        {"search-nothex.sqlite", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Platform::isApplicationFileName(QString::fromUtf8(c.name)), c.own) << c.name;
}
#endif
