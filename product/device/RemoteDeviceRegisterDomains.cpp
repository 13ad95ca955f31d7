/*
 * Holds the table of what each listed register of the remote device accepts: its kind, the
 * features that stand on it, its entries or limits, and the names of the nodes that open or lock
 * it. Small builders turn each row into a RegisterDomain, and MakeDomains lists the rows.
 * RemoteDeviceRegisterDomains builds that list once and hands out the same constant object from
 * then on. The lookups walk it from the front and return pointers into it, which the write checks
 * then follow. The rows hold no current state: a limit or condition that changes at run time is
 * stored as a register id or a node name and resolved by whoever evaluates it.
 */
#include "product/device/RemoteDeviceRegisterDomains.h"

#include <cstring>
#include <utility>

#include "product/device/RemoteDeviceRegisterTable.h"
#include "product/device/ScanConfig.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

// Builds one entry of an enumeration. The condition node is the last parameter, so a row that
// needs one but no display name has to spell out nullptr and false before it, as the Mono8 row
// does with Mono8Formats_AvailCalc. A null condition means that CheckDomainConditions never
// refuses the entry itself, though the feature it belongs to may still be closed.
DomainEntry Entry(const char *name, int64_t value, const char *toolTip, const char *displayName = nullptr,
                  bool custom = false, const char *available = nullptr)
{
    return DomainEntry{name, value, toolTip, displayName, custom, available};
}

// Same as Entry with the custom flag set. It takes no condition node, so an entry that is both
// custom and conditional has to be built with Entry and all its arguments.
DomainEntry CustomEntry(const char *name, int64_t value, const char *toolTip, const char *displayName = nullptr)
{
    return Entry(name, value, toolTip, displayName, true);
}

// A constant bound. Register id 0 is the mark LimitValue tests to tell a constant from a register,
// so no bound can refer to a register with id 0.
DomainBound Number(double value) { return DomainBound{value, 0}; }
// A bound that follows another register. The 0 stored as its value is never used as a limit:
// LimitValue sees the non-zero id and asks for the register's value at the time of the check, so
// the limit moves with the device's settings without the table being rebuilt.
DomainBound RegisterValue(uint32_t id) { return DomainBound{0, id}; }

// Fixed means that the same bound applies whatever is selected, not that its value is constant.
// Fixed(Number(32)) is 32 for good, while Fixed(RegisterValue(RegWidthMax)) is whatever
// RegWidthMax holds when the check runs.
DomainLimit Fixed(DomainBound bound)
{
    DomainLimit limit;
    limit.kind = DomainLimit::Kind::Fixed;
    limit.bound = bound;
    return limit;
}

// A limit that depends on a selector. The value of indexRegister picks from byIndex, counting from
// 0, and any value outside the list takes otherwise. For Height, a RegRegionSelector of 0 gives a
// range from 32 to the value of RegROI1HeightMax, and 1 gives 1 to 10000. The order of byIndex
// therefore has to match the numeric values of the selector's entries, here Region0 = 0 and
// Scan3dExtraction0 = 1.
DomainLimit Indexed(const char *node, uint32_t indexRegister, std::vector<DomainBound> byIndex, DomainBound otherwise)
{
    DomainLimit limit;
    limit.kind = DomainLimit::Kind::Indexed;
    // The node name and the index register are stored side by side, and LimitValue uses only the
    // register. Nothing here compares the two, so a change to the node's values in the condition
    // table has to be made in byIndex and otherwise as well, or the write check and the
    // description part ways.
    limit.indexedNode = node;
    limit.indexRegister = indexRegister;
    limit.byIndex = std::move(byIndex);
    limit.otherwise = otherwise;
    return limit;
}

// Takes a list of features because one register can stand behind several, as the coordinate
// selector does. The limits stay empty: CheckDomainValue accepts exactly the values of the entries
// and returns before it would look at a limit, so gaps between the values are allowed.
RegisterDomain Enumeration(uint32_t id, std::vector<RegisterFeature> features, std::vector<DomainEntry> entries)
{
    return RegisterDomain{id, DomainKind::Enumeration, std::move(features), std::move(entries), {}, {}};
}

// Has no entries of its own; DomainValues supplies 0 and 1 for this kind. Any other value is
// refused, including other non-zero ones such as 2.
RegisterDomain Boolean(uint32_t id, RegisterFeature feature)
{
    return RegisterDomain{id, DomainKind::Boolean, {feature}, {}, {}, {}};
}

// Both limits are inclusive: with a range of 1 to 1000, as for TriggerDivider, 1 and 1000 pass
// while 0 and 1001 are refused.
RegisterDomain Integer(uint32_t id, RegisterFeature feature, DomainLimit min, DomainLimit max)
{
    return RegisterDomain{id, DomainKind::Integer, {feature}, {}, std::move(min), std::move(max)};
}

// Differs from Integer only in the kind it records. CheckDomainValue compares the limits of both
// kinds as doubles.
RegisterDomain Float(uint32_t id, RegisterFeature feature, DomainLimit min, DomainLimit max)
{
    return RegisterDomain{id, DomainKind::Float, {feature}, {}, std::move(min), std::move(max)};
}

// Carries neither entries nor limits, because CheckDomainValue accepts any value for a command.
// What can refuse a command is its feature's conditions, which CheckDomainConditions evaluates as
// for the other kinds, for instance the availability of TriggerSoftware.
RegisterDomain Command(uint32_t id, RegisterFeature feature)
{
    return RegisterDomain{id, DomainKind::Command, {feature}, {}, {}, {}};
}

// The lock of most settings: the consumer's TLParamsLocked.
RegisterFeature ParamLocked(const char *feature) { return RegisterFeature(feature).Locked("TLParamsLocked"); }

// Scale and offset: locked while the register behind this lock (ScanConfig's scale and
// offset lock of the selected coordinate and range format) reads 1.
RegisterFeature ScaleOffsetLocked(const char *feature)
{
    // This node takes the place of TLParamsLocked rather than adding to it, since a feature names
    // a single lock node. A feature with several reasons to be locked needs one condition node
    // that combines them.
    return RegisterFeature(feature).Locked("Scan3dCoordinateScaleOffsetIncMono16_LockCalc");
}

// Lists one row per register. A second row for the same register would have no effect on the write
// checks, because FindRegisterDomain stops at the first match. Values have to be taken from the
// row at hand, since the same line is numbered differently from one enumeration to the next: Line2
// is 2 as a TriggerSource and an EncoderResetSource, but 1 in LineSelector and as an
// EncoderSourceB.
std::vector<RegisterDomain> MakeDomains()
{
    // Texts shared by several entries. They are string literals, which last as long as the
    // program, so entries may go on pointing at them after this function has returned.
    const char *const triggerTip = "Selects a trigger starting the capture of one frame.";
    const char *const genDCOff = "The device will only stream data in its native format.";
    const char *const genDCOn = "The device will stream all its data in the generic GenDC format.";
    // Where a row passes a bare string such as "ExposureTime" as its feature, it converts to a
    // RegisterFeature without conditions, so only the value check can refuse a write there.
    // ParamLocked(...) adds the consumer's lock, Available(...) a node that has to be non-zero,
    // and ReadOnly() takes the feature out of the condition check. When all features of a row are
    // read-only, as for RegGenDCStreamingMode, CheckDomainConditions returns success without
    // testing the entries' conditions either.
    std::vector<RegisterDomain> domains = {
        // Width and the offsets are locked while the profile region is selected.
        Integer(RegWidth, RegisterFeature("Width").Locked("Width_LockCalc"), Fixed(Number(32)),
                Fixed(RegisterValue(RegWidthMax))),
        // In the profile region the height is the number of profiles of a frame.
        Integer(RegHeight, ParamLocked("Height"),
                Indexed("HeightMin_Calc", RegRegionSelector, {Number(32), Number(1)}, Number(0)),
                Indexed("HeightMax_Calc", RegRegionSelector, {RegisterValue(RegROI1HeightMax), Number(10000)},
                        RegisterValue(RegROI1HeightMax))),
        // The profiles' rate: the 2D image runs at a line time of its own, which no write changes.
        Float(RegAcquisitionLineRate, RegisterFeature("AcquisitionLineRate").Available("AcquisitionLineRate_AvailCalc"),
              Fixed(Number(1)), Fixed(RegisterValue(RegMaxFps))),
        Enumeration(RegRegionMode, {ParamLocked("RegionMode")},
                    {Entry("Off", 0, "RegionMode Off"), Entry("On", 1, "RegionMode On")}),
        // The device acquires continuously only: a single frame is not offered.
        Enumeration(RegAcquisitionMode, {ParamLocked("AcquisitionMode")},
                    {Entry("Continuous", 1,
                           "Frames are captured continuously until stopped with the AcquisitionStop command.")}),
        Float(RegExposureTime, "ExposureTime", Fixed(Number(10)), Fixed(Number(100000))),
        // Locked until the consumer has locked the stream's parameters.
        Command(RegAcquisitionStart, RegisterFeature("AcquisitionStart").Locked("TLParamsNotLocked")),
        Boolean(RegChunkModeActive, ParamLocked("ChunkModeActive")),
        Boolean(RegComponentEnable, RegisterFeature("ComponentEnable").Locked("ComponentEnable_LockCalc")),
        Integer(RegDecimationHorizontal, ParamLocked("DecimationHorizontal"), Fixed(Number(1)),
                Fixed(RegisterValue(RegDecimationHorizontalMax))),
        Integer(RegDecimationVertical, ParamLocked("DecimationVertical"), Fixed(Number(1)), Fixed(Number(2))),
        Enumeration(RegPixelFormat, {ParamLocked("PixelFormat")},
                    {Entry("Mono8", PixelFormatMono8, "Monochrome 8-bit", nullptr, false, "Mono8Formats_AvailCalc"),
                     Entry("Mono10", PixelFormatMono10, "Monochrome 10-bit", nullptr, false,
                           "Mono10Formats_AvailCalc"),
                     Entry("Coord3D_ABC32f", PixelFormatCoord3D_ABC32f, "3D coordinate A-B-C 32-bit floating point",
                           nullptr, false, "Coord3d_ABC_AvailCalc"),
                     Entry("Coord3D_ABC16", PixelFormatCoord3D_ABC16, "3D coordinate A-B-C 16-bit", nullptr, false,
                           "Coord3d_ABC_AvailCalc"),
                     Entry("Mono16", PixelFormatMono16, "Monochrome 16-bit", nullptr, false,
                           "Coord3d_ABC_AvailCalc")}),
        Enumeration(RegComponentSelector, {"ComponentSelector"},
                    {Entry("Intensity", 0,
                           "The acquisition of intensity (monochrome or color) of the visible reflected light is "
                           "controlled."),
                     Entry("Range", 1, "The acquisition of range (distance) data is controlled.", nullptr, false,
                           "ComponentRange_AvailCalc")}),
        Enumeration(RegChunkComponentSelector, {"ChunkComponentSelector"},
                    {Entry("Intensity", 0, "The intensity component."), Entry("Range", 1, "The range component.")}),
        Enumeration(RegChunkScan3dOutputMode, {RegisterFeature("ChunkScan3dOutputMode").ReadOnly()},
                    {Entry("CalibratedABC_Grid", 1, "Calibrated coordinates A, B and C on a grid.",
                           "Calibrated ABC Grid")}),
        // The status reads the same register; 0 is GenDC switched off through the register.
        Command(RegDeviceFeaturePersistenceStart, ParamLocked("DeviceFeaturePersistenceStart")),
        Command(RegDeviceFeaturePersistenceEnd, ParamLocked("DeviceFeaturePersistenceEnd")),
        Command(RegDeviceRegistersStreamingStart, ParamLocked("DeviceRegistersStreamingStart")),
        Command(RegDeviceRegistersStreamingEnd, ParamLocked("DeviceRegistersStreamingEnd")),
        Enumeration(RegGenDCStreamingMode,
                    {ParamLocked("GenDCStreamingMode").ReadOnly(), ParamLocked("GenDCStreamingStatus").ReadOnly()},
                    {Entry("Off", 0, genDCOff), Entry("On", 1, genDCOn)}),
        // Offered while the selected trigger's source is Software and a trigger would start
        // something (TriggerSoftware_Avail_Cal).
        Command(RegTriggerSoftware, RegisterFeature("TriggerSoftware").Available("TriggerSoftware_Avail_Cal")),
        Boolean(RegChunkPictureCounterEnabled, ParamLocked("ChunkEnable")),
        Boolean(RegChunkEncoderEnabled, ParamLocked("ChunkEnable")),
        Boolean(RegChunkUserIOEnabled, ParamLocked("ChunkEnable")),
        Enumeration(RegTriggerSelector, {"TriggerSelector"},
                    {Entry("LineStart", TriggerLineStart, triggerTip),
                     Entry("FrameStart", TriggerFrameStart, triggerTip),
                     Entry("AcquisitionActive", TriggerAcquisitionActive, triggerTip)}),
        Enumeration(RegTriggerMode, {RegisterFeature("TriggerMode").Locked("TriggerMode_Lock_Cal")},
                    {Entry("Off", 0, "Disables the selected trigger."),
                     Entry("On", 1, "Enable the selected trigger.")}),
        Enumeration(RegTriggerSource, {ParamLocked("TriggerSource")},
                    {Entry("Line1", 1, "Sets Line 1 as Trigger Source.", nullptr, false,
                           "Line1_TriggerSource_Avail_Calc"),
                     Entry("Line2", 2, "Sets Line 2 as Trigger Source.", nullptr, false,
                           "Line2_TriggerSource_Avail_Calc"),
                     Entry("Line3", 3, "Sets Line 3 as Trigger Source.", nullptr, false,
                           "Line3_TriggerSource_Avail_Calc"),
                     Entry("Line4", 4, "Sets Line 4 as Trigger Source.", nullptr, false,
                           "Line4_TriggerSource_Avail_Calc"),
                     Entry("Encoder1", TriggerSourceEncoder1, "Sets Encoder 1 as Trigger Source.", nullptr, false,
                           "TriggerEncoder1Avail_Calc"),
                     Entry("Encoder2", TriggerSourceEncoder2, "Sets Encoder 2 as Trigger Source.", nullptr, false,
                           "TriggerEncoderAvail_Calc"),
                     Entry("Software", TriggerSourceSoftware, "Sets Software Trigger as Trigger Source.", nullptr,
                           false, "TriggerSrcSoftwareAvail_Calc")}),
        Enumeration(RegRegionSelector, {"RegionSelector"},
                    {Entry("Region0", 0, "Selected feature will control the region 0."),
                     Entry("Scan3dExtraction0", 1,
                           "Selected feature will control the Scan3dExtraction0 output Region.")}),
        Integer(RegOffsetX, RegisterFeature("OffsetX").Locked("Width_LockCalc"), Fixed(Number(0)),
                Fixed(RegisterValue(RegOffsetXMax))),
        Integer(RegOffsetY, RegisterFeature("OffsetY").Locked("Width_LockCalc"), Fixed(Number(0)),
                Fixed(RegisterValue(RegOffsetYMax))),
        Enumeration(RegScan3dCoordinateSelector, {"Scan3dCoordinateSelector", "ChunkScan3dCoordinateSelector"},
                    {Entry("CoordinateA", 0, "The first (X or Theta) coordinate.", "Coordinate A"),
                     Entry("CoordinateB", 1, "The second (Y or Phi) coordinate.", "Coordinate B"),
                     Entry("CoordinateC", 2, "The third (Z or Rho) coordinate.", "Coordinate C")}),
        Float(RegScan3dCoordinateScale, ScaleOffsetLocked("Scan3dCoordinateScale"),
              Fixed(RegisterValue(RegScan3dCoordinateScaleMin)), Fixed(RegisterValue(RegScan3dCoordinateScaleMax))),
        Float(RegScan3dCoordinateOffset, ScaleOffsetLocked("Scan3dCoordinateOffset"),
              Fixed(RegisterValue(RegScan3dCoordinateOffsetMin)), Fixed(RegisterValue(RegScan3dCoordinateOffsetMax))),
        Enumeration(RegScan3dCoordinateSource, {ParamLocked("Scan3dCoordinateSource").Available("Scan3dCoordIsB")},
                    {CustomEntry("Encoder", 0, "Use Encoder Value as Source of Coordinate B (Y)."),
                     CustomEntry("Timestamp", 1, "Use Timestamp as Source of Coordinate B (Y)."),
                     CustomEntry("FrameID", 2, "Use FrameID as Source of Coordinate B (Y).")}),
        // Delay and divider are the line trigger's: LineStart's from a line or an encoder.
        Float(RegTriggerDelay, RegisterFeature("TriggerDelay").Available("LineTriggerSetting_AvailCalc"),
              Fixed(Number(0)), Fixed(Number(5000))),
        Integer(RegTriggerDivider, RegisterFeature("TriggerDivider").Available("LineTriggerSetting_AvailCalc"),
                Fixed(Number(1)), Fixed(Number(1000))),
        Enumeration(RegLineSelector, {"LineSelector"},
                    {Entry("Line1", 0, "Selects line 1.", "Line 1"), Entry("Line2", 1, "Selects line 2.", "Line 2"),
                     Entry("Line3", 2, "Selects line 3.", "Line 3"), Entry("Line4", 3, "Selects line 4.", "Line 4")}),
        Enumeration(RegLineMode, {ParamLocked("LineMode")},
                    {Entry("Input", 0, "The selected physical line is used to input an electrical signal."),
                     Entry("Output", 1, "The selected physical line is used to output an electrical signal.", nullptr,
                           false, "LineOutput_Avail_Calc")}),
        Boolean(RegLineInverter, ParamLocked("LineInverter").Available("LineIsInput")),
        Boolean(RegLineStatus, RegisterFeature("LineStatus").ReadOnly()),
        // Available while the line is an output: the register LineMode_Val itself is the flag.
        Enumeration(RegLineSource, {ParamLocked("LineSource").Available("LineMode_Val")},
                    {CustomEntry("UserOutput", 0, "The line is driven by the user output value.", "User Output"),
                     Entry("Timer1Active", 1, "The line is driven by the timer 1 pulse.", "Timer 1 Active")}),
        Boolean(RegUserOutputValue, RegisterFeature("UserOutputValue").Available("UserOutputValue_Avail_Cal")),
        Enumeration(RegOutputFunction, {ParamLocked("OutputFunction").Available("LineMode_Val")},
                    {CustomEntry("PushPull", 0, "Push-pull output.", "Push Pull"), CustomEntry("PNP", 1, "PNP output."),
                     CustomEntry("NPN", 2, "NPN output.")}),
        Boolean(RegInputLoad, ParamLocked("InputLoad").Available("LineIsInput")),
        Float(RegTimerDuration, ParamLocked("TimerDuration"), Fixed(Number(0)), Fixed(Number(100000))),
        Float(RegTimerDelay, ParamLocked("TimerDelay"), Fixed(Number(0)), Fixed(Number(100000))),
        Enumeration(RegEncoderSelector, {"EncoderSelector"},
                    {Entry("Encoder1", 0, "Select HTL encoder.", "HTL Encoder"),
                     Entry("Encoder2", 1, "Select TTL encoder.", "TTL Encoder")}),
        Enumeration(RegEncoderSourceA, {ParamLocked("EncoderSourceA").Available("EncoderSource_AvailCalc")},
                    {Entry("Off", 0, "Encoder A signal is off."),
                     Entry("Line1", 1, "Line 1 is the encoder A signal.", "Line 1", false,
                           "Line1_EncoderSource_Avail_Calc")}),
        Enumeration(RegEncoderSourceB, {ParamLocked("EncoderSourceB").Available("EncoderSource_AvailCalc")},
                    {Entry("Off", 0, "Encoder B signal is off."),
                     Entry("Line2", 1, "Line 2 is the encoder B signal.", "Line 2", false,
                           "Line2_EncoderSource_Avail_Calc")}),
        Enumeration(RegEncoderOutputMode, {ParamLocked("EncoderOutputMode")},
                    {Entry("DirectionUp", 0, "Output pulses while the counter counts up.", "Direction Up"),
                     Entry("DirectionDown", 1, "Output pulses while the counter counts down.", "Direction Down"),
                     Entry("Motion", 2, "Output pulses on every motion, whatever its direction."),
                     Entry("PositionUp", 3, "Output pulses when the counter reaches a new highest position.",
                           "Position Up"),
                     Entry("PositionDown", 4, "Output pulses when the counter reaches a new lowest position.",
                           "Position Down")}),
        Enumeration(RegEncoderResetSource, {ParamLocked("EncoderResetSource")},
                    {Entry("Off", 0, "No signal resets the encoders."),
                     Entry("Line1", 1, "Line 1 resets the encoders.", "Line 1", false, "Line1_ResetSource_Avail_Calc"),
                     Entry("Line2", 2, "Line 2 resets the encoders.", "Line 2", false, "Line2_ResetSource_Avail_Calc"),
                     Entry("Line3", 3, "Line 3 resets the encoders.", "Line 3", false, "Line3_ResetSource_Avail_Calc"),
                     Entry("Line4", 4, "Line 4 resets the encoders.", "Line 4", false,
                           "Line4_ResetSource_Avail_Calc")}),
        // The edge is a setting of the reset line: there is none to set while no line resets.
        Enumeration(RegEncoderResetActivation,
                    {ParamLocked("EncoderResetActivation").Available("EncoderResetActivation_AvailCalc")},
                    {Entry("AnyEdge", 0, "Resets on either edge of the signal."),
                     Entry("RisingEdge", 1, "Resets on the rising edge of the signal."),
                     Entry("FallingEdge", 2, "Resets on the falling edge of the signal.")}),
        Enumeration(RegSignalEnable, {ParamLocked("SignalEnable")},
                    {CustomEntry("First", 1, "The first profile of the sorting rule."),
                     CustomEntry("Second", 2, "The second profile of the sorting rule."),
                     CustomEntry("FirstAndSecond", 3, "Both profiles.", "First and Second")}),
        Enumeration(RegSignalSelection, {ParamLocked("SignalSelection")},
                    {CustomEntry("Top", 0, "The topmost signal comes first."),
                     CustomEntry("Strength", 1, "The strongest signal comes first."),
                     CustomEntry("SignalWidth", 2, "The widest signal comes first.", "Signal Width"),
                     CustomEntry("Bottom", 3, "The bottommost signal comes first.")}),
        // Each width limit is the other's bound, so the minimum never exceeds the maximum.
        Integer(RegSignalWidthMin, ParamLocked("SignalWidthMin"), Fixed(Number(0)),
                Fixed(RegisterValue(RegSignalWidthMax))),
        Integer(RegSignalWidthMax, ParamLocked("SignalWidthMax"), Fixed(RegisterValue(RegSignalWidthMin)),
                Fixed(Number(63))),
        Integer(RegSignalStrengthMin, ParamLocked("SignalStrengthMin"), Fixed(Number(0)), Fixed(Number(1023))),
        Command(RegDeviceReset, ParamLocked("DeviceReset")),
    };
    return domains;
}

} // namespace

// Returns the same object on each call. It is constant and never grows, so references and pointers
// to its rows, features and entries stay valid and can be kept by callers.
const std::vector<RegisterDomain> &RemoteDeviceRegisterDomains()
{
    // Built on first use: the description is generated by a static initialiser of another
    // file, which may run first.
    static const std::vector<RegisterDomain> domains = MakeDomains();
    return domains;
}

// Finds the row of a register, or null when the table has none. Null is an ordinary answer: the
// registers that only serve as limits, such as RegWidthMax or RegOffsetXMax, have no row, and
// LimitValue then treats an unknown value of theirs as no bound. Callers have to test the result
// before using it.
const RegisterDomain *FindRegisterDomain(uint32_t id)
{
    for (const RegisterDomain &d : RemoteDeviceRegisterDomains())
        if (d.registerId == id)
            return &d;
    return nullptr;
}

// Finds the first row that carries the feature name, compared exactly and with case. A name may
// stand on more than one register: ChunkEnable belongs to three rows, and the search returns that
// of RegChunkPictureCounterEnabled, the first of them. To reach the other two, look them up by
// register id. The name must not be null, as strcmp reads it directly.
const RegisterDomain *FindFeatureDomain(const char *feature)
{
    for (const RegisterDomain &d : RemoteDeviceRegisterDomains())
        for (const RegisterFeature &f : d.features)
            if (std::strcmp(f.name, feature) == 0)
                return &d;
    return nullptr;
}

// Lists the discrete values of a domain in table order, for example 1, 2, 3 for SignalEnable.
// Conditions are not considered: an entry that is unavailable at the moment is listed all the
// same, and CheckDomainConditions is what refuses it.
std::vector<int64_t> DomainValues(const RegisterDomain &domain)
{
    // Answered apart because Boolean rows store no entries; without this the list would be empty
    // and CheckDomainValue would refuse both 0 and 1.
    if (domain.kind == DomainKind::Boolean)
        return {0, 1};
    std::vector<int64_t> values;
    // Numbers and commands have no entries, so their list stays empty. That does not mean that no
    // value is allowed: CheckDomainValue handles those kinds without calling this function.
    for (const DomainEntry &e : domain.entries)
        values.push_back(e.value);
    return values;
}

// Looks for a feature within a single row, which tells apart rows that share a name: given the row
// of RegChunkEncoderEnabled, ChunkEnable gives that register's own feature. The result points into
// the domain passed in, so it must not outlive it, which matters when the caller passes a copy
// instead of a row of the table. Null means that the row has no such feature.
const RegisterFeature *FindDomainFeature(const RegisterDomain &domain, const char *feature)
{
    for (const RegisterFeature &f : domain.features)
        if (std::strcmp(f.name, feature) == 0)
            return &f;
    return nullptr;
}

namespace {

// Made while the library loads, before any of its threads or calls can ask: made on first
// use, it would be built under the runtime's guard, which a fork made meanwhile inherits held
// for good. The function-local object still serves a static initialiser of another file.
[[maybe_unused]] const auto &domainsAtLoad = RemoteDeviceRegisterDomains();

} // namespace

} // namespace PovixTL
} // namespace GenTLCore
