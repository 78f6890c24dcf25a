/*
 * Works out bar geometry and wording from an account's byte figures and counts. The functions keep
 * no state, so the caller passes in everything that may change, such as whether this is the Mac.
 * Segment positions refer to the very list handed to storageSegments, so tints must be picked by
 * the same list.
 */
#include "ui/mainwindow/SpaceReclaimRules.h"

#include "platform/Localization.h"
#include "records/CorvaneFormatters.h"

#include <algorithm>

namespace SpaceReclaimRules {

QList<SpaceAccountUsage> localAccounts(const QList<SpaceAccountUsage>& usage)
{
    QList<SpaceAccountUsage> shown;
    for (const SpaceAccountUsage& account : usage)
        if (account.localBytes > 0 || account.cloudOnlyBytes > 0)
            shown.append(account);
    return shown;
}

QList<Segment> storageSegments(const QList<SpaceAccountUsage>& accounts, qint64 totalLocalBytes, double width)
{
    // At least 1, so that a total of zero does not divide by zero.
    const double total = double(std::max<qint64>(totalLocalBytes, 1));
    QList<Segment> segments;
    double x = 0;
    // With a width of 100, a total of 1000 and accounts of 600, 0, 399 and 1 bytes, the segments
    // are 60 wide at 0, 39.9 wide at 62 and 3 wide at 103.9, with positions 0, 2 and 3. The last
    // one is raised from 0.1 to the minimum and lies past the end.
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const double fraction = double(accounts.at(i).localBytes) / total;
        if (!(fraction > 0))
            continue;
        if (!segments.isEmpty())
            x += storageSpacing;
        const double segmentWidth = std::max(fraction * width, storageMinimum);
        segments.append(Segment{int(i), x, segmentWidth});
        x += segmentWidth;
    }
    return segments;
}

// Negative figures count as zero. With a width of 100, 300 and 100 bytes give 75 and 25; 1000 and
// 0 give 100 and 2; two zeros give 2 and 2.
SplitWidths splitWidths(qint64 localBytes, qint64 cloudOnlyBytes, double width)
{
    const double local = std::max(0.0, double(localBytes));
    const double cloud = std::max(0.0, double(cloudOnlyBytes));
    const double total = std::max(local + cloud, 1.0);
    return {std::max(local * width / total, 2.0), std::max(cloud * width / total, 2.0)};
}

// Goes by the number of server-only messages, while localAccounts goes by bytes.
bool showsServerSplit(const SpaceAccountUsage& account)
{
    return account.isIMAP && account.cloudOnlyCount >= 1;
}

QString heading(bool onMac)
{
    // Off the Mac the store was copied here: the room is taken on the Mac.
    return onMac ? L("Apple Mail 占用这台 Mac") : L("Mac 上的 Apple Mail 占用");
}

QString localSizeText(qint64 localBytes, bool onMac)
{
    return onMac ? L("本机 %@", CorvaneFormatters::byteCount(localBytes))
                 : L("Mac 上 %@", CorvaneFormatters::byteCount(localBytes));
}

QString figuresNote()
{
    return L("按邮件计：同一封在几个文件夹里只算一次，已归档的也算在内，不含废纸篓和垃圾邮件。");
}

QString downloadedTitle(qint64 localBytes, bool onMac)
{
    return onMac ? L("本机已下载 %@", CorvaneFormatters::byteCount(localBytes))
                 : L("Mac 上已下载 %@", CorvaneFormatters::byteCount(localBytes));
}

QString cloudOnlyTitle(qint64 cloudBytes)
{
    return L("只在服务器上 %@", CorvaneFormatters::byteCount(cloudBytes));
}

QString cloudOnlySubtitle(bool onMac)
{
    // The title names the mail "只在服务器上" already: the subtitle says
    // only what follows from it.
    return onMac ? L("不占本机 · 不处理") : L("不占 Mac 上的空间 · 不处理");
}

// Counts of 10 local and 10 archived give true, 10 and 9 false. An account with no local messages
// gives false, as do missing counts, so neither is reported as archived.
bool allArchived(const std::optional<LocalCounts>& counts)
{
    return counts && counts->local >= 1 && counts->archived >= counts->local;
}

QString detailSubtitle(qint64 localBytes, bool allArchived, bool onMac, qint64 partial)
{
    // Must come before the plain archived case, which would match as well. While something is left
    // to archive, the partial count is not mentioned.
    if (allArchived && partial >= 1)
        return L("%@ · 下载完整的都已归档", CorvaneFormatters::byteCount(localBytes));
    if (allArchived)
        return L("%@ · 都已归档", CorvaneFormatters::byteCount(localBytes));
    return onMac ? L("%@ · 本机可备份", CorvaneFormatters::byteCount(localBytes))
                 : L("%@ · Mac 上已下载，可备份", CorvaneFormatters::byteCount(localBytes));
}

QString detailNotice(bool onMac)
{
    return onMac ? L("只列出本机已下载的邮件;只在服务器上的不在此、也不会被处理。")
                 : L("只列出 Mac 上已下载的邮件;只在服务器上的不在此、也不会被处理。");
}

QString allArchivedNote(qint64 partial, bool onMac)
{
    if (partial < 1)
        return L("这些邮件都已归档，没有要备份的。");
    // Only the mail client downloads them in full; off the Mac only a new
    // copy of its folder brings them here.
    if (onMac)
        return L("下载完整的邮件都已归档。另有 %@ 封只下载了一部分，附件还在服务器上，没有归档："
                 "在 Mail 里打开这些邮件，或在账号设置里选择下载全部附件，让 Mail 把它们完整下载，再重新扫描、归档。",
                 CorvaneFormatters::groupedCount(partial));
    return L("下载完整的邮件都已归档。另有 %@ 封只下载了一部分，附件还在服务器上，没有归档："
             "在 Mac 上的 Mail 里打开这些邮件，或在账号设置里选择下载全部附件，让 Mail 把它们完整下载，"
             "再把 Mac 上的 Mail 数据目录重新复制到这里，重新扫描、归档。",
             CorvaneFormatters::groupedCount(partial));
}

QString selectionSummary(qsizetype senderCount, qint64 bytes)
{
    // Decided by the number of senders, so ticked senders whose size is zero still count as a
    // selection.
    if (senderCount == 0)
        return L("未选择");
    return L("已选 %lld 个发件人 · %@", {CorvaneFormatters::groupedCount(senderCount), CorvaneFormatters::byteCount(bytes)});
}

// A message found under two senders is inserted once. With no keys the lookup is not called and
// the result is empty.
QSet<QString> selectedMessageIDs(const QSet<QString>& senderKeys,
                                 const std::function<QStringList(const QString&)>& messageIDs)
{
    QSet<QString> ids;
    for (const QString& key : senderKeys)
        for (const QString& id : messageIDs(key))
            ids.insert(id);
    return ids;
}

} // namespace SpaceReclaimRules
