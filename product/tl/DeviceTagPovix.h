#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/SharedPtr.h"
#include "modules/DeviceTag.h"

namespace GenTLCore {
namespace PovixTL {

/// What a discovery reply (or a direct probe) says about one sensor.
struct DeviceRecord
{
    std::string ipAddressText;   // IPADDR as dotted text: where the SDK connects
    std::string articleNumber;   // ARTICLENUMBER, the model
    std::string serialNumber;    // SERIAL
    std::string userString;      // USERSTRING, the user-defined name
    uint64_t macAddress = 0;     // ETHADDR, first field in bits 40-47
    uint32_t ipAddress = 0;      // IPADDR, first field in the most significant byte
    uint32_t subnetMask = 0;     // NETMASK, same order
    uint32_t gateway = 0;        // GATEWAYIP, same order
    bool inSubnet = false;       // in a subnet of a host interface; false: NOACCESS
    bool inUse = false;          // another host holds the sensor; true: BUSY
};

/**
 * \brief The discovery record of one sensor, shared by the interface's device entry and the
 * sensor's local device.
 *
 * The device ID is the article number and the serial number joined by "_". A rediscovery
 * of the same sensor (same article number and serial) refreshes the address text, the
 * reachability, the use state and the user string; the numbers stay those of the first
 * discovery until a DeviceForceIP replaces them.
 *
 * \context Any thread: the values that change after construction (rediscovery, forced
 * address) are guarded by the record's own lock, so readers always see one whole record.
 */
class DeviceTagPovix : public DeviceTag
{
public:
    explicit DeviceTagPovix(const DeviceRecord &record);

    /**
     * \brief The record of a direct probe by address: the address text and its number, not
     * in use, no texts (so its device ID is "_"), MAC, netmask and gateway 0.
     *
     * A probed address counts as reachable: the consumer named it, and whether a sensor
     * answers there is for the connection to tell. An empty result: \a ipText is not a
     * dotted IPv4 address in the form FormatIpAddress gives.
     */
    static SharedPtr<DeviceTagPovix> FromProbe(const std::string &ipText);

    /// A copy of the whole record.
    DeviceRecord GetRecord() const;
    std::string GetIpAddressText() const;
    std::string GetUserString() const;

    /// After a confirmed DeviceForceIP: the address (and its text), netmask and gateway.
    void ApplyForcedAddress(uint32_t ipAddress, uint32_t subnetMask, uint32_t gateway);

    std::string GetDeviceID() override;
    /// Article number and serial as two fields: 12/345 and 123/45 are different sensors.
    bool IsSameDevice(DeviceTag *other) override;
    std::string GetVendor() override;
    std::string GetModel() override;
    std::string GetVersion() override;
    std::string GetSerialNumber() override;
    bool IsUserIDAvailable() override;
    std::string GetUserID() override;
    std::string GetManufacturerInfo() override;
    uint32_t GetTLVersionMajor() override;
    uint32_t GetTLVersionMinor() override;
    bool IsUnreachable() override;
    bool IsFree() override;
    bool IsIdle() override;
    /// Takes address text, reachability, use state and user string of a newer record.
    void UpdateFromTag(DeviceTag *other) override;
    /// Key "ip" in any case, and the value equal to the address text byte for byte.
    bool MatchesProbe(const std::string &key, const std::string &value) override;

private:
    // Never change: they identify the sensor.
    const std::string articleNumber;
    const std::string serialNumber;

    mutable std::mutex mutex;     // guards the rest
    std::string ipAddressText;
    std::string userString;
    uint64_t macAddress;
    uint32_t ipAddress;
    uint32_t subnetMask;
    uint32_t gateway;
    bool inSubnet;
    bool inUse;
};

} // namespace PovixTL
} // namespace GenTLCore
