#pragma once

// Destroying a StaticInitContext needs the library class complete. Until it exists the
// contexts here never hold a library, so nothing is ever deleted through the incomplete type.
#if __has_include("core/GenTLLibrary.h")
#include "core/GenTLLibrary.h"
#else
#pragma GCC diagnostic ignored "-Wdelete-incomplete"
#endif

#include <string>
#include <utility>

#include "core/BrandingControl.h"
#include "core/DefaultBranding.h"
#include "core/SharedPtr.h"
#include "core/StaticInitializationHelper.h"

namespace GenTLCore {
namespace Testing {

/// A product branding whose answers a test sets in its fields before installing it.
class TestBranding : public DefaultBranding
{
public:
    std::string idPrefix;
    bool relaxed = false;
    std::string customDeviceId;  // answered for any device when not empty
    std::string customStreamId;  // answered for any stream when not empty
    char probeSeparator = '#';
    std::string remoteXmlPrefix;

    std::string GetIdPrefix() const override { return idPrefix; }
    bool IsParameterCheckRelaxed() const override { return relaxed; }
    std::string GetCustomDeviceId(const std::string &, const std::string &, const std::string &) const override
    {
        return customDeviceId;
    }
    std::string GetCustomStreamId(const std::string &, const std::string &) const override
    {
        return customStreamId;
    }
    char GetProbeIdSeparator() const override { return probeSeparator; }
    std::string GetRemoteDeviceXmlFilePrefix() const override { return remoteXmlPrefix; }
};

/// Installs \a branding as the product branding, as the library does when it loads.
inline void InstallBranding(SharedPtr<GenTLBranding> branding)
{
    StaticInitContext context;
    context.branding = std::move(branding);
    BrandingControl::Instance()->Initialize(context);
}

/// Back to the default branding, as before the product's is installed.
inline void RemoveBranding()
{
    delete BrandingControl::Instance();
}

} // namespace Testing
} // namespace GenTLCore
