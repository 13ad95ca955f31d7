#include "sdk/Singelton.h"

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
