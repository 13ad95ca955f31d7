#pragma once

/*
 * The values the remote device's description lets a consumer write to each register behind
 * an Enumeration, a Boolean or a bounded Integer or Float feature: the enumeration entries,
 * the Booleans' 0 and 1, the Min and Max (or pMin and pMax) of the numbers; and the
 * registers of the commands whose availability or lock the description states.
 *
 * This table is the one place these values stand, and with them the conditions under which
 * the description offers them: each feature's pIsAvailable and pIsLocked and each entry's
 * pIsAvailable, nodes of RemoteDeviceConditions or registers. The description generates the
 * entries, the limits, the conditions' references and the kind of each such feature from it,
 * and the remote device's write handlers check every raw port write against it, so no
 * register accepts a value its description does not offer at that moment.
 */

#include <cstdint>
#include <vector>

namespace GenTLCore {
namespace PovixTL {

/// Command: any value, as the handlers always took it (a consumer's GenApi writes the
/// command's CommandValue); only the command's conditions apply.
enum class DomainKind : uint8_t { Enumeration, Boolean, Integer, Float, Command };

/// One entry of an enumeration, with what the description shows of it.
struct DomainEntry {
    const char *name;
    int64_t value;
    const char *toolTip;
    const char *displayName;  ///< null: the entry's name
    bool custom;              ///< NameSpace Custom, else Standard
    const char *available;    ///< the entry's pIsAvailable node, or null
};

/// A feature on a register, with the conditions the description gives it.
struct RegisterFeature {
    const char *name;
    const char *available = nullptr;  ///< its pIsAvailable node, or null
    const char *locked = nullptr;     ///< its pIsLocked node, or null
    bool readOnly = false;            ///< ImposedAccessMode RO: no consumer writes through it

    RegisterFeature(const char *featureName) : name(featureName) {}
    RegisterFeature Available(const char *node) const
    {
        RegisterFeature f = *this;
        f.available = node;
        return f;
    }
    RegisterFeature Locked(const char *node) const
    {
        RegisterFeature f = *this;
        f.locked = node;
        return f;
    }
    RegisterFeature ReadOnly() const
    {
        RegisterFeature f = *this;
        f.readOnly = true;
        return f;
    }
};

/// A bound: a number of the description, or the value of one of the remote device's
/// registers (the description's pMin, pMax or pValueIndexed names its node).
struct DomainBound {
    double value = 0;         ///< when registerId is 0
    uint32_t registerId = 0;
};

/// The Min or Max of an Integer or Float feature.
struct DomainLimit {
    enum class Kind : uint8_t { None, Fixed, Indexed };
    Kind kind = Kind::None;
    /// Fixed: the Min or Max, or the register pMin or pMax names.
    DomainBound bound;
    /// Indexed: an auxiliary node of the description (indexedNode) chooses the bound by the
    /// value of indexRegister: byIndex[value], or otherwise for any other value.
    const char *indexedNode = nullptr;
    uint32_t indexRegister = 0;
    std::vector<DomainBound> byIndex;
    DomainBound otherwise;
};

/// The writable values of one register.
struct RegisterDomain {
    uint32_t registerId;
    DomainKind kind;
    /// The description's features on the register, the one that writes it first (its name
    /// opens a refusal's text).
    std::vector<RegisterFeature> features;
    std::vector<DomainEntry> entries;  ///< Enumeration
    DomainLimit min;                   ///< Integer and Float
    DomainLimit max;
};

/// Every register with such a domain, in register order.
const std::vector<RegisterDomain> &RemoteDeviceRegisterDomains();

/// The domain of register \a id, or null.
const RegisterDomain *FindRegisterDomain(uint32_t id);

/// The domain whose features include \a feature, or null.
const RegisterDomain *FindFeatureDomain(const char *feature);

/// \a domain's feature \a feature, or null.
const RegisterFeature *FindDomainFeature(const RegisterDomain &domain, const char *feature);

/// The values a Boolean or Enumeration register takes: 0 and 1, or its entries' values.
std::vector<int64_t> DomainValues(const RegisterDomain &domain);

} // namespace PovixTL
} // namespace GenTLCore
