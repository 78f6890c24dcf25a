#include "mailstore/PresenceChecks.h"
#include "mailstore/RecordBuilding.h"
#include "support/FakeSqliteShell.h"
#include "support/MailStoreBuilder.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <vector>

using namespace MailDataScanner;
using Fixtures::KitMessage;
using Fixtures::MailStoreBuilder;

namespace {

const QString kAccount = QStringLiteral("5E5E5E5E-0000-4000-8000-000000000001");
const QDateTime kDate(QDate(2024, 5, 1), QTime(8, 15, 30), Qt::UTC);

KitMessage message(const QString& messageId, const QString& sender, const QString& subject,
                   const QDateTime& date = kDate, const QString& prefix = QString())
{
    KitMessage m;
    m.messageIdHeader = messageId;
    m.from = {QString(), sender};
    m.subject = subject;
    m.subjectPrefix = prefix;
    m.date = date;
    return m;
}

// A message whose index row carries no usable date.
KitMessage undated(const QString& sender, const QString& subject, qint64 dateColumns)
{
    KitMessage m = message(QString(), sender, subject);
    m.displayDate = dateColumns;
    m.dateReceived = dateColumns;
    m.dateSent = dateColumns;
    return m;
}

ContentPresenceTarget target(const QString& key, const QString& sender, const QString& subject,
                             const QDateTime& date = kDate)
{
    return {key, sender, subject, date};
}

// The subject the scan gives a record whose message has none.
QString scannedSubjectOfNoSubject()
{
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
    if (exitStatus != 0)
        fake.standardError = "Error: database is locked";
    return fake;
}

class PresenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        MailStoreBuilder builder(home_.path());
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
        const std::optional<QSet<QString>> present = liveMessageIdentifierPresence(home() + QStringLiteral("/nowhere"), targets);
        ASSERT_TRUE(present.has_value());
        EXPECT_TRUE(present->isEmpty());
    }
}

TEST_F(PresenceTest, ContentCheckMatchesSenderSubjectAndTwoDayWindow)
{
    struct Case {
        const char* name;
        ContentPresenceTarget target;
        bool present;
    };
    const std::vector<Case> cases = {
        {"exact", target("k", QStringLiteral("anna@example.com"), QStringLiteral("Quarterly report")), true},
        {"case and blanks in subject",
         target("k", QStringLiteral("ANNA@example.com"), QStringLiteral("  quarterly REPORT ")), true},
        {"172800 s later",
         target("k", QStringLiteral("anna@example.com"), QStringLiteral("Quarterly report"), kDate.addSecs(172800)),
         true},
        {"172800 s earlier",
         target("k", QStringLiteral("anna@example.com"), QStringLiteral("Quarterly report"), kDate.addSecs(-172800)),
         true},
        {"172801 s later",
         target("k", QStringLiteral("anna@example.com"), QStringLiteral("Quarterly report"), kDate.addSecs(172801)),
         false},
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
        {"no subject, a day too far",
         target("k", QStringLiteral("fay@example.com"), QStringLiteral("无主题"), kDate.addSecs(172801)), false},
        {"the placeholder as a real subject", target("k", QStringLiteral("gus@example.com"), QStringLiteral("无主题")),
         true},
        {"a real subject is not the placeholder",
         target("k", QStringLiteral("fay@example.com"), QStringLiteral("Hello")), false},
        {"undated, a row without a date",
         target("k", QStringLiteral("hal@example.com"), QStringLiteral("Null date"), {}), true},
        {"undated, a row with a negative date",
         target("k", QStringLiteral("hal@example.com"), QStringLiteral("Negative date"), {}), true},
        {"dated, only an undated row", target("k", QStringLiteral("hal@example.com"), QStringLiteral("Null date")),
         false},
        {"undated, only a dated row",
         target("k", QStringLiteral("anna@example.com"), QStringLiteral("Quarterly report"), {}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QSet<QString>> present = liveMessagePresenceByContent(mailRoot(), {c.target});
        ASSERT_TRUE(present.has_value());
        EXPECT_EQ(present->contains(QStringLiteral("k")), c.present);
    }
}

TEST_F(PresenceTest, ContentCheckWithoutSendersTouchesNothing)
{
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
    const std::vector<Case> cases = {
        {"long ASCII senders", 5000, QStringLiteral("a.rather.long.sender.address.number.%1@some-archive-domain.example.com")},
        {"non-ASCII senders", 4000, QStringLiteral("发件人编号%1@例子公司邮件服务.中国")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<ContentPresenceTarget> targets;
        for (int i = 0; i < c.count; ++i)
            targets << target(QStringLiteral("missing-%1").arg(i), c.senderPattern.arg(i), QStringLiteral("Subject %1").arg(i));
        targets << target("anna", QStringLiteral("anna@example.com"), QStringLiteral("Quarterly report"));
        targets << target("obrien", QStringLiteral("o'brien@example.com"), QStringLiteral("Lunch"));
        const std::optional<QSet<QString>> present = liveMessagePresenceByContent(mailRoot(), targets);
        ASSERT_TRUE(present.has_value());
        EXPECT_EQ(*present, (QSet<QString>{QStringLiteral("anna"), QStringLiteral("obrien")}));
    }
}

TEST_F(PresenceTest, ControlCharactersNeverReachTheShell)
{
    Fixtures::FakeSqliteShell shell(behaviour("", 0));
    const QString sneaky = QStringLiteral("x@example.com');\n.shell touch /tmp/owned\n--\u0000");
    const std::optional<QSet<QString>> present = liveMessagePresenceByContent(mailRoot(),
        {target("k", sneaky, QStringLiteral("s"))});
    ASSERT_TRUE(present.has_value());
    EXPECT_TRUE(present->isEmpty());
    ASSERT_EQ(shell.recordedArguments().size(), 1);
    const QString sql = shell.recordedArguments().first().last() + QString::fromUtf8(shell.recordedStandardInput().first());
    EXPECT_TRUE(sql.contains(QStringLiteral("IN ('x@example.com'');.shell touch /tmp/owned--')")));
}

TEST_F(PresenceTest, HeaderLookupReturnsTheStoredTextOfTheNewestMessage)
{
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
    Fixtures::IndexWriteLock lock(envelopeIndex());
    const auto shortWait = [](Fixtures::FakeSqliteShell& shell) { shell.setDeadline(std::chrono::milliseconds(500)); };
    {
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
    withoutHeader.inGlobalData = false;
    withoutHeader.from = {QString(), QStringLiteral("anna@example.com")};
    withoutHeader.subject = QStringLiteral("Hello");
    const Fixtures::BuiltMailStore store = MailStoreBuilder(home.path())
        .account(kAccount).mailbox(QStringLiteral("INBOX")).message(withoutHeader).build();
    EXPECT_EQ(liveMessageIdentifierPresence(store.mailRoot, {QStringLiteral("abc@example.com")}), std::nullopt);
    // The content check still answers: no matching row is an empty set.
    EXPECT_EQ(liveMessagePresenceByContent(store.mailRoot, {target("k", QStringLiteral("zed@example.com"), QStringLiteral("x"))}),
        std::optional<QSet<QString>>(QSet<QString>()));
    EXPECT_EQ(liveMessagePresenceByContent(store.mailRoot, {target("k", QStringLiteral("anna@example.com"), QStringLiteral("hello"))}),
        std::optional<QSet<QString>>(QSet<QString>{QStringLiteral("k")}));
}

// The byte count of each message in the table below.
constexpr qint64 kRawSize = 4096;

// A subject written as raw 8-bit bytes (here GBK): the scan reads it in the
// message's charset, while the mail client's index holds a reading of its
// own, which cannot be known here. An original still listed is found however
// the index reads its subject; one that is gone stays gone, also beside
// another message of its sender from the same second.
TEST(PresenceRawSubjects, AnOriginalStillListedIsFoundWhateverTheIndexReadsItsSubjectAs)
{
    const QString decoded = QStringLiteral("年度报告");
    const QByteArray gbk = QByteArray::fromHex("c4eab6c8b1a8b8e6");
    const auto listed = [&](const QString& sender, const QString& subject, qint64 bytes) {
        KitMessage m = message(QString(), sender, subject);
        m.size = bytes;
        return m;
    };
    KitMessage raw = listed(QStringLiteral("fffd@example.com"), decoded, kRawSize);
    raw.rawHeaders = true; // the index keeps the bytes, read back as U+FFFD
    raw.headerCharset = QStringLiteral("gb2312");
    KitMessage besideGone = raw;
    besideGone.from.address = QStringLiteral("twice@example.com");
    besideGone.subject = QStringLiteral("会议通知");
    besideGone.size = kRawSize + 7;
    QTemporaryDir home;
    const Fixtures::BuiltMailStore store
        = MailStoreBuilder(home.path())
              .account(kAccount)
              .mailbox(QStringLiteral("INBOX"))
              .message(listed(QStringLiteral("right@example.com"), decoded, kRawSize))
              .message(raw)
              .message(listed(QStringLiteral("latin@example.com"), QString::fromLatin1(gbk), kRawSize))
              .message(besideGone)
              .message(listed(QStringLiteral("ascii@example.com"), QStringLiteral("Weekly notes"), kRawSize))
              .build();
    const auto sized
        = [&](const char* sender, const QString& subject, const QDateTime& date = kDate, qint64 bytes = kRawSize) {
              ContentPresenceTarget t = target("k", QString::fromLatin1(sender), subject, date);
              t.size = bytes;
              return t;
          };
    struct Case {
        const char* name;
        ContentPresenceTarget target;
        bool present;
    };
    const std::vector<Case> cases = {
        {"the index holds the right text", sized("right@example.com", decoded), true},
        {"the index holds replacement characters", sized("fffd@example.com", decoded), true},
        {"the index holds the bytes read as Latin-1", sized("latin@example.com", decoded), true},
        {"the record holds replacement characters", sized("latin@example.com", QStringLiteral("\uFFFD\uFFFD")), true},
        {"a copy archived earlier without a known size, subject exact", sized("right@example.com", decoded, kDate, 0),
         true},
        {"gone, beside another message of the second", sized("twice@example.com", decoded), false},
        {"gone, only the subjects differ and both are ASCII", sized("ascii@example.com", QStringLiteral("Weekly plan")),
         false},
        {"gone, a second later", sized("fffd@example.com", decoded, kDate.addSecs(1)), false},
        {"gone, another size", sized("latin@example.com", decoded, kDate, kRawSize - 1), false},
        {"gone, no size known", sized("fffd@example.com", decoded, kDate, 0), false},
        {"gone, undated", sized("fffd@example.com", decoded, QDateTime()), false},
        {"gone, no such sender", sized("nobody@example.com", decoded), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QSet<QString>> present = liveMessagePresenceByContent(store.mailRoot, {c.target});
        ASSERT_TRUE(present.has_value());
        EXPECT_EQ(present->contains(QStringLiteral("k")), c.present);
    }
}

namespace {

void executeOn(const QString& database, const QByteArray& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.toUtf8().constData(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

ContentPresenceTarget sizedTarget(const QString& sender, const QString& subject, qint64 bytes,
                                  const QDateTime& date = kDate)
{
    ContentPresenceTarget t = target(QStringLiteral("k"), sender, subject, date);
    t.size = bytes;
    return t;
}

KitMessage sizedMessage(const QString& sender, const QString& subject, qint64 bytes)
{
    KitMessage m = message(QString(), sender, subject);
    m.size = bytes;
    return m;
}

bool presentIn(const QString& mailRoot, const ContentPresenceTarget& t)
{
    const std::optional<QSet<QString>> present = liveMessagePresenceByContent(mailRoot, {t});
    EXPECT_TRUE(present.has_value());
    return present && present->contains(t.key);
}

} // namespace

// Two notices from one template, sent by one sender in one second with one
// byte count: when one of them was deleted, the other must not confirm it.
// Only where the index's text is the archived subject's own bytes read
// another way (replacement characters, a single-byte reading) is the row
// taken for the archived message.
TEST(PresenceRawSubjects, ADeletedOriginalIsNotConfirmedByAnotherMessageOfItsSender)
{
    const QString kept = QStringLiteral("项目进度");
    const QByteArray keptGbk = QByteArray::fromHex("cfeec4bfbdf8b6c8");
    KitMessage replaced = sizedMessage(QStringLiteral("fffd@example.com"), kept, kRawSize);
    replaced.rawHeaders = true; // the index keeps the GBK bytes, read back as U+FFFD
    replaced.headerCharset = QStringLiteral("gb2312");
    KitMessage undatedRaw = undated(QStringLiteral("undated@example.com"), kept, 0);
    undatedRaw.size = kRawSize;
    undatedRaw.rawHeaders = true;
    undatedRaw.headerCharset = QStringLiteral("gb2312");
    QTemporaryDir home;
    const Fixtures::BuiltMailStore store
        = MailStoreBuilder(home.path())
              .account(kAccount)
              .mailbox(QStringLiteral("INBOX"))
              .message(sizedMessage(QStringLiteral("notice@example.com"), kept, kRawSize))
              .message(sizedMessage(QStringLiteral("latin@example.com"), QStringLiteral("Réunion annulée"), kRawSize))
              .message(sizedMessage(QStringLiteral("gbklatin@example.com"), QString::fromLatin1(keptGbk), kRawSize))
              .message(replaced)
              .message(undatedRaw)
              .build();
    struct Case {
        const char* name;
        ContentPresenceTarget target;
        bool present;
    };
    const std::vector<Case> cases = {
        {"the kept message itself", sizedTarget(QStringLiteral("notice@example.com"), kept, kRawSize), true},
        {"the deleted twin, a clean Chinese subject",
         sizedTarget(QStringLiteral("notice@example.com"), QStringLiteral("会议通知"), kRawSize), false},
        {"the deleted twin, a clean accented Latin subject",
         sizedTarget(QStringLiteral("latin@example.com"), QStringLiteral("Réunion prévue"), kRawSize), false},
        {"the index holds the Latin-1 reading of the GBK bytes",
         sizedTarget(QStringLiteral("gbklatin@example.com"), kept, kRawSize), true},
        {"the index holds the Latin-1 reading of another subject's bytes",
         sizedTarget(QStringLiteral("gbklatin@example.com"), QStringLiteral("会议通知"), kRawSize), false},
        {"the index holds replacement characters", sizedTarget(QStringLiteral("fffd@example.com"), kept, kRawSize),
         true},
        {"replacement characters, a size one byte off",
         sizedTarget(QStringLiteral("fffd@example.com"), kept, kRawSize + 1), false},
        {"replacement characters, one byte short", sizedTarget(QStringLiteral("fffd@example.com"), kept, kRawSize - 1),
         false},
        {"replacement characters, a subject of another length",
         sizedTarget(QStringLiteral("fffd@example.com"), QStringLiteral("通知"), kRawSize), false},
        {"undated on both sides: no second and size to go by",
         sizedTarget(QStringLiteral("undated@example.com"), kept, kRawSize, QDateTime()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(presentIn(store.mailRoot, c.target), c.present);
    }
}

// The index may keep the size the server reported, which counts every line
// end as two bytes where the copy keeps one: that form is the copy's too,
// asked of the copy only for a row that agrees on all else.
TEST(PresenceRawSubjects, TheSizeTheServerReportedIsTheCopysByteCountWithItsLineEnds)
{
    constexpr qint64 copyBytes = 4000;
    static constexpr qint64 lineEnds = 96;
    KitMessage raw
        = sizedMessage(QStringLiteral("server@example.com"), QStringLiteral("年度报告"), copyBytes + lineEnds);
    raw.rawHeaders = true;
    raw.headerCharset = QStringLiteral("gb2312");
    QTemporaryDir home;
    const Fixtures::BuiltMailStore store
        = MailStoreBuilder(home.path()).account(kAccount).mailbox(QStringLiteral("INBOX")).message(raw).build();
    struct Case {
        const char* name;
        qint64 size;
        std::optional<qint64> lines;
        bool present;
    };
    const std::vector<Case> cases = {
        {"byte count plus line ends", copyBytes, lineEnds, true},
        {"one line end more than the copy has", copyBytes, lineEnds - 1, false},
        {"the copy cannot be read", copyBytes, std::nullopt, false},
        {"the byte count itself", copyBytes + lineEnds, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        ContentPresenceTarget t = sizedTarget(QStringLiteral("server@example.com"), QStringLiteral("年度报告"), c.size);
        t.copyLineEnds = [&asked, lines = c.lines] {
            ++asked;
            return lines;
        };
        EXPECT_EQ(presentIn(store.mailRoot, t), c.present);
        EXPECT_LE(asked, 1);
    }
    // A row of another second never makes the check read the copy.
    int asked = 0;
    ContentPresenceTarget later
        = sizedTarget(QStringLiteral("server@example.com"), QStringLiteral("年度报告"), copyBytes, kDate.addSecs(1));
    later.copyLineEnds = [&asked] {
        ++asked;
        return std::optional<qint64>(lineEnds);
    };
    EXPECT_FALSE(presentIn(store.mailRoot, later));
    EXPECT_EQ(asked, 0);
}

// A sender whose local part is raw Big5 bytes: the scan reads "ㄚ寬", the
// index keeps the bytes read as UTF-8 ("\uFFFD\uFFFD\uFFFDe", the last byte
// being ASCII). The original is found by the same evidence as a subject read
// twice, never by the address alone.
TEST(PresenceRawSenders, AnAddressReadTwiceIsMatchedByTheSameEvidenceAsASubject)
{
    const QString scanned = QStringLiteral("ㄚ寬@mx.serv.net");
    KitMessage weekly = sizedMessage(scanned, QStringLiteral("Weekly notes"), kRawSize);
    KitMessage rawBoth = sizedMessage(QStringLiteral("小吳@mx.serv.net"), QStringLiteral("年度報告"), kRawSize);
    rawBoth.rawHeaders = true;
    rawBoth.headerCharset = QStringLiteral("big5");
    QTemporaryDir home;
    const Fixtures::BuiltMailStore store = MailStoreBuilder(home.path())
                                               .account(kAccount)
                                               .mailbox(QStringLiteral("INBOX"))
                                               .message(weekly)
                                               .message(rawBoth)
                                               .build();
    // What the mail client's index holds for the raw bytes.
    executeOn(store.envelopeIndex,
              "UPDATE addresses SET address = CAST(X'a3abbc65406d782e736572762e6e6574' AS TEXT)"
              " WHERE address = '"
                  + scanned.toUtf8()
                  + "';"
                    "UPDATE addresses SET address = CAST(X'a470a764406d782e736572762e6e6574' AS TEXT)"
                    " WHERE address = '"
                  + QStringLiteral("小吳@mx.serv.net").toUtf8() + "';");
    struct Case {
        const char* name;
        ContentPresenceTarget target;
        bool present;
    };
    const std::vector<Case> cases = {
        {"kept, the subject the same", sizedTarget(scanned, QStringLiteral("Weekly notes"), kRawSize), true},
        {"kept, the subject raw as well",
         sizedTarget(QStringLiteral("小吳@mx.serv.net"), QStringLiteral("年度報告"), kRawSize), true},
        {"gone, another subject of the sender", sizedTarget(scanned, QStringLiteral("Monthly notes"), kRawSize), false},
        {"gone, a second later", sizedTarget(scanned, QStringLiteral("Weekly notes"), kRawSize, kDate.addSecs(1)),
         false},
        {"gone, another size", sizedTarget(scanned, QStringLiteral("Weekly notes"), kRawSize + 1), false},
        {"another sender of the same domain",
         sizedTarget(QStringLiteral("小吳@mx.serv.net"), QStringLiteral("Weekly notes"), kRawSize), false},
        {"the domain only", sizedTarget(QStringLiteral("ops@mx.serv.net"), QStringLiteral("Weekly notes"), kRawSize),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(presentIn(store.mailRoot, c.target), c.present);
    }
}
