#pragma once

#include "core/GenTLBranding.h"
#include "core/SharedPtr.h"
#include "core/StaticInitializationHelper.h"

namespace GenTLCore {

/**
 * \brief Holds the product branding once the service is built.
 *
 * branding is written only by Initialize(), while the library loads and before any
 * consumer call; afterwards it is only read, without a lock.
 */
class BrandingControl : public StaticInitializationHelper
{
public:
    /**
     * \brief The process-wide instance, made on first call (thread-safe), with no branding.
     * \return null only when memory runs out; a later call tries again
     */
    static BrandingControl *Instance();

    /// Releases the branding; deleting the instance lets a later Instance() make a new one.
    ~BrandingControl() override;

    /// Installs the context's branding, then lets go of the previous one.
    void Initialize(const StaticInitContext &context) override;
    /// Nothing: the branding stays installed until this object is deleted.
    void Finalize() override {}

    GenTLBranding *Installed() const { return branding.Get(); }

private:
    BrandingControl() = default;

    SharedPtr<GenTLBranding> branding;
};

/**
 * \brief The branding to ask now: the product's once installed, else DefaultBranding.
 * Never null; takes no lock. Ask it each time a value is needed; do not keep the pointer
 * past the library's unload.
 */
GenTLBranding *GetBranding();

} // namespace GenTLCore
