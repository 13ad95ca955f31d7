#pragma once

#include <cstdint>

namespace GenTLCore {

/// Value type of a register; the codes of every register declaration table.
enum RegisterType : uint32_t {
    RegTypeString = 0,
    RegTypeUInt64 = 1,
    RegTypeInt64 = 2,
    RegTypeUInt32 = 3,
    RegTypeInt32 = 4,
    RegTypeFloat64 = 5,
    RegTypeFloat32 = 6,
    RegTypeRaw = 7,
    /// Gap filler: made only when a map is finalised, never declared.
    RegTypeGap = 8,
};

/// Access mode of a register. RegAccessPerRegister makes the map ask
/// GenTLRegisterMap::GetRegisterAccess on every access instead.
enum RegisterAccess : uint32_t {
    RegAccessRO = 0,
    RegAccessWO = 1,
    RegAccessRW = 2,
    RegAccessNA = 4,
    RegAccessPerRegister = 5,
};

/// Register ids from here up are answered by the product's custom handlers.
constexpr uint32_t FirstCustomRegisterId = 10000;

/// Where every module and the virtual remote device serve their GenApi XML text, as a
/// read-only string register of exactly the text's length.
constexpr uint64_t XmlRegisterAddress = 0xF0000000;

inline bool IsReadableAccess(uint32_t access) { return access == RegAccessRO || access == RegAccessRW; }
inline bool IsWritableAccess(uint32_t access) { return access == RegAccessWO || access == RegAccessRW; }

/**
 * \brief One entry of a register declaration table.
 *
 * Modules and the product declare their registers as constant arrays of these and hand
 * them to GenTLRegisterMap::AddRegisters. The length is used for string and raw entries
 * only; the variable-size flag for raw entries only.
 */
struct RegisterDescriptor
{
    uint32_t id;
    uint32_t type;      ///< RegisterType
    uint64_t address;
    uint64_t length;
    uint32_t access;    ///< RegisterAccess
    uint8_t variableSize;
};
static_assert(sizeof(RegisterDescriptor) == 32, "declaration tables use 32-byte entries");

/**
 * \brief One register of a map: where it lies in the port's address space, how it is
 * accessed and which id its handlers are called with.
 *
 * A register holds no bytes; the module's handlers produce or consume its value on every
 * access.
 */
class Register
{
public:
    Register(uint64_t address, uint64_t length, RegisterAccess access, RegisterType type, uint32_t id,
             bool variableSize)
        : address(address), length(length), access(access), type(type), id(id), variableSize(variableSize)
    {
    }
    virtual ~Register() = default;

    /// False for the gap fillers a finalised map puts between declared registers.
    virtual bool IsRealRegister() const { return true; }

    /// True when \a byteAddress lies inside this register (no overflow for any address).
    bool Holds(uint64_t byteAddress) const
    {
        return byteAddress >= address && byteAddress - address < length;
    }

    uint64_t address;
    uint64_t length;
    RegisterAccess access;
    RegisterType type;
    uint32_t id;
    /// The current length is asked before every write; length stays the extent.
    bool variableSize;
};

} // namespace GenTLCore
