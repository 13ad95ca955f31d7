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
    bool probed = false;         // made by a direct probe: the sensor tells its identity once connected
    /// The process's count of hold ends (DeviceTagPovix::HoldEndCount) as the discovery that
    /// heard the reply began. Says whether the sensor may have answered while this process
    /// held it: see UpdateFromTag.
    uint64_t holdEndsAtStart = 0;
};

/**
 * \brief The discovery record of one sensor, shared by the interface's device entry and the
 * sensor's local device.
 *
 * The device ID of a discovered sensor is the article number and the serial number joined
 * by "_". A rediscovery of the same sensor (same article number and serial) refreshes the
 * address text, the reachability, the use state and the user string; the numbers stay those
 * of the first discovery until a DeviceForceIP replaces them.
 *
 * A record made by a direct probe knows only the address it was probed at: its device ID is
 * "ip_" and that address, for its whole life, and it stands for the same device as another
 * probe of that address only (never for a discovered record, whose ID stays as discovery
 * made it). Model, serial and user-defined name are empty until the open has read them from
 * the sensor (TakeSensorIdentity).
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
     * in use, no texts yet, device ID "ip_" and the address, MAC, netmask and gateway 0.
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

    /**
     * \brief This process holds the sensor (its local device is connected) or no longer does.
     *
     * While this process holds it, the sensor tells every discovery that a host holds it:
     * that host is this one, so a rediscovery then leaves the record free (the device would
     * otherwise be BUSY, and its next open refused, after its own close). So does a discovery
     * that began before the hold ended and is filed after: its replies may have been sent
     * while the sensor was held here. Ending a hold counts it (HoldEndCount) and changes
     * nothing else: the next discovery begun after it tells whether another host took the
     * sensor. The hold ends once the connection is closed, not as the close begins.
     */
    void SetHeldHere(bool held);
    /// How many holds of this process's records have ended so far; a discovery notes it as it
    /// begins (DeviceRecord::holdEndsAtStart).
    static uint64_t HoldEndCount();

    /// Made by a direct probe.
    bool IsProbed() const { return probed; }
    /**
     * \brief What the connected sensor says it is: its model (order number), serial number
     * and user-defined name become the record's.
     * \return false, changing nothing, for a discovered record: its identity is the
     *         discovery's, and its device ID was made from it.
     */
    bool TakeSensorIdentity(const std::string &model, const std::string &serial, const std::string &userName);

    /// Article number and serial joined by "_"; "ip_" and the probed address for a probe.
    std::string GetDeviceID() override;
    /// Discovered records: article number and serial as two fields (12/345 and 123/45 are
    /// different sensors). Probe records: the same probed address. A probe record never
    /// stands for a discovered one.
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
    /// Takes address text, reachability, use state and user string of a newer record; a
    /// probe knows no user string, so a probe record keeps the one its sensor told. While
    /// this process holds the sensor (SetHeldHere), and from a discovery that began before
    /// the latest hold ended, "in use" may be this process's own hold and is not taken.
    void UpdateFromTag(DeviceTag *other) override;
    /// Key "ip" in any case, and the value equal to the address text byte for byte.
    bool MatchesProbe(const std::string &key, const std::string &value) override;

private:
    const bool probed;
    const std::string probeId;    // "ip_" and the probed address; empty for a discovered record
    const uint64_t holdEndsAtStart;   // of the discovery that made the record

    mutable std::mutex mutex;     // guards the rest
    // Identify a discovered sensor and never change; a probe record learns them on open.
    std::string articleNumber;
    std::string serialNumber;
    std::string ipAddressText;
    std::string userString;
    uint64_t macAddress;
    uint32_t ipAddress;
    uint32_t subnetMask;
    uint32_t gateway;
    bool inSubnet;
    bool inUse;
    bool heldHere = false;        // this process's local device is connected to the sensor
    uint64_t lastHoldEnd = 0;     // HoldEndCount just after this record's latest hold ended
};

} // namespace PovixTL
} // namespace GenTLCore
