#include "archive/MailEmailArchiverWrites.h"

#include "platform/Localization.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>
#include <unistd.h>

namespace MailEmailArchiver {
namespace {

// Shared between a waiting writePOSIX and its background write; the waiter
// may give up and return while the write still runs, so neither side owns it.
struct WriteBox {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    std::optional<ArchiveError> error;
};

// A background thread that performs one write at a time. Idle writers are
// kept for the next write, since starting a thread per copy costs more than
// the copy on a busy machine; a writer whose caller gave up on it ends once
// its stalled write returns.
class BackgroundWriter {
public:
    struct Job {
        QByteArray data;
        QString path;
        std::shared_ptr<WriteBox> box;
    };

    static std::shared_ptr<BackgroundWriter> start()
    {
        auto writer = std::make_shared<BackgroundWriter>();
        std::thread([writer] { writer->serve(); }).detach();
        return writer;
    }

    void submit(Job job)
    {
        std::lock_guard lock(m_mutex);
        m_job = std::move(job);
        m_wake.notify_one();
    }

private:
    void serve()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_job.has_value(); });
                job = std::move(*m_job);
                m_job.reset();
            }
            std::optional<ArchiveError> error;
            try {
                writePOSIXBlocking(job.data, job.path);
            } catch (const ArchiveError& thrown) {
                error = thrown;
            }
            std::lock_guard lock(job.box->mutex);
            job.box->error = error;
            job.box->done = true;
            job.box->finished.notify_one();
            if (job.box->abandoned)
                return;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Job> m_job;
};

std::mutex idleWritersMutex;
std::vector<std::shared_ptr<BackgroundWriter>> idleWriters;

std::shared_ptr<BackgroundWriter> takeWriter()
{
    {
        std::lock_guard lock(idleWritersMutex);
        if (!idleWriters.empty()) {
            std::shared_ptr<BackgroundWriter> writer = std::move(idleWriters.back());
            idleWriters.pop_back();
            return writer;
        }
    }
    return BackgroundWriter::start();
}

void returnWriter(std::shared_ptr<BackgroundWriter> writer)
{
    std::lock_guard lock(idleWritersMutex);
    idleWriters.push_back(std::move(writer));
}

// fsync on macOS only reaches the drive's cache; F_FULLFSYNC reaches the media.
int flushToStorage(int descriptor)
{
#ifdef F_FULLFSYNC
    if (::fcntl(descriptor, F_FULLFSYNC) == 0)
        return 0;
#endif
    return ::fsync(descriptor);
}

// Reads that must come from the device, not from pages the write left behind.
void bypassCache(int descriptor)
{
#ifdef F_NOCACHE
    (void)::fcntl(descriptor, F_NOCACHE, 1);
#elif defined(POSIX_FADV_DONTNEED)
    // After the fsync the file's pages are clean, so this drops them and the
    // read that follows goes to the device.
    (void)::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
#else
    (void)descriptor;
#endif
}

} // namespace

ArchiveError::ArchiveError(Case errorCase)
    : m_case(errorCase)
    , m_what(description().toStdString())
{
}

QString ArchiveError::description() const
{
    switch (m_case) {
    case Case::writeVerificationFailed:
        return L("写入后从磁盘校验内容不一致（数据未真正落盘）");
    case Case::writeFailed:
        return L("写入文件失败");
    case Case::writeTimedOut:
        return L("写入超时（目标位置无响应，可能是 iCloud/云盘离线或正在下载占位符），已跳过该邮件。建议改用本地位置。");
    }
    return {};
}

ArchiveLocationError::ArchiveLocationError(QString description)
    : m_description(std::move(description))
    , m_what(m_description.toStdString())
{
}

void writePOSIXBlocking(const QByteArray& data, const QString& path)
{
    const QByteArray nativePath = QFile::encodeName(path);
    if (nativePath.isEmpty())
        throw ArchiveError(ArchiveError::Case::writeFailed);
    const int descriptor = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0)
        throw ArchiveError(ArchiveError::Case::writeFailed);
    bool failed = false;
    qsizetype offset = 0;
    while (offset < data.size()) {
        const ssize_t written = ::write(descriptor, data.constData() + offset, size_t(data.size() - offset));
        if (written <= 0) {
            failed = true;
            break;
        }
        offset += written;
    }
    if (!failed && flushToStorage(descriptor) != 0)
        failed = true;
    ::close(descriptor);
    if (failed)
        throw ArchiveError(ArchiveError::Case::writeFailed);
}

void writePOSIX(const QByteArray& data, const QString& path, std::chrono::milliseconds timeout)
{
    std::shared_ptr<BackgroundWriter> writer;
    try {
        writer = takeWriter();
    } catch (const std::system_error&) {
        // No thread to spare: write on this one rather than lose the copy.
        writePOSIXBlocking(data, path);
        return;
    }
    auto box = std::make_shared<WriteBox>();
    writer->submit({data, path, box});

    std::unique_lock lock(box->mutex);
    if (!box->finished.wait_for(lock, timeout, [&] { return box->done; })) {
        box->abandoned = true;
        throw ArchiveError(ArchiveError::Case::writeTimedOut);
    }
    lock.unlock();
    returnWriter(std::move(writer));
    if (box->error)
        throw *box->error;
}

bool verifyOnDisk(const QByteArray& expected, const QString& path)
{
    const QByteArray nativePath = QFile::encodeName(path);
    if (nativePath.isEmpty())
        return false;
    const int descriptor = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    bypassCache(descriptor);
    QByteArray buffer(expected.size(), '\0');
    qsizetype filled = 0;
    while (filled < buffer.size()) {
        const ssize_t got = ::read(descriptor, buffer.data() + filled, size_t(buffer.size() - filled));
        if (got < 0) {
            filled = -1;
            break;
        }
        if (got == 0)
            break;
        filled += got;
    }
    ::close(descriptor);
    return filled == expected.size() && buffer == expected;
}

void syncDirectories(const QSet<QString>& folderPaths)
{
    for (const QString& folder : folderPaths) {
        const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        (void)flushToStorage(descriptor);
        ::close(descriptor);
    }
}

void createFolder(const QString& path)
{
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
        throw ArchiveLocationError(L("无法创建文件夹“%@”。", path));
}

} // namespace MailEmailArchiver
