#include "product/device/GenTLDataStreamPovix.h"

#include <mutex>
#include <new>

#include "core/LastError.h"
#include "core/ScopedLock.h"
#include "core/TLLogMessage.h"
#include "product/device/FrameFiller.h"
#include "product/device/GenDCPayload.h"
#include "product/device/GenTLBufferPovix.h"
#include "product/device/PayloadLayout.h"
#include "product/device/ScanConfig.h"
#include "product/device/SensorControl.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

// A frame that failed while frames could come (the SDK answering at once, as for a handle it
// no longer knows) is tried again after this pause, which a stop or a new buffer cuts short;
// the SDK keeps every profile the sensor sends meanwhile.
constexpr double kRetryPauseSeconds = 0.05;

} // namespace

GenTLDataStreamPovix::GenTLDataStreamPovix(SharedPtr<StreamTagPovix> tag, SharedPtr<SensorControl> control,
                                           SharedPtr<ScanConfig> config)
    : GenTLDataStream(tag), streamTag(tag), sensorControl(std::move(control)), scanConfig(std::move(config)),
      fillSizes(MakeShared<FillSizes>()), acquisitionThread(this, &GenTLDataStreamPovix::AcquisitionLoop)
{
    RecursiveMutex::Create(streamingLock);
    inputCondition.Init();
    outputCondition.Init();
}

GenTLDataStreamPovix::~GenTLDataStreamPovix()
{
    StopStreaming();
    outputCondition.Destroy();
    inputCondition.Destroy();
    RecursiveMutex::Destroy(streamingLock);
}

bool GenTLDataStreamPovix::DefinesPayloadSize()
{
    return false;
}

bool GenTLDataStreamPovix::HasPayloadSize()
{
    return true;
}

uint64_t GenTLDataStreamPovix::GetPayloadSize()
{
    return ComputePayloadSize(*scanConfig);
}

std::vector<uint64_t> GenTLDataStreamPovix::GetFlowSizes()
{
    return ComputeStreamFlowSizes(*scanConfig);
}

std::vector<uint8_t> GenTLDataStreamPovix::GetFlowMappingTable()
{
    return BuildFlowMappingTable(*scanConfig);
}

SharedPtr<GenTLBuffer> GenTLDataStreamPovix::CreateBuffer(void *base, size_t size, void *userPointer, bool auxiliary)
{
    TL_LOG("TLErr", LogLevelAlways) << "[BDataStream] Create Buffer size:" << size << std::endl;
    return MakeShared<GenTLBufferPovix>(base, size, userPointer, auxiliary, SharedPtr<StreamTag>(streamTag));
}

SharedPtr<GenTLBuffer> GenTLDataStreamPovix::CreateCompositeBuffer(const std::vector<BufferSegment> &segments,
                                                                   void *userPointer, bool)
{
    TL_LOG("TLErr", LogLevelAlways) << "[BDataStream] Create Bufferwith segments:" << segments.size() << std::endl;
    return MakeShared<GenTLBufferPovix>(segments, userPointer, SharedPtr<StreamTag>(streamTag));
}

GC_ERROR GenTLDataStreamPovix::ConfigureStreaming()
{
    return GC_ERR_SUCCESS;
}

bool GenTLDataStreamPovix::PrepareBuffer(GenTLBuffer &buffer)
{
    return dynamic_cast<GenTLBufferPovix *>(&buffer) != nullptr;
}

bool GenTLDataStreamPovix::DeconfigureStreaming()
{
    return true;
}

GC_ERROR GenTLDataStreamPovix::StartStreaming()
{
    ScopedLock lock(streamingLock);
    // Every buffer the engine can hold fits the ring from the start, so the cycle of frames
    // allocates nothing.
    const size_t buffers = GetAnnouncedSnapshot().size() + GetAuxBufferCountNow() + 1;
    try {
        ScopedLock input(inputCondition);
        EngineInputQueue.reserve(buffers);
        runFlowSizes = ComputeStreamFlowSizes(*scanConfig);
    } catch (const std::bad_alloc &) {
        return Refuse(GC_ERR_OUT_OF_MEMORY, "StartAcquisition: no memory for the engine queues");
    }
    {
        ScopedLock input(inputCondition);
        acquisitionStop = false;
        rejectedBuffer = nullptr;
        heldBuffer = nullptr;
    }
    sensorControl->SetStreamActive(true);
    if (!acquisitionThread.Start()) {
        sensorControl->SetStreamActive(false);
        return Refuse(GC_ERR_RESOURCE_EXHAUSTED, "StartAcquisition: the acquisition thread could not be started");
    }
    return GC_ERR_SUCCESS;
}

bool GenTLDataStreamPovix::StopStreaming()
{
    ScopedLock lock(streamingLock);
    {
        ScopedLock input(inputCondition);
        acquisitionStop = true;
    }
    inputCondition.Signal();
    // After the stop flag: this wakes an idle thread (WaitIdle), and ends a frame in progress
    // at its next read.
    sensorControl->SetStreamActive(false);
    // Unlocked: the thread takes inputCondition's mutex to see the flag.
    acquisitionThread.Join();
    return true;
}

void GenTLDataStreamPovix::StopEngineThread()
{
    {
        ScopedLock lock(outputCondition);
        abortRequested = true;
    }
    outputCondition.Signal();
    StopStreaming();
}

void GenTLDataStreamPovix::StartEngineThread()
{
    {
        ScopedLock lock(outputCondition);
        abortRequested = false;
        requestedCountDelivered = false;
    }
    outputCondition.Signal();
}

void GenTLDataStreamPovix::GiveBufferToEngine(GenTLBuffer &buffer)
{
    {
        ScopedLock input(inputCondition);
        try {
            EngineInputQueue.push_back(&buffer);
        } catch (const std::bad_alloc &) {
            TL_LOG("TLErr", LogLevelAlways) << "GiveBufferToEngine: no memory to queue the buffer" << std::endl;
            return;
        }
    }
    inputCondition.Signal();
}

uint32_t GenTLDataStreamPovix::WaitForFilledBuffer(GenTLBuffer *&buffer)
{
    // The acquisition thread delivers the buffers itself; this thread only ends the
    // acquisition, at a stop or once the requested buffers are delivered.
    buffer = nullptr;
    ScopedLock lock(outputCondition);
    for (;;) {
        if (abortRequested)
            return EngineStopRequested;
        if (requestedCountDelivered) {
            requestedCountDelivered = false;
            return EngineBufferFilled;
        }
        const AbortableCondition::WaitResult result = outputCondition.Wait();
        if (result == AbortableCondition::TimedOut || result == AbortableCondition::Error)
            return EngineFailure;
    }
}

void GenTLDataStreamPovix::TakeBackBuffers(std::vector<GenTLBuffer *> &buffers)
{
    buffers.clear();
    ScopedLock input(inputCondition);
    // The buffer the thread held for its next frame was the oldest.
    if (heldBuffer != nullptr)
        buffers.push_back(heldBuffer);
    heldBuffer = nullptr;
    while (!EngineInputQueue.empty()) {
        buffers.push_back(EngineInputQueue.front());
        EngineInputQueue.pop_front();
    }
    if (rejectedBuffer != nullptr)
        buffers.push_back(rejectedBuffer);
    rejectedBuffer = nullptr;
}

uint64_t GenTLDataStreamPovix::GetEngineCounter(uint32_t selector)
{
    switch (selector) {
    case 0: return framesAcquired.load();
    case 1: {
        ScopedLock input(inputCondition);
        return EngineInputQueue.size() + (heldBuffer != nullptr ? 1 : 0);
    }
    case 2: return framesDropped.load();
    default: return 0;
    }
}

GC_ERROR GenTLDataStreamPovix::OnStreamOpen()
{
    framesAcquired = 0;
    framesDropped = 0;
    acquisitionThread.ClearSchedParams();
    acquisitionThread.RaisePriorityAboveCaller();
    return GC_ERR_SUCCESS;
}

void GenTLDataStreamPovix::OnStreamClose()
{
}

bool GenTLDataStreamPovix::SetThreadPriority(int32_t policy, int32_t priority)
{
    return acquisitionThread.SetSchedParams(policy, priority);
}

bool GenTLDataStreamPovix::GetThreadPriority(int32_t &policy, int32_t &priority)
{
    return acquisitionThread.GetSchedParams(policy, priority);
}

bool GenTLDataStreamPovix::SupportsGenDCStreaming()
{
    return false;
}

std::vector<uint8_t> GenTLDataStreamPovix::GetGenDCPrefetchDescriptor()
{
    return BuildPrefetchDescriptor(*scanConfig);
}

bool GenTLDataStreamPovix::GetModuleEventMaxSize(size_t *size)
{
    *size = 8;
    return true;
}

GC_ERROR GenTLDataStreamPovix::WriteCustomUInt32Register(uint32_t, uint32_t)
{
    return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the data stream custom uint32 register to be written");
}

bool GenTLDataStreamPovix::WaitIdle(uint64_t wakes)
{
    // The snapshot was taken before the frame attempt: a stop after it moves the count
    // (StopStreaming sets the stop before it tells SensorControl), so the wait below cannot
    // miss it.
    {
        ScopedLock lock(inputCondition);
        if (acquisitionStop)
            return true;
    }
    sensorControl->WaitWhileIdle(wakes);
    // Nothing moved, yet frames could come: the frame failed, and a retry at once would spin.
    const bool failed = sensorControl->IdleWakes() == wakes;
    ScopedLock lock(inputCondition);
    if (failed && !acquisitionStop)
        inputCondition.TimedWait(kRetryPauseSeconds);
    return acquisitionStop;
}

GenTLBuffer *GenTLDataStreamPovix::HoldWaitingBuffer()
{
    ScopedLock lock(inputCondition);
    if (heldBuffer == nullptr && !acquisitionStop && !EngineInputQueue.empty()) {
        heldBuffer = EngineInputQueue.front();
        EngineInputQueue.pop_front();
    }
    return heldBuffer;
}

GenTLDataStreamPovix::BufferWait GenTLDataStreamPovix::WaitForEmptyBuffer(int64_t frameStartNs, float lineTimeUs,
                                                                          GenTLBuffer *&buffer)
{
    SensorClock &clock = sensorControl->Clock();
    const int64_t deadline = frameStartNs + (lineTimeUs > 0 ? int64_t(double(lineTimeUs) * 1000.0) : 0);
    bool timedOut = false;
    ScopedLock lock(inputCondition);
    for (;;) {
        if (acquisitionStop)
            return BufferWait::Stop;
        if (heldBuffer != nullptr) {
            buffer = heldBuffer;
            heldBuffer = nullptr;
            return BufferWait::Taken;
        }
        if (!EngineInputQueue.empty()) {
            buffer = EngineInputQueue.front();
            EngineInputQueue.pop_front();
            return BufferWait::Taken;
        }
        const int64_t remainingNs = deadline - clock.NowNs();
        if (timedOut || remainingNs <= 0)
            return BufferWait::Drop;
        // One wait per remaining interval: a clock that does not advance with real time
        // (a test's) still ends the wait.
        const AbortableCondition::WaitResult result = inputCondition.TimedWait(double(remainingNs) / 1e9);
        if (result != AbortableCondition::Woken)
            timedOut = true;
    }
}

void GenTLDataStreamPovix::AcquisitionLoop()
{
    SensorControl &control = *sensorControl;
    SensorClock &clock = control.Clock();
    const std::vector<uint64_t> &flows = runFlowSizes;
    AcquiredFrame frame;
    FrameFiller filler;
    uint64_t frameCounter = 0;
    for (;;) {
        const int64_t frameStartNs = clock.NowNs();
        // Before the attempt: an acquisition stop that the attempt did not see (it came after the
        // attempt's last look, or before the next) moves the count, so the idle wait below
        // returns and the next attempt sees it, and acquires a frame the sensor still owes.
        const uint64_t wakes = control.IdleWakes();
        std::unique_lock<std::mutex> frameLock(control.GetFrameMutex());
        // A buffer that waits now takes each row as it is converted; the frame then needs no
        // copy of its own. Without one, the frame waits for a buffer after its acquisition.
        control.BeginFrame(frame);
        GenTLBufferPovix *target = dynamic_cast<GenTLBufferPovix *>(HoldWaitingBuffer());
        const RowPlacement placement = target != nullptr ? filler.Place(*target, frame, flows) : RowPlacement();
        if (!control.AcquireFrame(frame, placement)) {
            frameLock.unlock();
            if (WaitIdle(wakes)) {
                TL_LOG("TLErr", LogLevelDebug) << "abort status" << std::endl;
                return;
            }
            continue;
        }
        ++frameCounter;
        ++framesAcquired;
        FireModuleEvent(FrameEventId, nullptr, 0);

        GenTLBuffer *taken = nullptr;
        const BufferWait wait = WaitForEmptyBuffer(frameStartNs, control.GetAcquisitionSetup().lineTimeUs, taken);
        if (wait == BufferWait::Stop) {
            // The frame waited for a buffer, or was acquired into one, when the stop came: it
            // is given up (a buffer it was placed in goes back with TakeBackBuffers), and
            // counted as dropped like every acquired frame that reaches no consumer.
            ++framesDropped;
            return;
        }
        if (wait == BufferWait::Drop) {
            ++framesDropped;
            continue;
        }
        GenTLBufferPovix *buffer = dynamic_cast<GenTLBufferPovix *>(taken);
        if (buffer == nullptr) {
            // PrepareBuffer admits only product buffers; should another arrive, it goes back
            // with TakeBackBuffers instead of being lost.
            ScopedLock input(inputCondition);
            rejectedBuffer = taken;
            ++framesDropped;
            return;
        }
        filler.Fill(*fillSizes, *buffer, frame, flows, frameCounter);
        frameLock.unlock();
        if (!DeliverFromProductThread(*buffer)) {
            // The last buffer the acquisition asked for: the engine thread ends it.
            {
                ScopedLock output(outputCondition);
                requestedCountDelivered = true;
            }
            outputCondition.Signal();
            return;
        }
    }
}

} // namespace PovixTL
} // namespace GenTLCore
