#pragma once

#include "state/StateJobs.h"
#include "state/scan/ScanParts.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Body previews on demand: the scan leaves every record with the loading
// placeholder, and a listed message's preview is read from its files on the
// utility pool, once at a time per message, stored in place in the list and
// written back with the scan cache (one write for the previews stored while a
// write runs). After a scan the preview of the message the list will select
// is read beside the availability pass. GUI thread only.
class ScanPreviewStore final : public QObject {
    Q_OBJECT

public:
    explicit ScanPreviewStore(QObject* parent = nullptr);
    ~ScanPreviewStore() override;
    void wire(const ScanParts& parts) { m_parts = parts; }
    int runningJobCount() const { return m_jobs.runningCount(); }

    // Reads the preview of a listed message whose preview is the placeholder
    // (or looks damaged). Not while a scan runs: its list is replaced at the end.
    void refreshPreviewIfNeeded(const QString& messageID);
    // Previews are being read: a scan cache write waits for them.
    bool readingPreviews() const { return !m_refreshingPreviewIDs.isEmpty(); }
    static std::optional<QString> readPreview(const QStringList& files);

    // ---- hand-offs
    // Reads and stores the preview of the message the list will select after
    // the scan's availability pass, while the pass runs: the scan's own local
    // ids are the pass's, so the list is known before the pass ends.
    void prefetchFirstPreview();
    // The pass no longer holds the list: a preview read beside it is stored now.
    void storePrefetchedPreview();
    // A new list: a prefetched preview no longer belongs to it.
    void dropPreviewPrefetch();

signals:
    // A preview is about to be written into the list: whoever shares the
    // list lets go of it now.
    void previewAboutToBeStored();
    // A preview was stored at `position` of the list (under a new token).
    void previewStored(qsizetype position);

private:
    struct PreviewPrefetch;
    void applyPreviewPrefetch(int generation, PreviewPrefetch fetched);
    void storeRefreshedPreview(const QString& id, const QString& preview);

    // The job host comes first so that it is torn down after every slot.
    StateJobs::JobHost m_jobs {this};
    ScanParts m_parts;

    QSet<QString> m_refreshingPreviewIDs;
    // The preview of the message the list will select once a scan's
    // availability pass is in, read beside the pass (prefetchFirstPreview):
    // until it is in, and when it found none.
    struct PreviewPrefetch {
        QString id; // empty until the read has picked its message
        std::optional<std::optional<QString>> text; // once read: the preview, or none found
        bool awaited = false; // a request for it waits in m_refreshingPreviewIDs
    };
    std::optional<PreviewPrefetch> m_previewPrefetch;
    int m_previewPrefetchGeneration = 0;
};
