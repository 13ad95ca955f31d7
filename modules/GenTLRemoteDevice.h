#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/GenTL.h"
#include "core/GenTLPort.h"
#include "core/SharedPtr.h"
#include "modules/DeviceTag.h"

namespace GenTLCore {

/**
 * \brief The port that stands for the device itself (DevGetPort): identity, log name and
 * the PORT_INFO answers. Not a module: no events, no module registers.
 *
 * The local device makes it through its CreateRemoteDevice hook while it opens, runs its
 * Init once and drops it when it closes; the handle pool hands out one handle for it
 * however often DevGetPort is called.
 *
 * \context Port calls run under the remote device's own handle lock (GenTLPort); it never
 * takes its local device's lock.
 */
class GenTLRemoteDevice : public GenTLPort
{
public:
    /// A null tag leaves the ID empty and the port marked lost (no read or write access).
    explicit GenTLRemoteDevice(SharedPtr<DeviceTag> tag);
    ~GenTLRemoteDevice() override = 0;

    /// The same text as the local device's ID.
    std::string GetID() override;
    /// Branding prefix + "_RMT_" + the tag's device ID.
    std::string GetLogName() override;
    /// PORT_INFO commands 0 to 12; vendor, model and version come from the device tag
    /// (empty texts without one).
    GC_ERROR GetPortInfoImpl(PORT_INFO_CMD command, INFO_DATATYPE *type, void *buffer, size_t *size) override;

    virtual bool IsLittleEndian() = 0;
    virtual bool IsWritable() = 0;

protected:
    /// The tag of the local device this port belongs to; may be null (see the constructor).
    const SharedPtr<DeviceTag> &GetDeviceTag() const { return deviceTag; }

private:
    SharedPtr<DeviceTag> deviceTag;
    std::string remoteDeviceId;
};

} // namespace GenTLCore
