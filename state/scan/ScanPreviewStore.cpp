// Body previews on demand: the scan leaves every record with the loading
// placeholder, and a message's preview is read from its files in the
// background, kept beside the list and written back with the scan cache.
#include "state/scan/ScanPreviewStore.h"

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
    if (m_scanning || m_refreshingPreviewIDs.contains(messageID))
        return;
    const auto position = m_list->positionsByID.constFind(messageID);
    if (position == m_list->positionsByID.cend())
        return;
    const MailMessageRecord& record = m_list->messages.at(*position);
    if (!MailDataScanner::previewLooksCorrupt(previewOf(record)))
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
                storePreview(messageID, *preview);
            emit previewReadEnded();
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
    if (fetched.id.isEmpty() || (!m_previewPrefetch->awaited && !found)) {
        // None to read, or none found: kept for the selection's request, which then reads nothing.
        if (fetched.id.isEmpty()) {
            m_previewPrefetch.reset();
        } else {
            m_previewPrefetch->id = fetched.id;
            m_previewPrefetch->text = std::move(fetched.text);
        }
        return;
    }
    // Stored now, while the pass runs: the list shown after the pass has it
    // beside it, and storing shares the list instead of writing into it.
    const bool awaited = m_previewPrefetch->awaited;
    m_previewPrefetch.reset();
    if (awaited)
        m_refreshingPreviewIDs.remove(fetched.id);
    if (found)
        storePreview(fetched.id, **fetched.text);
    emit previewReadEnded();
}

void ScanPreviewStore::dropPreviewPrefetch()
{
    ++m_previewPrefetchGeneration;
    // A request waiting for it is let go: the new list asks for its own.
    if (m_previewPrefetch && m_previewPrefetch->awaited)
        m_refreshingPreviewIDs.remove(m_previewPrefetch->id);
    m_previewPrefetch.reset();
}

void ScanPreviewStore::followList(const ScannedListHandOff& handOff)
{
    m_list = handOff.list;
    dropPreviewPrefetch();
    m_previews.clear();
    m_previewsStored = 0;
}

const QString& ScanPreviewStore::previewOf(const MailMessageRecord& record) const
{
    const auto read = m_previews.constFind(record.id);
    return read == m_previews.cend() ? record.preview : *read;
}

bool ScanPreviewStore::storePreview(const QString& id, const QString& preview)
{
    if (!m_list->positionsByID.contains(id))
        return false;
    m_previews.insert(id, preview);
    ++m_previewsStored;
    // Also a scan cache write due, made by the preview job's end once every preview read is in.
    emit previewsChanged(id);
    return true;
}

void ScanPreviewStore::prefetchFirstPreview(FirstListedSearch firstListed)
{
    dropPreviewPrefetch();
    if (!firstListed)
        return;
    m_previewPrefetch.emplace();
    const int generation = m_previewPrefetchGeneration;
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [firstListed = std::move(firstListed), generation](StateJobs::JobContext& job) {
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
