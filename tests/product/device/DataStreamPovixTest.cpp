// The product data stream end to end on the scripted SDK, driven through the framework's
// data stream operations as the C interface calls them (announce, queue, start, the
// new-buffer event, stop): delivered buffers read back through the framework's readers,
// frame ids and frame events, the drop rule, stop with every buffer back, and the
// acquisition thread against consumer calls and stop (run under ThreadSanitizer in CI).

// First (see there).
#include "tests/product/device/ScriptedStreamTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/SharedPtr.h"
#include "product/device/GenDCPayload.h"
#include "product/device/GenTLDataStreamPovix.h"
#include "product/device/PayloadLayout.h"
#include "product/device/SensorControl.h"
#include "stream/GenDCView.h"
#include "stream/GenTLNewBufferEvent.h"
#include "tests/product/device/ScriptedSdk.h"
#include "tests/product/device/SensorScript.h"

namespace GenTLCore {
namespace PovixTL {
namespace {

using namespace Scripted;
using namespace Testing;

constexpr uint64_t kWaitMs = 5000;

// Points x -9 + k, z 150 + row, intensity 100 x row + k.
ScriptedProfile Profile(int32_t pictureCounter, size_t points = 4)
{
    ScriptedProfile p;
    for (size_t k = 0; k < points; ++k) {
        p.x.push_back(-9.0 + double(k));
        p.z.push_back(150.0 + pictureCounter);
        p.intensity.push_back(int(100 * pictureCounter + k));
    }
    p.pictureCounter = pictureCounter;
    return p;
}

// An opened product stream of the scripted sensor, with scales and offsets of coordinates A
// and C in every range format.
class StreamPovixTest : public ScriptedStreamTest
{
protected:
    void SetUp() override
    {
        ScriptedStreamTest::SetUp();
        for (auto &format : config->scan3d) {
            format[0] = Scan3dAxisSettings{0.5f, 0, 1, -10, -100, 100, -10, 10};
            format[2] = Scan3dAxisSettings{0.25f, 0, 1, 100, 0, 1000, 100, 200};
        }
        ASSERT_NO_FATAL_FAILURE(OpenStream("Povix_1234"));
        // As GCRegisterEvent does: the event object is handed out and opened.
        ASSERT_EQ(stream->RegisterEvent(EVENT_MODULE, moduleEvent), GC_ERR_SUCCESS);
        ASSERT_EQ(moduleEvent->OpenHandle(), GC_ERR_SUCCESS);
    }

    void TearDown() override
    {
        if (moduleEvent && moduleEvent->IsOpen())
            moduleEvent->CloseHandle();
        ScriptedStreamTest::TearDown();
    }

    void QueueAll()
    {
        for (auto &b : buffers)
            ASSERT_EQ(stream->QueueBuffer(GenTLNewBufferEvent::HandleOfBuffer(*b)), GC_ERR_SUCCESS);
    }

    void QueueFrame(int32_t firstCounter)
    {
        for (int32_t i = 0; i < 3; ++i)
            sdk.QueueProfile(Profile(firstCounter + i));
    }

    GenTLBufferPovix *TakeDelivered()
    {
        S_EVENT_NEW_BUFFER data{};
        size_t size = sizeof(data);
        if (stream->GetNewBufferEvent()->GetEventData(&data, &size, kWaitMs) != GC_ERR_SUCCESS)
            return nullptr;
        return dynamic_cast<GenTLBufferPovix *>(stream->AnnouncedBuffer(data.BufferHandle));
    }

    /// The next delivered buffer, which must carry frame id \a expectedId; null when none
    /// came (a test failure already).
    GenTLBufferPovix *TakeDeliveredFrame(uint64_t expectedId)
    {
        GenTLBufferPovix *b = TakeDelivered();
        EXPECT_NE(b, nullptr);
        if (b == nullptr)
            return nullptr;
        uint64_t id = 0;
        EXPECT_EQ(Info(*b, BUFFER_INFO_FRAMEID, id), GC_ERR_SUCCESS);
        EXPECT_EQ(id, expectedId);
        return b;
    }

    bool TakeFrameEvent()
    {
        uint8_t data[64] = {};
        size_t size = sizeof(data);
        if (moduleEvent->GetEventData(data, &size, kWaitMs) != GC_ERR_SUCCESS)
            return false;
        uint64_t id = 0;
        size_t idSize = sizeof(id);
        INFO_DATATYPE type;
        return moduleEvent->GetEventDataInfo(data, size, EVENT_DATA_NUMID, &type, &id, &idSize) == GC_ERR_SUCCESS &&
               id == FrameEventId;
    }

    uint64_t StreamInfo(STREAM_INFO_CMD command)
    {
        uint64_t value = 0;
        size_t size = sizeof(value);
        INFO_DATATYPE type;
        EXPECT_EQ(stream->GetStreamInfo(command, &type, &value, &size), GC_ERR_SUCCESS);
        return value;
    }

    // Waits, up to kWaitMs, until the stream counts \a count underruns.
    bool WaitForUnderruns(uint64_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (StreamInfo(STREAM_INFO_NUM_UNDERRUN) < count) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    SharedPtr<GenTLEvent> moduleEvent;
};

struct DeliveryCase
{
    const char *name;
    bool intensity;
    uint32_t rangeFormat;
    bool genDC;
    size_t payloadType;
};

const DeliveryCase kDeliveries[] = {
    {"multi-part", true, PixelFormatCoord3D_ABC32f, false, PAYLOAD_TYPE_MULTI_PART},
    {"GenDC", true, PixelFormatCoord3D_ABC16, true, PAYLOAD_TYPE_GENDC},
    {"single image", false, PixelFormatMono16, false, PAYLOAD_TYPE_IMAGE},
};

// Scripted profiles become delivered buffers: frame ids from 1, one frame event each, data
// where the buffer's answers say it is; stop then finds every buffer back in the input pool.
TEST_F(StreamPovixTest, ProfilesArriveAsBuffersWithFrameIdsAndFrameEvents)
{
    for (const DeliveryCase &c : kDeliveries) {
        SCOPED_TRACE(c.name);
        LayoutChoice choice;
        choice.intensity = c.intensity;
        choice.rangeFormat = c.rangeFormat;
        choice.genDC = c.genDC;
        ConfigureProfiles(*config, choice);
        buffers.clear();
        memory.clear();
        Announce(2, ComputePayloadSize(*config));
        QueueAll();
        ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        ASSERT_EQ(control->StartAcquisition(), GC_ERR_SUCCESS);
        for (uint64_t frame = 1; frame <= 3; ++frame) {
            SCOPED_TRACE(frame);
            // The sensor's picture counter runs on from frame to frame: none is lost.
            const int32_t firstCounter = int32_t(10 + 3 * (frame - 1));
            QueueFrame(firstCounter);
            GenTLBufferPovix *b = TakeDeliveredFrame(frame);
            ASSERT_NE(b, nullptr);
            EXPECT_TRUE(TakeFrameEvent());
            EXPECT_EQ(InfoSize(*b, BUFFER_INFO_PAYLOADTYPE), c.payloadType);
            EXPECT_FALSE(InfoBool(*b, BUFFER_INFO_IS_INCOMPLETE));
            // The last row's intensities (part 0 of a multi-part buffer, the first GenDC
            // component) or the Mono16 range of column 1, 4 x (150 + counter - 100).
            const uint16_t lastRow = uint16_t(100 * (firstCounter + 2));
            if (c.payloadType == PAYLOAD_TYPE_MULTI_PART) {
                void *base = nullptr;
                ASSERT_EQ(PartInfo(*b, 0, BUFFER_PART_INFO_BASE, base), GC_ERR_SUCCESS);
                const uint16_t *intensity = static_cast<const uint16_t *>(base);
                EXPECT_EQ(intensity[8], lastRow);
                EXPECT_EQ(intensity[11], lastRow + 3);
            } else if (c.payloadType == PAYLOAD_TYPE_GENDC) {
                GenDCView view = MakeGenDCView(*b);
                ASSERT_TRUE(view.IsValid());
                const uint16_t *intensity =
                    static_cast<const uint16_t *>(view.GetComponents()[0].parts[0].mappedAddress);
                EXPECT_EQ(intensity[8], lastRow);
            } else {
                // Column 2 of the last row: x -9 maps to (-9 + 10) / 0.5, z to (z - 100) / 0.25.
                void *base = nullptr;
                ASSERT_EQ(Info(*b, BUFFER_INFO_BASE, base), GC_ERR_SUCCESS);
                EXPECT_EQ(static_cast<const uint16_t *>(base)[10], uint16_t(4 * (50 + firstCounter + 2)));
                uint64_t format = 0;
                EXPECT_EQ(Info(*b, BUFFER_INFO_PIXELFORMAT, format), GC_ERR_SUCCESS);
                EXPECT_EQ(format, uint64_t(PixelFormatMono16));
                EXPECT_EQ(InfoSize(*b, BUFFER_INFO_HEIGHT), 3u);
            }
            ASSERT_EQ(stream->QueueBuffer(GenTLNewBufferEvent::HandleOfBuffer(*b)), GC_ERR_SUCCESS);
        }
        EXPECT_EQ(StreamInfo(STREAM_INFO_NUM_STARTED), 3u * (size_t(&c - kDeliveries) + 1));
        ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        control->StopAcquisition();
        EXPECT_EQ(stream->GetInputQueueSnapshot().size(), 2u);
        for (auto &b : buffers)
            EXPECT_FALSE(b->IsAcquiring());
        // The next case starts again: its first frame id must be 1 again.
        ASSERT_EQ(stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
        for (auto &b : buffers)
            ASSERT_EQ(stream->RevokeBuffer(b, nullptr, nullptr), GC_ERR_SUCCESS);
    }
}

// A frame that ends short (the connection went after two of its three profiles) in a buffer
// that took its rows as they came: the range part follows the two rows of intensities, as a
// consumer reads it from the part information.
TEST_F(StreamPovixTest, ShortFrameReadsAsItsRowsWhereThePartsSayTheyAre)
{
    Announce(2, ComputePayloadSize(*config));
    QueueAll();
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(control->StartAcquisition(), GC_ERR_SUCCESS);
    sdk.QueueProfile(Profile(1));
    sdk.QueueProfile(Profile(2));
    sdk.QueueProfileFailure(-1000);
    GenTLBufferPovix *b = TakeDelivered();
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(InfoBool(*b, BUFFER_INFO_IS_INCOMPLETE));
    void *intensityBase = nullptr, *rangeBase = nullptr;
    size_t height = 0, rangeSize = 0;
    ASSERT_EQ(PartInfo(*b, 0, BUFFER_PART_INFO_BASE, intensityBase), GC_ERR_SUCCESS);
    ASSERT_EQ(PartInfo(*b, 1, BUFFER_PART_INFO_BASE, rangeBase), GC_ERR_SUCCESS);
    ASSERT_EQ(PartInfo(*b, 1, BUFFER_PART_INFO_HEIGHT, height), GC_ERR_SUCCESS);
    ASSERT_EQ(PartInfo(*b, 1, BUFFER_PART_INFO_DATA_SIZE, rangeSize), GC_ERR_SUCCESS);
    EXPECT_EQ(height, 2u);
    EXPECT_EQ(rangeSize, 8u * sizeof(PointABC32f));
    EXPECT_EQ(static_cast<uint8_t *>(rangeBase), static_cast<uint8_t *>(intensityBase) + 8 * 2);
    const uint16_t *intensity = static_cast<const uint16_t *>(intensityBase);
    std::vector<PointABC32f> points(8);
    std::memcpy(points.data(), rangeBase, rangeSize);
    for (int row = 0; row < 2; ++row)
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(row * 4 + k);
            EXPECT_EQ(intensity[row * 4 + k], uint16_t(100 * (row + 1) + k));
            EXPECT_EQ(points[size_t(row * 4 + k)].x, float(-9 + k));
            EXPECT_EQ(points[size_t(row * 4 + k)].z, float(151 + row));
        }
}

// What a delivered Coord3D_ABC16 frame of 3 rows of 4 points says: its points and the Scan3d
// values of its chunk data.
struct ABC16Frame
{
    PointABC16 points[12];
    float scale[3], offset[3];
};

ABC16Frame ReadABC16Frame(GenTLBufferPovix &b)
{
    ABC16Frame f{};
    void *range = nullptr;
    EXPECT_EQ(PartInfo(b, 1, BUFFER_PART_INFO_BASE, range), GC_ERR_SUCCESS);
    if (range != nullptr)
        std::memcpy(f.points, range, sizeof f.points);
    void *base = nullptr;
    EXPECT_EQ(Info(b, BUFFER_INFO_BASE, base), GC_ERR_SUCCESS);
    for (const SINGLE_CHUNK_DATA &chunk : ChunkList(b)) {
        if (chunk.ChunkID != 0xF000BAAAu)
            continue;
        const uint8_t *block = static_cast<const uint8_t *>(base) + chunk.ChunkOffset;
        for (int k = 0; k < 3; ++k) {
            f.scale[k] = F32At(block + 4 + 4 * k);
            f.offset[k] = F32At(block + 16 + 4 * k);
        }
    }
    return f;
}

// Scan3d scale, offset and coordinate source written while the stream runs apply from the
// next frame on; a frame whose first profile came before the write keeps the values it began
// with for all its rows; and each buffer's Scan3d chunk carries the values its own points
// were converted with, so a consumer decodes every buffer right.
TEST_F(StreamPovixTest, Scan3dWritesApplyFromTheNextFrameAndTravelWithIt)
{
    LayoutChoice choice;
    choice.rangeFormat = PixelFormatCoord3D_ABC16;
    ConfigureProfiles(*config, choice);
    for (auto &format : config->scan3d)
        format[1] = Scan3dAxisSettings{1, 0.001f, 10, 0, -1000, 1000, 0, 0};
    Announce(2, ComputePayloadSize(*config));
    QueueAll();
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(control->StartAcquisition(), GC_ERR_SUCCESS);

    auto write = [this](float scaleA, float offsetB, int32_t source) {
        ASSERT_EQ(config->SetScan3dCoordinateSelector(0), GC_ERR_SUCCESS);
        config->SetScan3dCoordinateScale(scaleA);
        ASSERT_EQ(config->SetScan3dCoordinateSelector(1), GC_ERR_SUCCESS);
        config->SetScan3dCoordinateOffset(offsetB);
        ASSERT_EQ(config->SetScan3dCoordinateSource(source), GC_ERR_SUCCESS);
    };
    // Points x = -9 + k: a = (x + 10) / scale A (z = 150 + the counter, within C's axis for
    // the counters used). Timestamps do not move (the script has none), so with the Timestamp
    // source every row's b is offset B; with FrameID it adds the row.
    auto expectFrame = [this](float scaleA, float offsetB, bool rowsCount) {
        GenTLBufferPovix *b = TakeDelivered();
        ASSERT_NE(b, nullptr);
        const ABC16Frame f = ReadABC16Frame(*b);
        for (int row = 0; row < 3; ++row)
            for (int k = 0; k < 4; ++k) {
                SCOPED_TRACE(row * 4 + k);
                EXPECT_EQ(f.points[row * 4 + k].x, uint16_t((1 + k) / scaleA));
                EXPECT_EQ(f.points[row * 4 + k].y, uint16_t(offsetB + (rowsCount ? row : 0)));
            }
        EXPECT_EQ(f.scale[0], scaleA);
        EXPECT_EQ(f.offset[0], -10.0f);
        EXPECT_EQ(f.scale[1], 1.0f);
        EXPECT_EQ(f.offset[1], offsetB);
        EXPECT_EQ(f.scale[2], 0.25f);
        EXPECT_EQ(f.offset[2], 100.0f);
        ASSERT_EQ(stream->QueueBuffer(GenTLNewBufferEvent::HandleOfBuffer(*b)), GC_ERR_SUCCESS);
    };
    auto timestampReads = [this] {
        size_t n = 0;
        for (const SdkCall &call : sdk.Calls(CallKind::Read))
            n += call.text == "GetTimestamp\r" ? 1 : 0;
        return n;
    };

    {
        SCOPED_TRACE("the values of the start");
        QueueFrame(1);
        expectFrame(0.5f, 0, false);
    }
    {
        SCOPED_TRACE("written between two frames");
        write(0.25f, 7, 2);
        QueueFrame(5);
        expectFrame(0.25f, 7, true);
    }
    {
        SCOPED_TRACE("written between two frames, back to the Timestamp source");
        write(0.125f, 3, 1);
        QueueFrame(9);
        expectFrame(0.125f, 3, false);
    }
    {
        SCOPED_TRACE("written while a frame is in progress");
        const size_t before = timestampReads();
        sdk.QueueProfile(Profile(13));
        // With the Timestamp source each row's timestamp is read once the frame has taken
        // its values: then its first profile is being converted.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (timestampReads() == before && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(timestampReads(), before);
        write(1.0f, 5, 2);
        sdk.QueueProfile(Profile(14));
        sdk.QueueProfile(Profile(15));
        expectFrame(0.125f, 3, false);
    }
    {
        SCOPED_TRACE("the frame after it");
        QueueFrame(17);
        expectFrame(1.0f, 5, true);
    }
}

// No buffer when a frame is acquired: the frame event still fires, the frame is dropped and
// counted as an underrun; the next frame goes into the buffer queued afterwards, with the
// frame id that counts the dropped frames too.
TEST_F(StreamPovixTest, FramesWithoutABufferAreDroppedAndCounted)
{
    Announce(1, ComputePayloadSize(*config));
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(control->StartAcquisition(), GC_ERR_SUCCESS);
    QueueFrame(1);
    QueueFrame(4);
    EXPECT_TRUE(TakeFrameEvent());
    EXPECT_TRUE(TakeFrameEvent());
    ASSERT_TRUE(WaitForUnderruns(2));
    QueueAll();
    QueueFrame(7);
    ASSERT_NE(TakeDeliveredFrame(3), nullptr);
    EXPECT_EQ(StreamInfo(STREAM_INFO_NUM_STARTED), 3u);
    EXPECT_EQ(StreamInfo(STREAM_INFO_NUM_UNDERRUN), 2u);
}

// A frame that waits for a buffer when the stream stops is given up and counted: every
// frame acquired is delivered or counted as dropped.
TEST_F(StreamPovixTest, FrameWaitingForABufferAtTheStopIsCountedAsDropped)
{
    config->lineTime = 60e6f;   // a buffer may still come for a minute after the frame starts
    Announce(1, ComputePayloadSize(*config));
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(control->StartAcquisition(), GC_ERR_SUCCESS);
    QueueFrame(1);
    EXPECT_TRUE(TakeFrameEvent());   // acquired; no buffer is queued
    ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(StreamInfo(STREAM_INFO_NUM_STARTED), 1u);
    EXPECT_EQ(StreamInfo(STREAM_INFO_NUM_UNDERRUN), 1u);
    EXPECT_EQ(StreamInfo(STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);
    control->StopAcquisition();
}

// The acquisition thread delivers each filled frame itself: a frame filled before the stop
// is delivered, never lost with the stop, and the consumer still takes it afterwards. At the
// stop every frame acquired is delivered or counted as dropped.
TEST_F(StreamPovixTest, FrameFilledBeforeTheStopIsDeliveredAndCounted)
{
    Announce(1, ComputePayloadSize(*config));
    QueueAll();
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(control->StartAcquisition(), GC_ERR_SUCCESS);
    QueueFrame(1);
    EXPECT_TRUE(TakeFrameEvent());
    // Filled and delivered, not yet taken.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (StreamInfo(STREAM_INFO_NUM_AWAIT_DELIVERY) != 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(StreamInfo(STREAM_INFO_NUM_STARTED), 1u);
    EXPECT_EQ(StreamInfo(STREAM_INFO_NUM_AWAIT_DELIVERY), 1u);
    EXPECT_EQ(StreamInfo(STREAM_INFO_NUM_UNDERRUN), 0u);
    ASSERT_NE(TakeDeliveredFrame(1), nullptr);
    EXPECT_EQ(StreamInfo(STREAM_INFO_NUM_DELIVERED), 1u);
    control->StopAcquisition();
}

// An acquisition started for a number of buffers ends by itself once the acquisition
// thread has delivered them: no further frame is taken, and a new start runs again.
TEST_F(StreamPovixTest, AcquisitionOfACountEndsAfterItsLastBuffer)
{
    Announce(3, ComputePayloadSize(*config));
    QueueAll();
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 2), GC_ERR_SUCCESS);
    ASSERT_EQ(control->StartAcquisition(), GC_ERR_SUCCESS);
    QueueFrame(1);
    QueueFrame(4);
    ASSERT_NE(TakeDelivered(), nullptr);
    ASSERT_NE(TakeDelivered(), nullptr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (stream->IsEngineActive() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(stream->IsEngineActive());
    QueueFrame(7);
    S_EVENT_NEW_BUFFER data{};
    size_t size = sizeof(data);
    EXPECT_EQ(stream->GetNewBufferEvent()->GetEventData(&data, &size, 300), GC_ERR_TIMEOUT);
    EXPECT_EQ(StreamInfo(STREAM_INFO_NUM_DELIVERED), 2u);
    ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(stream->GetInputQueueSnapshot().size(), 1u);
    control->StopAcquisition();
}

// Stop while the thread waits for the profiles of a frame: it returns (the frame ends at its
// next read, whichever stop flag is given: DEFAULT and KILL alike), nothing is delivered, and
// every buffer is back in the input pool, none left acquiring.
TEST_F(StreamPovixTest, StopDuringAFrameReturnsWithEveryBufferBack)
{
    Announce(3, ComputePayloadSize(*config));
    QueueAll();
    int32_t counter = 1;
    for (const ACQ_STOP_FLAGS flag : {ACQ_STOP_FLAGS_DEFAULT, ACQ_STOP_FLAGS_KILL}) {
        SCOPED_TRACE(flag);
        ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        ASSERT_EQ(control->StartAcquisition(), GC_ERR_SUCCESS);
        EXPECT_TRUE(control->IsLayoutLocked());
        sdk.QueueProfile(Profile(counter++));  // one profile of three: the frame is in progress
        ASSERT_EQ(stream->StopAcquisition(flag), GC_ERR_SUCCESS);
        EXPECT_EQ(stream->GetInputQueueSnapshot().size(), 3u);
        for (auto &b : buffers)
            EXPECT_FALSE(b->IsAcquiring());
        EXPECT_EQ(StreamInfo(STREAM_INFO_NUM_DELIVERED), 0u);
        EXPECT_EQ(StreamInfo(STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);
        control->StopAcquisition();
        EXPECT_FALSE(control->IsLayoutLocked());
    }
}

// With FrameStart on Software a stop sends the sensor nothing: the frame it completes is still
// acquired and delivered whole when the stop comes after a frame attempt has ended without a
// frame (here at a read that found no connection, as a time-out ends one) and before the next
// attempt looked at the stop. Then the thread goes idle.
TEST_F(StreamPovixTest, AStopBetweenTwoFrameAttemptsKeepsTheFrameTheSensorCompletes)
{
    config->triggers[TriggerFrameStart] = TriggerSettings{true, TriggerSourceSoftware};
    ASSERT_EQ(config->SetTriggerSelector(TriggerFrameStart), GC_ERR_SUCCESS);
    Announce(2, ComputePayloadSize(*config));
    QueueAll();
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(control->StartAcquisition(), GC_ERR_SUCCESS);
    control->TriggerSoftware();
    ScriptedProfile attemptEnd;
    attemptEnd.failure = -1000;
    attemptEnd.afterRead = [this] { control->StopAcquisition(); };
    sdk.QueueProfile(attemptEnd);
    QueueFrame(1);
    GenTLBufferPovix *b = TakeDeliveredFrame(1);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(InfoBool(*b, BUFFER_INFO_IS_INCOMPLETE));
    size_t height = 0;
    ASSERT_EQ(PartInfo(*b, 1, BUFFER_PART_INFO_HEIGHT, height), GC_ERR_SUCCESS);
    EXPECT_EQ(height, 3u);
    // Idle: a thread that went on would read at least once in 100 ms.
    const size_t reads = sdk.Calls(CallKind::Profile).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sdk.Calls(CallKind::Profile).size(), reads);
    ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(stream->GetInputQueueSnapshot().size(), 1u);
}

// The thread waits without a time-out while no frame can come: a stop must still reach it
// when the sensor never started, and when the connection was taken away (device lost) while
// the sensor ran.
TEST_F(StreamPovixTest, IdleStreamsStopWithEveryBufferBack)
{
    Announce(2, ComputePayloadSize(*config));
    QueueAll();
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the thread go idle
    ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(stream->GetInputQueueSnapshot().size(), 2u);

    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(control->StartAcquisition(), GC_ERR_SUCCESS);
    QueueFrame(1);
    GenTLBufferPovix *b = TakeDelivered();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(stream->QueueBuffer(GenTLNewBufferEvent::HandleOfBuffer(*b)), GC_ERR_SUCCESS);
    EXPECT_EQ(control->DetachSdkHandle(), sdk.Handle());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(stream->GetInputQueueSnapshot().size(), 2u);
}

// A sensor whose every profile read fails at once (here the SDK no longer knows the handle,
// as after a reset while the sensor ran) while frames could come: the thread retries after
// a pause instead of spinning, and a stop still reaches it at once.
TEST_F(StreamPovixTest, ReadsThatFailAtOnceArePacedNotSpun)
{
    Announce(2, ComputePayloadSize(*config));
    QueueAll();
    ASSERT_EQ(control->StartAcquisition(), GC_ERR_SUCCESS);
    EXPECT_EQ(control->DetachSdkHandle(), sdk.Handle());
    const size_t before = sdk.Calls(CallKind::Profile).size();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    const auto end = start + std::chrono::milliseconds(kWaitMs);
    while (sdk.Calls(CallKind::Profile).size() == before && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(sdk.Calls(CallKind::Profile).size(), before);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const size_t reads = sdk.Calls(CallKind::Profile).size() - before;
    // One read a pause (50 ms) at most; a slow machine makes fewer, never more.
    EXPECT_LE(reads, size_t(elapsedMs / 25 + 2));
    EXPECT_EQ(stream->GetInputQueueSnapshot().size(), 2u);
}

TEST_F(StreamPovixTest, BufferSmallerThanThePayloadFailsTheStart)
{
    Announce(1, ComputePayloadSize(*config) - 1);
    EXPECT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_FALSE(control->IsLayoutLocked());
}

// GenDC switched on behind the register lock after the stream started without it: the run's
// buffers have no flows, so the frames are filled without GenDC.
TEST_F(StreamPovixTest, GenDCSwitchedOnDuringARunFillsWithoutGenDC)
{
    Announce(1, ComputePayloadSize(*config));
    QueueAll();
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    config->SetGenDCStreaming(true);
    ASSERT_EQ(control->StartAcquisition(), GC_ERR_SUCCESS);
    QueueFrame(1);
    GenTLBufferPovix *b = TakeDelivered();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(InfoSize(*b, BUFFER_INFO_PAYLOADTYPE), size_t(PAYLOAD_TYPE_MULTI_PART));
    EXPECT_FALSE(InfoBool(*b, BUFFER_INFO_IS_INCOMPLETE));
}

TEST_F(StreamPovixTest, StreamHooksAnswerFromTheScanConfiguration)
{
    EXPECT_EQ(stream->GetPayloadSize(), ComputePayloadSize(*config));
    EXPECT_TRUE(stream->GetFlowSizes().empty());
    config->SetGenDCStreaming(true);
    EXPECT_EQ(stream->GetFlowSizes(), ComputeStreamFlowSizes(*config));
    EXPECT_EQ(stream->GetFlowMappingTable(), BuildFlowMappingTable(*config));
    EXPECT_EQ(stream->GetGenDCPrefetchDescriptor(), BuildPrefetchDescriptor(*config));
    uint64_t value = 0;
    size_t size = sizeof(value);
    INFO_DATATYPE type;
    EXPECT_EQ(stream->GetStreamInfo(STREAM_INFO_PAYLOAD_SIZE, &type, &value, &size), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(stream->GetID(), "_STM0_Povix_1234");
}

// The acquisition thread against a consumer that queues buffers, reads registers and stream
// information and writes switches (through their locked setters) while frames flow; then
// the stop.
TEST_F(StreamPovixTest, AcquisitionThreadAgainstConsumerCallsAndStop)
{
    Announce(4, ComputePayloadSize(*config));
    QueueAll();
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(control->StartAcquisition(), GC_ERR_SUCCESS);
    std::atomic<bool> done{false};
    std::thread registers([&] {
        bool on = false;
        while (!done.load()) {
            EXPECT_TRUE(control->IsLayoutLocked());
            (void)config->GetEncoderValue();
            (void)ComputePayloadSize(*config);
            (void)BuildPrefetchDescriptor(*config);
            (void)BuildFlowMappingTable(*config);
            (void)StreamInfo(STREAM_INFO_NUM_QUEUED);
            config->SetChunkEncoderEnabled(on = !on);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 20; ++i) {
        QueueFrame(3 * i);
        GenTLBufferPovix *b = TakeDelivered();
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(stream->QueueBuffer(GenTLNewBufferEvent::HandleOfBuffer(*b)), GC_ERR_SUCCESS);
    }
    done = true;
    registers.join();
    sdk.QueueProfile(Profile(100));  // a frame in progress at the stop
    ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(stream->GetInputQueueSnapshot().size(), 4u);
}

// AcquisitionStart again (after AcquisitionStop) while a frame is still being acquired: the
// drain and the resize wait until the frame has ended instead of pulling the arrays from
// under it.
TEST_F(StreamPovixTest, AcquisitionStartWaitsForTheFrameInProgress)
{
    Announce(2, ComputePayloadSize(*config));
    QueueAll();
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(control->StartAcquisition(), GC_ERR_SUCCESS);
    QueueFrame(1);
    ASSERT_NE(TakeDelivered(), nullptr);
    sdk.QueueProfile(Profile(4));  // the next frame has begun and waits for its rows
    std::thread consumer([&] {
        control->StopAcquisition();
        config->regions[1].width = 64;  // the next start sizes for a new width
        EXPECT_EQ(control->StartAcquisition(), GC_ERR_SUCCESS);
    });
    ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    consumer.join();
    std::lock_guard<std::mutex> lock(control->GetFrameMutex());
    EXPECT_EQ(control->GetAcquisitionSetup().layout.width, 64);
}

} // namespace
} // namespace PovixTL
} // namespace GenTLCore
