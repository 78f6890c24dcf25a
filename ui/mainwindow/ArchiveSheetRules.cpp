/*
 * Turns plain facts about destination, selection and run into the texts, symbols and button state
 * of the archiving sheet. The functions keep no state, so the same facts and formatting give the
 * same answer and the view can call them on every refresh. The two that describe how a run's
 * numbers add up both go through runFigures, which keeps the sentence and the verdict from
 * drifting apart.
 */
#include "ui/mainwindow/ArchiveSheetRules.h"

#include "platform/Localization.h"
#include "platform/Volumes.h"
#include "records/CorvaneFormatters.h"
#include "records/CorvaneModels.h"

#include <QDir>

#include <algorithm>

namespace ArchiveSheetRules {

namespace {

// Trailing slashes are dropped first, as the part after the last one would be empty: "/a/b//"
// becomes "/a/b" and gives "b". The root keeps its only slash and is returned as "/".
QString lastPathComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const QString name = trimmed.section(u'/', -1);
    return name.isEmpty() ? trimmed : name;
}

} // namespace

// The tests run from the most specific to the most general, and the first match wins.
// "/Volumes/KEY/Mail" splits into Volumes, KEY and Mail, so piece 1 is the drive's name, however
// deep the folder lies. A bare "/Volumes/" has one piece and falls through to the later tests.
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

// Shortens the home folder to "~". With home "/Users/me/", the path "/Users/me/Docs" becomes
// "~/Docs", while "/Users/men" stays whole because the comparison includes the slash. An empty
// home is left out, since it would match every absolute path.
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

// Names only the first obstacle, in the order the user has to clear them: no destination, then an
// unusable one, then no messages.
QString archiveButtonTitle(const ButtonFacts& facts)
{
    if (!facts.destination)
        return L("先选择位置");
    if (!facts.destinationConnected || facts.destinationRefused)
        return L("位置不可用");
    if (facts.selectedCount <= 0)
        return L("选择邮件后归档");
    return L("开始归档");
}

// Repeats the title's conditions and adds the active run, which has no title of its own. A
// condition added to one function belongs in the other too.
bool archiveButtonDisabled(const ButtonFacts& facts)
{
    return !facts.destination || !facts.destinationConnected || facts.destinationRefused || facts.selectedCount <= 0
        || facts.runActive;
}

QString preparedCountText(int count)
{
    return L("准备归档 %@ 封邮件", CorvaneFormatters::groupedCount(count));
}

QString preparedSizeText(qint64 bytes)
{
    return L("共 %@ · 导出完整 .eml 副本，不修改 Mail 原件", CorvaneFormatters::byteCount(bytes));
}

QString archivingCountText(int completed, int total)
{
    return L("正在归档 %lld / %lld", {CorvaneFormatters::groupedCount(completed), CorvaneFormatters::groupedCount(total)});
}

QString progressCountText(int completed, int total)
{
    return L("%lld / %lld", {CorvaneFormatters::groupedCount(completed), CorvaneFormatters::groupedCount(total)});
}

namespace {

struct RunFigures {
    int requested = 0;
    QStringList reasons; // why the archived count differs from the requested one
};

// Converts counts of copies into counts of messages before comparing. Asked for 10, with 7
// archived of which 2 are extra copies, 3 skipped of which 1 is extra, and 1 failed: 5 + 2 + 1 = 8
// messages reached, so 2 were not, and all four reasons are listed.
RunFigures runFigures(const EmailArchiveRunResult& result)
{
    using CorvaneFormatters::groupedCount;
    const int extra = std::max(0, result.extraVariantCopies);
    const int archivedMessages = std::max(0, result.archivedCount - extra);
    const int skippedMessages = std::max(0, result.skippedAlreadyArchived - std::max(0, result.extraVariantCopiesSkipped));
    const int reached = archivedMessages + skippedMessages + result.failedCount;
    RunFigures figures;
    // A result that does not tell what it was asked counts what it reached.
    figures.requested = std::max(result.requestedCount, reached);
    // Cannot be negative, because requested was just raised to at least reached.
    const int unreached = figures.requested - reached;
    if (extra > 0)
        figures.reasons << L("%lld 封在 Mail 里有内容不一致的多个副本，每份都已保留（多出 %lld 封）",
                             {groupedCount(std::max(1, result.variantMessageCount)), groupedCount(extra)});
    if (skippedMessages > 0)
        figures.reasons << L("%lld 封已在归档库中，已跳过", skippedMessages);
    if (result.failedCount > 0)
        figures.reasons << L("%@ 封没有归档成功，可以稍后再试", CorvaneFormatters::groupedCount(result.failedCount));
    if (unreached > 0)
        figures.reasons << (result.wasCancelled ? L("%lld 封在取消前还没有处理", unreached) : L("%lld 封没有处理", unreached));
    return figures;
}

} // namespace

// The archived figure still includes extra copies, so it can exceed the requested one; the first
// reason then explains the surplus.
QString runFiguresText(const EmailArchiveRunResult& result)
{
    const RunFigures figures = runFigures(result);
    const QString asked = L("本次要归档 %lld 封，已归档 %lld 封",
                            {CorvaneFormatters::groupedCount(figures.requested),
                             CorvaneFormatters::groupedCount(result.archivedCount)});
    if (figures.reasons.isEmpty())
        return asked;
    return asked + L("：") + figures.reasons.join(L("；"));
}

// True when there is nothing to explain, which is judged by the reasons and not by comparing the
// two numbers.
bool runFiguresAgree(const EmailArchiveRunResult& result)
{
    return runFigures(result).reasons.isEmpty();
}

QString variantWarningsHeadline(const EmailArchiveRunResult& result)
{
    // Warnings beyond the variant count are taken as lookalikes: 5 warnings with a count of 2 give
    // 2 and 3. The clamp keeps either share from going negative.
    const qsizetype variants = std::clamp<qsizetype>(result.variantMessageCount, 0, result.variantWarnings.size());
    const qsizetype lookalikes = result.variantWarnings.size() - variants;
    QStringList parts;
    if (variants > 0)
        parts << L("%lld 封邮件存在内容不一致的多个副本，已全部保留", static_cast<long long>(variants));
    if (lookalikes > 0)
        parts << L("%lld 封与另一封邮件的日期、发件人和主题相同但内容不同，已另存一份", static_cast<long long>(lookalikes));
    return parts.join(L("；")) + L("：");
}

// Order decides when several facts hold: a lost connection outranks everything, and a cloud folder
// on the internal disk shows the cloud.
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
