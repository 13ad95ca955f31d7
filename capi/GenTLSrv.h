/*
 * Declares the abstract call surface between the C exports and the code that does the work, plus
 * the one atomic pointer through which the exports find it. A call passes from an export through
 * GenTLSrvInstance to a virtual operation, and in GenTLSrvDirect on to the library and the module
 * behind the handle. Handles come out of the open, announce and register operations and go back in
 * as arguments of later ones, so work runs downwards: library, system, interface, device, data
 * stream, buffer. Results leave through pointer arguments; the return value carries the error
 * code.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/GenTL.h"

namespace GenTLCore {

/**
 * \brief What the 64 exported GenTL functions call: one operation per function, in the
 * order of the exports, with the function's own arguments and result.
 *
 * The exports check nothing; every check, last-error record and log line comes from the
 * implementation (GenTLSrvDirect, optionally behind the call-logging GenTLSrvLogged).
 *
 * \context Any consumer thread, any number at once; no global API lock. An implementation
 * lets no exception leave an operation: the exports are C functions.
 */
class GenTLSrv
{
public:
    // Virtual so that deletion through a GenTLSrv pointer still runs the implementation's
    // destructor. GenTLSrvDirect does its unload work there.
    virtual ~GenTLSrv() = default;

    // Takes no handle, so it answers for the library itself; TLGetInfo takes the same command type
    // for an opened system.
    virtual GC_ERROR GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) = 0;
    // With sErrText null this is a size query: *piSize receives the text length plus one for the
    // terminating zero, so a text of 20 characters asks for 21 bytes.
    virtual GC_ERROR GCGetLastError(GC_ERROR *piErrorCode, char *sErrText, size_t *piSize) = 0;
    // GenTLSrvDirect runs its initialisation hook inside this operation, so a service wrapped
    // around it has to pass the call on for the hook to run.
    virtual GC_ERROR GCInitLib() = 0;
    virtual GC_ERROR GCCloseLib() = 0;
    // The size is a pointer because it travels both ways: the consumer states the bytes wanted and
    // reads back the bytes done.
    virtual GC_ERROR GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void *pBuffer, size_t *piSize) = 0;
    virtual GC_ERROR GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void *pBuffer, size_t *piSize) = 0;
    virtual GC_ERROR GCGetPortURL(PORT_HANDLE hPort, char *sURL, size_t *piSize) = 0;
    virtual GC_ERROR GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                   size_t *piSize) = 0;
    // The handle is returned here but given up by source and type: GCUnregisterEvent has no
    // EVENT_HANDLE argument, so an implementation must find the handle from the event itself.
    virtual GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE *phEvent) = 0;
    virtual GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) = 0;
    // May block for up to iTimeout. An implementation must not hold a lock that other calls need
    // while it waits, or EventKill could not get through.
    virtual GC_ERROR EventGetData(EVENT_HANDLE hEvent, void *pBuffer, size_t *piSize, uint64_t iTimeout) = 0;
    virtual GC_ERROR EventGetDataInfo(EVENT_HANDLE hEvent, const void *pInBuffer, size_t iInSize,
                                      EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                      size_t *piSize) = 0;
    virtual GC_ERROR EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                  size_t *piSize) = 0;
    virtual GC_ERROR EventFlush(EVENT_HANDLE hEvent) = 0;
    // Meant for a thread other than the one waiting in EventGetData. It ends a wait, not the
    // registration; GCUnregisterEvent does that.
    virtual GC_ERROR EventKill(EVENT_HANDLE hEvent) = 0;
    virtual GC_ERROR TLOpen(TL_HANDLE *phTL) = 0;
    virtual GC_ERROR TLClose(TL_HANDLE hTL) = 0;
    virtual GC_ERROR TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                               size_t *piSize) = 0;
    virtual GC_ERROR TLGetNumInterfaces(TL_HANDLE hTL, uint32_t *piNumIfaces) = 0;
    virtual GC_ERROR TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char *sInterfaceID, size_t *piSize) = 0;
    virtual GC_ERROR TLGetInterfaceInfo(TL_HANDLE hTL, const char *sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                        INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) = 0;
    // Opens by ID string, not by index; TLGetInterfaceID turns an index into the ID. IFOpenDevice
    // and DevOpenDataStream follow the same pattern one level further down.
    virtual GC_ERROR TLOpenInterface(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface) = 0;
    virtual GC_ERROR TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t *pbChanged, uint64_t iTimeout) = 0;
    virtual GC_ERROR IFClose(IF_HANDLE hIface) = 0;
    virtual GC_ERROR IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                               size_t *piSize) = 0;
    virtual GC_ERROR IFGetNumDevices(IF_HANDLE hIface, uint32_t *piNumDevices) = 0;
    virtual GC_ERROR IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char *sIDeviceID, size_t *piSize) = 0;
    virtual GC_ERROR IFUpdateDeviceList(IF_HANDLE hIface, bool8_t *pbChanged, uint64_t iTimeout) = 0;
    virtual GC_ERROR IFGetDeviceInfo(IF_HANDLE hIface, const char *sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                     INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) = 0;
    virtual GC_ERROR IFOpenDevice(IF_HANDLE hIface, const char *sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag,
                                  DEV_HANDLE *phDevice) = 0;
    // Hands out the remote device as a PORT_HANDLE for register access such as GCReadPort. No
    // operation of this class closes that handle.
    virtual GC_ERROR DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE *phRemoteDevice) = 0;
    virtual GC_ERROR DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t *piNumDataStreams) = 0;
    virtual GC_ERROR DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char *sDataStreamID,
                                        size_t *piSize) = 0;
    virtual GC_ERROR DevOpenDataStream(DEV_HANDLE hDevice, const char *sDataStreamID, DS_HANDLE *phDataStream) = 0;
    virtual GC_ERROR DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                size_t *piSize) = 0;
    virtual GC_ERROR DevClose(DEV_HANDLE hDevice) = 0;
    // The three announce operations differ in where the memory comes from: here the consumer
    // supplies one block, DSAllocAndAnnounceBuffer leaves it to the stream, and
    // DSAnnounceCompositeBuffer takes several consumer blocks. pPrivate is the consumer's own
    // pointer, returned by DSRevokeBuffer.
    virtual GC_ERROR DSAnnounceBuffer(DS_HANDLE hDataStream, void *pBuffer, size_t iSize, void *pPrivate,
                                      BUFFER_HANDLE *phBuffer) = 0;
    virtual GC_ERROR DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void *pPrivate,
                                              BUFFER_HANDLE *phBuffer) = 0;
    virtual GC_ERROR DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) = 0;
    virtual GC_ERROR DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags,
                                        uint64_t iNumToAcquire) = 0;
    virtual GC_ERROR DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) = 0;
    virtual GC_ERROR DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                               size_t *piSize) = 0;
    virtual GC_ERROR DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE *phBuffer) = 0;
    virtual GC_ERROR DSClose(DS_HANDLE hDataStream) = 0;
    // Counterpart of all three announce operations. It needs both handles, because the stream has
    // to let go of the buffer before the buffer's handle can be closed.
    virtual GC_ERROR DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void **ppBuffer,
                                    void **ppPrivate) = 0;
    virtual GC_ERROR DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) = 0;
    virtual GC_ERROR DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                                     INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) = 0;
    virtual GC_ERROR GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t *piNumURLs) = 0;
    virtual GC_ERROR GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                                      INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) = 0;
    // piNumEntries goes in as the number of entries and comes back as the number done, which tells
    // the consumer where a partly failed stack stopped.
    virtual GC_ERROR GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries,
                                       size_t *piNumEntries) = 0;
    virtual GC_ERROR GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries,
                                        size_t *piNumEntries) = 0;
    virtual GC_ERROR DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA *pChunkData,
                                          size_t *piNumChunks) = 0;
    // The three parent queries climb the chain that the open operations built: a child's handle
    // yields the handle it was registered under.
    virtual GC_ERROR IFGetParentTL(IF_HANDLE hIface, TL_HANDLE *phSystem) = 0;
    virtual GC_ERROR DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE *phIface) = 0;
    virtual GC_ERROR DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE *phDevice) = 0;
    virtual GC_ERROR DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t *piNumParts) = 0;
    virtual GC_ERROR DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                         BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                         size_t *piSize) = 0;
    // ppSegments and piSizes are parallel arrays of iNumSegments elements: with 3 segments,
    // ppSegments[2] has the size piSizes[2].
    virtual GC_ERROR DSAnnounceCompositeBuffer(DS_HANDLE hDataStream, size_t iNumSegments, void **ppSegments,
                                               size_t *piSizes, void *pPrivate, BUFFER_HANDLE *phBuffer) = 0;
    // iNumInfos goes by value, so unlike the stacked port calls no count of finished entries comes
    // back; each entry has its own result field instead.
    virtual GC_ERROR DSGetBufferInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                            DS_BUFFER_INFO_STACKED *pInfoStacked, size_t iNumInfos) = 0;
    virtual GC_ERROR DSGetBufferPartInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                DS_BUFFER_PART_INFO_STACKED *pInfoStacked, size_t iNumInfos) = 0;
    virtual GC_ERROR DSGetNumFlows(DS_HANDLE hDataStream, uint32_t *piNumFlows) = 0;
    virtual GC_ERROR DSGetFlowInfo(DS_HANDLE hDataStream, uint32_t iFlowIndex, FLOW_INFO_CMD iInfoCmd,
                                   INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) = 0;
    virtual GC_ERROR DSGetNumBufferSegments(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                            uint32_t *piNumSegments) = 0;
    virtual GC_ERROR DSGetBufferSegmentInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iSegmentIndex,
                                            SEGMENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                            size_t *piSize) = 0;
};

/**
 * The active service every export calls through: set once while the library loads (null
 * when no service could be built) and cleared by the unload release before the services
 * are deleted, so a late call answers "not initialised" instead of reaching freed memory.
 * Read without a lock; it never changes while a consumer call can run.
 */
extern std::atomic<GenTLSrv *> GenTLSrvInstance;

} // namespace GenTLCore
