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
    const auto position = m_scan->positionsByID().constFind(*messageID);
    if (position == m_scan->positionsByID().cend())
        return;
    const MailMessageRecord& record = m_scan->messages().at(*position);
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
    const auto position = m_scan->positionsByID().constFind(id);
    if (position == m_scan->positionsByID().cend() || m_scan->messages().at(*position).id != id)
        return;
    // The runs store shares the messages: it lets go of them for the write,
    // so one record is replaced instead of the whole list being copied. The
    // scan store does the same with its visible list and carries every
    // figure of the list over to its new token.
    m_runs->releaseScannedList();
    m_scan->replacePreview(id, preview);
    feedRunsList();
    emit messagesChanged();
    saveScanCacheAfterPreview();
}

void CorvaneViewModel::saveScanCacheAfterPreview()
{
    // Only a list that may stand as the scan cache is written back, and
    // previews stored while a write runs share the next one.
    if (!m_scan->messagesAreCacheable())
        return;
    if (m_previewCacheSaveRunning) {
        m_previewCacheSaveDirty = true;
        return;
    }
    m_previewCacheSaveRunning = true;
    m_previewCacheSaveDirty = false;
    const QList<MailMessageRecord> messages = m_scan->messages();
    const MailScanSummary summary = m_summary;
    const std::optional<QSet<QString>> ids = m_scan->availabilityKnown()
        ? std::optional<QSet<QString>>(m_scan->locallyAvailableIDs())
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
            if (m_previewCacheSaveDirty && m_scan->messagesAreCacheable())
                saveScanCacheAfterPreview();
        });
}
