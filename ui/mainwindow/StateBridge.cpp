#include "ui/mainwindow/StateBridge.h"

#include "platform/Localization.h"
#include "platform/Workspace.h"
#include "state/ArchiveDestination.h"
#include "state/ConfigurationBackups.h"
#include "state/CorvaneViewModel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QSet>

namespace StateBridge {

bool isArchivingEmails(const CorvaneViewModel& model)
{
    // Waits for the state: a run flagged until its task has ended (also after
    // a cancel); until then the published progress is all there is to go by.
    return model.emailArchiveProgress().has_value();
}

bool destinationConnected(const CorvaneViewModel& model)
{
    return ArchiveDestination::destinationConnected(model.transferDestinationURL());
}

QList<MailMessageRecord> selectedArchiveMessages(CorvaneViewModel& model)
{
    const QSet<QString>& picked = model.selectedArchiveMessageIDs();
    QList<MailMessageRecord> selected;
    if (picked.isEmpty())
        return selected;
    for (const MailMessageRecord& record : model.archiveCandidates()) {
        if (picked.contains(record.id))
            selected.append(record);
    }
    return selected;
}

MailScanSummary selectedArchiveSummary(CorvaneViewModel& model)
{
    const QList<MailMessageRecord> selected = selectedArchiveMessages(model);
    return CorvaneViewModel::makeSummary(selected, int(selected.size()));
}

void chooseTransferDestination(CorvaneViewModel& model, QWidget* parent)
{
    QFileDialog dialog(parent, L("选择附件转移位置"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, L("使用此位置"));
    dialog.setToolTip(L("归档会直接放进所选文件夹，建议新建一个专用空文件夹（例如坚果云同步目录里的一个文件夹）。"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // Waits for the state: setTransferDestination(path), which publishes the
    // destination, stores it and remembers the location.
    model.rememberLocation(dialog.selectedFiles().front());
}

void archiveSelectedEmails(CorvaneViewModel& model, std::function<void(ArchiveOutcome)> done)
{
    // Waits for the state: archiveSelectedEmails(done). Until it exists the
    // run is refused the way the state refuses one it cannot start.
    Q_UNUSED(model);
    ArchiveOutcome outcome;
    outcome.errorText = L("归档功能尚未就绪。");
    done(outcome);
}

void cancelEmailArchive(CorvaneViewModel& model)
{
    // Waits for the state: cancelEmailArchive().
    Q_UNUSED(model);
}

void selectAllArchiveCandidates(CorvaneViewModel& model)
{
    QSet<QString> ids;
    for (const MailMessageRecord& record : model.archiveCandidates())
        ids.insert(record.id);
    model.setSelectedArchiveMessageIDs(ids);
}

void openPrivacySettings(CorvaneViewModel& model)
{
    model.openFullDiskAccessSettings();
}

void revealAppInFinder()
{
    Platform::workspace().revealFile(QCoreApplication::applicationFilePath());
}

void loadCachedArchiveLibraryIfNeeded(CorvaneViewModel& model)
{
    // Waits for the state: a public loadCachedArchiveLibraryIfNeeded(). The
    // object applies the snapshot itself when it is made.
    Q_UNUSED(model);
}

void offerConfigBackupOnFreshLaunch(CorvaneViewModel& model, std::function<void(CorvaneConfigBackup)> onFound)
{
    // Waits for the state: offerConfigBackupOnFreshLaunch(onFound).
    Q_UNUSED(model);
    Q_UNUSED(onFound);
}

CorvaneConfigBackup currentConfigBackup(const CorvaneViewModel& model)
{
    return ConfigurationBackups::currentConfigBackup(model.archiveAccountMergeRules(), model.selectedAccountPrefixes(),
                                                     QDateTime::currentDateTimeUtc());
}

bool applyConfigBackup(CorvaneViewModel& model, const CorvaneConfigBackup& backup)
{
    // Waits for the state: applyConfigBackup(backup, true).
    Q_UNUSED(model);
    Q_UNUSED(backup);
    return false;
}

} // namespace StateBridge
