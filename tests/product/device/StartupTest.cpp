// The start-up of a new SensorControl on a scripted sensor: the exact reads and writes in
// order with their cache ages, the pacing between them from the fake clock, what lands in
// the scan configuration, and a stopped acquisition.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/SharedPtr.h"
#include "product/device/SensorControl.h"
#include "sdk/Ostrek.h"
#include "tests/product/device/ScriptedSdk.h"
#include "tests/product/device/SensorScript.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;
using namespace GenTLCore::PovixTL::Scripted;

namespace {

constexpr int64_t kMs = 1000 * 1000;

struct Expected
{
    CallKind kind;
    const char *text;
    int cacheAgeMs;   // reads
    int64_t atMs;     // after construction; -1: not checked
};

const std::vector<Expected> kGeometryAndFieldOfView = {
    {CallKind::Read, "GetSignalEnable\r", 1000, 20},  // 20 ms after construction
    {CallKind::Read, "GetPixelXMax\r", 1000, 20},     // the rest of the batch does not wait
    {CallKind::Read, "GetPixelZMax\r", 1000, 20},
    {CallKind::Read, "GetROI1StepX\r", 1000, 20},
    {CallKind::Read, "GetROI1StepZ\r", 1000, 20},
    {CallKind::Read, "GetROI1WidthX\r", 1000, 20},
    {CallKind::Read, "GetROI1HeightZ\r", 1000, 20},
    {CallKind::Read, "GetAmountProfilesY\r", 1000, 20},
    {CallKind::Read, "GetROI1OffsetX\r", 1000, 20},
    {CallKind::Read, "GetROI1OffsetZ\r", 1000, 20},
    {CallKind::Read, "GetFieldWidthXEnd\r", 1000, 20},
    {CallKind::Read, "GetWorkingRangeZStart\r", 1000, 20},
    {CallKind::Read, "GetMeasuringRangeZ\r", 1000, 20},
    {CallKind::Read, "GetFieldWidthXStart\r", 1000, 20},
    {CallKind::Read, "GetPixelXMax\r", 1000, 20},
    {CallKind::Read, "GetAcquisitionLineTime\r", 1000, 20},
    {CallKind::Read, "GetMaxFps\r", 1000, 20},
};

std::vector<Expected> Concat(std::vector<Expected> a, const std::vector<Expected> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void ExpectCalls(const ScriptedSdk &sdk, int64_t startNs, const std::vector<Expected> &expected)
{
    std::vector<SdkCall> calls;
    for (const SdkCall &c : sdk.Log())
        if (c.kind == CallKind::Read || c.kind == CallKind::Write)
            calls.push_back(c);
    std::string got;
    for (const SdkCall &c : calls)
        got += (c.kind == CallKind::Write ? "W " : "R ") + c.text + "\n";
    ASSERT_EQ(calls.size(), expected.size()) << got;
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i) + " " + expected[i].text);
        EXPECT_EQ(calls[i].kind, expected[i].kind);
        EXPECT_EQ(calls[i].text, expected[i].text);
        if (expected[i].kind == CallKind::Read) {
            EXPECT_EQ(calls[i].cacheAgeMs, expected[i].cacheAgeMs);
        }
        if (expected[i].atMs >= 0) {
            EXPECT_EQ(calls[i].timeNs - startNs, expected[i].atMs * kMs);
        }
    }
}

std::vector<Expected> LineFunctionReads(int cacheAge, int64_t atMs)
{
    return {{CallKind::Read, "GetEA1Function\r", cacheAge, atMs},
            {CallKind::Read, "GetEA2Function\r", 1000, -1},
            {CallKind::Read, "GetEA3Function\r", 1000, -1},
            {CallKind::Read, "GetEA4Function\r", 1000, -1}};
}

// The reads of the line roles that neither the functions nor the trigger show, at the end of
// the batch: the reset counters and, with FrameStart off, the plain inputs' profile enables,
// each up to the first line that holds the role (none here).
std::vector<Expected> RoleReads(int64_t atMs, bool frameStartOn = false)
{
    std::vector<Expected> reads;
    for (int n = 1; n <= kLineCount; ++n)
        reads.push_back({CallKind::Read, nullptr, 1000, atMs});
    if (!frameStartOn)
        for (int n = 1; n <= kLineCount; ++n)
            reads.push_back({CallKind::Read, nullptr, 1000, atMs});
    static const char *const kNames[] = {
        "GetEA1FunctionResetCounter\r",  "GetEA2FunctionResetCounter\r",  "GetEA3FunctionResetCounter\r",
        "GetEA4FunctionResetCounter\r",  "GetEA1FunctionProfileEnable\r", "GetEA2FunctionProfileEnable\r",
        "GetEA3FunctionProfileEnable\r", "GetEA4FunctionProfileEnable\r"};
    for (size_t i = 0; i < reads.size(); ++i)
        reads[i].text = kNames[i];
    return reads;
}

std::unique_ptr<SensorControl> Construct(ScriptedSdk &sdk, const SharedPtr<ScanConfig> &config)
{
    return std::unique_ptr<SensorControl>(new SensorControl(sdk.Handle(), config, sdk, sdk.Clock()));
}

} // namespace

TEST(SensorControlStartup, HealthySensorGivesTheFullSequenceAndAStoppedAcquisition)
{
    ScriptedSdk sdk;
    ScriptDefaultSensor(sdk);
    SharedPtr<ScanConfig> config(new ScanConfig);
    const int64_t start = sdk.Clock().NowNs();
    auto control = Construct(sdk, config);

    ExpectCalls(sdk, start,
                Concat(Concat(Concat(kGeometryAndFieldOfView, LineFunctionReads(1000, 20)),
                              Concat({{CallKind::Read, "GetTriggerSource\r", 1000, 20}}, RoleReads(20))),
                       {// The first write waits until 100 ms after construction.
                        {CallKind::Write, "SetAcquisitionStop\r", 0, 100},
                        // Start-up again: the cache may be a second old; 20 ms after the write.
                        {CallKind::Read, "GetCameraMode\r", 1000, 120}}));

    EXPECT_FALSE(control->IsRunning());
    EXPECT_TRUE(control->IsStartup());
    EXPECT_FALSE(control->IsCompositeRead());
    EXPECT_TRUE(control->IsProfileMode());

    const ScanConfig &c = *config;
    EXPECT_EQ(c.signalEnable, 1);
    EXPECT_EQ(c.sensorWidth, 2048u);
    EXPECT_EQ(c.sensorHeight, 1024u);
    EXPECT_EQ(c.decimationHorizontal, 1);
    EXPECT_EQ(c.decimationVertical, 1);
    EXPECT_EQ(c.regions[0].width, 2048u);
    EXPECT_EQ(c.regions[1].width, 2048u);
    EXPECT_EQ(c.regions[0].height, 1024u);
    EXPECT_EQ(c.regions[1].height, 1u);
    EXPECT_EQ(c.widthMax, 2048u);
    EXPECT_EQ(c.heightMax, 1024u);
    EXPECT_EQ(c.offsetXMax, 0u);
    EXPECT_EQ(c.offsetYMax, 0u);
    EXPECT_EQ(c.maxFps, 1000u);
    EXPECT_EQ(c.lineTime, 5714.0f);
    EXPECT_EQ(c.fieldWidthXStart, 60.0f);
    EXPECT_EQ(c.regions[0].mode, 0);
    EXPECT_EQ(c.regions[1].mode, 1);
    EXPECT_TRUE(c.regions[1].components[0].enable);
    EXPECT_TRUE(c.regions[1].components[1].enable);
    for (int i = 0; i < kLineCount; ++i) {
        EXPECT_EQ(c.lineFunctions[i], 3);
        EXPECT_EQ(c.lines[i].mode, 0);
    }
    EXPECT_FALSE(c.triggers[TriggerLineStart].mode);
    EXPECT_FALSE(c.triggers[TriggerFrameStart].mode);

    // Field of view: H = 51.2, Z0 = 80, Z1 = 120.96, P = 2048.
    EXPECT_FLOAT_EQ(c.scan3d[0][0].axisMin, -51.2f);
    EXPECT_FLOAT_EQ(c.scan3d[0][0].axisMax, 51.2f);
    EXPECT_FLOAT_EQ(c.scan3d[1][0].scale, 102.4f / 65535.0f);
    EXPECT_FLOAT_EQ(c.scan3d[2][0].scale, 102.4f / 2048.0f);
    EXPECT_FLOAT_EQ(c.scan3d[2][0].scaleMin, 0.01f / 2048.0f);
    EXPECT_FLOAT_EQ(c.scan3d[2][0].offsetMax, 51.2f - 0.01f);
    EXPECT_FLOAT_EQ(c.scan3d[1][0].offset, -51.2f);
    EXPECT_FLOAT_EQ(c.scan3d[0][2].axisMin, 80.0f);
    EXPECT_FLOAT_EQ(c.scan3d[0][2].axisMax, 120.96f);
    EXPECT_FLOAT_EQ(c.scan3d[1][2].scale, 40.96f / 65535.0f);
    EXPECT_FLOAT_EQ(c.scan3d[2][2].offset, 80.0f);
    for (int f = 0; f < kRangeFormatCount; ++f) {
        EXPECT_FLOAT_EQ(c.scan3d[f][1].scale, 0.01f);
        EXPECT_FLOAT_EQ(c.scan3d[f][1].scaleMin, 0.00001f);
        EXPECT_FLOAT_EQ(c.scan3d[f][1].offsetMax, 1000.0f);
        EXPECT_EQ(c.scan3d[f][0].scale == 0.0f, false);
    }
}

// A line rate above the maximum is written back at once; that write ends start-up, so the
// next read of the batch fetches the sensor's settings (cache age 0) and the later ones take
// the cache again.
TEST(SensorControlStartup, LineRateAboveTheMaximumIsWrittenBackAndRefreshesTheCache)
{
    ScriptedSdk sdk;
    ScriptDefaultSensor(sdk);
    sdk.SetProperty("AcquisitionLineTime", "100");  // 10000 lines per second
    sdk.SetProperty("MaxFps", "4000");
    SharedPtr<ScanConfig> config(new ScanConfig);
    const int64_t start = sdk.Clock().NowNs();
    auto control = Construct(sdk, config);

    ExpectCalls(sdk, start,
                Concat(Concat(kGeometryAndFieldOfView,
                              {{CallKind::Write, "SetAcquisitionLineTime=250\r", 0, 100}}),
                       Concat(Concat(LineFunctionReads(0, 120),
                                     Concat({{CallKind::Read, "GetTriggerSource\r", 1000, 120}}, RoleReads(120))),
                              {{CallKind::Write, "SetAcquisitionStop\r", 0, 200},
                               {CallKind::Read, "GetCameraMode\r", 1000, 220}})));
    // The camera-mode read leaves the start-up line time, whatever was read before.
    EXPECT_EQ(config->lineTime, 5714.0f);
    EXPECT_EQ(config->maxFps, 4000u);
}

TEST(SensorControlStartup, FrameStartOnSoftwareLeavesTheAcquisitionAlone)
{
    ScriptedSdk sdk;
    ScriptDefaultSensor(sdk);
    // The sensor shows the line trigger under the frame name: FrameStart is on.
    sdk.SetProperty("TriggerSource", "-1");
    sdk.SetProperty("TriggerAmountProfilesY", "3");
    SharedPtr<ScanConfig> config(new ScanConfig);
    auto control = Construct(sdk, config);

    EXPECT_TRUE(sdk.WriteTexts().empty());
    const auto reads = sdk.ReadNames();
    // FrameStart's line is looked for among the profile enables; AcquisitionActive is off
    // with FrameStart on, so nothing more is read of it.
    std::vector<std::string> expectedTail = {
        "GetTriggerSource\r",        "GetTriggerAmountProfilesY\r", "GetEA1FunctionProfileEnable\r",
        "GetEA2FunctionProfileEnable\r", "GetEA3FunctionProfileEnable\r", "GetEA4FunctionProfileEnable\r"};
    for (const Expected &e : RoleReads(-1, true))
        expectedTail.push_back(e.text);
    expectedTail.push_back("GetCameraMode\r");
    ASSERT_GE(reads.size(), expectedTail.size());
    EXPECT_EQ(std::vector<std::string>(reads.end() - ptrdiff_t(expectedTail.size()), reads.end()), expectedTail);
    const ScanConfig &c = *config;
    EXPECT_TRUE(c.triggers[TriggerFrameStart].mode);
    EXPECT_EQ(c.triggers[TriggerFrameStart].source, TriggerSourceSoftware);
    EXPECT_TRUE(c.triggers[TriggerLineStart].mode);
    EXPECT_EQ(c.triggers[TriggerLineStart].source, TriggerSourceSoftware);
    EXPECT_FALSE(control->IsRunning());
    EXPECT_TRUE(control->IsStartup());  // no write at all
}

// The roles a sensor keeps from an earlier session that neither its line functions nor its
// line trigger show are read in the batch, each up to the first line that holds it: the reset
// line, and AcquisitionActive's line among the plain inputs while FrameStart is off. So the
// role checks see them before any feature that shows them is read.
TEST(SensorControlStartup, RolesTheSensorKeptAreReadInTheBatch)
{
    struct Case
    {
        const char *why;
        std::vector<std::pair<const char *, const char *>> settings;
        std::vector<std::string> reads;  // from the line trigger's read on, up to the stop
        int32_t resetLine;
        int32_t activeLine;  // 0: AcquisitionActive off
        int32_t frameStartLine;  // 0: FrameStart off
        std::set<int32_t> inUse;  // the lines with a role
    };
    const Case cases[] = {
        {"the reset on line 3, AcquisitionActive on line 2",
         {{"EA3FunctionResetCounter", "1"}, {"EA2FunctionProfileEnable", "1"}},
         {"GetTriggerSource\r", "GetEA1FunctionResetCounter\r", "GetEA2FunctionResetCounter\r",
          "GetEA3FunctionResetCounter\r", "GetEA1FunctionProfileEnable\r", "GetEA2FunctionProfileEnable\r"},
         3, 2, 0, {2, 3}},
        {"AcquisitionActive on line 4, past an output, an encoder input and a line without a function",
         {{"EA1Function", "4"}, {"EA2Function", "5"}, {"EA3Function", "0"}, {"EA4FunctionProfileEnable", "1"}},
         {"GetTriggerSource\r", "GetEA1FunctionResetCounter\r", "GetEA2FunctionResetCounter\r",
          "GetEA3FunctionResetCounter\r", "GetEA4FunctionResetCounter\r", "GetEA4FunctionProfileEnable\r"},
         0, 4, 0, {1, 2, 4}},
        {"FrameStart on line 2 (no AcquisitionActive then), the reset on line 1",
         {{"TriggerSource", "-1"},
          {"TriggerAmountProfilesY", "0"},
          {"EA2FunctionProfileEnable", "1"},
          {"EA1FunctionResetCounter", "1"}},
         {"GetTriggerSource\r", "GetTriggerAmountProfilesY\r", "GetEA1FunctionProfileEnable\r",
          "GetEA2FunctionProfileEnable\r", "GetEA1FunctionResetCounter\r"},
         1, 0, 2, {1, 2}},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.why);
        ScriptedSdk sdk;
        ScriptDefaultSensor(sdk);
        for (const auto &setting : t.settings)
            sdk.SetProperty(setting.first, setting.second);
        SharedPtr<ScanConfig> config(new ScanConfig);
        auto control = Construct(sdk, config);

        const std::vector<std::string> reads = sdk.ReadNames();
        const auto from = std::find(reads.begin(), reads.end(), "GetTriggerSource\r");
        ASSERT_NE(from, reads.end());
        ASSERT_EQ(reads.back(), "GetCameraMode\r");
        EXPECT_EQ(std::vector<std::string>(from, reads.end() - 1), t.reads);
        EXPECT_EQ(sdk.WriteTexts(), std::vector<std::string>{"SetAcquisitionStop\r"});
        const ScanConfig &c = *config;
        EXPECT_EQ(c.encoderResetLine, t.resetLine);
        EXPECT_EQ(c.triggers[TriggerAcquisitionActive].mode, t.activeLine != 0);
        if (t.activeLine != 0) {
            EXPECT_EQ(c.triggers[TriggerAcquisitionActive].source, t.activeLine);
        }
        EXPECT_EQ(c.triggers[TriggerFrameStart].mode, t.frameStartLine != 0);
        if (t.frameStartLine != 0) {
            EXPECT_EQ(c.triggers[TriggerFrameStart].source, t.frameStartLine);
        }
        // The role check knows every role from the open on.
        for (int32_t line = 1; line <= kLineCount; ++line)
            EXPECT_EQ(control->IsLineInUse(line, -1), t.inUse.count(line) != 0) << "line " << line;
    }
}

// A sensor that answers nothing still gives an object: stopped, start-up over because the
// camera mode could not be read, and a scan configuration without zero scales or bogus
// limits.
TEST(SensorControlStartup, SilentSensorStillConstructs)
{
    ScriptedSdk sdk;  // no property known: every read answers -3
    SharedPtr<ScanConfig> config(new ScanConfig);
    auto control = Construct(sdk, config);

    EXPECT_FALSE(control->IsRunning());
    EXPECT_FALSE(control->IsStartup());
    const std::vector<std::string> writes = {"SetAcquisitionStop\r"};
    EXPECT_EQ(sdk.WriteTexts(), writes);
    const auto reads = sdk.ReadNames();
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.back(), "GetCameraMode\r");
    // No read of the batch succeeds, so each one is paced, but only against the last write
    // (construction): the first read waits 20 ms, the stop 80 ms more, the camera mode 20 ms.
    const auto sleeps = sdk.Clock().Sleeps();
    ASSERT_EQ(sleeps.size(), 3u);
    EXPECT_EQ(sleeps[0].ms, 20u);
    EXPECT_EQ(sleeps[1].ms, 80u);
    EXPECT_EQ(sleeps[2].ms, 20u);

    const ScanConfig &c = *config;
    EXPECT_EQ(c.maxFps, 0u);  // not read: the line time read before it failed
    EXPECT_EQ(c.lineTime, 5714.0f);
    EXPECT_EQ(c.regions[1].height, 1u);
    for (int f = 0; f < kRangeFormatCount; ++f)
        for (int k = 0; k < kCoordinateCount; ++k)
            EXPECT_NE(c.scan3d[f][k].scale, 0.0f) << f << " " << k;
    EXPECT_EQ(c.offsetXMax, 0u);
    EXPECT_EQ(c.widthMax, 0u);
}

// A sensor that leaves a settings request unanswered (the SDK waits a second, then -5): the
// sequence asks it nothing more, so the start-up ends after that one second instead of one
// per read; its steps still run (the stop is sent) and the start-up is over, so the open
// fails. Reads after construction ask the sensor again.
TEST(SensorControlStartup, UnansweringSensorIsAskedOnce)
{
    ScriptedSdk sdk;
    ScriptDefaultSensor(sdk);
    sdk.FailProperty("SignalEnable", OSTREK_READDATAFAILED);
    sdk.FailProperty("CameraMode", OSTREK_READDATAFAILED);
    sdk.SetReadCostMs(1000);
    SharedPtr<ScanConfig> config(new ScanConfig);
    const int64_t start = sdk.Clock().NowNs();
    auto control = Construct(sdk, config);

    EXPECT_EQ(sdk.ReadNames(), std::vector<std::string>{"GetSignalEnable\r"});
    EXPECT_EQ(sdk.WriteTexts(), std::vector<std::string>{"SetAcquisitionStop\r"});
    EXPECT_FALSE(control->IsStartup());
    EXPECT_FALSE(control->IsRunning());
    EXPECT_LT(sdk.Clock().NowNs() - start, 1200 * kMs);

    int32_t mode = -1;
    EXPECT_EQ(control->ReadFeatureInt("GetCameraMode", mode), OSTREK_READDATAFAILED);
    std::string serial;
    EXPECT_EQ(control->ReadFeatureString("GetSerialNumber", serial), OSTREK_READDATAFEATURENOTDEFINED);
    EXPECT_EQ(sdk.ReadNames().size(), 3u);
}

// Sensor values that would divide by zero or turn infinity into an integer are refused.
TEST(SensorControlStartup, UnusableSensorValuesAreRefused)
{
    struct Case { const char *why; const char *name; const char *value; };
    const Case cases[] = {
        {"step 65535: decimation 0", "ROI1StepX", "65535"},
        {"step -1: decimation 0", "ROI1StepZ", "-1"},
        {"maximum frame rate 0", "MaxFps", "0"},
        {"line time 0", "AcquisitionLineTime", "0"},
        {"negative line time", "AcquisitionLineTime", "-3"},
        {"field width 0", "FieldWidthXEnd", "0"},
        {"pixel count 0", "PixelXMax", "0"},
        {"measuring range 0", "MeasuringRangeZ", "0"},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.why);
        ScriptedSdk sdk;
        ScriptDefaultSensor(sdk);
        sdk.SetProperty(t.name, t.value);
        SharedPtr<ScanConfig> config(new ScanConfig);
        auto control = Construct(sdk, config);
        const ScanConfig &c = *config;
        EXPECT_NE(c.decimationHorizontal, 0);
        EXPECT_NE(c.decimationVertical, 0);
        EXPECT_TRUE(std::isfinite(c.lineTime));
        for (int f = 0; f < kRangeFormatCount; ++f) {
            for (int k = 0; k < kCoordinateCount; ++k) {
                EXPECT_NE(c.scan3d[f][k].scale, 0.0f) << f << " " << k;
                EXPECT_TRUE(std::isfinite(c.scan3d[f][k].scale)) << f << " " << k;
                EXPECT_TRUE(std::isfinite(c.scan3d[f][k].axisMax)) << f << " " << k;
            }
        }
        for (const std::string &w : sdk.WriteTexts())
            EXPECT_EQ(w.find("SetAcquisitionLineTime"), std::string::npos) << w;
    }
}
