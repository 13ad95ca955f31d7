#pragma once

// The forks a test makes of its own process, as an application that forks does: each fork has
// an alarm, and the test waits for it with a deadline of its own, so that a fork that hangs is
// counted (and killed) instead of hanging the run. Tests that fork run in child processes of
// their own (death tests) and never under ThreadSanitizer.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

namespace ForkedChild {

/// Whether this process is a fork that Fork made.
inline std::atomic<bool> g_inFork{false};

/// Forks; the fork, with an alarm of \a alarmSeconds, runs \a body, which ends the process.
/// \return the fork's pid (in this process)
template <typename Body>
pid_t Fork(unsigned int alarmSeconds, Body body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        g_inFork = true;
        alarm(alarmSeconds);
        body();
        _exit(9);  // the body ends the process itself
    }
    return pid;
}

/// The fork's exit status (as waitpid gives it), or -1 when it did not end within \a waitMs:
/// it is then killed.
inline int WaitForFork(pid_t pid, int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0 || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return -1;
}

/// Ends the process with 0 when the current test has no failure, else 3 after writing each
/// failure to stderr (a death test's parent shows only that).
[[noreturn]] inline void ExitWithTestResult()
{
    const ::testing::TestResult &result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result.total_part_count(); ++i) {
        const ::testing::TestPartResult &part = result.GetTestPartResult(i);
        if (part.failed())
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name(), part.line_number(), part.summary());
    }
    std::fflush(stderr);
    std::exit(::testing::Test::HasFailure() ? 3 : 0);
}

} // namespace ForkedChild

// The leak check's hook, found by the sanitizer's runtime in the program's exported symbols. In
// a fork, memory that only the other process's threads point to (their stacks are not this
// process's threads) reads as lost at exit.
extern "C" __attribute__((visibility("default"), used)) inline int __lsan_is_turned_off()
{
    return ForkedChild::g_inFork.load() ? 1 : 0;
}
