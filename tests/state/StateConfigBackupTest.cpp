#include "tests/state/StateTestSupport.h"

#include "platform/Tasks.h"
#include "state/RememberedRoots.h"
#include "support/FixtureKit.h"

#include <QThreadPool>
#include <gtest/gtest.h>

using StateTests::StateFixture;
using StateTests::settle;

namespace {

const QByteArray theirs = "the backup of another installation";

QString folder(StateFixture& fixture, const QString& name)
{
    const QString path = fixture.home.path() + u'/' + name;
    QDir().mkpath(path);
    return path;
}

// Lets the state's jobs and the detached backup writes finish.
void finishWrites(CorvaneViewModel& model)
{
    settle(model);
    Tasks::utilityPool().waitForDone();
    settle(model);
}

} // namespace

// An archive of another installation on a plugged-in drive is a known root
// (the library shows it), yet its settings backup is its own: only the roots
// this installation archives into receive ours.
TEST(StateConfigBackup, OnlyTheRootsThisInstallationArchivesIntoGetItsBackup)
{
    StateFixture fixture;
    const QString foreign = folder(fixture, "Volumes/Stick/Mail Archive");
    const QString earlier = folder(fixture, "archive-2023");
    const QString current = folder(fixture, "archive-2024");
    Fixtures::writeFile(foreign + "/app-backup.json", theirs);
    RememberedRoots::setKnownLocationRoots({foreign}, &fixture.preferences);

    auto model = fixture.make();
    settle(*model);
    model->destinationsStore().setTransferDestination(earlier);
    finishWrites(*model);
    model->destinationsStore().setTransferDestination(current);
    finishWrites(*model);
    ASSERT_TRUE(RememberedRoots::knownLocationRoots(&fixture.preferences).contains(foreign));

    QFile::remove(earlier + "/app-backup.json");
    QFile::remove(current + "/app-backup.json");
    model->libraryStore().saveArchiveAccountMergeRules(
        {{QStringLiteral("email:anna@example.com"), QStringLiteral("工作")}});
    finishWrites(*model);
    struct Case {
        const char* name;
        QString root;
        bool ours;
    };
    const Case cases[] = {
        {"the destination", current, true},
        {"an earlier destination", earlier, true},
        {"another installation's archive", foreign, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = Fixtures::readFile(c.root + "/app-backup.json");
        if (c.ours)
            EXPECT_TRUE(bytes.contains("email:anna@example.com"));
        else
            EXPECT_EQ(bytes, theirs);
    }
}

// Applying asks the file system about every root: that happens on the utility
// pool, and the settings change on the window's thread afterwards.
TEST(StateConfigBackup, ApplyingLooksAtTheRootsAwayFromTheWindowsThread)
{
    StateFixture fixture;
    const QString present = folder(fixture, "archive-present");
    auto model = fixture.make();
    settle(*model);
    CorvaneConfigBackup backup;
    backup.exportedAt = QDateTime(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC);
    backup.knownLocationRoots = {present, fixture.home.path() + "/Volumes/Gone"};
    int told = 0;
    ConfigurationBackups::Application heard;
    ASSERT_TRUE(
        model->operations().applyConfigBackup(backup, true, [&](const ConfigurationBackups::Application& application) {
            ++told;
            heard = application;
        }));
    // Nothing changed yet: the answer comes through the event loop.
    EXPECT_EQ(told, 0);
    EXPECT_FALSE(RememberedRoots::knownLocationRoots(&fixture.preferences).contains(present));
    finishWrites(*model);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(heard.adoptedRoots, backup.knownLocationRoots);
    EXPECT_EQ(heard.disconnectedRoots, QStringList{fixture.home.path() + "/Volumes/Gone"});
    const QStringList known = RememberedRoots::knownLocationRoots(&fixture.preferences);
    EXPECT_TRUE(known.contains(present));
    EXPECT_TRUE(known.contains(fixture.home.path() + "/Volumes/Gone"));
}

// A backup that names folders missing here restores the rest: the rules, the
// accounts, the roots (missing ones remembered as not connected); the
// destination stays as it was.
TEST(StateConfigBackup, ABackupNamingMissingFoldersRestoresWhatItCan)
{
    StateFixture fixture;
    const QString current = folder(fixture, "archive-now");
    const QString present = folder(fixture, "archive-present");
    const QString unplugged = fixture.home.path() + "/Volumes/Old Drive/Mail Archive";
    auto model = fixture.make();
    settle(*model);
    model->destinationsStore().setTransferDestination(current);
    finishWrites(*model);

    CorvaneConfigBackup backup;
    backup.exportedAt = QDateTime(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC);
    backup.destinationPath = unplugged;
    backup.knownLocationRoots = {present, unplugged, QStringLiteral("relative/path")};
    backup.accountMergeRules = {{QStringLiteral("email:anna@example.com"), QStringLiteral("工作")}};
    backup.selectedAccountPrefixes = {QStringLiteral("imap://A")};
    ASSERT_TRUE(model->operations().applyConfigBackup(backup, true));
    finishWrites(*model);

    EXPECT_EQ(model->destinationsStore().transferDestinationURL(), current);
    EXPECT_EQ(model->libraryStore().archiveAccountMergeRules(), backup.accountMergeRules);
    EXPECT_EQ(model->scanRunStore().selectedAccountPrefixes(), QSet<QString> {QStringLiteral("imap://A")});
    const QStringList known = RememberedRoots::knownLocationRoots(&fixture.preferences);
    EXPECT_TRUE(known.contains(present));
    // Remembered, as an unplugged drive is: it shows when it is plugged in.
    EXPECT_TRUE(known.contains(unplugged));
    EXPECT_FALSE(known.contains(QStringLiteral("relative/path")));
}
