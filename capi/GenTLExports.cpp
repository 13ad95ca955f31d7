// The 64 exported GenTL functions. Each one hands its arguments unchanged to the active
// service and returns the service's answer; all checks, last errors and log lines come from
// the service and below. Without a service (it could not be built at load, or the library
// is being unloaded) GCInitLib answers GC_ERR_ERROR and every other function
// GC_ERR_NOT_INITIALIZED, touching no argument.

#include "capi/GenTLSrv.h"
#include "core/GenTL.h"

namespace GenTLCore {

// Initialised with a constant, so it is already null before dynamic initialisation runs, and an
// early call gets the fallback code. Code that publishes a service must store with release order
// to pair with the acquire load in Call.
std::atomic<GenTLSrv *> GenTLSrvInstance{nullptr};

} // namespace GenTLCore

using GenTLCore::GenTLSrv;

namespace {

// Params comes from the member function and Args from the call, as two separate packs, so an
// argument may convert to the parameter type instead of having to match it exactly. A wrong count
// or an impossible conversion fails to compile. Arguments are copied by value, which for pointers
// means the address and not the data. No lock is taken here, so calls from several threads can be
// inside the service together.
template <typename... Params, typename... Args>
inline GC_ERROR Call(GC_ERROR noService, GC_ERROR (GenTLSrv::*operation)(Params...), Args... args)
{
    // Loaded once into a local so that the null test and the call use the same pointer; a second
    // load could return null after the test passed. Acquire order makes the fully built service
    // visible to this thread.
    GenTLSrv *service = GenTLCore::GenTLSrvInstance.load(std::memory_order_acquire);
    return service != nullptr ? (service->*operation)(args...) : noService;
}

} // namespace

// Takes no handle because it describes the producer library itself. TLGetInfo uses the same
// TL_INFO commands for an opened system.
GC_API GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::GCGetInfo, iInfoCmd, piType, pBuffer, piSize);
}

// An error answered by Call alone never reaches the service and so leaves no last error behind.
// Without a service this function also leaves its outputs unwritten, and the return code is all
// the caller gets.
GC_API GCGetLastError(GC_ERROR *piErrorCode, char *sErrText, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::GCGetLastError, piErrorCode, sErrText, piSize);
}

// GC_ERR_NOT_INITIALIZED would tell the caller to do what it is doing right now, so the fallback
// is the general error. Both parameter packs of Call are empty here.
GC_API GCInitLib(void)
{
    return Call(GC_ERR_ERROR, &GenTLSrv::GCInitLib);
}

// Does not touch GenTLSrvInstance itself: closing the library in the GenTL sense is separate from
// withdrawing the service pointer.
GC_API GCCloseLib(void)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::GCCloseLib);
}

// piSize carries the buffer size in and the byte count out, so it is passed as a pointer and not
// read here. The data is not byte-swapped on this level.
GC_API GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void *pBuffer, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::GCReadPort, hPort, iAddress, pBuffer, piSize);
}

// The const on pBuffer must match the service's parameter, as a const pointer does not convert to
// a plain void pointer.
GC_API GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void *pBuffer, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::GCWritePort, hPort, iAddress, pBuffer, piSize);
}

// Has no index, unlike GCGetPortURLInfo, which selects one of the URLs counted by
// GCGetNumPortURLs.
GC_API GCGetPortURL(PORT_HANDLE hPort, char *sURL, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::GCGetPortURL, hPort, sURL, piSize);
}

GC_API GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::GCGetPortInfo, hPort, iInfoCmd, piType, pBuffer, piSize);
}

// The event handle comes back through phEvent and is what the Event functions take, while
// GCUnregisterEvent wants the source and event type again.
GC_API GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE *phEvent)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::GCRegisterEvent, hEventSrc, iEventID, phEvent);
}

GC_API GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::GCUnregisterEvent, hEventSrc, iEventID);
}

// Can wait inside the service for up to iTimeout. As Call holds no lock, other threads can still
// enter the library meanwhile.
GC_API EventGetData(EVENT_HANDLE hEvent, void *pBuffer, size_t *piSize, uint64_t iTimeout)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::EventGetData, hEvent, pBuffer, piSize, iTimeout);
}

// Decodes data fetched earlier with EventGetData: pInBuffer and iInSize describe that input,
// pBuffer and piSize the answer. The input size is passed by value, the output size by pointer.
GC_API EventGetDataInfo(EVENT_HANDLE hEvent, const void *pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                        INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::EventGetDataInfo, hEvent, pInBuffer, iInSize, iInfoCmd, piType,
                pBuffer, piSize);
}

// Asks about the event registration itself, such as its queue, and not about the data of a
// delivered event.
GC_API EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::EventGetInfo, hEvent, iInfoCmd, piType, pBuffer, piSize);
}

GC_API EventFlush(EVENT_HANDLE hEvent)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::EventFlush, hEvent);
}

// Meant to end a wait in EventGetData, so it has to get through while another thread is still
// inside that call. A lock around Call would make it wait for the very call it should release.
GC_API EventKill(EVENT_HANDLE hEvent)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::EventKill, hEvent);
}

// Yields the root of the handle chain: a system opens interfaces, an interface opens devices, and
// a device opens data streams.
GC_API TLOpen(TL_HANDLE *phTL)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::TLOpen, phTL);
}

GC_API TLClose(TL_HANDLE hTL)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::TLClose, hTL);
}

GC_API TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::TLGetInfo, hTL, iInfoCmd, piType, pBuffer, piSize);
}

// The count bounds the index of TLGetInterfaceID, which runs from 0 to the count minus 1.
GC_API TLGetNumInterfaces(TL_HANDLE hTL, uint32_t *piNumIfaces)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::TLGetNumInterfaces, hTL, piNumIfaces);
}

GC_API TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char *sInterfaceID, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::TLGetInterfaceID, hTL, iIndex, sInterfaceID, piSize);
}

// Selects the interface by ID under its parent system, so it can be queried without an IF_HANDLE;
// IFGetInfo is the counterpart for an opened one.
GC_API TLGetInterfaceInfo(TL_HANDLE hTL, const char *sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                          void *pBuffer, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::TLGetInterfaceInfo, hTL, sIfaceID, iInfoCmd, piType, pBuffer,
                piSize);
}

GC_API TLOpenInterface(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::TLOpenInterface, hTL, sIfaceID, phIface);
}

// pbChanged is passed on without a null test, like every pointer here, so the service decides what
// a null means.
GC_API TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t *pbChanged, uint64_t iTimeout)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::TLUpdateInterfaceList, hTL, pbChanged, iTimeout);
}

GC_API IFClose(IF_HANDLE hIface)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::IFClose, hIface);
}

GC_API IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::IFGetInfo, hIface, iInfoCmd, piType, pBuffer, piSize);
}

GC_API IFGetNumDevices(IF_HANDLE hIface, uint32_t *piNumDevices)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::IFGetNumDevices, hIface, piNumDevices);
}

GC_API IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char *sIDeviceID, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::IFGetDeviceID, hIface, iIndex, sIDeviceID, piSize);
}

GC_API IFUpdateDeviceList(IF_HANDLE hIface, bool8_t *pbChanged, uint64_t iTimeout)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::IFUpdateDeviceList, hIface, pbChanged, iTimeout);
}

// The device counterpart of TLGetInterfaceInfo: parent handle plus ID, with no DEV_HANDLE needed.
GC_API IFGetDeviceInfo(IF_HANDLE hIface, const char *sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                       void *pBuffer, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::IFGetDeviceInfo, hIface, sDeviceID, iInfoCmd, piType, pBuffer,
                piSize);
}

// The new handle is delivered through phDevice, and the return value carries just the error code.
GC_API IFOpenDevice(IF_HANDLE hIface, const char *sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag, DEV_HANDLE *phDevice)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::IFOpenDevice, hIface, sDeviceID, iOpenFlag, phDevice);
}

// Gives the port of the remote device, which is a different module from the local device that
// hDevice stands for.
GC_API DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE *phRemoteDevice)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DevGetPort, hDevice, phRemoteDevice);
}

GC_API DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t *piNumDataStreams)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DevGetNumDataStreams, hDevice, piNumDataStreams);
}

// Its result is the string that DevOpenDataStream expects as sDataStreamID.
GC_API DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char *sDataStreamID, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DevGetDataStreamID, hDevice, iIndex, sDataStreamID, piSize);
}

GC_API DevOpenDataStream(DEV_HANDLE hDevice, const char *sDataStreamID, DS_HANDLE *phDataStream)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DevOpenDataStream, hDevice, sDataStreamID, phDataStream);
}

GC_API DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DevGetInfo, hDevice, iInfoCmd, piType, pBuffer, piSize);
}

GC_API DevClose(DEV_HANDLE hDevice)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DevClose, hDevice);
}

// The memory comes from the caller. pPrivate is an opaque caller value tied to the buffer, and
// DSRevokeBuffer has an output to return it.
GC_API DSAnnounceBuffer(DS_HANDLE hDataStream, void *pBuffer, size_t iSize, void *pPrivate, BUFFER_HANDLE *phBuffer)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSAnnounceBuffer, hDataStream, pBuffer, iSize, pPrivate, phBuffer);
}

// Has no pBuffer parameter because the producer provides the memory, leaving just the size to
// pass.
GC_API DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void *pPrivate, BUFFER_HANDLE *phBuffer)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSAllocAndAnnounceBuffer, hDataStream, iSize, pPrivate, phBuffer);
}

GC_API DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSFlushQueue, hDataStream, iOperation);
}

// iNumToAcquire stays a full 64-bit value, since GenTL uses the highest one for an endless
// acquisition.
GC_API DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSStartAcquisition, hDataStream, iStartFlags, iNumToAcquire);
}

GC_API DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSStopAcquisition, hDataStream, iStopFlags);
}

GC_API DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSGetInfo, hDataStream, iInfoCmd, piType, pBuffer, piSize);
}

// Returns a BUFFER_HANDLE and not a string, so unlike the other ID functions it needs no size
// argument.
GC_API DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE *phBuffer)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSGetBufferID, hDataStream, iIndex, phBuffer);
}

GC_API DSClose(DS_HANDLE hDataStream)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSClose, hDataStream);
}

// ppBuffer and ppPrivate have the same type, so swapping them would compile and hand the caller
// the wrong pointers. Keep the order of the declaration.
GC_API DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void **ppBuffer, void **ppPrivate)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSRevokeBuffer, hDataStream, hBuffer, ppBuffer, ppPrivate);
}

GC_API DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSQueueBuffer, hDataStream, hBuffer);
}

// GenTL handles are plain void pointers, so the compiler does not notice hDataStream and hBuffer
// changing places. This holds for all buffer functions taking both.
GC_API DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                       void *pBuffer, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSGetBufferInfo, hDataStream, hBuffer, iInfoCmd, piType, pBuffer,
                piSize);
}

GC_API GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t *piNumURLs)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::GCGetNumPortURLs, hPort, piNumURLs);
}

GC_API GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                        void *pBuffer, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::GCGetPortURLInfo, hPort, iURLIndex, iInfoCmd, piType, pBuffer,
                piSize);
}

// The whole array goes to the service in one call and is not split into GCReadPort calls here.
// piNumEntries is a pointer because it also reports how many entries were handled.
GC_API GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::GCReadPortStacked, hPort, pEntries, piNumEntries);
}

GC_API GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::GCWritePortStacked, hPort, pEntries, piNumEntries);
}

// piNumChunks counts SINGLE_CHUNK_DATA entries and not bytes, unlike the piSize of the info
// functions.
GC_API DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA *pChunkData,
                            size_t *piNumChunks)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSGetBufferChunkData, hDataStream, hBuffer, pChunkData, piNumChunks);
}

// Walks the handle chain upwards, as do DevGetParentIF and DSGetParentDev for the levels below.
GC_API IFGetParentTL(IF_HANDLE hIface, TL_HANDLE *phSystem)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::IFGetParentTL, hIface, phSystem);
}

GC_API DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE *phIface)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DevGetParentIF, hDevice, phIface);
}

GC_API DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE *phDevice)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSGetParentDev, hDataStream, phDevice);
}

GC_API DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t *piNumParts)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSGetNumBufferParts, hDataStream, hBuffer, piNumParts);
}

// iPartIndex is bounded by the count from DSGetNumBufferParts for the same buffer.
GC_API DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                           BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSGetBufferPartInfo, hDataStream, hBuffer, iPartIndex, iInfoCmd,
                piType, pBuffer, piSize);
}

// ppSegments and piSizes are parallel arrays of iNumSegments elements. Here piSizes is an array of
// segment sizes, not the in-and-out size variable its name resembles elsewhere.
GC_API DSAnnounceCompositeBuffer(DS_HANDLE hDataStream, size_t iNumSegments, void **ppSegments, size_t *piSizes,
                                 void *pPrivate, BUFFER_HANDLE *phBuffer)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSAnnounceCompositeBuffer, hDataStream, iNumSegments, ppSegments,
                piSizes, pPrivate, phBuffer);
}

// iNumInfos is passed by value, so no processed count can come back as it does with the stacked
// port functions; each array entry has its own result field.
GC_API DSGetBufferInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, DS_BUFFER_INFO_STACKED *pInfoStacked,
                              size_t iNumInfos)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSGetBufferInfoStacked, hDataStream, hBuffer, pInfoStacked,
                iNumInfos);
}

GC_API DSGetBufferPartInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                  DS_BUFFER_PART_INFO_STACKED *pInfoStacked, size_t iNumInfos)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSGetBufferPartInfoStacked, hDataStream, hBuffer, pInfoStacked,
                iNumInfos);
}

GC_API DSGetNumFlows(DS_HANDLE hDataStream, uint32_t *piNumFlows)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSGetNumFlows, hDataStream, piNumFlows);
}

// iFlowIndex counts from 0 up to the number from DSGetNumFlows, minus 1.
GC_API DSGetFlowInfo(DS_HANDLE hDataStream, uint32_t iFlowIndex, FLOW_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                     void *pBuffer, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSGetFlowInfo, hDataStream, iFlowIndex, iInfoCmd, piType, pBuffer,
                piSize);
}

GC_API DSGetNumBufferSegments(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t *piNumSegments)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSGetNumBufferSegments, hDataStream, hBuffer, piNumSegments);
}

// Two indistinguishable handles are followed by an index and a command, both integers that convert
// into each other silently, so check the argument order by eye when editing.
GC_API DSGetBufferSegmentInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iSegmentIndex,
                              SEGMENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    return Call(GC_ERR_NOT_INITIALIZED, &GenTLSrv::DSGetBufferSegmentInfo, hDataStream, hBuffer, iSegmentIndex,
                iInfoCmd, piType, pBuffer, piSize);
}
