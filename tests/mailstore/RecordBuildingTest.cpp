/*
 * Checks two functions that work from a message file's path: importedMailboxFlag, which looks up
 * MailboxHasBeenImported in the Info.plist of the enclosing mailbox folder, and mailboxURL, which
 * cuts the path back to that folder. The flag tests write real files below a temporary folder,
 * while the mailboxURL test passes plain strings, as its answer depends on the text of the path
 * alone.
 */
#include "mailstore/RecordBuilding.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace MailDataScanner;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed assertion leaves this helper only; the calling test records the failure and goes
    // on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray infoPlist(const QByteArray& valueXml)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>"
        + valueXml + "</dict></plist>\n";
}

} // namespace

TEST(RecordBuilding, ImportedMailboxFlagReadsInfoPlist)
{
    struct Case {
        const char* name;
        QByteArray plist; // empty: no Info.plist
        bool expected;
    };
    // Of these forms only the word yes and a boolean true count. The number 1 gives false both as
    // a string and as an integer.
    const Case cases[] = {
        {"string YES", infoPlist("<key>MailboxHasBeenImported</key><string>YES</string>"), true},
        {"boolean true", infoPlist("<key>MailboxHasBeenImported</key><true/>"), true},
        {"boolean false", infoPlist("<key>MailboxHasBeenImported</key><false/>"), false},
        {"string 1", infoPlist("<key>MailboxHasBeenImported</key><string>1</string>"), false},
        {"string no", infoPlist("<key>MailboxHasBeenImported</key><string>no</string>"), false},
        {"integer", infoPlist("<key>MailboxHasBeenImported</key><integer>1</integer>"), false},
        {"missing key", infoPlist(""), false},
        {"not a plist", "garbage", false},
        {"no file", {}, false},
    };
    QTemporaryDir root;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own mailbox folder (A0, A1, ...), so no Info.plist of an earlier case
        // can answer for it.
        const QString mailbox = root.path() + QStringLiteral("/A%1/Inbox.MBOX").arg(index++);
        const QString message = mailbox + "/STORE/Data/Messages/1.emlx";
        writeFile(message, "1\nx");
        if (!c.plist.isEmpty())
            writeFile(mailbox + "/Info.plist", c.plist);
        EXPECT_EQ(importedMailboxFlag(message), c.expected);
    }
}

TEST(RecordBuilding, ImportedMailboxFlagFollowsAChangedInfoPlist)
{
    QTemporaryDir root;
    const QString mailbox = root.path() + "/Imported.mbox";
    const QString message = mailbox + "/Data/Messages/7.emlx";
    writeFile(message, "1\nx");
    writeFile(mailbox + "/Info.plist", infoPlist("<key>MailboxHasBeenImported</key><false/>"));
    EXPECT_FALSE(importedMailboxFlag(message));
    // Same path, new contents: an answer kept from the first call without another look at the file
    // would fail here.
    writeFile(mailbox + "/Info.plist", infoPlist("<key>MailboxHasBeenImported</key><string>yes</string>"));
    EXPECT_TRUE(importedMailboxFlag(message));
}

TEST(RecordBuilding, MailboxURLIsTheInnermostMboxFolder)
{
    EXPECT_EQ(mailboxURL("/a/Work.mbox/X/Data/Messages/1.emlx"), QString("/a/Work.mbox"));
    // With nested mailboxes the last .mbox folder counts.
    EXPECT_EQ(mailboxURL("/a/Work.mbox/Reports.mbox/X/Data/1/Messages/1234.emlx"), QString("/a/Work.mbox/Reports.mbox"));
    EXPECT_EQ(mailboxURL("/a/b/Messages/1.emlx"), std::nullopt);
    EXPECT_EQ(mailboxURL("/a/Inbox.MBOX/Messages/1.emlx"), QString("/a/Inbox.MBOX"));
}
