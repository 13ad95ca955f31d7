// The remote device through the real SDK against the simulated sensor on loopback, driven
// by feature name through an independent GenApi engine (aravis): each write arrives at the
// sensor as its command and changes the sensor's setting, each read returns what the
// sensor now reports. These tests wait in real time for the command pacing.

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/SharedPtr.h"
#include "product/device/GenTLRemoteDevicePovix.h"
#include "product/device/RemoteDeviceRegisterTable.h"
#include "product/tl/GenApiDescriptions.h"
#include "tests/fake/FakeTags.h"
#include "tests/genapi/GenApiEngine.h"
#include "tests/product/device/FeatureSteps.h"
#include "tests/product/device/SimulatedSensorTest.h"
#include "tests/sim/SensorSimulator.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;
using GenTLCore::Testing::GenApiEngine;
using namespace PovixSim;

namespace {

class RemoteDeviceSim : public GenTLCore::Testing::SimulatedSensorTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Open(KeptSettings()));

        control = MakeShared<SensorControl>(handle, scanConfig);
        Fake::FakeDeviceInfo info;
        info.id = "Zeph2-100_678";
        info.model = "Zeph2-100";
        info.serial = "678";
        remote = MakeShared<GenTLRemoteDevicePovix>(MakeShared<Fake::FakeDeviceTag>(info), control, scanConfig);
        remote->Init();
        engine = std::make_unique<GenApiEngine>(GenApiTexts().RemoteDeviceXml, *remote);
        ASSERT_TRUE(engine->Loaded()) << engine->LoadError();
    }

    /// What the sensor holds from an earlier session when the device is opened.
    virtual std::map<std::string, std::string> KeptSettings() const { return {}; }

    void TearDown() override
    {
        engine.reset();
        remote.Reset();
        control.Reset();
        SimulatedSensorTest::TearDown();
    }

    // The "Set" commands the sensor received from index \a from on.
    std::vector<std::string> SetCommandsFrom(size_t from) const
    {
        std::vector<std::string> out;
        const auto all = sim->Commands();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].text.compare(0, 3, "Set") == 0)
                out.push_back(all[i].text);
        return out;
    }

    SharedPtr<ScanConfig> scanConfig{new ScanConfig};
    SharedPtr<SensorControl> control;
    SharedPtr<GenTLRemoteDevicePovix> remote;
    std::unique_ptr<GenApiEngine> engine;
};

// A sensor that kept line 2 as the encoders' reset line from an earlier session.
class RemoteDeviceSimKeptReset : public RemoteDeviceSim
{
protected:
    std::map<std::string, std::string> KeptSettings() const override
    {
        return {{"EA2Function", "3"}, {"EA2FunctionResetCounter", "1"}};
    }
};

using Op = GenTLCore::Testing::FeatureOp;

// A feature written by name, the command the sensor must receive for it, the sensor
// setting it must then hold, and what the feature reads back.
struct SimStep
{
    const char *feature;
    Op op;
    const char *value;
    const char *command;  // null: nothing goes to the sensor
    const char *setting;
    const char *settingValue;
    const char *readBack;  // null: the value written
};

const SimStep kSession[] = {
    {"Width", Op::Integer, "1024", "SetROI1WidthX=1024\r", "ROI1WidthX", "1024", nullptr},
    {"Height", Op::Integer, "512", "SetROI1HeightZ=512\r", "ROI1HeightZ", "512", nullptr},
    {"RegionSelector", Op::Enumeration, "Scan3dExtraction0", nullptr, nullptr, nullptr, nullptr},
    {"Height", Op::Integer, "20", "SetAmountProfilesY=20\r", "AmountProfilesY", "20", nullptr},
    {"ComponentSelector", Op::Enumeration, "Range", nullptr, nullptr, nullptr, nullptr},
    {"PixelFormat", Op::Enumeration, "Coord3D_ABC16", nullptr, nullptr, nullptr, nullptr},
    {"AcquisitionLineRate", Op::Float, "400", "SetAcquisitionLineTime=2500\r", "AcquisitionLineTime", "2500",
     nullptr},
    {"ExposureTime", Op::Float, "300", "SetExposureTime=300\r", "ExposureTime", "300", nullptr},
    {"TriggerSelector", Op::Enumeration, "LineStart", nullptr, nullptr, nullptr, nullptr},
    {"TriggerMode", Op::Enumeration, "On", "SetTriggerSource=3\r", "TriggerSource", "3", nullptr},
    {"LineSelector", Op::Enumeration, "Line3", nullptr, nullptr, nullptr, nullptr},
    {"LineMode", Op::Enumeration, "Output", "SetEA3Function=4\r", "EA3Function", "4", nullptr},
    // The simulated sensor starts its lines with no function: AcquisitionActive's line becomes
    // the plain input that gates, and the mode reads what was written.
    {"TriggerSelector", Op::Enumeration, "AcquisitionActive", nullptr, nullptr, nullptr, nullptr},
    {"TriggerMode", Op::Enumeration, "On", "SetEA4FunctionProfileEnable=1\r", "EA4Function", "3", nullptr},
    {"Scan3dCoordinateScale", Op::Float, "0.25", nullptr, nullptr, nullptr, nullptr},
    {"Scan3dCoordinateOffset", Op::Float, "-20", nullptr, nullptr, nullptr, nullptr},
    {"ChunkModeActive", Op::Boolean, "0", nullptr, nullptr, nullptr, nullptr},
    {"DeviceUserID", Op::String, "belt 2", "SetUserString=belt 2\r", "UserString", "belt 2", nullptr},
};

} // namespace

TEST_F(RemoteDeviceSim, FeaturesByNameReachTheSensorAndReadBackFromIt)
{
    for (const SimStep &s : kSession) {
        SCOPED_TRACE(std::string(s.feature) + " = " + s.value);
        const size_t before = sim->CommandCount();
        ASSERT_EQ(SetFeatureStep(*engine, s), "");
        // The SDK sends on its own thread: the write returned once the text was handed over.
        if (s.command != nullptr) {
            ASSERT_GE(sim->WaitForCommand(s.command, kWaitMs, before), 0) << s.command;
            EXPECT_EQ(sim->Setting(s.setting), s.settingValue);
        }
        ExpectFeatureStepReadBack(*engine, s);
        if (s.command == nullptr) {
            EXPECT_TRUE(SetCommandsFrom(before).empty()) << SetCommandsFrom(before)[0];
        }
    }
    EXPECT_EQ(scanConfig->GetRangeFormat(), uint32_t(PixelFormatCoord3D_ABC16));
    EXPECT_FLOAT_EQ(scanConfig->scan3d[1][1].scale, 0.25f);
    EXPECT_FALSE(scanConfig->IsChunkModeActive());
}

// A raw port write outside the limits never reaches the sensor: the next valid write's
// command is the first one the sensor sees.
TEST_F(RemoteDeviceSim, RefusedRawWritesSendNothing)
{
    const size_t before = sim->CommandCount();
    const uint64_t width = FindRemoteDeviceRegister(RegWidth)->descriptor.address;
    const uint64_t userId = FindRemoteDeviceRegister(RegDeviceUserID)->descriptor.address;
    uint32_t tooNarrow = 16;
    size_t size = 4;
    EXPECT_EQ(remote->WritePort(width, &tooNarrow, &size), GC_ERR_INVALID_PARAMETER);
    const char injected[] = "x\rSetResetSettings";
    size = sizeof(injected);
    EXPECT_EQ(remote->WritePort(userId, injected, &size), GC_ERR_INVALID_PARAMETER);
    ASSERT_EQ(engine->SetInteger("Width", 512), "");
    ASSERT_GE(sim->WaitForCommand("SetROI1WidthX=512\r", kWaitMs, before), 0);
    EXPECT_EQ(SetCommandsFrom(before), std::vector<std::string>{"SetROI1WidthX=512\r"});
}

// With the engine's register cache on: a value the sensor rounds to its granularity reads
// back rounded, as the sensor holds it; in the 2D image mode the line rate (the profiles'
// own) is not offered, and its raw write is refused with nothing sent.
TEST_F(RemoteDeviceSim, ACachingEngineShowsTheSensorsValuesAndIsOfferedNoImageLineRate)
{
    engine->EnableRegisterCache(true);
    const struct
    {
        const char *feature;
        int64_t value;
        const char *setting;
    } rounded[] = {{"Width", 100, "ROI1WidthX"}, {"OffsetX", 45, "ROI1OffsetX"}};
    for (const auto &r : rounded) {
        SCOPED_TRACE(r.feature);
        const size_t before = sim->CommandCount();
        ASSERT_EQ(engine->SetInteger(r.feature, r.value), "");
        const std::string command = "Set" + std::string(r.setting) + "=" + std::to_string(r.value) + "\r";
        ASSERT_GE(sim->WaitForCommand(command, kWaitMs, before), 0);
        const int64_t held = std::stoll(sim->Setting(r.setting));
        EXPECT_LT(held, r.value);
        EXPECT_EQ(engine->Integer(r.feature), held);
    }

    ASSERT_EQ(engine->SetEnumeration("RegionMode", "On"), "");
    ASSERT_GE(sim->WaitForCommand("SetAcquisitionLineTime=1000000\r", kWaitMs), 0);
    const std::string lineTime = sim->Setting("AcquisitionLineTime");
    EXPECT_FALSE(engine->IsAvailable("AcquisitionLineRate"));
    EXPECT_NE(engine->SetFloat("AcquisitionLineRate", 100), "");
    const size_t before = sim->CommandCount();
    const uint64_t rate = FindRemoteDeviceRegister(RegAcquisitionLineRate)->descriptor.address;
    const float hundred = 100;
    size_t size = 4;
    EXPECT_NE(remote->WritePort(rate, &hundred, &size), GC_ERR_SUCCESS);
    // A command that a write did send would be on its way to the sensor by now: the next one
    // is the first the sensor sees.
    ASSERT_EQ(engine->SetInteger("Width", 512), "");
    ASSERT_GE(sim->WaitForCommand("SetROI1WidthX=512\r", kWaitMs, before), 0);
    EXPECT_EQ(SetCommandsFrom(before), std::vector<std::string>{"SetROI1WidthX=512\r"});
    EXPECT_EQ(sim->Setting("AcquisitionLineTime"), lineTime);
}

namespace {

// Whether the sensor received \a command before the command \a marker, which a later write
// sent (waited for up to \a waitMs): the SDK sends on its own thread, and a command that an
// earlier write sent has arrived by then.
bool ReceivedBefore(const SensorSimulator &sim, const std::string &command, const std::string &marker, int waitMs)
{
    const long end = sim.WaitForCommand(marker, waitMs);
    EXPECT_GE(end, 0) << marker;
    const auto all = sim.Commands();
    for (long i = 0; i < end; ++i)
        if (all[size_t(i)].text == command)
            return true;
    return false;
}

} // namespace

// The delay and the divider are the sensor's line trigger's: written under LineStart they
// reach the sensor; under FrameStart, from a line of its own, the engine is not offered them
// and nothing goes to the sensor; back under LineStart they read what LineStart was given.
TEST_F(RemoteDeviceSim, TriggerDelayAndDividerAreTheLineStartTriggersAlone)
{
    ASSERT_EQ(engine->SetEnumeration("TriggerSelector", "LineStart"), "");
    ASSERT_EQ(engine->SetEnumeration("TriggerSource", "Line1"), "");
    ASSERT_EQ(engine->SetFloat("TriggerDelay", 100), "");
    ASSERT_EQ(engine->SetInteger("TriggerDivider", 3), "");
    ASSERT_GE(sim->WaitForCommand("SetTriggerDelay=100\r", kWaitMs), 0);
    ASSERT_GE(sim->WaitForCommand("SetTriggerEncoderStep=2\r", kWaitMs), 0);

    ASSERT_EQ(engine->SetEnumeration("TriggerSelector", "FrameStart"), "");
    ASSERT_EQ(engine->SetEnumeration("TriggerSource", "Line2"), "");
    EXPECT_FALSE(engine->IsAvailable("TriggerDelay"));
    EXPECT_FALSE(engine->IsAvailable("TriggerDivider"));
    EXPECT_NE(engine->SetFloat("TriggerDelay", 200), "");
    EXPECT_NE(engine->SetInteger("TriggerDivider", 1), "");
    ASSERT_EQ(engine->SetInteger("Width", 512), "");
    EXPECT_FALSE(ReceivedBefore(*sim, "SetTriggerDelay=200\r", "SetROI1WidthX=512\r", kWaitMs));
    EXPECT_FALSE(ReceivedBefore(*sim, "SetTriggerEncoderStep=0\r", "SetROI1WidthX=512\r", kWaitMs));

    ASSERT_EQ(engine->SetEnumeration("TriggerSelector", "LineStart"), "");
    EXPECT_EQ(engine->Float("TriggerDelay"), 100);
    EXPECT_EQ(engine->Integer("TriggerDivider"), 3);
    EXPECT_EQ(sim->Setting("TriggerDelay"), "100");
    EXPECT_EQ(sim->Setting("TriggerEncoderStep"), "2");
}

// With the engine's register cache on, the temperature the sensor reports after it changed
// shows at a later read, and stays: no engine keeps the 42 read before. (Until the first
// write the device takes the sensor's settings up to a second old.)
TEST_F(RemoteDeviceSim, ACachingEngineShowsTheTemperatureTheSensorReportsNow)
{
    engine->EnableRegisterCache(true);
    EXPECT_EQ(engine->Float("DeviceTemperature"), 42);
    sim->SetSetting("Temperature", "55");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (engine->Float("DeviceTemperature") != 55 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int read = 1; read <= 3; ++read)
        EXPECT_EQ(engine->Float("DeviceTemperature"), 55) << "read " << read;
}

// A trigger on Software while its mode is Off: TriggerSoftware is not offered and sends
// nothing (LineStart off runs the sensor free, which takes no software trigger; FrameStart off
// starts nothing); switched On it fires: a line trigger while acquiring, a frame start.
TEST_F(RemoteDeviceSim, TriggerSoftwareOfATriggerThatIsOffIsNotOffered)
{
    const struct
    {
        const char *selector;
        bool acquiring;
        const char *sent;
    } triggers[] = {{"FrameStart", false, "SetAcquisitionStart\r"}, {"LineStart", true, "SetTriggerSoftware\r"}};
    engine->EnableRegisterCache(true);
    int32_t width = 512;
    for (const auto &t : triggers) {
        SCOPED_TRACE(t.selector);
        ASSERT_EQ(engine->SetEnumeration("TriggerSelector", t.selector), "");
        ASSERT_EQ(engine->SetEnumeration("TriggerSource", "Software"), "");
        ASSERT_EQ(engine->SetEnumeration("TriggerMode", "Off"), "");
        if (t.acquiring) {
            ASSERT_EQ(engine->SetInteger("TLParamsLocked", 1), "");
            ASSERT_EQ(engine->Execute("AcquisitionStart"), "");
        }
        EXPECT_FALSE(engine->IsAvailable("TriggerSoftware"));
        EXPECT_NE(engine->Execute("TriggerSoftware"), "");
        if (t.acquiring) {
            ASSERT_EQ(engine->Execute("AcquisitionStop"), "");
            ASSERT_EQ(engine->SetInteger("TLParamsLocked", 0), "");
        }
        // The next command sent: a software trigger would be on its way before it.
        width += 32;
        const std::string marker = "SetROI1WidthX=" + std::to_string(width) + "\r";
        ASSERT_EQ(engine->SetInteger("Width", width), "");
        EXPECT_FALSE(ReceivedBefore(*sim, t.sent, marker, kWaitMs));

        ASSERT_EQ(engine->SetEnumeration("TriggerMode", "On"), "");
        if (t.acquiring) {
            ASSERT_EQ(engine->SetInteger("TLParamsLocked", 1), "");
            ASSERT_EQ(engine->Execute("AcquisitionStart"), "");
        }
        EXPECT_TRUE(engine->IsAvailable("TriggerSoftware"));
        const size_t before = sim->CommandCount();
        ASSERT_EQ(engine->Execute("TriggerSoftware"), "");
        EXPECT_GE(sim->WaitForCommand(t.sent, kWaitMs, before), 0);
        if (t.acquiring) {
            ASSERT_EQ(engine->Execute("AcquisitionStop"), "");
            ASSERT_EQ(engine->SetInteger("TLParamsLocked", 0), "");
        }
        ASSERT_EQ(engine->SetEnumeration("TriggerMode", "Off"), "");
    }
}

// The reset line the sensor kept holds from the open on: before anything reads
// EncoderResetSource, line 2 is not offered as an encoder input, its write is refused with
// nothing sent, and the line keeps the reset alone.
TEST_F(RemoteDeviceSimKeptReset, TheResetLineIsNoEncoderInputFromTheOpenOn)
{
    const size_t before = sim->CommandCount();
    const std::vector<std::string> entries = engine->AvailableEntries("EncoderSourceB");
    EXPECT_TRUE(std::find(entries.begin(), entries.end(), "Line2") == entries.end()) << "Line2 is offered";
    EXPECT_NE(engine->SetEnumeration("EncoderSourceB", "Line2"), "");
    // A command the write did send would be on its way to the sensor by now: the next one is
    // the first the sensor sees.
    ASSERT_EQ(engine->SetInteger("Width", 512), "");
    ASSERT_GE(sim->WaitForCommand("SetROI1WidthX=512\r", kWaitMs, before), 0);
    EXPECT_EQ(SetCommandsFrom(before), std::vector<std::string>{"SetROI1WidthX=512\r"});
    EXPECT_EQ(sim->Setting("EA2Function"), "3");
    EXPECT_EQ(sim->Setting("EA2FunctionResetCounter"), "1");
    EXPECT_EQ(engine->Enumeration("EncoderResetSource"), "Line2");
}
