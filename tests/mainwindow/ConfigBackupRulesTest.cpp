/*
 * Checks how a configuration backup is written to a file, read back, judged and put into words for
 * the user. The fixture builds one backup whose folders exist in a temporary directory, and the
 * tests change copies of it or damage its encoded bytes. Reading passes through the state's reader
 * and then readResult, which yields a backup or an error message, together with the application:
 * what confirming the backup would leave out on this computer. The note, the two dialogs and the
 * result message are all fed from that application, so the same sentences are looked for in them.
 */
#include "ui/mainwindow/ConfigBackupRules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace ConfigBackupRules;
using ConfigurationBackups::writeBackupFile;

// The import command's path: the state reads, the rules put it in words.
ReadResult readBackupFile(const QString& path)
{
    return readResult(ConfigurationBackups::readBackupFile(path));
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened and an empty file both give an empty array, so a caller must
    // rule out emptiness before comparing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns nothing because ASSERT_TRUE leaves its function with a plain return. A failed open
// therefore ends this helper and marks the test failed, but the calling test runs on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class ConfigBackupRulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Resolves links in the temporary path, so that the paths stored in the backup and those
        // compared later are spelled one way.
        root = QDir(dir.path()).canonicalPath();
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Cloud/归档")));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/USB/Mail")));
        backup.exportedAt = QDateTime::fromString(QStringLiteral("2025-03-01T08:15:30Z"), Qt::ISODate);
        backup.destinationPath = root + QStringLiteral("/Cloud/归档");
        // Both roots were made just above. The "all present" case relies on that: this backup must
        // give no note.
        backup.knownLocationRoots = {root + QStringLiteral("/Cloud/归档"), root + QStringLiteral("/USB/Mail")};
        backup.accountMergeRules = {{QStringLiteral("email:a@example.cn"), QStringLiteral("usergroup:工作")}};
        backup.selectedAccountPrefixes = {QStringLiteral("imap://A")};
    }

    // Deletes the folder with its contents when the fixture is destroyed, and gtest builds a new
    // fixture for each test, so no file passes from one test to the next.
    QTemporaryDir dir;
    QString root;
    CorvaneConfigBackup backup;
};

TEST_F(ConfigBackupRulesTest, ExportThenImportGivesTheSameBytes)
{
    const QString path = root + QStringLiteral("/") + defaultExportFileName();
    EXPECT_EQ(writeBackupFile(path, backup), std::nullopt);
    const QByteArray written = readBytes(path);
    // Without this, a write that left nothing and a read that failed would look alike in the
    // comparisons below.
    ASSERT_FALSE(written.isEmpty());

    const ReadResult read = readBackupFile(path);
    ASSERT_TRUE(read.backup.has_value()) << qPrintable(read.errorMessage);
    EXPECT_EQ(*read.backup, backup);
    // Equal fields do not prove equal text: encoding what was read must also give the same bytes,
    // so key order and spacing have to be stable.
    EXPECT_EQ(read.backup->encoded(), written);

    // Exporting again replaces the file as a whole.
    EXPECT_EQ(writeBackupFile(path, backup), std::nullopt);
    // Had the second export appended to the file, the bytes would be there twice.
    EXPECT_EQ(readBytes(path), written);
}

TEST_F(ConfigBackupRulesTest, DamagedOrUnreadableFilesAreRefused)
{
    // The replacements below work on copies of this text and depend on the encoder's exact
    // spelling, such as the spaces around the colon in "version" : 1. If that spelling changes,
    // nothing is replaced, the backup stays valid and the case fails.
    const QString valid = QString::fromUtf8(backup.encoded());
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty file", QByteArray()},
        {"not JSON", QByteArray("备份")},
        {"cut short", backup.encoded().left(40)},
        {"missing key", QString(valid).replace(QStringLiteral("\"selectedAccountPrefixes\""), QStringLiteral("\"other\"")).toUtf8()},
        {"wrong type", QString(valid).replace(QStringLiteral("\"version\" : 1"), QStringLiteral("\"version\" : \"1\"")).toUtf8()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = root + QStringLiteral("/damaged.twkbackup");
        // Opening with WriteOnly alone truncates, so a shorter case leaves no tail of the longer
        // one before it.
        writeBytes(path, c.bytes);
        const ReadResult read = readBackupFile(path);
        EXPECT_FALSE(read.backup.has_value());
        EXPECT_TRUE(read.errorMessage.startsWith(QStringLiteral("无法读取该备份文件："))) << qPrintable(read.errorMessage);
    }
    // A path that exists but is a folder, and then one where nothing exists, must end in the same
    // opening words as damaged content.
    const ReadResult folder = readBackupFile(root + QStringLiteral("/USB"));
    EXPECT_TRUE(folder.errorMessage.startsWith(QStringLiteral("无法读取该备份文件：")));
    const ReadResult missing = readBackupFile(root + QStringLiteral("/none.twkbackup"));
    EXPECT_TRUE(missing.errorMessage.startsWith(QStringLiteral("无法读取该备份文件：")));
}

TEST_F(ConfigBackupRulesTest, ABackupNamingMissingFoldersIsReadAndSaysWhatItLeavesOut)
{
    const QString file = root + QStringLiteral("/note.txt");
    writeBytes(file, "x");
    const QString gone = root + QStringLiteral("/gone");
    struct Case {
        const char* name;
        std::optional<QString> destination;
        QStringList roots;
        QStringList said; // empty: nothing to say
    };
    // A missing destination and an empty one both count as nothing to report, while a path that
    // does not resolve to a folder is named in the note. Roots differ: a missing one is remembered
    // as unconnected, but a file or an empty path is skipped.
    const Case cases[] = {
        {"all present", backup.destinationPath, backup.knownLocationRoots, {}},
        {"no destination", std::nullopt, backup.knownLocationRoots, {}},
        {"empty destination", QString(), {}, {}},
        {"relative destination", QStringLiteral("Cloud/归档"), {}, {QStringLiteral("默认目的地「Cloud/归档」在这台电脑上不存在，目的地保持不变。")}},
        {"missing root", std::nullopt, {gone}, {QStringLiteral("已记住为未连接"), QStringLiteral("　· ") + gone}},
        {"a file as root", std::nullopt, {file}, {QStringLiteral("归档位置「") + file + QStringLiteral("」不是这台电脑上可用的文件夹路径，已略过。")}},
        {"empty root", std::nullopt, {QString()}, {QStringLiteral("归档位置「（空路径）」")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CorvaneConfigBackup candidate = backup;
        candidate.destinationPath = c.destination;
        candidate.knownLocationRoots = c.roots;
        const ConfigurationBackups::Application application = ConfigurationBackups::application(candidate, {});
        const std::optional<QString> note = leftOutNote(application);
        // Checks both directions: a note where something is left out, and none where nothing is.
        EXPECT_EQ(note.has_value(), !c.said.isEmpty());
        for (const QString& text : c.said)
            EXPECT_TRUE(note && note->contains(text)) << qPrintable(note.value_or(QString()));
        // The dialogs and the result say it too.
        for (const QString& text : c.said) {
            EXPECT_TRUE(importConfirmationMessage(candidate, application).contains(text));
            EXPECT_TRUE(restoreOfferMessage(candidate, application).contains(text));
            EXPECT_TRUE(appliedMessage(QStringLiteral("已从备份恢复配置。"), application).contains(text));
        }
        // With nothing left out, the sentence passed in must come back unchanged, without a
        // trailing line break.
        if (c.said.isEmpty()) {
            EXPECT_EQ(appliedMessage(QStringLiteral("已从备份恢复配置。"), application),
                      QStringLiteral("已从备份恢复配置。"));
        }
    }
    // Past the limit: said, and the paths left out are not listed for confirming.
    CorvaneConfigBackup crowded = backup;
    crowded.knownLocationRoots.clear();
    // Makes /crowd/0 to /crowd/1001. The first 1,000 end at /crowd/999, so /crowd/1000 and
    // /crowd/1001 are the two that the sentence below counts as skipped.
    for (int i = 0; i < 1002; ++i)
        crowded.knownLocationRoots << QStringLiteral("/crowd/%1").arg(i);
    const QString limitSaid = QStringLiteral("备份里列出的归档位置超过 1,000 个，只恢复了前面这些；其余 2 个已略过。");
    const ConfigurationBackups::Application crowdedApplication = ConfigurationBackups::application(crowded, {});
    EXPECT_TRUE(importConfirmationMessage(crowded, crowdedApplication).contains(limitSaid));
    EXPECT_TRUE(restoreOfferMessage(crowded, crowdedApplication).contains(limitSaid));
    EXPECT_TRUE(appliedMessage(QStringLiteral("已从备份恢复配置。"), crowdedApplication).contains(limitSaid));
    // The line break pins the end of the path, so a longer path that merely begins this way would
    // not match.
    EXPECT_TRUE(summary(crowded).contains(QStringLiteral("/crowd/999\n")));
    EXPECT_FALSE(summary(crowded).contains(QStringLiteral("/crowd/1000")));

    // Such a backup is read, not refused.
    CorvaneConfigBackup missing = backup;
    missing.knownLocationRoots << gone;
    missing.destinationPath = gone;
    const QString path = root + QStringLiteral("/missing.twkbackup");
    ASSERT_EQ(writeBackupFile(path, missing), std::nullopt);
    const ReadResult read = readBackupFile(path);
    ASSERT_TRUE(read.backup.has_value()) << qPrintable(read.errorMessage);
    // The missing paths stay in the backup as read; what is left out is worked out beside it, in
    // the application.
    EXPECT_EQ(*read.backup, missing);
    // The read worked out what confirming it would leave out.
    EXPECT_EQ(leftOutNote(read.application), leftOutNote(ConfigurationBackups::application(missing, {})));
    // Two absent notes would also compare equal above, so this shows that there is one.
    EXPECT_TRUE(leftOutNote(read.application));
}

TEST_F(ConfigBackupRulesTest, SummaryShowsTheFullDestinationAndEveryRoot)
{
    const QString text = summary(backup);
    // Stops before the day's last digit, so the first and the second of March both match.
    EXPECT_TRUE(text.startsWith(QStringLiteral("备份时间：2025-03-0")));
    EXPECT_TRUE(text.contains(QStringLiteral("归档位置：2 个")));
    EXPECT_TRUE(text.contains(root + QStringLiteral("/USB/Mail")));
    EXPECT_TRUE(text.contains(QStringLiteral("默认目的地：") + root + QStringLiteral("/Cloud/归档")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("账号合并规则：1 条")));
    CorvaneConfigBackup noDestination = backup;
    // This sets an empty path rather than no value, and the destination line must still be
    // dropped.
    noDestination.destinationPath = QString();
    EXPECT_FALSE(summary(noDestination).contains(QStringLiteral("默认目的地")));
    // Without a backup the summary is empty, and the confirmation text then opens with the blank
    // line.
    EXPECT_EQ(summary(std::nullopt), QString());
    EXPECT_TRUE(importConfirmationMessage(std::nullopt, {}).startsWith(QStringLiteral("\n\n")));
    EXPECT_EQ(exportSucceededMessage(QStringLiteral("a.twkbackup")),
              QStringLiteral("配置已导出到「a.twkbackup」。\n邮件本体不在此文件中（仍在你的归档位置）。"));
}

} // namespace
