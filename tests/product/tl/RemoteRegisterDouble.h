#pragma once

// A stand-in for the remote device's register map in description tests: the framework's
// register map built from the product's register table, whose handlers keep the values
// in memory instead of asking the sensor. The map's own checks (bounds, gaps, access,
// whole or partial registers) are the real ones.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/GenTLRegisterMap.h"
#include "product/device/RemoteDeviceRegisterTable.h"

namespace GenTLCore {
namespace Testing {

class RemoteRegisterDouble : public GenTLRegisterMap
{
public:
    RemoteRegisterDouble()
    {
        const std::vector<RegisterDescriptor> descriptors = PovixTL::RemoteDeviceRegisterDescriptors();
        AddRegisters(descriptors.data(), descriptors.size());
        FinalizeRegMap();
    }

    /// Integer registers by id (int32 as its bit pattern), float32, string and raw ones.
    std::map<uint32_t, uint32_t> words;
    std::map<uint32_t, float> floats;
    std::map<uint32_t, std::string> strings;
    std::map<uint32_t, std::vector<uint8_t>> blocks;
    /// Every write a handler received: id, in order.
    std::vector<uint32_t> writes;

    GC_ERROR Read(uint64_t address, void *buffer, size_t size) { return ReadRegisters(address, buffer, &size); }
    GC_ERROR Write(uint64_t address, const void *buffer, size_t size) { return WriteRegisters(address, buffer, &size); }

    GC_ERROR ReadCustomUInt32Register(uint32_t id, uint32_t &value) override
    {
        value = words[id];
        return GC_ERR_SUCCESS;
    }
    GC_ERROR ReadCustomInt32Register(uint32_t id, int32_t &value) override
    {
        value = static_cast<int32_t>(words[id]);
        return GC_ERR_SUCCESS;
    }
    GC_ERROR ReadCustomFloat32Register(uint32_t id, float &value) override
    {
        value = floats[id];
        return GC_ERR_SUCCESS;
    }
    GC_ERROR ReadCustomStringRegister(uint32_t id, std::string &value) override
    {
        value = strings[id];
        return GC_ERR_SUCCESS;
    }
    GC_ERROR ReadCustomRawRegister(uint32_t id, std::vector<uint8_t> &value) override
    {
        value = blocks[id];
        return GC_ERR_SUCCESS;
    }
    GC_ERROR QueryVariableCustomRegisterSize(uint32_t id, uint64_t &size) override
    {
        size = blocks[id].size();
        return GC_ERR_SUCCESS;
    }
    GC_ERROR WriteCustomUInt32Register(uint32_t id, uint32_t value) override
    {
        words[id] = value;
        writes.push_back(id);
        return GC_ERR_SUCCESS;
    }
    GC_ERROR WriteCustomInt32Register(uint32_t id, int32_t value) override
    {
        words[id] = static_cast<uint32_t>(value);
        writes.push_back(id);
        return GC_ERR_SUCCESS;
    }
    GC_ERROR WriteCustomFloat32Register(uint32_t id, float value) override
    {
        floats[id] = value;
        writes.push_back(id);
        return GC_ERR_SUCCESS;
    }
    GC_ERROR WriteCustomStringRegister(uint32_t id, const std::string &value) override
    {
        strings[id] = value;
        writes.push_back(id);
        return GC_ERR_SUCCESS;
    }
};

} // namespace Testing
} // namespace GenTLCore
