#pragma once

#include "core/SharedPtr.h"

namespace GenTLCore {

class GenTLBranding;
class GenTLLibrary;

/// What the library-wide singletons are initialised with, once the product's branding and
/// library object exist.
struct StaticInitContext {
    SharedPtr<GenTLBranding> branding;
    SharedPtr<GenTLLibrary> library;
};

/**
 * \brief Base of the library-wide singletons (BrandingControl, LoggerInit, TLSControl and
 * the product's own).
 *
 * The C interface layer makes them when the library is loaded, calls Initialize() once
 * when it builds its service (order: BrandingControl, LoggerInit, TLSControl, product),
 * calls Finalize() when the library is unloaded (LoggerInit, TLSControl, BrandingControl,
 * product) and then deletes them (product, TLSControl, LoggerInit, BrandingControl).
 */
class StaticInitializationHelper
{
public:
    virtual ~StaticInitializationHelper() = default;
    /// Called once, after the product branding and library object exist.
    virtual void Initialize(const StaticInitContext &context) = 0;
    /// Called once at unload, before any of the singletons is deleted.
    virtual void Finalize() = 0;
};

} // namespace GenTLCore
