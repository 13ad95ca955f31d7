#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "StreamTestUtil.h"

namespace GenTLCore {
namespace Testing {
namespace {

constexpr uint64_t kQuietMs = 10000;

// Waits for a condition that another thread makes true, with a generous deadline.
template <typename Predicate>
bool WaitFor(Predicate predicate, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One delivery scenario: consumer buffers and auxiliary buffers given to the engine in
// that order (the fake fills oldest first), frames filled while the consumer takes none,
// then what the consumer finds.
struct ModeCase {
    const char *why;
    uint32_t mode;
    uint32_t auxCount;
    size_t consumerBuffers;
    uint64_t frames;
    std::vector<uint64_t> deliveredFrames; // frame ids in the output queue, oldest first
    uint64_t underruns;
};

const ModeCase kModeCases[] = {
    {"OldestFirst keeps every frame while buffers last", BufferHandlingOldestFirst, 0, 3, 3, {1, 2, 3}, 0},
    {"OldestFirst drops what lands in auxiliary buffers", BufferHandlingOldestFirst, 3, 2, 4, {1, 2}, 2},
    {"OldestFirstOverwrite without auxiliary buffers is OldestFirst", BufferHandlingOldestFirstOverwrite, 0, 3, 3,
     {1, 2, 3}, 0},
    {"OldestFirstOverwrite: the oldest queued buffer takes the newest frame", BufferHandlingOldestFirstOverwrite, 3,
     2, 4, {3, 4}, 2},
    {"NewestOnly hands every older buffer back", BufferHandlingNewestOnly, 0, 3, 3, {3}, 2},
    {"NewestOnly with auxiliary buffers keeps the newest frame", BufferHandlingNewestOnly, 3, 2, 4, {4}, 3},
};

class StreamEngine : public StreamFixture
{
};

// Catches a handling mode that loses, duplicates or misorders frames, or counters that do
// not agree with where the buffers are.
TEST_F(StreamEngine, HandlingModesPlaceFramesAndCountUnderruns)
{
    for (const ModeCase &c : kModeCases) {
        SCOPED_TRACE(c.why);
        TearDown();
        SetUp();
        memory.clear();
        buffers.clear();
        Open();
        Announce(c.consumerBuffers);
        QueueAll();
        ASSERT_EQ(WriteReg32(kRegBufferHandlingMode, c.mode), GC_ERR_SUCCESS);
        ASSERT_EQ(WriteReg32(kRegAuxiliaryBufferCount, c.auxCount), GC_ERR_SUCCESS);
        ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        EXPECT_EQ(stream->GetAuxBufferCountNow(), c.auxCount);
        ExpectEveryBufferInOnePlace();
        EXPECT_EQ(InfoU64(STREAM_INFO_NUM_QUEUED), c.consumerBuffers);

        stream->RequestFrames(c.frames);
        ASSERT_TRUE(stream->WaitUntilQuiet(kQuietMs));
        EXPECT_EQ(InfoU64(STREAM_INFO_NUM_UNDERRUN), c.underruns);
        EXPECT_EQ(InfoU64(STREAM_INFO_NUM_AWAIT_DELIVERY), c.deliveredFrames.size());
        EXPECT_EQ(InfoU64(STREAM_INFO_NUM_QUEUED), c.consumerBuffers - c.deliveredFrames.size());
        EXPECT_EQ(InfoU64(STREAM_INFO_NUM_STARTED), c.frames);
        EXPECT_EQ(InfoU64(STREAM_INFO_NUM_DELIVERED), 0u);
        ExpectEveryBufferInOnePlace();

        std::vector<uint64_t> got;
        std::vector<void *> users;
        for (size_t i = 0; i < c.deliveredFrames.size(); ++i) {
            void *user = nullptr;
            GenTLBuffer *buffer = TakeDelivered(&user);
            ASSERT_NE(buffer, nullptr);
            EXPECT_FALSE(buffer->IsAuxiliary());
            EXPECT_EQ(user, buffer->GetUserPointer());
            got.push_back(CheckedFrameId(*buffer));
        }
        EXPECT_EQ(got, c.deliveredFrames);
        EXPECT_EQ(InfoU64(STREAM_INFO_NUM_DELIVERED), c.deliveredFrames.size());
        EXPECT_EQ(InfoU64(STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);
        ExpectEveryBufferInOnePlace();

        // Requeue what the consumer holds; the engine fills it with the next frames.
        for (auto &buffer : buffers) {
            if (!buffer->IsQueued()) {
                ASSERT_EQ(stream->QueueBuffer(HandleOf(buffer)), GC_ERR_SUCCESS);
            }
        }
        EXPECT_EQ(InfoU64(STREAM_INFO_NUM_QUEUED), c.consumerBuffers);

        ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        EXPECT_FALSE(stream->IsFillerRunning());
        EXPECT_EQ(InfoU64(STREAM_INFO_IS_GRABBING), 0u);
        // After a stop every consumer buffer waits in the input queue, still queued.
        EXPECT_EQ(stream->GetInputQueueSnapshot().size(), c.consumerBuffers);
        EXPECT_TRUE(stream->GetEngineSnapshot().empty());
        ExpectEveryBufferInOnePlace();
        EXPECT_EQ(stream->stopStreamingCalls.load(), 1);
        EXPECT_EQ(stream->deconfigureCalls.load(), 1);

        ASSERT_EQ(stream->CloseHandle(), GC_ERR_SUCCESS);
        for (auto &buffer : buffers)
            EXPECT_FALSE(buffer->IsQueued());
        EXPECT_EQ(InfoU64(STREAM_INFO_NUM_ANNOUNCED), 0u);
    }
}

// Blocks the product loses for want of a buffer count as underruns beside the engine's own.
TEST_F(StreamEngine, UnderrunsAddTheProductsLostBlocks)
{
    Open();
    Announce(2);
    QueueAll();
    stream->dropWhenNoBuffer = true;
    ASSERT_EQ(WriteReg32(kRegAuxiliaryBufferCount, 1), GC_ERR_SUCCESS);
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    // Two frames land in the consumer buffers; from then on the one auxiliary buffer goes
    // round, each of its frames dropped by the engine (OldestFirst); frames asked for while
    // it is out are lost by the product. Either way each frame after the second is one
    // underrun.
    stream->RequestFrames(6);
    ASSERT_TRUE(stream->WaitUntilQuiet(kQuietMs));
    EXPECT_EQ(InfoU64(STREAM_INFO_NUM_STARTED), 6u);
    EXPECT_EQ(InfoU64(STREAM_INFO_NUM_AWAIT_DELIVERY), 2u);
    EXPECT_EQ(InfoU64(STREAM_INFO_NUM_UNDERRUN), 4u);
    EXPECT_EQ(InfoU64(STREAM_INFO_NUM_QUEUED), 0u);
    ExpectEveryBufferInOnePlace();
    ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    ExpectEveryBufferInOnePlace();
}

// Catches an engine that stops too early or too late, or a stop that calls StopStreaming
// again after the engine already did.
TEST_F(StreamEngine, ImplicitStopAfterTheRequestedNumberOfBuffers)
{
    Open();
    Announce(3);
    QueueAll();
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 5), GC_ERR_SUCCESS);
    stream->RequestFrames(GENTL_INFINITE);

    std::vector<uint64_t> frames;
    for (int i = 0; i < 5; ++i) {
        GenTLBuffer *buffer = TakeDelivered();
        ASSERT_NE(buffer, nullptr) << "delivery " << i;
        frames.push_back(CheckedFrameId(*buffer));
        ASSERT_EQ(stream->QueueBuffer(GenTLNewBufferEvent::HandleOfBuffer(*buffer)), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(frames, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    ASSERT_TRUE(WaitFor([&] { return stream->stopStreamingCalls.load() == 1 && !stream->IsFillerRunning(); }));
    EXPECT_EQ(InfoU64(STREAM_INFO_IS_GRABBING), 0u);
    // Still started: the consumer stops it, and no sixth buffer is ever delivered.
    EXPECT_EQ(ReadReg32(kRegAcquisitionActive), 1u);
    S_EVENT_NEW_BUFFER data{};
    size_t size = sizeof(data);
    EXPECT_EQ(stream->GetNewBufferEvent()->GetEventData(&data, &size, 200), GC_ERR_TIMEOUT);
    EXPECT_EQ(InfoU64(STREAM_INFO_NUM_DELIVERED), 5u);

    ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(stream->stopStreamingCalls.load(), 1);
    EXPECT_EQ(ReadReg32(kRegAcquisitionActive), 0u);
    EXPECT_EQ(stream->GetInputQueueSnapshot().size(), 3u);
    ExpectEveryBufferInOnePlace();
}

TEST_F(StreamEngine, InfiniteCountNeverStopsByItself)
{
    Open();
    Announce(2);
    QueueAll();
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    stream->RequestFrames(GENTL_INFINITE);
    for (int i = 0; i < 50; ++i) {
        GenTLBuffer *buffer = TakeDelivered();
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(stream->QueueBuffer(GenTLNewBufferEvent::HandleOfBuffer(*buffer)), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(InfoU64(STREAM_INFO_IS_GRABBING), 1u);
    EXPECT_EQ(stream->stopStreamingCalls.load(), 0);
    ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    ExpectEveryBufferInOnePlace();
    // Frames kept coming: what was delivered meanwhile waits in the output queue.
    EXPECT_EQ(stream->GetInputQueueSnapshot().size() + InfoU64(STREAM_INFO_NUM_AWAIT_DELIVERY), 2u);
}

// The engine thread that cannot start: before, DSStartAcquisition reported success with
// nothing ever delivered. Now the start is undone and refused.
TEST_F(StreamEngine, FailedEngineThreadStartUndoesTheStart)
{
    Open();
    Announce(3);
    QueueAll();
    stream->failEngineThreadStart = true;
    EXPECT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_RESOURCE_EXHAUSTED);
    EXPECT_EQ(LastErrorCode(), GC_ERR_RESOURCE_EXHAUSTED);
    EXPECT_EQ(ReadReg32(kRegAcquisitionActive), 0u);
    EXPECT_EQ(InfoU64(STREAM_INFO_IS_GRABBING), 0u);
    EXPECT_EQ(stream->stopStreamingCalls.load(), 1);
    EXPECT_EQ(stream->deconfigureCalls.load(), 1);
    EXPECT_FALSE(stream->IsFillerRunning());
    EXPECT_TRUE(stream->GetEngineSnapshot().empty());
    EXPECT_EQ(stream->GetInputQueueSnapshot().size(), 3u);
    ExpectEveryBufferInOnePlace();

    // Nothing is left half started: a stop is refused as for an idle stream, and the next
    // start delivers.
    EXPECT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE);
    stream->failEngineThreadStart = false;
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    stream->RequestFrames(1);
    GenTLBuffer *buffer = TakeDelivered();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(CheckedFrameId(*buffer), 1u);
    ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    ExpectEveryBufferInOnePlace();
}

TEST_F(StreamEngine, EngineFailureMakesTheStreamNonFunctionalUntilReopened)
{
    Open();
    Announce(2);
    QueueAll();
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    stream->InjectWaitResult(EngineFailure);
    ASSERT_TRUE(WaitFor([&] { return stream->IsNonFunctional(); }));
    ASSERT_TRUE(WaitFor([&] { return !stream->IsFillerRunning(); }));
    EXPECT_EQ(InfoU64(STREAM_INFO_IS_GRABBING), 0u);
    EXPECT_EQ(stream->FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT), GC_ERR_ACCESS_DENIED);
    ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(stream->stopStreamingCalls.load(), 1);
    ExpectEveryBufferInOnePlace();
    ASSERT_EQ(stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    EXPECT_EQ(stream->QueueBuffer(HandleOf(buffers[0])), GC_ERR_ACCESS_DENIED);

    ASSERT_EQ(stream->CloseHandle(), GC_ERR_SUCCESS);
    ASSERT_EQ(stream->OpenHandle(), GC_ERR_SUCCESS);
    EXPECT_FALSE(stream->IsNonFunctional());
}

TEST_F(StreamEngine, UnknownWaitResultEndsTheThreadWithoutMarkingTheStream)
{
    Open();
    Announce(2);
    QueueAll();
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    // A null buffer with result 0 is ignored; the thread waits on and still delivers.
    stream->InjectWaitResult(EngineBufferFilled);
    stream->RequestFrames(1);
    GenTLBuffer *buffer = TakeDelivered();
    ASSERT_NE(buffer, nullptr);
    stream->InjectWaitResult(7);
    stream->RequestFrames(1);
    S_EVENT_NEW_BUFFER data{};
    size_t size = sizeof(data);
    // The thread has ended: the second frame is filled but never delivered.
    ASSERT_TRUE(WaitFor([&] { return stream->GetPendingFrames() == 0; }));
    EXPECT_EQ(stream->GetNewBufferEvent()->GetEventData(&data, &size, 200), GC_ERR_TIMEOUT);
    EXPECT_FALSE(stream->IsNonFunctional());
    ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    // Still active when the thread ended, so the stop stopped the streaming itself.
    EXPECT_EQ(stream->stopStreamingCalls.load(), 1);
    ExpectEveryBufferInOnePlace();
}

// Flushes that stop the acquisition take every buffer back first.
TEST_F(StreamEngine, FlushesDuringAcquisitionAccountForEveryBuffer)
{
    Open();
    Announce(4);
    QueueAll();
    ASSERT_EQ(WriteReg32(kRegAuxiliaryBufferCount, 2), GC_ERR_SUCCESS);
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    stream->RequestFrames(2);
    ASSERT_TRUE(stream->WaitUntilQuiet(kQuietMs));
    GenTLBuffer *held = TakeDelivered();
    ASSERT_NE(held, nullptr);
    ExpectEveryBufferInOnePlace();

    ASSERT_EQ(stream->FlushQueue(ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadReg32(kRegAcquisitionActive), 0u);
    // Every buffer, the one the consumer held too, waits in the input queue in handle order.
    std::vector<GenTLBuffer *> expected = stream->GetAnnouncedSnapshot();
    EXPECT_EQ(stream->GetInputQueueSnapshot().size(), 4u);
    std::vector<GenTLBuffer *> input = stream->GetInputQueueSnapshot();
    std::sort(input.begin(), input.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(input, expected);
    ExpectEveryBufferInOnePlace();

    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    stream->RequestFrames(1);
    held = TakeDelivered();
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(stream->WaitUntilQuiet(kQuietMs));
    // While the engine runs, unqueued buffers go straight to it.
    ASSERT_EQ(stream->FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT), GC_ERR_SUCCESS);
    EXPECT_TRUE(held->IsAcquiring());
    EXPECT_TRUE(stream->GetInputQueueSnapshot().empty());
    EXPECT_EQ(InfoU64(STREAM_INFO_NUM_QUEUED), 4u);
    ExpectEveryBufferInOnePlace();
    stream->RequestFrames(1);
    ASSERT_TRUE(stream->WaitUntilQuiet(kQuietMs));
    ASSERT_EQ(stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    for (auto &buffer : buffers)
        EXPECT_FALSE(buffer->IsQueued());
    EXPECT_EQ(InfoU64(STREAM_INFO_NUM_QUEUED), 0u);
    EXPECT_EQ(InfoU64(STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);
    ExpectEveryBufferInOnePlace();
}

TEST_F(StreamEngine, CloseWhileAcquiringStopsAndForgetsEverything)
{
    Open();
    Announce(3);
    QueueAll();
    ASSERT_EQ(WriteReg32(kRegAuxiliaryBufferCount, 3), GC_ERR_SUCCESS);
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    stream->RequestFrames(GENTL_INFINITE);
    ASSERT_NE(TakeDelivered(), nullptr);
    ASSERT_EQ(stream->CloseHandle(), GC_ERR_SUCCESS);
    EXPECT_FALSE(stream->IsFillerRunning());
    EXPECT_TRUE(stream->GetEngineSnapshot().empty());
    EXPECT_TRUE(stream->GetInputQueueSnapshot().empty());
    EXPECT_TRUE(stream->GetAnnouncedSnapshot().empty());
    EXPECT_EQ(stream->GetAuxBufferCountNow(), 0u);
    for (auto &buffer : buffers) {
        EXPECT_FALSE(buffer->IsQueued());
        EXPECT_FALSE(buffer->IsAcquiring());
    }
    EXPECT_EQ(stream->streamCloseCalls.load(), 1);
}

// Several consumers take, inspect and requeue buffers while the engine runs flat out; then
// stop and close. Catches races between the engine's queue modes, consumer EventGetData,
// requeueing and the stream information (run under ThreadSanitizer).
TEST_F(StreamEngine, ConsumersQueueAndWaitWhileTheEngineRuns)
{
    struct StressCase {
        const char *why;
        uint32_t mode;
        uint32_t aux;
    };
    const StressCase cases[] = {
        {"OldestFirst", BufferHandlingOldestFirst, 0},
        {"OldestFirstOverwrite with auxiliary buffers", BufferHandlingOldestFirstOverwrite, 3},
        {"NewestOnly with auxiliary buffers", BufferHandlingNewestOnly, 3},
    };
    for (const StressCase &c : cases) {
        SCOPED_TRACE(c.why);
        TearDown();
        SetUp();
        memory.clear();
        buffers.clear();
        Open();
        Announce(8, 512);
        QueueAll();
        ASSERT_EQ(WriteReg32(kRegBufferHandlingMode, c.mode), GC_ERR_SUCCESS);
        ASSERT_EQ(WriteReg32(kRegAuxiliaryBufferCount, c.aux), GC_ERR_SUCCESS);
        ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        stream->RequestFrames(GENTL_INFINITE);

        constexpr uint64_t kTarget = 600;
        std::atomic<uint64_t> taken{0};
        std::atomic<bool> done{false};
        std::atomic<int> failures{0};
        std::vector<std::thread> consumers;
        for (int t = 0; t < 3; ++t) {
            consumers.emplace_back([&] {
                GenTLNewBufferEvent *event = stream->GetNewBufferEvent();
                while (!done.load()) {
                    S_EVENT_NEW_BUFFER data{};
                    size_t size = sizeof(data);
                    GC_ERROR err = event->GetEventData(&data, &size, 100);
                    if (err == GC_ERR_TIMEOUT)
                        continue;
                    if (err != GC_ERR_SUCCESS) {
                        ++failures;
                        continue;
                    }
                    GenTLBuffer *buffer = stream->AnnouncedBuffer(data.BufferHandle);
                    uint64_t frameId = 0;
                    size_t idSize = sizeof(frameId);
                    INFO_DATATYPE type;
                    if (stream->GetBufferInfo(data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frameId, &idSize) !=
                        GC_ERR_SUCCESS)
                        ++failures;
                    const uint8_t *bytes = static_cast<const uint8_t *>(buffer->GetBase());
                    if (bytes[0] != Fake::FakePatternByte(frameId, 0) || bytes[511] != Fake::FakePatternByte(frameId, 511))
                        ++failures;
                    if (buffer->IsAuxiliary())
                        ++failures;
                    ++taken;
                    if (stream->QueueBuffer(data.BufferHandle) != GC_ERR_SUCCESS)
                        ++failures;
                }
            });
        }
        std::thread watcher([&] {
            while (!done.load()) {
                uint64_t value = 0;
                size_t size = sizeof(value);
                INFO_DATATYPE type;
                stream->GetStreamInfo(STREAM_INFO_NUM_QUEUED, &type, &value, &size);
                size = sizeof(value);
                stream->GetStreamInfo(STREAM_INFO_NUM_UNDERRUN, &type, &value, &size);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });

        const bool reached = WaitFor([&] { return taken.load() >= kTarget; }, 60000);
        // No ASSERT before the joins: the threads must end whatever happens.
        EXPECT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        done = true;
        for (std::thread &consumer : consumers)
            consumer.join();
        watcher.join();
        EXPECT_TRUE(reached) << "only " << taken.load() << " buffers taken";
        EXPECT_EQ(failures.load(), 0);

        // Consumers may have taken buffers after the stop and requeued them; queued ones
        // wait in the input queue or the output queue, none in the engine.
        EXPECT_TRUE(stream->GetEngineSnapshot().empty());
        ExpectEveryBufferInOnePlace();
        EXPECT_EQ(InfoU64(STREAM_INFO_NUM_DELIVERED), taken.load());
        ASSERT_EQ(stream->CloseHandle(), GC_ERR_SUCCESS);
        for (auto &buffer : buffers) {
            EXPECT_FALSE(buffer->IsQueued());
            EXPECT_FALSE(buffer->IsAcquiring());
        }
    }
}

} // namespace
} // namespace Testing
} // namespace GenTLCore
