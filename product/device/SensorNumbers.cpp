#include "product/device/SensorNumbers.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

namespace GenTLCore {
namespace PovixTL {

namespace {

template <typename T>
T Saturate(double value)
{
    if (std::isnan(value))
        return 0;
    // The limits as doubles: max() of a 64-bit type rounds up to 2^63 or 2^64, so a value at
    // or above it is out of range.
    const double high = double(std::numeric_limits<T>::max());
    const double low = double(std::numeric_limits<T>::min());
    if (value >= high)
        return std::numeric_limits<T>::max();
    if (value <= low)
        return std::numeric_limits<T>::min();
    return T(value);
}

} // namespace

int32_t TruncateToInt32(double value) { return Saturate<int32_t>(value); }

int64_t TruncateToInt64(double value) { return Saturate<int64_t>(value); }

uint64_t TruncateToUInt64(double value)
{
    if (value < 0)
        return uint64_t(TruncateToInt64(value));
    return Saturate<uint64_t>(value);
}

float ParseSensorFloat(const std::string &answer)
{
    std::istringstream in(answer);
    in.imbue(std::locale::classic());
    float value = 0;
    in >> value;  // on failure: 0, or +-max for a number out of range
    return value;
}

bool ParseSensorUInt32(const std::string &answer, uint32_t &value)
{
    size_t i = 0;
    while (i < answer.size() && std::isspace(static_cast<unsigned char>(answer[i])))
        ++i;
    value = 0;
    if (i >= answer.size() || !std::isdigit(static_cast<unsigned char>(answer[i])))
        return false;
    uint64_t v = 0;
    for (; i < answer.size() && std::isdigit(static_cast<unsigned char>(answer[i])); ++i) {
        v = v * 10 + uint64_t(answer[i] - '0');
        if (v > UINT32_MAX)
            v = UINT32_MAX + uint64_t(1);  // keeps growing no further
    }
    value = v > UINT32_MAX ? UINT32_MAX : uint32_t(v);
    return true;
}

} // namespace PovixTL
} // namespace GenTLCore
