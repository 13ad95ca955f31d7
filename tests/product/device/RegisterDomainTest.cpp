// The values the registers behind the description's enumerations, Booleans and bounded
// numbers accept. They come from one table (RemoteDeviceRegisterDomains): the served
// description, parsed here on its own, offers exactly what the table holds, every feature of
// that kind on a writable register is in it, and through the remote device's port each value
// the table lists is taken while each value beside it is refused with nothing moved.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

} // namespace

// Each feature the table names is in the served description with the table's kind, on the
// table's register, with exactly the table's entries (names and values, in order) or limits.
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
            if (d.kind == DomainKind::Integer || d.kind == DomainKind::Float) {
                ExpectLimit(*feature, d.min, true);
                ExpectLimit(*feature, d.max, false);
            }
        }
    }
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
// component (the pixel formats, ComponentEnable), the output settings only for an output line.
using StateSetup = void (*)(Device &);
const StateSetup kStates[] = {
    [](Device &) {},
    [](Device &d) { ASSERT_EQ(d.WriteWord(RegRegionSelector, 1), GC_ERR_SUCCESS); },
    [](Device &d) {
        ASSERT_EQ(d.WriteWord(RegRegionSelector, 1), GC_ERR_SUCCESS);
        ASSERT_EQ(d.WriteWord(RegComponentSelector, 1), GC_ERR_SUCCESS);
    },
    [](Device &d) { ASSERT_EQ(d.WriteWord(RegLineMode, 1), GC_ERR_SUCCESS); },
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
