#include "core/TLSControl.h"

#include <mutex>
#include <new>

#include "core/ScopedLock.h"

namespace GenTLCore {

namespace {

std::atomic<TLSControl *> instance{nullptr};
std::mutex instanceMaking;  // serialises making the instance only

} // namespace

TLSControl::TLSControl()
{
    RecursiveMutex::Create(mutex);
    keyCreated = pthread_key_create(&key, &TLSControl::DestroyThreadRecord) == 0;
    EnterForkHandling(*this);
}

TLSControl *TLSControl::Instance()
{
    TLSControl *current = instance.load(std::memory_order_acquire);
    if (current != nullptr)
        return current;
    std::lock_guard<std::mutex> lock(instanceMaking);
    current = instance.load(std::memory_order_acquire);
    if (current == nullptr) {
        current = new (std::nothrow) TLSControl;
        instance.store(current, std::memory_order_release);
    }
    return current;
}

TLSControl *TLSControl::Existing()
{
    return instance.load(std::memory_order_acquire);
}

TLSControl::~TLSControl()
{
    LeaveForkHandling(*this);
    TLSControl *self = this;
    instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    if (keyCreated)
        pthread_key_delete(key);
    {
        ScopedLock lock(mutex);
        for (ThreadErrorRecord *record : records)
            delete record;
        records.clear();
    }
    RecursiveMutex::Destroy(mutex);
}

void TLSControl::AfterForkInChild() noexcept
{
    // Another thread may have held the lock, or been inserting into the set, at the fork. The
    // old lock and set are left as they are (leaked); this thread's own record, which nobody
    // else writes but ResetLastErrors, is all the new set holds.
    RecursiveMutex::Create(mutex);
    new (&records) std::set<ThreadErrorRecord *>();
    if (!keyCreated)
        return;
    if (ThreadErrorRecord *own = static_cast<ThreadErrorRecord *>(pthread_getspecific(key))) {
        try {
            records.insert(own);
        } catch (...) {
            // No memory: the thread makes a new record at its next error.
            pthread_setspecific(key, nullptr);
        }
    }
}

void TLSControl::Finalize()
{
    StaticsShutDown.store(true, std::memory_order_release);
}

void TLSControl::DestroyThreadRecord(void *raw)
{
    ThreadErrorRecord *record = static_cast<ThreadErrorRecord *>(raw);
    if (record == nullptr)
        return;
    TLSControl *control = Existing();
    if (control == nullptr || !control->keyCreated)
        return;
    ScopedLock lock(control->mutex);
    control->records.erase(record);
    delete record;
}

} // namespace GenTLCore
