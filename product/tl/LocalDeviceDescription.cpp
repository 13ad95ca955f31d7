// The local device module's description: device information, the stream list, the
// device-events thread control, and the product's connection status with the device-lost
// event.

#include "product/tl/GenApiDescriptions.h"
#include "product/tl/ModuleDescriptionParts.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

// Handed to the document's constructor and used nowhere else in this description.
const char *const LocalDeviceVersionGuid = "7B62E11D-D242-4639-88BA-1AF113140787";
// Every register below except EventDeviceLost_Val names this port, and ModulePort adds the node of
// that name near the end. Both uses share the constant so that the references resolve.
const char *const Port = "DevicePort";

// Builds a read-only string feature whose content comes from a register node called after it:
// "DeviceID" points to "DeviceID_Val". A new call therefore needs a StringRegNode of the matching
// name in the register block below.
GenApiNode InfoString(const char *name, const char *display, const char *tip, const char *visibility)
{
    return GenApiNode(GenApiKind::String, name)
        .Standard()
        .Tip(tip)
        .Display(display)
        .Visibility(visibility)
        .RO()
        .Value(std::string(name) + "_Val");
}

// The value is the number as text, which the enumeration compares with what its register holds.
// Entries come out marked Standard; a caller may chain further settings on the returned node.
GenApiNode Entry(const char *name, const char *value, const char *display, const char *tip)
{
    return GenApiNode(GenApiKind::EnumEntry, name).Standard().Tip(tip).Display(display).Const(value);
}

} // namespace

// Adds the nodes from the outside in: categories, the features they list, the calculated helper
// nodes, the registers and finally the ports. Nodes refer to each other by name, so a feature may
// point to a register that is added much later, but a name changed in one place must be changed in
// all of them.
std::string BuildLocalDeviceXml()
{
    GenApiDocument doc(LocalDeviceVersionGuid);

    // The entry point of the feature tree. Each name here is a category added below;
    // EventDeviceLostData is missing from this list because it hangs under EventControl.
    doc.Add(GenApiNode(GenApiKind::Category, "Root")
                .Standard()
                .Beginner()
                .Feature("DeviceInformation")
                .Feature("StreamEnumeration")
                .Feature("DeviceEventsEngineControl")
                .Feature("EventControl"));
    doc.Add(GenApiNode(GenApiKind::Category, "DeviceInformation")
                .Standard()
                .Tip("Category that contains all Device Information features of the Device module.")
                .Display("Device Information")
                .Beginner()
                .Feature("DeviceID")
                .Feature("DeviceSerialNumber")
                .Feature("DeviceUserID")
                .Feature("DeviceVendorName")
                .Feature("DeviceModelName")
                .Feature("DeviceVersion")
                .Feature("DeviceManufacturerInfo")
                .Feature("DeviceType")
                .Feature("DeviceAccessStatus")
                .Feature("DeviceConnectionStatus")
                .Feature("UpdateConnectionStatus"));
    doc.Add(GenApiNode(GenApiKind::Category, "StreamEnumeration")
                .Standard()
                .Tip("Category that contains all Stream Enumeration features of the Device module.")
                .Display("Stream Enumeration")
                .Beginner()
                .Feature("StreamSelector")
                .Feature("StreamID"));
    // The whole category depends on the register DeviceEventEngineControl_Impl: when that reads 0,
    // the category and its three features count as not implemented.
    doc.Add(GenApiNode(GenApiKind::Category, "DeviceEventsEngineControl")
                .Custom()
                .Tip("Contains all features for detailed control of the device events engine.")
                .Display("Device Events Engine Control")
                .Guru()
                .Implemented("DeviceEventEngineControl_Impl")
                .Feature("DeviceEventsThreadSchedulingPolicy")
                .Feature("DeviceEventsThreadPriority")
                .Feature("DeviceEventsThreadApplyPriority"));
    doc.Add(GenApiNode(GenApiKind::Category, "EventControl")
                .Standard()
                .Tip("Category that contains Event control features.")
                .Display("Event Control")
                .Expert()
                .RO()
                .Feature("EventSelector")
                .Feature("EventNotification")
                .Feature("EventDeviceLostData"));
    // Nested one level down: EventControl lists this category as a feature, and it holds the value
    // that arrives with the event.
    doc.Add(GenApiNode(GenApiKind::Category, "EventDeviceLostData")
                .Standard()
                .Tip("Category that contains data features related to the DeviceLost Event.")
                .Display("Device Lost Data")
                .Expert()
                .RO()
                .Feature("EventDeviceLost"));

    doc.Add(InfoString("DeviceID", "Device ID ", "Interface-wide unique identifier of this device.", "Expert"));
    doc.Add(InfoString("DeviceSerialNumber", "Device Serial Number", "Serial number of the remote device.", "Expert"));
    // The only information string with an availability condition: the register DeviceUserID_Avail
    // must read nonzero before the text can be read.
    doc.Add(InfoString("DeviceUserID", "Device User ID", "User-programmable device identifier of the remote device.",
                       "Expert")
                .Available("DeviceUserID_Avail"));
    doc.Add(InfoString("DeviceVendorName", "Device Vendor Name  ", "Name of the remote device vendor.", "Beginner"));
    doc.Add(InfoString("DeviceModelName", "Device Model Name", "Name of the remote device model.", "Beginner"));
    doc.Add(InfoString("DeviceVersion", "Device Version", "Name of the version of the remote device model.",
                       "Beginner"));
    doc.Add(InfoString("DeviceManufacturerInfo", "Device Manufacturer Info",
                       "Manufacturer information about the remote device.", "Beginner"));
    // Constant, so no register belongs to it, unlike the strings above.
    doc.Add(TypeEnumeration("DeviceType", "Device Type", "Transport layer type of the device."));
    // Offers three of the seven states in the shared table, with the values 0, 5 and 6. The
    // register DeviceAccessStatus_Val has to deliver one of these numbers for the enumeration to
    // show an entry.
    doc.Add(GenApiNode(GenApiKind::Enumeration, "DeviceAccessStatus")
                .Standard()
                .Tip("Gets the access status the GenTL Producer has on the device:.")
                .Desc("Gets the access status the GenTL Producer has on the device:")
                .Display("Device Access Status")
                .Expert()
                .RO()
                .Entry(DeviceAccessStatusEntry("Unknown"))
                .Entry(DeviceAccessStatusEntry("OpenReadWrite"))
                .Entry(DeviceAccessStatusEntry("OpenReadOnly"))
                .Value("DeviceAccessStatus_Val"));
    // The index runs from 0 to the number of streams minus 1: with two streams the maximum is 1.
    // Without a stream the maximum would be -1, below the minimum, so the feature is made
    // unavailable in that case.
    doc.Add(GenApiNode(GenApiKind::Integer, "StreamSelector")
                .Standard()
                .Tip("Selector for the different stream channels.")
                .Display("Stream Selector")
                .Beginner()
                .Available("AnyStreamExists_Calc")
                .Value("StreamSelector_Val")
                .Min("0")
                .PMax("StreamSelector_MaxCalc")
                .Select("StreamID"));
    // Shows the ID of the stream chosen by StreamSelector. It is unavailable while the index is
    // past the last stream, which can happen when the selector register holds an index beyond the
    // current count.
    doc.Add(GenApiNode(GenApiKind::String, "StreamID")
                .Standard()
                .Tip("Device unique ID for the stream, e.")
                .Desc("Device unique ID for the stream, e.g. a GUID.")
                .Display("Stream ID")
                .Beginner()
                .Available("SelectedStreamValid_Calc")
                .RO()
                .Value("StreamID_Val"));
    // Needs two flags, the events engine and support for scheduling policies, which
    // EventsAndSchedPolicy_ImplCalc joins. The priority below needs the first flag alone.
    doc.Add(GenApiNode(GenApiKind::Integer, "DeviceEventsThreadSchedulingPolicy")
                .Custom()
                .Tip("Scheduling policy of the device events handling thread.")
                .More("Expressed as pure number expressing the scheduling policy on given system.")
                .Display("Device Events Thread Scheduling Policy")
                .Guru()
                .Implemented("EventsAndSchedPolicy_ImplCalc")
                .Streamable()
                .Value("DeviceEventsThreadSchedulingPolicy_Val")
                .Representation("PureNumber"));
    // Writing here changes the priority register only; DeviceEventsThreadApplyPriority is the
    // separate command for applying it, so a client sets policy and priority first and executes
    // the command last.
    doc.Add(GenApiNode(GenApiKind::Integer, "DeviceEventsThreadPriority")
                .Custom()
                .Tip("Priority of the device events handling thread.")
                .More("Expressed as pure number expressing the priority on given system.")
                .Display("Device Events Thread Priority")
                .Guru()
                .Implemented("DeviceEventEngineControl_Impl")
                .Streamable()
                .Value("DeviceEventsThreadPriority_Val")
                .Representation("PureNumber"));
    // Executing the command writes 1 to its register. The re-read of the actual values comes from
    // AddThreadPriorityRegisters, which names this register as invalidator of the policy and
    // priority registers.
    doc.Add(GenApiNode(GenApiKind::Command, "DeviceEventsThreadApplyPriority")
                .Custom()
                .Tip("Applies thread priority parameter(s).")
                .Desc("Applies thread priority parameter(s) and triggers re-read of the actual values.")
                .Display("Device Events Thread Apply Priority")
                .Guru()
                .Implemented("DeviceEventEngineControl_Impl")
                .WO()
                .Value("DeviceEventsThreadApplyPriority_Val")
                .CommandValue("1"));
    // DeviceLost is the one event, so the selector is the constant 0 and has no register. A second
    // event would need a selector register, and EventNotification would have to follow it, since
    // its register has a fixed address.
    doc.Add(GenApiNode(GenApiKind::Enumeration, "EventSelector")
                .Standard()
                .Tip("Selects which module event to signal to the consumer.")
                .Display("Event Selector")
                .Expert()
                .RW()
                .Entry(GenApiNode(GenApiKind::EnumEntry, "DeviceLost")
                           .Standard()
                           .Tip("Selects which event to enable or control.")
                           .Display("Device Lost")
                           .Const("0"))
                .Const("0")
                .Select("EventNotification"));
    // The chosen entry's number, 0 or 1, is what is written to EventNotification_Val.
    doc.Add(GenApiNode(GenApiKind::Enumeration, "EventNotification")
                .Standard()
                .Tip("Activate or deactivate the notification to the consumer of the occurrence of the selected "
                     "event.")
                .Desc("Activate or deactivate the notification to consumer of the occurrence of the selected event.")
                .Display("Event Notification")
                .Expert()
                .Streamable()
                .Entry(Entry("Off", "0", "Off", "The selected event notification is disabled."))
                .Entry(Entry("On", "1", "On", "The selected event notification is enabled."))
                .Value("EventNotification_Val"));
    // Its value register sits on HintEventPort and not on DevicePort, so the number comes from
    // event data instead of a register read on the module.
    doc.Add(GenApiNode(GenApiKind::Integer, "EventDeviceLost")
                .Standard()
                .Tip("Raised when the local host looses connection to the physical (remote)device.")
                .Display("Device Lost Event")
                .Expert()
                .RO()
                .Value("EventDeviceLost_Val")
                .Representation("HexNumber"));
    // Entry returns nodes marked Standard; Custom() is chained on both because the enumeration
    // itself is a Custom feature.
    doc.Add(GenApiNode(GenApiKind::Enumeration, "DeviceConnectionStatus")
                .Custom()
                .Tip("Shows the status of the current device.")
                .Display("Device Connection Status")
                .Expert()
                .RO()
                .Entry(Entry("Inactive", "0", "Inactive", "The current device is disconnected.").Custom())
                .Entry(Entry("Active", "1", "Active", "The current device is connected.").Custom())
                .Value("ConnectionStatus_Val"));
    // Writing 1 to the command's register also invalidates ConnectionStatus_Val, so the next read
    // of DeviceConnectionStatus fetches a new value.
    doc.Add(GenApiNode(GenApiKind::Command, "UpdateConnectionStatus")
                .Custom()
                .Tip("Updates the current state of connection status.")
                .Display("Updates Connection Status")
                .Expert()
                .WO()
                .Value("UpdateConnectionStatus_Val")
                .CommandValue("1"));

    // Supplies AnyStreamExists_Calc, StreamSelector_MaxCalc and SelectedStreamValid_Calc, which
    // the two stream features above refer to by name. It relies in turn on NrStreams_Val,
    // StreamSelector_Val and MagicReadZero_Val from the register block below.
    AddSelectorPattern(doc, "Stream", "NrStreams_Val", "NRSTRMS");
    // Yields 1 when both registers are nonzero and 0 otherwise. With the engine present but no
    // policy support, 1 && 0 gives 0: the policy feature disappears while the priority stays.
    doc.Add(GenApiNode(GenApiKind::IntSwissKnife, "EventsAndSchedPolicy_ImplCalc")
                .Custom()
                .Invisible()
                .Variable("EVENTS", "DeviceEventEngineControl_Impl")
                .Variable("SCHED_POLICY", "DeviceEventsThreadSchedulingPolicy_Impl")
                .Formula("EVENTS && SCHED_POLICY"));
    // Adds the commands alone; the registers they write come from AddPersistenceRegisters further
    // down, and both calls are needed for the names to resolve.
    AddPersistenceCommands(doc);

    // The strings lie back to back: 128 bytes from 0x0 end at 0x80, where the serial number
    // starts, and its 64 bytes end at 0xC0. Lengthening one of them would make it overlap the
    // next, so addresses and lengths have to change together, in step with the code that serves
    // these registers.
    doc.Add(StringRegNode("DeviceID_Val", 0x0, 128, "RO", Port));
    doc.Add(StringRegNode("DeviceSerialNumber_Val", 0x80, 64, "RO", Port));
    doc.Add(StringRegNode("DeviceUserID_Val", 0xC0, 64, "RO", Port));
    doc.Add(StringRegNode("DeviceVendorName_Val", 0x100, 64, "RO", Port));
    doc.Add(StringRegNode("DeviceModelName_Val", 0x140, 64, "RO", Port));
    doc.Add(StringRegNode("DeviceVersion_Val", 0x180, 64, "RO", Port));
    doc.Add(StringRegNode("DeviceManufacturerInfo_Val", 0x1C0, 64, "RO", Port));
    doc.Add(StringRegNode("DeviceDisplayName_Val", 0x200, 128, "RO", Port));
    // Follows the last string directly: 0x200 plus 128 bytes is 0x280. The 4 bytes of this
    // register then put the next one at 0x284.
    doc.Add(IntRegNode("DeviceAccessStatus_Val", 0x280, "RO", Port));
    doc.Add(IntRegNode("DeviceUserID_Avail", 0x284, "RO", Port));
    doc.Add(IntRegNode("NrStreams_Val", 0x10000000, "RO", Port));
    // A change of the stream count makes a cached index stale, hence the invalidator.
    doc.Add(IntRegNode("StreamSelector_Val", 0x10000004, "RW", Port).Invalidator("NrStreams_Val"));
    // Must be re-read after each change of the selector; without the invalidator a client could
    // see the ID of the stream selected before.
    doc.Add(StringRegNode("StreamID_Val", 0x10000010, 128, "RO", Port).Invalidator("StreamSelector_Val"));
    doc.Add(IntRegNode("DeviceEventEngineControl_Impl", 0x20000000, "RO", Port));
    // Fills the four registers from 0x20000004 to 0x20000010, right behind the flag at 0x20000000.
    // One of them is the DeviceEventsThreadSchedulingPolicy_Impl used in the formula above.
    AddThreadPriorityRegisters(doc, "DeviceEvents", 0x20000004, Port);
    // Read by StreamSelector_ValDisp in place of the selector while no stream exists.
    doc.Add(IntRegNode("MagicReadZero_Val", 0x0F000000, "RO", Port));
    AddPersistenceRegisters(doc, Port);

    // The product's registers: the watchdog's connection flag (also re-read after the
    // device-lost event and once a second), the command that polls it now, and the
    // device-lost notification switch.
    doc.Add(IntRegNode("ConnectionStatus_Val", 0x50000000, "RO", Port)
                .EventId("BBBBBB01")
                .Cachable("NoCache")
                .PollingTime(1000)
                .Invalidator("UpdateConnectionStatus_Val")
                .Invalidator("EventDeviceLost_Val"));
    // Write-only, so the result of the poll is seen through ConnectionStatus_Val, which lists this
    // register as an invalidator.
    doc.Add(IntRegNode("UpdateConnectionStatus_Val", 0x50000004, "WO", Port));
    doc.Add(IntRegNode("EventNotification_Val", 0x50000114, "RW", Port));

    doc.Add(ModulePort(Port, "Device"));
    // A port of its own for event data. Its event id is the same text as that of
    // ConnectionStatus_Val, so one event concerns both; the two must be changed together.
    doc.Add(GenApiNode(GenApiKind::Port, "HintEventPort")
                .Custom()
                .Tip("Port for deviceLost-hint event features.")
                .Invisible()
                .EventId("BBBBBB01"));
    // The event's value data begins with the event id itself, so this reads 0xBBBBBB01
    // once the event came.
    doc.Add(IntRegNode("EventDeviceLost_Val", 0x00, "RO", "HintEventPort"));
    return doc.Text();
}

} // namespace PovixTL
} // namespace GenTLCore
