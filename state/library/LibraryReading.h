#pragma once

#include "records/CorvaneModels.h"
#include "state/StateJobs.h"
#include "state/library/ArchivedAttachmentExtractor.h"
#include "state/library/BodyTextSegmentation.h"

#include <QObject>
#include <QVariant>

#include <functional>

class LibraryStore;

// Reading one archived message: its body text split for the preview, its
// attachments made into files, and their thumbnails. The body comes from the
// library store (the search database, else the worker); the splitting, the
// extraction and the thumbnails run on the application's pools and answer on
// the GUI thread. An answer is delivered whatever the caller has moved on to:
// the caller compares it with what it asked for last. GUI thread only.
class LibraryReading final : public QObject {
    Q_OBJECT

public:
    explicit LibraryReading(LibraryStore& library, QObject* parent = nullptr);
    ~LibraryReading() override;

    void loadPreview(const ArchivedEmailRecord& record, const QString& archiveRootPath,
                     std::function<void(BodyTextSegmentation::PreviewText)> done);

    // The preview's segments of a split text as shown (while searching, with
    // the quoted history unfolded, with its recipients unfolded), cut on the
    // user pool: folding and cutting a long quoted history takes tens of
    // milliseconds.
    void cutSegments(BodyTextSegmentation::PreviewText text, bool searching, bool quotedExpanded,
                     bool quotedRecipientsExpanded, std::function<void(QList<BodyTextSegmentation::Segment>)> done);

    void prepareAttachment(const ArchivedAttachmentExtractor::Request& request,
                           std::function<void(ArchivedAttachmentExtractor::Prepared)> done);

    // Makes a small picture of a file off the GUI thread with the maker the
    // window gives (the state itself draws nothing); an empty value when there
    // is no maker or no picture.
    using ThumbnailMaker = std::function<QVariant(const QString& path)>;
    static void setThumbnailMaker(ThumbnailMaker maker);
    void makeThumbnail(const QString& path, std::function<void(QVariant)> done);

    // A copy of a prepared file as plain text (".txt" beside it, 0600), for a
    // launcher or script the user wants to look at; none when it cannot be made.
    static std::optional<QString> plainTextCopy(const QString& preparedPath);
    // The first bytes of a prepared file, to tell a program from a document.
    static QByteArray head(const QString& preparedPath);

    // Clears the attachment cache's day-old files once per process, in the background.
    void clearStaleAttachmentsOnce();

    int runningJobCount() const { return m_jobs.runningCount(); }

private:
    StateJobs::JobHost m_jobs{this};
    LibraryStore& m_library;
};
