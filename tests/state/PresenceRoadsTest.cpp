#include "ArchiveStateSupport.h"

#include "mailstore/IndexAccess.h"
#include "mailstore/ScanPipeline.h"
#include "state/presence/OriginalPresence.h"
#include "support/MailStoreBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The presence check on a library that mixes records that kept the index's
// row of their original with records archived before (or from another
// store): whichever question answers a record, one index row is evidence for
// one archived message only, also after a system release renamed the store's
// version folder or the home moved.
using namespace ArchiveStateTests;
using Status = ArchivedOriginalPresenceStatus;
using Fixtures::KitMessage;

namespace {

const QString kAccount = QStringLiteral("6F6F6F6F-0000-4000-8000-000000000006");
const QDateTime kMorning(QDate(2024, 6, 3), QTime(10, 0, 0), Qt::UTC);

KitMessage mail(int rowId, const QString& sender, const QString& subject, const QDateTime& date)
{
    KitMessage m;
    m.rowId = rowId;
    m.messageIdHeader = QStringLiteral("<m%1@example.com>").arg(rowId);
    m.from = {QString(), sender};
    m.subject = subject;
    m.date = date;
    m.body = QStringLiteral("The same notice, sent again.");
    return m;
}

// The copy of a message whose header has no Date: the index then kept when
// the message arrived.
QByteArray withoutDateHeader(const KitMessage& message)
{
    QByteArray bytes = Fixtures::rfc822Message(message);
    const qsizetype start = bytes.startsWith("Date:") ? 0 : bytes.indexOf("\nDate:") + 1;
    if (start <= 0 && !bytes.startsWith("Date:"))
        return bytes;
    const qsizetype end = bytes.indexOf('\n', start);
    bytes.remove(start, end - start + 1);
    return bytes;
}

// One message of the store: whether the user kept it in the mail client,
// whether it was archived, and whether its record keeps its index row.
struct Message {
    const char* key;
    KitMessage message;
    bool kept = true;
    bool archived = true;
    bool keepsRow = true;
    std::optional<QByteArray> copy; // the archived bytes when not the message's own
    bool messageID = false; // the record carries its Message-ID
};

// How the store is read when the check runs.
enum class Reading {
    sameStore, // as it was archived from
    renamedVersionFolder, // after a system release renamed its version folder
    movedHome, // on a new computer: the home at another path
};

class PresenceLibrary : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.isValid() && archive_.isValid()); }

    // Builds the store with every message, scans it, archives what is to be
    // archived, then changes the index as the user did: `change` first, then
    // the deleted messages go.
    void build(const QList<Message>& messages, bool indexKeepsMessageIDs = false,
               const std::function<void(const Fixtures::BuiltMailStore&)>& change = {})
    {
        Fixtures::MailStoreBuilder builder(folder_.filePath(QStringLiteral("home")));
        if (!indexKeepsMessageIDs)
            builder.withoutMessageIdHeaderColumn();
        builder.account(kAccount).mailbox(QStringLiteral("INBOX"));
        for (const Message& m : messages)
            builder.message(m.message);
        builder.mailbox(QStringLiteral("Deleted Messages"));
        store_ = builder.build();

        MailDataScanner::ScanParameters parameters;
        parameters.rootURL = store_.mailRoot;
        MailDataScanner::ScanStream stream = MailDataScanner::scanBatches(parameters);
        QHash<qint64, MailMessageRecord> scanned;
        while (auto batch = stream.next()) {
            for (const MailMessageRecord& record : batch->records)
                scanned.insert(QFileInfo(record.fileURL).baseName().toLongLong(), record);
        }
        ASSERT_EQ(scanned.size(), messages.size());

        ASSERT_TRUE(QDir(archive_.path()).mkpath(QStringLiteral("2024")));
        QStringList deleted;
        for (const Message& m : messages) {
            if (!m.kept)
                deleted << QString::number(*m.message.rowId);
            if (!m.archived)
                continue;
            const MailMessageRecord& original = scanned.value(*m.message.rowId);
            ASSERT_TRUE(original.indexIdentity.has_value()) << m.key;
            const QByteArray copy = m.copy.value_or(Fixtures::rfc822Message(m.message));
            const QString relativePath = QStringLiteral("2024/") + QString::fromLatin1(m.key) + QStringLiteral(".eml");
            QFile file(archive_.filePath(relativePath));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(copy);
            file.close();
            ArchivedEntry entry {record(QString::fromLatin1(m.key), relativePath,
                                        m.messageID ? std::optional(m.message.messageIdHeader) : std::nullopt),
                                 archive_.path()};
            entry.record.sender = m.message.from.address;
            entry.record.subject = m.message.subject;
            entry.record.date = m.message.date;
            entry.record.sizeBytes = copy.size();
            if (m.keepsRow)
                entry.record.indexIdentity = original.indexIdentity;
            entries_ << entry;
        }
        if (change)
            change(store_);
        if (!deleted.isEmpty())
            Fixtures::changeIndex(
                store_.envelopeIndex,
                QStringLiteral("DELETE FROM messages WHERE ROWID IN (%1);").arg(deleted.join(QLatin1Char(','))));
    }

    // The mail folder as the check reads it.
    QString mailRoot(Reading reading) const
    {
        switch (reading) {
        case Reading::sameStore:
            break;
        case Reading::renamedVersionFolder:
            EXPECT_TRUE(QDir(store_.mailRoot).rename(QStringLiteral("V10"), QStringLiteral("V11")));
            break;
        case Reading::movedHome: {
            const QString moved = folder_.filePath(QStringLiteral("moved-home"));
            EXPECT_TRUE(QDir().rename(store_.home, moved));
            return moved + QStringLiteral("/Library/Mail");
        }
        }
        return store_.mailRoot;
    }

    OriginalPresence::Statuses check(const QString& mailRoot) const
    {
        const std::unique_ptr<OriginalPresence::Source> source = OriginalPresence::makeMailStoreSource();
        const OriginalPresence::Outcome outcome
            = OriginalPresence::check(*source, mailRoot, OriginalPresence::inputs(entries_, {}));
        EXPECT_FALSE(outcome.failed());
        return outcome.statuses;
    }

    QString idOf(const char* key) const
    {
        for (const ArchivedEntry& entry : entries_) {
            if (entry.record.id == QString::fromLatin1(key))
                return entry.id();
        }
        ADD_FAILURE() << "no entry " << key;
        return {};
    }

    QTemporaryDir folder_;
    QTemporaryDir archive_;
    Fixtures::BuiltMailStore store_;
    QList<ArchivedEntry> entries_;
    QString elsewhere_; // a second location, removed by its test
};

class PresenceRoads : public PresenceLibrary, public ::testing::WithParamInterface<Reading> {};

// The library of a user who archived with this version and before it:
// deleted originals beside a kept twin (same sender, second, size and
// subject) or a kept neighbour (same sender, subject and size, 23 seconds or
// 11 hours away) whose records kept their rows; twins the index keeps without
// a number; and an invoice whose number the index now gives to a later mail
// of the same sender.
QList<Message> mixedLibrary()
{
    const QString shop = QStringLiteral("notice@shop.example");
    KitMessage neighbourGone = mail(2004, shop, QStringLiteral("Delivery"), kMorning.addSecs(3600 + 23));
    KitMessage lateGone = mail(2006, shop, QStringLiteral("Delivery"), kMorning.addSecs(3600 + 11 * 3600));
    const QByteArray neighbourCopy = withoutDateHeader(neighbourGone);
    const QByteArray lateCopy = withoutDateHeader(lateGone);
    KitMessage neighbourKept = mail(2003, shop, QStringLiteral("Delivery"), kMorning.addSecs(3600));
    // The kept neighbour's size is what the deleted ones' copies hold.
    neighbourKept.size = neighbourCopy.size();
    EXPECT_EQ(neighbourCopy.size(), lateCopy.size());

    KitMessage numberlessOne
        = mail(2007, QStringLiteral("ops@backup.example"), QStringLiteral("Backup done"), kMorning.addDays(1));
    numberlessOne.messageIdHash = 0;
    KitMessage numberlessTwo = numberlessOne;
    numberlessTwo.rowId = 2008;
    numberlessTwo.messageIdHeader = QStringLiteral("<m2008@example.com>");

    KitMessage invoice = mail(2009, QStringLiteral("pat@old.example"), QStringLiteral("Invoice"), kMorning.addDays(2));
    KitMessage reminder
        = mail(2010, QStringLiteral("pat@old.example"), QStringLiteral("Invoice reminder"), kMorning.addDays(9));

    return {
        {"twin-kept", mail(2001, shop, QStringLiteral("Notice"), kMorning)},
        {"twin-gone", mail(2002, shop, QStringLiteral("Notice"), kMorning), false, true, false},
        {"neighbour-kept", neighbourKept},
        {"neighbour-gone", neighbourGone, false, true, false, neighbourCopy},
        {"late-gone", lateGone, false, true, false, lateCopy},
        {"numberless-one", numberlessOne},
        {"numberless-two", numberlessTwo, false},
        {"invoice-gone", invoice, false},
        {"reminder", reminder, true, false},
    };
}

void numberTheReminderAsTheInvoice(const Fixtures::BuiltMailStore& store)
{
    Fixtures::changeIndex(store.envelopeIndex,
                          QStringLiteral("UPDATE messages SET message_id = (SELECT message_id "
                                         "FROM messages WHERE ROWID = 2009) WHERE ROWID = 2010;"));
}

} // namespace

TEST_P(PresenceRoads, EveryDeletedOriginalReadsMissingInALibraryThatMixesRecordsWithAndWithoutTheirRow)
{
    build(mixedLibrary(), false, numberTheReminderAsTheInvoice);
    const bool sameStore = GetParam() == Reading::sameStore;
    const QString root = mailRoot(GetParam());
    ASSERT_EQ(MailDataScanner::mailIndexStoreIdentity(root) == entries_.front().record.indexIdentity->store, sameStore);
    const OriginalPresence::Statuses statuses = check(root);
    struct Case {
        const char* key;
        Status status;
    };
    const Case cases[] = {
        {"twin-kept", Status::present},
        {"twin-gone", Status::missing},
        {"neighbour-kept", Status::present},
        {"neighbour-gone", Status::missing},
        {"late-gone", Status::missing},
        // The index gave the invoice's number to a later mail of its sender:
        // a row of the number is the invoice's only at the invoice's date,
        // and read elsewhere a number alone is that store's.
        {"invoice-gone", Status::missing},
        // Twins the index keeps without a number, one of them deleted: one
        // row fits both, and which of the two it is cannot be told.
        {"numberless-one", Status::unknown},
        {"numberless-two", Status::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(statuses.value(idOf(c.key)), c.status);
    }
}

INSTANTIATE_TEST_SUITE_P(WhereverTheStoreIsRead, PresenceRoads,
                         ::testing::Values(Reading::sameStore, Reading::renamedVersionFolder, Reading::movedHome));

// Where the index keeps Message-IDs: a record without its row whose
// Message-ID is that of a kept message archived with its row (the same
// message kept in two mailboxes, one of them then deleted) is not confirmed
// by the row the other record's row already answered for.
TEST_F(PresenceLibrary, TheMessageIDQuestionTakesNoRowTheIndexRowQuestionAnswered)
{
    KitMessage inbox = mail(3001, QStringLiteral("list@lists.example"), QStringLiteral("Digest"), kMorning);
    KitMessage copy = inbox;
    copy.rowId = 3002;
    build({{"inbox-kept", inbox, true, true, true, std::nullopt, true},
           {"copy-gone", copy, false, true, false, std::nullopt, true},
           {"other", mail(3003, QStringLiteral("a@b.example"), QStringLiteral("Other"), kMorning), true, true, false,
            std::nullopt, true}},
          true);
    const OriginalPresence::Statuses statuses = check(store_.mailRoot);
    EXPECT_EQ(statuses.value(idOf("inbox-kept")), Status::present);
    EXPECT_EQ(statuses.value(idOf("copy-gone")), Status::missing);
    EXPECT_EQ(statuses.value(idOf("other")), Status::present);
}

// The index keeps the second of a message's own Date header: a deleted
// original whose copy has one is not confirmed by a never-archived mail of
// the same sender, subject and size a day later (a repeated mailing). A copy
// without a Date header may be found at another moment (the index then keeps
// when the message arrived).
TEST_F(PresenceLibrary, AnotherMomentCountsOnlyForACopyWithoutItsOwnDate)
{
    const QString sender = QStringLiteral("weekly@news.example");
    KitMessage dated = mail(4001, sender, QStringLiteral("Weekly"), kMorning);
    KitMessage again = mail(4002, sender, QStringLiteral("Weekly"), kMorning.addDays(1));
    KitMessage arrived = mail(4003, QStringLiteral("shop@store.example"), QStringLiteral("Receipt"), kMorning);
    const QByteArray bare = withoutDateHeader(arrived);
    arrived.displayDate = kMorning.addSecs(7200).toSecsSinceEpoch();
    arrived.size = bare.size();
    build({{"dated-gone", dated, false, true, false},
           {"repeat", again, true, false},
           {"arrived-kept", arrived, true, true, false, bare}});
    const OriginalPresence::Statuses statuses = check(store_.mailRoot);
    EXPECT_EQ(statuses.value(idOf("dated-gone")), Status::missing);
    EXPECT_EQ(statuses.value(idOf("arrived-kept")), Status::present);
}

namespace {

// One row of the guards below: a store, what was archived from it, what the
// user changed since, and how each record must read.
struct Guard {
    const char* name;
    QList<Message> messages;
    bool indexKeepsMessageIDs = false;
    Reading reading = Reading::sameStore;
    // Records copied into a second location as they are.
    QStringList alsoElsewhere;
    // Run after the archive, before the deleted rows go.
    std::function<void(const Fixtures::BuiltMailStore&)> change;
    QList<std::pair<const char*, Status>> expected;
};

void renumber(const Fixtures::BuiltMailStore& store, int row, int asRow)
{
    Fixtures::changeIndex(store.envelopeIndex,
                          QStringLiteral("UPDATE messages SET message_id = (SELECT message_id "
                                         "FROM messages WHERE ROWID = %1) WHERE ROWID = %2;")
                              .arg(asRow)
                              .arg(row));
}

QList<Guard> guards()
{
    const QString list = QStringLiteral("list@lists.example");
    // One number on two rows of different content: the sent copy and the
    // copy the list sends back.
    KitMessage minutes = mail(5101, list, QStringLiteral("Minutes"), kMorning);
    minutes.messageIdHash = 424242;
    KitMessage echoed = minutes;
    echoed.rowId = 5102;
    echoed.messageIdHeader = QStringLiteral("<m5102@example.com>");
    echoed.body += QStringLiteral(" -- sent through the list");

    KitMessage kept = mail(5201, QStringLiteral("pat@old.example"), QStringLiteral("Kept"), kMorning);
    KitMessage gone = mail(5202, QStringLiteral("pat@old.example"), QStringLiteral("Gone"), kMorning.addDays(1));
    // Never archived: a later row that carries the deleted message's number
    // and sender at another date, or at its date with another size.
    KitMessage laterRow = mail(5203, QStringLiteral("pat@old.example"), QStringLiteral("Gone"), kMorning.addDays(5));
    KitMessage resized = mail(5203, QStringLiteral("pat@old.example"), QStringLiteral("Gone"), kMorning.addDays(1));
    resized.body += QStringLiteral(" and more");

    // Never archived: the same sender, subject, second and size as the
    // deleted message, under a number of its own.
    KitMessage twinOfGone = gone;
    twinOfGone.rowId = 5204;
    twinOfGone.messageIdHeader = QStringLiteral("<m5299@example.com>");

    KitMessage digest = mail(5301, list, QStringLiteral("Digest"), kMorning);
    KitMessage digestTwin = digest;
    digestTwin.rowId = 5302;
    digestTwin.messageIdHeader = QStringLiteral("<m5399@example.com>");

    // Two mails of one sender, second, subject and size under two
    // Message-IDs: only the first was archived.
    KitMessage alert = mail(5401, QStringLiteral("alerts@bank.example"), QStringLiteral("Login alert"), kMorning);
    KitMessage alertAgain = alert;
    alertAgain.rowId = 5402;
    alertAgain.messageIdHeader = QStringLiteral("<m5402@example.com>");

    // One number on two rows of one sender at two dates, both archived with
    // their rows; both rows' sizes change since (a later download).
    KitMessage invoice = mail(5501, QStringLiteral("pat@old.example"), QStringLiteral("Invoice"), kMorning);
    invoice.messageIdHash = 535353;
    KitMessage reminder
        = mail(5502, QStringLiteral("pat@old.example"), QStringLiteral("Reminder"), kMorning.addDays(7));
    reminder.messageIdHash = 535353;

    // Twins the index keeps without a number, and a third look-alike
    // archived without its row.
    KitMessage backup = mail(5601, QStringLiteral("ops@backup.example"), QStringLiteral("Backup done"), kMorning);
    backup.messageIdHash = 0;
    KitMessage backupTwin = backup;
    backupTwin.rowId = 5602;
    backupTwin.messageIdHeader = QStringLiteral("<m5602@example.com>");
    KitMessage backupThird = backup;
    backupThird.rowId = 5603;
    backupThird.messageIdHeader = QStringLiteral("<m5603@example.com>");

    return {
        {"the one row left of twins fewer than they are is no third look-alike's",
         {{"backup", backup}, {"backup-twin", backupTwin, false}, {"backup-third", backupThird, false, true, false}},
         false,
         Reading::sameStore,
         {},
         {},
         {{"backup", Status::unknown}, {"backup-twin", Status::unknown}, {"backup-third", Status::missing}}},
        // Rows of the number and the sender are kept for a record only once
        // every record had its look by number, sender and date.
        {"one number on two rows of one sender at two dates: each record by the row of its date",
         {{"invoice", invoice}, {"reminder", reminder}},
         false,
         Reading::sameStore,
         {},
         [](const Fixtures::BuiltMailStore& store) {
             Fixtures::changeIndex(store.envelopeIndex, QStringLiteral("UPDATE messages SET size = size + 100;"));
         },
         {{"invoice", Status::present}, {"reminder", Status::present}}},
        {"a record without its row is not confirmed by a look-alike whose own file carries another Message-ID",
         {{"alert-gone", alert, false, true, false, std::nullopt, true}, {"alert-again", alertAgain, true, false}},
         false,
         Reading::movedHome,
         {},
         {},
         {{"alert-gone", Status::missing}}},
        {"a record without its row is found by the row whose own file carries its Message-ID",
         {{"alert-again", alertAgain, true, false}, {"alert-kept", alert, true, true, false, std::nullopt, true}},
         false,
         Reading::sameStore,
         {},
         {},
         {{"alert-kept", Status::present}}},
        {"a message archived into two locations reads present in both",
         {{"twice", mail(5001, list, QStringLiteral("Twice"), kMorning)}},
         false,
         Reading::sameStore,
         {QStringLiteral("twice")},
         {},
         {{"twice", Status::present}}},
        {"another store: the deleted message's number and sender at another date are not its row",
         {{"kept", kept}, {"gone", gone, false}, {"later", laterRow, true, false}},
         false,
         Reading::renamedVersionFolder,
         {},
         [](const Fixtures::BuiltMailStore& store) { renumber(store, 5203, 5202); },
         {{"kept", Status::present}, {"gone", Status::missing}}},
        {"another store: the deleted message's number, sender and date with another size are not its row",
         {{"kept", kept}, {"gone", gone, false}, {"resized", resized, true, false}},
         false,
         Reading::movedHome,
         {},
         [](const Fixtures::BuiltMailStore& store) { renumber(store, 5203, 5202); },
         {{"kept", Status::present}, {"gone", Status::missing}}},
        {"the row a Message-ID confirmed is not also a deleted look-alike's",
         {{"by-id", digest, true, true, false, std::nullopt, true},
          {"look-alike-gone", digestTwin, false, true, false, Fixtures::rfc822Message(digest)}},
         true,
         Reading::sameStore,
         {},
         {},
         {{"by-id", Status::present}, {"look-alike-gone", Status::missing}}},
        // The deleted one comes first: a row taken by number, sender and
        // date before the rows of the same size are, or taken again, would
        // be the kept one's.
        {"one number on two rows: each record by the row of its own size",
         {{"echoed-gone", echoed, false}, {"minutes-kept", minutes}},
         false,
         Reading::sameStore,
         {},
         {},
         {{"minutes-kept", Status::present}, {"echoed-gone", Status::missing}}},
        {"another store that keeps its numbers: a deleted message is not found by a twin of another number",
         {{"kept", kept}, {"gone", gone, false}, {"twin", twinOfGone, true, false}},
         false,
         Reading::renamedVersionFolder,
         {},
         {},
         {{"kept", Status::present}, {"gone", Status::missing}}},
    };
}

void PrintTo(const Guard& guard, std::ostream* out)
{
    *out << guard.name;
}

class PresenceGuards : public PresenceLibrary, public ::testing::WithParamInterface<Guard> {};

} // namespace

// Each row guards one rule of the check (the message a row belongs to, the
// values another store's record is found by, the claims of every question,
// the order of the numbered questions): planting a fault in any of them fails
// a row.
TEST_P(PresenceGuards, EachRecordReadsByItsOwnRow)
{
    const Guard& guard = GetParam();
    // The numbers are changed before the scan only where the row must be
    // archived with them; here they change after, as the mail client did.
    build(guard.messages, guard.indexKeepsMessageIDs, guard.change);
    if (!guard.alsoElsewhere.isEmpty()) {
        QTemporaryDir second;
        ASSERT_TRUE(second.isValid());
        second.setAutoRemove(false);
        const QList<ArchivedEntry> first = entries_;
        for (const ArchivedEntry& entry : first) {
            if (!guard.alsoElsewhere.contains(entry.record.id))
                continue;
            const QString target = second.filePath(entry.record.emlRelativePath);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
            ASSERT_TRUE(QFile::copy(entry.locationRootPath + u'/' + entry.record.emlRelativePath, target));
            entries_ << ArchivedEntry {entry.record, second.path()};
        }
        elsewhere_ = second.path();
    }
    const OriginalPresence::Statuses statuses = check(mailRoot(guard.reading));
    for (const auto& [key, status] : guard.expected) {
        for (const ArchivedEntry& entry : entries_) {
            if (entry.record.id == QString::fromLatin1(key)) {
                SCOPED_TRACE(entry.id().toStdString());
                EXPECT_EQ(statuses.value(entry.id()), status);
            }
        }
    }
    if (!elsewhere_.isEmpty())
        QDir(elsewhere_).removeRecursively();
}

INSTANTIATE_TEST_SUITE_P(OneRowOneMessage, PresenceGuards, ::testing::ValuesIn(guards()),
                         [](const ::testing::TestParamInfo<Guard>& info) {
                             return "row" + std::to_string(info.index);
                         });

// A message archived again because its file changed between two runs (its
// second copy another record of the same location) is one message with two
// copies: the row the index kept confirms both.
TEST_F(PresenceLibrary, AMessageArchivedAgainAfterItsFileChangedIsPresentInBothRecords)
{
    build({{"first", mail(7001, QStringLiteral("ops@backup.example"), QStringLiteral("Report"), kMorning)}});
    ASSERT_EQ(entries_.size(), 1);
    ArchivedEntry again = entries_.front();
    again.record.id = QStringLiteral("again");
    again.record.emlRelativePath = QStringLiteral("2024/again.eml");
    QFile first(archive_.filePath(entries_.front().record.emlRelativePath));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    const QByteArray changed = first.readAll() + "\nThe rest of the message, downloaded since.\n";
    QFile file(archive_.filePath(again.record.emlRelativePath));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(changed);
    file.close();
    again.record.sizeBytes = changed.size();
    entries_ << again;
    const OriginalPresence::Statuses statuses = check(store_.mailRoot);
    EXPECT_EQ(statuses.value(idOf("first")), Status::present);
    EXPECT_EQ(statuses.value(idOf("again")), Status::present);
}

// The index gave a deleted record's number to a kept message of another
// sender, archived without its row: that row is not the deleted message's,
// and the kept message's own record finds it.
TEST_F(PresenceLibrary, ARowOfADeletedRecordsNumberAndAnotherSenderStaysTheOtherMessages)
{
    build({{"deleted", mail(7101, QStringLiteral("pat@old.example"), QStringLiteral("Invoice"), kMorning), false},
           {"kept", mail(7102, QStringLiteral("sam@new.example"), QStringLiteral("Receipt"), kMorning.addDays(1)), true,
            true, false}},
          false, [](const Fixtures::BuiltMailStore& store) { renumber(store, 7102, 7101); });
    const OriginalPresence::Statuses statuses = check(store_.mailRoot);
    EXPECT_EQ(statuses.value(idOf("deleted")), Status::missing);
    EXPECT_EQ(statuses.value(idOf("kept")), Status::present);
}

namespace {

// Two variants of one message (one Message-ID, so one number in the index;
// bodies of different lengths), both in INBOX.
QList<Message> twoVariants()
{
    KitMessage first = mail(7201, QStringLiteral("offers@spam.example"), QStringLiteral("Offer"), kMorning);
    KitMessage second = first;
    second.rowId = 7202;
    second.body += QStringLiteral(" Now with a longer pitch.");
    return {{"offer#v1", first}, {"offer#v2", second}};
}

} // namespace

// Variants archived before each variant kept its own row carry the first
// one's. Neither variant is decided by its place in the list: they share the
// rows of that row's number, sender and date, and while those are fewer than
// they are, none of them is confirmed.
TEST_F(PresenceLibrary, VariantsThatCarryTheFirstOnesRowShareTheRowsOfItsNumberSenderAndDate)
{
    const auto shareTheFirstRow = [](QList<ArchivedEntry>& entries) {
        for (ArchivedEntry& entry : entries) {
            entry.record.sourceCopiesIdentical = false;
            entry.record.indexIdentity = entries.front().record.indexIdentity;
        }
    };
    struct Case {
        const char* name;
        QList<int> deleted;
        bool reversed; // the list holds the second variant first
        Status first;
        Status second;
    };
    const Case cases[] = {
        {"nothing deleted", {}, false, Status::present, Status::present},
        {"nothing deleted, in the other order", {}, true, Status::present, Status::present},
        {"the first one's original deleted", {7201}, false, Status::unknown, Status::unknown},
        {"the first one's original deleted, in the other order", {7201}, true, Status::unknown, Status::unknown},
        {"the second one's original deleted", {7202}, false, Status::unknown, Status::unknown},
        {"both deleted", {7201, 7202}, false, Status::missing, Status::missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<Message> messages = twoVariants();
        for (Message& m : messages)
            m.kept = !c.deleted.contains(int(*m.message.rowId));
        entries_.clear();
        store_ = {};
        QDir(folder_.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder_.path()));
        build(messages);
        ASSERT_EQ(entries_.size(), 2);
        shareTheFirstRow(entries_);
        if (c.reversed)
            entries_.swapItemsAt(0, 1);
        const OriginalPresence::Statuses statuses = check(store_.mailRoot);
        EXPECT_EQ(statuses.value(idOf("offer#v1")), c.first);
        EXPECT_EQ(statuses.value(idOf("offer#v2")), c.second);
    }
}

// The guards of variants that carry the first one's row: copies of them in a
// second location are copies of the variant whose bytes they hold, not of the
// row they carry; a later record of the same number whose own row is gone
// does not take one of theirs; and a record without its row that looks like
// one of them (its sender, second, subject and size) takes no row they could
// not share.
TEST_F(PresenceLibrary, VariantsThatCarryTheFirstOnesRowAreTheirOwnMessagesWhateverElseIsThere)
{
    QList<Message> messages = twoVariants();
    KitMessage third = messages.front().message;
    third.rowId = 7203;
    third.body += QStringLiteral(" The third body, longer than both.");
    messages << Message {"later", third, false};
    build(messages);
    ASSERT_EQ(entries_.size(), 3);
    for (qsizetype i = 0; i < 2; ++i) {
        entries_[i].record.sourceCopiesIdentical = false;
        entries_[i].record.indexIdentity = entries_.front().record.indexIdentity;
    }
    // The later record of the same message kept its own row, now deleted.
    ASSERT_NE(entries_.at(2).record.indexIdentity, entries_.front().record.indexIdentity);
    OriginalPresence::Statuses statuses = check(store_.mailRoot);
    EXPECT_EQ(statuses.value(idOf("offer#v1")), Status::present);
    EXPECT_EQ(statuses.value(idOf("offer#v2")), Status::present);
    EXPECT_EQ(statuses.value(idOf("later")), Status::missing);

    // The first variant's original deleted too: the one row left fits both.
    Fixtures::changeIndex(store_.envelopeIndex, QStringLiteral("DELETE FROM messages WHERE ROWID = 7201;"));
    QTemporaryDir second;
    ASSERT_TRUE(second.isValid());
    const QList<ArchivedEntry> first = entries_.mid(0, 2);
    for (const ArchivedEntry& entry : first) {
        const QString target = second.filePath(entry.record.emlRelativePath);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
        ASSERT_TRUE(QFile::copy(entry.locationRootPath + u'/' + entry.record.emlRelativePath, target));
        entries_ << ArchivedEntry {entry.record, second.path()};
    }
    // A look-alike of the second variant without its row: its sender, second,
    // subject and size, another body.
    QFile secondCopy(archive_.filePath(entries_.at(1).record.emlRelativePath));
    ASSERT_TRUE(secondCopy.open(QIODevice::ReadOnly));
    QByteArray lookAlike = secondCopy.readAll();
    lookAlike.replace("longer pitch", "louder pitch");
    ArchivedEntry alike = entries_.at(1);
    alike.record.id = QStringLiteral("look-alike");
    alike.record.sourceCopiesIdentical = true;
    alike.record.indexIdentity.reset();
    alike.record.emlRelativePath = QStringLiteral("2024/look-alike.eml");
    QFile alikeFile(archive_.filePath(alike.record.emlRelativePath));
    ASSERT_TRUE(alikeFile.open(QIODevice::WriteOnly));
    alikeFile.write(lookAlike);
    alikeFile.close();
    entries_ << alike;

    statuses = check(store_.mailRoot);
    for (const ArchivedEntry& entry : entries_) {
        SCOPED_TRACE(entry.id().toStdString());
        if (entry.record.id == QStringLiteral("later") || entry.record.id == QStringLiteral("look-alike"))
            EXPECT_EQ(statuses.value(entry.id()), Status::missing);
        else
            EXPECT_EQ(statuses.value(entry.id()), Status::unknown);
    }
}

// A message whose sender names no address, archived into a location that
// keeps its row and into one archived before rows were kept: no question can
// ask for the second copy, which reads what the first one was answered.
TEST_F(PresenceLibrary, TheCopiesOfOneMessageInTwoLocationsReadOneAnswer)
{
    KitMessage bounce = mail(7301, QStringLiteral("MAILER-DAEMON"), QStringLiteral("Undeliverable"), kMorning);
    KitMessage kept = mail(7302, QStringLiteral("MAILER-DAEMON"), QStringLiteral("Delayed"), kMorning.addDays(1));
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "kept");
        entries_.clear();
        store_ = {};
        QDir(folder_.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder_.path()));
        build({{"bounce", bounce, !deleted}, {"kept", kept}});
        ASSERT_EQ(entries_.size(), 2);
        ASSERT_TRUE(OriginalPresence::extractEmailAddress(entries_.front().record.sender).isEmpty());
        QTemporaryDir second;
        ASSERT_TRUE(second.isValid());
        const QList<ArchivedEntry> first = entries_;
        for (const ArchivedEntry& entry : first) {
            const QString target = second.filePath(entry.record.emlRelativePath);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
            ASSERT_TRUE(QFile::copy(entry.locationRootPath + u'/' + entry.record.emlRelativePath, target));
            ArchivedEntry older {entry.record, second.path()};
            older.record.indexIdentity.reset();
            entries_ << older;
        }
        const OriginalPresence::Statuses statuses = check(store_.mailRoot);
        for (const ArchivedEntry& entry : std::as_const(entries_)) {
            SCOPED_TRACE(entry.id().toStdString());
            const bool gone = deleted && entry.record.id == QStringLiteral("bounce");
            EXPECT_EQ(statuses.value(entry.id()), gone ? Status::missing : Status::present);
        }
    }
}

// A later record of the same message number that kept its own row takes that
// row before the variants that carry the first one's share theirs: with the
// first variant's original deleted, the one row left of the three does not
// pass for it.
TEST_F(PresenceLibrary, ARecordOfItsOwnRowTakesItBeforeVariantsThatCarryTheFirstOnesShareTheirs)
{
    QList<Message> messages = twoVariants();
    messages.front().kept = false;
    KitMessage third = messages.front().message;
    third.rowId = 7203;
    third.body += QStringLiteral(" The third body, longer than both.");
    messages << Message {"later", third};
    build(messages);
    ASSERT_EQ(entries_.size(), 3);
    for (qsizetype i = 0; i < 2; ++i) {
        entries_[i].record.sourceCopiesIdentical = false;
        entries_[i].record.indexIdentity = entries_.front().record.indexIdentity;
    }
    const OriginalPresence::Statuses statuses = check(store_.mailRoot);
    EXPECT_EQ(statuses.value(idOf("offer#v1")), Status::unknown);
    EXPECT_EQ(statuses.value(idOf("offer#v2")), Status::unknown);
    EXPECT_EQ(statuses.value(idOf("later")), Status::present);
}
