// The remote device description's image format and acquisition features: the two regions
// (2D image Region0, profiles Scan3dExtraction0), components and pixel formats, the
// acquisition commands, line rate, exposure and the three triggers.

#include "product/tl/RemoteDeviceDescriptionParts.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

const char *const ImageSizeTip = "Width of the image provided by the device (in pixels).";

} // namespace

void AddImageFormatFeatures(GenApiDocument &doc)
{
    doc.Add(RemoteFeature(GenApiKind::Enumeration, "RegionSelector", true, "Beginner", "Region Selector",
                          "Selects the Region of interest to control..")
                .Desc("Selects the Region of interest to control.")
                .Entry(RemoteEntry("Region0", 0, "Selected feature will control the region 0."))
                .Entry(RemoteEntry("Scan3dExtraction0", 1,
                                   "Selected feature will control the Scan3dExtraction0 output Region."))
                .Value("RegionSelector_Val")
                .Select("ComponentSelector")
                .Select("RegionMode")
                .Select("Width")
                .Select("Height")
                .Select("OffsetX")
                .Select("OffsetY"));
    doc.Add(RemoteFeature(GenApiKind::Enumeration, "RegionMode", true, "Beginner", "Region Mode",
                          "Specifies Region Mode of the selected Region.")
                .Locked("TLParamsLocked")
                .RW()
                .Streamable()
                .Entry(RemoteEntry("Off", 0, "RegionMode Off"))
                .Entry(RemoteEntry("On", 1, "RegionMode On"))
                .Value("RegionMode_Val"));
    doc.Add(RemoteFeature(GenApiKind::Integer, "Width", true, "Beginner", "Width", ImageSizeTip)
                .Locked("Width_LockCalc")
                .Streamable()
                .Value("Width_Val")
                .Min("32")
                .PMax("WidthMax_Val"));
    doc.Add(RemoteFeature(GenApiKind::Integer, "Height", true, "Beginner", "Height",
                          "Height of the image provided by the device (in pixels).")
                .Locked("TLParamsLocked")
                .Streamable()
                .Value("Height_Val")
                .PMin("HeightMin_Calc")
                .PMax("HeightMax_Calc"));
    doc.Add(RemoteFeature(GenApiKind::Integer, "SensorWidth", true, "Expert", "SensorWidth",
                          "Sensor Width of the of image provided by the device (in pixels).")
                .Desc("Sensor Width of the image provided by the device (in pixels).")
                .RO()
                .Value("SensorWidth_Val"));
    doc.Add(RemoteFeature(GenApiKind::Integer, "SensorHeight", true, "Expert", "SensorHeight",
                          "Sensor Height of the image provided by the device (in pixels).")
                .RO()
                .Value("SensorHeight_Val"));
    doc.Add(RemoteFeature(GenApiKind::Integer, "OffsetX", true, "Beginner", "OffsetX",
                          "Horizontal offset from the origin to the region of interest (in pixels).")
                .Locked("Width_LockCalc")
                .Streamable()
                .Value("OffsetX_Val")
                .Min("0")
                .PMax("OffsetXMax_Val"));
    doc.Add(RemoteFeature(GenApiKind::Integer, "OffsetY", true, "Beginner", "OffsetY",
                          "Vertical offset from the origin to the region of interest (in pixels).")
                .Locked("Width_LockCalc")
                .Streamable()
                .Value("OffsetY_Val")
                .Min("0")
                .PMax("OffsetYMax_Val"));
    doc.Add(RemoteFeature(GenApiKind::Enumeration, "ComponentSelector", true, "Beginner", "Component Selector",
                          "Selects a component to activate/deactivate its data streaming.")
                .Entry(RemoteEntry("Intensity", 0,
                                   "The acquisition of intensity (monochrome or color) of the visible reflected light "
                                   "is controlled."))
                .Entry(RemoteEntry("Range", 1, "The acquisition of range (distance) data is controlled.")
                           .Available("ComponentRange_AvailCalc"))
                .Value("ComponentSelector_Val")
                .Select("ComponentEnable")
                .Select("PixelFormat")
                .Select("ComponentIDValue"));
    doc.Add(RemoteFeature(GenApiKind::Boolean, "ComponentEnable", true, "Beginner", "Component Enable",
                          "Controls if the selected component streaming is active.")
                .Locked("ComponentEnable_LockCalc")
                .Value("ComponentEnable_Val"));
    doc.Add(RemoteFeature(GenApiKind::Enumeration, "PixelFormat", true, "Beginner", "Pixel Format",
                          "Format of the pixels provided by the device.")
                .Locked("TLParamsLocked")
                .Streamable()
                .Entry(RemoteEntry("Mono8", 0x01080001, "Monochrome 8-bit").Available("Mono8Formats_AvailCalc"))
                .Entry(RemoteEntry("Mono10", 0x01100003, "Monochrome 10-bit").Available("Mono10Formats_AvailCalc"))
                .Entry(RemoteEntry("Coord3D_ABC32f", 0x026000C0, "3D coordinate A-B-C 32-bit floating point")
                           .Available("Coord3d_ABC_AvailCalc"))
                .Entry(RemoteEntry("Coord3D_ABC16", 0x023000B9, "3D coordinate A-B-C 16-bit")
                           .Available("Coord3d_ABC_AvailCalc"))
                .Entry(RemoteEntry("Mono16", 0x01100007, "Monochrome 16-bit").Available("Coord3d_ABC_AvailCalc"))
                .Value("PixelFormat_Val"));
    doc.Add(RemoteFeature(GenApiKind::Integer, "ComponentIDValue", true, "Expert", "Component ID Value",
                          "Returns a unique identifier value that corresponds to type of the component selected by "
                          "ComponentSelector.")
                .RO()
                .Value("ComponentIDValue_ValCalc"));
    doc.Add(RemoteFeature(GenApiKind::Integer, "DecimationHorizontal", true, "Expert", "DecimationHorizontal",
                          "Horizontal decimation for Sub-sampling X")
                .Locked("TLParamsLocked")
                .Streamable()
                .Value("DecimationHorizontal_Val")
                .Min("1")
                .PMax("DecimationHorizontalMax_Val"));
    doc.Add(RemoteFeature(GenApiKind::Integer, "DecimationVertical", true, "Expert", "DecimationVertical",
                          "Vertical decimation for Sub-sampling Z")
                .Locked("TLParamsLocked")
                .Streamable()
                .Value("DecimationVertical_Val")
                .Min("1")
                .Max("2"));

    // Width, OffsetX and OffsetY are locked while the profile region is selected or the
    // stream's parameters are locked.
    doc.Add(AuxNode(GenApiKind::IntSwissKnife, "Width_LockCalc")
                .Variable("TLPARLK", "TLParamsLocked")
                .Variable("REGSEL", "RegionSelector_Val")
                .Formula("TLPARLK || REGSEL"));
    doc.Add(AuxNode(GenApiKind::Integer, "HeightMin_Calc")
                .Index("RegionSelector_Val")
                .Indexed(0, "32")
                .Indexed(1, "1")
                .Default("0"));
    // In the profile region the height is the number of profiles of a frame.
    doc.Add(AuxNode(GenApiKind::Integer, "HeightMax_Calc")
                .Index("RegionSelector_Val")
                .PIndexed(0, "ROI1HeightMax_Val")
                .Indexed(1, "10000")
                .PDefault("ROI1HeightMax_Val"));
    // The Range component exists only in the profile region.
    doc.Add(AuxNode(GenApiKind::Integer, "ComponentRange_AvailCalc")
                .Index("RegionSelector_Val")
                .Indexed(0, "0")
                .Indexed(1, "1")
                .Default("0"));
    doc.Add(AuxNode(GenApiKind::IntSwissKnife, "ComponentEnable_LockCalc")
                .Variable("TLPARLK", "TLParamsLocked")
                .Variable("Region0Sel", "Region0_AvailCalc")
                .Formula("TLPARLK || Region0Sel"));
    doc.Add(AuxNode(GenApiKind::Integer, "Intensity_AvailCalc")
                .Index("ComponentSelector_Val")
                .Indexed(0, "1")
                .Indexed(1, "0")
                .Default("1"));
    doc.Add(AuxNode(GenApiKind::Integer, "Region0_AvailCalc")
                .Index("RegionSelector_Val")
                .Indexed(0, "1")
                .Indexed(1, "0")
                .Default("1"));
    // Mono8 for the 2D image, Mono10 for the profiles' intensity, the three range formats
    // for the Range component.
    doc.Add(AuxNode(GenApiKind::IntSwissKnife, "Mono8Formats_AvailCalc")
                .Variable("IntensAvail", "Intensity_AvailCalc")
                .Variable("Region0Avail", "Region0_AvailCalc")
                .Formula("IntensAvail && (Region0Avail=1)"));
    doc.Add(AuxNode(GenApiKind::IntSwissKnife, "Mono10Formats_AvailCalc")
                .Variable("IntensAvail", "Intensity_AvailCalc")
                .Variable("Region0Avail", "Region0_AvailCalc")
                .Formula("IntensAvail && (Region0Avail=0)"));
    doc.Add(AuxNode(GenApiKind::IntSwissKnife, "Coord3d_ABC_AvailCalc")
                .Variable("IntensAvail", "Intensity_AvailCalc")
                .Variable("Region0Avail", "Region0_AvailCalc")
                .Formula("(IntensAvail=0) && (Region0Avail=0)"));
    // GenICam component ids: intensity 1, range 4.
    doc.Add(AuxNode(GenApiKind::Integer, "ComponentIDValue_ValCalc")
                .Index("ComponentSelector_Val")
                .Indexed(0, "1")
                .Indexed(1, "4")
                .Default("0"));
}

void AddAcquisitionFeatures(GenApiDocument &doc)
{
    doc.Add(RemoteFeature(GenApiKind::Enumeration, "AcquisitionMode", true, "Beginner", "Acquisition Mode",
                          "Sets the acquisition mode of the device.")
                .Locked("TLParamsLocked")
                .RW()
                .Streamable()
                .Entry(RemoteEntry("SingleFrame", 0, "One frame is captured."))
                .Entry(RemoteEntry("Continuous", 1,
                                   "Frames are captured continuously until stopped with the AcquisitionStop command."))
                .Value("AcquisitionMode_Val"));
    doc.Add(RemoteFeature(GenApiKind::Command, "AcquisitionStart", true, "Beginner", "Acquisition Start",
                          "Starts the Acquisition of the device.")
                .Locked("TLParamsNotLocked")
                .WO()
                .Value("AcquisitionStart_Val")
                .CommandValue("1"));
    doc.Add(RemoteFeature(GenApiKind::Command, "AcquisitionStop", true, "Beginner", "Acquisition Stop",
                          "Stops the Acquisition of the device at the end of the current Frame.")
                .WO()
                .Value("AcquisitionStop_Val")
                .CommandValue("1"));
    doc.Add(RemoteFeature(GenApiKind::Float, "AcquisitionLineRate", true, "Beginner", "Acquisition Line Rate",
                          "Controls the acquisition rate (in Hertz) at which the lines are captured.")
                .Streamable()
                .Value("AcquisitionLineRate_Val")
                .Min("1.0")
                .PMax("MaxFps_Val")
                .Unit("Hz"));
    doc.Add(RemoteFeature(GenApiKind::Float, "ExposureTime", true, "Beginner", "ExposureTime",
                          "value of the ExposureTime")
                .Desc("value of the ExposureTime.")
                .Streamable()
                .Value("ExposureTime_Val")
                .Min("10")
                .Max("100000")
                .Unit("us"));
    const char *const triggerTip = "Selects a trigger starting the capture of one frame.";
    doc.Add(RemoteFeature(GenApiKind::Enumeration, "TriggerSelector", true, "Beginner", "Trigger Selector",
                          "Selects the type of trigger to configure.")
                .Streamable()
                .Entry(RemoteEntry("LineStart", 0, triggerTip))
                .Entry(RemoteEntry("FrameStart", 1, triggerTip))
                .Entry(RemoteEntry("AcquisitionActive", 2, triggerTip))
                .Value("TriggerSelector_Val")
                .Select("TriggerMode")
                .Select("TriggerSource")
                .Select("TriggerSoftware")
                .Select("TriggerDelay")
                .Select("TriggerDivider")
                .Select("TriggerActivation"));
    doc.Add(RemoteFeature(GenApiKind::Command, "TriggerSoftware", true, "Beginner", "Trigger Software",
                          "Generates an internal trigger. TriggerSource must be set to Software.")
                .Available("TriggerSoftware_Avail_Cal")
                .WO()
                .Value("TriggerSoftware_Val")
                .CommandValue("1"));
    doc.Add(RemoteFeature(GenApiKind::Enumeration, "TriggerMode", true, "Beginner", "Trigger Mode",
                          "Controls if the selected trigger is active.")
                .Locked("TriggerMode_Lock_Cal")
                .Streamable()
                .Entry(RemoteEntry("Off", 0, "Disables the selected trigger."))
                .Entry(RemoteEntry("On", 1, "Enable the selected trigger."))
                .Value("TriggerMode_Val"));
    GenApiNode source = RemoteFeature(GenApiKind::Enumeration, "TriggerSource", true, "Beginner", "Trigger Source",
                                      "Sets Trigger Source");
    source.Desc("Specifies the internal signal or physical input Line to use as the trigger source. The selected "
                "trigger must have its TriggerMode set to On")
        .Locked("TLParamsLocked")
        .Streamable();
    const char *const lineTips[] = {"Sets Line 1 as Trigger Source.", "Sets Line 2 as Trigger Source.",
                                    "Sets Line 3 as Trigger Source.", "Sets Line 4 as Trigger Source."};
    for (int line = 1; line <= 4; ++line) {
        const std::string name = "Line" + std::to_string(line);
        source.Entry(RemoteEntry(name.c_str(), line, lineTips[line - 1])
                         .Available(name + "_TriggerSource_Avail_Calc"));
    }
    source.Entry(RemoteEntry("Encoder1", 5, "Sets Encoder 1 as Trigger Source.").Available("TriggerEncoderAvail_Calc"))
        .Entry(RemoteEntry("Encoder2", 6, "Sets Encoder 2 as Trigger Source.").Available("TriggerEncoderAvail_Calc"))
        .Entry(RemoteEntry("Software", 7, "Sets Software Trigger as Trigger Source.")
                   .Available("TriggerSrcSoftwareAvail_Calc"))
        .Value("TriggerSource_Val");
    doc.Add(source);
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
    doc.Add(RemoteFeature(GenApiKind::Float, "TriggerDelay", true, "Expert", "Trigger Delay",
                          "Specifies the delay in microseconds (us) to apply after the trigger reception before "
                          "activating it.")
                .Available("TriggerSource_NotSoftware")
                .Streamable()
                .Value("TriggerDelay_Val")
                .Min("0")
                .Max("5000.0")
                .Unit("us"));
    doc.Add(RemoteFeature(GenApiKind::Integer, "TriggerDivider", true, "Expert", "Trigger Divider",
                          "Specifies a division factor for the incoming trigger pulses.")
                .Available("TriggerSource_NotSoftware")
                .Streamable()
                .Value("TriggerDivider_Val")
                .Min("1")
                .Max("1000"));

    // AcquisitionStart is locked until the consumer sets TLParamsLocked to 1.
    doc.Add(AuxNode(GenApiKind::Integer, "TLParamsNotLocked")
                .Index("TLParamsLocked")
                .Indexed(0, "1")
                .Indexed(1, "0")
                .Default("1"));
    doc.Add(AuxNode(GenApiKind::IntSwissKnife, "TriggerSoftware_Avail_Cal")
                .Variable("TLPARLK", "TLParamsLocked")
                .Variable("SOURCESOFTWARE", "TriggerSource_Val")
                .Formula("(SOURCESOFTWARE=7)"));
    // The encoders trigger only line starts; Software triggers line and frame starts.
    doc.Add(AuxNode(GenApiKind::Integer, "TriggerEncoderAvail_Calc")
                .Index("TriggerSelector_Val")
                .Indexed(0, "1")
                .Indexed(1, "0")
                .Indexed(2, "0")
                .Default("0"));
    doc.Add(AuxNode(GenApiKind::Integer, "TriggerSrcSoftwareAvail_Calc")
                .Index("TriggerSelector_Val")
                .Indexed(0, "1")
                .Indexed(1, "1")
                .Indexed(2, "0")
                .Default("1"));
    doc.Add(AuxNode(GenApiKind::IntSwissKnife, "TriggerMode_Lock_Cal")
                .Variable("TLPARLK", "TLParamsLocked")
                .Variable("TRIGGERMODE", "TriggerMode_FrameStAcqAct_LockCal")
                .Formula("TLPARLK || TRIGGERMODE"));
    doc.Add(AuxNode(GenApiKind::Integer, "RisingEdgeAvailable")
                .Index("TriggerSelector_Val")
                .Indexed(0, "1")
                .Indexed(1, "1")
                .Indexed(2, "0")
                .Default("0"));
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
    GenApiNode notSoftware = AuxNode(GenApiKind::Integer, "TriggerSource_NotSoftware");
    notSoftware.Index("TriggerSource_Val");
    for (int value = 0; value <= 6; ++value)
        notSoftware.Indexed(value, "1");
    notSoftware.Indexed(7, "0").Default("1");
    doc.Add(notSoftware);
}

} // namespace PovixTL
} // namespace GenTLCore
