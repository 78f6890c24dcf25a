// The scan run's own values and the scan cache written back.
#include "state/scan/ScanRunStore.h"

#include "platform/Tasks.h"
#include "records/CorvaneStores.h"
#include "state/ScanCacheGate.h"

#include <QtDebug>

#include <utility>

ScanRunStore::ScanRunStore(Setup setup, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup))
{
}

// Running jobs are asked to stop and never waited for.
ScanRunStore::~ScanRunStore() = default;

QDateTime ScanRunStore::now() const
{
    return m_setup.now ? m_setup.now().toUTC() : QDateTime::currentDateTimeUtc();
}

qint64 ScanRunStore::scanCacheKey(quint64 listVersion, int previewsStored)
{
    return (qint64(listVersion) << 32) | qint64(quint32(previewsStored));
}

void ScanRunStore::noteScanCacheFileHolds(quint64 listVersion)
{
    m_scanCacheFileKey->store(scanCacheKey(listVersion, 0));
}

bool ScanRunStore::canApplyRestoredScan() const
{
    return m_list->messages.isEmpty() && !m_state.isScanning();
}

void ScanRunStore::saveScanCache()
{
    m_scanCacheWritePending = true;
    writeScanCacheIfDue();
}

void ScanRunStore::writeScanCacheIfDue()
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
    if ((m_scanCacheSource.workUnderWay && m_scanCacheSource.workUnderWay()) || m_scanCacheSaveRunning
        || m_indexCountsAwaited == IndexCountsAwaited::afterScan)
        return;
    m_scanCacheWritePending = false;
    m_scanCacheSaveRunning = true;
    ScanCacheContent content = m_scanCacheSource.content ? m_scanCacheSource.content() : ScanCacheContent();
    struct Write {
        SharedScannedList list;
        // The previews read beside the list, written into the file's records.
        QHash<QString, QString> previews;
        MailScanSummary summary;
        std::optional<QSet<QString>> ids;
        std::optional<QList<YearStat>> localYearStats;
        std::optional<QList<AccountYearStatGroup>> localAccountYearStats;
        QDateTime scannedAt;
        qint64 key = 0;
        std::shared_ptr<std::atomic<qint64>> fileKey;
        quint64 ticket = 0;
    } write {m_list,
             std::move(content.previews),
             m_summary,
             std::move(content.localIDs),
             std::move(content.localYearStats),
             std::move(content.localAccountYearStats),
             m_cacheLoadedAt.value_or(now()),
             scanCacheKey(m_list->version, content.previewsStored),
             m_scanCacheFileKey,
             ScanCacheGate::shared().ticket()};
    // What became of the write, for the window: none where a newer write
    // took its place.
    struct Outcome {
        bool saved = false;
        std::optional<QString> failure;
    };
    auto outcome = std::make_shared<Outcome>();
    StateJobs::start(
        m_jobs, nullptr, Tasks::utilityPool(),
        [write = std::move(write), outcome](StateJobs::JobContext&) {
            ScanCacheGate::shared().write(write.ticket, [&] {
                try {
                    // The file holds this very list with its ids and
                    // previews: only the home snapshot's figures are new.
                    if (write.ids && write.fileKey->load() == write.key) {
                        MailHomeSnapshotStore::save(MailHomeSnapshotStore::snapshotOf(
                            write.scannedAt, write.summary, *write.localYearStats, *write.localAccountYearStats));
                        return;
                    }
                    MailScanCacheStore::save(write.list->messages, write.summary, write.ids, write.localYearStats,
                                             write.localAccountYearStats, write.previews);
                    outcome->saved = true;
                    if (write.ids)
                        write.fileKey->store(write.key);
                } catch (const CacheStoreError& error) {
                    qWarning("[Tarnwick][state] scan cache not saved: %s", error.what());
                    outcome->failure = error.description();
                } catch (const std::exception& error) {
                    qWarning("[Tarnwick][state] scan cache not saved: %s", error.what());
                    outcome->failure = QString();
                }
            });
        },
        [this, outcome, version = m_list->version]() {
            // Only of the list still shown: one written for a list since
            // replaced says nothing of this one.
            if (version == m_list->version) {
                if (outcome->failure)
                    setScanResultNotSaved(ScanResultNotSaved {*outcome->failure, true});
                else if (outcome->saved)
                    setScanResultNotSaved(std::nullopt);
            }
            m_scanCacheSaveRunning = false;
            emit previewCacheSaved();
            writeScanCacheIfDue();
        });
}
