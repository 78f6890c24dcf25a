#include "ui/mainwindow/ArchiveSheetRules.h"

#include "platform/Localization.h"
#include "platform/Volumes.h"
#include "records/CorvaneFormatters.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace ArchiveSheetRules {

namespace {

QString lastPathComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return QFileInfo(trimmed).fileName().isEmpty() ? trimmed : QFileInfo(trimmed).fileName();
}

} // namespace

QString destinationName(const std::optional<QString>& destination)
{
    if (!destination)
        return L("尚未设置");
    const QString& path = *destination;
    if (path.contains(QLatin1String("com~apple~CloudDocs")))
        return L("iCloud 云盘");
    if (path.startsWith(QLatin1String("/Volumes/"))) {
        const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (pieces.size() >= 2)
            return L("U 盘 · %@", pieces[1]);
    }
    // A drive mounted where this system mounts them (/media/<user>/X,
    // /run/media/<user>/X) is named like one under /Volumes.
    if (const std::optional<QString> volume = Platform::volumeName(path))
        return L("U 盘 · %@", *volume);
    return lastPathComponent(path);
}

std::optional<QString> destinationFullPath(const std::optional<QString>& destination, const QString& home)
{
    if (!destination)
        return std::nullopt;
    QString cleanHome = home;
    while (cleanHome.size() > 1 && cleanHome.endsWith(QLatin1Char('/')))
        cleanHome.chop(1);
    const QString& path = *destination;
    if (!cleanHome.isEmpty() && cleanHome != QLatin1String("/")) {
        if (path == cleanHome)
            return QStringLiteral("~");
        if (path.startsWith(cleanHome + QLatin1Char('/')))
            return QStringLiteral("~") + path.mid(cleanHome.size());
    }
    return path;
}

QString archiveButtonTitle(const ButtonFacts& facts)
{
    if (!facts.destination)
        return L("先选择位置");
    if (!facts.destinationConnected)
        return L("位置不可用");
    if (facts.selectedCount <= 0)
        return L("选择邮件后归档");
    return L("开始归档");
}

bool archiveButtonDisabled(const ButtonFacts& facts)
{
    return !facts.destination || !facts.destinationConnected || facts.selectedCount <= 0 || facts.runActive;
}

QString preparedCountText(int count)
{
    return L("准备归档 %@ 封邮件", QLocale().toString(count));
}

QString preparedSizeText(qint64 bytes)
{
    return L("共 %@ · 导出完整 .eml 副本，不修改 Mail 原件", CorvaneFormatters::byteCount(bytes));
}

QString archivingCountText(int completed, int total)
{
    return L("正在归档 %lld / %lld", {QString::number(completed), QString::number(total)});
}

QString progressCountText(int completed, int total)
{
    return L("%lld / %lld", {QString::number(completed), QString::number(total)});
}

QString destinationSymbol(bool connected, bool cloudDrive, bool onInternalDisk)
{
    if (!connected)
        return QStringLiteral("externaldrive.badge.xmark");
    if (cloudDrive)
        return QStringLiteral("icloud");
    if (onInternalDisk)
        return QStringLiteral("folder");
    return QStringLiteral("externaldrive");
}

} // namespace ArchiveSheetRules
