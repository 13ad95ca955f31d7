/*
 * Supplies the GigE Vision rules that the base event class calls while firing and decoding
 * packets. Validation, splitting and ID lookup go to the shared GEV packet helpers, while the
 * value is taken to be whatever follows the fixed header. The size limit held by the base class
 * drives both validation and the reported maximum sizes.
 */
#include "modules/GenTLRemoteDeviceEventGEV.h"

namespace GenTLCore {

namespace {

// Header bytes in front of EVENT_DATA_VALUE.
constexpr uint64_t kValueOffset = kGevHeaderBytes;

} // namespace

GenTLRemoteDeviceEventGEV::GenTLRemoteDeviceEventGEV() = default;

GenTLRemoteDeviceEventGEV::~GenTLRemoteDeviceEventGEV() = default;

size_t GenTLRemoteDeviceEventGEV::GetEventSizeMax()
{
    return GetMaxSize();
}

size_t GenTLRemoteDeviceEventGEV::GetInfoDataSizeMax()
{
    const uint64_t max = GetMaxSize();
    // The values are unsigned, so a limit below the header size, such as the initial 0, would wrap
    // to a huge number without this test.
    return max < kValueOffset ? 0 : max - kValueOffset;
}

bool GenTLRemoteDeviceEventGEV::ValidatePacket(const void *packet, size_t size, bool single)
{
    return IsValidGevEventPacket(packet, size, GetMaxSize(), single);
}

bool GenTLRemoteDeviceEventGEV::SplitPacket(const void *packet, size_t size, EventPacketList &out)
{
    return SplitGevEventPacket(packet, size, out);
}

uint16_t GenTLRemoteDeviceEventGEV::GetEventID(const void *packet, size_t size)
{
    return GevEventId(packet, size);
}

std::pair<size_t, size_t> GenTLRemoteDeviceEventGEV::GetValueLocation(const void *, size_t size)
{
    // A short packet yields its own end and length 0, which keeps the resulting pointer inside the
    // buffer.
    return size < kValueOffset ? std::pair<size_t, size_t>(size, 0)
                               : std::pair<size_t, size_t>(kValueOffset, size - kValueOffset);
}

} // namespace GenTLCore
