// Consumer threads using handles while another thread closes and reopens them: every
// call either works or is refused with GC_ERR_INVALID_HANDLE, nothing is used after it is
// freed, and the lock order (library, parent, child) never deadlocks.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/modules/TreeFixture.h"

using namespace GenTLCore;
using namespace GenTLCore::Fake;

namespace {

using TreeThreads = TreeFixture;

// Three reader threads share one atomic device handle while the main thread closes and replaces it
// 200 times. The interface stays open throughout, so only calls on the device handle may be
// refused.
TEST_F(TreeThreads, LookupsAndUpdatesRaceWithCloseAndReopen)
{
    AddInterface("if0");
    AddDevice("if0", "dev0");
    AddDevice("if0", "dev1");
    void *itf = OpenInterface("if0");
    bool8_t changed = 0;
    ASSERT_EQ(consumer->IFUpdateDeviceList(itf, &changed, 0), GC_ERR_SUCCESS);

    std::atomic<void *> device{nullptr};
    void *first = nullptr;
    ASSERT_EQ(consumer->IFOpenDevice(itf, DeviceId("dev0").c_str(), DEVICE_ACCESS_CONTROL, &first), GC_ERR_SUCCESS);
    device = first;

    std::atomic<bool> stop{false};
    // The threads count wrong results here, and the total is checked once after they are joined.
    std::atomic<int> unexpected{0};
    std::vector<std::thread> users;
    for (int t = 0; t < 3; ++t) {
        users.emplace_back([&, t] {
            while (!stop.load()) {
                // Loaded once per pass, so both device calls below use the same handle, which may
                // be closed before or between them.
                void *handle = device.load();
                char id[128] = {};
                size_t size = sizeof id;
                GC_ERROR err = consumer->GCReadPort(handle, 0, id, &size);
                if (err != GC_ERR_SUCCESS && err != GC_ERR_INVALID_HANDLE)
                    ++unexpected;
                void *port = nullptr;
                err = consumer->DevGetPort(handle, &port);
                if (err != GC_ERR_SUCCESS && err != GC_ERR_INVALID_HANDLE && err != GC_ERR_ERROR)
                    ++unexpected;
                // Only thread 0 refreshes the list, so updates run against the opens, closes and
                // counts of the other threads.
                if (t == 0) {
                    bool8_t flag = 0;
                    if (consumer->IFUpdateDeviceList(itf, &flag, 0) != GC_ERR_SUCCESS)
                        ++unexpected;
                }
                // Both devices were added before the threads started, so a refresh must never
                // expose a partial list: anything but 2 counts as unexpected.
                uint32_t count = 0;
                if (consumer->IFGetNumDevices(itf, &count) != GC_ERR_SUCCESS || count != 2)
                    ++unexpected;
            }
        });
    }

    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(consumer->DevClose(device.load()), GC_ERR_SUCCESS);
        void *reopened = nullptr;
        // Alternates devices: round 0 closes dev0 and opens dev1, round 1 goes back to dev0. Until
        // the store below, the threads keep loading the closed handle.
        ASSERT_EQ(consumer->IFOpenDevice(itf, DeviceId(round % 2 ? "dev0" : "dev1").c_str(),
                                         DEVICE_ACCESS_CONTROL, &reopened),
                  GC_ERR_SUCCESS);
        device = reopened;
    }
    stop = true;
    for (std::thread &user : users)
        user.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(library->CloseLib(), GC_ERR_SUCCESS);
}

} // namespace
