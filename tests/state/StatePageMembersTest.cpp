// What the pages ask of the state: on the one store (or the operations
// object) the question goes to, and on the state object where the answer
// needs the list and the library to have met.
#include "tests/state/StateTestSupport.h"

#include "archive/MailEmailArchiverIdentity.h"
#include "platform/Workspace.h"
#include "records/CorvaneStores.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

using StateTests::OperationsFixture;
using StateTests::record;
using StateTests::ScanSideFixture;
using StateTests::settle;
using StateTests::settleStore;
using StateTests::StateFixture;
using StateTests::utc;

namespace {

// The library's entry of a scanned message's archived copy, keyed as the archive keys it.
ArchivedEntry copyOf(const MailMessageRecord& message, const QString& root)
{
    // The id comes from stableID(), as for a real copy. With any other id the lookup could not
    // match the scanned message to its entry.
    ArchivedEntry entry;
    entry.record.id = MailEmailArchiver::stableID(message);
    entry.record.messageIdentifier = message.messageIdentifier;
    entry.record.subject = message.subject;
    entry.record.sender = message.sender;
    entry.record.date = message.date;
    entry.record.emlRelativePath = QStringLiteral("a/1.eml");
    entry.locationRootPath = root;
    return entry;
}

TEST(StatePageMembers, ArchivedEntryIsTheLoadedCopyOfAnArchivedMessage)
{
    StateFixture fixture;
    auto model = fixture.make();
    settle(*model);
    MailMessageRecord archived = record(fixture.home.path() + "/m/1.emlx", "archived", utc(2024, 1, 1));
    archived.messageIdentifier = QStringLiteral("one@example.com");
    MailMessageRecord other = record(fixture.home.path() + "/m/2.emlx", "other", utc(2024, 1, 2));
    other.messageIdentifier = QStringLiteral("two@example.com");
    model->setMessages({archived, other});
    const ArchivedEntry entry = copyOf(archived, QStringLiteral("/archive"));
    // The entries and their ids are set by separate calls and must describe the same copies: the
    // ids say that a message is archived, the entries hold the copy to return.
    model->libraryStore().setArchivedEntries({entry});
    model->libraryStore().setArchivedEmailBaseIDs({entry.record.id});
    settle(*model);

    struct Case {
        const char* name;
        MailMessageRecord message;
        std::optional<ArchivedEntry> expected;
    };
    // The second message differs in its identifier and has no entry, so a lookup that returned
    // whatever is loaded would fail on it.
    const Case cases[] = {
        {"an archived message", archived, entry},
        {"a message without a copy", other, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(model->operations().archivedEntry(c.message), c.expected);
    }
    // Without a loaded library nothing is found, though the key is known.
    model->libraryStore().setArchivedEntries({});
    model->libraryStore().setArchivedEmailBaseIDs({});
    settle(*model);
    EXPECT_FALSE(model->operations().archivedEntry(archived));
}

// Only a regular message file inside the mail folder reaches the desktop:
// the record's path may come from a scan cache that anything wrote.
TEST(StatePageMembers, OpenOriginalMessageOpensOnlyAMessageFileOfTheMailFolder)
{
    OperationsFixture fixture;
    const QString home = fixture.home.path();
    const QString mail = home + "/Library/Mail/V10/box.mbox/Messages";
    ASSERT_TRUE(QDir().mkpath(mail));
    // A folder whose name ends like a message file, so a check of the name alone would let it
    // through.
    ASSERT_TRUE(QDir().mkpath(mail + "/folder.emlx"));
    ASSERT_TRUE(QDir().mkpath(home + "/elsewhere"));
    const auto write = [](const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Subject: x\r\n\r\nbody");
    };
    write(mail + "/1.emlx");
    write(mail + "/2.partial.emlx");
    write(mail + "/3.EML");
    write(mail + "/notes.txt");
    write(home + "/elsewhere/4.emlx");
    // The two links look alike by name and place; what differs is the target, one outside the mail
    // folder and one inside. The target has to decide.
    ASSERT_TRUE(QFile::link(home + "/elsewhere/4.emlx", mail + "/5.emlx"));
    ASSERT_TRUE(QFile::link(mail + "/1.emlx", mail + "/6.emlx"));

    struct Case {
        const char* name;
        QString path;
        QString opened; // empty: refused
    };
    // The path with five steps up starts with the mail folder's own path but ends at
    // elsewhere/4.emlx under the home, so comparing the beginning of the text is not enough. The
    // relative path is refused although a file with that ending exists, since its meaning would
    // depend on the working directory.
    const Case cases[] = {
        {"a message file", mail + "/1.emlx", mail + "/1.emlx"},
        {"a partly downloaded message file", mail + "/2.partial.emlx", mail + "/2.partial.emlx"},
        {"an .eml file, any letter case", mail + "/3.EML", mail + "/3.EML"},
        {"a link to a message file of the folder", mail + "/6.emlx", mail + "/1.emlx"},
        {"another kind of file", mail + "/notes.txt", ""},
        {"a folder named like a message", mail + "/folder.emlx", ""},
        {"a missing file", mail + "/9.emlx", ""},
        {"a message file outside the mail folder", home + "/elsewhere/4.emlx", ""},
        {"a way out of the mail folder", mail + "/../../../../../elsewhere/4.emlx", ""},
        {"a link out of the mail folder", mail + "/5.emlx", ""},
        {"a relative path", "Library/Mail/V10/box.mbox/Messages/1.emlx", ""},
        {"no path", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case, so no earlier opening shows up in it. Ownership goes to
        // the platform layer; the plain pointer may be used only until the workspace is replaced
        // at the end of the loop.
        auto workspace = std::make_unique<Platform::RecordingWorkspace>();
        Platform::RecordingWorkspace* recorder = workspace.get();
        Platform::setWorkspace(std::move(workspace));
        std::optional<bool> opened;
        // The return value says that the request was taken, which holds for refused paths too; the
        // refusal comes through the callback. The record is made without a file, so the missing
        // file stays missing and the prepared ones are left alone.
        ASSERT_TRUE(fixture.operations.openOriginalMessage(record(c.path, "one", utc(2024, 1, 1), false),
                                                           [&](bool answer) { opened = answer; }));
        // The answer comes later and is written to a local variable, so the loop must not move on
        // before it has arrived.
        ASSERT_TRUE(StateTests::settleUntil([&] { return opened.has_value(); }));
        EXPECT_EQ(*opened, !c.opened.isEmpty());
        // The resolved path is what gets opened, so the link 6.emlx is recorded as 1.emlx.
        // Resolving the expected path as well keeps the comparison valid when the temporary home
        // is itself reached through a link.
        EXPECT_EQ(recorder->opened,
                  c.opened.isEmpty() ? QStringList() : QStringList({QFileInfo(c.opened).canonicalFilePath()}));
        Platform::setWorkspace(nullptr);
    }
}

// The file is handed over once per click while an open of it is under way:
// the pending state says when the next one may start.
TEST(StatePageMembers, AMessageFileBeingOpenedIsNotOpenedTwice)
{
    OperationsFixture fixture;
    const QString mail = fixture.home.path() + "/Library/Mail/V10/box.mbox/Messages";
    const MailMessageRecord message = record(mail + "/1.emlx", "one", utc(2024, 1, 1));
    auto workspace = std::make_unique<Platform::RecordingWorkspace>();
    Platform::RecordingWorkspace* recorder = workspace.get();
    Platform::setWorkspace(std::move(workspace));
    // Created before the first request, so the signal that the opening has begun is caught too.
    QSignalSpy pending(&fixture.operations, &CrossStoreOperations::originalMessageOpenPendingChanged);
    int answers = 0;
    ASSERT_TRUE(fixture.operations.openOriginalMessage(message, [&](bool) { ++answers; }));
    EXPECT_TRUE(fixture.operations.originalMessageOpenPending(message));
    // Refused at once by the return value, and this callback is never called: the count of answers
    // stays at 1.
    EXPECT_FALSE(fixture.operations.openOriginalMessage(message, [&](bool) { ++answers; }));
    ASSERT_TRUE(StateTests::settleUntil([&] { return !fixture.operations.originalMessageOpenPending(message); }));
    // Settled once more after the pending state has ended, so a second answer or opening still on
    // its way would be seen by the checks below.
    settleStore(fixture.operations);
    EXPECT_EQ(answers, 1);
    // One change when the opening begins and one when it ends; the refused request adds none.
    EXPECT_EQ(pending.count(), 2);
    EXPECT_EQ(recorder->opened, QStringList {QFileInfo(message.fileURL).canonicalFilePath()});
    Platform::setWorkspace(nullptr);
}

TEST(StatePageMembers, AddressCollectionRewritesTheRulesOfItsGroupAndSavesThem)
{
    using Rules = QHash<QString, QString>;
    const QString keyA = QStringLiteral("mail-account:anna@example.com");
    const QString keyB = QStringLiteral("mail-account:bob@example.com");
    struct Case {
        const char* name;
        Rules before;
        QStringList baseKeys;
        QStringList addresses;
        QString displayName;
        Rules after;
    };
    const Case cases[] = {
        {"a new group", {}, {keyA, keyB}, {" Anna@Example.com ", "bob@example.com", "anna@example.com", "nobody"}, " 工作 ",
         {{keyA, "工作"}, {keyB, "工作"}, {"email:anna@example.com", "工作"}, {"email:bob@example.com", "工作"}}},
        {"renaming a group replaces its address rules and keeps the others'",
         {{keyA, "旧"}, {"email:old@example.com", "旧"}, {"email:x@example.com", "别的"}, {"other", "任意"}},
         {keyA}, {"new@example.com"}, "新",
         {{keyA, "新"}, {"email:new@example.com", "新"}, {"email:x@example.com", "别的"}, {"other", "任意"}}},
        {"no name leaves no key rule", {{keyA, "旧"}, {"email:old@example.com", "旧"}}, {keyA}, {}, "  ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The home and its preferences outlive both library objects below, which makes them the
        // one thing the two share.
        StateTests::TestHome fixture;
        QVariantMap stored;
        for (auto it = c.before.cbegin(); it != c.before.cend(); ++it)
            stored.insert(it.key(), it.value());
        fixture.preferences.setValue(QString::fromLatin1(PreferenceKeys::accountMergeRules), stored);
        {
            StateTests::LibrarySide library(fixture);
            // The stored rules are loaded first, because the old name of the group, which decides
            // what to replace, comes from them.
            library.start();
            library.store.setArchiveAccountAddressCollection(c.baseKeys, c.addresses, c.displayName);
            EXPECT_EQ(library.store.archiveAccountMergeRules(), c.after);
            // Settled before the block ends, so pending work is done while the first library still
            // exists. It is gone before the second is made, which can then know the rules only
            // from what was saved.
            ASSERT_TRUE(settleStore(library.store));
        }
        // Saved: a library store made afterwards reads the same rules.
        StateTests::LibrarySide next(fixture);
        next.start();
        EXPECT_EQ(next.store.archiveAccountMergeRules(), c.after);
        ASSERT_TRUE(settleStore(next.store));
    }
}

TEST(StatePageMembers, DeletionSafetyForGivenYearsCountsOnlyThoseYears)
{
    ScanSideFixture fixture;
    const auto scan = fixture.start();
    settle(*scan);
    const QString root = fixture.home.path();
    scan->run().publishList({record(root + "/m/1.emlx", "a", utc(2022, 6, 1)),
                             record(root + "/m/2.emlx", "b", utc(2023, 6, 1)),
                             record(root + "/m/3.emlx", "c", utc(2023, 7, 1))},
                            std::nullopt);
    settle(*scan);
    struct Case {
        QSet<int> years;
        int local;
    };
    // The years are an argument of the question, and the list itself has no filter. An empty set
    // means all years (3), 2023 has two messages, 2022 one, and a year without messages gives 0.
    const Case cases[] = {{{}, 3}, {{2023}, 2}, {{2022}, 1}, {{2021}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        EXPECT_EQ(scan->safety().deletionSafety(c.years).local, c.local);
    }
}

TEST(StatePageMembers, TheLibrarySnapshotIsAppliedWhenAskedAgainLater)
{
    StateTests::TestHome fixture;
    StateTests::LibrarySide side(fixture);
    LibraryStore& library = side.store;
    // Asked at start, before there is a snapshot.
    side.start();
    ASSERT_TRUE(settleStore(library));
    ASSERT_TRUE(library.archivedEntries().isEmpty());
    // The snapshot appears after the object was made (a library written by
    // another window of the same installation): asking again shows it.
    MailMessageRecord message = record(fixture.home.path() + "/m/1.emlx", "one", utc(2024, 1, 1));
    message.messageIdentifier = QStringLiteral("one@example.com");
    ArchiveLibrarySnapshot snapshot;
    snapshot.cachedAt = utc(2024, 2, 1);
    snapshot.entries = {copyOf(message, fixture.home.path() + "/archive")};
    // Derived from the entries, so the ids and the copies in the snapshot cannot disagree.
    snapshot.archivedBaseIDs = ArchiveLibrarySnapshot::baseIDs(snapshot.entries);
    ArchiveLibrarySnapshotStore::save(snapshot);
    library.loadCachedArchiveLibraryIfNeeded();
    // Asking twice in a row must be harmless: the snapshot's one entry is there once afterwards,
    // not twice.
    library.loadCachedArchiveLibraryIfNeeded();
    ASSERT_TRUE(settleStore(library));
    ASSERT_EQ(library.archivedEntries().size(), 1);
    EXPECT_EQ(library.archivedEntries().front().id(), snapshot.entries.front().id());
    EXPECT_TRUE(library.archivedEmailBaseIDs().contains(snapshot.entries.front().record.id));
}

} // namespace
