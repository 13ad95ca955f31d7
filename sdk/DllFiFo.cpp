#include "sdk/DllFiFo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

DllFiFo::~DllFiFo()
{
    Free();
}

bool DllFiFo::Allocate(uint32_t sizeBytes)
{
    Free();
    if (sizeBytes == 0)
        return false;
    const uint32_t capacity = std::max(kMinIndexEntries, sizeBytes / kBytesPerIndexEntry + 1);
    index.reset(new (std::nothrow) IndexEntry[capacity]);
    ring = static_cast<uint8_t *>(std::malloc(sizeBytes));
    if (!ring || !index) {
        Free();
        return false;
    }
    indexCapacity = capacity;
    ringSizeBytes = sizeBytes;
    return true;
}

void DllFiFo::Free()
{
    std::free(ring);
    ring = nullptr;
    ringSizeBytes = 0;
    index.reset();
    indexCapacity = 0;
    written.entries = 0;
    written.bytes = 0;
    written.end = 0;
    taken.entries = 0;
    taken.bytes = 0;
    takenSinceReset = false;
    placedCount = 0;
    placedEnd = 0;
    // A new connection has no last-read entry: the old one's bytes are gone.
    lastReadPosition = 0;
    lastReadLength = 0;
    lastReadKept = false;
    std::vector<uint8_t>().swap(keptBytes);
}

void DllFiFo::Reset()
{
    std::lock_guard<std::mutex> readLock(readMutex);
    std::lock_guard<std::mutex> writeLock(writeMutex);
    // A container the writer is copying now (its place chosen before this
    // lock) is published afterwards: it counts as arrived after the reset,
    // and the write index stays at its end, where the writer puts it too.
    // Setting 0 instead would leave that entry, once published, at the place
    // the index calls free: the next Place would find oldest == end and
    // refuse every container until a reader took it.
    const uint64_t published = written.entries.load(std::memory_order_acquire);
    TakeOldest(published - taken.entries.load());
    written.end = published < placedCount ? placedEnd : 0;
    takenSinceReset = false;
}

void DllFiFo::TakeOldest(uint64_t count)
{
    // The sizes of entries published, so stable: the writer rewrites a slot
    // only once the entry in it is taken.
    uint64_t bytes = 0;
    const uint64_t first = taken.entries.load(std::memory_order_relaxed);
    for (uint64_t n = first; n < first + count; ++n)
        bytes += index[n % indexCapacity].size.load(std::memory_order_relaxed);
    discardedCount.fetch_add(uint32_t(count));
    taken.bytes.store(taken.bytes.load(std::memory_order_relaxed) + bytes);
    taken.entries.store(first + count);
}

uint32_t DllFiFo::EntryCount() const
{
    // Taken first: the written count only grows, so the difference never
    // goes below 0 however the two loads interleave with the sides' updates.
    const uint64_t t = taken.entries.load();
    return uint32_t(written.entries.load() - t);
}

uint64_t DllFiFo::FillBytes() const
{
    const uint64_t t = taken.bytes.load();
    return written.bytes.load() - t;
}

uint32_t DllFiFo::ReadIndex() const
{
    const uint64_t t = taken.entries.load();
    if (!index || written.entries.load() == t)
        return written.end.load();
    return index[t % indexCapacity].position.load(std::memory_order_relaxed);
}

bool DllFiFo::HitsLastRead(uint32_t at, uint32_t size) const
{
    const uint64_t length = lastReadLength.load();
    const uint64_t position = lastReadPosition.load();
    if (lastReadKept || length == 0 || position + length > ringSizeBytes)
        return false;
    return uint64_t(at) < position + length && position < uint64_t(at) + size;
}

void DllFiFo::KeepLastReadBefore(uint32_t at, uint32_t size)
{
    if (!HitsLastRead(at, size))
        return;
    const uint32_t length = lastReadLength.load();
    try {
        if (keptBytes.size() < length)
            keptBytes.resize(length);  // once per connection, or when containers grow
    } catch (const std::bad_alloc &) {
        // Without room for the copy the entry is given up rather than
        // handed out with the new container's bytes in it.
        lastReadLength = 0;
        return;
    }
    std::memcpy(keptBytes.data(), ring + lastReadPosition.load(), length);
    lastReadKept = true;
}

bool DllFiFo::Place(uint32_t size, uint32_t &at) const
{
    // The readers' side changes only under the write mutex, held here.
    const uint64_t first = taken.entries.load(std::memory_order_relaxed);
    const uint64_t count = written.entries.load(std::memory_order_relaxed) - first;
    // 64-bit sums throughout: positions near 4 GiB must not wrap past a check.
    if (count == 0) {
        // Nothing unread: start again at the beginning, where the bytes are
        // most likely still in the cache. Where the last-read entry lies
        // there, behind it, so it needs no copy (a reader that remembers
        // every entry makes the writer alternate between two places).
        at = 0;
        if (HitsLastRead(0, size)) {
            const uint64_t behind = uint64_t(lastReadPosition.load()) + lastReadLength.load();
            if (behind + size <= ringSizeBytes)
                at = uint32_t(behind);
        }
        return true;
    }
    if (count >= indexCapacity)
        return false;
    const uint64_t oldest = index[first % indexCapacity].position.load(std::memory_order_relaxed);
    const uint64_t end = written.end.load(std::memory_order_relaxed);
    if (oldest < end) {
        // Unread entries lie in [oldest, end): room behind them, else at the
        // start in front of the oldest.
        if (end + size <= ringSizeBytes)
            at = uint32_t(end);
        else if (size <= oldest)
            at = 0;
        else
            return false;
        return true;
    }
    // The unread entries run to the end of their pass and on from 0 to end:
    // room only between end and the oldest.
    if (end + size > oldest)
        return false;
    at = uint32_t(end);
    return true;
}

DllFiFo::WriteResult DllFiFo::Write(const uint8_t *container, uint32_t size)
{
    if (!ring || size == 0 || size > ringSizeBytes)
        return WriteResult::TooLarge;

    uint32_t at = 0;
    {
        std::lock_guard<std::mutex> lock(writeMutex);
        if (!Place(size, at)) {
            droppedCount.fetch_add(1);
            return WriteResult::Full;
        }
        KeepLastReadBefore(at, size);
        placedCount = written.entries.load(std::memory_order_relaxed) + 1;
        placedEnd = at + size;
    }
    // The place holds no unread entry and not the last-read one (kept aside
    // if it did), and no reader looks at it before it is published: the copy
    // needs no lock, and a reader finishing an entry meanwhile does not wait
    // for it.
    std::memcpy(ring + at, container, size);
    const uint64_t n = written.entries.load(std::memory_order_relaxed);
    IndexEntry &slot = index[n % indexCapacity];
    slot.position.store(at, std::memory_order_relaxed);
    slot.size.store(size, std::memory_order_relaxed);
    written.end.store(at + size, std::memory_order_relaxed);
    written.bytes.store(written.bytes.load(std::memory_order_relaxed) + size, std::memory_order_relaxed);
    // Readers that find it take its bytes and slot (release). The caller
    // orders this store before its look at waiting readers with a fence of
    // its own (WaitingReaders::Notify), once for all the entries it stored.
    written.entries.store(n + 1, std::memory_order_release);
    return WriteResult::Stored;
}

double DllFiFo::FillPercent(uint32_t ringBytes) const
{
    if (ringBytes == 0)
        return 0.0;
    return double(FillBytes()) / double(ringBytes) * 100.0;
}

DllFiFo::Reader::Reader(DllFiFo &f, bool takeNewest) : fifo(f), lock(f.readMutex)
{
    if (!fifo.ring)
        return;
    // The readers' side is this hold's own (read mutex); the writer's count
    // is read once: entries published later wait for the next hold.
    uint64_t first = fifo.taken.entries.load(std::memory_order_relaxed);
    uint64_t count = fifo.written.entries.load(std::memory_order_acquire) - first;
    if (count == 0)
        return;
    if (takeNewest && count > 1) {
        // The older entries are given up now.
        std::lock_guard<std::mutex> writeLock(fifo.writeMutex);
        count = fifo.written.entries.load(std::memory_order_acquire) - first;
        fifo.TakeOldest(count - 1);
        first += count - 1;
    }
    // The entry leaves the ring only when it is consumed: a hold that
    // consumes nothing leaves the ring exactly as it was.
    const IndexEntry &entry = fifo.index[first % fifo.indexCapacity];
    sequence = first;
    position = entry.position.load(std::memory_order_relaxed);
    entrySize = entry.size.load(std::memory_order_relaxed);
}

DllFiFo::Reader::~Reader()
{
    if (!consume && !remember)
        return;
    // Reset() needs the read mutex, which this hold still has: the entry is
    // still the oldest.
    std::lock_guard<std::mutex> writeLock(fifo.writeMutex);
    if (remember) {
        fifo.lastReadPosition.store(position);
        fifo.lastReadLength.store(lastReadLength);
        fifo.lastReadKept = false;
    }
    if (consume) {
        fifo.taken.bytes.store(fifo.taken.bytes.load(std::memory_order_relaxed) + entrySize);
        fifo.taken.entries.store(sequence + 1);
        fifo.takenSinceReset = true;
    }
}

const uint8_t *DllFiFo::Reader::Data() const
{
    return entrySize ? fifo.ring + position : nullptr;
}

void DllFiFo::Reader::RememberAsLastRead(uint32_t length)
{
    if (!entrySize)
        return;
    remember = true;
    lastReadLength = std::min(length, entrySize);
}
