#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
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
