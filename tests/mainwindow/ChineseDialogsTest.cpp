#include "ui/kit/AlertSheet.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/Translations.h"
#include "ui/mainwindow/StateBridge.h"

#include "platform/PathQuestions.h"
#include "platform/Preferences.h"
#include "state/RememberedRoots.h"
#include "state/destinations/DestinationsStore.h"
#include "support/HungFolder.h"
#include "support/JobWaits.h"
#include "support/ScopedAppSupport.h"
#include "support/WindowThreadQuestions.h"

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
        EXPECT_EQ(Platform::nearestFolder(c.folder, home), c.start);
    }
}

// Where the destination chooser starts, as the store finds it on a pool.
QString chooserStart(DestinationsStore& destinations)
{
    std::optional<QString> start;
    destinations.findChooserStart([&start](const QString& folder) { start = folder; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return start.has_value(); }, Fixtures::jobsAnswerWithinMs));
    return start.value_or(QString());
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
    // Checked and its folder made on pools: done before the home goes with the test.
    ASSERT_TRUE(QTest::qWaitFor([&] { return destinations.runningJobCount() == 0; }));
    ASSERT_EQ(destinations.transferDestinationURL(), destination);

    QWidget window;
    std::unique_ptr<QFileDialog> chooser(StateBridge::makeDestinationChooser(&window, chooserStart(destinations)));
    EXPECT_EQ(QDir(chooser->directory()).absolutePath(), QDir(destination).absolutePath());
    // It picks where the archive goes, in the words of the page's "先选择归档位置".
    EXPECT_EQ(chooser->windowTitle(), QStringLiteral("选择归档位置"));
    EXPECT_EQ(chooser->labelText(QFileDialog::Accept), QStringLiteral("使用此位置"));
    EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
#ifndef Q_OS_MACOS
    EXPECT_TRUE(chooser->testOption(QFileDialog::DontUseNativeDialog));
    // Nothing the window's thread would ask of a folder's drive: no folder's
    // own icon, no watch of the folder entered.
    EXPECT_TRUE(chooser->testOption(QFileDialog::DontUseCustomDirectoryIcons));
    auto* files = chooser->findChild<QFileSystemModel*>();
    ASSERT_NE(files, nullptr);
    EXPECT_TRUE(files->testOption(QFileSystemModel::DontWatchForChanges));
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
        EXPECT_EQ(QDir(chooserStart(destinations)).canonicalPath(), QDir(documents).canonicalPath());
    }
}

// The alert sheet of that name open over the window, or none.
AlertSheet* openAlert(QWidget& window, const char* name)
{
    auto* alert = window.findChild<AlertSheet*>(QLatin1String(name));
    return alert && alert->isOpen() ? alert : nullptr;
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

    StateBridge::takeChosenDestination(destinations, store + QStringLiteral("/V10/"), &window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return openAlert(window, "destinationRefusedAlert") != nullptr; }));
    AlertSheet* alert = openAlert(window, "destinationRefusedAlert");
    EXPECT_EQ(alert->text(), QStringLiteral("不能归档到这个文件夹"));
    EXPECT_TRUE(alert->informativeText().startsWith(QStringLiteral("这个文件夹属于 Mail 的数据目录“%1”。").arg(store)))
        << qPrintable(alert->informativeText());
    EXPECT_FALSE(destinations.transferDestinationURL());
    alert->reject();

    const QString beside = home.filePath(QStringLiteral("Documents/归档"));
    StateBridge::takeChosenDestination(destinations, beside, &window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return destinations.runningJobCount() == 0; }));
    EXPECT_EQ(destinations.transferDestinationURL(), std::optional<QString>(beside));
    EXPECT_EQ(openAlert(window, "destinationRefusedAlert"), nullptr);
    // A check that answers at once shows no sheet of its own.
    QTest::qWait(StateBridge::destinationCheckSheetDelayMs * 2);
    EXPECT_EQ(openAlert(window, "destinationCheckAlert"), nullptr);
}

// The chosen folder's drive does not answer: the window's thread asks it
// nothing and stays free, a sheet says the folder is being checked, and the
// answer follows once the drive answers, closing it: the folder taken, or
// refused with the reason. Closed by the user first, the check is given up
// and nothing is taken.
TEST(ChineseDialogs, AChosenFolderOnADriveThatDoesNotAnswerIsCheckedWithoutHoldingTheWindow)
{
    Fixtures::ScopedAppSupport appSupport;
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString store = home.filePath(QStringLiteral("Library/Mail"));
    const QString drive = home.filePath(QStringLiteral("nas"));
    ASSERT_TRUE(QDir().mkpath(store) && QDir().mkpath(drive));
    ASSERT_TRUE(QFile::link(store, drive + QStringLiteral("/mail-link")));
    enum class Ends { taken, refused, givenUp };
    struct Case {
        const char* name;
        QString folder;
        Ends ends;
    };
    const Case cases[] = {
        {"a folder on the drive", drive + QStringLiteral("/归档"), Ends::taken},
        {"the mail store through a link on the drive", drive + QStringLiteral("/mail-link/归档"), Ends::refused},
        {"given up", drive + QStringLiteral("/放弃"), Ends::givenUp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::InMemoryPreferences preferences;
        DestinationsStore destinations({home.path(), &preferences, 0});
        QWidget window;
        window.resize(800, 600);
        window.show();
        HungFolder hung(drive);

        StateBridge::takeChosenDestination(destinations, c.folder, &window);
        ASSERT_TRUE(hung.waitUntilHeld());
        ASSERT_TRUE(QTest::qWaitFor([&] { return openAlert(window, "destinationCheckAlert") != nullptr; }));
        // The window turned all along: the sheet came while the drive held the question.
        EXPECT_TRUE(hung.windowThreadQuestions().isEmpty()) << hung.windowThreadQuestions().join(u',').toStdString();
        AlertSheet* checking = openAlert(window, "destinationCheckAlert");
        EXPECT_EQ(checking->text(), QStringLiteral("正在检查所选文件夹"));
        EXPECT_EQ(
            checking->informativeText(),
            QStringLiteral("正在确认“%1”是否在 Mail 的数据目录里：这要等这个文件夹所在的磁盘应答。").arg(c.folder));
        ASSERT_EQ(checking->buttons().size(), 1);
        EXPECT_EQ(checking->buttons()[0]->text(), QStringLiteral("取消"));
        EXPECT_FALSE(destinations.transferDestinationURL());
        if (c.ends == Ends::givenUp) {
            checking->buttons()[0]->click();
            EXPECT_EQ(destinations.destinationUnderCheck(), std::nullopt);
        }

        hung.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return destinations.runningJobCount() == 0; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(openAlert(window, "destinationCheckAlert"), nullptr);
        EXPECT_TRUE(hung.windowThreadQuestions().isEmpty()) << hung.windowThreadQuestions().join(u',').toStdString();
        EXPECT_EQ(openAlert(window, "destinationRefusedAlert") != nullptr, c.ends == Ends::refused);
        EXPECT_EQ(destinations.transferDestinationURL(),
                  c.ends == Ends::taken ? std::optional<QString>(c.folder) : std::nullopt);
    }
}

// The destination's drive does not answer: the chooser does not wait for it.
// The window's thread asks that drive nothing; the chooser opens in the
// documents folder a moment later, and the drive's late answer opens no
// second one. Once the drive answers, the next chooser opens at the
// destination.
TEST(ChineseDialogs, TheDestinationChooserOpensWithoutWaitingForADriveThatDoesNotAnswer)
{
    Fixtures::ScopedAppSupport appSupport;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_TRUE(QDir().mkpath(documents));
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString drive = home.filePath(QStringLiteral("nas"));
    const QString destination = drive + QStringLiteral("/Mail 归档");
    ASSERT_TRUE(QDir().mkpath(destination));
    Platform::InMemoryPreferences preferences;
    preferences.setValue(QLatin1String(RememberedRoots::transferDestinationKey), destination);
    DestinationsStore destinations({home.path(), &preferences, 0});
    destinations.restoreTransferDestination();
    ASSERT_TRUE(QTest::qWaitFor([&] { return destinations.runningJobCount() == 0; }));
    QWidget window;
    window.resize(800, 600);
    window.show();
    auto openChooser = [&window] {
        auto* chooser = window.findChild<QFileDialog*>(QStringLiteral("folderChooser"));
        return chooser && chooser->isVisible() ? chooser : nullptr;
    };

    HungFolder hung(drive);
    StateBridge::chooseTransferDestination(destinations, &window);
    ASSERT_TRUE(hung.waitUntilHeld());
    // It opens once its own wait is over: ten times that wait leaves room
    // for a busy machine, and a wait of twenty times fails here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return openChooser() != nullptr; }, 10 * StateBridge::chooserStartWaitMs));
    EXPECT_EQ(QDir(openChooser()->directory()).canonicalPath(), QDir(documents).canonicalPath());
    EXPECT_TRUE(hung.windowThreadQuestions().isEmpty()) << hung.windowThreadQuestions().join(u',').toStdString();
    // What Qt's chooser itself asks on the window's thread as it opens is
    // about the folder it opens at, never the destination's drive.
    for (const QString& question : Fixtures::WindowThreadQuestions::asked()) {
        EXPECT_FALSE(question.contains(drive)) << question.toStdString();
    }
    Fixtures::WindowThreadQuestions::forget();

    hung.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return destinations.runningJobCount() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.findChildren<QFileDialog*>().size(), 1);
    openChooser()->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.findChildren<QFileDialog*>().isEmpty(); }));

    StateBridge::chooseTransferDestination(destinations, &window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return openChooser() != nullptr; }, Fixtures::jobsAnswerWithinMs));
    EXPECT_EQ(QDir(openChooser()->directory()).absolutePath(), QDir(destination).absolutePath());
    openChooser()->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.findChildren<QFileDialog*>().isEmpty(); }));
    // Qt's chooser asks about the destination it opens at, on the window's thread.
    Fixtures::WindowThreadQuestions::forget();
}

} // namespace
