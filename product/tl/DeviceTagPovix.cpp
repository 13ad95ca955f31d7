/*
 * Keeps what is known of one sensor behind a mutex and answers the device queries from it. A
 * record starts as a discovery reply or as a probed address; afterwards UpdateFromTag,
 * ApplyForcedAddress, TakeSensorIdentity and SetHeldHere change it. The process-wide hold counter
 * links two of these: SetHeldHere stamps the record when a hold ends, and UpdateFromTag compares
 * that stamp with the count a discovery noted at its start. The mutex is not recursive, so no
 * method here calls another locking method of the same object while holding it.
 */
#include "product/tl/DeviceTagPovix.h"

#include <atomic>
#include <ostream>

#include "core/BrandingControl.h"
#include "core/Identifiers.h"
#include "core/TLLogMessage.h"
#include "product/tl/AddressText.h"
#include "product/tl/GenTLBrandingPovix.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

// One counter serves all records, so a single number noted by a discovery can be compared with the
// lastHoldEnd of whichever sensor it hears.
std::atomic<uint64_t> holdEnds{0};

} // namespace

// The probe ID is built here from the address as first given, because ApplyForcedAddress may
// change ipAddressText later. Being const, it can be read without the lock.
DeviceTagPovix::DeviceTagPovix(const DeviceRecord &record)
    : probed(record.probed), probeId(record.probed ? "ip_" + record.ipAddressText : std::string()),
      holdEndsAtStart(record.holdEndsAtStart),
      articleNumber(record.articleNumber), serialNumber(record.serialNumber), ipAddressText(record.ipAddressText),
      userString(record.userString), macAddress(record.macAddress), ipAddress(record.ipAddress),
      subnetMask(record.subnetMask), gateway(record.gateway), inSubnet(record.inSubnet), inUse(record.inUse)
{
}

SharedPtr<DeviceTagPovix> DeviceTagPovix::FromProbe(const std::string &ipText)
{
    DeviceRecord record;
    // The text is what the SDK connects to: one with leading zeros could be read as octal there.
    if (!IsCanonicalIpAddress(ipText) || !ParseIpAddress(ipText, record.ipAddress))
        return {};
    record.ipAddressText = ipText;
    record.inSubnet = true;
    record.inUse = false;
    record.probed = true;
    return MakeShared<DeviceTagPovix>(record);
}

DeviceRecord DeviceTagPovix::GetRecord() const
{
    // One lock spans the whole copy, so a forced address cannot leave the new number beside the
    // old text in the result.
    std::lock_guard<std::mutex> lock(mutex);
    DeviceRecord record;
    record.ipAddressText = ipAddressText;
    record.articleNumber = articleNumber;
    record.serialNumber = serialNumber;
    record.userString = userString;
    record.macAddress = macAddress;
    record.ipAddress = ipAddress;
    record.subnetMask = subnetMask;
    record.gateway = gateway;
    record.inSubnet = inSubnet;
    record.inUse = inUse;
    record.probed = probed;
    record.holdEndsAtStart = holdEndsAtStart;
    return record;
}

std::string DeviceTagPovix::GetIpAddressText() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return ipAddressText;
}

std::string DeviceTagPovix::GetUserString() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return userString;
}

void DeviceTagPovix::ApplyForcedAddress(uint32_t newIpAddress, uint32_t newSubnetMask, uint32_t newGateway)
{
    // Formatted before locking, so that the lock covers only the assignments.
    const std::string text = FormatIpAddress(newIpAddress);
    std::lock_guard<std::mutex> lock(mutex);
    ipAddress = newIpAddress;
    ipAddressText = text;
    subnetMask = newSubnetMask;
    gateway = newGateway;
}

bool DeviceTagPovix::TakeSensorIdentity(const std::string &model, const std::string &serial,
                                        const std::string &userName)
{
    // Needs no lock, since probed is const. The device ID does not follow the new texts:
    // GetDeviceID returns probeId for a probe record.
    if (!probed)
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    articleNumber = model;
    serialNumber = serial;
    userString = userName;
    return true;
}

std::string DeviceTagPovix::GetDeviceID()
{
    if (probed)
        return probeId;
    std::lock_guard<std::mutex> lock(mutex);
    return articleNumber + "_" + serialNumber;
}

bool DeviceTagPovix::IsSameDevice(DeviceTag *other)
{
    // A null pointer and a tag of another class both give a null result here, and so count as a
    // different device.
    DeviceTagPovix *tag = dynamic_cast<DeviceTagPovix *>(other);
    if (tag == nullptr || tag->probed != probed)
        return false;
    if (probed)
        return tag->probeId == probeId;
    // One lock at a time: the other record's fields are read under its own.
    const DeviceRecord theirs = tag->GetRecord();
    // Their fields are already a private copy. Two threads comparing the same pair in opposite
    // directions therefore cannot block each other, and a record compared with itself does not
    // lock its mutex twice.
    std::lock_guard<std::mutex> lock(mutex);
    return theirs.articleNumber == articleNumber && theirs.serialNumber == serialNumber;
}

std::string DeviceTagPovix::GetVendor() { return GetBranding()->GetVendorName(); }

std::string DeviceTagPovix::GetModel()
{
    std::lock_guard<std::mutex> lock(mutex);
    return articleNumber;
}

std::string DeviceTagPovix::GetVersion() { return "1.0"; }

std::string DeviceTagPovix::GetSerialNumber()
{
    std::lock_guard<std::mutex> lock(mutex);
    return serialNumber;
}

bool DeviceTagPovix::IsUserIDAvailable() { return true; }

std::string DeviceTagPovix::GetUserID() { return "user ID"; }

std::string DeviceTagPovix::GetManufacturerInfo()
{
    // The record's own fixed text, the product's vendor name whatever branding is installed.
    return GenTLBrandingPovix().GetVendorName();
}

uint32_t DeviceTagPovix::GetTLVersionMajor() { return 0; }

uint32_t DeviceTagPovix::GetTLVersionMinor() { return 0; }

bool DeviceTagPovix::IsUnreachable()
{
    std::lock_guard<std::mutex> lock(mutex);
    return !inSubnet;
}

bool DeviceTagPovix::IsFree()
{
    std::lock_guard<std::mutex> lock(mutex);
    return !inUse;
}

bool DeviceTagPovix::IsIdle() { return IsFree(); }

void DeviceTagPovix::SetHeldHere(bool held)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Only a change from held to not held counts, so a repeated false adds nothing. fetch_add
    // returns the old value: with the count at 4, lastHoldEnd becomes 5.
    if (heldHere && !held)
        lastHoldEnd = holdEnds.fetch_add(1) + 1;
    heldHere = held;
}

uint64_t DeviceTagPovix::HoldEndCount() { return holdEnds.load(); }

void DeviceTagPovix::UpdateFromTag(DeviceTag *other)
{
    DeviceTagPovix *tag = dynamic_cast<DeviceTagPovix *>(other);
    if (tag == nullptr || tag == this)
        return;
    const DeviceRecord newer = tag->GetRecord();
    std::lock_guard<std::mutex> lock(mutex);
    if (newer.ipAddressText != ipAddressText) {
        TL_LOG("Locdev", LogLevelDebug) << articleNumber << "_" << serialNumber << " has new ip "
                                        << newer.ipAddressText << " instead of  " << ipAddressText << std::endl;
    }
    ipAddressText = newer.ipAddressText;
    inSubnet = newer.inSubnet;
    // A discovery that began before the latest hold ended may have heard this process's own
    // hold; the next one tells.
    const bool mayBeOwnHold = heldHere || newer.holdEndsAtStart < lastHoldEnd;
    // With lastHoldEnd at 5, a discovery that noted 4 is not believed, while one that noted 5
    // began after the hold and is. Before a first hold lastHoldEnd is 0, and no count is below
    // that.
    inUse = newer.inUse && !mayBeOwnHold;
    if (!newer.probed)
        userString = newer.userString;
    if (inSubnet) {
        TL_LOG("Locdev", LogLevelDebug) << ipAddressText << (inUse ? ": device in use" : ": device NOT InUse")
                                        << std::endl;
    }
}

bool DeviceTagPovix::MatchesProbe(const std::string &key, const std::string &value)
{
    if (ToLowerCopy(key) != "ip")
        return false;
    // Compared with the current address, not with probeId: after a forced address, a probe record
    // matches the new address although its ID still shows the old one.
    std::lock_guard<std::mutex> lock(mutex);
    return value == ipAddressText;
}

} // namespace PovixTL
} // namespace GenTLCore
