/*
 * Answers which branding is in force: the one held by a single instance made on demand, or the
 * built-in default while none is installed. Instance reads an atomic pointer and takes the mutex
 * only while that pointer is null.
 */
#include "core/BrandingControl.h"

#include <atomic>
#include <mutex>
#include <new>

#include "core/DefaultBranding.h"

namespace GenTLCore {

namespace {

std::atomic<BrandingControl *> instance{nullptr};
std::mutex instanceMaking;  // serialises making the instance only

} // namespace

BrandingControl *BrandingControl::Instance()
{
    BrandingControl *current = instance.load(std::memory_order_acquire);
    if (current != nullptr)
        return current;
    std::lock_guard<std::mutex> lock(instanceMaking);
    // Another thread may have stored an instance while this one waited for the mutex.
    current = instance.load(std::memory_order_acquire);
    if (current == nullptr) {
        current = new (std::nothrow) BrandingControl;
        instance.store(current, std::memory_order_release);
    }
    return current;
}

BrandingControl::~BrandingControl()
{
    BrandingControl *self = this;
    // Clears the pointer only if it still names this object.
    instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void BrandingControl::Initialize(const StaticInitContext &context)
{
    // Copy first: the previous branding goes only after the new one is in place.
    SharedPtr<GenTLBranding> next = context.branding;
    branding.Swap(next);
}

GenTLBranding *GetBranding()
{
    BrandingControl *control = BrandingControl::Instance();
    if (control != nullptr) {
        if (GenTLBranding *installed = control->Installed())
            return installed;
    }
    return DefaultBranding::Instance();
}

} // namespace GenTLCore
