// The trigger model on a scripted sensor: the commands every TriggerMode write sends (one
// table row per case of the trigger command table, in its order), the trigger read-back from
// the sensor, software trigger and acquisition stop.

#include <functional>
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

Texts ClearProfileEnable()
{
    return {"SetEA1FunctionProfileEnable=0\r", "SetEA2FunctionProfileEnable=0\r", "SetEA3FunctionProfileEnable=0\r",
            "SetEA4FunctionProfileEnable=0\r"};
}

// Takes the other input roles off one line before it gets a new one. ClearInput(3) gives
// SetEA3FunctionLaserOff=0, SetEA3FunctionProfileEnable=0 and SetEA3FunctionResetCounter=0, in
// that order, each ending in a carriage return.
Texts ClearInput(int n)
{
    const std::string p = "SetEA" + std::to_string(n);
    return {p + "FunctionLaserOff=0\r", p + "FunctionProfileEnable=0\r", p + "FunctionResetCounter=0\r"};
}

// Seven writes: the three of ClearInput, then one profile enable for each line. The chosen line's
// own enable is therefore written twice, first 0 and then 1, and both writes must appear in the
// log.
Texts ProfileEnableOn(int line)
{
    Texts t = ClearInput(line);
    for (int n = 1; n <= 4; ++n)
        t.push_back("SetEA" + std::to_string(n) + "FunctionProfileEnable=" + (n == line ? "1" : "0") + "\r");
    return t;
}

// Joins the parts in the order given, so a row can mix helper results with literal lists. The
// FrameStart On row for Line2 comes to 4 + 7 + 1 = 12 commands.
Texts Cat(std::initializer_list<Texts> parts)
{
    Texts all;
    for (const Texts &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// One switch of a trigger's mode: the state before it, the selector and mode written, and then the
// commands sent and the source and mode the configuration holds afterwards.
struct TriggerRow
{
    const char *name;
    // Runs on a fresh device before the selector is set. The log is not cleared after it, so a
    // setup that sent a command itself would make the row's expected writes fail.
    std::function<void(Device &)> setup;
    int32_t selector;
    bool mode;
    Texts writes;
    // Differs from the source given in setup when the requested line was taken: LineStart and
    // FrameStart then fall back to Software, while AcquisitionActive moves to a free line.
    int32_t sourceAfter;
    // Not simply the mode written: switching AcquisitionActive on leaves it off when no line is
    // free.
    bool modeAfter;
};

// The trigger command table, row by row, with the variants that matter.
std::vector<TriggerRow> TriggerRows()
{
    // The value sent for the line trigger follows the LineStart source: 1 for a line, 2 for either
    // encoder, 3 for Software and 0 when LineStart is off. It goes out as SetTriggerSource while
    // FrameStart is off and as SetTriggerAmountProfilesY while FrameStart is on.
    return {
        {"LineStart On, Line3 not in use; line 2 was the trigger input",
         [](Device &d) {
             d.LineFunction(2, 1);
             d.Config().triggers[TriggerLineStart].source = 3;
         },
         TriggerLineStart, true,
         Cat({{"SetTriggerSource=1\r"}, ClearInput(3), {"SetEA2Function=3\r", "SetEA3Function=1\r"}}), 3, true},
        {"LineStart On, Line3 that already has function 1",
         [](Device &d) {
             // The function already fits, so no function write is expected, but the line's other
             // input roles are still cleared.
             d.LineFunction(3, 1);
             d.Config().triggers[TriggerLineStart].source = 3;
         },
         TriggerLineStart, true, Cat({{"SetTriggerSource=1\r"}, ClearInput(3)}), 3, true},
        {"LineStart On, Line2 in use as an output",
         [](Device &d) {
             d.LineFunction(2, 4);
             d.Config().triggers[TriggerLineStart].source = 2;
         },
         TriggerLineStart, true, {"SetTriggerSource=3\r"}, TriggerSourceSoftware, true},
        {"LineStart On, Line3 in use as the encoder reset input",
         [](Device &d) {
             d.Config().encoderResetLine = 3;
             d.Config().triggers[TriggerLineStart].source = 3;
         },
         TriggerLineStart, true, {"SetTriggerSource=3\r"}, TriggerSourceSoftware, true},
        {"LineStart On, Line4 the AcquisitionActive source",
         [](Device &d) {
             d.Config().triggers[TriggerAcquisitionActive] = TriggerSettings{true, 4};
             d.Config().triggers[TriggerLineStart].source = 4;
         },
         TriggerLineStart, true, {"SetTriggerSource=3\r"}, TriggerSourceSoftware, true},
        {"LineStart On, Encoder1",
         [](Device &d) { d.Config().triggers[TriggerLineStart].source = TriggerSourceEncoder1; }, TriggerLineStart,
         true, {"SetTriggerSource=2\r", "SetEA1Function=5\r", "SetEA2Function=5\r"}, TriggerSourceEncoder1, true},
        {"LineStart On, Encoder2 with both encoder lines",
         [](Device &d) {
             d.LineFunction(1, 5);
             d.LineFunction(2, 5);
             d.Config().triggers[TriggerLineStart].source = TriggerSourceEncoder2;
         },
         TriggerLineStart, true, {"SetTriggerSource=2\r", "SetEA1Function=3\r", "SetEA2Function=3\r"},
         TriggerSourceEncoder2, true},
        {"LineStart On, Encoder2 with line 2 only",
         [](Device &d) {
             d.LineFunction(2, 5);
             d.Config().triggers[TriggerLineStart].source = TriggerSourceEncoder2;
         },
         TriggerLineStart, true, {"SetTriggerSource=2\r", "SetEA2Function=3\r"}, TriggerSourceEncoder2, true},
        {"LineStart On, Software", [](Device &) {}, TriggerLineStart, true, {"SetTriggerSource=3\r"},
         TriggerSourceSoftware, true},
        {"LineStart On, Line3 while FrameStart is on",
         [](Device &d) {
             // With FrameStart on, the line trigger's value 1 goes out under the other name. The
             // steps for the line itself stay the same as with FrameStart off.
             d.Config().triggers[TriggerFrameStart] = TriggerSettings{true, 7};
             d.Config().triggers[TriggerLineStart].source = 3;
         },
         TriggerLineStart, true, Cat({{"SetTriggerAmountProfilesY=1\r"}, ClearInput(3), {"SetEA3Function=1\r"}}), 3,
         true},
        {"LineStart Off",
         [](Device &d) { d.Config().triggers[TriggerLineStart] = TriggerSettings{true, 3}; }, TriggerLineStart,
         false, {"SetTriggerSource=0\r"}, 3, false},
        {"FrameStart On, Line2 not in use, LineStart off",
         [](Device &d) { d.Config().triggers[TriggerFrameStart].source = 2; }, TriggerFrameStart, true,
         Cat({ClearProfileEnable(), ProfileEnableOn(2), {"SetTriggerAmountProfilesY=0\r"}}), 2, true},
        {"FrameStart On, Line3 not in use, LineStart on Software",
         [](Device &d) {
             // LineStart on Software is what turns the last command's value into 3; the row
             // before, with LineStart off, sends 0.
             d.Config().triggers[TriggerLineStart] = TriggerSettings{true, 7};
             d.Config().triggers[TriggerFrameStart].source = 3;
         },
         TriggerFrameStart, true, Cat({ClearProfileEnable(), ProfileEnableOn(3), {"SetTriggerAmountProfilesY=3\r"}}),
         3, true},
        {"FrameStart On, Line4 in use as an output",
         [](Device &d) {
             // An output cannot start frames, so the enables are cleared and none is set again.
             // FrameStart still goes on, with Software as its source.
             d.LineFunction(4, 2);
             d.Config().triggers[TriggerFrameStart].source = 4;
         },
         TriggerFrameStart, true, Cat({ClearProfileEnable(), {"SetTriggerAmountProfilesY=0\r"}}),
         TriggerSourceSoftware, true},
        {"FrameStart On, Line1 the LineStart source",
         [](Device &d) {
             d.LineFunction(1, 1);
             d.Config().triggers[TriggerLineStart] = TriggerSettings{true, 1};
             d.Config().triggers[TriggerFrameStart].source = 1;
         },
         TriggerFrameStart, true,
         Cat({ClearProfileEnable(), {"SetTriggerAmountProfilesY=1\r"}, ClearInput(1)}), TriggerSourceSoftware, true},
        {"FrameStart On, Software, LineStart on Encoder1",
         [](Device &d) { d.Config().triggers[TriggerLineStart] = TriggerSettings{true, 5}; }, TriggerFrameStart,
         true,
         Cat({ClearProfileEnable(),
              {"SetTriggerAmountProfilesY=2\r", "SetEA1Function=5\r", "SetEA2Function=5\r"}}),
         TriggerSourceSoftware, true},
        {"FrameStart Off, LineStart on Line2",
         [](Device &d) {
             d.Config().triggers[TriggerFrameStart] = TriggerSettings{true, 3};
             d.Config().triggers[TriggerLineStart] = TriggerSettings{true, 2};
         },
         TriggerFrameStart, false,
         Cat({{"SetTriggerSource=1\r"}, ClearInput(2), {"SetEA2Function=1\r"}, ClearProfileEnable()}), 3, false},
        {"FrameStart Off, LineStart off",
         [](Device &d) { d.Config().triggers[TriggerFrameStart] = TriggerSettings{true, 7}; }, TriggerFrameStart,
         false, Cat({{"SetTriggerSource=0\r"}, ClearProfileEnable()}), 7, false},
        {"AcquisitionActive On, Line3 an input",
         [](Device &d) { d.Config().triggers[TriggerAcquisitionActive].source = 3; }, TriggerAcquisitionActive,
         true, ProfileEnableOn(3), 3, true},
        {"AcquisitionActive On, Line1 in use: the first free line",
         [](Device &d) {
             d.Config().encoderResetLine = 1;
             d.Config().triggers[TriggerAcquisitionActive].source = 1;
         },
         TriggerAcquisitionActive, true, ProfileEnableOn(2), 2, true},
        {"AcquisitionActive On, every line in use",
         [](Device &d) {
             // Each line is taken in a different way: outputs on 1 and 2, the encoder reset on 3
             // and the LineStart source on 4. With nothing to move to, no command is sent, the
             // mode stays off and the source stays 4.
             d.LineFunction(1, 4);
             d.LineFunction(2, 2);
             d.Config().encoderResetLine = 3;
             d.Config().triggers[TriggerLineStart] = TriggerSettings{true, 4};
             d.Config().triggers[TriggerAcquisitionActive].source = 4;
         },
         TriggerAcquisitionActive, true, {}, 4, false},
        {"AcquisitionActive Off, Line3",
         [](Device &d) { d.Config().triggers[TriggerAcquisitionActive] = TriggerSettings{true, 3}; },
         TriggerAcquisitionActive, false, {"SetEA3FunctionProfileEnable=0\r"}, 3, false},
    };
}

} // namespace

TEST(TriggerModel, TriggerModeWritesSendTheTableCommandsInOrder)
{
    for (const TriggerRow &row : TriggerRows()) {
        SCOPED_TRACE(row.name);
        Device d;
        row.setup(d);
        // The mode write takes no trigger argument and acts on the selected one, so the selector
        // has to be set first.
        ASSERT_EQ(d.Config().SetTriggerSelector(row.selector), GC_ERR_SUCCESS);
        d.control->WriteTriggerMode(row.mode);
        // Compares the complete log, so an extra, missing or reordered command fails the row.
        EXPECT_EQ(d.sdk.WriteTexts(), row.writes);
        EXPECT_EQ(d.Config().triggers[row.selector].source, row.sourceAfter);
        EXPECT_EQ(d.Config().triggers[row.selector].mode, row.modeAfter);
    }
}

TEST(TriggerModel, SourceWrittenWhileOffIsKeptForTheModeSwitch)
{
    Device d;
    // No selector is set here: the write lands on LineStart, which a new device has selected.
    d.control->WriteTriggerSource(4);
    EXPECT_TRUE(d.sdk.WriteTexts().empty());
    EXPECT_EQ(d.Config().triggers[TriggerLineStart].source, 4);
    d.control->WriteTriggerMode(true);
    EXPECT_EQ(d.sdk.WriteTexts().front(), "SetTriggerSource=1\r");
    EXPECT_EQ(d.sdk.WriteTexts().back(), "SetEA4Function=1\r");
    // While on, a source write reroutes at once.
    d.sdk.ClearLog();
    d.control->WriteTriggerSource(TriggerSourceSoftware);
    EXPECT_EQ(d.sdk.WriteTexts(), Texts{"SetTriggerSource=3\r"});
}

// Sources outside 1 to 7 reach the store through a raw port write: no operation may index a
// line record with them, and no line the sensor lacks is named in a command.
TEST(TriggerModel, SourcesOutsideTheirRangeNeverReachALineRecord)
{
    // 0 and 8 sit just outside the range on either side; -1 and 1000 are a negative value and one
    // far past the end.
    for (int32_t bad : {0, 8, -1, 1000}) {
        SCOPED_TRACE(bad);
        {
            Device d;
            d.Config().triggers[TriggerLineStart].source = bad;
            d.control->WriteTriggerMode(true);
            EXPECT_TRUE(d.sdk.WriteTexts().empty());
        }
        {
            Device d;
            ASSERT_EQ(d.Config().SetTriggerSelector(TriggerFrameStart), GC_ERR_SUCCESS);
            // A bad source counts as no line: the enables are cleared and none is set. The value 0
            // comes from LineStart being off, not from the bad source.
            d.Config().triggers[TriggerFrameStart].source = bad;
            d.control->WriteTriggerMode(true);
            EXPECT_EQ(d.sdk.WriteTexts(), Cat({ClearProfileEnable(), {"SetTriggerAmountProfilesY=0\r"}}));
            EXPECT_EQ(d.Config().triggers[TriggerFrameStart].source, bad);  // stored anyway
        }
        {
            Device d;
            ASSERT_EQ(d.Config().SetTriggerSelector(TriggerAcquisitionActive), GC_ERR_SUCCESS);
            d.Config().triggers[TriggerAcquisitionActive].source = bad;
            d.control->WriteTriggerMode(true);  // the first free line replaces it
            EXPECT_EQ(d.sdk.WriteTexts(), ProfileEnableOn(1));
            d.sdk.ClearLog();
            d.Config().triggers[TriggerAcquisitionActive].source = bad;
            d.control->WriteTriggerMode(false);
            EXPECT_TRUE(d.sdk.WriteTexts().empty());
        }
        {
            Device d;
            // 5 is a valid trigger source but one past the last line, so it must be refused
            // wherever a line number is expected.
            for (int32_t line : {bad, 5}) {
                // A number that is no line counts as in use, so code that looks for a free line
                // will not pick it.
                EXPECT_TRUE(d.control->IsLineInUse(line, -1));
                d.control->WriteLineFunction(line, 3);
                d.control->ClearLineFunctions(line);
                d.control->WriteLineProfileEnable(line);
                d.control->SelectTriggerInputLine(line);
                d.control->WriteLineResetCounter(line);
                d.control->SetLineResetCounter(line);
                EXPECT_FALSE(d.control->ReadLineProfileEnable(line));
                EXPECT_FALSE(d.control->ReadLineResetCounter(line));
            }
            EXPECT_TRUE(d.sdk.WriteTexts().empty());
        }
    }
}

struct ConfigRead
{
    const char *name;
    std::function<void(Device &)> setup;
    Texts reads;
    Texts writes;
    // 1 when the state is known, even if nothing had to be read; 0 when a read failed or both
    // names answered -1.
    uint32_t result;
    bool lineStartOn;
    // 7 is the source a new device starts with, so it also shows that a case left the source
    // alone.
    int32_t lineStartSource;
    bool frameStartOn;
};

// The names read are compared as strictly as the results, since a read too many costs a request
// and one too few can miss a line.
TEST(TriggerModel, TriggerConfigReadFollowsTheSensorsAnswer)
{
    const ConfigRead cases[] = {
        {"line trigger off", [](Device &d) { d.sdk.SetProperty("TriggerSource", "0"); }, {"GetTriggerSource\r"}, {}, 1,
         false, 7, false},
        {"line trigger from line 3",
         [](Device &d) {
             d.sdk.SetProperty("TriggerSource", "1");
             d.sdk.SetProperty("EA3Function", "1");
         },
         {"GetTriggerSource\r", "GetEA1Function\r", "GetEA2Function\r", "GetEA3Function\r", "GetEA4Function\r"}, {},
         1, true, 3, false},
        {"line trigger but no trigger line: turned off",
         [](Device &d) { d.sdk.SetProperty("TriggerSource", "1"); },
         {"GetTriggerSource\r", "GetEA1Function\r", "GetEA2Function\r", "GetEA3Function\r", "GetEA4Function\r"},
         {"SetTriggerSource=0\r"}, 1, false, 7, false},
        {"encoder on lines 1 and 2",
         [](Device &d) {
             // Both encoder sources answer 2. Function 5 on both lines means Encoder1, anything
             // less Encoder2. The expected reads hold no line function, so the choice rests on the
             // functions already stored.
             d.sdk.SetProperty("TriggerSource", "2");
             d.LineFunction(1, 5);
             d.LineFunction(2, 5);
         },
         {"GetTriggerSource\r"}, {}, 1, true, TriggerSourceEncoder1, false},
        {"encoder without both lines", [](Device &d) { d.sdk.SetProperty("TriggerSource", "2"); },
         {"GetTriggerSource\r"}, {}, 1, true, TriggerSourceEncoder2, false},
        {"software", [](Device &d) { d.sdk.SetProperty("TriggerSource", "3"); }, {"GetTriggerSource\r"}, {}, 1, true,
         7, false},
        {"-1: FrameStart is on and the other name is read",
         [](Device &d) {
             d.sdk.SetProperty("TriggerSource", "-1");
             d.sdk.SetProperty("TriggerAmountProfilesY", "3");
             d.sdk.SetProperty("EA2FunctionProfileEnable", "1");
         },
         {"GetTriggerSource\r", "GetTriggerAmountProfilesY\r", "GetEA1FunctionProfileEnable\r",
          "GetEA2FunctionProfileEnable\r"},
         {}, 1, true, 7, true},
        // Both names answering -1 would flip and re-read without end: one flip, then the flag
        // goes back and the read counts as failed.
        {"-1 to both names",
         [](Device &d) {
             d.sdk.SetProperty("TriggerSource", "-1");
             d.sdk.SetProperty("TriggerAmountProfilesY", "-1");
         },
         {"GetTriggerSource\r", "GetTriggerAmountProfilesY\r"}, {}, 0, false, 7, false},
        {"read failure keeps the state",
         [](Device &d) {
             // LineStart is set to a state that a new device does not have, on with source 5, so a
             // reset to the defaults would show.
             d.sdk.FailProperty("TriggerSource", OSTREK_READDATAFAILED);
             d.Config().triggers[TriggerLineStart] = TriggerSettings{true, 5};
         },
         {"GetTriggerSource\r"}, {}, 0, true, 5, false},
        {"AcquisitionActive on: nothing is read",
         [](Device &d) { d.Config().triggers[TriggerAcquisitionActive].mode = true; }, {}, {}, 1, false, 7, false},
    };
    for (const ConfigRead &t : cases) {
        SCOPED_TRACE(t.name);
        Device d;
        t.setup(d);
        // Drops whatever setup caused, so that the lists below hold only what the configuration
        // read does.
        d.sdk.ClearLog();
        EXPECT_EQ(d.control->ReadTriggerConfig(), t.result);
        EXPECT_EQ(d.sdk.ReadNames(), t.reads);
        EXPECT_EQ(d.sdk.WriteTexts(), t.writes);
        EXPECT_EQ(d.Config().triggers[TriggerLineStart].mode, t.lineStartOn);
        EXPECT_EQ(d.Config().triggers[TriggerLineStart].source, t.lineStartSource);
        EXPECT_EQ(d.Config().triggers[TriggerFrameStart].mode, t.frameStartOn);
    }
}

TEST(TriggerModel, TriggerModeAndSourceReadsRefreshAsOneCompositeRead)
{
    Device d;
    d.control->WriteFeatureInt("SetExposureTime", 1);  // start-up over: reads choose 0 or 1000
    d.sdk.SetProperty("TriggerSource", "1");
    d.sdk.SetProperty("EA2Function", "1");
    d.sdk.ClearLog();
    EXPECT_TRUE(d.control->ReadTriggerMode());
    EXPECT_EQ(d.control->ReadTriggerSource(), 2);
    EXPECT_FALSE(d.control->IsCompositeRead());
    const auto reads = d.sdk.Calls(CallKind::Read);
    // Two feature reads of five sensor reads each: the trigger source, then the four line
    // functions.
    ASSERT_EQ(reads.size(), 10u);
    // Reads 0 and 5 open a refresh and ask for fresh settings with age 0. The other four of each
    // group accept a cached value up to 1000 ms old, so one refresh fetches the settings once.
    for (size_t i = 0; i < reads.size(); ++i)
        EXPECT_EQ(reads[i].cacheAgeMs, i % 5 == 0 ? 0 : 1000) << i;
}

TEST(TriggerModel, AcquisitionActiveStateComesFromTheLines)
{
    Device d;
    d.sdk.SetProperty("EA3FunctionProfileEnable", "1");
    ASSERT_EQ(d.Config().SetTriggerSelector(TriggerAcquisitionActive), GC_ERR_SUCCESS);
    EXPECT_TRUE(d.control->ReadTriggerMode());
    EXPECT_EQ(d.Config().triggers[TriggerAcquisitionActive].source, 3);
    // With AcquisitionActive on, a LineStart read asks the sensor nothing.
    ASSERT_EQ(d.Config().SetTriggerSelector(TriggerLineStart), GC_ERR_SUCCESS);
    d.sdk.ClearLog();
    EXPECT_FALSE(d.control->ReadTriggerMode());
    EXPECT_TRUE(d.sdk.ReadNames().empty());
    // FrameStart on rules AcquisitionActive out without a read.
    d.Config().triggers[TriggerFrameStart].mode = true;
    // The log has not been cleared since the LineStart read, so the empty list below covers both
    // steps.
    ASSERT_EQ(d.Config().SetTriggerSelector(TriggerAcquisitionActive), GC_ERR_SUCCESS);
    EXPECT_FALSE(d.control->ReadAcquisitionActiveConfig());
    EXPECT_FALSE(d.Config().triggers[TriggerAcquisitionActive].mode);
    EXPECT_TRUE(d.sdk.ReadNames().empty());
    // With no plain input whose profile enable is on, it is off, its line kept; a line whose
    // read fails leaves it as it was.
    d.Config().triggers[TriggerFrameStart].mode = false;
    EXPECT_TRUE(d.control->ReadTriggerMode());
    d.sdk.FailProperty("EA2Function", OSTREK_READDATAFAILED);
    d.sdk.SetProperty("EA3Function", "1");
    EXPECT_TRUE(d.control->ReadTriggerMode());
    d.sdk.SetProperty("EA2Function", "3");
    EXPECT_FALSE(d.control->ReadTriggerMode());
    EXPECT_EQ(d.Config().triggers[TriggerAcquisitionActive].source, 3);
}

TEST(TriggerModel, SoftwareTriggerAndStopFollowTheTriggerState)
{
    {
        Device d;  // FrameStart on Software: the sensor runs only per software trigger
        d.Config().triggers[TriggerFrameStart] = TriggerSettings{true, 7};
        ASSERT_EQ(d.Config().SetTriggerSelector(TriggerFrameStart), GC_ERR_SUCCESS);
        // Sends nothing, as the expected list shows: with FrameStart on Software there is no
        // continuous run to stop.
        d.control->StopAcquisition();
        d.control->TriggerSoftware();
        d.control->TriggerSoftware();
        // The parentheses keep the preprocessor from splitting the macro's arguments at the comma
        // inside the braces.
        EXPECT_EQ(d.sdk.WriteTexts(), (Texts{"SetAcquisitionStart\r", "SetAcquisitionStart\r"}));
        EXPECT_FALSE(d.control->IsRunning());
    }
    {
        Device d;  // LineStart Software before the acquisition runs: nothing, only a warning
        d.Config().triggers[TriggerLineStart] = TriggerSettings{true, 7};
        d.control->TriggerSoftware();
        EXPECT_TRUE(d.sdk.WriteTexts().empty());
    }
    {
        Device d;  // a line source takes no software trigger
        d.Config().triggers[TriggerLineStart] = TriggerSettings{true, 2};
        d.control->TriggerSoftware();
        // The stop is sent although nothing was started here; only the software trigger before it
        // is ignored.
        d.control->StopAcquisition();
        EXPECT_EQ(d.sdk.WriteTexts(), Texts{"SetAcquisitionStop\r"});
    }
}
