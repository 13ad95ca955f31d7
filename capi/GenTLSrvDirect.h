#pragma once

#include "capi/GenTLSrv.h"
#include "core/SharedPtr.h"

namespace GenTLCore {

class GenTLLibrary;

/**
 * \brief The service that does the work of each GenTL call: it resolves the consumer's
 * handles through the library's handle pool, calls the module operation and enters newly
 * opened objects in the pool under their parent.
 *
 * It adds no checks, messages or log lines of its own (GCGetLastError aside): every code
 * it returns was recorded by the library object or the module that refused. The one
 * exception is a failure nothing below caught: out of memory answers
 * GC_ERR_OUT_OF_MEMORY, anything else GC_ERR_ERROR, each recorded with the function's name,
 * so that nothing unwinds into the C exports.
 *
 * \context Any number of consumer threads at once; no lock of its own. Lookups hold the
 * library lock only while they search; TLOpenInterface and IFOpenDevice hold the library
 * lock and then the parent's handle lock across the lookup of the child and its open, so an
 * interface or device open (a sensor connect included) is serialised against every other
 * handle-pool operation. A call's counted references keep its objects alive while another
 * thread closes their handles.
 */
class GenTLSrvDirect : public GenTLSrv
{
public:
    /**
     * \param library The library object; kept for the service's whole life.
     * \param closeOnUnload The branding's answer: close a still-initialised library when the
     *        service goes at unload (else it is kept alive for ever).
     * \param onInitialized Called after each successful GCInitLib (the bootstrap arms its
     *        early close at unload there); may be null.
     */
    GenTLSrvDirect(SharedPtr<GenTLLibrary> library, bool closeOnUnload, void (*onInitialized)() = nullptr);
    /// CloseAtUnload, then lets go of the library.
    ~GenTLSrvDirect() override;

    /**
     * \brief The library's end at unload: when it is still initialised, close it (devices,
     * streams and their threads first) if the branding asked for that, else keep the library
     * object alive for ever. Nothing is thrown; the close's result is ignored.
     */
    void CloseAtUnload() noexcept;

    GC_ERROR GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) override;
    GC_ERROR GCGetLastError(GC_ERROR *piErrorCode, char *sErrText, size_t *piSize) override;
    GC_ERROR GCInitLib() override;
    GC_ERROR GCCloseLib() override;
    GC_ERROR GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void *pBuffer, size_t *piSize) override;
    GC_ERROR GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void *pBuffer, size_t *piSize) override;
    GC_ERROR GCGetPortURL(PORT_HANDLE hPort, char *sURL, size_t *piSize) override;
    GC_ERROR GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                           size_t *piSize) override;
    GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE *phEvent) override;
    GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) override;
    GC_ERROR EventGetData(EVENT_HANDLE hEvent, void *pBuffer, size_t *piSize, uint64_t iTimeout) override;
    GC_ERROR EventGetDataInfo(EVENT_HANDLE hEvent, const void *pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                              INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) override;
    GC_ERROR EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                          size_t *piSize) override;
    GC_ERROR EventFlush(EVENT_HANDLE hEvent) override;
    GC_ERROR EventKill(EVENT_HANDLE hEvent) override;
    GC_ERROR TLOpen(TL_HANDLE *phTL) override;
    GC_ERROR TLClose(TL_HANDLE hTL) override;
    GC_ERROR TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                       size_t *piSize) override;
    GC_ERROR TLGetNumInterfaces(TL_HANDLE hTL, uint32_t *piNumIfaces) override;
    GC_ERROR TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char *sInterfaceID, size_t *piSize) override;
    GC_ERROR TLGetInterfaceInfo(TL_HANDLE hTL, const char *sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) override;
    GC_ERROR TLOpenInterface(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface) override;
    GC_ERROR TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t *pbChanged, uint64_t iTimeout) override;
    GC_ERROR IFClose(IF_HANDLE hIface) override;
    GC_ERROR IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                       size_t *piSize) override;
    GC_ERROR IFGetNumDevices(IF_HANDLE hIface, uint32_t *piNumDevices) override;
    GC_ERROR IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char *sIDeviceID, size_t *piSize) override;
    GC_ERROR IFUpdateDeviceList(IF_HANDLE hIface, bool8_t *pbChanged, uint64_t iTimeout) override;
    GC_ERROR IFGetDeviceInfo(IF_HANDLE hIface, const char *sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                             void *pBuffer, size_t *piSize) override;
    GC_ERROR IFOpenDevice(IF_HANDLE hIface, const char *sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag,
                          DEV_HANDLE *phDevice) override;
    GC_ERROR DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE *phRemoteDevice) override;
    GC_ERROR DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t *piNumDataStreams) override;
    GC_ERROR DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char *sDataStreamID, size_t *piSize) override;
    GC_ERROR DevOpenDataStream(DEV_HANDLE hDevice, const char *sDataStreamID, DS_HANDLE *phDataStream) override;
    GC_ERROR DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                        size_t *piSize) override;
    GC_ERROR DevClose(DEV_HANDLE hDevice) override;
    GC_ERROR DSAnnounceBuffer(DS_HANDLE hDataStream, void *pBuffer, size_t iSize, void *pPrivate,
                              BUFFER_HANDLE *phBuffer) override;
    GC_ERROR DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void *pPrivate,
                                      BUFFER_HANDLE *phBuffer) override;
    GC_ERROR DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) override;
    GC_ERROR DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) override;
    GC_ERROR DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) override;
    GC_ERROR DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                       size_t *piSize) override;
    GC_ERROR DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE *phBuffer) override;
    GC_ERROR DSClose(DS_HANDLE hDataStream) override;
    GC_ERROR DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void **ppBuffer, void **ppPrivate) override;
    GC_ERROR DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) override;
    GC_ERROR DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                             INFO_DATATYPE *piType, void *pBuffer, size_t *piSize) override;
    GC_ERROR GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t *piNumURLs) override;
    GC_ERROR GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                              void *pBuffer, size_t *piSize) override;
    GC_ERROR GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) override;
    GC_ERROR GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries) override;
    GC_ERROR DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA *pChunkData,
                                  size_t *piNumChunks) override;
    GC_ERROR IFGetParentTL(IF_HANDLE hIface, TL_HANDLE *phSystem) override;
    GC_ERROR DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE *phIface) override;
    GC_ERROR DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE *phDevice) override;
    GC_ERROR DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t *piNumParts) override;
    GC_ERROR DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                 BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                 size_t *piSize) override;
    GC_ERROR DSAnnounceCompositeBuffer(DS_HANDLE hDataStream, size_t iNumSegments, void **ppSegments, size_t *piSizes,
                                       void *pPrivate, BUFFER_HANDLE *phBuffer) override;
    GC_ERROR DSGetBufferInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, DS_BUFFER_INFO_STACKED *pInfoStacked,
                                    size_t iNumInfos) override;
    GC_ERROR DSGetBufferPartInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                        DS_BUFFER_PART_INFO_STACKED *pInfoStacked, size_t iNumInfos) override;
    GC_ERROR DSGetNumFlows(DS_HANDLE hDataStream, uint32_t *piNumFlows) override;
    GC_ERROR DSGetFlowInfo(DS_HANDLE hDataStream, uint32_t iFlowIndex, FLOW_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                           void *pBuffer, size_t *piSize) override;
    GC_ERROR DSGetNumBufferSegments(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t *piNumSegments) override;
    GC_ERROR DSGetBufferSegmentInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iSegmentIndex,
                                    SEGMENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                    size_t *piSize) override;

private:
    SharedPtr<GenTLLibrary> library;
    bool closeOnUnload;
    void (*onInitialized)();
    bool keptAlive = false;
};

} // namespace GenTLCore
