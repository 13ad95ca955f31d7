#pragma once

// Frames built by hand for the reception tests, with a bit-by-bit CRC that
// shares nothing with the SDK's table-driven one.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace receptiontest {

using Bytes = std::vector<uint8_t>;

inline uint32_t BitwiseCrc(const uint8_t *data, size_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t n = 0; n < length; ++n) {
        crc ^= uint32_t(data[n]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : (crc << 1);
    }
    return crc;
}

inline void PutU32(Bytes &b, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b.push_back(uint8_t(v >> (8 * k)));
}

inline void PutU16(Bytes &b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

inline void PutCrcBigEndian(Bytes &b)
{
    const uint32_t crc = BitwiseCrc(b.data(), b.size());
    b.push_back(uint8_t(crc >> 24));
    b.push_back(uint8_t(crc >> 16));
    b.push_back(uint8_t(crc >> 8));
    b.push_back(uint8_t(crc));
}

struct Part
{
    uint32_t id;
    Bytes payload;
};

/// A data container: header, the parts, the end part and its CRC.
inline Bytes MakeContainer(const std::vector<Part> &parts)
{
    Bytes b;
    PutU32(b, 0x021A01FF);
    PutU32(b, 0);  // total size, filled below
    for (const Part &p : parts) {
        PutU32(b, p.id);
        PutU32(b, uint32_t(8 + p.payload.size()));
        b.insert(b.end(), p.payload.begin(), p.payload.end());
    }
    PutU32(b, 0x021AFFFF);
    PutU32(b, 12);
    const uint32_t total = uint32_t(b.size() + 4);
    std::memcpy(&b[4], &total, 4);
    PutCrcBigEndian(b);
    return b;
}

inline Part GeneralPart(uint16_t pictureCounter, uint32_t timeStamp)
{
    Bytes p;
    PutU16(p, pictureCounter);
    PutU32(p, timeStamp);
    p.resize(44, 0xA5);
    return {0x021A0101, p};
}

/// Payload bytes that differ with the seed, so containers are told apart.
inline Bytes Pattern(size_t length, uint32_t seed)
{
    Bytes b(length);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t n = 0; n < length; ++n) {
        x = x * 1103515245u + 12345u;
        b[n] = uint8_t(x >> 16);
    }
    return b;
}

inline Bytes ProfileContainer(uint16_t pictureCounter, size_t profileBytes = 96)
{
    return MakeContainer({GeneralPart(pictureCounter, 1000u * pictureCounter),
                          {0x021A0602, Pattern(profileBytes, pictureCounter)}});
}

inline Bytes ImageContainer(uint16_t pictureCounter, size_t imageBytes = 128)
{
    return MakeContainer({GeneralPart(pictureCounter, 1000u * pictureCounter),
                          {0x021A0501, Pattern(imageBytes, pictureCounter + 7)}});
}

inline Bytes ReplyContainer(const std::string &text)
{
    return MakeContainer({{0x021A0103, Bytes(text.begin(), text.end())}});
}

/// A linearisation frame: 0x07 0x19, the whole length, the table, the CRC.
inline Bytes MakeLinFrame(const Bytes &table)
{
    Bytes b = {0x07, 0x19};
    PutU32(b, uint32_t(table.size() + 10));
    b.insert(b.end(), table.begin(), table.end());
    PutCrcBigEndian(b);
    return b;
}

inline Bytes Concat(std::initializer_list<Bytes> pieces)
{
    Bytes all;
    for (const Bytes &p : pieces)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace receptiontest
