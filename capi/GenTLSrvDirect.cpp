/*
 * Implements the GenTL operations by turning a consumer's handle into a counted reference to a
 * library object and calling the matching method on it. Queries and actions mostly go through
 * OnHandle; operations that create something ask the parent module for the object and then have
 * the library's handle pool register it under the parent's handle. Closing goes to the library's
 * CloseUnregister, for events and buffers only after their owner has let them go. The bodies run
 * under Guarded, which turns exceptions into error codes. The shared GenTLLibrary holds the pool
 * and the lock that interface and device opens take.
 */
#include "capi/GenTLSrvDirect.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "core/BrandingControl.h"
#include "core/GenTLBranding.h"
#include "core/GenTLPort.h"
#include "core/HandlePool.h"
#include "core/LastError.h"
#include "modules/GenTLEvent.h"
#include "modules/GenTLEventSrc.h"
#include "modules/GenTLInterface.h"
#include "modules/GenTLLibrary.h"
#include "modules/GenTLLocalDevice.h"
#include "modules/GenTLRemoteDevice.h"
#include "modules/GenTLSystem.h"
#include "stream/GenTLBuffer.h"
#include "stream/GenTLDataStream.h"

namespace GenTLCore {

namespace {

// The last guard before the C boundary. Allocation failures are meant to be caught where
// they happen; one that gets this far still becomes a code the consumer can read, never an
// exception unwinding into a C caller.
template <typename Body>
GC_ERROR Guarded(const char *function, Body &&body) noexcept
{
    // These defaults serve the catch-all below, whose body is empty; the bad_alloc handler
    // overwrites both.
    GC_ERROR code = GC_ERR_ERROR;
    const char *what = ": unexpected internal failure";
    try {
        // A code returned by the body passes through untouched and is not recorded here. Only
        // exceptions reach SetLastError below, so a body that refuses by return value relies on
        // whoever produced the code to record it.
        return body();
    } catch (const std::bad_alloc &) {
        code = GC_ERR_OUT_OF_MEMORY;
        what = ": out of memory";
    } catch (...) {
    }
    // Building the message allocates and can throw again, most likely right after a bad_alloc.
    // This function is noexcept, so without a second try block that exception would terminate the
    // process.
    try {
        // The text is the function name plus the reason, for example "GCReadPort: out of memory".
        SetLastError(code, std::string(function) + what);
    } catch (...) {
        // No memory for the text either; the code alone still reaches the consumer.
    }
    return code;
}

// Looks up a handle of the expected type and runs \a call on the object, under Guarded.
// The lookup's refusal (unknown or wrong-type handle) is already recorded by the library.
template <typename T, typename Call>
GC_ERROR OnHandle(GenTLLibrary &library, const char *function, void *handle, Call &&call) noexcept
{
    // The captures by reference are sound because Guarded runs the lambda before it returns and
    // keeps no copy of it.
    return Guarded(function, [&] {
        // This local reference keeps the object alive until the call has finished, even if another
        // thread closes the handle in the meantime.
        SharedPtr<T> object;
        const GC_ERROR err = library.GetHandleOfType(handle, object);
        // On a refused handle the call never runs, so the consumer's output arguments stay as they
        // were. Operations that must still write an output in that case, such as
        // GCReadPortStacked, cannot use this helper.
        return err != GC_ERR_SUCCESS ? err : call(*object);
    });
}

// Holds the library lock, then the parent's handle lock, released in reverse order.
class OpenLocks
{
public:
    // The order is fixed, library first and then parent. Code that needs both locks has to take
    // them in this order, since two threads taking them in opposite orders could wait for each
    // other for ever.
    OpenLocks(GenTLLibrary &library, GenTLHandle &parent) : library(library), parent(parent)
    {
        library.Lock();
        parent.Lock();
    }
    ~OpenLocks()
    {
        parent.Unlock();
        library.Unlock();
    }
    OpenLocks(const OpenLocks &) = delete;
    OpenLocks &operator=(const OpenLocks &) = delete;

private:
    // Plain references that own nothing: the caller needs its own reference to the parent,
    // declared before this object, so that the parent still exists when the destructor unlocks it.
    GenTLLibrary &library;
    GenTLHandle &parent;
};

// GCGetLastError's own failures go to the log only, so the error being asked about stays.
GC_ERROR RefuseQuery(GC_ERROR code, const char *text)
{
    LogInterfaceCallFailure(code, text);
    return code;
}

} // namespace

// In the initialiser list the name inside the parentheses is the parameter, so the caller's
// reference is moved into the member. onInitialized may be null; GCInitLib tests it before the
// call.
GenTLSrvDirect::GenTLSrvDirect(SharedPtr<GenTLLibrary> library, bool closeOnUnload, void (*onInitialized)())
    : library(std::move(library)), closeOnUnload(closeOnUnload), onInitialized(onInitialized)
{
}

// The body runs before the members are destroyed, so the library reference is still held while
// CloseAtUnload uses it.
GenTLSrvDirect::~GenTLSrvDirect()
{
    CloseAtUnload();
}

// Settles the library's fate when the service goes away: closed if closeOnUnload is set, otherwise
// kept for good. The destructor runs it too, so it has to tolerate having run before.
void GenTLSrvDirect::CloseAtUnload() noexcept
{
    // After an earlier run took the permanent reference, keptAlive stops a second one from being
    // added.
    if (!library || keptAlive)
        return;
    try {
        // A library that was never initialised, or that the consumer has already closed, needs
        // neither a close nor a permanent reference.
        if (!library->IsInitialized())
            return;
        if (closeOnUnload) {
            library->CloseLib();
            return;
        }
        // The branding wants an initialised library never torn down: one reference that is
        // never released keeps it.
        new SharedPtr<GenTLLibrary>(library);
        // Set only after the allocation has succeeded. If new throws, the flag stays false and a
        // later run can try again.
        keptAlive = true;
    } catch (...) {
    }
}

// --- Library ----------------------------------------------------------------------------

GC_ERROR GenTLSrvDirect::GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    // Works without a handle and tests no library state at this level; GetLibInfo decides what it
    // can answer.
    return Guarded("GCGetInfo", [&] { return library->GetLibInfo(iInfoCmd, piType, pBuffer, piSize); });
}

// Reports the stored error in two usual steps: a call with sErrText null to learn the size, then
// one with a buffer. The branding's relaxed mode lifts three demands: an initialised library, a
// non-null piErrorCode, and a non-null piSize when no text is wanted either.
GC_ERROR GenTLSrvDirect::GCGetLastError(GC_ERROR *piErrorCode, char *sErrText, size_t *piSize)
{
    // The return type is spelled out because the returns mix constants with RefuseQuery results,
    // and a lambda without it needs the same type from every return.
    return Guarded("GCGetLastError", [&]() -> GC_ERROR {
        // In relaxed mode the test is skipped, so a consumer can ask why GCInitLib failed while
        // the library is still uninitialised.
        if (!GetBranding()->IsParameterCheckRelaxed() && !library->IsInitialized())
            return RefuseQuery(GC_ERR_NOT_INITIALIZED, "Library not properly initialized");
        // A local copy, so the code and the text handed out below belong to the same error.
        ThreadErrorRecord record;
        if (!GetLastError(record))
            return RefuseQuery(GC_ERR_ERROR, "Internal error when querying last error info");
        const bool relaxed = GetBranding()->IsParameterCheckRelaxed();
        if (piErrorCode == nullptr && !relaxed)
            return RefuseQuery(GC_ERR_INVALID_PARAMETER,
                               "The parameter specifying the error code value destintation was invalid.");
        // Without a size there is nowhere to report a length and no limit for a copy. Only the
        // relaxed case with both text and size null passes, as a request for the code alone; a
        // text buffer without a size is refused in either mode.
        if (piSize == nullptr) {
            if (sErrText == nullptr && relaxed) {
                if (piErrorCode != nullptr)
                    *piErrorCode = record.code;
                return GC_ERR_SUCCESS;
            }
            return RefuseQuery(GC_ERR_INVALID_PARAMETER, "The parameter specifying the error text size was invalid.");
        }
        // The terminating zero counts: a text of 14 characters needs 15 bytes. A *piSize of 14 is
        // refused below, while 15 is enough and receives all of it.
        const size_t needed = record.text.size() + 1;
        if (sErrText == nullptr) {
            if (piErrorCode != nullptr)
                *piErrorCode = record.code;
            *piSize = needed;
            return GC_ERR_SUCCESS;
        }
        // Tested before anything is written, so a refused call leaves the error code, the buffer
        // and *piSize unchanged. To learn the size needed, the consumer has to call with sErrText
        // null.
        if (*piSize < needed)
            return RefuseQuery(GC_ERR_BUFFER_TOO_SMALL,
                               "The passed buffer was too small to hold the requested information.");
        if (piErrorCode != nullptr)
            *piErrorCode = record.code;
        // needed includes the zero that c_str() guarantees behind the text, so the copy arrives
        // terminated.
        std::memcpy(sErrText, record.text.c_str(), needed);
        *piSize = needed;
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR GenTLSrvDirect::GCInitLib()
{
    return Guarded("GCInitLib", [&] {
        const GC_ERROR err = library->InitLib();
        // The hook runs only after a successful InitLib, so it finds the library initialised. It
        // should not throw: Guarded would then report GCInitLib as failed although InitLib had
        // succeeded.
        if (err == GC_ERR_SUCCESS && onInitialized != nullptr)
            onInitialized();
        return err;
    });
}

GC_ERROR GenTLSrvDirect::GCCloseLib()
{
    // Ends in the same CloseLib that CloseAtUnload uses, which is why the unload path asks
    // IsInitialized first.
    return Guarded("GCCloseLib", [&] { return library->CloseLib(); });
}

// --- Ports ------------------------------------------------------------------------------

GC_ERROR GenTLSrvDirect::GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void *pBuffer, size_t *piSize)
{
    // The lookup asks for GenTLPort, not for one concrete module type, so whether a handle can be
    // read depends on its object counting as a port. Address, size and pointer checks are left to
    // ReadPort.
    return OnHandle<GenTLPort>(*library, "GCReadPort", hPort, [&](GenTLPort &port) {
        return port.ReadPort(iAddress, pBuffer, piSize);
    });
}

GC_ERROR GenTLSrvDirect::GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void *pBuffer, size_t *piSize)
{
    return OnHandle<GenTLPort>(*library, "GCWritePort", hPort, [&](GenTLPort &port) {
        return port.WritePort(iAddress, pBuffer, piSize);
    });
}

// Has no index argument, unlike GCGetPortURLInfo, which picks one of the URLs counted by
// GCGetNumPortURLs.
GC_ERROR GenTLSrvDirect::GCGetPortURL(PORT_HANDLE hPort, char *sURL, size_t *piSize)
{
    return OnHandle<GenTLPort>(*library, "GCGetPortURL", hPort, [&](GenTLPort &port) {
        return port.GetPortURL(sURL, piSize);
    });
}

GC_ERROR GenTLSrvDirect::GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                                       void *pBuffer, size_t *piSize)
{
    return OnHandle<GenTLPort>(*library, "GCGetPortInfo", hPort, [&](GenTLPort &port) {
        return port.GetPortInfo(iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR GenTLSrvDirect::GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t *piNumURLs)
{
    return OnHandle<GenTLPort>(*library, "GCGetNumPortURLs", hPort, [&](GenTLPort &port) {
        return port.GetNumPortURLs(piNumURLs);
    });
}

GC_ERROR GenTLSrvDirect::GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                                          INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    // iURLIndex is passed on unchecked; GetPortURLInfo has to refuse one outside the count that
    // GCGetNumPortURLs reports.
    return OnHandle<GenTLPort>(*library, "GCGetPortURLInfo", hPort, [&](GenTLPort &port) {
        return port.GetPortURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR GenTLSrvDirect::GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries,
                                           size_t *piNumEntries)
{
    // Written out instead of using OnHandle because a refused handle must also reset the count. A
    // consumer that passes 8 entries with a closed handle reads back 0, not its own 8, which would
    // look like 8 finished reads.
    return Guarded("GCReadPortStacked", [&] {
        SharedPtr<GenTLPort> port;
        const GC_ERROR err = library->GetHandleOfType(hPort, port);
        if (err != GC_ERR_SUCCESS) {
            // No entry was done.
            if (piNumEntries != nullptr)
                *piNumEntries = 0;
            return err;
        }
        // From here on the count belongs to the port, which also has to deal with a null pEntries
        // or piNumEntries.
        return port->ReadPortStacked(pEntries, piNumEntries);
    });
}

GC_ERROR GenTLSrvDirect::GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries,
                                            size_t *piNumEntries)
{
    return Guarded("GCWritePortStacked", [&] {
        SharedPtr<GenTLPort> port;
        const GC_ERROR err = library->GetHandleOfType(hPort, port);
        if (err != GC_ERR_SUCCESS) {
            // For writes the zero matters even more: it tells the consumer that no register was
            // changed, so the whole stack can be sent again. A null count is tolerated on this
            // path.
            if (piNumEntries != nullptr)
                *piNumEntries = 0;
            return err;
        }
        return port->WritePortStacked(pEntries, piNumEntries);
    });
}

// --- Events -----------------------------------------------------------------------------

GC_ERROR GenTLSrvDirect::GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE *phEvent)
{
    // Two steps that must succeed together: the source registers the event, then the pool gives it
    // a handle below hEventSrc.
    return Guarded("GCRegisterEvent", [&] {
        SharedPtr<GenTLEventSrc> source;
        GC_ERROR err = library->GetHandleOfType(hEventSrc, source);
        if (err != GC_ERR_SUCCESS)
            return err;
        SharedPtr<GenTLEvent> event;
        err = source->RegisterEvent(iEventID, event);
        if (err != GC_ERR_SUCCESS)
            return err;
        err = library->OpenRegister(event, hEventSrc, phEvent);
        // Without this undo the source would go on holding an event for which the consumer never
        // received a handle.
        if (err != GC_ERR_SUCCESS)
            source->UndoRegisterEvent(iEventID);
        return err;
    });
}

// Runs the registration backwards: the source lets the event go first, then the pool closes its
// handle. The local reference keeps the event object alive through both steps.
GC_ERROR GenTLSrvDirect::GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID)
{
    return Guarded("GCUnregisterEvent", [&] {
        SharedPtr<GenTLEventSrc> source;
        GC_ERROR err = library->GetHandleOfType(hEventSrc, source);
        if (err != GC_ERR_SUCCESS)
            return err;
        SharedPtr<GenTLEvent> event;
        err = source->UnregisterEvent(iEventID, event);
        // A failing cleanup hook still hands the event back: its handle goes all the same.
        if (!event)
            return err;
        // The consumer names only source and type, so the handle is worked out from the object the
        // source gave back.
        const GC_ERROR closed = library->CloseUnregister<GenTLEvent>(HandlePool::HandleOf(event.Get()));
        // A pool failure takes precedence over the source's. If the cleanup hook failed but the
        // pool closed the handle, the hook's code is returned although the event is gone, so an
        // error here does not prove that the event is still registered.
        return closed != GC_ERR_SUCCESS ? closed : err;
    });
}

GC_ERROR GenTLSrvDirect::EventGetData(EVENT_HANDLE hEvent, void *pBuffer, size_t *piSize, uint64_t iTimeout)
{
    // A waiting call holds only its reference to the event, no library lock.
    return OnHandle<GenTLEvent>(*library, "EventGetData", hEvent, [&](GenTLEvent &event) {
        return event.GetEventData(pBuffer, piSize, iTimeout);
    });
}

GC_ERROR GenTLSrvDirect::EventGetDataInfo(EVENT_HANDLE hEvent, const void *pInBuffer, size_t iInSize,
                                          EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                          size_t *piSize)
{
    // pInBuffer is event data that the consumer already fetched with EventGetData. The event
    // handle is still needed, because the event object is what interprets those bytes.
    return Guarded("EventGetDataInfo", [&] {
        SharedPtr<GenTLEvent> event;
        const GC_ERROR err = library->GetHandleOfType(hEvent, event);
        return err != GC_ERR_SUCCESS ? err
                                     : event->GetEventDataInfo(pInBuffer, iInSize, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR GenTLSrvDirect::EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                                      void *pBuffer, size_t *piSize)
{
    return OnHandle<GenTLEvent>(*library, "EventGetInfo", hEvent, [&](GenTLEvent &event) {
        return event.GetEventInfo(iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR GenTLSrvDirect::EventFlush(EVENT_HANDLE hEvent)
{
    // Acts on the event's stored data only; the registration and the handle stay valid.
    return OnHandle<GenTLEvent>(*library, "EventFlush", hEvent, [&](GenTLEvent &event) { return event.FlushEvents(); });
}

// Looks the event up again through its handle, so it can run while another thread sits in
// EventGetData on the same object. The handle stays in the pool afterwards.
GC_ERROR GenTLSrvDirect::EventKill(EVENT_HANDLE hEvent)
{
    return OnHandle<GenTLEvent>(*library, "EventKill", hEvent, [&](GenTLEvent &event) { return event.KillEvent(); });
}

// --- System -----------------------------------------------------------------------------

GC_ERROR GenTLSrvDirect::TLOpen(TL_HANDLE *phTL)
{
    // The system is the top of the handle tree, so it is registered with a null parent. There is
    // no parent object to lock either, which is why OpenLocks does not appear here.
    return Guarded("TLOpen", [&] {
        SharedPtr<GenTLSystem> system;
        const GC_ERROR err = library->SysOpen(system);
        return err != GC_ERR_SUCCESS ? err : library->OpenRegister(system, nullptr, phTL);
    });
}

GC_ERROR GenTLSrvDirect::TLClose(TL_HANDLE hTL)
{
    // The handle goes straight to the library without a lookup, so this call holds no reference of
    // its own that could outlast the close.
    return Guarded("TLClose", [&] { return library->CloseUnregister<GenTLSystem>(hTL); });
}

GC_ERROR GenTLSrvDirect::TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                   size_t *piSize)
{
    return OnHandle<GenTLSystem>(*library, "TLGetInfo", hTL, [&](GenTLSystem &system) {
        return system.GetTLInfo(iInfoCmd, piType, pBuffer, piSize);
    });
}

// The count and the IDs are fetched by separate calls with no lock spanning them. An index taken
// from this count is good only until a TLUpdateInterfaceList runs in between.
GC_ERROR GenTLSrvDirect::TLGetNumInterfaces(TL_HANDLE hTL, uint32_t *piNumIfaces)
{
    return OnHandle<GenTLSystem>(*library, "TLGetNumInterfaces", hTL, [&](GenTLSystem &system) {
        return system.GetNumInterfaces(piNumIfaces);
    });
}

GC_ERROR GenTLSrvDirect::TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char *sInterfaceID, size_t *piSize)
{
    return OnHandle<GenTLSystem>(*library, "TLGetInterfaceID", hTL, [&](GenTLSystem &system) {
        return system.GetInterfaceID(iIndex, sInterfaceID, piSize);
    });
}

GC_ERROR GenTLSrvDirect::TLGetInterfaceInfo(TL_HANDLE hTL, const char *sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                            INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    // Needs the system's handle and an ID but no interface handle, so a consumer can inspect an
    // interface before opening it; IFGetInfo takes the same commands once it is open.
    return OnHandle<GenTLSystem>(*library, "TLGetInterfaceInfo", hTL, [&](GenTLSystem &system) {
        return system.GetInterfaceInfo(sIfaceID, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR GenTLSrvDirect::TLOpenInterface(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface)
{
    return Guarded("TLOpenInterface", [&] {
        SharedPtr<GenTLSystem> system;
        // The lookup has to come before the locks, because the parent's lock is part of the object
        // it returns.
        GC_ERROR err = library->GetHandleOfType(hTL, system);
        if (err != GC_ERR_SUCCESS)
            return err;
        // Held from here until the new interface is registered, so two opens cannot interleave
        // between creating the object and giving it a handle. The declaration order matters: iface
        // is released first, then the locks, and system last, after its lock has been dropped.
        OpenLocks locks(*library, *system);
        SharedPtr<GenTLInterface> iface;
        err = system->ItfOpen(sIfaceID, iface);
        // OpenRegister runs under the library lock here but without it in TLOpen, so it has to
        // work in both situations.
        return err != GC_ERR_SUCCESS ? err : library->OpenRegister(iface, hTL, phIface);
    });
}

// Takes no OpenLocks, so a search lasting up to iTimeout does not make this layer hold up opens
// elsewhere. Protecting the list is the system object's task.
GC_ERROR GenTLSrvDirect::TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t *pbChanged, uint64_t iTimeout)
{
    return OnHandle<GenTLSystem>(*library, "TLUpdateInterfaceList", hTL, [&](GenTLSystem &system) {
        return system.UpdateInterfaceList(pbChanged, iTimeout);
    });
}

// --- Interface --------------------------------------------------------------------------

GC_ERROR GenTLSrvDirect::IFClose(IF_HANDLE hIface)
{
    return Guarded("IFClose", [&] { return library->CloseUnregister<GenTLInterface>(hIface); });
}

GC_ERROR GenTLSrvDirect::IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                                   void *pBuffer, size_t *piSize)
{
    return OnHandle<GenTLInterface>(*library, "IFGetInfo", hIface, [&](GenTLInterface &iface) {
        return iface.GetInterfaceInfo(iInfoCmd, piType, pBuffer, piSize);
    });
}

// Counts the list as the interface currently holds it; this layer starts no search.
// IFUpdateDeviceList is the call that refreshes it.
GC_ERROR GenTLSrvDirect::IFGetNumDevices(IF_HANDLE hIface, uint32_t *piNumDevices)
{
    return OnHandle<GenTLInterface>(*library, "IFGetNumDevices", hIface, [&](GenTLInterface &iface) {
        return iface.GetNumDevices(piNumDevices);
    });
}

GC_ERROR GenTLSrvDirect::IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char *sIDeviceID, size_t *piSize)
{
    return OnHandle<GenTLInterface>(*library, "IFGetDeviceID", hIface, [&](GenTLInterface &iface) {
        return iface.GetDeviceID(iIndex, sIDeviceID, piSize);
    });
}

GC_ERROR GenTLSrvDirect::IFUpdateDeviceList(IF_HANDLE hIface, bool8_t *pbChanged, uint64_t iTimeout)
{
    return OnHandle<GenTLInterface>(*library, "IFUpdateDeviceList", hIface, [&](GenTLInterface &iface) {
        return iface.UpdateDeviceList(pbChanged, iTimeout);
    });
}

// The route for a device known by ID through its interface; DevGetInfo takes the same commands
// through the handle of an opened device.
GC_ERROR GenTLSrvDirect::IFGetDeviceInfo(IF_HANDLE hIface, const char *sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                         INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    return OnHandle<GenTLInterface>(*library, "IFGetDeviceInfo", hIface, [&](GenTLInterface &iface) {
        return iface.GetDeviceInfo(sDeviceID, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR GenTLSrvDirect::IFOpenDevice(IF_HANDLE hIface, const char *sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag,
                                      DEV_HANDLE *phDevice)
{
    // Opens one at a time across the whole library. If one device needs 2 seconds to connect, an
    // IFOpenDevice or TLOpenInterface on another thread waits those 2 seconds for the library
    // lock, even for a different parent.
    return Guarded("IFOpenDevice", [&] {
        SharedPtr<GenTLInterface> iface;
        GC_ERROR err = library->GetHandleOfType(hIface, iface);
        if (err != GC_ERR_SUCCESS)
            return err;
        // Held across the sensor connect in the device's open hook, on purpose: nothing may
        // be opened or closed in the pool while a device opens.
        OpenLocks locks(*library, *iface);
        SharedPtr<GenTLLocalDevice> device;
        // The access flag goes down as a plain number and is not checked here; DevOpen has to
        // judge it.
        err = iface->DevOpen(sDeviceID, static_cast<uint32_t>(iOpenFlag), device);
        return err != GC_ERR_SUCCESS ? err : library->OpenRegister(device, hIface, phDevice);
    });
}

// --- Device -----------------------------------------------------------------------------

GC_ERROR GenTLSrvDirect::DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE *phRemoteDevice)
{
    // The remote device is not opened here but fetched from the local device and registered below
    // hDevice. Nothing in this class closes the port by itself, so its lifetime follows the
    // device's.
    return Guarded("DevGetPort", [&] {
        SharedPtr<GenTLLocalDevice> device;
        GC_ERROR err = library->GetHandleOfType(hDevice, device);
        if (err != GC_ERR_SUCCESS)
            return err;
        SharedPtr<GenTLRemoteDevice> remote;
        err = device->DevGetPort(remote);
        // A port already in the pool is handed out again by OpenRegister.
        return err != GC_ERR_SUCCESS ? err : library->OpenRegister(remote, hDevice, phRemoteDevice);
    });
}

GC_ERROR GenTLSrvDirect::DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t *piNumDataStreams)
{
    return OnHandle<GenTLLocalDevice>(*library, "DevGetNumDataStreams", hDevice, [&](GenTLLocalDevice &device) {
        return device.GetNumDataStreams(piNumDataStreams);
    });
}

GC_ERROR GenTLSrvDirect::DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char *sDataStreamID, size_t *piSize)
{
    return OnHandle<GenTLLocalDevice>(*library, "DevGetDataStreamID", hDevice, [&](GenTLLocalDevice &device) {
        return device.GetDataStreamID(iIndex, sDataStreamID, piSize);
    });
}

GC_ERROR GenTLSrvDirect::DevOpenDataStream(DEV_HANDLE hDevice, const char *sDataStreamID, DS_HANDLE *phDataStream)
{
    // Unlike the interface and device opens this takes no OpenLocks. Other threads can run between
    // StmOpen and OpenRegister, so StmOpen has to guard the device's own state.
    return Guarded("DevOpenDataStream", [&] {
        SharedPtr<GenTLLocalDevice> device;
        GC_ERROR err = library->GetHandleOfType(hDevice, device);
        if (err != GC_ERR_SUCCESS)
            return err;
        SharedPtr<GenTLDataStream> stream;
        err = device->StmOpen(sDataStreamID, stream);
        return err != GC_ERR_SUCCESS ? err : library->OpenRegister(stream, hDevice, phDataStream);
    });
}

GC_ERROR GenTLSrvDirect::DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                                    void *pBuffer, size_t *piSize)
{
    // The command is widened to a plain number before it is passed on, so values outside the named
    // constants reach GetDeviceInfo as well.
    return Guarded("DevGetInfo", [&] {
        SharedPtr<GenTLLocalDevice> device;
        const GC_ERROR err = library->GetHandleOfType(hDevice, device);
        return err != GC_ERR_SUCCESS ? err
                                     : device->GetDeviceInfo(static_cast<uint32_t>(iInfoCmd), piType, pBuffer, piSize);
    });
}

GC_ERROR GenTLSrvDirect::DevClose(DEV_HANDLE hDevice)
{
    return Guarded("DevClose", [&] { return library->CloseUnregister<GenTLLocalDevice>(hDevice); });
}

// --- Data stream ------------------------------------------------------------------------

GC_ERROR GenTLSrvDirect::DSAnnounceBuffer(DS_HANDLE hDataStream, void *pBuffer, size_t iSize, void *pPrivate,
                                          BUFFER_HANDLE *phBuffer)
{
    // The stream takes the consumer's memory first, then the pool supplies the handle. Size and
    // pointer checks belong to AnnounceBuffer, and a refusal there ends the call before the pool
    // is touched.
    return Guarded("DSAnnounceBuffer", [&] {
        SharedPtr<GenTLDataStream> stream;
        GC_ERROR err = library->GetHandleOfType(hDataStream, stream);
        if (err != GC_ERR_SUCCESS)
            return err;
        SharedPtr<GenTLBuffer> buffer;
        err = stream->AnnounceBuffer(pBuffer, iSize, pPrivate, buffer);
        if (err != GC_ERR_SUCCESS)
            return err;
        err = library->OpenRegister(buffer, hDataStream, phBuffer);
        // DSRevokeBuffer needs a buffer handle, so a buffer left announced without one could never
        // be revoked by the consumer. Undoing the announcement keeps stream and pool in step.
        if (err != GC_ERR_SUCCESS)
            stream->UndoAnnounceBuffer(buffer);
        return err;
    });
}

GC_ERROR GenTLSrvDirect::DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void *pPrivate,
                                                  BUFFER_HANDLE *phBuffer)
{
    // Same sequence as DSAnnounceBuffer, but the stream provides the memory, so there is no
    // consumer pointer to pass. The undo step matters here too: no handle means no way for the
    // consumer to give the buffer back.
    return Guarded("DSAllocAndAnnounceBuffer", [&] {
        SharedPtr<GenTLDataStream> stream;
        GC_ERROR err = library->GetHandleOfType(hDataStream, stream);
        if (err != GC_ERR_SUCCESS)
            return err;
        SharedPtr<GenTLBuffer> buffer;
        err = stream->AllocAndAnnounceBuffer(iSize, pPrivate, buffer);
        if (err != GC_ERR_SUCCESS)
            return err;
        err = library->OpenRegister(buffer, hDataStream, phBuffer);
        if (err != GC_ERR_SUCCESS)
            stream->UndoAnnounceBuffer(buffer);
        return err;
    });
}

GC_ERROR GenTLSrvDirect::DSAnnounceCompositeBuffer(DS_HANDLE hDataStream, size_t iNumSegments, void **ppSegments,
                                                   size_t *piSizes, void *pPrivate, BUFFER_HANDLE *phBuffer)
{
    // The segments become a single GenTLBuffer with a single handle, so queueing and revoking
    // treat it like any other buffer; DSGetBufferSegmentInfo reaches the individual pieces.
    return Guarded("DSAnnounceCompositeBuffer", [&] {
        SharedPtr<GenTLDataStream> stream;
        GC_ERROR err = library->GetHandleOfType(hDataStream, stream);
        if (err != GC_ERR_SUCCESS)
            return err;
        SharedPtr<GenTLBuffer> buffer;
        err = stream->AnnounceCompositeBuffer(iNumSegments, ppSegments, piSizes, pPrivate, buffer);
        if (err != GC_ERR_SUCCESS)
            return err;
        err = library->OpenRegister(buffer, hDataStream, phBuffer);
        if (err != GC_ERR_SUCCESS)
            stream->UndoAnnounceBuffer(buffer);
        return err;
    });
}

GC_ERROR GenTLSrvDirect::DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation)
{
    return OnHandle<GenTLDataStream>(*library, "DSFlushQueue", hDataStream, [&](GenTLDataStream &stream) {
        return stream.FlushQueue(static_cast<uint32_t>(iOperation));
    });
}

// Flags and the number of buffers are passed on unread. The stream decides which combinations it
// accepts and what happens if acquisition is already running.
GC_ERROR GenTLSrvDirect::DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags,
                                            uint64_t iNumToAcquire)
{
    return Guarded("DSStartAcquisition", [&] {
        SharedPtr<GenTLDataStream> stream;
        const GC_ERROR err = library->GetHandleOfType(hDataStream, stream);
        return err != GC_ERR_SUCCESS ? err
                                     : stream->StartAcquisition(static_cast<uint32_t>(iStartFlags), iNumToAcquire);
    });
}

GC_ERROR GenTLSrvDirect::DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags)
{
    return OnHandle<GenTLDataStream>(*library, "DSStopAcquisition", hDataStream, [&](GenTLDataStream &stream) {
        return stream.StopAcquisition(static_cast<uint32_t>(iStopFlags));
    });
}

GC_ERROR GenTLSrvDirect::DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                                   void *pBuffer, size_t *piSize)
{
    return OnHandle<GenTLDataStream>(*library, "DSGetInfo", hDataStream, [&](GenTLDataStream &stream) {
        return stream.GetStreamInfo(iInfoCmd, piType, pBuffer, piSize);
    });
}

// The stream fills phBuffer itself and nothing is registered: an announced buffer already received
// its handle from the announce call.
GC_ERROR GenTLSrvDirect::DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE *phBuffer)
{
    return OnHandle<GenTLDataStream>(*library, "DSGetBufferID", hDataStream, [&](GenTLDataStream &stream) {
        return stream.GetBufferID(iIndex, phBuffer);
    });
}

GC_ERROR GenTLSrvDirect::DSClose(DS_HANDLE hDataStream)
{
    // Buffers are not revoked one by one at this level; whatever is still announced is left for
    // the library and the stream to deal with.
    return Guarded("DSClose", [&] { return library->CloseUnregister<GenTLDataStream>(hDataStream); });
}

GC_ERROR GenTLSrvDirect::DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void **ppBuffer,
                                        void **ppPrivate)
{
    // Both handles are resolved before anything changes, so a wrong buffer handle leaves the
    // stream untouched. The lookups do not show that the buffer belongs to this stream;
    // RevokeBuffer has to decide that.
    return Guarded("DSRevokeBuffer", [&] {
        SharedPtr<GenTLDataStream> stream;
        GC_ERROR err = library->GetHandleOfType(hDataStream, stream);
        if (err != GC_ERR_SUCCESS)
            return err;
        SharedPtr<GenTLBuffer> buffer;
        err = library->GetHandleOfType(hBuffer, buffer);
        if (err != GC_ERR_SUCCESS)
            return err;
        // The stream comes first because it may refuse. The handle then stays in the pool, and the
        // consumer can try again with the same one.
        err = stream->RevokeBuffer(buffer, ppBuffer, ppPrivate);
        // The local reference keeps the buffer object alive until its handle has been closed. The
        // consumer's pointers were passed to RevokeBuffer, so they do not depend on this last
        // step.
        return err != GC_ERR_SUCCESS ? err : library->CloseUnregister<GenTLBuffer>(hBuffer);
    });
}

// Only the stream handle is resolved here. hBuffer goes down as it came, and the stream has to
// find and check the buffer; the buffer query operations below work the same way.
GC_ERROR GenTLSrvDirect::DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer)
{
    return OnHandle<GenTLDataStream>(*library, "DSQueueBuffer", hDataStream, [&](GenTLDataStream &stream) {
        return stream.QueueBuffer(hBuffer);
    });
}

GC_ERROR GenTLSrvDirect::DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                                         INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    return OnHandle<GenTLDataStream>(*library, "DSGetBufferInfo", hDataStream, [&](GenTLDataStream &stream) {
        return stream.GetBufferInfo(hBuffer, iInfoCmd, piType, pBuffer, piSize);
    });
}

// pChunkData and piNumChunks are passed on unchecked, so the stream decides how a null array or
// one that is too short is answered.
GC_ERROR GenTLSrvDirect::DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                              SINGLE_CHUNK_DATA *pChunkData, size_t *piNumChunks)
{
    return OnHandle<GenTLDataStream>(*library, "DSGetBufferChunkData", hDataStream, [&](GenTLDataStream &stream) {
        return stream.GetBufferChunkData(hBuffer, pChunkData, piNumChunks);
    });
}

// --- Parents ----------------------------------------------------------------------------

GC_ERROR GenTLSrvDirect::IFGetParentTL(IF_HANDLE hIface, TL_HANDLE *phSystem)
{
    // One body for the three parent queries: any pooled handle, no type test.
    return Guarded("GetParent", [&] { return library->GetParent(hIface, phSystem); });
}

// Passing these arguments on without a cast compiles only because the handle types are the same
// pointer type. The answer is right because IFOpenDevice registered the device under its
// interface's handle, and that is the parent the pool returns.
GC_ERROR GenTLSrvDirect::DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE *phIface)
{
    return IFGetParentTL(hDevice, phIface);
}

// The parent is the hDevice that DevOpenDataStream registered the stream under. An exception is
// recorded under the shared name, for example "GetParent: out of memory", not under this
// function's name.
GC_ERROR GenTLSrvDirect::DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE *phDevice)
{
    return IFGetParentTL(hDataStream, phDevice);
}

// --- Buffer parts, composite buffers, stacked queries, flows and segments ----------------

GC_ERROR GenTLSrvDirect::DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t *piNumParts)
{
    return OnHandle<GenTLDataStream>(*library, "DSGetNumBufferParts", hDataStream, [&](GenTLDataStream &stream) {
        return stream.GetNumBufferParts(hBuffer, piNumParts);
    });
}

GC_ERROR GenTLSrvDirect::DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                             BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                             size_t *piSize)
{
    // Takes two keys, the buffer handle and the part index. Only the stream handle is checked
    // here; both keys are left to GetBufferPartInfo.
    return Guarded("DSGetBufferPartInfo", [&] {
        SharedPtr<GenTLDataStream> stream;
        const GC_ERROR err = library->GetHandleOfType(hDataStream, stream);
        return err != GC_ERR_SUCCESS ? err
                                     : stream->GetBufferPartInfo(hBuffer, iPartIndex, iInfoCmd, piType, pBuffer, piSize);
    });
}

// Answers several queries about one buffer with a single handle lookup. If the stream handle is
// refused, no entry is touched, so the consumer must look at the return value before reading the
// result fields in the entries.
GC_ERROR GenTLSrvDirect::DSGetBufferInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                DS_BUFFER_INFO_STACKED *pInfoStacked, size_t iNumInfos)
{
    return OnHandle<GenTLDataStream>(*library, "DSGetBufferInfoStacked", hDataStream, [&](GenTLDataStream &stream) {
        return stream.GetBufferInfoStacked(hBuffer, pInfoStacked, iNumInfos);
    });
}

// Each entry names its own part index, so a single call can collect values from different parts of
// the same buffer.
GC_ERROR GenTLSrvDirect::DSGetBufferPartInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                    DS_BUFFER_PART_INFO_STACKED *pInfoStacked, size_t iNumInfos)
{
    return OnHandle<GenTLDataStream>(*library, "DSGetBufferPartInfoStacked", hDataStream, [&](GenTLDataStream &stream) {
        return stream.GetBufferPartInfoStacked(hBuffer, pInfoStacked, iNumInfos);
    });
}

GC_ERROR GenTLSrvDirect::DSGetNumFlows(DS_HANDLE hDataStream, uint32_t *piNumFlows)
{
    return OnHandle<GenTLDataStream>(*library, "DSGetNumFlows", hDataStream, [&](GenTLDataStream &stream) {
        return stream.GetNumFlows(piNumFlows);
    });
}

// Flows belong to the stream and not to a buffer, so no buffer handle is involved; GetFlowInfo has
// to refuse an index beyond the count from DSGetNumFlows.
GC_ERROR GenTLSrvDirect::DSGetFlowInfo(DS_HANDLE hDataStream, uint32_t iFlowIndex, FLOW_INFO_CMD iInfoCmd,
                                       INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    return OnHandle<GenTLDataStream>(*library, "DSGetFlowInfo", hDataStream, [&](GenTLDataStream &stream) {
        return stream.GetFlowInfo(iFlowIndex, iInfoCmd, piType, pBuffer, piSize);
    });
}

// Gives the bound for iSegmentIndex in DSGetBufferSegmentInfo: a count of 3 means indexes 0 to 2.
GC_ERROR GenTLSrvDirect::DSGetNumBufferSegments(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                uint32_t *piNumSegments)
{
    return OnHandle<GenTLDataStream>(*library, "DSGetNumBufferSegments", hDataStream, [&](GenTLDataStream &stream) {
        return stream.GetNumBufferSegments(hBuffer, piNumSegments);
    });
}

GC_ERROR GenTLSrvDirect::DSGetBufferSegmentInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iSegmentIndex,
                                                SEGMENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                                size_t *piSize)
{
    // The stream reference is held until the query has finished, so a DSClose on another thread
    // cannot free the stream object under it. The segment index is passed on unchecked.
    return Guarded("DSGetBufferSegmentInfo", [&] {
        SharedPtr<GenTLDataStream> stream;
        const GC_ERROR err = library->GetHandleOfType(hDataStream, stream);
        return err != GC_ERR_SUCCESS
                   ? err
                   : stream->GetBufferSegmentInfo(hBuffer, iSegmentIndex, iInfoCmd, piType, pBuffer, piSize);
    });
}

} // namespace GenTLCore
