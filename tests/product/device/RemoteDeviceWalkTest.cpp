// A seeded random walk over the trigger, line and encoder features and their selectors, as a
// consumer's GenApi drives them: the served description in an independent GenApi engine
// (aravis) over the real remote device on a scripted sensor. Each step picks a feature and
// one of its values, asks the engine whether it offers the value now, and writes it: through
// the engine when offered (sometimes with the sensor refusing one of the write's commands),
// raw through the port when not. After every step:
//  - a value the engine offered is not refused by the write's check (-1009);
//  - a value it closed is refused with -1009, and such a write sends nothing and changes
//    neither the store nor the sensor;
//  - after a command the sensor refused, every setting of the sensor that the write did not
//    mean to change is as it was (what it meant: the same write on a twin of the device
//    that the sensor refuses nothing);
//  - the store says what a fresh open of the sensor reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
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
    "TriggerSelector", "TriggerMode",       "TriggerSource",      "TriggerSoftware",      "TriggerDelay",
    "TriggerDivider",  "LineSelector",      "LineMode",           "LineInverter",         "LineSource",
    "UserOutputValue", "OutputFunction",    "InputLoad",          "EncoderSelector",      "EncoderSourceA",
    "EncoderSourceB",  "EncoderResetSource", "EncoderResetActivation", "EncoderOutputMode",
};

// One value of a feature: the number the register takes and, for an entry, its name.
struct Choice
{
    const char *feature;
    const RegisterDomain *domain;
    double number;
    std::string entry;

    std::string Text() const
    {
        std::ostringstream text;
        text << feature << " " << (entry.empty() ? std::to_string(number) : entry);
        return text.str();
    }
};

// A number at a limit of the description or inside it; the walk's numbers have fixed limits.
double NumberWithin(const RegisterDomain &d, std::mt19937 &rng)
{
    const double low = d.min.bound.value, high = d.max.bound.value;
    switch (rng() % 3) {
    case 0: return low;
    case 1: return high;
    default: return std::floor((low + high) / 3);
    }
}

Choice Pick(std::mt19937 &rng)
{
    Choice c{};
    c.feature = kFeatures[rng() % (sizeof kFeatures / sizeof kFeatures[0])];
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
    case DomainKind::Float: c.number = NumberWithin(d, rng); break;
    case DomainKind::Command: c.number = 1; break;
    }
    return c;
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
    EXPECT_EQ(to.SetTriggerSelector(from.GetTriggerSelector()), GC_ERR_SUCCESS);
    EXPECT_EQ(to.SetLineSelector(from.GetLineSelector()), GC_ERR_SUCCESS);
    EXPECT_EQ(to.SetEncoderSelector(from.GetEncoderSelector()), GC_ERR_SUCCESS);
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

// The sensor has its line trigger on a line (setting 1) while no line is the trigger input:
// an open corrects that by switching it off, and the store already records it off. A line
// write the description offers leaves it so (EncoderSourceA Off on the trigger's input).
bool LineTriggerWithoutInput(const ScriptedSdk &sdk)
{
    const std::string setting =
        sdk.Property("TriggerSource") != "-1" ? sdk.Property("TriggerSource") : sdk.Property("TriggerAmountProfilesY");
    if (setting != "1")
        return false;
    for (int n = 1; n <= kLineCount; ++n)
        if (sdk.Property("EA" + std::to_string(n) + "Function") == "1")
            return false;
    return true;
}

struct Walk
{
    uint32_t seed;
    bool registerCache;
    int steps;
};

void PrintTo(const Walk &walk, std::ostream *out)
{
    *out << "seed " << walk.seed << ", register cache " << (walk.registerCache ? "on" : "off") << ", "
         << walk.steps << " steps";
}

std::string WalkName(const testing::TestParamInfo<Walk> &info)
{
    return "Seed" + std::to_string(info.param.seed) + (info.param.registerCache ? "CacheOn" : "CacheOff");
}

class RemoteDeviceWalk : public testing::TestWithParam<Walk>
{
};

} // namespace

TEST_P(RemoteDeviceWalk, EveryStepIsOfferedAsCheckedAndLeavesTheSensorAndTheStoreTrue)
{
    const Walk walk = GetParam();
    Device d;
    GenApiEngine engine(GenApiTexts().RemoteDeviceXml, *d.remote);
    ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
    engine.EnableRegisterCache(walk.registerCache);
    ASSERT_EQ(engine.SetInteger("TLParamsLocked", 0), "");
    std::mt19937 rng(walk.seed);
    std::vector<std::string> history;
    // The steps up to a failure, the last ones (the seed repeats the whole walk).
    const auto History = [&history] {
        std::string text;
        for (size_t i = history.size() > 60 ? history.size() - 60 : 0; i < history.size(); ++i)
            text += "\n  " + std::to_string(i + 1) + ". " + history[i];
        return text;
    };
    int offered = 0, closed = 0, refusedAtCommand = 0;
    for (int step = 1; step <= walk.steps && !HasFailure(); ++step) {
        const Choice c = Pick(rng);
        const bool offer = Offered(engine, c);
        // Sometimes the sensor refuses a command of an offered write: one, two in a row or
        // every one from there on, counted from the write's first command.
        const size_t refuseAt = offer && rng() % 2 == 0 ? 1 + rng() % 4 : 0;
        const size_t counts[] = {1, 2, ScriptedSdk::kEveryLaterWrite};
        const size_t refuseCount = counts[rng() % 3];
        history.push_back(c.Text() + (offer ? ", offered" : ", closed") +
                          (refuseAt != 0 ? ", command " + std::to_string(refuseAt) + " refused" : ""));
        SCOPED_TRACE("step " + std::to_string(step) + ": " + history.back());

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
            if (refuseAt != 0)
                d.sdk.FailWriteAt(refuseAt, -1, refuseCount);
            const int32_t result = WriteThroughEngine(engine, c);
            d.sdk.FailWriteAt(1, 0, 0);
            refused = refuseAt != 0 && d.sdk.WriteTexts().size() >= refuseAt;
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
            const bool putBack = refuseCount == 1 && c.domain->registerId != RegEncoderResetSource;
            ExpectSettingsTheWriteDidNotMeanKept(before, wanted, now,
                                                 putBack ? std::set<std::string>() : TakenSettings(d.sdk));
        }
        ExpectStoreTrueToSensor(d, (refused && refuseCount != 1) || LineTriggerWithoutInput(d.sdk));
        if (HasFailure())
            ADD_FAILURE() << "seed " << walk.seed << ", the walk up to step " << step << ":" << History();
    }
    RecordProperty("offered", offered);
    RecordProperty("closed", closed);
    RecordProperty("refusedAtCommand", refusedAtCommand);
    if (HasFailure())
        return;
    EXPECT_GT(offered, walk.steps / 4);
    EXPECT_GT(closed, walk.steps / 20);
    EXPECT_GT(refusedAtCommand, walk.steps / 20);
}

// The walks with the engine's register cache on, as a consumer's GenApi caches by default,
// and off.
INSTANTIATE_TEST_SUITE_P(CacheOff, RemoteDeviceWalk,
                         testing::Values(Walk{1, false, 2000}, Walk{2, false, 2000}, Walk{3, false, 2000},
                                         Walk{4, false, 2000}),
                         WalkName);
INSTANTIATE_TEST_SUITE_P(CacheOn, RemoteDeviceWalk,
                         testing::Values(Walk{1, true, 2000}, Walk{2, true, 2000}, Walk{3, true, 2000},
                                         Walk{4, true, 2000}),
                         WalkName);
