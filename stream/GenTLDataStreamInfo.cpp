/*
 * Answers queries about the stream, through GetStreamInfo and the flow calls as well as through a
 * register map, and handles its opening and closing. Init builds the map from StreamRegisterTable
 * and creates the new-buffer event; port accesses then reach the typed read and write handlers,
 * which switch on the register id. OnOpen resets the acquisition state, and OnClose stops a
 * running engine before it drops queues and buffers. Scheduling values written to registers are
 * only stored until ApplyThreadPriority passes them to the acquisition thread. The module mutex
 * guards this state, while counters and flags shared with the engine thread are read as atomics.
 */
#include "stream/GenTLDataStream.h"

#include <new>

#include "core/BrandingControl.h"
#include "core/CopyInfoValue.h"
#include "core/GenTLBranding.h"
#include "core/GenTLPort.h"
#include "core/LastError.h"
#include "core/Register.h"
#include "core/ScopedLock.h"
#include "core/SimpleThread.h"
#include "core/TLLogMessage.h"
#include "stream/GenTLBuffer.h"

// Stream information, flows, the stream's registers and its life as a module.

namespace GenTLCore {

namespace {

// These ids tie a table row to its case in the handlers below; the consumer sees addresses, not
// ids. A new register needs an id, a row, a case in the handler for its type and direction, and a
// new count in the static_assert. RegStreamXml has no row, because BuildRegisterMap adds it with
// the branding's XML, so there are 18 ids but 17 rows.
enum StreamRegisterId : uint32_t {
    RegStreamId = 4001,
    RegAnnouncedBufferCount = 4002,
    RegAnnounceBufferMinimum = 4003,
    RegBufferHandlingMode = 4004,
    RegAcquisitionActive = 4005,
    RegModifiesPayload = 4006,
    RegPayloadSize = 4007,
    RegThreadSchedulingImpl = 4008,
    RegThreadSchedulingPolicy = 4009,
    RegThreadPriority = 4010,
    RegThreadApplyPriority = 4011,
    RegAuxiliaryBufferCount = 4012,
    RegMagicReadZero = 4013,
    RegFeaturePersistenceStart = 4014,
    RegFeaturePersistenceEnd = 4015,
    RegRegistersStreamingStart = 4016,
    RegRegistersStreamingEnd = 4017,
    RegStreamXml = 4018,
};

// Each row gives id, type, address, length in bytes and access mode. The type and access mode must
// agree with the handler holding the id: an Int32 register that is RW, for example, needs a case
// in both ReadInt32Register and WriteInt32Register. An id without a case ends in that handler's
// "Internal error" refusal.
const RegisterDescriptor StreamRegisterTable[] = {
    {RegStreamId, RegTypeString, 0x00000000, 128, RegAccessRO, 0},
    {RegAnnouncedBufferCount, RegTypeUInt32, 0x10000000, 4, RegAccessRO, 0},
    {RegAnnounceBufferMinimum, RegTypeUInt32, 0x10000004, 4, RegAccessRO, 0},
    {RegBufferHandlingMode, RegTypeUInt32, 0x10000008, 4, RegAccessRW, 0},
    {RegAcquisitionActive, RegTypeUInt32, 0x1000000C, 4, RegAccessRO, 0},
    {RegModifiesPayload, RegTypeUInt32, 0x10000010, 4, RegAccessRO, 0},
    {RegPayloadSize, RegTypeUInt32, 0x10000014, 4, RegAccessRO, 0},
    {RegThreadSchedulingImpl, RegTypeUInt32, 0x20000000, 4, RegAccessRO, 0},
    {RegThreadSchedulingPolicy, RegTypeInt32, 0x20000004, 4, RegAccessRW, 0},
    {RegThreadPriority, RegTypeInt32, 0x20000008, 4, RegAccessRW, 0},
    {RegThreadApplyPriority, RegTypeUInt32, 0x2000000C, 4, RegAccessWO, 0},
    {RegAuxiliaryBufferCount, RegTypeUInt32, 0x20000010, 4, RegAccessRW, 0},
    {RegMagicReadZero, RegTypeUInt32, 0x0F000000, 4, RegAccessRO, 0},
    {RegFeaturePersistenceStart, RegTypeUInt32, StandardCommandBase + 0x0, 4, RegAccessWO, 0},
    {RegFeaturePersistenceEnd, RegTypeUInt32, StandardCommandBase + 0x4, 4, RegAccessWO, 0},
    {RegRegistersStreamingStart, RegTypeUInt32, StandardCommandBase + 0x8, 4, RegAccessWO, 0},
    {RegRegistersStreamingEnd, RegTypeUInt32, StandardCommandBase + 0xC, 4, RegAccessWO, 0},
};
static_assert(sizeof(StreamRegisterTable) / sizeof(StreamRegisterTable[0]) == 17, "17 stream registers");

// The branding's stream probe keys, kept from the first probe.
KeptBrandingList streamProbeKeys;

} // namespace

// ---- module life --------------------------------------------------------------------

std::string GenTLDataStream::GetID()
{
    return streamId;
}

std::string GenTLDataStream::GetModuleName()
{
    return "TLDataStream";
}

std::string GenTLDataStream::GetPortName()
{
    return "StreamPort";
}

// Without a tag the name is empty rather than an error.
std::string GenTLDataStream::GetDisplayName()
{
    return tag ? tag->GetDisplayName() : std::string();
}

// Raises the same flag as a fatal engine failure in AcquisitionThread. OnClose clears it, so the
// mark does not outlast the current opening.
void GenTLDataStream::OnLost()
{
    nonFunctional = true;
}

// The fixed rows and the XML go in first, then the registers of the transport layer.
// FinalizeRegMap comes last, once all of them have been added.
void GenTLDataStream::BuildRegisterMap()
{
    AddRegisters(StreamRegisterTable);
    AddXmlRegister(RegStreamXml, GetBranding()->GetDataStreamXml());
    RunAddTLRegisters();
    FinalizeRegMap();
}

// Builds the parts that outlive a single opening: the register map, the XML location and the
// new-buffer event. OnOpen and OnClose reset the stream's state but do not recreate these.
void GenTLDataStream::Init()
{
    BuildRegisterMap();
    const GenTLBranding *branding = GetBranding();
    SetPortURLs({MakeLocalXmlPortURLInfo(branding->GetDataStreamXmlFileName(), branding->GetDataStreamXml(),
                                         branding->GetDataStreamXmlSha1())});
    SharedPtr<GenTLNewBufferEvent> event = MakeShared<GenTLNewBufferEvent>();
    event->EnsureInitialized();
    // The event is registered before the move below, which leaves the local pointer empty.
    // newBufferEvent keeps its own reference for the delivery path.
    AddEvent(event);
    newBufferEvent = std::move(event);
    CreateEvents(true, false, 0);
    SetEventsReady();
}

// Puts counters and flags back to their idle values so that nothing carries over from an earlier
// opening, then lets the product open its side. If that fails, the thread parameters and the
// auxiliary buffer count are left as they were.
GC_ERROR GenTLDataStream::OnOpen()
{
    ScopedLock lock(GetModuleMutex());
    // The delivery code uses newBufferEvent without a null check, so a stream without the event
    // must not open.
    if (!newBufferEvent)
        return Refuse(GC_ERR_OUT_OF_MEMORY, "StreamOpen: failed to instantiate the new buffer event");
    engineActive = false;
    acquisitionStarted = false;
    registerStreamingActive = false;
    requestedCount = 0;
    underrunCount = 0;
    filledCount = 0;
    GC_ERROR err = OnStreamOpen();
    if (err != GC_ERR_SUCCESS)
        return err;
    // Scheduling values from an earlier opening are cleared before the default is set, which is a
    // priority above that of the opening thread.
    acquisitionThread.ClearSchedParams();
    acquisitionThread.RaisePriorityAboveCaller();
    // The branding's default applies anew at each opening, so a count written to
    // RegAuxiliaryBufferCount lasts only until the stream is opened again.
    auxBufferCount = GetBranding()->GetDefaultAuxBufferCount();
    return GC_ERR_SUCCESS;
}

// The engine is stopped first so that no thread still works with the buffers. The queues hold
// plain pointers, so they are discarded before announcedBuffers.clear() gives up the references
// behind them. A failure inside StopEngine is logged there but does not keep the stream from
// closing.
GC_ERROR GenTLDataStream::OnClose()
{
    ScopedLock lock(GetModuleMutex());
    if (acquisitionStarted) {
        acquisitionStarted = false;
        StopEngine();
    }
    DiscardQueues();
    PrepareAuxiliaryBuffers(0, 0);
    OnStreamClose();
    announcedBuffers.clear();
    // Back to "not set", so the next ApplyThreadPriority starts from the thread's actual values
    // rather than from those of the previous user.
    threadPolicy = ThreadValueNotSet;
    threadPriority = ThreadValueNotSet;
    bufferHandlingMode = BufferHandlingOldestFirst;
    nonFunctional = false;
    return GC_ERR_SUCCESS;
}

// Only a check: it sets no flag, so there is nothing for EndCoreFeaturePersistence to undo. This
// differs from register streaming, which blocks a start while it lasts.
bool GenTLDataStream::PrepareCoreFeaturePersistence()
{
    ScopedLock lock(GetModuleMutex());
    if (acquisitionStarted) {
        TL_LOG("Stream", LogLevelError) << "Refusing feature persistence start during active acquisition" << std::endl;
        return false;
    }
    return true;
}

bool GenTLDataStream::EndCoreFeaturePersistence()
{
    return true;
}

bool GenTLDataStream::PrepareCoreRegisterStreaming()
{
    ScopedLock lock(GetModuleMutex());
    if (acquisitionStarted) {
        TL_LOG("Stream", LogLevelError) << "Refusing feature persistence start during active acquisition" << std::endl;
        return false;
    }
    // From here until EndCoreRegisterStreaming, StartAcquisition answers GC_ERR_BUSY, so no
    // acquisition starts with half of the registers written.
    registerStreamingActive = true;
    return true;
}

bool GenTLDataStream::EndCoreRegisterStreaming()
{
    ScopedLock lock(GetModuleMutex());
    // Policy and priority may arrive in either order during streaming and each write only stores
    // its value, so the pair is applied once, at the end. ApplyThreadPriority locks the module
    // mutex again on this thread, which requires that mutex to be recursive.
    ApplyThreadPriority();
    registerStreamingActive = false;
    return true;
}

// A key counts only if the branding lists it; the comparison of the value is then left to the tag.
// An unlisted key or a missing tag gives false.
bool GenTLDataStream::MatchesProbe(const std::string &key, const std::string &value)
{
    // Kept from the first probe: the branding is installed before any stream exists.
    const std::vector<std::string> &probeKeys =
        streamProbeKeys.Get([] { return GetBranding()->GetStreamProbeKeys(); });
    ScopedLock lock(GetModuleMutex());
    for (const std::string &known : probeKeys) {
        if (known == key)
            return tag ? tag->MatchesProbe(key, value) : false;
    }
    return false;
}

// ---- thread scheduling --------------------------------------------------------------

void GenTLDataStream::ApplyThreadPriority()
{
    ScopedLock lock(GetModuleMutex());
    // A value nobody has set is taken from the thread, so that writing just one of the two
    // registers leaves the other setting as it is. If only the priority was written, for instance,
    // the policy is filled in from the thread. Where scheduling policies are not implemented,
    // threadPolicy stays "not set" and is passed on like that.
    if (threadPolicy == ThreadValueNotSet || threadPriority == ThreadValueNotSet) {
        int32_t policy = 0;
        int32_t priority = 0;
        if (acquisitionThread.GetSchedParams(policy, priority)) {
            if (threadPriority == ThreadValueNotSet)
                threadPriority = priority;
            if (threadPolicy == ThreadValueNotSet && IsThreadSchedulingImplemented())
                threadPolicy = policy;
        }
    }
    if (!acquisitionThread.SetSchedParams(threadPolicy, threadPriority)) {
        TL_LOG("Stream", LogLevelError) << "Failed to configure thread priority parameters" << std::endl;
        return;
    }
    // The product's own thread is adjusted only after the acquisition thread has accepted the
    // values. A failure here is logged and the acquisition thread keeps its new setting.
    if (GetBranding()->HasTLSpecificStreamThreadPriority()) {
        if (!SetThreadPriority(threadPolicy, threadPriority)) {
            TL_LOG("Stream", LogLevelError) << "Failed to configure thread priority parameters in TL-specific code"
                                            << std::endl;
        }
    }
}

// Serves both scheduling registers, with policyWanted choosing the half to return. The thread's
// live value is the answer and also replaces the stored one. If the thread cannot be queried, the
// stored value is returned with GC_ERR_SUCCESS, and that may still be ThreadValueNotSet.
GC_ERROR GenTLDataStream::ReadSchedulingRegister(bool policyWanted, int32_t &value)
{
    int32_t policy = 0;
    int32_t priority = 0;
    if (!acquisitionThread.GetSchedParams(policy, priority)) {
        TL_LOG("Stream", LogLevelError) << "Failed to query thread priority parameters" << std::endl;
        value = policyWanted ? threadPolicy : threadPriority;
        return GC_ERR_SUCCESS;
    }
    if (policyWanted) {
        value = policy;
        threadPolicy = policy;
    } else {
        value = priority;
        threadPriority = priority;
    }
    if (GetBranding()->HasTLSpecificStreamThreadPriority()) {
        // Preset with the acquisition thread's values, then overwritten by the product's answer. A
        // difference in the requested half, or no answer, produces only a warning; the register
        // still reports the acquisition thread's value.
        int32_t productPolicy = policy;
        int32_t productPriority = priority;
        const bool answered = GetThreadPriority(productPolicy, productPriority);
        if (policyWanted && (!answered || productPolicy != policy)) {
            TL_LOG("Stream", LogLevelWarning) << "Stream engine scheduling policy not synced with TL-specific code"
                                              << std::endl;
        } else if (!policyWanted && (!answered || productPriority != priority)) {
            TL_LOG("Stream", LogLevelWarning) << "Stream engine thread priority not synced with TL-specific code"
                                              << std::endl;
        }
    }
    return GC_ERR_SUCCESS;
}

// ---- register handlers (port access, stream lock held) ------------------------------

GC_ERROR GenTLDataStream::ReadStringRegister(uint32_t id, std::string &value)
{
    switch (id) {
    case RegStreamId:
        value = GetID();
        return GC_ERR_SUCCESS;
    case RegStreamXml:
        value = GetBranding()->GetDataStreamXml();
        return GC_ERR_SUCCESS;
    default:
        return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the data stream string register to be read");
    }
}

// Values are computed at the time of the read. Port access already holds the stream lock, so the
// handler takes none itself.
GC_ERROR GenTLDataStream::ReadUInt32Register(uint32_t id, uint32_t &value)
{
    switch (id) {
    case RegAnnouncedBufferCount:
        value = uint32_t(announcedBuffers.size());
        return GC_ERR_SUCCESS;
    case RegAnnounceBufferMinimum:
        value = 1;
        return GC_ERR_SUCCESS;
    case RegBufferHandlingMode:
        value = bufferHandlingMode;
        return GC_ERR_SUCCESS;
    // Reports whether a stop is still due, not whether data is flowing. After the engine has ended
    // by itself on reaching its count this still reads 1, while STREAM_INFO_IS_GRABBING, which
    // looks at engineActive, is already false.
    case RegAcquisitionActive:
        value = acquisitionStarted ? 1 : 0;
        return GC_ERR_SUCCESS;
    case RegModifiesPayload:
        value = DefinesPayloadSize() ? 1 : 0;
        return GC_ERR_SUCCESS;
    case RegPayloadSize:
        value = uint32_t(GetPayloadSize());
        return GC_ERR_SUCCESS;
    case RegThreadSchedulingImpl:
        value = IsThreadSchedulingImplemented() ? 1 : 0;
        return GC_ERR_SUCCESS;
    case RegAuxiliaryBufferCount:
        value = auxBufferCount;
        return GC_ERR_SUCCESS;
    case RegMagicReadZero:
        // Declared readable by the stream's description; answers 0 like the same register
        // of the system and interface modules.
        value = 0;
        return GC_ERR_SUCCESS;
    default:
        return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the data stream uint32 register to be read");
    }
}

// Both signed registers share ReadSchedulingRegister, so a read here also refreshes the stored
// value that ApplyThreadPriority uses later.
GC_ERROR GenTLDataStream::ReadInt32Register(uint32_t id, int32_t &value)
{
    switch (id) {
    case RegThreadSchedulingPolicy:
        return ReadSchedulingRegister(true, value);
    case RegThreadPriority:
        return ReadSchedulingRegister(false, value);
    default:
        return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the data stream int32 register to be read");
    }
}

// Values are checked for range first and for a running acquisition second, and a refused write
// changes nothing. The values are unsigned, so an upper bound is enough.
GC_ERROR GenTLDataStream::WriteUInt32Register(uint32_t id, uint32_t value)
{
    switch (id) {
    case RegBufferHandlingMode:
        if (value > BufferHandlingNewestOnly)
            return Refuse(GC_ERR_INVALID_VALUE, "Trying to set an unknown buffer handling mode value");
        // The engine thread reads bufferHandlingMode without a lock in DeliverFilledBuffer, so it
        // has to stay constant while an acquisition is started.
        if (acquisitionStarted)
            return Refuse(GC_ERR_ACCESS_DENIED, "Cannot change the buffer handling mode during active acquisition");
        bufferHandlingMode = value;
        return GC_ERR_SUCCESS;
    case RegAuxiliaryBufferCount:
        if (value > MaxAuxBufferCount)
            return Refuse(GC_ERR_INVALID_VALUE, "The requested number of auxiliary buffers is out of valid range");
        if (acquisitionStarted)
            return Refuse(GC_ERR_ACCESS_DENIED, "Cannot change the number of auxiliary buffers during active acquisition");
        // Only stored here; the buffers themselves are created or released by the next
        // StartAcquisition.
        auxBufferCount = value;
        return GC_ERR_SUCCESS;
    // A command register: the write itself triggers the action and the written value is ignored.
    // The same goes for the four persistence and streaming commands below.
    case RegThreadApplyPriority:
        ApplyThreadPriority();
        return GC_ERR_SUCCESS;
    case RegFeaturePersistenceStart:
        return ExecuteStandardCommand(DeviceFeaturePersistenceStart);
    case RegFeaturePersistenceEnd:
        return ExecuteStandardCommand(DeviceFeaturePersistenceEnd);
    case RegRegistersStreamingStart:
        return ExecuteStandardCommand(DeviceRegistersStreamingStart);
    case RegRegistersStreamingEnd:
        return ExecuteStandardCommand(DeviceRegistersStreamingEnd);
    default:
        return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the data stream uint32 register to be written");
    }
}

// Stores the value without touching the thread or checking its range. It takes effect through
// RegThreadApplyPriority or at the end of register streaming, and a combination the thread rejects
// shows up there as a log entry.
GC_ERROR GenTLDataStream::WriteInt32Register(uint32_t id, int32_t value)
{
    switch (id) {
    case RegThreadSchedulingPolicy:
        threadPolicy = value;
        return GC_ERR_SUCCESS;
    case RegThreadPriority:
        threadPriority = value;
        return GC_ERR_SUCCESS;
    default:
        return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the data stream int32 register to be written");
    }
}

// ---- information --------------------------------------------------------------------

GC_ERROR GenTLDataStream::GetStreamInfo(STREAM_INFO_CMD command, INFO_DATATYPE *type, void *buffer, size_t *size)
{
    ScopedLock lock(GetModuleMutex());
    // Custom commands lie at and above this id and are answered elsewhere, so the switch below
    // handles only the standard ones.
    if (command >= STREAM_INFO_CUSTOM_ID)
        return GetCustomStreamInfo(command, type, buffer, size);
    // Several answers build strings or vectors. Running out of memory there becomes
    // GC_ERR_OUT_OF_MEMORY instead of an exception leaving this method.
    try {
        switch (command) {
        case STREAM_INFO_ID:
            return CopyInfoString(type, buffer, size, GetID());
        case STREAM_INFO_NUM_DELIVERED:
            return CopyInfoUInt64(type, buffer, size, newBufferEvent ? newBufferEvent->GetNumDelivered() : 0);
        // Adds the blocks dropped during delivery to those counted by the engine. With
        // underrunCount at 3 and an engine counter of 4, the answer is 7. The engine counters are
        // picked by index: 0 for started, 1 for queued and 2 for underrun.
        case STREAM_INFO_NUM_UNDERRUN:
            return CopyInfoUInt64(type, buffer, size, underrunCount.load() + GetEngineCounter(2));
        case STREAM_INFO_NUM_ANNOUNCED:
            return CopyInfoSizeT(type, buffer, size, announcedBuffers.size());
        // A queued buffer may wait in inputQueue or already be with the engine, so both places are
        // added. With 2 waiting and 3 held by the engine, the answer is 5.
        case STREAM_INFO_NUM_QUEUED:
            return CopyInfoSizeT(type, buffer, size, size_t(inputQueue.size() + GetEngineCounter(1)));
        case STREAM_INFO_NUM_AWAIT_DELIVERY:
            return CopyInfoSizeT(type, buffer, size, newBufferEvent ? newBufferEvent->GetNumInQueue() : 0);
        case STREAM_INFO_NUM_STARTED:
            return CopyInfoUInt64(type, buffer, size, GetEngineCounter(0));
        // The size is given only if this stream defines it. Otherwise the caller is sent to the
        // remote device's PayloadSize, and STREAM_INFO_DEFINES_PAYLOADSIZE lets it ask beforehand.
        case STREAM_INFO_PAYLOAD_SIZE:
            if (!DefinesPayloadSize())
                return Refuse(GC_ERR_NOT_AVAILABLE,
                              "GetStreamInfo: the payload size of this data stream is not modified by the producer, "
                              "PayloadSize of the remote device should be used.");
            return CopyInfoSizeT(type, buffer, size, size_t(GetPayloadSize()));
        case STREAM_INFO_IS_GRABBING:
            return CopyInfoBool8(type, buffer, size, engineActive.load());
        case STREAM_INFO_DEFINES_PAYLOADSIZE:
            return CopyInfoBool8(type, buffer, size, DefinesPayloadSize());
        case STREAM_INFO_TLTYPE:
            return CopyInfoString(type, buffer, size, GetBranding()->GetTLType());
        case STREAM_INFO_NUM_CHUNKS_MAX:
            return Refuse(GC_ERR_NOT_AVAILABLE,
                          "GetStreamInfo: the max number of chunks is unknown, the chunk layout is device specific.");
        case STREAM_INFO_BUF_ANNOUNCE_MIN:
            return CopyInfoSizeT(type, buffer, size, 1);
        case STREAM_INFO_BUF_ALIGNMENT:
            return CopyInfoSizeT(type, buffer, size, 1);
        // Two refusals are kept apart: GC_ERR_NOT_IMPLEMENTED means that flows are not supported
        // at all, GC_ERR_NO_DATA that they are supported but no table exists at the moment. The
        // GenDC descriptor below follows the same pattern.
        case STREAM_INFO_FLOW_TABLE: {
            if (!GetBranding()->IsCompositeBufferSupported())
                return Refuse(GC_ERR_NOT_IMPLEMENTED,
                              "GetStreamInfo: this transport layer implementation does not support flows");
            const std::vector<uint8_t> table = GetFlowMappingTable();
            if (table.empty())
                return Refuse(GC_ERR_NO_DATA,
                              "GetStreamInfo: flow configuration currently not available/applicable/queriable");
            return CopyInfoBuffer(type, buffer, size, table.data(), table.size());
        }
        case STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR: {
            if (!SupportsGenDCStreaming())
                return Refuse(GC_ERR_NOT_IMPLEMENTED,
                              "GetStreamInfo: this transport layer implementation (or device) does not GenDC streaming");
            const std::vector<uint8_t> descriptor = GetGenDCPrefetchDescriptor();
            if (descriptor.empty())
                return Refuse(GC_ERR_NO_DATA,
                              "GetStreamInfo: GenDC prefetch descriptor currently not available/applicable/queriable");
            return CopyInfoBuffer(type, buffer, size, descriptor.data(), descriptor.size());
        }
        default:
            return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetStreamInfo: unknown stream info command requested");
        }
    } catch (const std::bad_alloc &) {
        return Refuse(GC_ERR_OUT_OF_MEMORY, "GetStreamInfo: out of memory");
    }
}

// Asks the product for the current flow sizes instead of using the flowSizes member, which
// StartAcquisition fills and StopEngine clears, so the call also works between acquisitions. An
// empty list is reported as GC_ERR_NO_DATA, not as a count of zero, and *count is written only on
// success.
GC_ERROR GenTLDataStream::GetNumFlows(uint32_t *count)
{
    ScopedLock lock(GetModuleMutex());
    if (!GetBranding()->IsCompositeBufferSupported())
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetNumFlows: this transport layer implementation does not support flows");
    if (count == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetNumFlows: invalid num_flows pointer");
    try {
        const std::vector<uint64_t> sizes = GetFlowSizes();
        if (sizes.empty())
            return Refuse(GC_ERR_NO_DATA, "GetNumFlows: flow configuration currently not available/applicable/queriable");
        *count = uint32_t(sizes.size());
    } catch (const std::bad_alloc &) {
        return Refuse(GC_ERR_OUT_OF_MEMORY, "GetNumFlows: out of memory");
    }
    return GC_ERR_SUCCESS;
}

// Reads the flow sizes afresh, as GetNumFlows does, so the number of flows may differ from an
// earlier call and the index is checked against the current list. Indices start at zero: with 3
// flows, 0 to 2 are valid and 3 gives GC_ERR_INVALID_INDEX. The index is checked before the
// command, so a bad index is reported even when the command is unknown too.
GC_ERROR GenTLDataStream::GetFlowInfo(uint32_t flow, FLOW_INFO_CMD command, INFO_DATATYPE *type, void *buffer,
                                      size_t *size)
{
    ScopedLock lock(GetModuleMutex());
    if (!GetBranding()->IsCompositeBufferSupported())
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetFlowInfo: this transport layer implementation does not support flows");
    try {
        const std::vector<uint64_t> sizes = GetFlowSizes();
        if (sizes.empty())
            return Refuse(GC_ERR_NO_DATA, "GetFlowInfo: flow configuration currently not available/applicable/queriable");
        if (flow >= sizes.size())
            return Refuse(GC_ERR_INVALID_INDEX, "GetFlowInfo: invalid flow index, exceeding number of flows");
        if (command != FLOW_INFO_SIZE)
            return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetFlowInfo: unknown flow info command requested");
        return CopyInfoSizeT(type, buffer, size, size_t(sizes[flow]));
    } catch (const std::bad_alloc &) {
        return Refuse(GC_ERR_OUT_OF_MEMORY, "GetFlowInfo: out of memory");
    }
}

} // namespace GenTLCore
