#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/SdkEvent.h"
#include "sdk/WaitingReaders.h"

namespace {

struct EventOwner
{
    explicit EventOwner(int manualReset, int signalled = 0) : event(CreateSdkEvent(manualReset, signalled)) {}
    ~EventOwner() { DestroySdkEvent(event); }
    SdkEvent *event;
};

struct PollCase
{
    const char *why;
    int manualReset;
    bool set;
    int firstPoll;
    int secondPoll;
};

const PollCase kPollCases[] = {
    {"cleared auto-reset stays cleared", 0, false, 110, 110},
    {"signalled auto-reset passes once", 0, true, 0, 110},
    {"signalled manual-reset stays set", 1, true, 0, 0},
    {"cleared manual-reset", 1, false, 110, 110},
};

TEST(SdkEvent, PollsFollowTheEventKind)
{
    for (const PollCase &c : kPollCases) {
        SCOPED_TRACE(c.why);
        EventOwner e(c.manualReset);
        if (c.set)
            SetSdkEvent(e.event);
        EXPECT_EQ(WaitSdkEvent(e.event, 0), c.firstPoll);
        EXPECT_EQ(WaitSdkEvent(e.event, 0), c.secondPoll);
    }
}

TEST(SdkEvent, InitiallySignalledAutoResetPassesTheFirstWaitOnly)
{
    EventOwner e(0, 1);
    EXPECT_EQ(WaitSdkEvent(e.event, 1000), 0);
    EXPECT_EQ(WaitSdkEvent(e.event, 0), 110);
}

TEST(SdkEvent, PollNeverBlocksOnABusyMutex)
{
    EventOwner e(1);
    SetSdkEvent(e.event);
    pthread_mutex_lock(&e.event->mutex);
    int result = -1;
    std::thread poller([&] { result = WaitSdkEvent(e.event, 0); });
    poller.join();  // returns although the mutex stays held
    pthread_mutex_unlock(&e.event->mutex);
    EXPECT_EQ(result, 110);
    EXPECT_EQ(WaitSdkEvent(e.event, 0), 0);
}

TEST(SdkEvent, TimedWaitRunsItsTimeAndReportsTimeOut)
{
    EventOwner e(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitSdkEvent(e.event, 100), 110);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST(SdkEvent, ResetClearsAManualEvent)
{
    EventOwner e(1);
    SetSdkEvent(e.event);
    ResetSdkEvent(e.event);
    EXPECT_EQ(WaitSdkEvent(e.event, 0), 110);
}

TEST(SdkEvent, ManualResetReleasesEveryWaiter)
{
    EventOwner e(1);
    std::atomic<int> released{0};
    std::thread a([&] { released += WaitSdkEvent(e.event, kSdkEventInfinite) == 0; });
    std::thread b([&] { released += WaitSdkEvent(e.event, 10000) == 0; });
    SetSdkEvent(e.event);
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_EQ(WaitSdkEvent(e.event, 0), 0);  // a later waiter passes too
}

// One setting of an auto-reset event lets exactly one of two waiters through.
TEST(SdkEvent, AutoResetReleasesOneWaiterPerSetting)
{
    EventOwner e(0);
    std::atomic<int> passed{0};
    std::atomic<int> timedOut{0};
    auto waiter = [&] {
        int rc = WaitSdkEvent(e.event, 1500);
        if (rc == 0)
            ++passed;
        else if (rc == 110)
            ++timedOut;
    };
    std::thread a(waiter), b(waiter);
    SetSdkEvent(e.event);
    a.join();
    b.join();
    EXPECT_EQ(passed.load(), 1);
    EXPECT_EQ(timedOut.load(), 1);
    EXPECT_EQ(WaitSdkEvent(e.event, 0), 110);
}

// A broadcast is for news every waiter must see: it ends every wait that
// took the count before it, whatever resets follow and whatever the kind,
// and leaves the flag alone (an auto-reset setting stays for its waiter).
TEST(SdkEvent, ABroadcastEndsEveryWaitFromAnEarlierCountThroughResets)
{
    for (int manualReset : {0, 1}) {
        SCOPED_TRACE(manualReset ? "manual-reset" : "auto-reset");
        EventOwner e(manualReset);
        const uint64_t before = SdkEventBroadcasts(e.event);
        std::vector<std::future<int>> waiters;
        for (uint64_t timeoutMs : {kSdkEventInfinite, uint64_t(60000), kSdkEventInfinite})
            waiters.push_back(std::async(std::launch::async, [&e, timeoutMs, before] {
                return WaitSdkEventSince(e.event, timeoutMs, before);
            }));
        BroadcastSdkEvent(e.event);
        ResetSdkEvent(e.event);  // takes back no broadcast, whether the waiters ran yet or not
        for (auto &w : waiters) {
            ASSERT_EQ(w.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            EXPECT_EQ(w.get(), 0);
        }
        // A count taken after the broadcast waits for the next one.
        EXPECT_EQ(WaitSdkEventSince(e.event, 50, SdkEventBroadcasts(e.event)), 110);
        // A setting before the broadcast stays for a waiter of the setting.
        SetSdkEvent(e.event);
        const uint64_t set = SdkEventBroadcasts(e.event);
        BroadcastSdkEvent(e.event);
        EXPECT_EQ(WaitSdkEventSince(e.event, 0, set), 0);
        EXPECT_EQ(WaitSdkEvent(e.event, 0), 0) << "the broadcast took the setting";
    }
}

TEST(SdkEvent, WaitEndsWhenAnotherThreadSets)
{
    EventOwner e(0);
    std::thread setter([&] { SetSdkEvent(e.event); });
    EXPECT_EQ(WaitSdkEvent(e.event, 10000), 0);
    setter.join();
}

} // namespace

namespace {

// Takes one of \a entries when there is one, as a FIFO reader takes an entry.
bool TakeOne(std::atomic<int> &entries)
{
    int n = entries.load();
    while (n > 0)
        if (entries.compare_exchange_weak(n, n - 1))
            return true;
    return false;
}

} // namespace

// The readers of a FIFO entry and its writer meet through WaitingReaders: the
// writer sets the event only for a reader counted as waiting.

// Catches a lost wake-up: an entry stored after the reader's first look but
// before it counted itself sets no event (no reader counted yet), so the
// reader's look after counting must find it instead of waiting.
TEST(WaitingReaders, AStoreBeforeTheReaderCountsItselfIsFoundWithoutWaiting)
{
    SdkEvent *event = CreateSdkEvent(0, 0);
    WaitingReaders readers;
    bool stored = false;  // the reader's first look found nothing; then the writer stores
    stored = true;
    EXPECT_FALSE(readers.Notify(event)) << "no reader was counted";
    // A reader that waits instead times out (10 s) and fails here.
    EXPECT_EQ(readers.Wait(event, 10000, [&] { return stored; }), WaitingReaders::Wake::Ready);
    EXPECT_EQ(readers.Count(), 0);
    EXPECT_EQ(WaitSdkEvent(event, 0), kSdkEventTimeout) << "the event was set for nobody";
    DestroySdkEvent(event);
}

// A reader counted and waiting is woken by the next store; a store with no
// reader counted leaves the event alone.
TEST(WaitingReaders, AStoreWakesACountedReader)
{
    SdkEvent *event = CreateSdkEvent(0, 0);
    WaitingReaders readers;
    std::atomic<bool> stored{false};
    // Set once the counted reader's look has found nothing: a store before
    // that look would be found by it (the case above), not woken for.
    std::atomic<bool> looked{false};
    auto reader = std::async(std::launch::async, [&] {
        return readers.Wait(event, kSdkEventInfinite, [&] {
            const bool found = stored.load();
            looked = true;
            return found;
        });
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!looked.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(looked.load());
    ASSERT_EQ(readers.Count(), 1);
    stored = true;
    EXPECT_TRUE(readers.Notify(event));
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(reader.get(), WaitingReaders::Wake::Signalled);
    EXPECT_EQ(readers.Count(), 0);
    EXPECT_FALSE(readers.Notify(event));
    EXPECT_EQ(WaitSdkEvent(event, 0), kSdkEventTimeout);
    DestroySdkEvent(event);
}

// Catches one wake-up for several waiting readers: the writer sets the
// auto-reset event once per block, however many entries the block stored and
// however many readers wait, so the reader it wakes passes the wake-up on
// while entries remain for the others. Each reader here takes one entry the
// way the SDK's reads do (look, else wait and look again); two, three and
// four readers wait when one block brings as many entries, or one fewer.
TEST(WaitingReaders, EveryWaitingReaderGetsAnEntryOfOneBlock)
{
    struct Case
    {
        int readers;
        int entries;
    };
    for (const Case c : {Case{2, 2}, Case{3, 3}, Case{4, 4}, Case{3, 2}}) {
        SCOPED_TRACE(std::to_string(c.readers) + " readers, " + std::to_string(c.entries) + " entries");
        SdkEvent *event = CreateSdkEvent(0, 0);
        WaitingReaders readers;
        std::atomic<int> entries{0};
        std::atomic<int> looked{0};
        std::atomic<bool> closing{false};
        auto reader = [&] {
            bool first = true;
            while (!TakeOne(entries)) {
                if (closing.load())
                    return false;
                readers.Wait(event, kSdkEventInfinite, [&] {
                    if (first)
                        looked.fetch_add(1);
                    first = false;
                    return entries.load() > 0 || closing.load();
                });
            }
            return true;
        };
        std::vector<std::future<bool>> results;
        for (int n = 0; n < c.readers; ++n)
            results.push_back(std::async(std::launch::async, reader));
        // Every reader counted and found nothing: each now waits on the event.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((looked.load() < c.readers || readers.Count() < c.readers) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(readers.Count(), c.readers);

        entries = c.entries;  // one block
        EXPECT_TRUE(readers.Notify(event));
        int served = 0;
        for (auto &r : results) {
            if (r.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
                served += r.get();
            if (served == c.entries)
                break;
        }
        EXPECT_EQ(served, c.entries) << "an entry waited while a reader slept";
        EXPECT_EQ(entries.load(), 0);
        // The readers left over end their wait.
        closing = true;
        for (auto &r : results) {
            while (r.valid() && r.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
                SetSdkEvent(event);
            if (r.valid()) {
                r.get();
            }
        }
        EXPECT_EQ(readers.Count(), 0);
        DestroySdkEvent(event);
    }
}

// The same two waiting readers with the block stored at every point of their protocol: each
// round both readers set out for one entry (look, count, look again, wait), and the writer
// stores a block of two after a pause that grows each round, so the block lands before a
// reader counts, between its count and its second look, while it waits, and while the
// other is being woken. Each reader must get its entry; one that sleeps while the other
// entry waits is the fault.
TEST(WaitingReaders, OneBlockReachesBothReadersWhereverItLandsInTheirWait)
{
    constexpr int kRounds = 2000;
    constexpr int kShiftSteps = 64;
    SdkEvent *event = CreateSdkEvent(0, 0);
    WaitingReaders readers;
    std::atomic<int> entries{0};
    std::atomic<bool> closing{false};
    std::mutex mutex;
    std::condition_variable changed;
    int round = -1;  // the round the readers may set out for; under mutex
    int taken = 0;   // entries taken in the round; under mutex

    auto reader = [&] {
        for (int r = 0; r < kRounds; ++r) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return round >= r || closing.load(); });
            }
            while (!TakeOne(entries)) {
                if (closing.load())
                    return;
                readers.Wait(event, 10000, [&] { return entries.load() > 0 || closing.load(); });
            }
            std::lock_guard<std::mutex> lock(mutex);
            ++taken;
            changed.notify_all();
        }
    };
    std::thread first(reader);
    std::thread second(reader);

    int r = 0;
    for (; r < kRounds; ++r) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            taken = 0;
            round = r;
        }
        changed.notify_all();
        for (volatile int n = 0; n < (r % kShiftSteps) * 200; n = n + 1) {
        }
        entries.fetch_add(2);  // one block of two
        readers.Notify(event);
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(5), [&] { return taken == 2; }))
            break;
    }
    closing = true;
    changed.notify_all();
    for (int n = 0; n < 4; ++n)
        SetSdkEvent(event);
    first.join();
    second.join();
    EXPECT_EQ(r, kRounds) << "in round " << r << " a reader slept while the block's other entry waited";
    DestroySdkEvent(event);
}
