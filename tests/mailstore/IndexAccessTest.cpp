/*
 * Checks how the mail index is found, read through the sqlite3 shell and reported when it can't be
 * read. A test builds a small mail store in its own temporary home, or puts a fake shell with
 * scripted output, delay and exit status in place of the real one, and then compares the result,
 * the log line and the exact user text. Several tests change state that outlives the fixture:
 * environment variables, the current folder, the deadline override and two log files in the
 * application folder. They therefore put it back, or delete a log before the run whose lines they
 * check. Captured standard output is always fetched before the next capture starts.
 */
#include "mailstore/AccountDetection.h"
#include "mailstore/DiagnosticLogs.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/IndexPreconditions.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/IndexedMessages.h"
#include "platform/Paths.h"
#include "platform/SystemErrors.h"
#include "platform/Workspace.h"
#include "support/FakeSqliteShell.h"
#include "support/MailStoreBuilder.h"
#include "support/ScopedMailApplication.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <functional>
#include <thread>

using namespace MailDataScanner;
using Fixtures::FakeShellBehaviour;
using Fixtures::FakeSqliteShell;

namespace {

// The answer of a read that no one stops: never "stopped".
template <typename T>
T answered(Tasks::Stoppable<T> answer)
{
    // The check is non-fatal because a function that returns a value can't use ASSERT. A stopped
    // answer is recorded as a failure here and turned into T{}, so a caller that expects an empty
    // set can't pass on a stopped read by accident.
    EXPECT_FALSE(answer.wasStopped());
    return answer.valueOr(T{});
}


const QString kAccount = QStringLiteral("4B1C9A7E-2D3F-4E5A-8B6C-7D8E9F0A1B2C");

// The result must be the very path the program logs to, since tests delete, read and even replace
// these files to see what was logged.
QString appFolderFile(const QString& name)
{
    return Platform::applicationSupportDirectory(false) + QStringLiteral("/Tarnwick/") + name;
}

// A file that can't be opened reads as empty text, the same as an empty file. Tests rely on this:
// after a log is removed, empty text means that nothing was logged since.
QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Only names that begin with the prefix of the shell runs' temporary files are listed. An empty
// list after a run, whether it succeeded, failed or timed out, shows that the run removed its
// output file.
QStringList leftoverTemporaryFiles()
{
    return QDir(Platform::privateTemporaryDirectory()).entryList({QStringLiteral("brisklet-*")}, QDir::Files);
}

// Each test gets a fresh object and so a home folder of its own, which is deleted with it. The
// logs, the environment and the deadline override are not part of this and carry over from test to
// test.
class IndexAccessTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no store is built under an
    // invalid path.
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    // Row ids follow the order of the calls, and many tests count on them: INBOX is mailbox 1 and
    // Sent Messages mailbox 2, while First, Second and Third are messages 1, 2 and 3. Adding or
    // reordering entries changes the expected counts, ids and URLs in those tests.
    Fixtures::BuiltMailStore smallStore(bool withHeaderColumn = true)
    {
        Fixtures::MailStoreBuilder builder(home.path());
        if (!withHeaderColumn)
            builder.withoutMessageIdHeaderColumn();
        return builder.account(kAccount)
            .mailbox(QStringLiteral("INBOX"))
            .message({.subject = QStringLiteral("First")})
            .message({.subject = QStringLiteral("Second")})
            .mailbox(QStringLiteral("Sent Messages"))
            .message({.subject = QStringLiteral("Third")})
            .build();
    }

    QTemporaryDir home;
};

// The version number is compared as a number: of V2, V10 and V9 the answer is V10, although V9
// comes last in text order. V10 is also the answer when there is no folder to choose, or when the
// root itself is missing.
TEST_F(IndexAccessTest, NewestVersionFolderIsTheGreatestNumberedDirectory)
{
    struct Case {
        const char* name;
        QStringList folders;
        QStringList files;
        QString expected;
    };
    const Case cases[] = {
        {"greatest number, not text order", {"V2", "V10", "V9"}, {}, "V10"},
        {"non-numeric suffix and a plain file are ignored", {"V10.backup"}, {"V11"}, "V10"},
        {"older store only", {"V3", "V5", "MailData"}, {}, "V5"},
        {"hidden folders are skipped", {".V20", "V6"}, {}, "V6"},
        {"nothing to choose", {}, {}, "V10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A root for each case keeps the folders of one case from being candidates in the next.
        QTemporaryDir root;
        for (const QString& folder : c.folders)
            ASSERT_TRUE(QDir(root.path()).mkpath(folder));
        for (const QString& file : c.files) {
            QFile f(root.path() + QLatin1Char('/') + file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        EXPECT_EQ(latestMailVersionDirectoryName(root.path()), c.expected);
    }
    EXPECT_EQ(latestMailVersionDirectoryName(home.path() + QStringLiteral("/missing")), QStringLiteral("V10"));
}

TEST_F(IndexAccessTest, IndexPathAndReadability)
{
    // This runs before the store is built, so the home has no mail folder yet and the answer must
    // be a plain false.
    EXPECT_FALSE(canReadEnvelopeIndex(home.path() + QStringLiteral("/Library/Mail")));
    // Version 6 is used because V10 is the name given when nothing is found. A path that contains
    // V6 shows that the folder was really looked up.
    const auto store = Fixtures::MailStoreBuilder(home.path()).version(6).account(kAccount).mailbox("INBOX").build();
    EXPECT_EQ(envelopeIndexPath(store.mailRoot), store.mailRoot + QStringLiteral("/V6/MailData/Envelope Index"));
    EXPECT_TRUE(canReadEnvelopeIndex(store.mailRoot));

    // A folder where the index file should be is not a readable index.
    QTemporaryDir other;
    // mkpath makes a folder of the last part too, so something named Envelope Index exists here,
    // but it is no file.
    ASSERT_TRUE(QDir(other.path()).mkpath(QStringLiteral("V10/MailData/Envelope Index")));
    EXPECT_FALSE(canReadEnvelopeIndex(other.path()));
}

// Pins the full user text of each error. Where the launch or the query supplies a reason, it
// follows a fixed opening; a query failure with empty text gets a general sentence instead of an
// opening with nothing after it.
TEST_F(IndexAccessTest, ErrorDescriptions)
{
    // The texts of the mail client's own machine.
    const Fixtures::ScopedMailApplication mac(true);
    struct Case {
        const char* name;
        MailIndexQueryError error;
        QString expected;
    };
    // The expected text for EROFS takes its middle part from Platform::systemErrorText, so that it
    // holds whatever words that function gives for the error. Without an error number the middle
    // part drops out and the two sentences around it stay.
    const Case cases[] = {
        {"launch", MailIndexQueryError::launchFailed("no such file"),
         QStringLiteral("读取 Mail 索引失败：no such file")},
        {"query with text", MailIndexQueryError::queryFailed(QStringLiteral("年份筛选无效。")),
         QStringLiteral("读取 Mail 索引失败：年份筛选无效。")},
        {"query without text", MailIndexQueryError::queryFailed(QString()),
         QStringLiteral("读取 Mail 索引失败，请稍后重试。")},
        {"unavailable", MailIndexQueryError::unavailable(), QString()},
        {"timed out", MailIndexQueryError::timedOut(),
         QStringLiteral("Apple Mail 正在更新邮件索引，当前扫描已停止。请先等待 Mail 同步完成，或完全退出 Apple Mail "
                        "后再点“更新 Mail 数据”。")},
        {"unreadable", MailIndexQueryError::unreadableOutput(), QStringLiteral("读取 Mail 索引结果失败，请稍后重试。")},
        {"no shell", MailIndexQueryError::shellMissing(QStringLiteral("/usr/bin/sqlite3")),
         QStringLiteral("找不到 sqlite3 程序（/usr/bin/sqlite3）。本 App 要用它读取 Mail 索引，没有它就列不出邮箱，"
                        "也不能扫描。请先安装 sqlite3（Debian 上：sudo apt install sqlite3），然后再试一次。")},
        {"a temporary folder that takes no file",
         MailIndexQueryError::temporaryFolderUnusable(QStringLiteral("/tmp"), EROFS),
         QStringLiteral("无法在临时文件夹“/tmp”里创建文件，读不出 Mail 索引的查询结果。")
             + Platform::systemErrorText(EROFS)
             + QStringLiteral(
                 "。请确认这个文件夹存在并且可以写入（或用 TMPDIR 指定另一个临时文件夹），然后再试一次。")},
        {"the same for a reason not known", MailIndexQueryError::temporaryFolderUnusable(QStringLiteral("/tmp")),
         QStringLiteral("无法在临时文件夹“/tmp”里创建文件，读不出 Mail 索引的查询结果。"
                        "请确认这个文件夹存在并且可以写入（或用 TMPDIR 指定另一个临时文件夹），然后再试一次。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.description(), c.expected);
        // The what() text must not be empty even for the unavailable case, whose description for
        // the user is empty.
        EXPECT_NE(std::string(c.error.what()), std::string());
    }
}

// An index held locked, or read past its deadline, stops the scan. Only on the
// Mac is that the mail client updating it, to be waited for or quit; on a
// copy elsewhere another program holds it, and no button of the Mac's
// window is named.
TEST_F(IndexAccessTest, AnIndexBusyPastItsDeadlineIsToldAsItIsWhereTheProgramRuns)
{
    // On the Mac a lock and a time-out share this one text, because to the user both mean that
    // Apple Mail is busy with the index.
    const QString macText
        = QStringLiteral("Apple Mail 正在更新邮件索引，当前扫描已停止。请先等待 Mail 同步完成，或完全退出 "
                         "Apple Mail 后再点“更新 Mail 数据”。");
    {
        // The inner block ends this object's life before the one for the other system is made, so
        // the two settings don't overlap.
        const Fixtures::ScopedMailApplication mac(true);
        EXPECT_EQ(MailIndexQueryError::indexLocked().description(), macText);
        EXPECT_EQ(MailIndexQueryError::timedOut().description(), macText);
    }
    const Fixtures::ScopedMailApplication elsewhere(false);
    EXPECT_EQ(MailIndexQueryError::indexLocked().description(),
              QStringLiteral(
                  "Mail 索引正被另一个程序锁住，当前扫描已停止。请先关闭正在使用这个索引的程序，然后再扫描一次。"));
    EXPECT_EQ(
        MailIndexQueryError::timedOut().description(),
        QStringLiteral(
            "读取 Mail 索引超时，当前扫描已停止。请稍后再扫描一次；如果有别的程序正在使用这个索引，请先关闭它。"));
    // Beyond the exact texts above, this holds the rule itself: away from the Mac neither error
    // may name Apple Mail or the update button, however the wording changes later.
    for (const MailIndexQueryError& error : {MailIndexQueryError::indexLocked(), MailIndexQueryError::timedOut()}) {
        EXPECT_FALSE(error.description().contains(QStringLiteral("Apple Mail"))) << qPrintable(error.description());
        EXPECT_FALSE(error.description().contains(QStringLiteral("更新 Mail 数据"))) << qPrintable(error.description());
    }

    // The shell's own words for a lock name the lock; a run past the
    // deadline names the time.
    IndexShell::Run locked;
    // The Run is filled in by hand, so no shell starts. It takes a failed exit together with the
    // words on standard error to make a lock; the second Run becomes a time-out from its outcome
    // alone.
    locked.outcome = IndexShell::Run::Outcome::exitFailed;
    locked.exitStatus = 5;
    locked.standardError = "Error: database is locked";
    EXPECT_EQ(indexQueryError(locked), MailIndexQueryError::indexLocked());
    IndexShell::Run late;
    late.outcome = IndexShell::Run::Outcome::timedOut;
    EXPECT_EQ(indexQueryError(late), MailIndexQueryError::timedOut());
}

// A shell that TARNWICK_SQLITE3 names and that is not there is the variable's
// mistake: the text names the variable, and no package to install.
TEST_F(IndexAccessTest, AMissingShellNamedByTheEnvironmentIsToldAsTheVariables)
{
    // The text depends on the path and the variable together. While the variable holds this path,
    // a missing shell at this path is the variable's mistake, but a missing /usr/bin/sqlite3 still
    // gets the advice to install it.
    const QString named = QStringLiteral("/opt/nowhere/sqlite3");
    const Fixtures::ScopedEnvironment shell("TARNWICK_SQLITE3", QFile::encodeName(named));
    const QString text = MailIndexQueryError::shellMissing(named).description();
    // The variable is read when the program starts: only a new start sees it changed.
    EXPECT_EQ(
        text,
        QStringLiteral("找不到 sqlite3 程序（/opt/nowhere/sqlite3）：环境变量 TARNWICK_SQLITE3 指向的这个程序不存在。"
                       "本 App 要用 sqlite3 读取 Mail 索引，没有它就列不出邮箱，也不能扫描。请把 TARNWICK_SQLITE3 改成 "
                       "sqlite3 程序的路径，或者去掉这个变量，然后重新打开本 App。"));
    EXPECT_FALSE(text.contains(QStringLiteral("apt install")));
    // The program looked for by default is still one to install.
    EXPECT_TRUE(MailIndexQueryError::shellMissing(QStringLiteral("/usr/bin/sqlite3"))
                    .description()
                    .contains(QStringLiteral("sudo apt install sqlite3")));
    // The error tells the caller whether checking again can help. A path taken from the variable
    // stays as it is until the program restarts, so a button to try again would be of no use.
    EXPECT_TRUE(MailIndexQueryError::shellMissing(named).mendedOnlyByANewStart());
    // The system's program is looked for anew at every check: installing it needs no new start.
    EXPECT_FALSE(MailIndexQueryError::shellMissing(QStringLiteral("/usr/bin/sqlite3")).mendedOnlyByANewStart());
    // With the variable gone, the same path counts as an ordinary missing program: the text
    // returns to the install advice and a new check is enough. The scoped object above still ends
    // its own life at the end of the test.
    qunsetenv("TARNWICK_SQLITE3");
    EXPECT_TRUE(
        MailIndexQueryError::shellMissing(named).description().contains(QStringLiteral("sudo apt install sqlite3")));
    EXPECT_FALSE(MailIndexQueryError::shellMissing(named).mendedOnlyByANewStart());
    for (const MailIndexQueryError& error : {MailIndexQueryError::indexLocked(), MailIndexQueryError::timedOut(),
                                             MailIndexQueryError::emptyIndex(QStringLiteral("/i"))})
        EXPECT_FALSE(error.mendedOnlyByANewStart());
}

namespace {

// Sets TARNWICK_SQLITE3 for its lifetime, and puts back what was there.
class NamedShell {
public:
    // Both members are read in the initializer list, before the body overwrites the variable. The
    // path is encoded as a file name because the environment holds bytes, not QString text.
    explicit NamedShell(const QString& path)
        : m_before(qgetenv("TARNWICK_SQLITE3"))
        , m_wasSet(qEnvironmentVariableIsSet("TARNWICK_SQLITE3"))
    {
        qputenv("TARNWICK_SQLITE3", QFile::encodeName(path));
    }
    // The flag is needed because qgetenv returns an empty array both for an unset variable and for
    // one set to nothing. Without it, a variable that was unset would come back as set but empty.
    ~NamedShell()
    {
        if (m_wasSet)
            qputenv("TARNWICK_SQLITE3", m_before);
        else
            qunsetenv("TARNWICK_SQLITE3");
    }
    // A copy would restore the variable a second time, at a moment when another value may rightly
    // be in place.
    NamedShell(const NamedShell&) = delete;
    NamedShell& operator=(const NamedShell&) = delete;

private:
    QByteArray m_before;
    bool m_wasSet;
};

// Writes a small script or data file and returns its path, or an empty string when the file can't
// be opened or written in full. Callers that put the path in a case table check for the empty
// string before they use it.
QString writeProgram(const QString& path, const QByteArray& script, bool executable = true)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(script) != script.size())
        return {};
    // The file is closed before anyone runs it. Buffered bytes reach the disk this way, and Linux
    // refuses to execute a file that is still open for writing.
    file.close();
    // Without the executable flag only the owner's read and write rights remain, which makes a
    // file that exists but may not be run.
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (executable)
        permissions |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    file.setPermissions(permissions);
    return path;
}

// What unusableShell() says of the shell named now, held against what
// listing the store's accounts meets: its one account while the shell can be
// used, else the same error.
std::optional<MailIndexQueryError> shellProblemTheAccountsMeet(const QString& mailRoot)
{
    // The shell is asked about first and the accounts are listed second, so that both answers
    // concern the same setting of the variable. The caller has to keep that setting in place for
    // the whole call.
    const std::optional<MailIndexQueryError> problem = unusableShell();
    // Listing accounts may print a failure. The output is captured and dropped, since only the
    // returned error matters here.
    testing::internal::CaptureStdout();
    const auto detected = detectAccounts(mailRoot, Tasks::Control {});
    testing::internal::GetCapturedStdout();
    // The function returns a value, so it can't use ASSERT. The check records the failure, and the
    // return below it avoids reading from an answer that isn't there.
    EXPECT_TRUE(detected);
    if (!detected)
        return problem;
    if (problem) {
        // Both sides are optionals, so this demands that the listing has an error and that it
        // equals the shell's own.
        EXPECT_EQ(detected->indexError, problem);
    } else {
        EXPECT_FALSE(detected->indexError.has_value());
        // One account is right only for a store with a single account, such as the one from
        // smallStore().
        EXPECT_EQ(detected->accounts.size(), 1);
    }
    return problem;
}

} // namespace

// A program TARNWICK_SQLITE3 names that cannot read the index is told as the
// variable's, with its path and what is wrong with it, by the account listing
// and by the scan alike: never the store blamed as incomplete, never "try
// again later", never the program's own output.
TEST_F(IndexAccessTest, AProgramTheVariableNamesThatIsNoSqliteShellIsToldAsSuch)
{
    // One store serves all cases. It is in order, so whatever error appears comes from the program
    // named and not from the index.
    const auto store = smallStore();
    QTemporaryDir programs;
    ASSERT_TRUE(programs.isValid());
    const QString folder = programs.filePath(QStringLiteral("a folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    using Case_ = MailIndexQueryError::Case;
    // An empty expected value means that the shell can be used, and the case then ends after the
    // accounts have been listed. The last text is a phrase the description must contain.
    struct Case {
        const char* name;
        QString path;
        std::optional<Case_> expected;
        QString says;
    };
    const QString notSqlite = QStringLiteral("不是 SQLite 的 sqlite3 程序");
    // Some programs come close on purpose. One prints a version number after another name and is
    // still refused. The notes file begins like a version line of SQLite but has no right to run,
    // so it must be told as not runnable and not as a wrong program. The last case shows that a
    // script which passes its arguments on to the real shell is accepted.
    const Case cases[] = {
        {"succeeds and prints nothing", writeProgram(programs.filePath(QStringLiteral("true")), "#!/bin/sh\nexit 0\n"),
         Case_::shellNotSqlite, notSqlite},
        {"fails and prints nothing", writeProgram(programs.filePath(QStringLiteral("false")), "#!/bin/sh\nexit 1\n"),
         Case_::shellNotSqlite, notSqlite},
        {"another interpreter's usage text",
         writeProgram(programs.filePath(QStringLiteral("python")),
                      "#!/bin/sh\necho 'usage: python3 [option] ... [-c cmd | -m mod | file | -] [arg] ...'\n"
                      "echo \"Try 'python -h' for more information.\" >&2\nexit 2\n"),
         Case_::shellNotSqlite, notSqlite},
        {"another program's version",
         writeProgram(programs.filePath(QStringLiteral("other")), "#!/bin/sh\necho 'other 3.40.1'\n"),
         Case_::shellNotSqlite, notSqlite},
        {"a file that is no program",
         writeProgram(programs.filePath(QStringLiteral("notes")), "3.40.1 2022-12-28 14:03:47 abc\n", false),
         Case_::shellNotRunnable, QStringLiteral("不能作为程序运行")},
        {"a folder", folder, Case_::shellIsFolder, QStringLiteral("是一个文件夹")},
        {"nothing there", programs.filePath(QStringLiteral("gone")), Case_::shellMissing,
         QStringLiteral("指向的这个程序不存在")},
        {"a wrapper of the SQLite shell",
         writeProgram(programs.filePath(QStringLiteral("sqlite-wrapper")), "#!/bin/sh\nexec /usr/bin/sqlite3 \"$@\"\n"),
         std::nullopt, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty path means that writeProgram failed. Going on would set the variable to nothing
        // and test something else.
        ASSERT_FALSE(c.path.isEmpty());
        // The variable is set for one round of the loop and put back at its end, also when the
        // round ends early with continue.
        const NamedShell named(c.path);
        const std::optional<MailIndexQueryError> problem = shellProblemTheAccountsMeet(store.mailRoot);
        // This check is fatal because the lines below read from the problem whenever an error is
        // expected.
        ASSERT_EQ(problem.has_value(), c.expected.has_value());
        if (!c.expected)
            continue;
        EXPECT_EQ(problem->errorCase(), *c.expected);
        EXPECT_EQ(problem->payload(), c.path);
        // The variable and the verdict on its program last until a new start.
        EXPECT_TRUE(problem->mendedOnlyByANewStart());
        const QString said = problem->description();
        // The user must learn three things from one text: which variable to change, which path it
        // holds, and what is wrong with the program there.
        for (const QString& part : {QStringLiteral("TARNWICK_SQLITE3"), c.path, c.says})
            EXPECT_TRUE(said.contains(part)) << qPrintable(part) << " in " << qPrintable(said);
        // These are the phrases of wrong advice, such as an incomplete store, trying again later
        // or installing a package, and two words that the fake interpreter prints. Finding one of
        // the latter would mean that the program's own output leaked into the text.
        for (const char* wrong : {"完整", "稍后重试", "usage", "Try", "apt install"})
            EXPECT_FALSE(said.contains(QString::fromUtf8(wrong))) << wrong << " in " << qPrintable(said);
        // Only the missing program may be described as not existing. In the other cases something
        // is there, and saying otherwise would send the user looking for the wrong mistake.
        if (*c.expected != Case_::shellMissing) {
            EXPECT_FALSE(said.contains(QStringLiteral("不存在"))) << qPrintable(said);
        }
        // The scan reports by throwing, where the account listing returns its error. Reaching the
        // line after the call means that the scan went ahead with an unusable shell.
        try {
            indexedMessageCandidates(store.mailRoot, std::nullopt, false, {});
            ADD_FAILURE() << "the scan read the index";
        } catch (const MailIndexQueryError& error) {
            EXPECT_EQ(error, *problem);
        }
    }
}

// A bare name in TARNWICK_SQLITE3 is a command, found on PATH as the shell
// finds it: the SQLite shell on PATH reads the index, and a name PATH does not
// hold, or holds as something else, is told with the variable and the name or
// the path found. A file of that name in the current folder is no stand-in.
TEST_F(IndexAccessTest, ABareNameTheVariableNamesIsFoundOnPath)
{
    const auto store = smallStore();
    QTemporaryDir programs;
    ASSERT_TRUE(programs.isValid());
    const QString bin = programs.filePath(QStringLiteral("bin"));
    const QString here = programs.filePath(QStringLiteral("here"));
    ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(here));
    const QString wrapper
        = writeProgram(bin + QStringLiteral("/sqlite3-wrapper"), "#!/bin/sh\nexec /usr/bin/sqlite3 \"$@\"\n");
    const QString other = writeProgram(bin + QStringLiteral("/sqlite3-other"), "#!/bin/sh\necho 'usage: other'\n");
    const QString notes
        = writeProgram(bin + QStringLiteral("/sqlite3-notes"), "3.40.1 2022-12-28 14:03:47 abc\n", false);
    // This wrapper would work if it were found. It lies only in the current folder, which is not
    // on PATH, so finding it would show up as a case without the expected error.
    writeProgram(here + QStringLiteral("/sqlite3-here"), "#!/bin/sh\nexec /usr/bin/sqlite3 \"$@\"\n");
    const QByteArray before = qgetenv("PATH");
    const QString current = QDir::currentPath();
    // The guard also runs when a fatal check leaves the test early. It is declared after the
    // temporary folder and so runs before that folder is deleted, which takes the process out of
    // it in time.
    const auto restore = qScopeGuard([&] {
        qputenv("PATH", before);
        QDir::setCurrent(current);
    });
    ASSERT_TRUE(QDir::setCurrent(here));
    using Case_ = MailIndexQueryError::Case;
    struct Case {
        const char* name;
        const char* command;
        QString runs; // the program run for it
        std::optional<Case_> expected;
        QString says;
    };
    // For a name found on PATH, the program run is the full path of the match, even if that match
    // turns out to be unusable. For a name that isn't found, it stays the bare name, and the error
    // carries that.
    const Case cases[] = {
        {"the SQLite shell on PATH", "sqlite3", QStringLiteral("/usr/bin/sqlite3"), std::nullopt, {}},
        {"a wrapper on PATH", "sqlite3-wrapper", wrapper, std::nullopt, {}},
        {"a name PATH does not hold", "sqlite3-nowhere", QStringLiteral("sqlite3-nowhere"), Case_::shellMissing,
         QStringLiteral("在 PATH 列出的文件夹里都找不到")},
        {"a name only the current folder holds", "sqlite3-here", QStringLiteral("sqlite3-here"), Case_::shellMissing,
         QStringLiteral("在 PATH 列出的文件夹里都找不到")},
        {"another program on PATH", "sqlite3-other", other, Case_::shellNotSqlite,
         QStringLiteral("不是 SQLite 的 sqlite3 程序")},
        {"a file on PATH that may not run", "sqlite3-notes", notes, Case_::shellNotRunnable,
         QStringLiteral("不能作为程序运行")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The test's own folder comes first, and /usr/bin follows so that the plain name sqlite3
        // leads to the system's shell. PATH is set before the variable, because a bare name is
        // looked up in it.
        qputenv("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");
        const NamedShell named(QString::fromUtf8(c.command));
        EXPECT_EQ(IndexShell::shellPath(), c.runs);
        const std::optional<MailIndexQueryError> problem = shellProblemTheAccountsMeet(store.mailRoot);
        ASSERT_EQ(problem.has_value(), c.expected.has_value());
        if (!c.expected)
            continue;
        EXPECT_EQ(problem->errorCase(), *c.expected);
        EXPECT_EQ(problem->payload(), c.runs);
        EXPECT_TRUE(problem->mendedOnlyByANewStart());
        const QString said = problem->description();
        // The brackets are part of the text searched for. They make sure that the name or path
        // appears whole, and not just as a piece of a longer path.
        for (const QString& part :
             {QStringLiteral("TARNWICK_SQLITE3"), QStringLiteral("（") + c.runs + QStringLiteral("）"), c.says})
            EXPECT_TRUE(said.contains(part)) << qPrintable(part) << " in " << qPrintable(said);
        EXPECT_FALSE(said.contains(QStringLiteral("apt install"))) << qPrintable(said);
    }
}

// The program the variable names is asked what it is once per process, and a
// program that does not answer is not waited for past the deadline.
TEST_F(IndexAccessTest, AProgramTheVariableNamesIsAskedOnceAndNotWaitedForPastTheDeadline)
{
    QTemporaryDir programs;
    ASSERT_TRUE(programs.isValid());
    const QString runs = programs.filePath(QStringLiteral("runs"));
    // The script adds a line to a file at each start, so the file's content is the number of
    // starts. It then prints a version line in the form of the SQLite shell, which is enough to be
    // accepted.
    const QString counted = writeProgram(programs.filePath(QStringLiteral("counted")),
                                         "#!/bin/sh\necho run >> '" + QFile::encodeName(runs)
                                             + "'\necho '3.40.1 2022-12-28 14:03:47 df5c253c0b3dd249'\n");
    {
        const NamedShell named(counted);
        // Two direct questions and the availability check below all need the verdict, yet the file
        // must hold a single line. The script's path is new to this process, so the one start is
        // its first and the rest come from the remembered answer.
        EXPECT_FALSE(unusableShell().has_value());
        EXPECT_FALSE(unusableShell().has_value());
        EXPECT_TRUE(indexAndShellAvailable(smallStore().envelopeIndex));
        EXPECT_EQ(readText(runs), QStringLiteral("run\n"));
    }
    // With exec, the sleep replaces the script's process instead of becoming its child, so ending
    // the program that was started leaves no sleeper behind.
    const QString silent = writeProgram(programs.filePath(QStringLiteral("silent")), "#!/bin/sh\nexec sleep 30\n");
    const NamedShell named(silent);
    IndexShell::setDeadlineOverride(std::chrono::milliseconds(300));
    // A value of zero removes the override and brings the usual deadline back. The guard does this
    // even if the fatal check below ends the test.
    const auto restore = qScopeGuard([] { IndexShell::setDeadlineOverride(std::chrono::milliseconds(0)); });
    const std::optional<MailIndexQueryError> problem = unusableShell();
    ASSERT_TRUE(problem.has_value());
    // Silence counts as a wrong program and not as a time-out of the index, so the user is pointed
    // to the variable instead of being told to wait.
    EXPECT_EQ(problem->errorCase(), MailIndexQueryError::Case::shellNotSqlite);
}

// Where the accounts could not be listed no scan ran, and each page offers
// its own way to ask again: a lock or a time-out is told without a scan that
// stopped or a button, on the Mac and elsewhere, while the scan's own text
// says that the scan stopped. Other errors read the same in both places.
TEST_F(IndexAccessTest, ALockMetWhileListingTheAccountsNamesNoScan)
{
    struct Case {
        const char* name;
        bool mac;
        MailIndexQueryError error;
        QString expected;
    };
    // On the Mac a lock and a time-out share one text again; elsewhere they have one each. All
    // four differ from the scan's texts, because here the listing of accounts failed and no scan
    // was under way.
    const Case cases[] = {
        {"locked, elsewhere", false, MailIndexQueryError::indexLocked(),
         QStringLiteral("Mail 索引正被另一个程序锁住，列不出邮箱。请先关闭正在使用这个索引的程序，然后再试一次。")},
        {"timed out, elsewhere", false, MailIndexQueryError::timedOut(),
         QStringLiteral("读取 Mail 索引超时，没能列出邮箱。请稍后再试一次；如果有别的程序正在使用这个索引，"
                        "请先关闭它。")},
        {"locked, the Mac", true, MailIndexQueryError::indexLocked(),
         QStringLiteral("Apple Mail 正在更新邮件索引，暂时列不出邮箱。请先等待 Mail 同步完成，或完全退出 Apple Mail，"
                        "然后再试一次。")},
        {"timed out, the Mac", true, MailIndexQueryError::timedOut(),
         QStringLiteral("Apple Mail 正在更新邮件索引，暂时列不出邮箱。请先等待 Mail 同步完成，或完全退出 Apple Mail，"
                        "然后再试一次。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fixtures::ScopedMailApplication mail(c.mac);
        EXPECT_EQ(c.error.accountsDescription(), c.expected);
        // These are the words for a scan, for checking again and for the update button. None may
        // appear, as the text is shown on pages that have different ways to repeat the listing.
        for (const char* named : {"扫描", "重新检查", "更新 Mail 数据"})
            EXPECT_FALSE(c.error.accountsDescription().contains(QString::fromUtf8(named))) << named;
        EXPECT_TRUE(c.error.description().contains(QStringLiteral("当前扫描已停止")));
    }
    // Errors that mention neither a scan nor a button need no second wording, so both functions
    // must give the same text for them.
    for (const MailIndexQueryError& error :
         {MailIndexQueryError::queryFailed(QStringLiteral("x")), MailIndexQueryError::emptyIndex(QStringLiteral("/i")),
          MailIndexQueryError::shellMissing(QStringLiteral("/usr/bin/sqlite3"))})
        EXPECT_EQ(error.accountsDescription(), error.description());
}

// The output is split at each line break and the empty piece after the last one is kept. Two rows
// therefore give three entries, and a query without rows gives one empty entry, which callers must
// not take for a row.
TEST_F(IndexAccessTest, MultilineQueryReturnsEveryLineOfTheRealShell)
{
    const auto store = smallStore();
    const auto lines = runRawMultilineQuery(QStringLiteral("SELECT url FROM mailboxes ORDER BY ROWID;"), store.envelopeIndex, Tasks::Control{});
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(*lines, (QStringList{"imap://" + kAccount + "/INBOX", "imap://" + kAccount + "/Sent%20Messages", ""}));

    const auto none = runRawMultilineQuery(QStringLiteral("SELECT url FROM mailboxes WHERE 0;"), store.envelopeIndex, Tasks::Control{});
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, QStringList{QString()});
    EXPECT_TRUE(leftoverTemporaryFiles().isEmpty());
}

// A rejected query gives no value, unlike a query without rows. The reason goes to standard output
// with the exit status and the path of the index.
TEST_F(IndexAccessTest, MultilineQueryReportsARejectedQuery)
{
    const auto store = smallStore();
    testing::internal::CaptureStdout();
    const auto lines = runRawMultilineQuery(QStringLiteral("SELECT nope FROM nowhere;"), store.envelopeIndex, Tasks::Control{});
    // The captured text is taken before the first check, so that the capture has ended whatever
    // the checks find.
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_FALSE(lines.has_value());
    EXPECT_TRUE(printed.startsWith(QStringLiteral("[SQLite] 查询失败 status=1 db=") + store.envelopeIndex + " error="))
        << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("no such table: nowhere"))) << printed.toStdString();
    EXPECT_TRUE(leftoverTemporaryFiles().isEmpty());
}

TEST_F(IndexAccessTest, TimedRunsGiveUpAtTheDeadline)
{
    // The function in each case returns true when its runner gave its own kind of failure: no
    // value for the two text runners, an empty set for the integer runner. The log line tells
    // which of them gave up.
    struct Case {
        const char* name;
        std::function<bool()> runAndCheckFailure;
        QString logLine;
    };
    const QString db = QStringLiteral("/tmp/Envelope Index");
    const Case cases[] = {
        {"multi-line", [&] { return !runRawMultilineQuery("SELECT 1;", db, Tasks::Control{}).has_value(); },
            QStringLiteral("runRawMultilineQuery timed out; db=") + db},
        {"value", [&] { return !runRawQuery("SELECT 1;", db, Tasks::Control{}).has_value(); }, QStringLiteral("runRawQuery timed out; db=") + db},
        {"integer set", [&] { return answered(runIntSetQuery("SELECT 1;", db, Tasks::Control{})).isEmpty(); },
            QStringLiteral("runIntSetQuery timed out; skipping duplicate-account detection")},
    };
    // The fake shell would sleep for 30 seconds and the deadline is 300 milliseconds, so each run
    // has to be cut off. The database path needs no file behind it, because the fake reads none.
    FakeSqliteShell shell(FakeShellBehaviour{.sleepSeconds = 30});
    shell.setDeadline(std::chrono::milliseconds(300));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is removed before each case, since the pattern below accepts a file of exactly
        // one line.
        QFile::remove(appFolderFile("trash-plan-debug.log"));
        EXPECT_TRUE(c.runAndCheckFailure());
        const QString log = readText(appFolderFile("trash-plan-debug.log"));
        // The pattern covers the whole file: a UTC time in brackets, the message, one line break
        // and the end. As the dot doesn't match a line break, a second line would make it fail.
        static const QRegularExpression linePattern(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\] (.*)\\n$"));
        const auto match = linePattern.match(log);
        ASSERT_TRUE(match.hasMatch()) << log.toStdString();
        EXPECT_EQ(match.captured(1), c.logLine);
        EXPECT_TRUE(leftoverTemporaryFiles().isEmpty());
    }
}

TEST_F(IndexAccessTest, TimedRunShowsTheOutputWhileTheShellWrites)
{
    QList<QByteArray> seen;
    // The name prefix is one that leftoverTemporaryFiles() looks for. With another prefix the
    // checks for files left behind would pass without looking at this run.
    IndexShell::TimedQuery query{{}, "SELECT 1;", "/tmp/Envelope Index", "brisklet-value-", ".txt", "timed out"};
    // The callback refers to the local list, which is declared first and so outlives both runs.
    query.whileRunning = [&](const QByteArray& soFar) { seen.append(soFar); };
    {
        // The fake writes the first line, sleeps for 0.4 seconds and writes the second. The pause
        // gives the runner time to show the first line on its own.
        FakeSqliteShell shell(
            FakeShellBehaviour{.sleepSeconds = 0.4, .standardOutput = "second\n", .standardOutputBeforeSleep = "first\n"});
        const IndexShell::Run run = IndexShell::runTimed(query, Tasks::Control{});
        EXPECT_EQ(run.outcome, IndexShell::Run::Outcome::finished);
        EXPECT_EQ(run.output, "first\nsecond\n");
        ASSERT_FALSE(seen.isEmpty());
        EXPECT_EQ(seen.first(), "first\n");
        // What is shown is the whole output so far and not just the new part, so each entry must
        // be a beginning of the final output.
        for (const QByteArray& soFar : seen)
            EXPECT_TRUE(run.output.startsWith(soFar));
        EXPECT_TRUE(leftoverTemporaryFiles().isEmpty());
    }

    // At the deadline nothing of what was seen is kept. The shell sleeps far
    // past the deadline, and the deadline leaves a loaded machine ample time
    // to start the shell and show its first line.
    FakeSqliteShell shell(
        FakeShellBehaviour{.sleepSeconds = 60, .standardOutput = "second\n", .standardOutputBeforeSleep = "first\n"});
    shell.setDeadline(std::chrono::milliseconds(2500));
    seen.clear();
    const IndexShell::Run late = IndexShell::runTimed(query, Tasks::Control{});
    EXPECT_EQ(late.outcome, IndexShell::Run::Outcome::timedOut);
    EXPECT_TRUE(late.output.isEmpty());
    // Exactly one entry during 2.5 seconds shows that the callback isn't repeated while the output
    // stays the same.
    EXPECT_EQ(seen, QList<QByteArray>{"first\n"});
    EXPECT_TRUE(leftoverTemporaryFiles().isEmpty());
}

// The value is the text before the first bar on the first line that isn't empty, with blanks
// trimmed: two line breaks and then 42|7 give 42. No rows give an empty string, which is a
// success; a failed exit or bytes that aren't UTF-8 give no value.
TEST_F(IndexAccessTest, ValueQueryTakesTheFirstColumnOfTheFirstNonEmptyLine)
{
    struct Case {
        const char* name;
        FakeShellBehaviour shell;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"leading empty lines", {.standardOutput = "\n\n42|7\n"}, QStringLiteral("42")},
        {"blanks around the column", {.standardOutput = "  me@example.com \t| 12\n"}, QStringLiteral("me@example.com")},
        {"no rows", {.standardOutput = ""}, QString()},
        {"not UTF-8", {.standardOutput = "\xff\xfe|1\n"}, std::nullopt},
        {"non-zero exit", {.standardOutput = "42\n", .standardError = "Error: database is locked", .exitStatus = 5}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSqliteShell shell(c.shell);
        EXPECT_EQ(runRawQuery(QStringLiteral("SELECT 1;"), QStringLiteral("/x/Envelope Index"), Tasks::Control{}), c.expected);
        const auto runs = shell.recordedArguments();
        // One recorded run also shows that a failure isn't tried a second time behind the caller's
        // back.
        ASSERT_EQ(runs.size(), 1);
        // The index is opened read-only, and the busy timeout of 3750 milliseconds is what
        // busyTimeout() gives for a deadline of 5000. The shell can thus report a lock itself
        // before the deadline cuts it off.
        EXPECT_EQ(runs.first(),
                  (QStringList {"-readonly", "-cmd", ".timeout 3750", "-mmap", "1073741824", "/x/Envelope Index",
                                "SELECT 1;"}));
    }
    EXPECT_TRUE(leftoverTemporaryFiles().isEmpty());
}

// Runs ten statements together and then one by one, and demands the same outcome, status, output
// and error for each. Sharing a shell may save starts but must not change an answer.
TEST_F(IndexAccessTest, ASessionAnswersEveryStatementAsItsOwnRunWould)
{
    const auto store = smallStore();
    struct Case {
        const char* name;
        QString sql;
    };
    // The order matters as well as the content, because it decides which statements can share a
    // shell. Several cases try to confuse the split into answers: a row that resembles an end
    // mark, a text whose second line looks like a shell command, a real shell command, and a text
    // that is not closed.
    const Case cases[] = {
        {"several rows", QStringLiteral("SELECT url FROM mailboxes ORDER BY ROWID;")},
        {"no rows", QStringLiteral("SELECT url FROM mailboxes WHERE 0;")},
        {"a row that looks like an end of answer", QStringLiteral("SELECT 'tw-answered-1-2' || char(10) || 'x';")},
        {"rejected", QStringLiteral("SELECT nope FROM nowhere;")},
        {"after a rejected one", QStringLiteral("SELECT count(*) FROM messages;")},
        {"a line the shell would read as its own command", QStringLiteral("SELECT 'a\n.print b';")},
        {"a command of the shell's own after a statement", QStringLiteral("SELECT 1;\n.print injected")},
        {"unterminated text", QStringLiteral("SELECT 'open;")},
        {"last", QStringLiteral("SELECT ROWID, url FROM mailboxes ORDER BY ROWID DESC;")},
        {"empty result last", QStringLiteral("SELECT 1 WHERE 0;")},
    };
    QStringList statements;
    for (const Case& c : cases)
        statements << c.sql;
    const qint64 startsBefore = IndexShell::startCount();
    const std::vector<IndexShell::Run> together
        = IndexShell::runTimedSession(statements, store.envelopeIndex, Tasks::Control{}, QStringLiteral("timed out"));
    // The count is taken before the loop below starts shells of its own. Seven starts come from
    // five statements run alone, the fourth to the eighth, and two sessions, one for the first
    // three and one for the last two.
    const qint64 sessionStarts = IndexShell::startCount() - startsBefore;
    ASSERT_EQ(together.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const IndexShell::Run alone = IndexShell::runTimed({{}, cases[i].sql, store.envelopeIndex,
            QStringLiteral("brisklet-value-"), QStringLiteral(".txt"), QStringLiteral("timed out")}, Tasks::Control{});
        EXPECT_EQ(together[i].outcome, alone.outcome);
        EXPECT_EQ(together[i].exitStatus, alone.exitStatus);
        EXPECT_EQ(together[i].output, alone.output);
        EXPECT_EQ(together[i].standardError, alone.standardError);
        EXPECT_EQ(together[i].outputReadable, alone.outputReadable);
    }
    // Index 3 is the rejected statement. A case added before it has to move this number, and it
    // changes the count of starts as well.
    EXPECT_EQ(together[3].outcome, IndexShell::Run::Outcome::exitFailed);
    EXPECT_TRUE(together[3].standardError.contains("no such table: nowhere"));
    // The rejected, the two unshareable and the incomplete run alone, and so
    // does the one left between them; the rest in two sessions.
    EXPECT_EQ(sessionStarts, 7);

    // The same statements go through pipes with JSON output. The rules for sharing have to hold
    // there too, although the answers look different.
    const std::vector<IndexShell::Run> piped
        = IndexShell::runPipedSession({QStringLiteral("-json")}, statements, store.envelopeIndex, Tasks::Control{});
    ASSERT_EQ(piped.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string("JSON ") + cases[i].name);
        const IndexShell::Run alone
            = IndexShell::runPiped({QStringLiteral("-json")}, cases[i].sql, store.envelopeIndex, Tasks::Control{});
        EXPECT_EQ(piped[i].outcome, alone.outcome);
        EXPECT_EQ(piped[i].exitStatus, alone.exitStatus);
        EXPECT_EQ(piped[i].output, alone.output);
        EXPECT_EQ(piped[i].standardError, alone.standardError);
    }

    // Answers come back in the order of the questions, and one failure leaves the others alone:
    // three messages give the text 3, no rows give an empty string, and the rejected query gives
    // no value.
    const std::vector<std::optional<QString>> values = runRawQueries(
        {QStringLiteral("SELECT count(*) FROM messages;"), QStringLiteral("SELECT 1 WHERE 0;"),
            QStringLiteral("SELECT nope FROM nowhere;")},
        store.envelopeIndex, Tasks::Control{});
    EXPECT_EQ(values, (std::vector<std::optional<QString>>{QStringLiteral("3"), QString(), std::nullopt}));
    EXPECT_TRUE(leftoverTemporaryFiles().isEmpty());
}

TEST_F(IndexAccessTest, AStoppedSessionAnswersNothing)
{
    const auto store = smallStore();
    std::stop_source stop;
    // The stop is requested before the call, so the unchanged count below shows that the request
    // is looked at before a shell is started.
    stop.request_stop();
    const qint64 startsBefore = IndexShell::startCount();
    const std::vector<IndexShell::Run> runs = IndexShell::runTimedSession(
        {QStringLiteral("SELECT 1;"), QStringLiteral("SELECT 2;")}, store.envelopeIndex, {stop.get_token()}, {});
    EXPECT_EQ(IndexShell::startCount(), startsBefore);
    // There is still one Run for each statement, so a caller that goes through both lists by index
    // stays within bounds.
    ASSERT_EQ(runs.size(), 2u);
    for (const IndexShell::Run& run : runs)
        EXPECT_EQ(run.outcome, IndexShell::Run::Outcome::stopped);
}

TEST_F(IndexAccessTest, IntegerSetQueryKeepsOnlyWholeIntegerLines)
{
    {
        // Of these lines, 5, 7 with its blanks, -3 and +8 are kept, the last as 8. The word, the
        // empty line and 1.5 are no integers, and the number of twenty nines is beyond the range
        // of a qint64; each is skipped without spoiling the rest.
        FakeSqliteShell shell({.standardOutput = "5\n  7 \nabc\n-3\n\n+8\n99999999999999999999\n1.5\n"});
        EXPECT_EQ(answered(runIntSetQuery("SELECT 1;", "/x/db", Tasks::Control{})), (QSet<qint64>{5, 7, -3, 8}));
    }
    {
        // The 5 was printed, but the failed exit makes the whole answer empty, so a partial set
        // isn't passed on as complete.
        FakeSqliteShell shell({.standardOutput = "5\n", .exitStatus = 1});
        EXPECT_TRUE(answered(runIntSetQuery("SELECT 1;", "/x/db", Tasks::Control{})).isEmpty());
    }
    const auto store = smallStore();
    const QSet<qint64> ids = answered(runIntSetQuery("SELECT ROWID FROM messages;", store.envelopeIndex, Tasks::Control{}));
    EXPECT_EQ(ids, (QSet<qint64>{1, 2, 3}));
}

TEST_F(IndexAccessTest, JSONRowsFromTheRealShell)
{
    const auto store = smallStore();
    // The columns cover a number, a text and a NULL, and the aliases become the keys of each row.
    // ORDER BY makes the checks by index valid.
    const auto rows = answered(runJSONRows(QStringLiteral("SELECT m.ROWID AS rowid, s.subject AS subject, NULL AS empty "
                                                 "FROM messages m JOIN subjects s ON s.ROWID = m.subject ORDER BY m.ROWID;"),
        store.envelopeIndex, Tasks::Control{}));
    // On failure the message shows the diagnostic log, where the runner writes the shell's own
    // error.
    ASSERT_TRUE(rows.has_value()) << readText(appFolderFile("restore-scan-diagnostic.log")).toStdString();
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0]["rowid"], 1);
    EXPECT_EQ((*rows)[2]["subject"], "Third");
    EXPECT_TRUE((*rows)[1]["empty"].is_null());

    // No rows is a success with an empty list. Callers can tell it from a failure, which has no
    // value at all.
    const auto none = answered(runJSONRows(QStringLiteral("SELECT ROWID FROM messages WHERE 0;"), store.envelopeIndex, Tasks::Control{}));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST_F(IndexAccessTest, JSONRowsFailures)
{
    struct Case {
        const char* name;
        FakeShellBehaviour shell;
        std::optional<size_t> rows;
        QString diagnostic;  // the message of the diagnostic line, empty for none
    };
    // Output that isn't an array of objects gives no value and logs nothing. A failed exit does
    // log its status and the trimmed error text; an error that isn't UTF-8 leaves that part empty,
    // but the line is still written.
    const Case cases[] = {
        {"empty array", {.standardOutput = "[]\n"}, 0u, {}},
        {"object at the top", {.standardOutput = "{\"a\":1}"}, std::nullopt, {}},
        {"array holding a number", {.standardOutput = "[{\"a\":1},2]"}, std::nullopt, {}},
        {"garbage", {.standardOutput = "Error: no"}, std::nullopt, {}},
        {"non-zero exit", {.standardError = "  Error: in prepare, no such table: x\n", .exitStatus = 1}, std::nullopt,
            QStringLiteral("sqlite query failed status=1 error=Error: in prepare, no such table: x")},
        {"non-zero exit, error not UTF-8", {.standardError = "\xff", .exitStatus = 2}, std::nullopt,
            QStringLiteral("sqlite query failed status=2 error=")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(appFolderFile("restore-scan-diagnostic.log"));
        FakeSqliteShell shell(c.shell);
        const auto rows = answered(runJSONRows("SELECT 1;", "/x/db", Tasks::Control{}));
        EXPECT_EQ(rows.has_value(), c.rows.has_value());
        if (rows && c.rows) {
            EXPECT_EQ(rows->size(), *c.rows);
        }
        const QString log = readText(appFolderFile("restore-scan-diagnostic.log"));
        // The message is compared at the end of the log because a time stamp stands before it.
        if (c.diagnostic.isEmpty())
            EXPECT_TRUE(log.isEmpty()) << log.toStdString();
        else
            EXPECT_TRUE(log.endsWith("] " + c.diagnostic + "\n")) << log.toStdString();
        ASSERT_EQ(shell.recordedArguments().size(), 1);
        // This runner asks for JSON and waits up to 90000 milliseconds for a lock, where the value
        // query waits 3750. Both open the index read-only.
        EXPECT_EQ(shell.recordedArguments().first(),
                  (QStringList {"-readonly", "-cmd", ".timeout 90000", "-mmap", "1073741824", "-json", "/x/db",
                                "SELECT 1;"}));
    }
}

TEST_F(IndexAccessTest, LaunchFailures)
{
    // The object has to live through all the calls below, since it is what makes the shell
    // unavailable. Each runner then gives its usual failure value, and two of them are also
    // checked for telling why.
    Fixtures::MissingSqliteShell missing;
    QFile::remove(appFolderFile("restore-scan-diagnostic.log"));
    EXPECT_FALSE(answered(runJSONRows("SELECT 1;", "/x/db", Tasks::Control{})).has_value());
    EXPECT_TRUE(readText(appFolderFile("restore-scan-diagnostic.log")).contains("] sqlite launch failed error="));
    EXPECT_FALSE(runRawQuery("SELECT 1;", "/x/db", Tasks::Control{}).has_value());
    EXPECT_TRUE(answered(runIntSetQuery("SELECT 1;", "/x/db", Tasks::Control{})).isEmpty());
    EXPECT_FALSE(messageIdHeaderColumnExists("/x/db", Tasks::Control{}));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(runRawMultilineQuery("SELECT 1;", "/x/db", Tasks::Control{}).has_value());
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    // Only the beginning and the end of the line are checked here. The words for the system's
    // error in the middle are pinned by a later test.
    EXPECT_TRUE(printed.startsWith("[SQLite] 启动失败: ")) << printed.toStdString();
    EXPECT_TRUE(printed.endsWith(" | db=/x/db\n")) << printed.toStdString();
    EXPECT_TRUE(leftoverTemporaryFiles().isEmpty());
}

TEST_F(IndexAccessTest, CorruptIndexFileGivesFailureResults)
{
    const QString path = home.path() + "/Envelope Index";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is filled with one repeated letter, so it lacks the header that a SQLite
        // database starts with. It has a plausible size, which makes the content the only thing
        // wrong with it.
        file.write(QByteArray(8192, '\x42'));
    }
    EXPECT_FALSE(runRawQuery("SELECT count(*) FROM messages;", path, Tasks::Control{}).has_value());
    EXPECT_TRUE(answered(runIntSetQuery("SELECT ROWID FROM messages;", path, Tasks::Control{})).isEmpty());
    EXPECT_FALSE(messageIdHeaderColumnExists(path, Tasks::Control{}));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(runRawMultilineQuery("SELECT url FROM mailboxes;", path, Tasks::Control{}).has_value());
    EXPECT_TRUE(QString::fromStdString(testing::internal::GetCapturedStdout()).contains("file is not a database"));
    QFile::remove(appFolderFile("restore-scan-diagnostic.log"));
    EXPECT_FALSE(answered(runJSONRows("SELECT url FROM mailboxes;", path, Tasks::Control{})).has_value());
    EXPECT_TRUE(readText(appFolderFile("restore-scan-diagnostic.log")).contains("] sqlite query failed status="));
    EXPECT_TRUE(leftoverTemporaryFiles().isEmpty());
}

TEST_F(IndexAccessTest, IndexInWriteAheadLogModeIsRead)
{
    // The second mailbox is Junk, so it has row id 2, and that is the one id the trash and junk
    // query must find.
    const auto store = Fixtures::MailStoreBuilder(home.path())
                           .walMode()
                           .account(kAccount)
                           .mailbox("INBOX")
                           .message({})
                           .mailbox("Junk")
                           .build();
    // These two files are the condition for the test. SQLite removes them when the last connection
    // closes cleanly, and without them the reads below would prove nothing about this mode.
    ASSERT_TRUE(QFileInfo::exists(store.envelopeIndex + "-wal"));
    ASSERT_TRUE(QFileInfo::exists(store.envelopeIndex + "-shm"));
    EXPECT_EQ(runRawQuery("SELECT count(*) FROM messages;", store.envelopeIndex, Tasks::Control{}), QStringLiteral("1"));
    EXPECT_EQ(trashAndJunkMailboxIDs(store.envelopeIndex), QSet<qint64>{2});
    EXPECT_TRUE(messageIdHeaderColumnExists(store.envelopeIndex, Tasks::Control{}));
}

TEST_F(IndexAccessTest, IndexLockedByTheMailClientGivesFailureResults)
{
    const auto store = smallStore();
    // The lock is held until the end of the test, so every read below meets it.
    Fixtures::IndexWriteLock lock(store.envelopeIndex);
    // The lock outlasts every busy timeout; the runs fail at it or at their
    // deadline, whichever a loaded machine reaches first.
    IndexShell::setDeadlineOverride(std::chrono::milliseconds(400));
    EXPECT_FALSE(runRawQuery("SELECT count(*) FROM messages;", store.envelopeIndex, Tasks::Control{}).has_value());
    EXPECT_TRUE(answered(runIntSetQuery("SELECT ROWID FROM messages;", store.envelopeIndex, Tasks::Control{})).isEmpty());
    // With the usual deadline the shell gives up on the lock well before it.
    IndexShell::setDeadlineOverride(std::chrono::milliseconds(0));
    testing::internal::CaptureStdout();
    // This run is given the usual deadline so that the shell itself reports the lock. The text to
    // look for comes from SQLite and would be missing after a time-out.
    EXPECT_FALSE(runRawMultilineQuery("SELECT url FROM mailboxes;", store.envelopeIndex, Tasks::Control{}).has_value());
    EXPECT_TRUE(QString::fromStdString(testing::internal::GetCapturedStdout()).contains("database is locked"));
    QFile::remove(appFolderFile("trash-plan-debug.log"));
    // This query returns an empty set on a lock, just as it does for a store without such
    // mailboxes. The log is the only place where the two can be told apart here.
    EXPECT_TRUE(trashAndJunkMailboxIDs(store.envelopeIndex).isEmpty());
    EXPECT_TRUE(readText(appFolderFile("trash-plan-debug.log")).contains("database is locked"));
    EXPECT_FALSE(indexedMessageRowEstimate(store.envelopeIndex).has_value());
}

TEST_F(IndexAccessTest, RowEstimateIsTheLargestMessageRowIdAndWaitsOutAShortLock)
{
    const auto store = smallStore();
    // The estimate is the greatest row id and not a count, so it can be above the real number once
    // messages have been deleted. Here nothing was deleted and both are 3. A missing index gives
    // no value instead of 0.
    EXPECT_EQ(indexedMessageRowEstimate(store.envelopeIndex), 3);
    EXPECT_FALSE(indexedMessageRowEstimate(home.path() + QStringLiteral("/missing")).has_value());

    // A write the mail client finishes within the busy timeout is waited out.
    IndexShell::setDeadlineOverride(std::chrono::seconds(20));
    // The lock goes after 300 milliseconds, while the deadline set above is 20 seconds. Both reads
    // must wait for it and succeed, also on a slow machine.
    const Fixtures::BriefIndexWriteLock lock(store.envelopeIndex, std::chrono::milliseconds(300));
    const std::optional<qint64> rows = indexedMessageRowEstimate(store.envelopeIndex);
    const std::optional<QSet<qint64>> trash = readTrashAndJunkMailboxIDs(store.envelopeIndex);
    IndexShell::setDeadlineOverride(std::chrono::milliseconds(0));
    // The results are checked only after the override has been removed, so no check stands between
    // setting it and taking it back.
    EXPECT_EQ(rows, 3);
    EXPECT_TRUE(trash.has_value());
    EXPECT_EQ(IndexShell::busyTimeout(std::chrono::milliseconds(5000)), std::chrono::milliseconds(3750));
}

TEST_F(IndexAccessTest, MessageIdHeaderProbe)
{
    {
        // The two stores differ in their tables, so each gets a folder of its own instead of
        // sharing the fixture's home.
        QTemporaryDir withColumn;
        const auto store = Fixtures::MailStoreBuilder(withColumn.path()).account(kAccount).mailbox("INBOX").build();
        EXPECT_TRUE(messageIdHeaderColumnExists(store.envelopeIndex, Tasks::Control{}));
    }
    {
        QTemporaryDir without;
        const auto store =
            Fixtures::MailStoreBuilder(without.path()).withoutMessageIdHeaderColumn().account(kAccount).mailbox("INBOX").build();
        EXPECT_FALSE(messageIdHeaderColumnExists(store.envelopeIndex, Tasks::Control{}));
    }
    // A missing index, like output that can't be understood, counts as having no such column. The
    // caller gets a plain answer and no separate error.
    EXPECT_FALSE(messageIdHeaderColumnExists(home.path() + QStringLiteral("/missing"), Tasks::Control{}));
    {
        FakeSqliteShell shell({.standardOutput = "garbage"});
        EXPECT_FALSE(messageIdHeaderColumnExists("/x/db", Tasks::Control{}));
    }
    {
        // The exit status is not looked at: what was printed counts.
        FakeSqliteShell shell({.standardOutput = "1\n", .exitStatus = 3});
        EXPECT_TRUE(messageIdHeaderColumnExists("/x/db", Tasks::Control{}));
    }
}

TEST_F(IndexAccessTest, LargeSqlGoesOnStandardInput)
{
    // The padding makes 204800 characters, more than the 128 KiB that Linux allows for a single
    // argument. It sits in an SQL comment, so the result is still 1.
    const QString sql = QStringLiteral("SELECT 1 /* ") + QString(200 * 1024, QLatin1Char('x')) + QStringLiteral(" */;");
    {
        FakeSqliteShell shell({.standardOutput = "1\n"});
        EXPECT_EQ(runRawQuery(sql, "/x/db", Tasks::Control{}), QStringLiteral("1"));
        ASSERT_EQ(shell.recordedArguments().size(), 1);
        // The argument list ends with the database, where a short query would follow as one more
        // argument. The shell then reads its statements from standard input.
        EXPECT_EQ(shell.recordedArguments().first(),
                  (QStringList {"-readonly", "-cmd", ".timeout 3750", "-mmap", "1073741824", "/x/db"}));
        ASSERT_EQ(shell.recordedStandardInput().size(), 1);
        EXPECT_EQ(shell.recordedStandardInput().first(), sql.toUtf8());
    }
    // The real shell has to accept the same route, both for a value query and for JSON rows.
    const auto store = smallStore();
    EXPECT_EQ(runRawQuery(sql, store.envelopeIndex, Tasks::Control{}), QStringLiteral("1"));
    const auto rows = answered(runJSONRows(sql, store.envelopeIndex, Tasks::Control{}));
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->size(), 1u);
    EXPECT_TRUE(leftoverTemporaryFiles().isEmpty());
}

// Runs two queries at once against one index. If their output files shared a name, one thread
// could read or remove the answer of the other.
TEST_F(IndexAccessTest, ConcurrentRunsSeeOnlyTheirOwnOutput)
{
    const auto store = smallStore();
    std::optional<QString> first;
    std::optional<QString> second;
    // Each thread writes a variable of its own, and both are read only after the joins, so no lock
    // is needed.
    std::thread a([&] { first = runRawQuery("SELECT subject FROM subjects WHERE ROWID = 1;", store.envelopeIndex, Tasks::Control{}); });
    std::thread b([&] { second = runRawQuery("SELECT subject FROM subjects WHERE ROWID = 3;", store.envelopeIndex, Tasks::Control{}); });
    a.join();
    b.join();
    EXPECT_EQ(first, QStringLiteral("First"));
    EXPECT_EQ(second, QStringLiteral("Third"));
}

TEST_F(IndexAccessTest, TrashAndJunkMailboxesByLastUrlSegment)
{
    struct Case {
        QString path;
        std::optional<QString> url;
        bool trashOrJunk;
    };
    const QString prefix = "imap://" + kAccount + "/";
    // The position in the list is the mailbox's row id. Only the last part of the URL counts, so
    // Work/Trash matches and Archive/Trash/Sub doesn't. The part is decoded, trimmed, freed of an
    // .mbox ending in either case and then compared whole: Trash.MBOX%20 matches, Trash 2 doesn't,
    // and neither does a name with an invalid escape.
    const QList<Case> cases{
        {"INBOX", {}, false},
        {"Deleted Messages", {}, true},
        {"Junk", {}, true},
        {"Trash 2", {}, false},
        {"Archive/Trash/Sub", {}, false},
        {"Work/Trash", {}, true},
        {"Trash.MBOX ", prefix + "Trash.MBOX%20", true},
        {"垃圾邮件", {}, true},
        {"已删除邮件", {}, true},
        {"Bulk Mail", {}, true},
        {"Bad escape", prefix + "Trash%ZZ", false},
        {"Spam", prefix + "Spam.mbox", true},
    };
    Fixtures::MailStoreBuilder builder(home.path());
    builder.account(kAccount);
    for (const Case& c : cases)
        builder.mailbox(c.path, {.url = c.url});
    const auto store = builder.build();
    const QSet<qint64> ids = trashAndJunkMailboxIDs(store.envelopeIndex);
    QSet<qint64> expected;
    // Row ids start at 1 and grow with each mailbox built, so the counter must move on for
    // mailboxes that don't match as well.
    qint64 rowId = 1;
    for (const Case& c : cases) {
        if (c.trashOrJunk)
            expected.insert(rowId);
        ++rowId;
    }
    EXPECT_EQ(ids, expected);
    // The clause lists the ids in ascending order although a QSet has none, which keeps the query
    // text the same from run to run. Without ids the clause is empty, because a NOT IN with
    // nothing to exclude isn't needed.
    EXPECT_EQ(trashJunkExclusionClause(ids), QStringLiteral("AND m.mailbox NOT IN (2,3,6,7,8,9,10,12)"));
    EXPECT_EQ(trashJunkExclusionClause({}), QString());
}

TEST_F(IndexAccessTest, TrashAndJunkOfABrokenIndexIsEmptyWithALogLine)
{
    struct Case {
        const char* name;
        // Builds the index for one case inside the given folder and returns its path, which may
        // point to nothing.
        std::function<QString(const QString&)> makeIndex;
        QString logStart;
    };
    const Case cases[] = {
        {"missing file", [](const QString& dir) { return dir + "/missing/Envelope Index"; },
            "trashAndJunkMailboxIDs sqlite3_open_v2 failed error="},
        {"not a database", [](const QString& dir) {
             QFile file(dir + "/Envelope Index");
             (void)file.open(QIODevice::WriteOnly);
             // The file object goes out of scope when the function returns, and that closes it and
             // writes out the bytes before the index is read.
             file.write(QByteArray(4096, '\x5a'));
             return file.fileName();
         }, "trashAndJunkMailboxIDs sqlite3_prepare_v2 failed error=file is not a database"},
        {"no mailboxes table", [](const QString& dir) {
             const QString path = dir + "/Envelope Index";
             // The store has an account but no mailbox. The empty log text of this case means that
             // the read has to end quietly with no ids, without being logged as an error.
             Fixtures::MailStoreBuilder(dir + "/h").account(kAccount).build();
             QFile::copy(dir + "/h/Library/Mail/V10/MailData/Envelope Index", path);
             runRawQuery("SELECT 1;", path, Tasks::Control{});  // keeps the copy untouched; the table check follows
             return path;
         }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QFile::remove(appFolderFile("trash-plan-debug.log"));
        const QString path = c.makeIndex(dir.path());
        EXPECT_TRUE(trashAndJunkMailboxIDs(path).isEmpty());
        const QString log = readText(appFolderFile("trash-plan-debug.log"));
        if (QString(c.logStart).isEmpty())
            EXPECT_TRUE(log.isEmpty());
        else
            EXPECT_TRUE(log.contains("] " + c.logStart)) << log.toStdString();
    }
}

TEST_F(IndexAccessTest, DebugLogAppendsAndFallsBackToStandardOutput)
{
    const QString path = appFolderFile("trash-plan-debug.log");
    QFile::remove(path);
    debugLog(QStringLiteral("first"));
    debugLog(QStringLiteral("第二行"));
    // Two lines, each with its own line break, split into three parts, the last one empty. This
    // also shows that the second call added to the file and didn't replace it.
    const QStringList lines = readText(path).split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith("] first"));
    EXPECT_TRUE(lines[1].endsWith("] 第二行"));
    EXPECT_TRUE(lines[2].isEmpty());

    // A folder where the log file should be: the line goes to standard output.
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkpath(path));
    testing::internal::CaptureStdout();
    debugLog(QStringLiteral("lost"));
    // The line on standard output carries the log's name in place of the time stamp, so it can be
    // told from other output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[TrashPlanDebug] lost\n");
    // The folder has to go, or later tests in this process couldn't write or read a log at this
    // path.
    QDir(path).removeRecursively();
}

TEST_F(IndexAccessTest, RestoreDiagnosticLogResetsAndAppends)
{
    const QString path = appFolderFile("restore-scan-diagnostic.log");
    restoredMailDiagnosticLog(QStringLiteral("old"), false);
    // The second argument empties the file before the line is written. The earlier line must
    // therefore be gone, while the line added afterwards stays below this one.
    restoredMailDiagnosticLog(QStringLiteral("start"), true);
    appendDiagnosticLine(QStringLiteral("next"));
    const QStringList lines = readText(path).split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith("] start"));
    EXPECT_TRUE(lines[1].endsWith("] next"));

    QFile::remove(path);
    ASSERT_TRUE(QDir().mkpath(path));
    testing::internal::CaptureStdout();
    // Even when the log can't be reset, its message isn't lost but goes to standard output.
    restoredMailDiagnosticLog(QStringLiteral("reset fails"), true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[RestoreScanDiagnostic] reset fails\n");
    QDir(path).removeRecursively();
}

} // namespace

TEST_F(IndexAccessTest, AShellThatCannotStartIsNamedInChinese)
{
    // Pins the whole line, including the system's reason in Chinese, where the test of launch
    // failures looks only at its two ends.
    Fixtures::MissingSqliteShell missing;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(runRawMultilineQuery("SELECT 1;", "/x/db", Tasks::Control{}).has_value());
    EXPECT_EQ(QString::fromStdString(testing::internal::GetCapturedStdout()),
        QStringLiteral("[SQLite] 启动失败: 无法启动程序：文件或文件夹不存在 | db=/x/db\n"));
}

namespace {

// Writes `bytes` as the index file of a mail folder under `home`; its path.
QString indexFileHolding(const QString& home, const QByteArray& bytes)
{
    // The version folder is fixed as V10, so a caller can pass the Library/Mail folder under the
    // same home to the account listing and have this file found.
    const QString folder = home + QStringLiteral("/Library/Mail/V10/MailData");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/Envelope Index");
    QFile file(path);
    // Opening for writing creates the file even when there are no bytes to write, and that is how
    // the cases with 0 bytes get their index.
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

// A SQLite database of one table that is none of the mail client's.
QString databaseWithoutMailTables(const QString& home)
{
    const QString path = indexFileHolding(home, {});
    // The helper was called for the folders and the path. Its empty file is removed so that SQLite
    // creates the database from nothing.
    QFile::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_exec(db, "CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT); INSERT INTO notes(text) VALUES ('x');",
                 nullptr, nullptr, nullptr);
    // Closing releases the file before the code under test opens it.
    sqlite3_close(db);
    return path;
}

// The mail client is (or is not) on this system for the test's length.
using MailApplicationHere = Fixtures::ScopedMailApplication;

} // namespace

TEST_F(IndexAccessTest, AnIndexFileTellsWhetherItCanBeTheMailClientsIndex)
{
    struct Case {
        const char* name;
        // Gets an empty folder, puts something or nothing at the place of the index, and returns
        // the path of that place.
        std::function<QString(const QString&)> make;
        IndexFileState expected;
    };
    // A missing and an empty file have states of their own. Text, a proper database with other
    // tables and a folder share one state, so a file that SQLite can open is not yet enough to be
    // taken for a mail index.
    const Case cases[] = {
        {"nothing there",
         [](const QString& at) { return at + QStringLiteral("/Library/Mail/V10/MailData/Envelope Index"); },
         IndexFileState::missing},
        {"0 bytes", [](const QString& at) { return indexFileHolding(at, {}); }, IndexFileState::empty},
        {"text, no database",
         [](const QString& at) { return indexFileHolding(at, QByteArrayLiteral("hello, not sqlite\n")); },
         IndexFileState::notAMailIndex},
        {"a database of other tables", [](const QString& at) { return databaseWithoutMailTables(at); },
         IndexFileState::notAMailIndex},
        {"a folder in its place",
         [](const QString& at) {
             const QString path = at + QStringLiteral("/Library/Mail/V10/MailData/Envelope Index");
             QDir().mkpath(path);
             return path;
         },
         IndexFileState::notAMailIndex},
        {"the kit's store",
         [](const QString& at) {
             return Fixtures::MailStoreBuilder(at).account(kAccount).mailbox("INBOX").build().envelopeIndex;
         },
         IndexFileState::mailIndex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir at;
        ASSERT_TRUE(at.isValid());
        EXPECT_EQ(indexFileState(c.make(at.path())), c.expected);
    }
}

TEST_F(IndexAccessTest, AnEmptyOrDamagedIndexIsReportedAsSuchWithItsPathAndNoSQL)
{
    struct Case {
        const char* name;
        std::function<QString(const QString&)> make;
        QString opening;
    };
    const Case cases[] = {
        {"0 bytes", [](const QString& at) { return indexFileHolding(at, {}); },
         QStringLiteral("Mail 索引文件是空的：")},
        {"text, no database",
         [](const QString& at) { return indexFileHolding(at, QByteArrayLiteral("hello, not sqlite\n")); },
         QStringLiteral("Mail 索引文件已损坏，或不是 Mail 的索引：")},
        {"a database of other tables", [](const QString& at) { return databaseWithoutMailTables(at); },
         QStringLiteral("Mail 索引文件已损坏，或不是 Mail 的索引：")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir at;
        ASSERT_TRUE(at.isValid());
        const QString path = c.make(at.path());
        testing::internal::CaptureStdout();
        const auto detected = detectAccounts(at.path() + QStringLiteral("/Library/Mail"), {});
        testing::internal::GetCapturedStdout();
        // The two checks are fatal and in this order because the next lines read first from the
        // answer and then from the error inside it.
        ASSERT_FALSE(detected.wasStopped());
        ASSERT_TRUE(detected->indexError.has_value());
        const QString text = detected->indexError->description();
        // The full path must follow the opening at once and end with a full stop, so the user
        // knows which file is meant.
        EXPECT_TRUE(text.startsWith(c.opening + path + QStringLiteral("。"))) << qPrintable(text);
        // The search ignores case, so one entry covers SQLite and sqlite alike. These are words of
        // the database and its shell that a user can do nothing with.
        for (const char* sql : {"no such table", "SELECT", "Error", "sqlite", "not a database"})
            EXPECT_FALSE(text.contains(QLatin1String(sql), Qt::CaseInsensitive)) << sql;

        // The scan's own query says the same.
        try {
            // Account listing and scan reach the damaged file on different ways, one returning its
            // error and the other throwing it. The user must read the same text in both places.
            indexedMessageCandidates(at.path() + QStringLiteral("/Library/Mail"), std::nullopt, false, {},
                                     Tasks::Control {});
            ADD_FAILURE() << "the scan's query read a damaged index";
        } catch (const MailIndexQueryError& error) {
            EXPECT_EQ(error.description(), text);
        }
    }
}

TEST_F(IndexAccessTest, WhatToDoAboutADamagedIndexDependsOnWhetherTheMailClientIsHere)
{
    struct Case {
        bool mailApplication;
        QString ending;
    };
    // The advice depends on where the mail client is. On its own machine it can be quit and opened
    // again, while on another computer the only way is to copy the mail folder again from the Mac.
    const Case cases[] = {
        {true, QStringLiteral("请完全退出 Apple Mail 再重新打开，等邮件列表加载完成后再试一次。")},
        {false, QStringLiteral("这台电脑上没有 Apple Mail：请从 Mac 重新复制完整的 Mail 数据目录，然后再试一次。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mailApplication);
        const MailApplicationHere here(c.mailApplication);
        // An empty and a damaged index open with different sentences but must end with the same
        // advice, so both go through the same checks.
        for (const MailIndexQueryError& error :
             {MailIndexQueryError::emptyIndex(QStringLiteral("/h/Library/Mail/V10/MailData/Envelope Index")),
              MailIndexQueryError::damagedIndex(QStringLiteral("/h/Library/Mail/V10/MailData/Envelope Index"))}) {
            EXPECT_TRUE(error.description().contains(QStringLiteral("/h/Library/Mail/V10/MailData/Envelope Index")));
            EXPECT_TRUE(error.description().endsWith(c.ending)) << qPrintable(error.description());
        }
    }
}
