// The library's list model: rows and threads, filters with their counts, the
// selection with its anchor, and the debounced search.
#include "LibraryFixtures.h"

#include "state/library/LibraryIndex.h"
#include "state/library/LibraryListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using LibraryFixtures::entry;
using LibraryFixtures::entryID;

namespace {

// With entries under two roots, the location filter has something to hide: rootB holds only s2 in
// sampleIndex, and the other three entries fall under rootA.
const QString rootA = QStringLiteral("/archive/a");
const QString rootB = QStringLiteral("/archive/b");

// Rows are compared by full entry ID, which is made from the root and the record ID. Entries built
// without a root are expected under rootA, so this shorthand fits them; s2 has to be spelled out
// with rootB.
QString idA(const char* recordID)
{
    return entryID(rootA, QString::fromUtf8(recordID));
}

// A delay the test fires by hand.
class ManualDelay final : public LibrarySearchDelay {
public:
    // A second start replaces the waiting callback, so after several edits only the last one can
    // fire. No timer runs, and nothing happens until the test calls fire().
    void start(int milliseconds, std::function<void()> fire) override
    {
        lastMilliseconds = milliseconds;
        pending = std::move(fire);
        ++starts;
    }
    // Dropping the callback makes a later fire() do nothing, as if the delay had never been
    // started.
    void cancel() override { pending = {}; }
    void fire()
    {
        // The callback is taken out before it runs. If it starts the delay again, the new callback
        // is kept, and firing twice does not run the same one twice.
        auto call = std::exchange(pending, {});
        if (call)
            call();
    }
    std::function<void()> pending;
    int lastMilliseconds = 0;
    int starts = 0;
};

// Newest first: t2 (thread of two: "Plan" day 9 and "Re: plan" day 8), s1 day 7, s2 day 5 in /b.
std::shared_ptr<const ArchiveLibraryIndex> sampleIndex()
{
    LibraryIndexInputs inputs;
    // The entries are out of date order on purpose, so the order the tests see comes from the
    // index and the model, not from this list. s2 also differs in root, mailbox and account, which
    // gives each filter one entry to tell apart.
    inputs.entries = {entry({"plan1", "Plan", 8}), entry({"s1", "Lunch", 7}), entry({"plan2", "Re: plan", 9}),
                      entry({"s2", "Invoice", 5, rootB, std::nullopt, std::nullopt, "Sent",
                             QStringLiteral("other@example.com")})};
    // Only rootA gets a location with a display name. rootB still has to turn up in the location
    // menu through its entry, and FilterMenusCountUnderTheOtherFilters counts on two options
    // there.
    ArchiveLocation a;
    a.rootPath = rootA;
    a.displayName = QStringLiteral("本机归档");
    a.isConnected = true;
    inputs.locations = {a};
    return std::make_shared<const ArchiveLibraryIndex>(*LibraryIndex::build(inputs, QStringLiteral("sig"), false));
}

// A model wired so that a test drives each stage of a search itself: setSearchText starts the
// delay, delay->fire() makes the model ask, which lands in queries, and answer delivers the
// matching record IDs. The search function captures this, so the object has to stay where it was
// built.
struct ModelWorld {
    LibraryListModel model;
    // Checks the model's signals and indexes on each change and aborts at the first broken rule.
    // It is declared after the model, so it is destroyed before it.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    // Not owned: the model holds the delay, and this pointer is only good while it does.
    ManualDelay* delay = nullptr;
    QStringList queries;
    // The callback of the latest query only. The next query overwrites it, so a test that wants to
    // answer an older search late must copy it first.
    std::function<void(QSet<QString>)> answer;

    ModelWorld()
    {
        auto owned = std::make_unique<ManualDelay>();
        // The raw pointer has to be taken before the move, which leaves owned empty.
        delay = owned.get();
        model.setSearchDelay(std::move(owned));
        model.setSearchFunction([this](const QString& query, std::function<void(QSet<QString>)> done) {
            queries << query;
            answer = std::move(done);
        });
        // Set last, when the tester is already attached, so the first filling of the list is
        // checked too.
        model.setIndex(sampleIndex());
    }

    // One ID per row, not per message: an open thread's latest message appears twice, once for the
    // header and once for its own row.
    QStringList rowIDs() const
    {
        QStringList ids;
        for (int row = 0; row < model.rowCount(); ++row)
            ids << model.data(model.index(row), LibraryListModel::entryIDRole).toString();
        return ids;
    }
};

} // namespace

TEST(LibraryListModel, ShowsThreadsAsOneHeaderRowThatOpensIntoItsMessages)
{
    ModelWorld world;
    LibraryListModel& model = world.model;
    // Four entries make three rows, because the two "Plan" messages share one closed header.
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(world.rowIDs(), (QStringList{idA("plan2"), idA("s1"), entryID(rootB, "s2")}));
    const QModelIndex header = model.index(0);
    EXPECT_EQ(model.rowKind(0), LibraryListModel::RowKind::threadHeader);
    EXPECT_EQ(header.data(LibraryListModel::threadCountRole).toInt(), 2);
    EXPECT_EQ(header.data(LibraryListModel::threadTotalBytesRole).toLongLong(), 2000);
    EXPECT_FALSE(header.data(LibraryListModel::threadExpandedRole).toBool());

    // The key is copied out while the header is in view. It names the thread across the filter
    // changes below, where row numbers and model indexes would not hold.
    const QString key = header.data(LibraryListModel::groupKeyRole).toString();
    model.toggleThread(key);
    // The header stays and two member rows come in below it: 1 + 2 + s1 + s2 = 5.
    ASSERT_EQ(model.rowCount(), 5);
    // plan2 comes twice, since the header carries the ID of the thread's latest message and that
    // message also has a member row.
    EXPECT_EQ(world.rowIDs().mid(0, 3), (QStringList{idA("plan2"), idA("plan2"), idA("plan1")}));
    EXPECT_EQ(model.index(1).data(LibraryListModel::indentRole).toInt(), 24);
    EXPECT_EQ(model.index(0).data(LibraryListModel::indentRole).toInt(), 0);
    EXPECT_TRUE(model.index(0).data(LibraryListModel::threadExpandedRole).toBool());

    // The expansion stays while a filter hides the thread, and shows again after.
    model.setFilters({rootB, std::nullopt, std::nullopt});
    EXPECT_EQ(model.rowCount(), 1);
    model.setFilters({});
    EXPECT_EQ(model.rowCount(), 5);
    model.toggleThread(key);
    EXPECT_EQ(model.rowCount(), 3);
}

namespace {

// Threads of three, two and two messages between two single messages.
std::shared_ptr<const ArchiveLibraryIndex> threadedIndex()
{
    // The messages of the threads are interleaved by day, so a group's entries are not neighbours
    // in the index. Newest first, the groups are Alpha, One, Beta, Two, Gamma: threads at 0, 2 and
    // 4, single messages at 1 and 3.
    LibraryIndexInputs inputs;
    inputs.entries = {entry({"a1", "Alpha", 20}), entry({"one", "One", 19}),      entry({"a2", "Re: Alpha", 18}),
                      entry({"b1", "Beta", 17}),  entry({"a3", "Re: Alpha", 16}), entry({"b2", "Re: Beta", 15}),
                      entry({"two", "Two", 14}),  entry({"c1", "Gamma", 13}),     entry({"c2", "Re: Gamma", 12})};
    return std::make_shared<const ArchiveLibraryIndex>(*LibraryIndex::build(inputs, QStringLiteral("threads"), false));
}

// The rows as the list shows them, worked out the long way from the groups.
struct ExpectedRow {
    QString entryID;
    LibraryListModel::RowKind kind;
    // Lets whole lists of rows be compared in one assertion, ID and kind together.
    bool operator==(const ExpectedRow&) const = default;
};

// Builds the rows by walking the groups: one for a single message, else a header, plus a row per
// message if the thread is open. With threadedIndex all closed that is 5 rows, and opening Alpha
// gives 5 + 3 = 8. Groups and open state are read from the model itself, so this checks how rows
// are laid out, not how messages are grouped.
QList<ExpectedRow> expectedRows(const LibraryListModel& model)
{
    const ArchiveLibraryIndex& index = model.libraryIndex();
    QList<ExpectedRow> rows;
    for (const LibrarySubjectGroup& group : model.groups()) {
        // The open state is not asked for here, so toggling a single message must leave its one
        // row as it was.
        if (group.count() == 1) {
            rows.append({index.entryIDs.at(group.entries.constFirst()), LibraryListModel::RowKind::single});
            continue;
        }
        // group.latest is a position in the index, like the values in group.entries, so both are
        // looked up in entryIDs.
        rows.append({index.entryIDs.at(group.latest), LibraryListModel::RowKind::threadHeader});
        if (model.isExpanded(group.key)) {
            for (int position : group.entries)
                rows.append({index.entryIDs.at(position), LibraryListModel::RowKind::threadMember});
        }
    }
    return rows;
}

// Reads the rows back through data() and its roles, the way a view would, so that path is what
// gets compared with expectedRows.
QList<ExpectedRow> shownRows(const LibraryListModel& model)
{
    QList<ExpectedRow> rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        rows.append({model.data(model.index(row), LibraryListModel::entryIDRole).toString(),
                     LibraryListModel::RowKind(model.data(model.index(row), LibraryListModel::rowKindRole).toInt())});
    }
    return rows;
}

} // namespace

TEST(LibraryListModel, RowsFollowEveryThreadOpenedOrClosedInAnyOrder)
{
    struct Case {
        const char* name;
        QList<int> toggles; // group numbers, in the list's order when the case starts
        bool ascending = false;
    };
    const QList<Case> cases {
        {"the first thread", {0}},
        {"the last thread", {4}},
        {"all three, top down", {0, 2, 4}},
        {"all three, bottom up", {4, 2, 0}},
        {"the middle one opened and closed", {2, 2}},
        {"opened, another opened, the first closed", {0, 4, 0}},
        {"all opened then closed out of order", {0, 2, 4, 2, 0, 4}},
        {"oldest first, two open", {0, 2}, true},
        {"a single message is no thread to open", {1, 3}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        LibraryListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setIndex(threadedIndex());
        model.setSortAscending(test.ascending);
        // The toggles index into keys, so the cases need all five groups, numbered 0 to 4.
        ASSERT_EQ(model.groups().size(), 5);
        // Keys are collected before the first toggle, so a group number keeps its meaning through
        // the whole case.
        QStringList keys;
        for (const LibrarySubjectGroup& group : model.groups())
            keys << group.key;
        // Compared after each toggle, not just at the end, so a wrong row range shows up at the
        // step that caused it.
        for (int toggle : test.toggles) {
            model.toggleThread(keys.at(toggle));
            const QList<ExpectedRow> expected = expectedRows(model);
            ASSERT_EQ(shownRows(model), expected);
            // The row of the last header or single message passed so far. Member rows belong to
            // it. With Alpha open, rows 0 to 3 are the header, a1, a2 and a3, and header stays 0
            // for all four.
            int header = -1;
            for (int row = 0; row < model.rowCount(); ++row) {
                const ExpectedRow& shown = expected.at(row);
                const bool member = shown.kind == LibraryListModel::RowKind::threadMember;
                if (!member)
                    header = row;
                const LibrarySubjectGroup* group = model.groupAt(row);
                ASSERT_NE(group, nullptr);
                // A member row leads to its group, and the group leads back to the header row, not
                // to the member.
                EXPECT_EQ(model.rowOfGroup(group->key), header) << row;
                // An open thread's latest message is found at its header first.
                EXPECT_EQ(model.rowOfEntry(shown.entryID),
                          member && expected.at(header).entryID == shown.entryID ? header : row)
                    << row;
            }
        }
        // A rebuild keeps the open threads open.
        model.setSortAscending(!test.ascending);
        EXPECT_EQ(shownRows(model), expectedRows(model));
        // One past the last row is a valid question and gives null.
        EXPECT_EQ(model.entryAt(model.rowCount()), nullptr);
    }
}

// Setting the index is enough to select something; no click is made here.
TEST(LibraryListModel, SelectsTheFirstThreadsLatestMessageAtFirst)
{
    ModelWorld world;
    EXPECT_EQ(world.model.selectedID(), idA("plan2"));
    world.model.setSortAscending(true);
    EXPECT_EQ(world.rowIDs().constFirst(), entryID(rootB, "s2"));
    // Already selected: the order change keeps the selection.
    EXPECT_EQ(world.model.selectedID(), idA("plan2"));
}

TEST(LibraryListModel, PlainCommandAndShiftClicksFollowTheAnchor)
{
    ModelWorld world;
    LibraryListModel& model = world.model;
    // Opened first so that plan1 has a place of its own in view to be clicked.
    model.toggleThread(model.index(0).data(LibraryListModel::groupKeyRole).toString());
    // Visible entries (flat, newest first): plan2, plan1, s1, s2.
    model.selectLibraryRow(idA("plan1"), Qt::NoModifier);
    EXPECT_EQ(model.librarySelectedIDs(), QSet<QString>{idA("plan1")});
    EXPECT_EQ(model.libraryAnchorID(), idA("plan1"));

    // The span runs in visible order from the anchor to the clicked row: plan1, s1, s2. The
    // clicked message becomes the shown one while the anchor stays on plan1, ready for the next
    // Shift-click.
    model.selectLibraryRow(entryID(rootB, "s2"), Qt::ShiftModifier);
    EXPECT_EQ(model.librarySelectedIDs(), (QSet<QString>{idA("plan1"), idA("s1"), entryID(rootB, "s2")}));
    EXPECT_EQ(model.libraryAnchorID(), idA("plan1"));
    EXPECT_EQ(model.selectedID(), entryID(rootB, "s2"));

    // A second Shift-click re-spans from the same anchor, the other way.
    model.selectLibraryRow(idA("plan2"), Qt::ShiftModifier);
    // The new span replaces the old one, so s1 and s2 drop out.
    EXPECT_EQ(model.librarySelectedIDs(), (QSet<QString>{idA("plan2"), idA("plan1")}));

    // Qt maps ControlModifier to the Command key on macOS. The click adds or removes one row and,
    // unlike Shift, moves the anchor to it.
    model.selectLibraryRow(idA("s1"), Qt::ControlModifier);
    EXPECT_TRUE(model.librarySelectedIDs().contains(idA("s1")));
    EXPECT_EQ(model.libraryAnchorID(), idA("s1"));
    model.selectLibraryRow(idA("s1"), Qt::ControlModifier);
    EXPECT_FALSE(model.librarySelectedIDs().contains(idA("s1")));

    // Shift without an anchor in view: the clicked row alone.
    model.setFilters({rootB, std::nullopt, std::nullopt});
    EXPECT_TRUE(model.librarySelectedIDs().isEmpty()); // a filter change empties the multi-selection
    model.selectLibraryRow(entryID(rootB, "s2"), Qt::ControlModifier);
    // Both s1 and s2 are in view again, so an anchor left on s2 would give {s1, s2} below. Getting
    // s1 alone shows that the filter change dropped the anchor as well.
    model.setFilters({});
    model.selectLibraryRow(idA("s1"), Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(model.librarySelectedIDs(), QSet<QString>{idA("s1")});
}

TEST(LibraryListModel, ClearingTheSelectionEmptiesTheMultiSelectionAndAnchorAndKeepsTheShownEntry)
{
    ModelWorld world;
    LibraryListModel& model = world.model;
    model.selectLibraryRow(idA("s1"), Qt::NoModifier);
    model.selectLibraryRow(entryID(rootB, "s2"), Qt::ShiftModifier);
    ASSERT_EQ(model.librarySelectedIDs().size(), 2);
    // Attached after the two clicks, so the counts below cover only the repeated setFilters and
    // the clearing, which together give one signal of each kind.
    QSignalSpy changed(&model, &LibraryListModel::selectionChanged);
    QSignalSpy repainted(&model, &LibraryListModel::dataChanged);
    // The same filters again: nothing to rebuild, the multi-selection still goes.
    model.setFilters(model.filters());
    EXPECT_EQ(model.librarySelectedIDs().size(), 2);
    model.clearLibrarySelection();
    EXPECT_TRUE(model.librarySelectedIDs().isEmpty());
    EXPECT_FALSE(model.libraryAnchorID().has_value());
    // The shown message is kept apart from the multi-selection: the reading pane's entry survives
    // while the set and the anchor go.
    EXPECT_EQ(model.selectedID(), entryID(rootB, "s2"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(repainted.count(), 1);
    // Already empty: no signal.
    model.clearLibrarySelection();
    EXPECT_EQ(changed.count(), 1);
}

TEST(LibraryListModel, HighlightsACollapsedThreadWhenAnyOfItsMessagesIsShown)
{
    ModelWorld world;
    LibraryListModel& model = world.model;
    // plan1 has no row of its own while the thread is closed, so the header has to stand in for
    // it.
    model.selectLibraryRow(idA("plan1"), Qt::NoModifier);
    EXPECT_TRUE(model.index(0).data(LibraryListModel::highlightedRole).toBool());
    model.toggleThread(model.index(0).data(LibraryListModel::groupKeyRole).toString());
    // Open: the header only with its latest message selected.
    EXPECT_FALSE(model.index(0).data(LibraryListModel::highlightedRole).toBool());
    // Row 2 is plan1, after the header and plan2, and the highlight moves there from the header.
    EXPECT_TRUE(model.index(2).data(LibraryListModel::highlightedRole).toBool());
    // A header click selects its latest message alone, whatever the modifiers.
    model.clickRow(0, Qt::ShiftModifier);
    EXPECT_EQ(model.selectedID(), idA("plan2"));
    EXPECT_EQ(model.librarySelectedIDs(), QSet<QString>{idA("plan2")});
    EXPECT_TRUE(model.index(0).data(LibraryListModel::highlightedRole).toBool());
}

TEST(LibraryListModel, SearchWaits220MillisecondsAfterTheLastEditAndShowsTheMatches)
{
    ModelWorld world;
    LibraryListModel& model = world.model;
    model.setSearchText(QStringLiteral("lu"));
    // The second edit restarts the delay, so "lu" is never asked. The spaces are trimmed before
    // the query goes out.
    model.setSearchText(QStringLiteral(" lunch "));
    EXPECT_EQ(world.delay->lastMilliseconds, 220);
    EXPECT_TRUE(world.queries.isEmpty());
    EXPECT_EQ(model.rowCount(), 3); // nothing applied before the delay ends
    world.delay->fire();
    ASSERT_EQ(world.queries, QStringList{QStringLiteral("lunch")});
    EXPECT_EQ(model.debouncedQuery(), QStringLiteral("lunch"));
    QSignalSpy scroll(&model, &LibraryListModel::scrollRequested);
    // Answers carry plain record IDs, not the full entry IDs the rows use.
    world.answer({QStringLiteral("s1")});
    EXPECT_EQ(world.rowIDs(), QStringList{idA("s1")});
    // The shown message was filtered out: the first match is shown and scrolled to.
    EXPECT_EQ(model.selectedID(), idA("s1"));
    EXPECT_EQ(scroll.count(), 1);

    // Only spaces trims to an empty query, which clears the search at once: no fire() is needed
    // before the rows return.
    model.setSearchText(QStringLiteral("   "));
    EXPECT_FALSE(model.matchedIDs().has_value());
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.selectedID(), idA("s1"));
    // The cleared search shows the whole list from its top: the shown
    // message is brought back into view there.
    ASSERT_EQ(scroll.count(), 2);
    EXPECT_EQ(scroll.last().first().toInt(), model.rowOfEntry(idA("s1")));
    // Makes sure the scroll target is not simply the top row: the "Plan" thread sits at row 0,
    // above s1.
    EXPECT_GT(model.rowOfEntry(idA("s1")), 0);

    // A search that still lists the shown message keeps it and its place in view.
    model.setSearchText(QStringLiteral("lunch"));
    world.delay->fire();
    // plan1 matches too and its thread comes first, so keeping s1 selected is a choice for the
    // shown message over the first match.
    world.answer({QStringLiteral("plan1"), QStringLiteral("s1")});
    EXPECT_EQ(model.selectedID(), idA("s1"));
    ASSERT_EQ(scroll.count(), 3);
    EXPECT_EQ(scroll.last().first().toInt(), model.rowOfEntry(idA("s1")));
}

// A pasted page is searched as the first 256 characters a person could have
// typed; a character cut in half at the end is left out whole.
TEST(LibraryListModel, APastedLongQueryIsCutToWhatAPersonTypes)
{
    struct Case {
        const char* name;
        QString pasted;
        QString searched;
    };
    // Far past the cap of 256 UTF-16 units that the cases below turn on.
    const QString page = QString(30000, u'a');
    // After 255 letters this character takes units 256 and 257. A plain cut at 256 would keep half
    // of it, so the query ends at 255.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x93\x8E"); // two UTF-16 units
    const Case cases[] = {
        {"a page of text", page, QString(256, u'a')},
        {"just at the cap", QString(256, u'b'), QString(256, u'b')},
        {"one past the cap", QString(256, u'b') + u'!', QString(256, u'b')},
        {"a character across the cap", QString(255, u'c') + emoji + QStringLiteral("tail"), QString(255, u'c')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld world;
        world.model.setSearchText(c.pasted);
        world.delay->fire();
        // The stored text is cut as well, not just the query sent out, so the two agree.
        EXPECT_EQ(world.model.searchText(), c.searched);
        ASSERT_EQ(world.queries.size(), 1);
        EXPECT_EQ(world.queries.front(), c.searched);
        // What the field says of a query cut between whole characters names
        // the length it was cut to.
        if (c.searched != c.pasted && !c.pasted.contains(emoji)) {
            EXPECT_TRUE(LibraryList::searchQueryCapNote().contains(
                QStringLiteral("最多 %1 个字符").arg(world.queries.front().size())))
                << qPrintable(LibraryList::searchQueryCapNote());
        }
    }
}

TEST(LibraryListModel, ALateAnswerOfAnOlderSearchIsDropped)
{
    ModelWorld world;
    LibraryListModel& model = world.model;
    model.setSearchText(QStringLiteral("plan"));
    world.delay->fire();
    // Copied now, because the "lunch" query will overwrite world.answer.
    auto late = world.answer;
    model.setSearchText(QStringLiteral("lunch"));
    // "lunch" is still waiting for its delay and has not been asked, yet the edit alone already
    // makes the "plan" answer stale.
    late({QStringLiteral("plan1")});
    EXPECT_FALSE(model.matchedIDs().has_value());
    world.delay->fire();
    // An empty set is a real answer, "nothing matches", and hides all rows. That differs from
    // having no matched IDs, which leaves the list unfiltered.
    world.answer({});
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.selectedID().has_value());
    // The search narrows the rows but not the entries of the current location, which still number
    // four.
    EXPECT_EQ(LibraryList::currentLocationEntries(model.libraryIndex(), model.filters(), false).size(), 4);
}

TEST(LibraryListModel, SearchingAgainAsksTheQueryInForceAtOnceAndDropsTheEarlierAnswer)
{
    ModelWorld world;
    LibraryListModel& model = world.model;
    model.searchAgain(); // no search in force: nothing is asked
    EXPECT_TRUE(world.queries.isEmpty());

    model.setSearchText(QStringLiteral("lunch"));
    world.delay->fire();
    auto early = world.answer;
    // The second "lunch" is asked without firing the delay.
    model.searchAgain();
    EXPECT_EQ(world.queries, (QStringList{QStringLiteral("lunch"), QStringLiteral("lunch")}));
    // If this were accepted, the empty set would blank the list; matchedIDs staying unset shows it
    // was ignored.
    early({});
    EXPECT_FALSE(model.matchedIDs().has_value());
    world.answer({QStringLiteral("s1")});
    EXPECT_EQ(world.rowIDs(), QStringList{idA("s1")});

    // A newer text waiting for its delay is not overtaken by the older query.
    model.setSearchText(QStringLiteral("plan"));
    // The count stays at 2: with "plan" still waiting, asking again for "lunch" would only be out
    // of date by the time it answered.
    model.searchAgain();
    EXPECT_EQ(world.queries.size(), 2);
    world.delay->fire();
    EXPECT_EQ(world.queries.last(), QStringLiteral("plan"));
}

TEST(LibraryListModel, FilterMenusCountUnderTheOtherFilters)
{
    ModelWorld world;
    LibraryListModel& model = world.model;
    EXPECT_EQ(model.libraryModeTitle(), QStringLiteral("邮件库"));
    EXPECT_EQ(model.accountFilterOptions().size(), 2);
    ASSERT_EQ(model.locationFilterOptions().size(), 2);
    EXPECT_EQ(model.locationFilterOptions().at(0).title, QStringLiteral("本机归档"));
    // Without a filter the index's totals say what a walk over every entry would.
    EXPECT_EQ(model.libraryModeSubtitle(),
              LibraryList::libraryModeSubtitle(model.libraryIndex(), model.currentLocationEntries()));

    model.setFilters({rootA, std::nullopt, std::nullopt});
    EXPECT_EQ(model.libraryModeTitle(), QStringLiteral("本机归档"));
    const QList<LibraryAccountFilterOption> accounts = model.accountFilterOptions();
    ASSERT_EQ(accounts.size(), 1);
    // Counts messages, not rows: the three entries under rootA show as two rows while the thread
    // is closed.
    EXPECT_EQ(accounts.at(0).count, 3);
    EXPECT_EQ(model.rowCount(), 2);

    const QString account = accounts.at(0).key;
    model.setFilters({std::nullopt, account, std::nullopt});
    EXPECT_EQ(model.libraryModeTitle(), accounts.at(0).title + QStringLiteral(" 归档"));
    // plan1 is included although its thread is closed, so visibleEntries follows the filters and
    // not the open state.
    EXPECT_EQ(model.visibleEntries().size(), 3);

    model.setFilters({std::nullopt, std::nullopt, QStringLiteral("Sent")});
    EXPECT_EQ(model.libraryModeTitle(), QStringLiteral("邮件库"));
    // Each menu is counted under the other filters. "Sent" holds only s2, which narrows the
    // locations to rootB, while both accounts stay on offer.
    EXPECT_EQ(model.accountFilterOptions().size(), 2); // the mailbox does not narrow the account menu
    ASSERT_EQ(model.locationFilterOptions().size(), 1);
    EXPECT_EQ(model.locationFilterOptions().at(0).rootPath, rootB);
    EXPECT_EQ(model.libraryModeSubtitle(), QStringLiteral("所有已保存的邮件 · 1 封 · 1 KB"));
}

TEST(LibraryListModel, OwnAddressesHoldEachAddressOnce)
{
    ModelWorld world;
    // Asked for one entry, the list may draw on several sources; what matters is that the address
    // is not repeated and that no item lacks an @.
    const QStringList own = world.model.libraryOwnAddresses(idA("s1"));
    EXPECT_EQ(own.count(QStringLiteral("me@example.com")), 1);
    for (const QString& address : own)
        EXPECT_TRUE(address.contains(u'@'));
}
