#pragma once

#include <cstdint>
#include <vector>

namespace GenTLCore {

// Fixed values of the GenDC descriptor layout. Every multi-byte field is little-endian.
constexpr uint32_t GenDCSignature = 0x43444E47;   // the bytes "GNDC"
constexpr uint16_t GenDCContainerHeaderType = 0x1000;
constexpr uint16_t GenDCComponentHeaderType = 0x2000;
constexpr uint16_t GenDCPartMetadata = 0x4000;
constexpr uint16_t GenDCPart1D = 0x4100;
constexpr uint16_t GenDCPart2D = 0x4200;
constexpr uint16_t GenDCFlowTableHeaderType = 0x7000;

constexpr uint64_t GenDCContainerHeaderBytes = 56;   // plus 8 per component offset
constexpr uint64_t GenDCComponentHeaderBytes = 48;   // plus 8 per part offset
constexpr uint64_t GenDCPartCommonBytes = 40;
constexpr uint64_t GenDCPart1DBytes = 64;            // also the metadata part
constexpr uint64_t GenDCPart2DBytes = 56;
constexpr uint64_t GenDCFlowTableHeaderBytes = 16;   // plus 8 per flow

constexpr uint64_t GenDCMetadataTypeId = 0x8001;
constexpr uint32_t GenDCFormatData8 = 0x01080116;

/// One part of a component: where its data lies and how it is laid out.
struct GenDCPart
{
    uint64_t dataSize = 0;
    uint64_t dataOffset = 0;      // from the container start
    uint16_t headerType = 0;
    uint16_t flowId = 0;
    uint64_t flowOffset = 0;      // from the start of its flow
    uint32_t format = 0;          // PFNC value
    uint32_t sizeX = 0;
    uint32_t sizeY = 0;
    uint16_t paddingX = 0;
    // Filled by GenDCView only; null, 0 and false in the builder.
    void *mappedAddress = nullptr;
    uint64_t mappedSize = 0;
    bool unmapped = false;
};

/// One component (an image, a range map, a block of metadata) with its parts.
struct GenDCComponent
{
    uint64_t typeId = 0;
    uint32_t format = 0;
    uint32_t regionOffsetX = 0;
    uint32_t regionOffsetY = 0;
    uint16_t groupId = 0;
    uint16_t sourceId = 0;
    uint16_t regionId = 0;
    uint64_t timestamp = 0;
    std::vector<GenDCPart> parts;
};

/// Header size a part of this type occupies in a descriptor.
inline uint64_t GenDCPartHeaderBytes(uint16_t headerType)
{
    if (headerType == GenDCPartMetadata || headerType == GenDCPart1D)
        return GenDCPart1DBytes;
    if (headerType == GenDCPart2D)
        return GenDCPart2DBytes;
    return GenDCPartCommonBytes;
}

// Little-endian field access, byte by byte so that alignment and host order never matter.
inline uint64_t GenDCLoad(const uint8_t *p, unsigned bytes)
{
    uint64_t v = 0;
    for (unsigned i = bytes; i > 0; --i)
        v = (v << 8) | p[i - 1];
    return v;
}

inline void GenDCStore(uint8_t *p, uint64_t v, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i) {
        p[i] = uint8_t(v);
        v >>= 8;
    }
}

} // namespace GenTLCore
