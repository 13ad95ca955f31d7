/*
 * Turns numbers into the byte strings the simulator exchanges, and reads them back. The Put
 * functions append to a buffer, the Set functions overwrite bytes already there, and
 * ContainerWriter builds on both: its constructor writes the header, parts are appended, and
 * Finish fills in the size and then the checksum. Values are little-endian except the CRC, which
 * goes out big-endian. FindPart walks a finished container by its part lengths.
 */
#include "tests/sim/SimProtocol.h"

#include <array>
#include <cstring>

namespace PovixSim {

namespace {

std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        // Eight shifts, one for each bit of the index: for i = 1 the set bit reaches the top after
        // seven, and the eighth leaves 0x04C11DB7.
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
        table[i] = c;
    }
    return table;
}

}  // namespace

// Works from the top bit down with no final inversion, so a result passed back in as crc continues
// the sum over the next block.
uint32_t Crc32Mpeg2(const uint8_t *data, size_t length, uint32_t crc)
{
    static const std::array<uint32_t, 256> table = MakeCrcTable();
    for (size_t i = 0; i < length; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFFu];
    return crc;
}

void PutU8(Bytes &out, uint8_t v) { out.push_back(v); }

void PutU16(Bytes &out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void PutU32(Bytes &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void PutU32BigEndian(Bytes &out, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void PutI32(Bytes &out, int32_t v) { PutU32(out, uint32_t(v)); }

void PutU64(Bytes &out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void PutF32(Bytes &out, float v)
{
    uint32_t u;
    // Copies the bit pattern, not the number: 1.0f is appended as 00 00 80 3F.
    std::memcpy(&u, &v, 4);
    PutU32(out, u);
}

void PutF64(Bytes &out, double v)
{
    uint64_t u;
    std::memcpy(&u, &v, 8);
    PutU64(out, u);
}

void SetU16At(Bytes &out, size_t offset, uint16_t v)
{
    out.at(offset) = uint8_t(v);
    out.at(offset + 1) = uint8_t(v >> 8);
}

// The top byte of v is dropped: 0x00345678 is stored as 78 56 34.
void SetU24At(Bytes &out, size_t offset, uint32_t v)
{
    for (int i = 0; i < 3; ++i)
        out.at(offset + i) = uint8_t(v >> (8 * i));
}

void SetU32At(Bytes &out, size_t offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.at(offset + i) = uint8_t(v >> (8 * i));
}

void SetF32At(Bytes &out, size_t offset, float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    SetU32At(out, offset, u);
}

uint16_t GetU16At(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }

uint32_t GetU32At(const uint8_t *p)
{
    // Each byte is widened before its shift, as a byte of 0x80 or more shifted by 24 would
    // overflow int.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint32_t GetU32BigEndianAt(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

ContainerWriter::ContainerWriter(uint32_t containerId)
{
    PutU32(bytes, containerId);
    PutU32(bytes, 0);  // total size, written by Finish
}

// Returns an index, not a pointer, because a later part may move the buffer. The stored length
// counts the part's own 8-byte header: 20 payload bytes give 28.
size_t ContainerWriter::BeginPart(uint32_t partId, size_t payloadBytes)
{
    PutU32(bytes, partId);
    PutU32(bytes, uint32_t(payloadBytes + 8));
    size_t offset = bytes.size();
    bytes.resize(offset + payloadBytes, 0);
    return offset;
}

void ContainerWriter::AddPart(uint32_t partId, const uint8_t *payload, size_t payloadBytes)
{
    size_t offset = BeginPart(partId, payloadBytes);
    if (payloadBytes != 0)
        std::memcpy(bytes.data() + offset, payload, payloadBytes);
}

Bytes ContainerWriter::Finish()
{
    PutU32(bytes, kPartEnd);
    PutU32(bytes, kEndPartBytes);
    // The size must be in place before the CRC is taken, since the CRC covers it; the 4 counts the
    // CRC still to come.
    SetU32At(bytes, 4, uint32_t(bytes.size() + 4));
    PutU32BigEndian(bytes, Crc32Mpeg2(bytes.data(), bytes.size()));
    Bytes out;
    // Leaves the writer empty, without even a header, so one writer makes one container.
    out.swap(bytes);
    return out;
}

Bytes BuildSyncContainer(uint32_t totalBytes, uint32_t sequence)
{
    Bytes out;
    PutU32(out, kSyncContainerId);
    PutU32(out, totalBytes);
    if (totalBytes >= 12)
        PutU32(out, sequence);
    // A total of 8 to 11 has no room for the sequence and is padded with zeros.
    out.resize(totalBytes < 8 ? 8 : totalBytes, 0);
    return out;
}

Bytes BuildReplyContainer(const std::string &text)
{
    ContainerWriter writer;
    writer.AddPart(kPartReply, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    return writer.Finish();
}

Bytes BuildLinearisationFrame(const Bytes &tableImage)
{
    Bytes out;
    out.reserve(tableImage.size() + kLinFrameOverheadBytes);
    PutU8(out, kLinFrameByte0);
    PutU8(out, kLinFrameByte1);
    PutU32(out, uint32_t(tableImage.size() + kLinFrameOverheadBytes));
    out.insert(out.end(), tableImage.begin(), tableImage.end());
    PutU32BigEndian(out, Crc32Mpeg2(out.data(), out.size()));
    return out;
}

size_t FindPart(const uint8_t *container, size_t size, uint32_t partId)
{
    if (size < 8 || GetU32At(container) != kContainerId)
        return SIZE_MAX;
    uint64_t total = GetU32At(container + 4);
    if (total > size)
        return SIZE_MAX;
    // 64 bits wide, so that adding a length near 4 GiB cannot wrap past the check against total.
    uint64_t offset = 8;
    while (offset + 8 <= total) {
        uint32_t id = GetU32At(container + offset);
        uint32_t length = GetU32At(container + offset + 4);
        if (id == partId)
            return size_t(offset);
        // A length below 8 cannot cover its own header, and 0 would keep the loop in place
        // forever.
        if (length < 8 || offset + length > total)
            return SIZE_MAX;
        offset += length;
    }
    return SIZE_MAX;
}

}  // namespace PovixSim
