#include "product/device/RemoteDeviceConditions.h"

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>

#include "core/TLLogMessage.h"
#include "product/device/RemoteDeviceRegisterTable.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

RemoteCondition Consumer(const char *name, int64_t declared)
{
    RemoteCondition c{};
    c.name = name;
    c.kind = ConditionKind::Consumer;
    c.declared = declared;
    return c;
}

RemoteCondition Indexed(const char *name, const char *index, std::vector<int64_t> byIndex, int64_t otherwise)
{
    RemoteCondition c{};
    c.name = name;
    c.kind = ConditionKind::Indexed;
    c.index = index;
    c.byIndex = std::move(byIndex);
    c.otherwise = otherwise;
    return c;
}

RemoteCondition Formula(const char *name, std::vector<ConditionVariable> variables, const char *formula)
{
    RemoteCondition c{};
    c.name = name;
    c.kind = ConditionKind::Formula;
    c.variables = std::move(variables);
    c.formula = formula;
    return c;
}

std::vector<RemoteCondition> MakeConditions()
{
    return {
        // Set by the consumer to 1 while the stream's parameters are locked, and back to 0.
        Consumer("TLParamsLocked", 0),
        // Width, OffsetX and OffsetY: locked while the profile region is selected.
        Formula("Width_LockCalc", {{"TLPARLK", "TLParamsLocked"}, {"REGSEL", "RegionSelector_Val"}},
                "TLPARLK || REGSEL"),
        // The Range component exists only in the profile region.
        Indexed("ComponentRange_AvailCalc", "RegionSelector_Val", {0, 1}, 0),
        Formula("ComponentEnable_LockCalc", {{"TLPARLK", "TLParamsLocked"}, {"Region0Sel", "Region0_AvailCalc"}},
                "TLPARLK || Region0Sel"),
        Indexed("Intensity_AvailCalc", "ComponentSelector_Val", {1, 0}, 1),
        Indexed("Region0_AvailCalc", "RegionSelector_Val", {1, 0}, 1),
        // Mono8 for the 2D image, Mono10 for the profiles' intensity, the three range formats
        // for the Range component.
        Formula("Mono8Formats_AvailCalc",
                {{"IntensAvail", "Intensity_AvailCalc"}, {"Region0Avail", "Region0_AvailCalc"}},
                "IntensAvail && (Region0Avail=1)"),
        Formula("Mono10Formats_AvailCalc",
                {{"IntensAvail", "Intensity_AvailCalc"}, {"Region0Avail", "Region0_AvailCalc"}},
                "IntensAvail && (Region0Avail=0)"),
        Formula("Coord3d_ABC_AvailCalc",
                {{"IntensAvail", "Intensity_AvailCalc"}, {"Region0Avail", "Region0_AvailCalc"}},
                "(IntensAvail=0) && (Region0Avail=0)"),
        // The encoders trigger only line starts; Software triggers line and frame starts.
        Indexed("TriggerEncoderAvail_Calc", "TriggerSelector_Val", {1, 0, 0}, 0),
        // Encoder1 makes lines 1 and 2 its encoder inputs: only while neither has another role.
        Formula("TriggerEncoder1Avail_Calc",
                {{"ENCODER", "TriggerEncoderAvail_Calc"},
                 {"LINE1", "Line1_EncoderSource_Avail_Calc"},
                 {"LINE2", "Line2_EncoderSource_Avail_Calc"}},
                "ENCODER && LINE1 && LINE2"),
        Indexed("TriggerSrcSoftwareAvail_Calc", "TriggerSelector_Val", {1, 1, 0}, 1),
        Formula("TriggerMode_Lock_Cal",
                {{"TLPARLK", "TLParamsLocked"}, {"TRIGGERMODE", "TriggerMode_FrameStAcqAct_LockCal"}},
                "TLPARLK || TRIGGERMODE"),
        Indexed("TriggerSource_NotSoftware", "TriggerSource_Val", {1, 1, 1, 1, 1, 1, 1, 0}, 1),
        // Delay and divider are settings of the sensor's line trigger (its delay and encoder
        // step), which is the LineStart trigger: neither exists for another trigger, nor for
        // a software trigger.
        Formula("LineTriggerSetting_AvailCalc",
                {{"SELECTOR", "TriggerSelector_Val"}, {"NOTSOFTWARE", "TriggerSource_NotSoftware"}},
                "(SELECTOR=0) && NOTSOFTWARE"),
        // AcquisitionStart is locked until the consumer sets TLParamsLocked to 1.
        Indexed("TLParamsNotLocked", "TLParamsLocked", {1, 0}, 1),
        // A trigger on Software that a software trigger fires, while it is on. One that is off
        // fires nothing: LineStart off runs the sensor free by its line time, FrameStart off
        // starts nothing. Only those two can be on Software (TriggerSrcSoftwareAvail_Calc):
        // AcquisitionActive follows a level. TLPARLK is declared and not used.
        Formula("TriggerSoftware_Avail_Cal",
                {{"TLPARLK", "TLParamsLocked"}, {"SOURCESOFTWARE", "TriggerSource_Val"}, {"MODE", "TriggerMode_Val"}},
                "(SOURCESOFTWARE=7) && MODE"),
        Indexed("LineIsInput", "LineMode_Val", {1, 0}, 0),
        Formula("UserOutputValue_Avail_Cal", {{"LINESOURCE", "LineSource_Val"}, {"LINEMODE", "LineMode_Val"}},
                "(LINESOURCE=0) && LINEMODE"),
        // The source lines exist for Encoder1 (HTL) only.
        Indexed("EncoderSource_AvailCalc", "EncoderSelector_Val", {1, 0}, 0),
        // The line rate is the profiles' own: the selected region's mode shows the profile mode
        // (Region0 Off or Scan3dExtraction0 On).
        Formula("AcquisitionLineRate_AvailCalc", {{"REGMODE", "RegionMode_Val"}, {"REGSEL", "RegionSelector_Val"}},
                "REGMODE=REGSEL"),
        // The reset edge exists while a line resets the encoders.
        Indexed("EncoderResetActivation_AvailCalc", "EncoderResetSource_Val", {0, 1, 1, 1, 1}, 0),
        // The coordinate source applies to coordinate B only.
        Indexed("Scan3dCoordIsB", "Scan3dCoordinateSelector_Val", {0, 1, 0}, 1),
    };
}

// What a frame's layout follows: the payload size and the GenDC container's lengths and blocks.
constexpr uint32_t kGeometry = SettingWidths | SettingHeights;
constexpr uint32_t kLayout =
    SettingCameraMode | kGeometry | SettingPixelFormats | SettingComponents | SettingStreamSwitches;

// The lines' roles with the selected trigger, whose read brings its record up to date.
constexpr uint32_t kLineRolesRead = SettingTriggerSelection | SettingLineRoles;

RegisterSettingUse Writes(uint32_t id, uint32_t changes, uint32_t shows = 0) { return {id, changes, shows}; }
RegisterSettingUse Shows(uint32_t id, uint32_t shows) { return {id, 0, shows}; }

std::vector<RegisterSettingUse> MakeSettingUses()
{
    return {
        // The region's width, doubled in the profiles for two signals.
        Writes(RegWidth, SettingWidths, SettingRegionSelection | SettingWidths),
        Writes(RegHeight, SettingHeights, SettingRegionSelection | SettingHeights),
        // The profiles' line time, limited to the sensor's maximum rate when it is read; 1 for
        // the 2D image.
        Shows(RegAcquisitionLineRate, SettingCameraMode | kGeometry | SettingExposure),
        // The sensor's answer to the geometry and the exposure.
        Shows(RegMaxFps, kGeometry | SettingExposure),
        Shows(RegPayloadSize, kLayout),
        Writes(RegRegionMode, SettingCameraMode, SettingRegionSelection),
        Writes(RegExposureTime, SettingExposure),
        Writes(RegChunkModeActive, SettingStreamSwitches, SettingStreamSwitches | SettingComponents),
        Writes(RegComponentEnable, SettingComponents,
               SettingRegionSelection | SettingComponentSelection | SettingComponents),
        Writes(RegDecimationHorizontal, SettingWidths),
        Writes(RegDecimationVertical, SettingHeights),
        Writes(RegPixelFormat, SettingPixelFormats,
               SettingRegionSelection | SettingComponentSelection | SettingPixelFormats),
        Writes(RegComponentSelector, SettingComponentSelection, SettingRegionSelection),
        Writes(RegGenDCStreamingMode, SettingStreamSwitches),
        Shows(RegGenDCFlowMappingTableLength, kLayout),
        Shows(RegGenDCDescriptorLength, kLayout),
        Writes(RegChunkPictureCounterEnabled, SettingStreamSwitches),
        Writes(RegChunkEncoderEnabled, SettingStreamSwitches),
        Writes(RegChunkUserIOEnabled, SettingStreamSwitches),
        Writes(RegTriggerSelector, SettingTriggerSelection),
        Writes(RegTriggerMode, SettingLineRoles, kLineRolesRead),
        Writes(RegTriggerSource, SettingLineRoles, kLineRolesRead),
        Writes(RegRegionSelector, SettingRegionSelection),
        Shows(RegWidthMax, SettingRegionSelection | SettingWidths),
        Shows(RegROI1HeightMax, SettingHeights),
        Writes(RegOffsetX, SettingWidths, SettingWidths),
        Shows(RegOffsetXMax, SettingWidths),
        Shows(RegOffsetYMax, SettingHeights),
        Writes(RegOffsetY, SettingHeights, SettingHeights),
        Writes(RegScan3dCoordinateSelector, SettingCoordinateSelection),
        // The Scan3d values are those of the selected coordinate in the range format.
        Shows(RegScan3dCoordinateScale, SettingCoordinateSelection | SettingPixelFormats),
        Shows(RegScan3dCoordinateOffset, SettingCoordinateSelection | SettingPixelFormats),
        Shows(RegScan3dCoordinateScaleMin, SettingCoordinateSelection | SettingPixelFormats),
        Shows(RegScan3dCoordinateScaleMax, SettingCoordinateSelection | SettingPixelFormats),
        Shows(RegScan3dCoordinateOffsetMin, SettingCoordinateSelection | SettingPixelFormats),
        Shows(RegScan3dCoordinateOffsetMax, SettingCoordinateSelection | SettingPixelFormats),
        Shows(RegScan3dCoordinateSource, SettingCoordinateSelection),
        // FrameStart and AcquisitionActive lock each other's mode.
        Shows(RegTriggerModeLock, kLineRolesRead),
        Shows(RegTriggerActivation, SettingTriggerSelection),
        Writes(RegLineSelector, SettingLineSelection),
        // A line's mode and source follow its function, which the triggers and encoders set.
        Writes(RegLineMode, SettingLineRoles, SettingLineSelection | SettingLineRoles),
        Shows(RegLineInverter, SettingLineSelection),
        Shows(RegLineStatus, SettingLineSelection),
        Writes(RegLineSource, SettingLineRoles, SettingLineSelection | SettingLineRoles),
        Shows(RegUserOutputValue, SettingLineSelection),
        Shows(RegOutputFunction, SettingLineSelection),
        Shows(RegInputLoad, SettingLineSelection),
        Writes(RegEncoderSelector, SettingEncoderSelection),
        Writes(RegEncoderSourceA, SettingLineRoles, SettingEncoderSelection | SettingLineRoles),
        Writes(RegEncoderSourceB, SettingLineRoles, SettingEncoderSelection | SettingLineRoles),
        Shows(RegEncoderOutputMode, SettingEncoderSelection),
        Writes(RegEncoderResetSource, SettingLineRoles, SettingEncoderSelection | SettingLineRoles),
        // The edge of the reset line.
        Shows(RegEncoderResetActivation, SettingEncoderSelection | SettingLineRoles),
        Writes(RegSignalEnable, SettingWidths),
        Shows(RegScan3dAxisMin, SettingCoordinateSelection | SettingPixelFormats),
        Shows(RegScan3dAxisMax, SettingCoordinateSelection | SettingPixelFormats),
        Shows(RegScan3dAxisMinStart, SettingCoordinateSelection),
        Shows(RegScan3dAxisMaxStart, SettingCoordinateSelection),
        // Which lines may take a role now: the selected trigger's own line, the selected
        // line's own output, the reset line, and every line with no role. A trigger's role
        // is as its last read found it, and that read goes through the trigger's selection.
        Shows(RegLine1TriggerSourceAvailable, kLineRolesRead),
        Shows(RegLine2TriggerSourceAvailable, kLineRolesRead),
        Shows(RegLine3TriggerSourceAvailable, kLineRolesRead),
        Shows(RegLine4TriggerSourceAvailable, kLineRolesRead),
        Shows(RegLine1ResetSourceAvailable, kLineRolesRead),
        Shows(RegLine2ResetSourceAvailable, kLineRolesRead),
        Shows(RegLine3ResetSourceAvailable, kLineRolesRead),
        Shows(RegLine4ResetSourceAvailable, kLineRolesRead),
        Shows(RegLine1EncoderSourceAvailable, kLineRolesRead),
        Shows(RegLine2EncoderSourceAvailable, kLineRolesRead),
        Shows(RegLineOutputAvailable, SettingLineSelection | kLineRolesRead),
        Shows(RegScan3dScaleOffsetLock, SettingCoordinateSelection | SettingPixelFormats),
        Shows(RegGenDCFlowMappingTable, kLayout),
        Shows(RegGenDCDescriptor, kLayout),
    };
}

// A node names another at most this deep (a formula's variable an indexed integer, that one
// a register); deeper only in a table that loops.
constexpr int kMaxDepth = 8;

using Value = std::optional<int64_t>;

Value NodeValue(const char *node, const RegisterReading &read, int depth);

const RemoteDeviceRegister *FindRegisterNode(const char *node)
{
    for (const RemoteDeviceRegister &r : RemoteDeviceRegisterTable)
        if (std::strcmp(r.nodeName, node) == 0)
            return &r;
    return nullptr;
}

/*
 * A formula in the syntax EvaluateFormula documents, evaluated while it is parsed. A side
 * whose result no longer matters is parsed with evaluation off, so it reads nothing. A text
 * outside that syntax stops the parse and says where (unreadable).
 */
class FormulaEvaluation
{
public:
    FormulaEvaluation(const char *formula, const FormulaVariables &variables)
        : text(formula), variables(variables), at(formula)
    {
    }

    Value Run(std::string &why)
    {
        const Value v = Or(true);
        SkipBlanks();
        if (unreadable.empty() && *at != '\0')
            Fail(*at == ')' ? "a bracket that closes nothing" : "an operator it does not read");
        why = unreadable;
        return unreadable.empty() ? v : std::nullopt;
    }

private:
    static bool IsTrue(const Value &v) { return v && *v != 0; }
    static bool IsFalse(const Value &v) { return v && *v == 0; }
    static bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
    static bool IsNamePart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

    // Records the first place the text cannot be read; the parse then stops going deeper.
    void Fail(const char *why)
    {
        if (unreadable.empty())
            unreadable = std::string("\"") + text + "\" at offset " + std::to_string(at - text) + ": " + why;
    }

    void SkipBlanks()
    {
        while (std::isspace(static_cast<unsigned char>(*at)))
            ++at;
    }

    bool Take(const char *token)
    {
        SkipBlanks();
        const size_t n = std::strlen(token);
        if (std::strncmp(at, token, n) != 0)
            return false;
        at += n;
        return true;
    }

    Value Or(bool evaluate)
    {
        Value v = And(evaluate);
        while (unreadable.empty() && Take("||")) {
            const Value right = And(evaluate && !IsTrue(v));
            if (IsTrue(v) || IsTrue(right))
                v = 1;
            else if (v && right)
                v = 0;
            else
                v = std::nullopt;
        }
        return v;
    }

    Value And(bool evaluate)
    {
        Value v = Compare(evaluate);
        while (unreadable.empty() && Take("&&")) {
            const Value right = Compare(evaluate && !IsFalse(v));
            if (IsFalse(v) || IsFalse(right))
                v = 0;
            else if (v && right)
                v = 1;
            else
                v = std::nullopt;
        }
        return v;
    }

    Value Compare(bool evaluate)
    {
        Value v = Primary(evaluate);
        while (unreadable.empty()) {
            bool equal = true;
            if (Take("<>"))
                equal = false;
            else if (!Take("="))
                break;
            const Value right = Primary(evaluate);
            if (v && right)
                v = (*v == *right) == equal ? 1 : 0;
            else
                v = std::nullopt;
        }
        return v;
    }

    Value Primary(bool evaluate)
    {
        SkipBlanks();
        if (Take("(")) {
            const Value v = Or(evaluate);
            if (unreadable.empty() && !Take(")"))
                Fail("a bracket is not closed");
            return v;
        }
        if (std::isdigit(static_cast<unsigned char>(*at))) {
            int64_t number = 0;
            for (; std::isdigit(static_cast<unsigned char>(*at)); ++at) {
                const int digit = *at - '0';
                if (number > (INT64_MAX - digit) / 10) {
                    Fail("a number beyond 64 bits");
                    return std::nullopt;
                }
                number = number * 10 + digit;
            }
            if (IsNamePart(*at) || *at == '.')
                Fail("a number that is not a decimal integer");
            return number;
        }
        if (!IsNameStart(*at)) {
            Fail(*at == '\0' ? "the text ends where a value belongs" : "no value here");
            return std::nullopt;
        }
        const char *start = at;
        while (IsNamePart(*at))
            ++at;
        const std::string name(start, at);
        Value v;
        if (!variables(name, evaluate ? &v : nullptr)) {
            at = start;
            Fail("a name that is no variable of the formula");
            return std::nullopt;
        }
        return evaluate ? v : Value(0);
    }

    const char *text;
    const FormulaVariables &variables;
    const char *at;
    std::string unreadable;
};

Value ConditionValue(const RemoteCondition &c, const RegisterReading &read, int depth)
{
    switch (c.kind) {
    case ConditionKind::Consumer: return std::nullopt;
    case ConditionKind::Indexed: {
        const Value index = NodeValue(c.index, read, depth + 1);
        if (!index)
            return std::nullopt;
        if (*index >= 0 && uint64_t(*index) < c.byIndex.size())
            return c.byIndex[size_t(*index)];
        return c.otherwise;
    }
    case ConditionKind::Formula: {
        const FormulaVariables variables = [&c, &read, depth](const std::string &name, Value *value) {
            for (const ConditionVariable &variable : c.variables) {
                if (name != variable.name)
                    continue;
                if (value != nullptr)
                    *value = NodeValue(variable.node, read, depth + 1);
                return true;
            }
            return false;
        };
        std::string unreadable;
        const Value v = EvaluateFormula(c.formula != nullptr ? c.formula : "", variables, &unreadable);
        if (!unreadable.empty()) {
            TL_LOG("TLErr", LogLevelAlways) << "Condition " << c.name << ": cannot read " << unreadable << std::endl;
        }
        return v;
    }
    }
    return std::nullopt;
}

Value NodeValue(const char *node, const RegisterReading &read, int depth)
{
    if (node == nullptr || depth > kMaxDepth)
        return std::nullopt;
    if (const RemoteCondition *c = FindCondition(node))
        return ConditionValue(*c, read, depth);
    const RemoteDeviceRegister *r = FindRegisterNode(node);
    int64_t value = 0;
    if (r == nullptr || r->descriptor.type != RegTypeUInt32 || !read(r->descriptor.id, value))
        return std::nullopt;
    return value;
}

} // namespace

const std::vector<RemoteCondition> &RemoteDeviceConditions()
{
    // Built on first use, like the domains: the description's static initialiser may come first.
    static const std::vector<RemoteCondition> conditions = MakeConditions();
    return conditions;
}

const std::vector<RegisterSettingUse> &RemoteDeviceRegisterSettingUses()
{
    static const std::vector<RegisterSettingUse> uses = MakeSettingUses();
    return uses;
}

std::vector<uint32_t> RegisterInputs(uint32_t id)
{
    uint32_t shows = 0;
    for (const RegisterSettingUse &u : RemoteDeviceRegisterSettingUses())
        if (u.id == id)
            shows = u.shows;
    std::vector<uint32_t> inputs;
    for (const RegisterSettingUse &u : RemoteDeviceRegisterSettingUses())
        if (u.id != id && (u.changes & shows) != 0)
            inputs.push_back(u.id);
    return inputs;
}

const RemoteCondition *FindCondition(const char *name)
{
    for (const RemoteCondition &c : RemoteDeviceConditions())
        if (std::strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

std::optional<int64_t> EvaluateFormula(const char *formula, const FormulaVariables &variables, std::string *unreadable)
{
    std::string why;
    const Value v = FormulaEvaluation(formula, variables).Run(why);
    if (unreadable != nullptr)
        *unreadable = why;
    return v;
}

std::optional<int64_t> EvaluateCondition(const char *node, const RegisterReading &read)
{
    return NodeValue(node, read, 0);
}

namespace {

// Made while the library loads, before any of its threads or calls can ask: made on first
// use, it would be built under the runtime's guard, which a fork made meanwhile inherits held
// for good. The function-local object still serves a static initialiser of another file.
[[maybe_unused]] const auto &conditionsAtLoad = RemoteDeviceConditions();
[[maybe_unused]] const auto &settingUsesAtLoad = RemoteDeviceRegisterSettingUses();

} // namespace

} // namespace PovixTL
} // namespace GenTLCore
