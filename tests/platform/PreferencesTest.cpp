/*
 * Writes settings of several types through one file-backed preferences object, destroys it at the
 * end of an inner block, and reads them through a second object on the same path, so the file is
 * the only link between the two.
 */
#include "platform/Preferences.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(Preferences, JsonFileKeepsValueTypesAcrossARestart)
{
    QTemporaryDir folder;
    const QString path = folder.path() + "/prefs.json";
    {
        auto prefs = Platform::makeJsonFilePreferences(path);
        prefs->setValue("corvaneTransferDestinationPath", QStringLiteral("/Volumes/备份"));
        prefs->setValue("corvaneKnownLocationRoots", QStringList{"/a", "/b"});
        prefs->setValue("archiveLibraryListPaneWidth.v3", 412.5);
        prefs->setValue("count", qint64(7));
        prefs->setValue("flag", true);
        prefs->sync();
    }
    auto prefs = Platform::makeJsonFilePreferences(path);
    EXPECT_EQ(prefs->value("corvaneTransferDestinationPath").toString(), QStringLiteral("/Volumes/备份"));
    EXPECT_EQ(prefs->value("corvaneKnownLocationRoots").toStringList(), (QStringList{"/a", "/b"}));
    EXPECT_DOUBLE_EQ(prefs->value("archiveLibraryListPaneWidth.v3").toDouble(), 412.5);
    EXPECT_EQ(prefs->value("count").toLongLong(), 7);
    // The other reads convert, so a number or string could pass; comparing the type id requires
    // the flag to come back as a real bool.
    EXPECT_EQ(prefs->value("flag").typeId(), QMetaType::Bool);
    EXPECT_FALSE(prefs->contains("missing"));
    prefs->remove("flag");
    EXPECT_FALSE(prefs->contains("flag"));
}
