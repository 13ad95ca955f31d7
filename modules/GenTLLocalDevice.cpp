/*
 * Implements the device module that stands for one discovered device: it opens and closes the
 * device and answers info queries, port registers and event registrations for it. Identity and
 * reachability come from the device tag, while data streams and the remote device exist only from
 * a successful OnOpen until OnClose. Product hooks do the transport work, and this code fixes
 * their order and undoes a partly finished open. The register handlers mostly reuse the getters
 * behind GetDeviceInfo, so both views rest on the same data. Thread priority settings are first
 * stored and later applied together, and remote device events pass from the message channel to one
 * event object created in Init.
 */
#include "modules/GenTLLocalDevice.h"

#include <new>
#include <ostream>

#include "core/BrandingControl.h"
#include "core/CopyInfoValue.h"
#include "core/Identifiers.h"
#include "core/LastError.h"
#include "core/ScopedLock.h"
#include "core/SimpleThread.h"
#include "core/TLLogMessage.h"
#include "modules/GenTLRemoteDevice.h"
#include "modules/GenTLRemoteDeviceEvent.h"
#include "stream/GenTLDataStream.h"

namespace GenTLCore {

namespace {

// These ids tie a row of the register table to its case in the read and write handlers below; they
// are not addresses. RegDeviceXml has no row in the table, because BuildRegisterMap adds it
// separately.
enum LocalDeviceRegister : uint32_t {
    RegDeviceID = 3001,
    RegSerialNumber = 3002,
    RegUserID = 3003,
    RegVendorName = 3004,
    RegModelName = 3005,
    RegVersion = 3006,
    RegManufacturerInfo = 3007,
    RegDisplayName = 3008,
    RegAccessStatus = 3009,
    RegUserIDAvail = 3010,
    RegNrStreams = 3011,
    RegStreamSelector = 3012,
    RegStreamID = 3013,
    RegEventEngineControl = 3014,
    RegSchedulingPolicyImpl = 3015,
    RegSchedulingPolicy = 3016,
    RegThreadPriority = 3017,
    RegApplyPriority = 3018,
    RegMagicReadZero = 3019,
    RegPersistenceStart = 3020,
    RegPersistenceEnd = 3021,
    RegStreamingStart = 3022,
    RegStreamingEnd = 3023,
    RegDeviceXml = 3024,
};

// Each row gives id, type, address, length and access. Ranges must not overlap: RegSerialNumber
// starts at 0x80 and takes 64 bytes, so RegUserID follows at 0xC0. A new row also needs a case in
// the handler of its type, otherwise that handler answers GC_ERR_ERROR.
const RegisterDescriptor LocalDeviceRegisterTable[] = {
    {RegDeviceID, RegTypeString, 0x0, 128, RegAccessRO, 0},
    {RegSerialNumber, RegTypeString, 0x80, 64, RegAccessRO, 0},
    {RegUserID, RegTypeString, 0xC0, 64, RegAccessRO, 0},
    {RegVendorName, RegTypeString, 0x100, 64, RegAccessRO, 0},
    {RegModelName, RegTypeString, 0x140, 64, RegAccessRO, 0},
    {RegVersion, RegTypeString, 0x180, 64, RegAccessRO, 0},
    {RegManufacturerInfo, RegTypeString, 0x1C0, 64, RegAccessRO, 0},
    {RegDisplayName, RegTypeString, 0x200, 128, RegAccessRO, 0},
    {RegAccessStatus, RegTypeUInt32, 0x280, 4, RegAccessRO, 0},
    {RegUserIDAvail, RegTypeUInt32, 0x284, 4, RegAccessRO, 0},
    {RegNrStreams, RegTypeUInt32, 0x10000000, 4, RegAccessRO, 0},
    {RegStreamSelector, RegTypeUInt32, 0x10000004, 4, RegAccessRW, 0},
    {RegStreamID, RegTypeString, 0x10000010, 128, RegAccessRO, 0},
    {RegEventEngineControl, RegTypeUInt32, 0x20000000, 4, RegAccessRO, 0},
    {RegSchedulingPolicyImpl, RegTypeUInt32, 0x20000004, 4, RegAccessRO, 0},
    {RegSchedulingPolicy, RegTypeInt32, 0x20000008, 4, RegAccessRW, 0},
    {RegThreadPriority, RegTypeInt32, 0x2000000C, 4, RegAccessRW, 0},
    {RegApplyPriority, RegTypeUInt32, 0x20000010, 4, RegAccessWO, 0},
    {RegMagicReadZero, RegTypeUInt32, 0x0F000000, 4, RegAccessRO, 0},
    {RegPersistenceStart, RegTypeUInt32, 0x0E000000, 4, RegAccessWO, 0},
    {RegPersistenceEnd, RegTypeUInt32, 0x0E000004, 4, RegAccessWO, 0},
    {RegStreamingStart, RegTypeUInt32, 0x0E000008, 4, RegAccessWO, 0},
    {RegStreamingEnd, RegTypeUInt32, 0x0E00000C, 4, RegAccessWO, 0},
};

KeptBrandingList deviceProbeKeys;

// Keys that select a listed device, then keys probed for directly; fixed for the process.
const std::vector<std::string> &DeviceProbeKeys()
{
    // Both key groups end up in one list because MatchesProbe only asks whether a key is known,
    // not which group it came from.
    return deviceProbeKeys.Get([] {
        const GenTLBranding *branding = GetBranding();
        std::vector<std::string> keys = branding->GetDeviceProbeKeys(false);
        const std::vector<std::string> direct = branding->GetDeviceProbeKeys(true);
        keys.insert(keys.end(), direct.begin(), direct.end());
        return keys;
    });
}

} // namespace

// The ID is built once, from the tag's device ID, vendor and model. UpdateTag refreshes the tag
// later but leaves this ID alone, so lookups by ID keep working across rediscoveries.
GenTLLocalDevice::GenTLLocalDevice(SharedPtr<DeviceTag> tag) : deviceTag(std::move(tag))
{
    if (deviceTag) {
        const std::string model = deviceTag->GetModel();
        const std::string vendor = deviceTag->GetVendor();
        deviceId = MakeDeviceId(deviceTag->GetDeviceID(), vendor, model);
        return;
    }
    // Without a tag the ID stays empty and GetAccessStatus reports no access, so OnOpen refuses
    // the device.
    TL_LOG("Assert", LogLevelInfo) << "Local device not fully constructed due to an internal error." << std::endl;
    MarkLost();
}

// Only drops references. CloseDevice and StopMessageChannel are not run here; they belong to
// OnClose.
GenTLLocalDevice::~GenTLLocalDevice()
{
    dataStreams.Clear();
    remoteDevice.Reset();
    remoteDeviceEvent.Reset();
}

std::string GenTLLocalDevice::GetID()
{
    return deviceId;
}

// Undoes the object creation of a failed OnOpen in reverse order: the remote device may refer to
// the streams, so it goes first.
void GenTLLocalDevice::ReleaseOpenObjects()
{
    remoteDevice.Reset();
    dataStreams.Clear();
}

GC_ERROR GenTLLocalDevice::OnOpen()
{
    // GetAccessStatus takes the same mutex again below, so this code relies on the module mutex
    // being recursive.
    ScopedLock lock(GetModuleMutex());
    // Only an unreachable or untagged device is refused here. A busy one passes, and OpenDevice
    // decides whether the requested access can be had.
    if (GetAccessStatus() == DEVICE_ACCESS_STATUS_NOACCESS)
        return Refuse(GC_ERR_ACCESS_DENIED, "DeviceOpen: the device is currently not accessible");

    // Once this succeeds, a failure further down has to be paired with CloseDevice. When it fails
    // itself, nothing has been created yet and its code is returned unchanged.
    const GC_ERROR err = OpenDevice(requestedAccess);
    if (err != GC_ERR_SUCCESS)
        return err;

    // The streams come first: the product's remote device may refer to them.
    const bool hasStreams = HasDataStreams();
    try {
        if (hasStreams) {
            std::vector<SharedPtr<GenTLDataStream>> made = CreateDataStreams();
            for (SharedPtr<GenTLDataStream> &stream : made) {
                // Null streams and repeated IDs are skipped, so an ID names one stream at most. If
                // the hook returns streams with the IDs A, A and B, the first A and B are kept.
                if (!stream || dataStreams.HoldsId(stream->GetID()))
                    continue;
                stream->EnsureInitialized();
                dataStreams.AppendPublished(stream);
            }
        }
        remoteDevice = CreateRemoteDevice();
        if (remoteDevice)
            remoteDevice->EnsureInitialized();
    } catch (const std::bad_alloc &) {
        // The remote device may already exist when its initialization runs out of memory.
        // Resetting it makes the check below fail, so this case takes the common cleanup path.
        LogCaughtException(0, "DeviceOpen");
        remoteDevice.Reset();
    }

    // A product that announces streams must deliver at least one usable stream. With
    // HasDataStreams true and an empty list, the open fails even though the remote device was
    // made.
    if (remoteDevice && (!hasStreams || !dataStreams.Empty())) {
        // Recorded only on success, since GetAccessStatus derives the status of an open device
        // from it.
        openMode = requestedAccess;
        return GC_ERR_SUCCESS;
    }
    ReleaseOpenObjects();
    // The null argument differs from OnClose, which passes the tag, so the hook can tell an
    // abandoned open from a regular close.
    CloseDevice(nullptr);
    return GC_ERR_OUT_OF_MEMORY;
}

// Ends the session and reports success whatever the hooks do; the result of stopping the channel
// is dropped. The device itself is closed last, after the streams, the remote device and the
// message channel are gone.
GC_ERROR GenTLLocalDevice::OnClose()
{
    ScopedLock lock(GetModuleMutex());
    openMode = 0;
    dataStreams.Clear();
    remoteDevice.Reset();
    // True only when a registration started the channel and no unregistration has ended it since,
    // so the channel is not stopped twice.
    if (messageChannelStarted) {
        (void)StopMessageChannel();
        messageChannelStarted = false;
    }
    CloseDevice(deviceTag.Get());
    // Back to unset, so that the next session asks the device for its values instead of inheriting
    // those of this one.
    eventThreadPolicy = EventThreadValueUnset;
    eventThreadPriority = EventThreadValueUnset;
    return GC_ERR_SUCCESS;
}

void GenTLLocalDevice::OnLost()
{
}

void GenTLLocalDevice::Init()
{
    BuildRegisterMap();
    const GenTLBranding *branding = GetBranding();
    SetPortURLs({MakeLocalXmlPortURLInfo(branding->GetDeviceXmlFileName(), branding->GetDeviceXml(),
                                         branding->GetDeviceXmlSha1())});
    // The hook may return null. The device then works without this event: OnRegisterEvent refuses
    // the registration and FireRemoteDeviceEvent returns false.
    remoteDeviceEvent = CreateRemoteDeviceEvent();
    if (remoteDeviceEvent) {
        remoteDeviceEvent->EnsureInitialized();
        AddEvent(remoteDeviceEvent);
    }
    CreateEvents(true, false, 0);
    // Comes last, when the remote device event and the standard events have been added.
    SetEventsReady();
}

// The fixed table and the XML go in first, then whatever RunAddTLRegisters contributes.
// FinalizeRegMap must stay last, after every addition.
void GenTLLocalDevice::BuildRegisterMap()
{
    AddRegisters(LocalDeviceRegisterTable);
    // The same branding text serves the port URL in Init and the read of RegDeviceXml, so the
    // three places have to stay in step.
    AddXmlRegister(RegDeviceXml, GetBranding()->GetDeviceXml());
    RunAddTLRegisters();
    FinalizeRegMap();
}

std::string GenTLLocalDevice::GetModuleName()
{
    return "TLDevice";
}

std::string GenTLLocalDevice::GetPortName()
{
    return "DevicePort";
}

bool GenTLLocalDevice::PrepareCoreFeaturePersistence()
{
    return true;
}

// While registers are streamed, writes to policy and priority are merely stored; this applies them
// together at the end. A failure to apply is logged and does not fail the command.
bool GenTLLocalDevice::EndCoreRegisterStreaming()
{
    ApplyEventThreadPriority();
    return true;
}

// Default for commands from 1000 up: the same answer as for an unknown standard command.
GC_ERROR GenTLLocalDevice::GetCustomDeviceInfo(uint32_t, INFO_DATATYPE *, void *, size_t *)
{
    return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetDeviceInfo: unknown device info command requested");
}

// The default false makes ApplyEventThreadPriority log an error, but only where the branding and
// the message channel let it get this far.
bool GenTLLocalDevice::SetEventThreadPriority(int32_t, int32_t)
{
    return false;
}

// With the default false, both outputs stay untouched and callers go on with the values they have
// stored.
bool GenTLLocalDevice::GetEventThreadPriority(int32_t *, int32_t *)
{
    return false;
}

GC_ERROR GenTLLocalDevice::GetNumDataStreams(uint32_t *count)
{
    ScopedLock lock(GetModuleMutex());
    return dataStreams.CopyPublishedCount(count, "GetNumDataStreams: invalid num_datastreams pointer");
}

GC_ERROR GenTLLocalDevice::GetDataStreamID(uint32_t index, char *buffer, size_t *size)
{
    ScopedLock lock(GetModuleMutex());
    // Tested before the index, so a device without streams, such as one not opened yet, answers
    // "not implemented" for any index rather than an index error.
    if (dataStreams.Empty())
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetDataStreamID: no data stream available for this device");
    return dataStreams.CopyPublishedId(index, buffer, size,
                                       "GetDataStreamID: invalid stream index, exceeding number of streams");
}

// Finds a stream and hands out a counted reference; it does not open the stream. The output is
// left unchanged on every refusal. The empty list is tested first, so a null ID on a device
// without streams yields GC_ERR_NOT_IMPLEMENTED.
GC_ERROR GenTLLocalDevice::StmOpen(const char *streamId, SharedPtr<GenTLDataStream> &out)
{
    ScopedLock lock(GetModuleMutex());
    if (dataStreams.Empty())
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "StmOpen: no data stream available for this device");
    if (streamId == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "StmOpen: invalid datastream ID pointer");
    if (IsLost())
        return Refuse(GC_ERR_ACCESS_DENIED, "StmOpen: the device is marked as inaccessible, refusing to open the datastream");

    const size_t position = dataStreams.Find(streamId);
    // A position equal to the list's length means that no stream has this ID.
    if (position == dataStreams.Entries().size())
        return Refuse(GC_ERR_INVALID_ID, "StmOpen: invalid datastream ID, no such datastream exists");
    out = dataStreams.Entries()[position];
    return GC_ERR_SUCCESS;
}

// Repeated calls return the same object. The library's OpenRegister relies on this to recognise a
// registered remote device and answer with its existing handle.
GC_ERROR GenTLLocalDevice::DevGetPort(SharedPtr<GenTLRemoteDevice> &out)
{
    ScopedLock lock(GetModuleMutex());
    if (IsLost())
        return Refuse(GC_ERR_ACCESS_DENIED, "DevGetPort: the device is marked as inaccessible, refusing to open the remote port");
    if (!remoteDevice)
        return Refuse(GC_ERR_ERROR, "DevGetPort: no remote device instantiated for this local device");
    out = remoteDevice;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLLocalDevice::GetDeviceInfo(uint32_t command, INFO_DATATYPE *type, void *buffer, size_t *size)
{
    ScopedLock lock(GetModuleMutex());
    switch (command) {
    case DEVICE_INFO_ID:
        return CopyInfoString(type, buffer, size, GetID());
    case DEVICE_INFO_VENDOR:
        return CopyInfoString(type, buffer, size, GetVendor());
    case DEVICE_INFO_MODEL:
        return CopyInfoString(type, buffer, size, GetModel());
    case DEVICE_INFO_TLTYPE:
        return CopyInfoString(type, buffer, size, GetBranding()->GetTLType());
    case DEVICE_INFO_DISPLAYNAME:
        return CopyInfoString(type, buffer, size, GetDisplayName());
    case DEVICE_INFO_ACCESS_STATUS:
        return CopyInfoInt32(type, buffer, size, GetAccessStatus());
    case DEVICE_INFO_USER_DEFINED_NAME:
        // Asked first so that a device without user names gives an error, which the caller can
        // tell from a name that is merely empty.
        if (!IsUserIDAvailable())
            return Refuse(GC_ERR_NOT_AVAILABLE, "GetDeviceInfo: user defined name not supported by the device");
        return CopyInfoString(type, buffer, size, GetUserDefinedName());
    case DEVICE_INFO_SERIAL_NUMBER:
        return CopyInfoString(type, buffer, size, GetSerialNumber());
    case DEVICE_INFO_VERSION:
        return CopyInfoString(type, buffer, size, GetVersion());
    case DEVICE_INFO_TIMESTAMP_FREQUENCY: {
        uint64_t frequency = 0;
        const GC_ERROR err = GetTimestampFrequency(&frequency);
        if (err != GC_ERR_SUCCESS)
            return err;
        return CopyInfoUInt64(type, buffer, size, frequency);
    }
    default:
        // The range from 1000 up is left to the product: 1000 reaches the hook, while an unlisted
        // 999 is refused here.
        if (command >= 1000)
            return GetCustomDeviceInfo(command, type, buffer, size);
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetDeviceInfo: unknown device info command requested");
    }
}

// Has to be called before the handle opens, because OnOpen reads the value. A change while the
// device is open does not alter the reported status, which follows openMode.
void GenTLLocalDevice::SetRequestedAccess(uint32_t accessFlags)
{
    ScopedLock lock(GetModuleMutex());
    requestedAccess = accessFlags;
}

int32_t GenTLLocalDevice::GetAccessStatus()
{
    ScopedLock lock(GetModuleMutex());
    // For an open device the mode of our own session decides and the tag is not asked. Control and
    // exclusive access both count as read-write; any other mode, including the 0 set by OnClose,
    // is unknown.
    if (IsOpen()) {
        switch (openMode) {
        case DEVICE_ACCESS_READONLY:
            return DEVICE_ACCESS_STATUS_OPEN_READONLY;
        case DEVICE_ACCESS_CONTROL:
        case DEVICE_ACCESS_EXCLUSIVE:
            return DEVICE_ACCESS_STATUS_OPEN_READWRITE;
        default:
            return DEVICE_ACCESS_STATUS_UNKNOWN;
        }
    }
    // For a closed device the tag decides: unreachable gives no access, free gives read-write, and
    // anything else is busy.
    if (!deviceTag || deviceTag->IsUnreachable())
        return DEVICE_ACCESS_STATUS_NOACCESS;
    return deviceTag->IsFree() ? DEVICE_ACCESS_STATUS_READWRITE : DEVICE_ACCESS_STATUS_BUSY;
}

// A key must equal one of the branding's device keys exactly. Unknown keys are turned down before
// the lock is taken or the tag is asked.
bool GenTLLocalDevice::MatchesProbe(const std::string &key, const std::string &value)
{
    bool accepted = false;
    for (const std::string &known : DeviceProbeKeys())
        accepted = accepted || known == key;
    if (!accepted)
        return false;
    ScopedLock lock(GetModuleMutex());
    return deviceTag && deviceTag->MatchesProbe(key, value);
}

bool GenTLLocalDevice::IsSameDevice(DeviceTag *other)
{
    return other != nullptr && deviceTag && deviceTag->IsSameDevice(other);
}

// Refreshes the existing tag in place rather than replacing it. A null argument changes nothing.
void GenTLLocalDevice::UpdateTag(DeviceTag *other)
{
    ScopedLock lock(GetModuleMutex());
    if (deviceTag && other != nullptr)
        deviceTag->UpdateFromTag(other);
}

// This and the following tag getters share one pattern: they query the tag under the module lock
// and fall back to an empty string, false or 0 when there is no tag.
std::string GenTLLocalDevice::GetVendor()
{
    ScopedLock lock(GetModuleMutex());
    return deviceTag ? deviceTag->GetVendor() : std::string();
}

std::string GenTLLocalDevice::GetModel()
{
    ScopedLock lock(GetModuleMutex());
    return deviceTag ? deviceTag->GetModel() : std::string();
}

std::string GenTLLocalDevice::GetVersion()
{
    ScopedLock lock(GetModuleMutex());
    return deviceTag ? deviceTag->GetVersion() : std::string();
}

std::string GenTLLocalDevice::GetSerialNumber()
{
    ScopedLock lock(GetModuleMutex());
    return deviceTag ? deviceTag->GetSerialNumber() : std::string();
}

std::string GenTLLocalDevice::GetManufacturerInfo()
{
    ScopedLock lock(GetModuleMutex());
    return deviceTag ? deviceTag->GetManufacturerInfo() : std::string();
}

bool GenTLLocalDevice::IsUserIDAvailable()
{
    ScopedLock lock(GetModuleMutex());
    return deviceTag && deviceTag->IsUserIDAvailable();
}

uint32_t GenTLLocalDevice::GetTLVersionMajor()
{
    ScopedLock lock(GetModuleMutex());
    return deviceTag ? deviceTag->GetTLVersionMajor() : 0;
}

uint32_t GenTLLocalDevice::GetTLVersionMinor()
{
    ScopedLock lock(GetModuleMutex());
    return deviceTag ? deviceTag->GetTLVersionMinor() : 0;
}

std::string GenTLLocalDevice::GetUserID()
{
    ScopedLock lock(GetModuleMutex());
    return GetUserDefinedName();
}

std::string GenTLLocalDevice::GetDisplayName()
{
    // The branding and the first tag queries run without the module lock: a product
    // branding may ask its own device records, which must not wait for this device.
    std::string model, vendor, tagDeviceId;
    if (deviceTag) {
        model = deviceTag->GetModel();
        vendor = deviceTag->GetVendor();
        tagDeviceId = deviceTag->GetDeviceID();
    }
    const std::string branded = GetBranding()->GetDeviceDisplayName(tagDeviceId, vendor, model);
    // A name from the branding wins. Otherwise vendor V, model M and ID X give "V M (X)".
    if (!branded.empty())
        return branded;
    const std::string id = GetID();
    return GetVendor() + " " + GetModel() + " (" + id + ")";
}

bool GenTLLocalDevice::FireRemoteDeviceEvent(const void *data, size_t length)
{
    // Set once in Init and never replaced, so it is read without the module lock.
    if (!remoteDeviceEvent)
        return false;
    (void)remoteDeviceEvent->FirePacket(data, length);
    // True means that an event object exists, not that the packet was accepted: the result of
    // FirePacket is dropped.
    return true;
}

SharedPtr<GenTLRemoteDeviceEvent> GenTLLocalDevice::GetRemoteDeviceEvent()
{
    return remoteDeviceEvent;
}

// The pointer carries no reference and no lock is taken. It is good only while the list holds the
// stream, and OnClose empties that list. Null when there is no stream to select.
GenTLDataStream *GenTLLocalDevice::GetSelectedStream()
{
    return dataStreams.Selected();
}

GC_ERROR GenTLLocalDevice::OnRegisterEvent(EVENT_TYPE type)
{
    // Only the remote device event needs the message channel; other types are accepted with
    // nothing to start.
    if (type != EVENT_REMOTE_DEVICE)
        return GC_ERR_SUCCESS;
    ScopedLock lock(GetModuleMutex());
    if (!HasMessageChannel())
        return Refuse(GC_ERR_NOT_AVAILABLE, "RegisterEvent: the message channel not available on this device.");
    // Without the event the channel would have nowhere to deliver to.
    if (!remoteDeviceEvent)
        return Refuse(GC_ERR_NOT_AVAILABLE, "RegisterEvent: the remote device event not available on this device.");
    const GC_ERROR err = StartMessageChannel(remoteDeviceEvent.Get());
    // Set only after a successful start, which keeps OnClose from stopping a channel that never
    // ran.
    if (err == GC_ERR_SUCCESS)
        messageChannelStarted = true;
    return err;
}

bool GenTLLocalDevice::OnUnregisterEvent(EVENT_TYPE type)
{
    if (type != EVENT_REMOTE_DEVICE)
        return true;
    ScopedLock lock(GetModuleMutex());
    if (!HasMessageChannel())
        return false;
    // Cleared whatever the stop returns, so OnClose will not try a second time.
    messageChannelStarted = false;
    const bool stopped = StopMessageChannel();
    // Flushed after the stop, so that packets the channel delivered up to that point are discarded
    // too.
    if (remoteDeviceEvent)
        (void)remoteDeviceEvent->FlushEvents();
    return stopped;
}

void GenTLLocalDevice::ApplyEventThreadPriority()
{
    // The same condition is shown to the consumer as RegEventEngineControl; where that reads 0,
    // applying does nothing and logs nothing.
    if (!GetBranding()->HasTLSpecificEventThreadPriority() || !HasMessageChannel())
        return;
    const bool schedulingImplemented = IsThreadSchedulingImplemented();
    // Fills in what the consumer has not set, so that writing one value keeps the other. With
    // priority 5 written, policy unset and a device reporting policy 1 and priority 0, the pair
    // applied is 1 and 5. Where scheduling is not implemented, an unset policy is passed on as
    // unset.
    if (eventThreadPriority == EventThreadValueUnset ||
        (eventThreadPolicy == EventThreadValueUnset && schedulingImplemented)) {
        int32_t policy = EventThreadValueUnset;
        int32_t priority = EventThreadValueUnset;
        if (GetEventThreadPriority(&policy, &priority)) {
            if (eventThreadPriority == EventThreadValueUnset)
                eventThreadPriority = priority;
            if (eventThreadPolicy == EventThreadValueUnset && schedulingImplemented)
                eventThreadPolicy = policy;
        }
    }
    if (!SetEventThreadPriority(eventThreadPolicy, eventThreadPriority)) {
        TL_LOG("Event", LogLevelError) << "Failed to configure thread priority parameters" << std::endl;
    }
}

GC_ERROR GenTLLocalDevice::ReadStringRegister(uint32_t id, std::string &value)
{
    switch (id) {
    case RegDeviceID:
        value = GetID();
        return GC_ERR_SUCCESS;
    case RegSerialNumber:
        value = GetSerialNumber();
        return GC_ERR_SUCCESS;
    case RegUserID:
        // Read without the availability check of GetDeviceInfo; a consumer learns from
        // RegUserIDAvail whether the name is supported.
        value = GetUserDefinedName();
        return GC_ERR_SUCCESS;
    case RegVendorName:
        value = GetVendor();
        return GC_ERR_SUCCESS;
    case RegModelName:
        value = GetModel();
        return GC_ERR_SUCCESS;
    case RegVersion:
        value = GetVersion();
        return GC_ERR_SUCCESS;
    case RegManufacturerInfo:
        value = GetManufacturerInfo();
        return GC_ERR_SUCCESS;
    case RegDisplayName:
        value = GetDisplayName();
        return GC_ERR_SUCCESS;
    case RegStreamID: {
        GenTLDataStream *stream = GetSelectedStream();
        // No selected stream reads as an empty ID, not as an error.
        value = stream ? stream->GetID() : std::string();
        return GC_ERR_SUCCESS;
    }
    case RegDeviceXml:
        value = GetBranding()->GetDeviceXml();
        return GC_ERR_SUCCESS;
    default:
        return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the local device string register to be read");
    }
}

GC_ERROR GenTLLocalDevice::ReadUInt32Register(uint32_t id, uint32_t &value)
{
    switch (id) {
    case RegAccessStatus: {
        const int32_t status = GetAccessStatus();
        // Only the two open states pass through. A closed, free device therefore reads 0 here,
        // while GetDeviceInfo reports it as read-write.
        value = (status == DEVICE_ACCESS_STATUS_OPEN_READWRITE || status == DEVICE_ACCESS_STATUS_OPEN_READONLY)
                    ? static_cast<uint32_t>(status)
                    : 0;
        return GC_ERR_SUCCESS;
    }
    case RegUserIDAvail:
        value = IsUserIDAvailable() ? 1 : 0;
        return GC_ERR_SUCCESS;
    case RegNrStreams:
        value = dataStreams.PublishedCount();
        return GC_ERR_SUCCESS;
    case RegStreamSelector:
        // Reads back the clamped selector, which may differ from the value last written.
        value = dataStreams.ClampedSelector();
        return GC_ERR_SUCCESS;
    case RegEventEngineControl:
        value = (GetBranding()->HasTLSpecificEventThreadPriority() && HasMessageChannel()) ? 1 : 0;
        return GC_ERR_SUCCESS;
    case RegSchedulingPolicyImpl:
        value = IsThreadSchedulingImplemented() ? 1 : 0;
        return GC_ERR_SUCCESS;
    case RegMagicReadZero:
        value = 0;
        return GC_ERR_SUCCESS;
    default:
        return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the local device uint32 register to be read");
    }
}

// A successful query overwrites the stored value of the register being read, and only that one.
// When the query fails, the stored value is returned with success, and it may still be
// EventThreadValueUnset.
GC_ERROR GenTLLocalDevice::ReadInt32Register(uint32_t id, int32_t &value)
{
    if (id != RegSchedulingPolicy && id != RegThreadPriority)
        return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the local device int32 register to be read");
    int32_t policy = EventThreadValueUnset;
    int32_t priority = EventThreadValueUnset;
    if (GetEventThreadPriority(&policy, &priority)) {
        if (id == RegSchedulingPolicy)
            eventThreadPolicy = policy;
        else
            eventThreadPriority = priority;
    } else {
        TL_LOG("Event", LogLevelError) << "Failed to query thread priority parameters" << std::endl;
    }
    value = id == RegSchedulingPolicy ? eventThreadPolicy : eventThreadPriority;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLLocalDevice::WriteUInt32Register(uint32_t id, uint32_t value)
{
    switch (id) {
    case RegStreamSelector:
        dataStreams.SetSelector(value);
        return GC_ERR_SUCCESS;
    // This and the commands below are triggered by the write itself; the value written is ignored.
    case RegApplyPriority:
        ApplyEventThreadPriority();
        return GC_ERR_SUCCESS;
    case RegPersistenceStart:
        return ExecuteStandardCommand(DeviceFeaturePersistenceStart);
    case RegPersistenceEnd:
        return ExecuteStandardCommand(DeviceFeaturePersistenceEnd);
    case RegStreamingStart:
        return ExecuteStandardCommand(DeviceRegistersStreamingStart);
    case RegStreamingEnd:
        return ExecuteStandardCommand(DeviceRegistersStreamingEnd);
    default:
        return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the local device uint32 register to be written");
    }
}

// Only stores the value. It takes effect with a write to RegApplyPriority or at the end of
// register streaming, so policy and priority can be set in either order.
GC_ERROR GenTLLocalDevice::WriteInt32Register(uint32_t id, int32_t value)
{
    switch (id) {
    case RegSchedulingPolicy:
        eventThreadPolicy = value;
        return GC_ERR_SUCCESS;
    case RegThreadPriority:
        eventThreadPriority = value;
        return GC_ERR_SUCCESS;
    default:
        return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the local device int32 register to be written");
    }
}

} // namespace GenTLCore
