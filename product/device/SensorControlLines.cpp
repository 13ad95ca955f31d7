// The four digital IO lines (EA1 to EA4 in the sensor's commands) and the encoder.

#include <optional>
#include <ostream>
#include <string>

#include "core/LastError.h"
#include "core/TLLogMessage.h"
#include "product/device/SensorControl.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

bool IsLine(int32_t line) { return line >= 1 && line <= kLineCount; }

// Line numbers index the four line records: one from outside that range is refused before
// it reaches an array (and no command names a line the sensor does not have).
bool CheckLine(int32_t line, const char *operation)
{
    if (IsLine(line))
        return true;
    TL_LOG("TLErr", LogLevelAlways) << operation << ": line " << line << " is outside 1 to 4" << std::endl;
    return false;
}

std::string GetEA(int32_t line, const char *suffix) { return "GetEA" + std::to_string(line) + suffix; }
std::string SetEA(int32_t line, const char *suffix) { return "SetEA" + std::to_string(line) + suffix; }

} // namespace

bool SensorControl::SplitLineCommand(const std::string &command, int32_t &line, std::string &suffix)
{
    static const char kPrefix[] = "SetEA";
    const size_t prefix = sizeof(kPrefix) - 1;
    if (command.size() <= prefix || command.compare(0, prefix, kPrefix) != 0)
        return false;
    const char digit = command[prefix];
    if (digit < '1' || digit > '0' + kLineCount)
        return false;
    line = digit - '0';
    suffix = command.substr(prefix + 1);
    return true;
}

int32_t SensorControl::ReadLineFunction(int32_t line, int32_t &code)
{
    if (!CheckLine(line, "ReadLineFunction"))
        return -1;
    return ReadFeatureInt(GetEA(line, "Function"), code);
}

void SensorControl::RecordLineFunction(int32_t line, int32_t code)
{
    ScanConfig &c = *scanConfig;
    const int32_t i = line - 1;
    c.lineFunctions[i] = code;
    if (code == kLineFunctionTimerOutput) {
        c.lines[i].mode = 1;
        c.lines[i].source = 1;
    } else if (code == kLineFunctionUserOutput) {
        c.lines[i].mode = 1;
        c.lines[i].source = 0;
    } else {
        c.lines[i].mode = 0;  // an input keeps the source it will output with
    }
}

int32_t SensorControl::ReadLineFunctions()
{
    for (int32_t n = 1; n <= kLineCount; ++n) {
        int32_t code = 0;
        const int32_t r = ReadLineFunction(n, code);
        if (r != 0)
            return r;
        RecordLineFunction(n, code);
    }
    return 0;
}

int32_t SensorControl::ReadLineMode()
{
    BeginCompositeRead();
    const int32_t r = ReadLineFunctions();
    EndCompositeRead();
    return r;
}

int32_t SensorControl::ReadLineSource() { return ReadLineMode(); }

// A line operation stores what it changes only once the sensor took its command, and a
// sequence of commands stops at the first the sensor refuses.

// Every function the sensor takes is recorded with the line's mode and source it gives, as a
// read of the functions would record them: the decisions that follow (which line is in use,
// what a put-back restores) see what the sensor holds without waiting for that read.
bool SensorControl::WriteLineFunction(int32_t line, int32_t code)
{
    if (!CheckLine(line, "WriteLineFunction"))
        return true;  // nothing sent
    if (!WriteFeatureInt(SetEA(line, "Function"), code))
        return false;
    RecordLineFunction(line, code);
    return true;
}

bool SensorControl::ApplyLineSource()
{
    ScanConfig &c = *scanConfig;
    const int32_t n = c.GetSelectedLineNumber();
    const int32_t source = c.GetSelectedLine().source;
    if (source == 1)
        return WriteLineFunction(n, kLineFunctionTimerOutput);
    if (source == 0)
        return WriteLineFunction(n, kLineFunctionUserOutput);
    return true;
}

void SensorControl::FollowLineWrite()
{
    FollowLineStartInputs();
    FollowAcquisitionActive();
}

// The line writes outside the trigger model: what they change of a line's function may change
// what the triggers take from the lines, and FollowLineWrite keeps the trigger records true
// to it afterwards (whether the sensor took every command or not).

bool SensorControl::WriteLineSource(int32_t source)
{
    LineSettings &line = scanConfig->GetSelectedLine();
    const int32_t previous = line.source;
    line.source = source;  // ApplyLineSource sends the selected line's source
    if (line.mode == 1 && !ApplyLineSource()) {
        line.source = previous;
        return false;
    }
    return true;
}

// An input keeps the role it has: the line trigger's input stays one (the line trigger is on
// and takes it), an encoder input stays one; any other line becomes a plain input. A stored
// trigger source alone gives no role: the trigger routes its line when it is switched on.
bool SensorControl::WriteLineMode(int32_t mode)
{
    bool sent = true;
    if (mode == 1) {
        sent = ApplyLineSource();
    } else {
        ScanConfig &c = *scanConfig;
        const int32_t n = c.GetSelectedLineNumber();
        const TriggerSettings &lineStart = c.triggers[TriggerLineStart];
        if (lineStart.mode && lineStart.source == n)
            sent = WriteLineFunction(n, kLineFunctionTriggerInput);
        else if (c.lineFunctions[n - 1] != kLineFunctionEncoder)
            sent = WriteLineFunction(n, kLineFunctionPlainInput);
    }
    FollowLineWrite();
    return sent;
}

int32_t SensorControl::ReadLineProperty(const char *suffix, int32_t &value)
{
    return ReadFeatureInt(GetEA(scanConfig->GetSelectedLineNumber(), suffix), value);
}

bool SensorControl::WriteLineProperty(const char *suffix, int32_t value)
{
    return WriteFeatureInt(SetEA(scanConfig->GetSelectedLineNumber(), suffix), value);
}

int32_t SensorControl::ReadLineInverter()
{
    int32_t v = 0;
    const int32_t r = ReadLineProperty("InputFunction", v);
    if (r == 0)
        scanConfig->GetSelectedLine().inverter = v != 1;
    return r;
}

bool SensorControl::WriteLineInverter(bool inverted)
{
    if (!WriteLineProperty("InputFunction", inverted ? 0 : 1))
        return false;
    scanConfig->GetSelectedLine().inverter = inverted;
    return true;
}

int32_t SensorControl::ReadInputLoad()
{
    int32_t v = 0;
    const int32_t r = ReadLineProperty("InputLoad", v);
    if (r == 0)
        scanConfig->GetSelectedLine().inputLoad = v == 1;
    return r;
}

bool SensorControl::WriteInputLoad(bool on)
{
    if (!WriteLineProperty("InputLoad", on ? 1 : 0))
        return false;
    scanConfig->GetSelectedLine().inputLoad = on;
    return true;
}

// OutputFunction travels in the sensor's "Output" command, UserOutputValue in its
// "OutputFunction" command.
int32_t SensorControl::ReadOutputFunction()
{
    int32_t v = 0;
    const int32_t r = ReadLineProperty("Output", v);
    if (r == 0)
        scanConfig->GetSelectedLine().outputFunction = v;
    return r;
}

bool SensorControl::WriteOutputFunction(int32_t value)
{
    if (!WriteLineProperty("Output", value))
        return false;
    scanConfig->GetSelectedLine().outputFunction = value;
    return true;
}

int32_t SensorControl::ReadUserOutputValue()
{
    int32_t v = 0;
    const int32_t r = ReadLineProperty("OutputFunction", v);
    if (r == 0)
        scanConfig->GetSelectedLine().userOutputValue = v;
    return r;
}

bool SensorControl::WriteUserOutputValue(int32_t value)
{
    if (!WriteLineProperty("OutputFunction", value))
        return false;
    scanConfig->GetSelectedLine().userOutputValue = value;
    return true;
}

bool SensorControl::ClearLineFunctions(int32_t line)
{
    if (!CheckLine(line, "ClearLineFunctions"))
        return true;
    return WriteFeatureInt(SetEA(line, "FunctionLaserOff"), 0) &&
           WriteFeatureInt(SetEA(line, "FunctionProfileEnable"), 0) &&
           WriteFeatureInt(SetEA(line, "FunctionResetCounter"), 0);
}

int32_t SensorControl::ReadProfileEnable(int32_t line, bool &on)
{
    if (!CheckLine(line, "ReadProfileEnable"))
        return -1;
    int32_t v = 0;
    const int32_t r = ReadFeatureInt(GetEA(line, "FunctionProfileEnable"), v);
    if (r == 0)
        profileEnables[line - 1] = on = v != 0;
    return r;
}

bool SensorControl::ReadLineProfileEnable(int32_t line)
{
    bool on = false;
    return ReadProfileEnable(line, on) == 0 && on;
}

// The profile enable is a sub-function of a plain input: a line with another function (one the
// sensor started with, or a line trigger's input left from a trigger switched off) becomes one.
bool SensorControl::WriteLineProfileEnable(int32_t line)
{
    if (!CheckLine(line, "WriteLineProfileEnable"))
        return true;
    if (!ClearLineFunctions(line))
        return false;
    if (scanConfig->lineFunctions[line - 1] != kLineFunctionPlainInput &&
        !WriteLineFunction(line, kLineFunctionPlainInput))
        return false;
    for (int32_t n = 1; n <= kLineCount; ++n)
        if (!WriteFeatureInt(SetEA(n, "FunctionProfileEnable"), n == line ? 1 : 0))
            return false;
    return true;
}

bool SensorControl::ClearProfileEnable()
{
    for (int32_t n = 1; n <= kLineCount; ++n)
        if (!WriteFeatureInt(SetEA(n, "FunctionProfileEnable"), 0))
            return false;
    return true;
}

bool SensorControl::SelectTriggerInputLine(int32_t line)
{
    if (!CheckLine(line, "SelectTriggerInputLine"))
        return true;
    if (!ClearLineFunctions(line))
        return false;
    for (int32_t n = 1; n <= kLineCount; ++n) {
        const int32_t code = scanConfig->lineFunctions[n - 1];
        bool sent = true;
        if (n != line && code == kLineFunctionTriggerInput)
            sent = WriteLineFunction(n, kLineFunctionPlainInput);
        else if (n == line && code != kLineFunctionTriggerInput)
            sent = WriteLineFunction(n, kLineFunctionTriggerInput);
        if (!sent)
            return false;
    }
    return true;
}

bool SensorControl::ReadLineResetCounter(int32_t line)
{
    if (!CheckLine(line, "ReadLineResetCounter"))
        return false;
    int32_t v = 0;
    return ReadFeatureInt(GetEA(line, "FunctionResetCounter"), v) == 0 && v != 0;
}

bool SensorControl::WriteLineResetCounter(int32_t line)
{
    if (!CheckLine(line, "WriteLineResetCounter"))
        return true;
    return WriteFeatureInt(SetEA(line, "FunctionResetCounter"), 0) &&
           WriteFeatureInt(SetEA(line, "ResetCounterRepeat"), 0) &&
           WriteFeatureInt(SetEA(line, "ResetCounterEncoderHTL"), 0) &&
           WriteFeatureInt(SetEA(line, "ResetCounterEncoderTTLRS422"), 0);
}

bool SensorControl::SetLineResetCounter(int32_t line)
{
    if (line == 0 || !CheckLine(line, "SetLineResetCounter"))
        return true;
    return ClearLineFunctions(line) && WriteLineFunction(line, kLineFunctionPlainInput) &&
           WriteFeatureInt(SetEA(line, "FunctionResetCounter"), 1) &&
           WriteFeatureInt(SetEA(line, "ResetCounterRepeat"), 2) &&
           WriteFeatureInt(SetEA(line, "ResetCounterEncoderHTL"), 1) &&
           WriteFeatureInt(SetEA(line, "ResetCounterEncoderTTLRS422"), 1);
}

bool SensorControl::ReadEncoderSourceA()
{
    ReadLineMode();
    return scanConfig->lineFunctions[0] == kLineFunctionEncoder;
}

bool SensorControl::ReadEncoderSourceB()
{
    ReadLineMode();
    return scanConfig->lineFunctions[1] == kLineFunctionEncoder;
}

// Off makes an encoder input a plain input; a line with another role keeps it (it is no
// encoder source, so Off holds already).
bool SensorControl::WriteEncoderSource(int32_t line, int32_t value)
{
    bool sent = true;
    if (value != 0)
        sent = WriteLineFunction(line, kLineFunctionEncoder);
    else if (scanConfig->lineFunctions[line - 1] == kLineFunctionEncoder)
        sent = WriteLineFunction(line, kLineFunctionPlainInput);
    FollowLineWrite();
    return sent;
}

bool SensorControl::WriteEncoderSourceA(int32_t value)
{
    if (scanConfig->GetEncoderSelector() != 0)
        return true;
    return WriteEncoderSource(1, value);
}

bool SensorControl::WriteEncoderSourceB(int32_t value) { return WriteEncoderSource(2, value); }

int32_t SensorControl::ReadEncoderResetSource()
{
    BeginCompositeRead();
    ReadLineFunctions();
    ReadResetLine();
    EndCompositeRead();
    return scanConfig->encoderResetLine;
}

void SensorControl::ReadResetLine()
{
    ScanConfig &c = *scanConfig;
    c.encoderResetLine = 0;
    for (int32_t n = 1; n <= kLineCount; ++n) {
        if (ReadLineResetCounter(n)) {
            c.encoderResetLine = n;
            break;
        }
    }
}

GC_ERROR SensorControl::WriteEncoderResetSource(int32_t line)
{
    if (line < 0 || line > kLineCount) {
        return Refuse(GC_ERR_INVALID_PARAMETER,
                      "WriteEncoderResetSource: " + std::to_string(line) + " is outside 0 to 4");
    }
    ScanConfig &c = *scanConfig;
    const int32_t resetLineBefore = c.encoderResetLine;
    // Which lines count the reset, as far as this write learns it: a line's read, then the
    // reset-counter commands the sensor takes. Every line that counts is cleared, whatever its
    // function: one line resets the encoders. A refusal can leave one counting, so the reset
    // line is decided after the write from what the lines hold.
    std::optional<bool> counting[kLineCount];
    TakenWriteLog taken(*this);
    bool sent = true;
    if (line != 0) {
        ReadLineFunctions();  // the functions as they are now, for the records that follow
        for (int32_t n = 1; n <= kLineCount && sent; ++n) {
            counting[n - 1] = ReadLineResetCounter(n);
            if (*counting[n - 1])
                sent = WriteLineResetCounter(n);
        }
        sent = sent && SetLineResetCounter(line);
    } else {
        for (int32_t n = 1; n <= kLineCount && sent; ++n)
            sent = WriteLineResetCounter(n);
    }
    taken.Stop();
    FollowLineWrite();
    // After a refusal nothing is put back: a line's reset-counter settings of before (repeat,
    // HTL, TTL) were never read, so no command could restore them.
    for (const TakenWrite &w : taken.writes) {
        int32_t n = 0;
        std::string suffix;
        if (SplitLineCommand(w.command, n, suffix) && suffix == "FunctionResetCounter")
            counting[n - 1] = w.value != 0;
    }
    // The reset line is the first line that counts, as a read of EncoderResetSource finds it:
    // the lines this write did not learn are read now (one whose read fails counts when it
    // was the reset line).
    c.encoderResetLine = 0;
    for (int32_t n = 1; n <= kLineCount && c.encoderResetLine == 0; ++n) {
        if (!counting[n - 1]) {
            int32_t v = 0;
            counting[n - 1] = ReadFeatureInt(GetEA(n, "FunctionResetCounter"), v) == 0 ? v != 0 : n == resetLineBefore;
        }
        if (*counting[n - 1])
            c.encoderResetLine = n;
    }
    return sent ? GC_ERR_SUCCESS : RefuseSensorWrite();
}

int32_t SensorControl::ReadEncoderResetActivation()
{
    ScanConfig &c = *scanConfig;
    if (IsLine(c.encoderResetLine)) {
        int32_t v = 0;
        if (ReadFeatureInt(GetEA(c.encoderResetLine, "ResetCounterSignaledge"), v) == 0)
            c.encoderResetActivation = v;
    }
    return c.encoderResetActivation;
}

bool SensorControl::WriteEncoderResetActivation(int32_t value)
{
    const int32_t line = scanConfig->encoderResetLine;
    return !IsLine(line) || WriteFeatureInt(SetEA(line, "ResetCounterSignaledge"), value);
}

bool SensorControl::IsLineInUse(int32_t line, int32_t excludedTrigger)
{
    if (!CheckLine(line, "IsLineInUse"))
        return true;
    ScanConfig &c = *scanConfig;
    if (c.lines[line - 1].mode != 0)
        return true;
    if (line == c.encoderResetLine)
        return true;
    if ((kEncoderLines >> (line - 1) & 1u) != 0) {
        ReadLineMode();
        if (c.lineFunctions[line - 1] == kLineFunctionEncoder)
            return true;
    }
    for (int32_t s = 0; s < kTriggerCount; ++s)
        if (s != excludedTrigger && c.triggers[s].mode && c.triggers[s].source == line)
            return true;
    return false;
}

bool SensorControl::IsLineTriggerSourceAvailable(int32_t line)
{
    if (scanConfig->GetSelectedTrigger().source == line)
        return true;
    return !IsLineInUse(line, -1);
}

bool SensorControl::IsLineResetSourceAvailable(int32_t line)
{
    if (line == scanConfig->encoderResetLine)
        return true;
    return !IsLineInUse(line, -1);
}

bool SensorControl::IsLineOutputAvailable()
{
    ScanConfig &c = *scanConfig;
    if (c.GetSelectedLine().mode == 1)
        return true;
    return !IsLineInUse(c.GetSelectedLineNumber(), -1);
}

// An encoder line is available as its own source; another line only while it has no role
// (the other track's line being an encoder input gives this one none).
bool SensorControl::IsLineEncoderSourceAvailable(int32_t line) { return IsLineFreeForEncoder(line, -1); }

bool SensorControl::IsLineFreeForEncoder(int32_t line, int32_t excludedTrigger)
{
    if (!CheckLine(line, "IsLineFreeForEncoder"))
        return false;
    ReadLineMode();
    if (scanConfig->lineFunctions[line - 1] == kLineFunctionEncoder)
        return true;
    return !IsLineInUse(line, excludedTrigger);
}

} // namespace PovixTL
} // namespace GenTLCore
