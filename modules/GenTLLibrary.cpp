#include "modules/GenTLLibrary.h"

#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "core/BrandingControl.h"
#include "core/TLLogMessage.h"
#include "modules/GenTLRemoteDevice.h"

namespace GenTLCore {

namespace {

const char kHandleOfForkOrigin[] = "belongs to the process this one was forked from";

} // namespace

GenTLLibrary::GenTLLibrary()
{
    RecursiveMutex::Create(libraryLock);
    EnterForkHandling(*this);
}

GenTLLibrary::~GenTLLibrary()
{
    LeaveForkHandling(*this);
    system.Reset();
    pool.Clear();
    RecursiveMutex::Destroy(libraryLock);
}

void GenTLLibrary::InitBanner()
{
    const GenTLBranding *branding = GetBranding();
    TL_LOG("Library", LogLevelInfo) << "Initializing the GenTL Producer: " << branding->GetVendorName() << " "
                                    << branding->GetModelName() << " " << branding->GetTLVersion()
                                    << " (GenTL Core version " << 3 << "." << 2 << ")" << std::endl;
    OnInitBanner();
}

GC_ERROR GenTLLibrary::InitLib()
{
    ScopedLock lock(libraryLock);
    if (initializedBeforeFork)
        return Refuse(GC_ERR_RESOURCE_IN_USE, "InitLib: the library was initialized by the process this one was "
                                              "forked from; call GCCloseLib first.");
    if (initialized)
        return Refuse(GC_ERR_RESOURCE_IN_USE, "InitLib: attempt to initialize library, that is already initialized.");

    const bool usesLock = UsesProcessLock();
    if (usesLock) {
        lockFile.SetName(GetBranding()->GetLockFileName());
        if (!lockFile.Acquire())
            return Refuse(GC_ERR_RESOURCE_IN_USE, "InitLib: the library is already in use in another process.");
    }
    GC_ERROR err;
    try {
        err = InitLibLocked();
    } catch (...) {
        if (usesLock)
            lockFile.Release();
        throw;
    }
    if (err != GC_ERR_SUCCESS) {
        // Given back so that a later InitLib of this process can take it again.
        if (usesLock)
            lockFile.Release();
        return err;
    }
    initialized = true;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLLibrary::InitLibLocked()
{
    InitBanner();
    ResetLastErrors();
    if (!InitTLSpecific())
        return Refuse(GC_ERR_ERROR, "InitLib: Initialization of TL-specific library infrastructure failed.");
    pool.Clear();
    try {
        system = CreateSystem();
        if (!system) {
            (void)CloseTLSpecific();
            return GC_ERR_OUT_OF_MEMORY;
        }
        system->EnsureInitialized();
    } catch (const std::bad_alloc &) {
        LogCaughtException(0, "InitLib");
        system.Reset();
        (void)CloseTLSpecific();
        return GC_ERR_OUT_OF_MEMORY;
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLLibrary::CloseLib()
{
    ScopedLock lock(libraryLock);
    if (!initialized)
        return Refuse(GC_ERR_NOT_INITIALIZED, "CloseLib: attempt to close library, that is not initialized.");
    if (initializedBeforeFork) {
        // Everything to close belongs to the other process, and so does the product's
        // infrastructure that CloseTLSpecific would end: the fork forgot it all already.
        initializedBeforeFork = false;
        initialized = false;
        return GC_ERR_SUCCESS;
    }
    if (system && system->IsOpen())
        (void)CloseUnregister<GenTLSystem>(HandlePool::HandleOf(system.Get()));
    system.Reset();
    pool.Clear();
    const bool ok = CloseTLSpecific();
    if (UsesProcessLock())
        lockFile.Release();
    initialized = false;
    if (!ok)
        return Refuse(GC_ERR_ERROR, "CloseLib: Uninitialization of TL-specific library infrastructure failed.");
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLLibrary::GetLibInfo(TL_INFO_CMD command, INFO_DATATYPE *type, void *buffer, size_t *size)
{
    ScopedLock lock(libraryLock);
    if (initializedBeforeFork)
        return Refuse(GC_ERR_NOT_AVAILABLE, "GetLibInfo: the library was initialized by the process this one was "
                                            "forked from; call GCCloseLib and GCInitLib first.");
    if (!initialized || !system)
        return Refuse(GC_ERR_NOT_INITIALIZED, "GetLibInfo: the library is not initialized.");
    return system->GetTLInfo(command, type, buffer, size);
}

GC_ERROR GenTLLibrary::SysOpen(SharedPtr<GenTLSystem> &out)
{
    ScopedLock lock(libraryLock);
    if (initializedBeforeFork)
        return Refuse(GC_ERR_NOT_AVAILABLE, "SysOpen: the library was initialized by the process this one was "
                                            "forked from; call GCCloseLib and GCInitLib first.");
    if (!initialized || !system)
        return Refuse(GC_ERR_NOT_INITIALIZED, "SysOpen: attempt to open a system handle with uninitialized library.");
    out = system;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLLibrary::GetParent(void *handle, void **parent)
{
    ScopedLock lock(libraryLock);
    if (!initialized)
        return Refuse(GC_ERR_NOT_INITIALIZED,
                      "GetParent: attempt to use a get-parent opreration with uninitialized library.");
    if (parent == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetParent: invalid parent handle pointer");
    const PoolEntry *entry = pool.Find(handle);
    if (entry == nullptr)
        return Refuse(GC_ERR_INVALID_HANDLE, initializedBeforeFork
                                                 ? std::string("GetParent: requested handle ") + kHandleOfForkOrigin
                                                 : std::string("GetParent: requested handle not found in the pool"));
    *parent = entry->parent;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLLibrary::OpenRegister(const SharedPtr<GenTLHandle> &object, void *parent, void **out)
{
    ScopedLock lock(libraryLock);
    if (!initialized)
        return Refuse(GC_ERR_NOT_INITIALIZED,
                      "Open/Register: attempt to use an open handle operation with uninitialized library.");
    if (out == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "Open/Register: invalid output handle pointer.");
    if (!object)
        return Refuse(GC_ERR_ERROR, "Open/Register: internal failure when looking up the opened object instance.");

    void *handle = HandlePool::HandleOf(object.Get());
    if (pool.Contains(handle)) {
        // DevGetPort may be called any number of times; each answers the one port handle.
        if (dynamic_cast<GenTLRemoteDevice *>(object.Get()) == nullptr)
            return Refuse(GC_ERR_RESOURCE_IN_USE, "Open/Register: requested object is already in use");
        TL_LOG("HPool", LogLevelInfo) << "Reopened remote device handle: " << object->GetLogName() << std::endl;
        *out = handle;
        return GC_ERR_SUCCESS;
    }

    // The caller looked the parent up without holding the library lock until here: another
    // thread may have closed it since. A child entered under it now would never be closed
    // with it, so it is refused (the caller undoes a buffer's announcement).
    if (parent != nullptr && !pool.Contains(parent))
        return Refuse(GC_ERR_INVALID_HANDLE, "Open/Register: the parent handle was closed meanwhile.");

    // An object closed and opened again gets a handle of its own: the closed one stays
    // unknown and never reaches the new session.
    handle = object->HandleValueForRegistration();
    const GC_ERROR err = object->OpenHandle();
    if (err != GC_ERR_SUCCESS)
        return err;
    pool.Insert(handle, parent, object);
    TL_LOG("HPool", LogLevelInfo) << "Handle added to the pool: " << object->GetLogName() << std::endl;
    *out = handle;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLLibrary::LookUp(void *handle, SharedPtr<GenTLHandle> &out)
{
    ScopedLock lock(libraryLock);
    if (!initialized)
        return Refuse(GC_ERR_NOT_INITIALIZED, "Attempt to perform operations on an uninitialized library.");
    const PoolEntry *entry = pool.Find(handle);
    if (entry == nullptr)
        return Refuse(GC_ERR_INVALID_HANDLE, initializedBeforeFork
                                                 ? std::string("Requested handle ") + kHandleOfForkOrigin
                                                 : std::string("Requested handle not found in the pool"));
    out = entry->object;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLLibrary::CheckClose(void *handle)
{
    if (!initialized)
        return Refuse(GC_ERR_NOT_INITIALIZED,
                      "Close/Unregister: attempt to use a close handle operation with uninitialized library.");
    if (!pool.Contains(handle))
        return Refuse(GC_ERR_INVALID_HANDLE,
                      initializedBeforeFork ? std::string("Close/Unregister: requested handle ") + kHandleOfForkOrigin
                                            : std::string("Close/Unregister: requested handle not found in the pool"));
    return GC_ERR_SUCCESS;
}

void GenTLLibrary::CloseUnregister(void *handle)
{
    ScopedLock lock(libraryLock);
    if (CheckClose(handle) != GC_ERR_SUCCESS)
        return;
    if (!pool.Find(handle)->object) {
        SetLastError(GC_ERR_INVALID_HANDLE, "Close/Unregister: requested handle is of unexpected type");
        return;
    }
    (void)CloseTree(handle);
}

GC_ERROR GenTLLibrary::CloseTree(void *handle)
{
    // Collected before any close runs: closing a child removes entries from the pool.
    const std::vector<void *> children = pool.ChildrenOf(handle);
    for (void *child : children)
        CloseUnregister(child);

    // A counted reference of our own: the object must outlive its entry's removal until
    // the log line has been written.
    SharedPtr<GenTLHandle> object = pool.Find(handle)->object;
    const GC_ERROR result = object->CloseHandle();
    TL_LOG("HPool", LogLevelInfo) << "Handle to be removed from the pool: " << object->GetLogName() << std::endl;
    pool.Remove(handle);
    return result;
}

void GenTLLibrary::AfterForkInChild() noexcept
{
    // A thread of the other process may hold the lock or wait on its condition: the old block
    // is left as it is, never unlocked, signalled or destroyed. Should making a new one fail,
    // the null lock does nothing, which is right while this process has one thread.
    RecursiveMutex::Create(libraryLock);
    // Forgotten whatever the state, because a thread of the other process may have been
    // changing them under the lock: their storage gets empty objects, and the modules they
    // held are never closed or destroyed here (nor their threads joined, their conditions
    // destroyed). Handle values go on counting from the other process's, so no object made
    // here takes the value of an inherited handle.
    new (&system) SharedPtr<GenTLSystem>();
    new (&pool) HandlePool();
    // Record locks belong to a process: the other process keeps its own through its own
    // descriptor, so closing the copy gives nothing of it away.
    lockFile.Release();
    initializedBeforeFork = initialized;
}

void GenTLLibrary::Lock()
{
    RecursiveMutex::Lock(libraryLock);
}

void GenTLLibrary::Unlock()
{
    RecursiveMutex::Unlock(libraryLock);
}

bool GenTLLibrary::IsInitialized()
{
    ScopedLock lock(libraryLock);
    return initialized;
}

size_t GenTLLibrary::GetPoolSize()
{
    ScopedLock lock(libraryLock);
    return pool.Size();
}

} // namespace GenTLCore
