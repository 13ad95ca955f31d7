// The five descriptions in an independent GenApi engine (aravis): every text loads with
// every node, and the module descriptions drive the product's modules (on the scripted
// sensor) the way a consumer's GenApi would.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "product/tl/GenApiDescriptions.h"
#include "tests/genapi/GenApiEngine.h"
#include "tests/genapi/GenApiText.h"
#include "tests/product/tl/ProductBrandedTree.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;
using namespace GenTLCore::Testing;

namespace {

struct Text {
    const char *module;
    const std::string GenApiTextSet::*text;
};

const Text kTexts[] = {
    {"system", &GenApiTextSet::SystemXml},
    {"interface", &GenApiTextSet::InterfaceXml},
    {"local device", &GenApiTextSet::LocalDeviceXml},
    {"data stream", &GenApiTextSet::DataStreamXml},
    {"remote device", &GenApiTextSet::RemoteDeviceXml},
};

int32_t NoPort(uint64_t, const void *, size_t)
{
    return GC_ERR_NOT_IMPLEMENTED;
}

} // namespace

// aravis builds a node for every node of the text, of the same kind: nothing the schema
// allows was dropped or misread.
TEST(GenApiEngineLoad, EveryTextLoadsWithEveryNode)
{
    for (const Text &t : kTexts) {
        SCOPED_TRACE(t.module);
        const std::string &xml = GenApiTexts().*t.text;
        GenApiEngine engine(xml, [](uint64_t, void *, size_t) { return int32_t(GC_ERR_NOT_IMPLEMENTED); }, NoPort);
        ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
        const GenApiText parsed(xml);
        std::vector<std::pair<std::string, std::string>> expected;
        for (const GenApiTextNode &n : parsed.Nodes())
            expected.emplace_back(n.name, n.kind);
        EXPECT_EQ(engine.Nodes(), expected);
        EXPECT_TRUE(engine.Accesses().empty()) << "loading reads nothing";
    }
}

class ModuleDescriptionsInEngine : public ProductBrandedTree
{
protected:
    struct Module {
        const char *module;
        const std::string GenApiTextSet::*text;
        GenTLPort *port;
        /// Node -> part of the error its read must give; every other read succeeds.
        std::map<std::string, std::string> failing;
    };

    std::vector<Module> Modules()
    {
        // aravis serves no event ports, so the two event value registers fail in the
        // engine; the interface refuses reads of DeviceForceIP_Val (a write-only command
        // register declared read-write).
        const char *const noEvents = "Events not implemented";
        return {
            {"system", &GenApiTextSet::SystemXml, system.Get(), {{"EventTestValue", noEvents}}},
            {"interface", &GenApiTextSet::InterfaceXml, itf.Get(), {{"DeviceForceIP_Val", "-1001"}}},
            {"local device",
             &GenApiTextSet::LocalDeviceXml,
             device.Get(),
             {{"EventDeviceLost", noEvents}, {"EventDeviceLost_Val", noEvents}}},
            {"data stream", &GenApiTextSet::DataStreamXml, stream.Get(), {}},
        };
    }
};

// Every feature and register node that is implemented, available and readable reads
// through the module's port; enumerations find an entry for what their register holds.
TEST_F(ModuleDescriptionsInEngine, EveryFeatureReadsOverTheProductModules)
{
    OpenTree();
    for (Module &m : Modules()) {
        SCOPED_TRACE(m.module);
        GenApiEngine engine(GenApiTexts().*m.text, *m.port);
        ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
        size_t reads = 0;
        for (const GenApiEngine::FeatureReading &r : engine.ReadAllFeatures()) {
            if (!r.read)
                continue;
            ++reads;
            const auto expected = m.failing.find(r.name);
            if (expected == m.failing.end()) {
                EXPECT_EQ(r.error, "") << r.name;
            } else {
                EXPECT_NE(r.error.find(expected->second), std::string::npos) << r.name << ": " << r.error;
                m.failing.erase(expected);
            }
        }
        EXPECT_GT(reads, 10u);
        for (const auto &left : m.failing)
            ADD_FAILURE() << left.first << " was not read";
    }
}

TEST_F(ModuleDescriptionsInEngine, SystemShowsTheProductAndTheGenTLVersions)
{
    OpenTree();
    GenApiEngine engine(GenApiTexts().SystemXml, *system);
    EXPECT_EQ(engine.String("TLVendorName"), "Tarvik Dru GmbH");
    EXPECT_EQ(engine.String("TLModelName"), "Povix3D");
    EXPECT_EQ(engine.String("TLVersion"), "1.0.1");
    EXPECT_EQ(engine.Enumeration("TLType"), "Custom");
    EXPECT_EQ(engine.AvailableEntries("TLType"), std::vector<std::string>{"Custom"});
    EXPECT_EQ(engine.Integer("GenTLVersionMajor"), 1);
    EXPECT_EQ(engine.Integer("GenTLVersionMinor"), 6);
    engine.ClearAccesses();
    EXPECT_EQ(engine.Integer("GenTLSFNCVersionMajor"), 1);
    EXPECT_EQ(engine.Integer("GenTLSFNCVersionMinor"), 1);
    EXPECT_TRUE(engine.Accesses().empty()) << "the SFNC version is a constant of the text";
    EXPECT_EQ(engine.String("InterfaceID"), "Povix3D_GenTL_Interface");
}

// Before the first interface update no interface exists: the selector and the selected
// interface's ID are unavailable and the display node reads 0 through MagicReadZero.
TEST_F(ModuleDescriptionsInEngine, SelectedFeaturesAreUnavailableWithoutChildren)
{
    OpenSystem();
    GenApiEngine system0(GenApiTexts().SystemXml, *system);
    EXPECT_EQ(system0.Integer("NrInterfaces_Val"), 0);
    EXPECT_FALSE(system0.IsAvailable("InterfaceSelector"));
    EXPECT_FALSE(system0.IsAvailable("InterfaceID"));
    EXPECT_EQ(system0.Integer("InterfaceSelector_ValDisp"), 0);
    EXPECT_EQ(system0.Integer("SelectedInterfaceValid_Calc"), 0);

    // An interface whose update finds no device.
    devices.clear();
    bool8_t changed = 0;
    ASSERT_EQ(consumer->TLUpdateInterfaceList(systemHandle, &changed, 0), GC_ERR_SUCCESS);
    EXPECT_TRUE(system0.IsAvailable("InterfaceSelector"));
    std::string id;
    ASSERT_EQ(consumer->TLGetInterfaceID(systemHandle, 0, id), GC_ERR_SUCCESS);
    ASSERT_EQ(consumer->TLOpenInterface(systemHandle, id.c_str(), &interfaceHandle), GC_ERR_SUCCESS);
    ASSERT_EQ(library->GetHandleOfType(interfaceHandle, itf), GC_ERR_SUCCESS);
    ASSERT_EQ(consumer->IFUpdateDeviceList(interfaceHandle, &changed, 0), GC_ERR_SUCCESS);
    GenApiEngine interface0(GenApiTexts().InterfaceXml, *itf);
    EXPECT_FALSE(interface0.IsAvailable("DeviceSelector"));
    for (const char *feature : {"DeviceID", "DeviceVendorName", "DeviceModelName", "DeviceAccessStatus",
                                "DeviceSerialNumber", "DeviceUserID", "DeviceTLVersionMajor", "DeviceTLVersionMinor",
                                "DeviceIPAddress", "DeviceSubnetMask", "DeviceGateway", "DeviceMACAddress",
                                "DeviceForceIP", "DeviceForceIPAddress", "DeviceForceSubnetMask",
                                "DeviceForceGateway"})
        EXPECT_FALSE(interface0.IsAvailable(feature)) << feature;
}

// The interface's TL type is "Custom", so no TL version is ever available; the selected
// device's features are, once it is listed.
TEST_F(ModuleDescriptionsInEngine, InterfaceOffersNoTLVersions)
{
    OpenTree();
    GenApiEngine engine(GenApiTexts().InterfaceXml, *itf);
    EXPECT_EQ(engine.Integer("TLVersionsAvailable_Val"), 0);
    for (const char *feature : {"InterfaceTLVersionMajor", "InterfaceTLVersionMinor", "DeviceTLVersionMajor",
                                "DeviceTLVersionMinor"})
        EXPECT_FALSE(engine.IsAvailable(feature)) << feature;
    EXPECT_TRUE(engine.IsAvailable("DeviceID"));
    EXPECT_EQ(engine.String("DeviceID"), "12345_678");
    EXPECT_EQ(engine.Enumeration("DeviceAccessStatus"), "OpenReadWrite");
    EXPECT_EQ(engine.Execute("DeviceUpdateList"), "");
}

TEST_F(ModuleDescriptionsInEngine, LocalDeviceHasNoEventThreadControl)
{
    OpenTree();
    GenApiEngine engine(GenApiTexts().LocalDeviceXml, *device);
    EXPECT_EQ(engine.Integer("DeviceEventEngineControl_Impl"), 0);
    for (const char *feature : {"DeviceEventsEngineControl", "DeviceEventsThreadSchedulingPolicy",
                                "DeviceEventsThreadPriority", "DeviceEventsThreadApplyPriority"})
        EXPECT_FALSE(engine.IsImplemented(feature)) << feature;
    EXPECT_EQ(engine.Enumeration("DeviceAccessStatus"), "OpenReadWrite");
    EXPECT_EQ(engine.Enumeration("EventSelector"), "DeviceLost");
    EXPECT_EQ(engine.String("StreamID"), "Povix3D_GenTL_STM0_12345_678");
}

// PayloadSize stays unavailable (the product stream does not define the payload size
// itself); the handling mode and the auxiliary buffer count reach their registers within
// the description's limits.
TEST_F(ModuleDescriptionsInEngine, DataStreamBufferHandling)
{
    OpenTree();
    GenApiEngine engine(GenApiTexts().DataStreamXml, *stream);
    EXPECT_FALSE(engine.IsAvailable("PayloadSize"));
    EXPECT_EQ(engine.Integer("StreamAnnounceBufferMinimum"), 1);
    EXPECT_FALSE(engine.IsLocked("StreamBufferHandlingMode"));
    EXPECT_EQ(engine.SetEnumeration("StreamBufferHandlingMode", "NewestOnly"), "");
    EXPECT_EQ(engine.Integer("StreamBufferHandlingMode_Val"), 2);
    EXPECT_EQ(engine.Enumeration("StreamBufferHandlingMode"), "NewestOnly");
    EXPECT_EQ(engine.SetInteger("StreamAuxiliaryBufferCount", 20), "");
    EXPECT_EQ(engine.Integer("StreamAuxiliaryBufferCount_Val"), 20);
    engine.ClearAccesses();
    EXPECT_NE(engine.SetInteger("StreamAuxiliaryBufferCount", 21), "");
    for (const GenApiEngine::PortAccess &a : engine.Accesses())
        EXPECT_FALSE(a.write) << "a value above the maximum never reaches the port";
}
