/*
 * Connects to one sensor through the SDK, watches the connection from a thread of its own, and
 * closes it again. OpenDevice() connects, waits for readiness, creates the ScanConfig and
 * SensorControl that the remote device and data stream are later built on, and starts the watchdog
 * last. linkMutex guards the SDK handle and those two objects; watchdogMutex serves the stop flag
 * and its wake-up. Closing, a detected loss and a failed open all fetch the handle through
 * TakeHandleLocked(), so it is disconnected once.
 */
#include "product/tl/GenTLLocalDevicePovix.h"

#include <chrono>
#include <cstring>
#include <new>
#include <ostream>
#include <system_error>

#include "core/LastError.h"
#include "core/TLLogMessage.h"
#include "modules/GenTLRemoteDevice.h"
#include "product/device/GenTLDataStreamPovix.h"
#include "product/device/GenTLRemoteDevicePovix.h"
#include "product/device/ScanConfig.h"
#include "product/device/SensorControl.h"
#include "product/device/StreamTagPovix.h"
#include "product/tl/ProductModuleRegisters.h"
#include "stream/GenTLDataStream.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

// PollConnectionStatus() reacts to these two values alone; any other status changes nothing there.
constexpr int kStatusReady = 3;
constexpr int kStatusNotReady = 0;
// 64 bits wide so that limits in nanoseconds fit: 5,000 ms would be 5,000,000,000 ns, beyond a
// 32-bit integer.
constexpr int64_t kNsPerMs = 1000 * 1000;

} // namespace

GenTLRemoteDeviceEventPovix::GenTLRemoteDeviceEventPovix(size_t maxPayloadBytes)
    : GenTLVirtualRemoteDeviceEvent(maxPayloadBytes)
{
}

GenTLRemoteDeviceEventPovix::~GenTLRemoteDeviceEventPovix() = default;

// The payload is a 4-byte length in the host's byte order followed by the text without a
// terminator: "abc" gives 4 + 3 = 7 bytes. An empty text still makes an event, with a length of 0;
// an empty packet means that none could be built.
EventPacket PackTextEvent(const std::string &text)
{
    // A longer text would not fit the length field, and the cast below would cut its size.
    if (text.size() > UINT32_MAX)
        return {};
    try {
        const uint32_t length = static_cast<uint32_t>(text.size());
        std::vector<uint8_t> payload(sizeof length + text.size());
        std::memcpy(payload.data(), &length, sizeof length);
        if (!text.empty())
            std::memcpy(payload.data() + sizeof length, text.data(), text.size());
        return BuildVirtualEventPacket(kTextEventId, payload.data(), payload.size());
    } catch (const std::bad_alloc &) {
        // Running out of memory costs this one message; the exception must not travel up into the
        // code that invoked the callback.
        return {};
    }
}

void ForwardDeviceMessage(const char *text, void *context)
{
    if (context == nullptr)
        return;
    // A null text is sent as an empty one, not dropped. The context is the raw device pointer set
    // by StartMessageChannel(), so the device must outlive the registration.
    const EventPacket packet = PackTextEvent(text != nullptr ? std::string(text) : std::string());
    if (!packet.empty())
        (void)static_cast<GenTLLocalDevicePovix *>(context)->FireRemoteDeviceEvent(packet.data(), packet.size());
}

// The base class is initialised before the members, so it reads deviceTag before the tag member
// moves it away.
GenTLLocalDevicePovix::GenTLLocalDevicePovix(SharedPtr<DeviceTagPovix> deviceTag, SensorSdk &sdkRef,
                                             SensorClock &clockRef)
    : GenTLLocalDevice(deviceTag.StaticCast<DeviceTag>()), tag(std::move(deviceTag)), sdk(&sdkRef), clock(&clockRef)
{
    // The force values begin as the recorded settings, so those the consumer never writes are sent
    // back unchanged. Without a tag they come from a default record.
    const DeviceRecord record = tag ? tag->GetRecord() : DeviceRecord();
    forceIpAddress = record.ipAddress;
    forceSubnetMask = record.subnetMask;
    forceGateway = record.gateway;
}

GenTLLocalDevicePovix::~GenTLLocalDevicePovix()
{
    // The watchdog uses this object and its handle, so it is joined before anything is torn down.
    // Disconnect() locks linkMutex itself, hence the lock only after it; a std::mutex must not be
    // locked twice by one thread.
    StopWatchdog();
    Disconnect();
    std::lock_guard<std::mutex> lock(linkMutex);
    scanConfig.Reset();
    sensorControl.Reset();
}

// ---- objects the framework asks for ----

SharedPtr<GenTLRemoteDeviceEvent> GenTLLocalDevicePovix::CreateRemoteDeviceEvent()
{
    return MakeShared<GenTLRemoteDeviceEventPovix>(SensorControl::MaxMessageSize());
}

SharedPtr<GenTLRemoteDevice> GenTLLocalDevicePovix::CreateRemoteDevice()
{
    // Both objects exist from a successful start-up in OpenDevice() until the close, and stay in
    // place after a lost connection. While the device is closed the result is empty.
    const SharedPtr<SensorControl> control = GetSensorControl();
    const SharedPtr<ScanConfig> config = GetScanConfig();
    if (!control || !config)
        return {};
    return MakeShared<GenTLRemoteDevicePovix>(tag.StaticCast<DeviceTag>(), control, config);
}

std::vector<SharedPtr<GenTLDataStream>> GenTLLocalDevicePovix::CreateDataStreams()
{
    const SharedPtr<SensorControl> control = GetSensorControl();
    const SharedPtr<ScanConfig> config = GetScanConfig();
    if (!control || !config || !tag)
        return {};
    // The stream's ID is made from the device ID (the framework adds prefix and number).
    SharedPtr<GenTLDataStream> stream =
        MakeShared<GenTLDataStreamPovix>(MakeShared<StreamTagPovix>(tag->GetDeviceID()), control, config);
    return {stream};
}

bool GenTLLocalDevicePovix::HasDataStreams() { return true; }

bool GenTLLocalDevicePovix::HasMessageChannel() { return true; }

// ---- open ----

GC_ERROR GenTLLocalDevicePovix::RefuseOpen(GC_ERROR code, const std::string &text)
{
    TL_LOG("Locdev", LogLevelDebug) << text << std::endl;
    return Refuse(code, text);
}

bool GenTLLocalDevicePovix::WaitUntilReady(void *handle)
{
    // The status starts as not ready for each look, so a query that writes nothing counts as not
    // ready. Were the limit 100 ms and the pause 30 ms, looks would fall at about 0, 30, 60, 90
    // and 120 ms, and the last would fail even with a ready sensor.
    const int64_t start = clock->NowNs();
    for (;;) {
        int status = kStatusNotReady;
        (void)sdk->GetConnectStatus(handle, &status);
        // The limit is checked after the look: a ready seen too late still fails.
        if (clock->NowNs() - start > int64_t(kReadyWaitMs) * kNsPerMs)
            return false;
        if (status == kStatusReady)
            return true;
        clock->SleepMs(kReadyPollMs);
    }
}

GC_ERROR GenTLLocalDevicePovix::OpenDevice(uint32_t accessFlags)
{
    if (accessFlags == DEVICE_ACCESS_READONLY)
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "Read-only device access not implemented by this example");
    if (accessFlags != DEVICE_ACCESS_CONTROL && accessFlags != DEVICE_ACCESS_EXCLUSIVE)
        return Refuse(GC_ERR_INVALID_PARAMETER, "Invalid device-open access flag requested");
    if (!tag)
        return Refuse(GC_ERR_ERROR, "DeviceOpen: the device has no discovery record");

    // A watchdog that ended after a loss is still to be joined; an open device is not
    // opened twice by the framework, so nothing else can be running here.
    StopWatchdog();
    // The flag turns true only when a poll sees a ready connection, so the status register may
    // still read 0 just after a successful open.
    connected = false;

    // Declared outside the try block because the handler for a failed thread start names the
    // address as well.
    std::string ipText;
    try {
        const DeviceRecord record = tag->GetRecord();
        ipText = record.ipAddressText;
        const std::string who = record.articleNumber + "_" + ipText;
        // Both refusals rest on the tag's record, not on a fresh question to the sensor, and come
        // before the connect, so there is nothing to undo.
        if (!record.inSubnet)
            return RefuseOpen(GC_ERR_TIMEOUT, who + " is misconfigured. Device connecting will not be carried out.");
        if (record.inUse)
            return RefuseOpen(GC_ERR_TIMEOUT,
                              who + " is being used by others. Device connecting will not be carried out.");

        void *handle = sdk->Connect(ipText.c_str(), kSensorPort, 0);
        if (handle == nullptr)
            return RefuseOpen(GC_ERR_INVALID_HANDLE, "Connecting to device failed " + ipText);
        {
            std::lock_guard<std::mutex> lock(linkMutex);
            sdkHandle = handle;
            // A lost connection leaves the old control behind with its handle already detached. If
            // it stayed, TakeHandleLocked() would ask it about the new handle, get null, and the
            // new connection would never be disconnected.
            sensorControl.Reset();
            scanConfig.Reset();
            // From here the sensor tells every discovery that a host holds it: this one.
            tag->SetHeldHere(true);
        }

        // The start-up reads need a ready connection: before it they would read nothing
        // and leave the device open with made-up values.
        if (!WaitUntilReady(handle)) {
            Disconnect();
            return RefuseOpen(GC_ERR_TIMEOUT, "Connecting to device failed " + ipText);
        }

        // Created without linkMutex, so that the start-up reads do not block the getters, and then
        // published together under one lock. The control gets the same ScanConfig that the device
        // keeps.
        SharedPtr<ScanConfig> config = MakeShared<ScanConfig>();
        SharedPtr<SensorControl> control = MakeShared<SensorControl>(handle, config, *sdk, *clock);
        {
            std::lock_guard<std::mutex> lock(linkMutex);
            scanConfig = config;
            sensorControl = control;
        }
        // The start-up's last read, the camera mode, leaves start-up on only when the sensor
        // answered it with a mode; and the connection must still be there afterwards.
        int status = kStatusNotReady;
        (void)sdk->GetConnectStatus(handle, &status);
        if (!control->IsStartup() || status != kStatusReady) {
            // Disconnect() has to come before the resets: it asks the control whether the handle
            // is still there to disconnect. With the control gone, a handle that a settings reset
            // had already closed would be closed again.
            Disconnect();
            std::lock_guard<std::mutex> lock(linkMutex);
            sensorControl.Reset();
            scanConfig.Reset();
            return RefuseOpen(GC_ERR_IO, "DeviceOpen: the sensor at " + ipText +
                                             " did not answer its start-up reads; the device stays closed");
        }

        // A probed record was made from an address alone; a discovered one already carries article
        // and serial number from the reply.
        if (tag->IsProbed())
            LearnSensorIdentity(*control);
        // Last, because the thread polls at once and could otherwise take the handle for lost
        // during start-up. A std::system_error from the thread's start is handled below.
        StartWatchdog();
        TL_LOG("Locdev", LogLevelDebug) << "Connected to " << ipText << std::endl;
        return GC_ERR_SUCCESS;
    } catch (const std::bad_alloc &) {
        // This handler does not return; the clean-up after the try block follows.
        LogCaughtException(0, "DeviceOpen");
    } catch (const std::system_error &e) {
        // The watchdog thread could not be started.
        Disconnect();
        std::lock_guard<std::mutex> lock(linkMutex);
        sensorControl.Reset();
        scanConfig.Reset();
        return Refuse(GC_ERR_RESOURCE_EXHAUSTED,
                      std::string("DeviceOpen: no connection watchdog for ") + ipText + ": " + e.what());
    }
    // Out of memory: nothing of the attempt stays connected.
    Disconnect();
    std::lock_guard<std::mutex> lock(linkMutex);
    sensorControl.Reset();
    scanConfig.Reset();
    return GC_ERR_OUT_OF_MEMORY;
}

void GenTLLocalDevicePovix::LearnSensorIdentity(SensorControl &control)
{
    // The start-up has just read the sensor's settings; these come from the same answer.
    std::string model, serial, userName;
    const int32_t modelRead = control.ReadFeatureString("GetOrderNumber", model);
    const int32_t serialRead = control.ReadFeatureString("GetSerialNumber", serial);
    // A sensor without a user string has none to tell: the name stays empty.
    (void)control.ReadFeatureString("GetUserString", userName);
    // A failed read does not fail the open. It is logged, and the strings go to the tag as they
    // are, possibly empty.
    if (modelRead != 0 || serialRead != 0) {
        TL_LOG("Locdev", LogLevelDebug) << GetID() << ": the sensor did not tell its model (" << modelRead
                                        << ") or serial number (" << serialRead << ")" << std::endl;
    }
    tag->TakeSensorIdentity(model, serial, userName);
}

// ---- close ----

void GenTLLocalDevicePovix::CloseDevice(DeviceTag *)
{
    // Joined first, so that the watchdog cannot report a requested close as a lost connection.
    StopWatchdog();
    SharedPtr<SensorControl> control;
    SharedPtr<ScanConfig> config;
    void *handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(linkMutex);
        // The handle goes before the control is moved out, because TakeHandleLocked() still has to
        // consult the control.
        handle = TakeHandleLocked();
        control = std::move(sensorControl);
        config = std::move(scanConfig);
    }
    connected = false;
    // Released outside linkMutex, so destructors that run here do not run under the lock. Other
    // holders may keep the objects alive beyond this point.
    control.Reset();
    config.Reset();
    EndHold(handle);
}

void *GenTLLocalDevicePovix::TakeHandleLocked()
{
    // The caller must hold linkMutex. The member is cleared in every case, so of two callers the
    // first gets the handle and the second gets null and has nothing to disconnect.
    void *handle = sdkHandle;
    sdkHandle = nullptr;
    // With a sensor control the handle is disconnected by whoever takes it out of there:
    // a settings reset may have done so already.
    if (sensorControl && sensorControl->DetachSdkHandle() == nullptr)
        return nullptr;
    return handle;
}

void GenTLLocalDevicePovix::Disconnect()
{
    // Only the handle is taken under the lock; the SDK call in EndHold() runs without it. Calling
    // this again is harmless, as the handle is then null.
    void *handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(linkMutex);
        handle = TakeHandleLocked();
    }
    EndHold(handle);
}

void GenTLLocalDevicePovix::EndHold(void *handle)
{
    // A null handle skips the SDK call but still clears the held mark, as needed when a settings
    // reset has already closed the connection.
    if (handle != nullptr)
        sdk->Disconnect(handle);
    // Only now: a discovery that begins while the connection is still being closed may hear
    // the sensor held by this process.
    if (tag)
        tag->SetHeldHere(false);
}

// ---- watchdog ----

void GenTLLocalDevicePovix::PollConnectionStatus()
{
    // Runs on the watchdog thread and, through RegUpdateConnectionStatus, on a consumer's thread.
    // linkMutex lets only one of them take a given loss.
    void *lostHandle = nullptr;
    {
        std::lock_guard<std::mutex> lock(linkMutex);
        if (sdkHandle == nullptr)
            return;  // closed, or the loss was taken already
        // Neither ready nor not ready: a query that writes nothing leaves the connection state as
        // it was, whereas WaitUntilReady() treats that case as not ready.
        int status = -1;
        if (sensorControl && sensorControl->GetSdkHandle() == nullptr) {
            // A settings reset ended the connection under the device: asking the SDK about
            // the old handle could reach a new connection that was given the same value.
            status = kStatusNotReady;
        } else {
            (void)sdk->GetConnectStatus(sdkHandle, &status);
        }
        if (status == kStatusReady) {
            connected = true;
            return;
        }
        // A loss is the step from ready to not ready. For the statuses 3, 3, 0, 0 the third poll
        // takes the loss and the fourth finds no handle; a 0 before the first 3 is no loss. The
        // exchange runs only for not ready, so an odd status does not clear the flag.
        if (status != kStatusNotReady || !connected.exchange(false))
            return;
        lostHandle = TakeHandleLocked();
    }
    TL_LOG("Locdev", LogLevelWarning) << GetID() << ": connection lost" << std::endl;
    // linkMutex is free by now, so code that reacts to the event can call the getters without
    // blocking. The payload is just four zero bytes.
    if (eventNotification) {
        const uint8_t zeros[4] = {0, 0, 0, 0};
        (void)FireModuleEvent(kDeviceLostEventId, zeros, sizeof zeros);
    }
    {
        // The flag is set but the thread is not joined, since this may be the watchdog itself, and
        // a thread cannot join itself. The next StopWatchdog() does that.
        std::lock_guard<std::mutex> lock(watchdogMutex);
        stopWatchdog = true;
    }
    watchdogWake.notify_all();
    EndHold(lostHandle);
}

void GenTLLocalDevicePovix::ConnectionWatchdog()
{
    std::unique_lock<std::mutex> lock(watchdogMutex);
    while (!stopWatchdog) {
        // PollConnectionStatus() locks watchdogMutex when it takes a loss, so holding it across
        // the call would deadlock.
        lock.unlock();
        PollConnectionStatus();
        lock.lock();
        // The predicate is checked before waiting, so a stop set during the poll ends the loop
        // without another period, and a spurious wake-up does not cause an early poll.
        watchdogWake.wait_for(lock, std::chrono::milliseconds(kWatchdogPeriodMs), [this] { return stopWatchdog.load(); });
    }
}

void GenTLLocalDevicePovix::StartWatchdog()
{
    // Cleared before the thread starts, or its loop could end at once. An earlier thread must
    // already be joined, because assigning to a joinable std::thread terminates the process;
    // OpenDevice() sees to that.
    stopWatchdog = false;
    watchdogThread = std::thread(&GenTLLocalDevicePovix::ConnectionWatchdog, this);
}

void GenTLLocalDevicePovix::StopWatchdog()
{
    {
        // Under the mutex, the flag cannot change between the watchdog's check and its wait, where
        // the notification would be missed.
        std::lock_guard<std::mutex> lock(watchdogMutex);
        stopWatchdog = true;
    }
    watchdogWake.notify_all();
    // Also passes when no thread was ever started, so repeated calls do no harm. Never call this
    // with linkMutex held: the thread may need it to finish its poll.
    if (watchdogThread.joinable())
        watchdogThread.join();
}

bool GenTLLocalDevicePovix::IsWatchdogRunning()
{
    // A thread that ended after a loss stays joinable until joined, so the flag is needed as well.
    return watchdogThread.joinable() && !stopWatchdog;
}

SharedPtr<SensorControl> GenTLLocalDevicePovix::GetSensorControl()
{
    // The returned copy shares ownership, so the object stays valid for the caller even if the
    // device closes meanwhile.
    std::lock_guard<std::mutex> lock(linkMutex);
    return sensorControl;
}

SharedPtr<ScanConfig> GenTLLocalDevicePovix::GetScanConfig()
{
    std::lock_guard<std::mutex> lock(linkMutex);
    return scanConfig;
}

void GenTLLocalDevicePovix::ApplyForcedAddress()
{
    if (tag)
        tag->ApplyForcedAddress(forceIpAddress, forceSubnetMask, forceGateway);
}

// ---- small answers ----

GC_ERROR GenTLLocalDevicePovix::GetTimestampFrequency(uint64_t *)
{
    return Refuse(GC_ERR_NOT_AVAILABLE, "Timestamp not handled in this example.");
}

std::string GenTLLocalDevicePovix::GetUserDefinedName() { return tag ? tag->GetUserString() : std::string(); }

GC_ERROR GenTLLocalDevicePovix::StartMessageChannel(GenTLRemoteDeviceEvent *)
{
    SharedPtr<SensorControl> control = GetSensorControl();
    // The callback belongs to this one control; the next open creates a new control, which needs
    // the call again. On a closed device nothing is registered, and the answer is still success.
    if (control) {
        DataCallback callback;
        callback.function = &ForwardDeviceMessage;
        callback.context = this;
        control->SetDataCallback(callback);
    }
    return GC_ERR_SUCCESS;
}

bool GenTLLocalDevicePovix::StopMessageChannel()
{
    SharedPtr<SensorControl> control = GetSensorControl();
    // Puts a default callback in place of the one holding this device's address.
    if (control)
        control->SetDataCallback(DataCallback());
    return true;
}

bool GenTLLocalDevicePovix::GetModuleEventMaxSize(size_t *size)
{
    if (size != nullptr)
        *size = kDeviceModuleEventMaxBytes;
    return true;
}

// ---- registers ----

void GenTLLocalDevicePovix::AddTLRegisters()
{
    for (const ProductRegister &r : kLocalDeviceProductRegisters)
        AddRegisters(&r.descriptor, 1);
}

GC_ERROR GenTLLocalDevicePovix::ReadCustomStringRegister(uint32_t, std::string &)
{
    return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the interface custom string register to be read");
}

GC_ERROR GenTLLocalDevicePovix::ReadCustomUInt32Register(uint32_t id, uint32_t &value)
{
    switch (id) {
    // Answers from the last poll without asking the sensor; a write to RegUpdateConnectionStatus
    // refreshes it first.
    case RegConnectionStatus:
        value = connected ? 1 : 0;
        return GC_ERR_SUCCESS;
    case RegEventNotification:
        value = eventNotification ? 1 : 0;
        return GC_ERR_SUCCESS;
    default:
        return Refuse(GC_ERR_ERROR, "Internal error: cannot identify the interface custom uint32 register to be read");
    }
}

GC_ERROR GenTLLocalDevicePovix::WriteCustomUInt32Register(uint32_t id, uint32_t value)
{
    switch (id) {
    // The written value is ignored. The poll runs on the caller's thread, which may thus be the
    // one that finds a loss, fires the event and disconnects.
    case RegUpdateConnectionStatus:
        PollConnectionStatus();
        return GC_ERR_SUCCESS;
    case RegEventNotification:
        // Any non-zero value switches the event on: writing 2 reads back as 1.
        eventNotification = value != 0;
        return GC_ERR_SUCCESS;
    default:
        return Refuse(GC_ERR_ERROR,
                      "Internal error: cannot identify the interface custom uint32 register to be written");
    }
}

} // namespace PovixTL
} // namespace GenTLCore
