// Whether a path lies inside a folder however it is spelled: a link to the
// folder or to a folder above it, "..", ".", doubled and trailing slashes,
// names not made yet, the folder bound elsewhere; a sibling whose name begins
// like the folder's, and a folder of another drive that bears the folder's
// number there, are outside.
#include "platform/PathContainment.h"

#include "support/MountNamespace.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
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
        // The system reads it outside, but a writer that cleans the path
        // first (QDir::mkpath) makes the folder inside.
        {"out through a link in it and back", mail + QStringLiteral("/way-out/../Archive"), true},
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

namespace {

std::optional<Platform::FolderIdentity> identityOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return Platform::FolderIdentity {quint64(info.st_dev), quint64(info.st_ino)};
}

// A mail store and folders around it, each its canonical path.
struct StoreAround {
    QTemporaryDir root;
    QString real = QDir(root.path()).canonicalPath();
    QString mail = real + QStringLiteral("/home/Library/Mail");
    bool made = root.isValid() && QDir().mkpath(mail + QStringLiteral("/V10"));
};

} // namespace

// The system's answers for two folders as a drive gives them where a test
// cannot mount one: a folder that is the store bound elsewhere (the same
// drive, the same number) is inside, however either is named; a folder of
// another drive that bears the store's number there is not.
TEST(PathContainment, AFolderIsToldByItsDriveAndItsNumberThere)
{
    StoreAround store;
    ASSERT_TRUE(store.made);
    const QString bound = store.real + QStringLiteral("/elsewhere/bound");
    const QString otherDrive = store.real + QStringLiteral("/usb/folder");
    ASSERT_TRUE(QDir().mkpath(bound) && QDir().mkpath(otherDrive));
    const std::optional<Platform::FolderIdentity> mail = identityOf(store.mail);
    ASSERT_TRUE(mail);
    const auto reset = qScopeGuard([] { Platform::setFolderIdentitiesForTests(nullptr); });
    Platform::setFolderIdentitiesForTests([&](const QString& path) -> std::optional<Platform::FolderIdentity> {
        if (path == bound)
            return mail;
        if (path == otherDrive)
            return Platform::FolderIdentity {mail->device + 1, mail->inode};
        return std::nullopt;
    });

    struct Case {
        const char* name;
        QString path;
        QString folder;
        bool inside;
    };
    const Case cases[] = {
        {"the store bound elsewhere", bound, store.mail, true},
        {"a folder not made yet in the store bound elsewhere", bound + QStringLiteral("/Archive/2024"), store.mail,
         true},
        {"a folder in the store, the store named where it is bound", store.mail + QStringLiteral("/V10"), bound, true},
        {"the folder the store is bound in", store.real + QStringLiteral("/elsewhere"), store.mail, false},
        {"a folder of another drive numbered as the store", otherDrive, store.mail, false},
        {"a folder not made yet in it", otherDrive + QStringLiteral("/Archive"), store.mail, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Platform::pathWithin(c.path, c.folder), c.inside) << qPrintable(c.path);
    }
}

// The same with a real bind mount, in a mount namespace of the test's own.
TEST(PathContainment, DISABLED_TheStoreBoundElsewhereIsInside)
{
    StoreAround store;
    ASSERT_TRUE(store.made);
    const QString bound = store.real + QStringLiteral("/elsewhere/bound");
    ASSERT_TRUE(QDir().mkpath(bound));
    const QByteArray at = QFile::encodeName(bound);
    if (::mount(QFile::encodeName(store.mail).constData(), at.constData(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mount: " << std::strerror(errno);
    std::printf("[bind mount made]\n");
    std::fflush(stdout);
    const auto unmount = qScopeGuard([&] { ::umount2(at.constData(), MNT_DETACH); });
    ASSERT_TRUE(QDir(bound).exists(QStringLiteral("V10")));

    EXPECT_TRUE(Platform::pathWithin(bound, store.mail));
    EXPECT_TRUE(Platform::pathWithin(bound + QStringLiteral("/Archive/2024"), store.mail));
    EXPECT_TRUE(Platform::pathWithin(store.mail + QStringLiteral("/Archive"), bound));
    EXPECT_FALSE(Platform::pathWithin(store.real + QStringLiteral("/elsewhere"), store.mail));
}

TEST(PathContainmentMount, TheStoreBoundElsewhereIsInside)
{
    const std::optional<QString> failure = Fixtures::runChildTestInOwnMountNamespace(
        "PathContainment.DISABLED_TheStoreBoundElsewhereIsInside", "[bind mount made]");
    if (!failure)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(*failure, QString());
}

// Two drives of their own in a mount namespace of the test's own, the store
// on one and, on the other, a folder that bears the store's number there.
TEST(PathContainment, DISABLED_AFolderOfAnotherDriveNumberedAsTheStoreIsOutside)
{
    StoreAround store;
    ASSERT_TRUE(store.root.isValid());
    const QString home = store.real + QStringLiteral("/home");
    const QString usb = store.real + QStringLiteral("/usb");
    ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(usb));
    const QByteArray homeAt = QFile::encodeName(home);
    const QByteArray usbAt = QFile::encodeName(usb);
    if (::mount("tarnwick-test", homeAt.constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
    const auto unmountHome = qScopeGuard([&] { ::umount2(homeAt.constData(), MNT_DETACH); });
    if (::mount("tarnwick-test", usbAt.constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
    const auto unmountUsb = qScopeGuard([&] { ::umount2(usbAt.constData(), MNT_DETACH); });
    ASSERT_TRUE(QDir().mkpath(store.mail));
    const std::optional<Platform::FolderIdentity> mail = identityOf(store.mail);
    ASSERT_TRUE(mail);
    // A file system numbers its folders on its own; where the two number
    // them apart, the case cannot be made here.
    QString folder = usb;
    for (int depth = 0; depth < 16; ++depth) {
        const std::optional<Platform::FolderIdentity> identity = identityOf(folder);
        ASSERT_TRUE(identity);
        ASSERT_NE(identity->device, mail->device);
        if (identity->inode == mail->inode)
            break;
        folder += QStringLiteral("/f");
        ASSERT_TRUE(QDir().mkdir(folder));
    }
    if (identityOf(folder)->inode != mail->inode)
        GTEST_SKIP() << "the two file systems number their folders apart";
    std::printf("[two drives numbered alike made]\n");
    std::fflush(stdout);

    EXPECT_FALSE(Platform::pathWithin(folder, store.mail)) << qPrintable(folder);
    EXPECT_FALSE(Platform::pathWithin(folder + QStringLiteral("/Archive"), store.mail)) << qPrintable(folder);
    EXPECT_TRUE(Platform::pathWithin(store.mail + QStringLiteral("/Archive"), store.mail));
}

TEST(PathContainmentMount, AFolderOfAnotherDriveNumberedAsTheStoreIsOutside)
{
    const std::optional<QString> failure = Fixtures::runChildTestInOwnMountNamespace(
        "PathContainment.DISABLED_AFolderOfAnotherDriveNumberedAsTheStoreIsOutside",
        "[two drives numbered alike made]");
    if (!failure)
        GTEST_SKIP() << "no mount namespace here, or no two drives numbered alike";
    EXPECT_EQ(*failure, QString());
}
