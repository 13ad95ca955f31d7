// A scripted consumer session against the tests' producer, run as a child process by the
// call-log test so that its standard error (where the call log goes) can be captured.
// Usage: capi_log_session <producer.cti>. Exit code 0 when every call answered as scripted;
// otherwise the failing step is printed on standard output.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/capi/ProducerLoader.h"

namespace {

// Counts the steps that did not answer as scripted. A non-zero count makes the exit code 1.
int failures = 0;

// Reports a mismatch and lets the script go on, so one run lists each failing step. Steps after a
// failed open then work with a handle that may still be null.
void Expect(const char *step, GC_ERROR actual, GC_ERROR expected)
{
    if (actual != expected) {
        std::printf("%s: %d, expected %d\n", step, actual, expected);
        ++failures;
    }
}

} // namespace

// The sequence of calls is itself the test data: the parent test compares the log of this run with
// a golden text, so adding, dropping or reordering a call, or changing an argument, changes that
// text. Exit code 2 means that the session never started, 1 that a step failed.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::printf("usage: %s <producer>\n", argv[0]);
        return 2;
    }
    CapiTest::Producer p(argv[1]);
    if (!p.loaded()) {
        std::printf("load: %s\n", p.error().c_str());
        return 2;
    }
    INFO_DATATYPE type = 0;
    size_t size = 0;
    char text[256] = {};

    Expect("GCGetInfo before init", p.GCGetInfo(TL_INFO_VENDOR, &type, nullptr, &size), GC_ERR_NOT_INITIALIZED);
    Expect("GCInitLib", p.GCInitLib(), GC_ERR_SUCCESS);
    // Size is both input and output in these calls, so it is set again before a call that must not
    // see the previous answer.
    size = 0;
    Expect("GCGetInfo size", p.GCGetInfo(TL_INFO_VENDOR, &type, nullptr, &size), GC_ERR_SUCCESS);
    // Uses the size the query just returned, which must not exceed the 256 bytes of text.
    Expect("GCGetInfo", p.GCGetInfo(TL_INFO_VENDOR, &type, text, &size), GC_ERR_SUCCESS);
    uint32_t major = 0;
    size = sizeof major;
    Expect("GCGetInfo major", p.GCGetInfo(TL_INFO_GENTL_VER_MAJOR, &type, &major, &size), GC_ERR_SUCCESS);

    TL_HANDLE system = nullptr;
    Expect("TLOpen", p.TLOpen(&system), GC_ERR_SUCCESS);
    bool8_t changed = 0;
    Expect("TLUpdateInterfaceList", p.TLUpdateInterfaceList(system, &changed, 100), GC_ERR_SUCCESS);
    uint32_t count = 0;
    Expect("TLGetNumInterfaces", p.TLGetNumInterfaces(system, &count), GC_ERR_SUCCESS);
    char ifaceId[128] = {};
    size = 0;
    Expect("TLGetInterfaceID size", p.TLGetInterfaceID(system, 0, nullptr, &size), GC_ERR_SUCCESS);
    size = sizeof ifaceId;
    Expect("TLGetInterfaceID", p.TLGetInterfaceID(system, 0, ifaceId, &size), GC_ERR_SUCCESS);
    IF_HANDLE iface = nullptr;
    Expect("TLOpenInterface", p.TLOpenInterface(system, ifaceId, &iface), GC_ERR_SUCCESS);

    Expect("IFUpdateDeviceList", p.IFUpdateDeviceList(iface, &changed, 100), GC_ERR_SUCCESS);
    Expect("IFGetNumDevices", p.IFGetNumDevices(iface, &count), GC_ERR_SUCCESS);
    char deviceId[128] = {};
    size = sizeof deviceId;
    Expect("IFGetDeviceID", p.IFGetDeviceID(iface, 0, deviceId, &size), GC_ERR_SUCCESS);
    // The output pointer is null as well, yet the expected answer is about the ID: an unknown
    // device is reported before a missing output.
    Expect("IFOpenDevice unknown", p.IFOpenDevice(iface, "NoSuchDevice", DEVICE_ACCESS_CONTROL, nullptr),
           GC_ERR_INVALID_ID);
    DEV_HANDLE device = nullptr;
    Expect("IFOpenDevice", p.IFOpenDevice(iface, deviceId, DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);

    PORT_HANDLE remote = nullptr;
    Expect("DevGetPort", p.DevGetPort(device, &remote), GC_ERR_SUCCESS);
    Expect("GCGetNumPortURLs", p.GCGetNumPortURLs(remote, &count), GC_ERR_SUCCESS);
    char url[256] = {};
    size = sizeof url;
    Expect("GCGetPortURLInfo", p.GCGetPortURLInfo(remote, 0, URL_INFO_URL, &type, url, &size), GC_ERR_SUCCESS);
    uint64_t xmlSize = 0;
    size = sizeof xmlSize;
    Expect("GCGetPortURLInfo size", p.GCGetPortURLInfo(remote, 0, URL_INFO_FILE_SIZE, &type, &xmlSize, &size),
           GC_ERR_SUCCESS);
    // The file size read through the port URL gives the buffer exactly the room the XML needs.
    std::vector<char> xml(xmlSize);
    size = xml.size();
    // The address is written out here. The consumer test takes it from the URL instead.
    Expect("GCReadPort", p.GCReadPort(remote, 0xF0000000, xml.data(), &size), GC_ERR_SUCCESS);
    char four[4] = {};
    size = sizeof four;
    Expect("GCReadPort outside", p.GCReadPort(remote, 0x10, four, &size), GC_ERR_INVALID_ADDRESS);

    Expect("DevGetNumDataStreams", p.DevGetNumDataStreams(device, &count), GC_ERR_SUCCESS);
    char streamId[128] = {};
    size = sizeof streamId;
    Expect("DevGetDataStreamID", p.DevGetDataStreamID(device, 0, streamId, &size), GC_ERR_SUCCESS);
    DS_HANDLE stream = nullptr;
    Expect("DevOpenDataStream", p.DevOpenDataStream(device, streamId, &stream), GC_ERR_SUCCESS);

    // The stream fills this memory directly, so it has to live until the buffer is revoked.
    std::vector<uint8_t> memory(64);
    BUFFER_HANDLE buffer = nullptr;
    Expect("DSAnnounceBuffer", p.DSAnnounceBuffer(stream, memory.data(), memory.size(), nullptr, &buffer),
           GC_ERR_SUCCESS);
    Expect("DSQueueBuffer", p.DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);
    EVENT_HANDLE event = nullptr;
    Expect("GCRegisterEvent", p.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    // Asks for one frame, which matches the single queued buffer.
    Expect("DSStartAcquisition", p.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, 1), GC_ERR_SUCCESS);
    EVENT_NEW_BUFFER_DATA data{};
    size = sizeof data;
    // The wait ends after five seconds at the latest, so a missing frame becomes a failed step and
    // not a hanging child process.
    Expect("EventGetData", p.EventGetData(event, &data, &size, 5000), GC_ERR_SUCCESS);
    size_t filled = 0;
    size = sizeof filled;
    Expect("DSGetBufferInfo", p.DSGetBufferInfo(stream, buffer, BUFFER_INFO_SIZE_FILLED, &type, &filled, &size),
           GC_ERR_SUCCESS);
    // Taken down in order: acquisition stops, the event goes, the flush empties the queues, and
    // only then is the buffer revoked and its memory given back.
    Expect("DSStopAcquisition", p.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    Expect("GCUnregisterEvent", p.GCUnregisterEvent(stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
    Expect("DSFlushQueue", p.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    void *base = nullptr, *user = nullptr;
    Expect("DSRevokeBuffer", p.DSRevokeBuffer(stream, buffer, &base, &user), GC_ERR_SUCCESS);

    Expect("DSClose", p.DSClose(stream), GC_ERR_SUCCESS);
    Expect("DevClose", p.DevClose(device), GC_ERR_SUCCESS);
    // The second close is meant to fail. It also leaves an error on this thread for the
    // GCGetLastError call below to fetch.
    Expect("DevClose again", p.DevClose(device), GC_ERR_INVALID_HANDLE);
    GC_ERROR code = 0;
    size = sizeof text;
    // The fetched code and text are not compared here. The call only has to succeed, and its log
    // line is checked by the golden text.
    Expect("GCGetLastError", p.GCGetLastError(&code, text, &size), GC_ERR_SUCCESS);
    Expect("IFClose", p.IFClose(iface), GC_ERR_SUCCESS);
    Expect("TLClose", p.TLClose(system), GC_ERR_SUCCESS);
    Expect("GCCloseLib", p.GCCloseLib(), GC_ERR_SUCCESS);
    // Unload's result is compared with 0, the success value of dlclose, which fits the same helper
    // as the GenTL codes.
    Expect("dlclose", p.Unload(), 0);
    return failures == 0 ? 0 : 1;
}
