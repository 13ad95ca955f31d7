// Writes through an independent GenApi engine (aravis) over the remote device on a scripted
// sensor that keeps its region on its own granularity, with the engine's register cache on
// and off. A write the engine is offered reads back what the device holds: through the
// caching engine, through an engine without a cache, and in the sensor's settings alike. A
// write of what the device does not do is not offered, and its raw port write is refused
// with nothing sent. After every step the region lies on the sensor and no limit of the
// region's features reads a minimum above its maximum.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "product/device/RemoteDeviceRegisterDomains.h"
#include "product/tl/GenApiDescriptions.h"
#include "tests/genapi/GenApiEngine.h"
#include "tests/product/device/RemoteDeviceFixture.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;
using namespace GenTLCore::PovixTL::Scripted;
using GenTLCore::Testing::GenApiEngine;

namespace {

using Device = RemoteDeviceOnScript;

enum class Kind { Integer, Float, Enumeration };

/// A feature's value as the engine reads it, and the sensor's setting that holds it.
struct Reading
{
    const char *feature;
    Kind kind;
    const char *value;
    const char *setting;       ///< null: the value is the device's own, no setting of the sensor
    const char *settingValue;
};

/// A write through the engine. Offered: the engine takes it, and then every feature of
/// \a shows reads its value through both engines, with the sensor's setting. Not offered: the
/// engine refuses it, and the raw write of \a raw to the feature's register is refused with
/// nothing sent.
struct Write
{
    const char *feature;
    Kind kind;
    const char *value;
    bool offered;
    std::vector<Reading> shows;
    double raw = 0;
};

struct Row
{
    const char *why;
    std::vector<Write> writes;
};

Write Offered(const char *feature, Kind kind, const char *value, std::vector<Reading> shows)
{
    return Write{feature, kind, value, true, std::move(shows)};
}

Write NotOffered(const char *feature, Kind kind, const char *value, double raw)
{
    return Write{feature, kind, value, false, {}, raw};
}

Reading Enum(const char *feature, const char *value, const char *setting = nullptr, const char *settingValue = nullptr)
{
    return Reading{feature, Kind::Enumeration, value, setting, settingValue};
}

Reading Int(const char *feature, const char *value, const char *setting)
{
    return Reading{feature, Kind::Integer, value, setting, value};
}

const Row kRows[] = {
    {"AcquisitionMode: continuous only",
     {NotOffered("AcquisitionMode", Kind::Enumeration, "SingleFrame", 0),
      Offered("AcquisitionMode", Kind::Enumeration, "Continuous", {Enum("AcquisitionMode", "Continuous")})}},
    {"AcquisitionLineRate: the profiles' rate, not the 2D image's",
     {Offered("RegionMode", Kind::Enumeration, "On", {Enum("RegionMode", "On", "CameraMode", "1")}),
      NotOffered("AcquisitionLineRate", Kind::Float, "100", 100),
      Offered("RegionSelector", Kind::Enumeration, "Scan3dExtraction0", {Enum("RegionMode", "Off")}),
      NotOffered("AcquisitionLineRate", Kind::Float, "100", 100),
      Offered("RegionMode", Kind::Enumeration, "On", {Enum("RegionMode", "On", "CameraMode", "0")}),
      Offered("AcquisitionLineRate", Kind::Float, "100",
              {{"AcquisitionLineRate", Kind::Float, "100", "AcquisitionLineTime", "10000"}})}},
    {"EncoderResetActivation: the edge of the reset line",
     {NotOffered("EncoderResetActivation", Kind::Enumeration, "RisingEdge", 1),
      Offered("EncoderResetSource", Kind::Enumeration, "Line1",
              {Enum("EncoderResetSource", "Line1", "EA1FunctionResetCounter", "1")}),
      Offered("EncoderResetActivation", Kind::Enumeration, "RisingEdge",
              {Enum("EncoderResetActivation", "RisingEdge", "EA1ResetCounterSignaledge", "1")}),
      Offered("EncoderResetSource", Kind::Enumeration, "Off",
              {Enum("EncoderResetSource", "Off", "EA1FunctionResetCounter", "0")}),
      NotOffered("EncoderResetActivation", Kind::Enumeration, "FallingEdge", 2)}},
    {"DecimationVertical 1, 2, 1 of a minimum height at the sensor's edge, then of a height written at 2",
     {Offered("Height", Kind::Integer, "32", {Int("Height", "32", "ROI1HeightZ")}),
      Offered("OffsetY", Kind::Integer, "992", {Int("OffsetY", "992", "ROI1OffsetZ")}),
      Offered("DecimationVertical", Kind::Integer, "2",
              {Int("Height", "32", "ROI1HeightZ"), Int("OffsetY", "480", "ROI1OffsetZ")}),
      Offered("DecimationVertical", Kind::Integer, "1",
              {Int("Height", "32", "ROI1HeightZ"), Int("OffsetY", "992", "ROI1OffsetZ")}),
      Offered("OffsetY", Kind::Integer, "100", {Int("OffsetY", "100", "ROI1OffsetZ")}),
      Offered("DecimationVertical", Kind::Integer, "2",
              {Int("Height", "32", "ROI1HeightZ"), Int("OffsetY", "50", "ROI1OffsetZ")}),
      Offered("Height", Kind::Integer, "300", {Int("Height", "300", "ROI1HeightZ")}),
      Offered("DecimationVertical", Kind::Integer, "1",
              {Int("Height", "600", "ROI1HeightZ"), Int("OffsetY", "100", "ROI1OffsetZ")})}},
    {"DecimationHorizontal 1, 2, 1 of a minimum width at the sensor's edge",
     {Offered("Width", Kind::Integer, "32", {Int("Width", "32", "ROI1WidthX")}),
      Offered("OffsetX", Kind::Integer, "2016", {Int("OffsetX", "2016", "ROI1OffsetX")}),
      Offered("DecimationHorizontal", Kind::Integer, "2",
              {Int("Width", "32", "ROI1WidthX"), Int("OffsetX", "992", "ROI1OffsetX")}),
      Offered("DecimationHorizontal", Kind::Integer, "1",
              {Int("Width", "32", "ROI1WidthX"), Int("OffsetX", "2016", "ROI1OffsetX")})}},
    {"Values the sensor rounds: the X window to its grid, times and rates to whole microseconds",
     {Offered("Width", Kind::Integer, "45", {{"Width", Kind::Integer, "32", "ROI1WidthX", "32"}}),
      Offered("OffsetX", Kind::Integer, "45", {{"OffsetX", Kind::Integer, "32", "ROI1OffsetX", "32"}}),
      Offered("ExposureTime", Kind::Float, "10.5", {{"ExposureTime", Kind::Float, "10", "ExposureTime", "10"}}),
      Offered("AcquisitionLineRate", Kind::Float, "2.5",
              {{"AcquisitionLineRate", Kind::Float, "2", "AcquisitionLineTime", "500000"}}),
      Offered("TimerDuration", Kind::Float, "100.5", {{"TimerDuration", Kind::Float, "100", "SyncOut", "100"}})}},
};

std::string Text(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The feature's value as text ("" with a failure recorded when the read fails).
std::string Read(GenApiEngine &engine, const char *feature, Kind kind)
{
    std::string error, value;
    switch (kind) {
    case Kind::Integer: {
        int64_t v = 0;
        error = engine.GetInteger(feature, v);
        value = std::to_string(v);
        break;
    }
    case Kind::Float: {
        double v = 0;
        error = engine.GetFloat(feature, v);
        value = Text(v);
        break;
    }
    case Kind::Enumeration: error = engine.GetEnumeration(feature, value); break;
    }
    EXPECT_EQ(error, "") << feature;
    return error.empty() ? value : "";
}

std::string Set(GenApiEngine &engine, const Write &w)
{
    switch (w.kind) {
    case Kind::Integer: return engine.SetInteger(w.feature, std::stoll(w.value));
    case Kind::Float: return engine.SetFloat(w.feature, std::stod(w.value));
    case Kind::Enumeration: return engine.SetEnumeration(w.feature, w.value);
    }
    return "unknown kind";
}

// The engine offers the write now: the feature is available and not locked, and the value is
// one of its available entries or within its limits.
bool Offers(GenApiEngine &engine, const Write &w)
{
    if (!engine.IsAvailable(w.feature) || engine.IsLocked(w.feature))
        return false;
    switch (w.kind) {
    case Kind::Enumeration:
        for (const std::string &e : engine.AvailableEntries(w.feature))
            if (e == w.value)
                return true;
        return false;
    case Kind::Integer: {
        int64_t min = 0, max = 0;
        const int64_t v = std::stoll(w.value);
        return engine.GetIntegerBounds(w.feature, min, max).empty() && min <= v && v <= max;
    }
    case Kind::Float: {
        double min = 0, max = 0;
        const double v = std::stod(w.value);
        return engine.GetFloatBounds(w.feature, min, max).empty() && min <= v && v <= max;
    }
    }
    return false;
}

uint64_t Setting(Device &d, const char *name) { return std::stoull(d.sdk.Property(name)); }

// Region0 lies on the sensor in both directions, and each limit of the region's features
// that the engine shows has its minimum at most its maximum.
void ExpectRegionOnTheSensor(Device &d, GenApiEngine &engine)
{
    const uint64_t columns = Setting(d, "PixelXMax") / (Setting(d, "ROI1StepX") + 1);
    const uint64_t rows = Setting(d, "PixelZMax") / (Setting(d, "ROI1StepZ") + 1);
    EXPECT_LE(Setting(d, "ROI1WidthX") + Setting(d, "ROI1OffsetX"), columns);
    EXPECT_LE(Setting(d, "ROI1HeightZ") + Setting(d, "ROI1OffsetZ"), rows);
    for (const char *feature : {"Width", "Height", "OffsetX", "OffsetY"}) {
        int64_t min = 0, max = 0;
        EXPECT_EQ(engine.GetIntegerBounds(feature, min, max), "") << feature;
        EXPECT_LE(min, max) << feature;
    }
}

} // namespace

// Each row's writes in order, with the cache on and off. An offered write is taken, and each
// value it shows reads the same through the caching engine and one without a cache, and so
// does the sensor's setting; a write that is not offered changes nothing and sends nothing.
TEST(RemoteDeviceWriteReadBack, AWriteTheEngineIsOfferedReadsBackWhatTheDeviceHolds)
{
    for (const Row &row : kRows) {
        for (bool cached : {true, false}) {
            SCOPED_TRACE(std::string(row.why) + (cached ? ", cache on" : ", cache off"));
            Device d;
            // The sensor's granularity of the X window.
            d.sdk.SetWriteRule("ROI1WidthX", RoundDownTo(16, 16));
            d.sdk.SetWriteRule("ROI1OffsetX", RoundDownTo(32));
            GenApiEngine engine(GenApiTexts().RemoteDeviceXml, *d.remote);
            ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
            engine.EnableRegisterCache(cached);
            GenApiEngine uncached(GenApiTexts().RemoteDeviceXml, *d.remote);
            for (const Write &w : row.writes) {
                SCOPED_TRACE(std::string(w.feature) + " " + w.value);
                if (w.offered) {
                    EXPECT_TRUE(Offers(engine, w));
                    ASSERT_EQ(Set(engine, w), "") << Device::LastError().text;
                    for (const Reading &s : w.shows) {
                        EXPECT_EQ(Read(engine, s.feature, s.kind), s.value) << s.feature << " in the engine";
                        EXPECT_EQ(Read(uncached, s.feature, s.kind), s.value) << s.feature << " read again";
                        if (s.setting != nullptr) {
                            EXPECT_EQ(d.sdk.Property(s.setting), s.settingValue) << "the sensor's " << s.setting;
                        }
                    }
                } else {
                    EXPECT_FALSE(Offers(engine, w));
                    EXPECT_FALSE(Offers(uncached, w));
                    d.sdk.ClearLog();
                    EXPECT_NE(Set(engine, w), "");
                    const RegisterDomain *domain = FindFeatureDomain(w.feature);
                    ASSERT_NE(domain, nullptr);
                    const uint32_t id = domain->registerId;
                    const GC_ERROR raw = Device::Reg(id).type == RegTypeFloat32 ? d.WriteFloat(id, float(w.raw))
                                                                              : d.WriteWord(id, uint32_t(w.raw));
                    EXPECT_NE(raw, GC_ERR_SUCCESS);
                    EXPECT_EQ(d.sdk.WriteTexts(), std::vector<std::string>{});
                }
                ExpectRegionOnTheSensor(d, engine);
                ExpectRegionOnTheSensor(d, uncached);
            }
        }
    }
}
