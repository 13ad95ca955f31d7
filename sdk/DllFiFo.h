#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

/**
 * \brief A connection's ring of whole received containers.
 *
 * One byte ring holds complete containers (CRC included) back to back, each
 * entry as long as its container, so containers of different sizes (a region
 * of interest changed, a part the sensor sends only now and then) stay in the
 * ring together and are read in order. A small index beside the ring keeps
 * each unread entry's position and size. The connection's transport thread is
 * the only writer; any number of API threads read through DllFiFo::Reader.
 *
 * An entry never wraps: when the rest of the ring behind the newest entry is
 * too short, the next one goes to the start (ring 100, entries of 30 written
 * while unread: 0, 30, 60, then 0 once the entry there was read). An empty
 * ring starts again near its beginning, so a reader that keeps up keeps the
 * writer within the same few cache-warm entries instead of sweeping the whole
 * ring through memory.
 *
 * A full ring (no room for the new container in front of the oldest unread
 * entry, or an index full of entries) drops and counts the new container:
 * overwriting the oldest entry could hit the one a reader is decoding in place
 * at that moment. Reset() and the newest-first mode count the unread entries
 * they give up as discarded; so every container handed to Write() is read,
 * still unread, dropped or discarded.
 *
 * The entry a profile or image read took last stays readable after it was
 * consumed (the RawData and raw-part properties copy it): before the writer
 * reuses any of its bytes it copies it into a kept buffer, allocated once and
 * grown only when a larger container comes. The writer prefers places that do
 * not need that copy.
 *
 * Locks and counters. The writer counts the entries and bytes it has stored,
 * the readers those they have taken (or given up): the unread entries are
 * the difference, and the two sides' counters lie on cache lines of their
 * own, so neither side's updates evict the other's. The write mutex guards
 * the writer's choice of a place against the readers' consume and the
 * last-read record (and so the kept buffer); the writer copies the container
 * into its place and publishes it without a lock (the place is neither unread
 * nor the last-read entry, so no reader looks at it meanwhile). The read
 * mutex guards the bytes a reader is decoding (and the decoded record the
 * caller builds from them), so readers take entries one at a time. A reader
 * looks at the published entries without a lock and takes the write mutex
 * once, when it is done with its entry (consume and last-read record in one
 * step). Order: read mutex, then write mutex; the writer never takes the
 * read mutex. Positions and counts are atomics, so the fill level and the
 * statistics read them lock-free.
 */
class DllFiFo
{
public:
    enum class WriteResult {
        Stored,    ///< the container is in the ring
        TooLarge,  ///< larger than the ring (or no ring): nothing stored
        Full,      ///< every entry is still unread: dropped and counted
    };

    DllFiFo() = default;
    ~DllFiFo();
    DllFiFo(const DllFiFo &) = delete;
    DllFiFo &operator=(const DllFiFo &) = delete;

    /**
     * \brief Allocate the ring and empty it (at connect).
     * \return false when \a sizeBytes is 0 or memory runs out; the ring is
     * then absent and every Write() answers TooLarge.
     * \context Before the transport thread starts; no reader may run.
     */
    bool Allocate(uint32_t sizeBytes);

    /// Free the ring (at disconnect, after the transport thread was joined
    /// and while no reader runs).
    void Free();

    /**
     * \brief Store one complete container, copied from \a container.
     * \return Stored, TooLarge (larger than the ring, or no ring: nothing
     * stored) or Full (no room in front of the oldest unread entry: dropped
     * and counted in DroppedCount()).
     * \context Transport thread only. Takes the write mutex to choose the
     * place, copies without it; the entry is visible to readers (and to
     * EntryCount()) once the call returns Stored, published by a release
     * store. A caller that then asks whether a reader waits puts a
     * sequentially consistent fence between (WaitingReaders::Notify does).
     */
    WriteResult Write(const uint8_t *container, uint32_t size);

    /**
     * \brief Empty the ring: both positions and the entry count to 0; the
     * unread entries count as discarded. A container the writer is copying
     * meanwhile is kept, as arrived after the reset: the write index then
     * stays at its end, so the ring goes on from it.
     * \context Any thread. Takes the read mutex, then the write mutex, so it
     * waits for a reader that is decoding an entry.
     */
    void Reset();

    /**
     * \brief Hold the read mutex without taking an entry: no reader can
     * decode (and so rewrite what it decodes into) while the lock is held.
     */
    std::unique_lock<std::mutex> LockReading() { return std::unique_lock<std::mutex>(readMutex); }

    /**
     * \brief Run \a use on the entry a profile or image read took last
     * (null and 0 when there is none), with the writer held off meanwhile.
     * \return What \a use returns.
     * \context Any thread; takes the write mutex (not the read mutex, so a
     * long decode does not delay it).
     */
    template <typename Use>
    auto WithLastRead(Use &&use)
    {
        std::lock_guard<std::mutex> lock(writeMutex);
        const uint32_t length = lastReadLength.load();
        const uint8_t *bytes = nullptr;
        if (length != 0) {
            if (lastReadKept)
                bytes = keptBytes.data();
            else if (ring && uint64_t(lastReadPosition.load()) + length <= ringSizeBytes)
                bytes = ring + lastReadPosition.load();
        }
        return use(bytes, bytes ? length : 0u);
    }

    /// Whether a reader has consumed an entry since the ring was allocated or
    /// last emptied (the live values exist only then).
    bool HasTakenSinceReset() const { return takenSinceReset.load(); }

    /**
     * \brief A reader's hold on the next entry: holds the read mutex from
     * construction to destruction, so the entry stays in place while the
     * caller copies or decodes it from Data(). What the caller decides about
     * the entry (Consume, RememberAsLastRead) takes effect when the hold
     * ends, both under one take of the write mutex.
     */
    class Reader
    {
    public:
        /**
         * \param newestFirst Skip every older unread entry and take the newest
         * (the skipped ones are gone and counted as discarded, whether or not
         * this one is consumed).
         */
        Reader(DllFiFo &fifo, bool newestFirst);
        ~Reader();
        Reader(const Reader &) = delete;
        Reader &operator=(const Reader &) = delete;

        bool HasEntry() const { return entrySize != 0; }
        const uint8_t *Data() const;
        uint32_t Size() const { return entrySize; }
        uint32_t Position() const { return position; }

        /// Remove the entry when the hold ends; only when HasEntry().
        void Consume() { consume = entrySize != 0; }
        /// Record this entry as the last one read (position and \a length)
        /// when the hold ends.
        void RememberAsLastRead(uint32_t length);

    private:
        DllFiFo &fifo;
        std::unique_lock<std::mutex> lock;
        uint64_t sequence = 0;  // the entry's place in the writer's count
        uint32_t position = 0;
        uint32_t entrySize = 0;
        uint32_t lastReadLength = 0;
        bool consume = false;
        bool remember = false;
    };

    uint32_t Size() const { return ringSizeBytes; }
    /// Where the newest entry ends (the next entry goes there when it fits).
    uint32_t WriteIndex() const { return written.end.load(); }
    /// Where the oldest unread entry starts (the write index when empty).
    uint32_t ReadIndex() const;
    /// Unread entries.
    uint32_t EntryCount() const;
    /// Most entries the index holds: one per kBytesPerIndexEntry ring bytes,
    /// at least kMinIndexEntries.
    uint32_t IndexCapacity() const { return indexCapacity; }
    /// Containers dropped because the ring was full (an overrun).
    uint32_t DroppedCount() const { return droppedCount.load(); }
    /// Unread entries given up by Reset() or the newest-first mode.
    uint32_t DiscardedCount() const { return discardedCount.load(); }
    /// Unread bytes: the sum of the unread entries' sizes.
    uint64_t FillBytes() const;
    /// FillBytes() in percent of \a ringBytes (0 for a ring size of 0).
    double FillPercent(uint32_t ringBytes) const;
    double FillPercent() const { return FillPercent(ringSizeBytes); }

    void SetNewestFirst(bool on) { newestFirst.store(on); }
    bool IsNewestFirst() const { return newestFirst.load(); }

    /// Position and length of the entry a profile or image read took last.
    uint32_t LastReadPosition() const { return lastReadPosition.load(); }
    uint32_t LastReadLength() const { return lastReadLength.load(); }

    static constexpr uint32_t kBytesPerIndexEntry = 256;
    static constexpr uint32_t kMinIndexEntries = 64;

private:
    // Written by the writer before it publishes the entry, read by readers
    // after; atomics so a statistics read racing a rewrite of a slot long
    // consumed stays defined.
    struct IndexEntry
    {
        std::atomic<uint32_t> position{0};
        std::atomic<uint32_t> size{0};
    };

    // The writer's side: changed only by the transport thread (Reset zeroes
    // the write index under both mutexes).
    struct alignas(64) WriterSide
    {
        std::atomic<uint64_t> entries{0};  // entries stored since allocation
        std::atomic<uint64_t> bytes{0};    // their bytes
        std::atomic<uint32_t> end{0};      // where the newest entry ends (the write index)
    };
    // The readers' side: changed under the read and the write mutex.
    struct alignas(64) ReaderSide
    {
        std::atomic<uint64_t> entries{0};  // entries taken or given up since allocation
        std::atomic<uint64_t> bytes{0};
    };

    WriterSide written;
    ReaderSide taken;
    alignas(64) std::mutex writeMutex;  // guards places, the readers' side, the last-read record, keptBytes
    alignas(64) std::mutex readMutex;   // guards the entry being read
    alignas(64) uint8_t *ring = nullptr;  // owned; ringSizeBytes long
    uint32_t ringSizeBytes = 0;
    std::unique_ptr<IndexEntry[]> index;  // entry n of the writer's count in slot n % indexCapacity
    uint32_t indexCapacity = 0;
    std::atomic<uint32_t> droppedCount{0};
    std::atomic<uint32_t> discardedCount{0};
    std::atomic<bool> newestFirst{false};
    std::atomic<uint32_t> lastReadPosition{0};
    std::atomic<uint32_t> lastReadLength{0};
    bool lastReadKept = false;             // the last-read entry lives in keptBytes
    std::vector<uint8_t> keptBytes;        // the last-read entry once the writer needed its place
    std::atomic<bool> takenSinceReset{false};
    // The entry the writer placed last: its number in the writer's count plus
    // one, and where it ends. Under the write mutex. While the count of
    // published entries is below placedCount that entry is being copied, and
    // a reset keeps the write index at its end (see Reset).
    uint64_t placedCount = 0;
    uint32_t placedEnd = 0;

    /// Where a new entry of \a size goes, or false when the ring is full.
    /// Write mutex held.
    bool Place(uint32_t size, uint32_t &at) const;
    /// Whether [at, at + size) overlaps the last-read entry still in the ring.
    bool HitsLastRead(uint32_t at, uint32_t size) const;
    /// Copy the last-read entry aside when [at, at + size) overlaps it.
    /// Write mutex held.
    void KeepLastReadBefore(uint32_t at, uint32_t size);
    /// Give up the \a count oldest unread entries. Read and write mutex held.
    void TakeOldest(uint64_t count);
};
