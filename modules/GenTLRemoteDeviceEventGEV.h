#pragma once

#include "modules/GenTLRemoteDeviceEvent.h"

namespace GenTLCore {

/// Remote-device event carrying GigE Vision EVENT_CMD and EVENTDATA_CMD packets; maxSize is
/// the largest packet, given with SetMaxSize.
class GenTLRemoteDeviceEventGEV : public GenTLRemoteDeviceEvent
{
public:
    GenTLRemoteDeviceEventGEV();
    ~GenTLRemoteDeviceEventGEV() override;

    size_t GetEventSizeMax() override;
    size_t GetInfoDataSizeMax() override;
    bool ValidatePacket(const void *packet, size_t size, bool single) override;
    bool SplitPacket(const void *packet, size_t size, EventPacketList &out) override;
    uint16_t GetEventID(const void *packet, size_t size) override;
    std::pair<size_t, size_t> GetValueLocation(const void *packet, size_t size) override;
};

} // namespace GenTLCore
