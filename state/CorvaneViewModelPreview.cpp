// Body previews on demand: the scan leaves every record with the loading
// placeholder, and the selected message's preview is read from its files in
// the background.
#include "state/CorvaneViewModel.h"

#include "mailstore/BodyPreviews.h"
#include "platform/Tasks.h"
#include "records/CorvaneStores.h"
#include "state/ScanCacheGate.h"

#include <QFileInfo>
#include <QtDebug>

void CorvaneViewModel::refreshPreviewIfNeeded(const std::optional<QString>& messageID)
{
    if (!messageID || m_state.isScanning() || m_refreshingPreviewMessageIDs.contains(*messageID))
        return;
    const auto position = m_messageByID.constFind(*messageID);
    if (position == m_messageByID.cend())
        return;
    const MailMessageRecord& record = m_messages.at(*position);
    if (!MailDataScanner::previewLooksCorrupt(record.preview))
        return;
    const QStringList files = record.allMessageFileURLs();
    const QString id = *messageID;
    m_refreshingPreviewMessageIDs.insert(id);
    // Every preview job reports back, so its id always leaves the running set:
    // it keeps no handle that a newer request or a cancelled scan could drop.
    StateJobs::start(
        m_jobs, nullptr, Tasks::utilityPool(),
        [files](StateJobs::JobContext&) -> std::optional<QString> {
            for (const QString& file : files) {
                if (!QFileInfo::exists(file))
                    continue;
                QString text;
                try {
                    text = MailDataScanner::previewText(file);
                } catch (const std::exception&) {
                    continue;
                }
                if (!MailDataScanner::previewLooksCorrupt(text))
                    return text;
            }
            return std::nullopt;
        },
        [this, id](std::optional<QString> preview) {
            m_refreshingPreviewMessageIDs.remove(id);
            if (preview)
                storeRefreshedPreview(id, *preview);
        });
}

void CorvaneViewModel::storeRefreshedPreview(const QString& id, const QString& preview)
{
    const auto position = m_messageByID.constFind(id);
    if (position == m_messageByID.cend() || m_messages.at(*position).id != id)
        return;
    // A preview changes no file and no figure: the record is replaced where it
    // stands, under a new token, and everything computed for the list is
    // carried over instead of being thrown away and recomputed from the disk.
    const int oldToken = m_messagesToken;
    const int newToken = ++m_messagesToken;
    const MailMessageRecord updated = m_messages.at(*position).replacingPreview(preview);
    // The visible list shares the messages: it lets go of them for the write,
    // so one record is replaced instead of the whole list being copied.
    m_visibleMessages.m_messages = QList<MailMessageRecord>();
    m_runs->releaseScannedList();
    m_messages[*position] = updated;
    if (!m_visibleMessages.isEmpty())
        m_visibleMessages.m_messages = m_messages;
    if (m_availabilityToken == oldToken)
        m_availabilityToken = newToken;
    if (m_yearStatsToken == oldToken)
        m_yearStatsToken = newToken;
    const QString oldSignature = QString::number(oldToken) + QLatin1Char('|') + QString::number(oldToken);
    if (m_spaceUsageSignature == oldSignature)
        m_spaceUsageSignature = QString::number(newToken) + QLatin1Char('|') + QString::number(newToken);
    feedRunsList();
    if (m_availabilityRefreshTokenInFlight == oldToken) {
        // The running pass would be refused for the old token: run it again.
        m_availabilityRefreshTokenInFlight.reset();
        refreshAvailabilityCacheAsync(false);
    }
    if (m_visibleMessagesRebuildTask.isRunning())
        rebuildVisibleMessages();
    if (m_visibleMessages.positions().contains(*position))
        emit visibleMessagesChanged();
    emit messagesChanged();
    saveScanCacheAfterPreview();
}

void CorvaneViewModel::saveScanCacheAfterPreview()
{
    // Only a list that may stand as the scan cache is written back, and
    // previews stored while a write runs share the next one.
    if (!m_messagesAreCacheable)
        return;
    if (m_previewCacheSaveRunning) {
        m_previewCacheSaveDirty = true;
        return;
    }
    m_previewCacheSaveRunning = true;
    m_previewCacheSaveDirty = false;
    const QList<MailMessageRecord> messages = m_messages;
    const MailScanSummary summary = m_summary;
    const std::optional<QSet<QString>> ids = m_availabilityToken == m_messagesToken
        ? std::optional<QSet<QString>>(m_locallyAvailableIDs)
        : std::nullopt;
    const quint64 ticket = ScanCacheGate::shared().ticket();
    StateJobs::start(
        m_jobs, nullptr, Tasks::utilityPool(),
        [messages, summary, ids, ticket](StateJobs::JobContext&) {
            ScanCacheGate::shared().write(ticket, [&] {
                try {
                    MailScanCacheStore::save(messages, summary, ids);
                } catch (const std::exception& error) {
                    qWarning("[Tarnwick][state] scan cache not saved: %s", error.what());
                }
            });
        },
        [this]() {
            m_previewCacheSaveRunning = false;
            if (m_previewCacheSaveDirty && m_messagesAreCacheable)
                saveScanCacheAfterPreview();
        });
}
