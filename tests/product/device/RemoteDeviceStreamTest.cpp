// The remote device beside the product data stream on one scripted sensor: while the stream
// takes frames, register accesses come from another consumer thread; writes that change the
// layout are refused until both the stream and the sensor have stopped (run under
// ThreadSanitizer in CI).

// First (see there).
#include "tests/product/device/ScriptedStreamTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "product/device/GenTLDataStreamPovix.h"
#include "product/device/GenTLRemoteDevicePovix.h"
#include "product/device/PayloadLayout.h"
#include "product/device/RemoteDeviceRegisterTable.h"
#include "product/device/StreamTagPovix.h"
#include "stream/GenTLNewBufferEvent.h"
#include "tests/fake/FakeTags.h"
#include "tests/product/device/ScriptedSdk.h"
#include "tests/product/device/SensorScript.h"

namespace GenTLCore {
namespace PovixTL {
namespace {

using namespace Scripted;
using namespace Testing;

constexpr uint64_t kWaitMs = 5000;

class RemoteDeviceWithStream : public ScriptedStreamTest
{
protected:
    void SetUp() override
    {
        ScriptedStreamTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenStream("Zeph2-100_678"));
        Fake::FakeDeviceInfo info;
        info.id = "Zeph2-100_678";
        info.model = "Zeph2-100";
        info.serial = "678";
        remote = MakeShared<GenTLRemoteDevicePovix>(MakeShared<Fake::FakeDeviceTag>(info), control, config);
        remote->Init();
    }

    void TearDown() override
    {
        CloseStream();
        remote = {};
        ScriptedStreamTest::TearDown();
    }

    GC_ERROR WriteWord(uint32_t id, uint32_t value)
    {
        size_t size = 4;
        return remote->WritePort(FindRemoteDeviceRegister(id)->descriptor.address, &value, &size);
    }

    GC_ERROR WriteFloat(uint32_t id, float value)
    {
        size_t size = 4;
        return remote->WritePort(FindRemoteDeviceRegister(id)->descriptor.address, &value, &size);
    }

    GC_ERROR ReadWord(uint32_t id, uint32_t &value)
    {
        size_t size = 4;
        return remote->ReadPort(FindRemoteDeviceRegister(id)->descriptor.address, &value, &size);
    }

    void AnnounceAndQueue(size_t count)
    {
        ASSERT_NO_FATAL_FAILURE(Announce(count, size_t(ComputePayloadSize(*config))));
        for (const SharedPtr<GenTLBuffer> &buffer : buffers)
            ASSERT_EQ(stream->QueueBuffer(GenTLNewBufferEvent::HandleOfBuffer(*buffer)), GC_ERR_SUCCESS);
    }

    // One frame of three profiles; returns the delivered buffer to the queue.
    bool DeliverFrame(int32_t firstCounter)
    {
        for (int32_t i = 0; i < 3; ++i) {
            ScriptedProfile p;
            for (int k = 0; k < 4; ++k) {
                p.x.push_back(-9.0 + k);
                p.z.push_back(150.0);
                p.intensity.push_back(k);
            }
            p.pictureCounter = firstCounter + i;
            p.encoder = uint32_t(firstCounter + i);
            sdk.QueueProfile(p);
        }
        S_EVENT_NEW_BUFFER data{};
        size_t size = sizeof(data);
        if (stream->GetNewBufferEvent()->GetEventData(&data, &size, kWaitMs) != GC_ERR_SUCCESS)
            return false;
        return stream->QueueBuffer(data.BufferHandle) == GC_ERR_SUCCESS;
    }

    SharedPtr<GenTLRemoteDevicePovix> remote;
};

} // namespace

TEST_F(RemoteDeviceWithStream, LayoutWritesWaitUntilTheStreamAndTheSensorHaveStopped)
{
    AnnounceAndQueue(2);
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    // The stream takes frames before the sensor starts: its buffers were sized already.
    EXPECT_EQ(WriteWord(RegWidth, 1024), GC_ERR_ACCESS_DENIED);
    ASSERT_EQ(WriteWord(RegAcquisitionStart, 1), GC_ERR_SUCCESS);

    // A second consumer thread works the registers while frames arrive.
    std::atomic<bool> done{false};
    std::atomic<int> layoutAccepted{0}, otherRefused{0}, rounds{0};
    std::thread consumer([&] {
        do {
            if (WriteWord(RegChunkModeActive, 0) != GC_ERR_ACCESS_DENIED)
                ++layoutAccepted;
            if (WriteWord(RegPixelFormat, PixelFormatMono16) != GC_ERR_ACCESS_DENIED)
                ++layoutAccepted;
            if (WriteFloat(RegExposureTime, 200) != GC_ERR_SUCCESS)
                ++otherRefused;
            uint32_t v = 0;
            if (ReadWord(RegEncoderValue, v) != GC_ERR_SUCCESS || ReadWord(RegPayloadSize, v) != GC_ERR_SUCCESS)
                ++otherRefused;
            ++rounds;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (!done.load());
    });
    for (int32_t frame = 1; frame <= 3; ++frame)
        EXPECT_TRUE(DeliverFrame(frame * 10)) << frame;
    done = true;
    consumer.join();
    EXPECT_GE(rounds.load(), 1);
    EXPECT_EQ(layoutAccepted.load(), 0);
    EXPECT_EQ(otherRefused.load(), 0);
    EXPECT_TRUE(config->IsChunkModeActive());
    EXPECT_EQ(config->GetRangeFormat(), uint32_t(PixelFormatCoord3D_ABC32f));

    // The sensor stops first; the stream still holds its buffers.
    ASSERT_EQ(WriteWord(RegAcquisitionStop, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteWord(RegChunkModeActive, 0), GC_ERR_ACCESS_DENIED);
    ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteWord(RegChunkModeActive, 0), GC_ERR_SUCCESS);
    EXPECT_FALSE(config->IsChunkModeActive());
}

} // namespace PovixTL
} // namespace GenTLCore
