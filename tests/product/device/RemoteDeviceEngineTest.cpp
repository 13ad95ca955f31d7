// The remote device description in an independent GenApi engine (aravis) over the real
// remote device port on a scripted sensor: features by name read the sensor's values and
// their writes send the sensor's commands, through the description's nodes, the register
// map and the handlers.

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "product/device/PayloadLayout.h"
#include "product/device/RemoteDeviceRegisterDomains.h"
#include "product/tl/GenApiDescriptions.h"
#include "stream/ChunkTrailers.h"
#include "tests/genapi/GenApiEngine.h"
#include "tests/product/device/FeatureSteps.h"
#include "tests/product/device/RemoteDeviceFixture.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;
using namespace GenTLCore::PovixTL::Scripted;
using GenTLCore::Testing::GenApiEngine;

namespace {

using Texts = std::vector<std::string>;

class RemoteDeviceEngine : public ::testing::Test
{
protected:
    RemoteDeviceOnScript d;
    GenApiEngine engine{GenApiTexts().RemoteDeviceXml, *d.remote};
};

using Op = GenTLCore::Testing::FeatureOp;

// A feature written by name: the commands the sensor receives, then the feature read back
// by name, which asks the device again (readBack null: the value written).
struct FeatureStep
{
    const char *feature;
    Op op;
    const char *value;
    Texts writes;
    const char *readBack;
};

// In order, one consumer's session; each step relies on the state the earlier ones left.
const FeatureStep kSession[] = {
    {"Width", Op::Integer, "1024", {"SetROI1WidthX=1024\r"}, nullptr},
    {"Height", Op::Integer, "512", {"SetROI1HeightZ=512\r"}, nullptr},
    {"RegionSelector", Op::Enumeration, "Scan3dExtraction0", {}, nullptr},
    {"Height", Op::Integer, "100", {"SetAmountProfilesY=100\r"}, nullptr},
    {"ComponentSelector", Op::Enumeration, "Range", {}, nullptr},
    {"PixelFormat", Op::Enumeration, "Mono16", {}, nullptr},
    {"ComponentSelector", Op::Enumeration, "Intensity", {}, nullptr},
    {"PixelFormat", Op::Enumeration, "Mono10", {}, nullptr},
    {"RegionSelector", Op::Enumeration, "Region0", {}, nullptr},
    {"PixelFormat", Op::Enumeration, "Mono8", {}, nullptr},
    {"RegionSelector", Op::Enumeration, "Scan3dExtraction0", {}, nullptr},
    {"ComponentSelector", Op::Enumeration, "Range", {}, nullptr},
    {"AcquisitionLineRate", Op::Float, "500", {"SetAcquisitionLineTime=2000\r"}, nullptr},
    {"ExposureTime", Op::Float, "250", {"SetExposureTime=250\r", "SetCameraRegistersUpdateForce\r"}, nullptr},
    {"TriggerSelector", Op::Enumeration, "LineStart", {}, nullptr},
    {"TriggerMode", Op::Enumeration, "On", {"SetTriggerSource=3\r"}, nullptr},
    {"TriggerSource", Op::Enumeration, "Line2",
     {"SetTriggerSource=1\r", "SetEA2FunctionLaserOff=0\r", "SetEA2FunctionProfileEnable=0\r",
      "SetEA2FunctionResetCounter=0\r", "SetEA2Function=1\r"},
     nullptr},
    {"LineSelector", Op::Enumeration, "Line3", {}, nullptr},
    {"LineMode", Op::Enumeration, "Output", {"SetEA3Function=4\r"}, nullptr},
    {"Scan3dCoordinateSelector", Op::Enumeration, "CoordinateB", {}, nullptr},
    {"Scan3dCoordinateScale", Op::Float, "0.5", {}, nullptr},
    {"Scan3dCoordinateOffset", Op::Float, "12.5", {}, nullptr},
    {"ChunkModeActive", Op::Boolean, "0", {}, nullptr},
    {"DeviceUserID", Op::String, "line 7", {"SetUserString=line 7\r"}, nullptr},
};

} // namespace

TEST_F(RemoteDeviceEngine, FeaturesByNameSendTheSensorsCommandsAndReadItsValuesBack)
{
    ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
    for (const FeatureStep &s : kSession) {
        SCOPED_TRACE(std::string(s.feature) + " = " + s.value);
        d.sdk.ClearLog();
        ASSERT_EQ(SetFeatureStep(engine, s), "");
        EXPECT_EQ(d.sdk.WriteTexts(), s.writes);
        ExpectFeatureStepReadBack(engine, s);
    }
    // What the session left in the store, where the frames are laid out from.
    const ScanConfig &c = *d.config;
    EXPECT_EQ(c.regions[0].width, 1024u);
    EXPECT_EQ(c.regions[0].height, 512u);
    EXPECT_EQ(c.GetProfileCount(), 100u);
    EXPECT_EQ(c.GetRangeFormat(), uint32_t(PixelFormatMono16));
    EXPECT_EQ(c.GetIntensityFormat(), uint32_t(PixelFormatMono10));
    EXPECT_FLOAT_EQ(c.lineTime, 2000.0f);
    EXPECT_TRUE(c.triggers[TriggerLineStart].mode);
    EXPECT_EQ(c.triggers[TriggerLineStart].source, 2);
    EXPECT_EQ(c.lines[2].mode, 1);
    EXPECT_FLOAT_EQ(c.scan3d[2][1].scale, 0.5f);
    EXPECT_FLOAT_EQ(c.scan3d[2][1].offset, 12.5f);
    EXPECT_FALSE(c.chunkModeActive);

    // GenDCStreamingMode is read-only in the description: the register is switched raw.
    EXPECT_EQ(engine.Enumeration("GenDCStreamingMode"), "On");
    ASSERT_EQ(d.WriteWord(RegGenDCStreamingMode, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(engine.Enumeration("GenDCStreamingMode"), "Off");
    EXPECT_EQ(engine.Enumeration("GenDCStreamingStatus"), "Off");
}

// Values the sensor holds, read by feature name: the handler's conversion and the node's
// type both apply.
TEST_F(RemoteDeviceEngine, SensorValuesReadByName)
{
    ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
    d.sdk.SetProperty("ROI1WidthX", "640");
    d.sdk.SetProperty("AcquisitionLineTime", "300");
    d.sdk.SetProperty("MaxFps", "5000");
    d.sdk.SetProperty("ExposureTime", "75");
    d.sdk.SetProperty("TriggerSource", "2");
    d.sdk.SetProperty("EA1Function", "5");
    d.sdk.SetProperty("EA2Function", "5");
    d.sdk.SetProperty("EA4Function", "2");
    d.sdk.SetProperty("UserString", "belt  2");
    ProfileState state;
    state.encoder = uint32_t(-1234);
    d.config->SetLastProfile(state);

    EXPECT_EQ(engine.Integer("Width"), 640);
    EXPECT_FLOAT_EQ(float(engine.Float("AcquisitionLineRate")), 3333.0f);
    EXPECT_FLOAT_EQ(float(engine.Float("ExposureTime")), 75.0f);
    // The encoder sources refresh the line functions that tell Encoder1 from Encoder2.
    EXPECT_EQ(engine.Enumeration("EncoderSourceA"), "Line1");
    EXPECT_EQ(engine.Enumeration("TriggerMode"), "On");
    EXPECT_EQ(engine.Enumeration("TriggerSource"), "Encoder1");
    ASSERT_EQ(engine.SetEnumeration("LineSelector", "Line4"), "");
    EXPECT_EQ(engine.Enumeration("LineMode"), "Output");
    EXPECT_EQ(engine.Enumeration("LineSource"), "Timer1Active");
    EXPECT_EQ(engine.String("DeviceUserID"), "belt 2");
    EXPECT_EQ(engine.Integer("EncoderValue"), -1234);
}

// The engine keeps the description's limits itself; the device refuses the same values
// when they come as raw port writes (see the register tests). Here: nothing the engine
// refused reached the sensor.
TEST_F(RemoteDeviceEngine, TheEnginesLimitsAndTheDevicesAgree)
{
    ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
    int64_t min = 0, max = 0;
    ASSERT_EQ(engine.GetIntegerBounds("Width", min, max), "");
    EXPECT_EQ(min, 32);
    EXPECT_EQ(max, 2048);
    EXPECT_NE(engine.SetInteger("Width", 2049), "");
    EXPECT_NE(engine.SetFloat("ExposureTime", 5), "");
    EXPECT_NE(engine.SetInteger("TriggerDivider", 0), "");
    EXPECT_TRUE(d.sdk.WriteTexts().empty());
    EXPECT_EQ(d.WriteWord(RegWidth, 2049), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(d.WriteFloat(RegExposureTime, 5), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(d.WriteWord(RegTriggerDivider, 0), GC_ERR_INVALID_PARAMETER);
}

namespace {

// A raw write to a fresh device with \a region selected: its result, and whether it left
// the sensor without a command and the store as it was.
struct RawWrite
{
    GC_ERROR result;
    bool untouched;
};

std::string LastErrorText() { return RemoteDeviceOnScript::LastError().text; }

// \a region selected, and the LineStart trigger from line 1, for which the description
// offers TriggerDelay and TriggerDivider (not for the Software trigger).
void SelectState(RemoteDeviceOnScript &device, uint32_t region)
{
    EXPECT_EQ(device.WriteWord(RegRegionSelector, region), GC_ERR_SUCCESS);
    EXPECT_EQ(device.WriteWord(RegTriggerSource, TriggerSourceLine1), GC_ERR_SUCCESS);
}

RawWrite WriteRaw(const RegisterDomain &d, uint32_t region, double value)
{
    RemoteDeviceOnScript device;
    SelectState(device, region);
    const std::vector<double> store = StoreFingerprint(*device.config);
    device.sdk.ClearLog();
    const GC_ERROR result = d.kind == DomainKind::Float ? device.WriteFloat(d.registerId, float(value))
                                                        : device.WriteWord(d.registerId, uint32_t(value));
    return {result, device.sdk.WriteTexts().empty() && StoreFingerprint(*device.config) == store};
}

} // namespace

// Every bounded number of the register domains, in both regions (Height's limits follow the
// region): the bounds the engine takes from the served description over the device's own
// registers are taken as raw port writes, and the values just beyond them are refused with
// nothing moved. A feature the engine finds locked or unavailable in that state takes not
// even its bounds.
TEST(RemoteDeviceEngineBounds, RawWritesTakeTheEnginesBoundsAndRefuseWhatLiesJustBeyond)
{
    size_t numbers = 0;
    size_t closed = 0;
    for (const RegisterDomain &d : RemoteDeviceRegisterDomains()) {
        if (d.kind != DomainKind::Integer && d.kind != DomainKind::Float)
            continue;
        ++numbers;
        const char *feature = d.features.front().name;
        for (uint32_t region : {0u, 1u}) {
            SCOPED_TRACE(std::string(feature) + " in region " + std::to_string(region));
            double min = 0, max = 0;
            bool offered = true;
            {
                RemoteDeviceOnScript device;
                SelectState(device, region);
                GenApiEngine engine(GenApiTexts().RemoteDeviceXml, *device.remote);
                ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
                offered = engine.IsAvailable(feature) && !engine.IsLocked(feature);
                if (d.kind == DomainKind::Integer) {
                    int64_t lo = 0, hi = 0;
                    ASSERT_EQ(engine.GetIntegerBounds(feature, lo, hi), "");
                    min = double(lo);
                    max = double(hi);
                } else {
                    ASSERT_EQ(engine.GetFloatBounds(feature, min, max), "");
                }
            }
            ASSERT_LE(min, max);
            if (!offered) {
                ++closed;
                for (double v : {min, max}) {
                    const RawWrite w = WriteRaw(d, region, v);
                    EXPECT_EQ(w.result, GC_ERR_INVALID_PARAMETER) << v;
                    EXPECT_EQ(LastErrorText().rfind(feature, 0), 0u) << LastErrorText();
                    EXPECT_TRUE(w.untouched) << v;
                }
                continue;
            }
            for (double v : {min, max})
                EXPECT_EQ(WriteRaw(d, region, v).result, GC_ERR_SUCCESS) << v << ": " << LastErrorText();
            std::vector<double> beyond;
            if (d.kind == DomainKind::Integer) {
                if (min > 0)
                    beyond.push_back(min - 1);
                if (max < 4294967295.0)
                    beyond.push_back(max + 1);
            } else {
                beyond = {std::nextafter(float(min), -INFINITY), std::nextafter(float(max), INFINITY)};
            }
            for (double v : beyond) {
                const RawWrite w = WriteRaw(d, region, v);
                EXPECT_EQ(w.result, GC_ERR_INVALID_PARAMETER) << v;
                EXPECT_TRUE(w.untouched) << v;
            }
        }
    }
    EXPECT_EQ(numbers, 17u);
    EXPECT_EQ(closed, 3u) << "Width, OffsetX and OffsetY, locked in the profile region";
}

// Every feature the description offers reads through the real handlers; only the chunk
// values (no buffer attached here) fail.
TEST_F(RemoteDeviceEngine, EveryFeatureReadsThroughTheDevice)
{
    ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
    EXPECT_GT(ExpectEveryRemoteFeatureReads(engine), 180u);
    EXPECT_TRUE(d.sdk.WriteTexts().empty()) << "reading wrote to the sensor: " << d.sdk.WriteTexts()[0];
}

namespace {

// One frame of 4 x 2 profiles acquired through the device and filled by the acquisition's
// own fill into \a payload, laid out as the chunk switches of the device stand.
uint64_t AcquireAndFill(RemoteDeviceOnScript &d, GenApiEngine &engine, std::vector<uint8_t> &payload)
{
    d.config->regions[1].width = 4;
    d.config->regions[1].height = 2;
    EXPECT_EQ(engine.SetInteger("TLParamsLocked", 1), "");
    EXPECT_EQ(engine.Execute("AcquisitionStart"), "");
    d.control->SetStreamActive(true);
    for (int32_t counter : {76, 77}) {
        ScriptedProfile p;
        for (int k = 0; k < 4; ++k) {
            p.x.push_back(-9.0 + k);
            p.z.push_back(150.0);
            p.intensity.push_back(k + 1);
        }
        p.pictureCounter = counter;
        p.encoder = uint32_t(-5);
        p.userIO = 9;
        d.sdk.QueueProfile(p);
    }
    payload.assign(size_t(ComputePayloadSize(*d.config)), 0);
    std::lock_guard<std::mutex> lock(d.control->GetFrameMutex());
    AcquiredFrame frame;
    if (!d.control->AcquireFrame(frame)) {
        ADD_FAILURE() << "no frame";
        return 0;
    }
    FillSizes sizes;
    return FillPayload(sizes, payload.data(), payload.size(), frame);
}

} // namespace

// A filled buffer with chunk mode on, attached to the engine's chunk parser, gives the chunk
// values by feature name: the frame's last picture counter, its encoder count as a signed
// number, its user IO; the Scan3d block is there for the features that need it.
TEST_F(RemoteDeviceEngine, ChunkValuesOfAFilledBufferByName)
{
    ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
    ASSERT_EQ(d.WriteWord(RegGenDCStreamingMode, 0), GC_ERR_SUCCESS);  // read-only in the description
    ASSERT_TRUE(engine.Boolean("ChunkModeActive"));
    std::vector<uint8_t> payload;
    const uint64_t filled = AcquireAndFill(d, engine, payload);
    ASSERT_GT(filled, 0u);

    // The chain the parser walks is the framework's chunk layout, tiling the filled bytes.
    std::vector<SINGLE_CHUNK_DATA> chunks;
    ASSERT_EQ(WalkChunkListU3V(BufferSegment{payload.data(), payload.size()}, size_t(filled), size_t(filled), chunks),
              GC_ERR_SUCCESS);
    std::set<uint64_t> ids;
    for (const SINGLE_CHUNK_DATA &c : chunks)
        ids.insert(c.ChunkID);
    EXPECT_EQ(ids, (std::set<uint64_t>{0xDEADBEEF, 0xF000BAAA, 0xF000BAAB, 0xF000BAAC, 0xF000BAAD}));

    ASSERT_EQ(engine.AttachChunkData(payload.data(), size_t(filled)), "");
    EXPECT_EQ(engine.Integer("ChunkCounterValue"), 77);
    EXPECT_EQ(engine.Integer("ChunkEncoderValue"), -5);
    EXPECT_EQ(engine.Integer("ChunkLineStatusAll"), 9);
    EXPECT_EQ(engine.Integer("ChunkScan3dFeatures_AvailCalc"), 1);
    // The chunk's Scan3d coordinate values are the device's, per selected coordinate.
    ASSERT_EQ(engine.SetEnumeration("ChunkScan3dCoordinateSelector", "CoordinateC"), "");
    EXPECT_FLOAT_EQ(float(engine.Float("ChunkScan3dCoordinateScale")), d.config->scan3d[0][2].scale);
    EXPECT_FLOAT_EQ(float(engine.Float("ChunkScan3dCoordinateOffset")), d.config->scan3d[0][2].offset);
    engine.DetachChunkData();
}

// A chunk switched off is missing from the buffer and its feature reads nothing; the
// others still read.
TEST_F(RemoteDeviceEngine, ADisabledChunkIsMissingFromTheBuffer)
{
    ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
    ASSERT_EQ(d.WriteWord(RegGenDCStreamingMode, 0), GC_ERR_SUCCESS);
    ASSERT_EQ(engine.SetEnumeration("ChunkSelector", "EncoderValue"), "");
    ASSERT_EQ(engine.SetBoolean("ChunkEnable", false), "");
    EXPECT_FALSE(d.config->IsChunkEncoderEnabled());
    std::vector<uint8_t> payload;
    const uint64_t filled = AcquireAndFill(d, engine, payload);
    ASSERT_GT(filled, 0u);
    ASSERT_EQ(engine.AttachChunkData(payload.data(), size_t(filled)), "");
    int64_t value = 0;
    EXPECT_NE(engine.GetInteger("ChunkEncoderValue", value), "");
    EXPECT_EQ(engine.Integer("ChunkCounterValue"), 77);
    EXPECT_EQ(engine.Integer("ChunkLineStatusAll"), 9);
}
