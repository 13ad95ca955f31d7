#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/BrandingControl.h"
#include "core/DefaultBranding.h"
#include "core/SharedPtr.h"
#include "core/StaticInitializationHelper.h"
#include "modules/GenTLLibrary.h"

namespace GenTLCore {
namespace Fake {

/// Probe keys of the fake product. The framework reads these lists once per process, so
/// every test of a binary sees the same ones.
constexpr const char *DeviceSelectKey = "serial";   // selects among listed devices
constexpr const char *DeviceDirectKey = "ip";       // probed for directly on open
constexpr const char *InterfaceKey = "name";
constexpr const char *StreamKey = "stream";

/**
 * \brief The fake product's identity: "FAKE" prefix, '#' probe separator, small XML
 * texts, a discovery time-out the tests can recognise and a lock file name a test sets.
 *
 * The fields are read by other threads only after the branding is installed; set them
 * before InstallFakeBranding.
 */
class FakeBranding : public DefaultBranding
{
public:
    std::string lockFileName;
    uint64_t discoveryTimeoutMs = 1234;
    std::string tlType = "Custom";
    bool eventThreadPriority = false;

    std::string GetTLType() const override { return tlType; }
    std::string GetVendorName() const override { return "FakeVendor"; }
    std::string GetModelName() const override { return "FakeModel"; }
    std::string GetTLVersion() const override { return "1.2.3"; }
    std::string GetDisplayName() const override { return "Fake Producer"; }
    std::string GetIdPrefix() const override { return "FAKE"; }
    std::string GetLockFileName() const override { return lockFileName; }
    uint64_t GetDiscoveryTimeout() const override { return discoveryTimeoutMs; }
    bool HasTLSpecificEventThreadPriority() const override { return eventThreadPriority; }
    std::string GetSystemXml() const override { return "<System/>"; }
    std::string GetInterfaceXml() const override { return "<Interface/>"; }
    std::string GetDeviceXml() const override { return "<Device/>"; }
    std::string GetDataStreamXml() const override { return "<DataStream/>"; }
    std::string GetRemoteDeviceXml() const override { return "<RemoteDevice>fake</RemoteDevice>"; }
    std::string GetSystemXmlFileName() const override { return "FakeSystem.xml"; }
    std::string GetInterfaceXmlFileName() const override { return "FakeInterface.xml"; }
    std::string GetDeviceXmlFileName() const override { return "FakeDevice.xml"; }
    std::string GetDataStreamXmlFileName() const override { return "FakeDataStream.xml"; }
    std::string GetRemoteDeviceXmlFileName() const override { return "FakeRemoteDevice.xml"; }
    char GetProbeIdSeparator() const override { return '#'; }
    std::vector<std::string> GetDeviceProbeKeys(bool direct) const override
    {
        return {direct ? DeviceDirectKey : DeviceSelectKey};
    }
    std::vector<std::string> GetInterfaceProbeKeys() const override { return {InterfaceKey}; }
    std::vector<std::string> GetStreamProbeKeys() const override { return {StreamKey}; }
};

/// Installs \a branding as the product branding, as the library does when it loads.
inline void InstallFakeBranding(SharedPtr<FakeBranding> branding)
{
    StaticInitContext context;
    context.branding = std::move(branding);
    BrandingControl::Instance()->Initialize(context);
}

} // namespace Fake
} // namespace GenTLCore
