// Acceptance through the real PovixTL.cti: remote device features by name, as the sensor
// sees them.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/e2e/AcceptanceFixture.h"

namespace PovixE2e {
namespace {

using GenTLCore::Testing::GenApiEngine;

class AcceptanceFeatures : public OneSensorTest
{
protected:
    /// Writes \a value to the register node \a node through GCWritePort, as a consumer without
    /// the description's limits does, and expects it refused with -1009 and nothing changed:
    /// the register reads as before and no "Set" command reached the sensor. \a lastError
    /// receives the producer's last error right after the write. \a beforeWrite runs after
    /// the register's first read, which the sensor answers once it has taken every command
    /// sent before it.
    void ExpectRawWriteRefused(const char *node, int64_t value, std::string *lastError = nullptr,
                               const std::function<void()> &beforeWrite = {})
    {
        GenApiEngine &e = remote->Engine();
        PovixSim::SensorSimulator &sim = *lab.Sim(0);
        int64_t before = -1;
        E2E_ASSERT_FEATURE(e.GetInteger(node, before));
        if (beforeWrite)
            beforeWrite();
        sim.ClearCommands();
        e.ClearAccesses();
        EXPECT_NE(e.SetInteger(node, value), "");
        if (lastError != nullptr)
            *lastError = gentl->LastError();
        ASSERT_FALSE(e.Accesses().empty());
        EXPECT_TRUE(e.Accesses().back().write);
        EXPECT_EQ(e.Accesses().back().result, GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(e.Integer(node), before);
        for (const PovixSim::ReceivedCommand &c : sim.Commands())
            EXPECT_NE(c.text.rfind("Set", 0), 0u) << c.text;
    }
};

enum class Kind { Integer, Float, Enumeration, String };

std::string Set(GenApiEngine &e, Kind kind, const char *name, const std::string &value)
{
    switch (kind) {
    case Kind::Integer: return e.SetInteger(name, std::stoll(value));
    case Kind::Float: return e.SetFloat(name, std::stod(value));
    case Kind::Enumeration: return e.SetEnumeration(name, value);
    case Kind::String: return e.SetString(name, value);
    }
    return "bad kind";
}

std::string Get(GenApiEngine &e, Kind kind, const char *name, std::string &value)
{
    std::string problem;
    switch (kind) {
    case Kind::Integer: {
        int64_t v = 0;
        problem = e.GetInteger(name, v);
        value = std::to_string(v);
        break;
    }
    case Kind::Float: {
        double v = 0;
        problem = e.GetFloat(name, v);
        value = std::to_string(int64_t(v));
        break;
    }
    case Kind::Enumeration: problem = e.GetEnumeration(name, value); break;
    case Kind::String: problem = e.GetString(name, value); break;
    }
    return problem;
}

// 4. Features: writes by name reach the sensor as its exact commands, 100 ms apart and with
// the region pause; region values the sensor rounds to its granularity are accepted and
// read back as the sensor keeps them; reads show what the sensor holds now; a read the
// sensor cannot answer fails with the product's code and text.
TEST_F(AcceptanceFeatures, Scenario04_FeaturesReadAndWriteTheSensor)
{
    GenApiEngine &e = remote->Engine();
    PovixSim::SensorSimulator &sim = *lab.Sim(0);
    ASSERT_TRUE(sim.WaitForCommandCount(1, 5000));
    sim.ClearCommands();

    // Writes, in this order: each one's command (its last "Set...=" command), the shortest
    // time after the previous write command the pacing allows (100 ms after every command;
    // the ExposureTime write adds "SetCameraRegistersUpdateForce", a region write pauses
    // 300 ms after its command), and what the sensor holds afterwards.
    const struct
    {
        const char *feature;
        Kind kind;
        const char *value;
        const char *command;
        int gapMs;
        const char *setting;
        const char *held;
    } writes[] = {
        {"ExposureTime", Kind::Float, "300", "SetExposureTime=300\r", 0, "ExposureTime", "300"},
        {"AcquisitionLineRate", Kind::Float, "500", "SetAcquisitionLineTime=2000\r", 200, "AcquisitionLineTime",
         "2000"},
        {"SignalStrengthMin", Kind::Integer, "20", "SetSignalStrengthMin=20\r", 100, "SignalStrengthMin", "20"},
        {"RegionSelector", Kind::Enumeration, "Region0", nullptr, 0, nullptr, nullptr},
        {"Width", Kind::Integer, "1000", "SetROI1WidthX=1000\r", 100, "ROI1WidthX", "992"},
        {"OffsetX", Kind::Integer, "100", "SetROI1OffsetX=100\r", 300, "ROI1OffsetX", "96"},
        {"DeviceUserID", Kind::String, "cell 7", "SetUserString=cell 7\r", 300, "UserString", "cell 7"},
    };
    std::vector<std::string> asked;
    std::vector<int> gaps;
    for (const auto &w : writes) {
        SCOPED_TRACE(w.feature);
        ASSERT_EQ(Set(e, w.kind, w.feature, w.value), "") << gentl->LastError();
        if (w.command == nullptr)
            continue;
        EXPECT_GE(sim.WaitForCommand(w.command, 5000), 0);
        EXPECT_EQ(sim.Setting(w.setting), w.held);
        asked.push_back(w.command);
        gaps.push_back(w.gapMs);
    }

    // The write commands arrived in order and paced. The arrivals are the kernel's receive
    // stamps, so no scheduling delay shortens a gap; the margins are for a system without
    // them, where one late read by the sensor shortens one gap and over the run they add up.
    std::vector<PovixSim::ReceivedCommand> sets;
    for (const PovixSim::ReceivedCommand &c : sim.Commands())
        if (c.text.rfind("Set", 0) == 0 && c.text.find('=') != std::string::npos)
            sets.push_back(c);
    std::vector<std::string> sent;
    for (const PovixSim::ReceivedCommand &c : sets)
        sent.push_back(c.text);
    ASSERT_EQ(sent, asked);
    auto ms = [](const PovixSim::ReceivedCommand &a, const PovixSim::ReceivedCommand &b) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(b.arrival - a.arrival).count();
    };
    int span = 0;
    for (size_t i = 1; i < sets.size(); ++i) {
        EXPECT_GE(ms(sets[i - 1], sets[i]), gaps[i] - 30) << sets[i].text;
        span += gaps[i];
    }
    EXPECT_GE(ms(sets.front(), sets.back()), span - 50);

    // Rounded region values are accepted and read back as the sensor keeps them.
    EXPECT_EQ(e.Integer("Width"), 992);
    EXPECT_EQ(e.Integer("OffsetX"), 96);

    // Reads follow the sensor.
    sim.SetSetting("ExposureTime", "420");
    sim.SetSetting("SignalStrengthMin", "33");
    sim.SetSetting("AcquisitionLineTime", "4000");
    sim.SetSetting("Temperature", "51");
    sim.SetSetting("UserString", "line north");
    const struct
    {
        const char *feature;
        Kind kind;
        const char *value;
    } reads[] = {
        {"ExposureTime", Kind::Float, "420"},       {"SignalStrengthMin", Kind::Integer, "33"},
        {"AcquisitionLineRate", Kind::Float, "250"}, {"DeviceTemperature", Kind::Float, "51"},
        {"DeviceUserID", Kind::String, "line north"},
    };
    for (const auto &r : reads) {
        SCOPED_TRACE(r.feature);
        std::string value;
        EXPECT_EQ(Get(e, r.kind, r.feature, value), "") << gentl->LastError();
        EXPECT_EQ(value, r.value);
    }

    // A value the sensor does not have: the product's code and text.
    sim.SetSetting("FirmwareVersion", "");
    std::string firmware;
    const std::string problem = e.GetString("DeviceFirmwareVersion", firmware);
    EXPECT_NE(problem.find("-1012"), std::string::npos) << problem;
    EXPECT_EQ(gentl->LastError(), "-1012 Read DeviceFirmwareVersion from " + DeviceId(0) +
                                      " failed with code -3:OSTREK_READDATAFEATURENOTDEFINED.");
}

// Raw register writes through GCWritePort, as a consumer without the description's limits
// makes them (the register nodes by name): a value none of the register's entries holds is
// refused with -1009 and changes nothing, neither the register nor the sensor.
TEST_F(AcceptanceFeatures, RawRegisterWritesOutsideTheEntriesAreRefused)
{
    ASSERT_TRUE(lab.Sim(0)->WaitForCommandCount(1, 5000));
    const struct
    {
        const char *node;
        int64_t value;
    } writes[] = {
        {"TriggerMode_Val", 2},        {"RegionSelector_Val", 0xFFFFFFFF}, {"RegionMode_Val", 2},
        {"AcquisitionMode_Val", 3},    {"ChunkScan3dOutputMode_Val", 99}, {"GenDCStreamingMode_Val", 2},
        {"LineInverter_Val", 99},      {"ChunkModeActive_Val", 2},         {"TriggerSource_Val", 8},
    };
    for (const auto &w : writes) {
        SCOPED_TRACE(std::string(w.node) + " = " + std::to_string(w.value));
        ASSERT_NO_FATAL_FAILURE(ExpectRawWriteRefused(w.node, w.value));
    }
}

// Raw register writes of values that are entries of their registers, yet not offered in the
// state the features by name made: an unavailable entry (TriggerSource Software for
// AcquisitionActive, Encoder1 for FrameStart), a line that is an output as the trigger's
// source (at once after LineMode Output, with no read of it between), or an entry
// unavailable while its line is the LineStart trigger's input (LineMode Output of Line1).
// Each is refused with -1009 and changes nothing, neither the register nor the sensor's line
// functions.
TEST_F(AcceptanceFeatures, RawRegisterWritesTheDescriptionDoesNotOfferNowAreRefused)
{
    GenApiEngine &e = remote->Engine();
    PovixSim::SensorSimulator &sim = *lab.Sim(0);
    ASSERT_TRUE(sim.WaitForCommandCount(1, 5000));
    const struct
    {
        const char *why;
        std::vector<std::pair<const char *, const char *>> features;  ///< set by name, in order
        const char *node;
        int64_t value;
        const char *refusal;  ///< how the last error begins
    } writes[] = {
        {"an output line as LineStart's source",
         {{"LineSelector", "Line3"}, {"LineMode", "Output"}, {"TriggerSelector", "LineStart"}, {"TriggerMode", "On"}},
         "TriggerSource_Val", 3, "-1009 TriggerSource: Line3 is not available now"},
        {"Software for AcquisitionActive", {{"TriggerSelector", "AcquisitionActive"}}, "TriggerSource_Val", 7,
         "-1009 TriggerSource: Software is not available now"},
        {"Encoder1 for FrameStart", {{"TriggerSelector", "FrameStart"}}, "TriggerSource_Val", 5,
         "-1009 TriggerSource: Encoder1 is not available now"},
        {"Output of the LineStart trigger's input line",
         {{"TriggerSelector", "LineStart"},
          {"TriggerSource", "Line1"},
          {"TriggerMode", "On"},
          {"LineSelector", "Line1"}},
         "LineMode_Val", 1, "-1009 LineMode: Output is not available now"},
    };
    for (const auto &w : writes) {
        SCOPED_TRACE(w.why);
        for (const auto &f : w.features)
            E2E_ASSERT_FEATURE(e.SetEnumeration(f.first, f.second));
        auto lineFunctions = [&sim] {
            return std::vector<std::string>{sim.Setting("EA1Function"), sim.Setting("EA2Function"),
                                            sim.Setting("EA3Function"), sim.Setting("EA4Function")};
        };
        std::vector<std::string> functions;
        std::string lastError;
        ASSERT_NO_FATAL_FAILURE(
            ExpectRawWriteRefused(w.node, w.value, &lastError, [&] { functions = lineFunctions(); }));
        EXPECT_EQ(lastError.rfind(w.refusal, 0), 0u) << lastError;
        EXPECT_EQ(lineFunctions(), functions);
    }
    // The line stays the trigger's input, and the description says so.
    int64_t outputAvailable = -1;
    E2E_ASSERT_FEATURE(e.GetInteger("LineOutput_Avail_Calc", outputAvailable));
    EXPECT_EQ(outputAvailable, 0);
    std::string mode;
    E2E_ASSERT_FEATURE(e.GetEnumeration("LineMode", mode));
    EXPECT_EQ(mode, "Input");
}

// The message channel starts and stops (GCRegisterEvent and GCUnregisterEvent of the remote
// device event, which run under the device's lock) at once while a feature read waits for a
// reply the sensor lost: AcquisitionLineRate's read, which holds the sensor layer's lock for its
// whole run. Catches an event registration in line behind the read, with the device's lock
// held all the while.
TEST_F(AcceptanceFeatures, TheMessageChannelStartsAndStopsWhileAFeatureReadWaitsForTheSensor)
{
    PovixSim::SensorSimulator &sim = *lab.Sim(0);
    // A write ends the start-up, whose reads take the descriptor it fetched: each read after it
    // asks the sensor.
    E2E_ASSERT_FEATURE(remote->Engine().SetFloat("AcquisitionLineRate", 500));
    // Half the read's wait: a call in line behind it waits about all of it.
    constexpr int64_t kAtOnceMs = 500;
    // A round counts once both calls were made while the read waited; a machine that held this
    // thread up for the whole wait makes another.
    bool conclusive = false;
    for (int round = 0; round < 3 && !conclusive && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const size_t from = sim.CommandCount();
        sim.LoseNextReply();
        std::atomic<bool> readReturned{false};
        std::thread reader([&] {
            // An engine of its own, so the rate is read through the port, never from a cache.
            std::unique_ptr<Features> features = RemoteFeatures(device);
            double rate = 0;
            if (features != nullptr)
                (void)features->Engine().GetFloat("AcquisitionLineRate", rate);
            readReturned = true;
        });
        const bool asked = sim.WaitForCommand("get_xmldescriptorexpert\r", 10000, from) >= 0;
        EVENT_HANDLE event = nullptr;
        auto start = std::chrono::steady_clock::now();
        const GC_ERROR registered = asked ? gentl->G().GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &event) : 0;
        const int64_t registerMs = MsSince(start);
        start = std::chrono::steady_clock::now();
        const GC_ERROR unregistered = asked ? gentl->G().GCUnregisterEvent(device, EVENT_REMOTE_DEVICE) : 0;
        const int64_t unregisterMs = MsSince(start);
        conclusive = asked && !readReturned;
        reader.join();
        ASSERT_TRUE(asked) << "the line rate's read asked the sensor nothing";
        E2E_EXPECT_OK(registered);
        E2E_EXPECT_OK(unregistered);
        EXPECT_LT(registerMs, kAtOnceMs) << "ms GCRegisterEvent took";
        EXPECT_LT(unregisterMs, kAtOnceMs) << "ms GCUnregisterEvent took";
    }
    EXPECT_TRUE(conclusive) << "the read never outlasted the calls beside it";
}

} // namespace
} // namespace PovixE2e
