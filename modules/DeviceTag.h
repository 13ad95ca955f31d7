#pragma once

#include <cstdint>
#include <string>

namespace GenTLCore {

/**
 * \brief What a discovery engine reports for one device, before and after a local device
 * module exists for it.
 *
 * The product's interface engines (device enumeration and the direct probe) make these; a
 * local device keeps the tag it was made from for its whole life and answers its identity,
 * device information and registers from it. Shared through SharedPtr, which deletes through
 * the virtual destructor. The framework never makes a tag itself.
 *
 * \context No lock of its own. The queries run on consumer threads under the device's lock,
 * except IsSameDevice and the first reads of the display name; a tag shared with product
 * threads guards its changing values itself.
 */
class DeviceTag
{
public:
    virtual ~DeviceTag() = default;

    /**
     * \brief The device's identity, from which the device ID is made once, with vendor and
     * model, when the module is built. An empty text keeps the candidate from becoming a
     * module; a later change does not reach the module's ID.
     */
    virtual std::string GetDeviceID() = 0;
    /**
     * \brief Whether \a other describes the same device as this tag.
     *
     * Called on each listed device's tag, in list order, with a candidate of the same engine
     * (never null) and without the device's lock; the first true keeps the listed device,
     * refreshes its tag with UpdateFromTag and drops the candidate.
     */
    virtual bool IsSameDevice(DeviceTag *other) = 0;
    virtual std::string GetVendor() = 0;
    virtual std::string GetModel() = 0;
    virtual std::string GetVersion() = 0;
    virtual std::string GetSerialNumber() = 0;
    /// Gates DEVICE_INFO_USER_DEFINED_NAME and the DeviceUserID_Avail registers.
    virtual bool IsUserIDAvailable() = 0;
    /// Part of the contract only: the device's user-defined-name hook answers the name.
    virtual std::string GetUserID() = 0;
    virtual std::string GetManufacturerInfo() = 0;
    virtual uint32_t GetTLVersionMajor() = 0;
    virtual uint32_t GetTLVersionMinor() = 0;
    /// The device cannot be accessed at all: access status NOACCESS while it is closed,
    /// whatever IsFree says.
    virtual bool IsUnreachable() = 0;
    /// The device is available (READWRITE); false when another user holds it (BUSY).
    virtual bool IsFree() = 0;
    /// Part of the contract only: the access status uses IsUnreachable and IsFree.
    virtual bool IsIdle() = 0;
    /**
     * \brief Take over the values of a newer tag of the same device.
     *
     * Only called with a candidate for which this tag's IsSameDevice was just true, under
     * the device's lock, so values that change between discoveries reach the listed device.
     */
    virtual void UpdateFromTag(DeviceTag *other) = 0;
    /// Whether the device fits a probe key/value pair; only asked for the branding's device
    /// probe keys, under the device's lock.
    virtual bool MatchesProbe(const std::string &key, const std::string &value) = 0;
};

} // namespace GenTLCore
