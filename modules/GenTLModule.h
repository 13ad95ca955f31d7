#pragma once

#include "core/GenTLRegMapPort.h"
#include "core/RecursiveMutex.h"
#include "modules/GenTLEventSrc.h"

namespace GenTLCore {

/**
 * \brief Base of every GenTL module (system, interface, local device, data stream, buffer):
 * a port over the module's own register map joined with the source of its events.
 *
 * The handle value of a module is the address of its GenTLHandle part, the start of the
 * object; the event-source part is reached from it by the ordinary conversion to the second
 * base, which is how a typed lookup for an event source finds a module's.
 *
 * \context Both halves serialise on one recursive lock, the handle lock: port calls,
 * register handlers, event registration and firing, and the module classes' list
 * operations. Because it is recursive, a register handler may fire its own module's event
 * and an event-source hook may read the module's state on the same thread. Lock order:
 * library, parent module, child module; an event object's own lock may be taken while a
 * module lock is held, never the other way round.
 */
class GenTLModule : public GenTLRegMapPort, public GenTLEventSrc
{
public:
    /// An exception while the event-source part is built unwinds the finished port part.
    GenTLModule();
    /// The event-source part (its events) goes first, then the port part and its lock.
    ~GenTLModule() override;

    /// The module lock: the handle lock of the GenTLHandle part. Takes no lock itself;
    /// the event source's GetModuleMutex answers the same lock.
    const RecursiveMutex &GetModuleMutex() override;
};

} // namespace GenTLCore
