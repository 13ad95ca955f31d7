#pragma once

// A reader of GenDC container descriptors written from the GenDC standard's layout, on its
// own (it shares nothing with the producer's builder), so the end-to-end checks see what a
// GenDC consumer would see. Every multi-byte field is little-endian.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PovixE2e {

struct GenDCPartView
{
    uint16_t headerType = 0;     ///< 0x4000 metadata, 0x4100 1D, 0x4200 2D
    uint32_t headerSize = 0;
    uint32_t format = 0;
    uint16_t flowId = 0;
    uint64_t flowOffset = 0;
    uint64_t dataSize = 0;
    uint64_t dataOffset = 0;     ///< from the container's start
    uint32_t sizeX = 0, sizeY = 0;  ///< 2D parts
};

struct GenDCComponentView
{
    uint32_t headerSize = 0;
    uint16_t groupId = 0, sourceId = 0, regionId = 0;
    uint64_t typeId = 0;
    uint32_t format = 0;
    std::vector<GenDCPartView> parts;
};

struct GenDCContainerView
{
    uint8_t versionMajor = 0, versionMinor = 0, versionSubMinor = 0;
    uint32_t headerSize = 0;
    uint64_t id = 0;
    uint16_t variableFields = 0;
    uint64_t dataSize = 0;
    uint64_t dataOffset = 0;
    uint32_t descriptorSize = 0;
    std::vector<GenDCComponentView> components;
};

/// Reads the descriptor at \a data (\a size bytes available); "" on success, otherwise
/// what is wrong with it. Every offset is checked against the descriptor and \a size.
std::string ReadGenDC(const uint8_t *data, size_t size, GenDCContainerView &out);

} // namespace PovixE2e
