#pragma once

// What both processes of the two-process hold test (ProducerHoldTest.cpp) do: the device
// they share, and a consumer's steps on it, each checked where it is taken. The other
// process is a program of its own (ProducerHoldOther.cpp), started by the test.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/ConsumerSession.h"

namespace HoldSteps {

using PovixConsumer::DeviceEntry;
using PovixConsumer::Session;

inline constexpr char kProducer[] = POVIX_PRODUCER_PATH;
// The environment variable that tells the other process the descriptor of its link.
inline constexpr char kLinkVariable[] = "POVIX_HOLD_TEST_LINK";
// The lab's sensor, MakeLabSensor("10.77.0.11", "11").
inline constexpr char kDevice[] = "7730_100011";
inline constexpr char kRefusal[] =
    "7730_10.77.0.11 is being used by others. Device connecting will not be carried out.";
inline constexpr int kSessionWaitMs = 20000;

/// The device's access status in the interface's list as it stands (no discovery).
inline int32_t AccessStatus(Session &s)
{
    int32_t status = -1;
    INFO_DATATYPE type = 0;
    size_t size = sizeof status;
    if (s.Gentl().IFGetDeviceInfo(s.InterfaceHandle(), kDevice, DEVICE_INFO_ACCESS_STATUS, &type, &status, &size) !=
        GC_ERR_SUCCESS)
        return -1;
    return status;
}

/// A discovery that lists the device; the device's access status it gives. A reply that comes
/// after the discovery's time-out (a busy machine) leaves the device out: the discovery is
/// made again, up to a deadline.
inline int32_t DiscoveredStatus(Session &s)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        std::vector<DeviceEntry> devices;
        if (!s.ListDevices(devices, 2000))
            return -1;
        for (const DeviceEntry &d : devices) {
            if (d.id == kDevice)
                return d.accessStatus;
        }
    } while (std::chrono::steady_clock::now() < deadline);
    return -2;
}

/// Opens the device. The sensor must be ready within the producer's time (one second) of the
/// connect: on a busy machine it may be later, and the open then fails with "Connecting to
/// device failed"; the open is tried again then, and only then.
inline bool OpenDevice(Session &s, GC_ERROR *code = nullptr)
{
    for (int attempt = 0;; ++attempt) {
        if (s.OpenDevice(kDevice, code))
            return true;
        if (attempt == 4 || s.Error().find("Connecting to device failed") == std::string::npos)
            return false;
    }
}

/// Discoveries until one lists the device free: after a round that left it busy or unlisted, a
/// reply of that round's sensor may still come into the first. False when none did within a
/// deadline.
inline bool RediscoveredFree(Session &s)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        if (DiscoveredStatus(s) == DEVICE_ACCESS_STATUS_READWRITE)
            return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

/// A discovery, then an open that must be refused as the device of another host.
inline void ExpectRefusedAsBusy(Session &s)
{
    EXPECT_EQ(DiscoveredStatus(s), DEVICE_ACCESS_STATUS_BUSY);
    GC_ERROR code = GC_ERR_SUCCESS;
    EXPECT_FALSE(OpenDevice(s, &code));
    EXPECT_EQ(code, GC_ERR_TIMEOUT);
    EXPECT_NE(s.Error().find(kRefusal), std::string::npos) << s.Error();
}

/// A discovery, then an open that must succeed.
inline void ExpectOpens(Session &s)
{
    EXPECT_EQ(DiscoveredStatus(s), DEVICE_ACCESS_STATUS_READWRITE);
    EXPECT_TRUE(OpenDevice(s)) << s.Error();
}

} // namespace HoldSteps
