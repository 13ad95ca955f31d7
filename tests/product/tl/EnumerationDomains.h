#pragma once

// Every value each enumeration's register can hold, as the registers' owners give them:
// a value without an entry makes every read of the feature fail in a consumer.

#include <cstdint>
#include <vector>

namespace GenTLCore {
namespace Testing {

struct EnumerationDomain {
    const char *enumeration;
    const char *registerNode;  ///< the register the enumeration reads
    std::vector<int64_t> values;
};

// The module descriptions' enumerations on registers of the framework and the product.
inline const std::vector<EnumerationDomain> &InterfaceEnumerationDomains()
{
    static const std::vector<EnumerationDomain> domains = {
        {"DeviceAccessStatus", "DeviceAccessStatus_Val", {0, 1, 2, 3, 4, 5, 6}},
    };
    return domains;
}

inline const std::vector<EnumerationDomain> &LocalDeviceEnumerationDomains()
{
    // An open device reads 5 or 6, a closed one 0; the connection flag and the
    // notification switch read 0 or 1.
    static const std::vector<EnumerationDomain> domains = {
        {"DeviceAccessStatus", "DeviceAccessStatus_Val", {0, 5, 6}},
        {"EventNotification", "EventNotification_Val", {0, 1}},
        {"DeviceConnectionStatus", "ConnectionStatus_Val", {0, 1}},
    };
    return domains;
}

inline const std::vector<EnumerationDomain> &DataStreamEnumerationDomains()
{
    static const std::vector<EnumerationDomain> domains = {
        {"StreamBufferHandlingMode", "StreamBufferHandlingMode_Val", {0, 1, 2}},
    };
    return domains;
}

// The remote device's enumerations on registers: what the scan configuration and the
// sensor control keep for each (selectors within their range, the sensor's codes).
inline const std::vector<EnumerationDomain> &RemoteDeviceEnumerationDomains()
{
    static const std::vector<EnumerationDomain> domains = {
        {"GenDCStreamingMode", "GenDCStreamingMode_Val", {0, 1}},
        {"GenDCStreamingStatus", "GenDCStreamingMode_Val", {0, 1}},
        {"RegionSelector", "RegionSelector_Val", {0, 1}},
        {"RegionMode", "RegionMode_Val", {0, 1}},
        {"ComponentSelector", "ComponentSelector_Val", {0, 1}},
        {"PixelFormat", "PixelFormat_Val", {0x01080001, 0x01100003, 0x026000C0, 0x023000B9, 0x01100007}},
        {"AcquisitionMode", "AcquisitionMode_Val", {1}},
        {"TriggerSelector", "TriggerSelector_Val", {0, 1, 2}},
        {"TriggerMode", "TriggerMode_Val", {0, 1}},
        {"TriggerSource", "TriggerSource_Val", {1, 2, 3, 4, 5, 6, 7}},
        {"LineSelector", "LineSelector_Val", {0, 1, 2, 3}},
        {"LineMode", "LineMode_Val", {0, 1}},
        {"LineSource", "LineSource_Val", {0, 1}},
        {"OutputFunction", "OutputFunction_Val", {0, 1, 2}},
        {"EncoderSelector", "EncoderSelector_Val", {0, 1}},
        {"EncoderSourceA", "EncoderSourceA_Val", {0, 1}},
        {"EncoderSourceB", "EncoderSourceB_Val", {0, 1}},
        {"EncoderOutputMode", "EncoderOutputMode_Val", {0, 1, 2, 3, 4}},
        {"EncoderResetSource", "EncoderResetSource_Val", {0, 1, 2, 3, 4}},
        {"EncoderResetActivation", "EncoderResetActivation_Val", {0, 1, 2}},
        {"SignalEnable", "SignalEnable_Val", {1, 2, 3}},
        {"SignalSelection", "SignalSelection_Val", {0, 1, 2, 3}},
        {"ChunkComponentSelector", "ChunkComponentSelector_Val", {0, 1}},
        {"ChunkScan3dOutputMode", "ChunkScan3dOutputMode_Val", {1}},
        {"ChunkScan3dCoordinateSelector", "Scan3dCoordinateSelector_Val", {0, 1, 2}},
        {"Scan3dCoordinateSelector", "Scan3dCoordinateSelector_Val", {0, 1, 2}},
        {"Scan3dCoordinateSource", "Scan3dCoordinateSource_Val", {0, 1, 2}},
    };
    return domains;
}

} // namespace Testing
} // namespace GenTLCore
