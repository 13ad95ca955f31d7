#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../core/TestBranding.h"
#include "core/GenTL.h"
#include "core/LastError.h"
#include "core/SharedPtr.h"
#include "stream/GenTLBuffer.h"
#include "stream/GenTLDataStream.h"
#include "tests/fake/FakeStream.h"

namespace GenTLCore {
namespace Testing {

/// The branding switches the data stream reads.
class StreamBranding : public TestBranding
{
public:
    bool allowAnnounceDuringAcquisition = false;
    bool acceptStopWhenNotStarted = false;
    bool compositeSupported = false;
    uint32_t defaultAuxCount = 0;

    std::string GetTLType() const override { return "Custom"; }
    bool AllowAnnounceDuringAcquisition() const override { return allowAnnounceDuringAcquisition; }
    bool AcceptStopWhenNotStarted() const override { return acceptStopWhenNotStarted; }
    bool IsCompositeBufferSupported() const override { return compositeSupported; }
    uint32_t GetDefaultAuxBufferCount() const override { return defaultAuxCount; }
    std::vector<std::string> GetStreamProbeKeys() const override { return {"StreamNumber"}; }
};

inline GC_ERROR LastErrorCode()
{
    ThreadErrorRecord record;
    GetLastError(record);
    return record.code;
}

inline std::string LastErrorText()
{
    ThreadErrorRecord record;
    GetLastError(record);
    return record.text;
}

inline BUFFER_HANDLE HandleOf(const SharedPtr<GenTLBuffer> &buffer)
{
    return GenTLNewBufferEvent::HandleOfBuffer(*buffer);
}

/// Addresses of the data stream's registers.
constexpr uint64_t kRegBufferHandlingMode = 0x10000008;
constexpr uint64_t kRegAcquisitionActive = 0x1000000C;
constexpr uint64_t kRegThreadPriority = 0x20000008;
constexpr uint64_t kRegAuxiliaryBufferCount = 0x20000010;
constexpr uint64_t kRegMagicReadZero = 0x0F000000;
constexpr uint64_t kRegRegistersStreamingStart = 0x0E000008;
constexpr uint64_t kRegRegistersStreamingEnd = 0x0E00000C;

/**
 * An opened fake stream with consumer buffers: the fixture of the stream tests. Installs a
 * StreamBranding (adjust `branding` before Open), closes the stream at the end whatever
 * the test left running.
 */
class StreamFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        branding = MakeShared<StreamBranding>();
        InstallBranding(branding);
        stream = MakeShared<Fake::FakeDataStream>();
    }

    void TearDown() override
    {
        if (stream->IsOpen())
            stream->CloseHandle();
        stream = {};
        RemoveBranding();
    }

    void Open()
    {
        stream->EnsureInitialized();
        ASSERT_EQ(stream->OpenHandle(), GC_ERR_SUCCESS);
    }

    /// Announces \a count consumer blocks of \a size bytes; their user pointers are 100 + i.
    void Announce(size_t count, size_t size = 256)
    {
        for (size_t i = 0; i < count; ++i) {
            memory.emplace_back(size);
            SharedPtr<GenTLBuffer> buffer;
            ASSERT_EQ(stream->AnnounceBuffer(memory.back().data(), size, reinterpret_cast<void *>(100 + buffers.size()),
                                             buffer),
                      GC_ERR_SUCCESS);
            buffers.push_back(buffer);
        }
    }

    void QueueAll()
    {
        for (auto &buffer : buffers)
            ASSERT_EQ(stream->QueueBuffer(HandleOf(buffer)), GC_ERR_SUCCESS);
    }

    uint64_t InfoU64(STREAM_INFO_CMD command)
    {
        uint64_t value = 0;
        size_t size = sizeof(value);
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        EXPECT_EQ(stream->GetStreamInfo(command, &type, &value, &size), GC_ERR_SUCCESS);
        if (type == INFO_DATATYPE_BOOL8)
            return uint64_t(reinterpret_cast<const uint8_t *>(&value)[0]);
        return value;
    }

    uint32_t ReadReg32(uint64_t address)
    {
        uint32_t value = 0xDEADBEEF;
        size_t size = 4;
        EXPECT_EQ(stream->ReadPort(address, &value, &size), GC_ERR_SUCCESS);
        return value;
    }

    GC_ERROR WriteReg32(uint64_t address, uint32_t value)
    {
        size_t size = 4;
        return stream->WritePort(address, &value, &size);
    }

    /// Takes the next delivered buffer, waiting up to 5 s. Null on time-out.
    GenTLBuffer *TakeDelivered(void **userPointer = nullptr)
    {
        S_EVENT_NEW_BUFFER data{};
        size_t size = sizeof(data);
        if (stream->GetNewBufferEvent()->GetEventData(&data, &size, 5000) != GC_ERR_SUCCESS)
            return nullptr;
        if (userPointer != nullptr)
            *userPointer = data.pUserPointer;
        return stream->AnnouncedBuffer(data.BufferHandle);
    }

    /// The frame id the delivered buffer reports, and whether its memory holds that
    /// frame's pattern over the whole fill.
    uint64_t CheckedFrameId(GenTLBuffer &buffer)
    {
        uint64_t frameId = 0;
        size_t size = sizeof(frameId);
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        EXPECT_EQ(stream->GetBufferInfo(GenTLNewBufferEvent::HandleOfBuffer(buffer), BUFFER_INFO_FRAMEID, &type,
                                        &frameId, &size),
                  GC_ERR_SUCCESS);
        const uint8_t *bytes = static_cast<const uint8_t *>(buffer.GetBase());
        const size_t filled = buffer.GetDataSize();
        EXPECT_GT(filled, 0u);
        size_t wrong = 0;
        for (size_t i = 0; i < filled; ++i)
            wrong += bytes[i] != Fake::FakePatternByte(frameId, i) ? 1 : 0;
        EXPECT_EQ(wrong, 0u) << "frame " << frameId << " is not in its buffer";
        return frameId;
    }

    /**
     * Every announced buffer is in exactly one place: the input queue (queued, not
     * acquiring), the engine (queued, acquiring), the output queue (queued, neither of the
     * two lists; as many as NUM_AWAIT_DELIVERY) or with the consumer (not queued).
     * Only meaningful while nothing moves.
     */
    void ExpectEveryBufferInOnePlace()
    {
        SCOPED_TRACE("every buffer in one place");
        const std::vector<GenTLBuffer *> announced = stream->GetAnnouncedSnapshot();
        const std::vector<GenTLBuffer *> input = stream->GetInputQueueSnapshot();
        const std::vector<GenTLBuffer *> engine = stream->GetEngineSnapshot();
        size_t inOutput = 0;
        for (GenTLBuffer *buffer : announced) {
            const size_t inInput = size_t(std::count(input.begin(), input.end(), buffer));
            const size_t inEngine = size_t(std::count(engine.begin(), engine.end(), buffer));
            EXPECT_LE(inInput + inEngine, 1u) << buffer->GetLogName() << " is in " << inInput + inEngine << " queues";
            if (inInput == 1) {
                EXPECT_TRUE(buffer->IsQueued());
                EXPECT_FALSE(buffer->IsAcquiring());
            } else if (inEngine == 1) {
                EXPECT_TRUE(buffer->IsQueued());
                EXPECT_TRUE(buffer->IsAcquiring());
            } else if (buffer->IsQueued()) {
                EXPECT_FALSE(buffer->IsAcquiring());
                ++inOutput;
            }
        }
        // Nothing but announced buffers in the input queue; auxiliary buffers only in the engine.
        for (GenTLBuffer *buffer : input)
            EXPECT_NE(std::find(announced.begin(), announced.end(), buffer), announced.end());
        for (GenTLBuffer *buffer : engine) {
            if (!buffer->IsAuxiliary()) {
                EXPECT_NE(std::find(announced.begin(), announced.end(), buffer), announced.end());
            }
        }
        EXPECT_EQ(inOutput, InfoU64(STREAM_INFO_NUM_AWAIT_DELIVERY));
        size_t consumerInEngine = 0;
        for (GenTLBuffer *buffer : engine)
            consumerInEngine += buffer->IsAuxiliary() ? 0 : 1;
        EXPECT_EQ(input.size() + consumerInEngine, InfoU64(STREAM_INFO_NUM_QUEUED));
    }

    SharedPtr<StreamBranding> branding;
    SharedPtr<Fake::FakeDataStream> stream;
    std::vector<std::vector<uint8_t>> memory;
    std::vector<SharedPtr<GenTLBuffer>> buffers;
};

} // namespace Testing
} // namespace GenTLCore
