#include "sdk/Singelton.h"

#include <type_traits>

// Calls may still run at the process's exit, after the static destructors
// began: the table they find must not have been destroyed.
static_assert(std::is_trivially_destructible<Singelton>::value, "the connection table outlives every caller");

Singelton &Singelton::getInstance()
{
    static Singelton instance;
    return instance;
}

int Singelton::FindSlot(const void *handle) const
{
    if (!handle)
        return -1;
    const int count = m_iSlotCount.load();
    for (int i = 0; i < count && i < kSlotCount; ++i) {
        ScannerSlotLocks *locks = m_pSlotLocks[i].load();
        if (locks && locks->owner.load() == handle)
            return i;
    }
    return -1;
}

int Singelton::FindFreeSlot() const
{
    for (int i = 0; i < kSlotCount; ++i)
        if (!m_pScanner[i].load())
            return i;
    return -1;
}

void *Singelton::NewHandle()
{
    // 2^63 connects do not happen: the count never comes round to an old one.
    return reinterpret_cast<void *>(static_cast<uintptr_t>(kFirstHandle + m_uiHandlesMade++));
}

COstrek *Singelton::ConnectionOf(const void *handle) const
{
    const int slot = FindSlot(handle);
    if (slot < 0)
        return nullptr;
    COstrek *connection = m_pScanner[slot].load();
    // The owner again: a disconnect or connect may have changed the slot.
    return m_pSlotLocks[slot].load()->owner.load() == handle ? connection : nullptr;
}
