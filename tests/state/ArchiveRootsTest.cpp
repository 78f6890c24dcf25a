/*
 * Checks how the path of an archive root becomes a name, a kind and a connected state, how roots
 * are found on disk, when a root counts as having lost its messages, and how remembered roots are
 * kept. Connection, discovery and loss depend on real folders, so those tests build an Environment
 * first and place their files beneath the paths it hands out. What a volume reports comes from
 * env.volumes(), which has to be set before the call that reads it. The remembered roots live in
 * the preferences, so their test is one sequence in which later checks rely on earlier calls.
 */
#include "ArchiveStateSupport.h"

#include "state/ArchiveRoots.h"
#include "state/CloudStorageProvider.h"
#include "state/RememberedRoots.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>

using namespace ArchiveStateTests;

// The order of the rules matters: a path holding both Nutstore and Dropbox must give 坚果云, so that
// rule has to be tried before Dropbox's. Ignoring case has a limit: "onedrive copy" matches in any
// folder, but Box-Work is not recognised when Library/CloudStorage is spelled in lower case.
TEST(ArchiveRoots, CloudProviderNameTakesTheFirstMatchingRuleIgnoringCase)
{
    struct Case {
        QString path;
        // No value means that no rule matched, which is different from an empty name.
        std::optional<QString> name;
    };
    const Case cases[] = {
        {"/Users/a/Documents/onedrive copy", QStringLiteral("OneDrive")},
        {"/Users/a/Library/CloudStorage/Box-Work/Mail", QStringLiteral("Box")},
        {"/Users/a/Library/CloudStorage/pCloudDrive-x", QStringLiteral("pCloud")},
        {"/Users/a/Nutstore/Dropbox/Mail", QStringLiteral("坚果云")},
        {"/Users/a/library/cloudstorage/Box-Work", std::nullopt},
        {"/Users/a/Library/Mobile Documents/com~apple~CloudDocs/Mail", QStringLiteral("iCloud 云盘")},
        {"/Users/a/Library/CloudStorage/GoogleDrive-me@x.com/My Drive", QStringLiteral("Google Drive")},
        {"/Users/a/Mail", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(ArchiveRoots::cloudProviderName(c.path), c.name);
    }
}

// The name is a prefix, " · " and one path part. For a volume that part is the volume's own name,
// so /Backup/Mail gives Backup; for a cloud path it is the last folder. A local path has no
// prefix.
TEST(ArchiveRoots, DisplayNamesAndKindsFollowVolumeCloudAndFolderRules)
{
    Environment env;
    const QString volumes = env.volumesParent();
    struct Case {
        QString path;
        // False in every row, so the kind has to come from the path alone.
        bool connected;
        QString name;
        ArchiveLocation::Kind kind;
    };
    const Case cases[] = {
        {volumes + "/Backup/Mail", false, QStringLiteral("U 盘 · Backup"), ArchiveLocation::Kind::removable},
        {"/Users/a/Library/CloudStorage/GoogleDrive-Work/My Drive/Mail", false, QStringLiteral("Google Drive · Mail"),
         ArchiveLocation::Kind::cloud},
        {"/Users/a/Library/Mobile Documents/com~apple~CloudDocs", false,
         QStringLiteral("iCloud 云盘 · com~apple~CloudDocs"), ArchiveLocation::Kind::cloud},
        {"/Users/a/Library/CloudStorage/Dropbox/Mail", false, QStringLiteral("Dropbox · Mail"), ArchiveLocation::Kind::cloud},
        {"/Users/a/Mail", false, QStringLiteral("Mail"), ArchiveLocation::Kind::local},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(ArchiveRoots::locationDisplayName(c.path), c.name);
        EXPECT_EQ(ArchiveRoots::locationKind(c.path, c.connected), c.kind);
    }
    // A connected root takes its kind from what its volume reports.
    env.volumes().flags = Platform::VolumeFlags{false, false, true};
    EXPECT_EQ(ArchiveRoots::locationKind(volumes + "/Backup/Mail", true), ArchiveLocation::Kind::local);
    // The reverse case: a home path turns removable on a false third flag alone, even with the
    // other two unknown.
    env.volumes().flags = Platform::VolumeFlags{std::nullopt, std::nullopt, false};
    EXPECT_EQ(ArchiveRoots::locationKind("/Users/a/Mail", true), ArchiveLocation::Kind::removable);
}

TEST(ArchiveRoots, VolumeRootsAreConnectedWhileTheirVolumeIsMounted)
{
    Environment env;
    const QString volumes = env.volumesParent();
    // The folder that holds the volumes is not itself a volume; a path needs at least one more
    // part to be on one.
    EXPECT_FALSE(ArchiveRoots::volumeMounted(volumes));
    EXPECT_FALSE(ArchiveRoots::isOnVolume(volumes));
    EXPECT_FALSE(ArchiveRoots::volumeMounted(volumes + "/Backup/Mail"));
    EXPECT_FALSE(ArchiveRoots::isRootConnected(volumes + "/Backup/Mail"));
    // Creating this folder is what mounts the volume as far as the checks are concerned. Mail is
    // never created beneath it.
    env.folder("Volumes/Backup");
    EXPECT_TRUE(ArchiveRoots::volumeMounted(volumes + "/Backup/Mail"));
    // Only the volume is tested: the deleted root folder still counts as connected.
    EXPECT_TRUE(ArchiveRoots::isRootConnected(volumes + "/Backup/Mail"));
    // Off the volumes there is no mount to ask about, so isRootConnected falls back to whether the
    // folder itself exists.
    EXPECT_FALSE(ArchiveRoots::volumeMounted(env.home() + "/Mail"));
    EXPECT_TRUE(ArchiveRoots::isRootConnected(env.home()));
    EXPECT_FALSE(ArchiveRoots::isRootConnected(env.home() + "/missing"));
}

// A spot is searched at its top and one level down, and a folder is reported only if it holds an
// index. The three iCloud archives show the limits: MailArchive is found, .hidden is skipped for
// its leading dot, and deep/two lies one level too far down.
TEST(ArchiveRoots, DiscoveryFindsIndexedSpotsAndTheirFirstLevelFolders)
{
    Environment env;
    const QDateTime created(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    const QString iCloud = env.home() + "/Library/Mobile Documents/com~apple~CloudDocs";
    writeArchive(iCloud + "/MailArchive", {record("mid:a", "2024/a.eml")}, created);
    writeArchive(iCloud + "/.hidden", {record("mid:h", "2024/h.eml")}, created);
    writeArchive(iCloud + "/deep/two", {record("mid:d", "2024/d.eml")}, created);
    const QString dropbox = env.home() + "/Library/CloudStorage/Dropbox";
    // The spot itself may be an archive, and finding it does not stop the search of its
    // subfolders, so Sub is expected as well.
    writeArchive(dropbox, {record("mid:b", "2024/b.eml")}, created);
    writeArchive(dropbox + "/Sub", {record("mid:c", "2024/c.eml")}, created);
    const QString usb = env.folder("Volumes/USB");
    writeArchive(usb + "/Archive", {record("mid:u", "2024/u.eml")}, created);
    // The entries differ in their third field. Only the USB one is counted by
    // detectRemovableVolumes at the end of the test.
    env.volumes().mounted = {Platform::MountedVolume{usb, QStringLiteral("USB"), false, true},
                             Platform::MountedVolume{env.folder("Volumes/Internal"), QStringLiteral("Internal"), true, true}};

    const QStringList found = ArchiveRoots::discoverArchiveRoots(env.home());
    // The order is part of the expectation: iCloud, then other cloud folders, then volumes, with a
    // spot listed before its own subfolders.
    EXPECT_EQ(found, (QStringList{iCloud + "/MailArchive", dropbox, dropbox + "/Sub", usb + "/Archive"}));

    const QList<CloudStorageProvider> providers = CloudStorageProvider::detect(env.home());
    // Must stop the test on failure, since the next lines index into the list.
    ASSERT_EQ(providers.size(), 2);
    EXPECT_EQ(providers[0].icon, QStringLiteral("icloud.fill"));
    EXPECT_EQ(providers[1].name, QStringLiteral("Dropbox"));
    EXPECT_EQ(CloudStorageProvider::detectRemovableVolumes().size(), 1);
}

TEST(ArchiveRoots, ArchiveFileIsGoneOnlyWithoutFileAndPlaceholder)
{
    Environment env;
    const QString root = env.folder("loc");
    const QDateTime created(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    EmailArchiveIndex index = writeArchive(root, {record("mid:a", "2024/a.eml"), record("mid:b", "2024/b.eml")}, created);
    EXPECT_FALSE(ArchiveRoots::allArchivedEmlGone(index, root));
    // One of two files is still there, so the location is not yet gone.
    QFile::remove(root + "/2024/a.eml");
    EXPECT_FALSE(ArchiveRoots::allArchivedEmlGone(index, root));
    QFile::remove(root + "/2024/b.eml");
    // iCloud leaves a file of this form, a dot before the name and .icloud after it, when the
    // content is only in the cloud. The message can still be fetched, so it must not count as
    // lost.
    Fixtures::writeFile(root + "/2024/.b.eml.icloud", "placeholder");
    EXPECT_FALSE(ArchiveRoots::isArchiveFileGone(root + "/2024/b.eml"));
    EXPECT_FALSE(ArchiveRoots::allArchivedEmlGone(index, root));
    QFile::remove(root + "/2024/.b.eml.icloud");
    EXPECT_TRUE(ArchiveRoots::allArchivedEmlGone(index, root));
    // With no records there is nothing that could have gone, so the answer is false even though no
    // listed file is present.
    EXPECT_FALSE(ArchiveRoots::allArchivedEmlGone(EmailArchiveIndex{created, created, {}}, root));
}

// A large location is looked at in parts side by side and through a quick
// look for each copy first: one copy anywhere still counts, found by the
// same rules as one by one (a placeholder counts, a dangling link or a link
// out of the location does not, a folder linked inside the location does).
TEST(ArchiveRoots, OneCopyLeftInALargeLocationKeepsItsContent)
{
    struct Case {
        const char* name;
        // Puts files into a root that is otherwise empty; outside is a second folder, beside the
        // root, for content that must not count.
        std::function<void(const QString& root, const QString& outside)> plant;
        bool gone;
    };
    const Case cases[] = {
        {"nothing left", [](const QString&, const QString&) {}, true},
        {"the last copy",
         [](const QString& root, const QString&) { Fixtures::writeFile(root + "/2089/m8999.eml", "x"); }, false},
        {"a placeholder",
         [](const QString& root, const QString&) { Fixtures::writeFile(root + "/2045/.m4500.eml.icloud", "x"); },
         false},
        {"a copy in a folder that other copies left",
         [](const QString& root, const QString&) {
             // No record lists this name, so an existing year folder proves nothing. The copy that
             // counts is m3100, whose folder is 2000 + 3100 / 100 = 2031.
             Fixtures::writeFile(root + "/2030/other.eml", "x");
             Fixtures::writeFile(root + "/2031/m3100.eml", "x");
         },
         false},
        {"a dangling link",
         [](const QString& root, const QString&) {
             // The link sits exactly where record 1000 is expected, but its target is never
             // created.
             QDir().mkpath(root + "/2010");
             QFile::link(root + "/nowhere.eml", root + "/2010/m1000.eml");
         },
         true},
        {"a folder linked out of the location",
         [](const QString& root, const QString& outside) {
             // Through the link 2020/m2000.eml opens a real file, so a plain existence check would
             // wrongly find a copy.
             Fixtures::writeFile(outside + "/m2000.eml", "x");
             QFile::link(outside, root + "/2020");
         },
         true},
        {"a folder linked inside the location",
         [](const QString& root, const QString&) {
             Fixtures::writeFile(root + "/kept/m6000.eml", "x");
             QFile::link(root + "/kept", root + "/2060");
         },
         false},
    };
    // Spreads 9000 records over 90 folders, 2000 to 2089, with 100 in each: record 4500 is
    // 2045/m4500.eml and the last is 2089/m8999.eml. The planted paths above depend on this
    // formula.
    QList<ArchivedEmailRecord> records;
    for (int i = 0; i < 9000; ++i)
        records << record(QStringLiteral("mid:%1").arg(i), QStringLiteral("%1/m%2.eml").arg(2000 + i / 100).arg(i));
    const QDateTime created(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    // Built in memory only, so no message file exists until plant writes one. The record paths are
    // relative, which lets one index serve every root.
    const EmailArchiveIndex index {created, created, records};
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Environment env;
        // The increment happens here, so this line must stay ahead of the next, which reuses the
        // number: loc1 goes with outside1.
        const QString root = env.folder(QStringLiteral("loc%1").arg(++number));
        c.plant(root, env.folder(QStringLiteral("outside%1").arg(number)));
        EXPECT_EQ(ArchiveRoots::allArchivedEmlGone(index, root), c.gone);
    }
}

TEST(RememberedRoots, RememberForgetAndUnforgetKeepEachCanonicalRootOnce)
{
    Environment env;
    // The trailing slash here and the "./" in the next call both reduce to /Users/a/Archive, so
    // the second call adds nothing.
    RememberedRoots::rememberLocation("/Users/a/Archive/");
    RememberedRoots::rememberLocation("/Users/a/./Archive");
    EXPECT_EQ(RememberedRoots::knownLocationRoots(), QStringList{"/Users/a/Archive"});

    RememberedRoots::markLocationForgotten("/Users/a/Archive/");
    RememberedRoots::markLocationForgotten("/Users/a/Archive");
    EXPECT_EQ(RememberedRoots::forgottenLocationRoots(), QStringList{"/Users/a/Archive"});
    // The argument is reduced to the same form before the lookup; otherwise the trailing slash
    // would miss the stored entry.
    EXPECT_TRUE(RememberedRoots::isForgottenLocation("/Users/a/Archive/"));

    // Remembering a root also takes it off the forgotten list, so a root added again does not stay
    // hidden by an earlier choice.
    RememberedRoots::rememberLocation("/Users/a/Archive");
    EXPECT_TRUE(RememberedRoots::forgottenLocationRoots().isEmpty());

    // A value of another shape reads as an empty list.
    Platform::preferences().setValue(RememberedRoots::knownLocationsKey, QVariant(42));
    EXPECT_TRUE(RememberedRoots::knownLocationRoots().isEmpty());
}
