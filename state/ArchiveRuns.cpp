/*
 * Holds the rules around starting an archive run: the errors that stop one, the check for free
 * space, and the bookkeeping of runs and of body index repairs. The space check scales the
 * messages' summed sizes by a safety factor and yields a text when the destination has less. The
 * tracker admits one run at a time by number, from begin to end. The repair scheduler is asked
 * with shouldStart and told with started, comparing signatures of destination and message IDs.
 */
#include "state/ArchiveRuns.h"

#include "platform/CloudFiles.h"
#include "platform/Localization.h"
#include "platform/Volumes.h"
#include "records/CorvaneFormatters.h"
#include "records/CorvaneModels.h"

#include <algorithm>
#include <cmath>

namespace {

QString defaultDescription(ArchiveRunError::Case errorCase)
{
    switch (errorCase) {
    case ArchiveRunError::Case::noDestination:
        return L("未能存储文件，因为你没有权限。");
    case ArchiveRunError::Case::nothingSelected:
        return L("文件不存在。");
    case ArchiveRunError::Case::alreadyRunning:
        return L("上一次归档仍在进行，请等它结束后再开始。");
    // These cases have no stock text, so an error made without a description stays empty.
    case ArchiveRunError::Case::insufficientSpace:
    case ArchiveRunError::Case::writerFailed:
    case ArchiveRunError::Case::insideMailStore:
        break;
    }
    return {};
}

} // namespace

// A description passed in wins over the stock text. m_what is built from m_description, so the
// class must declare m_description first: members are initialised in declaration order.
ArchiveRunError::ArchiveRunError(Case errorCase, QString description)
    : m_case(errorCase)
    , m_description(description.isEmpty() ? defaultDescription(errorCase) : std::move(description))
    , m_what(m_description.toStdString())
{
}

QString ArchiveRunError::domain() const
{
    return m_case == Case::insufficientSpace ? QStringLiteral("Corvane") : QStringLiteral("NSCocoaErrorDomain");
}

int ArchiveRunError::code() const
{
    switch (m_case) {
    case Case::noDestination:
        return 513; // file write: no permission
    case Case::nothingSelected:
        return 4; // no such file
    case Case::insufficientSpace:
        return 28;
    case Case::alreadyRunning:
    case Case::writerFailed:
    case Case::insideMailStore:
        break;
    }
    return 0;
}

namespace ArchiveCapacity {

qint64 requiredBytes(const QList<MailMessageRecord>& messages)
{
    qint64 total = 0;
    for (const MailMessageRecord& message : messages)
        total += message.messageSize;
    // The fraction of a byte is dropped, not rounded up.
    return static_cast<qint64>(std::trunc(static_cast<double>(total) * safetyFactor));
}

QString shortfallText(qint64 count, qint64 required, qint64 available)
{
    // One key with "%lld" for the count and "%@" for each size: the count is
    // substituted first, then the sizes, each exactly once.
    // iCloud Drive is the Mac's own; elsewhere a folder a sync client
    // uploads takes the local disk first just the same.
    QString text = Platform::CloudFile::hasCloudDrive()
        ? L("目的地可用空间不足：归档这 %lld 封约需 %@，当前仅剩 %@。请清理空间或更换归档位置后重试。\n\n"
            "（归档到 iCloud 时文件会先占用本地磁盘再上传，也请确认 iCloud 云端还有足够空间。）",
            {CorvaneFormatters::groupedCount(count)})
        : L("目的地可用空间不足：归档这 %lld 封约需 %@，当前仅剩 %@。请清理空间或更换归档位置后重试。\n\n"
            "（归档到云盘同步的文件夹时，文件会先占用本地磁盘再上传，也请确认云盘还有足够空间。）",
            {CorvaneFormatters::groupedCount(count)});
    const QString placeholder = QStringLiteral("%@");
    for (const QString& size : {CorvaneFormatters::byteCount(required), CorvaneFormatters::byteCount(available)}) {
        // Each pass fills the first placeholder left, so the required size must come before the
        // available one.
        const qsizetype at = text.indexOf(placeholder);
        if (at < 0)
            break;
        text.replace(at, placeholder.size(), size);
    }
    return text;
}

std::optional<QString> archiveCapacityShortfall(const QList<MailMessageRecord>& messages, const QString& destination)
{
    const qint64 required = requiredBytes(messages);
    const std::optional<qint64> available = Platform::volumes().availableBytes(destination);
    // Unknown free space does not block a run, and a destination with exactly the required bytes
    // is enough.
    if (!available || *available >= required)
        return std::nullopt;
    return shortfallText(messages.size(), required, *available);
}

} // namespace ArchiveCapacity

namespace ArchiveRuns {

QString repairSignature(const QString& destination, const QStringList& messageIDs)
{
    QStringList sorted = messageIDs;
    // Sorting makes the signature independent of selection order: IDs b,a and a,b both end in
    // ":a,b".
    std::sort(sorted.begin(), sorted.end());
    return QStringLiteral("postArchive:") + destination + u':' + sorted.join(u',');
}

QString preparingText(qint64 count)
{
    return L("准备归档 %lld 封邮件...", {CorvaneFormatters::groupedCount(count)});
}

} // namespace ArchiveRuns

bool BodyIndexRepairScheduler::shouldStart(const QStringList& roots, int total, const QString& signature) const
{
    if (total < 1 || roots.isEmpty())
        return false;
    if (m_running)
        return false;
    // The signature last started is refused even when nothing is running, so the same repair is
    // not repeated in a row.
    return signature != m_lastSignature;
}

void BodyIndexRepairScheduler::started(const QString& signature)
{
    m_running = true;
    m_lastSignature = signature;
}

std::optional<int> ArchiveRunTracker::begin()
{
    if (m_active != 0)
        return std::nullopt;
    // Zero means no run, so numbers count up from m_last, which end leaves alone.
    m_active = ++m_last;
    m_cancelled = false;
    return m_active;
}

void ArchiveRunTracker::cancel()
{
    // The run keeps its slot after a cancel; begin refuses until end is called.
    if (m_active != 0)
        m_cancelled = true;
}

bool ArchiveRunTracker::end(int run)
{
    // A late end from run 1 while run 2 is active returns false and leaves run 2 and its cancel
    // flag untouched.
    if (run != m_active)
        return false;
    m_active = 0;
    m_cancelled = false;
    return true;
}
