#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(Paths, HomeOverrideMovesTheMailFolder)
{
    QTemporaryDir home;
    Platform::setHomeDirectoryOverride(home.path());
    EXPECT_EQ(Platform::homeDirectory(), home.path());
    EXPECT_EQ(Platform::realUserHomeDirectory(), home.path());
    EXPECT_EQ(Platform::mailDirectory(), home.path() + "/Library/Mail");
    Platform::setHomeDirectoryOverride({});
    EXPECT_NE(Platform::homeDirectory(), home.path());
}

TEST(Paths, ApplicationSupportIsCreatedPrivateOnlyWhenAsked)
{
    QTemporaryDir root;
    const QString folder = root.path() + "/nested/support";
    Platform::setApplicationSupportOverride(folder);
    EXPECT_EQ(Platform::applicationSupportDirectory(false), folder);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(Platform::applicationSupportDirectory(true), folder);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    Platform::setApplicationSupportOverride({});
}

TEST(Paths, TemporaryFilesAreNewPrivateAndDistinct)
{
    const QString first = Platform::createTemporaryFile("brisklet-value-", ".txt");
    const QString second = Platform::createTemporaryFile("brisklet-value-", ".txt");
    ASSERT_FALSE(first.isEmpty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith("brisklet-value-"));
    EXPECT_TRUE(first.endsWith(".txt"));
    EXPECT_EQ(QFileInfo(first).absolutePath(), Platform::privateTemporaryDirectory());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(first).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);
}
