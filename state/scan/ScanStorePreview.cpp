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
    // Read already, or being read, since the scan's end: taken from there.
    std::optional<std::optional<QString>> prefetched;
    if (m_previewPrefetch && m_previewPrefetch->id == messageID) {
        if (!m_previewPrefetch->text) {
            m_previewPrefetch->awaited = true;
            return;
        }
        prefetched = std::exchange(m_previewPrefetch, std::nullopt)->text;
    }
    // Every preview job reports back, so its id always leaves the running set:
    // it keeps no handle that a newer request or a cancelled scan could drop.
    StateJobs::start(
        m_jobs, nullptr, Tasks::utilityPool(),
        [files, prefetched](StateJobs::JobContext&) -> std::optional<QString> {
            return prefetched ? *prefetched : readPreview(files);
        },
        [this, messageID](std::optional<QString> preview) {
            m_refreshingPreviewIDs.remove(messageID);
            if (preview)
                storeRefreshedPreview(messageID, *preview);
            writeScanCacheIfDue();
        });
}

std::optional<QString> ScanStore::readPreview(const QStringList& files)
{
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
}

void ScanStore::applyPreviewPrefetch(int generation, PreviewPrefetch fetched)
{
    if (generation != m_previewPrefetchGeneration || !m_previewPrefetch)
        return;
    const bool found = fetched.text && *fetched.text;
    // While the pass runs it holds the list, and storing would copy the
    // list: the preview is stored as the pass is applied, unless asked for.
    const bool passRunning = m_availabilityTokenInFlight == m_messagesToken;
    if (fetched.id.isEmpty() || (!m_previewPrefetch->awaited && (!found || passRunning))) {
        // None to read, or none found: kept for the selection's request, which then reads nothing.
        if (fetched.id.isEmpty()) {
            m_previewPrefetch.reset();
        } else {
            m_previewPrefetch->id = fetched.id;
            m_previewPrefetch->text = std::move(fetched.text);
        }
        return;
    }
    // Stored now, while the pass runs: the list shown after the pass has it,
    // and whatever works on that list starts from it instead of again after it.
    const bool awaited = m_previewPrefetch->awaited;
    m_previewPrefetch.reset();
    if (awaited)
        m_refreshingPreviewIDs.remove(fetched.id);
    if (found)
        storeRefreshedPreview(fetched.id, **fetched.text);
    writeScanCacheIfDue();
}

void ScanStore::storePrefetchedPreview()
{
    if (!m_previewPrefetch || !m_previewPrefetch->text || !*m_previewPrefetch->text || m_previewPrefetch->awaited)
        return;
    const PreviewPrefetch fetched = *std::exchange(m_previewPrefetch, std::nullopt);
    storeRefreshedPreview(fetched.id, **fetched.text);
}

void ScanStore::dropPreviewPrefetch()
{
    ++m_previewPrefetchGeneration;
    // A request waiting for it is let go: the new list asks for its own.
    if (m_previewPrefetch && m_previewPrefetch->awaited)
        m_refreshingPreviewIDs.remove(m_previewPrefetch->id);
    m_previewPrefetch.reset();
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
    // Written by the preview job's end, once every preview read is in.
    m_scanCacheWritePending = true;
}

void ScanStore::saveScanCache()
{
    m_scanCacheWritePending = true;
    writeScanCacheIfDue();
}

void ScanStore::writeScanCacheIfDue()
{
    // Only a list that may stand as the scan cache is written back. Each of
    // these ends calls again: an availability pass running for this list (it
    // brings the ids and figures), a rebuild of the visible list (it selects a
    // message, whose preview is read next), preview reads, a write running.
    // So the changes that follow a scan share one write of a hundred megabytes.
    if (!m_scanCacheWritePending)
        return;
    if (!m_messagesAreCacheable) {
        m_scanCacheWritePending = false;
        return;
    }
    if (m_availabilityTokenInFlight == m_messagesToken || m_visibleRebuildScheduled
        || m_visibleMessagesRebuildTask.isRunning() || !m_refreshingPreviewIDs.isEmpty() || m_scanCacheSaveRunning)
        return;
    m_scanCacheWritePending = false;
    m_scanCacheSaveRunning = true;
    struct Write {
        QList<MailMessageRecord> messages;
        MailScanSummary summary;
        std::optional<QSet<QString>> ids;
        std::optional<QList<YearStat>> localYearStats;
        std::optional<QList<AccountYearStatGroup>> localAccountYearStats;
        QDateTime scannedAt;
        int token = 0;
        std::shared_ptr<std::atomic<int>> fileToken;
        quint64 ticket = 0;
    } write{m_messages, m_summary, std::nullopt, std::nullopt, std::nullopt, m_cacheLoadedAt.value_or(now()),
            m_messagesToken, m_scanCacheFileToken, ScanCacheGate::shared().ticket()};
    if (availabilityKnown()) {
        write.ids = m_locallyAvailableIDs;
        write.localYearStats = m_localYearStats;
        write.localAccountYearStats = m_accountYearStats;
    }
    StateJobs::start(
        m_jobs, nullptr, Tasks::utilityPool(),
        [write = std::move(write)](StateJobs::JobContext&) {
            ScanCacheGate::shared().write(write.ticket, [&] {
                try {
                    // The file holds this very list with its ids: only the
                    // home snapshot's figures are new.
                    if (write.ids && write.fileToken->load() == write.token) {
                        MailHomeSnapshotStore::save(MailHomeSnapshotStore::snapshotOf(
                            write.scannedAt, write.summary, *write.localYearStats, *write.localAccountYearStats));
                        return;
                    }
                    MailScanCacheStore::save(write.messages, write.summary, write.ids, write.localYearStats,
                                             write.localAccountYearStats);
                    if (write.ids)
                        write.fileToken->store(write.token);
                } catch (const std::exception& error) {
                    qWarning("[Tarnwick][state] scan cache not saved: %s", error.what());
                }
            });
        },
        [this]() {
            m_scanCacheSaveRunning = false;
            emit previewCacheSaved();
            writeScanCacheIfDue();
        });
}
