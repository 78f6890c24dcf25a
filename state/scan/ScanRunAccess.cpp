// Whether the mail client's folder can be read at all. Without the platform's
// full-disk access the folder is there but closed, and every scan would come
// back empty; the window says so instead.
#include "state/scan/ScanRunStore.h"

#include "mailstore/FolderStatistics.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/IndexPreconditions.h"
#include "platform/FullDiskAccess.h"
#include "platform/Localization.h"
#include "platform/MailApplication.h"
#include "platform/Tasks.h"
#include "records/CorvaneLogs.h"
#include "state/StoreField.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The version folder of a release older than the layouts read here (V2 and
// older): copying it again brings no index that could be read, so the advice
// must not be to copy it again.
bool isOlderLayoutThanRead(const QString& versionFolder)
{
    const QString name = QFileInfo(versionFolder).fileName();
    bool ok = false;
    const qlonglong number = name.mid(1).toLongLong(&ok);
    return name.startsWith(QLatin1Char('V')) && ok && number <= 2;
}

} // namespace

QString ScanRunStore::latestMailVersionDirectoryURL(const QString& rootPath)
{
    const QString fallback = rootPath + QStringLiteral("/V10");
    QDir root(rootPath);
    if (!root.exists() || !Platform::canListFolder(rootPath))
        return fallback;
    std::optional<qlonglong> best;
    QString bestName;
    for (const QFileInfo& entry : root.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        const QString name = entry.fileName();
        if (!name.startsWith(QLatin1Char('V')) || !entry.isDir())
            continue;
        bool ok = false;
        const qlonglong number = name.mid(1).toLongLong(&ok);
        if (!ok)
            continue;
        if (!best || number > *best) {
            best = number;
            bestName = name;
        }
    }
    return best ? rootPath + QLatin1Char('/') + bestName : fallback;
}

bool ScanRunStore::canReadMailData(const QString& mailRootPath)
{
    if (!QFileInfo::exists(mailRootPath))
        return true;
    // Without the permission the folder itself cannot be listed (the stand-in
    // for the privacy check where no such permission exists).
    if (!Platform::canListFolder(mailRootPath))
        return false;
    const QString index = latestMailVersionDirectoryURL(mailRootPath) + QStringLiteral("/MailData/Envelope Index");
    if (!QFileInfo::exists(index))
        return true;
    return Platform::canReadFirstByte(index);
}

void ScanRunStore::refreshFullDiskAccess()
{
    const QString root = m_setup.mailRootPath;
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [root](StateJobs::JobContext&) {
            const bool canRead = canReadMailData(root);
            ArchiveLibraryStartupLog::mark(QStringLiteral("FDA check canRead=") + boolText(canRead)
                                           + QStringLiteral(" root=") + root);
            return canRead;
        },
        [this](bool canRead) {
            StoreField::publish(this, m_needsFullDiskAccess, !canRead, &ScanRunStore::needsFullDiskAccessChanged);
            ArchiveLibraryStartupLog::mark(QStringLiteral("FDA needsFullDiskAccess=")
                                           + boolText(m_needsFullDiskAccess));
        });
}

bool ScanRunStore::openFullDiskAccessSettings()
{
    return Platform::openFullDiskAccessSettings();
}

bool ScanRunStore::canOpenPrivacySettings()
{
    return Platform::canOpenPrivacySettings();
}

QString ScanRunStore::missingMailFolderMessage(const QString& mailRootPath)
{
    if (Platform::hasMailApplication())
        return L("没有找到本机 Mail 数据目录。请先打开 Apple Mail 并完成账户同步。");
    // Here the folder is a copy of a Mac's: no mail client will make it.
    return L("没有找到 Mail 数据目录：%@。这台电脑上没有 Apple Mail：请把 Mac 上的 Mail "
             "数据目录（~/Library/Mail）复制到这里，然后再试一次。",
             QDir::toNativeSeparators(mailRootPath));
}

ScanRunStore::EmptyScanDiagnosis ScanRunStore::emptyScanFailureMessage(const QString& mailRootPath,
                                                                       std::optional<int> maximumYear, AskAgain again)
{
    const QString then = again == AskAgain::rescan ? L("然后重新扫描。") : L("然后再试一次。");
    if (!QFileInfo::exists(mailRootPath))
        return {missingMailFolderMessage(mailRootPath), false};
    const QString versionFolder = latestMailVersionDirectoryURL(mailRootPath);
    const QString index = versionFolder + QStringLiteral("/MailData/Envelope Index");
    // Only where the mail client is at hand can it make the index or show
    // the mail; elsewhere the folder is a copy of a Mac's, and only a whole
    // copy helps.
    const bool mailApplication = Platform::hasMailApplication();
    if (!QFileInfo::exists(index) && isOlderLayoutThanRead(versionFolder))
        return {L("这个 Mail 数据目录里只有旧版 Mail 的存储格式（%@），本 App 读不了这种格式，重新复制也不会改变。",
                  QDir::toNativeSeparators(versionFolder))
                    + (mailApplication ? L("请先打开 Apple Mail，让它把邮件库升级为新版格式，")
                                       : L("请在较新的 macOS 上打开 Mail，让它把邮件库升级为新版格式，再把 Mail "
                                           "数据目录复制过来，"))
                    + then,
                false};
    if (!QFileInfo::exists(index))
        return {
            (mailApplication
                 ? L("Mail 目录可以读取，但没有找到 Mail 索引文件。请先打开 Apple Mail "
                     "等待邮件列表加载完成，")
                 : L("Mail 目录可以读取，但没有找到 Mail 索引文件。这台电脑上没有 Apple Mail：请从 Mac 重新复制完整的 "
                     "Mail 数据目录（其中应有 %@），",
                     QDir::toNativeSeparators(index)))
                + then,
            false};
    if (!Platform::canReadFirstByte(index))
        // Without a settings page the window adds what to check in its place.
        return {Platform::canOpenPrivacySettings()
                    ? L("Mail 数据目录存在，但当前 App 没有读取权限。请在“系统设置 > 隐私与安全性 > "
                        "完全磁盘访问权限”中开启本 App，然后完全退出并重新打开 App。")
                    : L("Mail 数据目录存在，但当前 App 没有读取权限。"),
                false};
    // An index that reads but holds nothing of the mail client's is named as
    // such, never as a permission the user could grant.
    switch (MailDataScanner::indexFileState(index)) {
    case MailDataScanner::IndexFileState::empty:
        return {MailDataScanner::MailIndexQueryError::emptyIndex(index).description(), false};
    case MailDataScanner::IndexFileState::notAMailIndex:
        return {MailDataScanner::MailIndexQueryError::damagedIndex(index).description(), false};
    case MailDataScanner::IndexFileState::missing:
    case MailDataScanner::IndexFileState::mailIndex:
        break;
    }
    if (!maximumYear)
        return {(mailApplication
                     ? L("Mail 目录和索引文件都可以读取，但没有定位到可扫描的邮件文件。请先打开 Apple "
                         "Mail 确认邮件列表可见，")
                     : L("Mail 目录和索引文件都可以读取，但没有定位到可扫描的邮件文件。这台电脑上没有 "
                         "Apple Mail：请确认从 Mac 复制来的 Mail 数据目录是完整的（除了索引，还有各账号文件夹"
                         "里的 .emlx 邮件文件），"))
                    + then,
                false};
    const std::optional<int> oldest = MailDataScanner::queryOldestIndexedYear(mailRootPath);
    if (oldest && *maximumYear < *oldest) {
        const QString year = QString::number(*oldest);
        return {L("邮件库中最早的邮件来自 %@ 年，", year)
                    + L("没有 %lld 年及以前的邮件记录。", {QString::number(*maximumYear)})
                    + L("如需处理 %@ 年的邮件，", year) + L("请将年份调整为 %@ 年。", year),
                true};
    }
    return {L("Mail 目录和索引文件都可以读取，但没有从索引中定位到 %lld 年及以前的候选邮件。请完全退出并重新打开本 App "
              "后再扫描。",
              {QString::number(*maximumYear)}),
            false};
}
