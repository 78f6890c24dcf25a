#include "ui/mainwindow/StateBridge.h"

#include "platform/Localization.h"
#include "platform/Workspace.h"
#include "state/ArchiveRuns.h"
#include "state/CorvaneViewModel.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/Widgets.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QSet>

#include <memory>

namespace StateBridge {

bool isArchivingEmails(const CorvaneViewModel& model)
{
    return model.isArchivingEmails();
}

bool destinationConnected(const CorvaneViewModel& model)
{
    return model.destinationConnected();
}

SelectedSize selectedArchiveSize(CorvaneViewModel& model)
{
    SelectedSize size;
    const CorvaneViewModel::MessageTotals totals = model.selectedArchiveTotals();
    size.count = totals.count;
    size.bytes = totals.bytes;
    return size;
}

MailScanSummary selectedArchiveSummary(CorvaneViewModel& model)
{
    return model.selectedArchiveSummary();
}

QFileDialog* makeDestinationChooser(const CorvaneViewModel& model, QWidget* parent)
{
    return Dialogs::folderChooser(
        parent, L("选择附件转移位置"), L("使用此位置"),
        L("归档会直接放进所选文件夹，建议新建一个专用空文件夹（例如坚果云同步目录里的一个文件夹）。"),
        Dialogs::startFolder(model.transferDestinationURL(), model.environment().homeDirectory));
}

void chooseTransferDestination(CorvaneViewModel& model, QWidget* parent)
{
    std::unique_ptr<QFileDialog> dialog(makeDestinationChooser(model, parent));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    model.setTransferDestination(dialog->selectedFiles().front());
}

void archiveSelectedEmails(CorvaneViewModel& model, std::function<void(ArchiveOutcome)> done)
{
    model.archiveSelectedEmails([done = std::move(done)](CorvaneViewModel::ArchiveRunOutcome outcome) {
        ArchiveOutcome answer;
        answer.result = outcome.result;
        if (outcome.error)
            answer.errorText = outcome.error->description();
        else if (!outcome.result)
            answer.errorText = QString();
        done(answer);
    });
}

void cancelEmailArchive(CorvaneViewModel& model)
{
    model.cancelEmailArchive();
}

void selectAllArchiveCandidates(CorvaneViewModel& model)
{
    model.selectAllArchiveCandidates();
}

void openPrivacySettings(CorvaneViewModel& model, QWidget* parent)
{
    if (model.openFullDiskAccessSettings())
        return;
    AlertSheet* alert = Widgets::alert(
        parent, "privacySettingsUnavailableAlert", AlertSheet::Icon::information, L("无法打开权限设置"),
        L("本系统没有「完全磁盘访问权限」设置。能否读取邮件数据，取决于当前用户能否读取邮件文件夹“%@”。",
          QDir::toNativeSeparators(model.mailRootURL())));
    alert->addButton(L("好"), AlertSheet::Role::accept);
    alert->open();
}

SidebarRules::PrivacySettingsOffer privacySettingsOffer(const CorvaneViewModel& model)
{
    return SidebarRules::privacySettingsOffer(model.canOpenPrivacySettings(), model.mailRootURL(), model.environment().homeDirectory);
}

void revealAppInFinder()
{
    Platform::workspace().revealFile(QCoreApplication::applicationFilePath());
}

void loadCachedArchiveLibraryIfNeeded(CorvaneViewModel& model)
{
    model.loadCachedArchiveLibraryIfNeeded();
}

void offerConfigBackupOnFreshLaunch(CorvaneViewModel& model, std::function<void(CorvaneConfigBackup)> onFound)
{
    model.offerConfigBackupOnFreshLaunch(std::move(onFound));
}

bool applyConfigBackup(CorvaneViewModel& model, const CorvaneConfigBackup& backup,
                       std::function<void(const ConfigurationBackups::Application&)> done)
{
    // The user confirmed in a dialog that showed the full destination path and every root.
    return model.applyConfigBackup(backup, true, std::move(done));
}

} // namespace StateBridge
