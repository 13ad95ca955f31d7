/*
 * Decides whether a value written to a register of the remote device may go further, by holding it
 * against the register's RegisterDomain. CheckDomainValue tests the value itself, using LimitValue
 * for numbers, while CheckDomainConditions tests through EvaluateCondition whether a feature and
 * an entry are open at the moment. Neither calls the other, so a caller that wants both answers
 * has to ask both. Nothing is kept between calls: the current state comes in through the reader
 * functions passed by the caller, and a refusal leaves through Refuse.
 */
#include "product/device/RemoteDeviceRegisterChecks.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "core/LastError.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

// Each step follows a bound to the limit of another feature; the table never chains more
// than one, so this only stops a loop a bad table would make.
constexpr int kMaxBoundSteps = 4;

// Only the first feature names the register in a refusal: for the register shared by
// Scan3dCoordinateSelector and ChunkScan3dCoordinateSelector the text opens with the former.
std::string WriterName(const RegisterDomain &domain)
{
    return domain.features.empty() ? std::string("?") : std::string(domain.features.front().name);
}

std::string NumberText(double value)
{
    char text[40];
    // %g keeps six significant digits and would show 1234567 as 1.23457e+06, so whole numbers
    // print in full. The 1e15 limit keeps them within the buffer and leaves the infinities to %g.
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Finds one side's limit; value counts only when the result is true, and false means there is no
// bound to apply. For SignalWidthMin's maximum it asks stored for RegSignalWidthMax; if that is
// unknown, it moves to that register's own domain and takes its maximum, 63.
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
        // The range test has to come before the cast, because converting a negative or oversized
        // double to size_t is undefined. An index outside the list takes the otherwise bound.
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
    // A register without a domain, such as RegWidthMax, ends the search here with no bound.
    const RegisterDomain *other = FindRegisterDomain(bound.registerId);
    return other != nullptr && steps < kMaxBoundSteps && LimitValue(*other, isMin, stored, steps + 1, value);
}

} // namespace

GC_ERROR CheckDomainValue(const RegisterDomain &domain, double value, const StoredRegisterValue &stored)
{
    if (domain.kind == DomainKind::Command)
        return GC_ERR_SUCCESS;
    const std::string feature = WriterName(domain);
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

GC_ERROR CheckDomainConditions(const RegisterDomain &domain, double value, const RegisterReading &read)
{
    // The features' conditions and the entry's may read the same register, and a read may
    // ask the sensor: each register is read at most once per check.
    std::vector<std::pair<uint32_t, std::optional<int64_t>>> known;
    // Failed reads are remembered too, as an empty optional, so a register that did not answer is
    // not asked again within this check.
    const RegisterReading readOnce = [&known, &read](uint32_t id, int64_t &v) {
        for (const auto &k : known) {
            if (k.first == id) {
                v = k.second.value_or(0);
                return k.second.has_value();
            }
        }
        int64_t fresh = 0;
        const bool ok = read(id, fresh);
        known.emplace_back(id, ok ? std::optional<int64_t>(fresh) : std::nullopt);
        v = fresh;
        return ok;
    };
    // pIsAvailable closes a write at 0, pIsLocked at any other value.
    const auto closes = [&readOnce](const char *node, bool closingTruth) {
        if (node == nullptr)
            return false;
        const std::optional<int64_t> v = EvaluateCondition(node, readOnce);
        // An unknown value never closes. A pIsAvailable of 0 gives false == false and closes; a
        // pIsLocked of 2 gives true == true and closes.
        return v.has_value() && (*v != 0) == closingTruth;
    };

    std::string refusal;
    bool writable = false;
    for (const RegisterFeature &f : domain.features) {
        if (f.readOnly)
            continue;
        writable = true;
        std::string closed;
        if (closes(f.available, false))
            closed = std::string(f.name) + ": not available now (" + f.available + ")";
        else if (closes(f.locked, true))
            closed = std::string(f.name) + ": locked now (" + f.locked + ")";
        // One open feature is enough to write the register, so it discards the refusals of the
        // features before it.
        if (closed.empty()) {
            refusal.clear();
            break;
        }
        if (refusal.empty())
            refusal = closed;
    }
    if (!writable)
        return GC_ERR_SUCCESS;
    if (!refusal.empty())
        return Refuse(GC_ERR_INVALID_PARAMETER, refusal);
    for (const DomainEntry &e : domain.entries) {
        if (double(e.value) == value && closes(e.available, false))
            return Refuse(GC_ERR_INVALID_PARAMETER,
                          WriterName(domain) + ": " + e.name + " is not available now (" + e.available + ")");
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR CheckCommandText(const char *feature, const std::string &text, uint64_t maxLength)
{
    if (text.size() > maxLength)
        return Refuse(GC_ERR_INVALID_PARAMETER, std::string(feature) + ": a text of " + std::to_string(text.size()) +
                                                    " bytes is longer than " + std::to_string(maxLength));
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fall below 0x20,
        // so it is compared unsigned.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return Refuse(GC_ERR_INVALID_PARAMETER,
                          std::string(feature) + ": control character " + std::to_string(u) + " in the text");
    }
    return GC_ERR_SUCCESS;
}

} // namespace PovixTL
} // namespace GenTLCore
