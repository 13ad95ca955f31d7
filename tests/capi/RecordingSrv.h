/*
 * Provides a GenTLSrv for tests that does no work: each operation passes its own name to Record,
 * which notes it and returns the configured result. Arguments are ignored and outputs are left
 * untouched, so a test sees exactly what the layer above it adds. Tests set the result before a
 * call and read the list of names after it. Where a test needs outputs, it derives a class and
 * overrides single operations.
 */
#pragma once

#include <string>
#include <vector>

#include "capi/GenTLSrv.h"

namespace GenTLCore {
namespace CapiTest {

/// A service that answers every operation with one configured code and records the
/// names of the operations called. Tests override the operations whose outputs matter.
class RecordingSrv : public GenTLSrv
{
public:
    // Read anew at each call, so a test can change it between two calls on the same object. It
    // applies to all operations alike, those that open and close included.
    GC_ERROR result = GC_ERR_SUCCESS;
    // Names in the order of the calls, repeats included. Nothing here empties the list, so it
    // covers the object's whole life unless the test clears it.
    std::vector<std::string> calls;

    // The type and size keep the values the caller gave them, even with a success result. A test
    // that needs a type or size reported must override this.
    GC_ERROR GCGetInfo(TL_INFO_CMD, INFO_DATATYPE *, void *, size_t *) override { return Record("GCGetInfo"); }
    GC_ERROR GCGetLastError(GC_ERROR *, char *, size_t *) override { return Record("GCGetLastError"); }
    // Keeps no state: the other operations answer the same with or without this call, and it can
    // be repeated.
    GC_ERROR GCInitLib() override { return Record("GCInitLib"); }
    GC_ERROR GCCloseLib() override { return Record("GCCloseLib"); }
    // The buffer is not filled, so after a success it still holds the caller's bytes.
    GC_ERROR GCReadPort(PORT_HANDLE, uint64_t, void *, size_t *) override { return Record("GCReadPort"); }
    GC_ERROR GCWritePort(PORT_HANDLE, uint64_t, const void *, size_t *) override { return Record("GCWritePort"); }
    GC_ERROR GCGetPortURL(PORT_HANDLE, char *, size_t *) override { return Record("GCGetPortURL"); }
    GC_ERROR GCGetPortInfo(PORT_HANDLE, PORT_INFO_CMD, INFO_DATATYPE *, void *, size_t *) override { return Record("GCGetPortInfo"); }
    GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE, EVENT_TYPE, EVENT_HANDLE *) override { return Record("GCRegisterEvent"); }
    GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE, EVENT_TYPE) override { return Record("GCUnregisterEvent"); }
    // Returns at once whatever the time-out is, so even an infinite one cannot block a test.
    GC_ERROR EventGetData(EVENT_HANDLE, void *, size_t *, uint64_t) override { return Record("EventGetData"); }
    GC_ERROR EventGetDataInfo(EVENT_HANDLE, const void *, size_t, EVENT_DATA_INFO_CMD, INFO_DATATYPE *, void *, size_t *) override { return Record("EventGetDataInfo"); }
    GC_ERROR EventGetInfo(EVENT_HANDLE, EVENT_INFO_CMD, INFO_DATATYPE *, void *, size_t *) override { return Record("EventGetInfo"); }
    GC_ERROR EventFlush(EVENT_HANDLE) override { return Record("EventFlush"); }
    GC_ERROR EventKill(EVENT_HANDLE) override { return Record("EventKill"); }
    // No handle is stored: the caller's variable keeps its value, and a null pointer is accepted
    // because it is never followed.
    GC_ERROR TLOpen(TL_HANDLE *) override { return Record("TLOpen"); }
    GC_ERROR TLClose(TL_HANDLE) override { return Record("TLClose"); }
    GC_ERROR TLGetInfo(TL_HANDLE, TL_INFO_CMD, INFO_DATATYPE *, void *, size_t *) override { return Record("TLGetInfo"); }
    GC_ERROR TLGetNumInterfaces(TL_HANDLE, uint32_t *) override { return Record("TLGetNumInterfaces"); }
    GC_ERROR TLGetInterfaceID(TL_HANDLE, uint32_t, char *, size_t *) override { return Record("TLGetInterfaceID"); }
    GC_ERROR TLGetInterfaceInfo(TL_HANDLE, const char *, INTERFACE_INFO_CMD, INFO_DATATYPE *, void *, size_t *) override { return Record("TLGetInterfaceInfo"); }
    GC_ERROR TLOpenInterface(TL_HANDLE, const char *, IF_HANDLE *) override { return Record("TLOpenInterface"); }
    // The changed flag is left as it was. A test that passes in 2 finds 2 afterwards, which is how
    // a flag value can be chosen without an override.
    GC_ERROR TLUpdateInterfaceList(TL_HANDLE, bool8_t *, uint64_t) override { return Record("TLUpdateInterfaceList"); }
    GC_ERROR IFClose(IF_HANDLE) override { return Record("IFClose"); }
    GC_ERROR IFGetInfo(IF_HANDLE, INTERFACE_INFO_CMD, INFO_DATATYPE *, void *, size_t *) override { return Record("IFGetInfo"); }
    GC_ERROR IFGetNumDevices(IF_HANDLE, uint32_t *) override { return Record("IFGetNumDevices"); }
    GC_ERROR IFGetDeviceID(IF_HANDLE, uint32_t, char *, size_t *) override { return Record("IFGetDeviceID"); }
    GC_ERROR IFUpdateDeviceList(IF_HANDLE, bool8_t *, uint64_t) override { return Record("IFUpdateDeviceList"); }
    GC_ERROR IFGetDeviceInfo(IF_HANDLE, const char *, DEVICE_INFO_CMD, INFO_DATATYPE *, void *, size_t *) override { return Record("IFGetDeviceInfo"); }
    // The ID and the access flags are not checked, so a flag without a name, such as 5, reaches
    // the log and still gives the configured result.
    GC_ERROR IFOpenDevice(IF_HANDLE, const char *, DEVICE_ACCESS_FLAGS, DEV_HANDLE *) override { return Record("IFOpenDevice"); }
    GC_ERROR DevGetPort(DEV_HANDLE, PORT_HANDLE *) override { return Record("DevGetPort"); }
    GC_ERROR DevGetNumDataStreams(DEV_HANDLE, uint32_t *) override { return Record("DevGetNumDataStreams"); }
    GC_ERROR DevGetDataStreamID(DEV_HANDLE, uint32_t, char *, size_t *) override { return Record("DevGetDataStreamID"); }
    GC_ERROR DevOpenDataStream(DEV_HANDLE, const char *, DS_HANDLE *) override { return Record("DevOpenDataStream"); }
    GC_ERROR DevGetInfo(DEV_HANDLE, DEVICE_INFO_CMD, INFO_DATATYPE *, void *, size_t *) override { return Record("DevGetInfo"); }
    GC_ERROR DevClose(DEV_HANDLE) override { return Record("DevClose"); }
    GC_ERROR DSAnnounceBuffer(DS_HANDLE, void *, size_t, void *, BUFFER_HANDLE *) override { return Record("DSAnnounceBuffer"); }
    // Allocates nothing, so there is nothing to revoke or free afterwards.
    GC_ERROR DSAllocAndAnnounceBuffer(DS_HANDLE, size_t, void *, BUFFER_HANDLE *) override { return Record("DSAllocAndAnnounceBuffer"); }
    GC_ERROR DSFlushQueue(DS_HANDLE, ACQ_QUEUE_TYPE) override { return Record("DSFlushQueue"); }
    GC_ERROR DSStartAcquisition(DS_HANDLE, ACQ_START_FLAGS, uint64_t) override { return Record("DSStartAcquisition"); }
    GC_ERROR DSStopAcquisition(DS_HANDLE, ACQ_STOP_FLAGS) override { return Record("DSStopAcquisition"); }
    GC_ERROR DSGetInfo(DS_HANDLE, STREAM_INFO_CMD, INFO_DATATYPE *, void *, size_t *) override { return Record("DSGetInfo"); }
    GC_ERROR DSGetBufferID(DS_HANDLE, uint32_t, BUFFER_HANDLE *) override { return Record("DSGetBufferID"); }
    GC_ERROR DSClose(DS_HANDLE) override { return Record("DSClose"); }
    // The two output pointers are not written, so a caller must set them itself before reading
    // them.
    GC_ERROR DSRevokeBuffer(DS_HANDLE, BUFFER_HANDLE, void **, void **) override { return Record("DSRevokeBuffer"); }
    GC_ERROR DSQueueBuffer(DS_HANDLE, BUFFER_HANDLE) override { return Record("DSQueueBuffer"); }
    GC_ERROR DSGetBufferInfo(DS_HANDLE, BUFFER_HANDLE, BUFFER_INFO_CMD, INFO_DATATYPE *, void *, size_t *) override { return Record("DSGetBufferInfo"); }
    GC_ERROR GCGetNumPortURLs(PORT_HANDLE, uint32_t *) override { return Record("GCGetNumPortURLs"); }
    GC_ERROR GCGetPortURLInfo(PORT_HANDLE, uint32_t, URL_INFO_CMD, INFO_DATATYPE *, void *, size_t *) override { return Record("GCGetPortURLInfo"); }
    // The entry count stays as passed in: with 2 entries it is still 2 after the call, as if all
    // had been handled.
    GC_ERROR GCReadPortStacked(PORT_HANDLE, PORT_REGISTER_STACK_ENTRY *, size_t *) override { return Record("GCReadPortStacked"); }
    GC_ERROR GCWritePortStacked(PORT_HANDLE, PORT_REGISTER_STACK_ENTRY *, size_t *) override { return Record("GCWritePortStacked"); }
    GC_ERROR DSGetBufferChunkData(DS_HANDLE, BUFFER_HANDLE, SINGLE_CHUNK_DATA *, size_t *) override { return Record("DSGetBufferChunkData"); }
    GC_ERROR IFGetParentTL(IF_HANDLE, TL_HANDLE *) override { return Record("IFGetParentTL"); }
    GC_ERROR DevGetParentIF(DEV_HANDLE, IF_HANDLE *) override { return Record("DevGetParentIF"); }
    GC_ERROR DSGetParentDev(DS_HANDLE, DEV_HANDLE *) override { return Record("DSGetParentDev"); }
    GC_ERROR DSGetNumBufferParts(DS_HANDLE, BUFFER_HANDLE, uint32_t *) override { return Record("DSGetNumBufferParts"); }
    GC_ERROR DSGetBufferPartInfo(DS_HANDLE, BUFFER_HANDLE, uint32_t, BUFFER_PART_INFO_CMD, INFO_DATATYPE *, void *, size_t *) override { return Record("DSGetBufferPartInfo"); }
    // A count of zero segments is accepted like any other, since neither array is read.
    GC_ERROR DSAnnounceCompositeBuffer(DS_HANDLE, size_t, void **, size_t *, void *, BUFFER_HANDLE *) override { return Record("DSAnnounceCompositeBuffer"); }
    GC_ERROR DSGetBufferInfoStacked(DS_HANDLE, BUFFER_HANDLE, DS_BUFFER_INFO_STACKED *, size_t) override { return Record("DSGetBufferInfoStacked"); }
    GC_ERROR DSGetBufferPartInfoStacked(DS_HANDLE, BUFFER_HANDLE, DS_BUFFER_PART_INFO_STACKED *, size_t) override { return Record("DSGetBufferPartInfoStacked"); }
    GC_ERROR DSGetNumFlows(DS_HANDLE, uint32_t *) override { return Record("DSGetNumFlows"); }
    GC_ERROR DSGetFlowInfo(DS_HANDLE, uint32_t, FLOW_INFO_CMD, INFO_DATATYPE *, void *, size_t *) override { return Record("DSGetFlowInfo"); }
    GC_ERROR DSGetNumBufferSegments(DS_HANDLE, BUFFER_HANDLE, uint32_t *) override { return Record("DSGetNumBufferSegments"); }
    // The command is not checked, so a custom value such as 1000 passes through as well.
    GC_ERROR DSGetBufferSegmentInfo(DS_HANDLE, BUFFER_HANDLE, uint32_t, SEGMENT_INFO_CMD, INFO_DATATYPE *, void *, size_t *) override { return Record("DSGetBufferSegmentInfo"); }

protected:
    // Protected, so that an overriding class can set outputs and then return Record with the
    // operation's name to keep the call in the list. An override that does not call it leaves no
    // entry.
    GC_ERROR Record(const char *name)
    {
        // The name is stored before the result is returned, so calls answered with a failure code
        // are listed too. The list has no lock: one object is meant for calls from one thread at a
        // time.
        calls.push_back(name);
        return result;
    }
};

} // namespace CapiTest
} // namespace GenTLCore
