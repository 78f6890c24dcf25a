// What the space panel and the account sheet show, worked out from the figures.
#include "ui/mainwindow/SpaceReclaimRules.h"

#include <gtest/gtest.h>

using namespace SpaceReclaimRules;

namespace {

// The name is set to the prefix, since these rules are tested by figures and not by names.
// Accounts are not IMAP unless asked for, so a test of the server split must say so.
SpaceAccountUsage usage(const char* prefix, qint64 localBytes, qint64 cloudBytes = 0, bool imap = false,
                        int cloudCount = 0)
{
    SpaceAccountUsage row;
    row.accountPrefix = QString::fromUtf8(prefix);
    row.accountName = row.accountPrefix;
    row.localBytes = localBytes;
    row.cloudOnlyBytes = cloudBytes;
    row.isIMAP = imap;
    row.cloudOnlyCount = cloudCount;
    return row;
}

// Reduces rows to their prefixes in the same order, so one comparison checks both which accounts
// are left and how they are ordered.
QStringList prefixes(const QList<SpaceAccountUsage>& rows)
{
    QStringList result;
    for (const SpaceAccountUsage& row : rows)
        result.append(row.accountPrefix);
    return result;
}

} // namespace

TEST(SpaceReclaimRules, AccountsWithoutBytesOfEitherKindAreNotShown)
{
    // "server" has nothing on this machine but 5 bytes on the server, and that is enough to stay.
    // Only "empty", with zero of both, drops out.
    const QList<SpaceAccountUsage> rows = {usage("a", 10), usage("empty", 0), usage("server", 0, 5),
                                           usage("b", 3)};
    // The order given is kept: the panel never sorts.
    EXPECT_EQ(prefixes(localAccounts(rows)), (QStringList{"a", "server", "b"}));
    EXPECT_TRUE(localAccounts({usage("x", 0), usage("y", 0)}).isEmpty());
}

TEST(SpaceReclaimRules, StorageSegments)
{
    struct Case {
        const char* name;
        QList<SpaceAccountUsage> accounts;
        qint64 total;
        double width;
        // Position is the account's index in the list given, x and width are in points.
        QList<Segment> segments;
    };
    // Each width is the account's share of the total times the full width: 300 of 400 over 400
    // points is 300, and the next starts at 300 + 2 = 302. A share too small to see is raised to 3
    // points. A total of 0 gives no segments, so nothing is divided by it. In the last row each
    // account fills all 50 points, so the second starts at 52 and ends at 102.
    const Case cases[] = {
        {"shares of the width, 2 apart", {usage("a", 300), usage("b", 100)}, 400, 400, {{0, 0, 300}, {1, 302, 100}}},
        {"nothing downloaded: only the track", {usage("a", 0, 50)}, 0, 400, {}},
        // No segment and no spacing, but the position (and so the tint) stays taken.
        {"a server-only account keeps its place", {usage("a", 0, 50), usage("b", 100)}, 100, 200, {{1, 0, 200}}},
        {"a tiny account gets 3 points", {usage("a", 1000000), usage("b", 1)}, 1000001, 100,
         {{0, 0, 100 * (1000000.0 / 1000001.0)}, {1, 100 * (1000000.0 / 1000001.0) + 2, 3}}},
        // The sizes need not add up to the total; the row then runs past the end.
        {"past the end", {usage("a", 100), usage("b", 100)}, 100, 50, {{0, 0, 50}, {1, 52, 50}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Segment> segments = storageSegments(c.accounts, c.total, c.width);
        // Must stop the test on a mismatch, since the loop indexes both lists by the length of the
        // first.
        ASSERT_EQ(segments.size(), c.segments.size());
        for (qsizetype i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].position, c.segments[i].position);
            EXPECT_DOUBLE_EQ(segments[i].x, c.segments[i].x);
            EXPECT_DOUBLE_EQ(segments[i].width, c.segments[i].width);
        }
    }
}

TEST(SpaceReclaimRules, SplitWidths)
{
    struct Case {
        const char* name;
        qint64 local;
        qint64 cloud;
        double width;
        SplitWidths widths;
    };
    // Both parts share the width by bytes, with a floor of 2 points each. The floor is not taken
    // from the other part, so 500 and 0 over 300 points give 300 and 2, together wider than the
    // row. A negative size counts as 0: -5 and 100 over 100 points give 2 and 100.
    const Case cases[] = {
        {"by share", 300, 100, 400, {300, 100}},
        {"nothing on the server still shows 2 points of grey", 500, 0, 300, {300, 2}},
        {"nothing downloaded", 0, 500, 300, {2, 300}},
        {"no bytes at all", 0, 0, 300, {2, 2}},
        {"negative counts as none", -5, 100, 100, {2, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SplitWidths widths = splitWidths(c.local, c.cloud, c.width);
        EXPECT_DOUBLE_EQ(widths.local, c.widths.local);
        EXPECT_DOUBLE_EQ(widths.cloud, c.widths.cloud);
    }
}

TEST(SpaceReclaimRules, OnlyIMAPAccountsWithServerOnlyMailShowTheSplit)
{
    struct Case {
        const char* name;
        SpaceAccountUsage account;
        bool shown;
    };
    // The number of messages decides, not their bytes: three messages of size 0 still show the
    // split. An account that is not IMAP never shows it here, even with 5 bytes and 4 messages on
    // the server.
    const Case cases[] = {
        {"IMAP with server-only mail", usage("a", 10, 5, true, 1), true},
        {"IMAP with server-only mail of no size", usage("a", 10, 0, true, 3), true},
        {"IMAP, all downloaded", usage("a", 10, 0, true, 0), false},
        {"not IMAP, whatever its counts", usage("a", 10, 5, false, 4), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(showsServerSplit(c.account), c.shown);
    }
}

TEST(SpaceReclaimRules, Texts)
{
    struct Case {
        QString text;
        const char* expected;
    };
    // Sizes are decimal, so 1,500,000 bytes are 1.5 MB and 3000 are 3 KB, and zero reads "0 KB".
    // These calls leave out where the mail is and expect the wording for this machine. With no
    // sender selected the size is dropped altogether.
    const Case cases[] = {
        {localSizeText(0), "本机 0 KB"},
        {localSizeText(1500000), "本机 1.5 MB"},
        {downloadedTitle(1500000), "本机已下载 1.5 MB"},
        {cloudOnlyTitle(2000), "只在服务器上 2 KB"},
        {detailSubtitle(1500000), "1.5 MB · 本机可备份"},
        {selectionSummary(0, 0), "未选择"},
        {selectionSummary(2, 3000), "已选 2 个发件人 · 3 KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.text, QString::fromUtf8(c.expected));
    }
}

// On the Mac the panel speaks of this machine; elsewhere the store is a copy
// of a Mac's and the room it names is the Mac's. Mail only on the server
// has one name, in the title; its subtitle does not name it again.
TEST(SpaceReclaimRules, TextsSayWhereTheMailIsOnAndOffTheMac)
{
    struct Case {
        const char* name;
        // The texts are already built when the table is, so this flag must repeat the one passed
        // in each row. It switches on the extra check below and tells apart rows that share a
        // name.
        bool onMac;
        QString text;
        const char* expected;
    };
    // The last argument of the longer subtitle, 59, counts mail downloaded in part. Any such mail
    // limits "都已归档" to what was downloaded in full, on and off the Mac alike. In the note, the
    // count gets its separator, 1,059, and the advice differs: off the Mac the data folder must
    // also be copied over again before a new scan can see the change.
    const Case cases[] = {
        {"heading", true, heading(true), "Apple Mail 占用这台 Mac"},
        {"heading", false, heading(false), "Mac 上的 Apple Mail 占用"},
        {"account size", true, localSizeText(1500000, true), "本机 1.5 MB"},
        {"account size", false, localSizeText(1500000, false), "Mac 上 1.5 MB"},
        {"downloaded", true, downloadedTitle(1500000, true), "本机已下载 1.5 MB"},
        {"downloaded", false, downloadedTitle(1500000, false), "Mac 上已下载 1.5 MB"},
        {"server-only subtitle", true, cloudOnlySubtitle(true), "不占本机 · 不处理"},
        {"server-only subtitle", false, cloudOnlySubtitle(false), "不占 Mac 上的空间 · 不处理"},
        {"sheet subtitle", true, detailSubtitle(1500000, false, true), "1.5 MB · 本机可备份"},
        {"sheet subtitle", false, detailSubtitle(1500000, false, false), "1.5 MB · Mac 上已下载，可备份"},
        {"sheet subtitle, all archived", true, detailSubtitle(1500000, true, true), "1.5 MB · 都已归档"},
        {"sheet subtitle, all archived", false, detailSubtitle(1500000, true, false), "1.5 MB · 都已归档"},
        {"sheet subtitle, mail in part left", true, detailSubtitle(1500000, true, true, 59),
         "1.5 MB · 下载完整的都已归档"},
        {"sheet subtitle, mail in part left", false, detailSubtitle(1500000, true, false, 59),
         "1.5 MB · 下载完整的都已归档"},
        {"sheet footer, all archived", true, allArchivedNote(0, true), "这些邮件都已归档，没有要备份的。"},
        {"sheet footer, all archived", false, allArchivedNote(0, false), "这些邮件都已归档，没有要备份的。"},
        {"sheet footer, mail in part left", true, allArchivedNote(1059, true),
         "下载完整的邮件都已归档。另有 1,059 封只下载了一部分，附件还在服务器上，没有归档："
         "在 Mail 里打开这些邮件，或在账号设置里选择下载全部附件，让 Mail 把它们完整下载，再重新扫描、归档。"},
        {"sheet footer, mail in part left", false, allArchivedNote(1059, false),
         "下载完整的邮件都已归档。另有 1,059 封只下载了一部分，附件还在服务器上，没有归档："
         "在 Mac 上的 Mail 里打开这些邮件，或在账号设置里选择下载全部附件，让 Mail 把它们完整下载，"
         "再把 Mac 上的 Mail 数据目录重新复制到这里，重新扫描、归档。"},
        {"sheet notice", true, detailNotice(true), "只列出本机已下载的邮件;只在服务器上的不在此、也不会被处理。"},
        {"sheet notice", false, detailNotice(false), "只列出 Mac 上已下载的邮件;只在服务器上的不在此、也不会被处理。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(c.onMac);
        EXPECT_EQ(c.text, QString::fromUtf8(c.expected));
        // Off the Mac a text that mentions this computer would be wrong even if the expected
        // string in the table had the same slip, so the words are ruled out separately.
        if (!c.onMac) {
            EXPECT_FALSE(c.text.contains(QStringLiteral("本机")) || c.text.contains(QStringLiteral("这台电脑")))
                << c.text.toStdString();
        }
        EXPECT_FALSE(c.text.contains(QStringLiteral("仅在服务器"))) << c.text.toStdString();
    }
}

// Only counts that are known, of mail that is there, all archived, leave
// nothing to archive.
TEST(SpaceReclaimRules, NothingIsLeftToArchiveOnlyWhenEveryLocalMessageIsKnownArchived)
{
    struct Case {
        const char* name;
        std::optional<LocalCounts> counts;
        bool allArchived;
    };
    // The counts are the messages here, then how many of them are archived. Equal counts are not
    // enough: 0 of 0 must stay false, since an account without local mail has nothing that could
    // be called archived. Counts not known yet are false as well, so the sheet does not claim too
    // much early on.
    const Case cases[] = {
        {"not known yet", std::nullopt, false},           {"no mail here", LocalCounts {0, 0}, false},
        {"some not archived", LocalCounts {5, 4}, false}, {"none archived", LocalCounts {5, 0}, false},
        {"every one archived", LocalCounts {5, 5}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(allArchived(c.counts), c.allArchived);
    }
    // Called without arguments, the note gives the plain sentence, the same as a count of 0 in the
    // table above.
    EXPECT_EQ(allArchivedNote(), QStringLiteral("这些邮件都已归档，没有要备份的。"));
}

TEST(SpaceReclaimRules, TheTickedSendersIdsAreLookedUpOnceEachAndJoined)
{
    QStringList asked;
    // Notes each key it is asked for, so the test can check the number of lookups as well as the
    // result. Both known senders return /m/2, which makes the overlap.
    const auto lookUp = [&asked](const QString& key) {
        asked.append(key);
        if (key == QLatin1String("a"))
            return QStringList{"/m/1", "/m/2"};
        if (key == QLatin1String("b"))
            return QStringList{"/m/2", "/m/3"};
        return QStringList{};
    };
    // Four ids come back from the two lookups and three remain, because /m/2 is counted once.
    EXPECT_EQ(selectedMessageIDs({"a", "b"}, lookUp), (QSet<QString>{"/m/1", "/m/2", "/m/3"}));
    // The keys come from a set, whose order is not fixed, so they are sorted before comparing. A
    // key looked up twice would still show as a third entry.
    asked.sort();
    EXPECT_EQ(asked, (QStringList{"a", "b"}));
    // A sender that is still ticked but no longer has any mail adds nothing and is no error.
    EXPECT_TRUE(selectedMessageIDs({"gone"}, lookUp).isEmpty());
}
