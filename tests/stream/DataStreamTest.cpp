/*
 * Drives a data stream through its consumer calls: open, announce, queue, start, flush, stop,
 * close, plus its registers, information queries and new-buffer event. The fixture supplies the
 * stream, its branding switches and the announced buffers, and knobs on the fake stream make
 * single steps underneath fail. Most tests must open the stream and announce buffers before
 * anything else works. Many refusals are checked twice, as the returned code and as the recorded
 * last error. After queue operations a fixture check confirms that no buffer is lost or held in
 * two places.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "StreamTestUtil.h"

namespace GenTLCore {
namespace Testing {
namespace {

// Adds nothing to the fixture; it exists because TEST_F takes the suite's name from the class.
class DataStream : public StreamFixture
{
};

// ---- announcing ---------------------------------------------------------------------

TEST_F(DataStream, AnnounceRefusesOverlapsButAcceptsTouchingBlocks)
{
    Open();
    std::vector<uint8_t> block(1024);
    // The first buffer covers bytes 256 to 511, which leaves room for neighbours on both sides.
    uint8_t *base = block.data() + 256;
    SharedPtr<GenTLBuffer> first;
    ASSERT_EQ(stream->AnnounceBuffer(base, 256, nullptr, first), GC_ERR_SUCCESS);

    struct Case {
        const char *why;
        uint8_t *base;
        size_t size;
        GC_ERROR code;
    };
    // base + 255 is the last announced byte, and 17 bytes from base - 16 end exactly on the first
    // one, so both overlap by a single byte or more. The touching rows end at 255 and start at 512
    // and share none. The zero-size row uses a base already taken, which shows that the size is
    // checked before overlaps.
    const Case cases[] = {
        {"same base", base, 16, GC_ERR_RESOURCE_IN_USE},
        {"starts inside", base + 255, 16, GC_ERR_RESOURCE_IN_USE},
        {"contains the announced base", base - 16, 17, GC_ERR_RESOURCE_IN_USE},
        {"zero size before anything else", base, 0, GC_ERR_BUFFER_TOO_SMALL},
        {"touching from below", base - 256, 256, GC_ERR_SUCCESS},
        {"touching from above", base + 256, 256, GC_ERR_SUCCESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        SharedPtr<GenTLBuffer> out;
        EXPECT_EQ(stream->AnnounceBuffer(c.base, c.size, nullptr, out), c.code);
        if (c.code != GC_ERR_SUCCESS) {
            EXPECT_EQ(LastErrorCode(), c.code);
            EXPECT_FALSE(out);
        }
    }
    // The first buffer and the two touching ones; the refused ones were not added.
    EXPECT_EQ(InfoU64(STREAM_INFO_NUM_ANNOUNCED), 3u);

    SharedPtr<GenTLBuffer> a, b;
    EXPECT_EQ(stream->AllocAndAnnounceBuffer(0, nullptr, a), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(stream->AllocAndAnnounceBuffer(64, nullptr, a), GC_ERR_SUCCESS);
    EXPECT_EQ(stream->AllocAndAnnounceBuffer(4096, nullptr, b), GC_ERR_SUCCESS);
    EXPECT_EQ(stream->AnnounceBuffer(nullptr, 64, nullptr, a), GC_ERR_INVALID_PARAMETER);
}

TEST_F(DataStream, CompositeAnnounceChecksSegmentsInOrder)
{
    std::vector<uint8_t> block(4096);
    SharedPtr<GenTLBuffer> out;
    // The second segment covers bytes 100 to 109, inside the first one's 0 to 999.
    void *bases[2] = {block.data(), block.data() + 100};
    size_t sizes[2] = {1000, 10};
    // Switched off: refused before the arrays are looked at.
    Open();
    // Null arrays would be an invalid parameter, so this code shows that the feature switch is
    // checked first.
    EXPECT_EQ(stream->AnnounceCompositeBuffer(2, nullptr, nullptr, nullptr, out), GC_ERR_NOT_IMPLEMENTED);
    branding->compositeSupported = true;
    EXPECT_EQ(stream->AnnounceCompositeBuffer(2, nullptr, sizes, nullptr, out), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(stream->AnnounceCompositeBuffer(0, bases, sizes, nullptr, out), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(stream->AnnounceCompositeBuffer(2, bases, sizes, nullptr, out), GC_ERR_RESOURCE_IN_USE);
    EXPECT_NE(LastErrorText().find("mutually overlapping"), std::string::npos);
    // Moved clear of the first segment, so that only the size of 0 is left to refuse.
    bases[1] = block.data() + 2000;
    sizes[1] = 0;
    EXPECT_EQ(stream->AnnounceCompositeBuffer(2, bases, sizes, nullptr, out), GC_ERR_BUFFER_TOO_SMALL);
    sizes[1] = 500;
    // The user pointer is only a value to hand back; nothing here reads through it.
    ASSERT_EQ(stream->AnnounceCompositeBuffer(2, bases, sizes, reinterpret_cast<void *>(7), out), GC_ERR_SUCCESS);
    EXPECT_TRUE(out->IsComposite());
    EXPECT_EQ(out->GetTotalSize(), 1500u);
    // A plain block over the second segment collides with the composite buffer.
    SharedPtr<GenTLBuffer> plain;
    // Bytes 2100 to 2109 lie within the second segment's 2000 to 2499. Each segment has to be
    // compared, not just the first.
    EXPECT_EQ(stream->AnnounceBuffer(block.data() + 2100, 10, nullptr, plain), GC_ERR_RESOURCE_IN_USE);
}

TEST_F(DataStream, BufferIdsCountInHandleOrder)
{
    Open();
    std::vector<SharedPtr<GenTLBuffer>> made(4);
    for (auto &buffer : made)
        ASSERT_EQ(stream->AllocAndAnnounceBuffer(32, nullptr, buffer), GC_ERR_SUCCESS);
    std::vector<BUFFER_HANDLE> expected;
    for (auto &buffer : made)
        expected.push_back(HandleOf(buffer));
    // The index follows sorted handle values, not the order of announcing, so the expectation is
    // sorted as well.
    std::sort(expected.begin(), expected.end());
    for (uint32_t i = 0; i < 4; ++i) {
        BUFFER_HANDLE handle = nullptr;
        ASSERT_EQ(stream->GetBufferID(i, &handle), GC_ERR_SUCCESS);
        EXPECT_EQ(handle, expected[i]);
    }
    // The index is checked before the pointer: the same null output gives a different code for
    // index 4 than for the valid index 0.
    EXPECT_EQ(stream->GetBufferID(4, nullptr), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(stream->GetBufferID(0, nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST_F(DataStream, RevokeAndUndoLeaveQueuedBuffersAlone)
{
    Open();
    Announce(2);
    SharedPtr<GenTLBuffer> produced;
    // For this buffer the stream allocates the memory itself, unlike the two that use the
    // fixture's memory.
    ASSERT_EQ(stream->AllocAndAnnounceBuffer(64, reinterpret_cast<void *>(9), produced), GC_ERR_SUCCESS);
    ASSERT_EQ(stream->QueueBuffer(HandleOf(buffers[0])), GC_ERR_SUCCESS);

    EXPECT_EQ(stream->RevokeBuffer(buffers[0], nullptr, nullptr), GC_ERR_BUSY);
    // Undo returns nothing, so the count, still 2 + 1 = 3, is what shows that the queued buffer
    // was kept.
    stream->UndoAnnounceBuffer(buffers[0]);
    EXPECT_EQ(InfoU64(STREAM_INFO_NUM_ANNOUNCED), 3u);

    // Starts as non-null so that the null checked below proves the output was written.
    void *memoryOut = reinterpret_cast<void *>(1);
    void *userOut = nullptr;
    ASSERT_EQ(stream->RevokeBuffer(produced, &memoryOut, &userOut), GC_ERR_SUCCESS);
    // Memory the stream allocated is not handed out: null tells the consumer there is nothing to
    // free. For consumer memory the original pointer comes back.
    EXPECT_EQ(memoryOut, nullptr);
    EXPECT_EQ(userOut, reinterpret_cast<void *>(9));
    ASSERT_EQ(stream->RevokeBuffer(buffers[1], &memoryOut, &userOut), GC_ERR_SUCCESS);
    EXPECT_EQ(memoryOut, memory[1].data());
    // The fixture announces buffer i with the user pointer 100 + i, so buffer 1 has 101.
    EXPECT_EQ(userOut, reinterpret_cast<void *>(101));
    EXPECT_EQ(stream->RevokeBuffer(buffers[1], nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    // Two of three were revoked; the queued one remains.
    EXPECT_EQ(InfoU64(STREAM_INFO_NUM_ANNOUNCED), 1u);
}

// ---- queues -------------------------------------------------------------------------

TEST_F(DataStream, QueueRefusals)
{
    Open();
    Announce(1);
    ASSERT_EQ(stream->QueueBuffer(HandleOf(buffers[0])), GC_ERR_SUCCESS);
    EXPECT_EQ(stream->QueueBuffer(HandleOf(buffers[0])), GC_ERR_RESOURCE_IN_USE);
    int unrelated = 0;
    // The address of a local variable is a valid pointer that was never announced as a buffer. It
    // has to be recognised by lookup, not by reading through it.
    EXPECT_EQ(stream->QueueBuffer(&unrelated), GC_ERR_INVALID_HANDLE);
    stream->MarkLost();
    // The same bad handle now gets a different code, so a lost stream is detected before the
    // handle is looked up.
    EXPECT_EQ(stream->QueueBuffer(&unrelated), GC_ERR_ACCESS_DENIED);
}

TEST_F(DataStream, FlushInputToOutputDeliversEmptyBuffersInQueueOrder)
{
    Open();
    Announce(3);
    // Queued out of announcing order, so that delivery in queue order can be told from delivery by
    // index.
    for (int i : {2, 0, 1})
        ASSERT_EQ(stream->QueueBuffer(HandleOf(buffers[i])), GC_ERR_SUCCESS);
    ASSERT_EQ(stream->FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
    EXPECT_EQ(InfoU64(STREAM_INFO_NUM_QUEUED), 0u);
    EXPECT_EQ(InfoU64(STREAM_INFO_NUM_AWAIT_DELIVERY), 3u);
    ExpectEveryBufferInOnePlace();
    for (int i : {2, 0, 1}) {
        void *user = nullptr;
        GenTLBuffer *buffer = TakeDelivered(&user);
        ASSERT_EQ(buffer, buffers[i].Get());
        EXPECT_EQ(user, reinterpret_cast<void *>(100 + i));
        // The buffer went to the output without being filled, so it is delivered but reports no
        // new data.
        EXPECT_FALSE(buffer->HasNewData());
        EXPECT_FALSE(buffer->IsQueued());
    }
    EXPECT_EQ(stream->FlushQueue(5), GC_ERR_NOT_IMPLEMENTED);
}

TEST_F(DataStream, FlushOperationsMoveEveryBufferToOnePlace)
{
    Open();
    Announce(4);
    ASSERT_EQ(stream->QueueBuffer(HandleOf(buffers[0])), GC_ERR_SUCCESS);
    ASSERT_EQ(stream->QueueBuffer(HandleOf(buffers[1])), GC_ERR_SUCCESS);
    ASSERT_EQ(stream->FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
    ASSERT_EQ(stream->QueueBuffer(HandleOf(buffers[2])), GC_ERR_SUCCESS);
    // One flush and one more queueing leave buffers 0 and 1 awaiting delivery, 2 in the input
    // queue and 3 in neither.
    ExpectEveryBufferInOnePlace();

    // Discards only what awaits delivery: buffer 0 is free again, while buffer 2 in the input
    // queue keeps its place.
    ASSERT_EQ(stream->FlushQueue(ACQ_QUEUE_OUTPUT_DISCARD), GC_ERR_SUCCESS);
    EXPECT_FALSE(buffers[0]->IsQueued());
    EXPECT_TRUE(buffers[2]->IsQueued());
    ExpectEveryBufferInOnePlace();

    // Buffers 0, 1 and 3 join buffer 2, which gives the 4 queued.
    ASSERT_EQ(stream->FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT), GC_ERR_SUCCESS);
    EXPECT_EQ(InfoU64(STREAM_INFO_NUM_QUEUED), 4u);
    ExpectEveryBufferInOnePlace();

    ASSERT_EQ(stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    EXPECT_EQ(InfoU64(STREAM_INFO_NUM_QUEUED), 0u);
    ExpectEveryBufferInOnePlace();

    // Everything was just discarded, so this refills the input queue from nothing.
    ASSERT_EQ(stream->FlushQueue(ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
    // In handle order.
    std::vector<GenTLBuffer *> input = stream->GetInputQueueSnapshot();
    EXPECT_EQ(input, stream->GetAnnouncedSnapshot());
    ExpectEveryBufferInOnePlace();
}

// ---- start and stop -----------------------------------------------------------------

struct StartRefusal {
    const char *why;
    uint32_t flags;
    uint64_t count;
    // Makes one successful start before the refused one.
    bool startFirst;
    bool streamingRegisters;
    GC_ERROR code;
};

// Each row departs from an acceptable start in one respect only, so the code can be traced to that
// rule.
const StartRefusal kStartRefusals[] = {
    {"second start", 0, GENTL_INFINITE, true, false, GC_ERR_RESOURCE_IN_USE},
    {"unknown flags", 1, GENTL_INFINITE, false, false, GC_ERR_NOT_IMPLEMENTED},
    {"zero buffers", 0, 0, false, false, GC_ERR_INVALID_PARAMETER},
    {"register streaming", 0, GENTL_INFINITE, false, true, GC_ERR_BUSY},
};

// Catches a refusal that returns one code but records another, or none.
TEST_F(DataStream, StartRefusesWithTheCodeItRecords)
{
    for (const StartRefusal &c : kStartRefusals) {
        SCOPED_TRACE(c.why);
        // GoogleTest calls these once per test, not per row. Calling them by hand gives each row a
        // fresh stream, so one that was started cannot affect the next.
        TearDown();
        SetUp();
        // Drops the previous row's buffers, which belonged to the stream just torn down.
        memory.clear();
        buffers.clear();
        Open();
        Announce(2);
        QueueAll();
        if (c.startFirst) {
            ASSERT_EQ(stream->StartAcquisition(0, GENTL_INFINITE), GC_ERR_SUCCESS);
        }
        if (c.streamingRegisters) {
            ASSERT_EQ(WriteReg32(kRegRegistersStreamingStart, 1), GC_ERR_SUCCESS);
        }
        EXPECT_EQ(stream->StartAcquisition(c.flags, c.count), c.code);
        EXPECT_EQ(LastErrorCode(), c.code);
        if (c.streamingRegisters) {
            // Ending register streaming lifts the refusal, and the same start then succeeds: the
            // failed attempt left nothing behind that blocks it.
            ASSERT_EQ(WriteReg32(kRegRegistersStreamingEnd, 1), GC_ERR_SUCCESS);
            EXPECT_EQ(stream->StartAcquisition(0, GENTL_INFINITE), GC_ERR_SUCCESS);
        }
    }
}

TEST_F(DataStream, StartChecksBuffersAgainstThePayloadSize)
{
    Open();
    // Without any announced buffer there is nothing to fill, so the start is refused.
    EXPECT_EQ(stream->StartAcquisition(0, GENTL_INFINITE), GC_ERR_INVALID_BUFFER);
    Announce(2, 100);
    // One byte more than the buffers' 100. The size check comes before the configuration step, so
    // nothing has been configured when it fails.
    stream->payloadSize = 101;
    EXPECT_EQ(stream->StartAcquisition(0, GENTL_INFINITE), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(stream->configureCalls.load(), 0);
    // Exactly the buffer size is enough.
    stream->payloadSize = 100;
    EXPECT_EQ(stream->StartAcquisition(0, GENTL_INFINITE), GC_ERR_SUCCESS);
    // Announcing while started: refused unless the branding allows it, then checked.
    SharedPtr<GenTLBuffer> late;
    EXPECT_EQ(stream->AllocAndAnnounceBuffer(100, nullptr, late), GC_ERR_BUSY);
    branding->allowAnnounceDuringAcquisition = true;
    EXPECT_EQ(stream->AllocAndAnnounceBuffer(99, nullptr, late), GC_ERR_BUFFER_TOO_SMALL);
    // A buffer announced during acquisition missed the preparation done at the start, so it has to
    // be prepared on its own. The count taken here shows that exactly one call is made for it.
    const int preparedBefore = stream->prepareCalls.load();
    EXPECT_EQ(stream->AllocAndAnnounceBuffer(100, nullptr, late), GC_ERR_SUCCESS);
    EXPECT_EQ(stream->prepareCalls.load(), preparedBefore + 1);
    EXPECT_EQ(stream->StopAcquisition(0), GC_ERR_SUCCESS);
}

// Each failing step after the configuration undoes it, and the code reaches the consumer.
TEST_F(DataStream, FailedStartStepsDeconfigure)
{
    Open();
    Announce(3);
    QueueAll();

    // The configuration itself fails, so there is nothing to undo and the deconfigure count stays
    // 0.
    stream->configureResult = GC_ERR_IO;
    EXPECT_EQ(stream->StartAcquisition(0, GENTL_INFINITE), GC_ERR_IO);
    EXPECT_EQ(stream->deconfigureCalls.load(), 0);
    stream->configureResult = GC_ERR_SUCCESS;

    // Lets one of the three buffers prepare and fails on the next; -1 turns the failure off again.
    stream->prepareFailuresAfter = 1;
    EXPECT_EQ(stream->StartAcquisition(0, GENTL_INFINITE), GC_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(stream->deconfigureCalls.load(), 1);
    stream->prepareFailuresAfter = -1;

    stream->startStreamingResult = GC_ERR_RESOURCE_EXHAUSTED;
    EXPECT_EQ(stream->StartAcquisition(0, GENTL_INFINITE), GC_ERR_RESOURCE_EXHAUSTED);
    // The count adds up over the test: one for the failed preparation, one for the failed
    // streaming start.
    EXPECT_EQ(stream->deconfigureCalls.load(), 2);
    stream->startStreamingResult = GC_ERR_SUCCESS;

    EXPECT_EQ(ReadReg32(kRegAcquisitionActive), 0u);
    // The failed starts leave the consumer's three buffers queued, so the retry below works
    // without queueing them again.
    EXPECT_EQ(stream->GetInputQueueSnapshot().size(), 3u);
    ExpectEveryBufferInOnePlace();
    EXPECT_EQ(stream->StartAcquisition(0, GENTL_INFINITE), GC_ERR_SUCCESS);
    ExpectEveryBufferInOnePlace();
}

TEST_F(DataStream, AuxiliaryBufferProblemsNeverFailTheStart)
{
    Open();
    Announce(2, 300);
    QueueAll();
    // Asks for three buffers of the stream's own besides the two from the consumer.
    ASSERT_EQ(WriteReg32(kRegAuxiliaryBufferCount, 3), GC_ERR_SUCCESS);
    // The two consumer buffers prepare; the first auxiliary one is refused.
    stream->prepareFailuresAfter = 2;
    ASSERT_EQ(stream->StartAcquisition(0, GENTL_INFINITE), GC_ERR_SUCCESS);
    // The start went ahead with no auxiliary buffers at all.
    EXPECT_EQ(stream->GetAuxBufferCountNow(), 0u);
    ASSERT_EQ(stream->StopAcquisition(0), GC_ERR_SUCCESS);

    stream->prepareFailuresAfter = -1;
    ASSERT_EQ(stream->StartAcquisition(0, GENTL_INFINITE), GC_ERR_SUCCESS);
    EXPECT_EQ(stream->GetAuxBufferCountNow(), 3u);
    for (GenTLBuffer *buffer : stream->GetEngineSnapshot()) {
        if (buffer->IsAuxiliary()) {
            // Auxiliary buffers must hold a payload as the consumer's do, so they are at least as
            // large as the announced 300 bytes.
            EXPECT_GE(buffer->GetTotalSize(), 300u);
        }
    }
    // The engine holds 2 + 3 = 5 buffers, but the consumer is told of its own 2 only. These were
    // not queued again after the stop, so stopping leaves undelivered buffers queued.
    EXPECT_EQ(stream->GetEngineSnapshot().size(), 5u);
    EXPECT_EQ(InfoU64(STREAM_INFO_NUM_QUEUED), 2u);
    ASSERT_EQ(stream->StopAcquisition(0), GC_ERR_SUCCESS);
}

TEST_F(DataStream, StopRules)
{
    Open();
    Announce(1);
    EXPECT_EQ(stream->StopAcquisition(0), GC_ERR_RESOURCE_IN_USE);
    // Turns the same call from a refusal into a success, so the answer without a running
    // acquisition is a matter of branding.
    branding->acceptStopWhenNotStarted = true;
    EXPECT_EQ(stream->StopAcquisition(0), GC_ERR_SUCCESS);
    ASSERT_EQ(stream->StartAcquisition(0, GENTL_INFINITE), GC_ERR_SUCCESS);
    // The unknown flag is reported, yet the acquisition ends all the same, as the register shows.
    // The next start therefore succeeds.
    EXPECT_EQ(stream->StopAcquisition(2), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(ReadReg32(kRegAcquisitionActive), 0u);
    ASSERT_EQ(stream->StartAcquisition(0, GENTL_INFINITE), GC_ERR_SUCCESS);
    // Makes the streaming stop fail underneath. The consumer gets the error, but the stream must
    // still count as stopped and its filler must not be left running.
    stream->stopStreamingResult = false;
    EXPECT_EQ(stream->StopAcquisition(0), GC_ERR_IO);
    EXPECT_EQ(ReadReg32(kRegAcquisitionActive), 0u);
    EXPECT_FALSE(stream->IsFillerRunning());
}

// ---- registers and information ------------------------------------------------------

TEST_F(DataStream, RegisterWritesFollowTheAcquisitionState)
{
    Open();
    Announce(1);
    EXPECT_EQ(WriteReg32(kRegBufferHandlingMode, 3), GC_ERR_INVALID_VALUE);
    // The accepted range ends at 20; 21 is refused and not cut down to the limit.
    EXPECT_EQ(WriteReg32(kRegAuxiliaryBufferCount, 21), GC_ERR_INVALID_VALUE);
    EXPECT_EQ(WriteReg32(kRegAuxiliaryBufferCount, 20), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadReg32(kRegAuxiliaryBufferCount), 20u);
    ASSERT_EQ(stream->StartAcquisition(0, GENTL_INFINITE), GC_ERR_SUCCESS);
    // The value is checked before the state: 3 is invalid even while started, whereas the valid 1
    // is denied because of the running acquisition.
    EXPECT_EQ(WriteReg32(kRegBufferHandlingMode, 3), GC_ERR_INVALID_VALUE);
    EXPECT_EQ(WriteReg32(kRegBufferHandlingMode, 1), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(WriteReg32(kRegAuxiliaryBufferCount, 2), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(WriteReg32(kRegRegistersStreamingStart, 1), GC_ERR_ACCESS_DENIED);
    ASSERT_EQ(stream->StopAcquisition(0), GC_ERR_SUCCESS);
    // The stop makes the register writable again.
    EXPECT_EQ(WriteReg32(kRegBufferHandlingMode, 2), GC_ERR_SUCCESS);
}

// Before, the data stream's MagicReadZero register failed with an internal error while the
// same register of the other modules reads 0.
TEST_F(DataStream, MagicReadZeroReadsZero)
{
    Open();
    EXPECT_EQ(ReadReg32(kRegMagicReadZero), 0u);
}

TEST_F(DataStream, ThreadPriorityTakesEffectOnlyWhenApplied)
{
    Open();
    int32_t before = 0;
    size_t size = 4;
    ASSERT_EQ(stream->ReadPort(kRegThreadPriority, &before, &size), GC_ERR_SUCCESS);
    // Has to differ from the current priority, or the last check could not tell a forgotten value
    // from one still pending.
    int32_t wanted = before + 1;
    ASSERT_EQ(stream->WritePort(kRegThreadPriority, &wanted, &size), GC_ERR_SUCCESS);
    // Not applied: a read answers the thread's real value and forgets the written one.
    int32_t now = 0;
    ASSERT_EQ(stream->ReadPort(kRegThreadPriority, &now, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(now, before);
}

TEST_F(DataStream, StreamInformation)
{
    Open();
    Announce(2);
    EXPECT_EQ(InfoU64(STREAM_INFO_BUF_ANNOUNCE_MIN), 1u);
    EXPECT_EQ(InfoU64(STREAM_INFO_BUF_ALIGNMENT), 1u);
    EXPECT_EQ(InfoU64(STREAM_INFO_NUM_ANNOUNCED), 2u);
    // While this is 0 the stream has no payload size of its own, so the payload size query in the
    // list below is not available.
    EXPECT_EQ(InfoU64(STREAM_INFO_DEFINES_PAYLOADSIZE), 0u);

    struct Refusal {
        STREAM_INFO_CMD command;
        GC_ERROR code;
    };
    // Two kinds of refusal: known information this stream lacks at the moment is not available,
    // while other commands, a negative one included, are not implemented. Both kinds must also be
    // recorded.
    for (const Refusal &r : {Refusal{STREAM_INFO_NUM_CHUNKS_MAX, GC_ERR_NOT_AVAILABLE},
                             Refusal{STREAM_INFO_PAYLOAD_SIZE, GC_ERR_NOT_AVAILABLE}, Refusal{16, GC_ERR_NOT_IMPLEMENTED},
                             Refusal{1000, GC_ERR_NOT_IMPLEMENTED}, Refusal{-1, GC_ERR_NOT_IMPLEMENTED},
                             Refusal{STREAM_INFO_FLOW_TABLE, GC_ERR_NOT_IMPLEMENTED}}) {
        SCOPED_TRACE(r.command);
        uint64_t value = 0;
        size_t size = sizeof(value);
        INFO_DATATYPE type;
        EXPECT_EQ(stream->GetStreamInfo(r.command, &type, &value, &size), r.code);
        EXPECT_EQ(LastErrorCode(), r.code);
    }
    // The query refused above now answers, since the stream defines a payload size.
    stream->definesPayloadSize = true;
    stream->payloadSize = 77;
    EXPECT_EQ(InfoU64(STREAM_INFO_PAYLOAD_SIZE), 77u);

    char id[64] = {};
    size_t size = sizeof(id);
    INFO_DATATYPE type;
    ASSERT_EQ(stream->GetStreamInfo(STREAM_INFO_ID, &type, id, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(id), stream->GetID());
    // Name and value must both match; the following two lines break one each.
    EXPECT_TRUE(stream->MatchesProbe("StreamNumber", "0"));
    EXPECT_FALSE(stream->MatchesProbe("StreamNumber", "1"));
    EXPECT_FALSE(stream->MatchesProbe("Other", "0"));
}

TEST_F(DataStream, FlowsNeedCompositeSupportAndAFlowConfiguration)
{
    Open();
    uint32_t count = 0;
    // The pointer is valid here, so the code can only come from the missing composite support.
    // With support on, the pointer is checked next, and only then whether flows are configured.
    EXPECT_EQ(stream->GetNumFlows(&count), GC_ERR_NOT_IMPLEMENTED);
    branding->compositeSupported = true;
    EXPECT_EQ(stream->GetNumFlows(nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(stream->GetNumFlows(&count), GC_ERR_NO_DATA);
    stream->flowSizes = {100, 200};
    ASSERT_EQ(stream->GetNumFlows(&count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);
    size_t flowSize = 0;
    size_t size = sizeof(flowSize);
    INFO_DATATYPE type;
    ASSERT_EQ(stream->GetFlowInfo(1, FLOW_INFO_SIZE, &type, &flowSize, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(flowSize, 200u);
    // Two flows make 0 and 1 the valid indices.
    EXPECT_EQ(stream->GetFlowInfo(2, FLOW_INFO_SIZE, &type, &flowSize, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(stream->GetFlowInfo(0, 1, &type, &flowSize, &size), GC_ERR_NOT_IMPLEMENTED);

    // A composite buffer whose second segment is smaller than its flow cannot start.
    std::vector<uint8_t> block(1000);
    void *bases[2] = {block.data(), block.data() + 500};
    // The first segment matches its flow of 100 exactly; the second has 150 bytes for a flow of
    // 200. The comparison goes segment by segment, so one short segment refuses the start.
    size_t sizes[2] = {100, 150};
    SharedPtr<GenTLBuffer> composite;
    ASSERT_EQ(stream->AnnounceCompositeBuffer(2, bases, sizes, nullptr, composite), GC_ERR_SUCCESS);
    EXPECT_EQ(stream->StartAcquisition(0, GENTL_INFINITE), GC_ERR_BUFFER_TOO_SMALL);
}

// ---- the new-buffer event -----------------------------------------------------------

TEST_F(DataStream, NewBufferEventHandsTheBufferOverOnlyWhenItFits)
{
    Open();
    Announce(1);
    SharedPtr<GenTLEvent> registered;
    ASSERT_EQ(stream->RegisterEvent(EVENT_NEW_BUFFER, registered), GC_ERR_SUCCESS);
    ASSERT_EQ(stream->QueueBuffer(HandleOf(buffers[0])), GC_ERR_SUCCESS);
    ASSERT_EQ(stream->FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);

    uint8_t raw[32] = {};
    // One byte short of the 16 the event data takes: the buffer handle and the user pointer, 8
    // bytes each on a 64-bit build.
    size_t size = 15;
    EXPECT_EQ(registered->GetEventData(raw, &size, 1000), GC_ERR_BUFFER_TOO_SMALL);
    // A call that fails for size must not use up the delivery. The buffer still counts as queued
    // and awaiting, so the retry with 16 bytes gets it.
    EXPECT_TRUE(buffers[0]->IsQueued());
    EXPECT_EQ(InfoU64(STREAM_INFO_NUM_AWAIT_DELIVERY), 1u);
    size = 16;
    ASSERT_EQ(registered->GetEventData(raw, &size, 1000), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 16u);
    // Only the successful call hands the buffer to the consumer.
    EXPECT_FALSE(buffers[0]->IsQueued());

    uint64_t numId = 0;
    void *user = nullptr;
    size_t outSize = sizeof(numId);
    INFO_DATATYPE type;
    ASSERT_EQ(registered->GetEventDataInfo(raw, 16, EVENT_DATA_NUMID, &type, &numId, &outSize), GC_ERR_SUCCESS);
    // The numeric id is the buffer's handle as an integer, which ties the event to the buffer.
    EXPECT_EQ(numId, uint64_t(reinterpret_cast<uintptr_t>(HandleOf(buffers[0]))));
    outSize = sizeof(user);
    ASSERT_EQ(registered->GetEventDataInfo(raw + 0, 16, EVENT_DATA_VALUE, &type, &user, &outSize), GC_ERR_SUCCESS);
    EXPECT_EQ(user, reinterpret_cast<void *>(100));
    // Decoding demands the full 16 bytes and a non-null block, whichever item is asked for.
    EXPECT_EQ(registered->GetEventDataInfo(raw, 15, EVENT_DATA_ID, &type, &user, &outSize), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(registered->GetEventDataInfo(nullptr, 16, EVENT_DATA_ID, &type, &user, &outSize),
              GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(registered->GetEventDataInfo(raw, 16, 3, &type, &user, &outSize), GC_ERR_NOT_IMPLEMENTED);
}

TEST_F(DataStream, CloseAndReopenStartsClean)
{
    Open();
    Announce(2);
    QueueAll();
    ASSERT_EQ(WriteReg32(kRegBufferHandlingMode, 2), GC_ERR_SUCCESS);
    ASSERT_EQ(stream->StartAcquisition(0, GENTL_INFINITE), GC_ERR_SUCCESS);
    // Closes without a stop first, so closing has to end the acquisition and release the queued
    // buffers itself.
    ASSERT_EQ(stream->CloseHandle(), GC_ERR_SUCCESS);
    // The fixture still holds references, so the buffers can be asked after the stream has let
    // them go.
    for (auto &buffer : buffers)
        EXPECT_FALSE(buffer->IsQueued());
    ASSERT_EQ(stream->OpenHandle(), GC_ERR_SUCCESS);
    EXPECT_EQ(InfoU64(STREAM_INFO_NUM_ANNOUNCED), 0u);
    // The mode 2 written before closing is gone, so settings do not survive a reopening.
    EXPECT_EQ(ReadReg32(kRegBufferHandlingMode), 0u);
    // The open step ran once for each opening.
    EXPECT_EQ(stream->streamOpenCalls.load(), 2);
}

TEST(DataStreamConstruction, NullTagLeavesTheStreamLostAndNonFunctional)
{
    // Construction with a null tag must not crash. The object stays usable enough to be asked
    // about its state, which reports it as lost and non-functional.
    Fake::FakeDataStream stream{SharedPtr<StreamTag>()};
    EXPECT_TRUE(stream.IsLost());
    EXPECT_TRUE(stream.IsNonFunctional());
    EXPECT_EQ(stream.GetID(), "");
}

} // namespace
} // namespace Testing
} // namespace GenTLCore
