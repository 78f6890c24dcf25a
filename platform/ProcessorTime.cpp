/*
 * Asks the operating system how much processor time a process or a thread has used, with one set
 * of definitions per platform. A process is looked up by its id on each call. A thread must first
 * call ofCallingThread() itself, which captures a handle that now() can then read from other
 * threads. Whatever cannot be measured comes back as no value, so it is not mistaken for zero time
 * used.
 */
#include "platform/ProcessorTime.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <pthread.h>
#include <time.h>

#ifdef Q_OS_MACOS
#include <libproc.h>
#include <mach/mach.h>
#include <mach/mach_time.h>
#include <sys/resource.h>
#endif

namespace Platform {

#if defined(Q_OS_LINUX)

std::optional<std::chrono::milliseconds> processorTimeOf(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    // Close-on-exec keeps the descriptor out of a program that another thread starts meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[1024];
    ssize_t got;
    do {
        // One byte is held back for the terminator that the string functions below rely on.
        got = ::read(fd, buffer, sizeof buffer - 1);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0)
        return std::nullopt;
    buffer[got] = '\0';
    // The command name in parentheses may hold blanks and parentheses of its
    // own; the fields are counted from after its last ')'.
    const char* field = std::strrchr(buffer, ')');
    if (!field)
        return std::nullopt;
    ++field;
    // Field 3 (the state) follows; utime and stime are fields 14 and 15.
    unsigned long long ticks[2] = {0, 0};
    // For "7 (a) b) S 1 ...", the scan starts at " S 1 ...", so S is number 3. Fields 3 to 13 are
    // skipped, then 14 and 15 land in ticks[0] and ticks[1].
    for (int number = 3; number <= 15; ++number) {
        while (*field == ' ')
            ++field;
        if (*field == '\0')
            return std::nullopt;
        char* end = nullptr;
        if (number >= 14) {
            // strtoull sets errno on overflow but does not clear it on success, so an old value
            // would look like a failure.
            errno = 0;
            ticks[number - 14] = std::strtoull(field, &end, 10);
            if (errno != 0 || end == field)
                return std::nullopt;
            field = end;
        } else {
            while (*field != ' ' && *field != '\0')
                ++field;
        }
    }
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (perSecond <= 0)
        return std::nullopt;
    // Multiplying before dividing keeps fractions of a second: 17 ticks at 100 per second give
    // 17000 / 100 = 170 ms, where dividing first would give 0.
    return std::chrono::milliseconds(
        qint64((ticks[0] + ticks[1]) * 1000ULL / static_cast<unsigned long long>(perSecond)));
}

ThreadProcessorTime ThreadProcessorTime::ofCallingThread()
{
    ThreadProcessorTime time;
    clockid_t clock {};
    // This clock id names this particular thread; CLOCK_THREAD_CPUTIME_ID would measure whichever
    // thread does the reading.
    if (::pthread_getcpuclockid(::pthread_self(), &clock) == 0) {
        time.m_known = true;
        time.m_handle = quint64(clock);
    }
    return time;
}

std::optional<std::chrono::nanoseconds> ThreadProcessorTime::now() const
{
    if (!m_known)
        return std::nullopt;
    timespec spent {};
    if (::clock_gettime(clockid_t(m_handle), &spent) != 0)
        return std::nullopt;
    return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

#elif defined(Q_OS_MACOS)

ThreadProcessorTime ThreadProcessorTime::ofCallingThread()
{
    // The port stays the thread's for as long as it lives; the caller reads
    // it only while the thread is known to be there.
    ThreadProcessorTime time;
    time.m_known = true;
    time.m_handle = quint64(::pthread_mach_thread_np(::pthread_self()));
    return time;
}

std::optional<std::chrono::nanoseconds> ThreadProcessorTime::now() const
{
    if (!m_known)
        return std::nullopt;
    thread_basic_info_data_t info {};
    // The call takes the size of info through count, so it must be set beforehand.
    mach_msg_type_number_t count = THREAD_BASIC_INFO_COUNT;
    if (::thread_info(thread_act_t(m_handle), THREAD_BASIC_INFO, reinterpret_cast<thread_info_t>(&info), &count)
        != KERN_SUCCESS)
        return std::nullopt;
    // The summed microseconds may pass a full second, which chrono carries: 1 s 700000 µs plus 2 s
    // 600000 µs gives 4.3 s.
    return std::chrono::seconds(info.user_time.seconds + info.system_time.seconds)
        + std::chrono::microseconds(info.user_time.microseconds + info.system_time.microseconds);
}

std::optional<std::chrono::milliseconds> processorTimeOf(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    rusage_info_v2 info {};
    if (::proc_pid_rusage(int(pid), RUSAGE_INFO_V2, reinterpret_cast<rusage_info_t*>(&info)) != 0)
        return std::nullopt;
    // The times are in the units of mach_absolute_time (nanoseconds on Intel,
    // ticks on Apple silicon).
    mach_timebase_info_data_t base {};
    if (::mach_timebase_info(&base) != KERN_SUCCESS || base.denom == 0)
        return std::nullopt;
    // Floating point keeps the product from overflowing 64 bits. With a timebase of 125/3,
    // 24,000,000 ticks become 1,000,000,000 ns, hence 1000 ms.
    const long double nanoseconds
        = static_cast<long double>(info.ri_user_time + info.ri_system_time) * base.numer / base.denom;
    return std::chrono::milliseconds(qint64(nanoseconds / 1'000'000.0L));
}

#else

std::optional<std::chrono::milliseconds> processorTimeOf(qint64)
{
    return std::nullopt;
}

ThreadProcessorTime ThreadProcessorTime::ofCallingThread()
{
    // A default object has m_known false, marking the time as unavailable.
    return {};
}

std::optional<std::chrono::nanoseconds> ThreadProcessorTime::now() const
{
    return std::nullopt;
}

#endif

} // namespace Platform
