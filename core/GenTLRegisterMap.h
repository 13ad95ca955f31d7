#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/GenTL.h"
#include "core/Register.h"

namespace GenTLCore {

/**
 * \brief The registers behind a module's GenApi port, and the typed handlers that
 * answer them.
 *
 * A map is declared, not stored: every read or write of the port is split into one slice
 * per covered register and each slice is served by one call of a typed handler, chosen by
 * the register's type and id. Ids below FirstCustomRegisterId go to the standard handlers
 * (overridden by the framework's modules), ids from it up to the custom handlers
 * (overridden by the product). A handler that nobody overrides fails with GC_ERR_ERROR.
 *
 * A module builds its map once, in its Init, under its handle lock: AddRegisters with its
 * table, the XML string register, RunAddTLRegisters, FinalizeRegMap. Nothing is added
 * after that.
 *
 * \context The map has no lock of its own. Every entry point runs under the owning
 * module's handle lock, held by the port operation for the whole request; handlers run
 * on the consumer thread that made the port call and may call back into their module.
 */
class GenTLRegisterMap
{
public:
    GenTLRegisterMap();
    virtual ~GenTLRegisterMap();

    GenTLRegisterMap(const GenTLRegisterMap &) = delete;
    GenTLRegisterMap &operator=(const GenTLRegisterMap &) = delete;

    /**
     * \brief Effective access of a register declared with RegAccessPerRegister.
     *
     * Asked on every access of such a register, before any handler. Default: NA.
     */
    virtual RegisterAccess GetRegisterAccess(uint32_t id);

    /**
     * \name Standard handlers (ids below FirstCustomRegisterId)
     *
     * Read handlers fill the value (a text or vector arrives empty) and return 0, or set
     * the last error themselves and return a GenTL error code, which the port access
     * returns unchanged. Write handlers get numbers converted from the port bytes in host
     * byte order. Each is asked only for ids present in the map with its type.
     * Defaults fail with GC_ERR_ERROR and "Internal error: unexpected <type> register
     * <read|write> access".
     * @{
     */
    virtual GC_ERROR ReadStringRegister(uint32_t id, std::string &value);
    virtual GC_ERROR ReadUInt64Register(uint32_t id, uint64_t &value);
    virtual GC_ERROR ReadInt64Register(uint32_t id, int64_t &value);
    virtual GC_ERROR ReadUInt32Register(uint32_t id, uint32_t &value);
    virtual GC_ERROR ReadInt32Register(uint32_t id, int32_t &value);
    virtual GC_ERROR ReadFloat64Register(uint32_t id, double &value);
    virtual GC_ERROR ReadFloat32Register(uint32_t id, float &value);
    virtual GC_ERROR ReadRawRegister(uint32_t id, std::vector<uint8_t> &value);
    virtual GC_ERROR WriteStringRegister(uint32_t id, const std::string &value);
    virtual GC_ERROR WriteUInt64Register(uint32_t id, uint64_t value);
    virtual GC_ERROR WriteInt64Register(uint32_t id, int64_t value);
    virtual GC_ERROR WriteUInt32Register(uint32_t id, uint32_t value);
    virtual GC_ERROR WriteInt32Register(uint32_t id, int32_t value);
    virtual GC_ERROR WriteFloat64Register(uint32_t id, double value);
    virtual GC_ERROR WriteFloat32Register(uint32_t id, float value);
    virtual GC_ERROR WriteRawRegister(uint32_t id, const std::vector<uint8_t> &value);
    /// Current length in bytes of a variable-size register, asked before every write.
    virtual GC_ERROR QueryVariableRegisterSize(uint32_t id, uint64_t &size);
    /** @} */

    /**
     * \brief The product's hook to add its registers (ids FirstCustomRegisterId and up).
     *
     * Called once per map by RunAddTLRegisters while the module builds its map under its
     * handle lock: after the module's own registers and its XML register, before
     * FinalizeRegMap. A register that overlaps one already present is dropped.
     */
    virtual void AddTLRegisters();

    /**
     * \name Custom handlers (ids FirstCustomRegisterId and up), for the product
     *
     * Same contract as the standard handlers; defaults fail with GC_ERR_ERROR and
     * "Internal error: unexpected <type> custom register <read|write> access".
     * @{
     */
    virtual GC_ERROR ReadCustomStringRegister(uint32_t id, std::string &value);
    virtual GC_ERROR ReadCustomUInt64Register(uint32_t id, uint64_t &value);
    virtual GC_ERROR ReadCustomInt64Register(uint32_t id, int64_t &value);
    virtual GC_ERROR ReadCustomUInt32Register(uint32_t id, uint32_t &value);
    virtual GC_ERROR ReadCustomInt32Register(uint32_t id, int32_t &value);
    virtual GC_ERROR ReadCustomFloat64Register(uint32_t id, double &value);
    virtual GC_ERROR ReadCustomFloat32Register(uint32_t id, float &value);
    virtual GC_ERROR ReadCustomRawRegister(uint32_t id, std::vector<uint8_t> &value);
    virtual GC_ERROR WriteCustomStringRegister(uint32_t id, const std::string &value);
    virtual GC_ERROR WriteCustomUInt64Register(uint32_t id, uint64_t value);
    virtual GC_ERROR WriteCustomInt64Register(uint32_t id, int64_t value);
    virtual GC_ERROR WriteCustomUInt32Register(uint32_t id, uint32_t value);
    virtual GC_ERROR WriteCustomInt32Register(uint32_t id, int32_t value);
    virtual GC_ERROR WriteCustomFloat64Register(uint32_t id, double value);
    virtual GC_ERROR WriteCustomFloat32Register(uint32_t id, float value);
    virtual GC_ERROR WriteCustomRawRegister(uint32_t id, const std::vector<uint8_t> &value);
    virtual GC_ERROR QueryVariableCustomRegisterSize(uint32_t id, uint64_t &size);
    /** @} */

    /**
     * \name Building
     *
     * A register that overlaps one already in the map is dropped without a report (the
     * first declaration stays), as is one of length 0 or one that ends less than one byte
     * below 2^64 (the finalised map puts a one-byte filler behind its last register).
     * Nothing is added once the map is finalised, so handlers that run while the entries
     * are walked cannot change them.
     * @{
     */
    void AddRegister(uint64_t address, uint64_t length, RegisterAccess access, RegisterType type, uint32_t id,
                     bool variableSize);
    void AddStringRegister(uint64_t address, uint64_t length, RegisterAccess access, uint32_t id);
    void AddUInt64Register(uint64_t address, RegisterAccess access, uint32_t id);
    void AddInt64Register(uint64_t address, RegisterAccess access, uint32_t id);
    void AddUInt32Register(uint64_t address, RegisterAccess access, uint32_t id);
    void AddInt32Register(uint64_t address, RegisterAccess access, uint32_t id);
    void AddFloat64Register(uint64_t address, RegisterAccess access, uint32_t id);
    void AddFloat32Register(uint64_t address, RegisterAccess access, uint32_t id);
    void AddRawRegister(uint64_t address, uint64_t length, RegisterAccess access, uint32_t id, bool variableSize);
    /// The GenApi XML text as a read-only string register of exactly its byte length (no
    /// terminator) at XmlRegisterAddress. The read handler of \a id must answer the same
    /// text.
    void AddXmlRegister(uint32_t id, const std::string &xml);
    /// One register per entry, in order; numeric entries take their type's length, only
    /// raw entries keep the variable-size flag, entries of a type above raw are skipped.
    void AddRegisters(const RegisterDescriptor *descriptors, size_t count);
    template <size_t N>
    void AddRegisters(const RegisterDescriptor (&descriptors)[N])
    {
        AddRegisters(descriptors, N);
    }
    /// Runs the product's AddTLRegisters hook, with IsAddingTLRegisters true meanwhile.
    void RunAddTLRegisters();
    /// Fills the gaps between registers and sets the bounds; ends the building.
    void FinalizeRegMap();
    /** @} */

    /**
     * \brief Read \a *size bytes of the address space from \a address into \a buffer.
     *
     * Checks bounds, then every covered entry (gaps, access) before any handler runs,
     * then reads register by register in address order. On failure the buffer holds the
     * bytes of the registers read before the failing one. Never changes \a *size.
     */
    GC_ERROR ReadRegisters(uint64_t address, void *buffer, const size_t *size);
    /**
     * \brief Write \a *size bytes from \a buffer to the address space at \a address.
     *
     * Checks as for reads; a slice of a register that is not the whole register is done
     * as read, patch, write and needs a read-write register. On failure the registers
     * written before the failing one keep their new values. Never changes \a *size.
     */
    GC_ERROR WriteRegisters(uint64_t address, const void *buffer, const size_t *size);

    /// Address of the first register once finalised, 0 before.
    uint64_t GetLowerBound() const { return lowerBound; }
    /// End (address + length) of the last declared register once finalised, 0 before.
    uint64_t GetUpperBound() const { return upperBound; }
    bool IsFinalized() const { return finalized; }
    bool IsAddingTLRegisters() const { return addingTLRegisters; }
    /// Every entry in address order, gap fillers included (for tests and diagnostics).
    const std::vector<std::unique_ptr<Register>> &GetRegisters() const { return registers; }

protected:
    /// One slice [offset, offset + count) of one register into \a destination.
    GC_ERROR ReadRegisterPart(uint64_t offset, uint64_t count, uint8_t *destination, RegisterType type,
                              uint32_t id);
    /**
     * \brief One slice of one register from \a source.
     * \param whole The slice is the register's entire current length from its first byte.
     * \param readBack The register is read-write, so a partial slice can be patched in.
     */
    GC_ERROR WriteRegisterPart(uint64_t offset, uint64_t count, const uint8_t *source, RegisterType type,
                               uint32_t id, bool whole, bool readBack);
    GC_ERROR GetVariableRegisterSize(uint32_t id, uint64_t &size);

private:
    void Insert(std::unique_ptr<Register> entry);
    /// Index of the entry that holds \a byteAddress; registers.size() when none does.
    size_t FindEntry(uint64_t byteAddress) const;
    RegisterAccess EffectiveAccess(const Register &reg);

    GC_ERROR ReadString(uint32_t id, std::string &value);
    GC_ERROR ReadUInt64(uint32_t id, uint64_t &value);
    GC_ERROR ReadInt64(uint32_t id, int64_t &value);
    GC_ERROR ReadUInt32(uint32_t id, uint32_t &value);
    GC_ERROR ReadInt32(uint32_t id, int32_t &value);
    GC_ERROR ReadFloat64(uint32_t id, double &value);
    GC_ERROR ReadFloat32(uint32_t id, float &value);
    GC_ERROR ReadRaw(uint32_t id, std::vector<uint8_t> &value);
    GC_ERROR WriteString(uint32_t id, const std::string &value);
    GC_ERROR WriteUInt64(uint32_t id, uint64_t value);
    GC_ERROR WriteInt64(uint32_t id, int64_t value);
    GC_ERROR WriteUInt32(uint32_t id, uint32_t value);
    GC_ERROR WriteInt32(uint32_t id, int32_t value);
    GC_ERROR WriteFloat64(uint32_t id, double value);
    GC_ERROR WriteFloat32(uint32_t id, float value);
    GC_ERROR WriteRaw(uint32_t id, const std::vector<uint8_t> &value);
    GC_ERROR ReadNumericImage(RegisterType type, uint32_t id, uint8_t (&image)[8], uint64_t &width);
    GC_ERROR WriteNumericImage(RegisterType type, uint32_t id, const uint8_t (&image)[8]);

    /// Sorted by address, never overlapping; owns the entries (gap fillers included).
    std::vector<std::unique_ptr<Register>> registers;
    uint64_t lowerBound = 0;
    uint64_t upperBound = 0;
    bool finalized = false;
    bool addingTLRegisters = false;
};

} // namespace GenTLCore
