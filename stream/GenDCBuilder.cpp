/*
 * Collects components and their parts in memory, then serialises them as a GenDC container
 * descriptor with little-endian fields. The setters and the flow selection only change current
 * values, which each later add call copies into the new component and its parts, so they must run
 * before the adds they are meant for. Every part keeps two positions, one within its flow and one
 * within the whole data, the latter being the flow's start plus the former. Writing uses one
 * routine for measuring and for output, so size and content cannot drift apart.
 */
#include "stream/GenDCBuilder.h"

#include <algorithm>

#include "stream/PlanarFormatTable.h"

namespace GenTLCore {

GenDCBuilder::GenDCBuilder()
{
    Init();
}

// Also drops the flow sizes and the permission for implicit flows, so a reused builder needs both
// set again.
void GenDCBuilder::Init()
{
    components.clear();
    groupId = sourceId = regionId = 0;
    currentFlowId = 0;
    currentFlowOffset = 0;
    timestamp = 0;
    containerFlags = 0;
    variableFields = 0;
    containerId = 0;
    // One flow at offset 0 exists from the start, so flow 0 works without a call to SetFlowSizes.
    flowOffsets.assign(1, 0);
    implicitFlows = false;
}

void GenDCBuilder::SetContainerId(uint64_t id)
{
    containerId = id;
}

void GenDCBuilder::SetVariableFields(uint16_t value)
{
    variableFields = value;
}

void GenDCBuilder::SetContainerFlags(uint8_t flags)
{
    containerFlags = flags;
}

// Components already added keep the ids they were created with.
void GenDCBuilder::SetComponentIds(uint16_t group, uint16_t source, uint16_t region)
{
    groupId = group;
    sourceId = source;
    regionId = region;
}

void GenDCBuilder::SetTimestamp(uint64_t value)
{
    timestamp = value;
}

void GenDCBuilder::AllowImplicitFlows()
{
    implicitFlows = true;
}

// Turns sizes into start offsets by a running sum: {100, 50, 30} gives 0, 100 and 150. The last
// size is not needed, as no flow starts after it. An empty list still leaves flow 0. The selected
// flow's cached offset is not refreshed here, so call SelectFlow afterwards, even for the flow
// already selected.
void GenDCBuilder::SetFlowSizes(const std::vector<uint64_t> &sizes)
{
    std::vector<uint64_t> offsets(1, 0);
    uint64_t sum = 0;
    // Written as i + 1 because size() - 1 would wrap to a huge value for an empty list.
    for (size_t i = 0; i + 1 < sizes.size(); ++i) {
        sum += sizes[i];
        offsets.push_back(sum);
    }
    flowOffsets.swap(offsets);
}

// An unknown id is refused and the previous selection stays, unless implicit flows are allowed.
// Then the table grows up to the id and the new flows start at 0, so for their parts the data
// offset equals the flow offset.
bool GenDCBuilder::SelectFlow(uint16_t flowId)
{
    if (flowId >= flowOffsets.size()) {
        if (!implicitFlows)
            return false;
        flowOffsets.resize(size_t(flowId) + 1, 0);
    }
    currentFlowId = flowId;
    currentFlowOffset = flowOffsets[flowId];
    return true;
}

GenDCComponent GenDCBuilder::NewComponent(uint64_t typeId, uint32_t format, uint32_t regionOffsetX,
                                          uint32_t regionOffsetY) const
{
    GenDCComponent c;
    c.typeId = typeId;
    c.format = format;
    c.regionOffsetX = regionOffsetX;
    c.regionOffsetY = regionOffsetY;
    c.groupId = groupId;
    c.sourceId = sourceId;
    c.regionId = regionId;
    c.timestamp = timestamp;
    return c;
}

bool GenDCBuilder::AddMetadataComponent(uint64_t offset, uint64_t dataSize)
{
    GenDCComponent c = NewComponent(GenDCMetadataTypeId, GenDCFormatData8, 0, 0);
    GenDCPart part;
    part.headerType = GenDCPartMetadata;
    part.flowId = currentFlowId;
    part.flowOffset = offset;
    // With the selected flow starting at 100, an offset of 20 is stored as flow offset 20 and data
    // offset 120.
    part.dataOffset = currentFlowOffset + offset;
    part.dataSize = dataSize;
    part.format = GenDCFormatData8;
    part.sizeX = 1;
    part.sizeY = uint32_t(dataSize);
    c.parts.push_back(part);
    components.push_back(std::move(c));
    return true;
}

// Adds one component whose parts share size, dimensions and flow and differ only in offset and
// format. All checks come before the component is built, so a refused call leaves the builder
// unchanged.
bool GenDCBuilder::AddPartsComponent(uint16_t headerType, const std::vector<uint64_t> &partOffsets,
                                     uint64_t dataSize, uint64_t typeId, uint32_t sizeX, uint32_t sizeY,
                                     uint32_t regionOffsetX, uint32_t regionOffsetY,
                                     const std::vector<uint32_t> &partFormats, uint32_t componentFormat)
{
    if (partOffsets.size() != partFormats.size())
        return false;
    // The component header counts its parts in 16 bits; more would write a descriptor whose
    // count disagrees with its part offset table.
    if (partOffsets.size() > 0xFFFF)
        return false;
    // A component format of 0 asks for one to be looked up from the part formats; any other value
    // is taken as given, without a lookup.
    if (componentFormat == 0 && !LookupPlanarFormat(partFormats, componentFormat))
        return false;

    GenDCComponent c = NewComponent(typeId, componentFormat, regionOffsetX, regionOffsetY);
    c.parts.reserve(partOffsets.size());
    for (size_t i = 0; i < partOffsets.size(); ++i) {
        GenDCPart part;
        part.headerType = headerType;
        part.flowId = currentFlowId;
        part.flowOffset = partOffsets[i];
        part.dataOffset = currentFlowOffset + partOffsets[i];
        part.dataSize = dataSize;
        part.format = partFormats[i];
        part.sizeX = sizeX;
        part.sizeY = sizeY;
        c.parts.push_back(part);
    }
    components.push_back(std::move(c));
    return true;
}

bool GenDCBuilder::AddComponent(const std::vector<uint64_t> &partOffsets, uint64_t dataSize, uint64_t typeId,
                                uint32_t sizeX, uint32_t sizeY, uint32_t regionOffsetX, uint32_t regionOffsetY,
                                const std::vector<uint32_t> &partFormats, uint32_t componentFormat)
{
    return AddPartsComponent(GenDCPart2D, partOffsets, dataSize, typeId, sizeX, sizeY, regionOffsetX,
                             regionOffsetY, partFormats, componentFormat);
}

bool GenDCBuilder::AddSinglePartComponent(uint64_t flowOffset, uint64_t dataSize, uint64_t typeId,
                                          uint32_t sizeX, uint32_t sizeY, uint32_t regionOffsetX,
                                          uint32_t regionOffsetY, uint32_t pixelFormat)
{
    return AddComponent({flowOffset}, dataSize, typeId, sizeX, sizeY, regionOffsetX, regionOffsetY,
                        {pixelFormat}, pixelFormat);
}

// The length travels as sizeY with sizeX fixed at 1, because the part header writer stores sizeY
// as the single dimension of a 1D part.
bool GenDCBuilder::AddComponent1D(const std::vector<uint64_t> &partOffsets, uint64_t dataSize, uint64_t typeId,
                                  uint32_t length, const std::vector<uint32_t> &partFormats,
                                  uint32_t componentFormat)
{
    return AddPartsComponent(GenDCPart1D, partOffsets, dataSize, typeId, 1, length, 0, 0, partFormats,
                             componentFormat);
}

bool GenDCBuilder::AddSinglePartComponent1D(uint64_t flowOffset, uint64_t dataSize, uint64_t typeId,
                                            uint32_t length, uint32_t pixelFormat)
{
    return AddComponent1D({flowOffset}, dataSize, typeId, length, {pixelFormat}, pixelFormat);
}

// Makes room in front of flow 0, for instance for the descriptor itself. Both positions move
// together, so their difference, the flow's start, is kept. Only parts already added are moved,
// and a second call adds its delta on top. Offsets are fixed-width fields, so the descriptor size
// measured before the shift stays valid.
void GenDCBuilder::OffsetFlowZeroParts(uint64_t delta)
{
    for (GenDCComponent &c : components)
        for (GenDCPart &part : c.parts)
            if (part.flowId == 0) {
                part.dataOffset += delta;
                part.flowOffset += delta;
            }
}

size_t GenDCBuilder::GetDescriptorSize() const
{
    return WriteDescriptor(nullptr);
}

uint64_t GenDCBuilder::GetDataOffset() const
{
    // Tells "no part yet" from a lowest offset of 0; without it, starting from 0 would make the
    // minimum 0 every time. The result is 0 when there are no parts.
    bool any = false;
    uint64_t lowest = 0;
    for (const GenDCComponent &c : components)
        for (const GenDCPart &part : c.parts) {
            lowest = any ? std::min(lowest, part.dataOffset) : part.dataOffset;
            any = true;
        }
    return lowest;
}

uint64_t GenDCBuilder::GetDataEnd() const
{
    uint64_t end = 0;
    for (const GenDCComponent &c : components)
        for (const GenDCPart &part : c.parts)
            end = std::max(end, part.dataOffset + part.dataSize);
    return end;
}

// Lays out the container header, the component offset table and then the components one after
// another. With a null out it does the same arithmetic and writes nothing. Otherwise out must have
// room for GetDescriptorSize() bytes and be zeroed beforehand, since some header bytes, such as 7
// and 26 to 31, are skipped.
size_t GenDCBuilder::WriteDescriptor(uint8_t *out) const
{
    const uint64_t n = components.size();
    const uint64_t headerBytes = GenDCContainerHeaderBytes + 8 * n;
    uint64_t size = headerBytes;
    for (uint64_t j = 0; j < n; ++j) {
        if (out)
            GenDCStore(out + GenDCContainerHeaderBytes + 8 * j, size, 8);
        // Until this line size is the offset where component j begins, which is why the table
        // entry is stored first.
        size += WriteGenDCComponent(out, size, components[j]);
    }
    // The header comes last because the total size is known only after the loop.
    if (out) {
        const uint64_t dataOffset = GetDataOffset();
        GenDCStore(out + 0, GenDCSignature, 4);
        out[4] = 1;   // version 1.0.0
        out[5] = 0;
        out[6] = 0;
        GenDCStore(out + 8, GenDCContainerHeaderType, 2);
        GenDCStore(out + 10, containerFlags, 2);
        GenDCStore(out + 12, headerBytes, 4);
        GenDCStore(out + 16, containerId, 8);
        GenDCStore(out + 24, variableFields, 2);
        // The span from the lowest part start to the highest part end, gaps included: parts of 50
        // bytes at 100 and 30 bytes at 200 give 230 - 100 = 130.
        GenDCStore(out + 32, GetDataEnd() - dataOffset, 8);
        GenDCStore(out + 40, dataOffset, 8);
        GenDCStore(out + 48, size, 4);
        GenDCStore(out + 52, n, 4);
    }
    return size_t(size);
}

std::vector<uint8_t> GenDCBuilder::BuildDescriptor() const
{
    std::vector<uint8_t> bytes(GetDescriptorSize(), 0);
    WriteDescriptor(bytes.data());
    return bytes;
}

// Here out is the start of the whole descriptor and offset the component's place in it, so the
// part offsets stored in the table count from the descriptor's start. Returns the bytes taken by
// the component header, its table and all part headers, which the caller uses to place the next
// component.
uint64_t WriteGenDCComponent(uint8_t *out, uint64_t offset, const GenDCComponent &component)
{
    const uint64_t p = component.parts.size();
    const uint64_t headerBytes = GenDCComponentHeaderBytes + 8 * p;
    uint64_t partOffset = offset + headerBytes;
    for (uint64_t i = 0; i < p; ++i) {
        if (out)
            GenDCStore(out + offset + GenDCComponentHeaderBytes + 8 * i, partOffset, 8);
        partOffset += WriteGenDCPartHeader(out, partOffset, component.parts[i]);
    }
    if (out) {
        uint8_t *h = out + offset;
        GenDCStore(h + 0, GenDCComponentHeaderType, 2);
        GenDCStore(h + 4, headerBytes, 4);
        GenDCStore(h + 10, component.groupId, 2);
        GenDCStore(h + 12, component.sourceId, 2);
        GenDCStore(h + 14, component.regionId, 2);
        GenDCStore(h + 16, component.regionOffsetX, 4);
        GenDCStore(h + 20, component.regionOffsetY, 4);
        GenDCStore(h + 24, component.timestamp, 8);
        GenDCStore(h + 32, component.typeId, 8);
        GenDCStore(h + 40, component.format, 4);
        // The 16-bit count is the reason AddPartsComponent refuses more than 0xFFFF parts.
        GenDCStore(h + 46, p, 2);
    }
    return partOffset - offset;
}

uint64_t WriteGenDCPartHeader(uint8_t *out, uint64_t offset, const GenDCPart &part)
{
    const uint64_t headerBytes = GenDCPartHeaderBytes(part.headerType);
    if (out) {
        uint8_t *h = out + offset;
        GenDCStore(h + 0, part.headerType, 2);
        GenDCStore(h + 4, headerBytes, 4);
        GenDCStore(h + 8, part.format, 4);
        GenDCStore(h + 14, part.flowId, 2);
        GenDCStore(h + 16, part.flowOffset, 8);
        GenDCStore(h + 24, part.dataSize, 8);
        GenDCStore(h + 32, part.dataOffset, 8);
        // The type decides the dimension fields: metadata and 1D parts store one 64-bit length
        // taken from sizeY, 2D parts two 32-bit sizes and a padding. Any other type gets just the
        // common fields above.
        if (part.headerType == GenDCPartMetadata || part.headerType == GenDCPart1D) {
            GenDCStore(h + 40, part.sizeY, 8);
        } else if (part.headerType == GenDCPart2D) {
            GenDCStore(h + 40, part.sizeX, 4);
            GenDCStore(h + 44, part.sizeY, 4);
            GenDCStore(h + 48, part.paddingX, 2);
        }
    }
    return headerBytes;
}

} // namespace GenTLCore
