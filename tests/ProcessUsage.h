#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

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

/// Whether this process lists the thread with the system's id \a tid.
inline bool ListsThread(long tid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld", tid);
    return access(path, F_OK) == 0;
}

/// Starts a thread, joins it, and waits (at most \a timeoutMs) until the system no longer
/// lists it; false when it still does. A sanitizer's runtime may start a thread of its own
/// along with the process's first one and keep it to the end (ThreadSanitizer does): a count
/// of threads taken after this holds that one already, and none that is going.
inline bool RunAThreadToItsEnd(int timeoutMs)
{
    std::atomic<long> tid{0};
    std::thread([&tid] { tid = syscall(SYS_gettid); }).join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ListsThread(tid.load()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !ListsThread(tid.load());
}

/// Looks at \a count until it answers \a wanted or \a timeoutMs have passed, and answers
/// its last value. A thread that was joined can still be listed in /proc/self/task for a
/// moment (the system finishes its exit after the join has returned), so a count taken
/// at once may hold threads that are already gone.
inline size_t SettledCount(size_t (*count)(), size_t wanted, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t now = count();
    while (now != wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        now = count();
    }
    return now;
}

/// Whether a descriptor of this process is an IPv4 socket whose own end has \a port (in
/// host order): a link of this process to a peer that sees it from that port is open.
inline bool HoldsSocketOnPort(uint16_t port)
{
    bool found = false;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (const dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const int fd = std::atoi(entry->d_name);
            sockaddr_in own{};
            socklen_t length = sizeof own;
            if (fd != dirfd(dir) && getsockname(fd, reinterpret_cast<sockaddr *>(&own), &length) == 0 &&
                own.sin_family == AF_INET && ntohs(own.sin_port) == port)
                found = true;
        }
        closedir(dir);
    }
    return found;
}
