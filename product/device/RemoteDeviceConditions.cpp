#include "product/device/RemoteDeviceConditions.h"

#include <cctype>
#include <cstring>
#include <string>
#include <utility>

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
        Indexed("TriggerSrcSoftwareAvail_Calc", "TriggerSelector_Val", {1, 1, 0}, 1),
        Formula("TriggerMode_Lock_Cal",
                {{"TLPARLK", "TLParamsLocked"}, {"TRIGGERMODE", "TriggerMode_FrameStAcqAct_LockCal"}},
                "TLPARLK || TRIGGERMODE"),
        Indexed("TriggerSource_NotSoftware", "TriggerSource_Val", {1, 1, 1, 1, 1, 1, 1, 0}, 1),
        // AcquisitionStart is locked until the consumer sets TLParamsLocked to 1.
        Indexed("TLParamsNotLocked", "TLParamsLocked", {1, 0}, 1),
        // TLPARLK is declared and not used.
        Formula("TriggerSoftware_Avail_Cal",
                {{"TLPARLK", "TLParamsLocked"}, {"SOURCESOFTWARE", "TriggerSource_Val"}}, "(SOURCESOFTWARE=7)"),
        Indexed("LineIsInput", "LineMode_Val", {1, 0}, 0),
        Formula("UserOutputValue_Avail_Cal", {{"LINESOURCE", "LineSource_Val"}, {"LINEMODE", "LineMode_Val"}},
                "(LINESOURCE=0) && LINEMODE"),
        // The source lines exist for Encoder1 (HTL) only.
        Indexed("EncoderSource_AvailCalc", "EncoderSelector_Val", {1, 0}, 0),
        // The coordinate source applies to coordinate B only.
        Indexed("Scan3dCoordIsB", "Scan3dCoordinateSelector_Val", {0, 1, 0}, 1),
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
 * A formula in the description's own syntax, as far as the table uses it:
 *     or      := and { "||" and }
 *     and     := compare { "&&" compare }
 *     compare := primary [ ("=" | "<>") primary ]
 *     primary := integer | variable | "(" or ")"
 * evaluated while it is parsed. A side whose result no longer matters is parsed with
 * evaluation off, so it reads nothing. A text outside this syntax makes the whole value
 * unknown (ok false).
 */
class FormulaEvaluation
{
public:
    FormulaEvaluation(const RemoteCondition &condition, const RegisterReading &read, int depth)
        : condition(condition), read(read), depth(depth), at(condition.formula)
    {
    }

    Value Run()
    {
        const Value v = Or(true);
        SkipBlanks();
        if (!ok || *at != '\0')
            return std::nullopt;
        return v;
    }

private:
    static bool IsTrue(const Value &v) { return v && *v != 0; }
    static bool IsFalse(const Value &v) { return v && *v == 0; }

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
        while (Take("||")) {
            const bool decided = IsTrue(v);
            const Value right = And(evaluate && !decided);
            if (!evaluate || decided)
                continue;
            if (IsTrue(right))
                v = 1;
            else if (v && right)
                v = 0;
            else
                v = std::nullopt;
        }
        return v && evaluate ? Value(*v != 0 ? 1 : 0) : v;
    }

    Value And(bool evaluate)
    {
        Value v = Compare(evaluate);
        while (Take("&&")) {
            const bool decided = IsFalse(v);
            const Value right = Compare(evaluate && !decided);
            if (!evaluate || decided)
                continue;
            if (IsFalse(right))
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
        const Value left = Primary(evaluate);
        bool equal = true;
        if (Take("<>"))
            equal = false;
        else if (!Take("="))
            return left;
        const Value right = Primary(evaluate);
        if (!left || !right)
            return std::nullopt;
        return (*left == *right) == equal ? 1 : 0;
    }

    Value Primary(bool evaluate)
    {
        SkipBlanks();
        if (Take("(")) {
            const Value v = Or(evaluate);
            if (!Take(")"))
                ok = false;
            return v;
        }
        const char *start = at;
        if (std::isdigit(static_cast<unsigned char>(*at))) {
            int64_t number = 0;
            while (std::isdigit(static_cast<unsigned char>(*at)) && number < INT64_MAX / 10)
                number = number * 10 + (*at++ - '0');
            if (std::isdigit(static_cast<unsigned char>(*at)))
                ok = false;
            return number;
        }
        while (std::isalnum(static_cast<unsigned char>(*at)) || *at == '_')
            ++at;
        const std::string name(start, at);
        if (name.empty()) {
            ok = false;
            return std::nullopt;
        }
        for (const ConditionVariable &variable : condition.variables) {
            if (name == variable.name)
                return evaluate ? NodeValue(variable.node, read, depth + 1) : Value(0);
        }
        ok = false;
        return std::nullopt;
    }

    const RemoteCondition &condition;
    const RegisterReading &read;
    int depth;
    const char *at;
    bool ok = true;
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
    case ConditionKind::Formula:
        if (c.formula == nullptr)
            return std::nullopt;
        return FormulaEvaluation(c, read, depth).Run();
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

const RemoteCondition *FindCondition(const char *name)
{
    for (const RemoteCondition &c : RemoteDeviceConditions())
        if (std::strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

std::optional<int64_t> EvaluateCondition(const char *node, const RegisterReading &read)
{
    return NodeValue(node, read, 0);
}

} // namespace PovixTL
} // namespace GenTLCore
