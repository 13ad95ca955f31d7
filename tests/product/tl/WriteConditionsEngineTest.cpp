// The write check's conditions against the description's own. The served remote device
// description runs in an independent GenApi engine (aravis) over a register map made from
// the product's register table; for every register of the domain table, every combination
// of the values of the registers its features' conditions read (found in the served text,
// not in the product's tables) is set, and each value the register takes is asked of both:
// the engine lets a consumer write it when some writable feature on the register is
// available and not locked, with the value's entry available, for TLParamsLocked 0 or 1;
// CheckDomainConditions evaluates the product's tables over the same register values.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/LastError.h"
#include "product/device/RemoteDeviceRegisterChecks.h"
#include "product/device/RemoteDeviceRegisterDomains.h"
#include "product/device/RemoteDeviceRegisterTable.h"
#include "product/tl/GenApiDescriptions.h"
#include "tests/genapi/GenApiEngine.h"
#include "tests/genapi/GenApiText.h"
#include "tests/product/tl/RemoteRegisterDouble.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;
using namespace GenTLCore::Testing;

namespace {

const GenApiText &Served()
{
    static const GenApiText parsed(GenApiTexts().RemoteDeviceXml);
    return parsed;
}

uint32_t DeviceRegisterId(const std::string &node)
{
    for (const RemoteDeviceRegister &r : RemoteDeviceRegisterTable)
        if (node == r.nodeName)
            return r.descriptor.id;
    return 0;
}

bool IsFeatureKind(const std::string &kind)
{
    return kind == "Enumeration" || kind == "Boolean" || kind == "Integer" || kind == "Float" || kind == "Command";
}

// The features a consumer writes \a reg through: a pValue on it, or on an indexed integer
// that picks it (ChunkEnable_ValDisp), without a read-only ImposedAccessMode.
std::vector<const GenApiTextNode *> WritableFeatures(const std::string &reg)
{
    std::vector<const GenApiTextNode *> features;
    for (const GenApiTextNode &node : Served().Nodes()) {
        if (!IsFeatureKind(node.kind) || node.Child("ImposedAccessMode") == "RO")
            continue;
        const std::string value = node.Child("pValue");
        bool reaches = value == reg;
        if (const GenApiTextNode *target = Served().Find(value)) {
            for (const std::string &picked : target->Children("pValueIndexed"))
                reaches = reaches || picked == reg;
        }
        if (reaches)
            features.push_back(&node);
    }
    return features;
}

// The device registers node \a name reads, directly or through the nodes it names.
void CollectRegisters(const std::string &name, std::set<uint32_t> &registers, int depth = 0)
{
    const GenApiTextNode *node = Served().Find(name);
    ASSERT_NE(node, nullptr) << name;
    ASSERT_LT(depth, 8) << name;
    if (node->kind == "IntReg") {
        registers.insert(DeviceRegisterId(name));
        return;
    }
    for (const char *tag : {"pIndex", "pVariable", "pValue", "pValueIndexed", "pValueDefault"})
        for (const std::string &next : node->Children(tag))
            CollectRegisters(next, registers, depth + 1);
}

std::vector<uint32_t> ConditionInputs(const std::vector<const GenApiTextNode *> &features)
{
    std::set<uint32_t> registers;
    for (const GenApiTextNode *f : features) {
        for (const char *tag : {"pIsAvailable", "pIsLocked"})
            if (f->Has(tag))
                CollectRegisters(f->Child(tag), registers);
        for (const GenApiTextNode &e : f->entries)
            if (e.Has("pIsAvailable"))
                CollectRegisters(e.Child("pIsAvailable"), registers);
    }
    return std::vector<uint32_t>(registers.begin(), registers.end());
}

// What an input register can hold: the values of its enumeration or Boolean, else 0 and 1
// (the availability and lock registers).
std::vector<int64_t> InputValues(uint32_t id)
{
    const RegisterDomain *d = FindRegisterDomain(id);
    if (d != nullptr && (d->kind == DomainKind::Enumeration || d->kind == DomainKind::Boolean))
        return DomainValues(*d);
    return {0, 1};
}

// The values to ask about: the entries or 0 and 1; a number or command has no condition on
// its value, one stands for all.
std::vector<int64_t> ValuesOf(const RegisterDomain &d)
{
    if (d.kind == DomainKind::Enumeration || d.kind == DomainKind::Boolean)
        return DomainValues(d);
    return {1};
}

class WriteConditions : public ::testing::Test
{
protected:
    WriteConditions()
        : engine(
              GenApiTexts().RemoteDeviceXml,
              [this](uint64_t address, void *buffer, size_t size) { return map.Read(address, buffer, size); },
              [this](uint64_t address, const void *buffer, size_t size) { return map.Write(address, buffer, size); })
    {
    }

    // Some writable feature lets a consumer write \a value now, whatever TLParamsLocked holds.
    bool EngineOffers(const std::vector<const GenApiTextNode *> &features, int64_t value)
    {
        for (int64_t tlParamsLocked : {0, 1}) {
            EXPECT_EQ(engine.SetInteger("TLParamsLocked", tlParamsLocked), "");
            for (const GenApiTextNode *f : features) {
                if (!engine.IsAvailable(f->name) || engine.IsLocked(f->name))
                    continue;
                if (f->kind != "Enumeration")
                    return true;
                for (const GenApiTextNode &e : f->entries) {
                    if (ParseGenApiNumber(e.Child("Value")) != value)
                        continue;
                    for (const std::string &available : engine.AvailableEntries(f->name))
                        if (available == e.name)
                            return true;
                }
            }
        }
        return false;
    }

    bool ProductOffers(const RegisterDomain &d, int64_t value)
    {
        return CheckDomainConditions(d, double(value), [this](uint32_t id, int64_t &v) {
                   v = map.words[id];
                   return true;
               }) == GC_ERR_SUCCESS;
    }

    RemoteRegisterDouble map;
    GenApiEngine engine;
};

} // namespace

TEST_F(WriteConditions, TheCheckOffersWhatTheDescriptionOffersInEveryState)
{
    ASSERT_TRUE(Served().Ok()) << Served().Error();
    ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
    size_t asked = 0, refused = 0, withConditions = 0;
    std::vector<std::string> disagreements;
    for (const RegisterDomain &d : RemoteDeviceRegisterDomains()) {
        const std::string reg = FindRemoteDeviceRegister(d.registerId)->nodeName;
        const std::vector<const GenApiTextNode *> features = WritableFeatures(reg);
        std::vector<uint32_t> inputs;
        ASSERT_NO_FATAL_FAILURE(inputs = ConditionInputs(features)) << reg;
        if (!inputs.empty())
            ++withConditions;
        // Every combination of the inputs' values, as an odometer over their value lists.
        std::vector<size_t> at(inputs.size(), 0);
        for (bool more = true; more;) {
            map.words.clear();
            std::string state;
            for (size_t i = 0; i < inputs.size(); ++i) {
                const int64_t v = InputValues(inputs[i])[at[i]];
                map.words[inputs[i]] = uint32_t(v);
                state += std::string(" ") + FindRemoteDeviceRegister(inputs[i])->nodeName + "=" + std::to_string(v);
            }
            for (int64_t value : ValuesOf(d)) {
                // No writable feature: the register keeps the value check alone.
                const bool expected = features.empty() || EngineOffers(features, value);
                const bool offered = ProductOffers(d, value);
                ++asked;
                refused += offered ? 0 : 1;
                if (offered != expected) {
                    disagreements.push_back(reg + " = " + std::to_string(value) + " with" + state + ": the check " +
                                            (offered ? "takes" : "refuses") + " it");
                }
                if (!offered) {
                    ThreadErrorRecord last;
                    GetLastError(last);
                    EXPECT_EQ(last.code, GC_ERR_INVALID_PARAMETER);
                    EXPECT_EQ(last.text.rfind(d.features.front().name, 0), 0u) << last.text;
                }
            }
            more = false;
            for (size_t i = 0; i < inputs.size() && !more; ++i) {
                if (++at[i] < InputValues(inputs[i]).size())
                    more = true;
                else
                    at[i] = 0;
            }
        }
    }
    EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " disagreements, the first: " << disagreements[0];
    EXPECT_GT(asked, 500u);
    EXPECT_GT(refused, 150u);
    EXPECT_GE(withConditions, 20u);
}
