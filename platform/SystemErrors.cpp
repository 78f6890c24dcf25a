/*
 * Turns errno values and Qt's error kinds into phrases for the user, and finds an errno where Qt
 * gives only a kind. The probes repeat the failing step with plain system calls and return an
 * errno or 0; the text functions look that number up in one constant table, or fall back on the
 * kind. The number comes from errno, so it is taken before another call can overwrite it.
 */
#include "platform/SystemErrors.h"

#include "platform/Localization.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace {

struct ErrorText {
    int number;
    const char* text;
};

// A table rather than a switch: some names share a number on one system and
// not on the other (EWOULDBLOCK, ENOTSUP), and the first entry wins.
const ErrorText systemErrorTexts[] = {
    {ENOENT, "文件或文件夹不存在"},
    {ENOTDIR, "路径中的某一项不是文件夹"},
    {EISDIR, "这是一个文件夹，不是文件"},
    {EACCES, "没有访问权限"},
    {EPERM, "操作不被允许"},
    {ENOSPC, "磁盘空间已满"},
    {EDQUOT, "已超出磁盘空间配额"},
    {EFBIG, "文件太大"},
    {EROFS, "所在的磁盘是只读的"},
    {EIO, "读写磁盘时出错"},
    {ENXIO, "磁盘或设备已断开"},
    {ENODEV, "磁盘或设备已断开"},
    {ESTALE, "网络磁盘上的文件已失效"},
    {EEXIST, "同名的文件或文件夹已存在"},
    {ENOTEMPTY, "文件夹不是空的"},
    {ENAMETOOLONG, "文件名或路径太长"},
    {ELOOP, "符号链接嵌套过多"},
    {EMFILE, "同时打开的文件过多"},
    {ENFILE, "系统中同时打开的文件过多"},
    {ENOMEM, "内存不足"},
    {EBUSY, "文件或设备正忙"},
    {ETXTBSY, "文件正被使用"},
    {ETIMEDOUT, "操作超时"},
    {EAGAIN, "资源暂时不可用，请稍后再试"},
    {EINTR, "操作被中断"},
    {EXDEV, "不能跨磁盘移动或链接"},
    {ENOEXEC, "不是可执行的程序"},
    {E2BIG, "参数过长"},
    {EPIPE, "对方已关闭连接"},
    {EINVAL, "参数无效"},
    {ENOTSUP, "该磁盘或文件系统不支持此操作"},
    {EOPNOTSUPP, "该磁盘或文件系统不支持此操作"},
    {EBADF, "文件句柄无效"},
    {ECHILD, "子进程已不存在"},
    {ENOSYS, "系统不支持此功能"},
};

// True for anything but a folder, FIFOs and devices included; a failed fstat() gives false.
bool isRegularFile(int descriptor)
{
    struct stat info {};
    return ::fstat(descriptor, &info) == 0 && !S_ISDIR(info.st_mode);
}

// exec() refuses a file that is neither a program nor a script, and a script
// whose interpreter is missing; QProcess keeps that reason to itself.
int executableFormatErrorNumber(const QByteArray& nativePath)
{
    const int descriptor = ::open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    char head[256] = {};
    const ssize_t got = ::read(descriptor, head, sizeof head - 1);
    // Kept before close(), which may set errno itself.
    const int readError = got < 0 ? errno : 0;
    ::close(descriptor);
    if (readError != 0)
        return readError;
    const QByteArray start(head, got);
    if (start.startsWith("#!")) {
        // Without a newline the length is -1, which takes the rest. "#!/bin/sh -e\n" has its
        // newline at 12, so 10 characters from 2 give "/bin/sh -e", and the cut at the first space
        // leaves "/bin/sh".
        const QByteArray line = start.mid(2, start.indexOf('\n') < 0 ? -1 : start.indexOf('\n') - 2).trimmed();
        const QByteArray interpreter = line.left(line.indexOf(' ') < 0 ? line.size() : line.indexOf(' '));
        if (interpreter.isEmpty())
            return ENOEXEC;
        // A script that exists can still give ENOENT here: the number is then about its
        // interpreter, not the script.
        if (::access(interpreter.constData(), X_OK) != 0)
            return errno;
        return 0;
    }
    // The first literal is split because E is a hex digit: in one piece, the escape would swallow
    // it.
    static const char* const programMagics[] = {"\x7f" "ELF", "\xfe\xed\xfa\xce", "\xfe\xed\xfa\xcf",
        "\xce\xfa\xed\xfe", "\xcf\xfa\xed\xfe", "\xca\xfe\xba\xbe"};
    for (const char* magic : programMagics) {
        if (start.startsWith(QByteArray(magic, 4)))
            return 0;
    }
    return ENOEXEC;
}

} // namespace

QString systemErrorText(int errorNumber)
{
    for (const ErrorText& entry : systemErrorTexts) {
        if (entry.number == errorNumber)
            return L(entry.text);
    }
    // 0 matches no entry, so it ends up here, with a phrase that has no number in it.
    if (errorNumber == 0)
        return L("发生未知的系统错误");
    return L("发生系统错误（错误代码 %lld）", {QString::number(errorNumber)});
}

QString fileErrorText(QFileDevice::FileError error, int errorNumber)
{
    if (errorNumber != 0)
        return systemErrorText(errorNumber);
    switch (error) {
    case QFileDevice::NoError:
    case QFileDevice::UnspecifiedError:
    case QFileDevice::FatalError:
        break;
    case QFileDevice::ReadError:
        return L("读取文件时出错");
    case QFileDevice::WriteError:
        return L("写入文件时出错");
    case QFileDevice::ResourceError:
        return L("磁盘空间已满或同时打开的文件过多");
    case QFileDevice::OpenError:
        return L("无法打开文件");
    case QFileDevice::AbortError:
        return L("操作已中止");
    case QFileDevice::TimeOutError:
        return L("操作超时");
    case QFileDevice::RemoveError:
        return L("无法删除文件");
    case QFileDevice::RenameError:
        return L("无法重命名文件");
    case QFileDevice::PositionError:
        return L("无法定位到文件中的指定位置");
    case QFileDevice::ResizeError:
        return L("无法更改文件大小");
    case QFileDevice::PermissionsError:
        return L("无法更改文件权限");
    case QFileDevice::CopyError:
        return L("无法复制文件");
    }
    return L("文件操作失败");
}

QString processErrorText(QProcess::ProcessError error, int errorNumber)
{
    switch (error) {
    // Only a failed start puts the reason into a sentence of its own; for a crash, a timeout or a
    // read or write error the number is not used at all.
    case QProcess::FailedToStart:
        if (errorNumber != 0)
            return L("无法启动程序：%@", systemErrorText(errorNumber));
        return L("无法启动程序");
    case QProcess::Crashed:
        return L("程序意外退出");
    case QProcess::Timedout:
        return L("等待程序响应超时");
    case QProcess::WriteError:
        return L("无法向程序发送数据");
    case QProcess::ReadError:
        return L("无法读取程序的输出");
    case QProcess::UnknownError:
        break;
    }
    if (errorNumber != 0)
        return systemErrorText(errorNumber);
    return L("程序运行时出错");
}

QString withSystemReason(const QString& sentence, int errorNumber)
{
    if (errorNumber == 0)
        return sentence;
    // The full stop is added only when missing: "无法保存" and "无法保存。" with ENOSPC both become
    // "无法保存。磁盘空间已满。"
    const QString stop = L("。");
    return sentence + (sentence.endsWith(stop) ? QString() : stop) + systemErrorText(errorNumber) + stop;
}

int readErrorNumber(const QString& path)
{
    const QByteArray nativePath = QFile::encodeName(path);
    if (nativePath.isEmpty())
        return ENOENT;
    const int descriptor = ::open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    // open() with O_RDONLY succeeds on a folder, so success alone does not show a readable file.
    const bool regular = isRegularFile(descriptor);
    ::close(descriptor);
    return regular ? 0 : EISDIR;
}

int startErrorNumber(const QString& program)
{
    const QByteArray nativePath = QFile::encodeName(program);
    if (nativePath.isEmpty())
        return ENOENT;
    struct stat info {};
    if (::stat(nativePath.constData(), &info) != 0)
        return errno;
    // exec() refuses a folder with EACCES; saying what it is helps more.
    if (S_ISDIR(info.st_mode))
        return EISDIR;
    if (::access(nativePath.constData(), X_OK) != 0)
        return errno;
    return executableFormatErrorNumber(nativePath);
}

int makeFolders(const QString& path)
{
    // Cleaning drops a trailing slash, so that the text before the last slash is the parent;
    // "/x/a/" would otherwise give "/x/a", the same folder again.
    const QString cleaned = QDir::cleanPath(path);
    const QByteArray nativePath = QFile::encodeName(cleaned);
    if (nativePath.isEmpty())
        return ENOENT;
    struct stat info {};
    if (::stat(nativePath.constData(), &info) == 0)
        return S_ISDIR(info.st_mode) ? 0 : EEXIST;
    // Only a missing entry can be made; a file among the parents (ENOTDIR) or a barred folder
    // (EACCES) ends the call here.
    if (errno != ENOENT)
        return errno;
    const qsizetype slash = cleaned.lastIndexOf(u'/');
    // The recursion stops at "/a" (slash at 0) and "a" (-1), whose parents are the root and the
    // current folder. For "/x/a/b" with only "/x" there, the call for "/x/a" asks for "/x", gets 0
    // and makes "a"; then "b" is made here.
    if (slash > 0) {
        if (const int failure = makeFolders(cleaned.left(slash)))
            return failure;
    }
    // EEXIST is left to the stat() below, which tells a folder (0) from a file (EEXIST); a link to
    // nothing gives ENOENT there.
    if (::mkdir(nativePath.constData(), 0777) != 0 && errno != EEXIST)
        return errno;
    // Another process may have put something there in the meantime.
    if (::stat(nativePath.constData(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : EEXIST;
}

QString readFailureText(const QFileDevice& file, int errorNumber)
{
    // If the file opens this time, the probe gives 0 and the text falls back to the kind,
    // "无法打开文件".
    if (file.error() == QFileDevice::OpenError)
        errorNumber = readErrorNumber(file.fileName());
    return fileErrorText(file.error(), errorNumber);
}

QString processStartFailureText(const QProcess& process)
{
    const int errorNumber = process.error() == QProcess::FailedToStart ? startErrorNumber(process.program()) : 0;
    return processErrorText(process.error(), errorNumber);
}

QString fileOpenFailureText(const QString& fileName, int errorNumber)
{
    switch (errorNumber) {
    case ENOENT:
    case ENOTDIR:
        return L("未能打开文件“%@”，因为它不存在。", fileName);
    case EACCES:
    case EPERM:
        return L("未能打开文件“%@”，因为你没有查看它的权限。", fileName);
    default:
        // 0 lands here too and leaves the sentence without a reason.
        return withSystemReason(L("未能打开文件“%@”。", fileName), errorNumber);
    }
}

} // namespace Platform
