// IO lines and encoder on a scripted sensor: function codes into line modes and sources,
// the commands of line-mode, line-property and encoder writes, encoder reset routing and the
// availability of lines for each role.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/LastError.h"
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

// Each test, and each case in a table, builds its own Device, so scripted answers, logged commands
// and configuration changes do not carry over.
struct Device : ScriptedControl
{
    // Tests name lines from 1 while the selector counts from 0: Select(4) sets selector 3, the
    // same index as the record lines[3]. A failed ASSERT_EQ returns from Select alone, so the
    // calling test runs on with the earlier selection.
    void Select(int32_t line) { ASSERT_EQ(config->SetLineSelector(line - 1), GC_ERR_SUCCESS); }
};

} // namespace

TEST(IoLines, FunctionCodesGiveLineModesAndSources)
{
    Device d;
    // Codes 2 and 4 are outputs, with source 1 and source 0; codes 3 and 1 are inputs.
    const char *codes[] = {"2", "4", "3", "1"};
    for (int n = 1; n <= 4; ++n)
        d.sdk.SetProperty("EA" + std::to_string(n) + "Function", codes[n - 1]);
    d.Config().lines[2].source = 1;  // an input keeps its stored source
    // The returned 0 is a status, not a mode. No line is selected first, because one call
    // refreshes the mode, source and function code of all four lines.
    EXPECT_EQ(d.control->ReadLineMode(), 0);
    const int32_t modes[] = {1, 1, 0, 0};
    // The third value is the source stored above, not something derived from code 3: reading an
    // input must leave that field alone.
    const int32_t sources[] = {1, 0, 1, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.Config().lines[i].mode, modes[i]) << i;
        EXPECT_EQ(d.Config().lines[i].source, sources[i]) << i;
        EXPECT_EQ(d.Config().lineFunctions[i], std::stoi(codes[i])) << i;
    }
    EXPECT_FALSE(d.control->IsCompositeRead());
}

TEST(IoLines, FailedFunctionReadStopsAtThatLine)
{
    Device d;
    d.sdk.SetProperty("EA1Function", "4");
    d.sdk.SetProperty("EA2Function", "2");
    d.sdk.FailProperty("EA3Function", OSTREK_READDATAFAILED);
    // An output code on the line after the failing one makes an overrun visible: had the read gone
    // on, lineFunctions[3] would be 4 and the mode 1.
    d.sdk.SetProperty("EA4Function", "4");
    EXPECT_EQ(d.control->ReadLineSource(), OSTREK_READDATAFAILED);
    // The failed read counts too: EA1, EA2 and EA3 were asked for, EA4 was not.
    EXPECT_EQ(d.sdk.ReadNames().size(), 3u);
    // Lines read before the failure keep their new codes; nothing is rolled back.
    EXPECT_EQ(d.Config().lineFunctions[0], 4);
    EXPECT_EQ(d.Config().lineFunctions[1], 2);
    EXPECT_EQ(d.Config().lineFunctions[2], 3);  // as the start-up left them
    EXPECT_EQ(d.Config().lineFunctions[3], 3);
    EXPECT_EQ(d.Config().lines[3].mode, 0);
}

TEST(IoLines, LineModeWritesSendTheFunctionOfTheRole)
{
    // The setup changes the configuration before the line is selected and the mode written. An
    // empty writes list means that the sensor must receive nothing.
    struct Case
    {
        const char *why;
        int32_t line;
        int32_t mode;
        std::function<void(Device &)> setup;
        Texts writes;
    };
    // For an input the code depends on the line's role: 1 when LineStart is on and uses this line,
    // 3 for a plain input or FrameStart's line, and no command for an encoder input, which would
    // otherwise lose its function. For an output the stored source decides: 0 gives 4, 1 gives 2,
    // and a source with no code sends nothing.
    const Case cases[] = {
        {"Input on the LineStart trigger's input", 2, 0,
         [](Device &d) { d.Config().triggers[TriggerLineStart] = {true, 2}; }, {"SetEA2Function=1\r"}},
        // A stored source gives no role: the trigger routes its line when it is switched on.
        {"Input on the LineStart source, trigger off", 2, 0,
         [](Device &d) { d.Config().triggers[TriggerLineStart].source = 2; }, {"SetEA2Function=3\r"}},
        {"Input on the FrameStart source, trigger off", 3, 0,
         [](Device &d) { d.Config().triggers[TriggerFrameStart].source = 3; }, {"SetEA3Function=3\r"}},
        {"Input on FrameStart's line", 3, 0, [](Device &d) { d.Config().triggers[TriggerFrameStart] = {true, 3}; },
         {"SetEA3Function=3\r"}},
        {"Input on an encoder input", 1, 0, [](Device &d) { d.Config().lineFunctions[0] = kLineFunctionEncoder; },
         {}},
        {"Input on another line", 4, 0, [](Device &) {}, {"SetEA4Function=3\r"}},
        {"Output, UserOutput", 1, 1, [](Device &d) { d.Config().lines[0].source = 0; }, {"SetEA1Function=4\r"}},
        {"Output, Timer1Active", 1, 1, [](Device &d) { d.Config().lines[0].source = 1; }, {"SetEA1Function=2\r"}},
        {"Output, unknown source", 1, 1, [](Device &d) { d.Config().lines[0].source = 9; }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Device d;
        c.setup(d);
        d.Select(c.line);
        // Taken before the write, this stays the expected code in the cases that send nothing.
        int32_t code = d.Config().lineFunctions[c.line - 1];
        d.control->WriteLineMode(c.mode);
        EXPECT_EQ(d.sdk.WriteTexts(), c.writes);
        // The function the sensor took is recorded at once, with the mode it gives.
        if (!c.writes.empty()) {
            // A command ends in its one-digit code and a carriage return, so the code is the last
            // character but one: "SetEA2Function=1\r" gives '1', hence 1.
            const std::string sent = c.writes[0];
            code = sent[sent.size() - 2] - '0';
        }
        EXPECT_EQ(d.Config().lineFunctions[c.line - 1], code);
        // The recorded mode follows the function code, not the requested mode. With the unknown
        // source, mode 1 is requested, but no function is sent, so the code stays an input's and
        // the mode stays 0.
        EXPECT_EQ(d.Config().lines[c.line - 1].mode, code == 2 || code == 4 ? 1 : 0);
    }
}

TEST(IoLines, LineFunctionKeepsTheOldCodeWhenTheWriteFails)
{
    Device d;
    d.sdk.FailWrite("SetEA2Function", -1);
    d.control->WriteLineFunction(2, 5);
    EXPECT_EQ(d.Config().lineFunctions[1], 3);
    d.control->WriteLineFunction(1, 5);
    EXPECT_EQ(d.Config().lineFunctions[0], 5);
}

TEST(IoLines, LineSourceReachesTheSensorOnlyOnOutputs)
{
    Device d;
    d.Select(3);
    d.control->WriteLineSource(1);
    EXPECT_TRUE(d.sdk.WriteTexts().empty());
    EXPECT_EQ(d.Config().lines[2].source, 1);
    d.control->WriteLineMode(1);
    EXPECT_EQ(d.sdk.WriteTexts(), Texts{"SetEA3Function=2\r"});
    d.Config().lines[2].mode = 1;
    d.control->WriteLineSource(0);
    // The line is an output now, so a new source goes out at once as a function code. The log
    // still holds the earlier mode write, hence the check of the last entry.
    EXPECT_EQ(d.sdk.WriteTexts().back(), "SetEA3Function=4\r");
}

TEST(IoLines, LinePropertiesTravelInTheirSensorCommands)
{
    Device d;
    d.Select(4);
    d.sdk.FailWrite("SetEA4InputLoad", -1);
    // The inverter travels reversed: true is sent as 0 and false as 1.
    EXPECT_TRUE(d.control->WriteLineInverter(true));
    EXPECT_TRUE(d.control->WriteLineInverter(false));
    EXPECT_FALSE(d.control->WriteInputLoad(true));
    // The names cross here: the output function goes out as EA4Output, while the user output value
    // goes out as EA4OutputFunction.
    EXPECT_TRUE(d.control->WriteOutputFunction(2));
    EXPECT_TRUE(d.control->WriteUserOutputValue(1));
    const Texts expected = {"SetEA4InputFunction=0\r", "SetEA4InputFunction=1\r", "SetEA4InputLoad=1\r",
                            "SetEA4Output=2\r", "SetEA4OutputFunction=1\r"};
    // The refused InputLoad command is in the log as well, so the log shows what was attempted,
    // and the stored settings show what was accepted.
    EXPECT_EQ(d.sdk.WriteTexts(), expected);
    const LineSettings &line = d.Config().lines[3];
    EXPECT_FALSE(line.inverter);
    EXPECT_FALSE(line.inputLoad);  // the sensor refused it
    EXPECT_EQ(line.outputFunction, 2);
    EXPECT_EQ(line.userOutputValue, 1);
}

TEST(IoLines, LinePropertyReadsStoreTheirMeaning)
{
    struct Read { const char *answer; bool inverter; bool load; };
    // The answer "2" pins down values outside 0 and 1: the inverter is off only for "1", and the
    // load is on only for "1".
    const Read reads[] = {{"0", true, false}, {"1", false, true}, {"2", true, false}};
    Device d;
    d.Select(4);
    const LineSettings &line = d.Config().lines[3];
    for (const Read &r : reads) {
        d.sdk.SetProperty("EA4InputFunction", r.answer);
        d.sdk.SetProperty("EA4InputLoad", r.answer);
        d.sdk.SetProperty("EA4Output", r.answer);
        // A value unlike any of the EA4Output answers shows that the two properties are not mixed
        // up.
        d.sdk.SetProperty("EA4OutputFunction", "7");
        EXPECT_EQ(d.control->ReadLineInverter(), 0);
        EXPECT_EQ(d.control->ReadInputLoad(), 0);
        EXPECT_EQ(d.control->ReadOutputFunction(), 0);
        EXPECT_EQ(d.control->ReadUserOutputValue(), 0);
        EXPECT_EQ(line.inverter, r.inverter) << r.answer;
        EXPECT_EQ(line.inputLoad, r.load) << r.answer;
        EXPECT_EQ(line.outputFunction, std::stoi(r.answer));
        EXPECT_EQ(line.userOutputValue, 7);
    }
}

TEST(Encoder, SourceWritesFollowTheEncoderSelector)
{
    Device d;
    ASSERT_EQ(d.Config().SetEncoderSelector(1), GC_ERR_SUCCESS);
    d.control->WriteEncoderSourceA(1);
    EXPECT_TRUE(d.sdk.WriteTexts().empty());
    d.control->WriteEncoderSourceB(1);
    ASSERT_EQ(d.Config().SetEncoderSelector(0), GC_ERR_SUCCESS);
    d.control->WriteEncoderSourceA(1);
    d.control->WriteEncoderSourceB(0);
    const Texts expected = {"SetEA2Function=5\r", "SetEA1Function=5\r", "SetEA2Function=3\r"};
    EXPECT_EQ(d.sdk.WriteTexts(), expected);
    EXPECT_TRUE(d.control->ReadEncoderSourceA());
    EXPECT_FALSE(d.control->ReadEncoderSourceB());
}

// Every line that counts is cleared, whatever its function (the sensor was set up elsewhere):
// one line resets the encoders.
TEST(Encoder, ResetSourceClearsEveryOtherResetInputThenRoutesTheLine)
{
    Device d;
    d.sdk.SetProperty("EA1FunctionResetCounter", "1");
    d.sdk.SetProperty("EA2Function", "4");  // an output that counts
    d.sdk.SetProperty("EA2FunctionResetCounter", "1");
    d.sdk.SetProperty("EA4FunctionResetCounter", "1");
    EXPECT_EQ(d.control->WriteEncoderResetSource(3), GC_ERR_SUCCESS);
    const Texts expected = {
        "SetEA1FunctionResetCounter=0\r", "SetEA1ResetCounterRepeat=0\r", "SetEA1ResetCounterEncoderHTL=0\r",
        "SetEA1ResetCounterEncoderTTLRS422=0\r", "SetEA2FunctionResetCounter=0\r", "SetEA2ResetCounterRepeat=0\r",
        "SetEA2ResetCounterEncoderHTL=0\r", "SetEA2ResetCounterEncoderTTLRS422=0\r",
        "SetEA4FunctionResetCounter=0\r", "SetEA4ResetCounterRepeat=0\r",
        "SetEA4ResetCounterEncoderHTL=0\r", "SetEA4ResetCounterEncoderTTLRS422=0\r", "SetEA3FunctionLaserOff=0\r",
        "SetEA3FunctionProfileEnable=0\r", "SetEA3FunctionResetCounter=0\r", "SetEA3Function=3\r",
        "SetEA3FunctionResetCounter=1\r", "SetEA3ResetCounterRepeat=2\r", "SetEA3ResetCounterEncoderHTL=1\r",
        "SetEA3ResetCounterEncoderTTLRS422=1\r"};
    EXPECT_EQ(d.sdk.WriteTexts(), expected);
    EXPECT_EQ(d.Config().encoderResetLine, 3);
    EXPECT_EQ(d.control->ReadEncoderResetSource(), 3);

    d.sdk.ClearLog();
    // Source 0 means no reset line: each of the four lines gets its four clearing commands, 16 in
    // total.
    EXPECT_EQ(d.control->WriteEncoderResetSource(0), GC_ERR_SUCCESS);
    const Texts writes = d.sdk.WriteTexts();
    // This must stop the test on a mismatch, because the loop below indexes the first command of
    // each line at 0, 4, 8 and 12.
    ASSERT_EQ(writes.size(), 16u);
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(writes[size_t(4 * (n - 1))], "SetEA" + std::to_string(n) + "FunctionResetCounter=0\r");
    EXPECT_EQ(d.Config().encoderResetLine, 0);
}

// EncoderResetSource above 4 arrives through a raw port write and would index past the line
// records: refused, nothing sent, the stored line kept.
TEST(Encoder, ResetSourceOutsideTheLinesIsRefused)
{
    Device d;
    // A valid line is stored first so that keeping it can be told apart from falling back to 0.
    ASSERT_EQ(d.control->WriteEncoderResetSource(2), GC_ERR_SUCCESS);
    d.sdk.ClearLog();
    for (int32_t bad : {5, -1, 100}) {
        EXPECT_EQ(d.control->WriteEncoderResetSource(bad), GC_ERR_INVALID_PARAMETER) << bad;
        EXPECT_EQ(d.Config().encoderResetLine, 2);
    }
    EXPECT_TRUE(d.sdk.Log().empty());
    ThreadErrorRecord last;
    ASSERT_TRUE(GetLastError(last));
    EXPECT_EQ(last.code, GC_ERR_INVALID_PARAMETER);
}

TEST(Encoder, ResetActivationNeedsAResetLine)
{
    Device d;
    // The sensor's answer differs from the stored 1, so the read below shows which of the two it
    // returned: without a reset line, the stored one.
    d.sdk.SetProperty("EA3ResetCounterSignaledge", "2");
    d.Config().encoderResetActivation = 1;
    d.control->WriteEncoderResetActivation(2);
    EXPECT_EQ(d.control->ReadEncoderResetActivation(), 1);
    EXPECT_TRUE(d.sdk.Log().empty());

    d.Config().encoderResetLine = 3;
    d.control->WriteEncoderResetActivation(1);
    EXPECT_EQ(d.sdk.WriteTexts(), Texts{"SetEA3ResetCounterSignaledge=1\r"});
    EXPECT_EQ(d.control->ReadEncoderResetActivation(), 1);
    // Three different values, 0 stored, 1 on the sensor and 2 written, show where each result
    // comes from.
    d.Config().encoderResetActivation = 0;
    d.control->WriteEncoderResetActivation(2);
    EXPECT_EQ(d.Config().encoderResetActivation, 0);  // a write does not store it
    EXPECT_EQ(d.control->ReadEncoderResetActivation(), 2);  // the read does
}

TEST(LineAvailability, RolesMakeLinesUnavailable)
{
    {
        Device d;  // a trigger's own source stays available to it while another uses the line
        d.Config().triggers[TriggerLineStart] = TriggerSettings{true, 3};
        d.Config().triggers[TriggerFrameStart] = TriggerSettings{true, 3};
        ASSERT_EQ(d.Config().SetTriggerSelector(TriggerFrameStart), GC_ERR_SUCCESS);
        EXPECT_TRUE(d.control->IsLineTriggerSourceAvailable(3));
        EXPECT_TRUE(d.control->IsLineTriggerSourceAvailable(4));
        ASSERT_EQ(d.Config().SetTriggerSelector(TriggerAcquisitionActive), GC_ERR_SUCCESS);
        EXPECT_FALSE(d.control->IsLineTriggerSourceAvailable(3));
    }
    {
        Device d;  // the encoder reset line is taken, except as a reset source
        d.Config().encoderResetLine = 4;
        EXPECT_FALSE(d.control->IsLineTriggerSourceAvailable(4));
        EXPECT_TRUE(d.control->IsLineResetSourceAvailable(4));
        d.Config().triggers[TriggerLineStart].source = 4;
        EXPECT_TRUE(d.control->IsLineTriggerSourceAvailable(4));
        d.Config().triggers[TriggerLineStart] = TriggerSettings{true, 3};
        EXPECT_FALSE(d.control->IsLineResetSourceAvailable(3));
    }
    {
        Device d;  // an encoder input makes both encoder entries available, and takes its line
        // The function is changed only on the sensor, with no refresh call, so the availability
        // check has to ask the sensor itself.
        d.sdk.SetProperty("EA2Function", "5");
        EXPECT_TRUE(d.control->IsLineEncoderSourceAvailable(1));
        EXPECT_TRUE(d.control->IsLineEncoderSourceAvailable(2));
        EXPECT_FALSE(d.control->IsLineTriggerSourceAvailable(2));
        EXPECT_TRUE(d.control->IsLineTriggerSourceAvailable(3));
        d.sdk.SetProperty("EA2Function", "3");
        d.sdk.SetProperty("EA1Function", "4");  // line 1 an output now
        EXPECT_FALSE(d.control->IsLineEncoderSourceAvailable(1));
        EXPECT_TRUE(d.control->IsLineEncoderSourceAvailable(2));
    }
    {
        Device d;  // output availability of the selected line
        d.Select(2);
        EXPECT_TRUE(d.control->IsLineOutputAvailable());
        d.Config().triggers[TriggerAcquisitionActive] = TriggerSettings{true, 2};
        EXPECT_FALSE(d.control->IsLineOutputAvailable());
        // A line that is already an output keeps the output choice, even while a trigger that is
        // on names it as its source.
        d.Config().lines[1].mode = 1;
        EXPECT_TRUE(d.control->IsLineOutputAvailable());
    }
}
