// The trigger model: LineStart, FrameStart and AcquisitionActive onto the sensor's line
// trigger setting and the IO lines' functions; software trigger and acquisition stop.

#include <algorithm>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "core/ScopedLock.h"
#include "core/TLLogMessage.h"
#include "product/device/SensorControl.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

// The sensor's line trigger setting.
constexpr int32_t kLineTriggerOff = 0;
constexpr int32_t kLineTriggerLine = 1;
constexpr int32_t kLineTriggerEncoder = 2;
constexpr int32_t kLineTriggerSoftware = 3;

bool IsLineSource(int32_t source) { return source >= TriggerSourceLine1 && source <= TriggerSourceLine4; }

// The line trigger setting goes under one of two names; the one written last tells the
// sensor whether FrameStart is on.
bool IsLineTriggerCommand(const std::string &command)
{
    return command == "SetTriggerSource" || command == "SetTriggerAmountProfilesY";
}

// The sensor's line trigger setting for a LineStart record; false for a source that sends none.
bool LineTriggerSetting(const TriggerSettings &lineStart, int32_t &value)
{
    if (!lineStart.mode)
        value = kLineTriggerOff;
    else if (IsLineSource(lineStart.source))
        value = kLineTriggerLine;
    else if (lineStart.source == TriggerSourceEncoder1 || lineStart.source == TriggerSourceEncoder2)
        value = kLineTriggerEncoder;
    else if (lineStart.source == TriggerSourceSoftware)
        value = kLineTriggerSoftware;
    else
        return false;
    return true;
}

} // namespace

/**
 * \brief The trigger records, line functions and reset line as the store shows them when a
 * trigger operation begins, and the typed writes the sensor takes during it.
 *
 * An operation moves the sensor from one wiring to another (the line trigger setting, line
 * functions, profile enables), and part of one is no wiring an open could read back: the
 * setting 1 without a trigger input line, or the encoder setting with one encoder line.
 * So after a refusal PutBack sends, newest first, each setting the sensor took as it was
 * before (one command per setting; the laser-off function, which no store value shows and
 * nothing read, stays cleared), and the triggers stay as they were. A put-back the sensor
 * refuses too ends it, and the wiring is read back from the sensor instead.
 *
 * \context The operation's thread, under controlMutex when the operation takes it.
 */
class SensorControl::TriggerTransaction
{
public:
    explicit TriggerTransaction(SensorControl &control) : control_(control), taken_(control)
    {
        const ScanConfig &c = *control.scanConfig;
        std::copy(std::begin(c.triggers), std::end(c.triggers), triggers_);
        std::copy(std::begin(c.lineFunctions), std::end(c.lineFunctions), lineFunctions_);
        for (int32_t n = 1; n <= kLineCount; ++n)
            lineInput_[n - 1] = c.IsLineInput(n);
        std::copy(std::begin(control.profileEnables), std::end(control.profileEnables), profileEnables_);
        encoderResetLine_ = c.encoderResetLine;
    }

    /// After a refused command: see the class.
    void PutBack();

private:
    enum class Prior { Known, Unknown, NotShown };

    /// The command and value that put back the setting \a taken changed, and the setting's
    /// name (both names of the line trigger are one setting).
    Prior PriorOf(const TakenWrite &taken, std::string &command, int32_t &value, std::string &setting) const;
    bool ProfileEnabled(int32_t line) const;

    SensorControl &control_;
    TakenWriteLog taken_;
    TriggerSettings triggers_[kTriggerCount];
    int32_t lineFunctions_[kLineCount];
    bool lineInput_[kLineCount];
    std::optional<bool> profileEnables_[kLineCount];
    int32_t encoderResetLine_;
};

// As the sensor took or reported it; else by the triggers: the profile enable goes to the
// FrameStart source line (input or not) and to the AcquisitionActive source line when that
// is an input.
bool SensorControl::TriggerTransaction::ProfileEnabled(int32_t line) const
{
    if (profileEnables_[line - 1])
        return *profileEnables_[line - 1];
    const TriggerSettings &frameStart = triggers_[TriggerFrameStart];
    const TriggerSettings &active = triggers_[TriggerAcquisitionActive];
    return (frameStart.mode && frameStart.source == line) ||
           (active.mode && active.source == line && lineInput_[line - 1]);
}

SensorControl::TriggerTransaction::Prior SensorControl::TriggerTransaction::PriorOf(const TakenWrite &taken,
                                                                                      std::string &command,
                                                                                      int32_t &value,
                                                                                      std::string &setting) const
{
    if (IsLineTriggerCommand(taken.command)) {
        // The name in force tells the sensor whether FrameStart is on: the one of before.
        setting = "line trigger";
        command = triggers_[TriggerFrameStart].mode ? "SetTriggerAmountProfilesY" : "SetTriggerSource";
        return LineTriggerSetting(triggers_[TriggerLineStart], value) ? Prior::Known : Prior::Unknown;
    }
    setting = command = taken.command;
    int32_t line = 0;
    std::string suffix;
    if (!SplitLineCommand(taken.command, line, suffix))
        return Prior::Unknown;
    if (suffix == "Function")
        value = lineFunctions_[line - 1];
    else if (suffix == "FunctionProfileEnable")
        value = ProfileEnabled(line) ? 1 : 0;
    else if (suffix == "FunctionResetCounter")
        value = line == encoderResetLine_ ? 1 : 0;
    else if (suffix == "FunctionLaserOff")
        return Prior::NotShown;
    else
        return Prior::Unknown;
    return Prior::Known;
}

void SensorControl::TriggerTransaction::PutBack()
{
    taken_.Stop();
    // The name the sensor has the line trigger under: the last one it took.
    std::string nameInForce = triggers_[TriggerFrameStart].mode ? "SetTriggerAmountProfilesY" : "SetTriggerSource";
    for (const TakenWrite &w : taken_.writes)
        if (IsLineTriggerCommand(w.command))
            nameInForce = w.command;
    std::set<std::string> settled;
    bool complete = true;
    for (auto w = taken_.writes.rbegin(); w != taken_.writes.rend() && complete; ++w) {
        std::string command, setting;
        int32_t value = 0;
        const Prior prior = PriorOf(*w, command, value, setting);
        if (prior == Prior::NotShown || !settled.insert(setting).second)
            continue;
        if (prior == Prior::Unknown) {
            complete = false;  // nothing to send it back to: read it
            continue;
        }
        if (command == w->command && value == w->value)
            continue;  // the sensor holds it as before
        int32_t line = 0;
        std::string suffix;
        if (SplitLineCommand(command, line, suffix) && suffix == "Function")
            complete = control_.WriteLineFunction(line, value);  // stores the function it puts back
        else
            complete = control_.WriteFeatureInt(command, value);
        if (complete && IsLineTriggerCommand(command))
            nameInForce = command;
    }
    ScanConfig &c = *control_.scanConfig;
    std::copy(std::begin(triggers_), std::end(triggers_), c.triggers);
    if (!complete) {
        TL_LOG("TLErr", LogLevelAlways) << "Trigger wiring not put back; read back from the sensor" << std::endl;
        // The read asks under the name in force first: the other one answers -1, which a
        // pending write of that name would wait on for a second.
        c.triggers[TriggerFrameStart].mode = nameInForce == "SetTriggerAmountProfilesY";
        control_.RereadTriggerWiring();
    }
}

void SensorControl::RereadTriggerWiring()
{
    ReadsOnly readsOnly(*this);  // the sensor has refused already: nothing more is sent
    ScanConfig &c = *scanConfig;
    BeginCompositeRead();
    ReadLineFunctions();
    // ReadTriggerConfig reads nothing while AcquisitionActive is on; the read after it sets
    // AcquisitionActive again from the lines.
    c.triggers[TriggerAcquisitionActive].mode = false;
    ReadTriggerConfig();
    EndCompositeRead();
    ReadAcquisitionActiveConfig();
    ReadEncoderResetSource();
}

TriggerSettings SensorControl::ReadSelectedTrigger()
{
    BeginCompositeRead();
    ScopedLock lock(controlMutex);
    ScanConfig &c = *scanConfig;
    if (c.GetTriggerSelector() == TriggerAcquisitionActive)
        ReadAcquisitionActiveConfig();
    else
        ReadTriggerConfig();
    const TriggerSettings selected = c.GetSelectedTrigger();
    EndCompositeRead();
    return selected;
}

bool SensorControl::ReadTriggerMode() { return ReadSelectedTrigger().mode; }

int32_t SensorControl::ReadTriggerSource() { return ReadSelectedTrigger().source; }

// The trigger operations set the mode (or source) they apply before they send, since the
// commands depend on it; when the sensor refuses one, the transaction puts the sensor and the
// triggers back.
bool SensorControl::WriteTriggerMode(bool on)
{
    ScopedLock lock(controlMutex);
    ScanConfig &c = *scanConfig;
    TriggerTransaction transaction(*this);
    bool sent = true;
    switch (c.GetTriggerSelector()) {
    case TriggerLineStart: {
        TriggerSettings &t = c.triggers[TriggerLineStart];
        t.mode = on;
        int32_t source = t.source;
        // A stored source whose lines have another role now gives way to Software; Encoder1
        // takes lines 1 and 2.
        if (on && IsLineSource(source) && IsLineInUse(source, TriggerLineStart))
            source = TriggerSourceSoftware;
        if (on && source == TriggerSourceEncoder1 &&
            !(IsLineFreeForEncoder(1, TriggerLineStart) && IsLineFreeForEncoder(2, TriggerLineStart)))
            source = TriggerSourceSoftware;
        sent = ApplyLineStartTrigger(source);
        break;
    }
    case TriggerFrameStart:
        sent = SetFrameStartTriggerMode(on);
        break;
    default: {
        TriggerSettings &t = c.triggers[TriggerAcquisitionActive];
        if (on) {
            const int32_t line = AcquisitionActiveLine();
            if (line == 0)
                return true;  // every line has a role (TriggerMode is locked): nothing is sent
            t.source = line;
        }
        sent = WriteAcquisitionActiveMode(on);
        break;
    }
    }
    if (!sent) {
        transaction.PutBack();
        return false;
    }
    c.GetSelectedTrigger().mode = on;
    FollowAcquisitionActive();
    return true;
}

int32_t SensorControl::AcquisitionActiveLine()
{
    const int32_t stored = scanConfig->triggers[TriggerAcquisitionActive].source;
    if (IsLineSource(stored) && !IsLineInUse(stored, TriggerAcquisitionActive))
        return stored;
    for (int32_t n = 1; n <= kLineCount; ++n)
        if (!IsLineInUse(n, -1))
            return n;
    return 0;
}

bool SensorControl::IsTriggerModeLocked()
{
    const ScanConfig &c = *scanConfig;
    if (c.GetTriggerModeLock())
        return true;
    return c.GetTriggerSelector() == TriggerAcquisitionActive && !c.triggers[TriggerAcquisitionActive].mode &&
           AcquisitionActiveLine() == 0;
}

bool SensorControl::WriteTriggerSource(int32_t source)
{
    ScanConfig &c = *scanConfig;
    TriggerSettings &t = c.GetSelectedTrigger();
    if (!t.mode) {
        t.source = source;  // used when the mode is switched on
        return true;
    }
    TriggerTransaction transaction(*this);
    bool sent = true;
    switch (c.GetTriggerSelector()) {
    case TriggerLineStart: sent = ApplyLineStartTrigger(source); break;
    case TriggerFrameStart: sent = SetFrameStartSource(source); break;
    default: sent = SetAcquisitionActiveSource(source); break;
    }
    if (!sent) {
        transaction.PutBack();
        return false;
    }
    FollowAcquisitionActive();
    return true;
}

uint32_t SensorControl::ReadTriggerConfig()
{
    ScanConfig &c = *scanConfig;
    TriggerSettings &lineStart = c.triggers[TriggerLineStart];
    TriggerSettings &frameStart = c.triggers[TriggerFrameStart];
    if (c.triggers[TriggerAcquisitionActive].mode)
        return 1;

    // The sensor reports the line trigger under one of two names, the other answering -1;
    // which one tells whether FrameStart is on. A sensor answering -1 to both would have us
    // flip for ever: one flip per call, and when the other name answers -1 too the flag goes
    // back and the read counts as failed.
    int32_t value = 0;
    for (int attempt = 0;; ++attempt) {
        const char *command = frameStart.mode ? "GetTriggerAmountProfilesY" : "GetTriggerSource";
        if (ReadFeatureInt(command, value) != 0) {
            TL_LOG("TLErr", LogLevelAlways) << "Read Trigger Source failed." << std::endl;
            return 0;
        }
        if (value != -1)
            break;
        frameStart.mode = !frameStart.mode;
        if (attempt == 1) {  // the second flip has put the flag back
            TL_LOG("TLErr", LogLevelAlways) << "Read Trigger Source failed." << std::endl;
            return 0;
        }
    }

    switch (value) {
    case kLineTriggerOff:
        lineStart.mode = false;
        break;
    case kLineTriggerLine: {
        lineStart.mode = true;
        ReadLineFunctions();
        const int32_t line = TriggerInputLine();
        if (line != 0) {
            lineStart.source = line;
        } else {
            // No line takes the trigger: it is off. Reads that only learn (ReadsOnly) note that,
            // and the sensor is corrected at the next read of the consumer's own.
            lineStart.mode = false;
            if (!readsOnly) {
                TL_LOG("TLCall", LogLevelDebug) << "correct lineStart trigger source" << std::endl;
                ApplyLineStartTrigger(lineStart.source);
            }
        }
        break;
    }
    case kLineTriggerEncoder:
        lineStart.mode = true;
        lineStart.source = EncoderOfLines();
        break;
    case kLineTriggerSoftware:
        lineStart.mode = true;
        lineStart.source = TriggerSourceSoftware;
        break;
    default:
        break;
    }
    if (frameStart.mode) {
        int32_t source = TriggerSourceSoftware;
        for (int32_t n = 1; n <= kLineCount; ++n) {
            if (c.lines[n - 1].mode == 0 && ReadLineProfileEnable(n)) {
                source = n;
                break;
            }
        }
        frameStart.source = source;
    }
    TL_LOG("Control", LogLevelAlways) << "Read Trigger Source: " << lineStart.source << std::endl;
    return 1;
}

int32_t SensorControl::TriggerInputLine() const
{
    for (int32_t n = 1; n <= kLineCount; ++n)
        if (scanConfig->lineFunctions[n - 1] == kLineFunctionTriggerInput)
            return n;
    return 0;
}

int32_t SensorControl::EncoderOfLines() const
{
    const int32_t *functions = scanConfig->lineFunctions;
    return functions[0] == kLineFunctionEncoder && functions[1] == kLineFunctionEncoder ? TriggerSourceEncoder1
                                                                                         : TriggerSourceEncoder2;
}

// The sensor's line trigger setting stays as the LineStart record has it; what it triggers
// from is the lines' functions, as ReadTriggerConfig interprets them.
void SensorControl::FollowLineStartInputs()
{
    TriggerSettings &lineStart = scanConfig->triggers[TriggerLineStart];
    if (!lineStart.mode)
        return;
    if (IsLineSource(lineStart.source)) {
        const int32_t line = TriggerInputLine();
        if (line != 0)
            lineStart.source = line;
        else
            lineStart.mode = false;  // no input: the trigger is off, and a read of it says so
    } else if (lineStart.source == TriggerSourceEncoder1 || lineStart.source == TriggerSourceEncoder2) {
        lineStart.source = EncoderOfLines();
    }
}

// With no line that qualifies AcquisitionActive is off, as an open finds it; when a line's
// read failed, nothing changes.
bool SensorControl::ReadAcquisitionActiveConfig()
{
    ScanConfig &c = *scanConfig;
    TriggerSettings &active = c.triggers[TriggerAcquisitionActive];
    bool result = false;
    bool everyLineRead = true;
    BeginCompositeRead();
    if (c.triggers[TriggerFrameStart].mode) {
        active.mode = false;
    } else {
        for (int32_t n = 1; n <= kLineCount && !result; ++n) {
            int32_t function = 0;
            bool profileEnable = false;
            if (ReadLineFunction(n, function) != 0 || ReadProfileEnable(n, profileEnable) != 0) {
                everyLineRead = false;
                continue;
            }
            if (function == kLineFunctionPlainInput && profileEnable) {
                active.mode = true;
                active.source = n;
                result = true;
            }
        }
        if (!result && everyLineRead)
            active.mode = false;
    }
    EndCompositeRead();
    return result;
}

void SensorControl::FollowAcquisitionActive()
{
    // The profile enables not known yet are read as one composite read.
    BeginCompositeRead();
    TakeAcquisitionActiveFromLines();
    EndCompositeRead();
}

void SensorControl::TakeAcquisitionActiveFromLines()
{
    ScanConfig &c = *scanConfig;
    TriggerSettings &active = c.triggers[TriggerAcquisitionActive];
    if (c.triggers[TriggerFrameStart].mode) {
        active.mode = false;
        return;
    }
    ReadsOnly readsOnly(*this);
    int32_t source = 0;
    bool known = true;
    for (int32_t n = 1; n <= kLineCount && source == 0 && known; ++n) {
        if (c.lineFunctions[n - 1] != kLineFunctionPlainInput)
            continue;
        if (!profileEnables[n - 1])
            ReadLineProfileEnable(n);
        if (!profileEnables[n - 1])
            known = false;  // its read failed: the record stays as it is
        else if (*profileEnables[n - 1])
            source = n;
    }
    if (!known)
        return;
    active.mode = source != 0;
    if (source != 0)
        active.source = source;
}

bool SensorControl::ApplyLineStartTrigger(int32_t source)
{
    ScanConfig &c = *scanConfig;
    TriggerSettings &lineStart = c.triggers[TriggerLineStart];
    const char *command = c.triggers[TriggerFrameStart].mode ? "SetTriggerAmountProfilesY" : "SetTriggerSource";
    TL_LOG("TLCall", LogLevelDebug) << "Set Trigger Source: " << source << std::endl;
    if (!lineStart.mode)
        return WriteFeatureInt(command, kLineTriggerOff);
    bool sent = true;
    if (IsLineSource(source)) {
        sent = WriteFeatureInt(command, kLineTriggerLine) && SelectTriggerInputLine(source);
    } else if (source == TriggerSourceEncoder1) {
        sent = WriteFeatureInt(command, kLineTriggerEncoder) && WriteLineFunction(1, kLineFunctionEncoder) &&
               WriteLineFunction(2, kLineFunctionEncoder);
    } else if (source == TriggerSourceEncoder2) {
        sent = WriteFeatureInt(command, kLineTriggerEncoder);
        for (int32_t n = 1; n <= 2 && sent; ++n)
            if (c.lineFunctions[n - 1] == kLineFunctionEncoder)
                sent = WriteLineFunction(n, kLineFunctionPlainInput);
    } else if (source == TriggerSourceSoftware) {
        sent = WriteFeatureInt(command, kLineTriggerSoftware);
    }
    if (sent)
        lineStart.source = source;
    return sent;
}

bool SensorControl::SetFrameStartSource(int32_t source)
{
    TriggerSettings &frameStart = scanConfig->triggers[TriggerFrameStart];
    if (!ClearProfileEnable())
        return false;
    if (IsLineSource(source)) {
        if (!WriteLineProfileEnable(source))
            return false;
    } else if (source != TriggerSourceSoftware) {
        TL_LOG("TLErr", LogLevelAlways) << "SetFrameStart invalid TriggerSource: " << source << std::endl;
    }
    frameStart.source = source;
    return true;
}

bool SensorControl::SetFrameStartTriggerMode(bool on)
{
    ScanConfig &c = *scanConfig;
    TriggerSettings &frameStart = c.triggers[TriggerFrameStart];
    frameStart.mode = on;
    if (on) {
        int32_t source = frameStart.source;
        if (IsLineSource(source) && IsLineInUse(source, TriggerFrameStart))
            source = TriggerSourceSoftware;
        return SetFrameStartSource(source) && ApplyLineStartTrigger(c.triggers[TriggerLineStart].source);
    }
    return ApplyLineStartTrigger(c.triggers[TriggerLineStart].source) && ClearProfileEnable();
}

// The source is recorded once the sensor took the profile enable on its line: AcquisitionActive
// switched off, or a put-back, must find the line the sensor gates with.
bool SensorControl::SetAcquisitionActiveSource(int32_t source)
{
    if (IsLineSource(source)) {
        if (!scanConfig->IsLineInput(source))
            return true;  // an output gates nothing: nothing sent, nothing stored
        if (!WriteLineProfileEnable(source))
            return false;
        scanConfig->triggers[TriggerAcquisitionActive].source = source;
        return true;
    }
    TL_LOG("TLErr", LogLevelAlways) << "SetAcquisitionActive invalid source: " << source << std::endl;
    return true;
}

bool SensorControl::WriteAcquisitionActiveMode(bool on)
{
    TriggerSettings &active = scanConfig->triggers[TriggerAcquisitionActive];
    active.mode = on;
    if (on)
        return SetAcquisitionActiveSource(active.source);
    if (IsLineSource(active.source))
        return WriteFeatureInt("SetEA" + std::to_string(active.source) + "FunctionProfileEnable", 0);
    TL_LOG("TLErr", LogLevelAlways) << "SetAcquisitionActive invalid source: " << active.source << std::endl;
    return true;
}

void SensorControl::TriggerSoftware()
{
    ScanConfig &c = *scanConfig;
    switch (c.GetTriggerSelector()) {
    case TriggerFrameStart:
        if (c.triggers[TriggerFrameStart].source != TriggerSourceSoftware)
            break;
        // A trigger that is off starts nothing: the sensor runs free (or waits for
        // AcquisitionStart), and a start now would only run it free behind the acquisition.
        if (!c.triggers[TriggerFrameStart].mode) {
            TL_LOG("TLCall", LogLevelWarning) << "TriggerSoftware ignored: the FrameStart trigger is off." << std::endl;
            break;
        }
        BeginCounterRun(true);
        if (!running.load()) {
            // Sent as ever, but after a stop (or before a start) the frame it makes is not
            // acquired: the frames a stop leaves owed were decided at the stop, and the next
            // AcquisitionStart empties the FIFO of what this one made.
            SendCommand("SetAcquisitionStart");
            break;
        }
        {
            // Numbered before the send: the frame may be read before the send returns.
            const uint64_t start = softwareFrameStarts.fetch_add(1) + 1;
            if (SendCommand("SetAcquisitionStart"))
                NoteAcceptedSoftwareFrameStart(start);
        }
        break;
    case TriggerLineStart:
        if (c.triggers[TriggerLineStart].source != TriggerSourceSoftware)
            break;
        if (running) {
            SendCommand("SetTriggerSoftware");
        } else {
            TL_LOG("TLCall", LogLevelWarning)
                << "TriggerSoftware did not work. In Trigger LineStart, it is neccessary to start acquisition before "
                   "SetTriggerSoftware."
                << std::endl;
        }
        break;
    default:
        break;
    }
}

void SensorControl::StopAcquisition()
{
    const TriggerSettings &frameStart = scanConfig->triggers[TriggerFrameStart];
    TL_LOG("TLErr", LogLevelAlways) << "Stop Acquisition" << std::endl;
    // With FrameStart on Software the sensor runs only per software trigger: nothing to stop.
    // A stop the sensor refused leaves it acquiring, and the acquisition marked so.
    const bool softwareFrameStart = frameStart.mode && frameStart.source == TriggerSourceSoftware;
    if (!softwareFrameStart && !SendCommand("SetAcquisitionStop"))
        return;
    // Sent nothing: the sensor completes the frame it was started for, and the frame in
    // progress waits for it. What is owed is decided here, by the starts the sensor took
    // while the acquisition ran; a stop of an acquisition already stopped adds nothing.
    if (running.load())
        owedSoftwareFrameStart.store(softwareFrameStart ? acceptedSoftwareFrameStart.load() : 0);
    stopLeftSensorRunning.store(softwareFrameStart);
    SetRunning(false);
}

} // namespace PovixTL
} // namespace GenTLCore
