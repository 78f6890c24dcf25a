/*
 * Checks where the application keeps its files and when the folder is made. The flag passed to
 * baseDirectory and fileURL decides: false only works out the path, true also creates the folder
 * or throws AppSupportError. Each test sets up its own ScopedAppSupport, where path() is the outer
 * folder and appFolder() the application's folder inside it.
 */
#include "records/CorvaneAppSupport.h"

#include "support/ScopedAppSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

TEST(CorvaneAppSupport, ReadersOnAFirstStartCreateNothing)
{
    Fixtures::ScopedAppSupport appSupport;
    EXPECT_EQ(CorvaneAppSupport::baseDirectory(false), appSupport.appFolder());
    EXPECT_EQ(CorvaneAppSupport::fileURL(QStringLiteral("last-scan-cache.json"), false),
              appSupport.appFolder() + QStringLiteral("/last-scan-cache.json"));
    // Looks at the outer folder, so that creating merely the parent would also be caught.
    EXPECT_FALSE(QFileInfo::exists(appSupport.path()));
}

TEST(CorvaneAppSupport, WritersCreateAPrivateFolderOnce)
{
    Fixtures::ScopedAppSupport appSupport;
    const QString file = CorvaneAppSupport::fileURL(QStringLiteral("performance.log"), true);
    EXPECT_EQ(file, appSupport.appFolder() + QStringLiteral("/performance.log"));
    ASSERT_TRUE(QFileInfo(appSupport.appFolder()).isDir());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(appSupport.appFolder()).constData(), &info), 0);
    // The mask removes the file type bits from st_mode; 0700 leaves access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(QFileInfo::exists(file));
    // A second call must accept the folder that is already there.
    EXPECT_EQ(CorvaneAppSupport::baseDirectory(true), appSupport.appFolder());
}

TEST(CorvaneAppSupport, AFileInTheWayIsThrown)
{
    struct Case {
        const char* name;
        bool blockApplicationSupport; // else block the application folder
        CorvaneAppSupport::AppSupportError::Case expected;
    };
    const Case cases[] = {
        {"application folder is a file", false, CorvaneAppSupport::AppSupportError::Case::creationFailed},
        {"Application Support is a file", true, CorvaneAppSupport::AppSupportError::Case::applicationSupportUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixtures::ScopedAppSupport appSupport;
        // The application folder can only be blocked once its parent exists, while the outer path
        // must still be free when it is blocked itself.
        if (!c.blockApplicationSupport) {
            ASSERT_TRUE(QDir().mkpath(appSupport.path()));
        }
        QFile blocker(c.blockApplicationSupport ? appSupport.path() : appSupport.appFolder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        try {
            CorvaneAppSupport::fileURL(QStringLiteral("mail-account-cache.json"), true);
            // The checks sit in the catch block, so without this line a call that throws nothing
            // would pass.
            ADD_FAILURE() << "no error thrown";
        } catch (const CorvaneAppSupport::AppSupportError& error) {
            EXPECT_EQ(error.errorCase(), c.expected);
            EXPECT_FALSE(error.description().isEmpty());
        }
        // Readers still get the path; they find no file there.
        EXPECT_NO_THROW(CorvaneAppSupport::baseDirectory(false));
    }
}

} // namespace
