#include "core/DefaultBranding.h"

namespace GenTLCore {

DefaultBranding *DefaultBranding::Instance()
{
    // Never destroyed before the process ends: a late static destructor may still ask.
    static DefaultBranding *const instance = new DefaultBranding;
    return instance;
}

} // namespace GenTLCore
