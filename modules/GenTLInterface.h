#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/GenTL.h"
#include "core/SharedPtr.h"
#include "modules/ChildList.h"
#include "modules/GenTLLocalDevice.h"
#include "modules/GenTLModule.h"
#include "modules/InterfaceTag.h"

namespace GenTLCore {

/**
 * \brief The framework's interface module: its device list, device discovery and device
 * lookup for IFOpenDevice, interface information and the "InterfacePort" registers.
 *
 * Made by the system from an InterfaceTag through the product's factory. The product
 * derives from it and supplies the discovery engine (EnumerateDevices), usually a direct
 * probe (ProbeSpecificDevice) and the device factory (CreateLocalDevice).
 *
 * The device list holds every device object the interface knows; after a publishing update
 * the published ones come first, and only the first GetNumDevices entries are visible to
 * index-based calls. The published count never exceeds the list's length.
 *
 * \context The GenTL operations and the register handlers run under this interface's
 * module lock, and the hooks run under it; calls into devices take the device's lock
 * inside (interface, then device). The system's calls come with the system lock held.
 */
class GenTLInterface : public GenTLModule
{
public:
    /// A null tag leaves the ID empty and the interface marked lost.
    explicit GenTLInterface(SharedPtr<InterfaceTag> tag);
    ~GenTLInterface() override;

    std::string GetID() override;
    /// OpenInterface's result.
    GC_ERROR OnOpen() override;
    /// Drops every device (the library has closed the open ones), then CloseInterface. 0.
    GC_ERROR OnClose() override;
    /// Register map, port URL, error event.
    void Init() override;
    std::string GetModuleName() override;
    std::string GetPortName() override;

    GC_ERROR ReadStringRegister(uint32_t id, std::string &value) override;
    GC_ERROR ReadUInt32Register(uint32_t id, uint32_t &value) override;
    GC_ERROR WriteUInt32Register(uint32_t id, uint32_t value) override;

    /**
     * \name Product hooks (all under the interface lock)
     * @{
     */
    /// INTERFACE_INFO commands from 1000 up. Default: -1003.
    virtual GC_ERROR GetCustomInterfaceInfo(INTERFACE_INFO_CMD command, INFO_DATATYPE *type, void *buffer,
                                            size_t *size);
    /**
     * \brief The discovery engine: append one non-null tag per device found now.
     * \return 0; any other code is passed on and leaves list, flags and count untouched
     */
    virtual GC_ERROR EnumerateDevices(std::vector<SharedPtr<DeviceTag>> &candidates, uint64_t timeoutMs) = 0;
    /**
     * \brief Look for the one device that a direct-probe key and value describe.
     * \param[out] found Its tag, or left empty when there is none (still 0).
     * Default: -1001, direct probing not implemented.
     */
    virtual GC_ERROR ProbeSpecificDevice(const std::string &key, const std::string &value,
                                         SharedPtr<DeviceTag> &found);
    /// A new local device made from \a candidate; empty when it cannot be made.
    virtual SharedPtr<GenTLLocalDevice> CreateLocalDevice(SharedPtr<DeviceTag> candidate) = 0;
    /// Run when the handle opens; non-zero cancels the open. Default 0.
    virtual GC_ERROR OpenInterface();
    /// Run when the handle closes, after the device list was emptied. Default nothing.
    virtual void CloseInterface();
    /** @} */

    /**
     * \name GenTL operations (each takes the module lock)
     * @{
     */
    GC_ERROR GetInterfaceInfo(INTERFACE_INFO_CMD command, INFO_DATATYPE *type, void *buffer, size_t *size);
    GC_ERROR GetNumDevices(uint32_t *count);
    GC_ERROR GetDeviceID(uint32_t index, char *buffer, size_t *size);
    GC_ERROR GetDeviceInfo(const char *id, DEVICE_INFO_CMD command, INFO_DATATYPE *type, void *buffer,
                           size_t *size);
    /// Publishing discovery; *changed (when not null) tells whether the published list
    /// differs from before. Untouched on failure.
    GC_ERROR UpdateDeviceList(bool8_t *changed, uint64_t timeoutMs);
    /**
     * \brief IFOpenDevice's lookup, by ID or probe ID; rediscovers (without publishing)
     * when the device is not listed or is lost. The caller opens the device it returns.
     */
    GC_ERROR DevOpen(const char *id, uint32_t accessFlags, SharedPtr<GenTLLocalDevice> &out);
    /** @} */

    /**
     * \brief The discovery core; the interface lock must be held.
     *
     * With a probe key the one candidate comes from ProbeSpecificDevice, otherwise from
     * EnumerateDevices. Publishing drops dead devices, marks the rest and reorders the list
     * so that the rediscovered devices come first and are the published ones.
     */
    GC_ERROR RunDeviceDiscovery(bool publish, uint64_t timeoutMs, const std::string &probeKey = std::string(),
                                const std::string &probeValue = std::string());
    /// A run without publishing and with time-out 0 that asks only the direct probe.
    GC_ERROR DirectProbeDevice(const std::string &key, const std::string &value);

    /// Probe match for the system's interface search; only the branding's interface keys.
    bool MatchesProbe(const std::string &key, const std::string &value);
    /// False when either tag is null. No lock.
    bool IsSameInterface(InterfaceTag *candidate);
    std::string GetDisplayName();
    /// The published device at the clamped selector; null with none. No lock of its own.
    GenTLLocalDevice *GetSelectedDevice();

protected:
    void BuildRegisterMap();

private:
    static uint64_t UpdateTimeout(uint32_t configured);

    SharedPtr<InterfaceTag> tag;
    std::string interfaceId;
    ChildList<GenTLLocalDevice> devices;
    uint32_t deviceUpdateTimeoutMs = 0;
};

} // namespace GenTLCore
