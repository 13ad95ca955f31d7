// Geometry, region of interest, decimation and line rate on a scripted sensor: what is
// sent, what is stored, the pauses after region writes, and the sensor values that would
// divide by zero.

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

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

using Texts = std::vector<std::string>;
// Nanoseconds in one millisecond, because the scripted clock stamps calls in nanoseconds: 300 *
// kMs is 300,000,000.
constexpr int64_t kMs = 1000 * 1000;

using Device = ScriptedControl;

} // namespace

// The Read methods return a status, 0 on success, and leave the value in the shared ScanConfig.
// That is why the calls are checked against 0 and the numbers are checked afterwards in the
// config.
TEST(Geometry, ReadsStoreTheSensorsRegion)
{
    Device d;
    d.sdk.SetProperty("ROI1WidthX", "1024");
    d.sdk.SetProperty("ROI1HeightZ", "200");
    d.sdk.SetProperty("ROI1OffsetX", "64");
    d.sdk.SetProperty("ROI1OffsetZ", "16");
    d.sdk.SetProperty("AmountProfilesY", "0");
    // The sensor counts the step from zero, so a step of 1 is stored as decimation 2.
    d.sdk.SetProperty("ROI1StepX", "1");
    EXPECT_EQ(d.control->ReadWidth(), 0);
    EXPECT_EQ(d.control->ReadHeight(), 0);  // Region0: the ROI height
    EXPECT_EQ(d.control->ReadOffsetX(), 0);
    EXPECT_EQ(d.control->ReadOffsetY(), 0);
    EXPECT_EQ(d.control->ReadDecimationHorizontal(), 0);
    // The selector decides which property ReadHeight asks for: ROI1HeightZ in region 0,
    // AmountProfilesY in region 1. Each lands in the height of its own region.
    d.control->SetRegionSelector(1);
    EXPECT_EQ(d.control->ReadHeight(), 0);  // Scan3dExtraction0: the profiles per frame
    const ScanConfig &c = d.Config();
    EXPECT_EQ(c.regions[0].width, 1024u);
    EXPECT_EQ(c.regions[1].width, 1024u);
    EXPECT_EQ(c.regions[0].height, 200u);
    EXPECT_EQ(c.regions[1].height, 1u);  // 0 is stored as 1
    EXPECT_EQ(c.regions[0].offsetX, 64u);
    EXPECT_EQ(c.regions[0].offsetY, 16u);
    EXPECT_EQ(c.decimationHorizontal, 2);
    // The names are compared in call order, so an extra or reordered read fails as well.
    // GetAmountProfilesY comes last because the selector was changed only after the decimation
    // read.
    const Texts reads = {"GetROI1WidthX\r", "GetROI1HeightZ\r", "GetROI1OffsetX\r", "GetROI1OffsetZ\r",
                         "GetROI1StepX\r", "GetAmountProfilesY\r"};
    EXPECT_EQ(d.sdk.ReadNames(), reads);
}

TEST(Geometry, FailedReadsKeepTheStoredValuesAndReturnTheCode)
{
    Device d;
    // The two failures use different codes so that the test can tell that each is passed through
    // unchanged rather than replaced by a common error.
    d.sdk.FailProperty("ROI1WidthX", OSTREK_READDATAFAILED);
    d.sdk.FailProperty("PixelXMax", OSTREK_READDATANOSCAN);
    EXPECT_EQ(d.control->ReadWidth(), OSTREK_READDATAFAILED);
    EXPECT_EQ(d.control->ReadSensorWidth(), OSTREK_READDATANOSCAN);
    EXPECT_EQ(d.Config().regions[0].width, 2048u);
    EXPECT_EQ(d.Config().sensorWidth, 2048u);
}

TEST(Geometry, FirstAndSecondSignalDoubleTheProfileWidth)
{
    struct Case { int32_t signal; uint32_t profileWidth; };
    // The width of region 1 depends on the signal value: with a sensor width of 1024, signals 1
    // and 2 give 1024, while signal 3 gives 2 * 1024 = 2048. Region 0 keeps the plain sensor width
    // in every case.
    for (const Case &c : {Case{1, 1024}, Case{2, 1024}, Case{3, 2048}}) {
        Device d;
        d.sdk.SetProperty("ROI1WidthX", "1024");
        d.sdk.SetProperty("SignalEnable", std::to_string(c.signal));
        EXPECT_EQ(d.control->ReadSignalEnable(), 0);
        EXPECT_EQ(d.Config().regions[1].width, 2048u);  // not until Width is read or written
        EXPECT_EQ(d.control->ReadWidth(), 0);
        EXPECT_EQ(d.Config().regions[0].width, 1024u);
        EXPECT_EQ(d.Config().regions[1].width, c.profileWidth) << c.signal;
        // A write derives the region 1 width by the same rule as a read: 512 stays 512 for signals
        // 1 and 2, and becomes 1024 for signal 3.
        d.control->WriteWidth(512);
        EXPECT_EQ(d.Config().regions[1].width, c.profileWidth / 2) << c.signal;
    }
}

TEST(Geometry, MaxFpsUnknownToTheSensorIsFourThousand)
{
    Device d;
    // This one code counts as success and yields the fallback of 4000. Other failures, such as the
    // one scripted next, are returned to the caller and leave the stored maximum alone.
    d.sdk.FailProperty("MaxFps", OSTREK_READDATAFEATURENOTDEFINED);
    EXPECT_EQ(d.control->ReadMaxFps(), 0);
    EXPECT_EQ(d.Config().maxFps, 4000u);
    d.sdk.FailProperty("MaxFps", OSTREK_READDATAFAILED);
    EXPECT_EQ(d.control->ReadMaxFps(), OSTREK_READDATAFAILED);
    d.sdk.SetProperty("MaxFps", "0");  // would make every line time infinite
    // The read itself succeeds here; -5 reports that its value is unusable. Line times and
    // decimations out of range give the same result below.
    EXPECT_EQ(d.control->ReadMaxFps(), -5);
    EXPECT_EQ(d.Config().maxFps, 4000u);
}

TEST(Geometry, LineRateAboveTheMaximumIsCappedAndWrittenBack)
{
    struct Case { const char *lineTime; const char *maxFps; int32_t result; float stored; Texts writes; };
    // The line time is in microseconds, so the shortest one allowed is 1,000,000 / maxFps. At 4000
    // that is 250: a sensor value of 100 is raised to 250 and sent back, while 500 is kept without
    // a write. At 1000 the limit is 1000, so 333 is raised. Zero and negative times are rejected
    // and the stored 5714 stays.
    const Case cases[] = {
        {"100", "4000", 0, 250.0f, {"SetAcquisitionLineTime=250\r"}},
        {"500", "4000", 0, 500.0f, {}},
        {"250", "4000", 0, 250.0f, {}},  // exactly the maximum
        {"333", "1000", 0, 1000.0f, {"SetAcquisitionLineTime=1000\r"}},
        {"0", "4000", -5, 5714.0f, {}},
        {"-20", "4000", -5, 5714.0f, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lineTime);
        Device d;
        d.sdk.SetProperty("AcquisitionLineTime", c.lineTime);
        d.sdk.SetProperty("MaxFps", c.maxFps);
        EXPECT_EQ(d.control->ReadLineRate(), c.result);
        EXPECT_EQ(d.Config().lineTime, c.stored);
        EXPECT_EQ(d.sdk.WriteTexts(), c.writes);
    }
}

TEST(Geometry, LineRateWriteSendsTheLineTimeInWholeMicroseconds)
{
    struct Case { float rate; Texts writes; float lineTime; bool taken; };
    // The line time is 1,000,000 / rate with the fraction dropped: 2000 gives 500, and 3 gives
    // 333333 rather than 333333.33. NaN needs its own case because it compares false with
    // everything, so a plain "rate <= 0" check would let it through.
    const Case cases[] = {
        {2000.0f, {"SetAcquisitionLineTime=500\r"}, 500.0f, true},
        // The store holds the line time the sensor runs at, as a read of it finds it.
        {3.0f, {"SetAcquisitionLineTime=333333\r"}, 333333.0f, true},
        // A rate below 1 reaches here as 0; none of these has a finite line time.
        {0.0f, {}, 5714.0f, false},
        {-5.0f, {}, 5714.0f, false},
        {std::numeric_limits<float>::quiet_NaN(), {}, 5714.0f, false},
        {std::numeric_limits<float>::infinity(), {}, 5714.0f, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        Device d;
        EXPECT_EQ(d.control->WriteLineRate(c.rate), c.taken);
        EXPECT_EQ(d.sdk.WriteTexts(), c.writes);
        EXPECT_EQ(d.Config().lineTime, c.lineTime);
    }
}

TEST(Geometry, RegionWritesPauseThreeHundredMilliseconds)
{
    // The op number picks the setter in the switch below. The region matters to the height cases,
    // where it selects the property that is written.
    struct Case { const char *why; int32_t region; int op; Texts writes; };
    const Case cases[] = {
        {"Height in Region0", 0, 0, {"SetROI1HeightZ=100\r"}},
        {"Height in Scan3dExtraction0", 1, 0, {"SetAmountProfilesY=100\r"}},
        {"Width", 0, 1, {"SetROI1WidthX=100\r"}},
        {"OffsetX", 0, 2, {"SetROI1OffsetX=100\r"}},
        {"OffsetY", 0, 3, {"SetROI1OffsetZ=100\r"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Device d;
        d.control->SetRegionSelector(c.region);
        d.sdk.Clock().AdvanceMs(1000);  // no write pacing in the way
        const int64_t before = d.sdk.Clock().NowNs();
        switch (c.op) {
        case 0: d.control->WriteHeight(100); break;
        case 1: d.control->WriteWidth(100); break;
        case 2: d.control->WriteOffsetX(100); break;
        default: d.control->WriteOffsetY(100); break;
        }
        EXPECT_EQ(d.sdk.WriteTexts(), c.writes);
        const auto sleeps = d.sdk.Clock().Sleeps();
        ASSERT_EQ(sleeps.size(), 1u);
        EXPECT_EQ(sleeps[0].ms, 300u);
        // The scripted clock moves only when advanced or slept on, so a pause starting at the
        // earlier time shows that nothing else waited first.
        EXPECT_EQ(sleeps[0].startNs, before);
    }
    // The ROI height alone does not pause.
    Device d;
    d.sdk.Clock().AdvanceMs(1000);
    d.control->WriteRoiHeight(64);
    EXPECT_TRUE(d.sdk.Clock().Sleeps().empty());
}

// A region write the sensor refuses stores nothing and does not pause for the sensor.
TEST(Geometry, RefusedRegionWritesStoreNothing)
{
    Device d;
    d.sdk.FailWrite("SetROI1OffsetZ", -1);
    d.sdk.FailWrite("SetROI1OffsetX", -1);
    // Moves past the write pacing, so that a recorded sleep could not be blamed on it.
    d.sdk.Clock().AdvanceMs(1000);
    EXPECT_FALSE(d.control->WriteOffsetY(96));
    EXPECT_EQ(d.Config().regions[0].offsetY, 0u);
    EXPECT_FALSE(d.control->WriteOffsetX(96));
    EXPECT_EQ(d.Config().regions[0].offsetX, 0u);
    EXPECT_TRUE(d.sdk.Clock().Sleeps().empty());
    d.control->SetRegionSelector(1);
    d.control->WriteHeight(0);  // a frame keeps at least one profile
    EXPECT_EQ(d.Config().regions[1].height, 1u);
}

TEST(Geometry, DecimationChangeRescalesTheRegion)
{
    struct Case { const char *why; uint32_t width, offset; int32_t d; Texts writes; };
    // The step sent is the decimation less one, and width and offset are divided by new over old
    // decimation, the old one being 1. From 1 to 4, width 100 becomes 25 and is raised to the
    // minimum of 32, while offset 10 becomes 2 with the fraction dropped.
    const Case cases[] = {
        {"1 to 2", 1280, 100, 2, {"SetROI1StepX=1\r", "SetROI1WidthX=640\r", "SetROI1OffsetX=50\r"}},
        {"1 to 4, width raised to 32", 100, 10, 4, {"SetROI1StepX=3\r", "SetROI1WidthX=32\r", "SetROI1OffsetX=2\r"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Device d;
        // Set directly in the store, so that no write or pause precedes the ones being measured.
        d.Config().regions[0].width = c.width;
        d.Config().regions[0].offsetX = c.offset;
        EXPECT_TRUE(d.control->WriteDecimationHorizontal(c.d));
        EXPECT_EQ(d.sdk.WriteTexts(), c.writes);
        EXPECT_EQ(d.Config().decimationHorizontal, c.d);
        // Paced writes, and each region write pauses 300 ms: two pauses in all.
        const auto writes = d.sdk.Calls(CallKind::Write);
        // An assertion rather than an expectation, since the lines below index three entries.
        ASSERT_EQ(writes.size(), 3u);
        EXPECT_EQ(writes[1].timeNs - writes[0].timeNs, 100 * kMs);
        // The pause after the width write already exceeds the 100 ms pacing, so the gap is 300 ms
        // and not 400.
        EXPECT_EQ(writes[2].timeNs - writes[1].timeNs, 300 * kMs);
        EXPECT_EQ(d.sdk.Clock().NowNs() - writes[2].timeNs, 300 * kMs);
    }
    Device d;  // vertical: the ROI height does not pause, only a taken offset does
    d.Config().regions[0].height = 960;
    d.Config().regions[0].offsetY = 64;
    EXPECT_TRUE(d.control->WriteDecimationVertical(2));
    EXPECT_EQ(d.sdk.WriteTexts(), (Texts{"SetROI1StepZ=1\r", "SetROI1HeightZ=480\r", "SetROI1OffsetZ=32\r"}));
    uint32_t paused = 0;
    // Pacing sleeps are recorded in the same list, so only those of exactly 300 ms are counted.
    for (const auto &s : d.sdk.Clock().Sleeps())
        paused += s.ms == 300 ? 1 : 0;
    EXPECT_EQ(paused, 1u);
}

// A decimation of 0 would divide by zero and send a step of -1; more than 65535 does not
// fit the store.
TEST(Geometry, DecimationsOutsideTheirRangeAreRefused)
{
    // 0 and 65536 are the first values outside the range at either end. The smallest int32_t is
    // included because subtracting one from it to form the step would overflow.
    for (int32_t bad : {0, -1, 65536, std::numeric_limits<int32_t>::min()}) {
        Device d;
        EXPECT_FALSE(d.control->WriteDecimationHorizontal(bad)) << bad;
        EXPECT_FALSE(d.control->WriteDecimationVertical(bad)) << bad;
        EXPECT_TRUE(d.sdk.WriteTexts().empty()) << bad;
        EXPECT_EQ(d.Config().decimationHorizontal, 1);
        EXPECT_EQ(d.Config().decimationVertical, 1);
    }
    Device d;
    // The read side has the same limits after adding one: step 65535 would mean decimation 65536,
    // and step -1 would mean 0. Both are refused and the stored 1 stays.
    d.sdk.SetProperty("ROI1StepX", "65535");
    d.sdk.SetProperty("ROI1StepZ", "-1");
    EXPECT_EQ(d.control->ReadDecimationHorizontal(), -5);
    EXPECT_EQ(d.control->ReadDecimationVertical(), -5);
    EXPECT_EQ(d.Config().decimationHorizontal, 1);
    EXPECT_EQ(d.Config().decimationVertical, 1);
}

TEST(Geometry, HugeSensorWidthDoesNotSizeHugeProfileArrays)
{
    // Built by hand instead of through Device, because the properties must be scripted before the
    // SensorControl constructor runs: it reads the width itself, as the final check shows without
    // any Read call.
    ScriptedSdk sdk;
    ScriptDefaultSensor(sdk);
    // Fits in uint32_t, whose maximum is 4294967295, but twice this width, as signal 3 asks for,
    // does not.
    sdk.SetProperty("ROI1WidthX", "4000000000");
    sdk.SetProperty("SignalEnable", "3");
    SharedPtr<ScanConfig> config(new ScanConfig);
    SensorControl control(sdk.Handle(), config, sdk, sdk.Clock());  // would throw bad_alloc otherwise
    EXPECT_EQ(config->regions[0].width, 4000000000u);
}
