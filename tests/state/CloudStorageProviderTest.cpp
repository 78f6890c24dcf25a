/*
 * Checks how CloudStorageProvider turns sync folders under a home's Library/CloudStorage, and
 * mounted volumes, into an ordered list of storage places. Each test fills its own Environment
 * with folders, files or volumes, runs the static detection functions on it and compares names,
 * details, icons and paths. Folder detection takes the home path as an argument, while volume
 * detection takes none and sees what the test put into the environment's mounted list.
 */
#include "tests/state/ArchiveStateSupport.h"

#include "state/CloudStorageProvider.h"
#include "support/FixtureKit.h"

#include <gtest/gtest.h>

#include <QDir>

using ArchiveStateTests::Environment;

namespace {

// Joins name and detail with a bar so that one list comparison covers order, name and detail. A
// provider without a detail gets no bar, which keeps "Box" distinct from a provider whose detail
// is present but empty.
QStringList namesOf(const QList<CloudStorageProvider>& providers)
{
    QStringList names;
    for (const auto& provider : providers)
        names << provider.name + (provider.detail ? QStringLiteral("|") + *provider.detail : QString());
    return names;
}

TEST(CloudStorageProvider, ProviderFoldersByNameInCodePointOrderAfterICloud)
{
    Environment env;
    const QString storage = env.home() + QStringLiteral("/Library/CloudStorage");
    // Created out of order on purpose. The sort key is the folder name, not the display name:
    // nutstore-x falls between beta-share and pCloudDrive, so its Chinese name is expected before
    // pCloud. Capitals precede small letters, hence Zeta before beta.
    for (const char* folder : {"Zeta-Sync", "Alpha-Home", "beta-share", "Dropbox", "Box", "OneDrive-Personal", "nutstore-x",
                               "pCloudDrive-me@example.cn"})
        QDir().mkpath(storage + u'/' + QLatin1String(folder));
    Fixtures::writeFile(storage + QStringLiteral("/notes.txt"), "not a folder");

    QList<CloudStorageProvider> providers = CloudStorageProvider::detect(env.home());
    EXPECT_EQ(namesOf(providers), (QStringList {"Alpha|Home", "Box", "Dropbox", "OneDrive|Personal", "Zeta|Sync", "beta|share",
                                                "坚果云|x", "pCloud|me@example.cn"}));
    // For these providers the folder found is also the one to use; Google Drive below is where url
    // and id can differ.
    for (const auto& provider : providers) {
        SCOPED_TRACE(provider.name.toStdString());
        EXPECT_EQ(provider.icon, QStringLiteral("cloud.fill"));
        EXPECT_EQ(provider.url, provider.id);
    }

    // This folder lies outside CloudStorage, yet its entry must come ahead of the sorted ones.
    QDir().mkpath(env.home() + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs"));
    providers = CloudStorageProvider::detect(env.home());
    ASSERT_FALSE(providers.isEmpty());
    EXPECT_EQ(providers.first().name, QStringLiteral("iCloud 云盘"));
    EXPECT_EQ(providers.first().icon, QStringLiteral("icloud.fill"));
    EXPECT_FALSE(providers.first().detail.has_value());
}

TEST(CloudStorageProvider, NothingToDetectGivesNothing)
{
    Environment env;
    EXPECT_TRUE(CloudStorageProvider::detect(env.home()).isEmpty());
    EXPECT_TRUE(CloudStorageProvider::detect(env.home() + QStringLiteral("/missing")).isEmpty());
}

TEST(CloudStorageProvider, GoogleDriveArchivesIntoItsOwnFilesFolder)
{
    struct Case {
        const char* name;
        QStringList folders;
        QStringList files;
        const char* expected; // relative to the root; "" for the root itself
    };
    // "Meine Ablage" sorts before "My Drive" but loses, so known names are tried in a fixed order.
    // Without a known name, the first folder that is not excluded is used, then the root.
    const Case cases[] = {
        {"table order wins", {"Meine Ablage", "My Drive"}, {}, "My Drive"},
        {"a localized name", {"我的云端硬盘", "Projects"}, {}, "我的云端硬盘"},
        {"first usable folder", {"Other computers", "Projects"}, {"Aaa.txt"}, "Projects"},
        {"a file named like the drive is no folder", {"Projects"}, {"My Drive"}, "Projects"},
        {"only excluded folders", {"Shared drives", "其他计算机"}, {}, ""},
        {"empty", {}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment per case keeps one case's folders from deciding the next.
        Environment env;
        const QString root = env.folder(QStringLiteral("home/Library/CloudStorage/GoogleDrive-me@example.cn"));
        for (const QString& folder : c.folders)
            QDir().mkpath(root + u'/' + folder);
        for (const QString& file : c.files)
            Fixtures::writeFile(root + u'/' + file, "x");
        const QString expected = *c.expected ? root + u'/' + QString::fromUtf8(c.expected) : root;
        EXPECT_EQ(CloudStorageProvider::googleDriveActiveURL(root), expected);
        const QList<CloudStorageProvider> providers = CloudStorageProvider::detect(env.home());
        ASSERT_EQ(providers.size(), 1);
        EXPECT_EQ(providers.first().name, QStringLiteral("Google Drive"));
        EXPECT_EQ(providers.first().detail, QStringLiteral("me@example.cn"));
        EXPECT_EQ(providers.first().url, expected);
        // The id stays at the account's root even when url points to a folder inside it.
        EXPECT_EQ(providers.first().id, root);
    }
}

TEST(CloudStorageProvider, OnlyBrowsableExternalVolumesAreOffered)
{
    Environment env;
    // A volume is offered only with the first flag false and the second true, so two of these four
    // remain.
    env.volumes().mounted = {
        Platform::MountedVolume {env.folder("Volumes/USB"), QStringLiteral("USB 盘"), false, true},
        Platform::MountedVolume {env.folder("Volumes/Macintosh HD"), QStringLiteral("Macintosh HD"), true, true},
        Platform::MountedVolume {env.folder("Volumes/Recovery"), QStringLiteral("Recovery"), false, false},
        Platform::MountedVolume {env.folder("Volumes/NO NAME"), QString(), false, true},
    };
    const QList<CloudStorageProvider> volumes = CloudStorageProvider::detectRemovableVolumes();
    ASSERT_EQ(volumes.size(), 2);
    EXPECT_EQ(volumes[0].name, QStringLiteral("USB 盘"));
    EXPECT_EQ(volumes[0].detail, QStringLiteral("U 盘 / 外置盘"));
    EXPECT_EQ(volumes[0].icon, QStringLiteral("externaldrive.fill"));
    EXPECT_EQ(volumes[0].url, env.folder("Volumes/USB"));
    EXPECT_EQ(volumes[1].name, QStringLiteral("NO NAME")); // no label: the folder's name
    env.volumes().mounted.clear();
    EXPECT_TRUE(CloudStorageProvider::detectRemovableVolumes().isEmpty());
}

} // namespace
