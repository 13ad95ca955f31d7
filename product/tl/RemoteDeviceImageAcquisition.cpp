// The remote device description's image format and acquisition features: the two regions
// (2D image Region0, profiles Scan3dExtraction0), components and pixel formats, the
// acquisition commands, line rate, exposure and the three triggers.

#include "product/tl/RemoteDeviceDescriptionParts.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

// DomainFeature uses the ToolTip as the Description too, so this one text serves Width for both.
const char *const ImageSizeTip = "Width of the image provided by the device (in pixels).";

} // namespace

// Two kinds of feature are mixed here. Those built with DomainFeature take their value node,
// limits and conditions from RemoteDeviceRegisterDomains, so a new range or enumeration entry
// belongs in that table. Those built with RemoteFeature get nothing from it and must name their
// access and value node in this function. Nodes refer to each other by name strings, so a rename
// has to be made at both ends, and the compiler will not catch a mismatch.
void AddImageFormatFeatures(GenApiDocument &doc)
{
    // Each Select marks a feature whose value depends on the region chosen here. ComponentSelector
    // is among them and is a selector itself, so PixelFormat, for example, is reached through two
    // levels: first the region, then the component. Desc is given because the Description would
    // otherwise repeat the ToolTip.
    doc.Add(DomainFeature("RegionSelector", true, "Beginner", "Region Selector",
                          "Selects the Region of interest to control..")
                .Desc("Selects the Region of interest to control.")
                .Select("ComponentSelector")
                .Select("RegionMode")
                .Select("Width")
                .Select("Height")
                .Select("OffsetX")
                .Select("OffsetY"));
    // The domain table supplies only read-only access, so read-write has to be stated here.
    doc.Add(DomainFeature("RegionMode", true, "Beginner", "Region Mode",
                          "Specifies Region Mode of the selected Region.")
                .RW()
                .Streamable());
    doc.Add(DomainFeature("Width", true, "Beginner", "Width", ImageSizeTip).Streamable());
    doc.Add(DomainFeature("Height", true, "Beginner", "Height",
                          "Height of the image provided by the device (in pixels).")
                .Streamable());
    // The sensor size is reported and not set, so it is built without the domain table: read-only
    // access and the value node are given by hand. SensorHeight follows the same pattern.
    doc.Add(RemoteFeature(GenApiKind::Integer, "SensorWidth", true, "Expert", "SensorWidth",
                          "Sensor Width of the of image provided by the device (in pixels).")
                .Desc("Sensor Width of the image provided by the device (in pixels).")
                .RO()
                .Value("SensorWidth_Val"));
    doc.Add(RemoteFeature(GenApiKind::Integer, "SensorHeight", true, "Expert", "SensorHeight",
                          "Sensor Height of the image provided by the device (in pixels).")
                .RO()
                .Value("SensorHeight_Val"));
    doc.Add(DomainFeature("OffsetX", true, "Beginner", "OffsetX",
                          "Horizontal offset from the origin to the region of interest (in pixels).")
                .Streamable());
    doc.Add(DomainFeature("OffsetY", true, "Beginner", "OffsetY",
                          "Vertical offset from the origin to the region of interest (in pixels).")
                .Streamable());
    // A feature added later that holds one value per component needs its own Select here, or
    // clients will not know that it changes with the selector.
    doc.Add(DomainFeature("ComponentSelector", true, "Beginner", "Component Selector",
                          "Selects a component to activate/deactivate its data streaming.")
                .Select("ComponentEnable")
                .Select("PixelFormat")
                .Select("ComponentIDValue"));
    // Unlike PixelFormat, this is not marked Streamable, so a client that saves and restores the
    // streamable features leaves it out.
    doc.Add(DomainFeature("ComponentEnable", true, "Beginner", "Component Enable",
                          "Controls if the selected component streaming is active."));
    doc.Add(DomainFeature("PixelFormat", true, "Beginner", "Pixel Format",
                          "Format of the pixels provided by the device.")
                .Streamable());
    // The value is looked up and not stored: ComponentIDValue_ValCalc, added at the end of this
    // function, is indexed by ComponentSelector_Val. A selector value of 1 gives 4, and a value
    // with no entry, such as 2, gives the default 0.
    doc.Add(RemoteFeature(GenApiKind::Integer, "ComponentIDValue", true, "Expert", "Component ID Value",
                          "Returns a unique identifier value that corresponds to type of the component selected by "
                          "ComponentSelector.")
                .RO()
                .Value("ComponentIDValue_ValCalc"));
    doc.Add(DomainFeature("DecimationHorizontal", true, "Expert", "DecimationHorizontal",
                          "Horizontal decimation for Sub-sampling X")
                .Streamable());
    doc.Add(DomainFeature("DecimationVertical", true, "Expert", "DecimationVertical",
                          "Vertical decimation for Sub-sampling Z")
                .Streamable());

    // The conditions of the features above (the table the write handlers evaluate), with
    // Height's limits HeightMin_Calc and HeightMax_Calc among them.
    doc.Add(ConditionNode("Width_LockCalc"));
    // Height's limits are nodes chosen by an index, not constants. The node for the minimum is
    // added before the one for the maximum.
    AddIndexedLimitNodes(doc, "Height");
    // ConditionNode finds each condition by name in RemoteDeviceConditions, which the write
    // handlers also evaluate. What a client sees as available or locked therefore agrees with what
    // a write accepts, which a condition written out by hand here would not ensure.
    for (const char *condition : {"ComponentRange_AvailCalc", "ComponentEnable_LockCalc", "Intensity_AvailCalc",
                                  "Region0_AvailCalc", "Mono8Formats_AvailCalc", "Mono10Formats_AvailCalc",
                                  "Coord3d_ABC_AvailCalc"})
        doc.Add(ConditionNode(condition));
    // GenICam component ids: intensity 1, range 4.
    doc.Add(AuxNode(GenApiKind::Integer, "ComponentIDValue_ValCalc")
                .Index("ComponentSelector_Val")
                .Indexed(0, "1")
                .Indexed(1, "4")
                .Default("0"));
}

void AddAcquisitionFeatures(GenApiDocument &doc)
{
    doc.Add(DomainFeature("AcquisitionMode", true, "Beginner", "Acquisition Mode",
                          "Sets the acquisition mode of the device.")
                .RW()
                .Streamable());
    // Executing the command writes the CommandValue, 1, to its value node. Write-only access is
    // stated here because the table supplies only read-only access.
    doc.Add(DomainFeature("AcquisitionStart", true, "Beginner", "Acquisition Start",
                          "Starts the Acquisition of the device.")
                .WO()
                .CommandValue("1"));
    // Built without the domain table, so the value node is named here. No availability or lock
    // condition is attached, so the description does not hold back a stop while other features are
    // locked.
    doc.Add(RemoteFeature(GenApiKind::Command, "AcquisitionStop", true, "Beginner", "Acquisition Stop",
                          "Stops the Acquisition of the device at the end of the current Frame.")
                .WO()
                .Value("AcquisitionStop_Val")
                .CommandValue("1"));
    // The unit is text for the client and converts nothing. A rate of 1000 Hz means one line every
    // 1000 us, the unit ExposureTime uses.
    doc.Add(DomainFeature("AcquisitionLineRate", true, "Beginner", "Acquisition Line Rate",
                          "Controls the acquisition rate (in Hertz) at which the lines are captured.")
                .Streamable()
                .Unit("Hz"));
    doc.Add(DomainFeature("ExposureTime", true, "Beginner", "ExposureTime", "value of the ExposureTime")
                .Desc("value of the ExposureTime.")
                .Streamable()
                .Unit("us"));
    // The six selected features hold one setting per trigger, so a client must set this selector
    // before it reads or writes them.
    doc.Add(DomainFeature("TriggerSelector", true, "Beginner", "Trigger Selector",
                          "Selects the type of trigger to configure.")
                .Streamable()
                .Select("TriggerMode")
                .Select("TriggerSource")
                .Select("TriggerSoftware")
                .Select("TriggerDelay")
                .Select("TriggerDivider")
                .Select("TriggerActivation"));
    doc.Add(DomainFeature("TriggerSoftware", true, "Beginner", "Trigger Software",
                          "Generates an internal trigger. TriggerSource must be set to Software.")
                .WO()
                .CommandValue("1"));
    doc.Add(DomainFeature("TriggerMode", true, "Beginner", "Trigger Mode",
                          "Controls if the selected trigger is active.")
                .Streamable());
    // The ToolTip is only a short label, so Desc supplies the fuller Description.
    doc.Add(DomainFeature("TriggerSource", true, "Beginner", "Trigger Source", "Sets Trigger Source")
                .Desc("Specifies the internal signal or physical input Line to use as the trigger source. The "
                      "selected trigger must have its TriggerMode set to On")
                .Streamable());
    // No register behind it: the activation follows the selected trigger.
    doc.Add(RemoteFeature(GenApiKind::Enumeration, "TriggerActivation", true, "Beginner", "Trigger Activation",
                          "Controls if the selected trigger is active.")
                .Locked("TLParamsLocked")
                .Streamable()
                .Entry(RemoteEntry("RisingEdge", 0,
                                   "Specifies that the trigger is considered valid on the rising edge of the source "
                                   "signal.")
                           .Available("RisingEdgeAvailable"))
                .Entry(RemoteEntry("LevelHigh", 1,
                                   "Specifies that the trigger is considered valid as long as the level of the source "
                                   "signal is high.")
                           .Available("LevelHighAvailable"))
                .Value("TriggerActivation_Calc"));
    doc.Add(DomainFeature("TriggerDelay", true, "Expert", "Trigger Delay",
                          "Specifies the delay in microseconds (us) to apply after the trigger reception before "
                          "activating it.")
                .Streamable()
                .Unit("us"));
    doc.Add(DomainFeature("TriggerDivider", true, "Expert", "Trigger Divider",
                          "Specifies a division factor for the incoming trigger pulses.")
                .Streamable());

    for (const char *condition : {"AcquisitionLineRate_AvailCalc", "TLParamsNotLocked", "TriggerSoftware_Avail_Cal",
                                  "TriggerEncoderAvail_Calc", "TriggerEncoder1Avail_Calc",
                                  "TriggerSrcSoftwareAvail_Calc", "TriggerMode_Lock_Cal"})
        doc.Add(ConditionNode(condition));
    // Together with LevelHighAvailable this decides which TriggerActivation entry is offered. For
    // selector values 0 and 1 it gives 1 while the other gives 0, and for 2 the two swap, so
    // exactly one entry is available for each of the three triggers.
    doc.Add(AuxNode(GenApiKind::Integer, "RisingEdgeAvailable")
                .Index("TriggerSelector_Val")
                .Indexed(0, "1")
                .Indexed(1, "1")
                .Indexed(2, "0")
                .Default("0"));
    // Keep this in step with RisingEdgeAvailable and TriggerActivation_Calc. For selector value 2
    // this gives 1 and TriggerActivation_Calc gives 1, the value of the LevelHigh entry. Changing
    // one table alone would report an activation whose entry is unavailable.
    doc.Add(AuxNode(GenApiKind::Integer, "LevelHighAvailable")
                .Index("TriggerSelector_Val")
                .Indexed(0, "0")
                .Indexed(1, "0")
                .Indexed(2, "1")
                .Default("1"));
    // LineStart and FrameStart trigger on the rising edge, AcquisitionActive on the level.
    doc.Add(AuxNode(GenApiKind::Integer, "TriggerActivation_Calc")
                .Index("TriggerSelector_Val")
                .Indexed(0, "0")
                .Indexed(1, "0")
                .Indexed(2, "1")
                .Default("0"));
    // These last two conditions are added outside the loop above, so they come after the trigger
    // activation nodes in the document. Moving them into the loop would change the order of the
    // nodes.
    doc.Add(ConditionNode("TriggerSource_NotSoftware"));
    doc.Add(ConditionNode("LineTriggerSetting_AvailCalc"));
}

} // namespace PovixTL
} // namespace GenTLCore
