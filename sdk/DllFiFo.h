#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

/**
 * \brief A connection's ring of whole received containers.
 *
 * One byte ring holds complete containers (CRC included) back to back, all of
 * one size. The connection's transport thread is the only writer; any number
 * of API threads read through DllFiFo::Reader. An entry never wraps: when the
 * rest of the ring behind an index is shorter than an entry, that index goes
 * back to 0 and the tail is left unused (ring 100, entries 30: 0, 30, 60, 0).
 *
 * A full ring drops and counts the new container: overwriting the oldest
 * entry could hit the one a reader is decoding in place at that moment. The
 * number of unread entries is kept beside the two indexes, because with
 * equal-size entries "write index equals read index" cannot tell a full ring
 * from an empty one (a ring of exactly one entry would otherwise never hold).
 *
 * The entry a profile or image read took last stays readable after it was
 * consumed (the RawData and raw-part properties copy it): before the writer
 * reuses any of its bytes it copies it into a kept buffer, allocated once and
 * grown only when a larger container comes. The writer pays that copy only
 * when the ring has come round to the last-read entry, never per container.
 *
 * Locks. The write mutex guards the write index, the entry size, the entry
 * count's increments, the ring bytes being written and the kept buffer; the
 * read mutex guards the read index and the bytes a reader is decoding (and
 * the decoded record the caller builds from them). The last-read record is
 * changed under both, so either mutex makes it safe to read.
 * Order: read mutex, then write mutex. Readers take the write mutex only for
 * their snapshot and the last-read record, inside the read mutex; the writer
 * takes the read mutex only through Reset(), never while it holds the write
 * mutex. Indexes and the count are atomics, so the fill level and the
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
     * \param[out] emptied Set true when the size differs from the previous
     * container's, so the ring was emptied first (a new region of interest
     * makes every unread entry useless); the caller logs that and resets
     * its data event as ResetDllFiFo does.
     * \param[out] previousSize The previous container size (0 at first).
     * \context Transport thread only. Takes the write mutex for the copy, and
     * the read mutex then the write mutex through Reset() on a size change.
     */
    WriteResult Write(const uint8_t *container, uint32_t size, bool &emptied, uint32_t &previousSize);

    /**
     * \brief Empty the ring: both indexes and the entry count to 0.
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
     * caller copies or decodes it from Data().
     */
    class Reader
    {
    public:
        /**
         * \param newestFirst Skip every older unread entry and take the newest
         * (the skipped ones are gone, whether or not this one is consumed).
         */
        Reader(DllFiFo &fifo, bool newestFirst);
        ~Reader();
        Reader(const Reader &) = delete;
        Reader &operator=(const Reader &) = delete;

        bool HasEntry() const { return entrySize != 0; }
        const uint8_t *Data() const;
        uint32_t Size() const { return entrySize; }
        uint32_t Position() const { return position; }

        /// Remove the entry; at most once, and only when HasEntry().
        void Consume();
        /// Record this entry as the last one read (position and \a length).
        void RememberAsLastRead(uint32_t length);
        /// Whether unread entries remain (after Consume, the ones behind it).
        bool EntriesRemain() const;

    private:
        DllFiFo &fifo;
        std::unique_lock<std::mutex> lock;
        uint32_t position = 0;
        uint32_t entrySize = 0;
        bool consumed = false;
    };

    uint32_t Size() const { return ringSizeBytes; }
    uint32_t WriteIndex() const { return writeIndex.load(); }
    uint32_t ReadIndex() const { return readIndex.load(); }
    uint32_t EntrySize() const { return entrySize.load(); }
    uint32_t EntryCount() const { return entryCount.load(); }
    /// Containers dropped because the ring was full.
    uint32_t DroppedCount() const { return droppedCount.load(); }
    /// Unread bytes: entry count times entry size.
    uint64_t FillBytes() const;
    /// FillBytes() in percent of \a ringBytes (0 for a ring size of 0).
    double FillPercent(uint32_t ringBytes) const;
    double FillPercent() const { return FillPercent(ringSizeBytes); }

    void SetNewestFirst(bool on) { newestFirst.store(on); }
    bool IsNewestFirst() const { return newestFirst.load(); }

    /// Position and length of the entry a profile or image read took last.
    uint32_t LastReadPosition() const { return lastReadPosition.load(); }
    uint32_t LastReadLength() const { return lastReadLength.load(); }

private:
    std::mutex writeMutex;          // guards ring writes, writeIndex, entrySize
    std::mutex readMutex;           // guards readIndex, the last-read record, entries being read
    uint8_t *ring = nullptr;        // owned; ringSizeBytes long
    uint32_t ringSizeBytes = 0;
    std::atomic<uint32_t> writeIndex{0};
    std::atomic<uint32_t> readIndex{0};
    std::atomic<uint32_t> entrySize{0};
    std::atomic<uint32_t> entryCount{0};   // unread entries
    std::atomic<uint32_t> droppedCount{0};
    uint32_t m_uiContainerSizeTemp = 0;    // writer's copy of the entry size
    std::atomic<bool> newestFirst{false};
    std::atomic<uint32_t> lastReadPosition{0};
    std::atomic<uint32_t> lastReadLength{0};
    bool lastReadKept = false;             // the last-read entry lives in keptBytes
    std::vector<uint8_t> keptBytes;        // the last-read entry once the writer needed its place
    std::atomic<bool> takenSinceReset{false};

    /// Copy the last-read entry aside when [at, at + size) overlaps it.
    /// Write mutex held.
    void KeepLastReadBefore(uint32_t at, uint32_t size);
};
