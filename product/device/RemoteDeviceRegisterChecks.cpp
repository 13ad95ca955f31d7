#include "product/device/RemoteDeviceRegisterChecks.h"

#include <sstream>

#include "core/LastError.h"

namespace GenTLCore {
namespace PovixTL {

GC_ERROR CheckRange(const char *feature, uint64_t value, uint64_t minimum, uint64_t maximum)
{
    if (value >= minimum && value <= maximum)
        return GC_ERR_SUCCESS;
    return Refuse(GC_ERR_INVALID_PARAMETER, std::string(feature) + ": " + std::to_string(value) + " is outside " +
                                                std::to_string(minimum) + " to " + std::to_string(maximum));
}

GC_ERROR CheckRange(const char *feature, float value, float minimum, float maximum)
{
    // Written so that NaN fails both comparisons.
    if (value >= minimum && value <= maximum)
        return GC_ERR_SUCCESS;
    std::ostringstream text;
    text << feature << ": " << value << " is outside " << minimum << " to " << maximum;
    return Refuse(GC_ERR_INVALID_PARAMETER, text.str());
}

GC_ERROR CheckCommandText(const char *feature, const std::string &text, uint64_t maxLength)
{
    if (text.size() > maxLength)
        return Refuse(GC_ERR_INVALID_PARAMETER, std::string(feature) + ": a text of " + std::to_string(text.size()) +
                                                    " bytes is longer than " + std::to_string(maxLength));
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return Refuse(GC_ERR_INVALID_PARAMETER,
                          std::string(feature) + ": control character " + std::to_string(u) + " in the text");
    }
    return GC_ERR_SUCCESS;
}

} // namespace PovixTL
} // namespace GenTLCore
