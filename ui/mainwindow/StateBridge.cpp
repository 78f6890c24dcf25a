#include "ui/mainwindow/StateBridge.h"

#include "platform/Localization.h"
#include "platform/Workspace.h"
#include "state/destinations/DestinationsStore.h"
#include "state/scan/ScanRunStore.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/Widgets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QPointer>

#include <memory>

namespace StateBridge {

QFileDialog* makeDestinationChooser(const DestinationsStore& destinations, const QString& homeDirectory,
                                    QWidget* parent)
{
    return Dialogs::folderChooser(
        parent, L("选择附件转移位置"), L("使用此位置"),
        L("归档会直接放进所选文件夹，建议新建一个专用空文件夹（例如坚果云同步目录里的一个文件夹）。"),
        Dialogs::startFolder(destinations.transferDestinationURL(), homeDirectory));
}

void chooseTransferDestination(DestinationsStore& destinations, const QString& homeDirectory, QWidget* parent)
{
    std::unique_ptr<QFileDialog> dialog(makeDestinationChooser(destinations, homeDirectory, parent));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    destinations.setTransferDestination(dialog->selectedFiles().front());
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
