#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

/// The process's processor time (user and system, every thread's) and its context
/// switches (voluntary and involuntary), from one getrusage call.
struct ProcessUsage
{
    double cpuSeconds = 0;
    uint64_t switches = 0;

    static ProcessUsage Now()
    {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        ProcessUsage p;
        p.cpuSeconds =
            double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
        p.switches = uint64_t(u.ru_nvcsw + u.ru_nivcsw);
        return p;
    }
};

/// The process's processor time so far, in seconds.
inline double ProcessCpuSeconds() { return ProcessUsage::Now().cpuSeconds; }

/// The calling thread's processor time so far, in seconds.
inline double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

/// Most bytes that one ThreadBytesRead adds to the count it reports next: the count is read
/// from a file, and that read counts too.
constexpr uint64_t kThreadBytesReadOwnBytes = 512;

/// The bytes the calling thread's read calls took so far (the kernel's count, which the
/// reads of other threads do not change); 0 when the system keeps none.
inline uint64_t ThreadBytesRead()
{
    const int fd = open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[kThreadBytesReadOwnBytes];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = 0;
    const char *count = std::strstr(text, "rchar:");
    return count ? std::strtoull(count + 6, nullptr, 10) : 0;
}

/// The process's largest resident size so far, in bytes.
inline uint64_t PeakResidentBytes()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return uint64_t(u.ru_maxrss) * 1024;
}

/// Entries of a /proc folder of this process (its threads, its open descriptors).
inline size_t ProcessEntries(const char *folder)
{
    size_t count = 0;
    if (DIR *dir = opendir(folder)) {
        while (const dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(dir);
    }
    return count;
}

inline size_t ProcessThreads() { return ProcessEntries("/proc/self/task"); }
/// The folder's own descriptor is counted every time, so it cancels out of a difference.
inline size_t ProcessDescriptors() { return ProcessEntries("/proc/self/fd"); }
