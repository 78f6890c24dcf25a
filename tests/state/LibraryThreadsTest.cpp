// Subject keys and thread grouping of the archive library.
#include "LibraryFixtures.h"

#include "state/library/LibraryIndex.h"
#include "state/library/LibraryThreads.h"

#include <gtest/gtest.h>

using LibraryFixtures::entry;
using LibraryFixtures::entryID;

namespace {

// id() builds the expected IDs from this root, while several tests call entry() without naming
// one. Their lookups match only as long as the fixture's default root is this same path.
const QString root = QStringLiteral("/archive/a");

QString id(const char* recordID)
{
    return entryID(root, QString::fromUtf8(recordID));
}

// Maps each entry's ID to its subject key. The ID also goes into the normalization, because an
// entry whose subject reduces to nothing gets a key made from it. Two entries with one ID would
// leave just the later one's key.
QHash<QString, QString> subjectKeys(const QList<ArchivedEntry>& entries)
{
    QHash<QString, QString> keys;
    for (const ArchivedEntry& e : entries)
        keys.insert(e.id(), LibraryThreads::normalizedSubjectKey(e.record.subject, e.id()));
    return keys;
}

} // namespace

TEST(LibrarySubjectKeys, DropReplyPrefixesFoldShortNumbersAndLowerCase)
{
    struct Case {
        const char* subject;
        const char* key;
    };
    // The last rows of each kind mark the limits. Prefixes are dropped repeatedly, with an ASCII
    // or a full-width colon, but "Aw:", a space before the colon and full-width letters keep
    // theirs. A run of eight digits becomes one "#", a run of nine stays. "Re[2]:" is no prefix,
    // so just its digit folds. Spaces after a prefix go, a newline followed by text stays.
    const Case cases[] = {
        {"Re: Re: Fwd: Meeting", "meeting"},
        {"meeting", "meeting"},
        {"Re:Meeting", "meeting"},
        {"RE：会议", "会议"},
        {"RE: Fwd:  回复：Hello", "hello"},
        {"Aw: Meeting", "aw: meeting"},
        {"Re : Meeting", "re : meeting"},
        {"Re[2]: Meeting", "re[#]: meeting"},
        {"Order 7", "order #"},
        {"Order 42", "order #"},
        {"Invoice 17-05 no. 3", "invoice #-# no. #"},
        {"Order 123456789", "order 123456789"},
        {"Order 12345678", "order #"},
        {"Ｒｅ：x", "ｒｅ：x"},
        {"  转发: 答复：通知  ", "通知"},
        {"Re:\nText", "\ntext"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        // The fallback ID "E" must not show up in a result here, since each of these subjects
        // leaves some text after its prefixes.
        EXPECT_EQ(LibraryThreads::normalizedSubjectKey(QString::fromUtf8(c.subject), QStringLiteral("E")),
                  QString::fromUtf8(c.key));
    }
}

TEST(LibrarySubjectKeys, AnEmptySubjectGetsAKeyOfItsOwn)
{
    // A lone newline counts as empty here, although a newline in front of text is kept in the
    // table above.
    for (const char* subject : {"", "   ", "Re:", "Re: Fwd:", "\n"}) {
        SCOPED_TRACE(subject);
        // The key is the sign U+2205 followed by the entry's ID, so two empty subjects give
        // different keys and cannot match each other.
        EXPECT_EQ(LibraryThreads::normalizedSubjectKey(QString::fromUtf8(subject), QStringLiteral("E1")),
                  QString(QChar(0x2205)) + QStringLiteral("E1"));
    }
}

TEST(LibraryThreadKeys, EqualSubjectsJoinOneThreadUnderTheFirstEntry)
{
    // "Hello" and "Re: hello" both normalize to "hello", so a and b join; "other" has no partner.
    // The ID in a thread key is that of the group's root, here a, and an entry without partners
    // gets the "single:" form with its own ID.
    const QList<ArchivedEntry> entries{entry({"a", "Hello", 1}), entry({"b", "Re: hello", 2}), entry({"c", "Other", 3})};
    const QHash<QString, QString> keys = LibraryThreads::threadKeys(entries, subjectKeys(entries));
    EXPECT_EQ(keys.value(id("a")), QStringLiteral("thread:") + id("a"));
    EXPECT_EQ(keys.value(id("b")), QStringLiteral("thread:") + id("a"));
    EXPECT_EQ(keys.value(id("c")), QStringLiteral("single:") + id("c"));
}

TEST(LibraryThreadKeys, EmptySubjectsAreNotJoinedBySubject)
{
    // Both subjects reduce to nothing, so their keys differ in the ID part. Were the key a plain
    // empty string, unrelated messages without a subject would fall into one thread.
    const QList<ArchivedEntry> entries{entry({"a", "", 1}), entry({"b", "Re:", 2})};
    const QHash<QString, QString> keys = LibraryThreads::threadKeys(entries, subjectKeys(entries));
    EXPECT_EQ(keys.value(id("a")), QStringLiteral("single:") + id("a"));
    EXPECT_EQ(keys.value(id("b")), QStringLiteral("single:") + id("b"));
}

TEST(LibraryThreadKeys, AReplyJoinsTheArchivedMessageItNamesWhateverItsSubject)
{
    // The subject keys differ, so the reference is the one thing that can join the two: b refers
    // to "<m1>", which is a's own identifier.
    const QList<ArchivedEntry> entries{
        entry({"a", "Question", 1, root, QStringLiteral("<m1>")}),
        entry({"b", "Something else", 2, root, std::nullopt, QStringList{QStringLiteral("<m1>")}})};
    const QHash<QString, QString> keys = LibraryThreads::threadKeys(entries, subjectKeys(entries));
    EXPECT_EQ(keys.value(id("b")), QStringLiteral("thread:") + id("a"));
}

TEST(LibraryThreadKeys, AMissingReferenceJoinsOnlyEntriesOfEqualSubject)
{
    // No entry has "<gone>" as its own identifier. Entries a and c join because both subjects give
    // "one"; b shares just the missing reference with them and stays single.
    const QList<ArchivedEntry> entries{
        entry({"a", "One", 1, root, std::nullopt, QStringList{QStringLiteral("<gone>")}}),
        entry({"b", "Two", 2, root, std::nullopt, QStringList{QStringLiteral("<gone>")}}),
        entry({"c", "Re: One", 3, root, std::nullopt, QStringList{QStringLiteral("<gone>")}})};
    const QHash<QString, QString> keys = LibraryThreads::threadKeys(entries, subjectKeys(entries));
    EXPECT_EQ(keys.value(id("a")), QStringLiteral("thread:") + id("a"));
    EXPECT_EQ(keys.value(id("c")), QStringLiteral("thread:") + id("a"));
    EXPECT_EQ(keys.value(id("b")), QStringLiteral("single:") + id("b"));
}

// The thread key carries the root's ID, which makes the direction of each union visible and part
// of the expected result. The two lists show that the root is not simply the first entry: it is A
// in one and B in the other.
TEST(LibraryThreadKeys, TheUnionDirectionDecidesTheRoot)
{
    // A (x), B (m, y), C (x, references m): C goes under B, B's root under A.
    const QList<ArchivedEntry> first{
        entry({"A", "x", 1}), entry({"B", "y", 2, root, QStringLiteral("m")}),
        entry({"C", "x", 3, root, std::nullopt, QStringList{QStringLiteral("m")}})};
    QHash<QString, QString> keys = LibraryThreads::threadKeys(first, subjectKeys(first));
    for (const char* e : {"A", "B", "C"})
        EXPECT_EQ(keys.value(id(e)), QStringLiteral("thread:") + id("A")) << e;

    // A (m, p), B (q), C (m, q): C under A, then A's root under B.
    const QList<ArchivedEntry> second{entry({"A", "p", 1, root, QStringLiteral("m")}), entry({"B", "q", 2}),
                                      entry({"C", "q", 3, root, QStringLiteral("m")})};
    // Without C, A and B would have nothing in common. C shares "m" with A and the subject "q"
    // with B, so it pulls both into one thread.
    keys = LibraryThreads::threadKeys(second, subjectKeys(second));
    for (const char* e : {"A", "B", "C"})
        EXPECT_EQ(keys.value(id(e)), QStringLiteral("thread:") + id("B")) << e;
}

TEST(LibraryThreadKeys, AnEntryAloneIsSingleEvenWithIdentifiers)
{
    // Neither the entry's own identifier nor its reference matches another entry, and having them
    // is not enough for the "thread:" form.
    const QList<ArchivedEntry> entries{
        entry({"a", "Alone", 1, root, QStringLiteral("<m>"), QStringList{QStringLiteral("<x>")}})};
    EXPECT_EQ(LibraryThreads::threadKeys(entries, subjectKeys(entries)).value(id("a")),
              QStringLiteral("single:") + id("a"));
    // No entries give an empty map.
    EXPECT_TRUE(LibraryThreads::threadKeys({}, {}).isEmpty());
}

TEST(LibraryThreadUnionFind, ALongChainDoesNotExhaustTheStack)
{
    // When union_(i, i - 1) runs, i - 1 is still a root, so no earlier call can have shortened the
    // path. The result is one chain 0, 1, 2 and so on up to 999,999, and root(0) has to follow all
    // of it. A search that recursed once per link could overflow the stack.
    const int n = 1'000'000;
    LibraryThreads::ThreadUnionFind sets(n);
    for (int i = 1; i < n; ++i)
        sets.union_(i, i - 1); // each new root parents the previous one
    EXPECT_EQ(sets.root(0), n - 1);
    EXPECT_EQ(sets.root(n / 2), n - 1);
}

TEST(LibrarySubjectGroups, GroupsInOrderOfFirstAppearanceWithTheLatestEntry)
{
    // Entries b and d share the date 5 to exercise ties, and e has no date.
    const QList<ArchivedEntry> entries{entry({"a", "Topic", 1}), entry({"b", "Re: Topic", 5}),
                                       entry({"c", "Other", 3}), entry({"d", "Re: Topic", 5}),
                                       entry({"e", "Undated", std::nullopt})};
    QStringList ids;
    QStringList subjects;
    // ids and subjects run parallel to entries: position i in each list belongs to entry i, which
    // this form of threadKeys depends on.
    for (const ArchivedEntry& e : entries) {
        ids << e.id();
        subjects << LibraryThreads::normalizedSubjectKey(e.record.subject, e.id());
    }
    const LibraryThreads::Threading threads = LibraryThreads::threadKeys(entries, ids, subjects);
    const QList<int> newest = LibraryIndex::newestFirstOrder(entries);
    // Dates 1, 5, 3, 5 and none give b, d, c, a, e. Equal dates keep their list order, and an
    // undated entry comes last.
    EXPECT_EQ(newest, (QList<int>{1, 3, 2, 0, 4}));
    const QList<LibrarySubjectGroup> groups = LibraryIndex::makeSubjectGroups(newest, entries, threads);
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups.at(0).key, QStringLiteral("thread:") + id("a"));
    // The subject is that of the first member met in the given order, here entry 1. In the
    // reversed walk below entry 0 comes first, so the same group is called "Topic".
    EXPECT_EQ(groups.at(0).subject, QStringLiteral("Re: Topic"));
    EXPECT_EQ(groups.at(0).entries, (QList<int>{1, 3, 0}));
    EXPECT_EQ(groups.at(0).latest, 1); // equal dates: the first in list order
    // The sum over the three members 1, 3 and 0, so it depends on the sizes the fixture gives
    // them.
    EXPECT_EQ(groups.at(0).totalSizeBytes, 3000);
    // A group whose one entry has no date still has a latest entry.
    EXPECT_EQ(groups.at(2).latest, 4);

    QList<int> oldest = newest;
    // The reversed order is 4, 0, 2, 3, 1, so the undated entry's group comes first. Entry 3 is
    // now met before entry 1, and with equal dates the first one met stays the latest.
    std::reverse(oldest.begin(), oldest.end());
    const QList<LibrarySubjectGroup> oldGroups = LibraryIndex::makeSubjectGroups(oldest, entries, threads);
    EXPECT_EQ(oldGroups.at(0).key, QStringLiteral("single:") + id("e"));
    EXPECT_EQ(oldGroups.at(1).subject, QStringLiteral("Topic"));
    EXPECT_EQ(oldGroups.at(1).latest, 3);
}

TEST(LibraryThreadsOfReadKeys, EqualKeysShareAThreadHoweverTheyWereRead)
{
    const QStringList ids{"/r\u0001a", "/r\u0001b", "/r\u0001c", "/r\u0001d", "/r\u0001e"};
    QHash<QString, int> positionOfID;
    for (int i = 0; i < int(ids.size()); ++i)
        positionOfID.insert(ids.at(i), i);
    using Form = LibraryThreads::ThreadingOfReadKeys::Form;
    // One key as the reader is told of it: own is a form with the entry's own ID and needs no
    // text, named is a form with the ID in text, and other is a whole key in text, for which form
    // is not used.
    struct Read {
        enum Kind { own, named, other } kind;
        Form form = Form::single;
        QString text = {}; // the id after the form, or the whole key
    };
    struct Case {
        const char* name;
        QList<Read> reads; // one per entry a..e
        QStringList keys;  // the key of each entry's thread
        QList<int> sameAsFirst; // entries in the thread of the first
    };
    const QString threadA = QStringLiteral("thread:") + ids.at(0);
    // The same key must lead to the same thread whichever call reports it. In the second case a, b
    // and d give one key through three different calls; in the third, a names e's thread before e
    // itself is read. In the last, a whole text equals a form plus an ID that belongs to no entry,
    // and an empty key falls back to "single:" with the entry's own ID.
    const QList<Case> cases{
        {"each alone",
         {{Read::own}, {Read::own}, {Read::own}, {Read::own}, {Read::own}},
         {"single:" + ids[0], "single:" + ids[1], "single:" + ids[2], "single:" + ids[3], "single:" + ids[4]},
         {0}},
        {"a thread named by its first member and by the others",
         {{Read::own, Form::thread}, {Read::named, Form::thread, ids[0]}, {Read::own}, {Read::other, Form::single, threadA},
          {Read::own}},
         {threadA, threadA, "single:" + ids[2], threadA, "single:" + ids[4]},
         {0, 1, 3}},
        {"a thread named before its first member is read",
         {{Read::named, Form::thread, ids[4]}, {Read::own}, {Read::own}, {Read::own}, {Read::own, Form::thread}},
         {"thread:" + ids[4], "single:" + ids[1], "single:" + ids[2], "single:" + ids[3], "thread:" + ids[4]},
         {0, 4}},
        {"keys of no entry, and an empty one",
         {{Read::other, Form::single, "thread:elsewhere"}, {Read::named, Form::thread, "elsewhere"},
          {Read::other, Form::single, "anything"}, {Read::other, Form::single, ""}, {Read::own}},
         {"thread:elsewhere", "thread:elsewhere", "anything", "single:" + ids[3], "single:" + ids[4]},
         {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryThreads::ThreadingOfReadKeys reader(ids, positionOfID);
        for (int i = 0; i < int(c.reads.size()); ++i) {
            const Read& read = c.reads.at(i);
            if (read.kind == Read::own)
                reader.own(i, read.form);
            else if (read.kind == Read::named)
                reader.named(i, read.form, read.text);
            else
                reader.other(i, read.text);
        }
        const LibraryThreads::Threading threads = reader.take();
        // The same numbering the keys read as texts give.
        const LibraryThreads::Threading byText = LibraryThreads::threadingOfKeys(c.keys, ids);
        QStringList keys;
        QList<int> sameAsFirst;
        for (int i = 0; i < int(ids.size()); ++i) {
            // threadAt holds, for each entry, an index into keys, so an entry's key takes two
            // lookups.
            keys << threads.keys.at(threads.threadAt.at(i));
            if (threads.threadAt.at(i) == threads.threadAt.at(0))
                sameAsFirst << i;
            // This compares who shares the first entry's thread, not the numbers themselves.
            EXPECT_EQ(threads.threadAt.at(i) == threads.threadAt.at(0), byText.threadAt.at(i) == byText.threadAt.at(0));
        }
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(sameAsFirst, c.sameAsFirst);
        // Threads apart from the first entry's are covered by their count: the second case, for
        // example, must end with three keys.
        EXPECT_EQ(threads.keys.size(), byText.keys.size());
    }
}

TEST(LibraryThreadsOfReadKeys, WithADuplicateIDTheTextsDecide)
{
    const QStringList ids{"/r\u0001a", "/r\u0001a", "/r\u0001b"};
    // Positions 0 and 1 have the same ID, so the map has two items for three entries and cannot
    // point to position 1.
    const QHash<QString, int> positionOfID{{ids[0], 0}, {ids[2], 2}};
    using Form = LibraryThreads::ThreadingOfReadKeys::Form;
    LibraryThreads::ThreadingOfReadKeys reader(ids, positionOfID);
    reader.own(0, Form::single);
    reader.own(1, Form::single);
    reader.named(2, Form::single, ids[0]);
    const LibraryThreads::Threading threads = reader.take();
    // The three calls all spell "single:" with the first ID. Positions alone would tell entries 0
    // and 1 apart, but equal texts mean one thread, even in the single form.
    EXPECT_EQ(threads.keys, QStringList{"single:" + ids[0]});
    EXPECT_EQ(threads.threadAt, (QList<int>{0, 0, 0}));
}
