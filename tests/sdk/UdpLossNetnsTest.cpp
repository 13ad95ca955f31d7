// The UDP data mode over a link that loses datagrams, as users meet it: the real PovixTL.cti
// in the host's network namespace, povix-sim in the sensor's, and a segment between them that
// drops UDP frames at random as they arrive at either end (an nftables ingress rule on each
// "eth0"). The sensor's table (about 14.7 kB) arrives only when every frame of its datagram
// does, and the texts that start the stream may be lost too: the connection must become ready
// all the same, by asking again.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/netns/NetnsLab.h"
#include "tests/sdk/ConnectionLog.h"
#include "tests/sdk/LoadedSdk.h"

using namespace PovixNetns;

namespace {

const char kHostAddress[] = "10.77.0.1";
const char kSensorAddress[] = "10.77.0.21";
// Generous: at 30 % a request brings the table in about one of three tries (one of four or
// five on a busy machine), so 60 tries fail in a row about once in a million rounds.
constexpr int kReadyTimeoutMs = 60000;
// The SDK's log line of each request for the table after the link up's.
const char kTableRequestLine[] = "No linearisation table yet: asking the sensor again";

std::string NftPath()
{
    for (const char *path : {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft", "/bin/nft"})
        if (access(path, X_OK) == 0)
            return path;
    return std::string();
}

// Runs nft with \a script inside \a ns; false with nft's own words in \a error.
bool Nft(const Netns &ns, const std::string &script, std::string &error)
{
    char path[] = "/tmp/sdk-udp-loss-nft-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        error = "no file for the nft script";
        return false;
    }
    close(fd);
    std::ofstream(path) << script;
    int status = -1;
    std::string output;
    const bool ran = ns.Run([&] {
        // The child nft starts in this thread's namespace.
        FILE *pipe = popen((NftPath() + " -f " + path + " 2>&1").c_str(), "r");
        if (!pipe)
            return;
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        status = pclose(pipe);
    });
    unlink(path);
    if (!ran || status != 0) {
        error = "nft failed (status " + std::to_string(status) + ") on:\n" + script + output;
        return false;
    }
    return true;
}

// Drops \a percent of the UDP frames that arrive at the namespace's "eth0".
std::string LossRule(int percent)
{
    return "add table netdev loss\n"
           "add chain netdev loss lossy { type filter hook ingress device \"eth0\" priority 0; }\n"
           "add rule netdev loss lossy meta l4proto udp numgen random mod 100 < " +
           std::to_string(percent) + " drop\n";
}

struct LossRow
{
    int percent;  // of the UDP frames dropped at each end
    int mtu;      // of every link on the segment
    int rounds;
};

class LossyUdpLink : public ::testing::TestWithParam<LossRow>
{
};

} // namespace

// In every round a connection, ready within the generous time-out, then a disconnect. Rows:
// 5 % at the usual 1500-byte frames, where a table comes whole about every second try; 30 % at
// jumbo frames (9000 bytes, usual on vision networks), where the table takes two frames. At
// 30 % with 1500-byte frames the table's eleven frames all arrive in only 2 % of the tries, a
// minute on average: no bound a test can wait for in every round.
TEST_P(LossyUdpLink, EveryConnectionBecomesReady)
{
    POVIX_SKIP_WITHOUT_NETNS();
    if (NftPath().empty())
        GTEST_SKIP() << "nft (package nftables) is not installed: the lossy link cannot be made";
    const LossRow row = GetParam();

    NetnsLab lab;
    std::string error;
    ASSERT_TRUE(lab.Create(LabOptions(), error)) << error;
    ASSERT_EQ(lab.AddSensor(std::string(kSensorAddress) + "/24", error), 0) << error;
    // Every link of the segment, the bridge's ports ("h0" and "s0", NetnsLab's names) included:
    // a frame larger than a link's MTU is dropped where it enters it.
    const std::string mtu = " mtu " + std::to_string(row.mtu);
    ASSERT_TRUE(lab.Segment().Ip({"link set h0" + mtu, "link set s0" + mtu, "link set br0" + mtu}, error)) << error;
    ASSERT_TRUE(lab.Host().Ip({"link set eth0" + mtu}, error)) << error;
    ASSERT_TRUE(lab.Sensor(0).Ip({"link set eth0" + mtu}, error)) << error;

    std::unique_ptr<NetnsChild> sim =
        NetnsChild::Start(lab.Sensor(0), {POVIX_SIM_BINARY, "--address", kSensorAddress, "--port", "32001"}, error);
    ASSERT_NE(sim, nullptr) << error;
    std::string line;
    ASSERT_TRUE(sim->WaitForLine("listening", 10000, line)) << "last line: " << line;
    ASSERT_TRUE(Nft(lab.Host(), LossRule(row.percent), error)) << error;
    ASSERT_TRUE(Nft(lab.Sensor(0), LossRule(row.percent), error)) << error;

    void *library = dlopen(POVIX_PRODUCER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    LoadedSdk::Sdk sdk;
    ASSERT_TRUE(sdk.Load(library));

    ConnectionLog log;
    int ready = 0;
    long long slowestMs = 0;
    for (int round = 0; round < row.rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string localPort = std::to_string(33000 + round);
        const auto start = std::chrono::steady_clock::now();
        void *handle = nullptr;
        {
            // The transport thread starts here, and with it its socket: in the host's namespace.
            ScopedNetns in(lab.Host());
            ASSERT_TRUE(in.Entered());
            handle = sdk.connectUDP(kSensorAddress, "32001", kHostAddress, localPort.c_str());
        }
        ASSERT_NE(handle, nullptr);
        int status = 0;
        const auto deadline = start + std::chrono::milliseconds(kReadyTimeoutMs);
        while ((sdk.getConnectStatus(handle, &status) != 0 || status != 3) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const long long tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(status, 3) << "not ready after " << tookMs << " ms";
        if (status == 3) {
            ++ready;
            slowestMs = std::max(slowestMs, tookMs);
        }
        EXPECT_EQ(sdk.disconnect(handle), nullptr);
    }
    log.Restore();
    size_t requests = 0;
    const std::string text = log.Text(kSensorAddress);
    for (size_t at = text.find(kTableRequestLine); at != std::string::npos; at = text.find(kTableRequestLine, at + 1))
        ++requests;
    std::printf("%d %% loss, MTU %d: ready in %d of %d rounds, the slowest after %lld ms, %zu requests again\n",
                row.percent, row.mtu, ready, row.rounds, slowestMs, requests);
    EXPECT_EQ(ready, row.rounds);
    dlclose(library);
}

INSTANTIATE_TEST_SUITE_P(Rows, LossyUdpLink,
                         ::testing::Values(LossRow{5, 1500, 20}, LossRow{30, 9000, 10}),
                         [](const ::testing::TestParamInfo<LossRow> &info) {
                             return std::to_string(info.param.percent) + "PercentAtMtu" +
                                    std::to_string(info.param.mtu);
                         });
