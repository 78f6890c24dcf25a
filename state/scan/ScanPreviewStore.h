#pragma once

#include "records/CorvaneModels.h"
#include "state/ScannedList.h"
#include "state/StateJobs.h"
#include "state/scan/ScanSideValues.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Body previews on demand: the scan leaves every record with the loading
// placeholder, and a listed message's preview is read from its files on the
// utility pool, once at a time per message, and kept here beside the list,
// keyed by message id: the list itself is never written, so whoever shares it
// keeps sharing it. The previews are written back with the scan cache (one
// write for the previews stored while a write runs), and go with the list
// they were read for. After a scan the preview of the message the list will
// select is read beside the availability pass. The list and whether a scan
// runs are handed over by ScanStore. GUI thread only.
class ScanPreviewStore final : public QObject {
    Q_OBJECT

public:
    explicit ScanPreviewStore(QObject* parent = nullptr);
    ~ScanPreviewStore() override;
    int runningJobCount() const { return m_jobs.runningCount(); }

    // Reads the preview of a listed message whose preview is the placeholder
    // (or looks damaged). Not while a scan runs: its list is replaced at the end.
    void refreshPreviewIfNeeded(const QString& messageID);
    // The previews read for the list, by message id, and how many were stored since the list came.
    const QHash<QString, QString>& previews() const { return m_previews; }
    int previewsStored() const { return m_previewsStored; }
    // The record's preview: the one read for it, else the list's own.
    const QString& previewOf(const MailMessageRecord& record) const;
    // A preview read for a listed message, kept beside the list (false: the id is not listed).
    bool storePreview(const QString& id, const QString& preview);
    // Previews are being read: a scan cache write waits for them.
    bool readingPreviews() const { return !m_refreshingPreviewIDs.isEmpty(); }
    static std::optional<QString> readPreview(const QStringList& files);

    // ---- inputs from the rest of the scan side
    // Reads and stores the preview of the message the list will select after
    // the scan's availability pass, while the pass runs: the scan's own local
    // ids are the pass's, so the list is known before the pass ends.
    // `firstListed` finds that message (empty: it cannot be known yet).
    void prefetchFirstPreview(FirstListedSearch firstListed);
    // A new list: the previews read and a prefetched one belong to the old one.
    void followList(const ScannedListHandOff& handOff);
    // A scan runs: its list is replaced at its end, so nothing is read for it.
    void setScanning(bool scanning) { m_scanning = scanning; }

signals:
    // The preview of `id` was read and is kept beside the list. Named as
    // every change signal is: the pages that show a message follow those.
    void previewsChanged(const QString& id);
    // A preview read has ended, whatever it found: a scan cache write may wait for it.
    void previewReadEnded();

private:
    struct PreviewPrefetch;
    void applyPreviewPrefetch(int generation, PreviewPrefetch fetched);
    void dropPreviewPrefetch();

    // The job host comes first so that it is torn down after every slot.
    StateJobs::JobHost m_jobs {this};

    SharedScannedList m_list = ScannedLists::empty();
    bool m_scanning = false;

    QHash<QString, QString> m_previews;
    int m_previewsStored = 0;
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
