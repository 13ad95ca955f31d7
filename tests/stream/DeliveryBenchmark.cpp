// The delivery cycle a consumer runs per frame (see DeliveryRig.h). Reports cycles per
// second and heap allocations per cycle (all threads), which should be 0;
// stream_delivery_alloc_test holds CI to that.

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "DeliveryRig.h"

namespace GenTLCore {
namespace {

void DeliveryCycle(benchmark::State &state)
{
    Testing::DeliveryRig rig(size_t(state.range(0)), uint32_t(state.range(1)), uint32_t(state.range(2)));
    if (!rig.Start()) {
        state.SkipWithError("start failed");
        return;
    }
    uint64_t frameId = 0;
    // Warm up: every buffer, queue and list has reached its working size.
    for (int i = 0; i < 256; ++i) {
        if (!rig.Cycle(frameId)) {
            state.SkipWithError("warm-up cycle failed");
            return;
        }
    }
    const uint64_t allocationsBefore = Testing::allocationCount.load();
    uint64_t cycles = 0;
    for (auto _ : state) {
        if (!rig.Cycle(frameId)) {
            state.SkipWithError("cycle failed");
            break;
        }
        benchmark::DoNotOptimize(frameId);
        ++cycles;
    }
    const uint64_t allocations = Testing::allocationCount.load() - allocationsBefore;
    state.SetItemsProcessed(int64_t(cycles));
    state.counters["cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
    state.counters["allocs_per_cycle"] = cycles != 0 ? double(allocations) / double(cycles) : 0.0;
    rig.Stop();
}

// Arguments: buffer bytes, buffer handling mode, auxiliary buffers.
BENCHMARK(DeliveryCycle)
    ->Args({1024, BufferHandlingOldestFirst, 0})
    ->Args({65536, BufferHandlingOldestFirst, 0})
    ->Args({1024, BufferHandlingOldestFirstOverwrite, 3})
    ->Args({1024, BufferHandlingNewestOnly, 3})
    ->UseRealTime();

} // namespace
} // namespace GenTLCore
