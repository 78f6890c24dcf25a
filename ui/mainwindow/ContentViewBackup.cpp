/*
 * Answers the menu's export and import commands with file panels, the state's backup operations
 * and alerts. Each panel only picks a path and hands it to a method that takes one, so the same
 * work can run without a panel. The stores answer through callbacks, which hold the window by
 * QPointer and do nothing once it is gone. A backup to be applied, read from a chosen file or
 * found in an archive, first waits in a pending member behind a question alert, and only that
 * alert's restore button leads to applyConfigBackup.
 */
#include "ui/mainwindow/ContentView.h"

#include "ui/kit/Dialogs.h"

#include "ui/mainwindow/AppCommands.h"
#include "ui/mainwindow/ConfigBackupRules.h"
#include "ui/kit/Widgets.h"

#include "platform/Localization.h"
#include "state/CrossStoreOperations.h"
#include "state/destinations/DestinationsStore.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>

void ContentView::connectBackupCommands()
{
    // The menu asks whatever page shows; the window's content answers.
    connect(&AppCommands::instance(), &AppCommands::exportConfigRequested, this, &ContentView::runExportConfig);
    connect(&AppCommands::instance(), &AppCommands::importConfigRequested, this, &ContentView::runImportConfig);
}

void ContentView::runExportConfig()
{
    QFileDialog panel(this, L("导出配置备份"));
    Dialogs::preferOwnDialog(panel);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    panel.setDirectory(m_stores.homeDirectory);
    panel.selectFile(ConfigBackupRules::defaultExportFileName());
    // Cancelling ends the command silently. The empty check also protects front() below, which
    // must not be called on an empty list.
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return;
    exportConfigTo(panel.selectedFiles().front());
}

void ContentView::exportConfigTo(const QString& path)
{
    // A second export of a file still being written starts nothing: the
    // first one's answer comes.
    const QPointer<ContentView> self(this);
    // The callback takes its own copy of the file name, since path is a reference that may be gone
    // when the answer comes. For "/home/a/backup.json", section with index -1 yields
    // "backup.json". A set optional means failure and holds the reason.
    m_stores.operations.exportConfigBackup(
        path, [self, fileName = path.section(u'/', -1)](const std::optional<QString>& error) {
            if (!self)
                return;
            self->showBackupResult(error ? ConfigBackupRules::exportFailedMessage(*error)
                                         : ConfigBackupRules::exportSucceededMessage(fileName));
        });
}

void ContentView::runImportConfig()
{
    QFileDialog panel(this, L("导入配置备份"));
    Dialogs::preferOwnDialog(panel);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setDirectory(m_stores.homeDirectory);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return;
    importConfigFrom(panel.selectedFiles().front());
}

void ContentView::importConfigFrom(const QString& path)
{
    const QPointer<ContentView> self(this);
    // Nothing is applied here: a readable backup leads to the confirmation alert, and anything
    // else to a result alert with the reason.
    m_stores.destinations.readConfigBackupFile(path, [self](const ConfigurationBackups::FileRead& file) {
        if (!self)
            return;
        const ConfigBackupRules::ReadResult read = ConfigBackupRules::readResult(file);
        if (read.backup)
            self->confirmImport(*read.backup, read.application);
        else
            self->showBackupResult(read.errorMessage);
    });
}

void ContentView::setPendingRestoreBackup(const CorvaneConfigBackup& backup,
                                          const ConfigurationBackups::Application& application)
{
    // Offered even when some of what it names is missing here: the offer says
    // what would be left out, and the rest is restored.
    offerRestore(backup, application);
}

void ContentView::confirmImport(const CorvaneConfigBackup& backup, const ConfigurationBackups::Application& application)
{
    // Copied into a member because the alert is answered after this call, while the backup passed
    // by importConfigFrom lives only as long as its read callback.
    m_pendingImportBackup = backup;
    auto* alert = Widgets::alert(this, "importConfirmationAlert", AlertSheet::Icon::question, L("导入配置备份"),
                                 ConfigBackupRules::importConfirmationMessage(backup, application));
    QPushButton* restore = alert->addButton(L("恢复"), AlertSheet::Role::destructive);
    alert->addButton(L("取消"), AlertSheet::Role::reject);
    connect(alert, &AlertSheet::finished, this, [this, alert, restore] {
        // Taking the backup out clears the member however the alert ended, so a cancelled import
        // leaves nothing pending.
        const auto pending = std::exchange(m_pendingImportBackup, std::nullopt);
        // Compared with the one button that agrees, so cancelling or any other way of closing the
        // alert applies nothing.
        if (alert->clickedButton() != restore || !pending)
            return;
        const QPointer<ContentView> self(this);
        // The message is built from the Application handed to this callback, not from the one the
        // question was worded with. The inner parameter hides the outer one of the same name.
        const auto applied = [self](const ConfigurationBackups::Application& application) {
            if (self)
                self->showBackupResult(ConfigBackupRules::appliedMessage(L("已从备份恢复配置。"), application));
        };
        // Confirmed in the alert, which shows the destination's full path and every root.
        if (!m_stores.operations.applyConfigBackup(*pending, true, applied))
            showBackupResult(L("这份备份里没有可以使用的设置，没有恢复任何内容。"));
    });
    alert->open();
}

void ContentView::offerRestore(const CorvaneConfigBackup& backup, const ConfigurationBackups::Application& application)
{
    // Kept apart from m_pendingImportBackup, so an offer and an import confirmation that are both
    // open don't overwrite each other's backup.
    m_pendingRestoreBackup = backup;
    auto* alert = Widgets::alert(this, "restoreOfferAlert", AlertSheet::Icon::question, L("恢复 App 设置?(不是邮件)"),
                                 ConfigBackupRules::restoreOfferMessage(backup, application));
    QPushButton* restore = alert->addButton(L("恢复设置"), AlertSheet::Role::accept);
    alert->addButton(L("暂不"), AlertSheet::Role::reject);
    // Restoring is the default answer here, whereas the import confirmation marks its restore
    // button destructive and sets no default.
    alert->setDefaultButton(restore);
    connect(alert, &AlertSheet::finished, this, [this, alert, restore] {
        const auto pending = std::exchange(m_pendingRestoreBackup, std::nullopt);
        if (alert->clickedButton() != restore || !pending)
            return;
        const QPointer<ContentView> self(this);
        // Confirmed in the alert, which shows the destination's full path and every root.
        m_stores.operations.applyConfigBackup(
            *pending, true, [self](const ConfigurationBackups::Application& application) {
                // The window may have been closed between the confirmation and this answer, so
                // self is checked before an alert is made on it.
                if (self)
                    self->showBackupResult(
                        ConfigBackupRules::appliedMessage(L("已从归档里的备份恢复配置。"), application));
            });
    });
    alert->open();
}

void ContentView::showBackupResult(const QString& message)
{
    // Holds the text for as long as the alert is up; the finished handler resets it.
    m_backupResultMessage = message;
    auto* alert = Widgets::alert(this, "backupResultAlert", AlertSheet::Icon::information, L("配置备份"), message);
    alert->addButton(L("好"), AlertSheet::Role::accept);
    connect(alert, &AlertSheet::finished, this, [this] { m_backupResultMessage.reset(); });
    alert->open();
}
