#pragma once

#include <sys/resource.h>

#include <cstdint>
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
