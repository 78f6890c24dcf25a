/*
 * Builds the localized texts of the candidate tree's rows; the help texts name what a click will
 * do next, so each bool passed in is the row's state before that click.
 */
#include "state/runs/CandidateTreeTexts.h"

#include "platform/Localization.h"
#include "records/CorvaneFormatters.h"


namespace CandidateTreeTexts {

QString formattedCount(qint64 count)
{
    return CorvaneFormatters::groupedCount(count);
}

QString folderCountText(qsizetype folders)
{
    // The cast fits the argument to %lld, since qsizetype's width varies by platform.
    return L("%lld 个文件夹", static_cast<long long>(folders));
}

QString messageCountText(qint64 count)
{
    return L("%@ 封", formattedCount(count));
}

QString yearBadgeHelp(bool selected)
{
    return selected ? L("取消选择这一年") : L("选择这一年全部待归档邮件");
}

QString folderBadgeHelp(bool selected)
{
    return selected ? L("取消选择这个文件夹") : L("选择这个文件夹");
}

QString includedFolderBadgeHelp()
{
    return L("这一年已整体选中，这个文件夹会一起归档；点一下改为只选这个文件夹");
}

QString disclosureHelp(bool expanded)
{
    return expanded ? L("收起文件夹明细") : L("展开查看文件夹明细");
}

} // namespace CandidateTreeTexts
