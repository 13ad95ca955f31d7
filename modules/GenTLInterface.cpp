/*
 * Represents one interface: it finds devices, opens them by ID and exposes both itself and the
 * selected device through a register map. Explicit updates, device opens and the update register
 * all end in RunDeviceDiscovery, which collects device tags from the product's hooks and merges
 * them into the shared device list. The info calls and the device registers answer from that list.
 * Entry points that touch the list take the module lock themselves, while the discovery helpers
 * and register handlers rely on their caller for it.
 */
#include "modules/GenTLInterface.h"

#include <algorithm>
#include <ostream>

#include "core/BrandingControl.h"
#include "core/CopyInfoValue.h"
#include "core/Identifiers.h"
#include "core/LastError.h"
#include "core/ScopedLock.h"
#include "core/TLLogMessage.h"

namespace GenTLCore {

namespace {

// These ids tie the register table to the switches in the read and write handlers below. A new
// table entry also needs a case in the handler for its type and access, or the access ends in that
// handler's internal error.
enum InterfaceRegister : uint32_t {
    RegInterfaceID = 2001,
    RegInterfaceDisplayName = 2002,
    RegTLVersionsAvailable = 2003,
    RegInterfaceTLVersionMajor = 2004,
    RegInterfaceTLVersionMinor = 2005,
    RegDeviceUpdateList = 2006,
    RegNrDevices = 2007,
    RegDeviceSelector = 2008,
    RegDeviceAccessStatus = 2009,
    RegDeviceID = 2010,
    RegDeviceVendorName = 2011,
    RegDeviceModelName = 2012,
    RegDeviceSerialNumber = 2013,
    RegDeviceUserID = 2014,
    RegDeviceUserIDAvail = 2015,
    RegDeviceTLVersionMajor = 2016,
    RegDeviceTLVersionMinor = 2017,
    RegMagicReadZero = 2018,
    RegPersistenceStart = 2019,
    RegPersistenceEnd = 2020,
    RegStreamingStart = 2021,
    RegStreamingEnd = 2022,
    RegInterfaceXml = 2023,
};

// Each row gives id, type, address, length and access. Neighbouring registers within a block
// touch: the device ID at 0x10000010 is 128 bytes long, so the vendor name starts at 0x10000090.
// Lengthening one register therefore means moving those after it. The XML register is not listed
// because BuildRegisterMap adds it from the branding's text.
const RegisterDescriptor InterfaceRegisterTable[] = {
    {RegInterfaceID, RegTypeString, 0x0, 128, RegAccessRO, 0},
    {RegInterfaceDisplayName, RegTypeString, 0x80, 128, RegAccessRO, 0},
    {RegTLVersionsAvailable, RegTypeUInt32, 0x100, 4, RegAccessRO, 0},
    {RegInterfaceTLVersionMajor, RegTypeUInt32, 0x104, 4, RegAccessRO, 0},
    {RegInterfaceTLVersionMinor, RegTypeUInt32, 0x108, 4, RegAccessRO, 0},
    {RegDeviceUpdateList, RegTypeUInt32, 0x10000000, 4, RegAccessWO, 0},
    {RegNrDevices, RegTypeUInt32, 0x10000004, 4, RegAccessRO, 0},
    {RegDeviceSelector, RegTypeUInt32, 0x10000008, 4, RegAccessRW, 0},
    {RegDeviceAccessStatus, RegTypeUInt32, 0x1000000C, 4, RegAccessRO, 0},
    {RegDeviceID, RegTypeString, 0x10000010, 128, RegAccessRO, 0},
    {RegDeviceVendorName, RegTypeString, 0x10000090, 64, RegAccessRO, 0},
    {RegDeviceModelName, RegTypeString, 0x100000D0, 64, RegAccessRO, 0},
    {RegDeviceSerialNumber, RegTypeString, 0x10000110, 64, RegAccessRO, 0},
    {RegDeviceUserID, RegTypeString, 0x10000150, 64, RegAccessRO, 0},
    {RegDeviceUserIDAvail, RegTypeUInt32, 0x10000190, 4, RegAccessRO, 0},
    {RegDeviceTLVersionMajor, RegTypeUInt32, 0x10000194, 4, RegAccessRO, 0},
    {RegDeviceTLVersionMinor, RegTypeUInt32, 0x10000198, 4, RegAccessRO, 0},
    {RegMagicReadZero, RegTypeUInt32, 0x0F000000, 4, RegAccessRO, 0},
    {RegPersistenceStart, RegTypeUInt32, 0x0E000000, 4, RegAccessWO, 0},
    {RegPersistenceEnd, RegTypeUInt32, 0x0E000004, 4, RegAccessWO, 0},
    {RegStreamingStart, RegTypeUInt32, 0x0E000008, 4, RegAccessWO, 0},
    {RegStreamingEnd, RegTypeUInt32, 0x0E00000C, 4, RegAccessWO, 0},
};

KeptBrandingList interfaceProbeKeys;
KeptBrandingList directDeviceProbeKeys;

const std::vector<std::string> &InterfaceProbeKeys()
{
    return interfaceProbeKeys.Get([] { return GetBranding()->GetInterfaceProbeKeys(); });
}

const std::vector<std::string> &DirectDeviceProbeKeys()
{
    return directDeviceProbeKeys.Get([] { return GetBranding()->GetDeviceProbeKeys(true); });
}

const ChildList<GenTLLocalDevice>::DiscoveryWords DeviceDiscoveryWords = {
    "device", "A device could not be added to the list due to missing identity (unique string).",
    "RunDeviceDiscovery"};

bool Contains(const std::vector<std::string> &list, const std::string &text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

} // namespace

GenTLInterface::GenTLInterface(SharedPtr<InterfaceTag> interfaceTag) : tag(std::move(interfaceTag))
{
    // Without a tag there is no identity to build an ID from. The object still exists, but is
    // marked lost and keeps an empty ID.
    if (tag) {
        interfaceId = MakeInterfaceId(tag->GetID());
        return;
    }
    TL_LOG("Assert", LogLevelInfo) << "Interface not fully constructed due to an internal error." << std::endl;
    MarkLost();
}

GenTLInterface::~GenTLInterface()
{
    devices.Clear();
}

std::string GenTLInterface::GetID()
{
    return interfaceId;
}

GC_ERROR GenTLInterface::OnOpen()
{
    ScopedLock lock(GetModuleMutex());
    return OpenInterface();
}

GC_ERROR GenTLInterface::OnClose()
{
    ScopedLock lock(GetModuleMutex());
    // The list lets go of its devices before the hook runs, while the interface underneath them is
    // still open.
    devices.Clear();
    CloseInterface();
    return GC_ERR_SUCCESS;
}

void GenTLInterface::Init()
{
    // The events are marked ready last, once the registers, the XML location and the event objects
    // are in place.
    BuildRegisterMap();
    const GenTLBranding *branding = GetBranding();
    SetPortURLs({MakeLocalXmlPortURLInfo(branding->GetInterfaceXmlFileName(), branding->GetInterfaceXml(),
                                         branding->GetInterfaceXmlSha1())});
    // An error event is made in every case; a module event only if the GetModuleEventMaxSize hook
    // asks for one.
    CreateEvents(true, false, 0);
    SetEventsReady();
}

void GenTLInterface::BuildRegisterMap()
{
    AddRegisters(InterfaceRegisterTable);
    AddXmlRegister(RegInterfaceXml, GetBranding()->GetInterfaceXml());
    RunAddTLRegisters();
    // Has to stay after the three steps that add registers.
    FinalizeRegMap();
}

std::string GenTLInterface::GetModuleName()
{
    return "TLInterface";
}

std::string GenTLInterface::GetPortName()
{
    return "InterfacePort";
}

// Receives the commands from 1000 up that GetInterfaceInfo does not know. A product with its own
// commands overrides this; by default they are refused like any unknown command.
GC_ERROR GenTLInterface::GetCustomInterfaceInfo(INTERFACE_INFO_CMD, INFO_DATATYPE *, void *, size_t *)
{
    return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetInterfaceInfo: unknown interface info command requested");
}

// A product whose branding lists direct device probe keys has to override this, since DevOpen with
// such a key ends up here and would otherwise fail.
GC_ERROR GenTLInterface::ProbeSpecificDevice(const std::string &, const std::string &, SharedPtr<DeviceTag> &)
{
    return Refuse(GC_ERR_ERROR, "Attempt to direct probe a device, but direct probing not fully implemented.");
}

GC_ERROR GenTLInterface::OpenInterface()
{
    return GC_ERR_SUCCESS;
}

void GenTLInterface::CloseInterface()
{
}

GC_ERROR GenTLInterface::GetInterfaceInfo(INTERFACE_INFO_CMD command, INFO_DATATYPE *type, void *buffer, size_t *size)
{
    ScopedLock lock(GetModuleMutex());
    switch (command) {
    case INTERFACE_INFO_ID:
        return CopyInfoString(type, buffer, size, GetID());
    case INTERFACE_INFO_DISPLAYNAME:
        return CopyInfoString(type, buffer, size, GetDisplayName());
    case INTERFACE_INFO_TLTYPE:
        return CopyInfoString(type, buffer, size, GetBranding()->GetTLType());
    default:
        // The custom range starts at 1000, so an unknown command of 999 is refused here without
        // asking the hook.
        if (command >= 1000)
            return GetCustomInterfaceInfo(command, type, buffer, size);
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetInterfaceInfo: unknown interface info command requested");
    }
}

GC_ERROR GenTLInterface::GetNumDevices(uint32_t *count)
{
    ScopedLock lock(GetModuleMutex());
    return devices.CopyPublishedCount(count, "GetNumDevices: invalid num_devices pointer");
}

GC_ERROR GenTLInterface::GetDeviceID(uint32_t index, char *buffer, size_t *size)
{
    ScopedLock lock(GetModuleMutex());
    return devices.CopyPublishedId(index, buffer, size,
                                   "GetDeviceID: invalid device index, exceeding number of devices");
}

GC_ERROR GenTLInterface::GetDeviceInfo(const char *id, DEVICE_INFO_CMD command, INFO_DATATYPE *type, void *buffer,
                                       size_t *size)
{
    ScopedLock lock(GetModuleMutex());
    return devices.AnswerInfo(id, "GetDeviceInfo: invalid device ID pointer",
                              "GetDeviceInfo: invalid device ID, no such device exists", [&](GenTLLocalDevice &device) {
                                  return device.GetDeviceInfo(static_cast<uint32_t>(command), type, buffer, size);
                              });
}

GC_ERROR GenTLInterface::UpdateDeviceList(bool8_t *changed, uint64_t timeoutMs)
{
    ScopedLock lock(GetModuleMutex());
    // Discovery runs with publish set, unlike the rediscovery in DevOpen, which passes false.
    return devices.UpdatePublished(changed, [&] { return RunDeviceDiscovery(true, timeoutMs); });
}

GC_ERROR GenTLInterface::DevOpen(const char *id, uint32_t accessFlags, SharedPtr<GenTLLocalDevice> &out)
{
    ScopedLock lock(GetModuleMutex());
    if (id == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "DevOpen: invalid device ID pointer");
    const std::string wanted(id);
    // Passed to FindForOpen as the way to look for the device afresh. An ID that holds a direct
    // probe key asks for that one device; any other ID leads to a full enumeration with the
    // branding's timeout.
    const auto rediscover = [&] {
        std::string key, value;
        if (IsProbeId(wanted))
            SplitProbeId(wanted, key, value);
        // The key stays empty for an ordinary ID. A probe ID whose key is not in the direct list
        // also takes the full enumeration.
        const bool direct = !key.empty() && Contains(DirectDeviceProbeKeys(), key);
        return direct ? DirectProbeDevice(key, value) : RunDeviceDiscovery(false, GetBranding()->GetDiscoveryTimeout());
    };
    const GC_ERROR err = devices.FindForOpen(
        wanted, rediscover, "DevOpen: invalid device ID, no such device exists",
        "DevOpen: the requested device exists in the list, but is marked as inaccessible", out);
    // The access flags are only recorded on the device here; they are not checked against its
    // access status. On failure there may be no device to record them on.
    if (err == GC_ERR_SUCCESS)
        out->SetRequestedAccess(accessFlags);
    return err;
}

GC_ERROR GenTLInterface::DirectProbeDevice(const std::string &key, const std::string &value)
{
    // The timeout of 0 has no effect, as the direct branch of RunDeviceDiscovery does not use it.
    return RunDeviceDiscovery(false, 0, key, value);
}

GC_ERROR GenTLInterface::RunDeviceDiscovery(bool publish, uint64_t timeoutMs, const std::string &probeKey,
                                            const std::string &probeValue)
{
    ChildList<GenTLLocalDevice>::LogDiscoveryStart(publish, DeviceDiscoveryWords);
    // A non-empty key is what selects the direct probe; callers that leave the key out get the
    // full enumeration.
    const bool directProbe = !probeKey.empty();
    std::vector<SharedPtr<DeviceTag>> candidates;
    if (directProbe) {
        TL_LOG("DevDisc", LogLevelInfo) << "Direct discovery with device probe key/value " << probeKey << "/"
                                        << probeValue << std::endl;
        SharedPtr<DeviceTag> found;
        const GC_ERROR err = ProbeSpecificDevice(probeKey, probeValue, found);
        // A failed search returns before the merge, so an error cannot be mistaken for devices
        // having disappeared.
        if (err != GC_ERR_SUCCESS)
            return err;
        // A probe may succeed without finding anything. The merge then runs with no candidates.
        if (found)
            candidates.push_back(std::move(found));
    } else {
        const GC_ERROR err = EnumerateDevices(candidates, timeoutMs);
        if (err != GC_ERR_SUCCESS)
            return err;
    }
    // A direct probe asks about one device only: not hearing of the others says nothing
    // about them, and marking them lost would cut off working open devices.
    return devices.Merge(
        publish, candidates, DeviceDiscoveryWords, [](DeviceTag &candidate) { return candidate.GetDeviceID(); },
        [](GenTLLocalDevice &device, DeviceTag *candidate) {
            // A device that is already known keeps its object and only receives the new tag, so
            // references to it stay valid. Returning false lets a candidate be compared with other
            // devices or, if none matches, become a new one.
            if (!device.IsSameDevice(candidate))
                return false;
            device.UpdateTag(candidate);
            return true;
        },
        [this](const SharedPtr<DeviceTag> &candidate) { return CreateLocalDevice(candidate); }, !directProbe);
}

bool GenTLInterface::MatchesProbe(const std::string &key, const std::string &value)
{
    // Keys the branding does not list for interfaces are rejected before the lock is taken and the
    // tag is asked.
    if (!Contains(InterfaceProbeKeys(), key))
        return false;
    ScopedLock lock(GetModuleMutex());
    return tag && tag->MatchesProbe(key, value);
}

bool GenTLInterface::IsSameInterface(InterfaceTag *candidate)
{
    return candidate != nullptr && tag && tag->IsSameInterface(candidate);
}

std::string GenTLInterface::GetDisplayName()
{
    const std::string tagId = tag ? tag->GetID() : std::string();
    const std::string tagDisplayName = tag ? tag->GetDisplayName() : std::string();
    const std::string branded = GetBranding()->GetInterfaceDisplayName(tagId, tagDisplayName);
    // A name from the branding takes precedence. Otherwise the tag's name is joined with the
    // interface ID, for example "Port A (if0)", which tells interfaces of the same name apart.
    if (!branded.empty())
        return branded;
    return tagDisplayName + " (" + GetID() + ")";
}

GenTLLocalDevice *GenTLInterface::GetSelectedDevice()
{
    return devices.Selected();
}

// Converts the 32-bit setting into the 64-bit timeout that discovery expects.
uint64_t GenTLInterface::UpdateTimeout(uint32_t configured)
{
    // All ones has to be widened by hand. A plain conversion would give 4294967295, a long but
    // finite wait, instead of the 64-bit all-ones value that GenTL uses for an infinite one.
    if (configured == 0xFFFFFFFFu)
        return ~uint64_t(0);
    // Zero selects the branding's default instead of meaning no wait; a setting of 500 is passed
    // on as 500.
    if (configured == 0)
        return GetBranding()->GetDiscoveryTimeout();
    return configured;
}

// Works in two steps: the first switch answers the interface's own registers and rejects unknown
// ids, the second reads from the selected device.
GC_ERROR GenTLInterface::ReadStringRegister(uint32_t id, std::string &value)
{
    GenTLLocalDevice *selected = nullptr;
    switch (id) {
    case RegInterfaceID:
        value = GetID();
        return GC_ERR_SUCCESS;
    case RegInterfaceDisplayName:
        value = GetDisplayName();
        return GC_ERR_SUCCESS;
    case RegInterfaceXml:
        value = GetBranding()->GetInterfaceXml();
        return GC_ERR_SUCCESS;
    case RegDeviceID:
    case RegDeviceVendorName:
    case RegDeviceModelName:
    case RegDeviceSerialNumber:
    case RegDeviceUserID:
        selected = GetSelectedDevice();
        // With no device to select, the device strings read as empty and the read succeeds, so
        // browsing an empty list raises no error.
        if (selected == nullptr) {
            value.clear();
            return GC_ERR_SUCCESS;
        }
        break;
    default:
        return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the interface string register to be read");
    }
    switch (id) {
    case RegDeviceID:
        value = selected->GetID();
        break;
    case RegDeviceVendorName:
        value = selected->GetVendor();
        break;
    case RegDeviceModelName:
        value = selected->GetModel();
        break;
    case RegDeviceSerialNumber:
        value = selected->GetSerialNumber();
        break;
    // Only RegDeviceUserID can get here, as the first switch has let through just the five device
    // ids. An id added there needs its own case here.
    default:
        value = selected->GetUserID();
        break;
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLInterface::ReadUInt32Register(uint32_t id, uint32_t &value)
{
    switch (id) {
    case RegTLVersionsAvailable:
        // Reads 0 only when the type is exactly "Custom"; any other type reads 1.
        value = GetBranding()->GetTLType() == "Custom" ? 0 : 1;
        return GC_ERR_SUCCESS;
    case RegInterfaceTLVersionMajor:
        value = GetBranding()->GetInterfaceTLVersionMajor();
        return GC_ERR_SUCCESS;
    case RegInterfaceTLVersionMinor:
        value = GetBranding()->GetInterfaceTLVersionMinor();
        return GC_ERR_SUCCESS;
    case RegNrDevices:
        value = devices.PublishedCount();
        return GC_ERR_SUCCESS;
    case RegDeviceSelector:
        // The selector read back is the clamped one, which may differ from the value last written.
        value = devices.ClampedSelector();
        return GC_ERR_SUCCESS;
    case RegMagicReadZero:
        value = 0;
        return GC_ERR_SUCCESS;
    case RegDeviceAccessStatus:
    case RegDeviceUserIDAvail:
    case RegDeviceTLVersionMajor:
    case RegDeviceTLVersionMinor:
        break;
    default:
        return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the interface uint32 register to be read");
    }
    GenTLLocalDevice *selected = GetSelectedDevice();
    // Set before the device check, so that the device registers read 0 when nothing is selected.
    value = 0;
    if (selected == nullptr)
        return GC_ERR_SUCCESS;
    switch (id) {
    case RegDeviceAccessStatus: {
        const int32_t status = selected->GetAccessStatus();
        // Only the contiguous range of status codes between these two constants is passed on. A
        // negative or later code from a product reads as 0. The comparison is signed, so negative
        // codes are caught before the cast.
        value = (status >= DEVICE_ACCESS_STATUS_READWRITE && status <= DEVICE_ACCESS_STATUS_OPEN_READONLY)
                    ? static_cast<uint32_t>(status)
                    : 0;
        break;
    }
    case RegDeviceUserIDAvail:
        value = selected->IsUserIDAvailable() ? 1 : 0;
        break;
    case RegDeviceTLVersionMajor:
        value = selected->GetTLVersionMajor();
        break;
    // Only RegDeviceTLVersionMinor is left at this point; the first switch has refused every
    // unknown id.
    default:
        value = selected->GetTLVersionMinor();
        break;
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLInterface::WriteUInt32Register(uint32_t id, uint32_t value)
{
    switch (id) {
    // The discovery result is dropped on purpose, so the write succeeds even when the enumeration
    // fails. The written value does not matter either, since the write itself is the command.
    case RegDeviceUpdateList:
        (void)RunDeviceDiscovery(true, UpdateTimeout(deviceUpdateTimeoutMs));
        return GC_ERR_SUCCESS;
    case RegDeviceSelector:
        // The value is stored without a range check here; the read side clamps it.
        devices.SetSelector(value);
        return GC_ERR_SUCCESS;
    // This and the three commands below ignore the written value and return the result of the
    // command as the result of the write.
    case RegPersistenceStart:
        return ExecuteStandardCommand(DeviceFeaturePersistenceStart);
    case RegPersistenceEnd:
        return ExecuteStandardCommand(DeviceFeaturePersistenceEnd);
    case RegStreamingStart:
        return ExecuteStandardCommand(DeviceRegistersStreamingStart);
    case RegStreamingEnd:
        return ExecuteStandardCommand(DeviceRegistersStreamingEnd);
    default:
        return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the interface uint32 register to be written");
    }
}

} // namespace GenTLCore
