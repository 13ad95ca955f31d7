/*
 * Runs an acquisition from start to stop and sorts filled buffers into the event queue.
 * StartAcquisition validates the announced buffers, configures the product, prepares regular and
 * auxiliary buffers, starts streaming and then launches AcquisitionThread. That thread waits for
 * filled buffers and passes them to DeliverFilledBuffer, which either fires them to newBufferEvent
 * or gives them back to the engine. StopEngine reverses the start and serves the failed start, the
 * explicit stop and the closing of the stream. The start and stop paths hold the module mutex,
 * while the engine thread takes no stream lock and coordinates through atomics, mainly
 * engineActive and filledCount.
 */
#include "stream/GenTLDataStream.h"

#include <new>

#include "core/BrandingControl.h"
#include "core/GenTLBranding.h"
#include "core/LastError.h"
#include "core/ScopedLock.h"
#include "core/TLLogMessage.h"
#include "stream/BufferLock.h"
#include "stream/GenTLBuffer.h"

// The acquisition engine of the data stream: start, stop, auxiliary buffers and the engine
// thread that places the product's filled buffers by the buffer handling mode.

namespace GenTLCore {

bool GenTLDataStream::StartAcquisitionThread()
{
    return acquisitionThread.Start();
}

// The size arrives as 64 bits but the allocation takes size_t, so the range check has to come
// before the cast. On a 32-bit build a request of 5 GiB would otherwise wrap to 1 GiB. An empty
// pointer reports the failure.
SharedPtr<GenTLBuffer> GenTLDataStream::CreateAuxiliaryBuffer(uint64_t size)
{
    if (size > SIZE_MAX)
        return {};
    return CreateBuffer(nullptr, size_t(size), nullptr, true);
}

// Brings auxBuffers to exactly count buffers of the given size, reusing those left from an earlier
// acquisition, and refills auxFreeQueue from them. With (0, 0) it releases them all. On failure
// auxFreeQueue is empty but auxBuffers may be partly filled, which is why StartAcquisition follows
// a failure with a (0, 0) call.
bool GenTLDataStream::PrepareAuxiliaryBuffers(uint32_t count, uint64_t size)
{
    // The free queue holds raw pointers into auxBuffers, so it is emptied before the resize below
    // can drop a buffer.
    auxFreeQueue.clear();
    if (count < auxBuffers.size())
        auxBuffers.resize(count);
    if (count == 0)
        return true;
    if (size > SIZE_MAX)
        return false;
    // Only the kept buffers need resizing. With 2 kept and a count of 4, these two are resized
    // here and the loop below creates two more at the right size.
    for (SharedPtr<GenTLBuffer> &buffer : auxBuffers) {
        if (!buffer->ResizeAuxiliary(size_t(size)))
            return false;
    }
    try {
        while (auxBuffers.size() < count) {
            SharedPtr<GenTLBuffer> buffer = CreateAuxiliaryBuffer(size);
            if (!buffer)
                return false;
            buffer->EnsureInitialized();
            auxBuffers.push_back(std::move(buffer));
        }
        for (SharedPtr<GenTLBuffer> &buffer : auxBuffers)
            auxFreeQueue.push_back(buffer.Get());
    } catch (const std::bad_alloc &) {
        // A partly filled queue would offer only some of the buffers, so it is emptied before the
        // failure is reported.
        auxFreeQueue.clear();
        return false;
    }
    return true;
}

// The checks run from cheap to costly and come before ConfigureStreaming, so a refusal up to that
// point leaves nothing to undo on the product side. After it, each fatal error has to deconfigure,
// and once streaming runs the undo is StopEngine. acquisitionStarted is set last, so a failed
// start is never seen as a running acquisition.
GC_ERROR GenTLDataStream::StartAcquisition(uint32_t flags, uint64_t count)
{
    ScopedLock lock(GetModuleMutex());
    TL_LOG("Stream", LogLevelInfo) << "Acquisition start requested" << std::endl;
    if (registerStreamingActive)
        return Refuse(GC_ERR_BUSY, "StartAcquisition: not allowed during active persistence operation");
    if (acquisitionStarted)
        return Refuse(GC_ERR_RESOURCE_IN_USE, "StartAcquisition: acquisition already started");
    if (flags != ACQ_START_FLAGS_DEFAULT)
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "StartAcquisition: the requested acquisition start flag(s) not implemented");
    if (count == 0)
        return Refuse(GC_ERR_INVALID_PARAMETER, "StartAcquisition: the consumer requested to acquire zero buffers");
    requestedCount = count;
    filledCount = 0;
    if (announcedBuffers.empty())
        return Refuse(GC_ERR_INVALID_BUFFER, "StartAcquisition: no buffers announced, nothing to be acquired");

    // Zero stands for "no payload size reported". In that case the announced buffers are not
    // compared with a required size, and the auxiliary buffers take the size of the largest buffer
    // instead.
    uint64_t payloadSize = 0;
    if (HasPayloadSize()) {
        HasRequiredPayloadSize(payloadSize);
        if (payloadSize == 0)
            return Refuse(GC_ERR_ERROR, "StartAcquisition: the reported stream payload size is zero, nothing to be acquired");
        for (auto &entry : announcedBuffers) {
            if (entry.second->GetTotalSize() < payloadSize)
                return Refuse(GC_ERR_BUFFER_TOO_SMALL,
                              "StartAcquisition: one or more of the announced buffers are smaller than required");
        }
    }

    try {
        if (GetBranding()->IsCompositeBufferSupported()) {
            flowSizes = GetFlowSizes();
            if (!flowSizes.empty()) {
                for (auto &entry : announcedBuffers) {
                    GenTLBuffer &buffer = *entry.second;
                    if (!buffer.IsComposite())
                        continue;
                    const std::vector<BufferSegment> segments = buffer.GetSegments();
                    // Segments and flows are matched by index, and surplus segments are allowed.
                    // With flow sizes {1000, 200}, segments {1000, 200, 50} pass, {1000} fails
                    // here for having too few, and {1000, 100} fails in the loop at index 1.
                    // Buffers that are not composite are skipped.
                    if (segments.size() < flowSizes.size())
                        return Refuse(GC_ERR_BUFFER_TOO_SMALL, "StartAcquisition: one or more of the announced "
                                                               "composite buffers has less segments than required");
                    for (size_t i = 0; i < flowSizes.size(); ++i) {
                        if (uint64_t(segments[i].size) < flowSizes[i])
                            return Refuse(GC_ERR_BUFFER_TOO_SMALL,
                                          "StartAcquisition: one or more of the announced composite buffers contains "
                                          "segments with size insufficient for the flow mapping table");
                    }
                }
            }
        } else {
            flowSizes.clear();
        }
    } catch (const std::bad_alloc &) {
        return Refuse(GC_ERR_OUT_OF_MEMORY, "StartAcquisition: out of memory");
    }

    GC_ERROR err = ConfigureStreaming();
    if (err != GC_ERR_SUCCESS)
        return err;

    for (auto &entry : announcedBuffers) {
        BufferLock bufferLock(*entry.second);
        if (!PrepareBuffer(*entry.second)) {
            // ConfigureStreaming has already succeeded, so it is undone before the start is
            // refused.
            DeconfigureStreaming();
            return Refuse(GC_ERR_OUT_OF_MEMORY, "StartAcquisition: failed to prepare the buffers for streaming");
        }
    }

    // Auxiliary buffers are optional: if they cannot be created or prepared, the acquisition goes
    // on with none rather than with a partial set.
    const uint64_t auxSize = payloadSize != 0 ? payloadSize : GetLargestBufferSize();
    if (auxSize == 0 || !PrepareAuxiliaryBuffers(auxBufferCount, auxSize)) {
        TL_LOG("Stream", LogLevelWarning)
            << "StartAcquisition: failed to create required auxiliary buffers, continuing without aux buffers" << std::endl;
        PrepareAuxiliaryBuffers(0, 0);
    }
    for (SharedPtr<GenTLBuffer> &aux : auxBuffers) {
        // The inner scope releases the buffer's lock before PrepareAuxiliaryBuffers(0, 0) can
        // destroy that buffer.
        bool prepared;
        {
            BufferLock bufferLock(*aux);
            prepared = PrepareBuffer(*aux);
        }
        if (!prepared) {
            TL_LOG("Stream", LogLevelWarning)
                << "StartAcquisition: failed to prepare aux buffersfor streaming, continuing without aux buffers"
                << std::endl;
            PrepareAuxiliaryBuffers(0, 0);
            // The call above emptied the vector this loop iterates over, so the loop must end
            // here.
            break;
        }
    }

    err = StartStreaming();
    if (err != GC_ERR_SUCCESS) {
        DeconfigureStreaming();
        return err;
    }

    // Must be set before the threads run. With a count of 1 the engine thread could finish at
    // once; if it found the flag still false it would skip StopStreaming, and a later store would
    // mark an ended engine as active.
    engineActive = true;
    StartEngineThread();
    FeedEngine();
    if (!StartAcquisitionThread()) {
        // Without the engine thread nothing would ever be delivered: undo the start (stop
        // streaming, take the buffers back into the input queue, deconfigure) and say so,
        // rather than report a running acquisition.
        StopEngine();
        return Refuse(GC_ERR_RESOURCE_EXHAUSTED, "StartAcquisition: failed to start the acquisition engine thread");
    }
    if (newBufferEvent)
        newBufferEvent->ResetDeliveredCount();
    TL_LOG("Stream", LogLevelInfo) << "Acquisition started" << std::endl;
    acquisitionStarted = true;
    return GC_ERR_SUCCESS;
}

// Expects the module mutex to be held. A failing step is recorded in the result but does not end
// the sequence, so the threads are still stopped and the stream still deconfigured.
bool GenTLDataStream::StopEngine()
{
    bool ok = true;
    acquisitionStarted = false;
    // Exchange: the engine thread may be ending the acquisition by itself right now, and
    // only one of the two calls StopStreaming.
    if (engineActive.exchange(false)) {
        if (!StopStreaming()) {
            TL_LOG("Stream", LogLevelError) << "Failed to stop streaming on the device" << std::endl;
            ok = false;
        }
    }
    StopEngineThread();
    // The caller holds the module mutex during this join, so AcquisitionThread must not take it or
    // both would wait forever. Buffers are taken back only afterwards, when that thread can no
    // longer touch them.
    acquisitionThread.Join();

    std::vector<GenTLBuffer *> returned;
    try {
        // Room for every buffer the engine can hold, so the hook's appends do not fail
        // halfway and leave buffers in no place.
        returned.reserve(announcedBuffers.size() + auxBuffers.size());
        TakeBackBuffers(returned);
    } catch (const std::bad_alloc &) {
        TL_LOG("Stream", LogLevelError) << "Out of memory while taking the buffers back from the engine" << std::endl;
        ok = false;
    }
    for (GenTLBuffer *buffer : returned) {
        if (buffer == nullptr)
            continue;
        buffer->SetAcquiring(false);
        // Auxiliary buffers belong to the stream and never enter the consumer's input queue. They
        // stay in auxBuffers, and the next start rebuilds their free queue.
        if (!buffer->IsAuxiliary()) {
            try {
                inputQueue.push_back(buffer);
            } catch (const std::bad_alloc &) {
                // No room to keep it queued: hand it back to the consumer as unqueued, so it
                // can be queued again rather than being in no place at all.
                buffer->SetQueued(false);
                ok = false;
            }
        }
    }
    auxFreeQueue.clear();
    flowSizes.clear();
    if (!DeconfigureStreaming()) {
        TL_LOG("Stream", LogLevelError) << "Failed while deconfiguring the stream" << std::endl;
        ok = false;
    }
    return ok;
}

// StopEngine clears acquisitionStarted even if it fails, so a repeated call after GC_ERR_IO takes
// the "not started" branch, where the branding chooses between success and an error. An
// acquisition that ended by itself on reaching its count still has to be stopped here, since the
// engine thread clears only engineActive.
GC_ERROR GenTLDataStream::StopAcquisition(uint32_t flags)
{
    ScopedLock lock(GetModuleMutex());
    TL_LOG("Stream", LogLevelInfo) << "Acquisition stop requested" << std::endl;
    if (!acquisitionStarted) {
        if (GetBranding()->AcceptStopWhenNotStarted())
            return GC_ERR_SUCCESS;
        return Refuse(GC_ERR_RESOURCE_IN_USE, "StopAcquisition: attempt to stop acquisition when it is not started");
    }
    if (!StopEngine())
        return Refuse(GC_ERR_IO, "StopAcquisition: failed to stop the streaming");
    if (flags > ACQ_STOP_FLAGS_KILL)
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "StopAcquisition: the requested acquisition stop flag(s) not implemented");
    TL_LOG("Stream", LogLevelInfo) << "Acquisition stopped" << std::endl;
    return GC_ERR_SUCCESS;
}

// Engine thread, no stream lock. Touches only the atomics, the fields that cannot change
// while the acquisition is started (bufferHandlingMode, requestedCount), the delivering
// thread's displacedItems, the buffers it holds and the new-buffer event.
void GenTLDataStream::AcquisitionThread()
{
    for (;;) {
        GenTLBuffer *buffer = nullptr;
        const uint32_t result = WaitForFilledBuffer(buffer);
        if (result == EngineStopRequested)
            return;
        if (result == EngineFailure || result == EngineFailureFatal) {
            // The exchange lets just one side call StopStreaming when StopEngine runs at the same
            // moment. nonFunctional then stays set until the stream is closed.
            if (engineActive.exchange(false))
                StopStreaming();
            nonFunctional = true;
            TL_LOG("Stream", LogLevelError) << "Failure in the acquisition engine, stopping the acquisition thread. "
                                               "The stream (and possibly also the device) is unuseable."
                                            << std::endl;
            return;
        }
        if (result != EngineBufferFilled) {
            TL_LOG("Stream", LogLevelError)
                << "Acquisition engine reports unknown status. Undefined behaviour, stopping the acquisition thread."
                << std::endl;
            return;
        }
        // Without a buffer the product may have delivered the last requested one itself
        // (DeliverFromProductThread); the count decides.
        if (buffer != nullptr)
            DeliverFilledBuffer(*buffer);

        // Compared after each wake-up, including those without a buffer. With a count of 5 the
        // thread ends once filledCount reaches 5; blocks displaced before delivery have been
        // subtracted again, so they do not use up the request.
        if (requestedCount != GENTL_INFINITE && filledCount.load() >= requestedCount) {
            if (engineActive.exchange(false))
                StopStreaming();
            TL_LOG("Stream", LogLevelInfo)
                << "Implicit stop of the acquisition thread (required number of buffers reached)." << std::endl;
            return;
        }
    }
}

// For products that deliver on their own thread. False tells the caller that the requested count
// is reached. displacedItems is shared and unguarded, so this must not overlap with a delivery on
// AcquisitionThread.
bool GenTLDataStream::DeliverFromProductThread(GenTLBuffer &buffer)
{
    DeliverFilledBuffer(buffer);
    return requestedCount == GENTL_INFINITE || filledCount.load() < requestedCount;
}

void GenTLDataStream::DeliverFilledBuffer(GenTLBuffer &buffer)
{
    // The acquiring mark is cleared and the user pointer read before the buffer is fired, because
    // from then on the consumer may already be using it.
    buffer.SetAcquiring(false);
    displacedItems.clear();
    const bool auxiliary = buffer.IsAuxiliary();
    void *const userPointer = buffer.GetUserPointer();
    bool placed = false;

    switch (bufferHandlingMode) {
    case BufferHandlingOldestFirstOverwrite:
        if (auxiliary)
            placed = newBufferEvent->FireNewBufferWithMode(buffer, userPointer, EventQueueOverwriteOldestToTail,
                                                           displacedItems);
        else
            placed = newBufferEvent->FireNewBuffer(buffer, userPointer);
        break;
    case BufferHandlingNewestOnly:
        if (auxiliary)
            placed = newBufferEvent->FireNewBufferWithMode(buffer, userPointer,
                                                           EventQueueOverwriteOldestReturnOthers, displacedItems);
        else
            placed = newBufferEvent->FireNewBufferWithMode(buffer, userPointer, EventQueueReturnAllThenAppend,
                                                           displacedItems);
        break;
    // This mode overwrites nothing: a regular buffer is appended, while an auxiliary one stays
    // unplaced and its block is counted as an underrun below.
    default:
        if (!auxiliary)
            placed = newBufferEvent->FireNewBuffer(buffer, userPointer);
        break;
    }

    if (!auxiliary) {
        if (placed) {
            ++filledCount;
        } else {
            // Only out of memory: the buffer is in no queue now. Give it back to the engine
            // as a lost block rather than lose it; it stays queued.
            ++underrunCount;
            TL_LOG("Stream", LogLevelDebug) << "Dropping a new block, no buffers available" << std::endl;
            buffer.ResetFill();
            buffer.SetAcquiring(true);
            GiveBufferToEngine(buffer);
        }
    } else if (placed) {
        ++filledCount;
    } else {
        ++underrunCount;
        TL_LOG("Stream", LogLevelDebug) << "Dropping a new block, no buffers available" << std::endl;
    }

    // A placed auxiliary block costs one old block beyond those in displacedItems, hence the extra
    // 1. Example: a regular buffer displacing 3 raises underrunCount by 3 and changes filledCount
    // by +1 - 3 = -2. An auxiliary one displacing none leaves filledCount unchanged and adds one
    // underrun.
    const uint64_t dropped = displacedItems.size() + ((auxiliary && placed) ? 1 : 0);
    if (dropped > 0) {
        TL_LOG("Stream", LogLevelDebug) << "Dropping " << dropped << " old blocks depending on the buffer handling mode"
                                        << std::endl;
        underrunCount += dropped;
        filledCount -= dropped;
    }

    // An auxiliary buffer returns to the engine whether or not its block was placed. The fill
    // state is reset and the acquiring mark set before the handover, since the engine may refill
    // the buffer straight away.
    if (auxiliary) {
        buffer.ResetFill();
        buffer.SetAcquiring(true);
        GiveBufferToEngine(buffer);
    }
    for (const S_EVENT_NEW_BUFFER &item : displacedItems) {
        GenTLBuffer *displaced = GenTLNewBufferEvent::BufferOfItem(item.BufferHandle);
        displaced->ResetFill();
        displaced->SetAcquiring(true);
        GiveBufferToEngine(*displaced);
    }
    displacedItems.clear();
}

} // namespace GenTLCore
