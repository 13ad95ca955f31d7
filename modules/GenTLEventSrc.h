#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "core/GenTL.h"
#include "core/RecursiveMutex.h"
#include "core/SharedPtr.h"
#include "modules/GenTLEvent.h"

namespace GenTLCore {

class GenTLErrorEvent;
class GenTLModuleEvent;

/**
 * \brief The part of a module that owns its event objects and hands them to GCRegisterEvent.
 *
 * The second base of GenTLModule. A module fills it once in its Init: AddEvent for the
 * events it made itself, CreateEvents for its error and module events, SetEventsReady.
 * The entries are not changed afterwards, so the fire operations read them without the
 * module lock and take only the event's own lock.
 */
class GenTLEventSrc
{
public:
    GenTLEventSrc();
    virtual ~GenTLEventSrc() = 0;

    GenTLEventSrc(const GenTLEventSrc &) = delete;
    GenTLEventSrc &operator=(const GenTLEventSrc &) = delete;

    /**
     * \brief Hook run before an event object is handed out.
     * \return 0 to allow; any other code refuses and is returned to GCRegisterEvent
     *         unchanged (the hook stores its own last error). Default 0.
     * \context Consumer thread, module lock held.
     */
    virtual GC_ERROR OnRegisterEvent(EVENT_TYPE type);
    /**
     * \brief Hook run at unregistration and when a registration is undone.
     * \return false when the type's own cleanup failed. Default true.
     * \context Consumer thread, module lock held.
     */
    virtual bool OnUnregisterEvent(EVENT_TYPE type);
    /// The module lock (for a GenTLModule, its handle lock).
    virtual const RecursiveMutex &GetModuleMutex() = 0;
    /**
     * \brief Whether the module wants a module event, and its largest payload.
     * \context Inside the module's Init (CreateEvents). Default: size 0, false.
     */
    virtual bool GetModuleEventMaxSize(size_t *size);
    /// Whether the module wants an error event even when CreateEvents is not asked for one.
    /// Default false.
    virtual bool WantsErrorEvent();

    /**
     * \brief GCRegisterEvent: hand out the module's event of \a type.
     * \param[out] out The event (one more reference); untouched on failure.
     * \return 0; -1003 for a type the module does not offer; a refusing hook's code
     */
    GC_ERROR RegisterEvent(EVENT_TYPE type, SharedPtr<GenTLEvent> &out);
    /**
     * \brief GCUnregisterEvent: hand back the module's event of \a type and run the type's
     * cleanup hook.
     * \param[out] out The event, set before the hook runs so the caller can close its
     *             handle whatever the hook says.
     * \return 0; -1003 for a type the module does not offer; -1001 when the hook failed
     */
    GC_ERROR UnregisterEvent(EVENT_TYPE type, SharedPtr<GenTLEvent> &out);
    /// Runs OnUnregisterEvent under the module lock, ignoring its result, after a
    /// registration whose handle could not enter the pool.
    void UndoRegisterEvent(EVENT_TYPE type);

    /// Enter an event under its type; an event already there for that type stays.
    void AddEvent(SharedPtr<GenTLEvent> event);
    /**
     * \brief Create the module's own error and module events (at the end of its Init).
     * \param errorWanted Make an error event (also made when WantsErrorEvent says so).
     * \param moduleWanted Make a module event (also made when GetModuleEventMaxSize says so).
     * \param moduleMaxPayload Largest module-event payload asked for by the module.
     * \throws std::bad_alloc
     */
    void CreateEvents(bool errorWanted, bool moduleWanted, size_t moduleMaxPayload);
    void SetEventsReady();
    bool AreEventsReady() const;

    /// Queue an error text on the error event. \return false without an error event.
    bool FireErrorEvent(const std::string &text);
    /// Queue a module event. \return false without a module event, or when refused.
    bool FireModuleEvent(uint32_t eventId, const void *payload, size_t payloadBytes);

private:
    std::map<EVENT_TYPE, SharedPtr<GenTLEvent>> eventMap; // at most one event per type
    SharedPtr<GenTLErrorEvent> errorEvent;
    SharedPtr<GenTLModuleEvent> moduleEvent;
    bool eventsReady = false;
};

} // namespace GenTLCore
