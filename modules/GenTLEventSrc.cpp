/*
 * Keeps a module's events in a map by type and hands them out under the module lock. CreateEvents
 * builds the error and module events, stores each both in a typed member and in the map, and the
 * fire methods go through the typed members while registration goes through the map. Registration
 * never removes an entry, so the set of events stays as it was after setup. Derived modules take
 * part through virtual hooks, which must be reachable when CreateEvents runs, so it cannot be
 * called from this class's constructor.
 */
#include "modules/GenTLEventSrc.h"

#include <algorithm>

#include "core/LastError.h"
#include "core/ScopedLock.h"
#include "modules/GenTLErrorEvent.h"
#include "modules/GenTLModuleEvent.h"

namespace GenTLCore {

GenTLEventSrc::GenTLEventSrc() = default;

// Declared pure virtual in the header, but the body is still required because every derived
// destructor calls it.
GenTLEventSrc::~GenTLEventSrc()
{
    // The module's own events go first, then the map; an event still registered lives on
    // in the handle pool until its handle is closed.
    moduleEvent.Reset();
    errorEvent.Reset();
    eventMap.clear();
}

GC_ERROR GenTLEventSrc::OnRegisterEvent(EVENT_TYPE)
{
    return GC_ERR_SUCCESS;
}

bool GenTLEventSrc::OnUnregisterEvent(EVENT_TYPE)
{
    return true;
}

bool GenTLEventSrc::GetModuleEventMaxSize(size_t *size)
{
    if (size != nullptr)
        *size = 0;
    return false;
}

bool GenTLEventSrc::WantsErrorEvent()
{
    return false;
}

GC_ERROR GenTLEventSrc::RegisterEvent(EVENT_TYPE type, SharedPtr<GenTLEvent> &out)
{
    ScopedLock lock(GetModuleMutex());
    auto it = eventMap.find(type);
    if (it == eventMap.end())
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "RegisterEvent: requested event type not implemented for given module.");
    GC_ERROR err = OnRegisterEvent(type);
    if (err != GC_ERR_SUCCESS)
        return err;
    out = it->second;
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLEventSrc::UnregisterEvent(EVENT_TYPE type, SharedPtr<GenTLEvent> &out)
{
    ScopedLock lock(GetModuleMutex());
    auto it = eventMap.find(type);
    if (it == eventMap.end())
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "UnregisterEvent: requested event type not implemented for given module.");
    // The entry stays in the map, so the same event object can be registered again later.
    out = it->second;
    if (!OnUnregisterEvent(type))
        return Refuse(GC_ERR_ERROR, "UnregisterEvent: the event type specific cleanup failed.");
    return GC_ERR_SUCCESS;
}

void GenTLEventSrc::UndoRegisterEvent(EVENT_TYPE type)
{
    ScopedLock lock(GetModuleMutex());
    (void)OnUnregisterEvent(type);
}

void GenTLEventSrc::AddEvent(SharedPtr<GenTLEvent> event)
{
    if (!event)
        return;
    // The std::move here is only a cast. The key is read from the event before emplace takes the
    // pointer over, whichever argument is evaluated first.
    eventMap.emplace(event->GetEventType(), std::move(event));
}

void GenTLEventSrc::CreateEvents(bool errorWanted, bool moduleWanted, size_t moduleMaxPayload)
{
    if (errorWanted || WantsErrorEvent()) {
        errorEvent = MakeShared<GenTLErrorEvent>();
        errorEvent->EnsureInitialized();
        AddEvent(errorEvent);
    }
    // The hook is asked even when moduleWanted is set, because its payload size may be the larger
    // one.
    size_t hookMaxPayload = 0;
    const bool hookWantsModuleEvent = GetModuleEventMaxSize(&hookMaxPayload);
    // A size left behind by a hook that answered false must not enlarge the event.
    if (!hookWantsModuleEvent)
        hookMaxPayload = 0;
    if (moduleWanted || hookWantsModuleEvent) {
        // The larger request wins: 64 from the caller and 100 from the hook give 100. With
        // moduleWanted false the caller's 64 is ignored.
        const size_t maxPayload = std::max(moduleWanted ? moduleMaxPayload : size_t(0), hookMaxPayload);
        moduleEvent = MakeShared<GenTLModuleEvent>(maxPayload);
        moduleEvent->EnsureInitialized();
        AddEvent(moduleEvent);
    }
}

void GenTLEventSrc::SetEventsReady()
{
    eventsReady = true;
}

bool GenTLEventSrc::AreEventsReady() const
{
    return eventsReady;
}

bool GenTLEventSrc::FireErrorEvent(const std::string &text)
{
    return errorEvent ? errorEvent->Fire(text) : false;
}

bool GenTLEventSrc::FireModuleEvent(uint32_t eventId, const void *payload, size_t payloadBytes)
{
    return moduleEvent ? moduleEvent->Fire(eventId, payload, payloadBytes) : false;
}

} // namespace GenTLCore
