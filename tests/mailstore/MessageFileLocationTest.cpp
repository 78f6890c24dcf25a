/*
 * Checks how a mailbox URL and a row id lead to a message file, and how a message file leads to
 * its attachments. Computed folders are compared with stores the fixture kit writes to disk, and
 * malformed or escaping URLs have to give no folder. Attachments are looked up in two ways, from a
 * list of known message files and by walking the whole store, and both must find the same files.
 * The lookup tests share a fixture with decoy folders, so the folder counts they expect depend on
 * what SetUp() creates.
 */
#include "mailstore/MailAttachmentFileLocator.h"
#include "mailstore/MessageFileLocation.h"
#include "support/MailStoreBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace MailDataScanner;
namespace Locator = MailAttachmentFileLocator;

namespace {

// Contains upper-case letters, which the URL test needs for its lower-cased host to name a
// different folder.
const QString kAccount = QStringLiteral("9F8E7D6C-5B4A-4392-8170-ABCDEF012345");

// Creates the parent folders as needed and writes one byte by default. It returns void because
// ASSERT_TRUE can only be used in such a function; a failed assertion leaves this helper, not the
// calling test.
void touch(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Keeps the order of the paths, so comparing names also checks the sorting.
QStringList names(const QStringList& paths)
{
    QStringList result;
    for (const QString& path : paths)
        result << QFileInfo(path).fileName();
    return result;
}

TEST(MessageFileLocationTest, BucketPaths)
{
    struct Case {
        qint64 rowID;
        const char* bucket;
    };
    // The bucket is the row id divided by 1000, its digits written from the lowest up: 10000 gives
    // 10 and so 0/1, 123456 gives 123 and so 3/2/1. Ids below 1000, zero and negative ones have no
    // bucket. INT64_MAX shows that the full 64-bit range gets through, with 16 digits left.
    const Case cases[] = {{-5, ""}, {0, ""}, {999, ""}, {1000, "1"}, {1999, "1"}, {10000, "0/1"}, {61815, "1/6"},
        {123456, "3/2/1"}, {513139, "3/1/5"}, {1234567, "4/3/2/1"}, {INT64_MAX, "5/7/7/4/5/8/6/3/0/2/7/3/3/2/2/9"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rowID);
        EXPECT_EQ(messageBucketPath(c.rowID), QString::fromLatin1(c.bucket));
        const QString bucket = QString::fromLatin1(c.bucket);
        // With an empty bucket the separator has to go too, or the path would contain a double
        // slash.
        EXPECT_EQ(messageFilePath("/数据/Data", c.rowID),
            "/数据/Data" + (bucket.isEmpty() ? QString() : "/" + bucket) + "/Messages/" + QString::number(c.rowID) + ".emlx");
        EXPECT_EQ(messageFolderPath("/数据/Data", c.rowID) + "/" + messageFileName(c.rowID), messageFilePath("/数据/Data", c.rowID));
    }
}

TEST(MessageFileLocationTest, MailboxDataRootFollowsTheUrlPath)
{
    QTemporaryDir home;
    using Layout = Fixtures::KitMailbox::DataLayout;
    const QString imap = "imap://" + kAccount + "/";
    // INBOX keeps its Data folder inside a store folder, the direct mailboxes hold it themselves,
    // and the last mailbox has no folder on disk.
    const auto store = Fixtures::MailStoreBuilder(home.path())
                           .account(kAccount)
                           .mailbox("INBOX", {.storeUuid = "STORE-1"})
                           .mailbox("Work/Reports", {.layout = Layout::direct})
                           .mailbox("Archive.mbox", {.url = "local://" + kAccount + "/Archive.mbox", .layout = Layout::direct})
                           .mailbox("My Folder", {.layout = Layout::direct})
                           .mailbox("工作", {.layout = Layout::direct})
                           .mailbox("a/b", {.url = imap + "a//b", .layout = Layout::direct})
                           .mailbox("Server Only", {.layout = Layout::none})
                           .build();
    const QString account = store.versionFolder + "/" + kAccount;
    struct Case {
        QString url;
        std::optional<QString> dataRoot;
    };
    // URL segments are percent-decoded, empty ones are skipped, and ".mbox" is added only where
    // the name lacks it. No folder results from a URL without a host or mailbox, from an encoded
    // NUL, or from "..", whether written plainly or as %2E%2E, because such a path could leave the
    // account folder.
    const Case cases[] = {
        {imap + "INBOX", account + "/INBOX.mbox/STORE-1/Data"},
        {imap + "Work/Reports", account + "/Work.mbox/Reports.mbox/Data"},
        {"local://" + kAccount + "/Archive.mbox", account + "/Archive.mbox/Data"},
        {imap + "My%20Folder", account + "/My Folder.mbox/Data"},
        {imap + "%E5%B7%A5%E4%BD%9C", account + "/工作.mbox/Data"},
        {imap + "a//b", account + "/a.mbox/b.mbox/Data"},
        {imap + "Server%20Only", std::nullopt},
        {imap, std::nullopt},
        {"imap://" + kAccount, std::nullopt},
        {"imap:///INBOX", std::nullopt},
        {"INBOX", std::nullopt},
        {"imap://../" + kAccount + "/INBOX", std::nullopt},
        {imap + "%2E%2E/%2E%2E/INBOX", std::nullopt},
        {imap + "INBOX%00", std::nullopt},
        // The host names a folder on a case-sensitive file system.
        {"imap://" + kAccount.toLower() + "/INBOX", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(mailboxDataRoot(c.url, store.mailRoot), c.dataRoot);
    }
}

// Joins both steps, URL to data root and row id to file, and compares the result with the path the
// builder recorded while writing.
TEST(MessageFileLocationTest, MessageFilesOfKitRowsAreFoundByThePathRule)
{
    QTemporaryDir home;
    const auto store = Fixtures::MailStoreBuilder(home.path())
                           .account(kAccount)
                           .mailbox("INBOX")
                           .message({.rowId = 999})
                           .message({.rowId = 1000})
                           .message({.rowId = 123456})
                           .build();
    const auto dataRoot = mailboxDataRoot("imap://" + kAccount + "/INBOX", store.mailRoot);
    ASSERT_TRUE(dataRoot.has_value());
    for (qint64 rowID : {999, 1000, 123456}) {
        SCOPED_TRACE(rowID);
        EXPECT_EQ(messageFilePath(*dataRoot, rowID), store.messageFiles.value(rowID));
        EXPECT_TRUE(QFileInfo::exists(messageFilePath(*dataRoot, rowID)));
    }
}

TEST(MessageFileLocationTest, DataFolderInsideAStoreSubfolder)
{
    QTemporaryDir home;
    const QString mailbox = home.path() + "/Library/Mail/V10/" + kAccount + "/INBOX.mbox";
    // A hidden folder with Data, a folder without Data and a plain file are decoys. Only E1B2 is a
    // visible folder that contains Data.
    ASSERT_TRUE(QDir().mkpath(mailbox + "/.hidden/Data"));
    ASSERT_TRUE(QDir().mkpath(mailbox + "/NoData"));
    touch(mailbox + "/Info.plist");
    ASSERT_TRUE(QDir().mkpath(mailbox + "/E1B2/Data"));
    EXPECT_EQ(mailboxDataRoot("imap://" + kAccount + "/INBOX", home.path() + "/Library/Mail"), mailbox + "/E1B2/Data");
}

TEST(AttachmentFileLocatorTest, CandidateFoldersNearestFirst)
{
    const QString data = "/m/V10/A/INBOX.mbox/S/Data";
    // The search starts in the folder of the message file and goes up one folder at a time. In
    // this layout it ends at the account folder A and does not offer /m/V10/Attachments.
    EXPECT_EQ(Locator::detail::candidateAttachmentRoots(data + "/3/2/1/Messages/123456.emlx"),
        (QStringList{data + "/3/2/1/Messages/Attachments", data + "/3/2/1/Attachments", data + "/3/2/Attachments",
            data + "/3/Attachments", data + "/Attachments", "/m/V10/A/INBOX.mbox/S/Attachments",
            "/m/V10/A/INBOX.mbox/Attachments", "/m/V10/A/Attachments"}));
    // A short path ends at the file system root without repeating it.
    EXPECT_EQ(Locator::detail::candidateAttachmentRoots("/Messages/1.emlx"), (QStringList{"/Messages/Attachments", "/Attachments"}));

    struct Case {
        const char* file;
        const char* name;
    };
    // Both .emlx and .partial.emlx are removed, and other dots stay in the name. For
    // "/x/.partial.emlx" the longer suffix would leave nothing, so only .emlx is taken off.
    const Case cases[] = {{"/x/123456.emlx", "123456"}, {"/x/12.x.emlx", "12.x"}, {"/x/7.partial.emlx", "7"}, {"/x/.partial.emlx", ".partial"}, {"/x/plain", "plain"}};
    for (const Case& c : cases)
        EXPECT_EQ(Locator::detail::messageName(c.file), QString::fromLatin1(c.name));
}

TEST(AttachmentFileLocatorTest, MessageFolderFilesInFileManagerOrder)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/42";
    // Files are taken from the message folder and from one level of subfolders, which leaves out
    // 3/deeper/too-deep.txt, and hidden files are skipped. Sorting goes by file name, ignores case
    // and compares digits by value, so file2 comes before file10 and inner.doc comes last despite
    // its folder 2.
    for (const char* name : {"file10.pdf", "file2.pdf", "B.txt", "a.txt", ".DS_Store", "2/inner.doc", "3/deeper/too-deep.txt", "3/.hidden"})
        touch(folder + "/" + name);
    EXPECT_EQ(names(Locator::detail::filesInMessageFolder(folder)),
        (QStringList{"a.txt", "B.txt", "file2.pdf", "file10.pdf", "inner.doc"}));
    EXPECT_TRUE(Locator::detail::filesInMessageFolder(dir.path() + "/missing").isEmpty());
}

// Builds a store with four messages for the lookup tests: 61815 has two files, 77 has one, 61816
// has files at two distances and 61817 has none.
class AttachmentIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Fixtures::KitMessage withFiles{.rowId = 61815, .file = Fixtures::KitFileForm::partial};
        withFiles.attachments = {{.name = "报告.pdf", .onDisk = true}, {.name = "data.xlsx", .onDisk = true}};
        Fixtures::KitMessage small{.rowId = 77};
        small.attachments = {{.name = "note.txt", .onDisk = true}};
        store = Fixtures::MailStoreBuilder(home.path())
                    .account(kAccount)
                    .mailbox("INBOX")
                    .message(withFiles)
                    .message(small)
                    .message({.rowId = 61816})
                    .message({.rowId = 61817})
                    .build();
        inbox = store.dataFolders.value("imap://" + kAccount + "/INBOX");
        message61815 = store.messageFiles.value(61815);
        // The folders made by hand below assume this bucket. 61816 shares it, since both ids give
        // 61 after the division.
        ASSERT_TRUE(message61815.endsWith("/1/6/Messages/61815.partial.emlx"));
        // A nearer, empty message folder does not stop the search ...
        ASSERT_TRUE(QDir().mkpath(inbox + "/1/6/Messages/Attachments/61815"));
        // ... but a nearer folder with files wins over the farther one.
        touch(inbox + "/1/6/Messages/Attachments/61816/near.pdf");
        touch(inbox + "/1/6/Attachments/61816/2/far.pdf");
    }

    // Deleted with its contents when the fixture goes away. GoogleTest makes a new fixture for
    // each test, so files added in one test are not seen by another.
    QTemporaryDir home;
    Fixtures::BuiltMailStore store;
    QString inbox;
    QString message61815;
};

TEST_F(AttachmentIndexTest, IndexOfKnownMessageFilesFindsEachMessagesFiles)
{
    const QStringList files{message61815, store.messageFiles.value(77), store.messageFiles.value(61816), store.messageFiles.value(61817)};
    const Locator::Index index = Locator::makeIndex(files);
    // Messages 61815, 77 and 61816 count one folder each. The farther folder of 61816 is not
    // counted, because the lookup for a known file ends at the nearest folder with files.
    EXPECT_EQ(index.messageFolderCount(), 3);
    EXPECT_EQ(names(index.attachmentFiles(message61815)), (QStringList{"data.xlsx", "报告.pdf"}));
    EXPECT_EQ(names(index.attachmentFiles(store.messageFiles.value(77))), QStringList{"note.txt"});
    EXPECT_EQ(names(index.attachmentFiles(store.messageFiles.value(61816))), QStringList{"near.pdf"});
    EXPECT_TRUE(index.attachmentFiles(store.messageFiles.value(61817)).isEmpty());
    // An explicit QStringList selects the overload for known files; a QString would start a walk.
    EXPECT_EQ(Locator::makeIndex(QStringList{}).messageFolderCount(), 0);
}

TEST_F(AttachmentIndexTest, WalkOfTheWholeStoreFindsTheSameFiles)
{
    const Locator::Index walked = Locator::makeIndex(store.mailRoot);
    // The walk also sees the farther folder of 61816 and the empty one is left out.
    EXPECT_EQ(walked.messageFolderCount(), 4);
    EXPECT_EQ(names(walked.attachmentFiles(message61815)), (QStringList{"data.xlsx", "报告.pdf"}));
    // The walk has seen far.pdf too, so the choice of the nearer folder has to be made at lookup.
    EXPECT_EQ(names(walked.attachmentFiles(store.messageFiles.value(61816))), QStringList{"near.pdf"});
    EXPECT_EQ(names(walked.attachmentFiles(store.messageFiles.value(77))), QStringList{"note.txt"});
    EXPECT_EQ(Locator::makeIndex(home.path() + "/missing").messageFolderCount(), 0);

    // A file named "Attachments" is passed over.
    touch(store.versionFolder + "/Attachments");
    // The count stays at 4 because a plain file has no message folders to offer.
    EXPECT_EQ(Locator::makeIndex(store.mailRoot).messageFolderCount(), 4);
}

} // namespace
