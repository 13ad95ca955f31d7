// A profile read allocates nothing: the decoded record, the kept part copies
// and the sort buffers are the connection's. Counted per thread, so the
// transport and simulator threads' own allocations do not count.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <stdlib.h>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "sdk/COstrek.h"
#include "sdk/Ostrek.h"
#include "sdk/Singelton.h"
#include "tests/sdk/SimLinkTestUtil.h"
#include "tests/sim/SensorSimulator.h"

namespace {
// Replaces the global allocation operators of the whole test program with versions that count, and
// uses the count to check profile reads. Each operator new form goes through one helper, which
// raises the calling thread's counter, and each delete form ends in free. The test connects to a
// simulator, fills the FIFO, notes the counter, reads the profiles on its own thread and compares.
// The order matters: whatever the test itself allocates must come before the counter is noted.
thread_local long allocationCount = 0;
}

// Every form is replaced, so no allocation of one family is freed by another
// (AddressSanitizer checks that).
namespace {
// The forms without an alignment argument pass 0, which leads to malloc. The counter rises before
// the attempt, so a failed request counts too.
void *Allocate(std::size_t size, std::size_t alignment, bool nothrow)
{
    ++allocationCount;
    void *p = nullptr;
    if (alignment > alignof(std::max_align_t)) {
        // Size 0 becomes 1 byte: a null result for an empty request would otherwise pass for
        // exhausted memory and throw.
        if (posix_memalign(&p, alignment, size ? size : 1) != 0)
            p = nullptr;
    } else {
        p = std::malloc(size ? size : 1);
    }
    // The nothrow operators are noexcept, so an exception from here would end the program; they
    // return null instead.
    if (!p && !nothrow)
        throw std::bad_alloc();
    return p;
}
} // namespace

void *operator new(std::size_t size) { return Allocate(size, 0, false); }
void *operator new[](std::size_t size) { return Allocate(size, 0, false); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return Allocate(size, 0, true); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return Allocate(size, 0, true); }
void *operator new(std::size_t size, std::align_val_t a) { return Allocate(size, std::size_t(a), false); }
void *operator new[](std::size_t size, std::align_val_t a) { return Allocate(size, std::size_t(a), false); }
void *operator new(std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept
{
    return Allocate(size, std::size_t(a), true);
}
void *operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept
{
    return Allocate(size, std::size_t(a), true);
}
// free suits both sources, malloc and posix_memalign, so the size and alignment arguments can be
// ignored.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }

using namespace PovixSim;

using simlinktest::WaitUntil;

TEST(ProfileReadAllocation, NoAllocationPerProfile)
{
    for (ProfileKind kind : {ProfileKind::Raw, ProfileKind::Linearised}) {
        for (bool sorted : {false, true}) {
            SCOPED_TRACE(std::string(kind == ProfileKind::Raw ? "raw" : "linearised") + (sorted ? " sorted" : ""));
            SimulatorConfig config;
            config.port = 0;
            config.profileKind = kind;
            SensorSimulator sim(config);
            ASSERT_TRUE(sim.Start());
            std::string port = std::to_string(sim.Port());
            const char ip[] = "127.0.0.1";
            void *handle = Ostrek_Connect(ip, port.data(), 0);
            ASSERT_NE(handle, nullptr);
            ASSERT_TRUE(WaitUntil([&] {
                int status = 0;
                return Ostrek_GetConnectStatus(handle, &status) == 0 && status == 3;
            }));
            COstrek &connection = *Singelton::getInstance().ConnectionOf(handle);
            connection.SetSortingX(sorted);
            sim.QueueDataContainers(20);
            // The reads below have a time-out of 0, so all 20 profiles must be queued first.
            ASSERT_TRUE(WaitUntil([&] { return connection.Fifo().EntryCount() == 20; }));

            std::vector<double> x(2048), z(2048);
            std::vector<int> intensity(2048), width(2048);
            // Taken after the four vectors exist and before the first read, so there is no
            // warm-up: even the first, sorted or not, must find its buffers ready.
            const long before = allocationCount;
            int total = 0;
            // Results are only summed here, since a check inside the loop could allocate and spoil
            // the count.
            for (int i = 0; i < 20; ++i)
                total += Ostrek_GetXZIExtended(handle, x.data(), z.data(), intensity.data(), width.data(), 2048,
                                               nullptr, nullptr, 0, nullptr, 0, nullptr);
            EXPECT_EQ(allocationCount, before);
            // 20 full profiles give 40960 points; without this, reads that fail without allocating
            // would pass.
            EXPECT_EQ(total, 20 * 2048);
            Ostrek_Disconnect(handle);
        }
    }
}
