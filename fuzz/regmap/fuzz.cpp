// Drives a register-map port with hostile reads and writes, single and stacked: addresses
// near registers, in gaps and near 2^64, any size, handlers that answer texts and byte
// blocks of any length, variable-size and per-register access answers taken from the input.
//
// Every transfer buffer is an exactly sized heap block, so a byte read or written past a
// request shows under AddressSanitizer. Checked: a failed transfer reports size 0, a
// successful one keeps the requested size, a stacked call never claims more entries than
// it was given, and a string slice reads as the handler's text padded with NUL bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/GenTLRegMapPort.h"

using namespace GenTLCore;

namespace {

void Check(bool ok)
{
    if (!ok)
        abort();
}

// The fuzz input, read front to back; past its end it reads as zeros.
struct Input
{
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    bool Empty() const { return pos >= size; }
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    uint64_t Bytes(int n)
    {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= uint64_t(Byte()) << (8 * i);
        return v;
    }
};

const uint64_t kHigh = 0xFFFFFFFFFFFFFF00ull;

const RegisterDescriptor kTable[] = {
    {1, RegTypeUInt32, 0x0, 4, RegAccessRW, 0},
    {2, RegTypeInt32, 0x4, 4, RegAccessRO, 0},
    {3, RegTypeUInt64, 0x8, 8, RegAccessWO, 0},
    {4, RegTypeFloat32, 0x10, 4, RegAccessRW, 0},
    {5, RegTypeFloat64, 0x16, 8, RegAccessRW, 0},   // unaligned on purpose
    {6, RegTypeString, 0x20, 32, RegAccessRW, 0},
    {7, RegTypeString, 0x40, 16, RegAccessWO, 0},
    {8, RegTypeRaw, 0x50, 24, RegAccessRW, 0},
    {9, RegTypeRaw, 0x70, 40, RegAccessRW, 1},
    {10, RegTypeUInt32, 0x98, 4, RegAccessPerRegister, 0},
    {10001, RegTypeString, 0x100, 64, RegAccessRO, 0},
    {10002, RegTypeInt64, 0x140, 8, RegAccessRW, 0},
    {10003, RegTypeRaw, kHigh, 0x80, RegAccessRW, 1},
};
const uint64_t kBases[] = {0x0, 0x8, 0x16, 0x20, 0x40, 0x50, 0x70, 0x98, 0x100, 0x140, kHigh, kHigh + 0x7F};

class FuzzModule : public GenTLRegMapPort
{
public:
    explicit FuzzModule(Input &in) : in(in) {}

    std::string GetID() override { return "fuzz"; }
    std::string GetModuleName() override { return "fuzz"; }
    std::string GetPortName() override { return "fuzz"; }
    void Init() override
    {
        AddRegisters(kTable);
        AddRegister(0x1000, 4, RegAccessRW, static_cast<RegisterType>(12), 11, false);   // unknown type
        AddXmlRegister(12, "<xml/>");
        FinalizeRegMap();
    }

    RegisterAccess GetRegisterAccess(uint32_t) override { return static_cast<RegisterAccess>(in.Byte() % 6); }
    GC_ERROR Outcome() { return in.Byte() < 16 ? GC_ERR_IO : GC_ERR_SUCCESS; }

    GC_ERROR ReadStringRegister(uint32_t, std::string &v) override { return Text(v); }
    GC_ERROR ReadCustomStringRegister(uint32_t, std::string &v) override { return Text(v); }
    GC_ERROR Text(std::string &v)
    {
        v.assign(in.Byte(), '\0');
        for (char &c : v)
            c = static_cast<char>(in.Byte());
        lastText = v;
        return Outcome();
    }
    GC_ERROR ReadRawRegister(uint32_t, std::vector<uint8_t> &v) override { return Blob(v); }
    GC_ERROR ReadCustomRawRegister(uint32_t, std::vector<uint8_t> &v) override { return Blob(v); }
    GC_ERROR Blob(std::vector<uint8_t> &v)
    {
        v.resize(in.Byte());
        for (uint8_t &b : v)
            b = in.Byte();
        return Outcome();
    }
    GC_ERROR QueryVariableRegisterSize(uint32_t, uint64_t &s) override { return Size(s); }
    GC_ERROR QueryVariableCustomRegisterSize(uint32_t, uint64_t &s) override { return Size(s); }
    GC_ERROR Size(uint64_t &s)
    {
        s = in.Byte() < 8 ? in.Bytes(8) : in.Byte();
        return Outcome();
    }
    GC_ERROR ReadUInt32Register(uint32_t, uint32_t &v) override { return v = uint32_t(in.Bytes(4)), Outcome(); }
    GC_ERROR ReadInt32Register(uint32_t, int32_t &v) override { return v = int32_t(in.Bytes(4)), Outcome(); }
    GC_ERROR ReadFloat32Register(uint32_t, float &v) override { return v = float(in.Byte()), Outcome(); }
    GC_ERROR ReadFloat64Register(uint32_t, double &v) override { return v = double(in.Byte()), Outcome(); }
    GC_ERROR ReadCustomInt64Register(uint32_t, int64_t &v) override { return v = int64_t(in.Bytes(8)), Outcome(); }
    GC_ERROR WriteStringRegister(uint32_t, const std::string &v) override { return Sink(v.data(), v.size()); }
    GC_ERROR WriteUInt32Register(uint32_t, uint32_t) override { return Outcome(); }
    GC_ERROR WriteUInt64Register(uint32_t, uint64_t) override { return Outcome(); }
    GC_ERROR WriteFloat32Register(uint32_t, float) override { return Outcome(); }
    GC_ERROR WriteFloat64Register(uint32_t, double) override { return Outcome(); }
    GC_ERROR WriteCustomInt64Register(uint32_t, int64_t) override { return Outcome(); }
    GC_ERROR WriteRawRegister(uint32_t, const std::vector<uint8_t> &v) override { return Sink(v.data(), v.size()); }
    GC_ERROR WriteCustomRawRegister(uint32_t, const std::vector<uint8_t> &v) override
    {
        return Sink(v.data(), v.size());
    }
    GC_ERROR Sink(const void *p, size_t n)
    {
        // Touch every byte handed over, so a value built from bytes past the source shows.
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum = sum + static_cast<const uint8_t *>(p)[i];
        return Outcome();
    }

    Input &in;
    std::string lastText;
};

uint64_t PickAddress(Input &in)
{
    uint8_t how = in.Byte();
    if (how & 0x80)
        return in.Bytes(8);
    return kBases[how % (sizeof(kBases) / sizeof(kBases[0]))] + static_cast<int8_t>(in.Byte());
}

size_t PickSize(Input &in)
{
    uint8_t how = in.Byte();
    if (how == 0xFF)
        return static_cast<size_t>(in.Bytes(8)) | (size_t(1) << 63);   // never allocated
    return how < 0xF0 ? how % 80 : static_cast<size_t>(in.Bytes(2));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    FuzzModule port(in);
    port.EnsureInitialized();

    for (int step = 0; step < 64 && !in.Empty(); ++step) {
        const uint8_t op = in.Byte() % 4;
        if (op < 2) {
            const uint64_t address = PickAddress(in);
            const size_t requested = PickSize(in);
            // Huge sizes go with a small block: the map must refuse them by bounds alone.
            std::vector<uint8_t> block(requested > 0x10000 ? 1 : requested);
            size_t n = requested;
            void *buffer = requested == 0 ? nullptr : block.data();
            GC_ERROR err = op == 0 ? port.ReadPort(address, buffer, &n) : port.WritePort(address, buffer, &n);
            Check(err == GC_ERR_SUCCESS ? n == requested : n == 0);
            Check(!(err == GC_ERR_SUCCESS && requested > 0x10000));
            // A read inside the one read-only string register is its text, NUL-padded.
            if (op == 0 && err == GC_ERR_SUCCESS && address >= 0x100 && address - 0x100 < 64 &&
                requested <= 64 - (address - 0x100)) {
                const size_t offset = address - 0x100;
                for (size_t i = 0; i < requested; ++i) {
                    const size_t at = offset + i;
                    Check(block[i] == (at < port.lastText.size() ? uint8_t(port.lastText[at]) : 0));
                }
            }
        } else {
            const size_t entries = in.Byte() % 5;
            std::vector<PORT_REGISTER_STACK_ENTRY> stack(entries);
            std::vector<std::vector<uint8_t>> blocks(entries);
            for (size_t i = 0; i < entries; ++i) {
                stack[i].Address = PickAddress(in);
                const size_t requested = PickSize(in);
                blocks[i].resize(requested > 0x10000 ? 1 : requested);
                stack[i].pBuffer = in.Byte() < 8 || requested == 0 ? nullptr : blocks[i].data();
                stack[i].Size = requested;
            }
            size_t count = entries;
            PORT_REGISTER_STACK_ENTRY *list = entries == 0 && in.Byte() < 128 ? nullptr : stack.data();
            GC_ERROR err = op == 2 ? port.ReadPortStacked(list, &count) : port.WritePortStacked(list, &count);
            Check(count <= entries);
            Check(err != GC_ERR_SUCCESS || count == entries);
        }
    }
    return 0;
}
