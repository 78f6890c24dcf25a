/*
 * Checks how mail messages are grouped into a tree of account, year and folder, and how ticks on
 * that tree turn into a set of messages. Small literal records go through helpers into the
 * grouping functions, and the resulting tree is flattened to a list of keys so that one comparison
 * covers nesting and order. The selection tests build a fixed sample tree, replay toggles on a
 * Selection and compare states, counts, bytes and message IDs. A Selection holds keys rather than
 * pointers into a tree, so several tests apply one selection to differently filtered trees. Tests
 * share only the constant account list.
 */
#include "state/runs/OrganizeCandidates.h"

#include "records/MessageYear.h"

#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <numeric>

#include <QStringList>
#include <QTimeZone>

#include <stdexcept>

namespace {

using namespace OrganizeCandidates;
using MailDataScanner::MailAccount;

// Decodes as UTF-8 because the expected titles and names include non-ASCII text such as "Büro" and
// "未归类邮件".
QString S(const char* text)
{
    return QString::fromUtf8(text);
}

MailAccount account(const char* prefix, const char* address)
{
    MailAccount result;
    result.urlPrefix = S(prefix);
    result.emailAddress = S(address);
    result.scheme = QStringLiteral("imap");
    return result;
}

// Aggregate filled by position, so the order of the fields is part of how each test reads:
// inserting one in the middle would shift the values in the literals below. A bare {"m"} means an
// INBOX message of 2021 with 1000 bytes and no account data.
struct Msg {
    const char* id;
    const char* mailbox = "INBOX";
    int year = 2021; // 0: undated
    qint64 size = 1000;
    const char* accountIdentifier = nullptr;
    const char* accountName = nullptr;
};

// Turns the compact literal into a full record. The date is noon UTC on 1 June, far enough from
// New Year that the local year is the same in whatever time zone the tests run.
MailMessageRecord record(const Msg& m)
{
    MailMessageRecord r;
    r.id = S(m.id);
    r.mailbox = S(m.mailbox);
    // Year 0 leaves the date unset instead of building a date in year 0; the tree then files the
    // message under its year group 0.
    if (m.year != 0)
        r.date = QDateTime(QDate(m.year, 6, 1), QTime(12, 0), Qt::UTC);
    r.messageSize = m.size;
    // A null pointer leaves the record's field untouched, which keeps "no identifier" apart from
    // an identifier given as text.
    if (m.accountIdentifier)
        r.accountIdentifier = S(m.accountIdentifier);
    if (m.accountName)
        r.accountName = S(m.accountName);
    return r;
}

QList<MailMessageRecord> records(std::initializer_list<Msg> list)
{
    QList<MailMessageRecord> result;
    for (const Msg& m : list)
        result.append(record(m));
    return result;
}

// Walks the tree depth first: a section key, then its first year, then that year's folders, then
// the next year. Since a year key starts with its section key and a folder key with its year key,
// comparing this list checks both where a row hangs and its place among its siblings.
QStringList keysOf(const OrganizeTree& tree)
{
    QStringList keys;
    for (const auto& section : tree) {
        keys.append(section.key);
        for (const auto& year : section.years) {
            keys.append(year.key);
            for (const auto& folder : year.folders)
                keys.append(folder.key);
        }
    }
    return keys;
}

const QList<MailAccount> accounts {account("imap://A", "a@example.cn"), account("imap://B", "b@example.cn")};

// Fixes the order of the fallbacks: an exact prefix match wins over the message's own account
// name, then a non-blank name is used, then the unclassified section. A name is trimmed and
// lower-cased for the key but kept as it is for the title, so "  Work Mail " gives the key
// name:work mail and a title that still has its spaces.
TEST(OrganizeCandidates, AccountScope)
{
    struct Case {
        const char* name;
        Msg message;
        AccountScope scope;
    };
    const Case cases[] = {
        {"known account", {"m", "INBOX", 2021, 1, "imap://A", " Work "}, {S("imap://A"), S("a@example.cn")}},
        {"unknown account with a name", {"m", "INBOX", 2021, 1, "imap://Z", "  Work Mail "},
         {S("name:work mail"), S("  Work Mail ")}},
        {"name only", {"m", "INBOX", 2021, 1, nullptr, "Büro"}, {S("name:büro"), S("Büro")}},
        {"blank name", {"m", "INBOX", 2021, 1, "imap://Z", " \n "}, {S("legacy-unclassified"), S("未归类邮件")}},
        {"nothing", {"m"}, {S("legacy-unclassified"), S("未归类邮件")}},
        {"prefix compared exactly", {"m", "INBOX", 2021, 1, "IMAP://A", nullptr},
         {S("legacy-unclassified"), S("未归类邮件")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mailMessageAccountScope(record(c.message), accounts), c.scope);
    }
}

TEST(OrganizeCandidates, TreeKeysCountsAndSizes)
{
    const auto candidates = records({
        {"/a1", "INBOX", 2021, 100, "imap://A"},
        {"/a2", "INBOX", 2021, 200, "imap://A"},
        {"/a3", "Sent Messages", 2021, 50, "imap://A"},
        {"/a4", "INBOX", 2019, 10, "imap://A"},
        {"/a5", "INBOX", 0, 5, "imap://A"},
        {"/n1", "Work#1", 2020, 1000, nullptr, " Work"},
        {"/n2", "Work#1", 2020, 1000, "imap://gone", "work"},
        {"/u1", "INBOX", 2020, 1, nullptr, nullptr},
    });
    // The build returns a result that may be a stop instead of a tree. No stop token is passed
    // here, so it is dereferenced without asking wasStopped() first.
    const OrganizeTree tree = *computeOrganizeYearSections(candidates, accounts);
    // The mailbox "Work#1" contains the separator itself, and goes into the key unescaped. A key
    // must therefore be compared whole; splitting name:work#2020#Work#1 at each # would give the
    // wrong folder.
    EXPECT_EQ(keysOf(tree), (QStringList {
                                S("name:work"), S("name:work#2020"), S("name:work#2020#Work#1"),
                                S("imap://A"), S("imap://A#2021"), S("imap://A#2021#INBOX"),
                                S("imap://A#2021#Sent Messages"), S("imap://A#2019"), S("imap://A#2019#INBOX"),
                                S("imap://A#0"), S("imap://A#0#INBOX"),
                                S("legacy-unclassified"), S("legacy-unclassified#2020"),
                                S("legacy-unclassified#2020#INBOX"),
                            }));
    // Asserted rather than expected because the lines below index the tree, and a shorter one
    // would be read past its end.
    ASSERT_EQ(tree.size(), 3);
    const auto& named = tree[0];
    EXPECT_EQ(named.title, S(" Work")); // the first message's name, untrimmed
    EXPECT_EQ(named.count, 2);
    EXPECT_EQ(named.bytes, 2000);
    const auto& a = tree[1];
    EXPECT_EQ(a.title, S("a@example.cn"));
    EXPECT_EQ(a.count, 5);
    EXPECT_EQ(a.bytes, 365);
    ASSERT_EQ(a.years.size(), 3);
    EXPECT_EQ(a.years[0].count, 3);
    EXPECT_EQ(a.years[0].bytes, 350);
    // A year gathers the IDs of its folders, here INBOX and Sent Messages, while the folder row
    // checked next holds only its own two.
    EXPECT_EQ(a.years[0].messageIDs(), (QSet<QString> {S("/a1"), S("/a2"), S("/a3")}));
    EXPECT_EQ(a.years[0].folders[0].messageIDs, (QSet<QString> {S("/a1"), S("/a2")}));
    EXPECT_EQ(a.years[0].folders[0].accountKey, S("imap://A"));
    EXPECT_EQ(a.years[0].folders[0].year, 2021);
    EXPECT_EQ(a.years[2].year, 0);
    EXPECT_EQ(tree[2].title, S("未归类邮件"));
}

TEST(OrganizeCandidates, ATreeOfManyCandidatesCountsEachFolderWholeInTheOrderOfAFewOfThem)
{
    // Tens of thousands of candidates make the tree of the same folders,
    // every message counted once.
    const auto pattern = records({
        {"/a1", "INBOX", 2021, 100, "imap://A"},
        {"/n1", "Work#1", 2020, 1000, nullptr, " Work"},
        {"/a2", "Sent Messages", 2021, 50, "imap://A"},
        {"/u1", "INBOX", 2020, 1, nullptr, nullptr},
        {"/a3", "INBOX", 2019, 10, "imap://A"},
        {"/n2", "Work#1", 2020, 1000, "imap://gone", "work"},
        {"/a4", "INBOX", 0, 5, "imap://A"},
    });
    // 7 pattern messages times 7000 make 49000 records. Multiplying each size total by the same
    // factor leaves the ranking by size unchanged, so the large tree must have the key order of
    // the small one.
    constexpr int repeats = 7000;
    QList<MailMessageRecord> many;
    // The loop variable is a copy, so the suffix never reaches the pattern. Without distinct IDs
    // such as /a1#0 and /a1#1 the ID sets would merge the repeats and the size checks below would
    // fail.
    for (int k = 0; k < repeats; ++k)
        for (MailMessageRecord message : pattern) {
            message.id += QLatin1Char('#') + QString::number(k);
            many.append(message);
        }
    const OrganizeTree few = *computeOrganizeYearSections(pattern, accounts);
    const OrganizeTree tree = *computeOrganizeYearSections(many, accounts);
    // Equal key lists also prove that both trees have the same shape, which is what lets the loops
    // below use one set of indexes for tree and few. It has to stop the test on failure for that
    // reason.
    ASSERT_EQ(keysOf(tree), keysOf(few));
    for (qsizetype s = 0; s < tree.size(); ++s) {
        EXPECT_EQ(tree[s].title, few[s].title);
        EXPECT_EQ(tree[s].count, few[s].count * repeats);
        EXPECT_EQ(tree[s].bytes, few[s].bytes * repeats);
        for (qsizetype y = 0; y < tree[s].years.size(); ++y) {
            const OrganizeYearGroup& year = tree[s].years[y];
            EXPECT_EQ(year.count, few[s].years[y].count * repeats);
            EXPECT_EQ(year.messageIDs().size(), few[s].years[y].messageIDs().size() * repeats);
            for (qsizetype f = 0; f < year.folders.size(); ++f) {
                const OrganizeFolderRow& folder = year.folders[f];
                const OrganizeFolderRow& one = few[s].years[y].folders[f];
                EXPECT_EQ(folder.count, one.count * repeats);
                EXPECT_EQ(folder.bytes, one.bytes * repeats);
                EXPECT_EQ(folder.messageIDs.size(), one.messageIDs.size() * repeats);
                // Looks for the first and the last repeat, #0 and #6999, of each original ID.
                // Together with the set size this shows that neither end of the long input was
                // dropped.
                for (const QString& id : one.messageIDs) {
                    EXPECT_TRUE(folder.messageIDs.contains(id + QStringLiteral("#0")));
                    EXPECT_TRUE(folder.messageIDs.contains(id + QLatin1Char('#') + QString::number(repeats - 1)));
                }
            }
        }
    }
}

TEST(OrganizeCandidates, EmptyCandidatesGiveAnEmptyTree)
{
    EXPECT_TRUE(computeOrganizeYearSections({}, accounts)->isEmpty());
}

TEST(OrganizeCandidates, TheTreeFromTheStateInputsIsTheTreeOfItsCandidateList)
{
    ArchiveCandidates::Inputs inputs;
    inputs.messages = records({
        {"/a1", "INBOX", 2021, 100, "imap://A"},
        {"/a2", "INBOX", 2021, 5, "imap://A"},      // below the minimum size
        {"/a3", "Sent", 2019, 300, "imap://A"},     // archived
        {"/b1", "INBOX", 2020, 400, "imap://B"},    // not on this disk
        {"/b2", "Work", 2020, 500, "imap://B"},
        {"/n1", "INBOX", 0, 600, nullptr, "Work"},  // undated
    });
    for (const MailMessageRecord& message : inputs.messages) {
        if (message.id != QLatin1String("/b1"))
            inputs.locallyAvailable.insert(message.id);
        // An undated message gets no entry in the year map. That is how /n1 comes through when no
        // year is chosen and drops out once the filter names 2020.
        if (message.date)
            inputs.yearByID.insert(message.id, MessageYear::of(message.date));
    }
    inputs.archivedMessageIDs = {S("/a3")};
    inputs.filters.minimumSize = 10;
    struct Case {
        const char* name;
        QSet<int> years;
        QStringList sections;
    };
    // An empty set of years means no restriction, not that nothing matches.
    const Case cases[] = {
        {"every year", {}, {S("name:work"), S("imap://B"), S("imap://A")}},
        {"one year", {2020}, {S("imap://B")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inputs.filters.years = c.years;
        const OrganizeTree fromInputs = *computeOrganizeYearSectionsFromInputs(inputs, accounts);
        EXPECT_EQ(keysOf(fromInputs), keysOf(*computeOrganizeYearSections(ArchiveCandidates::candidates(inputs), accounts)));
        // The same candidates given as their positions in the list (how the
        // runs store publishes them); a position past the list is skipped.
        QList<qsizetype> positions;
        // Positions refer to the full list, not to the filtered one, and isCandidate receives the
        // same sets and filters as the other two routes.
        for (qsizetype at = 0; at < inputs.messages.size(); ++at)
            if (ArchiveCandidates::isCandidate(inputs.messages.at(at), inputs.locallyAvailable, inputs.archivedMessageIDs,
                                               inputs.yearByID, inputs.filters))
                positions << at;
        // The list has positions 0 to 5, so the added 99 points at no message; the tree must come
        // out as if it were not there.
        const OrganizeTree atPositions = *computeOrganizeYearSectionsAt(inputs.messages, positions + QList<qsizetype>{99}, accounts);
        EXPECT_EQ(keysOf(atPositions), keysOf(fromInputs));
        QStringList sections;
        for (const auto& section : fromInputs)
            sections << section.key;
        EXPECT_EQ(sections, c.sections);
    }
}

// A build cut short must be told apart from a finished one, because a partial or empty tree could
// otherwise pass for the real answer. The stop is requested before the first call, so the outcome
// doesn't depend on timing.
TEST(OrganizeCandidates, AStoppedBuildSaysSo)
{
    QList<MailMessageRecord> many;
    for (int i = 0; i < 10000; ++i)
        many.append(record({"/x", "INBOX", 2021, 1, "imap://A"}));
    std::stop_source source;
    source.request_stop();
    EXPECT_TRUE(computeOrganizeYearSections(many, accounts, {source.get_token()}).wasStopped());
    // Only the message list is set, and the set of locally available IDs stays empty. The expected
    // answer is still a stop, not an empty tree.
    ArchiveCandidates::Inputs inputs;
    inputs.messages = many;
    EXPECT_TRUE(computeOrganizeYearSectionsFromInputs(inputs, accounts, {source.get_token()}).wasStopped());
    // Names each position once, from 0 to 9999, so the build by position gets the same amount of
    // input as the build from the list.
    QList<qsizetype> every(many.size());
    std::iota(every.begin(), every.end(), qsizetype(0));
    EXPECT_TRUE(computeOrganizeYearSectionsAt(many, every, accounts, {source.get_token()}).wasStopped());
    // Nothing to group is an empty tree, not a stopped build.
    const auto empty = computeOrganizeYearSections({}, accounts, {source.get_token()});
    ASSERT_FALSE(empty.wasStopped());
    EXPECT_TRUE(empty->isEmpty());
}

// Sections and folders go by size, largest first, and ties fall to the title or display name;
// years ignore size and run from newest to oldest. Each case compares the complete key list, so a
// wrong tie-break at one level shows up even if the others are right.
TEST(OrganizeCandidates, Orders)
{
    struct Case {
        const char* name;
        QList<MailMessageRecord> candidates;
        QStringList keys;
    };
    // Ties compare code points, with no locale rules: "Beta" comes before "alpha" because B is
    // 0x42 and a is 0x61, and "Folder10" before "Folder9" because 1 is less than 9. The undated
    // group stays last even with 900 bytes against 1. INBOX is ranked by its Chinese display name
    // while its key keeps the raw mailbox name.
    const Case cases[] = {
        {"equal sections by title in code-point order",
         records({{"/1", "INBOX", 2021, 10, nullptr, "alpha"}, {"/2", "INBOX", 2021, 10, nullptr, "Beta"}}),
         {S("name:beta"), S("name:beta#2021"), S("name:beta#2021#INBOX"), S("name:alpha"), S("name:alpha#2021"),
          S("name:alpha#2021#INBOX")}},
        {"years newest first, undated last",
         records({{"/1", "X", 0, 900}, {"/2", "X", 2019, 1}, {"/3", "X", 2023, 1}}),
         {S("legacy-unclassified"), S("legacy-unclassified#2023"), S("legacy-unclassified#2023#X"),
          S("legacy-unclassified#2019"), S("legacy-unclassified#2019#X"), S("legacy-unclassified#0"),
          S("legacy-unclassified#0#X")}},
        {"equal folders by display name",
         records({{"/1", "INBOX", 2021, 3000000}, {"/2", "Archive", 2021, 3000000}}),
         {S("legacy-unclassified"), S("legacy-unclassified#2021"), S("legacy-unclassified#2021#Archive"),
          S("legacy-unclassified#2021#INBOX")}},
        {"larger folder first",
         records({{"/1", "INBOX", 2021, 4000000}, {"/2", "Archive", 2021, 3000000}}),
         {S("legacy-unclassified"), S("legacy-unclassified#2021"), S("legacy-unclassified#2021#INBOX"),
          S("legacy-unclassified#2021#Archive")}},
        {"digits are not ordered as numbers",
         records({{"/1", "Folder9", 2021, 7}, {"/2", "Folder10", 2021, 7}}),
         {S("legacy-unclassified"), S("legacy-unclassified#2021"), S("legacy-unclassified#2021#Folder10"),
          S("legacy-unclassified#2021#Folder9")}},
        {"display names in code-point order: a Latin name before the inbox's Chinese one",
         records({{"/1", "INBOX", 2021, 7}, {"/2", "Mail 归档邮箱", 2021, 7}}),
         {S("legacy-unclassified"), S("legacy-unclassified#2021"), S("legacy-unclassified#2021#Mail 归档邮箱"),
          S("legacy-unclassified#2021#INBOX")}},
        {"upper case before lower case",
         records({{"/1", "INBOX", 2021, 10, nullptr, "alpha"}, {"/2", "INBOX", 2021, 10, nullptr, "Zeta"}}),
         {S("name:zeta"), S("name:zeta#2021"), S("name:zeta#2021#INBOX"), S("name:alpha"), S("name:alpha#2021"),
          S("name:alpha#2021#INBOX")}},
        {"larger account first whatever its title",
         records({{"/1", "INBOX", 2021, 10, nullptr, "Alpha"}, {"/2", "INBOX", 2021, 11, nullptr, "Zeta"}}),
         {S("name:zeta"), S("name:zeta#2021"), S("name:zeta#2021#INBOX"), S("name:alpha"), S("name:alpha#2021"),
          S("name:alpha#2021#INBOX")}},
        {"same mailbox in two years",
         records({{"/1", "INBOX", 2021, 1}, {"/2", "INBOX", 2020, 1}}),
         {S("legacy-unclassified"), S("legacy-unclassified#2021"), S("legacy-unclassified#2021#INBOX"),
          S("legacy-unclassified#2020"), S("legacy-unclassified#2020#INBOX")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keysOf(*computeOrganizeYearSections(c.candidates, accounts)), c.keys);
    }
}

TEST(OrganizeCandidates, YearFollowsTheLocalTimeZone)
{
    // Must be in place before any year is worked out, since both MessageYear::of and the tree
    // build below depend on the local zone.
    Fixtures::ScopedTimeZone zone("Asia/Shanghai");
    MailMessageRecord r = record({"/1"});
    r.date = QDateTime(QDate(2020, 12, 31), QTime(17, 30), Qt::UTC); // 01:30 on 1 January in Shanghai
    EXPECT_EQ(MessageYear::of(r.date), 2021);
    // Index 0 is the section key, so index 1 is the first year. The message has to land in 2021
    // although its UTC date is still in 2020.
    EXPECT_EQ(keysOf(*computeOrganizeYearSections({r}, accounts)).at(1), S("legacy-unclassified#2021"));
}

// The signature joins its inputs with | in a fixed order, so equal inputs give equal text. The
// account and year sets are written sorted because a QSet has no stable iteration order. An empty
// set leaves its place blank, an absent optional value is written as -1, and the size preset
// appears in bytes, 0 for any and 10000000 for tenMB.
TEST(OrganizeCandidates, Signature)
{
    struct Case {
        const char* name;
        SignatureInputs inputs;
        const char* signature;
    };
    const Case cases[] = {
        {"no filters", {120, 3, {}, {}, TransferSizePreset::any, std::nullopt, 5}, "120|3|||0|-1|5"},
        {"sorted sets", {7, 1, {S("imap://B"), S("imap://A")}, {2021, 2019, 2020}, TransferSizePreset::tenMB, 2022, 0},
         "7|1|imap://A,imap://B|2019,2020,2021|10000000|2022|0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(organizeYearSectionsSignature(c.inputs), S(c.signature));
    }
}

// ---------------------------------------------------------------------------
// Selection

OrganizeTree sampleTree(qint64 minimumSize = 0)
{
    // No message has an account or name, so they share one unclassified section. In 2021 Big has 2
    // messages and 11000 bytes, INBOX 2 and 300, Sent 1 and 10, together 5 and 11310. The single
    // message of 2019 brings the tree to 6 and 11317, the figures the selection tests rely on.
    const auto all = records({
        {"/y1", "INBOX", 2021, 100}, {"/y2", "INBOX", 2021, 200},
        {"/f1", "Big", 2021, 5000}, {"/f2", "Big", 2021, 6000},
        {"/s1", "Sent", 2021, 10},
        {"/o1", "INBOX", 2019, 7},
    });
    QList<MailMessageRecord> candidates;
    for (const auto& r : all) {
        // The limit is inclusive. A minimum of 8 removes only /o1 with its 7 bytes, and with it
        // the whole year 2019.
        if (r.messageSize >= minimumSize)
            candidates.append(r);
    }
    return *computeOrganizeYearSections(candidates, {});
}

// Returns a reference into the tree passed in, so it may be kept only while that tree lives; a
// temporary tree is enough for use within one statement. The tree must have a section, because
// first() is called unchecked. A missing year throws, which fails the test instead of returning a
// dangling reference.
const OrganizeYearGroup& yearOf(const OrganizeTree& tree, int year)
{
    for (const auto& y : tree.first().years) {
        if (y.year == year)
            return y;
    }
    throw std::runtime_error("no such year");
}

// Matches the raw mailbox name, not the name shown to the user. The lifetime rule of yearOf
// applies to this reference too.
const OrganizeFolderRow& folderOf(const OrganizeTree& tree, int year, const char* mailbox)
{
    for (const auto& f : yearOf(tree, year).folders) {
        if (f.mailbox == S(mailbox))
            return f;
    }
    throw std::runtime_error("no such folder");
}

// Compares two ways of reading one selection. The IDs form a set and cannot repeat, so a summary
// that added a folder twice would exceed the set's size.
void expectConsistent(const OrganizeTree& tree, const Selection& selection)
{
    const QSet<QString> ids = organizeSelectedMessageIDs(tree, selection);
    const OrganizeSelectionSummary summary = organizeSelectionSummary(tree, selection);
    EXPECT_EQ(summary.count, ids.size());
}

TEST(OrganizeSelection, AFolderTickedBeforeAFilterChangeIsCountedOnce)
{
    // The order matters: tick a folder, hide it, tick its year, then bring it back. The year group
    // passed to the second toggle has no Big row, so clearing Big's key can't rely on that group's
    // own folders. A key left behind would put Big under two ticks at once.
    Selection selection;
    // Tick folder Big of 2021.
    toggleOrganizeFolderSelection(folderOf(sampleTree(), 2021, "Big"), selection);
    // A larger minimum size hides the small folders; a smaller one than Big's
    // messages hides Big: here the filter keeps only the small messages.
    OrganizeTree filtered;
    {
        const auto all = records({{"/y1", "INBOX", 2021, 100}, {"/y2", "INBOX", 2021, 200}, {"/s1", "Sent", 2021, 10},
                                  {"/o1", "INBOX", 2019, 7}});
        filtered = *computeOrganizeYearSections(all, {});
    }
    // Tick the year while Big is not in the tree.
    toggleOrganizeYearSelection(yearOf(filtered, 2021), selection);
    EXPECT_TRUE(selection.folderKeys.isEmpty());
    // Restore the size: Big is back inside the ticked year.
    const OrganizeTree restored = sampleTree();
    const OrganizeSelectionSummary summary = organizeSelectionSummary(restored, selection);
    EXPECT_EQ(summary.count, 5);
    EXPECT_EQ(summary.bytes, 100 + 200 + 5000 + 6000 + 10);
    EXPECT_EQ(organizeSelectedMessageIDs(restored, selection).size(), 5);
    EXPECT_EQ(organizeYearSelectionState(yearOf(restored, 2021), selection), (YearSelectionState {true, false}));
}

TEST(OrganizeSelection, SummaryNeverCountsAFolderTwice)
{
    // Even key sets that the rules would never leave behind count each message once.
    const OrganizeTree tree = sampleTree();
    Selection selection;
    // Writes both keys directly, since the toggles would not leave a year and its folder ticked
    // together. Adding the two ticks up naively would give 7 messages and 22310 bytes instead of 5
    // and 11310.
    selection.yearKeys.insert(yearOf(tree, 2021).key);
    selection.folderKeys.insert(folderOf(tree, 2021, "Big").key);
    const OrganizeSelectionSummary summary = organizeSelectionSummary(tree, selection);
    EXPECT_EQ(summary.count, 5);
    EXPECT_EQ(summary.bytes, 11310);
}

TEST(OrganizeSelection, Transitions)
{
    const OrganizeTree tree = sampleTree();
    // These references point into the tree above, which is const and stays alive for the whole
    // test.
    const auto& y2021 = yearOf(tree, 2021);
    const auto& y2019 = yearOf(tree, 2019);
    const auto& big = folderOf(tree, 2021, "Big");
    const auto& inbox = folderOf(tree, 2021, "INBOX");
    const auto& sent = folderOf(tree, 2021, "Sent");
    const auto& old = folderOf(tree, 2019, "INBOX");
    // The toggles take a year, a folder or a whole tree, so a step is stored as an enum value and
    // mapped to its call in the loop.
    enum class Op { year2021, year2019, big, inbox, sent, old, all };
    struct Case {
        const char* name;
        QList<Op> ops;
        YearSelectionState state2021;
        YearSelectionState state2019;
        bool allSelected;
        int count;
        qint64 bytes;
    };
    // The first flag of a year state means wholly selected, the second partly. Ticking a partial
    // year completes it, and ticking a complete one clears it, even if it was completed folder by
    // folder. Ticking a folder inside a ticked year keeps that folder alone: year2021 then sent
    // leaves 1 message of 10 bytes. In the last case both years are complete, yet select-all reads
    // false, because a year covered only by its folder's tick doesn't count there.
    const Case cases[] = {
        {"nothing", {}, {false, false}, {false, false}, false, 0, 0},
        {"a year", {Op::year2021}, {true, false}, {false, false}, false, 5, 11310},
        {"a year twice", {Op::year2021, Op::year2021}, {false, false}, {false, false}, false, 0, 0},
        {"one folder", {Op::big}, {false, true}, {false, false}, false, 2, 11000},
        {"two folders", {Op::big, Op::sent}, {false, true}, {false, false}, false, 3, 11010},
        {"every folder", {Op::big, Op::sent, Op::inbox}, {true, false}, {false, false}, false, 5, 11310},
        {"every folder, then the year", {Op::big, Op::sent, Op::inbox, Op::year2021}, {false, false},
         {false, false}, false, 0, 0},
        {"partial year, then the year", {Op::big, Op::year2021}, {true, false}, {false, false}, false, 5, 11310},
        {"a folder of a selected year", {Op::year2021, Op::sent}, {false, true}, {false, false}, false, 1, 10},
        {"single-folder year by its folder", {Op::old}, {false, false}, {true, false}, false, 1, 7},
        {"single-folder year, folder then year", {Op::old, Op::year2019}, {false, false}, {false, false}, false, 0,
         0},
        {"select all", {Op::big, Op::all}, {true, false}, {true, false}, true, 6, 11317},
        {"select all twice", {Op::all, Op::all}, {false, false}, {false, false}, false, 0, 0},
        {"every year by folders is not all", {Op::year2021, Op::old}, {true, false}, {true, false}, false, 6, 11317},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts empty for each case, so the expected figures follow from that case's steps alone.
        Selection selection;
        for (Op op : c.ops) {
            switch (op) {
            case Op::year2021: toggleOrganizeYearSelection(y2021, selection); break;
            case Op::year2019: toggleOrganizeYearSelection(y2019, selection); break;
            case Op::big: toggleOrganizeFolderSelection(big, selection); break;
            case Op::inbox: toggleOrganizeFolderSelection(inbox, selection); break;
            case Op::sent: toggleOrganizeFolderSelection(sent, selection); break;
            case Op::old: toggleOrganizeFolderSelection(old, selection); break;
            case Op::all: toggleSelectAllOrganize(tree, selection); break;
            }
        }
        EXPECT_EQ(organizeYearSelectionState(y2021, selection), c.state2021);
        EXPECT_EQ(organizeYearSelectionState(y2019, selection), c.state2019);
        EXPECT_EQ(allOrganizeYearsSelected(tree, selection), c.allSelected);
        const OrganizeSelectionSummary summary = organizeSelectionSummary(tree, selection);
        EXPECT_EQ(summary.count, c.count);
        EXPECT_EQ(summary.bytes, c.bytes);
        expectConsistent(tree, selection);
    }
}

TEST(OrganizeSelection, EmptyTree)
{
    // Holds ticks left from a tree that is no longer there. With no years present, select-all must
    // not read as on, and toggling it removes the stale keys instead of keeping them.
    Selection selection {{S("gone#2020")}, {S("gone#2020#INBOX")}};
    EXPECT_FALSE(allOrganizeYearsSelected({}, selection));
    toggleSelectAllOrganize({}, selection);
    EXPECT_EQ(selection, Selection {});
    EXPECT_TRUE(organizeSelectedMessageIDs({}, selection).isEmpty());
}

TEST(OrganizeSelection, KeysOfAVanishedYearSelectItAgainWhenItReturns)
{
    const OrganizeTree tree = sampleTree();
    Selection selection;
    toggleOrganizeYearSelection(yearOf(tree, 2019), selection);
    // Hiding a year doesn't remove its key. It counts for nothing while the year is absent and
    // selects the message again in the full tree, so a filter change alone loses no ticks.
    const OrganizeTree without = sampleTree(8); // the 2019 message is below the size
    EXPECT_TRUE(organizeSelectionSummary(without, selection).isEmpty());
    EXPECT_EQ(organizeSelectionSummary(tree, selection).count, 1);
    // Select-all while it is absent drops it.
    toggleSelectAllOrganize(without, selection);
    // The first toggle ticks the years that are present and this one unticks them. The last check
    // reads the full tree, where a surviving 2019 key would still select its message.
    toggleSelectAllOrganize(without, selection);
    EXPECT_TRUE(organizeSelectionSummary(tree, selection).isEmpty());
}

// Completing a partly ticked year must give exactly that year's IDs, with the Sent message neither
// missing nor the only one left.
TEST(OrganizeSelection, SelectedIDsOfAPartialYearTickedWhole)
{
    const OrganizeTree tree = sampleTree();
    Selection selection;
    toggleOrganizeFolderSelection(folderOf(tree, 2021, "Sent"), selection);
    toggleOrganizeYearSelection(yearOf(tree, 2021), selection);
    EXPECT_EQ(organizeSelectedMessageIDs(tree, selection), yearOf(tree, 2021).messageIDs());
}

// An account follows the pattern of a year: partly selected becomes whole, and whole becomes
// empty. Completing it replaces the folder tick, so folderKeys must be empty while all 6 messages
// of the section are counted.
TEST(OrganizeSelection, Accounts)
{
    const OrganizeTree tree = sampleTree();
    const auto& section = tree.first();
    Selection selection;
    EXPECT_FALSE(organizeAccountSelected(section, selection));
    toggleOrganizeFolderSelection(folderOf(tree, 2021, "Big"), selection);
    EXPECT_TRUE(organizeAccountPartlySelected(section, selection));
    toggleOrganizeAccountSelection(section, selection);
    EXPECT_TRUE(organizeAccountSelected(section, selection));
    EXPECT_TRUE(selection.folderKeys.isEmpty());
    EXPECT_EQ(organizeSelectionSummary(tree, selection).count, 6);
    toggleOrganizeAccountSelection(section, selection);
    EXPECT_EQ(selection, Selection {});
}

// A run's result lets go of the ticks that stood for its messages, and of no other.
TEST(OrganizeSelection, ARunClearsTheTicksOfItsMessages)
{
    // Only keys are taken from the tree, and as copies, so the cases below can place them in any
    // Selection. The first set in a Selection literal holds year keys and the second folder keys.
    const OrganizeTree tree = sampleTree();
    const QString y2021 = yearOf(tree, 2021).key;
    const QString y2019 = yearOf(tree, 2019).key;
    const QString big = folderOf(tree, 2021, "Big").key;
    const QString sent = folderOf(tree, 2021, "Sent").key;
    const QString gone = S("imap://gone#2018");
    struct Case {
        const char* name;
        Selection before;
        QSet<QString> archived;
        Selection after;
        bool cleared;
    };
    // One archived message is enough to drop the tick that covers it: /s1 alone clears all of
    // 2021. A tick on a neighbouring folder stays, so archiving /y1 from INBOX leaves Big ticked.
    // A key the tree doesn't know can't be matched to messages and is kept.
    const Case cases[] = {
        {"a whole year", {{y2021}, {}}, yearOf(tree, 2021).messageIDs(), {}, true},
        {"a year of which one message went", {{y2021}, {}}, {S("/s1")}, {}, true},
        {"another year stays", {{y2021, y2019}, {}}, yearOf(tree, 2021).messageIDs(), {{y2019}, {}}, true},
        {"a folder", {{}, {big, sent}}, {S("/f1"), S("/f2")}, {{}, {sent}}, true},
        {"a year of another tree stays", {{gone}, {}}, {S("/o1")}, {{gone}, {}}, false},
        {"nothing of the run ticked", {{y2019}, {big}}, {S("/y1")}, {{y2019}, {big}}, false},
        {"an empty run", {{y2021}, {}}, {}, {{y2021}, {}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Selection selection = c.before;
        // The return value says whether a tick was removed, not whether messages were archived; a
        // run that touches nothing ticked gives false and leaves the selection as it was.
        EXPECT_EQ(clearTicksOfMessages(tree, selection, c.archived), c.cleared);
        EXPECT_EQ(selection, c.after);
    }
}

} // namespace
