#pragma once

#include "modules/GenTLRemoteDeviceEvent.h"

namespace GenTLCore {

/// Remote-device event carrying USB3 Vision event packets; maxSize is the largest packet,
/// given with SetMaxSize.
class GenTLRemoteDeviceEventU3V : public GenTLRemoteDeviceEvent
{
public:
    GenTLRemoteDeviceEventU3V();
    ~GenTLRemoteDeviceEventU3V() override;

    size_t GetEventSizeMax() override;
    size_t GetInfoDataSizeMax() override;
    bool ValidatePacket(const void *packet, size_t size, bool single) override;
    bool SplitPacket(const void *packet, size_t size, EventPacketList &out) override;
    uint16_t GetEventID(const void *packet, size_t size) override;
    std::pair<size_t, size_t> GetValueLocation(const void *packet, size_t size) override;
};

} // namespace GenTLCore
