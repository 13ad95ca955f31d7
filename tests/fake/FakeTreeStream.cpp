/*
 * Gives the module tree a data stream that opens and closes but delivers nothing: buffer creation
 * yields an empty pointer, configuring and starting are refused, and the open and close hooks each
 * log a line with the stream's ID in the world.
 */
#include "tests/fake/FakeTreeStream.h"

#include "core/LastError.h"
#include "stream/GenTLBuffer.h"
#include "tests/fake/FakeBranding.h"

namespace GenTLCore {
namespace Fake {

bool FakeStreamTag::MatchesProbe(const std::string &key, const std::string &value)
{
    return key == StreamKey && value == deviceId;
}

FakeTreeStream::FakeTreeStream(SharedPtr<StreamTag> tag, SharedPtr<FakeWorld> world)
    : GenTLDataStream(std::move(tag)), world(std::move(world))
{
}

SharedPtr<GenTLBuffer> FakeTreeStream::CreateBuffer(void *, size_t, void *, bool)
{
    return {};
}

GC_ERROR FakeTreeStream::ConfigureStreaming()
{
    return Refuse(GC_ERR_NOT_IMPLEMENTED, "StartAcquisition: the tree test stream does not stream");
}

GC_ERROR FakeTreeStream::StartStreaming()
{
    return Refuse(GC_ERR_NOT_IMPLEMENTED, "StartAcquisition: the tree test stream does not stream");
}

uint32_t FakeTreeStream::WaitForFilledBuffer(GenTLBuffer *&buffer)
{
    // Does not block: the caller's pointer is cleared and a non-zero result comes back at once.
    buffer = nullptr;
    return 1;
}

GC_ERROR FakeTreeStream::OnStreamOpen()
{
    world->Record("StreamOpen:" + GetID());
    return GC_ERR_SUCCESS;
}

void FakeTreeStream::OnStreamClose()
{
    world->Record("StreamClose:" + GetID());
}

} // namespace Fake
} // namespace GenTLCore
