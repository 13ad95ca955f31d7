/*
 * Turns GenTL-style calls on opaque handles into calls on the framework's objects. A call resolves
 * its handle to a typed SharedPtr first, and a failed lookup returns its error before any object
 * is used. Calls that open something ask the parent object for the child, then register the child
 * under the parent's handle; that registration yields the handle the caller gets. Closing goes
 * through CloseUnregister with the expected type. No state is kept here beyond a reference to the
 * library, so handles and their lifetimes live in the pool.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/GenTL.h"
#include "core/HandlePool.h"
#include "core/SharedPtr.h"
#include "modules/GenTLEvent.h"
#include "modules/GenTLEventSrc.h"
#include "modules/GenTLInterface.h"
#include "modules/GenTLLibrary.h"
#include "modules/GenTLLocalDevice.h"
#include "modules/GenTLRemoteDevice.h"
#include "modules/GenTLSystem.h"
#include "stream/GenTLDataStream.h"

namespace GenTLCore {
namespace Fake {

/**
 * \brief Drives a GenTLLibrary the way the exported GenTL functions do: typed lookups,
 * the library and parent locks around opening a child, registration of every new handle
 * in the pool and typed closes.
 *
 * Test code; the C interface's service makes the same calls in the same order.
 */
class FakeConsumer
{
public:
    // The library is held by reference, so it must outlive this object.
    explicit FakeConsumer(GenTLLibrary &library) : lib(library) {}

    GC_ERROR TLOpen(void **system)
    {
        SharedPtr<GenTLSystem> object;
        GC_ERROR err = lib.SysOpen(object);
        if (err != GC_ERR_SUCCESS)
            return err;
        // The system has no parent handle, hence nullptr; the other opening calls pass the handle
        // they were given as the parent.
        return lib.OpenRegister(object, nullptr, system);
    }
    GC_ERROR TLClose(void *system) { return lib.CloseUnregister<GenTLSystem>(system); }

    GC_ERROR TLUpdateInterfaceList(void *system, bool8_t *changed, uint64_t timeoutMs)
    {
        SharedPtr<GenTLSystem> object;
        GC_ERROR err = lib.GetHandleOfType(system, object);
        // The conditional runs the call after a successful lookup alone, so object is not
        // dereferenced when the handle was refused.
        return err != GC_ERR_SUCCESS ? err : object->UpdateInterfaceList(changed, timeoutMs);
    }
    GC_ERROR TLGetNumInterfaces(void *system, uint32_t *count)
    {
        SharedPtr<GenTLSystem> object;
        GC_ERROR err = lib.GetHandleOfType(system, object);
        return err != GC_ERR_SUCCESS ? err : object->GetNumInterfaces(count);
    }
    // Copies the ID through a fixed buffer. On failure the caller's string keeps its former
    // content.
    GC_ERROR TLGetInterfaceID(void *system, uint32_t index, std::string &id)
    {
        SharedPtr<GenTLSystem> object;
        GC_ERROR err = lib.GetHandleOfType(system, object);
        if (err != GC_ERR_SUCCESS)
            return err;
        char buffer[256] = {};
        // Goes in as the capacity: the ID and its terminator have to fit in these 256 bytes.
        size_t size = sizeof buffer;
        err = object->GetInterfaceID(index, buffer, &size);
        if (err == GC_ERR_SUCCESS)
            id = buffer;
        return err;
    }
    GC_ERROR TLOpenInterface(void *system, const char *id, void **out)
    {
        // Library lock, then the parent's lock, across lookup and open: no other thread
        // opens or closes a handle in between.
        lib.Lock();
        SharedPtr<GenTLSystem> object;
        GC_ERROR err = lib.GetHandleOfType(system, object);
        if (err == GC_ERR_SUCCESS) {
            object->Lock();
            // Goes out of scope after the parent is unlocked but while the library lock is still
            // held. The parent's own pointer lives until the return, so it still refers to the
            // system when Unlock runs.
            SharedPtr<GenTLInterface> itf;
            err = object->ItfOpen(id, itf);
            // A failed registration replaces err and takes the same way out as a failed open, so
            // both locks are released on each path.
            if (err == GC_ERR_SUCCESS)
                err = lib.OpenRegister(itf, system, out);
            object->Unlock();
        }
        lib.Unlock();
        return err;
    }
    GC_ERROR IFClose(void *itf) { return lib.CloseUnregister<GenTLInterface>(itf); }

    GC_ERROR IFUpdateDeviceList(void *itf, bool8_t *changed, uint64_t timeoutMs)
    {
        SharedPtr<GenTLInterface> object;
        GC_ERROR err = lib.GetHandleOfType(itf, object);
        return err != GC_ERR_SUCCESS ? err : object->UpdateDeviceList(changed, timeoutMs);
    }
    GC_ERROR IFGetNumDevices(void *itf, uint32_t *count)
    {
        SharedPtr<GenTLInterface> object;
        GC_ERROR err = lib.GetHandleOfType(itf, object);
        return err != GC_ERR_SUCCESS ? err : object->GetNumDevices(count);
    }
    GC_ERROR IFGetDeviceID(void *itf, uint32_t index, std::string &id)
    {
        SharedPtr<GenTLInterface> object;
        GC_ERROR err = lib.GetHandleOfType(itf, object);
        if (err != GC_ERR_SUCCESS)
            return err;
        char buffer[256] = {};
        size_t size = sizeof buffer;
        err = object->GetDeviceID(index, buffer, &size);
        if (err == GC_ERR_SUCCESS)
            id = buffer;
        return err;
    }
    // Opens a device with the locking of TLOpenInterface: library first, then the parent. Keeping
    // one order matters, since two threads taking these locks in opposite orders could each wait
    // for the other.
    GC_ERROR IFOpenDevice(void *itf, const char *id, uint32_t access, void **out)
    {
        lib.Lock();
        SharedPtr<GenTLInterface> object;
        GC_ERROR err = lib.GetHandleOfType(itf, object);
        if (err == GC_ERR_SUCCESS) {
            object->Lock();
            SharedPtr<GenTLLocalDevice> device;
            err = object->DevOpen(id, access, device);
            // The device is registered under the interface handle, and out gets its handle from
            // this call, not from DevOpen.
            if (err == GC_ERR_SUCCESS)
                err = lib.OpenRegister(device, itf, out);
            object->Unlock();
        }
        lib.Unlock();
        return err;
    }
    GC_ERROR DevClose(void *device) { return lib.CloseUnregister<GenTLLocalDevice>(device); }

    // Fetches the remote device from the local one and registers it as a child of the device
    // handle. The result is a handle in its own right, to be passed as the port of GCReadPort and
    // GCWritePort.
    GC_ERROR DevGetPort(void *device, void **port)
    {
        SharedPtr<GenTLLocalDevice> object;
        GC_ERROR err = lib.GetHandleOfType(device, object);
        if (err != GC_ERR_SUCCESS)
            return err;
        SharedPtr<GenTLRemoteDevice> remote;
        err = object->DevGetPort(remote);
        return err != GC_ERR_SUCCESS ? err : lib.OpenRegister(remote, device, port);
    }
    // Finds the stream by ID through the local device, then registers it under the device handle;
    // DSClose later expects exactly a handle to a data stream.
    GC_ERROR DevOpenDataStream(void *device, const char *id, void **stream)
    {
        SharedPtr<GenTLLocalDevice> object;
        GC_ERROR err = lib.GetHandleOfType(device, object);
        if (err != GC_ERR_SUCCESS)
            return err;
        SharedPtr<GenTLDataStream> found;
        err = object->StmOpen(id, found);
        return err != GC_ERR_SUCCESS ? err : lib.OpenRegister(found, device, stream);
    }
    GC_ERROR DSClose(void *stream) { return lib.CloseUnregister<GenTLDataStream>(stream); }

    // Registers in two steps: the source produces the event object, then the pool gives it a
    // handle. The module is looked up as an event source, so the call is not tied to one kind of
    // module.
    GC_ERROR GCRegisterEvent(void *module, EVENT_TYPE type, void **event)
    {
        SharedPtr<GenTLEventSrc> source;
        GC_ERROR err = lib.GetHandleOfType(module, source);
        if (err != GC_ERR_SUCCESS)
            return err;
        SharedPtr<GenTLEvent> object;
        err = source->RegisterEvent(type, object);
        if (err != GC_ERR_SUCCESS)
            return err;
        err = lib.OpenRegister(object, module, event);
        // The source already counts the event as registered at this point. Without the undo, the
        // caller would have no handle while the source still held a registration for this type.
        if (err != GC_ERR_SUCCESS)
            source->UndoRegisterEvent(type);
        return err;
    }
    // Undoes GCRegisterEvent from the module and event type, without needing the event's handle
    // from the caller.
    GC_ERROR GCUnregisterEvent(void *module, EVENT_TYPE type)
    {
        SharedPtr<GenTLEventSrc> source;
        GC_ERROR err = lib.GetHandleOfType(module, source);
        if (err != GC_ERR_SUCCESS)
            return err;
        SharedPtr<GenTLEvent> object;
        err = source->UnregisterEvent(type, object);
        // Tests the object and not err, so an event that was handed back is closed even when the
        // source reported an error. HandleOf recovers its handle from the object. The result of
        // the close is dropped, and the caller gets the source's answer.
        if (object)
            (void)lib.CloseUnregister<GenTLEvent>(HandlePool::HandleOf(object.Get()));
        return err;
    }

    // Looks the handle up as a port, the common type needed for register access. size is passed
    // straight through, so the port's own ReadPort decides what it holds afterwards.
    GC_ERROR GCReadPort(void *port, uint64_t address, void *buffer, size_t *size)
    {
        SharedPtr<GenTLPort> object;
        GC_ERROR err = lib.GetHandleOfType(port, object);
        return err != GC_ERR_SUCCESS ? err : object->ReadPort(address, buffer, size);
    }
    GC_ERROR GCWritePort(void *port, uint64_t address, const void *buffer, size_t *size)
    {
        SharedPtr<GenTLPort> object;
        GC_ERROR err = lib.GetHandleOfType(port, object);
        return err != GC_ERR_SUCCESS ? err : object->WritePort(address, buffer, size);
    }

private:
    GenTLLibrary &lib;
};

} // namespace Fake
} // namespace GenTLCore
