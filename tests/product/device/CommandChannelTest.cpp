// The command channel on a scripted SDK: pacing (asserted from the fake clock), the cache-age
// choice, conversions of the answers, read-back repetition and its time limit, and what
// reaches the wire.

#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/SharedPtr.h"
#include "product/device/SensorControl.h"
#include "sdk/Ostrek.h"
#include "tests/product/device/ScriptedSdk.h"
#include "tests/product/device/ScriptedControl.h"
#include "tests/product/device/SensorScript.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;
using namespace GenTLCore::PovixTL::Scripted;

namespace {

constexpr int64_t kMs = 1000 * 1000;

// A control object past its start-up on a healthy scripted sensor, with the log cleared.
class Channel : public ::testing::Test, protected ScriptedControl
{
protected:

    // A write that the sensor takes, leaving startup behind; returns when it was sent.
    int64_t WriteSomething()
    {
        EXPECT_TRUE(control->WriteFeatureInt("SetExposureTime", 100));
        const auto writes = sdk.Calls(CallKind::Write);
        return writes.back().timeNs;
    }

    int64_t Now() { return sdk.Clock().NowNs(); }
};

} // namespace

TEST_F(Channel, ReadWaitsUntilTwentyMillisecondsAfterTheLastWrite)
{
    struct Case { int64_t afterMs; uint32_t sleepMs; };
    const Case cases[] = {{5, 15}, {0, 20}, {19, 1}, {20, 0}, {25, 0}};
    for (const Case &c : cases) {
        const int64_t written = WriteSomething();
        sdk.Clock().AdvanceMs(c.afterMs);
        sdk.Clock().ClearSleeps();
        sdk.ClearLog();
        int32_t v = 0;
        ASSERT_EQ(control->ReadFeatureInt("GetROI1StepX", v), 0);
        const auto sleeps = sdk.Clock().Sleeps();
        if (c.sleepMs == 0) {
            EXPECT_TRUE(sleeps.empty()) << c.afterMs;
        } else {
            ASSERT_EQ(sleeps.size(), 1u) << c.afterMs;
            EXPECT_EQ(sleeps[0].ms, c.sleepMs) << c.afterMs;
        }
        const auto reads = sdk.Calls(CallKind::Read);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].timeNs - written, std::max<int64_t>(20, c.afterMs) * kMs) << c.afterMs;
    }
}

TEST_F(Channel, WriteWaitsUntilHundredMillisecondsAfterTheLastWrite)
{
    struct Case { int64_t afterMs; uint32_t sleepMs; };
    const Case cases[] = {{30, 70}, {150, 0}, {99, 1}, {100, 0}, {0, 100}};
    for (const Case &c : cases) {
        const int64_t first = WriteSomething();
        sdk.Clock().AdvanceMs(c.afterMs);
        const int64_t second = WriteSomething();
        EXPECT_EQ(second - first, std::max<int64_t>(100, c.afterMs) * kMs) << c.afterMs;
    }
    // Reads in between never move the write pacing: it counts from the last write only.
    const int64_t first = WriteSomething();
    int32_t v = 0;
    control->BeginCompositeRead();
    for (int i = 0; i < 3; ++i)
        control->ReadFeatureInt("GetROI1StepX", v);
    control->EndCompositeRead();
    EXPECT_EQ(WriteSomething() - first, 100 * kMs);
}

TEST_F(Channel, CacheAgeFollowsStartupCompositeReadsAndWrites)
{
    int32_t v = 0;
    // No write since construction: start-up still holds.
    control->ReadFeatureInt("GetROI1StepX", v);
    control->BeginCompositeRead();
    control->ReadFeatureInt("GetROI1StepX", v);
    control->EndCompositeRead();
    EXPECT_TRUE(control->IsStartup());
    WriteSomething();
    EXPECT_FALSE(control->IsStartup());
    control->ReadFeatureInt("GetROI1StepX", v);
    control->ReadFeatureInt("GetROI1StepX", v);
    control->BeginCompositeRead();
    sdk.FailProperty("ROI1StepZ", OSTREK_READDATAFAILED);
    control->ReadFeatureInt("GetROI1StepZ", v);  // a failure leaves the cache stale
    control->ReadFeatureInt("GetROI1StepX", v);
    control->ReadFeatureInt("GetROI1StepX", v);
    std::string s;
    control->ReadFeatureString("GetROI1StepX", s);
    EXPECT_TRUE(control->IsCompositeCacheFresh());
    WriteSomething();  // a write inside the batch makes the next read fetch again
    control->ReadFeatureInt("GetROI1StepX", v);
    control->EndCompositeRead();
    control->ReadFeatureInt("GetROI1StepX", v);

    const int expected[] = {1000, 1000, 0, 0, 0, 0, 1000, 1000, 0, 0};
    const auto reads = sdk.Calls(CallKind::Read);
    ASSERT_EQ(reads.size(), std::size(expected));
    for (size_t i = 0; i < reads.size(); ++i)
        EXPECT_EQ(reads[i].cacheAgeMs, expected[i]) << "read " << i << " " << reads[i].text;
}

TEST_F(Channel, FreshCompositeReadsNeitherWaitNorFetch)
{
    WriteSomething();
    sdk.Clock().ClearSleeps();
    control->BeginCompositeRead();
    int32_t v = 0;
    control->ReadFeatureInt("GetROI1StepX", v);
    control->ReadFeatureInt("GetROI1StepZ", v);
    control->ReadFeatureInt("GetSignalEnable", v);
    control->EndCompositeRead();
    const auto sleeps = sdk.Clock().Sleeps();
    ASSERT_EQ(sleeps.size(), 1u);  // the first read's pacing only
    EXPECT_EQ(sleeps[0].ms, 20u);
}

TEST_F(Channel, AnswersConvertThroughASinglePrecisionFloat)
{
    struct Case { const char *answer; uint32_t u; int32_t i; float f; uint64_t ul; uint8_t uc; };
    const Case cases[] = {
        {"-1", 4294967295u, -1, -1.0f, std::numeric_limits<uint64_t>::max(), 255},
        {"12.9", 12, 12, 12.9f, 12, 12},
        {"300", 300, 300, 300.0f, 300, 44},
        {"  7\r\n", 7, 7, 7.0f, 7, 7},
        {"abc", 0, 0, 0.0f, 0, 0},
        {"", 0, 0, 0.0f, 0, 0},
        {"16777217", 16777216, 16777216, 16777216.0f, 16777216, 0},  // float loses the last digit
        // Out of every integer range: saturates, never an undefined conversion.
        {"1e30", 4294967295u, std::numeric_limits<int32_t>::max(), 1e30f, std::numeric_limits<uint64_t>::max(), 255},
        {"-1e30", 0, std::numeric_limits<int32_t>::min(), -1e30f, uint64_t(std::numeric_limits<int64_t>::min()), 0},
        {"1e99", 4294967295u, std::numeric_limits<int32_t>::max(), std::numeric_limits<float>::max(),
         std::numeric_limits<uint64_t>::max(), 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        sdk.SetProperty("Probe", c.answer);
        uint32_t u = 1;
        int32_t i = 1;
        float f = 1;
        uint64_t ul = 1;
        uint8_t uc = 1;
        ASSERT_EQ(control->ReadFeatureUInt("GetProbe", u), 0);
        ASSERT_EQ(control->ReadFeatureInt("GetProbe", i), 0);
        ASSERT_EQ(control->ReadFeatureFloat("GetProbe", f), 0);
        ASSERT_EQ(control->ReadFeatureULong("GetProbe", ul), 0);
        ASSERT_EQ(control->ReadFeatureUChar("GetProbe", uc), 0);
        EXPECT_EQ(u, c.u);
        EXPECT_EQ(i, c.i);
        EXPECT_EQ(f, c.f);
        EXPECT_EQ(ul, c.ul);
        EXPECT_EQ(uc, c.uc);
    }
}

TEST_F(Channel, FailedReadKeepsTheOutputAndReturnsTheSdkCode)
{
    const int codes[] = {OSTREK_READDATASMALLBUFFER, OSTREK_READDATANOTSUPPORTEDMODE,
                         OSTREK_READDATAFEATURENOTDEFINED, OSTREK_READDATANOSCAN, OSTREK_READDATAFAILED};
    for (int code : codes) {
        sdk.FailProperty("ROI1StepX", code);
        int32_t v = 77;
        EXPECT_EQ(control->ReadFeatureInt("GetROI1StepX", v), code);
        EXPECT_EQ(v, 77);
        std::string s = "kept";
        EXPECT_EQ(control->ReadFeatureString("GetROI1StepX", s), code);
        EXPECT_EQ(s, "kept");
    }
    sdk.Disconnect(sdk.Handle());
    int32_t v = 77;
    EXPECT_EQ(control->ReadFeatureInt("GetROI1StepX", v), OSTREK_INVALIDHANDLE);
    EXPECT_EQ(v, 77);
}

TEST_F(Channel, StringReadJoinsTheWordsWithSingleBlanks)
{
    struct Case { const char *answer; const char *text; };
    const Case cases[] = {{"  Povix  sensor 3D\r", "Povix sensor 3D"}, {"", ""}, {" \t\r\n", ""}, {"one", "one"}};
    for (const Case &c : cases) {
        sdk.SetProperty("UserString", c.answer);
        std::string s = "x";
        EXPECT_EQ(control->ReadFeatureString("GetUserString", s), 0);
        EXPECT_EQ(s, c.text) << c.answer;
    }
}

TEST_F(Channel, TypedWritesSendTheDecimalValue)
{
    control->WriteFeatureInt("SetTriggerDelay", -25);
    control->WriteFeatureUInt("SetTriggerEncoderStep", 4294967295u);
    control->WriteFeatureULong("SetROI1WidthX", 18446744073709551615ull);
    control->WriteFeatureInt("SetTriggerDelay", 0);
    control->SendCommand("SetAcquisitionStart");
    const std::vector<std::string> expected = {"SetTriggerDelay=-25\r", "SetTriggerEncoderStep=4294967295\r",
                                               "SetROI1WidthX=18446744073709551615\r", "SetTriggerDelay=0\r",
                                               "SetAcquisitionStart\r"};
    EXPECT_EQ(sdk.WriteTexts(), expected);
    // Typed writes await their read-back; a plain command does not.
    ASSERT_EQ(control->GetReadback().Pending().size(), 4u);
    EXPECT_EQ(control->GetReadback().Pending()[0].feature, "TriggerDelay");
    EXPECT_EQ(control->GetReadback().Pending()[0].value, -25.0f);
}

// A 128-byte string register arrives padded with NULs: none may reach the sensor.
TEST_F(Channel, CommandsAreCutAtTheirFirstNul)
{
    std::string padded = "SetUserString=line 3";
    padded.resize(128, '\0');
    EXPECT_TRUE(control->SendCommand(padded));
    std::string inner("SetUserString=ab\0cd", 19);
    EXPECT_TRUE(control->SendCommand(inner));
    const std::vector<std::string> expected = {"SetUserString=line 3\r", "SetUserString=ab\r"};
    EXPECT_EQ(sdk.WriteTexts(), expected);
}

TEST_F(Channel, ConfirmedWriteIsReadOnce)
{
    ASSERT_TRUE(control->WriteFeatureInt("SetExposureTime", 250));
    int32_t v = 0;
    EXPECT_EQ(control->ReadFeatureInt("GetExposureTime", v), 0);
    EXPECT_EQ(v, 250);
    EXPECT_EQ(sdk.Calls(CallKind::Read).size(), 1u);
    EXPECT_TRUE(control->GetReadback().Pending().empty());
}

// The sensor keeps the X window on its granularity: 100 becomes 96 and 50 becomes 32, and
// that counts as confirmed.
TEST_F(Channel, WriteTheSensorRoundsIsConfirmedByItsRoundedValue)
{
    sdk.SetWriteRule("ROI1WidthX", RoundDownTo(16, 16));
    sdk.SetWriteRule("ROI1OffsetX", RoundDownTo(32));
    ASSERT_TRUE(control->WriteFeatureULong("SetROI1WidthX", 100));
    ASSERT_TRUE(control->WriteFeatureULong("SetROI1OffsetX", 50));
    uint64_t width = 0;
    uint32_t offset = 0;
    EXPECT_EQ(control->ReadFeatureULong("GetROI1WidthX", width), 0);
    EXPECT_EQ(control->ReadFeatureUInt("GetROI1OffsetX", offset), 0);
    EXPECT_EQ(width, 96u);
    EXPECT_EQ(offset, 32u);
    EXPECT_EQ(sdk.Calls(CallKind::Read).size(), 2u);
}

// The sensor shows the new value only on the third read: the read repeats every 50 ms.
TEST_F(Channel, LateConfirmationRepeatsTheReadEveryFiftyMilliseconds)
{
    ASSERT_TRUE(control->WriteFeatureInt("SetExposureTime", 250));
    sdk.QueueAnswers("ExposureTime", {"100", "100"});
    sdk.Clock().ClearSleeps();
    control->BeginCompositeRead();
    int32_t v = 0;
    EXPECT_EQ(control->ReadFeatureInt("GetExposureTime", v), 0);
    EXPECT_EQ(v, 250);
    EXPECT_TRUE(control->IsCompositeCacheFresh());
    control->EndCompositeRead();
    const auto reads = sdk.Calls(CallKind::Read);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[1].timeNs - reads[0].timeNs, 50 * kMs);
    EXPECT_EQ(reads[2].timeNs - reads[1].timeNs, 50 * kMs);
    for (const SdkCall &r : reads)
        EXPECT_EQ(r.cacheAgeMs, 0);  // the repetition keeps the first choice
}

// A sensor that never takes the value: the read repeats until the write is a second old,
// then fails with the read-back time-out, holding the value last read.
TEST_F(Channel, NeverConfirmedWriteFailsAfterOneSecond)
{
    sdk.SetWriteRule("ROI1HeightZ", IgnoreWrite());
    sdk.SetReadCostMs(3);  // the SDK's own answer time
    ASSERT_TRUE(control->WriteFeatureULong("SetROI1HeightZ", 500));
    const int64_t written = sdk.Calls(CallKind::Write).back().timeNs;
    uint64_t v = 0;
    EXPECT_EQ(control->ReadFeatureULong("GetROI1HeightZ", v), GENTL_READDATA_READBACKTIMEOUT);
    EXPECT_EQ(v, 1024u);
    const auto reads = sdk.Calls(CallKind::Read);
    // Reads at 20 ms, then every 53 ms (50 ms pause + 3 ms answer); the one answered after
    // the one-second mark is the last.
    ASSERT_GE(reads.size(), 2u);
    for (size_t i = 1; i < reads.size(); ++i)
        EXPECT_EQ(reads[i].timeNs - reads[i - 1].timeNs, 53 * kMs);
    EXPECT_EQ(reads.front().timeNs - written, 20 * kMs);
    EXPECT_LT(reads[reads.size() - 2].timeNs + 3 * kMs - written, 1000 * kMs);
    EXPECT_GE(reads.back().timeNs + 3 * kMs - written, 1000 * kMs);
    EXPECT_TRUE(control->GetReadback().Pending().empty());
    // The dropped write is not compared again.
    EXPECT_EQ(control->ReadFeatureULong("GetROI1HeightZ", v), 0);
    EXPECT_EQ(sdk.Calls(CallKind::Read).size(), reads.size() + 1);
}

TEST_F(Channel, RejectedWriteNeitherDelaysNorAwaitsItsReadBack)
{
    const int64_t accepted = WriteSomething();
    sdk.Clock().AdvanceMs(200);
    sdk.FailWrite("SetROI1OffsetZ", -1);
    EXPECT_FALSE(control->WriteFeatureULong("SetROI1OffsetZ", 64));
    sdk.Clock().ClearSleeps();
    uint32_t v = 0;
    EXPECT_EQ(control->ReadFeatureUInt("GetROI1OffsetZ", v), 0);
    EXPECT_TRUE(sdk.Clock().Sleeps().empty());  // 200 ms after the last accepted write
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(sdk.Calls(CallKind::Read).size(), 1u);
    // The next write counts from the accepted one.
    const int64_t before = Now();
    WriteSomething();
    EXPECT_EQ(Now(), before);
    EXPECT_GT(before - accepted, 100 * kMs);
}

TEST_F(Channel, ScanReadTakesTheLastScanWithoutPacingOrFlags)
{
    WriteSomething();
    sdk.Clock().ClearSleeps();
    sdk.SetProperty("Timestamp", -1, "123456");
    sdk.SetProperty("Temperature", -1, "warm");
    sdk.FailProperty("Encoder", -1, OSTREK_READDATANOSCAN);
    control->BeginCompositeRead();
    uint32_t v = 9;
    EXPECT_TRUE(control->ReadScanValue("GetTimestamp", v));
    EXPECT_EQ(v, 123456u);
    EXPECT_TRUE(control->ReadScanValue("GetTemperature", v));
    EXPECT_EQ(v, 0u);  // not a number
    v = 9;
    EXPECT_FALSE(control->ReadScanValue("GetEncoder", v));
    EXPECT_EQ(v, 9u);
    EXPECT_FALSE(control->IsCompositeCacheFresh());
    control->EndCompositeRead();
    EXPECT_TRUE(sdk.Clock().Sleeps().empty());
    for (const SdkCall &r : sdk.Calls(CallKind::Read))
        EXPECT_EQ(r.cacheAgeMs, -1) << r.text;
}
