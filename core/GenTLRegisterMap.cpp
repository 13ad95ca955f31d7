// Building a register map and the default handlers. Reading and writing through the map
// live in GenTLRegisterMapAccess.cpp.

#include "core/GenTLRegisterMap.h"

#include <algorithm>
#include <limits>
#include <new>

#include "core/LastError.h"

namespace GenTLCore {

namespace {

// The filler between declared registers: never readable or writable, and it makes every
// address inside the bounds belong to exactly one entry.
class DummyRegister : public Register
{
public:
    // Id 0 is a placeholder, as nothing stops a declared register from using 0 too. Tell a filler
    // by its type or by IsRealRegister, not by its id.
    DummyRegister(uint64_t address, uint64_t length)
        : Register(address, length, RegAccessNA, RegTypeGap, 0, false)
    {
    }
    bool IsRealRegister() const override { return false; }
};

// Sets the last error and returns the same code, so the two agree for whichever default handler
// failed.
GC_ERROR Unexpected(const char *text)
{
    SetLastError(GC_ERR_ERROR, text);
    return GC_ERR_ERROR;
}

} // namespace

GenTLRegisterMap::GenTLRegisterMap() = default;
GenTLRegisterMap::~GenTLRegisterMap() = default;

// A module that declares a register with RegAccessPerRegister must override this, or that register
// stays inaccessible.
RegisterAccess GenTLRegisterMap::GetRegisterAccess(uint32_t)
{
    return RegAccessNA;
}

// The default handlers ignore the id and leave the output value untouched. A class needs to
// override just the types its own table declares; a register of another type then fails with a
// text that names the type and direction instead of returning an empty value as success.
GC_ERROR GenTLRegisterMap::ReadStringRegister(uint32_t, std::string &)
{
    return Unexpected("Internal error: unexpected string register read access");
}
GC_ERROR GenTLRegisterMap::ReadUInt64Register(uint32_t, uint64_t &)
{
    return Unexpected("Internal error: unexpected uint64 register read access");
}
GC_ERROR GenTLRegisterMap::ReadInt64Register(uint32_t, int64_t &)
{
    return Unexpected("Internal error: unexpected int64 register read access");
}
GC_ERROR GenTLRegisterMap::ReadUInt32Register(uint32_t, uint32_t &)
{
    return Unexpected("Internal error: unexpected uint32 register read access");
}
GC_ERROR GenTLRegisterMap::ReadInt32Register(uint32_t, int32_t &)
{
    return Unexpected("Internal error: unexpected int32 register read access");
}
GC_ERROR GenTLRegisterMap::ReadFloat64Register(uint32_t, double &)
{
    return Unexpected("Internal error: unexpected float64 register read access");
}
GC_ERROR GenTLRegisterMap::ReadFloat32Register(uint32_t, float &)
{
    return Unexpected("Internal error: unexpected float32 register read access");
}
GC_ERROR GenTLRegisterMap::ReadRawRegister(uint32_t, std::vector<uint8_t> &)
{
    return Unexpected("Internal error: unexpected raw register read access");
}
// The write defaults discard the value and report an error, so a writable register without a
// handler cannot appear to have accepted data.
GC_ERROR GenTLRegisterMap::WriteStringRegister(uint32_t, const std::string &)
{
    return Unexpected("Internal error: unexpected string register write access");
}
GC_ERROR GenTLRegisterMap::WriteUInt64Register(uint32_t, uint64_t)
{
    return Unexpected("Internal error: unexpected uint64 register write access");
}
GC_ERROR GenTLRegisterMap::WriteInt64Register(uint32_t, int64_t)
{
    return Unexpected("Internal error: unexpected int64 register write access");
}
GC_ERROR GenTLRegisterMap::WriteUInt32Register(uint32_t, uint32_t)
{
    return Unexpected("Internal error: unexpected uint32 register write access");
}
GC_ERROR GenTLRegisterMap::WriteInt32Register(uint32_t, int32_t)
{
    return Unexpected("Internal error: unexpected int32 register write access");
}
GC_ERROR GenTLRegisterMap::WriteFloat64Register(uint32_t, double)
{
    return Unexpected("Internal error: unexpected float64 register write access");
}
GC_ERROR GenTLRegisterMap::WriteFloat32Register(uint32_t, float)
{
    return Unexpected("Internal error: unexpected float32 register write access");
}
GC_ERROR GenTLRegisterMap::WriteRawRegister(uint32_t, const std::vector<uint8_t> &)
{
    return Unexpected("Internal error: unexpected raw register write access");
}
// A module that declares a variable-size register below FirstCustomRegisterId must override this
// as well as the raw handlers, because the length is asked before a write.
GC_ERROR GenTLRegisterMap::QueryVariableRegisterSize(uint32_t, uint64_t &)
{
    return Unexpected("Internal error: unexpected variable sized register size query");
}

// Empty rather than failing, so a product without registers of its own need not override it.
void GenTLRegisterMap::AddTLRegisters()
{
}

// The custom defaults mirror the standard ones but say "custom" in their text, so the last error
// shows which id range lacked a handler.
GC_ERROR GenTLRegisterMap::ReadCustomStringRegister(uint32_t, std::string &)
{
    return Unexpected("Internal error: unexpected string custom register read access");
}
GC_ERROR GenTLRegisterMap::ReadCustomUInt64Register(uint32_t, uint64_t &)
{
    return Unexpected("Internal error: unexpected uint64 custom register read access");
}
GC_ERROR GenTLRegisterMap::ReadCustomInt64Register(uint32_t, int64_t &)
{
    return Unexpected("Internal error: unexpected int64 custom register read access");
}
GC_ERROR GenTLRegisterMap::ReadCustomUInt32Register(uint32_t, uint32_t &)
{
    return Unexpected("Internal error: unexpected uint32 custom register read access");
}
GC_ERROR GenTLRegisterMap::ReadCustomInt32Register(uint32_t, int32_t &)
{
    return Unexpected("Internal error: unexpected int32 custom register read access");
}
GC_ERROR GenTLRegisterMap::ReadCustomFloat64Register(uint32_t, double &)
{
    return Unexpected("Internal error: unexpected float64 custom register read access");
}
GC_ERROR GenTLRegisterMap::ReadCustomFloat32Register(uint32_t, float &)
{
    return Unexpected("Internal error: unexpected float32 custom register read access");
}
GC_ERROR GenTLRegisterMap::ReadCustomRawRegister(uint32_t, std::vector<uint8_t> &)
{
    return Unexpected("Internal error: unexpected raw custom register read access");
}
GC_ERROR GenTLRegisterMap::WriteCustomStringRegister(uint32_t, const std::string &)
{
    return Unexpected("Internal error: unexpected string custom register write access");
}
GC_ERROR GenTLRegisterMap::WriteCustomUInt64Register(uint32_t, uint64_t)
{
    return Unexpected("Internal error: unexpected uint64 custom register write access");
}
GC_ERROR GenTLRegisterMap::WriteCustomInt64Register(uint32_t, int64_t)
{
    return Unexpected("Internal error: unexpected int64 custom register write access");
}
GC_ERROR GenTLRegisterMap::WriteCustomUInt32Register(uint32_t, uint32_t)
{
    return Unexpected("Internal error: unexpected uint32 custom register write access");
}
GC_ERROR GenTLRegisterMap::WriteCustomInt32Register(uint32_t, int32_t)
{
    return Unexpected("Internal error: unexpected int32 custom register write access");
}
GC_ERROR GenTLRegisterMap::WriteCustomFloat64Register(uint32_t, double)
{
    return Unexpected("Internal error: unexpected float64 custom register write access");
}
GC_ERROR GenTLRegisterMap::WriteCustomFloat32Register(uint32_t, float)
{
    return Unexpected("Internal error: unexpected float32 custom register write access");
}
GC_ERROR GenTLRegisterMap::WriteCustomRawRegister(uint32_t, const std::vector<uint8_t> &)
{
    return Unexpected("Internal error: unexpected raw custom register write access");
}
GC_ERROR GenTLRegisterMap::QueryVariableCustomRegisterSize(uint32_t, uint64_t &)
{
    return Unexpected("Internal error: unexpected variable sized custom register size query");
}

// Takes ownership of the entry; on either early return the entry is destroyed with the parameter.
// Since the stored entries are sorted and do not overlap, checking the nearest neighbour on each
// side is enough.
void GenTLRegisterMap::Insert(std::unique_ptr<Register> entry)
{
    // An entry is placed by address; it must not share a byte with its neighbours. The
    // comparisons subtract instead of adding so no address near 2^64 can wrap.
    auto next = std::lower_bound(registers.begin(), registers.end(), entry->address,
                                 [](const std::unique_ptr<Register> &r, uint64_t a) { return r->address < a; });
    // next starts at or after the entry, so the difference cannot be negative. With an entry at
    // 0x10 of length 4, a neighbour at 0x14 gives 4 < 4 and is accepted, while one at 0x12 gives 2
    // < 4 and the entry is dropped. An equal address gives 0 and is dropped too.
    if (next != registers.end() && (*next)->address - entry->address < entry->length)
        return;
    // The previous entry starts strictly below the new one. If it is at 0x08 with length 8, an
    // entry at 0x10 gives 8 < 8 and fits directly behind it.
    if (next != registers.begin()) {
        const Register &prev = **(next - 1);
        if (entry->address - prev.address < prev.length)
            return;
    }
    // Inserting in front of next keeps the vector sorted by address, which the next binary search
    // and FinalizeRegMap depend on.
    registers.insert(next, std::move(entry));
}

// The typed Add functions all end here, so the checks for a finalised map, for length and for
// overlap apply to them alike.
void GenTLRegisterMap::AddRegister(uint64_t address, uint64_t length, RegisterAccess access, RegisterType type,
                                   uint32_t id, bool variableSize)
{
    // A register must cover at least one byte, and its end plus the one-byte filler put
    // behind the last register must still be addressable.
    if (finalized || length == 0 || address > std::numeric_limits<uint64_t>::max() - 1 - length)
        return;
    // Both creating the entry and growing the vector can run out of memory; in either case the
    // entries already present stay as they were.
    try {
        Insert(std::make_unique<Register>(address, length, access, type, id, variableSize));
    } catch (const std::bad_alloc &) {
        // Building reports nothing; the register stays absent and answers as a gap.
    }
}

void GenTLRegisterMap::AddStringRegister(uint64_t address, uint64_t length, RegisterAccess access, uint32_t id)
{
    AddRegister(address, length, access, RegTypeString, id, false);
}
// The numeric Add functions fix the length from the type. A uint64 register at 0x100 covers 0x100
// to 0x107, so the next register can start at 0x108.
void GenTLRegisterMap::AddUInt64Register(uint64_t address, RegisterAccess access, uint32_t id)
{
    AddRegister(address, 8, access, RegTypeUInt64, id, false);
}
void GenTLRegisterMap::AddInt64Register(uint64_t address, RegisterAccess access, uint32_t id)
{
    AddRegister(address, 8, access, RegTypeInt64, id, false);
}
void GenTLRegisterMap::AddUInt32Register(uint64_t address, RegisterAccess access, uint32_t id)
{
    AddRegister(address, 4, access, RegTypeUInt32, id, false);
}
void GenTLRegisterMap::AddInt32Register(uint64_t address, RegisterAccess access, uint32_t id)
{
    AddRegister(address, 4, access, RegTypeInt32, id, false);
}
void GenTLRegisterMap::AddFloat64Register(uint64_t address, RegisterAccess access, uint32_t id)
{
    AddRegister(address, 8, access, RegTypeFloat64, id, false);
}
void GenTLRegisterMap::AddFloat32Register(uint64_t address, RegisterAccess access, uint32_t id)
{
    AddRegister(address, 4, access, RegTypeFloat32, id, false);
}
void GenTLRegisterMap::AddRawRegister(uint64_t address, uint64_t length, RegisterAccess access, uint32_t id,
                                      bool variableSize)
{
    AddRegister(address, length, access, RegTypeRaw, id, variableSize);
}

void GenTLRegisterMap::AddXmlRegister(uint32_t id, const std::string &xml)
{
    // The map keeps just the length, not the text. An empty text has length 0 and adds no
    // register, and a register added earlier that overlaps this range keeps the XML register out.
    AddStringRegister(XmlRegisterAddress, xml.size(), RegAccessRO, id);
}

void GenTLRegisterMap::AddRegisters(const RegisterDescriptor *descriptors, size_t count)
{
    if (descriptors == nullptr)
        return;
    // Table order matters when entries overlap: the earlier entry stays and the later one is
    // dropped.
    for (size_t i = 0; i < count; ++i) {
        const RegisterDescriptor &d = descriptors[i];
        const RegisterAccess access = static_cast<RegisterAccess>(d.access);
        switch (d.type) {
        case RegTypeString:
            AddStringRegister(d.address, d.length, access, d.id);
            break;
        case RegTypeUInt64:
            AddUInt64Register(d.address, access, d.id);
            break;
        case RegTypeInt64:
            AddInt64Register(d.address, access, d.id);
            break;
        case RegTypeUInt32:
            AddUInt32Register(d.address, access, d.id);
            break;
        case RegTypeInt32:
            AddInt32Register(d.address, access, d.id);
            break;
        case RegTypeFloat64:
            AddFloat64Register(d.address, access, d.id);
            break;
        case RegTypeFloat32:
            AddFloat32Register(d.address, access, d.id);
            break;
        case RegTypeRaw:
            AddRawRegister(d.address, d.length, access, d.id, d.variableSize != 0);
            break;
        // RegTypeGap ends here as well, so a table cannot declare a filler; those come from
        // FinalizeRegMap.
        default:
            break;
        }
    }
}

void GenTLRegisterMap::RunAddTLRegisters()
{
    addingTLRegisters = true;
    try {
        AddTLRegisters();
    } catch (...) {
        // The flag must be cleared on this path too, or IsAddingTLRegisters would stay true after
        // a hook that threw. The exception itself goes on to the caller.
        addingTLRegisters = false;
        throw;
    }
    addingTLRegisters = false;
}

void GenTLRegisterMap::FinalizeRegMap()
{
    // A second pass would take the closing filler for a register, move upperBound up by one and
    // add another filler.
    if (finalized)
        return;
    // An empty map has no first or last entry to take bounds from, so both stay 0 and no filler is
    // added.
    if (registers.empty()) {
        finalized = true;
        return;
    }
    try {
        std::vector<std::unique_ptr<Register>> filled;
        // For n registers there are at most n - 1 gaps plus the closing filler, 2n entries in all,
        // so the vector does not grow again during the loop.
        filled.reserve(registers.size() * 2 + 1);
        for (size_t i = 0; i < registers.size(); ++i) {
            if (i > 0) {
                // The last element is the preceding declared register, because a filler is always
                // followed by the register it leads up to.
                const Register &prev = *filled.back();
                const uint64_t prevEnd = prev.address + prev.length;
                // Adjacent registers need no filler. With registers at 0x0 of length 4 and at 0x10
                // of length 8, prevEnd is 0x4 and the filler covers 12 bytes, 0x4 to 0xF.
                if (prevEnd != registers[i]->address)
                    filled.push_back(std::make_unique<DummyRegister>(prevEnd, registers[i]->address - prevEnd));
            }
            filled.push_back(std::move(registers[i]));
        }
        // Both bounds are taken before the closing filler is added, so the filler lies outside
        // them. In the example above they become 0x0 and 0x18, and the filler is the single byte
        // at 0x18.
        lowerBound = filled.front()->address;
        upperBound = filled.back()->address + filled.back()->length;
        // AddRegister keeps every end below 2^64 - 1, so this filler always fits.
        filled.push_back(std::make_unique<DummyRegister>(upperBound, 1));
        // The finished vector replaces the old one in one step that allocates nothing, so it
        // cannot end in the handler below.
        registers = std::move(filled);
    } catch (const std::bad_alloc &) {
        // Without fillers the gaps cannot be told from registers: leave both bounds at 0 so
        // every access is refused as out of bounds rather than served wrongly. The entries
        // moved so far are lost with the half-built vector; the map is unusable either way.
        registers.clear();
        // The bounds may already be set when creating the closing filler fails, so they have to be
        // reset here.
        lowerBound = upperBound = 0;
    }
    // Set after a failure as well, so later Add calls are ignored and another call does not try
    // again.
    finalized = true;
}

} // namespace GenTLCore
