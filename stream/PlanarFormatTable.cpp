#include "stream/PlanarFormatTable.h"

namespace GenTLCore {

const PlanarFormatTable &GetPlanarFormatTable()
{
    // A function-local static: its construction is serialised by the language, and it is
    // never destroyed before the last component is built.
    static const PlanarFormatTable table = {
        {{0x010800C9, 0x010800CD, 0x010800D1}, 0x02180021},   // R8, G8, B8 -> RGB8_Planar
        {{0x010A00CA, 0x010A00CE, 0x010A00D2}, 0x02300022},   // RGB10_Planar
        {{0x010C00CB, 0x010C00CF, 0x010C00D3}, 0x02300023},   // RGB12_Planar
        {{0x011000CC, 0x011000D0, 0x011000D4}, 0x02300024},   // RGB16_Planar
        {{0x010800AF, 0x010800B0, 0x010800B1}, 0x021800B3},   // Coord3D_ABC8_Planar
        {{0x010A00D5, 0x010A00D6, 0x010A00D7}, 0x021E00DC},   // Coord3D_ABC10p_Planar
        {{0x010C00D8, 0x010C00D9, 0x010C00DA}, 0x022400DF},   // Coord3D_ABC12p_Planar
        {{0x011000B6, 0x011000B7, 0x011000B8}, 0x023000BA},   // Coord3D_ABC16_Planar
        {{0x012000BD, 0x012000BE, 0x012000BF}, 0x026000C1},   // Coord3D_ABC32f_Planar
        {{0x010800AF, 0x010800B1}, 0x021000B5},               // Coord3D_AC8_Planar
        {{0x010A00D5, 0x010A00D7}, 0x021400F1},               // Coord3D_AC10p_Planar
        {{0x010C00D8, 0x010C00DA}, 0x021800F3},               // Coord3D_AC12p_Planar
        {{0x011000B6, 0x011000B8}, 0x022000BC},               // Coord3D_AC16_Planar
        {{0x012000BD, 0x012000BF}, 0x024000C3},               // Coord3D_AC32f_Planar
    };
    return table;
}

bool LookupPlanarFormat(const std::vector<uint32_t> &partFormats, uint32_t &componentFormat)
{
    const PlanarFormatTable &table = GetPlanarFormatTable();
    auto it = table.find(partFormats);
    if (it == table.end())
        return false;
    componentFormat = it->second;
    return true;
}

namespace {

// Made while the library loads, before any of its threads or calls can ask: made on first
// use, it would be built under the runtime's guard, which a fork made meanwhile inherits held
// for good. The function-local object still serves a static initialiser of another file.
[[maybe_unused]] const PlanarFormatTable &planarFormatsAtLoad = GetPlanarFormatTable();

} // namespace

} // namespace GenTLCore
