// A seeded random walk over the trigger, line, encoder, acquisition and region features and
// their selectors, as a consumer's GenApi drives them: the served description in an
// independent GenApi engine (aravis) over the real remote device on a scripted sensor. Each
// step picks a feature and one of its values, asks the engine whether it offers the value
// now, and writes it: through the engine when offered (sometimes with the sensor refusing one
// of the write's commands), raw through the port when not. After every step:
//  - a value the engine offered is not refused by the write's check (-1009);
//  - a value it closed is refused with -1009, and such a write sends nothing and changes
//    neither the store nor the sensor;
//  - after a command the sensor refused, every setting of the sensor that the write did not
//    mean to change is as it was (what it meant: the same write on a twin of the device
//    that the sensor refuses nothing);
//  - the store says what a fresh open of the sensor reads;
//  - no line holds two roles or one it cannot hold, and no role the sensor gives to one line
//    is held by two (kLineRoles, read from the sensor's settings);
//  - an offered write the device took reads back what was written, through the engine (from
//    its cache when that is on) and from the device; or, where the sensor kept a value of its
//    own granularity (a width, an offset) or took a time in whole microseconds, both read
//    what the device holds.
//
// Each seed is walked in twelve variants: from a sensor whose lines are plain inputs, whose
// lines have no function yet (as the simulated sensor starts), or that kept a wiring of its
// lines from an earlier session (drawn from the seed, SavedWiring: the open alone reads it),
// each with the engine's register cache on and off, with and without refused commands. CI
// walks a fixed set of seeds (fewer from a saved wiring, and fewer under the sanitizers).
// Other seeds, outside CI:
//
//     POVIX_WALK_SEEDS=5000:1000 product_remote_device_walk_test --gtest_filter='Seeds/*'
//
// walks seeds 5000 to 5999 in every variant (POVIX_WALK_STEPS=n: n steps each, default
// 2000; split the range over several processes to use more cores, and narrow the variants
// with the filter, e.g. '*/UnsetLinesCacheOnRefusals*' or '*/SavedWiring*'). Each failing
// seed is reported with the command that replays it and the steps up to its failure shrunk to
// a shortest sequence that still fails, printed as a row (with the seed's wiring) to paste
// into kStepRows, the table of sequences every run checks.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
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

// The features of the walk; their values and kinds come from the domain table.
const char *const kFeatures[] = {
    "TriggerSelector",  "TriggerMode",          "TriggerSource",        "TriggerSoftware",
    "TriggerDelay",     "TriggerDivider",       "LineSelector",         "LineMode",
    "LineInverter",     "LineSource",           "UserOutputValue",      "OutputFunction",
    "InputLoad",        "EncoderSelector",      "EncoderSourceA",       "EncoderSourceB",
    "EncoderResetSource", "EncoderResetActivation", "EncoderOutputMode", "AcquisitionMode",
    "RegionSelector",   "RegionMode",           "Width",                "Height",
    "OffsetX",          "OffsetY",              "DecimationHorizontal", "DecimationVertical",
    "AcquisitionLineRate",
};


// One value of a feature: the number the register takes and, for an entry, its name. A number
// may be chosen by its place within the limits the engine gives when it is written (place 0
// the minimum, 1 the maximum, 2 a third of the way, 3 a little above that).
struct Choice
{
    const char *feature;
    const RegisterDomain *domain;
    double number;
    std::string entry;
    int place = -1;  ///< -1: number as it is

    std::string Text() const
    {
        std::ostringstream text;
        text << feature << " " << (entry.empty() ? std::to_string(number) : entry);
        return text.str();
    }
};

Choice Pick(std::mt19937 &rng)
{
    Choice c{};
    c.feature = kFeatures[rng() % std::size(kFeatures)];
    c.domain = FindFeatureDomain(c.feature);
    const RegisterDomain &d = *c.domain;
    switch (d.kind) {
    case DomainKind::Enumeration: {
        const DomainEntry &e = d.entries[rng() % d.entries.size()];
        c.number = double(e.value);
        c.entry = e.name;
        break;
    }
    case DomainKind::Boolean: c.number = double(rng() % 2); break;
    case DomainKind::Integer:
    case DomainKind::Float: c.place = int(rng() % 4); break;
    case DomainKind::Command: c.number = 1; break;
    }
    return c;
}

// The number at the choice's place within the limits the engine gives now (a closed feature's
// limits too); the description's fixed limits when the engine gives none.
void PlaceNumber(GenApiEngine &engine, Choice &c)
{
    if (c.place < 0)
        return;
    double low = c.domain->min.bound.value, high = c.domain->max.bound.value;
    if (c.domain->kind == DomainKind::Integer) {
        int64_t min = 0, max = 0;
        if (engine.GetIntegerBounds(c.feature, min, max).empty()) {
            low = double(min);
            high = double(max);
        }
    } else {
        double min = 0, max = 0;
        if (engine.GetFloatBounds(c.feature, min, max).empty()) {
            low = min;
            high = max;
        }
    }
    const double third = std::floor(low + (high - low) / 3);
    const double places[] = {low, high, third, std::min(high, third + 7)};
    c.number = places[c.place];
}

bool IsFloat(const Choice &c) { return Device::Reg(c.domain->registerId).type == RegTypeFloat32; }

GC_ERROR WriteRaw(Device &d, const Choice &c)
{
    return IsFloat(c) ? d.WriteFloat(c.domain->registerId, float(c.number))
                      : d.WriteWord(c.domain->registerId, uint32_t(c.number));
}

// The engine lets a consumer write the value now: the feature available and not locked, the
// value's entry available, a number within the limits the engine gives it now.
bool Offered(GenApiEngine &engine, const Choice &c)
{
    if (!engine.IsAvailable(c.feature) || engine.IsLocked(c.feature))
        return false;
    switch (c.domain->kind) {
    case DomainKind::Enumeration:
        for (const std::string &available : engine.AvailableEntries(c.feature))
            if (available == c.entry)
                return true;
        return false;
    case DomainKind::Integer: {
        int64_t min = 0, max = 0;
        return engine.GetIntegerBounds(c.feature, min, max).empty() && c.number >= double(min) &&
               c.number <= double(max);
    }
    case DomainKind::Float: {
        double min = 0, max = 0;
        return engine.GetFloatBounds(c.feature, min, max).empty() && c.number >= min && c.number <= max;
    }
    default: return true;
    }
}

// The value written through the engine; the answer of the port to its write, or 1 when the
// engine made no write.
int32_t WriteThroughEngine(GenApiEngine &engine, const Choice &c)
{
    engine.ClearAccesses();
    switch (c.domain->kind) {
    case DomainKind::Enumeration: (void)engine.SetEnumeration(c.feature, c.entry); break;
    case DomainKind::Boolean: (void)engine.SetBoolean(c.feature, c.number != 0); break;
    case DomainKind::Integer: (void)engine.SetInteger(c.feature, int64_t(c.number)); break;
    case DomainKind::Float: (void)engine.SetFloat(c.feature, c.number); break;
    case DomainKind::Command: (void)engine.Execute(c.feature); break;
    }
    int32_t result = 1;
    for (const GenApiEngine::PortAccess &a : engine.Accesses())
        if (a.write)
            result = a.result;
    return result;
}

// The store's records the walk's writes read and change: triggers, lines, encoder reset and
// the three selectors.
void CopyRecords(const ScanConfig &from, ScanConfig &to)
{
    std::copy(std::begin(from.triggers), std::end(from.triggers), to.triggers);
    std::copy(std::begin(from.lines), std::end(from.lines), to.lines);
    std::copy(std::begin(from.lineFunctions), std::end(from.lineFunctions), to.lineFunctions);
    to.encoderResetLine = from.encoderResetLine;
    to.encoderResetActivation = from.encoderResetActivation;
    to.SetRegionSelector(from.GetRegionSelector());
    EXPECT_EQ(to.SetTriggerSelector(from.GetTriggerSelector()), GC_ERR_SUCCESS);
    EXPECT_EQ(to.SetLineSelector(from.GetLineSelector()), GC_ERR_SUCCESS);
    EXPECT_EQ(to.SetEncoderSelector(from.GetEncoderSelector()), GC_ERR_SUCCESS);
}

// The sensor's own granularity of the region's width and horizontal offset.
void SensorRules(ScriptedSdk &sdk)
{
    sdk.SetWriteRule("ROI1WidthX", RoundDownTo(16, 16));
    sdk.SetWriteRule("ROI1OffsetX", RoundDownTo(32));
}

// A device in the state of another before a write: a copy of its sensor's settings, opened,
// with the records of its store. The walk checks after every step that the store is what an
// open reads, so the twin decides as the device did.
struct Twin
{
    Twin(const SensorSettings &sensor, const ScanConfig &store)
        : d("Zeph2-100", "678", [&sensor](ScriptedSdk &sdk) {
              for (const auto &setting : sensor)
                  sdk.SetProperty(setting.first, setting.second);
              SensorRules(sdk);
          })
    {
        CopyRecords(store, *d.config);
    }

    Device d;
};

// The settings whose commands the sensor took since the log was cleared ("SetEA3Function=1"
// names EA3Function).
std::set<std::string> TakenSettings(const ScriptedSdk &sdk)
{
    std::set<std::string> names;
    for (const SdkCall &call : sdk.Calls(CallKind::Write)) {
        const size_t eq = call.text.find('=');
        if (call.result >= 0 && eq != std::string::npos && call.text.compare(0, 3, "Set") == 0)
            names.insert(call.text.substr(3, eq - 3));
    }
    return names;
}

// The sensor's roles of its lines (kLineRoles): none held twice where the sensor gives it to
// one line, none on a line that cannot hold it, and no line holding two.
void ExpectNoRoleTwice(const SensorSettings &sensor)
{
    const auto setting = [&sensor](int line, const char *name) {
        const auto it = sensor.find("EA" + std::to_string(line) + name);
        return it == sensor.end() ? 0 : std::stoi(it->second);
    };
    std::vector<int> holders(std::size(kLineRoles), 0);
    for (int n = 1; n <= kLineCount; ++n) {
        std::string held;
        for (size_t r = 0; r < std::size(kLineRoles); ++r) {
            const LineRole &role = kLineRoles[r];
            if (!HoldsLineRole(role, setting(n, role.setting)))
                continue;
            ++holders[r];
            EXPECT_TRUE(LineCanHoldRole(role, n)) << "line " << n << " holds " << role.name;
            EXPECT_TRUE(held.empty()) << "line " << n << " holds " << held << " and " << role.name;
            held = role.name;
        }
    }
    for (size_t r = 0; r < std::size(kLineRoles); ++r) {
        if (kLineRoles[r].oneLine) {
            EXPECT_LE(holders[r], 1) << kLineRoles[r].name << " on " << holders[r] << " lines";
        }
    }
}

// The sensor kept another value than one of the write's commands sent (its own granularity).
bool SensorRounded(const ScriptedSdk &sdk)
{
    std::map<std::string, std::string> sent;
    for (const SdkCall &call : sdk.Calls(CallKind::Write)) {
        const size_t eq = call.text.find('=');
        if (call.result >= 0 && eq != std::string::npos && call.text.compare(0, 3, "Set") == 0)
            sent[call.text.substr(3, eq - 3)] = call.text.substr(eq + 1, call.text.find('\r') - eq - 1);
    }
    for (const auto &s : sent)
        if (sdk.Property(s.first) != s.second)
            return true;
    return false;
}

// An offered write the device took reads back what was written, through the engine (from its
// cache, when that is on, as a consumer's GUI shows it) and from the device; when the sensor
// \a rounded a value of the write, both read what the device holds instead.
void ExpectReadBack(GenApiEngine &engine, Device &d, const Choice &c, bool rounded)
{
    const RegisterDomain &domain = *c.domain;
    std::string error;
    double shown = 0;
    switch (domain.kind) {
    case DomainKind::Command: return;
    case DomainKind::Enumeration: {
        int64_t v = 0;
        error = engine.GetEnumerationValue(c.feature, v);
        shown = double(v);
        break;
    }
    case DomainKind::Boolean: {
        bool v = false;
        error = engine.GetBoolean(c.feature, v);
        shown = v ? 1 : 0;
        break;
    }
    case DomainKind::Integer: {
        int64_t v = 0;
        error = engine.GetInteger(c.feature, v);
        shown = double(v);
        break;
    }
    case DomainKind::Float: error = engine.GetFloat(c.feature, shown); break;
    }
    EXPECT_EQ(error, "") << c.feature;
    // The sensor takes times in whole microseconds: a rate or a time comes back within a
    // thousandth of the number written.
    if (domain.kind == DomainKind::Float && std::fabs(shown - c.number) <= 1e-3 * std::fabs(c.number))
        rounded = true;
    if (!rounded) {
        EXPECT_EQ(shown, c.number) << c.feature << " shows another value than written";
    }
    double held = 0;
    if (IsFloat(c)) {
        float f = 0;
        EXPECT_EQ(d.ReadFloat(domain.registerId, f), GC_ERR_SUCCESS);
        held = f;
    } else {
        uint32_t w = 0;
        EXPECT_EQ(d.ReadWord(domain.registerId, w), GC_ERR_SUCCESS);
        held = w;
    }
    if (rounded) {
        EXPECT_EQ(shown, held) << c.feature << " shows another value than the device holds";
    } else {
        EXPECT_EQ(held, c.number) << c.feature << " reads another value from the device than written";
    }
}

// Where the walk starts: the scripted sensor's every line a plain input (function 3), every
// line at function 0, as the simulated sensor starts, or a wiring the sensor kept from an
// earlier session (SavedWiring).
enum class Start { PlainInputs, UnsetLines, SavedWiring };

const char *StartName(Start start)
{
    switch (start) {
    case Start::PlainInputs: return "PlainInputs";
    case Start::UnsetLines: return "UnsetLines";
    default: return "SavedWiring";
    }
}

/// Sensor settings by name, set in this order.
using Wiring = std::vector<std::pair<std::string, std::string>>;

/// A start and, for a saved wiring, the settings that differ from the plain inputs.
struct WalkStart
{
    WalkStart(Start kind, Wiring settings = {}) : start(kind), wiring(std::move(settings)) {}

    Start start;
    Wiring wiring;
};

/**
 * \brief A wiring a sensor may keep from an earlier session, drawn from the roles of
 * kLineRoles: each line holds one role at most, each only where it can, a role the sensor
 * gives one line on one line at most; a line with none is a plain input or has no function
 * yet. A sub-function's role is held by a plain input. The line trigger setting is one a
 * read takes as it is: the line input (1) only with a trigger input line, and under the name
 * that says whether FrameStart is on; the profile enable then is FrameStart's line, else
 * AcquisitionActive's. Only the settings that differ from the plain inputs are given.
 */
Wiring SavedWiring(uint32_t seed)
{
    std::mt19937 rng(seed ^ 0x9E3779B9u);  // not the numbers of the seed's steps
    Wiring wiring;
    std::vector<bool> given(std::size(kLineRoles), false);
    bool triggerInputLine = false;
    for (int n = 1; n <= kLineCount; ++n) {
        // -2: no function yet, -1: a plain input, else the role's index.
        std::vector<int> candidates = {-2, -1};
        for (size_t r = 0; r < std::size(kLineRoles); ++r)
            if (LineCanHoldRole(kLineRoles[r], n) && !(kLineRoles[r].oneLine && given[r]))
                candidates.push_back(int(r));
        const int pick = candidates[rng() % candidates.size()];
        const std::string line = "EA" + std::to_string(n);
        if (pick == -2) {
            wiring.emplace_back(line + "Function", "0");
            continue;
        }
        if (pick == -1)
            continue;
        const LineRole &role = kLineRoles[size_t(pick)];
        given[size_t(pick)] = true;
        if (std::string(role.setting) == "Function") {
            wiring.emplace_back(line + "Function", std::to_string(role.function));
            triggerInputLine = triggerInputLine || role.function == kLineFunctionTriggerInput;
        } else {
            wiring.emplace_back(line + role.setting, "1");
        }
    }
    // The line trigger: off, the line input, the encoder, software.
    std::vector<int> settings = {0, 2, 3};
    if (triggerInputLine)
        settings.push_back(1);
    const std::string setting = std::to_string(settings[rng() % settings.size()]);
    if (rng() % 2 == 0) {
        wiring.emplace_back("TriggerSource", "-1");
        wiring.emplace_back("TriggerAmountProfilesY", setting);
    } else if (setting != "0") {
        wiring.emplace_back("TriggerSource", setting);
    }
    return wiring;
}

void PrepareSensor(const WalkStart &start, ScriptedSdk &sdk)
{
    SensorRules(sdk);
    if (start.start == Start::UnsetLines)
        for (int n = 1; n <= kLineCount; ++n)
            sdk.SetProperty("EA" + std::to_string(n) + "Function", "0");
    for (const auto &setting : start.wiring)
        sdk.SetProperty(setting.first, setting.second);
}

/// One step of a walk: the value, and the sensor's refusal of the write's commands when the
/// engine offers it (refuseAt 0: none; else from that command on, refuseCount commands).
struct WalkStep
{
    Choice choice;
    size_t refuseAt;
    size_t refuseCount;
};

// A remote device on a scripted sensor with the served description in a GenApi engine, and
// the checks of the file's opening comment after each step.
class WalkRun
{
public:
    WalkRun(const WalkStart &start, bool registerCache)
        : d("Zeph2-100", "678", [&start](ScriptedSdk &sdk) { PrepareSensor(start, sdk); }),
          engine(GenApiTexts().RemoteDeviceXml, *d.remote)
    {
        EXPECT_TRUE(engine.Loaded()) << engine.LoadError();
        engine.EnableRegisterCache(registerCache);
        EXPECT_EQ(engine.SetInteger("TLParamsLocked", 0), "");
    }

    /// Writes the step's value (a number chosen by its place becomes the number written).
    void Step(WalkStep &s);

    Device d;
    GenApiEngine engine;
    int offered = 0, closed = 0, refusedAtCommand = 0;
};

void WalkRun::Step(WalkStep &s)
{
    PlaceNumber(engine, s.choice);
    s.choice.place = -1;
    const Choice &c = s.choice;
    const bool offer = Offered(engine, c);
    const SensorSettings before = d.sdk.Settings();
    const std::vector<double> storeBefore = StoreFingerprint(*d.config);
    // The twin's store, taken before the write; the twin is opened only after a refusal.
    ScanConfig storeRecords;
    CopyRecords(*d.config, storeRecords);
    d.sdk.ClearLog();

    bool refused = false;
    if (!offer) {
        ++closed;
        EXPECT_EQ(WriteRaw(d, c), GC_ERR_INVALID_PARAMETER) << "a value the engine closes was taken";
        EXPECT_TRUE(d.sdk.WriteTexts().empty()) << "a write the check refused sent " << d.sdk.WriteTexts()[0];
        EXPECT_EQ(d.sdk.Settings(), before);
        EXPECT_EQ(StoreFingerprint(*d.config), storeBefore);
    } else {
        ++offered;
        if (s.refuseAt != 0)
            d.sdk.FailWriteAt(s.refuseAt, -1, s.refuseCount);
        const int32_t result = WriteThroughEngine(engine, c);
        d.sdk.FailWriteAt(1, 0, 0);
        refused = s.refuseAt != 0 && d.sdk.WriteTexts().size() >= s.refuseAt;
        EXPECT_NE(result, GC_ERR_INVALID_PARAMETER)
            << "a value the engine offered was refused: " << Device::LastError().text;
        EXPECT_NE(result, 1) << "the engine wrote nothing";
        EXPECT_EQ(result, refused ? GC_ERR_ERROR : GC_ERR_SUCCESS) << Device::LastError().text;
    }
    if (refused) {
        ++refusedAtCommand;
        const SensorSettings now = d.sdk.Settings();
        Twin twin(before, storeRecords);
        const SensorSettings twinBefore = twin.d.sdk.Settings();
        EXPECT_EQ(WriteRaw(twin.d, c), GC_ERR_SUCCESS) << "the twin: " << Device::LastError().text;
        // What the twin's open corrected is no part of the write.
        SensorSettings wanted = before;
        for (const auto &setting : twin.d.sdk.Settings())
            if (twinBefore.count(setting.first) == 0 || twinBefore.at(setting.first) != setting.second)
                wanted[setting.first] = setting.second;
        // What the sensor took stays when the put-back was refused too, and after
        // EncoderResetSource, which puts nothing back (the counter settings it overwrites
        // were never read).
        const bool putBack = s.refuseCount == 1 && c.domain->registerId != RegEncoderResetSource;
        ExpectSettingsTheWriteDidNotMeanKept(before, wanted, now,
                                             putBack ? std::set<std::string>() : TakenSettings(d.sdk));
    }
    ExpectStoreTrueToSensor(d, refused && s.refuseCount != 1);
    ExpectNoRoleTwice(d.sdk.Settings());
    if (offer && !refused)
        ExpectReadBack(engine, d, c, SensorRounded(d.sdk));
}

// A walk's steps: each a feature and one of its values, and with \a refusals one write in two
// that the engine offers has its commands refused (one, two in a row or every one from there
// on, counted from the write's first command).
std::vector<WalkStep> WalkSteps(uint32_t seed, int count, bool refusals)
{
    std::mt19937 rng(seed);
    std::vector<WalkStep> steps;
    for (int i = 0; i < count; ++i) {
        WalkStep s{Pick(rng), 0, 1};
        const size_t refuseAt = rng() % 2 == 0 ? 1 + rng() % 4 : 0;
        const size_t counts[] = {1, 2, ScriptedSdk::kEveryLaterWrite};
        const size_t refuseCount = counts[rng() % 3];
        if (refusals) {
            s.refuseAt = refuseAt;
            s.refuseCount = refuseCount;
        }
        steps.push_back(s);
    }
    return steps;
}

std::string StepText(const WalkStep &s)
{
    std::string text = s.choice.Text();
    if (s.refuseAt != 0)
        text += ", commands refused from the " + std::to_string(s.refuseAt) + ". on";
    return text;
}

// The steps as a row of kStepRows.
std::string RowText(const std::string &why, const WalkStart &start, const std::vector<WalkStep> &steps)
{
    std::ostringstream row;
    row << "    {\"" << why << "\",\n     ";
    if (start.wiring.empty()) {
        row << "Start::" << StartName(start.start);
    } else {
        row << "{Start::" << StartName(start.start) << ", {";
        for (size_t i = 0; i < start.wiring.size(); ++i)
            row << (i == 0 ? "" : ", ") << "{\"" << start.wiring[i].first << "\", \"" << start.wiring[i].second
                << "\"}";
        row << "}}";
    }
    row << ",\n     {";
    for (size_t i = 0; i < steps.size(); ++i) {
        const WalkStep &s = steps[i];
        const Choice &c = s.choice;
        std::ostringstream value;
        if (!c.entry.empty())
            value << c.entry;
        else
            value << c.number;
        row << (i == 0 ? "" : ",\n      ") << "{\"" << c.feature << "\", \"" << value.str() << "\"";
        if (s.refuseAt != 0) {
            row << ", " << s.refuseAt << ", "
                << (s.refuseCount == ScriptedSdk::kEveryLaterWrite ? std::string("kEvery")
                                                                    : std::to_string(s.refuseCount));
        }
        row << "}";
    }
    row << "}},\n";
    return row.str();
}

// The failures of running \a steps from \a start, in order; the run stops at the first step
// that fails. \a failedAt: the number of steps run up to it (0 when none failed).
std::vector<std::string> RunQuietly(const WalkStart &start, bool registerCache, std::vector<WalkStep> steps,
                                    size_t *failedAt = nullptr)
{
    testing::TestPartResultArray results;
    size_t at = 0;
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        WalkRun run(start, registerCache);
        for (size_t i = 0; i < steps.size() && results.size() == 0; ++i) {
            run.Step(steps[i]);
            if (results.size() != 0)
                at = i + 1;
        }
    }
    if (failedAt != nullptr)
        *failedAt = at;
    std::vector<std::string> failures;
    for (int i = 0; i < results.size(); ++i)
        failures.push_back(results.GetTestPartResult(i).message());
    return failures;
}

/**
 * \brief The shortest failing sequence delta debugging finds within \a steps (which fail):
 * parts of the list are left out, halves first and then ever smaller ones, as long as what
 * is left still fails; a list from which no single step can be left out is the result.
 */
std::vector<WalkStep> Shrink(const WalkStart &start, bool registerCache, std::vector<WalkStep> steps)
{
    size_t parts = 2;
    while (steps.size() >= 2) {
        const size_t chunk = (steps.size() + parts - 1) / parts;
        bool shrunk = false;
        for (size_t from = 0; from < steps.size(); from += chunk) {
            std::vector<WalkStep> rest(steps.begin(), steps.begin() + ptrdiff_t(from));
            rest.insert(rest.end(), steps.begin() + ptrdiff_t(std::min(from + chunk, steps.size())), steps.end());
            size_t failedAt = 0;
            if (!rest.empty() && !RunQuietly(start, registerCache, rest, &failedAt).empty()) {
                rest.resize(failedAt);  // what comes after the failure is no part of it
                steps = rest;
                parts = std::max<size_t>(parts - 1, 2);
                shrunk = true;
                break;
            }
        }
        if (shrunk)
            continue;
        if (chunk == 1)
            break;
        parts = std::min(parts * 2, steps.size());
    }
    return steps;
}

/// A walk: its seeds, each walked from its own random steps.
struct Walk
{
    uint32_t firstSeed;
    uint32_t seeds;
    bool registerCache;
    bool refusals;
    Start start;
    int steps;
};

std::string VariantName(const Walk &w)
{
    return std::string(StartName(w.start)) + (w.registerCache ? "CacheOn" : "CacheOff") +
           (w.refusals ? "Refusals" : "NoRefusals");
}

std::string WalkName(const testing::TestParamInfo<Walk> &info)
{
    const Walk &w = info.param;
    return VariantName(w) + "Seeds" + std::to_string(w.firstSeed) + "To" + std::to_string(w.firstSeed + w.seeds - 1);
}

void PrintTo(const Walk &w, std::ostream *out) { *out << WalkName(testing::TestParamInfo<Walk>(w, 0)); }

// The variants every seed is walked in from \a start.
std::vector<Walk> Variants(Start start, uint32_t firstSeed, uint32_t seeds, int steps)
{
    std::vector<Walk> walks;
    for (bool cache : {true, false})
        for (bool refusals : {true, false})
            walks.push_back(Walk{firstSeed, seeds, cache, refusals, start, steps});
    return walks;
}

// CI walks these seeds in every variant (fewer under the sanitizers, which run some ten times
// slower), from a saved wiring fewer than from the two plain starts;
// POVIX_WALK_SEEDS=first:count walks others, POVIX_WALK_STEPS=n walks n steps each.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kCiSeeds = 2;
constexpr uint32_t kCiSavedWiringSeeds = 2;
#else
constexpr uint32_t kCiSeeds = 40;
constexpr uint32_t kCiSavedWiringSeeds = 30;
#endif
constexpr uint32_t kCiSeedsPerTest = 20;

std::vector<Walk> Walks()
{
    const char *seedsText = std::getenv("POVIX_WALK_SEEDS");
    const char *stepsText = std::getenv("POVIX_WALK_STEPS");
    const int steps = stepsText != nullptr && std::atoi(stepsText) > 0 ? std::atoi(stepsText) : 2000;
    const Start starts[] = {Start::PlainInputs, Start::UnsetLines, Start::SavedWiring};
    std::vector<Walk> walks;
    unsigned long first = 0, count = 0;
    if (seedsText != nullptr && std::sscanf(seedsText, "%lu:%lu", &first, &count) == 2 && count != 0) {
        for (Start start : starts)
            for (const Walk &w : Variants(start, uint32_t(first), uint32_t(count), steps))
                walks.push_back(w);
        return walks;
    }
    for (Start start : starts) {
        const uint32_t seeds = start == Start::SavedWiring ? kCiSavedWiringSeeds : kCiSeeds;
        for (uint32_t from = 1; from <= seeds; from += kCiSeedsPerTest)
            for (const Walk &w : Variants(start, from, std::min(kCiSeedsPerTest, seeds + 1 - from), steps))
                walks.push_back(w);
    }
    return walks;
}

class RemoteDeviceWalk : public testing::TestWithParam<Walk>
{
};

/// A sequence of steps from a start that every check passes, and what the features read after it.
struct RowStep
{
    const char *feature;
    const char *value;  ///< an entry's name, or a number
    size_t refuseAt = 0;
    size_t refuseCount = 1;
};

struct FeatureReading
{
    const char *feature;
    const char *value;
};

struct StepRow
{
    const char *why;
    WalkStart start;
    std::vector<RowStep> steps;
    std::vector<FeatureReading> after;  ///< read through the engine once the steps are done
};

constexpr size_t kEvery = ScriptedSdk::kEveryLaterWrite;

WalkStep FromRow(const RowStep &r)
{
    WalkStep s{Choice{}, r.refuseAt, r.refuseCount};
    Choice &c = s.choice;
    c.feature = r.feature;
    c.domain = FindFeatureDomain(r.feature);
    EXPECT_NE(c.domain, nullptr) << r.feature;
    if (c.domain == nullptr)
        return s;
    if (c.domain->kind == DomainKind::Enumeration) {
        c.entry = r.value;
        c.number = -1;
        for (const DomainEntry &e : c.domain->entries)
            if (c.entry == e.name)
                c.number = double(e.value);
        EXPECT_NE(c.number, -1) << r.feature << " has no entry " << r.value;
    } else {
        c.number = std::stod(r.value);
    }
    return s;
}

const StepRow kStepRows[] = {
    // The line trigger's input and FrameStart's line stay apart: LineMode Input gives FrameStart's
    // line no trigger input, EncoderSourceA Off leaves the trigger's input as it is, and so
    // LineStart cannot be moved onto FrameStart's line.
    {"FrameStart keeps its line",
     Start::PlainInputs,
     {{"TriggerMode", "On"},
      {"TriggerSource", "Line1"},
      {"TriggerSelector", "FrameStart"},
      {"TriggerSource", "Line4"},
      {"TriggerMode", "On"},
      {"LineSelector", "Line4"},
      {"LineMode", "Input"},
      {"TriggerSelector", "LineStart"},
      {"EncoderSourceA", "Off"},
      {"TriggerSource", "Line4"},
      {"TriggerSelector", "FrameStart"}},
     {{"TriggerMode", "On"}, {"TriggerSource", "Line4"}}},
    {"the encoders' reset line stays through FrameStart switched off",
     Start::PlainInputs,
     {{"TriggerMode", "On"},
      {"TriggerSelector", "FrameStart"},
      {"TriggerSource", "Line1"},
      {"EncoderResetSource", "Line1"},
      {"TriggerSelector", "LineStart"},
      {"TriggerSource", "Line3"},
      {"LineMode", "Input"},
      {"TriggerSelector", "FrameStart"},
      {"TriggerMode", "Off"},
      {"TriggerSelector", "LineStart"}},
     {{"EncoderResetSource", "Line1"}, {"TriggerMode", "On"}, {"TriggerSource", "Line3"}}},
    {"the encoders' reset line stays through LineStart's source",
     Start::PlainInputs,
     {{"TriggerMode", "On"},
      {"TriggerSelector", "FrameStart"},
      {"TriggerSource", "Line2"},
      {"EncoderResetSource", "Line2"},
      {"TriggerSelector", "LineStart"},
      {"LineSelector", "Line2"},
      {"TriggerSource", "Line4"},
      {"LineMode", "Input"},
      {"TriggerSource", "Line2"}},
     {{"EncoderResetSource", "Line2"}, {"TriggerMode", "On"}, {"TriggerSource", "Line4"}}},
    {"one line resets the encoders",
     Start::PlainInputs,
     {{"TriggerSource", "Line1"},
      {"EncoderResetSource", "Line1"},
      {"LineSelector", "Line1"},
      {"LineMode", "Input"},
      {"EncoderResetSource", "Line2"}},
     {{"EncoderResetSource", "Line2"}, {"TriggerMode", "Off"}}},
    // Found by the walk. Encoder1 takes lines 1 and 2: not offered while one has another role,
    // and a stored Encoder1 switched on while one has gives way to Software.
    {"Encoder1 not offered on the reset line",
     Start::PlainInputs,
     {{"TriggerMode", "On"}, {"EncoderResetSource", "Line1"}, {"TriggerSource", "Encoder1"}},
     {{"EncoderResetSource", "Line1"}, {"TriggerSource", "Software"}}},
    {"a stored Encoder1 switched on beside the reset line",
     Start::PlainInputs,
     {{"EncoderResetSource", "Line2"}, {"TriggerSource", "Encoder1"}, {"TriggerMode", "On"}},
     {{"EncoderResetSource", "Line2"}, {"TriggerSource", "Software"}}},
    {"Encoder1 not offered on FrameStart's line",
     Start::PlainInputs,
     {{"TriggerMode", "On"},
      {"TriggerSelector", "FrameStart"},
      {"TriggerSource", "Line1"},
      {"TriggerMode", "On"},
      {"TriggerSelector", "LineStart"},
      {"TriggerSource", "Encoder1"},
      {"TriggerSelector", "FrameStart"}},
     {{"TriggerSource", "Line1"}}},
    // AcquisitionActive's mode is locked while every line has another role.
    {"AcquisitionActive with every line in use",
     Start::PlainInputs,
     {{"LineSelector", "Line4"},
      {"LineMode", "Output"},
      {"EncoderResetSource", "Line3"},
      {"TriggerSelector", "AcquisitionActive"},
      {"EncoderSourceB", "Line2"},
      {"EncoderSourceA", "Line1"},
      {"TriggerMode", "On"}},
     {{"TriggerMode", "Off"}}},
    // The store holds what the sensor made of a region or a line rate: its own granularity of
    // the width and the offset, whole microseconds of the line time.
    {"the width the sensor kept", Start::PlainInputs, {{"Width", "362"}}, {{"Width", "352"}}},
    {"the offset the sensor kept", Start::PlainInputs, {{"Width", "1024"}, {"OffsetX", "330"}}, {{"OffsetX", "320"}}},
    {"the line time the sensor runs at", Start::PlainInputs, {{"AcquisitionLineRate", "341"}}, {}},
    {"AcquisitionActive on a line the sensor started without a function",
     Start::UnsetLines,
     {{"TriggerSelector", "AcquisitionActive"}, {"TriggerMode", "On"}},
     {{"TriggerMode", "On"}, {"TriggerSource", "Line4"}}},
    // A role the sensor kept from an earlier session holds from the open on: no other role is
    // offered on its line before the feature that shows it has been read.
    {"no encoder input on the reset line the sensor kept",
     {Start::SavedWiring, {{"EA2FunctionResetCounter", "1"}}},
     {{"EncoderSourceB", "Line2"}},
     {{"EncoderSourceB", "Off"}, {"EncoderResetSource", "Line2"}}},
    {"no output on the reset line the sensor kept",
     {Start::SavedWiring, {{"EA3FunctionResetCounter", "1"}}},
     {{"LineSelector", "Line3"}, {"LineMode", "Output"}},
     {{"LineMode", "Input"}, {"EncoderResetSource", "Line3"}}},
    {"no line trigger on AcquisitionActive's line the sensor kept",
     {Start::SavedWiring, {{"EA3FunctionProfileEnable", "1"}}},
     {{"TriggerSource", "Line3"}, {"TriggerSelector", "AcquisitionActive"}},
     {{"TriggerMode", "On"}, {"TriggerSource", "Line3"}}},
};

} // namespace

// Each row's steps with the register cache on and off, every step checked as the walk checks
// it; then the features read what the steps left.
TEST(RemoteDeviceWalkRows, EachSequenceIsOfferedAsCheckedAndLeavesTheSensorAndTheStoreTrue)
{
    for (const StepRow &row : kStepRows) {
        for (bool cache : {true, false}) {
            SCOPED_TRACE(std::string(row.why) + (cache ? ", cache on" : ", cache off"));
            WalkRun run(row.start, cache);
            const auto failures = [] {
                return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
            };
            const int failuresBefore = failures();
            for (size_t i = 0; i < row.steps.size() && failures() == failuresBefore; ++i) {
                WalkStep s = FromRow(row.steps[i]);
                SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + StepText(s));
                run.Step(s);
            }
            for (const FeatureReading &r : row.after) {
                const WalkStep s = FromRow({r.feature, r.value});
                if (s.choice.domain->kind == DomainKind::Enumeration) {
                    EXPECT_EQ(run.engine.Enumeration(r.feature), r.value) << r.feature;
                } else {
                    EXPECT_EQ(double(run.engine.Integer(r.feature)), s.choice.number) << r.feature;
                }
            }
        }
    }
}

// Every seed of the walk: the first step that fails a check ends its walk, and the seed is
// reported with the steps up to there shrunk to a shortest sequence that still fails, as a
// row of kStepRows.
TEST_P(RemoteDeviceWalk, EveryStepIsOfferedAsCheckedAndLeavesTheSensorAndTheStoreTrue)
{
    const Walk walk = GetParam();
    int offered = 0, closed = 0, refusedAtCommand = 0, failed = 0;
    std::string failedSeeds;
    for (uint32_t seed = walk.firstSeed; seed - walk.firstSeed < walk.seeds; ++seed) {
        std::vector<WalkStep> steps = WalkSteps(seed, walk.steps, walk.refusals);
        const WalkStart start =
            walk.start == Start::SavedWiring ? WalkStart(walk.start, SavedWiring(seed)) : WalkStart(walk.start);
        size_t failedAt = 0;
        std::vector<std::string> failures;
        {
            testing::TestPartResultArray results;
            testing::ScopedFakeTestPartResultReporter reporter(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            WalkRun run(start, walk.registerCache);
            for (size_t i = 0; i < steps.size() && results.size() == 0; ++i) {
                run.Step(steps[i]);
                if (results.size() != 0)
                    failedAt = i + 1;
            }
            offered += run.offered;
            closed += run.closed;
            refusedAtCommand += run.refusedAtCommand;
            for (int i = 0; i < results.size(); ++i)
                failures.push_back(results.GetTestPartResult(i).message());
        }
        if (failures.empty())
            continue;
        ++failed;
        failedSeeds += " " + std::to_string(seed);
        const std::vector<WalkStep> shortest = Shrink(
            start, walk.registerCache, std::vector<WalkStep>(steps.begin(), steps.begin() + ptrdiff_t(failedAt)));
        std::string text;
        for (const std::string &f : RunQuietly(start, walk.registerCache, shortest))
            text += "\n  " + f;
        ADD_FAILURE() << "seed " << seed << " fails at step " << failedAt << ": " << StepText(steps[failedAt - 1])
                      << "\n  " << failures.front() << "\nReplay: POVIX_WALK_SEEDS=" << seed << ":1 POVIX_WALK_STEPS="
                      << walk.steps << " product_remote_device_walk_test --gtest_filter='Seeds/*/" << VariantName(walk)
                      << "Seeds*'\nShortest failing sequence (" << shortest.size() << " steps), as a row:\n"
                      << RowText("seed " + std::to_string(seed) + (walk.registerCache ? ", cache on" : ", cache off"),
                                 start, shortest)
                      << "failing with:" << text;
    }
    RecordProperty("offered", offered);
    RecordProperty("closed", closed);
    RecordProperty("refusedAtCommand", refusedAtCommand);
    RecordProperty("failedSeeds", failed);
    if (failed != 0) {
        ADD_FAILURE() << failed << " of " << walk.seeds << " seeds failed:" << failedSeeds;
        return;
    }
    const int total = int(walk.seeds) * walk.steps;
    EXPECT_GT(offered, total / 4);
    EXPECT_GT(closed, total / 20);
    if (walk.refusals) {
        EXPECT_GT(refusedAtCommand, total / 20);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RemoteDeviceWalk, testing::ValuesIn(Walks()), WalkName);
