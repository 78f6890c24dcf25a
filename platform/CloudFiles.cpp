/*
 * Answers whether a file's content is on the disk and waits, by polling, for a cloud drive to
 * bring it. Questions about status go through one process-wide layer, which a mutex guards and
 * setCloudFiles can swap; existence is asked of the file system directly. ensureLocal ties these
 * together: it checks, requests a download once, then sleeps and checks again until an outcome is
 * settled.
 */
#include "platform/CloudFiles.h"

#include <QFileInfo>

#include <condition_variable>
#include <mutex>

namespace Platform {

namespace {

// No cloud drive reports a downloading status here: a file is local when it exists.
class LocalCloudFiles final : public CloudFiles {
public:
    Status status(const QString&) override { return Status::none; }
    bool requestDownload(const QString&) override { return false; }
};

std::mutex cloudMutex;
std::shared_ptr<CloudFiles>& current()
{
    static std::shared_ptr<CloudFiles> instance = std::make_shared<LocalCloudFiles>();
    return instance;
}

// Hands out a shared copy, so a layer replaced while a caller is still using it lives until that
// call ends. The lock covers the copy, not the call made on the layer.
std::shared_ptr<CloudFiles> layer()
{
    std::lock_guard lock(cloudMutex);
    return current();
}

bool exists(const QString& path)
{
    // A link counts as present as a link: QFileInfo::exists follows it.
    QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Sleeps one interval, or less when a stop is requested meanwhile.
bool sleepUnlessStopped(std::chrono::milliseconds interval, const Tasks::Control& control)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Nothing notifies this local condition and its predicate stays false, so the wait ends by
    // timeout or through the stop token.
    std::stop_token token = control.stop;
    (void)wake.wait_for(lock, token, interval, [] { return false; });
    return !control.stopRequested();
}

} // namespace

bool CloudFiles::hasCloudDrive() const
{
#ifdef Q_OS_MACOS
    return true;
#else
    return false;
#endif
}

void setCloudFiles(std::unique_ptr<CloudFiles> replacement)
{
    std::lock_guard lock(cloudMutex);
    if (replacement)
        current() = std::shared_ptr<CloudFiles>(std::move(replacement));
    else
        current() = std::make_shared<LocalCloudFiles>();
}

namespace CloudFile {

QString placeholderPath(const QString& path)
{
    const QFileInfo info(path);
    // "/a/b.txt" gives "/a/.b.txt.icloud".
    return info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".icloud");
}

bool hasCloudDrive()
{
    return layer()->hasCloudDrive();
}

bool isAvailable(const QString& path, bool acceptDownloaded)
{
    if (!exists(path))
        return false;
    switch (layer()->status(path)) {
    case CloudFiles::Status::none:
    case CloudFiles::Status::current:
        return true;
    case CloudFiles::Status::downloaded:
        return acceptDownloaded;
    case CloudFiles::Status::notDownloaded:
        return false;
    }
    return true;
}

bool isGone(const QString& path)
{
    return !exists(path) && !exists(placeholderPath(path));
}

Outcome ensureLocal(const QString& path, bool acceptDownloaded, const Tasks::Control& control, Poll poll)
{
    if (isAvailable(path, acceptDownloaded))
        return Outcome::available;
    if (isGone(path))
        return Outcome::missing;
    (void)layer()->requestDownload(path);
    // A refused request is polled for all the same. With the default Poll, 400 sleeps of 300 ms
    // give up after about 120 seconds.
    for (int i = 0; i < poll.limit; ++i) {
        if (control.stopRequested() || !sleepUnlessStopped(poll.interval, control))
            return Outcome::stopped;
        if (isAvailable(path, acceptDownloaded))
            return Outcome::available;
        if (isGone(path))
            return Outcome::missing;
    }
    return Outcome::unavailable;
}

} // namespace CloudFile

} // namespace Platform
