/*
 * Builds the description nodes that several GenTL modules have in common, so that their names,
 * texts and register layouts agree. The small functions return a single node by value, which a
 * caller can extend by chaining before adding it; the Add functions put whole groups into the
 * caller's document. Features and registers are tied together purely by name, mostly with the
 * suffix "_Val", and the two persistence functions walk one shared table to keep their names in
 * step. No state is kept between calls.
 */
#include "product/tl/ModuleDescriptionParts.h"

namespace GenTLCore {
namespace PovixTL {

// The order is part of the register layout: AddPersistenceRegisters gives the entries consecutive
// addresses by position, so swapping two rows would swap their registers.
const PersistenceCommandText PersistenceCommandTexts[4] = {
    {"DeviceFeaturePersistenceStart", "Device Feature Persistence Start",
     "Indicate to the device and GenICam XML library that persistence is to be started."},
    {"DeviceFeaturePersistenceEnd", "Device Feature Persistence End",
     "Indicate to the device the end of feature persistence."},
    {"DeviceRegistersStreamingStart", "Device Registers Streaming Start",
     "Prepare the device for registers streaming without checking for consistency."},
    {"DeviceRegistersStreamingEnd", "Device Registers Streaming End", "Announce the end of registers streaming."},
};

namespace {

// One row per access state. The name is the search key of DeviceAccessStatusEntry, and the value
// is the state's number as text, in the form Const takes.
struct AccessStatusText {
    const char *name;
    const char *value;
    const char *display;
    const char *toolTip;
    const char *description;
};

// The Description is the ToolTip without its full stop, except for the last entry's,
// whose ToolTip lacks a blank.
const AccessStatusText AccessStatusTexts[] = {
    {"Unknown", "0", "Unknown", "Unknown status.", "Unknown status"},
    {"ReadWrite", "1", "Read Write", "Full access.", "Full access"},
    {"ReadOnly", "2", "Read Only", "Read-only access.", "Read-only access"},
    {"NoAccess", "3", "No Access", "The device is seen but unreachable.", "The device is seen but unreachable"},
    {"Busy", "4", "Busy", "The device is open by another entity.", "The device is open by another entity"},
    {"OpenReadWrite", "5", "Open Read Write", "The device is open by this GenTL Producer with RW access.",
     "The device is open by this GenTL Producer with RW access"},
    {"OpenReadOnly", "6", "Open Read Only", "The device is open by this GenTL Producer with ROaccess.",
     "The device is open by this GenTL Producer with RO access"},
};

} // namespace

// Searches the table from the top for an exact match, letter case included. "OpenReadOnly", for
// example, gives an entry with the value 6.
GenApiNode DeviceAccessStatusEntry(const std::string &name)
{
    for (const AccessStatusText &e : AccessStatusTexts) {
        if (name == e.name) {
            return GenApiNode(GenApiKind::EnumEntry, e.name)
                .Standard()
                .Tip(e.toolTip)
                .Desc(e.description)
                .Display(e.display)
                .Const(e.value);
        }
    }
    // Only the names above are asked for; an unknown one yields an entry the schema test
    // of the description refuses (no Value).
    return GenApiNode(GenApiKind::EnumEntry, name);
}

GenApiNode ModulePort(const std::string &name, const std::string &moduleWord)
{
    return GenApiNode(GenApiKind::Port, name)
        .Standard()
        .Tip("The GenICam port through which the " + moduleWord + " module is accessed.")
        .Invisible();
}

// The enumeration and its single entry both carry the constant "0", so the entry is always the
// current one and no register is involved.
GenApiNode TypeEnumeration(const std::string &name, const std::string &displayName, const std::string &toolTip)
{
    return GenApiNode(GenApiKind::Enumeration, name)
        .Standard()
        .Tip(toolTip)
        .Display(displayName)
        .Expert()
        .RO()
        .Entry(GenApiNode(GenApiKind::EnumEntry, "Custom")
                   .Standard()
                   .Tip("Ethernet Connection via SDK")
                   .Display("Ethernet Connection via SDK")
                   .Const("0"))
        .Const("0");
}

// The length is fixed at 4 bytes, so neighbouring integer registers are spaced 4 apart. The access
// text ("RO", "RW" or "WO" in the calls here) is passed on as given.
GenApiNode IntRegNode(const std::string &name, uint64_t address, const char *access, const std::string &port)
{
    return GenApiNode(GenApiKind::IntReg, name).Invisible().Address(address).Length(4).Access(access).Port(port);
}

// Here the length is the size of the text field in bytes, and the caller must choose addresses so
// that fields do not overlap.
GenApiNode StringRegNode(const std::string &name, uint64_t address, uint64_t length, const char *access,
                         const std::string &port)
{
    return GenApiNode(GenApiKind::StringReg, name).Invisible().Address(address).Length(length).Access(access).Port(
        port);
}

void AddSelectorPattern(GenApiDocument &doc, const std::string &child, const std::string &countRegister,
                        const std::string &variable)
{
    // Callers write these names out in their own features, for example AnyStreamExists_Calc for
    // the child "Stream". A changed suffix here would leave such references without a target.
    const std::string exists = "Any" + child + "Exists_Calc";
    const std::string maximum = child + "Selector_MaxCalc";
    const std::string valid = "Selected" + child + "Valid_Calc";
    const std::string display = child + "Selector_ValDisp";
    doc.Add(GenApiNode(GenApiKind::IntSwissKnife, exists)
                .Custom()
                .Invisible()
                .Variable(variable, countRegister)
                .Formula(variable + " > 0"));
    // With no child this gives -1, so the result is meaningful only together with the existence
    // check; with three children it gives 2.
    doc.Add(GenApiNode(GenApiKind::IntSwissKnife, maximum)
                .Custom()
                .Invisible()
                .Variable(variable, countRegister)
                .Formula(variable + " - 1"));
    // With two children MAX is 1: index 1 gives 1, index 2 gives 0. ANY_EXISTS makes the result 0
    // for an empty list whatever the other two variables read.
    doc.Add(GenApiNode(GenApiKind::IntSwissKnife, valid)
                .Custom()
                .Invisible()
                .Variable("ANY_EXISTS", exists)
                .Variable("SELECTED", display)
                .Variable("MAX", maximum)
                .Formula("ANY_EXISTS && (SELECTED<=MAX)"));
    // Reads 0 while no child exists (the index node is 0), the selector otherwise.
    doc.Add(GenApiNode(GenApiKind::Integer, display)
                .Custom()
                .Invisible()
                .Index(exists)
                .PIndexed(0, "MagicReadZero_Val")
                .PDefault(child + "Selector_Val"));
}

// Each command writes 1 to the register named after it, such as DeviceFeaturePersistenceStart_Val.
// The document also needs AddPersistenceRegisters, which creates those registers.
void AddPersistenceCommands(GenApiDocument &doc)
{
    for (const PersistenceCommandText &c : PersistenceCommandTexts) {
        doc.Add(GenApiNode(GenApiKind::Command, c.name)
                    .Standard()
                    .Tip(c.toolTip)
                    .Display(c.displayName)
                    .Invisible()
                    .WO()
                    .Value(std::string(c.name) + "_Val")
                    .CommandValue("1"));
    }
}

// Walks the same table as AddPersistenceCommands and forms the same names, so every command finds
// its register.
void AddPersistenceRegisters(GenApiDocument &doc, const std::string &port)
{
    uint64_t address = 0x0E000000;
    for (const PersistenceCommandText &c : PersistenceCommandTexts) {
        doc.Add(IntRegNode(std::string(c.name) + "_Val", address, "WO", port));
        address += 4;
    }
}

// For the thread "DeviceEvents" at 0x20000004 the support flag lies at 0x20000004, the policy at
// 0x20000008, the priority at 0x2000000C and the apply command at 0x20000010. The caller has to
// keep these 16 bytes free of other registers.
void AddThreadPriorityRegisters(GenApiDocument &doc, const std::string &thread, uint64_t address,
                                const std::string &port)
{
    const std::string apply = thread + "ThreadApplyPriority_Val";
    doc.Add(IntRegNode(thread + "ThreadSchedulingPolicy_Impl", address, "RO", port));
    // Naming the apply register as invalidator drops the cached policy and priority once the
    // command is written, so clients then see the values in effect and not those they asked for.
    // Signed keeps negative numbers readable as such.
    doc.Add(IntRegNode(thread + "ThreadSchedulingPolicy_Val", address + 4, "RW", port).Invalidator(apply).Signed());
    doc.Add(IntRegNode(thread + "ThreadPriority_Val", address + 8, "RW", port).Invalidator(apply).Signed());
    doc.Add(IntRegNode(apply, address + 12, "WO", port));
}

} // namespace PovixTL
} // namespace GenTLCore
