/*
 * Turns what the state found out about a configuration backup into the texts of its alerts,
 * without touching a file itself. readResult() comes first and yields either a backup or an error
 * text. The two confirmation texts join summary(), which says what the backup holds, with
 * leftOutNote(), which says what cannot be restored here. After applying, appliedMessage() adds
 * the same note to the result.
 */
#include "ui/mainwindow/ConfigBackupRules.h"

#include "platform/Localization.h"
#include "records/CorvaneFormatters.h"
#include "state/destinations/ConfigurationBackups.h"

#include <QStringList>

namespace ConfigBackupRules {

namespace {

// The backup stays empty, and that is how a caller recognises the failure.
ReadResult refused(const QString& message)
{
    ReadResult result;
    result.errorMessage = message;
    return result;
}

} // namespace

QString defaultExportFileName()
{
    // The suffix stays outside L(), so a translated name keeps the same ending.
    return L("Mail 归档配置备份.") + QStringLiteral("twkbackup");
}

QString summary(const std::optional<CorvaneConfigBackup>& backup)
{
    if (!backup)
        return {};
    QStringList lines;
    lines << L("备份时间：%@", CorvaneFormatters::listDate(backup->exportedAt));
    // This counts all locations of the backup, even when the list below stops at the limit.
    // first() must not be asked for more than there are, hence the min().
    lines << L("归档位置：%lld 个", backup->knownLocationRoots.size());
    // Every path in full: the user decides on what will be adopted, not on
    // counts. Past the limit nothing is adopted, and nothing is listed.
    for (const QString& root : backup->knownLocationRoots.first(
             std::min(backup->knownLocationRoots.size(), ConfigurationBackups::maxBackupRoots)))
        lines << L("　· %@", root);
    if (backup->destinationPath && !backup->destinationPath->isEmpty())
        lines << L("默认目的地：%@", *backup->destinationPath);
    lines << L("账号合并规则：%lld 条", backup->accountMergeRules.size());
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> leftOutNote(const ConfigurationBackups::Application& application)
{
    QStringList lines;
    if (application.rootsBeyondLimit > 0)
        lines << L("备份里列出的归档位置超过 %lld 个，只恢复了前面这些；其余 %lld 个已略过。",
                   {CorvaneFormatters::groupedCount(ConfigurationBackups::maxBackupRoots),
                    CorvaneFormatters::groupedCount(application.rootsBeyondLimit)});
    if (application.skippedDestination)
        lines << L("默认目的地「%@」在这台电脑上不存在，目的地保持不变。", *application.skippedDestination);
    // An empty path would leave nothing between the quotation marks, so words stand in for it.
    for (const QString& root : application.skippedRoots)
        lines << L("归档位置「%@」不是这台电脑上可用的文件夹路径，已略过。", root.isEmpty() ? L("（空路径）") : root);
    // Unlike the skipped ones these are kept, so they share one sentence and are listed under it.
    if (!application.disconnectedRoots.isEmpty()) {
        lines << L("以下归档位置现在没有连接，已记住为未连接，连接相应的磁盘或云盘后即可使用：");
        for (const QString& root : application.disconnectedRoots)
            lines << L("　· %@", root);
    }
    // The headline is added last, so that an empty list still means there is nothing to tell.
    if (lines.isEmpty())
        return std::nullopt;
    lines.prepend(L("这份备份里有些内容现在无法完全恢复："));
    return lines.join(QLatin1Char('\n'));
}

QString appliedMessage(const QString& done, const ConfigurationBackups::Application& application)
{
    if (const auto note = leftOutNote(application))
        return done + QStringLiteral("\n\n") + *note;
    return done;
}

QString exportSucceededMessage(const QString& fileName)
{
    return L("配置已导出到「%@」。\n邮件本体不在此文件中（仍在你的归档位置）。", fileName);
}

QString exportFailedMessage(const QString& description)
{
    return L("导出失败：%@", description);
}

namespace {

// Without a backup `application` describes nothing, and the text stays as it is.
QString withLeftOutNote(QString text, const std::optional<CorvaneConfigBackup>& backup,
                        const ConfigurationBackups::Application& application)
{
    if (backup) {
        if (const auto note = leftOutNote(application))
            text += QStringLiteral("\n\n") + *note;
    }
    return text;
}

} // namespace

QString importConfirmationMessage(const std::optional<CorvaneConfigBackup>& backup,
                                  const ConfigurationBackups::Application& application)
{
    return withLeftOutNote(
        summary(backup) + QStringLiteral("\n\n位置清单会与现有合并，账号合并规则会被覆盖。不影响已归档的邮件本体。"),
        backup, application);
}

// Here the explanation comes before the summary, as the user did not ask for this backup to be
// opened.
QString restoreOfferMessage(const std::optional<CorvaneConfigBackup>& backup,
                            const ConfigurationBackups::Application& application)
{
    return withLeftOutNote(L("你的归档邮件已经载入好了。这份备份里只有 App "
                             "的设置——归档位置、默认目的地、账号合并规则,不含邮件。要把这些设置也恢复到这台电脑吗?\n\n")
                               + summary(backup),
                           backup, application);
}

ReadResult readResult(const ConfigurationBackups::FileRead& read)
{
    // A read with neither a backup nor a problem also counts as a file that could not be opened.
    // Past this check, a missing backup always has some other problem named, which is put down to
    // the content.
    if (read.problem == ConfigurationBackups::FileProblem::unreadable || (!read.backup && !read.problem))
        return refused(L("无法读取该备份文件：%@", L("文件无法打开。")));
    if (!read.backup)
        return refused(L("无法读取该备份文件：%@", L("文件内容不是有效的配置备份。")));
    ReadResult result;
    result.backup = read.backup;
    result.application = read.application;
    return result;
}

} // namespace ConfigBackupRules
