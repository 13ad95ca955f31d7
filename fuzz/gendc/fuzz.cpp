// Feeds hostile GenDC containers to GenDCView.
//
// Input: byte 0 picks the layout. Bit 0 clear: the rest is one block. Bit 0 set: bits 1-2
// give 1 to 4 flows; for flows 1.. a 16-bit little-endian size each follows, then the bytes
// of flow 0 (the descriptor) and of the other flows in order. Every flow is copied into its
// own exactly sized heap block, so a read past a flow's end shows under AddressSanitizer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "stream/FlowMappingTable.h"
#include "stream/GenDCView.h"

using namespace GenTLCore;

namespace {

void Check(bool ok)
{
    if (!ok)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;

    std::vector<std::vector<uint8_t>> memory;
    if (mode & 1) {
        const size_t flowCount = 1 + ((mode >> 1) & 3);
        std::vector<size_t> sizes(flowCount, 0);
        for (size_t f = 1; f < flowCount && size >= 2; ++f) {
            sizes[f] = size_t(data[0]) | size_t(data[1]) << 8;
            data += 2;
            size -= 2;
        }
        size_t others = 0;
        for (size_t f = 1; f < flowCount; ++f) {
            sizes[f] = sizes[f] < size - others ? sizes[f] : size - others;
            others += sizes[f];
        }
        sizes[0] = size - others;
        for (size_t f = 0; f < flowCount; ++f) {
            memory.emplace_back(data, data + sizes[f]);
            data += sizes[f];
        }
    } else {
        memory.emplace_back(data, data + size);
    }

    std::vector<BufferSegment> flows;
    for (std::vector<uint8_t> &m : memory)
        flows.push_back(BufferSegment{m.empty() ? nullptr : m.data(), m.size()});

    GenDCView view = (mode & 1) ? GenDCView(flows) : GenDCView(flows[0]);
    if (!view.IsValid()) {
        Check(view.GetComponents().empty() && view.GetDescriptorSize() == 0 && view.GetContainerSize() == 0);
    } else {
        Check(view.GetDescriptorSize() <= flows[0].size);
        Check(view.GetContainerSize() >= view.GetDescriptorSize());
    }

    volatile uint8_t sink = 0;
    for (const GenDCComponent &c : view.GetComponents()) {
        Check(!c.parts.empty());
        for (const GenDCPart &part : c.parts) {
            if (part.unmapped) {
                Check(part.mappedAddress == nullptr);
                continue;
            }
            const BufferSegment &flow = (mode & 1) ? flows.at(part.flowId) : flows[0];
            const uint8_t *base = static_cast<const uint8_t *>(flow.base);
            const uint8_t *p = static_cast<const uint8_t *>(part.mappedAddress);
            Check(p >= base && uint64_t(p - base) + part.mappedSize <= flow.size);
            if (part.mappedSize) {
                sink = sink + p[0];
                sink = sink + p[part.mappedSize - 1];
            }
        }
    }
    for (const GenDCPart &part : view.GetMetadataParts())
        Check(part.headerType == 0x4000);

    // The same bytes as a flow mapping table.
    std::vector<uint64_t> sizes = ParseFlowMappingTable(memory[0]);
    Check(16 + 8 * uint64_t(sizes.size()) <= memory[0].size() || sizes.empty());
    return 0;
}
