// Body previews on demand: the scan leaves every record with the loading
// placeholder, and a message's preview is read from its files in the
// background, stored in place and written back with the scan cache.
#include "state/scan/ScanPreviewStore.h"

#include "state/scan/ScanAvailabilityStore.h"
#include "state/scan/ScanListStore.h"
#include "state/scan/ScanRunStore.h"

#include "mailstore/BodyPreviews.h"
#include "platform/Tasks.h"

#include <QFileInfo>
#include <QtDebug>

ScanPreviewStore::ScanPreviewStore(QObject* parent)
    : QObject(parent)
{
}

// Running jobs are asked to stop and never waited for.
ScanPreviewStore::~ScanPreviewStore() = default;

void ScanPreviewStore::refreshPreviewIfNeeded(const QString& messageID)
{
    // Not while a scan runs: its list is replaced at the end.
    if (m_parts.run->state().isScanning() || m_refreshingPreviewIDs.contains(messageID))
        return;
    const ScanListStore& list = *m_parts.list;
    const auto position = list.positionsByID().constFind(messageID);
    if (position == list.positionsByID().cend())
        return;
    const MailMessageRecord& record = list.messages().at(*position);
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
            m_parts.run->writeScanCacheIfDue();
        });
}

std::optional<QString> ScanPreviewStore::readPreview(const QStringList& files)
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

void ScanPreviewStore::applyPreviewPrefetch(int generation, PreviewPrefetch fetched)
{
    if (generation != m_previewPrefetchGeneration || !m_previewPrefetch)
        return;
    const bool found = fetched.text && *fetched.text;
    // While the pass runs it holds the list, and storing would copy the
    // list: the preview is stored as the pass is applied, unless asked for.
    const bool passRunning = m_parts.availability->availabilityPassRunning();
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
    m_parts.run->writeScanCacheIfDue();
}

void ScanPreviewStore::storePrefetchedPreview()
{
    if (!m_previewPrefetch || !m_previewPrefetch->text || !*m_previewPrefetch->text || m_previewPrefetch->awaited)
        return;
    const PreviewPrefetch fetched = *std::exchange(m_previewPrefetch, std::nullopt);
    storeRefreshedPreview(fetched.id, **fetched.text);
}

void ScanPreviewStore::dropPreviewPrefetch()
{
    ++m_previewPrefetchGeneration;
    // A request waiting for it is let go: the new list asks for its own.
    if (m_previewPrefetch && m_previewPrefetch->awaited)
        m_refreshingPreviewIDs.remove(m_previewPrefetch->id);
    m_previewPrefetch.reset();
}

void ScanPreviewStore::storeRefreshedPreview(const QString& id, const QString& preview)
{
    ScanListStore& list = *m_parts.list;
    const auto position = list.positionsByID().constFind(id);
    if (position == list.positionsByID().cend() || list.messages().at(*position).id != id)
        return;
    const qsizetype at = *position;
    // Whoever shares the list lets go of it for the write, so one record is
    // replaced instead of the whole list being copied.
    emit previewAboutToBeStored();
    list.replacePreview(id, preview);
    emit previewStored(at);
    // Written by the preview job's end, once every preview read is in.
    m_parts.run->noteScanCacheWriteDue();
}

void ScanPreviewStore::prefetchFirstPreview()
{
    dropPreviewPrefetch();
    // A year filter needs the years only the pass works out.
    const ScanListStore& list = *m_parts.list;
    const QSet<QString>* scanTested = m_parts.availability->scanTestedLocalIDs(list.messagesToken());
    if (!scanTested || !list.filterYears().isEmpty() || list.onlyBeforeCutoff())
        return;
    m_previewPrefetch.emplace();
    const int generation = m_previewPrefetchGeneration;
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [firstListed = list.firstListedSearch(*scanTested), generation](StateJobs::JobContext& job) {
            PreviewPrefetch fetched;
            const Tasks::Stoppable<std::optional<MailMessageRecord>> first = firstListed(job.control());
            if (first.wasStopped() || !*first)
                return fetched;
            if (!MailDataScanner::previewLooksCorrupt((*first)->preview))
                return fetched;
            // Known before it is read, so the selection's request waits for this read.
            job.post<ScanPreviewStore>([generation, id = (*first)->id](ScanPreviewStore* self) {
                if (generation == self->m_previewPrefetchGeneration && self->m_previewPrefetch)
                    self->m_previewPrefetch->id = id;
            });
            fetched.id = (*first)->id;
            fetched.text = readPreview((*first)->allMessageFileURLs());
            return fetched;
        },
        [this, generation](PreviewPrefetch fetched) { applyPreviewPrefetch(generation, std::move(fetched)); });
}
