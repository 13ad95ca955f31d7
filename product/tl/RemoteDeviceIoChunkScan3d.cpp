// The remote device description's IO lines, timer, encoders, profile settings, chunk data
// with its four chunk ports, and the Scan3d coordinate model.

#include <string>

#include "product/tl/RemoteDeviceDescriptionParts.h"

namespace GenTLCore {
namespace PovixTL {

// Appends a device's GenApi nodes to the document its caller passes in, grouped by function. Nodes
// refer to each other by name string: a feature such as ChunkEncoderValue names a value node, and
// that node names a port or a further node. A read therefore runs down this chain, and the
// compiler can't catch a name that no longer matches. Selectors list the features whose meaning
// depends on them, while fixed settings carry a literal instead of a value node. The document is
// the only state the functions share.
void AddDigitalIOFeatures(GenApiDocument &doc)
{
    GenApiNode selector =
        DomainFeature("LineSelector", true, "Expert", "Line Selector", "Selects the user I/O to be configured.");
    selector.RW().Streamable();
    // These seven features have one value per line. Listing them tells a GenApi client that their
    // values change with LineSelector; a line-dependent feature left out could keep showing the
    // previous line's value.
    for (const char *selected :
         {"LineMode", "LineInverter", "LineStatus", "LineSource", "UserOutputValue", "OutputFunction", "InputLoad"})
        selector.Select(selected);
    doc.Add(selector);
    doc.Add(DomainFeature("LineMode", true, "Expert", "Line Mode", "Defines the selected line as input or output.")
                .Streamable());
    doc.Add(DomainFeature("LineInverter", true, "Expert", "Line Inverter",
                          "Controls the inversion of the signal of the selected input Line.")
                .Streamable());
    doc.Add(DomainFeature("LineStatus", true, "Expert", "Line Status",
                          "Returns the current status of the selected input or output Line."));
    // Stays out of the selector's list because one read covers all four lines. A value of 5 has
    // bits 0 and 2 set, so the signals of Line1 and Line3 are set and those of Line2 and Line4 are
    // not.
    doc.Add(RemoteFeature(GenApiKind::Integer, "LineStatusAll", true, "Expert", "Line Status All",
                          "Returns the current status of all available Line signals at time of polling in a single "
                          "bitfield.")
                .More("Bit 0 is Line1, bit 1 Line2, bit 2 Line3 and bit 3 Line4.")
                .RO()
                .Value("LineStatusAll_Val"));
    doc.Add(DomainFeature("LineSource", true, "Expert", "Line Source",
                          "Selects which internal acquisition or I/O source signal to output on the selected Line.")
                .Streamable());
    doc.Add(DomainFeature("OutputFunction", false, "Expert", "Output Function",
                          "Controls the current electrical format of the selected line.")
                .Streamable());
    doc.Add(DomainFeature("UserOutputValue", true, "Expert", "User Output Value",
                          "Normally opens/closes the signal of the selected output line.")
                .Streamable());
    doc.Add(DomainFeature("InputLoad", false, "Expert", "Input Load",
                          "Controls the current electrical format of the selected user line.")
                .Streamable());

    // GenApi resolves references by name, so a rename here must be matched wherever these two
    // nodes are used as a condition.
    doc.Add(ConditionNode("LineIsInput"));
    doc.Add(ConditionNode("UserOutputValue_Avail_Cal"));
}

void AddTimerFeatures(GenApiDocument &doc)
{
    // There is one timer, so the selector holds the literal 0 instead of naming a register, and 0
    // has to match the value of the Timer1 entry. A second timer would need its own entry and a
    // way for the three selected features to follow the choice.
    doc.Add(RemoteFeature(GenApiKind::Enumeration, "TimerSelector", true, "Expert", "Timer Selector",
                          "Selects which Timer to configure.")
                .Streamable()
                .Entry(RemoteEntry("Timer1", 0, "Selects the Timer 1.", "Timer 1"))
                .Const("0")
                .Select("TimerTriggerSource")
                .Select("TimerDuration")
                .Select("TimerDelay"));
    doc.Add(RemoteFeature(GenApiKind::Enumeration, "TimerTriggerSource", true, "Expert", "Timer Trigger Source",
                          "Selects the source of the trigger to start the Timer.")
                .Streamable()
                .Entry(RemoteEntry("LineTrigger", 0, "Starts with the reception of the Line Start Trigger.",
                                   "Line Trigger"))
                .Const("0"));
    doc.Add(DomainFeature("TimerDuration", true, "Expert", "Timer Duration",
                          "Sets the duration (in microseconds) of the Timer pulse.")
                .Streamable()
                .Unit("us"));
    // The delay runs before the pulse: with a delay of 50 us and a duration of 200 us the pulse
    // lasts from 50 us to 250 us after the trigger.
    doc.Add(DomainFeature("TimerDelay", true, "Expert", "Timer Delay",
                          "Sets the duration (in microseconds) of the delay to apply at the reception of a trigger "
                          "before starting the Timer.")
                .Streamable()
                .Unit("us"));
}

void AddEncoderFeatures(GenApiDocument &doc)
{
    // The reset features are left out of the selected list because they act on both encoders at
    // once, so changing the selector must not suggest that their values change.
    doc.Add(DomainFeature("EncoderSelector", true, "Expert", "Encoder Selector",
                          "Selects the encoder to be configured.")
                .Desc("Selects the encoder to be configured. Encoder1 is the HTL encoder, Encoder2 the TTL encoder.")
                .Streamable()
                .Select("EncoderSourceA")
                .Select("EncoderSourceB")
                .Select("EncoderValue"));
    doc.Add(DomainFeature("EncoderSourceA", true, "Expert", "Encoder Source A",
                          "Selects the input line for encoder A signal.")
                .More("Only available for Encoder1 (HTL).")
                .Streamable());
    doc.Add(DomainFeature("EncoderSourceB", true, "Expert", "Encoder Source B",
                          "Selects the input line for encoder B signal.")
                .More("Only available for Encoder1 (HTL).")
                .Streamable());
    doc.Add(DomainFeature("EncoderOutputMode", true, "Expert", "Encoder Output Mode",
                          "Selects the conditions for the Encoder interface to generate a valid Encoder output "
                          "signal.")
                .Streamable());
    doc.Add(DomainFeature("EncoderResetSource", true, "Expert", "Encoder Reset Source",
                          "Selects the signals to reset both encoders.")
                .Streamable());
    doc.Add(DomainFeature("EncoderResetActivation", true, "Expert", "Encoder Reset Activation",
                          "Selects the activation mode of the EncoderResetSource signal.")
                .Streamable());
    // Executing the command writes 1 to EncoderReset_Val. The node is write-only, so a client
    // can't read it back to see whether the reset has happened.
    doc.Add(RemoteFeature(GenApiKind::Command, "EncoderReset", true, "Expert", "Encoder Reset",
                          "Does a Software Reset of both encoders.")
                .WO()
                .Value("EncoderReset_Val")
                .CommandValue("1"));
    // One value, the encoder count of the last profile, whichever encoder is selected.
    doc.Add(RemoteFeature(GenApiKind::Integer, "EncoderValue", true, "Expert", "Encoder Value",
                          "Reads the current value of the position counter of the selected Encoder.")
                .RO()
                .Value("EncoderValue_Val"));

    doc.Add(ConditionNode("EncoderSource_AvailCalc"));
    doc.Add(ConditionNode("EncoderResetActivation_AvailCalc"));
}

// By their descriptions these settings work together: the width limits and the minimum strength
// decide which peaks count, SignalSelection sorts the profiles, and SignalEnable says how many are
// given out per scan. If more profiles qualify than SignalEnable allows, the sorting rule
// therefore decides which ones are delivered.
void AddProfileFeatures(GenApiDocument &doc)
{
    doc.Add(DomainFeature("SignalEnable", false, "Expert", "Signal Enable",
                          "Sets the number of profiles returned per Scan.")
                .Desc("Sets the number of profiles given out per Scan. Sorting Rule is determined by SignalSelection.")
                .Streamable());
    doc.Add(DomainFeature("SignalSelection", false, "Expert", "Signal Selection",
                          "Sets the sorting rule for acquired profiles.")
                .Streamable());
    doc.Add(DomainFeature("SignalWidthMin", false, "Expert", "Signal Width Min", "Defines minimum signal peak width.")
                .Streamable());
    doc.Add(DomainFeature("SignalWidthMax", false, "Expert", "Signal Width Max",
                          "Defines the maximum signal peak width.")
                .Streamable());
    doc.Add(DomainFeature("SignalStrengthMin", false, "Expert", "Signal Strength Min",
                          "Defines the minimum signal strength to evaluate the signal.")
                .Streamable());
}

void AddChunkDataFeatures(GenApiDocument &doc)
{
    // This text is shared by four nodes, two selectors and the coordinate scale and offset, so an
    // edit shows up in all of them.
    const char *const componentTip = "Selects the Component from which to retrieve data from.";
    doc.Add(DomainFeature("ChunkModeActive", true, "Expert", "Chunk Mode Active",
                          "Activates the inclusion of Chunk data in the payload of the image.")
                .Streamable());
    const char *const chunkTip = "Chunk carrying all the 3D data descriptions";
    // The selection lives in the description itself; ChunkEnable_ValDisp picks the
    // register by it.
    doc.Add(RemoteFeature(GenApiKind::Enumeration, "ChunkSelector", true, "Expert", "Chunk Selector",
                          "Selects which chunk to enable or control.")
                .Streamable()
                .Entry(RemoteEntry("CounterValue", 0, chunkTip))
                .Entry(RemoteEntry("EncoderValue", 1, chunkTip))
                .Entry(RemoteEntry("LineStatusAll", 2, chunkTip))
                .Const("0")
                .Select("ChunkEnable"));
    doc.Add(DomainFeature("ChunkComponentSelector", true, "Expert", "Chunk Component Selector", componentTip)
                .Select("ChunkComponentIDValue"));
    doc.Add(RemoteFeature(GenApiKind::Integer, "ChunkComponentIDValue", true, "Expert", "ChunkComponent ID Value",
                          "Returns the component id of the component selected by ChunkComponentSelector.")
                .RO()
                .Value("ChunkComponentIDValue_ValCalc"));
    doc.Add(DomainFeature("ChunkScan3dOutputMode", true, "Expert", "Chunk Scan 3d Output Mode",
                          "Returns the Calibrated Mode of the payload image."));
    doc.Add(DomainFeature("ChunkScan3dCoordinateSelector", true, "Expert", "Chunk Scan 3d Coordinate Selector",
                          componentTip)
                .Select("ChunkScan3dCoordinateScale")
                .Select("ChunkScan3dCoordinateOffset"));
    // Scale and offset take their numbers from the Scan3dCoordinate value nodes, unlike the
    // counter, encoder and line status below, which name registers on chunk ports.
    doc.Add(RemoteFeature(GenApiKind::Float, "ChunkScan3dCoordinateScale", true, "Expert",
                          "Chunk Scan 3d Coordinate Scale", componentTip)
                .Locked("TLParamsLocked")
                .RO()
                .Streamable()
                .Value("Scan3dCoordinateScale_Val"));
    doc.Add(RemoteFeature(GenApiKind::Float, "ChunkScan3dCoordinateOffset", true, "Expert",
                          "Chunk Scan 3d Coordinate Offset", componentTip)
                .Locked("TLParamsLocked")
                .RO()
                .Streamable()
                .Value("Scan3dCoordinateOffset_Val"));
    GenApiNode chunkEnable = RemoteFeature(GenApiKind::Boolean, "ChunkEnable", true, "Expert", "Chunk Enable",
                                           "Enables the inclusion of the selected chunk data in the payload of the "
                                           "image.");
    // The conditions go onto the node while it is still a local, before it is handed to the
    // document. The feature name is passed again as a string, so a rename has to change both
    // places.
    ApplyFeatureConditions(chunkEnable, "ChunkEnable");
    doc.Add(chunkEnable.Streamable().Value("ChunkEnable_ValDisp"));
    // Feature and register names differ here: ChunkCounterValue reads ChunkPictureCounter_Val
    // through PictureCounterChunkPort, and ChunkLineStatusAll reads ChunkUserIO_Val through
    // UserIOChunkPort. Follow the Value name when tracing a read.
    doc.Add(RemoteFeature(GenApiKind::Integer, "ChunkCounterValue", true, "Expert", "Chunk Counter Value",
                          "Picture Counter of current frame.")
                .RO()
                .Value("ChunkPictureCounter_Val"));
    doc.Add(RemoteFeature(GenApiKind::Integer, "ChunkEncoderValue", true, "Expert", "Chunk Encoder Value",
                          "Encoder Value of current frame.")
                .RO()
                .Value("ChunkEncoder_Val"));
    doc.Add(RemoteFeature(GenApiKind::Integer, "ChunkLineStatusAll", true, "Expert", "Chunk UserIO",
                          "UserIO of current frame.")
                .RO()
                .Value("ChunkUserIO_Val"));

    // Maps the selected component to its id by a table of literals: selector value 0 gives 1,
    // value 1 gives 4, and any other value falls to the default 0.
    doc.Add(AuxNode(GenApiKind::Integer, "ChunkComponentIDValue_ValCalc")
                .Index("ChunkComponentSelector_Val")
                .Indexed(0, "1")
                .Indexed(1, "4")
                .Default("0"));
    // Indexed by the feature ChunkSelector itself, because that node holds its own value. PIndexed
    // points to a node instead of a literal, so writes pass through as well: with EncoderValue
    // selected the index is 1, and setting ChunkEnable writes ChunkEncoderEnabled_Val. The indices
    // 0 to 2 must stay equal to the entry values of ChunkSelector, or the switch would act on
    // another chunk.
    doc.Add(AuxNode(GenApiKind::Integer, "ChunkEnable_ValDisp")
                .Index("ChunkSelector")
                .PIndexed(0, "ChunkPictureCounterEnabled_Val")
                .PIndexed(1, "ChunkEncoderEnabled_Val")
                .PIndexed(2, "ChunkUserIOEnabled_Val")
                .Default("0"));
}

void AddScan3dFeatures(GenApiDocument &doc)
{
    // Unit, coordinate system and output mode are read-only literals with a single entry each, so
    // none of them needs a register.
    doc.Add(RemoteFeature(GenApiKind::Enumeration, "Scan3dDistanceUnit", true, "Expert", "Scan 3d Distance Unit",
                          "Specifies the unit used when delivering (calibrated) distance data.")
                .RO()
                .Entry(RemoteEntry("Millimeter", 0, "Distance values are in millimeter units (default)."))
                .Const("0"));
    doc.Add(RemoteFeature(GenApiKind::Enumeration, "Scan3dCoordinateSystem", true, "Expert",
                          "Scan 3d Coordinate System", "Specifies the Coordinate system to use for the device.")
                .RO()
                .Entry(RemoteEntry("Cartesian", 0, "Cartesian coordinates."))
                .Const("0"));
    // The constant is the entry's value, not its position: CalibratedABC_Grid has the value 1, so
    // the constant must be 1 although it is the first and only entry.
    doc.Add(RemoteFeature(GenApiKind::Enumeration, "Scan3dOutputMode", true, "Expert", "Scan 3d Output Mode",
                          "Controls the Calibration and data organization of the device.")
                .RO()
                .Entry(RemoteEntry("CalibratedABC_Grid", 1, "Calibrated coordinates A, B and C on a grid.",
                                   "Calibrated ABC Grid"))
                .Const("1"));
    GenApiNode selector =
        DomainFeature("Scan3dCoordinateSelector", true, "Expert", "Scan 3d Coordinate Selector",
                      "Selects the individual coordinates in the vectors for 3D information/transformation.");
    // All nine are declared as depending on the selected coordinate. For the invalid-data flag and
    // value the selection makes no difference, since both are constants, but clients still see
    // them grouped under the selector.
    for (const char *selected : {"Scan3dCoordinateScale", "Scan3dCoordinateOffset", "Scan3dInvalidDataFlag",
                                 "Scan3dInvalidDataValue", "Scan3dCoordinateSource", "Scan3dAxisMax", "Scan3dAxisMin",
                                 "Scan3dAxisMaxStart", "Scan3dAxisMinStart"})
        selector.Select(selected);
    doc.Add(selector);
    // A client turns a transmitted value into a world coordinate as value times scale plus offset,
    // both taken for the selected coordinate. With a scale of 0.5 and an offset of 10, a value of
    // 40 becomes 30.
    doc.Add(DomainFeature("Scan3dCoordinateScale", true, "Expert", "Scan 3d Coordinate Scale",
                          "Scale factor when transforming a pixel from relative coordinates to world coordinates.")
                .RW()
                .Streamable());
    doc.Add(DomainFeature("Scan3dCoordinateOffset", true, "Expert", "Scan 3d Coordinate Offset",
                          "Offset when transforming a pixel from relative coordinates to world coordinates.")
                .RW()
                .Streamable());
    doc.Add(DomainFeature("Scan3dCoordinateSource", false, "Expert", "Scan 3d Coordinate Source",
                          "Source of the B (Y) axis")
                .Streamable());
    doc.Add(RemoteFeature(GenApiKind::Boolean, "Scan3dInvalidDataFlag", true, "Expert", "Scan 3d Invalid Data Flag",
                          "Enables the definition of a non-valid flag value in the data stream.")
                .RO()
                .Const("1"));
    // With the flag fixed at 1, a pixel of exactly 0.0 marks a point without valid data. Clients
    // have to test for it before applying scale and offset: with an offset of 10 such a point
    // would otherwise turn into a plausible 10.
    doc.Add(RemoteFeature(GenApiKind::Float, "Scan3dInvalidDataValue", true, "Expert", "Scan 3d Invalid Data Value",
                          "Value which identifies a non-valid pixel if Scan3dInvalidDataFlag is enabled.")
                .RO()
                .Const("0.0"));
    doc.Add(RemoteFeature(GenApiKind::Float, "Scan3dAxisMax", true, "Expert", "Scan 3d Axis Max",
                          "Maximum valid transmitted coordinate value of the selected Axis.")
                .RO()
                .Value("Scan3dAxisMax_Val"));
    // Unlike Scan3dAxisMax, the two start limits carry an availability node. It yields 1 for
    // selector value 0 and 0 for the values 1 and 2, so a client sees both limits as unavailable
    // for the latter two.
    doc.Add(RemoteFeature(GenApiKind::Float, "Scan3dAxisMaxStart", false, "Expert", "Scan 3d Axis Max Start",
                          "Maximum valid transmitted coordinate start value of the selected Axis.")
                .Available("Scan3dAxisMinMaxStart_AvailCal")
                .RO()
                .Value("Scan3dAxisMaxStart_Val"));
    doc.Add(RemoteFeature(GenApiKind::Float, "Scan3dAxisMin", true, "Expert", "Scan 3d Axis Min",
                          "Minimum valid transmitted coordinate value of the selected Axis.")
                .RO()
                .Value("Scan3dAxisMin_Val"));
    doc.Add(RemoteFeature(GenApiKind::Float, "Scan3dAxisMinStart", false, "Expert", "Scan 3d Axis Min Start",
                          "Minimum valid transmitted coordinate start value of the selected Axis.")
                .Available("Scan3dAxisMinMaxStart_AvailCal")
                .RO()
                .Value("Scan3dAxisMinStart_Val"));

    doc.Add(ConditionNode("Scan3dCoordIsB"));
    // The start values exist for coordinate A only.
    doc.Add(AuxNode(GenApiKind::Integer, "Scan3dAxisMinMaxStart_AvailCal")
                .Index("Scan3dCoordinateSelector_Val")
                .Indexed(0, "1")
                .Indexed(1, "0")
                .Indexed(2, "0")
                .Default("1"));
}

// The first formula ignores its variable and yields 1, yet naming DUMMY ties the node to
// ChunkScan3dDummy_Val and through it to Scan3dChunkPort. The last node is a SwissKnife, not an
// IntSwissKnife, because a square root need not be whole; a width of 300 and a height of 400 give
// 500.
void AddUnreferencedNodes(GenApiDocument &doc)
{
    doc.Add(AuxNode(GenApiKind::IntSwissKnife, "ChunkScan3dFeatures_AvailCalc")
                .Variable("DUMMY", "ChunkScan3dDummy_Val")
                .Formula("1"));
    doc.Add(AuxNode(GenApiKind::Integer, "ChunkConfig_LockCalc").Value("GenDCStreamActive_Calc"));
    // The scene diagonal, the value the Scan3d chunk block carries as well.
    doc.Add(AuxNode(GenApiKind::SwissKnife, "Scan3dCoordinateReferenceTranslationZ_ValCalc")
                .Variable("SCENE_W", "Width_Val")
                .Variable("SCENE_H", "Height_Val")
                .Formula("SQRT(SCENE_W*SCENE_W + SCENE_H*SCENE_H)"));
}

// Address 0x0 is relative to the chunk, not to the device's memory, so all three registers can
// share it: the port decides which chunk is read. The registers are declared RW, but the chunk
// value features that show them are RO, so a client can't write through those features.
void AddChunkValueRegisters(GenApiDocument &doc)
{
    // Each reads the first four bytes of the chunk a GenApi chunk adapter attached to its
    // port.
    doc.Add(GenApiNode(GenApiKind::IntReg, "ChunkPictureCounter_Val")
                .Invisible()
                .Address(0x0)
                .Length(4)
                .RW()
                .Port("PictureCounterChunkPort"));
    // Signed, so that a count below zero survives the read: four bytes of 0xFF give -1, where an
    // unsigned register would give 4294967295.
    doc.Add(GenApiNode(GenApiKind::IntReg, "ChunkEncoder_Val")
                .Invisible()
                .Address(0x0)
                .Length(4)
                .RW()
                .Port("EncoderChunkPort")
                .Signed());
    doc.Add(GenApiNode(GenApiKind::IntReg, "ChunkUserIO_Val")
                .Invisible()
                .Address(0x0)
                .Length(4)
                .RW()
                .Port("UserIOChunkPort"));
}

void AddChunkScan3dDummyRegister(GenApiDocument &doc)
{
    // Gives formulas a node to refer to on Scan3dChunkPort; ChunkScan3dFeatures_AvailCalc names it
    // as its variable without using the number read.
    doc.Add(GenApiNode(GenApiKind::IntReg, "ChunkScan3dDummy_Val")
                .Invisible()
                .Address(0x0)
                .Length(4)
                .RO()
                .Port("Scan3dChunkPort"));
}

void AddChunkPorts(GenApiDocument &doc)
{
    // A GenApi chunk adapter attaches a chunk to the port whose chunk id equals the one in the
    // payload. The ids are hexadecimal text; they must differ from each other and match what the
    // device sends, or the registers behind a port get no data or the wrong data. The names must
    // match the Port calls of the chunk registers above.
    const struct {
        const char *name;
        const char *chunkId;
        const char *toolTip;
    } ports[] = {
        {"Scan3dChunkPort", "F000BAAA", "Port for 3D related chunk features."},
        {"PictureCounterChunkPort", "F000BAAB", "Port for Picture Counter Chunk."},
        {"EncoderChunkPort", "F000BAAC", "Port for Picture Counter Chunk."},
        {"UserIOChunkPort", "F000BAAD", "Port for Picture Counter Chunk."},
    };
    for (const auto &p : ports)
        doc.Add(GenApiNode(GenApiKind::Port, p.name).Custom().Tip(p.toolTip).Invisible().ChunkId(p.chunkId));
}

} // namespace PovixTL
} // namespace GenTLCore
