#pragma once

#include <cstddef>
#include <cstdint>

#include "core/ForkHandling.h"
#include "core/GenTL.h"
#include "core/GenTLHandle.h"
#include "core/HandlePool.h"
#include "core/LastError.h"
#include "core/ProcessLockFile.h"
#include "core/RecursiveMutex.h"
#include "core/ScopedLock.h"
#include "core/SharedPtr.h"
#include "modules/GenTLSystem.h"

namespace GenTLCore {

/**
 * \brief The producer's one library object: GCInitLib and GCCloseLib, the one system
 * object, and the handle pool through which every exported function reaches the objects
 * it was given handles of.
 *
 * It lives with the module classes rather than with the foundation because it owns the
 * system, answers GCGetInfo through it and recognises remote devices when DevGetPort hands
 * out the same port again.
 *
 * Creating a handle: build or find the object, then OpenRegister. Using one:
 * GetHandleOfType, which tests the class. Ending one: CloseUnregister, which closes
 * everything registered beneath it first, children before parents, siblings in ascending
 * handle-value order.
 *
 * The product derives from it and answers the five hooks, all called on the consumer
 * thread with the library lock held.
 *
 * \context The library lock is recursive and serialises InitLib, CloseLib, OpenRegister,
 * CloseUnregister (over the whole recursive close), the lookups, GetParent, SysOpen,
 * GetLibInfo and IsInitialized. OnOpen and OnClose of every handle run under it, so a
 * device connect or disconnect blocks every other pool operation on purpose: no handle can
 * be opened or closed beneath a device while it connects. Lock order: library, then a
 * parent's handle lock, then a child's.
 *
 * \context In a process forked from the one that initialised it, the library leaves every
 * module it inherited to the other process: their threads do not exist here, and closing them
 * would join, signal or destroy what those threads wait on or hold. At the fork (core/
 * ForkHandling.h) the library lock is replaced by a fresh one, and the system and the pool are
 * forgotten without closing or destroying anything; a library that was initialised then counts
 * as initialised by the other process:
 * - every call on a handle answers -1006 at once, with a text saying that the handle belongs
 *   to the process this one was forked from;
 * - GCGetInfo and TLOpen answer -1014 (GC_ERR_NOT_AVAILABLE), GCInitLib -1004;
 * - GCCloseLib answers 0 at once and runs no product hook (CloseTLSpecific would act on the
 *   other process's state); afterwards GCInitLib works as in any process, and handles made
 *   then never take the value of an inherited one;
 * - the library's end at unload or exit finds nothing to close.
 */
class GenTLLibrary : private ForkParticipant
{
public:
    GenTLLibrary();
    /// Releases the system and every pool entry without running any close hook.
    virtual ~GenTLLibrary();

    GenTLLibrary(const GenTLLibrary &) = delete;
    GenTLLibrary &operator=(const GenTLLibrary &) = delete;

    /**
     * \name Product hooks (consumer thread, library lock held)
     * @{
     */
    /// Whether InitLib takes the process lock file (and CloseLib gives it back).
    virtual bool UsesProcessLock() = 0;
    /// Start the product's transport layer; false fails InitLib with -1001.
    virtual bool InitTLSpecific() = 0;
    /// Shut it down; false makes CloseLib return -1001 once it has finished.
    virtual bool CloseTLSpecific() = 0;
    /// Right after the banner line, whatever the log level.
    virtual void OnInitBanner() = 0;
    /// A new, not yet initialised system; empty fails InitLib with -1021.
    virtual SharedPtr<GenTLSystem> CreateSystem() = 0;
    /** @} */

    /// GCInitLib.
    GC_ERROR InitLib();
    /// GCCloseLib: closes what is still open and empties the pool; always ends uninitialised.
    /// Initialised by the process this one was forked from: closes nothing and answers 0.
    GC_ERROR CloseLib();
    /// GCGetInfo, answered by the system.
    GC_ERROR GetLibInfo(TL_INFO_CMD command, INFO_DATATYPE *type, void *buffer, size_t *size);
    /// TLOpen's first step: a further reference to the system; then OpenRegister it.
    GC_ERROR SysOpen(SharedPtr<GenTLSystem> &out);
    /// IFGetParentTL, DevGetParentIF, DSGetParentDev: any registered handle, no class test.
    GC_ERROR GetParent(void *handle, void **parent);

    /**
     * \brief Opens \a object (its OnOpen) and enters it under \a parent.
     *
     * A remote device that is already registered is not opened again: *out receives its
     * handle and 0. Any other registered object is refused with -1004, and so is, with
     * -1006, a new object whose \a parent (non-null) is no longer registered.
     */
    GC_ERROR OpenRegister(const SharedPtr<GenTLHandle> &object, void *parent, void **out);

    /**
     * \brief The object of \a handle as a T (run-time class test), for the call.
     *
     * The library lock is released on return; the counted reference keeps the object alive
     * even if another thread closes the handle meanwhile.
     * \return 0; -1002 not initialised; -1006 not registered or not a T (out unchanged)
     */
    template <typename T>
    GC_ERROR GetHandleOfType(void *handle, SharedPtr<T> &out)
    {
        SharedPtr<GenTLHandle> object;
        const GC_ERROR err = LookUp(handle, object);
        if (err != GC_ERR_SUCCESS)
            return err;
        SharedPtr<T> typed = object.template DynamicCast<T>();
        if (!typed)
            return Refuse(GC_ERR_INVALID_HANDLE, "Requested handle is of unexpected type");
        out = std::move(typed);
        return GC_ERR_SUCCESS;
    }

    /**
     * \brief Closes \a handle after everything registered beneath it, and removes them.
     * \return the object's OnClose result (it is removed even when that is an error);
     *         -1002, or -1006 when not registered or not a T
     */
    template <typename T>
    GC_ERROR CloseUnregister(void *handle)
    {
        ScopedLock lock(libraryLock);
        GC_ERROR err = CheckClose(handle);
        if (err != GC_ERR_SUCCESS)
            return err;
        if (dynamic_cast<T *>(pool.Find(handle)->object.Get()) == nullptr)
            return Refuse(GC_ERR_INVALID_HANDLE, "Close/Unregister: requested handle is of unexpected type");
        return CloseTree(handle);
    }

    /// The same without the class test; failures are recorded but not returned.
    void CloseUnregister(void *handle);

    /// Take and release the library lock across several calls (TLOpenInterface and
    /// IFOpenDevice hold it, and the parent's handle lock inside, around lookup and open).
    void Lock();
    void Unlock();
    bool IsInitialized();

    /// Number of registered handles (diagnostics and tests).
    size_t GetPoolSize();

private:
    void InitBanner();
    GC_ERROR LookUp(void *handle, SharedPtr<GenTLHandle> &out);
    /// Initialisation and presence checks of a close; the lock is held.
    GC_ERROR CheckClose(void *handle);
    /// Closes the children, then the object, and removes it; the lock is held and the
    /// handle is registered with an object.
    GC_ERROR CloseTree(void *handle);
    GC_ERROR InitLibLocked();
    /// The lock, system, pool and lock file of a forked process (see the class comment).
    void AfterForkInChild() noexcept override;

    bool initialized = false;
    // Initialised by the process this one was forked from; initialized stays true meanwhile.
    bool initializedBeforeFork = false;
    RecursiveMutex libraryLock;
    ProcessLockFile lockFile;
    HandlePool pool;
    SharedPtr<GenTLSystem> system;
};

} // namespace GenTLCore
