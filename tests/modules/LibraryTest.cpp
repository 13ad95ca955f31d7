// The library object driven as the exported GenTL functions drive it: initialisation,
// handle registration and typed lookups, children-first closing and the process lock.

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/fake/FakeLocalDevice.h"
#include "tests/modules/TreeFixture.h"

using namespace GenTLCore;
using namespace GenTLCore::Fake;

namespace {

using Library = TreeFixture;

// Catches a second InitLib that re-creates the system, and a CloseLib of a closed library
// that reports success.
TEST_F(Library, InitAndCloseRefuseTheWrongState)
{
    EXPECT_EQ(library->CloseLib(), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(LastError().text, "CloseLib: attempt to close library, that is not initialized.");

    ASSERT_EQ(library->InitLib(), GC_ERR_SUCCESS);
    SharedPtr<GenTLSystem> first;
    ASSERT_EQ(library->SysOpen(first), GC_ERR_SUCCESS);
    EXPECT_EQ(library->InitLib(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(LastError().text, "InitLib: attempt to initialize library, that is already initialized.");
    SharedPtr<GenTLSystem> second;
    ASSERT_EQ(library->SysOpen(second), GC_ERR_SUCCESS);
    EXPECT_EQ(first, second);

    EXPECT_GE(CallIndex("InitTLSpecific"), 0);
    EXPECT_LT(CallIndex("OnInitBanner"), CallIndex("InitTLSpecific"));
    EXPECT_EQ(library->CloseLib(), GC_ERR_SUCCESS);
    EXPECT_FALSE(library->IsInitialized());
    EXPECT_EQ(CallCount("CloseTLSpecific"), 1);
}

struct InitFailure {
    const char *why;
    bool makeSystem;
    bool initResult;
    GC_ERROR code;
    bool closeTLRan;
};

// Catches a failed InitLib that leaves the library half initialised or the TL running.
TEST_F(Library, FailedInitLeavesTheLibraryUninitialised)
{
    const InitFailure cases[] = {
        {"no system object", false, true, GC_ERR_OUT_OF_MEMORY, true},
        {"TL start-up refused", true, false, GC_ERR_ERROR, false},
    };
    for (const InitFailure &c : cases) {
        SCOPED_TRACE(c.why);
        world->ClearCalls();
        world->makeSystem = c.makeSystem;
        world->initTLSpecificResult = c.initResult;
        SetLastError(GC_ERR_IO, "stale");
        EXPECT_EQ(library->InitLib(), c.code);
        EXPECT_FALSE(library->IsInitialized());
        EXPECT_EQ(CallCount("CloseTLSpecific"), c.closeTLRan ? 1 : 0);
        if (c.code == GC_ERR_OUT_OF_MEMORY) {
            EXPECT_EQ(LastError().code, GC_ERR_SUCCESS) << "the reset last error must stay untouched";
        }
    }
    world->makeSystem = true;
    world->initTLSpecificResult = true;
    EXPECT_EQ(library->InitLib(), GC_ERR_SUCCESS);
}

// Catches a CloseLib that stays initialised (or keeps the pool) when the TL shutdown fails.
TEST_F(Library, CloseTLFailureStillUninitialises)
{
    OpenSystem();
    world->closeTLSpecificResult = false;
    EXPECT_EQ(library->CloseLib(), GC_ERR_ERROR);
    EXPECT_EQ(LastError().text, "CloseLib: Uninitialization of TL-specific library infrastructure failed.");
    EXPECT_FALSE(library->IsInitialized());
    EXPECT_EQ(library->GetPoolSize(), 0u);
    world->closeTLSpecificResult = true;
    EXPECT_EQ(library->InitLib(), GC_ERR_SUCCESS);
}

// Catches a system handle registered twice, or one that cannot come back after TLClose, and
// a closed handle that reaches the system opened again.
TEST_F(Library, SystemOpensOnceAndReopensAfterClose)
{
    void *system = OpenSystem();
    SharedPtr<GenTLSystem> first;
    ASSERT_EQ(library->GetHandleOfType(system, first), GC_ERR_SUCCESS);
    void *again = nullptr;
    EXPECT_EQ(consumer->TLOpen(&again), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(LastError().text, "Open/Register: requested object is already in use");
    EXPECT_EQ(consumer->TLClose(system), GC_ERR_SUCCESS);
    EXPECT_EQ(library->GetPoolSize(), 0u);
    ASSERT_EQ(consumer->TLOpen(&again), GC_ERR_SUCCESS);
    SharedPtr<GenTLSystem> second;
    ASSERT_EQ(library->GetHandleOfType(again, second), GC_ERR_SUCCESS);
    EXPECT_EQ(second.Get(), first.Get()) << "the library keeps its one system across TLClose";
    EXPECT_NE(again, system) << "the open after the close has a handle of its own";
    EXPECT_EQ(consumer->TLClose(system), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(library->GetPoolSize(), 1u);
}

// Catches a lookup that hands out an object of the wrong class, and a typed close that
// removes a handle of another class.
TEST_F(Library, WrongTypeHandleIsRefused)
{
    AddInterface("if0");
    AddDevice("if0", "dev0");
    void *itf = OpenInterface("if0");
    void *device = nullptr;
    ASSERT_EQ(consumer->IFOpenDevice(itf, DeviceId("dev0").c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);

    uint32_t count = 0;
    void *port = nullptr;
    EXPECT_EQ(consumer->DevGetPort(itf, &port), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(LastError().text, "Requested handle is of unexpected type");
    EXPECT_EQ(consumer->TLGetNumInterfaces(device, &count), GC_ERR_INVALID_HANDLE);
    int never = 0;
    EXPECT_EQ(consumer->IFGetNumDevices(&never, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(LastError().text, "Requested handle not found in the pool");

    const size_t before = library->GetPoolSize();
    EXPECT_EQ(consumer->DevClose(itf), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(LastError().text, "Close/Unregister: requested handle is of unexpected type");
    EXPECT_EQ(consumer->IFClose(&never), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(library->GetPoolSize(), before);

    // Any module handle reaches its event source; the port lookup takes every module.
    void *event = nullptr;
    EXPECT_EQ(consumer->GCRegisterEvent(itf, EVENT_ERROR, &event), GC_ERR_SUCCESS);
    uint8_t id[128] = {};
    size_t size = sizeof id;
    EXPECT_EQ(consumer->GCReadPort(device, 0, id, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(id)), DeviceId("dev0"));
}

// Catches a get-parent that tests the class or answers for unknown handles.
TEST_F(Library, GetParentAnswersForEveryRegisteredHandle)
{
    AddInterface("if0");
    AddDevice("if0", "dev0");
    void *itf = OpenInterface("if0");
    void *device = nullptr;
    ASSERT_EQ(consumer->IFOpenDevice(itf, DeviceId("dev0").c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
    void *stream = nullptr;
    ASSERT_EQ(consumer->DevOpenDataStream(device, (StreamId("dev0")).c_str(), &stream), GC_ERR_SUCCESS)
        << LastError().text;

    void *parent = &parent;
    EXPECT_EQ(library->GetParent(systemHandle, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, nullptr);
    EXPECT_EQ(library->GetParent(device, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, itf);
    EXPECT_EQ(library->GetParent(stream, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, device);
    EXPECT_EQ(library->GetParent(device, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(library->GetParent(&parent, &parent), GC_ERR_INVALID_HANDLE);
}

// Catches a port handle opened a second time (its OnOpen run again) or a second entry.
TEST_F(Library, DevGetPortTwiceGivesTheSameHandle)
{
    AddInterface("if0");
    AddDevice("if0", "dev0");
    void *itf = OpenInterface("if0");
    void *device = nullptr;
    ASSERT_EQ(consumer->IFOpenDevice(itf, DeviceId("dev0").c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
    void *first = nullptr;
    void *second = nullptr;
    ASSERT_EQ(consumer->DevGetPort(device, &first), GC_ERR_SUCCESS);
    const size_t poolSize = library->GetPoolSize();
    ASSERT_EQ(consumer->DevGetPort(device, &second), GC_ERR_SUCCESS);
    EXPECT_EQ(first, second);
    EXPECT_EQ(library->GetPoolSize(), poolSize);
    SharedPtr<FakeRemoteDevice> remote = Object<GenTLRemoteDevice>(first).DynamicCast<FakeRemoteDevice>();
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->openCount, 1);
}

// Catches a device closed before its children, or children left in the pool.
TEST_F(Library, DevCloseClosesChildrenBeforeTheDevice)
{
    AddInterface("if0");
    AddDevice("if0", "dev0");
    void *itf = OpenInterface("if0");
    const size_t poolWithoutDevice = library->GetPoolSize();
    void *device = nullptr;
    ASSERT_EQ(consumer->IFOpenDevice(itf, DeviceId("dev0").c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
    void *port = nullptr;
    void *stream = nullptr;
    void *remoteEvent = nullptr;
    void *errorEvent = nullptr;
    ASSERT_EQ(consumer->DevGetPort(device, &port), GC_ERR_SUCCESS);
    ASSERT_EQ(consumer->DevOpenDataStream(device, (StreamId("dev0")).c_str(), &stream), GC_ERR_SUCCESS);
    ASSERT_EQ(consumer->GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &remoteEvent), GC_ERR_SUCCESS);
    ASSERT_EQ(consumer->GCRegisterEvent(device, EVENT_ERROR, &errorEvent), GC_ERR_SUCCESS);
    SharedPtr<GenTLDataStream> streamObject = Object<GenTLDataStream>(stream);
    SharedPtr<GenTLEvent> errorObject = Object<GenTLEvent>(errorEvent);

    world->ClearCalls();
    EXPECT_EQ(consumer->DevClose(device), GC_ERR_SUCCESS);
    const int closeDevice = CallIndex("CloseDevice:dev0");
    ASSERT_GE(closeDevice, 0);
    EXPECT_LT(CallIndex("RemoteDeviceClose"), closeDevice);
    EXPECT_GE(CallIndex("RemoteDeviceClose"), 0);
    EXPECT_LT(CallIndex("RemoteDeviceEventClose"), closeDevice);
    EXPECT_GE(CallIndex("RemoteDeviceEventClose"), 0);
    EXPECT_EQ(CallCount("StopMessageChannel:dev0"), 1);
    EXPECT_GE(CallIndex("StreamClose:" + StreamId("dev0")), 0);
    EXPECT_LT(CallIndex("StreamClose:" + StreamId("dev0")), closeDevice);
    EXPECT_FALSE(streamObject->IsOpen());
    EXPECT_FALSE(errorObject->IsOpen());
    EXPECT_EQ(library->GetPoolSize(), poolWithoutDevice);
    uint32_t count = 0;
    EXPECT_EQ(consumer->IFGetNumDevices(itf, &count), GC_ERR_SUCCESS) << "the parent stays registered";
}

// Catches a close that keeps a handle whose close hook failed.
TEST_F(Library, FailingCloseHookStillRemovesTheHandle)
{
    AddInterface("if0");
    AddDevice("if0", "dev0");
    void *itf = OpenInterface("if0");
    void *device = nullptr;
    ASSERT_EQ(consumer->IFOpenDevice(itf, DeviceId("dev0").c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
    void *port = nullptr;
    ASSERT_EQ(consumer->DevGetPort(device, &port), GC_ERR_SUCCESS);
    world->remoteDeviceCloseResult = GC_ERR_IO;
    EXPECT_EQ(library->CloseUnregister<GenTLRemoteDevice>(port), GC_ERR_IO);
    SharedPtr<GenTLPort> gone;
    EXPECT_EQ(library->GetHandleOfType(port, gone), GC_ERR_INVALID_HANDLE);
}

// Catches a CloseLib that leaves devices connected or handles in the pool.
TEST_F(Library, CloseLibClosesWhatIsStillOpen)
{
    AddInterface("if0");
    AddDevice("if0", "dev0");
    void *itf = OpenInterface("if0");
    void *device = nullptr;
    ASSERT_EQ(consumer->IFOpenDevice(itf, DeviceId("dev0").c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
    void *port = nullptr;
    ASSERT_EQ(consumer->DevGetPort(device, &port), GC_ERR_SUCCESS);
    SharedPtr<GenTLLocalDevice> deviceObject = Object<GenTLLocalDevice>(device);

    world->ClearCalls();
    EXPECT_EQ(library->CloseLib(), GC_ERR_SUCCESS);
    EXPECT_FALSE(deviceObject->IsOpen());
    EXPECT_EQ(library->GetPoolSize(), 0u);
    EXPECT_LT(CallIndex("CloseDevice:dev0"), CallIndex("CloseTLSpecific"));
    EXPECT_GE(CallIndex("CloseDevice:dev0"), 0);
    uint32_t count = 0;
    EXPECT_EQ(consumer->IFGetNumDevices(itf, &count), GC_ERR_NOT_INITIALIZED);

    // A new system after a new InitLib: nothing of the old tree is listed.
    void *system = OpenSystem();
    EXPECT_EQ(consumer->TLGetNumInterfaces(system, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 0u);
}

// Catches two processes initialising the producer at once.
class LibraryProcessLock : public TreeFixture
{
protected:
    void ConfigureBranding(FakeBranding &b) override
    {
        lockName = "povix-library-test-" + std::to_string(::getpid());
        b.lockFileName = lockName;
    }
    void TearDown() override
    {
        TreeFixture::TearDown();
        ::unlink(("/var/tmp/" + lockName).c_str());
    }

    // InitLib of a fresh library in a forked child: 0 when it got the library, 1 when it
    // was refused as in use by another process, 2 otherwise.
    int InitLibInChild()
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            FakeLibrary other(world);
            const GC_ERROR err = other.InitLib();
            ThreadErrorRecord record;
            GetLastError(record);
            int result = 2;
            if (err == GC_ERR_SUCCESS)
                result = 0;
            else if (err == GC_ERR_RESOURCE_IN_USE &&
                     record.text == "InitLib: the library is already in use in another process.")
                result = 1;
            ::_exit(result);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    std::string lockName;
};

TEST_F(LibraryProcessLock, ForkedChildSeesTheLibraryInUse)
{
    world->usesProcessLock = true;
    ASSERT_EQ(library->InitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(InitLibInChild(), 1);
    ASSERT_EQ(library->CloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(InitLibInChild(), 0) << "CloseLib must give the lock back";

    // A failed InitLib gives it back as well.
    world->initTLSpecificResult = false;
    EXPECT_EQ(library->InitLib(), GC_ERR_ERROR);
    EXPECT_EQ(InitLibInChild(), 2) << "the child fails for its own reason, not the lock";
    world->initTLSpecificResult = true;
    EXPECT_EQ(InitLibInChild(), 0);
}

} // namespace
