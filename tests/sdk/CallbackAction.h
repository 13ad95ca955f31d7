#pragma once

// A read-data callback for tests that runs an action once, on the first block
// after it was armed, and says when the action started (on which thread) and
// when it ended.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "tests/sdk/CommandTestUtil.h"

class CallbackAction
{
public:
    /// The callback: Ostrek_SetReadDataCallback(&action, reinterpret_cast<void *>(&CallbackAction::OnBlock)).
    static void OnBlock(void *user, char *, int)
    {
        CallbackAction &self = *static_cast<CallbackAction *>(user);
        std::function<void()> act;
        {
            std::lock_guard<std::mutex> lock(self.mutex);
            if (!self.action || self.started)
                return;
            self.started = true;
            self.tid = gettid();
            act = self.action;
        }
        self.cv.notify_all();
        act();
        {
            std::lock_guard<std::mutex> lock(self.mutex);
            self.done = true;
        }
        self.cv.notify_all();
    }
    /// Runs \a act on the next block.
    void Arm(std::function<void()> act)
    {
        std::lock_guard<std::mutex> lock(mutex);
        action = std::move(act);
    }
    /// The thread the action runs on, once it started; 0 when it did not within the wait.
    pid_t WaitStarted()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(CommandTest::kWaitMs), [&] { return started; }) ? tid : 0;
    }
    bool WaitDone(int timeoutMs = CommandTest::kWaitMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done; });
    }

private:
    std::mutex mutex;  // guards everything below
    std::condition_variable cv;
    std::function<void()> action;
    bool started = false;
    bool done = false;
    pid_t tid = 0;
};
