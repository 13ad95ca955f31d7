#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stream/GenTLDataStream.h"
#include "stream/StreamTag.h"
#include "tests/fake/FakeWorld.h"

namespace GenTLCore {
namespace Fake {

/// Tag of a fake device's stream: ID the device's tag ID, number "0"; probe key "stream"
/// matches that ID.
class FakeStreamTag : public StreamTag
{
public:
    explicit FakeStreamTag(std::string deviceId) : deviceId(std::move(deviceId)) {}

    std::string GetID() override { return deviceId; }
    std::string GetStreamNumber() override { return "0"; }
    std::string GetDisplayName() override { return deviceId + " stream"; }
    bool MatchesProbe(const std::string &key, const std::string &value) override;

private:
    const std::string deviceId;
};

/**
 * \brief The data stream the fake device makes for the module-tree tests: a real
 * framework stream whose product side streams nothing (it refuses buffers and starts).
 * Its open and close are recorded in the world's hook log.
 *
 * The acquisition tests use the fake streaming engine instead, through the world's
 * makeStreams.
 */
class FakeTreeStream : public GenTLDataStream
{
public:
    FakeTreeStream(SharedPtr<StreamTag> tag, SharedPtr<FakeWorld> world);

    bool DefinesPayloadSize() override { return false; }
    bool HasPayloadSize() override { return false; }
    SharedPtr<GenTLBuffer> CreateBuffer(void *base, size_t size, void *userPointer, bool auxiliary) override;
    GC_ERROR ConfigureStreaming() override;
    bool PrepareBuffer(GenTLBuffer &) override { return false; }
    bool DeconfigureStreaming() override { return true; }
    GC_ERROR StartStreaming() override;
    bool StopStreaming() override { return true; }
    void StopEngineThread() override {}
    void StartEngineThread() override {}
    void GiveBufferToEngine(GenTLBuffer &) override {}
    uint32_t WaitForFilledBuffer(GenTLBuffer *&buffer) override;
    void TakeBackBuffers(std::vector<GenTLBuffer *> &) override {}
    uint64_t GetEngineCounter(uint32_t) override { return 0; }
    GC_ERROR OnStreamOpen() override;
    void OnStreamClose() override;
    bool SupportsGenDCStreaming() override { return false; }

private:
    SharedPtr<FakeWorld> world;
};

} // namespace Fake
} // namespace GenTLCore
