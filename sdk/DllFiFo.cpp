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
    indexHead = 0;
    writeIndex = 0;
    readIndex = 0;
    entryCount = 0;
    fillBytes = 0;
    takenSinceReset = false;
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
    discardedCount.fetch_add(entryCount.load());
    indexHead = 0;
    writeIndex = 0;
    readIndex = 0;
    entryCount = 0;
    fillBytes = 0;
    takenSinceReset = false;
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
    // 64-bit sums throughout: positions near 4 GiB must not wrap past a check.
    if (entryCount.load() == 0) {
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
    if (entryCount.load() >= indexCapacity)
        return false;
    const uint64_t oldest = index[indexHead].position;
    const uint64_t end = writeIndex.load();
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

    std::lock_guard<std::mutex> lock(writeMutex);
    uint32_t at = 0;
    if (!Place(size, at)) {
        droppedCount.fetch_add(1);
        return WriteResult::Full;
    }
    KeepLastReadBefore(at, size);
    std::memcpy(ring + at, container, size);
    const uint32_t count = entryCount.load();
    index[(indexHead + count) % indexCapacity] = IndexEntry{at, size};
    if (count == 0)
        readIndex.store(at);
    writeIndex.store(at + size);
    fillBytes.fetch_add(size);
    entryCount.store(count + 1);
    return WriteResult::Stored;
}

void DllFiFo::PopOldest(uint32_t count)
{
    for (uint32_t n = 0; n < count; ++n) {
        fillBytes.fetch_sub(index[indexHead].size);
        indexHead = (indexHead + 1) % indexCapacity;
    }
    const uint32_t left = entryCount.load() - count;
    entryCount.store(left);
    readIndex.store(left ? index[indexHead].position : writeIndex.load());
}

double DllFiFo::FillPercent(uint32_t ringBytes) const
{
    if (ringBytes == 0)
        return 0.0;
    return double(FillBytes()) / double(ringBytes) * 100.0;
}

DllFiFo::Reader::Reader(DllFiFo &f, bool takeNewest) : fifo(f), lock(f.readMutex)
{
    std::lock_guard<std::mutex> writeLock(fifo.writeMutex);
    const uint32_t count = fifo.entryCount.load();
    if (!fifo.ring || count == 0)
        return;
    if (takeNewest && count > 1) {
        // The older entries are given up now.
        fifo.PopOldest(count - 1);
        fifo.discardedCount.fetch_add(count - 1);
    }
    // The entry leaves the index only when it is consumed: a hold that
    // consumes nothing leaves the ring exactly as it was.
    const IndexEntry &entry = fifo.index[fifo.indexHead];
    position = entry.position;
    entrySize = entry.size;
}

DllFiFo::Reader::~Reader() = default;

const uint8_t *DllFiFo::Reader::Data() const
{
    return entrySize ? fifo.ring + position : nullptr;
}

void DllFiFo::Reader::Consume()
{
    if (!entrySize || consumed)
        return;
    consumed = true;
    std::lock_guard<std::mutex> writeLock(fifo.writeMutex);
    // Reset() needs the read mutex, which this reader holds: the entry is
    // still the oldest.
    fifo.PopOldest(1);
    fifo.takenSinceReset = true;
}

void DllFiFo::Reader::RememberAsLastRead(uint32_t length)
{
    std::lock_guard<std::mutex> writeLock(fifo.writeMutex);
    fifo.lastReadPosition.store(position);
    fifo.lastReadLength.store(std::min(length, entrySize));
    fifo.lastReadKept = false;
}

bool DllFiFo::Reader::EntriesRemain() const
{
    return fifo.entryCount.load() > 0;
}
