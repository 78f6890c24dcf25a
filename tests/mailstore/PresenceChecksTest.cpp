/*
 * Asks the mail client's index whether archived messages are still listed there, by Message-ID, by
 * content (sender, second, size, subject) and by the stored header text, and checks the answers.
 * Rows made by message() and its variants go through MailStoreBuilder into an index in a temporary
 * directory, and the lookups read that index through the sqlite shell or get canned output from a
 * fake one. A target may carry a copyEvidence function, which the content check calls when the row
 * alone does not decide. A set, even an empty one, is an answer, while nullopt means that the
 * check cannot tell. Some tests edit the index, which has to happen after build() and before the
 * lookup.
 */
#include "mailstore/PresenceChecks.h"
#include "mailstore/RecordBuilding.h"
#include "support/FakeSqliteShell.h"
#include "support/MailStoreBuilder.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <vector>

using namespace MailDataScanner;
using Fixtures::KitMessage;
using Fixtures::MailStoreBuilder;

namespace {

// The one account of the stores below. It is also part of the mailbox URL in
// scannedSubjectOfNoSubject(), so the record made there belongs to the same account as the rows.
const QString kAccount = QStringLiteral("5E5E5E5E-0000-4000-8000-000000000001");
// Messages and targets take this moment unless a case names another, so a case without a date
// compares equal seconds. Some copies further down spell it out as "Wed, 01 May 2024 08:15:30
// +0000"; a change here has to be made there too, or their own dates no longer agree with the
// rows.
const QDateTime kDate(QDate(2024, 5, 1), QTime(8, 15, 30), Qt::UTC);
// The size the index keeps for the messages of the fixture, and the byte
// count of their archived copies.
constexpr qint64 kSize = 2048;

// Builds one index row with the same default second and size as target(), so that a row and a
// target with equal sender and subject match until a case changes one value. The prefix is stored
// apart from the subject: "Re: " and "Plans" are two fields here, but the content check sees "Re:
// Plans".
KitMessage message(const QString& messageId, const QString& sender, const QString& subject,
                   const QDateTime& date = kDate, const QString& prefix = QString())
{
    KitMessage m;
    m.messageIdHeader = messageId;
    m.from = {QString(), sender};
    m.subject = subject;
    m.subjectPrefix = prefix;
    m.date = date;
    m.size = kSize;
    return m;
}

// A message whose index row carries no usable date.
KitMessage undated(const QString& sender, const QString& subject, qint64 dateColumns)
{
    KitMessage m = message(QString(), sender, subject);
    // message() has already set kDate, so all three columns are overwritten; one left alone would
    // still give the row a date. Callers pass the null marker, a negative number and zero.
    m.displayDate = dateColumns;
    m.dateReceived = dateColumns;
    m.dateSent = dateColumns;
    return m;
}

ContentPresenceTarget target(const QString& key, const QString& sender, const QString& subject,
                             const QDateTime& date = kDate, qint64 size = kSize)
{
    // There is no copy to read at this point. The check then has nothing but the row to go by,
    // until withCopy() or the test itself sets copyEvidence.
    return {key, sender, subject, date, size, {}};
}

// The evidence of an archived copy with these bytes.
std::function<std::optional<CopyEvidence>()> copyOf(const QByteArray& rfc822)
{
    // The bytes are captured by value, so the function stays valid after the caller's array is
    // gone. The evidence is worked out when the check asks for it, not when the target is built.
    return [rfc822] { return std::optional(copyEvidenceOf(rfc822)); };
}

// A copy whose own Date header is `date`.
std::function<std::optional<CopyEvidence>()> copyDated(const QDateTime& date)
{
    // The C locale keeps the day and month names English on any system, as a mail header needs
    // them. The clock time is printed as it stands and labelled +0000, so the argument has to be
    // in UTC: kDate gives "Wed, 01 May 2024 08:15:30 +0000".
    return copyOf("From: x@example.com\nDate: "
                  + QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")).toLatin1()
                  + " +0000\n\nbody\n");
}

// A copy whose header has no Date: the index keeps when it arrived.
std::function<std::optional<CopyEvidence>()> copyUndated()
{
    return copyOf("From: x@example.com\n\nbody\n");
}

ContentPresenceTarget withCopy(ContentPresenceTarget t, std::function<std::optional<CopyEvidence>()> copy)
{
    // The target came in by value, so a caller's own target keeps its old evidence and can be used
    // again for another case.
    t.copyEvidence = std::move(copy);
    return t;
}

// The subject the scan gives a record whose message has none.
QString scannedSubjectOfNoSubject()
{
    // The text is taken from the scan's own recordFromCandidate() rather than written out, so the
    // presence check is held to whatever the scan really records. No subject is set on the
    // candidate, which is the condition being asked about.
    IndexedMessageCandidate candidate;
    candidate.rowID = 1;
    candidate.mailboxURL = QStringLiteral("imap://") + kAccount + QStringLiteral("/INBOX");
    candidate.senderAddress = QStringLiteral("fay@example.com");
    candidate.timestamp = kDate.toSecsSinceEpoch();
    return recordFromCandidate(candidate, QStringLiteral("/mail/1.emlx"), {}, {}).subject;
}

Fixtures::FakeShellBehaviour behaviour(const QByteArray& output, int exitStatus)
{
    Fixtures::FakeShellBehaviour fake;
    fake.standardOutput = output;
    fake.exitStatus = exitStatus;
    // The error text goes with a failing exit status only; a run that ends with 0 leaves the
    // fake's error output at its default, so output and status alone decide those cases.
    if (exitStatus != 0)
        fake.standardError = "Error: database is locked";
    return fake;
}

// Gives each test its own freshly written store, since googletest makes a new fixture object for
// every test. Tests may therefore lock the index or ask with a broken shell without touching what
// the next one sees.
class PresenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() makes googletest skip the test body, so no test runs against
        // a store that was not built.
        ASSERT_TRUE(home_.isValid());
        MailStoreBuilder builder(home_.path());
        // The senders keep the cases apart, so that one row does not answer for another. Carl's
        // two rows have one identifier once blanks and case are dropped, and their differing text
        // shows which was picked. Fay's row has no subject while Gus's really has the placeholder
        // text as its subject. Hal's two rows have no usable date, one null and one negative.
        builder.account(kAccount)
            .mailbox(QStringLiteral("INBOX"))
            .message(message(QStringLiteral("<abc@example.com>"), QStringLiteral("anna@example.com"),
                             QStringLiteral("Quarterly report")))
            .message(message(QStringLiteral("<Mixed.Case@Example.COM>"), QStringLiteral("o'brien@example.com"),
                             QStringLiteral("Lunch")))
            .message(message(QStringLiteral("<reply@example.com>"), QStringLiteral("bob@example.com"),
                             QStringLiteral("Plans"), kDate, QStringLiteral("Re: ")))
            .message(message(QStringLiteral("<dup@example.com>"), QStringLiteral("carl@example.com"),
                             QStringLiteral("Older copy"), kDate.addDays(-30)))
            .message(message(QStringLiteral("< DUP@example.com >"), QStringLiteral("carl@example.com"),
                             QStringLiteral("Newer copy"), kDate.addDays(-1)))
            .message(message(QStringLiteral("<nosubject@example.com>"), QStringLiteral("fay@example.com"), QString()))
            .message(message(QStringLiteral("<literal@example.com>"), QStringLiteral("gus@example.com"),
                             QStringLiteral("无主题")))
            .message(undated(QStringLiteral("hal@example.com"), QStringLiteral("Null date"), Fixtures::kNullDate))
            .message(undated(QStringLiteral("hal@example.com"), QStringLiteral("Negative date"), -86400));
        // The trashed and the junk message are alike in form, with senders of their own. The
        // lookups treat them differently: dora's counts as gone, eve's as still present.
        builder.mailbox(QStringLiteral("Deleted Messages"))
            .message(message(QStringLiteral("<trashed@example.com>"), QStringLiteral("dora@example.com"), QStringLiteral("Gone")));
        builder.mailbox(QStringLiteral("Junk"))
            .message(message(QStringLiteral("<spam@example.com>"), QStringLiteral("eve@example.com"), QStringLiteral("Win")));
        store_ = builder.build();
    }

    QString mailRoot() const { return store_.mailRoot; }
    QString home() const { return home_.path(); }
    QString envelopeIndex() const { return store_.envelopeIndex; }

private:
    // Declared before store_, so it exists before the store is written into it and is destroyed
    // after it. Destroying it removes the directory with the index and the message files.
    QTemporaryDir home_;
    Fixtures::BuiltMailStore store_;
};

} // namespace

TEST_F(PresenceTest, IdentifierCheckReturnsNormalizedFormsOfPresentTargets)
{
    const std::optional<QSet<QString>> present = liveMessageIdentifierPresence(mailRoot(),
        {QStringLiteral("<ABC@Example.com>"), QStringLiteral("mixed.case@example.com"), QStringLiteral("<trashed@example.com>"),
            QStringLiteral("spam@example.com"), QStringLiteral("never@example.com"), QStringLiteral("<>"), QStringLiteral("  ")});
    ASSERT_TRUE(present.has_value());
    EXPECT_EQ(*present,
              (QSet<QString> {QStringLiteral("abc@example.com"), QStringLiteral("mixed.case@example.com"),
                              QStringLiteral("spam@example.com")}));
}

TEST_F(PresenceTest, IdentifierCheckWithoutUsableTargetsTouchesNothing)
{
    for (const QStringList& targets : {QStringList{}, QStringList{QStringLiteral("<>"), QStringLiteral(" ")}}) {
        // The path does not exist. With a usable identifier the same path yields nullopt, as
        // MissingShellOrIndexCannotTell shows, so an empty set here proves that the answer was
        // given without the index.
        const std::optional<QSet<QString>> present = liveMessageIdentifierPresence(home() + QStringLiteral("/nowhere"), targets);
        ASSERT_TRUE(present.has_value());
        EXPECT_TRUE(present->isEmpty());
    }
}

// Only evidence of the same message confirms an original: its sender, second,
// size and subject. A neighbour of its sender with the same subject (a reply
// in one thread, a repeated mailing) is another message, however near. The
// index keeps the second of a message's own Date header, so a copy that has
// one is its message at that second only; a row at another moment may
// confirm only a copy without a Date header of its own.
TEST_F(PresenceTest, ContentCheckMatchesSenderSecondSizeAndSubject)
{
    struct Case {
        const char* name;
        ContentPresenceTarget target;
        bool present;
    };
    // Varies the second and the size around Anna's row and leaves sender and subject equal, so the
    // outcome of such a case hangs on those two values and on the copy.
    const auto anna = [](const QDateTime& date, qint64 size = kSize) {
        return target("k", QStringLiteral("anna@example.com"), QStringLiteral("Quarterly report"), date, size);
    };
    // The window for a row at another moment is 172800 s, two days, with the limit included: 3 May
    // 08:15:30 still matches the row of 1 May 08:15:30, and one second more does not. Even inside
    // the window the copy must lack a Date header and the size must be equal. Undated targets
    // match undated rows alone, again with equal size; a date on just one side is no match. Blanks
    // around a subject are ignored, a blank after a sender is not.
    const std::vector<Case> cases = {
        {"exact", anna(kDate), true},
        {"case and blanks in subject",
         target("k", QStringLiteral("ANNA@example.com"), QStringLiteral("  quarterly REPORT ")), true},
        {"another size", anna(kDate, kSize + 1), false},
        {"no size known", anna(kDate, 0), false},
        {"a second later, no copy to read", anna(kDate.addSecs(1)), false},
        {"85 minutes away, a neighbour of another size",
         withCopy(anna(kDate.addSecs(-5100), kSize + 310), copyDated(kDate.addSecs(-5100))), false},
        {"85 minutes away, the copy's own date another", withCopy(anna(kDate.addSecs(-5100)), copyDated(kDate)), false},
        {"a day later, the record's date its copy's own",
         withCopy(anna(kDate.addSecs(86400)), copyDated(kDate.addSecs(86400))), false},
        {"23 s later, the record's date its copy's own",
         withCopy(anna(kDate.addSecs(23)), copyDated(kDate.addSecs(23))), false},
        {"172800 s later, a copy without its own date", withCopy(anna(kDate.addSecs(172800)), copyUndated()), true},
        {"172800 s earlier, a copy without its own date", withCopy(anna(kDate.addSecs(-172800)), copyUndated()), true},
        {"172801 s later, a copy without its own date", withCopy(anna(kDate.addSecs(172801)), copyUndated()), false},
        {"another moment and another size, a copy without its own date",
         withCopy(anna(kDate.addSecs(60), kSize + 1), copyUndated()), false},
        {"other subject", target("k", QStringLiteral("anna@example.com"), QStringLiteral("Quarterly"), kDate), false},
        {"quote in sender", target("k", QStringLiteral("O'Brien@example.com"), QStringLiteral("lunch")), true},
        {"prefix is part of the subject", target("k", QStringLiteral("bob@example.com"), QStringLiteral("Re: Plans")),
         true},
        {"subject without the prefix", target("k", QStringLiteral("bob@example.com"), QStringLiteral("Plans")), false},
        {"trailing blank in sender",
         target("k", QStringLiteral("anna@example.com "), QStringLiteral("Quarterly report")), false},
        {"only in trash", target("k", QStringLiteral("dora@example.com"), QStringLiteral("Gone")), false},
        {"only in junk", target("k", QStringLiteral("eve@example.com"), QStringLiteral("Win")), true},
        {"no subject, as the scan records it",
         target("k", QStringLiteral("fay@example.com"), scannedSubjectOfNoSubject()), true},
        {"no subject, placeholder text", target("k", QStringLiteral("fay@example.com"), QStringLiteral(" 无主题 ")),
         true},
        {"no subject, empty", target("k", QStringLiteral("fay@example.com"), QString()), true},
        {"no subject, another sender", target("k", QStringLiteral("anna@example.com"), QStringLiteral("无主题")),
         false},
        {"no subject, a second later",
         target("k", QStringLiteral("fay@example.com"), QStringLiteral("无主题"), kDate.addSecs(1)), false},
        {"the placeholder as a real subject", target("k", QStringLiteral("gus@example.com"), QStringLiteral("无主题")),
         true},
        {"a real subject is not the placeholder",
         target("k", QStringLiteral("fay@example.com"), QStringLiteral("Hello")), false},
        {"undated, a row without a date",
         target("k", QStringLiteral("hal@example.com"), QStringLiteral("Null date"), {}), true},
        {"undated, a row with a negative date",
         target("k", QStringLiteral("hal@example.com"), QStringLiteral("Negative date"), {}), true},
        {"undated, a row of another size",
         target("k", QStringLiteral("hal@example.com"), QStringLiteral("Null date"), {}, kSize + 1), false},
        {"dated, only an undated row", target("k", QStringLiteral("hal@example.com"), QStringLiteral("Null date")),
         false},
        {"undated, only a dated row",
         target("k", QStringLiteral("anna@example.com"), QStringLiteral("Quarterly report"), {}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One target is asked at a time. Targets in one call compete for rows, as
        // OneRowConfirmsOneMessage shows, so putting the table into a single call could change the
        // outcomes.
        const std::optional<QSet<QString>> present = liveMessagePresenceByContent(mailRoot(), {c.target});
        ASSERT_TRUE(present.has_value());
        EXPECT_EQ(present->contains(QStringLiteral("k")), c.present);
    }
}

TEST_F(PresenceTest, ContentCheckWithoutSendersTouchesNothing)
{
    // As with the identifiers, a path without an index shows that nothing was read. A target
    // without a sender cannot be matched and is left out; when no target remains, the answer is
    // the empty set and not nullopt.
    const QString nowhere = home() + QStringLiteral("/nowhere");
    EXPECT_EQ(liveMessagePresenceByContent(nowhere, {}), std::optional<QSet<QString>>(QSet<QString>()));
    EXPECT_EQ(liveMessagePresenceByContent(nowhere, {target("k", QString(), QStringLiteral("x"))}),
        std::optional<QSet<QString>>(QSet<QString>()));
}

TEST_F(PresenceTest, ContentCheckWithThousandsOfSendersStillAnswers)
{
    // Far more than one 128 KiB command-line argument can hold; the non-ASCII
    // senders make a text that looks short in characters but is long in bytes.
    struct Case {
        const char* name;
        int count;
        QString senderPattern;
    };
    // The ASCII pattern is 68 bytes before its number, so 5000 senders make about 340,000 bytes,
    // well over 131,072. The other pattern has 17 characters but 47 bytes, as each Chinese
    // character takes three in UTF-8: with their numbers 4000 senders are 82,890 characters, under
    // the limit, and 202,890 bytes, over it. A limit counted in characters would let the second
    // list through.
    const std::vector<Case> cases = {
        {"long ASCII senders", 5000, QStringLiteral("a.rather.long.sender.address.number.%1@some-archive-domain.example.com")},
        {"non-ASCII senders", 4000, QStringLiteral("发件人编号%1@例子公司邮件服务.中国")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<ContentPresenceTarget> targets;
        for (int i = 0; i < c.count; ++i)
            targets << target(QStringLiteral("missing-%1").arg(i), c.senderPattern.arg(i), QStringLiteral("Subject %1").arg(i));
        // The two senders that exist come after the thousands that do not, so a list that was cut
        // short would lose them. The quote in o'brien also has to survive in the long form of the
        // query.
        targets << target("anna", QStringLiteral("anna@example.com"), QStringLiteral("Quarterly report"));
        targets << target("obrien", QStringLiteral("o'brien@example.com"), QStringLiteral("Lunch"));
        const std::optional<QSet<QString>> present = liveMessagePresenceByContent(mailRoot(), targets);
        ASSERT_TRUE(present.has_value());
        EXPECT_EQ(*present, (QSet<QString>{QStringLiteral("anna"), QStringLiteral("obrien")}));
    }
}

TEST_F(PresenceTest, ControlCharactersNeverReachTheShell)
{
    // Empty output with status 0 is a valid answer of no rows, so the check runs to its end and
    // the recorded query can be examined.
    Fixtures::FakeSqliteShell shell(behaviour("", 0));
    const QString sneaky = QStringLiteral("x@example.com');\n.shell touch /tmp/owned\n--\u0000");
    const std::optional<QSet<QString>> present = liveMessagePresenceByContent(mailRoot(),
        {target("k", sneaky, QStringLiteral("s"))});
    ASSERT_TRUE(present.has_value());
    EXPECT_TRUE(present->isEmpty());
    // Checked before first() is used below, which needs an entry. It also states that a single
    // target takes a single run of the shell.
    ASSERT_EQ(shell.recordedArguments().size(), 1);
    // The query may reach the shell as its last argument or on its standard input, so both are
    // joined and the expectation holds for either. In the text the quote is doubled, and the line
    // feeds and the final NUL are gone. The sqlite3 shell takes a line that begins with a dot as a
    // command of its own; without line feeds ".shell" stays inside the quoted string.
    const QString sql = shell.recordedArguments().first().last() + QString::fromUtf8(shell.recordedStandardInput().first());
    EXPECT_TRUE(sql.contains(QStringLiteral("IN ('x@example.com'');.shell touch /tmp/owned--')")));
}

TEST_F(PresenceTest, HeaderLookupReturnsTheStoredTextOfTheNewestMessage)
{
    // Two rows share this identifier, dated 30 days and one day before kDate. The later one wins,
    // and its text comes back exactly as stored, with inner blanks and capitals, unlike the
    // normalized set of the identifier check. In this lookup nullopt covers a trashed message, an
    // unknown one and a target that names nothing.
    EXPECT_EQ(liveMessageOriginalIDHeader(mailRoot(), QStringLiteral("DUP@example.com")),
        std::optional<QString>(QStringLiteral("< DUP@example.com >")));
    EXPECT_EQ(liveMessageOriginalIDHeader(mailRoot(), QStringLiteral("<mixed.case@example.com>")),
        std::optional<QString>(QStringLiteral("<Mixed.Case@Example.COM>")));
    EXPECT_EQ(liveMessageOriginalIDHeader(mailRoot(), QStringLiteral("trashed@example.com")), std::nullopt);
    EXPECT_EQ(liveMessageOriginalIDHeader(mailRoot(), QStringLiteral("SPAM@example.com")),
              std::optional<QString>(QStringLiteral("<spam@example.com>")));
    EXPECT_EQ(liveMessageOriginalIDHeader(mailRoot(), QStringLiteral("never@example.com")), std::nullopt);
    EXPECT_EQ(liveMessageOriginalIDHeader(mailRoot(), std::nullopt), std::nullopt);
    EXPECT_EQ(liveMessageOriginalIDHeader(mailRoot(), QStringLiteral("<>")), std::nullopt);
}

TEST_F(PresenceTest, CannotTellIsNeverAnEmptySet)
{
    const QStringList ids = {QStringLiteral("abc@example.com")};
    const QList<ContentPresenceTarget> content = {target("k", QStringLiteral("anna@example.com"), QStringLiteral("Quarterly report"))};
    struct Case {
        const char* name;
        QByteArray output;
        int exitStatus;
        bool contentEmptySet;  // the content check's answer: empty set, else cannot tell
    };
    // A failing status rules out the output whatever it holds, and with status 0 the output must
    // still be an array of rows or empty. The two checks part ways on a clean answer without rows:
    // to the content check that means no such message, while the identifier check still cannot
    // tell.
    const std::vector<Case> cases = {
        {"locked index", "", 1, false},
        {"killed after some rows", "[{\"messageId\":\"<abc@example.com>\"", 137, false},
        {"garbage output", "Error: not json", 0, false},
        {"a JSON object, not rows", "{\"messageId\":\"x\"}", 0, false},
        {"no rows", "", 0, true},
        {"no rows, written as an empty array", "[]", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixtures::FakeSqliteShell shell(behaviour(c.output, c.exitStatus));
        // The expectation is the same for every case, the empty answers included. An index that
        // shows no Message-ID at all gives no ground for calling one absent, as
        // IdentifierCheckCannotTellWithoutAnyMessageIdHeader also checks.
        EXPECT_EQ(liveMessageIdentifierPresence(mailRoot(), ids), std::nullopt);
        const std::optional<QSet<QString>> byContent = liveMessagePresenceByContent(mailRoot(), content);
        if (c.contentEmptySet)
            EXPECT_EQ(byContent, std::optional<QSet<QString>>(QSet<QString>()));
        else
            EXPECT_EQ(byContent, std::nullopt);
        EXPECT_EQ(liveMessageOriginalIDHeader(mailRoot(), QStringLiteral("abc@example.com")), std::nullopt);
    }
}

TEST_F(PresenceTest, UnreadableTrashListCannotTell)
{
    // The mail client holds the index while the trash list is read and lets go
    // before the query runs (the fake shell answers as the real one would
    // without the exclusion): the trashed message must not come back present.
    // The wait for the lock is cut short, as a lock never let go ends it alike.
    const qint64 gone = kDate.toSecsSinceEpoch();
    // Held to the end of the test, so all three lookups below meet a locked index. The canned
    // output of the fake shell would name the trashed message as present; nullopt therefore shows
    // that the unread trash list decided the answer.
    Fixtures::IndexWriteLock lock(envelopeIndex());
    const auto shortWait = [](Fixtures::FakeSqliteShell& shell) { shell.setDeadline(std::chrono::milliseconds(500)); };
    {
        // Each lookup gets a block and a fake shell of its own because the three read differently
        // named columns: messageId here, then sender, d and subject, and last hdr. Rows with other
        // names could fail for that reason and would prove nothing about the lock.
        Fixtures::FakeSqliteShell shell(behaviour("[{\"messageId\":\"<trashed@example.com>\"}]", 0));
        shortWait(shell);
        EXPECT_EQ(liveMessageIdentifierPresence(mailRoot(), {QStringLiteral("trashed@example.com")}), std::nullopt);
    }
    {
        Fixtures::FakeSqliteShell shell(behaviour(
            QByteArray("[{\"sender\":\"dora@example.com\",\"d\":") + QByteArray::number(gone) + "," "\"subject\":\"Gone\"}]", 0));
        shortWait(shell);
        EXPECT_EQ(liveMessagePresenceByContent(mailRoot(), {target("k", QStringLiteral("dora@example.com"), QStringLiteral("Gone"))}),
            std::nullopt);
    }
    {
        Fixtures::FakeSqliteShell shell(behaviour("[{\"hdr\":\"<trashed@example.com>\"}]", 0));
        shortWait(shell);
        EXPECT_EQ(liveMessageOriginalIDHeader(mailRoot(), QStringLiteral("trashed@example.com")), std::nullopt);
    }
}

TEST_F(PresenceTest, MissingShellOrIndexCannotTell)
{
    const QStringList ids = {QStringLiteral("abc@example.com")};
    const QList<ContentPresenceTarget> content = {target("k", QStringLiteral("anna@example.com"), QStringLiteral("Quarterly report"))};
    {
        // The block limits the missing shell to the first half, where the index itself is in
        // order. The second half is the reverse, a shell but no index. Either lack alone must lead
        // to nullopt in all three lookups.
        Fixtures::MissingSqliteShell missing;
        EXPECT_EQ(liveMessageIdentifierPresence(mailRoot(), ids), std::nullopt);
        EXPECT_EQ(liveMessagePresenceByContent(mailRoot(), content), std::nullopt);
        EXPECT_EQ(liveMessageOriginalIDHeader(mailRoot(), ids.first()), std::nullopt);
    }
    const QString nowhere = home() + QStringLiteral("/nowhere");
    EXPECT_EQ(liveMessageIdentifierPresence(nowhere, ids), std::nullopt);
    EXPECT_EQ(liveMessagePresenceByContent(nowhere, content), std::nullopt);
    EXPECT_EQ(liveMessageOriginalIDHeader(nowhere, ids.first()), std::nullopt);
}

TEST(PresenceMailboxes, OnlyAnOriginalInTheTrashCountsAsGone)
{
    // Mail in a junk mailbox is still in the mail client, where the user can
    // read and delete it; mail in the trash was deleted there.
    struct Case {
        QString mailbox;
        bool present;
    };
    // The last part of the path counts, and as a whole name: "Archive/Deleted Items" is trash,
    // while "Work/Trash 2" is an ordinary mailbox although it contains the word. Junk names in
    // several languages stay present, so a list of junk names must not be merged into the list of
    // trash names.
    const std::vector<Case> cases = {
        {QStringLiteral("INBOX"), true},
        {QStringLiteral("Work/Trash 2"), true},
        {QStringLiteral("Deleted Messages"), false},
        {QStringLiteral("Deleted Items"), false},
        {QStringLiteral("Trash"), false},
        {QStringLiteral("Trash Messages"), false},
        {QStringLiteral("Bin"), false},
        {QStringLiteral("已删除邮件"), false},
        {QStringLiteral("已删除"), false},
        {QStringLiteral("废纸篓"), false},
        {QStringLiteral("Archive/Deleted Items"), false},
        {QStringLiteral("Junk"), true},
        {QStringLiteral("Junk E-mail"), true},
        {QStringLiteral("Spam"), true},
        {QStringLiteral("Bulk Mail"), true},
        {QStringLiteral("垃圾邮件"), true},
        {QStringLiteral("[Gmail]/Spam"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mailbox.toStdString());
        QTemporaryDir home;
        const Fixtures::BuiltMailStore store
            = MailStoreBuilder(home.path())
                  .account(kAccount)
                  .mailbox(QStringLiteral("INBOX"))
                  .message(message(QStringLiteral("<other@example.com>"), QStringLiteral("anna@example.com"),
                                   QStringLiteral("Other")))
                  .mailbox(c.mailbox)
                  .message(message(QStringLiteral("<m@example.com>"), QStringLiteral("eve@example.com"),
                                   QStringLiteral("Win")))
                  .build();
        EXPECT_EQ(liveMessageIdentifierPresence(store.mailRoot, {QStringLiteral("<m@example.com>")}),
                  std::optional(c.present ? QSet<QString> {QStringLiteral("m@example.com")} : QSet<QString>()));
        // The stored subject is "Win" and the one asked is "win"; second and size are the shared
        // defaults, so the mailbox is the one thing that can make this check fail to match.
        EXPECT_EQ(liveMessagePresenceByContent(store.mailRoot,
                                               {target("k", QStringLiteral("eve@example.com"), QStringLiteral("win"))}),
                  std::optional(c.present ? QSet<QString> {QStringLiteral("k")} : QSet<QString>()));
        EXPECT_EQ(liveMessageOriginalIDHeader(store.mailRoot, QStringLiteral("m@example.com")),
                  c.present ? std::optional<QString>(QStringLiteral("<m@example.com>")) : std::nullopt);
    }
}

TEST(PresenceIndexLayout, IdentifierCheckCannotTellWithoutAnyMessageIdHeader)
{
    QTemporaryDir home;
    KitMessage withoutHeader;
    // Keeps the message's identifier out of the index, and it is the only message, so the
    // identifier check finds no header at all. No date is set either: the last expectation asks at
    // kDate without a copy and so relies on the kit's default date being that same second.
    withoutHeader.inGlobalData = false;
    withoutHeader.from = {QString(), QStringLiteral("anna@example.com")};
    withoutHeader.subject = QStringLiteral("Hello");
    withoutHeader.size = kSize;
    const Fixtures::BuiltMailStore store = MailStoreBuilder(home.path())
        .account(kAccount).mailbox(QStringLiteral("INBOX")).message(withoutHeader).build();
    EXPECT_EQ(liveMessageIdentifierPresence(store.mailRoot, {QStringLiteral("abc@example.com")}), std::nullopt);
    // The content check still answers: no matching row is an empty set.
    EXPECT_EQ(liveMessagePresenceByContent(store.mailRoot, {target("k", QStringLiteral("zed@example.com"), QStringLiteral("x"))}),
        std::optional<QSet<QString>>(QSet<QString>()));
    EXPECT_EQ(liveMessagePresenceByContent(store.mailRoot, {target("k", QStringLiteral("anna@example.com"), QStringLiteral("hello"))}),
        std::optional<QSet<QString>>(QSet<QString>{QStringLiteral("k")}));
}

// The byte count of each message in the tables below.
constexpr qint64 kRawSize = 4096;

namespace {

// Changes a built index directly, for texts that the kit does not write by itself. It returns
// nothing because ASSERT_EQ leaves the function with a plain return; a failed open therefore ends
// this helper and not the calling test, which goes on with the failure recorded.
void executeOn(const QString& database, const QByteArray& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.toUtf8().constData(), &db), SQLITE_OK);
    char* error = nullptr;
    // An expectation rather than an assertion, so that after a failing statement the error text is
    // still released and the database closed. sqlite3_free() accepts the null pointer that a
    // successful run leaves.
    EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

ContentPresenceTarget sizedTarget(const QString& sender, const QString& subject, qint64 bytes,
                                  const QDateTime& date = kDate)
{
    // The key is fixed, so such targets are meant to be asked one at a time, as presentIn() does.
    return target(QStringLiteral("k"), sender, subject, date, bytes);
}

KitMessage sizedMessage(const QString& sender, const QString& subject, qint64 bytes)
{
    KitMessage m = message(QString(), sender, subject);
    // Replaces the kSize that message() has set. The row has no Message-ID, as these tests go by
    // content.
    m.size = bytes;
    return m;
}

// A store of these messages in one inbox.
Fixtures::BuiltMailStore inboxOf(const QTemporaryDir& home, const QList<KitMessage>& messages)
{
    // The store lies inside the caller's directory, so the caller has to keep that object alive
    // for as long as it uses the returned paths.
    MailStoreBuilder builder(home.path());
    builder.account(kAccount).mailbox(QStringLiteral("INBOX"));
    for (const KitMessage& m : messages)
        builder.message(m);
    return builder.build();
}

// The copy of a message whose subject is written as raw bytes in `charset`.
QByteArray rawCopy(const QString& subject, const QString& charset = QStringLiteral("gb2312"))
{
    // The sender is a fixed address and not that of the row. This is enough where row and target
    // agree on the sender and the copy is read for its subject bytes; the tests of raw senders
    // write their own From header instead.
    KitMessage m = message(QStringLiteral("<copy@example.com>"), QStringLiteral("copy@example.com"), subject);
    m.rawHeaders = true;
    m.headerCharset = charset;
    return Fixtures::rfc822Message(m);
}

// The copy of a message whose subject is MIME-encoded, as the kit writes
// text beyond ASCII.
QByteArray encodedCopy(const QString& subject)
{
    // Same message as in rawCopy() but without raw headers. An encoded subject is plain ASCII and
    // leaves no 8-bit bytes that a reader could take for something else, so such a copy must not
    // explain a garbled row.
    return Fixtures::rfc822Message(
        message(QStringLiteral("<copy@example.com>"), QStringLiteral("copy@example.com"), subject));
}

bool presentIn(const QString& mailRoot, const ContentPresenceTarget& t)
{
    // A missing answer is recorded as a failure before it is turned into false. Without that, a
    // case that expects an absent message would pass when the check could not tell.
    const std::optional<QSet<QString>> present = liveMessagePresenceByContent(mailRoot, {t});
    EXPECT_TRUE(present.has_value());
    return present && present->contains(t.key);
}

} // namespace

// A subject written as raw 8-bit bytes (here GBK): the scan reads it in the
// message's charset, while the mail client's index holds a reading of its
// own. An original still listed is found where the index's text is one its
// copy's own bytes read as; one that is gone stays gone, also beside another
// message of its sender from the same second.
TEST(PresenceRawSubjects, AnOriginalStillListedIsFoundWhateverTheIndexReadsItsSubjectAs)
{
    const QString decoded = QStringLiteral("年度报告");
    const QByteArray gbk = QByteArray::fromHex("c4eab6c8b1a8b8e6");
    const auto listed = [&](const QString& sender, const QString& subject, qint64 bytes) {
        return sizedMessage(sender, subject, bytes);
    };
    KitMessage raw = listed(QStringLiteral("fffd@example.com"), decoded, kRawSize);
    raw.rawHeaders = true; // the index keeps the bytes, read back as U+FFFD
    raw.headerCharset = QStringLiteral("gb2312");
    KitMessage besideGone = raw;
    // The copy was taken after the raw settings were made, so this row also holds unreadable
    // bytes. It differs in subject and is 7 bytes larger, 4103 against the 4096 asked, and so it
    // must not stand in for the deleted message of the same sender and second.
    besideGone.from.address = QStringLiteral("twice@example.com");
    besideGone.subject = QStringLiteral("会议通知");
    besideGone.size = kRawSize + 7;
    QTemporaryDir home;
    const Fixtures::BuiltMailStore store
        = inboxOf(home,
                  {listed(QStringLiteral("right@example.com"), decoded, kRawSize), raw,
                   listed(QStringLiteral("latin@example.com"), QString::fromLatin1(gbk), kRawSize), besideGone,
                   listed(QStringLiteral("ascii@example.com"), QStringLiteral("Weekly notes"), kRawSize)});
    const QByteArray rawGbk = rawCopy(decoded);
    const auto sized = [&](const char* sender, const QString& subject, const QDateTime& date = kDate,
                           qint64 bytes = kRawSize, const QByteArray& copy = {}) {
        ContentPresenceTarget t = sizedTarget(QString::fromLatin1(sender), subject, bytes, date);
        // Empty bytes mean that the target gets no evidence function at all, the case of a copy
        // that cannot be consulted, and not a copy with nothing in it.
        if (!copy.isEmpty())
            t.copyEvidence = copyOf(copy);
        return t;
    };
    struct Case {
        const char* name;
        ContentPresenceTarget target;
        bool present;
    };
    // Where the index holds the right text no copy is needed. In the other matches the row's text
    // is a reading of the copy's raw bytes, even when the record's own subject is just two
    // replacement characters. Sender, second and size must still agree: the same raw copy does not
    // help a target one second later, one byte smaller or without a date.
    const std::vector<Case> cases = {
        {"the index holds the right text", sized("right@example.com", decoded), true},
        {"the index holds replacement characters", sized("fffd@example.com", decoded, kDate, kRawSize, rawGbk), true},
        {"the index holds the bytes read as Latin-1", sized("latin@example.com", decoded, kDate, kRawSize, rawGbk),
         true},
        {"the record holds replacement characters",
         sized("latin@example.com", QStringLiteral("\uFFFD\uFFFD"), kDate, kRawSize, rawGbk), true},
        {"gone, the copy's subject MIME-encoded",
         sized("fffd@example.com", decoded, kDate, kRawSize, encodedCopy(decoded)), false},
        {"gone, the copy's subject MIME-encoded, a Latin-1 row",
         sized("latin@example.com", decoded, kDate, kRawSize, encodedCopy(decoded)), false},
        {"gone, no copy to read", sized("fffd@example.com", decoded), false},
        {"gone, beside another message of the second", sized("twice@example.com", decoded, kDate, kRawSize, rawGbk),
         false},
        {"gone, only the subjects differ and both are ASCII", sized("ascii@example.com", QStringLiteral("Weekly plan")),
         false},
        {"gone, a second later", sized("fffd@example.com", decoded, kDate.addSecs(1), kRawSize, rawGbk), false},
        {"gone, another size", sized("latin@example.com", decoded, kDate, kRawSize - 1, rawGbk), false},
        {"gone, no size known", sized("right@example.com", decoded, kDate, 0), false},
        {"gone, undated", sized("fffd@example.com", decoded, QDateTime(), kRawSize, rawGbk), false},
        {"gone, no such sender", sized("nobody@example.com", decoded, kDate, kRawSize, rawGbk), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QSet<QString>> present = liveMessagePresenceByContent(store.mailRoot, {c.target});
        ASSERT_TRUE(present.has_value());
        EXPECT_EQ(present->contains(QStringLiteral("k")), c.present);
    }
}

// Two notices from one template, sent by one sender in one second with one
// byte count: when one of them was deleted, the other must not confirm it.
// Only where the index's text is the deleted one's own raw bytes read
// another way is the row taken for it.
TEST(PresenceRawSubjects, ADeletedOriginalIsNotConfirmedByAnotherMessageOfItsSender)
{
    const QString kept = QStringLiteral("项目进度");
    // The raw bytes of the subject that was kept. One row stores their Latin-1 reading, which the
    // copy of the kept message explains and the copy of the deleted one does not, although both
    // subjects are eight bytes long.
    const QByteArray keptGbk = QByteArray::fromHex("cfeec4bfbdf8b6c8");
    KitMessage replaced = sizedMessage(QStringLiteral("fffd@example.com"), kept, kRawSize);
    replaced.rawHeaders = true; // the index keeps the GBK bytes, read back as U+FFFD
    replaced.headerCharset = QStringLiteral("gb2312");
    // Its subject becomes what a reader that replaces each character it cannot
    // read leaves.
    KitMessage perCharacter
        = sizedMessage(QStringLiteral("client@example.com"), QStringLiteral("per character"), kRawSize);
    // Zero in the three date columns makes the row undated. Hal's undated rows match because their
    // subject is equal as it stands; here the subject would have to be recognised through the
    // copy's bytes, and that is not accepted without a common second.
    KitMessage undatedRaw = undated(QStringLiteral("undated@example.com"), kept, 0);
    undatedRaw.size = kRawSize;
    undatedRaw.rawHeaders = true;
    undatedRaw.headerCharset = QStringLiteral("gb2312");
    QTemporaryDir home;
    const Fixtures::BuiltMailStore store
        = inboxOf(home,
                  {sizedMessage(QStringLiteral("notice@example.com"), kept, kRawSize),
                   sizedMessage(QStringLiteral("latin@example.com"), QStringLiteral("Réunion annulée"), kRawSize),
                   sizedMessage(QStringLiteral("gbklatin@example.com"), QString::fromLatin1(keptGbk), kRawSize),
                   replaced, perCharacter, undatedRaw});
    // Has to follow build(), which writes the placeholder subject. That text occurs once, so one
    // row changes, to four replacement characters: one for each character of the kept subject,
    // where a reader that replaces byte by byte could leave up to eight.
    executeOn(store.envelopeIndex,
              "UPDATE subjects SET subject = '" + QStringLiteral("\uFFFD").repeated(4).toUtf8()
                  + "' WHERE subject = 'per character';");
    const auto copied = [](ContentPresenceTarget t, const QByteArray& copy) { return withCopy(t, copyOf(copy)); };
    const QByteArray keptCopy = rawCopy(kept);
    const QByteArray meetingCopy = rawCopy(QStringLiteral("会议通知"));
    struct Case {
        const char* name;
        ContentPresenceTarget target;
        bool present;
    };
    // The twins agree in sender, second and size, so the subject has to tell them apart. A row of
    // replacement characters has lost its text, but its length still counts: a copy whose subject
    // is one two-byte character cannot have produced four of them. A size one byte off fails in
    // both directions; 4095 could become 4096 through line ends only if the copy had a single one,
    // and its headers alone have more.
    const std::vector<Case> cases = {
        {"the kept message itself", sizedTarget(QStringLiteral("notice@example.com"), kept, kRawSize), true},
        {"the deleted twin, a clean Chinese subject",
         sizedTarget(QStringLiteral("notice@example.com"), QStringLiteral("会议通知"), kRawSize), false},
        {"the deleted twin, a raw Chinese subject",
         copied(sizedTarget(QStringLiteral("notice@example.com"), QStringLiteral("会议通知"), kRawSize), meetingCopy),
         false},
        {"the deleted twin, a raw accented Latin subject",
         copied(sizedTarget(QStringLiteral("latin@example.com"), QStringLiteral("Réunion prévue"), kRawSize),
                rawCopy(QStringLiteral("Réunion prévue"), QStringLiteral("iso-8859-1"))),
         false},
        {"the index holds the Latin-1 reading of the copy's bytes",
         copied(sizedTarget(QStringLiteral("gbklatin@example.com"), kept, kRawSize), keptCopy), true},
        {"the index holds the Latin-1 reading of another subject's bytes",
         copied(sizedTarget(QStringLiteral("gbklatin@example.com"), QStringLiteral("会议通知"), kRawSize), meetingCopy),
         false},
        {"the index holds replacement characters",
         copied(sizedTarget(QStringLiteral("fffd@example.com"), kept, kRawSize), keptCopy), true},
        {"replacement characters, a size one byte off",
         copied(sizedTarget(QStringLiteral("fffd@example.com"), kept, kRawSize + 1), keptCopy), false},
        {"replacement characters, one byte short",
         copied(sizedTarget(QStringLiteral("fffd@example.com"), kept, kRawSize - 1), keptCopy), false},
        {"replacement characters, a subject of another length",
         copied(sizedTarget(QStringLiteral("fffd@example.com"), QStringLiteral("通知"), kRawSize),
                rawCopy(QStringLiteral("通知"))),
         false},
        {"one replacement per character, the copy's own bytes",
         copied(sizedTarget(QStringLiteral("client@example.com"), kept, kRawSize), keptCopy), true},
        {"one replacement per character, the copy MIME-encoded",
         copied(sizedTarget(QStringLiteral("client@example.com"), QStringLiteral("会议通知"), kRawSize),
                encodedCopy(QStringLiteral("会议通知"))),
         false},
        {"one replacement per character, the copy's bytes too few",
         copied(sizedTarget(QStringLiteral("client@example.com"), QStringLiteral("会"), kRawSize),
                rawCopy(QStringLiteral("会"))),
         false},
        {"undated on both sides: no second and size to go by",
         copied(sizedTarget(QStringLiteral("undated@example.com"), kept, kRawSize, QDateTime()), keptCopy), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(presentIn(store.mailRoot, c.target), c.present);
    }
}

// The index may keep the size the server reported, which counts every line
// end as two bytes where the copy keeps one: that form is the copy's too,
// and nothing between the two forms is.
TEST(PresenceSizes, TheSizeTheServerReportedIsTheCopysByteCountWithItsLineEnds)
{
    // The row holds 4000 + 96 = 4096 bytes, the size with two bytes for each line end, while the
    // copy counts 4000 bytes and 96 line ends.
    constexpr qint64 copyBytes = 4000;
    static constexpr qint64 lineEnds = 96;
    const QDateTime monthAway = kDate.addDays(30);
    QTemporaryDir home;
    const Fixtures::BuiltMailStore store = inboxOf(
        home, {sizedMessage(QStringLiteral("server@example.com"), QStringLiteral("年度报告"), copyBytes + lineEnds)});
    struct Case {
        const char* name;
        qint64 size;
        std::optional<qint64> lines;
        bool present;
    };
    // The index has 4096. A copy of 4000 bytes fits with 96 line ends, but not with 95 (4095) or
    // 192 (4192). A copy of 4048 bytes with 96 line ends makes 4144 and does not fit either, so a
    // size merely lying in the range is not enough. If the copy cannot be read, the two sizes have
    // to be equal as they stand.
    const std::vector<Case> cases = {
        {"byte count plus line ends", copyBytes, lineEnds, true},
        {"one line end more than the copy has", copyBytes, lineEnds - 1, false},
        {"the index's size short of the copy's line ends", copyBytes, 2 * lineEnds, false},
        {"the index's size between the two forms", copyBytes + lineEnds / 2, lineEnds, false},
        {"the copy cannot be read", copyBytes, std::nullopt, false},
        {"the byte count itself", copyBytes + lineEnds, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        ContentPresenceTarget t = sizedTarget(QStringLiteral("server@example.com"), QStringLiteral("年度报告"), c.size);
        // The counter is captured by reference and lives in the same pass of the loop as the
        // target that holds the function. The number of line ends is copied in, with no value
        // standing for a copy that cannot be read.
        t.copyEvidence = [&asked, lines = c.lines]() -> std::optional<CopyEvidence> {
            ++asked;
            if (!lines)
                return std::nullopt;
            CopyEvidence evidence;
            evidence.bareLineEnds = *lines;
            return evidence;
        };
        EXPECT_EQ(presentIn(store.mailRoot, t), c.present);
        // An upper limit and not an exact count, because a size that is equal at once can be
        // settled without reading the copy.
        EXPECT_LE(asked, 1);
    }
    // A row further away than a row at another moment may be never makes the
    // check read the copy.
    int asked = 0;
    // Thirty days are far outside the two days allowed for a row at another moment, so nothing in
    // the copy could change the answer. Reading an archived copy costs time, and here the counter
    // must stay at zero.
    ContentPresenceTarget later
        = sizedTarget(QStringLiteral("server@example.com"), QStringLiteral("年度报告"), copyBytes, monthAway);
    later.copyEvidence = [&asked] {
        ++asked;
        return std::optional<CopyEvidence>();
    };
    EXPECT_FALSE(presentIn(store.mailRoot, later));
    EXPECT_EQ(asked, 0);
}

// However many rows of the second, of other moments and of other readings of
// its sender need the copy, it is read once.
TEST(PresenceSizes, TheCopyIsReadOnceHoweverManyRowsAsk)
{
    const QString sender = QStringLiteral("ㄚ寬@mx.serv.net");
    QTemporaryDir home;
    MailStoreBuilder store(home.path());
    store.account(kAccount).mailbox(QStringLiteral("INBOX"));
    // Makes twelve rows, three in each pass: one at the target's second, one 10 to 40 minutes
    // later, and one from another address of the same domain. Their sizes are 4097 to 4100 against
    // the target's 4096, so each might be the size with line ends counted twice, which the copy
    // has to settle.
    for (int i = 1; i <= 4; ++i) {
        KitMessage sameSecond = sizedMessage(sender, QStringLiteral("Weekly notes"), kRawSize + i);
        store.message(sameSecond);
        KitMessage otherMoment = sizedMessage(sender, QStringLiteral("Weekly notes"), kRawSize + i);
        otherMoment.date = kDate.addSecs(i * 600);
        store.message(otherMoment);
        KitMessage otherReading
            = sizedMessage(QStringLiteral("x%1@mx.serv.net").arg(i), QStringLiteral("Weekly notes"), kRawSize + i);
        store.message(otherReading);
    }
    const Fixtures::BuiltMailStore built = store.build();
    int asked = 0;
    ContentPresenceTarget t = sizedTarget(sender, QStringLiteral("Weekly notes"), kRawSize);
    t.copyEvidence = [&asked] {
        ++asked;
        // The copy has five line ends, so its other size is 4101 and no row reaches it; the check
        // has to go through the rows without finding a match. The string is split after \xBC
        // because a hex escape takes in all hex digits that follow, and the e of the address is
        // one.
        return std::optional(copyEvidenceOf(QByteArrayLiteral("From: \xA3\xAB\xBC"
                                                              "e@mx.serv.net\n"
                                                              "Subject: Weekly notes\n"
                                                              "Date: Wed, 01 May 2024 08:15:30 +0000\n\nline\n")));
    };
    EXPECT_FALSE(presentIn(built.mailRoot, t));
    // Exactly one: the rows cannot be settled without the copy, and what was read for the first of
    // them has to be kept for the rest.
    EXPECT_EQ(asked, 1);
}

// A sender whose local part is raw Big5 bytes: the scan reads "ㄚ寬", the
// index keeps the bytes read as UTF-8 ("\uFFFD\uFFFD\uFFFDe", the last byte
// being ASCII). The original is found by the same evidence as a subject read
// twice, and only where its copy's From header holds those bytes.
TEST(PresenceRawSenders, AnAddressReadTwiceIsMatchedByTheSameEvidenceAsASubject)
{
    const QString scanned = QStringLiteral("ㄚ寬@mx.serv.net");
    KitMessage weekly = sizedMessage(scanned, QStringLiteral("Weekly notes"), kRawSize);
    KitMessage rawBoth = sizedMessage(QStringLiteral("小吳@mx.serv.net"), QStringLiteral("年度報告"), kRawSize);
    rawBoth.rawHeaders = true;
    rawBoth.headerCharset = QStringLiteral("big5");
    QTemporaryDir home;
    // Both rows are first written with the address as the scan reads it, because the updates below
    // find them by that text. The cast then stores the raw bytes as text unchanged, which gives
    // the index an address that is not valid UTF-8.
    const Fixtures::BuiltMailStore store = inboxOf(home, {weekly, rawBoth});
    // What the mail client's index holds for the raw bytes.
    executeOn(store.envelopeIndex,
              "UPDATE addresses SET address = CAST(X'a3abbc65406d782e736572762e6e6574' AS TEXT)"
              " WHERE address = '"
                  + scanned.toUtf8()
                  + "';"
                    "UPDATE addresses SET address = CAST(X'a470a764406d782e736572762e6e6574' AS TEXT)"
                    " WHERE address = '"
                  + QStringLiteral("小吳@mx.serv.net").toUtf8() + "';");
    const QByteArray big5Weekly
        = "From: \xA3\xAB\xBC"
          "e@mx.serv.net\nSubject: Weekly notes\nDate: Wed, 01 May 2024 08:15:30 +0000\n\nbody\n";
    // Sender name, address and subject are all raw here, so two fields of the same row have to be
    // explained by one copy. The copy has no Date header, which does not matter because the row is
    // at the target's own second.
    const QByteArray big5Both = "From: \"\xA4p\xA7"
                                "d\" <\xA4p\xA7"
                                "d@mx.serv.net>\nSubject: \xA6~\xAB\xD7\xB3\xF8\xA7i\n\n";
    // The address reads the same as the scanned one but consists of other bytes. The row's bytes
    // cannot have come from this header, so equal text after decoding is not enough.
    const QByteArray utf8Weekly = "From: " + scanned.toUtf8() + "\nSubject: Weekly notes\n\n";
    const auto copied = [](ContentPresenceTarget t, const QByteArray& copy) { return withCopy(t, copyOf(copy)); };
    struct Case {
        const char* name;
        ContentPresenceTarget target;
        bool present;
    };
    // The sender's bytes replace just the comparison of the address. Subject, second and size are
    // still required, each shown by a case that changes that one value. Sharing the domain is not
    // enough either: the same domain with another local part finds neither of the two rows.
    const std::vector<Case> cases = {
        {"kept, the subject the same",
         copied(sizedTarget(scanned, QStringLiteral("Weekly notes"), kRawSize), big5Weekly), true},
        {"kept, the subject raw as well",
         copied(sizedTarget(QStringLiteral("小吳@mx.serv.net"), QStringLiteral("年度報告"), kRawSize), big5Both), true},
        {"no copy to read", sizedTarget(scanned, QStringLiteral("Weekly notes"), kRawSize), false},
        {"the copy's address is UTF-8, not the bytes the index read",
         copied(sizedTarget(scanned, QStringLiteral("Weekly notes"), kRawSize), utf8Weekly), false},
        {"gone, another subject of the sender",
         copied(sizedTarget(scanned, QStringLiteral("Monthly notes"), kRawSize), big5Weekly), false},
        {"gone, a second later",
         copied(sizedTarget(scanned, QStringLiteral("Weekly notes"), kRawSize, kDate.addSecs(1)), big5Weekly), false},
        {"gone, another size", copied(sizedTarget(scanned, QStringLiteral("Weekly notes"), kRawSize + 1), big5Weekly),
         false},
        {"another sender of the same domain",
         copied(sizedTarget(QStringLiteral("小吳@mx.serv.net"), QStringLiteral("Weekly notes"), kRawSize),
                "From: \xA4p\xA7"
                "d@mx.serv.net\nSubject: Weekly notes\n\n"),
         false},
        {"the domain only", sizedTarget(QStringLiteral("ops@mx.serv.net"), QStringLiteral("Weekly notes"), kRawSize),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(presentIn(store.mailRoot, c.target), c.present);
    }
}

// The index's LOWER folds ASCII letters only: an address beyond ASCII with
// capitals, or a raw 8-bit local part the index keeps as a single-byte
// reading with capitals ("统计" in GBK read as Mac Roman "Õ≥º∆", as Latin-1
// "Í³¼Æ"), is still the sender's.
TEST(PresenceRawSenders, LettersBeyondAsciiKeepTheirCase)
{
    const QByteArray gbkLocal = QByteArray::fromHex("cdb3bcc6");
    const QString macRoman = QStringLiteral("Õ≥º∆@mx.example.cn");
    // The two readings use different domains because their rows agree in subject, second and size.
    // On one domain either row could confirm either target, and a reading that no longer worked
    // would go unnoticed.
    const QString latin1 = QString::fromLatin1(gbkLocal) + QStringLiteral("@mx2.example.cn");
    QTemporaryDir home;
    const Fixtures::BuiltMailStore store
        = inboxOf(home,
                  {sizedMessage(QStringLiteral("Õsa@Example.com"), QStringLiteral("Tack"), kRawSize),
                   sizedMessage(macRoman, QStringLiteral("统计报表"), kRawSize),
                   sizedMessage(latin1, QStringLiteral("统计报表"), kRawSize)});
    const auto fromGbk = [&](const char* domain) {
        // The subject is written as an encoded word and the rows hold it as readable text, so the
        // sender is the one field that depends on the copy's raw bytes.
        return copyOf("From: " + gbkLocal + domain + "\nSubject: =?gbk?B?zbO8xrGosO0=?=\n\n");
    };
    struct Case {
        const char* name;
        ContentPresenceTarget target;
        bool present;
    };
    const std::vector<Case> cases = {
        {"an address beyond ASCII with a capital",
         sizedTarget(QStringLiteral("Õsa@example.com"), QStringLiteral("Tack"), kRawSize), true},
        {"the Mac Roman reading",
         withCopy(sizedTarget(QStringLiteral("统计@mx.example.cn"), QStringLiteral("统计报表"), kRawSize),
                  fromGbk("@mx.example.cn")),
         true},
        {"the Latin-1 reading",
         withCopy(sizedTarget(QStringLiteral("统计@mx2.example.cn"), QStringLiteral("统计报表"), kRawSize),
                  fromGbk("@mx2.example.cn")),
         true},
        {"another address beyond ASCII",
         sizedTarget(QStringLiteral("õsa@example.com"), QStringLiteral("Tack"), kRawSize), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(presentIn(store.mailRoot, c.target), c.present);
    }
}

// One index row is one message: it never confirms two archived messages
// (twins that one row fits are not told apart by their order: neither is
// confirmed), though it confirms the copies of one message in two locations;
// and a row of the target's own second goes to it before a row at another
// moment.
TEST(PresenceRows, OneRowConfirmsOneMessage)
{
    QTemporaryDir home;
    const Fixtures::BuiltMailStore store
        = inboxOf(home, {sizedMessage(QStringLiteral("one@example.com"), QStringLiteral("Notice"), kRawSize)});
    // An entry's id: its location, U+0001, its record's id.
    const auto entry = [](const char* location, const char* record) {
        return QString::fromUtf8(location) + QChar(0x01) + QString::fromUtf8(record);
    };
    // A record of another moment has a copy without its own date: the only
    // kind another moment may confirm.
    const auto notice = [](const QString& key, const QDateTime& date = kDate, const QString& message = QString()) {
        // Sender, subject and size are equal for every target, so each of them fits the single
        // row. What differs is the entry, the moment and the message it is said to be a copy of.
        ContentPresenceTarget t
            = target(key, QStringLiteral("one@example.com"), QStringLiteral("Notice"), date, kRawSize);
        t.copyEvidence = date == kDate ? copyDated(date) : copyUndated();
        // Empty unless a case names one. Two entries count as one message when this value is the
        // same; an equal record id in two locations is not taken as proof of that.
        t.message = message;
        return t;
    };
    struct Case {
        const char* name;
        QList<ContentPresenceTarget> targets;
        QSet<QString> present;
    };
    // Two entries that fit the row equally well both stay unconfirmed, as choosing the first would
    // be a guess. Entries that both name message "m" need one row between them and are both
    // confirmed. In the fifth case the entry 60 s away is listed first and still loses to the one
    // at the exact second; the last case shows that it would have matched had the row been free.
    const std::vector<Case> cases = {
        {"two messages, one row", {notice(entry("/a", "r1")), notice(entry("/a", "r2"))}, {}},
        {"two messages, no locations", {notice(QStringLiteral("r1")), notice(QStringLiteral("r2"))}, {}},
        {"one id in two locations, two messages", {notice(entry("/a", "r1")), notice(entry("/b", "r1"))}, {}},
        {"one message in two locations",
         {notice(entry("/a", "r1"), kDate, QStringLiteral("m")), notice(entry("/b", "r1"), kDate, QStringLiteral("m"))},
         {entry("/a", "r1"), entry("/b", "r1")}},
        {"the same second before another moment",
         {notice(entry("/a", "later"), kDate.addSecs(60)), notice(entry("/a", "exact"))},
         {entry("/a", "exact")}},
        {"another moment, the row free", {notice(entry("/a", "later"), kDate.addSecs(60))}, {entry("/a", "later")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(liveMessagePresenceByContent(store.mailRoot, c.targets), std::optional(c.present));
    }
}

// The check looks at the stop request between rows: once the index has
// answered, and while it compares a target with its rows.
TEST(PresenceStops, TheContentCheckStopsBetweenRows)
{
    QTemporaryDir home;
    // Two rows are needed so that work remains after the first one, which is where the stop
    // request has to be noticed. They differ by one byte in size.
    const Fixtures::BuiltMailStore store
        = inboxOf(home,
                  {sizedMessage(QStringLiteral("one@example.com"), QStringLiteral("Notice"), kRawSize),
                   sizedMessage(QStringLiteral("one@example.com"), QStringLiteral("Notice"), kRawSize + 1)});
    const QList<ContentPresenceTarget> targets {
        target(QStringLiteral("k1"), QStringLiteral("one@example.com"), QStringLiteral("Notice"), kDate, kRawSize),
        target(QStringLiteral("k2"), QStringLiteral("one@example.com"), QStringLiteral("Other"), kDate, kRawSize)};
    {
        std::stop_source stop;
        // Stops at the first progress report that is past the beginning and short of the end, so
        // the request falls between rows. At the end there might be nothing left to break off.
        // Given a Control, the check returns a result that keeps a stop apart from nullopt.
        Tasks::Control control {stop.get_token(), [&stop](qint64 done, qint64 total) {
                                    if (done >= 1 && done < total)
                                        stop.request_stop();
                                }};
        EXPECT_TRUE(liveMessagePresenceByContent(store.mailRoot, targets, control).wasStopped());
    }
    {
        std::stop_source stop;
        // A copy of the list, so the changed size and the added evidence stay within this block.
        // The stop source is declared first and so outlives the function that refers to it.
        QList<ContentPresenceTarget> asking = targets;
        asking[0].size = kRawSize - 1; // the index's size may be the copy's with its line ends
        // The stop comes from inside the comparison itself. Asked for 4095 bytes, the check meets
        // rows of 4096 and 4097 and needs the copy's line ends; the request made while the copy is
        // read has to end the check instead of being taken as an unreadable copy.
        asking[0].copyEvidence = [&stop] {
            stop.request_stop();
            return std::optional<CopyEvidence>();
        };
        EXPECT_TRUE(
            liveMessagePresenceByContent(store.mailRoot, asking, Tasks::Control {stop.get_token(), {}}).wasStopped());
    }
}
