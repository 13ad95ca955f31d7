/*
 * Implements the top module of the producer, which describes the transport layer and keeps the
 * list of interfaces. Consumers reach the same data in two ways: through the GenTL calls, which
 * take the module lock here, and through port registers, whose handlers switch on a register id
 * and expect that lock to be held already. Both ways of updating the list end in
 * RunInterfaceDiscovery, which gets candidates from the product and merges them into the list.
 * Init must build the register map and events before the port is used.
 */
#include "modules/GenTLSystem.h"

#include <cstring>

#include "core/BrandingControl.h"
#include "core/CopyInfoValue.h"
#include "core/Identifiers.h"
#include "core/LastError.h"
#include "core/ScopedLock.h"

namespace GenTLCore {

namespace {

// Internal ids that tie a map entry to its case in the read and write handlers. They are not port
// addresses, so a new register needs an id, a map entry and a case in the handler for its type and
// access.
enum SystemRegister : uint32_t {
    RegTLID = 1001,
    RegTLPath = 1002,
    RegTLVendorName = 1003,
    RegTLModelName = 1004,
    RegTLFileName = 1005,
    RegTLDisplayName = 1006,
    RegTLVersion = 1007,
    RegGenTLVersionMajor = 1008,
    RegGenTLVersionMinor = 1009,
    RegInterfaceUpdateList = 1010,
    RegNrInterfaces = 1011,
    RegInterfaceSelector = 1012,
    RegInterfaceUpdateTimeout = 1013,
    RegInterfaceID = 1014,
    RegMagicReadZero = 1015,
    RegPersistenceStart = 1016,
    RegPersistenceEnd = 1017,
    RegStreamingStart = 1018,
    RegStreamingEnd = 1019,
    RegSystemXml = 1020,
    RegTestErrorEvent = 1021,
    RegTestEchoWordWrite = 1022,
    RegTestWord = 1023,
    RegTestEchoWordRead = 1024,
    RegTestEchoTextWrite = 1025,
    RegTestText = 1026,
    RegTestEchoTextRead = 1027,
    RegTestModuleEvent = 1028,
};

// Columns two to five are type, address, length in bytes and access. The low strings lie back to
// back: TLID covers 0x0 to 0x1FF and the path starts at 0x200; the version starts at 0x480, takes
// 16 bytes and ends where the major version begins at 0x490. Changing a length therefore means
// moving its neighbours.
const RegisterDescriptor SystemRegisterTable[] = {
    {RegTLID, RegTypeString, 0x0, 512, RegAccessRO, 0},
    {RegTLPath, RegTypeString, 0x200, 512, RegAccessRO, 0},
    {RegTLVendorName, RegTypeString, 0x400, 32, RegAccessRO, 0},
    {RegTLModelName, RegTypeString, 0x420, 32, RegAccessRO, 0},
    {RegTLFileName, RegTypeString, 0x440, 32, RegAccessRO, 0},
    {RegTLDisplayName, RegTypeString, 0x460, 32, RegAccessRO, 0},
    {RegTLVersion, RegTypeString, 0x480, 16, RegAccessRO, 0},
    {RegGenTLVersionMajor, RegTypeUInt32, 0x490, 4, RegAccessRO, 0},
    {RegGenTLVersionMinor, RegTypeUInt32, 0x494, 4, RegAccessRO, 0},
    {RegInterfaceUpdateList, RegTypeUInt32, 0x10000000, 4, RegAccessWO, 0},
    {RegNrInterfaces, RegTypeUInt32, 0x10000004, 4, RegAccessRO, 0},
    {RegInterfaceSelector, RegTypeUInt32, 0x10000008, 4, RegAccessRW, 0},
    {RegInterfaceUpdateTimeout, RegTypeUInt32, 0x1000000C, 4, RegAccessRW, 0},
    {RegInterfaceID, RegTypeString, 0x10000010, 128, RegAccessRO, 0},
    {RegMagicReadZero, RegTypeUInt32, 0x0F000000, 4, RegAccessRO, 0},
    {RegPersistenceStart, RegTypeUInt32, 0x0E000000, 4, RegAccessWO, 0},
    {RegPersistenceEnd, RegTypeUInt32, 0x0E000004, 4, RegAccessWO, 0},
    {RegStreamingStart, RegTypeUInt32, 0x0E000008, 4, RegAccessWO, 0},
    {RegStreamingEnd, RegTypeUInt32, 0x0E00000C, 4, RegAccessWO, 0},
};

// Reachable by raw port access only: the system XML has no nodes for them.
constexpr uint64_t TestRegisterBase = 0xE0000000;

const char *const ProducerPathText = "Internal error: failed to query the producer path";

const ChildList<GenTLInterface>::DiscoveryWords InterfaceDiscoveryWords = {
    "interface", "An interface could not be added to the list due to missing identity (unique string).",
    "RunInterfaceDiscovery"};

} // namespace

// The ID is worked out once, so it stays the same for the life of the object, across closing and
// reopening.
GenTLSystem::GenTLSystem() : systemId(MakeSystemId(true))
{
}

GenTLSystem::~GenTLSystem()
{
    interfaces.Clear();
}

std::string GenTLSystem::GetID()
{
    return systemId;
}

// Built without the producer path, so log lines carry the short name even when GetID returns a
// path.
std::string GenTLSystem::GetLogName()
{
    return MakeSystemId(false);
}

// Empties the interface list but leaves the update timeout and the test values alone; as Init does
// not reset them either, they outlast a close.
GC_ERROR GenTLSystem::OnClose()
{
    ScopedLock lock(GetModuleMutex());
    interfaces.Clear();
    return GC_ERR_SUCCESS;
}

void GenTLSystem::Init()
{
    BuildRegisterMap();
    const GenTLBranding *branding = GetBranding();
    SetPortURLs({MakeLocalXmlPortURLInfo(branding->GetSystemXmlFileName(), branding->GetSystemXml(),
                                         branding->GetSystemXmlSha1())});
    // The module event's data size is 4 bytes, matching the payload FireTestModuleEvent sends. The
    // events are marked ready only after they have been created.
    CreateEvents(true, true, GetModuleEventDataSize());
    SetEventsReady();
}

// FinalizeRegMap comes last so that the fixed table, the XML, the test registers and whatever
// RunAddTLRegisters adds are all in place before the map is completed.
void GenTLSystem::BuildRegisterMap()
{
    AddRegisters(SystemRegisterTable);
    AddXmlRegister(RegSystemXml, GetBranding()->GetSystemXml());
    AddUInt32Register(TestRegisterBase + 0x00, RegAccessWO, RegTestErrorEvent);
    AddUInt32Register(TestRegisterBase + 0x04, RegAccessWO, RegTestEchoWordWrite);
    AddUInt32Register(TestRegisterBase + 0x08, RegAccessRW, RegTestWord);
    AddUInt32Register(TestRegisterBase + 0x0C, RegAccessRO, RegTestEchoWordRead);
    // The three text registers are 32 bytes long and 0x20 apart, so they touch without
    // overlapping: 0xE0000020 to 0xE000003F, then 0xE0000040 onwards.
    AddStringRegister(TestRegisterBase + 0x20, 32, RegAccessWO, RegTestEchoTextWrite);
    AddStringRegister(TestRegisterBase + 0x40, 32, RegAccessRW, RegTestText);
    AddStringRegister(TestRegisterBase + 0x60, 32, RegAccessRO, RegTestEchoTextRead);
    AddUInt32Register(TestRegisterBase + 0x80, RegAccessWO, RegTestModuleEvent);
    RunAddTLRegisters();
    FinalizeRegMap();
}

std::string GenTLSystem::GetModuleName()
{
    return "TLSystem";
}

std::string GenTLSystem::GetPortName()
{
    return "TLPort";
}

std::string GenTLSystem::GetDisplayName()
{
    return GetBranding()->GetDisplayName();
}

void GenTLSystem::FireTestModuleEvent(uint32_t value)
{
    uint8_t bytes[4];
    // Copies the value in the host's byte order, so a receiver on the same machine can read it
    // back as a uint32_t.
    std::memcpy(bytes, &value, sizeof bytes);
    (void)FireModuleEvent(SystemTestModuleEventId, bytes, sizeof bytes);
}

// Fallback for a product that defines no commands of its own; an override should refuse unknown
// commands in the same way.
GC_ERROR GenTLSystem::GetCustomTLInfo(TL_INFO_CMD, INFO_DATATYPE *, void *, size_t *)
{
    return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetTLInfo: unknown system info command requested");
}

GC_ERROR GenTLSystem::GetTLInfo(TL_INFO_CMD command, INFO_DATATYPE *type, void *buffer, size_t *size)
{
    ScopedLock lock(GetModuleMutex());
    const GenTLBranding *branding = GetBranding();
    switch (command) {
    case TL_INFO_ID:
        return CopyInfoString(type, buffer, size, GetID());
    case TL_INFO_VENDOR:
        return CopyInfoString(type, buffer, size, branding->GetVendorName());
    case TL_INFO_MODEL:
        return CopyInfoString(type, buffer, size, branding->GetModelName());
    case TL_INFO_VERSION:
        return CopyInfoString(type, buffer, size, branding->GetTLVersion());
    case TL_INFO_TLTYPE:
        return CopyInfoString(type, buffer, size, branding->GetTLType());
    case TL_INFO_NAME: {
        // An unknown path is an error here, whereas the RegTLPath and RegTLFileName registers
        // return the empty text with success.
        const std::string name = FileNameOfPath(GetProducerPath());
        if (name.empty())
            return Refuse(GC_ERR_ERROR, ProducerPathText);
        return CopyInfoString(type, buffer, size, name);
    }
    case TL_INFO_PATHNAME: {
        const std::string path = GetProducerPath();
        if (path.empty())
            return Refuse(GC_ERR_ERROR, ProducerPathText);
        return CopyInfoString(type, buffer, size, path);
    }
    case TL_INFO_DISPLAYNAME:
        return CopyInfoString(type, buffer, size, branding->GetDisplayName());
    case TL_INFO_CHAR_ENCODING:
        return CopyInfoInt32(type, buffer, size, TL_CHAR_ENCODING_UTF8);
    case TL_INFO_GENTL_VER_MAJOR:
        // Major 1 and minor 6 are repeated in ReadUInt32Register; change both places together or
        // the two ways of asking will disagree.
        return CopyInfoUInt32(type, buffer, size, 1);
    case TL_INFO_GENTL_VER_MINOR:
        return CopyInfoUInt32(type, buffer, size, 6);
    // This case and the next are matched before the default branch, so the product hook never
    // receives 3300 or 3301.
    case 3300:
        return CopyInfoString(type, buffer, size, "gentl_core");
    case 3301:
        return CopyInfoUInt32(type, buffer, size, 0);
    default:
        // Command 1000 and above goes to the product hook, while an unlisted 999 is refused here.
        if (command >= 1000)
            return GetCustomTLInfo(command, type, buffer, size);
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetTLInfo: unknown system info command requested");
    }
}

GC_ERROR GenTLSystem::GetNumInterfaces(uint32_t *count)
{
    ScopedLock lock(GetModuleMutex());
    // Counts published entries, so an interface found only by ItfOpen's rediscovery does not show
    // up until the next publishing update.
    return interfaces.CopyPublishedCount(count, "GetNumInterfaces: invalid num_interfaces pointer");
}

GC_ERROR GenTLSystem::GetInterfaceID(uint32_t index, char *buffer, size_t *size)
{
    ScopedLock lock(GetModuleMutex());
    return interfaces.CopyPublishedId(index, buffer, size,
                                      "GetInterfaceID: invalid interface index, exceeding number of interfaces");
}

GC_ERROR GenTLSystem::GetInterfaceInfo(const char *id, INTERFACE_INFO_CMD command, INFO_DATATYPE *type, void *buffer,
                                       size_t *size)
{
    ScopedLock lock(GetModuleMutex());
    return interfaces.AnswerInfo(id, "GetInterfaceInfo: invalid interface ID pointer",
                                 "GetInterfaceInfo: invalid interface ID, no such interface exists",
                                 [&](GenTLInterface &entry) {
                                     // Runs with the system lock still held, and the interface
                                     // takes its own lock inside. Code that holds an interface
                                     // lock must not call back into the system, or the two orders
                                     // could deadlock.
                                     return entry.GetInterfaceInfo(command, type, buffer, size);
                                 });
}

GC_ERROR GenTLSystem::UpdateInterfaceList(bool8_t *changed, uint64_t timeoutMs)
{
    ScopedLock lock(GetModuleMutex());
    // The caller's timeout is passed on as it is; the special meanings of 0 and 0xFFFFFFFF apply
    // to the update register alone.
    return interfaces.UpdatePublished(changed, [&] { return RunInterfaceDiscovery(true, timeoutMs); });
}

GC_ERROR GenTLSystem::ItfOpen(const char *id, SharedPtr<GenTLInterface> &out)
{
    ScopedLock lock(GetModuleMutex());
    if (id == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "ItfOpen: invalid interface ID pointer");
    // Discovery runs without publishing, so opening by ID does not disturb the indices the
    // consumer is working with. Its error is dropped, which leaves the answer to the lookup
    // itself, and the branding supplies the timeout because this call has none.
    const auto rediscover = [this] {
        (void)RunInterfaceDiscovery(false, GetBranding()->GetDiscoveryTimeout());
        return GC_ERR_SUCCESS;
    };
    return interfaces.FindForOpen(
        id, rediscover, "ItfOpen: invalid interface ID, no such interface exists",
        "ItfOpen: the requested interface exists in the list, but is marked as inaccessible", out);
}

GC_ERROR GenTLSystem::RunInterfaceDiscovery(bool publish, uint64_t timeoutMs)
{
    ChildList<GenTLInterface>::LogDiscoveryStart(publish, InterfaceDiscoveryWords);
    std::vector<SharedPtr<InterfaceTag>> candidates;
    const GC_ERROR err = DiscoverInterfaces(candidates, timeoutMs);
    // Leaving before the merge keeps the list as it was when the product's discovery fails, even
    // if some candidates were already appended.
    if (err != GC_ERR_SUCCESS)
        return err;
    // The three callbacks give Merge a candidate's ID, a test for whether a listed interface is
    // the same one, and a way to make a new interface. An interface recognised by the second can
    // keep its existing object, so handles to it stay meaningful.
    return interfaces.Merge(
        publish, candidates, InterfaceDiscoveryWords, [](InterfaceTag &candidate) { return candidate.GetID(); },
        [](GenTLInterface &entry, InterfaceTag *candidate) { return entry.IsSameInterface(candidate); },
        [this](const SharedPtr<InterfaceTag> &candidate) { return CreateInterface(candidate); });
}

GenTLInterface *GenTLSystem::GetSelectedInterface()
{
    return interfaces.Selected();
}

// Handles the readable string registers; the write-only echo register has no case, as its text is
// read back through RegTestEchoTextRead.
GC_ERROR GenTLSystem::ReadStringRegister(uint32_t id, std::string &value)
{
    const GenTLBranding *branding = GetBranding();
    switch (id) {
    case RegTLID:
        value = GetID();
        return GC_ERR_SUCCESS;
    case RegTLPath:
        value = GetProducerPath();
        return GC_ERR_SUCCESS;
    case RegTLVendorName:
        value = branding->GetVendorName();
        return GC_ERR_SUCCESS;
    case RegTLModelName:
        value = branding->GetModelName();
        return GC_ERR_SUCCESS;
    case RegTLFileName:
        value = FileNameOfPath(GetProducerPath());
        return GC_ERR_SUCCESS;
    case RegTLDisplayName:
        value = branding->GetDisplayName();
        return GC_ERR_SUCCESS;
    case RegTLVersion:
        value = branding->GetTLVersion();
        return GC_ERR_SUCCESS;
    case RegInterfaceID: {
        GenTLInterface *selected = GetSelectedInterface();
        // With no published interface the selector points at nothing, and the read succeeds with
        // an empty text.
        value = selected ? selected->GetID() : std::string();
        return GC_ERR_SUCCESS;
    }
    case RegSystemXml:
        value = branding->GetSystemXml();
        return GC_ERR_SUCCESS;
    case RegTestText:
        value = testText;
        return GC_ERR_SUCCESS;
    case RegTestEchoTextRead:
        value = echoedTestText;
        return GC_ERR_SUCCESS;
    default:
        return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the system string register to be read");
    }
}

GC_ERROR GenTLSystem::WriteStringRegister(uint32_t id, const std::string &value)
{
    switch (id) {
    case RegTestEchoTextWrite:
        // The echo pair stores through one address and reads through another, while RegTestText
        // does both at a single address.
        echoedTestText = value;
        return GC_ERR_SUCCESS;
    case RegTestText:
        testText = value;
        return GC_ERR_SUCCESS;
    default:
        return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the system string register to be written");
    }
}

GC_ERROR GenTLSystem::ReadUInt32Register(uint32_t id, uint32_t &value)
{
    switch (id) {
    case RegGenTLVersionMajor:
        value = 1;
        return GC_ERR_SUCCESS;
    case RegGenTLVersionMinor:
        value = 6;
        return GC_ERR_SUCCESS;
    case RegNrInterfaces:
        value = interfaces.PublishedCount();
        return GC_ERR_SUCCESS;
    case RegInterfaceSelector:
        // Returns the selector after clamping, so a consumer may read a different value from the
        // one it wrote.
        value = interfaces.ClampedSelector();
        return GC_ERR_SUCCESS;
    case RegInterfaceUpdateTimeout:
        value = interfaceUpdateTimeoutMs;
        return GC_ERR_SUCCESS;
    case RegMagicReadZero:
        value = 0;
        return GC_ERR_SUCCESS;
    case RegTestWord:
        value = testWord;
        return GC_ERR_SUCCESS;
    case RegTestEchoWordRead:
        value = echoedTestWord;
        return GC_ERR_SUCCESS;
    default:
        return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the system uint32 register to be read");
    }
}

GC_ERROR GenTLSystem::WriteUInt32Register(uint32_t id, uint32_t value)
{
    switch (id) {
    case RegInterfaceUpdateList: {
        // Translates the 32-bit register into the 64-bit timeout. 0xFFFFFFFF becomes all ones, the
        // GenTL value for an endless wait; merely widened it would mean about 49.7 days. 0, the
        // initial value, selects the branding's discovery timeout, and a value such as 500 is used
        // as 500 ms.
        uint64_t timeoutMs = interfaceUpdateTimeoutMs;
        if (interfaceUpdateTimeoutMs == 0xFFFFFFFFu)
            timeoutMs = ~uint64_t(0);
        else if (interfaceUpdateTimeoutMs == 0)
            timeoutMs = GetBranding()->GetDiscoveryTimeout();
        (void)RunInterfaceDiscovery(true, timeoutMs);
        // The write reports success whatever discovery returned; the consumer sees the outcome
        // through RegNrInterfaces.
        return GC_ERR_SUCCESS;
    }
    case RegInterfaceSelector:
        interfaces.SetSelector(value);
        return GC_ERR_SUCCESS;
    case RegInterfaceUpdateTimeout:
        interfaceUpdateTimeoutMs = value;
        return GC_ERR_SUCCESS;
    case RegPersistenceStart:
        // The written value is ignored for this and the next three registers: the write itself is
        // the command.
        return ExecuteStandardCommand(DeviceFeaturePersistenceStart);
    case RegPersistenceEnd:
        return ExecuteStandardCommand(DeviceFeaturePersistenceEnd);
    case RegStreamingStart:
        return ExecuteStandardCommand(DeviceRegistersStreamingStart);
    case RegStreamingEnd:
        return ExecuteStandardCommand(DeviceRegistersStreamingEnd);
    case RegTestErrorEvent:
        (void)FireErrorEvent("This is a test event");
        // Success means the write was accepted, not that the event was delivered, since the firing
        // result is discarded.
        return GC_ERR_SUCCESS;
    case RegTestEchoWordWrite:
        echoedTestWord = value;
        return GC_ERR_SUCCESS;
    case RegTestWord:
        testWord = value;
        return GC_ERR_SUCCESS;
    case RegTestModuleEvent:
        // Here the written value matters, as it becomes the payload of the event.
        FireTestModuleEvent(value);
        return GC_ERR_SUCCESS;
    default:
        return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the system uint32 register to be written");
    }
}

} // namespace GenTLCore
