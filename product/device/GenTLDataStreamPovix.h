#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/AbortableCondition.h"
#include "core/MemFunThread.h"
#include "core/RecursiveMutex.h"
#include "core/RingQueue.h"
#include "core/SharedPtr.h"
#include "product/device/AcquiredFrame.h"
#include "product/device/StreamTagPovix.h"
#include "stream/GenTLDataStream.h"

namespace GenTLCore {
namespace PovixTL {

class ScanConfig;
class SensorControl;

/// The module event fired for every frame acquired, delivered or not (no data).
constexpr uint32_t FrameEventId = 0xDDDDDD01;

/**
 * \brief The data stream of one opened sensor: the framework's stream with the product's
 * engine, an acquisition thread that turns the frames SensorControl acquires into filled
 * buffers.
 *
 * The stream neither starts nor stops the sensor (the remote device's AcquisitionStart and
 * AcquisitionStop do). While started, its thread acquires one frame at a time, fires
 * FrameEventId, takes the oldest empty buffer (a frame for which no buffer arrives within
 * one line time of its start is dropped and counted as an underrun), fills it (single
 * image, multi-part or GenDC, with chunk data) and delivers it itself through the
 * framework's new-buffer event (DeliverFromProductThread): the framework's engine thread
 * only waits for the stop, and for the implicit stop once the requested number of buffers
 * has been delivered. Frame ids count every frame acquired since the start, from 1.
 *
 * \context Hooks run as the framework documents them (consumer threads under the stream
 * lock; WaitForFilledBuffer on the engine thread). Locks, in order: SensorControl's frame
 * lock (the acquisition thread holds it from a frame's first read until the frame is in a
 * buffer), inputCondition's mutex, then a buffer's lock or the scan configuration's mutex;
 * outputCondition's mutex is taken alone. No queue mutex is held while a buffer's lock is
 * taken: GiveBufferToEngine runs under a buffer's lock. The thread delivers holding none of
 * these.
 */
class GenTLDataStreamPovix : public GenTLDataStream
{
public:
    /// \param tag, control, config Kept for the stream's life.
    GenTLDataStreamPovix(SharedPtr<StreamTagPovix> tag, SharedPtr<SensorControl> control,
                         SharedPtr<ScanConfig> config);
    /// Stops a thread that still runs (the framework closes a started stream before).
    ~GenTLDataStreamPovix() override;

    bool DefinesPayloadSize() override;
    bool HasPayloadSize() override;
    uint64_t GetPayloadSize() override;
    std::vector<uint64_t> GetFlowSizes() override;
    std::vector<uint8_t> GetFlowMappingTable() override;
    SharedPtr<GenTLBuffer> CreateBuffer(void *base, size_t size, void *userPointer, bool auxiliary) override;
    SharedPtr<GenTLBuffer> CreateCompositeBuffer(const std::vector<BufferSegment> &segments, void *userPointer,
                                                 bool auxiliary) override;
    GC_ERROR ConfigureStreaming() override;
    /// Only product buffers can be filled.
    bool PrepareBuffer(GenTLBuffer &buffer) override;
    bool DeconfigureStreaming() override;
    /// Starts the acquisition thread; GC_ERR_RESOURCE_EXHAUSTED when it cannot start.
    GC_ERROR StartStreaming() override;
    /// Ends the acquisition thread: a frame in progress ends at its next profile read.
    bool StopStreaming() override;
    void StopEngineThread() override;
    void StartEngineThread() override;
    void GiveBufferToEngine(GenTLBuffer &buffer) override;
    uint32_t WaitForFilledBuffer(GenTLBuffer *&buffer) override;
    void TakeBackBuffers(std::vector<GenTLBuffer *> &buffers) override;
    /// 0: frames acquired since the stream opened; 1: empty buffers the thread holds;
    /// 2: frames dropped: no buffer in time, or waiting for one when the stream stopped.
    uint64_t GetEngineCounter(uint32_t selector) override;
    GC_ERROR OnStreamOpen() override;
    void OnStreamClose() override;
    bool SetThreadPriority(int32_t policy, int32_t priority) override;
    bool GetThreadPriority(int32_t &policy, int32_t &priority) override;
    /// False: the product writes its containers itself and serves the descriptor and flow
    /// table through the remote device.
    bool SupportsGenDCStreaming() override;
    std::vector<uint8_t> GetGenDCPrefetchDescriptor() override;

    bool GetModuleEventMaxSize(size_t *size) override;
    GC_ERROR WriteCustomUInt32Register(uint32_t id, uint32_t value) override;

private:
    enum class BufferWait { Taken, Drop, Stop };

    /// The acquisition thread's body.
    void AcquisitionLoop();
    /// Takes the oldest empty buffer, when one waits, as the buffer of the next frame
    /// (heldBuffer) without waiting; returns heldBuffer.
    GenTLBuffer *HoldWaitingBuffer();
    /// The held buffer, or an empty buffer waited for until one line time after
    /// \a frameStartNs.
    BufferWait WaitForEmptyBuffer(int64_t frameStartNs, float lineTimeUs, GenTLBuffer *&buffer);
    /// Blocks while no frame can come (the acquisition does not run) until that changes or
    /// the stream stops; after a frame that failed while frames could come, pauses briefly
    /// (a stop cuts it short). \a wakes: SensorControl::IdleWakes from before the frame
    /// attempt, so a change since the attempt began ends the wait at once. True when asked to
    /// stop.
    bool WaitIdle(uint64_t wakes);

    SharedPtr<StreamTagPovix> streamTag;
    SharedPtr<SensorControl> sensorControl;
    SharedPtr<ScanConfig> scanConfig;
    SharedPtr<FillSizes> fillSizes;
    // Serialises StartStreaming and StopStreaming (consumer or engine thread); never held by
    // the acquisition thread.
    RecursiveMutex streamingLock;
    // Its mutex guards EngineInputQueue, heldBuffer, acquisitionStop and rejectedBuffer; its
    // condition wakes the acquisition thread (a buffer arrived, or stop).
    AbortableCondition inputCondition;
    // Its mutex guards abortRequested and requestedCountDelivered; its condition wakes the
    // framework's engine thread, which only waits for either.
    AbortableCondition outputCondition;
    bool abortRequested = false;
    // The acquisition thread delivered the last buffer the acquisition asked for and ended:
    // the engine thread is to end the acquisition.
    bool requestedCountDelivered = false;
    bool acquisitionStop = false;
    // Not owning: the framework's announced buffers own them, and it never revokes a buffer
    // the engine holds. A ring, so that the steady cycle allocates nothing.
    RingQueue<GenTLBuffer *> EngineInputQueue;
    // The run's GenDC flow sizes: taken by StartStreaming on the consumer thread (the sizes
    // the start checked the buffers against), before the acquisition thread that reads them
    // starts; empty without GenDC.
    std::vector<uint64_t> runFlowSizes;
    GenTLBuffer *rejectedBuffer = nullptr;  // a buffer that is not ours, kept for TakeBackBuffers
    // The oldest empty buffer, taken out of EngineInputQueue for the frame in progress (or
    // the next one); still counted as queued, and given back first by TakeBackBuffers.
    GenTLBuffer *heldBuffer = nullptr;
    std::atomic<uint64_t> framesAcquired{0};
    std::atomic<uint64_t> framesDropped{0};
    MemFunThread acquisitionThread;
};

} // namespace PovixTL
} // namespace GenTLCore
