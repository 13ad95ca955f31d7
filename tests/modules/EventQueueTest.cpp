// The event queue: placement modes, waits with time-outs, kills, unregistration, flush
// and event information, on a test kind whose items can be told apart.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/LastError.h"
#include "core/Timing.h"
#include "modules/GenTLEventImpl.h"

using namespace GenTLCore;

namespace {

// An item with an identity (like a buffer handle) and a content that OverwriteItem moves
// across (like the filled data), so the modes' reordering can be seen.
struct Item {
    int id = 0;
    int content = 0;
};

// The smallest concrete kind of GenTLEventImpl. Queue, waits and counters come from the base
// class, which reaches the items through the three hooks below: copy, discard and overwrite.
class TestEvent : public GenTLEventImpl<Item>
{
public:
    // With alwaysQueue set, pushes are accepted even before the event is opened.
    explicit TestEvent(bool alwaysQueue = false) : GenTLEventImpl<Item>(alwaysQueue) {}
    ~TestEvent() override = default;

    GC_ERROR GetEventDataInfo(const void *, size_t, EVENT_DATA_INFO_CMD, INFO_DATATYPE *, void *,
                              size_t *) override
    {
        return GC_ERR_NOT_IMPLEMENTED;
    }
    EVENT_TYPE GetEventType() override { return EVENT_MODULE; }
    size_t GetEventSizeMax() override { return sizeof(Item); }
    // An arbitrary value that the EventQueueInfo test expects back, so the two must change
    // together.
    size_t GetInfoDataSizeMax() override { return 4; }

    std::vector<int> discardedIds; // guarded by the event lock (written only under it)

protected:
    GC_ERROR CopyItemData(const Item &item, void *buffer, size_t *size) override
    {
        // Refuses before anything is written. The base class then keeps the item at the front,
        // which TooSmallBufferKeepsTheItemAtTheFront checks.
        if (*size < sizeof(Item))
            return Refuse(GC_ERR_BUFFER_TOO_SMALL, "EventGetData: the buffer is too small to hold the data.");
        std::memcpy(buffer, &item, sizeof(Item));
        *size = sizeof(Item);
        return GC_ERR_SUCCESS;
    }
    // Records the items the queue itself drops, in order: on a flush, on unregistration and on a
    // take with a null buffer. Items handed back to the pusher must not appear here.
    void DiscardItem(Item &item) override { discardedIds.push_back(item.id); }
    // Leaves the ID alone. Overwriting {1, 10} with {99, 990} gives {1, 990}, which lets a test
    // tell a reused item from a new one.
    void OverwriteItem(Item &queued, const Item &item) override { queued.content = item.content; }
};

// Must run on the thread whose call failed, because the record is kept per thread. WaitFor
// therefore reads it on the waiting thread and passes the text on in its outcome.
ThreadErrorRecord LastError()
{
    ThreadErrorRecord record;
    GetLastError(record);
    return record;
}

// Takes one item without waiting; id -1 when none.
Item TakeNow(TestEvent &event, GC_ERROR *result = nullptr)
{
    Item item{-1, -1};
    size_t size = sizeof item;
    GC_ERROR err = event.GetEventData(&item, &size, 0);
    // Callers that need just the item leave the pointer out.
    if (result != nullptr)
        *result = err;
    return err == GC_ERR_SUCCESS ? item : Item{-1, -1};
}

// Empties the queue from the front. It needs an open event that is not aborted and no other
// consumer: a take that kept failing with items queued would keep the loop going.
std::vector<Item> Drain(TestEvent &event)
{
    std::vector<Item> items;
    while (event.GetNumInQueue() != 0)
        items.push_back(TakeNow(event));
    return items;
}

struct ModeCase {
    const char *why;
    std::vector<int> queuedIds; // queued before, content = id * 10
    uint32_t mode;
    // The expected return value of PushEvent, and also whether the fired counter goes up by one.
    bool placed;
    std::vector<Item> queueAfter;
    // Handed-back items in the order they had in the queue.
    std::vector<int> handedBackIds;
};

// Each row pushes {99, 990}. In modes 1 and 2 the ID 99 does not enter the queue, as only its
// content is used: mode 1 turns {1,10} {2,20} {3,30} into {2,20} {3,30} {1,990}. Both need an
// oldest item and so place nothing on an empty queue, while mode 3 appends there like mode 0. An
// unknown mode leaves the queue as it was.
const ModeCase kModeCases[] = {
    {"append to empty", {}, 0, true, {{99, 990}}, {}},
    {"append behind", {1, 2}, 0, true, {{1, 10}, {2, 20}, {99, 990}}, {}},
    {"oldest takes content, moves to tail", {1, 2, 3}, 1, true, {{2, 20}, {3, 30}, {1, 990}}, {}},
    {"mode 1 on one item", {1}, 1, true, {{1, 990}}, {}},
    {"mode 1 on empty places nothing", {}, 1, false, {}, {}},
    {"oldest takes content, others back", {1, 2, 3}, 2, true, {{1, 990}}, {2, 3}},
    {"mode 2 on empty places nothing", {}, 2, false, {}, {}},
    {"all back, then append", {1, 2}, 3, true, {{99, 990}}, {1, 2}},
    {"mode 3 on empty appends", {}, 3, true, {{99, 990}}, {}},
    {"unknown mode", {1}, 4, false, {{1, 10}}, {}},
};

// Catches a mode that reorders wrongly, loses or duplicates an item, discards an item it
// handed back, or counts a push that placed nothing.
TEST(EventQueueModes, PlaceItemsAndHandBackAsSpecified)
{
    for (const ModeCase &c : kModeCases) {
        SCOPED_TRACE(c.why);
        TestEvent event;
        ASSERT_EQ(event.OnOpen(), GC_ERR_SUCCESS);
        for (int id : c.queuedIds)
            ASSERT_TRUE(event.PushEvent(Item{id, id * 10}));
        // Taken after the setup pushes, which are counted as well.
        const uint64_t firedBefore = event.GetNumFired();

        std::vector<Item> handedBack;
        EXPECT_EQ(event.PushEvent(Item{99, 990}, EventQueueMode(c.mode), handedBack), c.placed);
        EXPECT_EQ(event.GetNumFired(), firedBefore + (c.placed ? 1 : 0));

        std::vector<int> backIds;
        for (const Item &item : handedBack)
            backIds.push_back(item.id);
        EXPECT_EQ(backIds, c.handedBackIds);
        // Handed-back items now belong to the pusher. Discarding them too would release the same
        // item twice in a kind that owns resources.
        EXPECT_TRUE(event.discardedIds.empty());

        std::vector<Item> after = Drain(event);
        // Fatal, because the loop below indexes both vectors with the same position.
        ASSERT_EQ(after.size(), c.queueAfter.size());
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].id, c.queueAfter[i].id) << "position " << i;
            EXPECT_EQ(after[i].content, c.queueAfter[i].content) << "position " << i;
        }
    }
}

TEST(EventQueueModes, UnregisteredEventDropsPushesUnlessAlwaysQueue)
{
    TestEvent plain;
    // The push reports false, and neither the queue nor the fired counter changes.
    EXPECT_FALSE(plain.PushEvent(Item{1, 1}));
    EXPECT_EQ(plain.GetNumInQueue(), 0u);
    EXPECT_EQ(plain.GetNumFired(), 0u);

    TestEvent always(true);
    // Pushed before OnOpen, and accepted because of the constructor argument.
    EXPECT_TRUE(always.PushEvent(Item{1, 1}));
    ASSERT_EQ(always.OnOpen(), GC_ERR_SUCCESS);
    EXPECT_EQ(always.GetNumFired(), 0u) << "registration restarts EVENT_NUM_FIRED";
    EXPECT_EQ(TakeNow(always).id, 1) << "items fired before registration are delivered after it";
}

// --- waits --------------------------------------------------------------------------------

struct WaitOutcome {
    // Starts at 1, which is no GenTL code, as those are zero or negative. An outcome that was
    // never filled in cannot pass for a success or an expected error.
    GC_ERROR result = 1;
    Item item{-1, -1};
    std::string text;
    uint64_t elapsedMs = 0;
};

// Makes one blocking take on the calling thread and gathers all the checks need: result, item,
// error text and duration. Tests run it through std::async and look at the outcome afterwards.
WaitOutcome WaitFor(TestEvent &event, uint64_t timeoutMs)
{
    WaitOutcome out;
    size_t size = sizeof out.item;
    // The clock starts before the call and stops after it, so the measured time can be longer than
    // the actual wait but not shorter. That is what makes the lower bounds in the tests reliable.
    const uint64_t start = MonotonicMilliseconds();
    out.result = event.GetEventData(&out.item, &size, timeoutMs);
    out.elapsedMs = MonotonicMilliseconds() - start;
    if (out.result != GC_ERR_SUCCESS)
        out.text = LastError().text;
    return out;
}

// An upper bound for steps that should finish almost at once. A passing test does not wait this
// long, so it can be large enough for a heavily loaded machine.
constexpr auto kGenerous = std::chrono::seconds(20);

// Tells which of several waits ended first, without polling.
class FirstToEnd
{
public:
    void Ended(int which)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Keeps the first caller; later ones must not replace it.
        if (first < 0)
            first = which;
        ended.notify_all();
    }
    // -1 when none ended within the generous time-out.
    int Wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is also tested before sleeping, so an end reported before Wait was called
        // is not missed.
        ended.wait_for(lock, kGenerous, [&] { return first >= 0; });
        return first;
    }

private:
    std::mutex mutex;
    std::condition_variable ended;
    int first = -1;   // guarded by mutex
};

TEST(EventQueueWait, PushWakesAnUnlimitedWaiter)
{
    TestEvent event;
    event.OnOpen();
    // The task uses the event by reference. That holds because the event is declared first and
    // therefore destroyed last, after the future has waited for its task.
    auto waiter = std::async(std::launch::async, [&] { return WaitFor(event, GENTL_INFINITE); });
    // The result is the same whether or not the waiter blocks first; the pause only makes
    // the wake-up path the likely one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(event.PushEvent(Item{7, 70}));
    ASSERT_EQ(waiter.wait_for(kGenerous), std::future_status::ready);
    WaitOutcome out = waiter.get();
    EXPECT_EQ(out.result, GC_ERR_SUCCESS);
    EXPECT_EQ(out.item.id, 7);
    EXPECT_EQ(event.GetNumDelivered(), 1u);
}

TEST(EventQueueWait, TimesOutOnTimeNotBefore)
{
    TestEvent event;
    event.OnOpen();
    // A zero time-out on an empty queue gives the same code and text as a wait that ran out, not a
    // separate "no data" answer.
    WaitOutcome zero = WaitFor(event, 0);
    EXPECT_EQ(zero.result, GC_ERR_TIMEOUT);
    EXPECT_EQ(zero.text, "GetEventData: wait operation timed out");

    WaitOutcome timed = WaitFor(event, 300);
    EXPECT_EQ(timed.result, GC_ERR_TIMEOUT);
    EXPECT_EQ(timed.text, "GetEventData: wait operation timed out");
    // The lower bound is exact, since a wait may not end early. The upper one is loose, because a
    // busy machine can delay the wake-up.
    EXPECT_GE(timed.elapsedMs, 300u);
    EXPECT_LT(timed.elapsedMs, 10000u);
}

// A waiter woken for an item that another caller takes first must keep waiting for the
// rest of its time-out: it ends with the time-out, never early with GC_ERR_NO_DATA.
TEST(EventQueueWait, WaiterRobbedOfItsItemWaitsOutItsTimeout)
{
    // Either thread can win the race, so several rounds raise the chance that both outcomes below
    // are seen.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        TestEvent event;
        event.OnOpen();
        auto waiter = std::async(std::launch::async, [&] { return WaitFor(event, 400); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(event.PushEvent(Item{5, 50}));
        GC_ERROR mine = 1;
        Item taken = TakeNow(event, &mine); // races the woken waiter for the item
        ASSERT_EQ(waiter.wait_for(kGenerous), std::future_status::ready);
        WaitOutcome out = waiter.get();

        // Exactly one side may get the item. If the waiter has it, this thread's take must have
        // found the queue empty.
        if (out.result == GC_ERR_SUCCESS) {
            EXPECT_EQ(out.item.id, 5);
            EXPECT_EQ(mine, GC_ERR_TIMEOUT);
        } else {
            EXPECT_EQ(taken.id, 5);
            EXPECT_EQ(out.result, GC_ERR_TIMEOUT) << out.text;
            // The full time-out counts from the start of the wait; being woken in vain must not
            // shorten it.
            EXPECT_GE(out.elapsedMs, 400u);
        }
    }
}

TEST(EventQueueWait, TwoTimedWaitersOneItemTheOtherTimesOut)
{
    TestEvent event;
    event.OnOpen();
    auto a = std::async(std::launch::async, [&] { return WaitFor(event, 600); });
    auto b = std::async(std::launch::async, [&] { return WaitFor(event, 600); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(event.PushEvent(Item{3, 30}));
    ASSERT_EQ(a.wait_for(kGenerous), std::future_status::ready);
    ASSERT_EQ(b.wait_for(kGenerous), std::future_status::ready);
    WaitOutcome ra = a.get(), rb = b.get();
    // Which waiter wins is open, so the roles are assigned from the results. Had both succeeded, b
    // would be taken for the loser and fail the time-out check.
    const WaitOutcome &winner = ra.result == GC_ERR_SUCCESS ? ra : rb;
    const WaitOutcome &loser = ra.result == GC_ERR_SUCCESS ? rb : ra;
    EXPECT_EQ(winner.result, GC_ERR_SUCCESS);
    EXPECT_EQ(winner.item.id, 3);
    EXPECT_EQ(loser.result, GC_ERR_TIMEOUT) << loser.text;
    EXPECT_GE(loser.elapsedMs, 600u);
}

TEST(EventQueueKill, OneKillAbortsExactlyOneOfTwoWaiters)
{
    TestEvent event;
    event.OnOpen();
    FirstToEnd firstToEnd;
    // Reports the end of the wait before returning, so the test learns which future to read
    // without blocking on the wrong one.
    auto waitAndTell = [&](int which) {
        WaitOutcome out = WaitFor(event, GENTL_INFINITE);
        firstToEnd.Ended(which);
        return out;
    };
    auto a = std::async(std::launch::async, waitAndTell, 0);
    auto b = std::async(std::launch::async, waitAndTell, 1);
    // The result is the same whether or not both wait already; the pause only makes a kill
    // of a blocked waiter the likely path.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(event.KillEvent(), GC_ERR_SUCCESS);

    // Whichever call the kill reaches (waiting, or the next one) ends with an abort; the
    // other one keeps waiting.
    const int first = firstToEnd.Wait();
    // -1 means the kill released nobody; without this check, b would be read as the aborted one.
    ASSERT_GE(first, 0);
    std::future<WaitOutcome> &aborted = first == 0 ? a : b;
    std::future<WaitOutcome> &other = first == 0 ? b : a;
    WaitOutcome abortedOut = aborted.get();
    EXPECT_EQ(abortedOut.result, GC_ERR_ABORT);
    // The text depends on where the kill caught the call: already blocked, or just entering with
    // the kill pending. Both are correct here.
    EXPECT_TRUE(abortedOut.text == "GetEventData: wait operation aborted" ||
                abortedOut.text == "GetEventData: event was in aborted state")
        << abortedOut.text;

    // The surviving waiter has no time-out and needs an item to end. That it receives this one,
    // and no abort, proves the kill was used up by the other.
    ASSERT_TRUE(event.PushEvent(Item{8, 80}));
    ASSERT_EQ(other.wait_for(kGenerous), std::future_status::ready);
    WaitOutcome otherOut = other.get();
    EXPECT_EQ(otherOut.result, GC_ERR_SUCCESS) << otherOut.text;
    EXPECT_EQ(otherOut.item.id, 8);
}

TEST(EventQueueKill, PendingKillsAbortTheNextCallsEvenWithItemsQueued)
{
    TestEvent event;
    event.OnOpen();
    ASSERT_TRUE(event.PushEvent(Item{1, 10}));
    // Kills are counted, not merged into one flag: two of them abort two calls.
    event.KillEvent();
    event.KillEvent();
    for (int i = 0; i < 2; ++i) {
        GC_ERROR err = 0;
        TakeNow(event, &err);
        EXPECT_EQ(err, GC_ERR_ABORT);
        EXPECT_EQ(LastError().text, "GetEventData: event was in aborted state");
    }
    // The aborted calls left the item in place, so it is still there once both kills are used up.
    EXPECT_EQ(TakeNow(event).id, 1) << "the third call delivers";
}

TEST(EventQueueUnregister, WakesEveryWaiterAndEmptiesTheQueue)
{
    TestEvent event;
    event.OnOpen();
    std::vector<std::future<WaitOutcome>> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(std::async(std::launch::async, [&] { return WaitFor(event, GENTL_INFINITE); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // One OnClose has to release all three waiters, where one KillEvent releases a single one. A
    // waiter that starts late is aborted as well, since the state lasts until the event is opened
    // again.
    EXPECT_EQ(event.OnClose(), GC_ERR_SUCCESS);
    for (auto &w : waiters) {
        ASSERT_EQ(w.wait_for(kGenerous), std::future_status::ready);
        WaitOutcome out = w.get();
        EXPECT_EQ(out.result, GC_ERR_ABORT);
    }
}

TEST(EventQueueUnregister, StaysAbortedUntilRegisteredAgain)
{
    TestEvent event;
    event.OnOpen();
    event.PushEvent(Item{1, 10});
    event.PushEvent(Item{2, 20});
    event.KillEvent();
    event.OnClose();
    EXPECT_EQ(event.GetNumInQueue(), 0u);
    // Unregistration passes the queued items to DiscardItem, oldest first, so a kind can release
    // what they hold.
    EXPECT_EQ(event.discardedIds, (std::vector<int>{1, 2}));

    GC_ERROR err = 0;
    TakeNow(event, &err);
    EXPECT_EQ(err, GC_ERR_ABORT);
    EXPECT_EQ(LastError().text, "GetEventData: event was in aborted state");
    // The single pending kill could explain the first abort but not a second one, so this call
    // shows the lasting state.
    TakeNow(event, &err);
    EXPECT_EQ(err, GC_ERR_ABORT) << "abort-all is not consumed";

    event.OnOpen(); // clears abort-all and the pending kill
    EXPECT_EQ(event.GetNumFired(), 0u);
    TakeNow(event, &err);
    // A time-out rather than an abort shows that the old kill is gone, and that no item survived
    // the closing.
    EXPECT_EQ(err, GC_ERR_TIMEOUT);
}

// Producers and consumers on several threads: every item is delivered exactly once and
// counted; the kills at the end release exactly the consumers still waiting.
TEST(EventQueueThreads, ManyProducersAndConsumersLoseNothing)
{
    constexpr int kProducers = 4, kPerProducer = 500, kConsumers = 2;
    constexpr int kTotal = kProducers * kPerProducer;
    TestEvent event;
    event.OnOpen();

    // Each consumer appends to its own vector without a lock. This works because the outer vector
    // is not resized while they run and is read only after they are joined.
    std::vector<std::vector<int>> received(kConsumers);
    std::mutex receivedMutex;
    std::condition_variable receivedMore;
    int receivedCount = 0;   // guarded by receivedMutex
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
        // The index is captured by value, since the loop variable changes and ends while the
        // threads still run.
        consumers.emplace_back([&, c] {
            for (;;) {
                Item item;
                size_t size = sizeof item;
                GC_ERROR err = event.GetEventData(&item, &size, GENTL_INFINITE);
                // An abort is the consumers' signal to stop; they have no time-out and no other
                // regular way out.
                if (err == GC_ERR_ABORT)
                    return;
                ASSERT_EQ(err, GC_ERR_SUCCESS);
                received[c].push_back(item.id);
                std::lock_guard<std::mutex> lock(receivedMutex);
                ++receivedCount;
                receivedMore.notify_all();
            }
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // Producer p uses the IDs from p * 500 to p * 500 + 499, so together they cover 0 to 1999
        // without overlap, and an ID can index the vector of counts below.
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i)
                ASSERT_TRUE(event.PushEvent(Item{p * kPerProducer + i, 0}));
        });
    }
    for (std::thread &t : producers)
        t.join();

    {
        std::unique_lock<std::mutex> lock(receivedMutex);
        // All items must have arrived before the kills are sent. A pending kill goes ahead of
        // queued items, so an earlier one could stop a consumer with items left over.
        EXPECT_TRUE(receivedMore.wait_for(lock, kGenerous, [&] { return receivedCount >= kTotal; }));
    }
    // One kill ends one call, so it takes as many as there are consumers; with one fewer, a join
    // below would hang.
    for (int c = 0; c < kConsumers; ++c)
        event.KillEvent();
    for (std::thread &t : consumers)
        t.join();

    std::vector<int> seen(kTotal, 0);
    for (const std::vector<int> &ids : received)
        for (int id : ids)
            ++seen[id];
    // A count of 0 means a lost item, 2 an item delivered twice.
    for (int id = 0; id < kTotal; ++id)
        ASSERT_EQ(seen[id], 1) << "item " << id;
    EXPECT_EQ(event.GetNumFired(), uint64_t(kTotal));
    EXPECT_EQ(event.GetNumInQueue(), 0u);
}

// --- delivery details -----------------------------------------------------------------------

TEST(EventQueueDelivery, NullBufferDiscardsOldestNullSizeIsRefused)
{
    TestEvent event;
    event.OnOpen();
    event.PushEvent(Item{1, 10});
    event.PushEvent(Item{2, 20});

    Item item;
    // With a buffer but no size pointer the capacity is unknown, so the call is refused and, as
    // checked next, takes nothing from the queue.
    EXPECT_EQ(event.GetEventData(&item, nullptr, 0), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(LastError().text, "GetEventData: invalid buffer size pointer.");
    EXPECT_EQ(event.GetNumInQueue(), 2u);

    // Without a buffer the size pointer is not needed: the call succeeds and drops the oldest
    // item.
    EXPECT_EQ(event.GetEventData(nullptr, nullptr, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(event.discardedIds, (std::vector<int>{1}));
    // An item dropped this way goes to DiscardItem and does not count as delivered.
    EXPECT_EQ(event.GetNumDelivered(), 0u);
    EXPECT_EQ(TakeNow(event).id, 2);
    EXPECT_EQ(event.GetNumDelivered(), 1u);
}

TEST(EventQueueDelivery, TooSmallBufferKeepsTheItemAtTheFront)
{
    TestEvent event;
    event.OnOpen();
    event.PushEvent(Item{1, 10});
    Item item;
    // One byte less than CopyItemData asks for.
    size_t size = sizeof item - 1;
    EXPECT_EQ(event.GetEventData(&item, &size, 0), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(event.GetNumInQueue(), 1u);
    EXPECT_EQ(event.GetNumDelivered(), 0u);
    EXPECT_EQ(TakeNow(event).id, 1);
}

TEST(EventQueueFlush, DiscardsItemsAndKeepsCountersAndRegistration)
{
    TestEvent event;
    event.OnOpen();
    // Flushing an empty queue is a success, not an error.
    EXPECT_EQ(event.FlushEvents(), GC_ERR_SUCCESS); // empty: nothing to do
    event.PushEvent(Item{1, 10});
    event.PushEvent(Item{2, 20});
    EXPECT_EQ(event.FlushEvents(), GC_ERR_SUCCESS);
    EXPECT_EQ(event.GetNumInQueue(), 0u);
    EXPECT_EQ(event.discardedIds, (std::vector<int>{1, 2}));
    // The counter tells how many events were fired, not how many are queued, so a flush leaves it
    // at 2.
    EXPECT_EQ(event.GetNumFired(), 2u);
    EXPECT_TRUE(event.PushEvent(Item{3, 30})) << "still registered";
}

TEST(EventQueueInfo, AnswersEachCommandWithItsType)
{
    TestEvent event;
    event.OnOpen();
    event.PushEvent(Item{1, 10});
    event.PushEvent(Item{2, 20});
    // Two pushed and one taken make the next two numbers differ: 1 in the queue, 2 fired.
    TakeNow(event);

    // The width is the number of bytes the answer must report. The 8 for SIZET assumes a 64-bit
    // build.
    struct Row { EVENT_INFO_CMD command; INFO_DATATYPE type; uint64_t value; size_t width; };
    const Row rows[] = {
        {EVENT_EVENT_TYPE, INFO_DATATYPE_INT32, EVENT_MODULE, 4},
        {EVENT_NUM_IN_QUEUE, INFO_DATATYPE_SIZET, 1, 8},
        {EVENT_NUM_FIRED, INFO_DATATYPE_UINT64, 2, 8},
        {EVENT_SIZE_MAX, INFO_DATATYPE_SIZET, sizeof(Item), 8},
        {EVENT_INFO_DATA_SIZE_MAX, INFO_DATATYPE_SIZET, 4, 8},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.command);
        INFO_DATATYPE type = 0;
        // Starts at zero on each pass, because an INT32 answer fills just 4 of the 8 bytes.
        uint64_t value = 0;
        size_t size = sizeof value;
        ASSERT_EQ(event.GetEventInfo(r.command, &type, &value, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, r.type);
        EXPECT_EQ(size, r.width);
        // For a 4-byte answer just the low 32 bits are compared, which is where a little-endian
        // machine stores them.
        EXPECT_EQ(r.width == 4 ? uint64_t(uint32_t(value)) : value, r.value);
    }
    INFO_DATATYPE type = 0;
    uint64_t value = 0;
    size_t size = sizeof value;
    // 5 is none of the commands in the table; it must be refused with its own message rather than
    // answered with a stale value.
    EXPECT_EQ(event.GetEventInfo(5, &type, &value, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(LastError().text, "GetEventInfo: unknown event info command requested");
}

} // namespace
