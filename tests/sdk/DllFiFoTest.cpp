#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "sdk/DllFiFo.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An entry whose every byte says which container it was, so a torn or
// overwritten entry shows.
Bytes Entry(uint32_t size, uint8_t tag)
{
    return Bytes(size, tag);
}

DllFiFo::WriteResult Put(DllFiFo &fifo, const Bytes &entry)
{
    return fifo.Write(entry.data(), uint32_t(entry.size()));
}

// Takes the next entry and returns its tag and position (tag 0: none).
struct Taken
{
    uint8_t tag = 0;
    uint32_t position = 0;
};

Taken Take(DllFiFo &fifo, bool newestFirst = false)
{
    DllFiFo::Reader reader(fifo, newestFirst);
    Taken t;
    if (!reader.HasEntry())
        return t;
    t.tag = reader.Data()[0];
    t.position = reader.Position();
    for (uint32_t n = 0; n < reader.Size(); ++n)
        EXPECT_EQ(reader.Data()[n], t.tag) << "torn entry at byte " << n;
    reader.Consume();
    return t;
}

// An entry that carries its sequence number and bytes derived from it, so
// a torn or mixed entry shows.
Bytes SequenceEntry(int sequence, uint32_t size)
{
    Bytes entry(size);
    std::memcpy(entry.data(), &sequence, sizeof sequence);
    for (uint32_t n = sizeof sequence; n < size; ++n)
        entry[n] = uint8_t(sequence * 7 + n);
    return entry;
}

// The sequence number of the entry the reader holds; fails the test when the
// entry is not whole.
int CheckedSequence(const DllFiFo::Reader &r)
{
    int sequence;
    std::memcpy(&sequence, r.Data(), sizeof sequence);
    for (uint32_t n = sizeof sequence; n < r.Size(); ++n) {
        if (r.Data()[n] != uint8_t(sequence * 7 + n)) {
            ADD_FAILURE() << "torn entry " << sequence << " at byte " << n;
            break;
        }
    }
    return sequence;
}

} // namespace

TEST(DllFiFo, EntriesNeverWrapAndTheTailStaysUnused)
{
    DllFiFo fifo;
    ASSERT_TRUE(fifo.Allocate(100));
    for (uint8_t tag = 1; tag <= 3; ++tag)
        ASSERT_EQ(Put(fifo, Entry(30, tag)), DllFiFo::WriteResult::Stored);
    Taken t = Take(fifo);
    EXPECT_EQ(t.tag, 1);
    EXPECT_EQ(t.position, 0u);
    // Bytes 90 to 99 are too few: the fourth entry goes to the start, where
    // the first one was read.
    ASSERT_EQ(Put(fifo, Entry(30, 4)), DllFiFo::WriteResult::Stored);
    const uint32_t expected[] = {30, 60, 0};
    for (uint8_t tag = 2; tag <= 4; ++tag) {
        t = Take(fifo);
        EXPECT_EQ(t.tag, tag);
        EXPECT_EQ(t.position, expected[tag - 2]);
    }
    EXPECT_EQ(Take(fifo).tag, 0);
}

// A reader that keeps up keeps the writer at the start of the ring, in
// memory that is still cached, instead of sweeping tens of megabytes: with
// the last-read entry remembered, two places take turns.
TEST(DllFiFo, EmptyRingStartsAgainAtTheBeginning)
{
    DllFiFo fifo;
    ASSERT_TRUE(fifo.Allocate(1000));
    for (uint8_t tag = 1; tag <= 5; ++tag) {
        ASSERT_EQ(Put(fifo, Entry(30, tag)), DllFiFo::WriteResult::Stored);
        Taken t = Take(fifo);
        EXPECT_EQ(t.tag, tag);
        EXPECT_EQ(t.position, 0u);
    }
    for (uint8_t tag = 6; tag <= 9; ++tag) {
        ASSERT_EQ(Put(fifo, Entry(30, tag)), DllFiFo::WriteResult::Stored);
        DllFiFo::Reader reader(fifo, false);
        ASSERT_TRUE(reader.HasEntry());
        EXPECT_EQ(reader.Data()[0], tag);
        EXPECT_EQ(reader.Position(), tag % 2 ? 30u : 0u) << "next to the last-read entry, not over it";
        reader.RememberAsLastRead(reader.Size());
        reader.Consume();
    }
}

TEST(DllFiFo, ContainerAsLargeAsTheRingCyclesAtZero)
{
    DllFiFo fifo;
    ASSERT_TRUE(fifo.Allocate(64));
    for (uint8_t tag = 1; tag <= 3; ++tag) {
        ASSERT_EQ(Put(fifo, Entry(64, tag)), DllFiFo::WriteResult::Stored);
        Taken t = Take(fifo);
        EXPECT_EQ(t.tag, tag);
        EXPECT_EQ(t.position, 0u);
    }
}

TEST(DllFiFo, RefusesAContainerLargerThanTheRingAndKeepsItsContent)
{
    DllFiFo fifo;
    ASSERT_TRUE(fifo.Allocate(64));
    ASSERT_EQ(Put(fifo, Entry(32, 1)), DllFiFo::WriteResult::Stored);
    EXPECT_EQ(Put(fifo, Entry(65, 2)), DllFiFo::WriteResult::TooLarge);
    EXPECT_EQ(Take(fifo).tag, 1);

    DllFiFo none;  // no ring: nothing fits, and nothing divides by zero
    EXPECT_FALSE(none.Allocate(0));
    EXPECT_EQ(Put(none, Entry(1, 1)), DllFiFo::WriteResult::TooLarge);
    EXPECT_EQ(none.FillPercent(), 0.0);
}

// A full ring used to overwrite its oldest entry, which a reader may be
// decoding in place: the new container is dropped and counted instead.
TEST(DllFiFo, FullRingDropsTheNewContainer)
{
    DllFiFo fifo;
    ASSERT_TRUE(fifo.Allocate(100));
    for (uint8_t tag = 1; tag <= 3; ++tag)
        ASSERT_EQ(Put(fifo, Entry(30, tag)), DllFiFo::WriteResult::Stored);
    {
        DllFiFo::Reader reader(fifo, false);  // being decoded while the writer runs
        ASSERT_TRUE(reader.HasEntry());
        EXPECT_EQ(Put(fifo, Entry(30, 4)), DllFiFo::WriteResult::Full);
        EXPECT_EQ(reader.Data()[0], 1);
        EXPECT_EQ(reader.Data()[29], 1);
    }
    EXPECT_EQ(fifo.DroppedCount(), 1u);
    EXPECT_EQ(fifo.FillBytes(), 90u);
    EXPECT_EQ(Take(fifo).tag, 1);
    ASSERT_EQ(Put(fifo, Entry(30, 5)), DllFiFo::WriteResult::Stored);
    EXPECT_EQ(Take(fifo).tag, 2);
    EXPECT_EQ(Take(fifo).tag, 3);
    EXPECT_EQ(Take(fifo).tag, 5);
    EXPECT_EQ(Take(fifo).tag, 0);
}

// Catches a change of container size emptying the ring (a sensor that sends
// a part only in some containers lost every unread profile at each change):
// entries of every size stay, in order, each whole; what does not fit is
// dropped and counted, never lost unseen.
TEST(DllFiFo, ContainersOfDifferentSizesStayInOrder)
{
    DllFiFo fifo;
    ASSERT_TRUE(fifo.Allocate(200));
    struct Step
    {
        uint32_t size;   // 0: take one entry instead of writing
        DllFiFo::WriteResult result;
    };
    using R = DllFiFo::WriteResult;
    // Written: 40@0, 40@40, 50@80, 30@130, 60 does not fit (full: 160 + 60 >
    // 200 and nothing free in front); two taken free 0..80; 60@0; 70 does
    // not fit in front of the oldest (80); 20@60.
    const Step steps[] = {{40, R::Stored}, {40, R::Stored}, {50, R::Stored}, {30, R::Stored}, {60, R::Full},
                          {0, R::Stored},  {0, R::Stored},  {60, R::Stored}, {70, R::Full},  {20, R::Stored}};
    std::vector<std::pair<uint8_t, uint32_t>> stored;  // tag, size
    uint8_t tag = 0;
    size_t next = 0;
    for (const Step &s : steps) {
        if (s.size == 0) {
            DllFiFo::Reader reader(fifo, false);
            ASSERT_TRUE(reader.HasEntry());
            ASSERT_LT(next, stored.size());
            EXPECT_EQ(reader.Data()[0], stored[next].first);
            EXPECT_EQ(reader.Size(), stored[next].second);
            reader.Consume();
            ++next;
            continue;
        }
        ++tag;
        ASSERT_EQ(Put(fifo, Entry(s.size, tag)), s.result) << "container " << int(tag) << " of " << s.size;
        if (s.result == R::Stored)
            stored.emplace_back(tag, s.size);
    }
    EXPECT_EQ(fifo.DroppedCount(), 2u);
    EXPECT_EQ(fifo.FillBytes(), 50u + 30u + 60u + 20u);
    for (; next < stored.size(); ++next) {
        DllFiFo::Reader reader(fifo, false);
        ASSERT_TRUE(reader.HasEntry());
        EXPECT_EQ(reader.Size(), stored[next].second);
        for (uint32_t n = 0; n < reader.Size(); ++n)
            ASSERT_EQ(reader.Data()[n], stored[next].first) << "torn entry";
        reader.Consume();
    }
    EXPECT_EQ(Take(fifo).tag, 0);
    EXPECT_EQ(fifo.FillBytes(), 0u);
}

// The index holds one entry per 256 ring bytes (at least 64): more, tinier
// containers count as an overrun like a full ring.
TEST(DllFiFo, FullIndexDropsAndCounts)
{
    DllFiFo fifo;
    ASSERT_TRUE(fifo.Allocate(1000));
    ASSERT_EQ(fifo.IndexCapacity(), DllFiFo::kMinIndexEntries);
    for (uint32_t n = 0; n < DllFiFo::kMinIndexEntries; ++n)
        ASSERT_EQ(Put(fifo, Entry(2, uint8_t(n + 1))), DllFiFo::WriteResult::Stored);
    EXPECT_EQ(Put(fifo, Entry(2, 99)), DllFiFo::WriteResult::Full);
    EXPECT_EQ(fifo.DroppedCount(), 1u);
    EXPECT_EQ(Take(fifo).tag, 1);
    EXPECT_EQ(Put(fifo, Entry(2, 100)), DllFiFo::WriteResult::Stored);

    DllFiFo large;
    ASSERT_TRUE(large.Allocate(41984000));
    EXPECT_EQ(large.IndexCapacity(), 41984000u / DllFiFo::kBytesPerIndexEntry + 1);
}

TEST(DllFiFo, NewestFirstSkipsOlderEntries)
{
    DllFiFo fifo;
    ASSERT_TRUE(fifo.Allocate(100));
    for (uint8_t tag = 1; tag <= 3; ++tag)
        ASSERT_EQ(Put(fifo, Entry(30, tag)), DllFiFo::WriteResult::Stored);
    EXPECT_EQ(Take(fifo, true).tag, 3);
    EXPECT_EQ(Take(fifo, true).tag, 0);
    EXPECT_EQ(fifo.FillBytes(), 0u);
    EXPECT_EQ(fifo.DiscardedCount(), 2u) << "the skipped entries are counted";
    // Writing and reading go on in step after the jump.
    ASSERT_EQ(Put(fifo, Entry(30, 4)), DllFiFo::WriteResult::Stored);
    EXPECT_EQ(Take(fifo).tag, 4);
}

TEST(DllFiFo, ResetEmptiesAndLastReadIsRemembered)
{
    DllFiFo fifo;
    ASSERT_TRUE(fifo.Allocate(100));
    ASSERT_EQ(Put(fifo, Entry(30, 1)), DllFiFo::WriteResult::Stored);
    ASSERT_EQ(Put(fifo, Entry(30, 2)), DllFiFo::WriteResult::Stored);
    {
        DllFiFo::Reader reader(fifo, false);
        reader.RememberAsLastRead(20);
        reader.Consume();
    }
    EXPECT_EQ(fifo.EntryCount(), 1u) << "the entry behind the consumed one remains";
    EXPECT_EQ(fifo.LastReadPosition(), 0u);
    EXPECT_EQ(fifo.LastReadLength(), 20u);
    EXPECT_DOUBLE_EQ(fifo.FillPercent(), 30.0);
    fifo.Reset();
    EXPECT_EQ(fifo.WriteIndex(), 0u);
    EXPECT_EQ(fifo.ReadIndex(), 0u);
    EXPECT_EQ(fifo.DiscardedCount(), 1u) << "the unread entry is counted";
    EXPECT_EQ(Take(fifo).tag, 0);
}

// Catches a hold that takes no entry (a live value read) moving the read
// position: at the end of the ring it went back to 0, which reads as "nothing
// taken since the reset" until the next profile read.
TEST(DllFiFo, HoldWithoutConsumingLeavesTheRingAsItWas)
{
    DllFiFo fifo;
    ASSERT_TRUE(fifo.Allocate(60));
    EXPECT_FALSE(fifo.HasTakenSinceReset());
    ASSERT_EQ(Put(fifo, Entry(30, 1)), DllFiFo::WriteResult::Stored);
    {
        DllFiFo::Reader look(fifo, false);
        ASSERT_TRUE(look.HasEntry());
    }
    EXPECT_FALSE(fifo.HasTakenSinceReset()) << "looking is not taking";
    EXPECT_EQ(Take(fifo).tag, 1);
    ASSERT_EQ(Put(fifo, Entry(30, 2)), DllFiFo::WriteResult::Stored);
    EXPECT_EQ(Take(fifo).tag, 2);
    ASSERT_EQ(Put(fifo, Entry(30, 3)), DllFiFo::WriteResult::Stored);
    const uint32_t readIndex = fifo.ReadIndex();
    {
        DllFiFo::Reader look(fifo, false);
        ASSERT_TRUE(look.HasEntry());
        EXPECT_EQ(look.Position(), 0u);
    }
    EXPECT_EQ(fifo.ReadIndex(), readIndex);
    EXPECT_TRUE(fifo.HasTakenSinceReset());
    EXPECT_EQ(Take(fifo).tag, 3);
    fifo.Reset();
    EXPECT_FALSE(fifo.HasTakenSinceReset());
}

namespace {

// The last-read entry as WithLastRead hands it out (empty: none).
Bytes LastRead(DllFiFo &fifo)
{
    return fifo.WithLastRead([](const uint8_t *bytes, uint32_t length) {
        return bytes ? Bytes(bytes, bytes + length) : Bytes();
    });
}

void TakeAndRemember(DllFiFo &fifo)
{
    DllFiFo::Reader reader(fifo, false);
    ASSERT_TRUE(reader.HasEntry());
    reader.RememberAsLastRead(reader.Size());
    reader.Consume();
}

} // namespace

// Catches the last-read entry being copied from a place the writer has since
// filled with a newer container (RawData and the raw parts then mix or hand
// out the wrong container).
TEST(DllFiFo, LastReadEntryOutlivesItsPlaceInTheRing)
{
    DllFiFo fifo;
    ASSERT_TRUE(fifo.Allocate(60));
    EXPECT_TRUE(LastRead(fifo).empty());
    ASSERT_EQ(Put(fifo, Entry(30, 1)), DllFiFo::WriteResult::Stored);
    TakeAndRemember(fifo);
    ASSERT_EQ(Put(fifo, Entry(30, 2)), DllFiFo::WriteResult::Stored);
    ASSERT_EQ(Put(fifo, Entry(30, 3)), DllFiFo::WriteResult::Stored);  // over entry 1
    EXPECT_EQ(LastRead(fifo), Entry(30, 1));

    // A newer take replaces it; an entry that needs its place (a larger one
    // in the emptied ring, with no room behind it) copies it aside first.
    TakeAndRemember(fifo);
    EXPECT_EQ(LastRead(fifo), Entry(30, 2));
    TakeAndRemember(fifo);
    EXPECT_EQ(LastRead(fifo), Entry(30, 3));
    ASSERT_EQ(Put(fifo, Entry(50, 4)), DllFiFo::WriteResult::Stored);
    EXPECT_EQ(LastRead(fifo), Entry(30, 3));
    TakeAndRemember(fifo);
    EXPECT_EQ(LastRead(fifo), Entry(50, 4));

    // A new connection's ring has no last-read entry.
    ASSERT_TRUE(fifo.Allocate(60));
    EXPECT_TRUE(LastRead(fifo).empty());
}

// The writer keeps writing round a small ring while one thread takes entries
// and another copies the last-read one: every copy is one whole container.
TEST(DllFiFo, LastReadCopyIsNeverTorn)
{
    constexpr uint32_t kEntry = 4096;
    constexpr int kContainers = 4000;
    DllFiFo fifo;
    ASSERT_TRUE(fifo.Allocate(kEntry * 3));
    std::atomic<bool> done{false};

    std::thread taker([&] {
        while (!done.load()) {
            DllFiFo::Reader reader(fifo, false);
            if (!reader.HasEntry())
                continue;
            reader.RememberAsLastRead(reader.Size());
            reader.Consume();
        }
    });
    std::thread copier([&] {
        while (!done.load()) {
            const Bytes last = LastRead(fifo);
            if (last.empty())
                continue;
            ASSERT_EQ(last.size(), kEntry);
            ASSERT_EQ(std::count(last.begin(), last.end(), last[0]), std::ptrdiff_t(kEntry)) << "torn copy";
        }
    });
    for (int sequence = 0; sequence < kContainers; ++sequence)
        Put(fifo, Entry(kEntry, uint8_t(sequence)));
    done = true;
    taker.join();
    copier.join();
}

// One writer thread (the transport) against two readers: every entry read is
// whole, each container is read at most once and in order, and every
// container is either read, still in the ring, or counted as dropped.
TEST(DllFiFo, WriterAndReadersNeverSeeATornEntry)
{
    constexpr uint32_t kEntry = 4096;
    constexpr int kContainers = 3000;
    DllFiFo fifo;
    ASSERT_TRUE(fifo.Allocate(kEntry * 5 + 100));

    std::mutex mutex;
    std::condition_variable changed;
    int stored = 0;
    bool done = false;
    std::vector<std::vector<int>> seen(2);

    auto reader = [&](int id) {
        int lastSequence = -1;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return done || fifo.EntryCount() > 0; });
                if (done && fifo.EntryCount() == 0)
                    return;
            }
            DllFiFo::Reader r(fifo, false);
            if (!r.HasEntry())
                continue;
            const int sequence = CheckedSequence(r);
            EXPECT_GT(sequence, lastSequence);
            lastSequence = sequence;
            seen[id].push_back(sequence);
            r.Consume();
        }
    };
    std::thread r0(reader, 0);
    std::thread r1(reader, 1);

    for (int sequence = 0; sequence < kContainers; ++sequence) {
        if (Put(fifo, SequenceEntry(sequence, kEntry)) == DllFiFo::WriteResult::Stored) {
            std::lock_guard<std::mutex> lock(mutex);
            ++stored;
        }
        changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    changed.notify_all();
    r0.join();
    r1.join();

    std::vector<int> all = seen[0];
    all.insert(all.end(), seen[1].begin(), seen[1].end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an entry was read twice";
    EXPECT_EQ(int(all.size()), stored);
    EXPECT_EQ(stored + int(fifo.DroppedCount()), kContainers);
}

// The writer copies a container into its place without the write mutex and
// publishes it afterwards: a reset or a reader meanwhile must neither see a
// half-copied entry nor lose count. Every container is read whole, or given
// up by a reset, or dropped; none is counted twice.
TEST(DllFiFo, ResetsAndReadsWhileTheWriterCopiesKeepEveryEntryWholeAndCounted)
{
    constexpr uint32_t kEntry = 4096;
    constexpr int kContainers = 3000;
    DllFiFo fifo;
    ASSERT_TRUE(fifo.Allocate(kEntry * 4 + 100));
    std::atomic<bool> writing{true};
    std::atomic<int> read{0};

    std::thread reader([&] {
        int lastSequence = -1;
        while (writing.load() || fifo.EntryCount() > 0) {
            DllFiFo::Reader r(fifo, false);
            if (!r.HasEntry()) {
                std::this_thread::yield();
                continue;
            }
            const int sequence = CheckedSequence(r);
            EXPECT_GT(sequence, lastSequence);
            lastSequence = sequence;
            r.Consume();
            read.fetch_add(1);
        }
    });
    std::thread resetter([&] {
        while (writing.load()) {
            fifo.Reset();
            std::this_thread::yield();
        }
    });

    int stored = 0;
    for (int sequence = 0; sequence < kContainers; ++sequence)
        stored += Put(fifo, SequenceEntry(sequence, kEntry)) == DllFiFo::WriteResult::Stored;
    writing = false;
    resetter.join();
    reader.join();
    EXPECT_EQ(fifo.EntryCount(), 0u);
    EXPECT_EQ(fifo.FillBytes(), 0u);
    EXPECT_EQ(read.load() + int(fifo.DiscardedCount()), stored);
    EXPECT_EQ(stored + int(fifo.DroppedCount()), kContainers);
}

// A reset can fall between the writer's choice of a place and the entry's
// publication: the late entry then counts as arrived after the reset. The
// ring must stay consistent with it, so that it takes the next container
// whenever it has room. One thread writes small containers into a large ring
// while another resets it in a loop and nothing reads: the index (one entry
// per 256 ring bytes) fills long before the bytes do, so a refusal while no
// reset ran and fewer entries than the index holds are unread is the fault.
TEST(DllFiFo, AResetDuringAWriteLeavesARingThatTakesTheNextContainer)
{
    constexpr uint32_t kRingBytes = 1u << 20;
    constexpr uint32_t kEntry = 64;
    DllFiFo fifo;
    ASSERT_TRUE(fifo.Allocate(kRingBytes));
    const uint32_t capacity = fifo.IndexCapacity();
    ASSERT_LT(uint64_t(capacity) * kEntry, kRingBytes) << "the bytes must outlast the index";

    // Resets begun and ended: equal and unchanged around a refusal means no
    // reset touched the ring between the write and the look at its count.
    std::atomic<uint64_t> resetsBegun{0};
    std::atomic<uint64_t> resetsEnded{0};
    std::atomic<bool> writing{true};
    std::thread resetter([&] {
        while (writing.load()) {
            resetsBegun.fetch_add(1);
            fifo.Reset();
            resetsEnded.fetch_add(1);
        }
    });

    const Bytes entry = Entry(kEntry, 0x5A);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    uint64_t writes = 0;
    uint64_t stuck = 0;
    uint32_t stuckCount = 0;
    while (std::chrono::steady_clock::now() < end) {
        for (int n = 0; n < 1000; ++n, ++writes) {
            const uint64_t before = resetsEnded.load();
            if (Put(fifo, entry) != DllFiFo::WriteResult::Full)
                continue;
            const uint32_t count = fifo.EntryCount();
            if (resetsBegun.load() == before && resetsEnded.load() == before && count < capacity) {
                ++stuck;
                stuckCount = count;
            }
        }
    }
    writing = false;
    resetter.join();
    EXPECT_EQ(stuck, 0u) << "refused " << stuck << " of " << writes << " containers with only " << stuckCount
                         << " of " << capacity << " entries unread";
    // Whatever the interleaving, the ring still works: emptied, it takes a
    // container and hands it out whole.
    fifo.Reset();
    EXPECT_EQ(Put(fifo, Entry(kEntry, 0x11)), DllFiFo::WriteResult::Stored);
    EXPECT_EQ(Take(fifo).tag, 0x11);
}
