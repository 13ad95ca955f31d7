// Raw port writes of values the description does not offer at that moment: an entry or a
// feature that is unavailable, or a feature that is locked, in the state the earlier writes
// made. Each is refused with -1009 before a command leaves or a stored value changes; the
// layout lock keeps its own refusal; and a condition the producer cannot know refuses nothing.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "product/device/RemoteDeviceConditions.h"
#include "product/device/RemoteDeviceRegisterDomains.h"
#include "tests/product/device/RemoteDeviceFixture.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;
using namespace GenTLCore::PovixTL::Scripted;

namespace {

using Device = RemoteDeviceOnScript;

struct Step
{
    uint32_t id;
    uint32_t value;
};

struct ClosedWrite
{
    const char *why;
    std::vector<Step> setup;  ///< writes through the port, each taken
    uint32_t id;
    double value;
    /// Settings the sensor kept from an earlier session, there before the open.
    std::vector<std::pair<const char *, const char *>> kept = {};
};

// Line 1 becomes the input of the LineStart trigger.
const std::vector<Step> kLine1Triggers = {{RegTriggerSource, TriggerSourceLine1}, {RegTriggerMode, 1}};

const ClosedWrite kClosedWrites[] = {
    {"TriggerSource Software for AcquisitionActive", {{RegTriggerSelector, TriggerAcquisitionActive}},
     RegTriggerSource, TriggerSourceSoftware},
    {"TriggerSource Encoder1 for FrameStart", {{RegTriggerSelector, TriggerFrameStart}}, RegTriggerSource,
     TriggerSourceEncoder1},
    {"LineMode Output of the LineStart trigger's input", kLine1Triggers, RegLineMode, 1},
    {"EncoderResetSource on the LineStart trigger's input", kLine1Triggers, RegEncoderResetSource, 1},
    {"EncoderSourceA on the LineStart trigger's input", kLine1Triggers, RegEncoderSourceA, 1},
    {"EncoderSourceA on the LineStart trigger's input beside encoder B",
     {{RegEncoderSourceB, 1}, {RegTriggerSource, TriggerSourceLine1}, {RegTriggerMode, 1}}, RegEncoderSourceA, 1},
    {"EncoderSourceB on the encoders' reset line", {{RegEncoderSourceA, 1}, {RegEncoderResetSource, 2}},
     RegEncoderSourceB, 1},
    {"TriggerSource Encoder1 beside the encoders' reset line", {{RegEncoderResetSource, 2}}, RegTriggerSource,
     TriggerSourceEncoder1},
    {"TriggerMode On of AcquisitionActive with every line in use",
     {{RegLineSelector, 3}, {RegLineMode, 1}, {RegEncoderResetSource, 3}, {RegEncoderSourceA, 1},
      {RegEncoderSourceB, 1}, {RegTriggerSelector, TriggerAcquisitionActive}},
     RegTriggerMode, 1},
    {"TriggerMode of FrameStart while AcquisitionActive is on",
     {{RegTriggerSelector, TriggerAcquisitionActive}, {RegTriggerMode, 1}, {RegTriggerSelector, TriggerFrameStart}},
     RegTriggerMode, 1},
    {"TriggerDelay of the Software trigger", {}, RegTriggerDelay, 10},
    {"TriggerDivider of the Software trigger", {}, RegTriggerDivider, 10},
    {"TriggerSoftware of a trigger from a line", {{RegTriggerSource, 2}}, RegTriggerSoftware, 1},
    // Settings of the line trigger, which no other trigger has.
    {"TriggerDelay of the FrameStart trigger from a line",
     {{RegTriggerSelector, TriggerFrameStart}, {RegTriggerSource, 2}}, RegTriggerDelay, 200},
    {"TriggerDivider of the AcquisitionActive trigger from a line",
     {{RegTriggerSelector, TriggerAcquisitionActive}, {RegTriggerSource, 3}}, RegTriggerDivider, 3},
    {"LineInverter of an output", {{RegLineMode, 1}}, RegLineInverter, 1},
    {"InputLoad of an output", {{RegLineMode, 1}}, RegInputLoad, 1},
    {"LineSource of an input", {}, RegLineSource, 0},
    {"OutputFunction of an input", {}, RegOutputFunction, 1},
    {"UserOutputValue of a line the timer drives", {{RegLineMode, 1}, {RegLineSource, 1}}, RegUserOutputValue, 1},
    {"Width in the profile region", {{RegRegionSelector, 1}}, RegWidth, 1024},
    {"OffsetX in the profile region", {{RegRegionSelector, 1}}, RegOffsetX, 0},
    {"OffsetY in the profile region", {{RegRegionSelector, 1}}, RegOffsetY, 0},
    {"ComponentEnable in Region0", {}, RegComponentEnable, 0},
    {"ComponentSelector Range in Region0", {}, RegComponentSelector, 1},
    {"Scan3dCoordinateSource of coordinate A", {{RegScan3dCoordinateSelector, 0}}, RegScan3dCoordinateSource, 0},
    // Coordinate C's scale of the float format is fixed at 1, its only value within the limits.
    {"Scan3dCoordinateScale of coordinate C", {{RegScan3dCoordinateSelector, 2}}, RegScan3dCoordinateScale, 1.0},
    {"EncoderSourceB of the TTL encoder", {{RegEncoderSelector, 1}}, RegEncoderSourceB, 1},
    // The roles the sensor kept hold before any read of the features that show them.
    {"EncoderSourceB on the encoders' reset line the sensor kept", {}, RegEncoderSourceB, 1,
     {{"EA2FunctionResetCounter", "1"}}},
    {"LineMode Output of the encoders' reset line the sensor kept", {{RegLineSelector, 2}}, RegLineMode, 1,
     {{"EA3FunctionResetCounter", "1"}}},
    {"TriggerSource on AcquisitionActive's line the sensor kept", {}, RegTriggerSource, 3,
     {{"EA3FunctionProfileEnable", "1"}}},
};

GC_ERROR Write(Device &d, uint32_t id, double value)
{
    return Device::Reg(id).type == RegTypeFloat32 ? d.WriteFloat(id, float(value)) : d.WriteWord(id, uint32_t(value));
}

// The register as its read answers it (a write-only register reads nothing).
std::optional<double> ReadBack(Device &d, uint32_t id)
{
    if (Device::Reg(id).access == RegAccessWO)
        return std::nullopt;
    if (Device::Reg(id).type == RegTypeFloat32) {
        float f = 0;
        EXPECT_EQ(d.ReadFloat(id, f), GC_ERR_SUCCESS);
        return f;
    }
    uint32_t w = 0;
    EXPECT_EQ(d.ReadWord(id, w), GC_ERR_SUCCESS);
    return w;
}

} // namespace

// Each value is one of the register's entries or within its limits, yet the state the setup
// made closes it: -1009 with a text that opens with the feature, no command, nothing stored,
// and the register reads what it read before.
TEST(RemoteDeviceWriteConditions, ValuesTheDescriptionDoesNotOfferNowAreRefusedBeforeAnythingMoves)
{
    for (const ClosedWrite &w : kClosedWrites) {
        SCOPED_TRACE(w.why);
        Device d("Zeph2-100", "678", [&w](ScriptedSdk &sdk) {
            for (const auto &setting : w.kept)
                sdk.SetProperty(setting.first, setting.second);
        });
        for (const Step &s : w.setup)
            ASSERT_EQ(d.WriteWord(s.id, s.value), GC_ERR_SUCCESS) << Device::LastError().text;
        // A line's mode reaches the store with the next read of the lines, as a consumer's
        // next read of LineMode makes it: read it, so the store is what the sensor holds.
        uint32_t mode = 0;
        ASSERT_EQ(d.ReadWord(RegLineMode, mode), GC_ERR_SUCCESS);
        const std::optional<double> before = ReadBack(d, w.id);
        const std::vector<double> store = StoreFingerprint(*d.config);
        d.sdk.ClearLog();
        EXPECT_EQ(Write(d, w.id, w.value), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(Device::LastError().code, GC_ERR_INVALID_PARAMETER);
        const char *feature = FindRegisterDomain(w.id)->features.front().name;
        EXPECT_EQ(Device::LastError().text.rfind(std::string(feature) + ": ", 0), 0u) << Device::LastError().text;
        EXPECT_TRUE(d.sdk.WriteTexts().empty()) << d.sdk.WriteTexts()[0];
        EXPECT_EQ(StoreFingerprint(*d.config), store);
        EXPECT_EQ(ReadBack(d, w.id), before);
    }
}

// A line made an output is in use at once, for every line: its entry of TriggerSource reads
// unavailable at the first read as at the next, and a raw write of it is refused before the
// output becomes the trigger input. The line's mode is not left to the next LineMode read.
TEST(RemoteDeviceWriteConditions, AnOutputLineIsNeverOfferedNorTakenAsTheTriggerInput)
{
    for (uint32_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE("Line" + std::to_string(n));
        const std::string function = "EA" + std::to_string(n) + "Function";
        const uint32_t availability = RegLine1TriggerSourceAvailable + n - 1;
        {
            Device d;
            ASSERT_EQ(d.WriteWord(RegLineSelector, n - 1), GC_ERR_SUCCESS);
            ASSERT_EQ(d.WriteWord(RegLineMode, 1), GC_ERR_SUCCESS);
            for (int read = 1; read <= 2; ++read) {
                uint32_t available = 1;
                ASSERT_EQ(d.ReadWord(availability, available), GC_ERR_SUCCESS);
                EXPECT_EQ(available, 0u) << "read " << read;
            }
        }
        Device d;
        for (const Step &s : std::vector<Step>{{RegLineSelector, n - 1},
                                               {RegLineMode, 1},
                                               {RegTriggerSelector, TriggerLineStart},
                                               {RegTriggerMode, 1}})
            ASSERT_EQ(d.WriteWord(s.id, s.value), GC_ERR_SUCCESS) << Device::LastError().text;
        const std::string output = d.sdk.Property(function);
        d.sdk.ClearLog();
        EXPECT_EQ(d.WriteWord(RegTriggerSource, n), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(Device::LastError().text, "TriggerSource: Line" + std::to_string(n) +
                                                " is not available now (Line" + std::to_string(n) +
                                                "_TriggerSource_Avail_Calc)");
        EXPECT_TRUE(d.sdk.WriteTexts().empty()) << d.sdk.WriteTexts()[0];
        EXPECT_EQ(d.sdk.Property(function), output);
    }
}

// The check of a write reads the registers its conditions name, and such a read never sends a
// command: TriggerSoftware, refused because LineStart's source is a line, leaves the sensor's
// line trigger as it is, although the sensor has lost its trigger input line (line 1 made a
// plain input behind the device) and a read of TriggerSource by a consumer would switch it off.
TEST(RemoteDeviceWriteConditions, TheReadsOfARefusedWriteSendNothing)
{
    Device d;
    for (const Step &s : std::vector<Step>{{RegTriggerSource, TriggerSourceLine1}, {RegTriggerMode, 1}})
        ASSERT_EQ(d.WriteWord(s.id, s.value), GC_ERR_SUCCESS) << Device::LastError().text;
    d.sdk.SetProperty("EA1Function", "3");
    d.sdk.ClearLog();
    EXPECT_EQ(d.WriteWord(RegTriggerSoftware, 1), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Device::LastError().text.rfind("TriggerSoftware: not available now", 0), 0u) << Device::LastError().text;
    EXPECT_TRUE(d.sdk.WriteTexts().empty()) << d.sdk.WriteTexts()[0];
    EXPECT_EQ(d.sdk.Property("TriggerSource"), "1");
}

// A layout write the description locks as well keeps the refusal it always had while the
// acquisition runs, and the description's refusal once it has stopped.
TEST(RemoteDeviceWriteConditions, TheLayoutLockKeepsItsRefusalWhereTheDescriptionLocksToo)
{
    const struct
    {
        const char *feature;
        uint32_t region;
        uint32_t id;
        uint32_t value;
    } writes[] = {
        {"Width", 1, RegWidth, 1024},
        {"ComponentEnable", 0, RegComponentEnable, 0},
    };
    for (const auto &w : writes) {
        SCOPED_TRACE(w.feature);
        Device d;
        ASSERT_EQ(d.WriteWord(RegRegionSelector, w.region), GC_ERR_SUCCESS);
        ASSERT_EQ(d.WriteWord(RegAcquisitionStart, 1), GC_ERR_SUCCESS);
        d.sdk.ClearLog();
        EXPECT_EQ(d.WriteWord(w.id, w.value), GC_ERR_ACCESS_DENIED);
        EXPECT_EQ(Device::LastError().text,
                  std::string(w.feature) + ": the frame layout cannot change while the acquisition runs");
        ASSERT_EQ(d.WriteWord(RegAcquisitionStop, 1), GC_ERR_SUCCESS);
        EXPECT_EQ(d.WriteWord(w.id, w.value), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(Device::LastError().text.rfind(std::string(w.feature) + ": locked now", 0), 0u)
            << Device::LastError().text;
    }
}

// The producer never sees the consumer's TLParamsLocked, and a register the sensor does not
// answer is unknown: the conditions that turn on them refuse nothing. LineInverter, whose
// availability reads the line's function, goes to the sensor when that read fails; the
// locks that only TLParamsLocked imposes (Height, TriggerSource, AcquisitionStart's) refuse
// nothing either.
TEST(RemoteDeviceWriteConditions, ConditionsTheProducerCannotKnowRefuseNothing)
{
    {
        Device d;
        d.sdk.FailProperty("EA1Function", OSTREK_READDATAFAILED);
        EXPECT_EQ(d.WriteWord(RegLineInverter, 1), GC_ERR_SUCCESS) << Device::LastError().text;
        EXPECT_EQ(d.sdk.WriteTexts(), std::vector<std::string>{"SetEA1InputFunction=0\r"});
    }
    Device d;
    EXPECT_EQ(d.WriteWord(RegHeight, 512), GC_ERR_SUCCESS) << Device::LastError().text;
    EXPECT_EQ(d.WriteWord(RegTriggerSource, 3), GC_ERR_SUCCESS) << Device::LastError().text;
    EXPECT_EQ(d.WriteWord(RegAcquisitionStart, 1), GC_ERR_SUCCESS) << Device::LastError().text;
}

namespace {

// Registers by id, some of whose reads fail.
struct Registers
{
    std::map<uint32_t, int64_t> values;
    std::set<uint32_t> failing;

    RegisterReading Reading()
    {
        return [this](uint32_t id, int64_t &value) {
            if (failing.count(id) != 0)
                return false;
            value = values[id];
            return true;
        };
    }
};

struct Evaluation
{
    const char *why;
    const char *node;
    std::map<uint32_t, int64_t> values;
    std::set<uint32_t> failing;
    std::optional<int64_t> expected;
};

const Evaluation kEvaluations[] = {
    {"profile region: Width locked, whatever TLParamsLocked holds", "Width_LockCalc", {{RegRegionSelector, 1}}, {}, 1},
    {"Region0: Width's lock is TLParamsLocked's", "Width_LockCalc", {{RegRegionSelector, 0}}, {}, std::nullopt},
    {"Region0: ComponentEnable locked", "ComponentEnable_LockCalc", {{RegRegionSelector, 0}}, {}, 1},
    {"Mono10 in the profiles' intensity", "Mono10Formats_AvailCalc",
     {{RegRegionSelector, 1}, {RegComponentSelector, 0}}, {}, 1},
    {"Mono10 in Region0", "Mono10Formats_AvailCalc", {{RegRegionSelector, 0}, {RegComponentSelector, 0}}, {}, 0},
    {"a trigger source nobody can read", "TriggerSource_NotSoftware", {}, {RegTriggerSource}, std::nullopt},
    {"an input line: no user value, whatever drives it", "UserOutputValue_Avail_Cal", {{RegLineMode, 0}},
     {RegLineSource}, 0},
    {"an output line whose source nobody can read", "UserOutputValue_Avail_Cal", {{RegLineMode, 1}},
     {RegLineSource}, std::nullopt},
    {"a register used as a condition", "LineMode_Val", {{RegLineMode, 1}}, {}, 1},
    {"AcquisitionStart's lock is TLParamsLocked's", "TLParamsNotLocked", {}, {}, std::nullopt},
    {"TriggerSoftware with a line as source", "TriggerSoftware_Avail_Cal", {{RegTriggerSource, 2}}, {}, 0},
    {"TriggerSoftware of FrameStart on Software, off", "TriggerSoftware_Avail_Cal",
     {{RegTriggerSource, 7}, {RegTriggerSelector, 1}, {RegTriggerMode, 0}}, {}, 0},
    {"TriggerSoftware of FrameStart on Software, on", "TriggerSoftware_Avail_Cal",
     {{RegTriggerSource, 7}, {RegTriggerSelector, 1}, {RegTriggerMode, 1}}, {}, 1},
    {"TriggerSoftware of LineStart on Software, off", "TriggerSoftware_Avail_Cal",
     {{RegTriggerSource, 7}, {RegTriggerSelector, 0}, {RegTriggerMode, 0}}, {}, 0},
    {"TriggerSoftware of LineStart on Software, on", "TriggerSoftware_Avail_Cal",
     {{RegTriggerSource, 7}, {RegTriggerSelector, 0}, {RegTriggerMode, 1}}, {}, 1},
    {"TriggerSoftware of a trigger that is off: its selector is not read", "TriggerSoftware_Avail_Cal",
     {{RegTriggerSource, 7}, {RegTriggerMode, 0}}, {RegTriggerSelector}, 0},
    {"a node of no table", "NoSuchNode_Calc", {}, {}, std::nullopt},
};

} // namespace

// The three-valued evaluation: an unknown input leaves a node unknown unless the known ones
// decide it, and inputs are read only as far as the result needs them.
TEST(RemoteDeviceWriteConditions, UnknownInputsLeaveANodeOpenUnlessTheKnownOnesDecideIt)
{
    for (const Evaluation &e : kEvaluations) {
        SCOPED_TRACE(e.why);
        Registers r{e.values, e.failing};
        EXPECT_EQ(EvaluateCondition(e.node, r.Reading()), e.expected);
    }
    // A known false side of "&&" leaves the other unread: a line driven by the timer needs
    // no read of its mode (which asks the sensor).
    std::vector<uint32_t> read;
    const RegisterReading recording = [&read](uint32_t id, int64_t &value) {
        read.push_back(id);
        value = id == RegLineSource ? 1 : 0;
        return true;
    };
    EXPECT_EQ(EvaluateCondition("UserOutputValue_Avail_Cal", recording), 0);
    EXPECT_EQ(read, std::vector<uint32_t>{RegLineSource});
}

namespace {

struct FormulaCase
{
    const char *formula;
    std::map<std::string, std::optional<int64_t>> variables;  ///< empty value: unknown
    std::optional<int64_t> expected;
};

// Brackets and names pass an unknown value on as they pass a known one, and "||" and "&&"
// still decide on their known side.
const FormulaCase kFormulaCases[] = {
    {"(A)=2", {{"A", std::nullopt}}, std::nullopt},
    {"(A)", {{"A", std::nullopt}}, std::nullopt},
    {"(A) || (B)", {{"A", std::nullopt}, {"B", 5}}, 1},
    {"((A)) && B", {{"A", std::nullopt}, {"B", 0}}, 0},
    {"(A || B) = 1", {{"A", std::nullopt}, {"B", 2}}, 1},
    {"(A && B) = 0", {{"A", 0}, {"B", std::nullopt}}, 1},
    {"A = (B)", {{"A", 3}, {"B", std::nullopt}}, std::nullopt},
};

} // namespace

TEST(RemoteDeviceWriteConditions, BracketsAndNamesKeepAnUnknownValueUnknown)
{
    for (const FormulaCase &f : kFormulaCases) {
        SCOPED_TRACE(f.formula);
        const FormulaVariables variables = [&f](const std::string &name, std::optional<int64_t> *value) {
            const auto it = f.variables.find(name);
            if (it == f.variables.end())
                return false;
            if (value != nullptr)
                *value = it->second;
            return true;
        };
        std::string unreadable;
        EXPECT_EQ(EvaluateFormula(f.formula, variables, &unreadable), f.expected);
        EXPECT_EQ(unreadable, "");
    }
}
