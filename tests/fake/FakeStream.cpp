/*
 * Simulates a streaming engine whose filler thread writes a byte pattern into buffers. A buffer
 * enters emptyBuffers through GiveBufferToEngine, sits in filling while it is written, and waits
 * in filledBuffers until WaitForFilledBuffer hands it out. inputCond guards the first two places
 * and the frame requests; outputCond guards the filled queue, the engine's stop flag and the
 * injected result. Code that needs both takes inputCond first. Frames are made only on request
 * through RequestFrames, so a test controls how many arrive, and WaitUntilQuiet tells it when both
 * threads have run out of work.
 */
#include "tests/fake/FakeStream.h"

#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include "core/LastError.h"
#include "core/ScopedLock.h"

namespace GenTLCore {
namespace Fake {

// ---- tag ----------------------------------------------------------------------------

FakeEngineTag::FakeEngineTag(std::string id, std::string number) : id_(std::move(id)), number_(std::move(number)) {}

std::string FakeEngineTag::GetID()
{
    return id_;
}

std::string FakeEngineTag::GetStreamNumber()
{
    return number_;
}

std::string FakeEngineTag::GetDisplayName()
{
    return id_ + " stream " + number_;
}

// Both comparisons are exact string matches, so "00" does not match stream "0".
bool FakeEngineTag::MatchesProbe(const std::string &key, const std::string &value)
{
    return key == "StreamNumber" && value == number_;
}

// ---- buffer -------------------------------------------------------------------------

namespace {

// Converts to the type the pointer asks for, so callers can pass plain literals. The pointer is
// written unchecked and must not be null.
template <typename T, typename V>
GC_ERROR Answer(T *out, V value)
{
    *out = T(value);
    return GC_ERR_SUCCESS;
}

constexpr uint64_t kMono8 = 0x01080001;

} // namespace

FakeBuffer::FakeBuffer(void *base, size_t size, void *userPointer, bool auxiliary, SharedPtr<StreamTag> tag)
    : GenTLBuffer(base, size, userPointer, auxiliary, std::move(tag))
{
}

FakeBuffer::FakeBuffer(const std::vector<BufferSegment> &segments, void *userPointer, SharedPtr<StreamTag> tag)
    : GenTLBuffer(segments, userPointer, std::move(tag))
{
}

// One timestamp tick equals 1000 ns here: frame 3 reports 3 as its timestamp and 3000 as
// nanoseconds.
GC_ERROR FakeBuffer::GetTimestampNs(uint64_t *value) { return Answer(value, frameId * 1000); }
GC_ERROR FakeBuffer::GetTimestamp(uint64_t *value) { return Answer(value, frameId); }
// The image is a single row of one-byte pixels, so 100 bytes of data read as width 100 and height
// 1.
GC_ERROR FakeBuffer::GetWidth(size_t *value) { return Answer(value, GetDataSize()); }
GC_ERROR FakeBuffer::GetHeight(size_t *value) { return Answer(value, 1); }
GC_ERROR FakeBuffer::GetXOffset(size_t *value) { return Answer(value, 0); }
GC_ERROR FakeBuffer::GetYOffset(size_t *value) { return Answer(value, 0); }
GC_ERROR FakeBuffer::GetXPadding(size_t *value) { return Answer(value, 0); }
GC_ERROR FakeBuffer::GetYPadding(size_t *value) { return Answer(value, 0); }
GC_ERROR FakeBuffer::GetDeliveredImageHeight(size_t *value) { return Answer(value, 1); }
GC_ERROR FakeBuffer::GetFrameID(uint64_t *value) { return Answer(value, frameId); }
GC_ERROR FakeBuffer::GetImagePresent(bool *value) { return Answer(value, true); }
GC_ERROR FakeBuffer::GetImageOffset(size_t *value) { return Answer(value, 0); }
GC_ERROR FakeBuffer::GetPayloadType(PAYLOADTYPE_INFO_ID *value) { return Answer(value, PAYLOAD_TYPE_IMAGE); }
GC_ERROR FakeBuffer::GetPixelFormat(uint64_t *value) { return Answer(value, kMono8); }
GC_ERROR FakeBuffer::GetPixelFormatNamespace(PIXELFORMAT_NAMESPACE_ID *value)
{
    return Answer(value, PIXELFORMAT_NAMESPACE_PFNC_32BIT);
}
GC_ERROR FakeBuffer::GetDeliveredChunkPayloadSize(size_t *value) { return Answer(value, 0); }
GC_ERROR FakeBuffer::GetChunkLayoutID(uint64_t *value) { return Answer(value, 0); }
GC_ERROR FakeBuffer::GetFileName(std::string *value) { return Answer(value, std::string()); }
GC_ERROR FakeBuffer::GetPixelEndianness(PIXELENDIANNESS_ID *value) { return Answer(value, PIXELENDIANNESS_LITTLE); }
GC_ERROR FakeBuffer::ContainsChunkData(bool *value) { return Answer(value, false); }

// The cast needs source to be a FakeBuffer, which holds for what CreateBuffer and
// CreateCompositeBuffer return.
void FakeBuffer::CopyProductInfo(GenTLBuffer &source)
{
    // The engine keeps the source still while it is copied; its frame id was written under
    // its lock before the engine got it, which orders the read.
    frameId = static_cast<FakeBuffer &>(source).frameId;
}

void FakeBuffer::OnMemoryResized() {}

GC_ERROR FakeBuffer::GetChunkData(std::vector<SINGLE_CHUNK_DATA> &)
{
    return GC_ERR_SUCCESS;
}

// Stores the frame ID and the fill state under one hold of the buffer's lock, so a reader that
// locks sees both from the same frame. The frame counts as complete even when bytes is less than
// the buffer's size.
void FakeBuffer::RecordFrame(uint64_t id, size_t bytes)
{
    Lock();
    frameId = id;
    BufferFillInfo fill;
    fill.sizeFilled = bytes;
    fill.dataSize = bytes;
    fill.complete = true;
    StoreFillInfo(fill, {}, false);
    Unlock();
}

uint64_t FakeBuffer::GetFrameIdNow()
{
    Lock();
    const uint64_t id = frameId;
    Unlock();
    return id;
}

// ---- ring ---------------------------------------------------------------------------

void BufferRing::Reserve(size_t capacity)
{
    // The ring never shrinks. A request for 0 on a new ring also ends here, before any modulo by
    // the slot count.
    if (capacity <= slots_.size())
        return;
    std::vector<GenTLBuffer *> grown(capacity, nullptr);
    // Unrolls the ring so the oldest entry lands at index 0. With 4 slots, head_ 3 and 3 entries,
    // slots 3, 0 and 1 move to 0, 1 and 2, which is why head_ can then be reset.
    for (size_t i = 0; i < count_; ++i)
        grown[i] = slots_[(head_ + i) % slots_.size()];
    slots_.swap(grown);
    head_ = 0;
}

void BufferRing::Push(GenTLBuffer *buffer)
{
    // Growing comes first because the index below depends on the slot count, which must not be 0.
    // Capacity goes from 0 to 16, then 32, 64 and so on.
    if (count_ == slots_.size())
        Reserve(slots_.empty() ? 16 : slots_.size() * 2);
    slots_[(head_ + count_) % slots_.size()] = buffer;
    ++count_;
}

GenTLBuffer *BufferRing::Pop()
{
    // Null means empty. The check also keeps the modulo below away from a ring that has no slots
    // yet.
    if (count_ == 0)
        return nullptr;
    GenTLBuffer *buffer = slots_[head_];
    head_ = (head_ + 1) % slots_.size();
    --count_;
    return buffer;
}

// Appends the entries to out, oldest first, and empties the ring. The slots stay allocated, so
// later pushes need no new memory until the old capacity is exceeded.
void BufferRing::Drain(std::vector<GenTLBuffer *> &out)
{
    CopyTo(out);
    head_ = 0;
    count_ = 0;
}

void BufferRing::CopyTo(std::vector<GenTLBuffer *> &out) const
{
    for (size_t i = 0; i < count_; ++i)
        out.push_back(slots_[(head_ + i) % slots_.size()]);
}

// ---- stream -------------------------------------------------------------------------

FakeDataStream::FakeDataStream(SharedPtr<StreamTag> tag)
    : GenTLDataStream(tag), tagCopy(tag), fillerThread(this, &FakeDataStream::FillerThread)
{
    // The filler is bound to this object in the initialiser list but starts in StartStreaming, so
    // the locks are ready before it uses them.
    RecursiveMutex::Create(streamingLock);
    inputCond.Init();
    outputCond.Init();
}

FakeDataStream::FakeDataStream() : FakeDataStream(MakeShared<FakeEngineTag>("FakeDevice", "0")) {}

FakeDataStream::~FakeDataStream()
{
    // A test that forgot to close: stop the filler before what it uses goes.
    StopStreaming();
    outputCond.Destroy();
    inputCond.Destroy();
    RecursiveMutex::Destroy(streamingLock);
}

void FakeDataStream::RequestFrames(uint64_t count)
{
    {
        ScopedLock lock(inputCond);
        // Adds without wrapping round: a sum that would reach or pass GENTL_INFINITE becomes
        // GENTL_INFINITE. With 5 left below that limit, asking for 4 more adds them, and asking
        // for 5 makes the request endless.
        if (count == GENTL_INFINITE || pendingFrames == GENTL_INFINITE || GENTL_INFINITE - pendingFrames <= count)
            pendingFrames = GENTL_INFINITE;
        else
            pendingFrames += count;
    }
    inputCond.Signal();
}

// Makes one wait return the given result. It is kept until the engine next looks, so it works even
// if nobody is waiting yet; a second call before that replaces the first.
void FakeDataStream::InjectWaitResult(uint32_t result)
{
    {
        ScopedLock lock(outputCond);
        hasInjectedResult = true;
        injectedResult = result;
    }
    outputCond.Signal();
}

// Lists the empty buffers oldest first, then the one being filled, then the filled ones. The
// pointers are borrowed and give no ownership.
std::vector<GenTLBuffer *> FakeDataStream::GetEngineSnapshot()
{
    std::vector<GenTLBuffer *> list;
    {
        ScopedLock lock(inputCond);
        emptyBuffers.CopyTo(list);
        if (filling != nullptr)
            list.push_back(filling);
    }
    {
        ScopedLock lock(outputCond);
        filledBuffers.CopyTo(list);
    }
    return list;
}

bool FakeDataStream::IsFillerRunning()
{
    return fillerThread.IsRunning();
}

uint64_t FakeDataStream::GetPendingFrames()
{
    ScopedLock lock(inputCond);
    return pendingFrames;
}

// Returns true once the filler and the engine are both blocked with nothing left to do, or false
// at the deadline. The state is checked before the first wait, so a time-out of 0 can still
// succeed.
bool FakeDataStream::WaitUntilQuiet(uint64_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(quietMutex);
            // Read before the state is examined. If a thread blocks between the check and the wait
            // below, the count already differs and the wait returns at once, so that change is not
            // missed. The mutex is released before the queue locks are taken, because
            // NoteThreadBlocking takes it while its caller holds one of them.
            seen = blockingCount;
        }
        {
            ScopedLock inputLock(inputCond);
            ScopedLock outputLock(outputCond);
            // The waiting flag alone is not enough: after a signal it stays set until the thread
            // runs again. Pending work is tested too, so a filler about to wake does not count as
            // idle.
            const bool fillerIdle = fillerWaiting && filling == nullptr &&
                                    !(pendingFrames != 0 && (!emptyBuffers.Empty() || dropWhenNoBuffer));
            const bool engineIdle = engineWaiting && filledBuffers.Empty() && !hasInjectedResult;
            if (fillerIdle && engineIdle)
                return true;
        }
        // Quiet begins only when one of the two threads goes to block: wait for that.
        std::unique_lock<std::mutex> lock(quietMutex);
        if (!quietChanged.wait_until(lock, deadline, [&] { return blockingCount != seen; }))
            return false;
    }
}

// Callers set their waiting flag and hold their queue lock when they call this, so a woken
// WaitUntilQuiet has to wait for that lock and then sees the flag set.
void FakeDataStream::NoteThreadBlocking()
{
    {
        std::lock_guard<std::mutex> lock(quietMutex);
        ++blockingCount;
    }
    quietChanged.notify_all();
}

bool FakeDataStream::DefinesPayloadSize()
{
    return definesPayloadSize;
}

bool FakeDataStream::HasPayloadSize()
{
    return payloadSize != 0;
}

uint64_t FakeDataStream::GetPayloadSize()
{
    return payloadSize;
}

std::vector<uint64_t> FakeDataStream::GetFlowSizes()
{
    return flowSizes;
}

SharedPtr<GenTLBuffer> FakeDataStream::CreateBuffer(void *base, size_t size, void *userPointer, bool auxiliary)
{
    // Auxiliary buffers are counted; the test's callback runs for the ordinary ones.
    if (auxiliary)
        ++auxCreated;
    else if (onCreateBuffer)
        onCreateBuffer();
    return MakeShared<FakeBuffer>(base, size, userPointer, auxiliary, tagCopy);
}

SharedPtr<GenTLBuffer> FakeDataStream::CreateCompositeBuffer(const std::vector<BufferSegment> &segments,
                                                             void *userPointer, bool)
{
    return MakeShared<FakeBuffer>(segments, userPointer, tagCopy);
}

GC_ERROR FakeDataStream::ConfigureStreaming()
{
    ++configureCalls;
    // Restarts the allowance used by PrepareBuffer, so the scripted failure point counts from each
    // configuration.
    preparedOk = 0;
    if (configureResult != GC_ERR_SUCCESS)
        return Refuse(configureResult, "ConfigureStreaming: refused by the test");
    return GC_ERR_SUCCESS;
}

bool FakeDataStream::PrepareBuffer(GenTLBuffer &)
{
    ++prepareCalls;
    // A negative limit turns failures off. With a limit of 2 the first two buffers succeed and the
    // third fails, and so do later ones until the next configuration.
    if (prepareFailuresAfter >= 0 && preparedOk.load() >= prepareFailuresAfter)
        return false;
    ++preparedOk;
    return true;
}

bool FakeDataStream::DeconfigureStreaming()
{
    ++deconfigureCalls;
    return deconfigureResult;
}

GC_ERROR FakeDataStream::StartStreaming()
{
    ++startStreamingCalls;
    if (startStreamingResult != GC_ERR_SUCCESS)
        return Refuse(startStreamingResult, "StartStreaming: refused by the test");
    // Serialises starting and stopping, so the filler is not joined while it is being started.
    ScopedLock lock(streamingLock);
    {
        ScopedLock inputLock(inputCond);
        // Has to be cleared before the thread starts, or a filler left over from an earlier stop
        // request would return at its first check. pendingFrames is not touched, so frames
        // requested before the start are still delivered.
        fillerStop = false;
        nextFrameId = 1;
    }
    if (!fillerThread.Start())
        return Refuse(GC_ERR_RESOURCE_EXHAUSTED, "StartStreaming: cannot start the filler thread");
    return GC_ERR_SUCCESS;
}

// Stops the filler and waits for it to end, whatever result the test has scripted. A frame already
// being written is finished and queued first.
bool FakeDataStream::StopStreaming()
{
    ScopedLock lock(streamingLock);
    ++stopStreamingCalls;
    {
        ScopedLock inputLock(inputCond);
        fillerStop = true;
    }
    // Signal and join happen with inputCond released, because the filler needs that lock to see
    // the flag. Holding streamingLock is no obstacle, as the filler does not take it.
    inputCond.Signal();
    fillerThread.Join();
    return stopStreamingResult;
}

// Clears what an earlier run may have left behind; otherwise the first wait could end at once with
// an old stop or an old injected result.
void FakeDataStream::StartEngineThread()
{
    ScopedLock lock(outputCond);
    engineStop = false;
    hasInjectedResult = false;
}

void FakeDataStream::StopEngineThread()
{
    {
        ScopedLock lock(outputCond);
        engineStop = true;
    }
    outputCond.Signal();
}

void FakeDataStream::GiveBufferToEngine(GenTLBuffer &buffer)
{
    {
        ScopedLock lock(inputCond);
        emptyBuffers.Push(&buffer);
        // Auxiliary buffers stay out of the held count, here and where the engine takes a buffer
        // out again.
        if (!buffer.IsAuxiliary())
            ++heldCount;
    }
    inputCond.Signal();
}

// Blocks until there is something to report. A stop goes before an injected result, and that
// before a filled buffer, so filled buffers may remain queued when it returns. buffer is written
// only when the result is EngineBufferFilled.
uint32_t FakeDataStream::WaitForFilledBuffer(GenTLBuffer *&buffer)
{
    ScopedLock lock(outputCond);
    for (;;) {
        if (engineStop)
            return EngineStopRequested;
        if (hasInjectedResult) {
            // Cleared on use, so one injection answers one wait.
            hasInjectedResult = false;
            return injectedResult;
        }
        if (!filledBuffers.Empty()) {
            buffer = filledBuffers.Pop();
            if (!buffer->IsAuxiliary())
                --heldCount;
            return EngineBufferFilled;
        }
        // Set before the notification so that WaitUntilQuiet finds it. After waking, the loop
        // tests all conditions again, since a wake-up does not say which of them changed.
        engineWaiting = true;
        NoteThreadBlocking();
        const AbortableCondition::WaitResult waited = outputCond.Wait();
        engineWaiting = false;
        if (waited == AbortableCondition::Error)
            return EngineFailure;
    }
}

// Returns the buffers still held, from all three places, and drops outstanding frame requests. The
// filler must have been joined first: a running one would still queue the buffer it was writing
// after it had been given back.
void FakeDataStream::TakeBackBuffers(std::vector<GenTLBuffer *> &buffers)
{
    {
        ScopedLock lock(inputCond);
        if (filling != nullptr)
            buffers.push_back(filling);
        filling = nullptr;
        emptyBuffers.Drain(buffers);
        pendingFrames = 0;
    }
    {
        ScopedLock lock(outputCond);
        filledBuffers.Drain(buffers);
    }
    heldCount = 0;
}

// Started frames include the dropped ones: 5 started and 2 dropped means 3 got a buffer. An
// unknown selector reads as 0.
uint64_t FakeDataStream::GetEngineCounter(uint32_t selector)
{
    switch (selector) {
    case 0:
        return startedCount.load();
    case 1:
        return heldCount.load();
    case 2:
        return droppedCount.load();
    default:
        return 0;
    }
}

GC_ERROR FakeDataStream::OnStreamOpen()
{
    ++streamOpenCalls;
    // The counters restart with each open, even one that is refused below.
    startedCount = 0;
    droppedCount = 0;
    if (openResult != GC_ERR_SUCCESS)
        return Refuse(openResult, "StreamOpen: refused by the test");
    return GC_ERR_SUCCESS;
}

void FakeDataStream::OnStreamClose()
{
    ++streamCloseCalls;
}

bool FakeDataStream::SupportsGenDCStreaming()
{
    return false;
}

bool FakeDataStream::StartAcquisitionThread()
{
    if (failEngineThreadStart)
        return false;
    return GenTLDataStream::StartAcquisitionThread();
}

// The filler: blocks until a frame is asked for and a buffer is there (or, dropping, until
// a frame is asked for), fills the oldest empty buffer with the pattern and hands it to the
// engine's side. Takes no queue lock while it holds a buffer's lock.
void FakeDataStream::FillerThread()
{
    for (;;) {
        GenTLBuffer *buffer = nullptr;
        uint64_t frameId = 0;
        {
            ScopedLock lock(inputCond);
            for (;;) {
                if (fillerStop)
                    return;
                // With dropWhenNoBuffer set, a request goes ahead without a buffer and is used up
                // as a dropped frame.
                if (pendingFrames != 0 && (!emptyBuffers.Empty() || dropWhenNoBuffer))
                    break;
                fillerWaiting = true;
                NoteThreadBlocking();
                const AbortableCondition::WaitResult waited = inputCond.Wait();
                fillerWaiting = false;
                if (waited == AbortableCondition::Error)
                    return;
            }
            // An endless request is not counted down; it lasts until TakeBackBuffers clears it.
            if (pendingFrames != GENTL_INFINITE)
                --pendingFrames;
            ++startedCount;
            // The ID is used up even if the frame is then dropped, so losses show as gaps: when
            // frame 2 finds no buffer, the engine sees 1 and then 3.
            frameId = nextFrameId++;
            if (emptyBuffers.Empty()) {
                ++droppedCount;
                continue;
            }
            buffer = emptyBuffers.Pop();
            // Set under the same lock as the Pop, so the buffer stays visible to GetEngineSnapshot
            // while it is written without the lock.
            filling = buffer;
        }

        void *base = buffer->GetFirstSegmentBase();
        size_t room = buffer->GetFirstSegmentSize();
        // 0 means fill all of the first segment, and larger values are capped: with room for 64
        // bytes, 100 gives 64 and 10 gives 10.
        size_t bytes = fillBytes != 0 && fillBytes < room ? fillBytes : room;
        uint8_t *bytePtr = static_cast<uint8_t *>(base);
        for (size_t i = 0; i < bytes; ++i)
            bytePtr[i] = FakePatternByte(frameId, i);
        // Comes before the buffer is queued, so the engine finds the frame ID and fill state in
        // place when it gets the buffer.
        static_cast<FakeBuffer *>(buffer)->RecordFrame(frameId, bytes);

        {
            // Both locks, input first, so the buffer is never seen in two places or none.
            ScopedLock lock(inputCond);
            ScopedLock outputLock(outputCond);
            // Grows only beyond the buffers ever held at once; out of memory here would lose
            // the buffer, which a test fake may treat as fatal.
            filledBuffers.Push(buffer);
            filling = nullptr;
        }
        outputCond.Signal();
    }
}

} // namespace Fake
} // namespace GenTLCore
