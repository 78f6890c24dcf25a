// A message file handed to the desktop is one of the mail folder's own.
#include "state/scan/OriginalMessageFile.h"
#include "support/FixtureKit.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Builds real files, folders and links, then asks for each path whether it resolves. An accepted
// path comes back in canonical form, a refused one as nullopt.
TEST(OriginalMessageFile, OnlyAMessageFileInsideTheMailFolderResolves)
{
    QTemporaryDir home;
    const QString mail = home.filePath("Mail");
    const QString inside = mail + "/V10/INBOX.mbox/Data/Messages/1.emlx";
    // An .emlx file opens with the byte count of the message after it: "Subject: a" and two line
    // ends make 12.
    Fixtures::writeFile(inside, "12\nSubject: a\n\n");
    Fixtures::writeFile(mail + "/V10/2.eml", "Subject: b\n\n");
    Fixtures::writeFile(mail + "/V10/notes.txt", "not a message");
    // Folders beside the mail folder whose names start with its name.
    Fixtures::writeFile(home.filePath("Mail2/x.emlx"), "12\nSubject: x\n\n");
    Fixtures::writeFile(home.filePath("Mail.old/y.emlx"), "12\nSubject: y\n\n");
    Fixtures::writeFile(home.filePath("elsewhere/z.emlx"), "12\nSubject: z\n\n");
    // One link replaces the file itself, the next a folder on the way to it, so checking the last
    // path component alone would not be enough.
    Fixtures::makeLink(home.filePath("elsewhere/z.emlx"), mail + "/V10/link.emlx");
    Fixtures::makeLink(home.filePath("Mail2"), mail + "/V10/sibling");
    QDir().mkpath(mail + "/V10/folder.emlx");

    struct Case {
        const char* name;
        QString path;
        std::optional<QString> resolved;
    };
    // Expected paths are canonical because the temporary folder may itself lie behind a link.
    // Comparing bare text prefixes would let Mail2 and Mail.old pass, as both begin with "Mail".
    const Case cases[] = {
        {"a message file inside", inside, QFileInfo(inside).canonicalFilePath()},
        {"an .eml file inside", mail + "/V10/2.eml", QFileInfo(mail + "/V10/2.eml").canonicalFilePath()},
        {"a file of a sibling folder whose name starts with the mail folder's", home.filePath("Mail2/x.emlx"),
         std::nullopt},
        {"the same spelled through the mail folder", mail + "/../Mail2/x.emlx", std::nullopt},
        {"a file of a sibling folder named like the mail folder plus a suffix", home.filePath("Mail.old/y.emlx"),
         std::nullopt},
        {"a link inside to a file outside", mail + "/V10/link.emlx", std::nullopt},
        {"a file reached through a linked folder", mail + "/V10/sibling/x.emlx", std::nullopt},
        {"a file outside", home.filePath("elsewhere/z.emlx"), std::nullopt},
        {"a file that is no message", mail + "/V10/notes.txt", std::nullopt},
        {"a folder named like a message", mail + "/V10/folder.emlx", std::nullopt},
        {"a file that does not exist", mail + "/V10/3.emlx", std::nullopt},
        {"a relative path", "Mail/V10/2.eml", std::nullopt},
        {"the mail folder itself", mail, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nullopt equals only nullopt, so an empty string returned for a refused path would fail.
        EXPECT_EQ(OriginalMessageFile::resolved(mail, c.path), c.resolved);
    }
}
