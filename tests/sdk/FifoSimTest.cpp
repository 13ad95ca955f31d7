// The container FIFO under a real stream from the sensor simulator: nothing
// is lost when container sizes change, and what a too slow reader loses is
// counted, logged and shows in the statistics line.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/COstrek.h"
#include "sdk/Ostrek.h"
#include "tests/sdk/ConnectionLog.h"
#include "tests/sdk/SimLinkTestUtil.h"
#include "tests/sim/SensorSimulator.h"

using namespace PovixSim;

namespace {

using simlinktest::kColumns;
using simlinktest::kWaitMs;
using simlinktest::WaitUntil;

// The shared link with a buffer for reading picture counters.
class Link : public simlinktest::Link
{
public:
    using simlinktest::Link::Link;

    // The next profile's picture counter; -1 when none came within the time-out.
    int ReadCounter(int timeoutMs)
    {
        int counter = -1;
        const int n = Ostrek_GetXZIExtended(handle, x.data(), nullptr, nullptr, nullptr, kColumns, nullptr, nullptr,
                                            timeoutMs, nullptr, 0, &counter);
        return n > 0 ? counter : -1;
    }

    std::vector<double> x = std::vector<double>(kColumns);
};

// Sets a library-wide setting for the connections made while it lives.
class LibrarySetting
{
public:
    LibrarySetting(const std::string &text, const std::string &restore) : restoreText(restore)
    {
        std::string t = text;
        ok = Ostrek_WriteData(nullptr, t.c_str(), int(t.size())) == int(t.size());
    }
    ~LibrarySetting() { Ostrek_WriteData(nullptr, restoreText.c_str(), int(restoreText.size())); }
    bool ok = false;

private:
    std::string restoreText;
};

} // namespace

// Catches a change of container size emptying the FIFO: with the scale part
// only in every third container, the sizes change twice in every three
// containers, and every one of 30 unread containers must still be read, in
// order.
TEST(FifoWithSimulator, ContainersOfChangingSizeAreAllRead)
{
    SimulatorConfig config;
    config.profileKind = ProfileKind::Linearised;
    config.scalePartEvery = 3;
    Link link(config);
    ASSERT_TRUE(link.ready);
    constexpr uint32_t kCount = 30;
    link.sim->QueueDataContainers(kCount);
    ASSERT_TRUE(WaitUntil([&] { return link.Connection().Fifo().EntryCount() >= kCount; }))
        << "only " << link.Connection().Fifo().EntryCount() << " containers stayed in the FIFO";
    const int first = link.ReadCounter(kWaitMs);
    ASSERT_GE(first, 0);
    for (uint32_t n = 1; n < kCount; ++n)
        ASSERT_EQ(link.ReadCounter(kWaitMs), first + int(n));
    EXPECT_EQ(link.ReadCounter(0), -1);
    EXPECT_EQ(link.Connection().Fifo().DroppedCount(), 0u);
    EXPECT_EQ(link.Connection().Fifo().DiscardedCount(), 0u);
}

// A reader that falls behind a small FIFO loses containers: every one the
// sensor sent is either read or counted as dropped, the overrun line is in
// the connection's log and the statistics line carries the count.
TEST(FifoWithSimulator, WhatASlowReaderLosesIsCountedAndLogged)
{
    LibrarySetting fifoSize("SetDllFiFoSize=200000", "SetDllFiFoSize=41984000");
    ASSERT_TRUE(fifoSize.ok);
    ConnectionLog log;
    SimulatorConfig config;
    config.profileKind = ProfileKind::Linearised;
    Link link(config);
    log.Restore();
    ASSERT_TRUE(link.ready);
    ASSERT_GT(link.Command("SetROI1WidthX=64\r"), 0);
    ASSERT_TRUE(WaitUntil([&] { return link.sim->CurrentSpec().geometry.widthX == 64; }));

    // A few hundred containers fit; 600 arrive before the first read, twice,
    // so the second round's first counter read leaves a gap. Nothing is read
    // until the reception has stored or dropped every container the sensor
    // sent: a reader that kept pace would lose nothing.
    std::vector<int> counters;
    uint64_t sent = 0;
    const DllFiFo &fifo = link.Connection().Fifo();
    for (uint64_t round = 1; round <= 2; ++round) {
        link.sim->QueueDataContainers(600);
        ASSERT_TRUE(WaitUntil([&] {
            sent = link.sim->DataContainersSent();
            return sent == 600 * round &&
                   counters.size() + fifo.EntryCount() + fifo.DroppedCount() + fifo.DiscardedCount() == sent;
        })) << counters.size() << " read, " << fifo.EntryCount() << " waiting, " << fifo.DroppedCount()
            << " dropped of " << sent;
        for (int c = link.ReadCounter(0); c >= 0; c = link.ReadCounter(0))
            counters.push_back(c);
        ASSERT_EQ(counters.size() + fifo.DroppedCount() + fifo.DiscardedCount(), sent);
    }
    EXPECT_EQ(fifo.DiscardedCount(), 0u);

    // The gaps between the counters read are the dropped containers.
    uint64_t missing = 0;
    for (size_t n = 1; n < counters.size(); ++n)
        missing += uint16_t(counters[n] - counters[n - 1] - 1);
    const uint32_t dropped = fifo.DroppedCount();
    EXPECT_LE(missing, dropped);
    EXPECT_GT(missing, 0u);

    link.Disconnect();  // the last statistics line comes with the clean-up
    const std::string text = log.Text();
    EXPECT_NE(text.find("Vosk2 - Dll: Write<Read AND Write + Buffer>Read"), std::string::npos);
    EXPECT_NE(text.find("Overrun : " + std::to_string(dropped) + " "), std::string::npos) << text.substr(0, 2000);
}

// Every link up empties the FIFO: the unread containers it gives up are
// counted and the connection's log says how many.
TEST(FifoWithSimulator, ContainersGivenUpAtALinkUpAreCountedAndLogged)
{
    ConnectionLog log;
    SimulatorConfig config;
    config.profileKind = ProfileKind::Linearised;
    Link link(config);
    log.Restore();
    ASSERT_TRUE(link.ready);
    link.sim->QueueDataContainers(10);
    ASSERT_TRUE(WaitUntil([&] { return link.Connection().Fifo().EntryCount() == 10; }));
    link.sim->DropConnections();
    ASSERT_TRUE(link.sim->WaitForAccepted(2, kWaitMs));
    ASSERT_TRUE(WaitUntil([&] { return link.Connection().Fifo().DiscardedCount() == 10; }));
    EXPECT_EQ(link.Connection().Fifo().EntryCount(), 0u);
    link.Disconnect();
    EXPECT_NE(log.Text().find("10 unread containers discarded at link up"), std::string::npos);
}
