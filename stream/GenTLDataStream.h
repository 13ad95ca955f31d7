#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/GenTL.h"
#include "core/MemFunThread.h"
#include "core/SharedPtr.h"
#include "modules/GenTLModule.h"
#include "stream/BufferSegment.h"
#include "stream/GenTLNewBufferEvent.h"
#include "stream/StreamTag.h"

namespace GenTLCore {

class GenTLBuffer;

/// Result of GenTLDataStream::WaitForFilledBuffer.
enum EngineWaitResult : uint32_t {
    /// A buffer came back (the out pointer may still be null: then the engine waits again).
    EngineBufferFilled = 0,
    /// StopEngineThread was called: the engine thread ends.
    EngineStopRequested = 1,
    /// The product's engine failed: the stream turns non-functional.
    EngineFailure = 2,
    EngineFailureFatal = 3,
};

/// StreamBufferHandlingMode values.
enum BufferHandlingMode : uint32_t {
    BufferHandlingOldestFirst = 0,
    BufferHandlingOldestFirstOverwrite = 1,
    BufferHandlingNewestOnly = 2,
};

/// Largest StreamAuxiliaryBufferCount.
constexpr uint32_t MaxAuxBufferCount = 20;
/// Thread policy or priority not set.
constexpr int32_t ThreadValueNotSet = 2147483647;

/**
 * \brief The framework's data stream module: the object behind a GenTL data stream handle.
 *
 * It keeps the consumer's buffers and moves each between its places: announced only
 * (idle, or held by the consumer after delivery), the input queue, the product's engine,
 * the output queue (the new-buffer event) and, for auxiliary buffers, the auxiliary free
 * queue. Its acquisition engine thread takes the buffers the product fills, applies the
 * buffer handling mode and delivers them through the new-buffer event. The product derives
 * its stream from this class and supplies the streaming through the hooks below.
 *
 * \context The stream lock is the module lock (GetModuleMutex, recursive). Every public
 * operation takes it for its whole run; the port operations hold it around the register
 * handlers. Buffer state changes are made under the buffer's own lock inside the stream
 * lock (stream, then buffer); the new-buffer event's lock comes before a buffer's lock.
 * The engine thread never takes the stream lock.
 *
 * \par Locks a product hook may take
 * - Hooks called on a consumer thread under the stream lock (all but the three below) may
 *   take the product's own locks and a buffer's lock; they may call the stream's locked
 *   operations (the lock is recursive). They must not wait for the engine thread.
 * - GiveBufferToEngine runs on consumer threads with the stream lock and the buffer's lock
 *   held, and on the engine thread with no lock held, also at the same time. It may take
 *   only the product's engine-queue locks, and must not take a buffer's lock or the stream
 *   lock: the product fills and reports buffers (SetFilled takes the buffer's lock) on its
 *   own threads, so it must never hold its queue locks while it takes a buffer's lock.
 * - WaitForFilledBuffer and StopStreaming (the latter also from the engine thread at an
 *   implicit stop or an engine failure) run without any framework lock and must not take
 *   the stream lock: StopEngine holds it while it joins the engine thread. They may take
 *   the product's locks and join the product's threads.
 * - No hook may take the new-buffer event's lock while holding a buffer's lock.
 */
class GenTLDataStream : public GenTLModule
{
public:
    /// A null tag leaves the stream lost and non-functional.
    explicit GenTLDataStream(SharedPtr<StreamTag> tag);
    /// Neither stops nor joins the engine: the stream is closed (OnClose) before it goes.
    ~GenTLDataStream() override;

    /// \name Module operations
    /// @{
    std::string GetID() override;
    /// Resets acquisition flags and counters, runs OnStreamOpen, arms the engine thread's
    /// scheduling above the caller's, takes the branding's auxiliary buffer count.
    GC_ERROR OnOpen() override;
    /// Stops a running acquisition, discards the queues, releases the auxiliary buffers,
    /// runs OnStreamClose and forgets every buffer.
    GC_ERROR OnClose() override;
    void OnLost() override;
    void Init() override;
    std::string GetModuleName() override;
    std::string GetPortName() override;
    bool PrepareCoreFeaturePersistence() override;
    bool EndCoreFeaturePersistence() override;
    bool PrepareCoreRegisterStreaming() override;
    bool EndCoreRegisterStreaming() override;
    GC_ERROR ReadStringRegister(uint32_t id, std::string &value) override;
    GC_ERROR ReadUInt32Register(uint32_t id, uint32_t &value) override;
    GC_ERROR ReadInt32Register(uint32_t id, int32_t &value) override;
    GC_ERROR WriteUInt32Register(uint32_t id, uint32_t value) override;
    GC_ERROR WriteInt32Register(uint32_t id, int32_t value) override;
    /// @}

    /**
     * \name Product hooks
     *
     * Unless stated, called on a consumer thread with the stream lock held. A hook that
     * refuses sets its own last error; the framework passes its code on unchanged.
     * @{
     */
    /// True when the stream, not the remote device, defines the payload size.
    virtual bool DefinesPayloadSize() = 0;
    /// True when every buffer must hold at least GetPayloadSize bytes (and the product
    /// overrides GetPayloadSize).
    virtual bool HasPayloadSize() = 0;
    /// The required buffer size; not 0 when HasPayloadSize. Default 0, and a stream that
    /// keeps the default has its announces' size checks skipped.
    virtual uint64_t GetPayloadSize();
    /// One size per flow, in flow order; empty means no flow configuration. Default empty.
    virtual std::vector<uint64_t> GetFlowSizes();
    /// The flow mapping table bytes; empty means not available. Default: the table of
    /// GetFlowSizes, empty when those are.
    virtual std::vector<uint8_t> GetFlowMappingTable();
    /// STREAM_INFO commands from 1000 up, with the get-info size rules. Default -1003.
    virtual GC_ERROR GetCustomStreamInfo(STREAM_INFO_CMD command, INFO_DATATYPE *type, void *buffer,
                                         size_t *size);
    /**
     * \brief A new buffer of the product's class over \a base, or owning \a size bytes
     * when \a base is null. Empty means failure. May throw std::bad_alloc.
     * \param auxiliary true for the stream's own auxiliary buffers (null base and user
     *        pointer), made when an acquisition starts.
     */
    virtual SharedPtr<GenTLBuffer> CreateBuffer(void *base, size_t size, void *userPointer, bool auxiliary) = 0;
    /// A composite buffer over \a segments; empty means failure. Default empty.
    virtual SharedPtr<GenTLBuffer> CreateCompositeBuffer(const std::vector<BufferSegment> &segments,
                                                         void *userPointer, bool auxiliary);
    /// StartAcquisition, after its checks and before any buffer is prepared: 0, or a code
    /// that the start returns unchanged.
    virtual GC_ERROR ConfigureStreaming() = 0;
    /// Every announced and auxiliary buffer before a start, and buffers announced while
    /// started; the buffer's lock is held too. false refuses the buffer.
    virtual bool PrepareBuffer(GenTLBuffer &buffer) = 0;
    /// Undoes ConfigureStreaming: after a refused start and in StopEngine. false is logged.
    virtual bool DeconfigureStreaming() = 0;
    /// Starts the product's engine once every buffer is prepared: 0, or a code that the
    /// start returns unchanged after DeconfigureStreaming.
    virtual GC_ERROR StartStreaming() = 0;
    /**
     * \brief Stops the product's engine; false is logged.
     * \context StopEngine (consumer thread, stream lock held), or the engine thread at an
     * implicit stop or after an engine failure (no lock). Never both for one start, but the
     * product must tolerate a call after its engine has stopped by itself.
     */
    virtual bool StopStreaming() = 0;
    /**
     * \brief Afterwards WaitForFilledBuffer returns 1 at once, also a call already blocked,
     * until StartEngineThread.
     * \context StopEngine, always, before it joins the engine thread; also after the engine
     * thread has ended by itself.
     */
    virtual void StopEngineThread() = 0;
    /// The product's engine accepts GiveBufferToEngine from now on. Called before the
    /// queued buffers are handed over and before the engine thread starts.
    virtual void StartEngineThread() = 0;
    /**
     * \brief Takes an empty buffer into the product's engine.
     * \context Consumer threads (stream and buffer lock held) and the engine thread (no
     * lock), also concurrently; see the class comment for the locks it may take.
     */
    virtual void GiveBufferToEngine(GenTLBuffer &buffer) = 0;
    /**
     * \brief Blocks until a buffer is filled, a stop is requested or the engine fails.
     * \param[out] buffer Preset to null; the filled buffer.
     * \return an EngineWaitResult; another value ends the engine thread with a log line
     * \context The engine thread only, no lock held.
     */
    virtual uint32_t WaitForFilledBuffer(GenTLBuffer *&buffer) = 0;
    /// After the engine thread has been joined: every buffer given to the engine and not
    /// returned by WaitForFilledBuffer, appended to \a buffers (null entries are skipped).
    virtual void TakeBackBuffers(std::vector<GenTLBuffer *> &buffers) = 0;
    /// 0: STREAM_INFO_NUM_STARTED; 1: buffers the engine holds (added to the input queue
    /// for NUM_QUEUED); 2: blocks the engine lost (added to the stream's underruns).
    virtual uint64_t GetEngineCounter(uint32_t selector) = 0;
    /// In OnOpen: 0, or a code that fails the open.
    virtual GC_ERROR OnStreamOpen() = 0;
    /// In OnClose after the engine stopped and the queues were discarded, before the
    /// buffers are released.
    virtual void OnStreamClose() = 0;
    /// Applies scheduling values to the product's own thread when the branding's
    /// HasTLSpecificStreamThreadPriority says so. Default false.
    virtual bool SetThreadPriority(int32_t policy, int32_t priority);
    /// The product thread's values; outputs preset with the engine thread's. Default false.
    virtual bool GetThreadPriority(int32_t &policy, int32_t &priority);
    virtual bool SupportsGenDCStreaming() = 0;
    /// Default empty (not available).
    virtual std::vector<uint8_t> GetGenDCPrefetchDescriptor();
    /** @} */

    /**
     * \name Buffers (DSAnnounceBuffer ... DSGetBufferID and the buffer information calls)
     *
     * The C interface registers every buffer an announce returns under the stream's
     * handle, and calls UndoAnnounceBuffer when that fails. Each takes the stream lock.
     * @{
     */
    GC_ERROR AnnounceBuffer(void *base, size_t size, void *userPointer, SharedPtr<GenTLBuffer> &out);
    GC_ERROR AllocAndAnnounceBuffer(size_t size, void *userPointer, SharedPtr<GenTLBuffer> &out);
    GC_ERROR AnnounceCompositeBuffer(size_t segmentCount, void *const *bases, const size_t *sizes, void *userPointer,
                                     SharedPtr<GenTLBuffer> &out);
    /// Forgets a buffer that is not queued; anything else is left alone.
    void UndoAnnounceBuffer(SharedPtr<GenTLBuffer> buffer);
    /// \param[out] memory,userPointer May be null.
    GC_ERROR RevokeBuffer(SharedPtr<GenTLBuffer> buffer, void **memory, void **userPointer);
    GC_ERROR QueueBuffer(BUFFER_HANDLE handle);
    GC_ERROR FlushQueue(uint32_t operation);
    GC_ERROR GetBufferID(uint32_t index, BUFFER_HANDLE *handle);
    GC_ERROR GetBufferInfo(BUFFER_HANDLE handle, BUFFER_INFO_CMD command, INFO_DATATYPE *type, void *buffer,
                           size_t *size);
    GC_ERROR GetBufferChunkData(BUFFER_HANDLE handle, SINGLE_CHUNK_DATA *chunks, size_t *count);
    GC_ERROR GetNumBufferParts(BUFFER_HANDLE handle, uint32_t *count);
    GC_ERROR GetBufferPartInfo(BUFFER_HANDLE handle, uint32_t part, BUFFER_PART_INFO_CMD command,
                               INFO_DATATYPE *type, void *buffer, size_t *size);
    GC_ERROR GetBufferInfoStacked(BUFFER_HANDLE handle, DS_BUFFER_INFO_STACKED *entries, size_t count);
    GC_ERROR GetBufferPartInfoStacked(BUFFER_HANDLE handle, DS_BUFFER_PART_INFO_STACKED *entries, size_t count);
    GC_ERROR GetNumBufferSegments(BUFFER_HANDLE handle, uint32_t *count);
    GC_ERROR GetBufferSegmentInfo(BUFFER_HANDLE handle, uint32_t segment, SEGMENT_INFO_CMD command,
                                  INFO_DATATYPE *type, void *buffer, size_t *size);
    /** @} */

    /**
     * \name Acquisition (DSStartAcquisition, DSStopAcquisition)
     * @{
     */
    /**
     * \brief Checks the buffers, configures the product, prepares every buffer, makes the
     * auxiliary buffers, starts the product's engine and the engine thread, hands the
     * queued buffers over.
     * \return 0; on failure everything started is undone. An engine thread that cannot be
     *         started stops streaming, takes the buffers back, deconfigures and fails with
     *         GC_ERR_RESOURCE_EXHAUSTED.
     */
    GC_ERROR StartAcquisition(uint32_t flags, uint64_t count);
    GC_ERROR StopAcquisition(uint32_t flags);
    /**
     * \brief Ends a running or half-ended acquisition: stops streaming and the engine
     * thread, takes the buffers back into the input queue, deconfigures.
     * \return false when StopStreaming or DeconfigureStreaming failed (all steps ran)
     * \context Stream lock held by the caller.
     */
    bool StopEngine();
    /** @} */

    /**
     * \name Information (DSGetInfo, DSGetNumFlows, DSGetFlowInfo)
     * @{
     */
    GC_ERROR GetStreamInfo(STREAM_INFO_CMD command, INFO_DATATYPE *type, void *buffer, size_t *size);
    GC_ERROR GetNumFlows(uint32_t *count);
    GC_ERROR GetFlowInfo(uint32_t flow, FLOW_INFO_CMD command, INFO_DATATYPE *type, void *buffer, size_t *size);
    /** @} */

    /// Whether the stream fits a probe key (one of the branding's stream probe keys) and
    /// value, as the tag says.
    bool MatchesProbe(const std::string &key, const std::string &value);
    std::string GetDisplayName();
    /// The largest announced buffer's size; 0 without buffers.
    uint64_t GetLargestBufferSize();
    /// Pushes the stored scheduling values to the engine thread (and the product's thread
    /// when the branding asks for it). Problems are logged only.
    void ApplyThreadPriority();

    /// \name Diagnostics (stream lock taken; for tests and logs)
    /// @{
    /// The input queue, oldest first.
    std::vector<GenTLBuffer *> GetInputQueueSnapshot();
    /// Every announced buffer in handle order.
    std::vector<GenTLBuffer *> GetAnnouncedSnapshot();
    size_t GetAuxBufferCountNow();
    bool IsAcquisitionStarted();
    bool IsEngineActive() const { return engineActive.load(); }
    bool IsNonFunctional() const { return nonFunctional.load(); }
    GenTLNewBufferEvent *GetNewBufferEvent() { return newBufferEvent.Get(); }
    /// @}

protected:
    /**
     * \brief Delivers a filled buffer at once on the calling thread, as the engine thread
     * delivers what WaitForFilledBuffer returns: placed by the buffer handling mode and
     * announced through the new-buffer event. For a product whose own thread fills the
     * buffers: handing each over to the engine thread would cost a wake-up and a thread
     * switch per buffer.
     * \return true while the acquisition goes on; false once the requested number of
     *         buffers has been delivered: the product then delivers nothing more and lets
     *         WaitForFilledBuffer return EngineBufferFilled without a buffer, upon which the
     *         engine thread ends the acquisition (StopStreaming) as after its own delivery.
     * \context The product's own thread, no lock held; a product that delivers this way
     * returns no buffer from WaitForFilledBuffer, so one thread delivers for the whole
     * acquisition. GiveBufferToEngine may be called on this thread (buffers the handling
     * mode hands back).
     */
    bool DeliverFromProductThread(GenTLBuffer &buffer);

    /**
     * \brief Starts the engine thread; false when it could not be started.
     *
     * A seam for products and tests that must see a failed thread start; the default
     * starts acquisitionThread.
     * \context StartAcquisition, stream lock held.
     */
    virtual bool StartAcquisitionThread();

private:
    void BuildRegisterMap();
    GC_ERROR AnnounceSingleBuffer(void *base, size_t size, void *userPointer, SharedPtr<GenTLBuffer> &out);
    GC_ERROR AnnounceSegments(size_t count, void *const *bases, const size_t *sizes, void *userPointer,
                              SharedPtr<GenTLBuffer> &out);
    SharedPtr<GenTLBuffer> MakeBuffer(bool composite, size_t count, void *const *bases, const size_t *sizes,
                                      void *userPointer);
    std::map<uintptr_t, SharedPtr<GenTLBuffer>>::iterator FindOverlappingBuffer(
        const std::vector<BufferSegment> &segments);
    GenTLBuffer *FindBuffer(BUFFER_HANDLE handle);
public:
    /// The announced buffer \a handle names, or null: a handle is a number, not an address.
    GenTLBuffer *AnnouncedBuffer(BUFFER_HANDLE handle);

private:
    // Runs call(buffer) on an announced buffer under the stream lock; an unknown handle is
    // refused with the operation's name. Defined where the buffer queries use it.
    template <typename Call>
    GC_ERROR WithAnnouncedBuffer(const char *operation, BUFFER_HANDLE handle, Call &&call);
    void EnqueueBuffer(GenTLBuffer &buffer);
    void ReturnToQueue(GenTLBuffer &buffer);
    void QueueAllUnqueued();
    void DiscardQueues();
    void FeedEngine();
    bool PrepareAuxiliaryBuffers(uint32_t count, uint64_t size);
    SharedPtr<GenTLBuffer> CreateAuxiliaryBuffer(uint64_t size);
    bool HasRequiredPayloadSize(uint64_t &required);
    /// The engine thread's body.
    void AcquisitionThread();
    /// One buffer back from the product, placed by the handling mode. The thread that
    /// delivers (the engine thread, or the product's, see DeliverFromProductThread).
    void DeliverFilledBuffer(GenTLBuffer &buffer);
    GC_ERROR ReadSchedulingRegister(bool policyWanted, int32_t &value);

    SharedPtr<StreamTag> tag;
    std::string streamId;
    SharedPtr<GenTLNewBufferEvent> newBufferEvent;
    // Owns the announced buffers, keyed by handle value. Stream lock.
    std::map<uintptr_t, SharedPtr<GenTLBuffer>> announcedBuffers;
    // Written by the engine thread, read under the stream lock by consumers.
    std::atomic<uint64_t> underrunCount{0};
    std::atomic<uint64_t> filledCount{0};
    // Read by the engine thread while acquisitionStarted, when it cannot change.
    uint64_t requestedCount = 0;
    std::atomic<bool> engineActive{false};
    bool acquisitionStarted = false;       // stream lock
    bool registerStreamingActive = false;  // stream lock
    // Buffers waiting for the engine; not owning: announcedBuffers owns them and neither
    // revoke nor undo forgets a queued buffer. Stream lock.
    std::deque<GenTLBuffer *> inputQueue;
    std::vector<SharedPtr<GenTLBuffer>> auxBuffers;  // stream lock
    std::deque<GenTLBuffer *> auxFreeQueue;          // stream lock; owned by auxBuffers
    MemFunThread acquisitionThread;
    std::atomic<bool> nonFunctional{false};
    // Read by the engine thread while acquisitionStarted, when it cannot change.
    uint32_t bufferHandlingMode = BufferHandlingOldestFirst;
    int32_t threadPolicy = ThreadValueNotSet;    // stream lock
    int32_t threadPriority = ThreadValueNotSet;  // stream lock
    uint32_t auxBufferCount = 0;                 // stream lock
    std::vector<uint64_t> flowSizes;             // stream lock
    // The delivering thread only: the items a queue mode hands back, kept so that the
    // delivery path does not allocate once warmed up.
    GenTLNewBufferEvent::ItemList displacedItems;
    // Set by the base's GetPayloadSize: the product did not override it. Stream lock.
    bool payloadSizeDefaulted = false;
};

} // namespace GenTLCore
