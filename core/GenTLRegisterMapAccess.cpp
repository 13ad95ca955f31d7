// Reading and writing a port's address space through its register map: bounds and access
// checks, splitting a request into one slice per register, typed dispatch and the port
// image of each register type (host byte order, NUL-padded strings).

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/GenTLRegisterMap.h"
#include "core/LastError.h"

namespace GenTLCore {

namespace {

// A result of 0 marks a type without a numeric value, such as string or raw. WriteRegisterPart
// relies on that 0 to refuse such a type before it touches an image.
uint64_t NumericWidth(RegisterType type)
{
    switch (type) {
    case RegTypeUInt64:
    case RegTypeInt64:
    case RegTypeFloat64:
        return 8;
    case RegTypeUInt32:
    case RegTypeInt32:
    case RegTypeFloat32:
        return 4;
    default:
        return 0;
    }
}

// Copies the value's own bytes to the front of the image, so they stay in host order: on a
// little-endian host the 32-bit value 0x11223344 becomes 44 33 22 11. Bytes past sizeof(T) are
// left as they were, which is why ReadNumericImage clears the image first.
template <typename T>
void ToImage(const T &value, uint8_t (&image)[8])
{
    static_assert(sizeof(T) <= 8, "numeric registers are at most 8 bytes");
    std::memcpy(image, &value, sizeof(T));
}

// Takes the first sizeof(T) bytes and ignores the rest. The copy is needed because a byte array
// carries no alignment promise for T, and reading it through a cast pointer would break the
// aliasing rules.
template <typename T>
T FromImage(const uint8_t (&image)[8])
{
    T value;
    std::memcpy(&value, image, sizeof(T));
    return value;
}

} // namespace

// Returns the index of the entry holding the address, or registers.size() when none does, so
// callers must compare before indexing. The binary search needs the entries sorted by ascending
// address.
size_t GenTLRegisterMap::FindEntry(uint64_t byteAddress) const
{
    // The last entry that starts at or below the address is the only one that can hold it.
    auto after = std::upper_bound(registers.begin(), registers.end(), byteAddress,
                                  [](uint64_t a, const std::unique_ptr<Register> &r) { return a < r->address; });
    // The begin() test comes first because an address below the first entry has no predecessor to
    // look at. With entries at 0x00 and 0x40, address 0x3F gives index 1 from the search, so entry
    // 0 is the candidate and Holds decides whether it reaches that far.
    if (after == registers.begin() || !(*(after - 1))->Holds(byteAddress))
        return registers.size();
    return static_cast<size_t>(after - registers.begin()) - 1;
}

// RegAccessPerRegister is not an access right itself but a marker that the right must be asked for
// by register ID. The answer is fetched on each call, so WriteRegisters stores it instead of
// calling here twice.
RegisterAccess GenTLRegisterMap::EffectiveAccess(const Register &reg)
{
    return reg.access == RegAccessPerRegister ? GetRegisterAccess(reg.id) : reg.access;
}

GC_ERROR GenTLRegisterMap::GetVariableRegisterSize(uint32_t id, uint64_t &size)
{
    return id < FirstCustomRegisterId ? QueryVariableRegisterSize(id, size) : QueryVariableCustomRegisterSize(id, size);
}

// Typed dispatch: standard handlers below FirstCustomRegisterId, custom ones from there.
GC_ERROR GenTLRegisterMap::ReadString(uint32_t id, std::string &v)
{
    return id < FirstCustomRegisterId ? ReadStringRegister(id, v) : ReadCustomStringRegister(id, v);
}
GC_ERROR GenTLRegisterMap::ReadUInt64(uint32_t id, uint64_t &v)
{
    return id < FirstCustomRegisterId ? ReadUInt64Register(id, v) : ReadCustomUInt64Register(id, v);
}
GC_ERROR GenTLRegisterMap::ReadInt64(uint32_t id, int64_t &v)
{
    return id < FirstCustomRegisterId ? ReadInt64Register(id, v) : ReadCustomInt64Register(id, v);
}
GC_ERROR GenTLRegisterMap::ReadUInt32(uint32_t id, uint32_t &v)
{
    return id < FirstCustomRegisterId ? ReadUInt32Register(id, v) : ReadCustomUInt32Register(id, v);
}
GC_ERROR GenTLRegisterMap::ReadInt32(uint32_t id, int32_t &v)
{
    return id < FirstCustomRegisterId ? ReadInt32Register(id, v) : ReadCustomInt32Register(id, v);
}
GC_ERROR GenTLRegisterMap::ReadFloat64(uint32_t id, double &v)
{
    return id < FirstCustomRegisterId ? ReadFloat64Register(id, v) : ReadCustomFloat64Register(id, v);
}
GC_ERROR GenTLRegisterMap::ReadFloat32(uint32_t id, float &v)
{
    return id < FirstCustomRegisterId ? ReadFloat32Register(id, v) : ReadCustomFloat32Register(id, v);
}
GC_ERROR GenTLRegisterMap::ReadRaw(uint32_t id, std::vector<uint8_t> &v)
{
    return id < FirstCustomRegisterId ? ReadRawRegister(id, v) : ReadCustomRawRegister(id, v);
}
// The write handlers receive a register's complete new value, not a slice with an offset.
// WriteRegisterPart does the merging beforehand.
GC_ERROR GenTLRegisterMap::WriteString(uint32_t id, const std::string &v)
{
    return id < FirstCustomRegisterId ? WriteStringRegister(id, v) : WriteCustomStringRegister(id, v);
}
GC_ERROR GenTLRegisterMap::WriteUInt64(uint32_t id, uint64_t v)
{
    return id < FirstCustomRegisterId ? WriteUInt64Register(id, v) : WriteCustomUInt64Register(id, v);
}
GC_ERROR GenTLRegisterMap::WriteInt64(uint32_t id, int64_t v)
{
    return id < FirstCustomRegisterId ? WriteInt64Register(id, v) : WriteCustomInt64Register(id, v);
}
GC_ERROR GenTLRegisterMap::WriteUInt32(uint32_t id, uint32_t v)
{
    return id < FirstCustomRegisterId ? WriteUInt32Register(id, v) : WriteCustomUInt32Register(id, v);
}
GC_ERROR GenTLRegisterMap::WriteInt32(uint32_t id, int32_t v)
{
    return id < FirstCustomRegisterId ? WriteInt32Register(id, v) : WriteCustomInt32Register(id, v);
}
GC_ERROR GenTLRegisterMap::WriteFloat64(uint32_t id, double v)
{
    return id < FirstCustomRegisterId ? WriteFloat64Register(id, v) : WriteCustomFloat64Register(id, v);
}
GC_ERROR GenTLRegisterMap::WriteFloat32(uint32_t id, float v)
{
    return id < FirstCustomRegisterId ? WriteFloat32Register(id, v) : WriteCustomFloat32Register(id, v);
}
GC_ERROR GenTLRegisterMap::WriteRaw(uint32_t id, const std::vector<uint8_t> &v)
{
    return id < FirstCustomRegisterId ? WriteRawRegister(id, v) : WriteCustomRawRegister(id, v);
}

// Sets width from the type before the handler runs, so it is filled in even when the handler
// fails. On failure the image stays all zero. A type that is not numeric reaches no handler and
// leaves width at 0.
GC_ERROR GenTLRegisterMap::ReadNumericImage(RegisterType type, uint32_t id, uint8_t (&image)[8], uint64_t &width)
{
    GC_ERROR err = GC_ERR_ERROR;
    std::memset(image, 0, sizeof(image));
    width = NumericWidth(type);
    switch (type) {
    case RegTypeUInt64: {
        uint64_t v = 0;
        if ((err = ReadUInt64(id, v)) == GC_ERR_SUCCESS)
            ToImage(v, image);
        break;
    }
    case RegTypeInt64: {
        int64_t v = 0;
        if ((err = ReadInt64(id, v)) == GC_ERR_SUCCESS)
            ToImage(v, image);
        break;
    }
    case RegTypeUInt32: {
        uint32_t v = 0;
        if ((err = ReadUInt32(id, v)) == GC_ERR_SUCCESS)
            ToImage(v, image);
        break;
    }
    case RegTypeInt32: {
        int32_t v = 0;
        if ((err = ReadInt32(id, v)) == GC_ERR_SUCCESS)
            ToImage(v, image);
        break;
    }
    case RegTypeFloat64: {
        double v = 0;
        if ((err = ReadFloat64(id, v)) == GC_ERR_SUCCESS)
            ToImage(v, image);
        break;
    }
    case RegTypeFloat32: {
        float v = 0;
        if ((err = ReadFloat32(id, v)) == GC_ERR_SUCCESS)
            ToImage(v, image);
        break;
    }
    default:
        return Refuse(GC_ERR_ERROR, "Internal register access error");
    }
    return err;
}

// The image must already hold the complete value from byte 0, because the handler takes a typed
// number and cannot be given part of one. For a partial write, WriteRegisterPart merges the new
// bytes into the current image first.
GC_ERROR GenTLRegisterMap::WriteNumericImage(RegisterType type, uint32_t id, const uint8_t (&image)[8])
{
    switch (type) {
    case RegTypeUInt64:
        return WriteUInt64(id, FromImage<uint64_t>(image));
    case RegTypeInt64:
        return WriteInt64(id, FromImage<int64_t>(image));
    case RegTypeUInt32:
        return WriteUInt32(id, FromImage<uint32_t>(image));
    case RegTypeInt32:
        return WriteInt32(id, FromImage<int32_t>(image));
    case RegTypeFloat64:
        return WriteFloat64(id, FromImage<double>(image));
    case RegTypeFloat32:
        return WriteFloat32(id, FromImage<float>(image));
    default:
        return Refuse(GC_ERR_ERROR, "Internal register access error");
    }
}

// Fetches the register's complete value through its handler, even for a one-byte slice, and then
// copies count bytes from offset, which is relative to the start of the register. The destination
// must have room for count bytes.
GC_ERROR GenTLRegisterMap::ReadRegisterPart(uint64_t offset, uint64_t count, uint8_t *destination,
                                            RegisterType type, uint32_t id)
{
    switch (type) {
    case RegTypeString: {
        std::string text;
        GC_ERROR err = ReadString(id, text);
        if (err != GC_ERR_SUCCESS)
            return err;
        // Zeroing first supplies the NUL padding for whatever the text does not cover. With the
        // text "ABC", offset 2 and count 4 give 'C' and three NULs; an offset at or past the end
        // of the text gives only NULs.
        std::memset(destination, 0, count);
        if (offset < text.size())
            std::memcpy(destination, text.data() + offset, std::min<uint64_t>(count, text.size() - offset));
        return GC_ERR_SUCCESS;
    }
    case RegTypeRaw: {
        std::vector<uint8_t> bytes;
        GC_ERROR err = ReadRaw(id, bytes);
        if (err != GC_ERR_SUCCESS)
            return err;
        // A short raw value is an error, not padded as a string is. Testing offset first keeps the
        // subtraction from wrapping: with 10 bytes, offset 8 and count 4, only 2 bytes are left
        // and the read is refused.
        if (offset > bytes.size() || count > bytes.size() - offset)
            return Refuse(GC_ERR_IO, "Failed to read all requested data from raw register");
        std::memcpy(destination, bytes.data() + offset, count);
        return GC_ERR_SUCCESS;
    }
    default: {
        uint8_t image[8];
        uint64_t width = 0;
        GC_ERROR err = ReadNumericImage(type, id, image, width);
        if (err != GC_ERR_SUCCESS)
            return err;
        // A numeric register added with a length other than its type's must not read past
        // the value's image.
        if (offset > width || count > width - offset)
            return Refuse(GC_ERR_ERROR, "Internal register access error");
        // A slice may start inside the number: offset 2 and count 2 of a 32-bit register copy
        // image bytes 2 and 3, the upper half on a little-endian host.
        std::memcpy(destination, image + offset, count);
        return GC_ERR_SUCCESS;
    }
    }
}

// Turns a slice into a full value for the handler. When whole is set, the slice covers the
// register's value as the caller measured it; otherwise the current value is usually read, patched
// and written back, which needs readBack. The source must hold count bytes.
GC_ERROR GenTLRegisterMap::WriteRegisterPart(uint64_t offset, uint64_t count, const uint8_t *source,
                                             RegisterType type, uint32_t id, bool whole, bool readBack)
{
    switch (type) {
    case RegTypeString: {
        if (whole) {
            // A consumer that writes the full register with a shorter text passes its
            // trailing NUL bytes along; the handler sees them.
            return WriteString(id, std::string(reinterpret_cast<const char *>(source), count));
        }
        // The NUL in the last byte guarantees that the string constructor below stops inside the
        // slice. The text ends at the first NUL, so "AB", NUL, "CD", NUL is written as "AB".
        if (offset == 0 && count > 0 && source[count - 1] == 0) {
            // A terminated text from the first byte needs no read-back, so this also serves
            // write-only string registers.
            return WriteString(id, std::string(reinterpret_cast<const char *>(source)));
        }
        if (!readBack)
            return Refuse(GC_ERR_ACCESS_DENIED, "The partial write request not possible on unreadable  string "
                                                "register (read-modify-write needed).");
        std::string text;
        GC_ERROR err = ReadString(id, text);
        if (err != GC_ERR_SUCCESS)
            return err;
        try {
            // The text read back can be shorter than the end of the slice, so it is grown before
            // the copy, with NULs in the gap. For "AB" with offset 4 and count 2 it grows to 6
            // bytes, of which bytes 2 and 3 stay NUL. A longer text keeps its tail.
            if (text.size() < offset + count)
                text.resize(offset + count, '\0');
        } catch (const std::exception &) {
            return Refuse(GC_ERR_OUT_OF_MEMORY, "Failed to allocated space for the string register data");
        }
        std::memcpy(&text[offset], source, count);
        return WriteString(id, text);
    }
    case RegTypeRaw: {
        if (whole)
            return WriteRaw(id, std::vector<uint8_t>(source, source + count));
        if (!readBack)
            return Refuse(GC_ERR_ACCESS_DENIED, "The partial write request not possible on unreadable  raw register "
                                                "(read-modify-write needed).");
        std::vector<uint8_t> bytes;
        GC_ERROR err = ReadRaw(id, bytes);
        if (err != GC_ERR_SUCCESS)
            return err;
        // Unlike a string, a raw value is not grown: the slice must lie within the bytes the
        // handler returned. This check must precede the copy, which would otherwise write past the
        // vector.
        if (offset > bytes.size() || count > bytes.size() - offset)
            return Refuse(GC_ERR_IO, "Failed to read-modify-write all requested data to raw register");
        std::memcpy(bytes.data() + offset, source, count);
        return WriteRaw(id, bytes);
    }
    default: {
        // This runs before any handler and also bounds the copy into the 8-byte image. The width
        // comes from the type, not from the register's declared length.
        const uint64_t width = NumericWidth(type);
        if (width == 0 || offset > width || count > width - offset)
            return Refuse(GC_ERR_ERROR, "Internal register access error");
        uint8_t image[8] = {};
        // Only a slice that replaces each byte of the number can skip the read. A register
        // declared 2 bytes long with a 4-byte type can be whole with count 2, yet its other 2
        // bytes must still come from the current value.
        if (!(whole && count == width)) {
            if (!readBack)
                return Refuse(GC_ERR_ACCESS_DENIED, "The partial write request not possible on unreadable  numeric "
                                                    "register (read-modify-write needed).");
            uint64_t readWidth = 0;
            GC_ERROR err = ReadNumericImage(type, id, image, readWidth);
            if (err != GC_ERR_SUCCESS)
                return err;
        }
        // Overlays the new bytes on the current value, or on zeros when the slice covers it all.
        // With offset 2 and count 2 on a 32-bit register, bytes 0 and 1 keep what was read.
        std::memcpy(image + offset, source, count);
        return WriteNumericImage(type, id, image);
    }
    }
}

// Checks the request completely, then walks the covered registers and fills the buffer slice by
// slice. The size is input only and is not updated. If a handler fails midway, its error is
// returned and the buffer keeps the slices already copied.
GC_ERROR GenTLRegisterMap::ReadRegisters(uint64_t address, void *buffer, const size_t *size)
{
    if (size == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "ReadRegisters: invalid size pointer");
    const uint64_t total = *size;
    // Subtract from the bound instead of adding to the address: a request near 2^64 must
    // not wrap around into the map.
    if (address < lowerBound || total > upperBound || address > upperBound - total)
        return Refuse(GC_ERR_INVALID_ADDRESS, "The read request exceeds bounds of the register map.");
    // Zero must be refused before the last byte is computed as address + total - 1, which would
    // otherwise name the byte before the request. With at least one byte, last cannot be lower
    // than first.
    if (total == 0)
        return Refuse(GC_ERR_INVALID_PARAMETER, "The read request of zero size required.");
    if (buffer == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "ReadRegisters: invalid buffer pointer");

    // Only the two ends are searched for; the loop below covers the entries between them, and one
    // that is not a real register refuses the whole request.
    const size_t first = FindEntry(address);
    const size_t last = FindEntry(address + total - 1);
    if (first >= registers.size() || last >= registers.size())
        return Refuse(GC_ERR_INVALID_ADDRESS, "The read request contains invalid addresses.");
    // This pass is separate from the copying, so a request refused for access runs no read handler
    // and leaves the buffer untouched.
    for (size_t i = first; i <= last; ++i) {
        const Register &reg = *registers[i];
        if (!reg.IsRealRegister())
            return Refuse(GC_ERR_INVALID_ADDRESS, "The read request contains invalid addresses.");
        if (!IsReadableAccess(EffectiveAccess(reg)))
            return Refuse(GC_ERR_ACCESS_DENIED, "The read request contains unreadable register(s).");
    }

    // The entries do not change while handlers run: nothing is added to a finalised map.
    uint8_t *destination = static_cast<uint8_t *>(buffer);
    uint64_t current = address;
    uint64_t remaining = total;
    try {
        // Only the first slice can start inside a register; later ones start at offset 0, which
        // relies on each entry beginning where the previous one ended. With registers at 0x100 (8
        // bytes) and 0x108 (4 bytes), reading 6 bytes from 0x104 gives offset 4, count 4 and then
        // offset 0, count 2.
        for (size_t i = first; i <= last && remaining > 0; ++i) {
            const Register &reg = *registers[i];
            const uint64_t offset = current - reg.address;
            const uint64_t count = std::min(remaining, reg.length - offset);
            GC_ERROR err = ReadRegisterPart(offset, count, destination, reg.type, reg.id);
            if (err != GC_ERR_SUCCESS)
                return err;
            destination += count;
            current += count;
            remaining -= count;
        }
    } catch (const std::bad_alloc &) {
        return Refuse(GC_ERR_OUT_OF_MEMORY, "ReadRegisters: out of memory while reading a register");
    }
    return GC_ERR_SUCCESS;
}

// Works in three passes: access rights, then current sizes, then the writes. An error from
// WriteRegisterPart ends the last pass at once, and registers written earlier in the same request
// keep their new values.
GC_ERROR GenTLRegisterMap::WriteRegisters(uint64_t address, const void *buffer, const size_t *size)
{
    if (size == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "WriteRegisters: invalid size pointer");
    const uint64_t total = *size;
    if (address < lowerBound || total > upperBound || address > upperBound - total)
        return Refuse(GC_ERR_INVALID_ADDRESS, "The write request exceeds bounds of the register map.");
    if (total == 0)
        return Refuse(GC_ERR_INVALID_PARAMETER, "The write request of zero size required.");
    if (buffer == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "WriteRegisters: invalid buffer pointer");

    const size_t first = FindEntry(address);
    const size_t last = FindEntry(address + total - 1);
    if (first >= registers.size() || last >= registers.size())
        return Refuse(GC_ERR_INVALID_ADDRESS, "The write request contains invalid addresses.");

    // Every covered register is checked before any write handler runs, and its access and
    // current size are asked exactly once: the walk below writes with these answers, so a
    // refused request changes nothing and the product's hooks run once per register.
    struct Plan
    {
        RegisterAccess access;
        uint64_t size;  // the length of the register's value
    };
    try {
        // Plan entries are indexed by i - first. The zero-size check above ensures that last is at
        // least first, so there is at least one.
        std::vector<Plan> plan(last - first + 1);
        for (size_t i = first; i <= last; ++i) {
            const Register &reg = *registers[i];
            if (!reg.IsRealRegister())
                return Refuse(GC_ERR_INVALID_ADDRESS, "The write request contains invalid addresses.");
            plan[i - first].access = EffectiveAccess(reg);
            if (!IsWritableAccess(plan[i - first].access))
                return Refuse(GC_ERR_ACCESS_DENIED, "The write request contains unwritable register(s).");
        }

        // The slices follow the declared extents, as the walk over the entries does. A
        // variable-size register's value is its current length, held to the declared one so
        // that a larger answer cannot reach into the next register; bytes past the current
        // length have no value to go to, so a slice that reaches them is refused.
        for (size_t i = first; i <= last; ++i) {
            const Register &reg = *registers[i];
            // A fixed-size register's value is its declared length; only variable-size ones go on
            // to ask for a current size.
            plan[i - first].size = reg.length;
            if (!reg.variableSize)
                continue;
            uint64_t currentSize = 0;
            GC_ERROR err = GetVariableRegisterSize(reg.id, currentSize);
            if (err != GC_ERR_SUCCESS)
                return err;
            const uint64_t regSize = std::min(currentSize, reg.length);
            // The request starts inside the first register at most, so start is the address there
            // and the register's own address for later ones. For a register at 0x200, declared 64
            // bytes and currently 10, writing 6 bytes from 0x204 gives offset 4 and count 6, which
            // just fits; 7 bytes would be refused.
            const uint64_t start = std::max(address, reg.address);
            const uint64_t offset = start - reg.address;
            const uint64_t count = std::min(address + total - start, reg.length - offset);
            if (offset > regSize || count > regSize - offset)
                return Refuse(GC_ERR_INVALID_ADDRESS,
                              "The write request exceeds the current size of a variable sized register.");
            plan[i - first].size = regSize;
        }

        const uint8_t *source = static_cast<const uint8_t *>(buffer);
        uint64_t current = address;
        uint64_t remaining = total;
        for (size_t i = first; i <= last && remaining > 0; ++i) {
            const Register &reg = *registers[i];
            const Plan &p = plan[i - first];
            const uint64_t offset = current - reg.address;
            const uint64_t count = std::min(remaining, reg.length - offset);
            // Measured against the value's current size, not the declared length: 10 bytes from
            // offset 0 are a whole write when the current size is 10, even if 64 are declared.
            // This spares the read-back.
            const bool whole = offset == 0 && count == p.size;
            // Read-back is allowed only for RegAccessRW, since a register that can be written but
            // not read has no current value to merge with.
            GC_ERROR err = WriteRegisterPart(offset, count, source, reg.type, reg.id, whole, p.access == RegAccessRW);
            if (err != GC_ERR_SUCCESS)
                return err;
            source += count;
            current += count;
            remaining -= count;
        }
    } catch (const std::bad_alloc &) {
        // Building the plan and the string or raw values allocates memory; running out is reported
        // as an error code here instead of leaving as an exception.
        return Refuse(GC_ERR_OUT_OF_MEMORY, "WriteRegisters: out of memory while writing a register");
    }
    return GC_ERR_SUCCESS;
}

} // namespace GenTLCore
