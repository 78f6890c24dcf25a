// Showing a file in the file manager on Linux: the desktop's helper programs
// are stand-ins on a PATH of their own, each recording how it was called.
#include "platform/Workspace.h"

#include "support/FixtureKit.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

#include <optional>

namespace {

// A program on the test's PATH that writes its arguments, one a line, to
// `<name>.called` and exits with the given code.
void installProgram(const QString& folder, const QString& name, int exitCode)
{
    const QString script = folder + u'/' + name;
    Fixtures::writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.called.tmp\"\n/bin/mv \"$0.called.tmp\" \"$0.called\"\nexit "
                                    + QByteArray::number(exitCode) + "\n");
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// The arguments the program was called with; none when it was not called
// (waiting for a program started detached).
std::optional<QStringList> calledWith(const QString& folder, const QString& name, bool wait)
{
    const QString record = folder + u'/' + name + QStringLiteral(".called");
    QDeadlineTimer deadline(wait ? 20000 : 0);
    while (!QFile::exists(record) && !deadline.hasExpired())
        QThread::msleep(10);
    if (!QFile::exists(record))
        return std::nullopt;
    return QString::fromUtf8(Fixtures::readFile(record)).split(u'\n', Qt::SkipEmptyParts);
}

class ScopedPath {
public:
    explicit ScopedPath(const QString& path)
        : m_previous(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(path));
    }
    ~ScopedPath() { qputenv("PATH", m_previous); }

private:
    QByteArray m_previous;
};

} // namespace

#ifndef Q_OS_MACOS
TEST(Workspace, RevealingAFileOpensItsFolderWhenNoFileManagerAnswers)
{
    struct Case {
        const char* name;
        std::optional<int> fileManagerCall; // exit code of dbus-send; none: not installed
        bool folderOpener;
        bool done;
        bool folderOpened;
    };
    const Case cases[] = {
        {"a file manager answers", 0, true, true, false},
        {"no file manager listens", 1, true, true, true},
        {"no message bus tool", std::nullopt, true, true, true},
        {"nothing to show it with", 1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir bin;
        QTemporaryDir files;
        ASSERT_TRUE(bin.isValid() && files.isValid());
        const QString file = files.path() + QStringLiteral("/归档 a.eml");
        Fixtures::writeFile(file, "x");
        if (c.fileManagerCall)
            installProgram(bin.path(), QStringLiteral("dbus-send"), *c.fileManagerCall);
        if (c.folderOpener)
            installProgram(bin.path(), QStringLiteral("xdg-open"), 0);
        const ScopedPath path(bin.path());
        Platform::setWorkspace(nullptr);

        EXPECT_EQ(Platform::workspace().revealFile(file), c.done);

        if (c.fileManagerCall) {
            const std::optional<QStringList> call = calledWith(bin.path(), QStringLiteral("dbus-send"), false);
            ASSERT_TRUE(call);
            EXPECT_TRUE(call->contains(QStringLiteral("--print-reply")));
            EXPECT_TRUE(call->contains(QStringLiteral("array:string:") + QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)));
        }
        const std::optional<QStringList> opened = calledWith(bin.path(), QStringLiteral("xdg-open"), c.folderOpened);
        EXPECT_EQ(opened.has_value(), c.folderOpened);
        if (opened) {
            EXPECT_EQ(*opened, QStringList{QUrl::fromLocalFile(files.path()).toString()});
        }
    }
}
#endif

#ifndef Q_OS_MACOS
// An answer of the window's form, waited for on this thread's event loop.
template <typename Ask>
std::optional<bool> answerOf(Ask ask)
{
    std::optional<bool> answer;
    ask([&answer](bool value) { answer = value; });
    QDeadlineTimer deadline(20000);
    while (!answer && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return answer;
}

// xdg-open ends with an error when no program takes the file ("xdg-open: no
// method available"): opening it, or showing it without a file manager, is
// then reported as not done, in both forms.
TEST(Workspace, AnOpenTheDesktopCannotPerformIsReported)
{
    struct Case {
        const char* name;
        std::optional<int> opener; // exit code of xdg-open; none: not installed
        bool done;
    };
    const Case cases[] = {
        {"a program takes the file", 0, true},
        {"no program for its type", 3, false},
        {"no opener at all", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir bin;
        QTemporaryDir files;
        ASSERT_TRUE(bin.isValid() && files.isValid());
        const QString file = files.path() + QStringLiteral("/补丁 a.patch");
        Fixtures::writeFile(file, "x");
        installProgram(bin.path(), QStringLiteral("dbus-send"), 1);
        if (c.opener)
            installProgram(bin.path(), QStringLiteral("xdg-open"), *c.opener);
        const ScopedPath path(bin.path());
        Platform::setWorkspace(nullptr);
        Platform::Workspace& desktop = Platform::workspace();

        EXPECT_EQ(desktop.openFile(file), c.done);
        EXPECT_EQ(answerOf([&](auto done) { desktop.openFile(file, done); }), c.done);
        EXPECT_EQ(desktop.revealFile(file), c.done);
        EXPECT_EQ(answerOf([&](auto done) { desktop.revealFile(file, done); }), c.done);
        if (c.opener) {
            const std::optional<QStringList> opened = calledWith(bin.path(), QStringLiteral("xdg-open"), false);
            ASSERT_TRUE(opened);
            EXPECT_EQ(*opened, QStringList {QUrl::fromLocalFile(files.path()).toString()});
        }
    }
}
#endif

TEST(Workspace, TextsNameFinderOnTheMacAndTheFileManagerElsewhere)
{
    struct Case {
        const char* text;
        const char* elsewhere;
    };
    const Case cases[] = {
        {"在 Finder 中显示", "在文件管理器中显示"},
        {"在 Finder 中显示归档文件", "在文件管理器中显示归档文件"},
        {"在 Finder 中定位当前 App，便于加入权限列表", "在文件管理器中定位当前 App，便于加入权限列表"},
        {"Finder 会打开它", "文件管理器会打开它"},
        {"在 Mail 中打开原件", "在 Mail 中打开原件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(Platform::namingFileManager(text, true), text);
        EXPECT_EQ(Platform::namingFileManager(text, false), QString::fromUtf8(c.elsewhere));
    }
#ifndef Q_OS_MACOS
    EXPECT_EQ(Platform::namingFileManager(QStringLiteral("在 Finder 中显示")), QStringLiteral("在文件管理器中显示"));
#endif
}

TEST(Workspace, TextsNameTheMacOnTheMacAndThisComputerElsewhere)
{
    struct Case {
        const char* text;
        const char* elsewhere;
    };
    const Case cases[] = {
        {"Apple Mail 占用这台 Mac", "Apple Mail 占用这台电脑"},
        {"这台 Mac 上还有 3 GB", "这台电脑上还有 3 GB"},
        // The mail client's own mailbox name stays: it is what Mail calls it.
        {"在我的 Mac 上", "在我的 Mac 上"},
        {"在 Finder 中显示", "在 Finder 中显示"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(Platform::namingThisComputer(text, true), text);
        EXPECT_EQ(Platform::namingThisComputer(text, false), QString::fromUtf8(c.elsewhere));
    }
#ifndef Q_OS_MACOS
    EXPECT_EQ(Platform::namingThisComputer(QStringLiteral("Apple Mail 占用这台 Mac")),
              QStringLiteral("Apple Mail 占用这台电脑"));
#endif
}
