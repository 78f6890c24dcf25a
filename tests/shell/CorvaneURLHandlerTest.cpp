#include "ui/shell/CorvaneURLHandler.h"
#include "ui/kit/AlertSheet.h"
#include "ui/shell/CorvaneAppDelegate.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>

namespace {

// Slashes, spaces and non-ASCII characters all become UTF-8 percent escapes: "/Archive 归档" turns
// into "%2FArchive%20%E5%BD%92%E6%A1%A3". The result is plain ASCII, so reading it as Latin-1
// loses nothing.
QString encoded(const QString& path)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(path));
}

// Makes a folder the working directory for the scope, so that relative paths
// in links name folders that exist.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const QString& path)
        : m_previous(QDir::currentPath())
    {
        // The initialiser list has already saved the old folder. A failed change leaves the
        // process where it was, so callers check entered() before relying on relative names.
        m_entered = QDir::setCurrent(path);
    }
    // Declared after the QTemporaryDir, the object is destroyed first, so the process has left the
    // temporary folder before that folder is removed.
    ~WorkingDirectory() { QDir::setCurrent(m_previous); }
    bool entered() const { return m_entered; }

private:
    QString m_previous;
    bool m_entered = false;
};

TEST(CorvaneURLHandler, OnlyAnAbsoluteExistingFolderIsShownCanonicalised)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The temporary folder may itself be reached through a symbolic link. Expected values start
    // from the canonical path because that is the form folderToShow returns.
    const QString root = QDir(home.path()).canonicalPath();
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Archive 归档")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/other")));
    QFile file(root + QStringLiteral("/mail.eml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/Archive 归档"), root + QStringLiteral("/link")));
    const QString folder = root + QStringLiteral("/Archive 归档");
    // The relative paths below name folders that exist from here.
    const WorkingDirectory inside(root);
    ASSERT_TRUE(inside.entered());

    struct Case {
        const char* name;
        QString url;
        std::optional<QString> shown;
    };
    // An empty optional means the link is refused. "Archive 归档" and "other/../Archive 归档" both
    // exist from the working directory, so their refusal comes from being relative and not from a
    // missing folder. With "path=&path=<folder>" the first item is empty and the valid second one
    // is not used as a fallback.
    const Case cases[] = {
        {"percent-encoded folder", QStringLiteral("brisklet://open?path=") + encoded(folder), folder},
        {"unencoded slashes", QStringLiteral("brisklet://open?path=") + root + QStringLiteral("/other"), root + QStringLiteral("/other")},
        {"dot-dot resolves to the folder", QStringLiteral("brisklet://open?path=") + encoded(root + QStringLiteral("/other/../Archive 归档")), folder},
        {"symbolic link shown as its target", QStringLiteral("brisklet://open?path=") + encoded(root + QStringLiteral("/link")), folder},
        {"relative path", QStringLiteral("brisklet://open?path=") + encoded(QStringLiteral("Archive 归档")), std::nullopt},
        {"relative dot-dot", QStringLiteral("brisklet://open?path=") + encoded(QStringLiteral("other/../Archive 归档")), std::nullopt},
        {"relative parent", QStringLiteral("brisklet://open?path=..%2F..%2Fetc"), std::nullopt},
        {"relative dot", QStringLiteral("brisklet://open?path=."), std::nullopt},
        {"missing folder", QStringLiteral("brisklet://open?path=") + encoded(root + QStringLiteral("/gone")), std::nullopt},
        {"a file is never opened", QStringLiteral("brisklet://open?path=") + encoded(root + QStringLiteral("/mail.eml")), std::nullopt},
        {"empty value", QStringLiteral("brisklet://open?path="), std::nullopt},
        {"no query", QStringLiteral("brisklet://open"), std::nullopt},
        {"other host", QStringLiteral("brisklet://show?path=") + encoded(folder), std::nullopt},
        {"host that begins with open", QStringLiteral("brisklet://opener?path=") + encoded(folder), std::nullopt},
        {"host in upper case", QStringLiteral("brisklet://OPEN?path=") + encoded(folder), std::nullopt},
        {"other scheme", QStringLiteral("other://open?path=") + encoded(folder), std::nullopt},
        {"no path item", QStringLiteral("brisklet://open?folder=") + encoded(folder), std::nullopt},
        {"only the first path counts", QStringLiteral("brisklet://open?path=&path=") + encoded(folder), std::nullopt},
        {"control character", QStringLiteral("brisklet://open?path=") + encoded(folder) + QStringLiteral("%0A"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CorvaneURLHandler::folderToShow(c.url), c.shown);
    }
}

TEST(CorvaneURLHandler, OpenHandsOnlyAcceptedFoldersToTheShower)
{
    QTemporaryDir home;
    const QString root = QDir(home.path()).canonicalPath();
    QStringList shown;
    // Returning true stands for a desktop that showed the folder, so the result of open depends
    // here on whether the link was accepted.
    auto record = [&shown](const QString& folder) {
        shown << folder;
        return true;
    };
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/relative")));
    const WorkingDirectory inside(root);
    ASSERT_TRUE(inside.entered());
    EXPECT_TRUE(CorvaneURLHandler::open(QStringLiteral("brisklet://open?path=") + encoded(root), record));
    EXPECT_FALSE(CorvaneURLHandler::open(QStringLiteral("brisklet://open?path=relative"), record));
    // One entry proves that the refused link never reached the callback, beyond open merely
    // returning false for it.
    EXPECT_EQ(shown, QStringList {root});
}

// A folder that is there but that the desktop could not show, a well-formed
// link to a folder that is not there, and a path where something other than a
// folder is (a file, a link to one, a pipe) are each named in an alert of its
// own in the window, which says what is there; a refused link and a shown
// folder leave the window alone.
TEST(CorvaneURLHandler, AFolderTheDesktopCannotShowOrThatIsNotThereIsNamedInAnAlertInTheWindow)
{
    QTemporaryDir home;
    const QString root = QDir(home.path()).canonicalPath();
    QFile file(root + QStringLiteral("/mail.eml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/mail.eml"), root + QStringLiteral("/link to mail")));
    // A symbolic link can be made without its target, and "/nowhere" is never created, so the link
    // exists while the folder behind it does not.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/nowhere"), root + QStringLiteral("/dangling")));
    // The encoded name is a temporary that lives until the end of this full expression, long
    // enough for mkfifo to read the pointer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe")).constData(), 0600), 0);
    enum class Alert { none, notShown, missing, notAFolder };
    struct Case {
        const char* name;
        QString url;
        bool desktopShows;
        QStringList asked; // what the desktop was asked to show
        Alert alert;
        QString named; // the path the alert names
    };
    const QString gone = root + QStringLiteral("/已移走 的归档");
    const QString link = QStringLiteral("brisklet://open?path=");
    // In the dot-dot case neither "x" nor the folder exists, so the file system cannot resolve the
    // path; the alert still has to name root + "/已移走 的归档", with "/x/.." taken out. For links the
    // alert names the link itself and not its target. An empty asked list means the desktop must
    // not be called at all.
    const Case cases[] = {
        {"shown", link + encoded(root), true, {root}, Alert::none, {}},
        {"not shown", link + encoded(root), false, {root}, Alert::notShown, root},
        {"not there", link + encoded(gone), true, {}, Alert::missing, gone},
        {"not there, spelt with dot-dot",
         link + encoded(root + QStringLiteral("/x/../已移走 的归档")),
         true,
         {},
         Alert::missing,
         gone},
        {"a link to nothing",
         link + encoded(root + QStringLiteral("/dangling")),
         true,
         {},
         Alert::missing,
         root + QStringLiteral("/dangling")},
        {"a file, not a folder",
         link + encoded(root + QStringLiteral("/mail.eml")),
         true,
         {},
         Alert::notAFolder,
         root + QStringLiteral("/mail.eml")},
        {"a link to a file",
         link + encoded(root + QStringLiteral("/link to mail")),
         true,
         {},
         Alert::notAFolder,
         root + QStringLiteral("/link to mail")},
        {"a pipe",
         link + encoded(root + QStringLiteral("/pipe")),
         true,
         {},
         Alert::notAFolder,
         root + QStringLiteral("/pipe")},
        {"refused: a relative path", QStringLiteral("brisklet://open?path=gone"), true, {}, Alert::none, {}},
        {"refused: another host", QStringLiteral("brisklet://show?path=") + encoded(gone), true, {}, Alert::none, {}},
    };
    struct Said {
        const char* name;
        const char* title;
        const char* says; // a part of the text
        const char* never; // what the text must not say
    };
    // Pairs the wording an alert needs with wording that belongs to a different alert, so a
    // mixed-up message fails. Alert::none yields null pointers, which is why the loop moves on
    // before asking for it.
    const auto said = [](Alert alert) -> Said {
        switch (alert) {
        case Alert::notShown:
            return {"folderNotShownAlert", "无法显示这个文件夹", "没能显示它", "不存在"};
        case Alert::missing:
            return {"folderMissingAlert", "找不到这个文件夹", "不存在", "不是文件夹"};
        case Alert::notAFolder:
            return {"notAFolderAlert", "这不是文件夹", "不是文件夹", "不存在"};
        case Alert::none:
            break;
        }
        return {};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMainWindow window;
        window.resize(900, 600);
        window.show();
        CorvaneAppDelegate delegate;
        delegate.applicationDidFinishLaunching(&window);
        QStringList asked;
        // Takes the place of the desktop and has to be set before handleURL. It refers to asked
        // and c, which last for this turn of the loop.
        delegate.setFolderShower([&](const QString& folder) {
            asked << folder;
            return c.desktopShows;
        });
        delegate.handleURL(c.url);
        EXPECT_EQ(asked, c.asked);
        const QList<AlertSheet*> alerts = window.findChildren<AlertSheet*>();
        // ASSERT leaves the test on a wrong count, which protects the front() call below from an
        // empty list.
        ASSERT_EQ(alerts.size(), c.alert == Alert::none ? 0 : 1);
        if (c.alert == Alert::none)
            continue;
        const Said expected = said(c.alert);
        AlertSheet* alert = alerts.front();
        EXPECT_EQ(alert->objectName(), QLatin1String(expected.name));
        EXPECT_EQ(alert->text(), QString::fromUtf8(expected.title));
        EXPECT_TRUE(alert->isOpen());
        // The alert's content must have the main window as its top-level widget, so it is drawn
        // inside it and not as a separate window.
        EXPECT_EQ(alert->content()->window(), &window);
        const QString text = alert->informativeText();
        EXPECT_TRUE(text.contains(QStringLiteral("“%1”").arg(QDir::toNativeSeparators(c.named)))) << qPrintable(text);
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected.says))) << qPrintable(text);
        EXPECT_FALSE(text.contains(QString::fromUtf8(expected.never))) << qPrintable(text);
#ifndef Q_OS_MACOS
        EXPECT_FALSE(text.contains(QStringLiteral("Finder")));
#endif
        // Closes the alert and lets pending events run while the window and the delegate still
        // exist.
        alert->reject();
        QTest::qWait(10);
    }
}

} // namespace
