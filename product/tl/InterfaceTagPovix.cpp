/*
 * Answers every identity question from constants or from the other record's dynamic type, so the
 * object asked needs no set-up and never affects the result.
 */
#include "product/tl/InterfaceTagPovix.h"

namespace GenTLCore {
namespace PovixTL {

std::string InterfaceTagPovix::GetID() { return "Interface"; }

std::string InterfaceTagPovix::GetDisplayName() { return "Povix3D GenTL Interface"; }

bool InterfaceTagPovix::IsSameInterface(InterfaceTag *other) { return dynamic_cast<InterfaceTagPovix *>(other) != nullptr; }

bool InterfaceTagPovix::MatchesProbe(const std::string &, const std::string &) { return false; }

} // namespace PovixTL
} // namespace GenTLCore
