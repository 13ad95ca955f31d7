/*
 * Keeps the record of buffers a consumer has announced to a data stream and moves them between
 * being idle, waiting in the input queue and being held by the product's engine. An announce
 * validates the memory, has the product build the buffer, prepares it when an acquisition is
 * running, and only then enters it in announcedBuffers, the map that owns it and that later calls
 * search by handle. Queueing either appends a raw pointer to inputQueue or, while engineActive is
 * set, hands the buffer straight to the engine. FlushQueue combines the same helpers to move or
 * drop whole queues, stopping the engine first where the operation requires it. The public entry
 * points take the recursive module mutex, and the private helpers rely on their caller holding it.
 */
#include "stream/GenTLDataStream.h"

#include <new>
#include <utility>

#include "core/GenTLBranding.h"
#include "core/BrandingControl.h"
#include "core/Identifiers.h"
#include "core/LastError.h"
#include "core/ScopedLock.h"
#include "core/TLLogMessage.h"
#include "stream/BufferLock.h"
#include "stream/FlowMappingTable.h"
#include "stream/GenTLBuffer.h"

// The buffer announcement and queue operations of the data stream; the engine is in
// GenTLDataStreamEngine.cpp, information, registers and the module life in
// GenTLDataStreamInfo.cpp.

namespace GenTLCore {

namespace {

// The map key is the numeric value of the buffer's handle, so FindBuffer can look up a handle
// received from the consumer without dereferencing it.
uintptr_t KeyOf(GenTLBuffer &buffer)
{
    return reinterpret_cast<uintptr_t>(GenTLNewBufferEvent::HandleOfBuffer(buffer));
}

// Two segments overlap when their bases are equal, or the larger base lies below the end
// of the segment with the smaller base. Compared as integers: the segments need not lie in
// one object, and the end is computed in 64 bits without wrapping past the address space.
bool SegmentsOverlap(const BufferSegment &a, const BufferSegment &b)
{
    const uintptr_t baseA = reinterpret_cast<uintptr_t>(a.base);
    const uintptr_t baseB = reinterpret_cast<uintptr_t>(b.base);
    // Equal bases count as overlap whatever the sizes are, so this also catches the same memory
    // announced twice.
    if (baseA == baseB)
        return true;
    const BufferSegment &low = baseA < baseB ? a : b;
    const uintptr_t lowBase = baseA < baseB ? baseA : baseB;
    const uintptr_t highBase = baseA < baseB ? baseB : baseA;
    // Subtracting the bases avoids forming an end address that could wrap. With a low base of
    // 0x1000 and size 0x100, a high base of 0x10FF gives 0xFF < 0x100 and overlaps, while 0x1100
    // gives 0x100 and does not: adjacent segments are allowed.
    return highBase - lowBase < low.size;
}

} // namespace

// The thread object is only bound to its body here; StartAcquisitionThread starts it later. The
// body tests the member tag, because the parameter streamTag has already been moved from.
GenTLDataStream::GenTLDataStream(SharedPtr<StreamTag> streamTag)
    : tag(std::move(streamTag)), acquisitionThread(this, &GenTLDataStream::AcquisitionThread)
{
    if (tag) {
        streamId = MakeStreamId(tag->GetID(), tag->GetStreamNumber());
    } else {
        TL_LOG("Assert", LogLevelInfo) << "Data stream not fully constructed due to an internal error." << std::endl;
        // A constructor has no error code to return, so the failure is recorded in the module's
        // state.
        MarkLost();
    }
}

// Defined here, where GenTLBuffer is a complete type; the header only forward-declares it.
GenTLDataStream::~GenTLDataStream() = default;

uint64_t GenTLDataStream::GetPayloadSize()
{
    // Tells HasRequiredPayloadSize that the returned 0 is the default and not a size chosen by the
    // product.
    payloadSizeDefaulted = true;
    return 0;
}

std::vector<uint64_t> GenTLDataStream::GetFlowSizes()
{
    return {};
}

std::vector<uint8_t> GenTLDataStream::GetFlowMappingTable()
{
    // GetFlowSizes is virtual, so a product that overrides only the sizes gets a matching table
    // from here.
    const std::vector<uint64_t> sizes = GetFlowSizes();
    if (sizes.empty())
        return {};
    return WriteFlowMappingTable(sizes);
}

GC_ERROR GenTLDataStream::GetCustomStreamInfo(STREAM_INFO_CMD, INFO_DATATYPE *, void *, size_t *)
{
    return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetStreamInfo: unknown stream info command requested");
}

// The empty result makes AnnounceSegments fail with GC_ERR_OUT_OF_MEMORY, so a product whose
// branding reports composite support has to override this.
SharedPtr<GenTLBuffer> GenTLDataStream::CreateCompositeBuffer(const std::vector<BufferSegment> &, void *, bool)
{
    return {};
}

bool GenTLDataStream::SetThreadPriority(int32_t, int32_t)
{
    return false;
}

bool GenTLDataStream::GetThreadPriority(int32_t &, int32_t &)
{
    return false;
}

std::vector<uint8_t> GenTLDataStream::GetGenDCPrefetchDescriptor()
{
    return {};
}

// A product that keeps the base's GetPayloadSize has no required size, whatever
// HasPayloadSize says: the announces then skip their size checks. The base's version marks
// that it answered, which tells without comparing member pointers.
bool GenTLDataStream::HasRequiredPayloadSize(uint64_t &required)
{
    required = 0;
    if (!HasPayloadSize())
        return false;
    // Cleared before each call, since the flag may still be set from an earlier query. It is
    // meaningful only directly after GetPayloadSize and under the stream lock.
    payloadSizeDefaulted = false;
    const uint64_t size = GetPayloadSize();
    if (payloadSizeDefaulted)
        return false;
    required = size;
    return true;
}

// ---- announcing ---------------------------------------------------------------------

GC_ERROR GenTLDataStream::AnnounceBuffer(void *base, size_t size, void *userPointer, SharedPtr<GenTLBuffer> &out)
{
    ScopedLock lock(GetModuleMutex());
    // Null has to be refused here: AnnounceSingleBuffer reads a null base as the request to let
    // the buffer allocate its own memory.
    if (base == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "AnnounceBuffer: invalid buffer pointer");
    return AnnounceSingleBuffer(base, size, userPointer, out);
}

GC_ERROR GenTLDataStream::AllocAndAnnounceBuffer(size_t size, void *userPointer, SharedPtr<GenTLBuffer> &out)
{
    ScopedLock lock(GetModuleMutex());
    // The null base selects producer-allocated memory, which CreateBuffer sizes from the size
    // argument.
    return AnnounceSingleBuffer(nullptr, size, userPointer, out);
}

GC_ERROR GenTLDataStream::AnnounceCompositeBuffer(size_t segmentCount, void *const *bases, const size_t *sizes,
                                                  void *userPointer, SharedPtr<GenTLBuffer> &out)
{
    ScopedLock lock(GetModuleMutex());
    // Checked ahead of the arguments, so an unsupported call reports GC_ERR_NOT_IMPLEMENTED even
    // when its arrays are null.
    if (!GetBranding()->IsCompositeBufferSupported())
        return Refuse(GC_ERR_NOT_IMPLEMENTED,
                      "AnnounceCompositeBuffer: this transport layer implementation does not support composite buffers");
    if (bases == nullptr || sizes == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "AnnounceCompositeBuffer: invalid input array pointer");
    if (segmentCount == 0)
        return Refuse(GC_ERR_INVALID_PARAMETER, "AnnounceCompositeBuffer: announced zero segments");
    // Each segment must be consumer memory; unlike a single buffer, a composite one has no variant
    // that allocates for a null base. Zero sizes are left to AnnounceSegments.
    for (size_t i = 0; i < segmentCount; ++i) {
        if (bases[i] == nullptr)
            return Refuse(GC_ERR_INVALID_PARAMETER, "AnnounceCompositeBuffer: invalid segment pointer");
    }
    return AnnounceSegments(segmentCount, bases, sizes, userPointer, out);
}

// Single and composite announces share this creation step. A single buffer uses only element 0 of
// the arrays, whose base may be null. The final false marks the result as a consumer's buffer, not
// one of the stream's auxiliary ones. An empty result means failure, and std::bad_alloc passes
// through to the announcing caller.
SharedPtr<GenTLBuffer> GenTLDataStream::MakeBuffer(bool composite, size_t count, void *const *bases,
                                                   const size_t *sizes, void *userPointer)
{
    if (!composite)
        return CreateBuffer(bases[0], sizes[0], userPointer, false);
    std::vector<BufferSegment> segments(count);
    for (size_t i = 0; i < count; ++i)
        segments[i] = BufferSegment{bases[i], sizes[i]};
    return CreateCompositeBuffer(segments, userPointer, false);
}

// Compares each given segment with those of the announced buffers and returns the first buffer
// that collides, or end(). The map is ordered by handle and not by memory address, so a linear
// scan is needed. The iterator is usable only while the stream lock is held.
std::map<uintptr_t, SharedPtr<GenTLBuffer>>::iterator GenTLDataStream::FindOverlappingBuffer(
    const std::vector<BufferSegment> &segments)
{
    for (auto it = announcedBuffers.begin(); it != announcedBuffers.end(); ++it) {
        for (const BufferSegment &known : it->second->GetSegments()) {
            for (const BufferSegment &given : segments) {
                if (SegmentsOverlap(known, given))
                    return it;
            }
        }
    }
    return announcedBuffers.end();
}

GenTLBuffer *GenTLDataStream::FindBuffer(BUFFER_HANDLE handle)
{
    auto it = announcedBuffers.find(reinterpret_cast<uintptr_t>(handle));
    return it == announcedBuffers.end() ? nullptr : it->second.Get();
}

// The returned pointer carries no ownership: it stays valid while the buffer remains announced or
// someone else holds a reference to it.
GenTLBuffer *GenTLDataStream::AnnouncedBuffer(BUFFER_HANDLE handle)
{
    ScopedLock lock(GetModuleMutex());
    return FindBuffer(handle);
}

// Runs the cheap refusals first, then creates the buffer, initializes it, prepares it if
// streaming, and publishes it last. A refusal at any step therefore leaves announcedBuffers
// unchanged, and the local reference is dropped on return.
GC_ERROR GenTLDataStream::AnnounceSingleBuffer(void *base, size_t size, void *userPointer,
                                               SharedPtr<GenTLBuffer> &out)
{
    if (size == 0)
        return Refuse(GC_ERR_BUFFER_TOO_SMALL, "AnnounceBuffer: announcing zero-sized buffer/segment");
    SharedPtr<GenTLBuffer> buffer;
    // Covers the temporary segment vector, the product's CreateBuffer and the map insertion, so
    // that an allocation failure in them becomes an error code instead of an exception leaving the
    // announce.
    try {
        // Producer-allocated memory has no address yet at this point, so only a consumer's base
        // can be compared.
        if (base != nullptr && FindOverlappingBuffer({BufferSegment{base, size}}) != announcedBuffers.end())
            return Refuse(GC_ERR_RESOURCE_IN_USE,
                          "AnnounceBuffer: attempt to announce duplicate or overlapping buffer/segment");
        // These checks apply only to a running acquisition, whose size requirement is already in
        // force. A buffer announced while idle may be any nonzero size here, as StartAcquisition
        // does its own check of the buffers.
        if (acquisitionStarted) {
            if (!GetBranding()->AllowAnnounceDuringAcquisition())
                return Refuse(GC_ERR_BUSY, "AnnounceBuffer: announcing buffers during acquisition not supported");
            uint64_t required = 0;
            if (HasRequiredPayloadSize(required) && uint64_t(size) < required)
                return Refuse(GC_ERR_BUFFER_TOO_SMALL,
                              "AnnounceBuffer: the buffer announced while actively streaming is smaller than required");
        }
        buffer = MakeBuffer(false, 1, &base, &size, userPointer);
        // Returned without Refuse, because a product hook that fails sets its own last error and a
        // message from here would replace it.
        if (!buffer)
            return GC_ERR_OUT_OF_MEMORY;
        buffer->EnsureInitialized();
        // StartAcquisition prepares the buffers known when it runs; one that arrives later has to
        // be prepared here before it can be queued to the engine. PrepareBuffer expects the
        // buffer's lock to be held, and the scope releases it again before the map insertion.
        if (acquisitionStarted) {
            BufferLock bufferLock(*buffer);
            if (!PrepareBuffer(*buffer))
                return Refuse(GC_ERR_OUT_OF_MEMORY, "AnnounceBuffer: failed to prepare the buffer for streaming");
        }
        // The map takes its own reference, so the stream keeps the buffer alive independently of
        // the one handed to the caller through out.
        announcedBuffers.emplace(KeyOf(*buffer), buffer);
    } catch (const std::bad_alloc &) {
        return GC_ERR_OUT_OF_MEMORY;
    }
    TL_LOG("Stream", LogLevelInfo) << "Announcing buffer" << (base != nullptr ? " (consumer alloc'd)" : " (producer alloc'd)")
                                   << ", 1 segments, total size " << size << " bytes, user ptr " << userPointer
                                   << ", log-id " << buffer->GetLogName() << std::endl;
    out = std::move(buffer);
    return GC_ERR_SUCCESS;
}

// Composite counterpart of AnnounceSingleBuffer, with the same order of validate, create, prepare
// and publish. It adds the check of the segments against one another and, while streaming, against
// the flow sizes.
GC_ERROR GenTLDataStream::AnnounceSegments(size_t count, void *const *bases, const size_t *sizes, void *userPointer,
                                           SharedPtr<GenTLBuffer> &out)
{
    SharedPtr<GenTLBuffer> buffer;
    uint64_t totalSize = 0;
    try {
        std::vector<BufferSegment> segments(count);
        for (size_t i = 0; i < count; ++i)
            segments[i] = BufferSegment{bases[i], sizes[i]};
        for (size_t i = 0; i < count; ++i) {
            if (sizes[i] == 0)
                return Refuse(GC_ERR_BUFFER_TOO_SMALL, "AnnounceBuffer: announcing zero-sized buffer/segment");
            // The overlap checks run once, after the first segment's size check and before those
            // of the remaining segments. This order decides which code is returned: for segments
            // {0x1000, 16} and {0x1000, 0} the equal bases give GC_ERR_RESOURCE_IN_USE before the
            // zero size of the second is reached.
            if (i == 0) {
                // Each pair is compared once, as b starts behind a: three segments give the pairs
                // 0-1, 0-2 and 1-2.
                for (size_t a = 0; a < count; ++a) {
                    for (size_t b = a + 1; b < count; ++b) {
                        if (SegmentsOverlap(segments[a], segments[b]))
                            return Refuse(GC_ERR_RESOURCE_IN_USE,
                                          "AnnounceBuffer: attempt to announce composite buffer with mutually "
                                          "overlapping segments");
                    }
                }
                if (FindOverlappingBuffer(segments) != announcedBuffers.end())
                    return Refuse(GC_ERR_RESOURCE_IN_USE,
                                  "AnnounceBuffer: attempt to announce duplicate or overlapping buffer/segment");
            }
            totalSize += sizes[i];
        }
        if (acquisitionStarted) {
            if (!GetBranding()->AllowAnnounceDuringAcquisition())
                return Refuse(GC_ERR_BUSY, "AnnounceBuffer: announcing buffers during acquisition not supported");
            uint64_t required = 0;
            // The payload requirement is met by the sum of the segments; how it is spread over
            // them is checked separately below.
            if (HasRequiredPayloadSize(required) && totalSize < required)
                return Refuse(GC_ERR_BUFFER_TOO_SMALL,
                              "AnnounceBuffer: the buffer announced while actively streaming is smaller than required");
            // Segment i has to hold flow i, so there must be at least as many segments as flows.
            // Extra segments are accepted, and with an empty flowSizes both flow checks pass.
            if (count < flowSizes.size())
                return Refuse(GC_ERR_BUFFER_TOO_SMALL,
                              "AnnounceBuffer: the buffer announced while actively streaming has less segments than "
                              "required");
            for (size_t i = 0; i < flowSizes.size(); ++i) {
                // A sufficient total is not enough. With flow sizes 4096 and 1024, segments of
                // 8192 and 512 bytes exceed the sum of 5120, yet are refused because the second
                // flow does not fit its segment.
                if (uint64_t(sizes[i]) < flowSizes[i])
                    return Refuse(GC_ERR_BUFFER_TOO_SMALL,
                                  "AnnounceBuffer: the buffer announced while actively streaming contains segments "
                                  "with size insufficient for the flow mapping table");
            }
        }
        buffer = MakeBuffer(true, count, bases, sizes, userPointer);
        if (!buffer)
            return GC_ERR_OUT_OF_MEMORY;
        buffer->EnsureInitialized();
        if (acquisitionStarted) {
            BufferLock bufferLock(*buffer);
            if (!PrepareBuffer(*buffer))
                return Refuse(GC_ERR_OUT_OF_MEMORY, "AnnounceBuffer: failed to prepare the buffer for streaming");
        }
        announcedBuffers.emplace(KeyOf(*buffer), buffer);
    } catch (const std::bad_alloc &) {
        return GC_ERR_OUT_OF_MEMORY;
    }
    TL_LOG("Stream", LogLevelInfo) << "Announcing buffer (composite), " << count << " segments, total size "
                                   << totalSize << " bytes, user ptr " << userPointer << ", log-id "
                                   << buffer->GetLogName() << std::endl;
    out = std::move(buffer);
    return GC_ERR_SUCCESS;
}

void GenTLDataStream::UndoAnnounceBuffer(SharedPtr<GenTLBuffer> buffer)
{
    ScopedLock lock(GetModuleMutex());
    // A queued buffer is also known by raw pointer to the input queue or the engine, so dropping
    // the owning reference here could leave that pointer dangling.
    if (!buffer || buffer->IsQueued())
        return;
    auto it = announcedBuffers.find(KeyOf(*buffer));
    // Comparing the object as well as the key ensures that only the very buffer passed in is
    // removed.
    if (it != announcedBuffers.end() && it->second == buffer)
        announcedBuffers.erase(it);
}

GC_ERROR GenTLDataStream::RevokeBuffer(SharedPtr<GenTLBuffer> buffer, void **memory, void **userPointer)
{
    ScopedLock lock(GetModuleMutex());
    if (acquisitionStarted && !GetBranding()->AllowAnnounceDuringAcquisition())
        return Refuse(GC_ERR_BUSY, "RevokeBuffer: revoking buffers during acquisition not supported");
    // A null buffer takes the same path as one that is not announced and is refused as an invalid
    // handle.
    auto it = buffer ? announcedBuffers.find(KeyOf(*buffer)) : announcedBuffers.end();
    if (it == announcedBuffers.end())
        return Refuse(GC_ERR_INVALID_HANDLE, "RevokeBuffer: no such buffer object exists within  this stream.");
    // Neither the input queue nor the engine owns its buffers, so a queued one has to stay in the
    // map until it is delivered or discarded.
    if (buffer->IsQueued())
        return Refuse(GC_ERR_BUSY, "RevokeBuffer: attempt to revoke a queued buffer.");
    TL_LOG("Stream", LogLevelInfo) << "Revoking buffer " << buffer->GetLogName() << std::endl;
    // The by-value parameter still holds a reference, which keeps the buffer alive for the two
    // reads that follow.
    announcedBuffers.erase(it);
    if (memory != nullptr)
        *memory = buffer->GetConsumerMemory();
    if (userPointer != nullptr)
        *userPointer = buffer->GetUserPointer();
    return GC_ERR_SUCCESS;
}

// ---- queues -------------------------------------------------------------------------

void GenTLDataStream::EnqueueBuffer(GenTLBuffer &buffer)
{
    // The state flags are set before the hand-over because the product may fill and report the
    // buffer from its own thread as soon as GiveBufferToEngine has it; setting them afterwards
    // could overwrite newer state. Callers hold the buffer's lock and have checked that it is not
    // queued yet.
    buffer.SetQueued(true);
    if (engineActive.load()) {
        buffer.SetAcquiring(true);
        GiveBufferToEngine(buffer);
    } else {
        inputQueue.push_back(&buffer);
    }
}

void GenTLDataStream::ReturnToQueue(GenTLBuffer &buffer)
{
    // Auxiliary buffers belong to the stream and must not mix with the consumer's in inputQueue,
    // which FlushQueue can deliver to the output. No flags change here, only the place.
    if (buffer.IsAuxiliary())
        auxFreeQueue.push_back(&buffer);
    else
        inputQueue.push_back(&buffer);
}

// Puts each announced buffer that is not queued, including one the consumer still holds after
// delivery, back into circulation in handle order. Auxiliary buffers live in auxBuffers and are
// not visited.
void GenTLDataStream::QueueAllUnqueued()
{
    for (auto &entry : announcedBuffers) {
        GenTLBuffer &buffer = *entry.second;
        BufferLock bufferLock(buffer);
        if (!buffer.IsQueued())
            EnqueueBuffer(buffer);
    }
}

// Drops pending deliveries and empties the input queue; the buffers themselves stay announced and
// can be queued again. The auxiliary free queue is left as it is.
void GenTLDataStream::DiscardQueues()
{
    if (newBufferEvent)
        newBufferEvent->FlushEvents();
    for (GenTLBuffer *buffer : inputQueue) {
        buffer->ResetFill();
        buffer->SetQueued(false);
    }
    inputQueue.clear();
}

void GenTLDataStream::FeedEngine()
{
    if (!engineActive.load())
        return;
    // Consumer buffers go first, oldest first, and the auxiliary ones follow. Each buffer's lock
    // is held only for its own hand-over. The queues are cleared afterwards, so a buffer now in
    // the engine is not listed as waiting too.
    for (GenTLBuffer *buffer : inputQueue) {
        BufferLock bufferLock(*buffer);
        buffer->SetAcquiring(true);
        GiveBufferToEngine(*buffer);
    }
    for (GenTLBuffer *buffer : auxFreeQueue) {
        BufferLock bufferLock(*buffer);
        buffer->SetAcquiring(true);
        GiveBufferToEngine(*buffer);
    }
    inputQueue.clear();
    auxFreeQueue.clear();
}

uint64_t GenTLDataStream::GetLargestBufferSize()
{
    ScopedLock lock(GetModuleMutex());
    uint64_t largest = 0;
    for (auto &entry : announcedBuffers) {
        if (entry.second->GetTotalSize() > largest)
            largest = entry.second->GetTotalSize();
    }
    return largest;
}

GC_ERROR GenTLDataStream::QueueBuffer(BUFFER_HANDLE handle)
{
    ScopedLock lock(GetModuleMutex());
    if (nonFunctional.load())
        return Refuse(GC_ERR_ACCESS_DENIED,
                      "QueueBuffer: the stream is marked as non-functional, check and reopen the device.");
    GenTLBuffer *buffer = FindBuffer(handle);
    if (buffer == nullptr)
        return Refuse(GC_ERR_INVALID_HANDLE, "QueueBuffer: the required buffer was not announced in the data stream.");
    // Held across both the check and the enqueue, so the queued state cannot change in between.
    BufferLock bufferLock(*buffer);
    if (buffer->IsQueued())
        return Refuse(GC_ERR_RESOURCE_IN_USE, "QueueBuffer: the buffer is already queued");
    try {
        EnqueueBuffer(*buffer);
    } catch (const std::bad_alloc &) {
        // Only the input queue's growth can throw, before the buffer entered it.
        buffer->SetQueued(false);
        return Refuse(GC_ERR_OUT_OF_MEMORY, "QueueBuffer: out of memory");
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLDataStream::FlushQueue(uint32_t operation)
{
    ScopedLock lock(GetModuleMutex());
    switch (operation) {
    case ACQ_QUEUE_INPUT_TO_OUTPUT:
        // A buffer the output queue cannot take (out of memory) stays in the input queue
        // with those behind it, rather than being queued in no queue at all.
        while (!inputQueue.empty() && newBufferEvent) {
            GenTLBuffer *buffer = inputQueue.front();
            buffer->ResetFill();
            // No buffer lock is held here, since the event's lock must come before a buffer's. The
            // buffer leaves the queue only once the event has accepted it; without an event the
            // loop does not run and the input queue stays intact.
            if (!newBufferEvent->FireNewBuffer(*buffer, buffer->GetUserPointer()))
                break;
            inputQueue.pop_front();
        }
        return GC_ERR_SUCCESS;
    case ACQ_QUEUE_OUTPUT_DISCARD:
        if (newBufferEvent)
            newBufferEvent->FlushEvents();
        return GC_ERR_SUCCESS;
    case ACQ_QUEUE_ALL_TO_INPUT:
        // Tests acquisitionStarted and not engineActive, because StopEngine must also finish an
        // acquisition whose engine has already ended by itself. StopEngine brings the engine's
        // buffers back into inputQueue.
        if (acquisitionStarted)
            StopEngine();
        // Pending deliveries go first, so that a buffer queued again below is not still waiting in
        // the output queue.
        if (newBufferEvent)
            newBufferEvent->FlushEvents();
        QueueAllUnqueued();
        return GC_ERR_SUCCESS;
    case ACQ_QUEUE_UNQUEUED_TO_INPUT:
        if (nonFunctional.load())
            return Refuse(GC_ERR_ACCESS_DENIED, "FlushQueue (unqueued to input): the stream is marked as "
                                                "non-functional, check and reopen the device.");
        // With an active engine this bypasses inputQueue, so FeedEngine then only hands over
        // buffers that were already waiting there and the free auxiliary ones. Without one the
        // buffers simply wait, and FeedEngine returns at once.
        QueueAllUnqueued();
        FeedEngine();
        return GC_ERR_SUCCESS;
    case ACQ_QUEUE_ALL_DISCARD:
        if (acquisitionStarted)
            StopEngine();
        // Runs after StopEngine, so the buffers just taken back from the engine are discarded
        // together with those that were already waiting.
        DiscardQueues();
        return GC_ERR_SUCCESS;
    default:
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "FlushQueue: unknown queue flush operation requested");
    }
}

GC_ERROR GenTLDataStream::GetBufferID(uint32_t index, BUFFER_HANDLE *handle)
{
    ScopedLock lock(GetModuleMutex());
    if (index >= announcedBuffers.size())
        return Refuse(GC_ERR_INVALID_INDEX, "GetBufferID: invalid buffer index, exceeding number of buffers");
    if (handle == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetBufferID: invalid buffer handle pointer.");
    auto it = announcedBuffers.begin();
    // The index follows handle order, not the order of announcing, so an announce or revoke
    // between two calls can shift the positions. The stored key is itself the handle value.
    std::advance(it, index);
    *handle = reinterpret_cast<BUFFER_HANDLE>(it->first);
    return GC_ERR_SUCCESS;
}

// ---- buffer information, forwarded under the stream lock ----------------------------

template <typename Call>
GC_ERROR GenTLDataStream::WithAnnouncedBuffer(const char *operation, BUFFER_HANDLE handle, Call &&call)
{
    // Held until call returns, which prevents a concurrent revoke from releasing the buffer during
    // the query. The buffer's own lock is not taken here.
    ScopedLock lock(GetModuleMutex());
    GenTLBuffer *buffer = FindBuffer(handle);
    if (buffer == nullptr)
        return Refuse(GC_ERR_INVALID_HANDLE,
                      std::string(operation) + ": the required buffer was not announced in the data stream.");
    return call(*buffer);
}

// This and the queries below only resolve the handle; their arguments reach the buffer's method of
// the same name unchanged, and its result is returned as it is.
GC_ERROR GenTLDataStream::GetBufferInfo(BUFFER_HANDLE handle, BUFFER_INFO_CMD command, INFO_DATATYPE *type,
                                        void *buffer, size_t *size)
{
    return WithAnnouncedBuffer("GetBufferInfo", handle, [&](GenTLBuffer &b) {
        return b.GetBufferInfo(command, type, buffer, size);
    });
}

GC_ERROR GenTLDataStream::GetBufferChunkData(BUFFER_HANDLE handle, SINGLE_CHUNK_DATA *chunks, size_t *count)
{
    return WithAnnouncedBuffer("GetBufferChunkData", handle, [&](GenTLBuffer &b) {
        return b.GetBufferChunkData(chunks, count);
    });
}

GC_ERROR GenTLDataStream::GetNumBufferParts(BUFFER_HANDLE handle, uint32_t *count)
{
    return WithAnnouncedBuffer("GetNumBufferParts", handle, [&](GenTLBuffer &b) { return b.GetNumBufferParts(count); });
}

GC_ERROR GenTLDataStream::GetBufferPartInfo(BUFFER_HANDLE handle, uint32_t part, BUFFER_PART_INFO_CMD command,
                                            INFO_DATATYPE *type, void *buffer, size_t *size)
{
    return WithAnnouncedBuffer("GetBufferPartInfo", handle, [&](GenTLBuffer &b) {
        return b.GetBufferPartInfo(part, command, type, buffer, size);
    });
}

GC_ERROR GenTLDataStream::GetBufferInfoStacked(BUFFER_HANDLE handle, DS_BUFFER_INFO_STACKED *entries, size_t count)
{
    return WithAnnouncedBuffer("GetBufferInfoStacked", handle, [&](GenTLBuffer &b) {
        return b.GetBufferInfoStacked(entries, count);
    });
}

GC_ERROR GenTLDataStream::GetBufferPartInfoStacked(BUFFER_HANDLE handle, DS_BUFFER_PART_INFO_STACKED *entries,
                                                   size_t count)
{
    return WithAnnouncedBuffer("GetBufferPartInfoStacked", handle, [&](GenTLBuffer &b) {
        return b.GetBufferPartInfoStacked(entries, count);
    });
}

GC_ERROR GenTLDataStream::GetNumBufferSegments(BUFFER_HANDLE handle, uint32_t *count)
{
    return WithAnnouncedBuffer("GetNumBufferSegments", handle, [&](GenTLBuffer &b) {
        return b.GetNumBufferSegments(count);
    });
}

GC_ERROR GenTLDataStream::GetBufferSegmentInfo(BUFFER_HANDLE handle, uint32_t segment, SEGMENT_INFO_CMD command,
                                               INFO_DATATYPE *type, void *buffer, size_t *size)
{
    return WithAnnouncedBuffer("GetBufferSegmentInfo", handle, [&](GenTLBuffer &b) {
        return b.GetBufferSegmentInfo(segment, command, type, buffer, size);
    });
}

// ---- diagnostics --------------------------------------------------------------------

std::vector<GenTLBuffer *> GenTLDataStream::GetInputQueueSnapshot()
{
    ScopedLock lock(GetModuleMutex());
    // The copy is a picture of one moment: after the lock is released the queue may change, and
    // the pointers do not keep their buffers alive.
    return std::vector<GenTLBuffer *>(inputQueue.begin(), inputQueue.end());
}

std::vector<GenTLBuffer *> GenTLDataStream::GetAnnouncedSnapshot()
{
    ScopedLock lock(GetModuleMutex());
    std::vector<GenTLBuffer *> list;
    list.reserve(announcedBuffers.size());
    for (auto &entry : announcedBuffers)
        list.push_back(entry.second.Get());
    return list;
}

size_t GenTLDataStream::GetAuxBufferCountNow()
{
    ScopedLock lock(GetModuleMutex());
    return auxBuffers.size();
}

bool GenTLDataStream::IsAcquisitionStarted()
{
    ScopedLock lock(GetModuleMutex());
    return acquisitionStarted;
}

} // namespace GenTLCore
