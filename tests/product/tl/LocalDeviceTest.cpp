// The product's local device on the scripted SDK and its fake clock: the open's refusals
// with their codes and texts, the ready wait (paced, limited, before any sensor read), a
// start-up without answers, close and reopen, the connection watchdog and register 13002
// taking a loss exactly once, a settings reset ending the connection under the device, the
// SDK handle never reaching a connection that was given the same value again, the three
// device registers, the message channel's packets and the small answers.

// First (see there).
#include "tests/product/tl/PovixBrandedTest.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/BrandingControl.h"
#include "core/LastError.h"
#include "core/SharedPtr.h"
#include "core/StaticInitializationHelper.h"
#include "modules/GenTLEvent.h"
#include "modules/GenTLRemoteDeviceEvent.h"
#include "product/device/SensorControl.h"
#include "product/tl/GenTLBrandingPovix.h"
#include "product/tl/GenTLLocalDevicePovix.h"
#include "product/tl/ProductModuleRegisters.h"
#include "tests/product/device/ScriptedSdk.h"
#include "tests/product/device/SensorScript.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;
using namespace GenTLCore::PovixTL::Scripted;

namespace {

constexpr int64_t kNsPerMs = 1000 * 1000;
constexpr uint64_t kConnectionStatusAddress = 0x50000000;
constexpr uint64_t kUpdateConnectionStatusAddress = 0x50000004;
constexpr uint64_t kEventNotificationAddress = 0x50000114;

DeviceRecord Healthy() { return Testing::SensorRecord("7730", "100001"); }

/// The scripted SDK with two changes a test may ask for: the connection reports "not ready" to
/// its first \a notReadyLooks status calls (the link still coming up), and duringDisconnect,
/// when set, runs inside each Disconnect (what the host does while the connection is closed).
class TweakedSdk final : public SensorSdk
{
public:
    TweakedSdk(ScriptedSdk &inner, int notReadyLooks) : inner(inner), left(notReadyLooks) {}
    void *Connect(const char *ip, const char *port, int t) override { return inner.Connect(ip, port, t); }
    void *Disconnect(void *h) override
    {
        if (duringDisconnect)
            duringDisconnect();
        return inner.Disconnect(h);
    }
    int GetConnectStatus(void *h, int *status) override
    {
        const int rc = inner.GetConnectStatus(h, status);
        if (left > 0) {
            --left;
            *status = 0;
        }
        return rc;
    }
    int ReadData(void *h, const char *n, char *b, int s, int a) override { return inner.ReadData(h, n, b, s, a); }
    int WriteData(void *h, const char *t, int l) override { return inner.WriteData(h, t, l); }
    int GetXZIExtended(void *h, double *x, double *z, int *i, int *p, int c, unsigned int *e, unsigned char *u, int t,
                       unsigned char *r, int rs, int *pc) override
    {
        return inner.GetXZIExtended(h, x, z, i, p, c, e, u, t, r, rs, pc);
    }
    int GetImage(void *h, char *b, int s, unsigned int *w, unsigned int *hz, unsigned int *ox, unsigned int *oz,
                 unsigned int *sx, unsigned int *sz, unsigned int t) override
    {
        return inner.GetImage(h, b, s, w, hz, ox, oz, sx, sz, t);
    }
    int ResetDllFiFo(void *h) override { return inner.ResetDllFiFo(h); }

    std::function<void()> duringDisconnect;   // set before the device is made

private:
    ScriptedSdk &inner;
    std::atomic<int> left;
};

/// Waits (real time, up to \a timeoutMs) until \a done is true.
template <typename F>
bool WaitFor(F done, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class LocalDevice : public Testing::PovixBrandedTest
{
protected:
    void SetUp() override
    {
        PovixBrandedTest::SetUp();
        ScriptDefaultSensor(sdk);
    }

    void TearDown() override
    {
        device.Reset();
        PovixBrandedTest::TearDown();
    }

    void Make(const DeviceRecord &record = Healthy(), SensorSdk *through = nullptr)
    {
        device = MakeShared<GenTLLocalDevicePovix>(MakeShared<DeviceTagPovix>(record), through ? *through : sdk,
                                                   sdk.Clock());
        device->EnsureInitialized();
    }

    size_t Count(CallKind kind) { return sdk.Calls(kind).size(); }

    uint32_t ReadRegister(uint64_t address)
    {
        uint32_t value = 0xDEADBEEF;
        size_t size = sizeof value;
        EXPECT_EQ(device->ReadPort(address, &value, &size), GC_ERR_SUCCESS);
        return value;
    }

    GC_ERROR WriteRegister(uint64_t address, uint32_t value)
    {
        size_t size = sizeof value;
        return device->WritePort(address, &value, &size);
    }

    SharedPtr<GenTLEvent> ModuleEvent()
    {
        SharedPtr<GenTLEvent> event;
        EXPECT_EQ(device->RegisterEvent(EVENT_MODULE, event), GC_ERR_SUCCESS);
        EXPECT_EQ(event->OnOpen(), GC_ERR_SUCCESS);   // what the handle's registration does
        return event;
    }

    static int64_t Queued(GenTLEvent &event)
    {
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        uint64_t count = 0;
        size_t size = sizeof count;
        EXPECT_EQ(event.GetEventInfo(EVENT_NUM_IN_QUEUE, &type, &count, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(size, sizeof count);
        return int64_t(count);
    }

    /// Opens and waits until the watchdog's first poll has seen the connection ready.
    void OpenConnected()
    {
        ASSERT_EQ(device->OpenDevice(DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
        ASSERT_TRUE(WaitFor([&] { return device->IsConnected(); }));
    }

    ScriptedSdk sdk;
    SharedPtr<GenTLLocalDevicePovix> device;
};

} // namespace

// Refusals before any connection is made: the code, the text, and nothing reached the SDK.
TEST_F(LocalDevice, RefusedOpensMakeNoConnection)
{
    struct Case {
        const char *name;
        uint32_t flags;
        bool inSubnet, inUse, connectFails;
        GC_ERROR code;
        const char *text;
        size_t connects;
    };
    const Case cases[] = {
        {"read-only", DEVICE_ACCESS_READONLY, true, false, false, GC_ERR_NOT_IMPLEMENTED,
         "Read-only device access not implemented by this example", 0},
        {"none", DEVICE_ACCESS_NONE, true, false, false, GC_ERR_INVALID_PARAMETER,
         "Invalid device-open access flag requested", 0},
        {"unknown", DEVICE_ACCESS_UNKNOWN, true, false, false, GC_ERR_INVALID_PARAMETER,
         "Invalid device-open access flag requested", 0},
        {"beyond", 5, true, false, false, GC_ERR_INVALID_PARAMETER, "Invalid device-open access flag requested", 0},
        {"busy", DEVICE_ACCESS_CONTROL, true, true, false, GC_ERR_TIMEOUT,
         "7730_10.0.0.5 is being used by others. Device connecting will not be carried out.", 0},
        {"no access", DEVICE_ACCESS_EXCLUSIVE, false, false, false, GC_ERR_TIMEOUT,
         "7730_10.0.0.5 is misconfigured. Device connecting will not be carried out.", 0},
        {"no access wins over busy", DEVICE_ACCESS_CONTROL, false, true, false, GC_ERR_TIMEOUT,
         "7730_10.0.0.5 is misconfigured. Device connecting will not be carried out.", 0},
        {"no connection object", DEVICE_ACCESS_CONTROL, true, false, true, GC_ERR_INVALID_HANDLE,
         "Connecting to device failed 10.0.0.5", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sdk.ClearLog();
        sdk.FailConnect(c.connectFails);
        DeviceRecord record = Healthy();
        record.inSubnet = c.inSubnet;
        record.inUse = c.inUse;
        Make(record);
        EXPECT_EQ(device->OpenDevice(c.flags), c.code);
        const ThreadErrorRecord error = LastError();
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.text, c.text);
        EXPECT_EQ(Count(CallKind::Connect), c.connects);
        EXPECT_EQ(Count(CallKind::Read) + Count(CallKind::Write) + Count(CallKind::ConnectStatus), 0u);
        EXPECT_FALSE(device->IsWatchdogRunning());
        EXPECT_FALSE(device->GetSensorControl());
    }
}

// A sensor that accepts the connection but never gets ready: the wait pauses between its
// looks (never spinning), gives up just after 1000 ms, sends the sensor nothing, and leaves
// nothing connected.
TEST_F(LocalDevice, NeverReadyTimesOutWithoutSpinningAndDisconnects)
{
    sdk.SetConnectStatus(0);
    Make();
    const int64_t start = sdk.Clock().NowNs();
    EXPECT_EQ(device->OpenDevice(DEVICE_ACCESS_CONTROL), GC_ERR_TIMEOUT);
    EXPECT_EQ(LastError().text, "Connecting to device failed 10.0.0.5");
    const int64_t waitedMs = (sdk.Clock().NowNs() - start) / kNsPerMs;
    EXPECT_GT(waitedMs, 1000);
    EXPECT_LE(waitedMs, 1000 + int64_t(kReadyPollMs));

    const auto sleeps = sdk.Clock().Sleeps();
    ASSERT_FALSE(sleeps.empty());
    for (const auto &s : sleeps)
        EXPECT_EQ(s.ms, kReadyPollMs);
    EXPECT_LE(Count(CallKind::ConnectStatus), sleeps.size() + 1);

    EXPECT_EQ(Count(CallKind::Read), 0u);
    EXPECT_EQ(Count(CallKind::Write), 0u);
    EXPECT_EQ(Count(CallKind::Disconnect), 1u);
    EXPECT_FALSE(sdk.IsConnected());
    EXPECT_FALSE(device->GetSensorControl());
    EXPECT_FALSE(device->IsWatchdogRunning());
}

// The link comes up after a few looks: the start-up's first sensor read comes only after the
// look that saw it ready.
TEST_F(LocalDevice, StartupReadsWaitForTheReadyConnection)
{
    TweakedSdk late(sdk, 7);
    Make(Healthy(), &late);
    const int64_t start = sdk.Clock().NowNs();
    ASSERT_EQ(device->OpenDevice(DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);

    const auto log = sdk.Log();
    size_t firstRead = log.size(), eighthLook = log.size(), looks = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind == CallKind::ConnectStatus && ++looks == 8 && eighthLook == log.size())
            eighthLook = i;
        if (log[i].kind == CallKind::Read && firstRead == log.size())
            firstRead = i;
    }
    ASSERT_LT(eighthLook, log.size());
    EXPECT_LT(eighthLook, firstRead);
    EXPECT_EQ((log[eighthLook].timeNs - start) / kNsPerMs, 7 * int64_t(kReadyPollMs));
    ASSERT_TRUE(device->GetSensorControl());
    EXPECT_TRUE(device->GetSensorControl()->IsProfileMode());   // the camera mode was read
    device->CloseDevice(device->GetTagPovix().Get());
}

// A sensor that is ready but answers none of the start-up reads: the open fails with its own
// code and text and leaves nothing connected.
TEST_F(LocalDevice, StartupWithoutAnswersLeavesTheDeviceClosed)
{
    for (const char *failing : {"CameraMode", ""}) {
        SCOPED_TRACE(failing);
        ScriptedSdk quiet;
        if (*failing != 0) {
            ScriptDefaultSensor(quiet);
            quiet.FailProperty(failing, OSTREK_READDATAFAILED);
        }
        device = MakeShared<GenTLLocalDevicePovix>(MakeShared<DeviceTagPovix>(Healthy()), quiet, quiet.Clock());
        device->EnsureInitialized();
        EXPECT_EQ(device->OpenDevice(DEVICE_ACCESS_CONTROL), GC_ERR_IO);
        EXPECT_EQ(LastError().text,
                  "DeviceOpen: the sensor at 10.0.0.5 did not answer its start-up reads; the device stays closed");
        EXPECT_FALSE(quiet.IsConnected());
        EXPECT_EQ(quiet.Calls(CallKind::Disconnect).size(), 1u);
        EXPECT_FALSE(device->GetSensorControl());
        EXPECT_FALSE(device->GetScanConfig());
        EXPECT_FALSE(device->IsWatchdogRunning());
        device.Reset();
    }
}

// Open, close, open again: each open connects to port 32001 of the record's address and
// makes fresh sensor control and scan configuration; each close ends the watchdog before it
// returns and disconnects once.
TEST_F(LocalDevice, CloseAndReopen)
{
    Make();
    SharedPtr<SensorControl> previous;   // kept, so a new object cannot take its address
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        sdk.ClearLog();
        const uint32_t flags = round % 2 ? DEVICE_ACCESS_EXCLUSIVE : DEVICE_ACCESS_CONTROL;
        ASSERT_EQ(device->OpenDevice(flags), GC_ERR_SUCCESS);
        EXPECT_EQ(TextsOf(sdk.Log(), CallKind::Connect), std::vector<std::string>{"10.0.0.5:32001"});
        EXPECT_TRUE(device->IsWatchdogRunning());
        SharedPtr<SensorControl> control = device->GetSensorControl();
        ASSERT_TRUE(control);
        EXPECT_NE(control, previous);
        EXPECT_EQ(control->GetSdkHandle(), sdk.Handle());
        EXPECT_EQ(control->GetScanConfig(), device->GetScanConfig());
        previous = std::move(control);

        device->CloseDevice(device->GetTagPovix().Get());
        EXPECT_FALSE(device->IsWatchdogRunning());
        EXPECT_FALSE(device->IsConnected());
        EXPECT_FALSE(device->GetSensorControl());
        EXPECT_EQ(Count(CallKind::Disconnect), 1u);
        EXPECT_FALSE(sdk.IsConnected());
    }
}

// The hold on the sensor ends once its connection is closed, by a close or after a loss: a
// discovery that begins while the connection is still being closed may hear the sensor held
// by this process, and its reply, filed later, leaves the device free. One begun afterwards
// is taken: the sensor is then held by another host.
TEST_F(LocalDevice, TheHoldEndsOnceTheConnectionIsClosed)
{
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "after a loss" : "close");
        sdk.SetConnectStatus(3);   // ready
        sdk.ClearLog();
        TweakedSdk through(sdk, 0);
        uint64_t begunDuring = ~uint64_t(0);
        through.duringDisconnect = [&] { begunDuring = DeviceTagPovix::HoldEndCount(); };
        struct ClosedFirst
        {
            SharedPtr<GenTLLocalDevicePovix> &device;
            ~ClosedFirst() { device.Reset(); }   // before the SDK it calls goes
        } closedFirst{device};
        Make(Healthy(), &through);
        OpenConnected();
        if (lost) {
            sdk.SetConnectStatus(0);
            EXPECT_TRUE(WaitFor([&] { return !device->IsWatchdogRunning(); }));
        }
        device->CloseDevice(device->GetTagPovix().Get());   // joins the watchdog that took a loss
        ASSERT_EQ(Count(CallKind::Disconnect), 1u);
        const uint64_t begunAfter = DeviceTagPovix::HoldEndCount();
        EXPECT_NE(begunDuring, begunAfter) << "no hold ended";

        DeviceTagPovix &listed = *device->GetTagPovix();
        DeviceRecord held = Healthy();
        held.inUse = true;
        held.holdEndsAtStart = begunDuring;
        DeviceTagPovix heardDuring(held);
        listed.UpdateFromTag(&heardDuring);
        EXPECT_TRUE(listed.IsFree()) << "a discovery begun during the disconnect made the device busy";
        held.holdEndsAtStart = begunAfter;
        DeviceTagPovix heardAfter(held);
        listed.UpdateFromTag(&heardAfter);
        EXPECT_FALSE(listed.IsFree());
    }
}

TEST_F(LocalDevice, NeverOpenedDeviceStartsNothingAndCallsNoSdk)
{
    Make();
    EXPECT_FALSE(device->IsWatchdogRunning());
    device.Reset();
    EXPECT_TRUE(sdk.Log().empty());
}

// The cable is pulled while the device is open: the watchdog raises exactly one device-lost
// event with four zero bytes, the status reads inactive, the connection is ended once and
// the watchdog ends. Polls after that (register 13002) change nothing.
TEST_F(LocalDevice, WatchdogTakesALossOnce)
{
    Make();
    SharedPtr<GenTLEvent> event = ModuleEvent();
    OpenConnected();
    EXPECT_EQ(ReadRegister(kConnectionStatusAddress), 1u);
    SharedPtr<SensorControl> control = device->GetSensorControl();
    control->SetStreamActive(true);   // a stream takes frames

    sdk.SetConnectStatus(0);
    uint8_t data[64] = {};
    size_t size = sizeof data;
    ASSERT_EQ(event->GetEventData(data, &size, 5000), GC_ERR_SUCCESS);
    ASSERT_EQ(size, 12u);   // magic, event id, data
    uint32_t id = 0;
    std::memcpy(&id, data + 4, 4);
    EXPECT_EQ(id, kDeviceLostEventId);
    EXPECT_EQ(std::vector<uint8_t>(data + 8, data + 12), std::vector<uint8_t>(4, 0));

    ASSERT_TRUE(WaitFor([&] { return !device->IsWatchdogRunning(); }));
    EXPECT_EQ(ReadRegister(kConnectionStatusAddress), 0u);
    EXPECT_EQ(Count(CallKind::Disconnect), 1u);
    EXPECT_FALSE(sdk.IsConnected());
    EXPECT_EQ(control->GetSdkHandle(), nullptr);
    // The stream's frames have stopped: an acquisition attempt answers at once, without a read.
    EXPECT_FALSE(control->IsLayoutLocked());
    sdk.ClearLog();
    AcquiredFrame frame;
    {
        std::lock_guard<std::mutex> lock(control->GetFrameMutex());
        EXPECT_FALSE(control->AcquireFrame(frame));
    }
    EXPECT_TRUE(sdk.Log().empty());

    EXPECT_EQ(WriteRegister(kUpdateConnectionStatusAddress, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(Queued(*event), 0);
    EXPECT_TRUE(sdk.Log().empty());   // no second disconnect, nothing asked of the SDK

    // The SDK gives the freed handle value to another connection: closing the lost device
    // must not end that one.
    ASSERT_EQ(sdk.Connect("10.0.0.99", "32001", 0), sdk.Handle());
    sdk.ClearLog();
    control.Reset();
    device->CloseDevice(device->GetTagPovix().Get());
    EXPECT_TRUE(sdk.IsConnected());
    EXPECT_TRUE(sdk.Log().empty());
}

// With EventNotification off the loss is taken the same way, without an event.
TEST_F(LocalDevice, EventNotificationOffSuppressesOnlyTheEvent)
{
    Make();
    SharedPtr<GenTLEvent> event = ModuleEvent();
    OpenConnected();
    ASSERT_EQ(WriteRegister(kEventNotificationAddress, 0), GC_ERR_SUCCESS);
    sdk.SetConnectStatus(0);
    ASSERT_EQ(WriteRegister(kUpdateConnectionStatusAddress, 7), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadRegister(kConnectionStatusAddress), 0u);
    EXPECT_EQ(Count(CallKind::Disconnect), 1u);
    ASSERT_TRUE(WaitFor([&] { return !device->IsWatchdogRunning(); }));
    EXPECT_EQ(Queued(*event), 0);
    device->CloseDevice(device->GetTagPovix().Get());
    EXPECT_EQ(Count(CallKind::Disconnect), 1u);
}

// The watchdog and several consumer threads (register 13002) look at a lost connection at
// the same time: one of them takes it.
TEST_F(LocalDevice, ConcurrentPollsTakeALossOnce)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        sdk.SetConnectStatus(3);
        sdk.ClearLog();
        Make();
        SharedPtr<GenTLEvent> event = ModuleEvent();
        OpenConnected();
        sdk.SetConnectStatus(0);
        std::vector<std::thread> pollers;
        for (int i = 0; i < 4; ++i)
            pollers.emplace_back([&] { device->PollConnectionStatus(); });
        for (std::thread &t : pollers)
            t.join();
        ASSERT_TRUE(WaitFor([&] { return !device->IsWatchdogRunning(); }));
        EXPECT_EQ(Queued(*event), 1);
        EXPECT_EQ(Count(CallKind::Disconnect), 1u);
        device->CloseDevice(device->GetTagPovix().Get());
        EXPECT_EQ(Count(CallKind::Disconnect), 1u);
        device.Reset();
    }
}

// A settings reset ends the connection from the sensor control: the device takes it as a
// loss (one event), does not disconnect again, and never reaches the handle value later.
TEST_F(LocalDevice, SettingsResetIsALossWithoutASecondDisconnect)
{
    Make();
    SharedPtr<GenTLEvent> event = ModuleEvent();
    OpenConnected();
    SharedPtr<SensorControl> control = device->GetSensorControl();
    control->ResetSettings();
    EXPECT_EQ(Count(CallKind::Disconnect), 1u);
    // Another connection gets the handle value at once, and reports ready.
    ASSERT_EQ(sdk.Connect("10.0.0.99", "32001", 0), sdk.Handle());
    sdk.ClearLog();

    ASSERT_EQ(WriteRegister(kUpdateConnectionStatusAddress, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadRegister(kConnectionStatusAddress), 0u);
    EXPECT_EQ(Queued(*event), 1);
    device->CloseDevice(device->GetTagPovix().Get());
    EXPECT_TRUE(sdk.IsConnected());
    for (const SdkCall &call : sdk.Log())
        EXPECT_NE(call.kind, CallKind::Disconnect);
    EXPECT_EQ(Count(CallKind::ConnectStatus), 0u);
}

TEST_F(LocalDevice, Registers)
{
    Make();
    for (const ProductRegister &r : kLocalDeviceProductRegisters) {
        SCOPED_TRACE(r.nodeName);
        const Register *found = nullptr;
        for (const auto &entry : device->GetRegisters())
            found = entry->id == r.descriptor.id ? entry.get() : found;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->address, r.descriptor.address);
        EXPECT_EQ(found->length, 4u);
        EXPECT_EQ(uint32_t(found->access), uint32_t(r.descriptor.access));
    }
    // The framework refuses the wrong direction before any handler runs.
    uint32_t word = 0;
    size_t size = sizeof word;
    EXPECT_NE(device->WritePort(kConnectionStatusAddress, &word, &size), GC_ERR_SUCCESS);
    size = sizeof word;
    EXPECT_NE(device->ReadPort(kUpdateConnectionStatusAddress, &word, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadRegister(kEventNotificationAddress), 1u);   // on by default
    EXPECT_EQ(ReadRegister(kConnectionStatusAddress), 0u);
    const struct {
        uint32_t written, read;
    } notification[] = {{5, 1}, {0, 0}, {0xFFFFFFFF, 1}, {1, 1}};
    for (const auto &n : notification) {
        ASSERT_EQ(WriteRegister(kEventNotificationAddress, n.written), GC_ERR_SUCCESS);
        EXPECT_EQ(ReadRegister(kEventNotificationAddress), n.read) << n.written;
    }
    // 13002 on a closed device looks at nothing.
    EXPECT_EQ(WriteRegister(kUpdateConnectionStatusAddress, 1), GC_ERR_SUCCESS);
    EXPECT_TRUE(sdk.Log().empty());
    // EventNotification survives close and reopen.
    ASSERT_EQ(WriteRegister(kEventNotificationAddress, 0), GC_ERR_SUCCESS);
    ASSERT_EQ(device->OpenDevice(DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
    device->CloseDevice(device->GetTagPovix().Get());
    EXPECT_EQ(ReadRegister(kEventNotificationAddress), 0u);

    // Ids the handlers do not serve.
    uint32_t value = 0;
    EXPECT_EQ(device->ReadCustomUInt32Register(RegUpdateConnectionStatus, value), GC_ERR_ERROR);
    EXPECT_EQ(LastError().text, "Internal error: cannot identify the interface custom uint32 register to be read");
    EXPECT_EQ(device->WriteCustomUInt32Register(RegConnectionStatus, 1), GC_ERR_ERROR);
    EXPECT_EQ(LastError().text, "Internal error: cannot identify the interface custom uint32 register to be written");
    std::string text;
    EXPECT_EQ(device->ReadCustomStringRegister(RegConnectionStatus, text), GC_ERR_ERROR);
    EXPECT_EQ(LastError().text, "Internal error: cannot identify the interface custom string register to be read");
}

TEST_F(LocalDevice, SmallAnswers)
{
    Make();
    uint64_t frequency = 77;
    EXPECT_EQ(device->GetTimestampFrequency(&frequency), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(frequency, 77u);
    EXPECT_EQ(LastError().text, "Timestamp not handled in this example.");
    EXPECT_EQ(device->GetUserDefinedName(), "line 3");
    size_t size = 0;
    EXPECT_TRUE(device->GetModuleEventMaxSize(&size));
    EXPECT_EQ(size, 256u);
    EXPECT_TRUE(device->HasDataStreams());
    EXPECT_TRUE(device->HasMessageChannel());
    EXPECT_EQ(device->GetID(), "7730_100001");
    // The force values start as the record's numbers.
    EXPECT_EQ(device->GetForceIpAddress(), 0x0A000005u);
    EXPECT_EQ(device->GetForceSubnetMask(), 0xFFFFFF00u);
    EXPECT_EQ(device->GetForceGateway(), 0x0A0000FEu);
}

TEST(TextEventPacket, LengthThenTextAfterTheVirtualHeader)
{
    const EventPacket packet = PackTextEvent("abc");
    const std::vector<uint8_t> expected = {0x79, 0x6B, 0x69, 0x76, 0x01, 0xF0, 0x00, 0x00,
                                           0x03, 0x00, 0x00, 0x00, 'a',  'b',  'c'};
    EXPECT_EQ(packet, expected);
    EXPECT_EQ(PackTextEvent("").size(), 12u);
}

// Registering the remote-device event starts the message channel; a text handed to the
// forwarder arrives as one text packet.
TEST_F(LocalDevice, MessageChannelForwardsTextsWhileStarted)
{
    Make();
    ASSERT_EQ(device->OpenDevice(DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
    SharedPtr<GenTLEvent> event;
    ASSERT_EQ(device->RegisterEvent(EVENT_REMOTE_DEVICE, event), GC_ERR_SUCCESS);
    ASSERT_EQ(event->OnOpen(), GC_ERR_SUCCESS);
    ForwardDeviceMessage("hello", device.Get());
    ForwardDeviceMessage("ignored", nullptr);
    uint8_t data[256] = {};
    size_t size = sizeof data;
    ASSERT_EQ(event->GetEventData(data, &size, 1000), GC_ERR_SUCCESS);
    const EventPacket expected = PackTextEvent("hello");
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), expected);
    EXPECT_EQ(device->UnregisterEvent(EVENT_REMOTE_DEVICE, event), GC_ERR_SUCCESS);
    device->CloseDevice(device->GetTagPovix().Get());
}

// A device made by a direct probe knows only its address; its open asks the sensor what it is
// and reports that (model, serial, user-defined name), under the ID it was made with. A
// sensor that does not tell leaves them empty and the open stands. A discovered device keeps
// the discovery's identity and asks nothing.
TEST_F(LocalDevice, ProbedDeviceTakesTheSensorsIdentityOnOpen)
{
    sdk.SetProperty("OrderNumber", "POVIX-3D-200");
    sdk.SetProperty("SerialNumber", "20261214");
    sdk.SetProperty("UserString", "left gauge");
    SharedPtr<DeviceTagPovix> probed = DeviceTagPovix::FromProbe("10.0.0.5");
    ASSERT_TRUE(probed);
    device = MakeShared<GenTLLocalDevicePovix>(probed, sdk, sdk.Clock());
    device->EnsureInitialized();
    EXPECT_EQ(device->GetModel(), "");
    ASSERT_EQ(device->OpenDevice(DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
    EXPECT_EQ(device->GetModel(), "POVIX-3D-200");
    EXPECT_EQ(device->GetSerialNumber(), "20261214");
    EXPECT_EQ(device->GetUserDefinedName(), "left gauge");
    EXPECT_EQ(device->GetID(), "ip_10.0.0.5");
    device->CloseDevice(probed.Get());

    // Renamed meanwhile, then silent about its identity: the next open reads it again.
    sdk.SetProperty("UserString", "right gauge");
    ASSERT_EQ(device->OpenDevice(DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
    EXPECT_EQ(device->GetUserDefinedName(), "right gauge");
    device->CloseDevice(probed.Get());
    sdk.FailProperty("OrderNumber", OSTREK_READDATAFEATURENOTDEFINED);
    sdk.FailProperty("SerialNumber", OSTREK_READDATAFEATURENOTDEFINED);
    sdk.FailProperty("UserString", OSTREK_READDATAFEATURENOTDEFINED);
    ASSERT_EQ(device->OpenDevice(DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
    EXPECT_EQ(device->GetModel(), "");
    EXPECT_EQ(device->GetSerialNumber(), "");
    EXPECT_EQ(device->GetUserDefinedName(), "");
    device->CloseDevice(probed.Get());

    sdk.ClearLog();
    Make();
    ASSERT_EQ(device->OpenDevice(DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
    EXPECT_EQ(device->GetModel(), "7730");
    EXPECT_EQ(device->GetSerialNumber(), "100001");
    for (const std::string &name : sdk.ReadNames())
        EXPECT_TRUE(name.find("OrderNumber") == std::string::npos && name.find("SerialNumber") == std::string::npos)
            << name;
}
