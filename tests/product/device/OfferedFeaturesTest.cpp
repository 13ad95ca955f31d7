// What a consumer is shown and offered is what the sensor does: the served description in an
// independent GenApi engine (aravis) over the remote device on a scripted sensor.
//  - A write under one entry of a selector never changes what a consumer set under another:
//    checked for every pair of entries of every selector and every feature the description
//    declares selected by it (pSelected), from a few starting states.
//  - The trigger's delay and divider, settings of the sensor's line trigger, are shown under
//    LineStart alone: under another trigger they are not offered, and a raw write of them is
//    refused with nothing sent.
//  - TriggerSoftware is offered only where it fires something: not for a LineStart or
//    FrameStart trigger that is off, nor for AcquisitionActive.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "product/device/RemoteDeviceRegisterDomains.h"
#include "product/tl/GenApiDescriptions.h"
#include "tests/genapi/GenApiEngine.h"
#include "tests/genapi/GenApiText.h"
#include "tests/product/device/RemoteDeviceFixture.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;
using namespace GenTLCore::PovixTL::Scripted;
using GenTLCore::Testing::GenApiEngine;
using GenTLCore::Testing::GenApiText;
using GenTLCore::Testing::GenApiTextNode;

namespace {

using Device = RemoteDeviceOnScript;

const GenApiText &Served()
{
    static const GenApiText parsed(GenApiTexts().RemoteDeviceXml);
    return parsed;
}

// The feature's value as text, by the kind of its node; false when the engine reads none
// (a command, a string, a failed read).
bool ReadValue(GenApiEngine &engine, const std::string &feature, const std::string &kind, std::string &value)
{
    std::string error = "no value";
    if (kind == "Enumeration") {
        error = engine.GetEnumeration(feature, value);
    } else if (kind == "Integer") {
        int64_t v = 0;
        error = engine.GetInteger(feature, v);
        value = std::to_string(v);
    } else if (kind == "Float") {
        double v = 0;
        error = engine.GetFloat(feature, v);
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", v);
        value = text;
    } else if (kind == "Boolean") {
        bool v = false;
        error = engine.GetBoolean(feature, v);
        value = v ? "1" : "0";
    }
    return error.empty();
}

// What the feature shows now: its value while the engine offers it to be read (available).
bool ShownValue(GenApiEngine &engine, const std::string &feature, const std::string &kind, std::string &value)
{
    return engine.IsAvailable(feature) && ReadValue(engine, feature, kind, value);
}

// Writes a value the engine offers now that differs from \a avoid (and, where there is a
// choice, from the feature's value now); false when it offers none or refuses the write.
bool WriteOtherValue(GenApiEngine &engine, const std::string &feature, const std::string &kind,
                     const std::string &avoid)
{
    if (!engine.IsAvailable(feature) || engine.IsLocked(feature))
        return false;
    std::string now;
    ReadValue(engine, feature, kind, now);
    if (kind == "Enumeration") {
        std::string chosen;
        for (const std::string &entry : engine.AvailableEntries(feature)) {
            if (entry == avoid)
                continue;
            if (chosen.empty() || chosen == now)
                chosen = entry;
        }
        return !chosen.empty() && engine.SetEnumeration(feature, chosen).empty();
    }
    if (kind == "Boolean")
        return engine.SetBoolean(feature, avoid != "1").empty();
    if (kind == "Integer") {
        int64_t min = 0, max = 0;
        if (!engine.GetIntegerBounds(feature, min, max).empty() || min == max)
            return false;
        return engine.SetInteger(feature, std::to_string(max) != avoid ? max : min).empty();
    }
    if (kind == "Float") {
        double min = 0, max = 0;
        if (!engine.GetFloatBounds(feature, min, max).empty() || min == max)
            return false;
        std::string maxText;
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", max);
        maxText = text;
        return engine.SetFloat(feature, maxText != avoid ? max : min).empty();
    }
    return false;
}

/// A selector of the served description with its entries and the features it selects.
struct Selector
{
    std::string name;
    std::vector<std::string> entries;
    std::vector<std::string> selected;
};

std::vector<Selector> ServedSelectors()
{
    std::vector<Selector> selectors;
    for (const GenApiTextNode &node : Served().Nodes()) {
        const std::vector<std::string> selected = node.Children("pSelected");
        if (selected.empty())
            continue;
        EXPECT_EQ(node.kind, "Enumeration") << node.name << " selects, but only an enumeration's entries are walked";
        Selector s{node.name, {}, selected};
        for (const GenApiTextNode &entry : node.entries)
            s.entries.push_back(entry.name);
        selectors.push_back(s);
    }
    return selectors;
}

struct EntryStep
{
    const char *feature;
    const char *entry;
};

/// A state the pairs are checked from, set by name through the engine.
struct Start
{
    const char *why;
    std::vector<EntryStep> steps;
};

const Start kStarts[] = {
    {"as the sensor opens", {}},
    // Every trigger from a line of its own: the delay and divider of each are offered where
    // the description offers them.
    {"each trigger on a line of its own",
     {{"TriggerSelector", "LineStart"},
      {"TriggerSource", "Line1"},
      {"TriggerSelector", "FrameStart"},
      {"TriggerSource", "Line2"},
      {"TriggerSelector", "AcquisitionActive"},
      {"TriggerSource", "Line3"},
      {"TriggerSelector", "LineStart"}}},
    // Scale and offset of coordinate A are writable in this format.
    {"the profiles' range in Mono16",
     {{"RegionSelector", "Scan3dExtraction0"}, {"ComponentSelector", "Range"}, {"PixelFormat", "Mono16"}}},
    // Lines as outputs: their sources, output functions and values are offered.
    {"every line an output",
     {{"LineSelector", "Line1"},
      {"LineMode", "Output"},
      {"LineSelector", "Line2"},
      {"LineMode", "Output"},
      {"LineSelector", "Line3"},
      {"LineMode", "Output"},
      {"LineSelector", "Line4"},
      {"LineMode", "Output"}}},
};

} // namespace

// For every selector, every feature it selects and every ordered pair of its entries (a, b):
// the value a consumer set under b, as b shows it before a write of another value under a, is
// what b shows after it. A pair is not checked where b has no such value (the feature
// unavailable there, or locked: a value of the device's own, as the profiles' width is the
// image window's) or where a offers no write. From each start, one device takes a selector's
// features one after the other, each from the state the one before left.
TEST(SelectorEntries, AWriteUnderOneEntryNeverChangesWhatAnotherShows)
{
    ASSERT_TRUE(Served().Ok()) << Served().Error();
    const std::vector<Selector> selectors = ServedSelectors();
    ASSERT_GE(selectors.size(), 6u);
    size_t checked = 0;
    for (const Start &start : kStarts) {
        for (const Selector &selector : selectors) {
            Device d;
            GenApiEngine engine(GenApiTexts().RemoteDeviceXml, *d.remote);
            ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
            for (const EntryStep &s : start.steps)
                ASSERT_EQ(engine.SetEnumeration(s.feature, s.entry), "") << s.feature << " " << s.entry;
            for (const std::string &feature : selector.selected) {
                const GenApiTextNode *node = Served().Find(feature);
                ASSERT_NE(node, nullptr) << feature;
                SCOPED_TRACE(std::string(start.why) + ": " + feature + " under " + selector.name);
                for (const std::string &a : selector.entries) {
                    for (const std::string &b : selector.entries) {
                        if (a == b || !engine.SetEnumeration(selector.name, b).empty())
                            continue;
                        std::string before;
                        if (!ShownValue(engine, feature, node->kind, before) || engine.IsLocked(feature) ||
                            !engine.SetEnumeration(selector.name, a).empty() ||
                            !WriteOtherValue(engine, feature, node->kind, before))
                            continue;
                        std::string written;
                        ReadValue(engine, feature, node->kind, written);
                        ASSERT_EQ(engine.SetEnumeration(selector.name, b), "");
                        std::string after;
                        EXPECT_TRUE(ShownValue(engine, feature, node->kind, after)) << "under " << b;
                        EXPECT_EQ(after, before) << feature << " under " << b << " after " << feature << " "
                                                 << written << " under " << a;
                        ++checked;
                    }
                }
            }
        }
    }
    RecordProperty("checkedPairs", int(checked));
    EXPECT_GE(checked, 60u);
}

namespace {

GC_ERROR WriteRaw(Device &d, uint32_t id, double value)
{
    return Device::Reg(id).type == RegTypeFloat32 ? d.WriteFloat(id, float(value)) : d.WriteWord(id, uint32_t(value));
}

// The feature is not offered now: unavailable, the engine's write fails, and a raw write of
// \a value to its register is refused with nothing sent.
void ExpectNotOffered(Device &d, GenApiEngine &engine, const char *feature, double value)
{
    SCOPED_TRACE(feature);
    EXPECT_FALSE(engine.IsAvailable(feature));
    d.sdk.ClearLog();
    const std::string error = FindFeatureDomain(feature)->kind == DomainKind::Float
                                  ? engine.SetFloat(feature, value)
                                  : engine.SetInteger(feature, int64_t(value));
    EXPECT_NE(error, "");
    EXPECT_EQ(WriteRaw(d, FindFeatureDomain(feature)->registerId, value), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(d.sdk.WriteTexts(), std::vector<std::string>{});
}

} // namespace

// The delay and the divider are the sensor's line trigger's (its delay and its encoder step):
// LineStart's. Set there, then offered under no other trigger, they still read what LineStart
// was given, through a caching engine and one without a cache, and the sensor holds it.
TEST(SelectorEntries, TriggerDelayAndDividerAreShownUnderLineStartAlone)
{
    for (bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "cache on" : "cache off");
        Device d;
        GenApiEngine engine(GenApiTexts().RemoteDeviceXml, *d.remote);
        ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
        engine.EnableRegisterCache(cached);
        ASSERT_EQ(engine.SetEnumeration("TriggerSelector", "LineStart"), "");
        ASSERT_EQ(engine.SetEnumeration("TriggerSource", "Line1"), "");
        ASSERT_EQ(engine.SetFloat("TriggerDelay", 100), "") << Device::LastError().text;
        ASSERT_EQ(engine.SetInteger("TriggerDivider", 3), "") << Device::LastError().text;
        EXPECT_EQ(d.sdk.Property("TriggerDelay"), "100");
        EXPECT_EQ(d.sdk.Property("TriggerEncoderStep"), "2");

        const struct
        {
            const char *trigger;
            const char *source;
        } others[] = {{"FrameStart", "Line2"}, {"AcquisitionActive", "Line3"}};
        for (const auto &o : others) {
            SCOPED_TRACE(o.trigger);
            ASSERT_EQ(engine.SetEnumeration("TriggerSelector", o.trigger), "");
            ASSERT_EQ(engine.SetEnumeration("TriggerSource", o.source), "");
            ExpectNotOffered(d, engine, "TriggerDelay", 200);
            ExpectNotOffered(d, engine, "TriggerDivider", 1);
        }

        ASSERT_EQ(engine.SetEnumeration("TriggerSelector", "LineStart"), "");
        GenApiEngine uncached(GenApiTexts().RemoteDeviceXml, *d.remote);
        for (GenApiEngine *e : {&engine, &uncached}) {
            EXPECT_TRUE(e->IsAvailable("TriggerDelay"));
            EXPECT_EQ(e->Float("TriggerDelay"), 100);
            EXPECT_EQ(e->Integer("TriggerDivider"), 3);
        }
        EXPECT_EQ(d.sdk.Property("TriggerDelay"), "100");
        EXPECT_EQ(d.sdk.Property("TriggerEncoderStep"), "2");
        // A software line trigger has neither.
        ASSERT_EQ(engine.SetEnumeration("TriggerSource", "Software"), "");
        ExpectNotOffered(d, engine, "TriggerDelay", 200);
        ExpectNotOffered(d, engine, "TriggerDivider", 1);
    }
}

namespace {

// A trigger on Software and what one software trigger sends while it is on.
struct SoftwareTrigger
{
    const char *selector;
    // LineStart fires only while the acquisition runs; FrameStart's trigger is the start.
    bool acquiring;
    const char *sent;
};

const SoftwareTrigger kSoftwareTriggers[] = {
    {"LineStart", true, "SetTriggerSoftware\r"},
    {"FrameStart", false, "SetAcquisitionStart\r"},
};

} // namespace

// A trigger on Software while its mode is Off fires nothing: LineStart off runs the sensor
// free by its line time (it takes no software trigger then), FrameStart off starts nothing. So
// TriggerSoftware is not offered and its raw write is refused with nothing sent; switched On
// through a caching engine it is offered at once and fires, and Off again it is closed again.
TEST(TriggerSoftwareOffer, OfferedOnlyWhileTheTriggerIsOn)
{
    for (const SoftwareTrigger &t : kSoftwareTriggers) {
        for (bool cached : {true, false}) {
            SCOPED_TRACE(std::string(t.selector) + (cached ? ", cache on" : ", cache off"));
            Device d;
            GenApiEngine engine(GenApiTexts().RemoteDeviceXml, *d.remote);
            ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
            engine.EnableRegisterCache(cached);
            ASSERT_EQ(engine.SetEnumeration("TriggerSelector", t.selector), "");
            ASSERT_EQ(engine.SetEnumeration("TriggerSource", "Software"), "");
            const auto setMode = [&](const char *mode) {
                ASSERT_EQ(engine.SetInteger("TLParamsLocked", 0), "");
                ASSERT_EQ(engine.SetEnumeration("TriggerMode", mode), "");
                if (t.acquiring) {
                    ASSERT_EQ(engine.SetInteger("TLParamsLocked", 1), "");
                    ASSERT_EQ(engine.Execute("AcquisitionStart"), "") << Device::LastError().text;
                }
            };
            const auto expectClosed = [&d, &engine] {
                EXPECT_FALSE(engine.IsAvailable("TriggerSoftware"));
                d.sdk.ClearLog();
                EXPECT_NE(engine.Execute("TriggerSoftware"), "");
                EXPECT_EQ(d.WriteWord(RegTriggerSoftware, 1), GC_ERR_INVALID_PARAMETER);
                EXPECT_EQ(Device::LastError().text.rfind("TriggerSoftware: not available now", 0), 0u)
                    << Device::LastError().text;
                EXPECT_EQ(d.sdk.WriteTexts(), std::vector<std::string>{});
            };

            setMode("Off");
            expectClosed();

            if (t.acquiring) {
                ASSERT_EQ(engine.Execute("AcquisitionStop"), "") << Device::LastError().text;
            }
            setMode("On");
            EXPECT_TRUE(engine.IsAvailable("TriggerSoftware"));
            d.sdk.ClearLog();
            EXPECT_EQ(engine.Execute("TriggerSoftware"), "") << Device::LastError().text;
            EXPECT_EQ(d.sdk.WriteTexts(), std::vector<std::string>{t.sent});

            if (t.acquiring) {
                ASSERT_EQ(engine.Execute("AcquisitionStop"), "") << Device::LastError().text;
            }
            setMode("Off");
            expectClosed();
        }
    }
}
