// Camera mode, line status, per-profile state, settings reset and the object's small members
// on a scripted sensor.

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

using Device = ScriptedControl;

} // namespace

TEST(CameraMode, ConstructionReadsTheModeIntoTheRegions)
{
    struct Case { const char *mode; bool profile; int32_t region0, region1; bool range; bool startup; };
    const Case cases[] = {
        {"0", true, 0, 1, true, true},
        {"1", false, 1, 0, false, true},
        {"2", false, 1, 0, true, false},  // an unknown mode keeps the defaults and ends start-up
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        Device d(c.mode);
        EXPECT_EQ(d.control->IsProfileMode(), c.profile);
        EXPECT_EQ(d.Config().regions[0].mode, c.region0);
        EXPECT_EQ(d.Config().regions[1].mode, c.region1);
        EXPECT_EQ(d.Config().IsRangeEnabled(), c.range);
        EXPECT_TRUE(d.Config().IsIntensityEnabled());
        EXPECT_EQ(d.Config().lineTime, 5714.0f);
        EXPECT_EQ(d.control->IsStartup(), c.startup);
    }
}

TEST(CameraMode, RegionModeWritesSwitchTheSensorAndItsLineTime)
{
    struct Case { const char *why; int32_t region; bool on; const char *from; float lineTime; Texts writes; bool profile; };
    const Case cases[] = {
        {"Region0 On: images", 0, true, "0", 5714.0f, {"SetCameraMode=1\r", "SetAcquisitionLineTime=1000000\r"}, false},
        {"Region0 Off: profiles, line time rounded half up", 0, false, "1", 333.5f,
         {"SetCameraMode=0\r", "SetAcquisitionLineTime=334\r"}, true},
        {"Scan3dExtraction0 On: profiles", 1, true, "1", 5714.4f,
         {"SetCameraMode=0\r", "SetAcquisitionLineTime=5714\r"}, true},
        {"Scan3dExtraction0 Off: images", 1, false, "0", 5714.0f,
         {"SetCameraMode=1\r", "SetAcquisitionLineTime=1000000\r"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Device d(c.from);
        d.control->SetRegionSelector(c.region);
        d.Config().lineTime = c.lineTime;
        d.sdk.Clock().AdvanceMs(1000);
        EXPECT_TRUE(d.control->SetCameraMode(c.on));
        EXPECT_EQ(d.sdk.WriteTexts(), c.writes);
        EXPECT_EQ(d.sdk.ReadNames(), Texts{"GetCameraMode\r"});
        EXPECT_EQ(d.control->IsProfileMode(), c.profile);
        EXPECT_EQ(d.Config().regions[1].mode, c.profile ? 1 : 0);
        EXPECT_EQ(d.Config().regions[0].mode, c.profile ? 0 : 1);
        // 300 ms after the mode command, 300 ms after the line time.
        const auto writes = d.sdk.Calls(CallKind::Write);
        const auto reads = d.sdk.Calls(CallKind::Read);
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(reads[0].timeNs - writes[0].timeNs, 300 * 1000000LL);
        EXPECT_EQ(d.sdk.Clock().NowNs() - writes[1].timeNs, 300 * 1000000LL);
    }
}

// A RegionMode write that asks for the mode the sensor is in sends nothing: sending the mode
// again would also send the stored line time, which after the start-up is not the sensor's.
// A mode the sensor never confirmed (an unknown or unreadable mode at the start, a change it
// did not take) is sent.
TEST(CameraMode, AWriteThatKeepsTheModeSendsNothing)
{
    struct Case { const char *why; const char *from; int32_t region; bool on; bool sends; };
    const Case cases[] = {
        {"profiles, Scan3dExtraction0 On", "0", 1, true, false},
        {"profiles, Region0 Off", "0", 0, false, false},
        {"images, Region0 On", "1", 0, true, false},
        {"images, Scan3dExtraction0 Off", "1", 1, false, false},
        {"unknown mode at the start", "2", 1, true, true},
        {"profiles, Region0 On changes the mode", "0", 0, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Device d(c.from);
        d.sdk.SetProperty("AcquisitionLineTime", "1250");  // 800 Hz
        d.control->SetRegionSelector(c.region);
        const bool profile = d.control->IsProfileMode();
        EXPECT_TRUE(d.control->SetCameraMode(c.on));
        EXPECT_EQ(!d.sdk.WriteTexts().empty(), c.sends);
        if (!c.sends) {
            EXPECT_TRUE(d.sdk.Log().empty());
            EXPECT_TRUE(d.sdk.Clock().Sleeps().empty());
            EXPECT_EQ(d.control->IsProfileMode(), profile);
            EXPECT_EQ(d.sdk.Property("AcquisitionLineTime"), "1250");
        }
    }
}

TEST(CameraMode, AfterAChangeTheSensorDidNotTakeTheNextWriteIsSentAgain)
{
    Device d("0");
    d.sdk.SetWriteRule("CameraMode", IgnoreWrite());
    d.control->SetRegionSelector(0);
    EXPECT_FALSE(d.control->SetCameraMode(true));
    d.sdk.ClearLog();
    EXPECT_FALSE(d.control->SetCameraMode(true));
    EXPECT_EQ(d.sdk.WriteTexts(), Texts{"SetCameraMode=1\r"});
}

// A mode the sensor does not take (it keeps its own, or refuses the command) fails the write
// and leaves the store in the mode it showed, without a line time.
TEST(CameraMode, AModeTheSensorDoesNotTakeLeavesTheStoreAsItWas)
{
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "command refused" : "mode kept");
        Device d("0");
        if (refused)
            d.sdk.FailWrite("SetCameraMode", -1);
        else
            d.sdk.SetWriteRule("CameraMode", IgnoreWrite());
        d.control->SetRegionSelector(0);
        EXPECT_FALSE(d.control->SetCameraMode(true));
        EXPECT_TRUE(d.control->IsProfileMode());
        EXPECT_EQ(d.Config().regions[0].mode, 0);
        EXPECT_EQ(d.Config().regions[1].mode, 1);
        EXPECT_EQ(d.sdk.WriteTexts(), Texts{"SetCameraMode=1\r"});
        // The sensor is asked for its mode only when it took the command.
        EXPECT_EQ(d.sdk.ReadNames().empty(), refused);
    }
}

TEST(LineStatus, IoStateBitsGiveTheLineLevels)
{
    Device d;
    d.sdk.SetProperty("IOState", "5");
    EXPECT_EQ(d.control->ReadIoState(), 0);
    const uint8_t expected[] = {1, 0, 1, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d.Config().lineStatus[i], expected[i]) << i;
    d.sdk.FailProperty("IOState", OSTREK_READDATAFAILED);
    EXPECT_EQ(d.control->ReadIoState(), OSTREK_READDATAFAILED);
    EXPECT_EQ(d.Config().lineStatus[2], 1);
}

// The SDK gives the scanner state as decimal text: "64" is 64, not the code of '6'.
TEST(ScanState, ValuesOfTheLastScanWithoutPacing)
{
    Device d;
    d.control->WriteFeatureInt("SetExposureTime", 5);
    d.sdk.Clock().ClearSleeps();
    d.sdk.SetProperty("Timestamp", -1, "4000000001");
    d.sdk.SetProperty("Temperature", -1, "41");
    d.sdk.SetProperty("ScannerState", -1, " 64\r\n");
    ProfileState s;
    EXPECT_TRUE(d.control->ReadScanState(s));
    EXPECT_EQ(s.timestamp, 4000000001u);
    EXPECT_EQ(s.temperature, 41u);
    EXPECT_EQ(s.scannerState, 64);
    EXPECT_TRUE(d.sdk.Clock().Sleeps().empty());
    for (const SdkCall &r : d.sdk.Calls(CallKind::Read))
        EXPECT_EQ(r.cacheAgeMs, -1) << r.text;
    EXPECT_EQ(d.sdk.ReadNames(), (Texts{"GetTimestamp\r", "GetTemperature\r", "GetScannerState\r"}));

    // Failed or unreadable values keep what the record held.
    d.sdk.FailProperty("Timestamp", -1, OSTREK_READDATANOSCAN);
    d.sdk.FailProperty("Temperature", -1, OSTREK_READDATANOSCAN);
    d.sdk.SetProperty("ScannerState", -1, "busy");
    EXPECT_TRUE(d.control->ReadScanState(s));
    EXPECT_EQ(s.timestamp, 4000000001u);
    EXPECT_EQ(s.temperature, 41u);
    EXPECT_EQ(s.scannerState, 64);
    d.sdk.FailProperty("ScannerState", -1, OSTREK_READDATANOSCAN);
    EXPECT_TRUE(d.control->ReadScanState(s));
    EXPECT_EQ(s.scannerState, 64);
}

TEST(SettingsReset, SendsTheResetThenDisconnects)
{
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        Device d;
        if (refused)
            d.sdk.FailWrite("SetResetSettings", -1);
        d.sdk.Clock().AdvanceMs(1000);
        EXPECT_EQ(d.control->ResetSettings(), !refused);
        EXPECT_EQ(d.sdk.WriteTexts(), Texts{"SetResetSettings\r"});
        const auto log = d.sdk.Log();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1].kind, CallKind::Disconnect);
        EXPECT_EQ(log[1].timeNs - log[0].timeNs, 200 * 1000000LL);
        EXPECT_EQ(d.sdk.Clock().NowNs() - log[1].timeNs, 200 * 1000000LL);
        EXPECT_FALSE(d.sdk.IsConnected());
        // Every later sensor access fails until the device is opened again.
        uint64_t width = 0;
        EXPECT_EQ(d.control->ReadWidth(), OSTREK_INVALIDHANDLE);
        EXPECT_EQ(d.control->ReadFeatureULong("GetROI1WidthX", width), OSTREK_INVALIDHANDLE);
        EXPECT_FALSE(d.control->SendCommand("SetAcquisitionStart"));
        EXPECT_EQ(d.control->GetSdkHandle(), nullptr);

        // The SDK hands the same handle value to its next connection: the reset device must
        // not reach it.
        ASSERT_EQ(d.sdk.Connect("10.0.0.2", "32001", 0), d.sdk.Handle());
        d.sdk.ClearLog();
        EXPECT_FALSE(d.control->SendCommand("SetAcquisitionStart"));
        EXPECT_EQ(d.control->ReadWidth(), OSTREK_INVALIDHANDLE);
        ASSERT_FALSE(d.sdk.Log().empty());
        for (const SdkCall &call : d.sdk.Log())
            EXPECT_EQ(call.result, OSTREK_INVALIDHANDLE) << call.text;
    }
}

TEST(SensorControlObject, SmallMembers)
{
    Device d;
    EXPECT_FALSE(d.control->IsZeph1Device());
    d.control->SetDeviceType("Zeph1_1234");
    EXPECT_TRUE(d.control->IsZeph1Device());
    EXPECT_EQ(d.control->GetDeviceType(), "Zeph1_1234");
    d.control->SetDeviceType("XZeph1_1234");
    EXPECT_FALSE(d.control->IsZeph1Device());
    d.control->SetDeviceType("Zeph");
    EXPECT_FALSE(d.control->IsZeph1Device());
    d.control->SetRegionSelector(5);
    EXPECT_EQ(d.Config().GetRegionSelector(), 1);
    d.control->SetRegionSelector(0);
    EXPECT_EQ(d.Config().GetRegionSelector(), 0);
    EXPECT_EQ(SensorControl::MaxMessageSize(), 128u);
    EXPECT_TRUE(d.sdk.Log().empty());  // none of them talks to the sensor
}

TEST(SensorControlObject, ReleasingTheLastHolderSendsNothing)
{
    Device d;
    d.control.reset();
    EXPECT_TRUE(d.sdk.Log().empty());
}

TEST(SignalEnable, WriteStoresTheValueOnlyWhenTheSensorTookIt)
{
    Device d;
    const int32_t before = d.Config().signalEnable;
    d.sdk.FailWrite("SetSignalEnable", -1);
    EXPECT_FALSE(d.control->WriteSignalEnable(3));
    EXPECT_EQ(d.Config().signalEnable, before);
    d.sdk.ClearWriteFailure("SetSignalEnable");
    EXPECT_TRUE(d.control->WriteSignalEnable(3));
    EXPECT_EQ(d.Config().signalEnable, 3);
    EXPECT_EQ(d.Config().regions[1].width, 2048u);  // recomputed only by Width
}
