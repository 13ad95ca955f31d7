// The remote device's description in an independent GenApi engine (aravis) over a register
// map made from the product's register table: every feature reads, every enumeration finds
// an entry for each value its register can hold, each writable feature writes its own
// register, and the description's locks and availabilities work as a consumer sees them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "product/device/RemoteDeviceRegisterTable.h"
#include "product/tl/GenApiDescriptions.h"
#include "tests/genapi/GenApiEngine.h"
#include "tests/product/device/FeatureSteps.h"
#include "tests/product/tl/EnumerationDomains.h"
#include "tests/product/tl/RemoteRegisterDouble.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;
using namespace GenTLCore::Testing;

namespace {

// Searches the table from the front and returns the id of the first register with this node name.
// An unknown name is recorded as a non-fatal failure, so the caller carries on with id 0, the
// value that kSession uses for a write without a register.
uint32_t IdOf(const std::string &nodeName)
{
    for (const RemoteDeviceRegister &r : RemoteDeviceRegisterTable) {
        if (nodeName == r.nodeName)
            return r.descriptor.id;
    }
    ADD_FAILURE() << "no register " << nodeName;
    return 0;
}

// Joins the engine to a register map in memory. Tests set a state by writing to the map directly
// and then look at it through the engine, or write through the engine and then look at the map.
// Each test gets a fresh fixture, so no state passes from one to the next.
class RemoteDeviceInEngine : public ::testing::Test
{
protected:
    // Both port callbacks reach the map through the captured this pointer, so the fixture must
    // stay where it was built. The engine is constructed from the description before the body
    // below fills the registers.
    RemoteDeviceInEngine()
        : engine(
              GenApiTexts().RemoteDeviceXml,
              [this](uint64_t address, void *buffer, size_t size) { return map.Read(address, buffer, size); },
              [this](uint64_t address, const void *buffer, size_t size) { return map.Write(address, buffer, size); })
    {
        // A sensor in its usual state: 2D region selected, Mono8, the trigger source
        // Software, every line free for any use, GenDC on.
        Word(RegWidth) = 640;
        // Together with the ROI maximum of 1024 this gives the offset limit set below: 1024 - 100
        // = 924. In the same way the horizontal limit is 1280 - 640 = 640.
        Word(RegHeight) = 100;
        Word(RegWidthMax) = 1280;
        Word(RegROI1HeightMax) = 1024;
        Word(RegOffsetXMax) = 640;
        Word(RegOffsetYMax) = 924;
        Word(RegSensorWidth) = 1280;
        Word(RegSensorHeight) = 1024;
        // Upper limit of AcquisitionLineRate: ValuesOutsideTheLimitsNeverReachThePort expects 5001
        // to be refused because of this number.
        Word(RegMaxFps) = 5000;
        Word(RegRegionMode) = 1;
        Word(RegAcquisitionMode) = 1;
        Word(RegComponentEnable) = 1;
        // The value that kSession expects for the entry Mono8.
        Word(RegPixelFormat) = 0x01080001;
        Word(RegDecimationHorizontal) = 1;
        // Lets kSession write a horizontal decimation of 2, while 3 is refused as out of range.
        Word(RegDecimationHorizontalMax) = 2;
        Word(RegDecimationVertical) = 1;
        // Software is 7 here; the lines use their own number, as Line2 is written as 2 in kSession
        // and Line3 is read from 3 in the state table.
        Word(RegTriggerSource) = 7;
        Word(RegTriggerDivider) = 1;
        Word(RegSignalEnable) = 1;
        // The starting upper limit for SignalWidthMin as well, since the two signal widths bound
        // each other.
        Word(RegSignalWidthMax) = 63;
        Word(RegChunkScan3dOutputMode) = 1;
        Word(RegScan3dCoordinateSelector) = 1;
        Word(RegScan3dCoordinateSource) = 1;
        Word(RegGenDCStreamingMode) = 1;
        Word(RegLineOutputAvailable) = 1;
        // Sets every id from the first to the last flag, so the availability registers must stay
        // consecutive in the enumeration; an unrelated id placed between them would be set to 1 as
        // well.
        for (uint32_t id = RegLine1TriggerSourceAvailable; id <= RegLine2EncoderSourceAvailable; ++id)
            map.words[id] = 1;
        // Float registers live in a map of their own. A value put into the words under the same id
        // would not be what the float checks of EachFeatureWritesItsOwnRegister look at.
        map.floats[RegAcquisitionLineRate] = 1000.0f;
        map.floats[RegExposureTime] = 100.0f;
        map.floats[RegScan3dCoordinateScale] = 0.1f;
        // The session's scale of 0.5 has to lie between this minimum and the maximum of 1, and its
        // offset of 12.5 between -1000 and 1000.
        map.floats[RegScan3dCoordinateScaleMin] = 0.001f;
        map.floats[RegScan3dCoordinateScaleMax] = 1.0f;
        map.floats[RegScan3dCoordinateOffsetMin] = -1000.0f;
        map.floats[RegScan3dCoordinateOffsetMax] = 1000.0f;
        map.strings[RegDeviceVendorName] = "Tarvik Dru GmbH";
        map.strings[RegDeviceSerialNumber] = "678";
        // The two blocks get different lengths, 32 and 120 bytes, so a block read with the other
        // one's length register would not compare equal.
        SetBlock(RegGenDCFlowMappingTable, RegGenDCFlowMappingTableLength, 32);
        SetBlock(RegGenDCDescriptor, RegGenDCDescriptorLength, 120);
    }

    // Gives direct access to a word register behind the engine's back: nothing goes through the
    // port, so nothing is added to the list of writes. An id not yet present is created with 0,
    // which is how registers not set in the constructor read.
    uint32_t &Word(RemoteDeviceRegisterId id) { return map.words[id]; }

    // Sets the content and its length register in one step, because the description takes the
    // block's size from that register; changing only one of them would leave the two out of step.
    void SetBlock(RemoteDeviceRegisterId block, RemoteDeviceRegisterId length, size_t size)
    {
        std::vector<uint8_t> bytes(size);
        // Gives 1, 8, 15 and so on, wrapping at 256: index 36 gives 253 and index 37 gives 4. The
        // pattern repeats only after 256 bytes, so a read that starts a few bytes off does not
        // match.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        map.blocks[block] = bytes;
        map.words[length] = static_cast<uint32_t>(size);
    }

    // Must stay declared before the engine, whose callbacks use it: the map is then constructed
    // first and destroyed last.
    RemoteRegisterDouble map;
    GenApiEngine engine;
};

} // namespace

// Every readable node reads through the register map, and every port access the engine
// makes is one whole register of the table: a node whose address or length disagreed
// with the map would read a neighbour's bytes or be refused. The chunk values have no
// buffer attached here, so their reads fail in the engine.
TEST_F(RemoteDeviceInEngine, EveryFeatureReadsWholeRegistersOfTheTable)
{
    // Without a loaded description the remaining checks would say nothing about the registers, so
    // the test ends here and shows the engine's own message.
    ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
    // The lower bound on the count keeps the test from passing when the walk over the features
    // finds few or none of them.
    EXPECT_GT(ExpectEveryRemoteFeatureReads(engine), 180u);

    // Indexed by start address only, so an access into the middle of a register is not found and
    // fails below.
    std::map<uint64_t, const RegisterDescriptor *> byAddress;
    for (const RemoteDeviceRegister &r : RemoteDeviceRegisterTable)
        byAddress[r.descriptor.address] = &r.descriptor;
    // An empty access list would let the loop below pass without checking anything.
    ASSERT_FALSE(engine.Accesses().empty());
    for (const GenApiEngine::PortAccess &a : engine.Accesses()) {
        const auto found = byAddress.find(a.address);
        // Has to be fatal, since the iterator is dereferenced on the next line.
        ASSERT_NE(found, byAddress.end()) << "access at " << a.address << " is not a register's start";
        const RegisterDescriptor &d = *found->second;
        // A register of variable size may be read shorter than its table length, but never longer.
        // For all others the size must match exactly: a 2-byte read of a 4-byte register fails
        // even though its address is right.
        if (d.variableSize != 0)
            EXPECT_LE(a.size, d.length) << d.id;
        else
            EXPECT_EQ(a.size, d.length) << d.id;
        EXPECT_EQ(a.result, GC_ERR_SUCCESS) << d.id;
    }
}

// A register value without an entry makes every read of the enumeration fail; the
// GenDCStreamingMode register reads 0 once GenDC is switched off through the register.
TEST_F(RemoteDeviceInEngine, EveryEnumerationReadsEveryValueOfItsRegister)
{
    for (const EnumerationDomain &domain : RemoteDeviceEnumerationDomains()) {
        SCOPED_TRACE(domain.enumeration);
        const uint32_t id = IdOf(domain.registerNode);
        // Put back after the loop, because other features can depend on this register; the next
        // enumeration then starts from the fixture's usual state again.
        const uint32_t kept = map.words[id];
        for (int64_t value : domain.values) {
            // The value is set in the register itself and not through the engine, so values of
            // features that are read-only or locked at the moment can be tried as well.
            map.words[id] = static_cast<uint32_t>(value);
            // Starts at -1 so that a read which fails without setting the output does not pass for
            // the value 0.
            int64_t read = -1;
            EXPECT_EQ(engine.GetEnumerationValue(domain.enumeration, read), "") << value;
            EXPECT_EQ(read, value);
            std::string entry;
            // Only asks that the value has an entry; the entry's name is not compared, as the
            // domain lists values and no names.
            EXPECT_EQ(engine.GetEnumeration(domain.enumeration, entry), "") << value;
        }
        map.words[id] = kept;
    }
    // One register drives both features, so a single 0 has to turn the mode and the status to Off
    // together.
    Word(RegGenDCStreamingMode) = 0;
    EXPECT_EQ(engine.Enumeration("GenDCStreamingMode"), "Off");
    EXPECT_EQ(engine.Enumeration("GenDCStreamingStatus"), "Off");
}

namespace {

// Selects the engine call for a row of kSession and with it how the row's text is parsed.
enum class Op { Integer, Float, Boolean, Enumeration, String, Command };

// One write of the session and its expected effect. The register value is a double so that one
// field serves float and word registers; a double holds every 32-bit word exactly, including pixel
// formats such as 0x023000B9.
struct FeatureWrite {
    const char *feature;
    Op op;
    const char *value;       ///< as text; numbers are parsed
    uint32_t registerId;     ///< 0: the write reaches no register (TLParamsLocked)
    double registerValue;    ///< what the register then holds (strings: ignored)
};

// In order: a consumer's session, each write allowed by the state the earlier ones made
// (locks and availabilities of the description).
const FeatureWrite kSession[] = {
    {"Width", Op::Integer, "800", RegWidth, 800},
    {"Height", Op::Integer, "200", RegHeight, 200},
    {"OffsetX", Op::Integer, "16", RegOffsetX, 16},
    {"OffsetY", Op::Integer, "8", RegOffsetY, 8},
    {"DecimationHorizontal", Op::Integer, "2", RegDecimationHorizontal, 2},
    {"DecimationVertical", Op::Integer, "2", RegDecimationVertical, 2},
    {"RegionMode", Op::Enumeration, "Off", RegRegionMode, 0},
    {"PixelFormat", Op::Enumeration, "Mono8", RegPixelFormat, 0x01080001},
    {"AcquisitionLineRate", Op::Float, "2000", RegAcquisitionLineRate, 2000},
    {"ExposureTime", Op::Float, "250", RegExposureTime, 250},
    {"TriggerSelector", Op::Enumeration, "FrameStart", RegTriggerSelector, 1},
    {"TriggerMode", Op::Enumeration, "On", RegTriggerMode, 1},
    {"TriggerSoftware", Op::Command, "", RegTriggerSoftware, 1},
    {"TriggerSource", Op::Enumeration, "Line2", RegTriggerSource, 2},
    // Delay and divider are the LineStart trigger's.
    {"TriggerSelector", Op::Enumeration, "LineStart", RegTriggerSelector, 0},
    {"TriggerDelay", Op::Float, "100", RegTriggerDelay, 100},
    {"TriggerDivider", Op::Integer, "10", RegTriggerDivider, 10},
    {"LineSelector", Op::Enumeration, "Line3", RegLineSelector, 2},
    {"LineMode", Op::Enumeration, "Output", RegLineMode, 1},
    {"LineSource", Op::Enumeration, "UserOutput", RegLineSource, 0},
    {"UserOutputValue", Op::Boolean, "1", RegUserOutputValue, 1},
    {"OutputFunction", Op::Enumeration, "NPN", RegOutputFunction, 2},
    {"LineSource", Op::Enumeration, "Timer1Active", RegLineSource, 1},
    {"LineMode", Op::Enumeration, "Input", RegLineMode, 0},
    {"LineInverter", Op::Boolean, "1", RegLineInverter, 1},
    {"InputLoad", Op::Boolean, "1", RegInputLoad, 1},
    {"TimerDuration", Op::Float, "500", RegTimerDuration, 500},
    {"TimerDelay", Op::Float, "20", RegTimerDelay, 20},
    {"EncoderSourceA", Op::Enumeration, "Line1", RegEncoderSourceA, 1},
    {"EncoderSourceB", Op::Enumeration, "Line2", RegEncoderSourceB, 1},
    {"EncoderOutputMode", Op::Enumeration, "Motion", RegEncoderOutputMode, 2},
    {"EncoderResetSource", Op::Enumeration, "Line4", RegEncoderResetSource, 4},
    {"EncoderResetActivation", Op::Enumeration, "FallingEdge", RegEncoderResetActivation, 2},
    {"EncoderReset", Op::Command, "", RegEncoderReset, 1},
    {"EncoderSelector", Op::Enumeration, "Encoder2", RegEncoderSelector, 1},
    {"SignalEnable", Op::Enumeration, "FirstAndSecond", RegSignalEnable, 3},
    {"SignalSelection", Op::Enumeration, "Bottom", RegSignalSelection, 3},
    {"SignalWidthMax", Op::Integer, "40", RegSignalWidthMax, 40},
    {"SignalWidthMin", Op::Integer, "5", RegSignalWidthMin, 5},
    {"SignalStrengthMin", Op::Integer, "700", RegSignalStrengthMin, 700},
    {"ChunkModeActive", Op::Boolean, "1", RegChunkModeActive, 1},
    {"ChunkComponentSelector", Op::Enumeration, "Range", RegChunkComponentSelector, 1},
    {"Scan3dCoordinateSelector", Op::Enumeration, "CoordinateC", RegScan3dCoordinateSelector, 2},
    {"Scan3dCoordinateScale", Op::Float, "0.5", RegScan3dCoordinateScale, 0.5},
    {"Scan3dCoordinateOffset", Op::Float, "12.5", RegScan3dCoordinateOffset, 12.5},
    {"Scan3dCoordinateSelector", Op::Enumeration, "CoordinateB", RegScan3dCoordinateSelector, 1},
    {"Scan3dCoordinateSource", Op::Enumeration, "Encoder", RegScan3dCoordinateSource, 0},
    {"DeviceUserID", Op::String, "line 7", RegDeviceUserID, 0},
    {"AsciiCommand", Op::String, "SetLaserPower=50\r", RegAsciiCommand, 0},
    {"DeviceReset", Op::Command, "", RegDeviceReset, 1},
    {"DeviceFeaturePersistenceStart", Op::Command, "", RegDeviceFeaturePersistenceStart, 1},
    {"DeviceFeaturePersistenceEnd", Op::Command, "", RegDeviceFeaturePersistenceEnd, 1},
    {"DeviceRegistersStreamingStart", Op::Command, "", RegDeviceRegistersStreamingStart, 1},
    {"DeviceRegistersStreamingEnd", Op::Command, "", RegDeviceRegistersStreamingEnd, 1},
    {"RegionSelector", Op::Enumeration, "Scan3dExtraction0", RegRegionSelector, 1},
    {"Height", Op::Integer, "5000", RegHeight, 5000},
    {"ComponentSelector", Op::Enumeration, "Range", RegComponentSelector, 1},
    {"ComponentEnable", Op::Boolean, "0", RegComponentEnable, 0},
    {"PixelFormat", Op::Enumeration, "Coord3D_ABC16", RegPixelFormat, 0x023000B9},
    {"TLParamsLocked", Op::Integer, "1", 0, 0},
    {"AcquisitionStart", Op::Command, "", RegAcquisitionStart, 1},
    {"AcquisitionStop", Op::Command, "", RegAcquisitionStop, 1},
};

} // namespace

// Each feature write lands in its own register with the value the consumer gave, through
// the register map's checks: a feature bound to the wrong register, or a write the
// description refuses in the state it is in, fails here.
TEST_F(RemoteDeviceInEngine, EachFeatureWritesItsOwnRegister)
{
    // The whole list runs on one engine and one map with no reset in between, so a row can rely on
    // earlier ones. TriggerDelay, for example, is accepted because the rows before it chose Line2
    // as source and LineStart as selector; with the fixture's Software source it would be
    // unavailable. Moving or removing a row can therefore make a later one fail.
    for (const FeatureWrite &w : kSession) {
        SCOPED_TRACE(std::string(w.feature) + " = " + w.value);
        // Leaves only this row's writes in the list, which the comparison further down depends on.
        map.writes.clear();
        std::string error;
        switch (w.op) {
        case Op::Integer: error = engine.SetInteger(w.feature, std::stoll(w.value)); break;
        case Op::Float: error = engine.SetFloat(w.feature, std::stod(w.value)); break;
        // Only the exact text 1 means true; any other text in a row writes false.
        case Op::Boolean: error = engine.SetBoolean(w.feature, std::string(w.value) == "1"); break;
        case Op::Enumeration: error = engine.SetEnumeration(w.feature, w.value); break;
        case Op::String: error = engine.SetString(w.feature, w.value); break;
        case Op::Command: error = engine.Execute(w.feature); break;
        }
        // The engine reports success as an empty text. The check is fatal because the rows that
        // follow build on the state this write should have made.
        ASSERT_EQ(error, "");
        // TLParamsLocked is kept by the engine's description and not by the device, so the port
        // must stay untouched, and there is no descriptor to look up for id 0.
        if (w.registerId == 0) {
            EXPECT_TRUE(map.writes.empty());
            continue;
        }
        // Compares the complete list, so the write must reach the right register, exactly once,
        // and no other. For Width the list has to be RegWidth alone; a second write to an offset
        // register would fail as well.
        ASSERT_EQ(map.writes, std::vector<uint32_t>{w.registerId});
        // The result is dereferenced at once, so each non-zero id in kSession must belong to a
        // register of the table.
        const RegisterDescriptor &d = FindRemoteDeviceRegister(w.registerId)->descriptor;
        // The register's type decides which of the map's three stores holds the result. Floats are
        // compared in single precision, the width of the register. Strings are compared up to
        // their first null character, so padding behind the text does not count.
        if (d.type == RegTypeFloat32)
            EXPECT_FLOAT_EQ(map.floats[w.registerId], static_cast<float>(w.registerValue));
        else if (d.type == RegTypeString)
            EXPECT_EQ(map.strings[w.registerId].c_str(), std::string(w.value));
        else
            EXPECT_EQ(map.words[w.registerId], static_cast<uint32_t>(w.registerValue));
    }
}

namespace {

// The limits the engine reports for a feature in the state being tested, which can change with the
// selectors: Height runs from 32 to 1024 in the 2D region but from 1 to 10000 in the profile
// region.
struct IntegerBounds {
    const char *feature;
    int64_t min;
    int64_t max;
};

/// One state of the registers (and of TLParamsLocked) and what a consumer then sees.
struct DescriptionState {
    // Shown as the trace of each failure, so it should tell the state apart from the others.
    const char *why;
    // Only the registers that differ from the fixture's defaults. They are written to the word
    // store, so a float or string register cannot be set this way.
    std::vector<std::pair<RemoteDeviceRegisterId, uint32_t>> registers;
    // Not a register but a value in the description, so it is set through the engine for each
    // state.
    int64_t tlParamsLocked;
    // A feature can be present and still locked, so the two pairs are checked separately. An empty
    // list checks nothing: a feature missing from all four is simply not covered by that state.
    std::vector<const char *> available, unavailable, locked, unlocked;
    // The full list in the engine's order; a missing, additional or reordered entry fails.
    std::vector<std::pair<const char *, std::vector<std::string>>> entries;  ///< available entries
    std::vector<std::pair<const char *, const char *>> enumerations;         ///< current entry
    // Suits calculated nodes too, such as TLParamsNotLocked, which must be 0 while the lock is 1.
    std::vector<std::pair<const char *, int64_t>> integers;
    std::vector<IntegerBounds> bounds;
};

// The table of states, built on the first call and shared afterwards. The fields are given by
// position, so an empty pair of braces keeps the place of a list that is not used; dropping one
// would move the later lists into the wrong fields.
const std::vector<DescriptionState> &DescriptionStates()
{
    static const std::vector<DescriptionState> states = {
        {"2D region: its ROI is free, its one component is fixed to Mono8",
         {{RegRegionSelector, 0}},
         0,
         {},
         {},
         {"ComponentEnable"},
         {"Width", "OffsetX", "OffsetY", "Height"},
         {{"ComponentSelector", {"Intensity"}}, {"PixelFormat", {"Mono8"}}},
         {},
         {{"ComponentIDValue", 1}},
         {{"Height", 32, 1024}, {"Width", 32, 1280}}},
        {"profile region, intensity: Mono10 only, the width follows the profile",
         {{RegRegionSelector, 1}, {RegComponentSelector, 0}},
         0,
         {},
         {},
         {"Width", "OffsetX", "OffsetY"},
         {"ComponentEnable", "Height"},
         {{"ComponentSelector", {"Intensity", "Range"}}, {"PixelFormat", {"Mono10"}}},
         {},
         {{"ComponentIDValue", 1}},
         {{"Height", 1, 10000}}},
        {"profile region, range: the three range formats",
         {{RegRegionSelector, 1}, {RegComponentSelector, 1}},
         0,
         {},
         {},
         {},
         {"ComponentEnable"},
         {{"PixelFormat", {"Coord3D_ABC32f", "Coord3D_ABC16", "Mono16"}}},
         {},
         {{"ComponentIDValue", 4}},
         {}},
        {"stream parameters locked: layout and device commands locked, AcquisitionStart free",
         {},
         1,
         {},
         {},
         {"Height", "Width", "PixelFormat", "RegionMode", "DeviceReset", "DeviceFeaturePersistenceStart",
          "DeviceFeaturePersistenceEnd", "DeviceRegistersStreamingStart", "DeviceRegistersStreamingEnd",
          "ChunkModeActive", "TriggerMode"},
         {"AcquisitionStart", "AcquisitionStop"},
         {},
         {},
         {{"TLParamsNotLocked", 0}},
         {}},
        {"stream parameters not locked: AcquisitionStart waits for the lock",
         {},
         0,
         {},
         {},
         {"AcquisitionStart"},
         {"AcquisitionStop", "DeviceReset", "ChunkModeActive"},
         {},
         {},
         {},
         {}},
        {"AcquisitionActive trigger: line sources only, on the high level, no software trigger",
         {{RegTriggerSelector, 2}},
         0,
         {},
         {"TriggerSoftware", "TriggerDelay", "TriggerDivider"},
         {},
         {},
         {{"TriggerSource", {"Line1", "Line2", "Line3", "Line4"}}, {"TriggerActivation", {"LevelHigh"}}},
         {{"TriggerActivation", "LevelHigh"}},
         {},
         {}},
        {"LineStart trigger from Software, on: every source, the software trigger, no delay or divider",
         {{RegTriggerSelector, 0}, {RegTriggerSource, 7}, {RegTriggerMode, 1}},
         0,
         {"TriggerSoftware"},
         {"TriggerDelay", "TriggerDivider"},
         {},
         {},
         {{"TriggerSource", {"Line1", "Line2", "Line3", "Line4", "Encoder1", "Encoder2", "Software"}},
          {"TriggerActivation", {"RisingEdge"}}},
         {{"TriggerActivation", "RisingEdge"}},
         {},
         {}},
        {"FrameStart trigger from a line: software but no encoder, no delay or divider (the line trigger's)",
         {{RegTriggerSelector, 1}, {RegTriggerSource, 3}},
         0,
         {},
         {"TriggerSoftware", "TriggerDelay", "TriggerDivider"},
         {},
         {},
         {{"TriggerSource", {"Line1", "Line2", "Line3", "Line4", "Software"}}},
         {{"TriggerSource", "Line3"}},
         {},
         {}},
        {"LineStart trigger from a line: delay and divider, no software trigger",
         {{RegTriggerSelector, 0}, {RegTriggerSource, 2}},
         0,
         {"TriggerDelay", "TriggerDivider"},
         {"TriggerSoftware"},
         {},
         {},
         {},
         {},
         {},
         {}},
        {"LineStart trigger on Software while it is off: no software trigger, the sensor runs free",
         {{RegTriggerSelector, 0}, {RegTriggerSource, 7}, {RegTriggerMode, 0}},
         0,
         {},
         {"TriggerSoftware", "TriggerDelay", "TriggerDivider"},
         {},
         {},
         {},
         {},
         {},
         {}},
        {"FrameStart trigger on Software while it is off: no software trigger, it would start nothing",
         {{RegTriggerSelector, 1}, {RegTriggerSource, 7}, {RegTriggerMode, 0}},
         0,
         {},
         {"TriggerSoftware", "TriggerDelay", "TriggerDivider"},
         {},
         {},
         {},
         {},
         {},
         {}},
        {"FrameStart trigger on Software while it is on: the software trigger",
         {{RegTriggerSelector, 1}, {RegTriggerSource, 7}, {RegTriggerMode, 1}},
         0,
         {"TriggerSoftware"},
         {"TriggerDelay", "TriggerDivider"},
         {},
         {},
         {},
         {},
         {},
         {}},
        {"line 1 in use elsewhere: offered neither as trigger, reset nor encoder source, nor in Encoder1",
         {{RegLine1TriggerSourceAvailable, 0}, {RegLine1ResetSourceAvailable, 0}, {RegLine1EncoderSourceAvailable, 0}},
         0,
         {},
         {},
         {},
         {},
         {{"TriggerSource", {"Line2", "Line3", "Line4", "Encoder2", "Software"}},
          {"EncoderResetSource", {"Off", "Line2", "Line3", "Line4"}},
          {"EncoderSourceA", {"Off"}}},
         {},
         {},
         {}},
        {"input line: inverter and load, no output settings",
         {{RegLineMode, 0}},
         0,
         {"LineInverter", "InputLoad"},
         {"LineSource", "OutputFunction", "UserOutputValue"},
         {},
         {},
         {},
         {},
         {},
         {}},
        {"output line driven by the user value",
         {{RegLineMode, 1}, {RegLineSource, 0}},
         0,
         {"LineSource", "OutputFunction", "UserOutputValue"},
         {"LineInverter", "InputLoad"},
         {},
         {},
         {},
         {},
         {},
         {}},
        {"output line driven by the timer: no user value",
         {{RegLineMode, 1}, {RegLineSource, 1}},
         0,
         {"LineSource", "OutputFunction"},
         {"UserOutputValue"},
         {},
         {},
         {},
         {},
         {},
         {}},
        {"no line can be an output",
         {{RegLineOutputAvailable, 0}},
         0,
         {},
         {},
         {},
         {},
         {{"LineMode", {"Input"}}},
         {},
         {},
         {}},
        {"TTL encoder: no source lines",
         {{RegEncoderSelector, 1}},
         0,
         {},
         {"EncoderSourceA", "EncoderSourceB"},
         {},
         {},
         {},
         {},
         {},
         {}},
        {"HTL encoder: its source lines",
         {{RegEncoderSelector, 0}},
         0,
         {"EncoderSourceA", "EncoderSourceB"},
         {},
         {},
         {},
         {{"EncoderSourceB", {"Off", "Line2"}}},
         {},
         {},
         {}},
        {"GenDC on: both blocks readable",
         {{RegGenDCStreamingMode, 1}},
         0,
         {"GenDCFlowMappingTable", "GenDCDescriptor"},
         {},
         {},
         {},
         {},
         {{"GenDCStreamingMode", "On"}, {"GenDCStreamingStatus", "On"}},
         {{"GenDCModeOn_Calc", 1}},
         {}},
        {"GenDC off: no blocks",
         {{RegGenDCStreamingMode, 0}},
         0,
         {},
         {"GenDCFlowMappingTable", "GenDCDescriptor"},
         {},
         {},
         {},
         {{"GenDCStreamingMode", "Off"}, {"GenDCStreamingStatus", "Off"}},
         {{"GenDCModeOn_Calc", 0}},
         {}},
        {"coordinate A: start values, no coordinate source",
         {{RegScan3dCoordinateSelector, 0}},
         0,
         {"Scan3dAxisMinStart", "Scan3dAxisMaxStart"},
         {"Scan3dCoordinateSource"},
         {},
         {},
         {},
         {},
         {},
         {}},
        {"coordinate B: its source, no start values",
         {{RegScan3dCoordinateSelector, 1}},
         0,
         {"Scan3dCoordinateSource"},
         {"Scan3dAxisMinStart", "Scan3dAxisMaxStart"},
         {},
         {},
         {},
         {},
         {},
         {}},
        {"scale and offset fixed by the range format",
         {{RegScan3dScaleOffsetLock, 1}},
         0,
         {},
         {},
         {"Scan3dCoordinateScale", "Scan3dCoordinateOffset"},
         {},
         {},
         {},
         {},
         {}},
        {"trigger mode fixed while FrameStart or AcquisitionActive runs",
         {{RegTriggerModeLock, 1}},
         0,
         {},
         {},
         {"TriggerMode"},
         {},
         {},
         {},
         {},
         {}},
        {"signal width limits bound each other",
         {{RegSignalWidthMin, 7}, {RegSignalWidthMax, 30}},
         0,
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         {{"SignalWidthMin", 0, 30}, {"SignalWidthMax", 7, 63}, {"SignalStrengthMin", 0, 1023}}},
    };
    return states;
}

} // namespace

// The locks, availabilities, offered entries and limits of the description in each state
// a consumer meets.
TEST_F(RemoteDeviceInEngine, LocksAvailabilitiesAndLimitsFollowTheState)
{
    // A copy of the words as the constructor left them. Words are enough, because a state can
    // change no other kind of register.
    const std::map<uint32_t, uint32_t> defaults = map.words;
    for (const DescriptionState &s : DescriptionStates()) {
        SCOPED_TRACE(s.why);
        // Undoes the previous state completely, so the states do not depend on their order and a
        // new one can be put anywhere in the table.
        map.words = defaults;
        // Laid over the defaults. In the last state 7 and 30 replace the width limits, so
        // SignalWidthMin must report 0 to 30 and SignalWidthMax 7 to 63.
        for (const auto &r : s.registers)
            map.words[r.first] = r.second;
        // Set for every state, also to 0, because restoring the words does not reset it: a lock
        // left over from the state before would keep Width and PixelFormat locked.
        ASSERT_EQ(engine.SetInteger("TLParamsLocked", s.tlParamsLocked), "");
        for (const char *feature : s.available)
            EXPECT_TRUE(engine.IsAvailable(feature)) << feature;
        for (const char *feature : s.unavailable)
            EXPECT_FALSE(engine.IsAvailable(feature)) << feature;
        // The lock works in both directions: with TLParamsLocked at 1 features like Width must be
        // locked and AcquisitionStart free, while at 0 AcquisitionStart is the locked one.
        for (const char *feature : s.locked)
            EXPECT_TRUE(engine.IsLocked(feature)) << feature;
        for (const char *feature : s.unlocked)
            EXPECT_FALSE(engine.IsLocked(feature)) << feature;
        // Compares what is on offer now, not every entry the description defines: in the 2D region
        // PixelFormat must come down to Mono8 alone.
        for (const auto &e : s.entries)
            EXPECT_EQ(engine.AvailableEntries(e.first), e.second) << e.first;
        for (const auto &e : s.enumerations)
            EXPECT_EQ(engine.Enumeration(e.first), e.second) << e.first;
        for (const auto &i : s.integers)
            EXPECT_EQ(engine.Integer(i.first), i.second) << i.first;
        for (const IntegerBounds &b : s.bounds) {
            // Neither starting value occurs as a limit in the table, so a call that leaves them
            // unset cannot pass, not even where the expected minimum is 0.
            int64_t min = -1, max = -1;
            EXPECT_EQ(engine.GetIntegerBounds(b.feature, min, max), "") << b.feature;
            EXPECT_EQ(min, b.min) << b.feature;
            EXPECT_EQ(max, b.max) << b.feature;
        }
    }
}

// The description's limits keep out-of-range values away from the port: nothing is
// written, and the register keeps its value.
TEST_F(RemoteDeviceInEngine, ValuesOutsideTheLimitsNeverReachThePort)
{
    // The value is a double for both kinds of feature, and the flag picks the engine's float or
    // integer call.
    struct Refused {
        const char *feature;
        bool isFloat;
        double value;
    };
    // Most values lie just past a limit: Height 31 is one below its minimum of 32, Width 1281 one
    // above 1280, and SignalStrengthMin 1024 one above 1023. They hold for the fixture's usual
    // state with the 2D region selected; in the profile region, where Height starts at 1, the
    // value 31 would be within the limits.
    const Refused refused[] = {
        {"ExposureTime", true, 5},           {"ExposureTime", true, 100001},  {"AcquisitionLineRate", true, 0.5},
        {"AcquisitionLineRate", true, 5001}, {"Width", false, 16},            {"Width", false, 1281},
        {"Height", false, 31},               {"DecimationVertical", false, 3}, {"TriggerDivider", false, 0},
        {"SignalStrengthMin", false, 1024},  {"TimerDuration", true, -1},      {"DecimationHorizontal", false, 3},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(std::string(r.feature) + " = " + std::to_string(r.value));
        map.writes.clear();
        // The integer rows hold whole numbers, so the cast loses nothing; a fraction in such a row
        // would be cut off before the engine saw it.
        const std::string error =
            r.isFloat ? engine.SetFloat(r.feature, r.value) : engine.SetInteger(r.feature, static_cast<int64_t>(r.value));
        // Any message will do, since the wording belongs to the engine. That nothing was written
        // is checked separately, because an error alone would not show that the port was left
        // alone.
        EXPECT_NE(error, "");
        EXPECT_TRUE(map.writes.empty());
    }
    double min = 0, max = 0;
    // Ties the refusals above to their source: 0.5 lies below the minimum of 1, and 5001 above the
    // 5000 that the fixture put into RegMaxFps.
    ASSERT_EQ(engine.GetFloatBounds("AcquisitionLineRate", min, max), "");
    EXPECT_DOUBLE_EQ(min, 1.0);
    EXPECT_DOUBLE_EQ(max, 5000.0) << "the maximum follows MaxFps_Val";
}

// ChunkEnable reads and writes the enable register of the chunk ChunkSelector names; the
// selection itself lives in the description.
TEST_F(RemoteDeviceInEngine, ChunkEnableFollowsTheChunkSelector)
{
    // Pairs each selector entry with the register that ChunkEnable must use while that entry is
    // selected.
    const struct {
        const char *chunk;
        RemoteDeviceRegisterId enable;
    } chunks[] = {
        {"CounterValue", RegChunkPictureCounterEnabled},
        {"EncoderValue", RegChunkEncoderEnabled},
        {"LineStatusAll", RegChunkUserIOEnabled},
    };
    for (const auto &c : chunks) {
        SCOPED_TRACE(c.chunk);
        // Done before the list of writes is cleared, so that list can hold only what ChunkEnable
        // causes.
        ASSERT_EQ(engine.SetEnumeration("ChunkSelector", c.chunk), "");
        map.writes.clear();
        ASSERT_EQ(engine.SetBoolean("ChunkEnable", true), "");
        // The complete list is compared, so switching on one chunk must not write the enable
        // register of another.
        EXPECT_EQ(map.writes, std::vector<uint32_t>{c.enable});
        EXPECT_EQ(Word(c.enable), 1u);
        // Cleared in the map and not through the engine: ChunkEnable must then read false, which
        // shows that it follows the selected register and not the value it was last given. It also
        // leaves the register at 0 for the sum after the loop.
        Word(c.enable) = 0;
        EXPECT_FALSE(engine.Boolean("ChunkEnable"));
    }
    // The values are unsigned, and each register was set back to 0 in its own turn, so a sum other
    // than 0 means that a later turn changed an earlier chunk's register.
    EXPECT_EQ(Word(RegChunkPictureCounterEnabled) + Word(RegChunkEncoderEnabled) + Word(RegChunkUserIOEnabled), 0u);
}

// The two GenDC blocks are as long as their length registers say, read from the raw
// registers of the table.
TEST_F(RemoteDeviceInEngine, GenDCBlocksFollowTheirLengthRegisters)
{
    std::vector<uint8_t> bytes;
    // Works because the fixture has GenDC switched on; with RegGenDCStreamingMode at 0 the state
    // table expects both blocks to be unavailable.
    ASSERT_EQ(engine.GetRegister("GenDCFlowMappingTable", bytes), "");
    // Comparing the vectors checks the length as well as the content, here 32 bytes and for the
    // descriptor below 120.
    EXPECT_EQ(bytes, map.blocks[RegGenDCFlowMappingTable]);
    ASSERT_EQ(engine.GetRegister("GenDCDescriptor", bytes), "");
    EXPECT_EQ(bytes, map.blocks[RegGenDCDescriptor]);

    // Grows the descriptor from 120 to 4096 bytes after it has been read once. The next read must
    // take the new length from the register; a size remembered from the first read would return
    // 120 bytes and fail.
    SetBlock(RegGenDCDescriptor, RegGenDCDescriptorLength, 4096);
    ASSERT_EQ(engine.GetRegister("GenDCDescriptor", bytes), "");
    EXPECT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(bytes, map.blocks[RegGenDCDescriptor]);
}
