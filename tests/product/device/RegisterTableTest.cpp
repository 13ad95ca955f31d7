// The remote device's register table, the one declaration its register map and its
// description are both made from.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/GenTLRegisterMap.h"
#include "product/device/RemoteDeviceRegisterTable.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;

namespace {

// A map made from the table alone, as the remote device builds its own; no handler is
// needed for the checks that the map makes before any handler runs.
class TableMap : public GenTLRegisterMap
{
public:
    TableMap()
    {
        const std::vector<RegisterDescriptor> descriptors = RemoteDeviceRegisterDescriptors();
        AddRegisters(descriptors.data(), descriptors.size());
        FinalizeRegMap();
    }
};

} // namespace

TEST(RemoteDeviceRegisterTable, IdsRunWithoutAGapAndNamesAreUnique)
{
    std::set<std::string> names;
    for (size_t i = 0; i < RemoteDeviceRegisterCount; ++i) {
        const RemoteDeviceRegister &r = RemoteDeviceRegisterTable[i];
        EXPECT_EQ(r.descriptor.id, 15001 + i);
        EXPECT_TRUE(names.insert(r.nodeName).second) << r.nodeName;
        EXPECT_EQ(FindRemoteDeviceRegister(r.descriptor.id), &r);
    }
    EXPECT_EQ(FindRemoteDeviceRegister(15000), nullptr);
    EXPECT_EQ(FindRemoteDeviceRegister(15106), nullptr);
    EXPECT_EQ(FindRemoteDeviceRegister(0), nullptr);
}

// Types, lengths and access codes the register map and the handlers rely on: numbers are
// 4 bytes, strings 128, the two raw blocks of variable size up to 256 and 4096 bytes;
// EncoderValue is the only signed register.
TEST(RemoteDeviceRegisterTable, TypesLengthsAndAccess)
{
    for (const RemoteDeviceRegister &r : RemoteDeviceRegisterTable) {
        SCOPED_TRACE(r.nodeName);
        const RegisterDescriptor &d = r.descriptor;
        EXPECT_TRUE(d.access == RegAccessRO || d.access == RegAccessWO || d.access == RegAccessRW);
        EXPECT_EQ(d.variableSize, d.type == RegTypeRaw ? 1 : 0);
        switch (d.type) {
        case RegTypeUInt32:
        case RegTypeInt32:
        case RegTypeFloat32:
            EXPECT_EQ(d.length, 4u);
            break;
        case RegTypeString:
            EXPECT_EQ(d.length, 128u);
            break;
        case RegTypeRaw:
            EXPECT_EQ(d.access, RegAccessRO);
            break;
        default:
            ADD_FAILURE() << "type " << d.type;
        }
        EXPECT_EQ(d.type == RegTypeInt32, std::strcmp(r.nodeName, "EncoderValue_Val") == 0);
    }
    EXPECT_EQ(FindRemoteDeviceRegister(RegGenDCFlowMappingTable)->descriptor.length, 256u);
    EXPECT_EQ(FindRemoteDeviceRegister(RegGenDCDescriptor)->descriptor.length, 4096u);
}

// A register dropped for overlapping another would vanish from the map without a word.
TEST(RemoteDeviceRegisterTable, RegistersDoNotOverlapAndAllMakeItIntoTheMap)
{
    std::vector<const RegisterDescriptor *> sorted;
    for (const RemoteDeviceRegister &r : RemoteDeviceRegisterTable)
        sorted.push_back(&r.descriptor);
    std::sort(sorted.begin(), sorted.end(),
              [](const RegisterDescriptor *a, const RegisterDescriptor *b) { return a->address < b->address; });
    EXPECT_EQ(sorted.front()->address, 0x50000000u);
    EXPECT_EQ(sorted.back()->address + sorted.back()->length, 0x50021708u);
    for (size_t i = 1; i < sorted.size(); ++i)
        EXPECT_LE(sorted[i - 1]->address + sorted[i - 1]->length, sorted[i]->address) << "id " << sorted[i]->id;

    TableMap map;
    size_t real = 0;
    for (const auto &r : map.GetRegisters())
        real += r->IsRealRegister() ? 1 : 0;
    EXPECT_EQ(real, RemoteDeviceRegisterCount);
    EXPECT_EQ(map.GetLowerBound(), 0x50000000u);
    EXPECT_EQ(map.GetUpperBound(), 0x50021708u);
}

// The map refuses, before any handler, what the table does not allow: the gap between
// DeviceRegistersStreamingEnd_Val and GenDCStreamingMode_Val (an invalid address, as the
// map answers for every gap), reads of write-only and writes of read-only registers, and
// addresses outside the table.
TEST(RemoteDeviceRegisterTable, MapRefusesGapsAndWrongDirections)
{
    TableMap map;
    uint32_t word = 0;
    size_t size = sizeof word;
    struct Refusal {
        const char *why;
        bool write;
        uint64_t address;
        GC_ERROR code;
    };
    const Refusal refusals[] = {
        {"gap behind DeviceRegistersStreamingEnd_Val", false, 0x50000040, GC_ERR_INVALID_ADDRESS},
        {"read of AcquisitionStart_Val (WO)", false, 0x50000010, GC_ERR_ACCESS_DENIED},
        {"write of MaxFps_Val (RO)", true, 0x50002008, GC_ERR_ACCESS_DENIED},
        {"below the table", false, 0x4FFFFFFC, GC_ERR_INVALID_ADDRESS},
        {"behind the table", false, 0x50021708, GC_ERR_INVALID_ADDRESS},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.why);
        const GC_ERROR code =
            r.write ? map.WriteRegisters(r.address, &word, &size) : map.ReadRegisters(r.address, &word, &size);
        EXPECT_EQ(code, r.code);
    }
}
