#include "platform/ExistingFiles.h"

#include "platform/PathQuestions.h"
#include "platform/Tasks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stop_token>

namespace {

void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// A folder of message files, links, a subfolder and a sibling folder with a
// name that differs only in case, as a mail store's buckets can look.
TEST(ExistingFiles, AnswersWhatQFileInfoAnswersForEveryKindOfPath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("a/Messages")));
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("a/Messages/sub")));
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("b")));
    touch(root + QStringLiteral("/a/Messages/1.emlx"));
    touch(root + QStringLiteral("/a/Messages/2.partial.emlx"));
    touch(root + QStringLiteral("/a/Messages/邮件.emlx"));
    touch(root + QStringLiteral("/b/Only.emlx"));
    // Names about the length where an ASCII name stops being looked up as it is.
    const QString longName = QString(59, u'x') + QStringLiteral(".emlx");
    touch(root + QStringLiteral("/a/Messages/") + longName);
    touch(root + QStringLiteral("/a/Messages/y") + longName);
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/a/Messages/1.emlx"), root + QStringLiteral("/a/Messages/link.emlx")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/a/Messages/gone.emlx"), root + QStringLiteral("/a/Messages/dangling.emlx")));

    const std::vector<QString> paths {
        root + QStringLiteral("/a/Messages/1.emlx"),
        root + QStringLiteral("/a/Messages/3.emlx"),
        root + QStringLiteral("/a/Messages/2.partial.emlx"),
        root + QStringLiteral("/a/Messages/2.emlx"),
        root + QStringLiteral("/a/Messages/邮件.emlx"),
        root + QStringLiteral("/a/Messages/") + longName,
        root + QStringLiteral("/a/Messages/y") + longName,
        root + QStringLiteral("/a/Messages/") + longName + u'x',
        root + QStringLiteral("/a/Messages/link.emlx"),
        root + QStringLiteral("/a/Messages/dangling.emlx"),
        root + QStringLiteral("/a/Messages/sub"),
        root + QStringLiteral("/a/Messages/sub/"),
        root + QStringLiteral("/a/Messages/."),
        root + QStringLiteral("/a/Messages/1.emlx"),
        root + QStringLiteral("/b/only.emlx"),
        root + QStringLiteral("/b/Only.emlx"),
        root + QStringLiteral("/missing/1.emlx"),
        root + QStringLiteral("/a/Messages/1.emlx/x"),
        QString(),
        QStringLiteral("relative-name-that-is-not-here"),
    };
    const Tasks::Stoppable<std::vector<char>> found = Platform::existingFiles(paths, Tasks::utilityPool());
    ASSERT_FALSE(found.wasStopped());
    ASSERT_EQ(found->size(), paths.size());
    int present = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i].toStdString());
        EXPECT_EQ(bool((*found)[i]), QFileInfo::exists(paths[i]));
        present += (*found)[i];
    }
    EXPECT_GE(present, 11); // a case-blind file system finds one more
    EXPECT_TRUE(Platform::existingFiles({}, Tasks::utilityPool())->empty());

    // The same paths by folder and name; one without a folder is a whole path.
    std::vector<QString> folders;
    std::vector<Platform::FileInFolder> files;
    for (const QString& path : paths) {
        const qsizetype slash = path.lastIndexOf(u'/');
        if (slash <= 0 || slash + 1 == path.size()) {
            files.push_back({-1, path});
            continue;
        }
        const QString folder = path.first(slash);
        auto known = std::find(folders.begin(), folders.end(), folder);
        if (known == folders.end())
            known = folders.insert(folders.end(), folder);
        files.push_back({known - folders.begin(), path.sliced(slash + 1)});
    }
    files.push_back({0, QStringLiteral("sub/../1.emlx")});
    const Tasks::Stoppable<std::vector<char>> byFolder = Platform::existingFiles(folders, files, Tasks::utilityPool());
    ASSERT_FALSE(byFolder.wasStopped());
    ASSERT_EQ(byFolder->size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const QString path = files[i].folder < 0 ? files[i].name : folders[size_t(files[i].folder)] + u'/' + files[i].name;
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(bool((*byFolder)[i]), QFileInfo::exists(path));
    }

    // The same names asked folder by folder, a folder that is not there and
    // names that are no plain names among them.
    folders.push_back(root + QStringLiteral("/missing"));
    for (const QString& folder : folders) {
        std::vector<QString> names {QStringLiteral("1.emlx"), QStringLiteral("sub/../1.emlx"), QString()};
        for (const Platform::FileInFolder& file : files)
            if (file.folder >= 0 && folders[size_t(file.folder)] == folder)
                names.push_back(file.name);
        const std::vector<char> inFolder = Platform::existingNamesInFolder(folder, names);
        ASSERT_EQ(inFolder.size(), names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE((folder + u'/' + names[i]).toStdString());
            EXPECT_EQ(bool(inFolder[i]), QFileInfo::exists(folder + u'/' + names[i]));
        }
    }
}

// A mail store's folder asked for every message's whole file and the file it
// keeps while a message is downloaded only in part, most of them not there:
// the listing answers for every name it shows or lacks, and only the names
// it cannot tell are asked of the file system (one question each would be a
// round trip per message on a network home).
TEST(ExistingFiles, ANameTheListingLacksIsAnsweredWithoutAQuestion)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/Messages");
    ASSERT_TRUE(QDir().mkpath(folder));
    std::vector<QString> folders {folder};
    std::vector<Platform::FileInFolder> files;
    for (int row = 1; row <= 200; ++row) {
        if (row % 10 != 0)
            touch(folder + QStringLiteral("/%1.emlx").arg(row));
        else if (row % 20 == 0)
            touch(folder + QStringLiteral("/%1.partial.emlx").arg(row));
        files.push_back({0, QStringLiteral("%1.emlx").arg(row)});
        files.push_back({0, QStringLiteral("%1.partial.emlx").arg(row)});
    }
    // What the listing cannot tell: a link, a name under letters of another
    // case, a name beyond ASCII.
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/1.emlx"), folder + QStringLiteral("/link.emlx")));
    touch(folder + QStringLiteral("/Upper.emlx"));
    const QStringList mayBeThere {QStringLiteral("link.emlx"), QStringLiteral("upper.emlx"),
                                  QStringLiteral("邮件.emlx")};
    for (const QString& name : mayBeThere)
        files.push_back({0, name});

    std::mutex mutex;
    QStringList asked;
    Platform::setPathGateForTests([&](const QString& path) {
        const std::lock_guard lock(mutex);
        asked << path.mid(folder.size() + 1);
    });
    const Tasks::Stoppable<std::vector<char>> found = Platform::existingFiles(folders, files, Tasks::utilityPool());
    Platform::setPathGateForTests(nullptr);
    ASSERT_FALSE(found.wasStopped());
    ASSERT_EQ(found->size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name.toStdString());
        EXPECT_EQ(bool((*found)[i]), QFileInfo::exists(folder + u'/' + files[i].name));
    }
    asked.sort();
    QStringList expected = mayBeThere;
    expected.sort();
    EXPECT_EQ(asked, expected);
}

// Kept listings, asked one file at a time from several threads: the same
// answers, also for a file made after its folder was read.
TEST(ExistingFiles, KeptListingsAnswerAsTheFileSystemDoesFromManyThreads)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    std::vector<QString> paths;
    for (int folder = 0; folder < 8; ++folder) {
        const QString name = root + QStringLiteral("/%1/Messages").arg(folder);
        ASSERT_TRUE(QDir().mkpath(name));
        for (int file = 0; file < 40; ++file) {
            const QString path = name + QStringLiteral("/%1.emlx").arg(folder * 1000 + file);
            if (file % 3 != 0)
                touch(path);
            paths.push_back(path);
        }
    }
    ASSERT_TRUE(QFile::link(paths[1], root + QStringLiteral("/0/Messages/link.emlx")));
    paths.push_back(root + QStringLiteral("/0/Messages/link.emlx"));
    paths.push_back(root + QStringLiteral("/none/Messages/1.emlx"));
    paths.push_back(QStringLiteral("no-folder"));
    Platform::FolderListings listings;
    std::vector<char> answers(paths.size(), 0);
    Tasks::parallelFor(Tasks::utilityPool(), qsizetype(paths.size()),
                       [&](qsizetype i) { answers[size_t(i)] = listings.exists(paths[size_t(i)]) ? 1 : 0; });
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i].toStdString());
        EXPECT_EQ(bool(answers[i]), QFileInfo::exists(paths[i]));
    }
    // Made after its folder was read: not in the kept listing, found all the same.
    touch(paths[0]);
    EXPECT_TRUE(listings.exists(paths[0]));
}

TEST(ExistingFiles, AStopRequestedGivesNoAnswer)
{
    std::stop_source source;
    source.request_stop();
    const std::vector<QString> paths{QDir::tempPath() + QStringLiteral("/x")};
    EXPECT_TRUE(Platform::existingFiles(paths, Tasks::utilityPool(), {source.get_token()}).wasStopped());
}

} // namespace
