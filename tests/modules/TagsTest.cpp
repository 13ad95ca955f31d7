// The discovery tag contracts: pure interfaces without data, owned through SharedPtr and
// released through the base, as the framework's modules hold them.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "core/SharedPtr.h"
#include "modules/DeviceTag.h"
#include "modules/InterfaceTag.h"
#include "stream/StreamTag.h"

using namespace GenTLCore;

namespace {

// Contracts only: a product subclass adds the data, the framework adds none.
static_assert(std::is_abstract<InterfaceTag>::value && std::is_abstract<DeviceTag>::value &&
                  std::is_abstract<StreamTag>::value,
              "tags are contracts the product implements");
static_assert(std::has_virtual_destructor<InterfaceTag>::value && std::has_virtual_destructor<DeviceTag>::value &&
                  std::has_virtual_destructor<StreamTag>::value,
              "modules release product tags through the base");
static_assert(sizeof(InterfaceTag) == sizeof(void *) && sizeof(DeviceTag) == sizeof(void *) &&
                  sizeof(StreamTag) == sizeof(void *),
              "tags carry no framework data");

// A product-like device tag whose values a newer discovery can refresh.
class ProductDeviceTag : public DeviceTag
{
public:
    ProductDeviceTag(std::string serial, std::string version, int *destroyed)
        : serial(std::move(serial)), version(std::move(version)), destroyed(destroyed)
    {
    }
    ~ProductDeviceTag() override { ++*destroyed; }

    std::string GetDeviceID() override { return "A100_" + serial; }
    bool IsSameDevice(DeviceTag *other) override { return other->GetDeviceID() == GetDeviceID(); }
    std::string GetVendor() override { return "Vendor"; }
    std::string GetModel() override { return "A100"; }
    std::string GetVersion() override { return version; }
    std::string GetSerialNumber() override { return serial; }
    bool IsUserIDAvailable() override { return false; }
    std::string GetUserID() override { return {}; }
    std::string GetManufacturerInfo() override { return {}; }
    uint32_t GetTLVersionMajor() override { return 1; }
    uint32_t GetTLVersionMinor() override { return 6; }
    bool IsUnreachable() override { return false; }
    bool IsFree() override { return true; }
    bool IsIdle() override { return true; }
    void UpdateFromTag(DeviceTag *other) override { version = other->GetVersion(); }
    bool MatchesProbe(const std::string &key, const std::string &value) override
    {
        return key == "SN" && value == serial;
    }

private:
    std::string serial;
    std::string version;
    int *destroyed;
};

// A module keeps its own tag and refreshes it from a matching candidate; the candidate is
// released after the run, the kept tag when the module lets go. Catches a tag released
// through a base without a virtual destructor (the product's members would leak).
TEST(DiscoveryTags, ModuleKeepsItsTagAndCandidatesAreReleasedThroughTheBase)
{
    int destroyed = 0;
    SharedPtr<DeviceTag> kept(new ProductDeviceTag("0042", "1.0", &destroyed));
    {
        SharedPtr<DeviceTag> candidate(new ProductDeviceTag("0042", "2.0", &destroyed));
        ASSERT_TRUE(kept->IsSameDevice(candidate.Get()));
        kept->UpdateFromTag(candidate.Get());
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(kept->GetVersion(), "2.0");
    EXPECT_EQ(kept->GetDeviceID(), "A100_0042");
    kept.Reset();
    EXPECT_EQ(destroyed, 2);
}

} // namespace
