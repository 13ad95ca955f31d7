#pragma once

#include <cstdint>
#include <cstring>

/**
 * \file
 * Little-endian reads of the sensor's byte layouts (containers, tables, kept
 * part copies), whatever the host's order and alignment. The shifts compile
 * to one load on x86-64.
 */

inline uint16_t ReadU16LE(const uint8_t *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

inline uint32_t ReadU24LE(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}

inline uint32_t ReadU32LE(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint32_t ReadU32LE(const char *p)
{
    return ReadU32LE(reinterpret_cast<const uint8_t *>(p));
}

inline int32_t ReadI32LE(const char *p)
{
    return int32_t(ReadU32LE(p));
}

inline float ReadF32LE(const uint8_t *p)
{
    const uint32_t bits = ReadU32LE(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
