/*
 * Checks that one running instance receives the requests of later starts over a local socket, and
 * that the socket stays within one user. The first tests cover handing over and taking over a
 * name, the middle ones the choice of a private folder for the socket, and the last two use a
 * forked child under another user id as a foreign listener and a foreign sender. The receiving
 * instance answers from its event loop, so a test that waits for a request must keep that loop
 * running. Environment variables are changed for a scope and then restored.
 */
#include "ui/shell/SingleInstance.h"

#include "support/JobWaits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

// A fresh name per call keeps a test away from other tests and from a copy of the program that is
// already running. Id128 gives 32 hex digits without braces or dashes.
QString uniqueName()
{
    return QStringLiteral("tw-test-") + QUuid::createUuid().toString(QUuid::Id128);
}

TEST(SingleInstance, ALaterStartHandsItsLinkToTheFirstAndEnds)
{
    const QString name = uniqueName();
    SingleInstance first(name);
    ASSERT_TRUE(first.start({}));
    ASSERT_TRUE(first.isPrimary());
    // The spy must be connected before the second thread starts, or an early request would go
    // uncounted.
    QSignalSpy received(&first, &SingleInstance::requestReceived);

    // The second start runs on another thread, as a second process would,
    // so the first one's event loop can answer it.
    bool secondBecamePrimary = true;
    std::thread second([&] {
        SingleInstance later(name);
        // True means that a running instance took the requests, so the negation says whether this
        // start would have had to become the first itself.
        secondBecamePrimary = !SingleInstance::sendToRunningInstance(
            name, {QStringLiteral("brisklet://open?path=%2Ftmp"), QStringLiteral("activate")});
    });
    // qWaitFor keeps this thread's event loop turning, which the first instance needs to answer.
    // Joining before this wait would block that loop while the sender may still depend on it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() >= 2; }, Fixtures::jobsAnswerWithinMs));
    second.join();

    EXPECT_FALSE(secondBecamePrimary);
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[0][0].toString(), QStringLiteral("brisklet://open?path=%2Ftmp"));
    EXPECT_EQ(received[1][0].toString(), QStringLiteral("activate"));
}

TEST(SingleInstance, WithNoInstanceRunningTheStartBecomesTheFirst)
{
    const QString name = uniqueName();
    {
        // The inner scope destroys this instance before the next one starts under the same name,
        // so a name that was used once must be free to take again.
        SingleInstance crashed(name);
        ASSERT_TRUE(crashed.start({}));
    }
    SingleInstance next(name);
    EXPECT_TRUE(next.start({QStringLiteral("activate")}));
    EXPECT_TRUE(next.isPrimary());
}


// The socket's folder: only a real folder of this user that nobody else may
// enter will do; anything another user could have made or changed is refused.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        // A null value means "unset the variable", while an empty but non-null one sets it to an
        // empty string.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // The pointer is kept without a copy, so the name must outlive the object; string literals do.
    const char* m_name;
    // Kept apart from the old value so that a variable which was unset is removed again and not
    // left behind as empty.
    bool m_had;
    QByteArray m_old;
};

// Builds the fallback name from the real user id, for instance "<temporary>/tarnwick-1000" for
// user 1000. It has to agree with what privateSocketFolder builds, since the test compares the two
// paths.
QString ownFolderIn(const QString& temporary)
{
    return temporary + QStringLiteral("/tarnwick-") + QString::number(::getuid());
}

TEST(SingleInstance, TheSocketFolderIsOneNobodyElseCanEnter)
{
    struct Case {
        const char* name;
        // Prepares the runtime folder and the temporary folder; returns the
        // folder expected, relative names resolved below.
        std::function<void(const QString& runtime, const QString& temporary)> prepare;
        bool runtimeSet;
        const char* expected; // "runtime", "own" or "" (none)
    };
    // A runtime folder with mode 0700 is used as it is; with 0755 the choice falls back to the
    // user's own folder. If something unsuitable already stands at that own path, the answer is
    // empty and there is no further fallback.
    const Case cases[] = {
        {"a private runtime folder", [](const QString& runtime, const QString&) { ::chmod(QFile::encodeName(runtime), 0700); },
            true, "runtime"},
        {"a runtime folder others may enter", [](const QString& runtime, const QString&) { ::chmod(QFile::encodeName(runtime), 0755); },
            true, "own"},
        {"no runtime folder", [](const QString&, const QString&) {}, false, "own"},
        {"the own folder made by someone else, open to all",
            [](const QString&, const QString& temporary) {
                // mkpath is subject to the umask, so the chmod that follows is what makes the mode
                // exactly 0777.
                QDir().mkpath(ownFolderIn(temporary));
                ::chmod(QFile::encodeName(ownFolderIn(temporary)), 0777);
            },
            false, ""},
        {"the own folder is a link to a private folder",
            [](const QString&, const QString& temporary) {
                // The target has the right mode and owner, so the refusal can come only from the
                // path being a link.
                QDir().mkpath(temporary + QStringLiteral("/elsewhere"));
                ::chmod(QFile::encodeName(temporary + QStringLiteral("/elsewhere")), 0700);
                QFile::link(temporary + QStringLiteral("/elsewhere"), ownFolderIn(temporary));
            },
            false, ""},
        {"the own folder is a file", [](const QString&, const QString& temporary) {
             QFile file(ownFolderIn(temporary));
             file.open(QIODevice::WriteOnly);
         },
            false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir runtime;
        QTemporaryDir temporary;
        ASSERT_TRUE(runtime.isValid() && temporary.isValid());
        c.prepare(runtime.path(), temporary.path());
        // A default QByteArray is null, which unsets the variable. Both guards are declared after
        // the temporary folders, so those are created under the real environment, and the
        // variables are restored before the folders are removed.
        const ScopedEnvironment runtimeVariable("XDG_RUNTIME_DIR", c.runtimeSet ? QFile::encodeName(runtime.path()) : QByteArray());
        const ScopedEnvironment temporaryVariable("TMPDIR", QFile::encodeName(temporary.path()));
        const QString expected = QString::fromLatin1(c.expected) == QLatin1String("runtime") ? runtime.path()
            : QString::fromLatin1(c.expected) == QLatin1String("own")                      ? ownFolderIn(temporary.path())
                                                                                             : QString();
        EXPECT_EQ(SingleInstance::privateSocketFolder(), expected);
        if (!expected.isEmpty()) {
            struct stat info {};
            // lstat does not follow a link, so the mode checked below belongs to the entry itself.
            // The mask 0777 drops the file type bits and leaves the permissions to compare with
            // 0700.
            ASSERT_EQ(::lstat(QFile::encodeName(expected).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            EXPECT_TRUE(SingleInstance::defaultServerName().startsWith(expected + QLatin1Char('/')));
        } else {
            EXPECT_TRUE(SingleInstance::defaultServerName().isEmpty());
        }
    }
}

TEST(SingleInstance, WithNoPrivateFolderTheStartRunsAlone)
{
    // The braces matter: with round brackets this line would declare a function. The null name
    // means there is no place for a socket, so start still returns true to let the program run,
    // yet isPrimary stays false.
    SingleInstance alone{QString()};
    EXPECT_TRUE(alone.start({QStringLiteral("activate")}));
    EXPECT_FALSE(alone.isPrimary());
}

// Another user is played by a child process that gives up root for "nobody";
// the folders of these two tests are open to it on purpose.
constexpr uid_t otherUser = 65534;

// In a forked child: becomes the other user and opens a local socket for the
// path (prepared before the fork, so the child allocates nothing). Ends the
// child when either fails.
int socketAsOtherUser(sockaddr_un& address, const QByteArray& encodedPath)
{
    ::alarm(20);
    // The group goes first because a process that has given up root may no longer change it. _exit
    // skips the exit handlers and buffers inherited from the parent, and the alarm set above ends
    // a child that hangs.
    if (::setgid(otherUser) != 0 || ::setuid(otherUser) != 0)
        ::_exit(3);
    address.sun_family = AF_UNIX;
    // No terminator is copied; the callers zero the address beforehand, which supplies it. The
    // path must be shorter than sun_path.
    std::memcpy(address.sun_path, encodedPath.constData(), static_cast<size_t>(encodedPath.size()));
    return ::socket(AF_UNIX, SOCK_STREAM, 0);
}

// QTemporaryDir creates its folder for the owner alone, so without this change the other user
// could not reach the socket inside.
QString openFolder(QTemporaryDir& folder)
{
    ::chmod(QFile::encodeName(folder.path()).constData(), 0777);
    return folder.path();
}

TEST(SingleInstance, ALinkIsNeverHandedToAnotherUsersListener)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "playing another user needs root";
    QTemporaryDir folder;
    const QString path = openFolder(folder) + QStringLiteral("/tarnwick-taken");
    const QByteArray encoded = QFile::encodeName(path);
    // One pipe carries back whatever the child reads from its connection, the other tells the
    // parent that the child is listening.
    int received[2];
    int ready[2];
    ASSERT_EQ(::pipe(received), 0);
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    sockaddr_un address {};
    if (child == 0) {
        // Only system calls from here on: the parent has threads.
        const int listener = socketAsOtherUser(address, encoded);
        // The exit code tells the failed step: 3 for changing the user, 4 for setting up the
        // socket. The parent prints the status when its check fails.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0)
            ::_exit(4);
        ::chmod(encoded.constData(), 0777);
        [[maybe_unused]] ssize_t written = ::write(ready[1], "r", 1);
        // Blocks until the parent connects. If it never did, the alarm would end the child by a
        // signal and the WIFEXITED check below would fail.
        const int connection = ::accept(listener, nullptr, nullptr);
        char bytes[256];
        ssize_t count = 0;
        while ((count = ::read(connection, bytes, sizeof bytes)) > 0)
            written = ::write(received[1], bytes, static_cast<size_t>(count));
        ::_exit(0);
    }
    ::close(received[1]);
    ::close(ready[1]);
    // The parent has closed its write ends, so if the child dies early this read returns 0 and the
    // assertion fails instead of waiting for ever.
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    EXPECT_FALSE(SingleInstance::sendToRunningInstance(path, {QStringLiteral("brisklet://open?path=%2Fsecret")}));

    // Reads until end of file, which comes once the child has exited. Any byte here means the link
    // was sent before the listener's owner was checked.
    QByteArray leaked;
    char bytes[256];
    ssize_t count = 0;
    while ((count = ::read(received[0], bytes, sizeof bytes)) > 0)
        leaked.append(bytes, count);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(received[0]);
    ::close(ready[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(leaked.isEmpty()) << leaked.constData();
}

TEST(SingleInstance, ARequestFromAnotherUserIsIgnored)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "playing another user needs root";
    QTemporaryDir folder;
    const QString path = openFolder(folder) + QStringLiteral("/tarnwick-open");
    SingleInstance first(path);
    ASSERT_TRUE(first.start({}));
    ASSERT_TRUE(first.isPrimary());
    ::chmod(QFile::encodeName(path).constData(), 0777);
    // The socket file is open to everyone at this point, so file permissions do not stop the child
    // and the request has to be ignored because of who sent it.
    QSignalSpy received(&first, &SingleInstance::requestReceived);

    const QByteArray encoded = QFile::encodeName(path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    sockaddr_un address {};
    if (child == 0) {
        const int connection = socketAsOtherUser(address, encoded);
        if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(4);
        // The newline ends the request, and the sends below use sizeof minus 1 to leave out the
        // terminating zero.
        const char request[] = "brisklet://open?path=%2Fplanted\n";
        // The listener may already have seen who connected and closed the
        // connection: the write then fails (without SIGPIPE), which is the
        // request ignored, too.
        const ssize_t written = ::send(connection, request, sizeof request - 1, MSG_NOSIGNAL);
        if (written != static_cast<ssize_t>(sizeof request - 1) && !(written < 0 && (errno == EPIPE || errno == ECONNRESET)))
            ::_exit(5);
        ::_exit(0);
    }
    int status = 0;
    // WNOHANG makes each poll return at once, so the event loop keeps running and the first
    // instance can deal with the child's connection. A blocking waitpid would stop it.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, Fixtures::jobsAnswerWithinMs));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The user's own request comes after the other one; once it is in, the
    // other one has been seen too.
    std::thread own([&] { SingleInstance::sendToRunningInstance(path, {QStringLiteral("activate")}); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() >= 1; }, Fixtures::jobsAnswerWithinMs));
    own.join();
    // Leaves time for a stray second request to arrive before the count is taken.
    QTest::qWait(50);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0][0].toString(), QStringLiteral("activate"));
}

} // namespace
