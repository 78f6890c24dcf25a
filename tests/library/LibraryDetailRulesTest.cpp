/*
 * Checks the texts and states that the detail pane derives for one message, and what becomes of a
 * request to open its archived copy. The LibraryDetailRules tests hand in a record, a location and
 * flags and compare the plain facts that come back, many of them as tables. The LibraryOpenAction
 * tests that open copies use temporary folders and a RecordedWorkspace in place of the desktop, so
 * a failure can be checked both by its OpenFailure and by what the desktop was asked. That
 * workspace is shared state, so it has to be in place before a copy is opened.
 */
#include "ui/library/LibraryDetailRules.h"
#include "state/library/AttachmentRules.h"
#include "state/library/LibraryOpenAction.h"

#include "platform/Workspace.h"
#include "records/CorvaneModels.h"
#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using LibraryOpenAction::OpenFailure;

namespace {

// Path and name are fixed, so a test that varies only the kind and the connection knows that a
// different text comes from those two.
ArchiveLocation location(ArchiveLocation::Kind kind, bool connected)
{
    ArchiveLocation location;
    location.rootPath = QStringLiteral("/srv/archive");
    location.displayName = QStringLiteral("备份盘");
    location.kind = kind;
    location.isConnected = connected;
    return location;
}

// The values are picked for the rules: recipients in one string with and without display names, a
// mailbox that has a translated name, and three attachment names of which one is an .eml file.
ArchivedEmailRecord sampleRecord()
{
    ArchivedEmailRecord record;
    record.id = QStringLiteral("mid:1@x");
    record.subject = QStringLiteral("季度计划");
    record.sender = QStringLiteral("Ann <ann@x.com>");
    record.recipients = QStringLiteral("me@x.com, Bob <bob@x.com>, cat@x.com");
    record.mailbox = QStringLiteral("Sent Messages");
    record.sizeBytes = 1530000;
    record.attachmentNames = {QStringLiteral("a.pdf"), QStringLiteral("b.png"), QStringLiteral("old.eml")};
    record.date = QDateTime(QDate(2026, 3, 1), QTime(8, 15, 30), Qt::UTC);
    record.emlRelativePath = QStringLiteral("2026/ann/1.eml");
    return record;
}

// Puts a workspace that records what it is asked, for the life of the object.
struct RecordedWorkspace {
    // The constructor gives this object away in a unique_ptr and the plain pointer stays behind to
    // read what was opened and to set the answer. It may be used only until the destructor puts
    // nullptr in its place.
    Platform::RecordingWorkspace* workspace = new Platform::RecordingWorkspace;
    RecordedWorkspace() { Platform::setWorkspace(std::unique_ptr<Platform::Workspace>(workspace)); }
    ~RecordedWorkspace() { Platform::setWorkspace(nullptr); }
};

} // namespace

TEST(LibraryDetailRules, HeaderTextsOfAMessage)
{
    // The date is shown in local time, so the zone is fixed: 08:15:30 UTC is 16:15 in Shanghai,
    // eight hours ahead, and the seconds are dropped. On the machine's own zone the last check
    // would pass in some places only.
    Fixtures::ScopedTimeZone zone("Asia/Shanghai");
    const ArchivedEmailRecord record = sampleRecord();
    const LibraryDetailRules::HeaderFacts facts =
        LibraryDetailRules::headerFacts(record, location(ArchiveLocation::Kind::local, true), true, false, std::nullopt);
    EXPECT_EQ(facts.subject, QStringLiteral("季度计划"));
    EXPECT_EQ(facts.sender, QStringLiteral("Ann <ann@x.com>"));
    // No Cc value was given, so all three recipients stay under To.
    EXPECT_EQ(facts.to.size(), 3);
    EXPECT_TRUE(facts.cc.isEmpty());
    // The label shows the translated mailbox name, while the tooltip keeps the name as it was
    // recorded.
    EXPECT_EQ(facts.mailbox, QStringLiteral("已发送"));
    EXPECT_EQ(facts.mailboxTooltip, QStringLiteral("原邮箱：Sent Messages"));
    // 1530000 bytes are 1.53 million, shown with one decimal as 1.5 MB.
    EXPECT_EQ(facts.size, QStringLiteral("1.5 MB"));
    // Three names are recorded, but "old.eml" is not counted, which leaves 2.
    EXPECT_EQ(facts.attachments, QStringLiteral("2 个附件"));
    EXPECT_EQ(facts.location, QStringLiteral("备份盘"));
    EXPECT_EQ(facts.locationSymbol, QStringLiteral("folder"));
    EXPECT_FALSE(facts.locationWarning);
    EXPECT_EQ(facts.locationTooltip, QStringLiteral("归档位置：备份盘"));
    EXPECT_EQ(facts.date, QStringLiteral("2026-03-01 16:15"));
}

TEST(LibraryDetailRules, CcArrivesAndSplitsTheRecipients)
{
    const ArchivedEmailRecord record = sampleRecord();
    const auto facts = LibraryDetailRules::headerFacts(record, std::nullopt, true, false, QStringLiteral("BOB@x.com"));
    EXPECT_EQ(facts.to, (QStringList {QStringLiteral("me@x.com"), QStringLiteral("cat@x.com")}));
    EXPECT_EQ(facts.cc, QStringList {QStringLiteral("Bob <bob@x.com>")});
    EXPECT_FALSE(facts.location.has_value());
}

TEST(LibraryDetailRules, EmptyFieldsHaveTheirFallbacks)
{
    ArchivedEmailRecord record;
    record.subject = QString();
    record.sender = QString();
    // The only name is an .eml file, so nothing is left to count and the fact has no value,
    // instead of a text that says zero.
    record.attachmentNames = {QStringLiteral("only.eml")};
    const auto facts = LibraryDetailRules::headerFacts(record, std::nullopt, true, false, QString());
    EXPECT_EQ(facts.subject, QStringLiteral("（无主题）"));
    // The fallback is for display only. The tooltip and the raw sender stay empty, so a
    // placeholder is not passed on as if it came from the message.
    EXPECT_EQ(facts.subjectTooltip, QString());
    EXPECT_EQ(facts.sender, QStringLiteral("未知"));
    EXPECT_EQ(facts.senderRaw, QString());
    EXPECT_TRUE(facts.to.isEmpty());
    EXPECT_TRUE(facts.cc.isEmpty());
    EXPECT_FALSE(facts.attachments.has_value());
    EXPECT_FALSE(facts.date.has_value());
    ArchivedEmailRecord blanks;
    blanks.subject = QStringLiteral("   ");
    // Only an empty subject gets the fallback; one made of blanks is kept as it is.
    EXPECT_EQ(LibraryDetailRules::displaySubject(blanks.subject), QStringLiteral("   "));
    EXPECT_EQ(LibraryDetailRules::copyItemTitle(QStringLiteral("发件人")), QStringLiteral("复制发件人"));
}

TEST(LibraryDetailRules, LocationTooltipSaysWhyItIsUnreachable)
{
    // An unplugged removable drive asks to be plugged in, while a cloud or local folder that is
    // not connected is called missing. Only the connected row carries no warning.
    struct Case {
        ArchiveLocation::Kind kind;
        bool connected;
        const char* text;
        bool warning;
    } cases[] = {
        {ArchiveLocation::Kind::removable, true, "归档位置：备份盘", false},
        {ArchiveLocation::Kind::removable, false, "U 盘未连接：备份盘（插入后可打开归档邮件）", true},
        {ArchiveLocation::Kind::cloud, false, "归档文件夹不存在：备份盘（可能已被移动或删除）", true},
        {ArchiveLocation::Kind::local, false, "归档文件夹不存在：备份盘（可能已被移动或删除）", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<ArchiveLocation> where = location(c.kind, c.connected);
        // The flags are derived from the location by the rules themselves, so the table covers
        // that step together with the tooltip.
        const bool connected = LibraryDetailRules::locationConnected(where);
        const bool removable = LibraryDetailRules::locationRemovable(where);
        const auto facts = LibraryDetailRules::headerFacts(sampleRecord(), where, connected, removable, std::nullopt);
        EXPECT_EQ(facts.locationTooltip, QString::fromUtf8(c.text));
        EXPECT_EQ(facts.locationWarning, c.warning);
    }
    // A message without a listed location counts as connected and not removable, so the lack of a
    // location alone does not bar it from being opened.
    EXPECT_TRUE(LibraryDetailRules::locationConnected(std::nullopt));
    EXPECT_FALSE(LibraryDetailRules::locationRemovable(std::nullopt));
}

TEST(LibraryDetailRules, OpenButtonStates)
{
    const std::optional<QString> cloud = QStringLiteral("iCloud Drive");
    struct Case {
        const char* name;
        std::optional<QString> cloudName;
        bool connected;
        bool opening;
        const char* label;
        const char* symbol;
        bool enabled;
        const char* tooltip;
    } cases[] = {
        {"local", std::nullopt, true, false, "打开归档邮件", "envelope.open", true, "打开归档库里的完整邮件"},
        {"cloud", cloud, true, false, "从 iCloud Drive 打开", "icloud.and.arrow.down", true,
         "完整邮件保存在 iCloud Drive。如果文件已被系统卸载，点击后会先从云端取回。"},
        {"disconnected", std::nullopt, false, false, "打开归档邮件", "envelope.open", false,
         "归档位置当前不可访问，连接后才能打开归档邮件"},
        {"opening local", std::nullopt, true, true, "正在打开...", "", false, "正在准备完整归档邮件"},
        {"fetching from cloud", cloud, true, true, "正在从云端取回...", "", false, "正在准备完整归档邮件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto facts = LibraryDetailRules::openButton(c.cloudName, c.connected, c.opening);
        EXPECT_EQ(facts.label, QString::fromUtf8(c.label));
        EXPECT_EQ(facts.symbol, QString::fromUtf8(c.symbol));
        EXPECT_EQ(facts.spinner, c.opening);
        EXPECT_EQ(facts.enabled, c.enabled);
        EXPECT_EQ(facts.tooltip, QString::fromUtf8(c.tooltip));
    }
}

TEST(LibraryDetailRules, AKnownDisconnectedLocationHasNoCloudName)
{
    ArchiveLocation cloud = location(ArchiveLocation::Kind::cloud, false);
    // The path has the form of iCloud Drive's folder on macOS, yet no name comes back while the
    // location is disconnected. The open button, given no name, then uses its disconnected state
    // and does not promise a fetch from the cloud.
    cloud.rootPath = QDir::homePath() + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs/Archive");
    EXPECT_EQ(LibraryDetailRules::archiveCloudName(cloud, cloud.rootPath), std::nullopt);
    EXPECT_EQ(LibraryDetailRules::archiveCloudName(std::nullopt, QStringLiteral("/srv/archive")), std::nullopt);
}

TEST(LibraryDetailRules, MenuFollowsTheMessageIdTheConnectionAndTheMailClient)
{
    const QString noMessageID = QStringLiteral("这封邮件没有 Message-ID，无法在 Mail 中找到它的原件。");
    const QString noMailClient = QStringLiteral("这台电脑上没有 Apple Mail：原件只能在 Mac 上的 Mail 中打开，可在那里按主题搜索这封邮件。");
    struct Case {
        const char* name;
        std::optional<QString> messageID;
        bool connected;
        bool mailClient;
        LibraryDetailRules::MenuFacts facts;
    };
    // The first flag follows the Message-ID and the mail client, the next two follow the
    // connection alone. An original can therefore be opened while the archive is disconnected, and
    // an id such as " <> ", with nothing between its brackets, counts as none. If both the client
    // and the id are missing, the reason given is the client.
    const Case cases[] = {
        {"disconnected", QStringLiteral("<1@x>"), false, true, {true, false, false, {}}},
        {"connected", QStringLiteral("<1@x>"), true, true, {true, true, true, {}}},
        {"blank id", QStringLiteral(" <> "), true, true, {false, true, true, noMessageID}},
        {"no id", std::nullopt, true, true, {false, true, true, noMessageID}},
        // Without the mail client nothing can open the original, whatever the id.
        {"no mail client", QStringLiteral("<1@x>"), true, false, {false, true, true, noMailClient}},
        {"no mail client, no id", std::nullopt, false, false, {false, false, false, noMailClient}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchivedEmailRecord record = sampleRecord();
        record.messageIdentifier = c.messageID;
        EXPECT_EQ(LibraryDetailRules::moreMenu(record, c.connected, c.mailClient), c.facts);
    }
}

// A connected location whose folder the last look at the folders found gone
// can no longer be opened from, until the folder is back or a load says more.
TEST(LibraryDetailRules, AConnectedLocationWhoseFolderWentIsNotReachable)
{
    ArchiveLocation connected;
    connected.rootPath = QStringLiteral("/a");
    connected.isConnected = true;
    ArchiveLocation unplugged = connected;
    unplugged.isConnected = false;
    struct Case {
        const char* name;
        std::optional<ArchiveLocation> location;
        std::optional<bool> folderPresent;
        bool gone;
        bool reachable;
    };
    // The look at the folder has three results: there, gone, or not made yet, and the last must
    // not count as gone. An unplugged location is unreachable but not reported as gone, since its
    // connection state already says it. With no listed location there is nothing to hold against
    // it, so it stays reachable.
    const Case cases[] = {
        {"connected, not looked at yet", connected, std::nullopt, false, true},
        {"connected, its folder there", connected, true, false, true},
        {"connected, its folder gone since", connected, false, true, false},
        {"not connected: the load says so already", unplugged, false, false, false},
        {"not a listed location", std::nullopt, std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LibraryDetailRules::locationFolderGone(c.location, c.folderPresent), c.gone);
        EXPECT_EQ(LibraryDetailRules::locationReachable(c.location, c.folderPresent), c.reachable);
    }
}

TEST(LibraryOpenAction, AMissingLocalCopyIsReportedNotHandedToTheDesktop)
{
    RecordedWorkspace recorded;
    QTemporaryDir root;
    const ArchivedEmailRecord record = sampleRecord();
    // The root exists and is empty, which makes this a missing file and not a missing location.
    EXPECT_EQ(LibraryOpenAction::openLocalCopy(record, root.path()), OpenFailure::missing);
    EXPECT_TRUE(recorded.workspace->opened.isEmpty());
    EXPECT_EQ(LibraryOpenAction::openErrorText(OpenFailure::missing, std::nullopt), QStringLiteral("归档文件已不存在"));
}

TEST(LibraryOpenAction, APresentCopyOpensAndADesktopRefusalIsReported)
{
    RecordedWorkspace recorded;
    QTemporaryDir root;
    const ArchivedEmailRecord record = sampleRecord();
    // Opening a QFile for writing does not create folders, so the path is made first.
    QDir(root.path()).mkpath(QStringLiteral("2026/ann"));
    QFile file(root.filePath(record.emlRelativePath));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Subject: x\r\n\r\nbody\r\n");
    // Closing writes the buffered bytes out, so the copy is complete on disk before it is opened.
    file.close();
    EXPECT_EQ(LibraryOpenAction::openLocalCopy(record, root.path()), std::nullopt);
    ASSERT_EQ(recorded.workspace->opened.size(), 1);
    // Only the end of the path is compared, as the temporary folder may itself be reached through
    // a link and be spelled differently.
    EXPECT_TRUE(recorded.workspace->opened.first().endsWith(QStringLiteral("2026/ann/1.eml")));
    // From here the workspace refuses. File and record are unchanged, so the new result can only
    // come from the desktop's answer.
    recorded.workspace->answer = false;
    EXPECT_EQ(LibraryOpenAction::openLocalCopy(record, root.path()), OpenFailure::desktopFailed);
    EXPECT_FALSE(LibraryOpenAction::openErrorText(OpenFailure::desktopFailed, std::nullopt).isEmpty());
}

// A desktop with no program for a file, or no file manager, is said so in the
// window, with where the file is, so the user can reach it another way.
TEST(LibraryOpenAction, WhatTheDesktopCannotDoIsSaidWithWhereTheFileIs)
{
    // The double space and the Chinese characters must come through unchanged: the user may copy
    // this path to find the file, so each text ends with exactly these characters.
    const QString path = QStringLiteral("/media/usb/Tarnwick/2002/a/2002-07-25 7000  万明月刊.eml");
    const QString open = LibraryOpenAction::openErrorText(OpenFailure::desktopFailed, std::nullopt, path);
    EXPECT_TRUE(open.contains(QStringLiteral("没有可以打开 .eml 文件的程序"))) << open.toStdString();
    EXPECT_TRUE(open.endsWith(path)) << open.toStdString();
    const QString reveal = LibraryOpenAction::revealErrorText(path);
    EXPECT_TRUE(reveal.endsWith(path)) << reveal.toStdString();
#ifndef Q_OS_MACOS
    // This wording is checked on platforms other than macOS only; that the text ends with the path
    // holds on all of them.
    EXPECT_TRUE(reveal.startsWith(QStringLiteral("这台电脑上没有文件管理器可以显示这封归档邮件")))
        << reveal.toStdString();
    EXPECT_EQ(LibraryOpenAction::revealErrorTitle(), QStringLiteral("无法在文件管理器中显示归档文件"));
#endif
    const QString attachment = AttachmentRules::noProgramText(QStringLiteral("alsa-driver-spec.patch"),
                                                              QStringLiteral("/tmp/c/alsa-driver-spec.patch"));
    EXPECT_EQ(attachment,
              QStringLiteral(
                  "这台电脑上没有可以打开「alsa-driver-spec.patch」的程序。文件在：/tmp/c/alsa-driver-spec.patch"));
}

TEST(LibraryOpenAction, PathsOutsideTheRootOrNotEmlAreRefused)
{
    RecordedWorkspace recorded;
    QTemporaryDir root;
    QTemporaryDir outside;
    QFile secret(outside.filePath(QStringLiteral("s.eml")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("x");
    secret.close();
    QFile script(root.filePath(QStringLiteral("run.sh")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("echo");
    script.close();
    // The link lies inside the root and its name ends in .eml, so neither its place nor its suffix
    // gives it away. Only following it to its target shows that the file is outside.
    ASSERT_TRUE(QFile::link(secret.fileName(), root.filePath(QStringLiteral("link.eml"))));
    struct Case {
        const char* relative;
        OpenFailure failure;
    } cases[] = {
        {"run.sh", OpenFailure::refused},
        {"link.eml", OpenFailure::refused},
        {"../x/s.eml", OpenFailure::refused},
        {"/etc/passwd.eml", OpenFailure::refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        ArchivedEmailRecord record = sampleRecord();
        record.emlRelativePath = QString::fromUtf8(c.relative);
        EXPECT_EQ(LibraryOpenAction::openLocalCopy(record, root.path()), c.failure);
    }
    // Checked once after the loop, this covers all the rows: no refused path reached the desktop.
    EXPECT_TRUE(recorded.workspace->opened.isEmpty());
}

// A location whose folder went while the library was shown (moved, deleted,
// a share dropped): opening its copy says that the folder is gone, not that
// the copy lies outside it, for a cloud folder as for any other.
TEST(LibraryOpenAction, ACopyWhoseLocationFolderIsGoneSaysTheFolderIsGone)
{
    RecordedWorkspace recorded;
    QTemporaryDir parent;
    const ArchivedEmailRecord record = sampleRecord();
    // Neither folder is created; only the parent exists. The second path has the form of a Dropbox
    // folder on macOS, so both kinds of root are tried.
    for (const QString& root : {parent.path() + QStringLiteral("/Archive"),
                                parent.path() + QStringLiteral("/Library/CloudStorage/Dropbox/Archive")}) {
        SCOPED_TRACE(root.toStdString());
        const Tasks::Stoppable<LibraryOpenAction::CopyToOpen> copy = LibraryOpenAction::copyToOpen(record, root);
        // The result may be a stop with no value, so this has to hold before it is dereferenced.
        // In the same way the check of the variant comes before std::get, which throws on the
        // wrong alternative.
        ASSERT_FALSE(copy.wasStopped());
        ASSERT_TRUE(std::holds_alternative<OpenFailure>(*copy));
        EXPECT_EQ(std::get<OpenFailure>(*copy), OpenFailure::locationGone);
        // The call that opens directly must give the same reason as the lookup that only finds the
        // copy.
        EXPECT_EQ(LibraryOpenAction::openLocalCopy(record, root), OpenFailure::locationGone);
    }
    EXPECT_TRUE(recorded.workspace->opened.isEmpty());
    const QString said = LibraryOpenAction::openErrorText(OpenFailure::locationGone, std::nullopt);
    EXPECT_TRUE(said.contains(QStringLiteral("归档文件夹已不在原位置"))) << said.toStdString();
}

TEST(LibraryOpenAction, CloudErrorsNameTheService)
{
    const QString missing = LibraryOpenAction::openErrorText(OpenFailure::cloudMissing, QStringLiteral("Dropbox"));
    EXPECT_TRUE(missing.startsWith(QStringLiteral("这封归档邮件的文件在 Dropbox 上已经找不到了")));
    // The hint stands in a paragraph of its own and names the menu entry that clears the record,
    // since the file itself is no longer there.
    EXPECT_TRUE(missing.contains(QStringLiteral("\n\n可在右上角「⋯」菜单选「从归档库移除」清掉这条记录。")));
    // A copy that cannot be fetched just now may come back, so this text suggests trying again and
    // says nothing of removing the record.
    EXPECT_EQ(LibraryOpenAction::openErrorText(OpenFailure::cloudUnavailable, QStringLiteral("Dropbox")),
              QStringLiteral("无法从 Dropbox 取回这封归档邮件。请确认网络可用，或等云盘同步完成后再试。"));
}
