// Body previews on demand: the scan leaves every record with the loading
// placeholder, and a message's preview is read from its files in the
// background, stored in place and written back with the scan cache.
#include "state/scan/ScanStore.h"

#include "mailstore/BodyPreviews.h"
#include "platform/Tasks.h"
#include "records/CorvaneStores.h"
#include "state/ScanCacheGate.h"

#include <QFileInfo>
#include <QtDebug>

void ScanStore::refreshPreviewIfNeeded(const QString& messageID)
{
    // Not while a scan runs: its list is replaced at the end.
    if (m_state.isScanning() || m_refreshingPreviewIDs.contains(messageID))
        return;
    const auto position = m_positionByID.constFind(messageID);
    if (position == m_positionByID.cend())
        return;
    const MailMessageRecord& record = m_messages.at(*position);
    if (!MailDataScanner::previewLooksCorrupt(record.preview))
        return;
    const QStringList files = record.allMessageFileURLs();
    m_refreshingPreviewIDs.insert(messageID);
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
        [this, messageID](std::optional<QString> preview) {
            m_refreshingPreviewIDs.remove(messageID);
            if (preview)
                storeRefreshedPreview(messageID, *preview);
        });
}

void ScanStore::storeRefreshedPreview(const QString& id, const QString& preview)
{
    const auto position = m_positionByID.constFind(id);
    if (position == m_positionByID.cend() || m_messages.at(*position).id != id)
        return;
    const qsizetype at = *position;
    // Whoever shares the list lets go of it for the write, so one record is
    // replaced instead of the whole list being copied.
    emit previewAboutToBeStored();
    replacePreview(id, preview);
    emit previewStored(at);
    saveScanCacheAfterPreview();
}

void ScanStore::saveScanCacheAfterPreview()
{
    // Only a list that may stand as the scan cache is written back, and
    // previews stored while a write runs share the next one.
    if (!m_messagesAreCacheable)
        return;
    // The availability pass running for this very list writes it, previews and all.
    if (m_availabilityTokenInFlight == m_messagesToken && m_availabilityWritesListToken == m_messagesToken)
        return;
    if (m_previewCacheSaveRunning) {
        m_previewCacheSaveDirty = true;
        return;
    }
    m_previewCacheSaveRunning = true;
    m_previewCacheSaveDirty = false;
    const QList<MailMessageRecord> messages = m_messages;
    const MailScanSummary summary = m_summary;
    const std::optional<QSet<QString>> ids =
        availabilityKnown() ? std::optional<QSet<QString>>(m_locallyAvailableIDs) : std::nullopt;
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
            emit previewCacheSaved();
            if (m_previewCacheSaveDirty && m_messagesAreCacheable)
                saveScanCacheAfterPreview();
        });
}
