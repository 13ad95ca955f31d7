// A GenApi engine that caches register values (aravis with its register cache on) over the
// remote device on a scripted sensor. Such an engine reads a register again only after a
// write of one of its pInvalidator nodes, so every register whose value follows a write of
// another must name that register: otherwise the engine offers values from a state gone by,
// and the device refuses them. The served description's invalidators are checked against
// what the device's registers do: after each write of a seeded walk, every register that reads
// differently names the written one. The walk's values come from the register domains; what
// it finds changed is what the device's reads answer, not a list kept here. A register whose
// value the sensor changes by itself, with no write to name, is never cached: found the same
// way, by what reads differently after such a change.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "product/device/RemoteDeviceConditions.h"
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

// An enumeration written by name through the engine, or shown: its availability, its lock and
// its available entries read, as a consumer's feature list shows them.
struct FeatureStep
{
    const char *feature;
    const char *entry;  ///< null: shown
};

struct OfferedWrite
{
    const char *why;
    std::vector<FeatureStep> steps;
    const char *feature;
    const char *entry;  ///< offered after the steps by an engine whose cache kept a value of before
};

const OfferedWrite kOfferedWrites[] = {
    {"LineMode Output of the LineStart trigger's line, selected again",
     {{"TriggerSelector", "LineStart"},
      {"TriggerMode", "On"},
      {"TriggerSource", "Line1"},
      {"LineSelector", "Line2"},
      {"LineMode", nullptr},
      {"LineSelector", "Line1"}},
     "LineMode",
     "Output"},
    {"TriggerMode On of AcquisitionActive while FrameStart's is on",
     {{"TriggerSelector", "FrameStart"},
      {"TriggerMode", "On"},
      {"TriggerMode", nullptr},
      {"TriggerSelector", "AcquisitionActive"}},
     "TriggerMode",
     "On"},
    {"TriggerSource Line1 of FrameStart while LineStart's is Line1",
     {{"TriggerSelector", "LineStart"},
      {"TriggerSource", "Line1"},
      {"TriggerMode", "On"},
      {"TriggerSource", nullptr},
      {"TriggerSelector", "FrameStart"}},
     "TriggerSource",
     "Line1"},
    {"EncoderSourceA Line1 once line 1 is an output",
     {{"EncoderSourceA", nullptr}, {"LineSelector", "Line1"}, {"LineMode", "Output"}},
     "EncoderSourceA",
     "Line1"},
    {"LineMode Output of the encoders' reset line",
     {{"LineSelector", "Line2"}, {"LineMode", nullptr}, {"EncoderResetSource", "Line2"}},
     "LineMode",
     "Output"},
};

// The engine offers \a entry of \a feature now: the feature is available and not locked,
// and the entry is among its available ones. Reads all three.
bool Offers(GenApiEngine &engine, const char *feature, const char *entry)
{
    const bool open = engine.IsAvailable(feature) && !engine.IsLocked(feature);
    bool offered = false;
    for (const std::string &e : engine.AvailableEntries(feature))
        offered = offered || e == entry;
    return open && offered;
}

} // namespace

// Each row's steps by name, with the register cache on and off; what a step shows, an engine
// with its cache on keeps until an invalidator of its registers is written. Then the
// engine offers each entry of the feature exactly when an engine without a cache over the same
// device does (that one reads every condition from the device), and the value in question is
// either offered and taken, or not offered and refused as a raw write with nothing sent.
TEST(RegisterCache, TheEngineOffersWhatTheDeviceTakes)
{
    for (const OfferedWrite &w : kOfferedWrites) {
        for (bool cached : {true, false}) {
            SCOPED_TRACE(std::string(w.why) + (cached ? ", cache on" : ", cache off"));
            Device d;
            GenApiEngine engine(GenApiTexts().RemoteDeviceXml, *d.remote);
            ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
            engine.EnableRegisterCache(cached);
            for (const FeatureStep &s : w.steps) {
                if (s.entry == nullptr)
                    Offers(engine, s.feature, "");
                else
                    ASSERT_EQ(engine.SetEnumeration(s.feature, s.entry), "") << s.feature << " " << s.entry;
            }
            GenApiEngine uncached(GenApiTexts().RemoteDeviceXml, *d.remote);
            const RegisterDomain *domain = FindFeatureDomain(w.feature);
            ASSERT_NE(domain, nullptr);
            for (const DomainEntry &e : domain->entries)
                EXPECT_EQ(Offers(engine, w.feature, e.name), Offers(uncached, w.feature, e.name)) << e.name;
            d.sdk.ClearLog();
            if (Offers(engine, w.feature, w.entry)) {
                EXPECT_EQ(engine.SetEnumeration(w.feature, w.entry), "") << Device::LastError().text;
                continue;
            }
            int64_t value = -1;
            for (const DomainEntry &e : domain->entries)
                if (std::strcmp(e.name, w.entry) == 0)
                    value = e.value;
            EXPECT_EQ(d.WriteWord(domain->registerId, uint32_t(value)), GC_ERR_INVALID_PARAMETER);
            EXPECT_EQ(d.sdk.WriteTexts(), std::vector<std::string>{});
        }
    }
}

namespace {

const GenApiText &Served()
{
    static const GenApiText parsed(GenApiTexts().RemoteDeviceXml);
    return parsed;
}

uint32_t RegisterId(const std::string &node)
{
    for (const RemoteDeviceRegister &r : RemoteDeviceRegisterTable)
        if (node == r.nodeName)
            return r.descriptor.id;
    return 0;
}

double ReadNumber(Device &d, uint32_t id)
{
    if (Device::Reg(id).type == RegTypeFloat32) {
        float f = 0;
        EXPECT_EQ(d.ReadFloat(id, f), GC_ERR_SUCCESS) << FindRemoteDeviceRegister(id)->nodeName;
        return f;
    }
    uint32_t w = 0;
    EXPECT_EQ(d.ReadWord(id, w), GC_ERR_SUCCESS) << FindRemoteDeviceRegister(id)->nodeName;
    return w;
}

// A limit of a number now: the description's number, or the register it names (chosen by
// the index register's value for an indexed limit).
double LimitNow(Device &d, const DomainLimit &limit)
{
    DomainBound bound = limit.bound;
    if (limit.kind == DomainLimit::Kind::Indexed) {
        const double index = ReadNumber(d, limit.indexRegister);
        bound = index >= 0 && index < double(limit.byIndex.size()) ? limit.byIndex[size_t(index)] : limit.otherwise;
    }
    return bound.registerId != 0 ? ReadNumber(d, bound.registerId) : bound.value;
}

// What a walk writes to a register: each entry or Boolean value; a number's limits now and
// their middle; a command's 1.
std::vector<double> WalkValues(Device &d, const RegisterDomain &domain)
{
    std::vector<double> values;
    switch (domain.kind) {
    case DomainKind::Enumeration:
    case DomainKind::Boolean:
        for (int64_t v : DomainValues(domain))
            values.push_back(double(v));
        return values;
    case DomainKind::Command: return {1};
    case DomainKind::Integer:
    case DomainKind::Float: {
        const double lo = LimitNow(d, domain.min);
        const double hi = LimitNow(d, domain.max);
        const double middle = domain.kind == DomainKind::Integer ? std::floor((lo + hi) / 2) : (lo + hi) / 2;
        return {lo, middle, hi};
    }
    }
    return values;
}

using Snapshot = std::map<uint32_t, std::vector<uint8_t>>;

// Every register a consumer can read, as the port answers it; the blocks with the length
// their length register gives now.
Snapshot ReadEverything(Device &d)
{
    Snapshot snapshot;
    for (const RemoteDeviceRegister &r : RemoteDeviceRegisterTable) {
        const RegisterDescriptor &reg = r.descriptor;
        if (reg.access == RegAccessWO)
            continue;
        std::vector<uint8_t> &bytes = snapshot[reg.id];
        if (reg.type != RegTypeRaw) {
            EXPECT_EQ(d.ReadBytes(reg.id, bytes), GC_ERR_SUCCESS) << r.nodeName;
            continue;
        }
        const GenApiTextNode *node = Served().Find(r.nodeName);
        const uint32_t lengthId = node != nullptr ? RegisterId(node->Child("pLength")) : 0;
        EXPECT_NE(lengthId, 0u) << r.nodeName;
        uint32_t length = 0;
        if (lengthId != 0) {
            EXPECT_EQ(d.ReadWord(lengthId, length), GC_ERR_SUCCESS);
        }
        bytes.assign(length, 0);
        size_t size = bytes.size();
        if (size != 0) {
            EXPECT_EQ(d.remote->ReadPort(reg.address, bytes.data(), &size), GC_ERR_SUCCESS) << r.nodeName;
        }
    }
    return snapshot;
}

bool Names(const GenApiTextNode &node, const std::string &invalidator)
{
    for (const std::string &i : node.Children("pInvalidator"))
        if (i == invalidator)
            return true;
    return false;
}

} // namespace

// Seeded walks of raw register writes over the scripted sensor, two writes in three of the
// trigger, line, encoder and selector registers. After each write the device took, every
// register that reads differently from before it names the written register as a
// pInvalidator (or is not cached at all). AcquisitionStart (which starts the sensor and locks
// the layout) and DeviceReset (which ends the connection) are left out.
TEST(RegisterCache, EveryRegisterNamesTheWritesItsValueFollows)
{
    ASSERT_TRUE(Served().Ok()) << Served().Error();
    std::vector<const RegisterDomain *> all, roles;
    uint32_t roleGroups = SettingLineRoles | SettingTriggerSelection | SettingLineSelection | SettingEncoderSelection;
    for (const RegisterDomain &domain : RemoteDeviceRegisterDomains()) {
        if (domain.registerId == RegAcquisitionStart || domain.registerId == RegDeviceReset)
            continue;
        all.push_back(&domain);
        for (const RegisterSettingUse &u : RemoteDeviceRegisterSettingUses())
            if (u.id == domain.registerId && (u.changes & roleGroups) != 0)
                roles.push_back(&domain);
    }
    ASSERT_GE(roles.size(), 10u);

    std::set<std::pair<uint32_t, uint32_t>> followed;  // (written, changed)
    size_t taken = 0;
    for (uint32_t seed = 1; seed <= 50; ++seed) {
        std::mt19937 random(seed);
        Device d;
        Snapshot before = ReadEverything(d);
        for (int step = 0; step < 60; ++step) {
            const std::vector<const RegisterDomain *> &from = random() % 3 != 0 ? roles : all;
            const RegisterDomain &domain = *from[random() % from.size()];
            const std::vector<double> values = WalkValues(d, domain);
            const double value = values[random() % values.size()];
            const uint32_t id = domain.registerId;
            const GC_ERROR result = Device::Reg(id).type == RegTypeFloat32 ? d.WriteFloat(id, float(value))
                                                                         : d.WriteWord(id, uint32_t(value));
            if (result != GC_ERR_SUCCESS)
                continue;
            ++taken;
            const Snapshot after = ReadEverything(d);
            const std::string written = FindRemoteDeviceRegister(id)->nodeName;
            for (const auto &reading : after) {
                if (reading.first == id || reading.second == before[reading.first])
                    continue;
                const std::string changed = FindRemoteDeviceRegister(reading.first)->nodeName;
                followed.insert({id, reading.first});
                const GenApiTextNode *node = Served().Find(changed);
                ASSERT_NE(node, nullptr) << changed;
                if (node->Child("Cachable") == "NoCache")
                    continue;
                EXPECT_TRUE(Names(*node, written))
                    << changed << " reads differently after " << written << " = " << value << " (seed " << seed
                    << ", step " << step << ") but does not name it as pInvalidator";
            }
            before = after;
        }
    }
    // The walk reached the states where the writes reach far.
    EXPECT_GT(taken, 2000u);
    EXPECT_GT(followed.size(), 110u);
}

namespace {

// What a consumer writes to a register to find whether the device holds what was written:
// the walk's values, and one off a number's grid (an integer one past the middle, a float
// a quarter past it).
std::vector<double> ProbeValues(Device &d, const RegisterDomain &domain)
{
    std::vector<double> values = WalkValues(d, domain);
    if (domain.kind == DomainKind::Integer)
        values.push_back(values[1] + 1);
    else if (domain.kind == DomainKind::Float)
        values.push_back(values[1] + 0.25);
    return values;
}

} // namespace

// A write never fills a caching engine's value of a writable register: every such register of
// the table is read again after its write (WriteAround), or never cached. The values of the
// domains written to a device whose sensor keeps its region on its own granularity show why:
// the registers that read back otherwise than written are among them.
TEST(RegisterCache, AWriteNeverFillsTheCachedValueOfAWritableRegister)
{
    ASSERT_TRUE(Served().Ok()) << Served().Error();
    for (const RemoteDeviceRegister &r : RemoteDeviceRegisterTable) {
        if (r.descriptor.access != RegAccessRW)
            continue;
        const GenApiTextNode *node = Served().Find(r.nodeName);
        ASSERT_NE(node, nullptr) << r.nodeName;
        const std::string cachable = node->Child("Cachable");
        EXPECT_TRUE(cachable == "WriteAround" || cachable == "NoCache")
            << r.nodeName << " is cached as " << (cachable.empty() ? "WriteThrough (the default)" : cachable);
    }

    std::set<std::string> adjusted;
    for (const RegisterDomain &domain : RemoteDeviceRegisterDomains()) {
        const uint32_t id = domain.registerId;
        if (domain.kind == DomainKind::Command || Device::Reg(id).access != RegAccessRW)
            continue;
        // A region that leaves room for the offsets.
        Device d("Zeph2-100", "678", [](ScriptedSdk &sdk) {
            sdk.SetProperty("ROI1WidthX", "1024");
            sdk.SetProperty("ROI1HeightZ", "512");
            sdk.SetWriteRule("ROI1WidthX", RoundDownTo(16, 16));
            sdk.SetWriteRule("ROI1OffsetX", RoundDownTo(32));
        });
        const bool isFloat = Device::Reg(id).type == RegTypeFloat32;
        for (double value : ProbeValues(d, domain)) {
            const GC_ERROR result = isFloat ? d.WriteFloat(id, float(value)) : d.WriteWord(id, uint32_t(value));
            if (result != GC_ERR_SUCCESS)
                continue;
            const double written = isFloat ? double(float(value)) : double(uint32_t(value));
            const double read = ReadNumber(d, id);
            if (read == written)
                continue;
            const char *name = FindRemoteDeviceRegister(id)->nodeName;
            adjusted.insert(name);
            const std::string cachable = Served().Find(name)->Child("Cachable");
            EXPECT_TRUE(cachable == "WriteAround" || cachable == "NoCache")
                << name << " reads " << read << " after a write of " << written << " but is cached as "
                << (cachable.empty() ? "WriteThrough (the default)" : cachable);
        }
    }
    // The sensor's granularity and its whole microseconds reach several registers.
    EXPECT_GE(adjusted.size(), 3u) << ::testing::PrintToString(adjusted);
}

namespace {

/// What the sensor changes by itself, while nothing is written to the device: a value it
/// measures, receives or counts, and the one it goes to.
struct SensorChange
{
    const char *setting;  ///< the sensor's setting, or null: a profile arrives with \a value as its encoder count
    const char *value;
};

const SensorChange kSensorChanges[] = {
    {"Temperature", "55"}, {"IOState", "5"},      {"EncoderHTL", "1234"}, {"EncoderTTL", "4321"},
    {"Timestamp", "98765"}, {"ScannerState", "3"}, {nullptr, "777"},
};

void ChangeByItself(Device &d, const SensorChange &c)
{
    if (c.setting != nullptr) {
        d.sdk.SetProperty(c.setting, c.value);
        return;
    }
    ProfileState profile = d.config->GetLastProfile();
    profile.encoder = uint32_t(std::stoul(c.value));
    d.config->SetLastProfile(profile);
}

} // namespace

// With the engine's register cache on, a value the sensor changed by itself shows at the next
// read, and at every read after it: the temperature, all lines' levels and the selected line's.
TEST(RegisterCache, AValueTheSensorChangesByItselfShowsAtTheNextRead)
{
    Device d;
    GenApiEngine engine(GenApiTexts().RemoteDeviceXml, *d.remote);
    ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
    engine.EnableRegisterCache(true);
    ASSERT_EQ(engine.SetEnumeration("LineSelector", "Line1"), "");
    EXPECT_EQ(engine.Float("DeviceTemperature"), 35);
    EXPECT_EQ(engine.Integer("LineStatusAll"), 0);
    EXPECT_FALSE(engine.Boolean("LineStatus"));
    d.sdk.SetProperty("Temperature", "55");
    d.sdk.SetProperty("IOState", "5");
    for (int read = 1; read <= 2; ++read) {
        SCOPED_TRACE("read " + std::to_string(read));
        EXPECT_EQ(engine.Float("DeviceTemperature"), 55);
        EXPECT_EQ(engine.Integer("LineStatusAll"), 5);
        EXPECT_TRUE(engine.Boolean("LineStatus"));
    }
}

// Every register of the table that reads differently once the sensor changed one of its
// values by itself (no write in between) is served NoCache, and so is every register the table
// says the sensor changes; no other register of the table is.
TEST(RegisterCache, EveryRegisterTheSensorChangesByItselfIsNeverCached)
{
    ASSERT_TRUE(Served().Ok()) << Served().Error();
    std::set<std::string> changing;
    for (const SensorChange &c : kSensorChanges) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "a profile's encoder count");
        Device d;
        const Snapshot before = ReadEverything(d);
        ChangeByItself(d, c);
        const Snapshot after = ReadEverything(d);
        for (const auto &reading : after) {
            if (reading.second == before.at(reading.first))
                continue;
            const std::string name = FindRemoteDeviceRegister(reading.first)->nodeName;
            changing.insert(name);
            EXPECT_EQ(Served().Find(name)->Child("Cachable"), "NoCache")
                << name << " changes with the sensor's " << (c.setting != nullptr ? c.setting : "encoder count")
                << " but may be cached";
        }
    }
    // The changes reach the temperature, the lines' levels and the encoder count.
    for (const char *name : {"DeviceTemperature_Val", "LineStatus_Val", "LineStatusAll_Val", "EncoderValue_Val"})
        EXPECT_EQ(changing.count(name), 1u) << name;
    for (const RemoteDeviceRegister &r : RemoteDeviceRegisterTable) {
        const GenApiTextNode *node = Served().Find(r.nodeName);
        ASSERT_NE(node, nullptr) << r.nodeName;
        EXPECT_EQ(node->Child("Cachable") == "NoCache", r.source == RegisterValueSource::Sensor) << r.nodeName;
    }
}
