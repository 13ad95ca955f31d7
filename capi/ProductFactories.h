#pragma once

#include "core/GenTLBranding.h"
#include "core/SharedPtr.h"
#include "core/StaticInitializationHelper.h"

namespace GenTLCore {

class GenTLLibrary;

/**
 * \name The product's two factories, called once by the load-time bootstrap
 *
 * Defined by the product (the real ones in product/tl, a fake pair in the tests' producer).
 * Both run on the loading thread before any consumer call. An empty result, or an
 * exception, leaves the library without a service: GCInitLib then answers GC_ERR_ERROR and
 * every other function GC_ERR_NOT_INITIALIZED.
 * @{
 */
/// A new product branding, installed for the library's whole life.
SharedPtr<GenTLBranding> CreateBranding();
/// The one library object.
SharedPtr<GenTLLibrary> CreateLibrary();
/** @} */

/// What the bootstrap builds the service from.
struct ProductFactories {
    SharedPtr<GenTLBranding> (*createBranding)() = nullptr;
    SharedPtr<GenTLLibrary> (*createLibrary)() = nullptr;
    /// Optional fourth library-wide singleton; null when the product has none.
    StaticInitializationHelper *(*createExtraSingleton)() = nullptr;
};

} // namespace GenTLCore
