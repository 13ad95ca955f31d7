#pragma once

// Steps of a consumer session on a sensor lab (tests/product/tl/SensorLab.h), shared by the
// tests that drive the real PovixTL.cti.

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/product/tl/SensorLab.h"
#include "tests/tools/ConsumerSession.h"

namespace GenTLCore {
namespace Testing {

/// A test on a sensor lab whose thread stands in the consumer's namespace for the whole test:
/// the producer's sockets and threads are made there.
class LabHostTest : public ::testing::Test
{
protected:
    /// The lab with \a sensors, and the test's thread in its host namespace.
    bool MakeLab(const std::vector<LabSensor> &sensors)
    {
        std::string error;
        if (!lab.Create(sensors, error)) {
            ADD_FAILURE() << error;
            return false;
        }
        host.reset(new PovixNetns::ScopedNetns(lab.Host()));
        return host->Entered();
    }

    void TearDown() override { host.reset(); }

    SensorLab lab;
    std::unique_ptr<PovixNetns::ScopedNetns> host;
};

/// System, interface, discovery; the device list must hold \a expected. A discovery request
/// or reply is a datagram, and a reply that comes after the collection's window is not taken:
/// the discovery is repeated until one lists them all, within a deadline that a busy machine
/// meets.
inline void OpenToDevices(PovixConsumer::Session &s, const std::set<std::string> &expected)
{
    ASSERT_TRUE(s.OpenSystem()) << s.Error();
    ASSERT_TRUE(s.OpenInterface(0)) << s.Error();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::set<std::string> ids;
    do {
        std::vector<PovixConsumer::DeviceEntry> devices;
        ASSERT_TRUE(s.ListDevices(devices, 1000)) << s.Error();
        ids.clear();
        for (const PovixConsumer::DeviceEntry &d : devices)
            ids.insert(d.id);
    } while (ids != expected && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(ids, expected);
}

/// The stream, opened unless it is open, started with \a buffers buffers of the payload size
/// the device's settings give now.
inline void StartStreamAsSet(PovixConsumer::Session &s, uint32_t buffers = 3)
{
    if (s.StreamHandle() == nullptr) {
        ASSERT_TRUE(s.OpenStream()) << s.Error();
    }
    uint64_t payload = 0;
    ASSERT_TRUE(s.PayloadSize(payload)) << s.Error();
    ASSERT_GT(payload, 0u);
    ASSERT_TRUE(s.AnnounceAndQueue(buffers, payload)) << s.Error();
    ASSERT_TRUE(s.Start()) << s.Error();
}

/// Height 10, 1000 Hz, multi-part; the stream started with \a buffers buffers.
inline void StartStream(PovixConsumer::Session &s, uint32_t buffers = 3)
{
    ASSERT_TRUE(s.SetEnumeration("GenDCStreamingMode", "Off")) << s.Error();
    ASSERT_TRUE(s.SetEnumeration("RegionSelector", "Scan3dExtraction0")) << s.Error();
    ASSERT_TRUE(s.SetInteger("Height", 10)) << s.Error();
    ASSERT_TRUE(s.SetFloat("AcquisitionLineRate", 1000)) << s.Error();
    StartStreamAsSet(s, buffers);
}

} // namespace Testing
} // namespace GenTLCore
