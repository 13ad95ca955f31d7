// Two processes, each a GenTL consumer of the real PovixTL.cti, on one simulated sensor. While
// one holds the sensor, the sensor's discovery reply says so (CONNECT_STATE "CONNECTED"): the
// other process lists the device BUSY and its open is refused, so the holder keeps every frame.
// The holder itself may close and open again, also after a discovery made while it held the
// sensor; once it has closed, the other may open. The producer is loaded with dlopen; the
// sensor is simulated in a network namespace (tests/product/tl/SensorLab.h).
//
// The second process is a small program of its own (ProducerHoldOther.cpp, started by fork
// and exec); it loads its own producer and takes its steps when this process asks, one at a
// time. Being no test of this program, it never shows in a test run.
//
// One process alone: a device-list update that overlaps the process's own close, on another
// thread, hears the sensor held (by this process) and files that after the close; the device
// stays free, and opens again.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ForkedChild.h"
#include "tests/product/tl/ConsumerSteps.h"
#include "tests/product/tl/ProducerHoldSteps.h"
#include "tests/product/tl/SensorLab.h"
#include "tests/tools/ConsumerSession.h"

using namespace GenTLCore::Testing;
using namespace HoldSteps;
using namespace PovixConsumer;

namespace {

constexpr unsigned int kForkSeconds = 120;
constexpr int kForkWaitMs = 90000;

// The other process: a program of its own, as a second application is, started by fork and
// exec (a fork of this process would inherit the simulators' threads mid-way). It inherits
// the namespace of the thread that starts it and one end of a socket pair, whose descriptor
// it is told in the environment.
const char kOtherProgram[] = POVIX_HOLD_OTHER_PATH;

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
        // Brief: its output in this test's shows only its failures.
        char *const argv[] = {const_cast<char *>(kOtherProgram), const_cast<char *>("--gtest_brief=1"), nullptr};
        std::vector<char *> env;
        for (char **e = environ; *e != nullptr; ++e)
            env.push_back(*e);
        env.push_back(const_cast<char *>(variable.c_str()));
        env.push_back(nullptr);
        pid = ForkedChild::Fork(kForkSeconds, [&] {
            const int flags = fcntl(ends[1], F_GETFD);
            fcntl(ends[1], F_SETFD, flags & ~FD_CLOEXEC);
            execve(kOtherProgram, argv, env.data());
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

namespace {

/**
 * \brief The sensor's answer to whether a host holds it, for one discovery: taken as the
 * discovery's first request comes, and sent only once no host holds the sensor.
 *
 * So the replies of a discovery that asked while this process held the sensor reach the
 * process after its close, however fast or slow the machine: the overlap of an update and a
 * close that a viewer refreshing its list on a timer meets now and then, made certain. The
 * same discovery's other requests get the same answer (they came at the same time); unarmed,
 * the sensor answers as it stands.
 */
class AnswerAfterTheClose
{
public:
    void Attach(PovixSim::SensorSimulator *connections)
    {
        std::lock_guard<std::mutex> lock(mutex);
        sim = connections;
    }
    void Arm()
    {
        std::lock_guard<std::mutex> lock(mutex);
        armed = true;
        asked = false;
    }
    void Disarm()
    {
        std::lock_guard<std::mutex> lock(mutex);
        armed = false;
    }
    /// Waits for the armed discovery's first request; \a held: what the sensor answers it.
    bool WaitUntilAsked(bool &held, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return asked; }))
            return false;
        held = answer;
        return true;
    }
    /// The KOVA side's question (SimKova's hostConnected), on its thread.
    bool HostConnected()
    {
        std::unique_lock<std::mutex> lock(mutex);
        PovixSim::SensorSimulator *connections = sim;
        lock.unlock();
        const bool now = connections != nullptr && connections->HostConnected();
        lock.lock();
        if (!armed)
            return now;
        if (!asked) {
            asked = true;
            answer = now;
            changed.notify_all();
            lock.unlock();
            // A failed test closes the device as its session ends.
            if (connections != nullptr)
                (void)connections->WaitForSessionCount(0, kSessionWaitMs);
            lock.lock();
        }
        return answer;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    PovixSim::SensorSimulator *sim = nullptr;
    bool armed = false;
    bool asked = false;
    bool answer = false;
};

constexpr int kRounds = 20;

class OneProcessClosingItsSensor : public LabHostTest
{
protected:
    /// The lab's one sensor, with \a gate (when given) answering its discoveries; a session
    /// with the device open.
    void OpenOnLab(const std::shared_ptr<AnswerAfterTheClose> &gate, Session &s)
    {
        LabSensor sensor = MakeLabSensor("10.77.0.11", "11");
        if (gate)
            sensor.kova.hostConnected = [gate] { return gate->HostConnected(); };
        ASSERT_TRUE(MakeLab({sensor}));
        if (gate)
            gate->Attach(lab.Sim(0));
        ASSERT_TRUE(s.OpenSystem()) << s.Error();
        ASSERT_TRUE(s.OpenInterface(0)) << s.Error();
        ASSERT_EQ(DiscoveredStatus(s), DEVICE_ACCESS_STATUS_READWRITE);
        ASSERT_TRUE(OpenDevice(s)) << s.Error();
    }

    /// After a round that left the device busy: once a discovery lists it free, it opens.
    void OpenAgainAfterRediscovery(Session &s)
    {
        ASSERT_TRUE(RediscoveredFree(s));
        ASSERT_TRUE(OpenDevice(s)) << s.Error();
    }
};

} // namespace

// The update runs on another thread; the sensor answers it while this process holds the
// sensor, as held, and the reply comes after the close. The device is listed free at once and
// opens again (without a new discovery), round after round.
TEST_F(OneProcessClosingItsSensor, AnUpdateAcrossTheCloseLeavesTheDeviceFree)
{
    const std::string why = PovixNetns::NetnsUnavailable();
    if (!why.empty())
        GTEST_SKIP() << why;
    const auto gate = std::make_shared<AnswerAfterTheClose>();
    Session a(kProducer);
    OpenOnLab(gate, a);
    if (HasFatalFailure())
        return;

    int overlapped = 0, listedBusy = 0, refused = 0;
    for (int attempt = 0; overlapped < kRounds && attempt < 3 * kRounds; ++attempt) {
        gate->Arm();
        GC_ERROR updated = GC_ERR_ERROR;
        std::thread update([&] {
            PovixNetns::ScopedNetns host(lab.Host());
            bool8_t changed = 0;
            if (host.Entered())
                updated = a.Gentl().IFUpdateDeviceList(a.InterfaceHandle(), &changed, 0);
        });
        bool held = false;
        const bool asked = gate->WaitUntilAsked(held, kSessionWaitMs);
        const bool closed = a.CloseDevice();
        update.join();
        gate->Disarm();
        ASSERT_TRUE(asked) << "the update sent no discovery request";
        ASSERT_TRUE(held) << "the sensor did not answer the update as held";
        ASSERT_TRUE(closed) << a.Error();
        ASSERT_EQ(updated, GC_ERR_SUCCESS);

        const int32_t status = AccessStatus(a);
        if (status == -1) {
            // The close took longer than the update's collection (a busy machine): the reply
            // came too late, and the device, missed by the update, left the list. No overlap.
            OpenAgainAfterRediscovery(a);
            if (HasFatalFailure())
                return;
            continue;
        }
        ++overlapped;
        if (status != DEVICE_ACCESS_STATUS_READWRITE)
            ++listedBusy;
        if (OpenDevice(a))
            continue;
        ++refused;
        EXPECT_NE(a.Error().find(kRefusal), std::string::npos) << a.Error();
        OpenAgainAfterRediscovery(a);
        if (HasFatalFailure())
            return;
    }
    EXPECT_EQ(overlapped, kRounds) << "too few updates heard the sensor before the close";
    EXPECT_EQ(listedBusy, 0) << "of " << overlapped << " rounds, listed busy after the own close";
    EXPECT_EQ(refused, 0) << "of " << overlapped << " rounds, the open after the own close was refused";
    EXPECT_TRUE(a.Close()) << a.Error();
}

// The control: an update on the same thread right after the close hears the sensor free (the
// sensor saw the close before the request) and lists it so. A sensor that another host holds
// after this process let go is listed busy: TwoProcessesOnOneSensor.
TEST_F(OneProcessClosingItsSensor, AnUpdateAfterTheCloseLeavesTheDeviceFree)
{
    const std::string why = PovixNetns::NetnsUnavailable();
    if (!why.empty())
        GTEST_SKIP() << why;
    Session a(kProducer);
    OpenOnLab(nullptr, a);
    if (HasFatalFailure())
        return;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(a.CloseDevice()) << a.Error();
        EXPECT_EQ(DiscoveredStatus(a), DEVICE_ACCESS_STATUS_READWRITE) << "round " << round;
        ASSERT_TRUE(OpenDevice(a)) << "round " << round << ": " << a.Error();
    }
    EXPECT_TRUE(a.Close()) << a.Error();
}
