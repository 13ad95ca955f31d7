// The event source of a module: which events it offers, registration with its hooks,
// and firing error and module events.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/LastError.h"
#include "core/RecursiveMutex.h"
#include "modules/GenTLErrorEvent.h"
#include "modules/GenTLEventSrc.h"
#include "modules/GenTLModuleEvent.h"

using namespace GenTLCore;

namespace {

// The result of GetLastError is not passed on, so a caller compares the code or text of the record
// and gets no sign of whether an error was set.
ThreadErrorRecord LastError()
{
    ThreadErrorRecord record;
    GetLastError(record);
    return record;
}

// A module's event-source half with switchable hooks.
class TestSource : public GenTLEventSrc
{
public:
    // The mutex is created before a test can call the source and destroyed with it; GetModuleMutex
    // returns a reference to this member, so that reference must not outlive the source.
    TestSource() { RecursiveMutex::Create(mutex); }
    ~TestSource() override { RecursiveMutex::Destroy(mutex); }

    const RecursiveMutex &GetModuleMutex() override { return mutex; }
    GC_ERROR OnRegisterEvent(EVENT_TYPE type) override
    {
        // The call is recorded before the result is returned, so a refused registration shows up
        // in the list too.
        registerCalls.push_back(type);
        return registerResult;
    }
    bool OnUnregisterEvent(EVENT_TYPE type) override
    {
        unregisterCalls.push_back(type);
        return unregisterResult;
    }
    bool GetModuleEventMaxSize(size_t *size) override
    {
        *size = hookModuleSize;
        // The size is written even when the answer is false, so hookModuleSize only means
        // something together with hookWantsModuleEvent.
        return hookWantsModuleEvent;
    }
    bool WantsErrorEvent() override { return wantsErrorEvent; }

    // With these defaults the hooks agree to everything and ask for no event, so the arguments of
    // CreateEvents alone decide which events exist.
    GC_ERROR registerResult = GC_ERR_SUCCESS;
    bool unregisterResult = true;
    bool hookWantsModuleEvent = false;
    size_t hookModuleSize = 0;
    bool wantsErrorEvent = false;
    std::vector<EVENT_TYPE> registerCalls, unregisterCalls;

private:
    RecursiveMutex mutex;
};

// Registers the type and opens the event as the handle pool would.
SharedPtr<GenTLEvent> Open(TestSource &source, EVENT_TYPE type)
{
    SharedPtr<GenTLEvent> event;
    // ASSERT_EQ needs a function returning void, so a failure is only recorded here; the check
    // below keeps an empty pointer from being used, and the caller receives it.
    EXPECT_EQ(source.RegisterEvent(type, event), GC_ERR_SUCCESS);
    if (event) {
        EXPECT_EQ(event->OpenHandle(), GC_ERR_SUCCESS);
    }
    return event;
}

TEST(EventSource, OffersOnlyTheEventsItCreated)
{
    TestSource source;
    source.CreateEvents(true, false, 0);
    source.SetEventsReady();
    EXPECT_TRUE(source.AreEventsReady());

    SharedPtr<GenTLEvent> event;
    EXPECT_EQ(source.RegisterEvent(EVENT_NEW_BUFFER, event), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(LastError().text, "RegisterEvent: requested event type not implemented for given module.");
    EXPECT_TRUE(source.registerCalls.empty()) << "the hook is not asked about a missing type";
    EXPECT_EQ(source.UnregisterEvent(EVENT_MODULE, event), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(LastError().text, "UnregisterEvent: requested event type not implemented for given module.");
    EXPECT_FALSE(event);

    // No module event was created, so there is nothing to fire and the answer is false, even for
    // an empty payload.
    EXPECT_FALSE(source.FireModuleEvent(1, nullptr, 0));
    ASSERT_EQ(source.RegisterEvent(EVENT_ERROR, event), GC_ERR_SUCCESS);
    EXPECT_EQ(event->GetEventType(), EVENT_ERROR);
}

TEST(EventSource, RegistrationHandsOutTheSameObjectUnlessTheHookRefuses)
{
    TestSource source;
    source.CreateEvents(true, true, 4);
    SharedPtr<GenTLEvent> first, second;
    ASSERT_EQ(source.RegisterEvent(EVENT_MODULE, first), GC_ERR_SUCCESS);
    ASSERT_EQ(source.RegisterEvent(EVENT_MODULE, second), GC_ERR_SUCCESS);
    // Comparing the raw pointers shows that the second registration made no new event.
    EXPECT_EQ(first.Get(), second.Get());

    source.registerResult = GC_ERR_NOT_AVAILABLE;
    SharedPtr<GenTLEvent> refused;
    // The hook's code comes back unchanged, and the output pointer stays empty although the error
    // event exists.
    EXPECT_EQ(source.RegisterEvent(EVENT_ERROR, refused), GC_ERR_NOT_AVAILABLE);
    EXPECT_FALSE(refused);
}

TEST(EventSource, FailingCleanupStillHandsTheEventBack)
{
    TestSource source;
    source.CreateEvents(true, false, 0);
    source.unregisterResult = false;
    SharedPtr<GenTLEvent> event;
    // The event was never registered here; having been created is enough for UnregisterEvent to
    // reach the hook and return the object.
    EXPECT_EQ(source.UnregisterEvent(EVENT_ERROR, event), GC_ERR_ERROR);
    EXPECT_EQ(LastError().text, "UnregisterEvent: the event type specific cleanup failed.");
    EXPECT_TRUE(event) << "the caller must still close the event handle";

    source.UndoRegisterEvent(EVENT_ERROR);
    // One entry comes from UnregisterEvent and one from UndoRegisterEvent, so undoing a
    // registration runs the same cleanup hook.
    EXPECT_EQ(source.unregisterCalls, (std::vector<EVENT_TYPE>{EVENT_ERROR, EVENT_ERROR}));
}

TEST(EventSource, HooksAddEventsTheCallerDidNotAskFor)
{
    TestSource source;
    source.wantsErrorEvent = true;
    source.hookWantsModuleEvent = true;
    source.hookModuleSize = 8;
    // The error event exists only because its hook wants it. The module event is asked for twice,
    // with 4 and 8 bytes, so 8 is its limit.
    source.CreateEvents(false, true, 4); // the larger maximum wins

    SharedPtr<GenTLEvent> error = Open(source, EVENT_ERROR);
    SharedPtr<GenTLEvent> module = Open(source, EVENT_MODULE);
    ASSERT_TRUE(error);
    ASSERT_TRUE(module);
    // Nine bytes, so that the refused size still describes a real buffer: 8 fits the limit, 9 is
    // one too many.
    const uint8_t payload[9] = {};
    EXPECT_TRUE(source.FireModuleEvent(0xDDDDDD01, payload, 8));
    EXPECT_FALSE(source.FireModuleEvent(0xDDDDDD01, payload, 9));
}

TEST(EventSource, FiresReachTheRegisteredEvents)
{
    TestSource source;
    source.CreateEvents(true, true, 4);
    EXPECT_FALSE(source.FireErrorEvent("before registration")) << "not registered: dropped";

    SharedPtr<GenTLEvent> error = Open(source, EVENT_ERROR);
    SharedPtr<GenTLEvent> module = Open(source, EVENT_MODULE);
    EXPECT_TRUE(source.FireErrorEvent("This is a test event"));
    const uint32_t value = 0x01020304;
    EXPECT_TRUE(source.FireModuleEvent(0x11111101, &value, 4));
    EXPECT_FALSE(source.FireModuleEvent(0x11111101, &value, 5));

    char text[64];
    size_t size = sizeof text;
    ASSERT_EQ(error->GetEventData(text, &size, 0), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "This is a test event");
    uint8_t packet[12];
    size = sizeof packet;
    ASSERT_EQ(module->GetEventData(packet, &size, 0), GC_ERR_SUCCESS);
    // Eight bytes precede the payload, so 4 bytes of data make a packet of 12 and the value starts
    // at offset 8.
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(std::memcmp(packet + 8, &value, 4), 0);

    // Closing the handle is enough to stop delivery; UnregisterEvent is not called before the next
    // fire is dropped.
    EXPECT_EQ(error->CloseHandle(), GC_ERR_SUCCESS);
    EXPECT_FALSE(source.FireErrorEvent("after unregistration"));
}

TEST(EventSource, AddEventKeepsTheFirstEventOfAType)
{
    TestSource source;
    SharedPtr<GenTLEvent> mine(new GenTLModuleEvent(100));
    source.AddEvent(mine);
    source.CreateEvents(false, true, 4);
    SharedPtr<GenTLEvent> registered;
    ASSERT_EQ(source.RegisterEvent(EVENT_MODULE, registered), GC_ERR_SUCCESS);
    // The type would match either event, so only the address proves that CreateEvents left the
    // added one in place.
    EXPECT_EQ(registered.Get(), mine.Get());
}

TEST(EventSource, EventIdsEndWithTheirTypeWord)
{
    TestSource source;
    source.CreateEvents(true, true, 4);
    SharedPtr<GenTLEvent> error, module;
    ASSERT_EQ(source.RegisterEvent(EVENT_ERROR, error), GC_ERR_SUCCESS);
    ASSERT_EQ(source.RegisterEvent(EVENT_MODULE, module), GC_ERR_SUCCESS);
    const std::string errorId = error->GetID(), moduleId = module->GetID();
    // The suffix has 7 characters. An ID shorter than that would make substr throw, which also
    // fails the test.
    EXPECT_EQ(errorId.substr(errorId.size() - 7), "_EVTerr");
    EXPECT_EQ(moduleId.substr(moduleId.size() - 7), "_EVTmod");
}

} // namespace
