#include "archive/MailEmailArchiverWrites.h"

#include "platform/Localization.h"
#include "platform/SystemErrors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>
#include <unistd.h>

namespace MailEmailArchiver {
namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// Shared between the owner of a BackgroundWrite and the thread doing it; the
// owner may give up and go while the write still runs, so neither side owns it.
struct BackgroundWrite::Box {
    QByteArray data;
    QString path;
    bool verify = false;
    PathHook beforeReadBack;
    Clock::time_point deadline;

    std::mutex mutex;
    std::condition_variable changed;
    bool written = false;
    Clock::time_point writtenAt;
    std::optional<ArchiveError> error;
    bool verified = false;
    QByteArray digest;
    bool done = false;
    bool abandoned = false;
};

// A background thread that performs one write at a time. Idle writers are
// kept for the next write, since starting a thread per copy costs more than
// the copy on a busy machine; a writer whose owner gave up on it ends once
// its stalled write returns.
class BackgroundWrite::Writer {
public:
    static std::shared_ptr<Writer> start()
    {
        auto writer = std::make_shared<Writer>();
        std::thread([writer] { writer->serve(); }).detach();
        return writer;
    }

    void submit(std::shared_ptr<Box> box)
    {
        std::lock_guard lock(m_mutex);
        m_job = std::move(box);
        m_wake.notify_one();
    }

private:
    void serve()
    {
        for (;;) {
            std::shared_ptr<Box> box;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_job != nullptr; });
                box = std::move(m_job);
            }
            if (!perform(*box))
                return;
        }
    }

    // False when the owner gave up on the job: the thread then ends.
    static bool perform(Box& box)
    {
        std::optional<ArchiveError> error;
        try {
            writePOSIXBlocking(box.data, box.path);
        } catch (const ArchiveError& thrown) {
            error = thrown;
        }
        bool verify = false;
        {
            std::lock_guard lock(box.mutex);
            box.written = true;
            box.writtenAt = Clock::now();
            box.error = error;
            box.changed.notify_all();
            if (box.abandoned)
                return false;
            verify = box.verify && !error;
        }
        if (verify && box.beforeReadBack)
            box.beforeReadBack(box.path);
        const bool verified = verify && verifyOnDisk(box.data, box.path);
        QByteArray digest = verified ? copyDigest(box.data) : QByteArray();
        std::lock_guard lock(box.mutex);
        box.verified = verified;
        box.digest = std::move(digest);
        box.done = true;
        box.changed.notify_all();
        return !box.abandoned;
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<Box> m_job;
};

namespace {

std::mutex idleWritersMutex;
std::vector<std::shared_ptr<BackgroundWrite::Writer>> idleWriters;

std::shared_ptr<BackgroundWrite::Writer> takeWriter()
{
    {
        std::lock_guard lock(idleWritersMutex);
        if (!idleWriters.empty()) {
            std::shared_ptr<BackgroundWrite::Writer> writer = std::move(idleWriters.back());
            idleWriters.pop_back();
            return writer;
        }
    }
    return BackgroundWrite::Writer::start();
}

void returnWriter(std::shared_ptr<BackgroundWrite::Writer> writer)
{
    if (!writer)
        return;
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
    // Never through a link: it could lead onto another copy or out of the
    // location, whatever was checked before the write began.
    const int descriptor = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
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

BackgroundWrite::BackgroundWrite(QByteArray data, QString path, std::chrono::milliseconds timeout, bool verify,
                                 PathHook beforeReadBack)
    : m_box(std::make_shared<Box>())
{
    m_box->data = std::move(data);
    m_box->path = std::move(path);
    m_box->verify = verify;
    m_box->beforeReadBack = std::move(beforeReadBack);
    m_box->deadline = Clock::now() + timeout;
    try {
        m_writer = takeWriter();
    } catch (const std::system_error&) {
        // No thread to spare: write on this one rather than lose the copy.
        try {
            writePOSIXBlocking(m_box->data, m_box->path);
        } catch (const ArchiveError& error) {
            m_box->error = error;
        }
        m_box->written = true;
        m_box->writtenAt = Clock::now();
        const bool readBack = verify && !m_box->error;
        if (readBack && m_box->beforeReadBack)
            m_box->beforeReadBack(m_box->path);
        m_box->verified = readBack && verifyOnDisk(m_box->data, m_box->path);
        if (m_box->verified)
            m_box->digest = copyDigest(m_box->data);
        m_box->done = true;
        return;
    }
    m_writer->submit(m_box);
}

BackgroundWrite::~BackgroundWrite()
{
    if (m_box)
        abandon();
}

bool BackgroundWrite::finished() const
{
    std::lock_guard lock(m_box->mutex);
    return m_box->done;
}

void BackgroundWrite::abandon()
{
    std::unique_lock lock(m_box->mutex);
    m_box->abandoned = true;
    // A writer that is done waits for its next job; one still busy ends by
    // itself when it sees the job abandoned.
    const bool idle = m_box->done;
    lock.unlock();
    if (idle)
        returnWriter(std::move(m_writer));
    m_writer.reset();
    m_box.reset();
}

void BackgroundWrite::release()
{
    returnWriter(std::move(m_writer));
    m_box.reset();
}

void BackgroundWrite::awaitWrite()
{
    std::unique_lock lock(m_box->mutex);
    // A write that finished only after its deadline timed out all the same,
    // however late its owner looks.
    const bool inTime = m_box->changed.wait_until(lock, m_box->deadline, [&] { return m_box->written; })
                        && m_box->writtenAt <= m_box->deadline;
    if (!inTime) {
        lock.unlock();
        abandon();
        throw ArchiveError(ArchiveError::Case::writeTimedOut);
    }
    if (m_box->error || !m_box->verify) {
        // Nothing follows the write: the writer is done at once.
        m_box->changed.wait(lock, [&] { return m_box->done; });
        const std::optional<ArchiveError> error = m_box->error;
        lock.unlock();
        release();
        if (error)
            throw *error;
    }
}

bool BackgroundWrite::awaitVerify(QByteArray* digest)
{
    std::unique_lock lock(m_box->mutex);
    m_box->changed.wait(lock, [&] { return m_box->done; });
    const bool verified = m_box->verified;
    if (digest)
        *digest = m_box->digest;
    lock.unlock();
    release();
    return verified;
}

void writePOSIX(const QByteArray& data, const QString& path, std::chrono::milliseconds timeout)
{
    BackgroundWrite(data, path, timeout, false).awaitWrite();
}

QByteArray copyDigest(const QByteArray& data)
{
    return CopyDigest::of(data);
}

bool verifyOnDisk(const QByteArray& expected, const QString& path)
{
    const QByteArray nativePath = QFile::encodeName(path);
    if (nativePath.isEmpty())
        return false;
    const int descriptor = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return false;
    bypassCache(descriptor);
    // Compared a piece at a time: a buffer as large as the copy would double
    // what a large message needs, and failing to get one on the writer's
    // thread would end the whole process instead of failing one message.
    constexpr qsizetype pieceSize = qsizetype(1) << 20;
    const std::unique_ptr<char[]> piece(new (std::nothrow) char[pieceSize]);
    bool same = piece != nullptr;
    qsizetype checked = 0;
    while (same && checked < expected.size()) {
        const size_t want = size_t(std::min(pieceSize, expected.size() - checked));
        const ssize_t got = ::read(descriptor, piece.get(), want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        same = std::memcmp(piece.get(), expected.constData() + checked, size_t(got)) == 0;
        checked += got;
    }
    ::close(descriptor);
    return same && checked == expected.size();
}

QStringList syncDirectories(const QSet<QString>& folderPaths)
{
    QStringList skipped;
    for (const QString& folder : folderPaths) {
        // Only a folder: opening a FIFO left at a folder's name would wait for
        // a writer that never comes.
        const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) {
            skipped.append(folder);
            continue;
        }
        if (flushToStorage(descriptor) != 0)
            skipped.append(folder);
        ::close(descriptor);
    }
    return skipped;
}

void createFolder(const QString& path)
{
    if (const int failure = Platform::makeFolders(path))
        throw ArchiveLocationError(Platform::withSystemReason(L("无法创建文件夹“%@”。", path), failure));
}

} // namespace MailEmailArchiver
