// The delivery cycle a consumer runs per frame: the fake engine fills a queued buffer, the
// engine thread places it in the new-buffer event, the consumer takes it with EventGetData,
// asks DSGetBufferInfo for its frame id and queues it again. Reports cycles per second and
// heap allocations per cycle (all threads), which should be 0.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "../core/TestBranding.h"
#include "core/GenTL.h"
#include "stream/GenTLDataStream.h"
#include "tests/fake/FakeStream.h"

namespace {

std::atomic<uint64_t> allocationCount{0};

} // namespace

// Counting replacements of the global allocation functions, for the whole process. GCC
// cannot see that the replaced operator new hands out malloc's memory.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size)
{
    return operator new(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}

namespace GenTLCore {
namespace {

class BenchBranding : public Testing::TestBranding
{
public:
    std::string GetTLType() const override { return "Custom"; }
};

void DeliveryCycle(benchmark::State &state)
{
    const size_t bufferBytes = size_t(state.range(0));
    const uint32_t mode = uint32_t(state.range(1));
    const uint32_t aux = uint32_t(state.range(2));
    Testing::InstallBranding(MakeShared<BenchBranding>());
    {
        SharedPtr<Fake::FakeDataStream> stream = MakeShared<Fake::FakeDataStream>();
        stream->EnsureInitialized();
        stream->OpenHandle();
        std::vector<std::vector<uint8_t>> memory(4, std::vector<uint8_t>(bufferBytes));
        for (auto &block : memory) {
            SharedPtr<GenTLBuffer> buffer;
            stream->AnnounceBuffer(block.data(), block.size(), nullptr, buffer);
            stream->QueueBuffer(GenTLNewBufferEvent::HandleOfBuffer(*buffer));
        }
        uint32_t value = mode;
        size_t size = 4;
        stream->WritePort(0x10000008, &value, &size);
        value = aux;
        stream->WritePort(0x20000010, &value, &size);
        if (stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != GC_ERR_SUCCESS) {
            state.SkipWithError("start failed");
            return;
        }
        stream->RequestFrames(GENTL_INFINITE);
        GenTLNewBufferEvent *event = stream->GetNewBufferEvent();

        auto cycle = [&]() -> bool {
            S_EVENT_NEW_BUFFER data;
            size_t dataSize = sizeof(data);
            if (event->GetEventData(&data, &dataSize, 5000) != GC_ERR_SUCCESS)
                return false;
            uint64_t frameId = 0;
            size_t idSize = sizeof(frameId);
            INFO_DATATYPE type;
            if (stream->GetBufferInfo(data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frameId, &idSize) !=
                GC_ERR_SUCCESS)
                return false;
            benchmark::DoNotOptimize(frameId);
            return stream->QueueBuffer(data.BufferHandle) == GC_ERR_SUCCESS;
        };
        // Warm up: every buffer, queue and list has reached its working size.
        for (int i = 0; i < 256; ++i) {
            if (!cycle()) {
                state.SkipWithError("warm-up cycle failed");
                break;
            }
        }
        const uint64_t allocationsBefore = allocationCount.load();
        uint64_t cycles = 0;
        for (auto _ : state) {
            if (!cycle()) {
                state.SkipWithError("cycle failed");
                break;
            }
            ++cycles;
        }
        const uint64_t allocations = allocationCount.load() - allocationsBefore;
        state.SetItemsProcessed(int64_t(cycles));
        state.counters["cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
        state.counters["allocs_per_cycle"] = cycles != 0 ? double(allocations) / double(cycles) : 0.0;
        stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
        stream->CloseHandle();
    }
    Testing::RemoveBranding();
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
