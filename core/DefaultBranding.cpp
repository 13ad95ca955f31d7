#include "core/DefaultBranding.h"

namespace GenTLCore {

DefaultBranding *DefaultBranding::Instance()
{
    // Never destroyed before the process ends: a late static destructor may still ask.
    static DefaultBranding *const instance = new DefaultBranding;
    return instance;
}

namespace {

// Made while the library loads: a first use made later (by a call before the product
// branding is installed, or after it is gone at unload) would build it under the runtime's
// guard, which a fork made meanwhile inherits held for good.
[[maybe_unused]] DefaultBranding *const defaultBrandingAtLoad = DefaultBranding::Instance();

} // namespace

} // namespace GenTLCore
