#include "ArchiveStateSupport.h"

#include "state/presence/OriginalPresence.h"
#include "support/MailStoreBuilder.h"
#include "support/PresenceFakes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ArchiveStateTests;
using Status = ArchivedOriginalPresenceStatus;

namespace {

// Answers the check's three questions as a test sets them, and counts them.
class FakeSource final : public OriginalPresence::Source {
public:
    std::optional<QSet<QString>> idAnswer;
    bool readable = true;
    std::optional<QSet<QString>> contentAnswer;
    int idQueries = 0;
    int contentQueries = 0;
    QStringList contentKeysAsked;
    bool contentStopped = false; // the content question answers "stopped"

    Answer presentByMessageID(const QString&, const QList<MailDataScanner::MessageIDPresenceTarget>& targets,
                              MailDataScanner::IndexRowLedger&, const Tasks::Control&) override
    {
        ++idQueries;
        // The mail store's answer to an empty question: nothing present.
        return targets.isEmpty() ? std::optional(QSet<QString>()) : Fixtures::presentWithIDs(targets, idAnswer);
    }
    bool canReadIndex(const QString&) override { return readable; }
    Answer presentByContent(const QString&, const QList<MailDataScanner::ContentPresenceTarget>& targets,
                            MailDataScanner::IndexRowLedger&, const Tasks::Control&) override
    {
        ++contentQueries;
        for (const MailDataScanner::ContentPresenceTarget& target : targets)
            contentKeysAsked << target.key;
        contentKeysAsked.sort();
        if (contentStopped)
            return Tasks::Stoppable<std::optional<QSet<QString>>>::stopped();
        return contentAnswer;
    }
};

ArchivedEntry entry(const QString& root, const QString& id, std::optional<QString> messageID, bool dated = true)
{
    ArchivedEntry e {record(id, id + ".eml", messageID), root};
    if (!dated)
        e.record.date.reset();
    return e;
}

} // namespace

TEST(OriginalPresence, SignatureIgnoresOrderAndSeesTheLocation)
{
    const ArchivedEntry a = entry("/r1", "k1", QStringLiteral("<a@x>"));
    const ArchivedEntry b = entry("/r1", "k2", std::nullopt);
    EXPECT_EQ(OriginalPresence::signature({}), QStringLiteral("0|0"));
    EXPECT_EQ(OriginalPresence::signature({a, b}), OriginalPresence::signature({b, a}));
    EXPECT_NE(OriginalPresence::signature({a, b}),
              OriginalPresence::signature({entry("/r2", "k1", QStringLiteral("<a@x>")), b}));
    EXPECT_TRUE(OriginalPresence::signature({a}).startsWith(QStringLiteral("1|")));
}

TEST(OriginalPresence, SignatureHashesTheUtf8OfIdAndMessageIdOfEveryScript)
{
    // The sum of FNV-1a of each entry's id, U+001F and Message-ID in UTF-8.
    const auto expected = [](const QList<ArchivedEntry>& entries) {
        quint64 sum = 0;
        for (const ArchivedEntry& e : entries) {
            QByteArray bytes = e.id().toUtf8() + char(0x1F);
            if (e.record.messageIdentifier)
                bytes += e.record.messageIdentifier->toUtf8();
            quint64 hash = 0xcbf29ce484222325ULL;
            for (const char byte : bytes)
                hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3ULL;
            sum += hash;
        }
        return QString::number(entries.size()) + u'|' + QString::number(sum);
    };
    const QList<ArchivedEntry> entries {
        entry("/r1", "ascii", QStringLiteral("<a@x>")),
        entry("/Mail 归档", "é-ß", QStringLiteral("<归档@例子.cn>")),
        entry("/r1", "emoji", QStringLiteral("<\U0001F600@x>")),
        entry("/r1", "lone", QString(QChar(0xD800)) + QStringLiteral("x")),
        entry("/r1", "none", std::nullopt),
    };
    for (const ArchivedEntry& e : entries)
        EXPECT_EQ(OriginalPresence::signature({e}), expected({e})) << e.record.id.toStdString();
    EXPECT_EQ(OriginalPresence::signature(entries), expected(entries));
}

TEST(OriginalPresence, CleanMessageIDKeepsCaseAndDropsBracketsAndBlanks)
{
    EXPECT_EQ(OriginalPresence::cleanMessageID(QStringLiteral("  <AbC@Host> \n")), QStringLiteral("AbC@Host"));
    EXPECT_FALSE(OriginalPresence::cleanMessageID(QStringLiteral("<>")));
    EXPECT_FALSE(OriginalPresence::cleanMessageID(QStringLiteral("   ")));
    EXPECT_FALSE(OriginalPresence::cleanMessageID(std::nullopt));
    EXPECT_EQ(OriginalPresence::extractEmailAddress(QStringLiteral("Alice <Alice@X.com>")),
              QStringLiteral("alice@x.com"));
    EXPECT_EQ(OriginalPresence::extractEmailAddress(QStringLiteral(" Bob@Y.com ")), QStringLiteral("bob@y.com"));
    EXPECT_EQ(OriginalPresence::extractEmailAddress(QStringLiteral("nobody")), QString());
}

// The index keeps the first address of a From list as the sender, and folds
// ASCII letters only.
TEST(OriginalPresence, TheSenderAddressIsTheFirstOfTheListAsTheIndexKeepsIt)
{
    struct Case {
        const char* name;
        QString sender;
        QString address;
    };
    const Case cases[] = {
        {"a name and an address", QStringLiteral("Alice <Alice@X.com>"), QStringLiteral("alice@x.com")},
        {"a bare address", QStringLiteral(" Bob@Y.com "), QStringLiteral("bob@y.com")},
        {"no address", QStringLiteral("nobody"), QString()},
        {"two named addresses", QStringLiteral("小吳 <wu@example.tw>, 小陳 <chen@example.tw>"),
         QStringLiteral("wu@example.tw")},
        {"two bare addresses", QStringLiteral("wu@example.tw, chen@example.tw"), QStringLiteral("wu@example.tw")},
        {"a comma in a quoted name", QStringLiteral("\"Doe, John\" <john@x.com>, jane@y.com"),
         QStringLiteral("john@x.com")},
        {"a comma in a name without quotes", QStringLiteral("Doe, John <john@x.com>"), QStringLiteral("john@x.com")},
        {"brackets in a quoted name", QStringLiteral("\"<fake@x.com>\" <real@y.com>, other@z.com"),
         QStringLiteral("real@y.com")},
        {"a comment", QStringLiteral("bob@x.com (Bob, Jr.), ann@y.com"), QStringLiteral("bob@x.com")},
        {"letters beyond ASCII keep their case", QStringLiteral("Õsa@Example.COM"), QStringLiteral("Õsa@example.com")},
        {"a bracket in a quoted name", QStringLiteral("\"<Karen Duarte\" <Karen_Duarte@X.com>"),
         QStringLiteral("karen_duarte@x.com")},
        {"a bracket in a name written without quotes", QStringLiteral("<Karen Duarte <Karen_Duarte@X.com>"),
         QStringLiteral("karen_duarte@x.com")},
        {"an address and a comma in a name without quotes", QStringLiteral("sales@dbsinfo.com, Inc <BobM@dbsinfo.com>"),
         QStringLiteral("bobm@dbsinfo.com")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OriginalPresence::extractEmailAddress(c.sender), c.address);
    }
}

TEST(OriginalPresence, EveryPathDecidesOnlyWhatTheIndexAnswered)
{
    const QList<ArchivedEntry> entries = {
        entry("/r", "withID", QStringLiteral("<Found@X>")),
        entry("/r", "lostID", QStringLiteral("<lost@x>")),
        entry("/r", "noID", std::nullopt),
        entry("/r", "noIDundated", std::nullopt, false),
    };
    const QString withID = entries[0].id(), lostID = entries[1].id(), noID = entries[2].id(), undated = entries[3].id();
    const OriginalPresence::Statuses previous = {{noID, Status::present}};
    const OriginalPresence::Inputs inputs = OriginalPresence::inputs(entries, previous);
    QStringList messageIDs;
    qsizetype contentTargets = 0;
    for (const OriginalPresence::Lookup& lookup : inputs.lookups) {
        if (lookup.normalizedID)
            messageIDs << *lookup.normalizedID;
        contentTargets += lookup.content.has_value();
    }
    EXPECT_EQ(messageIDs, (QStringList {"found@x", "lost@x"}));
    EXPECT_EQ(contentTargets, 4);

    struct Case {
        const char* name;
        std::optional<QSet<QString>> idAnswer;
        bool readable;
        std::optional<QSet<QString>> contentAnswer;
        unsigned roads;
        OriginalPresence::Statuses statuses;
        QStringList contentKeysAsked; // sorted
    };
    constexpr unsigned messageID = unsigned(OriginalPresence::Road::messageID);
    constexpr unsigned content = unsigned(OriginalPresence::Road::content);
    const Case cases[] = {
        {"Message-ID answered, content cannot tell",
         QSet<QString> {"found@x"},
         true,
         std::nullopt,
         messageID,
         {{withID, Status::present}, {lostID, Status::missing}, {noID, Status::present}, {undated, Status::unknown}},
         {noID, undated}},
        {"Message-ID answered, the entries without one found by content",
         QSet<QString> {"found@x"},
         true,
         QSet<QString> {noID, undated, withID},
         messageID | content,
         {{withID, Status::present}, {lostID, Status::missing}, {noID, Status::present}, {undated, Status::present}},
         {noID, undated}},
        {"Message-ID answered, the entries without one not found by content",
         QSet<QString> {"found@x"},
         true,
         QSet<QString> {},
         messageID | content,
         {{withID, Status::present}, {lostID, Status::missing}, {noID, Status::missing}, {undated, Status::missing}},
         {noID, undated}},
        {"Message-ID cannot tell, content answered",
         std::nullopt,
         true,
         QSet<QString> {lostID},
         content,
         {{withID, Status::missing}, {lostID, Status::present}, {noID, Status::missing}, {undated, Status::missing}},
         {lostID, noID, undated, withID}},
        {"neither can tell, index readable", std::nullopt, true, std::nullopt, 0, {}, {lostID, noID, undated, withID}},
        {"index unreadable", std::nullopt, false, QSet<QString> {withID}, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSource source;
        source.idAnswer = c.idAnswer;
        source.readable = c.readable;
        source.contentAnswer = c.contentAnswer;
        const OriginalPresence::Outcome outcome = OriginalPresence::check(source, "/mail", inputs);
        EXPECT_EQ(outcome.roads, c.roads);
        EXPECT_EQ(outcome.statuses, c.statuses);
        EXPECT_EQ(outcome.readable, c.readable);
        EXPECT_EQ(source.contentKeysAsked, c.contentKeysAsked);
    }
}

// A store whose index keeps no Message-ID text: the scan keys its messages by
// content, so no archived record carries a Message-ID. Asking the index by
// Message-ID with nothing to ask is no answer for them; they are looked up by
// content.
TEST(OriginalPresence, EntriesWithoutMessageIDAreCheckedByContent)
{
    const QList<ArchivedEntry> entries = {entry("/r", "kept", std::nullopt), entry("/r", "gone", std::nullopt)};
    const QString kept = entries[0].id(), gone = entries[1].id();
    FakeSource source;
    source.idAnswer = QSet<QString>();
    source.contentAnswer = QSet<QString> {kept};
    const OriginalPresence::Outcome outcome
        = OriginalPresence::check(source, "/mail", OriginalPresence::inputs(entries, {}));
    EXPECT_EQ(outcome.roads, unsigned(OriginalPresence::Road::content));
    EXPECT_EQ(outcome.statuses, (OriginalPresence::Statuses {{kept, Status::present}, {gone, Status::missing}}));
    EXPECT_EQ(source.idQueries, 0);
    EXPECT_EQ(source.contentQueries, 1);
    EXPECT_EQ(outcome.presentByContent, 1);
    EXPECT_EQ(outcome.presentByMessageID, 0);
}

TEST(OriginalPresence, NoContentTargetsMeansCannotTellWithoutAQuery)
{
    ArchivedEntry noAddress = entry("/r", "k", std::nullopt, false);
    noAddress.record.sender = QStringLiteral("Alice");
    const QList<ArchivedEntry> entries = {noAddress};
    FakeSource source;
    source.contentAnswer = QSet<QString>();
    const OriginalPresence::Outcome outcome
        = OriginalPresence::check(source, "/mail", OriginalPresence::inputs(entries, {}));
    EXPECT_TRUE(outcome.failed());
    EXPECT_TRUE(outcome.statuses.isEmpty());
    EXPECT_EQ(source.contentQueries, 0);
    EXPECT_EQ(OriginalPresence::failureReason(true), QStringLiteral("index-schema-unsupported"));
    EXPECT_EQ(OriginalPresence::failureReason(false), QStringLiteral("no-full-disk-access"));
}

// A check stopped while the index is asked by content answers nothing: no
// status, Message-ID ones included, is kept from half a check.
TEST(OriginalPresence, AStoppedContentQuestionAnswersNothing)
{
    const QList<ArchivedEntry> entries
        = {entry("/r", "withID", QStringLiteral("<a@x>")), entry("/r", "noID", std::nullopt)};
    FakeSource source;
    source.idAnswer = QSet<QString> {QStringLiteral("a@x")};
    source.contentAnswer = QSet<QString>();
    source.contentStopped = true;
    std::stop_source stop;
    stop.request_stop();
    const OriginalPresence::Outcome outcome = OriginalPresence::check(
        source, "/mail", OriginalPresence::inputs(entries, {}), Tasks::Control {stop.get_token(), {}});
    EXPECT_TRUE(outcome.failed());
    EXPECT_TRUE(outcome.statuses.isEmpty());
    EXPECT_EQ(source.contentQueries, 1);
}

// The mail client's own index answers for the originals the user still has:
// one without a subject (archived under the scan's "无主题"), one the client
// filed as junk, one in the trash, and ones whose subject is raw 8-bit text
// that the index reads its own way. Asked by Message-ID where the index keeps
// it, by content where it does not (the records then carry none, and their
// copies say what their raw subjects are).
TEST(OriginalPresence, TheMailClientsIndexFindsEveryOriginalStillThere)
{
    const QString account = QStringLiteral("5E5E5E5E-0000-4000-8000-000000000002");
    const QDateTime date(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);
    const QString report = QStringLiteral("年度报告");
    const QString reportReadAsLatin1 = QString::fromLatin1(QByteArray::fromHex("c4eab6c8b1a8b8e6"));
    struct Original {
        const char* key;
        QString mailbox;
        QString indexSubject;
        QString archivedSubject;
        Status status;
        bool rawSubject = false; // GBK bytes, which the index reads as U+FFFD
        bool rawCopy = false; // the copy holds the subject as raw GBK bytes
    };
    const QList<Original> originals = {
        {"nosubject", QStringLiteral("INBOX"), QString(), QStringLiteral("无主题"), Status::present},
        {"junk", QStringLiteral("Junk"), QStringLiteral("Offer"), QStringLiteral("Offer"), Status::present},
        {"spam", QStringLiteral("垃圾邮件"), QString(), QStringLiteral("无主题"), Status::present},
        {"trash", QStringLiteral("Deleted Messages"), QStringLiteral("Old"), QStringLiteral("Old"), Status::missing},
        {"rawfffd", QStringLiteral("INBOX"), report, report, Status::present, true, true},
        {"rawlatin", QStringLiteral("INBOX"), reportReadAsLatin1, report, Status::present, false, true},
        {"rawright", QStringLiteral("INBOX"), report, report, Status::present},
        {"rawtrash", QStringLiteral("Deleted Messages"), report, report, Status::missing, true, true},
    };
    for (const bool indexKeepsMessageIDs : {true, false}) {
        SCOPED_TRACE(indexKeepsMessageIDs ? "by Message-ID" : "by content");
        QTemporaryDir home;
        QTemporaryDir archive;
        ASSERT_TRUE(home.isValid() && archive.isValid());
        Fixtures::MailStoreBuilder builder(home.path());
        if (!indexKeepsMessageIDs)
            builder.withoutMessageIdHeaderColumn();
        builder.account(account);
        QList<ArchivedEntry> entries;
        OriginalPresence::Statuses expected;
        for (const Original& original : originals) {
            const QString sender = QString::fromLatin1(original.key) + QStringLiteral("@example.com");
            Fixtures::KitMessage message;
            message.messageIdHeader = u'<' + sender + u'>';
            message.from = {QStringLiteral("Sender"), sender};
            message.subject = original.indexSubject;
            message.date = date;
            message.size = 4096;
            if (original.rawSubject) {
                message.rawHeaders = true;
                message.headerCharset = QStringLiteral("gb2312");
            }
            builder.mailbox(original.mailbox).message(message);

            // The copy: the message as the mail client held it.
            Fixtures::KitMessage copied = message;
            copied.subject = original.archivedSubject;
            copied.rawHeaders = original.rawCopy;
            copied.headerCharset = original.rawCopy ? QStringLiteral("gb2312") : QStringLiteral("utf-8");
            const QString relativePath = QString::fromLatin1(original.key) + QStringLiteral(".eml");
            QFile file(archive.path() + u'/' + relativePath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(Fixtures::rfc822Message(copied));
            file.close();

            ArchivedEntry archived
                = entry(archive.path(), QString::fromLatin1(original.key),
                        indexKeepsMessageIDs ? std::optional(message.messageIdHeader) : std::nullopt);
            archived.record.emlRelativePath = relativePath;
            archived.record.sender = QStringLiteral("Sender <") + sender + u'>';
            archived.record.subject = original.archivedSubject;
            archived.record.date = date;
            archived.record.sizeBytes = message.size.value();
            entries << archived;
            expected.insert(archived.id(), original.status);
        }
        const Fixtures::BuiltMailStore store = builder.build();
        const std::unique_ptr<OriginalPresence::Source> source = OriginalPresence::makeMailStoreSource();
        const OriginalPresence::Outcome outcome
            = OriginalPresence::check(*source, store.mailRoot, OriginalPresence::inputs(entries, {}));
        EXPECT_EQ(outcome.roads,
                  unsigned(indexKeepsMessageIDs ? OriginalPresence::Road::messageID : OriginalPresence::Road::content));
        EXPECT_EQ(outcome.statuses, expected);
    }
}

// The index may keep the size the server reported, each line end counted
// twice: the check counts the archived copy's line ends, reading the copy
// only where it lies inside its location.
TEST(OriginalPresence, AnIndexKeepingTheServersSizeIsMatchedByTheCopysLineEnds)
{
    const QString account = QStringLiteral("5E5E5E5E-0000-4000-8000-000000000003");
    const QDateTime date(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);
    QTemporaryDir home;
    QTemporaryDir archive;
    ASSERT_TRUE(home.isValid() && archive.isValid());
    // Ten LF line ends and one CRLF, which a server counts as it stands; the
    // subject raw GBK bytes, as the index's text is a reading of them.
    const QByteArray copy = "Subject: " + QByteArray::fromHex("c4eab6c8b1a8b8e6") + "\nFrom: a@example.com\r\n\n"
        + QByteArray("line\n").repeated(8);
    constexpr qint64 bareLineEnds = 10;
    struct Copy {
        const char* key;
        QString relativePath; // where the index says the copy is
        bool written; // whether a copy is there
        Status status;
    };
    const QList<Copy> copies = {
        {"kept", QStringLiteral("2024/kept.eml"), true, Status::present},
        {"copygone", QStringLiteral("2024/copygone.eml"), false, Status::missing},
        {"outside", QStringLiteral("../outside.eml"), false, Status::missing},
    };
    ASSERT_TRUE(QDir(archive.path()).mkpath(QStringLiteral("root/2024")));
    const QString root = archive.path() + QStringLiteral("/root");
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(archive.path() + QStringLiteral("/outside.eml"), copy);
    Fixtures::MailStoreBuilder builder(home.path());
    builder.withoutMessageIdHeaderColumn().account(account).mailbox(QStringLiteral("INBOX"));
    QList<ArchivedEntry> entries;
    OriginalPresence::Statuses expected;
    for (const Copy& c : copies) {
        const QString sender = QString::fromLatin1(c.key) + QStringLiteral("@example.com");
        Fixtures::KitMessage message;
        message.from = {QString(), sender};
        message.subject = QStringLiteral("年度报告");
        message.rawHeaders = true; // the index reads the GBK bytes as U+FFFD
        message.headerCharset = QStringLiteral("gb2312");
        message.date = date;
        message.size = copy.size() + bareLineEnds;
        builder.message(message);
        if (c.written)
            write(root + u'/' + c.relativePath, copy);
        ArchivedEntry archived = entry(root, QString::fromLatin1(c.key), std::nullopt);
        archived.record.emlRelativePath = c.relativePath;
        archived.record.sender = sender;
        archived.record.subject = QStringLiteral("年度报告");
        archived.record.date = date;
        archived.record.sizeBytes = copy.size();
        entries << archived;
        expected.insert(archived.id(), c.status);
    }
    const Fixtures::BuiltMailStore store = builder.build();
    const OriginalPresence::Inputs inputs = OriginalPresence::inputs(entries, {});
    ASSERT_EQ(inputs.lookups.size(), copies.size());
    for (const OriginalPresence::Lookup& lookup : inputs.lookups)
        ASSERT_TRUE(lookup.content.has_value());
    const std::optional<MailDataScanner::CopyEvidence> evidence = inputs.lookups.front().content->copyEvidence();
    ASSERT_TRUE(evidence.has_value());
    EXPECT_EQ(evidence->bareLineEnds, bareLineEnds);
    EXPECT_TRUE(evidence->subjectRaw);
    EXPECT_FALSE(inputs.lookups.at(1).content->copyEvidence().has_value());
    EXPECT_FALSE(inputs.lookups.at(2).content->copyEvidence().has_value());
    const std::unique_ptr<OriginalPresence::Source> source = OriginalPresence::makeMailStoreSource();
    EXPECT_EQ(OriginalPresence::check(*source, store.mailRoot, inputs).statuses, expected);
}

namespace {

// Answers by the index row only for the store it names; everything else as
// FakeSource does.
class RowKeepingSource final : public OriginalPresence::Source {
public:
    QString store = QStringLiteral("this-store");
    std::optional<QSet<QString>> rowAnswer;
    std::optional<QSet<QString>> idAnswer;
    std::optional<QSet<QString>> contentAnswer;
    QStringList rowKeysAsked;
    QStringList contentKeysAsked;
    QStringList idsAsked;

    Answer presentByMessageID(const QString&, const QList<MailDataScanner::MessageIDPresenceTarget>& targets,
                              MailDataScanner::IndexRowLedger&, const Tasks::Control&) override
    {
        for (const MailDataScanner::MessageIDPresenceTarget& target : targets)
            idsAsked << target.normalizedID;
        return Fixtures::presentWithIDs(targets, idAnswer);
    }
    bool canReadIndex(const QString&) override { return true; }
    Answer presentByContent(const QString&, const QList<MailDataScanner::ContentPresenceTarget>& targets,
                            MailDataScanner::IndexRowLedger&, const Tasks::Control&) override
    {
        for (const MailDataScanner::ContentPresenceTarget& target : targets)
            contentKeysAsked << target.key;
        return contentAnswer;
    }
    QString indexStore(const QString&) override { return store; }
    // Like the index: a target of another store is found only where the
    // answer names it, and this fake names only its own store's.
    Answer presentByIndexRows(const QString&, const QString& indexStore,
                              const QList<MailDataScanner::IndexIdentityTarget>& targets,
                              MailDataScanner::IndexRowLedger&, const Tasks::Control&) override
    {
        if (!rowAnswer)
            return std::optional<QSet<QString>>();
        QSet<QString> present;
        for (const MailDataScanner::IndexIdentityTarget& target : targets) {
            if (target.identity.store != indexStore)
                continue;
            rowKeysAsked << target.key;
            if (rowAnswer->contains(target.key))
                present.insert(target.key);
        }
        return std::optional(present);
    }
};

ArchivedEntry keptRow(const QString& id, const QString& store, std::optional<QString> messageID = std::nullopt)
{
    ArchivedEntry e = entry("/r", id, std::move(messageID));
    e.record.indexIdentity = MailIndexIdentity {store, 7, QStringLiteral("a@x"), QStringLiteral("S"), 1, 2};
    return e;
}

// One archived message of the store below: the message as the mail client
// held it (its copy in the archive is its bytes), and whether the user kept
// it there.
struct Archived {
    const char* key;
    Fixtures::KitMessage message;
    bool kept;
    QString recordSubject; // what the scan read
    QString recordSender; // what the scan read; the message's address when empty
    std::optional<QString> indexSubject; // what the index keeps instead of its own reading
    QString mailbox = QStringLiteral("INBOX");
};

Fixtures::KitMessage mail(int rowId, const QString& sender, const QString& subject, const QDateTime& date,
                          const QString& body = QStringLiteral("Hello, this is a sample message."))
{
    Fixtures::KitMessage m;
    m.rowId = rowId;
    m.messageIdHeader = QStringLiteral("<m%1@example.com>").arg(rowId);
    m.from = {QString(), sender};
    m.subject = subject;
    m.date = date;
    m.body = body;
    return m;
}

Fixtures::KitMessage raw(Fixtures::KitMessage m, const char* charset)
{
    m.rawHeaders = true;
    m.headerCharset = QString::fromLatin1(charset);
    return m;
}

// Pads the shorter body so both copies have one byte count, as two notices
// of one template do.
void padToOneSize(Fixtures::KitMessage& one, Fixtures::KitMessage& other)
{
    const qsizetype difference = Fixtures::rfc822Message(one).size() - Fixtures::rfc822Message(other).size();
    (difference < 0 ? one : other).body += QString(std::abs(difference), u'.');
}

} // namespace

// Entries that kept their original's index row are answered by that row in
// the store they came from, and by nothing else: a look-alike found by
// content never makes a deleted original present. Entries of another store,
// or whose rows the index cannot be asked for, go the other ways.
TEST(OriginalPresence, TheIndexRowAnswersForEntriesThatKeptItInTheirOwnStoreOnly)
{
    const ArchivedEntry kept = keptRow("kept", "this-store");
    const ArchivedEntry deleted = keptRow("deleted", "this-store", QStringLiteral("<deleted@x>"));
    const ArchivedEntry elsewhere = keptRow("elsewhere", "another-store");
    const ArchivedEntry older = entry("/r", "older", std::nullopt);
    const QList<ArchivedEntry> entries = {kept, deleted, elsewhere, older};

    RowKeepingSource source;
    source.rowAnswer = QSet<QString> {kept.id()};
    // Content and Message-ID would call every one of them present.
    source.idAnswer = QSet<QString> {QStringLiteral("deleted@x")};
    source.contentAnswer = QSet<QString> {kept.id(), deleted.id(), elsewhere.id(), older.id()};
    OriginalPresence::Outcome outcome = OriginalPresence::check(source, "/mail", OriginalPresence::inputs(entries, {}));
    EXPECT_EQ(outcome.statuses,
              (OriginalPresence::Statuses {{kept.id(), Status::present},
                                           {deleted.id(), Status::missing},
                                           {elsewhere.id(), Status::present},
                                           {older.id(), Status::present}}));
    source.rowKeysAsked.sort();
    EXPECT_EQ(source.rowKeysAsked, (QStringList {deleted.id(), kept.id()}));
    EXPECT_TRUE(source.idsAsked.isEmpty()) << "the only Message-ID belongs to an entry its row answered for";
    source.contentKeysAsked.sort();
    EXPECT_EQ(source.contentKeysAsked, (QStringList {elsewhere.id(), older.id()}));
    EXPECT_EQ(outcome.presentByIndexIdentity, 1);
    // Another store's entry is put to the index-row question too, found
    // there only where everything its store kept agrees (a scripted index
    // keeps no rows of another store).
    EXPECT_EQ(outcome.identityTargetsAsked, 3);

    // The rows cannot be asked for: every entry goes the old ways.
    RowKeepingSource silent = source;
    silent.rowAnswer.reset();
    silent.rowKeysAsked.clear();
    silent.contentKeysAsked.clear();
    silent.idsAsked.clear();
    outcome = OriginalPresence::check(silent, "/mail", OriginalPresence::inputs(entries, {}));
    EXPECT_EQ(outcome.statuses.value(deleted.id()), Status::present);
    EXPECT_EQ(silent.idsAsked, QStringList {QStringLiteral("deleted@x")});
    EXPECT_EQ(silent.contentKeysAsked.size(), 3);

    // A mail folder without an index of its own names no store.
    RowKeepingSource storeless = source;
    storeless.store.clear();
    storeless.rowKeysAsked.clear();
    OriginalPresence::check(storeless, "/mail", OriginalPresence::inputs(entries, {}));
    EXPECT_TRUE(storeless.rowKeysAsked.isEmpty());
}

// A store laid out as current ones are (no Message-ID text in the index, so
// every record is looked up by content), where the user deleted originals
// beside mail of the same sender that is kept: a reply of the same subject
// 85 minutes later, and notices of one template sent in the same second with
// the same byte count, their subjects clean, raw 8-bit bytes the index keeps
// as replacement characters or as a Latin-1 reading, or MIME-encoded beside a
// row of replacement characters. Every deleted original reads missing, every
// kept one present, also one in junk whose From names two senders, and one
// whose address holds a capital beyond ASCII.
TEST(OriginalPresence, EveryDeletedOriginalReadsMissingBesideItsSendersKeptMail)
{
    const QDateTime t(QDate(2024, 3, 4), QTime(9, 30, 0), Qt::UTC);
    const QString account = QStringLiteral("5E5E5E5E-0000-4000-8000-000000000004");

    Fixtures::KitMessage cleanKept = mail(1003, QStringLiteral("notice@shop.example"), QStringLiteral("项目进度"), t);
    Fixtures::KitMessage cleanGone = mail(1004, QStringLiteral("notice@shop.example"), QStringLiteral("会议通知"), t);
    padToOneSize(cleanKept, cleanGone);
    Fixtures::KitMessage fffdKept
        = raw(mail(1005, QStringLiteral("old@bbs.example"), QStringLiteral("项目进度"), t.addSecs(60)), "gb2312");
    Fixtures::KitMessage fffdGone
        = raw(mail(1006, QStringLiteral("old@bbs.example"), QStringLiteral("会议通知"), t.addSecs(60)), "gb2312");
    Fixtures::KitMessage feedKept
        = raw(mail(1007, QStringLiteral("feed@news.example"), QStringLiteral("今日天氣~~股市行情~~"), t.addSecs(120)),
              "big5");
    Fixtures::KitMessage feedGone
        = raw(mail(1008, QStringLiteral("feed@news.example"), QStringLiteral("焦點快訊~~國際財經~~"), t.addSecs(120)),
              "big5");
    Fixtures::KitMessage latinKept
        = raw(mail(1009, QStringLiteral("legacy@corp.example"), QStringLiteral("年度报告"), t.addSecs(180)), "gb2312");
    Fixtures::KitMessage latinGone
        = raw(mail(1010, QStringLiteral("legacy@corp.example"), QStringLiteral("季度报告"), t.addSecs(180)), "gb2312");
    Fixtures::KitMessage encodedKept
        = raw(mail(1011, QStringLiteral("mixed@corp.example"), QStringLiteral("进度报告"), t.addSecs(240)), "gb2312");
    Fixtures::KitMessage encodedGone
        = mail(1012, QStringLiteral("mixed@corp.example"), QStringLiteral("会议通知"), t.addSecs(240));
    encodedGone.headerCharset = QStringLiteral("gb2312");
    padToOneSize(encodedKept, encodedGone);
    Fixtures::KitMessage twinOne
        = mail(1013, QStringLiteral("twin@shop.example"), QStringLiteral("Notice"), t.addSecs(300));
    Fixtures::KitMessage twinTwo
        = mail(1014, QStringLiteral("twin@shop.example"), QStringLiteral("Notice"), t.addSecs(300));
    Fixtures::KitMessage junk = mail(1015, QStringLiteral("wu@example.tw"), QStringLiteral("Offer"), t.addSecs(360));
    junk.rawMessage = QByteArray("From: \xA4p\xA7"
                                 "d <wu@example.tw>, \xA4p\xB3\xAF <chen@example.tw>\n"
                                 "Subject: Offer\nDate: Mon, 04 Mar 2024 09:36:00 +0000\n"
                                 "Content-Type: text/plain; charset=big5\n\nbody\n");

    const QList<Archived> archived = {
        {"reply-gone", mail(1001, QStringLiteral("boss@corp.example"), QStringLiteral("Re: 周报"), t), false,
         QStringLiteral("Re: 周报")},
        {"reply-kept",
         mail(1002, QStringLiteral("boss@corp.example"), QStringLiteral("Re: 周报"), t.addSecs(5100),
              QStringLiteral("Thanks, see you on Monday.")),
         true, QStringLiteral("Re: 周报")},
        {"clean-kept", cleanKept, true, QStringLiteral("项目进度")},
        {"clean-gone", cleanGone, false, QStringLiteral("会议通知")},
        {"fffd-kept", fffdKept, true, QStringLiteral("项目进度")},
        {"fffd-gone", fffdGone, false, QStringLiteral("会议通知")},
        // What the mail client keeps for raw Big5 it cannot read: one
        // replacement for each character.
        {"feed-kept",
         feedKept,
         true,
         QStringLiteral("今日天氣~~股市行情~~"),
         {},
         QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD~~\uFFFD\uFFFD\uFFFD\uFFFD~~")},
        {"feed-gone", feedGone, false, QStringLiteral("焦點快訊~~國際財經~~")},
        {"latin-kept",
         latinKept,
         true,
         QStringLiteral("年度报告"),
         {},
         QString::fromLatin1(QByteArray::fromHex("c4eab6c8b1a8b8e6"))},
        {"latin-gone", latinGone, false, QStringLiteral("季度报告")},
        {"encoded-kept", encodedKept, true, QStringLiteral("进度报告"), {}, QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD")},
        {"encoded-gone", encodedGone, false, QStringLiteral("会议通知")},
        {"twin-one", twinOne, true, QStringLiteral("Notice")},
        {"twin-two", twinTwo, true, QStringLiteral("Notice")},
        {"junk",
         junk,
         true,
         QStringLiteral("Offer"),
         QStringLiteral("小吳 <wu@example.tw>, 小陳 <chen@example.tw>"),
         {},
         QStringLiteral("Junk")},
        {"capital", mail(1016, QStringLiteral("Õsa@Example.se"), QStringLiteral("Tack"), t.addSecs(420)), true,
         QStringLiteral("Tack")},
        // Written by an earlier version, which did not quote a name holding
        // a "<".
        {"bracket-in-name",
         mail(1017, QStringLiteral("karen_duarte@mail.example"), QStringLiteral("Hello"), t.addSecs(480)),
         true,
         QStringLiteral("Hello"),
         QStringLiteral("<Karen Duarte <karen_duarte@mail.example>"),
         {},
         QStringLiteral("Junk")},
    };
    ASSERT_EQ(Fixtures::rfc822Message(cleanKept).size(), Fixtures::rfc822Message(cleanGone).size());
    ASSERT_EQ(Fixtures::rfc822Message(fffdKept).size(), Fixtures::rfc822Message(fffdGone).size());
    ASSERT_EQ(Fixtures::rfc822Message(feedKept).size(), Fixtures::rfc822Message(feedGone).size());
    ASSERT_EQ(Fixtures::rfc822Message(latinKept).size(), Fixtures::rfc822Message(latinGone).size());
    ASSERT_EQ(Fixtures::rfc822Message(encodedKept).size(), Fixtures::rfc822Message(encodedGone).size());

    QTemporaryDir home;
    QTemporaryDir archive;
    ASSERT_TRUE(home.isValid() && archive.isValid());
    ASSERT_TRUE(QDir(archive.path()).mkpath(QStringLiteral("2024")));
    Fixtures::MailStoreBuilder builder(home.path());
    builder.withoutMessageIdHeaderColumn().account(account);
    QList<ArchivedEntry> entries;
    OriginalPresence::Statuses expected;
    for (const Archived& a : archived) {
        if (a.kept)
            builder.mailbox(a.mailbox).message(a.message);
        const QByteArray copy = Fixtures::rfc822Message(a.message);
        const QString relativePath = QStringLiteral("2024/") + QString::fromLatin1(a.key) + QStringLiteral(".eml");
        QFile file(archive.path() + u'/' + relativePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(copy);
        file.close();
        ArchivedEntry e = entry(archive.path(), QString::fromLatin1(a.key), std::nullopt);
        e.record.emlRelativePath = relativePath;
        e.record.sender = a.recordSender.isEmpty() ? a.message.from.address : a.recordSender;
        e.record.subject = a.recordSubject;
        e.record.date = a.message.date;
        e.record.sizeBytes = copy.size();
        entries << e;
        expected.insert(e.id(), a.kept ? Status::present : Status::missing);
    }
    const Fixtures::BuiltMailStore store = builder.build();
    for (const Archived& a : archived) {
        if (a.indexSubject)
            Fixtures::changeIndex(store.envelopeIndex,
                                  QStringLiteral("UPDATE subjects SET subject = '%1' WHERE ROWID = "
                                                 "(SELECT subject FROM messages WHERE ROWID = %2);")
                                      .arg(*a.indexSubject, QString::number(*a.message.rowId)));
    }
    const std::unique_ptr<OriginalPresence::Source> source = OriginalPresence::makeMailStoreSource();
    // With the kept mail archived too, and with only the deleted originals
    // archived: a kept neighbour is not evidence either way.
    for (const bool keptArchived : {true, false}) {
        SCOPED_TRACE(keptArchived ? "kept mail archived" : "kept mail not archived");
        QList<ArchivedEntry> asked;
        for (const ArchivedEntry& e : entries) {
            if (keptArchived || expected.value(e.id()) == Status::missing)
                asked << e;
        }
        const OriginalPresence::Outcome outcome
            = OriginalPresence::check(*source, store.mailRoot, OriginalPresence::inputs(asked, {}));
        EXPECT_EQ(outcome.roads, unsigned(OriginalPresence::Road::content));
        for (const ArchivedEntry& e : asked) {
            SCOPED_TRACE(e.record.id.toStdString());
            EXPECT_EQ(outcome.statuses.value(e.id()), expected.value(e.id()));
        }
    }
}
