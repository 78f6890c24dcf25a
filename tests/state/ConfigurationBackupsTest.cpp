/*
 * Checks how configuration backups are written into archive folders, how the newest one is picked
 * and how one is applied to the roots already known, and then how merge rules choose the group of
 * a message. The tests that touch the disk create an Environment first and place app-backup.json
 * files in its folders. The root limit and merge rule tests work on values built in memory.
 */
#include "ArchiveStateSupport.h"

#include "state/ArchiveAccountScope.h"
#include "state/destinations/ConfigurationBackups.h"
#include "state/RememberedRoots.h"

#include <gtest/gtest.h>

using namespace ArchiveStateTests;

namespace {

// The tag becomes the sole root, so a test can tell from a decoded backup which file it was read
// from. The hour must lie within 0 to 23 for the time to be valid.
CorvaneConfigBackup backupAt(int hour, const QString& tag)
{
    CorvaneConfigBackup b;
    b.exportedAt = QDateTime(QDate(2025, 3, 1), QTime(hour, 0), Qt::UTC);
    b.knownLocationRoots = {tag};
    return b;
}

} // namespace

TEST(ConfigurationBackups, WrittenIntoEveryExistingTargetWithTheSameBytes)
{
    Environment env;
    const QString a = env.folder("a");
    const QString b = env.folder("b");
    // An archive of another installation, found on a plugged-in drive.
    const QString foreign = env.folder("foreign");
    Fixtures::writeFile(foreign + "/app-backup.json", "theirs");
    // Four roots, three outcomes: a is an own archive and present, the unplugged one is own but
    // has no folder, foreign is neither own nor the destination, and b qualifies as the
    // destination alone.
    RememberedRoots::setKnownLocationRoots({a, env.home() + "/unplugged", foreign, b});
    RememberedRoots::rememberOwnArchiveRoot(a);
    RememberedRoots::rememberOwnArchiveRoot(env.home() + "/unplugged");
    // Must be set before the backup is built, which takes its destination from here and not from
    // an argument.
    Platform::preferences().setValue(RememberedRoots::transferDestinationKey, b);
    const CorvaneConfigBackup backup = ConfigurationBackups::currentConfigBackup(
        {{"email:x@y", "Work"}}, {"imap://A"}, QDateTime(QDate(2025, 3, 1), QTime(8, 15, 30), Qt::UTC));
    EXPECT_EQ(backup.destinationPath, b);
    const QByteArray bytes = backup.encoded();
    const QStringList targets = ConfigurationBackups::backupTargets(RememberedRoots::knownLocationRoots(),
                                                                    RememberedRoots::ownArchiveRoots(), b);
    // Targets keep the order of the known roots. The unplugged root is still among them, because a
    // missing folder is dropped later, by the write, which returns just a and b.
    EXPECT_EQ(targets, (QStringList{a, env.home() + "/unplugged", b}));
    EXPECT_EQ(ConfigurationBackups::writeBackupToFolders(bytes, targets), (QStringList{a, b}));
    EXPECT_EQ(Fixtures::readFile(a + "/app-backup.json"), bytes);
    EXPECT_EQ(Fixtures::readFile(b + "/app-backup.json"), bytes);
    EXPECT_FALSE(QFileInfo::exists(env.home() + "/unplugged"));
    EXPECT_EQ(Fixtures::readFile(foreign + "/app-backup.json"), "theirs");
    // Compares raw text, so the encoder's spacing around the colon matters as well as the UTC form
    // without fractions of a second.
    EXPECT_TRUE(bytes.contains("\"exportedAt\" : \"2025-03-01T08:15:30Z\""));
}

TEST(ConfigurationBackups, TheNewestReadableBackupWinsAndTheFirstWinsATie)
{
    Environment env;
    const QString ten = env.folder("ten"), noon = env.folder("noon"), eleven = env.folder("eleven");
    const QString noonToo = env.folder("noonToo"), broken = env.folder("broken"), none = env.folder("none");
    Fixtures::writeFile(ten + "/app-backup.json", backupAt(10, "ten").encoded());
    Fixtures::writeFile(noon + "/app-backup.json", backupAt(12, "noon").encoded());
    Fixtures::writeFile(eleven + "/app-backup.json", backupAt(11, "eleven").encoded());
    Fixtures::writeFile(noonToo + "/app-backup.json", backupAt(12, "noonToo").encoded());
    Fixtures::writeFile(broken + "/app-backup.json", "{not json");
    // The order is deliberate: the broken file comes first and must not end the search, eleven
    // follows noon so that the last one read cannot win, and noonToo has noon's time but stands
    // later.
    const std::optional<CorvaneConfigBackup> found = ConfigurationBackups::newestBackup({broken, ten, noon, eleven, noonToo, none});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->knownLocationRoots, QStringList{"noon"});
    EXPECT_FALSE(ConfigurationBackups::newestBackup({broken, none}));
}

// What can be restored is: roots not connected now are remembered as a drive
// that is unplugged is, and only what cannot stand here is left out.
TEST(ConfigurationBackups, ApplyingRestoresWhatItCanAndSaysWhatItLeavesOut)
{
    Environment env;
    const QString existing = env.folder("existing");
    const QString file = env.folder("files") + "/note.txt";
    Fixtures::writeFile(file, "x");
    CorvaneConfigBackup backup;
    // One entry for each outcome: a repeated folder, a relative path, a missing folder, a root
    // already known, a file in place of a folder, and an empty text.
    backup.knownLocationRoots = {existing, existing, "relative/path", env.home() + "/gone", "/known", file, ""};
    backup.destinationPath = QStringLiteral("../escape");
    backup.accountMergeRules = {{"mail-account:a", "G"}};
    backup.selectedAccountPrefixes = {"imap://A", "imap://A"};
    ConfigurationBackups::Application applied = ConfigurationBackups::application(backup, {"/known"});
    // Roots known before come first, then the adopted ones in the backup's order, without repeats.
    EXPECT_EQ(applied.knownRoots, (QStringList{"/known", existing, env.home() + "/gone"}));
    // A root that was already known is reported here too when its folder is absent.
    EXPECT_EQ(applied.disconnectedRoots, (QStringList{env.home() + "/gone", "/known"}));
    EXPECT_EQ(applied.skippedRoots, (QStringList{"relative/path", file, ""}));
    EXPECT_FALSE(applied.destination);
    EXPECT_EQ(applied.skippedDestination, QStringLiteral("../escape"));
    EXPECT_EQ(applied.rules, backup.accountMergeRules);
    EXPECT_EQ(applied.selectedAccountPrefixes, QSet<QString>{"imap://A"});

    struct Case {
        const char* name;
        std::optional<QString> destination;
        std::optional<QString> adopted;
        std::optional<QString> skipped;
    };
    // Unlike a missing root, which is remembered, a missing destination is skipped and reported.
    // An absent or empty destination leaves nothing to report.
    const Case cases[] = {
        {"an existing folder", existing, existing, std::nullopt},
        {"a folder missing here", env.home() + "/unplugged", std::nullopt, env.home() + "/unplugged"},
        {"none", std::nullopt, std::nullopt, std::nullopt},
        {"empty", QString(), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backup.destinationPath = c.destination;
        applied = ConfigurationBackups::application(backup, {});
        EXPECT_EQ(applied.destination, c.adopted);
        EXPECT_EQ(applied.skippedDestination, c.skipped);
    }
}

// A backup anyone could have written may list far more roots than anyone
// archives into: the first ones are taken, each once, and the rest counted.
TEST(ConfigurationBackups, RootsPastTheLimitAreLeftOutAndCounted)
{
    CorvaneConfigBackup backup;
    const qsizetype limit = ConfigurationBackups::maxBackupRoots;
    // With a limit of 1000 this lists /r/0 to /r/1299 plus 130 repeats of /r/0, one for every
    // tenth i.
    for (qsizetype i = 0; i < limit + 300; ++i) {
        backup.knownLocationRoots << QStringLiteral("/r/%1").arg(i);
        if (i % 10 == 0)
            backup.knownLocationRoots << QStringLiteral("/r/0"); // a repeat takes no place
    }
    const ConfigurationBackups::Application applied = ConfigurationBackups::application(backup, {"/known", "/r/5"});
    // Must hold before front() and back() are called, which need a list that is not empty.
    ASSERT_EQ(applied.adoptedRoots.size(), limit);
    EXPECT_EQ(applied.adoptedRoots.front(), QStringLiteral("/r/0"));
    EXPECT_EQ(applied.adoptedRoots.back(), QStringLiteral("/r/%1").arg(limit - 1));
    // The 1000 adopted roots and /known make 1001: /r/5 was known already, so it takes a place
    // among the adopted but is not added twice.
    EXPECT_EQ(applied.knownRoots.size(), limit + 1);
    // /r/1000 to /r/1299 are the 300 left out. The bound is open above, so the repeats of /r/0
    // listed after the limit may be counted or not.
    EXPECT_GE(applied.rootsBeyondLimit, 300);
    EXPECT_EQ(limit, 1000);
}

TEST(ArchiveAccountScope, MergeRulesGroupByBaseKeyThenByAddress)
{
    ArchivedEmailRecord r = record("mid:a", "a.eml");
    r.sender = QStringLiteral("Boss <boss@corp.example>");
    r.accountName = QStringLiteral("Work");
    struct Case {
        const char* name;
        QHash<QString, QString> rules;
        ArchiveScope scope;
    };
    const Case cases[] = {
        {"no rules", {}, {"mail-account:work", "Work"}},
        {"base key group", {{"mail-account:work", "Jobs"}}, {"usergroup:Jobs", "Jobs"}},
        {"empty base group falls to address", {{"mail-account:work", ""}, {"email:corp.example", "Corp"}},
         {"usergroup:Corp", "Corp"}},
        {"empty address never matches", {{"email:", "All"}}, {"mail-account:work", "Work"}},
        {"empty group name still groups", {{"email:boss@", ""}}, {"usergroup:", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ArchiveAccountScope::scopeWithRules(r, {}, c.rules), c.scope);
    }
    // Without the account name this record has nothing left to be classified by, so it gets the
    // shared fallback key.
    r.accountName.reset();
    EXPECT_EQ(ArchiveAccountScope::keyAndTitle(r, {}).key, QStringLiteral("legacy-unclassified"));
    EXPECT_EQ(MailboxDisplayName::string(QStringLiteral("  INBOX ")), QStringLiteral("收件箱"));
    EXPECT_EQ(MailboxDisplayName::string(QStringLiteral("Sent Mail")), QStringLiteral("Sent Mail"));
}
