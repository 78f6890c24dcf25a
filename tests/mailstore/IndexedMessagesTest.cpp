/*
 * Checks the way from the mail index to the messages a scan works on: the query run through the
 * sqlite3 shell, the decoding of its JSON rows into candidates, the matching of candidates to
 * files on disk, and the address, mailbox and account names that go with them. Query tests build a
 * real store and alter its index with SQL, or put a fake shell in place to choose output and exit
 * status. Decoder tests feed JSON directly and hold the fast, general, split and following ways of
 * reading to the same rows. An index that cannot be read has to end in a typed error, or in an
 * empty optional where the file lookup finds no index, rather than in a short list that passes for
 * the whole.
 */
#include "mailstore/IndexedMessages.h"

#include "mailstore/IndexAccess.h"
#include "mailstore/IndexQueryRunners.h"
#include "support/FakeSqliteShell.h"
#include "support/MailStoreBuilder.h"
#include "support/ScopedTimeZone.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/stat.h>

using namespace MailDataScanner;

namespace {

const QString account = QStringLiteral("1A2B3C4D-0000-4000-8000-00000000000A");

// Alters the index directly. Each call opens and closes its own connection, so no lock taken here
// is still held when the query under test runs.
void execute(const QString& database, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.toUtf8().constData(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

Fixtures::KitMessage at(const QDateTime& date, const QString& subject)
{
    Fixtures::KitMessage message;
    message.date = date;
    message.subject = subject;
    return message;
}

QStringList subjectsOf(const QList<IndexedMessageCandidate>& candidates)
{
    QStringList subjects;
    for (const IndexedMessageCandidate& candidate : candidates)
        subjects << candidate.subject;
    return subjects;
}

} // namespace

// What the statement reads with each of its clauses, from an index of three
// accounts (one with a quote in its name): the year limit, the accounts, the
// named attachments, the fields of a row, the order newest first, and the
// undated message listed last unless a year limit asks for dates.
TEST(IndexedMessageCandidates, EachClauseReadsTheRowsItNames)
{
    // The year limit follows the local time zone, so the zone is pinned. West of Greenwich the
    // message of 1 January 2021, 00:00 UTC, would otherwise still belong to 2020.
    const Fixtures::ScopedTimeZone zone("UTC");
    QTemporaryDir home;
    const auto mailbox = [](const char* uuid) {
        Fixtures::KitMailbox options;
        options.url = QStringLiteral("imap://%1/INBOX").arg(QLatin1String(uuid));
        return options;
    };
    Fixtures::KitMessage full = at(QDateTime(QDate(2020, 6, 1), QTime(8, 0), Qt::UTC), "Full");
    full.subjectPrefix = "Re: ";
    full.from = {"Sender Name", "sender@example.com"};
    full.to = {{"Ann", "ann@example.com"}, {"", "bob@example.com"}};
    full.messageIdHeader = "<full@example.com>";
    full.size = 4321;
    full.attachments = {Fixtures::KitAttachment {}, Fixtures::KitAttachment {.name = "b.doc"}};
    // Display, received and sent date are set to 0, NULL and -1, so no usable date is left to fall
    // back on.
    Fixtures::KitMessage undated = at(QDateTime(QDate(2019, 1, 1), QTime(0, 0), Qt::UTC), "Undated");
    undated.displayDate = 0;
    undated.dateReceived = Fixtures::kNullDate;
    undated.dateSent = -1;
    const auto store = Fixtures::MailStoreBuilder(home.path())
                           .account("AB'CD")
                           .mailbox("INBOX", mailbox("AB'CD"))
                           .message(full)
                           .message(at(QDateTime(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC), "Next year"))
                           .message(undated)
                           .account("EF")
                           .mailbox("INBOX", mailbox("EF"))
                           .message(at(QDateTime(QDate(2019, 5, 1), QTime(9, 0), Qt::UTC), "Other account"))
                           .account("GH")
                           .mailbox("INBOX", mailbox("GH"))
                           .message(at(QDateTime(QDate(2018, 5, 1), QTime(9, 0), Qt::UTC), "Not chosen"))
                           .build();
    // Put into the SQL unescaped, the quote in the first account would end the text early and
    // break the statement.
    const QList<QString> chosen {"imap://AB'CD", "imap://EF"};

    struct Case {
        const char* name;
        std::optional<int> maximumYear;
        QList<QString> accounts;
        bool requireAttachments;
        QStringList subjects;
    };
    // By date the order is January 2021, June 2020, May 2019, May 2018, then the undated one. The
    // limit of 2020 drops the first and the last, the account list drops the message of GH, and
    // both together leave two.
    const Case cases[] = {
        {"everything", std::nullopt, {}, false, {"Next year", "Re: Full", "Other account", "Not chosen", "Undated"}},
        {"the year limit", 2020, {}, false, {"Re: Full", "Other account", "Not chosen"}},
        {"the accounts", std::nullopt, chosen, false, {"Next year", "Re: Full", "Other account", "Undated"}},
        {"the year limit and the accounts", 2020, chosen, false, {"Re: Full", "Other account"}},
        {"named attachments", std::nullopt, {}, true, {"Re: Full"}},
        {"a year before every message", 2017, {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(subjectsOf(indexedMessageCandidates(store.mailRoot, c.maximumYear, c.requireAttachments, c.accounts)),
                  c.subjects);
    }

    const QList<IndexedMessageCandidate> rows = indexedMessageCandidates(store.mailRoot, 2020, true, chosen);
    ASSERT_EQ(rows.size(), 1);
    const IndexedMessageCandidate& row = rows.first();
    EXPECT_EQ(row.mailboxURL, "imap://AB'CD/INBOX");
    EXPECT_EQ(row.attachmentNames, (QStringList {"report.pdf", "b.doc"}));
    EXPECT_EQ(row.senderName, "Sender Name");
    EXPECT_EQ(row.senderAddress, "sender@example.com");
    EXPECT_EQ(row.recipients, "Ann <ann@example.com>, bob@example.com");
    EXPECT_EQ(row.timestamp, QDateTime(QDate(2020, 6, 1), QTime(8, 0), Qt::UTC).toSecsSinceEpoch());
    EXPECT_EQ(row.size, 4321);
    EXPECT_EQ(row.messageIDHeader, "<full@example.com>");
    EXPECT_EQ(indexedMessageCandidates(store.mailRoot, std::nullopt, false, {}).last().timestamp, 0);
}

// Whatever stands where a date should and is none (nothing, 0, a negative
// number, a fraction of the first second, a text, a blob, an infinity, a
// date after year 9999), the message is listed, undated and last; a year
// limit leaves it out, as the folder walk does.
TEST(IndexedMessageCandidates, AnUndatedMessageIsListedUnlessAYearLimitIsSet)
{
    const Fixtures::ScopedTimeZone zone("UTC");
    // Each entry is SQL that goes into the UPDATE as it stands, and is also the subject by which
    // its message is found again. 1e999 is too large for a double and becomes infinity in SQLite;
    // 253402300800 is 10000-01-01 00:00:00 UTC, the first second after year 9999.
    const char* const undated[] = {"NULL", "0", "-5", "0.5", "'yesterday'", "x'00ff'", "1e999", "253402300800"};
    QTemporaryDir home;
    Fixtures::MailStoreBuilder builder(home.path());
    builder.account(account).mailbox("INBOX");
    for (const char* date : undated) {
        Fixtures::KitMessage message = at(QDateTime(QDate(2020, 6, 1), QTime(8, 0), Qt::UTC), date);
        message.dateReceived = Fixtures::kNullDate;
        message.dateSent = Fixtures::kNullDate;
        builder.message(message);
    }
    builder.message(at(QDateTime(QDate(2019, 6, 1), QTime(8, 0), Qt::UTC), "dated"));
    const auto store = builder.build();
    // The date is inserted as SQL, but in the comparison with the subject its quotes are doubled,
    // so 'yesterday' is searched for with its quotes as part of the text. The bytes from toUtf8()
    // live until execute returns, which keeps the pointer from constData() good for the call.
    for (const char* date : undated)
        execute(store.envelopeIndex,
                QStringLiteral("UPDATE messages SET display_date = %1 WHERE subject = "
                               "(SELECT ROWID FROM subjects WHERE subject = '%2');")
                    .arg(QLatin1String(date), QString(QLatin1String(date)).replace("'", "''"))
                    .toUtf8()
                    .constData());

    const QList<IndexedMessageCandidate> all = indexedMessageCandidates(store.mailRoot, std::nullopt, false, {});
    ASSERT_EQ(all.size(), qsizetype(std::size(undated)) + 1);
    EXPECT_EQ(all.first().subject, "dated");
    for (qsizetype i = 1; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].subject.toStdString());
        EXPECT_EQ(all[i].timestamp, 0);
    }
    // 2030 lies after the dates the messages were built with, and still only the dated one is
    // left: a limit needs a date to compare.
    EXPECT_EQ(subjectsOf(indexedMessageCandidates(store.mailRoot, 2030, false, {})), QStringList {"dated"});
}

TEST(IndexedMessageCandidates, ShellGetsReadOnlyJsonRunWithTheYearCutOff)
{
    const Fixtures::ScopedTimeZone zone("UTC");
    QTemporaryDir home;
    const auto store = Fixtures::MailStoreBuilder(home.path()).account(account).mailbox("INBOX").message({}).build();
    Fixtures::FakeSqliteShell shell({.standardOutput = "[]"});
    EXPECT_TRUE(indexedMessageCandidates(store.mailRoot, 2020, false, {"imap://" + account}).isEmpty());

    const QList<QStringList> runs = shell.recordedArguments();
    ASSERT_FALSE(runs.isEmpty());
    const QStringList& query = runs.last();
    // ASSERT, since the SQL text is read below as query[7]. The arguments before it are pinned in
    // order, options first and database path last. The 3750 ms wait for a lock stays under 5000
    // ms, the shortest deadline the query gets by the size of the store.
    ASSERT_EQ(query.size(), 8);
    // The shell waits out a short lock within the query's deadline and reads the index through a map.
    EXPECT_EQ(
        query.mid(0, 7),
        (QStringList {"-readonly", "-cmd", ".timeout 3750", "-mmap", "1073741824", "-json", store.envelopeIndex}));
    // The last second of 2020 in UTC: 1609459199.
    EXPECT_TRUE(query[7].contains("1609459199")) << qPrintable(query[7]);
    EXPECT_TRUE(query[7].contains("mb.url LIKE '%" + account + "%'"));
}

// The year limit is the user's calendar year: New Year's midnight in the
// local time zone, wherever UTC's falls.
TEST(IndexedMessageCandidates, YearLimitBoundaryIsLocalMidnight)
{
    struct Case {
        const char* zone;
        int offsetHours; // east of UTC at New Year
    };
    const Case cases[] = {{"UTC", 0}, {"Asia/Shanghai", 8}, {"America/New_York", -5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        const Fixtures::ScopedTimeZone zone(c.zone);
        QTemporaryDir home;
        // Local midnight worked out in UTC: 16:00 on 31 December 2020 for Shanghai, 05:00 on 1
        // January 2021 for New York. A limit set at UTC's midnight would wrongly let in Shanghai's
        // "new year" and leave out New York's "last second". The two messages are one second
        // apart, which pins the limit exactly.
        const QDateTime newYear = QDateTime(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC).addSecs(-3600 * c.offsetHours);
        const auto store = Fixtures::MailStoreBuilder(home.path())
                               .account(account)
                               .mailbox("INBOX")
                               .message(at(newYear.addSecs(-1), "last second"))
                               .message(at(newYear, "new year"))
                               .build();
        EXPECT_EQ(subjectsOf(indexedMessageCandidates(store.mailRoot, 2020, false, {})), QStringList {"last second"});
        EXPECT_EQ(subjectsOf(indexedMessageCandidates(store.mailRoot, std::nullopt, false, {})),
                  (QStringList {"new year", "last second"}));
    }
}

TEST(IndexedMessageCandidates, RecipientsComeInPositionOrder)
{
    QTemporaryDir home;
    Fixtures::KitMessage message;
    message.to = {{"", "first@example.com"}, {"Second", "second@example.com"}, {"", "third@example.com"}};
    const auto store = Fixtures::MailStoreBuilder(home.path()).account(account).mailbox("INBOX").message(message).build();
    // Positions against the order the rows were written in: the list follows
    // the positions, not the table order.
    execute(store.envelopeIndex, "UPDATE recipients SET position = 10 - position;");

    const QList<IndexedMessageCandidate> candidates = indexedMessageCandidates(store.mailRoot, std::nullopt, false, {});
    ASSERT_EQ(candidates.size(), 1);
    EXPECT_EQ(candidates.first().recipients, "third@example.com, Second <second@example.com>, first@example.com");
}

// A query that named a column the index does not have would be refused by SQLite as a whole. The
// row has to come all the same, with an empty header.
TEST(IndexedMessageCandidates, IndexWithoutHeaderColumnGivesEmptyMessageIds)
{
    QTemporaryDir home;
    const auto store = Fixtures::MailStoreBuilder(home.path())
                           .withoutMessageIdHeaderColumn()
                           .account(account)
                           .mailbox("INBOX")
                           .message({})
                           .build();
    const QList<IndexedMessageCandidate> candidates = indexedMessageCandidates(store.mailRoot, std::nullopt, false, {});
    ASSERT_EQ(candidates.size(), 1);
    EXPECT_EQ(candidates.first().messageIDHeader, "");
    EXPECT_EQ(candidates.first().subject, "Hello");
}

// No index file is a store the scan walks; an index that is there without the
// shell to read it is an error that names the program, for the scan and for
// the lookup of its files alike: a walk would find only the messages with
// attachments and pass for the whole store.
TEST(IndexedMessageCandidates, AMissingIndexIsUnavailableAndAMissingShellIsNamed)
{
    QTemporaryDir home;
    const auto store = Fixtures::MailStoreBuilder(home.path()).account(account).mailbox("INBOX").message({}).build();
    {
        Fixtures::MissingSqliteShell missing;
        // Made while the shell is missing, so it carries the same path as the errors it is
        // compared with below.
        const MailIndexQueryError named = MailIndexQueryError::shellMissing(IndexShell::shellPath());
        try {
            indexedMessageCandidates(store.mailRoot, std::nullopt, false, {});
            FAIL() << "expected the missing shell";
        } catch (const MailIndexQueryError& error) {
            EXPECT_EQ(error, named);
        }
        ScanTimingMetrics timing;
        try {
            indexedMessages(store.mailRoot, std::nullopt, {}, timing, Tasks::Control {});
            FAIL() << "expected the missing shell";
        } catch (const MailIndexQueryError& error) {
            EXPECT_EQ(error, named);
        }
    }
    ASSERT_TRUE(QFile::remove(store.envelopeIndex));
    // Both passes expect the same result, so the missing index has to be noticed before the
    // missing shell. Otherwise a store without an index could not be walked on a machine without
    // the shell.
    for (const bool withShell : {true, false}) {
        SCOPED_TRACE(withShell ? "with the shell" : "without the shell");
        std::optional<Fixtures::MissingSqliteShell> missing;
        if (!withShell)
            missing.emplace();
        try {
            indexedMessageCandidates(store.mailRoot, std::nullopt, false, {});
            FAIL() << "expected unavailable";
        } catch (const MailIndexQueryError& error) {
            EXPECT_EQ(error.errorCase(), MailIndexQueryError::Case::unavailable);
        }
        ScanTimingMetrics timing;
        // Where the query throws, the lookup of files gives an empty optional: neither an error
        // nor an empty list, so the caller can tell that there is no index to go by.
        const auto files = indexedMessages(store.mailRoot, std::nullopt, {}, timing, Tasks::Control {});
        ASSERT_FALSE(files.wasStopped());
        EXPECT_FALSE(files->has_value());
    }
}

TEST(IndexedMessageCandidates, ShellFailuresBecomeQueryErrors)
{
    // rows decides which half counts. With a value, the call has to return that many rows and
    // expected is ignored; without one, it has to throw expected. An empty description is not
    // compared.
    struct Case {
        const char* name;
        Fixtures::FakeShellBehaviour behaviour;
        MailIndexQueryError::Case expected;
        QString description;
        std::optional<qsizetype> rows; // when no error
    };
    // No output is a result of no rows when the exit status is 0, and a failure when it is 1. In
    // the last case a row without a numeric rowid is dropped: the second has none and the third
    // has a text, so two of four remain.
    const QList<Case> cases {
        // A lock held past the busy timeout: on the Mac the mail client updating its index.
        {"locked",
         {.standardError = "Error: database is locked\n", .exitStatus = 1},
         MailIndexQueryError::Case::indexLocked,
         MailIndexQueryError::indexLocked().description(),
         {}},
        {"rejected",
         {.standardError = "Error: no such table: messages\n", .exitStatus = 1},
         MailIndexQueryError::Case::queryFailed,
         "读取 Mail 索引失败：Error: no such table: messages",
         {}},
        {"silent failure",
         {.exitStatus = 1},
         MailIndexQueryError::Case::queryFailed,
         "读取 Mail 索引失败，请稍后重试。",
         {}},
        {"not JSON",
         {.standardOutput = "rowid|url\n1|x\n"},
         MailIndexQueryError::Case::unreadableOutput,
         "读取 Mail 索引结果失败，请稍后重试。",
         {}},
        {"array of numbers", {.standardOutput = "[1,2]"}, MailIndexQueryError::Case::unreadableOutput, {}, {}},
        {"object at the top",
         {.standardOutput = R"({"rowid":1})"},
         MailIndexQueryError::Case::unreadableOutput,
         {},
         {}},
        {"no output", {}, {}, {}, 0},
        {"rows", {.standardOutput = R"([{"rowid":1},{"url":"x"},{"rowid":"2"},{"rowid":3}])"}, {}, {}, 2},
    };
    QTemporaryDir home;
    const auto store = Fixtures::MailStoreBuilder(home.path()).account(account).mailbox("INBOX").message({}).build();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Fixtures::FakeSqliteShell shell(test.behaviour);
        try {
            const auto candidates = indexedMessageCandidates(store.mailRoot, std::nullopt, false, {});
            // If an error was due and none came, this ends the test before the next line
            // dereferences an empty optional.
            ASSERT_TRUE(test.rows.has_value()) << "expected an error";
            EXPECT_EQ(candidates.size(), *test.rows);
        } catch (const MailIndexQueryError& error) {
            ASSERT_FALSE(test.rows.has_value()) << error.what();
            EXPECT_EQ(error.errorCase(), test.expected);
            if (!test.description.isEmpty()) {
                EXPECT_EQ(error.description(), test.description);
            }
        }
    }
}

TEST(CandidateRowDecoder, AttachmentNamesSplitAtUnitSeparatorAndCaretUnderscore)
{
    struct Case {
        const char* value;
        QStringList names;
    };
    // ^_ is the caret spelling of the unit separator: 0x1F + 0x40 is 0x5F, the underscore. A name
    // can hold these two characters itself, so they split only between two parts that look like
    // file names: a.pdf^_b.doc is split, report^_draft is not, and in dir.v2/report^_b.doc the dot
    // belongs to the folder. Empty names are dropped, spaces are kept. The first literal is in two
    // parts because \x1f followed by b would be read as one longer escape.
    const QList<Case> cases{
        {"a.pdf\x1f" "b.doc", {"a.pdf", "b.doc"}},
        {"a.pdf^_b.doc", {"a.pdf", "b.doc"}},
        {"report^_draft", {"report^_draft"}},
        {"a.pdf^_", {"a.pdf^_"}},
        {"^_a.pdf", {"^_a.pdf"}},
        {"dir.v2/report^_b.doc", {"dir.v2/report^_b.doc"}},
        {"x.pdf^_y.doc^_z.txt\x1f\x1f w.zip ", {"x.pdf", "y.doc", "z.txt", " w.zip "}},
        {"", {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.value);
        const auto candidate = decodeCandidateRow({{"rowid", 7}, {"attachments", test.value}}, false);
        ASSERT_TRUE(candidate.has_value());
        EXPECT_EQ(candidate->attachmentNames, test.names);
    }
}

TEST(CandidateRowDecoder, FieldsAndDefaults)
{
    const nlohmann::json full = nlohmann::json::parse(R"({"rowid": 42, "url": "imap://U/INBOX", "subject": "Re: 你好",
        "senderName": "张三", "senderAddress": "z@example.cn", "recipients": "a@b.c", "msgDate": 1700000000,
        "msgSize": 5000000000, "messageId": "<id@x>", "attachments": "a.pdf"})");
    const auto candidate = decodeCandidateRow(full, false);
    ASSERT_TRUE(candidate.has_value());
    EXPECT_EQ(*candidate,
        (IndexedMessageCandidate{42, "imap://U/INBOX", {"a.pdf"}, "Re: 你好", "张三", "z@example.cn", "a@b.c",
            1700000000, 5000000000LL, "<id@x>"}));

    struct Case {
        const char* row;
        std::optional<IndexedMessageCandidate> expected;
        bool requireAttachments = false;
    };
    // A row stands or falls by its rowid, while a wrong type elsewhere leaves that field at its
    // default. Fractions are cut off, so 7.9 gives 7 and 12.5 gives 12. A number outside signed 64
    // bits is not used: 1e300 leaves the date at its default, 1e19 as rowid drops the row.
    // 10000000000000000000 still fits an unsigned 64-bit integer and must be refused too. Of two
    // equal keys the last counts. With attachments required, an empty list drops the row.
    const QList<Case> cases{
        {R"({"url": "x"})", std::nullopt},
        {R"({"rowid": "7"})", std::nullopt},
        {R"({"rowid": null})", std::nullopt},
        {R"({"rowid": 7, "subject": 5, "msgDate": null, "msgSize": "12", "url": ["x"], "senderName": {"a": "b"}})",
            IndexedMessageCandidate{.rowID = 7}},
        {R"({"rowid": 7.9, "msgDate": 12.5})", IndexedMessageCandidate{.rowID = 7, .timestamp = 12}},
        {R"({"rowid": 7, "msgDate": 1e300, "msgSize": -1e300})", IndexedMessageCandidate{.rowID = 7}},
        {R"({"rowid": 1e19})", std::nullopt},
        {R"({"rowid": 10000000000000000000})", std::nullopt},
        {R"({"rowid": 7, "subject": "old", "subject": "new"})", IndexedMessageCandidate{.rowID = 7, .subject = "new"}},
        {R"({"rowid": 7, "attachments": ""})", std::nullopt, true},
        {R"({"rowid": 7, "attachments": "a.pdf"})", IndexedMessageCandidate{.rowID = 7, .attachmentNames = {"a.pdf"}},
            true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.row);
        EXPECT_EQ(decodeCandidateRow(nlohmann::json::parse(test.row), test.requireAttachments), test.expected);
    }
}

TEST(CandidateRowDecoder, WholeOutputMustBeAnArrayOfObjects)
{
    // One element that is no object, or an array that is not closed, refuses the whole output,
    // even after good rows. A row that is an object without a usable rowid is only skipped.
    const QList<QByteArray> unreadable{"{}", "[1]", "[{\"rowid\":1}, 2]", "[[]]", "[{\"rowid\":1}", "[\"\xff\"]", "null"};
    for (const QByteArray& output : unreadable) {
        SCOPED_TRACE(output.toStdString());
        EXPECT_THROW(decodeCandidateRows(output), MailIndexQueryError);
    }
    EXPECT_EQ(decodeCandidateRows("[]").size(), 0);
    const auto rows = decodeCandidateRows(R"([{"rowid":3,"url":"imap://U/A"},{"rowid":2,"url":"imap://U/A"}])");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].rowID, 3);
    EXPECT_EQ(rows[1].mailboxURL, "imap://U/A");
}

TEST(IndexedMessages, FilesExistOnDiskUnderTheirBucketFolders)
{
    QTemporaryDir home;
    Fixtures::KitMessage small;
    // The two numbers lie on either side of the first bucket: 999 / 1000 is 0, so that file sits
    // directly under Data, while 1234 / 1000 is 1 and puts the other in folder 1.
    small.rowId = 999;
    Fixtures::KitMessage bucketed;
    bucketed.rowId = 1234;
    bucketed.date = small.date.addDays(-1);
    // The index has rows for this message and the next, but one has no file and the other only a
    // partial one, so neither may be listed.
    Fixtures::KitMessage serverOnly;
    serverOnly.rowId = 1500;
    serverOnly.file = Fixtures::KitFileForm::none;
    Fixtures::KitMessage partial;
    partial.rowId = 1600;
    partial.file = Fixtures::KitFileForm::partial;
    const auto store = Fixtures::MailStoreBuilder(home.path())
                           .account(account)
                           .mailbox("INBOX")
                           .message(small)
                           .message(bucketed)
                           .message(serverOnly)
                           .message(partial)
                           .mailbox("Gone", {.layout = Fixtures::KitMailbox::DataLayout::none})
                           .message({})
                           .build();
    ScanTimingMetrics timing;
    const auto answer = indexedMessages(store.mailRoot, std::nullopt, {}, timing, Tasks::Control{});
    ASSERT_FALSE(answer.wasStopped());
    const std::optional<IndexedMessageFiles>& files = *answer;
    ASSERT_TRUE(files.has_value());
    ASSERT_EQ(files->messageFiles, (QList<QString>{store.messageFiles.value(999), store.messageFiles.value(1234)}));
    EXPECT_TRUE(files->messageFiles[1].endsWith("/1/Messages/1234.emlx"));
    EXPECT_TRUE(files->messageFiles[0].endsWith("/Data/Messages/999.emlx"));
    EXPECT_EQ(files->candidate(files->messageFiles[1])->rowID, 1234);
    EXPECT_EQ((*files)[files->messageFiles[0]], QStringList());
    EXPECT_FALSE(files->candidate("/elsewhere/1.emlx").has_value());
    // Each file points at its row's mailbox URL; the dropped mailbox is listed too.
    ASSERT_EQ(files->mailboxOfFile.size(), 2);
    // messageFiles, mailboxOfFile and candidates run in parallel, and mailboxOfFile holds
    // positions in mailboxURLs. A candidate without a file has to be left out of all three at
    // once, or the files after it would be given another message's mailbox.
    for (qsizetype i = 0; i < files->messageFiles.size(); ++i)
        EXPECT_EQ(files->mailboxURLs.at(files->mailboxOfFile.at(i)), files->candidates.at(i).mailboxURL);
    EXPECT_EQ(files->mailboxURLs.size(), 2);
    // Counts the files found, not the five rows in the index.
    EXPECT_EQ(timing.envelopeIndexedMessages, 2);
}

TEST(IndexedMessages, WhatIsNotARegularFileIsNoMessageFile)
{
    QTemporaryDir home;
    Fixtures::KitMessage first;
    first.rowId = 11;
    Fixtures::KitMessage second;
    second.rowId = 12;
    Fixtures::KitMessage third;
    third.rowId = 13;
    const auto store = Fixtures::MailStoreBuilder(home.path())
                           .account(account)
                           .mailbox("INBOX")
                           .message(first)
                           .message(second)
                           .message(third)
                           .build();
    // Reading what now takes the place of these files would not end: opening a FIFO waits for a
    // writer, and /dev/zero gives bytes without end. The device is reached through a link, so what
    // the link leads to has to be looked at, not only the name.
    const QString fifo = store.messageFiles.value(12);
    ASSERT_TRUE(QFile::remove(fifo));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString device = store.messageFiles.value(13);
    ASSERT_TRUE(QFile::remove(device));
    ASSERT_TRUE(QFile::link("/dev/zero", device));

    ScanTimingMetrics timing;
    const auto answer = indexedMessages(store.mailRoot, std::nullopt, {}, timing, Tasks::Control{});
    ASSERT_FALSE(answer.wasStopped());
    const std::optional<IndexedMessageFiles>& files = *answer;
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(files->messageFiles, QList<QString>{store.messageFiles.value(11)});
}

TEST(IndexedMessageCandidates, ALockIsWaitedOutWithinTheDeadlineAndReportedAsAnUpdateAfterIt)
{
    QTemporaryDir home;
    const auto store = Fixtures::MailStoreBuilder(home.path())
                           .account(account)
                           .mailbox("INBOX")
                           .message(at(QDateTime(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC), "first"))
                           .build();
    {
        SCOPED_TRACE("released after a moment");
        IndexShell::setDeadlineOverride(std::chrono::seconds(20));
        const Fixtures::BriefIndexWriteLock lock(store.envelopeIndex, std::chrono::milliseconds(300));
        QList<IndexedMessageCandidate> rows;
        EXPECT_NO_THROW(rows = indexedMessageCandidates(store.mailRoot, std::nullopt, false, {}));
        EXPECT_EQ(subjectsOf(rows), QStringList{"first"});
    }
    {
        SCOPED_TRACE("held throughout");
        // Here the deadline runs out first, as the lock is held to the end of the block. The error
        // has to name the lock, not a plain failure of the query.
        IndexShell::setDeadlineOverride(std::chrono::milliseconds(600));
        Fixtures::IndexWriteLock lock(store.envelopeIndex);
        try {
            indexedMessageCandidates(store.mailRoot, std::nullopt, false, {});
            // Unlike FAIL, this does not return from the test, so the deadline is still put back
            // below.
            ADD_FAILURE() << "expected an error";
        } catch (const MailIndexQueryError& error) {
            EXPECT_EQ(error.errorCase(), MailIndexQueryError::Case::indexLocked);
        }
    }
    // Set back so that the tests after this one in the same process do not run under the 600 ms
    // deadline.
    IndexShell::setDeadlineOverride(std::chrono::milliseconds(0));
}

TEST(IndexedMessageCandidates, TheDeadlineGrowsWithTheStore)
{
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        std::optional<qint64> rows;
        milliseconds expected;
    };
    // The cases fit a base of 5000 ms plus 40 ms for each thousand messages: 10000 give 5400,
    // 500000 give 25000. The cap of 120000 would be reached at 2875000 messages. An unknown or
    // negative count gets the base alone.
    const Case cases[] = {
        {"size unknown", std::nullopt, milliseconds(5000)},
        {"empty", 0, milliseconds(5000)},
        {"a damaged negative size", -7, milliseconds(5000)},
        {"ten thousand messages", 10000, milliseconds(5400)},
        {"half a million messages", 500000, milliseconds(25000)},
        {"beyond any real store", qint64(1) << 50, milliseconds(120000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scanQueryDeadline(c.rows), c.expected);
    }
}

TEST(IndexedMessageCandidates, ATextThatIsNotUtf8KeepsItsRowWithReplacementCharacters)
{
    QTemporaryDir home;
    const auto store = Fixtures::MailStoreBuilder(home.path())
                           .account(account)
                           .mailbox("INBOX")
                           .message(at(QDateTime(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC), "first"))
                           .message(at(QDateTime(QDate(2024, 2, 1), QTime(8, 0), Qt::UTC), "second"))
                           .build();
    // The index keeps whatever bytes a text column was given.
    execute(store.envelopeIndex, "UPDATE subjects SET subject = CAST(X'41FF42C328' AS TEXT) WHERE subject = 'first';");
    // The bytes are 41 FF 42 C3 28. FF has no place in UTF-8, and C3 opens a two-byte character
    // that 28 does not continue, so each becomes one U+FFFD while A, B and the bracket stay.
    // Refusing the output for one such text would lose the second message as well.
    const QList<IndexedMessageCandidate> rows = indexedMessageCandidates(store.mailRoot, std::nullopt, false, {});
    EXPECT_EQ(subjectsOf(rows), (QStringList{u"A\uFFFDB\uFFFD("_qs, "second"}));
}

TEST(AddressAndMailboxNames, FormattedAddress)
{
    struct Case {
        const char* name;
        const char* address;
        const char* expected;
    };
    // Name and address are trimmed first, so a name of blanks counts as none. A name is quoted
    // when it holds something like an angle bracket, a parenthesis or a quote, and quotes within
    // it get a backslash. A comma alone does not call for quoting: Doe, John stays as it is.
    const Case cases[] {
        {"", "a@b.c", "a@b.c"},
        {"  ", " a@b.c\n", "a@b.c"},
        {"张三", "", "张三"},
        {" 张三 ", "z@example.cn", "张三 <z@example.cn>"},
        {" ", "\t", ""},
        // A name the address list would read as its own structure is quoted.
        {"<Karen Duarte", "karen_duarte@x.com", "\"<Karen Duarte\" <karen_duarte@x.com>"},
        {"Smiley :-(", "s@x.com", "\"Smiley :-(\" <s@x.com>"},
        {"Karen \"KD\" Duarte", "k@x.com", "\"Karen \\\"KD\\\" Duarte\" <k@x.com>"},
        {"Doe, John", "j@x.com", "Doe, John <j@x.com>"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.expected);
        EXPECT_EQ(formattedAddress(test.name, test.address), QString::fromUtf8(test.expected));
    }
}

TEST(AddressAndMailboxNames, MailboxNames)
{
    struct Case {
        const char* url;
        const char* expected;
    };
    // The last part of the path counts, percent-decoded as UTF-8 and without its .mbox ending,
    // which is removed twice where it stands twice. A URL that has no path gives Mail.
    const Case cases[]{
        {"imap://UUID/INBOX", "INBOX"},
        {"imap://UUID/Work/Reports.mbox", "Reports"},
        {"imap://UUID/%E5%B7%A5%E4%BD%9C", "工作"},
        {"imap://UUID/%5BGmail%5D/All%20Mail", "All Mail"},
        {"imap://UUID", "Mail"},
        {"imap://UUID/", "Mail"},
        {"local:///Archive.mbox.mbox/", "Archive"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.url);
        EXPECT_EQ(mailboxName(QString::fromUtf8(test.url)), QString::fromUtf8(test.expected));
    }

    const QString root = "/home/u/Library/Mail";
    // With a root given, the text is a file's path. The innermost .mbox folder names the mailbox,
    // so Reports wins over Work; where there is none, the folder that holds Messages does, as with
    // Loose.
    const Case files[]{
        {"/home/u/Library/Mail/V10/UUID/Work.mbox/Reports.mbox/STORE/Data/1/Messages/1234.emlx", "Reports"},
        {"/home/u/Library/Mail/V10/UUID/INBOX.mbox/Data/Messages/7.emlx", "INBOX"},
        {"/home/u/Library/Mail/V10/Loose/Messages/7.emlx", "Loose"},
        {"/home/u/Library/Mail/Messages/7.emlx", "Mail"},
    };
    for (const Case& test : files) {
        SCOPED_TRACE(test.url);
        EXPECT_EQ(mailboxName(QString::fromUtf8(test.url), root), QString::fromUtf8(test.expected));
    }
}

TEST(AddressAndMailboxNames, AccountInfoMatchesUuidIgnoringCase)
{
    // The result carries the key as the map spells it, in capitals, although the mailbox's URL was
    // lower-cased before the lookup. A caller can therefore use it to look in the map again.
    const QMap<QString, QString> names{{"imap://" + account, "工作邮箱"}, {"imap://OTHER-UUID", "个人"}};
    const auto byMailbox = accountInfoForMailboxURL("imap://" + account.toLower() + "/INBOX", names);
    ASSERT_TRUE(byMailbox.has_value());
    EXPECT_EQ(byMailbox->first, "imap://" + account);
    EXPECT_EQ(byMailbox->second, "工作邮箱");
    EXPECT_FALSE(accountInfoForMailboxURL("imap://SOMEONE-ELSE/INBOX", names).has_value());

    const auto byFile = accountInfo("/h/Library/Mail/V10/" + account + "/INBOX.mbox/Data/Messages/1.emlx", names);
    ASSERT_TRUE(byFile.has_value());
    EXPECT_EQ(byFile->second, "工作邮箱");
    // The UUID must be a whole folder name.
    EXPECT_FALSE(accountInfo("/h/Library/Mail/V10/X" + account + "/INBOX.mbox/1.emlx", names).has_value());
}

TEST(CandidateRowDecoder, EveryJsonSpellingOfARowDecodesAlike)
{
    // The shell's plain form is read by a fast path, escapes, other number
    // forms and nesting by the general one: the rows must not differ.
    const IndexedMessageCandidate expected{.rowID = 9, .mailboxURL = "imap://U/收件箱", .subject = "Re: \"报告\"\n😀/",
        .senderName = "", .timestamp = -3, .size = 9007199254740993LL};
    const QList<QByteArray> spellings{
        R"([{"rowid":9,"url":"imap://U/收件箱","subject":"Re: \"报告\"\n😀/","senderName":null,"msgDate":-3,"msgSize":9007199254740993}])",
        "[ {\n \"rowid\" : 9 ,\t\"url\":\"imap://U/\\u6536\\u4ef6\\u7bb1\", \"subject\":\"Re: \\\"\\u62a5\\u544a\\\"\\u000a\\ud83d\\ude00\\/\","
        " \"senderName\":true, \"msgDate\":-3.0, \"msgSize\":9007199254740993, \"extra\":{\"a\":[1]} } ]\r\n",
        R"([{"rowid":9.0,"url":"imap://U/收件箱","subject":"Re: \"报告\"\n😀/","msgDate":-3e0,"msgSize":9007199254740993,"senderName":[]}])",
    };
    for (const QByteArray& output : spellings) {
        SCOPED_TRACE(output.toStdString());
        const QList<IndexedMessageCandidate> rows = decodeCandidateRows(output);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.first(), expected);
    }

    // Each of these is nearly valid JSON. A fast reader that let one through would make the
    // outcome depend on which reader an output happens to reach.
    const QList<QByteArray> unreadable{
        "[{\"rowid\":1,\"subject\":\"a\x01\"}]",     // raw control character
        "[{\"rowid\":01}]",                          // leading zero
        "[{\"rowid\":1,\"subject\":\"\\x\"}]",       // unknown escape
        "[{\"rowid\":1},]",                          // trailing comma
        "[{\"rowid\":1}] x",                         // text after the array
    };
    for (const QByteArray& output : unreadable) {
        SCOPED_TRACE(output.toStdString());
        EXPECT_THROW(decodeCandidateRows(output), MailIndexQueryError);
    }
}

TEST(CandidateRowDecoder, TheMailClientsMessageNumbersAreReadDirectlyOverTheWhole64BitRange)
{
    // The index's message numbers are 64-bit hashes, most of them 19 digits
    // long: a row holding one must not send the whole output to the general
    // reader. What lies beyond 64 bits still goes there, and both readers
    // give the same rows.
    struct Case {
        // direct tells whether the fast reader takes the output, number what indexMessageID holds
        // in the end. The border is that of signed 64-bit integers: 9223372036854775807 is still
        // read directly, one more goes to the general reader and gives 0.
        const char* spelling;
        bool direct;
        qint64 number;
    };
    const Case cases[] = {
        {"42", true, 42},
        {"1000010126535112312", true, 1000010126535112312LL},
        {"-1000010126535112312", true, -1000010126535112312LL},
        {"9223372036854775807", true, std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", true, std::numeric_limits<qint64>::min()},
        {"9223372036854775808", false, 0},
        {"18446744073709551615", false, 0},
        {"123456789012345678901", false, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.spelling);
        // Left without its closing brace, so that the same beginning can be closed at once or be
        // given one more field first.
        const QByteArray row
            = QByteArray("{\"rowid\":7,\"url\":\"imap://U/INBOX\",\"indexMessageId\":") + test.spelling;
        const QByteArray output = "[" + row + "},\n" + row + "}]\n";
        EXPECT_EQ(candidateRowsReadDirectly(output), test.direct);
        // A fraction elsewhere in the row sends it to the general reader.
        const QByteArray general = "[" + row + ",\"extra\":0.5}]";
        ASSERT_FALSE(candidateRowsReadDirectly(general));
        const QList<IndexedMessageCandidate> read = decodeCandidateRows(output);
        const QList<IndexedMessageCandidate> generallyRead = decodeCandidateRows(general);
        ASSERT_EQ(read.size(), 2);
        ASSERT_EQ(generallyRead.size(), 1);
        EXPECT_EQ(read.first(), generallyRead.first());
        EXPECT_EQ(read.first().indexMessageID, test.number);
    }
}

TEST(CandidateRowDecoder, BytesThatAreNotUtf8BecomeReplacementCharactersOnEveryReader)
{
    // The shell's plain form goes to the fast reader; the surrogate escape
    // sends the second to the general one. Both keep every row.
    const QList<QByteArray> outputs{
        "[{\"rowid\":1,\"subject\":\"a\xff\"},\n{\"rowid\":2,\"subject\":\"\xc3\x28\"}]",
        "[{\"rowid\":1,\"subject\":\"a\xff\"},\n{\"rowid\":2,\"subject\":\"\xc3\x28\",\"url\":\"\\ud83d\\ude00\"}]",
    };
    for (const QByteArray& output : outputs) {
        SCOPED_TRACE(output.toStdString());
        const QList<IndexedMessageCandidate> rows = decodeCandidateRows(output);
        ASSERT_EQ(rows.size(), 2);
        // The bad byte stands right before the closing quote here and before a bracket in the
        // second row. Only that byte is replaced; what follows it must not be swallowed with it.
        EXPECT_EQ(rows[0].subject, u"a\uFFFD"_qs);
        EXPECT_EQ(rows[1].subject, u"\uFFFD("_qs);
    }
    const auto json = IndexShell::jsonObjectRows("[{\"a\":\"x\xff\"}]");
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(QString::fromStdString((*json)[0]["a"].get<std::string>()), u"x\uFFFD"_qs);
}

TEST(CandidateRowDecoder, PiecesReadInParallelGiveTheRowsOfOneReading)
{
    // The shell's layout: one row per line, each line after the first begun
    // by the previous row's comma.
    QList<QByteArray> lines;
    // Once decoded, each subject holds a quote, a comma, a line break and a brace, just like the
    // border between two rows. In the bytes its break is an escape, and JSON allows no raw newline
    // inside a text, so a cut at a real comma, newline and brace cannot fall inside a valid
    // subject.
    for (int i = 0; i < 300; ++i) {
        QByteArray row = "{\"rowid\":" + QByteArray::number(1000 + i) + ",\"url\":\"imap://U/" + QByteArray::number(i % 7)
            + "\",\"subject\":\"主题 " + QByteArray::number(i) + " \\\",\\n{\\\"\",\"senderName\":null,"
            + "\"msgDate\":" + QByteArray::number(1700000000 - i) + ",\"attachments\":\""
            + (i % 3 == 0 ? "a.pdf\\u001fb.doc" : "") + "\"}";
        // This takes the rowid from i = 7, 57, 107, 157, 207 and 257, which leaves 294 of the 300
        // rows.
        if (i % 50 == 7)
            row = "{\"url\":\"imap://U/no-rowid\"}";
        lines.append(row);
    }
    const auto shellOutput = [](const QList<QByteArray>& rows) { return "[" + rows.join(",\n") + "]\n"; };

    struct Case {
        const char* name;
        QByteArray output;
    };
    QList<QByteArray> withFloat = lines;
    withFloat[250] = "{\"rowid\":1250.0,\"url\":\"imap://U/x\"}"; // only the general reader takes it
    QList<QByteArray> withBrokenText = lines;
    withBrokenText[280] = "{\"rowid\":1280,\"subject\":\"\xc3\x28\"}";
    QList<QByteArray> withRawBreak = lines;
    // This row holds a real newline between a comma and a brace, the very sign of a new row, so a
    // cut may fall within it. The output is not valid JSON as a whole, and reading it in pieces
    // must not make it pass.
    withRawBreak[150] = "{\"rowid\":1150,\"subject\":\"a\",\n{\"}";
    const QList<Case> cases{
        {"shell layout", shellOutput(lines)},
        {"a row for the general reader late in the output", shellOutput(withFloat)},
        {"broken UTF-8 late in the output", shellOutput(withBrokenText)},
        {"a line break inside a text", shellOutput(withRawBreak)},
        {"a trailing comma", "[" + lines.join(",\n") + ",\n]"},
        {"no array opened", lines.join(",\n") + "]"},
        {"rows not closed", "[" + lines.join(",\n")},
        {"empty", "[]\n"},
    };
    for (const Case& test : cases) {
        for (const bool requireAttachments : {false, true}) {
            SCOPED_TRACE(std::string(test.name) + (requireAttachments ? ", attachments required" : ""));
            // Reading in one piece gives the reference. It stays empty when that reading throws,
            // and then each number of pieces has to throw too.
            std::optional<QList<IndexedMessageCandidate>> whole;
            try {
                whole = decodeCandidateRows(test.output, requireAttachments, 1);
            } catch (const MailIndexQueryError&) {
            }
            for (const int pieces : {2, 7, 64, 1000}) {
                SCOPED_TRACE(pieces);
                if (whole)
                    EXPECT_EQ(decodeCandidateRows(test.output, requireAttachments, pieces), *whole);
                else
                    EXPECT_THROW(decodeCandidateRows(test.output, requireAttachments, pieces), MailIndexQueryError);
            }
        }
    }
    // The first dropped row is i = 7, so rows[1] and rows[3] are still i = 1 and i = 3. As 3 is
    // divisible by 3, that row has the two attachments, parted by an escaped unit separator.
    const QList<IndexedMessageCandidate> rows = decodeCandidateRows(shellOutput(lines), false, 7);
    ASSERT_EQ(rows.size(), 294);
    EXPECT_EQ(rows[1].subject, QString::fromUtf8("主题 1 \",\n{\""));
    EXPECT_EQ(rows[3].attachmentNames, (QStringList{"a.pdf", "b.doc"}));
    EXPECT_EQ(rows.last().rowID, 1299);
}

TEST(CandidateRowDecoder, FollowingTheOutputAsItArrivesGivesTheRowsOfOneReading)
{
    // Two megabytes of rows in the shell's layout, fed as it might arrive:
    // in bursts that end anywhere, inside texts and escapes included.
    QList<QByteArray> lines;
    for (int i = 0; i < 6000; ++i) {
        // The run of x makes a row about 300 bytes long, so bursts of 4093 bytes end in the middle
        // of rows. The row with i % 4 == 0 has an attachment, which the count of the unfed
        // follower below rests on.
        lines.append("{\"rowid\":" + QByteArray::number(i + 1) + ",\"url\":\"imap://U/" + QByteArray::number(i % 5)
            + "\",\"subject\":\"" + QByteArray(200, 'x') + " 报告 \\\",\\n{\\u00e9\",\"msgDate\":" + QByteArray::number(i)
            + ",\"attachments\":\"" + (i % 4 == 0 ? "a.pdf" : "") + "\"}");
    }
    const auto shellOutput = [](const QList<QByteArray>& rows) { return "[" + rows.join(",\n") + "]\n"; };
    QList<QByteArray> withFloatEarly = lines;
    withFloatEarly[10] = "{\"rowid\":11.0}"; // the first piece fails: the general reader decides
    QList<QByteArray> withBrokenLate = lines;
    withBrokenLate[5990] = "{\"rowid\":5991,}";

    struct Case {
        const char* name;
        QByteArray output;
    };
    const QList<Case> cases{
        {"shell layout", shellOutput(lines)},
        {"a row for the general reader early on", shellOutput(withFloatEarly)},
        {"broken JSON at the end", shellOutput(withBrokenLate)},
    };
    for (const Case& test : cases) {
        for (const qsizetype burst : {qsizetype{4093}, qsizetype{700001}}) {
            SCOPED_TRACE(std::string(test.name) + ", bursts of " + std::to_string(burst));
            std::optional<QList<IndexedMessageCandidate>> whole;
            try {
                whole = decodeCandidateRows(test.output, false, 1);
            } catch (const MailIndexQueryError&) {
            }
            CandidateRowFollower follower(false);
            // Each feed() is given the output from its first byte on, not only what is new, and in
            // a temporary that is gone after the call. The loop stops before the end, so the last
            // bytes reach the follower only through finish(), which gets the complete output.
            for (qsizetype size = burst; size < test.output.size(); size += burst)
                follower.feed(test.output.first(size));
            if (whole) {
                EXPECT_EQ(follower.finish(test.output), *whole);
            } else {
                EXPECT_THROW(follower.finish(test.output), MailIndexQueryError);
            }
        }
    }

    // Nothing fed, or a follower dropped half-way, is fine too.
    CandidateRowFollower unfed(true);
    // With nothing fed, finish() has to do all the work itself. This follower requires
    // attachments, which 6000 / 4 = 1500 of the rows have.
    EXPECT_EQ(unfed.finish(shellOutput(lines)).size(), 1500);
    // Goes out of scope with most of the output fed and finish() not called, so whatever it has
    // under way has to end with it.
    CandidateRowFollower dropped(false);
    dropped.feed(shellOutput(lines).first(1500000));
}
