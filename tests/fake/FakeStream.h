#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/AbortableCondition.h"
#include "core/GenTL.h"
#include "core/MemFunThread.h"
#include "core/RecursiveMutex.h"
#include "core/SharedPtr.h"
#include "stream/GenTLBuffer.h"
#include "stream/GenTLDataStream.h"
#include "stream/StreamTag.h"

namespace GenTLCore {
namespace Fake {

/// The fake product's stream tag: ID and number as given, display text "<id> stream <n>";
/// matches the probe key "StreamNumber" with its number.
class FakeEngineTag : public StreamTag
{
public:
    FakeEngineTag(std::string id, std::string number);

    std::string GetID() override;
    std::string GetStreamNumber() override;
    std::string GetDisplayName() override;
    bool MatchesProbe(const std::string &key, const std::string &value) override;

private:
    std::string id_;
    std::string number_;
};

/// The byte the filler writes at \a offset of the frame with \a frameId: what a test
/// compares the delivered memory with.
inline uint8_t FakePatternByte(uint64_t frameId, size_t offset)
{
    return uint8_t(frameId * 131u + offset * 7u + (offset >> 8));
}

/**
 * \brief The fake product's buffer: a Mono8 image one line high, as wide as the fill.
 *
 * Its product value is the frame id of the last fill (timestamps follow from it);
 * guarded by the buffer lock.
 */
class FakeBuffer : public GenTLBuffer
{
public:
    FakeBuffer(void *base, size_t size, void *userPointer, bool auxiliary, SharedPtr<StreamTag> tag);
    FakeBuffer(const std::vector<BufferSegment> &segments, void *userPointer, SharedPtr<StreamTag> tag);

    GC_ERROR GetTimestampNs(uint64_t *value) override;
    GC_ERROR GetTimestamp(uint64_t *value) override;
    GC_ERROR GetWidth(size_t *value) override;
    GC_ERROR GetHeight(size_t *value) override;
    GC_ERROR GetXOffset(size_t *value) override;
    GC_ERROR GetYOffset(size_t *value) override;
    GC_ERROR GetXPadding(size_t *value) override;
    GC_ERROR GetYPadding(size_t *value) override;
    GC_ERROR GetDeliveredImageHeight(size_t *value) override;
    GC_ERROR GetFrameID(uint64_t *value) override;
    GC_ERROR GetImagePresent(bool *value) override;
    GC_ERROR GetImageOffset(size_t *value) override;
    GC_ERROR GetPayloadType(PAYLOADTYPE_INFO_ID *value) override;
    GC_ERROR GetPixelFormat(uint64_t *value) override;
    GC_ERROR GetPixelFormatNamespace(PIXELFORMAT_NAMESPACE_ID *value) override;
    GC_ERROR GetDeliveredChunkPayloadSize(size_t *value) override;
    GC_ERROR GetChunkLayoutID(uint64_t *value) override;
    GC_ERROR GetFileName(std::string *value) override;
    GC_ERROR GetPixelEndianness(PIXELENDIANNESS_ID *value) override;
    GC_ERROR ContainsChunkData(bool *value) override;
    void CopyProductInfo(GenTLBuffer &source) override;
    void OnMemoryResized() override;
    GC_ERROR GetChunkData(std::vector<SINGLE_CHUNK_DATA> &list) override;

    /// Records a fill of \a bytes with frame \a frameId, under the buffer lock.
    void RecordFrame(uint64_t frameId, size_t bytes);
    /// The frame id of the last fill; buffer lock taken.
    uint64_t GetFrameIdNow();

private:
    uint64_t frameId = 0;
};

/**
 * \brief A ring of buffer pointers: first in, first out, growing only when full, so a
 * steady stream of buffers does not allocate.
 */
class BufferRing
{
public:
    bool Empty() const { return count_ == 0; }
    size_t Size() const { return count_; }
    /// \throws std::bad_alloc when it must grow and cannot (nothing changed then)
    void Push(GenTLBuffer *buffer);
    GenTLBuffer *Pop();
    /// Appends every entry, oldest first, and empties the ring.
    void Drain(std::vector<GenTLBuffer *> &out);
    void CopyTo(std::vector<GenTLBuffer *> &out) const;
    void Reserve(size_t capacity);

private:
    std::vector<GenTLBuffer *> slots_;
    size_t head_ = 0;
    size_t count_ = 0;
};

/**
 * \brief The fake product's data stream: an in-memory streaming engine whose filler thread
 * fills the buffers given to the engine, oldest first, with the pattern of
 * FakePatternByte, when a test asks for frames.
 *
 * Frames are asked for with RequestFrames (or without limit); with DropWhenNoBuffer set, a
 * frame asked for while the engine holds no empty buffer is lost and counted (engine
 * counter 2), otherwise it waits for a buffer. Failures of every hook can be injected.
 *
 * \context Two queue locks, each the mutex of a condition: inputCond guards the empty
 * buffers, the frame requests and the filler's stop flag; outputCond guards the filled
 * buffers, the engine stop flag and an injected wait result. Neither is held while a
 * buffer lock is taken: GiveBufferToEngine runs under a buffer's lock (consumer thread)
 * and takes inputCond, the filler takes a buffer's lock (to record the fill) with no queue
 * lock held. Where both are needed (the filler handing a filled buffer over), inputCond
 * comes first. streamingLock serialises starting and stopping the
 * filler thread (consumer thread or engine thread) and is never held by the filler.
 */
class FakeDataStream : public GenTLDataStream
{
public:
    explicit FakeDataStream(SharedPtr<StreamTag> tag);
    /// A stream with a FakeEngineTag ("FakeDevice", "0").
    FakeDataStream();
    ~FakeDataStream() override;

    /// \name Test controls (set before the acquisition starts unless said)
    /// @{
    uint64_t payloadSize = 0;          // 0: no required payload size
    bool definesPayloadSize = false;
    size_t fillBytes = 0;              // bytes per frame; 0: the buffer's first segment
    bool dropWhenNoBuffer = false;
    std::vector<uint64_t> flowSizes;
    GC_ERROR configureResult = GC_ERR_SUCCESS;
    GC_ERROR startStreamingResult = GC_ERR_SUCCESS;
    GC_ERROR openResult = GC_ERR_SUCCESS;
    bool stopStreamingResult = true;
    bool deconfigureResult = true;
    int prepareFailuresAfter = -1;     // PrepareBuffer refuses once this many succeeded
    bool failEngineThreadStart = false;
    /// Runs as a consumer's single buffer is made (CreateBuffer), on the announcing thread
    /// inside the stream lock: what another thread does while an announcement is on its way.
    std::function<void()> onCreateBuffer;
    /// Asks for \a count more frames; GENTL_INFINITE fills without limit. Any thread.
    void RequestFrames(uint64_t count);
    /// The next WaitForFilledBuffer returns \a result (0: with a null buffer). Any thread.
    void InjectWaitResult(uint32_t result);
    /// @}

    /// \name Observations
    /// @{
    std::atomic<int> configureCalls{0};
    std::atomic<int> deconfigureCalls{0};
    std::atomic<int> startStreamingCalls{0};
    std::atomic<int> stopStreamingCalls{0};
    std::atomic<int> prepareCalls{0};
    std::atomic<int> streamOpenCalls{0};
    std::atomic<int> streamCloseCalls{0};
    std::atomic<int> auxCreated{0};
    /// Every buffer the engine holds now (empty, being filled, filled), oldest first.
    std::vector<GenTLBuffer *> GetEngineSnapshot();
    bool IsFillerRunning();
    /// Frames asked for and not yet filled or dropped.
    uint64_t GetPendingFrames();
    /**
     * \brief Waits until the engine is quiet: every frame asked for that can be filled is
     * filled and placed, the filler and the engine thread are both blocked, nothing moves.
     * \return false after \a timeoutMs without reaching that state
     */
    bool WaitUntilQuiet(uint64_t timeoutMs);
    /// @}

    bool DefinesPayloadSize() override;
    bool HasPayloadSize() override;
    uint64_t GetPayloadSize() override;
    std::vector<uint64_t> GetFlowSizes() override;
    SharedPtr<GenTLBuffer> CreateBuffer(void *base, size_t size, void *userPointer, bool auxiliary) override;
    SharedPtr<GenTLBuffer> CreateCompositeBuffer(const std::vector<BufferSegment> &segments, void *userPointer,
                                                 bool auxiliary) override;
    GC_ERROR ConfigureStreaming() override;
    bool PrepareBuffer(GenTLBuffer &buffer) override;
    bool DeconfigureStreaming() override;
    GC_ERROR StartStreaming() override;
    bool StopStreaming() override;
    void StopEngineThread() override;
    void StartEngineThread() override;
    void GiveBufferToEngine(GenTLBuffer &buffer) override;
    uint32_t WaitForFilledBuffer(GenTLBuffer *&buffer) override;
    void TakeBackBuffers(std::vector<GenTLBuffer *> &buffers) override;
    uint64_t GetEngineCounter(uint32_t selector) override;
    GC_ERROR OnStreamOpen() override;
    void OnStreamClose() override;
    bool SupportsGenDCStreaming() override;

protected:
    bool StartAcquisitionThread() override;

private:
    void FillerThread();
    /// The filler or the engine thread is about to block: wakes WaitUntilQuiet to look.
    void NoteThreadBlocking();

    SharedPtr<StreamTag> tagCopy;
    RecursiveMutex streamingLock;
    MemFunThread fillerThread;

    AbortableCondition inputCond;
    BufferRing emptyBuffers;       // inputCond
    GenTLBuffer *filling = nullptr; // inputCond: the buffer the filler works on
    uint64_t pendingFrames = 0;    // inputCond; GENTL_INFINITE: no limit
    bool fillerStop = false;       // inputCond
    bool fillerWaiting = false;    // inputCond: the filler is blocked in its wait
    uint64_t nextFrameId = 1;      // filler thread

    AbortableCondition outputCond;
    BufferRing filledBuffers;      // outputCond
    bool engineStop = false;       // outputCond
    bool engineWaiting = false;    // outputCond: the engine thread is blocked in its wait
    bool hasInjectedResult = false; // outputCond
    uint32_t injectedResult = 0;   // outputCond

    // A leaf lock (taken inside inputCond or outputCond, never the other way round): counts
    // the times the filler or the engine thread went to block, so WaitUntilQuiet blocks too
    // rather than polling.
    std::mutex quietMutex;
    std::condition_variable quietChanged;
    uint64_t blockingCount = 0;    // quietMutex

    std::atomic<uint64_t> startedCount{0};
    std::atomic<uint64_t> droppedCount{0};
    // Consumer buffers the engine holds: NUM_QUEUED counts them with the input queue.
    std::atomic<uint64_t> heldCount{0};
    std::atomic<int> preparedOk{0};
};

} // namespace Fake
} // namespace GenTLCore
