#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/GenTL.h"
#include "core/RecursiveMutex.h"

namespace GenTLCore {

/**
 * \brief Root of every object handed to the consumer as a GenTL handle.
 *
 * A handle value is an opaque number the object holds, never the same for two objects and
 * never used again once a registration of it ended (see HandleValueForRegistration). It owns the
 * handle lock (for a module also its module lock), the open, lost and initialised state,
 * and the hooks through which the library opens and closes the object and discovery marks
 * it lost or found again.
 *
 * \context Every operation takes the handle lock for its whole run, hooks included. The
 * lock is recursive, so hooks may call the object's other locked operations. Lock order:
 * library lock, then a parent's handle lock, then a child's.
 */
class GenTLHandle
{
public:
    GenTLHandle();
    virtual ~GenTLHandle();

    GenTLHandle(const GenTLHandle &) = delete;
    GenTLHandle &operator=(const GenTLHandle &) = delete;

    /// The object's GenTL ID.
    virtual std::string GetID() = 0;
    /// Source name of log lines about the object; default GetID().
    virtual std::string GetLogName();
    /**
     * \brief Hook of OpenHandle, under the handle lock inside the library lock.
     * \return 0 to let the open happen; any code refuses it and is passed on unchanged
     */
    virtual GC_ERROR OnOpen();
    /**
     * \brief Hook of CloseHandle, under the handle lock inside the library lock.
     * \return passed on by CloseHandle; the object counts as closed whatever it returns
     */
    virtual GC_ERROR OnClose();
    /// Hook of MarkLost, after the lost flag was set, under the handle lock.
    virtual void OnLost();
    /**
     * \brief One-time initialisation (register map, port URL, events), run by
     * EnsureInitialized under the handle lock.
     *
     * An exception leaves the object uninitialised, so a later EnsureInitialized runs it
     * again.
     */
    virtual void Init();

    /// OnOpen; on 0 sets the open flag. Does not test whether already open or lost.
    GC_ERROR OpenHandle();
    /// Clears open, runs OnClose, then applies a pending lost-clear. Returns OnClose's code.
    GC_ERROR CloseHandle();
    /// Sets lost (cancelling a pending lost-clear), then runs OnLost.
    void MarkLost();
    /// Found again by discovery: a closed object stops being lost at once, an open one
    /// when it is closed.
    void MarkFound();
    /// Runs Init once in the object's life.
    void EnsureInitialized();
    bool IsOpen();
    bool IsLost();
    bool IsInitialized();

    /// Take / release the handle lock for a caller that must hold it across several calls.
    void Lock();
    void Unlock();

    /// The handle lock; for a module also its module lock.
    const RecursiveMutex &GetHandleMutex() const { return handleLock; }

    /// The value the consumer knows the object by: a number given at construction.
    void *GetHandleValue() const { return reinterpret_cast<void *>(handleValue.load()); }
    /**
     * \brief The value of a new registration: the constructed one at the first, a value
     * never given before at every later one (an object closed and opened again). The value
     * of a closed registration thus stays unknown for good, and a consumer's stale handle
     * never reaches the object's new session.
     * \context The library lock held, the object not registered.
     */
    void *HandleValueForRegistration();

private:
    RecursiveMutex handleLock;
    std::atomic<uintptr_t> handleValue;
    bool registeredBefore = false;  // under the library lock
    bool open = false;
    bool lost = false;
    bool lostClearPending = false;
    bool initialized = false;
};

} // namespace GenTLCore
