#include "platform/LargeBuffers.h"

#include "platform/RegularFileRead.h"
#include "platform/Tasks.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <algorithm>
#include <utility>

#if defined(Q_OS_UNIX)
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace LargeBuffers {

namespace {

#if defined(Q_OS_UNIX)
// Advises the system on the pages of `page` bytes (a power of two) that lie
// wholly inside [data, data + bytes); nothing when there is none.
void adviseWholePages(const void* data, qsizetype bytes, std::uintptr_t page, int advice)
{
    if (!data || bytes <= 0 || page == 0 || (page & (page - 1)) != 0)
        return;
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(data) + std::uintptr_t(bytes)) & ~(page - 1);
    if (last > first)
        (void)::madvise(reinterpret_cast<void*>(first), last - first, advice);
}
#endif

std::atomic<FileCopy::StretchReadHook> stretchReadHook {nullptr};

// Large enough that the calls cost nothing beside the copying, small enough
// that a change is noticed while the file is still being read.
constexpr qint64 stretch = qint64(16) << 20;

} // namespace

void preferLargePages(void* data, qsizetype bytes)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    if (bytes >= largeFrom)
        adviseWholePages(data, bytes, std::uintptr_t(2) << 20, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(bytes);
#endif
}

void releaseReadPages(const void* data, qsizetype bytes)
{
#if defined(Q_OS_UNIX) && defined(MADV_DONTNEED)
    static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    adviseWholePages(data, bytes, page, MADV_DONTNEED);
#else
    Q_UNUSED(data);
    Q_UNUSED(bytes);
#endif
}

void FileCopy::setStretchReadHook(StretchReadHook hook)
{
    stretchReadHook.store(hook);
}

FileCopy FileCopy::of(int fd)
{
    FileCopy copy;
#if defined(Q_OS_UNIX)
    const RegularFileRead::FileIdentity before = RegularFileRead::identityOf(fd);
    if (before.size < 0) {
        copy.m_errorNumber = errno;
        return copy;
    }
    if (before.size == 0) {
        copy.m_status = Status::ok;
        return copy;
    }
    if (before.size > qint64(std::numeric_limits<qsizetype>::max() / 2)) {
        copy.m_status = Status::outOfMemory;
        return copy;
    }
    // Memory of its own, not the allocator's: its pages can be given back
    // one stretch at a time (releaseReadPages) and the whole of it at the end.
    void* memory = ::mmap(nullptr, size_t(before.size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        copy.m_status = Status::outOfMemory;
        return copy;
    }
    copy.m_data = static_cast<char*>(memory);
    copy.m_reserved = qsizetype(before.size);
    // Filled at once: a fault per small page would cost more than the copy.
    preferLargePages(memory, qsizetype(before.size));
    // The stretches are read side by side: most of a copy's time goes to
    // the first writes of its pages, which the threads take in parallel, and
    // a whole cache copied on one thread held the start for half a second.
    const qint64 stretches = (before.size + stretch - 1) / stretch;
    std::atomic<qint64> done {0};
    std::atomic<int> failure {0};
    std::atomic<bool> cutShort {false};
    Tasks::parallelFor(Tasks::userPool(), qsizetype(stretches), [&](qsizetype index) {
        const qint64 from = qint64(index) * stretch;
        const qint64 end = std::min(from + stretch, before.size);
        qint64 at = from;
        while (at < end && failure.load() == 0 && !cutShort.load()) {
            const ssize_t got = ::pread(fd, copy.m_data + at, size_t(end - at), off_t(at));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                int none = 0;
                failure.compare_exchange_strong(none, errno);
                return;
            }
            if (got == 0) {
                // Cut short since it was opened.
                cutShort.store(true);
                return;
            }
            at += got;
        }
        const qint64 read = done.fetch_add(end - from) + (end - from);
        if (const StretchReadHook hook = stretchReadHook.load())
            hook(read);
    });
    if (failure.load() != 0) {
        copy.m_errorNumber = failure.load();
        copy.release();
        return copy;
    }
    if (cutShort.load()) {
        copy.m_status = Status::changed;
        copy.release();
        return copy;
    }
    if (RegularFileRead::identityOf(fd) != before) {
        copy.m_status = Status::changed;
        copy.release();
        return copy;
    }
    copy.m_size = qsizetype(before.size);
    copy.m_status = Status::ok;
#else
    Q_UNUSED(fd);
    copy.m_status = Status::readFailed;
#endif
    return copy;
}

FileCopy::FileCopy(FileCopy&& other) noexcept
    : m_status(other.m_status)
    , m_errorNumber(other.m_errorNumber)
    , m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_reserved(std::exchange(other.m_reserved, 0))
{
}

FileCopy& FileCopy::operator=(FileCopy&& other) noexcept
{
    if (this != &other) {
        release();
        m_status = other.m_status;
        m_errorNumber = other.m_errorNumber;
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_reserved = std::exchange(other.m_reserved, 0);
    }
    return *this;
}

FileCopy::~FileCopy()
{
    release();
}

void FileCopy::release()
{
#if defined(Q_OS_UNIX)
    if (m_data)
        (void)::munmap(m_data, size_t(m_reserved));
#endif
    m_data = nullptr;
    m_size = 0;
    m_reserved = 0;
}

QByteArray FileCopy::bytes() const
{
    if (m_status != Status::ok || !m_data)
        return QByteArray();
    return QByteArray::fromRawData(m_data, m_size);
}

} // namespace LargeBuffers
