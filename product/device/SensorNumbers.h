#pragma once

#include <cstdint>
#include <string>

namespace GenTLCore {
namespace PovixTL {

/*
 * Conversions of sensor numbers. Every numeric answer passes through a 32-bit float, and a
 * float outside an integer type's range (or NaN) must not be converted with a plain cast: that
 * is undefined. These truncate toward zero and saturate instead; NaN gives 0.
 */
int32_t TruncateToInt32(double value);
int64_t TruncateToInt64(double value);
/// Negative values wrap as the signed 64-bit truncation does (-1 gives 2^64 - 1).
uint64_t TruncateToUInt64(double value);

/// An answer read by the stream rules for a float: leading white space skipped, 0 when the
/// text does not begin with a number, the largest finite float for one out of range.
float ParseSensorFloat(const std::string &answer);
/// An unsigned decimal integer after leading white space, saturated at 2^32 - 1.
/// \return false (and 0 in \a value) when the text does not begin with a digit
bool ParseSensorUInt32(const std::string &answer, uint32_t &value);

} // namespace PovixTL
} // namespace GenTLCore
