#pragma once

// The product branding around each test of the product's modules, and a sensor record as
// the product's discovery makes it.

// First: its diagnostic setting must precede every use of SharedPtr in the program.
#include "tests/core/TestBranding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/LastError.h"
#include "core/SharedPtr.h"
#include "product/tl/DeviceTagPovix.h"
#include "product/tl/GenTLBrandingPovix.h"

namespace GenTLCore {
namespace Testing {

/// Installs the product branding before each test, as the library does when it loads, and
/// removes it afterwards.
class PovixBrandedTest : public ::testing::Test
{
protected:
    void SetUp() override { InstallBranding(MakeShared<PovixTL::GenTLBrandingPovix>()); }
    void TearDown() override { RemoveBranding(); }

    /// The calling thread's last error.
    static ThreadErrorRecord LastError()
    {
        ThreadErrorRecord record;
        GetLastError(record);
        return record;
    }
};

/// A sensor in the host's subnet 10.0.0.0/24, not in use, named "line 3".
inline PovixTL::DeviceRecord SensorRecord(const std::string &article, const std::string &serial,
                                          const std::string &ipText = "10.0.0.5", uint32_t ip = 0x0A000005)
{
    PovixTL::DeviceRecord r;
    r.ipAddressText = ipText;
    r.articleNumber = article;
    r.serialNumber = serial;
    r.userString = "line 3";
    r.macAddress = 0x02504F560001ull;
    r.ipAddress = ip;
    r.subnetMask = 0xFFFFFF00;
    r.gateway = 0x0A0000FE;
    r.inSubnet = true;
    r.inUse = false;
    return r;
}

} // namespace Testing
} // namespace GenTLCore
