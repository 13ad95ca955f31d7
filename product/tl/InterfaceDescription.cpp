// The interface module's description: interface information, the device list with its
// selector, and the product's network settings of the selected device (ForceIP).

#include "product/tl/GenApiDescriptions.h"
#include "product/tl/ModuleDescriptionParts.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

const char *const InterfaceVersionGuid = "8CAE392D-62C7-46C6-BCFA-6770CBE9ACD7";
const char *const Port = "InterfacePort";
// Shared by the features whose value is a snapshot from the last list update: the DeviceString
// features, the selector and the access status.
const char *const ListSentence = "This value only changes on execution of \"DeviceUpdateList\".";

// Every feature from DeviceID to DeviceForceGateway, in category order: the selector's
// pSelected list and the category's tail.
const char *const SelectedDeviceFeatures[] = {
    "DeviceID",           "DeviceVendorName",     "DeviceModelName",      "DeviceAccessStatus",
    "DeviceSerialNumber", "DeviceUserID",         "DeviceTLVersionMajor", "DeviceTLVersionMinor",
    "DeviceIPAddress",    "DeviceSubnetMask",     "DeviceGateway",        "DeviceMACAddress",
    "DeviceForceIP",      "DeviceForceIPAddress", "DeviceForceSubnetMask", "DeviceForceGateway",
};

// Builds one read-only text feature of the selected device. The value reference is formed from the
// name, so a register node with exactly that name plus "_Val" has to be added as well: "DeviceID"
// reads "DeviceID_Val", which BuildInterfaceXml places at 0x10000010. Renaming one without the
// other leaves a dangling reference.
GenApiNode DeviceString(const char *name, const char *display, const char *tip, const char *available)
{
    return GenApiNode(GenApiKind::String, name)
        .Standard()
        .Tip(tip)
        .More(ListSentence)
        .Display(display)
        .Expert()
        .Available(available)
        .RO()
        .Value(std::string(name) + "_Val");
}

// One row of the register tables below, which let a loop add several integer registers that share
// access mode, caching and invalidators.
struct NamedAddress {
    const char *name;
    uint64_t address;
};

// The product's network features carry a single blank as ToolTip and Description.
GenApiNode NetworkFeature(GenApiKind kind, const char *name)
{
    // Sets only what the network features have in common. Access mode, value register and
    // representation are left to the caller, because addresses, the MAC address and the command
    // differ in them.
    return GenApiNode(kind, name).Custom().Tip(" ").Display(name).Expert().Available("SelectedDeviceValid_Calc");
}

} // namespace

// Assembles the whole description in one pass: first the categories and the features a client
// sees, then the calculated helper nodes, then the registers, and last the port they are read
// through. Nodes refer to each other by name only, so a misspelt name is not caught by the C++
// compiler; it shows up when a GenApi client loads or uses the text.
std::string BuildInterfaceXml()
{
    GenApiDocument doc(InterfaceVersionGuid);

    doc.Add(GenApiNode(GenApiKind::Category, "Root")
                .Standard()
                .Beginner()
                .Feature("InterfaceInformation")
                .Feature("DeviceEnumeration"));
    doc.Add(GenApiNode(GenApiKind::Category, "InterfaceInformation")
                .Standard()
                .Tip("Category that contains all Interface Information features of the Interface module.")
                .Display("Interface Information")
                .Expert()
                .Feature("InterfaceID")
                .Feature("InterfaceType")
                .Feature("InterfaceTLVersionMajor")
                .Feature("InterfaceTLVersionMinor"));
    GenApiNode enumeration(GenApiKind::Category, "DeviceEnumeration");
    enumeration.Standard()
        .Tip("Category that contains all Device Enumeration features of the Interface module.")
        .Display("Device Enumeration")
        .Expert()
        .Feature("DeviceUpdateList")
        .Feature("DeviceSelector");
    // Appends the 16 names after the two added above, so the category lists 18 features in the
    // order of the array.
    for (const char *feature : SelectedDeviceFeatures)
        enumeration.Feature(feature);
    doc.Add(enumeration);

    doc.Add(GenApiNode(GenApiKind::String, "InterfaceID")
                .Standard()
                .Tip("GenTL Producer wide unique identifier of the selected interface.")
                .Display("Interface ID ")
                .Expert()
                .RO()
                .Value("InterfaceID_Val"));
    doc.Add(TypeEnumeration("InterfaceType", "Interface Type", "Transport layer type of the interface."));
    // Kept in one place because the major and the minor version feature carry the same second
    // sentence.
    const char *const versionSentence =
        "The TL version of the Interface can be compared with the TL version of the device to assure compatibility.";
    doc.Add(GenApiNode(GenApiKind::Integer, "InterfaceTLVersionMajor")
                .Standard()
                .Tip("Major version number of the transport layer specification the GenTL Producer interface "
                     "complies with.")
                .More(versionSentence)
                .Display("Interface TL Version Major")
                .Expert()
                .Available("TLVersionsAvailable_Val")
                .RO()
                .Value("InterfaceTLVersionMajor_Val"));
    doc.Add(GenApiNode(GenApiKind::Integer, "InterfaceTLVersionMinor")
                .Standard()
                .Tip("Minor version number of the transport layer specification the GenTL Producer interface "
                     "complies with.")
                .More(versionSentence)
                .Display("Interface TL Version Minor")
                .Expert()
                .Available("TLVersionsAvailable_Val")
                .RO()
                .Value("InterfaceTLVersionMinor_Val"));
    // Executing the command writes 1 to DeviceUpdateList_Val. The device count, the selector and
    // the network registers name that register as an invalidator, so a client drops what it read
    // from them before.
    doc.Add(GenApiNode(GenApiKind::Command, "DeviceUpdateList")
                .Standard()
                .Tip("Updates the internal device list.")
                .Display("Device Update List")
                .Expert()
                .WO()
                .Value("DeviceUpdateList_Val")
                .CommandValue("1"));
    // The index is zero-based. Its lower bound is the constant 0, while the upper bound is taken
    // from another node, so it can follow the device list instead of being fixed in the text.
    GenApiNode selector(GenApiKind::Integer, "DeviceSelector");
    selector.Standard()
        .Tip("Selector for the different devices on this interface.")
        .More(ListSentence)
        .Display("Device Selector")
        .Expert()
        .Available("AnyDeviceExists_Calc")
        .Value("DeviceSelector_Val")
        .Min("0")
        .PMax("DeviceSelector_MaxCalc");
    // Uses the same array as the category above, so a feature added there becomes visible and
    // selector-dependent together. The selected list is what tells a client that these values
    // belong to the current DeviceSelector.
    for (const char *feature : SelectedDeviceFeatures)
        selector.Select(feature);
    doc.Add(selector);

    doc.Add(DeviceString("DeviceID", "Device ID", "Interface wide unique identifier of the selected device.",
                         "SelectedDeviceValid_Calc"));
    doc.Add(DeviceString("DeviceVendorName", "Device Vendor Name", "Name of the device vendor.",
                         "SelectedDeviceValid_Calc"));
    doc.Add(DeviceString("DeviceModelName", "Device Model Name", "Name of the device model.",
                         "SelectedDeviceValid_Calc"));
    GenApiNode accessStatus(GenApiKind::Enumeration, "DeviceAccessStatus");
    accessStatus.Standard()
        .Tip("Gives the device's access status at the moment of the last execution of \"DeviceUpdateList\".")
        .More(ListSentence)
        .Display("Device Access Status")
        .Expert()
        .Available("SelectedDeviceValid_Calc")
        .RO()
        .Value("DeviceAccessStatus_Val");
    for (const char *entry : {"Unknown", "ReadWrite", "ReadOnly", "NoAccess", "Busy", "OpenReadWrite", "OpenReadOnly"})
        accessStatus.Entry(DeviceAccessStatusEntry(entry));
    doc.Add(accessStatus);
    doc.Add(DeviceString("DeviceSerialNumber", "Device Serial Number", "Serial number of the remote device.",
                         "SelectedDeviceValid_Calc"));
    // Unlike the other text features this one has its own availability node, since a valid device
    // may still report that it has no user ID.
    doc.Add(DeviceString("DeviceUserID", "Device User ID", "User-programmable device identifier of the remote device.",
                         "DeviceUserID_AvailCalc"));
    // Availability needs both conditions of the combined node: the interface offers TL versions
    // and a device is selected. The interface's own version features above test only the first.
    doc.Add(GenApiNode(GenApiKind::Integer, "DeviceTLVersionMajor")
                .Standard()
                .Tip("Major version number of the transport layer specification the remote device complies with.")
                .Display("Device TL Version Major")
                .Expert()
                .Available("TLVersionsAvailSelDevValid_Calc")
                .RO()
                .Value("DeviceTLVersionMajor_Val"));
    doc.Add(GenApiNode(GenApiKind::Integer, "DeviceTLVersionMinor")
                .Standard()
                .Tip("Minor version number of the transport layer specification the remote device complies with.")
                .Display("Device TL Version Minor")
                .Expert()
                .Available("TLVersionsAvailSelDevValid_Calc")
                .RO()
                .Value("DeviceTLVersionMinor_Val"));
    // The three addresses are read-only as features, although their registers are added as "RW"
    // further down. A client changes an address through the force values and DeviceForceIP
    // instead.
    for (const char *name : {"DeviceIPAddress", "DeviceSubnetMask", "DeviceGateway"})
        doc.Add(NetworkFeature(GenApiKind::Integer, name).RO().Value(std::string(name) + "_Val").Representation(
            "IPV4Address"));
    doc.Add(NetworkFeature(GenApiKind::Integer, "DeviceMACAddress")
                .RO()
                .Value("DeviceMACAddress_Val")
                .Representation("MACAddress"));
    doc.Add(NetworkFeature(GenApiKind::Command, "DeviceForceIP")
                .Display(" ")
                .WO()
                .Value("DeviceForceIP_Val")
                .CommandValue("1"));
    // No access restriction is set here: these are the values a client writes before it executes
    // DeviceForceIP.
    for (const char *name : {"DeviceForceIPAddress", "DeviceForceSubnetMask", "DeviceForceGateway"})
        doc.Add(NetworkFeature(GenApiKind::Integer, name).Value(std::string(name) + "_Val").Representation(
            "IPV4Address"));

    AddSelectorPattern(doc, "Device", "NrDevices_Val", "NRDEVS");
    // An indexed lookup: with SelectedDeviceValid_Calc at 0 the result is the constant 0, and for
    // other index values it comes from DeviceUserID_Avail. Without a valid selection the device's
    // flag therefore does not decide the result.
    doc.Add(GenApiNode(GenApiKind::Integer, "DeviceUserID_AvailCalc")
                .Custom()
                .Invisible()
                .Index("SelectedDeviceValid_Calc")
                .Indexed(0, "0")
                .PDefault("DeviceUserID_Avail"));
    // Gives 1 only when both inputs are non-zero: versions available 1 and selection valid 0
    // yields 0, which hides the device version features.
    doc.Add(GenApiNode(GenApiKind::IntSwissKnife, "TLVersionsAvailSelDevValid_Calc")
                .Custom()
                .Invisible()
                .Variable("VER_AVAIL", "TLVersionsAvailable_Val")
                .Variable("SEL_VALID", "SelectedDeviceValid_Calc")
                .Formula("VER_AVAIL && SEL_VALID"));
    AddPersistenceCommands(doc);

    // The interface's own registers lie back to back: 128 bytes from 0x0, 128 from 0x80, then
    // integer registers from 0x100 in steps of 4.
    doc.Add(StringRegNode("InterfaceID_Val", 0x0, 128, "RO", Port));
    doc.Add(StringRegNode("InterfaceDisplayName_Val", 0x80, 128, "RO", Port));
    doc.Add(IntRegNode("TLVersionsAvailable_Val", 0x100, "RO", Port));
    doc.Add(IntRegNode("InterfaceTLVersionMajor_Val", 0x104, "RO", Port));
    doc.Add(IntRegNode("InterfaceTLVersionMinor_Val", 0x108, "RO", Port));
    doc.Add(IntRegNode("DeviceUpdateList_Val", 0x10000000, "WO", Port));
    doc.Add(IntRegNode("NrDevices_Val", 0x10000004, "RO", Port).Cachable("NoCache").Invalidator("DeviceUpdateList_Val"));
    // Writable, as it holds the client's choice. A list update or a changed count can make the
    // index stand for another device, hence both invalidators.
    doc.Add(IntRegNode("DeviceSelector_Val", 0x10000008, "RW", Port)
                .Cachable("NoCache")
                .Invalidator("DeviceUpdateList_Val")
                .Invalidator("NrDevices_Val"));
    // Names only the selector as invalidator; the selector register itself names the list update.
    doc.Add(IntRegNode("DeviceAccessStatus_Val", 0x1000000C, "RO", Port)
                .Cachable("NoCache")
                .Invalidator("DeviceSelector_Val"));
    const struct {
        const char *name;
        uint64_t address;
        uint64_t length;
    } selectedStrings[] = {
        {"DeviceID_Val", 0x10000010, 128},         {"DeviceVendorName_Val", 0x10000090, 64},
        {"DeviceModelName_Val", 0x100000D0, 64},   {"DeviceSerialNumber_Val", 0x10000110, 64},
        {"DeviceUserID_Val", 0x10000150, 64},
    };
    // The strings are packed without gaps, so a changed length moves all that follows: 0x10000010
    // plus 128 bytes is 0x10000090, and DeviceUserID_Val at 0x10000150 plus 64 ends at 0x10000190,
    // where DeviceUserID_Avail starts. The module's register map has to agree with these numbers.
    for (const auto &s : selectedStrings)
        doc.Add(StringRegNode(s.name, s.address, s.length, "RO", Port).Cachable("NoCache").Invalidator(
            "DeviceSelector_Val"));
    const NamedAddress selectedWords[] = {
        {"DeviceUserID_Avail", 0x10000190},
        {"DeviceTLVersionMajor_Val", 0x10000194},
        {"DeviceTLVersionMinor_Val", 0x10000198},
    };
    for (const NamedAddress &r : selectedWords)
        doc.Add(IntRegNode(r.name, r.address, "RO", Port).Cachable("NoCache").Invalidator("DeviceSelector_Val"));
    doc.Add(IntRegNode("MagicReadZero_Val", 0x0F000000, "RO", Port));
    AddPersistenceRegisters(doc, Port);

    // The product's registers: network settings of the selected device's record, and the
    // values a ForceIP sends.
    const NamedAddress networkWords[] = {
        {"DeviceIPAddress_Val", 0x5FFFFF04},
        {"DeviceSubnetMask_Val", 0x5FFFFF0C},
        {"DeviceGateway_Val", 0x5FFFFF10},
    };
    // DeviceForceIP_Val is an invalidator too, because a confirmed force makes the record take
    // over the forced address, mask and gateway.
    for (const NamedAddress &r : networkWords)
        doc.Add(IntRegNode(r.name, r.address, "RW", Port)
                    .Cachable("NoCache")
                    .Invalidator("DeviceUpdateList_Val")
                    .Invalidator("DeviceForceIP_Val"));
    // A MAC address has 48 bits and does not fit a 4-byte register, hence the length of 8. It
    // fills 0x5FFFFF14 to 0x5FFFFF1B, right up to DeviceForceIP_Val. Forcing an IP address leaves
    // it unchanged, so only the list update invalidates it.
    doc.Add(IntRegNode("DeviceMACAddress_Val", 0x5FFFFF14, "RW", Port)
                .Length(8)
                .Cachable("NoCache")
                .Invalidator("DeviceUpdateList_Val"));
    const NamedAddress forceWords[] = {
        {"DeviceForceIP_Val", 0x5FFFFF1C},
        {"DeviceForceIPAddress_Val", 0x5FFFFF20},
        {"DeviceForceSubnetMask_Val", 0x5FFFFF24},
        {"DeviceForceGateway_Val", 0x5FFFFF28},
    };
    for (const NamedAddress &r : forceWords)
        doc.Add(IntRegNode(r.name, r.address, "RW", Port).Cachable("NoCache").Invalidator("DeviceUpdateList_Val"));

    // The registers above name this port as their way to the module, so its name must stay the
    // same Port constant.
    doc.Add(ModulePort(Port, "Interface"));
    return doc.Text();
}

} // namespace PovixTL
} // namespace GenTLCore
