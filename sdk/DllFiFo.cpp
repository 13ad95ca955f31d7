#include "sdk/DllFiFo.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <cstring>

namespace {

// Where an entry at index goes: an entry never wraps, so an index whose rest of
// the ring is too short goes back to 0. 64-bit sum: an index near 4 GiB must
// not wrap past the check.
inline uint32_t EntryStart(uint32_t index, uint32_t entrySize, uint32_t ringSize)
{
    return uint64_t(index) + entrySize > ringSize ? 0 : index;
}

} // namespace

DllFiFo::~DllFiFo()
{
    Free();
}

bool DllFiFo::Allocate(uint32_t sizeBytes)
{
    Free();
    if (sizeBytes == 0)
        return false;
    ring = static_cast<uint8_t *>(std::malloc(sizeBytes));
    if (!ring)
        return false;
    ringSizeBytes = sizeBytes;
    return true;
}

void DllFiFo::Free()
{
    std::free(ring);
    ring = nullptr;
    ringSizeBytes = 0;
    writeIndex = 0;
    readIndex = 0;
    entryCount = 0;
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
    writeIndex = 0;
    readIndex = 0;
    entryCount = 0;
    takenSinceReset = false;
}

void DllFiFo::KeepLastReadBefore(uint32_t at, uint32_t size)
{
    const uint64_t length = lastReadLength.load();
    const uint64_t position = lastReadPosition.load();
    if (lastReadKept || length == 0 || position + length > ringSizeBytes)
        return;
    if (uint64_t(at) >= position + length || position >= uint64_t(at) + size)
        return;
    try {
        if (keptBytes.size() < length)
            keptBytes.resize(length);  // once per connection, or when containers grow
    } catch (const std::bad_alloc &) {
        // Without room for the copy the entry is given up rather than
        // handed out with the new container's bytes in it.
        lastReadLength = 0;
        return;
    }
    std::memcpy(keptBytes.data(), ring + position, length);
    lastReadKept = true;
}

DllFiFo::WriteResult DllFiFo::Write(const uint8_t *container, uint32_t size, bool &emptied, uint32_t &previousSize)
{
    emptied = false;
    previousSize = m_uiContainerSizeTemp;
    if (!ring || size == 0 || size > ringSizeBytes)
        return WriteResult::TooLarge;
    if (size != m_uiContainerSizeTemp) {
        Reset();
        emptied = true;
    }

    std::lock_guard<std::mutex> lock(writeMutex);
    m_uiContainerSizeTemp = size;
    entrySize = size;
    const uint32_t slots = ringSizeBytes / size;
    // The readers only ever lower the count, so a stale value here errs
    // towards dropping, never towards overwriting an entry being read.
    if (entryCount.load() >= slots) {
        droppedCount.fetch_add(1);
        return WriteResult::Full;
    }
    const uint32_t at = EntryStart(writeIndex.load(), size, ringSizeBytes);
    KeepLastReadBefore(at, size);
    std::memcpy(ring + at, container, size);
    writeIndex.store(at + size);
    entryCount.fetch_add(1);
    return WriteResult::Stored;
}

uint64_t DllFiFo::FillBytes() const
{
    return uint64_t(entryCount.load()) * entrySize.load();
}

double DllFiFo::FillPercent(uint32_t ringBytes) const
{
    if (ringBytes == 0)
        return 0.0;
    return double(FillBytes()) / double(ringBytes) * 100.0;
}

DllFiFo::Reader::Reader(DllFiFo &f, bool takeNewest) : fifo(f), lock(f.readMutex)
{
    uint32_t write;
    uint32_t size;
    uint32_t count;
    {
        std::lock_guard<std::mutex> writeLock(fifo.writeMutex);
        write = fifo.writeIndex.load();
        size = fifo.entrySize.load();
        count = fifo.entryCount.load();
    }
    if (!fifo.ring || count == 0 || size == 0)
        return;
    uint32_t at = EntryStart(fifo.readIndex.load(), size, fifo.ringSizeBytes);
    if (takeNewest && count > 1) {
        // The newest entry ends at the write index of the snapshot; the older
        // ones are given up now.
        at = write - size;
        fifo.entryCount.fetch_sub(count - 1);
        fifo.readIndex.store(at);
    }
    // Otherwise the read index moves only when the entry is consumed: a hold
    // that consumes nothing leaves the ring exactly as it was.
    position = at;
    entrySize = size;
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
    fifo.readIndex.store(position + entrySize);
    fifo.entryCount.fetch_sub(1);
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
