/*
 * Turns a scan's counters into one line of text and decides when pending records go out as a
 * batch. Records gather through append until take hands them over and restarts the one-second
 * clock that shouldSend reads. Nothing here locks, so an object shared between threads needs a
 * guard of its own.
 */
#include "mailstore/ScanTypes.h"

#include <QStringList>

#include <chrono>

namespace MailDataScanner {
namespace {

// The same text as "%.2fs" through asprintf, at a fraction of the cost: a
// scan builds this line for every batch.
QString seconds(double value)
{
    return QString::number(value, 'f', 2) + QLatin1Char('s');
}

} // namespace

ScanTimingMetrics::ScanTimingMetrics()
    : startedAt(QDateTime::currentDateTimeUtc())
{
}

QString ScanTimingMetrics::summary(int scanned, int visited, int matched, std::optional<double> uiSeconds) const
{
    // Wall-clock time, unlike the steady clock of the batch rule: a system clock change during the
    // scan shifts this total. 1234 ms reads "1.23s".
    const double total = startedAt.msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0;
    QStringList pieces{
        QStringLiteral("总 ") + seconds(total),
        QStringLiteral("已访问 ") + QString::number(visited),
        QStringLiteral("已纳入 ") + QString::number(scanned),
        QStringLiteral("含附件 ") + QString::number(matched),
        QStringLiteral("Mail索引 ") + seconds(envelopeIndexSeconds) + QLatin1Char('/')
            + QString::number(envelopeIndexedMessages) + QStringLiteral(" 封"),
        QStringLiteral("附件索引 ") + seconds(attachmentIndexSeconds) + QLatin1Char('/')
            + QString::number(indexedAttachmentFolders) + QStringLiteral(" 目录"),
        QStringLiteral("枚举循环 ") + seconds(enumerationSeconds),
        QStringLiteral("读 emlx ") + seconds(readMessageSeconds),
        QStringLiteral("附件查表 ") + seconds(externalAttachmentLookupSeconds) + QLatin1Char('/')
            + QString::number(externalAttachmentHits) + QStringLiteral(" 命中"),
        QStringLiteral("Python ") + QString::number(pythonAttachmentRequests) + QStringLiteral(" 次/")
            + seconds(pythonAttachmentSeconds),
        QStringLiteral("正文附件提取 ") + seconds(textAttachmentExtractSeconds),
        QStringLiteral("无附件快跳 ") + QString::number(markerSkippedMessages),
        QStringLiteral("年份跳过 ") + QString::number(yearSkippedMessages),
    };
    if (uiSeconds)
        pieces.append(QStringLiteral("UI合并 ") + seconds(*uiSeconds));
    return pieces.join(QChar(0xFF5C));
}

ScanClock steadyScanClock()
{
    return [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
}

BatchRule::BatchRule(ScanClock clock)
    : clock_(std::move(clock))
{
    // Calls the clock at once, so an empty ScanClock throws std::bad_function_call here.
    lastSent_ = clock_();
}

void BatchRule::start()
{
    lastSent_ = clock_();
}

bool BatchRule::secondHasPassed() const
{
    return clock_() - lastSent_ >= 1.0;
}

bool BatchRule::shouldSend(int testedCount) const
{
    // The 40th record triggers a send. A count of 0 is excluded because 0 % 100 is 0; at 100 or
    // 200 the answer is true even with nothing pending, so a batch may be empty.
    return pending_.size() > 39 || (testedCount > 0 && testedCount % 100 == 0) || secondHasPassed();
}

QList<MailMessageRecord> BatchRule::take()
{
    lastSent_ = clock_();
    QList<MailMessageRecord> taken = std::move(pending_);
    // A moved-from list has no promised content, so a fresh one replaces it, with room for the 40
    // records that trigger a send.
    pending_ = QList<MailMessageRecord>();
    pending_.reserve(40);
    return taken;
}

} // namespace MailDataScanner
