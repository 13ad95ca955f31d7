#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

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

/**
 * \brief A list the framework asks of the branding once and keeps for the process (the probe
 * keys): the first answer stays, whatever branding is installed later.
 *
 * Kept without a lock and without a guarded static: a first use runs inside a consumer's call,
 * and a fork made by another thread meanwhile must not inherit a one-time set-up held for good.
 * Threads that race on the first use each ask; one answer is kept, the others are dropped.
 * Made as a namespace-scope object: constant-initialised, so it is whole before any static
 * initialiser runs; the kept list is freed with it at unload.
 */
class KeptBrandingList
{
public:
    constexpr KeptBrandingList() = default;
    ~KeptBrandingList() { delete kept.exchange(nullptr); }
    KeptBrandingList(const KeptBrandingList &) = delete;
    KeptBrandingList &operator=(const KeptBrandingList &) = delete;

    /// The kept list; the first call keeps what \a ask returns (std::bad_alloc passes on).
    template <typename Ask>
    const std::vector<std::string> &Get(Ask ask)
    {
        if (const std::vector<std::string> *list = kept.load(std::memory_order_acquire))
            return *list;
        const std::vector<std::string> *mine = new std::vector<std::string>(ask());
        const std::vector<std::string> *first = nullptr;
        if (kept.compare_exchange_strong(first, mine, std::memory_order_acq_rel))
            return *mine;
        delete mine;
        return *first;
    }

private:
    std::atomic<const std::vector<std::string> *> kept{nullptr};
};

} // namespace GenTLCore
