#pragma once

// The delivery cycle a consumer runs per frame, over the fake product's streaming engine:
// the fake fills a queued buffer, the engine thread places it in the new-buffer event, the
// consumer takes it with EventGetData, asks DSGetBufferInfo for its frame id and queues it
// again. Shared by the delivery benchmark and the allocation test.

#include <cstdint>
#include <vector>

#include "../core/TestBranding.h"
#include "core/GenTL.h"
#include "core/SharedPtr.h"
#include "stream/GenTLDataStream.h"
#include "stream/GenTLNewBufferEvent.h"
#include "tests/fake/FakeStream.h"

namespace GenTLCore {
namespace Testing {

/// An opened fake stream with four announced and queued buffers; installs a branding of its
/// own for its lifetime.
class DeliveryRig
{
public:
    DeliveryRig(size_t bufferBytes, uint32_t mode, uint32_t auxCount)
    {
        InstallBranding(MakeShared<Branding>());
        stream = MakeShared<Fake::FakeDataStream>();
        stream->EnsureInitialized();
        ok = stream->OpenHandle() == GC_ERR_SUCCESS;
        memory.assign(4, std::vector<uint8_t>(bufferBytes));
        for (auto &block : memory) {
            SharedPtr<GenTLBuffer> buffer;
            ok = ok && stream->AnnounceBuffer(block.data(), block.size(), nullptr, buffer) == GC_ERR_SUCCESS &&
                 stream->QueueBuffer(GenTLNewBufferEvent::HandleOfBuffer(*buffer)) == GC_ERR_SUCCESS;
        }
        ok = ok && WriteRegister(0x10000008, mode) && WriteRegister(0x20000010, auxCount);
    }

    ~DeliveryRig()
    {
        if (stream->IsOpen()) {
            stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
            stream->CloseHandle();
        }
        stream = {};
        RemoveBranding();
    }

    DeliveryRig(const DeliveryRig &) = delete;
    DeliveryRig &operator=(const DeliveryRig &) = delete;

    /// Starts an endless acquisition with frames asked for without limit.
    bool Start()
    {
        if (!ok || stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != GC_ERR_SUCCESS)
            return false;
        stream->RequestFrames(GENTL_INFINITE);
        return true;
    }

    /// One cycle: take a delivered buffer (waiting up to 5 s), read its frame id, queue it
    /// again. The frame id read is stored in \a frameId.
    bool Cycle(uint64_t &frameId)
    {
        S_EVENT_NEW_BUFFER data;
        size_t dataSize = sizeof(data);
        if (stream->GetNewBufferEvent()->GetEventData(&data, &dataSize, 5000) != GC_ERR_SUCCESS)
            return false;
        size_t idSize = sizeof(frameId);
        INFO_DATATYPE type;
        if (stream->GetBufferInfo(data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frameId, &idSize) != GC_ERR_SUCCESS)
            return false;
        return stream->QueueBuffer(data.BufferHandle) == GC_ERR_SUCCESS;
    }

    bool Stop() { return stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT) == GC_ERR_SUCCESS; }

private:
    class Branding : public TestBranding
    {
    public:
        std::string GetTLType() const override { return "Custom"; }
    };

    bool WriteRegister(uint64_t address, uint32_t value)
    {
        size_t size = 4;
        return stream->WritePort(address, &value, &size) == GC_ERR_SUCCESS;
    }

    SharedPtr<Fake::FakeDataStream> stream;
    std::vector<std::vector<uint8_t>> memory;
    bool ok = false;
};

} // namespace Testing
} // namespace GenTLCore
