// Link-time fallback of the product's factories. The product's own definitions replace
// these; a library linked without a product builds no service, so every export answers
// "not initialised" instead of the library failing to load.

#include "capi/ProductFactories.h"
#include "modules/GenTLLibrary.h"

namespace GenTLCore {

__attribute__((weak)) SharedPtr<GenTLBranding> CreateBranding()
{
    return {};
}

__attribute__((weak)) SharedPtr<GenTLLibrary> CreateLibrary()
{
    return {};
}

} // namespace GenTLCore
