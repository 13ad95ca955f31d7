// SensorControl through the real SDK against the simulated sensor on loopback: the start-up
// reads the simulator's set-up, changes reach it and read back, camera mode and settings reset
// work, and the command pacing holds on the wire. These tests wait in real time (they prove
// the real pacing); everything else about pacing is asserted on the fake clock.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/SharedPtr.h"
#include "product/device/SensorControl.h"
#include "sdk/Ostrek.h"
#include "tests/product/device/SimulatedSensorTest.h"
#include "tests/sim/SensorSimulator.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;
using namespace PovixSim;

namespace {

class SensorControlSim : public GenTLCore::Testing::SimulatedSensorTest
{
protected:
    void TearDown() override
    {
        control.reset();
        SimulatedSensorTest::TearDown();
    }

    void Construct()
    {
        commandsBefore = sim->CommandCount();
        control.reset(new SensorControl(handle, scanConfig));
    }

    // The commands the simulator received since Construct(), without the settings fetches.
    std::vector<ReceivedCommand> SensorCommands() const
    {
        std::vector<ReceivedCommand> out;
        const auto all = sim->Commands();
        for (size_t i = commandsBefore; i < all.size(); ++i)
            if (all[i].text.compare(0, 3, "Set") == 0)
                out.push_back(all[i]);
        return out;
    }

    SharedPtr<ScanConfig> scanConfig{new ScanConfig};
    std::unique_ptr<SensorControl> control;
    size_t commandsBefore = 0;
};

int64_t MsBetween(const ReceivedCommand &a, const ReceivedCommand &b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b.arrival - a.arrival).count();
}

} // namespace

TEST_F(SensorControlSim, StartupReadsTheSimulatorsSetUpAndStopsIt)
{
    Open({{"ROI1WidthX", "1024"}, {"ROI1OffsetX", "64"}, {"ROI1HeightZ", "512"}, {"ROI1OffsetZ", "32"},
          {"ROI1StepZ", "1"}, {"AmountProfilesY", "10"}, {"AcquisitionLineTime", "2000"}, {"EA2Function", "4"},
          {"EA4Function", "1"}, {"TriggerSource", "1"}, {"TriggerAmountProfilesY", "-1"}, {"EA3State", "1"}});
    Construct();

    const ScanConfig &c = *scanConfig;
    EXPECT_EQ(c.sensorWidth, 2048u);
    EXPECT_EQ(c.sensorHeight, 1024u);
    EXPECT_EQ(c.regions[0].width, 1024u);
    EXPECT_EQ(c.regions[1].width, 1024u);
    EXPECT_EQ(c.regions[0].offsetX, 64u);
    EXPECT_EQ(c.regions[0].height, 512u);
    EXPECT_EQ(c.regions[0].offsetY, 32u);
    EXPECT_EQ(c.regions[1].height, 10u);
    EXPECT_EQ(c.decimationHorizontal, 1);
    EXPECT_EQ(c.decimationVertical, 2);
    EXPECT_EQ(c.offsetXMax, 1024u);
    EXPECT_EQ(c.heightMax, 512u - 32u);
    EXPECT_EQ(c.maxFps, 1000u);
    EXPECT_FLOAT_EQ(c.fieldWidthXStart, 102.4f);
    EXPECT_FLOAT_EQ(c.scan3d[0][0].axisMax, 51.2f);
    EXPECT_FLOAT_EQ(c.scan3d[0][2].axisMin, 0.0f);
    EXPECT_FLOAT_EQ(c.scan3d[0][2].axisMax, 40.96f);
    EXPECT_EQ(c.lineFunctions[1], 4);
    EXPECT_EQ(c.lines[1].mode, 1);
    EXPECT_EQ(c.lines[1].source, 0);
    EXPECT_TRUE(c.triggers[TriggerLineStart].mode);
    EXPECT_EQ(c.triggers[TriggerLineStart].source, 4);
    EXPECT_FALSE(c.triggers[TriggerFrameStart].mode);
    EXPECT_TRUE(control->IsProfileMode());
    EXPECT_EQ(c.regions[1].mode, 1);
    EXPECT_FALSE(control->IsRunning());
    EXPECT_GE(sim->WaitForCommand("SetAcquisitionStop\r", kWaitMs, commandsBefore), 0);
    EXPECT_FALSE(sim->IsAcquiring());

    // After start-up the line rate and line status are read on request.
    EXPECT_EQ(control->ReadLineRate(), 0);
    EXPECT_EQ(c.lineTime, 2000.0f);
    EXPECT_EQ(control->ReadIoState(), 0);
    EXPECT_EQ(c.lineStatus[2], 1);
    EXPECT_EQ(c.lineStatus[0], 0);
}

// Real pacing on the wire: writes at least 100 ms apart, and the region writes' 300 ms pause.
TEST_F(SensorControlSim, RegionAndLineRateChangesReachTheSimulatorAndReadBack)
{
    Open();
    Construct();
    control->WriteWidth(100);
    control->WriteOffsetX(50);
    control->WriteLineRate(500.0f);  // within the simulator's MaxFps of 1000
    ASSERT_GE(sim->WaitForCommand("SetAcquisitionLineTime=2000\r", kWaitMs, commandsBefore), 0);

    EXPECT_EQ(sim->Setting("ROI1WidthX"), "96");  // the sensor's granularity
    EXPECT_EQ(sim->Setting("ROI1OffsetX"), "32");
    EXPECT_EQ(sim->Setting("AcquisitionLineTime"), "2000");
    EXPECT_EQ(control->ReadWidth(), 0);  // 96 confirms the write of 100
    EXPECT_EQ(control->ReadOffsetX(), 0);
    EXPECT_EQ(control->ReadLineRate(), 0);
    const ScanConfig &c = *scanConfig;
    EXPECT_EQ(c.regions[0].width, 96u);
    EXPECT_EQ(c.regions[0].offsetX, 32u);
    EXPECT_EQ(c.lineTime, 2000.0f);

    const auto sets = SensorCommands();
    ASSERT_EQ(sets.size(), 4u);
    EXPECT_EQ(sets[0].text, "SetAcquisitionStop\r");
    EXPECT_EQ(sets[1].text, "SetROI1WidthX=100\r");
    EXPECT_EQ(sets[2].text, "SetROI1OffsetX=50\r");
    EXPECT_EQ(sets[3].text, "SetAcquisitionLineTime=2000\r");
    // 100 ms between the stop and the width, 300 ms after the width and after the offset. The
    // arrivals are the kernel's receive stamps, so no scheduling delay shortens a pause; the
    // margin is for a system without them, where one late read by the sensor shortens one.
    EXPECT_GE(MsBetween(sets[0], sets[3]), 100 + 300 + 300 - 50);
    EXPECT_GE(MsBetween(sets[1], sets[3]), 300 + 300 - 50);
}

TEST_F(SensorControlSim, CameraModeOneAndBackToZero)
{
    Open();
    Construct();
    ASSERT_TRUE(control->IsProfileMode());
    control->SetRegionSelector(0);
    EXPECT_TRUE(control->SetCameraMode(true));
    ASSERT_GE(sim->WaitForCommand("SetAcquisitionLineTime=1000000\r", kWaitMs, commandsBefore), 0);
    EXPECT_EQ(sim->Setting("CameraMode"), "1");
    EXPECT_EQ(sim->Setting("AcquisitionLineTime"), "1000000");
    EXPECT_TRUE(sim->CurrentSpec().imageMode);
    EXPECT_FALSE(control->IsProfileMode());
    EXPECT_EQ(scanConfig->regions[0].mode, 1);
    EXPECT_EQ(scanConfig->regions[1].mode, 0);

    EXPECT_TRUE(control->SetCameraMode(false));
    ASSERT_GE(sim->WaitForCommand("SetAcquisitionLineTime=5714\r", kWaitMs, commandsBefore), 0);
    EXPECT_EQ(sim->Setting("CameraMode"), "0");
    EXPECT_EQ(sim->Setting("AcquisitionLineTime"), "5714");
    EXPECT_FALSE(sim->CurrentSpec().imageMode);
    EXPECT_TRUE(control->IsProfileMode());
}

// A sensor running at 800 Hz keeps its rate when RegionMode asks for the mode it is in.
TEST_F(SensorControlSim, RegionModeOfTheCurrentModeLeavesTheLineRate)
{
    Open({{"AcquisitionLineTime", "1250"}});
    Construct();
    ASSERT_TRUE(control->IsProfileMode());
    const size_t before = sim->CommandCount();
    control->SetRegionSelector(1);
    EXPECT_TRUE(control->SetCameraMode(true));
    EXPECT_EQ(sim->CommandCount(), before);
    EXPECT_EQ(sim->Setting("AcquisitionLineTime"), "1250");
}

// FrameStart written through the trigger model moves the simulator's line trigger to its
// other name; a new SensorControl on the same connection reads FrameStart back.
TEST_F(SensorControlSim, FrameStartTriggerRoundTrip)
{
    Open();
    Construct();
    ASSERT_EQ(scanConfig->SetTriggerSelector(TriggerFrameStart), GC_ERR_SUCCESS);
    control->WriteTriggerMode(true);
    ASSERT_GE(sim->WaitForCommand("SetTriggerAmountProfilesY=0\r", kWaitMs, commandsBefore), 0);
    EXPECT_EQ(sim->Setting("TriggerAmountProfilesY"), "0");
    EXPECT_EQ(sim->Setting("TriggerSource"), "-1");
    // FrameStart on Software: the software trigger starts the sensor.
    control->TriggerSoftware();
    EXPECT_GE(sim->WaitForCommand("SetAcquisitionStart\r", kWaitMs, commandsBefore), 0);
    EXPECT_TRUE(sim->WaitForDataContainers(1, kWaitMs));

    // The next start-up accepts settings up to a second old: have the SDK fetch them now.
    uint32_t value = 1;
    EXPECT_EQ(control->ReadFeatureUInt("GetTriggerAmountProfilesY", value), 0);
    EXPECT_EQ(value, 0u);

    SharedPtr<ScanConfig> second(new ScanConfig);
    const size_t before = sim->CommandCount();
    SensorControl again(handle, second);
    EXPECT_TRUE(second->triggers[TriggerFrameStart].mode);
    EXPECT_EQ(second->triggers[TriggerFrameStart].source, TriggerSourceSoftware);
    EXPECT_FALSE(second->triggers[TriggerLineStart].mode);
    // With FrameStart on Software the start-up leaves the acquisition alone.
    for (size_t i = before; i < sim->Commands().size(); ++i)
        EXPECT_NE(sim->Commands()[i].text, "SetAcquisitionStop\r");
}

TEST_F(SensorControlSim, SettingsResetRestoresTheDefaultsAndEndsTheConnection)
{
    Open({{"ROI1HeightZ", "256"}});
    Construct();
    EXPECT_EQ(scanConfig->regions[0].height, 256u);
    EXPECT_TRUE(control->ResetSettings());
    EXPECT_GE(sim->WaitForCommand("SetResetSettings\r", kWaitMs, commandsBefore), 0);
    EXPECT_EQ(sim->Setting("ROI1HeightZ"), "1024");
    int status = 3;
    EXPECT_EQ(SystemSensorSdk().GetConnectStatus(handle, &status), OSTREK_INVALIDHANDLE);
    EXPECT_EQ(control->ReadRoiHeight(), OSTREK_INVALIDHANDLE);
    handle = nullptr;  // already disconnected
}
