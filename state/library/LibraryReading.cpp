/*
 * Reads one archived message in steps, sending slow work to a pool through m_jobs and handing each
 * result to the caller's callback. The split text that loadPreview delivers is what cutSegments
 * later takes, so folding can change without fetching the body again. The thumbnail maker is
 * shared by every instance in the process and has to be set before makeThumbnail can give a
 * picture. Unlike the job-based methods, head and plainTextCopy do their file work directly on the
 * calling thread.
 */
#include "state/library/LibraryReading.h"

#include "platform/Tasks.h"
#include "state/library/LibraryStore.h"

#include <QFile>
#include <QPointer>

#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex makerMutex;
// Callers hold makerMutex while they use the returned reference.
LibraryReading::ThumbnailMaker& maker()
{
    static LibraryReading::ThumbnailMaker instance;
    return instance;
}

} // namespace

LibraryReading::LibraryReading(LibraryStore& library, QObject* parent)
    : QObject(parent)
    , m_library(library)
{
}

LibraryReading::~LibraryReading() = default;

void LibraryReading::loadPreview(const ArchivedEmailRecord& record, const QString& archiveRootPath,
                                 std::function<void(BodyTextSegmentation::PreviewText)> done)
{
    // The store may answer after this object is gone; the guarded pointer then drops the answer,
    // and done is never called.
    QPointer<LibraryReading> self(this);
    m_library.prepareIndexedBody(record, archiveRootPath, [self, done = std::move(done)](std::optional<QString> body) {
        if (!self)
            return;
        // A body of megabytes is split off the GUI thread.
        StateJobs::start(
            self->m_jobs, nullptr, Tasks::userPool(),
            [text = body.value_or(QString())](StateJobs::JobContext&) {
                // A body the store could not supply arrives here as an empty string, so done still
                // runs.
                return BodyTextSegmentation::splitForPreview(text);
            },
            [done](BodyTextSegmentation::PreviewText split) { done(std::move(split)); });
    });
}

void LibraryReading::cutSegments(BodyTextSegmentation::PreviewText text, bool searching, bool quotedExpanded,
                                 bool quotedRecipientsExpanded,
                                 std::function<void(QList<BodyTextSegmentation::Segment>)> done)
{
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [text = std::move(text), searching, quotedExpanded, quotedRecipientsExpanded](StateJobs::JobContext&) {
            return BodyTextSegmentation::previewSegments(text, searching, quotedExpanded, quotedRecipientsExpanded);
        },
        [done = std::move(done)](QList<BodyTextSegmentation::Segment> segments) { done(std::move(segments)); });
}

void LibraryReading::prepareAttachment(const ArchivedAttachmentExtractor::Request& request,
                                       std::function<void(ArchivedAttachmentExtractor::Prepared)> done)
{
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [request](StateJobs::JobContext& job) {
            return ArchivedAttachmentExtractor::preparedAttachment(request, job.control());
        },
        [done = std::move(done)](Tasks::Stoppable<ArchivedAttachmentExtractor::Prepared> prepared) {
            // A stopped extraction has no value to unwrap, so done is not called at all.
            if (!prepared.wasStopped())
                done(std::move(*prepared));
        });
}

void LibraryReading::setThumbnailMaker(ThumbnailMaker thumbnailMaker)
{
    std::lock_guard lock(makerMutex);
    maker() = std::move(thumbnailMaker);
}

void LibraryReading::makeThumbnail(const QString& path, std::function<void(QVariant)> done)
{
    ThumbnailMaker make;
    {
        // Copied under the lock and run outside it: a slow picture blocks no one, and replacing
        // the maker leaves jobs already started with the old one.
        std::lock_guard lock(makerMutex);
        make = maker();
    }
    if (!make) {
        // Without a maker the answer comes at once, before makeThumbnail returns.
        done({});
        return;
    }
    StateJobs::start(
        m_jobs, nullptr, Tasks::utilityPool(), [make, path](StateJobs::JobContext&) { return make(path); },
        [done = std::move(done)](QVariant image) { done(std::move(image)); });
}

QByteArray LibraryReading::head(const QString& preparedPath)
{
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, which gives
    // an empty result.
    const int fd = ::open(QFile::encodeName(preparedPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray bytes(512, Qt::Uninitialized);
    const ssize_t n = ::read(fd, bytes.data(), size_t(bytes.size()));
    ::close(fd);
    // The buffer starts uninitialized, so it is cut to what was read: 100 bytes for a 100-byte
    // file, none after an error.
    bytes.resize(n > 0 ? n : 0);
    return bytes;
}

std::optional<QString> LibraryReading::plainTextCopy(const QString& preparedPath)
{
    QFile source(preparedPath);
    if (!source.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A text view needs no more than the first few megabytes.
    const QByteArray bytes = source.read(8 * 1024 * 1024);
    const QString target = preparedPath + QStringLiteral(".txt");
    ::unlink(QFile::encodeName(target).constData());
    // With the old copy unlinked, O_EXCL insists on a new file, so nothing already at that name,
    // link or file, is written through.
    const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0)
        return std::nullopt;
    // A short write counts as failure; an empty source passes, since 0 equals 0.
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return target;
}

void LibraryReading::clearStaleAttachmentsOnce()
{
    // One flag serves all instances: after the first call, later ones start no job.
    static std::once_flag once;
    std::call_once(once, [this] {
        StateJobs::start(
            m_jobs, nullptr, Tasks::utilityPool(),
            [](StateJobs::JobContext&) {
                return ArchivedAttachmentExtractor::clearStaleFiles(QDateTime::currentDateTimeUtc());
            },
            [](int) { });
    });
}
