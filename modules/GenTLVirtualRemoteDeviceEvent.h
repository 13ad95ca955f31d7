#pragma once

#include "modules/GenTLRemoteDeviceEvent.h"

namespace GenTLCore {

/**
 * \brief Remote-device event carrying the framework's own packets (magic 0x76696B79, a
 * 16-bit event ID widened to 32 bits, the payload); maxSize is the largest payload.
 *
 * Products without a device message channel of their own build their packets with
 * BuildVirtualEventPacket and derive their remote-device event from this class.
 */
class GenTLVirtualRemoteDeviceEvent : public GenTLRemoteDeviceEvent
{
public:
    explicit GenTLVirtualRemoteDeviceEvent(size_t maxPayloadBytes);
    ~GenTLVirtualRemoteDeviceEvent() override;

    size_t GetEventSizeMax() override;
    size_t GetInfoDataSizeMax() override;
    bool ValidatePacket(const void *packet, size_t size, bool single) override;
    bool SplitPacket(const void *packet, size_t size, EventPacketList &out) override;
    uint16_t GetEventID(const void *packet, size_t size) override;
    std::pair<size_t, size_t> GetValueLocation(const void *packet, size_t size) override;
};

} // namespace GenTLCore
