/*
 * Decodes a GenDC descriptor from raw bytes into plain view structs, testing sizes and offsets on
 * the way. ReadGenDC takes the fixed container header, follows its table of 8-byte component
 * offsets, and in each component a table of 8-byte part offsets, whose targets ReadPart decodes.
 * Offsets in both tables count from the container's start. The first failed check ends the read
 * with its message, and the view may be partly filled by then, so its contents count only when the
 * returned text is empty.
 */
#include "tests/e2e/GenDCReader.h"

#include <cstring>

namespace PovixE2e {

namespace {

// Builds the value byte by byte, lowest first, so neither the host's byte order nor the alignment
// of p matters: bytes 00 10 give 0x1000. At most 8 bytes fit the result.
uint64_t Load(const uint8_t *p, size_t bytes)
{
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i)
        v |= uint64_t(p[i]) << (8 * i);
    return v;
}

std::string ReadPart(const uint8_t *data, uint64_t descriptorSize, uint64_t at, GenDCPartView &part)
{
    // 40 bytes cover the fields common to the three part types; the last one, dataOffset, starts
    // at 32 and takes 8.
    if (at + 40 > descriptorSize)
        return "part header beyond the descriptor";
    const uint8_t *h = data + at;
    part.headerType = uint16_t(Load(h + 0, 2));
    part.headerSize = uint32_t(Load(h + 4, 4));
    part.format = uint32_t(Load(h + 8, 4));
    part.flowId = uint16_t(Load(h + 14, 2));
    part.flowOffset = Load(h + 16, 8);
    part.dataSize = Load(h + 24, 8);
    part.dataOffset = Load(h + 32, 8);
    if (part.headerType != 0x4000 && part.headerType != 0x4100 && part.headerType != 0x4200)
        return "unknown part header type";
    if (at + part.headerSize > descriptorSize || part.headerSize < 40)
        return "part header size out of the descriptor";
    if (part.headerType == 0x4200) {
        if (part.headerSize < 52)
            return "2D part header too short";
        part.sizeX = uint32_t(Load(h + 40, 4));
        part.sizeY = uint32_t(Load(h + 44, 4));
    }
    return "";
}

} // namespace

std::string ReadGenDC(const uint8_t *data, size_t size, GenDCContainerView &out)
{
    out = GenDCContainerView();
    // The fixed fields end with the component count at bytes 52 to 55, so this one test covers
    // every load up to the component loop.
    if (size < 56)
        return "shorter than a container header";
    if (std::memcmp(data, "GNDC", 4) != 0)
        return "no GNDC signature";
    out.versionMajor = data[4];
    out.versionMinor = data[5];
    out.versionSubMinor = data[6];
    if (Load(data + 8, 2) != 0x1000)
        return "container header type is not 0x1000";
    out.headerSize = uint32_t(Load(data + 12, 4));
    out.id = Load(data + 16, 8);
    out.variableFields = uint16_t(Load(data + 24, 2));
    out.dataSize = Load(data + 32, 8);
    out.dataOffset = Load(data + 40, 8);
    out.descriptorSize = uint32_t(Load(data + 48, 4));
    const uint64_t count = Load(data + 52, 4);
    if (out.descriptorSize > size || out.descriptorSize < 56)
        return "descriptor size out of the buffer";
    // One 8-byte offset per component follows the 56 fixed bytes, so 3 components need a header of
    // exactly 80. With the second test, the whole offset table lies inside the descriptor before
    // the loop reads it.
    if (out.headerSize != 56 + 8 * count || out.headerSize > out.descriptorSize)
        return "container header size does not match its component count";
    for (uint64_t c = 0; c < count; ++c) {
        const uint64_t at = Load(data + 56 + 8 * c, 8);
        if (at + 48 > out.descriptorSize)
            return "component header beyond the descriptor";
        const uint8_t *h = data + at;
        if (Load(h, 2) != 0x2000)
            return "component header type is not 0x2000";
        GenDCComponentView component;
        component.headerSize = uint32_t(Load(h + 4, 4));
        component.groupId = uint16_t(Load(h + 10, 2));
        component.sourceId = uint16_t(Load(h + 12, 2));
        component.regionId = uint16_t(Load(h + 14, 2));
        component.typeId = Load(h + 32, 8);
        component.format = uint32_t(Load(h + 40, 4));
        const uint64_t parts = Load(h + 46, 2);
        // The same rule with a 48-byte fixed part: 2 parts need a header of 64.
        if (component.headerSize != 48 + 8 * parts || at + component.headerSize > out.descriptorSize)
            return "component header size does not match its part count";
        for (uint64_t p = 0; p < parts; ++p) {
            GenDCPartView part;
            const std::string problem = ReadPart(data, out.descriptorSize, Load(h + 48 + 8 * p, 8), part);
            if (!problem.empty())
                return problem;
            // Part data is measured against the whole buffer, not the descriptor, because the
            // payload may lie behind the descriptor.
            if (part.dataOffset + part.dataSize > size)
                return "part data beyond the buffer";
            component.parts.push_back(part);
        }
        out.components.push_back(component);
    }
    return "";
}

} // namespace PovixE2e
