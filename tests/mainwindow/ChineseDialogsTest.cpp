#include "ui/kit/AlertSheet.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/Translations.h"
#include "ui/mainwindow/StateBridge.h"

#include "platform/Preferences.h"
#include "state/RememberedRoots.h"
#include "state/destinations/DestinationsStore.h"
#include "support/JobWaits.h"
#include "support/ScopedAppSupport.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QLabel>
#include <QLibraryInfo>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(ChineseDialogs, QtsOwnButtonsAndChooserTextsSpeakChineseOnceTheTranslationsAreLoaded)
{
    const QString file = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_zh_CN.qm");
    if (!QFileInfo::exists(file))
        GTEST_SKIP() << "Qt's Chinese translations are not installed (" << qPrintable(file) << ")";
    const QLocale previous;
    ASSERT_TRUE(Translations::installQtChinese(*qApp));
    // Qt's own formatting follows the default locale: the chooser's dates.
    EXPECT_EQ(QLocale().language(), QLocale::Chinese);
    EXPECT_EQ(QLocale().territory(), QLocale::China);
    EXPECT_EQ(QLocale().monthName(12), QStringLiteral("十二月"));
    QLocale::setDefault(previous);
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("查找范围："));
}

TEST(ChineseDialogs, TheChoosersFileListShowsDatesAndFolderKindsInChinese)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("归档")));
    QFileSystemModel files;
    QSignalSpy loaded(&files, &QFileSystemModel::directoryLoaded);
    files.setRootPath(root.path());
    ASSERT_TRUE(loaded.wait(Fixtures::jobsAnswerWithinMs));
    const QModelIndex folder = files.index(root.filePath(QStringLiteral("归档")));
    ASSERT_TRUE(folder.isValid());
    const QDateTime modified = files.lastModified(folder);
    EXPECT_EQ(Dialogs::fileListText(folder.siblingAtColumn(3)),
              QLocale(QLocale::Chinese, QLocale::China).toString(modified, QLocale::ShortFormat));
    EXPECT_EQ(Dialogs::fileListText(folder.siblingAtColumn(2)), QStringLiteral("文件夹"));
    EXPECT_EQ(Dialogs::fileListText(folder.siblingAtColumn(0)), std::nullopt);
    EXPECT_EQ(Dialogs::fileListText(QModelIndex()), std::nullopt);
    QLocale::setDefault(previous);
}

TEST(ChineseDialogs, AChooserStartsAtTheFolderOrWhatIsLeftOfItsPath)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString home = root.filePath(QStringLiteral("home"));
    const QString drive = root.filePath(QStringLiteral("media/U盘/Mail 归档"));
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(QDir().mkpath(drive));
    QFile file(root.filePath(QStringLiteral("a-file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    struct Case {
        const char* name;
        std::optional<QString> folder;
        QString start;
    };
    const Case cases[] = {
        {"no destination yet", std::nullopt, home},
        {"an empty path", QString(), home},
        {"a folder that is there", drive, drive},
        {"a folder that is gone", drive + QStringLiteral("/2024/收件箱"), drive},
        {"an unplugged drive", root.filePath(QStringLiteral("media/外置盘/Mail")), root.filePath(QStringLiteral("media"))},
        {"a file where the folder was", root.filePath(QStringLiteral("a-file/sub")), root.path()},
        {"a relative path", QStringLiteral("relative/elsewhere"), home},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Dialogs::startFolder(c.folder, home), c.start);
    }
}

TEST(ChineseDialogs, TheDestinationChooserOpensAtTheDestinationAndShowsItsExplanation)
{
    Fixtures::ScopedAppSupport appSupport;
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString destination = home.filePath(QStringLiteral("Mail 归档"));
    ASSERT_TRUE(QDir().mkpath(destination));
    // The chooser reads the destination from the destinations store alone.
    Platform::InMemoryPreferences preferences;
    DestinationsStore destinations({home.path(), &preferences, 0});
    destinations.setTransferDestination(destination);
    ASSERT_EQ(destinations.transferDestinationURL(), destination);
    // Its folder is made on a pool: done before the home goes with the test.
    ASSERT_TRUE(QTest::qWaitFor([&] { return destinations.runningJobCount() == 0; }));

    QWidget window;
    std::unique_ptr<QFileDialog> chooser(StateBridge::makeDestinationChooser(destinations, &window));
    EXPECT_EQ(QDir(chooser->directory()).absolutePath(), QDir(destination).absolutePath());
    // It picks where the archive goes, in the words of the page's "先选择归档位置".
    EXPECT_EQ(chooser->windowTitle(), QStringLiteral("选择归档位置"));
    EXPECT_EQ(chooser->labelText(QFileDialog::Accept), QStringLiteral("使用此位置"));
    EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
#ifndef Q_OS_MACOS
    EXPECT_TRUE(chooser->testOption(QFileDialog::DontUseNativeDialog));
#endif
    chooser->open();
    auto* explanation = chooser->findChild<QLabel*>(QStringLiteral("folderChooserExplanation"));
    ASSERT_NE(explanation, nullptr);
    EXPECT_TRUE(explanation->isVisible());
    EXPECT_EQ(explanation->text(),
              QStringLiteral("归档会直接放进所选文件夹，建议新建一个专用空文件夹（例如坚果云同步目录里的一个文件夹）。"));
    // Above the folder list, not under the buttons.
    auto* list = chooser->findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    EXPECT_LT(explanation->mapTo(chooser.get(), QPoint(0, 0)).y(), list->mapTo(chooser.get(), QPoint(0, 0)).y());
    chooser->reject();
}

// Without a destination, and with one inside the mail store being read,
// the chooser opens in the user's documents folder: never in the mail home,
// whose "Library/Mail" is the store itself.
TEST(ChineseDialogs, TheDestinationChooserOpensInTheDocumentsFolderNotInTheMailHome)
{
    Fixtures::ScopedAppSupport appSupport;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_FALSE(documents.isEmpty());
    ASSERT_TRUE(QDir().mkpath(documents));
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString inside = home.filePath(QStringLiteral("Library/Mail/归档"));
    ASSERT_TRUE(QDir().mkpath(inside));
    Platform::InMemoryPreferences preferences;
    struct Case {
        const char* name;
        std::optional<QString> destination;
    };
    const Case cases[] = {
        {"no destination yet", std::nullopt},
        {"one chosen inside the mail store before such a folder was refused", inside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.destination)
            preferences.setValue(QLatin1String(RememberedRoots::transferDestinationKey), *c.destination);
        DestinationsStore destinations({home.path(), &preferences, 0});
        destinations.restoreTransferDestination();
        ASSERT_TRUE(QTest::qWaitFor([&] { return destinations.runningJobCount() == 0; }));
        ASSERT_EQ(destinations.destinationRefusal().has_value(), c.destination.has_value());
        QWidget window;
        std::unique_ptr<QFileDialog> chooser(StateBridge::makeDestinationChooser(destinations, &window));
        EXPECT_EQ(QDir(chooser->directory()).canonicalPath(), QDir(documents).canonicalPath());
    }
}

// A folder chosen inside the mail store is not taken: the alert says why,
// naming the store, and the destination stays as it was.
TEST(ChineseDialogs, AChosenFolderInsideTheMailStoreIsRefusedWithItsReason)
{
    Fixtures::ScopedAppSupport appSupport;
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString store = home.filePath(QStringLiteral("Library/Mail"));
    ASSERT_TRUE(QDir().mkpath(store + QStringLiteral("/V10")));
    Platform::InMemoryPreferences preferences;
    DestinationsStore destinations({home.path(), &preferences, 0});
    QWidget window;
    window.resize(800, 600);
    window.show();

    EXPECT_FALSE(StateBridge::takeChosenDestination(destinations, store + QStringLiteral("/V10/"), &window));
    auto* alert = window.findChild<AlertSheet*>(QStringLiteral("destinationRefusedAlert"));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("不能归档到这个文件夹"));
    EXPECT_TRUE(alert->informativeText().startsWith(QStringLiteral("这个文件夹属于 Mail 的数据目录“%1”。").arg(store)))
        << qPrintable(alert->informativeText());
    EXPECT_FALSE(destinations.transferDestinationURL());
    alert->reject();

    const QString beside = home.filePath(QStringLiteral("Documents/归档"));
    EXPECT_TRUE(StateBridge::takeChosenDestination(destinations, beside, &window));
    EXPECT_EQ(destinations.transferDestinationURL(), std::optional<QString>(beside));
    ASSERT_TRUE(QTest::qWaitFor([&] { return destinations.runningJobCount() == 0; }));
}

} // namespace
