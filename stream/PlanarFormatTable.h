#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace GenTLCore {

/// Per-plane PFNC formats of a component's parts, in part order, to the planar PFNC format
/// of the whole component.
using PlanarFormatTable = std::map<std::vector<uint32_t>, uint32_t>;

/// The one table, built on first use (safe against concurrent first use) and read-only after.
const PlanarFormatTable &GetPlanarFormatTable();

/**
 * \brief Find the planar format of a list of part formats.
 * \param partFormats The parts' formats in part order; only an identical list matches.
 * \param[out] componentFormat The planar format; untouched when there is no entry.
 * \return true when the list has an entry
 */
bool LookupPlanarFormat(const std::vector<uint32_t> &partFormats, uint32_t &componentFormat);

} // namespace GenTLCore
