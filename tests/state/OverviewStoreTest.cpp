/*
 * Checks how the overview store turns archived entries, merge rules, presence results and year
 * counts into groups, a message total and the years that may be cleaned. The first two tests go
 * through a whole model: they change its library store, settle, then read what the overview store
 * published. The last two build a bare store, hand it its group and status inputs directly and
 * wait in settleFigures, which lets them choose what each computation sees. Inputs are worked out
 * asynchronously, so figures read without waiting may still be the previous ones.
 */
#include "tests/state/StateTestSupport.h"

#include "state/overview/SmartMailboxGuide.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

using StateTests::StateFixture;
using StateTests::settle;

namespace {

ArchivedEntry archivedEntry(const char* id, const char* account)
{
    ArchivedEntry entry;
    entry.record.id = QString::fromUtf8(id);
    entry.record.accountName = QString::fromUtf8(account);
    entry.record.accountIdentifier = QStringLiteral("imap://") + QString::fromUtf8(account);
    entry.record.mailbox = QStringLiteral("INBOX");
    // Noon in June falls in 2020 in whatever time zone the year is taken, so the year keys don't
    // depend on the machine.
    entry.record.date = QDateTime(QDate(2020, 6, 1), QTime(12, 0), Qt::UTC);
    entry.record.sizeBytes = 10;
    entry.locationRootPath = QStringLiteral("/archive");
    return entry;
}

// Runs the event loop until the store's figures were worked out from its
// inputs of the moment. The limit only keeps a broken test from hanging.
bool settleFigures(const OverviewStore& store)
{
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents();
        // Current figures alone don't end the wait: a job still counted as running keeps it going,
        // so the caller's next step starts with no work in flight.
        if (store.figuresCurrent() && store.runningJobCount() == 0)
            return true;
        QThread::msleep(1);
    }
    // False means the time ran out. Callers wrap the call in ASSERT_TRUE, which stops the test
    // before it compares outdated figures.
    return false;
}

TEST(OverviewStore, FollowsTheArchivedEntriesAndTheMergeRules)
{
    StateFixture fixture;
    auto model = fixture.make();
    settle(*model);
    OverviewStore& overview = model->overviewStore();
    EXPECT_TRUE(overview.groups().isEmpty());

    int published = 0;
    QObject::connect(&overview, &OverviewStore::overviewChanged, [&] { ++published; });
    model->libraryStore().setArchivedEntries({archivedEntry("1", "a"), archivedEntry("2", "b")});
    settle(*model);
    ASSERT_EQ(overview.groups().size(), 2);
    // At least one, not exactly one: how often a change is published along the way is left open.
    EXPECT_GE(published, 1);

    // Entries replaced one for one: the groups follow, though the count stays.
    model->libraryStore().setArchivedEntries({archivedEntry("1", "a"), archivedEntry("3", "c")});
    settle(*model);
    QStringList keys;
    for (const ArchivedOverview::Group& g : overview.groups())
        keys << g.key;
    // Sorted so that the comparison doesn't depend on the order in which the store lists its
    // groups.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{QStringLiteral("mail-account:a"), QStringLiteral("mail-account:c")}));

    // Both account keys map to one name, so two groups of one entry each become a single group
    // with a count of 2.
    model->libraryStore().saveArchiveAccountMergeRules({{QStringLiteral("mail-account:a"), QStringLiteral("家")},
                                                        {QStringLiteral("mail-account:c"), QStringLiteral("家")}});
    settle(*model);
    ASSERT_EQ(overview.groups().size(), 1);
    EXPECT_EQ(overview.groups().first().key, QStringLiteral("usergroup:家"));
    EXPECT_EQ(overview.groups().first().count, 2);
    // Without presence results every folder waits for review.
    EXPECT_EQ(overview.figures().folderStatus.value(QStringLiteral("imap://a#INBOX#2020")),
              ArchivedOverview::RowStatus::pendingReview);
}

// The sidebar's overview row counts the messages of the groups the store
// last published, merged groups included.
TEST(OverviewStore, SidebarSubtitleSumsThePublishedGroups)
{
    struct Case {
        const char* name;
        QList<ArchivedEntry> entries;
        QHash<QString, QString> rules;
        qsizetype groups;
        qint64 count;
        const char* subtitle;
    };
    QList<ArchivedEntry> many;
    // Dealt out by remainder, accounts a, b and c get 412, 411 and 411 entries. The total of 1,234
    // is also large enough to show the thousands separator.
    for (int i = 0; i < 1234; ++i)
        many.append(archivedEntry(QByteArray::number(i).constData(), i % 3 == 0 ? "a" : i % 3 == 1 ? "b" : "c"));
    // In the merged case a and b form one group of two and c stays alone with one, so there are
    // two groups but still three messages.
    const Case cases[] = {
        {"no archive", {}, {}, 0, 0, "归档后在此查看"},
        {"one group", {archivedEntry("1", "a"), archivedEntry("2", "a")}, {}, 1, 2, "2 封已备份"},
        {"several groups", many, {}, 3, 1234, "1,234 封已备份"},
        {"two accounts merged into one group",
         {archivedEntry("1", "a"), archivedEntry("2", "b"), archivedEntry("3", "c")},
         {{QStringLiteral("mail-account:a"), QStringLiteral("家")}, {QStringLiteral("mail-account:b"), QStringLiteral("家")}},
         2, 3, "3 封已备份"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each case keeps the rules and entries of one case out of the next, and
        // lets the subtitle start from its empty text.
        StateFixture fixture;
        auto model = fixture.make();
        settle(*model);
        OverviewStore& overview = model->overviewStore();
        EXPECT_EQ(overview.sidebarSubtitle(), QStringLiteral("归档后在此查看"));
        int countSignals = 0;
        QObject::connect(&overview, &OverviewStore::archivedCountChanged, [&] { ++countSignals; });
        model->libraryStore().saveArchiveAccountMergeRules(c.rules);
        model->libraryStore().setArchivedEntries(c.entries);
        settle(*model);
        EXPECT_EQ(overview.groups().size(), c.groups);
        EXPECT_EQ(overview.archivedCount(), c.count);
        EXPECT_EQ(overview.sidebarSubtitle(), QString::fromUtf8(c.subtitle));
        // The signal follows the value, not the publishing: going from 0 to the final total
        // reports once, although rules and entries are set separately, and a count that stays 0
        // reports nothing.
        EXPECT_EQ(countSignals, c.count == 0 ? 0 : 1);
    }
}


// A year is cleanable only while every original still in the mail client has
// a copy that is there now: a copy whose file or whose location folder is
// gone archives nothing, and a copy in another location still counts.
TEST(OverviewStore, AYearIsCleanableOnlyWithCopiesThatAreThereNow)
{
    QTemporaryDir disk;
    ASSERT_TRUE(disk.isValid());
    const QString kept = disk.path() + QStringLiteral("/kept");
    const QString other = disk.path() + QStringLiteral("/other");
    const QString gone = disk.path() + QStringLiteral("/gone"); // never made
    // The account is the same throughout, so a case's entries land in one group. The same id under
    // two roots stands for one message archived in two locations.
    const auto at = [](const char* id, const QString& root) {
        ArchivedEntry entry = archivedEntry(id, "a");
        entry.record.emlRelativePath = QStringLiteral("2020/") + entry.record.id + QStringLiteral(".eml");
        entry.locationRootPath = root;
        return entry;
    };
    // A folder that couldn't be made shows up as a failed open, so the one result covers both
    // steps.
    const auto write = [](const ArchivedEntry& entry) {
        QDir().mkpath(entry.locationRootPath + QStringLiteral("/2020"));
        QFile file(entry.locationRootPath + u'/' + entry.record.emlRelativePath);
        return file.open(QIODevice::WriteOnly) && file.write("Subject: x\r\n\r\nx\r\n") > 0;
    };
    const ArchivedEntry one = at("1", kept);
    const ArchivedEntry two = at("2", kept);
    // Only message 1 gets files, in two locations. Message 2 is left unwritten on purpose: its
    // folder exists while its file doesn't.
    ASSERT_TRUE(write(one));
    ASSERT_TRUE(write(at("1", other)));
    ArchivedEntry escaping = at("5", kept);
    // From the kept folder this path leads back to message 1's real file, so a plain test for
    // existence would accept it. The case expects it to be refused because it leaves the location
    // on the way.
    escaping.record.emlRelativePath = QStringLiteral("../kept/2020/1.eml");

    struct Case {
        const char* name;
        QList<ArchivedEntry> entries;
        bool cleanable;
    };
    const Case cases[] = {
        {"every copy there", {one}, true},
        {"a copy's file is gone", {one, two}, false},
        {"a copy's location folder is gone", {one, at("3", gone)}, false},
        {"a copy that leaves its location", {one, escaping}, false},
        {"the gone copy is kept in another location", {at("1", gone), at("1", other)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchivedOverview::StatusInputs inputs;
        for (const ArchivedEntry& entry : c.entries)
            inputs.presenceByEntryID.insert(entry.id(), ArchivedOriginalPresenceStatus::present);
        AccountYearStatGroup scanned;
        scanned.accountPrefix = QStringLiteral("imap://a");
        // The mail client is said to hold as many messages of 2020 as the case has entries, and
        // each entry's original is marked present. What differs in the outcome therefore comes
        // from the copies on disk.
        scanned.years.append(YearStat{2020, int(c.entries.size())});
        inputs.mailAccountYearStats = {scanned};
        OverviewStore store;
        store.setGroupInputs({LibrarySnapshots::make({c.entries}), {}, {}});
        store.setStatusInputs(inputs);
        ASSERT_TRUE(settleFigures(store));
        ASSERT_EQ(store.groups().size(), 1);
        // A missing key reads as an empty list here, so a group without cleanable years passes
        // whether or not it has an entry.
        EXPECT_EQ(store.figures().cleanableYears.value(QStringLiteral("mail-account:a")),
                  c.cleanable ? QList<int> {2020} : QList<int> {});
    }
}

// The figures count as current only once they were worked out from the
// inputs of the moment: while new presence results or a new library wait to
// be worked out, or are being worked out, the guide is offered for no year,
// since the years shown may be those of the check before.
TEST(OverviewStore, FiguresAreCurrentOnlyOnceTheNewInputsAreWorkedOut)
{
    QTemporaryDir disk;
    ASSERT_TRUE(disk.isValid());
    ArchivedEntry one = archivedEntry("1", "a");
    one.locationRootPath = disk.path();
    one.record.emlRelativePath = QStringLiteral("1.eml");
    {
        // The end of the block closes the file, so its bytes are written out before the store
        // looks for the copy.
        QFile copy(disk.path() + QStringLiteral("/1.eml"));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly) && copy.write("Subject: x\r\n\r\nx\r\n") > 0);
    }
    ArchivedOverview::StatusInputs checked;
    checked.presenceByEntryID.insert(one.id(), ArchivedOriginalPresenceStatus::present);
    AccountYearStatGroup scanned;
    scanned.accountPrefix = QStringLiteral("imap://a");
    scanned.years.append(YearStat {2020, 1});
    checked.mailAccountYearStats = {scanned};
    ArchivedOverview::StatusInputs recheck = checked;
    // Replaces the copied "present" result, so the two inputs differ in this one value. With the
    // original missing there is nothing left to clean, and 2020 is no longer offered.
    recheck.presenceByEntryID.insert(one.id(), ArchivedOriginalPresenceStatus::missing);

    OverviewStore store;
    EXPECT_FALSE(store.figuresCurrent()) << "nothing worked out yet";
    // What the guide would offer whenever the store says its computation
    // started: never anything.
    const ArchivedOverview::Gates gates {true, false, false};
    // Reads the store anew at each call. The check for no groups comes first because first() must
    // not be called on an empty list, which is what the store holds before its first computation.
    const auto offered = [&] {
        return store.groups().isEmpty()
            ? QList<int> {}
            : SmartMailboxGuide::offeredYears(store.groups().first(), store.figures(), gates, store.figuresCurrent());
    };
    QList<bool> currentWhileComputing;
    QList<QList<int>> offeredWhileComputing;
    QObject::connect(&store, &OverviewStore::computingChanged, [&] {
        // The signal also reports the end of a computation, when figures may rightly be current;
        // only the start is sampled.
        if (store.computing()) {
            currentWhileComputing << store.figuresCurrent();
            offeredWhileComputing << offered();
        }
    });

    store.setGroupInputs({LibrarySnapshots::make({{one}}), {}, {}});
    store.setStatusInputs(checked);
    // Another snapshot with equal content: loading it must count as a change even though the
    // resulting years stay the same.
    const SharedLibrary reloaded = LibrarySnapshots::make({{one}});
    EXPECT_FALSE(store.figuresCurrent()) << "a computation is due";
    ASSERT_TRUE(settleFigures(store));
    EXPECT_EQ(offered(), QList<int> {2020});

    struct Step {
        const char* name;
        std::function<void()> change;
        QList<int> offeredAfter;
    };
    // The steps share one store and build on each other. The second brings 2020 back, so the later
    // ones begin with a year on offer that has to be withdrawn while they are worked out.
    const Step steps[] = {
        {"a new check's results", [&] { store.setStatusInputs(recheck); }, {}},
        {"the check before's results again", [&] { store.setStatusInputs(checked); }, {2020}},
        {"the library loaded again",
         [&] {
             store.setGroupInputs({reloaded, {}, {}});
         },
         {2020}},
        {"new merge rules",
         [&] {
             // The snapshot is the one from the step before, so only the rules are new.
             store.setGroupInputs({reloaded, {}, {{QStringLiteral("mail-account:a"), QStringLiteral("家")}}});
         },
         {2020}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        currentWhileComputing.clear();
        offeredWhileComputing.clear();
        step.change();
        // No events have run since the change, so the setter itself must have made the figures
        // outdated.
        EXPECT_FALSE(store.figuresCurrent()) << "before the change is worked out";
        EXPECT_TRUE(offered().isEmpty()) << "the guide waits for the new figures";
        ASSERT_TRUE(settleFigures(store));
        // Without a recorded computation the checks below would pass on empty lists and prove
        // nothing.
        ASSERT_FALSE(currentWhileComputing.isEmpty()) << "a computation ran";
        EXPECT_FALSE(currentWhileComputing.contains(true));
        for (const QList<int>& years : std::as_const(offeredWhileComputing))
            EXPECT_TRUE(years.isEmpty());
        EXPECT_EQ(offered(), step.offeredAfter);
    }
}

} // namespace
