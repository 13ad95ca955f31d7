#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/SharedPtr.h"
#include "modules/EventPackets.h"
#include "modules/GenTLLocalDevice.h"
#include "modules/GenTLVirtualRemoteDeviceEvent.h"
#include "product/device/SensorSdk.h"
#include "product/tl/DeviceTagPovix.h"

namespace GenTLCore {
namespace PovixTL {

class ScanConfig;
class SensorControl;

/// TCP port of a sensor's data and command connection.
constexpr const char *kSensorPort = "32001";
/// Module event of a lost connection (four zero data bytes).
constexpr uint32_t kDeviceLostEventId = 0xBBBBBB01;
/// Event id of a text packet on the remote-device event.
constexpr uint16_t kTextEventId = 0xF001;
/// Longest wait for the SDK to report a new connection ready.
constexpr uint32_t kReadyWaitMs = 1000;
/// Pause between two looks at the connection state while waiting for ready.
constexpr uint32_t kReadyPollMs = 10;
/// Period of the connection watchdog.
constexpr uint32_t kWatchdogPeriodMs = 500;
/// Largest data of the device's module events.
constexpr size_t kDeviceModuleEventMaxBytes = 256;

/// The remote-device event of a sensor: virtual packets of up to 128 data bytes.
class GenTLRemoteDeviceEventPovix : public GenTLVirtualRemoteDeviceEvent
{
public:
    explicit GenTLRemoteDeviceEventPovix(size_t maxPayloadBytes);
    ~GenTLRemoteDeviceEventPovix() override;
};

/// A text as a remote-device event packet: its length (32-bit, host order) and its bytes,
/// wrapped as a virtual packet with event id 0xF001. Empty when memory runs out.
EventPacket PackTextEvent(const std::string &text);

/// The message channel's data callback: hands \a text to the remote-device event of the
/// GenTLLocalDevicePovix \a context (nothing for a null context).
void ForwardDeviceMessage(const char *text, void *context);

/**
 * \brief The product's local device: one sensor of the interface's list, opened over the
 * SDK on TCP port 32001 and watched while open.
 *
 * Open: access flags, reachability and use are checked; the SDK connects; the open waits
 * (pausing between looks, never spinning) up to 1000 ms for the SDK to report the connection
 * ready, and only then makes the scan configuration and the sensor control, whose start-up
 * reads the sensor's set-up; a start-up that got no answer fails the open. A device made by
 * a direct probe then takes the model, serial number and user-defined name the sensor tells.
 * A watchdog thread then looks at the connection every 500 ms. Any failed open leaves nothing
 * connected and no thread.
 *
 * Loss: the first poll (watchdog or register 13002) that sees the connection gone after it
 * was ready raises the device-lost module event once (when EventNotification is on), clears
 * the connection status and ends the connection. The SDK handle is taken out of the device
 * and out of the sensor control under one lock before it is disconnected, so no later call
 * of this device (remote device, stream, close) reaches a handle the SDK may have handed to
 * a new connection; whoever takes it out disconnects it, exactly once.
 *
 * \context The GenTL hooks run on consumer threads under this device's module lock (open and
 * close also under the library lock). The watchdog thread takes no module lock: it shares
 * the atomic flags and, under linkMutex, the handle and the sensor control.
 */
class GenTLLocalDevicePovix : public GenTLLocalDevice
{
public:
    /// \param sdk, clock Where every SDK call, clock reading and pause of this device and its
    ///        sensor control go; both must outlive the device.
    explicit GenTLLocalDevicePovix(SharedPtr<DeviceTagPovix> tag, SensorSdk &sdk = SystemSensorSdk(),
                                   SensorClock &clock = SystemSensorClock());
    /// Ends the watchdog; a connection still held (an open device that was never closed) is
    /// ended too.
    ~GenTLLocalDevicePovix() override;

    // ---- module hooks ----
    SharedPtr<GenTLRemoteDeviceEvent> CreateRemoteDeviceEvent() override;
    SharedPtr<GenTLRemoteDevice> CreateRemoteDevice() override;
    std::vector<SharedPtr<GenTLDataStream>> CreateDataStreams() override;
    /**
     * \brief Connects to the sensor.
     * \return 0 with the watchdog running; -1003 read-only; -1009 other flags than CONTROL
     *         and EXCLUSIVE; -1011 record unreachable or in use, or not ready within 1000 ms;
     *         -1006 the SDK made no connection; -1010 the start-up got no answer; -1021 out
     *         of memory. The last error names the address on every failure.
     */
    GC_ERROR OpenDevice(uint32_t accessFlags) override;
    /// Ends the watchdog, releases sensor control and scan configuration, ends the connection.
    void CloseDevice(DeviceTag *tag) override;
    bool HasDataStreams() override;
    bool HasMessageChannel() override;
    /// -1014 "Timestamp not handled in this example."
    GC_ERROR GetTimestampFrequency(uint64_t *frequency) override;
    /// The record's user string.
    std::string GetUserDefinedName() override;
    GC_ERROR StartMessageChannel(GenTLRemoteDeviceEvent *event) override;
    bool StopMessageChannel() override;
    /// True, 256 bytes.
    bool GetModuleEventMaxSize(size_t *size) override;

    // ---- registers 13001-13003 ----
    void AddTLRegisters() override;
    GC_ERROR ReadCustomStringRegister(uint32_t id, std::string &value) override;
    GC_ERROR ReadCustomUInt32Register(uint32_t id, uint32_t &value) override;
    GC_ERROR WriteCustomUInt32Register(uint32_t id, uint32_t value) override;

    /**
     * \brief One look at the connection: ready sets the connection status; gone after it was
     * ready (or the connection ended under the device by a settings reset) is the loss.
     * \context The watchdog thread, or a consumer thread (register 13002). Exactly one poller
     * takes a loss.
     */
    void PollConnectionStatus();

    /// Register 13001: a poll saw the connection ready and no loss since.
    bool IsConnected() const { return connected.load(); }
    /// The watchdog thread exists and has not been asked to stop.
    bool IsWatchdogRunning();
    const SharedPtr<DeviceTagPovix> &GetTagPovix() const { return tag; }
    /// The sensor control of the current open (empty when closed).
    SharedPtr<SensorControl> GetSensorControl();
    SharedPtr<ScanConfig> GetScanConfig();

    // ---- DeviceForceIP values (interface registers 12006-12008, interface lock) ----
    uint32_t GetForceIpAddress() const { return forceIpAddress; }
    uint32_t GetForceSubnetMask() const { return forceSubnetMask; }
    uint32_t GetForceGateway() const { return forceGateway; }
    void SetForceIpAddress(uint32_t value) { forceIpAddress = value; }
    void SetForceSubnetMask(uint32_t value) { forceSubnetMask = value; }
    void SetForceGateway(uint32_t value) { forceGateway = value; }
    /// After a confirmed DeviceForceIP: the record takes the three force values.
    void ApplyForcedAddress();

private:
    /// Polls the SDK until ready (true) or until more than 1000 ms have passed (false),
    /// pausing kReadyPollMs between looks.
    bool WaitUntilReady(void *handle);
    /// Takes the handle out of the device and its sensor control; linkMutex held.
    /// \return the handle to disconnect, or null when none is held or someone else already
    ///         took it out of the sensor control (and disconnected it)
    void *TakeHandleLocked();
    /// TakeHandleLocked under the lock, then EndHold outside it.
    void Disconnect();
    /// Disconnects \a handle (null: nothing to disconnect), then ends the record's hold. The
    /// hold ends also when someone else disconnected the handle before: the connection is
    /// gone either way. Under the device's module lock or on the watchdog thread (which a
    /// close or open joins before), so it never ends a later open's hold.
    void EndHold(void *handle);
    void StartWatchdog();
    /// Asks the watchdog to stop and waits for it; nothing without a thread.
    void StopWatchdog();
    void ConnectionWatchdog();
    /// A probed record: the model, serial number and user-defined name the connected sensor
    /// tells become the record's (empty where it does not answer).
    void LearnSensorIdentity(SensorControl &control);
    /// Records a failed open (last error and a "Locdev" line) and returns \a code.
    GC_ERROR RefuseOpen(GC_ERROR code, const std::string &text);

    SharedPtr<DeviceTagPovix> tag;
    SensorSdk *sdk;       // not owned: outlive the device (see the constructor)
    SensorClock *clock;

    std::mutex linkMutex;               // guards sdkHandle, sensorControl, scanConfig
    void *sdkHandle = nullptr;
    SharedPtr<SensorControl> sensorControl;
    SharedPtr<ScanConfig> scanConfig;

    uint32_t forceIpAddress;
    uint32_t forceSubnetMask;
    uint32_t forceGateway;

    std::thread watchdogThread;         // started and joined on consumer threads under the module lock
    std::mutex watchdogMutex;           // with watchdogWake: the watchdog's pause
    std::condition_variable watchdogWake;
    std::atomic<bool> stopWatchdog{false};
    std::atomic<bool> eventNotification{true};
    std::atomic<bool> connected{false};
};

} // namespace PovixTL
} // namespace GenTLCore
