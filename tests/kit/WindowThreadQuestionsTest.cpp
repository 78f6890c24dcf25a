// The gate every window test runs behind: what the window's thread asks of
// the test's folders is written down (and fails the test), what the test's
// own code, a pool thread or the desktop's own folders ask is not.
#include "support/WindowThreadQuestions.h"

#include "platform/PathQuestions.h"
#include "platform/Tasks.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

namespace Questions = Fixtures::WindowThreadQuestions;

// What the window's thread asked while `ask` ran, forgotten afterwards so
// that the planted questions do not fail this test.
QStringList askedWhile(const std::function<void()>& ask)
{
    Questions::forget();
    ask();
    const QStringList asked = Questions::asked();
    Questions::forget();
    return asked;
}

// Runs `ask` as the handler of a click on a button.
void onAClick(const std::function<void()>& ask)
{
    QPushButton button;
    QObject::connect(&button, &QPushButton::clicked, ask);
    button.resize(80, 30);
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
}

TEST(WindowThreadQuestions, TheWindowsQuestionsAboutTheTestsFoldersAreWrittenDown)
{
    QTemporaryDir location;
    ASSERT_TRUE(location.isValid());
    const QString folder = location.path();
    const QByteArray native = QFile::encodeName(folder);
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    struct Case {
        const char* name;
        std::function<void()> ask;
        QString expected; // the end of a question written down; empty: none is
    };
    const Case cases[] = {
        {"the system asked on a click", [&] { onAClick([&] { ::access(native.constData(), F_OK); }); },
         QStringLiteral("access ") + folder},
        {"Qt's file classes asked on a click", [&] { onAClick([&] { QFileInfo::exists(folder + "/index.json"); }); },
         QStringLiteral(" ") + folder + "/index.json"},
        {"a folder listed on a click", [&] { onAClick([&] { QDir(folder).entryList(); }); },
         QStringLiteral(" ") + folder},
        {"the gate's question asked on a click", [&] { onAClick([&] { Platform::itemExists(folder); }); },
         QStringLiteral("existence ") + folder},
        {"the gate's question asked by the test's code", [&] { Platform::itemExists(folder); }, QString()},
        {"the system asked by the test's code", [&] { ::access(native.constData(), F_OK); }, QString()},
        {"the gate's question on a pool thread",
         [&] {
             Tasks::start(Tasks::userPool(), [folder] { Platform::itemExists(folder); });
             Tasks::userPool().waitForDone();
         },
         QString()},
        {"a folder outside the test's", [&] { onAClick([] { ::access("/usr", F_OK); }); }, QString()},
        {"the desktop's caches", [&] { onAClick([&] { QFileInfo::exists(cache + "/fontconfig"); }); }, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList asked = askedWhile(c.ask);
        if (c.expected.isEmpty())
            EXPECT_EQ(asked, QStringList());
        else
            EXPECT_TRUE(std::any_of(asked.cbegin(), asked.cend(), [&](const QString& question) {
                return question.endsWith(c.expected) && !question.startsWith(u' ');
            })) << qPrintable(asked.join(u'\n'));
    }
}

#if defined(__linux__)
// Each system call the gate takes over is written down with its own kind: a
// call that stopped being seen would let the window ask a hanging drive
// through it unnoticed.
TEST(WindowThreadQuestions, EveryFileCallTheGateTakesOverIsWrittenDown)
{
    QTemporaryDir location;
    ASSERT_TRUE(location.isValid());
    const QString folder = location.path();
    const QByteArray native = QFile::encodeName(folder);
    const char* path = native.constData();
    struct Case {
        const char* name;
        const char* kind; // as the question is written down
        std::function<void()> call;
    };
    const auto closing = [](int descriptor) {
        if (descriptor >= 0)
            ::close(descriptor);
    };
    const Case cases[] = {
        {"access", "access", [&] { ::access(path, F_OK); }},
        {"faccessat", "faccessat", [&] { ::faccessat(AT_FDCWD, path, F_OK, 0); }},
        {"stat", "stat",
         [&] {
             struct stat info {};
             ::stat(path, &info);
         }},
        {"lstat", "lstat",
         [&] {
             struct stat info {};
             ::lstat(path, &info);
         }},
        {"stat64", "stat",
         [&] {
             struct stat64 info {};
             ::stat64(path, &info);
         }},
        {"lstat64", "lstat",
         [&] {
             struct stat64 info {};
             ::lstat64(path, &info);
         }},
        {"fstatat", "fstatat",
         [&] {
             struct stat info {};
             ::fstatat(AT_FDCWD, path, &info, 0);
         }},
        {"fstatat64", "fstatat",
         [&] {
             struct stat64 info {};
             ::fstatat64(AT_FDCWD, path, &info, 0);
         }},
        {"statx", "statx",
         [&] {
             struct statx info {};
             ::statx(AT_FDCWD, path, 0, STATX_BASIC_STATS, &info);
         }},
        {"open", "open", [&] { closing(::open(path, O_RDONLY | O_DIRECTORY)); }},
        {"openat", "openat", [&] { closing(::openat(AT_FDCWD, path, O_RDONLY | O_DIRECTORY)); }},
        {"open64", "open", [&] { closing(::open64(path, O_RDONLY | O_DIRECTORY)); }},
        {"openat64", "openat", [&] { closing(::openat64(AT_FDCWD, path, O_RDONLY | O_DIRECTORY)); }},
        {"opendir", "opendir",
         [&] {
             if (DIR* listing = ::opendir(path))
                 ::closedir(listing);
         }},
        {"realpath", "realpath", [&] { std::free(::realpath(path, nullptr)); }},
        {"readlink", "readlink",
         [&] {
             char target[64];
             [[maybe_unused]] const ssize_t length = ::readlink(path, target, sizeof target);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList asked = askedWhile([&] { onAClick(c.call); });
        EXPECT_TRUE(asked.contains(QString::fromLatin1(c.kind) + u' ' + folder)) << qPrintable(asked.join(u'\n'));
    }
}
#endif

} // namespace
