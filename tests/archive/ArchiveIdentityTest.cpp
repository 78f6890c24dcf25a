/*
 * Checks how an archived message is identified and where its copy goes: a stable key, a relative
 * path of year, account and file name, and the resolving of such a path below the archive's root.
 * uniqueRelativePath() cleans and shortens the parts, then picks a name not yet in the UsedPaths
 * it is given and records it there, so calls that share one UsedPaths affect each other. Cases
 * that must not do so start with an empty one. The containment test builds real folders and
 * symbolic links, since its answers depend on what is on disk.
 */
#include "archive/MailEmailArchiverIdentity.h"

#include "records/CorvaneModels.h"
#include "support/FixtureKit.h"
#include "support/ScopedTimeZone.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace MailEmailArchiver;

namespace {

// Dates in these tests are read in local time; pin it.
class ArchiveIdentity : public ::testing::Test {
private:
    // gtest builds a new fixture for each test, so the zone is set before the body runs. mayFirst
    // is built earlier, during static initialisation, and is given in UTC so that it does not
    // depend on this.
    Fixtures::ScopedTimeZone m_zone{"Asia/Shanghai"};
};

// The fixed sender is the "Ann" in the expected keys. The message identifier is not set here, so a
// test that needs one assigns it afterwards.
MailMessageRecord message(const QString& subject, std::optional<QDateTime> date = std::nullopt,
                          std::optional<QString> accountName = std::nullopt)
{
    MailMessageRecord record;
    record.subject = subject;
    record.sender = QStringLiteral("Ann");
    record.date = date;
    record.accountName = accountName;
    return record;
}

// 2024-05-01 10:00 in Shanghai.
const QDateTime mayFirst = QDateTime(QDate(2024, 5, 1), QTime(2, 0), Qt::UTC);

} // namespace

TEST_F(ArchiveIdentity, stableKeyPrefersTheMessageID)
{
    MailMessageRecord withID = message(QStringLiteral("Hi"), mayFirst);
    // Spaces and letter case must come through unchanged: the identifier is neither trimmed nor
    // folded.
    withID.messageIdentifier = QStringLiteral(" <AbC@x> ");
    EXPECT_EQ(stableID(withID), QStringLiteral("mid: <AbC@x> "));

    MailMessageRecord emptyID = message(QStringLiteral("Hi"), mayFirst);
    // An identifier that is set but empty counts as missing. The key then joins the date in
    // seconds, the sender and the subject, here "ck:1714528800|Ann|Hi".
    emptyID.messageIdentifier = QString();
    EXPECT_EQ(stableID(emptyID), QStringLiteral("ck:%1|Ann|Hi").arg(mayFirst.toSecsSinceEpoch()));

    // A missing date counts as 0, and the subject keeps its outer spaces, unlike in file names.
    EXPECT_EQ(stableID(message(QStringLiteral(" Hi "))), QStringLiteral("ck:0|Ann| Hi "));

    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    // Milliseconds are dropped towards zero, not rounded down: -500 ms gives 0 and -1500 ms gives
    // -1, where rounding down would give -1 and -2.
    EXPECT_EQ(stableID(message(QStringLiteral("a"), epoch.addMSecs(-500))), QStringLiteral("ck:0|Ann|a"));
    EXPECT_EQ(stableID(message(QStringLiteral("a"), epoch.addMSecs(-1500))), QStringLiteral("ck:-1|Ann|a"));
    EXPECT_EQ(stableID(message(QStringLiteral("a"), epoch.addMSecs(1999))), QStringLiteral("ck:1|Ann|a"));
}

TEST_F(ArchiveIdentity, relativePathsFollowTheLayout)
{
    struct Case {
        const char* name;
        MailMessageRecord message;
        QString suffix;
        QString expected;
    };
    // Without a date the year folder becomes "未知年份" and the file name has no date. Account names
    // that are missing, empty or made of dots and spaces share one fallback folder. An empty or
    // blank subject gets "（无主题）", whereas ".." is cleaned away altogether and leaves the date
    // alone as the name.
    const Case cases[] = {
        {"trimmed subject", message(QStringLiteral("  Quarterly report  "), mayFirst, QStringLiteral("Work")), {},
         QStringLiteral("2024/Work/2024-05-01 Quarterly report.eml")},
        {"refused characters and variant", message(QStringLiteral("Re: a/b"), mayFirst, QStringLiteral("Work")),
         QStringLiteral("（变体2）"), QStringLiteral("2024/Work/2024-05-01 Re- a-b（变体2）.eml")},
        {"nothing known", message(QString()), {}, QStringLiteral("未知年份/未分类邮箱/（无主题）.eml")},
        {"account cleaned", message(QStringLiteral("x"), std::nullopt, QStringLiteral("a/b:c")), {},
         QStringLiteral("未知年份/a-b-c/x.eml")},
        {"account of dots", message(QStringLiteral("x"), std::nullopt, QStringLiteral(". .")), {},
         QStringLiteral("未知年份/未分类邮箱/x.eml")},
        {"empty account", message(QStringLiteral("x"), std::nullopt, QString()), {},
         QStringLiteral("未知年份/未分类邮箱/x.eml")},
        {"subject of dot-dot", message(QStringLiteral(".."), mayFirst, QStringLiteral("..")), {},
         QStringLiteral("2024/未分类邮箱/2024-05-01.eml")},
        {"spaces only", message(QStringLiteral(" \n\t "), mayFirst, QStringLiteral("W")), {},
         QStringLiteral("2024/W/2024-05-01 （无主题）.eml")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UsedPaths used;
        EXPECT_EQ(uniqueRelativePath(c.message, c.suffix, used), c.expected);
        // The call must record the path it returns, or the next message with the same name would
        // be given the same file.
        EXPECT_TRUE(used.contains(c.expected));
    }
}

TEST_F(ArchiveIdentity, subjectsAreCutToThirtyCharacters)
{
    const QString forty = QString(40, u'a');
    EXPECT_EQ(subjectFragment(message(forty)), QString(30, u'a'));
    // A flag emoji is one character of two code points.
    const QString flags = QString(31, u'x').replace(0, 1, QStringLiteral("🇨🇳"));
    // The input is the flag and 30 letters, 31 characters as a reader counts them, so one letter
    // goes. Counting code points or UTF-16 units would cut more.
    EXPECT_EQ(subjectFragment(message(flags)), QStringLiteral("🇨🇳") + QString(29, u'x'));

    // Trailing " ..." of the fragment goes only when nothing follows it.
    const QString subject = QString(26, u's') + QStringLiteral(" ...") + QStringLiteral("tail");
    // 26 letters and " ..." make 30 characters, so "tail" is cut off and the fragment ends in "
    // ...". Without a suffix these would stand right before ".eml" and are trimmed; with one they
    // are inside the name and stay.
    UsedPaths used;
    EXPECT_EQ(uniqueRelativePath(message(subject), {}, used), QStringLiteral("未知年份/未分类邮箱/") + QString(26, u's') + ".eml");
    EXPECT_EQ(uniqueRelativePath(message(subject), QStringLiteral("（变体1）"), used),
              QStringLiteral("未知年份/未分类邮箱/") + QString(26, u's') + QStringLiteral(" ...（变体1）.eml"));
}

TEST_F(ArchiveIdentity, takenPathsGetANumber)
{
    const MailMessageRecord hi = message(QStringLiteral("Hi"), mayFirst, QStringLiteral("Work"));
    UsedPaths used;
    used.insert(QStringLiteral("2024/Work/2024-05-01 Hi.eml"));
    // Numbering starts at 2, so with the plain name and -2 both taken the next free one is -3.
    used.insert(QStringLiteral("2024/Work/2024-05-01 Hi-2.eml"));
    EXPECT_EQ(uniqueRelativePath(hi, {}, used), QStringLiteral("2024/Work/2024-05-01 Hi-3.eml"));
    EXPECT_TRUE(used.contains(QStringLiteral("2024/Work/2024-05-01 Hi-3.eml")));

    // Another letter case or normalisation names the same file on common file systems.
    UsedPaths folded;
    folded.insert(QStringLiteral("2024/WORK/2024-05-01 HI.eml"));
    // The comparison ignores letter case, but the returned path keeps the message's own spelling.
    EXPECT_EQ(uniqueRelativePath(hi, {}, folded), QStringLiteral("2024/Work/2024-05-01 Hi-2.eml"));
    UsedPaths normalised;
    normalised.insert(QStringLiteral("x/y/Cafe\u0301.eml"));
    // The inserted name spells é as "e" and a combining accent, the one asked for as a single code
    // point. Both must count as the same path.
    EXPECT_TRUE(normalised.contains(QStringLiteral("x/y/Caf\u00e9.eml")));
}

TEST_F(ArchiveIdentity, emptyNamesBecomeRandomUUIDs)
{
    // Upper-case hex digits in groups of 8, 4, 4, 4 and 12, with no date or number around them.
    const QRegularExpression uuid(QStringLiteral("^未知年份/未分类邮箱/[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.eml$"));
    UsedPaths used;
    // A subject of slashes leaves nothing once cleaned, and there is no date to fall back on. The
    // random name keeps two such messages apart without a number.
    const QString first = uniqueRelativePath(message(QStringLiteral("///")), {}, used);
    const QString second = uniqueRelativePath(message(QStringLiteral("///")), {}, used);
    EXPECT_TRUE(uuid.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(uuid.match(second).hasMatch()) << second.toStdString();
    EXPECT_NE(first, second);
}

TEST_F(ArchiveIdentity, indexPathsMustStayInsideTheRoot)
{
    QTemporaryDir base;
    // The folder "outside" is a sibling of the root, so a link or ".." that leaves the root
    // reaches something that exists. A refusal there cannot be put down to a missing target.
    const QString root = base.filePath("root");
    ASSERT_TRUE(QDir().mkpath(root + "/2024/Work"));
    ASSERT_TRUE(QDir().mkpath(base.filePath("outside")));
    ASSERT_EQ(::symlink(QFile::encodeName(base.filePath("outside")).constData(),
                        QFile::encodeName(root + "/escape").constData()), 0);
    ASSERT_EQ(::symlink("/nonexistent-target/x", QFile::encodeName(root + "/dangling").constData()), 0);
    // A relative target is read from the folder that holds the link: "Work" leads to 2024/Work,
    // and ".." in the next link leads from 2024 to the root itself.
    ASSERT_EQ(::symlink("Work", QFile::encodeName(root + "/2024/alias").constData()), 0);
    ASSERT_EQ(::symlink("..", QFile::encodeName(root + "/2024/top").constData()), 0);
    // Both files must exist, as the file links to them would otherwise be dangling and test
    // something else.
    Fixtures::writeFile(root + "/2024/Work/a.eml", "Subject: a\r\n\r\n");
    Fixtures::writeFile(base.filePath("outside/b.eml"), "Subject: b\r\n\r\n");
    ASSERT_EQ(::symlink("a.eml", QFile::encodeName(root + "/2024/Work/same.eml").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(base.filePath("outside/b.eml")).constData(),
                        QFile::encodeName(root + "/2024/Work/away.eml").constData()),
              0);
    // The temporary folder may itself lie behind a symbolic link, as on macOS, so expected paths
    // are built on the resolved root. This works only once the root exists, since
    // canonicalFilePath() returns an empty string for a missing path.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();

    struct Case {
        const char* name;
        QString relative;
        std::optional<QString> expected;
    };
    // Accepted paths come back with their links resolved, and folders that are not yet made are
    // allowed below the root. Components "." and ".." and empty ones are refused by their form,
    // even where "./a.eml" would stay inside. A link to the root may be passed through, as in
    // "2024/top/a.eml", but must not be the result itself.
    const Case cases[] = {
        {"plain", QStringLiteral("2024/Work/a.eml"), canonicalRoot + "/2024/Work/a.eml"},
        {"not yet made", QStringLiteral("2025/New/a.eml"), canonicalRoot + "/2025/New/a.eml"},
        {"link inside", QStringLiteral("2024/alias/a.eml"), canonicalRoot + "/2024/Work/a.eml"},
        {"absolute", QStringLiteral("/etc/passwd"), std::nullopt},
        {"empty", QString(), std::nullopt},
        {"dot-dot", QStringLiteral("2024/../../outside/a.eml"), std::nullopt},
        {"dot", QStringLiteral("./a.eml"), std::nullopt},
        {"empty component", QStringLiteral("2024//a.eml"), std::nullopt},
        {"NUL", QStringLiteral("a") + QChar(0) + QStringLiteral(".eml"), std::nullopt},
        {"link leaving the root", QStringLiteral("escape/a.eml"), std::nullopt},
        {"dangling link", QStringLiteral("dangling"), std::nullopt},
        {"file link inside", QStringLiteral("2024/Work/same.eml"), canonicalRoot + "/2024/Work/a.eml"},
        {"file link leaving the root", QStringLiteral("2024/Work/away.eml"), std::nullopt},
        {"folder link to the root", QStringLiteral("2024/top/a.eml"), canonicalRoot + "/a.eml"},
        {"the root itself", QStringLiteral("2024/top"), std::nullopt},
        {"inside a dangling link", QStringLiteral("dangling/a.eml"), std::nullopt},
    };
    // One pass resolves the same paths, folders taken from what it saw before.
    ContainedPaths pass(root);
    // containedPath() is called afresh each time, while pass lives through both rounds. The second
    // round therefore shows that refusals, like accepted paths, stay the same once the folders
    // have been seen.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(containedPath(root, c.relative), c.expected);
            EXPECT_EQ(pass.resolve(c.relative), c.expected);
        }
    }
    // Without an existing root there is nothing to resolve against, so even a plain name is
    // refused.
    EXPECT_EQ(containedPath(base.filePath("missing-root"), QStringLiteral("a.eml")), std::nullopt);
}

TEST_F(ArchiveIdentity, namesCarryNoControlCharacters)
{
    const QChar nul(0);
    // Half of a surrogate pair is no character by itself and has no valid UTF-8 form, so it has to
    // be replaced before it reaches a file name.
    const QChar loneSurrogate(0xD800);
    struct Case {
        const char* name;
        QString subject;
        std::optional<QString> account;
        QString expected;
    };
    // Tab, CR, LF and U+0085 become spaces, one for each, so CR LF leaves two. Other control
    // characters become "-", which is dropped at the end of a name: the delete character after "b"
    // leaves no trace, while the escape before "[0mb" does. An account of nothing but NULs falls
    // back to the shared folder.
    const Case cases[] = {
        {"NUL inside", QStringLiteral("Invoice") + nul + QStringLiteral("A"), QStringLiteral("Work"),
         QStringLiteral("未知年份/Work/Invoice-A.eml")},
        {"line breaks and tab", QStringLiteral("a\tb\r\nc"), QStringLiteral("Work"),
         QStringLiteral("未知年份/Work/a b  c.eml")},
        {"escape and delete", QStringLiteral("a\x1b[0mb\x7f"), QStringLiteral("Work"),
         QStringLiteral("未知年份/Work/a-[0mb.eml")},
        {"C1 control and next line", QStringLiteral("a") + QChar(0x9B) + QStringLiteral("b") + QChar(0x85)
                                         + QStringLiteral("c"),
         QStringLiteral("Work"), QStringLiteral("未知年份/Work/a-b c.eml")},
        {"unpaired surrogate", QStringLiteral("a") + loneSurrogate + QStringLiteral("b"), QStringLiteral("Work"),
         QStringLiteral("未知年份/Work/a\uFFFDb.eml")},
        {"emoji pair kept", QStringLiteral("a🇨🇳b"), QStringLiteral("Work"), QStringLiteral("未知年份/Work/a🇨🇳b.eml")},
        {"account with NUL", QStringLiteral("x"), QStringLiteral("Wo") + nul + QStringLiteral("rk\n"),
         QStringLiteral("未知年份/Wo-rk/x.eml")},
        {"account of control characters", QStringLiteral("x"), QString(3, nul),
         QStringLiteral("未知年份/未分类邮箱/x.eml")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UsedPaths used;
        const QString path = uniqueRelativePath(message(c.subject, std::nullopt, c.account), {}, used);
        EXPECT_EQ(path, c.expected);
        // Looks at each character besides the exact comparison. The category takes in the C1 range
        // and the delete character as well as those below the space.
        for (QChar ch : path)
            EXPECT_NE(ch.category(), QChar::Other_Control);
    }

    // Two subjects that differ only after a NUL name two files.
    UsedPaths used;
    // NUL becomes "-", which gives "Invoice-A" and "Invoice-B". Were it kept, system calls that
    // end a path at the first NUL would see "Invoice" for both.
    const QString a = uniqueRelativePath(message(QStringLiteral("Invoice") + nul + QStringLiteral("A")), {}, used);
    const QString b = uniqueRelativePath(message(QStringLiteral("Invoice") + nul + QStringLiteral("B")), {}, used);
    EXPECT_NE(QFile::encodeName(a), QFile::encodeName(b));
    EXPECT_FALSE(QFile::encodeName(a).contains('\0'));
}

TEST_F(ArchiveIdentity, namesStayWithin255BytesAndKeepTheirEnd)
{
    // The limit is measured in encoded bytes, not in QString's length: "账" is one unit there but 3
    // bytes in UTF-8.
    auto utf8Size = [](const QString& component) { return component.toUtf8().size(); };
    // One user-perceived character of 601 UTF-8 bytes: "e" and 300 combining acute accents.
    const QString heavy = QStringLiteral("e") + QString(300, QChar(0x0301));
    // 900 bytes in UTF-8, of which the 85 characters expected below take exactly 255.
    const QString longAccount = QString(300, QChar(u'账'));

    // Shared by the three calls, so that the second has to add "-2" to a name that already fills
    // the limit.
    UsedPaths used;
    const QString first = uniqueRelativePath(message(heavy, mayFirst, longAccount), {}, used);
    const QString second = uniqueRelativePath(message(heavy, mayFirst, longAccount), {}, used);
    const QString variant = uniqueRelativePath(message(heavy, mayFirst, longAccount), QStringLiteral("（变体2）"), used);
    for (const QString& path : {first, second, variant}) {
        SCOPED_TRACE(path.toStdString());
        const QStringList components = path.split(u'/');
        ASSERT_EQ(components.size(), 3);
        for (const QString& component : components)
            EXPECT_LE(utf8Size(component), 255);
        // The subject is a single character larger than the limit. Cutting between whole
        // characters would leave nothing of it, so here the cut falls among the accents and the
        // "e" stays.
        EXPECT_TRUE(components[2].startsWith(QStringLiteral("2024-05-01 e\u0301")));
        // The account folder is cut between whole characters (3 bytes each).
        EXPECT_EQ(components[1], QString(85, QChar(u'账')));
    }
    // The accent right before each ending shows that the subject is what gets shortened, while the
    // number, the suffix and ".eml" stay whole.
    EXPECT_TRUE(first.endsWith(QStringLiteral("\u0301.eml")));
    EXPECT_TRUE(second.endsWith(QStringLiteral("\u0301-2.eml")));
    EXPECT_TRUE(variant.endsWith(QStringLiteral("\u0301（变体2）.eml")));

    struct Case {
        const char* name;
        QString subject;
        QString suffix;
        QString expectedName;
    };
    // Thirty flags also just meet the limit of thirty characters, so a cut in these cases comes
    // from the byte limit alone.
    QString flags;
    for (int i = 0; i < 30; ++i)
        flags += QStringLiteral("🇨🇳");
    QString twentyEightFlags;
    for (int i = 0; i < 28; ++i)
        twentyEightFlags += QStringLiteral("🇨🇳");
    // Every "x" is replaced, giving 30 emoji of 4 bytes each. With the date and ".eml" that makes
    // 135 bytes, so nothing is cut although each emoji takes two UTF-16 units.
    const QString emoji = QString(30, u'x').replace(u'x', QStringLiteral("😀"));
    const Case cases[] = {
        // 11 bytes of date, 240 of flags and 4 of ".eml": exactly the limit.
        {"fits exactly", flags, {}, QStringLiteral("2024-05-01 ") + flags + ".eml"},
        // 13 more bytes of suffix: two whole flags (8 bytes each) go, never half of one.
        {"cut between flags, suffix kept", flags, QStringLiteral("（变体2）"),
         QStringLiteral("2024-05-01 ") + twentyEightFlags + QStringLiteral("（变体2）.eml")},
        {"short enough", emoji, {}, QStringLiteral("2024-05-01 ") + emoji + ".eml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UsedPaths paths;
        const QString path = uniqueRelativePath(message(c.subject, mayFirst, QStringLiteral("W")), c.suffix, paths);
        // With the suffix, 28 flags make 11 + 224 + 13 + 4 = 252 bytes. A 29th would make 260, so
        // the name stays 3 bytes short of the limit rather than splitting a flag.
        EXPECT_EQ(path, QStringLiteral("2024/W/") + c.expectedName);
        EXPECT_LE(utf8Size(path.split(u'/').last()), 255);
    }
}
