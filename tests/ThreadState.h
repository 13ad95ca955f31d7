#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

/// The scheduler state of thread \a tid of this process ('R' running, 'S' sleeping in a wait,
/// 'D', ...), from /proc; 0 when the thread is gone.
inline char ThreadState(pid_t tid)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    FILE *file = std::fopen(path.c_str(), "re");
    if (!file)
        return 0;
    char text[512] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[n] = 0;
    // "tid (name) S ...": the name may hold blanks and parentheses, the state follows the last ')'.
    const char *close = std::strrchr(text, ')');
    return close && close[1] == ' ' ? close[2] : 0;
}

/// Waits (generously) until thread \a tid sleeps, as a thread blocked in a wait does: a test
/// that lets a call start waiting before it acts knows so without guessing at the machine's
/// pace. False when the time-out passed first.
inline bool WaitUntilThreadSleeps(pid_t tid, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ThreadState(tid) != 'S') {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/// The ids of this process's threads.
inline std::set<pid_t> ThreadsOfThisProcess()
{
    std::set<pid_t> found;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                found.insert(pid_t(std::atoi(entry->d_name)));
        }
        closedir(dir);
    }
    return found;
}

/// Waits until each thread of this process but the caller has been seen sleeping: a test that
/// forks knows so that no other thread is amid work whose locks the fork would inherit held.
inline bool WaitUntilTheOtherThreadsSleep()
{
    const pid_t self = gettid();
    for (pid_t tid : ThreadsOfThisProcess()) {
        if (tid != self && !WaitUntilThreadSleeps(tid))
            return false;
    }
    return true;
}
