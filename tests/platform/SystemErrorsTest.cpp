/*
 * Checks the Chinese texts that Platform gives for system error numbers and for Qt's file and
 * process errors, and the probes that find such a number for a path. The first tests compare texts
 * for given numbers and kinds, then sweep whole ranges for Latin letters that would betray an
 * untranslated message. The later ones set up real files, folders and scripts, provoke the failure
 * and check the number or the sentence that results.
 */
#include "platform/SystemErrors.h"

#include <QDir>
#include <QFile>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Looks for ASCII letters only. Digits and punctuation pass, so a text that quotes an error number
// still counts as Chinese.
bool hasLatinLetters(const QString& text)
{
    static const QRegularExpression letters(QStringLiteral("[A-Za-z]"));
    return text.contains(letters);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The execute permission matters: with it in place, what the probe finds wrong comes from the
// file's contents and not from its mode.
void writeExecutable(const QString& path, const QByteArray& bytes)
{
    writeFile(path, bytes);
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

TEST(SystemErrors, CommonSystemErrorsHaveTheirOwnChineseText)
{
    struct Case {
        int number;
        const char* text;
    };
    // ENXIO and ENODEV share one text on purpose of the table's last rule: what the user reads is
    // the same for both. The number 0 stands for an unknown error, and a number without a text of
    // its own, such as 100000, is quoted in a general one.
    const Case cases[] = {
        {ENOENT, "文件或文件夹不存在"},
        {EACCES, "没有访问权限"},
        {EPERM, "操作不被允许"},
        {ENOSPC, "磁盘空间已满"},
        {EDQUOT, "已超出磁盘空间配额"},
        {EROFS, "所在的磁盘是只读的"},
        {EIO, "读写磁盘时出错"},
        {ENOTDIR, "路径中的某一项不是文件夹"},
        {EISDIR, "这是一个文件夹，不是文件"},
        {EEXIST, "同名的文件或文件夹已存在"},
        {ENAMETOOLONG, "文件名或路径太长"},
        {EMFILE, "同时打开的文件过多"},
        {ENFILE, "系统中同时打开的文件过多"},
        {ENOMEM, "内存不足"},
        {EBUSY, "文件或设备正忙"},
        {ETIMEDOUT, "操作超时"},
        {ENXIO, "磁盘或设备已断开"},
        {ENODEV, "磁盘或设备已断开"},
        {EXDEV, "不能跨磁盘移动或链接"},
        {0, "发生未知的系统错误"},
        {100000, "发生系统错误（错误代码 100000）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(Platform::systemErrorText(c.number), QString::fromUtf8(c.text));
    }
}

TEST(SystemErrors, NoSystemErrorNumberShowsEnglish)
{
    // The range takes in numbers that have no text of their own, so the general text is held to
    // the same rule.
    for (int number = 0; number < 200; ++number) {
        SCOPED_TRACE(number);
        const QString text = Platform::systemErrorText(number);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(hasLatinLetters(text)) << text.toStdString();
    }
}

TEST(SystemErrors, NoFileOrProcessErrorKindShowsEnglish)
{
    // This list is kept by hand, so a new kind of file error has to be added here. The process
    // errors below are read from Qt's meta-object and need no such care.
    const QFileDevice::FileError fileErrors[] = {QFileDevice::NoError, QFileDevice::ReadError,
        QFileDevice::WriteError, QFileDevice::FatalError, QFileDevice::ResourceError, QFileDevice::OpenError,
        QFileDevice::AbortError, QFileDevice::TimeOutError, QFileDevice::UnspecifiedError, QFileDevice::RemoveError,
        QFileDevice::RenameError, QFileDevice::PositionError, QFileDevice::ResizeError,
        QFileDevice::PermissionsError, QFileDevice::CopyError};
    for (const QFileDevice::FileError error : fileErrors) {
        SCOPED_TRACE(int(error));
        const QString text = Platform::fileErrorText(error);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(hasLatinLetters(text)) << text.toStdString();
    }
    const QMetaEnum processErrors = QMetaEnum::fromType<QProcess::ProcessError>();
    // Without any keys the loop would check nothing and the test would still pass.
    ASSERT_GT(processErrors.keyCount(), 0);
    for (int i = 0; i < processErrors.keyCount(); ++i) {
        SCOPED_TRACE(processErrors.key(i));
        const QString text = Platform::processErrorText(QProcess::ProcessError(processErrors.value(i)));
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(hasLatinLetters(text)) << text.toStdString();
    }
}

TEST(SystemErrors, TheSystemReasonWinsOverTheKindOfFailure)
{
    struct Case {
        const char* name;
        QString text;
        const char* expected;
    };
    // A known number replaces the kind of a file error, but follows a failed start after a colon;
    // a crash ignores it. withSystemReason closes a phrase with a full stop where it lacks one,
    // adds the reason as a sentence, and leaves the text alone for 0. For a failed open, ENOENT
    // and EACCES become part of the sentence, while ENXIO is added as a second one.
    const Case cases[] = {
        {"file kind alone", Platform::fileErrorText(QFileDevice::WriteError), "写入文件时出错"},
        {"file kind with errno", Platform::fileErrorText(QFileDevice::WriteError, ENOSPC), "磁盘空间已满"},
        {"process start alone", Platform::processErrorText(QProcess::FailedToStart), "无法启动程序"},
        {"process start with errno", Platform::processErrorText(QProcess::FailedToStart, ENOENT),
            "无法启动程序：文件或文件夹不存在"},
        {"process crash", Platform::processErrorText(QProcess::Crashed, ENOENT), "程序意外退出"},
        {"reason after a sentence", Platform::withSystemReason(QStringLiteral("无法写入“a”。"), EROFS),
            "无法写入“a”。所在的磁盘是只读的。"},
        {"reason after a phrase", Platform::withSystemReason(QStringLiteral("无法创建：/a"), ENOSPC),
            "无法创建：/a。磁盘空间已满。"},
        {"unknown reason", Platform::withSystemReason(QStringLiteral("无法写入“a”。"), 0), "无法写入“a”。"},
        {"open: missing", Platform::fileOpenFailureText(QStringLiteral("1.emlx"), ENOENT),
            "未能打开文件“1.emlx”，因为它不存在。"},
        {"open: no permission", Platform::fileOpenFailureText(QStringLiteral("1.emlx"), EACCES),
            "未能打开文件“1.emlx”，因为你没有查看它的权限。"},
        {"open: volume gone", Platform::fileOpenFailureText(QStringLiteral("1.emlx"), ENXIO),
            "未能打开文件“1.emlx”。磁盘或设备已断开。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, QString::fromUtf8(c.expected));
    }
}

TEST(SystemErrors, ProbesFindWhyAFileCannotBeReadOrRun)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeFile(dir.filePath("plain"), "x");
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    // No process writes to this FIFO, so a probe that opened it in the ordinary blocking way would
    // never return.
    const QByteArray fifo = QFile::encodeName(dir.filePath("fifo"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);

    struct Case {
        const char* name;
        int read;
        int start;
    };
    // The probes run while this table is being built, before the loop starts. A plain 0 in a
    // column means that probe is not tried for the row, not that it found nothing wrong.
    const Case cases[] = {
        {"missing", Platform::readErrorNumber(dir.filePath("missing")), Platform::startErrorNumber(dir.filePath("missing"))},
        {"under a file", Platform::readErrorNumber(dir.filePath("plain/x")), Platform::startErrorNumber(dir.filePath("plain/x"))},
        {"folder", Platform::readErrorNumber(dir.filePath("folder")), Platform::startErrorNumber(dir.filePath("folder"))},
        {"plain file", Platform::readErrorNumber(dir.filePath("plain")), 0},
        {"fifo without a writer", Platform::readErrorNumber(dir.filePath("fifo")), 0},
        {"a real program", 0, Platform::startErrorNumber(QStringLiteral("/bin/sh"))},
    };
    // Both arrays are matched to the rows by position, so a row added or moved above needs the
    // same change in each. The path under a plain file gives ENOTDIR, not ENOENT, because one of
    // its parents exists but is no folder.
    const int expectedRead[] = {ENOENT, ENOTDIR, EISDIR, 0, 0, 0};
    const int expectedStart[] = {ENOENT, ENOTDIR, EISDIR, 0, 0, 0};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(cases[i].read, expectedRead[i]);
        EXPECT_EQ(cases[i].start, expectedStart[i]);
    }
}

TEST(SystemErrors, ProgramsThatExecRefusesAreFound)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeExecutable(dir.filePath("text"), "just some text\n");
    writeExecutable(dir.filePath("empty"), "");
    // The script exists, but the interpreter on its first line does not, and the system reports
    // that as ENOENT too. The " -x" is an argument, so the interpreter's path has to end at the
    // space.
    writeExecutable(dir.filePath("orphan-script"), "#!" + QFile::encodeName(dir.filePath("gone")) + " -x\nexit 0\n");
    writeExecutable(dir.filePath("script"), "#!/bin/sh\nexit 0\n");
    struct Case {
        const char* name;
        int expected;
    };
    // Each name is also the name of the file to probe. Text without a "#!" line and an empty file
    // are both in no format the system can execute, hence ENOEXEC.
    const Case cases[] = {
        {"text", ENOEXEC},
        {"empty", ENOEXEC},
        {"orphan-script", ENOENT},
        {"script", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Platform::startErrorNumber(dir.filePath(c.name)), c.expected);
    }
}

TEST(SystemErrors, MakeFoldersSaysWhatIsInTheWay)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeFile(dir.filePath("file"), "x");
    struct Case {
        const char* name;
        QString path;
        int expected;
    };
    // The order matters: the first row creates a/b/c, and the second relies on a/b being there
    // already. An existing folder counts as success, while a file gives EEXIST as the last part of
    // the path and ENOTDIR further up.
    const Case cases[] = {
        {"new nested folders", dir.filePath("a/b/c"), 0},
        {"already there", dir.filePath("a/b"), 0},
        {"a file in its place", dir.filePath("file"), EEXIST},
        {"a file on the way", dir.filePath("file/sub"), ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Platform::makeFolders(c.path), c.expected);
    }
    EXPECT_TRUE(QFileInfo(dir.filePath("a/b/c")).isDir());
}

TEST(SystemErrors, QtFailuresAreDescribedInChinese)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));

    QFile missing(dir.filePath("missing.json"));
    ASSERT_FALSE(missing.open(QIODevice::ReadOnly));
    // The 0 passes no system error number, which alone would give only the unknown error text. The
    // exact reason has to be found from the file object.
    EXPECT_EQ(Platform::readFailureText(missing, 0), QStringLiteral("文件或文件夹不存在"));

    QFile folder(dir.filePath("folder"));
    ASSERT_FALSE(folder.open(QIODevice::ReadOnly));
    EXPECT_EQ(Platform::readFailureText(folder, 0), QStringLiteral("这是一个文件夹，不是文件"));

    QProcess process;
    process.setProgram(dir.filePath("no-such-program"));
    process.start();
    // With -1 the wait has no time limit, so false means that the start failed and not that time
    // ran out.
    ASSERT_FALSE(process.waitForStarted(-1));
    EXPECT_EQ(Platform::processStartFailureText(process), QStringLiteral("无法启动程序：文件或文件夹不存在"));
}

} // namespace
