// The archive side of the state object, driven through the object alone on
// an injected home, application folder, preferences, clock, volume source and
// presence source; a deletion, which only the library store takes part in, on
// that store alone.
#include "ArchiveStateSupport.h"
#include "StateTestSupport.h"

#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailSearchIndex.h"
#include "platform/Tasks.h"
#include "records/CorvaneAppSupport.h"
#include "records/CorvaneStores.h"
#include "state/scan/ScanRunStore.h"
#include "support/PresenceFakes.h"
#include "state/ArchiveDestination.h"
#include "state/ArchiveRoots.h"
#include "state/RememberedRoots.h"
#include "support/MailStoreBuilder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

// Fixed, so no result depends on the day of the run. writeArchive stamps it as both createdAt and
// updatedAt; two tests shift it, by 5 seconds and by one day, to give a second archive a later
// time.
const QDateTime created(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);

// The state fixture plus a fake volume source (drives appear under
// home/Volumes) and a workspace that only records.
struct ObjectWorld {
    // Must stay declared before desktop, whose initializer reads fixture.home. Destruction runs
    // the other way round, so the fake volumes and workspace are taken out while the home folder
    // still exists.
    StateTests::StateFixture fixture;
    ArchiveStateTests::ScopedDesktop desktop{fixture.home.path() + QStringLiteral("/Volumes")};

    // This body runs before the members are destroyed, so jobs still on the pool finish while the
    // home folder, preferences and fakes they may use are alive. A model declared after the world
    // in a test is destroyed earlier, so its last jobs are waited for here too.
    ~ObjectWorld() { Tasks::utilityPool().waitForDone(); }

    QString home() const { return fixture.home.path(); }
    QString volumesParent() const { return fixture.home.path() + QStringLiteral("/Volumes"); }
    // The folder and its missing parents exist on return, so a test can write into the path at
    // once. Calling it for a folder that is already there does no harm.
    QString folder(const QString& relative) const
    {
        const QString path = home() + u'/' + relative;
        QDir().mkpath(path);
        return path;
    }
    // Borrowed from the fixture, so the pointer must not outlive the world. Tests plant remembered
    // roots through it and read back what the model has stored.
    Platform::Preferences* prefs() { return &fixture.preferences; }
};

// Answers presence questions from plain fields. A test keeps its own shared pointer and changes
// the fields between checks; it does so only once the model has settled or is gone, since the
// fields have no lock.
class FakePresence final : public OriginalPresence::Source {
public:
    // No value means the query could not answer at all, which is not the same as an empty set:
    // that is an answer which found nothing.
    std::optional<QSet<QString>> idAnswer;
    bool readable = true;
    std::optional<QSet<QString>> contentAnswer;
    Answer presentByMessageID(const QString&, const QList<MailDataScanner::MessageIDPresenceTarget>& targets,
                              MailDataScanner::IndexRowLedger&, const Tasks::Control&) override
    {
        return Fixtures::presentWithIDs(targets, idAnswer);
    }
    bool canReadIndex(const QString&) override { return readable; }
    Answer presentByContent(const QString&, const QList<MailDataScanner::ContentPresenceTarget>&,
                            MailDataScanner::IndexRowLedger&, const Tasks::Control&) override
    {
        // The targets are ignored: whatever the test has set is the answer for all of them, and by
        // default that is no answer.
        return contentAnswer;
    }
};

// Keeps the store's order and any duplicates, so comparing with a literal list checks order and
// count as well as membership.
QStringList entryIDs(const LibraryStore& library)
{
    QStringList ids;
    for (const ArchivedEntry& entry : library.archivedEntries())
        ids << entry.record.id;
    return ids;
}

} // namespace

// The injected clock is moved by hand, so the two-second gate is tested to the millisecond without
// waiting. The second half starts two loads back to back and checks which one is allowed to show.
TEST(ArchiveStateObject, LoadGateSkipsTheSameRootsFor2SecondsAndAppliesOnlyTheNewestLoad)
{
    ObjectWorld world;
    const QString root = world.folder("archive");
    ArchiveStateTests::writeArchive(root, {ArchiveStateTests::record("mid:a", "a.eml")}, created);
    RememberedRoots::setKnownLocationRoots({root}, world.prefs());
    auto model = world.fixture.make();
    ASSERT_TRUE(StateTests::settle(*model));

    model->operations().loadEmailArchiveIndex(false);
    ASSERT_TRUE(StateTests::settle(*model));
    EXPECT_EQ(entryIDs(model->libraryStore()), QStringList {"mid:a"});
    EXPECT_EQ(model->libraryStore().archivedEmailBaseIDs(), QSet<QString> {"mid:a"});
    ASSERT_EQ(model->destinationsStore().archiveLocations().size(), 1);
    EXPECT_TRUE(model->destinationsStore().archiveLocations()[0].isConnected);

    // The clock stands still while the model settles, so this is 1900 ms after the load above
    // whether the gate counts from that load's start or its end.
    world.fixture.clock = world.fixture.clock.addMSecs(1900);
    model->operations().loadEmailArchiveIndex(false);
    // Read straight after the call, before anything settles: a load that had been let through
    // would still count as a running job.
    EXPECT_EQ(model->runningJobCount(), 0) << "a load of the same roots 1.9 s later is skipped";
    // 1900 + 100 = 2000 ms, so the bound itself lets a load through. It also shows that the
    // skipped load did not restart the interval, or only 100 ms would have passed.
    world.fixture.clock = world.fixture.clock.addMSecs(100);
    model->operations().loadEmailArchiveIndex(false);
    EXPECT_GT(model->runningJobCount(), 0) << "2.0 s later it runs";
    ASSERT_TRUE(StateTests::settle(*model));

    // A load started and superseded at once: only the newer roots show.
    const QString other = world.folder("other");
    ArchiveStateTests::writeArchive(other, {ArchiveStateTests::record("mid:b", "b.eml")}, created.addSecs(5));
    // The roots are the same and the clock has not moved since the last load, so a load with false
    // would be skipped here; true goes past the gate.
    model->operations().loadEmailArchiveIndex(true);
    RememberedRoots::setKnownLocationRoots({other}, world.prefs());
    // There is no settling between the two loads, so the first may still be under way. Its result
    // has to be dropped when it arrives, or mid:a would show.
    model->operations().loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settle(*model));
    EXPECT_EQ(entryIDs(model->libraryStore()), QStringList {"mid:b"});
    // The superseded load must not put its own root back into the preferences either.
    EXPECT_EQ(RememberedRoots::knownLocationRoots(world.prefs()), QStringList{other});
}

// Two objects share one world. The first loads the library and thereby leaves a snapshot and a
// copy of the index; the second starts after the drive has gone and has only those to go by.
TEST(ArchiveStateObject, SnapshotShowsTheLibraryAtStartAndADisconnectedRootComesFromItsCopy)
{
    ObjectWorld world;
    // A folder directly under home/Volumes is a drive to the fake volume source, which is why the
    // location inside it is classed as removable.
    const QString usb = world.folder("Volumes/USB");
    const QString root = usb + "/Archive";
    ArchiveStateTests::writeArchive(root, {ArchiveStateTests::record("mid:u", "2024/u.eml")}, created);
    RememberedRoots::setKnownLocationRoots({root}, world.prefs());
    {
        // Lives only in this block, so nothing it holds in memory can reach the second object;
        // what carries over is on disk or in the preferences.
        auto model = world.fixture.make();
        model->operations().loadEmailArchiveIndex(true);
        ASSERT_TRUE(StateTests::settle(*model));
        ASSERT_EQ(model->destinationsStore().archiveLocations().size(), 1);
        EXPECT_EQ(model->destinationsStore().archiveLocations()[0].kind, ArchiveLocation::Kind::removable);
    }
    // Lets queued work finish first, so that nothing still reads or writes the drive's folder
    // while it is removed, and the second object finds finished files.
    Tasks::utilityPool().waitForDone();
    // Removing the folder is how the fake drive is unplugged. The original index goes with it.
    QDir(usb).removeRecursively();

    auto model = world.fixture.make();
    // The snapshot is read off the GUI thread and shown without a load; the
    // connection refresh that follows marks the drive gone.
    EXPECT_TRUE(model->libraryStore().archivedEntries().isEmpty())
        << "the object is made without waiting for the snapshot";
    ASSERT_TRUE(StateTests::settle(*model));
    EXPECT_EQ(entryIDs(model->libraryStore()), QStringList {"mid:u"});
    ASSERT_EQ(model->destinationsStore().archiveLocations().size(), 1);
    EXPECT_FALSE(model->destinationsStore().archiveLocations()[0].isConnected);
    // An ordinary load must not empty the library because the root cannot be reached: the entry
    // stays and the location stays marked as not connected.
    model->operations().loadEmailArchiveIndex(false);
    ASSERT_TRUE(StateTests::settle(*model));
    EXPECT_EQ(entryIDs(model->libraryStore()), QStringList {"mid:u"});
    EXPECT_FALSE(model->destinationsStore().archiveLocations()[0].isConnected);
}

TEST(ArchiveStateObject, ForgettingARootDropsItFromTheLibraryAndTheDestination)
{
    ObjectWorld world;
    const QString root = world.folder("archive");
    ArchiveStateTests::writeArchive(root, {ArchiveStateTests::record("mid:a", "a.eml")}, created);
    auto model = world.fixture.make();
    // No load is asked for: setting the destination has to bring its archive into the library and
    // write app-backup.json into it, as the checks below expect.
    model->destinationsStore().setTransferDestination(root + "/");
    ASSERT_TRUE(StateTests::settle(*model));
    EXPECT_EQ(entryIDs(model->libraryStore()), QStringList {"mid:a"});
    ASSERT_TRUE(model->libraryStore().emailArchiveIndex());
    EXPECT_TRUE(QFile::exists(root + "/app-backup.json"));

    // Forgotten: no longer listed, known or the destination.
    model->libraryStore().forgetLocation(root + "/");
    // These three checks come before settling: the destination and the preferences change within
    // the call, and only the entries wait for the jobs. The root was passed with a trailing slash
    // but is stored without it, so both spellings must count as one location.
    EXPECT_FALSE(model->destinationsStore().transferDestinationURL());
    EXPECT_TRUE(RememberedRoots::knownLocationRoots(world.prefs()).isEmpty());
    EXPECT_EQ(RememberedRoots::forgottenLocationRoots(world.prefs()), QStringList{root});
    ASSERT_TRUE(StateTests::settle(*model));
    EXPECT_TRUE(model->libraryStore().archivedEntries().isEmpty());

    // Once its files are gone, a forgotten root found again stays forgotten.
    QFile::remove(root + "/a.eml");
    // Puts the root back among the known ones as if it had been found again. Its index is still on
    // disk and still names mid:a, so the load has something it could wrongly list.
    RememberedRoots::setKnownLocationRoots({root}, world.prefs());
    model->operations().loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settle(*model));
    EXPECT_TRUE(model->libraryStore().archivedEntries().isEmpty());
    // The load also takes the root out of the known list again; hiding its entries would not be
    // enough.
    EXPECT_TRUE(RememberedRoots::knownLocationRoots(world.prefs()).isEmpty());
}

// Takes a listing of the whole location before and after forgetting it and compares the two, bytes
// included. The location is first filled with what could get lost: nested copies, a search
// database and a file the archive did not make.
TEST(ArchiveStateObject, ForgettingALocationLeavesEveryFileOfItOnDisk)
{
    ObjectWorld world;
    const QString root = world.folder("archive");
    ArchiveStateTests::writeArchive(
        root, {ArchiveStateTests::record("mid:a", "2024/a.eml"), ArchiveStateTests::record("mid:b", "2025/x/b.eml")},
        created);
    auto model = world.fixture.make();
    model->destinationsStore().setTransferDestination(root + "/");
    ASSERT_TRUE(StateTests::settle(*model));
    ASSERT_EQ(model->libraryStore().archivedEntries().size(), 2);
    {
        // The block closes the database before the listing is taken. Left open, it could still
        // change its files on disk, and the two listings would differ for a reason that has
        // nothing to do with forgetting.
        const std::unique_ptr<MailSearchIndex> db = MailSearchIndex::open(root);
        ASSERT_TRUE(db);
        db->bulkInsert({MailSearchIndex::Row{"mid:a", "s", "f", "t", "", "body"}});
    }
    Fixtures::writeFile(root + "/notes.txt", "the user's own file");
    // Every file and folder of the location, hidden ones too, with its bytes;
    // the settings backup may be brought up to date with the forgotten root.
    auto contents = [&root] {
        // The backup is written on the pool: a listing taken meanwhile would show its temporary.
        Tasks::utilityPool().waitForDone();
        // Sorted by path, so two listings compare equal whatever order the folder is walked in.
        QMap<QString, QByteArray> files;
        // Folders are listed along with files, so an empty folder that vanished would show as
        // well.
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = QDir(root).relativeFilePath(path);
            // A folder has no bytes to compare, so it gets a marker. The backup gets one too: it
            // must still be there, but its content may change. The name is relative to the root,
            // so only the backup at the top level is treated this way.
            files.insert(name, it.fileInfo().isDir()                ? QByteArray("<folder>")
                               : name == QLatin1String("app-backup.json") ? QByteArray("<backup>")
                                                                         : Fixtures::readFile(path));
        }
        return files;
    };
    const QMap<QString, QByteArray> before = contents();
    // Guards the comparison below: two listings that both missed these files would be equal and
    // prove nothing.
    ASSERT_TRUE(before.contains(QStringLiteral("archive-index.json")));
    ASSERT_TRUE(before.contains(QStringLiteral("app-backup.json")));
    ASSERT_TRUE(before.contains(QStringLiteral("2025/x/b.eml")));

    model->libraryStore().forgetLocation(root + "/");
    ASSERT_TRUE(StateTests::settle(*model));
    EXPECT_TRUE(model->libraryStore().archivedEntries().isEmpty());
    EXPECT_EQ(contents(), before);
}

// The first deletion shows the normal course, where file and entry both go. The second repeats it
// on an unreadable index, so the difference in outcome comes from the index alone.
TEST(ArchiveStateObject, DeleteWithABrokenIndexKeepsTheCopyAndTheEntry)
{
    ObjectWorld world;
    const QString root = world.folder("archive");
    const ArchivedEmailRecord a = ArchiveStateTests::record("mid:a", "2024/a.eml");
    const ArchivedEmailRecord b = ArchiveStateTests::record("mid:b", "2024/b.eml");
    ArchiveStateTests::writeArchive(root, {a, b}, created);
    // The library store without the rest of the model, so its roots are handed to it directly and
    // not read from the preferences.
    StateTests::LibrarySide side(world.fixture);
    LibraryStore& library = side.store;
    library.setKnownRoots({root});
    library.loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settleStore(library));
    ASSERT_EQ(library.archivedEntries().size(), 2);

    library.deleteArchivedEntry(library.archivedEntries()[0]);
    ASSERT_TRUE(StateTests::settleStore(library));
    EXPECT_EQ(entryIDs(library), QStringList {"mid:b"});
    EXPECT_FALSE(QFile::exists(root + "/2024/a.eml"));

    // Broken after the load, so the store still holds mid:b in memory and meets the damage only
    // when it comes to delete.
    Fixtures::writeFile(MailEmailArchiver::indexPath(root), "{ broken");
    // Built from the record and root kept above, so the request does not depend on what the store
    // lists at this point.
    library.deleteArchivedEntry(ArchivedEntry {b, root});
    ASSERT_TRUE(StateTests::settleStore(library));
    EXPECT_TRUE(QFile::exists(root + "/2024/b.eml"));
    // The broken index stays byte for byte. Replacing it with a new one would lose whatever could
    // still be recovered from it.
    EXPECT_EQ(Fixtures::readFile(MailEmailArchiver::indexPath(root)), QByteArray("{ broken"));
}

// A location an earlier version archived into inside the mail store is
// listed, but its copies are not deleted from there: the refusal says why,
// and nothing in the store changes (no lock, no index, no copy).
TEST(ArchiveStateObject, ACopyInsideTheMailStoreIsNotDeletedFromIt)
{
    ObjectWorld world;
    const QString store = world.folder("Library/Mail");
    // The archive root lies inside Library/Mail of the injected home, the folder the refusal below
    // has to name.
    const QString root = store + QStringLiteral("/Mail");
    const ArchivedEmailRecord a = ArchiveStateTests::record("mid:a", "2024/a.eml");
    ArchiveStateTests::writeArchive(root, {a}, created);
    StateTests::LibrarySide side(world.fixture);
    LibraryStore& library = side.store;
    library.setKnownRoots({root});
    library.loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settleStore(library));
    ASSERT_EQ(entryIDs(library), QStringList {"mid:a"});
    // Walks the whole store and not just the archive root, so a lock or temporary file left beside
    // the archive would be noticed too.
    const auto contents = [&] {
        QMap<QString, QByteArray> files;
        QDirIterator it(store, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(path, it.fileInfo().isDir() ? QByteArray("<folder>") : Fixtures::readFile(path));
        }
        return files;
    };
    const QMap<QString, QByteArray> before = contents();

    QString refusal;
    // The callback hands over the reason. If it is never called, refusal stays empty and the
    // comparison with the expected text fails.
    library.deleteArchivedEntry(library.archivedEntries()[0], [&](QString text) { refusal = std::move(text); });
    ASSERT_TRUE(StateTests::settleStore(library));
    EXPECT_EQ(refusal, ArchiveDestination::insideMailStoreDeleteText(store));
    EXPECT_TRUE(refusal.contains(store)) << qPrintable(refusal);
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(entryIDs(library), QStringList {"mid:a"});
}

// One source is taken through three states: no answer at all, an answer naming one of two
// messages, and no answer again with statuses already known. The last state is met by a second
// object that has only the cache to start from.
TEST(ArchiveStateObject, PresenceSaysCannotTellAndRestoresItsCacheBySignature)
{
    ObjectWorld world;
    const QString root = world.folder("archive");
    // The record has <A@x> while the source will answer a@x, so a match needs the brackets removed
    // and the case folded.
    ArchiveStateTests::writeArchive(root, {ArchiveStateTests::record("mid:a", "a.eml", QStringLiteral("<A@x>")),
                                           ArchiveStateTests::record("mid:b", "b.eml", QStringLiteral("<b@x>"))},
                                    created);
    RememberedRoots::setKnownLocationRoots({root}, world.prefs());
    auto model = world.fixture.make();
    auto source = std::make_shared<FakePresence>();
    model->presenceStore().setSource(source);
    model->operations().loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settle(*model));
    // Copies, not references: they are used after this model is destroyed, to ask the second
    // object for its statuses.
    const ArchivedEntry a = model->libraryStore().archivedEntries()[0];
    const ArchivedEntry b = model->libraryStore().archivedEntries()[1];

    // Neither the Message-ID query nor a content match can answer.
    source->idAnswer.reset();
    source->contentAnswer.reset();
    model->presenceStore().refreshIfNeeded(true);
    // Asked before settling, because the check goes on after the call returns.
    EXPECT_TRUE(model->presenceStore().checking());
    ASSERT_TRUE(StateTests::settle(*model));
    EXPECT_FALSE(model->presenceStore().checking());
    // Having no answer must leave no status. Recording the messages as missing would claim that
    // the originals are gone when nobody could look.
    EXPECT_TRUE(model->presenceStore().statusesByEntryID().isEmpty());
    EXPECT_EQ(model->presenceStore().status(a), ArchivedOriginalPresenceStatus::unknown);
    ASSERT_TRUE(model->presenceStore().failureMessage());
    // Says that the Mail index has changed in this macOS version. Only the start is compared, so
    // the rest of the text may vary.
    EXPECT_TRUE(
        model->presenceStore().failureMessage()->startsWith(QStringLiteral("当前 macOS 版本的 Mail 索引已变更")));

    // Names a and leaves out b. The content query still has no answer, so b becomes missing on the
    // strength of the Message-ID answer alone.
    source->idAnswer = QSet<QString>{"a@x"};
    // Two statuses change in the check below, yet the revision must rise by exactly one: the
    // results are published together, not entry by entry.
    const int revision = model->presenceStore().revision();
    model->presenceStore().refreshIfNeeded(true);
    ASSERT_TRUE(StateTests::settle(*model));
    EXPECT_EQ(model->presenceStore().revision(), revision + 1);
    EXPECT_EQ(model->presenceStore().status(a), ArchivedOriginalPresenceStatus::present);
    EXPECT_EQ(model->presenceStore().status(b), ArchivedOriginalPresenceStatus::missing);
    EXPECT_FALSE(model->presenceStore().failureMessage());

    // A new object restores the statuses from the cache of the same signature
    // without asking the index.
    model.reset();
    // From here on the source can answer nothing, so a status of present can only have come from
    // the cache.
    source->idAnswer.reset();
    auto again = world.fixture.make();
    again->presenceStore().setSource(source);
    ASSERT_TRUE(StateTests::settle(*again)); // the library's snapshot
    again->presenceStore().refreshIfNeeded(false);
    // Read without settling: with false, the cached statuses are in place when the call returns
    // and no check is started.
    EXPECT_EQ(again->presenceStore().status(a), ArchivedOriginalPresenceStatus::present);
    EXPECT_FALSE(again->presenceStore().checking());
    // A failed check with statuses shown keeps them and shows no message.
    again->presenceStore().refreshIfNeeded(true);
    ASSERT_TRUE(StateTests::settle(*again));
    EXPECT_EQ(again->presenceStore().status(b), ArchivedOriginalPresenceStatus::missing);
    EXPECT_FALSE(again->presenceStore().failureMessage());
}

// The presence cache names every archived message's location and record id:
// forgetting a location takes it away, and neither a check that was under
// way nor one asked for before the library comes again writes the location
// back into it.
TEST(ArchiveStateObject, ForgettingALocationRemovesItFromThePresenceCache)
{
    ObjectWorld world;
    // Neither folder name contains the other, so a plain byte search of the cache file tells the
    // two locations apart.
    const QString kept = world.folder("kept-drive");
    const QString gone = world.folder("gone-drive");
    ArchiveStateTests::writeArchive(kept, {ArchiveStateTests::record("mid:k", "k.eml", QStringLiteral("<k@x>"))},
                                    created);
    ArchiveStateTests::writeArchive(gone, {ArchiveStateTests::record("mid:g", "g.eml", QStringLiteral("<g@x>"))},
                                    created.addDays(1));
    RememberedRoots::setKnownLocationRoots({kept, gone}, world.prefs());
    auto model = world.fixture.make();
    auto source = std::make_shared<FakePresence>();
    source->idAnswer = QSet<QString> {"k@x", "g@x"};
    model->presenceStore().setSource(source);
    model->operations().loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settle(*model));
    ASSERT_EQ(model->libraryStore().archivedEntries().size(), 2);
    // Reads the raw file, after queued writes have finished. A file that is absent reads as empty,
    // which would pass a test for absence, so the location is first shown to be in the cache
    // before it is forgotten.
    const auto cacheBytes = [] {
        Tasks::utilityPool().waitForDone();
        QFile file(
            CorvaneAppSupport::fileURL(QString::fromLatin1(ArchivedOriginalPresenceCacheStore::fileName), false));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    model->presenceStore().refreshIfNeeded(true);
    ASSERT_TRUE(StateTests::settle(*model));
    ASSERT_TRUE(cacheBytes().contains("gone-drive")) << cacheBytes().constData();

    // A check under way when the location is forgotten, and one asked for
    // at once after.
    model->presenceStore().refreshIfNeeded(true);
    // Nothing settles between these three calls. The first check began with both locations, and
    // the second is asked for before the library has been read again; if either stored its result
    // as it stood, gone-drive would be back in the file.
    model->libraryStore().forgetLocation(gone);
    model->presenceStore().refreshIfNeeded(true);
    ASSERT_TRUE(StateTests::settle(*model));
    ASSERT_EQ(entryIDs(model->libraryStore()), QStringList {"mid:k"});
    EXPECT_FALSE(cacheBytes().contains("gone-drive")) << cacheBytes().constData();

    // Checked again, the location that stays is cached again.
    model->presenceStore().refreshIfNeeded(true);
    ASSERT_TRUE(StateTests::settle(*model));
    // An empty cache would have passed the check above. This shows that caching still works for
    // the location that was kept.
    EXPECT_TRUE(cacheBytes().contains("kept-drive"));
    EXPECT_FALSE(cacheBytes().contains("gone-drive"));
}

// The whole path of a backup: it is found by discovery, offered through a callback, refused
// without confirmation, applied with it, and not offered again once the preferences are in use.
TEST(ArchiveStateObject, ABackupIsAppliedOnlyWhenConfirmedAndRemembersMissingRootsAsDisconnected)
{
    ObjectWorld world;
    const QString root = world.folder("found");
    CorvaneConfigBackup backup;
    backup.exportedAt = created;
    backup.destinationPath = root;
    // The second path is never created, so it stands for a drive that is not plugged in.
    backup.knownLocationRoots = {root, world.home() + "/gone"};
    backup.accountMergeRules = {{"email:boss@x", "Boss"}};
    // An archive root in the cloud drive, found by discovery, holds the backup.
    const QString cloudRoot = world.folder("Library/Mobile Documents/com~apple~CloudDocs/Mail");
    // Without records this writes just an index, which is enough for discovery to take the folder
    // for an archive root.
    ArchiveStateTests::writeArchive(cloudRoot, {}, created);
    Fixtures::writeFile(cloudRoot + "/app-backup.json", backup.encoded());
    auto model = world.fixture.make();
    std::optional<CorvaneConfigBackup> offered;
    // The offer arrives through the callback while the model settles, so offered stays empty until
    // then.
    model->operations().offerConfigBackupOnFreshLaunch(
        [&](CorvaneConfigBackup found, const ConfigurationBackups::Application&) { offered = found; });
    ASSERT_TRUE(StateTests::settle(*model));
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->accountMergeRules, backup.accountMergeRules);

    // Unconfirmed, the call returns false and the destination stays unset, as the next line
    // checks.
    EXPECT_FALSE(model->operations().applyConfigBackup(*offered, false));
    EXPECT_FALSE(model->destinationsStore().transferDestinationURL());
    EXPECT_TRUE(model->operations().applyConfigBackup(*offered, true));
    ASSERT_TRUE(StateTests::settle(*model));
    EXPECT_EQ(model->destinationsStore().transferDestinationURL(), root);
    // Only the destination becomes an archive root of this installation; the missing root and the
    // cloud root do not.
    EXPECT_EQ(RememberedRoots::ownArchiveRoots(world.prefs()), QStringList{root});
    // A root missing here is remembered, as an unplugged drive is. (The
    // library load the backup starts then adds the archive discovery finds.)
    const QStringList known = RememberedRoots::knownLocationRoots(world.prefs());
    // first(2) needs at least two elements, so a shorter list has to end the test here.
    ASSERT_GE(known.size(), 2);
    // The backup's roots lead, in the backup's order. Only these two are compared, since discovery
    // may add a third after them.
    EXPECT_EQ(known.first(2), (QStringList{root, world.home() + "/gone"}));
    EXPECT_EQ(model->libraryStore().archiveAccountMergeRules(), backup.accountMergeRules);
    ASSERT_TRUE(StateTests::settle(*model));

    // No longer a fresh installation: nothing is offered.
    offered.reset();
    model->operations().offerConfigBackupOnFreshLaunch(
        [&](CorvaneConfigBackup found, const ConfigurationBackups::Application&) { offered = found; });
    ASSERT_TRUE(StateTests::settle(*model));
    EXPECT_FALSE(offered);
}

// The join between scanned messages and archived entries is worked out while both sides can
// change. The message list is replaced in the middle of that work, and the result must belong to
// the new list, whichever way the library arrives.
TEST(ArchiveStateObject, WhatTheLibraryArchivesFollowsAScannedListThatChangedWhileItWasRead)
{
    struct Case {
        const char* name;
        bool fromSnapshot;
    };
    const Case cases[] = {{"a live load", false}, {"the snapshot at start", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectWorld world;
        const QString root = world.folder("archive");
        // Its Message-ID a@x is the link to the first scanned message below. The paths used as
        // message ids name no real files.
        ArchiveStateTests::writeArchive(root, {ArchiveStateTests::record("mid:a@x", "a.eml", QStringLiteral("a@x"))}, created);
        RememberedRoots::setKnownLocationRoots({root}, world.prefs());
        MailMessageRecord archived;
        archived.id = QStringLiteral("/mail/1.emlx");
        archived.messageIdentifier = QStringLiteral("a@x");
        MailMessageRecord other;
        other.id = QStringLiteral("/mail/2.emlx");
        other.messageIdentifier = QStringLiteral("b@x");

        if (c.fromSnapshot) {
            {
                // A separate object loads the archive and is destroyed again, so that the next one
                // finds a snapshot to start from.
                auto writer = world.fixture.make();
                writer->operations().loadEmailArchiveIndex(true);
                ASSERT_TRUE(StateTests::settle(*writer));
            }
            Tasks::utilityPool().waitForDone();
        }
        auto model = world.fixture.make();
        // In the live case the start-up work is settled first, so the load asked for here is what
        // is running when the list arrives. In the snapshot case nothing is settled, and the
        // snapshot read begun by make() is still under way.
        if (!c.fromSnapshot) {
            ASSERT_TRUE(StateTests::settle(*model));
            model->operations().loadEmailArchiveIndex(true);
        }
        // The list arrives while the library is still being read and matched.
        model->setMessages({archived, other});
        ASSERT_TRUE(StateTests::settle(*model));
        EXPECT_EQ(entryIDs(model->libraryStore()), QStringList {"mid:a@x"});
        EXPECT_TRUE(model->archivedJoin().isArchived(archived));
        // The second message has b@x and no entry, so a join that marked the whole list as
        // archived would fail here.
        EXPECT_FALSE(model->archivedJoin().isArchived(other));
    }
}

// Four messages, of which two can be archived: one is already in the library and one is not
// downloaded. The selection is given more ids than that, and later the library grows to take one
// of the two away.
TEST(ArchiveStateObject, TheSelectionCountsOnlyItsCandidatesInListOrderAndIsPrunedToThem)
{
    ObjectWorld world;
    const QString root = world.folder("archive");
    ArchiveStateTests::writeArchive(root, {ArchiveStateTests::record("mid:a@x", "a.eml", QStringLiteral("a@x"))}, created);
    RememberedRoots::setKnownLocationRoots({root}, world.prefs());
    const QString mail = world.folder("mail");
    MailMessageRecord first = StateTests::record(mail + "/1.emlx", "First", created);
    first.messageIdentifier = QStringLiteral("first@x");
    MailMessageRecord archived = StateTests::record(mail + "/2.emlx", "Archived", created);
    archived.messageIdentifier = QStringLiteral("a@x");
    MailMessageRecord notDownloaded = StateTests::record(mail + "/3.emlx", "Not downloaded", created, false);
    MailMessageRecord last = StateTests::record(mail + "/4.emlx", "Last", created);
    last.messageIdentifier = QStringLiteral("last@x");
    // Differs from the other sizes, so the totals show which messages were counted.
    last.messageSize = 2500;

    auto model = world.fixture.make();
    model->operations().loadEmailArchiveIndex(true);
    model->setMessages({first, archived, notDownloaded, last});
    ASSERT_TRUE(StateTests::settle(*model));
    ASSERT_TRUE(model->archivedJoin().isArchived(archived));

    // Five ids, out of list order. The archived message, the one not downloaded and the id that is
    // in no list drop out, leaving first and last.
    model->runsStore().setSelectedArchiveMessageIDs(
        {last.id, archived.id, notDownloaded.id, mail + "/gone.emlx", first.id});
    QStringList selected;
    for (const MailMessageRecord& message : model->runsStore().selectedArchiveMessages())
        selected << message.subject;
    EXPECT_EQ(selected, (QStringList{"First", "Last"}));
    // Two messages, 1000 + 2500 = 3500. Counting an excluded message would change both numbers.
    EXPECT_EQ(model->runsStore().selectedArchiveTotals(), (RunsStore::Totals {2, 3500}));
    EXPECT_EQ(ScanRunStore::makeSummary(model->runsStore().selectedArchiveMessages(), 2).scannedMessages, 2);

    // When the library changes, the selection is pruned to what is still a
    // candidate, a moment later.
    ArchiveStateTests::writeArchive(root,
                                    {ArchiveStateTests::record("mid:a@x", "a.eml", QStringLiteral("a@x")),
                                     ArchiveStateTests::record("mid:last@x", "last.eml", QStringLiteral("last@x"))},
                                    created);
    // Forced, because the roots are the same and the clock has not moved since the first load. The
    // library now has last@x too, so that message stops being a candidate.
    model->operations().loadEmailArchiveIndex(true);
    ASSERT_TRUE(StateTests::settle(*model));
    // The stored ids themselves have shrunk to one; the others are not merely filtered out on
    // reading. The total falls from 3500 to 1000 with them.
    EXPECT_EQ(model->runsStore().selectedArchiveMessageIDs(), QSet<QString> {first.id});
    EXPECT_EQ(model->runsStore().selectedArchiveTotals(), (RunsStore::Totals {1, 1000}));
}
