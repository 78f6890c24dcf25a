// Whether a path lies inside a folder however it is spelled: a link to the
// folder or to a folder above it, "..", ".", doubled and trailing slashes,
// and names not made yet; a sibling whose name begins like the folder's is
// outside.
#include "platform/PathContainment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

bool link(const QString& target, const QString& at)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
}

} // namespace

TEST(PathContainment, APathReachingTheFolderAnyWayIsInsideAndItsNeighboursAreNot)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString home = root.path() + QStringLiteral("/home");
    const QString mail = home + QStringLiteral("/Library/Mail");
    ASSERT_TRUE(QDir().mkpath(mail + QStringLiteral("/V10/MailData")));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Documents")));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Library/MailArchive")));
    ASSERT_TRUE(QDir().mkpath(root.path() + QStringLiteral("/elsewhere")));
    ASSERT_TRUE(link(home, root.path() + QStringLiteral("/home-link")));
    ASSERT_TRUE(link(mail + QStringLiteral("/V10"), home + QStringLiteral("/Documents/to-store")));
    ASSERT_TRUE(link(root.path() + QStringLiteral("/elsewhere"), mail + QStringLiteral("/way-out")));

    struct Case {
        const char* name;
        QString path;
        bool inside;
    };
    const Case cases[] = {
        {"the folder itself", mail, true},
        {"with a trailing slash", mail + QStringLiteral("/"), true},
        {"with doubled slashes and a dot", home + QStringLiteral("//Library/./Mail"), true},
        {"a folder in it", mail + QStringLiteral("/V10/MailData"), true},
        {"a folder in it not made yet", mail + QStringLiteral("/Archive/2024"), true},
        {"climbing out and back in", home + QStringLiteral("/Documents/../Library/Mail/Archive"), true},
        {"through a link to the home", root.path() + QStringLiteral("/home-link/Library/Mail"), true},
        {"through a link into the folder", home + QStringLiteral("/Documents/to-store/Archive"), true},
        // The system follows the link first: its target's parent is the store.
        {"up from a link into the folder", home + QStringLiteral("/Documents/to-store/../Archive"), true},
        {"a name not made yet, then back", mail + QStringLiteral("/new/../Archive"), true},
        {"the home", home, false},
        {"the documents folder", home + QStringLiteral("/Documents/Archive"), false},
        {"a sibling named like it", home + QStringLiteral("/Library/MailArchive"), false},
        {"a sibling named like it, not made yet", home + QStringLiteral("/Library/Mail-Archive"), false},
        {"its parent", home + QStringLiteral("/Library"), false},
        {"out of the folder through a link in it", mail + QStringLiteral("/way-out/Archive"), false},
        {"an empty path", QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Platform::pathWithin(c.path, mail), c.inside) << qPrintable(c.path);
        // The folder named another way is the same folder.
        EXPECT_EQ(Platform::pathWithin(c.path, root.path() + QStringLiteral("/home-link/Library/Mail/")), c.inside)
            << qPrintable(c.path);
    }
}

TEST(PathContainment, APathIsResolvedAsTheSystemWalksIt)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString real = QDir(root.path()).canonicalPath();
    ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/a/b")));
    ASSERT_TRUE(link(real + QStringLiteral("/a/b"), real + QStringLiteral("/b-link")));
    struct Case {
        const char* name;
        QString path;
        QString resolved;
    };
    const Case cases[] = {
        {"a folder there", real + QStringLiteral("/a/b/"), real + QStringLiteral("/a/b")},
        {"a link followed before its \"..\"", real + QStringLiteral("/b-link/../c"), real + QStringLiteral("/a/c")},
        {"names not made yet", real + QStringLiteral("/a/x/y/../z"), real + QStringLiteral("/a/x/z")},
        {"above the root", QStringLiteral("/../..") + real + QStringLiteral("/a"), real + QStringLiteral("/a")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Platform::resolvedPath(c.path), c.resolved);
    }
}
