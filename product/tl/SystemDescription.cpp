// The system module's description: identity of the producer and the interface list.

#include "product/tl/GenApiDescriptions.h"
#include "product/tl/ModuleDescriptionParts.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

const char *const SystemVersionGuid = "D83FE934-F875-4C56-BFEF-9AE86014BB65";
const char *const Port = "TLPort";
const char *const ListSentence = "This interface list only changes on execution of \"InterfaceUpdateList\".";

// The value node's name is derived: TLVersion points to TLVersion_Val. Each feature made here
// needs a register of that name in BuildSystemXml, and a rename has to be done on both sides.
GenApiNode StringFeature(const char *name, const char *display, const char *tip, const char *visibility)
{
    return GenApiNode(GenApiKind::String, name)
        .Standard()
        .Tip(tip)
        .Display(display)
        .Visibility(visibility)
        .RO()
        .Value(std::string(name) + "_Val");
}

// Leaves the node without a source. The caller has to append either Value, as for the GenTL
// version read from a register, or Const, as for the SFNC version.
GenApiNode IntegerFeature(const char *name, const char *display, const char *tip)
{
    return GenApiNode(GenApiKind::Integer, name).Standard().Tip(tip).Display(display).Expert().RO();
}

} // namespace

// Assembles the description from the top down: categories, the features they list, the helpers,
// the registers, then the ports. A node may name one that is added later, because the references
// are only names in the finished text.
std::string BuildSystemXml()
{
    GenApiDocument doc(SystemVersionGuid);

    // Clients walk the feature tree from Root, so a feature that no category lists wouldn't show
    // up there.
    doc.Add(GenApiNode(GenApiKind::Category, "Root")
                .Standard()
                .Beginner()
                .Feature("SystemInformation")
                .Feature("InterfaceEnumeration"));
    doc.Add(GenApiNode(GenApiKind::Category, "SystemInformation")
                .Standard()
                .Tip("Category that contains all System Information features of the System module.")
                .Display("System Information")
                .Beginner()
                .Feature("TLID")
                .Feature("TLVendorName")
                .Feature("TLModelName")
                .Feature("TLVersion")
                .Feature("TLFileName")
                .Feature("TLPath")
                .Feature("TLType")
                .Feature("GenTLVersionMajor")
                .Feature("GenTLVersionMinor")
                .Feature("GenTLSFNCVersionMajor")
                .Feature("GenTLSFNCVersionMinor"));
    doc.Add(GenApiNode(GenApiKind::Category, "InterfaceEnumeration")
                .Standard()
                .Tip("Category that contains all Interface Enumeration features of the System module.")
                .Display("Interface Enumeration")
                .Beginner()
                .Feature("InterfaceUpdateList")
                .Feature("InterfaceUpdateTimeout")
                .Feature("InterfaceSelector")
                .Feature("InterfaceID"));

    doc.Add(StringFeature("TLID", "TLID", "Unique identifier of the GenTL Producer.", "Expert"));
    doc.Add(StringFeature("TLVendorName", "TL Vendor Name  ", "Name of the GenTL Producer vendor.", "Beginner"));
    doc.Add(StringFeature("TLModelName", "TL Model Name",
                          "Name of the GenTL Producer to distinguish different kinds of GenTL Producer "
                          "implementations from one vendor.",
                          "Beginner"));
    doc.Add(StringFeature("TLVersion", "TL Version", "Vendor specific version string.", "Beginner"));
    doc.Add(StringFeature("TLFileName", "TL Name", "File name including extension of the library.", "Expert"));
    doc.Add(StringFeature("TLPath", "TL Path",
                          "Full path to the GenTL Producer driver including name and extension.", "Expert"));
    doc.Add(TypeEnumeration("TLType", "TL Type", "Transport layer type of the GenTL Producer implementation."));
    doc.Add(IntegerFeature("GenTLVersionMajor", "Gen TL Version Major",
                           "Major version number of the GenTL specification the GenTL Producer implementation "
                           "complies with.")
                .Value("GenTLVersionMajor_Val"));
    doc.Add(IntegerFeature("GenTLVersionMinor", "Gen TL Version Minor",
                           "Minor version number of the GenTL specification the GenTL Producer implementation "
                           "complies with.")
                .Value("GenTLVersionMinor_Val"));
    doc.Add(IntegerFeature("GenTLSFNCVersionMajor", "GenTL SFNC Version Major",
                           "Major version number of the GenTL Standard Features Naming Convention that was used "
                           "to create the GenTL Producer's XML.")
                .Const("1"));
    doc.Add(IntegerFeature("GenTLSFNCVersionMinor", "GenTL SFNC Version Minor",
                           "Minor version number of the GenTL Standard Features Naming Convention that was used "
                           "to create the GenTL Producer's XML.")
                .Const("1"));
    // Executing it writes 1 to InterfaceUpdateList_Val. Registers that name that one as
    // invalidator are then read afresh.
    doc.Add(GenApiNode(GenApiKind::Command, "InterfaceUpdateList")
                .Standard()
                .Tip("Updates the internal interface list.")
                .Display("Interface Update List")
                .Beginner()
                .WO()
                .Value("InterfaceUpdateList_Val")
                .CommandValue("1"));
    doc.Add(GenApiNode(GenApiKind::Integer, "InterfaceUpdateTimeout")
                .Standard()
                .Tip("Specifies timeout for the InterfaceUpdateList Command.")
                .Display("Interface Update Timeout")
                .Expert()
                .Value("InterfaceUpdateTimeout_Val")
                .Unit("ms"));
    // The index starts at 0 and its upper limit is a node, because the number of interfaces can
    // change with a list update. Availability is gated since an empty list leaves no valid index,
    // not even 0.
    doc.Add(GenApiNode(GenApiKind::Integer, "InterfaceSelector")
                .Standard()
                .Tip("Selector for the different GenTL Producer interfaces.")
                .More(ListSentence)
                .Display("Interface Selector")
                .Beginner()
                .Available("AnyInterfaceExists_Calc")
                .Value("InterfaceSelector_Val")
                .Min("0")
                .PMax("InterfaceSelector_MaxCalc")
                .Select("InterfaceID"));
    // Has an availability node of its own, as an index chosen earlier may point past the end after
    // an update has shortened the list.
    doc.Add(GenApiNode(GenApiKind::String, "InterfaceID")
                .Standard()
                .Tip("GenTL Producer wide unique identifier of the selected interface.")
                .More(ListSentence)
                .Display("Interface ID")
                .Beginner()
                .Available("SelectedInterfaceValid_Calc")
                .RO()
                .Value("InterfaceID_Val"));

    // The prefix must match the InterfaceSelector names above, and the count register named here
    // is added below.
    AddSelectorPattern(doc, "Interface", "NrInterfaces_Val", "NRINTS");
    AddPersistenceCommands(doc);

    // The strings are packed without gaps: 0x0 plus 512 bytes gives 0x200, 0x200 plus 512 gives
    // 0x400, and the 32-byte fields follow up to 0x480. The addresses must match what the module's
    // port serves, so lengthening one field means moving those after it on both sides.
    doc.Add(StringRegNode("TLID_Val", 0x0, 512, "RO", Port));
    doc.Add(StringRegNode("TLPath_Val", 0x200, 512, "RO", Port));
    doc.Add(StringRegNode("TLVendorName_Val", 0x400, 32, "RO", Port));
    doc.Add(StringRegNode("TLModelName_Val", 0x420, 32, "RO", Port));
    doc.Add(StringRegNode("TLFileName_Val", 0x440, 32, "RO", Port));
    doc.Add(StringRegNode("TLDisplayName_Val", 0x460, 32, "RO", Port));
    doc.Add(StringRegNode("TLVersion_Val", 0x480, 16, "RO", Port));
    doc.Add(IntRegNode("GenTLVersionMajor_Val", 0x490, "RO", Port));
    doc.Add(IntRegNode("GenTLVersionMinor_Val", 0x494, "RO", Port));
    doc.Add(IntRegNode("InterfaceUpdateList_Val", 0x10000000, "WO", Port));
    // The count changes on the producer's side, so it isn't cached and the update command
    // invalidates it.
    doc.Add(IntRegNode("NrInterfaces_Val", 0x10000004, "RO", Port)
                .Cachable("NoCache")
                .Invalidator("InterfaceUpdateList_Val"));
    // Depends on both the command and the count: with five interfaces and index 4 chosen, an
    // update that leaves two makes the old index stale.
    doc.Add(IntRegNode("InterfaceSelector_Val", 0x10000008, "RW", Port)
                .Cachable("NoCache")
                .Invalidator("InterfaceUpdateList_Val")
                .Invalidator("NrInterfaces_Val"));
    doc.Add(IntRegNode("InterfaceUpdateTimeout_Val", 0x1000000C, "RW", Port));
    // One address serves the ID of whichever interface is selected. NoCache and the invalidator
    // keep a client from showing the ID of index 0 after index 1 was selected.
    doc.Add(StringRegNode("InterfaceID_Val", 0x10000010, 128, "RO", Port)
                .Cachable("NoCache")
                .Invalidator("InterfaceSelector_Val"));
    doc.Add(IntRegNode("MagicReadZero_Val", 0x0F000000, "RO", Port));
    // Counterpart of AddPersistenceCommands above; this call also takes the port name, as the
    // registers are reached through it.
    AddPersistenceRegisters(doc, Port);

    // Must carry the same name as the registers' port, since they reach the module through it.
    doc.Add(ModulePort(Port, "System"));
    // GenApi hands an event's data to the port whose event id matches, so this id has to equal the
    // one the event carries.
    doc.Add(GenApiNode(GenApiKind::Port, "TestEventPort")
                .Custom()
                .Tip("Port for test event features.")
                .Invisible()
                .EventId("11111101"));
    // The first payload word of the system's test module event, behind its 32-bit id.
    doc.Add(GenApiNode(GenApiKind::IntReg, "EventTestValue")
                .Custom()
                .Invisible()
                .Address(0x04)
                .Length(4)
                .RO()
                .Port("TestEventPort")
                .NoSign());
    return doc.Text();
}

} // namespace PovixTL
} // namespace GenTLCore
