#include "stream/FlowMappingTable.h"

#include "stream/GenDCTypes.h"

namespace GenTLCore {

std::vector<uint8_t> WriteFlowMappingTable(const std::vector<uint64_t> &sizes)
{
    const uint64_t tableBytes = GenDCFlowTableHeaderBytes + 8 * uint64_t(sizes.size());
    std::vector<uint8_t> out(tableBytes, 0);
    GenDCStore(&out[0], GenDCFlowTableHeaderType, 2);
    GenDCStore(&out[4], tableBytes, 4);
    GenDCStore(&out[8], 1, 4);
    GenDCStore(&out[12], sizes.size(), 4);
    for (size_t i = 0; i < sizes.size(); ++i)
        GenDCStore(&out[GenDCFlowTableHeaderBytes + 8 * i], sizes[i], 8);
    return out;
}

std::vector<uint64_t> ParseFlowMappingTable(const std::vector<uint8_t> &bytes)
{
    if (bytes.size() < GenDCFlowTableHeaderBytes)
        return {};
    if (GenDCLoad(&bytes[0], 2) != GenDCFlowTableHeaderType)
        return {};
    // The count comes from outside: size the table in 64 bits so a count near 2^32
    // cannot wrap into a small byte count and let the loop read past the end.
    const uint64_t count = GenDCLoad(&bytes[12], 4);
    if (GenDCFlowTableHeaderBytes + 8 * count > bytes.size())
        return {};
    std::vector<uint64_t> sizes(count);
    for (uint64_t i = 0; i < count; ++i)
        sizes[i] = GenDCLoad(&bytes[GenDCFlowTableHeaderBytes + 8 * i], 8);
    return sizes;
}

} // namespace GenTLCore
