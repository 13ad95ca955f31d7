#pragma once

/*
 * The conditions of the remote device's description: every node that a feature or an entry of
 * RemoteDeviceRegisterDomains names as its pIsAvailable or pIsLocked, and every node such a
 * node reads, other than the registers of RemoteDeviceRegisterTable.
 *
 * This table is the one place these conditions stand. The description generates the nodes
 * from it (the indexed integers, the swiss knives with their formula texts, TLParamsLocked),
 * and the remote device's write handlers evaluate the same nodes over the registers' current
 * values, so a raw port write is refused what a consumer's GenApi would not offer it now.
 *
 * Beside them stand the groups of settings each register's write changes and its read shows,
 * from which the description gives every register node the invalidators that keep a caching
 * GenApi's view of the registers, and so of the conditions over them, current.
 */

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace GenTLCore {
namespace PovixTL {

enum class ConditionKind : uint8_t {
    /// A node of the consumer's own node map (TLParamsLocked): the description declares its
    /// value, the consumer sets it, and the producer never learns what it holds.
    Consumer,
    /// An Integer whose value byIndex[i] (or otherwise) is chosen by the value of its index node.
    Indexed,
    /// An IntSwissKnife: the formula over its variables.
    Formula,
};

/// A variable of a formula: its name in the formula text and the node it reads.
struct ConditionVariable {
    const char *name;
    const char *node;
};

/// One condition node of the description.
struct RemoteCondition {
    const char *name;
    ConditionKind kind;
    int64_t declared = 0;             ///< Consumer: the Value the description gives it
    const char *index = nullptr;      ///< Indexed: the pIndex node
    std::vector<int64_t> byIndex;     ///< Indexed: ValueIndexed of Index 0, 1, ...
    int64_t otherwise = 0;            ///< Indexed: ValueDefault
    std::vector<ConditionVariable> variables;  ///< Formula
    const char *formula = nullptr;    ///< Formula: the text, in the syntax EvaluateFormula reads
};

/**
 * \brief Groups of the device's settings that register values show. A write of a register
 * changes some groups and a read of a register shows some: a register's value follows every
 * write that changes a group it shows. The description's node of each register names those
 * writes' registers among its pInvalidator nodes (RegisterInputs), so a GenApi engine that
 * caches register values reads it again after any of them, and a register or condition that
 * comes to show a group gets every writer of that group with it.
 */
enum RemoteSettingGroup : uint32_t {
    SettingTriggerSelection = 1u << 0,     ///< TriggerSelector
    SettingRegionSelection = 1u << 1,      ///< RegionSelector
    SettingComponentSelection = 1u << 2,   ///< ComponentSelector
    SettingCoordinateSelection = 1u << 3,  ///< Scan3dCoordinateSelector
    SettingLineSelection = 1u << 4,        ///< LineSelector
    SettingEncoderSelection = 1u << 5,     ///< EncoderSelector
    /// The roles of the IO lines: each trigger's mode and source, the lines' functions (and
    /// with them their modes and sources), their profile enables and the encoders' reset line.
    SettingLineRoles = 1u << 6,
    /// The frame's horizontal geometry: widths, horizontal offset and decimation, and the
    /// signals per profile (two double the profile's width).
    SettingWidths = 1u << 7,
    /// The frame's vertical geometry: heights, vertical offset and decimation.
    SettingHeights = 1u << 8,
    SettingCameraMode = 1u << 9,           ///< RegionMode: profiles or the 2D image
    SettingPixelFormats = 1u << 10,
    SettingComponents = 1u << 11,          ///< which components are enabled
    SettingStreamSwitches = 1u << 12,      ///< chunk mode, the chunks' switches, GenDC streaming
    SettingExposure = 1u << 13,
};

/// The groups a register's write changes and its read shows (RemoteSettingGroup bits).
struct RegisterSettingUse {
    uint32_t id;
    uint32_t changes;
    uint32_t shows;
};

/// Every register that changes or shows a group, in register order; the others do neither.
const std::vector<RegisterSettingUse> &RemoteDeviceRegisterSettingUses();

/// The registers, in register order, other than \a id, whose writes change a group that the
/// read of register \a id shows: the invalidators its node needs besides the description's own.
std::vector<uint32_t> RegisterInputs(uint32_t id);

/// Every condition node, in no particular order.
const std::vector<RemoteCondition> &RemoteDeviceConditions();

/// The condition named \a name, or null.
const RemoteCondition *FindCondition(const char *name);

/// The value a register's read answers now (uint32 registers); false when the read fails.
using RegisterReading = std::function<bool(uint32_t id, int64_t &value)>;

/// A formula's variables by name: false when \a name is none of them; otherwise, when \a value
/// is not null, it is set to the variable's value now (empty when that is unknown).
using FormulaVariables = std::function<bool(const std::string &name, std::optional<int64_t> *value)>;

/**
 * \brief The value of \a formula as GenApi computes an IntSwissKnife's, over \a variables.
 *
 * The syntax read is the part of GenApi's formula syntax the description's conditions use:
 *     or      := and { "||" and }
 *     and     := compare { "&&" compare }
 *     compare := primary { ("=" | "<>") primary }
 *     primary := decimal integer | variable | "(" or ")"
 * with blanks anywhere between. A variable or a bracket gives its value as it is; "=" and "<>"
 * give 1 or 0, and so do "||" and "&&", which take any value but 0 as true. Unknown values
 * follow EvaluateCondition's three-valued logic, and a variable's value is asked for only
 * where the result needs it.
 *
 * \param[out] unreadable When not null: empty, or why \a formula is outside that syntax
 *             (another operator, a hexadecimal or fractional number, a name that is no
 *             variable, a bracket left open ...), and the value is then empty as well.
 */
std::optional<int64_t> EvaluateFormula(const char *formula, const FormulaVariables &variables,
                                       std::string *unreadable = nullptr);

/**
 * \brief The value of the description's node \a node now, as a consumer's GenApi computes it:
 * a condition of the table, evaluated over the registers that \a read answers, or a register
 * node of RemoteDeviceRegisterTable read through \a read.
 *
 * Empty when the value depends on what the producer cannot know: a Consumer node, a register
 * whose read fails, a node that is neither, or one whose formula EvaluateFormula cannot read
 * (the tests of the table and of the served description rule out the last two; such a formula
 * is logged). The logic is three-valued: "A || B" is 1 once either side is known and true,
 * "A && B" is 0 once either side is known and false, whatever the other side; every other
 * operation on an unknown value is unknown. Inputs are read only as far as the result needs
 * them.
 */
std::optional<int64_t> EvaluateCondition(const char *node, const RegisterReading &read);

} // namespace PovixTL
} // namespace GenTLCore
