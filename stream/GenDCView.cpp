#include "stream/GenDCView.h"

#include <algorithm>
#include <limits>

namespace GenTLCore {

namespace {

// True when [offset, offset + bytes) lies inside [0, limit), without any sum that can wrap.
bool Fits(uint64_t offset, uint64_t bytes, uint64_t limit)
{
    return offset <= limit && bytes <= limit - offset;
}

} // namespace

GenDCView::GenDCView(const BufferSegment &block)
    : flows(1, block), singleBlock(true)
{
    Parse();
}

GenDCView::GenDCView(const std::vector<BufferSegment> &flowList)
    : flows(flowList), singleBlock(false)
{
    if (flows.empty())
        flows.push_back(BufferSegment{});
    Parse();
}

GenDCParseResult GenDCView::Parse()
{
    components.clear();
    valid = false;
    descriptorSize = 0;
    if (ParseDescriptor()) {
        valid = true;
        descriptorSize = uint32_t(GenDCLoad(static_cast<const uint8_t *>(flows[0].base) + 48, 4));
    } else {
        components.clear();
    }
    return GetResult();
}

bool GenDCView::ParseDescriptor()
{
    const uint8_t *d = static_cast<const uint8_t *>(flows[0].base);
    const uint64_t a = flows[0].size;
    if (!d || a < GenDCContainerHeaderBytes)
        return false;
    if (GenDCLoad(d, 4) != GenDCSignature || GenDCLoad(d + 8, 2) != GenDCContainerHeaderType)
        return false;
    if (GenDCLoad(d + 48, 4) > a)
        return false;
    const uint64_t componentCount = GenDCLoad(d + 52, 4);
    if (!Fits(GenDCContainerHeaderBytes, 8 * componentCount, a))
        return false;

    // Real descriptors give every component its own header and part offset table, so
    // together they fit in the block. A hostile one can point many components at one header
    // with a long part table and make us store count × parts entries; this bound keeps the
    // parsed size proportional to the bytes we were given without refusing any real layout.
    uint64_t tableBytes = 0;

    for (uint64_t j = 0; j < componentCount; ++j) {
        const uint64_t co = GenDCLoad(d + GenDCContainerHeaderBytes + 8 * j, 8);
        if (!Fits(co, GenDCComponentHeaderBytes, a))
            return false;
        const uint8_t *ch = d + co;
        if (GenDCLoad(ch, 2) != GenDCComponentHeaderType)
            return false;
        const uint64_t partCount = GenDCLoad(ch + 46, 2);
        tableBytes += GenDCComponentHeaderBytes + 8 * partCount;
        if (tableBytes > a)
            return false;
        if (partCount == 0)
            continue;
        if (!Fits(co, GenDCComponentHeaderBytes + 8 * partCount, a))
            return false;

        GenDCComponent c;
        c.groupId = uint16_t(GenDCLoad(ch + 10, 2));
        c.sourceId = uint16_t(GenDCLoad(ch + 12, 2));
        c.regionId = uint16_t(GenDCLoad(ch + 14, 2));
        c.regionOffsetX = uint32_t(GenDCLoad(ch + 16, 4));
        c.regionOffsetY = uint32_t(GenDCLoad(ch + 20, 4));
        c.timestamp = GenDCLoad(ch + 24, 8);
        c.typeId = GenDCLoad(ch + 32, 8);
        c.format = uint32_t(GenDCLoad(ch + 40, 4));
        c.parts.reserve(partCount);

        for (uint64_t i = 0; i < partCount; ++i) {
            const uint64_t po = GenDCLoad(ch + GenDCComponentHeaderBytes + 8 * i, 8);
            if (!Fits(po, GenDCPartCommonBytes, a))
                return false;
            const uint8_t *ph = d + po;
            GenDCPart part;
            part.headerType = uint16_t(GenDCLoad(ph, 2));
            if (part.headerType < 0x4000 || part.headerType > 0x4FFF)
                return false;
            const uint64_t headerBytes = GenDCLoad(ph + 4, 4);
            part.format = uint32_t(GenDCLoad(ph + 8, 4));
            part.flowId = uint16_t(GenDCLoad(ph + 14, 2));
            part.flowOffset = GenDCLoad(ph + 16, 8);
            part.dataSize = GenDCLoad(ph + 24, 8);
            part.dataOffset = GenDCLoad(ph + 32, 8);
            if (part.headerType == GenDCPart1D) {
                if (!Fits(po, GenDCPart1DBytes, a) || headerBytes < GenDCPart1DBytes)
                    return false;
                part.sizeX = 1;
                part.sizeY = uint32_t(GenDCLoad(ph + 40, 8));
            } else if (part.headerType == GenDCPart2D) {
                if (!Fits(po, GenDCPart2DBytes, a) || headerBytes < GenDCPart2DBytes)
                    return false;
                part.sizeX = uint32_t(GenDCLoad(ph + 40, 4));
                part.sizeY = uint32_t(GenDCLoad(ph + 44, 4));
                part.paddingX = uint16_t(GenDCLoad(ph + 48, 2));
            }
            MapPart(part);
            c.parts.push_back(part);
        }
        components.push_back(std::move(c));
    }
    return true;
}

void GenDCView::MapPart(GenDCPart &part) const
{
    const BufferSegment *flow = nullptr;
    uint64_t offset = 0;
    if (singleBlock) {
        flow = &flows[0];
        offset = part.dataOffset;
    } else if (part.flowId < flows.size()) {
        flow = &flows[part.flowId];
        offset = part.flowOffset;
    }
    part.mappedSize = part.dataSize;
    // Compared as offsets within the flow: base + offset is formed only once it is known
    // to lie inside, so a hostile offset never yields a pointer outside the memory. An
    // unmapped part keeps a null address for the same reason.
    if (flow && flow->base && Fits(offset, part.dataSize, flow->size)) {
        part.mappedAddress = static_cast<uint8_t *>(flow->base) + offset;
        part.unmapped = false;
    } else {
        part.mappedAddress = nullptr;
        part.unmapped = true;
    }
}

uint64_t GenDCView::GetContainerSize() const
{
    if (!valid)
        return 0;
    uint64_t size = descriptorSize;
    for (const GenDCComponent &c : components)
        for (const GenDCPart &part : c.parts) {
            // Offsets and sizes come from the device: a wrapped sum would understate the
            // container, so saturate instead.
            uint64_t end = part.dataOffset + part.dataSize;
            if (end < part.dataOffset)
                end = std::numeric_limits<uint64_t>::max();
            size = std::max(size, end);
        }
    return size;
}

std::vector<GenDCPart> GenDCView::GetMetadataParts() const
{
    std::vector<GenDCPart> parts;
    for (const GenDCComponent &c : components)
        for (const GenDCPart &part : c.parts)
            if (part.headerType == GenDCPartMetadata)
                parts.push_back(part);
    return parts;
}

GenDCView MakeGenDCView(const std::vector<BufferSegment> &segments, bool composite)
{
    if (composite)
        return GenDCView(segments);
    return GenDCView(segments.empty() ? BufferSegment{} : segments[0]);
}

} // namespace GenTLCore
