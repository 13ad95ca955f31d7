#pragma once

#include <mutex>
#include <string>

#include "modules/DeviceTag.h"
#include "modules/InterfaceTag.h"
#include "tests/fake/FakeWorld.h"

namespace GenTLCore {
namespace Fake {

/// An interface tag of the fake engine: same interface when the IDs are equal; probe key
/// "name" matches the display name.
class FakeInterfaceTag : public InterfaceTag
{
public:
    explicit FakeInterfaceTag(const FakeInterfaceInfo &info) : id(info.id), displayName(info.displayName) {}

    std::string GetID() override { return id; }
    std::string GetDisplayName() override { return displayName; }
    bool IsSameInterface(InterfaceTag *other) override;
    bool MatchesProbe(const std::string &key, const std::string &value) override;

private:
    const std::string id;
    const std::string displayName;
};

/**
 * \brief A device tag of the fake engine: same device when the IDs are equal; a newer tag
 * hands over all its values. Probe key "serial" matches the serial number, "ip" the
 * address.
 */
class FakeDeviceTag : public DeviceTag
{
public:
    explicit FakeDeviceTag(const FakeDeviceInfo &info) : info(info) {}

    std::string GetDeviceID() override;
    bool IsSameDevice(DeviceTag *other) override;
    std::string GetVendor() override;
    std::string GetModel() override;
    std::string GetVersion() override;
    std::string GetSerialNumber() override;
    bool IsUserIDAvailable() override;
    std::string GetUserID() override;
    std::string GetManufacturerInfo() override;
    uint32_t GetTLVersionMajor() override;
    uint32_t GetTLVersionMinor() override;
    bool IsUnreachable() override;
    bool IsFree() override;
    bool IsIdle() override;
    void UpdateFromTag(DeviceTag *other) override;
    bool MatchesProbe(const std::string &key, const std::string &value) override;

    FakeDeviceInfo Info();

private:
    std::mutex mutex;  // guards info: UpdateFromTag may meet readers of other threads
    FakeDeviceInfo info;
};

} // namespace Fake
} // namespace GenTLCore
