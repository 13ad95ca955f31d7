// Two processes, each a GenTL consumer of the real PovixTL.cti, on one simulated sensor. While
// one holds the sensor, the sensor's discovery reply says so (CONNECT_STATE "CONNECTED"): the
// other process lists the device BUSY and its open is refused, so the holder keeps every frame.
// The holder itself may close and open again, also after a discovery made while it held the
// sensor; once it has closed, the other may open. The producer is loaded with dlopen; the
// sensor is simulated in a network namespace (tests/product/tl/SensorLab.h).
//
// The second process is this test program run again (fork and exec); it loads its own producer
// and takes its steps when this process asks, one at a time.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

/// A discovery that lists the device; the device's access status it gives. A reply that comes
/// after the discovery's time-out (a busy machine) leaves the device out: the discovery is
/// made again, up to a deadline.
int32_t DiscoveredStatus(Session &s)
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
bool OpenDevice(Session &s, GC_ERROR *code = nullptr)
{
    for (int attempt = 0;; ++attempt) {
        if (s.OpenDevice(kDevice, code))
            return true;
        if (attempt == 4 || s.Error().find("Connecting to device failed") == std::string::npos)
            return false;
    }
}

/// A discovery, then an open that must be refused as the device of another host.
void ExpectRefusedAsBusy(Session &s)
{
    EXPECT_EQ(DiscoveredStatus(s), DEVICE_ACCESS_STATUS_BUSY);
    GC_ERROR code = GC_ERR_SUCCESS;
    EXPECT_FALSE(OpenDevice(s, &code));
    EXPECT_EQ(code, GC_ERR_TIMEOUT);
    EXPECT_NE(s.Error().find(kRefusal), std::string::npos) << s.Error();
}

/// A discovery, then an open that must succeed.
void ExpectOpens(Session &s)
{
    EXPECT_EQ(DiscoveredStatus(s), DEVICE_ACCESS_STATUS_READWRITE);
    EXPECT_TRUE(OpenDevice(s)) << s.Error();
}

// The other process runs this test program again, with only the test below that takes its
// steps: a program of its own, as a second application is, started by fork and exec (a fork
// of this process would inherit the simulators' threads mid-way). It inherits the namespace
// of the thread that starts it and one end of a socket pair, whose descriptor it is told in
// the environment.
const char kLinkVariable[] = "POVIX_HOLD_TEST_LINK";
const char kOtherTest[] = "--gtest_filter=TwoProcessesOnOneSensor.OtherProcessTakesItsSteps";

class OtherProcessLink
{
public:
    ~OtherProcessLink() { End(); }

    bool Start()
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return false;
        // Made before the fork: between fork and exec only async-signal-safe calls.
        const std::string variable = std::string(kLinkVariable) + "=" + std::to_string(ends[1]);
        char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
            return false;
        char *const argv[] = {self, const_cast<char *>(kOtherTest), nullptr};
        std::vector<char *> env;
        for (char **e = environ; *e != nullptr; ++e)
            env.push_back(*e);
        env.push_back(const_cast<char *>(variable.c_str()));
        env.push_back(nullptr);
        pid = ForkedChild::Fork(kForkSeconds, [&] {
            const int flags = fcntl(ends[1], F_GETFD);
            fcntl(ends[1], F_SETFD, flags & ~FD_CLOEXEC);
            execve(self, argv, env.data());
            _exit(127);
        });
        close(ends[1]);
        link = ends[0];
        return pid > 0;
    }
    /// Asks for one step; true when the other process took it without a failure. A process
    /// that has ended answers false (never a signal here).
    bool Step(char step)
    {
        char failed = 1;
        return send(link, &step, 1, MSG_NOSIGNAL) == 1 && recv(link, &failed, 1, 0) == 1 && failed == 0;
    }
    /// Lets the other process end; its exit status as waitpid gives it (-1: it hung).
    int End()
    {
        if (link >= 0)
            shutdown(link, SHUT_WR);
        int status = -1;
        if (pid > 0)
            status = ForkedChild::WaitForFork(pid, kForkWaitMs);
        pid = -1;
        if (link >= 0)
            close(link);
        link = -1;
        return status;
    }

private:
    pid_t pid = -1;
    int link = -1;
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

    OtherProcessLink other;
    ASSERT_TRUE(other.Start());

    Session a(kProducer);
    ASSERT_TRUE(a.OpenSystem()) << a.Error();
    ASSERT_TRUE(a.OpenInterface(0)) << a.Error();
    ASSERT_EQ(DiscoveredStatus(a), DEVICE_ACCESS_STATUS_READWRITE);
    ASSERT_TRUE(OpenDevice(a)) << a.Error();

    // The other process sees the sensor held and may not open it.
    EXPECT_TRUE(other.Step('r')) << "the other process opened a sensor this one holds";
    EXPECT_EQ(sensor.SessionCount(), 1u);

    // A discovery while this process holds the sensor: the host the sensor names is this one,
    // so after the close the device is free here, and opens again without a new discovery.
    (void)DiscoveredStatus(a);
    ASSERT_TRUE(a.CloseDevice()) << a.Error();
    EXPECT_EQ(AccessStatus(a), DEVICE_ACCESS_STATUS_READWRITE) << "the own hold left the device busy";
    ASSERT_TRUE(OpenDevice(a)) << a.Error();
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

// The other process of the test above (skipped when run on its own): takes a step for each
// byte that comes on its link and answers each with a byte (1 once it has failed); ends when
// the link closes.
TEST_F(TwoProcessesOnOneSensor, OtherProcessTakesItsSteps)
{
    const char *linkText = std::getenv(kLinkVariable);
    if (linkText == nullptr)
        GTEST_SKIP() << "the other process of OnlyTheHolderOpensAndTheOtherAfterItsClose";
    const int link = std::atoi(linkText);
    Session s(kProducer);
    ASSERT_TRUE(s.OpenSystem()) << s.Error();
    ASSERT_TRUE(s.OpenInterface(0)) << s.Error();
    char step = 0;
    while (recv(link, &step, 1, 0) == 1) {
        if (step == 'r') {
            ExpectRefusedAsBusy(s);
        } else if (step == 'o') {
            ExpectOpens(s);
        } else if (step == 'c') {
            EXPECT_TRUE(s.CloseDevice()) << s.Error();
        }
        const char failed = HasFailure() ? 1 : 0;
        if (send(link, &failed, 1, MSG_NOSIGNAL) != 1)
            break;
    }
    EXPECT_TRUE(s.Close()) << s.Error();
}
