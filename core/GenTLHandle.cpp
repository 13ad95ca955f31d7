#include "core/GenTLHandle.h"

#include "core/ScopedLock.h"

namespace GenTLCore {

GenTLHandle::GenTLHandle()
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
