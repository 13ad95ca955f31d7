// The module base: one lock behind the port half and the event-source half, and the two
// addresses (handle value and event source) a module goes by.

#include <gtest/gtest.h>

#include <string>

#include "core/GenTLHandle.h"
#include "core/LastError.h"
#include "core/ScopedLock.h"
#include "modules/GenTLEvent.h"
#include "modules/GenTLModule.h"

using namespace GenTLCore;

namespace {

// The smallest module: an error event made in Init, as the framework's modules do.
class TestModule : public GenTLModule
{
public:
    std::string GetID() override { return "TestModule"; }
    std::string GetModuleName() override { return "TLTest"; }
    std::string GetPortName() override { return "TestPort"; }
    void Init() override
    {
        CreateEvents(true, false, 0);
        SetEventsReady();
    }

    // An event-source hook that reads module state: it runs with the module lock held and
    // takes it again itself.
    GC_ERROR OnRegisterEvent(EVENT_TYPE) override
    {
        ScopedLock lock(GetModuleMutex());
        registeredWhileOpen = IsOpen();
        return GC_ERR_SUCCESS;
    }

    bool registeredWhileOpen = false;
};

TEST(ModuleBase, PortAndEventSourceShareTheHandleLock)
{
    TestModule module;
    GenTLEventSrc &source = module;
    EXPECT_FALSE(module.GetHandleMutex().IsNull());
    EXPECT_EQ(module.GetModuleMutex().Handle(), module.GetHandleMutex().Handle());
    EXPECT_EQ(source.GetModuleMutex().Handle(), module.GetHandleMutex().Handle());
}

// The handle value is the GenTLHandle part at the object's start; the event source is a
// different address, reached by converting between the two as the typed lookups do.
TEST(ModuleBase, HandleValueAndEventSourceAreDifferentAddressesOfOneModule)
{
    TestModule module;
    GenTLHandle *handle = &module;
    EXPECT_EQ(static_cast<void *>(handle), static_cast<void *>(&module));

    GenTLEventSrc *source = dynamic_cast<GenTLEventSrc *>(handle);
    ASSERT_NE(source, nullptr);
    EXPECT_NE(static_cast<void *>(source), static_cast<void *>(handle));
    EXPECT_EQ(dynamic_cast<GenTLHandle *>(source), handle);
}

// A registration through the handle reaches this module's own events, and the module lock
// may be held around it on the same thread (a register handler firing its own event).
TEST(ModuleBase, EventsRegisterAndFireThroughTheModuleHandleUnderItsLock)
{
    TestModule module;
    module.EnsureInitialized();
    ASSERT_EQ(module.OpenHandle(), GC_ERR_SUCCESS);

    GenTLEventSrc *source = dynamic_cast<GenTLEventSrc *>(static_cast<GenTLHandle *>(&module));
    ASSERT_NE(source, nullptr);
    ScopedLock held(module.GetModuleMutex());
    SharedPtr<GenTLEvent> event;
    ASSERT_EQ(source->RegisterEvent(EVENT_ERROR, event), GC_ERR_SUCCESS);
    ASSERT_TRUE(event);
    ASSERT_EQ(event->OpenHandle(), GC_ERR_SUCCESS);
    EXPECT_TRUE(module.registeredWhileOpen);
    EXPECT_TRUE(module.FireErrorEvent("TestModule: something failed"));

    char item[2048] = {};
    size_t itemSize = sizeof(item);
    EXPECT_EQ(event->GetEventData(item, &itemSize, 5000), GC_ERR_SUCCESS);
    EXPECT_STREQ(item, "TestModule: something failed");

    SharedPtr<GenTLEvent> none;
    EXPECT_EQ(source->RegisterEvent(EVENT_MODULE, none), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_FALSE(none);
}

} // namespace
