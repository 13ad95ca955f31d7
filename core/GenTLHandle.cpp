#include "core/GenTLHandle.h"

#include "core/ScopedLock.h"

namespace GenTLCore {

namespace {

// Handle values handed out so far in this process. They start far above small numbers, so
// an integer mistaken for a handle (an index, a count) is not a live one; 2^63 objects and
// reopens do not happen, so the count never comes round to a value a consumer may hold.
uintptr_t NextHandleValue()
{
    static std::atomic<uintptr_t> last{uintptr_t(1) << 40};
    return ++last;
}

} // namespace

GenTLHandle::GenTLHandle() : handleValue(NextHandleValue())
{
    RecursiveMutex::Create(handleLock);
}

GenTLHandle::~GenTLHandle()
{
    RecursiveMutex::Destroy(handleLock);
}

std::string GenTLHandle::GetLogName()
{
    return GetID();
}

GC_ERROR GenTLHandle::OnOpen()
{
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLHandle::OnClose()
{
    return GC_ERR_SUCCESS;
}

void GenTLHandle::OnLost()
{
}

void GenTLHandle::Init()
{
}

void *GenTLHandle::HandleValueForRegistration()
{
    if (registeredBefore)
        handleValue = NextHandleValue();
    registeredBefore = true;
    return GetHandleValue();
}

GC_ERROR GenTLHandle::OpenHandle()
{
    ScopedLock lock(handleLock);
    GC_ERROR err = OnOpen();
    if (err != GC_ERR_SUCCESS)
        return err;
    open = true;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLHandle::CloseHandle()
{
    ScopedLock lock(handleLock);
    open = false;
    GC_ERROR err = OnClose();
    if (lostClearPending)
        lost = false;
    lostClearPending = false;
    return err;
}

void GenTLHandle::MarkLost()
{
    ScopedLock lock(handleLock);
    lost = true;
    // Found and then lost again while open: the close must not make it look present.
    lostClearPending = false;
    OnLost();
}

void GenTLHandle::MarkFound()
{
    ScopedLock lock(handleLock);
    if (!lost)
        return;
    // The consumer still holds the lost instance; it stays lost until closed.
    if (open)
        lostClearPending = true;
    else
        lost = false;
}

void GenTLHandle::EnsureInitialized()
{
    ScopedLock lock(handleLock);
    if (initialized)
        return;
    Init();
    initialized = true;
}

bool GenTLHandle::IsOpen()
{
    ScopedLock lock(handleLock);
    return open;
}

bool GenTLHandle::IsLost()
{
    ScopedLock lock(handleLock);
    return lost;
}

bool GenTLHandle::IsInitialized()
{
    ScopedLock lock(handleLock);
    return initialized;
}

void GenTLHandle::Lock()
{
    RecursiveMutex::Lock(handleLock);
}

void GenTLHandle::Unlock()
{
    RecursiveMutex::Unlock(handleLock);
}

} // namespace GenTLCore
