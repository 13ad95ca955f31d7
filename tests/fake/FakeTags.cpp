/*
 * Answers identity, state and probe queries from the records the tags were built with. An
 * interface tag's strings are const and need no lock. A device tag's record can be replaced by
 * UpdateFromTag, so each getter goes through Info(), which copies the whole record under the
 * mutex; two getter calls in a row may therefore see different records.
 */
#include "tests/fake/FakeTags.h"

#include "tests/fake/FakeBranding.h"

namespace GenTLCore {
namespace Fake {

bool FakeInterfaceTag::IsSameInterface(InterfaceTag *other)
{
    return other != nullptr && other->GetID() == id;
}

bool FakeInterfaceTag::MatchesProbe(const std::string &key, const std::string &value)
{
    return key == InterfaceKey && value == displayName;
}

FakeDeviceInfo FakeDeviceTag::Info()
{
    std::lock_guard<std::mutex> lock(mutex);
    return info;
}

std::string FakeDeviceTag::GetDeviceID() { return Info().id; }
std::string FakeDeviceTag::GetVendor() { return Info().vendor; }
std::string FakeDeviceTag::GetModel() { return Info().model; }
std::string FakeDeviceTag::GetVersion() { return Info().version; }
std::string FakeDeviceTag::GetSerialNumber() { return Info().serial; }
bool FakeDeviceTag::IsUserIDAvailable() { return Info().userIdAvailable; }
std::string FakeDeviceTag::GetUserID() { return Info().userId; }
std::string FakeDeviceTag::GetManufacturerInfo() { return Info().manufacturerInfo; }
uint32_t FakeDeviceTag::GetTLVersionMajor() { return Info().tlVersionMajor; }
uint32_t FakeDeviceTag::GetTLVersionMinor() { return Info().tlVersionMinor; }
bool FakeDeviceTag::IsUnreachable() { return Info().unreachable; }
bool FakeDeviceTag::IsFree() { return Info().free; }
bool FakeDeviceTag::IsIdle() { return Info().free; }

bool FakeDeviceTag::IsSameDevice(DeviceTag *other)
{
    // Each GetDeviceID locks and releases its own tag's mutex, so comparing a tag with itself does
    // not deadlock.
    return other != nullptr && other->GetDeviceID() == GetDeviceID();
}

void FakeDeviceTag::UpdateFromTag(DeviceTag *other)
{
    auto *fake = dynamic_cast<FakeDeviceTag *>(other);
    // A null pointer or a tag of another class fails the cast and leaves the values as they are.
    if (fake == nullptr || fake == this)
        return;
    // Copied before this tag's mutex is taken: the two mutexes are never held together, so tags
    // updating from each other cannot deadlock.
    const FakeDeviceInfo newer = fake->Info();
    std::lock_guard<std::mutex> lock(mutex);
    info = newer;
}

bool FakeDeviceTag::MatchesProbe(const std::string &key, const std::string &value)
{
    const FakeDeviceInfo current = Info();
    if (key == DeviceSelectKey)
        return current.serial == value;
    if (key == DeviceDirectKey)
        return current.ip == value;
    return false;
}

} // namespace Fake
} // namespace GenTLCore
