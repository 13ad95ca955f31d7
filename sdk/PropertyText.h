#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "sdk/ByteOrder.h"
#include "sdk/Ostrek.h"

/*
 * The answer forms of the property reads: texts with a terminating NUL that
 * are written whole or not at all, and the empty text of "no value here".
 */

/// The copy rule: n characters fit when n + 1 <= size (compared in 64 bits).
inline int CopyText(const char *text, size_t n, unsigned char *buffer, unsigned int size)
{
    if (uint64_t(n) + 1 > size || !buffer)
        return OSTREK_READDATASMALLBUFFER;
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return 0;
}

inline int CopyText(const std::string &text, unsigned char *buffer, unsigned int size)
{
    return CopyText(text.data(), text.size(), buffer, size);
}

/// A property without a value in this cache mode: an empty text when there is room.
inline int NotInThisMode(unsigned char *buffer, unsigned int size)
{
    if (size == 0 || !buffer)
        return OSTREK_READDATASMALLBUFFER;
    buffer[0] = 0;
    return OSTREK_READDATANOTSUPPORTEDMODE;
}

/// Signed or unsigned decimal, whichever the value's type gave it. Read
/// with every profile: formatted without the printf machinery.
inline int CopyDecimal(int64_t value, unsigned char *buffer, unsigned int size)
{
    char text[24];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    return CopyText(text, static_cast<size_t>(r.ptr - text), buffer, size);
}

/// The range-image values as printf "%f" texts.
inline int CopyFloatToReturnBuffer(const float &value, unsigned char *buffer, unsigned int size)
{
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%f", double(value));
    if (n < 0 || static_cast<size_t>(n) >= sizeof text)
        return OSTREK_READDATASMALLBUFFER;  // only for values far beyond any sensor's range
    return CopyText(text, static_cast<size_t>(n), buffer, size);
}

