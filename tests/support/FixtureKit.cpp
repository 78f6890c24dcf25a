/*
 * Gives tests awkward files and processes: links, FIFOs, sparse files, a capped address space, a
 * child bound by permission bits and a child killed mid-run. The helpers that make files fail the
 * current test themselves, while the process helpers return the outcome for the caller to check.
 * inChildBoundByPermissions forks this process and brings the answer back over a pipe;
 * killChildTestWhenReady starts the test binary afresh and watches its output.
 */
#include "support/FixtureKit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

namespace Fixtures {

QString sourceDirectory()
{
    return QStringLiteral(TARNWICK_SOURCE_DIR);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
}

bool capAddressSpace(qint64 headroom)
{
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    if (pages <= 0)
        return false;
    // The first field of statm is the total virtual size in pages: 1000 pages of 4096 bytes and a
    // headroom of 1000000 give a cap of 5096000. The hard limit drops as well, so an unprivileged
    // process cannot raise it again.
    const rlim_t cap = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + rlim_t(headroom);
    const rlimit limit{cap, cap};
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

void makeLink(const QString& target, const QString& path)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0)
        << path.toStdString();
}

void makeFifo(const QString& path)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << path.toStdString();
}

void makeSparseFile(const QString& path, qint64 size, const QByteArray& start)
{
    writeFile(path, start);
    // truncate extends the file with a hole that reads as zeros; a size below the length of
    // `start` would cut it short.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), off_t(size)), 0) << path.toStdString();
}

namespace {

// Drops the exemptions of root from permission checks for this process.
bool dropPermissionOverrides()
{
    if (::geteuid() != 0)
        return true;
#ifdef __linux__
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        // Capabilities are bits in 32-bit words, so number 33 would be bit 1 of word 1. Clearing
        // the permitted set too keeps the process from simply raising them again.
        data[capability / 32].effective &= ~(1u << (capability % 32));
        data[capability / 32].permitted &= ~(1u << (capability % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
#else
    return false;
#endif
}

} // namespace

std::optional<QString> inChildBoundByPermissions(const std::function<QString()>& body)
{
#ifndef __linux__
    if (::geteuid() == 0)
        return std::nullopt;
#endif
    int answer[2];
    if (::pipe(answer) != 0)
        return QStringLiteral("no pipe");
    // Text still buffered at the fork would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return QStringLiteral("no child");
    if (child == 0) {
        ::close(answer[0]);
        ::alarm(60);
        const QByteArray problems = dropPermissionOverrides() ? body().toUtf8() : QByteArray("capabilities kept");
        qsizetype written = 0;
        while (written < problems.size()) {
            const ssize_t n = ::write(answer[1], problems.constData() + written, size_t(problems.size() - written));
            if (n <= 0)
                break;
            written += n;
        }
        ::_exit(0);
    }
    ::close(answer[1]);
    QByteArray problems;
    char bytes[4096];
    ssize_t count = 0;
    // Reading ends when the child's end of the pipe closes. It comes before waitpid because a
    // child with more to say than the pipe holds would block in write and never exit.
    while ((count = ::read(answer[0], bytes, sizeof bytes)) > 0)
        problems.append(bytes, count);
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("the child ended with status %1").arg(status);
    return QString::fromUtf8(problems);
}

QString killChildTestWhenReady(const char* test, const char* variable, const QString& value)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(variable), value);
    child.setProcessEnvironment(environment);
    child.start(QString::fromStdString(::testing::internal::GetArgvs()[0]),
                {QStringLiteral("--gtest_filter=") + QString::fromLatin1(test),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    if (!child.waitForStarted(10000))
        return QStringLiteral("the child did not start");
    QByteArray output;
    // Output is gathered across reads, since the line may arrive in pieces; the wait ends early if
    // the child exits or stays silent for 60 seconds.
    while (!output.contains("ready\n") && child.state() == QProcess::Running && child.waitForReadyRead(60000))
        output += child.readAllStandardOutput();
    if (!output.contains("ready\n")) {
        child.kill();
        child.waitForFinished(10000);
        return QStringLiteral("the child was never ready: ") + QString::fromLocal8Bit(output);
    }
    ::kill(pid_t(child.processId()), SIGKILL);
    if (!child.waitForFinished(10000))
        return QStringLiteral("the killed child did not end");
    // A death by signal counts as CrashExit, so a normal exit here means the child finished before
    // SIGKILL reached it.
    if (child.exitStatus() != QProcess::CrashExit)
        return QStringLiteral("the child ended before the kill");
    return {};
}

} // namespace Fixtures
