// The real PovixTL.cti as a GenTL consumer uses it: loaded with dlopen (never the fake
// product), on simulated sensors that each live in a network namespace of their own on one
// segment with the consumer's namespace (tests/product/tl/SensorLab.h). The whole tree,
// system to buffers and back, twenty times without a thread, descriptor or connection left
// behind; every module's description through its URL; the open's refusals through the C
// interface; a sensor that drops its connection while streaming; GCCloseLib with handles
// still open.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "product/tl/Sha1.h"
#include "tests/ForkedChild.h"
#include "tests/ProcessUsage.h"
#include "tests/product/tl/ConsumerSteps.h"
#include "tests/product/tl/SensorLab.h"
#include "tests/tools/ConsumerSession.h"
#ifdef POVIX_WITH_GENAPI_CHECKS
#include "tests/genapi/GenApiEngine.h"
#include "tests/genapi/GenApiText.h"
#endif

using namespace GenTLCore::Testing;
using namespace PovixConsumer;

namespace {

const char *const kProducer = POVIX_PRODUCER_PATH;

/// Waits (real time, generously) until \a done.
template <typename F>
bool Eventually(F done, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        usleep(5000);
    }
    return true;
}

GC_ERROR LastErrorText(Session &s, std::string &text)
{
    GC_ERROR code = 0;
    char buffer[1024] = {};
    size_t size = sizeof buffer;
    s.Gentl().GCGetLastError(&code, buffer, &size);
    text = buffer;
    return code;
}

/// The sensor SDK of the .cti a session has loaded, as an application that uses it beside
/// GenTL finds it; holds a reference to the library (never loads it a second time) until it
/// goes.
class ApplicationSdk
{
public:
    ApplicationSdk() : library(dlopen(kProducer, RTLD_NOW | RTLD_NOLOAD))
    {
        if (library == nullptr)
            return;
        setReadDataCallback = reinterpret_cast<SetReadDataCallback>(dlsym(library, "Ostrek_SetReadDataCallback"));
        connect = reinterpret_cast<Connect>(dlsym(library, "Ostrek_Connect"));
        disconnect = reinterpret_cast<Disconnect>(dlsym(library, "Ostrek_Disconnect"));
        writeData = reinterpret_cast<WriteData>(dlsym(library, "Ostrek_WriteData"));
    }
    ~ApplicationSdk()
    {
        if (library != nullptr)
            dlclose(library);
    }
    ApplicationSdk(const ApplicationSdk &) = delete;
    ApplicationSdk &operator=(const ApplicationSdk &) = delete;

    bool Loaded() const { return setReadDataCallback && connect && disconnect && writeData; }

    using SetReadDataCallback = void (*)(void *, void *);
    using Connect = void *(*)(const char *, const char *, int);
    using Disconnect = void *(*)(void *);
    using WriteData = int (*)(void *, const char *, int);
    SetReadDataCallback setReadDataCallback = nullptr;
    Connect connect = nullptr;
    Disconnect disconnect = nullptr;
    WriteData writeData = nullptr;

private:
    void *library;
};

/// A library-wide SDK setting for one scope: \a text written on entry (Written() tells whether
/// the library took it), \a restore on exit. Later connections take the setting over.
class LibrarySetting
{
public:
    LibrarySetting(ApplicationSdk &sdkRef, std::string text, std::string restoreText)
        : sdk(sdkRef), restore(std::move(restoreText))
    {
        written = sdk.writeData(nullptr, text.c_str(), int(text.size())) == int(text.size());
    }
    ~LibrarySetting() { (void)sdk.writeData(nullptr, restore.c_str(), int(restore.size())); }
    LibrarySetting(const LibrarySetting &) = delete;
    LibrarySetting &operator=(const LibrarySetting &) = delete;

    bool Written() const { return written; }

private:
    ApplicationSdk &sdk;
    std::string restore;
    bool written = false;
};

/// Whether a descriptor still holds a TCP socket to \a address:\a port, by the kernel's table
/// of the calling thread's namespace (a lab's host: only this process has sockets there). A
/// socket whose descriptor has been closed may stay in the table while it waits out its end,
/// with inode 0.
bool HoldsTcpLinkTo(const char *address, uint16_t port)
{
    in_addr a{};
    if (inet_pton(AF_INET, address, &a) != 1)
        return false;
    char remote[16];
    std::snprintf(remote, sizeof remote, "%08X:%04X", unsigned(a.s_addr), unsigned(port));
    std::ifstream table("/proc/thread-self/net/tcp");
    std::string line;
    std::getline(table, line);   // the column titles
    while (std::getline(table, line)) {
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        std::istringstream row(line);
        std::string slot, local, rem, state, queues, timer, retransmits, uid, timeout, inode;
        row >> slot >> local >> rem >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (rem == remote && !inode.empty() && inode != "0")
            return true;
    }
    return false;
}

class ProducerOnSegment : public LabHostTest
{
protected:
    /// In a child process: the application sets its SDK read-data callback, then opens a
    /// device, streams and closes it while the sensor streams. Exits 0 when the callback
    /// never ran; a hang ends with the alarm.
    [[noreturn]] void StreamAndCloseWithAnApplicationCallback();

    /// In a child process: the application's read-data callback closes an open device through
    /// GenTL, on a block of the application's own SDK connection to the same sensor. Exits 0
    /// when the close succeeded and the sensor lost the device's session (then the
    /// application's); a hang ends with the alarm.
    [[noreturn]] void CloseADeviceFromAnApplicationCallback();

    /// \a count frames of 10 profiles of 2048 points: intensity, then the range in
    /// Coord3D_ABC32f with X across the field of view and Z in the measuring range.
    void ReceiveFrames(Session &s, int count)
    {
        // The field the sensor states in its descriptor, which the device reads.
        PovixSim::SensorSimulator &sensor = *lab.Sim(0);
        const double halfWidth = std::stod(sensor.Setting("FieldWidthXEnd")) / 2;
        const double zStart = std::stod(sensor.Setting("WorkingRangeZStart"));
        const double zEnd = zStart + std::stod(sensor.Setting("MeasuringRangeZ"));
        uint64_t lastId = 0;
        // A machine too busy to take every profile (a sanitizer build beside other work) loses
        // some, or takes them later than the frame's time-out: the frame that misses them comes
        // flagged incomplete, its parts as high as the lines it got, and is not counted.
        int incomplete = 0;
        for (int n = 0; n < count;) {
            FrameView frame;
            ASSERT_TRUE(s.WaitFrame(frame, 10000)) << s.Error();
            EXPECT_EQ(frame.payloadType, uint64_t(PAYLOAD_TYPE_MULTI_PART));
            EXPECT_GT(frame.frameId, lastId);
            lastId = frame.frameId;
            ASSERT_EQ(frame.parts.size(), 2u);
            const PartView *range = FindPart(frame, GENTL_PFNC_Coord3D_ABC32f);
            ASSERT_NE(range, nullptr);
            EXPECT_EQ(range->width, 2048u);
            if (frame.incomplete) {
                EXPECT_LE(range->height, 10u);
                EXPECT_EQ(range->size, 2048u * range->height * 12);
                ASSERT_LT(++incomplete, 20) << "profiles are lost all the time";
                ASSERT_TRUE(s.Requeue(frame)) << s.Error();
                continue;
            }
            // A frame delivered as complete holds every line.
            EXPECT_EQ(range->height, 10u);
            ASSERT_EQ(range->size, 2048u * 10 * 12) << "a frame of " << range->size << " bytes came as complete";
            ++n;
            ASSERT_NE(range->base, nullptr);
            // Points without a measurement are all zero; the others lie in the field of view.
            size_t measured = 0;
            for (size_t k = 0; k < 2048; ++k) {
                float point[3];
                std::memcpy(point, range->base + k * 12, sizeof point);
                if (point[0] == 0 && point[2] == 0)
                    continue;
                ++measured;
                EXPECT_TRUE(std::fabs(point[0]) <= halfWidth && point[2] >= zStart && point[2] <= zEnd)
                    << "point " << k << ": " << point[0] << ", " << point[2];
            }
            EXPECT_GT(measured, 1024u);
            ASSERT_TRUE(s.Requeue(frame)) << s.Error();
        }
    }

};

} // namespace

// System, interface, discovery of two sensors, open, features, stream, frames, close and
// unload, twenty times: afterwards the process has the threads and descriptors it had
// before, and every sensor connection has been closed.
TEST_F(ProducerOnSegment, WholeTreeTwentyTimesLeavesNothingBehind)
{
    POVIX_SKIP_WITHOUT_NETNS();
    ASSERT_TRUE(MakeLab({MakeLabSensor("10.77.0.11", "0B"), MakeLabSensor("10.77.0.12", "0C")}));
    const size_t threads = ProcessThreads();
    const size_t descriptors = ProcessDescriptors();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        {
            Session s(kProducer);
            ASSERT_TRUE(s.Error().empty()) << s.Error();
            OpenToDevices(s, {"7730_10000B", "7730_10000C"});
            const std::string id = round % 2 ? "7730_10000C" : "7730_10000B";
            ASSERT_TRUE(s.OpenDevice(id)) << s.Error();
            StartStream(s);
            ReceiveFrames(s, 3);
            ASSERT_TRUE(s.Close()) << s.Error();
        }
        for (size_t i = 0; i < lab.Size(); ++i)
            EXPECT_TRUE(lab.Sim(i)->WaitForSessionCount(0, 10000)) << "sensor " << i << " still connected";
        EXPECT_TRUE(Eventually([&] { return ProcessThreads() == threads; }))
            << ProcessThreads() << " threads, " << threads << " before";
        EXPECT_EQ(ProcessDescriptors(), descriptors);
        if (HasFatalFailure())
            return;
    }
}

// The open's refusals through the C interface, each with its code and text, and nothing
// left connected by any of them; the probe ID opens a listed sensor.
TEST_F(ProducerOnSegment, OpenRefusalsAndTheProbe)
{
    POVIX_SKIP_WITHOUT_NETNS();
    LabSensor free = MakeLabSensor("10.77.0.11", "0B");
    LabSensor busy = MakeLabSensor("10.77.0.12", "0C");
    busy.kova.identity.connectState = "CONNECTED";
    LabSensor outside = MakeLabSensor("192.168.55.13", "0D");
    outside.cidr = "192.168.55.13/24";
    outside.kova.identity.gateway = "192.168.55.1";
    LabSensor silent = MakeLabSensor("10.77.0.14", "0E");
    silent.sim.sendLinearisationFrame = false;   // accepts the connection, never ready
    ASSERT_TRUE(MakeLab({free, busy, outside, silent}));

    Session s(kProducer);
    OpenToDevices(s, {"7730_10000B", "7730_10000C", "7730_10000D", "7730_10000E"});
    CapiTest::Producer &p = s.Gentl();
    struct Case {
        const char *id;
        uint32_t flags;
        GC_ERROR code;
        const char *text;
    };
    const Case cases[] = {
        {"7730_10000B", DEVICE_ACCESS_READONLY, GC_ERR_NOT_IMPLEMENTED,
         "Read-only device access not implemented by this example"},
        {"7730_10000C", DEVICE_ACCESS_CONTROL, GC_ERR_TIMEOUT,
         "7730_10.77.0.12 is being used by others. Device connecting will not be carried out."},
        {"7730_10000D", DEVICE_ACCESS_CONTROL, GC_ERR_ACCESS_DENIED, "DeviceOpen: the device is currently not accessible"},
        {"7730_10000E", DEVICE_ACCESS_EXCLUSIVE, GC_ERR_TIMEOUT, "Connecting to device failed 10.77.0.14"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        DEV_HANDLE device = nullptr;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(p.IFOpenDevice(s.InterfaceHandle(), c.id, c.flags, &device), c.code);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string text;
        EXPECT_EQ(LastErrorText(s, text), c.code);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(device, nullptr);
        if (std::string(c.id) == "7730_10000E") {
            EXPECT_GE(seconds, 1.0);   // the ready wait's limit
        }
    }
    // The silent sensor's connection was accepted and is closed again.
    ASSERT_NE(lab.Sim(3), nullptr);
    EXPECT_TRUE(lab.Sim(3)->WaitForAccepted(1, 5000));
    EXPECT_TRUE(lab.Sim(3)->WaitForSessionCount(0, 10000));
    EXPECT_EQ(lab.Sim(1)->AcceptedCount(), 0u);

    // Opening by the probe ID finds the listed sensor at that address.
    ASSERT_TRUE(s.OpenDevice("#ip#10.77.0.11")) << s.Error();
    char id[256] = {};
    size_t size = sizeof id;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    ASSERT_EQ(p.DevGetInfo(s.DeviceHandle(), DEVICE_INFO_ID, &type, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "7730_10000B");
    EXPECT_TRUE(lab.Sim(0)->WaitForSessionCount(1, 5000));
    ASSERT_TRUE(s.Close()) << s.Error();
    EXPECT_TRUE(lab.Sim(0)->WaitForSessionCount(0, 10000));
}

// A sensor that sends its table frame and then junk in place of every reply: the start-up
// sees at its first read that the sensor does not answer and the open gives up with -1010
// within the ready wait and a few seconds (it used to ask every start-up read in turn, a
// second each, for some 19 s), on the one connection it made, which it ends.
TEST_F(ProducerOnSegment, OpenGivesUpSoonOnASensorThatSendsJunkInsteadOfReplies)
{
    POVIX_SKIP_WITHOUT_NETNS();
    LabSensor junk = MakeLabSensor("10.77.0.11", "0B");
    junk.sim.junkInsteadOfReplies = true;
    ASSERT_TRUE(MakeLab({junk}));
    PovixSim::SensorSimulator &sim = *lab.Sim(0);
    Session s(kProducer);
    OpenToDevices(s, {"7730_10000B"});
    CapiTest::Producer &p = s.Gentl();

    DEV_HANDLE device = nullptr;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p.IFOpenDevice(s.InterfaceHandle(), "7730_10000B", DEVICE_ACCESS_CONTROL, &device), GC_ERR_IO);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string text;
    EXPECT_EQ(LastErrorText(s, text), GC_ERR_IO);
    EXPECT_EQ(text, "DeviceOpen: the sensor at 10.77.0.11 did not answer its start-up reads; the device stays closed");
    EXPECT_EQ(device, nullptr);
    // The ready wait (1 s at most) and one unanswered settings request (1 s), with room for
    // a loaded machine; far below the old 19 s.
    EXPECT_LT(seconds, 8.0);
    EXPECT_EQ(sim.AcceptedCount(), 1u);
    EXPECT_TRUE(sim.WaitForSessionCount(0, 10000));
    size_t requests = 0;
    for (const PovixSim::ReceivedCommand &c : sim.Commands())
        requests += c.text == "get_xmldescriptorexpert\r" ? 1 : 0;
    EXPECT_EQ(requests, 1u) << "the start-up asked an unanswering sensor again";
}

// The sensor drops its connection (and takes no new one) while frames stream: exactly one
// device-lost event, the connection status inactive, the stream stops at once, the device
// closes; once the sensor is back, the device opens and streams again.
TEST_F(ProducerOnSegment, LostConnectionWhileStreaming)
{
    POVIX_SKIP_WITHOUT_NETNS();
    ASSERT_TRUE(MakeLab({MakeLabSensor("10.77.0.11", "0B")}));
    PovixSim::SensorSimulator &sim = *lab.Sim(0);
    Session s(kProducer);
    OpenToDevices(s, {"7730_10000B"});
    ASSERT_TRUE(s.OpenDevice("7730_10000B")) << s.Error();
    CapiTest::Producer &p = s.Gentl();
    EVENT_HANDLE moduleEvent = nullptr;
    ASSERT_EQ(p.GCRegisterEvent(s.DeviceHandle(), EVENT_MODULE, &moduleEvent), GC_ERR_SUCCESS);
    StartStream(s);
    ReceiveFrames(s, 2);

    ASSERT_TRUE(sim.SetAcceptPolicy(PovixSim::AcceptPolicy::Refuse));
    sim.DropConnections(true);
    uint8_t data[64] = {};
    size_t size = sizeof data;
    ASSERT_EQ(p.EventGetData(moduleEvent, data, &size, 10000), GC_ERR_SUCCESS);
    uint64_t id = 0;
    size_t idSize = sizeof id;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    ASSERT_EQ(p.EventGetDataInfo(moduleEvent, data, size, EVENT_DATA_NUMID, &type, &id, &idSize), GC_ERR_SUCCESS);
    EXPECT_EQ(id, 0xBBBBBB01u);

    uint32_t status = 7;
    size_t statusSize = sizeof status;
    ASSERT_EQ(p.GCReadPort(s.DeviceHandle(), 0x50000000, &status, &statusSize), GC_ERR_SUCCESS);
    EXPECT_EQ(status, 0u);   // DeviceConnectionStatus: Inactive

    const auto start = std::chrono::steady_clock::now();
    // The lost sensor cannot take AcquisitionStop, which says so; the stream stops anyway.
    EXPECT_FALSE(s.Stop());
    EXPECT_NE(s.Error().find("Sending Command to Sensor failed."), std::string::npos) << s.Error();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.0);
    uint64_t queued = 9;
    size_t queuedSize = sizeof queued;
    ASSERT_EQ(p.EventGetInfo(moduleEvent, EVENT_NUM_IN_QUEUE, &type, &queued, &queuedSize), GC_ERR_SUCCESS);
    EXPECT_EQ(queued, 0u);
    ASSERT_EQ(p.GCUnregisterEvent(s.DeviceHandle(), EVENT_MODULE), GC_ERR_SUCCESS);
    ASSERT_TRUE(s.CloseDevice()) << s.Error();

    ASSERT_TRUE(sim.SetAcceptPolicy(PovixSim::AcceptPolicy::Accept));
    ASSERT_TRUE(s.OpenDevice("7730_10000B")) << s.Error();
    StartStream(s);
    ReceiveFrames(s, 2);
    ASSERT_TRUE(s.Close()) << s.Error();
}

// A sensor that stopped reading and never closes its side (a hung firmware) holds up no
// close: the device closes without waiting for the sensor, so the library lock that the close
// holds is soon free for the rest of the process; the library ends the link later, off the
// caller's path; the device opens again once the sensor is back.
TEST_F(ProducerOnSegment, CloseOfAStalledSensorWaitsForNothing)
{
    POVIX_SKIP_WITHOUT_NETNS();
    ASSERT_TRUE(MakeLab({MakeLabSensor("10.77.0.11", "0B")}));
    PovixSim::SensorSimulator &sim = *lab.Sim(0);
    Session s(kProducer);
    OpenToDevices(s, {"7730_10000B"});
    // The connection's smallest buffers: the close frees them before it returns, and freeing
    // the default ones (50 MB) can take a loaded machine under a sanitizer most of the link's
    // bound; the check below needs the close's own work well inside it.
    ApplicationSdk sdk;
    ASSERT_TRUE(sdk.Loaded());
    LibrarySetting fifo(sdk, "SetLibraryScannerFiFoSize=4198400", "SetLibraryScannerFiFoSize=41984000");
    LibrarySetting buffer(sdk, "SetScannerBufferSize=1320000", "SetScannerBufferSize=8405000");
    ASSERT_TRUE(fifo.Written());
    ASSERT_TRUE(buffer.Written());
    ASSERT_TRUE(s.OpenDevice("7730_10000B")) << s.Error();
    ASSERT_TRUE(HoldsTcpLinkTo("10.77.0.11", 32001));
    ASSERT_TRUE(sim.SetStalled(true));

    ASSERT_TRUE(s.CloseDevice()) << s.Error();
    // The stalled sensor never closes its side, so a close that waited for it would have
    // returned only once the link had ended, at its bound (TcpInterface::kCloseMs). The
    // simulator's session count cannot tell: a stalled sensor looks at none of its connections.
    EXPECT_TRUE(HoldsTcpLinkTo("10.77.0.11", 32001)) << "the close waited for the sensor";
    EXPECT_TRUE(Eventually([] { return !HoldsTcpLinkTo("10.77.0.11", 32001); })) << "the library kept the link";

    ASSERT_TRUE(sim.SetStalled(false));
    ASSERT_TRUE(sim.WaitForSessionCount(0, 10000));
    ASSERT_TRUE(s.OpenDevice("7730_10000B")) << s.Error();
    ASSERT_TRUE(s.Close()) << s.Error();
}

namespace {

// An application that uses the library's sensor SDK beside GenTL: its read-data callback
// counts the blocks it gets and asks the library something, which takes the library lock.
struct ApplicationCallback
{
    std::atomic<uint64_t> calls{0};
    CapiTest::Producer *gentl = nullptr;
    TL_HANDLE system = nullptr;

    static void OnBlock(void *user, char *, int)
    {
        ApplicationCallback &app = *static_cast<ApplicationCallback *>(user);
        app.calls++;
        char id[256];
        size_t size = sizeof id;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        (void)app.gentl->TLGetInfo(app.system, TL_INFO_ID, &type, id, &size);
    }
};

} // namespace

void ProducerOnSegment::StreamAndCloseWithAnApplicationCallback()
{
    alarm(120);
    ApplicationCallback app;
    [&] {
        ASSERT_TRUE(MakeLab({MakeLabSensor("10.77.0.11", "0B")}));
        Session s(kProducer);
        OpenToDevices(s, {"7730_10000B"});
        app.gentl = &s.Gentl();
        app.system = s.SystemHandle();
        void *library = dlopen(kProducer, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(library, nullptr);
        using SetCallback = void (*)(void *, void *);
        const auto setCallback = reinterpret_cast<SetCallback>(dlsym(library, "Ostrek_SetReadDataCallback"));
        ASSERT_NE(setCallback, nullptr);
        setCallback(&app, reinterpret_cast<void *>(&ApplicationCallback::OnBlock));
        ASSERT_TRUE(s.OpenDevice("7730_10000B")) << s.Error();
        StartStream(s);
        ReceiveFrames(s, 3);
        // Closed while the sensor streams: blocks arrive as the close runs.
        ASSERT_TRUE(s.CloseDevice()) << s.Error();
        setCallback(nullptr, nullptr);
        dlclose(library);
        ASSERT_TRUE(s.Close()) << s.Error();
    }();
    std::fprintf(stderr, "the application's callback ran %llu times\n",
                 static_cast<unsigned long long>(app.calls.load()));
    std::exit(!HasFailure() && app.calls.load() == 0 ? 0 : 3);
}

// The SDK's read-data callback belongs to the application's own SDK connections: a GenTL
// device's connection never runs it. A device's close holds the library lock while it waits
// for its connection's thread, so a callback there that calls the library would hold the close
// up for good. Run in a child process, so that a hang is counted (the alarm ends it) instead of
// hanging the run.
TEST_F(ProducerOnSegment, AGenTLDeviceRunsNoSdkCallbackOfTheApplication)
{
    POVIX_SKIP_WITHOUT_NETNS();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StreamAndCloseWithAnApplicationCallback(), ::testing::ExitedWithCode(0), "");
}

namespace {

// An application's read-data callback that closes a GenTL device on the first block it gets
// and keeps DevClose's result; later blocks, and any once Retire() has run, find it done.
struct DeviceClosingCallback
{
    CapiTest::Producer *gentl = nullptr;
    DEV_HANDLE device = nullptr;
    std::atomic<bool> taken{false};
    std::atomic<bool> done{false};
    std::atomic<GC_ERROR> result{GC_ERR_ERROR};

    static void OnBlock(void *user, char *, int)
    {
        DeviceClosingCallback &app = *static_cast<DeviceClosingCallback *>(user);
        if (app.taken.exchange(true))
            return;
        app.result = app.gentl->DevClose(app.device);
        app.done = true;
    }

    /// A block that comes later leaves the device alone; for a test that gives up waiting.
    void Retire() { taken = true; }
};

} // namespace

void ProducerOnSegment::CloseADeviceFromAnApplicationCallback()
{
    alarm(120);
    // Outside the steps, so that it outlives every connection that may call it.
    DeviceClosingCallback app;
    [&] {
        ASSERT_TRUE(MakeLab({MakeLabSensor("10.77.0.11", "0B")}));
        PovixSim::SensorSimulator &sim = *lab.Sim(0);
        Session s(kProducer);
        OpenToDevices(s, {"7730_10000B"});
        ASSERT_TRUE(s.OpenDevice("7730_10000B")) << s.Error();
        ASSERT_TRUE(sim.WaitForSessionCount(1, 10000));
        ApplicationSdk sdk;
        ASSERT_TRUE(sdk.Loaded());
        app.gentl = &s.Gentl();
        app.device = s.DeviceHandle();
        sdk.setReadDataCallback(&app, reinterpret_cast<void *>(&DeviceClosingCallback::OnBlock));
        // The application's own connection runs the callback on its transport thread, with the
        // sensor's first block (its table, sent as the link comes up).
        void *own = sdk.connect("10.77.0.11", "32001", 0);
        if (own == nullptr || !Eventually([&] { return app.done.load(); }, 30000)) {
            app.Retire();
            FAIL() << "the application's callback closed nothing";
        }
        EXPECT_EQ(app.result.load(), GC_ERR_SUCCESS);
        EXPECT_EQ(sim.AcceptedCount(), 2u);
        EXPECT_TRUE(sim.WaitForSessionCount(1, 10000)) << "the sensor still has the device's session";

        EXPECT_EQ(sdk.disconnect(own), nullptr);
        EXPECT_TRUE(sim.WaitForSessionCount(0, 10000)) << sim.SessionCount() << " sessions left";
        sdk.setReadDataCallback(nullptr, nullptr);

        // The callback has closed the device: the rest closes without it.
        CapiTest::Producer &p = s.Gentl();
        const IF_HANDLE itf = s.InterfaceHandle();
        const TL_HANDLE system = s.SystemHandle();
        s.Abandon();
        EXPECT_EQ(p.IFClose(itf), GC_ERR_SUCCESS);
        EXPECT_EQ(p.TLClose(system), GC_ERR_SUCCESS);
        EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    }();
    // The parent shows only what the child wrote to stderr.
    ForkedChild::ExitWithTestResult();
}

// An application's read-data callback may close a GenTL device: the device's connection runs
// no callback of the application, so nothing it waits for can be waiting for the caller. The
// close really ends the connection, instead of answering success and leaving the sensor's
// session, the connection's thread and its buffers until the library unloads. Run in a child
// process, so that a hang is counted (the alarm ends it) instead of hanging the run.
TEST_F(ProducerOnSegment, ADeviceClosedFromAnApplicationCallbackIsClosed)
{
    POVIX_SKIP_WITHOUT_NETNS();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CloseADeviceFromAnApplicationCallback(), ::testing::ExitedWithCode(0), "");
}

// GCCloseLib with the device open and streaming returns promptly and ends every thread the
// producer started.
TEST_F(ProducerOnSegment, CloseLibWithOpenHandles)
{
    POVIX_SKIP_WITHOUT_NETNS();
    ASSERT_TRUE(MakeLab({MakeLabSensor("10.77.0.11", "0B")}));
    const size_t threads = ProcessThreads();
    Session s(kProducer);
    OpenToDevices(s, {"7730_10000B"});
    ASSERT_TRUE(s.OpenDevice("7730_10000B")) << s.Error();
    StartStream(s);
    ReceiveFrames(s, 1);
    EXPECT_GT(ProcessThreads(), threads);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.Gentl().GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    s.Abandon();
    EXPECT_TRUE(Eventually([&] { return ProcessThreads() == threads; }))
        << ProcessThreads() << " threads, " << threads << " before";
    EXPECT_TRUE(lab.Sim(0)->WaitForSessionCount(0, 10000));
}

#ifdef POVIX_WITH_GENAPI_CHECKS
// Each module's description as a consumer finds it: the port's URL names the file, the
// address and the length of the text the port serves there; its SHA-1 matches; it is valid
// GenApi; an independent GenApi engine loads it over the port and reads every feature it
// can (aravis serves no event ports, so their value registers are left out).
TEST_F(ProducerOnSegment, EveryDescriptionThroughItsUrl)
{
    POVIX_SKIP_WITHOUT_NETNS();
    ASSERT_TRUE(MakeLab({MakeLabSensor("10.77.0.11", "0B")}));
    Session s(kProducer);
    OpenToDevices(s, {"7730_10000B"});
    ASSERT_TRUE(s.OpenDevice("7730_10000B")) << s.Error();
    ASSERT_TRUE(s.OpenStream()) << s.Error();
    CapiTest::Producer &p = s.Gentl();
    // What aravis cannot read here: event ports (it serves none) and chunk ports (only from a
    // delivered buffer); and DeviceForceIP_Val, a register whose reads the interface refuses.
    const char *const noEvents = "Events not implemented";
    const char *const noBuffer = "Buffer not found";
    struct Port {
        const char *module;
        void *handle;
        std::map<std::string, std::string> failing;   // feature -> part of its error
        bool chunks;                                  // Chunk* features need a buffer
    };
    const Port ports[] = {
        {"system", s.SystemHandle(), {{"EventTestValue", noEvents}}, false},
        {"interface", s.InterfaceHandle(), {{"DeviceForceIP_Val", "-1001"}}, false},
        {"local device", s.DeviceHandle(), {{"EventDeviceLost", noEvents}, {"EventDeviceLost_Val", noEvents}}, false},
        {"remote device", s.RemotePort(), {}, true},
        {"data stream", s.StreamHandle(), {}, false},
    };
    for (const Port &port : ports) {
        SCOPED_TRACE(port.module);
        Description d;
        ASSERT_TRUE(s.ReadDescription(port.handle, d)) << s.Error();
        char length[24];
        std::snprintf(length, sizeof length, "%llx", (unsigned long long)d.text.size());
        EXPECT_EQ(d.url, "local:" + d.fileName + ";f0000000;" + length);
        EXPECT_EQ(d.address, 0xF0000000u);
        EXPECT_EQ(d.text.size(), d.length);
        EXPECT_EQ(d.text.find('\0'), std::string::npos);
        ASSERT_EQ(d.sha1.size(), 20u);
        EXPECT_EQ(d.sha1, GenTLCore::PovixTL::Sha1Of(d.text));

        const SchemaCheck schema = ValidateAgainstGenApiSchema(d.text);
        if (!schema.skipped) {
            EXPECT_TRUE(schema.valid) << schema.output;
        }

        void *handle = port.handle;
        GenApiEngine engine(
            d.text,
            [&p, handle](uint64_t address, void *buffer, size_t length) {
                size_t done = length;
                return int32_t(p.GCReadPort(handle, address, buffer, &done));
            },
            [&p, handle](uint64_t address, const void *buffer, size_t length) {
                size_t done = length;
                return int32_t(p.GCWritePort(handle, address, buffer, &done));
            });
        ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
        size_t reads = 0;
        for (const GenApiEngine::FeatureReading &r : engine.ReadAllFeatures()) {
            if (!r.read)
                continue;
            ++reads;
            const auto expected = port.failing.find(r.name);
            if (expected != port.failing.end())
                EXPECT_NE(r.error.find(expected->second), std::string::npos) << r.name << ": " << r.error;
            else if (port.chunks && r.name.compare(0, 5, "Chunk") == 0 && !r.error.empty())
                EXPECT_NE(r.error.find(noBuffer), std::string::npos) << r.name << ": " << r.error;
            else
                EXPECT_EQ(r.error, "") << r.name;
        }
        EXPECT_GT(reads, 5u);
    }
}
#endif
