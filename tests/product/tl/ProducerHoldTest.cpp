// Two processes, each a GenTL consumer of the real PovixTL.cti, on one simulated sensor. While
// one holds the sensor, the sensor's discovery reply says so (CONNECT_STATE "CONNECTED"): the
// other process lists the device BUSY and its open is refused, so the holder keeps every frame.
// The holder itself may close and open again, also after a discovery made while it held the
// sensor; once it has closed, the other may open. The producer is loaded with dlopen; the
// sensor is simulated in a network namespace (tests/product/tl/SensorLab.h).
//
// The second process is a fork of the test's process, made before this process loads the
// producer; it loads its own and takes its steps when this process asks, one at a time.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ForkedChild.h"
#include "tests/product/tl/ConsumerSteps.h"
#include "tests/product/tl/SensorLab.h"
#include "tests/tools/ConsumerSession.h"

using namespace GenTLCore::Testing;
using namespace PovixConsumer;

namespace {

const char *const kProducer = POVIX_PRODUCER_PATH;
const char kDevice[] = "7730_100011";
const char kRefusal[] = "7730_10.77.0.11 is being used by others. Device connecting will not be carried out.";
constexpr unsigned int kForkSeconds = 120;
constexpr int kForkWaitMs = 90000;
constexpr int kSessionWaitMs = 20000;

/// The device's access status in the interface's list as it stands (no discovery).
int32_t AccessStatus(Session &s)
{
    int32_t status = -1;
    INFO_DATATYPE type = 0;
    size_t size = sizeof status;
    if (s.Gentl().IFGetDeviceInfo(s.InterfaceHandle(), kDevice, DEVICE_INFO_ACCESS_STATUS, &type, &status, &size) !=
        GC_ERR_SUCCESS)
        return -1;
    return status;
}

/// A discovery; the device's access status it gives.
int32_t DiscoveredStatus(Session &s)
{
    std::vector<DeviceEntry> devices;
    if (!s.ListDevices(devices, 1000))
        return -1;
    for (const DeviceEntry &d : devices) {
        if (d.id == kDevice)
            return d.accessStatus;
    }
    return -2;
}

/// A discovery, then an open that must be refused as the device of another host.
void ExpectRefusedAsBusy(Session &s)
{
    EXPECT_EQ(DiscoveredStatus(s), DEVICE_ACCESS_STATUS_BUSY);
    GC_ERROR code = GC_ERR_SUCCESS;
    EXPECT_FALSE(s.OpenDevice(kDevice, &code));
    EXPECT_EQ(code, GC_ERR_TIMEOUT);
    EXPECT_NE(s.Error().find(kRefusal), std::string::npos) << s.Error();
}

/// A discovery, then an open that must succeed.
void ExpectOpens(Session &s)
{
    EXPECT_EQ(DiscoveredStatus(s), DEVICE_ACCESS_STATUS_READWRITE);
    EXPECT_TRUE(s.OpenDevice(kDevice)) << s.Error();
}

/// The other process: takes a step for each byte that comes on \a steps and answers each with
/// a byte on \a done (its count of failures so far); ends when \a steps closes.
[[noreturn]] void OtherProcess(int steps, int done)
{
    Session s(kProducer);
    OpenToDevices(s, {kDevice});
    char step = 0;
    while (read(steps, &step, 1) == 1) {
        if (step == 'r')
            ExpectRefusedAsBusy(s);
        else if (step == 'o')
            ExpectOpens(s);
        else if (step == 'c')
            EXPECT_TRUE(s.CloseDevice()) << s.Error();
        const char failures = ::testing::Test::HasFailure() ? 1 : 0;
        if (write(done, &failures, 1) != 1)
            break;
    }
    EXPECT_TRUE(s.Close()) << s.Error();
    ForkedChild::ExitWithTestResult();
}

class OtherProcessLink
{
public:
    ~OtherProcessLink() { End(); }

    bool Start()
    {
        int toOther[2], fromOther[2];
        if (pipe2(toOther, O_CLOEXEC) != 0 || pipe2(fromOther, O_CLOEXEC) != 0)
            return false;
        pid = ForkedChild::Fork(kForkSeconds, [&] {
            close(toOther[1]);
            close(fromOther[0]);
            OtherProcess(toOther[0], fromOther[1]);
        });
        close(toOther[0]);
        close(fromOther[1]);
        steps = toOther[1];
        done = fromOther[0];
        return pid > 0;
    }
    /// Asks for one step; true when the other process took it without a failure.
    bool Step(char step)
    {
        char failures = 1;
        return write(steps, &step, 1) == 1 && read(done, &failures, 1) == 1 && failures == 0;
    }
    /// Lets the other process end; its exit status as waitpid gives it (-1: it hung).
    int End()
    {
        if (steps >= 0)
            close(steps);
        steps = -1;
        int status = -1;
        if (pid > 0)
            status = ForkedChild::WaitForFork(pid, kForkWaitMs);
        pid = -1;
        if (done >= 0)
            close(done);
        done = -1;
        return status;
    }

private:
    pid_t pid = -1;
    int steps = -1;
    int done = -1;
};

class TwoProcessesOnOneSensor : public LabHostTest
{
};

} // namespace

TEST_F(TwoProcessesOnOneSensor, OnlyTheHolderOpensAndTheOtherAfterItsClose)
{
    const std::string why = PovixNetns::NetnsUnavailable();
    if (!why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(MakeLab({MakeLabSensor("10.77.0.11", "11")}));
    PovixSim::SensorSimulator &sensor = *lab.Sim(0);

    // Forked before this process loads the producer: the fork has one of its own.
    OtherProcessLink other;
    ASSERT_TRUE(other.Start());

    Session a(kProducer);
    OpenToDevices(a, {kDevice});
    ASSERT_TRUE(a.OpenDevice(kDevice)) << a.Error();

    // The other process sees the sensor held and may not open it.
    EXPECT_TRUE(other.Step('r')) << "the other process opened a sensor this one holds";
    EXPECT_EQ(sensor.SessionCount(), 1u);

    // A discovery while this process holds the sensor: the host the sensor names is this one,
    // so after the close the device is free here, and opens again without a new discovery.
    (void)DiscoveredStatus(a);
    ASSERT_TRUE(a.CloseDevice()) << a.Error();
    EXPECT_EQ(AccessStatus(a), DEVICE_ACCESS_STATUS_READWRITE) << "the own hold left the device busy";
    ASSERT_TRUE(a.OpenDevice(kDevice)) << a.Error();
    ASSERT_TRUE(a.CloseDevice()) << a.Error();

    // And after a discovery made once it has let go.
    ASSERT_TRUE(sensor.WaitForSessionCount(0, kSessionWaitMs));
    ExpectOpens(a);
    EXPECT_TRUE(other.Step('r'));
    ASSERT_TRUE(a.CloseDevice()) << a.Error();

    // Closed here: the other process opens, and now this one is refused.
    ASSERT_TRUE(sensor.WaitForSessionCount(0, kSessionWaitMs));
    EXPECT_TRUE(other.Step('o')) << "the other process could not open the sensor once it was let go";
    ExpectRefusedAsBusy(a);
    EXPECT_TRUE(other.Step('c'));
    ASSERT_TRUE(sensor.WaitForSessionCount(0, kSessionWaitMs));
    ExpectOpens(a);
    EXPECT_TRUE(a.Close()) << a.Error();
    EXPECT_EQ(other.End(), 0) << "the other process failed (its failures are on stderr) or hung";
}
