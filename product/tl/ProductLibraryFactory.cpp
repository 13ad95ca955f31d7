// The product's library factory. It replaces the C interface's weak fallback, so the
// library builds its service from the product's modules.

#include "capi/ProductFactories.h"
#include "product/tl/GenTLLibraryPovix.h"

namespace GenTLCore {

SharedPtr<GenTLLibrary> CreateLibrary()
{
    // A count that cannot be allocated deletes the new object and throws std::bad_alloc,
    // which the bootstrap catches (no service).
    return SharedPtr<GenTLLibrary>(new PovixTL::GenTLLibraryPovix());
}

} // namespace GenTLCore
