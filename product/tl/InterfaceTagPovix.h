#pragma once

#include <string>

#include "modules/InterfaceTag.h"

namespace GenTLCore {
namespace PovixTL {

/**
 * \brief The record of the product's one interface, "Interface": every sensor on every host
 * network is found through it. Any two of these records name the same interface, and no
 * probe key finds it.
 *
 * \context No state: any thread.
 */
class InterfaceTagPovix : public InterfaceTag
{
public:
    /// "Interface".
    std::string GetID() override;
    /// "Povix3D GenTL Interface".
    std::string GetDisplayName() override;
    /// True for any other InterfaceTagPovix; false for null and other records.
    bool IsSameInterface(InterfaceTag *other) override;
    /// False for every key and value.
    bool MatchesProbe(const std::string &key, const std::string &value) override;
};

} // namespace PovixTL
} // namespace GenTLCore
