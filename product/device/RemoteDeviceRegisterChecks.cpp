#include "product/device/RemoteDeviceRegisterChecks.h"

#include <cmath>
#include <cstdio>

#include "core/LastError.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

// Each step follows a bound to the limit of another feature; the table never chains more
// than one, so this only stops a loop a bad table would make.
constexpr int kMaxBoundSteps = 4;

std::string NumberText(double value)
{
    char text[40];
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%g", value);
    return text;
}

bool LimitValue(const RegisterDomain &domain, bool isMin, const StoredRegisterValue &stored, int steps,
                double &value)
{
    const DomainLimit &limit = isMin ? domain.min : domain.max;
    DomainBound bound;
    switch (limit.kind) {
    case DomainLimit::Kind::None: return false;
    case DomainLimit::Kind::Fixed: bound = limit.bound; break;
    case DomainLimit::Kind::Indexed: {
        double index = 0;
        if (!stored(limit.indexRegister, index))
            return false;
        bound = index >= 0 && index < double(limit.byIndex.size()) ? limit.byIndex[size_t(index)] : limit.otherwise;
        break;
    }
    }
    if (bound.registerId == 0) {
        value = bound.value;
        return true;
    }
    if (stored(bound.registerId, value))
        return true;
    const RegisterDomain *other = FindRegisterDomain(bound.registerId);
    return other != nullptr && steps < kMaxBoundSteps && LimitValue(*other, isMin, stored, steps + 1, value);
}

} // namespace

GC_ERROR CheckDomainValue(const RegisterDomain &domain, double value, const StoredRegisterValue &stored)
{
    const std::string feature = domain.features.empty() ? std::string("?") : std::string(domain.features.front().name);
    if (domain.kind == DomainKind::Boolean || domain.kind == DomainKind::Enumeration) {
        for (int64_t v : DomainValues(domain))
            if (double(v) == value)
                return GC_ERR_SUCCESS;
        return Refuse(GC_ERR_INVALID_PARAMETER,
                      feature + ": " + NumberText(value) +
                          (domain.kind == DomainKind::Boolean ? " is neither 0 nor 1" : " is none of its entries"));
    }
    // No limit of the description is infinite, whether it is known yet or not.
    if (!std::isfinite(value))
        return Refuse(GC_ERR_INVALID_PARAMETER, feature + ": not a finite number");
    double bound = 0;
    if (LimitValue(domain, true, stored, 0, bound) && value < bound)
        return Refuse(GC_ERR_INVALID_PARAMETER, feature + ": " + NumberText(value) + " is below " + NumberText(bound));
    if (LimitValue(domain, false, stored, 0, bound) && value > bound)
        return Refuse(GC_ERR_INVALID_PARAMETER, feature + ": " + NumberText(value) + " is above " + NumberText(bound));
    return GC_ERR_SUCCESS;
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
