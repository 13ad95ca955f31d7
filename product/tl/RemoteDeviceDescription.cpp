// The remote device's description: its structure, the transport-layer and device-control
// features, and the register nodes, generated from the remote device's register table.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "product/device/RemoteDeviceConditions.h"
#include "product/device/RemoteDeviceRegisterDomains.h"
#include "product/device/RemoteDeviceRegisterTable.h"
#include "product/tl/GenApiDescriptions.h"
#include "product/tl/ModuleDescriptionParts.h"
#include "product/tl/RemoteDeviceDescriptionParts.h"

namespace GenTLCore {
namespace PovixTL {

// Every register node made here names this port, and BuildRemoteDeviceXml adds the Port node under
// the same constant. A consumer finds the port by that name, so the two must stay equal.
const char *const RemoteDevicePort = "Device";

namespace {

// Handed to the document when it is built. In GenApi a version GUID stands for one exact content
// of a description, so a changed description needs a new one.
const char *const RemoteDeviceVersionGuid = "D2F34FD9-8B5A-4943-8D56-DB1963C37DBB";

/**
 * What a register node adds to its table entry: invalidation (which makes a consumer read a
 * limit or a dependent value again after a write that changes it), a polling time and the
 * name space. Registers not listed take the defaults: no name space, Invisible, no
 * invalidator. After these invalidators each node names every other register whose write
 * changes what its value shows (RegisterInputs), the ones not already listed, so no cached
 * value outlives a write it follows. How a node is cached comes from its table entry alone
 * (RegisterCaching).
 */
struct RegisterNodeExtras {
    // Must equal the nodeName of a register table entry exactly, because ExtrasOf compares the
    // text. A row whose name matches no register is never picked up and has no effect.
    const char *name;
    // Node names, written in this order before the ones that RegisterInputs adds.
    std::vector<const char *> invalidators;
    // Zero writes no polling element. Only EncoderValue_Val has a time, 1000 ms, so a consumer
    // that polls reads the count again about once a second.
    uint32_t pollingTimeMs;
    // True puts the node in the Custom name space; false adds no name space call at all.
    bool custom;
};

// Gives out the one table that ExtrasOf searches. It is constant after its construction, so the
// pointers into it that ExtrasOf returns stay good while descriptions are built.
const std::vector<RegisterNodeExtras> &RegisterExtras()
{
    // The order of the rows has no meaning, but the first row with a matching name wins, so a
    // second row for the same register would be ignored. Invalidators may also name calculated
    // entries, as the row of LineOutput_Avail_Calc does; each must be the name of a node in the
    // finished document.
    static const std::vector<RegisterNodeExtras> extras = {
        {"Width_Val", {"RegionSelector_Val", "DecimationHorizontal_Val", "SignalEnable_Val"}, 0, false},
        {"Height_Val", {"RegionSelector_Val", "DecimationVertical_Val"}, 0, false},
        {"AcquisitionLineRate_Val", {"RegionMode_Val", "MaxFps_Val"}, 0, false},
        {"MaxFps_Val", {"Width_Val", "Height_Val", "ExposureTime_Val"}, 0, false},
        {"PayloadSize_Val",
         {"RegionMode_Val", "GenDCStreamingMode_Val", "ComponentEnable_Val", "ChunkModeActive_Val", "Width_Val",
          "Height_Val"},
         0, false},
        {"RegionMode_Val", {"RegionSelector_Val"}, 0, false},
        {"ExposureTime_Val", {}, 0, false},
        {"ChunkModeActive_Val", {"ComponentEnable_Val"}, 0, false},
        {"ComponentEnable_Val", {"ComponentSelector_Val"}, 0, false},
        {"PixelFormat_Val", {"ComponentSelector_Val", "RegionSelector_Val"}, 0, false},
        {"ComponentSelector_Val", {"RegionSelector_Val"}, 0, false},
        {"GenDCFlowMappingTable_Len", {"ComponentEnable_Val", "ChunkModeActive_Val"}, 0, false},
        {"GenDCDescriptor_Len", {"ComponentEnable_Val", "ChunkModeActive_Val"}, 0, false},
        {"TriggerMode_Val", {"TriggerSelector_Val"}, 0, false},
        {"TriggerSource_Val",
         {"TriggerSelector_Val", "TriggerMode_Val", "EncoderSourceA_Val", "EncoderSourceB_Val", "LineMode_Val",
          "EncoderResetSource_Val"},
         0, false},
        {"RegionSelector_Val", {}, 0, true},
        {"WidthMax_Val", {"RegionSelector_Val", "DecimationHorizontal_Val", "SignalEnable_Val", "OffsetX_Val"}, 0,
         true},
        {"ROI1HeightMax_Val", {"RegionSelector_Val", "DecimationVertical_Val", "OffsetY_Val"}, 0, true},
        {"OffsetX_Val", {"RegionSelector_Val", "DecimationHorizontal_Val"}, 0, true},
        {"OffsetXMax_Val", {"Width_Val", "DecimationHorizontal_Val"}, 0, true},
        {"OffsetYMax_Val", {"Height_Val", "DecimationVertical_Val"}, 0, true},
        {"OffsetY_Val", {"RegionSelector_Val", "DecimationVertical_Val"}, 0, true},
        {"Scan3dCoordinateScale_Val", {"Scan3dCoordinateSelector_Val", "PixelFormat_Val"}, 0, false},
        {"Scan3dCoordinateOffset_Val", {"Scan3dCoordinateSelector_Val", "PixelFormat_Val"}, 0, false},
        {"Scan3dCoordinateScaleMin_Val", {"Scan3dCoordinateSelector_Val", "PixelFormat_Val"}, 0, false},
        {"Scan3dCoordinateScaleMax_Val", {"Scan3dCoordinateSelector_Val", "PixelFormat_Val"}, 0, false},
        {"Scan3dCoordinateOffsetMin_Val", {"Scan3dCoordinateSelector_Val", "PixelFormat_Val"}, 0, false},
        {"Scan3dCoordinateOffsetMax_Val", {"Scan3dCoordinateSelector_Val", "PixelFormat_Val"}, 0, false},
        {"Scan3dCoordinateSource_Val", {"Scan3dCoordinateSelector_Val"}, 0, true},
        {"TriggerMode_FrameStAcqAct_LockCal", {"TriggerMode_Val"}, 0, false},
        {"TriggerActivation_Val", {"TriggerSelector_Val"}, 0, false},
        {"TriggerDelay_Val", {"TriggerSelector_Val"}, 0, false},
        {"TriggerDivider_Val", {"TriggerSelector_Val"}, 0, false},
        {"LineMode_Val",
         {"LineSelector_Val", "TriggerSource_Val", "EncoderSourceA_Val", "EncoderSourceB_Val",
          "EncoderResetSource_Val"},
         0, false},
        {"LineInverter_Val", {"LineSelector_Val"}, 0, false},
        {"LineStatus_Val", {"LineSelector_Val"}, 0, false},
        {"LineSource_Val", {"LineSelector_Val"}, 0, false},
        {"UserOutputValue_Val", {"LineSelector_Val", "LineSource_Val", "LineMode_Val"}, 0, false},
        {"OutputFunction_Val", {"LineSelector_Val"}, 0, false},
        {"InputLoad_Val", {"LineSelector_Val"}, 0, false},
        {"EncoderSourceA_Val", {"EncoderSelector_Val", "TriggerSource_Val", "EncoderResetSource_Val", "LineMode_Val"},
         0, false},
        {"EncoderSourceB_Val", {"EncoderSelector_Val", "TriggerSource_Val", "EncoderResetSource_Val", "LineMode_Val"},
         0, false},
        {"EncoderOutputMode_Val", {"EncoderSelector_Val"}, 0, false},
        {"EncoderResetSource_Val",
         {"EncoderSelector_Val", "TriggerSource_Val", "EncoderSourceA_Val", "EncoderSourceB_Val", "LineMode_Val"},
         0, false},
        {"EncoderResetActivation_Val", {"EncoderSelector_Val"}, 0, false},
        {"EncoderValue_Val", {}, 1000, false},
        {"Scan3dAxisMin_Val", {"Scan3dCoordinateSelector_Val", "PixelFormat_Val"}, 0, false},
        {"Scan3dAxisMax_Val", {"Scan3dCoordinateSelector_Val", "PixelFormat_Val"}, 0, false},
        {"Scan3dAxisMinStart_Val", {"Scan3dCoordinateSelector_Val"}, 0, false},
        {"Scan3dAxisMaxStart_Val", {"Scan3dCoordinateSelector_Val"}, 0, false},
        {"Line1_TriggerSource_Avail_Calc",
         {"TriggerSource_Val", "TriggerMode_Val", "EncoderSourceA_Val", "EncoderResetSource_Val"}, 0, false},
        {"Line2_TriggerSource_Avail_Calc",
         {"TriggerSource_Val", "TriggerMode_Val", "EncoderSourceB_Val", "EncoderResetSource_Val"}, 0, false},
        {"Line3_TriggerSource_Avail_Calc", {"TriggerSource_Val", "TriggerMode_Val", "EncoderResetSource_Val"}, 0, false},
        {"Line4_TriggerSource_Avail_Calc", {"TriggerSource_Val", "TriggerMode_Val", "EncoderResetSource_Val"}, 0, false},
        {"Line1_ResetSource_Avail_Calc",
         {"TriggerSource_Val", "TriggerMode_Val", "EncoderSourceA_Val", "EncoderResetSource_Val"}, 0, false},
        {"Line2_ResetSource_Avail_Calc",
         {"TriggerSource_Val", "TriggerMode_Val", "EncoderSourceB_Val", "EncoderResetSource_Val"}, 0, false},
        {"Line3_ResetSource_Avail_Calc", {"TriggerSource_Val", "TriggerMode_Val", "EncoderResetSource_Val"}, 0,
         false},
        {"Line4_ResetSource_Avail_Calc", {"TriggerSource_Val", "TriggerMode_Val", "EncoderResetSource_Val"}, 0,
         false},
        {"Line1_EncoderSource_Avail_Calc",
         {"TriggerSource_Val", "TriggerMode_Val", "EncoderSourceA_Val", "EncoderResetSource_Val"}, 0, false},
        {"Line2_EncoderSource_Avail_Calc",
         {"TriggerSource_Val", "TriggerMode_Val", "EncoderSourceB_Val", "EncoderResetSource_Val"}, 0, false},
        {"LineOutput_Avail_Calc",
         {"Line1_TriggerSource_Avail_Calc", "Line2_TriggerSource_Avail_Calc", "Line3_TriggerSource_Avail_Calc",
          "Line4_TriggerSource_Avail_Calc", "Line1_ResetSource_Avail_Calc", "Line2_ResetSource_Avail_Calc",
          "Line3_ResetSource_Avail_Calc", "Line4_ResetSource_Avail_Calc", "Line1_EncoderSource_Avail_Calc",
          "Line2_EncoderSource_Avail_Calc", "TriggerMode_Val"},
         0, true},
        {"Scan3dCoordinateScaleOffsetIncMono16_LockCalc", {"Scan3dCoordinateSelector_Val", "PixelFormat_Val"}, 0, false},
        {"GenDCFlowMappingTable", {"ComponentEnable_Val", "ChunkModeActive_Val"}, 0, false},
        {"GenDCDescriptor", {"ComponentEnable_Val", "ChunkModeActive_Val"}, 0, false},
    };
    return extras;
}

/*
 * How a consumer's engine may cache a register node, from its table entry alone, so a
 * register added later is cached as its entry says:
 *  - a value the sensor changes by itself (its temperature, its lines' levels, the encoder
 *    count) is never cached: no write tells an engine that the value it holds is gone by;
 *  - a write never fills the cached value of a writable register: the device may hold
 *    another value than the one written (the sensor rounds the region to its granularity,
 *    the times and rates go to it as whole microseconds, a trigger or line write is routed
 *    or put back), so the next read asks the port;
 *  - any other register keeps the schema's default; its invalidators renew it.
 * Null: no Cachable element.
 */
const char *RegisterCaching(const RemoteDeviceRegister &r)
{
    // Tested before the access, so a register that is both writable and sensor-valued gets
    // NoCache. WriteAround would still let a consumer keep a value it had read while the sensor
    // moves on.
    if (r.source == RegisterValueSource::Sensor)
        return "NoCache";
    if (r.descriptor.access == RegAccessRW)
        return "WriteAround";
    // Read-only and write-only registers whose value does not come from the sensor end here.
    return nullptr;
}

const RegisterNodeExtras *ExtrasOf(const char *name)
{
    // A linear search by text is enough, since it runs once for each register node while the
    // document is built.
    for (const RegisterNodeExtras &e : RegisterExtras()) {
        if (std::strcmp(e.name, name) == 0)
            return &e;
    }
    // Null is an ordinary answer: RegisterNode then writes the defaults, plus whatever caching and
    // inputs the register table calls for.
    return nullptr;
}

const char *AccessText(uint32_t access)
{
    // Any value other than write-only and read-write is described as read-only, so an unexpected
    // access value never offers a write to a consumer.
    switch (access) {
    case RegAccessWO: return "WO";
    case RegAccessRW: return "RW";
    default: return "RO";
    }
}

// The register node of one table entry: IntReg for the 32-bit integers (Signed for int32),
// FloatReg for float32, StringReg for strings, Register (with its current length from the
// node named by \a lengthNode) for the raw blocks.
GenApiNode RegisterNode(const RemoteDeviceRegister &r, const char *lengthNode = nullptr)
{
    const RegisterDescriptor &d = r.descriptor;
    // An integer of any width stays an IntReg; its size is told by the length set below. Only
    // strings, float32 and raw blocks need another kind.
    GenApiKind kind = GenApiKind::IntReg;
    if (d.type == RegTypeFloat32)
        kind = GenApiKind::FloatReg;
    else if (d.type == RegTypeString)
        kind = GenApiKind::StringReg;
    else if (d.type == RegTypeRaw)
        kind = GenApiKind::Register;
    GenApiNode node(kind, r.nodeName);
    // The one departure of visibility: ExposureTime_Val takes the schema's default.
    if (std::strcmp(r.nodeName, "ExposureTime_Val") != 0)
        node.Invisible();
    node.Address(d.address);
    // GenApi elements with a leading p name another node to read the value from, while the plain
    // ones hold the value itself. A block whose size changes with the configuration therefore gets
    // PLength, and a register of fixed size gets the length of its table entry.
    if (lengthNode != nullptr)
        node.PLength(lengthNode);
    else
        node.Length(d.length);
    node.Access(AccessText(d.access)).Port(RemoteDevicePort);
    // GenApi takes an integer register as unsigned unless told otherwise: without this, a stored
    // -1 would show as 4294967295.
    if (d.type == RegTypeInt32)
        node.Signed();
    // Collected first and written at the end, so that the hand-written list and the computed
    // inputs can be merged without naming a node twice.
    std::vector<std::string> invalidators;
    const RegisterNodeExtras *extras = ExtrasOf(r.nodeName);
    // Stands outside the test for extras because caching depends on the table entry alone and must
    // also reach registers that have no row.
    if (const char *caching = RegisterCaching(r))
        node.Cachable(caching);
    if (extras != nullptr) {
        if (extras->custom)
            node.Custom();
        if (extras->pollingTimeMs != 0)
            node.PollingTime(extras->pollingTimeMs);
        invalidators.assign(extras->invalidators.begin(), extras->invalidators.end());
    }
    // Adds what the row left out. If a row lists RegionSelector_Val and the inputs are
    // RegionSelector_Val and Width_Val, only Width_Val is appended. The lookup result is used
    // directly, so each id that RegisterInputs gives must be in the register table.
    for (uint32_t input : RegisterInputs(d.id)) {
        const std::string name = FindRemoteDeviceRegister(input)->nodeName;
        if (std::find(invalidators.begin(), invalidators.end(), name) == invalidators.end())
            invalidators.push_back(name);
    }
    for (const std::string &invalidator : invalidators)
        node.Invalidator(invalidator);
    return node;
}

// Adds the categories that Root lists, except TransportLayerControl, which BuildRemoteDeviceXml
// adds itself. A category holds only the names of its members; the features are added by the other
// Add functions, so renaming a feature means changing its name here too.
void AddCategories(GenApiDocument &doc)
{
    struct CategoryText {
        const char *name;
        // Selects the Standard or the Custom name space. ProfileControl is the only category here
        // that is Custom.
        bool standard;
        const char *visibility;
        const char *display;
        const char *toolTip;
        // Feature names in the order in which they are written into the category.
        std::vector<const char *> members;
    };
    const CategoryText categories[] = {
        {"DeviceControl",
         true,
         "Beginner",
         "Device Control",
         "Category for device information and control.",
         {"DeviceType", "DeviceScanType", "DeviceModelName", "DeviceUserID", "DeviceVendorName", "DeviceVersion",
          "DeviceFirmwareVersion", "DeviceSerialNumber", "DeviceTLType", "DeviceTemperatureSelector",
          "DeviceTemperature", "DeviceReset", "AsciiCommand", "DeviceFeaturePersistenceStart",
          "DeviceFeaturePersistenceEnd", "DeviceRegistersStreamingStart", "DeviceRegistersStreamingEnd"}},
        {"ImageFormatControl",
         true,
         "Beginner",
         "Image Format Control",
         "Category for Image Format Control features.",
         {"RegionSelector", "RegionMode", "Width", "Height", "SensorWidth", "SensorHeight", "OffsetX", "OffsetY",
          "ComponentSelector", "ComponentEnable", "PixelFormat", "ComponentIDValue", "DecimationHorizontal",
          "DecimationVertical"}},
        {"AcquisitionControl",
         true,
         "Beginner",
         "Acquisition Control",
         "Category that contains the acquisition and trigger control features.",
         {"AcquisitionMode", "AcquisitionStart", "AcquisitionStop", "AcquisitionLineRate", "ExposureTime",
          "TriggerSelector", "TriggerSoftware", "TriggerMode", "TriggerSource", "TriggerActivation", "TriggerDelay",
          "TriggerDivider"}},
        {"Scan3dControl",
         true,
         "Beginner",
         "Scan 3d Control",
         "Category for control of 3D camera specific features.",
         {"Scan3dDistanceUnit", "Scan3dCoordinateSystem", "Scan3dOutputMode", "Scan3dCoordinateSelector",
          "Scan3dCoordinateScale", "Scan3dCoordinateOffset", "Scan3dCoordinateSource", "Scan3dInvalidDataFlag",
          "Scan3dInvalidDataValue", "Scan3dAxisMax", "Scan3dAxisMaxStart", "Scan3dAxisMin", "Scan3dAxisMinStart"}},
        {"DigitalIOControl",
         true,
         "Expert",
         "Digital I/O Control",
         "Category that contains the digital input and output control features.",
         {"LineSelector", "LineMode", "LineInverter", "LineStatus", "LineStatusAll", "LineSource", "OutputFunction",
          "UserOutputValue", "InputLoad"}},
        {"CounterAndTimerControl",
         true,
         "Expert",
         "Counter and Timer Control",
         "Category that contains the Counter and Timer control features.",
         {"TimerSelector", "TimerTriggerSource", "TimerDuration", "TimerDelay"}},
        {"EncoderControl",
         true,
         "Beginner",
         "Encoder Control",
         "Category that contains the Encoder Control features.",
         {"EncoderSelector", "EncoderSourceA", "EncoderSourceB", "EncoderOutputMode", "EncoderResetSource",
          "EncoderResetActivation", "EncoderReset", "EncoderValue"}},
        {"ProfileControl",
         false,
         "Beginner",
         "Profile Control",
         "Category that contains the Profile Control features.",
         {"SignalEnable", "SignalSelection", "SignalWidthMin", "SignalWidthMax", "SignalStrengthMin"}},
        {"ChunkDataControl",
         true,
         "Expert",
         "Chunk Data Control",
         "Category that contains the Chunk Data control features.",
         {"ChunkModeActive", "ChunkSelector", "ChunkComponentSelector", "ChunkComponentIDValue",
          "ChunkScan3dOutputMode", "ChunkScan3dCoordinateSelector", "ChunkScan3dCoordinateScale",
          "ChunkScan3dCoordinateOffset", "ChunkEnable", "ChunkCounterValue", "ChunkEncoderValue",
          "ChunkLineStatusAll"}},
    };
    for (const CategoryText &c : categories) {
        GenApiNode node = RemoteFeature(GenApiKind::Category, c.name, c.standard, c.visibility, c.display, c.toolTip);
        // Gives a category no further meaning; kept as the description always had it.
        node.RO();
        // Writes a reference by name only, so a member does not have to be in the document yet
        // when its category is added.
        for (const char *member : c.members)
            node.Feature(member);
        doc.Add(node);
    }
}

// Adds the payload size, the GenDC mode and status, and two helper nodes. The other members of the
// same category, TLParamsLocked and the two GenDC blocks, are added directly by
// BuildRemoteDeviceXml.
void AddTransportLayerFeatures(GenApiDocument &doc)
{
    // Value takes the name of the node that supplies the number, here the register node, whereas
    // Const takes the number itself. The feature has no address of its own.
    doc.Add(RemoteFeature(GenApiKind::Integer, "PayloadSize", true, "Expert", "Payload Size",
                          "Provides the number of bytes transferred for each image or chunk on the stream channel.")
                .RO()
                .Value("PayloadSize_Val")
                .Unit("B"));
    // The register also reads 0 (GenDC off, written directly to the register): without an
    // entry for it every read of the feature would fail in a consumer.
    doc.Add(DomainFeature("GenDCStreamingMode", true, "Guru", "GenDC Streaming Mode",
                          "Controls the device's streaming format.")
                .Streamable());
    // Kind, entries, register and any read-only mark come from the domain table; only the texts
    // are given here.
    doc.Add(DomainFeature("GenDCStreamingStatus", true, "Guru", "GenDC Streaming Status",
                          "Shows the device's streaming status."));
    // Turns the mode register into a plain yes or no: a mode of 1 gives 1, and any other mode,
    // such as 0, falls to the default 0. The two GenDC blocks use this node as their availability
    // condition.
    doc.Add(AuxNode(GenApiKind::Integer, "GenDCModeOn_Calc")
                .Index("GenDCStreamingMode_Val")
                .Indexed(1, "1")
                .Default("0"));
    // Is 1 only while the consumer has locked the transport parameters and GenDC is on. With
    // TLParamsLocked at 1 and the mode at 1 it yields 1; if either is 0 it yields 0. The variable
    // names must match those used in the formula.
    doc.Add(AuxNode(GenApiKind::IntSwissKnife, "GenDCStreamActive_Calc")
                .Variable("TLPARLK", "TLParamsLocked")
                .Variable("GDCON", "GenDCModeOn_Calc")
                .Formula("TLPARLK && GDCON"));
}

// Combines three sources: constants that need no register, strings bound to registers by a naming
// rule, and features whose register and kind come from the domain table.
void AddDeviceControlFeatures(GenApiDocument &doc)
{
    // No register stands behind this feature. Its constant has to equal the value of one of its
    // entries or a consumer could not resolve it to a name; both are 0 here. DeviceScanType and
    // DeviceTLType work the same way.
    doc.Add(RemoteFeature(GenApiKind::Enumeration, "DeviceType", true, "Guru", "Device Type", "Returns the device type.")
                .RO()
                .Entry(GenApiNode(GenApiKind::EnumEntry, "Custom")
                           .Custom()
                           .Tip("Ethernet Connection via SDK")
                           .Display("Ethernet Connection via SDK")
                           .Const("0"))
                .Const("0"));
    doc.Add(RemoteFeature(GenApiKind::Enumeration, "DeviceScanType", true, "Expert", "DeviceScanType",
                          "Scan type of the sensor of the device.")
                .RO()
                .Entry(RemoteEntry("Linescan3D", 0, "Device outputs 1D range image."))
                .Const("0"));
    struct InfoString {
        const char *name;
        const char *visibility;
        // Access of the feature node only. The register node behind it takes its access from the
        // register table, and a consumer can do no more than both allow.
        const char *access;
        const char *toolTip;
    };
    // Each name must have a register node called the same with _Val appended, because the loop
    // below forms the reference that way.
    const InfoString strings[] = {
        {"DeviceModelName", "Beginner", "RO", "Model of the Device."},
        {"DeviceUserID", "Beginner", "RW", "User ID of the manufacturer of the device."},
        {"DeviceVendorName", "Beginner", "RO", "Name of the manufacturer of the device."},
        {"DeviceVersion", "Beginner", "RO", "Version of the device."},
        {"DeviceFirmwareVersion", "Beginner", "RO", "Version of the firmware in the device."},
        {"DeviceSerialNumber", "Expert", "RO", "Device's serial number."},
    };
    // The feature name also serves as display name. DeviceUserID, for example, is bound to
    // DeviceUserID_Val and is the one string here that can be written.
    for (const InfoString &s : strings) {
        doc.Add(RemoteFeature(GenApiKind::String, s.name, true, s.visibility, s.name, s.toolTip)
                    .Access(s.access)
                    .Value(std::string(s.name) + "_Val"));
    }
    doc.Add(RemoteFeature(GenApiKind::Enumeration, "DeviceTLType", true, "Beginner", "DeviceTLType",
                          "Transport Layer type of the device.")
                .RO()
                .Entry(RemoteEntry("Custom", 0, "Custom Transport Layer."))
                .Const("0"));
    // A selector with a single position: the constant 0 picks the CPU entry, so nothing is written
    // to the device when it is read. Select tells a consumer that DeviceTemperature belongs to the
    // selected position.
    doc.Add(RemoteFeature(GenApiKind::Enumeration, "DeviceTemperatureSelector", true, "Expert",
                          "DeviceTemperatureSelector",
                          "Selects the location within the device, where the temperature will be measured.")
                .Streamable()
                .Entry(RemoteEntry("CPU", 0, "Temperature measured from CPU.", nullptr, true))
                .Const("0")
                .Select("DeviceTemperature"));
    doc.Add(RemoteFeature(GenApiKind::Float, "DeviceTemperature", true, "Expert", "DeviceTemperature",
                          "Device temperature in degrees Celsius (C).")
                .RO()
                .Value("DeviceTemperature_Val")
                .Unit("C"));
    // Executing the command writes the command value 1 to the register that the domain table binds
    // to this feature. It is write-only, so there is no state to read back.
    doc.Add(DomainFeature("DeviceReset", true, "Guru", "DeviceReset", "Resets the device to its power up state.")
                .More("After reset, the device must be rediscovered.")
                .WO()
                .CommandValue("1"));
    // Bound to its string register by name rather than through the domain table, and therefore
    // without conditions or limits from that table.
    doc.Add(RemoteFeature(GenApiKind::String, "AsciiCommand", false, "Invisible", "AsciiCommand",
                          "Sends an Ascii Command to the Sensor.")
                .WO()
                .Value("AsciiCommand_Val"));
    // Unlike the module descriptions, the remote device lists these in DeviceControl and
    // binds them to its own registers, whose writes succeed and do nothing.
    for (const PersistenceCommandText &c : PersistenceCommandTexts)
        doc.Add(DomainFeature(c.name, true, "Guru", c.displayName, c.toolTip).WO().CommandValue("1"));
}

} // namespace

// Lays down the common head of a feature: name space, tooltip, display name and visibility. It
// binds no value, so the caller has to chain Value, Const, entries or members onto the returned
// node. DomainFeature does this from the domain table.
GenApiNode RemoteFeature(GenApiKind kind, const char *name, bool standard, const char *visibility,
                         const char *displayName, const char *toolTip)
{
    GenApiNode node(kind, name);
    if (standard)
        node.Standard();
    else
        node.Custom();
    return node.Tip(toolTip).Display(displayName).Visibility(visibility);
}

// Makes one choice of an enumeration. Without a display name the entry shows its own name, so
// RemoteEntry("Linescan3D", 0, tip) displays Linescan3D and holds the constant 0. The caller adds
// the entry to its enumeration and, where needed, an availability condition.
GenApiNode RemoteEntry(const char *name, int64_t value, const char *toolTip, const char *displayName, bool custom)
{
    GenApiNode entry(GenApiKind::EnumEntry, name);
    if (custom)
        entry.Custom();
    else
        entry.Standard();
    return entry.Tip(toolTip).Display(displayName != nullptr ? displayName : name).Const(std::to_string(value));
}

// Base of the helper nodes that other nodes refer to by name, such as conditions and indexed
// limits. They are Custom and Invisible because they serve the description's own logic, and they
// carry no tooltip or display name.
GenApiNode AuxNode(GenApiKind kind, const char *name)
{
    return GenApiNode(kind, name).Custom().Invisible();
}

namespace {

// Translates a register id of the domain table into the node name a reference needs. An id missing
// from the register table gives an empty name instead of a null pointer, so the result can go
// straight into the node setters.
const char *RegisterNodeName(uint32_t id)
{
    const RemoteDeviceRegister *r = FindRemoteDeviceRegister(id);
    return r != nullptr ? r->nodeName : "";
}

// A number of an Integer as an integer, of a Float with its decimal point ("5000.0").
std::string BoundText(DomainKind kind, double value)
{
    // Large enough for each format below: a 64-bit integer takes at most 20 characters, a whole
    // number under 1e15 takes 18 with its sign and ".0", and the 17-digit form takes 24.
    char text[40];
    // The cast drops any fraction, so the bound of an Integer should be a whole number: 12.0
    // becomes "12".
    if (kind == DomainKind::Integer)
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    else if (value == std::floor(value) && std::fabs(value) < 1e15)
        std::snprintf(text, sizeof text, "%.1f", value);
    else
        std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Writes one end of a feature's range, with isMin choosing which. The limit is either absent, a
// number, the value of another register, or a helper node that switches with a selector.
void SetLimit(GenApiNode &node, DomainKind kind, const DomainLimit &limit, bool isMin)
{
    switch (limit.kind) {
    // No element is written, so the feature keeps the limit that the schema or its register
    // implies.
    case DomainLimit::Kind::None: return;
    case DomainLimit::Kind::Fixed:
        // Register id 0 marks a literal bound. Otherwise the limit follows the named register, and
        // a consumer sees it move when that register changes.
        if (limit.bound.registerId != 0) {
            const char *bound = RegisterNodeName(limit.bound.registerId);
            isMin ? node.PMin(bound) : node.PMax(bound);
        } else {
            const std::string bound = BoundText(kind, limit.bound.value);
            isMin ? node.Min(bound) : node.Max(bound);
        }
        return;
    // Only the reference is written here. The node it names comes from AddIndexedLimitNodes, which
    // has to be called for the same feature or the reference stays open.
    case DomainLimit::Kind::Indexed: isMin ? node.PMin(limit.indexedNode) : node.PMax(limit.indexedNode); return;
    }
}

// Maps the kind of a domain to the kind of the feature node that shows it; the register node's
// kind is chosen separately, from the register type.
GenApiKind FeatureKind(DomainKind kind)
{
    switch (kind) {
    case DomainKind::Enumeration: return GenApiKind::Enumeration;
    case DomainKind::Boolean: return GenApiKind::Boolean;
    case DomainKind::Integer: return GenApiKind::Integer;
    case DomainKind::Float: return GenApiKind::Float;
    case DomainKind::Command: return GenApiKind::Command;
    }
    // Reached only by a value that has no case above.
    return GenApiKind::Integer;
}

} // namespace

// Copies the availability, lock and read-only marks of the feature from the domain table to the
// node. DomainFeature calls it for its own nodes; a node built another way can be passed in as
// well, and one that the table does not know is left unchanged.
void ApplyFeatureConditions(GenApiNode &node, const char *feature)
{
    const RegisterDomain *domain = FindFeatureDomain(feature);
    // The conditions belong to the feature and not to the register, so after the domain is found
    // the feature's own record has to be looked up inside it.
    const RegisterFeature *f = domain != nullptr ? FindDomainFeature(*domain, feature) : nullptr;
    if (f == nullptr)
        return;
    // Names a condition node. In GenApi the feature is available while that node is non-zero, so
    // the node must be in the document too; ConditionNode can build it.
    if (f->available != nullptr)
        node.Available(f->available);
    if (f->locked != nullptr)
        node.Locked(f->locked);
    // Only ever narrows the access: when the mark is false, the node's access stays as it was.
    if (f->readOnly)
        node.RO();
}

// Builds a complete feature from its domain table entry, so that the range and entries shown to a
// consumer come from the same table as the register binding. The caller supplies just the texts
// and the name space, and may chain further settings such as Streamable or CommandValue.
GenApiNode DomainFeature(const char *name, bool standard, const char *visibility, const char *displayName,
                         const char *toolTip)
{
    const RegisterDomain *domain = FindFeatureDomain(name);
    if (domain == nullptr) {
        // A feature missing from the table: a node without a value, which the schema and
        // the reference checks of the description's tests refuse.
        return RemoteFeature(GenApiKind::Integer, name, standard, visibility, displayName, toolTip);
    }
    GenApiNode node = RemoteFeature(FeatureKind(domain->kind), name, standard, visibility, displayName, toolTip);
    ApplyFeatureConditions(node, name);
    // Several features can share one register; each then refers to the same register node.
    node.Value(RegisterNodeName(domain->registerId));
    // Entries are written in table order; a domain without entries adds none.
    for (const DomainEntry &e : domain->entries) {
        GenApiNode entry = RemoteEntry(e.name, e.value, e.toolTip, e.displayName, e.custom);
        // Hides a single choice while its condition node is zero, although the enumeration itself
        // stays available.
        if (e.available != nullptr)
            entry.Available(e.available);
        node.Entry(entry);
    }
    // Both ends are handled alike and independently, so one can be a number while the other
    // follows a register or a selector.
    SetLimit(node, domain->kind, domain->min, true);
    SetLimit(node, domain->kind, domain->max, false);
    return node;
}

// Builds the node that availability and lock references name, from the condition table. The result
// still has to be added to the document by the caller, as BuildRemoteDeviceXml does for
// TLParamsLocked.
GenApiNode ConditionNode(const char *name)
{
    const RemoteCondition *c = FindCondition(name);
    if (c == nullptr) {
        // Not in the table: a node without a value, which the schema and the reference
        // checks of the description's tests refuse.
        return AuxNode(GenApiKind::Integer, name);
    }
    switch (c->kind) {
    // A value that the consumer sets itself. The declared number is what the node holds until the
    // consumer writes to it, and no register is involved.
    case ConditionKind::Consumer:
        return GenApiNode(GenApiKind::Integer, name).Standard().Invisible().Const(std::to_string(c->declared));
    case ConditionKind::Indexed: {
        GenApiNode node = AuxNode(GenApiKind::Integer, name);
        node.Index(c->index);
        // The position in the list is the value of the index node. With the list {0, 1} and a
        // default of 0, an index value of 1 gives 1, while 0 and anything from 2 up give 0.
        for (size_t i = 0; i < c->byIndex.size(); ++i)
            node.Indexed(int(i), std::to_string(c->byIndex[i]));
        return node.Default(std::to_string(c->otherwise));
    }
    case ConditionKind::Formula: {
        GenApiNode node = AuxNode(GenApiKind::IntSwissKnife, name);
        // Binds each name used in the formula to the node that supplies its value; a name in the
        // formula without a binding could not be evaluated.
        for (const ConditionVariable &v : c->variables)
            node.Variable(v.name, v.node);
        // A null formula is replaced by empty text, so the setter is not handed a null pointer.
        return node.Formula(c->formula != nullptr ? c->formula : "");
    }
    }
    // Reached only by a kind that has no case above; it gives the same node without a value as an
    // unknown name.
    return AuxNode(GenApiKind::Integer, name);
}

// Supplies the helper nodes that SetLimit refers to for indexed limits. They belong to the domain,
// not to the feature, so where several features share a domain one call for any of them covers
// all. A feature without a domain or without indexed limits adds nothing.
void AddIndexedLimitNodes(GenApiDocument &doc, const char *feature)
{
    const RegisterDomain *domain = FindFeatureDomain(feature);
    if (domain == nullptr)
        return;
    // The minimum and the maximum each have a helper node of their own, and either may be missing.
    for (const DomainLimit *limit : {&domain->min, &domain->max}) {
        if (limit->kind != DomainLimit::Kind::Indexed)
            continue;
        GenApiNode node = AuxNode(GenApiKind::Integer, limit->indexedNode);
        // The register whose current value chooses the limit, usually a selector: when it changes,
        // the feature's range changes with it.
        node.Index(RegisterNodeName(limit->indexRegister));
        // Each position may hold a number or follow a register. With 64 first and a register
        // second, an index value of 0 gives the limit 64 and 1 gives whatever that register reads.
        for (size_t i = 0; i < limit->byIndex.size(); ++i) {
            const DomainBound &b = limit->byIndex[i];
            if (b.registerId != 0)
                node.PIndexed(int(i), RegisterNodeName(b.registerId));
            else
                node.Indexed(int(i), BoundText(domain->kind, b.value));
        }
        // Used for each index value beyond the list. As in the list, register id 0 means that the
        // number itself counts.
        if (limit->otherwise.registerId != 0)
            node.PDefault(RegisterNodeName(limit->otherwise.registerId));
        else
            node.Default(BoundText(domain->kind, limit->otherwise.value));
        doc.Add(node);
    }
}

// Puts the whole description together and returns it as text; each call builds a new document.
// Nodes refer to each other by name, so a node may be added before the ones it names, as Root is
// before its categories.
std::string BuildRemoteDeviceXml()
{
    GenApiDocument doc(RemoteDeviceVersionGuid);

    // GenApi consumers enter the feature tree at the category named Root, so a category missing
    // from this list would not show in the tree even if it is in the document.
    doc.Add(GenApiNode(GenApiKind::Category, "Root")
                .Standard()
                .Beginner()
                .Feature("TransportLayerControl")
                .Feature("DeviceControl")
                .Feature("ImageFormatControl")
                .Feature("AcquisitionControl")
                .Feature("DigitalIOControl")
                .Feature("CounterAndTimerControl")
                .Feature("EncoderControl")
                .Feature("ProfileControl")
                .Feature("ChunkDataControl")
                .Feature("Scan3dControl"));
    doc.Add(RemoteFeature(GenApiKind::Category, "TransportLayerControl", true, "Beginner", "Transport Layer Control",
                          "Category that contains the transport Layer control features.")
                .Feature("TLParamsLocked")
                .Feature("PayloadSize")
                .Feature("GenDCStreamingMode")
                .Feature("GenDCStreamingStatus")
                .Feature("GenDCFlowMappingTable")
                .Feature("GenDCDescriptor"));
    // Not tied to a register: the consumer sets it to 1 while the stream's parameters are
    // locked and back to 0.
    doc.Add(ConditionNode("TLParamsLocked"));
    // The register nodes reach the device through this node, which is why it carries the name they
    // all refer to.
    doc.Add(GenApiNode(GenApiKind::Port, RemoteDevicePort)
                .Standard()
                .Tip("The GenICam port through which the Device module is accessed.")
                .Invisible());
    // Lists by name the features that the calls below add, so a feature needs both its place in a
    // category and its node.
    AddCategories(doc);

    AddTransportLayerFeatures(doc);
    AddDeviceControlFeatures(doc);
    AddImageFormatFeatures(doc);
    AddAcquisitionFeatures(doc);
    AddDigitalIOFeatures(doc);
    AddTimerFeatures(doc);
    AddEncoderFeatures(doc);
    AddProfileFeatures(doc);
    AddChunkDataFeatures(doc);
    AddScan3dFeatures(doc);
    AddUnreferencedNodes(doc);

    // One node for each table entry, so a register added to the table appears in the description
    // without further code here.
    for (const RemoteDeviceRegister &r : RemoteDeviceRegisterTable) {
        // A raw block needs the name of the node that holds its current length, which the table
        // entry does not give. A new raw register therefore gets no node from this loop and needs
        // a call of its own, like the two GenDC blocks below.
        if (r.descriptor.type != RegTypeRaw)
            doc.Add(RegisterNode(r));
    }
    AddChunkValueRegisters(doc);
    // This block is register and feature in one: TransportLayerControl lists it directly, so it
    // gets a tooltip, a display name and Guru visibility in place of the Invisible that
    // RegisterNode set. Its length is read from GenDCFlowMappingTable_Len, and it is available
    // only while the streaming mode reads 1. The id must be in the register table, as the lookup
    // result is used directly.
    doc.Add(RegisterNode(*FindRemoteDeviceRegister(RegGenDCFlowMappingTable), "GenDCFlowMappingTable_Len")
                .Standard()
                .Tip("Returns the GenDC Container data Flow mapping table that will be used to transport the GenDC "
                     "Container.")
                .Display("GenDC Flow Mapping Table")
                .Guru()
                .Available("GenDCModeOn_Calc"));
    // Follows the same pattern as the flow mapping table, with GenDCDescriptor_Len for the current
    // length. Its invalidators make a consumer read the block again after a component or the chunk
    // mode changes.
    doc.Add(RegisterNode(*FindRemoteDeviceRegister(RegGenDCDescriptor), "GenDCDescriptor_Len")
                .Standard()
                .Tip("Returns a prefetch GenDC Descriptor that can be used as reference for the data to be streamed "
                     "out by the device in its current configuration.")
                .Display("GenDC Descriptor")
                .Guru()
                .Available("GenDCModeOn_Calc"));
    AddChunkScan3dDummyRegister(doc);
    AddChunkPorts(doc);
    return doc.Text();
}

namespace {

// Made while the library loads, before any of its threads or calls can ask: made on first
// use, it would be built under the runtime's guard, which a fork made meanwhile inherits held
// for good. The function-local object still serves a static initialiser of another file.
[[maybe_unused]] const auto &registerExtrasAtLoad = RegisterExtras();

} // namespace

} // namespace PovixTL
} // namespace GenTLCore
