#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SharedPtr.h"
#include "modules/GenTLInterface.h"
#include "product/device/SensorSdk.h"
#include "product/tl/DeviceTagPovix.h"
#include "product/tl/InterfaceTagPovix.h"

namespace GenTLCore {
namespace PovixTL {

class GenTLLocalDevicePovix;
struct KovaDevice;

/// The device record of an accepted discovery reply.
DeviceRecord RecordFromKova(const KovaDevice &device);

/**
 * \brief The product's one interface: finds the sensors on every host network with a KOVA
 * discovery, opens one directly by the probe "#ip#<address>", makes a GenTLLocalDevicePovix
 * per sensor, and serves the selected sensor's network settings (registers 12001-12008),
 * whose DeviceForceIP sends a KOVA network setting.
 *
 * \context Every hook runs on a consumer thread under this interface's module lock (the
 * framework's); a discovery and a DeviceForceIP block that thread for the KOVA reply window.
 */
class GenTLInterfacePovix : public GenTLInterface
{
public:
    /// \param sdk, clock Handed to every local device made here; both must outlive them.
    explicit GenTLInterfacePovix(SharedPtr<InterfaceTagPovix> tag, SensorSdk &sdk = SystemSensorSdk(),
                                 SensorClock &clock = SystemSensorClock());

    /// No TL features to prepare or end: true.
    bool PrepareTLFeaturePersistence() override;
    bool EndTLFeaturePersistence() override;
    bool PrepareTLRegisterStreaming() override;
    bool EndTLRegisterStreaming() override;

    /// One record per accepted discovery reply; 0, also when nothing answered.
    GC_ERROR EnumerateDevices(std::vector<SharedPtr<DeviceTag>> &candidates, uint64_t timeoutMs) override;
    /**
     * \brief The probe "ip" (any case): a record for the address given.
     * \return 0; -1009 "Unsupported probe key: <key>" for any other key, and
     *         "Invalid probe value for ip: <value>" for a value that is not a dotted address
     */
    GC_ERROR ProbeSpecificDevice(const std::string &key, const std::string &value,
                                 SharedPtr<DeviceTag> &found) override;
    /// A GenTLLocalDevicePovix on the record; empty for a record that is not the product's.
    SharedPtr<GenTLLocalDevice> CreateLocalDevice(SharedPtr<DeviceTag> candidate) override;

    void AddTLRegisters() override;
    GC_ERROR ReadCustomStringRegister(uint32_t id, std::string &value) override;
    GC_ERROR ReadCustomUInt64Register(uint32_t id, uint64_t &value) override;
    GC_ERROR ReadCustomUInt32Register(uint32_t id, uint32_t &value) override;
    GC_ERROR WriteCustomUInt32Register(uint32_t id, uint32_t value) override;

private:
    /// The selected device as the product's, or null (then the last error says "Invalid Device").
    GenTLLocalDevicePovix *SelectedPovixDevice();
    /// DeviceForceIP: sends the selected device's force values; on confirmation its record
    /// takes them.
    GC_ERROR ForceIp();

    SensorSdk &sdk;
    SensorClock &clock;
};

} // namespace PovixTL
} // namespace GenTLCore
