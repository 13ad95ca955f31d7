// Frame-path throughput: memcpy of 4 MiB as the machine's limit, the CRC
// forms, and the reception fed 64 KiB blocks of profile (about 12.8 KB) and
// image (about 4.2 MB) containers into a FIFO that a reader keeps empty;
// then adversarial input, false frame starts back to back, beside valid
// profiles, as a ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "sdk/ContainerCrc.h"
#include "sdk/ContainerReception.h"
#include "sdk/DllFiFo.h"
#include "tests/sdk/ReceptionTestUtil.h"

using namespace receptiontest;

namespace {

constexpr size_t kFourMiB = 4 * 1024 * 1024;
constexpr size_t kBlock = 65536;

const Bytes &Data()
{
    static const Bytes data = Pattern(kFourMiB, 1);
    return data;
}

void BM_Memcpy4MiB(benchmark::State &state)
{
    const Bytes &src = Data();
    Bytes dst(kFourMiB);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kFourMiB);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFourMiB));
}
BENCHMARK(BM_Memcpy4MiB);

template <uint32_t (*Crc)(uint32_t, const uint8_t *, size_t)> void BM_Crc4MiB(benchmark::State &state)
{
    const Bytes &data = Data();
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc(kContainerCrcInit, data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFourMiB));
}
BENCHMARK_TEMPLATE(BM_Crc4MiB, CalculateCRC)->Name("BM_Crc4MiB/fastest");
BENCHMARK_TEMPLATE(BM_Crc4MiB, CalculateCRCSliced)->Name("BM_Crc4MiB/sliced");
BENCHMARK_TEMPLATE(BM_Crc4MiB, CalculateCRCBytewise)->Name("BM_Crc4MiB/bytewise");

// The connection's side as the transport thread sees it: store in the FIFO,
// and a reader that takes each entry at once so nothing is dropped.
struct FifoSink : ContainerReceptionSink
{
    DllFiFo fifo;
    bool tableLoaded = true;
    FifoSink() { fifo.Allocate(41984000); }
    bool IsLogging() const override { return false; }
    void Log(const char *) override {}
    bool IsTableLoaded() const override { return tableLoaded; }
    bool IsProductionMode() const override { return false; }
    bool Store(const uint8_t *c, uint32_t size)
    {
        const bool stored = fifo.Write(c, size) == DllFiFo::WriteResult::Stored;
        DllFiFo::Reader reader(fifo, false);
        if (reader.HasEntry())
            reader.Consume();
        return stored;
    }
    bool ScannerViewScanZeph(const uint8_t *c, uint32_t size) override { return Store(c, size); }
    bool ScannerViewCamera(const uint8_t *c, uint32_t size) override { return Store(c, size); }
    void ReplyPartReceived(const uint8_t *, uint32_t) override {}
    void SyncContainerReceived() override {}
    void LinearisationFrameReceived(const uint8_t *, uint32_t) override {}
    void LinearisationFrameRefused() override {}
    void StatisticsPeriodEnded(const ReceptionStatistics &) override {}
};

void FeedStream(benchmark::State &state, const Bytes &stream, size_t containers)
{
    FifoSink sink;
    ContainerReception reception(sink);
    reception.Allocate(8405000);
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += kBlock) {
            const size_t n = std::min(kBlock, stream.size() - at);
            reception.ReceivedData(reinterpret_cast<const char *>(stream.data() + at), unsigned(n));
        }
    }
    if (reception.Statistics().CRCErr || reception.Statistics().FrmErr || sink.fifo.DroppedCount())
        state.SkipWithError("containers were lost");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(containers));
}

// \a count profile containers of 12.8 KB: general part, a linearised
// profile, a scale part.
Bytes ProfileStream(size_t count)
{
    Bytes stream;
    for (size_t n = 0; n < count; ++n) {
        Bytes c = MakeContainer({GeneralPart(uint16_t(n + 1), uint32_t(n * 100)),
                                 {0x021A0602, Pattern(12700, uint32_t(n))},
                                 {0x021A0801, Bytes(24, 0)}});
        stream.insert(stream.end(), c.begin(), c.end());
    }
    return stream;
}

void BM_ReceptionProfiles(benchmark::State &state)
{
    constexpr size_t kCount = 400;
    FeedStream(state, ProfileStream(kCount), kCount);
}
BENCHMARK(BM_ReceptionProfiles)->Unit(benchmark::kMillisecond);

void BM_ReceptionImages(benchmark::State &state)
{
    Bytes stream;
    constexpr size_t kCount = 4;
    for (size_t n = 0; n < kCount; ++n) {
        Bytes c = MakeContainer({GeneralPart(uint16_t(n + 1), uint32_t(n * 100)),
                                 {0x021A0501, Pattern(4194312, uint32_t(n))}});
        stream.insert(stream.end(), c.begin(), c.end());
    }
    FeedStream(state, stream, kCount);
}
BENCHMARK(BM_ReceptionImages)->Unit(benchmark::kMillisecond);

// Images of a dark scene, 2048 x 1024 pixels of noise from 0 to \a darkest
// and one bright line: 0x07 0x19 and a length a table frame can have lie in
// nearly every kilobyte, and the reception must take them for pixels at the
// cost of bright images. "ratio" is the time per byte over that of images of
// bright noise (0 to 255) fed the same way.
Bytes ImageStream(size_t count, unsigned darkest, uint32_t seed)
{
    Bytes stream;
    uint32_t x = seed;
    for (size_t n = 0; n < count; ++n) {
        Bytes pixels(2048 * 1024);
        for (size_t i = 0; i < pixels.size(); ++i) {
            x = x * 1664525u + 1013904223u;
            pixels[i] = (i / 2048) == 500 ? 250 : uint8_t((x >> 24) % (darkest + 1));
        }
        Bytes c = MakeContainer({GeneralPart(uint16_t(n + 1), uint32_t(n * 100)), {0x021A0501, pixels}});
        stream.insert(stream.end(), c.begin(), c.end());
    }
    return stream;
}

double SecondsToFeed(ContainerReception &reception, const Bytes &stream);

void BM_ReceptionDarkImages(benchmark::State &state)
{
    constexpr size_t kCount = 4;
    const Bytes dark = ImageStream(kCount, unsigned(state.range(0)), 3);
    const Bytes bright = ImageStream(kCount, 255, 3);
    FifoSink darkSink, brightSink;
    ContainerReception darkReception(darkSink), brightReception(brightSink);
    darkReception.Allocate(8405000);
    brightReception.Allocate(8405000);
    double darkSeconds = 0, brightSeconds = 0;
    for (auto _ : state) {
        const double seconds = SecondsToFeed(darkReception, dark);
        state.SetIterationTime(seconds);
        darkSeconds += seconds;
        brightSeconds += SecondsToFeed(brightReception, bright);
    }
    if (darkReception.Statistics().FrmCnt != state.iterations() * kCount || darkReception.Statistics().CRCErr ||
        darkReception.Statistics().FrmErr)
        state.SkipWithError("images were lost");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dark.size()));
    state.counters["ratio"] = darkSeconds / brightSeconds;
}
BENCHMARK(BM_ReceptionDarkImages)->ArgName("darkest")->Arg(15)->Arg(31)->Arg(63)->UseManualTime()->Unit(benchmark::kMillisecond);

// False frame starts back to back, each claiming 4 MiB: "07 19" and the
// length, the same with the table's mark (both before the table, where
// tables are checked), a container id with a size and a first part, a sync
// container id with a size (both once ready). Checking each start over its
// claimed length costs 4 MiB of CRC per start.
Bytes FalseStarts(int kind, size_t bytes)
{
    Bytes one;
    if (kind <= 1) {
        one = {0x07, 0x19};
        PutU32(one, 4u << 20);
        if (kind == 1)
            one.insert(one.end(), {'L', 'I', 'N', '1', 'D', 'D'});
    } else if (kind == 2) {
        PutU32(one, 0x021A01FF);
        PutU32(one, 4u << 20);
        PutU32(one, 0x021A0102);
        PutU32(one, 16);
        one.resize(24, 0x33);
    } else {
        PutU32(one, 0x021A0100);
        PutU32(one, 4u << 20);
    }
    Bytes stream;
    while (stream.size() < bytes)
        stream.insert(stream.end(), one.begin(), one.end());
    return stream;
}

double SecondsToFeed(ContainerReception &reception, const Bytes &stream)
{
    reception.ResetOnLinkUp();
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < stream.size(); at += kBlock) {
        const size_t n = std::min(kBlock, stream.size() - at);
        reception.ReceivedData(reinterpret_cast<const char *>(stream.data() + at), unsigned(n));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Adversarial input beside valid profiles of the same length, each fed in
// 64 KiB blocks; the time is the adversarial input's. "ratio" is its time
// per byte over that of the profiles: the work stays linear when the ratio
// is the same for twice the bytes (the second argument, in MB, beyond the
// 4 MiB a start claims).
void BM_ReceptionFalseStarts(benchmark::State &state)
{
    const int kind = int(state.range(0));
    const size_t bytes = size_t(state.range(1)) * 1000000;
    const Bytes adversarial = FalseStarts(kind, bytes);
    const Bytes valid = ProfileStream(bytes / 12800 + 1);
    FifoSink adversarialSink;
    adversarialSink.tableLoaded = kind >= 2;
    ContainerReception adversarialReception(adversarialSink);
    adversarialReception.Allocate(8405000);
    FifoSink validSink;
    ContainerReception validReception(validSink);
    validReception.Allocate(8405000);
    double adversarialSeconds = 0, validSeconds = 0;
    for (auto _ : state) {
        const double seconds = SecondsToFeed(adversarialReception, adversarial);
        state.SetIterationTime(seconds);
        adversarialSeconds += seconds;
        validSeconds += SecondsToFeed(validReception, valid);
    }
    if (validReception.Statistics().CRCErr || validReception.Statistics().FrmErr || validSink.fifo.DroppedCount())
        state.SkipWithError("containers were lost");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(adversarial.size()));
    state.counters["ratio"] = (adversarialSeconds / double(adversarial.size())) / (validSeconds / double(valid.size()));
}
BENCHMARK(BM_ReceptionFalseStarts)
    ->ArgNames({"kind", "MB"})
    ->ArgsProduct({{0, 1, 2, 3}, {9, 18}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
