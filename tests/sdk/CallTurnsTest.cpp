// The turns of the calls on one connection, without sockets: each turn goes to the calls in
// the order they came, and a call that came before another holds back the other's exchange
// until it has had its own or returned.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/CallTurns.h"
#include "tests/ThreadState.h"

namespace {

constexpr int kInfo = 3;
constexpr int kReadData = 10;

// What the calls did, in the order they did it.
class Log
{
public:
    void Add(const std::string &event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

private:
    std::mutex mutex;
    std::vector<std::string> events;
};

// A call on its own thread: comes, waits for its family's turn, then runs \a body.
class CallThread
{
public:
    CallThread(CallTurns &turns, int family, std::function<void(CallTurns::Call &)> body)
        : thread([this, &turns, family, body] {
              tid = gettid();
              CallTurns::Call call(turns, family);
              call.WaitForFamilyTurn();
              body(call);
          })
    {
        while (tid.load() == 0)
            std::this_thread::yield();
    }
    ~CallThread() { thread.join(); }
    /// Whether the call has come and waits: seen sleeping twice, a while apart.
    bool Waits() const
    {
        if (!WaitUntilThreadSleeps(tid.load()))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return ThreadState(tid.load()) == 'S';
    }

private:
    std::atomic<pid_t> tid{0};
    std::thread thread;
};

// The calls of one test, each on its own thread. However the test's scope ends, the flags the
// calls wait on are set before the threads are joined: an assertion that fails while a call
// still waits on one then fails the test instead of hanging it in a join.
class Calls
{
public:
    Calls(CallTurns &turns, std::initializer_list<std::atomic<bool> *> setAtEnd) : turns(turns), flags(setAtEnd) {}
    ~Calls()
    {
        for (std::atomic<bool> *flag : flags)
            flag->store(true);
        threads.clear();
    }
    Calls(const Calls &) = delete;
    Calls &operator=(const Calls &) = delete;

    /// A call of \a family comes on a thread of its own.
    CallThread &Start(int family, std::function<void(CallTurns::Call &)> body)
    {
        threads.push_back(std::make_unique<CallThread>(turns, family, std::move(body)));
        return *threads.back();
    }

private:
    CallTurns &turns;
    std::vector<std::atomic<bool> *> flags;
    std::vector<std::unique_ptr<CallThread>> threads;
};

// Its exchange, logged when taken; given back once \a release is set.
void Exchange(CallTurns &turns, CallTurns::Call &call, Log &log, const std::string &name,
              const std::atomic<bool> *release = nullptr)
{
    if (turns.TakeExchange(call, [] { return false; }) != 1) {
        log.Add(name + " without a turn");
        return;
    }
    log.Add(name);
    while (release && !release->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    turns.ReleaseExchange();
}

} // namespace

// A holds the exchange; B (A's family) comes and waits for the family's turn; C (another
// family) comes and asks for the exchange while B still waits: C's exchange waits for B's,
// which comes first though B could ask only once A had returned. Then D, which came last,
// waits for the three. Catches an exchange turn that goes to whoever asks while it is free.
TEST(CallTurns, AnExchangeWaitsForTheCallsThatCameBeforeItEvenThoseWaitingForTheirFamily)
{
    CallTurns turns;
    Log log;
    std::atomic<bool> releaseA{false};
    std::atomic<bool> aDone{false};
    std::atomic<bool> aReturns{false};
    {
        Calls calls(turns, {&releaseA, &aReturns});
        calls.Start(kInfo, [&](CallTurns::Call &call) {
            Exchange(turns, call, log, "A", &releaseA);
            aDone = true;
            while (!aReturns)  // A runs on without an exchange, holding its family's turn
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        CallThread &b = calls.Start(kInfo, [&](CallTurns::Call &call) { Exchange(turns, call, log, "B"); });
        ASSERT_TRUE(b.Waits());
        CallThread &c = calls.Start(kReadData, [&](CallTurns::Call &call) { Exchange(turns, call, log, "C"); });
        ASSERT_TRUE(c.Waits());
        releaseA = true;  // the exchange is free: C must still wait for B, which waits for A
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!aDone && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(aDone) << "A kept the exchange it was told to give back";
        ASSERT_TRUE(c.Waits());
        CallThread &d =
            calls.Start(CallTurns::kNoFamily, [&](CallTurns::Call &call) { Exchange(turns, call, log, "D"); });
        ASSERT_TRUE(d.Waits());
        EXPECT_EQ(log.Events(), std::vector<std::string>({"A"}));
        aReturns = true;
    }
    EXPECT_EQ(log.Events(), std::vector<std::string>({"A", "B", "C", "D"}));
}

// The family's turn goes in the order the calls came, and a call of another family that asks
// the sensor nothing runs beside them at once.
TEST(CallTurns, AFamilysTurnGoesInTheOrderTheCallsCame)
{
    CallTurns turns;
    Log log;
    std::atomic<bool> releaseFirst{false};
    {
        Calls calls(turns, {&releaseFirst});
        calls.Start(kInfo, [&](CallTurns::Call &) {
            log.Add("0");
            while (!releaseFirst)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        for (int n = 1; n <= 4; ++n) {
            CallThread &call = calls.Start(kInfo, [&, n](CallTurns::Call &) { log.Add(std::to_string(n)); });
            ASSERT_TRUE(call.Waits());
        }
        calls.Start(kReadData, [&](CallTurns::Call &) { log.Add("other family"); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (log.Events().size() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(log.Events(), std::vector<std::string>({"0", "other family"}));
        releaseFirst = true;
    }
    EXPECT_EQ(log.Events(), std::vector<std::string>({"0", "other family", "1", "2", "3", "4"}));
}

// An exchange inside another on the same thread is part of it; a closing wakes a call waiting
// for the exchange, which then gets none and holds back no later call.
TEST(CallTurns, TakesTheExchangeAgainOnItsThreadAndGivesUpAWaitAtAClosing)
{
    CallTurns turns;
    CallTurns::Call holder(turns, kInfo);
    ASSERT_EQ(turns.TakeExchange(holder, [] { return false; }), 1);
    EXPECT_EQ(turns.TakeExchange(holder, [] { return false; }), 2);
    turns.ReleaseExchange();

    std::atomic<bool> closing{false};
    std::atomic<int> waited{-1};
    std::atomic<pid_t> tid{0};
    std::thread waiter([&] {
        tid = gettid();
        CallTurns::Call call(turns, kReadData);
        waited = turns.TakeExchange(call, [&] { return closing.load(); });
    });
    while (tid.load() == 0)
        std::this_thread::yield();
    ASSERT_TRUE(WaitUntilThreadSleeps(tid.load()));
    closing = true;
    turns.WakeAll();
    waiter.join();
    EXPECT_EQ(waited.load(), 0);
    turns.ReleaseExchange();
    // The turn is free again for a later call.
    CallTurns::Call later(turns, CallTurns::kNoFamily);
    EXPECT_EQ(turns.TakeExchange(later, [] { return false; }), 1);
    turns.ReleaseExchange();
}
