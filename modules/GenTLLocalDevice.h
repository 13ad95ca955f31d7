#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/GenTL.h"
#include "core/SharedPtr.h"
#include "modules/ChildList.h"
#include "modules/DeviceTag.h"
#include "modules/GenTLModule.h"

namespace GenTLCore {

class GenTLDataStream;
class GenTLRemoteDevice;
class GenTLRemoteDeviceEvent;

/// The event-thread policy or priority was neither written nor queried.
constexpr int32_t EventThreadValueUnset = 0x7fffffff;

/**
 * \brief The framework's local device module: the GenTL device handle of IFOpenDevice.
 *
 * One object per discovered device, made by the interface from the device's tag through the
 * product's factory and kept in the interface's device list while the device is known. An
 * open device owns its remote device port and its data streams; from Init on it also owns
 * its remote-device event and its error and module events.
 *
 * The product derives from it and answers the hooks below. All of them run on a consumer
 * thread with this device's module lock held; OnOpen and OnClose (and so OpenDevice,
 * HasDataStreams, CreateDataStreams, CreateRemoteDevice and CloseDevice) also run under
 * the library lock, and the open under the interface's lock as well, so a device connect
 * or disconnect blocks every other handle-pool operation for its whole duration.
 */
class GenTLLocalDevice : public GenTLModule
{
public:
    /// A null tag leaves the ID empty and the device marked lost.
    explicit GenTLLocalDevice(SharedPtr<DeviceTag> tag);
    /// Releases streams, remote device and events; calls no hook and closes nothing (the
    /// handle pool closes an open device before its last reference goes).
    ~GenTLLocalDevice() override;

    std::string GetID() override;
    /// Refuses an unreachable device (-1005), then OpenDevice, then the streams, then the
    /// remote device; anything missing after OpenDevice undoes the open (-1021).
    GC_ERROR OnOpen() override;
    /// Drops streams and remote device, stops the message channel, then CloseDevice. 0.
    GC_ERROR OnClose() override;
    void OnLost() override;
    /// Register map, port URL, remote-device event, error (and module) event.
    void Init() override;
    std::string GetModuleName() override;
    std::string GetPortName() override;
    bool PrepareCoreFeaturePersistence() override;
    /// Applies the event-thread scheduling values written while streaming registers.
    bool EndCoreRegisterStreaming() override;

    GC_ERROR ReadStringRegister(uint32_t id, std::string &value) override;
    GC_ERROR ReadUInt32Register(uint32_t id, uint32_t &value) override;
    GC_ERROR ReadInt32Register(uint32_t id, int32_t &value) override;
    GC_ERROR WriteUInt32Register(uint32_t id, uint32_t value) override;
    GC_ERROR WriteInt32Register(uint32_t id, int32_t value) override;

    /// EVENT_REMOTE_DEVICE starts the message channel (-1014 without one, or without the
    /// remote-device event); other types pass.
    GC_ERROR OnRegisterEvent(EVENT_TYPE type) override;
    /// EVENT_REMOTE_DEVICE stops the message channel and flushes the event.
    bool OnUnregisterEvent(EVENT_TYPE type) override;

    /**
     * \name Product hooks
     * @{
     */
    /// Once, in Init. The event into which the message channel feeds device events; the
    /// device works without one, but then refuses EVENT_REMOTE_DEVICE.
    virtual SharedPtr<GenTLRemoteDeviceEvent> CreateRemoteDeviceEvent() = 0;
    /// In OnOpen, after the streams. Empty: the open fails and is undone.
    virtual SharedPtr<GenTLRemoteDevice> CreateRemoteDevice() = 0;
    /// In OnOpen when HasDataStreams. Empty entries and repeated IDs are dropped; with no
    /// stream left the open fails and is undone.
    virtual std::vector<SharedPtr<GenTLDataStream>> CreateDataStreams() = 0;
    /// DEVICE_INFO commands from 1000 up. Default: -1003.
    virtual GC_ERROR GetCustomDeviceInfo(uint32_t command, INFO_DATATYPE *type, void *buffer, size_t *size);
    /**
     * \brief Connect to the device with \a accessFlags (DEVICE_ACCESS_FLAGS).
     * \return 0 to go on; any other code is returned by the open as is, and the hook has
     *         undone its own partial work (CloseDevice is not called)
     */
    virtual GC_ERROR OpenDevice(uint32_t accessFlags) = 0;
    /// Last step of OnClose (with the device tag), and the undo of an open that failed
    /// after OpenDevice succeeded (with null).
    virtual void CloseDevice(DeviceTag *tag) = 0;
    virtual bool HasDataStreams() = 0;
    virtual bool HasMessageChannel() = 0;
    virtual GC_ERROR GetTimestampFrequency(uint64_t *frequency) = 0;
    virtual std::string GetUserDefinedName() = 0;
    /// Start feeding device events into \a event through FireRemoteDeviceEvent.
    virtual GC_ERROR StartMessageChannel(GenTLRemoteDeviceEvent *event) = 0;
    virtual bool StopMessageChannel() = 0;
    /// Default: false (not supported).
    virtual bool SetEventThreadPriority(int32_t policy, int32_t priority);
    /// Default: false, outputs untouched.
    virtual bool GetEventThreadPriority(int32_t *policy, int32_t *priority);
    /** @} */

    /**
     * \name Operations of the C interface service (each takes the module lock)
     * @{
     */
    GC_ERROR GetNumDataStreams(uint32_t *count);
    GC_ERROR GetDataStreamID(uint32_t index, char *buffer, size_t *size);
    /// Finds a stream by ID or probe ID; the caller registers it under this device.
    GC_ERROR StmOpen(const char *streamId, SharedPtr<GenTLDataStream> &out);
    /// The remote device; the caller registers it (again) under this device.
    GC_ERROR DevGetPort(SharedPtr<GenTLRemoteDevice> &out);
    GC_ERROR GetDeviceInfo(uint32_t command, INFO_DATATYPE *type, void *buffer, size_t *size);
    /** @} */

    /**
     * \name Operations of the interface module
     * @{
     */
    /// The access flags the next OnOpen hands to OpenDevice.
    void SetRequestedAccess(uint32_t accessFlags);
    /// DEVICE_ACCESS_STATUS: from the open mode while open, else from the tag.
    int32_t GetAccessStatus();
    bool MatchesProbe(const std::string &key, const std::string &value);
    /// No lock: false for a null \a other or without a tag.
    bool IsSameDevice(DeviceTag *other);
    void UpdateTag(DeviceTag *other);
    std::string GetVendor();
    std::string GetModel();
    std::string GetVersion();
    std::string GetSerialNumber();
    std::string GetManufacturerInfo();
    bool IsUserIDAvailable();
    uint32_t GetTLVersionMajor();
    uint32_t GetTLVersionMinor();
    std::string GetUserID();
    std::string GetDisplayName();
    /** @} */

    /**
     * \brief Hand one raw device event packet to the remote-device event.
     * \return false when the device has no remote-device event; true otherwise, whatever
     *         the event made of the packet
     * \context Any thread; takes no device lock (the event has its own).
     */
    bool FireRemoteDeviceEvent(const void *data, size_t length);

    /// The stream at the (clamped) selector; null without streams. Caller holds the lock.
    GenTLDataStream *GetSelectedStream();
    /// The remote-device event made in Init (may be empty).
    SharedPtr<GenTLRemoteDeviceEvent> GetRemoteDeviceEvent();

protected:
    const SharedPtr<DeviceTag> &GetDeviceTag() const { return deviceTag; }
    void BuildRegisterMap();
    void ApplyEventThreadPriority();

private:
    void ReleaseOpenObjects();

    SharedPtr<DeviceTag> deviceTag;
    std::string deviceId;
    SharedPtr<GenTLRemoteDeviceEvent> remoteDeviceEvent;
    SharedPtr<GenTLRemoteDevice> remoteDevice;
    ChildList<GenTLDataStream> dataStreams;
    bool messageChannelStarted = false;
    uint32_t requestedAccess = 0;
    uint32_t openMode = 0;
    int32_t eventThreadPolicy = EventThreadValueUnset;
    int32_t eventThreadPriority = EventThreadValueUnset;
};

} // namespace GenTLCore
