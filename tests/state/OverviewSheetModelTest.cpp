/*
 * Checks the three-level tree model (years, folders, single mails) that presents one account's
 * archived mail. A shared fixture builds entries into a group, fills in presence results, year
 * stats and gates, and derives the figures from those inputs. Each test then builds a model on the
 * group, hands it the state through setState, and reads rows and role texts back through model
 * indexes. Since the figures are computed outside the model, a test that alters the inputs has to
 * compute them again before setState.
 */
#include "state/overview/OverviewSheetModel.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

using namespace ArchivedOverview;
using Presence = ArchivedOriginalPresenceStatus;
using Kind = OverviewSheetModel::Kind;

namespace {

// The expected texts contain Chinese, so literals are decoded as UTF-8 before they are compared
// with the model's strings.
QString S(const char* text)
{
    return QString::fromUtf8(text);
}

// Builds an entry whose id doubles as its subject. The date is noon UTC on the given day of June,
// so day sets the order within a year. A null messageID leaves the message identifier unset, which
// the tests use for mail that can't be opened in the mail client.
ArchivedEntry mail(const char* id, const char* mailbox, int year, const char* messageID = nullptr, int day = 1)
{
    ArchivedEntry entry;
    entry.record.id = S(id);
    entry.record.accountName = S("Work");
    entry.record.accountIdentifier = S("imap://W");
    entry.record.mailbox = S(mailbox);
    entry.record.date = QDateTime(QDate(year, 6, day), QTime(12, 0), Qt::UTC);
    entry.record.subject = S(id);
    entry.record.sender = S("li@example.cn");
    entry.record.sizeBytes = 1024;
    if (messageID)
        entry.record.messageIdentifier = S(messageID);
    entry.locationRootPath = S("/archive");
    return entry;
}

// Takes pairs of year and message count. The prefix is the same string as the accountIdentifier
// that mail() sets, and the same one the tests use as key for the per-account year counts.
AccountYearStatGroup stats(QList<std::pair<int, int>> years)
{
    AccountYearStatGroup group;
    group.accountPrefix = S("imap://W");
    for (const auto& [year, count] : years)
        group.years.append(YearStat{.year = year, .messageCount = count});
    return group;
}

// The state is held apart from the group, so a test can change gates, presence or inputs before it
// passes the state to a model.
struct Sheet {
    Group group;
    OverviewSheetModel::State state;
};

// 2021: INBOX with two originals still in the mail client (one with a
// Message-ID), Sent with one deleted; 2019: 25 present originals in one folder.
Sheet workSheet()
{
    QList<ArchivedEntry> entries{mail("a", "INBOX", 2021, "<a@example.cn>"), mail("b", "INBOX", 2021, nullptr, 2),
                                 mail("c", "Sent Messages", 2021)};
    // Ids run from old0 to old24 and days from 1 to 25, which all exist in June. The count has to
    // stay above 20 for the test that expects no listing in this folder. The temporary byte array
    // lives until the call ends, and mail() copies its text.
    for (int i = 0; i < 25; ++i)
        entries.append(mail(QByteArray("old").append(QByteArray::number(i)).constData(), "INBOX", 2019, nullptr, 1 + i));
    Sheet sheet;
    const QList<Group> groups = buildGroups(entries, {}, {});
    // The entries share one account, so the first group is the one under test.
    sheet.group = groups.first();
    // Presence is keyed by the entry's own id(), not by record.id; only "c" is marked as deleted.
    for (const ArchivedEntry& e : entries)
        sheet.state.presence.insert(e.id(), e.record.id == S("c") ? Presence::missing : Presence::present);
    // Presence is stored twice: this copy feeds computeFigures below and so must be set before it,
    // while state.presence decides which originals the model lists.
    sheet.state.inputs.presenceByEntryID = sheet.state.presence;
    sheet.state.inputs.mailAccountYearStats = {stats({{2021, 3}, {2019, 25}})};
    // Only 2019 has an unbacked count, which is why that year is expected to show 待归档 while 2021
    // shows 可清理.
    sheet.state.inputs.unbackedAccountYearStats = {stats({{2019, 4}})};
    sheet.state.figures = computeFigures(groups, sheet.state.inputs);
    sheet.state.gates = {true, false, false};
    return sheet;
}

// An invalid index or a role without a value yields an empty string, so a wrong lookup shows up as
// a failed comparison instead of a crash.
QString roleText(const QModelIndex& index, int role)
{
    return index.data(role).toString();
}

TEST(OverviewSheetModel, YearsHoldFoldersAndFoldersTheirOriginalsInTheMailClient)
{
    Sheet sheet = workSheet();
    OverviewSheetModel model(sheet.group);
    // Attached before setState so that it also watches the rows change; in Fatal mode an
    // inconsistent model aborts the run.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Before any figures: the years and folders, no originals yet, all checking.
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.rowCount(model.index(0, 0, model.index(0, 0))), 0);
    model.setState(sheet.state);

    // These indexes are fetched after setState because a plain QModelIndex is not kept up to date
    // when the model changes.
    const QModelIndex y2021 = model.index(0, 0);
    const QModelIndex y2019 = model.index(1, 0);
    EXPECT_EQ(model.kindOf(y2021), Kind::year);
    EXPECT_EQ(roleText(y2021, Qt::DisplayRole), S("2021 年"));
    EXPECT_EQ(roleText(y2021, OverviewSheetModel::SubtitleRole), S("2 个文件夹"));
    EXPECT_EQ(roleText(y2021, OverviewSheetModel::CountRole), S("3 封"));
    EXPECT_EQ(roleText(y2021, OverviewSheetModel::KeyRole), S("mail-account:work#2021"));
    EXPECT_EQ(model.yearIndex(S("mail-account:work#2019")), y2019);
    EXPECT_FALSE(model.yearIndex(S("mail-account:work#1999")).isValid());

    // ASSERT stops the test here on a wrong folder count, so the lookups below don't run on
    // invalid indexes.
    ASSERT_EQ(model.rowCount(y2021), 2);
    const QModelIndex inbox = model.index(0, 0, y2021);
    const QModelIndex sent = model.index(1, 0, y2021);
    EXPECT_EQ(model.kindOf(inbox), Kind::folder);
    EXPECT_EQ(model.parent(inbox), y2021);
    EXPECT_EQ(roleText(inbox, Qt::DisplayRole), S("收件箱"));
    // The key keeps the raw mailbox name INBOX, while the displayed name is the translated one.
    EXPECT_EQ(roleText(inbox, OverviewSheetModel::KeyRole), S("imap://W#INBOX#2021"));
    EXPECT_EQ(roleText(inbox, OverviewSheetModel::StatusTitleRole), S("可清理"));
    EXPECT_EQ(roleText(inbox, OverviewSheetModel::StatusToneRole), S("green"));
    EXPECT_EQ(roleText(inbox, OverviewSheetModel::PresenceTextRole), S("2 在 Mail"));
    EXPECT_EQ(roleText(sent, OverviewSheetModel::StatusTitleRole), S("已清理"));
    EXPECT_EQ(roleText(sent, OverviewSheetModel::PresenceTextRole), S("0 在 Mail · 1 已删"));
    // The year shows its folders' first status in the order of precedence.
    EXPECT_EQ(roleText(y2021, OverviewSheetModel::StatusTitleRole), S("可清理"));
    EXPECT_EQ(roleText(y2019, OverviewSheetModel::StatusTitleRole), S("待归档"));

    // Originals still in the mail client, newest first; a deleted one is not listed.
    ASSERT_EQ(model.rowCount(inbox), 2);
    EXPECT_EQ(model.rowCount(sent), 0);
    const QModelIndex newest = model.index(0, 0, inbox);
    EXPECT_EQ(model.kindOf(newest), Kind::mail);
    EXPECT_EQ(model.parent(newest), inbox);
    EXPECT_EQ(model.entryAt(newest)->record.id, S("b"));
    // Only mail rows carry an entry; for a folder the result is null, so callers must check it.
    EXPECT_EQ(model.entryAt(inbox), nullptr);
    EXPECT_EQ(roleText(newest, OverviewSheetModel::SubtitleRole), S("li@example.cn"));
    EXPECT_EQ(roleText(newest, OverviewSheetModel::SizeRole), S("1 KB"));
    // Only an original with a Message-ID can be opened in the mail client.
    EXPECT_FALSE(newest.data(OverviewSheetModel::CanOpenInMailRole).toBool());
    EXPECT_EQ(roleText(newest, OverviewSheetModel::OriginalTitleRole), S("在 Mail"));
    EXPECT_TRUE(model.index(1, 0, inbox).data(OverviewSheetModel::CanOpenInMailRole).toBool());
    // More than 20 originals in a folder: none are listed.
    EXPECT_EQ(model.rowCount(model.index(0, 0, y2019)), 0);
}

TEST(OverviewSheetModel, TheGatesDecideWhatTheChipsSay)
{
    struct Case {
        const char* name;
        Gates gates;
        std::optional<QString> failure;
        const char* status;
        const char* presence;
        const char* help;
    };
    // Both chips are covered because they don't follow the gates alike: with the first flag false
    // the status reads 检查中, yet the presence text still gives its count. A failure message becomes
    // the help text, with a fixed sentence in its place when there is none.
    const Case cases[] = {
        {"scan data not ready", {false, false, false}, std::nullopt, "检查中", "2 在 Mail", nullptr},
        {"presence check under way", {true, true, false}, std::nullopt, "检查中", "检查中", "正在对照 Mail 中的原件状态"},
        {"no presence result", {true, false, true}, S("读取失败"), "未检查", "未检查", "读取失败"},
        {"no presence result, no reason", {true, false, true}, std::nullopt, "未检查", "未检查", "未读取 Mail 状态"},
        {"ready", {true, false, false}, std::nullopt, "可清理", "2 在 Mail", "已归档，但 Mail 里还找得到这些原件。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sheet sheet = workSheet();
        // The figures stay as the fixture computed them, so differences between the cases come
        // from the gates and the failure message alone.
        sheet.state.gates = c.gates;
        sheet.state.failureMessage = c.failure;
        OverviewSheetModel model(sheet.group);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setState(sheet.state);
        const QModelIndex inbox = model.index(0, 0, model.index(0, 0));
        EXPECT_EQ(roleText(inbox, OverviewSheetModel::StatusTitleRole), S(c.status));
        EXPECT_EQ(roleText(inbox, OverviewSheetModel::PresenceTextRole), S(c.presence));
        // A null help means the case makes no claim about the help text.
        if (c.help) {
            EXPECT_EQ(roleText(inbox, OverviewSheetModel::PresenceHelpRole), S(c.help));
        }
    }
}

// A year and its folders held by mail not on this machine in full: their
// chips name it as every other text does, by what it is.
TEST(OverviewSheetModel, TheChipsOfHeldRowsNameTheMailThatHoldsThem)
{
    struct Case {
        const char* name;
        qint64 undownloaded;
        qint64 partial;
        const char* status;
    };
    // The undownloaded count includes the partial one. With 2 and 2 nothing is left that is only
    // on the server, so the partial wording shows; with 3 and 1, two are left and the server
    // wording wins.
    const Case cases[] = {
        {"only on the server", 3, 0, "只在服务器上"},
        {"downloaded in part", 2, 2, "只下载了一部分"},
        {"both", 3, 1, "只在服务器上"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sheet sheet = workSheet();
        sheet.state.inputs.undownloadedYearCountsByAccount[S("imap://W")][2021] = c.undownloaded;
        sheet.state.inputs.partialYearCountsByAccount[S("imap://W")][2021] = c.partial;
        // The fixture's figures predate the counts just set, so they are computed again; otherwise
        // the model would show the old status.
        sheet.state.figures = computeFigures({sheet.group}, sheet.state.inputs);
        OverviewSheetModel model(sheet.group);
        model.setState(sheet.state);
        const QModelIndex y2021 = model.index(0, 0);
        const QModelIndex inbox = model.index(0, 0, y2021);
        EXPECT_EQ(roleText(y2021, OverviewSheetModel::StatusTitleRole), S(c.status));
        EXPECT_EQ(roleText(inbox, OverviewSheetModel::StatusTitleRole), S(c.status));
    }
}

TEST(OverviewSheetModel, NewPresenceResultsChangeTheListedOriginals)
{
    Sheet sheet = workSheet();
    OverviewSheetModel model(sheet.group);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setState(sheet.state);
    // Looks the folder up anew on each call, so the count never relies on an index taken before a
    // setState.
    const auto inboxRows = [&] { return model.rowCount(model.index(0, 0, model.index(0, 0))); };
    ASSERT_EQ(inboxRows(), 2);
    // The newest original was deleted in the mail client since.
    for (auto it = sheet.state.presence.begin(); it != sheet.state.presence.end(); ++it)
        if (it.key().endsWith(S("\x01") + S("b")))
            it.value() = Presence::missing;
    // Only state.presence was changed, not the inputs or figures, so the shorter list must come
    // from that map. The key suffix above is joined from two literals because "\x01b" would be
    // read as a single hex escape.
    model.setState(sheet.state);
    ASSERT_EQ(inboxRows(), 1);
    EXPECT_EQ(model.entryAt(model.index(0, 0, model.index(0, 0, model.index(0, 0))))->record.id, S("a"));
}

} // namespace

// A year held back by messages downloaded in part offers their listing, from
// the accounts that hold them; one held by anything else, or not judged yet,
// does not; the chips name each group of mail not downloaded in full apart.
TEST(OverviewSheetModel, AYearHeldByMessagesDownloadedInPartOffersTheirListing)
{
    // Again the partial count is part of the undownloaded one: 3 and 2 read as 1 only on the
    // server plus 2 in part. That single server-only message does not stop the year from offering
    // its accounts, but a year with no partial mail offers none, and neither does one still being
    // checked.
    const struct {
        const char* name;
        qint64 undownloaded;
        qint64 partial;
        Gates gates;
        QStringList accounts;
        const char* presence;
    } cases[] = {
        {"in part",
         3,
         2,
         {true, false, false},
         {S("imap://W")},
         "2 在 Mail · 1 只在服务器上·删会丢 · 2 只下载了一部分·删会丢"},
        {"only on the server", 3, 0, {true, false, false}, {}, "2 在 Mail · 3 只在服务器上·删会丢"},
        {"in part, still checking",
         3,
         2,
         {false, false, false},
         {},
         "2 在 Mail · 1 只在服务器上·删会丢 · 2 只下载了一部分·删会丢"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sheet sheet = workSheet();
        sheet.state.inputs.undownloadedYearCountsByAccount = {{S("imap://W"), {{2021, c.undownloaded}}}};
        sheet.state.inputs.partialYearCountsByAccount = {{S("imap://W"), {{2021, c.partial}}}};
        sheet.state.figures = computeFigures({sheet.group}, sheet.state.inputs);
        sheet.state.gates = c.gates;
        OverviewSheetModel model(sheet.group);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setState(sheet.state);
        const QModelIndex y2021 = model.index(0, 0);
        EXPECT_EQ(y2021.data(OverviewSheetModel::PartialAccountsRole).toStringList(), c.accounts);
        // 2019 has no undownloaded or partial counts, so it must offer no accounts even when 2021
        // does.
        EXPECT_TRUE(model.index(1, 0).data(OverviewSheetModel::PartialAccountsRole).toStringList().isEmpty());
        if (c.gates.ready) {
            EXPECT_EQ(roleText(model.index(0, 0, y2021), OverviewSheetModel::PresenceTextRole), S(c.presence));
        }
    }
}
