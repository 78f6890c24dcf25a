/*
 * Connects the window to system services and to DestinationsStore: choosing and checking the
 * archive folder, opening the full-disk-access settings, and showing the application in the file
 * manager. A choice runs from chooseTransferDestination through the chooser's accepted signal to
 * takeChosenDestination, and the store then calls back with a refusal or none. Steps of this path
 * can finish after the window or the store is gone, so their callbacks hold QPointers and test
 * them before acting.
 */
#include "ui/mainwindow/StateBridge.h"

#include "platform/Localization.h"
#include "platform/Paths.h"
#include "platform/Workspace.h"
#include "state/destinations/DestinationsStore.h"
#include "state/scan/ScanRunStore.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/Widgets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace StateBridge {

QFileDialog* makeDestinationChooser(QWidget* parent, const QString& startFolder)
{
    return Dialogs::folderChooser(
        parent, L("选择归档位置"), L("使用此位置"),
        L("归档会直接放进所选文件夹，建议新建一个专用空文件夹（例如坚果云同步目录里的一个文件夹）。"), startFolder);
}

void chooseTransferDestination(DestinationsStore& destinations, QWidget* parent)
{
    // Where the chooser opens is asked of the destination's drive on a pool:
    // a drive that does not answer would hold the window. Past a moment the
    // chooser opens in the documents folder instead, and the late answer is
    // dropped.
    QPointer<QWidget> shownOn(parent);
    QPointer<DestinationsStore> store(&destinations);
    // Both callers of `open` hold a copy of the lambda, so the flag is shared: whichever comes
    // first opens the chooser and the other returns. If the drive answers after 200 ms, the timer
    // at 1000 ms finds the flag set.
    auto opened = std::make_shared<bool>(false);
    auto open = [shownOn, store, opened](const QString& startFolder) {
        if (*opened || !shownOn || !store)
            return;
        *opened = true;
        QFileDialog* chooser = makeDestinationChooser(shownOn, startFolder);
        // open() returns before the user has chosen, so the dialog has to delete itself when it
        // closes.
        chooser->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(chooser, &QDialog::accepted, shownOn, [chooser, shownOn, store] {
            const QStringList chosen = chooser->selectedFiles();
            if (store && !chosen.isEmpty())
                takeChosenDestination(*store, chosen.front(), shownOn);
        });
        chooser->open();
    };
    destinations.findChooserStart(open);
    QTimer::singleShot(chooserStartWaitMs, parent, [open] { open(Platform::documentsDirectory()); });
}

namespace {

// What the window says while the chosen folder's drive is asked whether the
// folder lies inside the mail store. It closes when the check ends however it
// ends; closed by the user first, the check is given up.
void showDestinationCheck(DestinationsStore& destinations, const QString& folder, QWidget* parent)
{
    // The check may have ended or moved to another folder during the delay, and a second sheet
    // must not cover one already there.
    if (destinations.destinationUnderCheck() != folder
        || parent->findChild<AlertSheet*>(QStringLiteral("destinationCheckAlert")))
        return;
    AlertSheet* checking = Widgets::alert(
        parent, "destinationCheckAlert", AlertSheet::Icon::information, L("正在检查所选文件夹"),
        L("正在确认“%@”是否在 Mail 的数据目录里：这要等这个文件夹所在的磁盘应答。", QDir::toNativeSeparators(folder)));
    checking->addButton(L("取消"), AlertSheet::Role::reject);
    QPointer<DestinationsStore> store(&destinations);
    // The sheet is the context, so the connection ends with it. The store is sending the signal
    // when this runs, so its pointer needs no test.
    QObject::connect(&destinations, &DestinationsStore::destinationUnderCheckChanged, checking,
                     [checking, store, folder] {
                         if (store->destinationUnderCheck() != folder)
                             checking->close();
                     });
    // The sheet can also finish because the check ended. Another folder may be under check by
    // then, so the check is cancelled only while it is still about this folder.
    QObject::connect(checking, &AlertSheet::finished, checking, [store, folder] {
        if (store && store->destinationUnderCheck() == folder)
            store->cancelDestinationCheck();
    });
    checking->open();
}

} // namespace

void takeChosenDestination(DestinationsStore& destinations, const QString& folder, QWidget* parent)
{
    QPointer<QWidget> shownOn(parent);
    destinations.setTransferDestination(folder, [shownOn](const std::optional<QString>& refusal) {
        if (!refusal || !shownOn)
            return;
        AlertSheet* alert = Widgets::alert(shownOn, "destinationRefusedAlert", AlertSheet::Icon::warning,
                                           L("不能归档到这个文件夹"), *refusal);
        alert->addButton(L("好"), AlertSheet::Role::accept);
        alert->open();
    });
    QPointer<DestinationsStore> store(&destinations);
    // A check that answers after 100 ms shows no sheet, as showDestinationCheck finds the folder
    // no longer under check at 300 ms; one that takes 2000 ms has its sheet from 300 ms on.
    QTimer::singleShot(destinationCheckSheetDelayMs, parent, [store, folder, shownOn] {
        if (store && shownOn)
            showDestinationCheck(*store, folder, shownOn);
    });
}

void openPrivacySettings(const QString& mailRootURL, QWidget* parent)
{
    if (ScanRunStore::openFullDiskAccessSettings())
        return;
    AlertSheet* alert = Widgets::alert(
        parent, "privacySettingsUnavailableAlert", AlertSheet::Icon::information, L("无法打开权限设置"),
        L("本系统没有「完全磁盘访问权限」设置。能否读取邮件数据，取决于当前用户能否读取邮件文件夹“%@”。",
          QDir::toNativeSeparators(mailRootURL)));
    alert->addButton(L("好"), AlertSheet::Role::accept);
    alert->open();
}

SidebarRules::PrivacySettingsOffer privacySettingsOffer(const QString& mailRootURL, const QString& homeDirectory,
                                                        bool accessDenied)
{
    // Two home directories go in: the one given by the caller and that of the user running the
    // application.
    return SidebarRules::privacySettingsOffer(ScanRunStore::canOpenPrivacySettings(), accessDenied, mailRootURL,
                                              homeDirectory, QDir::homePath());
}

void revealAppInFinder(QWidget* parent)
{
    const QString path = QCoreApplication::applicationFilePath();
    QPointer<QWidget> shownOn(parent);
    Platform::workspace().revealFile(path, [shownOn, path](bool shown) {
        if (shownOn && !shown)
            Widgets::applicationNotShown(shownOn, path);
    });
}

} // namespace StateBridge
