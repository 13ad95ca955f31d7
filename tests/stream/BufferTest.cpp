// The buffer module: memory, fill states and the refusals that follow them, auxiliary
// resizing, and copying one buffer's fill into another.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "BufferTestUtil.h"

using namespace GenTLCore;
using namespace GenTLCore::Testing;

namespace {

using BufferModule = BufferTest;

// Marks a query the framework knows but refuses because of the buffer's present state, as against
// kUnknown, which is the answer whatever the state.
const GC_ERROR kNotAvailable = GC_ERR_NOT_AVAILABLE;

// Covers both ways to get memory: a null base makes the buffer allocate its own, a non-null one
// makes it use the caller's block. Only the second kind may come back from GetConsumerMemory, so a
// null answer there means the consumer has nothing to take back.
TEST_F(BufferModule, ProducerMemoryIsOwnedZeroedAndNotHandedBackAsConsumerMemory)
{
    TestBuffer buffer(nullptr, 100);
    ASSERT_NE(buffer.GetBase(), nullptr);
    EXPECT_EQ(buffer.GetConsumerMemory(), nullptr);
    const uint8_t *bytes = static_cast<const uint8_t *>(buffer.GetBase());
    // ASSERT rather than EXPECT, so a block that was not zeroed stops at its first bad byte
    // instead of printing up to 100 failures.
    for (size_t i = 0; i < 100; ++i)
        ASSERT_EQ(bytes[i], 0) << i;

    // The info command must give the same address as GetBase, so a consumer can find memory it did
    // not announce. The out parameter is itself a pointer, hence the address of a pointer and its
    // size.
    void *base = nullptr;
    size_t size = sizeof(base);
    INFO_DATATYPE type = 0;
    ASSERT_EQ(buffer.GetBufferInfo(BUFFER_INFO_BASE, &type, &base, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_PTR);
    EXPECT_EQ(base, buffer.GetBase());

    uint8_t consumer[64];
    TestBuffer announced(consumer, sizeof(consumer));
    EXPECT_EQ(announced.GetConsumerMemory(), consumer);
    EXPECT_EQ(announced.GetTotalSize(), sizeof(consumer));
}

// The consumer chooses the size of a producer-allocated buffer: an impossible one is an
// allocation failure the data stream reports, never a different exception.
TEST_F(BufferModule, ImpossibleProducerMemoryIsOutOfMemory)
{
    // The exception type matters: a std::vector asked for this size would throw std::length_error,
    // which does not derive from std::bad_alloc and would fail here. A std::bad_array_new_length
    // would pass, as it does derive from it.
    EXPECT_THROW(TestBuffer(nullptr, std::numeric_limits<size_t>::max()), std::bad_alloc);
}

// The ID is the address printed as text, with no 0x prefix, so 0xAB1000 reads as ab1000.
TEST_F(BufferModule, IdIsTheFirstSegmentBaseInLowerCaseHex)
{
    // A made-up address with no memory behind it. Nothing called in this test may read or write
    // through it.
    TestBuffer buffer(reinterpret_cast<void *>(uintptr_t(0xAB1000)), 16);
    EXPECT_EQ(buffer.GetID(), "ab1000");
    EXPECT_EQ(buffer.GetModuleName(), "TLBuffer");
    EXPECT_EQ(buffer.GetPortName(), "BufferPort");

    // A buffer has no usable port.
    uint32_t value = 0;
    size_t size = sizeof(value);
    EXPECT_EQ(buffer.ReadPort(0, &value, &size), GC_ERR_NOT_IMPLEMENTED);
}

// The log name counts the buffers of every stream in the process; a buffer without a tag
// has none and does not take a number.
TEST_F(BufferModule, LogNamesNumberTaggedBuffersAcrossTheProcess)
{
    // Both tagged buffers share this tag, so their log names can differ only in the number at the
    // end.
    SharedPtr<StreamTag> tag(new TestStreamTag);
    TestBuffer first(nullptr, 8, false, tag);
    const std::string name = first.GetLogName();
    // Searches from the end because the text before the marker comes from the tag. Adding 4 to the
    // position skips the characters of the marker and leaves the digits.
    const size_t at = name.rfind("_BUF");
    ASSERT_NE(at, std::string::npos) << name;
    // The starting number depends on how many tagged buffers earlier tests in the same process
    // have made, so it is read from the first name and not assumed.
    const uint64_t serial = std::stoull(name.substr(at + 4));

    // Built between the two tagged buffers on purpose: had it taken a number, the second name
    // would end in serial + 2 and not serial + 1.
    TestBuffer untagged(nullptr, 8);
    EXPECT_EQ(untagged.GetLogName(), "");
    TestBuffer second(nullptr, 8, false, tag);
    EXPECT_EQ(second.GetLogName(), name.substr(0, at) + "_BUF" + std::to_string(serial + 1));
}

TEST_F(BufferModule, OnlyConsumerBuffersOfferAnErrorEvent)
{
    // Memory ownership does not decide this: both buffers are producer-allocated and differ only
    // in the auxiliary flag.
    TestBuffer consumer(nullptr, 8);
    TestBuffer auxiliary(nullptr, 8, true);
    SharedPtr<GenTLEvent> event;
    EXPECT_EQ(consumer.RegisterEvent(EVENT_ERROR, event), GC_ERR_SUCCESS);
    EXPECT_TRUE(event);
    SharedPtr<GenTLEvent> none;
    EXPECT_EQ(auxiliary.RegisterEvent(EVENT_ERROR, none), GC_ERR_NOT_IMPLEMENTED);
}

// ---------------------------------------------------------------------------------------
// The acquisition cycle, and what each state answers.

enum State { Idle, Waiting, Acquiring, FilledInTransit, Delivered, Requeued, StateCount };
// Indexed by State, so the order must match the enum. A state added without a name here leaves a
// null pointer, and building the trace text from it would be undefined behaviour.
const char *const kStateNames[StateCount] = {"idle", "waiting", "acquiring", "filled in transit", "delivered",
                                             "queued again"};

// One info command and its result in each state (0 for an answer).
struct CommandRow
{
    const char *name;
    BUFFER_INFO_CMD command;
    // Indexed by State. Entries left out of a row are zero-filled, which reads as success, so a
    // new state needs its own column in each row.
    GC_ERROR codes[StateCount];
};

// Short names keep one column per state readable in the table below.
const GC_ERROR kOk = GC_ERR_SUCCESS;
const GC_ERROR kUnknown = GC_ERR_NOT_IMPLEMENTED;

// Three patterns carry the rules. Facts about the buffer itself, such as its base or size, answer
// in each state. Facts about the fill answer only once delivered. NEW_DATA stands between them: it
// also answers while idle, where "no" is a meaningful reply, but is refused from the moment the
// buffer is queued until it is delivered.
const CommandRow kCommandsByState[] = {
    {"BASE", BUFFER_INFO_BASE, {kOk, kOk, kOk, kOk, kOk, kOk}},
    {"SIZE", BUFFER_INFO_SIZE, {kOk, kOk, kOk, kOk, kOk, kOk}},
    {"USER_PTR", BUFFER_INFO_USER_PTR, {kOk, kOk, kOk, kOk, kOk, kOk}},
    {"TIMESTAMP", BUFFER_INFO_TIMESTAMP, {kNotAvailable, kNotAvailable, kNotAvailable, kNotAvailable, kOk, kNotAvailable}},
    {"NEW_DATA", BUFFER_INFO_NEW_DATA, {kOk, kNotAvailable, kNotAvailable, kNotAvailable, kOk, kNotAvailable}},
    {"IS_QUEUED", BUFFER_INFO_IS_QUEUED, {kOk, kOk, kOk, kOk, kOk, kOk}},
    {"IS_ACQUIRING", BUFFER_INFO_IS_ACQUIRING, {kOk, kOk, kOk, kOk, kOk, kOk}},
    {"IS_INCOMPLETE", BUFFER_INFO_IS_INCOMPLETE, {kNotAvailable, kNotAvailable, kNotAvailable, kNotAvailable, kOk, kNotAvailable}},
    {"TLTYPE", BUFFER_INFO_TLTYPE, {kOk, kOk, kOk, kOk, kOk, kOk}},
    {"SIZE_FILLED", BUFFER_INFO_SIZE_FILLED, {kNotAvailable, kNotAvailable, kNotAvailable, kNotAvailable, kOk, kNotAvailable}},
    {"WIDTH", BUFFER_INFO_WIDTH, {kNotAvailable, kNotAvailable, kNotAvailable, kNotAvailable, kOk, kNotAvailable}},
    {"FRAMEID", BUFFER_INFO_FRAMEID, {kNotAvailable, kNotAvailable, kNotAvailable, kNotAvailable, kOk, kNotAvailable}},
    {"FILENAME", BUFFER_INFO_FILENAME, {kNotAvailable, kNotAvailable, kNotAvailable, kNotAvailable, kOk, kNotAvailable}},
    {"DATA_SIZE", BUFFER_INFO_DATA_SIZE, {kNotAvailable, kNotAvailable, kNotAvailable, kNotAvailable, kOk, kNotAvailable}},
    {"CONTAINS_CHUNKDATA", BUFFER_INFO_CONTAINS_CHUNKDATA, {kNotAvailable, kNotAvailable, kNotAvailable, kNotAvailable, kOk, kNotAvailable}},
    {"IS_COMPOSITE", BUFFER_INFO_IS_COMPOSITE, {kOk, kOk, kOk, kOk, kOk, kOk}},
    {"first unknown (32)", 32, {kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown}},
    {"last unknown (999)", 999, {kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown}},
    {"negative", -1, {kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown}},
    // Custom commands reach the product's hook in every state; its default refuses.
    {"custom (1000)", BUFFER_INFO_CUSTOM_ID, {kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown}},
};

// Moves the buffer one step on, as stream, engine, product and consumer do.
void Advance(TestBuffer &buffer, State to)
{
    // Each case makes only the change from the state just before it, so the states have to be
    // walked in enum order; jumping straight to Delivered would give a dequeued buffer without a
    // fill. Idle falls to the default because a new buffer is already in that state.
    switch (to) {
    case Waiting:
        buffer.SetQueued(true);
        break;
    case Acquiring:
        buffer.SetAcquiring(true);
        break;
    // The fill is recorded and acquiring ends, but the queued flag stays set. That is what keeps
    // the data queries refused here although the data is already in place.
    case FilledInTransit: {
        BufferFillInfo fill;
        fill.sizeFilled = 48;
        fill.dataSize = 40;
        fill.complete = true;
        buffer.SetFilled(fill);
        buffer.SetAcquiring(false);
        break;
    }
    // Dequeuing is the one change that opens the fill to the consumer.
    case Delivered:
        buffer.SetQueued(false);
        break;
    // The same call as for Waiting, but on a buffer that holds a fill, which it has to drop.
    case Requeued:
        buffer.SetQueued(true);
        break;
    default:
        break;
    }
}

// Catches a data query answered from a buffer that the engine still owns or that holds no
// fill, and a refusal that writes to the consumer's memory anyway.
TEST_F(BufferModule, InfoCommandsAreGatedByTheAcquisitionState)
{
    // One buffer is carried through the whole cycle, since each Advance builds on the flags left
    // by the step before.
    uint8_t memory[64];
    TestBuffer buffer(memory, sizeof(memory));
    for (int state = Idle; state < StateCount; ++state) {
        Advance(buffer, State(state));
        for (const CommandRow &row : kCommandsByState) {
            SCOPED_TRACE(std::string(kStateNames[state]) + ", " + row.name);
            // A known pattern and an odd type value go in before each query, so bytes left over
            // from an earlier answer cannot pass for untouched memory.
            uint8_t out[64];
            std::memset(out, 0xA5, sizeof(out));
            size_t size = sizeof(out);
            INFO_DATATYPE type = -7;
            const GC_ERROR code = buffer.GetBufferInfo(row.command, &type, out, &size);
            EXPECT_EQ(code, row.codes[state]);
            // Answers are checked only for their code here; their values have tests of their own.
            // A refusal must also record its code as the last error and leave both the size and
            // the start of the output as they were.
            if (code != kOk) {
                EXPECT_EQ(LastError().code, code);
                EXPECT_EQ(size, sizeof(out));
                EXPECT_EQ(out[0], 0xA5);
            }
        }
    }
}

TEST_F(BufferModule, NewDataAndQueuedFlagsFollowTheCycle)
{
    uint8_t memory[64];
    TestBuffer buffer(memory, sizeof(memory));
    // Reads one yes/no command. The start value 0xEE is neither 0 nor 1, so a call that reports
    // success without writing shows up in the comparison. It expects success, so it cannot be used
    // for queries that should be refused.
    auto flag = [&](BUFFER_INFO_CMD command) {
        bool8_t value = 0xEE;
        size_t size = sizeof(value);
        INFO_DATATYPE type = 0;
        EXPECT_EQ(buffer.GetBufferInfo(command, &type, &value, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
        return value;
    };

    // A fresh buffer is not queued, so it may answer, and the answer is no.
    EXPECT_EQ(flag(BUFFER_INFO_NEW_DATA), 0);
    Advance(buffer, Waiting);
    Advance(buffer, Acquiring);
    EXPECT_EQ(flag(BUFFER_INFO_IS_QUEUED), 1);
    EXPECT_EQ(flag(BUFFER_INFO_IS_ACQUIRING), 1);

    // Separate variables, because the lambda would report the expected refusal as a failure.
    bool8_t value = 0;
    size_t size = sizeof(value);
    INFO_DATATYPE type = 0;
    EXPECT_EQ(buffer.GetBufferInfo(BUFFER_INFO_NEW_DATA, &type, &value, &size), kNotAvailable);
    EXPECT_EQ(LastError().text, "GetBufferInfo: attempt to query new data status for buffer which is currently owned "
                                "by the acquisition engine");
    // The output offered is one byte, too small for the size_t this command returns. The expected
    // code therefore also shows that the state is judged before the room for the answer.
    EXPECT_EQ(buffer.GetBufferInfo(BUFFER_INFO_SIZE_FILLED, &type, &value, &size), kNotAvailable);
    EXPECT_EQ(LastError().text, "GetBufferInfo: attempt to query data-related info about a buffer which contains no "
                                "data or is currently owned by the acquisition engine");

    // Ending acquisition alone does not deliver: the buffer is still queued until the next step.
    Advance(buffer, FilledInTransit);
    EXPECT_EQ(flag(BUFFER_INFO_IS_ACQUIRING), 0);
    Advance(buffer, Delivered);
    EXPECT_EQ(flag(BUFFER_INFO_NEW_DATA), 1);
    EXPECT_EQ(flag(BUFFER_INFO_IS_QUEUED), 0);
    EXPECT_TRUE(buffer.HasAccessibleData());

    // Queuing a delivered buffer again discards its fill.
    Advance(buffer, Requeued);
    // HasNewData is asked directly because the info command is refused while the buffer is queued.
    EXPECT_FALSE(buffer.HasNewData());
    EXPECT_EQ(buffer.GetDataSize(), 0u);
    // Taken out of the queue without a new fill, the buffer must answer like a fresh one and not
    // bring back the 1 it gave before.
    buffer.SetQueued(false);
    EXPECT_EQ(flag(BUFFER_INFO_NEW_DATA), 0);
}

// A delivered buffer answers from its fill and from the product's getters, with the
// command's data type.
TEST_F(BufferModule, DeliveredBufferAnswersFillAndProductValues)
{
    uint8_t memory[64];
    int user = 0;
    // The user pointer is handed back as it came and never followed, so the address of any local
    // will do.
    TestBuffer buffer(memory, sizeof(memory), false, {}, &user);
    buffer.product.timestamp = 0x1122334455667788ull;
    buffer.product.width = 640;
    buffer.product.payloadType = PAYLOAD_TYPE_MULTI_PART;
    buffer.product.pixelFormat = 0x02180014;
    // Filled size 48 and data size 40 differ so that mixing them up is noticed. The fill is also
    // incomplete and larger than the buffer, which makes both flags read 1 below instead of a
    // default 0.
    Deliver(buffer, Fill(48, 40, false, true));

    struct Expect
    {
        const char *name;
        BUFFER_INFO_CMD command;
        INFO_DATATYPE type;
        // Held as 64 bits whatever the width of the answer, so one loop can compare sizes, flags
        // and integers alike.
        uint64_t value; // for the numeric types
    };
    const Expect rows[] = {
        {"SIZE", BUFFER_INFO_SIZE, INFO_DATATYPE_SIZET, 64},
        {"TIMESTAMP", BUFFER_INFO_TIMESTAMP, INFO_DATATYPE_UINT64, 0x1122334455667788ull},
        {"IS_INCOMPLETE", BUFFER_INFO_IS_INCOMPLETE, INFO_DATATYPE_BOOL8, 1},
        {"SIZE_FILLED", BUFFER_INFO_SIZE_FILLED, INFO_DATATYPE_SIZET, 48},
        {"WIDTH", BUFFER_INFO_WIDTH, INFO_DATATYPE_SIZET, 640},
        {"PAYLOADTYPE", BUFFER_INFO_PAYLOADTYPE, INFO_DATATYPE_SIZET, PAYLOAD_TYPE_MULTI_PART},
        {"PIXELFORMAT", BUFFER_INFO_PIXELFORMAT, INFO_DATATYPE_UINT64, 0x02180014},
        {"PIXELFORMAT_NAMESPACE", BUFFER_INFO_PIXELFORMAT_NAMESPACE, INFO_DATATYPE_UINT64,
         PIXELFORMAT_NAMESPACE_PFNC_32BIT},
        {"PIXEL_ENDIANNESS", BUFFER_INFO_PIXEL_ENDIANNESS, INFO_DATATYPE_INT32, PIXELENDIANNESS_LITTLE},
        {"DATA_SIZE", BUFFER_INFO_DATA_SIZE, INFO_DATATYPE_SIZET, 40},
        {"DATA_LARGER_THAN_BUFFER", BUFFER_INFO_DATA_LARGER_THAN_BUFFER, INFO_DATATYPE_BOOL8, 1},
        {"IS_COMPOSITE", BUFFER_INFO_IS_COMPOSITE, INFO_DATATYPE_BOOL8, 0},
    };
    for (const Expect &row : rows) {
        SCOPED_TRACE(row.name);
        uint8_t out[8] = {};
        size_t size = sizeof(out);
        INFO_DATATYPE type = -1;
        ASSERT_EQ(buffer.GetBufferInfo(row.command, &type, out, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, row.type);
        uint64_t value = 0;
        // The call has set size to the bytes it wrote, and value starts at zero, so a narrow
        // answer is widened by the copy: a BOOL8 fills one byte and reads as 1. This relies on a
        // little-endian host; elsewhere that byte would land at the top of value.
        std::memcpy(&value, out, size);
        EXPECT_EQ(value, row.value);
    }

    char text[32] = {};
    size_t size = sizeof(text);
    INFO_DATATYPE type = 0;
    ASSERT_EQ(buffer.GetBufferInfo(BUFFER_INFO_FILENAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_STREQ(text, "frame.raw");
    // The previous answer reduced size to what that string needed, so the full room has to be
    // offered again.
    size = sizeof(text);
    ASSERT_EQ(buffer.GetBufferInfo(BUFFER_INFO_TLTYPE, &type, text, &size), GC_ERR_SUCCESS);
    // This text comes from the installed BufferBranding and not from the buffer.
    EXPECT_STREQ(text, "Custom");
    void *pointer = nullptr;
    size = sizeof(pointer);
    ASSERT_EQ(buffer.GetBufferInfo(BUFFER_INFO_USER_PTR, &type, &pointer, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(pointer, &user);
}

TEST_F(BufferModule, GetterErrorPassesOnUnchangedAndCopiesNothing)
{
    uint8_t memory[16];
    TestBuffer buffer(memory, sizeof(memory));
    // Only the width getter looks at this switch, so delivery itself goes through normally and the
    // query gets past the state gate to reach the getter.
    buffer.failingGetter = true;
    Deliver(buffer, Fill(16, 16));
    // An unlikely width, so that a zero or partly written result cannot be taken for the untouched
    // value.
    size_t value = 77;
    size_t size = sizeof(value);
    INFO_DATATYPE type = 0;
    EXPECT_EQ(buffer.GetBufferInfo(BUFFER_INFO_WIDTH, &type, &value, &size), GC_ERR_IO);
    EXPECT_EQ(LastError().text, "GetBufferInfo: width unknown");
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(size, sizeof(value));
}

TEST_F(BufferModule, UnknownCommandsAreRefusedByTheFrameworkAndCustomOnesByTheHook)
{
    TestBuffer buffer(nullptr, 16);
    size_t size = 8;
    uint64_t out = 0;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(buffer.GetBufferInfo(32, &type, &out, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(LastError().text, "GetBufferInfo: unknown buffer info command requested");
    // Both refusals carry the same text. Without this reset the last check would pass on the
    // record left by the first call, even if the second had set no error.
    SetLastError(GC_ERR_SUCCESS, "No Error");
    EXPECT_EQ(buffer.GetBufferInfo(BUFFER_INFO_CUSTOM_ID, &type, &out, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(LastError().text, "GetBufferInfo: unknown buffer info command requested");
}

// ---------------------------------------------------------------------------------------
// Fill records and hooks.

TEST_F(BufferModule, FilledHookRunsOnlyWhenTheBrandingAsksAndNeverForACopy)
{
    uint8_t memory[32];
    // Uses the branding from SetUp, which has the filled hook switched off.
    TestBuffer quiet(memory, sizeof(memory));
    quiet.SetFilled(Fill(8, 8));
    EXPECT_EQ(quiet.filledCalls, 0);

    // The new branding goes in before the next buffer is built, so the outcome does not depend on
    // whether the switch is read at construction or at the fill.
    Install(false, true);
    TestBuffer buffer(memory, sizeof(memory));
    buffer.SetFilled(Fill(8, 8));
    // A fill with pieces counts once, not once per piece: one SetFilled and one SetFilledParts
    // make 2 calls.
    buffer.SetFilledParts(Fill(8, 8), {Piece(4, 4, 4), Piece(4, 4, 4)});
    EXPECT_EQ(buffer.filledCalls, 2);

    uint8_t other[32];
    TestBuffer destination(other, sizeof(other));
    // The hook is still switched on here, so the zero count comes from the copy itself. The
    // product values arrive through CopyProductInfo instead, called exactly once.
    destination.CopyFilledData(buffer);
    EXPECT_EQ(destination.filledCalls, 0);
    EXPECT_EQ(destination.copyProductCalls, 1);
}

TEST_F(BufferModule, WholeBufferFillIsOneVirtualSegment)
{
    uint8_t memory[128];
    TestBuffer buffer(memory, sizeof(memory));
    // No pieces are given, so segment 0 has to answer from the fill as a whole: its size is the 90
    // bytes of data and not the 128 of the memory, and its filled size is 100.
    Deliver(buffer, Fill(100, 90, false));
    uint32_t count = 0;
    ASSERT_EQ(buffer.GetNumBufferSegments(&count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);

    size_t size = sizeof(size_t);
    size_t value = 0;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(buffer.GetBufferSegmentInfo(0, SEGMENT_INFO_SIZE, &type, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 90u);
    ASSERT_EQ(buffer.GetBufferSegmentInfo(0, SEGMENT_INFO_SIZE_FILLED, &type, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 100u);
    bool8_t incomplete = 0;
    size = sizeof(incomplete);
    ASSERT_EQ(buffer.GetBufferSegmentInfo(0, SEGMENT_INFO_IS_INCOMPLETE, &type, &incomplete, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(incomplete, 1);
    size = sizeof(incomplete);
    ASSERT_EQ(buffer.GetBufferInfo(BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(incomplete, 1);
}

// ---------------------------------------------------------------------------------------
// Auxiliary buffers.

TEST_F(BufferModule, ResizeAuxiliaryGrowsOnlyAuxiliaryBuffers)
{
    uint8_t memory[64];
    TestBuffer consumer(memory, sizeof(memory));
    EXPECT_FALSE(consumer.ResizeAuxiliary(128));

    TestBuffer auxiliary(nullptr, 64, true);
    void *before = auxiliary.GetBase();
    // A request that already fits succeeds without work: 32 is below 64, so the block keeps its
    // address and size and the resize hook stays silent.
    EXPECT_TRUE(auxiliary.ResizeAuxiliary(32));
    EXPECT_EQ(auxiliary.GetBase(), before);
    EXPECT_EQ(auxiliary.GetTotalSize(), 64u);
    EXPECT_EQ(auxiliary.resizedCalls, 0);

    // Marks the old contents so that the growth can be shown to keep them.
    std::memset(auxiliary.GetBase(), 0x5A, 64);
    EXPECT_TRUE(auxiliary.ResizeAuxiliary(4096));
    EXPECT_EQ(auxiliary.resizedCalls, 1);
    EXPECT_EQ(auxiliary.GetFirstSegmentSize(), 4096u);
    size_t total = 0;
    size_t size = sizeof(total);
    INFO_DATATYPE type = 0;
    ASSERT_EQ(auxiliary.GetBufferInfo(BUFFER_INFO_SIZE, &type, &total, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(total, 4096u);
    // The base is fetched again because growing may have moved the block. Bytes 63 and 64 are the
    // two sides of the old end: the last one kept and the first one added, which must be zero.
    const uint8_t *bytes = static_cast<const uint8_t *>(auxiliary.GetBase());
    EXPECT_EQ(bytes[63], 0x5A);
    EXPECT_EQ(bytes[64], 0);
    EXPECT_EQ(bytes[4095], 0);

    // More than any allocation can give: refused, nothing changes.
    EXPECT_FALSE(auxiliary.ResizeAuxiliary(std::numeric_limits<size_t>::max()));
    // The failed request must leave the block from the earlier growth in use, with no further call
    // of the hook.
    EXPECT_EQ(auxiliary.GetFirstSegmentSize(), 4096u);
    EXPECT_EQ(auxiliary.resizedCalls, 1);
}

TEST_F(BufferModule, SegmentListsNeedBasesAndSizes)
{
    uint8_t a[4], b[4];
    // One bad entry spoils the whole list, whether its base is null or its size zero, and an empty
    // list is no buffer at all.
    EXPECT_TRUE(GenTLBuffer::AreSegmentsValid({{a, 4}, {b, 4}}));
    EXPECT_FALSE(GenTLBuffer::AreSegmentsValid({}));
    EXPECT_FALSE(GenTLBuffer::AreSegmentsValid({{a, 4}, {nullptr, 4}}));
    EXPECT_FALSE(GenTLBuffer::AreSegmentsValid({{a, 0}}));
}

// ---------------------------------------------------------------------------------------
// CopyFilledData: the destination keeps what fits and never claims more than it got.

struct CopyCase
{
    const char *why;
    std::vector<size_t> destinationSegments; // a one-block buffer unless composite
    bool composite;
    // Bytes the source really owns. It may be less than the fill or the pieces claim, and nothing
    // beyond it may be read.
    size_t sourceBlock;
    BufferFillInfo sourceFill;
    std::vector<BufferPartFill> sourceParts; // empty: a whole-buffer fill
    BufferFillInfo expectedFill;
    // What the segment queries must return afterwards, compared by data size, filled size and
    // completeness.
    std::vector<BufferPartFill> expectedParts;
    std::vector<std::pair<size_t, size_t>> copied; // per destination segment: {source offset, length}
};

// Used as an extent, it puts the next piece at offset kHuge. Adding that piece's 10 bytes would
// wrap to 9, which looks well inside a 200-byte source, so a bounds check must not rely on that
// sum.
const size_t kHuge = std::numeric_limits<size_t>::max();

// In a composite copy a piece starts at the sum of the extents before it, so after an extent of
// 100 the next begins at 100. With segments of 100 and 50 bytes, pieces of 100 and 60 give 150
// bytes, and the second is incomplete and larger than the buffer. Data missing from the source is
// different: a one-block copy of 800 claimed bytes from a 500-byte block is incomplete but not
// larger, as the destination had room.
const CopyCase kCopyCases[] = {
    {"one block, destination too small", {600}, false, 1200, Fill(1000, 1000), {},
     Fill(600, 600, false, true), {Piece(600, 600, 600, false, true)}, {{0, 600}}},
    {"one block, room to spare", {2000}, false, 1200, Fill(1000, 900), {Piece(500, 500, 500), Piece(400, 400, 400)},
     Fill(1000, 900), {Piece(1000, 900, 900)}, {{0, 900}}},
    {"one block, source claims more than its block holds", {2000}, false, 500, Fill(800, 800), {},
     Fill(500, 500, false), {Piece(500, 500, 500, false)}, {{0, 500}}},
    {"composite, second segment too small", {100, 50}, true, 200, Fill(160, 160),
     {Piece(100, 100, 100), Piece(60, 60, 60)},
     Fill(150, 150, false, true), {Piece(100, 100, 100), Piece(50, 50, 60, false, true)}, {{0, 100}, {100, 50}}},
    {"composite, more source pieces with data than segments", {100}, true, 200, Fill(160, 160),
     {Piece(100, 100, 100), Piece(60, 60, 60)},
     Fill(100, 100, false, true), {Piece(100, 100, 100)}, {{0, 100}}},
    {"composite, surplus source pieces are empty", {100}, true, 200, Fill(100, 100),
     {Piece(100, 100, 100), Piece(0, 0, 60)},
     Fill(100, 100), {Piece(100, 100, 100)}, {{0, 100}}},
    {"composite, pieces starting past the source block are not read", {100, 100, 100}, true, 150, Fill(150, 150),
     {Piece(100, 100, 100), Piece(50, 50, 100), Piece(40, 40, 40)},
     Fill(150, 150), {Piece(100, 100, 100), Piece(50, 50, 100)}, {{0, 100}, {100, 50}, {0, 0}}},
    {"composite, a piece running past the source block keeps what exists", {100, 100}, true, 150, Fill(150, 150),
     {Piece(100, 100, 100), Piece(80, 80, 80)},
     Fill(150, 150), {Piece(100, 100, 100), Piece(50, 50, 80, false)}, {{0, 100}, {100, 50}}},
    {"composite, an extent near the top of size_t does not wrap", {100, 100}, true, 200, Fill(200, 200),
     {Piece(10, 10, kHuge), Piece(10, 10, 10)},
     Fill(10, 10), {Piece(10, 10, kHuge)}, {{0, 10}, {0, 0}}},
};

// Gives neighbouring offsets different values, so a copy from the wrong place is seen: offset 0
// holds 1 and offset 100 holds 189, which is 701 modulo 256.
uint8_t SourceByte(size_t i)
{
    return uint8_t(i * 7 + 1);
}

// Catches an overrun of a short destination (ASan), a wrapped offset, and a destination
// whose recorded sizes claim bytes it never received.
TEST_F(BufferModule, CopyFilledDataCutsToTheDestination)
{
    for (const CopyCase &c : kCopyCases) {
        SCOPED_TRACE(c.why);
        // Auxiliary and producer-allocated, so the block has exactly the size the case names.
        TestBuffer source(nullptr, c.sourceBlock, true);
        uint8_t *sourceBytes = static_cast<uint8_t *>(source.GetBase());
        for (size_t i = 0; i < c.sourceBlock; ++i)
            sourceBytes[i] = SourceByte(i);
        // A mark that only the copy of the product values can carry to the destination.
        source.product.frameId = 99;
        source.SetFilledParts(c.sourceFill, c.sourceParts);

        // Exactly sized heap blocks, so ASan sees a write past any of them.
        std::vector<std::vector<uint8_t>> memory;
        // The segments point into the inner vectors. When the outer vector grows it moves those,
        // and a moved vector keeps its heap block, so addresses taken earlier stay valid.
        std::vector<BufferSegment> segments;
        for (size_t size : c.destinationSegments) {
            memory.emplace_back(size, 0xEE);
            segments.push_back({memory.back().data(), size});
        }
        SharedPtr<TestBuffer> destination(c.composite ? new TestBuffer(segments)
                                                      : new TestBuffer(segments[0].base, segments[0].size));
        // The copy is made into a waiting buffer, as in the running cycle. It has to be queued
        // first, because queuing afterwards would throw the new fill away.
        destination->SetQueued(true);
        destination->CopyFilledData(source);

        EXPECT_TRUE(destination->HasNewData());
        EXPECT_EQ(destination->product.frameId, 99u);
        // Delivers the buffer; until then the data queries below would be refused.
        destination->SetQueued(false);
        // Read back through the consumer's queries.
        size_t value = 0;
        size_t size = sizeof(value);
        INFO_DATATYPE type = 0;
        ASSERT_EQ(destination->GetBufferInfo(BUFFER_INFO_DATA_SIZE, &type, &value, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(value, c.expectedFill.dataSize);
        ASSERT_EQ(destination->GetBufferInfo(BUFFER_INFO_SIZE_FILLED, &type, &value, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(value, c.expectedFill.sizeFilled);
        bool8_t flag = 0;
        // The same variable serves size_t and one-byte answers, so it is set again whenever the
        // width changes.
        size = sizeof(flag);
        ASSERT_EQ(destination->GetBufferInfo(BUFFER_INFO_IS_INCOMPLETE, &type, &flag, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(flag != 0, !c.expectedFill.complete);
        size = sizeof(flag);
        ASSERT_EQ(destination->GetBufferInfo(BUFFER_INFO_DATA_LARGER_THAN_BUFFER, &type, &flag, &size),
                  GC_ERR_SUCCESS);
        EXPECT_EQ(flag != 0, c.expectedFill.dataLargerThanBuffer);

        for (size_t i = 0; i < c.expectedParts.size(); ++i) {
            SCOPED_TRACE("piece " + std::to_string(i));
            const BufferPartFill &want = c.expectedParts[i];
            size = sizeof(value);
            ASSERT_EQ(destination->GetBufferSegmentInfo(uint32_t(i), SEGMENT_INFO_DATA_SIZE, &type, &value, &size),
                      GC_ERR_SUCCESS);
            EXPECT_EQ(value, want.dataSize);
            ASSERT_EQ(destination->GetBufferSegmentInfo(uint32_t(i), SEGMENT_INFO_SIZE_FILLED, &type, &value, &size),
                      GC_ERR_SUCCESS);
            EXPECT_EQ(value, want.sizeFilled);
            size = sizeof(flag);
            ASSERT_EQ(destination->GetBufferSegmentInfo(uint32_t(i), SEGMENT_INFO_IS_INCOMPLETE, &type, &flag, &size),
                      GC_ERR_SUCCESS);
            EXPECT_EQ(flag != 0, !want.complete);
        }
        size = sizeof(value);
        // Asks for the first piece without data. If a composite destination still has a segment
        // there, the index is valid but has nothing to report, giving GC_ERR_ERROR: two pieces in
        // three segments, asked for index 2. Otherwise the index itself is refused, as with one
        // piece in one segment and index 1.
        EXPECT_EQ(destination->GetBufferSegmentInfo(uint32_t(c.expectedParts.size()), SEGMENT_INFO_DATA_SIZE, &type,
                                                    &value, &size),
                  c.composite && c.expectedParts.size() < segments.size() ? GC_ERR_ERROR : GC_ERR_INVALID_INDEX);

        for (size_t s = 0; s < c.copied.size(); ++s) {
            SCOPED_TRACE("segment " + std::to_string(s));
            const size_t from = c.copied[s].first;
            const size_t length = c.copied[s].second;
            for (size_t i = 0; i < length; ++i) {
                ASSERT_EQ(memory[s][i], SourceByte(from + i)) << i;
            }
            // The byte just behind the copied run must still hold the filler; for a {0, 0} entry
            // that is the segment's first byte. The condition avoids indexing past a segment that
            // was filled to its end.
            if (length < memory[s].size()) {
                EXPECT_EQ(memory[s][length], 0xEE);
            }
        }
    }
}

TEST_F(BufferModule, CopyFilledDataFromAnEmptySourceLeavesAnEmptyFill)
{
    // This source was never filled. Copying it must still count as a fill of the destination, only
    // with no data, and not leave the destination looking unfilled.
    TestBuffer source(nullptr, 64, true);
    uint8_t a[32], b[32];
    TestBuffer destination(std::vector<BufferSegment>{{a, sizeof(a)}, {b, sizeof(b)}});
    destination.CopyFilledData(source);
    EXPECT_TRUE(destination.HasNewData());
    EXPECT_EQ(destination.GetDataSize(), 0u);
}

} // namespace
