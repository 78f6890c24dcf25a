#include "platform/LargeBuffers.h"

#include <cstdint>

#if defined(Q_OS_UNIX)
#include <sys/mman.h>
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

void releaseMappedFilePages(const void* data, qsizetype bytes)
{
#if defined(Q_OS_UNIX) && defined(MADV_DONTNEED)
    static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    adviseWholePages(data, bytes, page, MADV_DONTNEED);
#else
    Q_UNUSED(data);
    Q_UNUSED(bytes);
#endif
}

} // namespace LargeBuffers
