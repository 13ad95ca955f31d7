#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace GenTLCore {

/**
 * \brief Serialise a GenDC flow mapping table: header type 0x7000, table size, the fixed
 * word 1, the flow count, then each flow's size as a 64-bit word, all little-endian.
 * \return 16 + 8 × sizes.size() bytes
 */
std::vector<uint8_t> WriteFlowMappingTable(const std::vector<uint64_t> &sizes);

/**
 * \brief Read the flow sizes back from a flow mapping table.
 * \return the sizes in flow id order; empty when the bytes are not a table (too short for
 * the header, another header type, or fewer bytes than the flow count needs)
 *
 * The table size word, the fixed word and any bytes after the last size are not checked.
 */
std::vector<uint64_t> ParseFlowMappingTable(const std::vector<uint8_t> &bytes);

} // namespace GenTLCore
