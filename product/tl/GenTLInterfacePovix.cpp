/*
 * Turns KOVA discovery replies, or one probed address, into DeviceTagPovix records, builds local
 * devices on those records, and serves the network registers of the selected device. The current
 * address, mask and gateway are read from the device's record, the force values from the device
 * itself. Writing a force value only stores it; writing RegDeviceForceIP sends all three to the
 * sensor, so a consumer sets the values first and triggers last.
 */
#include "product/tl/GenTLInterfacePovix.h"

#include <map>
#include <new>
#include <ostream>
#include <unordered_map>

#include "core/Identifiers.h"
#include "core/LastError.h"
#include "core/TLLogMessage.h"
#include "product/tl/AddressText.h"
#include "product/tl/GenTLLocalDevicePovix.h"
#include "product/tl/KovaDiscovery.h"
#include "product/tl/KovaReply.h"
#include "product/tl/LogText.h"
#include "product/tl/ProductModuleRegisters.h"

namespace GenTLCore {
namespace PovixTL {

// Copies field by field, so a field added to KovaDevice reaches the record only when it is added
// here too. holdEndsAtStart is not part of a reply; EnumerateDevices() fills it in afterwards.
DeviceRecord RecordFromKova(const KovaDevice &device)
{
    DeviceRecord record;
    record.ipAddressText = device.ipAddressText;
    record.articleNumber = device.articleNumber;
    record.serialNumber = device.serialNumber;
    record.userString = device.userString;
    record.macAddress = device.macAddress;
    record.ipAddress = device.ipAddress;
    record.subnetMask = device.subnetMask;
    record.gateway = device.gateway;
    record.inSubnet = device.inSubnet;
    record.inUse = device.inUse;
    return record;
}

GenTLInterfacePovix::GenTLInterfacePovix(SharedPtr<InterfaceTagPovix> tag, SensorSdk &sdkRef, SensorClock &clockRef)
    : GenTLInterface(tag.StaticCast<InterfaceTag>()), sdk(sdkRef), clock(clockRef)
{
}

bool GenTLInterfacePovix::PrepareTLFeaturePersistence() { return true; }
bool GenTLInterfacePovix::EndTLFeaturePersistence() { return true; }
bool GenTLInterfacePovix::PrepareTLRegisterStreaming() { return true; }
bool GenTLInterfacePovix::EndTLRegisterStreaming() { return true; }

GC_ERROR GenTLInterfacePovix::EnumerateDevices(std::vector<SharedPtr<DeviceTag>> &candidates, uint64_t)
{
    // Results of an earlier search must not linger in the list. The time-out argument is unused;
    // the wait is whatever DiscoverDevices() takes.
    candidates.clear();
    // Before the first request: a sensor this process holds until later answers it as held.
    const uint64_t holdEndsAtStart = DeviceTagPovix::HoldEndCount();
    KovaDiscovery discovery;
    const std::unordered_map<std::string, std::string> replies = discovery.DiscoverDevices();
    // In address order, so the device list does not depend on the order replies came in.
    const std::map<std::string, std::string> ordered(replies.begin(), replies.end());
    // The keys compare as text, not as numbers: an address ending in ".10" comes before one ending
    // in ".9". The order is stable from search to search, but not numeric.
    for (const auto &entry : ordered) {
        // A fresh object for each reply, so values read from a refused reply cannot carry over
        // into the next record.
        KovaDevice device;
        // A reply that fails a filter or carries a malformed value is skipped (and logged
        // by the reader); nothing of it reaches the consumer.
        if (ReadKovaReply(entry.second, discovery.HostInterfaces(), device) != KovaReplyVerdict::Accepted)
            continue;
        DeviceRecord record = RecordFromKova(device);
        // All records of one search get the same count, the one taken before the request went out,
        // not the count at the time each record is built.
        record.holdEndsAtStart = holdEndsAtStart;
        candidates.push_back(MakeShared<DeviceTagPovix>(record));
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLInterfacePovix::ProbeSpecificDevice(const std::string &key, const std::string &value,
                                                  SharedPtr<DeviceTag> &found)
{
    // The key is folded to lower case, so "IP" and "Ip" match as well; the value is passed on as
    // given. The output is assigned only on success, so a refusal leaves the caller's pointer as
    // it was.
    if (ToLowerCopy(key) != "ip")
        return Refuse(GC_ERR_INVALID_PARAMETER, "Unsupported probe key: " + key);
    SharedPtr<DeviceTagPovix> record = DeviceTagPovix::FromProbe(value);
    if (!record)
        return Refuse(GC_ERR_INVALID_PARAMETER, "Invalid probe value for ip: " + PrintableText(value));
    found = record.StaticCast<DeviceTag>();
    TL_LOG("Interface", LogLevelDebug) << "ProbeSpecificDevice: created direct-probe device for IP " << value
                                       << std::endl;
    return GC_ERR_SUCCESS;
}

SharedPtr<GenTLLocalDevice> GenTLInterfacePovix::CreateLocalDevice(SharedPtr<DeviceTag> candidate)
{
    SharedPtr<DeviceTagPovix> record = candidate.DynamicCast<DeviceTagPovix>();
    if (!record)
        return {};
    // The tag is shared, not copied: what the device later changes in its record, such as a forced
    // address or a learned identity, is seen by every other holder of the same tag.
    return MakeShared<GenTLLocalDevicePovix>(std::move(record), sdk, clock);
}

// ---- registers 12001-12008 ----

void GenTLInterfacePovix::AddTLRegisters()
{
    // Registered one at a time because each descriptor sits inside a larger ProductRegister; the
    // descriptors are not one contiguous array that could be passed with a count.
    for (const ProductRegister &r : kInterfaceProductRegisters)
        AddRegisters(&r.descriptor, 1);
}

GenTLLocalDevicePovix *GenTLInterfacePovix::SelectedPovixDevice()
{
    // The cast gives null both when no device is selected and when the selected one is of another
    // class. Callers then return GC_ERR_ERROR without Refuse(), which keeps the "Invalid Device"
    // text set here. The pointer is borrowed, not owned.
    GenTLLocalDevicePovix *device = dynamic_cast<GenTLLocalDevicePovix *>(GetSelectedDevice());
    if (device == nullptr)
        SetLastError(GC_ERR_ERROR, "Invalid Device");
    return device;
}

GC_ERROR GenTLInterfacePovix::ReadCustomStringRegister(uint32_t, std::string &)
{
    return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the interface custom string register to be read");
}

GC_ERROR GenTLInterfacePovix::ReadCustomUInt64Register(uint32_t id, uint64_t &value)
{
    // The MAC address is the one 64-bit register here, as its 48 bits do not fit the 32-bit path.
    // The ID is checked before the selection, so an unknown register is reported as such even with
    // no device selected.
    if (id != RegDeviceMACAddress)
        return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the interface custom uint32 register to be read");
    GenTLLocalDevicePovix *device = SelectedPovixDevice();
    if (device == nullptr)
        return GC_ERR_ERROR;
    value = device->GetTagPovix()->GetRecord().macAddress;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLInterfacePovix::ReadCustomUInt32Register(uint32_t id, uint32_t &value)
{
    // This first switch only validates the ID, ahead of the device lookup. The second one relies
    // on it, so an ID added here needs its own case there too.
    switch (id) {
    case RegDeviceIPAddress:
    case RegDeviceSubnetMask:
    case RegDeviceGateway:
    case RegDeviceForceIPAddress:
    case RegDeviceForceSubnetMask:
    case RegDeviceForceGateway:
        break;
    default:
        return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the interface custom uint32 register to be read");
    }
    GenTLLocalDevicePovix *device = SelectedPovixDevice();
    if (device == nullptr)
        return GC_ERR_ERROR;
    const DeviceRecord record = device->GetTagPovix()->GetRecord();
    switch (id) {
    case RegDeviceIPAddress: value = record.ipAddress; break;
    case RegDeviceSubnetMask: value = record.subnetMask; break;
    case RegDeviceGateway: value = record.gateway; break;
    case RegDeviceForceIPAddress: value = device->GetForceIpAddress(); break;
    case RegDeviceForceSubnetMask: value = device->GetForceSubnetMask(); break;
    // Only RegDeviceForceGateway can get here; a new ID without a case of its own would silently
    // read the force gateway.
    default: value = device->GetForceGateway(); break;
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLInterfacePovix::WriteCustomUInt32Register(uint32_t id, uint32_t value)
{
    switch (id) {
    case RegDeviceForceIP:
    case RegDeviceForceIPAddress:
    case RegDeviceForceSubnetMask:
    case RegDeviceForceGateway:
        break;
    default:
        return Refuse(GC_ERR_ERROR,
                      "Internal error: cannot identify the interface custom uint32 register to be written");
    }
    // A command register: the written value is ignored, so writing 0 sends the setting just as 1
    // does.
    if (id == RegDeviceForceIP)
        return ForceIp();
    GenTLLocalDevicePovix *device = SelectedPovixDevice();
    if (device == nullptr)
        return GC_ERR_ERROR;
    if (id == RegDeviceForceIPAddress)
        device->SetForceIpAddress(value);
    else if (id == RegDeviceForceSubnetMask)
        device->SetForceSubnetMask(value);
    else
        device->SetForceGateway(value);
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLInterfacePovix::ForceIp()
{
    GenTLLocalDevicePovix *device = SelectedPovixDevice();
    if (device == nullptr)
        return GC_ERR_ERROR;
    // The sensor is named to KOVA by its MAC address, so its present IP address plays no part. The
    // force values start as the recorded settings, so a consumer that wrote only a new IP address
    // sends the old mask and gateway along with it.
    const std::string mac = FormatMacAddress(device->GetTagPovix()->GetRecord().macAddress);
    const std::string ip = FormatIpAddress(device->GetForceIpAddress());
    const std::string netmask = FormatIpAddress(device->GetForceSubnetMask());
    const std::string gateway = FormatIpAddress(device->GetForceGateway());
    KovaDiscovery kova;
    // On failure the record keeps the old address, and the force values stay set, so the command
    // can be repeated.
    if (!kova.SetNetworkConfig(mac, ip, netmask, gateway))
        return Refuse(GC_ERR_ERROR, "Setting Network Config failed");
    device->ApplyForcedAddress();
    TL_LOG("Interface", LogLevelDebug) << "DeviceForceIP: " << mac << " now at " << ip << std::endl;
    return GC_ERR_SUCCESS;
}

} // namespace PovixTL
} // namespace GenTLCore
