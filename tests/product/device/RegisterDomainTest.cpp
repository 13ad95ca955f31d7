// The values the registers behind the description's enumerations, Booleans, bounded numbers
// and conditioned commands accept, and when. They come from one table
// (RemoteDeviceRegisterDomains, with its conditions in RemoteDeviceConditions): the served
// description, parsed here on its own, offers exactly what the tables hold, every feature of
// that kind on a writable register is in them, and through the remote device's port each
// value the table lists is taken while each value beside it is refused with nothing moved.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "product/device/RemoteDeviceConditions.h"
#include "product/device/RemoteDeviceRegisterDomains.h"
#include "product/tl/GenApiDescriptions.h"
#include "tests/genapi/GenApiText.h"
#include "tests/product/device/RemoteDeviceFixture.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;
using namespace GenTLCore::PovixTL::Scripted;
using namespace GenTLCore::Testing;

namespace {

using Device = RemoteDeviceOnScript;

const GenApiText &Served()
{
    static const GenApiText parsed(GenApiTexts().RemoteDeviceXml);
    return parsed;
}

const char *NodeOf(uint32_t id) { return FindRemoteDeviceRegister(id)->nodeName; }

bool IsRegisterNode(const GenApiTextNode *node)
{
    return node != nullptr && (node->kind == "IntReg" || node->kind == "FloatReg");
}

// The register nodes a feature's value reaches: its pValue, or, through an indexed integer
// (ChunkEnable_ValDisp), each register it picks.
std::vector<std::string> ValueRegisters(const GenApiTextNode &feature)
{
    const std::string value = feature.Child("pValue");
    const GenApiTextNode *target = Served().Find(value);
    if (IsRegisterNode(target))
        return {value};
    std::vector<std::string> registers;
    if (target != nullptr) {
        for (const std::string &indexed : target->Children("pValueIndexed"))
            if (IsRegisterNode(Served().Find(indexed)))
                registers.push_back(indexed);
    }
    return registers;
}

bool IsWritableDeviceRegister(const std::string &node)
{
    for (const GenApiRegisterNode &r : Served().RegisterNodes())
        if (r.name == node)
            return r.port == "Device" && (r.access == "RW" || r.access == "WO");
    return false;
}

const char *KindText(DomainKind kind)
{
    switch (kind) {
    case DomainKind::Enumeration: return "Enumeration";
    case DomainKind::Boolean: return "Boolean";
    case DomainKind::Integer: return "Integer";
    case DomainKind::Float: return "Float";
    case DomainKind::Command: return "Command";
    }
    return "";
}

// A bound as the description writes it: a number, or the name of a node.
void ExpectBound(const DomainBound &bound, const std::string &number, const std::string &node, const char *what)
{
    SCOPED_TRACE(what);
    if (bound.registerId != 0) {
        EXPECT_EQ(node, NodeOf(bound.registerId));
        EXPECT_EQ(number, "");
    } else {
        ASSERT_NE(number, "");
        EXPECT_DOUBLE_EQ(std::strtod(number.c_str(), nullptr), bound.value);
        EXPECT_EQ(node, "");
    }
}

// The element of \a node with attribute Index \a index: its tag and its text.
std::pair<std::string, std::string> IndexedChild(const GenApiTextNode &node, size_t index)
{
    for (const GenApiElement &e : node.children) {
        const auto at = e.attributes.find("Index");
        if (at != e.attributes.end() && at->second == std::to_string(index))
            return {e.tag, e.text};
    }
    return {"", ""};
}

void ExpectLimit(const GenApiTextNode &feature, const DomainLimit &limit, bool isMin)
{
    const std::string number = feature.Child(isMin ? "Min" : "Max");
    const std::string node = feature.Child(isMin ? "pMin" : "pMax");
    switch (limit.kind) {
    case DomainLimit::Kind::None:
        EXPECT_EQ(number + node, "");
        return;
    case DomainLimit::Kind::Fixed:
        ExpectBound(limit.bound, number, node, isMin ? "Min" : "Max");
        return;
    case DomainLimit::Kind::Indexed: {
        ASSERT_EQ(node, limit.indexedNode);
        const GenApiTextNode *chooser = Served().Find(node);
        ASSERT_NE(chooser, nullptr);
        EXPECT_EQ(chooser->Child("pIndex"), NodeOf(limit.indexRegister));
        EXPECT_EQ(chooser->Children("ValueIndexed").size() + chooser->Children("pValueIndexed").size(),
                  limit.byIndex.size());
        for (size_t i = 0; i < limit.byIndex.size(); ++i) {
            const auto child = IndexedChild(*chooser, i);
            const bool pointer = child.first == "pValueIndexed";
            ExpectBound(limit.byIndex[i], pointer ? "" : child.second, pointer ? child.second : "", "indexed");
        }
        ExpectBound(limit.otherwise, chooser->Child("ValueDefault"), chooser->Child("pValueDefault"), "default");
        return;
    }
    }
}

std::string Text(const char *text) { return text != nullptr ? text : ""; }

std::string Trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

} // namespace

// Each feature the table names is in the served description with the table's kind, on the
// table's register, with exactly the table's entries (names and values, in order) or limits,
// and with the table's conditions: pIsAvailable and pIsLocked, a read-only access, each
// entry's pIsAvailable.
TEST(RegisterDomains, TheServedDescriptionOffersWhatTheTableHolds)
{
    ASSERT_TRUE(Served().Ok()) << Served().Error();
    ASSERT_FALSE(RemoteDeviceRegisterDomains().empty());
    for (const RegisterDomain &d : RemoteDeviceRegisterDomains()) {
        SCOPED_TRACE(NodeOf(d.registerId));
        ASSERT_FALSE(d.features.empty());
        for (const RegisterFeature &f : d.features) {
            const char *name = f.name;
            SCOPED_TRACE(name);
            const GenApiTextNode *feature = Served().Find(name);
            ASSERT_NE(feature, nullptr);
            EXPECT_EQ(feature->kind, KindText(d.kind));
            const std::vector<std::string> registers = ValueRegisters(*feature);
            EXPECT_NE(std::find(registers.begin(), registers.end(), NodeOf(d.registerId)), registers.end());
            std::vector<std::pair<std::string, int64_t>> served, table;
            for (const GenApiTextNode &e : feature->entries)
                served.emplace_back(e.name, ParseGenApiNumber(e.Child("Value")));
            for (const DomainEntry &e : d.entries)
                table.emplace_back(e.name, e.value);
            EXPECT_EQ(served, table);
            EXPECT_EQ(feature->Child("pIsAvailable"), Text(f.available));
            EXPECT_EQ(feature->Child("pIsLocked"), Text(f.locked));
            EXPECT_EQ(feature->Child("ImposedAccessMode") == "RO", f.readOnly);
            for (size_t i = 0; i < feature->entries.size() && i < d.entries.size(); ++i)
                EXPECT_EQ(feature->entries[i].Child("pIsAvailable"), Text(d.entries[i].available)) << d.entries[i].name;
            if (d.kind == DomainKind::Integer || d.kind == DomainKind::Float) {
                ExpectLimit(*feature, d.min, true);
                ExpectLimit(*feature, d.max, false);
            }
        }
    }
}

// Each condition node is served as the table declares it, the node the write handlers
// evaluate: an indexed integer with its index and values, a swiss knife with its variables
// and formula, TLParamsLocked with its value.
TEST(RegisterDomains, TheServedConditionsAreTheTables)
{
    ASSERT_FALSE(RemoteDeviceConditions().empty());
    for (const RemoteCondition &c : RemoteDeviceConditions()) {
        SCOPED_TRACE(c.name);
        const GenApiTextNode *node = Served().Find(c.name);
        ASSERT_NE(node, nullptr);
        switch (c.kind) {
        case ConditionKind::Consumer:
            EXPECT_EQ(node->kind, "Integer");
            EXPECT_EQ(ParseGenApiNumber(node->Child("Value")), c.declared);
            EXPECT_FALSE(node->Has("pValue"));
            break;
        case ConditionKind::Indexed: {
            EXPECT_EQ(node->kind, "Integer");
            EXPECT_EQ(node->Child("pIndex"), Text(c.index));
            const std::vector<std::string> values = node->Children("ValueIndexed");
            ASSERT_EQ(values.size(), c.byIndex.size());
            EXPECT_FALSE(node->Has("pValueIndexed"));
            for (size_t i = 0; i < values.size(); ++i) {
                EXPECT_EQ(IndexedChild(*node, i).second, values[i]);
                EXPECT_EQ(ParseGenApiNumber(values[i]), c.byIndex[i]);
            }
            EXPECT_EQ(ParseGenApiNumber(node->Child("ValueDefault")), c.otherwise);
            break;
        }
        case ConditionKind::Formula: {
            EXPECT_EQ(node->kind, "IntSwissKnife");
            EXPECT_EQ(Trimmed(node->Child("Formula")), Text(c.formula));
            std::vector<std::pair<std::string, std::string>> served, table;
            for (const GenApiElement &e : node->children)
                if (e.tag == "pVariable")
                    served.emplace_back(e.attributes.at("Name"), e.text);
            for (const ConditionVariable &v : c.variables)
                table.emplace_back(v.name, v.node);
            EXPECT_EQ(served, table);
            break;
        }
        }
    }
}

// An engine that caches register values drops a register only when one of its invalidators
// is written. A register no consumer writes (an availability computed by the device, MaxFps)
// is never written, so naming it invalidates nothing: whoever names it names its own
// invalidators as well.
TEST(RegisterDomains, ARegisterNoConsumerWritesPassesItsInvalidatorsOn)
{
    size_t passedOn = 0;
    for (const GenApiTextNode &node : Served().Nodes()) {
        const std::vector<std::string> invalidators = node.Children("pInvalidator");
        for (const std::string &name : invalidators) {
            const GenApiTextNode *invalidator = Served().Find(name);
            ASSERT_NE(invalidator, nullptr) << name;
            if (invalidator->Child("AccessMode") != "RO")
                continue;
            ++passedOn;
            for (const std::string &inner : invalidator->Children("pInvalidator")) {
                EXPECT_NE(std::find(invalidators.begin(), invalidators.end(), inner), invalidators.end())
                    << node.name << " names " << name << " but not " << inner << ", which invalidates it";
            }
        }
    }
    EXPECT_GE(passedOn, 10u);
}

// The groups the registers show and change: one row per register, in register order; only
// a register a consumer writes changes a group; and every register that a condition or a limit
// of the tables reads and that no consumer writes (the device computes or measures it) says
// which groups it shows. So a condition that comes to read such a register brings the
// invalidators of that register with it.
TEST(RegisterDomains, EveryComputedRegisterAConditionOrALimitReadsSaysWhatItShows)
{
    uint32_t previous = 0;
    for (const RegisterSettingUse &u : RemoteDeviceRegisterSettingUses()) {
        ASSERT_NE(FindRemoteDeviceRegister(u.id), nullptr) << u.id;
        EXPECT_GT(u.id, previous) << NodeOf(u.id);
        previous = u.id;
        if (u.changes != 0) {
            EXPECT_NE(FindRemoteDeviceRegister(u.id)->descriptor.access, RegAccessRO) << NodeOf(u.id);
        }
    }
    std::set<uint32_t> read;
    const RegisterReading unknown = [&read](uint32_t id, int64_t &) {
        read.insert(id);
        return false;  // unknown: every input is read
    };
    const auto readBound = [&read](const DomainBound &b) {
        if (b.registerId != 0)
            read.insert(b.registerId);
    };
    for (const RegisterDomain &d : RemoteDeviceRegisterDomains()) {
        for (const RegisterFeature &f : d.features) {
            for (const char *node : {f.available, f.locked})
                if (node != nullptr)
                    EvaluateCondition(node, unknown);
        }
        for (const DomainEntry &e : d.entries)
            if (e.available != nullptr)
                EvaluateCondition(e.available, unknown);
        for (const DomainLimit *limit : {&d.min, &d.max}) {
            readBound(limit->bound);
            readBound(limit->otherwise);
            for (const DomainBound &b : limit->byIndex)
                readBound(b);
            if (limit->indexRegister != 0)
                read.insert(limit->indexRegister);
        }
    }
    size_t computed = 0;
    for (uint32_t id : read) {
        if (FindRemoteDeviceRegister(id)->descriptor.access != RegAccessRO)
            continue;
        ++computed;
        uint32_t shows = 0;
        for (const RegisterSettingUse &u : RemoteDeviceRegisterSettingUses())
            if (u.id == id)
                shows = u.shows;
        EXPECT_NE(shows, 0u) << NodeOf(id) << " is read by a condition or a limit and shows no group";
    }
    EXPECT_GE(computed, 20u);
}

// Every writable feature on a writable register of the device that the description gives a
// pIsAvailable or pIsLocked, or an entry with a pIsAvailable, is in the table with them: the
// write check would otherwise let that register take values the description does not offer
// at that moment.
TEST(RegisterDomains, EveryConditionOfAWritableFeatureIsInTheTable)
{
    size_t covered = 0;
    for (const GenApiTextNode &node : Served().Nodes()) {
        if (node.Child("ImposedAccessMode") == "RO")
            continue;
        bool conditioned = node.Has("pIsAvailable") || node.Has("pIsLocked");
        for (const GenApiTextNode &e : node.entries)
            conditioned = conditioned || e.Has("pIsAvailable");
        if (!conditioned)
            continue;
        for (const std::string &reg : ValueRegisters(node)) {
            if (!IsWritableDeviceRegister(reg))
                continue;
            SCOPED_TRACE(node.name + " on " + reg);
            const RegisterDomain *d = FindFeatureDomain(node.name.c_str());
            ASSERT_NE(d, nullptr) << "not in the table";
            const RegisterFeature *f = FindDomainFeature(*d, node.name.c_str());
            ASSERT_NE(f, nullptr);
            EXPECT_FALSE(f->readOnly);
            EXPECT_EQ(Text(f->available), node.Child("pIsAvailable"));
            EXPECT_EQ(Text(f->locked), node.Child("pIsLocked"));
            ++covered;
        }
    }
    EXPECT_GT(covered, 40u);
}

// The other way round: an enumeration or Boolean whose value reaches a writable register of
// the device, or a number with a limit on one, that the table did not know would let that
// register take values the description does not offer.
TEST(RegisterDomains, EveryLimitedFeatureOnAWritableRegisterIsInTheTable)
{
    size_t covered = 0;
    for (const GenApiTextNode &node : Served().Nodes()) {
        const bool choice = node.kind == "Enumeration" || node.kind == "Boolean";
        const bool number = (node.kind == "Integer" || node.kind == "Float") &&
                            (node.Has("Min") || node.Has("Max") || node.Has("pMin") || node.Has("pMax"));
        if (!choice && !number)
            continue;
        for (const std::string &reg : ValueRegisters(node)) {
            if (!IsWritableDeviceRegister(reg))
                continue;
            SCOPED_TRACE(node.name + " on " + reg);
            const RegisterDomain *d = FindFeatureDomain(node.name.c_str());
            ASSERT_NE(d, nullptr) << "not in the table";
            if (node.name != "ChunkEnable") {  // one feature over three registers
                EXPECT_EQ(reg, NodeOf(d->registerId));
            }
            ++covered;
        }
    }
    EXPECT_GT(covered, 40u);
}

namespace {

// Where each listed value may be written: some are offered only in one region and for one
// component (the pixel formats, ComponentEnable), the output settings only for an output line,
// the reset edge only while a line resets the encoders.
using StateSetup = void (*)(Device &);
const StateSetup kStates[] = {
    [](Device &) {},
    [](Device &d) { ASSERT_EQ(d.WriteWord(RegRegionSelector, 1), GC_ERR_SUCCESS); },
    [](Device &d) {
        ASSERT_EQ(d.WriteWord(RegRegionSelector, 1), GC_ERR_SUCCESS);
        ASSERT_EQ(d.WriteWord(RegComponentSelector, 1), GC_ERR_SUCCESS);
    },
    [](Device &d) { ASSERT_EQ(d.WriteWord(RegLineMode, 1), GC_ERR_SUCCESS); },
    [](Device &d) { ASSERT_EQ(d.WriteWord(RegEncoderResetSource, 1), GC_ERR_SUCCESS); },
};

// Read-only in the description and written by no handler: its one value is refused as the
// register map refuses a register without a write case, not as a value outside its entries.
constexpr uint32_t kUnwrittenRegister = RegChunkScan3dOutputMode;

// Values beside the listed ones: next to each entry, far off, and those a 32-bit register
// reads as negative.
std::vector<uint32_t> ValuesBeside(const std::vector<int64_t> &listed)
{
    std::set<int64_t> candidates = {99, 0x7FFFFFFF, 0x80000000LL, 0xFFFFFFFFLL};
    for (int64_t v : listed) {
        candidates.insert(v - 1);
        candidates.insert(v + 1);
    }
    std::vector<uint32_t> beside;
    for (int64_t v : candidates)
        if (v >= 0 && v <= 0xFFFFFFFFLL && std::find(listed.begin(), listed.end(), v) == listed.end())
            beside.push_back(uint32_t(v));
    return beside;
}

} // namespace

// A raw port write of each listed value is taken (in some state where the description
// offers it); a value beside them is refused with -1009 before any command leaves, and the
// store and the register keep what they had.
TEST(RegisterDomains, EnumerationsAndBooleansTakeTheirEntriesAndRefuseEverythingElse)
{
    size_t refused = 0;
    for (const RegisterDomain &d : RemoteDeviceRegisterDomains()) {
        if (d.kind != DomainKind::Enumeration && d.kind != DomainKind::Boolean)
            continue;
        if (Device::Reg(d.registerId).access == RegAccessRO)
            continue;
        SCOPED_TRACE(NodeOf(d.registerId));
        const std::vector<int64_t> listed = DomainValues(d);
        for (int64_t v : listed) {
            SCOPED_TRACE("listed " + std::to_string(v));
            GC_ERROR best = GC_ERR_INVALID_PARAMETER;
            for (StateSetup state : kStates) {
                Device device;
                state(device);
                const GC_ERROR result = device.WriteWord(d.registerId, uint32_t(v));
                if (result != GC_ERR_INVALID_PARAMETER) {
                    best = result;
                    break;
                }
            }
            EXPECT_EQ(best, d.registerId == kUnwrittenRegister ? GC_ERR_ERROR : GC_ERR_SUCCESS);
        }
        for (uint32_t v : ValuesBeside(listed)) {
            SCOPED_TRACE("beside " + std::to_string(v));
            Device device;
            uint32_t before = 0;
            ASSERT_EQ(device.ReadWord(d.registerId, before), GC_ERR_SUCCESS);
            const std::vector<double> store = StoreFingerprint(*device.config);
            device.sdk.ClearLog();
            EXPECT_EQ(device.WriteWord(d.registerId, v), GC_ERR_INVALID_PARAMETER);
            EXPECT_EQ(Device::LastError().code, GC_ERR_INVALID_PARAMETER);
            EXPECT_EQ(Device::LastError().text.rfind(d.features.front().name, 0), 0u) << Device::LastError().text;
            EXPECT_TRUE(device.sdk.WriteTexts().empty());
            EXPECT_EQ(StoreFingerprint(*device.config), store);
            uint32_t after = 0;
            ASSERT_EQ(device.ReadWord(d.registerId, after), GC_ERR_SUCCESS);
            EXPECT_EQ(after, before);
            ++refused;
        }
    }
    EXPECT_GT(refused, 150u);
}
