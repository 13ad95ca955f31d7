// The product's branding factory. It replaces the C interface's weak fallback (the library
// factory is in ProductLibraryFactory.cpp).

#include "capi/ProductFactories.h"
#include "product/tl/GenTLBrandingPovix.h"

namespace GenTLCore {

SharedPtr<GenTLBranding> CreateBranding()
{
    // A count that cannot be allocated deletes the new object and throws std::bad_alloc,
    // which the bootstrap catches (no service).
    return SharedPtr<GenTLBranding>(new PovixTL::GenTLBrandingPovix());
}

} // namespace GenTLCore
