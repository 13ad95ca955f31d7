// Two simulated sensors stream at a 100 us line time into small FIFOs while
// their readers fall behind now and then: every container a sensor sent is
// read or counted by the SDK, and the picture-counter gaps the readers see
// are exactly the counted ones. (tests/tools/sdk-loss-check runs the same
// accounting for eight sensors and longer.)

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/sdk/LossAccounting.h"

namespace {

// Sets a library-wide setting for the connections made while it lives.
class LibrarySetting
{
public:
    LibrarySetting(std::string text, std::string restore) : restoreText(std::move(restore))
    {
        ok = Ostrek_WriteData(nullptr, text.c_str(), int(text.size())) == int(text.size());
    }
    ~LibrarySetting() { Ostrek_WriteData(nullptr, restoreText.c_str(), int(restoreText.size())); }
    bool ok = false;

private:
    std::string restoreText;
};

} // namespace

TEST(LossAccounting, EveryGapIsCountedWhenReadersFallBehind)
{
    LibrarySetting fifoSize("SetDllFiFoSize=300000", "SetDllFiFoSize=41984000");
    ASSERT_TRUE(fifoSize.ok);
    std::vector<std::unique_ptr<losscheck::SensorStream>> sensors;
    for (int n = 0; n < 2; ++n) {
        // 64 columns keep it light; the reader pauses 1 ms every 3 profiles,
        // about a third of the sensor's pace, so the FIFO overflows.
        sensors.push_back(std::make_unique<losscheck::SensorStream>(100, 64, 3));
        std::string error;
        ASSERT_TRUE(sensors.back()->Open(error)) << error;
    }
    for (auto &s : sensors)
        s->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the stream's length, not a wait for an event
    for (auto &s : sensors)
        s->StopAcquisition();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (auto &s : sensors)
        while (!s->Drained() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));

    for (size_t n = 0; n < sensors.size(); ++n) {
        SCOPED_TRACE("sensor " + std::to_string(n));
        const losscheck::SensorCounts c = sensors[n]->Finish();
        EXPECT_TRUE(c.Balanced()) << "sent " << c.sent << ", read " << c.read << ", invalid " << c.invalid
                                  << ", gaps " << c.gapProfiles << ", dropped " << c.dropped << ", discarded "
                                  << c.discarded << ", wire " << c.wire;
        EXPECT_GT(c.read, 0u);
        // How much was dropped depends on the machine's pace; the balance may not.
        RecordProperty("dropped" + std::to_string(n), std::to_string(c.dropped));
        EXPECT_EQ(c.failedReads, 0u);
        sensors[n]->Stop();
    }
}
