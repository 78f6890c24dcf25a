/*
 * Checks that a file is put in place whole: a write or a copy either replaces what stands at the
 * path or leaves it as it was. The helpers read content, names and mode bits back from the disk,
 * so the tests do not rest on the returned value alone. That value is nullopt on success and a
 * text with the reason on failure. The tests work in temporary folders of their own, where the
 * list of names shows a stray temporary.
 */
#include "platform/WholeFileWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A file that cannot be opened gives a placeholder, so it is not taken for an empty one where
// empty content is expected.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
// Opening follows a link at the path.
void writePlain(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Every name in the folder, hidden ones included: a temporary left behind shows.
QStringList namesIn(const QString& folder)
{
    // QDir::System also keeps dangling links in the list. The copy test needs that: its linked
    // round removes elsewhere.json before listing and still expects index.json.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

mode_t modeOf(const QString& path)
{
    // lstat looks at the link itself, so a link still in place does not pass for a regular file. A
    // failed call gives 0, which no test expects.
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

TEST(WholeFileWrite, WritesANewFileAndReplacesAnOldOneLeavingNothingElse)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("app-backup.json"));
    EXPECT_EQ(Platform::writeWholeFile(path, "first"), std::nullopt);
    EXPECT_EQ(contentOf(path), "first");
    // 0640 differs from the 0600 usual for a temporary and the 0644 of a common umask, so only
    // bits carried over from the old file pass.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    EXPECT_EQ(Platform::writeWholeFile(path, "second, longer"), std::nullopt);
    EXPECT_EQ(contentOf(path), "second, longer");
    // The file replaced keeps its permission bits.
    EXPECT_EQ(modeOf(path) & 07777, mode_t(0640));
    EXPECT_EQ(Platform::writeWholeFile(path, QByteArray()), std::nullopt);
    EXPECT_EQ(contentOf(path), QByteArray());
    EXPECT_EQ(namesIn(dir.path()), QStringList {QStringLiteral("app-backup.json")});
}

TEST(WholeFileWrite, ALinkIsReplacedNeverWrittenThrough)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("location")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("elsewhere")));
    const QString target = dir.filePath(QStringLiteral("elsewhere/precious.json"));
    writePlain(target, "someone else's file");
    struct Case {
        const char* name;
        QString linkTarget;
    };
    const QList<Case> cases {
        {"a link to a file elsewhere", target},
        {"a link into a folder that does not exist", dir.filePath(QStringLiteral("missing/folder/file.json"))},
        {"a link to a folder", dir.filePath(QStringLiteral("elsewhere"))},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("location/app-backup-%1.json").arg(++round));
        ASSERT_TRUE(QFile::link(c.linkTarget, path));
        EXPECT_EQ(Platform::writeWholeFile(path, "ours"), std::nullopt);
        EXPECT_TRUE(S_ISREG(modeOf(path))) << "still a link";
        EXPECT_EQ(contentOf(path), "ours");
        EXPECT_EQ(contentOf(target), "someone else's file");
        // The temporary was made beside the link, not beside what it names.
        EXPECT_EQ(namesIn(dir.filePath(QStringLiteral("elsewhere"))), QStringList {QStringLiteral("precious.json")});
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
    }
    // Three rounds make app-backup-1 to app-backup-3, so three names mean that each link gave way
    // to one file and no temporary stayed.
    EXPECT_EQ(namesIn(dir.filePath(QStringLiteral("location"))).size(), cases.size());
}

TEST(WholeFileWrite, AFailureIsExplainedInChineseAndLeavesEverythingAsItWas)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("taken/inner")));
    writePlain(dir.filePath(QStringLiteral("file")), "kept");
    struct Case {
        const char* name;
        QString path;
        QString reason;
    };
    const QList<Case> cases {
        {"a folder where the file goes", dir.filePath(QStringLiteral("taken")), QStringLiteral("这是一个文件夹，不是文件")},
        {"a missing folder", dir.filePath(QStringLiteral("nowhere/file.json")), QStringLiteral("文件或文件夹不存在")},
        {"a file where a folder goes", dir.filePath(QStringLiteral("file/inner.json")),
         QStringLiteral("路径中的某一项不是文件夹")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An optional equals a plain text only when it holds that text, so a write that wrongly
        // succeeds fails here too.
        EXPECT_EQ(Platform::writeWholeFile(c.path, "new"), c.reason);
    }
    EXPECT_EQ(namesIn(dir.path()), (QStringList {QStringLiteral("file"), QStringLiteral("taken")}));
    EXPECT_EQ(namesIn(dir.filePath(QStringLiteral("taken"))), QStringList {QStringLiteral("inner")});
    EXPECT_EQ(contentOf(dir.filePath(QStringLiteral("file"))), "kept");
}

// A cache is only replaced, not synced: it is replaced the same way.
TEST(WholeFileWrite, NothingShowsBeforeTheCommitAndACancelLeavesNoTrace)
{
    using Durability = Platform::WholeFileWriter::Durability;
    for (const Durability durability : {Durability::synced, Durability::replaced}) {
        SCOPED_TRACE(durability == Durability::synced ? "synced" : "replaced");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("index.json"));
        writePlain(path, "old");
        {
            Platform::WholeFileWriter writer(path, durability);
            EXPECT_TRUE(writer.write("new "));
            EXPECT_TRUE(writer.write("pieces"));
            EXPECT_EQ(contentOf(path), "old");
            EXPECT_EQ(writer.commit(), std::nullopt);
        }
        EXPECT_EQ(contentOf(path), "new pieces");
        {
            // Destroyed without a commit, the writer must drop its bytes just as after a cancel.
            Platform::WholeFileWriter writer(path, durability);
            EXPECT_TRUE(writer.write("dropped"));
        }
        {
            Platform::WholeFileWriter writer(path, durability);
            EXPECT_TRUE(writer.write("dropped too"));
            writer.cancel();
            EXPECT_FALSE(writer.write("more"));
        }
        EXPECT_EQ(contentOf(path), "new pieces");
        EXPECT_EQ(namesIn(dir.path()), QStringList {QStringLiteral("index.json")});
    }
}

} // namespace

namespace {

// The limit of 1 GiB is far above the 3 MiB read here, so Beyond::fail does not come into play.
RegularFileRead::FileIdentity identityRead(const QString& path)
{
    return RegularFileRead::read(path, qint64(1) << 30, RegularFileRead::Beyond::fail).identity;
}

} // namespace

// A copy is made from the file that was read, never from whatever stands at
// its name later.
TEST(WholeFileWrite, AFileIsCopiedOnlyAsItWasRead)
{
    QTemporaryDir dir;
    const QString source = dir.path() + "/index.json";
    const QString target = dir.path() + "/copy.json";
    // Larger than one piece of a copy made in pieces.
    QByteArray content(qsizetype(3) << 20, Qt::Uninitialized);
    // 13 * i alone repeats every 256 bytes; i / 4099 shifts the pattern, so misplaced pieces show.
    // Byte 0 is 0, while byte 1048576 is 255.
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 13 + i / 4099) & 0xff);
    enum class Change { none, replaced, appended, linked, changedWhileRead };
    struct Case {
        const char* name;
        Change change;
    };
    const Case cases[] = {
        {"unchanged", Change::none},
        {"another file renamed over it", Change::replaced},
        {"written to since", Change::appended},
        {"a link put at its name", Change::linked},
        {"changed while it was read", Change::changedWhileRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The linked round leaves a dangling link at this name. Without the removal, writePlain
        // would write through it and create elsewhere.json again.
        QFile::remove(source);
        writePlain(source, content);
        writePlain(target, "the old copy");
        RegularFileRead::FileIdentity read = identityRead(source);
        ASSERT_EQ(read.size, content.size());
        switch (c.change) {
        case Change::none:
            break;
        case Change::replaced:
            // Content and size are the same as before, so only the file's identity can give the
            // replacement away.
            writePlain(dir.path() + "/new.json", content);
            ASSERT_EQ(::rename(QFile::encodeName(dir.path() + "/new.json").constData(),
                               QFile::encodeName(source).constData()),
                      0);
            break;
        // The same file grows from 3145728 to 3145732 bytes. Leaving the braces closes it, so the
        // bytes are on disk before the copy starts.
        case Change::appended: {
            QFile file(source);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write("more");
            break;
        }
        case Change::linked:
            writePlain(dir.path() + "/elsewhere.json", content);
            QFile::remove(source);
            ASSERT_TRUE(QFile::link(dir.path() + "/elsewhere.json", source));
            break;
        // The file on disk stays as it was; only the identity is blank, and a blank identity must
        // not permit a copy.
        case Change::changedWhileRead:
            read = RegularFileRead::FileIdentity {};
            break;
        }
        const std::optional<QString> failure = Platform::copyUnchangedFile(source, read, target);
        if (c.change == Change::none) {
            EXPECT_FALSE(failure);
            // Compared inside EXPECT_TRUE, so a failure does not print 3 MiB of bytes.
            EXPECT_TRUE(contentOf(target) == content);
        } else {
            ASSERT_TRUE(failure);
            EXPECT_FALSE(failure->isEmpty());
            EXPECT_EQ(contentOf(target), QByteArray("the old copy"));
        }
        QFile::remove(dir.path() + "/elsewhere.json");
        // Nothing half-made is left beside the copy.
        EXPECT_EQ(namesIn(dir.path()), (QStringList {"copy.json", "index.json"}));
    }
}
