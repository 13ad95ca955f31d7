#pragma once

// The acceptance program's fixture: a lab of simulated sensors, this thread in the lab's
// host namespace, and the real producer loaded as a consumer loads it. Every check goes
// through the 64 GenTL functions and the served descriptions.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/GenDCReader.h"
#include "tests/e2e/GenTLConsumer.h"
#include "tests/netns/NetnsLab.h"
#include "tests/product/tl/SensorLab.h"
#include "tests/sim/SimScene.h"

namespace PovixE2e {

/// A GenTL call that must succeed; the message carries the producer's last error.
#define E2E_ASSERT_OK(call)                                                                  \
    do {                                                                                     \
        const GC_ERROR e2eRc = (call);                                                       \
        ASSERT_EQ(e2eRc, GC_ERR_SUCCESS) << #call << ": " << gentl->LastError();             \
    } while (0)
#define E2E_EXPECT_OK(call)                                                                  \
    do {                                                                                     \
        const GC_ERROR e2eRc = (call);                                                       \
        EXPECT_EQ(e2eRc, GC_ERR_SUCCESS) << #call << ": " << gentl->LastError();             \
    } while (0)
/// A feature access through the engine that must succeed ("" is success).
#define E2E_ASSERT_FEATURE(call)                                                             \
    do {                                                                                     \
        const std::string e2eProblem = (call);                                               \
        ASSERT_EQ(e2eProblem, "") << #call << ": " << gentl->LastError();                    \
    } while (0)

/// Milliseconds on the steady clock since \a start.
inline int64_t MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

/// One 3D point as Coord3D_ABC32f carries it.
struct PointF
{
    float x, y, z;
};

using GenTLCore::Testing::LabSensor;

/// Sensor \a index (0, 1, ...) of a lab: 10.77.0.(11 + index) on the lab's segment, article
/// 7730, serial "1000" and the host number in hexadecimal, a MAC and a user name of its own.
LabSensor MakeSensor(int index);

class E2eTest : public ::testing::Test
{
protected:
    /// Builds the lab, moves this thread into the host namespace and loads the producer.
    void StartLab(const std::vector<LabSensor> &sensors);
    /// "<article>_<serial>": the device ID the producer gives sensor \a i.
    std::string DeviceId(size_t i) const;
    /// The sensor's address ("10.77.0.11").
    std::string Address(size_t i) const;
    /// GCInitLib, TLOpen, the interface, and device list updates until the list holds the
    /// lab's sensors \a listed (every sensor of the lab when empty).
    void OpenTree(const std::vector<size_t> &listed = {});
    /// The device IDs of the lab's sensors \a listed (every sensor of the lab when empty).
    std::set<std::string> DeviceIds(const std::vector<size_t> &listed = {}) const;
    /// Device list updates until one lists exactly \a expected (a discovery request or reply
    /// is a datagram, and a reply after the collection's window is not taken). With
    /// \a unchangedSince true (the list holds \a expected already), until one did right after
    /// an update that did too, so that \a changed tells what an update of an unchanged list
    /// answers. \a changed: what the last update answered. False when none did so within a
    /// deadline.
    bool DiscoverUntilListed(const std::set<std::string> &expected, bool *changed = nullptr,
                             bool unchangedSince = false);
    /// Opens the lab's sensor \a i by its device ID.
    DEV_HANDLE OpenSensor(size_t i, DEVICE_ACCESS_FLAGS flags = DEVICE_ACCESS_CONTROL);
    /// The remote device's features (the description read through DevGetPort's URL).
    std::unique_ptr<Features> RemoteFeatures(DEV_HANDLE device);
    /// The payload size as a consumer takes it: the stream's when it defines one
    /// (STREAM_INFO_DEFINES_PAYLOADSIZE), else the remote device's PayloadSize; 0 on failure.
    uint64_t PayloadSize(Features &remote, Stream &stream);
    /// Opens the device's stream, announces \a count buffers of the payload size and queues them.
    std::unique_ptr<Stream> PrepareStream(DEV_HANDLE device, Features &remote, uint32_t count);
    /// TLParamsLocked, DSStartAcquisition, AcquisitionStart.
    void StartAcquisition(Features &remote, Stream &stream);
    /// AcquisitionStop, DSStopAcquisition, TLParamsLocked 0.
    void StopAcquisition(Features &remote, Stream &stream);

    /// One loss and return of sensor \a i, mid-stream: opens it, streams (the consumer holds
    /// one buffer), then the sensor's TCP side cuts its connection \a cutAfterBytes into the
    /// stream and takes no new one. Checks: exactly one device-lost event; the buffers filled
    /// and not yet taken before the cut are delivered whole after the event; DSStopAcquisition
    /// within 3 s with every buffer in one place; stream and device close; the sensor takes
    /// connections again afterwards.
    void LossRound(size_t i, uint64_t cutAfterBytes);

    /// The expected values of profile column \a column with picture counter \a pc, as the
    /// simulated sensor \a sensor builds its containers now.
    PovixSim::ExpectedPoint Expected(size_t sensor, uint16_t pc, uint32_t column);

    std::vector<LabSensor> specs;
    GenTLCore::Testing::SensorLab lab;
    std::unique_ptr<PovixNetns::ScopedNetns> inHost;
    std::unique_ptr<Consumer> gentl;
};

// One simulated sensor, opened with control access, and its remote device's features.
class OneSensorTest : public E2eTest
{
protected:
    void SetUp() override
    {
        POVIX_SKIP_WITHOUT_NETNS();
        ASSERT_NO_FATAL_FAILURE(StartLab({SensorSpec()}));
        ASSERT_NO_FATAL_FAILURE(OpenTree());
        device = OpenSensor(0);
        ASSERT_NE(device, nullptr);
        remote = RemoteFeatures(device);
        ASSERT_NE(remote, nullptr);
    }

    /// The lab's one sensor: MakeSensor(0) unless a test's fixture makes another.
    virtual LabSensor SensorSpec() const { return MakeSensor(0); }

    DEV_HANDLE device = nullptr;
    std::unique_ptr<Features> remote;
};

/// Every announced buffer is in exactly one place after a stop: queued for the next start,
/// waiting for delivery, or with the consumer (\a held of them).
void ExpectEveryBufferBack(Consumer &gentl, Stream &stream, size_t held);

/// Entries of /proc/self/fd and /proc/self/task.
size_t OpenDescriptors();
size_t Threads();

/// Polls \a done every 5 ms for up to \a timeoutMs.
bool Eventually(const std::function<bool()> &done, int timeoutMs = 10000);

/// A little-endian value at \a p.
template <typename T> T LoadLE(const uint8_t *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace PovixE2e
